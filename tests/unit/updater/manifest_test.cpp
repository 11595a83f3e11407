// The update check: manifest reading, version comparison and the HTTPS fetch from a loopback
// server whose certificate the test makes.

#include <gtest/gtest.h>

#include "core/json.h"
#include "update_fixtures.h"
#include "updater/http.h"
#include "updater/manifest.h"
#include "updater/updater.h"

namespace qh::updater {
namespace {

using qh::Json;
using qh::testing::base64_encode;
using qh::testing::HttpsServer;
using qh::testing::TempDir;
using qh::testing::write_text;

// Builds a manifest with one platform entry, so passing another platform name gives a well-formed
// manifest that offers nothing for linux-x86_64. The signature is stored as the Base64 of "sig",
// which lets a test tell the encoded form from the decoded one.
std::string manifest_text(const std::string& version, const std::string& platform = "linux-x86_64") {
    Json m = {
        {"version", version},
        {"notes", "修复"},
        {"pub_date", "2026-12-01T00:00:00Z"},
        {"platforms", {{platform, {{"url", "https://127.0.0.1/p.tar.gz"}, {"signature", base64_encode("sig")}}}}}};
    return m.dump();
}

TEST(UpdateVersion, ThreePartsWithAnOptionalV) {
    EXPECT_EQ(parse_version("2.6.1"), (std::array<unsigned long, 3>{2, 6, 1}));
    EXPECT_EQ(parse_version("v10.0.12"), (std::array<unsigned long, 3>{10, 0, 12}));
    // Each string breaks the three-number form in its own way: no digits, too few or too many
    // parts, a letter, an empty part, a suffix. The leading blank and the minus sign matter
    // because the strtoul family accepts both, so a parser built on it needs its own check.
    for (const char* bad : {"", "v", "2.6", "2.6.1.0", "2.6.x", "2..1", " 2.6.1", "2.6.1-beta", "-1.0.0"}) {
        EXPECT_FALSE(parse_version(bad)) << bad;
    }
}

// Runs each body through parse_manifest and then newer_than against 2.6.1, folding failure, no
// update and update into one string. In the 2.10.0 row the parts must compare as numbers: 10 is
// above 6, while as text "2.10.0" sorts before "2.6.1". The "v2.7.0" row expects the version back
// without its prefix.
TEST(UpdateManifest, Table) {
    struct Case {
        const char* name;
        std::string body;
        const char* outcome;  // the new version, "none", or the failure text
    } cases[] = {
        {"newer", manifest_text("2.6.2"), "2.6.2"},
        {"newer minor beats patch", manifest_text("2.10.0"), "2.10.0"},
        {"equal", manifest_text("2.6.1"), "none"},
        {"older", manifest_text("2.5.9"), "none"},
        {"v prefix", manifest_text("v2.7.0"), "2.7.0"},
        {"missing platform", manifest_text("2.7.0", "windows-x86_64"), "更新清单中没有 linux-x86_64 平台的更新包"},
        {"bad JSON", "{\"version\": ", "更新清单格式无效: 不是 JSON 对象"},
        {"bad version", manifest_text("2.7"), "更新清单中的版本号无效: 2.7"},
        {"no url", R"({"version":"2.7.0","platforms":{"linux-x86_64":{"signature":"c2ln"}}})",
         "更新清单格式无效: linux-x86_64 缺少 \"url\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got;
        auto parsed = parse_manifest(c.body);
        if (!parsed) {
            got = parsed.error();
        } else {
            // Two layers come back: the outer result holds a failure, the inner optional is empty
            // when the manifest is not newer. A bad version such as "2.7" passes the table whether
            // parsing or comparing refuses it, since both errors land in got.
            auto newer = newer_than(*parsed, "2.6.1");
            got = !newer ? newer.error() : *newer ? (*newer)->version : "none";
        }
        EXPECT_EQ(got, c.outcome);
    }
    // The table compares versions and errors alone, so the remaining fields are checked here. The
    // manifest carries the signature in Base64, and the parsed field must already be decoded.
    auto full = parse_manifest(manifest_text("2.6.2"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->signature, "sig");
    EXPECT_EQ(full->notes, "修复");
}

TEST(UpdateSettings, OnlyNonReleaseBuildsTakeTheTestVariables) {
    // Stands in for the environment, so the test neither reads nor changes the variables of its
    // own process. Unknown names give nullptr, as getenv does.
    auto lookup = [](const char* name) -> const char* {
        const std::string n = name;
        if (n == kCaFileVariable) return "/tmp/ca.pem";
        if (n == kEndpointVariable) return "https://127.0.0.1:9/latest.json";
        if (n == kPublicKeyVariable) return "VEVTVA==";
        return nullptr;
    };
    // The values are positional and follow the member order of UpdaterConfig, so reordering that
    // struct changes what this line sets.
    UpdaterConfig release{"https://releases.example/latest.json", "UkVM", "2.6.1", {}, "", "/tmp"};
    // Copied before either call, so both configurations start equal and the flag is the one thing
    // that differs between the two calls.
    UpdaterConfig development = release;
    apply_development_overrides(release, false, lookup);
    apply_development_overrides(development, true, lookup);
    EXPECT_EQ(release.endpoint, "https://releases.example/latest.json");
    EXPECT_EQ(release.public_key, "UkVM");
    EXPECT_EQ(release.policy.ca_file, "");
    EXPECT_EQ(development.endpoint, "https://127.0.0.1:9/latest.json");
    EXPECT_EQ(development.public_key, "VEVTVA==");
    EXPECT_EQ(development.policy.ca_file, "/tmp/ca.pem");
}

// Gives each test its own folder, a server over that folder and a policy that trusts the server's
// certificate. Tests write files into root_ and then request them by relative path.
class UpdateCheck : public ::testing::Test {
protected:
    // A path that starts with "http" is taken as a complete address; other paths are put behind
    // the server's address. A file served from root_ therefore must not have a name starting with
    // "http" if it is to be requested here.
    Result<std::optional<Manifest>> check(const std::string& path) {
        UpdaterConfig config;
        config.endpoint = path.starts_with("http") ? path : server_.url(path);
        config.current_version = "2.6.1";
        config.policy = policy();
        return Updater(config).check();
    }
    TransportPolicy policy() const { return transport_policy(true, server_.ca_file().c_str()); }

    // root_ must stay declared before server_, whose initialiser reads its path. Destruction runs
    // in reverse, so the server is stopped before its folder is deleted.
    TempDir root_;
    HttpsServer server_{root_.path()};
};

TEST_F(UpdateCheck, OverHttps) {
    write_text(root_ / "latest.json", manifest_text("2.6.2"));
    write_text(root_ / "same.json", manifest_text("v2.6.1"));
    // One byte over the limit, and blanks are not a JSON object either. Getting the size message
    // rather than the format message shows that the size is judged first.
    write_text(root_ / "large.json", std::string(kManifestLimit + 1, ' '));

    auto found = check("latest.json");
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->version, "2.6.2");
    // "v2.6.1" equals the installed 2.6.1 once the prefix is dropped, so the check succeeds with
    // an empty optional instead of failing.
    auto same = check("same.json");
    ASSERT_TRUE(same) << same.error();
    EXPECT_FALSE(*same);
    auto redirected = check("redirect-https/latest.json");
    ASSERT_TRUE(redirected) << redirected.error();

    EXPECT_EQ(check("missing.json").error(), "更新服务器返回 HTTP 404");
    EXPECT_EQ(check("status/500").error(), "更新服务器返回 HTTP 500");
    EXPECT_EQ(check("large.json").error(), fmt::format("更新服务器的应答过大 (超过 {} 字节)", kManifestLimit));
    // Under stream/ the reply has no announced length, so the limit has to be enforced on the
    // bytes that arrive and not just on the header.
    EXPECT_EQ(check("stream/large.json").error(), fmt::format("更新服务器的应答过大 (超过 {} 字节)", kManifestLimit));
    // The message differs from the connection failure below, which shows that the scheme is
    // refused before a connection is tried.
    EXPECT_EQ(check("http://127.0.0.1:1/latest.json").error(),
              "更新地址必须使用 HTTPS: http://127.0.0.1:1/latest.json");
    auto closed = check("https://127.0.0.1:1/latest.json");
    ASSERT_FALSE(closed);
    // Just the prefix is compared here, because the text after it gives the cause of the failure
    // and is not fixed by this test.
    EXPECT_TRUE(closed.error().starts_with("无法连接更新服务器: ")) << closed.error();
}

// The redirect leads to a real plain-http listener that serves the same valid manifest, so only
// the refusal of http after a redirect keeps the check from reading it.
TEST_F(UpdateCheck, RedirectToPlainHttpIsRefused) {
    write_text(root_ / "latest.json", manifest_text("2.6.2"));
    TempDir out;
    // Proves that the plain listener is up and serves the file. Without this step a dead listener
    // would also produce a connection failure, and the test would pass for the wrong reason.
    ASSERT_EQ(qh::testing::run_command("curl -sf -o " + qh::testing::shell_quote(out / "plain.json") + " " +
                                       qh::testing::shell_quote(server_.plain_url("latest.json"))),
              0);
    ASSERT_EQ(qh::testing::read_text(out / "plain.json"), manifest_text("2.6.2"));

    auto to_http = check("redirect-http/latest.json");
    ASSERT_FALSE(to_http);
    EXPECT_TRUE(to_http.error().starts_with("无法连接更新服务器: ")) << to_http.error();
    TempDir downloads;
    FILE* f = std::fopen((downloads / "p").c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The package download is a separate entry point from the manifest check, so the refusal is
    // tested on it too, here with no event callbacks set.
    auto fetched = download_to_fd(server_.url("redirect-http/latest.json"), policy(), fileno(f), {});
    std::fclose(f);
    ASSERT_FALSE(fetched);
    EXPECT_TRUE(fetched.error().starts_with("无法连接更新服务器: ")) << fetched.error();
    // The file must stay empty: neither the body of the redirect reply nor the redirected file may
    // reach the descriptor.
    EXPECT_EQ(qh::testing::read_text(downloads / "p"), "");
}

TEST_F(UpdateCheck, CertificateMustBeTrusted) {
    write_text(root_ / "latest.json", manifest_text("2.6.2"));
    // A release build ignores the CA variable and trusts only the system's store.
    EXPECT_TRUE(transport_policy(false, server_.ca_file().c_str()).ca_file.empty());
    // An empty variable counts as unset, even where the override is allowed.
    EXPECT_TRUE(transport_policy(true, "").ca_file.empty());
    // The certificate is self-signed and made for this run, so the system's store does not know it
    // and the connection must fail.
    auto untrusted = fetch_text(server_.url("latest.json"), transport_policy(false, server_.ca_file().c_str()));
    ASSERT_FALSE(untrusted);
    EXPECT_TRUE(untrusted.error().starts_with("无法连接更新服务器: ")) << untrusted.error();
    // The certificate names 127.0.0.1, not localhost.
    const std::string by_name = "https://localhost:" + server_.url("").substr(std::string("https://127.0.0.1:").size());
    auto wrong_host = fetch_text(by_name + "latest.json", policy());
    ASSERT_FALSE(wrong_host);
    EXPECT_TRUE(wrong_host.error().starts_with("无法连接更新服务器: ")) << wrong_host.error();
}

TEST_F(UpdateCheck, ProgressWithAndWithoutALength) {
    std::string body(700000, 'x');
    write_text(root_ / "package.tar.gz", body);
    for (const char* path : {"package.tar.gz", "stream/package.tar.gz"}) {
        SCOPED_TRACE(path);
        TempDir out;
        std::vector<std::string> seen;
        std::uint64_t sum = 0;
        std::optional<std::uint64_t> total;
        DownloadEvents events{[&](std::optional<std::uint64_t> t) {
                                  seen.push_back("started");
                                  total = t;
                              },
                              [&](std::uint64_t n) {
                                  // Consecutive progress events are folded into one entry, since
                                  // their number depends on how the data is split. Calling back()
                                  // relies on started having added an entry first.
                                  if (seen.back() != "progress") seen.push_back("progress");
                                  sum += n;
                              },
                              [&] { seen.push_back("finished"); }};
        FILE* f = std::fopen((out / "p").c_str(), "w");
        ASSERT_NE(f, nullptr);
        auto done = download_to_fd(server_.url(path), policy(), fileno(f), events);
        std::fclose(f);
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(seen, (std::vector<std::string>{"started", "progress", "finished"}));
        // Each progress event reports the bytes added since the last one, not a running total, so
        // the sum must equal the 700000 bytes of the body.
        EXPECT_EQ(sum, body.size());
        EXPECT_EQ(qh::testing::read_text(out / "p"), body);
        if (std::string(path).starts_with("stream/")) {
            EXPECT_FALSE(total);
        } else {
            // An empty optional compares unequal to a number, so this also fails when no length
            // was reported.
            EXPECT_EQ(total, body.size());
        }
    }
}

}  // namespace
}  // namespace qh::updater

namespace qh::updater {
namespace {

// A package past the size limit ends once the limit is passed, announced or not.
TEST_F(UpdateCheck, DownloadPastTheLimitIsRefused) {
    constexpr std::uint64_t kLimit = 200000;
    write_text(root_ / "package.tar.gz", std::string(700000, 'x'));
    for (const char* path : {"package.tar.gz", "stream/package.tar.gz"}) {
        SCOPED_TRACE(path);
        TempDir out;
        std::uint64_t received = 0;
        bool finished = false;
        // The started callback is left empty on purpose of the test's scope: just the received
        // bytes and the finish are observed.
        DownloadEvents events{{}, [&](std::uint64_t n) { received += n; }, [&] { finished = true; }};
        FILE* f = std::fopen((out / "p").c_str(), "w");
        ASSERT_NE(f, nullptr);
        auto done = download_to_fd(server_.url(path), policy(), fileno(f), events, kLimit);
        std::fclose(f);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), fmt::format("更新服务器的应答过大 (超过 {} 字节)", kLimit));
        // An upper bound and not an exact count, because how much arrives before the stop depends
        // on the chunk sizes and on whether the length was announced.
        EXPECT_LE(received, kLimit);
        EXPECT_LE(qh::testing::read_text(out / "p").size(), kLimit);
        // A refused download must not report its end, or a listener would take the partial file
        // for a complete one.
        EXPECT_FALSE(finished);
    }
}

}  // namespace
}  // namespace qh::updater
