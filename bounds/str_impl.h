// Steps shared by the narrow and wide bounded string routines. Each routine
// is written once over the character type; Width<Char> supplies what differs
// between 1-byte and 4-byte characters. The copies take their length scan and
// their copy steps from Ops: Width<Char>'s own, the platform's strnlen and
// memcpy, or BlockSteps for the narrow routines of targets without vector
// lanes of their own (the build picks the file, str_portable.cpp or
// str_x86_64.cpp). A copy step either returns nothing or hands back the
// routine's result, SEC_OK, so that a step left out of line is reached by a
// tail jump (Finish below).
#ifndef GDX_STR_IMPL_H
#define GDX_STR_IMPL_H

#include "guardex.h"
#include "bounds/attributes.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <type_traits>

#include "bounds/fixed_moves.h"
#include "bounds/str_blocks.h"

namespace gdx {

template <typename Char>
struct Width;

template <>
struct Width<char> {
    static constexpr size_t kMax = SEC_MAX_DEST_SIZE;
    // strncpy_s(p, n, p, k) still terminates the string in place.
    static constexpr bool kTerminateInPlace = true;

    static size_t Length(const char *s, size_t bound) { return strnlen(s, bound); }

    static void CopyBlock(char *dest, const char *src, size_t n) { std::memcpy(dest, src, n); }

    static void CopyTerminated(char *dest, const char *src, size_t n)
    {
        std::memcpy(dest, src, n);
        dest[n] = '\0';
    }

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
            // The caller has found the ranges disjoint: the compiler need not
            // test them again before it widens the loop. 8 bytes a step: a
            // wider step leaves the shortest strings to the loop of bytes.
            // Only a request: where instrumentation keeps the loop scalar (the
            // fuzzing build) it stays a loop of bytes, not an error.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wpass-failed"
#pragma clang loop vectorize(assume_safety) vectorize_width(8) interleave_count(1)
#else
#pragma GCC ivdep
#endif
            for (size_t i = 0; i < need; ++i) {
                dest[i] = src[i];
            }
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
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

    static void CopyBlock(wchar_t *dest, const wchar_t *src, size_t n)
    {
        std::memcpy(dest, src, n * sizeof(wchar_t));
    }

    static void CopyTerminated(wchar_t *dest, const wchar_t *src, size_t n)
    {
        std::memcpy(dest, src, n * sizeof(wchar_t));
        dest[n] = L'\0';
    }

    static void CopyWhole(wchar_t *dest, const wchar_t *src, size_t need) { CopyBlock(dest, src, need); }
};

// The narrow steps in blocks (str_blocks.h): the scan, a block copy for any
// length, and strcpy_s's whole-string copy, whose short form is Width<char>'s
// (fixed-size moves when both pointers are 8-byte aligned, else by bytes).
struct BlockSteps {
    // A bound of 0 (an append to a full destination, a count of 0) reads
    // nothing, as strnlen does.
    GDX_INLINE static size_t Length(const char *s, size_t bound)
    {
        return bound != 0 ? blocks::BoundedLength(s, bound) : 0;
    }

    GDX_INLINE static int CopyBlock(char *dest, const char *src, size_t n) { return blocks::CopyBlock(dest, src, n); }

    GDX_INLINE static int CopyTerminated(char *dest, const char *src, size_t n)
    {
        return blocks::CopyTerminated(dest, src, n);
    }

    GDX_INLINE static int CopyWhole(char *dest, const char *src, size_t need)
    {
        if (need >= Width<char>::kShortCopy) {
            return blocks::CopyBlock(dest, src, need);
        }
        Width<char>::CopyShort(dest, src, need);
        return SEC_OK;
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

// The same for two ranges of one length: their starts lie no further apart
// than that length.
template <typename Char>
inline bool RangesMeet(const Char *a, const Char *b, size_t length)
{
    const uintptr_t aStart = reinterpret_cast<uintptr_t>(a);
    const uintptr_t bStart = reinterpret_cast<uintptr_t>(b);
    const size_t span = length * sizeof(Char) + (sizeof(Char) - 1);
    if (aStart <= bStart) {
        return bStart - aStart <= span;
    }
    return aStart - bStart <= span;
}

// The routine's result after its last copy step, Step(args): the step's
// own, where it hands one back (and so may end in a tail jump), else SEC_OK.
template <auto Step, typename... Args>
GDX_INLINE int Finish(Args... args)
{
    if constexpr (std::is_void_v<decltype(Step(args...))>) {
        Step(args...);
        return SEC_OK;
    } else {
        return Step(args...);
    }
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
        if (RangesMeet(dest, src, length)) {
            Reset(dest);
            return SEC_ERR_OVERLAP_RESET;
        }
        return Finish<&Ops::CopyWhole>(dest, src, length + 1);
    }
    return CopyError(dest, destSize, src);
}

template <typename Char, typename Ops = Width<Char>>
inline int Copy(Char *dest, size_t destSize, const Char *src)
{
    if (__builtin_expect(CopyUsable(dest, destSize, src), 1)) {
        return PlaceWhole<Char, Ops>(dest, destSize, src, Ops::Length(src, destSize));
    }
    return CopyError(dest, destSize, src);
}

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

template <typename Char, typename Ops = Width<Char>>
inline int CopyN(Char *dest, size_t destSize, const Char *src, size_t count)
{
    if (__builtin_expect(src != nullptr && dest != nullptr && SizeOk<Char>(destSize) && SizeOk<Char>(count), 1)) {
        // Below the capacity a longer source is cut at count; from the
        // capacity on the string must fit. One scan serves both.
        const bool cut = count < destSize;
        const size_t n = Ops::Length(src, cut ? count : destSize);
        if (!cut && n == destSize) {
            Reset(dest);
            return SEC_ERR_RANGE_RESET;
        }
        if (dest == src) {
            if constexpr (Width<Char>::kTerminateInPlace) {
                dest[n] = Char(0);
            }
            return SEC_OK;
        }
        if (RangesMeet(dest, src, n)) {
            Reset(dest);
            return SEC_ERR_OVERLAP_RESET;
        }
        return Finish<&Ops::CopyTerminated>(dest, src, n);
    }
    return CopyNError(dest, destSize, src, count);
}

// strcat_s (counted false) and strncat_s (counted true) and their wide
// twins. Append below fixes `counted` for each routine at compile time
// (Counted is a std::bool_constant); AppendEither keeps one body for both,
// with a flag, where code size counts more than a test of it.
template <typename Char, typename Ops, typename Counted>
GDX_INLINE int AppendSteps(Char *dest, size_t destSize, const Char *src, size_t count, Counted counted)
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
    if (counted && count > Width<Char>::kMax) {
        Reset(dest);
        return SEC_ERR_RANGE_RESET;
    }
    // An unterminated destination counts as full.
    const size_t destLength = Ops::Length(dest, destSize);
    const bool full = destLength == destSize;
    const size_t srcLength = Ops::Length(src, counted ? count : destSize - destLength);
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
    if constexpr (std::is_void_v<decltype(Ops::CopyBlock(dest, src, 0))>) {
        if (counted) {
            Ops::CopyBlock(dest + destLength, src, srcLength);
            dest[destLength + srcLength] = Char(0);
        } else {
            Ops::CopyBlock(dest + destLength, src, srcLength + 1); // with its terminator
        }
        return SEC_OK;
    } else {
        // Steps that hand back the result end the routine in a tail jump.
        if (counted) {
            return Ops::CopyTerminated(dest + destLength, src, srcLength);
        }
        return Ops::CopyBlock(dest + destLength, src, srcLength + 1);
    }
}

template <typename Char, bool Counted, typename Ops = Width<Char>>
int Append(Char *dest, size_t destSize, const Char *src, size_t count)
{
    return AppendSteps<Char, Ops>(dest, destSize, src, count, std::bool_constant<Counted> {});
}

template <typename Char, typename Ops>
GDX_NOINLINE int AppendEither(Char *dest, size_t destSize, const Char *src, size_t count, bool counted)
{
    return AppendSteps<Char, Ops>(dest, destSize, src, count, counted);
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
