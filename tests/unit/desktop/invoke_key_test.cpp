/*
 * Checks the per-run key that invoke calls are compared with, and the rules that sort addresses
 * into shown, opened outside or refused. The key tests generate fresh keys, so they check form and
 * comparison, not fixed values.
 */
#include <gtest/gtest.h>

#include <string>

#include "desktop/invoke_key.h"
#include "desktop/navigation.h"

namespace qh::desktop {
namespace {

TEST(InvokeKey, RandomHexPerGeneration) {
    const auto a = InvokeKey::generate();
    const auto b = InvokeKey::generate();
    EXPECT_EQ(a.text().size(), 64u);
    EXPECT_EQ(a.text().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a.text(), b.text());
}

TEST(InvokeKey, MatchesOnlyTheWholeKey) {
    const auto key = InvokeKey::generate();
    const std::string k = key.text();
    EXPECT_TRUE(key.matches(k));
    std::string changed = k;
    // Swaps the last digit for one that is sure to differ: 'a' becomes 'b' and any other digit
    // becomes 'a'. The length stays 64, so only the content can cause the mismatch.
    changed.back() = changed.back() == 'a' ? 'b' : 'a';
    for (const std::string& wrong : {std::string(), k.substr(0, 63), k + "0", changed, std::string(64, '0')}) {
        EXPECT_FALSE(key.matches(wrong)) << wrong;
    }
    // Plain equality would accept this pair, so an empty key needs its own refusal.
    EXPECT_FALSE(InvokeKey("").matches(""));
}

TEST(Navigation, OwnOriginShownWebLinksOpenedOutsideTheRestRefused) {
    using D = NavigationDecision;
    struct Case {
        const char* uri;
        bool clicked;
        D expected;
    };
    // The scheme matches in any letter case, but the host must be exactly "localhost" with no
    // port. A click matters for web links: the same https address is opened outside when clicked
    // and refused when not.
    const Case cases[] = {
        {"quillmar://localhost/", false, D::allow},
        {"quillmar://localhost/index.html?x=1#y", false, D::allow},
        {"QUILLMAR://localhost/", false, D::allow},
        {"quillmar://localhost.evil/", false, D::refuse},
        {"quillmar://localhost:8080/", false, D::refuse},
        {"quillmar://other/", false, D::refuse},
        {"about:srcdoc", false, D::allow},
        {"https://example.com/", true, D::open_externally},
        {"http://example.com/", true, D::open_externally},
        {"https://example.com/", false, D::refuse},
        {"file:///etc/passwd", true, D::refuse},
        {"javascript:alert(1)", true, D::refuse},
        {"mailto:a@b.c", true, D::refuse},
        {"data:text/html,x", false, D::refuse},
    };
    for (const auto& c : cases) EXPECT_EQ(decide_navigation(c.uri, c.clicked), c.expected) << c.uri;
    EXPECT_EQ(decide_new_window("https://example.com/"), D::open_externally);
    EXPECT_EQ(decide_new_window("quillmar://localhost/"), D::refuse);
    EXPECT_EQ(decide_new_window("file:///etc/passwd"), D::refuse);
}

TEST(Navigation, OpenableLinksAreWebMailAndPhoneOnly) {
    for (const char* ok : {"http://a.b/", "https://a.b/x?y", "HTTPS://A.B/", "mailto:x@y.z", "tel:+8610"}) {
        EXPECT_TRUE(is_openable_link(ok)) << ok;
    }
    // A known scheme is not enough: the https address with a space in it is refused, and so is the
    // bare word "https".
    for (const char* bad : {"file:///etc/passwd", "ftp://a.b/", "javascript:void(0)", "", "https", "smb://h/s",
                            "https://a.b/ --arg", "/usr/bin/xterm", "quillmar://localhost/"}) {
        EXPECT_FALSE(is_openable_link(bad)) << bad;
    }
}

}  // namespace
}  // namespace qh::desktop
