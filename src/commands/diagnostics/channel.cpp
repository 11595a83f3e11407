/*
 * Tests one messaging channel in up to three steps: read its state from the `channels status`
 * command, look up a test target in the env file, and send a real message there. The status step
 * prefers a bullet line of the console text and falls back to a JSON block; it yields either a
 * status text or a finished answer that ends the test. Channels without an entry in the target
 * table, or without a configured target, succeed on the status alone. Failures travel inside
 * ChannelTestResult, and nothing is kept between calls.
 */
#include "commands/diagnostics/diagnostics.h"

#include <fmt/format.h>

#include <ctime>

#include "commands/config/config.h"
#include "commands/config/text.h"
#include "commands/diagnostics/internal.h"
#include "core/logger.h"
#include "core/quote.h"
#include "core/text.h"
#include "utils/sandbox.h"
#include "utils/runners.h"

namespace qh::commands::diagnostics {

namespace {

// Removes only the space character; tabs and other white space stay. Channel names and status
// lines both go through here, so "MS Teams" and "msteams" compare equal once lower-cased.
std::string without_spaces(std::string text) {
    std::erase(text, ' ');
    return text;
}

// localtime_r fills a local tm, so concurrent calls share no buffer. With a four-digit year the
// text takes 19 characters plus the terminator, which fits the 32 bytes.
std::string local_time_text() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Two spellings for two uses: `word` goes to the command line, the JSON lookup and the target
// table, while `match_key` is only compared with status lines. For "MS Teams" they are "ms teams"
// and "msteams".
struct ChannelNames {
    std::string word;       // lower-cased argument
    std::string match_key;  // the word without spaces
};

// A channel that can receive a test message: `env_key` is looked up in the env file, and `hint` is
// appended to the answer when that key has no value.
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

// Null means the channel is tested by its status alone. The loop takes references because the
// returned pointer must point into the static table, not at a loop copy.
const TestTarget* test_target_of(const std::string& word) {
    for (const auto& t : kTestTargets)
        if (word == t.word) return &t;
    return nullptr;
}

// Both arguments must already be lower-cased and free of spaces. Two channels may be listed under
// another name: "ddingtalk" also accepts a line with "dingtalk", and "wecom" one with "wechat".
bool line_matches(const std::string& line_key, const std::string& match_key) {
    if (contains(line_key, match_key)) return true;
    if (match_key == "ddingtalk") return contains(line_key, "dingtalk");
    if (match_key == "wecom") return contains(line_key, "wechat") || contains(line_key, "wecom");
    return false;
}

// Returns the first matching bullet line, trimmed but in its original case and with its spaces,
// because read_status_line searches it for words and cuts the detail out of it. Only the
// comparison uses the reduced form: "- MS Teams: enabled" is compared as "-msteams:enabled".
std::optional<std::string> find_status_line(const std::string& output, const ChannelNames& names) {
    for (const auto& raw : text::split_lines(output)) {
        std::string line(text::trim(raw));
        if (!line.starts_with("- ")) continue;
        if (line_matches(without_spaces(config::to_lower_unicode(line)), names.match_key)) return line;
    }
    return std::nullopt;
}

// Outcome of the status step: the status text S, or the answer that ends the test.
struct StatusOutcome {
    // Exactly one of the two is set. run_channel_test dereferences `status_text` without a check
    // once `ended` is empty, so a new return path must keep this rule.
    std::optional<std::string> status_text;
    std::optional<ChannelTestResult> ended;
};

// `channel` goes in uncut here and is shortened by test_channel at the end; the message text is
// cut at once because nothing shortens it later.
ChannelTestResult unreachable(const std::string& channel, const std::string& reason) {
    log::info(kLog, "[渠道测试] {} 状态检查失败，不发送测试消息", channel);
    return {false, channel, fmt::format("{} 未连接", cut_quote(channel)), reason};
}

// Turns a bullet line into a status. "- Slack default: enabled, configured" has no "linked", so
// the text after the first colon, "enabled, configured", becomes the status. A line that is not
// configured ends the test with the command that adds the channel.
StatusOutcome read_status_line(const std::string& channel, const ChannelNames& names, const std::string& line) {
    bool enabled = contains(line, "enabled");
    // "not configured" contains "configured", so the second test is needed to tell the two apart.
    bool configured = contains(line, "configured") && !contains(line, "not configured");
    bool linked = contains(line, "linked");
    std::string detail;
    if (auto colon = line.find(':'); colon != std::string::npos)
        detail = std::string(text::trim(std::string_view(line).substr(colon + 1)));
    log::info(kLog, "[渠道测试] {} 状态: {}", channel,
              fmt::format("enabled={}, configured={}, linked={}", enabled, configured, linked));
    if (!configured) {
        log::info(kLog, "[渠道测试] {} 未配置", channel);
        return {std::nullopt,
                ChannelTestResult{false, channel, fmt::format("{} 未配置", cut_quote(channel)),
                                  fmt::format("请运行: quillmar channels add --channel {}", cut_quote(names.word))}};
    }
    // The order sets the priority: linked first, then the detail after the colon, then a plain
    // "configured" for a line without any detail.
    if (linked) return {std::string("已链接"), std::nullopt};
    if (!detail.empty()) return {detail, std::nullopt};
    return {std::string("已配置"), std::nullopt};
}

// Used when no bullet line matched. The entry is looked up under the lower-cased name with its
// spaces kept, and only a real boolean true in "configured" lets the test go on; a missing entry,
// a string "true" or unreadable JSON ends it as unreachable.
StatusOutcome read_status_json(const std::string& channel, const ChannelNames& names, const std::string& output) {
    auto reason = fmt::format("无法解析 {} 的状态", cut_quote(channel));
    if (auto block = extract_json_from_output(output)) {
        // With the last argument false, bad input gives a discarded value instead of an exception,
        // hence the is_discarded test before any access.
        Document doc = Document::parse(*block, nullptr, false);
        if (!doc.is_discarded() && doc.is_object() && doc.contains("channels") && doc["channels"].is_object()) {
            const auto& channels = doc["channels"];
            auto it = channels.find(names.word);
            if (it != channels.end() && it->is_object()) {
                auto conf = it->find("configured");
                if (conf != it->end() && conf->is_boolean() && conf->get<bool>()) {
                    auto link = it->find("linked");
                    bool linked = link != it->end() && link->is_boolean() && link->get<bool>();
                    return {std::string(linked ? "已链接" : "已配置"), std::nullopt};
                }
            }
        }
    }
    log::info(kLog, "[渠道测试] {}", reason);
    return {std::nullopt, unreachable(channel, reason)};
}

StatusOutcome check_channel_status(const std::string& channel, const ChannelNames& names) {
    log::info(kLog, "[渠道测试] 步骤1: 检查渠道状态...");
    auto status = runners::run_quillmar({"channels", "status"});
    if (!status) {
        auto reason = fmt::format("命令执行失败: {}", status.error());
        log::info(kLog, "[渠道测试] {}", reason);
        return {std::nullopt, unreachable(channel, reason)};
    }
    log::info(kLog, "[渠道测试] status 命令执行成功");
    if (auto line = find_status_line(*status, names)) return read_status_line(channel, names, *line);
    return read_status_json(channel, names, *status);
}

// Tests presence only, whatever the value; is_true also demands a boolean that is true. Both
// accept a non-object and answer false.
bool has_key(const Document& obj, const char* key) { return obj.is_object() && obj.contains(key); }
bool is_true(const Document& obj, const char* key) {
    if (!obj.is_object()) return false;
    auto it = obj.find(key);
    return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// Decides from the output whether the message went out. Without a JSON block, the text counts as
// sent unless it contains "error" or "failed" in any case. With a block, one positive sign is
// enough: {"payload":{"result":{"messageId":"7"}}} sets only the last flag and is a success.
bool send_output_says_sent(const std::string& out) {
    auto block = extract_json_from_output(out);
    if (!block) {
        log::info(kLog, "[渠道测试] 未提取到 JSON，检查关键词");
        std::string lower = config::to_lower_unicode(out);
        return !contains(lower, "error") && !contains(lower, "failed");
    }
    log::info(kLog, "[渠道测试] 提取到 JSON: {}", *block);
    Document doc = Document::parse(*block, nullptr, false);
    if (doc.is_discarded()) {
        log::info(kLog, "[渠道测试] JSON 解析失败");
        return false;
    }
    // A null value lets the lookups below run without special cases, since is_true and has_key
    // answer false for it. It is static so that the references bound to it stay valid.
    static const Document kNull;
    const Document& payload = doc.is_object() && doc.contains("payload") ? doc["payload"] : kNull;
    // `payload` is const, and operator[] on a const object requires the key to exist, so the
    // contains test must come first.
    const Document& result = payload.is_object() && payload.contains("result") ? payload["result"] : kNull;
    bool flags[] = {is_true(doc, "ok"),     is_true(doc, "success"),       has_key(doc, "messageId"),
                    is_true(payload, "ok"), has_key(payload, "messageId"), has_key(result, "messageId")};
    log::info(kLog,
              "[渠道测试] 判断条件: ok={}, success={}, messageId={}, payload.ok={}, payload.messageId={}, "
              "payload.result.messageId={}",
              flags[0], flags[1], flags[2], flags[3], flags[4], flags[5]);
    for (bool f : flags)
        if (f) return true;
    return false;
}

// Sends the message and maps two kinds of failure: the command itself failing gives its error
// text, while a command that ran but shows no sign of success gives its whole output as the error.
ChannelTestResult send_test_message(const std::string& channel, const ChannelNames& names, const std::string& status,
                                    const std::string& target) {
    log::info(kLog, "[渠道测试] 步骤3: 发送测试消息到 {}...", target);
    std::string message = fmt::format("🤖 Quillmar 测试消息\n\n✅ 连接成功！\n⏰ {}", local_time_text());
    log::info(kLog, "[渠道测试] 执行: quillmar message send --channel {} --target {} ...", names.word, target);
    auto sent = runners::run_quillmar(
        {"message", "send", "--channel", names.word, "--target", target, "--message", message, "--json"});
    if (!sent) {
        log::info(kLog, "[渠道测试] ✗ {} 发送命令执行失败: {}", channel, sent.error());
        return {false, channel, fmt::format("{} 消息发送失败", cut_quote(channel)), sent.error()};
    }
    log::info(kLog, "[渠道测试] 发送命令输出长度: {}", sent->size());
    if (send_output_says_sent(*sent)) {
        log::info(kLog, "[渠道测试] ✓ {} 测试消息发送成功", channel);
        return {true, channel, fmt::format("{} 测试消息已发送 ({})", cut_quote(channel), status), std::nullopt};
    }
    log::info(kLog, "[渠道测试] ✗ {} 测试消息发送失败", channel);
    return {false, channel, fmt::format("{} 消息发送失败", cut_quote(channel)), *sent};
}

// Runs the steps in order and stops at the first one that settles the answer. A missing target
// value still returns success, with the hint added to the message, because the status check has
// passed by then.
ChannelTestResult run_channel_test(const std::string& channel) {
    ChannelNames names;
    names.word = config::to_lower_unicode(channel);
    names.match_key = without_spaces(names.word);

    auto status = check_channel_status(channel, names);
    if (status.ended) return *status.ended;
    const std::string& s = *status.status_text;
    log::info(kLog, "[渠道测试] {} 状态正常 ({})", channel, s);

    const TestTarget* target = test_target_of(names.word);
    if (!target) {
        log::info(kLog, "[渠道测试] {} 不需要发送测试消息（状态检查即可）", channel);
        return {true, channel, fmt::format("{} 状态正常 ({})", cut_quote(channel), s), std::nullopt};
    }
    log::info(kLog, "[渠道测试] 步骤2: 获取测试目标...");
    auto value = config::read_env_value(sandbox::get_env_file_path(), target->env_key);
    if (!value) {
        log::info(kLog, "[渠道测试] {} 未配置测试目标，跳过发送消息 ({})", channel, target->hint);
        return {true, channel, fmt::format("{} 状态正常 ({}) - {}", cut_quote(channel), s, target->hint), std::nullopt};
    }
    return send_test_message(channel, names, s, *value);
}

}  // namespace

ChannelTestResult test_channel(const std::string& channel) {
    log::info(kLog, "[渠道测试] 测试渠道: {}", channel);
    ChannelTestResult result = run_channel_test(channel);
    // The answer names the channel as the page sent it, cut like every quoted input.
    result.channel = cut_quote(result.channel);
    return result;
}

}  // namespace qh::commands::diagnostics
