#include "desktop/invoke_key.h"

#include <sodium.h>

#include "platform/system.h"

namespace qh::desktop {

InvokeKey InvokeKey::generate() { return InvokeKey(qh::platform::random_hex(32)); }

bool InvokeKey::matches(std::string_view candidate) const {
    // The length is no secret; the content is compared without an early exit.
    if (text_.empty() || candidate.size() != text_.size()) return false;
    return sodium_memcmp(candidate.data(), text_.data(), text_.size()) == 0;
}

}  // namespace qh::desktop
