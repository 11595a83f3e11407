/*
 * Checks the logger from the filter text to the written line. parse_filter turns comma-separated
 * directives into a Filter that decides by target and level, format_line lays out one entry, and
 * init installs a filter together with a writer that later log calls go through.
 */
#include <gtest/gtest.h>

#include "core/logger.h"

namespace qh::log {
namespace {

TEST(LoggerFilter, Directives) {
    struct Case {
        const char* filter;
        const char* target;
        Level level;
        bool enabled;
    };
    // An empty filter lets info through but not debug. The more specific target wins, so
    // commands::service logs debug although quillmar_helper alone is held at warn. When only
    // targets are named, a target that matches none of them is silent even for errors.
    const Case cases[] = {
        {"", "quillmar_helper", Level::info, true},
        {"", "quillmar_helper", Level::debug, false},
        {"warn", "quillmar_helper", Level::info, false},
        {"warn", "quillmar_helper", Level::warn, true},
        {"debug", "quillmar_helper::commands::config", Level::debug, true},
        {"info,quillmar_helper::utils::shell=debug", "quillmar_helper::utils::shell", Level::debug, true},
        {"info,quillmar_helper::utils::shell=debug", "quillmar_helper::utils::sandbox", Level::debug, false},
        {"quillmar_helper=warn,quillmar_helper::commands=debug", "quillmar_helper::commands::service", Level::debug,
         true},
        {"quillmar_helper=warn,quillmar_helper::commands=debug", "quillmar_helper", Level::info, false},
        // A target prefix matches whole path segments only.
        {"quillmar_helper::util=debug", "quillmar_helper::utils::shell", Level::error, false},
        {"quillmar_helper::utils=debug", "other", Level::error, false},
        {"off", "quillmar_helper", Level::error, false},
        {"INFO", "quillmar_helper", Level::info, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_filter(c.filter).enabled(c.target, c.level), c.enabled) << c.filter << " " << c.target;
    }
}

TEST(LoggerFilter, MalformedEntriesAreReportedAndIgnored) {
    std::vector<std::string> problems;
    // Of the four entries only "debug" is valid; the others have an unknown level, an empty target
    // and a second equals sign. They are reported whole, in input order, and the valid one still
    // takes effect.
    Filter f = parse_filter("debug,a=loud,=info,b=info=x", &problems);
    EXPECT_EQ(problems, (std::vector<std::string>{"a=loud", "=info", "b=info=x"}));
    EXPECT_TRUE(f.enabled("quillmar_helper", Level::debug));
}

TEST(LoggerLine, Form) {
    // The level is padded to five columns, so INFO gets an extra space where ERROR does not. In
    // the second case the text after a line break is indented by four spaces, which marks it as a
    // continuation.
    EXPECT_EQ(format_line("2026-12-15T10:00:00Z", Level::info, "quillmar_helper", "🪲 Quillmar Helper 启动"),
              "[2026-12-15T10:00:00Z INFO  quillmar_helper] 🪲 Quillmar Helper 启动");
    EXPECT_EQ(format_line("2026-12-15T10:00:00Z", Level::error, "t", "a\nb"),
              "[2026-12-15T10:00:00Z ERROR t] a\n    b");
}

TEST(Logger, WritesThroughTheInstalledWriter) {
    std::vector<std::string> lines;
    init(parse_filter("info"), [&](std::string_view l) { lines.emplace_back(l); });
    info("quillmar_helper", "[服务] {} ✓", 1);
    debug("quillmar_helper", "hidden");
    ASSERT_EQ(lines.size(), 1u);
    // The search starts after the timestamp, which differs from run to run.
    EXPECT_NE(lines[0].find(" INFO  quillmar_helper] [服务] 1 ✓"), std::string::npos);
    // \x1b starts terminal colour codes; the writer must get plain text.
    EXPECT_EQ(lines[0].find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace qh::log
