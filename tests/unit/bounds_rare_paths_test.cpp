// Paths of the bounded routines that ordinary calls seldom take: short wide
// texts of every length, strings at the length limits (2^31 narrow and 2^29
// wide characters), a wide %hc of 0, refused float precisions, scan sets and
// empty fields read from a file, a literal conversion at the end of the
// input, and a file stream that was never read.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#include "guardex.h"
#include "test_support.h"
#include "va_calls.h"

namespace {

using r274test::GuardedBuffer;
using r274test::WideEngineCall;

// Wide texts of 1 to 13 characters, as a %ls argument and as literal format
// text: each length has its own short copy below 12, a block copy from 12.
TEST(RarePaths, ShortWideTextsOfEveryLength)
{
    const std::wstring letters = L"abcdefghijklm";
    for (size_t n = 1; n <= letters.size(); ++n) {
        const std::wstring text = letters.substr(0, n);
        SCOPED_TRACE(n);
        wchar_t d[32];
        EXPECT_EQ(swprintf_s(d, 32, L"%ls", text.c_str()), static_cast<int>(n));
        EXPECT_EQ(std::wstring(d), text);
        EXPECT_EQ(swprintf_s(d, 32, text.c_str()), static_cast<int>(n));
        EXPECT_EQ(std::wstring(d), text);
        // One character short: the engine keeps what fits, against a page.
        GuardedBuffer cut(n * sizeof(wchar_t));
        auto *c = reinterpret_cast<wchar_t *>(cut.data());
        EXPECT_EQ(WideEngineCall(c, static_cast<int>(n), L"%ls", text.c_str()), SEC_FMT_TRUNCATED);
        EXPECT_EQ(std::wstring(c), text.substr(0, n - 1));
        EXPECT_EQ(WideEngineCall(c, static_cast<int>(n), text.c_str()), SEC_FMT_TRUNCATED);
        EXPECT_EQ(std::wstring(c), text.substr(0, n - 1));
    }
}

// A NUL byte from %hc is one character of the wide output, not its end.
TEST(RarePaths, WideNarrowCharacterOfZero)
{
    wchar_t d[8];
    EXPECT_EQ(swprintf_s(d, 8, L"<%hc>", 0), 3);
    EXPECT_EQ(d[0], L'<');
    EXPECT_EQ(d[1], L'\0');
    EXPECT_EQ(d[2], L'>');
    EXPECT_EQ(d[3], L'\0');
}

// A precision past the engine's limit prints nothing for the conversion, and
// formatting goes on.
TEST(RarePaths, RefusedFloatPrecisionsPrintNothing)
{
    char d[32];
    EXPECT_EQ(snprintf_s(d, sizeof d, sizeof d - 1, "<%.214748012f|%d>", 1.0, 7), 4);
    EXPECT_STREQ(d, "<|7>");
    EXPECT_EQ(snprintf_s(d, sizeof d, sizeof d - 1, "<%.214743389Lf|%d>", 1.0L, 7), 4);
    EXPECT_STREQ(d, "<|7>");
    wchar_t w[32];
    EXPECT_EQ(swprintf_s(w, 32, L"<%.214748012e|%d>", 1.0, 7), 4);
    EXPECT_EQ(std::wstring(w), L"<|7>");
}

// ---------------------------------------------------------------------------
// Strings at the length limits. A string of 2^31 characters would take
// gigabytes; instead one megabyte of characters is mapped again and again
// over a reserved range, followed by a page of zeros as the terminator.

class RepeatedString {
public:
    // `unit` bytes per character, every character `pattern`; the string has
    // (size_t{1} << 31) / unit characters.
    RepeatedString(size_t unit, uint32_t pattern)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        length_ = (size_t {1} << 31) / unit;
        mapped_ = (size_t {1} << 31) + page;
        void *base = mmap(nullptr, mapped_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base == MAP_FAILED) {
            return;
        }
        base_ = static_cast<unsigned char *>(base);
        FILE *chunk = std::tmpfile();
        if (chunk == nullptr) {
            return;
        }
        std::string bytes(kChunk, '\0');
        for (size_t i = 0; i < kChunk; i += unit) {
            std::memcpy(&bytes[i], &pattern, unit);
        }
        std::fwrite(bytes.data(), 1, bytes.size(), chunk);
        std::fflush(chunk);
        const int fd = fileno(chunk);
        bool ok = true;
        for (size_t at = 0; at < (size_t {1} << 31) && ok; at += kChunk) {
            ok = mmap(base_ + at, kChunk, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) != MAP_FAILED;
        }
        ok = ok && mprotect(base_ + (size_t {1} << 31), page, PROT_READ) == 0; // zeros: the terminator
        std::fclose(chunk);
        ready_ = ok;
    }
    ~RepeatedString()
    {
        if (base_ != nullptr) {
            munmap(base_, mapped_);
        }
    }
    RepeatedString(const RepeatedString &) = delete;
    RepeatedString &operator=(const RepeatedString &) = delete;

    bool ready() const { return ready_; }
    size_t length() const { return length_; }
    const char *narrow() const { return reinterpret_cast<const char *>(base_); }
    const wchar_t *wide() const { return reinterpret_cast<const wchar_t *>(base_); }

private:
    static constexpr size_t kChunk = 1u << 20;
    unsigned char *base_ = nullptr;
    size_t mapped_ = 0;
    size_t length_ = 0;
    bool ready_ = false;
};

TEST(RarePaths, NarrowStringOf2To31Characters)
{
    const RepeatedString huge(1, 'a');
    ASSERT_TRUE(huge.ready());
    ASSERT_EQ(std::strlen(huge.narrow()), huge.length());
    // Output: a string that long counts as empty.
    char d[16];
    EXPECT_EQ(snprintf_s(d, sizeof d, sizeof d - 1, "<%s>", huge.narrow()), 2);
    EXPECT_STREQ(d, "<>");
    wchar_t w[16];
    EXPECT_EQ(swprintf_s(w, 16, L"<%hs>", huge.narrow()), 2);
    EXPECT_EQ(std::wstring(w), L"<>");
    // A precision below the limit still takes its characters.
    EXPECT_EQ(snprintf_s(d, sizeof d, sizeof d - 1, "<%.3s>", huge.narrow()), 5);
    EXPECT_STREQ(d, "<aaa>");
    // Input: a string above the limit is refused; a %s destination is reset.
    std::memset(d, 'x', sizeof d);
    EXPECT_EQ(sscanf_s(huge.narrow(), "%s", d, static_cast<unsigned>(sizeof d)), -1);
    EXPECT_EQ(d[0], '\0');
    EXPECT_EQ(d[1], 'x');
    // One character less is within the limit: the field is read and, too
    // long for its destination, reset.
    std::memset(d, 'x', sizeof d);
    EXPECT_EQ(sscanf_s(huge.narrow() + 1, "%3c", d, 3u), 1);
    EXPECT_EQ(std::string(d, 4), "aaax");
}

TEST(RarePaths, WideStringOf2To29Characters)
{
    const RepeatedString huge(sizeof(wchar_t), L'w');
    ASSERT_TRUE(huge.ready());
    ASSERT_EQ(std::wcslen(huge.wide()), huge.length());
    wchar_t w[16];
    EXPECT_EQ(swprintf_s(w, 16, L"<%ls>", huge.wide()), 2);
    EXPECT_EQ(std::wstring(w), L"<>");
    char d[16];
    EXPECT_EQ(snprintf_s(d, sizeof d, sizeof d - 1, "<%ls>", huge.wide()), 2);
    EXPECT_STREQ(d, "<>");
    EXPECT_EQ(swprintf_s(w, 16, L"<%.2ls>", huge.wide()), 4);
    EXPECT_EQ(std::wstring(w), L"<ww>");
    for (wchar_t &c : w) {
        c = L'x';
    }
    EXPECT_EQ(swscanf_s(huge.wide(), L"%ls", w, 16u), -1);
    EXPECT_EQ(w[0], L'\0');
    EXPECT_EQ(w[1], L'x');
    EXPECT_EQ(swscanf_s(huge.wide() + 1, L"%2lc", w, 2u), 1);
    EXPECT_EQ(std::wstring(w, 3), L"wwx");
}

// ---------------------------------------------------------------------------
// Formatted input from a file stream.

// A temporary file holding `content`, at its start; closed with its owner.
using File = std::unique_ptr<FILE, int (*)(FILE *)>;

File FileWith(const std::string &content)
{
    File f(std::tmpfile(), &std::fclose);
    if (f != nullptr) {
        std::fwrite(content.data(), 1, content.size(), f.get());
        std::rewind(f.get());
    }
    return f;
}

TEST(RarePaths, ScanSetAndEmptyFieldsFromAFile)
{
    char d[8];
    {
        const File f = FileWith("abc123");
        ASSERT_NE(f.get(), nullptr);
        EXPECT_EQ(fscanf_s(f.get(), "%[a-z]", d, static_cast<unsigned>(sizeof d)), 1);
        EXPECT_STREQ(d, "abc");
        EXPECT_EQ(std::ftell(f.get()), 3);
        // Nothing matches now: an empty field ends the scan, nothing stored.
        std::memset(d, 'x', sizeof d);
        EXPECT_EQ(fscanf_s(f.get(), "%[a-z]", d, static_cast<unsigned>(sizeof d)), 0);
        EXPECT_EQ(d[0], 'x');
        EXPECT_EQ(std::ftell(f.get()), 3);
        EXPECT_EQ(fscanf_s(f.get(), "%[^a-z]", d, static_cast<unsigned>(sizeof d)), 1);
        EXPECT_STREQ(d, "123");
    }
    {
        const File f = FileWith("");
        ASSERT_NE(f.get(), nullptr);
        std::memset(d, 'x', sizeof d);
        EXPECT_EQ(fscanf_s(f.get(), "%c", d, 1u), -1);
        EXPECT_EQ(d[0], 'x');
    }
    {
        const File f = FileWith("12");
        ASSERT_NE(f.get(), nullptr);
        int v = 0;
        EXPECT_EQ(fscanf_s(f.get(), "%d%[a-z]", &v, d, static_cast<unsigned>(sizeof d)), 1);
        EXPECT_EQ(v, 12);
    }
}

// A conversion letter that is not one (%% here) reads one input character;
// at the end of the input the scan ends with the fields assigned so far.
TEST(RarePaths, LiteralConversionAtTheEndOfTheInput)
{
    int v = 0;
    EXPECT_EQ(sscanf_s("7", "%d%%", &v), 1);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(sscanf_s("7 ", "%d %%", &v), 1);
    EXPECT_EQ(swscanf_s(L"7", L"%d%%", &v), 1);
    const File f = FileWith("9");
    ASSERT_NE(f.get(), nullptr);
    EXPECT_EQ(fscanf_s(f.get(), "%d%%", &v), 1);
    EXPECT_EQ(v, 9);
    // With nothing before it, the end of the input is the result.
    EXPECT_EQ(sscanf_s(" ", " %%"), -1);
}

// A call that reads nothing leaves the stream where it was.
TEST(RarePaths, FileStreamNeverRead)
{
    const File f = FileWith("abc");
    ASSERT_NE(f.get(), nullptr);
    EXPECT_EQ(fscanf_s(f.get(), ""), 0);
    int n = -1;
    EXPECT_EQ(fscanf_s(f.get(), "%n", &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(std::ftell(f.get()), 0);
    EXPECT_EQ(std::fgetc(f.get()), 'a');
    const File w = FileWith("");
    ASSERT_NE(w.get(), nullptr);
    EXPECT_EQ(fwscanf_s(w.get(), L""), 0);
    EXPECT_EQ(std::ftell(w.get()), 0);
}

} // namespace
