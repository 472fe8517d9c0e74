// The fast variants memcpy_sOptAsm, memcpy_sOptTc, memset_sOptAsm and
// memset_sOptTc in C++, for builds without their assembly
// (mem_fast_x86_64.S): the same steps, in the same order. Their inline path
// takes aligned pointers only; anything else goes byte by byte up to the
// inline sizes and to the platform routine above. Unlike memcpy_s and
// memset_s they do not start on a cache line: the padding would cost the
// device's plug-in more bytes than their rare calls gain.
#include "bounds/mem_steps.h"

namespace {

using namespace gdx::mem;

inline bool Aligned8(const void *p)
{
    return (reinterpret_cast<uintptr_t>(p) & 7u) == 0;
}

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

} // namespace

extern "C" {

int memcpy_sOptAsm(void *dest, size_t destSize, const void *src, size_t count)
{
    return CopyFast<true>(dest, destSize, src, count);
}

int memcpy_sOptTc(void *dest, size_t destSize, const void *src, size_t count)
{
    return CopyFast<false>(dest, destSize, src, count);
}

int memset_sOptAsm(void *dest, size_t destSize, int c, size_t count)
{
    return FillFast<true>(dest, destSize, c, count);
}

int memset_sOptTc(void *dest, size_t destSize, int c, size_t count)
{
    return FillFast<false>(dest, destSize, c, count);
}

} // extern "C"
