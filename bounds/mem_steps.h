// The steps the memory routines' files share: the fast tests of a valid
// call, the inline copies and fills up to 64 bytes, and the out-of-line
// paths they reach by a tail jump. The build picks the files of the entry
// points by target (cmake/core_sources.cmake): mem_portable.cpp, or
// mem_x86_64.cpp with the fast variants in mem_fast_x86_64.S; mem_fast.cpp
// holds the fast variants in C++ where no assembly is built.
#ifndef GDX_MEM_STEPS_H
#define GDX_MEM_STEPS_H

#include "guardex.h"

#include "bounds/attributes.h"
#include "bounds/fixed_moves.h"

#include <cstddef>
#include <cstdint>

// The error paths of memcpy_s and memset_s and their fast variants, out of
// line (mem.cpp): each entry point reaches its path by a tail jump when its
// fast test fails. The x86-64 fast variants jump here from assembly, so these
// carry C names (hidden, not exported).
extern "C" int gdx_CopyError(void *dest, size_t destSize, const void *src, size_t count);
extern "C" int gdx_FillError(void *dest, size_t destSize, int c);

namespace gdx::mem {

using Byte = unsigned char;

constexpr size_t kMaxBytes = SEC_MAX_DEST_SIZE;
constexpr size_t kInlineCopyMax = 64;
constexpr size_t kInlineFillMax = 32;
// memset_s fills up to this inline: 16-byte stores need no AVX2, so the
// fills up to 64 bytes take no jump to the vector-width choice.
constexpr size_t kInlinePlainFillMax = 64;
// Sizes up to which memcpy_s and memset_s copy and fill inline: below this a
// nested call into the platform routine costs more than the work itself.
constexpr size_t kInlinePlainMax = 256;

// The paths that leave the inline code (mem.cpp), out of line so that the
// inline paths need no stack frame. They take the entry points' own
// arguments, so reaching them is a bare jump with no register moves; only
// the two that call the platform routine have a frame.
int CopyByPlatform(void *dest, size_t destSize, const void *src, size_t count);
int FillByPlatform(void *dest, size_t destSize, int c, size_t count);
// memcpy_s and memset_s above 64 bytes: 65..256 bytes inline, the platform
// routine above; on x86-64 the paths without AVX2.
int CopyAbove64(void *dest, size_t destSize, const void *src, size_t count);
int FillAbove64(void *dest, size_t destSize, int c, size_t count);

// The result, as the compiler can no longer see it: an out-of-line path
// hands its SEC_OK through this, so that its callers keep jumping to it.
GDX_INLINE int Opaque(int result)
{
    __asm__("" : "+r"(result));
    return result;
}

// The fast tests. Each condition is its own branch that falls through on a
// valid call; predicted not-taken branches cost less than combined flags.
//
// count in 1..destSize is the single unsigned comparison count - 1 < destSize
// (count 0 wraps to the largest value and fails).
//
// The limit: with CheckMax the capacity must be at most the maximum, and so
// is the count, which lies below it. The OptTc variants accept a larger
// capacity, but never a count above the maximum: such a call cannot be valid,
// and its error path (capacity above the maximum) sorts it as memcpy_s would.
//
// The ranges are disjoint when the distance hi - lo between the lower and
// the higher address is at least count; a difference of the two addresses
// cannot wrap, as an end address lo + count could for huge counts. Equal
// pointers fail it (distance 0, count >= 1). lo != 0 holds exactly when
// neither pointer is null, so one test covers both null checks.
template <bool CheckMax>
GDX_INLINE bool CopyValid(const void *dest, size_t destSize, const void *src, size_t count)
{
    const uintptr_t d = reinterpret_cast<uintptr_t>(dest);
    const uintptr_t s = reinterpret_cast<uintptr_t>(src);
    if (__builtin_expect(count - 1 >= destSize, 0)) {
        return false;
    }
    if (__builtin_expect((CheckMax ? destSize : count) > kMaxBytes, 0)) {
        return false;
    }
    const bool srcLower = s < d;
    const uintptr_t lo = srcLower ? s : d;
    const uintptr_t hi = srcLower ? d : s;
    if (__builtin_expect(lo == 0, 0)) {
        return false;
    }
    return __builtin_expect(hi - lo >= count, 1);
}

// The limit as in CopyValid: the capacity with CheckMax, else the count.
template <bool CheckMax>
GDX_INLINE bool FillValid(const void *dest, size_t destSize, size_t count)
{
    if (__builtin_expect(count > destSize, 0)) {
        return false;
    }
    if (__builtin_expect((CheckMax ? destSize : count) > kMaxBytes, 0)) {
        return false;
    }
    return __builtin_expect(dest != nullptr, 1);
}

// 1..64 bytes by fixed-size block moves chosen by the count, the shortest
// counts tested first; above 64 bytes nothing is copied and the result is
// false. The upper limit is tested only on the path of the longest moves, so
// short copies take no branch for it.
GDX_INLINE bool CopyUpTo64(Byte *__restrict d, const Byte *__restrict s, size_t n)
{
    if (__builtin_expect_with_probability(n <= 16, 1, 0.6)) {
        if (__builtin_expect_with_probability(n >= 8, 1, 0.6)) {
            MoveEnds<8>(d, s, n);
        } else if (__builtin_expect_with_probability(n >= 4, 1, 0.6)) {
            MoveEnds<4>(d, s, n);
        } else {
            MoveUpTo3(d, s, n);
        }
    } else if (__builtin_expect_with_probability(n <= 32, 1, 0.6)) {
        MoveEnds<16>(d, s, n);
    } else if (__builtin_expect_with_probability(n <= kInlineCopyMax, 1, 0.6)) {
        MoveEnds<32>(d, s, n);
    } else {
        return false;
    }
    return true;
}

// The fill byte repeated in every byte of a word.
GDX_INLINE uint64_t Pattern(int c)
{
    return static_cast<uint64_t>(static_cast<Byte>(c)) * 0x0101010101010101ULL;
}

typedef uint64_t Block16 __attribute__((vector_size(16)));

// Fixed-size stores of the pattern, unrolled to 16-byte blocks.
template <size_t N>
GDX_INLINE void Store(Byte *d, uint64_t p)
{
    if constexpr (N > 16) {
        Store<N / 2>(d, p);
        Store<N / 2>(d + N / 2, p);
    } else if constexpr (N == 16) {
        const Block16 v = {p, p};
        __builtin_memcpy(d, &v, 16);
    } else {
        __builtin_memcpy(d, &p, N);
    }
}

template <size_t N>
GDX_INLINE void StoreEnds(Byte *d, size_t n, uint64_t p)
{
    Store<N>(d, p);
    Store<N>(d + n - N, p);
}

// 0..32 bytes of the pattern by fixed-size stores chosen by the count, the
// shortest counts tested first; above 32 bytes nothing is stored and the
// result is false, tested only on the path of the longest stores.
GDX_INLINE bool FillUpTo32(Byte *d, size_t n, uint64_t p)
{
    if (__builtin_expect_with_probability(n <= 16, 1, 0.6)) {
        if (__builtin_expect_with_probability(n >= 8, 1, 0.6)) {
            StoreEnds<8>(d, n, p);
        } else if (__builtin_expect_with_probability(n >= 4, 1, 0.6)) {
            StoreEnds<4>(d, n, p);
        } else if (n != 0) {
            // 1..3: first, middle and last byte cover every such count.
            const auto b = static_cast<Byte>(p);
            d[0] = b;
            d[n / 2] = b;
            d[n - 1] = b;
        }
    } else if (__builtin_expect_with_probability(n <= kInlineFillMax, 1, 0.6)) {
        StoreEnds<16>(d, n, p);
    } else {
        return false;
    }
    return true;
}

// memset_s's inline fills: 0..64 bytes, false above.
GDX_INLINE bool FillUpTo64(Byte *d, size_t n, uint64_t p)
{
    if (__builtin_expect_with_probability(n <= kInlineFillMax, 1, 0.6)) {
        return FillUpTo32(d, n, p);
    }
    if (__builtin_expect_with_probability(n <= kInlinePlainFillMax, 1, 0.6)) {
        // The far end first: ending on the same store as the 17..32 fill,
        // clang would merge the two tails and add a jump to this one.
        Store<32>(d + n - 32, p);
        Store<32>(d, p);
        return true;
    }
    return false;
}

} // namespace gdx::mem

#endif
