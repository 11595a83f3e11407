// The gateway token of the document and the dashboard address built from it.

#include <fmt/format.h>

#include "commands/config/config.h"
#include "commands/config/internal.h"
#include "core/logger.h"
#include "platform/system.h"

namespace qh::commands::config {

namespace {

// Provides the gateway token and the dashboard address that carries it. Both commands go through
// get_or_create_gateway_token, which returns the stored token or creates and stores one, so either
// command may be the one that creates it. The log lines show asterisks in place of the token.
std::string new_gateway_token() { return platform::random_hex(24); }

Result<std::string> get_or_create_gateway_token() {
    log::info(kLog, "[Gateway Token] 获取或创建 Gateway Token...");
    // Both are set inside the lambda and read after the update; created only selects the log text.
    std::string token;
    bool created = false;
    // Read and create in one unit, so that overlapping calls end with the same token.
    QH_CHECK(update_config_document_if_changed([&](Document& doc) -> Result<bool> {
        const Document* existing = find_path(doc, {"gateway", "auth", "token"});
        // A token that is empty or not text counts as missing and is replaced.
        if (existing && existing->is_string() && !existing->get_ref<const std::string&>().empty()) {
            token = existing->get<std::string>();
            // Reports that the document was not changed.
            return false;
        }
        token = new_gateway_token();
        created = true;
        log::info(kLog, "[Gateway Token] 生成新 Token: {}...", "***");
        Document& auth = ensure_objects(doc, {"gateway", "auth"});
        auth["token"] = token;
        auth["mode"] = "token";
        // gateway.mode is a separate setting from gateway.auth.mode above; both are set together
        // with the token.
        doc["gateway"]["mode"] = "local";
        return true;
    }));
    // Reached only when the update succeeded, so a new token that could not be stored is never
    // returned.
    if (created)
        log::info(kLog, "[Gateway Token] ✓ Token 已保存到配置");
    else
        log::info(kLog, "[Gateway Token] ✓ 使用现有 Token");
    return token;
}

}  // namespace

void register_token_commands(CommandTable& table) {
    table.add("get_or_create_gateway_token", [](const Args&, AppHandle&) -> Result<Json> {
        QH_TRY(token, get_or_create_gateway_token());
        return Json(token);
    });

    table.add("get_dashboard_url", [](const Args&, AppHandle&) -> Result<Json> {
        log::info(kLog, "[Dashboard URL] 获取 Dashboard URL...");
        QH_TRY(token, get_or_create_gateway_token());
        log::info(kLog, "[Dashboard URL] ✓ URL: {}...", "http://localhost:18789?token=***");
        return Json(fmt::format("http://localhost:18789?token={}", token));
    });
}

}  // namespace qh::commands::config
