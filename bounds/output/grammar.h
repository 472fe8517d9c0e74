// The output language: the states and character classes of a format, the
// state table that walks it, what each conversion letter does, and the
// shortcuts the engine takes, each proven against the table.
#ifndef GDX_OUTPUT_GRAMMAR_H
#define GDX_OUTPUT_GRAMMAR_H

#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace gdx_output {

enum State : uint8_t { kNormal, kPercent, kFlag, kWidth, kDot, kPrecision, kSize, kType, kInvalid };
constexpr int kWalkStates = 8; // every state but Invalid, which ends the walk

enum CharClass : uint8_t {
    kOrdinaryClass,
    kPercentClass,
    kDotClass,
    kStarClass,
    kZeroClass,
    kDigitClass,
    kFlagClass,
    kSizeClass,
    kTypeClass,
    kClassCount
};

// Next state, by the class of the current character and the current state.
constexpr State kNextState[kClassCount][kWalkStates] = {
    //             Normal    Percent   Flag      Width     Dot         Precision   Size      Type
    /* ordinary */ {kNormal, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid, kNormal},
    /* percent  */ {kPercent, kNormal, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid, kPercent},
    /* dot      */ {kNormal, kDot, kDot, kDot, kInvalid, kInvalid, kInvalid, kNormal},
    /* star     */ {kNormal, kWidth, kWidth, kInvalid, kPrecision, kInvalid, kInvalid, kNormal},
    /* zero     */ {kNormal, kFlag, kFlag, kWidth, kPrecision, kPrecision, kInvalid, kNormal},
    /* digit    */ {kNormal, kWidth, kWidth, kWidth, kPrecision, kPrecision, kInvalid, kNormal},
    /* flag     */ {kNormal, kFlag, kFlag, kFlag, kInvalid, kInvalid, kInvalid, kNormal},
    /* size     */ {kNormal, kSize, kSize, kSize, kSize, kSize, kSize, kNormal},
    /* type     */ {kNormal, kType, kType, kType, kType, kType, kType, kNormal},
};

struct ClassMap {
    CharClass of[0x7F];
};

constexpr ClassMap MakeClassMap()
{
    ClassMap m {};
    for (auto &c : m.of) {
        c = kOrdinaryClass;
    }
    m.of[static_cast<unsigned char>('%')] = kPercentClass;
    m.of[static_cast<unsigned char>('.')] = kDotClass;
    m.of[static_cast<unsigned char>('*')] = kStarClass;
    m.of[static_cast<unsigned char>('0')] = kZeroClass;
    for (char c = '1'; c <= '9'; ++c) {
        m.of[static_cast<unsigned char>(c)] = kDigitClass;
    }
    for (const char *s = " #+-"; *s != '\0'; ++s) {
        m.of[static_cast<unsigned char>(*s)] = kFlagClass;
    }
    for (const char *s = "ILNZhjlqtwz"; *s != '\0'; ++s) {
        m.of[static_cast<unsigned char>(*s)] = kSizeClass;
    }
    for (const char *s = "CEFGSXcdefgiopsux"; *s != '\0'; ++s) {
        m.of[static_cast<unsigned char>(*s)] = kTypeClass;
    }
    return m;
}

constexpr ClassMap kClassMap = MakeClassMap();

enum ConversionKind : uint8_t {
    kCharConversion,
    kStringConversion,
    kIntegerConversion,
    kPointerConversion,
    kFloatConversion
};

struct ConversionInfo {
    ConversionKind kind;
    uint8_t radix;
    bool upper;
    bool isSigned;
};

// What each conversion letter (the type class) does.
struct ConversionMap {
    ConversionInfo of[0x7F];
};

constexpr ConversionMap MakeConversionMap()
{
    ConversionMap m {};
    for (auto &e : m.of) {
        e = {kCharConversion, 0, false, false};
    }
    auto at = [&m](char c) -> ConversionInfo & { return m.of[static_cast<unsigned char>(c)]; };
    at('s') = at('S') = {kStringConversion, 0, false, false};
    at('d') = at('i') = {kIntegerConversion, 10, false, true};
    at('u') = {kIntegerConversion, 10, false, false};
    at('o') = {kIntegerConversion, 8, false, false};
    at('x') = {kIntegerConversion, 16, false, false};
    at('X') = {kIntegerConversion, 16, true, false};
    at('p') = {kPointerConversion, 16, false, false};
    for (const char *s = "eEfFgG"; *s != '\0'; ++s) {
        at(*s) = {kFloatConversion, 0, false, false};
    }
    return m;
}

constexpr ConversionMap kConversions = MakeConversionMap();

// Characters above 0x7E are ordinary in both engines; plain char may be
// signed or unsigned, so the unsigned value decides.
template <typename CharT>
constexpr CharClass ClassOf(CharT c)
{
    const auto u = static_cast<uint32_t>(static_cast<std::make_unsigned_t<CharT>>(c));
    return u < 0x7F ? kClassMap.of[u] : kOrdinaryClass;
}

// Outside a specification (state Normal, or right after a conversion) every
// character but % is emitted and leads to Normal; the walk copies such runs
// in one go instead of looking each character up.
constexpr bool LiteralRunsFollowTable()
{
    for (int c = 0; c < kClassCount; ++c) {
        const State expect = c == kPercentClass ? kPercent : kNormal;
        if (kNextState[c][kNormal] != expect || kNextState[c][kType] != expect) {
            return false;
        }
    }
    return true;
}
static_assert(LiteralRunsFollowTable(), "the literal-run shortcut must agree with the state table");

// Inside a specification no character opens another one (a % there is %% or
// Invalid), so the walk of one specification never starts a new one.
constexpr bool NoSpecificationOpensInsideOne()
{
    for (int c = 0; c < kClassCount; ++c) {
        for (const State s : {kPercent, kFlag, kWidth, kDot, kPrecision, kSize}) {
            if (kNextState[c][s] == kPercent) {
                return false;
            }
        }
    }
    return true;
}
static_assert(NoSpecificationOpensInsideOne(), "the specification walk must agree with the state table");

// Right after the %, a dot and a digit lead through Dot to Precision, and a
// floating-point letter there to Type; the walk takes them in one step.
constexpr bool IsFloatLetter(uint32_t c)
{
    return (c | 0x20u) - uint32_t {'e'} <= 2u; // eEfFgG
}

constexpr bool PrecisionShortcutFollowsTable()
{
    if (kNextState[kDotClass][kPercent] != kDot || kNextState[kZeroClass][kDot] != kPrecision ||
        kNextState[kDigitClass][kDot] != kPrecision || kNextState[kTypeClass][kPrecision] != kType) {
        return false;
    }
    for (uint32_t c = 0; c < 0x7F; ++c) {
        const bool table = kClassMap.of[c] == kTypeClass && kConversions.of[c].kind == kFloatConversion;
        if (IsFloatLetter(c) != table) {
            return false;
        }
    }
    return true;
}
static_assert(PrecisionShortcutFollowsTable(), "the precision shortcut must agree with the state table");

// Right after the %, the usual short specifications (one flag, a width of
// one or two digits, one l, then an integer or string letter, as in %d,
// %02d, %-10s, %#x, %06ld) lead through Flag, Width and Size to Type; the
// walk takes them in one step.
constexpr bool IsShortcutLetter(uint32_t c)
{
    return c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X' || c == 'o' || c == 's';
}

constexpr bool ShortSpecShortcutFollowsTable()
{
    const State afterFlag = kNextState[kFlagClass][kPercent];
    if (afterFlag != kFlag || kNextState[kZeroClass][kPercent] != kFlag || kNextState[kDigitClass][kPercent] != kWidth ||
        kNextState[kDigitClass][kFlag] != kWidth || kNextState[kDigitClass][kWidth] != kWidth ||
        kNextState[kZeroClass][kWidth] != kWidth) {
        return false;
    }
    for (const State from : {kPercent, kFlag, kWidth}) {
        if (kNextState[kSizeClass][from] != kSize) {
            return false;
        }
    }
    for (const State from : {kPercent, kFlag, kWidth, kSize}) {
        if (kNextState[kTypeClass][from] != kType) {
            return false;
        }
    }
    if (kClassMap.of[static_cast<unsigned char>('l')] != kSizeClass) {
        return false;
    }
    for (uint32_t c = 0; c < 0x7F; ++c) {
        const ConversionKind kind = kConversions.of[c].kind;
        const bool table =
            kClassMap.of[c] == kTypeClass && (kind == kIntegerConversion || (kind == kStringConversion && c == 's'));
        if (IsShortcutLetter(c) != table) {
            return false;
        }
    }
    return true;
}
static_assert(ShortSpecShortcutFollowsTable(), "the short-specification shortcut must agree with the state table");

// After a short specification, %d and %x go straight to the integer text.
constexpr bool DirectLettersFollowTable()
{
    const ConversionInfo d = kConversions.of[static_cast<unsigned char>('d')];
    const ConversionInfo x = kConversions.of[static_cast<unsigned char>('x')];
    return d.kind == kIntegerConversion && d.radix == 10 && d.isSigned && x.kind == kIntegerConversion &&
           x.radix == 16 && !x.upper && !x.isSigned;
}
static_assert(DirectLettersFollowTable(), "the direct %d and %x must agree with the conversion table");

} // namespace gdx_output

#endif
