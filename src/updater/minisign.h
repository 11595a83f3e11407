#pragma once
// minisign public keys and signatures, verified with libsodium: Ed25519 over the BLAKE2b-512
// hash of the file ("ED") or over the file itself (legacy "Ed"), and the global signature over
// the signature followed by the trusted comment.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qh::updater {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = true;  // "ED"; false for legacy "Ed"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The public-key text (an untrusted comment line and the key line), or the key line alone.
Result<PublicKey> parse_public_key(std::string_view text);
// The build setting's form: Base64 of the public-key text.
Result<PublicKey> decode_public_key(std::string_view base64_text);

// The four lines of a .minisig text.
Result<Signature> parse_signature(std::string_view text);

// Standard Base64 (with padding); nothing on any other character.
Result<std::string> base64_decode(std::string_view text);

// Verifies the global signature over the signature and its trusted comment (no file needed).
Result<void> verify_trusted_comment(const PublicKey& key, const Signature& sig);

// Verifies the file at `path` and the trusted comment; the whole file is read, never more than once.
Result<void> verify_file(const PublicKey& key, const Signature& sig, const std::string& path);

}  // namespace qh::updater
