// One input conversion specification: the engine's limits, what each
// conversion character does, the destination classes, white space, and the
// decoder of what follows '%'.
#ifndef GDX_INPUT_SPEC_H
#define GDX_INPUT_SPEC_H

#include "guardex.h"

#include <cfloat>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwctype>

namespace gdx_input {

// A field width may take another digit while it is at most INT_MAX / 100:
// the family's limit, which keeps every width it accepts (at most
// 214,748,369) an int.
constexpr int kWidthLimit = INT_MAX / 100;
static_assert(kWidthLimit == 21474836 && kWidthLimit * 10LL + 9 <= INT_MAX, "an accepted width fits an int");

// Floating-point text lives in 350 units of the call's own storage before
// any heap use (the family's size): enough for any double written out in
// full as %f does, with a sign, its 309 integer digits, a point and 17
// significant decimals, an exponent of three digits and the terminator.
constexpr int kFloatLocal = 350;
static_assert(kFloatLocal >= 1 + (DBL_MAX_10_EXP + 1) + 1 + DBL_DECIMAL_DIG + 5 + 1, "a double's text fits locally");

// The text grows while twice its capacity stays below ten times the width
// limit (the family's limit). Its largest buffer, in 4-byte units, stays
// within what memcpy_s and memset_s move and wipe in one call.
constexpr size_t kFloatGrowLimit = 10 * size_t {kWidthLimit};
static_assert(kFloatGrowLimit == 214748360 && kFloatGrowLimit * sizeof(wchar_t) <= SEC_MAX_DEST_SIZE,
              "the grown text stays within one bounded move");

// Capacities of character destinations must stay below these: the largest
// destinations the memory routines accept, in bytes and in wide characters.
constexpr uint32_t kMaxNarrowCap = SEC_MAX_DEST_SIZE + 1;
constexpr uint32_t kMaxWideCap = SEC_MAX_WIDE_DEST_SIZE + 1;
static_assert(kMaxNarrowCap == 0x80000000u && kMaxWideCap == 0x20000000u, "2^31 bytes, 2^29 wide characters");

constexpr int kEngineError = -2;

// What a conversion does, named by its character folded to lower case
// ('A'..'[' | 0x20): upper-case letters act as their lower-case forms, and
// '[' folds to '{'. A '{' written as the conversion is told apart by the
// character as written and finishes the scan. Any other character is a
// literal the input must match.
struct Conv {
    enum Kind : unsigned int {
        Count = 'n',
        Char = 'c',
        String = 's',
        Set = '{',
        Decimal = 'd',
        Integer = 'i',
        Octal = 'o',
        Unsigned = 'u',
        Hex = 'x',
        Pointer = 'p',
        FloatE = 'e',
        FloatF = 'f',
        FloatG = 'g',
    };
};

// The size class of a number's destination.
struct Size {
    enum Class : int { Char = -1, Short = 0, Int = 1, Long = 2, LongLong = 3 };
};

// Whether a character destination holds bytes or wide characters.
struct Dest {
    enum Width : signed char { Narrow = -1, Undecided = 0, Wide = 1 };
};

// One conversion specification as decoded after '%'.
struct ScanSpec {
    int numberWidth;         // a Size::Class
    int width;
    Conv::Kind conv;         // folded conversion character
    unsigned int rawConv;    // as written
    bool isInt64;
    Dest::Width charWidth;
    bool suppress;
    bool widthSet;
    bool negative;
    bool overflow;
    uint64_t number;
    void *dest;
    size_t destLeft;
};

// '\t' to '\r' and ' ', by one table load for a byte.
struct SpaceTable {
    bool is[256];
};

constexpr SpaceTable MakeSpaceTable()
{
    SpaceTable t {};
    for (unsigned int c = '\t'; c <= '\r'; ++c) {
        t.is[c] = true;
    }
    t.is[static_cast<unsigned char>(' ')] = true;
    return t;
}

inline constexpr SpaceTable kSpace = MakeSpaceTable();

// Any unit; negative values (end of input) are not space.
inline bool IsAsciiSpace(long long c)
{
    return static_cast<unsigned long long>(c) < 256 && kSpace.is[c];
}

inline bool IsSpaceFor(long long c, char)
{
    return IsAsciiSpace(c);
}

inline bool IsSpaceFor(long long c, wchar_t)
{
    return c >= 0 && c <= 0xFFFFFFFFLL && std::iswspace(static_cast<wint_t>(c)) != 0;
}

inline unsigned int Unit(char c)
{
    return static_cast<unsigned char>(c);
}

inline unsigned int Unit(wchar_t c)
{
    return static_cast<uint32_t>(c);
}

inline unsigned int DigitValue(unsigned int c)
{
    if (c - '0' < 10) {
        return c - '0';
    }
    const unsigned int lower = c | 0x20u;
    return (lower - 'a' < 6) ? lower - 'a' + 10 : 99;
}

inline Conv::Kind FoldConv(unsigned int c)
{
    return static_cast<Conv::Kind>((c >= 'A' && c <= '[') ? (c | 0x20u) : c);
}

// Whether the engine converts this character (as written) when it ends a
// specification: anything else after '%' is a literal, or ends the scan.
// One range and bit test on the character with its case bit set, which
// folds the upper-case letters and turns '[' into '{'; a '{' written as the
// conversion is told apart.
constexpr bool Converts(unsigned int raw)
{
    constexpr auto bit = [](char x) { return uint32_t {1} << (x - '`'); };
    constexpr uint32_t kConverted = bit(Conv::Count) | bit(Conv::Char) | bit(Conv::String) | bit(Conv::Set) |
                                    bit(Conv::Decimal) | bit(Conv::Integer) | bit(Conv::Octal) | bit(Conv::Unsigned) |
                                    bit(Conv::Hex) | bit(Conv::Pointer) | bit(Conv::FloatE) | bit(Conv::FloatF) |
                                    bit(Conv::FloatG);
    static_assert('{' - '`' < 32, "the range fits one word");
    const unsigned int i = (raw | 0x20u) - '`';
    return raw != '{' && i < 32 && ((kConverted >> i) & 1u) != 0;
}

// The test above against the folding of the conversion character ('A'..'['
// | 0x20) and the kinds the engine dispatches on, for every byte.
constexpr bool ConvertsAgreesWithTheFolding()
{
    for (unsigned int c = 0; c < 256; ++c) {
        const unsigned int folded = (c >= 'A' && c <= '[') ? (c | 0x20u) : c;
        bool kind = false;
        switch (folded) {
        case Conv::Count:
        case Conv::Char:
        case Conv::String:
        case Conv::Decimal:
        case Conv::Integer:
        case Conv::Octal:
        case Conv::Unsigned:
        case Conv::Hex:
        case Conv::Pointer:
        case Conv::FloatE:
        case Conv::FloatF:
        case Conv::FloatG:
            kind = true;
            break;
        case Conv::Set:
            kind = c != '{';
            break;
        default:
            break;
        }
        if (kind != Converts(c)) {
            return false;
        }
    }
    return !Converts(0x100 | 'd') && !Converts(0x10000 | 's');
}
static_assert(ConvertsAgreesWithTheFolding(), "Converts is the folding's set of conversions");

// A conversion C defines that the engine does not implement: %a and %A, and
// an F among the size letters [spec, end) that nothing the engine converts
// follows, which C reads as its %F. Matched as a literal, it would take no
// argument where C takes one, and every later conversion would take its
// neighbour's: it is a format error. Asked only of a character the engine
// does not convert, so the decoder's loop carries no state for it.
template <typename C>
bool UnimplementedConversion(unsigned int raw, const C *spec, const C *end)
{
    if (raw == 'a' || raw == 'A') {
        return true;
    }
    for (const C *p = spec; p != end; ++p) {
        if (Unit(*p) == 'F') {
            return true; // '*' and the width's digits are never 'F'
        }
    }
    return false;
}

// A conversion character that can directly follow '%': a lower-case letter
// the decoder does not take as a length modifier or refuse ('a'), or '['.
inline bool IsBareConversion(unsigned int c)
{
    // '[' to 'z' span 32 characters: one range test and one bit test.
    constexpr auto bit = [](char x) { return uint32_t {1} << (x - '['); };
    constexpr uint32_t kLetters = ((uint32_t {1} << 26) - 1) << ('a' - '[');
    constexpr uint32_t kModifiers = bit('h') | bit('j') | bit('l') | bit('q') | bit('t') | bit('w') | bit('z');
    constexpr uint32_t kBare = bit('[') | (kLetters & ~kModifiers & ~bit('a'));
    static_assert('z' - '[' < 32, "the range fits one word");
    const unsigned int i = c - '[';
    return i < 32 && ((kBare >> i) & 1u) != 0;
}

// Parses the specification after '%' (the format points just past it).
// Returns false on a width overflow or a conversion of C's that the engine
// does not implement; the format then points where it failed.
template <typename C>
bool SecDecodeScanFlag(const C **format, ScanSpec *spec)
{
    const C *f = *format;
    if (Unit(*f) == 'l' && IsBareConversion(Unit(f[1]))) {
        // One 'l' before a conversion letter (%ld, %lf, %ls), the usual
        // sized conversion: what the loop below would find.
        spec->numberWidth = Size::Long;
        spec->isInt64 = true;
        spec->charWidth = Dest::Wide;
        spec->rawConv = Unit(f[1]);
        spec->conv = FoldConv(spec->rawConv);
        *format = f + 1;
        return true;
    }
    if (*f == C('*')) {
        spec->suppress = true;
        ++f;
    }
    while (Unit(*f) >= '0' && Unit(*f) <= '9') {
        if (spec->width > kWidthLimit) {
            *format = f;
            return false;
        }
        spec->width = spec->width * 10 + static_cast<int>(Unit(*f) - '0');
        spec->widthSet = true;
        ++f;
    }
    for (;;) {
        const unsigned int c = Unit(*f);
        if (c == 'h') {
            ++f;
            if (Unit(*f) == 'h') {
                ++f;
                spec->numberWidth = Size::Char;
            } else {
                spec->numberWidth = Size::Short;
            }
            spec->charWidth = Dest::Narrow;
        } else if (c == 'l') {
            ++f;
            if (Unit(*f) == 'l') {
                ++f;
                spec->numberWidth = Size::LongLong;
            } else {
                spec->numberWidth = Size::Long;
                spec->charWidth = Dest::Wide;
            }
            spec->isInt64 = true;
        } else if (c == 'L' || c == 'j' || c == 'q' || c == 't' || c == 'z') {
            ++f;
            spec->numberWidth = Size::LongLong;
            spec->isInt64 = true;
        } else if (c == 'w') {
            ++f;
            spec->charWidth = Dest::Wide;
        } else if (c == 'F' || c == 'N') {
            ++f;
        } else if (c == 'I') {
            const unsigned int n1 = Unit(f[1]);
            if (n1 == '6' && Unit(f[2]) == '4') {
                f += 3;
                spec->isInt64 = true;
            } else if (n1 == '3' && Unit(f[2]) == '2') {
                f += 3;
                spec->isInt64 = false;
            } else if (n1 == 'd' || n1 == 'i' || n1 == 'o' || n1 == 'x' || n1 == 'X') {
                ++f;
                spec->isInt64 = true;
            } else {
                // A lone I is the conversion itself and reads like %i.
                spec->isInt64 = true;
                break;
            }
        } else {
            break;
        }
    }
    spec->rawConv = Unit(*f);
    if (!Converts(spec->rawConv) && UnimplementedConversion(spec->rawConv, *format, f)) {
        *format = f;
        return false;
    }
    spec->conv = FoldConv(spec->rawConv);
    if (spec->charWidth == Dest::Undecided) {
        spec->charWidth = (spec->rawConv == 'C' || spec->rawConv == 'S') ? Dest::Wide : Dest::Narrow;
    }
    *format = f;
    return true;
}

inline void ResetSpec(ScanSpec *spec)
{
    std::memset(spec, 0, sizeof *spec);
    spec->numberWidth = Size::Int;
}

// The specification of a conversion character right after '%': only the
// fields read before a conversion writes them (cheaper than clearing the
// record and writing over it).
inline void SetBareSpec(ScanSpec *spec, unsigned int rawConv)
{
    spec->numberWidth = Size::Int;
    spec->width = 0;
    // A bare conversion is a lower-case letter or '[': folding only sets
    // the case bit.
    spec->conv = static_cast<Conv::Kind>(rawConv | 0x20u);
    spec->rawConv = rawConv;
    spec->isInt64 = false;
    spec->charWidth = Dest::Narrow;
    spec->suppress = false;
    spec->widthSet = false;
}

} // namespace gdx_input

#endif
