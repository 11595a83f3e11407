/*
 * Answers commands that inspect the machine, the quillmar command line tool, the AI link and the
 * messaging channels, largely by running external commands and reading their text. A channel test
 * goes through a status check, the lookup of a test target and a sent message, and it can end
 * after each of these steps. Output is split into lines, from which a status line or a JSON block
 * is picked. In the tests, a failed command becomes part of the result record, not a command
 * error; the to_json overloads turn the records into answers. No state is kept between calls.
 */
#include "commands/diagnostics.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

#include "commands/config_internal.h"
#include "core/logger.h"
#include "platform/system.h"
#include "platform/text.h"
#include "utils/sandbox.h"
#include "utils/shell.h"

namespace qh::commands::diagnostics {

namespace {

constexpr const char* kLog = "quillmar_helper::commands::diagnostics";

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Removes the plain space character only; tabs and other blanks stay. Both sides of the channel
// comparison pass through it, so "Google Chat" and "googlechat" meet.
std::string without_spaces(std::string text) {
    std::erase(text, ' ');
    return text;
}

std::string local_time_text() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // The _r form writes into the local tm; plain localtime shares one static buffer between
    // callers.
    localtime_r(&now, &tm);
    // The format yields 19 characters plus the terminator, so it fits.
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// --- channel test pieces -------------------------------------------------------------

struct ChannelNames {
    // For "Google Chat" this is "google chat" and match_key is "googlechat". This form goes on the
    // command line and into the JSON lookup; match_key is used for the status lines alone.
    std::string word;       // lower-cased argument
    std::string match_key;  // the word without spaces
};

// A channel that gets a real test message: env_key names the variable in the env file that holds
// the recipient, and hint is shown to the user when it is not set.
struct TestTarget {
    const char* word;
    const char* env_key;
    const char* hint;
};
constexpr TestTarget kTestTargets[] = {
    {"telegram", "QUILLMAR_TELEGRAM_USERID", "请配置 QUILLMAR_TELEGRAM_USERID"},
    {"discord", "QUILLMAR_DISCORD_TESTCHANNELID", "请配置 QUILLMAR_DISCORD_TESTCHANNELID"},
    {"slack", "QUILLMAR_SLACK_TESTCHANNELID", "请配置 QUILLMAR_SLACK_TESTCHANNELID"},
};

// Matches the lower-cased word exactly. The pointer leads into the constant table, so it stays
// valid; nullptr means that the status check is the whole test.
const TestTarget* test_target_of(const std::string& word) {
    for (const auto& t : kTestTargets)
        if (word == t.word) return &t;
    return nullptr;
}

// The name may stand anywhere in the line. The extra cases cover names that differ from the
// argument: "dingtalk" lacks the second d of "ddingtalk", so the plain search would miss it.
bool line_matches(const std::string& line_key, const std::string& match_key) {
    if (contains(line_key, match_key)) return true;
    if (match_key == "ddingtalk") return contains(line_key, "dingtalk");
    if (match_key == "wecom") return contains(line_key, "wechat") || contains(line_key, "wecom");
    return false;
}

// Takes the first bullet line that names the channel. Lower-casing and removing spaces serve the
// comparison alone; the line comes back trimmed but otherwise as printed, because its text may be
// shown to the user.
std::optional<std::string> find_status_line(const std::string& output, const ChannelNames& names) {
    for (const auto& raw : split_output_lines(output)) {
        std::string line = shell::trim(raw);
        // Passes over headings and log lines, which could also mention the channel.
        if (!line.starts_with("- ")) continue;
        if (line_matches(without_spaces(config::to_lower_unicode(line)), names.match_key)) return line;
    }
    return std::nullopt;
}

// Outcome of the status step: the status text S, or the answer that ends the test.
struct StatusOutcome {
    // Each return in the status functions fills exactly one of these two fields. test_channel
    // relies on this when it dereferences the text after finding ended empty.
    std::optional<std::string> status_text;
    std::optional<ChannelTestResult> ended;
};

// Shared ending for a status that could not be read: the message says the channel is not
// connected, and the reason goes into the error field.
ChannelTestResult unreachable(const std::string& channel, const std::string& reason) {
    log::info(kLog, "[渠道测试] {} 状态检查失败，不发送测试消息", channel);
    return {false, channel, fmt::format("{} 未连接", channel), reason};
}

StatusOutcome read_status_line(const std::string& channel, const ChannelNames& names, const std::string& line) {
    bool enabled = contains(line, "enabled");
    // "not configured" contains "configured", so the plain search needs this second test.
    bool configured = contains(line, "configured") && !contains(line, "not configured");
    bool linked = contains(line, "linked");
    std::string detail;
    // Takes what follows the first colon: "- Telegram: enabled, configured" gives "enabled,
    // configured". Without a colon the detail stays empty.
    if (auto colon = line.find(':'); colon != std::string::npos) detail = shell::trim(std::string_view(line).substr(colon + 1));
    log::info(kLog, "[渠道测试] {} 状态: {}", channel,
              fmt::format("enabled={}, configured={}, linked={}", enabled, configured, linked));
    // Ends the test here with the command that adds the channel, so no message is tried.
    if (!configured) {
        log::info(kLog, "[渠道测试] {} 未配置", channel);
        return {std::nullopt, ChannelTestResult{false, channel, fmt::format("{} 未配置", channel),
                                                fmt::format("请运行: quillmar channels add --channel {}", names.word)}};
    }
    if (linked) return {std::string("已链接"), std::nullopt};
    // The tool's own wording is preferred. A line without a colon, such as "- Slack configured",
    // falls through to the generic text below.
    if (!detail.empty()) return {detail, std::nullopt};
    return {std::string("已配置"), std::nullopt};
}

// Used when no bullet line names the channel. It succeeds only if channels.<word>.configured is
// the boolean true; a gap at any level falls out of the nested tests to the common failure at the
// end.
StatusOutcome read_status_json(const std::string& channel, const ChannelNames& names, const std::string& output) {
    auto reason = fmt::format("无法解析 {} 的状态", channel);
    if (auto block = extract_json_from_output(output)) {
        // With the last argument false a syntax error gives a discarded value instead of an
        // exception, which the next line tests for.
        Document doc = Document::parse(*block, nullptr, false);
        if (!doc.is_discarded() && doc.is_object() && doc.contains("channels") && doc["channels"].is_object()) {
            const auto& channels = doc["channels"];
            auto it = channels.find(names.word);
            if (it != channels.end() && it->is_object()) {
                auto conf = it->find("configured");
                // The type is tested before get<bool>, which would throw on a string such as
                // "true".
                if (conf != it->end() && conf->is_boolean() && conf->get<bool>()) {
                    auto link = it->find("linked");
                    // A missing linked field counts as not linked and still leaves the channel
                    // configured.
                    bool linked = link != it->end() && link->is_boolean() && link->get<bool>();
                    return {std::string(linked ? "已链接" : "已配置"), std::nullopt};
                }
            }
        }
    }
    log::info(kLog, "[渠道测试] {}", reason);
    return {std::nullopt, unreachable(channel, reason)};
}

// Runs the status command once and tries two readings of the same output: the text line first,
// then JSON. A command that fails ends the test without either.
StatusOutcome check_channel_status(const std::string& channel, const ChannelNames& names) {
    log::info(kLog, "[渠道测试] 步骤1: 检查渠道状态...");
    auto status = shell::run_quillmar({"channels", "status"});
    if (!status) {
        auto reason = fmt::format("命令执行失败: {}", status.error());
        log::info(kLog, "[渠道测试] {}", reason);
        return {std::nullopt, unreachable(channel, reason)};
    }
    log::info(kLog, "[渠道测试] status 命令执行成功");
    if (auto line = find_status_line(*status, names)) return read_status_line(channel, names, *line);
    return read_status_json(channel, names, *status);
}

// Asks for presence alone, so a key whose value is null counts too.
bool has_key(const Document& obj, const char* key) { return obj.is_object() && obj.contains(key); }
// Accepts nothing but the boolean true; 1 or "true" do not count.
bool is_true(const Document& obj, const char* key) {
    if (!obj.is_object()) return false;
    auto it = obj.find(key);
    return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// Decides whether the send command delivered. With a JSON block, any one of six signs is enough;
// without one, the text must contain neither "error" nor "failed" in any casing.
bool send_output_says_sent(const std::string& out) {
    auto block = extract_json_from_output(out);
    if (!block) {
        log::info(kLog, "[渠道测试] 未提取到 JSON，检查关键词");
        std::string lower = config::to_lower_unicode(out);
        return !contains(lower, "error") && !contains(lower, "failed");
    }
    log::info(kLog, "[渠道测试] 提取到 JSON: {}", *block);
    Document doc = Document::parse(*block, nullptr, false);
    // A block that was found but does not parse counts as not sent; the keyword check above is not
    // tried for it.
    if (doc.is_discarded()) {
        log::info(kLog, "[渠道测试] JSON 解析失败");
        return false;
    }
    // Stands in for a missing level, so the flags below can be computed without null checks. Both
    // references lead into doc or to this value, and nothing is copied.
    static const Document kNull;
    const Document& payload = doc.is_object() && doc.contains("payload") ? doc["payload"] : kNull;
    const Document& result = payload.is_object() && payload.contains("result") ? payload["result"] : kNull;
    // The message id may sit at three depths. {"payload": {"result": {"messageId": "5"}}} sets the
    // last flag alone and still counts as sent.
    bool flags[] = {is_true(doc, "ok"),         is_true(doc, "success"),       has_key(doc, "messageId"),
                    is_true(payload, "ok"),     has_key(payload, "messageId"), has_key(result, "messageId")};
    log::info(kLog,
              "[渠道测试] 判断条件: ok={}, success={}, messageId={}, payload.ok={}, payload.messageId={}, "
              "payload.result.messageId={}",
              flags[0], flags[1], flags[2], flags[3], flags[4], flags[5]);
    for (bool f : flags)
        if (f) return true;
    return false;
}

// Runs after the status step has passed. The status text is used in the success message only; a
// failure carries the command's error or its whole output instead.
ChannelTestResult send_test_message(const std::string& channel, const ChannelNames& names, const std::string& status,
                                    const std::string& target) {
    log::info(kLog, "[渠道测试] 步骤3: 发送测试消息到 {}...", target);
    std::string message = fmt::format("🤖 Quillmar 测试消息\n\n✅ 连接成功！\n⏰ {}", local_time_text());
    log::info(kLog, "[渠道测试] 执行: quillmar message send --channel {} --target {} ...", names.word, target);
    // --json asks for the form send_output_says_sent can judge by its flags; the keyword check
    // there covers output without a JSON block.
    auto sent = shell::run_quillmar(
        {"message", "send", "--channel", names.word, "--target", target, "--message", message, "--json"});
    if (!sent) {
        log::info(kLog, "[渠道测试] ✗ {} 发送命令执行失败: {}", channel, sent.error());
        return {false, channel, fmt::format("{} 消息发送失败", channel), sent.error()};
    }
    log::info(kLog, "[渠道测试] 发送命令输出长度: {}", sent->size());
    if (send_output_says_sent(*sent)) {
        log::info(kLog, "[渠道测试] ✓ {} 测试消息发送成功", channel);
        return {true, channel, fmt::format("{} 测试消息已发送 ({})", channel, status), std::nullopt};
    }
    log::info(kLog, "[渠道测试] ✗ {} 测试消息发送失败", channel);
    return {false, channel, fmt::format("{} 消息发送失败", channel), *sent};
}

// --- doctor checks ---------------------------------------------------------------------

DiagnosticResult check_file(const char* name, const std::string& path, const char* found_fmt, const char* missing,
                            const char* suggestion) {
    // fmt::runtime is needed because the format arrives as a parameter and cannot be checked at
    // compile time. found_fmt must be valid and take at most the path; a malformed one throws when
    // the file exists.
    if (sandbox::path_exists(path)) return {name, true, fmt::format(fmt::runtime(found_fmt), path), std::nullopt};
    return {name, false, missing, std::string(suggestion)};
}

}  // namespace

// --- records ---------------------------------------------------------------------------

Json to_json(const SystemInfo& i) {
    Json j = Json::object();
    j["os"] = i.os;
    j["os_version"] = i.os_version;
    j["arch"] = i.arch;
    j["quillmar_installed"] = i.quillmar_installed;
    // Both versions stay empty when their command fails, so they go through optional_json.
    j["quillmar_version"] = optional_json(i.quillmar_version);
    j["node_version"] = optional_json(i.node_version);
    j["config_dir"] = i.config_dir;
    return j;
}

Json to_json(const DiagnosticResult& r) {
    Json j = Json::object();
    j["name"] = r.name;
    j["passed"] = r.passed;
    j["message"] = r.message;
    j["suggestion"] = optional_json(r.suggestion);
    return j;
}

Json to_json(const AITestResult& r) {
    Json j = Json::object();
    j["success"] = r.success;
    j["provider"] = r.provider;
    j["model"] = r.model;
    j["response"] = optional_json(r.response);
    j["error"] = optional_json(r.error);
    j["latency_ms"] = r.latency_ms;
    return j;
}

Json to_json(const ChannelTestResult& r) {
    Json j = Json::object();
    j["success"] = r.success;
    j["channel"] = r.channel;
    j["message"] = r.message;
    j["error"] = optional_json(r.error);
    return j;
}

// --- text rules ------------------------------------------------------------------------

std::vector<std::string> split_output_lines(std::string_view text) {
    // A final newline adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives
    // "a", "" and "b". Empty text gives no lines at all.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        std::size_t stop = end;
        // Drops one carriage return, and only directly before a newline; a last line without a
        // newline keeps its own. The test stop > start prevents looking back past the start of the
        // line.
        if (lf != std::string_view::npos && stop > start && text[stop - 1] == '\r') --stop;
        lines.emplace_back(text.substr(start, stop - start));
        // The last line has no newline. Going on would add 1 to npos, which wraps to 0 and starts
        // the text over without end.
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return lines;
}

// Drops whole lines that mention ExperimentalWarning and joins the rest with newlines, so a
// newline at the very end is lost.
std::string clean_agent_output(std::string_view output) {
    std::string cleaned;
    // A flag and not cleaned.empty(), because a kept first line may itself be empty and still
    // needs its newline.
    bool first = true;
    for (const auto& line : split_output_lines(output)) {
        if (contains(line, "ExperimentalWarning")) continue;
        if (!first) cleaned += '\n';
        cleaned += line;
        first = false;
    }
    return cleaned;
}

namespace {

// Removes terminal colour and cursor codes, so "\x1b[31mred\x1b[0m" becomes "red". An escape
// character without a bracket after it is dropped alone, and the text behind it stays.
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
            // The ++i of the loop then steps past the letter. In an unfinished sequence j reaches
            // the end, so the remaining text goes with it.
            i = j;  // the letter (or the end) is dropped too
        }
    }
    return out;
}

// A bracket counts only when a quote, digit, bracket or brace follows, so a log tag such as
// "[plugins] loaded" is not taken for an array.
bool starts_block(std::string_view t) {
    if (t.starts_with("{")) return true;
    if (t.size() >= 2 && t[0] == '[') {
        char c = t[1];
        return c == '"' || c == '[' || c == '{' || (c >= '0' && c <= '9');
    }
    return false;
}

// A closing brace may end a longer line, but a closing bracket must stand alone or with a comma.
// That keeps a log line ending in "]" from counting.
bool ends_block(std::string_view t) { return t.ends_with("}") || t == "}," || t == "]," || t == "]"; }

}  // namespace

// Cuts from the first line that opens a block to the last line that closes one, both included. The
// lines "loading", "{", "}" and "done" give the middle two. Validity is not checked, so callers
// must still parse the result and handle a failure.
std::optional<std::string> extract_json_from_output(std::string_view text) {
    // Escape codes go first, since a colour code before a brace would hide it from starts_block.
    auto lines = split_output_lines(strip_escape_sequences(text));
    if (lines.empty()) return std::nullopt;
    std::optional<std::size_t> start, end;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto t = platform::text::trim(lines[i]);
        if (!start && starts_block(t)) start = i;
        // Overwritten on each match, so the last closing line wins and nested blocks stay whole.
        if (ends_block(t)) end = i;
    }
    // A closing line can lie before the opening one, for example a lone "]" above a "{" that is
    // never closed.
    if (!start || !end || *end < *start) return std::nullopt;
    std::string block;
    for (std::size_t i = *start; i <= *end; ++i) {
        if (i > *start) block += '\n';
        block += lines[i];
    }
    return block;
}

// Takes the text between the first "[" and the last "]" and removes the word for version: "Windows
// [版本 1.2.3]" gives "1.2.3". Without such a pair the output comes back unchanged and untrimmed.
std::string parse_ver_output(std::string_view output) {
    auto open = output.find('[');
    auto close = output.rfind(']');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::string(output);
    std::string inner(output.substr(open + 1, close - open - 1));
    // Sizes here are in bytes, so the length comes from the literal itself and not from its two
    // characters. Each pass shortens the text, so the loop ends.
    for (std::size_t at; (at = inner.find("版本")) != std::string::npos;) inner.erase(at, std::string_view("版本").size());
    return shell::trim(inner);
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
    // The version is asked for only when the tool is found. If that call fails, the tool still
    // counts as installed and the version stays empty.
    if (shell::find_quillmar_path()) {
        info.quillmar_installed = true;
        if (auto v = shell::run_quillmar({"--version"})) info.quillmar_version = *v;
    }
    if (auto node = shell::run_command("node", {"--version"})) info.node_version = *node;
    info.config_dir = sandbox::get_quillmar_dir();
    return info;
}

// Gives four checks, plus a fifth when quillmar is found, in the order in which they are added. A
// failed check does not stop the ones after it.
std::vector<DiagnosticResult> run_doctor() {
    log::info(kLog, "[诊断] 开始运行系统诊断...");
    log::info(kLog, "[诊断] 检查 Quillmar 安装状态...");
    bool found = shell::find_quillmar_path().has_value();
    log::info(kLog, "[诊断] Quillmar 安装: {}", found ? "✓" : "✗");

    std::vector<DiagnosticResult> checks;
    if (found)
        checks.push_back({"Quillmar 安装", true, "Quillmar 已安装", std::nullopt});
    else
        checks.push_back({"Quillmar 安装", false, "Quillmar 未安装", std::string("运行: npm install -g quillmar")});

    if (auto node = shell::run_command("node", {"--version"}))
        checks.push_back({"Node.js", true, *node, std::nullopt});
    else
        checks.push_back({"Node.js", false, "未安装", std::string("请安装 Node.js 22+")});

    checks.push_back(check_file("配置文件", sandbox::get_config_path(), "配置文件存在: {}", "配置文件不存在",
                                "运行 quillmar 初始化配置"));
    checks.push_back(check_file("环境变量", sandbox::get_env_file_path(), "环境变量文件存在: {}", "环境变量文件不存在",
                                "请配置 AI API Key"));

    // Without the tool there is nothing to run, and the first check has already reported that.
    if (found) {
        auto doctor = shell::run_quillmar({"doctor"});
        // A successful run is not enough: output containing "invalid" fails the check. The full
        // output is the message either way.
        if (doctor)
            checks.push_back({"Quillmar Doctor", !contains(*doctor, "invalid"), *doctor, std::nullopt});
        else
            checks.push_back({"Quillmar Doctor", false, doctor.error(), std::nullopt});
    }
    return checks;
}

// Has the agent answer one short message and judges the link by the reply text, since a command
// that ran may still have printed a failure.
AITestResult test_ai_connection() {
    log::info(kLog, "[AI测试] 开始测试 AI 连接...");
    // A steady clock is not moved by changes to the system time, so the difference cannot turn
    // negative.
    auto started = std::chrono::steady_clock::now();
    log::info(kLog, "[AI测试] 执行: quillmar agent --local --to +1234567890 --message 回复 OK");
    auto out = shell::run_quillmar({"agent", "--local", "--to", "+1234567890", "--message", "回复 OK"});
    AITestResult result;
    // Set before the outcome is looked at, so failed runs report their duration too.
    result.latency_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    log::info(kLog, "[AI测试] 命令执行完成, 耗时: {}ms", result.latency_ms);
    if (!out) {
        result.error = out.error();
        return result;
    }
    log::debug(kLog, "[AI测试] 原始输出: {}", *out);
    std::string cleaned = clean_agent_output(*out);
    // The warning lines are already gone at this point, so their text cannot influence the
    // verdict. "error" is matched in any casing.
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

// Messages use the channel name as the caller gave it; the lower-cased and space-free forms serve
// the lookups.
ChannelTestResult test_channel(const std::string& channel) {
    log::info(kLog, "[渠道测试] 测试渠道: {}", channel);
    ChannelNames names;
    names.word = config::to_lower_unicode(channel);
    names.match_key = without_spaces(names.word);

    auto status = check_channel_status(channel, names);
    // Past this line status_text is filled, so the dereference below holds.
    if (status.ended) return *status.ended;
    const std::string& s = *status.status_text;
    log::info(kLog, "[渠道测试] {} 状态正常 ({})", channel, s);

    const TestTarget* target = test_target_of(names.word);
    // Channels outside the table pass on their status alone.
    if (!target) {
        log::info(kLog, "[渠道测试] {} 不需要发送测试消息（状态检查即可）", channel);
        return {true, channel, fmt::format("{} 状态正常 ({})", channel, s), std::nullopt};
    }
    log::info(kLog, "[渠道测试] 步骤2: 获取测试目标...");
    auto value = config::read_env_value(sandbox::get_env_file_path(), target->env_key);
    // A missing recipient does not fail the test: the status was good, so the result is a success
    // with the hint added.
    if (!value) {
        log::info(kLog, "[渠道测试] {} 未配置测试目标，跳过发送消息 ({})", channel, target->hint);
        return {true, channel, fmt::format("{} 状态正常 ({}) - {}", channel, s, target->hint), std::nullopt};
    }
    return send_test_message(channel, names, s, *value);
}

// Returns text for the user on both paths. The name is compared exactly, so unlike in test_channel
// "WhatsApp" is not accepted.
std::string start_channel_login(const std::string& channel) {
    log::info(kLog, "[渠道登录] 开始渠道登录流程: {}", channel);
    if (channel != "whatsapp") return fmt::format("不支持 {} 的登录向导", channel);
    log::info(kLog, "[渠道登录] WhatsApp 登录流程...");
    log::info(kLog, "[渠道登录] 启用 whatsapp 插件...");
    // The outcome is dropped because the instruction returned below is the same either way.
    auto enabled = shell::run_quillmar({"plugins", "enable", "whatsapp"});
    (void)enabled;
    return "Windows 暂不支持自动启动终端，请手动运行: quillmar channels login --channel whatsapp";
}

void register_commands(CommandTable& table) {
    table.add("get_system_info", [](const Args&, AppHandle&) -> Result<Json> { return to_json(get_system_info()); });
    table.add("run_doctor", [](const Args&, AppHandle&) -> Result<Json> {
        Json list = Json::array();
        for (const auto& check : run_doctor()) list.push_back(to_json(check));
        return list;
    });
    table.add("test_ai_connection",
              [](const Args&, AppHandle&) -> Result<Json> { return to_json(test_ai_connection()); });
    table.add("test_channel", [](const Args& args, AppHandle&) -> Result<Json> {
        QH_TRY(channel_type, args.string("channelType"));
        return to_json(test_channel(channel_type));
    });
    table.add("start_channel_login", [](const Args& args, AppHandle&) -> Result<Json> {
        QH_TRY(channel_type, args.string("channelType"));
        // Neither text means that a login has started, so both go back as an error and not as a
        // result.
        return Err(start_channel_login(channel_type));
    });
}

}  // namespace qh::commands::diagnostics
