/*
 * Collects system facts, runs the doctor checks, tests the AI connection and answers login
 * requests, mostly by running external programs through the runners and reading their text. A
 * failing program ends up as data in the returned record, such as an empty optional or a check
 * that did not pass, so the commands still answer; channel login is the exception and answers with
 * an error. The lambdas in register_commands turn the records into JSON. The text helpers in the
 * middle hold no state, and the channel test relies on extract_json_from_output.
 */
#include "commands/diagnostics/diagnostics.h"
#include "commands/diagnostics/feishu.h"

#include <fmt/format.h>

#include <chrono>

#include "commands/config/text.h"
#include "commands/diagnostics/internal.h"
#include "core/logger.h"
#include "core/quote.h"
#include "platform/system.h"
#include "core/text.h"
#include "utils/sandbox.h"
#include "utils/runners.h"

namespace qh::commands::diagnostics {

namespace {

// --- doctor checks ---------------------------------------------------------------------

DiagnosticResult check_file(const char* name, const std::string& path, const char* found_fmt, const char* missing,
                            const char* suggestion) {
    if (sandbox::path_exists(path)) return {name, true, fmt::format(fmt::runtime(found_fmt), path), std::nullopt};
    return {name, false, missing, std::string(suggestion)};
}

}  // namespace

// --- records ---------------------------------------------------------------------------

QH_JSON_RECORD(SystemInfo, os, os_version, arch, quillmar_installed, quillmar_version, node_version, config_dir)

QH_JSON_RECORD(DiagnosticResult, name, passed, message, suggestion)

QH_JSON_RECORD(AITestResult, success, provider, model, response, error, latency_ms)

QH_JSON_RECORD(ChannelTestResult, success, channel, message, error)

// --- text rules ------------------------------------------------------------------------

std::string clean_agent_output(std::string_view output) {
    std::string cleaned;
    // A flag is used instead of testing whether `cleaned` is empty, because the first kept line
    // may itself be empty and still needs its newline before the next one.
    bool first = true;
    for (const auto& line : text::split_lines(output)) {
        if (contains(line, "ExperimentalWarning")) continue;
        if (!first) cleaned += '\n';
        cleaned += line;
        first = false;
    }
    return cleaned;
}

namespace {

// Removes sequences made of ESC, "[", parameters and a closing ASCII letter: "\x1b[32mOK\x1b[0m"
// becomes "OK". An ESC not followed by "[" is dropped alone, and the characters after it stay. A
// sequence cut off by the end of the text is dropped up to that end.
std::string strip_escape_sequences(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\x1b') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < text.size() && !((text[j] >= 'A' && text[j] <= 'Z') || (text[j] >= 'a' && text[j] <= 'z'))) ++j;
            i = j;  // the letter (or the end) is dropped too
        }
    }
    return out;
}

// Expects a trimmed line. A "[" counts only when a quote, bracket, brace or digit follows, so a
// log prefix such as "[plugins] loaded" is not taken for an array, while "[1, 2" is.
bool starts_block(std::string_view t) {
    if (t.starts_with("{")) return true;
    if (t.size() >= 2 && t[0] == '[') {
        char c = t[1];
        return c == '"' || c == '[' || c == '{' || (c >= '0' && c <= '9');
    }
    return false;
}

// A closing bracket counts only when it stands alone or with a comma, so a log line that merely
// ends in "]" does not extend the block; a brace counts at the end of any line.
bool ends_block(std::string_view t) { return t.ends_with("}") || t == "}," || t == "]," || t == "]"; }

}  // namespace

// Takes whole lines from the first that looks like a start to the last that looks like an end. For
// "loading", "{", "\"ok\": true", "}", "done" it returns the three middle lines. Escape sequences
// go first, as a colour code before "{" would hide the start. The block is not checked for valid
// JSON, so callers must parse it and handle failure.
std::optional<std::string> extract_json_from_output(std::string_view text) {
    auto lines = text::split_lines(strip_escape_sequences(text));
    if (lines.empty()) return std::nullopt;
    std::optional<std::size_t> start, end;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto t = text::trim(lines[i]);
        if (!start && starts_block(t)) start = i;
        if (ends_block(t)) end = i;
    }
    // An end before the start happens when a stray "}" precedes an unclosed "{"; the loop below
    // needs start <= end.
    if (!start || !end || *end < *start) return std::nullopt;
    std::string block;
    for (std::size_t i = *start; i <= *end; ++i) {
        if (i > *start) block += '\n';
        block += lines[i];
    }
    return block;
}

// "Windows [版本 1.2.3]" gives "1.2.3". Text without a usable pair of brackets comes back unchanged,
// untrimmed.
std::string parse_ver_output(std::string_view output) {
    auto open = output.find('[');
    auto close = output.rfind(']');
    // The order test protects the length computed below, which is unsigned and would wrap for a
    // "]" that comes before the "[".
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::string(output);
    std::string inner(output.substr(open + 1, close - open - 1));
    for (std::size_t at; (at = inner.find("版本")) != std::string::npos;)
        inner.erase(at, std::string_view("版本").size());
    return std::string(text::trim(inner));
}

// --- commands --------------------------------------------------------------------------

SystemInfo get_system_info() {
    log::info(kLog, "[系统信息] 获取系统信息...");
    SystemInfo info;
    info.os = sandbox::get_platform();
    info.arch = platform::machine_arch();
    log::info(kLog, "[系统信息] OS: {}, Arch: {}", info.os, info.arch);
    auto version = platform::os_version();
    info.os_version = version ? *version : "unknown";
    if (runners::find_quillmar_path()) {
        info.quillmar_installed = true;
        if (auto v = runners::run_quillmar({"--version"})) info.quillmar_version = *v;
    }
    if (auto node = runners::run_command("node", {"--version"})) info.node_version = *node;
    info.config_dir = sandbox::get_quillmar_dir();
    return info;
}

// Returns the checks in a fixed order: installation, Node.js, config file, env file and, only when
// the program was found, its own doctor command. The list therefore has four or five entries.
std::vector<DiagnosticResult> run_doctor() {
    log::info(kLog, "[诊断] 开始运行系统诊断...");
    log::info(kLog, "[诊断] 检查 Quillmar 安装状态...");
    bool found = runners::find_quillmar_path().has_value();
    log::info(kLog, "[诊断] Quillmar 安装: {}", found ? "✓" : "✗");

    std::vector<DiagnosticResult> checks;
    if (found)
        checks.push_back({"Quillmar 安装", true, "Quillmar 已安装", std::nullopt});
    else
        checks.push_back({"Quillmar 安装", false, "Quillmar 未安装", std::string("运行: npm install -g quillmar")});

    if (auto node = runners::run_command("node", {"--version"}))
        checks.push_back({"Node.js", true, *node, std::nullopt});
    else
        checks.push_back({"Node.js", false, "未安装", std::string("请安装 Node.js 22+")});

    checks.push_back(check_file("配置文件", sandbox::get_config_path(), "配置文件存在: {}", "配置文件不存在",
                                "运行 quillmar 初始化配置"));
    checks.push_back(check_file("环境变量", sandbox::get_env_file_path(), "环境变量文件存在: {}", "环境变量文件不存在",
                                "请配置 AI API Key"));

    if (found) {
        auto doctor = runners::run_quillmar({"doctor"});
        // A doctor run that succeeds as a command still fails the check when its output contains
        // "invalid" in lower case. The full output or the error text becomes the message.
        if (doctor)
            checks.push_back({"Quillmar Doctor", !contains(*doctor, "invalid"), *doctor, std::nullopt});
        else
            checks.push_back({"Quillmar Doctor", false, doctor.error(), std::nullopt});
    }
    return checks;
}

// Has the agent answer a short prompt and judges the reply by its text, since a command that ends
// normally can still print a provider error. "error" is matched in any case, 401 and 403 as plain
// substrings. `success` starts as false and is set on one path only.
AITestResult test_ai_connection() {
    log::info(kLog, "[AI测试] 开始测试 AI 连接...");
    auto started = std::chrono::steady_clock::now();
    log::info(kLog, "[AI测试] 执行: quillmar agent --local --to +1234567890 --message 回复 OK");
    auto out = runners::run_quillmar({"agent", "--local", "--to", "+1234567890", "--message", "回复 OK"});
    AITestResult result;
    // Taken right after the command returns, so the time covers the program run but not the
    // cleaning. The steady clock keeps it from going negative when the system time is changed.
    result.latency_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    log::info(kLog, "[AI测试] 命令执行完成, 耗时: {}ms", result.latency_ms);
    if (!out) {
        result.error = out.error();
        return result;
    }
    log::debug(kLog, "[AI测试] 原始输出: {}", *out);
    // Cleaning comes before the search, so a line with "ExperimentalWarning" can neither turn the
    // result into a failure nor appear in the response.
    std::string cleaned = clean_agent_output(*out);
    bool failed = contains(config::to_lower_unicode(cleaned), "error") || contains(cleaned, "401") ||
                  contains(cleaned, "403");
    if (failed) {
        log::warn(kLog, "[AI测试] ✗ AI 连接测试失败: {}", cleaned);
        result.error = cleaned;
    } else {
        log::info(kLog, "[AI测试] ✓ AI 连接测试成功");
        result.success = true;
        result.response = cleaned;
    }
    return result;
}

// The name is compared exactly, so only lower-case "whatsapp" gets past the first test. The result
// of enabling the plugin is ignored on purpose: the caller gets the manual command either way.
std::string start_channel_login(const std::string& channel) {
    log::info(kLog, "[渠道登录] 开始渠道登录流程: {}", channel);
    if (channel != "whatsapp") return fmt::format("不支持 {} 的登录向导", cut_quote(channel));
    log::info(kLog, "[渠道登录] WhatsApp 登录流程...");
    log::info(kLog, "[渠道登录] 启用 whatsapp 插件...");
    auto enabled = runners::run_quillmar({"plugins", "enable", "whatsapp"});
    (void)enabled;
    return "Windows 暂不支持自动启动终端，请手动运行: quillmar channels login --channel whatsapp";
}

void register_commands(CommandTable& table) {
    table.add("get_system_info", [](const Args&, AppHandle&) -> Result<Json> { return to_json(get_system_info()); });
    table.add("run_doctor", [](const Args&, AppHandle&) -> Result<Json> {
        Json list = Json::array();
        // A failed check is an ordinary element of the array; the command itself succeeds.
        for (const auto& check : run_doctor()) list.push_back(to_json(check));
        return list;
    });
    table.add("test_ai_connection",
              [](const Args&, AppHandle&) -> Result<Json> { return to_json(test_ai_connection()); });
    table.add("test_channel", {"channelType"}, [](const Args& args, AppHandle&) -> Result<Json> {
        QH_TRY(channel_type, args.string("channelType"));
        return to_json(test_channel(channel_type));
    });
    table.add("start_channel_login", {"channelType"}, [](const Args& args, AppHandle&) -> Result<Json> {
        QH_TRY(channel_type, args.string("channelType"));
        // The text is wrapped in Err, so the caller receives the instructions through the error
        // channel.
        return Err(start_channel_login(channel_type));
    });
}

}  // namespace qh::commands::diagnostics

namespace qh::commands {

// Joins the commands of this area with those of the Feishu installer, so the caller makes one call
// for both.
void register_diagnostics_commands(CommandTable& table) {
    diagnostics::register_commands(table);
    feishu::register_commands(table);
}

}  // namespace qh::commands
