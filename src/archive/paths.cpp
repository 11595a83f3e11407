/*
 * Turns the names stored in an archive into lists of plain components and refuses those that climb
 * out of the destination. It works on text alone and never looks at the disk. A name is split at
 * its separators, a leading prefix may be skipped, and the rest is folded component by component;
 * the zip and tar rules differ in whether the first components go after or before that folding.
 */
#include "archive/paths.h"

#include <algorithm>

#include "archive/archive.h"

namespace qh::archive {

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Runs of separators give no empty components: "a//b/" becomes "a", "b". The views point into `s`,
// which must outlive them.
std::vector<std::string_view> split(std::string_view s, bool backslash_only) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        auto sep = [&](char c) { return backslash_only ? c == '\\' : is_sep(c); };
        while (i < s.size() && sep(s[i])) ++i;
        std::size_t start = i;
        while (i < s.size() && !sep(s[i])) ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

// Steps 4 to 6 of the containment rule over components that follow any prefix.
std::optional<Components> resolve(const std::vector<std::string_view>& parts, std::size_t from) {
    Components kept;
    for (std::size_t i = from; i < parts.size(); ++i) {
        std::string_view p = parts[i];
        if (p == ".") continue;
        if (p == "..") {
            // With nothing kept, ".." would step above the destination, so the whole name is
            // refused rather than clamped.
            if (kept.empty()) return std::nullopt;
            kept.pop_back();
            continue;
        }
        kept.emplace_back(p);
    }
    return kept;
}

bool is_drive(std::string_view p) {
    return p.size() == 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// Number of leading components that form a drive, UNC, device or verbatim prefix.
std::size_t prefix_length(std::string_view name, const std::vector<std::string_view>& parts) {
    if (parts.empty()) return 0;
    // "\\?\C:\x" splits into "?", "C:", "x" and skips 2; "\\?\UNC\srv\share\x" skips 4. Both leave
    // "x".
    if (name.starts_with("\\\\?\\")) {
        // parts[0] is "?"
        if (parts.size() > 1 && parts[1] == "UNC") return std::min<std::size_t>(parts.size(), 4);
        return std::min<std::size_t>(parts.size(), 2);
    }
    if (name.size() >= 2 && is_sep(name[0]) && is_sep(name[1])) {
        return std::min<std::size_t>(parts.size(), 2);  // server and share, or "." and the device
    }
    return 0;
}

}  // namespace

std::string join(const Components& c, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < c.size(); ++i) {
        if (!out.empty()) out += '/';
        out += c[i];
    }
    return out;
}

std::optional<std::vector<std::string>> contained_path(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    bool verbatim = name.starts_with("\\\\?\\");
    std::string_view rest = name;
    if (!verbatim && is_drive(name.substr(0, 2))) rest = name.substr(2);
    auto parts = split(rest, verbatim);
    std::size_t skip = prefix_length(rest, parts);
    return resolve(parts, skip);
}

std::optional<Components> zip_entry_path(std::string_view name, std::size_t strip) {
    auto contained = contained_path(name);
    // Stripping follows the folding: "a/../b/c" with strip 1 gives "c". The size check also keeps
    // begin() + strip within the vector.
    if (!contained || contained->size() <= strip) return std::nullopt;
    return Components(contained->begin() + static_cast<std::ptrdiff_t>(strip), contained->end());
}

std::optional<Components> tar_entry_path(std::string_view name) {
    auto parts = split(name, false);
    std::vector<std::string_view> rest = parts;
    // For "/a/b" the root counts as the dropped component, so "a/b" stays; "top/a" and "./a" both
    // give "a". Since this precedes the folding, "a/../b" is left with a leading ".." and refused.
    if ((name.empty() || name.front() != '/') && !rest.empty()) rest.erase(rest.begin());
    auto contained = resolve(rest, 0);
    if (!contained || contained->empty()) return std::nullopt;
    return contained;
}

bool link_stays_inside(const Components& rel, std::string_view target) {
    if (target.empty() || target.front() == '/' || target.find('\\') != std::string_view::npos) return false;
    // `rel` must not be empty, or this wraps. A link at a/b/l has depth 2: "../../x" is accepted,
    // "../../../x" is not.
    std::size_t depth = rel.size() - 1;
    std::size_t ups = 0;
    bool named = false;
    for (auto part : split(target, false)) {
        if (part == ".") continue;
        if (part == "..") {
            // A named component may itself be a link, so the text cannot tell where a ".." after
            // it would lead.
            if (named) return false;
            ++ups;
            continue;
        }
        named = true;
    }
    return ups <= depth;
}

}  // namespace qh::archive
