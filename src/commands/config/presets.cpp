// The official provider presets: an embedded JSON text read strictly on every call.

#include <cstdint>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "commands/config/config.h"
#include "commands/config/internal.h"
#include "commands/config/providers.h"
#include "core/logger.h"

namespace qh::commands::config {

namespace {

// Turns the embedded preset text into the answers of two commands. The text is parsed into a JSON
// tree with repeated keys refused, then read into typed records field by field, and finally
// written out in a full or a shorter legacy form. The first missing or mistyped field ends the
// whole read with an error, so no partial list is answered. Nothing is cached: each call parses
// the text again. The include must expand to string literals, as it stands inside the initializer.
constexpr const char* kPresetText =
#include "commands/config/official_providers.inc"
    ;

// `read_model` fills this by position, so the member order must match the order of values there.
struct SuggestedModel {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::uint32_t> context_window;
    std::optional<std::uint32_t> max_tokens;
    bool recommended = false;
};

struct OfficialProvider {
    std::string id;
    std::string name;
    std::optional<std::string> default_base_url;
    std::string api_type;
    std::vector<SuggestedModel> suggested_models;
    bool requires_api_key = false;
    std::optional<std::string> docs_url;
};

// Field readers of one preset object; the texts follow the argument reader's wording.
class Fields {
public:
    // Keeps only a reference, so the object must outlive the reader. It must be a JSON object,
    // which the callers check first.
    explicit Fields(const Document& object) : object_(object) {}

    Result<const Document*> required(const char* key) const {
        auto it = object_.find(key);
        // Only an absent key fails here. A null counts as present and is then refused by the
        // caller's type check.
        if (it == object_.end()) return Err(fmt::format("missing field `{}`", key));
        return &*it;
    }
    const Document* optional(const char* key) const {
        auto it = object_.find(key);
        // Absent and null are treated alike, both giving nullptr.
        return it == object_.end() || it->is_null() ? nullptr : &*it;
    }
    Result<std::string> string(const char* key) const {
        QH_TRY(v, required(key));
        if (!v->is_string()) return Err(describe_mismatch(*v, "a string"));
        return v->get<std::string>();
    }
    Result<bool> boolean(const char* key) const {
        QH_TRY(v, required(key));
        if (!v->is_boolean()) return Err(describe_mismatch(*v, "a boolean"));
        return v->get<bool>();
    }
    Result<std::optional<std::string>> optional_string(const char* key) const {
        const Document* v = optional(key);
        if (!v) return std::optional<std::string>{};
        if (!v->is_string()) return Err(describe_mismatch(*v, "a string"));
        return std::optional<std::string>(v->get<std::string>());
    }
    Result<std::optional<std::uint32_t>> optional_u32(const char* key) const {
        // Passes nullptr on for an absent or null field, leaving that case to the shared number
        // reader.
        return read_optional_u32(optional(key));
    }

private:
    const Document& object_;
};

Result<SuggestedModel> read_model(const Document& v) {
    if (!v.is_object()) return Err(describe_mismatch(v, "struct SuggestedModel"));
    Fields f(v);
    QH_TRY(id, f.string("id"));
    QH_TRY(name, f.string("name"));
    QH_TRY(description, f.optional_string("description"));
    QH_TRY(context_window, f.optional_u32("context_window"));
    QH_TRY(max_tokens, f.optional_u32("max_tokens"));
    QH_TRY(recommended, f.boolean("recommended"));
    return SuggestedModel{id, name, description, context_window, max_tokens, recommended};
}

Result<OfficialProvider> read_provider(const Document& v) {
    if (!v.is_object()) return Err(describe_mismatch(v, "struct OfficialProvider"));
    Fields f(v);
    OfficialProvider p;
    QH_TRY(id, f.string("id"));
    QH_TRY(name, f.string("name"));
    QH_TRY(base_url, f.optional_string("default_base_url"));
    QH_TRY(api_type, f.string("api_type"));
    QH_TRY(models, f.required("suggested_models"));
    if (!models->is_array()) return Err(describe_mismatch(*models, "a sequence"));
    for (const auto& m : *models) {
        // One bad model fails the whole provider, which in turn fails the whole list.
        QH_TRY(model, read_model(m));
        p.suggested_models.push_back(std::move(model));
    }
    QH_TRY(requires_key, f.boolean("requires_api_key"));
    QH_TRY(docs, f.optional_string("docs_url"));
    p.id = id;
    p.name = name;
    p.default_base_url = base_url;
    p.api_type = api_type;
    p.requires_api_key = requires_key;
    p.docs_url = docs;
    return p;
}

// Parses JSON text refusing a key given twice in one object.
Result<Document> parse_without_duplicates(std::string_view text) {
    // Holds one set of seen keys per object still open, innermost last. In `{"id":1,"m":{"id":2}}`
    // the inner `id` goes into its own set and is no duplicate.
    std::vector<std::set<std::string>> open;
    std::optional<std::string> duplicate;
    // Needed because the parser itself accepts a repeated key, so the finished tree would no
    // longer show it.
    Document::parser_callback_t watch = [&](int, Document::parse_event_t event, Document& parsed) {
        if (event == Document::parse_event_t::object_start) {
            open.emplace_back();
        } else if (event == Document::parse_event_t::object_end) {
            if (!open.empty()) open.pop_back();
        } else if (event == Document::parse_event_t::key && !open.empty()) {
            auto key = parsed.get<std::string>();
            // The insert runs for every key, but only the first duplicate found is remembered for
            // the message.
            if (!open.back().insert(key).second && !duplicate) duplicate = key;
        }
        // Returning false would drop the parsed value from the tree; the callback only watches, so
        // it keeps everything.
        return true;
    };
    Document doc;
    try {
        doc = Document::parse(text, watch);
    } catch (const std::exception& e) {
        return Err(e.what());
    }
    // Tested after parsing has finished, so text that is both malformed and has a duplicate
    // reports the syntax error.
    if (duplicate) return Err(fmt::format("duplicate field `{}`", *duplicate));
    return doc;
}

Result<std::vector<OfficialProvider>> read_presets(std::string_view text) {
    QH_TRY(doc, parse_without_duplicates(text));
    // The top level must be an array; an empty one is valid and gives an empty list.
    if (!doc.is_array()) return Err(describe_mismatch(doc, "a sequence"));
    std::vector<OfficialProvider> out;
    for (const auto& v : doc) {
        QH_TRY(p, read_provider(v));
        out.push_back(std::move(p));
    }
    return out;
}

// The leading fields that both answer forms of a model and of a preset share, in their order.
Json model_head(const SuggestedModel& m) {
    Json j = Json::object();
    j["id"] = m.id;
    j["name"] = m.name;
    // Optional fields are written even when unset, so the key is there in both answer forms.
    j["description"] = optional_json(m.description);
    return j;
}

Json preset_head(const OfficialProvider& p) {
    Json j = Json::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["default_base_url"] = optional_json(p.default_base_url);
    return j;
}

Json official_json(const OfficialProvider& p) {
    Json models = Json::array();
    for (const auto& m : p.suggested_models) {
        Json j = model_head(m);
        j["context_window"] = optional_json(m.context_window);
        j["max_tokens"] = optional_json(m.max_tokens);
        j["recommended"] = m.recommended;
        models.push_back(std::move(j));
    }
    Json j = preset_head(p);
    j["api_type"] = p.api_type;
    j["suggested_models"] = std::move(models);
    j["requires_api_key"] = p.requires_api_key;
    j["docs_url"] = optional_json(p.docs_url);
    return j;
}

// The older form names the list `models` and leaves out `api_type`, `docs_url` and the two token
// limits. Callers of the old command depend on this shape, so new fields belong in
// `official_json`.
Json legacy_json(const OfficialProvider& p) {
    Json models = Json::array();
    for (const auto& m : p.suggested_models) {
        Json j = model_head(m);
        j["recommended"] = m.recommended;
        models.push_back(std::move(j));
    }
    Json j = preset_head(p);
    j["models"] = std::move(models);
    j["requires_api_key"] = p.requires_api_key;
    return j;
}

Result<std::vector<OfficialProvider>> get_official_providers(std::string_view text) {
    log::info(kLog, "[官方 Provider] 获取官方 Provider 预设列表...");
    auto presets = read_presets(text);
    // Adds the context once for both commands; the inner text names the field or the syntax error.
    if (!presets) return Err(fmt::format("解析 official-providers.json 失败: {}", presets.error()));
    log::info(kLog, "[官方 Provider] ✓ 返回 {} 个官方 Provider 预设", presets->size());
    return presets;
}

}  // namespace

std::string_view official_providers_text() { return kPresetText; }

// Takes the text as a parameter, so it can be run on any preset text and not just the embedded
// one.
Result<Json> official_providers_answer(std::string_view text) {
    QH_TRY(presets, get_official_providers(text));
    Json out = Json::array();
    for (const auto& p : presets) out.push_back(official_json(p));
    return out;
}

Result<Json> legacy_providers_answer(std::string_view text) {
    log::info(kLog, "[AI Provider] 获取支持的 AI Provider 列表（旧版）...");
    // Shares the strict read with the newer command, so a text that fails there fails here with
    // the same error.
    QH_TRY(presets, get_official_providers(text));
    Json out = Json::array();
    for (const auto& p : presets) out.push_back(legacy_json(p));
    return out;
}

void register_preset_commands(CommandTable& table) {
    // Both commands read the same embedded text and differ only in the shape of the answer.
    table.add("get_official_providers", [](const Args&, AppHandle&) -> Result<Json> {
        return official_providers_answer(official_providers_text());
    });
    table.add("get_ai_providers", [](const Args&, AppHandle&) -> Result<Json> {
        return legacy_providers_answer(official_providers_text());
    });
}

}  // namespace qh::commands::config
