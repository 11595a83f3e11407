/*
 * Parses a log filter, decides which records pass it, and turns those into stamped lines for a
 * single process-wide writer. An init call builds a whole Logger and swaps it into a shared
 * pointer under install_mu; enabled and write each take their own snapshot of that pointer, so a
 * line in progress keeps its logger when another is installed. Before the first init, enabled
 * answers false and write returns without output. write does not consult the filter: callers ask
 * enabled first, as the header's templates do.
 */
#include "core/logger.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>

#include "core/quote.h"

namespace qh::log {

std::string detail::cut_argument(std::string_view text) { return cut_quote(text); }

namespace {

// filter, writer and colour are set before init publishes the object and only read afterwards, so
// they need no lock.
struct Logger {
    Filter filter;
    Writer writer;
    bool colour = false;
    // Held while the writer runs, which keeps lines whole. A writer must not log through the same
    // logger: it would lock this mutex again on its own thread.
    std::mutex write_mu;
};

// Installed once at start-up; tests may install again before any command runs.
std::shared_ptr<Logger>& current() {
    // Built on first use, so logging during static initialisation finds a valid, null pointer.
    // Hold install_mu while using the returned reference.
    static std::shared_ptr<Logger> logger;
    return logger;
}
std::mutex& install_mu() {
    static std::mutex mu;
    return mu;
}

// The copied pointer keeps the logger alive after a later init replaces it.
std::shared_ptr<Logger> snapshot() {
    std::lock_guard lock(install_mu());
    return current();
}

// Check `off` before using the level: for "off" the returned error level is only a filler, while
// nullopt means the text names no level.
std::optional<Level> parse_level(std::string_view text, bool* off) {
    std::string lower;
    for (char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    *off = false;
    if (lower == "error") return Level::error;
    if (lower == "warn") return Level::warn;
    if (lower == "info") return Level::info;
    if (lower == "debug" || lower == "trace") return Level::debug;
    if (lower == "off") {
        *off = true;
        return Level::error;
    }
    return std::nullopt;
}

std::string_view strip(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool target_matches(std::string_view target, std::string_view prefix) {
    if (prefix.empty()) return true;
    if (target.substr(0, prefix.size()) != prefix) return false;
    // The prefix must end at a "::" boundary: "a::b" covers "a::b" and "a::b::c" but not "a::bc".
    return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

std::string utc_now() {
    auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    // gmtime_r fills the caller's tm, so threads can format times concurrently.
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Names are padded to five characters so that targets line up.
const char* level_name(Level level) {
    switch (level) {
        case Level::error: return "ERROR";
        case Level::warn: return "WARN ";
        case Level::info: return "INFO ";
        case Level::debug: return "DEBUG";
    }
    return "INFO ";
}

const char* level_colour(Level level) {
    switch (level) {
        case Level::error: return "\x1b[31m";
        case Level::warn: return "\x1b[33m";
        case Level::info: return "\x1b[32m";
        case Level::debug: return "\x1b[34m";
    }
    return "";
}

// Four spaces after each LF set continuation lines apart from new records: "a\nb" becomes "a\n
// b".
std::string indent_continuations(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    for (char c : message) {
        out.push_back(c);
        if (c == '\n') out += "    ";
    }
    return out;
}

}  // namespace

// Levels are ordered error < warn < info < debug; a directive of level L passes records up to L.
// "off" is kept as a directive whose level is below error.
bool Filter::enabled(std::string_view target, Level level) const {
    const Directive* best = nullptr;
    for (const auto& d : directives) {
        // The longest matching target wins, and >= lets the later of two equal targets override.
        // With "a=warn,a::b=debug", an info record for a::b::c passes (3 <= 4), while one for a::x
        // does not (3 <= 2 fails).
        if (target_matches(target, d.target) && (!best || d.target.size() >= best->target.size())) best = &d;
    }
    int limit = best ? static_cast<int>(best->level) : static_cast<int>(default_level);
    return static_cast<int>(level) <= limit;
}

// "info,net=debug,db=off" yields default level 3 and directives net at 4 and db at 0. A later bare
// level replaces an earlier one.
Filter parse_filter(std::string_view text, std::vector<std::string>* problems) {
    Filter filter;
    bool saw_default = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        std::string_view part = strip(
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        // Stepping to size + 1 after the last piece ends the loop; a trailing comma leaves start
        // == size, which gives one empty piece that is skipped.
        start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
        if (part.empty()) continue;
        bool off = false;
        std::size_t eq = part.find('=');
        if (eq == std::string_view::npos) {
            if (auto level = parse_level(part, &off)) {
                // Level 0 lies below error (1), so no record passes it.
                filter.default_level = off ? static_cast<Level>(0) : *level;
                saw_default = true;
            } else {
                // A bare target enables every level for it.
                filter.directives.push_back({std::string(part), Level::debug});
            }
            continue;
        }
        std::string_view target = strip(part.substr(0, eq));
        std::string_view level_text = strip(part.substr(eq + 1));
        auto level = parse_level(level_text, &off);
        // Entries such as "=info", "net=loud" or "a=b=info" are dropped whole; with a null
        // `problems` this happens silently.
        if (target.empty() || !level || part.find('=', eq + 1) != std::string_view::npos) {
            if (problems) problems->push_back(std::string(part));
            continue;
        }
        filter.directives.push_back({std::string(target), off ? static_cast<Level>(0) : *level});
    }
    // With only target directives, other targets log nothing.
    if (!saw_default && !filter.directives.empty()) filter.default_level = static_cast<Level>(0);
    return filter;
}

std::string format_line(std::string_view time_utc, Level level, std::string_view target, std::string_view message) {
    return fmt::format("[{} {} {}] {}", time_utc, level_name(level), target, indent_continuations(message));
}

void init(Filter filter, Writer writer, bool colour) {
    auto logger = std::make_shared<Logger>();
    logger->filter = std::move(filter);
    logger->writer = std::move(writer);
    logger->colour = colour;
    std::lock_guard lock(install_mu());
    current() = std::move(logger);
}

void init_from_env() {
    const char* filter_text = std::getenv(kFilterVar);
    std::vector<std::string> problems;
    Filter filter = filter_text ? parse_filter(filter_text, &problems) : Filter{};
    // Goes straight to stderr because the logger is not installed yet.
    for (const auto& p : problems) std::fprintf(stderr, "warning: invalid log filter entry '%s', ignored\n", p.c_str());
    const char* style = std::getenv(kStyleVar);
    std::string_view s = style ? style : "";
    bool colour = s == "always" ? true : s == "never" ? false : isatty(STDERR_FILENO) == 1;
    init(
        std::move(filter),
        [](std::string_view line) {
            // Newline and text go out in one fwrite, not as two separate writes.
            std::string out(line);
            out.push_back('\n');
            std::fwrite(out.data(), 1, out.size(), stderr);
            std::fflush(stderr);
        },
        colour);
}

bool enabled(std::string_view target, Level level) {
    auto logger = snapshot();
    return logger && logger->filter.enabled(target, level);
}

void write(std::string_view target, Level level, std::string_view message) {
    auto logger = snapshot();
    // Calling an empty std::function would throw, so a logger without a writer discards its lines.
    if (!logger || !logger->writer) return;
    std::string line;
    if (logger->colour) {
        line = fmt::format("[{} {}{}\x1b[0m {}] {}", utc_now(), level_colour(level), level_name(level), target,
                           indent_continuations(message));
    } else {
        line = format_line(utc_now(), level, target, message);
    }
    // Taken after formatting, so threads wait only for the writer itself.
    std::lock_guard lock(logger->write_mu);
    logger->writer(line);
}

}  // namespace qh::log
