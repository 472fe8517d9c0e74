// The narrow copies and appends on targets without a file of their own: the
// length scans and block copies of str_blocks.h, without a call into the
// platform's strnlen and memcpy up to 256 bytes.
#include "bounds/str_impl.h"

extern "C" {

int strcpy_s(char *dest, size_t destSize, const char *src)
{
    return gdx::Copy<char, gdx::BlockSteps>(dest, destSize, src);
}

int strncpy_s(char *dest, size_t destSize, const char *src, size_t count)
{
    return gdx::CopyN<char, gdx::BlockSteps>(dest, destSize, src, count);
}

int strcat_s(char *dest, size_t destSize, const char *src)
{
    return gdx::AppendEither<char, gdx::BlockSteps>(dest, destSize, src, 0, false);
}

int strncat_s(char *dest, size_t destSize, const char *src, size_t count)
{
    return gdx::AppendEither<char, gdx::BlockSteps>(dest, destSize, src, count, true);
}

} // extern "C"
