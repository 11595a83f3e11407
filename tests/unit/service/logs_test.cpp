// Tail reading, merging and clearing of the gateway's log files.

#include <gmock/gmock.h>
#include <sys/stat.h>

#include "commands/service/logs.h"
#include "service_test_support.h"

namespace svc = qh::commands::service;
using qh::testing::TempHome;
using ::testing::IsEmpty;

namespace {

// Both ends are included, and the separator follows the last line too, so the text ends with a
// line feed by default.
std::string numbered(int from, int to, const std::string& sep = "\n") {
    std::string s;
    for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + sep;
    return s;
}

struct TailCase {
    const char* name;
    std::string content;
    std::uint32_t lines;
    std::vector<std::string> expected;
};

// GoogleTest finds this overload through the argument's type and prints the case name in its
// messages instead of the raw content, which can be thousands of bytes or invalid UTF-8.
void PrintTo(const TailCase& c, std::ostream* os) { *os << c.name; }

class TailReading : public ::testing::TestWithParam<TailCase> {};

// Runs once for each TailCase in the suite below. The content goes to a real file in a fresh home,
// so the cases cannot affect each other.
TEST_P(TailReading, GivesTheLastLinesInFileOrder) {
    TempHome home;
    const auto& c = GetParam();
    std::string path = home.home() + "/file.log";
    home.write_file(path, c.content);
    EXPECT_EQ(svc::read_last_lines(path, c.lines), c.expected) << c.name;
}

const std::string kLong(5000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Files, TailReading,
    ::testing::Values(
        TailCase{"crlf", "a\r\nb\r\n", 10, {"a", "b"}}, TailCase{"no final line feed", "a\nb", 10, {"a", "b"}},
        TailCase{"limit", "a\nb\nc\n", 2, {"b", "c"}}, TailCase{"zero", "a\nb\n", 0, {}},
        TailCase{"empty file", "", 10, {}},
        // white-space lines count while reading and are dropped afterwards
        TailCase{"blank lines count", "a\nb\n   \n\t\n", 2, {}},
        TailCase{"empty lines do not count", "a\n\n\nb\n\n", 2, {"a", "b"}},
        TailCase{"long line across blocks", "head\n" + kLong + "\ntail\n", 2, {kLong, "tail"}},
        TailCase{"trimmed", "  a  \n", 5, {"a"}},
        TailCase{"utf8 and invalid bytes", "网关启动\nbad \xff byte\n", 5, {"网关启动", "bad \xEF\xBF\xBD byte"}}),
    [](const auto& info) {
        // GoogleTest allows no spaces in a parameter name, so "no final line feed" becomes
        // "no_final_line_feed". Two case names that differ only in punctuation would collide and
        // be rejected. The cast keeps isalnum defined for bytes above 127.
        std::string n = info.param.name;
        for (auto& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(TailReading, FiveHundredLinesGiveTheLastHundred) {
    TempHome home;
    std::string path = home.home() + "/big.log";
    home.write_file(path, numbered(1, 500));
    auto lines = svc::read_last_lines(path, 100);
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines.front(), "line 401");
    EXPECT_EQ(lines.back(), "line 500");
}

TEST(TailReading, MissingAndUnreadableFilesGiveNothing) {
    TempHome home;
    EXPECT_THAT(svc::read_last_lines(home.home() + "/none.log", 10), IsEmpty());
    // A directory exists at its path but has no content to read as a file. The answer must be an
    // empty list, the same as for a missing file.
    std::string dir = home.home() + "/a-directory";
    std::filesystem::create_directories(dir);
    EXPECT_THAT(svc::read_last_lines(dir, 10), IsEmpty());
}

// Runs the commands through a client against log files under a temporary home. The home is
// declared before the client, so it is set up first and removed last.
class LogCommands : public ::testing::Test {
protected:
    TempHome home;
    qh::testing::TestClient client{qh::commands::register_service_commands};
    void write_logs(const std::string& out, const std::string& err) {
        home.write_file(svc::gateway_log_path(), out);
        home.write_file(svc::gateway_err_log_path(), err);
    }
};

// The two files hold six lines, with "shared" in both and "c" twice in one. Merging leaves four
// distinct lines in text order, whichever file they came from.
TEST_F(LogCommands, MergesSortsAndDropsRepeats) {
    write_logs("b\nshared\na\n", "shared\nc\nc\n");
    auto a = client.call("get_logs");
    ASSERT_TRUE(a.ok) << a.error();
    EXPECT_EQ(a.value, qh::Json::parse(R"(["a","b","c","shared"])"));

    // The limit keeps the end of the sorted list, not the lines written last: "a" is the final
    // line of the first file and still drops out.
    a = client.call("get_logs", {{"lines", 2}});
    EXPECT_EQ(a.value, qh::Json::parse(R"(["c","shared"])"));
}

TEST_F(LogCommands, KeepsTheGreatestLinesOfTheMergedList) {
    // All numbers have three digits, so text order equals numeric order. Of the 200 merged lines
    // the greatest hundred are 200 to 299, which all come from the error log.
    write_logs(numbered(100, 199), numbered(200, 299));
    auto a = client.call("get_logs", {{"lines", 100}});
    ASSERT_TRUE(a.ok);
    ASSERT_EQ(a.value.size(), 100u);
    EXPECT_EQ(a.value.front(), "line 200");
    EXPECT_EQ(a.value.back(), "line 299");
}

TEST_F(LogCommands, WithoutALineCountAnswersTheLastHundred) {
    write_logs(numbered(100, 249), numbered(250, 399));
    // A missing key and an explicit null must mean the same. The logs hold 100 to 399, so the
    // default of one hundred lines starts at 300.
    for (const auto& args : {qh::Document::object(), qh::Document{{"lines", nullptr}}}) {
        auto a = client.call("get_logs", args);
        ASSERT_TRUE(a.ok) << args.dump();
        ASSERT_EQ(a.value.size(), 100u) << args.dump();
        EXPECT_EQ(a.value.front(), "line 300");
        EXPECT_EQ(a.value.back(), "line 399");
    }
}

TEST_F(LogCommands, MissingFilesAndBadArguments) {
    // Neither log file exists yet. Reading answers an empty array and clearing counts zero files;
    // neither is an error.
    auto a = client.call("get_logs", {{"lines", nullptr}});
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.value, qh::Json::array());
    EXPECT_EQ(client.call("clear_service_logs").value, "已清空 0 个日志文件");

    // A negative number, a fraction and a number given as text are all refused. Only the start of
    // the message is compared, so the detail after the colon may change.
    for (auto bad : {qh::Document(-1), qh::Document(1.5), qh::Document("10")}) {
        auto r = client.call("get_logs", {{"lines", bad}});
        EXPECT_FALSE(r.ok);
        EXPECT_THAT(r.error(), ::testing::StartsWith("invalid args `lines` for command `get_logs`: "));
    }
}

TEST_F(LogCommands, ClearEmptiesTheFilesThatExist) {
    home.write_file(svc::gateway_log_path(), "x\n");
    EXPECT_EQ(client.call("clear_service_logs").value, "已清空 1 个日志文件");
    EXPECT_EQ(home.read_file(svc::gateway_log_path()), "");
    // Clearing must not create the log that was missing.
    EXPECT_FALSE(std::filesystem::exists(svc::gateway_err_log_path()));

    write_logs("x\n", "y\n");
    EXPECT_EQ(client.call("clear_service_logs").value, "已清空 2 个日志文件");
    EXPECT_EQ(client.call("get_logs").value, qh::Json::array());
}

TEST_F(LogCommands, AFileThatCannotBeEmptiedIsNotCounted) {
    // a directory in place of gateway.log exists but cannot be opened for writing
    std::filesystem::create_directories(svc::gateway_log_path());
    home.write_file(svc::gateway_err_log_path(), "y\n");
    // The capture has to exist before the command runs, or the warning checked below would be
    // missed.
    qh::testing::LogCapture log;
    EXPECT_EQ(client.call("clear_service_logs").value, "已清空 1 个日志文件");
    EXPECT_TRUE(log.has("[服务] 无法清空日志文件 " + svc::gateway_log_path() + ": "));
    EXPECT_EQ(home.read_file(svc::gateway_err_log_path()), "");
}

// A named pipe in place of gateway.log: reading and clearing answer at once, without waiting
// for a writer or a reader, and the pipe stays a pipe.
TEST_F(LogCommands, APipeInPlaceOfALogIsPassedOver) {
    // mkfifo does not create missing parent folders, so the log folder is made first.
    std::filesystem::create_directories(std::filesystem::path(svc::gateway_log_path()).parent_path());
    ASSERT_EQ(::mkfifo(svc::gateway_log_path().c_str(), 0600), 0);
    home.write_file(svc::gateway_err_log_path(), "y\n");
    qh::testing::LogCapture log;
    // A plain blocking open of a FIFO for reading waits until some writer opens it, so the type of
    // the path matters before its content is read.
    EXPECT_EQ(client.call("get_logs", qh::Document::object(), std::chrono::seconds(10)).value,
              qh::Json::parse(R"(["y"])"));
    EXPECT_EQ(client.call("clear_service_logs", qh::Document::object(), std::chrono::seconds(10)).value,
              "已清空 1 个日志文件");
    EXPECT_TRUE(log.has("[服务] 无法清空日志文件 " + svc::gateway_log_path() +
                        ": the path holds a named pipe, not a regular file"));
    EXPECT_EQ(std::filesystem::status(svc::gateway_log_path()).type(), std::filesystem::file_type::fifo);
}

}  // namespace

namespace {

// A last line of 16 MB: its head comes back cut with a marker, the lines before it whole, and
// the answer holds no more than the limit of that line.
TEST(TailReading, SixteenMegabyteLastLineIsCutAtTheLimit) {
    TempHome home;
    std::string path = home.home() + "/long.log";
    const std::size_t size = 16u << 20;
    // The two leading characters take 3 bytes each in UTF-8, so the line has 6 + 16777216 =
    // 16777222 bytes. The replacement below swaps three bytes for three and keeps that size.
    std::string line = "网关" + std::string(size, 'z');
    // A three-byte character straddles the cut: it is dropped whole, never split.
    line.replace(svc::kTailLineLimit - 1, 3, "启");
    home.write_file(path, "first\r\nsecond\n" + line + "\r\n");
    auto lines = svc::read_last_lines(path, 3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "first");
    EXPECT_EQ(lines[1], "second");
    // The total in the marker includes the carriage return before the line feed, hence one more
    // than the line: 16777223.
    const std::string marker = "…(已截断，共 " + std::to_string(line.size() + 1) + " 字节)";
    ASSERT_GT(lines[2].size(), marker.size());
    EXPECT_EQ(lines[2].substr(lines[2].size() - marker.size()), marker);
    const std::string head = lines[2].substr(0, lines[2].size() - marker.size());
    // The straddling character starts at byte kTailLineLimit - 1 and would end two bytes later,
    // past the limit. The head therefore stops one byte short of it.
    EXPECT_EQ(head, line.substr(0, svc::kTailLineLimit - 1));
    EXPECT_EQ(svc::read_last_lines(path, 1).size(), 1u);
}

TEST(TailReading, LinesUpToTheLimitComeBackWhole) {
    TempHome home;
    std::string path = home.home() + "/limit.log";
    const std::string at(svc::kTailLineLimit, 'a');
    const std::string crs = "b\r" + std::string(svc::kTailLineLimit - 2, 'c');  // a CR inside is dropped
    // The first line is exactly as long as the limit. The third also fills it in the file, 2 +
    // (limit - 2) bytes, and comes back one byte shorter without its carriage return. Neither may
    // carry the cut marker.
    home.write_file(path, at + "\n\r\r\n" + crs + "\n");
    auto lines = svc::read_last_lines(path, 2);
    ASSERT_EQ(lines.size(), 2u);  // the line of CRs alone is empty and does not count
    EXPECT_EQ(lines[0], at);
    EXPECT_EQ(lines[1], "b" + std::string(svc::kTailLineLimit - 2, 'c'));
}

}  // namespace
