// memcpy_s and memset_s on x86-64: the inline copies and fills up to 64
// bytes, then 32-byte moves up to 256 bytes where the processor has AVX2
// (asked on the first long call, cpu_x86_64.h), the shared paths otherwise.
// The fast variants are in mem_fast_x86_64.S.
#include "bounds/mem_steps.h"

#include <immintrin.h>

#include "bounds/cpu_x86_64.h"

// mem_fast_x86_64.S needs the capacity limit as a literal.
static_assert(SEC_MAX_DEST_SIZE == 0x7fffffff, "mem_fast_x86_64.S has the capacity limit as a literal");

namespace {

using namespace gdx::mem;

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

// The path above the inline sizes by the processor's answer: after the first
// long call, one test of a byte.
template <typename... Args>
GDX_INLINE int ByVectorWidth(int (*avx2)(Args...), int (*first)(Args...), int (*plain)(Args...), Args... args)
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
        return ByVectorWidth(CopyAbove64Avx2, CopyAbove64First, CopyAbove64, dest, destSize, src, count);
    }
    return gdx_CopyError(dest, destSize, src, count);
}

GDX_CACHE_LINE int memset_s(void *dest, size_t destSize, int c, size_t count)
{
    if (__builtin_expect(FillValid<true>(dest, destSize, count), 1)) {
        // Above 64 bytes decided first, as in memcpy_s.
        if (__builtin_expect(count <= kInlinePlainFillMax, 1) &&
            FillUpTo64(static_cast<Byte *>(dest), count, Pattern(c))) {
            return SEC_OK;
        }
        return ByVectorWidth(FillAbove64Avx2, FillAbove64First, FillAbove64, dest, destSize, c, count);
    }
    return gdx_FillError(dest, destSize, c);
}

} // extern "C"
