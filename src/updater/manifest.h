#pragma once
// The update manifest {"version", "notes"?, "pub_date"?, "platforms": {"<platform>": {"url",
// "signature"}}} and the comparison of three-part versions.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qh::updater {

inline constexpr std::string_view kPlatform = "linux-x86_64";

// MAJOR.MINOR.PATCH with an optional leading "v"; nothing for anything else.
std::optional<std::array<unsigned long, 3>> parse_version(std::string_view text);

struct Manifest {
    std::string version;  // without the leading "v"
    std::string notes;
    std::string pub_date;
    std::string url;
    std::string signature;  // the .minisig text (decoded from Base64)
};

Result<Manifest> parse_manifest(std::string_view body, std::string_view platform = kPlatform);

// The manifest when its version is newer than `current`, nothing when it is equal or older.
Result<std::optional<Manifest>> newer_than(Manifest manifest, std::string_view current);

}  // namespace qh::updater
