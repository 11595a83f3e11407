#include "core/dispatcher.h"

#include <fmt/format.h>

#include <exception>

namespace qh {

Dispatcher::Dispatcher(std::shared_ptr<const CommandTable> table, std::shared_ptr<WorkerPool> pool, AppHandle app)
    : table_(std::move(table)), pool_(std::move(pool)), app_(app) {}

std::string Dispatcher::not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

bool Dispatcher::invoke_handler(CommandCall call) {
    const CommandBody* body = table_->find(call.name);
    if (!body) return false;
    // The table outlives every task: it is shared with the task, not borrowed.
    pool_->post([table = table_, body, app = app_, call = std::move(call)]() mutable {
        run_command_body(*body, call.name, call.args, app, call.respond);
    });
    return true;
}

void run_command_body(const CommandBody& body, const std::string& name, const Document& args, AppHandle& app,
                      const std::function<void(bool ok, Json answer)>& respond) {
    static const Document kEmpty = Document::object();
    const Document& object = args.is_object() ? args : kEmpty;
    Result<Json> outcome = Err("");
    try {
        outcome = body(Args(object, name), app);
    } catch (const std::exception& e) {
        outcome = Err(fmt::format("内部错误: {}", e.what()));
    } catch (...) {
        outcome = Err("内部错误");
    }
    if (!outcome) {
        respond(false, Json(std::move(outcome).error()));
        return;
    }
    // The answer must serialise; a text that is not valid UTF-8 is the converter's failure.
    try {
        (void)outcome->dump();
    } catch (const std::exception& e) {
        respond(false, Json(std::string(e.what())));
        return;
    }
    respond(true, std::move(outcome).value());
}

}  // namespace qh
