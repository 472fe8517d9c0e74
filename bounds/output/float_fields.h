// One floating-point conversion, at a cost bounded by the text that can be
// kept. The platform's print routine gives the digits; a field of millions of
// characters (a huge width or precision) is mostly padding and zeros, which
// are written here, straight into the destination, and stop where it is full.
//
// A finite binary value has an exact decimal expansion with at most
// kExactFractionDigits fractional digits (the count of the smallest
// subnormal) and fewer significant digits than that. At any precision beyond
// it, every further digit is 0 and no rounding happens, so the platform is
// asked for at most that precision and the remaining zeros are appended
// (before the exponent, if there is one). %g drops trailing zeros, so it gets
// none unless # keeps them. Text that is not a number (inf, nan) does not
// depend on the precision at all. The width is applied here too: spaces in
// front, spaces behind for -, zeros after the sign for 0 with a number, as
// the platform pads.
#ifndef GDX_OUTPUT_FLOAT_FIELDS_H
#define GDX_OUTPUT_FLOAT_FIELDS_H

#include "bounds/attributes.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <type_traits>

namespace gdx_output {

enum Status : int { kGoing = 0, kStopTruncated = 1, kStopError = 2 };

// 1,074 for a double; for long double 16,445 (x86-64's 80-bit format) or
// 16,494 (the 128-bit format of AArch64).
template <typename V>
constexpr int kExactFractionDigits = std::numeric_limits<V>::digits - std::numeric_limits<V>::min_exponent;
static_assert(kExactFractionDigits<double> == 1074, "IEEE double");

// The attributes that shape one floating-point conversion.
struct FloatSpec {
    bool sign;      // +
    bool space;     // ' '
    bool alternate; // #
    bool left;      // -
    bool zeroPad;   // 0
    int64_t width;  // magnitude; 0 when not given
    int precision;  // >= 0
    char letter;    // e E f F g G
};

// The longest text of a type beyond its precision's digits, terminator
// included: a %f of the largest value, with a sign, max_exponent10 + 1
// integer digits and the point (%e and %g have fewer beside their digits).
template <typename V>
constexpr int kTextBeyondPrecision = std::numeric_limits<V>::max_exponent10 + 4;
static_assert(kTextBeyondPrecision<double> == 312, "IEEE double");

constexpr int DecimalWidth(int v)
{
    return v < 10 ? 1 : 1 + DecimalWidth(v / 10);
}

// The most digits of a precision asked of the platform.
constexpr int kPrecisionDigits = DecimalWidth(kExactFractionDigits<long double>);

// The longest specification the platform gets: %, the flags +, space and #,
// the point, the precision's digits, L and the letter, with the terminator.
constexpr size_t kPlatformSpecSize = sizeof("%+ #.") - 1 + kPrecisionDigits + sizeof("Lf");

// The platform's print-into-buffer routine for one conversion.
inline int PlatformPrint(char *buffer, size_t size, const char *spec, ...)
{
    va_list ap;
    va_start(ap, spec);
    const int r = std::vsnprintf(buffer, size, spec, ap);
    va_end(ap);
    return r;
}

// The precision the platform is asked for, and the zeros that follow its
// digits.
template <typename V>
struct AskedPrecision {
    int precision;
    int64_t zeros;

    explicit AskedPrecision(const FloatSpec &f)
    {
        constexpr int kCap = kExactFractionDigits<V>;
        precision = f.precision < kCap ? f.precision : kCap;
        const bool keepsZeros = (f.letter != 'g' && f.letter != 'G') || f.alternate;
        zeros = keepsZeros ? static_cast<int64_t>(f.precision) - precision : 0;
    }
};

// The platform's text of `value` at precision `precision`, without width
// (padding is ours), into text (size characters with the terminator). spec
// has room for kPlatformSpecSize characters.
template <typename V>
int PlatformFloatText(char *text, size_t size, char *spec, const FloatSpec &f, int precision, V value)
{
    char *q = spec;
    *q++ = '%';
    if (f.sign) {
        *q++ = '+';
    }
    if (f.space) {
        *q++ = ' ';
    }
    if (f.alternate) {
        *q++ = '#';
    }
    unsigned v = static_cast<unsigned>(precision);
    if (v == 6) {
        // The platform's default: the same text, and a shorter specification
        // for it to read.
    } else if (v < 10) { // the usual one digit, without a division
        *q++ = '.';
        *q++ = static_cast<char>('0' + v);
    } else {
        *q++ = '.';
        char digits[kPrecisionDigits];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n > 0) {
            *q++ = digits[--n];
        }
    }
    if constexpr (std::is_same_v<V, long double>) {
        *q++ = 'L';
    }
    *q++ = f.letter;
    *q = '\0';
    return PlatformPrint(text, size, spec, value);
}

// The longest text of a type at any precision the platform is asked for.
template <typename V>
constexpr size_t kLongestText = static_cast<size_t>(kExactFractionDigits<V>) + kTextBeyondPrecision<V>;

// Below 1e100 in magnitude (the double nearest it, a little above) a %f has
// at most 101 integer digits beside its sign and point; %e and %g have fewer
// characters beside their digits at any magnitude (at most a sign, a digit,
// the point and an exponent of e, a sign and four digits).
constexpr int kModerateBeyondPrecision = 1 + 101 + 1 + 1;
static_assert(kModerateBeyondPrecision <= kTextBeyondPrecision<double>, "the moderate bound is the smaller");

// Whether the platform's text of value at `precision` surely fits `size`
// characters: for any value of the type, or for one of moderate magnitude
// (which leaves out infinities and NaN, whose text is short anyway).
template <typename V>
GDX_INLINE bool TextFits(size_t size, int precision, V value)
{
    const auto p = static_cast<size_t>(precision);
    if (p + kTextBeyondPrecision<V> <= size) {
        return true;
    }
    return p + kModerateBeyondPrecision <= size && value < V(1e100) && value > V(-1e100);
}

// The platform's text of value in a buffer for the longest text of its
// type, handed to use(text, size, result). Out of line, so that only the
// rare field that needs it (a large value, a precision in the hundreds) has
// it in its frame.
template <typename V, typename Use>
GDX_NOINLINE auto InLongestTextBuffer(const FloatSpec &f, int precision, V value, Use use)
{
    char text[kLongestText<V>];
    char spec[kPlatformSpecSize];
    return use(text, sizeof text, PlatformFloatText(text, sizeof text, spec, f, precision, value));
}

// The platform's text of value at `precision`, handed to use(text, size,
// result): in `small` (smallSize characters, with spec for the
// specification) when it surely fits there, else in a buffer for the
// longest text of its type. No heap: a field never depends on its storage.
template <typename V, typename Use>
GDX_INLINE auto WithPlatformText(char *small, size_t smallSize, char *spec, const FloatSpec &f, int precision, V value,
                                 Use use)
{
    if (TextFits(smallSize, precision, value)) {
        return use(small, smallSize, PlatformFloatText(small, smallSize, spec, f, precision, value));
    }
    return InLongestTextBuffer(f, precision, value, use);
}

inline bool IsDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The text with its zeros and padding; see EmitFloatText.
template <typename Out>
GDX_NOINLINE Status EmitFloatField(Out &out, const FloatSpec &f, const char *t, size_t n, int64_t zeros)
{
    const size_t head = n > 0 && (t[0] == '-' || t[0] == '+' || t[0] == ' ') ? 1 : 0;
    const bool number = head < n && IsDecimalDigit(t[head]);
    if (!number) {
        zeros = 0;
    }
    size_t exponent = n;
    if (zeros > 0) {
        for (size_t i = n; i > head; --i) {
            if (t[i - 1] == 'e' || t[i - 1] == 'E') {
                exponent = i - 1;
                break;
            }
        }
    }
    const int64_t fill = f.width - static_cast<int64_t>(n) - zeros;
    const bool zeroFill = f.zeroPad && !f.left && number;
    Status st = kGoing;
    if (fill > 0 && !f.left && !zeroFill) {
        st = out.Fill(' ', fill);
    }
    if (st == kGoing && head != 0) {
        st = out.Text(t, head);
    }
    if (st == kGoing && fill > 0 && zeroFill) {
        st = out.Fill('0', fill);
    }
    if (st == kGoing) {
        st = out.Text(t + head, exponent - head);
    }
    if (st == kGoing && zeros > 0) {
        st = out.Fill('0', zeros);
    }
    if (st == kGoing && exponent != n) {
        st = out.Text(t + exponent, n - exponent);
    }
    if (st == kGoing && fill > 0 && f.left) {
        st = out.Fill(' ', fill);
    }
    return st;
}

// Emits the platform's text t (n characters) with `zeros` more fractional
// zeros and the field's padding. Out supplies
//     Status Text(const char *s, size_t n)  and  Status Fill(char c, int64_t n),
// each giving kGoing to go on. The usual field, no wider than its text, is
// the text alone.
template <typename Out>
inline Status EmitFloatText(Out &out, const FloatSpec &f, const char *t, size_t n, int64_t zeros)
{
    if (zeros == 0 && f.width <= static_cast<int64_t>(n)) {
        return out.Text(t, n);
    }
    return EmitFloatField(out, f, t, n, zeros);
}

} // namespace gdx_output

#endif
