// The bounded length scan and the block copy of strcpy_s on x86-64, in
// vector lanes: SSE2 (part of x86-64 itself) and AVX2 (chosen at run time).
// Up to a few hundred bytes, a scan and a copy within the routine cost less
// than nested calls of strnlen and memcpy.
#ifndef GDX_STR_VECTOR_H
#define GDX_STR_VECTOR_H

#if defined(__x86_64__)

#include <immintrin.h>

#include "bounds/attributes.h"

#include <cstddef>
#include <cstdint>

// The scan loads whole aligned vectors: a load never crosses into another
// page, so it cannot fault, but it may read bytes past the end of the string
// or of its object, which the sanitizers would report.
#if defined(__clang__)
#define GDX_WHOLE_VECTOR_READS __attribute__((no_sanitize("address", "thread", "memory")))
#else
#define GDX_WHOLE_VECTOR_READS __attribute__((no_sanitize_address, no_sanitize_thread))
#endif

// Every step between a lane width's routine and its vector operations is
// GDX_INLINE: only there, inside the routine compiled for the width, can the
// vector operations themselves be inlined.

namespace gdx {

struct Sse2Lanes {
    static constexpr size_t kBytes = 16;

    // One bit for each zero byte of the aligned vector at p.
    GDX_WHOLE_VECTOR_READS static unsigned Zeros(const char *p)
    {
        const __m128i v = _mm_load_si128(static_cast<const __m128i *>(static_cast<const void *>(p)));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
    }

    static void Move(char *d, const char *s)
    {
        _mm_storeu_si128(static_cast<__m128i *>(static_cast<void *>(d)),
                         _mm_loadu_si128(static_cast<const __m128i *>(static_cast<const void *>(s))));
    }
};

struct Avx2Lanes {
    static constexpr size_t kBytes = 32;

    __attribute__((target("avx2"))) GDX_WHOLE_VECTOR_READS static unsigned Zeros(const char *p)
    {
        const __m256i v = _mm256_load_si256(static_cast<const __m256i *>(static_cast<const void *>(p)));
        return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
    }

    // Written out: the compiler's own expansion of a fixed-size memcpy keeps
    // to 16-byte moves for generic x86-64 tuning.
    __attribute__((target("avx2"))) static void Move(char *d, const char *s)
    {
        _mm256_storeu_si256(static_cast<__m256i *>(static_cast<void *>(d)),
                            _mm256_loadu_si256(static_cast<const __m256i *>(static_cast<const void *>(s))));
    }
};

// The most the lanes measure and copy; a longer string is left to the
// platform's strnlen and memcpy, unrolled for long strings.
constexpr size_t kOwnScan = 256;

// Through unsigned, so that the count widens by zero extension.
inline size_t FirstSet(unsigned mask)
{
    return static_cast<unsigned>(__builtin_ctz(mask));
}

struct Scanned {
    // measured: strnlen(s, bound) when below bound, else any value from bound
    // up (no terminator within bound); not measured: the bytes seen, none of
    // them 0, fewer than bound.
    size_t length;
    bool measured;
};

// The vectors after the first, up to kOwnScan, where each holds bytes below
// the bound: spelled out, without a count or a bound test.
template <typename Lanes, size_t K>
GDX_INLINE Scanned ScanAhead(uintptr_t block, uintptr_t start, size_t bound)
{
    constexpr size_t kAt = K * Lanes::kBytes;
    if constexpr (kAt < kOwnScan) {
        const unsigned zeros = Lanes::Zeros(reinterpret_cast<const char *>(block + kAt));
        if (zeros != 0) {
            return {block + kAt - start + FirstSet(zeros), true};
        }
        return ScanAhead<Lanes, K + 1>(block, start, bound);
    } else {
        const size_t seen = block + kAt - start;
        return seen >= bound ? Scanned {bound, true} : Scanned {seen, false};
    }
}

// The length of s over aligned vectors, as far as kOwnScan. The first vector
// is the one that holds s; the bytes before s are shifted out of its mask. A
// terminator found lies below kOwnScan: every vector read ends within it.
template <typename Lanes>
GDX_INLINE Scanned ScanLength(const char *s, size_t bound)
{
    constexpr size_t kBytes = Lanes::kBytes;
    // A vector that starts below start + kReach ends below start + kOwnScan.
    constexpr size_t kReach = kOwnScan - kBytes + 1;
    const uintptr_t start = reinterpret_cast<uintptr_t>(s);
    const size_t skip = start & (kBytes - 1);
    uintptr_t block = start - skip;
    unsigned zeros = Lanes::Zeros(reinterpret_cast<const char *>(block)) >> skip;
    if (zeros != 0) {
        return {FirstSet(zeros), true};
    }
    if (bound >= kReach) {
        return ScanAhead<Lanes, 1>(block, start, bound);
    }
    // block - start: the distance is tested, not an end address, which
    // could wrap.
    for (block += kBytes; block - start < bound; block += kBytes) {
        zeros = Lanes::Zeros(reinterpret_cast<const char *>(block));
        if (zeros != 0) {
            return {block - start + FirstSet(zeros), true};
        }
    }
    return {bound, true};
}

// strcpy_s in each lane width (str_x86_64.cpp); strcpy_s takes AVX2 where
// HasAvx2() (cpu_x86_64.h). Reachable by name for the tests of both.
int CopyWholeSse2(char *dest, size_t destSize, const char *src);
int CopyWholeAvx2(char *dest, size_t destSize, const char *src);

// N bytes from the front in whole vector moves, spelled out.
template <typename Lanes, size_t N>
GDX_INLINE void MoveVectors(char *d, const char *s)
{
    if constexpr (N != 0) {
        Lanes::Move(d, s);
        MoveVectors<Lanes, N - Lanes::kBytes>(d + Lanes::kBytes, s + Lanes::kBytes);
    }
}

// Exactly n bytes for N <= n <= 2 * N: N bytes at each end, the two
// overlapping in the middle.
template <typename Lanes, size_t N>
GDX_INLINE void MoveEndsInLanes(char *d, const char *s, size_t n)
{
    MoveVectors<Lanes, N>(d, s);
    MoveVectors<Lanes, N>(d + n - N, s + n - N);
}

// 33 <= need <= kOwnScan, ranges disjoint.
template <typename Lanes>
GDX_INLINE void MoveBlock(char *dest, const char *src, size_t need)
{
    if (need <= 64) {
        MoveEndsInLanes<Lanes, 32>(dest, src, need);
    } else if (need <= 128) {
        MoveEndsInLanes<Lanes, 64>(dest, src, need);
    } else {
        MoveEndsInLanes<Lanes, 128>(dest, src, need);
    }
}

} // namespace gdx

#endif // __x86_64__

#endif
