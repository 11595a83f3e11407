/*
 * Sends the time calls to whichever clock is in place, the real one at first, through one atomic
 * pointer that ScopedClock swaps. The pointer does not own its clock, so a clock must outlive its
 * scope.
 */
#include "core/clock.h"

#include <atomic>
#include <thread>

namespace qh::clock {

namespace {

class RealClock final : public Clock {
public:
    TimePoint now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(Duration d) override { std::this_thread::sleep_for(d); }
};

RealClock real_clock;
std::atomic<Clock*> current{&real_clock};

}  // namespace

TimePoint now() { return current.load()->now(); }
void sleep_for(Duration d) { current.load()->sleep_for(d); }

// Each scope puts back what it found, so nested ones must end in reverse order.
ScopedClock::ScopedClock(Clock& clock) : previous_(current.exchange(&clock)) {}
ScopedClock::~ScopedClock() { current.store(previous_); }

}  // namespace qh::clock
