// Bounded copy, move and fill. A valid call is decided by one combined test
// before any error sorting, so the common case costs a few comparisons and
// the platform copy; the error path runs only when that test fails.
#include "guardex.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr size_t kMaxBytes = SEC_MAX_DEST_SIZE;
constexpr size_t kMaxWide = SEC_MAX_WIDE_DEST_SIZE;
constexpr size_t kInlineCopyMax = 64;
constexpr size_t kInlineFillMax = 32;

inline bool Disjoint(const void *dest, const void *src, size_t count)
{
    const uintptr_t d = reinterpret_cast<uintptr_t>(dest);
    const uintptr_t s = reinterpret_cast<uintptr_t>(src);
    return (s < d && s + count <= d) || (d < s && d + count <= s);
}

inline bool Aligned8(const void *p)
{
    return (reinterpret_cast<uintptr_t>(p) & 7u) == 0;
}

// The error sorting shared by memcpy_s and its fast variants.
int CopyError(void *dest, size_t destSize, const void *src, size_t count)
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
    const uintptr_t d = reinterpret_cast<uintptr_t>(dest);
    const uintptr_t s = reinterpret_cast<uintptr_t>(src);
    if ((s < d && s + count > d) || (d < s && d + count > s)) {
        std::memset(dest, 0, destSize);
        return SEC_ERR_OVERLAP_RESET;
    }
    return SEC_OK; // count is 0, or dest equals src: nothing to do
}

int FillError(void *dest, size_t destSize, int c)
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

// Copies exactly n (1..64) bytes with fixed-size moves: two moves that may
// overlap in the middle cover every n without a loop.
template <size_t N>
inline void MovePair(unsigned char *d, const unsigned char *s, size_t n)
{
    unsigned char head[N];
    unsigned char tail[N];
    __builtin_memcpy(head, s, N);
    __builtin_memcpy(tail, s + n - N, N);
    __builtin_memcpy(d, head, N);
    __builtin_memcpy(d + n - N, tail, N);
}

inline void CopyAlignedSmall(unsigned char *d, const unsigned char *s, size_t n)
{
    if (n >= 32) {
        MovePair<32>(d, s, n);
    } else if (n >= 16) {
        MovePair<16>(d, s, n);
    } else if (n >= 8) {
        MovePair<8>(d, s, n);
    } else if (n >= 4) {
        MovePair<4>(d, s, n);
    } else if (n >= 2) {
        MovePair<2>(d, s, n);
    } else {
        *d = *s;
    }
}

inline void CopyBytes(unsigned char *d, const unsigned char *s, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        d[i] = s[i];
    }
}

inline void CopySmall(void *dest, const void *src, size_t count)
{
    auto *d = static_cast<unsigned char *>(dest);
    const auto *s = static_cast<const unsigned char *>(src);
    if (Aligned8(dest) && Aligned8(src)) {
        CopyAlignedSmall(d, s, count);
    } else {
        CopyBytes(d, s, count);
    }
}

template <size_t N>
inline void StorePair(unsigned char *d, size_t n, uint64_t pattern)
{
    unsigned char block[N];
    for (size_t i = 0; i < N; i += 8) {
        __builtin_memcpy(block + i, &pattern, N - i < 8 ? N - i : 8);
    }
    __builtin_memcpy(d, block, N);
    __builtin_memcpy(d + n - N, block, N);
}

inline void FillPattern(unsigned char *d, size_t n, uint64_t pattern)
{
    if (n >= 16) {
        StorePair<16>(d, n, pattern);
    } else if (n >= 8) {
        StorePair<8>(d, n, pattern);
    } else if (n >= 4) {
        StorePair<4>(d, n, pattern);
    } else if (n >= 2) {
        StorePair<2>(d, n, pattern);
    } else if (n == 1) {
        *d = static_cast<unsigned char>(pattern);
    }
}

inline void FillSmall(void *dest, int c, size_t count)
{
    auto *d = static_cast<unsigned char *>(dest);
    const auto byte = static_cast<unsigned char>(c);
    if (Aligned8(dest) && (byte == 0xFF || byte == 0) && static_cast<unsigned int>(c) == byte) {
        FillPattern(d, count, byte == 0 ? 0 : ~uint64_t {0});
    } else {
        for (size_t i = 0; i < count; ++i) {
            d[i] = byte;
        }
    }
}

template <bool CheckMax>
inline int CopyFast(void *dest, size_t destSize, const void *src, size_t count)
{
    if (count != 0 && (!CheckMax || destSize <= kMaxBytes) && src != nullptr && dest != nullptr &&
        count <= destSize && Disjoint(dest, src, count)) {
        if (count <= kInlineCopyMax) {
            CopySmall(dest, src, count);
        } else {
            std::memcpy(dest, src, count);
        }
        return SEC_OK;
    }
    return CopyError(dest, destSize, src, count);
}

template <bool CheckMax>
inline int FillFast(void *dest, size_t destSize, int c, size_t count)
{
    if (dest != nullptr && (!CheckMax || destSize <= kMaxBytes) && count <= destSize) {
        if (count <= kInlineFillMax) {
            FillSmall(dest, c, count);
        } else {
            std::memset(dest, c, count);
        }
        return SEC_OK;
    }
    return FillError(dest, destSize, c);
}

} // namespace

extern "C" {

int memcpy_s(void *dest, size_t destSize, const void *src, size_t count)
{
    if (__builtin_expect(count != 0 && destSize <= kMaxBytes && src != nullptr && dest != nullptr &&
                             count <= destSize && Disjoint(dest, src, count),
                         1)) {
        std::memcpy(dest, src, count);
        return SEC_OK;
    }
    return CopyError(dest, destSize, src, count);
}

int memcpy_sOptAsm(void *dest, size_t destSize, const void *src, size_t count)
{
    return CopyFast<true>(dest, destSize, src, count);
}

int memcpy_sOptTc(void *dest, size_t destSize, const void *src, size_t count)
{
    return CopyFast<false>(dest, destSize, src, count);
}

int memmove_s(void *dest, size_t destSize, const void *src, size_t count)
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
    if (dest != src && count != 0) {
        std::memmove(dest, src, count);
    }
    return SEC_OK;
}

int memset_s(void *dest, size_t destSize, int c, size_t count)
{
    if (__builtin_expect(dest != nullptr && destSize <= kMaxBytes && count <= destSize, 1)) {
        std::memset(dest, c, count);
        return SEC_OK;
    }
    return FillError(dest, destSize, c);
}

int memset_sOptAsm(void *dest, size_t destSize, int c, size_t count)
{
    return FillFast<true>(dest, destSize, c, count);
}

int memset_sOptTc(void *dest, size_t destSize, int c, size_t count)
{
    return FillFast<false>(dest, destSize, c, count);
}

int wmemcpy_s(wchar_t *dest, size_t destSize, const wchar_t *src, size_t count)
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
    return memcpy_s(dest, destSize * sizeof(wchar_t), src, count * sizeof(wchar_t));
}

int wmemmove_s(wchar_t *dest, size_t destSize, const wchar_t *src, size_t count)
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
    return memmove_s(dest, destSize * sizeof(wchar_t), src, count * sizeof(wchar_t));
}

const char *GetKxGuardexVersion(unsigned short *version)
{
    if (version != nullptr) {
        *version = GDX_VERSION_NUMBER;
    }
    return GDX_VERSION_TEXT;
}

} // extern "C"
