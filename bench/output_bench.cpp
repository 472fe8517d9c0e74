// snprintf_s side by side with glibc's snprintf, both called through function
// pointers so that neither compiler builtins nor inlining favour one side.
// Fields far larger than their destination are measured on our side only,
// with the heap they take at their peak.
#include "guardex.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

// The heap in use, counted by wrappers of glibc's allocator for the whole
// program, so that glibc's own allocations inside its print routine count
// too. Blocks of the aligned allocators pass uncounted; none of the calls
// measured here takes one.
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t n, size_t size);
void *__libc_realloc(void *p, size_t size);
void __libc_free(void *p);
}

namespace {

std::atomic<int64_t> gHeapInUse {0};
std::atomic<int64_t> gHeapPeak {0};

void Counted(void *p)
{
    if (p != nullptr) {
        const int64_t now = gHeapInUse += static_cast<int64_t>(malloc_usable_size(p));
        int64_t peak = gHeapPeak.load(std::memory_order_relaxed);
        while (now > peak && !gHeapPeak.compare_exchange_weak(peak, now)) {
        }
    }
}

void Uncounted(void *p)
{
    if (p != nullptr) {
        gHeapInUse -= static_cast<int64_t>(malloc_usable_size(p));
    }
}

} // namespace

extern "C" {
void *malloc(size_t size)
{
    void *p = __libc_malloc(size);
    Counted(p);
    return p;
}
void *calloc(size_t n, size_t size)
{
    void *p = __libc_calloc(n, size);
    Counted(p);
    return p;
}
void *realloc(void *p, size_t size)
{
    const int64_t old = p != nullptr ? static_cast<int64_t>(malloc_usable_size(p)) : 0;
    void *q = __libc_realloc(p, size);
    if (q != nullptr || size == 0) {
        gHeapInUse -= old;
        Counted(q);
    }
    return q;
}
void free(void *p)
{
    Uncounted(p);
    __libc_free(p);
}
}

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
PAIR(Width10Fixed4, "%10.4f", 3.14159265);
PAIR(Exponent, "%+.6e", -31415.9265);

// One conversion whose field is far larger than the 64-byte destination; the
// counter is the most heap the call held at once, glibc's own included.
// glibc's snprintf is not run beside it: it takes over a second and a
// gigabyte for the same field.
template <typename... A>
void HugeField(benchmark::State &state, const char *format, A... a)
{
    char d[64];
    const OursFn fn = gOurs;
    const int64_t before = gHeapInUse.load();
    gHeapPeak.store(before);
    benchmark::DoNotOptimize(fn(d, sizeof d, sizeof d - 1, format, a...));
    const int64_t peak = gHeapPeak.load() - before;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(d, sizeof d, sizeof d - 1, format, a...));
        benchmark::ClobberMemory();
    }
    state.counters["heap_peak_bytes"] = static_cast<double>(peak);
}

void BM_HugePrecision_snprintf_s(benchmark::State &state)
{
    HugeField(state, "%.214748011f", 1.0);
}
void BM_HugeLongDoublePrecision_snprintf_s(benchmark::State &state)
{
    HugeField(state, "%.214743388Lf", 1.0L);
}
void BM_HugeWidth_snprintf_s(benchmark::State &state)
{
    HugeField(state, "%214748369f", 1.0);
}
BENCHMARK(BM_HugePrecision_snprintf_s)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HugeLongDoublePrecision_snprintf_s)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HugeWidth_snprintf_s)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
