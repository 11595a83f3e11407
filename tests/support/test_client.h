#pragma once
// Calls commands through the real dispatcher and worker pool, and waits for the answer.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/command.h"
#include "core/dispatcher.h"
#include "core/events.h"
#include "core/json.h"

namespace qh::testing {

struct Answer {
    bool handled = false;  // false: the name is not in the table
    bool ok = false;
    Json value;  // the answer, or the error as a JSON string
    std::string error() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
};

// Records every event in order.
class RecordingEventSink final : public EventSink {
public:
    void emit(std::string_view event, const Json& payload) override;
    struct Event {
        std::string name;
        Json payload;
    };
    std::vector<Event> events() const;
    std::vector<Json> payloads(std::string_view name) const;
    void clear();

private:
    mutable std::mutex mu_;
    std::vector<Event> events_;
};

class TestClient {
public:
    // `register_commands` fills the table (e.g. qh::commands::register_config_commands).
    explicit TestClient(const std::function<void(CommandTable&)>& register_commands, std::size_t workers = 4);
    ~TestClient();

    Answer call(const std::string& name, const Document& args = Document::object(),
                std::chrono::milliseconds timeout = std::chrono::seconds(120));

    // Directory used by the program's resource lookup (resources are resolved against it).
    void set_resource_dir(std::string dir) { resource_dir_ = std::move(dir); }

    RecordingEventSink& events() { return *events_; }
    StateRegistry& state() { return *state_; }
    AppHandle& app() { return *app_; }
    Dispatcher& dispatcher() { return *dispatcher_; }

private:
    std::shared_ptr<RecordingEventSink> events_;
    std::shared_ptr<StateRegistry> state_;
    std::shared_ptr<CommandTable> table_;
    std::shared_ptr<WorkerPool> pool_;
    std::unique_ptr<AppHandle> app_;
    std::unique_ptr<Dispatcher> dispatcher_;
    std::string resource_dir_;
};

}  // namespace qh::testing
