// The base answers of the operations this module overrides: a module class
// that leaves one of them out gets these. (The plug-in's own object answers
// them with the module's code, so only a class of the test's own reaches
// them.) Each base answer leaves the caller's buffers and records untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sensor/sensor_specification_base.h"

namespace {

using namespace HalCamera;

// The base with trivial answers for the operations it leaves open.
class BareModule : public SensorSpecificationBase {
public:
    int32_t GetOtpDebugInfo(_OtpDebugInfo &) override { return 0; }
    uint32_t GetOTPLength() override { return 0; }
    uint32_t GetOTPLength(uint32_t) override { return 0; }
    int8_t GetSensorType() override { return 0; }
    void GetOtpValue(std::vector<char> &, const std::string &) override {}
    void GetOtpValue(std::vector<uint8_t> &, const std::string &) override {}
    int32_t GetTime(char *, int32_t) override { return 0; }
};

// A host buffer filled with a pattern, large enough for any record.
struct HostBuffer {
    HostBuffer() { std::memset(bytes, 0x6B, sizeof bytes); }
    bool Untouched() const
    {
        for (unsigned char b : bytes) {
            if (b != 0x6B) {
                return false;
            }
        }
        return true;
    }
    template <typename T>
    T *As()
    {
        static_assert(sizeof(T) <= sizeof(bytes), "record fits");
        return reinterpret_cast<T *>(bytes);
    }
    alignas(16) unsigned char bytes[60000];
};

TEST(BaseDefaults, StatusAnswersOfTheOverriddenOperations)
{
    BareModule m;
    const struct {
        const char *operation;
        int32_t (*call)(BareModule &, HostBuffer &);
        int32_t result;
    } cases[] = {
        {"SetOTP", [](BareModule &b, HostBuffer &h) { return b.SetOTP(h.bytes); }, 0},
        {"GetOTP", [](BareModule &b, HostBuffer &h) { return b.GetOTP(h.bytes); }, 0},
        {"GetVcmOtpInfo", [](BareModule &b, HostBuffer &h) { return b.GetVcmOtpInfo(h.As<kxa_af_otp>(), 0); }, -1},
        {"GetOtpInfo", [](BareModule &b, HostBuffer &h) { return b.GetOtpInfo(OTP_MODULE_INFO, h.bytes); }, -1},
        {"GetOTPTestResult", [](BareModule &b, HostBuffer &) { return b.GetOTPTestResult(); }, 0},
        {"GetSN", [](BareModule &b, HostBuffer &h) { return b.GetSN(h.As<_CameraSn>()); }, -1},
        {"GetVaSN", [](BareModule &b, HostBuffer &h) { return b.GetVaSN(h.As<_CameraSn>()); }, -1},
        {"GetSharedGyroVendor",
         [](BareModule &b, HostBuffer &) { return static_cast<int32_t>(b.GetSharedGyroVendor()); }, 15},
        {"SetSharedGyroMode", [](BareModule &b, HostBuffer &) { return b.SetSharedGyroMode(2); }, 0},
        {"GetFuseIdInfo",
         [](BareModule &b, HostBuffer &h) {
             return b.GetFuseIdInfo(h.As<uint32_t>(), h.As<uint32_t>() + 1);
         },
         static_cast<int32_t>(0x8000000A)},
        {"GetSnOffset", [](BareModule &b, HostBuffer &h) { return b.GetSnOffset(h.bytes); },
         static_cast<int32_t>(0x8000000A)},
        {"GetE2promStatus", [](BareModule &b, HostBuffer &) { return b.GetE2promStatus(); }, 0},
        {"GetDesignOtpSize", [](BareModule &b, HostBuffer &) { return static_cast<int32_t>(b.GetDesignOtpSize()); },
         0},
        {"GetOtpMiscInfo",
         [](BareModule &b, HostBuffer &h) { return b.GetOtpMiscInfo(OTP_MISC_SUN_DETECT, h.As<misc_otp_t>()); }, -1},
        {"SaveOtpRawInfo", [](BareModule &b, HostBuffer &h) { return b.SaveOtpRawInfo(h.bytes, 100); }, 0},
        {"SaveOtpFuseid", [](BareModule &b, HostBuffer &h) { return b.SaveOtpFuseid(h.bytes, 100); }, 0},
        {"GetFuseidData",
         [](BareModule &b, HostBuffer &h) { return b.GetFuseidData(h.bytes, *h.As<camerafuseid_t>()); }, 0},
    };
    for (const auto &c : cases) {
        auto host = std::make_unique<HostBuffer>();
        EXPECT_EQ(c.call(m, *host), c.result) << c.operation;
        EXPECT_TRUE(host->Untouched()) << c.operation;
    }
}

TEST(BaseDefaults, FlagsAndTextsOfTheOverriddenOperations)
{
    BareModule m;
    EXPECT_TRUE(m.GetOtpFlag());
    EXPECT_FALSE(m.OemOtpSupport());
    std::string path = "kept";
    m.GetGoldenOtpPath(path);
    EXPECT_EQ(path, "kept");
    // The base keeps no image: setting one changes no answer.
    HostBuffer image;
    ASSERT_EQ(m.SetOTP(image.bytes), 0);
    EXPECT_TRUE(m.GetOtpFlag());
    HostBuffer out;
    EXPECT_EQ(m.GetOTP(out.bytes), 0);
    EXPECT_TRUE(out.Untouched());
}

} // namespace
