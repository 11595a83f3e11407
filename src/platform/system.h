#pragma once
// The user's home, randomness, system words and the user PATH block.

#include <cstddef>
#include <optional>
#include <string>

#include "core/result.h"

namespace qh::platform {

// $HOME when set and not empty, else the password database; nothing when both fail.
std::optional<std::string> home_dir();

// Cryptographically secure random bytes.
void random_bytes(void* buffer, std::size_t size);
// `size` random bytes as lower-case hex (twice as many characters); the raw bytes are zeroed.
std::string random_hex(std::size_t size);

// "x86_64", "aarch64", ...
std::string machine_arch();
// A short description of the OS release, e.g. "Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64".
Result<std::string> os_version();

// Adds an idempotent marked block to ~/.profile (and ~/.bashrc when it exists) that puts `dir`
// at the front of PATH. A second call with the same dir changes nothing.
Result<void> add_user_path_block(const std::string& home, const std::string& dir);
bool has_user_path_block(const std::string& home, const std::string& dir);

}  // namespace qh::platform
