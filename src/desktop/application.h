#pragma once
// The desktop application: records plug-ins, managed state and how the commands are registered,
// then wires the back end to window "main", builds the window from the application context and
// runs the event loop.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/command.h"
#include "core/result.h"
#include "core/state_registry.h"
#include "desktop/context.h"

namespace qh::desktop {

// Plug-ins the program names at start-up. They are only logged: what the pages may call is the
// allow list of window "main" (desktop/permissions.h), checked by the bridge.
enum class Plugin { updater, shell, fs, process, notification };
std::string_view plugin_name(Plugin plugin);

class ApplicationBuilder {
public:
    // Records the children this process already has: after a restart in place they were started
    // by the previous image, and the event loop reaps them. Children started after this are the
    // program's own and are reaped by whoever started them.
    ApplicationBuilder();

    ApplicationBuilder& plugin(Plugin plugin);

    template <class T>
    ApplicationBuilder& manage(std::shared_ptr<T> value) {
        state_->manage(std::move(value));
        return *this;
    }

    // Fills the command table once, when the window is created.
    ApplicationBuilder& register_commands(std::function<void(CommandTable&)> registrar);

    // Runs once, on the main thread, when the window's page has first finished loading.
    ApplicationBuilder& on_page_loaded(std::function<void()> callback);

    const std::vector<pid_t>& inherited_children() const { return inherited_; }

    // Creates the window and runs the event loop until the window closes. Fails when the display,
    // the window or the web view cannot be created.
    Result<void> run(AppContext context);

private:
    std::vector<Plugin> plugins_;
    std::shared_ptr<StateRegistry> state_;
    std::function<void(CommandTable&)> register_commands_;
    std::function<void()> page_loaded_;
    std::vector<pid_t> inherited_;
};

}  // namespace qh::desktop
