#pragma once
// The command table: named bodies that read their arguments from one JSON object.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/events.h"
#include "core/json.h"
#include "core/result.h"
#include "core/state_registry.h"

namespace qh {

// What the program hands to command bodies besides their arguments: the event channel to the
// windows, the program's resource directory lookup and the managed state.
struct AppHandle {
    EventSink& events;
    // Resolves a relative path against the application's resource directory; does not test
    // existence; nothing when there is no resource directory.
    std::function<std::optional<std::string>(std::string_view rel)> resolve_resource;
    StateRegistry& state;
};

// Reads arguments by their camelCase keys. Every refusal is already the full text
// "invalid args `{key}` for command `{command}`: {reason}". Once restricted to a command's
// declared keys, reading any other key is refused.
class Args {
public:
    Args(const Document& object, std::string command);

    Args restricted_to(const std::vector<std::string>& keys) const;

    Result<std::string> string(std::string_view key) const;
    Result<std::optional<std::string>> optional_string(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::uint16_t> u16(std::string_view key) const;
    Result<std::optional<std::uint32_t>> optional_u32(std::string_view key) const;
    Result<Document> value(std::string_view key) const;
    // A record or list of records: `parse` answers the reader's description of a mismatch.
    template <class T>
    Result<T> record(std::string_view key, const std::function<Result<T>(const Document&)>& parse) const {
        QH_TRY(raw, present(key));
        auto parsed = parse(*raw);
        if (!parsed) return refuse(key, parsed.error());
        return parsed;
    }

    const std::string& command() const { return command_; }

private:
    Result<const Document*> present(std::string_view key) const;  // missing -> refused; null handed on
    Result<const Document*> find(std::string_view key) const;     // nullptr when absent or null
    Result<void> declared(std::string_view key) const;
    Error refuse(std::string_view key, std::string_view reason) const;

    const Document& object_;
    std::string command_;
    const std::vector<std::string>* declared_ = nullptr;  // nullptr: any key
};

// "invalid args `{key}` for command `{command}`: {reason}", the key and the name cut when long.
std::string argument_error_text(std::string_view key, std::string_view command, std::string_view reason);

// Describes a JSON value's type the way the argument errors name it ("invalid type: string \"x\", expected a boolean").
std::string describe_mismatch(const Document& found, std::string_view expected);

using CommandBody = std::function<Result<Json>(const Args& args, AppHandle& app)>;

// The registered commands, each with the argument keys it reads.
class CommandTable {
public:
    // Adds a command that reads the given argument keys and no other (or none); names are matched byte
    // for byte. A duplicate name replaces nothing and returns false.
    bool add(std::string name, CommandBody body);
    bool add(std::string name, std::vector<std::string> keys, CommandBody body);
    const CommandBody* find(std::string_view name) const;
    // The declared argument keys of a command; nullptr for a name outside the table.
    const std::vector<std::string>* keys(std::string_view name) const;
    std::size_t size() const { return entries_.size(); }
    std::vector<std::string> names() const;

private:
    struct Entry {
        std::shared_ptr<const std::vector<std::string>> keys;
        CommandBody body;  // reads its arguments through `keys`
    };
    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace qh
