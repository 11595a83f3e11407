// AI providers and models: save, overview, delete, primary and available models.

#include <array>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "commands/config.h"
#include "commands/config_internal.h"
#include "core/logger.h"
#include "utils/sandbox.h"

namespace qh::commands::config {

namespace {

// Each price starts at 0, so a key left out of the input reads as zero. Whether a cost was given
// at all is held by the optional around this struct in ModelConfig.
struct ModelCostConfig {
    double input = 0, output = 0, cache_read = 0, cache_write = 0;
};

// One entry of the "models" argument after type checks. The optionals keep "not given" apart from
// a real value: stored_model leaves out contextWindow, maxTokens and reasoning when they are
// empty, but fills in a fallback for api, input and cost.
struct ModelConfig {
    std::string id;
    std::string name;
    std::optional<std::string> api;
    std::vector<std::string> input;
    std::optional<std::uint32_t> context_window;
    std::optional<std::uint32_t> max_tokens;
    std::optional<bool> reasoning;
    std::optional<ModelCostConfig> cost;
};

// A null pointer means the key was missing, a JSON null that it was sent as null. Optional fields
// treat both alike, and the pointer is tested first so that it is not dereferenced.
bool absent(const Document* v) { return v == nullptr || v->is_null(); }

// Takes integers and fractions alike and widens them to double. A number in quotes, such as "3",
// is refused.
Result<double> read_price(const Document& v) {
    if (!v.is_number()) return Err(describe_mismatch(v, "f64"));
    return v.get<double>();
}

// Accepts the prices by key in an object or by position in an array, and turns null into an empty
// optional. The first value that is not a number fails the whole cost.
Result<std::optional<ModelCostConfig>> deserialize_model_cost_config(const Document& v) {
    if (v.is_null()) return std::optional<ModelCostConfig>{};
    ModelCostConfig c;
    // Index i means the same price here, in the key list below and in the array form, so all three
    // must keep one order. The array [3, 15] gives input 3 and output 15 and leaves both cache
    // prices at 0.
    double* slots[] = {&c.input, &c.output, &c.cache_read, &c.cache_write};
    if (v.is_object()) {
        const char* keys[] = {"input", "output", "cacheRead", "cacheWrite"};
        for (int i = 0; i < 4; ++i) {
            auto it = v.find(keys[i]);
            // Only a missing key keeps the default. A key present with null goes on to read_price
            // and is refused.
            if (it == v.end()) continue;
            QH_TRY(price, read_price(*it));
            *slots[i] = price;
        }
        return std::optional<ModelCostConfig>(c);
    }
    if (v.is_array()) {
        // Shorter arrays, even empty ones, are fine; a fifth element would be written past the end
        // of slots.
        if (v.size() > 4) return Err(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
        for (std::size_t i = 0; i < v.size(); ++i) {
            QH_TRY(price, read_price(v[i]));
            *slots[i] = price;
        }
        return std::optional<ModelCostConfig>(c);
    }
    return Err(describe_mismatch(v, "struct ModelCostConfig"));
}

// Dereferences v without a test, so callers must rule out nullptr first. A JSON null is not a
// string and comes back as a mismatch.
Result<std::string> read_string(const Document* v) {
    if (!v->is_string()) return Err(describe_mismatch(*v, "a string"));
    return v->get<std::string>();
}

// The eight fields in declared order; nullptr = not given.
Result<ModelConfig> read_model_fields(const std::array<const Document*, 8>& f) {
    ModelConfig m;
    // Fields are checked one after another, so the first bad one decides the error. Just a missing
    // id is reported here; an explicit null passes this test and fails in read_string as a wrong
    // type.
    if (!f[0]) return Err("missing field `id`");
    QH_TRY(id, read_string(f[0]));
    if (!f[1]) return Err("missing field `name`");
    QH_TRY(name, read_string(f[1]));
    m.id = id;
    m.name = name;
    if (!absent(f[2])) {
        QH_TRY(api, read_string(f[2]));
        m.api = api;
    }
    // Unlike api, an explicit null is an error here, because the test is on the pointer alone. A
    // missing field leaves the list empty, which stored_model later replaces with "text".
    if (f[3]) {
        if (!f[3]->is_array()) return Err(describe_mismatch(*f[3], "a sequence"));
        for (const auto& kind : *f[3]) {
            QH_TRY(text, read_string(&kind));
            m.input.push_back(text);
        }
    }
    // Missing or null leaves the limit unset; a negative, fractional or too large number stops the
    // read with an error.
    QH_TRY(context_window, read_optional_u32(f[4]));
    m.context_window = context_window;
    QH_TRY(max_tokens, read_optional_u32(f[5]));
    m.max_tokens = max_tokens;
    if (!absent(f[6])) {
        if (!f[6]->is_boolean()) return Err(describe_mismatch(*f[6], "a boolean"));
        m.reasoning = f[6]->get<bool>();
    }
    // A null cost is handed on and comes back as an empty optional, so it ends up the same as a
    // missing one.
    if (f[7]) {
        QH_TRY(cost, deserialize_model_cost_config(*f[7]));
        m.cost = cost;
    }
    return m;
}

// Brings the object form and the array form to one table of eight pointers, so that a single
// routine validates both. The pointers lead into v and are valid only while v lives; the resulting
// ModelConfig holds its own copies.
Result<ModelConfig> read_model_config(const Document& v) {
    std::array<const Document*, 8> fields{};
    if (v.is_object()) {
        // The position in this list is the index read_model_fields uses: f[4] is contextWindow
        // because that key stands fifth. Moving a key here means changing the indexes there.
        const char* keys[] = {"id", "name", "api", "input", "contextWindow", "maxTokens", "reasoning", "cost"};
        for (int i = 0; i < 8; ++i) {
            auto it = v.find(keys[i]);
            if (it != v.end()) fields[i] = &*it;
        }
        return read_model_fields(fields);
    }
    if (v.is_array()) {
        // id and name sit at positions 0 and 1 and are required, so fewer than two elements cannot
        // work. With two to seven elements the remaining pointers stay null: ["m1", "Model 1"]
        // gives a model with no optional fields.
        if (v.size() < 2) return Err(fmt::format("invalid length {}, expected struct ModelConfig with 8 elements", v.size()));
        if (v.size() > 8) return Err(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
        for (std::size_t i = 0; i < v.size(); ++i) fields[i] = &v[i];
        return read_model_fields(fields);
    }
    return Err(describe_mismatch(v, "struct ModelConfig"));
}

// One bad model fails the whole list, so a provider is not saved with part of its models. An empty
// array is valid and gives an empty list.
Result<std::vector<ModelConfig>> read_model_list(const Document& v) {
    if (!v.is_array()) return Err(describe_mismatch(v, "a sequence"));
    std::vector<ModelConfig> out;
    for (const auto& m : v) {
        QH_TRY(model, read_model_config(m));
        out.push_back(std::move(model));
    }
    return out;
}

// Builds the stored form from the parsed fields alone, so unknown keys sent with a model are not
// carried into the config.
Document stored_model(const ModelConfig& m, const std::string& api_type) {
    Document o = Document::object();
    o["id"] = m.id;
    o["name"] = m.name;
    // The model's own api wins; the type chosen for the whole provider is the fallback.
    o["api"] = m.api.value_or(api_type);
    // Covers both a missing input field and an empty list: either is stored as ["text"].
    o["input"] = m.input.empty() ? Document::array({"text"}) : Document(m.input);
    if (m.context_window) o["contextWindow"] = *m.context_window;
    if (m.max_tokens) o["maxTokens"] = *m.max_tokens;
    if (m.reasoning) o["reasoning"] = *m.reasoning;
    if (m.cost) {
        o["cost"] = {{"input", m.cost->input},
                     {"output", m.cost->output},
                     {"cacheRead", m.cost->cache_read},
                     {"cacheWrite", m.cost->cache_write}};
    } else {
        // The cost object is written even when none was given, so stored models have all four
        // prices.
        o["cost"] = {{"input", 0}, {"output", 0}, {"cacheRead", 0}, {"cacheWrite", 0}};
    }
    return o;
}

// Builds the provider entry anew instead of merging: of an older entry, just the apiKey can
// survive. The new entry, the available model keys and the time stamp go through one
// update_config_document call.
Result<Json> save_provider(const std::string& provider, const std::string& base_url,
                           const std::optional<std::string>& api_key, const std::string& api_type,
                           const std::vector<ModelConfig>& models) {
    log::info(kLog, "[保存 Provider] 保存 Provider: {} ({} 个模型)", provider, models.size());
    QH_CHECK(update_config_document([&](Document& doc) -> Result<void> {
        Document& providers = ensure_objects(doc, {"models", "providers"});
        Document& available = ensure_objects(doc, {"agents", "defaults", "models"});

        Document entry = Document::object();
        entry["baseUrl"] = base_url;
        Document list = Document::array();
        for (const auto& m : models) list.push_back(stored_model(m, api_type));
        entry["models"] = std::move(list);

        // An empty string counts as no new key. get_ai_config hands out only a masked key, so a
        // caller who edits a provider can omit the key and the stored one is kept.
        if (api_key && !api_key->empty()) {
            entry["apiKey"] = *api_key;
            log::info(kLog, "[保存 Provider] 使用新的 API Key");
        } else if (const Document* old = find_path(providers, {provider, "apiKey"}); old && old->is_string()) {
            entry["apiKey"] = *old;
            log::info(kLog, "[保存 Provider] 保留原有的 API Key");
        }
        // Must come after the lookup above, which reads the old entry's apiKey; this assignment
        // replaces that entry.
        providers[provider] = std::move(entry);

        // Provider "acme" with model "m1" is listed as "acme/m1". model_info_answer builds the
        // same form to find the primary model, and delete_provider relies on it for its prefix
        // match.
        for (const auto& m : models) available[fmt::format("{}/{}", provider, m.id)] = Document::object();
        ensure_objects(doc, {"meta"})["lastTouchedAt"] = time_text_now();
        return Ok();
    }));
    log::info(kLog, "[保存 Provider] ✓ Provider {} 保存成功", provider);
    return Json(fmt::format("Provider {} 已保存", provider));
}

// The node may be a plain string or an object with a string under "primary". Other shapes count as
// no primary model, not as an error. set_primary_model writes the string form.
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

// Placeholder for log lines; the answer itself goes through optional_json.
std::string shown(const std::optional<std::string>& v) { return v ? *v : "(无)"; }

// Keeps the first and last four characters, so "abcdefghij" becomes "abcd...ghij". It works in
// characters, not bytes, so that a multi-byte character is not cut in half.
std::string mask_api_key(std::string_view key) {
    std::size_t n = count_chars(key);
    // With eight characters or fewer the two ends would together show the whole key, and below
    // four n - 4 would wrap around.
    if (n <= 8) return "****";
    auto byte_of_char = [&](std::size_t index) {
        std::size_t chars = 0;
        for (std::size_t i = 0; i < key.size(); ++i) {
            // In UTF-8 the bytes after the first one of a character have the bit pattern 10xxxxxx.
            // Skipping them makes the count advance once per character while i stays a byte
            // offset.
            if ((static_cast<unsigned char>(key[i]) & 0xC0) != 0x80) {
                if (chars == index) return i;
                ++chars;
            }
        }
        return key.size();
    };
    std::size_t head = byte_of_char(4), tail = byte_of_char(n - 4);
    return fmt::format("{}...{}", key.substr(0, head), key.substr(tail));
}

// The lenient counterpart of read_optional_u32 for stored data: -1, 1.5 and 4294967296 all become
// null, so one odd number does not keep the model out of the overview.
Json optional_u32_of(const Document& model, const char* key) {
    auto it = model.find(key);
    if (it == model.end() || !it->is_number_unsigned()) return nullptr;
    auto n = it->get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) return nullptr;
    return n;
}

// Returns nothing when the entry is not an object or has no string id, and the caller then skips
// it. A missing or non-string name falls back to the id.
std::optional<Json> model_info_answer(const Document& model, const std::string& provider,
                                      const std::optional<std::string>& primary) {
    if (!model.is_object()) return std::nullopt;
    auto id_it = model.find("id");
    if (id_it == model.end() || !id_it->is_string()) return std::nullopt;
    std::string id = id_it->get<std::string>();
    auto name_it = model.find("name");
    std::string name = name_it != model.end() && name_it->is_string() ? name_it->get<std::string>() : id;
    std::string full_id = fmt::format("{}/{}", provider, id);
    // The whole "provider/id" text must match, so the same id under another provider is not
    // marked. Without a primary model this is false.
    bool is_primary = primary && *primary == full_id;
    log::info(kLog, "[AI 配置] 解析模型: {} (is_primary: {})", full_id, is_primary);
    auto api_it = model.find("api");

    Json info = Json::object();
    info["full_id"] = full_id;
    info["id"] = id;
    info["name"] = name;
    // Both branches are wrapped in Json because the conditional operator needs a common type.
    info["api_type"] = api_it != model.end() && api_it->is_string() ? Json(api_it->get<std::string>()) : Json(nullptr);
    info["context_window"] = optional_u32_of(model, "contextWindow");
    info["max_tokens"] = optional_u32_of(model, "maxTokens");
    info["is_primary"] = is_primary;
    return info;
}

// Reads a stored entry without failing: a missing or wrongly typed baseUrl becomes an empty
// string, a missing key becomes null, and a missing model list an empty array.
Json configured_provider(const std::string& name, const Document& entry, const std::optional<std::string>& primary) {
    log::info(kLog, "[AI 配置] 解析 Provider: {}", name);
    Json p = Json::object();
    p["name"] = name;
    const Document* base = find_path(entry, {"baseUrl"});
    p["base_url"] = base && base->is_string() ? base->get<std::string>() : std::string();
    const Document* key = find_path(entry, {"apiKey"});
    bool has_key = key && key->is_string();
    // The answer carries the masked form only; the stored key itself stays out of it.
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
    // Can be lower than the array size logged above, since entries without a usable id were
    // skipped.
    log::info(kLog, "[AI 配置] Provider {} 解析完成: {} 个模型", name, models.size());
    p["models"] = std::move(models);
    return p;
}

// Loads the config once and derives all three parts from that copy, changing nothing. The primary
// model is found first because each provider's models are compared with it.
Result<Json> get_ai_config() {
    log::info(kLog, "[AI 配置] 获取 AI 配置概览...");
    log::info(kLog, "[AI 配置] 配置文件路径: {}", sandbox::get_config_path());
    QH_TRY(doc, load_config_document());

    auto primary = primary_model(doc);
    log::info(kLog, "[AI 配置] 主模型: {}", shown(primary));

    // Lists the keys alone and does not compare them with the configured providers.
    Json available = Json::array();
    if (const Document* models = find_path(doc, {"agents", "defaults", "models"}); models && models->is_object())
        for (auto it = models->begin(); it != models->end(); ++it) available.push_back(it.key());
    log::info(kLog, "[AI 配置] 可用模型数: {}", available.size());

    const Document* providers = find_path(doc, {"models", "providers"});
    // Tells only that the node exists; one that is not an object logs true here and still ends in
    // the else branch below.
    log::info(kLog, "[AI 配置] providers 节点存在: {}", providers != nullptr);
    Json configured = Json::array();
    if (providers && providers->is_object()) {
        log::info(kLog, "[AI 配置] 找到 {} 个 Provider", providers->size());
        for (auto it = providers->begin(); it != providers->end(); ++it)
            configured.push_back(configured_provider(it.key(), it.value(), primary));
    } else {
        log::info(kLog, "[AI 配置] 未找到 providers 配置或格式不正确");
    }

    log::info(kLog, "[AI 配置] ✓ 最终结果 - 主模型: {}, {} 个 Provider, {} 个可用模型", shown(primary),
              configured.size(), available.size());
    Json out = Json::object();
    out["primary_model"] = optional_json(primary);
    out["configured_providers"] = std::move(configured);
    out["available_models"] = std::move(available);
    return out;
}

// Removes the provider entry, its available models and a primary model that points to it in one
// update. Deleting an unknown name is no error, and the early Ok returns mean that nothing further
// is there to remove.
Result<Json> delete_provider(const std::string& name) {
    log::info(kLog, "[删除 Provider] 删除 Provider: {}", name);
    QH_CHECK(update_config_document([&](Document& doc) -> Result<void> {
        if (!doc.is_object()) return Ok();
        // The slash keeps similar names apart: deleting "ab" matches "ab/m1" but not "abc/m1".
        const std::string prefix = name + "/";
        // contains comes first because operator[] would insert a null entry for a missing key.
        if (auto* models = doc.contains("models") ? &doc["models"] : nullptr; models && models->is_object()) {
            auto it = models->find("providers");
            if (it != models->end() && it->is_object()) it->erase(name);
        }
        auto primary = primary_model(doc);
        auto agents = doc.find("agents");
        if (agents == doc.end() || !agents->is_object()) return Ok();
        auto defaults = agents->find("defaults");
        if (defaults == agents->end() || !defaults->is_object()) return Ok();
        auto available = defaults->find("models");
        if (available != defaults->end() && available->is_object()) {
            // Keys are collected first and erased afterwards, as erasing inside the loop would
            // invalidate the iterator.
            std::vector<std::string> doomed;
            for (auto it = available->begin(); it != available->end(); ++it)
                if (it.key().starts_with(prefix)) doomed.push_back(it.key());
            for (const auto& key : doomed) available->erase(key);
        }
        // Drops the whole node, whether it held a string or an object, so no primary model remains
        // set.
        if (primary && primary->starts_with(prefix)) defaults->erase("model");
        return Ok();
    }));
    log::info(kLog, "[删除 Provider] ✓ Provider {} 已删除", name);
    return Json(fmt::format("Provider {} 已删除", name));
}

// Expects the full "provider/model" form, since is_primary compares against that. A node in object
// form is replaced by the plain string.
Result<Json> set_primary_model(const std::string& id) {
    log::info(kLog, "[设置主模型] 设置主模型: {}", id);
    QH_CHECK(update_config_document([&](Document& doc) -> Result<void> {
        ensure_objects(doc, {"agents", "defaults"})["model"] = id;
        return Ok();
    }));
    log::info(kLog, "[设置主模型] ✓ 主模型已设置为: {}", id);
    return Json(fmt::format("主模型已设置为 {}", id));
}

// Uses the id as the key of an empty object, the same form save_provider writes. Adding an id
// twice leaves one entry.
Result<Json> add_available_model(const std::string& id) {
    log::info(kLog, "[添加模型] 添加模型到可用列表: {}", id);
    QH_CHECK(update_config_document([&](Document& doc) -> Result<void> {
        ensure_objects(doc, {"agents", "defaults", "models"})[id] = Document::object();
        return Ok();
    }));
    log::info(kLog, "[添加模型] ✓ 模型 {} 已添加", id);
    return Json(fmt::format("模型 {} 已添加", id));
}

Result<Json> remove_available_model(const std::string& id) {
    log::info(kLog, "[移除模型] 从可用列表移除模型: {}", id);
    QH_CHECK(update_config_document([&](Document& doc) -> Result<void> {
        // Looking first keeps a removal from creating the path, which the operator[] chain below
        // would do. An id that is not listed leaves the map as it was.
        const Document* models = find_path(doc, {"agents", "defaults", "models"});
        if (models && models->is_object()) doc["agents"]["defaults"]["models"].erase(id);
        return Ok();
    }));
    log::info(kLog, "[移除模型] ✓ 模型 {} 已移除", id);
    return Json(fmt::format("模型 {} 已移除", id));
}

}  // namespace

// The strict reader for numbers sent by a caller: missing or null is an empty optional, 4294967295
// is accepted, 4294967296 is refused. A value such as 4096.0 is stored as a float and fails as a
// wrong type.
Result<std::optional<std::uint32_t>> read_optional_u32(const Document* v) {
    if (absent(v)) return std::optional<std::uint32_t>{};
    if (v->is_number_unsigned()) {
        auto n = v->get<std::uint64_t>();
        if (n <= std::numeric_limits<std::uint32_t>::max())
            return std::optional<std::uint32_t>(static_cast<std::uint32_t>(n));
        return Err(fmt::format("invalid value: integer `{}`, expected u32", n));
    }
    // Unsigned values also count as integers, so this test must follow the one above. Parsed JSON
    // keeps non-negative integers as unsigned, which leaves negatives such as -1 for this branch.
    if (v->is_number_integer())
        return Err(fmt::format("invalid value: integer `{}`, expected u32", v->get<std::int64_t>()));
    return Err(describe_mismatch(*v, "u32"));
}

// Each handler unpacks its arguments before calling the function that does the work, so a bad
// argument ends the command before the config is changed.
void register_provider_commands(CommandTable& table) {
    table.add("save_provider", [](const Args& args, AppHandle&) -> Result<Json> {
        QH_TRY(provider, args.string("providerName"));
        QH_TRY(base_url, args.string("baseUrl"));
        // May be absent; save_provider then keeps the stored key.
        QH_TRY(api_key, args.optional_string("apiKey"));
        QH_TRY(api_type, args.string("apiType"));
        QH_TRY(models, args.record<std::vector<ModelConfig>>("models", read_model_list));
        return save_provider(provider, base_url, api_key, api_type, models);
    });
    table.add("get_ai_config", [](const Args&, AppHandle&) -> Result<Json> { return get_ai_config(); });
    table.add("delete_provider", [](const Args& args, AppHandle&) -> Result<Json> {
        QH_TRY(name, args.string("providerName"));
        return delete_provider(name);
    });
    table.add("set_primary_model", [](const Args& args, AppHandle&) -> Result<Json> {
        QH_TRY(id, args.string("modelId"));
        return set_primary_model(id);
    });
    table.add("add_available_model", [](const Args& args, AppHandle&) -> Result<Json> {
        QH_TRY(id, args.string("modelId"));
        return add_available_model(id);
    });
    table.add("remove_available_model", [](const Args& args, AppHandle&) -> Result<Json> {
        QH_TRY(id, args.string("modelId"));
        return remove_available_model(id);
    });
}

}  // namespace qh::commands::config
