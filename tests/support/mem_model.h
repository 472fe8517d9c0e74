// The memory routines by number, and a model of what each call must do,
// shared by the unit test of huge sizes and the memory fuzzer. The model does
// its range arithmetic in 128 bits, so that no count or address can make it
// wrap; it is written from the contract's steps, not from the routines.
#ifndef R274_MEM_MODEL_H
#define R274_MEM_MODEL_H

#include <cstddef>
#include <cstdint>

#include "guardex.h"

namespace r274test::mem {

using u128 = unsigned __int128;

constexpr size_t kMax = SEC_MAX_DEST_SIZE;
constexpr size_t kMaxWide = SEC_MAX_WIDE_DEST_SIZE;

enum class Op : uint8_t { Memcpy, CopyAsm, CopyTc, Memmove, Memset, SetAsm, SetTc, Wmemcpy, Wmemmove, kCount };
constexpr Op kOps[] = {Op::Memcpy, Op::CopyAsm, Op::CopyTc, Op::Memmove, Op::Memset,
                       Op::SetAsm, Op::SetTc,   Op::Wmemcpy, Op::Wmemmove};

inline const char *Name(Op op)
{
    switch (op) {
    case Op::Memcpy: return "memcpy_s";
    case Op::CopyAsm: return "memcpy_sOptAsm";
    case Op::CopyTc: return "memcpy_sOptTc";
    case Op::Memmove: return "memmove_s";
    case Op::Memset: return "memset_s";
    case Op::SetAsm: return "memset_sOptAsm";
    case Op::SetTc: return "memset_sOptTc";
    case Op::Wmemcpy: return "wmemcpy_s";
    default: return "wmemmove_s";
    }
}

inline bool IsFill(Op op)
{
    return op == Op::Memset || op == Op::SetAsm || op == Op::SetTc;
}

inline bool IsWide(Op op)
{
    return op == Op::Wmemcpy || op == Op::Wmemmove;
}

// Sizes and counts of the wide routines are in wide characters; `c` is used
// by the fills only.
inline int Call(Op op, void *d, size_t destSize, const void *s, size_t count, int c)
{
    switch (op) {
    case Op::Memcpy: return memcpy_s(d, destSize, s, count);
    case Op::CopyAsm: return memcpy_sOptAsm(d, destSize, s, count);
    case Op::CopyTc: return memcpy_sOptTc(d, destSize, s, count);
    case Op::Memmove: return memmove_s(d, destSize, s, count);
    case Op::Memset: return memset_s(d, destSize, c, count);
    case Op::SetAsm: return memset_sOptAsm(d, destSize, c, count);
    case Op::SetTc: return memset_sOptTc(d, destSize, c, count);
    case Op::Wmemcpy:
        return wmemcpy_s(static_cast<wchar_t *>(d), destSize, static_cast<const wchar_t *>(s), count);
    default:
        return wmemmove_s(static_cast<wchar_t *>(d), destSize, static_cast<const wchar_t *>(s), count);
    }
}

// What a call must do: its code and the bytes it writes at dest, `bytes`
// long, copied from the source or set to `value`.
enum class Write : uint8_t { None, Copy, Set };
struct Outcome {
    int code;
    Write write;
    u128 bytes;
    int value;
};

// [a, a + n) and [b, b + n) share a byte.
inline bool Overlap(uintptr_t a, uintptr_t b, u128 n)
{
    const u128 x = a;
    const u128 y = b;
    return n != 0 && x != y && (x < y ? x + n > y : y + n > x);
}

// The byte routines' error sorting, in the contract's order.
inline Outcome CopyModel(uintptr_t d, size_t destSize, uintptr_t s, size_t count, bool move)
{
    if (destSize == 0 || destSize > kMax) {
        return {SEC_ERR_RANGE, Write::None, 0, 0};
    }
    if (d == 0) {
        return {SEC_ERR_INVALID, Write::None, 0, 0};
    }
    if (s == 0) {
        return {SEC_ERR_INVALID_RESET, Write::Set, destSize, 0};
    }
    if (count > destSize) {
        return {SEC_ERR_RANGE_RESET, Write::Set, destSize, 0};
    }
    if (!move && Overlap(d, s, count)) {
        return {SEC_ERR_OVERLAP_RESET, Write::Set, destSize, 0};
    }
    return {SEC_OK, count != 0 && d != s ? Write::Copy : Write::None, count, 0};
}

inline Outcome FillModel(uintptr_t d, size_t destSize, int c, size_t count)
{
    if (d != 0 && destSize <= kMax && count <= destSize) {
        return {SEC_OK, count != 0 ? Write::Set : Write::None, count, c};
    }
    if (destSize == 0 || destSize > kMax) {
        return {SEC_ERR_RANGE, Write::None, 0, 0};
    }
    if (d == 0) {
        return {SEC_ERR_INVALID, Write::None, 0, 0};
    }
    return {SEC_ERR_RANGE_RESET, Write::Set, destSize, c};
}

inline Outcome Model(Op op, uintptr_t d, size_t destSize, uintptr_t s, size_t count, int c)
{
    switch (op) {
    case Op::Memcpy:
    case Op::CopyAsm: return CopyModel(d, destSize, s, count, false);
    case Op::Memmove: return CopyModel(d, destSize, s, count, true);
    case Op::CopyTc:
        // A capacity above the maximum still copies a valid call; a count
        // above the maximum never is one.
        if (destSize > kMax && count != 0 && count <= destSize && count <= kMax && d != 0 && s != 0 && d != s &&
            !Overlap(d, s, count)) {
            return {SEC_OK, Write::Copy, count, 0};
        }
        return CopyModel(d, destSize, s, count, false);
    case Op::Memset:
    case Op::SetAsm: return FillModel(d, destSize, c, count);
    case Op::SetTc:
        if (d != 0 && destSize > kMax && count <= destSize && count <= kMax) {
            return {SEC_OK, count != 0 ? Write::Set : Write::None, count, c};
        }
        return FillModel(d, destSize, c, count);
    default: // the wide routines, in 4-byte characters
        if (destSize == 0 || destSize > kMaxWide) {
            return {SEC_ERR_RANGE, Write::None, 0, 0};
        }
        if (count > destSize) {
            if (d == 0) {
                return {SEC_ERR_RANGE, Write::None, 0, 0};
            }
            return {SEC_ERR_RANGE_RESET, Write::Set, u128 {destSize} * 4, 0};
        }
        return CopyModel(d, destSize * 4, s, count * 4, op == Op::Wmemmove);
    }
}

} // namespace r274test::mem

#endif
