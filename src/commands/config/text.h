#pragma once
// Unicode casing (ICU, root locale), character counts and time text; public, so other areas
// case and count text the way the configuration commands do.

#include <cstddef>
#include <string>
#include <string_view>

namespace qh::commands::config {

std::string to_lower_unicode(std::string_view text);
std::string to_upper_unicode(std::string_view text);
// Code points of valid UTF-8 (continuation bytes are not counted).
std::size_t count_chars(std::string_view utf8);
// The current UTC time as RFC 3339 with "+00:00" and a 0/3/6/9-digit fraction.
std::string time_text_now();
std::string time_text(long long seconds, long nanos);

}  // namespace qh::commands::config
