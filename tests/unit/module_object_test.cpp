// The module object from the inside: construction, the image store and
// the fields the host cannot see directly.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sensor/r274xqd_spec.h"
#include "test_support.h"

namespace {

// Derives a probe from the module class and republishes inherited members as public, so the tests
// can read tables, flags and the raw image next to what the public calls return. Each test builds
// its own probe, so no image or flag carries over from one test to another. Where log lines are
// counted, the capture's place relative to the object's construction decides which messages it
// sees.
class ModuleProbe : public HalCamera::R274XQDSpec {
public:
    using R274XQDSpec::m_gyroVendorMap;
    using R274XQDSpec::m_moduleNameMap;
    using R274XQDSpec::m_otpData;
    using R274XQDSpec::m_otpSaved;
    using R274XQDSpec::m_otpUseCaseFlag;
    using R274XQDSpec::m_testRecordDate;
    using R274XQDSpec::m_testRecordDateHour;
    using R274XQDSpec::m_testRecordHead;
    using R274XQDSpec::m_testRecordHex;
    using R274XQDSpec::m_testRecordStr;
    using R274XQDSpec::m_testRecordTail;
    using R274XQDSpec::m_testRecordUint;
};

TEST(ModuleObject, ModuleNameTable)
{
    ModuleProbe m;
    EXPECT_EQ(m.m_moduleNameMap.size(), 11u);
    EXPECT_LE(m.m_moduleNameMap.max_load_factor(), 1.0f);
    const struct {
        uint8_t id;
        int name;
    } rows[] = {{1, 3}, {2, 6}, {3, 12}, {4, 17}, {5, 10}, {6, 2}, {7, 5}, {8, 11}, {9, 8}, {13, 18}, {14, 18}};
    // Eleven distinct ids, each present once, together with the size of 11 checked above, pin the
    // exact contents. Ids 13 and 14 share the name value 18, so the values are not unique keys.
    for (const auto &r : rows) {
        ASSERT_EQ(m.m_moduleNameMap.count(r.id), 1u) << int(r.id);
        EXPECT_EQ(m.m_moduleNameMap.at(r.id), r.name) << int(r.id);
    }
    // Probes the gap from 10 to 12 and both ends. count() is used because it does not insert a
    // missing id.
    for (int id : {0, 10, 11, 12, 15, 100, 255}) {
        EXPECT_EQ(m.m_moduleNameMap.count(static_cast<uint8_t>(id)), 0u) << id;
    }
}

TEST(ModuleObject, ConstructedState)
{
    // The capture must exist before the object, or the constructor's message would be missed.
    r274test::LogCapture logs;
    ModuleProbe m;
    EXPECT_FALSE(m.m_otpSaved);
    EXPECT_EQ(m.GetOTPLength(), 57432u);
    const std::vector<uint8_t> zeros(sizeof(m.m_otpData), 0);
    EXPECT_EQ(std::memcmp(m.m_otpData, zeros.data(), zeros.size()), 0);
    ASSERT_EQ(m.m_gyroVendorMap.size(), 2u);
    // The checks walk the map from begin(), so they rely on iteration in key order: s002 comes
    // before s008.
    auto it = m.m_gyroVendorMap.begin();
    EXPECT_EQ(it->first, "kestor,gyro_s002_006");
    EXPECT_EQ(it->second, 11);
    ++it;
    EXPECT_EQ(it->first, "kestor,gyro_s008_003");
    EXPECT_EQ(it->second, 12);
    EXPECT_EQ(logs.CountContaining("R274XQDSpec<137>: R274XQDSpec"), 1u);
}

TEST(ModuleObject, TestRecordViews)
{
    ModuleProbe m;
    const std::string tail = "*#minThreshold:NA*#maxThreshold:NA*#result:pass*#cycle:NA*#errorCode:NA*#time:%s*#\n";
    const struct {
        std::string_view view;
        std::string text;
    } cases[] = {
        {m.m_testRecordHead, "testName:%s*#value:"},
        {m.m_testRecordTail, tail},
        {m.m_testRecordStr, "testName:%s*#value:%s" + tail},
        {m.m_testRecordDate, "testName:%s*#value:%4d-%02d-%02d" + tail},
        {m.m_testRecordDateHour, "testName:%s*#value:%4d-%02d-%02d %02d:00" + tail},
        {m.m_testRecordHex, "testName:%s*#value:%x" + tail},
        {m.m_testRecordUint, "testName:%s*#value:%u" + tail},
    };
    // Each full format is head, value format and tail: 19 + 2 + 83 = 104 for the string view, and
    // 19 + 13 + 83 = 115 for the date. The tail's 83 includes its newline.
    const size_t lengths[] = {19, 83, 104, 115, 123, 104, 104};
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(cases[i].view, cases[i].text) << i;
        EXPECT_EQ(cases[i].view.size(), lengths[i]) << i;
    }
}

TEST(ModuleObject, UseCaseFlagIsNeverCleared)
{
    ModuleProbe m;
    EXPECT_EQ(m.m_otpUseCaseFlag, 0);
    m.SetOtpUseCaseType(1);
    EXPECT_EQ(m.m_otpUseCaseFlag, 0);
    m.SetOtpUseCaseType(2);
    EXPECT_EQ(m.m_otpUseCaseFlag, 1);
    // Only type 2 changes the flag here: 1 leaves it at 0, and a later 0 leaves it at 1.
    m.SetOtpUseCaseType(0);
    EXPECT_EQ(m.m_otpUseCaseFlag, 1);
}

TEST(ModuleObject, SetOtpReplacesTheWholeImage)
{
    ModuleProbe m;
    std::vector<uint8_t> first(57432);
    for (size_t i = 0; i < first.size(); ++i) {
        // The bytes run 1, 8, 15 and so on modulo 256, so neighbours differ and a copy shifted by
        // a few bytes would not compare equal.
        first[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    std::vector<uint8_t> second(57432, 0xA5);
    ASSERT_EQ(m.SetOTP(first.data()), 0);
    EXPECT_EQ(std::memcmp(m.m_otpData, first.data(), first.size()), 0);
    ASSERT_EQ(m.SetOTP(second.data()), 0);
    EXPECT_EQ(std::memcmp(m.m_otpData, second.data(), second.size()), 0);
    EXPECT_TRUE(m.GetOtpFlag());
}

// A copy the bounded routine rejects (here: a source inside the store) is
// reported, and the object does not claim to hold an image.
TEST(ModuleObject, RejectedCopyIsReportedAndNotMarkedSaved)
{
    ModuleProbe m;
    r274test::LogCapture logs;
    // The source starts 8 bytes into the destination, so a full-length copy would overlap itself.
    EXPECT_EQ(m.SetOTP(m.m_otpData + 8), -1);
    EXPECT_FALSE(m.GetOtpFlag());
    EXPECT_EQ(logs.CountContaining("SetOTP<161>: SetOTP memcpy_s failed\n"), 1u);
    EXPECT_EQ(logs.CountContaining("m_sensorIndex"), 0u);
}

TEST(ModuleObject, DestructorIsLogged)
{
    r274test::LogCapture logs;
    {
        // The inner scope ends the object's life while the capture is still active, so the
        // destructor's line is there to count.
        ModuleProbe m;
    }
    EXPECT_EQ(logs.CountContaining("~R274XQDSpec<146>: ~R274XQDSpec"), 1u);
}

} // namespace
