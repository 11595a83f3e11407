#pragma once
// Shared pieces of the configuration commands (not part of the area's interface).

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/config/config.h"
#include "commands/config/text.h"
#include "core/command.h"
#include "core/json.h"
#include "core/result.h"

namespace qh::commands::config {

inline constexpr const char* kLog = "quillmar_helper::commands::config";

// --- document and files ---------------------------------------------------------------

// The written form: two-space pretty print, keys in byte order, no final line feed.
Result<std::string> serialize_document(const Document& document);
// Parses document text: one value; BOM, empty text and nesting deeper than 128 are failures.
Result<Document> parse_document_text(std::string_view text);

// Creates missing parent directories (0700), then replaces the file atomically: temp file in
// the same directory, fsync, rename. New files get 0600; an existing file keeps its mode. A
// symbolic link is written through: its final target is replaced and the link stays.
Result<void> write_file_with_dirs(const std::string& path, std::string_view bytes);
// Removes the temporary copies that a killed writer left beside each file (and beside the final
// target when the file is a link); answers how many. For the start, before any write.
std::size_t remove_stale_temp_files(const std::vector<std::string>& paths);
// Reads a whole file; nothing when it does not exist. Other failures are the system's text; a
// path that holds no regular file (a named pipe, a socket, a device) fails at once, unopened.
Result<std::optional<std::string>> read_file_bytes(const std::string& path);
// Reads a whole UTF-8 file; `missing` tells whether it exists (an empty text when it does not).
Result<std::string> read_text_file(const std::string& path, bool* missing);

// Runs `unit` while holding the process-wide lock of `path`.
void with_file_lock(const std::string& path, const std::function<void()>& unit);

// Document unit whose change decides whether to save (true) or leave the file as it is.
// `on_save_failure` sees the save's error text (not a load's or the change's).
Result<void> update_config_document_if_changed(const std::function<Result<bool>(Document&)>& change,
                                               const std::function<void(const std::string&)>& on_save_failure = {});

// Ensure-object rule: every key on the way holds an object afterwards; a non-object root
// becomes an empty object. Answers the innermost object.
Document& ensure_objects(Document& root, std::initializer_list<std::string_view> keys);
// The member at a dotted path of objects, or nullptr.
const Document* find_path(const Document& root, std::initializer_list<std::string_view> keys);

// --- env file ----------------------------------------------------------------------------

// Replaces the first `export {key}=` line or appends one. Refuses keys and values that would
// break the line format. Holds the env file's lock.
Result<void> write_env_value(const std::string& env_path, const std::string& key, const std::string& value);
// Several entries in one replacement of the file: all of them are written, or none.
Result<void> write_env_values(const std::string& env_path,
                              const std::vector<std::pair<std::string, std::string>>& entries);

// --- presets ---------------------------------------------------------------------------

// The embedded preset text.
std::string_view official_providers_text();
// The answers of the two preset commands for a preset text (read strictly, logs included).
Result<Json> official_providers_answer(std::string_view text);
Result<Json> legacy_providers_answer(std::string_view text);

// --- plugins ---------------------------------------------------------------------------

void add_plugin_to_allow_list(Document& document, const std::string& plugin_id);
struct PluginStatus;
// The status read from the tool's list output; `line` receives the matching line unchanged.
PluginStatus plugin_status_from_list(std::string_view output, std::string_view word1, std::string_view word2,
                                     std::string* line = nullptr);

// --- registration ----------------------------------------------------------------------

void register_document_commands(CommandTable& table);
void register_token_commands(CommandTable& table);
void register_channel_commands(CommandTable& table);
void register_preset_commands(CommandTable& table);
void register_provider_commands(CommandTable& table);
void register_plugin_commands(CommandTable& table);

}  // namespace qh::commands::config
