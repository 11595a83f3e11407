/*
 * Bounds repeated input in two ways: by cutting text on character boundaries and by measuring JSON
 * nesting with an explicit stack.
 */
#include "core/quote.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "core/text.h"

namespace qh {

namespace {

// Byte length of the character at `i`; a broken sequence counts as one character of its valid prefix.
std::size_t char_length(std::string_view text, std::size_t i) {
    // At least 1 even for broken bytes, so the loop in cut_quote advances.
    const int n = text::utf8_sequence(text, i);
    return static_cast<std::size_t>(n < 0 ? -n : n);
}

}  // namespace

std::string cut_quote(std::string_view text, std::size_t max_chars) {
    std::size_t chars = 0, end = 0;
    // Counts on past the limit because the marker gives the total: "abcde" with limit 3 has end =
    // 3 and chars = 5.
    for (std::size_t i = 0; i < text.size(); i += char_length(text, i)) {
        if (chars == max_chars) end = i;
        ++chars;
    }
    if (chars <= max_chars) return std::string(text);
    return fmt::format("{}…(已截断，共 {} 个字符)", text.substr(0, end), chars);
}

bool nests_deeper_than(const Document& value, std::size_t limit) {
    std::vector<std::pair<const Document*, std::size_t>> stack{{&value, 1}};
    while (!stack.empty()) {
        auto [v, depth] = stack.back();
        stack.pop_back();
        if (!v->is_structured()) continue;
        // Scalars add no level: [[1]] has depth 2, so limit 1 answers true and limit 2 false.
        if (depth > limit) return true;
        for (const auto& child : *v) {
            if (child.is_structured()) stack.emplace_back(&child, depth + 1);
        }
    }
    return false;
}

std::string nesting_text(std::size_t limit) { return fmt::format("nesting deeper than {} levels", limit); }

}  // namespace qh
