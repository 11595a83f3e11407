/*
 * Sorts addresses mostly by prefix tests, and the first rule that matches gives the verdict. The
 * decisions for navigations and for new windows share the same web-link test and keep no state
 * between calls. Masking stands apart from them: it only rewrites an address for display and
 * decides nothing.
 */
#include "desktop/navigation.h"

#include "desktop/downloads.h"
#include "core/text.h"

#include <algorithm>
#include <array>
#include <string>

namespace qh::desktop {

namespace {

using text::starts_with_nocase;

bool is_web_link(std::string_view uri) {
    return starts_with_nocase(uri, "http://") || starts_with_nocase(uri, "https://");
}

// The words match anywhere in the name, so "apiKey" and "access_token_id" both count as secret.
bool is_secret_name(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const char* word : {"token", "secret", "key", "password"}) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

std::string mask_link_secrets(std::string_view uri) {
    std::string out;
    out.reserve(uri.size());
    std::size_t i = 0;
    const auto first = uri.find_first_of("?#");
    if (first == std::string_view::npos) return std::string(uri);
    out.append(uri.substr(0, first));
    i = first;
    while (i < uri.size()) {
        out.push_back(uri[i]);  // the separator: '?', '#' or '&'
        ++i;
        // With no further separator the search gives npos, which the minimum turns into the end of
        // the text, so the last field also ends the loop.
        const auto end = std::min(uri.find_first_of("&#", i), uri.size());
        const auto field = uri.substr(i, end - i);
        const auto eq = field.find('=');
        if (eq != std::string_view::npos && is_secret_name(field.substr(0, eq))) {
            out.append(field.substr(0, eq + 1)).append("***");
        } else {
            out.append(field);
        }
        i = end;
    }
    return out;
}

bool is_own_origin(std::string_view uri) {
    if (!starts_with_nocase(uri, kPageOrigin)) return false;
    const auto rest = uri.substr(kPageOrigin.size());
    // "quillmar://localhost.evil/" or "quillmar://localhost:1/" is another origin.
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_openable_link(std::string_view uri) {
    if (is_web_link(uri)) return uri.find_first_of(" \t\r\n") == std::string_view::npos;
    return starts_with_nocase(uri, "mailto:") || starts_with_nocase(uri, "tel:");
}

NavigationDecision decide_navigation(std::string_view uri, bool link_clicked) {
    // Empty inline frames hold no content of their own and get no bridge.
    if (is_own_origin(uri) || uri == "about:blank" || uri == "about:srcdoc") return NavigationDecision::allow;
    if (is_own_download(uri)) return NavigationDecision::download;
    // Only a click hands a web address on; the same address without a click falls through to
    // refusal.
    if (link_clicked && is_web_link(uri)) return NavigationDecision::open_externally;
    return NavigationDecision::refuse;
}

NavigationDecision decide_new_window(std::string_view uri) {
    return is_web_link(uri) ? NavigationDecision::open_externally : NavigationDecision::refuse;
}

}  // namespace qh::desktop
