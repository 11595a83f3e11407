/*
 * Runs commands end to end and turns their asynchronous answers into return values a test can
 * check. The constructor builds the events, state, table and pool first, since the app handle and
 * the dispatcher refer to them. A call then goes through the dispatcher and blocks on a future
 * that the answer callback fulfils. Events emitted meanwhile collect in the sink, whose mutex lets
 * worker threads write while a test reads copies.
 */
#include "test_client.h"

#include <future>
#include <stdexcept>

namespace qh::testing {

void RecordingEventSink::emit(std::string_view event, const Json& payload) {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(event), payload});
}

std::vector<RecordingEventSink::Event> RecordingEventSink::events() const {
    std::lock_guard lock(mu_);
    return events_;
}

std::vector<Json> RecordingEventSink::payloads(std::string_view name) const {
    std::lock_guard lock(mu_);
    std::vector<Json> out;
    for (const auto& e : events_)
        if (e.name == name) out.push_back(e.payload);
    return out;
}

void RecordingEventSink::clear() {
    std::lock_guard lock(mu_);
    events_.clear();
}

TestClient::TestClient(const std::function<void(CommandTable&)>& register_commands, std::size_t workers)
    : events_(std::make_shared<RecordingEventSink>()),
      state_(std::make_shared<StateRegistry>()),
      table_(std::make_shared<CommandTable>()),
      pool_(std::make_shared<WorkerPool>(workers)) {
    register_commands(*table_);
    app_ = std::make_unique<AppHandle>(AppHandle{*events_,
                                                 [this](std::string_view rel) -> std::optional<std::string> {
                                                     // Read at each lookup, so a directory set after
                                                     // construction still counts; while it is empty, no
                                                     // resource resolves.
                                                     if (resource_dir_.empty()) return std::nullopt;
                                                     return resource_dir_ + "/" + std::string(rel);
                                                 },
                                                 *state_});
    dispatcher_ = std::make_unique<Dispatcher>(table_, pool_, *app_);
}

TestClient::~TestClient() {
    dispatcher_.reset();
    pool_.reset();  // waits for running bodies
}

Answer TestClient::call(const std::string& name, const Document& args, std::chrono::milliseconds timeout) {
    // Shared with the callback, so an answer that comes after the timeout still finds a live
    // promise.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    bool handled = dispatcher_->invoke_handler(CommandCall{name, args, [promise](bool ok, Json value) {
                                                               promise->set_value(Answer{true, ok, std::move(value)});
                                                           }});
    // An unknown name returns at once, because waiting would only run into the timeout.
    if (!handled) return Answer{false, false, Json(Dispatcher::not_found_text(name))};
    if (future.wait_for(timeout) != std::future_status::ready)
        throw std::runtime_error("command " + name + " did not answer in time");
    return future.get();
}

}  // namespace qh::testing
