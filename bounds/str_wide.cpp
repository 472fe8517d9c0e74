// Bounded wide string routines: the narrow routines' steps over 4-byte
// characters (see str_impl.h).
#include "bounds/str_impl.h"

extern "C" {

int wcscpy_s(wchar_t *dest, size_t destSize, const wchar_t *src)
{
    return gdx::Copy(dest, destSize, src);
}

int wcsncpy_s(wchar_t *dest, size_t destSize, const wchar_t *src, size_t count)
{
    return gdx::CopyN(dest, destSize, src, count);
}

int wcscat_s(wchar_t *dest, size_t destSize, const wchar_t *src)
{
    return gdx::Append<wchar_t, false>(dest, destSize, src, 0);
}

int wcsncat_s(wchar_t *dest, size_t destSize, const wchar_t *src, size_t count)
{
    return gdx::Append<wchar_t, true>(dest, destSize, src, count);
}

wchar_t *wcstok_s(wchar_t *token, const wchar_t *delimiters, wchar_t **context)
{
    return gdx::Tokenize(token, delimiters, context);
}

} // extern "C"
