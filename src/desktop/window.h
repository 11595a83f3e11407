#pragma once
// Window "main": the web context with the page scheme, the content manager that carries the bridge,
// the view with its link policy and downloads, and the GTK window around it, as the context gives them.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "core/command.h"
#include "core/dispatcher.h"
#include "core/result.h"
#include "core/state_registry.h"
#include "core/worker_pool.h"
#include "desktop/automation.h"
#include "desktop/bridge.h"
#include "desktop/call_replies.h"
#include "desktop/context.h"
#include "desktop/invoke_key.h"
#include "desktop/page_facilities.h"

namespace qh::desktop {

struct WindowState;

// The channel's wake: has the main loop hand the channel's pending items to the page.
std::function<void()> drain_on_main_loop(WindowState* ws);

// Everything the window needs while the event loop runs. Created once, kept until the process
// ends (running command tasks may still answer while the process goes down).
struct WindowState {
    AppContext context;
    std::shared_ptr<StateRegistry> state;
    InvokeKey delivery_key = InvokeKey::generate();  // only the back end's drains carry it
    OrderedChannel channel{drain_on_main_loop(this), delivery_key.text()};
    ChannelEventSink sink{channel};
    std::shared_ptr<CommandTable> table = std::make_shared<CommandTable>();
    std::shared_ptr<WorkerPool> pool;
    std::unique_ptr<AppHandle> app;
    std::unique_ptr<Dispatcher> dispatcher;
    InvokeKey key = InvokeKey::generate();
    std::unique_ptr<PageFacilities> facilities;
    std::unique_ptr<Bridge> bridge;
    CallReplies replies;
    bool automation = false;
    AutomationTarget automation_target;
    std::function<void()> page_loaded;  // cleared once run

    WebKitWebContext* web_context = nullptr;
    WebKitUserContentManager* content = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* window = nullptr;
};

// Builds the window from the state (its bridge already made), loads the start page and shows it.
// Fails with the text of the first part that cannot be created.
Result<void> build_window(WindowState& ws);

}  // namespace qh::desktop
