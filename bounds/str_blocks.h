// The bounded length scan and the block copies of the narrow string routines
// on targets without vector lanes of their own (str_vector.h): the scan tests
// 16 bytes at a time in the compiler's generic vectors, the copies move fixed
// sizes at both ends. A C library's strnlen there may be a loop of bytes or
// words, and a call into it and then into memcpy costs more than the whole
// copy of a short string.
#ifndef GDX_STR_BLOCKS_H
#define GDX_STR_BLOCKS_H

#include "guardex.h"

#include "bounds/attributes.h"
#include "bounds/fixed_moves.h"
#include "bounds/mem_steps.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// The scan reads whole aligned blocks: a block never crosses into another
// page, so it cannot fault, but it may read bytes past the end of the string
// or of its object, which the sanitizers would report.
#if defined(__clang__)
#define GDX_WHOLE_BLOCK_READS __attribute__((no_sanitize("address", "thread", "memory")))
#else
#define GDX_WHOLE_BLOCK_READS __attribute__((no_sanitize_address, no_sanitize_thread))
#endif

namespace gdx::blocks {

// The mask below numbers bytes from the low end of a word.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the zero-byte mask is built for little-endian words");

constexpr size_t kBlock = 16;

typedef unsigned char Bytes16 __attribute__((vector_size(16)));
// The block as read from the string, whatever the type of its characters.
typedef unsigned char Block __attribute__((vector_size(16), may_alias));
typedef unsigned short Halves8 __attribute__((vector_size(16)));
typedef unsigned char Bytes8 __attribute__((vector_size(8)));

// Four bits for each byte of the aligned block at `at`, all set where the
// byte is 0 (on AArch64: a compare and one narrowing shift). A plain load,
// not a copy, which a sanitizer's runtime would check all the same; and not
// forced inline, so that a sanitizer build keeps it apart from the
// instrumented callers (other builds inline it, as they do any such step).
GDX_WHOLE_BLOCK_READS inline uint64_t Zeros(uintptr_t at)
{
    const Bytes16 v = *reinterpret_cast<const Block *>(at);
    const auto zero = reinterpret_cast<Halves8>(v == Bytes16 {});
    const Bytes8 nibbles = __builtin_convertvector(zero >> 4, Bytes8);
    uint64_t mask;
    __builtin_memcpy(&mask, &nibbles, sizeof mask);
    return mask;
}

// Index of the first zero byte of a non-zero mask.
GDX_INLINE size_t FirstZero(uint64_t mask)
{
    return static_cast<unsigned>(__builtin_ctzll(mask)) / 4;
}

GDX_INLINE size_t Min(size_t a, size_t b)
{
    return a < b ? a : b;
}

// strnlen(s, bound) for bound >= 1, over aligned 16-byte blocks: first the
// block that holds s, its bytes before s shifted out of the mask, then the
// following ones. A block is read only while the bytes before it hold no
// terminator and it holds a byte below the bound, so it lies on the page of
// a byte the caller's string or bound covers.
GDX_INLINE size_t BoundedLength(const char *s, size_t bound)
{
    const uintptr_t start = reinterpret_cast<uintptr_t>(s);
    const size_t skip = start & (kBlock - 1);
    uintptr_t at = start - skip;
    const uint64_t first = Zeros(at) >> (4 * skip);
    if (first != 0) {
        return Min(FirstZero(first), bound);
    }
    const size_t seen = kBlock - skip;
    if (seen >= bound) {
        return bound;
    }
    // `left` bytes of the bound from the next block on.
    size_t left = bound - seen;
    for (;;) {
        at += kBlock;
        const uint64_t mask = Zeros(at);
        if (mask != 0) {
            return Min(bound - left + FirstZero(mask), bound);
        }
        if (left <= kBlock) {
            return bound;
        }
        left -= kBlock;
    }
}

using Byte = unsigned char;

// n bytes as one block, n up to 64, by fixed-size moves at both ends. The
// ranges must be disjoint.
GDX_INLINE void MoveUpTo64(char *dest, const char *src, size_t n)
{
    auto *d = reinterpret_cast<Byte *>(dest);
    const auto *s = reinterpret_cast<const Byte *>(src);
    if (n <= 16) {
        if (n >= 8) {
            MoveEnds<8>(d, s, n);
        } else if (n >= 4) {
            MoveEnds<4>(d, s, n);
        } else if (n != 0) {
            MoveUpTo3(d, s, n);
        }
    } else if (n <= 32) {
        MoveEnds<16>(d, s, n);
    } else {
        MoveEnds<32>(d, s, n);
    }
}

constexpr size_t kInlineBlock = 16;

// The copies above kInlineBlock bytes, out of line and shared by the
// routines: up to 64 bytes here, longer ones by memcpy_s's own path above 64
// bytes (mem.cpp), whose result is SEC_OK as the routines' is. Each hands
// its result back unseen by the compiler, so that the routines reach it by a
// tail jump and need no stack frame.
GDX_NOINLINE inline int CopyLong(char *dest, const char *src, size_t n)
{
    if (n > gdx::mem::kInlineCopyMax) {
        return gdx::mem::CopyAbove64(dest, n, src, n);
    }
    MoveUpTo64(dest, src, n);
    return gdx::mem::Opaque(SEC_OK);
}

// n bytes as one block, for any n; SEC_OK.
GDX_INLINE int CopyBlock(char *dest, const char *src, size_t n)
{
    if (n > kInlineBlock) {
        return CopyLong(dest, src, n);
    }
    MoveUpTo64(dest, src, n);
    return SEC_OK;
}

// n bytes as one block and a terminator after them; SEC_OK. The terminator
// goes first, so that the copy is the last step (a tail jump for the long
// ones): the ranges, the terminator's byte included, are disjoint.
GDX_INLINE int CopyTerminated(char *dest, const char *src, size_t n)
{
    dest[n] = '\0';
    return CopyBlock(dest, src, n);
}

} // namespace gdx::blocks

#endif
