// Each formatting case runs through the engine and every narrow routine at
// full size, one character short and at the smallest legal size, into a
// destination fenced by inaccessible pages on either side: any write outside
// it faults. The result and the bytes left behind must follow each routine's
// mapping of the engine's outcome.
#include "guardex.h"
#include "test_support.h"
#include "va_calls.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using r274test::GuardedBuffer;
using r274test::EngineCall;
using r274test::VTruncated;

// Runs a table of formats through five ways of calling the formatter and checks both the return
// value and the bytes left behind. A case holds the full expected text and a callable; Expected
// derives from that text what a given route must return and leave at a given size, and RunCase
// compares the two over fenced buffers. The two tables differ only in whether the behaviour agrees
// with C, and both go through the same runner. Sizes must be at least 1, because the helpers
// compute n - 1.
enum class Via { Engine, Sprintf, Snprintf, SnprintfCountIsSize, Truncated };

// Arguments are taken by value, so string literals arrive as pointers, as they would in a direct
// variadic call. The format is a runtime parameter here, which lets one template serve the whole
// table.
template <typename... A>
int Call(Via via, char *d, size_t n, const char *fmt, A... a)
{
    switch (via) {
    case Via::Engine:
        return EngineCall(d, static_cast<int>(n), fmt, a...);
    case Via::Sprintf:
        return sprintf_s(d, n, fmt, a...);
    case Via::Snprintf:
        // The count leaves one unit for the terminator, so output that is too long is cut and
        // kept. At n = 1 the count is 0 and only the terminator fits.
        return snprintf_s(d, n, n - 1, fmt, a...);
    case Via::SnprintfCountIsSize:
        // With the count equal to the size, the count cannot cut the text early enough to leave
        // room for a terminator. Overlong output is therefore expected to fail and leave an empty
        // string, unlike the route above.
        return snprintf_s(d, n, n, fmt, a...);
    case Via::Truncated:
        return VTruncated(d, n, fmt, a...);
    }
    return 0;
}

// std::function hides each case's own argument list, so cases with different argument types can
// share one vector.
struct Case {
    const char *label;
    std::string expect;
    std::function<int(Via, char *, size_t)> call;
};

// The lambda captures nothing, so the arguments must be constants or objects with static storage,
// such as k40; a local variable would not compile. They are evaluated again on each call. The
// stringized arguments become the label, so a failure shows the format and its values.
#define CASE(expect, ...)                                                                                              \
    Case                                                                                                               \
    {                                                                                                                  \
        #__VA_ARGS__, expect, [](Via v, char *d, size_t n) { return Call(v, d, n, __VA_ARGS__); }                      \
    }

const char *Name(Via v)
{
    switch (v) {
    case Via::Engine:
        return "engine";
    case Via::Sprintf:
        return "sprintf_s";
    case Via::Snprintf:
        return "snprintf_s(n, n-1)";
    case Via::SnprintfCountIsSize:
        return "snprintf_s(n, n)";
    case Via::Truncated:
        return "vsnprintf_truncated_s";
    }
    return "";
}

// What a routine leaves for an output of `len` characters in `n` units:
// its result and the text before the first terminator.
struct Outcome {
    int result;
    std::string text;
};

// For "1234" at n = 5 the text fits and each route returns 4. At n = 4 the cut text is "123": the
// engine returns SEC_FMT_TRUNCATED, snprintf_s with n - 1 returns -1, and the truncating routine
// returns 3, all keeping "123". The other two return -1 and leave an empty string.
Outcome Expected(Via via, const std::string &full, size_t n)
{
    const int len = static_cast<int>(full.size());
    // Strictly greater, because the terminator needs a unit of its own.
    if (n > full.size()) {
        return {len, full};
    }
    const std::string cut = full.substr(0, n - 1);
    switch (via) {
    case Via::Engine:
        return {SEC_FMT_TRUNCATED, cut};
    case Via::Snprintf:
        return {-1, cut};
    case Via::Truncated:
        return {static_cast<int>(n - 1), cut};
    default:
        return {-1, ""};
    }
}

void RunCase(const Case &c)
{
    const size_t len = c.expect.size();
    // For "1234" the sizes are 5, 4 and 1. The guard below keeps an empty expectation from adding
    // size 0; such a case simply runs twice at size 1.
    std::vector<size_t> sizes {len + 1, 1};
    if (len >= 1) {
        sizes.insert(sizes.begin() + 1, len);
    }
    for (Via via : {Via::Engine, Via::Sprintf, Via::Snprintf, Via::SnprintfCountIsSize, Via::Truncated}) {
        for (size_t n : sizes) {
            // With true, the first byte lies right after an inaccessible page, so a write before
            // the buffer faults. The other placement is there for writes past the end.
            for (bool againstStart : {false, true}) {
                GuardedBuffer buf(n, againstStart);
                // The filler is not zero, so a terminator found later must have been written by
                // the routine.
                buf.Fill(0xA5);
                const Outcome want = Expected(via, c.expect, n);
                const int r = c.call(via, buf.chars(), n);
                SCOPED_TRACE(testing::Message() << c.label << " via " << Name(via) << " size " << n);
                EXPECT_EQ(r, want.result);
                // strnlen stops at n, so a missing terminator shows up as a mismatch instead of a
                // read into the fence.
                EXPECT_EQ(std::string(buf.chars(), strnlen(buf.chars(), n)), want.text);
                // The terminator sits right after the text (cut or whole).
                const size_t at = want.result == -1 && want.text.empty() ? 0 : want.text.size();
                // Must stop here on failure, since the next line indexes the buffer with this
                // position.
                ASSERT_LT(at, n);
                EXPECT_EQ(buf.chars()[at], '\0');
            }
        }
    }
}

const std::string k40 = "0123456789abcdefghijklmnopqrstuvwxyzABCD";

// C's own text for one value.
std::string C(const char *fmt, double v)
{
    // The longest use, -DBL_MAX with nine decimals, needs 320 characters: a sign, 309 digits, the
    // point and 9 more. The result must stay below 512, because snprintf returns the untruncated
    // length and the string is built from that many characters.
    char b[512];
    const int n = std::snprintf(b, sizeof b, fmt, v);
    return std::string(b, static_cast<size_t>(n));
}

// Behaviour the conventional printf language shares with C.
const std::vector<Case> &CommonCases()
{
    // Some expectations come from narrowing: 70000 as an unsigned short is 70000 - 65536 = 4464,
    // and 128 as a signed char is -128. A negative star width means left alignment, and a
    // precision switches off zero padding, so "%05.3d" of 7 gives two spaces and 007. The tie 2.5
    // rounds to the even 2. A precision of 600 yields 512 digits. The "%ld" row expects a 64-bit
    // long.
    static const std::vector<Case> cases = {
        CASE("", ""),
        CASE("plain text", "plain text"),
        CASE("%", "%%"),
        CASE("a%b", "a%%b"),
        CASE("1234", "%d", 1234),
        CASE("+5", "%+d", 5),
        CASE(" 5", "% d", 5),
        CASE("-7", "%+d", -7),
        CASE("", "%.0d", 0),
        CASE("0", "%d", 0),
        CASE("010", "%#o", 8),
        CASE("0", "%#o", 0),
        CASE("0", "%#.0o", 0),
        CASE("0", "%#x", 0),
        CASE("0x1f", "%#x", 31),
        CASE("0XFF", "%#X", 255),
        CASE("0x0001", "%#06x", 1),
        CASE("42   ", "%*d", -5, 42),
        CASE("   42", "%*d", 5, 42),
        CASE("   42", "%5d", 42),
        CASE("00042", "%05d", 42),
        CASE("-0042", "%05d", -42),
        CASE("  007", "%05.3d", 7),
        CASE("42   |", "%-05d|", 42),
        CASE(std::string(511, '0') + "1", "%.600d", 1),
        CASE("-128", "%hhd", 128),
        CASE("255", "%hhu", -1),
        CASE("-32768", "%hd", 32768),
        CASE("4464", "%hu", 70000),
        CASE("-2147483648", "%d", INT_MIN),
        CASE("4294967295", "%u", UINT_MAX),
        CASE("-9223372036854775808", "%lld", LLONG_MIN),
        CASE("18446744073709551615", "%llu", ULLONG_MAX),
        CASE("1777777777777777777777", "%llo", ULLONG_MAX),
        CASE("-9223372036854775808", "%ld", LONG_MIN),
        CASE("18446744073709551615", "%zu", SIZE_MAX),
        CASE("-9223372036854775808", "%jd", INTMAX_MIN),
        CASE("-1", "%td", static_cast<ptrdiff_t>(-1)),
        CASE("ffffffff", "%x", -1),
        CASE("z", "%c", 'z'),
        CASE("z  |", "%-3c|", 'z'),
        CASE("abcdefghij", "%s", "abcdefghij"),
        CASE(k40, "%s", k40.c_str()),
        CASE("abc", "%.3s", "abcdef"),
        CASE("      abcd", "%10.4s", "abcdefgh"),
        CASE("q", "%lc", L'q'),
        CASE("wide text here", "%ls", L"wide text here"),
        CASE("3.142", "%.3f", 3.14159),
        CASE("2", "%.0f", 2.5),
        CASE("t=0.50 ms", "t=%.2f ms", 0.5),
        CASE("1.00|-2.000|3", "%.2f|%.3f|%.0F", 1.0, -2.0, 3.0),
        CASE("1.234568e+05 1.2E+05 0.1", "%.6e %.1E %.1G", 123456.789, 123456.789, 0.1),
        CASE("INF nan", "%.3F %.2f", HUGE_VAL, std::nan("")),
        CASE(C("%.9f", -DBL_MAX), "%.9f", -DBL_MAX),
        CASE("2.500 1.500", "%.3Lf %.3lf", 2.5L, 1.5),
        CASE("3.141592653590", "%.12f", 3.14159265359),
        CASE("007|ab", "%.3d|%.2s", 7, "abc"),
        CASE("1.50    |", "%-*.*f|", 8, 2, 1.5),
        CASE("1.50    |", "%*.*f|", -8, 2, 1.5),
        CASE("1.000000e+10", "%e", 1e10),
        CASE("1.5", "%Lg", 1.5L),
        CASE("\n01-09 08:05:03.000042  1234 1240 ", "\n%02d-%02d %02d:%02d:%02d.%06ld  %d %d ", 1, 9, 8, 5, 3, 42L,
             1234, 1240),
        CASE("2026-12-22 13:05:09", "%04d-%02d-%02d %02d:%02d:%02d", 2026, 12, 22, 13, 5, 9),
        CASE("x=-3 y=ab z=0x10 %", "x=%d y=%s z=%#x %%", -3, "ab", 16),
    };
    return cases;
}

// Behaviour of this printf language that C leaves undefined or defines
// otherwise.
const std::vector<Case> &DepartureCases()
{
    // Flags may follow a width: "%5-d" keeps width 5, while in "%3-5d" the later 5 replaces the 3.
    // Digits after a star are ignored, so "%*5d" with 3 pads 42 to three columns. An unfinished
    // "I" prefix prints as text. Zero padding applies to a non-null pointer but not to a null one,
    // which gets spaces. The huge precisions produce no text for their value, and output resumes
    // with what follows.
    static const std::vector<Case> cases = {
        CASE("42   ", "%5-d", 42),
        CASE("42   |", "%3-5d|", 42),
        CASE("-9223372036854775808", "%I64d", LLONG_MIN),
        CASE("9223372036854775807", "%Id", LLONG_MAX),
        CASE("18446744073709551615", "%I64u", ULLONG_MAX),
        CASE("-1", "%I32d", -1),
        CASE("4294967295", "%I32u", -1),
        CASE("Iy", "%Iy"),
        CASE("I", "%I"),
        CASE("I6x", "%I6x"),
        CASE("-9223372036854775808", "%qd", LLONG_MIN),
        CASE("-5", "%Ld", -5LL),
        CASE("18446744073709551615", "%Zu", SIZE_MAX),
        CASE("5", "%Nd", 5),
        CASE("-1", "%hhhd", 255),
        CASE("A", "%wc", L'A'),
        CASE("B", "%C", L'B'),
        CASE("c", "%hC", 'c'),
        CASE("wide", "%S", L"wide"),
        CASE("narrow", "%hS", "narrow"),
        CASE("(nil)", "%p", static_cast<void *>(nullptr)),
        CASE("     (nil)", "%010p", static_cast<void *>(nullptr)),
        CASE("0x10", "%p", reinterpret_cast<void *>(0x10)),
        CASE("0x10", "%.8p", reinterpret_cast<void *>(0x10)),
        CASE("0x10", "%+p", reinterpret_cast<void *>(0x10)),
        CASE("0x00000010", "%010p", reinterpret_cast<void *>(0x10)),
        CASE("(null)", "%s", static_cast<const char *>(nullptr)),
        CASE("(nu", "%.3s", static_cast<const char *>(nullptr)),
        CASE("(null)", "%ls", static_cast<const wchar_t *>(nullptr)),
        CASE("   ab", "%05s", "ab"),
        CASE("5", "%#d", 5),
        CASE(" 42", "%*5d", 3, 42),
        CASE("042", "%.*5d", 3, 42),
        CASE("a  b", "a%*sb", 2, ""),
        CASE("xy", "x%.214748012fy", 1.0),
        CASE("xy", "x%.214743389Lfy", 1.0L),
        CASE("12", "%.214748012f%d", 1.0, 12),
    };
    return cases;
}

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

} // namespace
