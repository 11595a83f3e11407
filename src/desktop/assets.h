#pragma once
// The built pages embedded in the executable (Brotli-compressed) and how a page request is answered.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qh::desktop {

struct EmbeddedAsset {
    std::string_view path;      // "/index.html", "/assets/index-DpP8qUcN.js", ...
    const unsigned char* data;  // Brotli stream
    std::size_t size;           // compressed length
    std::size_t original_size;  // length after decompression
};

// The generated table (ui/dist at build time) and the 32x32 RGBA window icon.
std::span<const EmbeddedAsset> embedded_assets();
std::span<const unsigned char> default_window_icon_rgba();
// The page script's hash for a content security policy ("'sha256-...'"); no policy uses it.
std::string_view page_script_hash();

// The asset a request path names: one leading "/" removed, an empty path meaning "index.html";
// then the path + ".html", the path + "/index.html" and finally "index.html".
// Nothing only when the table has no "index.html".
const EmbeddedAsset* resolve_asset(std::span<const EmbeddedAsset> assets, std::string_view request_path);

// Content type by file extension; module scripts need a JavaScript type.
std::string_view mime_type_for(std::string_view path);

Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t expected_size);

struct ServedAsset {
    std::string_view path;
    std::string_view mime;
    std::string body;
};

Result<ServedAsset> serve_embedded_asset(std::span<const EmbeddedAsset> assets, std::string_view request_path);

}  // namespace qh::desktop
