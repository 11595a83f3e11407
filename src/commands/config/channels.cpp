// Messaging channels: list, save, clear; test targets live in the env file.

#include <array>

#include <fmt/format.h>

#include "commands/config/config.h"
#include "commands/config/internal.h"
#include "core/logger.h"
#include "core/quote.h"
#include "utils/sandbox.h"

namespace qh::commands::config {

namespace {

// One channel of the list. `id` is its key under "channels" and a part of its env file key,
// `channel_type` goes to the caller unchanged, and `test_target` is the config key under which the
// value from the env file is returned.
struct ChannelRow {
    const char* id;
    const char* channel_type;
    const char* test_target;  // nullptr: none read back
};

// The order here is the order of the answer. The table drives the listing alone; saving and
// clearing take whatever id they are given.
constexpr std::array<ChannelRow, 9> kChannels{{
    {"telegram", "telegram", "userId"},
    {"discord", "discord", "testChannelId"},
    {"slack", "slack", "testChannelId"},
    {"quillmar-lark", "feishu", nullptr},
    {"qqbot", "qqbot", nullptr},
    {"whatsapp", "whatsapp", nullptr},
    {"imessage", "imessage", nullptr},
    {"wecom", "wecom", nullptr},
    {"ddingtalk", "ddingtalk", nullptr},
}};

// The test targets go to the env file, never into the document: the channel test reads them there.
bool is_test_target_key(const std::string& key) {
    // Keys named here are held back from the document on saving, whichever channel they come with.
    return key == "userId" || key == "testChatId" || key == "testChannelId";
}

// Saving and listing both build the name here, so a target written by one is found by the other. A
// change to the pattern would orphan the values already stored.
std::string test_target_env_key(std::string_view channel_id, std::string_view key) {
    return fmt::format("QUILLMAR_{}_{}", to_upper_unicode(channel_id), to_upper_unicode(key));
}

// Travels both ways: the list answers these records and the save accepts one.
struct ChannelConfig {
    std::string id;
    std::string channel_type;
    bool enabled = false;
    Document config = Document::object();
};

QH_JSON_RECORD(ChannelConfig, id, channel_type, enabled, config)

Result<ChannelConfig> parse_channel_config(const Document& v) {
    if (!v.is_object()) return Err(describe_mismatch(v, "struct ChannelConfig"));
    ChannelConfig c;
    // Presence is checked for all four fields before any type. A record with a numeric `id` and no
    // `config` therefore reports the missing field, not the wrong type.
    for (const char* field : {"id", "channel_type", "enabled", "config"})
        if (!v.contains(field)) return Err(fmt::format("missing field `{}`", field));
    const auto& id = v["id"];
    if (!id.is_string()) return Err(describe_mismatch(id, "a string"));
    const auto& type = v["channel_type"];
    if (!type.is_string()) return Err(describe_mismatch(type, "a string"));
    const auto& enabled = v["enabled"];
    if (!enabled.is_boolean()) return Err(describe_mismatch(enabled, "a boolean"));
    const auto& config = v["config"];
    if (!config.is_object()) return Err(describe_mismatch(config, "a map"));
    c.id = id.get<std::string>();
    c.channel_type = type.get<std::string>();
    c.enabled = enabled.get<bool>();
    c.config = config;
    return c;
}

// The answer points into `channels` and holds only while that document lives unchanged. Null means
// that the channel has no node; the node found may be of any type, so the caller checks for an
// object.
const Document* row_settings(const Document& channels, const ChannelRow& row) {
    if (!channels.is_object()) return nullptr;
    std::string_view id = row.id;
    // For this id a "feishu" node wins over one under the id itself, which is read only when
    // "feishu" is absent.
    if (id == "quillmar-lark") {
        if (auto it = channels.find("feishu"); it != channels.end()) return &*it;
    }
    auto it = channels.find(std::string(id));
    return it == channels.end() ? nullptr : &*it;
}

Result<Json> get_channels_config() {
    log::info(kLog, "[渠道配置] 获取渠道配置列表...");
    QH_TRY(doc, load_config_document());
    // Without a "channels" node this stays an empty object, so the loop below still yields one
    // record for every row of the table.
    Document channels = Document::object();
    if (const Document* c = find_path(doc, {"channels"})) channels = *c;
    const std::string env_path = sandbox::get_env_file_path();
    log::debug(kLog, "[渠道配置] 环境文件路径: {}", env_path);

    std::vector<ChannelConfig> records;
    for (const auto& row : kChannels) {
        ChannelConfig record{row.id, row.channel_type, false, Document::object()};
        bool flag = false;
        const Document* settings = row_settings(channels, row);
        if (settings && settings->is_object()) {
            for (auto it = settings->begin(); it != settings->end(); ++it) {
                if (it.key() == "enabled") {
                    // Anything but a boolean counts as off. The key is moved out of the settings,
                    // so `config` never carries "enabled".
                    flag = it.value().is_boolean() && it.value().get<bool>();
                } else {
                    record.config[it.key()] = it.value();
                }
            }
        }
        if (row.test_target) {
            // Assigned after the document's settings, so the env file's value replaces a key of
            // the same name found there.
            if (auto value = read_env_value(env_path, test_target_env_key(row.id, row.test_target)))
                record.config[row.test_target] = *value;
        }
        // A channel with any setting counts as enabled: {"enabled": false, "token": "x"} is
        // reported enabled, {"enabled": false} alone is not. A test target from the env file
        // counts as a setting too.
        record.enabled = flag || !record.config.empty();
        records.push_back(std::move(record));
    }

    log::info(kLog, "[渠道配置] ✓ 返回 {} 个渠道配置", records.size());
    Json out = Json::array();
    for (const auto& r : records) {
        log::debug(kLog, "[渠道配置] - {}: enabled={}", r.id, r.enabled);
        out.push_back(to_json(r));
    }
    return out;
}

Result<Json> save_channel_config(const ChannelConfig& channel) {
    log::info(kLog, "[保存渠道配置] 保存渠道配置: {} ({})", channel.id, channel.channel_type);
    bool feishu = false;
    // The change runs under the document's lock and covers the env file as well. Its boolean
    // answer decides whether the document is written, and `feishu` carries the reason out to pick
    // the reply.
    QH_CHECK(update_config_document_if_changed(
        [&](Document& doc) -> Result<bool> {
            const std::string env_path = sandbox::get_env_file_path();
            log::debug(kLog, "[保存渠道配置] 环境文件路径: {}", env_path);
            Document& channels = ensure_objects(doc, {"channels"});

            Document settings = Document::object();
            // Saving switches the channel on whatever the record's `enabled` says. It is set
            // before the loop, so an "enabled" key inside `config` would override it.
            settings["enabled"] = true;
            std::vector<std::pair<std::string, std::string>> targets;
            for (auto it = channel.config.begin(); it != channel.config.end(); ++it) {
                if (is_test_target_key(it.key())) {
                    // A target that is not a string is skipped: it goes neither to the env file
                    // nor to the document.
                    if (it.value().is_string())
                        targets.emplace_back(test_target_env_key(channel.id, it.key()), it.value().get<std::string>());
                    continue;
                }
                settings[it.key()] = it.value();
            }
            // Every target in one replacement of the env file; one that cannot be stored fails the
            // save before the document is written, and none of them is kept.
            if (auto written = write_env_values(env_path, targets); !written)
                return Err(fmt::format("保存环境变量失败: {}", written.error()));

            if (channel.id == "quillmar-lark") {
                log::info(kLog, "[保存渠道配置] 跳过 quillmar-lark 配置保存，由官方法工具处理");
                feishu = true;
                // False leaves the document on disk as it was, dropping the "channels" node that
                // may just have been created in memory. The test targets are already stored by
                // now, so they are kept for this channel too.
                return false;
            }
            // WeCom's fixed settings: the save sets bot.dm here, the channels page sets bot.connectionMode.
            if (channel.id == "wecom") {
                // Indexing creates "bot" when it is missing. Only "dm" is replaced, so other keys
                // that came in with "bot", such as "connectionMode", survive.
                Document& bot = settings["bot"];
                if (!bot.is_object()) bot = Document::object();
                bot["dm"] = Document{{"policy", "open"}};
            }
            // The channel's node is replaced as a whole, not merged: a setting that the caller
            // left out is gone after the save.
            channels[channel.id] = std::move(settings);
            log::info(kLog, "[保存渠道配置] 写入配置文件...");
            return true;
        },
        [](const std::string& e) { log::error(kLog, "[保存渠道配置] ✗ 保存失败: {}", e); }));
    if (feishu) return Json("飞书配置由官方工具处理");
    log::info(kLog, "[保存渠道配置] ✓ {} 配置保存成功", channel.channel_type);
    return Json(fmt::format("{} 配置已保存", cut_quote(channel.channel_type)));
}

Result<Json> clear_channel_config(const std::string& id) {
    log::info(kLog, "[清空渠道配置] 清空渠道配置: {}", id);
    QH_CHECK(update_config_document_if_changed(
        [&](Document& doc) -> Result<bool> {
            if (doc.is_object()) {
                auto it = doc.find("channels");
                if (it != doc.end() && it->is_object()) {
                    it->erase(id);
                    // Both nodes must go, because the listing looks at "feishu" first and would
                    // otherwise still show the old settings.
                    if (id == "quillmar-lark") it->erase("feishu");
                    log::info(kLog, "[清空渠道配置] 已从 channels 中删除相关节点: {}", id);
                }
            }
            // Erasing a key that is not there does nothing, so clearing an unknown or already
            // cleared channel also ends in a save and a success text.
            return true;
        },
        [](const std::string& e) { log::error(kLog, "[清空渠道配置] ✗ 清空失败: {}", e); }));
    log::info(kLog, "[清空渠道配置] ✓ {} 配置已清空", id);
    return Json(fmt::format("{} 配置已清空", cut_quote(id)));
}

}  // namespace

void register_channel_commands(CommandTable& table) {
    table.add("get_channels_config", [](const Args&, AppHandle&) -> Result<Json> { return get_channels_config(); });

    table.add("save_channel_config", {"channel"}, [](const Args& args, AppHandle&) -> Result<Json> {
        // A record that does not parse ends the command here, before the lock is taken or either
        // file is touched.
        QH_TRY(channel, args.record<ChannelConfig>("channel", parse_channel_config));
        return save_channel_config(channel);
    });

    table.add("clear_channel_config", {"channelId"}, [](const Args& args, AppHandle&) -> Result<Json> {
        QH_TRY(id, args.string("channelId"));
        return clear_channel_config(id);
    });
}

}  // namespace qh::commands::config
