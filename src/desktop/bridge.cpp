#include "desktop/bridge.h"

#include "core/logger.h"
#include "core/quote.h"
#include "desktop/permissions.h"

namespace qh::desktop {

namespace {
constexpr const char* kTarget = "quillmar_helper::desktop::bridge";
}

void OrderedChannel::push_event(std::string_view event, const Json& payload) {
    Json item = Json::object();
    item["k"] = "e";
    item["event"] = std::string(event);
    item["payload"] = payload;
    push(std::move(item));
}

void OrderedChannel::push_answer(std::uint64_t id, bool ok, Json value) {
    Json item = Json::object();
    item["k"] = "a";
    item["id"] = id;
    item["ok"] = ok;
    item["value"] = std::move(value);
    push(std::move(item));
}

void OrderedChannel::push(Json item) {
    bool wake = false;
    {
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(item));
        if (!scheduled_) {
            scheduled_ = true;
            wake = true;
        }
    }
    if (wake && wake_) wake_();
}

std::string OrderedChannel::take_script() {
    std::vector<Json> items;
    {
        std::lock_guard lock(mu_);
        items.swap(queue_);
        scheduled_ = false;
    }
    if (items.empty()) return {};
    Json list = Json::array();
    for (auto& item : items) list.push_back(std::move(item));
    // ASCII-only JSON is a valid script literal; broken UTF-8 from a body is replaced, not thrown.
    const std::string literal = list.dump(-1, ' ', true, Json::error_handler_t::replace);
    const std::string key = Json(delivery_key_).dump();
    return "window.__QH_IPC__&&window.__QH_IPC__.deliver(" + literal + "," + key + ");";
}

Result<BridgeMessage> parse_bridge_message(std::string_view json_text) {
    Document doc = Document::parse(json_text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return Err("bridge message is not a JSON object");
    BridgeMessage msg;
    const auto id = doc.find("id");
    if (id == doc.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() == 0) {
        return Err("bridge message has no id");
    }
    msg.id = id->get<std::uint64_t>();
    const auto key = doc.find("key");
    if (key != doc.end() && key->is_string()) msg.key = key->get<std::string>();
    const auto cmd = doc.find("cmd");
    if (cmd == doc.end() || !cmd->is_string()) return Err("bridge message has no command name");
    msg.cmd = cmd->get<std::string>();
    const auto args = doc.find("args");
    // The page names an argument that it found too deep to send.
    if (const auto deep = doc.find("tooDeep"); deep != doc.end() && deep->is_string()) {
        msg.too_deep = deep->get<std::string>();
    } else if (args != doc.end() && args->is_object()) {
        msg.too_deep = too_deep_argument(*args);
        if (!msg.too_deep) msg.args = std::move(*args);
    }
    return msg;
}

std::optional<std::string> too_deep_argument(const Document& args) {
    if (!args.is_object()) return std::nullopt;
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (nests_deeper_than(it.value())) return it.key();
    }
    return std::nullopt;
}

bool Bridge::InFlight::add(std::uint64_t id) {
    std::lock_guard lock(mu);
    return ids.insert(id).second;
}

void Bridge::InFlight::remove(std::uint64_t id) {
    std::lock_guard lock(mu);
    ids.erase(id);
}

// Answers once: the id is free again before its answer is queued.
Respond Bridge::responder(std::uint64_t id) {
    return [&channel = channel_, in_flight = in_flight_, id](bool ok, Json answer) {
        in_flight->remove(id);
        channel.push_answer(id, ok, std::move(answer));
    };
}

void Bridge::handle_message(std::string_view json_text) {
    auto parsed = parse_bridge_message(json_text);
    if (!parsed) {
        qh::log::warn(kTarget, "[Bridge] 丢弃无效消息: {}", parsed.error());
        return;
    }
    handle(std::move(parsed).value());
}

void Bridge::handle(BridgeMessage msg) {
    const std::uint64_t id = msg.id;
    if (!key_.matches(msg.key)) {
        // No answer: the id may be one of the page's own pending calls.
        qh::log::warn(kTarget, "[Bridge] 拒绝无效调用密钥的调用: {}", msg.cmd);
        return;
    }
    if (!in_flight_->add(id)) {
        // No answer either: it would settle the pending call of that id.
        qh::log::warn(kTarget, "[Bridge] 拒绝重复的调用编号: {} (#{})", msg.cmd, id);
        return;
    }
    qh::log::debug(kTarget, "[Bridge] 页面调用: {} (#{})", msg.cmd, id);
    Respond respond = responder(id);
    if (msg.too_deep) {
        respond(false, Json(argument_error_text(*msg.too_deep, msg.cmd, nesting_text())));
        return;
    }
    if (is_facility_operation(msg.cmd)) {
        if (auto allowed = check_permission(msg.cmd); !allowed) {
            respond(false, Json(allowed.error()));
            return;
        }
        facilities_.run(msg.cmd, msg.args, std::move(respond));
        return;
    }
    const std::string name = msg.cmd;
    if (!dispatcher_.invoke_handler(CommandCall{name, std::move(msg.args), respond})) {
        respond(false, Json(Dispatcher::not_found_text(name)));
    }
}

}  // namespace qh::desktop
