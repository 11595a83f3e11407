// minisign verification against signatures made by the minisign program itself.

#include <gtest/gtest.h>

#include "update_fixtures.h"
#include "updater/minisign.h"

namespace qh::updater {
namespace {

using qh::testing::base64_encode;
using qh::testing::make_minisign_key;
using qh::testing::minisign_sign;
using qh::testing::read_text;
using qh::testing::TempDir;
using qh::testing::write_text;

// Replaces the line with the zero-based index and ends each line with a newline, even if the input
// lacked the last one. An index past the end replaces nothing.
std::string replace_line(const std::string& text, std::size_t index, const std::string& line) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t i = 0; start < text.size(); ++i) {
        const auto nl = text.find('\n', start);
        // Without a further newline nl is npos, and nl - start is still a huge count that substr
        // cuts to the rest of the text.
        const std::string current = text.substr(start, nl - start);
        out += (i == index ? line : current) + "\n";
        // Needed for a text without a final newline: npos + 1 wraps to 0, and the loop would start
        // over at the first line.
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}

// The line must exist. When the newlines run out, find gives npos, adding 1 wraps to 0, and the
// search restarts at the first line.
std::string line_of(const std::string& text, std::size_t index) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
}

// The verification outcome: "" for success, else the failure text.
std::string verify(const std::string& public_text, const std::string& minisig, const std::string& file) {
    auto key = parse_public_key(public_text);
    if (!key) return key.error();
    auto sig = parse_signature(minisig);
    if (!sig) return sig.error();
    auto ok = verify_file(*key, *sig, file);
    return ok ? "" : ok.error();
}

TEST(Minisign, SignaturesOfTheMinisignProgram) {
    TempDir dir;
    const auto key = make_minisign_key(dir.path(), "release");
    const auto other = make_minisign_key(dir.path(), "other");
    const std::string package = dir / "package.tar.gz";
    std::string content(300000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
    write_text(package, content);
    // The three calls write to the same .minisig path beside the package, so the returned text is
    // kept, not the path.
    const std::string hashed = minisign_sign(key, package);
    const std::string legacy = minisign_sign(key, package, true);
    const std::string foreign = minisign_sign(other, package);

    std::string algorithm_ex = *base64_decode(line_of(hashed, 1));
    algorithm_ex[1] = 'X';

    // The failure text shows which check refused a case. With a changed trusted comment the
    // package signature still holds, and the second signature, which covers the comment, must
    // catch it.
    struct Case {
        const char* name;
        std::string minisig;
        bool change_package;
        const char* failure;  // "" = valid
    } cases[] = {
        {"prehashed ED", hashed, false, ""},
        {"legacy Ed", legacy, false, ""},
        {"one byte of the package changed", hashed, true, "签名与更新包内容不符"},
        {"legacy, one byte changed", legacy, true, "签名与更新包内容不符"},
        {"trusted comment changed", replace_line(hashed, 2, "trusted comment: timestamp:1\tfile:other"), false,
         "可信注释的签名无效"},
        {"other key id", foreign, false, "签名的密钥 ID 与公钥不符"},
        {"broken Base64", replace_line(hashed, 1, "RUR!!" + line_of(hashed, 1).substr(5)), false,
         "签名不是有效的 Base64"},
        {"unknown algorithm", replace_line(hashed, 1, base64_encode(algorithm_ex)), false, "签名算法不受支持"},
        {"truncated text", line_of(hashed, 0) + "\n" + line_of(hashed, 1) + "\n", false, "签名格式无效"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir / "copy";
        std::string bytes = content;
        // Flips the lowest bit of byte 150000 and keeps the length, so the contents alone differ.
        // Each case starts from a fresh copy of the bytes.
        if (c.change_package) bytes[bytes.size() / 2] ^= 0x01;
        write_text(file, bytes);
        EXPECT_EQ(verify(key.public_text(), c.minisig, file), c.failure);
    }
}

TEST(Minisign, PublicKeyForms) {
    TempDir dir;
    const auto key = make_minisign_key(dir.path(), "k");
    const std::string text = key.public_text();
    // The setting holds the Base64 of the whole key text, comment line included, while
    // parse_public_key takes that text or its bare key line. Both routes must give the same key
    // and ID.
    auto from_setting = decode_public_key(key.public_base64());
    auto from_line = parse_public_key(line_of(text, 1));
    ASSERT_TRUE(from_setting) << from_setting.error();
    ASSERT_TRUE(from_line) << from_line.error();
    EXPECT_EQ(from_setting->key, from_line->key);
    EXPECT_EQ(from_setting->key_id, from_line->key_id);

    EXPECT_EQ(decode_public_key("not base64!").error(), "公钥不是有效的 Base64");
    // "RWQ=" is valid Base64 but decodes to just two bytes, so it passes the encoding check and
    // fails on length.
    EXPECT_EQ(parse_public_key("untrusted comment: x\nRWQ=\n").error(), "公钥长度无效");
    EXPECT_EQ(parse_public_key("a\nb\nc\n").error(), "公钥格式无效");
}

}  // namespace
}  // namespace qh::updater
