// Where the output goes: the destination cursor, and the conversion of
// text of either character width into it.
#ifndef GDX_OUTPUT_SINK_H
#define GDX_OUTPUT_SINK_H

#include "guardex.h"
#include "bounds/attributes.h"
#include "bounds/fixed_moves.h"
#include "bounds/output/float_fields.h"
#include "bounds/output/spec.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace gdx_output {

template <typename CharT>
struct Traits;

// Destination cursor: `left` counts the characters that still fit before the
// terminator's place.
template <typename CharT>
struct Sink {
    CharT *cur;
    int left;

    GDX_INLINE bool Put(CharT c)
    {
        if (left > 0) {
            *cur++ = c;
            --left;
            return true;
        }
        return false;
    }

    // Repeat and Copy read the cursor and the count once and write them back
    // before the characters: a character store may alias them, and would
    // otherwise make the compiler read them back from memory after it.
    GDX_INLINE bool Repeat(CharT c, int64_t n)
    {
        if (n <= 0) {
            return true;
        }
        const int l = left;
        const bool fits = n <= l;
        const int k = fits ? static_cast<int>(n) : l;
        CharT *d = cur;
        cur = d + k;
        left = l - k;
        if (k < 4) {
            // The usual one or two pad characters, without a fill call.
            if (k > 0) {
                d[0] = c;
                d[k - 1] = c;
                d[k / 2] = c;
            }
        } else {
            for (int i = 0; i < k; ++i) {
                d[i] = c;
            }
        }
        return fits;
    }

    // Fewer than kBlockCopyMin characters without a loop: narrow text in two
    // moves from its ends, wide text one character at a time.
    static GDX_INLINE void CopyShort(CharT *d, const CharT *s, int k)
    {
        static_assert(kBlockCopyMin == 12, "one case per short length");
        if constexpr (sizeof(CharT) == 1) {
            auto *ud = reinterpret_cast<unsigned char *>(d);
            const auto *us = reinterpret_cast<const unsigned char *>(s);
            const auto n = static_cast<size_t>(k);
            if (k >= 8) {
                gdx::MoveEnds<8>(ud, us, n);
            } else if (k >= 4) {
                gdx::MoveEnds<4>(ud, us, n);
            } else if (k >= 2) {
                gdx::MoveEnds<2>(ud, us, n);
            } else if (k == 1) {
                d[0] = s[0];
            }
            return;
        }
        switch (k) {
        case 11:
            d[10] = s[10];
            [[fallthrough]];
        case 10:
            d[9] = s[9];
            [[fallthrough]];
        case 9:
            d[8] = s[8];
            [[fallthrough]];
        case 8:
            d[7] = s[7];
            [[fallthrough]];
        case 7:
            d[6] = s[6];
            [[fallthrough]];
        case 6:
            d[5] = s[5];
            [[fallthrough]];
        case 5:
            d[4] = s[4];
            [[fallthrough]];
        case 4:
            d[3] = s[3];
            [[fallthrough]];
        case 3:
            d[2] = s[2];
            [[fallthrough]];
        case 2:
            d[1] = s[1];
            [[fallthrough]];
        case 1:
            d[0] = s[0];
            break;
        default:
            break;
        }
    }

    // Text of the destination's own character type; a long text that fits
    // goes in one block copy.
    GDX_INLINE bool Copy(const CharT *s, size_t n)
    {
        const int l = left;
        const bool fits = n <= static_cast<size_t>(l);
        const int k = fits ? static_cast<int>(n) : l;
        CharT *d = cur;
        cur = d + k;
        left = l - k;
        if (k >= kBlockCopyMin) {
            (void)memcpy_s(d, static_cast<size_t>(l) * sizeof(CharT), s, static_cast<size_t>(k) * sizeof(CharT));
        } else {
            CopyShort(d, s, k);
        }
        return fits;
    }
};

template <>
struct Traits<char> {
    static Status Narrow(Sink<char> &out, const char *s, size_t n)
    {
        return out.Copy(s, n) ? kGoing : kStopTruncated;
    }

    // Each wide character becomes its multibyte sequence.
    static Status Wide(Sink<char> &out, const wchar_t *s, size_t n)
    {
        mbstate_t state;
        std::memset(&state, 0, sizeof(state));
        for (size_t i = 0; i < n; ++i) {
            char mb[MB_LEN_MAX];
            const size_t k = std::wcrtomb(mb, s[i], &state);
            if (k == static_cast<size_t>(-1) || k == 0) {
                return kStopError;
            }
            for (size_t j = 0; j < k; ++j) {
                if (!out.Put(mb[j])) {
                    return kStopTruncated;
                }
            }
        }
        return kGoing;
    }

    // %c and %C: a wide character when wide or long is set; %C sets wide
    // unless a size was given.
    static bool CharIsWide(uint32_t &flags, char conv)
    {
        if (conv == 'C' && (flags & (kShort | kLong | kWide)) == 0) {
            flags |= kWide;
        }
        return (flags & (kWide | kLong)) != 0;
    }

    static bool StringIsWide(uint32_t &flags, char conv)
    {
        return CharIsWide(flags, conv == 'S' ? 'C' : 'c');
    }
};

template <>
struct Traits<wchar_t> {
    // Narrow text (strings, characters, digits, floating-point text) is
    // converted character by character.
    static Status Narrow(Sink<wchar_t> &out, const char *s, size_t n)
    {
        mbstate_t state;
        std::memset(&state, 0, sizeof(state));
        const size_t maxLen = MB_CUR_MAX;
        size_t i = 0;
        while (i < n) {
            wchar_t wc = 0;
            const size_t avail = n - i < maxLen ? n - i : maxLen;
            size_t k = std::mbrtowc(&wc, s + i, avail, &state);
            if (k == static_cast<size_t>(-1) || k == static_cast<size_t>(-2)) {
                return kStopError;
            }
            if (k == 0) {
                k = 1; // an embedded NUL byte, as from %hc with 0
            }
            if (!out.Put(wc)) {
                return kStopTruncated;
            }
            i += k;
        }
        return kGoing;
    }

    static Status Wide(Sink<wchar_t> &out, const wchar_t *s, size_t n)
    {
        return out.Copy(s, n) ? kGoing : kStopTruncated;
    }

    // %c is wide unless short is set; %C sets short unless a size was given.
    static bool CharIsWide(uint32_t &flags, wchar_t conv)
    {
        if (conv == L'C' && (flags & (kShort | kLong | kWide)) == 0) {
            flags |= kShort;
        }
        return (flags & kShort) == 0;
    }

    // %s and %S take a multibyte string unless long is set.
    static bool StringIsWide(uint32_t &flags, wchar_t)
    {
        if ((flags & kLong) == 0) {
            flags |= kShort;
        }
        return (flags & kLong) != 0;
    }
};

} // namespace gdx_output

#endif
