// Cost of a diagnostic whose class is below gHalLogLevel: it must stay one
// relaxed load and a branch, with no formatting and no call.
#include <benchmark/benchmark.h>

#include "log/hal_log.h"

HAL_LOG_UNIT("Bench")

namespace {

void BM_SuppressedDiagnostic(benchmark::State &state)
{
    gHalLogLevel = 0;
    int value = 0;
    for (auto _ : state) {
        HAL_LOGE("T:%{public}u Bench<1>: %{public}s value %{public}d", "Bench", value);
        benchmark::DoNotOptimize(value);
        ++value;
    }
    gHalLogLevel = 4;
}
BENCHMARK(BM_SuppressedDiagnostic);

void BM_EmptyLoop(benchmark::State &state)
{
    int value = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(value);
        ++value;
    }
}
BENCHMARK(BM_EmptyLoop);

void BM_EmittedDiagnostic(benchmark::State &state)
{
    gHalLogLevel = 4;
    int value = 0;
    for (auto _ : state) {
        HAL_LOGE("T:%{public}u Bench<2>: %{public}s value %{public}d", "Bench", value);
        ++value;
    }
}
BENCHMARK(BM_EmittedDiagnostic);

} // namespace

BENCHMARK_MAIN();
