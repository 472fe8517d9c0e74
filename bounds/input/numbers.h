// Integer input: the digit decoders and the finishing of a value by its
// destination's class.
#ifndef GDX_INPUT_NUMBERS_H
#define GDX_INPUT_NUMBERS_H

#include "bounds/input/spec.h"

#include <cstdint>

namespace gdx_input {

// Number decoders: accumulate one digit into the 64-bit value.
// They work on the caller's locals so the digit loop stays in registers.

inline void SecDecodeNumber64Decimal(uint64_t &value, bool &overflow, unsigned int digit)
{
    constexpr uint64_t kLimit = 0x1999999999999999ULL;
    if (__builtin_expect(value >= kLimit, 0) && (value > kLimit || digit > 5)) {
        overflow = true;
        return;
    }
    value = value * 10 + digit;
}

inline void SecDecodeNumber64Hex(uint64_t &value, bool &overflow, unsigned int digit)
{
    if (value > 0x0FFFFFFFFFFFFFFFULL) {
        overflow = true;
        return;
    }
    value = (value << 4) + digit;
}

inline void SecDecodeNumber64Octal(uint64_t &value, bool &overflow, unsigned int digit)
{
    if (value > 0x1FFFFFFFFFFFFFFFULL) {
        overflow = true;
        return;
    }
    value = (value << 3) + digit;
}

// Targets narrower than 64 bits accumulate the same way; the narrowing is
// decided when the value is finished.
inline void SecDecodeNumberDecimal(uint64_t &value, bool &overflow, unsigned int digit)
{
    SecDecodeNumber64Decimal(value, overflow, digit);
}

inline void SecDecodeNumberHex(uint64_t &value, bool &overflow, unsigned int digit)
{
    SecDecodeNumber64Hex(value, overflow, digit);
}

inline void SecDecodeNumberOctal(uint64_t &value, bool &overflow, unsigned int digit)
{
    SecDecodeNumber64Octal(value, overflow, digit);
}

// The decoder of one radix for a 64-bit or a narrower target.
template <unsigned int kRadix>
inline void DecodeDigit(bool is64, uint64_t &value, bool &overflow, unsigned int digit)
{
    if constexpr (kRadix == 10) {
        is64 ? SecDecodeNumber64Decimal(value, overflow, digit) : SecDecodeNumberDecimal(value, overflow, digit);
    } else if constexpr (kRadix == 16) {
        is64 ? SecDecodeNumber64Hex(value, overflow, digit) : SecDecodeNumberHex(value, overflow, digit);
    } else {
        is64 ? SecDecodeNumber64Octal(value, overflow, digit) : SecDecodeNumberOctal(value, overflow, digit);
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
