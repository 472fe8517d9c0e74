// The host's view of the plug-in: load the built .so, obtain both objects
// through the factories and call every operation by its slot number.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugin_loader.h"
#include "test_support.h"

using r274test::CallSlot;
namespace Slot = HalCamera::SpecSlot;
namespace PSlot = HalCamera::ParamSlot;

namespace {

constexpr size_t kImageSize = 57432;

// Loads the plug-in once for the whole suite. The objects are singletons, so whatever a test sets
// or stores is still there for the next one, and a test that changes a setting must put it back.
class PluginSlots : public ::testing::Test {
protected:
    static void SetUpTestSuite() { plugin_ = new r274test::Plugin(); }
    static void TearDownTestSuite()
    {
        // By now each test object has been destroyed together with its two handles, so no share of
        // ours outlives the library.
        delete plugin_;
        plugin_ = nullptr;
    }
    void SetUp() override
    {
        // Fetches handles to the same two objects for each test; this does not reset their state.
        plugin_->GetSpec(spec_);
        plugin_->GetParam(param_);
        ASSERT_NE(spec_, nullptr);
        ASSERT_NE(param_, nullptr);
    }
    const void *Spec() const { return spec_.get(); }
    const void *Param() const { return param_.get(); }

    static r274test::Plugin *plugin_;
    std::shared_ptr<HalCamera::ISensorSpec> spec_;
    std::shared_ptr<HalCamera::IImagingParam> param_;
};
r274test::Plugin *PluginSlots::plugin_ = nullptr;

struct IntSlot {
    int slot;
    int32_t expected;
};

TEST_F(PluginSlots, FixedSignedAnswers)
{
    // These slots take no argument and give a constant. 0xFFFF is expected as 65535 in an int32_t,
    // not as -1.
    const IntSlot cases[] = {
        {Slot::GetOTPTestResultKind, 0}, {Slot::GetSubSensorPosition, 0xFFFF}, {Slot::GetOrientation, 0},
        {Slot::GetOisDriverIcType, 0},   {Slot::GetTorchBrightness, 0},        {Slot::GetModuleType, 0},
        {Slot::GetSharedGyroPos, 5},     {Slot::GetChipId, 0xFFFF},            {Slot::VendorCodeIndex, 5},
        {Slot::GetTofDriverIcType, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CallSlot<int32_t>(Spec(), c.slot), c.expected) << "slot " << c.slot;
    }
}

struct BoolSlot {
    int slot;
    bool expected;
};

TEST_F(PluginSlots, FixedTruthAnswers)
{
    const BoolSlot cases[] = {
        {Slot::GetOisSupportFlag, true},   {Slot::GetOisDownloadFwFlag, false}, {Slot::IsIndependentDevice, true},
        {Slot::IsSupportFreqAdapt, true},  {Slot::IsPublishedCamera, true},     {Slot::IsNeedFpcCheck, false},
        {Slot::IsNeedChangeSensorName, false}, {Slot::NeedCheckSn, false},      {Slot::NeedSkipMatchId, false},
        {Slot::IsAgingMod, false},         {Slot::GetVcmUpdateFwFlag, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CallSlot<bool>(Spec(), c.slot), c.expected) << "slot " << c.slot;
    }
    // These four take arguments, so they do not fit the table. The answers are fixed too: even an
    // all-zero serial number record is accepted.
    EXPECT_TRUE(CallSlot<bool>(Spec(), Slot::GetOtpFlagKind, 7u));
    EXPECT_TRUE(CallSlot<bool>(Spec(), Slot::CheckSensorValid, "anything"));
    EXPECT_FALSE(CallSlot<bool>(Spec(), Slot::IsNeedMipiSwitch, 1, 2));
    HalCamera::_CameraSn sn {};
    EXPECT_TRUE(CallSlot<bool>(Spec(), Slot::CheckSn, &sn));
}

TEST_F(PluginSlots, DefaultRecordQueriesFail)
{
    // One buffer serves both the failing and the succeeding calls, so a single comparison further
    // down shows that none of them wrote to it.
    std::vector<uint8_t> buf(64, 0x5A);
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::SetOtpInfo, HalCamera::OTP_MODULE_INFO, buf.data(), 8u), -1);
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::GetAfCodeOtp4Stellar, static_cast<void *>(buf.data())), -1);
    for (int slot : {static_cast<int>(Slot::GetPdafSpcmOtp), static_cast<int>(Slot::GetPdafDccOtp),
                     static_cast<int>(Slot::GetPdafSlopeOtp), static_cast<int>(Slot::GetDepthOTP)}) {
        EXPECT_EQ(CallSlot<int32_t>(Spec(), slot, buf.data(), 64), -1) << "slot " << slot;
    }
    HalCamera::_CameraSn sn {};
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::GetSNKind, &sn, 1u), -1);
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::GetVcmFwParams, static_cast<void *>(buf.data())), -1);
    // Defaults that answer 0 without writing.
    int32_t len = 7;
    // Distinct start values, so that a write to one of the outputs, or a mix-up between them, is
    // noticed.
    uint16_t w = 3, h = 4;
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::GetPdafOtp, buf.data(), &len, &w, &h), 0);
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::GetPdafSpcOtp, buf.data()), 0);
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::SetOTPLen, buf.data(), 64u), 0);
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::GetOTPLen, buf.data(), 64u), 0);
    EXPECT_EQ(len, 7);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 4);
    // Covers the calls above it. The three below are checked for their answer alone.
    EXPECT_EQ(buf, std::vector<uint8_t>(64, 0x5A));
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::GetTofLatinErrStatus, buf.data(), 64u), 0);
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::GetCurrent, buf.data(), 64u), 0);
    EXPECT_EQ(CallSlot<float>(Spec(), Slot::GetSensorTemperature, buf.data(), 64u), 0.0f);
}

TEST_F(PluginSlots, LengthsAndFuseIdLocation)
{
    EXPECT_EQ(CallSlot<uint32_t>(Spec(), Slot::GetOTPLength), kImageSize);
    // Kind 0 means the whole image. Kinds 1 and 4 both give length 0, and for kind 1 the failure
    // message is checked as well.
    EXPECT_EQ(CallSlot<uint32_t>(Spec(), Slot::GetOTPLengthKind, 0u), kImageSize);
    EXPECT_EQ(CallSlot<uint32_t>(Spec(), Slot::GetOTPLengthKind, 4u), 0u);
    {
        // The capture lives in its own block, so it holds the messages of this one call.
        r274test::LogCapture logs;
        EXPECT_EQ(CallSlot<uint32_t>(Spec(), Slot::GetOTPLengthKind, 1u), 0u);
        EXPECT_EQ(logs.CountContaining("GetOTPLength<71>: get otp length fail!"), 1u);
    }
    EXPECT_EQ(CallSlot<uint32_t>(Spec(), Slot::GetDesignOtpSize), 32255u);

    uint32_t offset = 11, length = 22;
    // With one of the two outputs null the call fails as a whole: the offset keeps its 11 and is
    // not half filled in.
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::GetFuseIdInfo, &offset, static_cast<uint32_t *>(nullptr)),
              static_cast<int32_t>(0x80000008));
    EXPECT_EQ(offset, 11u);
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::GetFuseIdInfo, &offset, &length), 0);
    // The same value as the design size above, 0x7DFF, so the fuse id starts right behind those
    // bytes.
    EXPECT_EQ(offset, 32255u);
    EXPECT_EQ(length, 30u);
    uint8_t snOffset = 0;
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::GetSnOffset, static_cast<uint8_t *>(nullptr)),
              static_cast<int32_t>(0x80000008));
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::GetSnOffset, &snOffset), 0);
    EXPECT_EQ(snOffset, 7);
}

TEST_F(PluginSlots, SettingsPushedByTheHost)
{
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::GetSensorIndex), -1);
    CallSlot<void>(Spec(), Slot::SetSensorIndex, 3);
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::GetSensorIndex), 3);
    // Put back because the plug-in is shared: StoringAnImage expects -1 in the text that SetOTP
    // logs.
    CallSlot<void>(Spec(), Slot::SetSensorIndex, -1);

    EXPECT_TRUE(CallSlot<bool>(Spec(), Slot::IsFactoryVersion));
    CallSlot<void>(Spec(), Slot::SetFactoryVersion, false);
    EXPECT_FALSE(CallSlot<bool>(Spec(), Slot::IsFactoryVersion));
    CallSlot<void>(Spec(), Slot::SetFactoryVersion, true);

    EXPECT_FALSE(CallSlot<bool>(Spec(), Slot::IsFPGA));
    CallSlot<void>(Spec(), Slot::SetFPGA, true);
    EXPECT_TRUE(CallSlot<bool>(Spec(), Slot::IsFPGA));
    CallSlot<void>(Spec(), Slot::SetFPGA, false);

    CallSlot<void>(Spec(), Slot::SetVersion, 42); // stored, never read back
    CallSlot<void>(Spec(), Slot::SetOisIcNum);

    std::string name = "left over from before";
    CallSlot<void>(Spec(), Slot::GetSensorName, &name);
    EXPECT_EQ(name, "default");
    // Far longer than a short fixed buffer would take, to show that the name is kept in full.
    const std::string longName(700, 'q');
    CallSlot<void, std::string>(Spec(), Slot::SetSensorName, longName);
    CallSlot<void>(Spec(), Slot::GetSensorName, &name);
    EXPECT_EQ(name, longName);
    // An empty name is stored as such and does not bring back "default".
    CallSlot<void, std::string>(Spec(), Slot::SetSensorName, std::string());
    CallSlot<void>(Spec(), Slot::GetSensorName, &name);
    EXPECT_EQ(name, "");
    CallSlot<void, std::string>(Spec(), Slot::SetSensorName, std::string("default"));
}

TEST_F(PluginSlots, OutputsLeftAsPassed)
{
    // The string is returned by value, so the return type given to CallSlot has to be the real
    // one.
    EXPECT_EQ(CallSlot<std::string>(Spec(), Slot::GetSubSensorName), "");
    // The table pointer and the count start with values of our own, so a slot that clears them is
    // caught as well as one that fills them.
    const float marker = 1.5f;
    const float *table = &marker;
    uint32_t count = 9;
    CallSlot<void>(Spec(), Slot::GetDefaultGyroGain, &table, &count);
    EXPECT_EQ(table, &marker);
    EXPECT_EQ(count, 9u);
    std::string s = "untouched";
    CallSlot<void>(Spec(), Slot::UpdateSensorName4PQ, &s);
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::UpdateSensorNameByModulecode, &s), 0);
    CallSlot<void>(Spec(), Slot::GetVcmFwPath, &s);
    // One check for the three calls above. It must come before the golden path is fetched, since
    // that call replaces the text.
    EXPECT_EQ(s, "untouched");
    CallSlot<void>(Spec(), Slot::GetGoldenOtpPath, &s);
    EXPECT_EQ(s, "/chip_prod/etc/camera/golden_otp/R274XQD/OTP_GOLDEN.bin");
}

TEST_F(PluginSlots, DestructorSlotsArePresent)
{
    // The addresses are compared but not called: running a destructor here would destroy an object
    // that the library and this fixture still share. The ABI keeps two entries, one that destroys
    // and one that also frees the memory.
    EXPECT_NE(r274test::SlotAddress(Spec(), Slot::Destructor), nullptr);
    EXPECT_NE(r274test::SlotAddress(Spec(), Slot::DeletingDestructor), nullptr);
    EXPECT_NE(r274test::SlotAddress(Spec(), Slot::Destructor),
              r274test::SlotAddress(Spec(), Slot::DeletingDestructor));
}

TEST_F(PluginSlots, ParameterObject)
{
    EXPECT_TRUE(CallSlot<bool>(Param(), PSlot::HasPQSetting));
    // Each slot is tried with a null pointer and then with a pointer of ours. A slot that wrote
    // null would pass the first round and fail the second.
    for (int slot : {static_cast<int>(PSlot::GetLcdSetting), static_cast<int>(PSlot::GetFlashSoftLightSetting),
                     static_cast<int>(PSlot::GetFlashIRLedSetting)}) {
        void *p = nullptr;
        CallSlot<void>(Param(), slot, &p);
        EXPECT_EQ(p, nullptr) << "slot " << slot;
        int marker = 0;
        p = &marker;
        CallSlot<void>(Param(), slot, &p);
        EXPECT_EQ(p, &marker) << "slot " << slot;
    }
    void *first = nullptr;
    void *second = nullptr;
    CallSlot<void>(Param(), PSlot::GetFlashSetting, &first);
    CallSlot<void>(Param(), PSlot::GetFlashSetting, &second);
    ASSERT_NE(first, nullptr);
    // Two calls give the same address, so the setting is one block inside the plug-in, and the
    // host must not free it.
    EXPECT_EQ(first, second);
    const unsigned char expected[32] = {0x60, 0x00, 0x7D, 0x01, 0x60, 0x00, 0x00, 0x00, 0xC8, 0x00, 0x00,
                                        0x00, 0x74, 0x01, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0xE8, 0x00,
                                        0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0xB8, 0x00, 0x00, 0x00};
    // Compares the first 32 bytes as raw memory, so the layout counts as well as the values.
    // Anything behind them is not looked at.
    EXPECT_EQ(std::memcmp(first, expected, sizeof(expected)), 0);
}

TEST_F(PluginSlots, StoringAnImage)
{
    r274test::LogCapture logs;
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::SetOTP, static_cast<const void *>(nullptr)), -1);
    // The message names the function twice, once in the fixed text and once through its string
    // argument.
    EXPECT_EQ(logs.CountContaining("SetOTP<157>: SetOTP input otpData is nullptr pointer\n"), 1u);

    // The slot gets a bare pointer without a length, so the buffer must have the full image size
    // even if its content does not matter.
    std::vector<uint8_t> image(kImageSize, 0x11);
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::SetOTP, static_cast<const void *>(image.data())), 0);
    EXPECT_TRUE(CallSlot<bool>(Spec(), Slot::GetOtpFlag));
    // The index is the -1 that a fresh object has and that SettingsPushedByTheHost restores. The
    // image stored here stays in the shared object for later tests.
    EXPECT_EQ(logs.CountContaining("SetOTP<164>: m_sensorIndex : -1\n"), 1u);
}

} // namespace

namespace {

TEST_F(PluginSlots, TimeText)
{
    // Room for exactly 19 characters and the closing NUL.
    char buf[20];
    std::memset(buf, 'x', sizeof(buf));
    ASSERT_EQ(CallSlot<int32_t>(Spec(), Slot::GetTime, buf, 20), 0);
    ASSERT_EQ(std::strlen(buf), 19u);
    const std::string text(buf);
    for (size_t i = 0; i < text.size(); ++i) {
        // Builds the expected shape "0000-00-00 00:00:00", where '0' stands for any digit. The
        // time itself is not compared, as it changes from run to run.
        const char expected = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
        if (expected == '0') {
            EXPECT_TRUE(text[i] >= '0' && text[i] <= '9') << text;
        } else {
            EXPECT_EQ(text[i], expected) << text;
        }
    }
    r274test::LogCapture logs;
    // One byte less leaves no room for the NUL, so the call fails and logs the -1 of snprintf_s
    // instead of returning a shortened text.
    EXPECT_EQ(CallSlot<int32_t>(Spec(), Slot::GetTime, buf, 19), -1);
    EXPECT_EQ(logs.CountContaining("GetTime<171>: snprintf_s return error(-1)"), 1u);
}

} // namespace
