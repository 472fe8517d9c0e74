// The bounded copy and fill routines side by side with glibc's memcpy and
// memset. Every routine is called through a volatile function pointer so that
// neither side is inlined or specialised for a constant size; buffers are
// 64-byte aligned (and so 8-byte aligned), as the fast variants' aligned paths
// expect.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>

#include "guardex.h"

namespace {

using PlainCopy = void *(*)(void *, const void *, size_t);
using BoundedCopy = int (*)(void *, size_t, const void *, size_t);
using PlainFill = void *(*)(void *, int, size_t);
using BoundedFill = int (*)(void *, size_t, int, size_t);

constexpr size_t kArena = 64 * 1024;
alignas(64) unsigned char gDest[kArena];
alignas(64) unsigned char gSrc[kArena];

PlainCopy volatile gMemcpy = &std::memcpy;
PlainFill volatile gMemset = &std::memset;
BoundedCopy volatile gMemcpyS = &memcpy_s;
BoundedCopy volatile gMemcpyAsm = &memcpy_sOptAsm;
BoundedCopy volatile gMemcpyTc = &memcpy_sOptTc;
BoundedFill volatile gMemsetS = &memset_s;
BoundedFill volatile gMemsetAsm = &memset_sOptAsm;
BoundedFill volatile gMemsetTc = &memset_sOptTc;

void BM_memcpy(benchmark::State &state)
{
    const auto n = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(gMemcpy(gDest, gSrc, n));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// The result is checked once ahead of the timed loop, so that both sides'
// loops do the same work around the call: take the result, nothing more.
void RunBoundedCopy(benchmark::State &state, BoundedCopy volatile &fn)
{
    const auto n = static_cast<size_t>(state.range(0));
    if (fn(gDest, kArena, gSrc, n) != SEC_OK) {
        state.SkipWithError("copy failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(gDest, kArena, gSrc, n));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_memcpy_s(benchmark::State &state)
{
    RunBoundedCopy(state, gMemcpyS);
}
void BM_memcpy_sOptAsm(benchmark::State &state)
{
    RunBoundedCopy(state, gMemcpyAsm);
}
void BM_memcpy_sOptTc(benchmark::State &state)
{
    RunBoundedCopy(state, gMemcpyTc);
}

void BM_memset(benchmark::State &state)
{
    const auto n = static_cast<size_t>(state.range(0));
    const int c = static_cast<int>(state.range(1));
    for (auto _ : state) {
        benchmark::DoNotOptimize(gMemset(gDest, c, n));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void RunBoundedFill(benchmark::State &state, BoundedFill volatile &fn)
{
    const auto n = static_cast<size_t>(state.range(0));
    const int c = static_cast<int>(state.range(1));
    if (fn(gDest, kArena, c, n) != SEC_OK) {
        state.SkipWithError("fill failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(gDest, kArena, c, n));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_memset_s(benchmark::State &state)
{
    RunBoundedFill(state, gMemsetS);
}
void BM_memset_sOptAsm(benchmark::State &state)
{
    RunBoundedFill(state, gMemsetAsm);
}
void BM_memset_sOptTc(benchmark::State &state)
{
    RunBoundedFill(state, gMemsetTc);
}

constexpr long kSizes[] = {1, 4, 8, 16, 24, 32, 48, 64, 256, 4096, 57432};
// Fill values: 0 (clearing, the plug-in's usual case), 0xFF (the other fixed
// pattern) and an arbitrary byte, which takes the general path.
constexpr long kFillValues[] = {0x00, 0xFF, 0x5A};

// Each size is registered with glibc and the bounded routines next to each
// other, so one run compares them under the same machine conditions.
void Register()
{
    for (long n : kSizes) {
        benchmark::RegisterBenchmark("memcpy", BM_memcpy)->Arg(n);
        benchmark::RegisterBenchmark("memcpy_s", BM_memcpy_s)->Arg(n);
        benchmark::RegisterBenchmark("memcpy_sOptAsm", BM_memcpy_sOptAsm)->Arg(n);
        benchmark::RegisterBenchmark("memcpy_sOptTc", BM_memcpy_sOptTc)->Arg(n);
    }
    for (long c : kFillValues) {
        for (long n : kSizes) {
            benchmark::RegisterBenchmark("memset", BM_memset)->Args({n, c});
            benchmark::RegisterBenchmark("memset_s", BM_memset_s)->Args({n, c});
            benchmark::RegisterBenchmark("memset_sOptAsm", BM_memset_sOptAsm)->Args({n, c});
            benchmark::RegisterBenchmark("memset_sOptTc", BM_memset_sOptTc)->Args({n, c});
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
