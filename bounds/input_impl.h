// Bounded formatted input: the stream record, the conversion record and the
// engine shared by the narrow (char) and wide (wchar_t) routines. Limits are
// enforced where a character is fetched or stored, not in every conversion.
#ifndef R274_BOUNDS_INPUT_IMPL_H
#define R274_BOUNDS_INPUT_IMPL_H

#include "guardex.h"
#include "bounds/alloc_seam.h"

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

// Stream kinds; kBuffered is added once a file stream has its block buffer.
enum : int {
    kStreamString = 1,
    kStreamFile = 2,
    kStreamStdin = 4,
    kStreamBuffered = 8,
};

struct SecInputStream {
    int kind;
    const char *cur;      // next byte to serve (string or block buffer)
    size_t remaining;     // narrow: characters left; wide: bytes left
    const char *base;     // start of a string stream
    FILE *file;           // platform stream (file or standard input)
    char *block;          // heap block buffer of a file stream
    long consumed;        // bytes served from a file stream, minus push-backs
    long startPos;        // file position at the first read
    long long served;     // characters served by a file or standard-input stream
};

namespace gdx_input {

constexpr long long kEof = -1;
constexpr long long kNotRead = -2; // the field width stopped the read
constexpr size_t kFileBlock = 1024;
constexpr size_t kBlockAlloc = 1028;
constexpr size_t kBlockAllocWide = 1030;
constexpr int kFloatLocal = 350;
constexpr size_t kFloatGrowLimit = 214748360;
constexpr int kWidthLimit = 21474836;
constexpr uint32_t kMaxNarrowCap = 0x80000000u; // capacities must stay below
constexpr uint32_t kMaxWideCap = 0x20000000u;
constexpr int kEngineError = -2;

void SecInitStringStream(SecInputStream *s, const char *text, size_t units);
void SecInitFileStream(SecInputStream *s, FILE *file);
void SecInitStdStream(SecInputStream *s, FILE *file);
// Reading file and standard-input streams (string streams are read inline
// by the engine).
long long SecGetCharFile(SecInputStream *s);
long long SecGetCharFileW(SecInputStream *s);
void SecUnGetCharFile(SecInputStream *s, long long ch);
void SecUnGetCharFileW(SecInputStream *s, long long ch);
// Repositions a buffered file stream after what was consumed and frees its buffer.
void SecCloseStream(SecInputStream *s);

// One conversion specification as decoded after '%'.
struct ScanSpec {
    int numberWidth;       // -1 char, 0 short, 1 int, 2 long, 3 long long
    int isInt64;
    signed char charWidth; // 1 wide, -1 narrow, 0 undecided
    bool suppress;
    bool widthSet;
    int width;
    unsigned int conv;     // folded conversion character
    unsigned int rawConv;  // as written
    uint64_t number;
    bool negative;
    bool overflow;
    void *dest;
    size_t destLeft;
};

inline bool IsAsciiSpace(long long c)
{
    // One compare and a bit test: '\t' to '\r' and ' '; negative values
    // (end of input) wrap to large ones and fail the compare.
    constexpr uint64_t kSpaces = (uint64_t {1} << ' ') | 0x3E00u;
    const auto u = static_cast<unsigned long long>(c);
    return u <= ' ' && ((kSpaces >> u) & 1u) != 0;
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

template <typename C>
inline unsigned int UnitAt(const char *p)
{
    if constexpr (sizeof(C) == 1) {
        return static_cast<unsigned char>(*p);
    } else {
        uint32_t unit;
        std::memcpy(&unit, p, sizeof unit);
        return unit;
    }
}

inline unsigned int DigitValue(unsigned int c)
{
    if (c - '0' < 10) {
        return c - '0';
    }
    const unsigned int lower = c | 0x20u;
    return (lower - 'a' < 6) ? lower - 'a' + 10 : 99;
}

inline unsigned int FoldConv(unsigned int c)
{
    return (c >= 'A' && c <= '[') ? (c | 0x20u) : c;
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
                spec->numberWidth = -1;
            } else {
                spec->numberWidth = 0;
            }
            spec->charWidth = -1;
        } else if (c == 'l') {
            ++f;
            if (Unit(*f) == 'l') {
                ++f;
                spec->numberWidth = 3;
            } else {
                spec->numberWidth = 2;
                spec->charWidth = 1;
            }
            spec->isInt64 = 1;
        } else if (c == 'L' || c == 'j' || c == 'q' || c == 't' || c == 'z') {
            ++f;
            spec->numberWidth = 3;
            spec->isInt64 = 1;
        } else if (c == 'w') {
            ++f;
            spec->charWidth = 1;
        } else if (c == 'F' || c == 'N') {
            ++f;
        } else if (c == 'I') {
            const unsigned int n1 = Unit(f[1]);
            if (n1 == '6' && Unit(f[2]) == '4') {
                f += 3;
                spec->isInt64 = 1;
            } else if (n1 == '3' && Unit(f[2]) == '2') {
                f += 3;
                spec->isInt64 = 0;
            } else if (n1 == 'd' || n1 == 'i' || n1 == 'o' || n1 == 'x' || n1 == 'X') {
                ++f;
                spec->isInt64 = 1;
            } else {
                // A lone I is the conversion itself and reads like %i.
                spec->isInt64 = 1;
                break;
            }
        } else {
            break;
        }
    }
    spec->rawConv = Unit(*f);
    spec->conv = FoldConv(spec->rawConv);
    if (spec->charWidth == 0) {
        spec->charWidth = (spec->rawConv == 'C' || spec->rawConv == 'S') ? 1 : -1;
    }
    *format = f;
    return true;
}

// A conversion character that can directly follow '%': a lower-case letter
// the decoder does not take as a length modifier, or '['.
inline bool IsBareConversion(unsigned int c)
{
    constexpr uint32_t kModifiers = (1u << ('h' - 'a')) | (1u << ('j' - 'a')) | (1u << ('l' - 'a')) |
                                    (1u << ('q' - 'a')) | (1u << ('t' - 'a')) | (1u << ('w' - 'a')) |
                                    (1u << ('z' - 'a'));
    if (c - 'a' < 26) {
        return ((kModifiers >> (c - 'a')) & 1u) == 0;
    }
    return c == '[';
}

inline void ResetSpec(ScanSpec *spec)
{
    std::memset(spec, 0, sizeof *spec);
    spec->numberWidth = 1;
}

// The specification of a conversion character right after '%', field by
// field (cheaper than clearing the record and writing over it).
inline void SetBareSpec(ScanSpec *spec, unsigned int rawConv, unsigned int conv)
{
    spec->numberWidth = 1;
    spec->isInt64 = 0;
    spec->charWidth = -1;
    spec->suppress = false;
    spec->widthSet = false;
    spec->width = 0;
    spec->conv = conv;
    spec->rawConv = rawConv;
    spec->number = 0;
    spec->negative = false;
    spec->overflow = false;
    spec->dest = nullptr;
    spec->destLeft = 0;
}

// Skips over a scan set body: p points just past '[' (or '[^' when skipped by
// the caller); returns the position past ']' or null when the format ends.
template <typename C>
const C *SkipScanSet(const C *p)
{
    if (*p == C('^')) {
        ++p;
    }
    if (*p == C(']')) {
        ++p;
    }
    while (*p != C(']')) {
        if (*p == C('\0')) {
            return nullptr;
        }
        ++p;
    }
    return p + 1;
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
    if (spec.conv != 'c' && spec.conv != 's' && spec.conv != '{') {
        return;
    }
    if (spec.rawConv == '{') {
        return;
    }
    if (spec.conv == '{' && SkipScanSet(p + 1) == nullptr) {
        return;
    }
    if (!inputEmpty && spec.conv != 's') {
        return;
    }
    void *dest = va_arg(*ap, void *);
    const unsigned int cap = va_arg(*ap, unsigned int);
    if (dest != nullptr && cap != 0) {
        if (spec.charWidth > 0) {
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

// Accumulates the digits of one radix from p, at most `avail` units; returns
// how many were taken.
template <typename C, unsigned int kRadix>
size_t ScanDigits(const char *p, size_t avail, uint64_t &value, bool &overflow)
{
    size_t k = 0;
    for (; k < avail; ++k, p += sizeof(C)) {
        const unsigned int d = kRadix == 10 ? UnitAt<C>(p) - '0' : DigitValue(UnitAt<C>(p));
        if (d >= kRadix) {
            break;
        }
        if constexpr (kRadix == 10) {
            SecDecodeNumber64Decimal(value, overflow, d);
        } else if constexpr (kRadix == 16) {
            SecDecodeNumber64Hex(value, overflow, d);
        } else {
            SecDecodeNumber64Octal(value, overflow, d);
        }
    }
    return k;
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
    if (spec->numberWidth == 1) {
        if (isSigned) {
            if (!spec->negative) {
                return (spec->overflow || v >= kSignBit) ? ~uint64_t {0} : v;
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
bool FloatPush(FloatText<C> *t, long long ch)
{
    if (t->len + 1 >= t->cap && !SecExtendFloatLen(t)) {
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

// ---- scan sets ----------------------------------------------------------

// The narrow engine's 256 members in words, so a range is a few masks and a
// membership test one shift.
struct NarrowScanSet {
    static constexpr unsigned int kBits = 256;
    uint64_t w[4] = {0, 0, 0, 0};

    void Add(unsigned int c)
    {
        if (c < kBits) {
            w[c >> 6] |= uint64_t {1} << (c & 63);
        }
    }
    void AddRange(unsigned int lo, unsigned int hi) // lo <= hi < kBits
    {
        if (lo >> 6 == hi >> 6) { // the usual a-z or 0-9: one word
            w[lo >> 6] |= (~uint64_t {0} >> (63 - (hi & 63))) & (~uint64_t {0} << (lo & 63));
            return;
        }
        for (unsigned int i = lo >> 6; i <= hi >> 6; ++i) {
            const unsigned int from = i == lo >> 6 ? (lo & 63) : 0;
            const unsigned int to = i == hi >> 6 ? (hi & 63) : 63;
            w[i] |= (~uint64_t {0} >> (63 - to)) & (~uint64_t {0} << from);
        }
    }
    void Invert()
    {
        for (uint64_t &x : w) {
            x = ~x;
        }
    }
    bool Has(unsigned int c) const // c < kBits
    {
        return ((w[c >> 6] >> (c & 63)) & 1u) != 0;
    }
};

// The wide engine's 65536 members, a bit per character in a heap buffer.
struct WideScanSet {
    static constexpr unsigned int kBits = 65536;
    unsigned char *set;

    void Add(unsigned int c)
    {
        if (c < kBits) {
            set[c >> 3] = static_cast<unsigned char>(set[c >> 3] | (1u << (c & 7)));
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
            set[loByte] = static_cast<unsigned char>(set[loByte] | (loMask & hiMask));
        } else {
            set[loByte] = static_cast<unsigned char>(set[loByte] | loMask);
            std::memset(set + loByte + 1, 0xFF, hiByte - loByte - 1);
            set[hiByte] = static_cast<unsigned char>(set[hiByte] | hiMask);
        }
    }
    bool Has(unsigned int c) const // c < kBits
    {
        return ((set[c >> 3] >> (c & 7)) & 1u) != 0;
    }
};

// ---- the engine ---------------------------------------------------------

// kStr: the stream is a string, read inline without calls into the stream
// functions, so the character loops keep their state in registers.
template <typename C, bool kStr>
class Engine {
public:
    Engine(SecInputStream *stream, va_list *ap) : s_(stream), ap_(ap)
    {
        if constexpr (kStr) {
            cur_ = stream->cur;
            rem_ = stream->remaining;
            base_ = stream->base;
        }
    }

    // A string scanned without a stream record: nothing to write back.
    Engine(const char *text, size_t bytes, va_list *ap)
        : s_(nullptr), ap_(ap), cur_(text), rem_(bytes), base_(text)
    {
        static_assert(kStr, "only a string is scanned without a stream record");
    }

    int Run(const C *format);

private:
    SecInputStream *s_;
    va_list *ap_;
    // A string stream's cursor, held here so the character loops keep it in
    // registers; written back when the call finishes.
    const char *cur_ = nullptr;
    size_t rem_ = 0;
    const char *base_ = nullptr;
    bool eof_ = false;       // a read met the end of input (it stays there)
    int assigned_ = 0;
    bool processed_ = false; // a directive other than a literal completed
    bool error_ = false;     // format or parameter error
    int left_ = 0;           // characters the field width still allows
    FloatText<C> ftext_;
    unsigned char *wideSet_ = nullptr; // wide engine scan set (8 KiB, heap)

    long long SecGetChar()
    {
        long long ch;
        if constexpr (kStr) {
            if (rem_ < sizeof(C)) {
                eof_ = true;
                return kEof;
            }
            if constexpr (sizeof(C) == 1) {
                ch = static_cast<unsigned char>(*cur_);
            } else {
                uint32_t unit;
                std::memcpy(&unit, cur_, sizeof unit);
                ch = unit;
            }
            cur_ += sizeof(C);
            rem_ -= sizeof(C);
            return ch;
        } else {
            ch = sizeof(C) == 1 ? SecGetCharFile(s_) : SecGetCharFileW(s_);
            if (ch == kEof) {
                eof_ = true;
            }
            return ch;
        }
    }

    void SecUnGetChar(long long ch)
    {
        if (ch < 0) {
            return;
        }
        if constexpr (kStr) {
            cur_ -= sizeof(C);
            rem_ += sizeof(C);
        } else if constexpr (sizeof(C) == 1) {
            SecUnGetCharFile(s_, ch);
        } else {
            SecUnGetCharFileW(s_, ch);
        }
    }

    // Characters consumed so far: a string stream knows it from its position.
    long long Consumed() const
    {
        if constexpr (kStr) {
            return static_cast<long long>(static_cast<size_t>(cur_ - base_) / sizeof(C));
        }
        return s_->served;
    }

    // Next character of a field, or kNotRead when the width is used up.
    long long FieldGet()
    {
        if (left_ == 0) {
            return kNotRead;
        }
        --left_;
        return SecGetChar();
    }

    // Skips input white space; false at end of input.
    bool SkipSpace()
    {
        if constexpr (kStr) {
            return SkipStringSpace();
        } else {
            long long ch;
            do {
                ch = SecGetChar();
            } while (IsSpaceFor(ch, C()));
            if (ch == kEof) {
                return false;
            }
            SecUnGetChar(ch);
            return true;
        }
    }

    // A string's white space at once; meeting the end of the input is noted
    // (and the result is false then).
    bool SkipStringSpace()
    {
        const char *p = cur_;
        size_t rem = rem_;
        while (rem >= sizeof(C) && IsSpaceFor(UnitAt<C>(p), C())) {
            p += sizeof(C);
            rem -= sizeof(C);
        }
        cur_ = p;
        rem_ = rem;
        if (rem < sizeof(C)) {
            eof_ = true;
            return false;
        }
        return true;
    }

    bool Number(ScanSpec *spec);
    bool Float(ScanSpec *spec);
    bool FloatTextFromString(FloatText<C> *t);
    bool FloatFinish(ScanSpec *spec, FloatText<C> *t);
    bool Chars(ScanSpec *spec, const C **format);
    template <typename Ends>
    bool CharsFromString(ScanSpec *spec, int left, Ends ends);
    bool CharsDone(ScanSpec *spec, bool any);
    template <typename Set>
    bool BuildSet(const C **format, Set &set, bool *invert);
    bool StoreUnit(ScanSpec *spec, long long ch, bool *full);
    void ResetDest(const ScanSpec *spec);
    int Finish();
};

template <typename C, bool kStr>
void Engine<C, kStr>::ResetDest(const ScanSpec *spec)
{
    if (spec->charWidth > 0) {
        *static_cast<wchar_t *>(spec->dest) = L'\0';
    } else {
        *static_cast<char *>(spec->dest) = '\0';
    }
}

// Stores one input character. Same width: as it is. Narrow engine, wide
// destination: a byte with the high bit set starts a multibyte sequence that
// is completed from the input until it converts (or is given up and stored
// as '?'). Wide engine, narrow destination: the character's multibyte bytes,
// and a character without any is skipped. Sets *full when there is no room.
template <typename C, bool kStr>
bool Engine<C, kStr>::StoreUnit(ScanSpec *spec, long long ch, bool *full)
{
    const bool wideDest = spec->charWidth > 0;
    if (wideDest == (sizeof(C) != 1)) {
        if (spec->destLeft == 0) {
            *full = true;
            return false;
        }
        C *d = static_cast<C *>(spec->dest);
        *d = static_cast<C>(ch);
        spec->dest = d + 1;
        --spec->destLeft;
        return true;
    }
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
                const long long more = n < maxLen ? SecGetChar() : kEof;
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

template <typename C, bool kStr>
bool Engine<C, kStr>::Number(ScanSpec *spec)
{
    const unsigned int conv = spec->conv;
    unsigned int radix = (conv == 'o') ? 8 : ((conv == 'x' || conv == 'p') ? 16 : 10);
    if (conv == 'p') {
        spec->isInt64 = 1;
        spec->numberWidth = 3;
    }
    int left = spec->widthSet ? spec->width : INT_MAX;
    // A string's cursor stays in locals until the field is over.
    const char *in = cur_;
    size_t rem = rem_;
    bool atEnd = false;
    auto next = [&]() -> long long {
        if (left == 0) {
            return kNotRead;
        }
        --left;
        if constexpr (kStr) {
            if (rem < sizeof(C)) {
                atEnd = true;
                return kEof;
            }
            const unsigned int c = UnitAt<C>(in);
            in += sizeof(C);
            rem -= sizeof(C);
            return c;
        } else {
            return SecGetChar();
        }
    };
    long long ch = next();
    bool negative = false;
    if (ch == '+' || ch == '-') {
        negative = (ch == '-');
        ch = next();
    }
    bool digits = false;
    if ((conv == 'x' || conv == 'i') && ch == '0') {
        ch = next();
        if (ch == 'x' || ch == 'X') {
            radix = 16;
            ch = next();
        } else {
            digits = true; // the 0 itself
            if (conv == 'i') {
                radix = 8;
            }
        }
    }
    const bool wide64 = spec->isInt64 != 0;
    uint64_t value = 0;
    bool overflow = false;
    auto accumulate = [&](unsigned int d) {
        if (radix == 10) {
            wide64 ? SecDecodeNumber64Decimal(value, overflow, d) : SecDecodeNumberDecimal(value, overflow, d);
        } else if (radix == 16) {
            wide64 ? SecDecodeNumber64Hex(value, overflow, d) : SecDecodeNumberHex(value, overflow, d);
        } else {
            wide64 ? SecDecodeNumber64Octal(value, overflow, d) : SecDecodeNumberOctal(value, overflow, d);
        }
    };
    if constexpr (kStr) {
        // Digits straight from the string, over what the width and the input
        // both allow; the outcome (consumed, end of input met) is the same as
        // fetching them one by one.
        if (ch >= 0) {
            in -= sizeof(C);
            rem += sizeof(C);
            ++left;
        }
        if (ch != kEof) {
            size_t avail = rem / sizeof(C);
            if (static_cast<size_t>(left) < avail) {
                avail = static_cast<size_t>(left);
            }
            // The 32-bit decoders accumulate exactly like the 64-bit ones.
            const size_t k = radix == 10 ? ScanDigits<C, 10>(in, avail, value, overflow)
                             : radix == 16 ? ScanDigits<C, 16>(in, avail, value, overflow)
                                           : ScanDigits<C, 8>(in, avail, value, overflow);
            digits = digits || k != 0;
            in += k * sizeof(C);
            rem -= k * sizeof(C);
            left -= static_cast<int>(k);
            if (k == avail && left != 0) {
                atEnd = true;
            }
        }
        cur_ = in;
        rem_ = rem;
        if (atEnd) {
            eof_ = true;
        }
        ch = kNotRead; // nothing left to push back
    } else {
        for (;; ch = next()) {
            const unsigned int d = ch >= 0 ? DigitValue(static_cast<unsigned int>(ch)) : 99;
            if (d >= radix) {
                break;
            }
            digits = true;
            accumulate(d);
        }
    }
    SecUnGetChar(ch);
    if (!digits) {
        return false;
    }
    spec->number = value;
    spec->negative = negative;
    spec->overflow = overflow;
    const bool isSigned = (conv == 'd' || conv == 'i');
    const uint64_t v = wide64 ? SecFinishNumber64(spec, isSigned) : SecFinishNumber(spec, isSigned);
    if (spec->suppress) {
        return true;
    }
    void *p = va_arg(*ap_, void *);
    if (p == nullptr) {
        error_ = true;
        return false;
    }
    if (wide64 || spec->numberWidth >= 2) {
        *static_cast<uint64_t *>(p) = v;
    } else if (spec->numberWidth == 1) {
        *static_cast<uint32_t *>(p) = static_cast<uint32_t>(v);
    } else if (spec->numberWidth == 0) {
        *static_cast<uint16_t *>(p) = static_cast<uint16_t>(v);
    } else {
        *static_cast<uint8_t *>(p) = static_cast<uint8_t>(v);
    }
    ++assigned_;
    return true;
}

template <typename C, bool kStr>
bool Engine<C, kStr>::Float(ScanSpec *spec)
{
    FloatText<C> *t = &ftext_;
    t->used = true;
    t->len = 0;
    left_ = spec->widthSet ? spec->width : INT_MAX;
    if constexpr (kStr) {
        if (t->heap == nullptr && FloatTextFromString(t)) {
            return FloatFinish(spec, t);
        }
        // Too long for the local buffer: nothing was consumed, read it again
        // the general way.
    }
    bool grown = true;
    auto sign = [&](long long c) { // SecInputFloatSign
        if (c == '-') {
            grown = grown && FloatPush(t, c);
            return FieldGet();
        }
        return c == '+' ? FieldGet() : c;
    };
    auto digitsRun = [&](long long c) { // SecInputFloatDigit
        while (c >= '0' && c <= '9' && grown) {
            grown = FloatPush(t, c);
            c = FieldGet();
        }
        return c;
    };
    long long ch = sign(FieldGet());
    ch = digitsRun(ch);
    if (ch == '.' && grown) {
        grown = FloatPush(t, ch);
        ch = digitsRun(FieldGet());
    }
    if ((ch == 'e' || ch == 'E') && grown) {
        grown = FloatPush(t, ch);
        ch = digitsRun(sign(FieldGet()));
    }
    NoteFloatText(t);
    if (!grown) {
        return false;
    }
    SecUnGetChar(ch);
    t->buf[t->len] = C('\0');
    return FloatFinish(spec, t);
}

// The float text of a string field built in the local buffer, as the general
// reading does; false, with nothing consumed, when it would need to grow.
template <typename C, bool kStr>
bool Engine<C, kStr>::FloatTextFromString(FloatText<C> *t)
{
    const char *in = cur_;
    size_t rem = rem_;
    int left = left_;
    bool atEnd = false;
    C *const out = t->local;
    size_t len = 0;
    bool fits = true;
    auto get = [&]() -> long long {
        if (left == 0) {
            return kNotRead;
        }
        --left;
        if (rem < sizeof(C)) {
            atEnd = true;
            return kEof;
        }
        const unsigned int c = UnitAt<C>(in);
        in += sizeof(C);
        rem -= sizeof(C);
        return c;
    };
    auto push = [&](long long c) {
        if (len + 1 >= kFloatLocal) {
            fits = false;
            return;
        }
        out[len++] = static_cast<C>(c);
    };
    auto sign = [&](long long c) {
        if (c == '-') {
            push(c);
            return get();
        }
        return c == '+' ? get() : c;
    };
    auto digitsRun = [&](long long c) {
        while (c >= '0' && c <= '9' && fits) {
            push(c);
            c = get();
        }
        return c;
    };
    long long ch = digitsRun(sign(get()));
    if (ch == '.' && fits) {
        push(ch);
        ch = digitsRun(get());
    }
    if ((ch == 'e' || ch == 'E') && fits) {
        push(ch);
        ch = digitsRun(sign(get()));
    }
    if (!fits) {
        return false;
    }
    if (ch >= 0) {
        in -= sizeof(C);
        rem += sizeof(C);
    }
    cur_ = in;
    rem_ = rem;
    left_ = left;
    if (atEnd) {
        eof_ = true;
    }
    out[len] = C('\0');
    t->len = len;
    NoteFloatText(t);
    return true;
}

// Converts the float text and stores the value.
template <typename C, bool kStr>
bool Engine<C, kStr>::FloatFinish(ScanSpec *spec, FloatText<C> *t)
{
    bool ok = false;
    double value;
    if constexpr (sizeof(C) == 1) {
        value = FloatConvert(reinterpret_cast<const char *>(t->buf), &ok);
    } else {
        value = FloatConvert(reinterpret_cast<const wchar_t *>(t->buf), t->len, &ok);
    }
    if (!ok) {
        return false;
    }
    if (spec->suppress) {
        return true;
    }
    void *p = va_arg(*ap_, void *);
    if (p == nullptr) {
        error_ = true;
        return false;
    }
    if (spec->numberWidth < 2) {
        *static_cast<float *>(p) = static_cast<float>(value);
    } else {
        *static_cast<double *>(p) = value;
    }
    ++assigned_;
    return true;
}

// Fills the scan set from the format (pointing just past '['); false when the
// format ends inside the set.
template <typename C, bool kStr>
template <typename Set>
bool Engine<C, kStr>::BuildSet(const C **format, Set &set, bool *invert)
{
    const C *f = *format;
    *invert = false;
    if (*f == C('^')) {
        *invert = true;
        ++f;
    }
    if (*f == C(']')) {
        set.Add(']');
        ++f;
    }
    bool havePrev = false;
    unsigned int prev = 0;
    while (*f != C(']')) {
        if (*f == C('\0')) {
            *format = f;
            return false;
        }
        const unsigned int c = Unit(*f++);
        if (c == '-' && havePrev && *f != C(']') && *f != C('\0')) {
            const unsigned int end = Unit(*f++);
            if (end >= prev) {
                const unsigned int top = end < Set::kBits ? end : Set::kBits - 1;
                if (prev <= top) {
                    set.AddRange(prev, top);
                }
            } else {
                set.Add(prev);
                set.Add(end);
                set.Add('-');
            }
            havePrev = false;
        } else {
            set.Add(c);
            prev = c;
            havePrev = true;
        }
    }
    *format = f + 1;
    return true;
}

template <typename C, bool kStr>
bool Engine<C, kStr>::Chars(ScanSpec *spec, const C **format)
{
    const unsigned int conv = spec->conv;
    const bool wideDest = spec->charWidth > 0;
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
        spec->destLeft = cap - (conv == 'c' ? 0 : 1);
    }
    // Narrow sets live here, already inverted for '^' (every narrow character
    // is below 256); wide ones in the heap with the inversion kept apart.
    NarrowScanSet narrowSet;
    WideScanSet wideSet {nullptr};
    bool invert = false;
    if (conv == '{') {
        bool built;
        if constexpr (sizeof(C) == 1) {
            built = BuildSet(format, narrowSet, &invert);
            if (invert) {
                narrowSet.Invert();
                invert = false;
            }
        } else {
            if (wideSet_ == nullptr) {
                wideSet_ = static_cast<unsigned char *>(gdx_seam::Allocate(8192));
                if (wideSet_ == nullptr) {
                    return false;
                }
            }
            wideSet.set = wideSet_;
            std::memset(wideSet.set, 0, WideScanSet::kBits / 8);
            built = BuildSet(format, wideSet, &invert);
        }
        if (!built) {
            if (!spec->suppress) {
                ResetDest(spec);
            }
            return false;
        }
    }
    int left = spec->widthSet ? spec->width : (conv == 'c' ? 1 : INT_MAX);
    const bool sameWidth = wideDest == (sizeof(C) != 1);
    if (kStr && (spec->suppress || sameWidth)) {
        // Straight from the string over what the width and the input allow;
        // consumption and the end-of-input outcome match fetching one by one.
        if (conv == 's') {
            return CharsFromString(spec, left, [](unsigned int c) { return IsAsciiSpace(c); });
        }
        if (conv == 'c') {
            return CharsFromString(spec, left, [](unsigned int) { return false; });
        }
        if constexpr (sizeof(C) == 1) {
            // The four words in registers: no load per character.
            const uint64_t w0 = narrowSet.w[0];
            const uint64_t w1 = narrowSet.w[1];
            const uint64_t w2 = narrowSet.w[2];
            const uint64_t w3 = narrowSet.w[3];
            return CharsFromString(spec, left, [w0, w1, w2, w3](unsigned int c) {
                const uint64_t w = c < 128 ? (c < 64 ? w0 : w1) : (c < 192 ? w2 : w3);
                return ((w >> (c & 63)) & 1u) == 0;
            });
        } else {
            // Characters beyond the set end the field, inverted or not.
            return CharsFromString(spec, left, [&wideSet, invert](unsigned int c) {
                return c >= WideScanSet::kBits || wideSet.Has(c) == invert;
            });
        }
    }
    auto ends = [&](unsigned long long c) { // the character ends the field
        if (conv == 's') {
            return IsAsciiSpace(static_cast<long long>(c));
        }
        if (conv == '{') {
            bool member;
            if constexpr (sizeof(C) == 1) {
                member = c < NarrowScanSet::kBits && narrowSet.Has(static_cast<unsigned int>(c));
            } else {
                member = c < WideScanSet::kBits && wideSet.Has(static_cast<unsigned int>(c)) != invert;
            }
            return !member;
        }
        return false;
    };
    char *const start = static_cast<char *>(spec->dest);
    bool any = false;
    for (; left != 0; --left) {
        const long long ch = SecGetChar();
        if (ch < 0) {
            break;
        }
        if (ends(static_cast<unsigned long long>(ch))) {
            SecUnGetChar(ch);
            break;
        }
        if (!spec->suppress) {
            bool full = false;
            if (!StoreUnit(spec, ch, &full)) {
                if (full) {
                    SecUnGetChar(ch);
                    spec->dest = start;
                    ResetDest(spec);
                    return false;
                }
                continue; // not convertible into the destination: skipped
            }
        }
        any = true;
    }
    return CharsDone(spec, any);
}

// A string field whose characters are stored as they are (or skipped):
// the run up to the first character that ends it, the width or the input's
// end. A field longer than the room left stores what fits, then is reset.
template <typename C, bool kStr>
template <typename Ends>
bool Engine<C, kStr>::CharsFromString(ScanSpec *spec, int left, Ends ends)
{
    // The record's fields in locals: the stores below may alias it.
    const bool suppress = spec->suppress;
    C *const d = static_cast<C *>(spec->dest);
    const size_t room = spec->destLeft;
    const bool terminate = spec->conv != 'c';
    const char *const p = cur_;
    const size_t rem = rem_;
    size_t avail = rem / sizeof(C);
    const bool inputLimits = static_cast<size_t>(left) >= avail; // else the width does
    if (!inputLimits) {
        avail = static_cast<size_t>(left);
    }
    // Past the room only one more character matters: it overflows the field.
    size_t limit = avail;
    if (!suppress && room < limit) {
        limit = room + 1;
    }
    size_t k = 0;
    while (k < limit && !ends(UnitAt<C>(p + k * sizeof(C)))) {
        ++k;
    }
    if (!suppress && k > room) {
        // What fits is stored, then the destination is reset.
        cur_ = p + room * sizeof(C);
        rem_ = rem - room * sizeof(C);
        for (size_t i = 0; i < room; ++i) {
            d[i] = static_cast<C>(UnitAt<C>(p + i * sizeof(C)));
        }
        d[0] = C('\0');
        return false;
    }
    cur_ = p + k * sizeof(C);
    rem_ = rem - k * sizeof(C);
    // Running out of input (not out of width) is meeting its end.
    if (k == avail && inputLimits && static_cast<size_t>(left) != k) {
        eof_ = true;
    }
    if (k == 0) {
        return false;
    }
    if (!suppress) {
        for (size_t i = 0; i < k; ++i) {
            d[i] = static_cast<C>(UnitAt<C>(p + i * sizeof(C)));
        }
        if (terminate) {
            d[k] = C('\0');
        }
        ++assigned_;
    }
    return true;
}

// Ends a character field: the terminator for strings and sets, the count.
template <typename C, bool kStr>
bool Engine<C, kStr>::CharsDone(ScanSpec *spec, bool any)
{
    if (!any) {
        return false;
    }
    if (!spec->suppress) {
        if (spec->conv != 'c') {
            if (spec->charWidth > 0) {
                *static_cast<wchar_t *>(spec->dest) = L'\0';
            } else {
                *static_cast<char *>(spec->dest) = '\0';
            }
        }
        ++assigned_;
    }
    return true;
}

template <typename C, bool kStr>
int Engine<C, kStr>::Finish()
{
    if (ftext_.used) {
        FloatWipe(&ftext_);
    }
    if (wideSet_ != nullptr) {
        std::free(wideSet_);
        wideSet_ = nullptr;
    }
    if constexpr (kStr) {
        if (s_ != nullptr) {
            s_->cur = cur_;
            s_->remaining = rem_;
        }
    } else if (s_->block != nullptr) {
        SecCloseStream(s_);
    }
    if (eof_) {
        return (assigned_ == 0 && !processed_) ? -1 : assigned_;
    }
    return error_ ? kEngineError : assigned_;
}

template <typename C, bool kStr>
int Engine<C, kStr>::Run(const C *format)
{
    const C *f = format;
    while (*f != C('\0')) {
        const unsigned int fc = Unit(*f);
        if (IsSpaceFor(fc, C())) {
            if constexpr (kStr) {
                (void)SkipStringSpace();
            } else {
                long long ch;
                do {
                    ch = SecGetChar();
                } while (IsSpaceFor(ch, C()));
                SecUnGetChar(ch);
            }
            while (IsSpaceFor(Unit(*f), C())) {
                ++f;
            }
            continue;
        }
        if (fc != '%') {
            const long long ch = SecGetChar();
            if (ch != static_cast<long long>(fc)) {
                SecUnGetChar(ch);
                break;
            }
            ++f;
            continue;
        }
        ++f;
        ScanSpec spec;
        unsigned int conv;
        if (IsBareConversion(Unit(*f))) {
            // No '*', width or length modifier: what the decoder would find.
            conv = FoldConv(Unit(*f));
            SetBareSpec(&spec, Unit(*f), conv);
        } else {
            ResetSpec(&spec);
            if (!SecDecodeScanFlag(&f, &spec)) {
                error_ = true;
                break;
            }
            if (spec.widthSet && spec.width == 0) {
                break;
            }
            if (spec.rawConv == '{' || spec.rawConv == 0) {
                break;
            }
            conv = spec.conv;
        }
        ++f; // past the conversion character
        // Every conversion but %c, %[ and %n first skips input white space;
        // meeting the end there ends the scan.
        bool ok;
        switch (conv) {
        case 'n':
            if (!spec.suppress) {
                void *p = va_arg(*ap_, void *);
                if (p == nullptr) {
                    error_ = true;
                    ok = false;
                    break;
                }
                const long long count = Consumed();
                if (spec.isInt64 || spec.numberWidth >= 2) {
                    *static_cast<int64_t *>(p) = count;
                } else if (spec.numberWidth == 1) {
                    *static_cast<int32_t *>(p) = static_cast<int32_t>(count);
                } else if (spec.numberWidth == 0) {
                    *static_cast<int16_t *>(p) = static_cast<int16_t>(count);
                } else {
                    *static_cast<int8_t *>(p) = static_cast<int8_t>(count);
                }
            }
            ok = true;
            break;
        case 'c':
        case '{':
            ok = Chars(&spec, &f);
            break;
        case 's':
            ok = SkipSpace() && Chars(&spec, &f);
            break;
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'p':
            ok = SkipSpace() && Number(&spec);
            break;
        case 'e':
        case 'f':
        case 'g':
            ok = SkipSpace() && Float(&spec);
            break;
        default: {
            if (!SkipSpace()) {
                ok = false;
                break;
            }
            const long long ch = SecGetChar();
            if (ch == static_cast<long long>(spec.rawConv)) {
                continue;
            }
            SecUnGetChar(ch);
            error_ = true;
            ok = false;
            break;
        }
        }
        if (!ok) {
            break;
        }
        processed_ = true;
    }
    return Finish();
}

// Scans a string of `bytes` bytes; ap is consumed in place.
template <typename C>
int SecScanString(const char *text, size_t bytes, const C *format, va_list *ap)
{
    Engine<C, true> engine(text, bytes, ap);
    return engine.Run(format);
}

template <typename C>
int SecInputImpl(SecInputStream *stream, const C *format, va_list args)
{
    va_list ap;
    va_copy(ap, args);
    int r;
    if (stream->kind == kStreamString) {
        Engine<C, true> engine(stream, &ap);
        r = engine.Run(format);
    } else {
        Engine<C, false> engine(stream, &ap);
        r = engine.Run(format);
    }
    va_end(ap);
    return r;
}

} // namespace gdx_input

#endif
