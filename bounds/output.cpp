// Bounded formatted output into narrow buffers. The routines check their
// arguments, run the engine with the room their caller allows and map its
// outcome (count, error, truncation) to their own results.
#include "guardex.h"

#include "bounds/output_impl.h"

#include <cstdio>

namespace {

constexpr size_t kMaxDest = SEC_MAX_DEST_SIZE;
constexpr size_t kMaxCount = SEC_MAX_DEST_SIZE - 1;

inline bool DestUsable(const char *dest, size_t destSize)
{
    return dest != nullptr && destSize != 0 && destSize <= kMaxDest;
}

// A failed check still clears the first character where that is safe.
inline int Refuse(char *dest, size_t destSize)
{
    if (DestUsable(dest, destSize)) {
        dest[0] = '\0';
    }
    return -1;
}

inline int Run(char *dest, size_t room, const char *format, va_list *args)
{
    return gdx_output::FormatList<char>(dest, static_cast<int>(room), format, args);
}

// The routines' checks and result mapping; each variadic routine and its v
// twin share one of these, so neither adds a call layer to the other.
inline int PrintList(char *dest, size_t destSize, const char *format, va_list *args)
{
    if (!DestUsable(dest, destSize) || format == nullptr) {
        return Refuse(dest, destSize);
    }
    const int r = Run(dest, destSize, format, args);
    if (r < 0) {
        dest[0] = '\0';
        return -1;
    }
    return r;
}

inline int CountedList(char *dest, size_t destSize, size_t count, const char *format, va_list *args)
{
    if (!DestUsable(dest, destSize) || format == nullptr || count > kMaxCount) {
        return Refuse(dest, destSize);
    }
    if (destSize > count) {
        // Only count characters are wanted: a cut output stays, terminated.
        const int r = Run(dest, count + 1, format, args);
        return r < 0 ? -1 : r;
    }
    const int r = Run(dest, destSize, format, args);
    if (r < 0) {
        dest[0] = '\0';
        return -1;
    }
    return r;
}

inline int TruncatedList(char *dest, size_t destSize, const char *format, va_list *args)
{
    if (!DestUsable(dest, destSize) || format == nullptr) {
        return Refuse(dest, destSize);
    }
    const int r = Run(dest, destSize, format, args);
    if (r == SEC_FMT_TRUNCATED) {
        return static_cast<int>(destSize - 1);
    }
    if (r < 0) {
        dest[0] = '\0';
        return -1;
    }
    return r;
}

} // namespace

extern "C" {

int SecFormatFloat(char *buffer, size_t bufferSize, const char *spec, ...)
{
    va_list ap;
    va_start(ap, spec);
    const int r = std::vsnprintf(buffer, bufferSize, spec, ap);
    va_end(ap);
    return r;
}

// The engines check their arguments as the routines do: no room (below 1),
// no destination or no format is an error, and only a usable destination
// gets its first character cleared.
int SecVsnprintfImpl(char *dest, int room, const char *format, va_list args)
{
    if (dest == nullptr || room < 1) {
        return SEC_FMT_ERROR;
    }
    if (format == nullptr) {
        dest[0] = '\0';
        return SEC_FMT_ERROR;
    }
    return gdx_output::Format<char>(dest, room, format, args);
}

int vsprintf_s(char *dest, size_t destSize, const char *format, va_list args)
{
    va_list ap;
    va_copy(ap, args);
    const int r = PrintList(dest, destSize, format, &ap);
    va_end(ap);
    return r;
}

int sprintf_s(char *dest, size_t destSize, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int r = PrintList(dest, destSize, format, &ap);
    va_end(ap);
    return r;
}

int vsnprintf_s(char *dest, size_t destSize, size_t count, const char *format, va_list args)
{
    va_list ap;
    va_copy(ap, args);
    const int r = CountedList(dest, destSize, count, format, &ap);
    va_end(ap);
    return r;
}

int snprintf_s(char *dest, size_t destSize, size_t count, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int r = CountedList(dest, destSize, count, format, &ap);
    va_end(ap);
    return r;
}

int vsnprintf_truncated_s(char *dest, size_t destSize, const char *format, va_list args)
{
    va_list ap;
    va_copy(ap, args);
    const int r = TruncatedList(dest, destSize, format, &ap);
    va_end(ap);
    return r;
}

int snprintf_truncated_s(char *dest, size_t destSize, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int r = TruncatedList(dest, destSize, format, &ap);
    va_end(ap);
    return r;
}

} // extern "C"
