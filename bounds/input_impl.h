// Bounded formatted input: the conversion record, the scan set, the number
// and floating-point steps and the engine shared by the narrow (char) and
// wide (wchar_t) routines. Every conversion reads through one character
// source (bounds/input_source.h); limits are enforced where a character is
// fetched or stored, not in every conversion.
#ifndef R274_BOUNDS_INPUT_IMPL_H
#define R274_BOUNDS_INPUT_IMPL_H

#include "guardex.h"
#include "bounds/alloc_seam.h"
#include "bounds/input_source.h"

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

// The record an exported routine hands to SecInputS/SecInputSW.
enum : int {
    kStreamString = 1,
    kStreamFile = 2,
    kStreamStdin = 4,
};

struct SecInputStream {
    int kind;
    const char *cur;  // a string stream's text
    size_t remaining; // narrow: characters; wide: bytes
    FILE *file;       // file or standard input
};

namespace gdx_input {

constexpr int kFloatLocal = 350;
constexpr size_t kFloatGrowLimit = 214748360;
constexpr int kWidthLimit = 21474836;
constexpr uint32_t kMaxNarrowCap = 0x80000000u; // capacities must stay below
constexpr uint32_t kMaxWideCap = 0x20000000u;
constexpr int kEngineError = -2;

void SecInitStringStream(SecInputStream *s, const char *text, size_t units);
void SecInitFileStream(SecInputStream *s, FILE *file);
void SecInitStdStream(SecInputStream *s, FILE *file);
// True (errno set) for a stream the C library's own scanf would refuse
// before reading from it.
bool StreamRefused(FILE *file);
// The stream's lock, held for the whole call.
void LockStream(FILE *file);
void UnlockStream(FILE *file);

// ---- the conversion specification -----------------------------------------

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

// Parses the specification after '%' (the format points just past it).
// Returns false on a width overflow; the format then points where it failed.
template <typename C>
bool SecDecodeScanFlag(const C **format, ScanSpec *spec)
{
    const C *f = *format;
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
    spec->conv = FoldConv(spec->rawConv);
    if (spec->charWidth == Dest::Undecided) {
        spec->charWidth = (spec->rawConv == 'C' || spec->rawConv == 'S') ? Dest::Wide : Dest::Narrow;
    }
    *format = f;
    return true;
}

// A conversion character that can directly follow '%': a lower-case letter
// the decoder does not take as a length modifier, or '['.
inline bool IsBareConversion(unsigned int c)
{
    // '[' to 'z' span 32 characters: one range test and one bit test.
    constexpr auto bit = [](char x) { return uint32_t {1} << (x - '['); };
    constexpr uint32_t kLetters = ((uint32_t {1} << 26) - 1) << ('a' - '[');
    constexpr uint32_t kModifiers = bit('h') | bit('j') | bit('l') | bit('q') | bit('t') | bit('w') | bit('z');
    constexpr uint32_t kBare = bit('[') | (kLetters & ~kModifiers);
    static_assert('z' - '[' < 32, "the range fits one word");
    const unsigned int i = c - '[';
    return i < 32 && ((kBare >> i) & 1u) != 0;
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

// ---- scan sets ------------------------------------------------------------

// The members of a %[ set. The narrow engine's 256 members live in four
// words, already inverted for '^', so a range is a few masks and a test one
// shift; the wide engine's 65,536 are bits in a heap table with the
// inversion kept apart, and characters beyond the table never belong.
// Parse reads the set once; End only finds where it ends.
template <typename C>
class ScanSet;

// One parser for every use of a set. p points just past '['. A ']' right
// after '[' or '[^' is a member; "a-z" adds the range, a reversed range its
// two ends and '-', a '-' before ']' itself. Returns the position past ']',
// or null when the format ends inside the set.
template <typename C, typename Members>
const C *ParseScanSet(const C *p, Members *m)
{
    bool invert = false;
    if (*p == C('^')) {
        invert = true;
        ++p;
    }
    if (*p == C(']')) {
        m->Add(']');
        ++p;
    }
    bool havePrev = false;
    unsigned int prev = 0;
    while (*p != C(']')) {
        if (*p == C('\0')) {
            return nullptr;
        }
        const unsigned int c = Unit(*p++);
        if (c == '-' && havePrev && *p != C(']') && *p != C('\0')) {
            const unsigned int end = Unit(*p++);
            if (end >= prev) {
                // Members beyond the table are never in the set.
                const unsigned int top = end < Members::kBits ? end : Members::kBits - 1;
                if (prev <= top) {
                    m->AddRange(prev, top);
                }
            } else {
                m->Add(prev);
                m->Add(end);
                m->Add('-');
            }
            havePrev = false;
        } else {
            m->Add(c);
            prev = c;
            havePrev = true;
        }
    }
    m->SetInverted(invert);
    return p + 1;
}

struct NoMembers {
    static constexpr unsigned int kBits = UINT_MAX;
    void Add(unsigned int) {}
    void AddRange(unsigned int, unsigned int) {}
    void SetInverted(bool) {}
};

// What every set does alike: reads its members from the format once, or
// only finds where it ends.
template <typename C, typename Set>
class ScanSetParser {
public:
    const C *Parse(const C *p) { return ParseScanSet(p, static_cast<Set *>(this)); }
    static const C *End(const C *p)
    {
        NoMembers none;
        return ParseScanSet(p, &none);
    }
};

template <>
class ScanSet<char> : public ScanSetParser<char, ScanSet<char>> {
public:
    static constexpr unsigned int kBits = 256;

    bool Has(unsigned int c) const // c < kBits
    {
        return ((w[c >> 6] >> (c & 63)) & 1u) != 0;
    }

    void Add(unsigned int c)
    {
        if (c < kBits) {
            w[c >> 6] |= uint64_t {1} << (c & 63);
        }
    }
    void AddRange(unsigned int lo, unsigned int hi) // lo <= hi < kBits
    {
        // Edge masks and whole words between: a range within one word (the
        // usual "a-z") is a single mask.
        const unsigned int loWord = lo >> 6;
        const unsigned int hiWord = hi >> 6;
        const uint64_t loMask = ~uint64_t {0} << (lo & 63);
        const uint64_t hiMask = ~uint64_t {0} >> (63 - (hi & 63));
        if (loWord == hiWord) {
            w[loWord] |= loMask & hiMask;
            return;
        }
        w[loWord] |= loMask;
        for (unsigned int i = loWord + 1; i < hiWord; ++i) {
            w[i] = ~uint64_t {0};
        }
        w[hiWord] |= hiMask;
    }
    void SetInverted(bool invert)
    {
        if (invert) {
            for (uint64_t &x : w) {
                x = ~x;
            }
        }
    }

    uint64_t w[4] = {0, 0, 0, 0};
};

template <>
class ScanSet<wchar_t> : public ScanSetParser<wchar_t, ScanSet<wchar_t>> {
public:
    static constexpr unsigned int kBits = 65536;
    static constexpr size_t kBytes = kBits / 8;

    explicit ScanSet(unsigned char *table) : set_(table) { std::memset(set_, 0, kBytes); }

    bool Has(unsigned int c) const
    {
        return c < kBits && (((set_[c >> 3] >> (c & 7)) & 1u) != 0) != invert_;
    }

    void Add(unsigned int c)
    {
        if (c < kBits) {
            set_[c >> 3] = static_cast<unsigned char>(set_[c >> 3] | (1u << (c & 7)));
        }
    }
    void AddRange(unsigned int lo, unsigned int hi) // lo <= hi < kBits
    {
        // Whole bytes at once: edge masks and a fill in between.
        const unsigned int loByte = lo >> 3;
        const unsigned int hiByte = hi >> 3;
        const auto loMask = static_cast<unsigned char>(0xFFu << (lo & 7));
        const auto hiMask = static_cast<unsigned char>(0xFFu >> (7 - (hi & 7)));
        if (loByte == hiByte) {
            set_[loByte] = static_cast<unsigned char>(set_[loByte] | (loMask & hiMask));
        } else {
            set_[loByte] = static_cast<unsigned char>(set_[loByte] | loMask);
            std::memset(set_ + loByte + 1, 0xFF, hiByte - loByte - 1);
            set_[hiByte] = static_cast<unsigned char>(set_[hiByte] | hiMask);
        }
    }
    void SetInverted(bool invert) { invert_ = invert; }

private:
    unsigned char *set_;
    bool invert_ = false;
};

// Skips a set body (p just past '['); the position past ']' or null.
template <typename C>
const C *SkipScanSet(const C *p)
{
    return ScanSet<C>::End(p);
}

// Resets the first character destination of the format when the input
// string is unusable (empty, or too long: then only %s is reset).
template <typename C>
void SecClearDestBufImpl(bool inputEmpty, const C *format, va_list *ap)
{
    const C *p = format;
    while (*p != C('\0') && *p != C('%')) {
        ++p;
    }
    if (*p == C('\0')) {
        return;
    }
    ++p;
    ScanSpec spec;
    ResetSpec(&spec);
    if (!SecDecodeScanFlag(&p, &spec) || spec.suppress) {
        return;
    }
    if (spec.conv != Conv::Char && spec.conv != Conv::String && spec.conv != Conv::Set) {
        return;
    }
    if (spec.rawConv == '{') {
        return;
    }
    if (spec.conv == Conv::Set && SkipScanSet(p + 1) == nullptr) {
        return;
    }
    if (!inputEmpty && spec.conv != Conv::String) {
        return;
    }
    void *dest = va_arg(*ap, void *);
    const unsigned int cap = va_arg(*ap, unsigned int);
    if (dest != nullptr && cap != 0) {
        if (spec.charWidth == Dest::Wide) {
            *static_cast<wchar_t *>(dest) = L'\0';
        } else {
            *static_cast<char *>(dest) = '\0';
        }
    }
}

// ---- number decoders: accumulate one digit into the 64-bit value ----------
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

// ---- floating-point text ------------------------------------------------

template <typename C>
struct FloatText {
    C local[kFloatLocal];
    C *heap = nullptr;
    C *buf = local;
    size_t cap = kFloatLocal;
    size_t len = 0;
    bool used = false;
    size_t touched = 0; // units of `local` written so far (0: not known)
};

// Doubles the text buffer (2 * capacity + 1), moving what it holds and
// wiping the old storage. Fails once the new size would reach the limit.
template <typename C>
bool SecExtendFloatLen(FloatText<C> *t)
{
    if (2 * t->cap >= kFloatGrowLimit) {
        return false;
    }
    const size_t newCap = 2 * t->cap + 1;
    C *p = static_cast<C *>(gdx_seam::Allocate(newCap * sizeof(C)));
    if (p == nullptr) {
        return false;
    }
    (void)memcpy_s(p, newCap * sizeof(C), t->buf, t->len * sizeof(C));
    (void)memset_s(t->buf, t->cap * sizeof(C), 0, t->cap * sizeof(C));
    std::free(t->heap);
    t->heap = p;
    t->buf = p;
    t->cap = newCap;
    return true;
}

template <typename C>
inline __attribute__((always_inline)) bool FloatPush(FloatText<C> *t, long long ch)
{
    if (__builtin_expect(t->len + 1 >= t->cap, 0) && !SecExtendFloatLen(t)) {
        return false;
    }
    t->buf[t->len++] = static_cast<C>(ch);
    return true;
}

// Records how much of the local buffer holds text (with its terminator).
template <typename C>
void NoteFloatText(FloatText<C> *t)
{
    if (t->buf == t->local) {
        const size_t n = t->len + 1;
        if (n > t->touched) {
            t->touched = n;
        }
    } else {
        t->touched = kFloatLocal;
    }
}

template <typename C>
void FloatWipe(FloatText<C> *t)
{
    if (t->used) {
        // Only what was written needs wiping.
        const size_t n = (t->touched != 0 && t->touched < kFloatLocal) ? t->touched : kFloatLocal;
        (void)memset_s(t->local, sizeof t->local, 0, n * sizeof(C));
    }
    if (t->heap != nullptr) {
        (void)memset_s(t->heap, t->cap * sizeof(C), 0, t->cap * sizeof(C));
        std::free(t->heap);
        t->heap = nullptr;
    }
}

// Narrow text goes to strtod directly; wide text is converted first.
double FloatConvert(const char *text, bool *ok);
double FloatConvert(const wchar_t *text, size_t len, bool *ok);

// ---- the engine ---------------------------------------------------------

#define R274_HOT inline __attribute__((always_inline))

// The source lives in Run as a local the compiler keeps in registers: the
// hot steps are inlined into Run and take it by reference, the rare ones
// (floating point, conversion between character widths) work on a copy.
template <typename C, typename Feed>
class Engine {
public:
    using Src = Source<C, Feed>;

    Engine(Feed &feed, va_list *ap) : feed_(&feed), ap_(ap) {}

    // Scans `format` from the input whose first run is [start, end).
    int Run(const char *start, const char *end, const C *format);

private:
    Feed *feed_;
    va_list *ap_;
    int assigned_ = 0;
    bool processed_ = false; // a directive other than a literal completed
    bool error_ = false;     // format or parameter error
    unsigned char *wideSet_ = nullptr; // wide engine scan set (8 KiB, heap)

    // Skips input white space; false when the input ends first.
    static R274_HOT bool SkipSpace(Src &src)
    {
        if (src.Run() != 0 && !IsSpaceFor(src.At(0), C())) {
            return true; // the usual case: nothing to skip
        }
        for (;;) {
            const size_t n = src.Run();
            size_t k = 0;
            while (k < n && IsSpaceFor(src.At(k), C())) {
                ++k;
            }
            src.Take(k);
            if (k < n) {
                return true;
            }
            if (!src.More()) {
                return false;
            }
        }
    }

    // Runs a rare step on a copy of the source in memory, so the source
    // itself never has its address taken. The step's arguments are values:
    // a closure holding references would put what they name in memory.
    template <typename... Params, typename... Args>
    R274_HOT bool OnCopy(Src &src, bool (Engine::*step)(Src *, Params...), Args... args)
    {
        Src copy = src;
        const bool ok = (this->*step)(&copy, args...);
        src = copy;
        return ok;
    }

    template <unsigned int kRadix>
    static bool Digits(Src &src, bool is64, uint64_t &value, bool &overflow);
    template <unsigned int kBase>
    bool Number(Src &src, ScanSpec *spec);
    bool Store(const ScanSpec *spec, uint64_t v);
    static long long SecInputFloatSign(Src *src, FloatText<C> *t, long long ch, bool *ok);
    static long long SecInputFloatDigit(Src *src, FloatText<C> *t, long long ch, bool *ok);
    bool Float(Src *src, size_t width, bool suppress, bool toFloat);
    bool FloatField(Src *src, size_t width, bool suppress, bool toFloat, FloatText<C> *t);
    bool FloatFinish(bool suppress, bool toFloat, FloatText<C> *t);
    template <Conv::Kind kConv>
    bool Chars(Src &src, ScanSpec *spec, const C **format);
    template <typename Ends>
    bool Field(Src &src, ScanSpec *spec, size_t width, Ends ends);
    bool SetField(Src &src, ScanSpec *spec, size_t width, const C **format);
    template <typename Ends>
    bool CharRun(Src &src, ScanSpec *spec, size_t width, Ends ends);
    template <typename Ends>
    bool CharConvert(Src *src, void *dest, size_t destLeft, Dest::Width charWidth, Conv::Kind conv, size_t width,
                     Ends ends);
    static bool StoreUnit(Src *src, ScanSpec *spec, long long ch, bool *full);
    static void Terminate(const ScanSpec *spec);
    bool Count(const Src &src, const ScanSpec *spec);
    bool Convert(Src &src, ScanSpec *spec, const C **format);
    int Finish(Src &src);
};

// A terminator where the destination now points: after a field, or at its
// start when it is reset.
template <typename C, typename Feed>
void Engine<C, Feed>::Terminate(const ScanSpec *spec)
{
    if (spec->charWidth == Dest::Wide) {
        *static_cast<wchar_t *>(spec->dest) = L'\0';
    } else {
        *static_cast<char *>(spec->dest) = '\0';
    }
}

// Accumulates the digits of one radix in place, run after run, as far as
// the width and the input allow; true when there was at least one.
template <typename C, typename Feed>
template <unsigned int kRadix>
R274_HOT bool Engine<C, Feed>::Digits(Src &src, bool is64, uint64_t &value, bool &overflow)
{
    bool any = false;
    for (;;) {
        const size_t n = src.Run();
        size_t k = 0;
        for (; k < n; ++k) {
            const unsigned int c = src.At(k);
            const unsigned int d = kRadix == 10 ? c - '0' : DigitValue(c);
            if (d >= kRadix) {
                break;
            }
            DecodeDigit<kRadix>(is64, value, overflow, d);
        }
        src.Take(k);
        any = any || k != 0;
        if (k < n || !src.More()) {
            return any;
        }
    }
}

// kBase: 8, 10 or 16, or 0 for %i, whose prefix decides.
template <typename C, typename Feed>
template <unsigned int kBase>
R274_HOT bool Engine<C, Feed>::Number(Src &src, ScanSpec *spec)
{
    const Conv::Kind conv = spec->conv;
    if (kBase == 16 && conv == Conv::Pointer) {
        spec->isInt64 = true;
        spec->numberWidth = Size::LongLong;
    }
    unsigned int radix = kBase == 0 ? 10 : kBase;
    if (spec->widthSet) {
        src.Width(static_cast<size_t>(spec->width));
    }
    long long ch = src.SecGetChar();
    bool negative = false;
    if (ch == '+' || ch == '-') {
        negative = ch == '-';
        ch = src.SecGetChar();
    }
    bool digits = false;
    if ((kBase == 0 || (kBase == 16 && conv == Conv::Hex)) && ch == '0') {
        ch = src.SecGetChar();
        if (ch == 'x' || ch == 'X') {
            radix = 16;
            ch = src.SecGetChar();
        } else {
            digits = true; // the 0 itself
            if (kBase == 0) {
                radix = 8;
            }
        }
    }
    const bool is64 = spec->isInt64;
    uint64_t value = 0;
    bool overflow = false;
    if (ch >= 0) {
        src.SecUnGetChar(); // the digits start with it
        bool more;
        if (kBase == 10 || (kBase == 0 && radix == 10)) {
            more = Digits<10>(src, is64, value, overflow);
        } else if (kBase == 16 || (kBase == 0 && radix == 16)) {
            more = Digits<16>(src, is64, value, overflow);
        } else {
            more = Digits<8>(src, is64, value, overflow);
        }
        digits = digits || more;
    }
    if (spec->widthSet) {
        if (src.WidthEnded()) {
            src.LookPastWidth();
        }
        src.NoWidth();
    }
    if (!digits) {
        return false;
    }
    spec->number = value;
    spec->negative = negative;
    spec->overflow = overflow;
    const bool isSigned = conv == Conv::Decimal || conv == Conv::Integer;
    return Store(spec, is64 ? SecFinishNumber64(spec, isSigned) : SecFinishNumber(spec, isSigned));
}

// Stores a finished number with the width of its class.
template <typename C, typename Feed>
R274_HOT bool Engine<C, Feed>::Store(const ScanSpec *spec, uint64_t v)
{
    if (spec->suppress) {
        return true;
    }
    void *p = va_arg(*ap_, void *);
    if (p == nullptr) {
        error_ = true;
        return false;
    }
    if (spec->isInt64 || spec->numberWidth >= Size::Long) {
        *static_cast<uint64_t *>(p) = v;
    } else if (spec->numberWidth == Size::Int) {
        *static_cast<uint32_t *>(p) = static_cast<uint32_t>(v);
    } else if (spec->numberWidth == Size::Short) {
        *static_cast<uint16_t *>(p) = static_cast<uint16_t>(v);
    } else {
        *static_cast<uint8_t *>(p) = static_cast<uint8_t>(v);
    }
    ++assigned_;
    return true;
}

// An optional sign of the float text: '-' is kept, '+' dropped.
template <typename C, typename Feed>
R274_HOT long long Engine<C, Feed>::SecInputFloatSign(Src *src, FloatText<C> *t, long long ch, bool *ok)
{
    if (ch == '-') {
        *ok = FloatPush(t, ch);
        return *ok ? src->SecGetChar() : ch;
    }
    return ch == '+' ? src->SecGetChar() : ch;
}

// A run of decimal digits of the float text; returns the character after it.
template <typename C, typename Feed>
R274_HOT long long Engine<C, Feed>::SecInputFloatDigit(Src *src, FloatText<C> *t, long long ch, bool *ok)
{
    while (*ok && ch >= '0' && ch <= '9') {
        *ok = FloatPush(t, ch);
        ch = src->SecGetChar();
    }
    return ch;
}

// The float grammar: sign, digits, '.' and digits, 'e' or 'E' with sign and
// digits, each step limited by the field width; the text then goes to the
// platform's conversion. It takes what it needs of the record as values, so
// that Run's record never has its address taken and stays in registers. One
// call does the whole step: Run, which inlines each conversion twice, keeps
// it out of line, and the grammar is inlined into it.
template <typename C, typename Feed>
__attribute__((noinline)) bool Engine<C, Feed>::Float(Src *src, size_t width, bool suppress, bool toFloat)
{
    // The text lives only as long as the field; what it held is wiped.
    FloatText<C> text;
    text.used = true;
    const bool ok = FloatField(src, width, suppress, toFloat, &text);
    FloatWipe(&text);
    return ok;
}

template <typename C, typename Feed>
R274_HOT bool Engine<C, Feed>::FloatField(Src *src, size_t width, bool suppress, bool toFloat, FloatText<C> *t)
{
    if (width != kNoWidth) {
        src->Width(width);
    }
    bool ok = true;
    long long ch = SecInputFloatDigit(src, t, SecInputFloatSign(src, t, src->SecGetChar(), &ok), &ok);
    if (ok && ch == '.') {
        ok = FloatPush(t, ch);
        ch = SecInputFloatDigit(src, t, src->SecGetChar(), &ok);
    }
    if (ok && (ch == 'e' || ch == 'E')) {
        ok = FloatPush(t, ch);
        ch = SecInputFloatDigit(src, t, SecInputFloatSign(src, t, src->SecGetChar(), &ok), &ok);
    }
    NoteFloatText(t);
    if (ok && ch >= 0) {
        src->SecUnGetChar();
    }
    if (width != kNoWidth) {
        src->NoWidth();
    }
    if (!ok) {
        return false;
    }
    t->buf[t->len] = C('\0');
    return FloatFinish(suppress, toFloat, t);
}

// Converts the float text and stores the value.
template <typename C, typename Feed>
bool Engine<C, Feed>::FloatFinish(bool suppress, bool toFloat, FloatText<C> *t)
{
    bool ok = false;
    double value;
    if constexpr (sizeof(C) == 1) {
        value = FloatConvert(t->buf, &ok);
    } else {
        value = FloatConvert(t->buf, t->len, &ok);
    }
    if (!ok) {
        return false;
    }
    if (suppress) {
        return true;
    }
    void *p = va_arg(*ap_, void *);
    if (p == nullptr) {
        error_ = true;
        return false;
    }
    if (toFloat) {
        *static_cast<float *>(p) = static_cast<float>(value);
    } else {
        *static_cast<double *>(p) = value;
    }
    ++assigned_;
    return true;
}

// Stores one input character into a destination of the other width.
// Narrow engine, wide destination: a byte with the high bit set starts a
// multibyte sequence that is completed from the input until it converts (or
// is given up and stored as '?'). Wide engine, narrow destination: the
// character's multibyte bytes, and a character without any is skipped.
// Sets *full when there is no room.
template <typename C, typename Feed>
bool Engine<C, Feed>::StoreUnit(Src *src, ScanSpec *spec, long long ch, bool *full)
{
    if constexpr (sizeof(C) == 1) {
        if (spec->destLeft == 0) {
            *full = true;
            return false;
        }
        wchar_t wc = static_cast<wchar_t>(ch);
        if (ch >= 0x80) {
            char seq[6];
            size_t n = 1;
            seq[0] = static_cast<char>(ch);
            size_t maxLen = MB_CUR_MAX;
            if (maxLen > sizeof seq) {
                maxLen = sizeof seq;
            }
            for (;;) {
                std::mbstate_t st {};
                const size_t r = std::mbrtowc(&wc, seq, n, &st);
                if (r != static_cast<size_t>(-1) && r != static_cast<size_t>(-2)) {
                    break;
                }
                // Only an incomplete sequence can still convert; an invalid one
                // must not swallow the characters after it.
                if (r == static_cast<size_t>(-1)) {
                    wc = L'?';
                    break;
                }
                const long long more = n < maxLen ? src->SecGetChar() : kEof;
                if (more < 0) {
                    wc = L'?';
                    break;
                }
                seq[n++] = static_cast<char>(more);
            }
        }
        wchar_t *d = static_cast<wchar_t *>(spec->dest);
        *d = wc;
        spec->dest = d + 1;
        --spec->destLeft;
        return true;
    } else {
        static_assert(MB_LEN_MAX <= 32, "multibyte scratch too small");
        char bytes[32];
        std::mbstate_t st {};
        const size_t n = std::wcrtomb(bytes, static_cast<wchar_t>(ch), &st);
        if (n == static_cast<size_t>(-1) || n > 17) {
            return false;
        }
        if (n > spec->destLeft) {
            *full = true;
            return false;
        }
        char *d = static_cast<char *>(spec->dest);
        std::memcpy(d, bytes, n);
        spec->dest = d + n;
        spec->destLeft -= n;
        return true;
    }
}

// %c, %s and %[: the destination and its capacity, the set, then the field.
template <typename C, typename Feed>
template <Conv::Kind kConv>
R274_HOT bool Engine<C, Feed>::Chars(Src &src, ScanSpec *spec, const C **format)
{
    constexpr Conv::Kind conv = kConv;
    const bool wideDest = spec->charWidth == Dest::Wide;
    if (!spec->suppress) {
        spec->dest = va_arg(*ap_, void *);
        const unsigned int cap = va_arg(*ap_, unsigned int);
        if (spec->dest == nullptr) {
            error_ = true;
            return false;
        }
        if (cap == 0 || cap >= (wideDest ? kMaxWideCap : kMaxNarrowCap)) {
            return false;
        }
        spec->destLeft = cap - (conv == Conv::Char ? 0 : 1);
    }
    const size_t width = spec->widthSet ? static_cast<size_t>(spec->width) : (conv == Conv::Char ? 1 : kNoWidth);
    if constexpr (conv == Conv::String) {
        return Field(src, spec, width, [](unsigned int c) { return IsAsciiSpace(c); });
    } else if constexpr (conv == Conv::Char) {
        return Field(src, spec, width, [](unsigned int) { return false; });
    } else {
        return SetField(src, spec, width, format);
    }
}

// A field of the characters the destination width takes as they are (or
// that are only skipped): in place; otherwise one character at a time.
template <typename C, typename Feed>
template <typename Ends>
R274_HOT bool Engine<C, Feed>::Field(Src &src, ScanSpec *spec, size_t width, Ends ends)
{
    if ((spec->charWidth == Dest::Wide) == (sizeof(C) != 1) || spec->suppress) {
        return CharRun(src, spec, width, ends);
    }
    return OnCopy(src, &Engine::CharConvert<Ends>, spec->dest, spec->destLeft, spec->charWidth, spec->conv, width,
                  ends);
}

// %[: the set, parsed once from the format (just past '['), then the field.
template <typename C, typename Feed>
R274_HOT bool Engine<C, Feed>::SetField(Src &src, ScanSpec *spec, size_t width, const C **format)
{
    const C *end;
    if constexpr (sizeof(C) == 1) {
        ScanSet<char> set;
        end = set.Parse(*format);
        if (end != nullptr) {
            *format = end;
            return Field(src, spec, width, [&set](unsigned int c) { return !set.Has(c); });
        }
    } else {
        if (wideSet_ == nullptr) {
            wideSet_ = static_cast<unsigned char *>(gdx_seam::Allocate(ScanSet<wchar_t>::kBytes));
            if (wideSet_ == nullptr) {
                return false;
            }
        }
        ScanSet<wchar_t> set(wideSet_);
        end = set.Parse(*format);
        if (end != nullptr) {
            *format = end;
            return Field(src, spec, width, [&set](unsigned int c) { return !set.Has(c); });
        }
    }
    // The format ends inside the set.
    if (!spec->suppress) {
        Terminate(spec);
    }
    return false;
}

// A field whose characters are stored as they are (or only skipped): run
// after run in place, up to the first character that ends it, the width or
// the input's end. A character that arrives with the room used up stays
// unread; what fit is stored and the destination is then reset.
template <typename C, typename Feed>
template <typename Ends>
R274_HOT bool Engine<C, Feed>::CharRun(Src &src, ScanSpec *spec, size_t width, Ends ends)
{
    // The record's fields in locals: the stores below may alias it.
    const bool suppress = spec->suppress;
    C *const d = static_cast<C *>(spec->dest);
    const size_t room = suppress ? kNoWidth : spec->destLeft;
    size_t stored = 0;
    if (width != kNoWidth) {
        src.Width(width);
    }
    bool fits = true;
    for (;;) {
        // The run in a local: a store into the destination may alias the source.
        const char *const p = src.Here();
        const size_t n = src.Run();
        const size_t m = n < room - stored ? n : room - stored; // what there is room for
        size_t k = 0;
        if (suppress) {
            while (k < m && !ends(UnitAt<C>(p + k * sizeof(C)))) {
                ++k;
            }
        } else {
            for (; k < m; ++k) {
                const unsigned int u = UnitAt<C>(p + k * sizeof(C));
                if (ends(u)) {
                    break;
                }
                d[stored + k] = static_cast<C>(u);
            }
        }
        src.Take(k);
        stored += k;
        if (k < m) {
            break; // a character ended the field
        }
        if (m < n) {
            // The room is used up with a character in place: unless it ends
            // the field, it arrives with no room for it and stays unread.
            fits = ends(UnitAt<C>(p + k * sizeof(C)));
            break;
        }
        if (!src.More()) {
            break;
        }
    }
    if (width != kNoWidth) {
        src.NoWidth();
    }
    if (!fits) {
        d[0] = C('\0'); // what fit is stored, then the field is reset
        return false;
    }
    if (stored == 0) {
        return false;
    }
    if (!suppress) {
        if (spec->conv != Conv::Char) {
            d[stored] = C('\0');
        }
        ++assigned_;
    }
    return true;
}

// A field stored with the other character width: one character at a time,
// the width counting characters, however many bytes each takes. It takes
// what it needs of the record as values, as Float does.
template <typename C, typename Feed>
template <typename Ends>
bool Engine<C, Feed>::CharConvert(Src *src, void *dest, size_t destLeft, Dest::Width charWidth, Conv::Kind conv,
                                  size_t width, Ends ends)
{
    ScanSpec field {};
    field.dest = dest;
    field.destLeft = destLeft;
    field.charWidth = charWidth;
    field.conv = conv;
    ScanSpec *const spec = &field;
    void *const start = spec->dest;
    bool any = false;
    for (; width != 0; --width) {
        const long long ch = src->SecGetChar();
        if (ch < 0) {
            break;
        }
        if (ends(static_cast<unsigned int>(ch))) {
            src->SecUnGetChar();
            break;
        }
        bool full = false;
        if (!StoreUnit(src, spec, ch, &full)) {
            if (full) {
                src->SecUnGetChar();
                spec->dest = start;
                Terminate(spec);
                return false;
            }
            continue; // not convertible into the destination: skipped
        }
        any = true;
    }
    if (!any) {
        return false;
    }
    if (spec->conv != Conv::Char) {
        Terminate(spec);
    }
    ++assigned_;
    return true;
}

// %n: the characters consumed so far, stored by the width class.
template <typename C, typename Feed>
R274_HOT bool Engine<C, Feed>::Count(const Src &src, const ScanSpec *spec)
{
    if (spec->suppress) {
        return true;
    }
    void *p = va_arg(*ap_, void *);
    if (p == nullptr) {
        error_ = true;
        return false;
    }
    const long long count = src.Consumed();
    if (spec->isInt64 || spec->numberWidth >= Size::Long) {
        *static_cast<int64_t *>(p) = count;
    } else if (spec->numberWidth == Size::Int) {
        *static_cast<int32_t *>(p) = static_cast<int32_t>(count);
    } else if (spec->numberWidth == Size::Short) {
        *static_cast<int16_t *>(p) = static_cast<int16_t>(count);
    } else {
        *static_cast<int8_t *>(p) = static_cast<int8_t>(count);
    }
    return true;
}

template <typename C, typename Feed>
int Engine<C, Feed>::Finish(Src &src)
{
    if (wideSet_ != nullptr) {
        std::free(wideSet_);
        wideSet_ = nullptr;
    }
    src.Finish();
    if (src.AtEnd()) {
        return (assigned_ == 0 && !processed_) ? -1 : assigned_;
    }
    return error_ ? kEngineError : assigned_;
}

// One conversion, the record decoded and the format past its character.
// False ends the scan.
template <typename C, typename Feed>
R274_HOT bool Engine<C, Feed>::Convert(Src &src, ScanSpec *spec, const C **format)
{
    const C *&f = *format;
    // Every conversion but %c, %[ and %n first skips input white space;
    // meeting the end there ends the scan.
    bool ok;
    switch (spec->conv) {
    case Conv::Count:
        ok = Count(src, spec);
        break;
    case Conv::Char:
        ok = Chars<Conv::Char>(src, spec, &f);
        break;
    case Conv::Set:
        ok = Chars<Conv::Set>(src, spec, &f);
        break;
    case Conv::String:
        ok = SkipSpace(src) && Chars<Conv::String>(src, spec, &f);
        break;
    case Conv::Decimal:
    case Conv::Unsigned:
        ok = SkipSpace(src) && Number<10>(src, spec);
        break;
    case Conv::Integer:
        ok = SkipSpace(src) && Number<0>(src, spec);
        break;
    case Conv::Octal:
        ok = SkipSpace(src) && Number<8>(src, spec);
        break;
    case Conv::Hex:
    case Conv::Pointer:
        ok = SkipSpace(src) && Number<16>(src, spec);
        break;
    case Conv::FloatE:
    case Conv::FloatF:
    case Conv::FloatG:
        ok = SkipSpace(src) && OnCopy(src, &Engine::Float, spec->widthSet ? static_cast<size_t>(spec->width) : kNoWidth,
                                      spec->suppress, spec->numberWidth < Size::Long);
        break;
    default: {
        // A literal character after '%' ('%%' among them) must match.
        if (!SkipSpace(src)) {
            ok = false;
            break;
        }
        const long long ch = src.SecGetChar();
        if (ch == static_cast<long long>(spec->rawConv)) {
            return true; // a literal: nothing processed
        }
        if (ch >= 0) {
            src.SecUnGetChar();
        }
        error_ = true;
        ok = false;
        break;
    }
    }
    if (ok) {
        processed_ = true;
    }
    return ok;
}

// The engine starts on a cache line, so that where its hot loops fall does
// not shift with the size of whatever the linker put before it.
template <typename C, typename Feed>
__attribute__((aligned(64))) int Engine<C, Feed>::Run(const char *start, const char *end, const C *format)
{
    Src src(*feed_, start, end);
    const C *f = format;
    for (;;) {
        const unsigned int fc = Unit(*f);
        if (fc != '%') {
            if (fc == 0) {
                break;
            }
            if (IsSpaceFor(fc, C())) {
                (void)SkipSpace(src);
                do {
                    ++f;
                } while (IsSpaceFor(Unit(*f), C()));
                continue;
            }
            const long long ch = src.SecGetChar();
            if (ch != static_cast<long long>(fc)) {
                if (ch >= 0) {
                    src.SecUnGetChar();
                }
                break;
            }
            ++f;
            continue;
        }
        ++f;
        bool ok;
        if (IsBareConversion(Unit(*f))) {
            // No '*', width or length modifier: what the decoder would find.
            // A record of its own, so each conversion is inlined with these
            // constants folded in.
            ScanSpec spec;
            SetBareSpec(&spec, Unit(*f));
            ++f; // past the conversion character
            ok = Convert(src, &spec, &f);
        } else {
            // The record the decoder fills lives in memory; the format
            // position goes to it as a copy, so that Run keeps it in a
            // register.
            ScanSpec decoded;
            ResetSpec(&decoded);
            const C *at = f;
            const bool decodedOk = SecDecodeScanFlag(&at, &decoded);
            f = at;
            if (!decodedOk) {
                error_ = true;
                break;
            }
            if (decoded.widthSet && decoded.width == 0) {
                break;
            }
            if (decoded.rawConv == '{' || decoded.rawConv == 0) {
                break;
            }
            ++f; // past the conversion character
            ok = Convert(src, &decoded, &f);
        }
        if (!ok) {
            break;
        }
    }
    return Finish(src);
}

// Scans a string of `bytes` bytes; ap is consumed in place.
template <typename C>
int SecScanString(const char *text, size_t bytes, const C *format, va_list *ap)
{
    StringFeed feed;
    Engine<C, StringFeed> engine(feed, ap);
    return engine.Run(text, text + bytes, format);
}

// A stream record as the exported routines build it: a known kind, a string
// of at most 0x7FFFFFFF bytes (a wide string is counted in bytes), or a
// platform stream.
inline bool StreamUsable(const SecInputStream *stream)
{
    if (stream == nullptr) {
        return false;
    }
    switch (stream->kind) {
        case kStreamString:
            return stream->cur != nullptr && stream->remaining <= 0x7FFFFFFF;
        case kStreamFile:
        case kStreamStdin:
            return stream->file != nullptr;
        default:
            return false;
    }
}

template <typename C>
int SecInputImpl(SecInputStream *stream, const C *format, va_list args)
{
    // The engines are exported: a caller may hand them anything, not only a
    // record one of our routines built.
    if (!StreamUsable(stream) || format == nullptr) {
        return -1;
    }
    va_list ap;
    va_copy(ap, args);
    int r;
    if (stream->kind == kStreamString) {
        r = SecScanString<C>(stream->cur, stream->remaining, format, &ap);
    } else if (StreamRefused(stream->file)) {
        r = -1;
    } else {
        LockStream(stream->file);
        {
            StreamFeed feed(stream->file, sizeof(C) != 1, stream->kind == kStreamFile);
            Engine<C, StreamFeed> engine(feed, &ap);
            const Window first = feed.Open();
            r = engine.Run(first.start, first.end, format);
        }
        UnlockStream(stream->file);
    }
    va_end(ap);
    return r;
}

} // namespace gdx_input

#endif
