// Bounded copy, move and fill. A valid call is decided by one combined test
// before any error sorting, so the common case costs a few comparisons and
// the copy or fill itself; the error path, out of line, runs only when that
// test fails. Small copies and fills are done inline because a nested call
// into the platform routine would cost more than the work.
//
// This file holds what every target shares: the error paths, the paths above
// the inline sizes, memmove_s and the wide routines. memcpy_s and memset_s
// come from the target's own file (mem_steps.h says which).
#include "bounds/mem_steps.h"

#include <cstring>

namespace {

using gdx::mem::Byte;
using gdx::mem::kMaxBytes;
using gdx::MoveEnds;

constexpr size_t kMaxWide = SEC_MAX_WIDE_DEST_SIZE;

// The argument checks that copy and move share, in their order: the code
// of the first that applies, or -1 when the arguments are usable.
int SortCopyArguments(void *dest, size_t destSize, const void *src, size_t count)
{
    if (destSize == 0 || destSize > kMaxBytes) {
        return SEC_ERR_RANGE;
    }
    if (dest == nullptr) {
        return SEC_ERR_INVALID;
    }
    if (src == nullptr) {
        std::memset(dest, 0, destSize);
        return SEC_ERR_INVALID_RESET;
    }
    if (count > destSize) {
        std::memset(dest, 0, destSize);
        return SEC_ERR_RANGE_RESET;
    }
    return -1;
}

// 65..256 bytes.
inline void CopyUpTo256(Byte *__restrict d, const Byte *__restrict s, size_t n)
{
    if (__builtin_expect(n > 128, 1)) {
        MoveEnds<128>(d, s, n);
    } else {
        MoveEnds<64>(d, s, n);
    }
}

inline void FillUpTo256(Byte *d, size_t n, uint64_t p)
{
    if (__builtin_expect(n > 128, 1)) {
        gdx::mem::StoreEnds<128>(d, n, p);
    } else {
        gdx::mem::StoreEnds<64>(d, n, p);
    }
}

// The wide routines check their own capacity and count, then hand the rest
// of the checks to the byte routine, counted in bytes.
template <int (*ByteRoutine)(void *, size_t, const void *, size_t)>
int WideHandOn(wchar_t *dest, size_t destSize, const wchar_t *src, size_t count)
{
    if (destSize == 0 || destSize > kMaxWide) {
        return SEC_ERR_RANGE;
    }
    if (count > destSize) {
        if (dest == nullptr) {
            return SEC_ERR_RANGE;
        }
        std::memset(dest, 0, destSize * sizeof(wchar_t));
        return SEC_ERR_RANGE_RESET;
    }
    return ByteRoutine(dest, destSize * sizeof(wchar_t), src, count * sizeof(wchar_t));
}

} // namespace

extern "C" GDX_OPAQUE_PATH int gdx_CopyError(void *dest, size_t destSize, const void *src, size_t count)
{
    const int code = SortCopyArguments(dest, destSize, src, count);
    if (code >= 0) {
        return code;
    }
    // Overlap measured by the distance between the two starts, which cannot
    // wrap as an end address (start + count) can.
    const uintptr_t d = reinterpret_cast<uintptr_t>(dest);
    const uintptr_t s = reinterpret_cast<uintptr_t>(src);
    const uintptr_t gap = d < s ? s - d : d - s;
    if (d != s && count > gap) {
        std::memset(dest, 0, destSize);
        return SEC_ERR_OVERLAP_RESET;
    }
    return SEC_OK; // count is 0, or dest equals src: nothing to do
}

extern "C" GDX_OPAQUE_PATH int gdx_FillError(void *dest, size_t destSize, int c)
{
    if (destSize == 0 || destSize > kMaxBytes) {
        return SEC_ERR_RANGE;
    }
    if (dest == nullptr) {
        return SEC_ERR_INVALID;
    }
    std::memset(dest, c, destSize); // count > destSize: the whole capacity gets the fill value
    return SEC_ERR_RANGE_RESET;
}

namespace gdx::mem {

GDX_OPAQUE_PATH int CopyByPlatform(void *dest, size_t, const void *src, size_t count)
{
    std::memcpy(dest, src, count);
    return Opaque(SEC_OK);
}

GDX_OPAQUE_PATH int FillByPlatform(void *dest, size_t, int c, size_t count)
{
    std::memset(dest, c, count);
    return Opaque(SEC_OK);
}

GDX_OPAQUE_PATH int CopyAbove64(void *dest, size_t destSize, const void *src, size_t count)
{
    if (count > kInlinePlainMax) {
        return CopyByPlatform(dest, destSize, src, count);
    }
    CopyUpTo256(static_cast<Byte *>(dest), static_cast<const Byte *>(src), count);
    return Opaque(SEC_OK);
}

GDX_OPAQUE_PATH int FillAbove64(void *dest, size_t destSize, int c, size_t count)
{
    if (count > kInlinePlainMax) {
        return FillByPlatform(dest, destSize, c, count);
    }
    FillUpTo256(static_cast<Byte *>(dest), count, Pattern(c));
    return Opaque(SEC_OK);
}

} // namespace gdx::mem

extern "C" {

int memmove_s(void *dest, size_t destSize, const void *src, size_t count)
{
    const int code = SortCopyArguments(dest, destSize, src, count);
    if (code >= 0) {
        return code;
    }
    if (dest != src && count != 0) {
        std::memmove(dest, src, count);
    }
    return SEC_OK;
}

int wmemcpy_s(wchar_t *dest, size_t destSize, const wchar_t *src, size_t count)
{
    return WideHandOn<memcpy_s>(dest, destSize, src, count);
}

int wmemmove_s(wchar_t *dest, size_t destSize, const wchar_t *src, size_t count)
{
    return WideHandOn<memmove_s>(dest, destSize, src, count);
}

const char *GetKxGuardexVersion(unsigned short *version)
{
    if (version != nullptr) {
        *version = GDX_VERSION_NUMBER;
    }
    return GDX_VERSION_TEXT;
}

} // extern "C"
