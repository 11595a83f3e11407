#pragma once
// Process-wide logger: filter and colour from the environment, one line per record on stderr.
//
//   QUILLMAR_HELPER_LOG        filter: "info" (default), "debug", or "target=level,level,..."
//   QUILLMAR_HELPER_LOG_STYLE  colour: "always", "never", anything else = only on a terminal
//
// Line form: "[2026-12-15T10:00:00Z INFO  quillmar_helper::utils::shell] message"

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace qh::log {

enum class Level { error = 1, warn = 2, info = 3, debug = 4 };

inline constexpr const char* kFilterVar = "QUILLMAR_HELPER_LOG";
inline constexpr const char* kStyleVar = "QUILLMAR_HELPER_LOG_STYLE";

struct Directive {
    std::string target;  // empty = every target
    Level level;
};

struct Filter {
    std::vector<Directive> directives;  // the most specific matching target wins
    Level default_level = Level::info;
    bool enabled(std::string_view target, Level level) const;
};

// Parses the directive syntax; malformed entries are reported in `problems` and ignored.
Filter parse_filter(std::string_view text, std::vector<std::string>* problems = nullptr);

// Where finished lines go (stderr by default). Tests install a capturing writer.
using Writer = std::function<void(std::string_view line)>;

// Installs the process-wide logger from the environment. Call once at start-up.
void init_from_env();
// Installs a logger with an explicit filter and writer (tests).
void init(Filter filter, Writer writer, bool colour = false);

bool enabled(std::string_view target, Level level);
void write(std::string_view target, Level level, std::string_view message);

// Formats one line without colour; exposed for tests.
std::string format_line(std::string_view time_utc, Level level, std::string_view target, std::string_view message);

namespace detail {

std::string cut_argument(std::string_view text);

// Texts are quoted at most kQuoteLimit characters long; other values go through as they are.
template <class T>
decltype(auto) bounded(const T& value) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return cut_argument(std::string_view(value));
    } else {
        return (value);
    }
}

template <class... A>
std::string format(fmt::string_view f, const A&... a) {
    std::tuple<decltype(bounded(a))...> held{bounded(a)...};
    return std::apply([&](const auto&... v) { return fmt::vformat(f, fmt::make_format_args(v...)); }, held);
}

}  // namespace detail

// Every text argument of a line is cut to a few hundred characters (see core/quote.h).
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled(target, Level::error)) write(target, Level::error, detail::format(fmt::string_view(f), a...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled(target, Level::warn)) write(target, Level::warn, detail::format(fmt::string_view(f), a...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled(target, Level::info)) write(target, Level::info, detail::format(fmt::string_view(f), a...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled(target, Level::debug)) write(target, Level::debug, detail::format(fmt::string_view(f), a...));
}

}  // namespace qh::log
