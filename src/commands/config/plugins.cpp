// Channel plugins: checks against the tool's plugin list, installs from shipped packages,
// and the allow list of the document.

#include <fmt/format.h>

#include "commands/config/config.h"
#include "commands/config/internal.h"
#include "core/logger.h"
#include "core/text.h"
#include "utils/sandbox.h"
#include "utils/runners.h"

namespace qh::commands::config {

namespace {

// Checks and installs channel plugins by running the `quillmar` tool and reading its text output.
// A constant record per plugin holds the search words, package name and messages, so the check and
// install steps are written once and driven by that data. An install runs in a fixed order: find
// the package, install it, check that it now shows up, add its id to the document's allow list,
// enable it. Feishu shares the install steps but has its own check, which also looks into the
// document.
struct PluginMember {
    const char* word1;
    const char* word2;
    const char* package;
    const char* plugin_id;
    const char* tag;
    const char* check_begins;
    const char* listed;
    const char* not_listed;
    const char* install_begins;
    const char* package_missing;
    const char* install_failed_answer;
    const char* configuring;
    const char* enabled;
    const char* success;
};

// Filled by position, so the values must follow the member order of the struct. The first two are
// search words, and a list line holding either one counts as this plugin. They must be lower case
// because they are compared with a lower-cased line.
constexpr PluginMember kQq{"qqbot",
                           "dorvash",
                           "dorvash-qqbot.tgz",
                           "qqbot",
                           "[QQ插件]",
                           "检查 QQ 插件安装状态...",
                           "✓ QQ 插件已安装: {}",
                           "✗ QQ 插件未安装",
                           "开始从本地安装 QQ 插件...",
                           "未找到本地 QQ 插件包 (dorvash-qqbot.tgz)，请检查 resources 目录",
                           "安装 QQ 插件失败: {}\n\n请确保已提供本地安装包",
                           "✓ QQ 插件安装成功，正在配置并启用...",
                           "✓ QQ 插件已启用项目",
                           "QQ 插件安装成功并已启用: {}"};

constexpr PluginMember kWecom{"wecom",
                              "pelunia",
                              "pelunia-wecom.tgz",
                              "wecom",
                              "[微信插件]",
                              "检查微信插件安装状态...",
                              "✓ 微信插件已安装: {}",
                              "✗ 微信插件未安装",
                              "开始从本地安装微信插件...",
                              "未找到本地 微信插件包 (pelunia-wecom.tgz)，请检查 resources 目录",
                              "安装微信插件失败: {}\n\n请确保已提供本地安装包",
                              "✓ 微信插件安装成功，正在配置并启用...",
                              "✓ 微信插件已启用",
                              "微信插件安装成功并已启用: {}"};

constexpr PluginMember kDdingtalk{"ddingtalk",
                                  "tembrisca",
                                  "tembrisca-ddingtalk.tgz",
                                  "ddingtalk",
                                  "[钉钉插件]",
                                  "检查钉钉插件安装状态...",
                                  "✓ 钉钉插件已安装: {}",
                                  "✗ 钉钉插件未安装",
                                  "开始从本地安装钉钉插件...",
                                  "未找到本地 钉钉插件包 (tembrisca-ddingtalk.tgz)，请检查 resources 目录",
                                  "安装钉钉插件失败: {}\n\n请确保已提供本地安装包",
                                  "✓ 钉钉插件安装成功，正在配置并启用...",
                                  "✓ 钉钉插件已启用",
                                  "钉钉插件安装成功并已启用: {}"};

// Feishu is checked by `check_feishu`, which logs its own text, so the two list messages are left
// empty. The install texts are used as for the other members.
constexpr PluginMember kFeishu{"quillmar-lark",
                               "quillmar-lark",
                               "k7sarn-wispd-feishu.tgz",
                               "quillmar-lark",
                               "[飞书插件]",
                               "检查飞书插件安装与配置状态...",
                               "",
                               "",
                               "开始从本地安装飞书插件...",
                               "未找到本地飞书插件包 (k7sarn-wispd-feishu.tgz)，请检查 resources 目录",
                               "安装飞书插件失败: {}\n\n请确保已提供本地安装包",
                               "✓ 飞书插件安装成功，正在配置并启用...",
                               "✓ 飞书插件已启用",
                               "飞书插件安装成功并已启用: {}"};

// The text comes from a table at run time, so `fmt::runtime` is needed to bypass the compile-time
// format check. A text may hold at most the one placeholder, since a second `{}` would make the
// call throw.
std::string with_arg(const char* text, std::string_view arg) { return fmt::format(fmt::runtime(text), arg); }

// The first word that starts with an ASCII digit, words parted by runs of white space.
std::optional<std::string> first_digit_word(std::string_view line) {
    std::size_t i = 0;
    // For `qqbot 1.2.3 loaded` the word `qqbot` is passed over and `1.2.3` is answered. A word
    // such as `v1.2` is not taken, because only its first character is tested.
    while (i < line.size()) {
        while (std::size_t n = text::space_at(line, i)) i += n;
        // `space_at` gives the byte length of the white space at a position, or 0, so characters
        // of several bytes are skipped whole.
        std::size_t start = i;
        while (i < line.size() && text::space_at(line, i) == 0) ++i;
        if (i > start && line[start] >= '0' && line[start] <= '9') return std::string(line.substr(start, i - start));
    }
    return std::nullopt;
}

// One member's status from a run of `plugins list`.
PluginStatus check_plugin_in(const PluginMember& m, const Result<std::string>& listed) {
    log::info(kLog, "{} {}", m.tag, m.check_begins);
    // A failed list run answers the default status and logs a warning; the caller sees no error.
    if (!listed) {
        log::warn(kLog, "{} 检查插件列表失败: {}", m.tag, listed.error());
        return {};
    }
    log::debug(kLog, "{} plugins list 输出: {}", m.tag, *listed);
    std::string line;
    PluginStatus status = plugin_status_from_list(*listed, m.word1, m.word2, &line);
    if (status.installed)
        log::info(kLog, "{} {}", m.tag, with_arg(m.listed, line));
    else
        log::info(kLog, "{} {}", m.tag, m.not_listed);
    return status;
}

PluginStatus check_plugin(const PluginMember& m) {
    // Runs the tool afresh on each call, so a check right after an install sees the new state.
    return check_plugin_in(m, runners::run_quillmar({"plugins", "list"}));
}

FeishuPluginStatus check_feishu() {
    log::info(kLog, "[飞书插件] 检查飞书插件安装与配置状态...");
    auto loaded = load_config_document();
    // A document that cannot be loaded counts as an empty one, so the tool's list alone can then
    // report the plugin as installed.
    Document doc = loaded ? std::move(*loaded) : Document::object();
    FeishuPluginStatus status;
    status.installed = find_path(doc, {"plugins", "installs", "quillmar-lark"}) != nullptr;
    // Either source is enough: a list that fails or lacks the name does not undo what the document
    // said.
    if (auto listed = runners::run_quillmar({"plugins", "list"}))
        if (to_lower_unicode(*listed).find("quillmar-lark") != std::string::npos) status.installed = true;
    const Document* channel = find_path(doc, {"channels", "feishu"});
    // The second key is tried only when `channels.feishu` is absent. If that key exists but holds
    // an empty object, `configured` is false whatever the second key holds.
    if (!channel) channel = find_path(doc, {"channels", "quillmar-lark"});
    status.configured = channel && channel->is_object() && !channel->empty();
    log::info(kLog, "[飞书插件] 状态结果: installed={}, configured={}", status.installed, status.configured);
    return status;
}

// The install steps shared by every member; `recheck` answers installed and the plugin name.
Result<std::string> install_plugin(const AppHandle& app, const PluginMember& m,
                                   const std::function<std::pair<bool, std::string>()>& recheck) {
    log::info(kLog, "{} {}", m.tag, m.install_begins);
    auto package = sandbox::resolve_resource_path(app, m.package);
    // Ends before the tool is run when the package cannot be found.
    if (!package) return Err(m.package_missing);
    const std::string path = sandbox::normalize_path_string(*package);
    log::info(kLog, "{} 执行 quillmar plugins install {} ...", m.tag, path);

    auto installed = runners::run_quillmar({"plugins", "install", path});
    if (!installed) {
        log::error(kLog, "{} ✗ 安装失败: {}", m.tag, installed.error());
        return Err(with_arg(m.install_failed_answer, installed.error()));
    }
    log::info(kLog, "{} 安装输出: {}", m.tag, *installed);

    // A successful exit of the install command is not taken as proof; the plugin must show up in a
    // fresh check before the document is changed.
    auto [listed, plugin_name] = recheck();
    if (!listed) {
        log::warn(kLog, "{} 安装命令执行成功但插件未找到", m.tag);
        return Err("安装命令执行成功但插件未找到，请检查 quillmar 版本");
    }
    log::info(kLog, "{} {}", m.tag, m.configuring);

    // The allow list must reach the document: a failed load or save fails the install.
    auto allowed = update_config_document([&](Document& doc) -> Result<void> {
        add_plugin_to_allow_list(doc, m.plugin_id);
        return Ok();
    });
    if (!allowed) {
        log::error(kLog, "{} ✗ 写入 plugins.allow 失败: {}", m.tag, allowed.error());
        return Err(std::move(allowed).error());
    }

    (void)runners::run_quillmar({"plugins", "enable", m.plugin_id});
    log::info(kLog, "{} {}", m.tag, m.enabled);
    return with_arg(m.success, plugin_name);
}

Result<std::string> install_member(const AppHandle& app, const PluginMember& m) {
    return install_plugin(app, m, [&] {
        // The check runs inside the callback so that it happens after the install, not when the
        // callback is built. A missing name becomes an empty string.
        auto status = check_plugin(m);
        return std::make_pair(status.installed, status.plugin_name.value_or(""));
    });
}

}  // namespace

PluginStatus plugin_status_from_list(std::string_view output, std::string_view word1, std::string_view word2,
                                     std::string* matched) {
    // The first line holding either word decides the status; later matches are not looked at.
    for (const auto& line : text::split_lines(output)) {
        // Only the search uses the lower-cased copy. Version and name are cut from the original
        // line, so their case is kept.
        std::string lower = to_lower_unicode(line);
        if (lower.find(word1) == std::string::npos && lower.find(word2) == std::string::npos) continue;
        if (matched) *matched = line;
        PluginStatus status;
        status.installed = true;
        if (auto at = line.rfind('@'); at != std::string::npos)
            status.version = std::string(text::trim(std::string_view(line).substr(at + 1)));
        else
            status.version = first_digit_word(line);
        // The name is the whole trimmed line, not just the plugin's id.
        status.plugin_name = std::string(text::trim(line));
        return status;
    }
    return {};
}

void add_plugin_to_allow_list(Document& doc, const std::string& plugin_id) {
    // Each level is brought to the expected type before it is indexed, because `operator[]` with a
    // key throws on a value such as a string or number. A document or `plugins` member that is no
    // object is replaced by an empty one.
    if (!doc.is_object()) doc = Document::object();
    if (!doc.contains("plugins"))
        doc["plugins"] = {{"allow", Document::array()},
                          {"entries", Document::object()},
                          {"installs", Document::object()}};
    Document& plugins = doc["plugins"];
    if (!plugins.is_object()) plugins = Document::object();
    if (!plugins.contains("allow")) plugins["allow"] = Document::array();
    Document& allow = plugins["allow"];
    // An `allow` of another type is left as it stands, and the id is not added.
    if (!allow.is_array()) return;
    // Makes the call repeatable: an id already in the list is not added twice, so installing again
    // leaves the list unchanged.
    for (const auto& v : allow)
        if (v.is_string() && v.get_ref<const std::string&>() == plugin_id) return;
    log::info(kLog, "[插件管理] 将 {} 加入 plugins.allow 白名单", plugin_id);
    allow.push_back(plugin_id);
}

QH_JSON_RECORD(PluginStatus, installed, version, plugin_name)

QH_JSON_RECORD(FeishuPluginStatus, installed, configured, version, plugin_name)

PluginStatus check_qq_plugin() { return check_plugin(kQq); }
PluginStatus check_wecom_plugin() { return check_plugin(kWecom); }
PluginStatus check_ddingtalk_plugin() { return check_plugin(kDdingtalk); }
FeishuPluginStatus check_feishu_plugin() { return check_feishu(); }

PresetPluginStatus check_preset_plugins() {
    // One run of the tool serves all three members, where separate checks would start it three
    // times. If it fails, all three get the default status.
    const auto listed = runners::run_quillmar({"plugins", "list"});
    return {check_plugin_in(kQq, listed), check_plugin_in(kWecom, listed), check_plugin_in(kDdingtalk, listed)};
}

Result<std::string> install_qq_plugin(const AppHandle& app) { return install_member(app, kQq); }
Result<std::string> install_wecom_plugin(const AppHandle& app) { return install_member(app, kWecom); }
Result<std::string> install_ddingtalk_plugin(const AppHandle& app) { return install_member(app, kDdingtalk); }
Result<std::string> install_feishu_plugin(const AppHandle& app) {
    // The install steps are shared, but the recheck goes through `check_feishu`, so an install
    // record in the document also counts as installed.
    return install_plugin(app, kFeishu, [] {
        auto status = check_feishu();
        return std::make_pair(status.installed, status.plugin_name);
    });
}

std::span<const PresetPlugin> preset_plugins() {
    // Static storage is required, since the returned span only points at the array and would
    // dangle if the array were local.
    static constexpr PresetPlugin kPresets[] = {
        {"QQ 插件", "QQ", &check_qq_plugin, &install_qq_plugin},
        {"微信插件", "企业微信", &check_wecom_plugin, &install_wecom_plugin},
        {"钉钉插件", "钉钉", &check_ddingtalk_plugin, &install_ddingtalk_plugin},
    };
    return kPresets;
}

void register_plugin_commands(CommandTable& table) {
    // `table` is captured by reference because this helper is used only during registration. The
    // stored handler outlives it and so copies the function pointer.
    auto check = [&table](const char* name, PluginStatus (*fn)()) {
        table.add(name, [fn](const Args&, AppHandle&) -> Result<Json> { return to_json(fn()); });
    };
    auto install = [&table](const char* name, Result<std::string> (*fn)(const AppHandle&)) {
        table.add(name, [fn](const Args&, AppHandle& app) -> Result<Json> {
            QH_TRY(text, fn(app));
            return Json(text);
        });
    };
    check("check_qq_plugin", check_qq_plugin);
    install("install_qq_plugin", install_qq_plugin);
    check("check_wecom_plugin", check_wecom_plugin);
    install("install_wecom_plugin", install_wecom_plugin);
    check("check_ddingtalk_plugin", check_ddingtalk_plugin);
    install("install_ddingtalk_plugin", install_ddingtalk_plugin);
    // Registered by hand because its function returns `FeishuPluginStatus`, which does not fit the
    // pointer type that `check` takes.
    table.add("check_feishu_plugin",
              [](const Args&, AppHandle&) -> Result<Json> { return to_json(check_feishu_plugin()); });
    install("install_feishu_plugin", install_feishu_plugin);
}

}  // namespace qh::commands::config
