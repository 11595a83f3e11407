#pragma once
// Pieces the diagnostics files share.

#include <string_view>

namespace qh::commands::diagnostics {

inline constexpr const char* kLog = "quillmar_helper::commands::diagnostics";

inline bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

}  // namespace qh::commands::diagnostics
