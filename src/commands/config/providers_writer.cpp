// Changes to the providers and models of the configuration document.

#include <fmt/format.h>

#include "commands/config/config.h"
#include "commands/config/internal.h"
#include "commands/config/providers.h"
#include "core/logger.h"
#include "core/quote.h"

namespace qh::commands::config {

namespace {

// Edits the stored providers, available models and primary model. Each public function passes a
// lambda to update_config_document and returns a text for display once the update has succeeded.
// Providers sit under models.providers, available models under agents.defaults.models with
// "provider/id" keys, and the primary id under agents.defaults.model, so a change to a provider
// has to reach the other places too. stored_model builds one model record, filling in the
// provider's API type, the input "text" and zero prices where the model gives none.
Document stored_model(const ModelConfig& m, const std::string& api_type) {
    Document o = Document::object();
    o["id"] = m.id;
    o["name"] = m.name;
    o["api"] = m.api.value_or(api_type);
    o["input"] = m.input.empty() ? Document::array({"text"}) : Document(m.input);
    // A limit or flag that was not given is left out of the record, not written as null.
    if (m.context_window) o["contextWindow"] = *m.context_window;
    if (m.max_tokens) o["maxTokens"] = *m.max_tokens;
    if (m.reasoning) o["reasoning"] = *m.reasoning;
    if (m.cost) {
        // A braced list of pairs that each start with a text becomes a JSON object, not an array.
        o["cost"] = {{"input", m.cost->input},
                     {"output", m.cost->output},
                     {"cacheRead", m.cost->cache_read},
                     {"cacheWrite", m.cost->cache_write}};
    } else {
        o["cost"] = {{"input", 0}, {"output", 0}, {"cacheRead", 0}, {"cacheWrite", 0}};
    }
    return o;
}

}  // namespace

Result<Json> save_provider(const std::string& provider, const std::string& base_url,
                           const std::optional<std::string>& api_key, const std::string& api_type,
                           const std::vector<ModelConfig>& models) {
    log::info(kLog, "[保存 Provider] 保存 Provider: {} ({} 个模型)", provider, models.size());
    QH_CHECK(update_config_document([&](Document& doc) -> Result<void> {
        Document& providers = ensure_objects(doc, {"models", "providers"});
        Document& available = ensure_objects(doc, {"agents", "defaults", "models"});

        // The entry is built from nothing, so models missing from the new list disappear from the
        // provider.
        Document entry = Document::object();
        entry["baseUrl"] = base_url;
        Document list = Document::array();
        for (const auto& m : models) list.push_back(stored_model(m, api_type));
        entry["models"] = std::move(list);

        // A missing key and an empty key both mean that no new one was entered, and the stored key
        // is looked up instead. If there is none either, the entry gets no apiKey member.
        if (api_key && !api_key->empty()) {
            entry["apiKey"] = *api_key;
            log::info(kLog, "[保存 Provider] 使用新的 API Key");
        } else if (const Document* old = find_path(providers, {provider, "apiKey"}); old && old->is_string()) {
            entry["apiKey"] = *old;
            log::info(kLog, "[保存 Provider] 保留原有的 API Key");
        }
        // Replaces the old entry as a whole, so it must come after the old key has been read from
        // it.
        providers[provider] = std::move(entry);

        // Saving also makes each model available: provider "demo" with model "m1" gives the key
        // "demo/m1". A value already under that key is replaced by an empty object.
        for (const auto& m : models) available[fmt::format("{}/{}", provider, m.id)] = Document::object();
        ensure_objects(doc, {"meta"})["lastTouchedAt"] = time_text_now();
        return Ok();
    }));
    log::info(kLog, "[保存 Provider] ✓ Provider {} 保存成功", provider);
    return Json(fmt::format("Provider {} 已保存", cut_quote(provider)));
}

// Removes the provider, its available models and the primary model if it belongs to the provider.
// Parts that do not exist are no error, so an unknown name also ends with the success text.
Result<Json> delete_provider(const std::string& name) {
    log::info(kLog, "[删除 Provider] 删除 Provider: {}", name);
    QH_CHECK(update_config_document([&](Document& doc) -> Result<void> {
        if (!doc.is_object()) return Ok();
        // The slash keeps the deletion of "demo" from also matching "demo2/m1".
        const std::string prefix = name + "/";
        // contains() is asked first because doc["models"] would create the member when it is
        // missing.
        if (auto* models = doc.contains("models") ? &doc["models"] : nullptr; models && models->is_object()) {
            auto it = models->find("providers");
            if (it != models->end() && it->is_object()) it->erase(name);
        }
        // Read through primary_model so that both forms count, a plain text and an object with a
        // `primary` member.
        auto primary = primary_model(doc);
        auto agents = doc.find("agents");
        // Ending early is a success: without agents.defaults there is nothing further to remove.
        if (agents == doc.end() || !agents->is_object()) return Ok();
        auto defaults = agents->find("defaults");
        if (defaults == agents->end() || !defaults->is_object()) return Ok();
        auto available = defaults->find("models");
        if (available != defaults->end() && available->is_object()) {
            // The keys are collected first, since erasing during the loop would invalidate the
            // iterator it stands on.
            std::vector<std::string> doomed;
            for (auto it = available->begin(); it != available->end(); ++it)
                if (it.key().starts_with(prefix)) doomed.push_back(it.key());
            for (const auto& key : doomed) available->erase(key);
        }
        // Erases the whole member, so in the object form anything stored beside `primary` goes
        // too.
        if (primary && primary->starts_with(prefix)) defaults->erase("model");
        return Ok();
    }));
    log::info(kLog, "[删除 Provider] ✓ Provider {} 已删除", name);
    return Json(fmt::format("Provider {} 已删除", cut_quote(name)));
}

Result<Json> set_primary_model(const std::string& id) {
    log::info(kLog, "[设置主模型] 设置主模型: {}", id);
    QH_CHECK(update_config_document([&](Document& doc) -> Result<void> {
        // Stores a plain text, which replaces an object form. The overview marks a model as
        // primary only if this id has the full "provider/id" form.
        ensure_objects(doc, {"agents", "defaults"})["model"] = id;
        return Ok();
    }));
    log::info(kLog, "[设置主模型] ✓ 主模型已设置为: {}", id);
    return Json(fmt::format("主模型已设置为 {}", cut_quote(id)));
}

Result<Json> add_available_model(const std::string& id) {
    log::info(kLog, "[添加模型] 添加模型到可用列表: {}", id);
    QH_CHECK(update_config_document([&](Document& doc) -> Result<void> {
        // Ids are object keys, so adding one twice leaves a single entry.
        ensure_objects(doc, {"agents", "defaults", "models"})[id] = Document::object();
        return Ok();
    }));
    log::info(kLog, "[添加模型] ✓ 模型 {} 已添加", id);
    return Json(fmt::format("模型 {} 已添加", cut_quote(id)));
}

Result<Json> remove_available_model(const std::string& id) {
    log::info(kLog, "[移除模型] 从可用列表移除模型: {}", id);
    QH_CHECK(update_config_document([&](Document& doc) -> Result<void> {
        // Looked up first so that the chain of [] below only walks members that exist and creates
        // none. Removing an id that is not listed changes nothing, and the primary model is left
        // as it is.
        const Document* models = find_path(doc, {"agents", "defaults", "models"});
        if (models && models->is_object()) doc["agents"]["defaults"]["models"].erase(id);
        return Ok();
    }));
    log::info(kLog, "[移除模型] ✓ 模型 {} 已移除", id);
    return Json(fmt::format("模型 {} 已移除", cut_quote(id)));
}

}  // namespace qh::commands::config
