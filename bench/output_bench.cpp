// snprintf_s side by side with glibc's snprintf, both called through function
// pointers so that neither compiler builtins nor inlining favour one side.
#include "guardex.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using OursFn = int (*)(char *, size_t, size_t, const char *, ...);
using GlibcFn = int (*)(char *, size_t, const char *, ...);

OursFn volatile gOurs = snprintf_s;
GlibcFn volatile gGlibc = std::snprintf;

const char kText20[] = "twenty characters!!!";

#define PAIR(name, ...)                                                                                                \
    void BM_##name##_snprintf_s(benchmark::State &state)                                                               \
    {                                                                                                                  \
        char buf[128];                                                                                                 \
        const OursFn fn = gOurs;                                                                                       \
        for (auto _ : state) {                                                                                         \
            benchmark::DoNotOptimize(fn(buf, sizeof buf, sizeof buf - 1, __VA_ARGS__));                                \
            benchmark::ClobberMemory();                                                                                \
        }                                                                                                              \
    }                                                                                                                  \
    void BM_##name##_glibc(benchmark::State &state)                                                                    \
    {                                                                                                                  \
        char buf[128];                                                                                                 \
        const GlibcFn fn = gGlibc;                                                                                     \
        for (auto _ : state) {                                                                                         \
            benchmark::DoNotOptimize(fn(buf, sizeof buf, __VA_ARGS__));                                                \
            benchmark::ClobberMemory();                                                                                \
        }                                                                                                              \
    }                                                                                                                  \
    BENCHMARK(BM_##name##_snprintf_s);                                                                                 \
    BENCHMARK(BM_##name##_glibc)

PAIR(Int, "%d", 123456789);
PAIR(String20, "%s", kText20);
PAIR(AltHex, "%#x", 0xBEEFu);
PAIR(Mixed, "%-10s|%5d|%08x", "left", 42, 0xABCDu);
PAIR(Timestamp, "%04d-%02d-%02d %02d:%02d:%02d", 2026, 12, 22, 13, 45, 9);
PAIR(LogHeader, "\n%02d-%02d %02d:%02d:%02d.%06ld  %d %d ", 12, 22, 13, 45, 9, 123456L, 4321, 4325);
PAIR(Fixed3, "%.3f", 3.14159265);

} // namespace

BENCHMARK_MAIN();
