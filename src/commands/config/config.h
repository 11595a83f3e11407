#pragma once
// Configuration: the tool's document and env file, and the channel plugin checks and installs
// that the installer calls directly.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/command.h"
#include "core/json.h"
#include "core/result.h"

namespace qh::commands::config {

// The configuration document; a missing file reads as an empty object.
Result<Document> load_config_document();
// Writes the whole document in its written form (atomic replace).
Result<void> save_config_document(const Document& document);
// One read-change-write unit under the document's lock: load, change, save. A failing change
// saves nothing and answers its error.
Result<void> update_config_document(const std::function<Result<void>(Document&)>& change);

// Removes the temporary copies of the document and the env file that a killed save left
// behind (their writer is gone). Called at start, before any save.
void remove_abandoned_temp_files();

// Every entry of the env file in file order (a later line of the same name replaces the value
// in place); a missing, unreadable or non-UTF-8 file gives no entries.
Result<std::vector<std::pair<std::string, std::string>>> load_env_values();
// The value of the first `export {key}=` line of the env file at `env_path`, quotes stripped; nothing
// when the file cannot be read or has no such line.
std::optional<std::string> read_env_value(const std::string& env_path, const std::string& key);

struct PluginStatus {
    bool installed = false;
    std::optional<std::string> version;
    std::optional<std::string> plugin_name;  // the tool's list line, trimmed; absent when not installed
};
Json to_json(const PluginStatus& status);

struct FeishuPluginStatus {
    bool installed = false;
    bool configured = false;
    std::optional<std::string> version;  // always absent
    std::string plugin_name = "quillmar-lark";
};
Json to_json(const FeishuPluginStatus& status);

// Checks never fail: any failure reads as not installed.
PluginStatus check_qq_plugin();
PluginStatus check_wecom_plugin();
PluginStatus check_ddingtalk_plugin();
FeishuPluginStatus check_feishu_plugin();

// The three preset channels' checks from one run of the tool's plugin list.
struct PresetPluginStatus {
    PluginStatus qq;
    PluginStatus wecom;
    PluginStatus ddingtalk;
};
PresetPluginStatus check_preset_plugins();

// Installs from the shipped package; answers the success text or the error text.
Result<std::string> install_qq_plugin(const AppHandle& app);
Result<std::string> install_wecom_plugin(const AppHandle& app);
Result<std::string> install_ddingtalk_plugin(const AppHandle& app);
Result<std::string> install_feishu_plugin(const AppHandle& app);

// The channel plugins that the installation puts in place, in their order.
struct PresetPlugin {
    const char* log_name;   // "QQ 插件"
    const char* list_name;  // "QQ"
    PluginStatus (*check)();
    Result<std::string> (*install)(const AppHandle&);
};
std::span<const PresetPlugin> preset_plugins();

}  // namespace qh::commands::config

namespace qh::commands {

// Every command of the configuration area, for the program's table (commands/registry.cpp).
void register_config_commands(CommandTable& table);

}  // namespace qh::commands
