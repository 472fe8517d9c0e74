// Every heap allocation of the bounded routines goes through here, so a unit
// test can make chosen ones fail and check that each routine then does what
// it promises (stops the scan, reports end of input) and leaks nothing, or
// that a routine takes none (formatted output never does). Internal to the
// static core: the counters have hidden visibility and are not among the
// plug-in's exports.
#ifndef GDX_ALLOC_SEAM_H
#define GDX_ALLOC_SEAM_H

#include <cstddef>
#include <cstdlib>

namespace gdx_seam {

// After g_passAllocations more allocations succeed, the next
// g_failAllocations are refused. Both zero in production. Plain state: only
// a test writes them, while no other thread is inside the routines.
extern unsigned g_passAllocations;
extern unsigned g_failAllocations;

inline void *Allocate(size_t size)
{
    if (__builtin_expect(g_failAllocations != 0, 0)) {
        if (g_passAllocations == 0) {
            --g_failAllocations;
            return nullptr;
        }
        --g_passAllocations;
    }
    return std::malloc(size);
}

} // namespace gdx_seam

#endif
