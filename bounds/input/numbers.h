// Integer input: the digit decoders and the finishing of a value by its
// destination's class.
#ifndef GDX_INPUT_NUMBERS_H
#define GDX_INPUT_NUMBERS_H

#include "bounds/attributes.h"
#include "bounds/input/spec.h"

#include <cstddef>
#include <cstdint>

namespace gdx_input {

// Number decoders, one per radix: accumulate one digit into the 64-bit
// value, whatever the target's size (the narrowing is decided when the value
// is finished). They work on the caller's locals so the digit loop stays in
// registers. A digit that cannot fit sets the overflow flag instead.

inline void SecDecodeNumberDecimal(uint64_t &value, bool &overflow, unsigned int digit)
{
    // The largest value a further decimal digit keeps within 64 bits:
    // 0x1999999999999999 * 10 + 5 is the top.
    constexpr uint64_t kLimit = UINT64_MAX / 10;
    static_assert(kLimit == 0x1999999999999999ULL && UINT64_MAX % 10 == 5, "decimal limit and last digit");
    if (__builtin_expect(value >= kLimit, 0) && (value > kLimit || digit > UINT64_MAX % 10)) {
        overflow = true;
        return;
    }
    value = value * 10 + digit;
}

inline void SecDecodeNumberHex(uint64_t &value, bool &overflow, unsigned int digit)
{
    if (value > (UINT64_MAX >> 4)) {
        overflow = true;
        return;
    }
    value = (value << 4) + digit;
}

inline void SecDecodeNumberOctal(uint64_t &value, bool &overflow, unsigned int digit)
{
    if (value > (UINT64_MAX >> 3)) {
        overflow = true;
        return;
    }
    value = (value << 3) + digit;
}

// The decoder of a radix known when the loop is built.
template <unsigned int kRadix>
inline void DecodeDigit(uint64_t &value, bool &overflow, unsigned int digit)
{
    static_assert(kRadix == 8 || kRadix == 10 || kRadix == 16, "the radixes of the integer conversions");
    if constexpr (kRadix == 10) {
        SecDecodeNumberDecimal(value, overflow, digit);
    } else if constexpr (kRadix == 16) {
        SecDecodeNumberHex(value, overflow, digit);
    } else {
        SecDecodeNumberOctal(value, overflow, digit);
    }
}

// A unit's digit value in the radix (kRadix or more: not a digit).
template <unsigned int kRadix>
GDX_INLINE unsigned int DigitOf(unsigned int c)
{
    return kRadix == 10 ? c - '0' : DigitValue(c);
}

// How many digits a value of the radix takes from 0 before the next one may
// overflow it: below the decoder's limit they never do, whatever they are.
template <unsigned int kRadix>
constexpr size_t kDigitsThatFit = kRadix == 10 ? 19 : (kRadix == 16 ? 16 : 21);

// The largest value kDigitsThatFit - 1 digits make lies within the decoder's
// limit for one more digit.
constexpr uint64_t LargestOfDigits(unsigned int radix, size_t digits)
{
    uint64_t v = 0;
    for (size_t i = 0; i < digits; ++i) {
        v = v * radix + (radix - 1);
    }
    return v;
}
static_assert(LargestOfDigits(10, kDigitsThatFit<10> - 1) < UINT64_MAX / 10, "19 decimal digits fit");
static_assert(LargestOfDigits(16, kDigitsThatFit<16> - 1) <= (UINT64_MAX >> 4), "16 hexadecimal digits fit");
static_assert(LargestOfDigits(8, kDigitsThatFit<8> - 1) <= (UINT64_MAX >> 3), "21 octal digits fit");

// Finished values: saturation and narrowing by the target's class.
inline uint64_t SecFinishNumber64(const ScanSpec *spec, bool isSigned)
{
    const uint64_t v = spec->number;
    constexpr uint64_t kSignBit = 0x8000000000000000ULL;
    if (isSigned) {
        if (!spec->negative) {
            return (spec->overflow || v >= kSignBit) ? 0x7FFFFFFFFFFFFFFFULL : v;
        }
        return (spec->overflow || v > kSignBit) ? kSignBit : (0 - v);
    }
    if (spec->overflow) {
        return ~uint64_t {0};
    }
    return spec->negative ? (0 - v) : v;
}

inline uint64_t SecFinishNumber(const ScanSpec *spec, bool isSigned)
{
    const uint64_t v = spec->number;
    constexpr uint64_t kSignBit = 0x8000000000000000ULL;
    if (spec->numberWidth == Size::Int) {
        if (!spec->negative && !spec->overflow && v < kSignBit) {
            return v; // the usual case, signed or not
        }
        if (isSigned) {
            if (!spec->negative) {
                return ~uint64_t {0};
            }
            if (spec->overflow || v > kSignBit) {
                return 0;
            }
            return static_cast<uint32_t>(0u - static_cast<uint32_t>(v));
        }
        if (spec->overflow) {
            return spec->negative ? ~uint64_t {0} : 0xFFFFFFFFULL;
        }
        if (!spec->negative) {
            return v;
        }
        if (v > 0x100000000ULL) {
            return 0xFFFFFFFFULL;
        }
        return static_cast<uint32_t>(0u - static_cast<uint32_t>(v));
    }
    // short and char
    if (isSigned) {
        if (!spec->negative) {
            return spec->overflow ? ~uint64_t {0} : v;
        }
        if (spec->overflow) {
            return 0;
        }
        return v > kSignBit ? kSignBit : (0 - v);
    }
    if (spec->overflow) {
        return ~uint64_t {0};
    }
    return spec->negative ? (0 - v) : v;
}

} // namespace gdx_input

#endif
