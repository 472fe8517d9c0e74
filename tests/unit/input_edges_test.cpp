// The edges a field meets: a character destination its field fills exactly
// or overfills by one, and an integer at each edge of the finishing table.
#include "guardex.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

using r274test::GuardedBuffer;

// ---- a destination filled exactly, and one unit short ----------------------

class Utf8 : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *old = std::setlocale(LC_ALL, nullptr);
        saved_ = old != nullptr ? old : "C";
        if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) {
            GTEST_SKIP() << "no C.UTF-8 locale";
        }
    }
    void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

private:
    std::string saved_;
};

enum class Feed { String, Stream };
enum class Field { Chars, String, Set };

constexpr size_t kGap = 16; // canary units before the destination
constexpr unsigned char kCanary = 0xA5;

// How a conversion is spelled for a destination width (the engine's own
// width is the default): "%" [width] spelling.
struct Spelling {
    const char *text; // with '#' where the field letter goes
    bool wideDest;
};

// A destination of `cap` units placed against an inaccessible page, with
// kGap units of canary before it.
struct Dest {
    Dest(size_t cap, size_t unit) : unit_(unit), cap_(cap), mem_((kGap + cap) * unit) { mem_.Fill(kCanary); }
    void *Ptr() const { return mem_.data() + kGap * unit_; }
    bool CanaryKept() const
    {
        for (size_t i = 0; i < kGap * unit_; ++i) {
            if (mem_.data()[i] != kCanary) {
                return false;
            }
        }
        return true;
    }
    size_t unit_;
    size_t cap_;
    GuardedBuffer mem_;
};

std::string Utf8Of(const std::wstring &w)
{
    std::string out;
    for (wchar_t c : w) {
        char b[8];
        std::mbstate_t st {};
        const size_t n = std::wcrtomb(b, c, &st);
        out.append(b, n);
    }
    return out;
}

int ScanNarrow(Feed feed, const std::string &input, const std::string &format, void *d, unsigned cap)
{
    if (feed == Feed::String) {
        return sscanf_s(input.c_str(), format.c_str(), d, cap);
    }
    FILE *f = fmemopen(const_cast<char *>(input.data()), input.size(), "r");
    const int r = fscanf_s(f, format.c_str(), d, cap);
    std::fclose(f);
    return r;
}

int ScanWide(Feed feed, const std::wstring &input, const std::wstring &format, void *d, unsigned cap)
{
    if (feed == Feed::String) {
        return swscanf_s(input.c_str(), format.c_str(), d, cap);
    }
    // A stream of the wide characters' bytes.
    std::string bytes(reinterpret_cast<const char *>(input.data()), input.size() * sizeof(wchar_t));
    FILE *f = fmemopen(&bytes[0], bytes.size(), "r");
    const int r = fwscanf_s(f, format.c_str(), d, cap);
    std::fclose(f);
    return r;
}

std::string FormatOf(Field field, size_t width, const Spelling &sp)
{
    const char *letter = field == Field::Chars ? "c" : (field == Field::String ? "s" : "[^ ]");
    std::string s = "%";
    if (field == Field::Chars) {
        s += std::to_string(width);
    }
    for (const char *p = sp.text; *p != '\0'; ++p) {
        if (*p == '#') {
            s += letter;
        } else if (*p == 'U') {
            s += field == Field::Chars ? "C" : "S"; // upper-case spellings
        } else {
            s += *p;
        }
    }
    return s;
}

// Every character conversion, both engines, each destination width, a
// string and a stream: the field at exactly the capacity is stored whole;
// one unit less and the destination is reset, the field not counted. No
// byte before the destination changes and none after it is touched.
TEST_F(Utf8, CapacityFilledExactlyAndByOneMore)
{
    const Spelling narrowDest[] = {{"#", false}, {"h#", false}};
    const Spelling wideDest[] = {{"l#", true}, {"w#", true}};
    const Spelling narrowUpper[] = {{"hU", false}};
    const Spelling wideUpper[] = {{"U", true}, {"lU", true}};
    const std::wstring texts[] = {L"a", L"ab", L"abcdefgh", L"\u00e9", L"x\u00e9\u00e9", L"\u20ac\u00e9z"};
    for (bool wideEngine : {false, true}) {
        for (Feed feed : {Feed::String, Feed::Stream}) {
            for (Field field : {Field::Chars, Field::String, Field::Set}) {
                std::vector<Spelling> spellings(std::begin(narrowDest), std::end(narrowDest));
                spellings.insert(spellings.end(), std::begin(wideDest), std::end(wideDest));
                if (field != Field::Set) {
                    spellings.insert(spellings.end(), std::begin(narrowUpper), std::end(narrowUpper));
                    spellings.insert(spellings.end(), std::begin(wideUpper), std::end(wideUpper));
                }
                for (const Spelling &sp : spellings) {
                    for (const std::wstring &text : texts) {
                        const std::string utf8 = Utf8Of(text);
                        const size_t unit = sp.wideDest ? sizeof(wchar_t) : 1;
                        const size_t units = sp.wideDest ? text.size() : utf8.size();
                        const size_t exact = units + (field == Field::Chars ? 0 : 1);
                        // A width counts input units, except where each input
                        // character is converted: then characters.
                        const size_t width = (!wideEngine && !sp.wideDest) ? utf8.size() : text.size();
                        const std::string format = FormatOf(field, width, sp);
                        for (size_t cap : {exact, exact - 1}) {
                            SCOPED_TRACE(std::string(wideEngine ? "wide" : "narrow") + " engine, " +
                                         (feed == Feed::String ? "string" : "stream") + ", format " + format +
                                         ", field of " + std::to_string(text.size()) + " characters (" +
                                         std::to_string(units) + " units), capacity " + std::to_string(cap));
                            Dest d(cap, unit);
                            const unsigned c = static_cast<unsigned>(cap);
                            const std::wstring wideFormat(format.begin(), format.end());
                            const int r = wideEngine ? ScanWide(feed, text + L" z", wideFormat, d.Ptr(), c)
                                                     : ScanNarrow(feed, utf8 + " z", format, d.Ptr(), c);
                            EXPECT_TRUE(d.CanaryKept());
                            if (cap == exact) {
                                EXPECT_EQ(r, 1);
                                if (sp.wideDest) {
                                    std::wstring got(units, L'\0');
                                    std::memcpy(&got[0], d.Ptr(), units * sizeof(wchar_t));
                                    EXPECT_TRUE(got == text);
                                } else {
                                    EXPECT_EQ(std::string(static_cast<const char *>(d.Ptr()), units), utf8);
                                }
                                if (field != Field::Chars) {
                                    const auto *end = static_cast<const unsigned char *>(d.Ptr()) + units * unit;
                                    for (size_t i = 0; i < unit; ++i) {
                                        EXPECT_EQ(end[i], 0) << "terminator";
                                    }
                                }
                            } else if (cap == 0) {
                                EXPECT_EQ(r, 0); // no room at all: nothing written, nothing to reset
                            } else {
                                EXPECT_EQ(r, 0);
                                const unsigned char *first = static_cast<const unsigned char *>(d.Ptr());
                                for (size_t i = 0; i < unit; ++i) {
                                    EXPECT_EQ(first[i], 0) << "reset to the empty string";
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

// ---- integers at each edge of the finishing table --------------------------

using u128 = unsigned __int128;

enum class Class { Char, Short, Int, Long64, Int64Flag };

// A size spelling, the bytes it stores and the row of the finishing table
// it takes (64-bit, int, or short and char).
struct SizeLetter {
    const char *text;
    size_t bytes;
    Class row;
    bool libcKnows; // the C library's own scanf spells it alike
};

// L and q on an integer conversion are glibc's extensions (C has neither,
// and musl's scanf takes neither): only glibc is a reference for them.
#if defined(__GLIBC__)
constexpr bool kGlibcExtension = true;
#else
constexpr bool kGlibcExtension = false;
#endif

const SizeLetter kSizes[] = {
    {"hh", 1, Class::Char, true},
    {"h", 2, Class::Short, true},
    {"", 4, Class::Int, true},
    {"l", 8, Class::Long64, true},
    {"ll", 8, Class::Long64, true},
    {"j", 8, Class::Long64, true},
    {"z", 8, Class::Long64, true},
    {"t", 8, Class::Long64, true},
    {"L", 8, Class::Long64, kGlibcExtension},
    {"q", 8, Class::Long64, kGlibcExtension},
    {"I64", 8, Class::Int64Flag, false},
    {"I32", 4, Class::Int, false},
};

// The contract's table: what the finished value is, from the accumulated
// magnitude (overflow when it does not fit 64 bits) and its sign.
uint64_t Finished(Class row, bool isSigned, bool negative, u128 magnitude)
{
    const bool overflow = magnitude > UINT64_MAX;
    const uint64_t v = static_cast<uint64_t>(magnitude);
    const uint64_t sign = uint64_t {1} << 63;
    if (row == Class::Long64 || row == Class::Int64Flag) {
        if (isSigned) {
            if (!negative) {
                return (overflow || v >= sign) ? INT64_MAX : v;
            }
            return (overflow || v > sign) ? sign : 0 - v;
        }
        return overflow ? UINT64_MAX : (negative ? 0 - v : v);
    }
    if (row == Class::Int) {
        if (isSigned) {
            if (!negative) {
                return (overflow || v >= sign) ? UINT64_MAX : v;
            }
            return (overflow || v > sign) ? 0 : static_cast<uint32_t>(0u - static_cast<uint32_t>(v));
        }
        if (!negative) {
            return overflow ? 0xFFFFFFFFu : v;
        }
        if (overflow) {
            return UINT64_MAX;
        }
        return v > (uint64_t {1} << 32) ? 0xFFFFFFFFu : static_cast<uint32_t>(0u - static_cast<uint32_t>(v));
    }
    if (isSigned) {
        if (!negative) {
            return overflow ? UINT64_MAX : v;
        }
        return overflow ? 0 : (v > sign ? sign : 0 - v);
    }
    return overflow ? UINT64_MAX : (negative ? 0 - v : v);
}

std::string Digits(u128 v, unsigned radix)
{
    if (v == 0) {
        return "0";
    }
    std::string s;
    while (v != 0) {
        s.insert(s.begin(), "0123456789abcdef"[static_cast<unsigned>(v % radix)]);
        v /= radix;
    }
    return s;
}

// The magnitudes at the edges: each power of two a target or the table
// turns on, one either side, the decimal limit 0x1999999999999999 with a
// last digit of 5 and of 6, and a value far beyond 64 bits.
std::vector<u128> Edges()
{
    std::vector<u128> e = {0, 1};
    for (unsigned bit : {7u, 8u, 15u, 16u, 31u, 32u, 63u, 64u}) {
        const u128 p = u128 {1} << bit;
        e.push_back(p - 1);
        e.push_back(p);
        e.push_back(p + 1);
    }
    const u128 limit = 0x1999999999999999ULL;
    e.push_back(limit);
    e.push_back(limit * 10 + 5);
    e.push_back(limit * 10 + 6);
    e.push_back(limit * 10 + 9);
    e.push_back((limit + 1) * 10);
    e.push_back(u128 {0x0FFFFFFFFFFFFFFFULL} * 16 + 15);
    e.push_back(u128 {0x1FFFFFFFFFFFFFFFULL} * 8 + 7);
    e.push_back(u128 {UINT64_MAX} * 1000 + 7);
    return e;
}

// Whether C (and so the C library's scanf) defines the stored value: the signed
// value fits the target type, signed or not as the conversion is.
bool CDefines(size_t bytes, bool isSigned, bool negative, u128 magnitude)
{
    const unsigned bits = static_cast<unsigned>(bytes * 8);
    if (isSigned) {
        const u128 max = (u128 {1} << (bits - 1)) - 1;
        return negative ? magnitude <= max + 1 : magnitude <= max;
    }
    return (!negative || magnitude == 0) && magnitude <= (u128 {1} << bits) - 1;
}

template <typename T>
uint64_t Scanned(bool ours, const std::string &in, const std::string &fmt, int *result)
{
    T v {};
    std::memset(&v, 0x5A, sizeof v);
    *result = ours ? sscanf_s(in.c_str(), fmt.c_str(), &v) : std::sscanf(in.c_str(), fmt.c_str(), &v);
    return static_cast<uint64_t>(v);
}

uint64_t Scan(bool ours, size_t bytes, const std::string &in, const std::string &fmt, int *result)
{
    switch (bytes) {
    case 1:
        return Scanned<uint8_t>(ours, in, fmt, result);
    case 2:
        return Scanned<uint16_t>(ours, in, fmt, result);
    case 4:
        return Scanned<uint32_t>(ours, in, fmt, result);
    default:
        return Scanned<uint64_t>(ours, in, fmt, result);
    }
}

// Every size class with every integer conversion, at every edge, with each
// sign and the prefixes a conversion takes: the value the contract's table
// gives, stored with the class's width, and the C library's value wherever
// C defines it.
TEST(InputIntegerEdges, EverySizeClassAtEveryEdge)
{
    const struct {
        char letter;
        unsigned radix;
        bool isSigned;
        const char *prefix; // written before the digits ("" or "0x" / "0")
    } convs[] = {
        {'d', 10, true, ""},  {'i', 10, true, ""},    {'i', 16, true, "0x"}, {'i', 8, true, "0"},
        {'u', 10, false, ""}, {'o', 8, false, ""},    {'x', 16, false, ""},  {'x', 16, false, "0x"},
        {'X', 16, false, "0X"}, {'p', 16, false, ""},
    };
    const std::vector<u128> edges = Edges();
    for (const SizeLetter &size : kSizes) {
        for (const auto &conv : convs) {
            const bool pointer = conv.letter == 'p';
            if (pointer && size.text[0] != '\0') {
                continue; // %p has its own width
            }
            const std::string fmt = std::string("%") + size.text + conv.letter;
            const size_t bytes = pointer ? 8 : size.bytes;
            const Class row = pointer ? Class::Long64 : size.row;
            for (u128 magnitude : edges) {
                for (const char *sign : {"", "-", "+"}) {
                    const bool negative = sign[0] == '-';
                    const std::string in = std::string(sign) + conv.prefix + Digits(magnitude, conv.radix);
                    SCOPED_TRACE(fmt + " on \"" + in + "\"");
                    int r = 0;
                    const uint64_t got = Scan(true, bytes, in, fmt, &r);
                    ASSERT_EQ(r, 1);
                    const uint64_t mask = bytes == 8 ? UINT64_MAX : (uint64_t {1} << (bytes * 8)) - 1;
                    const uint64_t want = Finished(row, conv.isSigned, negative, magnitude) & mask;
                    EXPECT_EQ(got, want) << "the finishing table's value";
                    if (size.libcKnows && CDefines(bytes, conv.isSigned, negative, magnitude)) {
                        int gr = 0;
                        const uint64_t ref = Scan(false, bytes, in, fmt, &gr);
                        EXPECT_EQ(gr, 1);
                        EXPECT_EQ(got, ref) << "the C library's value";
                    }
                }
            }
        }
    }
}

} // namespace
