#pragma once
// The desktop application: records plug-ins, managed state and the command table, then builds
// window "main" with its web view from the application context and runs the event loop.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/command.h"
#include "core/result.h"
#include "core/state_registry.h"
#include "desktop/context.h"

namespace qh::desktop {

// Plug-ins whose operations the pages may reach (within the permissions of window "main").
enum class Plugin { updater, shell, fs, process, notification };
std::string_view plugin_name(Plugin plugin);

// Environment variable the end-to-end harness sets to let WebDriver drive the window.
inline constexpr const char* kAutomationVar = "QUILLMAR_HELPER_AUTOMATION";

class ApplicationBuilder {
public:
    ApplicationBuilder();

    ApplicationBuilder& plugin(Plugin plugin);

    template <class T>
    ApplicationBuilder& manage(std::shared_ptr<T> value) {
        state_->manage(std::move(value));
        return *this;
    }

    ApplicationBuilder& invoke_handler(std::function<void(CommandTable&)> register_commands);

    // Creates the window and runs the event loop until the window closes. Fails when the display,
    // the window or the web view cannot be created.
    Result<void> run(AppContext context);

private:
    std::vector<Plugin> plugins_;
    std::shared_ptr<StateRegistry> state_;
    std::function<void(CommandTable&)> register_commands_;
};

}  // namespace qh::desktop
