#pragma once
// Small UTF-8 and line helpers: White_Space, trimming, UTF-8 validity and line splitting.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qh::text {

// Length in bytes of the Unicode White_Space character that starts `s` at `i`, or 0.
inline std::size_t space_at(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    if (i >= s.size()) return 0;
    unsigned char c = b(i);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && i + 1 < s.size() && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
    if (i + 2 >= s.size()) return 0;
    unsigned char c1 = b(i + 1), c2 = b(i + 2);
    if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
    if (c == 0xE2 && c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF))
        return 3;                                         // U+2000..200A, 2028, 2029, 202F
    if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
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

// `prefix` (lower-case ASCII) starts `text`, ASCII letters compared without case.
inline bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// Length of the valid UTF-8 sequence at `i` (i < s.size()), or, when it is broken, the length
// of its longest valid prefix (at least 1) as a negative number.
inline int utf8_sequence(std::string_view s, std::size_t i) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = at(i);
    if (c < 0x80) return 1;
    int need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;  // overlong
        if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;  // overlong
        if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return -1;
    }
    for (int k = 1; k <= need; ++k) {
        if (i + static_cast<std::size_t>(k) >= s.size()) return -k;
        unsigned char b = at(i + static_cast<std::size_t>(k));
        if (b < lo || b > hi) return -k;
        lo = 0x80;
        hi = 0xBF;
    }
    return need + 1;
}

inline bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        int n = utf8_sequence(s, i);
        if (n < 0) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

// LF ends a line and a CR before it goes; a last piece without LF is a line as it is; an empty
// text has no lines.
inline std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// Splits a stream's bytes into lines as they come: LF ends a line, a CR before it goes, a last
// piece without LF counts unless it is empty. Lines that are not valid UTF-8 are dropped when asked.
class LineSplitter {
public:
    enum Invalid { kKeepInvalid, kDropInvalid };
    explicit LineSplitter(Invalid invalid = kKeepInvalid) : drop_invalid_(invalid == kDropInvalid) {}

    template <class Sink>
    void feed(std::string_view bytes, Sink&& sink) {
        for (auto lf = bytes.find('\n'); lf != std::string_view::npos; lf = bytes.find('\n')) {
            pending_.append(bytes.substr(0, lf));
            flush(sink);
            bytes.remove_prefix(lf + 1);
        }
        pending_.append(bytes);
    }
    template <class Sink>
    void finish(Sink&& sink) {
        if (!pending_.empty()) flush(sink);
    }

private:
    template <class Sink>
    void flush(Sink& sink) {
        if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
        if (!drop_invalid_ || is_valid_utf8(pending_)) sink(std::move(pending_));
        pending_.clear();
    }
    bool drop_invalid_;
    std::string pending_;
};

}  // namespace qh::text
