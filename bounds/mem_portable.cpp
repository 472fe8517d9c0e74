// memcpy_s and memset_s on targets without a file of their own: the inline
// copies and fills up to 64 bytes, the shared paths above (mem.cpp).
#include "bounds/mem_steps.h"

using namespace gdx::mem;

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
        return CopyAbove64(dest, destSize, src, count);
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
        return FillAbove64(dest, destSize, c, count);
    }
    return gdx_FillError(dest, destSize, c);
}

} // extern "C"
