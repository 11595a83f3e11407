#pragma once
// The page bridge. A page call's whole route, there and back:
//   1. the page client (ui/src/lib/api.js) calls the injected bridge script (bridge_script.js),
//      which checks the arguments and posts the script message {key, id, cmd, args} as JSON text,
//      the arguments as JSON text within it;
//   2. the window's message handler (window.cpp) hands the text to Bridge::handle_message, which
//      reads it and checks the key, the id and, for a page facility, the permission;
//   3. a command goes to Dispatcher::invoke_handler, a page facility to PageFacilities::run; both
//      put blocking work on the pool through WorkerPool::post_call, which answers the call itself
//      when no thread can start;
//   4. the body's events and then its answer go into the OrderedChannel, which wakes the main loop
//      (drain_channel in window.cpp) to hand them to the page in order as JSON texts: the items up
//      to a call's answer through that call's message reply, events queued after the last answer
//      through one delivery script, so an operation's events always reach the page before its answer.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatcher.h"
#include "core/events.h"
#include "core/json.h"
#include "core/result.h"
#include "desktop/invoke_key.h"

namespace qh::desktop {

// Answers and events in the order they were produced, from any thread.
class OrderedChannel {
public:
    // `wake` is called (from the producing thread) when the channel needs a drain. The delivery
    // key goes with every drain: the page's bridge takes items only under it.
    explicit OrderedChannel(std::function<void()> wake, const std::string& delivery_key = {});

    void push_event(std::string_view event, const Json& payload);
    void push_answer(std::uint64_t id, bool ok, Json value);

    // The items queued so far, in order, cut after each answer. Main thread.
    struct Part {
        std::optional<std::uint64_t> answer;  // the id of the answer that ends the part; none for trailing events
        std::string items;                    // the part's JSON list, ASCII only
    };
    std::vector<Part> take_parts();
    // The script that hands `items` (a part's list) to the page's bridge under the delivery key, ASCII only.
    // The list goes as a text the bridge parses, so a key named __proto__ stays a member.
    std::string delivery_script(const std::string& items) const;

private:
    void push(Json item);

    std::mutex mu_;
    std::vector<Json> queue_;
    bool scheduled_ = false;
    std::function<void()> wake_;
    std::string delivery_key_;
};

// The program's event sink: every event goes to every window through the channel.
class ChannelEventSink final : public EventSink {
public:
    explicit ChannelEventSink(OrderedChannel& channel) : channel_(channel) {}
    void emit(std::string_view event, const Json& payload) override { channel_.push_event(event, payload); }

private:
    OrderedChannel& channel_;
};

struct BridgeMessage {
    std::string key;
    std::uint64_t id = 0;
    std::string cmd;
    Document args = Document::object();
    // The key of the first argument nested deeper than the readers accept; its value is not kept.
    std::optional<std::string> too_deep;
    // The first argument that holds invalid text (half of a surrogate pair) and the reader's
    // description; no argument is kept then.
    struct InvalidText {
        std::string key;
        std::string reason;
    };
    std::optional<InvalidText> invalid_text;
};

// Reads a page message; fails when it is not an object with a string key, a positive id and a name.
// Its arguments are an object, or the JSON text of one (as the page's bridge sends them).
// Half of a surrogate pair escaped in a text does not fail it: it is read as U+FFFD and the
// argument that held it is named in `invalid_text`.
Result<BridgeMessage> parse_bridge_message(std::string_view json_text);

// The argument key of `args` (a JSON object) whose value nests past the limit, if any.
std::optional<std::string> too_deep_argument(const Document& args);

// The operations addressed to an area or plug-in, after the permission check. Called on the main thread.
class Facilities {
public:
    virtual ~Facilities() = default;
    virtual void run(const std::string& name, const Document& args, Respond respond) = 0;
};

class Bridge {
public:
    Bridge(const InvokeKey& key, Dispatcher& dispatcher, Facilities& facilities, OrderedChannel& channel)
        : key_(key), dispatcher_(dispatcher), facilities_(facilities), channel_(channel) {}

    // Handles one page message (main thread). Messages without a valid id are dropped. Answers the id
    // of the call when it will be answered.
    std::optional<std::uint64_t> handle_message(std::string_view json_text);

private:
    // Handles a message already read (main thread); one whose id is still in flight is dropped.
    std::optional<std::uint64_t> handle(BridgeMessage msg);
    // Ids of the calls that have not been answered yet; answers arrive from any thread.
    struct InFlight {
        std::mutex mu;
        std::set<std::uint64_t> ids;
        bool add(std::uint64_t id);
        void remove(std::uint64_t id);
    };
    Respond responder(std::uint64_t id);

    const InvokeKey& key_;
    Dispatcher& dispatcher_;
    Facilities& facilities_;
    OrderedChannel& channel_;
    std::shared_ptr<InFlight> in_flight_ = std::make_shared<InFlight>();
};

}  // namespace qh::desktop
