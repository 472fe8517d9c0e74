// Bounded formatted output into narrow buffers. The routines check their
// arguments, run the engine with the room their caller allows and map its
// outcome (count, error, truncation) to their own results.
#include "guardex.h"

#include "bounds/output/engine.h"

#include <climits>
#include <cstdio>
#include <cstring>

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

// ---- SecFormatFloat -------------------------------------------------------

using gdx_output::FloatSpec;

// The one conversion SecFormatFloat takes: %, flags, a width (digits or *),
// a precision (. and digits or *), an optional L and one of e E f F g G, and
// nothing after it. Anything else would have the platform read arguments
// that were never passed, or write through one (%n).
struct FloatFormat {
    FloatSpec f;
    bool widthArg;
    bool precisionArg;
    bool precisionGiven;
    bool longDouble;
};

// Digits as an int; false when there are more than an int holds.
bool ReadNumber(const char *&p, int *value)
{
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        if (v > INT_MAX) {
            return false;
        }
    }
    *value = static_cast<int>(v);
    return true;
}

bool ParseFloatFormat(const char *p, FloatFormat *out)
{
    FloatFormat ff {};
    if (*p++ != '%') {
        return false;
    }
    for (;; ++p) {
        if (*p == '-') {
            ff.f.left = true;
        } else if (*p == '+') {
            ff.f.sign = true;
        } else if (*p == ' ') {
            ff.f.space = true;
        } else if (*p == '#') {
            ff.f.alternate = true;
        } else if (*p == '0') {
            ff.f.zeroPad = true;
        } else {
            break;
        }
    }
    int width = 0;
    if (*p == '*') {
        ff.widthArg = true;
        ++p;
    } else if (!ReadNumber(p, &width)) {
        return false;
    }
    ff.f.width = width;
    int precision = 0;
    if (*p == '.') {
        ++p;
        ff.precisionGiven = true;
        if (*p == '*') {
            ff.precisionArg = true;
            ++p;
        } else if (!ReadNumber(p, &precision)) {
            return false;
        }
    }
    ff.f.precision = precision;
    if (*p == 'L') {
        ff.longDouble = true;
        ++p;
    }
    const char letter = *p;
    if (!gdx_output::IsFloatLetter(static_cast<unsigned char>(letter))) {
        return false;
    }
    if (p[1] != '\0') {
        return false;
    }
    ff.f.letter = letter;
    *out = ff;
    return true;
}

// Keeps what fits of the text and counts all of it, as the platform's
// routine does; never stops early, since it only counts beyond the room.
struct CountingOut {
    char *cur;
    size_t left;
    int64_t total;

    gdx_output::Status Text(const char *s, size_t n)
    {
        const size_t k = n < left ? n : left;
        std::memcpy(cur, s, k);
        cur += k;
        left -= k;
        total += static_cast<int64_t>(n);
        return gdx_output::kGoing;
    }

    gdx_output::Status Fill(char c, int64_t n)
    {
        const size_t k = static_cast<uint64_t>(n) < left ? static_cast<size_t>(n) : left;
        std::memset(cur, c, k);
        cur += k;
        left -= k;
        total += n;
        return gdx_output::kGoing;
    }
};

template <typename V>
int FormatFloat(char *buffer, size_t bufferSize, const FloatSpec &f, V value)
{
    const gdx_output::AskedPrecision<V> asked(f);
    char local[gdx_output::kBufferSize];
    char spec[gdx_output::kPlatformSpecSize];
    return gdx_output::WithPlatformText(
        local, sizeof local, spec, f, asked.precision, value, [&](const char *text, size_t size, int r) {
            if (r < 0 || static_cast<size_t>(r) >= size) {
                return -1;
            }
            // Counted first: a field beyond what an int counts is the
            // platform's overflow, and writes nothing.
            CountingOut count {buffer, 0, 0};
            (void)gdx_output::EmitFloatText(count, f, text, static_cast<size_t>(r), asked.zeros);
            if (count.total > INT_MAX) {
                return -1;
            }
            CountingOut out {buffer, bufferSize - 1, 0};
            (void)gdx_output::EmitFloatText(out, f, text, static_cast<size_t>(r), asked.zeros);
            *out.cur = '\0';
            return static_cast<int>(out.total);
        });
}

} // namespace

extern "C" {

int SecFormatFloat(char *buffer, size_t bufferSize, const char *spec, ...)
{
    if (!DestUsable(buffer, bufferSize)) {
        return -1;
    }
    buffer[0] = '\0';
    FloatFormat ff;
    if (spec == nullptr || !ParseFloatFormat(spec, &ff)) {
        return -1;
    }
    va_list ap;
    va_start(ap, spec);
    if (ff.widthArg) {
        const int64_t w = va_arg(ap, int);
        ff.f.left = ff.f.left || w < 0;
        ff.f.width = w < 0 ? -w : w;
    }
    if (ff.precisionArg) {
        const int p = va_arg(ap, int);
        ff.precisionGiven = p >= 0;
        ff.f.precision = p;
    }
    if (!ff.precisionGiven) {
        ff.f.precision = 6;
    }
    int r;
    if (ff.longDouble) {
        r = FormatFloat(buffer, bufferSize, ff.f, va_arg(ap, long double));
    } else {
        r = FormatFloat(buffer, bufferSize, ff.f, va_arg(ap, double));
    }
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
