#pragma once
// The interactive Feishu onboarding session: the onboarding tool runs through the sandbox npm,
// its output goes to the pages as events, menu prompts get an automatic Enter.

#include <memory>
#include <string>
#include <string_view>

#include "core/command.h"

namespace qh::commands {

// Managed state: the input of the running onboarding child (empty when no session is open).
// Its lock is never held across a blocking wait. Destruction closes the input, ends children
// that still run and joins their reader and waiter tasks.
struct FeishuInstallSession {
    FeishuInstallSession();
    ~FeishuInstallSession();
    FeishuInstallSession(const FeishuInstallSession&) = delete;
    FeishuInstallSession& operator=(const FeishuInstallSession&) = delete;

    struct State;  // shared with the tasks of each session
    std::shared_ptr<State> state;
};

namespace feishu {

inline constexpr const char* kToolPackage = "larksuite-quillmar-lark-tools.tgz";
inline constexpr const char* kLogEvent = "feishu-install-log";
inline constexpr const char* kExitEvent = "feishu-install-exit";

// A piece of output that shows a menu prompt.
bool is_prompt(std::string_view text);
// The bytes sent for one input word ("up", "down", "enter", or the text itself).
std::string input_bytes(std::string_view input);

Result<void> start_interactive_install(AppHandle& app, FeishuInstallSession& session);
Result<void> send_install_input(FeishuInstallSession& session, std::string_view input);
void stop_install(FeishuInstallSession& session);

void register_commands(CommandTable& table);

}  // namespace feishu

}  // namespace qh::commands
