// The character fields of the input engines (%c, %s and %[): the
// destination and its capacity, the set, and the field read in place or
// converted to the destination's character width. Members of Engine,
// defined apart from the walk in bounds/input/engine.h.
#ifndef GDX_INPUT_FIELDS_H
#define GDX_INPUT_FIELDS_H

#include "bounds/input/engine.h"

namespace gdx_input {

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

// Stores one input character into a destination of the other width.
// Narrow engine, wide destination: a byte with the high bit set starts a
// multibyte sequence that is completed from the input until it converts (or
// is given up, at an invalid byte, the maximum length or the end of input,
// and stored as '?'). Wide engine, narrow destination: the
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
            char seq[6]; // the longest sequence the family reads, whatever MB_CUR_MAX says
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
                // While the sequence is incomplete, further bytes are read, up to
                // the platform's maximum length: whatever they are, a white space
                // or a byte outside the set included, they are taken into it and
                // consumed with it. Once it is invalid, no more are read.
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
        // A character of more than 17 bytes (the family's limit, above any
        // locale's MB_CUR_MAX) is skipped like one that does not convert.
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
GDX_INLINE bool Engine<C, Feed>::Chars(Src &src, ScanSpec *spec, const C **format)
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
GDX_INLINE bool Engine<C, Feed>::Field(Src &src, ScanSpec *spec, size_t width, Ends ends)
{
    if ((spec->charWidth == Dest::Wide) == (sizeof(C) != 1) || spec->suppress) {
        return CharRun(src, spec, width, ends);
    }
    return OnCopy(src, &Engine::CharConvert<Ends>, spec->dest, spec->destLeft, spec->charWidth, spec->conv, width,
                  ends);
}

// %[: the set, parsed once from the format (just past '['), then the field.
template <typename C, typename Feed>
GDX_INLINE bool Engine<C, Feed>::SetField(Src &src, ScanSpec *spec, size_t width, const C **format)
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
GDX_INLINE bool Engine<C, Feed>::CharRun(Src &src, ScanSpec *spec, size_t width, Ends ends)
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
            src->UnGetChar();
            break;
        }
        bool full = false;
        if (!StoreUnit(src, spec, ch, &full)) {
            if (full) {
                src->UnGetChar();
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

} // namespace gdx_input

#endif
