/*
 * Gives command bodies checked access to their JSON arguments and keeps the table of commands by
 * name. Adding a command wraps its body, so that at call time it gets arguments limited to its
 * declared keys. Each typed reader then goes through find, for optional keys, or present, for
 * required ones, and turns a wrong kind or range into one uniform error text.
 */
#include "core/command.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/quote.h"

namespace qh {

// Names what was found and what was wanted: true where text is needed gives "invalid type: boolean
// `true`, expected a string".
std::string describe_mismatch(const Document& found, std::string_view expected) {
    std::string what;
    switch (found.type()) {
        case Document::value_t::null: what = "invalid type: null"; break;
        case Document::value_t::boolean: what = fmt::format("invalid type: boolean `{}`", found.get<bool>()); break;
        case Document::value_t::string:
            // The text is cut first and then dumped as JSON, which adds the quotes and escapes
            // control characters.
            what = fmt::format("invalid type: string {}",
                               Document(cut_quote(found.get_ref<const std::string&>())).dump());
            break;
        case Document::value_t::number_integer:
        case Document::value_t::number_unsigned: what = fmt::format("invalid type: integer `{}`", found.dump()); break;
        case Document::value_t::number_float:
            what = fmt::format("invalid type: floating point `{}`", found.dump());
            break;
        case Document::value_t::array: what = "invalid type: sequence"; break;
        case Document::value_t::object: what = "invalid type: map"; break;
        default: what = "invalid type"; break;
    }
    return fmt::format("{}, expected {}", what, expected);
}

namespace {

// Integers outside the kind's range are a value error, not a type error.
template <class T>
Result<T> read_unsigned(const Document& v, std::string_view expected) {
    if (!v.is_number_integer()) return Err(describe_mismatch(v, expected));
    // nlohmann keeps non-negative literals built in code as signed integers.
    if (v.is_number_unsigned() || v.get<std::int64_t>() >= 0) {
        auto n = v.get<std::uint64_t>();
        if (n <= std::numeric_limits<T>::max()) return static_cast<T>(n);
        return Err(fmt::format("invalid value: integer `{}`, expected {}", n, expected));
    }
    return Err(fmt::format("invalid value: integer `{}`, expected {}", v.get<std::int64_t>(), expected));
}

}  // namespace

Args::Args(const Document& object, std::string command) : object_(object), command_(std::move(command)) {}

// Only a pointer to `keys` is kept, so the list must outlive the returned object. The table
// ensures this by holding the list in the wrapper that makes the call.
Args Args::restricted_to(const std::vector<std::string>& keys) const {
    Args restricted(object_, command_);
    restricted.declared_ = &keys;
    return restricted;
}

// A body that reads a key it did not declare is refused, so the table never under-states a command.
Result<void> Args::declared(std::string_view key) const {
    // No list at all means no limit, while an empty list refuses each key.
    if (declared_ && std::find(declared_->begin(), declared_->end(), key) == declared_->end())
        return refuse(key, "not a declared argument of the command");
    return Ok();
}

// A missing key, a null value and arguments that are no object all answer nullptr without an
// error; only an undeclared key fails. The pointer leads into the argument object and is no copy.
Result<const Document*> Args::find(std::string_view key) const {
    QH_CHECK(declared(key));
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string argument_error_text(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", cut_quote(key), cut_quote(command), reason);
}

Error Args::refuse(std::string_view key, std::string_view reason) const {
    return Err(argument_error_text(key, command_, reason));
}

// Unlike find, a missing key is an error here. For {"port": null}, u16 therefore answers "invalid
// type: null, expected u16", where an optional reader would take the key as not given.
Result<const Document*> Args::present(std::string_view key) const {
    QH_CHECK(declared(key));
    if (!object_.is_object() || object_.find(key) == object_.end())
        return refuse(key, fmt::format("command {} missing required key {}", command_, key));
    // Null is handed on: each reader refuses it in its own terms, `value` keeps it.
    return &*object_.find(key);
}

Result<std::string> Args::string(std::string_view key) const {
    QH_TRY(v, present(key));
    if (!v->is_string()) return refuse(key, describe_mismatch(*v, "a string"));
    return v->get<std::string>();
}

Result<std::optional<std::string>> Args::optional_string(std::string_view key) const {
    QH_TRY(v, find(key));
    if (!v) return std::optional<std::string>{};
    if (!v->is_string()) return refuse(key, describe_mismatch(*v, "a string"));
    return std::optional<std::string>(v->get<std::string>());
}

Result<bool> Args::boolean(std::string_view key) const {
    QH_TRY(v, present(key));
    if (!v->is_boolean()) return refuse(key, describe_mismatch(*v, "a boolean"));
    return v->get<bool>();
}

Result<std::uint16_t> Args::u16(std::string_view key) const {
    QH_TRY(v, present(key));
    auto n = read_unsigned<std::uint16_t>(*v, "u16");
    if (!n) return refuse(key, n.error());
    return *n;
}

Result<std::optional<std::uint32_t>> Args::optional_u32(std::string_view key) const {
    QH_TRY(v, find(key));
    if (!v) return std::optional<std::uint32_t>{};
    auto n = read_unsigned<std::uint32_t>(*v, "u32");
    if (!n) return refuse(key, n.error());
    return std::optional<std::uint32_t>(*n);
}

Result<Document> Args::value(std::string_view key) const {
    QH_TRY(v, present(key));
    return *v;
}

// Declares an empty key list, so a body added this way is refused each argument it tries to read.
bool CommandTable::add(std::string name, CommandBody body) { return add(std::move(name), {}, std::move(body)); }

bool CommandTable::add(std::string name, std::vector<std::string> keys, CommandBody body) {
    // The first command under a name stays; a repeat changes nothing and answers false.
    if (entries_.contains(name)) return false;
    // The list is shared by the entry and the wrapper. The lambda copies the pointer before the
    // entry takes it over, so the list stays at one address however the wrapper is moved or
    // copied.
    auto declared = std::make_shared<const std::vector<std::string>>(std::move(keys));
    auto restricted = [declared, body = std::move(body)](const Args& args, AppHandle& app) {
        return body(args.restricted_to(*declared), app);
    };
    entries_.emplace(std::move(name), Entry{std::move(declared), std::move(restricted)});
    return true;
}

const CommandBody* CommandTable::find(std::string_view name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second.body;
}

// An unknown name gives nullptr, a command without arguments an empty list. The pointer belongs to
// the table's entry.
const std::vector<std::string>* CommandTable::keys(std::string_view name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : it->second.keys.get();
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& [name, entry] : entries_) out.push_back(name);
    return out;
}

}  // namespace qh
