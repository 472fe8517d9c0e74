/* A library of another vendor that exports routines under the same names. */
#include <stddef.h>
#include <stdlib.h>

int memcpy_s(void *dest, size_t destSize, const void *src, size_t count)
{
    (void)dest; (void)destSize; (void)src; (void)count;
    abort();
}

int memset_s(void *dest, size_t destSize, int c, size_t count)
{
    (void)dest; (void)destSize; (void)c; (void)count;
    abort();
}
