#pragma once
// The reference the listening-port lookups are measured against: one run of `ss -ltnp` per
// iteration, output read whole.

#include <benchmark/benchmark.h>

#include <optional>

#include "platform/process.h"

inline void run_ss_each_iteration(benchmark::State& st) {
    const qh::platform::RunOptions ss{"ss", {"-ltnp"}, std::nullopt, {}};
    for (auto _ : st) {
        auto out = qh::platform::run_captured(ss);
        if (!out) {
            st.SkipWithError(out.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(out->out);
    }
}
