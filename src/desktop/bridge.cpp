#include "desktop/bridge.h"

#include <fmt/format.h>

#include "core/logger.h"
#include "core/quote.h"
#include "desktop/permissions.h"

namespace qh::desktop {

namespace {

constexpr const char* kTarget = "quillmar_helper::desktop::bridge";

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The code unit of the "\uXXXX" escape at `i`, if one stands there.
std::optional<unsigned> escaped_unit(std::string_view text, std::size_t i) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        const char c = text[k];
        unit <<= 4;
        if (c >= '0' && c <= '9')
            unit |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            unit |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            unit |= static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
    }
    return unit;
}

// Copies the string token whose text starts at `i` (after its opening quote) through its closing
// quote, each escaped half of a surrogate pair standing alone written as U+FFFD; `lone` gets the
// first such half. Answers the index after the token.
std::size_t copy_string_token(std::string_view text, std::size_t i, std::string& out, std::optional<unsigned>& lone) {
    while (i < text.size()) {
        const char c = text[i];
        if (c != '\\') {
            out.push_back(c);
            ++i;
            if (c == '"') return i;
            continue;
        }
        const auto unit = escaped_unit(text, i);
        if (!unit || !(is_high_surrogate(*unit) || is_low_surrogate(*unit))) {
            out.append(text.substr(i, 2));  // the escape's first two characters; the rest is plain
            i += 2;
            continue;
        }
        if (is_high_surrogate(*unit)) {
            if (const auto next = escaped_unit(text, i + 6); next && is_low_surrogate(*next)) {
                out.append(text.substr(i, 12));
                i += 12;
                continue;
            }
        }
        if (!lone) lone = *unit;
        out.append("\\ufffd");
        i += 6;
    }
    return i;
}

// A message whose texts hold lone halves of surrogate pairs, mended so that it reads.
struct MendedMessage {
    std::string text;
    bool mended = false;
    std::optional<std::string> argument;  // the first argument key holding one, as JSON string text
    unsigned unit = 0;                    // the lone half in that argument
};

// `args_at_root`: the text is the arguments object itself (its members are the arguments), not a
// message holding it under "args".
MendedMessage mend_lone_surrogates(std::string_view text, bool args_at_root) {
    struct Level {
        bool object;
        bool expect_key;
        std::string key;  // the member being read, as JSON string text
    };
    MendedMessage out;
    out.text.reserve(text.size());
    std::vector<Level> levels;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c != '"') {
            out.text.push_back(c);
            ++i;
            if (c == '{' || c == '[')
                levels.push_back({c == '{', c == '{', {}});
            else if ((c == '}' || c == ']') && !levels.empty())
                levels.pop_back();
            else if (c == ',' && !levels.empty())
                levels.back().expect_key = levels.back().object;
            else if (c == ':' && !levels.empty())
                levels.back().expect_key = false;
            continue;
        }
        const std::size_t start = out.text.size() + 1;
        out.text.push_back('"');
        std::optional<unsigned> lone;
        i = copy_string_token(text, i + 1, out.text, lone);
        if (!levels.empty() && levels.back().expect_key) {
            const std::size_t end = out.text.size() > start && out.text.back() == '"' ? out.text.size() - 1
                                                                                      : out.text.size();
            levels.back().key = out.text.substr(start, end - start);
        }
        if (!lone) continue;
        out.mended = true;
        // Anything below the arguments object belongs to the argument of its key.
        const std::size_t at = args_at_root ? 0 : 1;
        if (!out.argument && levels.size() > at && levels[at].object && (args_at_root || levels[0].key == "args")) {
            out.argument = levels[at].key;
            out.unit = *lone;
        }
    }
    return out;
}

std::string decoded_key(const std::string& json_text) {
    Document key = Document::parse("\"" + json_text + "\"", nullptr, false);
    return key.is_string() ? key.get<std::string>() : json_text;
}

// Reads `text` as JSON; half of a surrogate pair escaped in a text reads as U+FFFD, and the first
// argument that held one (when `args_at_root`, or below "args") is noted in `invalid`.
Document parse_mending(std::string_view text, bool args_at_root, std::optional<BridgeMessage::InvalidText>& invalid) {
    Document doc = Document::parse(text, nullptr, false);
    if (!doc.is_discarded()) return doc;
    // The engine writes half of a surrogate pair as an escape the reader refuses; the rest still
    // reads, so the call is answered.
    MendedMessage mended = mend_lone_surrogates(text, args_at_root);
    if (mended.mended) doc = Document::parse(mended.text, nullptr, false);
    if (mended.argument && !invalid)
        invalid = BridgeMessage::InvalidText{decoded_key(*mended.argument),
                                             fmt::format("invalid unicode: lone surrogate U+{:04X}", mended.unit)};
    return doc;
}

}  // namespace

OrderedChannel::OrderedChannel(std::function<void()> wake, const std::string& delivery_key)
    : wake_(std::move(wake)), delivery_key_(delivery_key) {}

namespace {

// ASCII only, so no text of a body can end the page's string; broken UTF-8 is replaced, not thrown.
std::string ascii_json(const Json& value) { return value.dump(-1, ' ', true, Json::error_handler_t::replace); }

}  // namespace

std::string OrderedChannel::delivery_script(const std::string& items) const {
    return "window.__QH_IPC__&&window.__QH_IPC__.deliver(" + ascii_json(Json(items)) + "," +
           ascii_json(Json(delivery_key_)) + ");";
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

std::vector<OrderedChannel::Part> OrderedChannel::take_parts() {
    std::vector<Json> items;
    {
        std::lock_guard lock(mu_);
        items.swap(queue_);
        scheduled_ = false;
    }
    std::vector<Part> parts;
    Json list = Json::array();
    for (auto& item : items) {
        const bool answer = item["k"] == "a";
        const std::uint64_t id = answer ? item["id"].get<std::uint64_t>() : 0;
        list.push_back(std::move(item));
        if (!answer) continue;
        parts.push_back({id, ascii_json(list)});
        list = Json::array();
    }
    if (!list.empty()) parts.push_back({std::nullopt, ascii_json(list)});
    return parts;
}

Result<BridgeMessage> parse_bridge_message(std::string_view json_text) {
    BridgeMessage msg;
    Document doc = parse_mending(json_text, false, msg.invalid_text);
    if (doc.is_discarded() || !doc.is_object()) return Err("bridge message is not a JSON object");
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
    // Nothing of the arguments is kept when one of them is refused already.
    if (msg.invalid_text) return msg;
    // The page's bridge sends the arguments as JSON text, so that a member named __proto__ stays
    // a member (the engine's own copy of an object would make it the prototype).
    Document args;
    if (const auto found = doc.find("args"); found != doc.end()) {
        args = found->is_string() ? parse_mending(found->get_ref<const std::string&>(), true, msg.invalid_text)
                                  : std::move(*found);
        if (msg.invalid_text) return msg;
    }
    // The page names an argument that it found too deep to send.
    if (const auto deep = doc.find("tooDeep"); deep != doc.end() && deep->is_string()) {
        msg.too_deep = deep->get<std::string>();
    } else if (args.is_object()) {
        msg.too_deep = too_deep_argument(args);
        if (!msg.too_deep) msg.args = std::move(args);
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

std::optional<std::uint64_t> Bridge::handle_message(std::string_view json_text) {
    auto parsed = parse_bridge_message(json_text);
    if (!parsed) {
        qh::log::warn(kTarget, "[Bridge] 丢弃无效消息: {}", parsed.error());
        return std::nullopt;
    }
    return handle(std::move(parsed).value());
}

std::optional<std::uint64_t> Bridge::handle(BridgeMessage msg) {
    const std::uint64_t id = msg.id;
    if (!key_.matches(msg.key)) {
        // No answer: the id may be one of the page's own pending calls.
        qh::log::warn(kTarget, "[Bridge] 拒绝无效调用密钥的调用: {}", msg.cmd);
        return std::nullopt;
    }
    if (!in_flight_->add(id)) {
        // No answer either: it would settle the pending call of that id.
        qh::log::warn(kTarget, "[Bridge] 拒绝重复的调用编号: {} (#{})", msg.cmd, id);
        return std::nullopt;
    }
    qh::log::debug(kTarget, "[Bridge] 页面调用: {} (#{})", msg.cmd, id);
    Respond respond = responder(id);
    if (msg.too_deep) {
        respond(false, Json(argument_error_text(*msg.too_deep, msg.cmd, nesting_text())));
        return id;
    }
    if (msg.invalid_text) {
        respond(false, Json(argument_error_text(msg.invalid_text->key, msg.cmd, msg.invalid_text->reason)));
        return id;
    }
    if (is_facility_operation(msg.cmd)) {
        if (auto allowed = check_permission(msg.cmd); !allowed) {
            respond(false, Json(allowed.error()));
            return id;
        }
        facilities_.run(msg.cmd, msg.args, std::move(respond));
        return id;
    }
    const std::string name = msg.cmd;
    if (!dispatcher_.invoke_handler(CommandCall{name, std::move(msg.args), respond})) {
        respond(false, Json(Dispatcher::not_found_text(name)));
    }
    return id;
}

}  // namespace qh::desktop
