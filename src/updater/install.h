#pragma once
// Installing a release archive (gzip-compressed tar, one top folder holding the program
// directory). An installed program lives in a versioned folder beside a link to it:
//
//   <lib>/quillmar-helper-<version>/          the program, its resources/ and desktop entry
//   <lib>/quillmar-helper -> quillmar-helper-<version>
//
// An install unpacks the new version into a folder of its own and switches the link by renaming
// a new link over it, one step on every POSIX file system: the link names a whole program,
// old or new, at every moment. The old folder goes after the switch.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qh::updater {

// The file that marks a program directory made from a release archive.
inline constexpr const char* kDesktopEntry = "com.quillmar.helper.desktop";

struct InstallLayout {
    std::string lib;      // the folder of the link and the program folders
    std::string link;     // <lib>/<program>, the link to the current program folder
    std::string current;  // the program folder the link names
    std::string program;  // the executable's file name
};

// The layout of the program at `executable` (its file inside the program folder, reached
// through the link or not); a failure when it is not an installed program.
Result<InstallLayout> locate_install(const std::string& executable);

// The path that starts the current version: the executable through the link when the program
// is installed (also once the folder of `executable` is gone), else `executable` itself.
std::string launch_path(const std::string& executable);

// Whether an update can be installed there at all: the link must name a program directory made
// from a release archive, and the user must be able to write the folder of the link.
Result<void> check_install_target(const InstallLayout& layout);

// The points of an install, in order; a hook sees each one (tests stop the install there).
enum class InstallStep { staging, unpacked, placed, link_made, switched, old_parked };
using InstallHook = std::function<void(InstallStep)>;

// Installs the archive as `<lib>/<program>-<version>` and switches the link to it. The
// unpacked archive must hold the release marker and the executable. One install at a time
// per folder, across processes; what earlier installs left is removed first.
Result<void> install_package(const std::string& archive, const InstallLayout& layout, const std::string& version,
                             const InstallHook& hook = {});

// The writer's pid in a name "{prefix}{pid}-{rest}", as the entries of updates are named; nothing
// for other names.
std::optional<pid_t> writer_in_name(std::string_view name, std::string_view prefix);

// Removes, unless an install is under way, what killed installs left in the folder of the
// link: staging, parked and link copies whose writer has ended, and program folders the link
// does not name. Answers how many entries went.
std::size_t remove_install_leftovers(const InstallLayout& layout);

}  // namespace qh::updater
