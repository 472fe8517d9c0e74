// Whether this x86-64 processor runs AVX2 code, asked on the first call that
// needs to know rather than at load: the plug-in may be loaded and unloaded
// for each image, and the compiler runtime's feature probe would run a dozen
// cpuid instructions (each a trap into the hypervisor on a virtual machine)
// in every load's constructors.
#ifndef GDX_CPU_X86_64_H
#define GDX_CPU_X86_64_H

#if defined(__x86_64__)

#include <atomic>

#include "bounds/attributes.h"

#if defined(__has_include)
#if __has_include(<sys/platform/x86.h>)
// glibc's own record of the features it found at start-up (glibc 2.33 on).
// Its header spells C's boolean type, which C++ lacks.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#define GDX_FEATURES_FROM_LIBC 1
#endif
#endif
#if !defined(GDX_FEATURES_FROM_LIBC)
#include <cpuid.h>
#endif

namespace gdx {

// 1: AVX2 usable, 0: not, -1: not asked yet. Any thread may ask; they all
// store the same answer.
inline std::atomic<signed char> avx2Usable {-1};

GDX_COLD inline signed char AskAvx2()
{
#if defined(GDX_FEATURES_FROM_LIBC)
    const bool usable = CPU_FEATURE_ACTIVE(AVX2);
#else
    // The processor has it (leaf 7), and the system saves the vector
    // registers' upper halves (OSXSAVE, then the SSE and AVX state bits).
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    bool usable = false;
    if (__get_cpuid(1, &a, &b, &c, &d) && (c & bit_OSXSAVE) != 0 && (c & bit_AVX) != 0) {
        unsigned lo = 0;
        unsigned hi = 0;
        __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        usable = (lo & 6u) == 6u && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2) != 0;
    }
#endif
    const signed char answer = usable ? 1 : 0;
    avx2Usable.store(answer, std::memory_order_relaxed);
    return answer;
}

// The answer as a byte: 1, 0, or -1 before the first question. Callers
// branch on it directly (one comparison tells all three apart) and call
// AskAvx2 on -1.
inline signed char Avx2State()
{
    return avx2Usable.load(std::memory_order_relaxed);
}

inline bool HasAvx2()
{
    const signed char state = Avx2State();
    return state >= 0 ? state > 0 : AskAvx2() > 0;
}

} // namespace gdx

#endif // __x86_64__

#endif
