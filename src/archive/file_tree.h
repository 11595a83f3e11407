#pragma once
// File-system helpers of the installer: error texts, removal that never follows links.

#include <string>

#include "core/result.h"
#include "platform/errors.h"

namespace qh::file_tree {

// "{strerror} (os error {n})".
using platform::os_error_text;

// Removes `path` with everything beneath it. Symbolic links are removed as links, never
// followed. A path that does not exist is not an error.
Result<void> remove_tree(const std::string& path);

// Removes every entry of the directory `dir` (links as links); the directory itself stays.
// A `dir` that is itself a link is left alone. Failures are ignored.
void remove_entries(const std::string& dir);

// True when the path exists as a directory (links followed).
bool is_directory(const std::string& path);

}  // namespace qh::file_tree
