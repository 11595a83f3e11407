/*
 * Covers the steps of a download: accepting its address, picking the folder, cleaning the
 * suggested name and numbering it until a free path is found. It also covers the masking of
 * secrets in links. The functions take all their input as arguments, even the file existence
 * check, so no case needs a real file.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "desktop/downloads.h"
#include "desktop/navigation.h"

namespace qh::desktop {
namespace {

TEST(Downloads, OnlyObjectAddressesOfTheOwnOriginAreAccepted) {
    struct Case {
        const char* uri;
        bool own;
    };
    // The slash right after "localhost" is part of the match. Without it, "localhost.evil" and
    // "localhost:1" would pass as the own origin. The "blob:" prefix is required too, so a plain
    // quillmar address is no download.
    const Case cases[] = {
        {"blob:quillmar://localhost/3f0c2a4e-8d1b-4c55-9d0e-6f1a2b3c4d5e", true},
        {"blob:quillmar://localhost/x", true},
        {"blob:quillmar://localhost", false},
        {"blob:quillmar://localhost.evil/x", false},
        {"blob:quillmar://localhost:1/x", false},
        {"blob:https://example.com/x", false},
        {"blob:null/x", false},
        {"quillmar://localhost/logs.txt", false},
        {"data:text/plain,abc", false},
        {"https://example.com/file.txt", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_own_download(c.uri), c.own) << c.uri;
}

TEST(Downloads, NavigationDownloadsOwnObjectAddressesAndStillRefusesTheRest) {
    using D = NavigationDecision;
    // An own object address is a download with or without a click, but a request to open it in a
    // new window is refused.
    EXPECT_EQ(decide_navigation("blob:quillmar://localhost/abc", true), D::download);
    EXPECT_EQ(decide_navigation("blob:quillmar://localhost/abc", false), D::download);
    EXPECT_EQ(decide_navigation("blob:https://example.com/abc", true), D::refuse);
    EXPECT_EQ(decide_navigation("data:text/plain,abc", true), D::refuse);
    EXPECT_EQ(decide_new_window("blob:quillmar://localhost/abc"), D::refuse);
}

TEST(Downloads, SecretsInAddressesAreMaskedForLogsAndScreens) {
    const std::string token(48, 'a');
    // Parameter names match in any letter case and keep their spelling, and a value runs up to the
    // next '&' or '#'. So "client_secret=s#t" becomes "client_secret=***#t". An empty value is
    // masked as well, while "token" as a path segment or as a value stays.
    const std::pair<std::string, std::string> cases[] = {
        {"http://localhost:18789?token=" + token, "http://localhost:18789?token=***"},
        {"http://localhost:18789/?x=1&Token=" + token + "&y=2", "http://localhost:18789/?x=1&Token=***&y=2"},
        {"https://h/p?appSecret=s&api_key=k&PASSWORD=p&q=a", "https://h/p?appSecret=***&api_key=***&PASSWORD=***&q=a"},
        {"https://h/#access_token=" + token, "https://h/#access_token=***"},
        {"https://h/cb?state=1#access_token=abc&x=2", "https://h/cb?state=1#access_token=***&x=2"},
        {"https://h/cb?next=a#b&client_secret=s#t", "https://h/cb?next=a#b&client_secret=***#t"},
        {"https://h/p?token=&next=token", "https://h/p?token=***&next=token"},
        {"https://h/token/p?monkey", "https://h/token/p?monkey"},
        {"mailto:a@b.c?subject=key", "mailto:a@b.c?subject=key"},
        {"", ""},
    };
    for (const auto& [uri, shown] : cases) EXPECT_EQ(mask_link_secrets(uri), shown) << uri;
}

TEST(Downloads, FolderIsTheXdgDownloadFolder) {
    // The first argument wins if it is an absolute path, then the second, then "Downloads" under
    // the home folder. "relative/dir" is therefore skipped, and a trailing slash on the home
    // folder is not doubled.
    EXPECT_EQ(download_directory("/tmp/h/dl", "/home/u/Downloads", "/home/u"), "/tmp/h/dl");
    EXPECT_EQ(download_directory("", "/home/u/下载", "/home/u"), "/home/u/下载");
    EXPECT_EQ(download_directory("relative/dir", "", "/home/u"), "/home/u/Downloads");
    EXPECT_EQ(download_directory("", "", "/home/u/"), "/home/u/Downloads");
}

TEST(Downloads, SuggestedNameKeepsOnlyItsLastComponent) {
    struct Case {
        const char* suggested;
        const char* name;
    };
    // A last component that is empty, "." or ".." cannot name a file, so "download" takes its
    // place. Control characters are dropped, but UTF-8 text is kept.
    const Case cases[] = {
        {"quillmar-helper-logs-2026-12-15.txt", "quillmar-helper-logs-2026-12-15.txt"},
        {"../../.bashrc", ".bashrc"},
        {"/etc/passwd", "passwd"},
        {"a/b/", "download"},
        {"..", "download"},
        {".", "download"},
        {"", "download"},
        {"line\nfeed\t.txt", "linefeed.txt"},
        {"日志.txt", "日志.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.suggested), c.name) << c.suggested;
}

TEST(Downloads, NumberedNamesGoBeforeTheLastExtension) {
    EXPECT_EQ(numbered_file_name("logs.txt", 0), "logs.txt");
    EXPECT_EQ(numbered_file_name("logs.txt", 1), "logs (1).txt");
    EXPECT_EQ(numbered_file_name("a.tar.gz", 2), "a.tar (2).gz");
    // Without an extension the number goes at the end. The leading dot of ".profile" does not
    // start an extension.
    EXPECT_EQ(numbered_file_name("README", 3), "README (3)");
    EXPECT_EQ(numbered_file_name(".profile", 1), ".profile (1)");
}

TEST(Downloads, PathNeverNamesAnExistingFile) {
    std::set<std::string> taken;
    // Captures the set by reference, so the lookup sees the names assigned to it further down.
    auto exists = [&](const std::string& p) { return taken.count(p) > 0; };
    EXPECT_EQ(choose_download_path("/d", "logs.txt", exists), "/d/logs.txt");
    taken = {"/d/logs.txt", "/d/logs (1).txt"};
    EXPECT_EQ(choose_download_path("/d/", "logs.txt", exists), "/d/logs (2).txt");
    // With every candidate taken the search has to end and return no path, so callers must handle
    // an empty result.
    EXPECT_FALSE(choose_download_path("/d", "logs.txt", [](const std::string&) { return true; }).has_value());
}

}  // namespace
}  // namespace qh::desktop
