// The diagnostic convention: class thresholds, levels, the alternating
// domain, the tag, the task id and the dictionary record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ffrt_task.h"
#include "log/hal_log.h"
#include "test_support.h"

// The tests set the global threshold through LogLevelGuard, send messages with the HAL_LOG macros
// and examine the records LogCapture collected. EmitOneOfEach supplies one message of each class,
// from error to verbose, for the tests on levels, text and format offsets. The tag given here is
// the one the records must carry. Threshold, task id and the domain flag outlive a single test, so
// tests put back the first two and measure the third.
HAL_LOG_UNIT("UnitTag")

namespace {

// Sets the threshold for one scope and puts the old value back on leaving it, also when a failed
// ASSERT returns early.
class LogLevelGuard {
public:
    explicit LogLevelGuard(int32_t level) : saved_(gHalLogLevel) { gHalLogLevel = level; }
    ~LogLevelGuard() { gHalLogLevel = saved_; }

private:
    int32_t saved_;
};

// The leading %{public}u has no argument here: the macros supply the task id themselves, and the
// arguments given start with the next conversion.
void EmitOneOfEach()
{
    HAL_LOGE("T:%{public}u Probe<1>: %{public}s error %{public}d", "Probe", -7);
    HAL_LOGW("T:%{public}u Probe<2>: %{public}s warning", "Probe");
    HAL_LOGI("T:%{public}u Probe<3>: %{public}s info %{public}u", "Probe", 7u);
    HAL_LOGD("T:%{public}u Probe<4>: %{public}s debug", "Probe");
    HAL_LOGV("T:%{public}u Probe<5>: %{public}s verbose %{public}f", "Probe", 1.5);
}

struct ThresholdCase {
    int32_t level;
    std::vector<int> emittedLevels; // HiLog levels of the messages that go out, in order
};

TEST(HalLog, ClassThresholdsAndLevels)
{
    // A message goes out when the threshold is at least its class number, 1 for error up to 5 for
    // verbose. Verbose is sent as LOG_DEBUG, so that level appears twice from 5 on.
    const ThresholdCase cases[] = {
        {-1, {}},
        {0, {}},
        {1, {LOG_ERROR}},
        {2, {LOG_ERROR, LOG_WARN}},
        {3, {LOG_ERROR, LOG_WARN, LOG_INFO}},
        {4, {LOG_ERROR, LOG_WARN, LOG_INFO, LOG_DEBUG}},
        {5, {LOG_ERROR, LOG_WARN, LOG_INFO, LOG_DEBUG, LOG_DEBUG}},
        {100, {LOG_ERROR, LOG_WARN, LOG_INFO, LOG_DEBUG, LOG_DEBUG}},
    };
    for (const auto &c : cases) {
        // Guard and capture live inside the loop body, so every case starts with no records from
        // the one before.
        LogLevelGuard level(c.level);
        r274test::LogCapture logs;
        EmitOneOfEach();
        std::vector<int> levels;
        for (const auto &r : logs.Records()) {
            levels.push_back(r.level);
        }
        EXPECT_EQ(levels, c.emittedLevels) << "gHalLogLevel " << c.level;
    }
}

TEST(HalLog, ExpandedTextTagTypeAndTaskId)
{
    LogLevelGuard level(5);
    ffrt_stub_set_task_id(0x100000002ULL); // a 64-bit id prints as its low 32 bits
    r274test::LogCapture logs;
    EmitOneOfEach();
    // Reset before the first ASSERT, which could otherwise leave the id set for later tests.
    ffrt_stub_set_task_id(0);
    const auto records = logs.Records();
    ASSERT_EQ(records.size(), 5u);
    EXPECT_STREQ(records[0].text, "T:2 Probe<1>: Probe error -7");
    EXPECT_STREQ(records[2].text, "T:2 Probe<3>: Probe info 7");
    EXPECT_STREQ(records[4].text, "T:2 Probe<5>: Probe verbose 1.500000");
    for (const auto &r : records) {
        EXPECT_EQ(r.type, LOG_CORE);
        EXPECT_STREQ(r.tag, "UnitTag");
    }
}

TEST(HalLog, DomainAlternatesOnlyOnEmittedMessages)
{
    LogLevelGuard level(5);
    // The domain of the first message depends on what this process has logged before, so it is
    // measured and not assumed.
    unsigned int first = 0;
    {
        r274test::LogCapture logs;
        HAL_LOGE("T:%{public}u Probe<10>: one");
        first = logs.Records().at(0).domain;
    }
    ASSERT_TRUE(first == 0xD002BA0u || first == 0xD002BA5u);
    const unsigned int other = first == 0xD002BA0u ? 0xD002BA5u : 0xD002BA0u;

    r274test::LogCapture logs;
    HAL_LOGE("T:%{public}u Probe<11>: two");
    // Set directly; the guard above still restores the value it saved at the start.
    gHalLogLevel = 1;
    HAL_LOGI("T:%{public}u Probe<12>: suppressed, must not flip the flag");
    HAL_LOGD("T:%{public}u Probe<13>: suppressed too");
    HAL_LOGE("T:%{public}u Probe<14>: three");
    HAL_LOGE("T:%{public}u Probe<15>: four");
    const auto records = logs.Records();
    ASSERT_EQ(records.size(), 3u);
    // Message one had `first`, so two, three and four must alternate as other, first, other.
    EXPECT_EQ(records[0].domain, other);
    EXPECT_EQ(records[1].domain, first);
    EXPECT_EQ(records[2].domain, other);
}

TEST(HalLog, DictionaryRecordPointsIntoTheFormatSection)
{
    const std::string exe = r274test::SelfExePath();
    const std::vector<unsigned char> section = r274test::ReadElfSection(exe, "_hilog_");
    const std::vector<unsigned char> buildId = r274test::ReadElfBuildId(exe);
    ASSERT_FALSE(section.empty());
    ASSERT_GE(buildId.size(), 4u);
    // Joins the first four bytes with the lowest first: 01 02 03 04 gives 0x04030201. The cast
    // keeps a last byte of 0x80 or more from being shifted into the sign bit of an int.
    const uint32_t word = buildId[0] | buildId[1] << 8 | buildId[2] << 16 | static_cast<uint32_t>(buildId[3]) << 24;

    LogLevelGuard level(5);
    r274test::LogCapture logs;
    EmitOneOfEach();
    const auto records = logs.Records();
    ASSERT_EQ(records.size(), 5u);
    for (const auto &r : records) {
        EXPECT_EQ(r.buildIdWord, word);
        // An ASSERT, because the next line reads the section at this offset.
        ASSERT_LT(r.formatOffset, section.size());
        EXPECT_STREQ(reinterpret_cast<const char *>(section.data() + r.formatOffset), r.format);
        // 19 is the length of the prefix up to and including '<'; the probe number after it
        // differs from message to message.
        EXPECT_EQ(std::strncmp(r.format, "T:%{public}u Probe<", 19), 0);
    }
}

} // namespace
