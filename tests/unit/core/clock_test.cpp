// The waits sleep on the clock in place: a test's clock takes them, nested ones give way in
// order, and the real clock comes back when the last goes.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/clock.h"
#include "manual_clock.h"

namespace {

using namespace std::chrono_literals;
using qh::testing::ManualClock;

TEST(Clock, WaitsGoToTheClockInPlaceAndTheOneBeforeComesBack) {
    ManualClock outer, inner;
    {
        qh::clock::ScopedClock use_outer(outer);
        qh::clock::sleep_for(3s);
        {
            qh::clock::ScopedClock use_inner(inner);
            std::thread([] { qh::clock::sleep_for(2s); }).join();  // from another thread too
        }
        qh::clock::sleep_for(1s);
        EXPECT_EQ(qh::clock::now() - qh::clock::TimePoint{}, 4s);
    }
    EXPECT_EQ(outer.pauses(), (std::vector<qh::clock::Duration>{3s, 1s}));
    EXPECT_EQ(inner.pauses(), (std::vector<qh::clock::Duration>{2s}));

    // the real clock again: its time is the system's steady time, untouched by the test clocks
    const auto before = std::chrono::steady_clock::now();
    qh::clock::sleep_for(1ms);
    EXPECT_GE(qh::clock::now(), before);
    EXPECT_EQ(outer.pauses().size(), 2u);
}

}  // namespace
