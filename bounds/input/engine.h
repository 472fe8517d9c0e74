// Bounded formatted input: the engine shared by the narrow (char) and wide
// (wchar_t) routines, its walk of the format and its number, float and count
// steps (the character fields are in bounds/input/fields.h). Every
// conversion reads through one character source (bounds/input/source.h);
// limits are enforced where a character is fetched or stored, not in every
// conversion.
#ifndef GDX_INPUT_ENGINE_H
#define GDX_INPUT_ENGINE_H

#include "guardex.h"
#include "bounds/alloc_seam.h"
#include "bounds/attributes.h"
#include "bounds/input/float_text.h"
#include "bounds/input/numbers.h"
#include "bounds/input/scan_set.h"
#include "bounds/input/source.h"
#include "bounds/input/spec.h"
#include "bounds/input/stream.h"

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <type_traits>

namespace gdx_input {

// ---- the engine ---------------------------------------------------------

// The source lives in Run as a local the compiler keeps in registers: the
// hot steps are inlined into Run and take it by reference, the rare ones
// (floating point, conversion between character widths) work on a copy.
template <typename C, typename Feed>
class Engine {
public:
    using Src = Source<C, Feed>;

    Engine(Feed &feed, va_list *ap) : feed_(&feed), ap_(ap) {}

    // Scans `format` from the input whose first run is [start, end); a feed
    // that opens its input itself (kOpens) is opened first, and its first
    // run is used instead.
    int Run(const char *start, const char *end, const C *format);

private:
    Feed *feed_;
    va_list *ap_;
    int assigned_ = 0;
    bool processed_ = false; // a directive other than a literal completed
    bool error_ = false;     // format or parameter error
    unsigned char *wideSet_ = nullptr; // wide engine scan set (8 KiB, heap)

    // Skips input white space; false when the input ends first.
    static GDX_INLINE bool SkipSpace(Src &src)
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
    GDX_INLINE bool OnCopy(Src &src, bool (Engine::*step)(Src *, Params...), Args... args)
    {
        Src copy = src;
        const bool ok = (this->*step)(&copy, args...);
        src = copy;
        return ok;
    }

    template <unsigned int kRadix>
    static bool Digits(Src &src, uint64_t &value, bool &overflow);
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

// Accumulates the digits of one radix in place, run after run, as far as
// the width and the input allow; true when there was at least one. The
// first kDigitsThatFit digits cannot overflow the value, which starts at 0:
// in the narrow stream engine those of the first run take no test of it.
// The string and wide engines keep one loop: measured, the second loop's
// set-up costs the string engine's short fields more than it saves.
template <typename C, typename Feed>
template <unsigned int kRadix>
GDX_INLINE bool Engine<C, Feed>::Digits(Src &src, uint64_t &value, bool &overflow)
{
    constexpr bool kUnchecked = sizeof(C) == 1 && std::is_same_v<Feed, StreamFeed>;
    const size_t first = kUnchecked ? src.Run() : 0;
    const size_t fast = first < kDigitsThatFit<kRadix> ? first : kDigitsThatFit<kRadix>;
    size_t k = 0;
    for (; k < fast; ++k) {
        const unsigned int d = DigitOf<kRadix>(src.At(k));
        if (d >= kRadix) {
            src.Take(k);
            return k != 0;
        }
        value = value * kRadix + d;
    }
    bool any = fast != 0;
    for (;;) {
        const size_t n = src.Run();
        for (; k < n; ++k) {
            const unsigned int d = DigitOf<kRadix>(src.At(k));
            if (d >= kRadix) {
                break;
            }
            DecodeDigit<kRadix>(value, overflow, d);
        }
        src.Take(k);
        any = any || k != 0;
        if (k < n || !src.More()) {
            return any;
        }
        k = 0;
    }
}

// kBase: 8, 10 or 16, or 0 for %i, whose prefix decides.
template <typename C, typename Feed>
template <unsigned int kBase>
GDX_INLINE bool Engine<C, Feed>::Number(Src &src, ScanSpec *spec)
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
    const bool to64 = spec->isInt64; // the finishing table's row
    uint64_t value = 0;
    bool overflow = false;
    if (ch >= 0) {
        src.UnGetChar(); // the digits start with it
        bool more;
        if (kBase == 10 || (kBase == 0 && radix == 10)) {
            more = Digits<10>(src, value, overflow);
        } else if (kBase == 16 || (kBase == 0 && radix == 16)) {
            more = Digits<16>(src, value, overflow);
        } else {
            more = Digits<8>(src, value, overflow);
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
    return Store(spec, to64 ? SecFinishNumber64(spec, isSigned) : SecFinishNumber(spec, isSigned));
}

// Stores a finished number with the width of its class.
template <typename C, typename Feed>
GDX_INLINE bool Engine<C, Feed>::Store(const ScanSpec *spec, uint64_t v)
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
GDX_INLINE long long Engine<C, Feed>::SecInputFloatSign(Src *src, FloatText<C> *t, long long ch, bool *ok)
{
    if (ch == '-') {
        *ok = FloatPush(t, ch);
        return *ok ? src->SecGetChar() : ch;
    }
    return ch == '+' ? src->SecGetChar() : ch;
}

// A run of decimal digits of the float text; returns the character after it.
template <typename C, typename Feed>
GDX_INLINE long long Engine<C, Feed>::SecInputFloatDigit(Src *src, FloatText<C> *t, long long ch, bool *ok)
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
GDX_NOINLINE bool Engine<C, Feed>::Float(Src *src, size_t width, bool suppress, bool toFloat)
{
    // The text lives only as long as the field; what it held is wiped.
    FloatText<C> text;
    text.used = true;
    const bool ok = FloatField(src, width, suppress, toFloat, &text);
    FloatWipe(&text);
    return ok;
}

template <typename C, typename Feed>
GDX_INLINE bool Engine<C, Feed>::FloatField(Src *src, size_t width, bool suppress, bool toFloat, FloatText<C> *t)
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
        src->UnGetChar();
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

// %n: the characters consumed so far, stored by the width class.
template <typename C, typename Feed>
GDX_INLINE bool Engine<C, Feed>::Count(const Src &src, const ScanSpec *spec)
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
    // Only the wide engine allocates a set. The narrow stream engine does
    // not look for one; the narrow string engine still does, which g++
    // compiles into a shorter walk of the format there.
    if ((sizeof(C) != 1 || !std::is_same_v<Feed, StreamFeed>) && wideSet_ != nullptr) {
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
GDX_INLINE bool Engine<C, Feed>::Convert(Src &src, ScanSpec *spec, const C **format)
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
            src.UnGetChar();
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
GDX_CACHE_LINE int Engine<C, Feed>::Run(const char *start, const char *end, const C *format)
{
    if constexpr (Feed::kOpens) {
        const Window first = feed_->Open();
        start = first.start;
        end = first.end;
    }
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
                    src.UnGetChar();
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

} // namespace gdx_input

// The character fields' members.
#include "bounds/input/fields.h"

#endif
