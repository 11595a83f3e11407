// The environment check begun at start, which the page's first check takes while it is fresh.

#include "commands/installer/installer.h"
#include "commands/installer/internal.h"
#include "core/clock.h"

namespace qh::commands::installer {

// Without a thread the check runs when the page's first call takes it.
void EnvironmentPrefetch::start(EnvironmentStatus (*check)()) {
    std::lock_guard lock(mu_);
    if (taken_ || answer_.valid()) return;
    started_ = clock::now();
    answer_ = start_probe(check);
}

std::optional<EnvironmentStatus> EnvironmentPrefetch::take() {
    std::future<EnvironmentStatus> answer;
    bool fresh = false;
    {
        std::lock_guard lock(mu_);
        answer = std::move(answer_);
        taken_ = true;
        fresh = clock::now() - started_ <= kFreshFor;
    }
    if (!answer.valid() || !fresh) return std::nullopt;
    return answer.get();
}

EnvironmentStatus check_environment_for(AppHandle& app) {
    if (auto early = app.state.get<EnvironmentPrefetch>())
        if (auto status = early->take()) return *status;
    return check_environment();
}

}  // namespace qh::commands::installer
