/*
 * Computes the configuration and sandbox paths and finds files shipped with the program. The paths
 * come in two sets: the ensure calls go through ensure_sandbox_dir, which creates the sandbox when
 * it is missing, while the presence tests use plain text versions that touch nothing. Both sets
 * spell out the same layout, so a moved folder must be changed in both. The resource search tries
 * the executable's surroundings, then the application's resolver, then the source tree in
 * development builds, and the first existing file wins.
 */
#include "utils/sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "core/build_settings.h"
#include "core/logger.h"
#include "platform/files.h"
#include "platform/system.h"

namespace qh::sandbox {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "quillmar_helper::utils::sandbox";
// The desktop entry that a release archive puts beside the executable: a packaged program.
constexpr const char* kReleaseMarker = "com.quillmar.helper.desktop";

// mkdir -p; the configuration directory is made private when this creates it.
void create_sandbox_dirs(const std::string& config, const std::string& sandbox) {
    // Only the parent goes through create_dirs; were the configuration directory included, it
    // would get mode 0755 instead of 0700. The mkdir results are ignored, as an existing directory
    // fails harmlessly and keeps its mode.
    if (const std::string parent = platform::parent_dir(config); !parent.empty())
        (void)platform::create_dirs(parent, 0755);
    ::mkdir(config.c_str(), 0700);
    ::mkdir(sandbox.c_str(), 0755);
}

// An absolute b replaces a altogether: "/opt/app" with "/x" gives "/x". Resource names must
// therefore be relative.
std::string join(const fs::path& a, std::string_view b) { return (a / fs::path(b)).string(); }

std::optional<std::string> executable_path() {
    std::error_code ec;
    // When the running file has been unlinked, Linux appends " (deleted)" to this link's text;
    // runs_from_package looks for that ending.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe.string();
}

// A path that cannot be resolved is returned unchanged, so a file already found is not lost over
// its spelling.
std::string canonical_or_same(const std::string& path) {
    std::error_code ec;
    fs::path c = fs::canonical(path, ec);
    return ec ? path : c.string();
}

// The root needs the first test, because parent_path of "/" is "/" again. A single relative name
// such as "app" fails the second.
bool has_parent(const fs::path& p) { return p.has_relative_path() && p.has_parent_path(); }

// A packaged program finds its resources in its own folder only, never beside it or in a
// development tree; so does a program whose file is gone (its folder removed under it).
bool runs_from_package() {
    auto exe = executable_path();
    if (!exe) return false;
    // The existence test tells a removed program from one whose file name really ends in "
    // (deleted)". The marker cannot decide here, since it may have gone with the folder.
    if (exe->ends_with(" (deleted)") && !path_exists(*exe)) return true;
    return path_exists((fs::path(*exe).parent_path() / kReleaseMarker).string());
}

// The order of candidates is the priority. For /w/build/helper and "a.json" it starts with
// /w/build/resources/a.json; an unpackaged program also tries /w/resources/a.json and /w/a.json at
// the end.
std::optional<std::string> find_installed(std::string_view rel) {
    auto exe = executable_path();
    if (!exe) return std::nullopt;
    fs::path e = fs::path(*exe).parent_path();
    if (e.empty()) return std::nullopt;
    std::vector<std::string> candidates{
        join(fs::path(e) / "resources", rel),
        join(fs::path(e) / "resources" / "plugins", rel),
        join(e, rel),
        join(fs::path(e) / "_up_" / "resources", rel),
    };
    if (has_parent(e) && !runs_from_package()) {
        fs::path p = e.parent_path();
        candidates.push_back(join(p / "resources", rel));
        candidates.push_back(join(p, rel));
    }
    for (const auto& c : candidates) {
        if (!path_exists(c)) continue;
        std::string found = canonical_or_same(c);
        log::info(kTarget, "[资源解析] ✓ Windows 物理路径找到: {}", found);
        return found;
    }
    return std::nullopt;
}

std::optional<std::string> find_in_resource_dir(const AppHandle& app, std::string_view rel) {
    const std::string targets[] = {"resources/" + std::string(rel), "resources/plugins/" + std::string(rel),
                                   std::string(rel)};
    for (const auto& target : targets) {
        log::info(kTarget, "[资源解析] 尝试解析资源: {} (BaseDirectory::Resource)", target);
        // The resolver is optional; without it every target is passed over and the search moves on
        // to the next stage.
        if (!app.resolve_resource) continue;
        auto resolved = app.resolve_resource(target);
        if (!resolved) continue;
        // A resolved path only says where the file would be, so its existence is tested before it
        // is accepted.
        if (path_exists(*resolved)) {
            log::info(kTarget, "[资源解析] ✓ 成功解析并找到资源文件: {}", *resolved);
            return resolved;
        }
        log::warn(kTarget, "[资源解析] ! 路径解析成功但文件物理上不存在: {}", *resolved);
    }
    return std::nullopt;
}

std::optional<std::string> find_in_dev_tree(const fs::path& cwd, std::string_view rel) {
    const std::string dev = build::kDevProjectDir;
    // At the root, or with an empty working directory, there is no parent to step up to, so the
    // last candidate starts from cwd itself. Otherwise it reaches a project folder lying beside
    // the working directory.
    fs::path q = has_parent(cwd) ? cwd.parent_path() : cwd;
    const std::string candidates[] = {
        join(cwd / "resources", rel),          join(cwd / "resources/plugins", rel),
        join(cwd / (dev + "/resources"), rel), join(cwd / (dev + "/resources/plugins"), rel),
        join(q / (dev + "/resources"), rel),
    };
    for (const auto& c : candidates) {
        log::info(kTarget, "[资源解析] 尝试 CWD 备选路径: {}", c);
        if (path_exists(c)) {
            log::info(kTarget, "[资源解析] ✓ 找到物理路径 (Dev Fallback): {}", c);
            return c;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string get_quillmar_dir() {
    auto home = platform::home_dir();
    return home ? *home + "/.quillmar" : "~/.quillmar";
}

std::string get_env_file_path() { return get_quillmar_dir() + "/env"; }
std::string get_config_path() { return get_quillmar_dir() + "/quillmar.json"; }

namespace {
// The sandbox paths as text, without creating anything (for the presence tests).
std::string sandbox_dir_text() { return get_quillmar_dir() + "/sandbox"; }
std::string node_path_text() { return sandbox_dir_text() + "/node/bin/node"; }
std::string npm_path_text() { return sandbox_dir_text() + "/node/bin/npm"; }
std::string git_path_text() { return sandbox_dir_text() + "/git/bin/git"; }
std::string quillmar_cmd_text() { return sandbox_dir_text() + "/quillmar-app/node_modules/.bin/quillmar"; }
}  // namespace

std::string ensure_sandbox_dir() {
    std::string sandbox = sandbox_dir_text();
    // The path is returned whether or not the creation worked, so a failure shows up only when a
    // caller uses it.
    if (!path_exists(sandbox)) create_sandbox_dirs(get_quillmar_dir(), sandbox);
    return sandbox;
}

// Every ensure call repeats the existence test through ensure_sandbox_dir, so a sandbox removed
// while the program runs is created again by the next call.
std::string ensure_sandbox_node_dir() { return ensure_sandbox_dir() + "/node"; }
std::string ensure_sandbox_node_path() { return ensure_sandbox_node_dir() + "/bin/node"; }
std::string ensure_sandbox_npm_path() { return ensure_sandbox_node_dir() + "/bin/npm"; }
std::string ensure_sandbox_git_dir() { return ensure_sandbox_dir() + "/git"; }
std::string ensure_sandbox_git_path() { return ensure_sandbox_git_dir() + "/bin/git"; }
std::string ensure_sandbox_npm_cache() { return ensure_sandbox_dir() + "/.npm-cache"; }
std::string ensure_sandbox_app_dir() { return ensure_sandbox_dir() + "/quillmar-app"; }
std::string ensure_sandbox_quillmar_cmd() { return ensure_sandbox_app_dir() + "/node_modules/.bin/quillmar"; }
std::string get_platform() { return "linux"; }

// The presence tests look without creating the sandbox directory.
bool is_sandbox_git_installed() { return path_exists(git_path_text()); }
// Node counts as installed only with npm beside it, so a partly unpacked folder that lacks either
// file is reported as absent.
bool is_sandbox_node_installed() { return path_exists(node_path_text()) && path_exists(npm_path_text()); }
bool is_sandbox_quillmar_installed() { return path_exists(quillmar_cmd_text()); }

// Linux paths never carry the extended-length prefix, and "\" is an ordinary file name
// character here, so the text is handed on as it is.
std::string normalize_path_string(std::string_view path) { return std::string(path); }

// Directories count as existing. An empty path, a dangling link and a path that may not be
// searched all answer false.
bool path_exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> resolve_resource_path(const AppHandle& app, std::string_view rel) {
    if (auto found = find_installed(rel)) return found;
    if (auto found = find_in_resource_dir(app, rel)) return found;

    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    // With no readable working directory the candidates become relative paths, and the error below
    // logs an empty one.
    if (ec) cwd.clear();
    if constexpr (build::kDevelopmentBuild) {
        // A packaged program skips the source tree even in a development build, so a file missing
        // from the package shows up as an error instead of being served from a checkout.
        if (!runs_from_package()) {
            if (auto found = find_in_dev_tree(cwd, rel)) return found;
        }
    }
    log::error(kTarget, "[资源解析] ✗ 所有尝试均未能找到文件: {} (当前工作目录: {})", rel, cwd.string());
    return std::nullopt;
}

}  // namespace qh::sandbox
