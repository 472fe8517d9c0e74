// The narrow copies and appends on x86-64: strcpy_s in SSE2 or AVX2 lanes
// (str_vector.h), chosen on its first call (cpu_x86_64.h); the others on the
// platform's strnlen and memcpy, which are vector code there.
#include "bounds/str_impl.h"

#include "bounds/cpu_x86_64.h"
#include "bounds/str_vector.h"

namespace gdx {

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

// Both lane widths out of line, so that strcpy_s is a test and a jump. The
// lanes' steps are inlined into each, and so compiled for its width.
GDX_NOINLINE int CopyWholeSse2(char *dest, size_t destSize, const char *src)
{
    return CopyInLanes<Sse2Lanes>(dest, destSize, src);
}

GDX_NOINLINE __attribute__((target("avx2"))) int CopyWholeAvx2(char *dest, size_t destSize, const char *src)
{
    return CopyInLanes<Avx2Lanes>(dest, destSize, src);
}

} // namespace gdx

namespace {

// The first strcpy_s of the process asks which width this processor runs.
GDX_COLD int CopyWholeFirst(char *dest, size_t destSize, const char *src)
{
    if (gdx::AskAvx2() > 0) {
        return gdx::CopyWholeAvx2(dest, destSize, src);
    }
    return gdx::CopyWholeSse2(dest, destSize, src);
}

} // namespace

extern "C" {

int strcpy_s(char *dest, size_t destSize, const char *src)
{
    const signed char avx2 = gdx::Avx2State();
    if (__builtin_expect(avx2 > 0, 1)) {
        return gdx::CopyWholeAvx2(dest, destSize, src);
    }
    if (avx2 == 0) {
        return gdx::CopyWholeSse2(dest, destSize, src);
    }
    return CopyWholeFirst(dest, destSize, src);
}

int strncpy_s(char *dest, size_t destSize, const char *src, size_t count)
{
    return gdx::CopyN(dest, destSize, src, count);
}

int strcat_s(char *dest, size_t destSize, const char *src)
{
    return gdx::Append<char, false>(dest, destSize, src, 0);
}

int strncat_s(char *dest, size_t destSize, const char *src, size_t count)
{
    return gdx::Append<char, true>(dest, destSize, src, count);
}

} // extern "C"
