/*
 * Builds the module object at load as a shared singleton and answers the operations that depend on
 * this module. The constructor points the inherited record views at this unit's strings, sets the
 * image length and clears the buffer. SetOTP then copies in a whole image and raises the flag that
 * GetOtpFlag reports. Initialisation priorities carry the design: the strings exist before the
 * object that views them and, as exit runs in reverse, are destroyed after the reference held here
 * is released.
 */
#include "spec/r274xqd_spec.h"

#include "guardex.h"
#include "log/hal_log.h"
#include "spec/test_record_formats.h"

HAL_LOG_UNIT("R274XQDSpec")

namespace {

// Built at load, before the module object; no operation reads them.
R274_TEST_RECORD_CONSTANTS(R274_INIT_PRIO_MODULE_CONSTANTS);
// The macro above takes priorities 1100 to 1107, so these strings continue at 1108 and end at
// 1115, below the 1200 of g_specInstance. A new string needs its own number in that gap to keep a
// fixed order.
const std::string awbInfoCalcVendorLib __attribute__((init_priority(R274_INIT_PRIO_MODULE_CONSTANTS + 8))) =
    "/vendor/lib64/libAwbInfoCalc.so";
const std::string awbInfoCalcChipProdLib __attribute__((init_priority(R274_INIT_PRIO_MODULE_CONSTANTS + 9))) =
    "/chip_prod/lib64/libAwbInfoCalc.so";
const std::string chipProdCamLibDir __attribute__((init_priority(R274_INIT_PRIO_MODULE_CONSTANTS + 10))) =
    "/chip_prod/lib64/kxcam/";
const std::string vendorCameraDataDir __attribute__((init_priority(R274_INIT_PRIO_MODULE_CONSTANTS + 11))) =
    "/data/vendor/camera/";
const std::string componentSensor __attribute__((init_priority(R274_INIT_PRIO_MODULE_CONSTANTS + 12))) = "sensor";
const std::string componentLaser __attribute__((init_priority(R274_INIT_PRIO_MODULE_CONSTANTS + 13))) = "laser";
const std::string componentFlash __attribute__((init_priority(R274_INIT_PRIO_MODULE_CONSTANTS + 14))) = "flash";
const std::string allModuleInfoKey __attribute__((init_priority(R274_INIT_PRIO_MODULE_CONSTANTS + 15))) =
    "all_module_info";

// A constexpr array is initialised at compile time, so it needs no priority.
constexpr char kGoldenOtpPath[] = "/chip_prod/etc/camera/golden_otp/R274XQD/OTP_GOLDEN.bin";

} // namespace

namespace HalCamera {

// One allocation for object and control block; released at unload.
std::shared_ptr<ISensorSpec> g_specInstance __attribute__((init_priority(R274_INIT_PRIO_MODULE_INSTANCE))) =
    std::make_shared<R274XQDSpec>();

R274XQDSpec::R274XQDSpec()
{
    // The views store only a pointer and a length, so they are valid only while this unit's
    // strings exist.
    m_testRecordHead = testRecordHead;
    m_testRecordTail = testRecordTail;
    m_testRecordStr = testRecordStr;
    m_testRecordDate = testRecordDate;
    m_testRecordDateHour = testRecordDateHour;
    m_testRecordHex = testRecordHex;
    m_testRecordUint = testRecordUint;

    m_otpLength = OtpLayout::kImageSize;
    if (memset_s(m_otpData, sizeof(m_otpData), 0, sizeof(m_otpData)) != SEC_OK) {
        HAL_LOGE("T:%{public}u R274XQDSpec<135>: %{public}s memset_s failed\n", "R274XQDSpec");
    }
    HAL_LOGD("T:%{public}u R274XQDSpec<137>: %{public}s", "R274XQDSpec");
    m_gyroVendorMap.insert({"kestor,gyro_s002_006", SHARED_GYRO_VENDOR_S002_006});
    m_gyroVendorMap.insert({"kestor,gyro_s008_003", SHARED_GYRO_VENDOR_S008_003});
}

R274XQDSpec::~R274XQDSpec()
{
    HAL_LOGD("T:%{public}u ~R274XQDSpec<146>: %{public}s", "~R274XQDSpec");
}

// There is no length argument: the caller must supply at least 57432 readable bytes. A null
// pointer is refused before the buffer or the saved flag is touched, so an earlier image stays in
// place.
int32_t R274XQDSpec::SetOTP(const void *otpData)
{
    if (otpData == nullptr) {
        HAL_LOGE("T:%{public}u SetOTP<157>: %{public}s input otpData is nullptr pointer\n", "SetOTP");
        return -1;
    }
    if (memcpy_s(m_otpData, sizeof(m_otpData), otpData, OtpLayout::kImageSize) != SEC_OK) {
        // A rejected copy leaves no image worth decoding: do not claim one.
        HAL_LOGE("T:%{public}u SetOTP<161>: %{public}s memcpy_s failed\n", "SetOTP");
        return -1;
    }
    m_otpSaved = true;
    HAL_LOGE("T:%{public}u SetOTP<164>: m_sensorIndex : %{public}d\n", m_sensorIndex);
    return 0;
}

bool R274XQDSpec::GetOtpFlag()
{
    return m_otpSaved;
}

bool R274XQDSpec::GetOisSupportFlag()
{
    return m_oisSupportFlag;
}

bool R274XQDSpec::GetOisDownloadFwFlag()
{
    return m_oisDownloadFwFlag;
}

bool R274XQDSpec::IsIndependentDevice()
{
    return true;
}

bool R274XQDSpec::IsSupportFreqAdapt()
{
    return true;
}

int32_t R274XQDSpec::GetSharedGyroPos()
{
    return 5;
}

int32_t R274XQDSpec::VendorCodeIndex()
{
    return 5;
}

uint32_t R274XQDSpec::GetDesignOtpSize()
{
    return kDesignOtpSize;
}

// Both pointers are checked before either is written, so a refused call leaves the outputs
// unchanged.
int32_t R274XQDSpec::GetFuseIdInfo(uint32_t *offset, uint32_t *length)
{
    if (offset == nullptr || length == nullptr) {
        return kNullOutput;
    }
    *offset = kEepromFuseIdOffset;
    *length = kEepromFuseIdLength;
    return 0;
}

int32_t R274XQDSpec::GetSnOffset(uint8_t *offset)
{
    if (offset == nullptr) {
        return kNullOutput;
    }
    *offset = kSensorFuseIdOffset;
    return 0;
}

void R274XQDSpec::GetGoldenOtpPath(std::string &path)
{
    path = kGoldenOtpPath;
}

} // namespace HalCamera
