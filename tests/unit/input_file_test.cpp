// Formatted input from files, pipes and standard input: block reads across
// buffer boundaries, the byte-order mark, and the file position after a call.
#include "guardex.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A temporary file holding `content`, positioned at its start.
class TempFile {
public:
    explicit TempFile(const std::string &content) : f_(std::tmpfile())
    {
        if (f_ != nullptr) {
            std::fwrite(content.data(), 1, content.size(), f_);
            std::rewind(f_);
        }
    }
    ~TempFile()
    {
        if (f_ != nullptr) {
            std::fclose(f_);
        }
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    FILE *get() const { return f_; }

private:
    FILE *f_;
};

std::string WideBytes(const std::wstring &w)
{
    return std::string(reinterpret_cast<const char *>(w.data()), w.size() * sizeof(wchar_t));
}

TEST(InputFile, PositionEndsAfterWhatWasConsumed)
{
    TempFile f("12 34");
    ASSERT_NE(f.get(), nullptr);
    int a = 0;
    ASSERT_EQ(fscanf_s(f.get(), "%d", &a), 1);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(std::ftell(f.get()), 2);
    EXPECT_EQ(std::fgetc(f.get()), ' ');
    ASSERT_EQ(fscanf_s(f.get(), "%d", &a), 1);
    EXPECT_EQ(a, 34);
    // The last call read to the end: nothing is left.
    EXPECT_EQ(fscanf_s(f.get(), "%d", &a), -1);
}

TEST(InputFile, StopsAtTheFirstMismatchAndLeavesItUnread)
{
    TempFile f("7 abcdef tail");
    int a = 0;
    char s[4];
    ASSERT_EQ(fscanf_s(f.get(), "%d %s", &a, s, 4u), 1); // abcdef does not fit
    EXPECT_EQ(s[0], '\0');
    // Three characters went into the field; the fourth is unread again.
    EXPECT_EQ(std::ftell(f.get()), 5);
    EXPECT_EQ(std::fgetc(f.get()), 'd');
}

TEST(InputFile, ByteOrderMarkIsDroppedOnlyAtTheStart)
{
    {
        TempFile f("\xEF\xBB\xBF" "77 x");
        int a = 0;
        char c = 0;
        ASSERT_EQ(fscanf_s(f.get(), "%d %c", &a, &c, 1u), 2);
        EXPECT_EQ(a, 77);
        EXPECT_EQ(c, 'x');
        EXPECT_EQ(std::ftell(f.get()), 7);
    }
    {
        TempFile f("\xEF\xBB" "z");
        char c[3];
        ASSERT_EQ(fscanf_s(f.get(), "%3c", c, 3u), 1);
        EXPECT_EQ(std::memcmp(c, "\xEF\xBB" "z", 3), 0);
    }
    {
        TempFile f("1\n\xEF\xBB\xBF");
        int a = 0;
        ASSERT_EQ(fscanf_s(f.get(), "%d ", &a), 1);
        char c[3];
        ASSERT_EQ(fscanf_s(f.get(), "%3c", c, 3u), 1); // not at the start: ordinary bytes
        EXPECT_EQ(std::memcmp(c, "\xEF\xBB\xBF", 3), 0);
    }
}

TEST(InputFile, ReadsAcrossBlockBoundaries)
{
    // Numbers of varying length so that many of them straddle a 1024-byte block.
    std::string text;
    std::vector<long long> expected;
    for (int i = 0; i < 3000; ++i) {
        const long long v = (static_cast<long long>(i) * 7919) % 1000003 - 500000;
        expected.push_back(v);
        text += std::to_string(v);
        text += (i % 7 == 0) ? "\n" : " ";
    }
    TempFile f(text);
    for (size_t i = 0; i < expected.size(); ++i) {
        long long v = 0;
        ASSERT_EQ(fscanf_s(f.get(), "%lld", &v), 1) << i;
        ASSERT_EQ(v, expected[i]) << i;
    }
    long long v = 0;
    EXPECT_EQ(fscanf_s(f.get(), "%lld", &v), -1);
    // One call over many blocks, then the position is exact.
    std::rewind(f.get());
    int n = 0;
    char word[8];
    ASSERT_EQ(fscanf_s(f.get(), "%*d %*d %*d %s%n", word, 8u, &n), 1);
    EXPECT_EQ(std::ftell(f.get()), n);
}

TEST(InputFile, LongFieldSpansBlocks)
{
    const std::string big(5000, 'q');
    TempFile f(big + " end");
    std::vector<char> dest(6000);
    char tail[4];
    ASSERT_EQ(fscanf_s(f.get(), "%s %s", dest.data(), 6000u, tail, 4u), 2);
    EXPECT_EQ(std::string(dest.data()), big);
    EXPECT_STREQ(tail, "end");
}

TEST(InputFile, PipeKeepsWhatTheScanDidNotConsume)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const char text[] = "12 34 abc";
    ASSERT_EQ(write(fds[1], text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
    close(fds[1]);
    FILE *r = fdopen(fds[0], "r");
    ASSERT_NE(r, nullptr);
    int a = 0;
    ASSERT_EQ(fscanf_s(r, "%d", &a), 1);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(std::fgetc(r), ' '); // pushed back, not lost
    int b = 0;
    char s[4];
    ASSERT_EQ(fscanf_s(r, "%d %s", &b, s, 4u), 2);
    EXPECT_EQ(b, 34);
    EXPECT_STREQ(s, "abc");
    EXPECT_EQ(fscanf_s(r, "%d", &a), -1);
    std::fclose(r);
}

TEST(InputFile, WideUnitsAndPosition)
{
    TempFile f(WideBytes(L"123 45"));
    int a = 0;
    ASSERT_EQ(fwscanf_s(f.get(), L"%d", &a), 1);
    EXPECT_EQ(a, 123);
    EXPECT_EQ(std::ftell(f.get()), 3 * static_cast<long>(sizeof(wchar_t)));
    ASSERT_EQ(fwscanf_s(f.get(), L"%d", &a), 1);
    EXPECT_EQ(a, 45);
}

TEST(InputFile, WideByteOrderMark)
{
    for (const char *mark : {"\xFF\xFE", "\xFE\xFF"}) {
        TempFile f(std::string(mark, 2) + WideBytes(L"42 x"));
        int a = 0;
        ASSERT_EQ(fwscanf_s(f.get(), L"%d", &a), 1);
        EXPECT_EQ(a, 42);
        EXPECT_EQ(std::ftell(f.get()), 2 + 2 * static_cast<long>(sizeof(wchar_t)));
    }
}

TEST(InputFile, WideUnitsAcrossBlocks)
{
    // At the start of a file two bytes are looked at for a mark, so every
    // later block leaves bytes of a split unit to carry over.
    std::wstring text;
    for (int i = 0; i < 1000; ++i) {
        text += std::to_wstring(i * 37);
        text += L' ';
    }
    TempFile f(WideBytes(text));
    for (int i = 0; i < 1000; ++i) {
        int v = -1;
        ASSERT_EQ(fwscanf_s(f.get(), L"%d", &v), 1) << i;
        ASSERT_EQ(v, i * 37) << i;
    }
    std::rewind(f.get());
    std::wstring all;
    std::vector<wchar_t> buf(text.size() + 1);
    ASSERT_EQ(fwscanf_s(f.get(), L"%l[0-9 ]", buf.data(), static_cast<unsigned>(buf.size())), 1);
    EXPECT_EQ(std::wstring(buf.data()), text);
}

TEST(InputFile, InvalidArguments)
{
    int a = 0;
    EXPECT_EQ(fscanf_s(nullptr, "%d", &a), -1);
    TempFile f("1");
    EXPECT_EQ(fscanf_s(f.get(), nullptr), -1);
    EXPECT_EQ(fwscanf_s(nullptr, L"%d", &a), -1);
    EXPECT_EQ(fwscanf_s(f.get(), nullptr), -1);
}

// Standard input replaced by a file for the duration of one test.
class StdinFrom : public ::testing::Test {
protected:
    void Feed(const std::string &content)
    {
        char path[] = "/tmp/input_stdin_XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close(fd);
        path_ = path;
        ASSERT_NE(std::freopen(path, "r", stdin), nullptr);
    }
    void TearDown() override
    {
        if (!path_.empty()) {
            std::remove(path_.c_str());
        }
    }

private:
    std::string path_;
};

TEST_F(StdinFrom, NarrowRoutines)
{
    Feed("5 abc 6 7");
    int a = 0;
    char s[4];
    ASSERT_EQ(scanf_s("%d %s", &a, s, 4u), 2);
    EXPECT_EQ(a, 5);
    EXPECT_STREQ(s, "abc");
    // fscanf_s on stdin is the same stream.
    ASSERT_EQ(fscanf_s(stdin, "%d", &a), 1);
    EXPECT_EQ(a, 6);
    EXPECT_EQ(std::fgetc(stdin), ' ');
    ASSERT_EQ(scanf_s("%d", &a), 1);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(scanf_s("%d", &a), -1);
    EXPECT_EQ(scanf_s(nullptr), -1);
}

TEST_F(StdinFrom, WideRoutines)
{
    Feed("8 xyz 9");
    int a = 0;
    wchar_t w[4];
    ASSERT_EQ(wscanf_s(L"%d %ls", &a, w, 4u), 2);
    EXPECT_EQ(a, 8);
    EXPECT_EQ(std::wstring(w), L"xyz");
    ASSERT_EQ(fwscanf_s(stdin, L"%d", &a), 1);
    EXPECT_EQ(a, 9);
    EXPECT_EQ(wscanf_s(L"%d", &a), -1);
    EXPECT_EQ(wscanf_s(nullptr), -1);
}

} // namespace
