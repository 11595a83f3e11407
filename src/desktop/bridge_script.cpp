#include "desktop/bridge_script.h"

#include <nlohmann/json.hpp>

#include "core/build_settings.h"
#include "core/quote.h"
#include "desktop/bridge_script_source.h"

namespace qh::desktop {

namespace {

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
}

}  // namespace

std::string bridge_script(const InvokeKey& key, const InvokeKey& delivery_key, bool global_page_api) {
    std::string script = kBridgeScriptSource;
    // A placeholder in quotes is replaced quotes and all, so the script file stays JavaScript.
    replace_all(script, "'@GLOBAL@'", global_page_api ? "true" : "false");
    replace_all(script, "@KEY@", key.text());  // hexadecimal digits only
    replace_all(script, "@DELIVERY@", delivery_key.text());
    replace_all(script, "'@LIMIT@'", std::to_string(kMaxNesting));
    replace_all(script, "'@QUOTE_LIMIT@'", std::to_string(kQuoteLimit));
    replace_all(script, "'@MAX_VALUES@'", std::to_string(kMaxArgumentValues));
    // A JSON string is a JavaScript string literal; ASCII-only so no line separator ends it.
    replace_all(script, "'@MIRROR@'", nlohmann::json(build::kNpmRegistryMirror).dump(-1, ' ', true));
    return script;
}

}  // namespace qh::desktop
