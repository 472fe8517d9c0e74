// Argument checks, malformed specifications, limits, the floating-point hand
// over and the wide routines.
#include "guardex.h"
#include "test_support.h"
#include "va_calls.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

namespace {

using r274test::GuardedBuffer;
using r274test::EngineCall;
using r274test::WideEngineCall;
using r274test::VsprintfCall;
using r274test::VsnprintfCall;
using r274test::VswprintfCall;

// ---- argument checks --------------------------------------------------

struct ArgCase {
    const char *label;
    size_t destSize; // as passed; the buffer itself holds 16 bytes
    // The call then gets nullptr for dest, while the buffer is still compared afterwards and must
    // keep its fill.
    bool nullDest;
    bool nullFormat;
    bool cleared; // dest[0] set to the terminator
    // Binds one routine to its count, if it has one, and to the value 1, so the loop varies only
    // destination, size and format.
    std::function<int(char *, size_t, const char *)> call;
};

// Each refused call must return -1. The first byte is cleared only when the destination is
// non-null and its size is in range, so a null format or an excessive count clears it, while size
// 0, size 2^31 or a null destination leaves the buffer alone. Bytes 1 to 15 keep their fill in
// each case.
TEST(OutputArguments, RefusedCallsClearOnlyWhereSafe)
{
    const auto spr = [](char *d, size_t n, const char *f) { return sprintf_s(d, n, f, 1); };
    const auto vspr = [](char *d, size_t n, const char *f) { return VsprintfCall(d, n, f, 1); };
    // A count of 5 is in range, so these cases are refused for the size, destination or format and
    // not for the count.
    const auto snp = [](char *d, size_t n, const char *f) { return snprintf_s(d, n, 5, f, 1); };
    const auto vsnp = [](char *d, size_t n, const char *f) { return VsnprintfCall(d, n, 5, f, 1); };
    const auto trunc = [](char *d, size_t n, const char *f) { return snprintf_truncated_s(d, n, f, 1); };
    // One above 0x7FFFFFFE, the largest count that LargestLegalSizesAndCountsAreAccepted passes.
    // The size of 10 is in range here, so the refusal still clears dest[0].
    const auto bigCount = [](char *d, size_t n, const char *f) { return snprintf_s(d, n, 0x7FFFFFFF, f, 1); };
    const auto allOnes = [](char *d, size_t n, const char *f) { return snprintf_s(d, n, SIZE_MAX, f, 1); };
    const std::vector<ArgCase> cases = {
        {"sprintf_s size 0", 0, false, false, false, spr},
        {"sprintf_s size 2^31", 0x80000000u, false, false, false, spr},
        {"sprintf_s null dest", 16, true, false, false, spr},
        {"sprintf_s null format", 16, false, true, true, spr},
        {"vsprintf_s size 0", 0, false, false, false, vspr},
        {"vsprintf_s null format", 16, false, true, true, vspr},
        {"snprintf_s size 0", 0, false, false, false, snp},
        {"snprintf_s size 2^31", 0x80000000u, false, false, false, snp},
        {"snprintf_s null format", 16, false, true, true, snp},
        {"snprintf_s null dest", 16, true, false, false, snp},
        {"vsnprintf_s null format", 16, false, true, true, vsnp},
        {"snprintf_s count 0x7FFFFFFF", 10, false, false, true, bigCount},
        {"snprintf_s count all ones", 10, false, false, true, allOnes},
        {"truncated size 0", 0, false, false, false, trunc},
        {"truncated size 2^31", 0x80000000u, false, false, false, trunc},
        {"truncated null format", 16, false, true, true, trunc},
    };
    for (const ArgCase &c : cases) {
        SCOPED_TRACE(c.label);
        // A new buffer for each case keeps the terminator written by one refusal from being taken
        // for the result of the next.
        GuardedBuffer buf(16);
        buf.Fill('X');
        char *d = c.nullDest ? nullptr : buf.chars();
        EXPECT_EQ(c.call(d, c.destSize, c.nullFormat ? nullptr : "%d"), -1);
        EXPECT_EQ(buf.chars()[0], c.cleared ? '\0' : 'X');
        for (size_t i = 1; i < buf.size(); ++i) {
            // ASSERT leaves the whole test at the first changed byte, so the remaining cases don't
            // run after such a failure.
            ASSERT_EQ(buf.chars()[i], 'X') << "byte " << i;
        }
    }
}

// Holds the upper edge of the accepted ranges; the refused neighbours are size 2^31 and count
// 0x7FFFFFFF for the narrow routines and size 0x20000000 for swprintf_s. A routine that filled or
// probed the stated capacity would run far outside the three units that really exist.
TEST(OutputArguments, LargestLegalSizesAndCountsAreAccepted)
{
    // The capacity is only a promise; a short output touches only its bytes.
    GuardedBuffer buf(3, true);
    EXPECT_EQ(sprintf_s(buf.chars(), 0x7FFFFFFF, "%s", "ab"), 2);
    EXPECT_STREQ(buf.chars(), "ab");
    EXPECT_EQ(snprintf_s(buf.chars(), 0x7FFFFFFF, 0x7FFFFFFE, "%d", 12), 2);
    // A count larger than the destination is legal: the size of 3 is then the bound, and "34" with
    // its terminator fills it exactly.
    EXPECT_EQ(snprintf_s(buf.chars(), 3, 0x7FFFFFFE, "%d", 34), 2);
    EXPECT_STREQ(buf.chars(), "34");
    EXPECT_EQ(snprintf_truncated_s(buf.chars(), 0x7FFFFFFF, "%s", "cd"), 2);
    EXPECT_STREQ(buf.chars(), "cd");
    GuardedBuffer wbuf(3 * sizeof(wchar_t), true);
    auto *w = reinterpret_cast<wchar_t *>(wbuf.data());
    // With a four-byte wchar_t, 0x1FFFFFFF units are 0x7FFFFFFC bytes, still under 2^31; one more
    // unit reaches 2^31 and is refused.
    EXPECT_EQ(swprintf_s(w, 0x1FFFFFFF, L"%d", 56), 2);
    EXPECT_STREQ(w, L"56");
}

TEST(OutputArguments, ExampleResults)
{
    char b[16];
    // Count 7 is below size 8, so the count makes the cut: seven characters and a terminator stay,
    // although the result is -1.
    EXPECT_EQ(snprintf_s(b, 8, 7, "%s", "abcdefghij"), -1);
    EXPECT_STREQ(b, "abcdefg");
    // Count 8 leaves no room for a terminator in 8 bytes, so the destination is the bound and the
    // routine empties it instead of keeping the cut text.
    EXPECT_EQ(snprintf_s(b, 8, 8, "%s", "abcdefghij"), -1);
    EXPECT_STREQ(b, "");
    EXPECT_EQ(snprintf_s(b, 16, 3, "%s", "abcdefghij"), -1);
    EXPECT_STREQ(b, "abc");
    // The truncating routine reports what it kept, 8 - 1 = 7 characters, and not the 10 the format
    // would have produced.
    EXPECT_EQ(snprintf_truncated_s(b, 8, "%s", "abcdefghij"), 7);
    EXPECT_STREQ(b, "abcdefg");
    EXPECT_EQ(snprintf_truncated_s(b, 8, "%s", "abc"), 3);
    // Four digits need five bytes with the terminator: size 4 fails and empties the buffer, size 5
    // is the exact fit.
    EXPECT_EQ(sprintf_s(b, 4, "%d", 1234), -1);
    EXPECT_STREQ(b, "");
    EXPECT_EQ(sprintf_s(b, 5, "%d", 1234), 4);
    EXPECT_STREQ(b, "1234");
}

// ---- malformed specifications -----------------------------------------

struct BadCase {
    const char *label;
    std::function<int(char *, size_t)> call;
};

// Builds a BadCase whose label is the source text of the arguments. The format is part of the
// variadic list so that a format without arguments, such as "%5", needs no trailing comma.
#define BAD(...)                                                                                                       \
    BadCase                                                                                                            \
    {                                                                                                                  \
        #__VA_ARGS__, [](char *d, size_t n) { return EngineCall(d, static_cast<int>(n), __VA_ARGS__); }                \
    }

// Calls the engine directly, because the exported routines fold SEC_FMT_ERROR and
// SEC_FMT_TRUNCATED into results that no longer tell the two apart.
TEST(OutputErrors, MalformedSpecificationsFailWithAnEmptyBuffer)
{
    // Star arguments of 214748361 and its negative lie one past the limit that
    // LimitsOfWidthAndPrecision accepts, and the magnitude of INT_MIN does not fit an int at all.
    // "ok %d then %y" shows that text already produced is dropped when a later specification
    // fails.
    const std::vector<BadCase> cases = {
        BAD("%n", 0), BAD("%a", 1.0), BAD("%A", 1.0), BAD("%D", 1), BAD("%U", 1), BAD("%O", 1), BAD("%5"),
        BAD("abc%"), BAD("%5%d", 1), BAD("%..3d", 1), BAD("%5*d", 1, 1), BAD("%.5*d", 1, 1), BAD("%.-3d", 1),
        BAD("%h.3d", 1), BAD("%h5d", 1), BAD("%h*d", 1, 1), BAD("%h-d", 1), BAD("%h%"), BAD("%-%"), BAD("%.%"),
        BAD("%0%"), BAD("%l"), BAD("%."), BAD("%-"), BAD("%*", 1), BAD("%'d", 1), BAD("ok %d then %y", 1),
        BAD("%2147483690d", 1), BAD("%.2147483690d", 1), BAD("%*d", 214748361, 1), BAD("%*d", -214748361, 1),
        BAD("%*d", INT_MIN, 1), BAD("%.*d", 214748361, 1), BAD("%.3%"), BAD("%.1"), BAD("%.3.f", 1.0),
        BAD("%.3-f", 1.0), BAD("%.3*f", 1, 1.0),
        // characters the C locale cannot convert
        BAD("%ls", L"ok\x100"), BAD("%lc", 0x100), BAD("%C", 0xE9),
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.label);
        GuardedBuffer buf(64);
        // The non-zero fill makes an empty result proof that the engine wrote the terminator
        // itself.
        buf.Fill('X');
        EXPECT_EQ(c.call(buf.chars(), 64), SEC_FMT_ERROR);
        EXPECT_EQ(buf.chars()[0], '\0');
    }
    // Every exported routine turns the error into -1 and an empty buffer.
    char b[32];
    EXPECT_EQ(sprintf_s(b, sizeof b, "x%ny", nullptr), -1);
    EXPECT_STREQ(b, "");
    EXPECT_EQ(snprintf_s(b, sizeof b, 10, "xyz%5"), -1);
    EXPECT_STREQ(b, "");
    EXPECT_EQ(snprintf_truncated_s(b, sizeof b, "xyz%a", 1.0), -1);
    EXPECT_STREQ(b, "");
}

TEST(OutputErrors, LimitsOfWidthAndPrecision)
{
    // Must hold the 512 digits a lowered precision gives plus the terminator, so that these calls
    // are not cut by the buffer.
    char b[600];
    // Digits may take a width past the limit for arguments, up to 214748369.
    EXPECT_EQ(EngineCall(b, 8, "%214748369d", 1), SEC_FMT_TRUNCATED);
    EXPECT_STREQ(b, "       ");
    EXPECT_EQ(EngineCall(b, 8, "%*d", 214748360, 1), SEC_FMT_TRUNCATED);
    // A negative star width means left-justified with its magnitude, so the digit comes first and
    // six blanks fill the rest of the seven kept characters.
    EXPECT_EQ(EngineCall(b, 8, "%*d", -214748360, 1), SEC_FMT_TRUNCATED);
    EXPECT_STREQ(b, "1      ");
    // A huge precision is lowered to the 512-character digit buffer.
    EXPECT_EQ(EngineCall(b, sizeof b, "%.214748369d", 7), 512);
    EXPECT_EQ(EngineCall(b, sizeof b, "%.*d", 214748360, 7), 512);
    EXPECT_EQ(b[511], '7');
    // The '#' flag asks for a leading zero, which the zeros from the precision already supply, so
    // the length stays at 512.
    EXPECT_EQ(EngineCall(b, sizeof b, "%#.600o", 8), 512);
    EXPECT_EQ(std::string(b, 3), "000");
    // A negative precision argument means none was given.
    EXPECT_EQ(EngineCall(b, sizeof b, "%.*d|%.*s", -1, 0, -3, "abc"), 5);
    EXPECT_STREQ(b, "0|abc");
}

// The engine reports whichever problem it meets first while going through the format, so the same
// %n gives truncation after the room has run out and an error before that.
TEST(OutputErrors, TruncationTakesPrecedenceOverLaterErrors)
{
    char b[16];
    EXPECT_EQ(EngineCall(b, 3, "abcdef%n", nullptr), SEC_FMT_TRUNCATED);
    EXPECT_STREQ(b, "ab");
    EXPECT_EQ(EngineCall(b, 3, "abc%"), SEC_FMT_TRUNCATED);
    // Here the count of 2 makes the cut, not the 16-byte size, and the text kept is that of a
    // plain truncation, since %n is not reported.
    EXPECT_EQ(snprintf_s(b, 16, 2, "abcdef%n", nullptr), -1);
    EXPECT_STREQ(b, "ab");
    EXPECT_EQ(snprintf_truncated_s(b, 3, "abc%"), 2);
    EXPECT_STREQ(b, "ab");
    // An error before any shortage of room is an error.
    EXPECT_EQ(EngineCall(b, 3, "a%nbcdef", nullptr), SEC_FMT_ERROR);
    EXPECT_STREQ(b, "");
}

TEST(OutputErrors, WideTextCutInsideTheNarrowEngine)
{
    char b[8];
    // Four bytes hold three converted characters and the terminator, so "wxyz" loses its last one.
    EXPECT_EQ(EngineCall(b, 4, "%ls", L"wxyz"), SEC_FMT_TRUNCATED);
    EXPECT_STREQ(b, "wxy");
    // The converted character is padded to six columns and '|' makes seven, which with the
    // terminator fills the eight bytes exactly.
    EXPECT_EQ(EngineCall(b, 8, "%-6lc|", L'k'), 7);
    EXPECT_STREQ(b, "k     |");
}

// The precision must stop the read as well as the output: looking for a terminator after the last
// allowed character would touch the inaccessible page and crash the test.
TEST(OutputStrings, PrecisionBoundsTheRead)
{
    // Three characters without a terminator, right against an inaccessible page.
    GuardedBuffer src(3);
    std::memcpy(src.data(), "xyz", 3);
    char b[8];
    EXPECT_EQ(sprintf_s(b, sizeof b, "%.3s", src.chars()), 3);
    EXPECT_STREQ(b, "xyz");
    // The same check for wide text, where the precision of 2 has to stop the read after two
    // wchar_t units.
    GuardedBuffer wsrc(2 * sizeof(wchar_t));
    auto *w = reinterpret_cast<wchar_t *>(wsrc.data());
    w[0] = L'u';
    w[1] = L'v';
    EXPECT_EQ(sprintf_s(b, sizeof b, "%.2ls", w), 2);
    EXPECT_STREQ(b, "uv");
}

// ---- floating point ---------------------------------------------------

std::string Glibc(const char *fmt, ...)
{
    // The reference text must stay shorter than this buffer, because the returned string takes the
    // full count from vsnprintf. The longest one asked for here is about 700 characters.
    char b[8192];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(b, sizeof b, fmt, ap);
    va_end(ap);
    return n < 0 ? std::string("<error>") : std::string(b, static_cast<size_t>(n));
}

TEST(OutputFloat, SizeLettersHandedToThePlatformMatchTheValue)
{
    // The engine passes a double unless L or q was given; a size letter left
    // in the copied specification (ll above all) would make the platform read
    // another type. The argument after it must still be read in step.
    const char *doubleForms[] = {"%llf %d", "%lf %d", "%hf %d", "%hhf %d", "%jf %d", "%zf %d", "%Zf %d",
                                 "%tf %d", "%wf %d", "%Nf %d", "%I64f %d", "%I32f %d", "%llg %d", "%lle %d"};
    // Paired by index with doubleForms, whose length drives the loop, so an entry added to one
    // array needs its partner in the other.
    const char *expectDouble[] = {"1.500000 7", "1.500000 7", "1.500000 7", "1.500000 7", "1.500000 7",
                                  "1.500000 7", "1.500000 7", "1.500000 7", "1.500000 7", "1.500000 7",
                                  "1.500000 7", "1.500000 7", "1.5 7", "1.500000e+00 7"};
    char b[64];
    for (size_t i = 0; i < sizeof doubleForms / sizeof doubleForms[0]; ++i) {
        SCOPED_TRACE(doubleForms[i]);
        EXPECT_EQ(snprintf_s(b, sizeof b, sizeof b - 1, doubleForms[i], 1.5, 7),
                  static_cast<int>(std::strlen(expectDouble[i])));
        EXPECT_STREQ(b, expectDouble[i]);
    }
    // L or q anywhere among the size letters selects long double, also when mixed with l or h, so
    // the value passed must be 2.5L.
    const char *longDoubleForms[] = {"%Lf %d", "%qf %d", "%lLf %d", "%hqf %d", "%LLf %d"};
    for (const char *f : longDoubleForms) {
        SCOPED_TRACE(f);
        EXPECT_EQ(snprintf_s(b, sizeof b, sizeof b - 1, f, 2.5L, 7), 10);
        EXPECT_STREQ(b, "2.500000 7");
    }
}

TEST(OutputFloat, LargeBuffersAndLongSpecificationsAgreeWithThePlatform)
{
    struct {
        const char *fmt;
        // Picks the argument type in the loop. It must agree with the format, since passing a
        // double for an L specification, or the reverse, is undefined.
        bool longDouble;
    } cases[] = {
        {"%.600f", false},                  // text buffer from the heap
        {"%700.2f", false},                 // width beyond the fixed buffer
        {"%-700.2e|", false},
        {"%0000000000000010.3f", false},    // specification of 16+ characters
        {"%+-#0000000000020.9e|", false},
        {"%Lf", true},                      // long double: always a large buffer
        {"%.40Lg", true},
        {"%.3f", false},
    };
    char b[1024];
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fmt);
        const long double ld = 12345.6789L;
        const double d = -12345.6789;
        // The platform's own output for the same format and value is the reference, so no digits
        // or rounding are written down here.
        const std::string want = c.longDouble ? Glibc(c.fmt, ld) : Glibc(c.fmt, d);
        const int r = c.longDouble ? sprintf_s(b, sizeof b, c.fmt, ld) : sprintf_s(b, sizeof b, c.fmt, d);
        EXPECT_EQ(r, static_cast<int>(want.size()));
        EXPECT_EQ(std::string(b), want);
    }
    // Cut inside the platform's text.
    EXPECT_EQ(snprintf_truncated_s(b, 6, "%.600f", 1.0), 5);
    EXPECT_STREQ(b, "1.000");
}

TEST(OutputFloat, SecFormatFloatReturnsThePlatformsCount)
{
    char b[8];
    EXPECT_EQ(SecFormatFloat(b, sizeof b, "%.2f", 3.14159), 4);
    EXPECT_STREQ(b, "3.14");
    // Too small a buffer: the platform's full count, the text cut and ended.
    EXPECT_EQ(SecFormatFloat(b, 4, "%*.*Le", 12, 1, 2.5L), 12);
    EXPECT_STREQ(b, "   ");
}

// Width and precision given by stars must reach the platform before the value and in their written
// order; the bracketed results show at once if one was skipped or swapped.
TEST(OutputFloat, StarArgumentsGoAheadOfTheValue)
{
    char b[64];
    EXPECT_EQ(sprintf_s(b, sizeof b, "[%-*.*f]", 9, 3, 2.5), 11);
    EXPECT_STREQ(b, "[2.500    ]");
    // The negative width left-justifies: seven characters and five blanks make 12, and the
    // brackets bring it to 14.
    EXPECT_EQ(sprintf_s(b, sizeof b, "[%*.*Le]", -12, 1, 2.5L), 14);
    EXPECT_STREQ(b, "[2.5e+00     ]");
    // 1.25 is exactly halfway between 1.2 and 1.3 and rounds to the even digit. The second
    // specification also proves that the first consumed exactly its width and value.
    EXPECT_EQ(sprintf_s(b, sizeof b, "[%*f][%.*f]", 10, 1.25, 1, 1.25), 17);
    EXPECT_STREQ(b, "[  1.250000][1.2]");
}

// ---- wide routines ----------------------------------------------------

struct WideCase {
    const char *label;
    // The complete, uncut output; the loop takes its sizes and the expected cuts from it.
    std::wstring expect;
    std::function<int(bool, wchar_t *, size_t)> call; // true: the engine, false: swprintf_s
};

// Gives both routes one signature, so that one lambda per case can serve the engine and
// swprintf_s.
template <typename... A>
int WideCall(bool engine, wchar_t *d, size_t n, const wchar_t *fmt, A... a)
{
    return engine ? WideEngineCall(d, static_cast<int>(n), fmt, a...) : swprintf_s(d, n, fmt, a...);
}

// The expected text comes first, unlike in the struct, because the format and its arguments must
// form the variadic tail. That tail is also turned into the label.
#define WCASE(expect, ...)                                                                                             \
    WideCase                                                                                                           \
    {                                                                                                                  \
        #__VA_ARGS__, expect, [](bool e, wchar_t *d, size_t n) { return WideCall(e, d, n, __VA_ARGS__); }              \
    }

TEST(OutputWide, CasesAtEverySize)
{
    // In these wide formats %s, %S and %hs take narrow text and %ls takes wide text, while %c
    // takes a wide character and %hc or %C a narrow one. The literal before "42" is split because
    // a hex escape would otherwise swallow those digits. A precision of 600 is lowered to 512
    // digits, hence 511 zeros and a 1.
    const std::vector<WideCase> cases = {
        WCASE(L"", L""),
        WCASE(L"narrow", L"%s", "narrow"),
        WCASE(L"narrow", L"%S", "narrow"),
        WCASE(L"narrow", L"%hs", "narrow"),
        WCASE(L"narrow", L"%ws", "narrow"),
        WCASE(L"wide", L"%ls", L"wide"),
        WCASE(L"wide", L"%lS", L"wide"),
        WCASE(L"(null)", L"%s", static_cast<const char *>(nullptr)),
        WCASE(L"(null)", L"%ls", static_cast<const wchar_t *>(nullptr)),
        WCASE(L"\x263A", L"%c", L'\x263A'),
        WCASE(L"n", L"%hc", 'n'),
        WCASE(L"n", L"%C", 'n'),
        WCASE(L"\x263A", L"%lC", L'\x263A'),
        WCASE(L"\x263A" L"42\x00E9", L"\x263A%d\x00E9", 42),
        WCASE(L"-42", L"%d", -42),
        WCASE(L"42   ", L"%5-d", 42),
        WCASE(L"0XFF", L"%#X", 255),
        WCASE(L"(nil)", L"%p", static_cast<void *>(nullptr)),
        WCASE(L"2.500", L"%.3f", 2.5),
        WCASE(L"0.5|2e+00|1.25", L"%.1f|%.0e|%.2Lf", 0.5, 2.0, 1.25L),
        WCASE(L"1.500000 7", L"%llf %d", 1.5, 7),
        WCASE(L"%", L"%%"),
        WCASE(std::wstring(511, L'0') + L"1", L"%.600d", 1),
        WCASE(L"abcdefghijklmnopqrstuvwxyz", L"%ls", L"abcdefghijklmnopqrstuvwxyz"),
    };
    for (const WideCase &c : cases) {
        const size_t len = c.expect.size();
        for (bool engine : {true, false}) {
            // The exact fit, one unit short, and room for the terminator alone. For "wide" these
            // are 5, 4 and 1.
            for (size_t n : {len + 1, len, size_t {1}}) {
                // The empty text gives a size of 0 for len, which has no last unit to check;
                // refusal of size 0 is tested in ArgumentChecksAndConversionFailures.
                if (n == 0) {
                    continue;
                }
                SCOPED_TRACE(testing::Message() << c.label << (engine ? " engine" : " swprintf_s") << " size " << n);
                GuardedBuffer buf(n * sizeof(wchar_t));
                // Leaves no zero unit in the buffer, so a terminator found later was written by
                // the call.
                buf.Fill(0xA5);
                auto *d = reinterpret_cast<wchar_t *>(buf.data());
                const int r = c.call(engine, d, n);
                if (n > len) {
                    EXPECT_EQ(r, static_cast<int>(len));
                    EXPECT_EQ(std::wstring(d), c.expect);
                } else if (engine) {
                    EXPECT_EQ(r, SEC_FMT_TRUNCATED);
                    // The engine leaves the cut text in place, whereas swprintf_s, checked in the
                    // next branch, empties the destination after the same cut.
                    EXPECT_EQ(std::wstring(d), c.expect.substr(0, n - 1));
                    EXPECT_EQ(d[n - 1], L'\0');
                } else {
                    EXPECT_EQ(r, -1);
                    EXPECT_EQ(d[0], L'\0');
                }
            }
        }
    }
}

TEST(OutputWide, ArgumentChecksAndConversionFailures)
{
    GuardedBuffer buf(8 * sizeof(wchar_t));
    auto *d = reinterpret_cast<wchar_t *>(buf.data());
    buf.Fill(0x11);
    EXPECT_EQ(swprintf_s(d, 0, L"%d", 1), -1);
    // Like size 0 before it, an excessive size must leave the destination untouched, which the
    // 0x11 byte checked next confirms.
    EXPECT_EQ(swprintf_s(d, 0x20000000, L"%d", 1), -1);
    EXPECT_EQ(buf.data()[0], 0x11);
    EXPECT_EQ(swprintf_s(nullptr, 8, L"%d", 1), -1);
    EXPECT_EQ(VswprintfCall(d, 8, nullptr), -1);
    EXPECT_EQ(d[0], L'\0');
    // Narrow text the locale cannot convert: in UTF-8 no character starts
    // with the byte 0xFF, whatever the C library.
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    // If the locale is not installed the test ends here with nothing to undo, as a failed
    // setlocale changes nothing.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    EXPECT_EQ(swprintf_s(d, 8, L"%s", "a\xff"), -1);
    EXPECT_EQ(d[0], L'\0');
    EXPECT_EQ(WideEngineCall(d, 8, L"%hc", 0xFF), SEC_FMT_ERROR);
    // The checks that follow need the earlier locale again, and so do other tests in this process.
    // The EXPECT macros above don't leave the function, so a failed one can't skip this.
    std::setlocale(LC_CTYPE, saved.c_str());
    // In the C locale the C library decides: glibc converts no byte above
    // 0x7F, musl maps each to a character of its own. Both routines follow
    // the C library's conversion, as its own swprintf does.
    wchar_t byte = 0;
    std::mbstate_t state {};
    // Asks the C library itself: a result of 1 means the single byte formed a character, which is
    // kept in byte for the comparison below; a failure returns a huge size_t value instead.
    const bool converts = std::mbrtowc(&byte, "\xff", 1, &state) == 1;
    wchar_t ref[8];
    // Confirms that the library's swprintf agrees with mbrtowc. The text in ref is used only when
    // the conversion succeeded.
    EXPECT_EQ(std::swprintf(ref, 8, L"%s", "a\xff"), converts ? 2 : -1);
    if (converts) {
        EXPECT_EQ(swprintf_s(d, 8, L"%s", "a\xff"), 2);
        EXPECT_EQ(std::wstring(d), std::wstring(ref));
        EXPECT_EQ(WideEngineCall(d, 8, L"%hc", 0xFF), 1);
        EXPECT_EQ(d[0], byte);
    } else {
        EXPECT_EQ(swprintf_s(d, 8, L"%s", "a\xff"), -1);
        EXPECT_EQ(d[0], L'\0');
        EXPECT_EQ(WideEngineCall(d, 8, L"%hc", 0xFF), SEC_FMT_ERROR);
    }
    // Malformed specifications.
    EXPECT_EQ(WideEngineCall(d, 8, L"%n", nullptr), SEC_FMT_ERROR);
    EXPECT_EQ(WideEngineCall(d, 8, L"%\x0125d", 1), SEC_FMT_ERROR);
    EXPECT_EQ(WideEngineCall(d, 8, L"x%"), SEC_FMT_ERROR);
}

} // namespace
