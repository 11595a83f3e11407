// The commands that read and write the configuration document and the env file.

#include <fmt/format.h>

#include "commands/config/config.h"
#include "commands/config/internal.h"
#include "core/logger.h"
#include "utils/sandbox.h"

namespace qh::commands::config {

// Registers four commands that bridge callers to the configuration document and the env file. The
// handlers unpack arguments, log the step, call the load, save, read or write helper, and turn its
// result into a JSON answer or an error. Saving the document takes the file lock here, while the
// env write relies on the helper to lock.
void register_document_commands(CommandTable& table) {
    table.add("get_config", [](const Args&, AppHandle&) -> Result<Json> {
        log::info(kLog, "[获取配置] 读取 quillmar.json 配置...");
        auto doc = load_config_document();
        if (!doc) {
            log::error(kLog, "[获取配置] ✗ 配置读取失败: {}", doc.error());
            return Err(std::move(doc).error());
        }
        log::info(kLog, "[获取配置] ✓ 配置读取成功");
        return to_answer(*doc);
    });

    table.add("save_config", {"config"}, [](const Args& args, AppHandle&) -> Result<Json> {
        QH_TRY(config, args.value("config"));
        log::info(kLog, "[保存配置] 保存 quillmar.json 配置...");
        Result<void> saved;
        // The callback returns nothing, so the result travels out through `saved`. The mutex
        // behind this lock is not recursive, so code run inside must not lock the same path again.
        with_file_lock(sandbox::get_config_path(), [&] { saved = save_config_document(config); });
        if (!saved) {
            log::error(kLog, "[保存配置] ✗ 配置保存失败: {}", saved.error());
            return Err(std::move(saved).error());
        }
        log::info(kLog, "[保存配置] ✓ 配置保存成功");
        return Json("配置已保存");
    });

    table.add("get_env_value", {"key"}, [](const Args& args, AppHandle&) -> Result<Json> {
        QH_TRY(key, args.string("key"));
        log::info(kLog, "[获取环境变量] 读取环境变量: {}", key);
        auto value = read_env_value(sandbox::get_env_file_path(), key);
        // An unreadable file, an absent file and an absent key all arrive here as an empty
        // optional, so the caller gets null rather than an error.
        if (!value) {
            log::debug(kLog, "[获取环境变量] {} 不存在", key);
            return Json(nullptr);
        }
        // Only the fixed mask is logged; the real value goes into the answer alone.
        log::debug(kLog, "[获取环境变量] {}={} (已脱敏)", key, "***");
        return Json(*value);
    });

    table.add("save_env_value", {"key", "value"}, [](const Args& args, AppHandle&) -> Result<Json> {
        QH_TRY(key, args.string("key"));
        QH_TRY(value, args.string("value"));
        log::info(kLog, "[保存环境变量] 保存环境变量: {}", key);
        const std::string path = sandbox::get_env_file_path();
        log::debug(kLog, "[保存环境变量] 环境文件路径: {}", path);
        // No lock is taken around this call because `write_env_values`, which it ends in, locks
        // the same path itself; a second lock on this thread would deadlock.
        auto written = write_env_value(path, key, value);
        if (!written) {
            log::error(kLog, "[保存环境变量] ✗ 保存失败: {}", written.error());
            return Err(fmt::format("保存环境变量失败: {}", written.error()));
        }
        log::info(kLog, "[保存环境变量] ✓ 环境变量 {} 保存成功", key);
        return Json("环境变量已保存");
    });
}

}  // namespace qh::commands::config
