// The formatted-output engine shared by the narrow and the wide routines.
// One template walks the format through the state table of grammar.h; the two
// character types differ only in how a text of the other width is converted
// and in the defaults of %c/%C and %s/%S, which the Traits carry.
#ifndef GDX_OUTPUT_ENGINE_H
#define GDX_OUTPUT_ENGINE_H

#include "guardex.h"
#include "bounds/attributes.h"
#include "bounds/output/digits.h"
#include "bounds/output/float_fields.h"
#include "bounds/output/grammar.h"
#include "bounds/output/spec.h"
#include "bounds/output/sink.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <type_traits>

namespace gdx_output {

template <typename CharT>
class Engine {
public:
    Engine(CharT *dest, int room, va_list *args) : dest_(dest), room_(room), args_(args)
    {
        out_.cur = dest;
        out_.left = room - 1;
    }

    GDX_CACHE_LINE int Run(const CharT *format)
    {
        const CharT *p = format;
        for (;;) {
            if (!Literal(p)) {
                return Truncated();
            }
            if (*p == CharT('\0')) {
                return Done();
            }
            const Status st = Specification(p);
            if (st != kGoing) {
                return st == kStopTruncated ? Truncated() : Failed();
            }
        }
    }

private:
    int Done()
    {
        *out_.cur = CharT('\0');
        return static_cast<int>(out_.cur - dest_);
    }

    int Truncated()
    {
        dest_[room_ - 1] = CharT('\0');
        return SEC_FMT_TRUNCATED;
    }

    int Failed()
    {
        dest_[0] = CharT('\0');
        return SEC_FMT_ERROR;
    }

    // States Normal and Type: the run of literal text from p up to the next %
    // or the end, p left there. False when it does not fit.
    GDX_INLINE bool Literal(const CharT *&p)
    {
        const CharT *run = p;
        while (*p != CharT('\0') && *p != CharT('%')) {
            ++p;
        }
        if (p - run == 1) {
            return out_.Put(*run);
        }
        return p == run || out_.Copy(run, static_cast<size_t>(p - run));
    }

    // State Percent: one specification from its % at p, until its
    // conversion (Type) or a character that ends it as text (Normal); p left
    // after it. Two shortcuts take the usual forms, each proven against the
    // table: a precision first (%.3f), and the short specification (%d,
    // %02d, %-10s). The table walk takes the rest, and what follows a
    // precision other than a plain floating-point one.
    GDX_INLINE Status Specification(const CharT *&p)
    {
        const CharT *specStart = p++;
        State from = kPercent;
        if (p[0] == CharT('.') && IsDigit(p[1])) {
            if (IsFloatConversion(p[2])) {
                return PlainFloat(p, specStart);
            }
            from = PrecisionFirst(p);
        } else {
            conv_.Reset();
            if (ShortSpec(p)) {
                return ShortConversion(p[-1]);
            }
        }
        const Walked w = WalkTable(p, from);
        p = w.p;
        return w.st;
    }

    // A precision first, as in %.3d: Dot and the first digit in one step, as
    // the table would take them; the walk goes on from Precision.
    GDX_INLINE State PrecisionFirst(const CharT *&p)
    {
        conv_.Reset();
        conv_.precision = static_cast<int>(p[1] - CharT('0'));
        p += 2;
        return kPrecision;
    }

    // After a short specification: %d and %x, the most frequent, with their
    // radix and digits known here instead of looked up.
    GDX_INLINE Status ShortConversion(CharT letter)
    {
        if (letter == CharT('d')) {
            return SignedDecimal();
        }
        if (letter == CharT('x')) {
            return Integer(16, kLowerDigits);
        }
        return Convert(letter);
    }

    // Where the table walk of a specification stopped, and how.
    struct Walked {
        const CharT *p;
        Status st;
    };

    // The rest of a specification through the state table, one character at
    // a time from `state`: the position after its last character.
    GDX_INLINE Walked WalkTable(const CharT *p, State state)
    {
        using T = Traits<CharT>;
        do {
            const CharT c = *p;
            if (c == CharT('\0')) {
                return {p, kStopError}; // a specification left open
            }
            const State prev = state;
            state = kNextState[ClassOf(c)][prev];
            ++p;
            // Ordered by frequency, for a compiler that keeps the tests (g++
            // and clang both make a jump table of them).
            Status st = kGoing;
            if (state == kType) {
                st = Convert(c);
            } else if (state == kWidth) {
                st = OnWidth(c, prev);
            } else if (state == kFlag) {
                SetFlag(c);
            } else if (state == kSize) {
                if (!OnSize(c, p)) {
                    // An I that starts no size is plain text.
                    st = T::Narrow(out_, "I", 1);
                    state = kNormal;
                }
            } else if (state == kDot) {
                conv_.precision = 0;
            } else if (state == kPrecision) {
                st = OnPrecision(c);
            } else if (state == kNormal) { // "%%"
                st = out_.Put(c) ? kGoing : kStopTruncated;
            } else {
                return {p, kStopError}; // Invalid
            }
            if (st != kGoing) {
                return {p, st};
            }
        } while (state != kType && state != kNormal);
        return {p, kGoing};
    }

    // A short specification from q (just after the %): its flag, width and
    // size set as the table's walk would set them, q just after its letter.
    // Anything else changes nothing and is left to the walk.
    GDX_INLINE bool ShortSpec(const CharT *&q)
    {
        const CharT *r = q;
        uint32_t flags = 0;
        if (*r == CharT('0')) {
            flags = kZeroPad;
            ++r;
        } else if (*r == CharT('-')) {
            flags = kLeft;
            ++r;
        } else if (*r == CharT('#')) {
            flags = kAlternate;
            ++r;
        }
        int width = 0;
        if (*r >= CharT('1') && *r <= CharT('9')) {
            width = static_cast<int>(*r++ - CharT('0'));
            if (IsDigit(*r)) {
                width = width * 10 + static_cast<int>(*r++ - CharT('0'));
            }
        }
        if (*r == CharT('l') && r[1] != CharT('l')) {
            flags |= kLong;
            ++r;
        }
        const auto letter = static_cast<uint32_t>(static_cast<std::make_unsigned_t<CharT>>(*r));
        if (!IsShortcutLetter(letter)) {
            return false;
        }
        conv_.flags = flags;
        conv_.width = width;
        q = r + 1;
        return true;
    }

    GDX_INLINE void SetFlag(CharT c)
    {
        switch (c) {
        case CharT('+'):
            conv_.Set(kSign);
            break;
        case CharT(' '):
            conv_.Set(kSpace);
            break;
        case CharT('-'):
            conv_.Set(kLeft);
            break;
        case CharT('0'):
            conv_.Set(kZeroPad);
            break;
        default: // '#'
            conv_.Set(kAlternate);
            break;
        }
    }

    GDX_INLINE Status OnWidth(CharT c, State prev)
    {
        if (c == CharT('*')) {
            int64_t w = va_arg(*args_, int);
            if (w < 0) {
                conv_.Set(kLeft);
                w = -w;
            }
            if (w > kMaxStarValue) {
                return kStopError;
            }
            conv_.width = static_cast<int>(w);
            conv_.widthArg = true;
            return kGoing;
        }
        if (conv_.widthArg) {
            return kGoing;
        }
        const int digit = static_cast<int>(c - CharT('0'));
        if (prev == kWidth) {
            if (conv_.width > kMaxBeforeDigit) {
                return kStopError;
            }
            conv_.width = conv_.width * 10 + digit;
        } else {
            conv_.width = digit;
        }
        return kGoing;
    }

    GDX_INLINE Status OnPrecision(CharT c)
    {
        if (c == CharT('*')) {
            const int v = va_arg(*args_, int);
            if (v > kMaxStarValue) {
                return kStopError;
            }
            conv_.precision = v < 0 ? -1 : v;
            conv_.precisionArg = true;
            return kGoing;
        }
        if (conv_.precisionArg) {
            return kGoing;
        }
        if (conv_.precision > kMaxBeforeDigit) {
            return kStopError;
        }
        conv_.precision = conv_.precision * 10 + static_cast<int>(c - CharT('0'));
        return kGoing;
    }

    // Returns false for an I that is not followed by 64, 32 or an integer
    // conversion.
    GDX_INLINE bool OnSize(CharT c, const CharT *&p)
    {
        uint32_t f = conv_.Flags();
        const bool known = ReadSizeLetter(c, p, f);
        conv_.flags = f;
        return known;
    }

    static GDX_INLINE bool IsDigit(CharT c)
    {
        return c >= CharT('0') && c <= CharT('9');
    }

    static GDX_INLINE bool IsFloatConversion(CharT c)
    {
        return IsFloatLetter(static_cast<uint32_t>(static_cast<std::make_unsigned_t<CharT>>(c)));
    }

    GDX_INLINE Status SignedDecimal()
    {
        conv_.Set(kSigned);
        return Integer(10, kLowerDigits);
    }

    GDX_INLINE Status Convert(CharT c)
    {
        using T = Traits<CharT>;
        const ConversionInfo info = kConversions.of[static_cast<uint32_t>(c)];
        if (info.kind == kIntegerConversion) {
            if (info.isSigned) {
                conv_.Set(kSigned);
            }
            if (info.radix == 8 && (conv_.flags & kAlternate) != 0) {
                conv_.Set(kForceOctal);
            }
            return Integer(info.radix, info.upper ? kUpperDigits : kLowerDigits);
        }
        if (info.kind == kStringConversion) {
            uint32_t f = conv_.Flags();
            const bool wide = T::StringIsWide(f, c);
            conv_.flags = f;
            return String(wide);
        }
        if (info.kind == kFloatConversion) {
            return Float(c);
        }
        if (info.kind == kPointerConversion) {
            conv_.precision = 0;
            conv_.Set(kPointer | kInt64 | kAlternate);
            return Integer(16, kLowerDigits);
        }
        // c, C
        uint32_t f = conv_.Flags();
        const bool wide = T::CharIsWide(f, c);
        conv_.flags = f;
        const int v = va_arg(*args_, int);
        conv_.Clear(kZeroPad);
        if (wide) {
            const wchar_t wc = static_cast<wchar_t>(v);
            return Field(&wc, 1);
        }
        const char ch = static_cast<char>(v);
        return Field(&ch, 1);
    }

    GDX_INLINE Status String(bool wide)
    {
        const int prec = conv_.precision;
        conv_.Clear(kZeroPad);
        if (wide) {
            const wchar_t *s = va_arg(*args_, const wchar_t *);
            if (s == nullptr) {
                s = kNullWideString;
            }
            size_t n = prec == 0 ? 0 : (prec > 0 ? wcsnlen(s, static_cast<size_t>(prec)) : wcslen(s));
            if (n >= kWideLengthLimit) {
                n = 0;
            }
            return Field(s, n);
        }
        const char *s = va_arg(*args_, const char *);
        if (s == nullptr) {
            s = kNullString;
        }
        size_t n = prec == 0 ? 0 : (prec > 0 ? strnlen(s, static_cast<size_t>(prec)) : std::strlen(s));
        if (n >= kNarrowLengthLimit) {
            n = 0;
        }
        return Field(s, n);
    }

    GDX_INLINE uint64_t IntegerArgument()
    {
        const uint32_t f = conv_.flags;
        const bool sgn = (f & kSigned) != 0;
        constexpr uint32_t kAnySize = kPointer | kLong | kLongLong | kInt64 | kChar | kShort | kSizeT | kPtrdiff | kIntmax;
        if ((f & kAnySize) == 0) { // the common case first: a plain int
            return sgn ? static_cast<uint64_t>(static_cast<int64_t>(va_arg(*args_, int)))
                       : va_arg(*args_, unsigned int);
        }
        if ((f & kPointer) != 0) {
            return reinterpret_cast<uintptr_t>(va_arg(*args_, void *));
        }
        if ((f & (kLong | kLongLong | kInt64)) != 0) {
            return sgn ? static_cast<uint64_t>(va_arg(*args_, long long)) : va_arg(*args_, unsigned long long);
        }
        if ((f & (kChar | kShort)) != 0) {
            const int v = va_arg(*args_, int);
            if ((f & kChar) != 0) {
                return sgn ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(v)))
                           : static_cast<unsigned char>(v);
            }
            return sgn ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(v)))
                       : static_cast<uint16_t>(v);
        }
        if ((f & (kSizeT | kPtrdiff | kIntmax)) != 0) {
            return sgn ? static_cast<uint64_t>(va_arg(*args_, long long)) : va_arg(*args_, unsigned long long);
        }
        return sgn ? static_cast<uint64_t>(static_cast<int64_t>(va_arg(*args_, int)))
                   : va_arg(*args_, unsigned int);
    }

    // One integer conversion in the given radix: its digits, the zeros of
    // its precision, a forced octal zero and its prefix, then the field.
    GDX_INLINE Status Integer(unsigned radix, const char *digits)
    {
        uint64_t v = IntegerArgument();
        // Flags and precision live in locals here: the digit stores below are
        // character stores, which could alias any member.
        uint32_t f = conv_.Flags();
        const int precision = conv_.precision;
        if ((f & kSigned) != 0 && static_cast<int64_t>(v) < 0) {
            f |= kNegative;
            v = 0 - v;
        }
        if ((f & kPointer) != 0 && v == 0) {
            conv_.flags = f & ~kZeroPad;
            return Field(kNilPointer, sizeof(kNilPointer) - 1);
        }
        int prec = 1;
        if (precision >= 0) {
            if ((f & kPointer) == 0) {
                f &= ~kZeroPad;
            }
            prec = precision < kBufferSize ? precision : kBufferSize;
        }
        char *const end = buf_ + kBufferSize;
        const bool nonZero = v != 0;
        char *d = ZerosToPrecision(RadixDigits(v, end, radix, digits), end, prec);
        if ((f & kForceOctal) != 0) {
            d = ForcedOctalZero(d, end);
        }
        char prefix[2] = {'\0', '\0'};
        int prefixLen = IntegerPrefix(f, radix, nonZero, digits, prefix);
        if (prefixLen > 0) {
            if (PrefixJoinsDigits(f, buf_, d, prefixLen)) {
                d = JoinPrefix(d, prefix, prefixLen);
                prefixLen = 0;
            } else {
                conv_.prefix[0] = prefix[0];
                conv_.prefix[1] = prefix[1];
            }
        }
        conv_.prefixLen = prefixLen;
        conv_.flags = f;
        return Field(d, static_cast<size_t>(end - d));
    }

    // Text of either character width into the destination.
    GDX_INLINE Status Text(const char *s, size_t n) { return Traits<CharT>::Narrow(out_, s, n); }
    GDX_INLINE Status Text(const wchar_t *s, size_t n) { return Traits<CharT>::Wide(out_, s, n); }

    // Pads and emits one non-floating conversion whose text, of either
    // width, is `len` characters at `text`.
    template <typename TextT>
    GDX_INLINE Status Field(const TextT *text, size_t len)
    {
        using T = Traits<CharT>;
        const uint32_t f = conv_.flags;
        const int prefixLen = conv_.prefixLen;
        const int64_t fill = static_cast<int64_t>(conv_.width) - prefixLen - static_cast<int64_t>(len);
        if (fill <= 0 && prefixLen == 0) {
            return Text(text, len);
        }
        if (fill > 0 && (f & (kLeft | kZeroPad)) == 0 && !out_.Repeat(CharT(' '), fill)) {
            return kStopTruncated;
        }
        // The prefix is ASCII: a sign or 0x; narrow, one short copy.
        if constexpr (sizeof(CharT) == 1) {
            if (prefixLen > 0 && T::Narrow(out_, conv_.prefix, static_cast<size_t>(prefixLen)) != kGoing) {
                return kStopTruncated;
            }
        } else {
            for (int i = 0; i < prefixLen; ++i) {
                if (!out_.Put(static_cast<CharT>(conv_.prefix[i]))) {
                    return kStopTruncated;
                }
            }
        }
        if (fill > 0 && (f & (kLeft | kZeroPad)) == kZeroPad && !out_.Repeat(CharT('0'), fill)) {
            return kStopTruncated;
        }
        const Status st = Text(text, len);
        if (st != kGoing) {
            return st;
        }
        if (fill > 0 && (f & kLeft) != 0 && !out_.Repeat(CharT(' '), fill)) {
            return kStopTruncated;
        }
        return kGoing;
    }

    // Out of the walk: the platform's print routine costs far more than the
    // call, and the walk keeps its registers for the integer and text paths.
    GDX_NOINLINE Status Float(CharT letter)
    {
        // The value is taken even when nothing is printed, so the arguments
        // after it stay in step.
        if ((conv_.flags & kLongDouble) != 0) {
            return FloatValue(va_arg(*args_, long double), kMaxLongDoublePrecision, letter);
        }
        return FloatValue(va_arg(*args_, double), kMaxDoublePrecision, letter);
    }

    // The conversion's attributes as read from the format and the star
    // arguments; the size letters only chose the value's type.
    GDX_INLINE FloatSpec FloatAttributes(CharT letter) const
    {
        const uint32_t f = conv_.flags;
        return FloatSpec {(f & kSign) != 0,
                          (f & kSpace) != 0,
                          (f & kAlternate) != 0,
                          (f & kLeft) != 0,
                          (f & kZeroPad) != 0,
                          conv_.width,
                          conv_.precision,
                          static_cast<char>(letter)};
    }

    // Text, zeros and padding of one conversion into the destination; what
    // does not fit is never produced.
    struct FloatOut {
        Sink<CharT> &sink;

        GDX_INLINE Status Text(const char *s, size_t n) { return Traits<CharT>::Narrow(sink, s, n); }
        GDX_INLINE Status Fill(char c, int64_t n) { return sink.Repeat(CharT(c), n) ? kGoing : kStopTruncated; }
    };

    // The platform is asked for the precision capped at the exact digits and
    // no width, so its text is bounded by the type: it goes into the fixed
    // buffer when it surely fits there, and into one sized for the longest
    // text otherwise. No heap, so a field never goes missing for want of it.
    template <typename V>
    GDX_INLINE Status FloatValue(V value, int maxPrecision, CharT letter)
    {
        if (conv_.precision < 0) {
            conv_.precision = 6;
        }
        if (conv_.precision > maxPrecision) {
            return kGoing; // no output, and formatting goes on
        }
        const FloatSpec f = FloatAttributes(letter);
        const AskedPrecision<V> asked(f);
        return WithPlatformText(buf_, sizeof buf_, specBuf_, f, asked.precision, value,
                                [this, &f, &asked](const char *text, size_t size, int r) {
                                    return FloatPieces(f, text, size, r, asked.zeros);
                                });
    }

    // A precision first with the conversion right after, %.Nf and its kin:
    // a double with one digit of precision, no flag, width or star, so its
    // text and its four-character specification always fit the engine's
    // buffers and the platform's text is emitted as it is. p is at the dot,
    // and left after the letter; specStart at the %.
    GDX_INLINE Status PlainFloat(const CharT *&p, const CharT *specStart)
    {
        static_assert(9 + kDoublePad <= kBufferSize && 4 < kSpecBufferSize, "%.Nf fits the engine's buffers");
        p += 3;
        const double value = va_arg(*args_, double);
        if constexpr (sizeof(CharT) == 1) {
            __builtin_memcpy(specBuf_, specStart, 4);
            specBuf_[4] = '\0';
            // Narrow text goes out unchanged, so the platform writes it into
            // the destination itself, given the room left there: a longer
            // text is cut as a copy would cut it.
            const int left = out_.left;
            const int r = PlatformPrint(out_.cur, static_cast<size_t>(left) + 1, specBuf_, value);
            if (r < 0) {
                return kStopError; // as in FloatPieces
            }
            const int k = r <= left ? r : left;
            out_.cur += k;
            out_.left = left - k;
            return r <= left ? kGoing : kStopTruncated;
        } else {
            for (int i = 0; i < 4; ++i) {
                specBuf_[i] = static_cast<char>(specStart[i]);
            }
            specBuf_[4] = '\0';
            const int prec = static_cast<int>(specStart[2] - CharT('0'));
            const size_t size = static_cast<size_t>(prec) + static_cast<size_t>(kDoublePad);
            const int r = PlatformPrint(buf_, size, specBuf_, value);
            if (r < 0 || static_cast<size_t>(r) >= size) {
                return kStopError; // as in FloatPieces
            }
            return Traits<CharT>::Narrow(out_, buf_, static_cast<size_t>(r));
        }
    }

    // Emits the platform's text r from text (size characters). Its buffer
    // holds the longest text, so a failure or a cut text is the platform
    // failing (out of its own storage): the call fails rather than drop the
    // field.
    GDX_INLINE Status FloatPieces(const FloatSpec &f, const char *text, size_t size, int r, int64_t zeros)
    {
        if (r < 0 || static_cast<size_t>(r) >= size) {
            return kStopError;
        }
        FloatOut out {out_};
        return EmitFloatText(out, f, text, static_cast<size_t>(r), zeros);
    }

    CharT *const dest_;
    const int room_;
    va_list *const args_;
    Sink<CharT> out_;
    Conversion conv_; // reset at every opening %, before any use
    char buf_[kBufferSize];
    char specBuf_[kSpecBufferSize];
};

// Formats into dest, which has room for `room` characters including the
// terminator (room >= 1), reading the arguments from *args. One out-of-line
// instance per character type; the variadic routines pass their own list.
template <typename CharT>
GDX_NOINLINE int FormatList(CharT *dest, int room, const CharT *format, va_list *args)
{
    return Engine<CharT>(dest, room, args).Run(format);
}

// The same for an argument list handed on by a caller, which stays unread.
template <typename CharT>
inline int Format(CharT *dest, int room, const CharT *format, va_list args)
{
    va_list ap;
    va_copy(ap, args);
    const int r = FormatList(dest, room, format, &ap);
    va_end(ap);
    return r;
}

} // namespace gdx_output

#endif
