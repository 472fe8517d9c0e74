// Bounded narrow string routines: copy, append, tokenise, line input and the
// two copy classifiers. The steps live in str_impl.h, shared with the wide
// twins; failures are reported by code and leave at most the first character
// of the destination reset.
#include "bounds/str_impl.h"

#include <cstdio>

#if defined(__x86_64__)
namespace {

// Decided once at load; a call before then takes the SSE2 lanes, which every
// x86-64 processor has.
const bool hasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

} // namespace

namespace gdx {

bool HasAvx2()
{
    return hasAvx2;
}

// Both lane widths out of line, so that strcpy_s is a test and a jump.
__attribute__((noinline)) int CopyWholeSse2(char *dest, size_t destSize, const char *src)
{
    return CopyInLanes<Sse2Lanes>(dest, destSize, src);
}

// Flattened, so that the lanes' steps are compiled for AVX2 with it.
__attribute__((noinline, target("avx2"), flatten)) int CopyWholeAvx2(char *dest, size_t destSize, const char *src)
{
    return CopyInLanes<Avx2Lanes>(dest, destSize, src);
}

} // namespace gdx
#endif

extern "C" {

int strcpy_s(char *dest, size_t destSize, const char *src)
{
#if defined(__x86_64__)
    if (hasAvx2) {
        return gdx::CopyWholeAvx2(dest, destSize, src);
    }
    return gdx::CopyWholeSse2(dest, destSize, src);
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
