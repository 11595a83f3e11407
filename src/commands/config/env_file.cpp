// The env file: `export KEY="value"` lines read and replaced under the file's lock.

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands/config/config.h"
#include "commands/config/internal.h"
#include "core/text.h"
#include "utils/sandbox.h"

namespace qh::commands::config {

namespace {

// Reads and rewrites shell-style `export` lines of the env file. A write checks its entries first,
// then under the file's lock reads the text, replaces or appends one line per entry, and writes
// the whole file back in one step. The two readers take no lock: one looks up a single key and
// stops at its first match, the other gathers all assignments into a list. Both strip surrounding
// quotes through the helper below.
std::string strip_all(std::string_view s, char c) {
    while (!s.empty() && s.front() == c) s.remove_prefix(1);
    while (!s.empty() && s.back() == c) s.remove_suffix(1);
    return std::string(s);
}

// Why the entry would break the line format; null when it would not.
const char* env_entry_problem(const std::string& key, const std::string& value) {
    // An empty key would produce `export ="..."`, a line that assigns to no name.
    if (key.empty()) return "环境变量名不能为空";
    for (std::size_t i = 0; i < key.size(); ++i) {
        char c = key[i];
        // White space is refused as well, so `MY KEY` fails at index 2, and so does a key with
        // `=`, which would move the point where the readers split name from value.
        if (c == '\r' || c == '\n' || c == '\0' || c == '=' || c == '"' || text::space_at(key, i) != 0)
            return "环境变量名含有不允许的字符";
    }
    // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
    // would end before it.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return "环境变量值不能含有换行符或空字符";
    return nullptr;
}

}  // namespace

Result<void> write_env_value(const std::string& env_path, const std::string& key, const std::string& value) {
    // Goes through the list form so that a single entry gets the same checks, lock and file
    // replacement.
    return write_env_values(env_path, {{key, value}});
}

namespace {

// Replaces the first `export {key}=` line or appends the entry.
void set_env_line(std::vector<std::string>& lines, const std::string& key, const std::string& value) {
    // The `=` belongs to the prefix so that key `API` does not match a line beginning `export
    // API_URL=`.
    const std::string prefix = fmt::format("export {}=", key);
    std::string entry = fmt::format("export {}=\"{}\"", key, value);
    for (auto& line : lines) {
        if (line.starts_with(prefix)) {
            line = std::move(entry);
            // Stops at the first match, the same line that `read_env_value` would answer from;
            // further lines for the key stay as they are.
            return;
        }
    }
    lines.push_back(std::move(entry));
}

}  // namespace

Result<void> write_env_values(const std::string& env_path,
                              const std::vector<std::pair<std::string, std::string>>& entries) {
    // Every entry is checked before the file is touched, so one bad entry among several leaves the
    // file unchanged.
    for (const auto& [key, value] : entries)
        if (const char* problem = env_entry_problem(key, value)) return Err(problem);
    if (entries.empty()) return Ok();
    Result<void> out;
    // The read and the write share one lock; otherwise two concurrent writers could both start
    // from the old text and the later one would drop the other's entry.
    with_file_lock(env_path, [&] {
        bool missing = false;
        auto text = read_text_file(env_path, &missing);
        // An absent file comes back as empty text, not as an error, so the first write creates it.
        // A real read failure ends here, before anything could be overwritten.
        if (!text) {
            out = Err(std::move(text).error());
            return;
        }
        auto lines = text::split_lines(*text);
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
    for (const auto& raw : text::split_lines(*text)) {
        std::string_view line = text::trim(raw);
        if (!line.starts_with(prefix)) continue;
        while (line.starts_with(prefix)) line.remove_prefix(prefix.size());
        // Double quotes go first, then single ones: `"'x'"` becomes `x`, while `'"x"'` becomes
        // `"x"`.
        return strip_all(strip_all(line, '"'), '\'');
    }
    return std::nullopt;
}

Result<std::vector<std::pair<std::string, std::string>>> load_env_values() {
    std::vector<std::pair<std::string, std::string>> values;
    bool missing = false;
    auto text = read_text_file(sandbox::get_env_file_path(), &missing);
    // A file that is absent or cannot be read gives an empty list, not an error.
    if (!text || missing) return values;
    for (const auto& raw : text::split_lines(*text)) {
        std::string_view line = text::trim(raw);
        if (line.empty() || line.front() == '#') continue;
        // Here `export ` is optional, so plain `KEY=value` lines count too, unlike in
        // `read_env_value`.
        if (line.starts_with("export ")) line.remove_prefix(7);
        // Splits at the first `=`, so `URL=a=b` gives the name `URL` and the value `a=b`.
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string name(text::trim(line.substr(0, eq)));
        std::string value = strip_all(strip_all(text::trim(line.substr(eq + 1)), '"'), '\'');
        // A name given again overwrites the earlier value but keeps its place: `A=1`, `B=2`, `A=3`
        // yields A=3, then B=2.
        auto same = std::find_if(values.begin(), values.end(), [&](const auto& p) { return p.first == name; });
        if (same != values.end())
            same->second = std::move(value);
        else
            values.emplace_back(std::move(name), std::move(value));
    }
    return values;
}

}  // namespace qh::commands::config
