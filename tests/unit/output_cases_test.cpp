// Each formatting case, and each conversion, letter and size class, narrow
// and wide, through the engines and every exported output routine into a
// destination its text fills exactly, one character short of that, at the
// sizes in between and at sizes 1 and 0. The destination has an
// inaccessible page after it and canaries in front of it, or, at the exact
// fit and one short, the page in front and the canaries after. After each
// call the result and every unit of the destination and its canaries must
// be what the routine's mapping of the engine's outcome leaves: nothing
// written past the room a routine hands the engine, nothing after the
// terminator.
#include "guardex.h"
#include "output_routes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace r274test::output;

struct Case {
    std::string label;
    std::string expect;
    std::function<int(Via, char *, size_t, size_t)> narrow; // destination, size, count; null: wide only
    std::function<int(Via, wchar_t *, size_t)> wide;        // null: narrow only
};

template <typename... A>
std::function<int(Via, char *, size_t, size_t)> Narrow(const char *fmt, A... a)
{
    return [=](Via v, char *d, size_t n, size_t count) { return CallNarrow(v, d, n, count, fmt, a...); };
}

template <typename... A>
std::function<int(Via, wchar_t *, size_t)> Wide(const wchar_t *fmt, A... a)
{
    return [=](Via v, wchar_t *d, size_t n) { return CallWide(v, d, n, fmt, a...); };
}

// A conversion whose arguments mean the same to both engines; the formats
// are literals, so that the narrow one can be widened. Literal text takes a
// dummy argument, which the routines never read.
#define BOTH(expect, fmt, ...)                                                                                         \
    Case                                                                                                               \
    {                                                                                                                  \
        fmt, expect, Narrow(fmt, __VA_ARGS__), Wide(L"" fmt, __VA_ARGS__)                                              \
    }
#define NARROW(expect, fmt, ...)                                                                                       \
    Case                                                                                                               \
    {                                                                                                                  \
        fmt, expect, Narrow(fmt, __VA_ARGS__), nullptr                                                                 \
    }
#define WIDE(expect, fmt, ...)                                                                                         \
    Case                                                                                                               \
    {                                                                                                                  \
        fmt, expect, nullptr, Wide(L"" fmt, __VA_ARGS__)                                                               \
    }

// The platform's own text of one floating-point conversion.
template <typename V>
std::string Platform(const char *fmt, V v)
{
    std::vector<char> b(8192);
    const int n = std::snprintf(b.data(), b.size(), fmt, v);
    return n < 0 ? std::string() : std::string(b.data(), static_cast<size_t>(n));
}

const std::string k40 = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
const std::wstring kW40(k40.begin(), k40.end());

// Behaviour the conventional printf language shares with C.
const std::vector<Case> &CommonCases()
{
    static const std::vector<Case> cases = {
        BOTH("", "", 0),
        BOTH("plain text", "plain text", 0),
        BOTH("%", "%%", 0),
        BOTH("a%b", "a%%b", 0),
        BOTH("1234", "%d", 1234),
        BOTH("+5", "%+d", 5),
        BOTH(" 5", "% d", 5),
        BOTH("-7", "%+d", -7),
        BOTH("", "%.0d", 0),
        BOTH("0", "%d", 0),
        BOTH("010", "%#o", 8),
        BOTH("0", "%#o", 0),
        BOTH("0", "%#.0o", 0),
        BOTH("0", "%#x", 0),
        BOTH("0x1f", "%#x", 31),
        BOTH("0XFF", "%#X", 255),
        BOTH("0x0001", "%#06x", 1),
        BOTH("42   ", "%*d", -5, 42),
        BOTH("   42", "%*d", 5, 42),
        BOTH("   42", "%5d", 42),
        BOTH("00042", "%05d", 42),
        BOTH("-0042", "%05d", -42),
        BOTH("  007", "%05.3d", 7),
        BOTH("42   |", "%-05d|", 42),
        BOTH(std::string(511, '0') + "1", "%.600d", 1),
        BOTH("-128", "%hhd", 128),
        BOTH("255", "%hhu", -1),
        BOTH("-32768", "%hd", 32768),
        BOTH("4464", "%hu", 70000),
        BOTH("-2147483648", "%d", INT_MIN),
        BOTH("4294967295", "%u", UINT_MAX),
        BOTH("-9223372036854775808", "%lld", LLONG_MIN),
        BOTH("18446744073709551615", "%llu", ULLONG_MAX),
        BOTH("1777777777777777777777", "%llo", ULLONG_MAX),
        BOTH("-9223372036854775808", "%ld", LONG_MIN),
        BOTH("18446744073709551615", "%zu", SIZE_MAX),
        BOTH("-9223372036854775808", "%jd", INTMAX_MIN),
        BOTH("-1", "%td", static_cast<ptrdiff_t>(-1)),
        BOTH("ffffffff", "%x", -1),
        BOTH("z", "%c", 'z'),
        BOTH("z  |", "%-3c|", 'z'),
        BOTH("abcdefghij", "%s", "abcdefghij"),
        BOTH(k40, "%s", k40.c_str()),
        BOTH("abc", "%.3s", "abcdef"),
        BOTH("      abcd", "%10.4s", "abcdefgh"),
        BOTH("q", "%lc", L'q'),
        BOTH("wide text here", "%ls", L"wide text here"),
        BOTH("3.142", "%.3f", 3.14159),
        BOTH("2", "%.0f", 2.5),
        BOTH("t=0.50 ms", "t=%.2f ms", 0.5),
        BOTH("1.00|-2.000|3", "%.2f|%.3f|%.0F", 1.0, -2.0, 3.0),
        BOTH("1.234568e+05 1.2E+05 0.1", "%.6e %.1E %.1G", 123456.789, 123456.789, 0.1),
        BOTH("INF nan", "%.3F %.2f", HUGE_VAL, std::nan("")),
        BOTH(Platform("%.9f", -DBL_MAX), "%.9f", -DBL_MAX),
        BOTH("2.500 1.500", "%.3Lf %.3lf", 2.5L, 1.5),
        BOTH("3.141592653590", "%.12f", 3.14159265359),
        BOTH("007|ab", "%.3d|%.2s", 7, "abc"),
        BOTH("1.50    |", "%-*.*f|", 8, 2, 1.5),
        BOTH("1.50    |", "%*.*f|", -8, 2, 1.5),
        BOTH("1.000000e+10", "%e", 1e10),
        BOTH("1.5", "%Lg", 1.5L),
        BOTH("\n01-09 08:05:03.000042  1234 1240 ", "\n%02d-%02d %02d:%02d:%02d.%06ld  %d %d ", 1, 9, 8, 5, 3, 42L,
             1234, 1240),
        BOTH("2026-12-22 13:05:09", "%04d-%02d-%02d %02d:%02d:%02d", 2026, 12, 22, 13, 5, 9),
        BOTH("x=-3 y=ab z=0x10 %", "x=%d y=%s z=%#x %%", -3, "ab", 16),
    };
    return cases;
}

// Behaviour of this printf language that C leaves undefined or defines
// otherwise.
const std::vector<Case> &DepartureCases()
{
    static const std::vector<Case> cases = {
        BOTH("42   ", "%5-d", 42),
        BOTH("42   |", "%3-5d|", 42),
        BOTH("-9223372036854775808", "%I64d", LLONG_MIN),
        BOTH("9223372036854775807", "%Id", LLONG_MAX),
        BOTH("18446744073709551615", "%I64u", ULLONG_MAX),
        BOTH("-1", "%I32d", -1),
        BOTH("4294967295", "%I32u", -1),
        BOTH("Iy", "%Iy", 0),
        BOTH("I", "%I", 0),
        BOTH("I6x", "%I6x", 0),
        BOTH("-9223372036854775808", "%qd", LLONG_MIN),
        BOTH("-5", "%Ld", -5LL),
        BOTH("18446744073709551615", "%Zu", SIZE_MAX),
        BOTH("5", "%Nd", 5),
        BOTH("-1", "%hhhd", 255),
        BOTH("A", "%wc", L'A'),
        BOTH("B", "%C", L'B'),
        BOTH("c", "%hC", 'c'),
        NARROW("wide", "%S", L"wide"),
        WIDE("narrow", "%S", "narrow"),
        BOTH("narrow", "%hS", "narrow"),
        BOTH("(nil)", "%p", static_cast<void *>(nullptr)),
        BOTH("     (nil)", "%010p", static_cast<void *>(nullptr)),
        BOTH("0x10", "%p", reinterpret_cast<void *>(0x10)),
        BOTH("0x10", "%.8p", reinterpret_cast<void *>(0x10)),
        BOTH("0x10", "%+p", reinterpret_cast<void *>(0x10)),
        BOTH("0x00000010", "%010p", reinterpret_cast<void *>(0x10)),
        BOTH("(null)", "%s", static_cast<const char *>(nullptr)),
        BOTH("(nu", "%.3s", static_cast<const char *>(nullptr)),
        BOTH("(null)", "%ls", static_cast<const wchar_t *>(nullptr)),
        BOTH("   ab", "%05s", "ab"),
        BOTH("5", "%#d", 5),
        BOTH(" 42", "%*5d", 3, 42),
        BOTH("042", "%.*5d", 3, 42),
        BOTH("a  b", "a%*sb", 2, ""),
        BOTH("xy", "x%.214748012fy", 1.0),
        BOTH("xy", "x%.214743389Lfy", 1.0L),
        BOTH("12", "%.214748012f%d", 1.0, 12),
    };
    return cases;
}

// Each letter and size class, and each sign, prefix, padding and precision
// piece that can be the last one written, so that every piece of a field
// meets the end of the destination.
const std::vector<Case> &EachConversionCases()
{
    static const std::vector<Case> cases = {
        // Literal text: one character, a short run, a run of a block copy.
        BOTH("x", "x", 0),
        BOTH("0123456789abcdefghijklmnopqrstuvwxyz", "0123456789abcdefghijklmnopqrstuvwxyz", 0),
        BOTH("a%b%", "a%%b%%", 0),
        // Integers, each letter.
        BOTH("2147483647", "%i", INT_MAX),
        BOTH("37777777777", "%o", UINT_MAX),
        BOTH("beef", "%x", 0xBEEFu),
        BOTH("BEEF", "%X", 0xBEEFu),
        // Each size class.
        BOTH("-56", "%hhd", 200),
        BOTH("44", "%hhu", 300),
        BOTH("-25536", "%hd", 40000),
        BOTH("65535", "%hu", -1),
        BOTH("18446744073709551615", "%lu", ULONG_MAX),
        BOTH("FFFFFFFFFFFFFFFF", "%llX", ULLONG_MAX),
        BOTH("ffffffffffffffff", "%I64x", ULLONG_MAX),
        BOTH("-9223372036854775808", "%td", static_cast<ptrdiff_t>(INT64_MIN)),
        BOTH("7", "%wd", 7),
        // Signs, prefixes, padding and precision zeros: each piece of the
        // field can be the one that fills the destination.
        BOTH("0xbeef", "%#x", 0xBEEFu),
        BOTH("0XBEEF", "%#X", 0xBEEFu),
        BOTH(" 42", "%3d", 42),
        BOTH("42 ", "%-3d", 42),
        BOTH("042", "%03d", 42),
        BOTH("      42", "%8d", 42),
        BOTH("42      ", "%-8d", 42),
        BOTH("-0000042", "%08d", -42),
        BOTH("+0000042", "%+08d", 42),
        BOTH("0x0000ab", "%#08x", 0xABu),
        BOTH("0xab    ", "%#-8x", 0xABu),
        BOTH("    0xab", "%#8x", 0xABu),
        BOTH("  -00042", "%8.5d", -42),
        BOTH("-" + std::string(511, '0') + "1", "%.600d", -1),
        BOTH("0x" + std::string(511, '0') + "1", "%#.600x", 1u),
        BOTH(std::string(89, ' ') + "0x" + std::string(511, '0') + "1", "%#603.600x", 1u),
        // Characters.
        BOTH("  z", "%3c", 'z'),
        BOTH("z  ", "%-3c", 'z'),
        BOTH("B", "%C", 'B'),
        BOTH("c", "%hc", 'c'),
        BOTH("  q", "%3lc", L'q'),
        // Strings, narrow and wide, short and block-copied.
        BOTH("ab        ", "%-10s", "ab"),
        BOTH("ab ", "%-3s", "ab"),
        BOTH(" ab", "%3s", "ab"),
        BOTH("narrow", "%hs", "narrow"),
        BOTH(k40, "%ls", kW40.c_str()),
        BOTH("  wide", "%6ls", L"wide"),
        BOTH("wide  ", "%-6ls", L"wide"),
        BOTH("wide", "%lS", L"wide"),
        NARROW("wide", "%ws", L"wide"),
        WIDE("narrow", "%ws", "narrow"),
        // Pointers.
        BOTH("     (nil)", "%10p", static_cast<void *>(nullptr)),
        BOTH("0x10      ", "%-10p", reinterpret_cast<void *>(0x10)),
        // Floating point: each letter, double and long double, the direct
        // %.Nf, padding, the zeros past the exact digits and a long text.
        BOTH(Platform("%f", 1.5), "%f", 1.5),
        BOTH(Platform("%F", -HUGE_VAL), "%F", -HUGE_VAL),
        BOTH(Platform("%e", -31415.9265), "%e", -31415.9265),
        BOTH(Platform("%E", 1e-300), "%E", 1e-300),
        BOTH(Platform("%g", 0.0001), "%g", 0.0001),
        BOTH(Platform("%G", 1e20), "%G", 1e20),
        BOTH(Platform("%.3f", 3.14159265), "%.3f", 3.14159265),
        BOTH(Platform("%10.4f", 3.14159265), "%10.4f", 3.14159265),
        BOTH(Platform("%-10.2f", 2.5), "%-10.2f", 2.5),
        BOTH(Platform("%9f", 1.5), "%9f", 1.5),
        BOTH(Platform("%-9f", 1.5), "%-9f", 1.5),
        BOTH(Platform("%09f", -1.5), "%09f", -1.5),
        BOTH(Platform("%-1107.1100e", 0.5), "%-1107.1100e", 0.5),
        BOTH(Platform("%010.2f", -1.5), "%010.2f", -1.5),
        BOTH(Platform("%+.6e", -31415.9265), "%+.6e", -31415.9265),
        BOTH(Platform("%#.0f", 2.0), "%#.0f", 2.0),
        BOTH(Platform("%.600f", 1.0 / 3), "%.600f", 1.0 / 3),
        BOTH(Platform("%.1100f", 0.5), "%.1100f", 0.5),
        BOTH(Platform("%.1100e", 0.5), "%.1100e", 0.5),
        BOTH(Platform("%700.2e", 0.5), "%700.2e", 0.5),
        BOTH(Platform("%f", -DBL_MAX), "%f", -DBL_MAX),
        BOTH(Platform("%Lf", 2.5L), "%Lf", 2.5L),
        BOTH(Platform("%Le", -2.5L), "%Le", -2.5L),
        BOTH(Platform("%LG", LDBL_TRUE_MIN), "%LG", LDBL_TRUE_MIN),
        BOTH(Platform("%.20Lf", 1.0L / 3), "%.20Lf", 1.0L / 3),
        BOTH(Platform("%-30.3Le", 1e300L), "%-30.3Le", 1e300L),
        // Several conversions in a row, as the module's own callers use them.
        BOTH("\n12-22 13:45:09.123456  4321 4325 ", "\n%02d-%02d %02d:%02d:%02d.%06ld  %d %d ", 12, 22, 13, 45, 9,
             123456L, 4321, 4325),
    };
    return cases;
}

// Through every routine, narrow and wide, at every size of Sizes with the
// inaccessible page after the destination, and at the exact fit, one short
// and size 1 with the page before it.
void RunCase(const Case &c)
{
    const size_t len = c.expect.size();
    std::vector<size_t> nearFit {len + 1, 1};
    if (len >= 1) {
        nearFit.insert(nearFit.begin() + 1, len);
    }
    if (c.narrow) {
        const auto call = [&c](Via v, char *d, size_t n) { return c.narrow(v, d, n, CountFor(v, n)); };
        for (Via via : kNarrowVias) {
            CheckAtSizes(c.expect, c.label.c_str(), via, Sizes(len), call);
            CheckAtSizes(c.expect, c.label.c_str(), via, nearFit, call, true);
        }
    }
    if (c.wide) {
        const std::wstring text(c.expect.begin(), c.expect.end());
        for (Via via : kWideVias) {
            CheckAtSizes(text, c.label.c_str(), via, Sizes(len), c.wide);
            CheckAtSizes(text, c.label.c_str(), via, nearFit, c.wide, true);
        }
    }
}

const std::vector<Case> *const kTables[] = {&CommonCases(), &DepartureCases(), &EachConversionCases()};

TEST(OutputCases, CommonWithCAtEverySize)
{
    // A fatal assertion inside RunCase returns from that function only, so the remaining cases
    // still run.
    for (const Case &c : CommonCases()) {
        RunCase(c);
    }
}

TEST(OutputCases, DeparturesFromCAtEverySize)
{
    // Truncation follows the same mapping here: "(nil)" at size 5 must leave "(nil" on the routes
    // that keep cut text.
    for (const Case &c : DepartureCases()) {
        RunCase(c);
    }
}

TEST(OutputCases, EachConversionAtItsExactCapacityAndOnePast)
{
    for (const Case &c : EachConversionCases()) {
        RunCase(c);
    }
}

// The counted routines with a destination larger than the count: the count
// alone bounds the output (room count + 1), so every unit after the count's
// terminator keeps its canary.
TEST(OutputCases, CountedRoutinesStopAtTheCountInALargerDestination)
{
    constexpr size_t kSlack = 8;
    for (const std::vector<Case> *table : kTables) {
        for (const Case &c : *table) {
            if (!c.narrow) {
                continue;
            }
            const size_t len = c.expect.size();
            const size_t destSize = len + 1 + kSlack;
            for (size_t count : std::set<size_t> {0, len / 2, len == 0 ? 0 : len - 1, len}) {
                for (Via via : {Via::SnprintfCountBelowSize, Via::VsnprintfCountBelowSize}) {
                    SCOPED_TRACE(testing::Message() << '"' << c.label << "\" via " << Name(via) << " count " << count);
                    Fenced<char> fence(destSize);
                    const int r = c.narrow(via, fence.dest(), destSize, count);
                    const Outcome<char> want = Expected(via, c.expect, count + 1);
                    EXPECT_EQ(r, want.result);
                    fence.Check(want);
                }
            }
        }
    }
}

// SecFormatFloat keeps what fits of one conversion and returns its whole
// count, as the platform's routine does; a buffer of size 0 is refused with
// nothing written.
TEST(OutputCases, SecFormatFloatAtTheExactFitAndOnePast)
{
    const struct {
        const char *spec;
        double value;
    } cases[] = {
        {"%f", 1.5},       {"%e", -31415.9265}, {"%G", 1e20},    {"%.3f", 3.14159265},
        {"%-12.2f", 2.5},  {"%012.2f", -1.5},   {"%.1100f", 0.5}, {"%700.2e", 0.5},
        {"%+#.0E", 2.0},   {"%f", -DBL_MAX},
    };
    for (const auto &c : cases) {
        const std::string text = Platform(c.spec, c.value);
        for (size_t n : Sizes(text.size())) {
            SCOPED_TRACE(testing::Message() << c.spec << " into " << n);
            Fenced<char> fence(n);
            const int r = SecFormatFloat(fence.dest(), n, c.spec, c.value);
            Outcome<char> want {-1, {}};
            if (n > 0) {
                want.result = static_cast<int>(text.size());
                const size_t kept = std::min(text.size(), n - 1);
                for (size_t i = 0; i < kept; ++i) {
                    want.writes.emplace_back(i, text[i]);
                }
                want.writes.emplace_back(kept, '\0');
            }
            EXPECT_EQ(r, want.result);
            fence.Check(want);
        }
    }
}

} // namespace
