// Steps shared by the narrow and wide bounded string routines. Each routine
// is written once over the character type; Width<Char> supplies what differs
// between 1-byte and 4-byte characters.
#ifndef GDX_STR_IMPL_H
#define GDX_STR_IMPL_H

#include "guardex.h"
#include "bounds/attributes.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

#include "bounds/cpu_x86_64.h"
#include "bounds/fixed_moves.h"
#include "bounds/str_vector.h"

namespace gdx {

template <typename Char>
struct Width;

template <>
struct Width<char> {
    static constexpr size_t kMax = SEC_MAX_DEST_SIZE;
    // strncpy_s(p, n, p, k) still terminates the string in place.
    static constexpr bool kTerminateInPlace = true;

    static size_t Length(const char *s, size_t bound) { return strnlen(s, bound); }

    // Whole-string copy of strcpy_s: short strings are copied inline, since
    // a library call costs more than the copy itself below 33 bytes.
    static constexpr size_t kShortCopy = 33;

    static void CopyWhole(char *dest, const char *src, size_t need)
    {
        if (need >= kShortCopy) {
            std::memcpy(dest, src, need);
        } else {
            CopyShort(dest, src, need);
        }
    }

    static void CopyShort(char *dest, const char *src, size_t need)
    {
        if (Aligned8(dest) && Aligned8(src)) {
            CopyShortAligned(dest, src, need);
        } else {
            for (size_t i = 0; i < need; ++i) {
                dest[i] = src[i];
            }
        }
    }

private:
    static bool Aligned8(const void *p) { return (reinterpret_cast<uintptr_t>(p) & 7u) == 0; }

    static void CopyShortAligned(char *dest, const char *src, size_t n)
    {
        auto *d = reinterpret_cast<unsigned char *>(dest);
        const auto *s = reinterpret_cast<const unsigned char *>(src);
        if (n >= 16) {
            MoveEnds<16>(d, s, n);
        } else if (n >= 8) {
            MoveEnds<8>(d, s, n);
        } else if (n >= 4) {
            MoveEnds<4>(d, s, n);
        } else if (n >= 2) {
            MoveEnds<2>(d, s, n);
        } else {
            *d = *s;
        }
    }
};

template <>
struct Width<wchar_t> {
    static constexpr size_t kMax = SEC_MAX_WIDE_DEST_SIZE;
    // wcsncpy_s(p, n, p, k) leaves the string as it is.
    static constexpr bool kTerminateInPlace = false;

    static size_t Length(const wchar_t *s, size_t bound) { return wcsnlen(s, bound); }

    static void CopyWhole(wchar_t *dest, const wchar_t *src, size_t need)
    {
        std::memcpy(dest, src, need * sizeof(wchar_t));
    }
};

// True when `size` is a capacity the routines accept (1 .. kMax); one
// comparison thanks to the wrap of 0.
template <typename Char>
inline bool SizeOk(size_t size)
{
    return size - 1 < Width<Char>::kMax;
}

// Do the character ranges [a, a + aLen] and [b, b + bLen], both ends
// included, share a byte? The lower range meets the higher one when the
// distance between their starts lies within the lower range; a difference of
// two addresses cannot wrap, as an end address could. Lengths are at most
// the capacity limit, so the byte span does not wrap either.
template <typename Char>
inline bool RangesMeet(const Char *a, size_t aLen, const Char *b, size_t bLen)
{
    const uintptr_t aStart = reinterpret_cast<uintptr_t>(a);
    const uintptr_t bStart = reinterpret_cast<uintptr_t>(b);
    if (aStart <= bStart) {
        return bStart - aStart <= aLen * sizeof(Char) + (sizeof(Char) - 1);
    }
    return aStart - bStart <= bLen * sizeof(Char) + (sizeof(Char) - 1);
}

template <typename Char>
inline void Reset(Char *dest)
{
    dest[0] = Char(0);
}

// Sorting of a failed whole-string copy, also the classifier strcpy_error.
// Out of line: the copies reach it by a tail jump.
template <typename Char>
GDX_NOINLINE int CopyError(Char *dest, size_t destSize, const Char *src)
{
    if (!SizeOk<Char>(destSize)) {
        return SEC_ERR_RANGE;
    }
    if (dest == nullptr) {
        return SEC_ERR_INVALID;
    }
    if (src == nullptr) {
        Reset(dest);
        return SEC_ERR_INVALID_RESET;
    }
    if (src[0] == Char(0)) {
        return SEC_OK;
    }
    if (Width<Char>::Length(src, destSize) >= destSize) {
        Reset(dest);
        return SEC_ERR_RANGE_RESET;
    }
    return SEC_OK; // dest equals src and the string fits: already in place
}

// The one test of a valid whole-string copy; anything else is sorted by
// CopyError.
template <typename Char>
inline bool CopyUsable(Char *dest, size_t destSize, const Char *src)
{
    return dest != src && dest != nullptr && src != nullptr && SizeOk<Char>(destSize);
}

// The rest of a whole-string copy once src's length is measured: the
// overlap test, then one copy with the terminator. Ops::CopyWhole moves it.
// Inlined whatever the cost estimate, as the lanes' steps are (str_vector.h).
template <typename Char, typename Ops>
GDX_INLINE int PlaceWhole(Char *dest, size_t destSize, const Char *src, size_t length)
{
    if (length < destSize) {
        if (RangesMeet(dest, length, src, length)) {
            Reset(dest);
            return SEC_ERR_OVERLAP_RESET;
        }
        Ops::CopyWhole(dest, src, length + 1);
        return SEC_OK;
    }
    return CopyError(dest, destSize, src);
}

template <typename Char>
inline int Copy(Char *dest, size_t destSize, const Char *src)
{
    if (__builtin_expect(CopyUsable(dest, destSize, src), 1)) {
        return PlaceWhole<Char, Width<Char>>(dest, destSize, src, Width<Char>::Length(src, destSize));
    }
    return CopyError(dest, destSize, src);
}

#if defined(__x86_64__)
// strcpy_s in vector lanes: measured and copied in one routine, without a
// nested call, up to kOwnScan bytes.
template <typename Lanes>
struct LaneCopy {
    GDX_INLINE static void CopyWhole(char *dest, const char *src, size_t need)
    {
        if (need >= Width<char>::kShortCopy) {
            MoveBlock<Lanes>(dest, src, need);
        } else {
            Width<char>::CopyShort(dest, src, need);
        }
    }
};

// A string the lanes did not reach the end of: the platform's strnlen
// measures from where they stopped.
GDX_NOINLINE inline int CopyPastScan(char *dest, size_t destSize, const char *src, size_t seen)
{
    const size_t length = seen + strnlen(src + seen, destSize - seen);
    return PlaceWhole<char, Width<char>>(dest, destSize, src, length);
}

// strcpy_s in each lane width (str.cpp); strcpy_s takes AVX2 where
// HasAvx2() (cpu_x86_64.h). Reachable by name for the tests of both.
int CopyWholeSse2(char *dest, size_t destSize, const char *src);
int CopyWholeAvx2(char *dest, size_t destSize, const char *src);

template <typename Lanes>
GDX_INLINE int CopyInLanes(char *dest, size_t destSize, const char *src)
{
    if (__builtin_expect(CopyUsable(dest, destSize, src), 1)) {
        const Scanned scan = ScanLength<Lanes>(src, destSize);
        if (__builtin_expect(scan.measured, 1)) {
            return PlaceWhole<char, LaneCopy<Lanes>>(dest, destSize, src, scan.length);
        }
        return CopyPastScan(dest, destSize, src, scan.length);
    }
    return CopyError(dest, destSize, src);
}
#endif

// Sorting of a failed counted copy, also the classifier strncpy_error. The
// steps after the count checks are only reached by the classifier.
template <typename Char>
int CopyNError(Char *dest, size_t destSize, const Char *src, size_t count)
{
    if (!SizeOk<Char>(destSize)) {
        return SEC_ERR_RANGE;
    }
    if (dest == nullptr) {
        return SEC_ERR_INVALID;
    }
    if (src == nullptr) {
        Reset(dest);
        return SEC_ERR_INVALID_RESET;
    }
    if (count > Width<Char>::kMax) {
        Reset(dest);
        return SEC_ERR_RANGE_RESET;
    }
    if (count == 0) {
        Reset(dest);
        return SEC_OK;
    }
    if (src[0] == Char(0)) {
        return SEC_OK;
    }
    if (Width<Char>::Length(src, count) >= destSize) {
        Reset(dest);
        return SEC_ERR_RANGE_RESET;
    }
    return SEC_OK;
}

template <typename Char>
inline int CopyN(Char *dest, size_t destSize, const Char *src, size_t count)
{
    if (__builtin_expect(src != nullptr && dest != nullptr && SizeOk<Char>(destSize) && SizeOk<Char>(count), 1)) {
        size_t n;
        if (count < destSize) {
            n = Width<Char>::Length(src, count); // a longer source is cut at count
        } else {
            n = Width<Char>::Length(src, destSize);
            if (n == destSize) {
                Reset(dest);
                return SEC_ERR_RANGE_RESET;
            }
        }
        if (dest == src) {
            if constexpr (Width<Char>::kTerminateInPlace) {
                dest[n] = Char(0);
            }
            return SEC_OK;
        }
        if (RangesMeet(dest, n, src, n)) {
            Reset(dest);
            return SEC_ERR_OVERLAP_RESET;
        }
        std::memcpy(dest, src, n * sizeof(Char));
        dest[n] = Char(0);
        return SEC_OK;
    }
    return CopyNError(dest, destSize, src, count);
}

// strcat_s (Counted false) and strncat_s (Counted true) and their wide twins.
template <typename Char, bool Counted>
int Append(Char *dest, size_t destSize, const Char *src, size_t count)
{
    if (!SizeOk<Char>(destSize)) {
        return SEC_ERR_RANGE;
    }
    if (dest == nullptr) {
        return SEC_ERR_INVALID;
    }
    if (src == nullptr) {
        Reset(dest);
        return SEC_ERR_INVALID_RESET;
    }
    if (Counted && count > Width<Char>::kMax) {
        Reset(dest);
        return SEC_ERR_RANGE_RESET;
    }
    // An unterminated destination counts as full.
    const size_t destLength = Width<Char>::Length(dest, destSize);
    const bool full = destLength == destSize;
    const size_t srcLength = Width<Char>::Length(src, Counted ? count : destSize - destLength);
    // dest equal to src is sorted with the results that do not fit below.
    if (dest != src && RangesMeet(dest, destLength + srcLength, src, srcLength)) {
        Reset(dest);
        const bool srcAfterScan =
            reinterpret_cast<uintptr_t>(src) >= reinterpret_cast<uintptr_t>(dest + destLength);
        return full && srcAfterScan ? SEC_ERR_INVALID_RESET : SEC_ERR_OVERLAP_RESET;
    }
    if (dest == src || destLength + srcLength >= destSize) {
        Reset(dest);
        return full ? SEC_ERR_INVALID_RESET : SEC_ERR_RANGE_RESET;
    }
    if constexpr (Counted) {
        std::memcpy(dest + destLength, src, srcLength * sizeof(Char));
        dest[destLength + srcLength] = Char(0);
    } else {
        std::memcpy(dest + destLength, src, (srcLength + 1) * sizeof(Char)); // with its terminator
    }
    return SEC_OK;
}

template <typename Char>
inline bool IsDelimiter(Char c, const Char *delimiters)
{
    for (const Char *d = delimiters; *d != Char(0); ++d) {
        if (*d == c) {
            return true;
        }
    }
    return false;
}

template <typename Char>
Char *Tokenize(Char *token, const Char *delimiters, Char **context)
{
    if (delimiters == nullptr || context == nullptr) {
        return nullptr;
    }
    Char *s = token != nullptr ? token : *context;
    if (s == nullptr) {
        return nullptr;
    }
    while (*s != Char(0) && IsDelimiter(*s, delimiters)) {
        ++s;
    }
    if (*s == Char(0)) {
        *context = s;
        return nullptr;
    }
    Char *const start = s;
    while (*s != Char(0) && !IsDelimiter(*s, delimiters)) {
        ++s;
    }
    if (*s != Char(0)) {
        *s = Char(0);
        *context = s + 1;
    } else {
        *context = s;
    }
    return start;
}

} // namespace gdx

#endif
