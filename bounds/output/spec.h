// One conversion specification as the engine reads it: its flags, the
// engine's limits and buffers, and the fixed texts it prints.
#ifndef GDX_OUTPUT_SPEC_H
#define GDX_OUTPUT_SPEC_H

#include "bounds/output/float_fields.h"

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

constexpr int kBufferSize = 512;         // digits and floating-point text
constexpr int kSpecBufferSize = 16;      // a floating-point specification for the platform
static_assert(kPlatformSpecSize <= kSpecBufferSize, "the platform's specification fits the fixed buffer");
constexpr int kMaxStarValue = 214748360; // width or precision from an argument
constexpr int kMaxBeforeDigit = 21474836; // width or precision before another digit
constexpr int kBlockCopyMin = 12;
constexpr int kDoublePad = 351;
constexpr int kLongDoublePad = 4974;
constexpr int kMaxDoublePrecision = 214748011;
constexpr int kMaxLongDoublePrecision = 214743388;
constexpr size_t kNarrowLengthLimit = size_t {1} << 31;
constexpr size_t kWideLengthLimit = size_t {1} << 29;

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

} // namespace gdx_output

#endif
