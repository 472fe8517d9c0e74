// memcpy_s and memset_s on targets without a file of their own: the checks
// of a valid call, then copies and fills up to 64 bytes inline, their size
// classes told apart by the count's bits where a bit decides (one test and
// branch each); the paths above 64 bytes are the shared ones (mem.cpp).
#include "bounds/mem_steps.h"

#include <cstring>

using namespace gdx::mem;
using gdx::MoveEnds;
using gdx::MoveUpTo3;

namespace {

#if !defined(__aarch64__)
// The checks of CopyValid<true> (mem_steps.h) as one condition: the
// capacity, count <= capacity, both pointers, and the distance of the starts
// at least the count. Count 0 passes (so that the count needs no test of
// its own here) and is sorted out with the smallest copies.
GDX_INLINE bool CopyUsable(const void *dest, size_t destSize, const void *src, size_t count)
{
    const uintptr_t d = reinterpret_cast<uintptr_t>(dest);
    const uintptr_t s = reinterpret_cast<uintptr_t>(src);
    const uintptr_t gap = d < s ? s - d : d - s;
    return (destSize <= kMaxBytes) & (count <= destSize) & (d != 0) & (s != 0) & (gap >= count);
}
#endif

// The AArch64 form of the test below needs the capacity limit as a literal.
static_assert(kMaxBytes == 0x7fffffff, "memcpy_s's AArch64 test has the capacity limit as a literal");

typedef unsigned char Bytes8 __attribute__((vector_size(8)));
typedef unsigned char Bytes16 __attribute__((vector_size(16)));
typedef unsigned char Bytes32 __attribute__((vector_size(32)));

// N bytes of c's low byte, each size from one vector built for it: one
// duplicate of the byte and its stores (on AArch64 `dup` takes it from the
// general register), 32-byte blocks as one pair of stores.
template <size_t N>
GDX_INLINE void Put(Byte *d, int c)
{
    static_assert(N == 4 || N == 8 || N == 16 || N % 32 == 0, "the fill sizes");
    if constexpr (N > 32) {
        Put<32>(d, c);
        Put<N - 32>(d + 32, c);
    } else if constexpr (N == 32) {
        const Bytes32 v = Bytes32 {} + static_cast<Byte>(c);
        __builtin_memcpy(d, &v, N);
    } else if constexpr (N == 16) {
        const Bytes16 v = Bytes16 {} + static_cast<Byte>(c);
        __builtin_memcpy(d, &v, N);
    } else {
        const Bytes8 v = Bytes8 {} + static_cast<Byte>(c);
        __builtin_memcpy(d, &v, N);
    }
}

// A fill the fast test passed over, or one above the inline sizes: the
// checks in full, then the platform's fill. The fast test is stricter than
// the contract (see memset_s), so a valid call can arrive here.
GDX_OPAQUE_PATH int FillChecked(void *dest, size_t destSize, int c, size_t count)
{
    if (dest != nullptr && destSize <= kMaxBytes && count <= destSize) {
        std::memset(dest, c, count);
        return Opaque(SEC_OK);
    }
    return gdx_FillError(dest, destSize, c);
}

} // namespace

extern "C" {

// The valid call is one test on AArch64: the capacity, count <= capacity,
// the distance of the starts, both pointers and, last, whether the count is
// 8..15 (two 8-byte moves), as one chain of conditional compares ending in
// two branches: to the copy of 8..15 bytes when every test passed, to the
// error sorting when any check failed (a failed check leaves the overflow
// flag set, which the class's own compare never does, its operand lying
// between -8 and the capacity limit). Anything else falls through: a valid
// call of another count. clang gives each condition of the portable form its
// own compare and branch, four instructions more.
GDX_CACHE_LINE int memcpy_s(void *dest, size_t destSize, const void *src, size_t count)
{
    auto *d = static_cast<Byte *>(dest);
    const auto *s = static_cast<const Byte *>(src);
    // Where the second move of 8..15 bytes starts.
    const size_t tail = count - 8;
#if defined(__aarch64__)
    __asm__ goto("subs x16, %[d], %[s]\n\t"
                 "cneg x16, x16, lo\n\t"
                 "tst %[size], #0xffffffff80000000\n\t"
                 "ccmp %[count], %[size], #2, eq\n\t"
                 "ccmp x16, %[count], #0, ls\n\t"
                 "ccmp %[d], #0, #4, hs\n\t"
                 "ccmp %[s], #0, #4, ne\n\t"
                 "ccmp %[tail], #7, #3, ne\n\t"
                 "b.ls %l[eight]\n\t"
                 "b.vs %l[invalid]"
                 :
                 : [d] "r"(dest), [s] "r"(src), [size] "r"(destSize), [count] "r"(count), [tail] "r"(tail)
                 : "cc", "x16"
                 : eight, invalid);
#else
    if (!CopyUsable(dest, destSize, src, count)) {
        goto invalid;
    }
    if (tail < 8) {
        goto eight;
    }
#endif
    // A valid call of 0..7 or 16 and more bytes: up to 64 told apart by the
    // count's bits (64 itself is two 32-byte pairs, 32..63 and 16..31 two
    // overlapping moves); 0 goes to the error sorting, since a capacity of
    // 0 is an error even then.
    if (count <= kInlineCopyMax) {
        if (count & 64) {
            __builtin_memcpy(d, s, 64);
        } else if (count & 32) {
            MoveEnds<32>(d, s, count);
        } else if (count & 16) {
            MoveEnds<16>(d, s, count);
        } else if (count & 4) {
            MoveEnds<4>(d, s, count);
        } else if (count != 0) {
            MoveUpTo3(d, s, count);
        } else {
            goto invalid;
        }
        return SEC_OK;
    }
    // The long copies go to the platform's at once, not through the path of
    // 65..256 bytes and its own test of the size.
    if (count > kInlinePlainMax) {
        return CopyByPlatform(dest, destSize, src, count);
    }
    return CopyAbove64(dest, destSize, src, count);
eight:
    __builtin_memcpy(d, s, 8);
    __builtin_memcpy(d + tail, s + tail, 8);
    return SEC_OK;
invalid:
    return gdx_CopyError(dest, destSize, src, count);
}

// The fast test is the destination and the room left, capacity - count,
// below 2^30: with a count of at most 256, as on every inline path, that
// room proves count <= capacity (it would wrap otherwise) and the capacity
// within the limit (2^30 + 256 lies below it). Longer fills and the valid
// calls with more room than that take FillChecked's full test.
GDX_CACHE_LINE int memset_s(void *dest, size_t destSize, int c, size_t count)
{
    static_assert((size_t {1} << 30) + kInlinePlainMax <= kMaxBytes, "the room test proves the capacity");
    auto *d = static_cast<Byte *>(dest);
    if (__builtin_expect(dest == nullptr || ((destSize - count) >> 30) != 0, 0)) {
        return FillChecked(dest, destSize, c, count);
    }
    if (count < 16) {
        if (count & 8) {
            Put<8>(d + count - 8, c);
            Put<8>(d, c);
        } else if (count & 4) {
            Put<4>(d + count - 4, c);
            Put<4>(d, c);
        } else if (count != 0) {
            const auto b = static_cast<Byte>(c);
            d[0] = b;
            d[count / 2] = b;
            d[count - 1] = b;
        }
        return SEC_OK;
    }
    if (count <= kInlinePlainFillMax) {
        // No two classes end on the same store, which clang would share
        // between them at the price of a jump.
        if (count & 64) {
            Put<64>(d, c);
        } else if (count & 32) {
            Put<32>(d, c);
            Put<32>(d + count - 32, c);
        } else {
            Put<16>(d + count - 16, c);
            Put<16>(d, c);
        }
        return SEC_OK;
    }
    if (count > kInlinePlainMax) {
        return FillChecked(dest, destSize, c, count);
    }
    return FillAbove64(dest, destSize, c, count);
}

} // extern "C"
