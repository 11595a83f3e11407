#pragma once
// Bounds for what the program repeats of its inputs: quoted texts in answers and log lines are
// cut, and JSON values nest no deeper than the configuration reader accepts.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json.h"

namespace qh {

// Characters of an input that an answer or a log line quotes.
inline constexpr std::size_t kQuoteLimit = 300;

// Levels of arrays and objects the configuration reader accepts (and so every writer and argument).
inline constexpr std::size_t kMaxNesting = 128;

// `text` when it has at most `max_chars` characters (UTF-8 sequences; a broken byte counts as
// one); otherwise its first `max_chars` characters and a marker with the full count. A sequence
// is never split.
std::string cut_quote(std::string_view text, std::size_t max_chars = kQuoteLimit);

// True when the value holds arrays or objects nested more than `limit` levels (the value itself
// being level 1). Walks without recursion.
bool nests_deeper_than(const Document& value, std::size_t limit = kMaxNesting);

// The reader's description of a value nested too deep.
std::string nesting_text(std::size_t limit = kMaxNesting);

}  // namespace qh
