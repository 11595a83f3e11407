#pragma once
// The window's own operations that the pages use: version, event subscription, self-update,
// restart and exit, and opening links. Permitted operations that no page uses answer
// "Command {} is not supported by this shell".

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"
#include "core/worker_pool.h"
#include "desktop/bridge.h"
#include "desktop/context.h"
#include "updater/updater.h"

namespace qh::desktop {

// What the window itself must do (main thread).
struct WindowActions {
    std::function<Result<void>(const std::string& uri)> open_uri;  // system default handler
    std::function<void()> restart;                                 // does not return on success
    std::function<void(int code)> exit;
};

class PageFacilities final : public Facilities {
public:
    // `executable` is the running program's file inside its program folder, which an update
    // replaces. The update's blocking operations run on `pool`.
    PageFacilities(const AppContext& context, OrderedChannel& channel, WindowActions actions,
                   std::shared_ptr<WorkerPool> pool, std::string executable = {});

    // Removes what killed updates left, in the background (or at the next start, when no thread
    // is free now). Called once the page has loaded, so that it does not slow the window's start.
    void sweep_leftovers();

    void run(const std::string& name, const Document& args, Respond respond) override;

    static std::string unsupported_text(std::string_view name);

private:
    Result<Json> open_link(const Document& args);
    Result<Json> check_for_update();
    Result<Json> download_and_install(const Document& args);

    const AppContext& context_;
    OrderedChannel& channel_;
    WindowActions actions_;
    std::shared_ptr<WorkerPool> pool_;
    std::atomic<std::uint64_t> next_listener_{1};
    std::unique_ptr<updater::Updater> updater_;
    std::mutex found_mu_;
    std::optional<updater::Manifest> found_;  // the update the last check found
};

}  // namespace qh::desktop
