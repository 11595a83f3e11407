/*
 * Answers whether the tool is installed, which version it reports and whether a port is taken, and
 * registers these checks as commands. Version and gateway port are found out by running the tool,
 * installation by a path lookup alone, and other ports by a connect attempt. Nothing is cached, so
 * each call looks again.
 */
#include "commands/service/tool_checks.h"

#include "commands/service/service.h"
#include "core/logger.h"
#include "core/text.h"
#include "platform/net.h"
#include "utils/runners.h"

namespace qh::commands::tool_checks {

namespace {

constexpr const char* kLog = "quillmar_helper::commands::process";
constexpr int kConnectTimeoutMs = 500;

// The exit of the health command stands for the port's state: a run that fails, for whatever
// reason, answers false. The port number is written out in the log texts, so they have to follow a
// change of kGatewayPort.
bool gateway_health_ok() {
    log::debug(kLog, "[进程检查] 使用 quillmar health 检查端口 18789...");
    bool taken = runners::run_quillmar({"health", "--timeout", "2000"}).ok();
    log::info(kLog, "[进程检查] 端口 18789 状态: {}", taken ? "被占用" : "空闲");
    return taken;
}

}  // namespace

std::optional<std::string> get_quillmar_version() {
    log::info(kLog, "[进程检查] 获取 Quillmar 版本...");
    auto out = runners::run_quillmar({"--version"});
    if (!out) {
        log::debug(kLog, "[进程检查] 获取版本失败: {}", out.error());
        return std::nullopt;
    }
    // Printed output usually ends in a line break, which must not become part of the version.
    std::string version(text::trim(*out));
    log::info(kLog, "[进程检查] Quillmar 版本: {}", version);
    return version;
}

// The tool is located but not run, so one that is found but fails to start still counts as
// installed, while get_quillmar_version gives nothing for it.
bool check_quillmar_installed() {
    log::info(kLog, "[进程检查] 检查 Quillmar 是否已安装...");
    bool found = runners::find_quillmar_path().has_value();
    log::info(kLog, "[进程检查] Quillmar 安装状态: {}", found ? "已安装" : "未安装");
    return found;
}

bool check_port_in_use(std::uint16_t port) {
    log::info(kLog, "[进程检查] 检查端口 {} 是否被占用...", port);
    if (port == service::kGatewayPort) return gateway_health_ok();
    log::debug(kLog, "[进程检查] 使用 TCP 连接检查端口 {}...", port);
    bool taken = platform::tcp_connect_probe(port, kConnectTimeoutMs);
    if (taken)
        log::info(kLog, "[进程检查] 端口 {} 被占用", port);
    else
        log::info(kLog, "[进程检查] 端口 {} 空闲", port);
    return taken;
}

void register_commands(CommandTable& table) {
    table.add("get_quillmar_version", [](const Args&, AppHandle&) -> Result<Json> {
        auto v = get_quillmar_version();
        return optional_json(v);
    });
    table.add("check_quillmar_installed",
              [](const Args&, AppHandle&) -> Result<Json> { return Json(check_quillmar_installed()); });
    table.add("check_port_in_use", {"port"}, [](const Args& args, AppHandle&) -> Result<Json> {
        // Values outside 0 to 65535 are refused here, before a probe is made; 70000 ends as an
        // argument error.
        QH_TRY(port, args.u16("port"));
        return Json(check_port_in_use(port));
    });
}

}  // namespace qh::commands::tool_checks
