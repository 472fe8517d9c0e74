// Bounded formatted input, narrow routines: every character destination
// comes with its capacity, and a field that does not fit leaves the
// destination empty instead of overrunning it.
#include "bounds/input/entry.h"
#if defined(__x86_64__)
#include "bounds/str_vector.h"
#else
#include "bounds/str_blocks.h"
#endif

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

using gdx_input::Exported;

namespace {

constexpr size_t kMaxNarrowLen = SEC_MAX_DEST_SIZE; // the longest string the family handles

// Resets the first character destination when the input string is unusable.
void SecClearDestBuf(const char *buffer, const char *format, va_list args)
{
    va_list ap;
    va_copy(ap, args);
    gdx_input::ClearFirstDest(*buffer == '\0', format, &ap);
    va_end(ap);
}

// The input's length, at most kMaxNarrowLen + 1. On x86-64 a string ending
// within its first aligned vector (the usual short input) is measured
// without a call. Elsewhere the string routines' block scan measures any
// length inline: the C library's strnlen there may be a loop of words,
// whose call alone costs more than the scan of a short input.
inline size_t InputLength(const char *buffer)
{
#if defined(__x86_64__)
    const uintptr_t at = reinterpret_cast<uintptr_t>(buffer);
    const char *aligned = reinterpret_cast<const char *>(at & ~uintptr_t {15});
    const unsigned zeros = gdx::Sse2Lanes::Zeros(aligned) >> (at & 15);
    if (zeros != 0) {
        return gdx::FirstSet(zeros);
    }
    return strnlen(buffer, kMaxNarrowLen + 1);
#else
    return gdx::blocks::BoundedLength(buffer, kMaxNarrowLen + 1);
#endif
}

// The string routines in one place, so sscanf_s reaches the engine without
// another call layer or a copy of its argument list.
inline int ScanString(const char *buffer, const char *format, va_list *ap)
{
    if (buffer == nullptr || format == nullptr) {
        return -1;
    }
    const size_t len = InputLength(buffer);
    if (len == 0 || len > kMaxNarrowLen) {
        SecClearDestBuf(buffer, format, *ap);
        return -1;
    }
    return Exported(gdx_input::ScanText<char>(buffer, len, format, ap));
}

// vfscanf_s's steps on an argument list consumed in place, so that fscanf_s
// reaches the engine without a copy of its list or a frame between: a null
// stream or format is refused, and standard input is read as vscanf_s
// reads it.
inline int ScanFile(FILE *stream, const char *format, va_list *ap)
{
    if (stream == nullptr || format == nullptr) {
        return -1;
    }
    return Exported(gdx_input::ScanStream<char>(stream, stream != stdin, format, ap));
}

} // namespace

extern "C" {

int SecInputS(SecInputStream *stream, const char *format, va_list args)
{
    return gdx_input::RunInput<char>(stream, format, args);
}

int vsscanf_s(const char *buffer, const char *format, va_list args)
{
    va_list ap;
    va_copy(ap, args);
    const int r = ScanString(buffer, format, &ap);
    va_end(ap);
    return r;
}

// The routine callers use most starts on a cache line of its own, so that
// its fast path does not straddle two wherever the linker places it.
GDX_CACHE_LINE int sscanf_s(const char *buffer, const char *format, ...)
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
    return gdx_input::ScanStreamArgs<char>(stdin, false, format, args);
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
    va_list ap;
    va_copy(ap, args);
    const int r = ScanFile(stream, format, &ap);
    va_end(ap);
    return r;
}

int fscanf_s(FILE *stream, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int r = ScanFile(stream, format, &ap);
    va_end(ap);
    return r;
}

} // extern "C"
