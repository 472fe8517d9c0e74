// Bounded formatted input, wide routines: the same engine over 4-byte
// characters; narrow destinations receive the multibyte form of each one.
#include "bounds/input/entry.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace gdx_input {

// Converts wide float text by way of a multibyte copy that strtod can read. `*ok` stays false, and
// the result 0.0, when allocation or conversion fails or strtod consumes nothing, as with a lone
// "-".
double FloatConvert(const wchar_t *text, size_t len, bool *ok)
{
    // Four bytes per character plus four for the end: "1.5" gets 16.
    const size_t size = len * sizeof(wchar_t) + sizeof(wchar_t);
    char *mb = static_cast<char *>(gdx_seam::Allocate(size));
    *ok = false;
    if (mb == nullptr) {
        return 0.0;
    }
    double v = 0.0;
    if (std::wcstombs(mb, text, size) != static_cast<size_t>(-1)) {
        // wcstombs writes no terminator when its output fills the buffer, so the last byte is set
        // before strtod reads it.
        mb[size - 1] = '\0';
        char *end = nullptr;
        v = std::strtod(mb, &end);
        *ok = end != mb;
    }
    std::free(mb);
    return v;
}

} // namespace gdx_input

using gdx_input::Exported;

namespace {

constexpr size_t kMaxWideLen = SEC_MAX_WIDE_DEST_SIZE;

void SecClearDestBufW(const wchar_t *buffer, const wchar_t *format, va_list args)
{
    va_list ap;
    // Work on a copy, so reading a destination here leaves the caller's list where it was.
    va_copy(ap, args);
    gdx_input::ClearFirstDest(*buffer == L'\0', format, &ap);
    va_end(ap);
}

} // namespace

extern "C" {

// For a string record, `remaining` counts bytes, not characters: L"12" is 8.
int SecInputSW(SecInputStream *stream, const wchar_t *format, va_list args)
{
    return gdx_input::RunInput<wchar_t>(stream, format, args);
}

int vswscanf_s(const wchar_t *buffer, const wchar_t *format, va_list args)
{
    if (buffer == nullptr || format == nullptr) {
        return -1;
    }
    // Looking one character past the limit tells a string of exactly kMaxWideLen, which is
    // accepted, from a longer one, without reading further.
    const size_t len = wcsnlen(buffer, kMaxWideLen + 1);
    if (len == 0 || len > kMaxWideLen) {
        SecClearDestBufW(buffer, format, args);
        return -1;
    }
    va_list ap;
    va_copy(ap, args);
    const char *text = reinterpret_cast<const char *>(buffer);
    // The length is passed in bytes, four per character.
    const int r = gdx_input::ScanText<wchar_t>(text, len * sizeof(wchar_t), format, &ap);
    va_end(ap);
    return Exported(r);
}

int swscanf_s(const wchar_t *buffer, const wchar_t *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int r = vswscanf_s(buffer, format, ap);
    va_end(ap);
    return r;
}

int vwscanf_s(const wchar_t *format, va_list args)
{
    if (format == nullptr || stdin == nullptr) {
        return -1;
    }
    return gdx_input::ScanStreamArgs<wchar_t>(stdin, false, format, args);
}

int wscanf_s(const wchar_t *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int r = vwscanf_s(format, ap);
    va_end(ap);
    return r;
}

int vfwscanf_s(FILE *stream, const wchar_t *format, va_list args)
{
    if (stream == nullptr || format == nullptr) {
        return -1;
    }
    // Standard input passed as a stream takes the same route as wscanf_s, which gives
    // ScanStreamArgs false where other streams give true.
    if (stream == stdin) {
        return vwscanf_s(format, args);
    }
    return gdx_input::ScanStreamArgs<wchar_t>(stream, true, format, args);
}

int fwscanf_s(FILE *stream, const wchar_t *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int r = vfwscanf_s(stream, format, ap);
    va_end(ap);
    return r;
}

} // extern "C"
