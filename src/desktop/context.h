#pragma once
// The application context: identity, the one window, the embedded pages, the update endpoint and
// key. Fixed when the program is built.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "desktop/assets.h"

namespace qh::desktop {

struct WindowConfig {
    std::string label = "main";
    std::string page = "index.html";
    std::string title = "小珀虫助手";
    int width = 1200;
    int height = 800;
    int min_width = 900;
    int min_height = 600;
    bool centered = true;
    bool resizable = true;
    bool decorations = true;
    bool devtools = true;
};

struct UpdateConfig {
    std::vector<std::string> endpoints;
    std::string public_key;  // Base64 of the two-line minisign public-key text
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string package_name;
    std::string description;
    std::string shell_version;
    WindowConfig window;
    UpdateConfig updater;
    std::span<const EmbeddedAsset> assets;
    std::string_view script_hash;                     // of the page script, recorded only
    std::span<const unsigned char> window_icon_rgba;  // 32x32
    bool global_page_api = true;
};

AppContext build_app_context();

inline constexpr std::size_t kContextThreadStack = std::size_t{8} * 1024 * 1024;

// Runs `body` on a new thread with an 8 MiB stack and waits for it. Fails with
// "unable to create thread with 8MiB stack: {reason}" when the thread cannot be started, and
// with the body's failure text when the body throws.
Result<AppContext> run_context_thread(const std::function<AppContext()>& body);

// The start-up form: a thread that cannot be started stops the program with that message; a
// failure inside the thread writes one line to standard error and exits with status 101.
AppContext build_context_or_exit(const std::function<AppContext()>& body = build_app_context);

}  // namespace qh::desktop
