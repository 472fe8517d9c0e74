// The text of an integer conversion, step by step: its digits in each radix,
// the zeros a precision asks for, the forced octal zero and the sign or 0x
// prefix. Digits are built backwards: each step takes the position of the
// first character written so far and returns the new one.
#ifndef GDX_OUTPUT_DIGITS_H
#define GDX_OUTPUT_DIGITS_H

#include "bounds/attributes.h"
#include "bounds/output/spec.h"

#include <cstdint>
#include <limits>

namespace gdx_output {

// The longest digit text of a 64-bit value, octal's 22 digits and a forced
// zero, with the longest prefix before it, fits the buffer many times over;
// a precision fills it at most (it is capped at the buffer's size).
static_assert((std::numeric_limits<uint64_t>::digits + 2) / 3 + 1 + 2 <= kBufferSize, "digits fit the buffer");

// Decimal digits of v in front of d, two at a time; none for 0.
GDX_INLINE char *DecimalDigits(uint64_t v, char *d)
{
    static constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324"
                                     "25262728293031323334353637383940414243444546474849"
                                     "50515253545556575859606162636465666768697071727374"
                                     "75767778798081828384858687888990919293949596979899";
    while (v > UINT32_MAX) {
        const unsigned pair = static_cast<unsigned>(v % 100) * 2;
        v /= 100;
        *--d = kPairs[pair + 1];
        *--d = kPairs[pair];
    }
    uint32_t w = static_cast<uint32_t>(v); // cheaper division from here on
    while (w >= 100) {
        const unsigned pair = (w % 100) * 2;
        w /= 100;
        *--d = kPairs[pair + 1];
        *--d = kPairs[pair];
    }
    if (w >= 10) {
        const unsigned pair = w * 2;
        *--d = kPairs[pair + 1];
        *--d = kPairs[pair];
    } else if (w != 0) {
        *--d = static_cast<char>('0' + w);
    }
    return d;
}

// Hexadecimal (shift 4) or octal (shift 3) digits of v in front of d, from
// the digit table `digits`; none for 0.
GDX_INLINE char *PowerOfTwoDigits(uint64_t v, char *d, unsigned shift, const char *digits)
{
    const uint64_t mask = (uint64_t {1} << shift) - 1;
    while (v != 0) {
        *--d = digits[v & mask];
        v >>= shift;
    }
    return d;
}

// The digits of v in radix 8, 10 or 16.
GDX_INLINE char *RadixDigits(uint64_t v, char *d, unsigned radix, const char *digits)
{
    if (radix == 10) {
        return DecimalDigits(v, d);
    }
    return PowerOfTwoDigits(v, d, radix == 16 ? 4 : 3, digits);
}

// Zeros in front until the text from d to end has `precision` digits.
GDX_INLINE char *ZerosToPrecision(char *d, const char *end, int precision)
{
    while (end - d < precision) {
        *--d = '0';
    }
    return d;
}

// The alternate form of octal: a leading 0 unless the text starts with one.
GDX_INLINE char *ForcedOctalZero(char *d, const char *end)
{
    if (d == end || *d != '0') {
        *--d = '0';
    }
    return d;
}

// The sign of a signed conversion, or the 0x of an alternate hexadecimal one
// with a value other than 0 (its x from the digit table's 17th character),
// into prefix; returns its length.
GDX_INLINE int IntegerPrefix(uint32_t f, unsigned radix, bool nonZero, const char *digits, char (&prefix)[2])
{
    int len = 0;
    if ((f & (kSigned | kAlternate)) == 0) {
        // no prefix
    } else if ((f & kSigned) != 0) {
        if ((f & kNegative) != 0) {
            prefix[len++] = '-';
        } else if ((f & kSign) != 0) {
            prefix[len++] = '+';
        } else if ((f & kSpace) != 0) {
            prefix[len++] = ' ';
        }
    } else if (radix == 16 && (f & kAlternate) != 0 && nonZero) {
        prefix[len++] = '0';
        prefix[len++] = digits[16];
    }
    return len;
}

// Unless zeros pad between them, or a precision has filled the buffer in
// front of the digits at d, the prefix goes in front of them, so that the
// field is emitted as one text.
GDX_INLINE bool PrefixJoinsDigits(uint32_t f, const char *buffer, const char *d, int len)
{
    return (f & (kLeft | kZeroPad)) != kZeroPad && d - buffer >= len;
}

GDX_INLINE char *JoinPrefix(char *d, const char (&prefix)[2], int len)
{
    d -= len;
    d[0] = prefix[0];
    d[len - 1] = prefix[len - 1];
    return d;
}

} // namespace gdx_output

#endif
