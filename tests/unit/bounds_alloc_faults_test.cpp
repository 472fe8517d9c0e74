// Heap exhaustion inside the bounded routines, through the allocation seam of
// the static core: each allocation site is made to fail in turn and the
// routine must give its documented answer, or show that it needs no heap.
// Leaks on these paths are caught by the memcheck and asan runs of this
// program.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "bounds/alloc_seam.h"
#include "guardex.h"

namespace {

// Lets `pass` allocations through, then refuses `fail`; restores on exit.
class RefuseAllocations {
public:
    explicit RefuseAllocations(unsigned fail, unsigned pass = 0)
    {
        gdx_seam::g_passAllocations = pass;
        gdx_seam::g_failAllocations = fail;
    }
    ~RefuseAllocations()
    {
        gdx_seam::g_passAllocations = 0;
        gdx_seam::g_failAllocations = 0;
    }
    // True once every refusal was used: the site under test was reached.
    static bool Spent() { return gdx_seam::g_failAllocations == 0 && gdx_seam::g_passAllocations == 0; }
};

// ---- formatted output ----------------------------------------------------

// Floating-point fields whose text, width or specification outgrows the
// call's 512 characters, each beside the platform's own text for the same
// format, narrow and wide (the wide engine takes %s as a narrow string too).
struct FloatCase {
    const char *format;
    std::function<int(char *, size_t)> narrow;
    std::function<int(wchar_t *, size_t)> wide;
    std::function<int(char *, size_t)> platform;
};

#define FLOAT_CASE(fmt, ...)                                                                                           \
    FloatCase                                                                                                          \
    {                                                                                                                  \
        fmt, [](char *d, size_t n) { return sprintf_s(d, n, fmt, __VA_ARGS__); },                                      \
            [](wchar_t *d, size_t n) { return swprintf_s(d, n, L"" fmt, __VA_ARGS__); },                               \
            [](char *d, size_t n) {                                                                                \
                const char *platformFormat = fmt; /* repeated flags are valid C, which the checker doubts */          \
                return std::snprintf(d, n, platformFormat, __VA_ARGS__);                                               \
            }                                                                                                          \
    }

const std::vector<FloatCase> &FloatCases()
{
    static const std::vector<FloatCase> cases = {
        FLOAT_CASE("<%.600f|%s|%1000.2e>", 1.0 / 3, "tail", -12345.678),
        FLOAT_CASE("<%Lf|%s>", 2.5L, "tail"),
        FLOAT_CASE("<%Lf|%Le|%LG>", LDBL_MAX, -LDBL_MAX, LDBL_TRUE_MIN),
        FLOAT_CASE("<%.16445Lf|%d>", LDBL_TRUE_MIN, 7),
        FLOAT_CASE("<%#.16500Lg|%d>", 1.0L / 3, 7),
        FLOAT_CASE("<%-30000.20Le|%d>", -1.5L, 7),
        FLOAT_CASE("<%.1074f|%f|%d>", DBL_TRUE_MIN, -DBL_MAX, 7),
        FLOAT_CASE("<%.1100e|%#.1100G|%d>", DBL_TRUE_MIN, 0.1, 7),
        FLOAT_CASE("<%600.1f|%d>", 2.5, 7),
        FLOAT_CASE("<%000000000008.2f|%d>", 2.5, 7),
        FLOAT_CASE("<%00000000000600.1f|%d>", 2.5, 7),
        FLOAT_CASE("<%+#0*.*g|%s>", 700, 650, 1e300, "tail"),
        FLOAT_CASE("<%.3f|%10.4f|%+.6e|%g>", 3.14159265, 3.14159265, -31415.9265, 1e-5),
        FLOAT_CASE("<%.408f|%.408f|%.409f>", -9.999999999999999e99, -1e100, 1e99),
    };
    return cases;
}

constexpr size_t kFloatRoom = 65536;

// The destinations of one case's calls and the platform's text for it.
struct FloatRun {
    std::vector<char> out = std::vector<char>(kFloatRoom);
    std::vector<wchar_t> wout = std::vector<wchar_t>(kFloatRoom);
    int want = 0;
    std::string text;
    std::wstring wtext;

    explicit FloatRun(const FloatCase &c)
    {
        std::vector<char> ref(kFloatRoom);
        want = c.platform(ref.data(), kFloatRoom);
        text.assign(ref.data(), static_cast<size_t>(want > 0 ? want : 0));
        wtext.assign(text.begin(), text.end());
    }
};

// Every allocation a call makes is refused in turn, until a call makes no
// more than those let through. Each call either gives the whole text (the
// platform's, character for character) or fails: -1 with an empty
// destination. Nothing in between, and never a field dropped with success.
TEST(OutputAllocationFaults, EveryRefusedAllocationGivesTheWholeTextOrTheFailure)
{
    for (const FloatCase &c : FloatCases()) {
        SCOPED_TRACE(c.format);
        FloatRun run(c);
        ASSERT_GT(run.want, 0);
        ASSERT_LT(static_cast<size_t>(run.want), kFloatRoom);
        for (unsigned pass = 0;; ++pass) {
            SCOPED_TRACE(testing::Message() << pass << " allocations granted");
            ASSERT_LT(pass, 64u);
            bool spent = false;
            {
                RefuseAllocations refuse(1, pass);
                std::memset(run.out.data(), 'x', kFloatRoom);
                const int r = c.narrow(run.out.data(), kFloatRoom);
                EXPECT_TRUE((r == run.want && run.text == run.out.data()) || (r == -1 && run.out[0] == '\0'))
                    << "sprintf_s " << r;
                spent = RefuseAllocations::Spent();
            }
            {
                RefuseAllocations refuse(1, pass);
                std::wmemset(run.wout.data(), L'x', kFloatRoom);
                const int r = c.wide(run.wout.data(), kFloatRoom);
                EXPECT_TRUE((r == run.want && run.wtext == run.wout.data()) || (r == -1 && run.wout[0] == L'\0'))
                    << "swprintf_s " << r;
                spent = spent || RefuseAllocations::Spent();
            }
            if (!spent) {
                break; // no call made another allocation to refuse
            }
        }
    }
}

TEST(OutputAllocationFaults, FloatFieldsNeverTouchTheHeap)
{
    for (const FloatCase &c : FloatCases()) {
        SCOPED_TRACE(c.format);
        FloatRun run(c);
        RefuseAllocations refuse(1);
        EXPECT_EQ(c.narrow(run.out.data(), kFloatRoom), run.want);
        EXPECT_EQ(run.text, run.out.data());
        EXPECT_EQ(c.wide(run.wout.data(), kFloatRoom), run.want);
        EXPECT_EQ(run.wtext, run.wout.data());
        EXPECT_FALSE(RefuseAllocations::Spent());
    }
}

TEST(OutputAllocationFaults, OrdinaryConversionsNeverTouchTheHeap)
{
    RefuseAllocations refuse(1);
    char out[600];
    const int n = snprintf_s(out, sizeof out, sizeof out - 1, "%d %s %.500d %c %p %8.3f", 42, "text", 1, 'c',
                             static_cast<void *>(nullptr), 1.5);
    EXPECT_EQ(n, 8 + 500 + 17);
    EXPECT_EQ(std::string(out, 8), "42 text ");
    EXPECT_EQ(std::string(out + 508), " c (nil)    1.500");
    EXPECT_FALSE(RefuseAllocations::Spent());
}

// ---- formatted input -----------------------------------------------------

// 0.5 followed by `zeros` zeros: more characters than the call-local float
// text holds once `zeros` is above 350.
std::string LongHalf(size_t zeros)
{
    return "0.5" + std::string(zeros, '0');
}

TEST(InputAllocationFaults, FloatTextGrowthStopsTheScan)
{
    const struct {
        const char *what;
        size_t zeros;
        unsigned pass; // growths that succeed before the refused one
    } cases[] = {
        {"first growth", 400, 0},
        {"second growth", 1000, 1},
        {"third growth", 2000, 2},
    };
    for (const auto &c : cases) {
        const std::string text = "7 " + LongHalf(c.zeros) + " 9";
        int first = 0;
        double d = 0;
        int last = 0;
        ASSERT_EQ(sscanf_s(text.c_str(), "%d %lf %d", &first, &d, &last), 3) << c.what;
        EXPECT_EQ(d, 0.5) << c.what;
        first = 0;
        d = -1;
        last = 0;
        {
            RefuseAllocations refuse(1, c.pass);
            EXPECT_EQ(sscanf_s(text.c_str(), "%d %lf %d", &first, &d, &last), 1) << c.what;
            EXPECT_TRUE(RefuseAllocations::Spent()) << c.what;
        }
        EXPECT_EQ(first, 7) << c.what;
        EXPECT_EQ(d, -1) << c.what;
        EXPECT_EQ(last, 0) << c.what;

        const std::wstring wtext(text.begin(), text.end());
        d = -1;
        last = 0;
        {
            RefuseAllocations refuse(1, c.pass);
            EXPECT_EQ(swscanf_s(wtext.c_str(), L"%d %lf %d", &first, &d, &last), 1) << c.what;
            EXPECT_TRUE(RefuseAllocations::Spent()) << c.what;
        }
        EXPECT_EQ(d, -1) << c.what;
        EXPECT_EQ(last, 0) << c.what;
        ASSERT_EQ(swscanf_s(wtext.c_str(), L"%d %lf %d", &first, &d, &last), 3) << c.what;
        EXPECT_EQ(d, 0.5) << c.what;
    }
}

TEST(InputAllocationFaults, WideFloatConversionBufferStopsTheScan)
{
    // Wide float text is converted to multibyte form on the heap before strtod.
    int first = 0;
    double d = -1;
    int last = 0;
    {
        RefuseAllocations refuse(1);
        EXPECT_EQ(swscanf_s(L"7 2.5 9", L"%d %lf %d", &first, &d, &last), 1);
        EXPECT_TRUE(RefuseAllocations::Spent());
    }
    EXPECT_EQ(first, 7);
    EXPECT_EQ(d, -1);
    EXPECT_EQ(last, 0);
    ASSERT_EQ(swscanf_s(L"7 2.5 9", L"%d %lf %d", &first, &d, &last), 3);
    EXPECT_EQ(d, 2.5);
}

TEST(InputAllocationFaults, WideScanSetStopsTheScan)
{
    int first = 0;
    wchar_t set[8];
    std::wmemset(set, L'x', 8);
    int last = 0;
    {
        RefuseAllocations refuse(1);
        EXPECT_EQ(swscanf_s(L"7 abc 9", L"%d %l[a-c] %d", &first, set, 8u, &last), 1);
        EXPECT_TRUE(RefuseAllocations::Spent());
    }
    EXPECT_EQ(first, 7);
    EXPECT_EQ(set[0], L'x');
    EXPECT_EQ(last, 0);
    ASSERT_EQ(swscanf_s(L"7 abc 9", L"%d %l[a-c] %d", &first, set, 8u, &last), 3);
    EXPECT_EQ(std::wstring(set), L"abc");
    EXPECT_EQ(last, 9);
}

TEST(InputAllocationFaults, NarrowScanSetNeedsNoHeap)
{
    RefuseAllocations refuse(1);
    char set[8];
    EXPECT_EQ(sscanf_s("abc", "%[a-c]", set, 8u), 1);
    EXPECT_STREQ(set, "abc");
    EXPECT_FALSE(RefuseAllocations::Spent());
}

// A file holding `text`, positioned at its start.
FILE *FileWith(const std::string &text)
{
    FILE *f = std::tmpfile();
    if (f != nullptr) {
        std::fputs(text.c_str(), f);
        std::rewind(f);
    }
    return f;
}

TEST(InputAllocationFaults, FileBlockBufferReportsEndOfInput)
{
    // A narrow stream is read from its own buffer: no heap at all.
    FILE *f = FileWith("12 34");
    ASSERT_NE(f, nullptr);
    int a = -1;
    int b = -1;
    {
        RefuseAllocations refuse(1);
        EXPECT_EQ(fscanf_s(f, "%d %d", &a, &b), 2);
        EXPECT_FALSE(RefuseAllocations::Spent());
    }
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, 34);
    EXPECT_EQ(std::ftell(f), 5);
    std::fclose(f);

    // The wide routines read blocks of their own.
    f = FileWith("56 78");
    ASSERT_NE(f, nullptr);
    {
        RefuseAllocations refuse(1);
        EXPECT_EQ(fwscanf_s(f, L"%d %d", &a, &b), -1);
        EXPECT_TRUE(RefuseAllocations::Spent());
    }
    EXPECT_EQ(std::ftell(f), 0);
    std::fclose(f);
}

TEST(InputAllocationFaults, FileScanWithRefusedFloatGrowthReleasesEverything)
{
    // Block buffer granted, float text growth refused: both the block and the
    // float text must be released by the one exit of the engine.
    FILE *f = FileWith("7 " + LongHalf(800) + " 9");
    ASSERT_NE(f, nullptr);
    int first = 0;
    double d = -1;
    int last = 0;
    {
        RefuseAllocations refuse(1, 1);
        EXPECT_EQ(fscanf_s(f, "%d %lf %d", &first, &d, &last), 1);
        EXPECT_TRUE(RefuseAllocations::Spent());
    }
    EXPECT_EQ(first, 7);
    EXPECT_EQ(d, -1);
    std::fclose(f);
}

} // namespace
