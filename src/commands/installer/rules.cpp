/*
 * Judges and formats installer text: which Node versions are new enough, which registry addresses
 * are accepted, how arguments are shown in the log, and which npm output points to a network
 * failure. The functions share no state, and none runs a process or touches a file.
 * is_network_failure expects text that is already lowercase, such as to_lower_ascii gives.
 */
#include "commands/installer/installer.h"

#include <cstdint>

#include "commands/installer/internal.h"
#include "core/build_settings.h"
#include "core/text.h"

namespace qh::commands::installer {

std::string to_lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Passes from 22.16 up: v22.16.0 gives 22 and 16 and passes, v22.15.1 fails, and 23.0.0 passes on
// its first number alone.
bool is_node_version_ok(const std::optional<std::string>& version) {
    if (!version) return false;
    std::string_view text = text::trim(*version);
    std::string_view rest = text;
    while (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
    std::vector<std::uint64_t> numbers;
    std::size_t pos = 0;
    while (true) {
        std::size_t dot = rest.find('.', pos);
        std::string_view part = rest.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        if (!part.empty() && part.front() == '+') part.remove_prefix(1);
        bool digits = !part.empty();
        std::uint64_t value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') {
                digits = false;
                break;
            }
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            // Tested after each digit, so the 64-bit value cannot overflow however long the part
            // is.
            if (value > 4294967295ULL) {
                digits = false;
                break;
            }
        }
        // A part that is no number is skipped, not refused: 22.x.16 leaves 22 and 16.
        if (digits) numbers.push_back(value);
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    if (numbers.empty()) return false;
    if (numbers[0] > 22) return true;
    return numbers[0] == 22 && numbers.size() > 1 && numbers[1] > 15;
}

Result<void> check_registry(std::string_view registry) {
    // The text is tested before trimming, so a line feed at the end is refused too; in .npmrc it
    // would end the registry line early.
    for (unsigned char c : registry) {
        if (c < 0x20 || c == 0x7f) return Err("registry 地址无效：不能包含控制字符");
    }
    std::string lowered = to_lower_ascii(std::string(text::trim(registry)));
    for (std::string_view scheme : {"http://", "https://"}) {
        if (lowered.starts_with(scheme) && lowered.size() > scheme.size()) return Ok();
    }
    return Err("registry 地址无效：仅支持 http:// 或 https:// 开头的地址");
}

std::string format_arg_list(const std::vector<std::string>& args) {
    std::string out = "[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += ", ";
        out += '"';
        for (char c : args[i]) {
            if (c == '\\' || c == '"') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

bool is_network_failure(std::string_view lowered) {
    const std::string host = build::kCodeHost;
    const std::string phrases[] = {
        "npm error code 128",
        "an unknown git error occurred",
        "ls-remote ssh://git@" + host + "/",
        "ls-remote https://" + host + "/",
        "rpc failed",
        "curl 28",
        "connection was reset",
        "recv failure",
        "expected flush after ref listing",
        "fatal: unable to access",
        "remote end hung up unexpectedly",
    };
    for (const auto& p : phrases)
        if (lowered.find(p) != std::string_view::npos) return true;
    return false;
}

}  // namespace qh::commands::installer
