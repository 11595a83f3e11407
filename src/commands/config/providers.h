#pragma once
// The AI providers' pieces shared by the model reader, the writer, the overview and the commands.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace qh::commands::config {

struct ModelCostConfig {
    double input = 0, output = 0, cache_read = 0, cache_write = 0;
};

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

// --- reader: records as the pages send them --------------------------------------------

// A list of model records, each an object or a list of its fields in declared order.
Result<std::vector<ModelConfig>> read_model_list(const Document& v);
// An optional u32 field of a record: nothing for nullptr or null; an integer out of range is a value error.
Result<std::optional<std::uint32_t>> read_optional_u32(const Document* v);

// --- writer ----------------------------------------------------------------------------

Result<Json> save_provider(const std::string& provider, const std::string& base_url,
                           const std::optional<std::string>& api_key, const std::string& api_type,
                           const std::vector<ModelConfig>& models);
Result<Json> delete_provider(const std::string& name);
Result<Json> set_primary_model(const std::string& id);
Result<Json> add_available_model(const std::string& id);
Result<Json> remove_available_model(const std::string& id);

// --- overview --------------------------------------------------------------------------

// The primary model's id: `agents.defaults.model` as text or its `primary` member.
std::optional<std::string> primary_model(const Document& doc);
Result<Json> get_ai_config();

}  // namespace qh::commands::config
