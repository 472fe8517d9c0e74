// Bounded string routines side by side with glibc doing the same work. Both
// sides are called through pointers the compiler cannot see through, so
// neither is inlined into the loop.
#include "guardex.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

// A Buffers string needs length + 1 bytes here, and an append needs kPrefix + length + 1: the
// longest length registered below, 200, takes 16 + 200 + 1 = 217 of the 256.
constexpr size_t kCapacity = 256;
constexpr size_t kPrefix = 16; // what the appends find in the destination
// Room for the copies past the reach of strcpy_s's own scan, and for sources
// and destinations off their alignment.
constexpr size_t kLongCapacity = 1024 + 64;

template <typename Fn>
Fn Opaque(Fn fn)
{
    // The volatile read makes the compiler treat the returned pointer as unknown, even when the
    // caller passed a constant address.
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
        // Needs length < kCapacity, or the terminator lands outside src.
        src[length] = '\0';
        std::memset(dest, 'p', kPrefix);
        dest[kPrefix] = '\0';
    }
};

// strcpy_s and strcpy with the source and destination at the given offsets
// from a 64-byte boundary.
struct OffsetBuffers {
    // The largest case, length 1000 at source offset 13, ends at 13 + 1000 + 1 = 1014 bytes,
    // inside the 1088.
    alignas(64) char src[kLongCapacity];
    alignas(64) char dest[kLongCapacity];

    OffsetBuffers(size_t length, size_t srcOffset, size_t destOffset) : from(src + srcOffset), to(dest + destOffset)
    {
        for (size_t i = 0; i < length; ++i) {
            from[i] = static_cast<char>('a' + i % 26);
        }
        from[length] = '\0';
    }

    // Both point into this object's own arrays, so a copied OffsetBuffers would still refer to the
    // original; AtOffsets hands it on by reference.
    char *from;
    char *to;
};

// glibc doing what each bounded routine does on a valid call.
__attribute__((noinline)) int PlainCopy(char *dest, size_t destSize, const char *src)
{
    const size_t n = strnlen(src, destSize);
    // The n + 1 carries the terminator along, which holds only while src ends within destSize.
    std::memcpy(dest, src, n + 1);
    return 0;
}

__attribute__((noinline)) int PlainNCopy(char *dest, size_t destSize, const char *src, size_t count)
{
    (void)destSize;
    const size_t n = strnlen(src, count);
    std::memcpy(dest, src, n);
    // Written separately because strnlen may stop at count before it meets a terminator; n must be
    // below destSize.
    dest[n] = '\0';
    return 0;
}

__attribute__((noinline)) int PlainAppend(char *dest, size_t destSize, const char *src)
{
    const size_t at = strnlen(dest, destSize);
    // The limit is the room left after the existing text: with the 16-byte prefix and a capacity
    // of 256, that is 240.
    const size_t n = strnlen(src, destSize - at);
    std::memcpy(dest + at, src, n + 1);
    return 0;
}

__attribute__((noinline)) int PlainNAppend(char *dest, size_t destSize, const char *src, size_t count)
{
    const size_t at = strnlen(dest, destSize);
    const size_t n = strnlen(src, count);
    std::memcpy(dest + at, src, n);
    // The memcpy has overwritten the old terminator at dest[at] unless n is 0, so a new one goes
    // after the appended bytes.
    dest[at + n] = '\0';
    return 0;
}

void BM_strcpy_s(benchmark::State &state)
{
    Buffers b(static_cast<size_t>(state.range(0)));
    auto *fn = Opaque(&strcpy_s);
    // A copy starts at dest[0] each time, so unlike the appends it needs no reset between
    // iterations.
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(b.dest, kCapacity, b.src));
        // Makes the stores into dest count as observed, so the compiler cannot drop them as dead.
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

// Arguments: length, source offset, destination offset.
template <typename Fn, typename Call>
void AtOffsets(benchmark::State &state, Fn fn, Call call)
{
    // The ranges are read by position, so registrations must pass all three in this order, as
    // OffsetArgs does.
    OffsetBuffers b(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)),
                    static_cast<size_t>(state.range(2)));
    Fn held = Opaque(fn);
    for (auto _ : state) {
        // The callable bridges the two signatures, since only strcpy_s takes a capacity; the call
        // inside it still goes through the opaque pointer.
        benchmark::DoNotOptimize(call(held, b));
        benchmark::ClobberMemory();
    }
}

void BM_strcpy_s_offsets(benchmark::State &state)
{
    // The 64 held back keeps to + capacity inside dest for offsets up to 64, and the remaining
    // 1024 still holds 1000 characters and a terminator.
    AtOffsets(state, &strcpy_s, [](auto *fn, OffsetBuffers &b) { return fn(b.to, kLongCapacity - 64, b.from); });
}

void BM_glibc_strcpy_offsets(benchmark::State &state)
{
    AtOffsets(state, static_cast<char *(*)(char *, const char *)>(&std::strcpy),
              [](auto *fn, OffsetBuffers &b) { return fn(b.to, b.from); });
}

template <int (*Routine)(char *, size_t, const char *)>
void WholeCopy(benchmark::State &state)
{
    Buffers b(static_cast<size_t>(state.range(0)));
    // Routine is a template argument and so a compile-time constant; without Opaque the call could
    // be made directly.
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
        // The count equals the string's length, so the whole source is copied and nothing is
        // truncated.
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
        // Cuts dest back to the prefix. Without it the text would grow with each iteration: at
        // length 200 the first append leaves 216 characters and the second would need 416, beyond
        // the capacity. Both sides pay for this one store.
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
// Off alignment, and past the reach of strcpy_s's own scan (256 bytes).
void OffsetArgs(benchmark::internal::Benchmark *b)
{
    // 255 plus its terminator fills exactly 256 bytes, while 300 and 1000 go beyond that.
    for (const int64_t length : {7, 31, 64, 100, 200, 255, 300, 1000}) {
        b->Args({length, 0, 0});
        // The offsets differ by 8, so source and destination cannot both sit on a 16-byte boundary
        // at the same position in the string.
        b->Args({length, 13, 5});
    }
}
BENCHMARK(BM_strcpy_s_offsets)->Apply(OffsetArgs);
BENCHMARK(BM_glibc_strcpy_offsets)->Apply(OffsetArgs);
// The floor of measuring first and then copying, for comparison with the above.
BENCHMARK_TEMPLATE(WholeCopy, PlainCopy)->Name("BM_glibc_strnlen_memcpy_cpy")->Arg(7)->Arg(31)->Arg(200);
// Each routine and its plain counterpart share one loop template and the same lengths, so their
// rows compare directly.
BENCHMARK_TEMPLATE(CountedCopy, strncpy_s)->Name("BM_strncpy_s")->Arg(7)->Arg(31)->Arg(200);
BENCHMARK_TEMPLATE(CountedCopy, PlainNCopy)->Name("BM_glibc_strnlen_memcpy_ncpy")->Arg(7)->Arg(31)->Arg(200);
BENCHMARK_TEMPLATE(WholeAppend, strcat_s)->Name("BM_strcat_s")->Arg(7)->Arg(31)->Arg(200);
BENCHMARK_TEMPLATE(WholeAppend, PlainAppend)->Name("BM_glibc_strnlen_memcpy_cat")->Arg(7)->Arg(31)->Arg(200);
BENCHMARK_TEMPLATE(CountedAppend, strncat_s)->Name("BM_strncat_s")->Arg(7)->Arg(31)->Arg(200);
BENCHMARK_TEMPLATE(CountedAppend, PlainNAppend)->Name("BM_glibc_strnlen_memcpy_ncat")->Arg(7)->Arg(31)->Arg(200);

// Supplies main, which runs the benchmarks that the macros above registered during static
// initialisation.
BENCHMARK_MAIN();
