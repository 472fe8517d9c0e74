// memcpy_s and memset_s on targets without a file of their own: the checks
// of a valid call, then copies and fills up to 64 bytes inline, their size
// classes told apart by the count's bits where a bit decides (one test and
// branch each); the paths above 64 bytes are the shared ones (mem.cpp).
#include "bounds/mem_steps.h"

using namespace gdx::mem;
using gdx::MoveEnds;
using gdx::MoveUpTo3;

namespace {

// The checks of CopyValid<true> (mem_steps.h) as one condition: the
// capacity, count <= capacity, both pointers, and the distance of the starts
// at least the count. Count 0 passes (so that the count needs no test of
// its own here) and is sorted out with the smallest copies below.
GDX_INLINE bool CopyUsable(const void *dest, size_t destSize, const void *src, size_t count)
{
    const uintptr_t d = reinterpret_cast<uintptr_t>(dest);
    const uintptr_t s = reinterpret_cast<uintptr_t>(src);
    const uintptr_t gap = d < s ? s - d : d - s;
    return (destSize <= kMaxBytes) & (count <= destSize) & (d != 0) & (s != 0) & (gap >= count);
}

GDX_INLINE bool FillUsable(const void *dest, size_t destSize, size_t count)
{
    return (destSize <= kMaxBytes) & (count <= destSize) & (dest != nullptr);
}

// 1..15 bytes: the count's bits 3 and 2 pick the 8- and 4-byte moves.
// False for 0, whose result the error sorting decides (a capacity of 0 is
// an error even then).
GDX_INLINE bool CopyBelow16(Byte *__restrict d, const Byte *__restrict s, size_t n)
{
    if (n & 8) {
        MoveEnds<8>(d, s, n);
    } else if (n & 4) {
        MoveEnds<4>(d, s, n);
    } else if (n != 0) {
        MoveUpTo3(d, s, n);
    } else {
        return false;
    }
    return true;
}

// 16..64 bytes: 64 itself is two 32-byte moves, 32..63 two overlapping ones.
GDX_INLINE void Copy16To64(Byte *__restrict d, const Byte *__restrict s, size_t n)
{
    if (n & 64) {
        __builtin_memcpy(d, s, 64);
    } else if (n & 32) {
        MoveEnds<32>(d, s, n);
    } else {
        MoveEnds<16>(d, s, n);
    }
}

typedef unsigned char Bytes16 __attribute__((vector_size(16)));
typedef unsigned char Bytes32 __attribute__((vector_size(32)));

// N bytes of v's byte: 32-byte blocks as one pair of stores each.
template <size_t N>
GDX_INLINE void Put(Byte *d, Bytes16 v)
{
    static_assert(N <= 16 || N % 32 == 0, "pairs of vectors beyond 16 bytes");
    if constexpr (N > 32) {
        Put<32>(d, v);
        Put<N - 32>(d + 32, v);
    } else if constexpr (N == 32) {
        const Bytes32 pair = __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                                     17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
        __builtin_memcpy(d, &pair, N);
    } else {
        __builtin_memcpy(d, &v, N);
    }
}

template <size_t N>
GDX_INLINE void PutEnds(Byte *d, size_t n, Bytes16 v)
{
    Put<N>(d, v);
    Put<N>(d + n - N, v);
}

// The fills of v's byte, told apart as the copies are.
GDX_INLINE void FillBelow16(Byte *d, size_t n, Bytes16 v)
{
    if (n & 8) {
        PutEnds<8>(d, n, v);
    } else if (n & 4) {
        PutEnds<4>(d, n, v);
    } else if (n != 0) {
        d[0] = v[0];
        d[n / 2] = v[0];
        d[n - 1] = v[0];
    }
}

GDX_INLINE void Fill16To64(Byte *d, size_t n, Bytes16 v)
{
    // No two classes start or end on the same store, which clang would
    // share between them at the price of a jump.
    if (n & 64) {
        Put<64>(d, v);
    } else if (n & 32) {
        Put<32>(d + n - 32, v);
        Put<32>(d, v);
    } else {
        Put<16>(d + n - 16, v);
        Put<16>(d, v);
    }
}

} // namespace

extern "C" {

GDX_CACHE_LINE int memcpy_s(void *dest, size_t destSize, const void *src, size_t count)
{
    auto *d = static_cast<Byte *>(dest);
    const auto *s = static_cast<const Byte *>(src);
    if (CopyUsable(dest, destSize, src, count)) {
        if (count < 16) {
            if (CopyBelow16(d, s, count)) {
                return SEC_OK;
            }
            return gdx_CopyError(dest, destSize, src, count);
        }
        if (count <= kInlineCopyMax) {
            Copy16To64(d, s, count);
            return SEC_OK;
        }
        // The long copies go to the platform's at once, not through the
        // path of 65..256 bytes and its own test of the size.
        if (count > kInlinePlainMax) {
            return CopyByPlatform(dest, destSize, src, count);
        }
        return CopyAbove64(dest, destSize, src, count);
    }
    return gdx_CopyError(dest, destSize, src, count);
}

GDX_CACHE_LINE int memset_s(void *dest, size_t destSize, int c, size_t count)
{
    auto *d = static_cast<Byte *>(dest);
    const Bytes16 v = Bytes16 {} + static_cast<Byte>(c);
    if (FillUsable(dest, destSize, count)) {
        if (count < 16) {
            FillBelow16(d, count, v);
            return SEC_OK;
        }
        if (count <= kInlinePlainFillMax) {
            Fill16To64(d, count, v);
            return SEC_OK;
        }
        return FillAbove64(dest, destSize, c, count);
    }
    return gdx_FillError(dest, destSize, c);
}

} // extern "C"
