// The commands of the AI providers and models: save, overview, delete, primary and available models.

#include "commands/config/internal.h"
#include "commands/config/providers.h"

namespace qh::commands::config {

// Registers the commands for providers and models, each as a thin handler that reads its named
// arguments and hands them to the function doing the work. QH_TRY ends a handler at the first
// argument that fails, so no configuration change starts on incomplete input. When several
// arguments are wrong, the order of reading decides which error is reported.
void register_provider_commands(CommandTable& table) {
    const std::vector<std::string> provider_record = {"providerName", "baseUrl", "apiKey", "apiType", "models"};
    table.add("save_provider", provider_record, [](const Args& args, AppHandle&) -> Result<Json> {
        QH_TRY(provider, args.string("providerName"));
        QH_TRY(base_url, args.string("baseUrl"));
        // A page can save a provider without sending its key again; save_provider then keeps the
        // stored one.
        QH_TRY(api_key, args.optional_string("apiKey"));
        QH_TRY(api_type, args.string("apiType"));
        // The whole list is converted before save_provider runs, so one bad model record rejects
        // the save.
        QH_TRY(models, args.record<std::vector<ModelConfig>>("models", read_model_list));
        return save_provider(provider, base_url, api_key, api_type, models);
    });
    table.add("get_ai_config", [](const Args&, AppHandle&) -> Result<Json> { return get_ai_config(); });
    table.add("delete_provider", {"providerName"}, [](const Args& args, AppHandle&) -> Result<Json> {
        QH_TRY(name, args.string("providerName"));
        return delete_provider(name);
    });
    table.add("set_primary_model", {"modelId"}, [](const Args& args, AppHandle&) -> Result<Json> {
        QH_TRY(id, args.string("modelId"));
        return set_primary_model(id);
    });
    table.add("add_available_model", {"modelId"}, [](const Args& args, AppHandle&) -> Result<Json> {
        QH_TRY(id, args.string("modelId"));
        return add_available_model(id);
    });
    table.add("remove_available_model", {"modelId"}, [](const Args& args, AppHandle&) -> Result<Json> {
        QH_TRY(id, args.string("modelId"));
        return remove_available_model(id);
    });
}

}  // namespace qh::commands::config
