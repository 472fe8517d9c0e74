// Differential test against glibc's snprintf: every combination of flags,
// width, precision and length modifier on which this printf language and C's
// agree, for every conversion, on values at the limits of each type. Text and
// count must be identical.
#include "guardex.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Formats the same arguments with glibc's snprintf and with snprintf_s and requires equal text and
// equal counts. Each test picks the flags, precisions, length and values that C defines for a
// conversion, and Sweep builds every format string from them. Sweep hands each format and value to
// WithStars, which adds int arguments for any star and ends in Compare. The Tally made by a test
// is passed by reference all the way down, so a test is judged once, at its end, on the total
// number of cases and mismatches.
struct Tally {
    size_t cases = 0;
    size_t mismatches = 0;
};

// Passes the arguments on by value to both printers, so their types after promotion must match
// what fmt reads; nothing here checks that.
template <typename... A>
void Compare(Tally &t, const std::string &fmt, A... a)
{
    char ref[8192];
    char ours[8192];
    const int want = std::snprintf(ref, sizeof ref, fmt.c_str(), a...);
    // The count is one below the size, so a text of up to 8191 characters comes back whole.
    const int got = snprintf_s(ours, sizeof ours, sizeof ours - 1, fmt.c_str(), a...);
    ++t.cases;
    if (want != got || std::strcmp(ref, ours) != 0) {
        // Only the first 20 differences are printed, but all of them are counted for the final
        // check.
        if (++t.mismatches <= 20) {
            ADD_FAILURE() << "format \"" << fmt << "\": glibc " << want << " \"" << ref << "\", ours " << got << " \""
                          << ours << "\"";
        }
    }
}

// Every subset of the flag characters that the conversion defines.
std::vector<std::string> FlagSets(const std::string &allowed)
{
    std::vector<std::string> out;
    const size_t n = allowed.size();
    // Each bit of mask stands for one flag character: with "-+ 0", mask 5 has bits 0 and 2 set and
    // gives "- ". Mask 0 gives the empty set.
    for (unsigned mask = 0; mask < (1u << n); ++mask) {
        std::string s;
        for (size_t i = 0; i < n; ++i) {
            if ((mask & (1u << i)) != 0) {
                s += allowed[i];
            }
        }
        out.push_back(s);
    }
    return out;
}

const std::vector<std::string> kWidths = {"", "1", "7", "25", "*"};
const std::vector<std::string> kPrecisions = {"", ".", ".0", ".1", ".5", ".30", ".*"};
// A negative width means left-justify in its absolute value, so -9 acts as "-" with 9.
const int kStarWidths[] = {-9, 0, 12};
// A negative precision counts as none given, while 0 is a real precision: the integer 0 then
// prints no digits.
const int kStarPrecisions[] = {-1, 0, 4};

// Calls Compare with the star arguments the specification asks for, ahead of
// the value.
template <typename V>
void WithStars(Tally &t, const std::string &fmt, bool starW, bool starP, V value)
{
    // The width has to come before the precision, as that is the order in which the two stars read
    // their arguments.
    if (starW && starP) {
        for (int w : kStarWidths) {
            for (int p : kStarPrecisions) {
                Compare(t, fmt, w, p, value);
            }
        }
    } else if (starW) {
        for (int w : kStarWidths) {
            Compare(t, fmt, w, value);
        }
    } else if (starP) {
        for (int p : kStarPrecisions) {
            Compare(t, fmt, p, value);
        }
    } else {
        Compare(t, fmt, value);
    }
}

// With kPrecisions, one flag set and one value make 63 cases: four plain widths and three star
// values, times six plain precisions and three star values.
template <typename V>
void Sweep(Tally &t, const std::string &flagsAllowed, const std::vector<std::string> &precisions,
           const std::string &length, char conv, const std::vector<V> &values)
{
    for (const std::string &flags : FlagSets(flagsAllowed)) {
        for (const std::string &width : kWidths) {
            for (const std::string &prec : precisions) {
                // The brackets show where padding starts and ends, and the closing one checks that
                // the format is resumed at the right character.
                const std::string fmt = "[%" + flags + width + prec + length + conv + "]";
                for (const V &v : values) {
                    WithStars(t, fmt, width == "*", prec == ".*", v);
                }
            }
        }
    }
}

TEST(OutputAgainstGlibc, Integers)
{
    Tally t;
    // With hh and h these ints are cut to the smaller type before printing: 256 as %hhd is 0, and
    // 65535 as %hd is -1.
    const std::vector<int> ints = {0, 1, -1, 42, INT_MAX, INT_MIN, INT_MIN + 1, 255, 256, 32767, -32768, 65535};
    const std::vector<long long> longs = {0, 1, -1, LLONG_MAX, LLONG_MIN, LLONG_MIN + 1, 4294967296LL, -4294967297LL};
    for (const char *conv : {"d", "i", "u", "o", "x", "X"}) {
        const bool isSigned = conv[0] == 'd' || conv[0] == 'i';
        // '#' is defined for o, x and X only; + and space are ignored by the
        // unsigned conversions in both languages.
        const std::string flags = isSigned ? "-+ 0" : "-+ #0";
        for (const char *len : {"", "hh", "h"}) {
            Sweep(t, flags, kPrecisions, len, conv[0], ints);
        }
        for (const char *len : {"l", "ll", "j", "z", "t"}) {
            Sweep(t, flags, kPrecisions, len, conv[0], longs);
        }
    }
    EXPECT_EQ(t.mismatches, 0u) << "of " << t.cases;
    // Guards against a sweep that passes because it ran almost nothing; the tables above give
    // 766080 cases.
    EXPECT_GT(t.cases, 100000u);
}

TEST(OutputAgainstGlibc, CharactersStringsAndPointers)
{
    Tally t;
    const std::vector<int> chars = {'a', 'Z', ' ', '~', 0x7F};
    const std::vector<const char *> strings = {"", "x", "hello", "a somewhat longer string of text", "%d%s"};
    const std::vector<const wchar_t *> wstrings = {L"", L"w", L"wide text", L"a somewhat longer wide string"};
    const std::vector<wint_t> wchars = {L'a', L'Q'};
    // C leaves a precision on c and p undefined, so there is no reference to compare with.
    const std::vector<std::string> noPrecision = {""};
    Sweep(t, "-", noPrecision, "", 'c', chars);
    Sweep(t, "-", noPrecision, "l", 'c', wchars);
    Sweep(t, "-", kPrecisions, "", 's', strings);
    Sweep(t, "-", kPrecisions, "l", 's', wstrings);
    // glibc, too, prints a pointer as 0x and lower-case hex, and a null one as (nil).
    const std::vector<const void *> pointers = {nullptr, reinterpret_cast<const void *>(0x10),
                                                reinterpret_cast<const void *>(UINTPTR_MAX),
                                                reinterpret_cast<const void *>(0xdeadbeefULL)};
    Sweep(t, "-", noPrecision, "", 'p', pointers);
    for (const char *f : {"%%", "a%%b", "%%%%", "100%% sure"}) {
        // The %d at the end shows that %% takes no argument: "a%%b%d" must give "a%b1".
        Compare(t, std::string(f) + "%d", 1);
    }
    EXPECT_EQ(t.mismatches, 0u) << "of " << t.cases;
    EXPECT_GT(t.cases, 1000u);
}

TEST(OutputAgainstGlibc, FloatingPoint)
{
    Tally t;
    // The values include ties such as 2.5 at precision 0, and 9.999999e22, whose rounding at
    // precision 3 carries into a new exponent.
    const std::vector<double> doubles = {0.0,     -0.0,     1.0,      -1.5,     0.1,         2.5,
                                         1e-300,  DBL_MAX,  -DBL_MAX, DBL_MIN,  DBL_TRUE_MIN, 123456.789,
                                         INFINITY, -INFINITY, NAN,     9.999999e22};
    const std::vector<long double> longDoubles = {0.0L, -1.25L, LDBL_MAX, LDBL_MIN, 1e-4000L, INFINITY, NAN};
    const std::vector<std::string> precisions = {"", ".", ".0", ".3", ".17", ".*"};
    // %f of the largest magnitudes prints hundreds (long double: thousands)
    // of digits; e and g cover those values.
    const std::vector<double> fixedDoubles = {0.0, -0.0, 1.0, -1.5, 0.1, 2.5, 1e-300, DBL_MIN, 123456.789,
                                              INFINITY, -INFINITY, NAN, 9.999999e22, 1e100};
    const std::vector<long double> fixedLongDoubles = {0.0L, -1.25L, LDBL_MIN, 1e30L, INFINITY, NAN};
    for (const char *conv : {"e", "E", "f", "F", "g", "G"}) {
        const bool fixed = conv[0] == 'f' || conv[0] == 'F';
        Sweep(t, "-+ #0", precisions, "", conv[0], fixed ? fixedDoubles : doubles);
        Sweep(t, "-+ #0", precisions, "L", conv[0], fixed ? fixedLongDoubles : longDoubles);
    }
    EXPECT_EQ(t.mismatches, 0u) << "of " << t.cases;
    EXPECT_GT(t.cases, 50000u);
}

} // namespace
