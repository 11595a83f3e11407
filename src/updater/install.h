#pragma once
// Installing a release archive (gzip-compressed tar, one top folder holding the program
// directory) in place of the program directory: unpacked beside it, swapped in by rename. The
// old directory stays whole until the swap, and is back whole when the swap fails.

#include <string>

#include "core/result.h"

namespace qh::updater {

// The file that marks a program directory made from a release archive.
inline constexpr const char* kDesktopEntry = "com.quillmar.helper.desktop";

// The program directory of the executable at `executable` (its folder).
std::string install_dir_of(const std::string& executable);

// Whether an update can be installed into `install_dir` at all: it must be a program directory
// made from a release archive, and the user must be able to write it and its parent.
Result<void> check_install_target(const std::string& install_dir, const std::string& program);

// Installs the archive into `install_dir`, which must hold the release marker and the
// executable named `program`; the unpacked archive must hold both as well.
Result<void> install_package(const std::string& archive, const std::string& install_dir,
                             const std::string& program);

}  // namespace qh::updater
