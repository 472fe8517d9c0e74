// Heap exhaustion inside the bounded routines, through the allocation seam of
// the static core: each allocation site is made to fail in turn and the
// routine must give its documented answer. Leaks on these paths are caught by
// the memcheck and asan runs of this program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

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

struct OutputCase {
    const char *what;
    const char *format;  // one floating-point conversion between '<' and '|'
    unsigned pass;       // allocations that succeed before the refused one
    std::string full;    // output with the heap available
};

const OutputCase kOutputCases[] = {
    {"buffer above 512 bytes", "<%600.1f|%d>", 0, "<" + std::string(597, ' ') + "2.5|7>"},
    {"specification of 16 characters", "<%000000000008.2f|%d>", 0, "<00002.50|7>"},
    {"long specification, wide buffer", "<%00000000000600.1f|%d>", 0, "<" + std::string(597, '0') + "2.5|7>"},
    {"buffer granted, specification refused", "<%00000000000600.1f|%d>", 1,
     "<" + std::string(597, '0') + "2.5|7>"},
};

TEST(OutputAllocationFaults, FloatConversionPrintsNothingAndFormattingGoesOn)
{
    for (const OutputCase &c : kOutputCases) {
        char out[1024];
        ASSERT_EQ(snprintf_s(out, sizeof out, sizeof out - 1, c.format, 2.5, 7), static_cast<int>(c.full.size()))
            << c.what;
        EXPECT_EQ(std::string(out), c.full) << c.what;
        {
            RefuseAllocations refuse(1, c.pass);
            std::memset(out, 'x', sizeof out);
            EXPECT_EQ(snprintf_s(out, sizeof out, sizeof out - 1, c.format, 2.5, 7), 4) << c.what;
            EXPECT_STREQ(out, "<|7>") << c.what;
            EXPECT_TRUE(RefuseAllocations::Spent()) << c.what;
        }
        // The same conversion through the wide engine.
        std::wstring wformat(c.format, c.format + std::strlen(c.format));
        wchar_t wout[1024];
        {
            RefuseAllocations refuse(1, c.pass);
            EXPECT_EQ(swprintf_s(wout, 1024, wformat.c_str(), 2.5, 7), 4) << c.what;
            EXPECT_EQ(std::wstring(wout), L"<|7>") << c.what;
            EXPECT_TRUE(RefuseAllocations::Spent()) << c.what;
        }
        ASSERT_EQ(swprintf_s(wout, 1024, wformat.c_str(), 2.5, 7), static_cast<int>(c.full.size())) << c.what;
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
