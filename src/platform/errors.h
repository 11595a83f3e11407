#pragma once
// Texts for system error numbers.

#include <cstring>
#include <string>

#include <fmt/format.h>

namespace qh::platform {

// The system's text alone: "No such file or directory".
inline std::string error_text(int err) { return std::strerror(err); }

// The system's text with its number: "No such file or directory (os error 2)".
inline std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

}  // namespace qh::platform
