#pragma once
// Where an archive entry lands: the name rules of the zip and tar paths and the rule for link
// targets, shared by both.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qh::archive {

using Components = std::vector<std::string>;

// "a/b/c" from {"a", "b", "c"}, starting at component `from`.
std::string join(const Components& c, std::size_t from = 0);

// A zip entry's path inside the destination (see contained_path) without its first `strip`
// components; nothing when it leaves the destination or has no component left.
std::optional<Components> zip_entry_path(std::string_view name, std::size_t strip);

// A tar entry's path inside the destination: the first component goes whatever it is ("/",
// ".", or the top folder), "." and ".." are resolved; nothing when it leaves the destination or
// is empty.
std::optional<Components> tar_entry_path(std::string_view name);

// A link at `rel` may point to `target`: a relative target made of leading ".." components that
// do not climb above the destination, then plain names.
bool link_stays_inside(const Components& rel, std::string_view target);

}  // namespace qh::archive
