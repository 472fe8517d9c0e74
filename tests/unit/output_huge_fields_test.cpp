// Floating-point fields far wider or more precise than the destination:
// their text must be the platform's own, byte for byte, while they cost no
// more than what can be kept. And SecFormatFloat, which hands a
// specification to the platform, takes exactly one floating-point
// conversion.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "bounds/alloc_seam.h"
#include "bounds/output/float_fields.h"
#include "guardex.h"

namespace {

using gdx_output::kExactFractionDigits;

// Under valgrind glibc's float code is slow: every 7th case is compared.
unsigned Stride()
{
    static const unsigned stride = std::getenv("R274_UNDER_VALGRIND") != nullptr ? 7u : 1u;
    return stride;
}

struct Tally {
    size_t cases = 0;
    size_t mismatches = 0;
};

constexpr size_t kBig = 40000;

template <typename V>
void Compare(Tally &t, const std::string &fmt, V value)
{
    if (t.cases++ % Stride() != 0) {
        return;
    }
    static std::vector<char> ref(kBig);
    static std::vector<char> ours(kBig);
    static std::vector<char> direct(kBig);
    static std::vector<wchar_t> wide(kBig);
    const int want = std::snprintf(ref.data(), kBig, fmt.c_str(), value);
    ASSERT_GT(want, 0) << fmt;
    ASSERT_LT(static_cast<size_t>(want), kBig) << fmt;
    const int got = snprintf_s(ours.data(), kBig, kBig - 1, fmt.c_str(), value);
    const int viaFloat = SecFormatFloat(direct.data(), kBig, fmt.c_str(), value);
    const std::wstring wfmt(fmt.begin(), fmt.end());
    const int gotWide = swprintf_s(wide.data(), kBig, wfmt.c_str(), value);
    const std::string refText(ref.data());
    const std::wstring wideRef(refText.begin(), refText.end());
    if (got != want || refText != ours.data() || viaFloat != want || refText != direct.data() || gotWide != want ||
        wideRef != wide.data()) {
        if (++t.mismatches <= 10) {
            ADD_FAILURE() << "\"" << fmt << "\": glibc " << want << ", snprintf_s " << got << ", SecFormatFloat "
                          << viaFloat << ", swprintf_s " << gotWide << "; texts "
                          << (refText == ours.data() ? "" : "snprintf_s differs ")
                          << (refText == direct.data() ? "" : "SecFormatFloat differs ")
                          << (wideRef == wide.data() ? "" : "swprintf_s differs");
        }
    }
}

const char *const kFlagSets[] = {"", "-", "+", " ", "#", "0", "-0", "+0", " 0", "#0", "-#", "+ #0-"};

// Precisions on both sides of the exact digits of the type, and well past
// them; the platform's text there is exact, so it is the reference.
template <typename V>
std::vector<int> PrecisionsAroundTheCap()
{
    const int cap = kExactFractionDigits<V>;
    return {cap - 1, cap, cap + 1, cap + 2, cap + 300};
}

TEST(HugeFields, DoublesPastTheExactDigitsGiveThePlatformsText)
{
    const double values[] = {0.0,       -0.0,     1.0,       -1.5,      0.1,           1.0 / 3,
                             DBL_TRUE_MIN, -DBL_TRUE_MIN, DBL_MIN, DBL_MAX, -DBL_MAX, 3e-310,
                             123456.789, 9.5,     INFINITY,  -INFINITY, std::nan(""),  -std::nan("")};
    const char *const widths[] = {"", "7", "1200", "3000"};
    Tally t;
    for (const char *letter : {"f", "F", "e", "E", "g", "G"}) {
        for (const char *flags : kFlagSets) {
            for (const char *width : widths) {
                for (int prec : PrecisionsAroundTheCap<double>()) {
                    const std::string fmt = std::string("%") + flags + width + "." + std::to_string(prec) + letter;
                    for (double v : values) {
                        Compare(t, fmt, v);
                    }
                }
            }
        }
    }
    EXPECT_EQ(t.mismatches, 0u) << "of " << t.cases;
}

TEST(HugeFields, LongDoublesPastTheExactDigitsGiveThePlatformsText)
{
    // Fewer cases than for double: each of the platform's texts here runs to
    // tens of thousands of digits.
    const long double values[] = {0.0L,    -1.5L,    1.0L / 3, LDBL_TRUE_MIN, LDBL_MAX,
                                  1e-4940L, static_cast<long double>(INFINITY), -std::nanl("")};
    const char *const widths[] = {"", "30000"};
    const char *const flagSets[] = {"", "-", "+0", "#"};
    Tally t;
    for (const char *letter : {"f", "e", "G"}) {
        for (const char *flags : flagSets) {
            for (const char *width : widths) {
                for (int prec : PrecisionsAroundTheCap<long double>()) {
                    const std::string fmt =
                        std::string("%") + flags + width + "." + std::to_string(prec) + "L" + letter;
                    for (long double v : values) {
                        Compare(t, fmt, v);
                    }
                }
            }
        }
    }
    EXPECT_EQ(t.mismatches, 0u) << "of " << t.cases;
}

// The star forms pass width and precision as arguments; the text is the same
// as with the digits written out.
TEST(HugeFields, StarWidthsAndPrecisionsPastTheCap)
{
    std::vector<char> ref(kBig);
    std::vector<char> ours(kBig);
    const int cap = kExactFractionDigits<double>;
    for (int w : {0, -3000, 3000}) {
        for (int p : {-1, cap, cap + 5, 2500}) {
            SCOPED_TRACE(testing::Message() << "width " << w << " precision " << p);
            const int want = std::snprintf(ref.data(), kBig, "%0*.*e|%-*.*f", w, p, -DBL_TRUE_MIN, w, p, 0.5);
            EXPECT_EQ(sprintf_s(ours.data(), kBig, "%0*.*e|%-*.*f", w, p, -DBL_TRUE_MIN, w, p, 0.5), want);
            EXPECT_STREQ(ours.data(), ref.data());
            EXPECT_EQ(SecFormatFloat(ours.data(), kBig, "%0*.*e", w, p, -DBL_TRUE_MIN),
                      std::snprintf(ref.data(), kBig, "%0*.*e", w, p, -DBL_TRUE_MIN));
            EXPECT_STREQ(ours.data(), ref.data());
        }
    }
}

// ---------------------------------------------------------------------------
// The fields that used to cost a second and a gigabyte, each run in a child
// process whose address space may grow by only a few megabytes: the heap they
// would have taken (hundreds of megabytes) is not there to take.

size_t AddressSpaceInUse()
{
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) {
        return 0;
    }
    unsigned long pages = 0;
    const int n = std::fscanf(f, "%lu", &pages);
    std::fclose(f);
    return n == 1 ? pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Runs `body` in a child whose address space is limited to what it uses now
// plus `headroom`; the child's exit code is the body's result.
template <typename Body>
int InLimitedChild(size_t headroom, Body body)
{
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const size_t inUse = AddressSpaceInUse();
        if (inUse == 0) {
            _exit(90);
        }
        const rlimit limit {inUse + headroom, inUse + headroom};
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            _exit(91);
        }
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

const std::string kOneAnd61Zeros = "1." + std::string(61, '0');

struct HugeCase {
    const char *what;
    int (*call)(char *d); // into a 64-byte destination
    int result;
    std::string text;
};

const HugeCase kHugeCases[] = {
    {"largest double precision", [](char *d) { return snprintf_s(d, 64, 63, "%.214748011f", 1.0); }, -1,
     kOneAnd61Zeros},
    {"largest long double precision", [](char *d) { return snprintf_s(d, 64, 63, "%.214743388Lf", 1.0L); }, -1,
     kOneAnd61Zeros},
    {"largest width", [](char *d) { return snprintf_s(d, 64, 63, "%214748369f", 1.0); }, -1, std::string(63, ' ')},
    {"largest width, left-justified", [](char *d) { return snprintf_s(d, 64, 63, "%-214748369f|", 1.0); }, -1,
     "1.000000" + std::string(55, ' ')},
    {"largest width, zero-padded", [](char *d) { return snprintf_s(d, 64, 63, "%+0214748369.2f", -2.5); }, -1,
     "-" + std::string(62, '0')},
    {"largest width from a star", [](char *d) { return snprintf_s(d, 64, 63, "%*e", 214748360, 1.0); }, -1,
     std::string(63, ' ')},
    {"exponent after millions of zeros", [](char *d) { return snprintf_s(d, 64, 63, "%.200000000e", 2.0); }, -1,
     "2." + std::string(61, '0')},
    {"%#g keeps its zeros", [](char *d) { return snprintf_s(d, 64, 63, "%#.214748011g", 0.5); }, -1,
     "0.5" + std::string(60, '0')},
    {"%g drops them", [](char *d) { return snprintf_s(d, 64, 63, "%.214748011g", 0.5); }, 3, "0.5"},
    {"the truncating routine", [](char *d) { return snprintf_truncated_s(d, 64, "%.214748011f", 1.0); }, 63,
     kOneAnd61Zeros},
    {"sprintf_s", [](char *d) { return sprintf_s(d, 64, "%.214748011f", 1.0); }, -1, ""},
    {"SecFormatFloat counts the whole text",
     [](char *d) { return SecFormatFloat(d, 64, "%.214748011f", 1.0); }, 214748013, kOneAnd61Zeros},
    {"SecFormatFloat with a long double", [](char *d) { return SecFormatFloat(d, 64, "%214748369Le", 1.0L); },
     214748369, std::string(63, ' ')},
};

TEST(HugeFields, ReproducersNeedNoHeapBeyondTheirText)
{
    // A few megabytes: the platform's text of a capped precision and its own
    // working storage, nowhere near a field's full size.
    constexpr size_t kHeadroom = 8u << 20;
    for (const HugeCase &c : kHugeCases) {
        SCOPED_TRACE(c.what);
        const int code = InLimitedChild(kHeadroom, [&c] {
            char d[64];
            std::memset(d, 'x', sizeof d);
            const int r = c.call(d);
            if (r != c.result) {
                std::fprintf(stderr, "result %d\n", r);
                return 1;
            }
            if (std::string(d) != c.text) {
                std::fprintf(stderr, "text \"%s\"\n", d);
                return 2;
            }
            return 0;
        });
        EXPECT_EQ(code, 0);
    }
    // The same in the wide engine.
    const int code = InLimitedChild(kHeadroom, [] {
        wchar_t d[64];
        const int r = swprintf_s(d, 64, L"%.214748011f|", 1.0);
        return r == -1 && d[0] == L'\0' ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
}

// The sanitizers' allocators end the program when the heap runs out.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define R274_HEAP_CANNOT_RUN_OUT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define R274_HEAP_CANNOT_RUN_OUT 1
#endif
#endif

#ifndef R274_HEAP_CANNOT_RUN_OUT
// Takes the stack down to a depth the platform's print routine and the
// field's own buffer will not pass, so that later calls find it mapped.
__attribute__((noinline)) void ReachStackDepth()
{
    volatile char deep[512 << 10];
    for (size_t i = 0; i < sizeof deep; i += 1024) {
        deep[i] = 0;
    }
}

// Takes every heap block the address space leaves, from large to small,
// each linked to the one before so that none is seen unused.
void ExhaustHeap()
{
    void *volatile last = nullptr;
    for (size_t size = size_t {1} << 20; size >= 16; size /= 2) {
        for (;;) {
            void **block = static_cast<void **>(std::malloc(size));
            if (block == nullptr) {
                break;
            }
            *block = last;
            last = block;
        }
    }
}
#endif

// With the heap used up, the platform's own storage included (glibc's print
// routine takes blocks for long double texts of thousands of digits): a field
// gives its whole text, or the call fails with an empty destination exactly
// when the platform's own routine fails too; never a success without it.
TEST(HugeFields, AnExhaustedHeapGivesTheWholeFieldOrTheFailure)
{
#ifdef R274_HEAP_CANNOT_RUN_OUT
    GTEST_SKIP() << "the sanitizer's allocator ends the program when the heap runs out";
#else
    if (std::getenv("R274_UNDER_VALGRIND") != nullptr) {
        GTEST_SKIP() << "valgrind's allocator ends the program when the heap runs out";
    }
    const struct {
        const char *format;
        long double value;
    } cases[] = {
        {"<%.16445Lf|%d>", LDBL_TRUE_MIN}, {"<%.16445Lf|%d>", -LDBL_MAX}, {"<%#.16445Lg|%d>", 1.0L / 3},
        {"<%Lf|%d>", 2.5L},                {"<%Le|%d>", LDBL_MAX},
    };
    constexpr size_t kHeadroom = 16u << 20;
    constexpr int kLimitIgnored = 77;
    std::vector<char> ref(kBig);
    std::vector<char> out(kBig);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        const int want = std::snprintf(ref.data(), kBig, c.format, c.value, 7);
        ASSERT_GT(want, 0);
        const int code = InLimitedChild(kHeadroom, [&] {
            // An emulator may accept the limit without applying it (qemu's
            // user mode does): the heap would then be the machine's memory.
            void *volatile beyond = std::malloc(4 * kHeadroom);
            if (beyond != nullptr) {
                std::free(beyond);
                return kLimitIgnored;
            }
            ReachStackDepth();
            ExhaustHeap();
            std::memset(out.data(), 'x', kBig);
            const int r = sprintf_s(out.data(), kBig, c.format, c.value, 7);
            const bool whole = r == want && std::strcmp(out.data(), ref.data()) == 0;
            const bool failed = r == -1 && out[0] == '\0';
            // The platform's own routine, in the same state of the heap.
            const bool platformFailed = std::snprintf(out.data(), kBig, c.format, c.value, 7) < 0;
            if (whole && !platformFailed) {
                return 0;
            }
            return failed && platformFailed ? 1 : 2;
        });
        if (code == kLimitIgnored) {
            GTEST_SKIP() << "the address-space limit is not applied here";
        }
        EXPECT_TRUE(code == 0 || code == 1) << "child " << code;
    }
#endif
}

// ---------------------------------------------------------------------------
// SecFormatFloat: one floating-point conversion and nothing else.

TEST(SecFormatFloatSpec, OneFloatingPointConversionGivesThePlatformsText)
{
    char b[256];
    char ref[256];
    const char *const forms[] = {"%f",     "%.3f",   "%-+ #012.5e", "%G",  "%E",   "%F",  "%.f",
                                 "%.0e",   "%#.0f",  "%00005.1f",   "%g",  "%30.20g", "%-8.2f", "% f"};
    for (const char *form : forms) {
        SCOPED_TRACE(form);
        EXPECT_EQ(SecFormatFloat(b, sizeof b, form, -12.375), std::snprintf(ref, sizeof ref, form, -12.375));
        EXPECT_STREQ(b, ref);
    }
    EXPECT_EQ(SecFormatFloat(b, sizeof b, "%Lg", 1e300L), std::snprintf(ref, sizeof ref, "%Lg", 1e300L));
    EXPECT_STREQ(b, ref);
    EXPECT_EQ(SecFormatFloat(b, sizeof b, "%*.*f", -9, -1, 1.5), 9);
    EXPECT_STREQ(b, "1.500000 ");
    EXPECT_EQ(SecFormatFloat(b, sizeof b, "%0*.*Le", 12, 2, -1.5L), 12);
    EXPECT_STREQ(b, "-0001.50e+00");
}

TEST(SecFormatFloatSpec, AnythingElseGivesMinusOneAndAnEmptyBuffer)
{
    const char *const refused[] = {
        "",       "%",      "f",      "abc",    "%f ",    " %f",   "ab%f",  "%f%f",    "%f%n",     "%n",
        "%%",     "%%f",    "%d",     "%s",     "%p",     "%a",    "%A",    "%c",      "%lf",      "%hf",
        "%llf",   "%qf",    "%LLf",   "%lLf",   "%jf",    "%zf",   "%tf",   "%wf",     "%I64f",    "%Lx",
        "%5",     "%.5",    "%.5.3f", "%5-3f",  "%*5f",   "%.*3f", "%**f",  "%.**f",   "%1$f",     "%'f",
        "%5*f",   "%-",     "%L",     "%f\n",   "%99999999999f",   "%.99999999999f", "%2147483648f"};
    for (const char *spec : refused) {
        SCOPED_TRACE(testing::Message() << '"' << spec << '"');
        char b[32];
        std::memset(b, 'x', sizeof b);
        int n = 12345;
        EXPECT_EQ(SecFormatFloat(b, sizeof b, spec, 1.5, &n, 2.5), -1);
        EXPECT_EQ(b[0], '\0');
        EXPECT_EQ(b[1], 'x');
        EXPECT_EQ(n, 12345);
    }
    // The format-string hole: %n after text.
    char b[64];
    int x = 0;
    EXPECT_EQ(SecFormatFloat(b, 64, "ab%n", &x), -1);
    EXPECT_EQ(x, 0);
    EXPECT_STREQ(b, "");
}

TEST(SecFormatFloatSpec, BufferArgumentsAreCheckedAsTheRoutinesDo)
{
    char b[8];
    std::memset(b, 'x', sizeof b);
    EXPECT_EQ(SecFormatFloat(nullptr, 8, "%f", 1.0), -1);
    EXPECT_EQ(SecFormatFloat(b, 0, "%f", 1.0), -1);
    EXPECT_EQ(SecFormatFloat(b, 0x80000000u, "%f", 1.0), -1);
    EXPECT_EQ(SecFormatFloat(b, SIZE_MAX, "%f", 1.0), -1);
    EXPECT_EQ(b[0], 'x');
    EXPECT_EQ(SecFormatFloat(b, 8, nullptr, 1.0), -1);
    EXPECT_EQ(b[0], '\0');
    // A total above what an int counts is the platform's overflow, -1.
    EXPECT_EQ(SecFormatFloat(b, 8, "%.2147483647f", 1.0), -1);
    EXPECT_EQ(b[0], '\0');
    EXPECT_EQ(SecFormatFloat(b, 8, "%*f", INT_MIN, 1.0), -1);
    // One character of room: only the terminator, and the whole count.
    EXPECT_EQ(SecFormatFloat(b, 1, "%.2f", 3.14159), 4);
    EXPECT_EQ(b[0], '\0');
}

// Every precision's text is kept in storage of the call's own: with the heap
// refused, the result is still the platform's whole count and its text.
TEST(SecFormatFloatSpec, NeedsNoHeap)
{
    const struct {
        const char *spec;
        bool longDouble;
        double value;
    } cases[] = {
        {"%.2000f", false, 1.0},      {"%.1074f", false, -DBL_MAX}, {"%1000.600e", false, DBL_TRUE_MIN},
        {"%Lf", true, 2.5},           {"%.16445Lf", true, 0.1},     {"%#.20000LG", true, -1.0 / 3},
        {"%-4000.3Le", true, 1e300},
    };
    std::vector<char> ref(kBig);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.spec);
        const long double lv = c.value;
        const int want = c.longDouble ? std::snprintf(ref.data(), kBig, c.spec, lv)
                                      : std::snprintf(ref.data(), kBig, c.spec, c.value);
        ASSERT_GT(want, 0);
        char b[16];
        std::memset(b, 'x', sizeof b);
        gdx_seam::g_failAllocations = 1;
        const int got =
            c.longDouble ? SecFormatFloat(b, sizeof b, c.spec, lv) : SecFormatFloat(b, sizeof b, c.spec, c.value);
        const unsigned unused = gdx_seam::g_failAllocations;
        gdx_seam::g_failAllocations = 0;
        EXPECT_EQ(unused, 1u);
        EXPECT_EQ(got, want);
        EXPECT_EQ(std::string(b), std::string(ref.data()).substr(0, sizeof b - 1));
    }
}

} // namespace
