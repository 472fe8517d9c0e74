/*
 * Defines the allocation-failure counters, both zero so that no allocation is refused.
 */
#include "bounds/alloc_seam.h"

namespace gdx_seam {
unsigned g_passAllocations = 0;
unsigned g_failAllocations = 0;
} // namespace gdx_seam
