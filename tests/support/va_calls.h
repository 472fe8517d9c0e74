// Variadic front ends for the routines that take an argument list, so tests
// can reach the `v` entry points and the engines directly.
#ifndef R274_VA_CALLS_H
#define R274_VA_CALLS_H

#include <cstdarg>
#include <cstddef>

#include "guardex.h"

namespace r274test {

// The result is kept in a local so that va_end runs before returning, and it reaches the test
// unchanged, negative values included. Here room is an int, unlike the size_t of the _s wrappers
// below, so a test can also pass zero or a negative room.
inline int EngineCall(char *d, int room, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int r = SecVsnprintfImpl(d, room, fmt, ap);
    va_end(ap);
    return r;
}

inline int WideEngineCall(wchar_t *d, int room, const wchar_t *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int r = SecVswprintfImpl(d, room, fmt, ap);
    va_end(ap);
    return r;
}

inline int VsprintfCall(char *d, size_t n, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int r = vsprintf_s(d, n, fmt, ap);
    va_end(ap);
    return r;
}

// Both limits go through untouched and in this order: n, then count. They are separate arguments,
// so a test can make either one the smaller.
inline int VsnprintfCall(char *d, size_t n, size_t count, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int r = vsnprintf_s(d, n, count, fmt, ap);
    va_end(ap);
    return r;
}

inline int VTruncated(char *d, size_t n, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int r = vsnprintf_truncated_s(d, n, fmt, ap);
    va_end(ap);
    return r;
}

inline int VswprintfCall(wchar_t *d, size_t n, const wchar_t *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int r = vswprintf_s(d, n, fmt, ap);
    va_end(ap);
    return r;
}

} // namespace r274test

#endif
