/*
 * Holds the acceptance and naming rules for downloads as functions over plain text, with no engine
 * calls. The disk is reached only through the exists callback that choose_download_path is given.
 * safe_file_name has to run before choose_download_path, which joins the name to the folder as it
 * stands.
 */
#include "desktop/downloads.h"

#include <string>

#include "desktop/navigation.h"

namespace qh::desktop {

namespace {

constexpr std::string_view kBlobPrefix = "blob:";
constexpr int kMaxNumbered = 9999;

std::string join_path(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

}  // namespace

bool is_own_download(std::string_view uri) {
    if (uri.substr(0, kBlobPrefix.size()) != kBlobPrefix) return false;
    const auto inner = uri.substr(kBlobPrefix.size());
    // The object part follows the origin after one "/": "blob:quillmar://localhost/<uuid>".
    return is_own_origin(inner) && inner.size() > kPageOrigin.size() && inner[kPageOrigin.size()] == '/';
}

std::string download_directory(std::string_view env_value, std::string_view user_dirs_value, std::string_view home) {
    // A relative value is passed over, not resolved: "dl" in the first source leaves the choice to
    // the second.
    if (!env_value.empty() && env_value.front() == '/') return std::string(env_value);
    if (!user_dirs_value.empty() && user_dirs_value.front() == '/') return std::string(user_dirs_value);
    return join_path(home, "Downloads");
}

std::string safe_file_name(std::string_view suggested) {
    const auto slash = suggested.find_last_of('/');
    std::string name(slash == std::string_view::npos ? suggested : suggested.substr(slash + 1));
    std::string clean;
    for (char c : name) {
        // The cast keeps UTF-8 bytes, which are negative in a signed char; only control characters
        // go.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) clean += c;
    }
    if (clean.empty() || clean == "." || clean == "..") return "download";
    return clean;
}

std::string numbered_file_name(std::string_view name, int n) {
    if (n <= 0) return std::string(name);
    const auto dot = name.find_last_of('.');
    // A leading dot starts no extension: ".env" gives ".env (1)", while "a.tar.gz" gives "a.tar
    // (1).gz".
    const bool has_ext = dot != std::string_view::npos && dot > 0;
    const auto stem = has_ext ? name.substr(0, dot) : name;
    const auto ext = has_ext ? name.substr(dot) : std::string_view{};
    return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext);
}

std::optional<std::string> choose_download_path(std::string_view dir, std::string_view name,
                                                const std::function<bool(const std::string&)>& exists) {
    // n = 0 tries the plain name, so with "a.txt" taken the next candidate is "a (1).txt".
    for (int n = 0; n <= kMaxNumbered; ++n) {
        std::string path = join_path(dir, numbered_file_name(name, n));
        if (!exists(path)) return path;
    }
    return std::nullopt;
}

}  // namespace qh::desktop
