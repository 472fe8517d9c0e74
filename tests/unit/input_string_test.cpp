// Formatted input from strings: numbers and their saturation, character
// fields against their capacities, scan sets, %n, widths and the result
// rules. Every destination sits flush against an inaccessible page, so a
// store one byte too wide or too far faults.
#include "guardex.h"
#include "bounds/input/entry.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

using r274test::GuardedBuffer;

constexpr unsigned char kFill = 0xA5;

uint64_t LowBytes(const unsigned char *p, size_t n)
{
    uint64_t v = 0;
    std::memcpy(&v, p, n);
    return v;
}

// ---- integers: value, store width and the saturation table ---------------

struct IntCase {
    const char *input;
    const char *format;
    int result;
    size_t storeBytes; // size of the destination the conversion must fill
    uint64_t value;    // expected low storeBytes bytes
};

// Values C also gives.
const IntCase kConformingInts[] = {
    {"-5", "%d", 1, 4, 0xFFFFFFFBu},
    {"  +42", "%d", 1, 4, 42},
    {"0x1A", "%i", 1, 4, 26},
    {"017", "%i", 1, 4, 15},
    {"-0x10", "%i", 1, 4, 0xFFFFFFF0u},
    {"08", "%i", 1, 4, 0}, // octal: the 8 ends the field
    {"0x1A2B", "%x", 1, 4, 0x1A2B},
    {"ffG", "%X", 1, 4, 0xFF},
    {"777", "%o", 1, 4, 0777},
    {"4294967295", "%u", 1, 4, 0xFFFFFFFFu},
    {"-1", "%u", 1, 4, 0xFFFFFFFFu},
    {"12345", "%3d", 1, 4, 123},
    {"-12345", "%3d", 1, 4, 0xFFFFFFF4u}, // the sign counts toward the width
    {"-128", "%hhd", 1, 1, 0x80},
    {"255", "%hhu", 1, 1, 0xFF},
    {"-5", "%hd", 1, 2, 0xFFFB},
    {"65535", "%hu", 1, 2, 0xFFFF},
    {"-9000000000", "%ld", 1, 8, static_cast<uint64_t>(-9000000000LL)},
    {"9223372036854775807", "%lld", 1, 8, 0x7FFFFFFFFFFFFFFFULL},
    {"-9223372036854775808", "%lld", 1, 8, 0x8000000000000000ULL},
    {"18446744073709551615", "%llu", 1, 8, ~0ULL},
    {"ffffffffffffffff", "%llx", 1, 8, ~0ULL},
    {"5", "%jd", 1, 8, 5},
    {"5", "%zd", 1, 8, 5},
    {"5", "%td", 1, 8, 5},
    {"x", "%d", 0, 4, 0},
    {"+", "%d", -1, 4, 0},
    {"", "%d", -1, 4, 0},
    {"   ", "%d", -1, 4, 0},
};

// Where the language departs from C on purpose: out-of-range input
// saturates by the target's table, size letters C does not have.
const IntCase kDepartingInts[] = {
    {"99999999999999999999", "%lld", 1, 8, 0x7FFFFFFFFFFFFFFFULL},
    {"-99999999999999999999", "%lld", 1, 8, 0x8000000000000000ULL},
    {"9223372036854775808", "%lld", 1, 8, 0x7FFFFFFFFFFFFFFFULL},
    {"-9223372036854775809", "%lld", 1, 8, 0x8000000000000000ULL},
    {"18446744073709551616", "%llu", 1, 8, ~0ULL},
    {"-18446744073709551616", "%llu", 1, 8, ~0ULL},
    {"10000000000000000", "%llx", 1, 8, ~0ULL},
    {"2000000000000000000000", "%llo", 1, 8, ~0ULL},
    {"2147483648", "%d", 1, 4, 0x80000000u},          // below 2^63: low 32 bits
    {"-2147483649", "%d", 1, 4, 0x7FFFFFFFu},         // 32-bit negation
    {"9223372036854775808", "%d", 1, 4, 0xFFFFFFFFu}, // 2^63 and above: all ones
    {"99999999999999999999", "%d", 1, 4, 0xFFFFFFFFu},
    {"-9223372036854775809", "%d", 1, 4, 0},
    {"-99999999999999999999", "%d", 1, 4, 0},
    {"99999999999999999999", "%u", 1, 4, 0xFFFFFFFFu},
    {"-4294967296", "%u", 1, 4, 0},           // 2^32 still negates
    {"-4294967297", "%u", 1, 4, 0xFFFFFFFFu}, // above 2^32
    {"99999999999999999999", "%hd", 1, 2, 0xFFFF},
    {"-99999999999999999999", "%hd", 1, 2, 0},
    {"99999999999999999999", "%hhu", 1, 1, 0xFF},
    {"300", "%hhu", 1, 1, 44},
    {"-9000000000", "%I64d", 1, 8, static_cast<uint64_t>(-9000000000LL)},
    {"-9000000000", "%I32d", 1, 4, static_cast<uint32_t>(static_cast<uint64_t>(-9000000000LL))},
    {"-9000000000", "%Id", 1, 8, static_cast<uint64_t>(-9000000000LL)},
    {"0x10", "%I", 1, 8, 16}, // a lone I reads like %i into 64 bits
    {"5", "%qd", 1, 8, 5},
    {"5", "%Ld", 1, 8, 5},
    {"7", "%Fd", 1, 4, 7},
    {"7", "%Nd", 1, 4, 7},
    {"1f", "%p", 1, 8, 0x1F},
    {"12", "%D", 1, 4, 12},
    {"0xg", "%x", 0, 4, 0},  // a prefix without digits is no number
    {"0x1", "%2x", 0, 4, 0}, // the width leaves the prefix without digits
    {"0x1", "%3x", 1, 4, 1},
};

void RunIntCase(const IntCase &c)
{
    SCOPED_TRACE(std::string("input \"") + c.input + "\" format \"" + c.format + "\"");
    GuardedBuffer dest(c.storeBytes);
    dest.Fill(kFill);
    ASSERT_EQ(sscanf_s(c.input, c.format, dest.data()), c.result);
    if (c.result == 1) {
        EXPECT_EQ(LowBytes(dest.data(), c.storeBytes), c.value);
    } else {
        for (size_t i = 0; i < c.storeBytes; ++i) {
            EXPECT_EQ(dest.data()[i], kFill);
        }
    }
}

TEST(InputIntegers, ConformingValuesAndWidths)
{
    for (const IntCase &c : kConformingInts) {
        RunIntCase(c);
    }
}

TEST(InputIntegers, DeparturesFromC)
{
    for (const IntCase &c : kDepartingInts) {
        RunIntCase(c);
    }
}

TEST(InputIntegers, FinishTableByClass)
{
    using gdx_input::ScanSpec;
    struct Row {
        int numberWidth;
        bool is64;
        bool isSigned;
        bool negative;
        bool overflow;
        uint64_t v;
        uint64_t expected;
    };
    constexpr uint64_t k63 = 0x8000000000000000ULL;
    const Row rows[] = {
        {3, true, true, false, false, k63 - 1, k63 - 1},
        {3, true, true, false, false, k63, k63 - 1},
        {3, true, true, true, false, k63, k63},
        {3, true, true, true, false, k63 + 1, k63},
        {3, true, true, true, true, 1, k63},
        {3, true, false, true, false, 5, static_cast<uint64_t>(-5)},
        {3, true, false, true, true, 5, ~0ULL},
        {1, false, true, false, true, 5, ~0ULL},
        {1, false, true, true, true, 5, 0},
        {1, false, true, true, false, 5, 0xFFFFFFFBULL},
        {1, false, false, false, true, 5, 0xFFFFFFFFULL},
        {1, false, false, true, true, 5, ~0ULL},
        {1, false, false, true, false, 0x100000001ULL, 0xFFFFFFFFULL},
        {0, false, true, true, false, k63 + 1, k63},
        {0, false, true, true, true, 7, 0},
        {-1, false, false, false, true, 7, ~0ULL},
    };
    for (const Row &r : rows) {
        ScanSpec spec;
        gdx_input::ResetSpec(&spec);
        spec.numberWidth = r.numberWidth;
        spec.negative = r.negative;
        spec.overflow = r.overflow;
        spec.number = r.v;
        const uint64_t got = r.is64 ? gdx_input::SecFinishNumber64(&spec, r.isSigned)
                                    : gdx_input::SecFinishNumber(&spec, r.isSigned);
        EXPECT_EQ(got, r.expected) << "class " << r.numberWidth << " signed " << r.isSigned << " neg "
                                   << r.negative << " ovf " << r.overflow << " v " << r.v;
    }
}

TEST(InputIntegers, NullPointerIsAnError)
{
    EXPECT_EQ(sscanf_s("5 ", "%d", static_cast<int *>(nullptr)), -1);
    EXPECT_EQ(sscanf_s("5", "%d", static_cast<int *>(nullptr)), -1);
    int a = 0;
    EXPECT_EQ(sscanf_s("5 6", "%d %d", &a, static_cast<int *>(nullptr)), 1);
    EXPECT_EQ(a, 5);
    EXPECT_EQ(sscanf_s("5 ", "%d%n", &a, static_cast<int *>(nullptr)), -1);
}

TEST(InputFloats, NullPointerIsAnError)
{
    EXPECT_EQ(sscanf_s("2.5", "%lf", static_cast<double *>(nullptr)), -1);
    EXPECT_EQ(swscanf_s(L"2.5", L"%f", static_cast<float *>(nullptr)), -1);
    int a = 0;
    EXPECT_EQ(sscanf_s("7 2.5", "%d %lf", &a, static_cast<double *>(nullptr)), 1);
    EXPECT_EQ(a, 7);
    // Suppressed, the field takes no pointer at all.
    EXPECT_EQ(sscanf_s("2.5 8", "%*lf %d", &a), 1);
    EXPECT_EQ(a, 8);
}

TEST(InputCharacters, WSizeLetterMeansAWideDestination)
{
    wchar_t w[8];
    std::wmemset(w, L'#', 8);
    EXPECT_EQ(sscanf_s("abc def", "%ws", w, 8u), 1);
    EXPECT_EQ(std::wstring(w), L"abc");
    wchar_t c[2] = {L'#', L'#'};
    EXPECT_EQ(sscanf_s("xy", "%wc", c, 1u), 1);
    EXPECT_EQ(c[0], L'x');
    EXPECT_EQ(c[1], L'#');
}

// ---- %n width classes ------------------------------------------------------

TEST(InputCount, StoresConsumedCountByClass)
{
    const struct {
        const char *format;
        size_t bytes;
    } cases[] = {{"%*d %*s%hhn", 1}, {"%*d %*s%hn", 2}, {"%*d %*s%n", 4}, {"%*d %*s%ln", 8}, {"%*d %*s%lln", 8}};
    for (const auto &c : cases) {
        GuardedBuffer n(c.bytes);
        n.Fill(kFill);
        // Suppressed fields assign nothing; the count still covers them.
        EXPECT_EQ(sscanf_s("  12 abc rest", c.format, n.data()), 0) << c.format;
        EXPECT_EQ(LowBytes(n.data(), c.bytes), 8u) << c.format;
    }
    int n = -1;
    EXPECT_EQ(sscanf_s("abc", "%*n%n", &n), 0);
    EXPECT_EQ(n, 0);
}

// ---- character fields ------------------------------------------------------

struct CharCase {
    const char *input;
    const char *format; // one character conversion, then %n unless noted
    size_t bufBytes;    // the destination's real size
    unsigned int cap;   // the capacity passed
    int result;
    const char *stored; // expected bytes (nullptr: untouched)
    size_t storedLen;   // bytes of `stored` compared (terminator included where written)
    int count;          // value %n must hold (-7: not reached)
};

const CharCase kCharCases[] = {
    {"abc def", "%s%n", 4, 4, 1, "abc", 4, 3},
    {"  abc def", "%s%n", 8, 8, 1, "abc", 4, 5},
    {"abcd", "%s%n", 4, 4, 0, "", 1, -7}, // one too many: reset, not counted
    {"abcdefgh", "%5s%n", 8, 8, 1, "abcde", 6, 5},
    {"abcdefgh", "%4s%n", 5, 5, 1, "abcd", 5, 4},
    {"abc", "%s%n", 8, 0, 0, nullptr, 0, -7},
    {"abc", "%s%n", 8, 0x80000000u, 0, nullptr, 0, -7},
    {"abc", "%s%n", 8, 0xFFFFFFFFu, 0, nullptr, 0, -7},
    {"abc", "%s%n", 8, 0x7FFFFFFFu, 1, "abc", 4, 3},
    {"abc", "%c%n", 1, 0, 0, nullptr, 0, -7},
    {"abc", "%c%n", 1, 1, 1, "a", 1, 1},
    {" abc", "%c%n", 1, 1, 1, " ", 1, 1}, // %c skips no white space
    {"abcdef", "%3c%n", 3, 3, 1, "abc", 3, 3},
    {"abcd", "%4c%n", 3, 3, 0, "", 1, -7},
    {"ab", "%3c%n", 3, 3, 1, "ab", 2, 2}, // end of input inside the field
    {"ab12", "%[a-z]%n", 8, 8, 1, "ab", 3, 2},
    {"ab12", "%[^0-9]%n", 8, 8, 1, "ab", 3, 2},
    {"12ab", "%[a-z]%n", 8, 8, 0, nullptr, 0, -7}, // empty match
    {"]]a", "%[]]%n", 8, 8, 1, "]]", 3, 2},
    {"ab]c", "%[^]]%n", 8, 8, 1, "ab", 3, 2},
    {"a-b", "%[a-]%n", 8, 8, 1, "a-", 3, 2},
    {"za-m", "%[z-a]%n", 8, 8, 1, "za-", 4, 3}, // reversed range: both ends and '-'
    {"\x80\xFF\x7F", "%[\x80-\xFF]%n", 8, 8, 1, "\x80\xFF", 3, 2},
    {"abcabc", "%4[abc]%n", 5, 5, 1, "abca", 5, 4},
    {"abcabc", "%[abc]%n", 4, 4, 0, "", 1, -7},
    {"abc", "%[abc", 8, 8, 0, "", 1, -7}, // the format ends inside the set
    {"abc def", "%*s%n", 8, 8, 0, nullptr, 0, 3},
    {"abc", "%*[abc", 8, 8, 0, nullptr, 0, -7},
};

TEST(InputChars, CapacitiesWidthsAndSets)
{
    for (const CharCase &c : kCharCases) {
        SCOPED_TRACE(std::string("input \"") + c.input + "\" format \"" + c.format + "\" cap " +
                     std::to_string(c.cap));
        GuardedBuffer dest(c.bufBytes);
        dest.Fill(kFill);
        GuardedBuffer n(sizeof(int));
        const int minus7 = -7;
        std::memcpy(n.data(), &minus7, sizeof minus7);
        const bool suppressed = std::strchr(c.format, '*') != nullptr;
        const int r = suppressed ? sscanf_s(c.input, c.format, n.data())
                                 : sscanf_s(c.input, c.format, dest.chars(), c.cap, n.data());
        EXPECT_EQ(r, c.result);
        if (c.stored == nullptr) {
            for (size_t i = 0; i < c.bufBytes; ++i) {
                ASSERT_EQ(dest.data()[i], kFill) << "byte " << i;
            }
        } else {
            EXPECT_EQ(std::memcmp(dest.data(), c.stored, c.storedLen), 0);
            // A reset stores only the terminator; a stored field leaves the rest alone.
            const bool reset = c.result == 0;
            for (size_t i = c.storedLen; !reset && i < c.bufBytes; ++i) {
                ASSERT_EQ(dest.data()[i], kFill) << "byte " << i << " written past the field";
            }
        }
        int count;
        std::memcpy(&count, n.data(), sizeof count);
        EXPECT_EQ(count, c.count);
    }
}

TEST(InputChars, DocumentedExamples)
{
    int a = 0;
    char s[4];
    EXPECT_EQ(sscanf_s("42 abc", "%d %s", &a, s, 4u), 2);
    EXPECT_EQ(a, 42);
    EXPECT_STREQ(s, "abc");
    std::memset(s, 'x', sizeof s);
    EXPECT_EQ(sscanf_s("42 abc", "%d %s", &a, s, 3u), 1);
    EXPECT_EQ(s[0], '\0');

    char first[8];
    char rest[8];
    EXPECT_EQ(sscanf_s("abcdefgh", "%5s%s", first, 8u, rest, 8u), 2);
    EXPECT_STREQ(first, "abcde");
    EXPECT_STREQ(rest, "fgh");

    // The field that does not fit stops the scan; earlier fields count.
    char big[8];
    int after = -1;
    EXPECT_EQ(sscanf_s("1 toolong 2", "%d %s %d", &a, big, 4u, &after), 1);
    EXPECT_EQ(big[0], '\0');
    EXPECT_EQ(after, -1);
}

TEST(InputChars, NullDestinationIsAnError)
{
    EXPECT_EQ(sscanf_s("abc ", "%s", static_cast<char *>(nullptr), 8u), -1);
    EXPECT_EQ(sscanf_s("abc ", "%c", static_cast<char *>(nullptr), 8u), -1);
    EXPECT_EQ(sscanf_s("abc ", "%[a-z]", static_cast<char *>(nullptr), 8u), -1);
}

// ---- unusable input strings ---------------------------------------------

TEST(InputUnusable, EmptyInputResetsOnlyTheFirstCharacterField)
{
    const struct {
        const char *format;
        bool reset;
    } cases[] = {
        {"%s", true},     {"%c", true},    {"%5s", true},  {"%[a-z]", true}, {"%[]x]", true},
        {"%[^]x]", true}, {"%[a-z", false}, {"%*s", false}, {"%d", false},    {"%%", false},
        {"abc", false},
    };
    for (const auto &c : cases) {
        char dest[8];
        std::memset(dest, 'x', sizeof dest);
        EXPECT_EQ(sscanf_s("", c.format, dest, 8u), -1) << c.format;
        EXPECT_EQ(dest[0], c.reset ? '\0' : 'x') << c.format;
        EXPECT_EQ(dest[1], 'x') << c.format;
    }
    // Capacity 0 protects the destination.
    char d = 'x';
    EXPECT_EQ(sscanf_s("", "%s", &d, 0u), -1);
    EXPECT_EQ(d, 'x');
    // A wide destination gets a wide terminator.
    GuardedBuffer w(sizeof(wchar_t));
    w.Fill(kFill);
    EXPECT_EQ(sscanf_s("", "%ls", w.data(), 1u), -1);
    EXPECT_EQ(LowBytes(w.data(), sizeof(wchar_t)), 0u);
    EXPECT_EQ(sscanf_s(nullptr, "%d", &d), -1);
    EXPECT_EQ(sscanf_s("1", nullptr), -1);
}

void ClearDest(bool inputEmpty, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    gdx_input::ClearFirstDest(inputEmpty, format, &ap);
    va_end(ap);
}

TEST(InputUnusable, TooLongInputResetsOnlyStrings)
{
    char dest[4] = {'x', 'x', 'x', 'x'};
    ClearDest(false, "%c", dest, 4u);
    EXPECT_EQ(dest[0], 'x');
    ClearDest(false, "%[a]", dest, 4u);
    EXPECT_EQ(dest[0], 'x');
    ClearDest(false, "n=%s", dest, 4u);
    EXPECT_EQ(dest[0], '\0');
}

// ---- literals, directives and the result rules -----------------------------

TEST(InputResults, EndOfInputAndErrors)
{
    const struct {
        const char *input;
        const char *format;
        int result;
    } cases[] = {
        {"abc", "%%", -1},       // format error
        {"%", "%%", 0},          // matched, but not a processed directive
        {" %5", "%%%d", 1},
        {"a", "a%d", -1},        // literal matched, then end of input
        {"5 x", "%d x%d", 1},
        {"5 y", "%d x%d", 1},    // literal mismatch stops the scan
        {"1", "%*d%d", 0},       // a suppressed field is a processed directive
        {"5", "%d%", 1},
        {"a", "%{", 0},          // '{' written as conversion ends the scan
        {"abc", "%y", -1},       // unknown conversion must match itself
        {"y5", "%y%d", 1},
        {"5 ", "%0d", 0},        // width 0 ends the scan
        {"5 ", "%214748369d", 1},
        {"5 ", "%2147483690d", -1}, // width overflow
        {"5\t\n\v\f\r 6", "%d%d", 2},
    };
    for (const auto &c : cases) {
        int a = 0;
        int b = 0;
        EXPECT_EQ(sscanf_s(c.input, c.format, &a, &b), c.result) << c.input << " / " << c.format;
    }
}

TEST(InputResults, FormatWhiteSpaceMatchesAnyRun)
{
    int a = 0;
    int b = 0;
    char s[8];
    EXPECT_EQ(sscanf_s("1,\t\n 2", "%d , %d", &a, &b), 2);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(sscanf_s("1,2", "%d , %d", &a, &b), 2);
    // White space in the format before %c skips input white space.
    EXPECT_EQ(sscanf_s("1   z", "%d %c", &a, s, 1u), 2);
    EXPECT_EQ(s[0], 'z');
}

// ---- floating point --------------------------------------------------------

TEST(InputFloats, ValuesAndStoreSizes)
{
    double d = 0;
    EXPECT_EQ(sscanf_s("1.5e3", "%lf", &d), 1);
    EXPECT_EQ(d, 1500.0);
    EXPECT_EQ(sscanf_s("2.25", "%Lf", &d), 1);
    EXPECT_EQ(d, 2.25);

    GuardedBuffer f(sizeof(float));
    EXPECT_EQ(sscanf_s("1.5", "%f", f.data()), 1);
    float fv;
    std::memcpy(&fv, f.data(), sizeof fv);
    EXPECT_EQ(fv, 1.5f);
    const struct {
        const char *input;
        const char *format;
        int result;
        float value;
        int count;
    } cases[] = {
        {"-2.5E-2x", "%e%n", 1, -0.025f, 7},
        {"123.456", "%5f%n", 1, 123.4f, 5},
        {"+.5", "%g%n", 1, 0.5f, 3},
        {"1e", "%f%n", 1, 1.0f, 2},
        {"1e+", "%E%n", 1, 1.0f, 3},
        {".", "%f%n", -1, 0.0f, -7}, // end of input right after the point
        {".x", "%f%n", 0, 0.0f, -7},
        {"-", "%f%n", -1, 0.0f, -7},
        {"x1", "%f%n", 0, 0.0f, -7},
        {"0x10", "%f%n", 1, 0.0f, 1}, // decimal text only
    };
    for (const auto &c : cases) {
        float v = 0.0f;
        int n = -7;
        EXPECT_EQ(sscanf_s(c.input, c.format, &v, &n), c.result) << c.input;
        EXPECT_EQ(v, c.value) << c.input;
        EXPECT_EQ(n, c.count) << c.input;
    }
}

TEST(InputFloats, LongTextGrowsTheBuffer)
{
    for (size_t zeros : {300u, 349u, 350u, 1000u, 5000u}) {
        const std::string text = "0." + std::string(zeros, '0') + "1e" + std::to_string(zeros + 1) + " tail";
        double d = 0;
        int n = 0;
        ASSERT_EQ(sscanf_s(text.c_str(), "%lf%n", &d, &n), 1) << zeros;
        EXPECT_DOUBLE_EQ(d, 1.0) << zeros;
        EXPECT_EQ(static_cast<size_t>(n), text.size() - 5) << zeros;
    }
}

TEST(InputFloats, GrowthStopsAtTheLimit)
{
    gdx_input::FloatText<char> t;
    t.cap = gdx_input::kFloatGrowLimit / 2; // doubling would reach the limit
    EXPECT_FALSE(gdx_input::SecExtendFloatLen(&t));
    EXPECT_EQ(t.buf, t.local);
    t.cap = gdx_input::kFloatLocal;
    t.len = 3;
    std::memcpy(t.local, "1.5", 3);
    ASSERT_TRUE(gdx_input::SecExtendFloatLen(&t));
    EXPECT_EQ(t.cap, 2u * gdx_input::kFloatLocal + 1);
    EXPECT_EQ(std::memcmp(t.buf, "1.5", 3), 0);
    EXPECT_EQ(t.local[0], '\0'); // the old storage is wiped
    gdx_input::FloatWipe(&t);
    EXPECT_EQ(t.heap, nullptr);
}

// ---- wide destinations in the narrow engine and narrow ones in the wide ----

class Utf8Locale : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = std::setlocale(LC_ALL, nullptr);
        if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) {
            GTEST_SKIP() << "C.UTF-8 locale not available";
        }
    }
    void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

private:
    std::string saved_;
};

TEST_F(Utf8Locale, NarrowInputIntoWideDestinations)
{
    GuardedBuffer w(6 * sizeof(wchar_t));
    wchar_t out[6];
    EXPECT_EQ(sscanf_s("h\xC3\xA9llo x", "%ls", w.data(), 6u), 1);
    std::memcpy(out, w.data(), sizeof out);
    EXPECT_EQ(std::wstring(out), L"h\u00E9llo");
    EXPECT_EQ(sscanf_s("\xE2\x82\xAC!", "%S", w.data(), 6u), 1);
    std::memcpy(out, w.data(), 2 * sizeof(wchar_t));
    EXPECT_EQ(out[0], L'\u20AC');
    EXPECT_EQ(out[1], L'!');
    // The capacity counts wide characters, terminator included.
    EXPECT_EQ(sscanf_s("abcdef", "%ls", w.data(), 6u), 0);
    EXPECT_EQ(LowBytes(w.data(), sizeof(wchar_t)), 0u);
    GuardedBuffer two(2 * sizeof(wchar_t));
    EXPECT_EQ(sscanf_s("ab", "%2lc", two.data(), 2u), 1);
    std::memcpy(out, two.data(), 2 * sizeof(wchar_t));
    EXPECT_EQ(out[0], L'a');
    EXPECT_EQ(out[1], L'b');
    // A sequence that never converts is stored as '?'.
    int n = 0;
    EXPECT_EQ(sscanf_s("\xFF", "%lc%n", two.data(), 2u, &n), 1);
    std::memcpy(out, two.data(), sizeof(wchar_t));
    EXPECT_EQ(out[0], L'?');
    EXPECT_EQ(n, 1);
    // An invalid byte becomes one '?' and leaves the next characters alone;
    // a sequence cut short by the end of input is given up the same way.
    GuardedBuffer three(3 * sizeof(wchar_t));
    EXPECT_EQ(sscanf_s("\xFF" "ab", "%3lc%n", three.data(), 3u, &n), 1);
    std::memcpy(out, three.data(), 3 * sizeof(wchar_t));
    EXPECT_EQ(out[0], L'?');
    EXPECT_EQ(out[1], L'a');
    EXPECT_EQ(out[2], L'b');
    EXPECT_EQ(n, 3);
    EXPECT_EQ(sscanf_s("\xE2\x82", "%lc%n", two.data(), 2u, &n), 1);
    std::memcpy(out, two.data(), sizeof(wchar_t));
    EXPECT_EQ(out[0], L'?');
    EXPECT_EQ(n, 2);
    // An incomplete sequence takes the next byte whatever it is, white
    // space that would have ended %ls included, and is given up with it.
    EXPECT_EQ(sscanf_s("\xC3 b c", "%ls%n", three.data(), 3u, &n), 1);
    std::memcpy(out, three.data(), 3 * sizeof(wchar_t));
    EXPECT_EQ(out[0], L'?');
    EXPECT_EQ(out[1], L'b');
    EXPECT_EQ(out[2], L'\0');
    EXPECT_EQ(n, 3);
    // %hS stays narrow.
    char s[4];
    EXPECT_EQ(sscanf_s("abc", "%hS", s, 4u), 1);
    EXPECT_STREQ(s, "abc");
}

TEST_F(Utf8Locale, WideInputIntoNarrowDestinations)
{
    GuardedBuffer b(8);
    EXPECT_EQ(swscanf_s(L"h\u00E9 x", L"%s", b.chars(), 8u), 1);
    EXPECT_STREQ(b.chars(), "h\xC3\xA9");
    // The multibyte form must fit whole: 'h' fits, the two bytes of é do not.
    GuardedBuffer three(3);
    three.Fill(kFill);
    EXPECT_EQ(swscanf_s(L"h\u00E9", L"%s", three.chars(), 3u), 0);
    EXPECT_EQ(three.data()[0], 0);
    // A character without a multibyte form is skipped.
    EXPECT_EQ(swscanf_s(L"a\xD800z", L"%s", b.chars(), 8u), 1);
    EXPECT_STREQ(b.chars(), "az");
    EXPECT_EQ(swscanf_s(L"\u20AC", L"%c", b.chars(), 3u), 1);
    EXPECT_EQ(std::memcmp(b.chars(), "\xE2\x82\xAC", 3), 0);
}

// ---- the wide engine -------------------------------------------------------

TEST(InputWide, NumbersStringsAndSets)
{
    int a = 0;
    long long ll = 0;
    wchar_t ws[8];
    EXPECT_EQ(swscanf_s(L"42 abc", L"%d %ls", &a, ws, 8u), 2);
    EXPECT_EQ(a, 42);
    EXPECT_EQ(std::wstring(ws), L"abc");
    EXPECT_EQ(swscanf_s(L"42 abc", L"%d %ls", &a, ws, 3u), 1);
    EXPECT_EQ(ws[0], L'\0');
    EXPECT_EQ(swscanf_s(L"0x1A 99999999999999999999", L"%i %lld", &a, &ll), 2);
    EXPECT_EQ(a, 26);
    EXPECT_EQ(ll, INT64_MAX);
    int n = 0;
    EXPECT_EQ(swscanf_s(L"ab12", L"%l[a-z]%n", ws, 8u, &n), 1);
    EXPECT_EQ(std::wstring(ws), L"ab");
    EXPECT_EQ(n, 2);
    // Characters beyond the 65,536-entry set end the field, inverted or not.
    EXPECT_EQ(swscanf_s(L"a\U0001F600b", L"%l[^x]", ws, 8u), 1);
    EXPECT_EQ(std::wstring(ws), L"a");
    EXPECT_EQ(swscanf_s(L"\u4E00\u4E01\u4E10z", L"%l[\u4E00-\u4E05]", ws, 8u), 1);
    EXPECT_EQ(std::wstring(ws), L"\u4E00\u4E01");
    // Two sets in one call reuse the heap table, cleared in between.
    wchar_t ws2[8];
    EXPECT_EQ(swscanf_s(L"abc123", L"%l[a-c]%l[0-9]", ws, 8u, ws2, 8u), 2);
    EXPECT_EQ(std::wstring(ws2), L"123");
    EXPECT_EQ(swscanf_s(L"abc", L"%l[0-9]", ws, 8u), 0);
    double d = 0;
    EXPECT_EQ(swscanf_s(L" -1.25e2", L"%lf", &d), 1);
    EXPECT_EQ(d, -125.0);
    const std::wstring longText = L"1." + std::wstring(800, L'0') + L"5";
    EXPECT_EQ(swscanf_s(longText.c_str(), L"%lf", &d), 1);
    EXPECT_EQ(d, 1.0);
    wchar_t c[2];
    EXPECT_EQ(swscanf_s(L"xy", L"%C%lc", &c[0], 1u, &c[1], 1u), 2);
    EXPECT_EQ(c[0], L'x');
    EXPECT_EQ(c[1], L'y');
    EXPECT_EQ(swscanf_s(L"abc", L"%%"), -1);
    EXPECT_EQ(swscanf_s(L"%", L"%%"), 0);
}

TEST(InputWide, WideCapacityLimit)
{
    // Wide destinations take capacities below 2^29 wide characters, in both engines.
    for (const unsigned int cap : {0x20000000u, 0x40000000u, 0xFFFFFFFFu}) {
        GuardedBuffer w(4 * sizeof(wchar_t));
        w.Fill(kFill);
        EXPECT_EQ(sscanf_s("abc", "%ls", w.data(), cap), 0) << cap;
        EXPECT_EQ(swscanf_s(L"abc", L"%ls", w.data(), cap), 0) << cap;
        EXPECT_EQ(w.data()[0], kFill) << cap;
    }
    GuardedBuffer w(4 * sizeof(wchar_t));
    EXPECT_EQ(sscanf_s("abc", "%ls", w.data(), 0x1FFFFFFFu), 1);
    EXPECT_EQ(swscanf_s(L"abc", L"%ls", w.data(), 0x1FFFFFFFu), 1);
    wchar_t out[4];
    std::memcpy(out, w.data(), sizeof out);
    EXPECT_EQ(std::wstring(out), L"abc");
    // A narrow destination in the wide engine keeps the byte limit.
    GuardedBuffer n(4);
    EXPECT_EQ(swscanf_s(L"abc", L"%s", n.chars(), 0x20000000u), 1);
    EXPECT_STREQ(n.chars(), "abc");
    EXPECT_EQ(swscanf_s(L"abc", L"%s", n.chars(), 0x80000000u), 0);
}

TEST(InputWide, UnusableInput)
{
    char s[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(swscanf_s(L"", L"%s", s, 4u), -1);
    EXPECT_EQ(s[0], '\0');
    EXPECT_EQ(s[1], 'x');
    GuardedBuffer w(sizeof(wchar_t));
    w.Fill(kFill);
    EXPECT_EQ(swscanf_s(L"", L"%ls", w.data(), 1u), -1);
    EXPECT_EQ(LowBytes(w.data(), sizeof(wchar_t)), 0u);
    EXPECT_EQ(swscanf_s(nullptr, L"%d", s), -1);
    EXPECT_EQ(swscanf_s(L"1", nullptr), -1);
}

TEST(InputWide, GuardedWideDestinations)
{
    for (unsigned int cap = 1; cap <= 6; ++cap) {
        GuardedBuffer w(cap * sizeof(wchar_t));
        const int r = swscanf_s(L"abcd", L"%ls", w.data(), cap);
        EXPECT_EQ(r, cap >= 5 ? 1 : 0) << cap;
        GuardedBuffer c(cap * sizeof(wchar_t));
        EXPECT_EQ(swscanf_s(L"abcd", L"%4lc", c.data(), cap), cap >= 4 ? 1 : 0) << cap;
    }
}

} // namespace
