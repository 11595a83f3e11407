/*
 * Turns plain strings into Windows-specific results: the PID from a netstat line, the way to start
 * a located tool, quoted command lines and paths with forward slashes. A netstat line must pass
 * two substring tests before its last field is parsed as a number. join_command_line passes each
 * argument through quote_argument and puts one space between the results. The functions keep no
 * state, so they can be called in any order.
 */
#include "platform/windows_rules.h"

#include <string>

#include "core/text.h"

namespace qh::platform::windows_rules {

namespace {

// The last field of the line, fields being separated by runs of Unicode white space.
std::string_view last_field(std::string_view line) {
    // Without the trim, trailing white space would move start to the end and give an empty field.
    std::string_view trimmed = text::trim(line);
    std::size_t start = 0;
    for (std::size_t i = 0; i < trimmed.size();) {
        if (std::size_t n = text::space_at(trimmed, i)) {
            i += n;
            start = i;
        } else {
            ++i;
        }
    }
    return trimmed.substr(start);
}

// Optional "+", then decimal digits only, at most 4294967295.
std::optional<std::uint32_t> parse_u32(std::string_view field) {
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    if (field.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so value is at most 4294967295 before the next multiplication
        // and the 64-bit sum cannot wrap; 4294967296 is refused at its last digit.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<std::uint32_t> netstat_listening_pid(std::string_view line, std::uint16_t port) {
    std::string needle = std::to_string(port);
    needle.insert(needle.begin(), ':');
    if (line.find(needle) == std::string_view::npos) return std::nullopt;
    if (line.find("LISTENING") == std::string_view::npos) return std::nullopt;
    return parse_u32(last_field(line));
}

Invocation tool_invocation(const std::string& located, const std::vector<std::string>& args) {
    constexpr std::string_view kCmd = ".cmd";
    if (located.size() >= kCmd.size() && std::string_view(located).substr(located.size() - kCmd.size()) == kCmd) {
        Invocation inv{"cmd", {"/c", located}};
        inv.args.insert(inv.args.end(), args.begin(), args.end());
        return inv;
    }
    return Invocation{located, args};
}

std::string quote_argument(std::string_view arg) {
    // An empty argument needs the quotes, or it would vanish from the joined line.
    const bool quote = arg.empty() || arg.find(' ') != std::string_view::npos ||
                       arg.find('\t') != std::string_view::npos;
    std::string out;
    if (quote) out.push_back('"');
    // Length of the backslash run just before the current character. The run is already in out, so
    // a quote adds only run + 1 more: one backslash and a quote become three backslashes and the
    // quote.
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
        } else {
            // A quote inside: its preceding backslashes doubled, plus one to escape it.
            if (c == '"') out.append(backslashes + 1, '\\');
            backslashes = 0;
        }
        out.push_back(c);
    }
    if (quote) {
        // Backslashes before the closing quote are doubled.
        out.append(backslashes, '\\');
        out.push_back('"');
    }
    return out;
}

std::string join_command_line(const std::vector<std::string>& args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out.push_back(' ');
        out += quote_argument(args[i]);
    }
    return out;
}

std::string normalize_path_string(std::string_view path) {
    constexpr std::string_view kPrefix = "\\\\?\\";
    while (path.substr(0, kPrefix.size()) == kPrefix) path.remove_prefix(kPrefix.size());
    std::string out(path);
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
}

}  // namespace qh::platform::windows_rules
