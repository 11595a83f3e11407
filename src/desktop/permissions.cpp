#include "desktop/permissions.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/quote.h"

namespace qh::desktop {

namespace {

// Areas: the default set of each. Plug-ins: their default sets plus, for file access,
// reading and writing, and for the shell plug-in, running, starting, writing to and ending programs.
// clang-format off
constexpr std::array<std::string_view, 126> kMainWindow = {
    // application information (7)
    "app:name", "app:version", "app:identifier", "app:bundle_type", "app:shell_version",
    "app:register_listener", "app:remove_listener",
    // events (4)
    "event:emit", "event:emit_to", "event:listen", "event:unlisten",
    // images (5)
    "image:from_bytes", "image:from_path", "image:new", "image:rgba", "image:size",
    // menus (22)
    "menu:new", "menu:create_default", "menu:append", "menu:prepend", "menu:insert", "menu:remove",
    "menu:remove_at", "menu:items", "menu:get", "menu:text", "menu:set_text", "menu:set_icon",
    "menu:set_accelerator", "menu:is_enabled", "menu:set_enabled", "menu:is_checked", "menu:set_checked",
    "menu:popup", "menu:set_as_app_menu", "menu:set_as_window_menu", "menu:set_as_help_menu",
    "menu:set_as_windows_menu",
    // paths (8)
    "path:basename", "path:dirname", "path:extname", "path:is_absolute", "path:join", "path:normalize",
    "path:resolve", "path:resolve_directory",
    // resources (1)
    "resources:close",
    // tray (11)
    "tray:new", "tray:get_by_id", "tray:remove_by_id", "tray:set_icon", "tray:set_icon_as_template",
    "tray:set_menu", "tray:set_title", "tray:set_tooltip", "tray:set_visible",
    "tray:set_show_menu_on_left_click", "tray:set_temp_dir_path",
    // web views (4)
    "webview:get_all_webviews", "webview:webview_position", "webview:webview_size",
    "webview:internal_toggle_devtools",
    // window: queries and the title bar's maximise toggle (26)
    "window:available_monitors", "window:current_monitor", "window:primary_monitor",
    "window:monitor_from_point", "window:cursor_position", "window:get_all_windows",
    "window:inner_position", "window:outer_position", "window:inner_size", "window:outer_size",
    "window:scale_factor", "window:theme", "window:title", "window:is_always_on_top", "window:is_closable",
    "window:is_decorated", "window:is_enabled", "window:is_focused", "window:is_fullscreen",
    "window:is_maximizable", "window:is_maximized", "window:is_minimizable", "window:is_minimized",
    "window:is_resizable", "window:is_visible", "window:internal_toggle_maximize",
    // file access (11: nine operations and two scope entries that permit nothing)
    "fs:exists", "fs:mkdir", "fs:read_dir", "fs:read_file", "fs:read_text_file", "fs:read_text_file_lines",
    "fs:read_text_file_lines_next", "fs:read", "fs:write", "fs:scope_app_recursive", "fs:scope_deny_default",
    // notifications (16)
    "notification:check_permissions", "notification:request_permission",
    "notification:is_permission_granted", "notification:permission_state", "notification:notify",
    "notification:show", "notification:batch", "notification:cancel", "notification:get_pending",
    "notification:get_active", "notification:remove_active", "notification:create_channel",
    "notification:delete_channel", "notification:list_channels", "notification:register_action_types",
    "notification:register_listener",
    // process (2)
    "process:exit", "process:restart",
    // shell (5)
    "shell:open", "shell:execute", "shell:spawn", "shell:stdin_write", "shell:kill",
    // self-update (4)
    "updater:check", "updater:download", "updater:install", "updater:download_and_install",
};
// clang-format on

// The two scope entries name no operation: a call by those names is refused like any other.
constexpr std::array<std::string_view, 2> kScopeEntries = {"fs:scope_app_recursive", "fs:scope_deny_default"};

const std::array<std::string_view, 126>& sorted_list() {
    static const auto sorted = [] {
        auto copy = kMainWindow;
        std::sort(copy.begin(), copy.end());
        return copy;
    }();
    return sorted;
}

}  // namespace

std::span<const std::string_view> main_window_permissions() { return sorted_list(); }

bool is_facility_operation(std::string_view name) {
    const auto colon = name.find(':');
    return colon != std::string_view::npos && colon > 0;
}

Result<void> check_permission(std::string_view name) {
    const auto& list = sorted_list();
    const bool listed = std::binary_search(list.begin(), list.end(), name);
    const bool scope_only = std::find(kScopeEntries.begin(), kScopeEntries.end(), name) != kScopeEntries.end();
    if (!listed || scope_only) return Err(fmt::format("Command {} not allowed by ACL", cut_quote(name)));
    return Ok();
}

}  // namespace qh::desktop
