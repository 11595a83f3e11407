#pragma once
// A clock for unit tests: a sleep returns at once, moves the clock's time forward and is kept,
// so a test counts the waits instead of sitting through them.

#include <mutex>
#include <vector>

#include "core/clock.h"

namespace qh::testing {

class ManualClock final : public clock::Clock {
public:
    clock::TimePoint now() override {
        std::lock_guard lock(mu_);
        return clock::TimePoint{} + elapsed_;
    }
    void sleep_for(clock::Duration d) override {
        std::lock_guard lock(mu_);
        elapsed_ += d;
        pauses_.push_back(d);
    }
    // Every sleep so far, in the order they were asked for.
    std::vector<clock::Duration> pauses() const {
        std::lock_guard lock(mu_);
        return pauses_;
    }

private:
    mutable std::mutex mu_;
    clock::Duration elapsed_{};
    std::vector<clock::Duration> pauses_;
};

// A manual clock in place for the holder's lifetime (e.g. a fixture member).
struct UseManualClock {
    ManualClock manual;
    clock::ScopedClock in_place{manual};
};

}  // namespace qh::testing
