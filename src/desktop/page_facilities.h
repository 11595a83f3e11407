#pragma once
// The shell's own operations that the pages use: version, event subscription, self-update,
// restart and exit, and opening links. Permitted operations that no page uses answer
// "Command {} is not supported by this shell".

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "core/result.h"
#include "desktop/bridge.h"
#include "desktop/context.h"

namespace qh::desktop {

// What the window itself must do (main thread).
struct WindowActions {
    std::function<Result<void>(const std::string& uri)> open_uri;  // system default handler
    std::function<void()> restart;                                 // does not return on success
    std::function<void(int code)> exit;
};

class PageFacilities final : public ShellOperations {
public:
    PageFacilities(const AppContext& context, OrderedChannel& channel, WindowActions actions)
        : context_(context), channel_(channel), actions_(std::move(actions)) {}

    void run(const std::string& name, const Document& args, Respond respond) override;

    static std::string unsupported_text(std::string_view name);

private:
    Result<Json> open_link(const Document& args);

    const AppContext& context_;
    OrderedChannel& channel_;
    WindowActions actions_;
    std::atomic<std::uint64_t> next_listener_{1};
};

}  // namespace qh::desktop
