/*
 * Gathers start-up choices in a builder, then turns them into one window state and runs the GTK
 * main loop on it. run() fills that state in a fixed order: context and managed state first, then
 * the page-loaded callback and the automation flag, then the back end, and the window last. In the
 * back end the dispatcher and the page facilities share one worker pool, and the bridge is built
 * on top of both.
 */
#include "desktop/application.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "core/build_settings.h"
#include "core/logger.h"
#include "desktop/automation.h"
#include "desktop/child_reaping.h"
#include "desktop/link_policy.h"
#include "desktop/restart.h"
#include "desktop/window.h"
#include "updater/install.h"

namespace qh::desktop {

namespace {

constexpr const char* kTarget = "quillmar_helper::desktop::window";

// Resolves against the shell's resource directory of the program at `executable`.
std::function<std::optional<std::string>(std::string_view)> resource_resolver(const std::string& executable) {
    std::string dir = qh::updater::shell_resource_dir(executable, qh::build::kDevelopmentBuild,
                                                      qh::build::kResourceDir);
    return [dir](std::string_view rel) -> std::optional<std::string> {
        // Without this test an empty directory would turn "x.json" into "/x.json", a path at the
        // file system root.
        if (dir.empty()) return std::nullopt;
        return dir + "/" + std::string(rel);
    };
}

// What the page facilities may do to the window and the process.
WindowActions window_actions(const std::string& executable) {
    return WindowActions{open_with_system, [executable] { restart_process(executable); },
                         [](int code) {
                             // _Exit runs no atexit handlers or static destructors and need not
                             // flush stdio, so buffered output is written out first.
                             std::fflush(nullptr);
                             std::_Exit(code);
                         }};
}

// The command table, dispatcher, page facilities and bridge of the window.
void wire_back_end(WindowState& ws, const std::function<void(CommandTable&)>& register_commands) {
    // Calling an empty std::function throws, so a builder without a registrar leaves the table as
    // it is.
    if (register_commands) register_commands(*ws.table);
    // The order matters from here on: each object is built from the ones before it, and the bridge
    // dereferences both the dispatcher and the facilities.
    ws.pool = std::make_shared<WorkerPool>();
    const std::string executable = executable_path();
    ws.app = std::make_unique<AppHandle>(AppHandle{ws.sink, resource_resolver(executable), *ws.state});
    ws.dispatcher = std::make_unique<Dispatcher>(ws.table, ws.pool, *ws.app);
    ws.facilities = std::make_unique<PageFacilities>(ws.context, ws.channel, window_actions(executable), ws.pool,
                                                     executable);
    ws.bridge = std::make_unique<Bridge>(ws.key, *ws.dispatcher, *ws.facilities, ws.channel);
}

}  // namespace

std::string_view plugin_name(Plugin plugin) {
    switch (plugin) {
        case Plugin::updater: return "updater";
        case Plugin::shell: return "shell";
        case Plugin::fs: return "fs";
        case Plugin::process: return "process";
        case Plugin::notification: return "notification";
    }
    // Reached only by a value outside the enumerators; with no default case, compilers can warn
    // when a new plug-in lacks a name.
    return "";
}

ApplicationBuilder::ApplicationBuilder() : state_(std::make_shared<StateRegistry>()), inherited_(list_children()) {}

ApplicationBuilder& ApplicationBuilder::plugin(Plugin plugin) {
    plugins_.push_back(plugin);
    return *this;
}

// A second call replaces the earlier registrar, unlike plugin(), which accumulates.
ApplicationBuilder& ApplicationBuilder::register_commands(std::function<void(CommandTable&)> registrar) {
    register_commands_ = std::move(registrar);
    return *this;
}

ApplicationBuilder& ApplicationBuilder::on_page_loaded(std::function<void()> callback) {
    page_loaded_ = std::move(callback);
    return *this;
}

Result<void> ApplicationBuilder::run(AppContext context) {
    g_set_prgname(context.package_name.c_str());
    // gtk_init() would end the process when there is no display; the checking form lets the caller
    // receive an error instead.
    if (!gtk_init_check(nullptr, nullptr)) return Err("无法打开显示 (DISPLAY)");
    reap_when_ended(inherited_);

    auto* ws = new WindowState{};  // lives until the process ends
    ws->context = std::move(context);
    ws->state = state_;
    // Work that can wait for the page: the leftovers of killed updates, then the builder's own.
    ws->page_loaded = [ws, loaded = page_loaded_] {
        // The facilities do not exist yet when this callback is made; wire_back_end() creates them
        // below, so it must not run before that.
        ws->facilities->sweep_leftovers();
        if (loaded) loaded();
    };
    ws->automation = automation_requested();
    wire_back_end(*ws, register_commands_);
    for (auto p : plugins_) qh::log::debug(kTarget, "[窗口] 插件已注册: {}", plugin_name(p));

    QH_CHECK(build_window(*ws));
    // Blocks until the main loop is quit, so Ok means that the loop has ended, not merely that the
    // window opened.
    gtk_main();
    return Ok();
}

}  // namespace qh::desktop
