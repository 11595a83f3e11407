// The configuration document: parsing, writing, loading, saving and edits under its lock.

#include <fmt/format.h>

#include "commands/config/config.h"
#include "commands/config/internal.h"
#include "core/logger.h"
#include "core/quote.h"
#include "utils/sandbox.h"

namespace qh::commands::config {

namespace {

// One limit for both directions: the text check on reading and the tree check on writing use it,
// so a document that was saved is not refused for its depth later.
constexpr std::size_t kMaxDepth = kMaxNesting;

// nlohmann prefixes its messages with "[json.exception.x.y] ".
std::string parser_message(const std::exception& e) {
    std::string_view what = e.what();
    if (!what.empty() && what.front() == '[') {
        auto end = what.find("] ");
        if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    // The message quotes what it last read, which may be a whole long string or number.
    return cut_quote(what);
}

// Line and column of the byte at `offset`, counted as the parser counts them.
std::pair<std::size_t, std::size_t> position_of(std::string_view text, std::size_t offset) {
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i <= offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return {line, column};
}

// Finds the first bracket that opens a level deeper than the limit (strings skipped).
std::optional<std::pair<std::size_t, std::size_t>> too_deep_at(std::string_view text) {
    // Scans the raw text, so a document that nests too deeply is refused before any of it is
    // built. It judges depth alone; mismatched brackets are left to the parser.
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
            // Up to kMaxDepth open brackets pass; the position answered is that of the first one
            // beyond.
            if (++depth > kMaxDepth) return std::make_pair(line, column);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::nullopt;
}

}  // namespace

Result<std::string> serialize_document(const Document& document) {
    // What the reader would refuse is not written: the file must load again.
    if (nests_deeper_than(document, kMaxDepth)) return Err(nesting_text(kMaxDepth));
    try {
        // The strict handler throws on a string that is not valid UTF-8, so the save fails with a
        // message instead of writing altered text.
        return document.dump(2, ' ', false, Document::error_handler_t::strict);
    } catch (const std::exception& e) {
        return Err(parser_message(e));
    }
}

Result<Document> parse_document_text(std::string_view text) {
    // The parser would skip a byte order mark silently, so it has to be refused before parsing.
    if (text.starts_with("\xEF\xBB\xBF"))
        return Err("parse error at line 1, column 1: byte order mark before the value");
    if (auto at = too_deep_at(text))
        return Err(fmt::format("parse error at line {}, column {}: nesting deeper than {} levels", at->first,
                               at->second, kMaxDepth));
    Document document;
    try {
        document = Document::parse(text);
    } catch (const std::exception& e) {
        return Err(parser_message(e));
    }
    // The parser stops at a NUL byte as at the end; only whitespace may follow the value, and a
    // NUL is no whitespace (nor valid anywhere in a document).
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        const auto [line, column] = position_of(text, nul);
        return Err(
            fmt::format("parse error at line {}, column {}: syntax error while parsing value - "
                        "unexpected NUL byte; expected end of input",
                        line, column));
    }
    return document;
}

Result<Document> load_config_document() {
    const std::string path = sandbox::get_config_path();
    bool missing = false;
    auto text = read_text_file(path, &missing);
    // A file that exists but cannot be read is an error, unlike a missing one. Were it taken as
    // empty, the next edit would overwrite its contents.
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

// The base of every locked edit. `change` answers whether to save; `on_save_failure` hears only of
// a failed write, not of a failed load or a refused change, which reach the caller through the
// result alone.
Result<void> update_config_document_if_changed(const std::function<Result<bool>(Document&)>& change,
                                               const std::function<void(const std::string&)>& on_save_failure) {
    Result<void> out;
    // The returns inside leave only this callback, so the outcome travels in `out`. Loading within
    // the lock makes the change start from what the previous holder saved.
    with_file_lock(sandbox::get_config_path(), [&] {
        // `change` works on JSON values, whose access throws on a type mismatch. Caught here, that
        // becomes an ordinary error and nothing is saved.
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
            // No change wanted: the file is not rewritten and `out` keeps its initial success.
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

// Creates the path and answers its last object. Anything else in the way is replaced: {"a": 5}
// with keys "a", "b" becomes {"a": {"b": {}}}. The reference points into `root` and holds until a
// node above it is replaced or removed.
Document& ensure_objects(Document& root, std::initializer_list<std::string_view> keys) {
    if (!root.is_object()) root = Document::object();
    Document* current = &root;
    for (auto key : keys) {
        // Indexing adds a null for a missing key but throws on a number or string, so each level
        // is made an object before the next step.
        Document& child = (*current)[std::string(key)];
        if (!child.is_object()) child = Document::object();
        current = &child;
    }
    return *current;
}

// The reading counterpart of ensure_objects: it adds nothing and answers null as soon as a step is
// missing or is not an object. The node found may have any type, a JSON null included, and without
// keys it is `root` itself.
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
    // Covers both files that a channel save writes. A start with nothing to remove leaves no log
    // line.
    std::size_t removed = remove_stale_temp_files({sandbox::get_config_path(), sandbox::get_env_file_path()});
    if (removed > 0) log::info(kLog, "[配置] 已清理 {} 个残留的临时文件", removed);
}

}  // namespace qh::commands::config
