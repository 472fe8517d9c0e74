// Bounded copy, move and fill. A valid call is decided by one combined test
// before any error sorting, so the common case costs a few comparisons and
// the copy or fill itself; the error path, out of line, runs only when that
// test fails. Small copies and fills are done inline because a nested call
// into the platform routine would cost more than the work.
#include "guardex.h"

#include "bounds/attributes.h"
#include "bounds/fixed_moves.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>

#include "bounds/cpu_x86_64.h"
#endif

// The out-of-line paths are GDX_OPAQUE_PATH and hand their result through
// Opaque, so the entry points reach them with a bare jump. Hot entry points
// are GDX_CACHE_LINE: a fast path is fetched in as few blocks as possible.

// On x86-64 the four fast variants are written in assembly
// (mem_fast_x86_64.S), which needs the capacity limit as a literal; a build
// that defines GDX_NO_ASSEMBLY (CFI) takes the C++ versions everywhere.
#if defined(__x86_64__) && !defined(GDX_NO_ASSEMBLY)
#define GDX_FAST_IN_ASSEMBLY 1
static_assert(SEC_MAX_DEST_SIZE == 0x7fffffff, "mem_fast_x86_64.S has the capacity limit as a literal");
#else
#define GDX_FAST_IN_ASSEMBLY 0
#endif

namespace {

// The result, as the compiler can no longer see it.
inline int Opaque(int result)
{
    __asm__("" : "+r"(result));
    return result;
}

constexpr size_t kMaxBytes = SEC_MAX_DEST_SIZE;
constexpr size_t kMaxWide = SEC_MAX_WIDE_DEST_SIZE;
constexpr size_t kInlineCopyMax = 64;
constexpr size_t kInlineFillMax = 32;
// memset_s fills up to this inline: 16-byte stores need no AVX2, so the
// fills up to 64 bytes take no jump to the vector-width choice.
constexpr size_t kInlinePlainFillMax = 64;

#if !GDX_FAST_IN_ASSEMBLY
inline bool Aligned8(const void *p)
{
    return (reinterpret_cast<uintptr_t>(p) & 7u) == 0;
}
#endif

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

} // namespace

// The error paths of memcpy_s and memset_s and their fast variants, out of
// line: each entry point reaches its path by a tail jump when its fast test
// fails. The x86-64 fast variants jump here from assembly, so these carry C
// names (hidden, not exported).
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

namespace {

// Sizes up to which memcpy_s and memset_s copy and fill inline: below this a
// nested call into the platform routine costs more than the work itself.
constexpr size_t kInlinePlainMax = 256;

using Byte = unsigned char;

using gdx::MoveEnds;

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
            // 1..3: first, middle and last byte cover every such count.
            const Byte first = s[0];
            const Byte middle = s[n / 2];
            const Byte last = s[n - 1];
            d[0] = first;
            d[n / 2] = middle;
            d[n - 1] = last;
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

// 65..256 bytes.
inline void CopyUpTo256(Byte *__restrict d, const Byte *__restrict s, size_t n)
{
    if (__builtin_expect(n > 128, 1)) {
        MoveEnds<128>(d, s, n);
    } else {
        MoveEnds<64>(d, s, n);
    }
}

// The paths that leave the inline code, kept out of line so that the inline
// paths need no stack frame. They take the entry points' own arguments, so
// reaching them is a bare jump with no register moves; only the two that call
// the platform routine have a frame.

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

// memcpy_s above 64 bytes: 65..256 bytes inline, the platform copy above. On
// x86-64 this is the path without AVX2 (below).
GDX_OPAQUE_PATH int CopyAbove64(void *dest, size_t destSize, const void *src, size_t count)
{
    if (count > kInlinePlainMax) {
        return CopyByPlatform(dest, destSize, src, count);
    }
    CopyUpTo256(static_cast<Byte *>(dest), static_cast<const Byte *>(src), count);
    return Opaque(SEC_OK);
}

#if defined(__x86_64__)
// 65..256 bytes in 32-byte moves, half as many as the 16-byte moves of
// generic x86-64 code, where the processor has AVX2.
using Vector32 = __m256i;

template <size_t N>
__attribute__((target("avx2"))) inline void Move32(Byte *d, const Byte *s)
{
    if constexpr (N != 0) {
        _mm256_storeu_si256(reinterpret_cast<Vector32 *>(d), _mm256_loadu_si256(reinterpret_cast<const Vector32 *>(s)));
        Move32<N - 32>(d + 32, s + 32);
    }
}

GDX_OPAQUE_PATH __attribute__((target("avx2"))) int CopyAbove64Avx2(void *dest, size_t destSize, const void *src,
                                                                     size_t count)
{
    auto *d = static_cast<Byte *>(dest);
    const auto *s = static_cast<const Byte *>(src);
    // 129..256 bytes fall through from both tests; 65..128 take one branch.
    if (__builtin_expect(count <= 128, 0)) {
        Move32<64>(d, s);
        Move32<64>(d + count - 64, s + count - 64);
        return Opaque(SEC_OK);
    }
    if (__builtin_expect(count <= kInlinePlainMax, 1)) {
        Move32<128>(d, s);
        Move32<128>(d + count - 128, s + count - 128);
        return Opaque(SEC_OK);
    }
    return CopyByPlatform(dest, destSize, src, count);
}

// The first long copy of the process asks whether the processor has AVX2,
// then starts the call again, which now takes the path for the answer.
GDX_OPAQUE_PATH GDX_COLD int CopyAbove64First(void *dest, size_t destSize, const void *src, size_t count)
{
    gdx::AskAvx2();
    return memcpy_s(dest, destSize, src, count);
}
#endif

#if defined(__x86_64__)
// The path above the inline sizes by the processor's answer: after the first
// long call, one test of a byte.
template <typename... Args>
GDX_INLINE int ByVectorWidth(int (*avx2)(Args...), int (*first)(Args...), int (*plain)(Args...),
                                                Args... args)
{
    const signed char state = gdx::Avx2State();
    if (__builtin_expect(state > 0, 1)) {
        return avx2(args...);
    }
    if (__builtin_expect(state < 0, 0)) {
        return first(args...);
    }
    return plain(args...);
}
#endif

// memcpy_s's path above 64 bytes.
GDX_INLINE int CopyLong(void *dest, size_t destSize, const void *src, size_t count)
{
#if defined(__x86_64__)
    return ByVectorWidth(CopyAbove64Avx2, CopyAbove64First, CopyAbove64, dest, destSize, src, count);
#else
    return CopyAbove64(dest, destSize, src, count);
#endif
}

#if !GDX_FAST_IN_ASSEMBLY
inline void CopyBytes(Byte *__restrict d, const Byte *__restrict s, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        d[i] = s[i];
    }
}

// The fast copies outside their aligned inline path: the platform copy above
// 64 bytes, byte by byte below.
GDX_OPAQUE_PATH int CopyNotInline(void *dest, size_t destSize, const void *src, size_t count)
{
    if (count > kInlineCopyMax) {
        return CopyByPlatform(dest, destSize, src, count);
    }
    CopyBytes(static_cast<Byte *>(dest), static_cast<const Byte *>(src), count);
    return Opaque(SEC_OK);
}
#endif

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
inline bool CopyValid(const void *dest, size_t destSize, const void *src, size_t count)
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
inline bool FillValid(const void *dest, size_t destSize, size_t count)
{
    if (__builtin_expect(count > destSize, 0)) {
        return false;
    }
    if (__builtin_expect((CheckMax ? destSize : count) > kMaxBytes, 0)) {
        return false;
    }
    return __builtin_expect(dest != nullptr, 1);
}

// The fill byte repeated in every byte of a word.
inline uint64_t Pattern(int c)
{
    return static_cast<uint64_t>(static_cast<Byte>(c)) * 0x0101010101010101ULL;
}

typedef uint64_t Block16 __attribute__((vector_size(16)));

// Fixed-size stores of the pattern, unrolled to 16-byte blocks.
template <size_t N>
inline void Store(Byte *d, uint64_t p)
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
inline void StoreEnds(Byte *d, size_t n, uint64_t p)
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

// 65..256 bytes.
inline void FillUpTo256(Byte *d, size_t n, uint64_t p)
{
    if (__builtin_expect(n > 128, 1)) {
        StoreEnds<128>(d, n, p);
    } else {
        StoreEnds<64>(d, n, p);
    }
}

// memset_s above 64 bytes: 65..256 bytes inline, the platform fill above; on
// x86-64 the path without AVX2, as CopyAbove64.
GDX_OPAQUE_PATH int FillAbove64(void *dest, size_t destSize, int c, size_t count)
{
    if (count > kInlinePlainMax) {
        return FillByPlatform(dest, destSize, c, count);
    }
    FillUpTo256(static_cast<Byte *>(dest), count, Pattern(c));
    return Opaque(SEC_OK);
}

#if defined(__x86_64__)
template <size_t N>
__attribute__((target("avx2"))) inline void Store32(Byte *d, Vector32 v)
{
    if constexpr (N != 0) {
        _mm256_storeu_si256(reinterpret_cast<Vector32 *>(d), v);
        Store32<N - 32>(d + 32, v);
    }
}

GDX_OPAQUE_PATH __attribute__((target("avx2"))) int FillAbove64Avx2(void *dest, size_t destSize, int c, size_t count)
{
    auto *d = static_cast<Byte *>(dest);
    const Vector32 v = _mm256_set1_epi8(static_cast<char>(c));
    // As in CopyAbove64Avx2: 129..256 bytes fall through.
    if (__builtin_expect(count <= 128, 0)) {
        Store32<64>(d, v);
        Store32<64>(d + count - 64, v);
        return Opaque(SEC_OK);
    }
    if (__builtin_expect(count <= kInlinePlainMax, 1)) {
        Store32<128>(d, v);
        Store32<128>(d + count - 128, v);
        return Opaque(SEC_OK);
    }
    return FillByPlatform(dest, destSize, c, count);
}

GDX_OPAQUE_PATH GDX_COLD int FillAbove64First(void *dest, size_t destSize, int c, size_t count)
{
    gdx::AskAvx2();
    return memset_s(dest, destSize, c, count);
}
#endif

// memset_s's path above 64 bytes.
GDX_INLINE int FillLong(void *dest, size_t destSize, int c, size_t count)
{
#if defined(__x86_64__)
    return ByVectorWidth(FillAbove64Avx2, FillAbove64First, FillAbove64, dest, destSize, c, count);
#else
    return FillAbove64(dest, destSize, c, count);
#endif
}

#if !GDX_FAST_IN_ASSEMBLY
// The fast fills outside their aligned inline path: the platform fill above
// 32 bytes, byte by byte below.
GDX_OPAQUE_PATH int FillNotInline(void *dest, size_t destSize, int c, size_t count)
{
    if (count > kInlineFillMax) {
        return FillByPlatform(dest, destSize, c, count);
    }
    auto *d = static_cast<Byte *>(dest);
    for (size_t i = 0; i < count; ++i) {
        d[i] = static_cast<Byte>(c);
    }
    return Opaque(SEC_OK);
}
#endif

#if !GDX_FAST_IN_ASSEMBLY
template <bool CheckMax>
inline int CopyFast(void *dest, size_t destSize, const void *src, size_t count)
{
    if (__builtin_expect(CopyValid<CheckMax>(dest, destSize, src, count), 1)) {
        if (__builtin_expect(Aligned8(dest) && Aligned8(src), 1) &&
            CopyUpTo64(static_cast<Byte *>(dest), static_cast<const Byte *>(src), count)) {
            return SEC_OK;
        }
        return CopyNotInline(dest, destSize, src, count);
    }
    return gdx_CopyError(dest, destSize, src, count);
}

template <bool CheckMax>
inline int FillFast(void *dest, size_t destSize, int c, size_t count)
{
    if (__builtin_expect(FillValid<CheckMax>(dest, destSize, count), 1)) {
        // 0 and 0xFF are the common values; any other byte makes its own
        // pattern just as cheaply.
        if (__builtin_expect(Aligned8(dest), 1) && FillUpTo32(static_cast<Byte *>(dest), count, Pattern(c))) {
            return SEC_OK;
        }
        return FillNotInline(dest, destSize, c, count);
    }
    return gdx_FillError(dest, destSize, c);
}
#endif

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

extern "C" {

GDX_CACHE_LINE int memcpy_s(void *dest, size_t destSize, const void *src, size_t count)
{
    if (__builtin_expect(CopyValid<true>(dest, destSize, src, count), 1)) {
        // Above 64 bytes decided first: the longer copies take one branch to
        // their own path instead of passing through the small-size tree.
        if (__builtin_expect(count <= kInlineCopyMax, 1) &&
            CopyUpTo64(static_cast<Byte *>(dest), static_cast<const Byte *>(src), count)) {
            return SEC_OK;
        }
        return CopyLong(dest, destSize, src, count);
    }
    return gdx_CopyError(dest, destSize, src, count);
}

#if !GDX_FAST_IN_ASSEMBLY
GDX_CACHE_LINE int memcpy_sOptAsm(void *dest, size_t destSize, const void *src, size_t count)
{
    return CopyFast<true>(dest, destSize, src, count);
}

GDX_CACHE_LINE int memcpy_sOptTc(void *dest, size_t destSize, const void *src, size_t count)
{
    return CopyFast<false>(dest, destSize, src, count);
}
#endif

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

GDX_CACHE_LINE int memset_s(void *dest, size_t destSize, int c, size_t count)
{
    if (__builtin_expect(FillValid<true>(dest, destSize, count), 1)) {
        // Above 64 bytes decided first, as in memcpy_s.
        if (__builtin_expect(count <= kInlinePlainFillMax, 1) &&
            FillUpTo64(static_cast<Byte *>(dest), count, Pattern(c))) {
            return SEC_OK;
        }
        return FillLong(dest, destSize, c, count);
    }
    return gdx_FillError(dest, destSize, c);
}

#if !GDX_FAST_IN_ASSEMBLY
GDX_CACHE_LINE int memset_sOptAsm(void *dest, size_t destSize, int c, size_t count)
{
    return FillFast<true>(dest, destSize, c, count);
}

GDX_CACHE_LINE int memset_sOptTc(void *dest, size_t destSize, int c, size_t count)
{
    return FillFast<false>(dest, destSize, c, count);
}
#endif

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
