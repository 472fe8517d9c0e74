// One conversion specification as the engine reads it: its flags, the
// engine's limits and buffers, and the fixed texts it prints.
#ifndef GDX_OUTPUT_SPEC_H
#define GDX_OUTPUT_SPEC_H

#include "guardex.h"
#include "bounds/attributes.h"
#include "bounds/output/float_fields.h"

#include <climits>
#include <cstddef>
#include <cstdint>

namespace gdx_output {

enum Flag : uint32_t {
    kSign = 1u << 0,
    kSpace = 1u << 1,
    kLeft = 1u << 2,
    kZeroPad = 1u << 3,
    kAlternate = 1u << 4,
    kShort = 1u << 5,
    kChar = 1u << 6,
    kLong = 1u << 7,
    kLongLong = 1u << 8,
    kLongDouble = 1u << 9,
    kInt64 = 1u << 10,
    kWide = 1u << 11,
    kSizeT = 1u << 12,
    kPtrdiff = 1u << 13,
    kIntmax = 1u << 14,
    kSigned = 1u << 15,
    kNegative = 1u << 16,
    kForceOctal = 1u << 17,
    kPointer = 1u << 18,
};

// The working storage of one call, both documented sizes: digits are built
// backwards in the buffer, and floating-point text goes into it; the
// specification the platform gets is built in the second.
constexpr int kBufferSize = 512;
constexpr int kSpecBufferSize = 16;
static_assert(kPlatformSpecSize <= kSpecBufferSize, "the platform's specification fits the fixed buffer");

// Width and precision: a digit after a value above kMaxBeforeDigit, or a star
// value above kMaxStarValue, is a format error. Both documented limits are a
// hundredth of INT_MAX and its tenfold, so that a width or precision (at most
// 214,748,369 from digits) and every size computed from it (precision + pad,
// width + 2, a field's length) stay far inside an int.
constexpr int kMaxBeforeDigit = INT_MAX / 100;
constexpr int kMaxStarValue = kMaxBeforeDigit * 10;
static_assert(kMaxBeforeDigit == 21474836 && kMaxStarValue == 214748360, "the documented width limits");

// Narrow text of at least this many characters that fits goes in one block
// copy; shorter text is cheaper moved in place (the documented threshold).
constexpr int kBlockCopyMin = 12;

// The documented floating-point buffer is precision + pad characters. Each
// pad covers the longest text of its type beyond the precision's digits, a
// %f of the largest value: a sign, max_exponent10 + 1 integer digits, the
// point and the terminator (312 and 4,936 characters), with room to spare.
// The platform's text itself is kept by its type's bound (float_fields.h);
// the pads live on in the precision limits below and %.Nf's buffer.
constexpr int kDoublePad = 351;
constexpr int kLongDoublePad = 4974;
static_assert(kDoublePad >= kTextBeyondPrecision<double>, "a double's text fits its buffer");
static_assert(kLongDoublePad >= kTextBeyondPrecision<long double>, "a long double's text fits its buffer");

// A precision is refused (the conversion prints nothing) exactly when its
// buffer, precision + pad, would outgrow the largest one a width from a star
// asks for, kMaxStarValue + 2.
constexpr int kMaxDoublePrecision = kMaxStarValue + 2 - kDoublePad;
constexpr int kMaxLongDoublePrecision = kMaxStarValue + 2 - kLongDoublePad;
static_assert(kMaxDoublePrecision == 214748011 && kMaxLongDoublePrecision == 214743388,
              "the documented precision limits");

// A string longer than any destination of the family can hold is taken as
// empty.
constexpr size_t kNarrowLengthLimit = SEC_MAX_DEST_SIZE + 1;
constexpr size_t kWideLengthLimit = SEC_MAX_WIDE_DEST_SIZE + 1;
static_assert(kNarrowLengthLimit == size_t {1} << 31 && kWideLengthLimit == size_t {1} << 29,
              "the documented string limits");

constexpr char kLowerDigits[] = "0123456789abcdefx";
constexpr char kUpperDigits[] = "0123456789ABCDEFX";
constexpr char kNullString[] = "(null)";
constexpr wchar_t kNullWideString[] = L"(null)";
constexpr char kNilPointer[] = "(nil)";

// Attributes of the specification being read; reset at every opening %.
struct Conversion {
    uint32_t flags;
    int width;
    int precision;
    bool widthArg;
    bool precisionArg;
    int prefixLen;
    char prefix[2];

    // Flags change as a whole word. clang would otherwise narrow an update
    // of one flag to a one-byte store, and the next read of the word, which
    // spans that store and an earlier one, could not take its value from the
    // store queue: it waits for both to reach the cache (about 20 cycles,
    // every conversion with a flag, a size or a sign).
    static uint32_t Whole(uint32_t f)
    {
        __asm__("" : "+r"(f));
        return f;
    }

    uint32_t Flags() const { return Whole(flags); }
    void Set(uint32_t bits) { flags = Flags() | bits; }
    void Clear(uint32_t bits) { flags = Flags() & ~bits; }

    void Reset()
    {
        flags = 0;
        width = 0;
        precision = -1;
        widthArg = false;
        precisionArg = false;
        prefixLen = 0;
    }
};

template <typename CharT>
constexpr bool IsIntegerConversion(CharT c)
{
    return c == CharT('d') || c == CharT('i') || c == CharT('o') || c == CharT('u') || c == CharT('x') ||
           c == CharT('X');
}

// The flags of one size letter c, with what it takes from p after it (the
// second h or l, I's 64 or 32). False for an I that is not followed by 64,
// 32 or an integer conversion: it starts no size.
template <typename CharT>
GDX_INLINE bool ReadSizeLetter(CharT c, const CharT *&p, uint32_t &f)
{
    switch (c) {
    case CharT('h'):
        if (*p == CharT('h')) {
            ++p;
            f |= kChar;
        } else {
            f |= kShort;
        }
        break;
    case CharT('l'):
        if (*p == CharT('l')) {
            ++p;
            f |= kLongLong;
        } else {
            f |= kLong;
        }
        break;
    case CharT('L'):
    case CharT('q'):
        f |= kLongDouble | kLongLong;
        break;
    case CharT('z'):
    case CharT('Z'):
        f |= kSizeT;
        break;
    case CharT('t'):
        f |= kPtrdiff;
        break;
    case CharT('j'):
        f |= kIntmax;
        break;
    case CharT('w'):
        f |= kWide;
        break;
    case CharT('I'):
        f |= kInt64;
        if (p[0] == CharT('6') && p[1] == CharT('4')) {
            p += 2;
        } else if (p[0] == CharT('3') && p[1] == CharT('2')) {
            p += 2;
            f &= ~kInt64;
        } else if (!IsIntegerConversion(p[0])) {
            return false;
        }
        break;
    default: // 'N'
        break;
    }
    return true;
}

} // namespace gdx_output

#endif
