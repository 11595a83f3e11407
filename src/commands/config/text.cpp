// Unicode casing, character counts and time text.

#include <time.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include "commands/config/text.h"

namespace qh::commands::config {

namespace {

// The text with `change` applied to it as Unicode (root locale).
template <class Change>
std::string with_unicode_case(std::string_view text, Change change) {
    // ICU works on UTF-16, so the text is converted there and back. Its length can change: "ß" in
    // upper case is "SS". The size is passed as int32_t, so the text must stay below 2 GiB.
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    change(u);
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

std::string to_lower_unicode(std::string_view text) {
    // The root locale keeps the result independent of the user's language; Turkish rules would
    // turn "I" into a dotless "ı".
    return with_unicode_case(text, [](icu::UnicodeString& u) { u.toLower(icu::Locale::getRoot()); });
}

std::string to_upper_unicode(std::string_view text) {
    return with_unicode_case(text, [](icu::UnicodeString& u) { u.toUpper(icu::Locale::getRoot()); });
}

std::size_t count_chars(std::string_view utf8) {
    std::size_t n = 0;
    // "é" is the two bytes C3 A9; A9 is a continuation byte, so the count is 1.
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string time_text(long long seconds, long nanos) {
    time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    // Gives UTC, which the fixed "+00:00" relies on, and fills a local tm instead of a buffer
    // shared between threads.
    gmtime_r(&t, &tm);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    // Picks the shortest fraction that loses nothing: 5000000 gives ".005", 250000 gives
    // ".000250", 7 gives ".000000007", and 0 gives none.
    if (nanos != 0) {
        if (nanos % 1000000 == 0)
            out += fmt::format(".{:03}", nanos / 1000000);
        else if (nanos % 1000 == 0)
            out += fmt::format(".{:06}", nanos / 1000);
        else
            out += fmt::format(".{:09}", nanos);
    }
    return out + "+00:00";
}

std::string time_text_now() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return time_text(ts.tv_sec, ts.tv_nsec);
}

}  // namespace qh::commands::config
