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

// Exactly n bytes for 1 <= n <= 3: the first, middle and last byte cover
// every such count.
inline void MoveUpTo3(unsigned char *__restrict d, const unsigned char *__restrict s, size_t n)
{
    const unsigned char first = s[0];
    const unsigned char middle = s[n / 2];
    const unsigned char last = s[n - 1];
    d[0] = first;
    d[n / 2] = middle;
    d[n - 1] = last;
}

} // namespace gdx

#endif
