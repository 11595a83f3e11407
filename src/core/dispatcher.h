#pragma once
// Maps a command call to its task on the worker pool; answers through the responder once.

#include <functional>
#include <memory>
#include <string>

#include "core/command.h"
#include "core/json.h"
#include "core/worker_pool.h"

namespace qh {

struct CommandCall {
    std::string name;
    Document args;  // a JSON object; anything else reads as an empty object
    // Called exactly once: ok with the answer, or failed with a JSON string. The task's answer comes
    // from a pool thread; the refusal when no thread can start comes from the calling thread.
    Respond respond;
};

class Dispatcher {
public:
    Dispatcher(std::shared_ptr<const CommandTable> table, std::shared_ptr<WorkerPool> pool, AppHandle app);

    // Returns false (and does not answer) when the name is not in the table; the caller answers
    // "Command {} not found". Otherwise starts the task and returns true at once.
    bool invoke_handler(CommandCall call);

    // Text the program answers for a name outside the table.
    static std::string not_found_text(std::string_view name);

private:
    std::shared_ptr<const CommandTable> table_;
    std::shared_ptr<WorkerPool> pool_;
    std::shared_ptr<AppHandle> app_;  // shared with the tasks, which may outlive the dispatcher
};

// Runs one body synchronously on the calling thread and converts its outcome (used by tasks and tests).
void run_command_body(const CommandBody& body, const std::string& name, const Document& args, AppHandle& app,
                      const Respond& respond);

}  // namespace qh
