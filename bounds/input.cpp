// Bounded formatted input, narrow routines: every character destination
// comes with its capacity, and a field that does not fit leaves the
// destination empty instead of overrunning it.
#include "bounds/input_impl.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace gdx_input {

double FloatConvert(const char *text, bool *ok)
{
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    *ok = end != text;
    return v;
}

} // namespace gdx_input

using gdx_input::SecInitFileStream;
using gdx_input::SecInitStdStream;

namespace {

constexpr size_t kMaxNarrowLen = 0x7FFFFFFF;

// Resets the first character destination when the input string is unusable.
void SecClearDestBuf(const char *buffer, const char *format, va_list args)
{
    va_list ap;
    va_copy(ap, args);
    gdx_input::SecClearDestBufImpl(*buffer == '\0', format, &ap);
    va_end(ap);
}

inline int Exported(int engineResult)
{
    return engineResult < 0 ? -1 : engineResult;
}

// The string routines in one place, so sscanf_s reaches the engine without
// another call layer or a copy of its argument list.
inline int ScanString(const char *buffer, const char *format, va_list *ap)
{
    if (buffer == nullptr || format == nullptr) {
        return -1;
    }
    const size_t len = strnlen(buffer, kMaxNarrowLen + 1);
    if (len == 0 || len > kMaxNarrowLen) {
        SecClearDestBuf(buffer, format, *ap);
        return -1;
    }
    return Exported(gdx_input::SecScanString<char>(buffer, len, format, ap));
}

} // namespace

extern "C" {

int SecInputS(SecInputStream *stream, const char *format, va_list args)
{
    return gdx_input::SecInputImpl<char>(stream, format, args);
}

int vsscanf_s(const char *buffer, const char *format, va_list args)
{
    va_list ap;
    va_copy(ap, args);
    const int r = ScanString(buffer, format, &ap);
    va_end(ap);
    return r;
}

int sscanf_s(const char *buffer, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int r = ScanString(buffer, format, &ap);
    va_end(ap);
    return r;
}

int vscanf_s(const char *format, va_list args)
{
    if (format == nullptr || stdin == nullptr) {
        return -1;
    }
    SecInputStream s;
    SecInitStdStream(&s, stdin);
    return Exported(SecInputS(&s, format, args));
}

int scanf_s(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int r = vscanf_s(format, ap);
    va_end(ap);
    return r;
}

int vfscanf_s(FILE *stream, const char *format, va_list args)
{
    if (stream == nullptr || format == nullptr) {
        return -1;
    }
    if (stream == stdin) {
        return vscanf_s(format, args);
    }
    SecInputStream s;
    SecInitFileStream(&s, stream);
    return Exported(SecInputS(&s, format, args));
}

int fscanf_s(FILE *stream, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int r = vfscanf_s(stream, format, ap);
    va_end(ap);
    return r;
}

} // extern "C"
