#pragma once
// The clock that the waits between steps sleep on: real time, unless a test puts a clock of its
// own in place so that a wait moves that clock forward instead of taking time.

#include <chrono>

namespace qh::clock {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() = 0;
    virtual void sleep_for(Duration d) = 0;
};

// The clock in place, from any thread.
TimePoint now();
void sleep_for(Duration d);

// Puts `clock` in place while it lives and the one before back after it; made and dropped on
// one thread, while no wait is running.
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous_;
};

}  // namespace qh::clock
