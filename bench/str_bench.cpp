// Bounded string routines side by side with glibc doing the same work. Both
// sides are called through pointers the compiler cannot see through, so
// neither is inlined into the loop.
#include "guardex.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

constexpr size_t kCapacity = 256;
constexpr size_t kPrefix = 16; // what the appends find in the destination

template <typename Fn>
Fn Opaque(Fn fn)
{
    Fn volatile held = fn;
    return held;
}

struct Buffers {
    alignas(64) char src[kCapacity];
    alignas(64) char dest[kCapacity];

    explicit Buffers(size_t length)
    {
        for (size_t i = 0; i < length; ++i) {
            src[i] = static_cast<char>('a' + i % 26);
        }
        src[length] = '\0';
        std::memset(dest, 'p', kPrefix);
        dest[kPrefix] = '\0';
    }
};

// glibc doing what each bounded routine does on a valid call.
__attribute__((noinline)) int PlainCopy(char *dest, size_t destSize, const char *src)
{
    const size_t n = strnlen(src, destSize);
    std::memcpy(dest, src, n + 1);
    return 0;
}

__attribute__((noinline)) int PlainNCopy(char *dest, size_t destSize, const char *src, size_t count)
{
    (void)destSize;
    const size_t n = strnlen(src, count);
    std::memcpy(dest, src, n);
    dest[n] = '\0';
    return 0;
}

__attribute__((noinline)) int PlainAppend(char *dest, size_t destSize, const char *src)
{
    const size_t at = strnlen(dest, destSize);
    const size_t n = strnlen(src, destSize - at);
    std::memcpy(dest + at, src, n + 1);
    return 0;
}

__attribute__((noinline)) int PlainNAppend(char *dest, size_t destSize, const char *src, size_t count)
{
    const size_t at = strnlen(dest, destSize);
    const size_t n = strnlen(src, count);
    std::memcpy(dest + at, src, n);
    dest[at + n] = '\0';
    return 0;
}

void BM_strcpy_s(benchmark::State &state)
{
    Buffers b(static_cast<size_t>(state.range(0)));
    auto *fn = Opaque(&strcpy_s);
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(b.dest, kCapacity, b.src));
        benchmark::ClobberMemory();
    }
}

void BM_glibc_strcpy(benchmark::State &state)
{
    Buffers b(static_cast<size_t>(state.range(0)));
    char *(*fn)(char *, const char *) = Opaque<char *(*)(char *, const char *)>(&std::strcpy);
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(b.dest, b.src));
        benchmark::ClobberMemory();
    }
}

template <int (*Routine)(char *, size_t, const char *)>
void WholeCopy(benchmark::State &state)
{
    Buffers b(static_cast<size_t>(state.range(0)));
    auto *fn = Opaque(Routine);
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(b.dest, kCapacity, b.src));
        benchmark::ClobberMemory();
    }
}

template <int (*Routine)(char *, size_t, const char *, size_t)>
void CountedCopy(benchmark::State &state)
{
    const auto length = static_cast<size_t>(state.range(0));
    Buffers b(length);
    auto *fn = Opaque(Routine);
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(b.dest, kCapacity, b.src, length));
        benchmark::ClobberMemory();
    }
}

template <int (*Routine)(char *, size_t, const char *)>
void WholeAppend(benchmark::State &state)
{
    Buffers b(static_cast<size_t>(state.range(0)));
    auto *fn = Opaque(Routine);
    for (auto _ : state) {
        b.dest[kPrefix] = '\0';
        benchmark::DoNotOptimize(fn(b.dest, kCapacity, b.src));
        benchmark::ClobberMemory();
    }
}

template <int (*Routine)(char *, size_t, const char *, size_t)>
void CountedAppend(benchmark::State &state)
{
    const auto length = static_cast<size_t>(state.range(0));
    Buffers b(length);
    auto *fn = Opaque(Routine);
    for (auto _ : state) {
        b.dest[kPrefix] = '\0';
        benchmark::DoNotOptimize(fn(b.dest, kCapacity, b.src, length));
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK(BM_strcpy_s)->Arg(7)->Arg(31)->Arg(200);
BENCHMARK(BM_glibc_strcpy)->Arg(7)->Arg(31)->Arg(200);
// The floor of measuring first and then copying, for comparison with the above.
BENCHMARK_TEMPLATE(WholeCopy, PlainCopy)->Name("BM_glibc_strnlen_memcpy_cpy")->Arg(7)->Arg(31)->Arg(200);
BENCHMARK_TEMPLATE(CountedCopy, strncpy_s)->Name("BM_strncpy_s")->Arg(7)->Arg(31)->Arg(200);
BENCHMARK_TEMPLATE(CountedCopy, PlainNCopy)->Name("BM_glibc_strnlen_memcpy_ncpy")->Arg(7)->Arg(31)->Arg(200);
BENCHMARK_TEMPLATE(WholeAppend, strcat_s)->Name("BM_strcat_s")->Arg(7)->Arg(31)->Arg(200);
BENCHMARK_TEMPLATE(WholeAppend, PlainAppend)->Name("BM_glibc_strnlen_memcpy_cat")->Arg(7)->Arg(31)->Arg(200);
BENCHMARK_TEMPLATE(CountedAppend, strncat_s)->Name("BM_strncat_s")->Arg(7)->Arg(31)->Arg(200);
BENCHMARK_TEMPLATE(CountedAppend, PlainNAppend)->Name("BM_glibc_strnlen_memcpy_ncat")->Arg(7)->Arg(31)->Arg(200);

BENCHMARK_MAIN();
