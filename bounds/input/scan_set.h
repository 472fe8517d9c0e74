// The members of a %[ set, parsed once from the format.
#ifndef GDX_INPUT_SCAN_SET_H
#define GDX_INPUT_SCAN_SET_H

#include "bounds/alloc_seam.h"
#include "bounds/input/spec.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace gdx_input {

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

} // namespace gdx_input

#endif
