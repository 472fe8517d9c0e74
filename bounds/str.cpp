// Bounded narrow string routines that every target shares: tokenise, line
// input and the two copy classifiers. The copies and appends come from the
// target's own file (str_portable.cpp or str_x86_64.cpp); their steps live in
// str_impl.h, shared with the wide twins. Failures are reported by code and
// leave at most the first character of the destination reset.
#include "bounds/str_impl.h"

#include <cstdio>

extern "C" {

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
