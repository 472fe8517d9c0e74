// The class of every diagnostic message, beside its text. The host filters
// and stores messages by HiLog level, and gHalLogLevel decides which go out
// at all, so a message moved to another class is as much a broken contract
// as a changed text. Each message is made to happen through the static core
// with gHalLogLevel at its class's threshold (it must go out, at its class's
// level, under its unit's tag) and one below (it must not); debug and
// verbose share a level and differ only there. Every message that any of
// these calls emits is checked against its row the same way, and the table
// holds exactly the texts the built plug-in carries, so a new text without a
// class fails.
//
// Messages about the shared gyroscope's sysfs files need those files: they
// run where /sys/devices/platform is a private tmpfs (tests/system's mount
// namespace, which runs this program's MessagesOfTheDeviceFiles), and are
// skipped elsewhere.
#include <gtest/gtest.h>

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cam_log.h"
#include "otp_image_builder.h"
#include "sensor/r274xqd_spec.h"
#include "test_support.h"

namespace {

using namespace HalCamera;
using r274test::OtpImageBuilder;

enum class Cls { Error, Warning, Info, Debug, Verbose };

struct ClassRule {
    const char *name;
    int level;         // HiLog level
    int32_t threshold; // lowest gHalLogLevel that lets the message out
};

const ClassRule &RuleOf(Cls c)
{
    static const ClassRule rules[] = {
        {"error", 6, 1}, {"warning", 5, 2}, {"info", 4, 3}, {"debug", 3, 4}, {"verbose", 3, 5},
    };
    return rules[static_cast<int>(c)];
}

constexpr char kModule[] = "R274XQDSpec";
constexpr char kCommon[] = "SensorSpec";

// What a message needs to be made to happen.
enum class Reach {
    Anywhere,
    NoSensorDevice, // no kestor_sensor device, or a private one this program may arrange
    DeviceFiles,    // the device's files, arranged in a private tree
    Never,          // no call can make it happen: see the comment at the row
};

struct Message {
    const char *format;
    Cls cls;
    const char *tag;
    Reach reach;
    void (*trigger)();
};

class LogLevelGuard {
public:
    explicit LogLevelGuard(int32_t level) : saved_(gHalLogLevel) { gHalLogLevel = level; }
    ~LogLevelGuard() { gHalLogLevel = saved_; }
    LogLevelGuard(const LogLevelGuard &) = delete;
    LogLevelGuard &operator=(const LogLevelGuard &) = delete;

private:
    int32_t saved_;
};

// The module object with its store in reach, so that a record can be laid
// over the store and the bounded copies inside a query refuse the overlap.
class Probe : public R274XQDSpec {
public:
    using R274XQDSpec::m_otpData;
};

// A module class that has no fuse-id location: the base's answers.
class NoFuseIdModule : public SensorSpecification {};

// A module class reporting a fuse id longer than the host's record holds.
class LongFuseIdModule : public R274XQDSpec {
public:
    int32_t GetFuseIdInfo(uint32_t *offset, uint32_t *length) override
    {
        *offset = 0;
        *length = sizeof(camerafuseid_t::fuseIdData) + 1;
        return 0;
    }
};

// A module class whose gyroscope takes stabiliser modes, without a vendor file.
class ModeTakingGyroModule : public R274XQDSpec {
public:
    _SharedGyroVendor GetSharedGyroVendor() override { return SHARED_GYRO_VENDOR_S002_006; }
};

std::unique_ptr<Probe> Fresh()
{
    return std::make_unique<Probe>();
}

std::unique_ptr<Probe> Saved(const OtpImageBuilder &image = OtpImageBuilder())
{
    auto spec = Fresh();
    (void)spec->SetOTP(image.data());
    return spec;
}

OtpImageBuilder ChecksummedImage()
{
    OtpImageBuilder b;
    b.ModuleId(0x4E).FixChecksum();
    return b;
}

template <typename T>
T *Over(Probe &spec, size_t storeOffset)
{
    return reinterpret_cast<T *>(spec.m_otpData + storeOffset);
}

// The six virtual apertures of a new object, through the interpolation.
void VirtualApertures()
{
    _VirtualVaInfo info {};
    (void)Fresh()->GetVirtualVaInfo(&info);
}

void AutoFocusPoints()
{
    AFCalibrationOTPData rec {};
    (void)Saved()->GetOtpInfo(OTP_AF_CALIB, &rec);
}

// ---- the shared gyroscope's files ----

constexpr char kDeviceDir[] = "/sys/devices/platform/kestor_sensor";
constexpr char kGyroInfo[] = "/sys/devices/platform/kestor_sensor/gyro_info";
constexpr char kOisCtrl[] = "/sys/devices/platform/kestor_sensor/ois_ctrl";

// Only a tmpfs over the platform devices (a private mount namespace) is
// ours to arrange.
bool PrivateDeviceTree()
{
    struct statfs fs {};
    return statfs("/sys/devices/platform", &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

bool NoSensorDevice()
{
    struct stat st {};
    return lstat(kDeviceDir, &st) != 0 && errno == ENOENT;
}

bool Reachable(Reach r)
{
    switch (r) {
        case Reach::Anywhere:
            return true;
        case Reach::NoSensorDevice:
            return NoSensorDevice() || PrivateDeviceTree();
        case Reach::DeviceFiles:
            return PrivateDeviceTree();
        case Reach::Never:
            return false;
    }
    return false;
}

// The vendor file with `content`, or none for null; only in a private tree.
void ArrangeGyroInfo(const char *content)
{
    if (!PrivateDeviceTree()) {
        return;
    }
    (void)mkdir(kDeviceDir, 0755);
    (void)unlink(kGyroInfo);
    if (content != nullptr) {
        std::ofstream(kGyroInfo, std::ios::binary | std::ios::trunc) << content;
    }
}

// A directory where the control file belongs: opening it for writing fails.
// Without a private tree the device directory is absent, which fails as well.
void ArrangeUnopenableOisCtrl()
{
    if (!PrivateDeviceTree()) {
        return;
    }
    (void)mkdir(kDeviceDir, 0755);
    (void)unlink(kOisCtrl);
    (void)mkdir(kOisCtrl, 0755);
}

// ---- the table ----

// Module unit first, then the common services; in each, the order of the
// plug-in's list of texts.
const Message kMessages[] = {
    // The store is the object's own member, filled with its own constant
    // size: memset_s cannot refuse it.
    {"T:%{public}u R274XQDSpec<135>: %{public}s memset_s failed\n", Cls::Error, kModule, Reach::Never, nullptr},
    {"T:%{public}u R274XQDSpec<137>: %{public}s", Cls::Debug, kModule, Reach::Anywhere, [] { (void)Fresh(); }},
    {"T:%{public}u ~R274XQDSpec<146>: %{public}s", Cls::Debug, kModule, Reach::Anywhere, [] { (void)Fresh(); }},
    {"T:%{public}u SetOTP<157>: %{public}s input otpData is nullptr pointer\n", Cls::Error, kModule, Reach::Anywhere,
     [] { (void)Fresh()->SetOTP(nullptr); }},
    {"T:%{public}u SetOTP<161>: %{public}s memcpy_s failed\n", Cls::Error, kModule, Reach::Anywhere,
     [] {
         auto spec = Fresh();
         (void)spec->SetOTP(spec->m_otpData + 8);
     }},
    {"T:%{public}u SetOTP<164>: m_sensorIndex : %{public}d\n", Cls::Error, kModule, Reach::Anywhere,
     [] { (void)Saved(); }},
    {"T:%{public}u GetOTP<171>: %{public}s input otpData is nullptr pointer\n", Cls::Error, kModule, Reach::Anywhere,
     [] { (void)Fresh()->GetOTP(nullptr); }},
    {"T:%{public}u GetOTP<178>: f_number: %{public}f, code: %{public}u", Cls::Info, kModule, Reach::Anywhere,
     [] {
         std::vector<uint8_t> out(OtpImageBuilder::kSize);
         (void)Fresh()->GetOTP(out.data());
     }},
    {"T:%{public}u GetOTP<182>: %{public}s memcpy_s failed\n", Cls::Error, kModule, Reach::Anywhere,
     [] {
         auto spec = Fresh();
         // One byte before the store: the clearing of the refused
         // destination stays inside the object.
         (void)spec->GetOTP(reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(spec->m_otpData) - 1));
     }},
    {"T:%{public}u GetVirtualVaInfo<611>: %{public}s, vaCodeCure size:%{public}d, vaSensitivityRatio "
     "size:%{public}d",
     Cls::Info, kModule, Reach::Anywhere, VirtualApertures},
    // Registered with the module's constant tables, which are never null
    // and have equal sizes: SetVaCalculateData cannot refuse them.
    {"T:%{public}u GetVirtualVaInfo<615>: %{public}s set Va Calculate data fail", Cls::Error, kModule, Reach::Never,
     nullptr},
    // VaCodeInterpolate refuses only null arguments: the calibration record
    // is a local, and `info` has been written through just before.
    {"T:%{public}u GetVirtualVaInfo<648>: %{public}s get Va code virtual VaData fail", Cls::Error, kModule,
     Reach::Never, nullptr},
    {"T:%{public}u GetVirtualVaInfo<653>: f_number: %{public}f, code: %{public}u", Cls::Info, kModule,
     Reach::Anywhere, VirtualApertures},
    {"T:%{public}u GetVcmOtpInfo<252>: %{public}s rang[%{public}d ~ %{public}d] %{public}d", Cls::Info, kModule,
     Reach::Anywhere,
     [] {
         kxa_af_otp rec {};
         (void)Saved()->GetVcmOtpInfo(&rec, 0);
     }},
    {"T:%{public}u GetOtpInfo<311>: %{public}s enter type=%{public}d\n", Cls::Verbose, kModule, Reach::Anywhere,
     [] {
         modid_otp_t rec {};
         (void)Saved()->GetOtpInfo(OTP_MODULE_INFO, &rec);
     }},
    {"T:%{public}u GetOtpInfo<313>: %{public}s output buffer is invalid\n", Cls::Error, kModule, Reach::Anywhere,
     [] { (void)Saved()->GetOtpInfo(OTP_MODULE_INFO, nullptr); }},
    {"T:%{public}u GetOtpInfo<317>: %{public}s none OTP saved yet\n", Cls::Error, kModule, Reach::Anywhere,
     [] {
         modid_otp_t rec {};
         (void)Fresh()->GetOtpInfo(OTP_MODULE_INFO, &rec);
     }},
    {"T:%{public}u GetOtpInfo<336>: %{public}s no implement type=%{public}d\n", Cls::Verbose, kModule,
     Reach::Anywhere,
     [] {
         modid_otp_t rec {};
         (void)Saved()->GetOtpInfo(static_cast<sensor_otp_e>(1), &rec);
     }},
    {"T:%{public}u GetModIdOtp<366>: %{public}s, memcpy_s failed", Cls::Error, kModule, Reach::Anywhere,
     [] {
         auto spec = Saved();
         // The record's first bytes over image bytes 4 to 41.
         (void)spec->GetOtpInfo(OTP_MODULE_INFO, Over<modid_otp_t>(*spec, 4));
     }},
    {"T:%{public}u GetOisOtp<388>: %{public}s memcpy_s failed\n", Cls::Error, kModule, Reach::Anywhere,
     [] {
         auto spec = Saved();
         // The record's calibration block 4 bytes into the image's.
         (void)spec->GetOtpInfo(OTP_OIS_CALIB, Over<ois_otp_t>(*spec, OtpImageBuilder::kOisCalib + 4 -
                                                                         offsetof(ois_otp_t, oisCalib)));
     }},
    {"T:%{public}u Dac2pos<274>: %{public}s: driver ic type is %{public}d", Cls::Info, kModule, Reach::Anywhere,
     AutoFocusPoints},
    {"T:%{public}u GetAfCalibOtp<304>: %{public}s targetDistance = %{public}d, lensPos = %{public}d, "
     "temperature = %{public}d \n",
     Cls::Info, kModule, Reach::Anywhere, AutoFocusPoints},
    {"T:%{public}u GetSunDetectOtp<684>: sun detect state: %{public}u", Cls::Info, kModule, Reach::Anywhere,
     [] {
         misc_otp_t rec {};
         (void)Fresh()->GetOtpMiscInfo(OTP_MISC_SUN_DETECT, &rec);
     }},
    {"T:%{public}u GetOtpMiscInfo<700>: no implement type=%{public}d\n", Cls::Error, kModule, Reach::Anywhere,
     [] {
         misc_otp_t rec {};
         (void)Fresh()->GetOtpMiscInfo(static_cast<sensor_otp_misc_e>(1), &rec);
     }},
    {"T:%{public}u GetSN<191>: %{public}s otpData is no init\n", Cls::Error, kModule, Reach::Anywhere,
     [] {
         _CameraSn sn {};
         (void)Fresh()->GetSN(&sn);
     }},
    // Clears the host's record, tested non-null, by its own constant size:
    // memset_s cannot refuse it.
    {"T:%{public}u GetSN<200>: %{public}s memset_s failed\n", Cls::Error, kModule, Reach::Never, nullptr},
    {"T:%{public}u GetSN<204>: %{public}s memcpy_s failed\n", Cls::Error, kModule, Reach::Anywhere,
     [] {
         auto spec = Saved();
         (void)spec->GetSN(Over<_CameraSn>(*spec, OtpImageBuilder::kSnFuseId - 2));
     }},
    {"T:%{public}u GetVaSN<214>: %{public}s otpData is no init\n", Cls::Error, kModule, Reach::Anywhere,
     [] {
         _CameraSn sn {};
         (void)Fresh()->GetVaSN(&sn);
     }},
    // As GetSN<200>.
    {"T:%{public}u GetVaSN<223>: %{public}s memset_s failed\n", Cls::Error, kModule, Reach::Never, nullptr},
    {"T:%{public}u GetVaSN<228>: %{public}s memcpy_s failed\n", Cls::Error, kModule, Reach::Anywhere,
     [] {
         auto spec = Saved();
         (void)spec->GetVaSN(Over<_CameraSn>(*spec, OtpImageBuilder::kVaSn - 2));
     }},
    {"T:%{public}u GetOTPTestResult<402>: %{public}s OTP module_id=0x%{public}x,vendor_id=0x%{public}x\n", Cls::Info,
     kModule, Reach::Anywhere, [] { (void)Fresh()->GetOTPTestResult(); }},
    {"T:%{public}u GetOTPTestResult<438>: %{public}s OTP checksum SUCC\n", Cls::Info, kModule, Reach::Anywhere,
     [] { (void)Saved(ChecksummedImage())->GetOTPTestResult(); }},
    {"T:%{public}u GetOTPTestResult<433>: %{public}s OTP checksum is fail\n", Cls::Error, kModule, Reach::Anywhere,
     [] { (void)Saved(OtpImageBuilder().ModuleId(0x4E).Checksum(0xFFFF))->GetOTPTestResult(); }},
    {"T:%{public}u GetE2promStatus<496>: %{public}s otpData is not init", Cls::Error, kModule, Reach::Anywhere,
     [] { (void)Fresh()->GetE2promStatus(); }},
    {"T:%{public}u GetE2promStatus<504>: %{public}s eeprom exists, return 0", Cls::Info, kModule, Reach::Anywhere,
     [] { (void)Saved(OtpImageBuilder().EepromExists(1))->GetE2promStatus(); }},
    {"T:%{public}u GetE2promStatus<501>: %{public}s eeprom not exists, return 1", Cls::Info, kModule,
     Reach::Anywhere, [] { (void)Saved(OtpImageBuilder().EepromExists(0))->GetE2promStatus(); }},
    {"T:%{public}u OemOtpSupport<465>: %{public}s : support camera cloud otp\n", Cls::Info, kModule, Reach::Anywhere,
     [] { (void)Fresh()->OemOtpSupport(); }},
    {"T:%{public}u GetSharedGyroVendor<529>: %{public}s: read Gyro Vendor fail(%{public}s)", Cls::Error, kModule,
     Reach::NoSensorDevice,
     [] {
         ArrangeGyroInfo(nullptr);
         (void)Fresh()->GetSharedGyroVendor();
     }},
    {"T:%{public}u GetSharedGyroVendor<521>: %{public}s: gyro vendor %{public}d", Cls::Info, kModule,
     Reach::DeviceFiles,
     [] {
         ArrangeGyroInfo("kestor,gyro_s002_006\n");
         (void)Fresh()->GetSharedGyroVendor();
     }},
    {"T:%{public}u GetSharedGyroVendor<524>: %{public}s: unsupport gyro vendor (%{public}s)", Cls::Error, kModule,
     Reach::DeviceFiles,
     [] {
         ArrangeGyroInfo("kestor,gyro_s999_999\n");
         (void)Fresh()->GetSharedGyroVendor();
     }},
    {"T:%{public}u SetSharedGyroMode<565>: %{public}s: set Gyro mode failed(%{public}s)", Cls::Error, kModule,
     Reach::NoSensorDevice,
     [] {
         ArrangeUnopenableOisCtrl();
         (void)std::make_unique<ModeTakingGyroModule>()->SetSharedGyroMode(2);
     }},

    {"T:%{public}u GetOTPLength<71>: get otp length fail!", Cls::Error, kCommon, Reach::Anywhere,
     [] { (void)Fresh()->GetOTPLength(1u); }},
    // Copies 5 bytes into the host's record from a buffer the call has just
    // allocated: the two cannot overlap, and the sizes are constants that
    // memcpy_s takes, so it cannot refuse.
    {"T:%{public}u GetOtpDebugInfo<29>: memcpy_s return error(%{public}d)", Cls::Error, kCommon, Reach::Never,
     nullptr},
    {"T:%{public}u GetSensorType<94>: sensorName:%{public}s, moduleType:%{public}d", Cls::Info, kCommon,
     Reach::Anywhere,
     [] {
         auto spec = Fresh();
         spec->SetSensorName("IMX_SUNNY");
         (void)spec->GetSensorType();
     }},
    {"T:%{public}u GetSensorType<98>: sensorName:%{public}s not detected, check if need support arCore",
     Cls::Warning, kCommon, Reach::Anywhere, [] { (void)Fresh()->GetSensorType(); }},
    {"T:%{public}u SaveOtpRawInfo<600>: %{public}s invaild args", Cls::Error, kCommon, Reach::Anywhere,
     [] { (void)Fresh()->SaveOtpRawInfo(nullptr, 0); }},
    {"T:%{public}u SaveOtpRawInfo<604>: %{public}s, memcpy_s info failed", Cls::Error, kCommon, Reach::Anywhere,
     [] {
         std::vector<uint8_t> raw(0xE001);
         (void)Fresh()->SaveOtpRawInfo(raw.data(), static_cast<int32_t>(raw.size()));
     }},
    {"T:%{public}u SaveOtpFuseid<614>: %{public}s invaild args", Cls::Error, kCommon, Reach::Anywhere,
     [] { (void)Fresh()->SaveOtpFuseid(nullptr, 37); }},
    {"T:%{public}u SaveOtpFuseid<620>: %{public}s, GetSnOffset failed", Cls::Error, kCommon, Reach::Anywhere,
     [] {
         uint8_t data[37] = {};
         (void)std::make_unique<NoFuseIdModule>()->SaveOtpFuseid(data, sizeof data);
     }},
    {"T:%{public}u SaveOtpFuseid<625>: %{public}s, otpLength error", Cls::Error, kCommon, Reach::Anywhere,
     [] {
         uint8_t data[36] = {};
         (void)Fresh()->SaveOtpFuseid(data, sizeof data);
     }},
    {"T:%{public}u SaveOtpFuseid<631>: %{public}s, memcpy_s fuseid module sn failed", Cls::Error, kCommon,
     Reach::Anywhere,
     [] {
         auto spec = Fresh();
         // The fuse id in the host's buffer one byte after the store's.
         (void)spec->SaveOtpFuseid(Over<uint8_t>(*spec, OtpImageBuilder::kSnFuseId + 1 - 7), 37);
     }},
    {"T:%{public}u GetFuseidData<641>: %{public}s invaild args", Cls::Error, kCommon, Reach::Anywhere,
     [] {
         camerafuseid_t out {};
         (void)Fresh()->GetFuseidData(nullptr, out);
     }},
    {"T:%{public}u GetFuseidData<647>: %{public}s, GetFuseIdInfo failed", Cls::Error, kCommon, Reach::Anywhere,
     [] {
         const OtpImageBuilder image;
         camerafuseid_t out {};
         (void)std::make_unique<NoFuseIdModule>()->GetFuseidData(image.data(), out);
     }},
    {"T:%{public}u GetFuseidData<653>: %{public}s failed to malloc", Cls::Error, kCommon, Reach::Anywhere,
     [] {
         const OtpImageBuilder image;
         camerafuseid_t out {};
         auto spec = Fresh();
         detail::g_failImageAllocations = 1;
         (void)spec->GetFuseidData(image.data(), out);
         detail::g_failImageAllocations = 0;
     }},
    // Clears a work buffer the call has just allocated (and tested), by its
    // own constant size: memset_s cannot refuse it.
    {"T:%{public}u GetFuseidData<656>: %{public}s(%{public}d):: return error(%{public}d)", Cls::Error, kCommon,
     Reach::Never, nullptr},
    // Copies the host's image into that fresh buffer: they cannot overlap.
    {"T:%{public}u GetFuseidData<659>: %{public}s, memcpy otp info fail", Cls::Error, kCommon, Reach::Never,
     nullptr},
    // Clears the host's record (a reference) by its own constant size.
    {"T:%{public}u GetFuseidData<666>: %{public}s(%{public}d):: return error(%{public}d)", Cls::Error, kCommon,
     Reach::Never, nullptr},
    {"T:%{public}u GetFuseidData<668>: %{public}s memcpy otp fuse id info fail", Cls::Error, kCommon,
     Reach::Anywhere,
     [] {
         const OtpImageBuilder image;
         camerafuseid_t out {};
         (void)std::make_unique<LongFuseIdModule>()->GetFuseidData(image.data(), out);
     }},
    {"T:%{public}u GetTime<171>: snprintf_s return error(%{public}d)", Cls::Error, kCommon, Reach::Anywhere,
     [] {
         char text[19];
         (void)Fresh()->GetTime(text, sizeof text);
     }},
    {"T:%{public}u SetVaCalculateData<181>: %{public}s param invalid\n", Cls::Error, kCommon, Reach::Anywhere,
     [] {
         const float table[2] = {0.0f, 1.0f};
         (void)Fresh()->SetVaCalculateData(table, 2, table, 1, 0);
     }},
    {"T:%{public}u VaCodeInterpolate<308>: %{public}s param invalid\n", Cls::Error, kCommon, Reach::Anywhere,
     [] {
         _VirtualVaInfo info {};
         (void)Fresh()->VaCodeInterpolate(nullptr, &info, 1);
     }},
    {"T:%{public}u CalcVaCodeInterpolate<563>: vaCalibLowerIndex:%{public}u, vaCalibUpperIndex:%{public}u, "
     "vaCalibLowerCodeMax:%{public}u, vaCalibUpperCodeMin:%{public}u\n",
     Cls::Info, kCommon, Reach::Anywhere, VirtualApertures},
    {"T:%{public}u CalcVaCodeInterpolate<566>: vaLowerIndex:%{public}u, vaUpperIndex:%{public}u,\n", Cls::Info,
     kCommon, Reach::Anywhere, VirtualApertures},
    {"T:%{public}u CalcVaCodeInterpolate<570>: virtualVaIndexSi:%{public}f,\n", Cls::Info, kCommon, Reach::Anywhere,
     VirtualApertures},
    // Before any image the f/2.0 codes read 0, so the first bracket's
    // position range is empty.
    {"T:%{public}u CalcVACode<581>: %{public}s index invalid, startIndex:%{public}u, endIndex:%{public}u\n",
     Cls::Info, kCommon, Reach::Anywhere, VirtualApertures},
    {"T:%{public}u CalcVACode<594>: %{public}s codeIndex:%{public}d, virtualcode:%{public}f\n", Cls::Info, kCommon,
     Reach::Anywhere, VirtualApertures},
};

const Message *RowOf(const char *format)
{
    static const std::map<std::string, const Message *> rows = [] {
        std::map<std::string, const Message *> m;
        for (const Message &row : kMessages) {
            m.emplace(row.format, &row);
        }
        return m;
    }();
    const auto it = rows.find(format != nullptr ? format : "");
    return it == rows.end() ? nullptr : it->second;
}

std::vector<HiLogStubRecord> RunAt(int32_t level, void (*trigger)())
{
    LogLevelGuard at(level);
    r274test::LogCapture logs;
    trigger();
    return logs.Records();
}

// Every message that went out at `level` belongs to the table, has its
// class's level and its unit's tag, and is allowed out at that level.
void CheckEveryRecord(const std::vector<HiLogStubRecord> &records, int32_t level)
{
    for (const HiLogStubRecord &r : records) {
        const Message *row = RowOf(r.format);
        if (row == nullptr) {
            ADD_FAILURE() << "a message without a class in the table: " << testing::PrintToString(r.format);
            continue;
        }
        const ClassRule &rule = RuleOf(row->cls);
        SCOPED_TRACE(testing::PrintToString(std::string(row->format)) + " (" + rule.name + ")");
        EXPECT_EQ(r.level, rule.level);
        EXPECT_STREQ(r.tag, row->tag);
        EXPECT_EQ(r.type, static_cast<int>(LOG_CORE));
        EXPECT_TRUE(r.domain == 0xD002BA0u || r.domain == 0xD002BA5u) << std::hex << r.domain;
        EXPECT_GE(level, rule.threshold) << "went out at gHalLogLevel " << level;
    }
}

size_t CountOf(const std::vector<HiLogStubRecord> &records, const char *format)
{
    size_t n = 0;
    for (const HiLogStubRecord &r : records) {
        n += std::strcmp(r.format, format) == 0 ? 1 : 0;
    }
    return n;
}

void CheckAtItsThreshold(const Message &row)
{
    const ClassRule &rule = RuleOf(row.cls);
    SCOPED_TRACE(testing::PrintToString(std::string(row.format)) + " (" + rule.name + ")");
    const auto at = RunAt(rule.threshold, row.trigger);
    EXPECT_GE(CountOf(at, row.format), 1u) << "not emitted at gHalLogLevel " << rule.threshold;
    CheckEveryRecord(at, rule.threshold);
    const auto below = RunAt(rule.threshold - 1, row.trigger);
    EXPECT_EQ(CountOf(below, row.format), 0u) << "emitted at gHalLogLevel " << rule.threshold - 1;
    CheckEveryRecord(below, rule.threshold - 1);
}

TEST(LogClasses, TheTableHoldsExactlyThePluginsTexts)
{
    const std::vector<unsigned char> section = r274test::ReadElfSection(R274_PLUGIN_PATH, "_hilog_");
    ASSERT_FALSE(section.empty()) << R274_PLUGIN_PATH << " has no _hilog_ section";
    // NUL-terminated texts, with zeros of alignment between them.
    std::set<std::string> carried;
    const char *const bytes = reinterpret_cast<const char *>(section.data());
    for (size_t at = 0; at < section.size();) {
        const size_t n = strnlen(bytes + at, section.size() - at);
        if (n != 0) {
            carried.emplace(bytes + at, n);
        }
        at += n + 1;
    }
    std::set<std::string> table;
    for (const Message &row : kMessages) {
        EXPECT_TRUE(table.insert(row.format).second) << "listed twice: " << testing::PrintToString(row.format);
        EXPECT_EQ(carried.count(row.format), 1u) << "not a text of the plug-in: " << testing::PrintToString(row.format);
        EXPECT_EQ(row.trigger == nullptr, row.reach == Reach::Never) << testing::PrintToString(row.format);
    }
    for (const std::string &t : carried) {
        EXPECT_EQ(table.count(t), 1u) << "a text without a class: " << testing::PrintToString(t);
    }
}

TEST(LogClasses, EachMessageAtItsClassThresholdAndOneBelow)
{
    for (const Message &row : kMessages) {
        if (row.reach == Reach::Never || row.reach == Reach::DeviceFiles) {
            continue;
        }
        if (!Reachable(row.reach)) {
            ADD_FAILURE() << kDeviceDir << " exists outside a private mount namespace: "
                          << testing::PrintToString(row.format) << " cannot be made to happen here";
            continue;
        }
        CheckAtItsThreshold(row);
    }
}

TEST(LogClasses, MessagesOfTheDeviceFiles)
{
    if (!PrivateDeviceTree()) {
        GTEST_SKIP() << "the vendor file's messages need a private tmpfs over /sys/devices/platform "
                        "(tests/system's mount namespace)";
    }
    for (const Message &row : kMessages) {
        if (row.reach == Reach::DeviceFiles || row.reach == Reach::NoSensorDevice) {
            CheckAtItsThreshold(row);
        }
    }
}

} // namespace
