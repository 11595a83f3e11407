#pragma once
// Small UTF-8 helpers shared by the text rules and the runners.

#include <cstddef>
#include <string_view>

namespace qh::platform::text {

// Length in bytes of the Unicode White_Space character that starts `s` at `i`, or 0.
inline std::size_t space_at(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    if (i >= s.size()) return 0;
    unsigned char c = b(i);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && i + 1 < s.size() && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
    if (i + 2 >= s.size()) return 0;
    unsigned char c1 = b(i + 1), c2 = b(i + 2);
    if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;                  // U+1680
    if (c == 0xE2 && c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF))
        return 3;                                                          // U+2000..200A, 2028, 2029, 202F
    if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;                  // U+205F
    if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;                  // U+3000
    return 0;
}

// Length of the White_Space character that ends `s` at byte `end` (exclusive), or 0.
inline std::size_t space_before(std::string_view s, std::size_t end) {
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        if (space_at(s, end - len) == len) return len;
    }
    return 0;
}

inline std::string_view trim(std::string_view s) {
    std::size_t begin = 0, end = s.size();
    while (std::size_t n = space_at(s, begin)) begin += n;
    while (end > begin) {
        std::size_t n = space_before(s, end);
        if (n == 0 || end - n < begin) break;
        end -= n;
    }
    return s.substr(begin, end - begin);
}

}  // namespace qh::platform::text
