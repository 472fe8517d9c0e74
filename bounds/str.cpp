// Bounded narrow string routines: copy, append, tokenise, line input and the
// two copy classifiers. The steps live in str_impl.h, shared with the wide
// twins; failures are reported by code and leave at most the first character
// of the destination reset.
#include "bounds/str_impl.h"

#include <cstdio>

#if defined(__x86_64__)
namespace gdx {

// Both lane widths out of line, so that strcpy_s is a test and a jump. The
// lanes' steps are inlined into each, and so compiled for its width.
GDX_NOINLINE int CopyWholeSse2(char *dest, size_t destSize, const char *src)
{
    return CopyInLanes<Sse2Lanes>(dest, destSize, src);
}

GDX_NOINLINE __attribute__((target("avx2"))) int CopyWholeAvx2(char *dest, size_t destSize, const char *src)
{
    return CopyInLanes<Avx2Lanes>(dest, destSize, src);
}

} // namespace gdx

namespace {

// The first strcpy_s of the process asks which width this processor runs.
GDX_COLD int CopyWholeFirst(char *dest, size_t destSize, const char *src)
{
    if (gdx::AskAvx2() > 0) {
        return gdx::CopyWholeAvx2(dest, destSize, src);
    }
    return gdx::CopyWholeSse2(dest, destSize, src);
}

} // namespace
#endif

extern "C" {

int strcpy_s(char *dest, size_t destSize, const char *src)
{
#if defined(__x86_64__)
    const signed char avx2 = gdx::Avx2State();
    if (__builtin_expect(avx2 > 0, 1)) {
        return gdx::CopyWholeAvx2(dest, destSize, src);
    }
    if (avx2 == 0) {
        return gdx::CopyWholeSse2(dest, destSize, src);
    }
    return CopyWholeFirst(dest, destSize, src);
#else
    return gdx::Copy(dest, destSize, src);
#endif
}

int strncpy_s(char *dest, size_t destSize, const char *src, size_t count)
{
    return gdx::CopyN(dest, destSize, src, count);
}

int strcat_s(char *dest, size_t destSize, const char *src)
{
    return gdx::Append<char, false>(dest, destSize, src, 0);
}

int strncat_s(char *dest, size_t destSize, const char *src, size_t count)
{
    return gdx::Append<char, true>(dest, destSize, src, count);
}

char *strtok_s(char *token, const char *delimiters, char **context)
{
    return gdx::Tokenize(token, delimiters, context);
}

char *gets_s(char *buffer, size_t destSize)
{
    if (buffer == nullptr || !gdx::SizeOk<char>(destSize)) {
        return nullptr;
    }
    if (std::fgets(buffer, static_cast<int>(destSize), stdin) == nullptr) {
        return nullptr;
    }
    size_t length = std::strlen(buffer);
    while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r')) {
        buffer[--length] = '\0';
    }
    return buffer;
}

int strcpy_error(char *dest, size_t destSize, const char *src)
{
    return gdx::CopyError(dest, destSize, src);
}

int strncpy_error(char *dest, size_t destSize, const char *src, size_t count)
{
    return gdx::CopyNError(dest, destSize, src, count);
}

} // extern "C"
