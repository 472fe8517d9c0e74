// The time text and the factory test record formats.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "guardex.h"
#include "sensor/r274xqd_spec.h"
#include "test_support.h"

namespace {

// Checks the text GetTime writes for a pinned clock and the lines the test record formats produce.
// The fixture swaps the calendar hook for one that returns g_fixedNow and puts the process in UTC,
// so a test sets g_fixedNow, calls GetTime and compares the return value, the buffer and sometimes
// the log. TimeProbe makes the format members reachable for the last test, which hands them
// straight to snprintf_s.
class TimeProbe : public HalCamera::R274XQDSpec {
public:
    using R274XQDSpec::m_testRecordDate;
    using R274XQDSpec::m_testRecordDateHour;
    using R274XQDSpec::m_testRecordHex;
    using R274XQDSpec::m_testRecordStr;
};

time_t g_fixedNow = 0;

class GetTimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = HalCamera::detail::g_calendarNow;
        // The hook is a plain function pointer, so the lambda can capture nothing; the pinned time
        // therefore sits in a namespace variable and not in the fixture.
        HalCamera::detail::g_calendarNow = [] { return g_fixedNow; };
        setenv("TZ", "UTC", 1);
        // Makes the C library reread TZ. Doing this before each test also replaces the zone that
        // FollowsTheProcessTimeZone leaves set.
        tzset();
    }
    void TearDown() override { HalCamera::detail::g_calendarNow = saved_; }

    TimeProbe spec_;
    time_t (*saved_)() = nullptr;
};

TEST_F(GetTimeTest, FormatsLocalTime)
{
    const struct {
        time_t when;
        const char *text;
    } cases[] = {
        {1767225600, "2026-01-01 00:00:00"}, // midnight on 1 January: month and day print as 01
        {1798761599, "2026-12-31 23:59:59"},
        {951782400, "2000-02-29 00:00:00"},
        {0, "1970-01-01 00:00:00"},
    };
    for (const auto &c : cases) {
        g_fixedNow = c.when;
        // Exact fit: 19 characters and the terminator. The x fill exposes a terminator that was
        // not written.
        char buf[20];
        std::memset(buf, 'x', sizeof(buf));
        EXPECT_EQ(spec_.GetTime(buf, sizeof(buf)), 0);
        EXPECT_STREQ(buf, c.text);
    }
}

TEST_F(GetTimeTest, FollowsTheProcessTimeZone)
{
    // A POSIX offset is what must be added to local time to reach UTC, so -8 turns 00:00 UTC into
    // 08:00.
    setenv("TZ", "UTC-8", 1); // eight hours east of UTC
    tzset();
    g_fixedNow = 1767225600;
    char buf[32];
    EXPECT_EQ(spec_.GetTime(buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "2026-01-01 08:00:00");
}

TEST_F(GetTimeTest, BuffersThatCannotHoldTheText)
{
    g_fixedNow = 1767225600;
    // What the formatter leaves: the text cut to len - 1 characters, or, for
    // a length it refuses, nothing at all.
    const struct {
        // The buffer has 32 bytes throughout, so the outcome depends on len alone: 19 leaves room
        // for 18 characters and loses the last digit of the seconds.
        int32_t len;
        const char *left;
    } cases[] = {{19, "2026-01-01 00:00:0"}, {2, "2"}, {1, ""}, {0, nullptr}, {-1, nullptr}, {-20, nullptr}};
    for (const auto &c : cases) {
        r274test::LogCapture logs;
        r274test::GuardedBuffer buf(32);
        buf.Fill('x');
        EXPECT_EQ(spec_.GetTime(buf.chars(), c.len), -1) << c.len;
        EXPECT_EQ(logs.CountContaining("GetTime<171>: snprintf_s return error(-1)"), 1u) << c.len;
        if (c.left != nullptr) {
            EXPECT_STREQ(buf.chars(), c.left) << c.len;
        } else {
            EXPECT_EQ(buf.chars()[0], 'x') << c.len;
        }
    }
    r274test::LogCapture logs;
    // A null buffer is refused without a log record, unlike the bad lengths above, which log one
    // each.
    EXPECT_EQ(spec_.GetTime(nullptr, 20), -1);
    EXPECT_EQ(logs.Records().size(), 0u);
}

TEST_F(GetTimeTest, UnconvertibleTimeFailsSilentlyAndWritesNothing)
{
    // A calendar value whose year does not fit the broken-down time.
    g_fixedNow = std::numeric_limits<time_t>::max();
    r274test::LogCapture logs;
    char buf[32];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(spec_.GetTime(buf, sizeof(buf)), -1);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(logs.Records().size(), 0u);
}

TEST_F(GetTimeTest, TwentyBytesAgainstAGuardPage)
{
    g_fixedNow = 1798761599;
    r274test::GuardedBuffer buf(20);
    EXPECT_EQ(spec_.GetTime(buf.chars(), 20), 0);
    EXPECT_STREQ(buf.chars(), "2026-12-31 23:59:59");
}

TEST_F(GetTimeTest, RecordFormatsFormatAsTheirValueForms)
{
    char line[256];
    // The year is padded with spaces to four places and month and day with zeros to two, so 5, 3,
    // 7 prints as "   5-03-07". A result above 0 also rules out truncation, which snprintf_s
    // reports as -1.
    ASSERT_GT(snprintf_s(line, sizeof(line), sizeof(line) - 1, spec_.m_testRecordDate.data(), "otp", 5, 3, 7,
                         "2026-01-01 00:00:00"),
              0);
    EXPECT_STREQ(line, "testName:otp*#value:   5-03-07*#minThreshold:NA*#maxThreshold:NA*#result:pass*#cycle:NA"
                       "*#errorCode:NA*#time:2026-01-01 00:00:00*#\n");
    ASSERT_GT(snprintf_s(line, sizeof(line), sizeof(line) - 1, spec_.m_testRecordDateHour.data(), "t", 2026, 12, 31,
                         9, "now"),
              0);
    EXPECT_NE(std::strstr(line, "*#value:2026-12-31 09:00*#"), nullptr);
    ASSERT_GT(snprintf_s(line, sizeof(line), sizeof(line) - 1, spec_.m_testRecordHex.data(), "t", 0xBEEFu, "now"), 0);
    EXPECT_NE(std::strstr(line, "*#value:beef*#"), nullptr);
    ASSERT_GT(snprintf_s(line, sizeof(line), sizeof(line) - 1, spec_.m_testRecordStr.data(), "t", "v", "now"), 0);
    EXPECT_NE(std::strstr(line, "testName:t*#value:v*#"), nullptr);
}

} // namespace
