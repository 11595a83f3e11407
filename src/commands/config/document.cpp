// The configuration document and the env file, and the four commands that expose them.

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands/config/config.h"
#include "commands/config/internal.h"
#include "core/logger.h"
#include "core/quote.h"
#include "platform/text.h"
#include "utils/sandbox.h"

namespace qh::commands::config {

namespace {

constexpr std::size_t kMaxDepth = kMaxNesting;
constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

// nlohmann prefixes its messages with "[json.exception.x.y] ".
std::string parser_message(const std::exception& e) {
    std::string_view what = e.what();
    if (!what.empty() && what.front() == '[') {
        auto end = what.find("] ");
        if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return std::string(what);
}

// Finds the first bracket that opens a level deeper than the limit (strings skipped).
std::optional<std::pair<std::size_t, std::size_t>> too_deep_at(std::string_view text) {
    std::size_t depth = 0, line = 1, column = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (c == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) return std::make_pair(line, column);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::nullopt;
}

Result<std::string> read_text_file(const std::string& path, bool* missing) {
    QH_TRY(bytes, read_file_bytes(path));
    *missing = !bytes.has_value();
    if (!bytes) return std::string();
    if (!platform::text::is_valid_utf8(*bytes)) return Err(kNotUtf8);
    return std::move(*bytes);
}

std::string strip_all(std::string_view s, char c) {
    while (!s.empty() && s.front() == c) s.remove_prefix(1);
    while (!s.empty() && s.back() == c) s.remove_suffix(1);
    return std::string(s);
}

Result<void> check_env_entry(const std::string& key, const std::string& value) {
    if (key.empty()) return Err("环境变量名不能为空");
    for (std::size_t i = 0; i < key.size(); ++i) {
        char c = key[i];
        if (c == '\r' || c == '\n' || c == '\0' || c == '=' || c == '"' || platform::text::space_at(key, i) != 0)
            return Err("环境变量名含有不允许的字符");
    }
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return Err("环境变量值不能含有换行符或空字符");
    return Ok();
}

}  // namespace

Result<std::string> serialize_document(const Document& document) {
    // What the reader would refuse is not written: the file must load again.
    if (nests_deeper_than(document, kMaxDepth)) return Err(nesting_text(kMaxDepth));
    try {
        return document.dump(2, ' ', false, Document::error_handler_t::strict);
    } catch (const std::exception& e) {
        return Err(parser_message(e));
    }
}

Result<Document> parse_document_text(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF"))
        return Err("parse error at line 1, column 1: byte order mark before the value");
    if (auto at = too_deep_at(text))
        return Err(fmt::format("parse error at line {}, column {}: nesting deeper than {} levels", at->first,
                               at->second, kMaxDepth));
    try {
        return Document::parse(text);
    } catch (const std::exception& e) {
        return Err(parser_message(e));
    }
}

Result<Document> load_config_document() {
    const std::string path = sandbox::get_config_path();
    bool missing = false;
    auto text = read_text_file(path, &missing);
    if (!text) return Err(fmt::format("读取配置文件失败: {}", text.error()));
    if (missing) return Document::object();
    auto doc = parse_document_text(*text);
    if (!doc) return Err(fmt::format("解析配置文件失败: {}", doc.error()));
    return doc;
}

Result<void> save_config_document(const Document& document) {
    auto text = serialize_document(document);
    if (!text) return Err(fmt::format("序列化配置失败: {}", text.error()));
    auto written = write_file_with_dirs(sandbox::get_config_path(), *text);
    if (!written) return Err(fmt::format("写入配置文件失败: {}", written.error()));
    return Ok();
}

Result<void> update_config_document_if_changed(const std::function<Result<bool>(Document&)>& change,
                                               const std::function<void(const std::string&)>& on_save_failure) {
    Result<void> out;
    with_file_lock(sandbox::get_config_path(), [&] {
        try {
            auto doc = load_config_document();
            if (!doc) {
                out = Err(std::move(doc).error());
                return;
            }
            auto save = change(*doc);
            if (!save) {
                out = Err(std::move(save).error());
                return;
            }
            if (!*save) return;
            out = save_config_document(*doc);
            if (!out && on_save_failure) on_save_failure(out.error());
        } catch (const std::exception& e) {
            out = Err(e.what());
        }
    });
    return out;
}

Result<void> update_config_document(const std::function<Result<void>(Document&)>& change) {
    return update_config_document_if_changed([&](Document& doc) -> Result<bool> {
        QH_CHECK(change(doc));
        return true;
    });
}

Document& ensure_objects(Document& root, std::initializer_list<std::string_view> keys) {
    if (!root.is_object()) root = Document::object();
    Document* current = &root;
    for (auto key : keys) {
        Document& child = (*current)[std::string(key)];
        if (!child.is_object()) child = Document::object();
        current = &child;
    }
    return *current;
}

const Document* find_path(const Document& root, std::initializer_list<std::string_view> keys) {
    const Document* current = &root;
    for (auto key : keys) {
        if (!current->is_object()) return nullptr;
        auto it = current->find(std::string(key));
        if (it == current->end()) return nullptr;
        current = &*it;
    }
    return current;
}

void remove_abandoned_temp_files() {
    std::size_t removed = remove_stale_temp_files({sandbox::get_config_path(), sandbox::get_env_file_path()});
    if (removed > 0) log::info(kLog, "[配置] 已清理 {} 个残留的临时文件", removed);
}

Result<void> write_env_value(const std::string& env_path, const std::string& key, const std::string& value) {
    return write_env_values(env_path, {{key, value}});
}

namespace {

// Replaces the first `export {key}=` line or appends the entry.
void set_env_line(std::vector<std::string>& lines, const std::string& key, const std::string& value) {
    const std::string prefix = fmt::format("export {}=", key);
    std::string entry = fmt::format("export {}=\"{}\"", key, value);
    for (auto& line : lines) {
        if (line.starts_with(prefix)) {
            line = std::move(entry);
            return;
        }
    }
    lines.push_back(std::move(entry));
}

}  // namespace

Result<void> write_env_values(const std::string& env_path,
                              const std::vector<std::pair<std::string, std::string>>& entries) {
    for (const auto& [key, value] : entries) QH_CHECK(check_env_entry(key, value));
    if (entries.empty()) return Ok();
    Result<void> out;
    with_file_lock(env_path, [&] {
        bool missing = false;
        auto text = read_text_file(env_path, &missing);
        if (!text) {
            out = Err(std::move(text).error());
            return;
        }
        auto lines = platform::text::split_lines(*text);
        for (const auto& [key, value] : entries) set_env_line(lines, key, value);
        out = write_file_with_dirs(env_path, fmt::format("{}", fmt::join(lines, "\n")));
    });
    return out;
}

std::optional<std::string> read_env_value(const std::string& env_path, const std::string& key) {
    bool missing = false;
    auto text = read_text_file(env_path, &missing);
    if (!text || missing) return std::nullopt;
    const std::string prefix = fmt::format("export {}=", key);
    for (const auto& raw : platform::text::split_lines(*text)) {
        std::string_view line = platform::text::trim(raw);
        if (!line.starts_with(prefix)) continue;
        while (line.starts_with(prefix)) line.remove_prefix(prefix.size());
        return strip_all(strip_all(line, '"'), '\'');
    }
    return std::nullopt;
}

Result<std::vector<std::pair<std::string, std::string>>> load_env_values() {
    std::vector<std::pair<std::string, std::string>> values;
    bool missing = false;
    auto text = read_text_file(sandbox::get_env_file_path(), &missing);
    if (!text || missing) return values;
    for (const auto& raw : platform::text::split_lines(*text)) {
        std::string_view line = platform::text::trim(raw);
        if (line.empty() || line.front() == '#') continue;
        if (line.starts_with("export ")) line.remove_prefix(7);
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string name(platform::text::trim(line.substr(0, eq)));
        std::string value = strip_all(strip_all(platform::text::trim(line.substr(eq + 1)), '"'), '\'');
        auto same = std::find_if(values.begin(), values.end(), [&](const auto& p) { return p.first == name; });
        if (same != values.end())
            same->second = std::move(value);
        else
            values.emplace_back(std::move(name), std::move(value));
    }
    return values;
}

void register_document_commands(CommandTable& table) {
    table.add("get_config", [](const Args&, AppHandle&) -> Result<Json> {
        log::info(kLog, "[获取配置] 读取 quillmar.json 配置...");
        auto doc = load_config_document();
        if (!doc) {
            log::error(kLog, "[获取配置] ✗ 配置读取失败: {}", doc.error());
            return Err(std::move(doc).error());
        }
        log::info(kLog, "[获取配置] ✓ 配置读取成功");
        return to_answer(*doc);
    });

    table.add("save_config", [](const Args& args, AppHandle&) -> Result<Json> {
        QH_TRY(config, args.value("config"));
        log::info(kLog, "[保存配置] 保存 quillmar.json 配置...");
        Result<void> saved;
        with_file_lock(sandbox::get_config_path(), [&] { saved = save_config_document(config); });
        if (!saved) {
            log::error(kLog, "[保存配置] ✗ 配置保存失败: {}", saved.error());
            return Err(std::move(saved).error());
        }
        log::info(kLog, "[保存配置] ✓ 配置保存成功");
        return Json("配置已保存");
    });

    table.add("get_env_value", [](const Args& args, AppHandle&) -> Result<Json> {
        QH_TRY(key, args.string("key"));
        log::info(kLog, "[获取环境变量] 读取环境变量: {}", key);
        auto value = read_env_value(sandbox::get_env_file_path(), key);
        if (!value) {
            log::debug(kLog, "[获取环境变量] {} 不存在", key);
            return Json(nullptr);
        }
        log::debug(kLog, "[获取环境变量] {}={} (已脱敏)", key, "***");
        return Json(*value);
    });

    table.add("save_env_value", [](const Args& args, AppHandle&) -> Result<Json> {
        QH_TRY(key, args.string("key"));
        QH_TRY(value, args.string("value"));
        log::info(kLog, "[保存环境变量] 保存环境变量: {}", key);
        const std::string path = sandbox::get_env_file_path();
        log::debug(kLog, "[保存环境变量] 环境文件路径: {}", path);
        auto written = write_env_value(path, key, value);
        if (!written) {
            log::error(kLog, "[保存环境变量] ✗ 保存失败: {}", written.error());
            return Err(fmt::format("保存环境变量失败: {}", written.error()));
        }
        log::info(kLog, "[保存环境变量] ✓ 环境变量 {} 保存成功", key);
        return Json("环境变量已保存");
    });
}

}  // namespace qh::commands::config
