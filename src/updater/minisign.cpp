/*
 * Decodes minisign keys and signatures and checks files against them with libsodium. Text is split
 * into lines, each Base64 line must decode to an exact length, and its bytes are cut into an
 * algorithm mark, a key ID and the key or signature. verify_file compares the key IDs, checks the
 * content by the method the mark chose, and then checks the trusted comment. Both public verify
 * functions initialise libsodium themselves, so callers need no set-up.
 */
#include "updater/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "platform/errors.h"
#include "platform/fd.h"

namespace qh::updater {

namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kHashChunk = 1u << 20;

// A final newline adds no empty line: "a\nb\n" gives two. Blank lines in between are kept, so the
// parsers can rely on positions. The views point into `text`, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

using Bytes = std::vector<std::uint8_t>;

// The decoded bytes of a Base64 line, which must have exactly `size` bytes.
Result<Bytes> decode_exact(std::string_view line, std::size_t size, const char* what) {
    auto text = base64_decode(line);
    if (!text) return Err(fmt::format("{}不是有效的 Base64", what));
    if (text->size() != size) return Err(fmt::format("{}长度无效", what));
    return Bytes(text->begin(), text->end());
}

// The array of 3 is two letters and the terminating null. The comparison is case-sensitive, which
// is all that tells "ED" from "Ed".
bool starts_with(const Bytes& bytes, const char (&prefix)[3]) {
    return bytes.size() >= 2 && bytes[0] == static_cast<std::uint8_t>(prefix[0]) &&
           bytes[1] == static_cast<std::uint8_t>(prefix[1]);
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const Bytes& bytes, std::size_t offset) {
    // at() throws when the source is too short; the exact lengths the callers demand first rule
    // that out.
    for (std::size_t i = 0; i < N; ++i) out[i] = bytes.at(offset + i);
}

Result<void> verify_detached(const Signature& sig, const PublicKey& key, const unsigned char* message,
                             unsigned long long length) {
    if (crypto_sign_verify_detached(sig.signature.data(), message, length, key.key.data()) != 0) {
        return Err("签名与更新包内容不符");
    }
    return Ok();
}

// Reads from the descriptor's current position to the end in pieces of 1 MiB, so memory use does
// not grow with the file. The signature is then checked over the 64-byte digest, not the content.
Result<void> verify_prehashed(const Signature& sig, const PublicKey& key, int fd) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> buffer(kHashChunk);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A signal that interrupts the read is not a failure; the same read is made again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Err(fmt::format("读取更新包失败: {}", platform::os_error_text(errno)));
        if (n == 0) break;
        crypto_generichash_update(&state, buffer.data(), static_cast<unsigned long long>(n));
    }
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, digest, sizeof digest);
    return verify_detached(sig, key, digest, sizeof digest);
}

Result<void> verify_whole(const Signature& sig, const PublicKey& key, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Err(fmt::format("读取更新包失败: {}", platform::os_error_text(errno)));
    const auto size = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file is checked as an empty message.
    if (size == 0) return verify_detached(sig, key, nullptr, 0);
    // The one-call check needs the message in one contiguous piece; mapping gives that without a
    // buffer of the file's size.
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) return Err(fmt::format("读取更新包失败: {}", platform::os_error_text(errno)));
    auto result = verify_detached(sig, key, static_cast<const unsigned char*>(data), size);
    ::munmap(data, size);
    return result;
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
    // Four characters carry three bytes, and the extra 3 leaves room for an incomplete last group:
    // 88 characters get 69 bytes of room for the 64 they encode.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium reports where it stopped instead of failing on a foreign
    // character, so the end must be compared too. No characters are set to be ignored, so even a
    // line break is refused.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return Err("不是有效的 Base64");
    }
    out.resize(length);
    return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
    const auto lines = lines_of(text);
    std::string_view key_line;
    // A single line is taken as the key itself. With a comment line first, the second line is the
    // key and later lines are ignored.
    if (lines.size() == 1) {
        key_line = lines[0];
    } else if (lines.size() >= 2 && lines[0].starts_with("untrusted comment:")) {
        key_line = lines[1];
    } else {
        return Err("公钥格式无效");
    }
    // 42 bytes are 2 of algorithm mark, 8 of key ID and 32 of key, hence the offsets 2 and 10
    // below.
    QH_TRY(bytes, decode_exact(key_line, 42, "公钥"));
    if (!starts_with(bytes, "Ed")) return Err("公钥算法不受支持");
    PublicKey key;
    copy_into(key.key_id, bytes, 2);
    copy_into(key.key, bytes, 10);
    return key;
}

Result<PublicKey> decode_public_key(std::string_view base64_text) {
    auto text = base64_decode(base64_text);
    if (!text) return Err("公钥不是有效的 Base64");
    return parse_public_key(*text);
}

Result<Signature> parse_signature(std::string_view text) {
    const auto lines = lines_of(text);
    // Lines after the fourth are ignored.
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrustedPrefix)) {
        return Err("签名格式无效");
    }
    // 74 bytes are 2 of algorithm mark, 8 of key ID and 64 of signature.
    QH_TRY(main, decode_exact(lines[1], 74, "签名"));
    Signature sig;
    if (starts_with(main, "ED")) {
        sig.prehashed = true;
    } else if (starts_with(main, "Ed")) {
        sig.prehashed = false;
    } else {
        return Err("签名算法不受支持");
    }
    copy_into(sig.key_id, main, 2);
    copy_into(sig.signature, main, 10);
    sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    QH_TRY(global, decode_exact(lines[3], 64, "全局签名"));
    copy_into(sig.global_signature, global, 0);
    return sig;
}

Result<void> verify_trusted_comment(const PublicKey& key, const Signature& sig) {
    // sodium_init answers 1 when it has already run, so only a negative value is a failure.
    if (sodium_init() < 0) return Err("无法初始化签名库");
    if (sig.key_id != key.key_id) return Err("签名的密钥 ID 与公钥不符");
    // The signed message is the 64 raw signature bytes followed by the comment without its prefix:
    // a comment of 20 bytes makes 84. This ties the comment to that one signature.
    std::string signed_text(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    signed_text += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size(),
                                    key.key.data()) != 0) {
        return Err("可信注释的签名无效");
    }
    return Ok();
}

Result<void> verify_file(const PublicKey& key, const Signature& sig, const std::string& path) {
    if (sodium_init() < 0) return Err("无法初始化签名库");
    if (sig.key_id != key.key_id) return Err("签名的密钥 ID 与公钥不符");
    // The content is read through this one descriptor, so another file renamed to `path` meanwhile
    // does not mix into the check.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return Err(fmt::format("读取更新包失败: {}", platform::os_error_text(errno)));
    QH_CHECK(sig.prehashed ? verify_prehashed(sig, key, fd.get()) : verify_whole(sig, key, fd.get()));
    return verify_trusted_comment(key, sig);
}

}  // namespace qh::updater
