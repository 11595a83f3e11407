// Quoted inputs are cut in answers and log lines; nesting is measured without recursion.

#include <gtest/gtest.h>

#include "commands/registry.h"
#include "core/quote.h"
#include "log_capture.h"
#include "test_client.h"

namespace qh {
namespace {

// The limit counts characters, not bytes, and expected includes the note that a cut adds.
struct CutCase {
    const char* name;
    std::string text;
    std::size_t limit;
    std::string expected;
};

TEST(CutQuote, CountsCharactersAndNeverSplitsASequence) {
    // A text exactly at the limit stays as it is. "网关启动完成" has six characters of three bytes; a
    // limit of 4 keeps the first 12 bytes, and the note gives the length of the whole text, 6.
    const CutCase cases[] = {
        {"ascii under the limit", "abc", 5, "abc"},
        {"ascii at the limit", "abcde", 5, "abcde"},
        {"ascii over the limit", "abcdef", 5, "abcde…(已截断，共 6 个字符)"},
        {"cjk at the limit", "网关启动了", 5, "网关启动了"},
        {"cjk cut between characters", "网关启动完成", 4, "网关启动…(已截断，共 6 个字符)"},
        {"mixed cut after a cjk character", "a网b关c", 2, "a网…(已截断，共 5 个字符)"},
        {"four-byte characters", "😀😀😀", 1, "😀…(已截断，共 3 个字符)"},
        {"broken bytes count one each", "\xff\xfe\xfd", 2, "\xff\xfe…(已截断，共 3 个字符)"},
        {"empty", "", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cut_quote(c.text, c.limit), c.expected) << c.name;
}

TEST(CutQuote, DefaultLimitIsAFewHundredCharacters) {
    // Exactly at the limit, so nothing is cut. One character more gives 301 in the note below,
    // which fixes kQuoteLimit at 300.
    const std::string at(kQuoteLimit, 'x');
    EXPECT_EQ(cut_quote(at), at);
    const std::string over = cut_quote(at + "y");
    EXPECT_EQ(over, at + "…(已截断，共 301 个字符)");
}

TEST(NestsDeeperThan, CountsTheValueItselfAsLevelOne) {
    Document v = Document::array();
    // Starts with one empty array and wraps it 127 times, giving 128 levels, the deepest value the
    // default limit accepts. One more array around it makes 129.
    for (int i = 1; i < 128; ++i) v = Document::array({std::move(v)});
    EXPECT_FALSE(nests_deeper_than(v));
    EXPECT_TRUE(nests_deeper_than(Document::array({v})));
    EXPECT_TRUE(nests_deeper_than(Document{{"k", Document::array({v})}}));
    // A scalar adds no level, so it passes even a limit of 0; only arrays and objects count.
    EXPECT_FALSE(nests_deeper_than(Document("scalar"), 0));
}

// A 10 MB string in a refused argument and in a log line comes back a few hundred characters long.
TEST(CutQuote, TenMegabyteInputIsNotEchoedWhole) {
    testing::LogCapture log;
    // 10 * 1024 * 1024 is 10485760, the count the notes below must show.
    const std::string huge(10 * 1024 * 1024, 'q');
    testing::TestClient client([](CommandTable& t) {
        t.add("takes_bool", {"fully"}, [](const Args& a, AppHandle&) -> Result<Json> {
            QH_TRY(b, a.boolean("fully"));
            return Json(b);
        });
        t.add("logs_key", {"key"}, [](const Args& a, AppHandle&) -> Result<Json> {
            QH_TRY(key, a.string("key"));
            log::info("quillmar_helper::test", "[测试] 读取: {}", key);
            return Json(key.size());
        });
    });
    auto refused = client.call("takes_bool", {{"fully", huge}});
    ASSERT_FALSE(refused.ok);
    const std::string text = refused.error();
    // The quote holds 300 one-byte characters, so the bound leaves room for the fixed wording and
    // the note.
    EXPECT_LT(text.size(), 1000u);
    EXPECT_EQ(text.rfind("invalid args `fully` for command `takes_bool`: invalid type: string \"qqq", 0), 0u) << text;
    EXPECT_NE(text.find("…(已截断，共 10485760 个字符)\", expected a boolean"), std::string::npos) << text;

    auto logged = client.call("logs_key", {{"key", huge}});
    ASSERT_TRUE(logged.ok);
    EXPECT_EQ(logged.value, huge.size());  // the body still gets the whole value
    EXPECT_LT(log.text().size(), 2000u);
    EXPECT_TRUE(log.has("…(已截断，共 10485760 个字符)"));

    // The name in a not-found answer comes from the caller as well, so it is cut in the same way.
    const std::string not_found = Dispatcher::not_found_text(std::string(5000, 'n'));
    EXPECT_EQ(not_found, "Command " + std::string(kQuoteLimit, 'n') + "…(已截断，共 5000 个字符) not found");
}

}  // namespace
}  // namespace qh
