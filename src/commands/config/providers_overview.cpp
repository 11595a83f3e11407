// The AI overview: the primary model, the configured providers with masked keys, the available models.

#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "commands/config/config.h"
#include "commands/config/internal.h"
#include "commands/config/providers.h"
#include "core/logger.h"
#include "utils/sandbox.h"

namespace qh::commands::config {

// Builds a summary of the AI configuration as JSON without changing the document. get_ai_config
// loads the document, takes the primary model's id from it, lists the keys of the available models
// and turns each provider entry into a summary through configured_provider and model_info_answer.
// Malformed parts are tolerated: they become null or empty text or are left out, and only a failed
// load is returned as an error. delete_provider uses primary_model as well, so both agree on which
// id is the primary one.
std::optional<std::string> primary_model(const Document& doc) {
    const Document* model = find_path(doc, {"agents", "defaults", "model"});
    if (!model) return std::nullopt;
    if (model->is_string()) return model->get<std::string>();
    if (model->is_object()) {
        auto it = model->find("primary");
        if (it != model->end() && it->is_string()) return it->get<std::string>();
    }
    return std::nullopt;
}

namespace {

std::string shown(const std::optional<std::string>& v) { return v ? *v : "(无)"; }

// Keeps the first and last four characters, counted as code points so that a multi-byte character
// is not cut in half. Up to 8 characters give just "****", because head and tail together would
// show the whole key. "abcdefghij" has 10 characters and becomes "abcd...ghij".
std::string mask_api_key(std::string_view key) {
    std::size_t n = count_chars(key);
    if (n <= 8) return "****";
    // Turns a character index into the offset of that character's first byte by passing over UTF-8
    // continuation bytes (10xxxxxx). An index past the last character gives the size, which substr
    // still accepts.
    auto byte_of_char = [&](std::size_t index) {
        std::size_t chars = 0;
        for (std::size_t i = 0; i < key.size(); ++i) {
            if ((static_cast<unsigned char>(key[i]) & 0xC0) != 0x80) {
                if (chars == index) return i;
                ++chars;
            }
        }
        return key.size();
    };
    // n is at least 9 here, so n - 4 cannot wrap around and the tail starts after the head.
    std::size_t head = byte_of_char(4), tail = byte_of_char(n - 4);
    return fmt::format("{}...{}", key.substr(0, head), key.substr(tail));
}

// Gives null where read_optional_u32 would report an error, so one odd number does not fail the
// overview. 4294967295 is returned, while 4294967296 and -1 give null.
Json optional_u32_of(const Document& model, const char* key) {
    auto it = model.find(key);
    if (it == model.end() || !it->is_number_unsigned()) return nullptr;
    auto n = it->get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) return nullptr;
    return n;
}

// Returns nothing for a record that is not an object or has no text id, and the caller then leaves
// it out. A missing name falls back to the id.
std::optional<Json> model_info_answer(const Document& model, const std::string& provider,
                                      const std::optional<std::string>& primary) {
    if (!model.is_object()) return std::nullopt;
    auto id_it = model.find("id");
    if (id_it == model.end() || !id_it->is_string()) return std::nullopt;
    std::string id = id_it->get<std::string>();
    auto name_it = model.find("name");
    std::string name = name_it != model.end() && name_it->is_string() ? name_it->get<std::string>() : id;
    // Same form as the keys save_provider writes: provider "demo" and id "m1" give "demo/m1". The
    // primary id must equal this text exactly to be marked.
    std::string full_id = fmt::format("{}/{}", provider, id);
    bool is_primary = primary && *primary == full_id;
    log::info(kLog, "[AI 配置] 解析模型: {} (is_primary: {})", full_id, is_primary);
    auto api_it = model.find("api");

    Json info = Json::object();
    info["full_id"] = full_id;
    info["id"] = id;
    info["name"] = name;
    info["api_type"] = api_it != model.end() && api_it->is_string() ? Json(api_it->get<std::string>()) : Json(nullptr);
    info["context_window"] = optional_u32_of(model, "contextWindow");
    info["max_tokens"] = optional_u32_of(model, "maxTokens");
    info["is_primary"] = is_primary;
    return info;
}

Json configured_provider(const std::string& name, const Document& entry, const std::optional<std::string>& primary) {
    log::info(kLog, "[AI 配置] 解析 Provider: {}", name);
    Json p = Json::object();
    p["name"] = name;
    const Document* base = find_path(entry, {"baseUrl"});
    p["base_url"] = base && base->is_string() ? base->get<std::string>() : std::string();
    const Document* key = find_path(entry, {"apiKey"});
    // A key that is not text counts as absent. An empty text counts as present and is shown as
    // "****".
    bool has_key = key && key->is_string();
    p["api_key_masked"] = has_key ? Json(mask_api_key(key->get_ref<const std::string&>())) : Json(nullptr);
    p["has_api_key"] = has_key;

    Json models = Json::array();
    const Document* list = find_path(entry, {"models"});
    if (list && list->is_array()) {
        log::info(kLog, "[AI 配置] Provider {} 的 models 数组: {}", name, list->size());
        for (const auto& m : *list)
            if (auto info = model_info_answer(m, name, primary)) models.push_back(std::move(*info));
    } else {
        log::info(kLog, "[AI 配置] Provider {} 的 models 数组: {}", name, "(无)");
    }
    // This count can be lower than the array size logged above, since records without a usable id
    // were skipped.
    log::info(kLog, "[AI 配置] Provider {} 解析完成: {} 个模型", name, models.size());
    p["models"] = std::move(models);
    return p;
}

}  // namespace

Result<Json> get_ai_config() {
    log::info(kLog, "[AI 配置] 获取 AI 配置概览...");
    log::info(kLog, "[AI 配置] 配置文件路径: {}", sandbox::get_config_path());
    QH_TRY(doc, load_config_document());

    auto primary = primary_model(doc);
    log::info(kLog, "[AI 配置] 主模型: {}", shown(primary));

    // The ids are the member names of the object; their values are not looked at.
    Json available = Json::array();
    if (const Document* models = find_path(doc, {"agents", "defaults", "models"}); models && models->is_object())
        for (auto it = models->begin(); it != models->end(); ++it) available.push_back(it.key());
    log::info(kLog, "[AI 配置] 可用模型数: {}", available.size());

    const Document* providers = find_path(doc, {"models", "providers"});
    // The node may exist with the wrong type; it is then logged as existing but gives an empty
    // list below.
    log::info(kLog, "[AI 配置] providers 节点存在: {}", providers != nullptr);
    Json configured = Json::array();
    if (providers && providers->is_object()) {
        log::info(kLog, "[AI 配置] 找到 {} 个 Provider", providers->size());
        for (auto it = providers->begin(); it != providers->end(); ++it)
            configured.push_back(configured_provider(it.key(), it.value(), primary));
    } else {
        log::info(kLog, "[AI 配置] 未找到 providers 配置或格式不正确");
    }

    // The sizes are logged before the moves below, which take the contents out of both arrays.
    log::info(kLog, "[AI 配置] ✓ 最终结果 - 主模型: {}, {} 个 Provider, {} 个可用模型", shown(primary),
              configured.size(), available.size());
    Json out = Json::object();
    out["primary_model"] = optional_json(primary);
    out["configured_providers"] = std::move(configured);
    out["available_models"] = std::move(available);
    return out;
}

}  // namespace qh::commands::config
