/*
 * Turns the JSON text of an update manifest into a Manifest for one platform and decides whether
 * that is newer than a given version. Parsing stops at the first failure, so a Manifest comes back
 * only with a parsable version, a non-empty url and a signature already decoded from Base64. No
 * signature is checked here. newer_than parses both versions again itself, so it does not depend
 * on where its Manifest came from.
 */
#include "updater/manifest.h"

#include <charconv>

#include <fmt/format.h>

#include "core/json.h"
#include "updater/minisign.h"

namespace qh::updater {

namespace {

// A missing key and a value that is not a string both give an empty text, so a malformed optional
// field does not fail the manifest.
std::string optional_text(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Result<std::string> required_text(const Json& obj, const char* key, std::string_view where) {
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_string() || it->get<std::string>().empty()) {
        return Err(fmt::format("更新清单格式无效: {}缺少 \"{}\"", where, key));
    }
    return it->get<std::string>();
}

}  // namespace

// "v1.2.10" gives {1, 2, 10}. "1.2" fails at the missing second dot, "1.2.3-rc1" because text is
// left after the third number, and a number too large for unsigned long because from_chars reports
// an error.
std::optional<std::array<unsigned long, 3>> parse_version(std::string_view text) {
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    std::array<unsigned long, 3> parts{};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            if (p == end || *p != '.') return std::nullopt;
            ++p;
        }
        if (p == end || *p < '0' || *p > '9') return std::nullopt;
        auto [next, ec] = std::from_chars(p, end, parts[i]);
        if (ec != std::errc()) return std::nullopt;
        p = next;
    }
    if (p != end) return std::nullopt;
    return parts;
}

Result<Manifest> parse_manifest(std::string_view body, std::string_view platform) {
    Json doc = Json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return Err("更新清单格式无效: 不是 JSON 对象");
    Manifest m;
    QH_TRY(version, required_text(doc, "version", ""));
    if (!parse_version(version)) return Err(fmt::format("更新清单中的版本号无效: {}", version));
    m.version = version.front() == 'v' || version.front() == 'V' ? version.substr(1) : version;
    m.notes = optional_text(doc, "notes");
    m.pub_date = optional_text(doc, "pub_date");
    const auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object()) return Err("更新清单格式无效: 缺少 \"platforms\"");
    const auto entry = platforms->find(std::string(platform));
    if (entry == platforms->end() || !entry->is_object()) {
        return Err(fmt::format("更新清单中没有 {} 平台的更新包", platform));
    }
    const std::string where = fmt::format("{} ", platform);
    QH_TRY(url, required_text(*entry, "url", where));
    QH_TRY(signature, required_text(*entry, "signature", where));
    auto text = base64_decode(signature);
    if (!text) return Err(fmt::format("更新清单格式无效: {} 的签名不是有效的 Base64", platform));
    m.url = std::move(url);
    m.signature = std::move(text).value();
    return m;
}

Result<std::optional<Manifest>> newer_than(Manifest manifest, std::string_view current) {
    const auto latest = parse_version(manifest.version);
    const auto running = parse_version(current);
    if (!latest) return Err(fmt::format("更新清单中的版本号无效: {}", manifest.version));
    if (!running) return Err(fmt::format("当前版本号无效: {}", current));
    // Arrays compare element by element as numbers, so 1.10.0 is newer than 1.9.9, which a
    // comparison of the texts would reverse.
    if (*latest <= *running) return std::optional<Manifest>{};
    return std::optional<Manifest>(std::move(manifest));
}

}  // namespace qh::updater
