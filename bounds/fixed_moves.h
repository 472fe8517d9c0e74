// Fixed-size moves for the short inline copies of the bounded routines.
#ifndef GDX_FIXED_MOVES_H
#define GDX_FIXED_MOVES_H

#include <cstddef>

namespace gdx {

// Exactly n bytes for N <= n <= 2 * N: a move of N bytes at each end, the two
// overlapping in the middle, covers every such n without a loop. Each move
// compiles to wide loads and stores. The ranges must be disjoint.
template <size_t N>
inline void MoveEnds(unsigned char *__restrict d, const unsigned char *__restrict s, size_t n)
{
    __builtin_memcpy(d, s, N);
    __builtin_memcpy(d + n - N, s + n - N, N);
}

} // namespace gdx

#endif
