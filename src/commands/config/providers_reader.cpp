// The model records of a saved provider, read as the pages send them: objects, or lists of the
// fields in declared order.

#include <cstdint>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "commands/config/internal.h"
#include "commands/config/providers.h"

namespace qh::commands::config {

namespace {

// Turns model records into ModelConfig values and reports the first mismatch as an error text.
// read_model_list passes each record to read_model_config, which sorts the values of an object or
// a list into ModelFields pointers; read_model_fields then checks and converts them, so both
// shapes follow the same rules. Two key tables fix the names and positions for models and prices.
// The pointers refer into the incoming document, which must stay unchanged while a record is read.
bool absent(const Document* v) { return v == nullptr || v->is_null(); }

// Integers are accepted and become doubles, so 3 gives 3.0. A null price is an error, unlike a
// null for the whole cost.
Result<double> read_price(const Document& v) {
    if (!v.is_number()) return Err(describe_mismatch(v, "f64"));
    return v.get<double>();
}

// Pairs a key with the member it fills, so that the object form and the list form can share one
// table.
struct PriceKey {
    const char* key;
    double ModelCostConfig::*slot;
};

// The prices in declared order (the order of prices given as a list).
constexpr PriceKey kPriceKeys[] = {
    {"input", &ModelCostConfig::input},
    {"output", &ModelCostConfig::output},
    {"cacheRead", &ModelCostConfig::cache_read},
    {"cacheWrite", &ModelCostConfig::cache_write},
};

// Null means no cost, while an empty object or list is a cost of zeros. {"output": 2} and [0, 2]
// both set output to 2 and leave the other prices at 0.
Result<std::optional<ModelCostConfig>> deserialize_model_cost_config(const Document& v) {
    if (v.is_null()) return std::optional<ModelCostConfig>{};
    ModelCostConfig c;
    if (v.is_object()) {
        // The loop goes over the table and not over the object, so unknown keys are ignored.
        for (const auto& [key, slot] : kPriceKeys) {
            auto it = v.find(key);
            if (it == v.end()) continue;
            QH_TRY(price, read_price(*it));
            c.*slot = price;
        }
        return std::optional<ModelCostConfig>(c);
    }
    if (v.is_array()) {
        // Must come before the loop: position i also indexes kPriceKeys, and a fifth price would
        // reach past its end.
        if (v.size() > std::size(kPriceKeys))
            return Err(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
        for (std::size_t i = 0; i < v.size(); ++i) {
            QH_TRY(price, read_price(v[i]));
            c.*kPriceKeys[i].slot = price;
        }
        return std::optional<ModelCostConfig>(c);
    }
    return Err(describe_mismatch(v, "struct ModelCostConfig"));
}

// The pointer must not be null; callers test for a missing field first.
Result<std::string> read_string(const Document* v) {
    if (!v->is_string()) return Err(describe_mismatch(*v, "a string"));
    return v->get<std::string>();
}

// The fields of one record; nullptr = not given.
struct ModelFields {
    // A field given as null has a valid pointer to a null value, which is different from nullptr.
    // The checks for id, name, input and cost depend on this difference.
    const Document* id = nullptr;
    const Document* name = nullptr;
    const Document* api = nullptr;
    const Document* input = nullptr;
    const Document* context_window = nullptr;
    const Document* max_tokens = nullptr;
    const Document* reasoning = nullptr;
    const Document* cost = nullptr;
};

struct ModelKey {
    const char* key;
    const Document* ModelFields::*field;
};

// The record's keys in declared order. A model given as a list is read by position in this order, so the
// order never changes; a new key goes at the end.
constexpr ModelKey kModelKeys[] = {
    {"id", &ModelFields::id},
    {"name", &ModelFields::name},
    {"api", &ModelFields::api},
    {"input", &ModelFields::input},
    {"contextWindow", &ModelFields::context_window},
    {"maxTokens", &ModelFields::max_tokens},
    {"reasoning", &ModelFields::reasoning},
    {"cost", &ModelFields::cost},
};
// Taken from the table, so a key added there also raises the longest list a record may be.
constexpr std::size_t kModelFieldCount = std::size(kModelKeys);

// One entry that is not text fails the whole list. An empty list passes, and stored_model later
// writes it as ["text"].
Result<std::vector<std::string>> read_input_kinds(const Document& v) {
    if (!v.is_array()) return Err(describe_mismatch(v, "a sequence"));
    std::vector<std::string> kinds;
    for (const auto& kind : v) {
        QH_TRY(text, read_string(&kind));
        kinds.push_back(text);
    }
    return kinds;
}

// Fields are checked in declared order, so a record with both a bad id and a bad cost reports the
// id.
Result<ModelConfig> read_model_fields(const ModelFields& f) {
    ModelConfig m;
    if (!f.id) return Err("missing field `id`");
    QH_TRY(id, read_string(f.id));
    if (!f.name) return Err("missing field `name`");
    QH_TRY(name, read_string(f.name));
    m.id = id;
    m.name = name;
    if (!absent(f.api)) {
        QH_TRY(api, read_string(f.api));
        m.api = api;
    }
    // Tested without absent() on purpose of the result: a missing input leaves the list empty, but
    // a given null reaches read_input_kinds and fails as not being a sequence.
    if (f.input) {
        QH_TRY(input, read_input_kinds(*f.input));
        m.input = std::move(input);
    }
    QH_TRY(context_window, read_optional_u32(f.context_window));
    m.context_window = context_window;
    QH_TRY(max_tokens, read_optional_u32(f.max_tokens));
    m.max_tokens = max_tokens;
    if (!absent(f.reasoning)) {
        if (!f.reasoning->is_boolean()) return Err(describe_mismatch(*f.reasoning, "a boolean"));
        m.reasoning = f.reasoning->get<bool>();
    }
    // A null cost needs no test here, because deserialize_model_cost_config returns nothing for
    // it.
    if (f.cost) {
        QH_TRY(cost, deserialize_model_cost_config(*f.cost));
        m.cost = cost;
    }
    return m;
}

Result<ModelConfig> read_model_config(const Document& v) {
    ModelFields fields;
    if (v.is_object()) {
        for (const auto& [key, field] : kModelKeys) {
            auto it = v.find(key);
            if (it != v.end()) fields.*field = &*it;
        }
        return read_model_fields(fields);
    }
    if (v.is_array()) {
        // id and name are required and come first, so a list needs at least two elements; the
        // fields after its end stay nullptr.
        if (v.size() < 2)
            return Err(fmt::format("invalid length {}, expected struct ModelConfig with {} elements", v.size(),
                                   kModelFieldCount));
        if (v.size() > kModelFieldCount)
            return Err(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
        // ["m1", "One", null, ["text"], 8000] fills the first five fields: api is null and so
        // unset, and the context window is 8000.
        for (std::size_t i = 0; i < v.size(); ++i) fields.*kModelKeys[i].field = &v[i];
        return read_model_fields(fields);
    }
    return Err(describe_mismatch(v, "struct ModelConfig"));
}

}  // namespace

Result<std::vector<ModelConfig>> read_model_list(const Document& v) {
    if (!v.is_array()) return Err(describe_mismatch(v, "a sequence"));
    std::vector<ModelConfig> out;
    // The first bad record ends the reading and no partial list is returned. An empty list is
    // valid.
    for (const auto& m : v) {
        QH_TRY(model, read_model_config(m));
        out.push_back(std::move(model));
    }
    return out;
}

Result<std::optional<std::uint32_t>> read_optional_u32(const Document* v) {
    if (absent(v)) return std::optional<std::uint32_t>{};
    // The value is compared as 64 bits before the cast, which would otherwise wrap: 4294967296
    // would turn into 0 instead of an error.
    if (v->is_number_unsigned()) {
        auto n = v->get<std::uint64_t>();
        if (n <= std::numeric_limits<std::uint32_t>::max())
            return std::optional<std::uint32_t>(static_cast<std::uint32_t>(n));
        return Err(fmt::format("invalid value: integer `{}`, expected u32", n));
    }
    // Negative integers such as -1 end here and are named in the error. A fraction such as 1.5
    // goes on to the type mismatch below.
    if (v->is_number_integer())
        return Err(fmt::format("invalid value: integer `{}`, expected u32", v->get<std::int64_t>()));
    return Err(describe_mismatch(*v, "u32"));
}

}  // namespace qh::commands::config
