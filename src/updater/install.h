#pragma once
// Installing a release archive (gzip-compressed tar, one top folder holding the program
// directory). An installed program lives in a versioned folder beside a link to it:
//
//   <lib>/quillmar-helper-<version>/          the program, its resources/ and desktop entry
//   <lib>/quillmar-helper -> quillmar-helper-<version>
//
// An install unpacks the new version into a folder of its own and switches the link by renaming
// a new link over it, one step on every POSIX file system: the link names a whole program,
// old or new, at every moment. The old folder goes after the switch, unless a running program
// holds it (a shared lock on the folder itself and on the lock file kInUseFile inside it); a
// later sweep removes it then.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/fd.h"

namespace qh::updater {

// The file that marks a program directory made from a release archive.
inline constexpr const char* kDesktopEntry = "com.quillmar.helper.desktop";
// The lock file inside a program folder that every program running from it holds shared.
inline constexpr const char* kInUseFile = ".quillmar-helper.in-use";

struct InstallLayout {
    std::string lib;      // the folder of the link and the program folders
    std::string link;     // <lib>/<program>, the link to the current program folder
    std::string current;  // the program folder the link names
    std::string program;  // the executable's file name
};

// The layout of the program at `executable` (its file inside a program folder beside the link,
// reached through the link or not, the one the link names or one it named before); a failure
// when it is not an installed program: no link, or a link that names no folder beside it.
Result<InstallLayout> locate_install(const std::string& executable);

// The version in the name of the folder the link names ("<program>-<version>"), when it has one.
std::optional<std::string> linked_version(const InstallLayout& layout);

// The folder of the program at `executable` when it is a program directory made from a release
// archive (installed or only unpacked), nothing for a program in a build tree.
std::optional<std::string> release_folder(const std::string& executable);

// The shell's resource directory for the program at `executable`: its own folder when it was
// made from a release archive or is a release build; `build_tree` only for a development build
// that does not run from a release archive.
std::string shell_resource_dir(const std::string& executable, bool development_build, const std::string& build_tree);

// A shared hold on the folder of a running program made from a release archive, for as long
// as the object lives (nothing is held for other programs): a lock on the folder itself, which
// no other kind of file can replace while the folder stands, and one on its lock file, which
// programs that know only that one test. No install or sweep removes a folder while any
// process holds it, this one's included.
class RunningFolder {
public:
    RunningFolder() = default;
    static RunningFolder hold(const std::string& executable);

    bool held() const { return folder_.valid(); }
    // Whether the held folder is the one at `path` now.
    bool is_at(const std::string& path) const;

private:
    RunningFolder(platform::UniqueFd folder, platform::UniqueFd file)
        : folder_(std::move(folder)), file_(std::move(file)) {}
    platform::UniqueFd folder_;
    platform::UniqueFd file_;
};

// What a start finds of the folder it runs from once it holds it.
struct StartHold {
    RunningFolder running;
    // Set when the folder went between exec and the hold (renamed aside or removed by another
    // instance's switch, or replaced by another of the same name): the path that starts the
    // current version through the link.
    std::optional<std::string> start_again;
};

// Holds the folder of the program that `self` (the kernel's link to the running executable)
// names. An installed program must still run from an unparked version folder beside the link,
// the same folder and file as at exec; a program outside the layout is held as it is.
StartHold hold_at_start(const std::string& self = "/proc/self/exe");

// The answer when the version the link names is newer than or the same as the one offered.
std::string awaiting_restart_text(std::string_view installed);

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
// per folder, across processes; what earlier installs left is removed first. Under the install
// lock, and again just before the switch, the version must be newer than the one the link
// names: another instance may have installed a newer one meanwhile. A folder that a running
// program holds (this one's included) stays after the switch.
Result<void> install_package(const std::string& archive, const InstallLayout& layout, const std::string& version,
                             const InstallHook& hook = {});

// The writer's pid in a name "{prefix}{pid}-{rest}", as the entries of updates are named; nothing
// for other names.
std::optional<pid_t> writer_in_name(std::string_view name, std::string_view prefix);

// Removes, unless an install is under way, what killed installs left in the folder of the
// link: staging, parked and link copies whose writer has ended, and program folders the link
// does not name and no running program holds. Every entry that the link's resolution passes
// through (the links of a chain and the folder it ends in) stays, however the link spells it;
// with a link that names no folder beside it, everything stays. Answers how many entries went.
std::size_t remove_install_leftovers(const InstallLayout& layout);

}  // namespace qh::updater
