// The base answers of every operation: a module class that leaves one of them
// out gets these. (The plug-in's own object answers many of them with the
// module's code, so only a class of the test's own reaches them all.) No
// base answer writes into the caller's buffers and records, whether their
// addresses are real or null, or into the caller's strings (GetSensorName
// aside, which hands out the name), and none changes a setting other than the
// one its setter names.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "param/imaging_parameter_base.h"
#include "param/r274xqd_param.h"
#include "sensor/sensor_specification_base.h"
#include "test_support.h"

namespace {

using namespace HalCamera;
namespace Slot = HalCamera::SpecSlot;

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

    using SensorSpecificationBase::m_isFactoryVersion;
    using SensorSpecificationBase::m_isFPGA;
    using SensorSpecificationBase::m_moduleNameMap;
    using SensorSpecificationBase::m_otpLength;
    using SensorSpecificationBase::m_otpUseCaseFlag;
    using SensorSpecificationBase::m_secondOtpLength;
    using SensorSpecificationBase::m_sensorIndex;
    using SensorSpecificationBase::m_sensorName;
    using SensorSpecificationBase::m_torchBrightness;
    using SensorSpecificationBase::m_version;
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
    alignas(16) unsigned char bytes[60000];
};

// What a call may write into: the pattern buffer, addressed either for real
// or by null addresses (the defaults check no argument), and a string the
// caller owns.
struct Host {
    explicit Host(bool null) : nullAddresses(null) {}
    // A pointer argument at byte `at` of the buffer, or null.
    template <typename T>
    T *Ptr(size_t at = 0)
    {
        return nullAddresses ? nullptr : reinterpret_cast<T *>(buffer.bytes + at);
    }
    // A reference argument (never null) at byte `at` of the buffer.
    template <typename T>
    T &Ref(size_t at = 0)
    {
        return *reinterpret_cast<T *>(buffer.bytes + at);
    }
    const bool nullAddresses;
    HostBuffer buffer;
    std::string text = "kept by the caller, longer than any answer";
};

// The answer of a call as text, so one table holds answers of every type.
template <typename T>
std::string Show(T value)
{
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_same_v<T, std::string>) {
        return '"' + value + '"';
    } else if constexpr (std::is_floating_point_v<T>) {
        std::ostringstream s;
        s << value;
        return s.str();
    } else if constexpr (std::is_enum_v<T>) {
        return std::to_string(static_cast<long long>(value));
    } else {
        return std::to_string(value);
    }
}
const std::string kNoResult = "(none)";

// The base settings, as a host or a module class can observe them.
struct Settings {
    explicit Settings(const BareModule &m)
        : otpLength(m.m_otpLength),
          secondOtpLength(m.m_secondOtpLength),
          torchBrightness(m.m_torchBrightness),
          isFactoryVersion(m.m_isFactoryVersion),
          version(m.m_version),
          isFPGA(m.m_isFPGA),
          sensorName(m.m_sensorName),
          otpUseCaseFlag(m.m_otpUseCaseFlag),
          sensorIndex(m.m_sensorIndex),
          moduleNames(m.m_moduleNameMap.begin(), m.m_moduleNameMap.end())
    {
    }
    uint32_t otpLength;
    uint32_t secondOtpLength;
    int32_t torchBrightness;
    bool isFactoryVersion;
    int32_t version;
    bool isFPGA;
    std::string sensorName;
    uint8_t otpUseCaseFlag;
    int32_t sensorIndex;
    std::set<std::pair<uint8_t, _camModuleName>> moduleNames;
};

// Names of the settings that differ, empty when none does.
std::string Differences(const Settings &want, const Settings &got)
{
    std::string out;
    const auto note = [&out](bool same, const char *name) {
        if (!same) {
            out += out.empty() ? name : std::string(", ") + name;
        }
    };
    note(want.otpLength == got.otpLength, "m_otpLength");
    note(want.secondOtpLength == got.secondOtpLength, "m_secondOtpLength");
    note(want.torchBrightness == got.torchBrightness, "m_torchBrightness");
    note(want.isFactoryVersion == got.isFactoryVersion, "m_isFactoryVersion");
    note(want.version == got.version, "m_version");
    note(want.isFPGA == got.isFPGA, "m_isFPGA");
    note(want.sensorName == got.sensorName, "m_sensorName");
    note(want.otpUseCaseFlag == got.otpUseCaseFlag, "m_otpUseCaseFlag");
    note(want.sensorIndex == got.sensorIndex, "m_sensorIndex");
    note(want.moduleNames == got.moduleNames, "m_moduleNameMap");
    return out;
}

const std::string kLongName(700, 'q');

struct DefaultCase {
    int slot;
    const char *call;                       // the call, as the host makes it
    void (*prepare)(BareModule &);          // state before the call; nullptr: a new object
    std::string (*run)(ISensorSpec &, Host &);
    std::string result;                     // the answer, as Show prints it
    void (*effect)(Settings &);             // what the call changes; nullptr: nothing
    const char *text;                       // the caller's string afterwards; nullptr: untouched
};

// Every default, reached through the interface as the host calls it. The
// pointer arguments are Ptr() (real, then null); reference arguments lie in
// the pattern buffer too.
const DefaultCase kDefaults[] = {
    {Slot::SetOTP, "SetOTP(image)", nullptr, [](ISensorSpec &s, Host &h) { return Show(s.SetOTP(h.Ptr<void>())); },
     "0", nullptr, nullptr},
    {Slot::SetOTPLen, "SetOTP(image, 57432)", nullptr,
     [](ISensorSpec &s, Host &h) { return Show(s.SetOTP(h.Ptr<void>(), 57432u)); }, "0", nullptr, nullptr},
    {Slot::GetOTP, "GetOTP(buffer)", nullptr, [](ISensorSpec &s, Host &h) { return Show(s.GetOTP(h.Ptr<void>())); },
     "0", nullptr, nullptr},
    // The base keeps no image: one set before changes no answer.
    {Slot::GetOTP, "GetOTP(buffer) after SetOTP(image)",
     [](BareModule &m) {
         HostBuffer image;
         ASSERT_EQ(m.SetOTP(image.bytes), 0);
     },
     [](ISensorSpec &s, Host &h) { return Show(s.GetOTP(h.Ptr<void>())); }, "0", nullptr, nullptr},
    {Slot::GetOTPLen, "GetOTP(buffer, 57432)", nullptr,
     [](ISensorSpec &s, Host &h) { return Show(s.GetOTP(h.Ptr<void>(), 57432u)); }, "0", nullptr, nullptr},
    {Slot::GetVcmOtpInfo, "GetVcmOtpInfo(record, 0)", nullptr,
     [](ISensorSpec &s, Host &h) { return Show(s.GetVcmOtpInfo(h.Ptr<kxa_af_otp>(), 0)); }, "-1", nullptr, nullptr},
    {Slot::GetOtpInfo, "GetOtpInfo(OTP_MODULE_INFO, record)", nullptr,
     [](ISensorSpec &s, Host &h) { return Show(s.GetOtpInfo(OTP_MODULE_INFO, h.Ptr<void>())); }, "-1", nullptr,
     nullptr},
    {Slot::GetOtpInfo, "GetOtpInfo(OTP_AF_CALIB, record)", nullptr,
     [](ISensorSpec &s, Host &h) { return Show(s.GetOtpInfo(OTP_AF_CALIB, h.Ptr<void>())); }, "-1", nullptr,
     nullptr},
    {Slot::SetOtpInfo, "SetOtpInfo(OTP_MODULE_INFO, buffer, 8)", nullptr,
     [](ISensorSpec &s, Host &h) { return Show(s.SetOtpInfo(OTP_MODULE_INFO, h.Ptr<void>(), 8u)); }, "-1", nullptr,
     nullptr},
    {Slot::GetPdafOtp, "GetPdafOtp(buffer, &len, &width, &height)", nullptr,
     [](ISensorSpec &s, Host &h) {
         return Show(s.GetPdafOtp(h.Ptr<void>(64), h.Ptr<int32_t>(0), h.Ptr<uint16_t>(4), h.Ptr<uint16_t>(6)));
     },
     "0", nullptr, nullptr},
    {Slot::GetPdafSpcOtp, "GetPdafSpcOtp(buffer)", nullptr,
     [](ISensorSpec &s, Host &h) { return Show(s.GetPdafSpcOtp(h.Ptr<void>())); }, "0", nullptr, nullptr},
    {Slot::GetAfCodeOtp4Stellar, "GetAfCodeOtp4Stellar(record)", nullptr,
     [](ISensorSpec &s, Host &h) { return Show(s.GetAfCodeOtp4Stellar(h.Ptr<AfCodeOtp4Stellar>())); }, "-1",
     nullptr, nullptr},
    {Slot::GetOTPTestResult, "GetOTPTestResult()", nullptr,
     [](ISensorSpec &s, Host &) { return Show(s.GetOTPTestResult()); }, "0", nullptr, nullptr},
    {Slot::GetOTPTestResultKind, "GetOTPTestResult(1)", nullptr,
     [](ISensorSpec &s, Host &) { return Show(s.GetOTPTestResult(1u)); }, "0", nullptr, nullptr},
    {Slot::GetOtpFlag, "GetOtpFlag()", nullptr, [](ISensorSpec &s, Host &) { return Show(s.GetOtpFlag()); }, "true",
     nullptr, nullptr},
    {Slot::GetOtpFlag, "GetOtpFlag() after SetOTP(image)",
     [](BareModule &m) {
         HostBuffer image;
         ASSERT_EQ(m.SetOTP(image.bytes), 0);
     },
     [](ISensorSpec &s, Host &) { return Show(s.GetOtpFlag()); }, "true", nullptr, nullptr},
    {Slot::GetOtpFlagKind, "GetOtpFlag(0)", nullptr, [](ISensorSpec &s, Host &) { return Show(s.GetOtpFlag(0u)); },
     "true", nullptr, nullptr},
    {Slot::GetOtpFlagKind, "GetOtpFlag(7)", nullptr, [](ISensorSpec &s, Host &) { return Show(s.GetOtpFlag(7u)); },
     "true", nullptr, nullptr},
    {Slot::GetSubSensorName, "GetSubSensorName()", nullptr,
     [](ISensorSpec &s, Host &) { return Show(s.GetSubSensorName()); }, "\"\"", nullptr, nullptr},
    {Slot::GetSensorIndex, "GetSensorIndex()", nullptr,
     [](ISensorSpec &s, Host &) { return Show(s.GetSensorIndex()); }, "-1", nullptr, nullptr},
    {Slot::GetSensorIndex, "GetSensorIndex() with m_sensorIndex 42", [](BareModule &m) { m.m_sensorIndex = 42; },
     [](ISensorSpec &s, Host &) { return Show(s.GetSensorIndex()); }, "42", nullptr, nullptr},
    {Slot::SetSensorIndex, "SetSensorIndex(3)", nullptr,
     [](ISensorSpec &s, Host &) { s.SetSensorIndex(3); return kNoResult; },
     kNoResult, [](Settings &w) { w.sensorIndex = 3; }, nullptr},
    {Slot::SetSensorIndex, "SetSensorIndex(-1) over 3", [](BareModule &m) { m.m_sensorIndex = 3; },
     [](ISensorSpec &s, Host &) { s.SetSensorIndex(-1); return kNoResult; },
     kNoResult, [](Settings &w) { w.sensorIndex = -1; }, nullptr},
    {Slot::SetSensorIndex, "SetSensorIndex(INT32_MIN)", nullptr,
     [](ISensorSpec &s, Host &) { s.SetSensorIndex(INT32_MIN); return kNoResult; },
     kNoResult, [](Settings &w) { w.sensorIndex = INT32_MIN; }, nullptr},
    {Slot::GetSubSensorPosition, "GetSubSensorPosition()", nullptr,
     [](ISensorSpec &s, Host &) { return Show(s.GetSubSensorPosition()); }, "65535", nullptr, nullptr},
    {Slot::SetOisIcNum, "SetOisIcNum()", nullptr,
     [](ISensorSpec &s, Host &) { s.SetOisIcNum(); return kNoResult; }, kNoResult, nullptr, nullptr},
    {Slot::GetOrientation, "GetOrientation()", nullptr,
     [](ISensorSpec &s, Host &) { return Show(s.GetOrientation()); }, "0", nullptr, nullptr},
    {Slot::GetOisSupportFlag, "GetOisSupportFlag()", nullptr,
     [](ISensorSpec &s, Host &) { return Show(s.GetOisSupportFlag()); }, "false", nullptr, nullptr},
    {Slot::GetDefaultGyroGain, "GetDefaultGyroGain(&table, count)", nullptr,
     [](ISensorSpec &s, Host &h) {
         s.GetDefaultGyroGain(h.Ptr<const float *>(0), h.Ref<uint32_t>(8));
         return kNoResult;
     },
     kNoResult, nullptr, nullptr},
    {Slot::GetOisDriverIcType, "GetOisDriverIcType()", nullptr,
     [](ISensorSpec &s, Host &) { return Show(s.GetOisDriverIcType()); }, "0", nullptr, nullptr},
    {Slot::SetOtpUseCaseType, "SetOtpUseCaseType(2)", nullptr,
     [](ISensorSpec &s, Host &) { s.SetOtpUseCaseType(2); return kNoResult; },
     kNoResult, [](Settings &w) { w.otpUseCaseFlag = 1; }, nullptr},
    {Slot::SetOtpUseCaseType, "SetOtpUseCaseType(2) once more", [](BareModule &m) { m.SetOtpUseCaseType(2); },
     [](ISensorSpec &s, Host &) { s.SetOtpUseCaseType(2); return kNoResult; }, kNoResult, nullptr, nullptr},
    {Slot::SetOtpUseCaseType, "SetOtpUseCaseType(0) after 2", [](BareModule &m) { m.SetOtpUseCaseType(2); },
     [](ISensorSpec &s, Host &) { s.SetOtpUseCaseType(0); return kNoResult; }, kNoResult, nullptr, nullptr},
    {Slot::SetOtpUseCaseType, "SetOtpUseCaseType(1)", nullptr,
     [](ISensorSpec &s, Host &) { s.SetOtpUseCaseType(1); return kNoResult; }, kNoResult, nullptr, nullptr},
    {Slot::SetOtpUseCaseType, "SetOtpUseCaseType(3)", nullptr,
     [](ISensorSpec &s, Host &) { s.SetOtpUseCaseType(3); return kNoResult; }, kNoResult, nullptr, nullptr},
    {Slot::SetOtpUseCaseType, "SetOtpUseCaseType(255)", nullptr,
     [](ISensorSpec &s, Host &) { s.SetOtpUseCaseType(255); return kNoResult; }, kNoResult, nullptr, nullptr},
    {Slot::GetPdafSpcmOtp, "GetPdafSpcmOtp(buffer, 64)", nullptr,
     [](ISensorSpec &s, Host &h) { return Show(s.GetPdafSpcmOtp(h.Ptr<uint8_t>(), 64)); }, "-1", nullptr, nullptr},
    {Slot::GetPdafDccOtp, "GetPdafDccOtp(buffer, 64)", nullptr,
     [](ISensorSpec &s, Host &h) { return Show(s.GetPdafDccOtp(h.Ptr<uint8_t>(), 64)); }, "-1", nullptr, nullptr},
    {Slot::GetPdafSlopeOtp, "GetPdafSlopeOtp(buffer, 64)", nullptr,
     [](ISensorSpec &s, Host &h) { return Show(s.GetPdafSlopeOtp(h.Ptr<uint8_t>(), 64)); }, "-1", nullptr, nullptr},
    {Slot::GetDepthOTP, "GetDepthOTP(buffer, 64)", nullptr,
     [](ISensorSpec &s, Host &h) { return Show(s.GetDepthOTP(h.Ptr<uint8_t>(), 64)); }, "-1", nullptr, nullptr},
    {Slot::GetTorchBrightness, "GetTorchBrightness()", nullptr,
     [](ISensorSpec &s, Host &) { return Show(s.GetTorchBrightness()); }, "0", nullptr, nullptr},
    {Slot::GetTorchBrightness, "GetTorchBrightness() with m_torchBrightness -3",
     [](BareModule &m) { m.m_torchBrightness = -3; },
     [](ISensorSpec &s, Host &) { return Show(s.GetTorchBrightness()); }, "-3", nullptr, nullptr},
    {Slot::GetSN, "GetSN(record)", nullptr, [](ISensorSpec &s, Host &h) { return Show(s.GetSN(h.Ptr<_CameraSn>())); },
     "-1", nullptr, nullptr},
    {Slot::GetSNKind, "GetSN(record, 1)", nullptr,
     [](ISensorSpec &s, Host &h) { return Show(s.GetSN(h.Ptr<_CameraSn>(), 1u)); }, "-1", nullptr, nullptr},
    {Slot::GetVaSN, "GetVaSN(record)", nullptr,
     [](ISensorSpec &s, Host &h) { return Show(s.GetVaSN(h.Ptr<_CameraSn>())); }, "-1", nullptr, nullptr},
    {Slot::IsFactoryVersion, "IsFactoryVersion()", nullptr,
     [](ISensorSpec &s, Host &) { return Show(s.IsFactoryVersion()); }, "true", nullptr, nullptr},
    {Slot::IsFactoryVersion, "IsFactoryVersion() with m_isFactoryVersion false",
     [](BareModule &m) { m.m_isFactoryVersion = false; },
     [](ISensorSpec &s, Host &) { return Show(s.IsFactoryVersion()); }, "false", nullptr, nullptr},
    {Slot::SetFactoryVersion, "SetFactoryVersion(false)", nullptr,
     [](ISensorSpec &s, Host &) { s.SetFactoryVersion(false); return kNoResult; },
     kNoResult, [](Settings &w) { w.isFactoryVersion = false; }, nullptr},
    {Slot::SetFactoryVersion, "SetFactoryVersion(true) over false", [](BareModule &m) { m.m_isFactoryVersion = false; },
     [](ISensorSpec &s, Host &) { s.SetFactoryVersion(true); return kNoResult; },
     kNoResult, [](Settings &w) { w.isFactoryVersion = true; }, nullptr},
    {Slot::GetModuleType, "GetModuleType()", nullptr, [](ISensorSpec &s, Host &) { return Show(s.GetModuleType()); },
     "0", nullptr, nullptr},
    {Slot::SetVersion, "SetVersion(42)", nullptr,
     [](ISensorSpec &s, Host &) { s.SetVersion(42); return kNoResult; },
     kNoResult, [](Settings &w) { w.version = 42; }, nullptr},
    {Slot::SetVersion, "SetVersion(-7)", nullptr,
     [](ISensorSpec &s, Host &) { s.SetVersion(-7); return kNoResult; },
     kNoResult, [](Settings &w) { w.version = -7; }, nullptr},
    {Slot::GetSharedGyroVendor, "GetSharedGyroVendor()", nullptr,
     [](ISensorSpec &s, Host &) { return Show(s.GetSharedGyroVendor()); }, "15", nullptr, nullptr},
    {Slot::SetSharedGyroMode, "SetSharedGyroMode(2)", nullptr,
     [](ISensorSpec &s, Host &) { return Show(s.SetSharedGyroMode(2)); }, "0", nullptr, nullptr},
    {Slot::SetSharedGyroMode, "SetSharedGyroMode(9)", nullptr,
     [](ISensorSpec &s, Host &) { return Show(s.SetSharedGyroMode(9)); }, "0", nullptr, nullptr},
    {Slot::GetSharedGyroPos, "GetSharedGyroPos()", nullptr,
     [](ISensorSpec &s, Host &) { return Show(s.GetSharedGyroPos()); }, "1", nullptr, nullptr},
    {Slot::GetOisDownloadFwFlag, "GetOisDownloadFwFlag()", nullptr,
     [](ISensorSpec &s, Host &) { return Show(s.GetOisDownloadFwFlag()); }, "false", nullptr, nullptr},
    {Slot::SetFPGA, "SetFPGA(true)", nullptr,
     [](ISensorSpec &s, Host &) { s.SetFPGA(true); return kNoResult; },
     kNoResult, [](Settings &w) { w.isFPGA = true; }, nullptr},
    {Slot::SetFPGA, "SetFPGA(false) over true", [](BareModule &m) { m.m_isFPGA = true; },
     [](ISensorSpec &s, Host &) { s.SetFPGA(false); return kNoResult; },
     kNoResult, [](Settings &w) { w.isFPGA = false; }, nullptr},
    {Slot::IsFPGA, "IsFPGA()", nullptr, [](ISensorSpec &s, Host &) { return Show(s.IsFPGA()); }, "false", nullptr,
     nullptr},
    {Slot::IsFPGA, "IsFPGA() with m_isFPGA true", [](BareModule &m) { m.m_isFPGA = true; },
     [](ISensorSpec &s, Host &) { return Show(s.IsFPGA()); }, "true", nullptr, nullptr},
    {Slot::CheckSensorValid, "CheckSensorValid(\"IMX_SUNNY\")", nullptr,
     [](ISensorSpec &s, Host &h) { return Show(s.CheckSensorValid(h.nullAddresses ? nullptr : "IMX_SUNNY")); },
     "true", nullptr, nullptr},
    {Slot::CheckSensorValid, "CheckSensorValid(\"\")", nullptr,
     [](ISensorSpec &s, Host &) { return Show(s.CheckSensorValid("")); }, "true", nullptr, nullptr},
    {Slot::IsIndependentDevice, "IsIndependentDevice()", nullptr,
     [](ISensorSpec &s, Host &) { return Show(s.IsIndependentDevice()); }, "false", nullptr, nullptr},
    {Slot::IsSupportFreqAdapt, "IsSupportFreqAdapt()", nullptr,
     [](ISensorSpec &s, Host &) { return Show(s.IsSupportFreqAdapt()); }, "false", nullptr, nullptr},
    {Slot::SetSensorName, "SetSensorName(\"IMX_SUNNY\")", nullptr,
     [](ISensorSpec &s, Host &) { s.SetSensorName("IMX_SUNNY"); return kNoResult; },
     kNoResult, [](Settings &w) { w.sensorName = "IMX_SUNNY"; }, nullptr},
    {Slot::SetSensorName, "SetSensorName(\"\")", nullptr,
     [](ISensorSpec &s, Host &) { s.SetSensorName(std::string()); return kNoResult; },
     kNoResult, [](Settings &w) { w.sensorName.clear(); }, nullptr},
    {Slot::SetSensorName, "SetSensorName(700 characters)", nullptr,
     [](ISensorSpec &s, Host &) { s.SetSensorName(kLongName); return kNoResult; },
     kNoResult, [](Settings &w) { w.sensorName = kLongName; }, nullptr},
    {Slot::GetSensorName, "GetSensorName(text)", nullptr,
     [](ISensorSpec &s, Host &h) { s.GetSensorName(h.text); return kNoResult; }, kNoResult, nullptr, "default"},
    {Slot::GetSensorName, "GetSensorName(text) after SetSensorName(\"\")", [](BareModule &m) { m.SetSensorName(""); },
     [](ISensorSpec &s, Host &h) { s.GetSensorName(h.text); return kNoResult; }, kNoResult, nullptr, ""},
    {Slot::GetSensorName, "GetSensorName(text) after SetSensorName(700 characters)",
     [](BareModule &m) { m.SetSensorName(kLongName); },
     [](ISensorSpec &s, Host &h) { s.GetSensorName(h.text); return kNoResult; }, kNoResult, nullptr, kLongName.c_str()},
    {Slot::GetChipId, "GetChipId()", nullptr, [](ISensorSpec &s, Host &) { return Show(s.GetChipId()); }, "65535",
     nullptr, nullptr},
    {Slot::IsPublishedCamera, "IsPublishedCamera()", nullptr,
     [](ISensorSpec &s, Host &) { return Show(s.IsPublishedCamera()); }, "true", nullptr, nullptr},
    {Slot::IsNeedMipiSwitch, "IsNeedMipiSwitch(1, 2)", nullptr,
     [](ISensorSpec &s, Host &) { return Show(s.IsNeedMipiSwitch(1, 2)); }, "false", nullptr, nullptr},
    {Slot::IsNeedMipiSwitch, "IsNeedMipiSwitch(0, 0)", nullptr,
     [](ISensorSpec &s, Host &) { return Show(s.IsNeedMipiSwitch(0, 0)); }, "false", nullptr, nullptr},
    {Slot::IsNeedMipiSwitch, "IsNeedMipiSwitch(-1, INT32_MAX)", nullptr,
     [](ISensorSpec &s, Host &) { return Show(s.IsNeedMipiSwitch(-1, INT32_MAX)); }, "false", nullptr, nullptr},
    {Slot::IsNeedFpcCheck, "IsNeedFpcCheck()", nullptr,
     [](ISensorSpec &s, Host &) { return Show(s.IsNeedFpcCheck()); }, "false", nullptr, nullptr},
    {Slot::IsNeedChangeSensorName, "IsNeedChangeSensorName()", nullptr,
     [](ISensorSpec &s, Host &) { return Show(s.IsNeedChangeSensorName()); }, "false", nullptr, nullptr},
    {Slot::UpdateSensorName4PQ, "UpdateSensorName4PQ(text)", nullptr,
     [](ISensorSpec &s, Host &h) { s.UpdateSensorName4PQ(h.text); return kNoResult; }, kNoResult, nullptr, nullptr},
    {Slot::UpdateSensorNameByModulecode, "UpdateSensorNameByModulecode(text)", nullptr,
     [](ISensorSpec &s, Host &h) { return Show(s.UpdateSensorNameByModulecode(h.text)); }, "0", nullptr, nullptr},
    {Slot::NeedCheckSn, "NeedCheckSn()", nullptr, [](ISensorSpec &s, Host &) { return Show(s.NeedCheckSn()); },
     "false", nullptr, nullptr},
    {Slot::CheckSn, "CheckSn(record)", nullptr,
     [](ISensorSpec &s, Host &h) { return Show(s.CheckSn(h.Ref<_CameraSn>())); }, "true", nullptr, nullptr},
    {Slot::GetTofLatinErrStatus, "GetTofLatinErrStatus(buffer, 64)", nullptr,
     [](ISensorSpec &s, Host &h) { return Show(s.GetTofLatinErrStatus(h.Ptr<uint8_t>(), 64u)); }, "0", nullptr,
     nullptr},
    {Slot::GetSensorTemperature, "GetSensorTemperature(buffer, 64)", nullptr,
     [](ISensorSpec &s, Host &h) { return Show(s.GetSensorTemperature(h.Ptr<uint8_t>(), 64u)); }, "0", nullptr,
     nullptr},
    {Slot::GetCurrent, "GetCurrent(buffer, 64)", nullptr,
     [](ISensorSpec &s, Host &h) { return Show(s.GetCurrent(h.Ptr<uint8_t>(), 64u)); }, "0", nullptr, nullptr},
    {Slot::NeedSkipMatchId, "NeedSkipMatchId()", nullptr,
     [](ISensorSpec &s, Host &) { return Show(s.NeedSkipMatchId()); }, "false", nullptr, nullptr},
    {Slot::IsAgingMod, "IsAgingMod()", nullptr, [](ISensorSpec &s, Host &) { return Show(s.IsAgingMod()); }, "false",
     nullptr, nullptr},
    {Slot::OemOtpSupport, "OemOtpSupport()", nullptr, [](ISensorSpec &s, Host &) { return Show(s.OemOtpSupport()); },
     "false", nullptr, nullptr},
    {Slot::GetFuseIdInfo, "GetFuseIdInfo(&offset, &length)", nullptr,
     [](ISensorSpec &s, Host &h) { return Show(s.GetFuseIdInfo(h.Ptr<uint32_t>(0), h.Ptr<uint32_t>(4))); },
     std::to_string(static_cast<int32_t>(0x8000000A)), nullptr, nullptr},
    {Slot::GetFuseIdInfo, "GetFuseIdInfo(&offset, nullptr)", nullptr,
     [](ISensorSpec &s, Host &h) { return Show(s.GetFuseIdInfo(h.Ptr<uint32_t>(0), nullptr)); },
     std::to_string(static_cast<int32_t>(0x8000000A)), nullptr, nullptr},
    {Slot::VendorCodeIndex, "VendorCodeIndex()", nullptr,
     [](ISensorSpec &s, Host &) { return Show(s.VendorCodeIndex()); }, "0", nullptr, nullptr},
    {Slot::GetSnOffset, "GetSnOffset(&offset)", nullptr,
     [](ISensorSpec &s, Host &h) { return Show(s.GetSnOffset(h.Ptr<uint8_t>())); },
     std::to_string(static_cast<int32_t>(0x8000000A)), nullptr, nullptr},
    {Slot::GetE2promStatus, "GetE2promStatus()", nullptr,
     [](ISensorSpec &s, Host &) { return Show(s.GetE2promStatus()); }, "0", nullptr, nullptr},
    {Slot::GetGoldenOtpPath, "GetGoldenOtpPath(text)", nullptr,
     [](ISensorSpec &s, Host &h) { s.GetGoldenOtpPath(h.text); return kNoResult; }, kNoResult, nullptr, nullptr},
    {Slot::GetDesignOtpSize, "GetDesignOtpSize()", nullptr,
     [](ISensorSpec &s, Host &) { return Show(s.GetDesignOtpSize()); }, "0", nullptr, nullptr},
    {Slot::GetOtpMiscInfo, "GetOtpMiscInfo(OTP_MISC_SUN_DETECT, record)", nullptr,
     [](ISensorSpec &s, Host &h) { return Show(s.GetOtpMiscInfo(OTP_MISC_SUN_DETECT, h.Ptr<misc_otp_t>())); }, "-1",
     nullptr, nullptr},
    {Slot::GetTofDriverIcType, "GetTofDriverIcType()", nullptr,
     [](ISensorSpec &s, Host &) { return Show(s.GetTofDriverIcType()); }, "0", nullptr, nullptr},
    {Slot::GetVcmUpdateFwFlag, "GetVcmUpdateFwFlag()", nullptr,
     [](ISensorSpec &s, Host &) { return Show(s.GetVcmUpdateFwFlag()); }, "false", nullptr, nullptr},
    {Slot::GetVcmFwParams, "GetVcmFwParams(record)", nullptr,
     [](ISensorSpec &s, Host &h) { return Show(s.GetVcmFwParams(h.Ref<VcmCfgParams>())); }, "-1", nullptr, nullptr},
    {Slot::GetVcmFwPath, "GetVcmFwPath(text)", nullptr,
     [](ISensorSpec &s, Host &h) { s.GetVcmFwPath(h.text); return kNoResult; }, kNoResult, nullptr, nullptr},
    {Slot::SaveOtpRawInfo, "SaveOtpRawInfo(buffer, 100)", nullptr,
     [](ISensorSpec &s, Host &h) { return Show(s.SaveOtpRawInfo(h.Ptr<uint8_t>(), 100)); }, "0", nullptr, nullptr},
    {Slot::SaveOtpRawInfo, "SaveOtpRawInfo(buffer, -1)", nullptr,
     [](ISensorSpec &s, Host &h) { return Show(s.SaveOtpRawInfo(h.Ptr<uint8_t>(), -1)); }, "0", nullptr, nullptr},
    {Slot::SaveOtpFuseid, "SaveOtpFuseid(buffer, 100)", nullptr,
     [](ISensorSpec &s, Host &h) { return Show(s.SaveOtpFuseid(h.Ptr<uint8_t>(), 100)); }, "0", nullptr, nullptr},
    {Slot::SaveOtpFuseid, "SaveOtpFuseid(buffer, 0)", nullptr,
     [](ISensorSpec &s, Host &h) { return Show(s.SaveOtpFuseid(h.Ptr<uint8_t>(), 0)); }, "0", nullptr, nullptr},
    {Slot::GetFuseidData, "GetFuseidData(image, record)", nullptr,
     [](ISensorSpec &s, Host &h) { return Show(s.GetFuseidData(h.Ptr<void>(128), h.Ref<camerafuseid_t>())); }, "0",
     nullptr, nullptr},
};

// The slots the base answers: all but the seven it leaves open and the two
// destructors (tested on their own below).
std::set<int> SlotsWithADefault()
{
    const std::set<int> open = {Slot::GetOtpDebugInfo, Slot::GetOTPLength,    Slot::GetOTPLengthKind,
                                Slot::GetSensorType,   Slot::GetOtpValueChar, Slot::GetOtpValueByte,
                                Slot::GetTime,         Slot::Destructor,      Slot::DeletingDestructor};
    std::set<int> slots;
    for (int s = 0; s < Slot::Count; ++s) {
        if (open.count(s) == 0) {
            slots.insert(s);
        }
    }
    return slots;
}

TEST(BaseDefaults, TheTableHasEveryDefault)
{
    std::set<int> covered;
    for (const DefaultCase &c : kDefaults) {
        covered.insert(c.slot);
    }
    EXPECT_EQ(covered, SlotsWithADefault());
}

TEST(BaseDefaults, EveryDefaultsAnswerOutputsAndSettings)
{
    for (const DefaultCase &c : kDefaults) {
        for (const bool nullAddresses : {false, true}) {
            SCOPED_TRACE(std::string("slot ") + std::to_string(c.slot) + ": " + c.call +
                         (nullAddresses ? ", null addresses" : ""));
            auto module = std::make_unique<BareModule>();
            if (c.prepare != nullptr) {
                c.prepare(*module);
            }
            Settings want(*module);
            if (c.effect != nullptr) {
                c.effect(want);
            }
            auto host = std::make_unique<Host>(nullAddresses);
            const std::string keptText = host->text;
            r274test::LogCapture logs;
            ISensorSpec &spec = *module;
            EXPECT_EQ(c.run(spec, *host), c.result);
            EXPECT_EQ(Differences(want, Settings(*module)), "");
            EXPECT_TRUE(host->buffer.Untouched());
            EXPECT_EQ(host->text, c.text != nullptr ? std::string(c.text) : keptText);
            // No default logs.
            EXPECT_EQ(logs.Records().size(), 0u);
        }
    }
}

TEST(BaseDefaults, ConstructedSettings)
{
    const BareModule m;
    Settings want(m);
    EXPECT_EQ(want.otpLength, 0u);
    EXPECT_EQ(want.secondOtpLength, 0u);
    EXPECT_EQ(want.torchBrightness, 0);
    EXPECT_TRUE(want.isFactoryVersion);
    EXPECT_EQ(want.version, 0);
    EXPECT_FALSE(want.isFPGA);
    EXPECT_EQ(want.sensorName, "default");
    EXPECT_EQ(want.otpUseCaseFlag, 0);
    EXPECT_EQ(want.sensorIndex, -1);
    const std::set<std::pair<uint8_t, _camModuleName>> names = {
        {1, CAM_MODULE_NAME_3},   {2, CAM_MODULE_NAME_6},   {3, CAM_MODULE_NAME_12}, {4, CAM_MODULE_NAME_17},
        {5, CAM_MODULE_NAME_10},  {6, CAM_MODULE_NAME_2},   {7, CAM_MODULE_NAME_5},  {8, CAM_MODULE_NAME_11},
        {9, CAM_MODULE_NAME_8},   {13, CAM_MODULE_NAME_18}, {14, CAM_MODULE_NAME_18},
    };
    EXPECT_EQ(want.moduleNames, names);
    EXPECT_LE(m.m_moduleNameMap.max_load_factor(), 1.0f);
}

// Destroying a module through either destructor slot logs nothing and
// releases what the base holds (the sanitizer and memcheck runs see a leak).
TEST(BaseDefaults, DestructorsLogNothing)
{
    r274test::LogCapture logs;
    {
        BareModule inPlace;
        inPlace.SetSensorName(kLongName);
    }
    std::unique_ptr<ISensorSpec> owned(new BareModule);
    owned->SetSensorName(kLongName);
    owned.reset();
    EXPECT_EQ(logs.Records().size(), 0u);
}

// ---- the imaging parameter interface ----

struct ParamCase {
    int slot;
    const char *operation;
    void (*call)(IImagingParam &, void **);
};

const ParamCase kDescriptorOperations[] = {
    {ParamSlot::GetLcdSetting, "GetLcdSetting", [](IImagingParam &p, void **out) { p.GetLcdSetting(out); }},
    {ParamSlot::GetFlashSetting, "GetFlashSetting", [](IImagingParam &p, void **out) { p.GetFlashSetting(out); }},
    {ParamSlot::GetFlashSoftLightSetting, "GetFlashSoftLightSetting",
     [](IImagingParam &p, void **out) { p.GetFlashSoftLightSetting(out); }},
    {ParamSlot::GetFlashIRLedSetting, "GetFlashIRLedSetting",
     [](IImagingParam &p, void **out) { p.GetFlashIRLedSetting(out); }},
};

// The base has no descriptor: every descriptor operation leaves the caller's
// pointer as it was, null or not. The module's parameter set overrides only
// the flash descriptor, which it hands out by address.
TEST(ParamDefaults, DescriptorsOfTheBaseAndOfTheModule)
{
    int marker = 0;
    ImagingParameterBase base;
    R274XQDParam module;
    const struct {
        const char *object;
        IImagingParam &param;
    } objects[] = {{"ImagingParameterBase", base}, {"R274XQDParam", module}};
    for (const auto &o : objects) {
        EXPECT_TRUE(o.param.HasPQSetting()) << o.object;
        for (const ParamCase &c : kDescriptorOperations) {
            const bool moduleFlash = &o.param == &module && c.slot == ParamSlot::GetFlashSetting;
            for (void *preset : {static_cast<void *>(nullptr), static_cast<void *>(&marker)}) {
                void *p = preset;
                c.call(o.param, &p);
                EXPECT_EQ(p, moduleFlash ? static_cast<void *>(g_chromatixCR274XQD) : preset)
                    << o.object << "::" << c.operation << " slot " << c.slot;
            }
        }
    }
    EXPECT_EQ(marker, 0);
}

TEST(ParamDefaults, DeletingThroughTheInterfaceReleasesTheObject)
{
    std::unique_ptr<IImagingParam> base(new ImagingParameterBase);
    std::unique_ptr<IImagingParam> module(new R274XQDParam);
    EXPECT_TRUE(base->HasPQSetting());
    EXPECT_TRUE(module->HasPQSetting());
}

} // namespace
