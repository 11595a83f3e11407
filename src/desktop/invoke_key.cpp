#include "desktop/invoke_key.h"

#include <sodium.h>

#include <array>

#include "platform/system.h"

namespace qh::desktop {

InvokeKey InvokeKey::generate() {
    std::array<unsigned char, 32> bytes{};
    qh::platform::random_bytes(bytes.data(), bytes.size());
    std::string hex(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    hex.pop_back();
    sodium_memzero(bytes.data(), bytes.size());
    return InvokeKey(std::move(hex));
}

bool InvokeKey::matches(std::string_view candidate) const {
    // The length is no secret; the content is compared without an early exit.
    if (text_.empty() || candidate.size() != text_.size()) return false;
    return sodium_memcmp(candidate.data(), text_.data(), text_.size()) == 0;
}

}  // namespace qh::desktop
