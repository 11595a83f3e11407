/*
 * Starts the command-line tool and other programs as captured children and turns their exit code
 * and output into a Result. A tool run locates the executable, takes the extended PATH, adds the
 * mirror variables for a plugin install, runs in the sandbox app directory and decodes what came
 * back. The extended PATH is built at first use and kept in a mutex-guarded cell, so later changes
 * to the process's PATH do not reach it.
 */
#include "utils/runners.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "core/build_settings.h"
#include "core/logger.h"
#include "platform/files.h"
#include "platform/system.h"
#include "core/text.h"
#include "utils/npm_mirror.h"
#include "utils/sandbox.h"

namespace qh::runners {

namespace {

constexpr const char* kTarget = "quillmar_helper::utils::shell";

// "/s/node/bin/node" gives "/s/node/bin"; a path without a slash gives an empty text.
std::string dir_part(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// ["a", "b"]: the argument list as a bracketed list of quoted texts.
std::string debug_list(const std::vector<std::string>& args) {
    std::string out = "[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += ", ";
        out.push_back('"');
        for (char c : args[i]) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (static_cast<unsigned char>(c) < 0x20)
                        out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
                    else
                        out.push_back(c);
            }
        }
        out.push_back('"');
    }
    return out + "]";
}

// Looks at the first two arguments only, so an option placed before "plugins" leaves the run
// without the install variables.
bool is_plugin_install(const std::vector<std::string>& args) {
    return args.size() >= 2 && args[0] == "plugins" && args[1] == "install";
}

// The value is empty until the first build; mu guards both the test and the store.
struct PathCell {
    std::mutex mu;
    std::optional<std::string> value;
};

PathCell& path_cell() {
    static PathCell cell;
    return cell;
}

std::string build_extended_path() {
    std::vector<std::string> entries{
        dir_part(sandbox::ensure_sandbox_node_path()),
        dir_part(sandbox::ensure_sandbox_git_path()),
        sandbox::ensure_sandbox_app_dir() + "/node_modules/.bin",
    };
    // An unset or empty PATH is left out because it would end the list with a colon, and an empty
    // PATH entry means the current directory. Text that is not UTF-8 is left out whole.
    if (const char* own = std::getenv("PATH"); own && *own && text::is_valid_utf8(own)) entries.emplace_back(own);
    std::string joined;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) joined.push_back(':');
        joined += entries[i];
    }
    return joined;
}

}  // namespace

// Builds without holding the lock, since the build touches the file system and may create the
// sandbox directory. Two first callers may therefore both build, and the second test under the
// lock keeps the value already stored.
std::string get_extended_path() {
    auto& cell = path_cell();
    {
        std::lock_guard lock(cell.mu);
        if (cell.value) return *cell.value;
    }
    std::string built = build_extended_path();
    {
        std::lock_guard lock(cell.mu);
        if (!cell.value) cell.value = built;  // the first value stored stays
    }
    return built;
}

std::optional<std::string> find_quillmar_path() {
    const std::string in_sandbox = sandbox::ensure_sandbox_quillmar_cmd();
    if (sandbox::path_exists(in_sandbox)) {
        log::info(kTarget, "[Shell] 在沙箱中找到 quillmar: {}", in_sandbox);
        return in_sandbox;
    }
    std::vector<std::string> fixed;
    // Without a home directory the two per-user places drop out and the search goes on with
    // /usr/local/bin.
    if (auto home = platform::home_dir()) {
        fixed.push_back(*home + "/.npm-global/bin/quillmar");
        fixed.push_back(*home + "/.local/bin/quillmar");
    }
    fixed.push_back("/usr/local/bin/quillmar");
    for (const auto& place : fixed) {
        if (sandbox::path_exists(place)) {
            log::info(kTarget, "[Shell] 在 {} 找到 quillmar", place);
            return place;
        }
    }
    const char* own = std::getenv("PATH");
    // The search uses the process's own PATH, not the extended one, and answers the bare name,
    // unlike the full paths returned above.
    if (own && platform::find_program("quillmar", own)) return std::string("quillmar");
    return std::nullopt;
}

// run_quillmar writes the same two pairs itself, so a change here has to be made there as well.
std::vector<std::pair<std::string, std::string>> tool_environment() {
    return {{"QUILLMAR_GATEWAY_TOKEN", build::kGatewayToken}, {"PATH", get_extended_path()}};
}

std::vector<std::pair<std::string, std::string>> plugin_install_environment() {
    std::vector<std::pair<std::string, std::string>> env{{"npm_config_registry", build::kNpmRegistryMirror}};
    npm_mirror::append(env, npm_mirror::binary_hosts());
    // These settings suit unattended installs over slow links: retries wait between 20 and 180
    // seconds, a fetch may take 10 minutes, and Git gives up after 300 seconds below one byte per
    // second. With prompts off, Git fails instead of waiting for a password, and /dev/null as user
    // configuration keeps the user's own npmrc out.
    npm_mirror::append(env, {
                                {"npm_config_audit", "false"},
                                {"npm_config_fund", "false"},
                                {"npm_config_fetch_retries", "5"},
                                {"npm_config_fetch_retry_mintimeout", "20000"},
                                {"npm_config_fetch_retry_maxtimeout", "180000"},
                                {"npm_config_fetch_timeout", "600000"},
                                {"npm_config_timeout", "300"},
                                {"npm_config_userconfig", "/dev/null"},
                                {"GIT_TERMINAL_PROMPT", "0"},
                                {"GIT_HTTP_LOW_SPEED_LIMIT", "1"},
                                {"GIT_HTTP_LOW_SPEED_TIME", "300"},
                            });
    npm_mirror::append(env, npm_mirror::git_rewrites());
    return env;
}

Result<std::string> run_quillmar(const std::vector<std::string>& args) {
    log::debug(kTarget, "[Shell] 执行 quillmar 命令: {}", debug_list(args));
    const std::string app_dir = sandbox::ensure_sandbox_app_dir();
    auto located = find_quillmar_path();
    if (!located) {
        log::warn(kTarget, "[Shell] 找不到 quillmar 命令");
        return Err("找不到 quillmar 命令，请确保已通过 npm install -g quillmar 安装");
    }
    log::debug(kTarget, "[Shell] quillmar 路径: {}", *located);
    const std::string path = get_extended_path();
    log::debug(kTarget, "[Shell] 扩展 PATH: {}", path);

    // A tool found outside the sandbox still runs in the app directory.
    (void)platform::create_dirs(app_dir, 0755);

    platform::RunOptions options;
    options.program = *located;
    options.args = args;
    options.cwd = app_dir;
    options.env = {{"QUILLMAR_GATEWAY_TOKEN", build::kGatewayToken}, {"PATH", path}};
    if (is_plugin_install(args)) {
        auto extra = plugin_install_environment();
        // The extra variables go after the token and PATH and repeat neither name, so their order
        // does not matter.
        options.env.insert(options.env.end(), extra.begin(), extra.end());
    }

    auto run = platform::run_captured(options);
    // This branch covers a run that gave no result at all; a tool that ran and ended with a
    // nonzero code is handled below.
    if (!run) {
        log::warn(kTarget, "[Shell] 执行 quillmar 失败: {}", run.error());
        return Err("执行 quillmar 失败: " + run.error());
    }
    std::string out = decode_lossy(run->out);
    std::string err = decode_lossy(run->err);
    log::debug(kTarget, "[Shell] 命令退出码: {}", run->exit_code);
    if (run->exit_code != 0) {
        log::debug(kTarget, "[Shell] 命令执行失败, stderr: {}", err);
        // Both streams are joined because the message may be on either. With empty stdout and
        // "bad" on stderr the text is "\nbad", and trimming removes the leading newline.
        return Err(std::string(text::trim(out + "\n" + err)));
    }
    log::debug(kTarget, "[Shell] 命令执行成功, stdout 长度: {}", out.size());
    return out;
}

// Unlike a tool run, this sets no working directory and passes no gateway token. On failure stdout
// is dropped, so a program that reports its errors there yields an empty message.
Result<std::string> run_command(const std::string& program, const std::vector<std::string>& args) {
    platform::RunOptions options;
    options.program = program;
    options.args = args;
    options.env = {{"PATH", get_extended_path()}};
    QH_TRY(run, platform::run_captured(options));
    if (run.exit_code == 0) return std::string(text::trim(decode_lossy(run.out)));
    return Err(std::string(text::trim(decode_lossy(run.err))));
}

std::string decode_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        // A positive answer is the length of a valid sequence, a negative one the count of bytes
        // to skip. The loop advances by that amount, so it needs an answer other than zero. With
        // -1 for a stray 0xFF, "a\xFFb" becomes a, U+FFFD, b.
        int n = text::utf8_sequence(bytes, i);
        if (n > 0) {
            out.append(bytes.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            out += "\xEF\xBF\xBD";
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

}  // namespace qh::runners
