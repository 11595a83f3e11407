/*
 * Answers a page request from a table of Brotli-compressed assets. The request path is resolved to
 * a table entry, the entry's data is decompressed and checked against its recorded length, and the
 * content type follows from the entry's path. Nothing is cached, so each request decompresses its
 * asset again.
 */
#include "desktop/assets.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace qh::desktop {

namespace {

// Table paths start with "/" and `rel` does not, hence the difference of one: "index.html" (10)
// matches "/index.html" (11). Testing the size first also ensures that front() is never called on
// an empty path.
const EmbeddedAsset* find_exact(std::span<const EmbeddedAsset> assets, std::string_view rel) {
    for (const auto& asset : assets) {
        if (asset.path.size() == rel.size() + 1 && asset.path.front() == '/' && asset.path.substr(1) == rel) {
            return &asset;
        }
    }
    return nullptr;
}

// The directory part is cut off first, so a dot in it does not count: "/v1.2/readme" has no
// extension, while "/a.min.js" gives "js".
std::string_view extension_of(std::string_view path) {
    const auto slash = path.find_last_of('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

}  // namespace

const EmbeddedAsset* resolve_asset(std::span<const EmbeddedAsset> assets, std::string_view request_path) {
    std::string_view rel = request_path;
    if (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
    if (rel.empty()) return find_exact(assets, "index.html");
    if (const auto* hit = find_exact(assets, rel)) return hit;
    // An owned copy, because the suffixes are appended to it. The pointers returned below refer to
    // the table, not to this string.
    const std::string base(rel);
    if (const auto* hit = find_exact(assets, base + ".html")) return hit;
    if (const auto* hit = find_exact(assets, base + "/index.html")) return hit;
    // An unknown path, even one like "/assets/gone.js", is therefore answered with the index page
    // rather than an error.
    return find_exact(assets, "index.html");
}

std::string_view mime_type_for(std::string_view path) {
    // Keep the count equal to the rows: a larger one adds empty pairs, and a path without an
    // extension would match those and get an empty type.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
        {"html", "text/html"},
        {"htm", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"wasm", "application/wasm"},
        {"txt", "text/plain"},
    }};
    // Only ASCII letters are lowered, independent of the locale, so "LOGO.PNG" finds "png"; the
    // table's extensions must be lower case.
    std::string lower(extension_of(path));
    for (auto& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const auto& [ext, type] : kTypes) {
        if (ext == lower) return type;
    }
    return "application/octet-stream";
}

Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t expected_size) {
    // One spare byte: a stream longer than announced is reported instead of cut.
    std::string out(expected_size + 1, '\0');
    // Capacity on the way in, bytes written on the way out. For an expected 100 the capacity is
    // 101, and a result of 99 or 101 is refused alike.
    std::size_t decoded = out.size();
    const auto status = BrotliDecoderDecompress(size, data, &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != expected_size) {
        return Err("embedded asset is corrupt (Brotli)");
    }
    out.resize(decoded);
    return out;
}

Result<ServedAsset> serve_embedded_asset(std::span<const EmbeddedAsset> assets, std::string_view request_path) {
    const EmbeddedAsset* asset = resolve_asset(assets, request_path);
    if (!asset) return Err("no embedded page document");
    QH_TRY(body, brotli_decompress(asset->data, asset->size, asset->original_size));
    // The type comes from the asset found, not from the request: "/about" answered by
    // "/about.html" is sent as text/html, not as application/octet-stream.
    return ServedAsset{asset->path, mime_type_for(asset->path), std::move(body)};
}

}  // namespace qh::desktop
