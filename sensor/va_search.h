// Table searches of the variable-aperture interpolation.
#ifndef R274_VA_SEARCH_H
#define R274_VA_SEARCH_H

#include <cstdint>

namespace HalCamera {
namespace VaSearch {

// True when a[0..n) never decreases and holds no NaN.
bool Monotone(const float *a, uint32_t n);

// Smallest k in [from, to) with a[k] >= x (a NaN x matches nothing), or `to`
// when there is none. With `monotone` (Monotone(a, n) held for a range that
// covers [from, to)) it bisects; the answer is the one of a linear scan.
uint32_t FirstAtLeast(const float *a, uint32_t from, uint32_t to, float x, bool monotone);

} // namespace VaSearch
} // namespace HalCamera

#endif
