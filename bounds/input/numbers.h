// Integer input: the digit decoders and the finishing of a value by its
// destination's class.
#ifndef GDX_INPUT_NUMBERS_H
#define GDX_INPUT_NUMBERS_H

#include "bounds/input/spec.h"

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
