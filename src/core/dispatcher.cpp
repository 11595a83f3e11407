#include "core/dispatcher.h"

#include <fmt/format.h>

#include <exception>

#include "core/quote.h"
#include "core/text.h"

namespace qh {

Dispatcher::Dispatcher(std::shared_ptr<const CommandTable> table, std::shared_ptr<WorkerPool> pool, AppHandle app)
    : table_(std::move(table)), pool_(std::move(pool)), app_(std::make_shared<AppHandle>(std::move(app))) {}

std::string Dispatcher::not_found_text(std::string_view name) {
    return fmt::format("Command {} not found", cut_quote(name));
}

bool Dispatcher::invoke_handler(CommandCall call) {
    const CommandBody* body = table_->find(call.name);
    if (!body) return false;
    const Respond respond = call.respond;  // answers the call when its task cannot start
    // The table outlives every task: it is shared with the task, not borrowed.
    pool_->post_call(
        [table = table_, body, app = app_, call = std::move(call)]() mutable {
            run_command_body(*body, call.name, call.args, *app, call.respond);
        },
        respond);
    return true;
}

namespace {

// True when every text of the answer (keys included) serialises; the answer itself is
// serialised once, by whoever delivers it.
bool texts_serialise(const Json& v) {
    switch (v.type()) {
        case Json::value_t::string: return text::is_valid_utf8(v.get_ref<const std::string&>());
        case Json::value_t::array:
            for (const auto& e : v)
                if (!texts_serialise(e)) return false;
            return true;
        case Json::value_t::object:
            for (auto it = v.begin(); it != v.end(); ++it)
                if (!text::is_valid_utf8(it.key()) || !texts_serialise(it.value())) return false;
            return true;
        default: return true;
    }
}

}  // namespace

void run_command_body(const CommandBody& body, const std::string& name, const Document& args, AppHandle& app,
                      const Respond& respond) {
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
    if (!texts_serialise(*outcome)) {
        std::string text = "invalid UTF-8";
        try {
            (void)outcome->dump();  // only for the converter's own message
        } catch (const std::exception& e) {
            text = e.what();
        }
        respond(false, Json(std::move(text)));
        return;
    }
    respond(true, std::move(outcome).value());
}

}  // namespace qh
