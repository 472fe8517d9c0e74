// gets_s reading standard input: each test puts a pipe holding the input on
// file descriptor 0 and drops whatever the stdio buffer still held.
#include "guardex.h"
#include "test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using r274test::GuardedBuffer;

class GetsFromStdin : public ::testing::Test {
protected:
    void SetUp() override { saved_ = dup(STDIN_FILENO); }

    void TearDown() override
    {
        __fpurge(stdin);
        clearerr(stdin);
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }

    static void Feed(const std::string &bytes)
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fds[1]);
        ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
        close(fds[0]);
        __fpurge(stdin);
        clearerr(stdin);
    }

    int saved_ = -1;
};

struct LinesCase {
    const char *input;
    size_t destSize;
    std::vector<const char *> lines; // results of successive calls; nullptr: null result
};

const LinesCase kLinesCases[] = {
    {"ab\n", 5, {"ab", nullptr}},
    {"ab\r\n", 5, {"ab", nullptr}},
    {"ab\r\r\n", 6, {"ab", nullptr}},  // every trailing line-end character goes
    {"a\rb\n", 5, {"a\rb", nullptr}},  // only trailing ones
    {"ab", 5, {"ab", nullptr}},        // last line without a line end
    {"\n\r\n", 5, {"", "", nullptr}},   // empty lines are lines
    {"", 5, {nullptr}},                // end of input at once
    {"abcdef\n", 4, {"abc", "def", "", nullptr}}, // at most destSize - 1 characters per call
    {"abc\r\nxy\n", 8, {"abc", "xy", nullptr}},
};

TEST_F(GetsFromStdin, ReadsLinesWithoutTheirEnds)
{
    for (const LinesCase &c : kLinesCases) {
        SCOPED_TRACE(std::string("input \"") + c.input + "\" destSize " + std::to_string(c.destSize));
        Feed(c.input);
        GuardedBuffer buffer(c.destSize); // anything written past destSize faults
        for (const char *line : c.lines) {
            buffer.Fill('Q');
            char *got = gets_s(buffer.chars(), c.destSize);
            if (line == nullptr) {
                EXPECT_EQ(got, nullptr);
            } else {
                ASSERT_EQ(got, buffer.chars());
                EXPECT_EQ(std::string(got), line);
            }
        }
    }
}

TEST_F(GetsFromStdin, BadArgumentsReadNothing)
{
    Feed("ab\n");
    char buffer[8];
    EXPECT_EQ(gets_s(nullptr, sizeof(buffer)), nullptr);
    EXPECT_EQ(gets_s(buffer, 0), nullptr);
    EXPECT_EQ(gets_s(buffer, 0x80000000u), nullptr);
    EXPECT_EQ(gets_s(buffer, 0x100000005u), nullptr); // not taken as 5 by a narrowing
    // The line is still there for a valid call.
    ASSERT_EQ(gets_s(buffer, sizeof(buffer)), buffer);
    EXPECT_STREQ(buffer, "ab");
}

TEST_F(GetsFromStdin, ReadErrorGivesNull)
{
    const int writeOnly = open("/dev/null", O_WRONLY);
    ASSERT_GE(writeOnly, 0);
    ASSERT_EQ(dup2(writeOnly, STDIN_FILENO), STDIN_FILENO);
    close(writeOnly);
    __fpurge(stdin);
    clearerr(stdin);
    char buffer[8];
    EXPECT_EQ(gets_s(buffer, sizeof(buffer)), nullptr);
}

} // namespace
