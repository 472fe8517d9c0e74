/*
 * Keeps one copy of the module's OTP image and answers the host's queries by decoding fields from
 * it. SetOTP fills m_otpData and sets m_otpSaved; the decoders then read on demand through an
 * OtpReader at the offsets in OtpLayout, so no decoded values need to be kept in step. GetOTP
 * first writes computed virtual apertures into the stored image, then hands the whole block back.
 * The checksum verdict is cached in m_otpTestResult until the next SetOTP. The gyroscope methods
 * stand apart: they work on driver files, not on the image.
 */
#include "sensor/r274xqd_spec.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "entry/load_order.h"
#include "guardex.h"
#include "log/hal_log.h"
#include "sensor/factory_test_records.h"
#include "sensor/r274xqd_tables.h"

HAL_LOG_UNIT("R274XQDSpec")

namespace {

// Built at load, before the module object, whose constructor keeps views of
// the seven record formats; no operation reads any of these texts.
R274_TEST_RECORD_CONSTANTS(R274_INIT_PRIO_MODULE_CONSTANTS);
// The record macro above uses offsets 0 to 7 from the base priority, so the remaining texts
// continue at 8. A further text needs an offset of its own to keep the construction order fixed.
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
// Offset 15 is the last one in use here. Lower priorities are constructed first and destroyed
// last, so the module instance's priority must be a larger number than this for all the texts to
// outlive the object.
const std::string allModuleInfoKey __attribute__((init_priority(R274_INIT_PRIO_MODULE_CONSTANTS + 15))) =
    "all_module_info";

constexpr char kGoldenOtpPath[] = "/chip_prod/etc/camera/golden_otp/R274XQD/OTP_GOLDEN.bin";

namespace Layout = HalCamera::OtpLayout;

// F-numbers of the four calibrated apertures (not stored in the image).
constexpr float kVaCalibFNumber[Layout::kVaApertureCount] = {1.4f, 2.0f, 2.8f, 4.0f};
// The end stops are fully open and fully closed: the actuator's code range.
constexpr uint16_t kVaOpenCode = 0;
constexpr uint16_t kVaClosedCode = 4095;
// Virtual f-numbers offered to the host between the calibrated stops.
constexpr float kVirtualFNumber[] = {1.6f, 1.8f, 2.2f, 2.5f, 3.2f, 3.5f};
constexpr uint8_t kVirtualCount = sizeof(kVirtualFNumber) / sizeof(kVirtualFNumber[0]);
constexpr uint8_t kVaDataParam = 80;

// GetVirtualVaInfo indexes the table with this count: a longer list of f-numbers would write past
// the table, and a shorter one would leave entries unset.
static_assert(kVirtualCount == sizeof(HalCamera::_VirtualVaInfo::vaEntry) / sizeof(HalCamera::_VirtualVaEntry),
              "one virtual f-number per entry of the table");

// GetOTP writes the record in place through a cast pointer, so a misaligned offset or a different
// record size would break that access. The table starts at 57,380 and its 52 bytes end exactly at
// 57,432, the end of the image, so it has no room to grow. The test covers the offset alone;
// m_otpData itself has to start at a suitable alignment too.
static_assert(Layout::kVirtualVa % alignof(HalCamera::_VirtualVaInfo) == 0 &&
                  Layout::kVirtualVaLen == sizeof(HalCamera::_VirtualVaInfo),
              "the virtual-aperture record sits aligned in the image");
// The host's records are sized for the image fields copied into them whole.
static_assert(sizeof(HalCamera::modid_otp_t::modInfo) == Layout::kModuleInfo.width &&
                  sizeof(HalCamera::ois_otp_t::oisCalib) == Layout::kOisCalib.width &&
                  sizeof(HalCamera::_CameraSn::sn) >= Layout::kSnFuseIdField.width &&
                  sizeof(HalCamera::_CameraSn::sn) >= Layout::kVaSn.width,
              "records hold the fields they carry");
// GetVaOtp and GetAfCalibOtp loop up to the layout's counts while indexing the record arrays, so
// the two sizes must change together.
static_assert(sizeof(HalCamera::va_otp_t::entry) / sizeof(HalCamera::va_otp_entry_t) == Layout::kVaApertureCount &&
                  sizeof(HalCamera::AFCalibrationOTPData::points) / sizeof(HalCamera::AFCalibrationPoint) ==
                      Layout::kAfPointCount,
              "one record entry per calibrated aperture and per auto-focus point");

// Driver ICs 1 and 2 count lens positions in steps two and four times finer
// than the host's; every other driver IC counts as the host does. The AF
// queries shift their lens positions right by this many bits.
constexpr unsigned LensPosShift(uint8_t driverIcType)
{
    // The type number doubles as the shift count. A raw position of 1000 becomes 500 for type 1
    // and 250 for type 2, and stays 1000 for type 3.
    return driverIcType == 1 || driverIcType == 2 ? static_cast<unsigned>(driverIcType) : 0u;
}

// Sum of the covered bytes, in fixed blocks so that the compiler vectorises
// the inner loop. A block of 256 bytes sums to at most 65,280, so its sum
// fits 16-bit lanes, which take twice as many bytes per vector as 32-bit ones.
uint32_t ByteSum(const uint8_t *p, size_t n)
{
    constexpr size_t kBlock = 256;
    static_assert(kBlock * 255 <= 0xFFFF, "a block's sum fits 16 bits");
    // 32 bits are enough for the checksum range: 32,253 bytes of at most 255 each add up to
    // 8,224,515.
    uint32_t sum = 0;
    size_t i = 0;
    // For the 32,253 covered bytes this loop runs 125 times and takes 32,000 bytes; the loop after
    // it adds the last 253. An input shorter than one block goes straight to that second loop.
    for (; i + kBlock <= n; i += kBlock) {
        const uint8_t *block = p + i;
        uint16_t blockSum = 0;
        for (size_t j = 0; j < kBlock; ++j) {
            // The addition is done in int after promotion, and the cast brings it back to 16 bits.
            // Nothing is lost, because blockSum starts from zero for each block.
            blockSum = static_cast<uint16_t>(blockSum + block[j]);
        }
        sum += blockSum;
    }
    for (; i < n; ++i) {
        sum += p[i];
    }
    return sum;
}

// The vendor word ends at white space as the C locale knows it, whatever
// locale the host process runs in.
bool IsSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// strerror_r comes in two shapes: XSI returns a code and fills the buffer,
// GNU returns the text (which may live elsewhere).
[[maybe_unused]] const char *ErrorTextOf(int rc, const char *buf)
{
    // A non-zero code means the buffer may not hold a usable text, so null is returned and
    // ErrorText falls back to whatever the buffer contains.
    return rc == 0 ? buf : nullptr;
}
[[maybe_unused]] const char *ErrorTextOf(const char *text, const char *)
{
    return text;
}

// The system's text for `err`, at most sizeof(buf) bytes with the terminator.
template <size_t N>
const char *ErrorText(int err, char (&buf)[N])
{
    (void)memset_s(buf, N, 0, N);
    // The return type of strerror_r selects the ErrorTextOf overload at compile time, so a given
    // build uses one of the two and the other stays unused, hence their maybe_unused marks.
    const char *text = ErrorTextOf(strerror_r(err, buf, N), buf);
    if (text != nullptr && text != buf) {
        // A GNU text outside the buffer is copied in so that the result lives as long as the
        // caller's array. The limit of N - 1 leaves room for the terminator: a 64-byte buffer
        // takes at most 63 characters.
        const size_t len = strnlen(text, N - 1);
        (void)memcpy_s(buf, N, text, len);
        buf[len] = '\0';
    }
    // When no text was obtained, the buffer is returned as the call left it. It was zeroed
    // beforehand, so an untouched buffer reads as an empty string.
    return buf;
}

} // namespace

namespace HalCamera {

// One allocation for object and control block; released at unload.
std::shared_ptr<ISensorSpec> g_specInstance __attribute__((init_priority(R274_INIT_PRIO_MODULE_INSTANCE))) =
    std::make_shared<R274XQDSpec>();

R274XQDSpec::R274XQDSpec()
{
    // These members refer to the strings built above rather than owning their characters, so the
    // strings must be constructed before this object and destroyed after it.
    m_testRecordHead = testRecordHead;
    m_testRecordTail = testRecordTail;
    m_testRecordStr = testRecordStr;
    m_testRecordDate = testRecordDate;
    m_testRecordDateHour = testRecordDateHour;
    m_testRecordHex = testRecordHex;
    m_testRecordUint = testRecordUint;

    // The image starts as zeros, so a decoder called before SetOTP reads zero fields instead of
    // indeterminate bytes. m_otpSaved is what tells a real image from this initial state.
    m_otpLength = OtpLayout::kImageSize;
    if (memset_s(m_otpData, sizeof(m_otpData), 0, sizeof(m_otpData)) != SEC_OK) {
        HAL_LOGE("T:%{public}u R274XQDSpec<135>: %{public}s memset_s failed\n", "R274XQDSpec");
    }
    HAL_LOGD("T:%{public}u R274XQDSpec<137>: %{public}s", "R274XQDSpec");
    // The keys are compared whole with the first word that GetSharedGyroVendor reads from the
    // driver's file. A new gyroscope needs its exact string here, or it is reported as
    // unsupported.
    m_gyroVendorMap.insert({"kestor,gyro_s002_006", SHARED_GYRO_VENDOR_S002_006});
    m_gyroVendorMap.insert({"kestor,gyro_s008_003", SHARED_GYRO_VENDOR_S008_003});
}

R274XQDSpec::~R274XQDSpec()
{
    HAL_LOGD("T:%{public}u ~R274XQDSpec<146>: %{public}s", "~R274XQDSpec");
}

// No length is passed, so the caller must supply a full 57,432 bytes; a shorter buffer would be
// read past its end. A null pointer is refused before anything changes, which leaves the stored
// image and its verdict as they were.
int32_t R274XQDSpec::SetOTP(const void *otpData)
{
    if (otpData == nullptr) {
        HAL_LOGE("T:%{public}u SetOTP<157>: %{public}s input otpData is nullptr pointer\n", "SetOTP");
        return -1;
    }
    // A verdict belongs to the image it was computed for, and the store
    // changes from here on (a rejected copy clears it).
    m_otpTestResult = -1;
    if (memcpy_s(m_otpData, sizeof(m_otpData), otpData, OtpLayout::kImageSize) != SEC_OK) {
        // A rejected copy leaves no image worth decoding: do not claim one.
        HAL_LOGE("T:%{public}u SetOTP<161>: %{public}s memcpy_s failed\n", "SetOTP");
        return -1;
    }
    // Set after the copy has succeeded, because GetOtpInfo, ReadSerial and GetE2promStatus take
    // this flag as their permission to decode.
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

// The size runs from offset 0 through the two checksum bytes: 0x7DFD + 2 = 0x7DFF, or 32,255
// bytes. The EEPROM's fuse id and the regions above it are not counted.
uint32_t R274XQDSpec::GetDesignOtpSize()
{
    return static_cast<uint32_t>(Layout::kDesignSize);
}

// Reports where the fuse id sits inside the EEPROM content, at offset 32,255 with 30 bytes. GetSN
// reads a different region, at 0xE002. Both pointers are checked before either is written, so a
// refused call leaves no half-filled result.
int32_t R274XQDSpec::GetFuseIdInfo(uint32_t *offset, uint32_t *length)
{
    if (offset == nullptr || length == nullptr) {
        return kNullOutput;
    }
    *offset = static_cast<uint32_t>(Layout::kEepromFuseId.offset);
    *length = static_cast<uint32_t>(Layout::kEepromFuseId.width);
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

// Recomputes the virtual aperture table on each call, since SetOTP overwrites that region with the
// host's bytes. This changes the stored image, but the table lies beyond the checksum range, so
// the verdict of GetOTPTestResult is unaffected. A failed calculation does not stop the copy.
int32_t R274XQDSpec::GetOTP(void *otpData)
{
    if (otpData == nullptr) {
        HAL_LOGE("T:%{public}u GetOTP<171>: %{public}s input otpData is nullptr pointer\n", "GetOTP");
        return -1;
    }
    // The host receives the virtual apertures inside the image.
    auto *virtualVa = reinterpret_cast<_VirtualVaInfo *>(m_otpData + Layout::kVirtualVa);
    (void)GetVirtualVaInfo(virtualVa);
    for (const _VirtualVaEntry &entry : virtualVa->vaEntry) {
        HAL_LOGI("T:%{public}u GetOTP<178>: f_number: %{public}f, code: %{public}u",
                 static_cast<double>(entry.fNumber), static_cast<unsigned int>(entry.code));
    }
    // The image size is given as the capacity of the destination, so the caller's buffer must
    // really hold 57,432 bytes; memcpy_s cannot check that.
    if (memcpy_s(otpData, Layout::kImageSize, m_otpData, sizeof(m_otpData)) != SEC_OK) {
        HAL_LOGE("T:%{public}u GetOTP<182>: %{public}s memcpy_s failed\n", "GetOTP");
        return -1;
    }
    return 0;
}

// Works in three steps: hand over the curve tables, describe the four calibrated stops, then
// interpolate codes for the virtual f-numbers. The pointer must be valid, as it is written without
// a null check; GetOTP passes an address inside m_otpData.
int32_t R274XQDSpec::GetVirtualVaInfo(_VirtualVaInfo *info)
{
    HAL_LOGI("T:%{public}u GetVirtualVaInfo<611>: %{public}s, vaCodeCure size:%{public}d, "
             "vaSensitivityRatio size:%{public}d",
             "GetVirtualVaInfo", static_cast<int>(vaCodeCurve.size()), static_cast<int>(vaSensitivityRatio.size()));
    // The tables are supplied before VaCodeInterpolate is called. The same length is given for
    // both, so each must hold at least kVaTableSize entries.
    if (SetVaCalculateData(vaCodeCurve.data(), kVaTableSize, vaSensitivityRatio.data(), kVaTableSize,
                           kVaDataParam) != 0) {
        HAL_LOGE("T:%{public}u GetVirtualVaInfo<615>: %{public}s set Va Calculate data fail", "GetVirtualVaInfo");
        return -1;
    }
    // The open and closed stops are the ends of the actuator's range; the
    // two middle stops come from the module's calibration.
    const OtpLayout::OtpReader image = Image();
    _CalibVAInfo calib {};
    calib.vaCalibCount = static_cast<int32_t>(Layout::kVaApertureCount);
    // The end stops use the fixed codes 0 and 4095 even though the image also stores words for
    // f/1.4 and f/4.0; GetVaOtp is where those stored words are reported.
    calib.vaCalib[0] = {kVaCalibFNumber[Layout::kVaF14], kVaOpenCode, kVaOpenCode};
    // The words are two bytes each, so the aperture index is doubled to get a position. For f/2.0
    // that is position 2, which reads 0x2B7F and 0x2B87; for f/2.8 it is position 4, which reads
    // 0x2B81 and 0x2B89.
    calib.vaCalib[1] = {kVaCalibFNumber[Layout::kVaF20], image.U16(Layout::kVaCodeFirst, 2 * Layout::kVaF20),
                        image.U16(Layout::kVaCodeSecond, 2 * Layout::kVaF20)};
    calib.vaCalib[2] = {kVaCalibFNumber[Layout::kVaF28], image.U16(Layout::kVaCodeFirst, 2 * Layout::kVaF28),
                        image.U16(Layout::kVaCodeSecond, 2 * Layout::kVaF28)};
    calib.vaCalib[3] = {kVaCalibFNumber[Layout::kVaF40], kVaClosedCode, kVaClosedCode};

    // The f-numbers are the points to interpolate at, so they must be in the table before the call
    // below. Clearing the reserved member keeps bytes from an earlier image out of what the host
    // receives.
    for (size_t i = 0; i < kVirtualCount; ++i) {
        info->vaEntry[i].fNumber = kVirtualFNumber[i];
        info->vaEntry[i].reserved = 0;
    }
    if (VaCodeInterpolate(&calib, info, kVirtualCount) != 0) {
        HAL_LOGE("T:%{public}u GetVirtualVaInfo<648>: %{public}s get Va code virtual VaData fail", "GetVirtualVaInfo");
        return -1;
    }
    for (const _VirtualVaEntry &entry : info->vaEntry) {
        HAL_LOGI("T:%{public}u GetVirtualVaInfo<653>: f_number: %{public}f, code: %{public}u",
                 static_cast<double>(entry.fNumber), static_cast<unsigned int>(entry.code));
    }
    return 0;
}

int32_t R274XQDSpec::GetVcmOtpInfo(kxa_af_otp *info, int32_t)
{
    if (info == nullptr) {
        return -1;
    }
    const OtpLayout::OtpReader image = Image();
    const uint8_t driverIcType = image.U8(Layout::kVcmDriverIcType);
    const unsigned shift = LensPosShift(driverIcType);
    // The lens positions of the nearest and farthest points bound the range;
    // the range is scaled as unsigned 32-bit codes.
    info->startCode =
        static_cast<uint32_t>(image.U16(Layout::kAfCalib, 0 * Layout::kAfPointStride + Layout::kAfLensPos)) >> shift;
    // Point 2 supplies the end of the range: 2 * 8 + 2 = 18, which reads the word at 0x2BD4, while
    // the start comes from 0x2BC4. Reading unsigned matters for large words: 0x9000 with type 1
    // gives 18,432 here, whereas the signed path through Dac2pos would give -14,336.
    info->endCode =
        static_cast<uint32_t>(image.U16(Layout::kAfCalib, 2 * Layout::kAfPointStride + Layout::kAfLensPos)) >> shift;
    HAL_LOGI("T:%{public}u GetVcmOtpInfo<252>: %{public}s rang[%{public}d ~ %{public}d] %{public}d", "GetVcmOtpInfo",
             static_cast<int>(info->startCode), static_cast<int>(info->endCode), static_cast<int>(driverIcType));
    info->otpByte0038 = image.U8(Layout::kVcmOisByte38);
    info->otpByte003A = image.U8(Layout::kVcmByte3A);
    info->otpByte0035 = image.U8(Layout::kVcmByte35);
    return 0;
}

// The type decides which record `out` is cast to, and nothing verifies the match: the caller must
// pass a buffer of the record that belongs to the type it asks for.
int32_t R274XQDSpec::GetOtpInfo(sensor_otp_e type, void *out)
{
    HAL_LOGV("T:%{public}u GetOtpInfo<311>: %{public}s enter type=%{public}d\n", "GetOtpInfo", static_cast<int>(type));
    if (out == nullptr) {
        HAL_LOGE("T:%{public}u GetOtpInfo<313>: %{public}s output buffer is invalid\n", "GetOtpInfo");
        return -1;
    }
    // The four decoders called below do not test for a saved image themselves, so this check has
    // to stay ahead of the switch.
    if (!m_otpSaved) {
        HAL_LOGE("T:%{public}u GetOtpInfo<317>: %{public}s none OTP saved yet\n", "GetOtpInfo");
        return -1;
    }
    switch (static_cast<uint32_t>(type)) {
        case OTP_MODULE_INFO:
            return GetModIdOtp(static_cast<modid_otp_t *>(out));
        case OTP_VA_CALIB:
            return GetVaOtp(static_cast<va_otp_t *>(out));
        case OTP_OIS_CALIB:
            return GetOisOtp(static_cast<ois_otp_t *>(out));
        case OTP_AF_CALIB:
            return GetAfCalibOtp(static_cast<AFCalibrationOTPData *>(out));
        default:
            break;
    }
    HAL_LOGV("T:%{public}u GetOtpInfo<336>: %{public}s no implement type=%{public}d\n", "GetOtpInfo",
             static_cast<int>(type));
    return -1;
}

int32_t R274XQDSpec::GetModIdOtp(modid_otp_t *out)
{
    if (memcpy_s(out->modInfo, sizeof(out->modInfo), Image().Span(Layout::kModuleInfo), Layout::kModuleInfo.width) !=
        SEC_OK) {
        HAL_LOGE("T:%{public}u GetModIdOtp<366>: %{public}s, memcpy_s failed", "GetModIdOtp");
    }
    out->modInfoLen = static_cast<uint32_t>(Layout::kModuleInfo.width);
    return 0;
}

// Reports the calibration as stored, end stops included. For the last aperture, i = 3, the words
// come from 0x2B83 and 0x2B8B and the byte from 0x2B7C; the f-number comes from the constant table
// because the image does not hold it.
int32_t R274XQDSpec::GetVaOtp(va_otp_t *out)
{
    const OtpLayout::OtpReader image = Image();
    out->num = static_cast<uint32_t>(Layout::kVaApertureCount);
    for (size_t i = 0; i < Layout::kVaApertureCount; ++i) {
        out->entry[i].fNumber = kVaCalibFNumber[i];
        out->entry[i].codeFirst = image.U16(Layout::kVaCodeFirst, 2 * i);
        out->entry[i].codeSecond = image.U16(Layout::kVaCodeSecond, 2 * i);
        out->entry[i].apertureByte = image.U8(Layout::kVaApertureByte, i);
    }
    return 0;
}

int32_t R274XQDSpec::GetOisOtp(ois_otp_t *out)
{
    if (out == nullptr) {
        return -1;
    }
    const OtpLayout::OtpReader image = Image();
    out->otpByte0046 = image.U8(Layout::kOisByte46);
    out->otpByte0044 = image.U8(Layout::kOisByte44);
    out->otpByte0038 = image.U8(Layout::kVcmOisByte38);
    // The two bytes at offsets 3 and 4 are read as one word: module id 0x4E with vendor id 0x07
    // gives 0x4E07.
    out->moduleVendorId = image.U16(Layout::kModuleVendorId);
    out->otpWord0047 = image.U16(Layout::kOisWord47);
    // This value comes from the object's own state, not from the image, so a new SetOTP does not
    // change it.
    out->otpUseCaseFlag = m_otpUseCaseFlag;
    if (memcpy_s(out->oisCalib, sizeof(out->oisCalib), image.Span(Layout::kOisCalib), Layout::kOisCalib.width) !=
        SEC_OK) {
        HAL_LOGE("T:%{public}u GetOisOtp<388>: %{public}s memcpy_s failed\n", "GetOisOtp");
    }
    return 0;
}

// Scales one signed position by the driver IC type found in the current image. With type 2, 1000
// becomes 250 and -100 becomes -25. Odd values round downwards, so with type 1 a position of 5
// becomes 2 and -5 becomes -3.
int16_t R274XQDSpec::Dac2pos(int16_t lensPos)
{
    const uint8_t driverIcType = Image().U8(Layout::kVcmDriverIcType);
    HAL_LOGI("T:%{public}u Dac2pos<274>: %{public}s: driver ic type is %{public}d", "Dac2pos",
             static_cast<int>(driverIcType));
    // An arithmetic shift: a position below zero stays below zero.
    return static_cast<int16_t>(lensPos >> LensPosShift(driverIcType));
}

// Delivers the four points with their lens positions already divided. Types 1 and 2 are therefore
// reported as 0, since a host acting on the original type would scale a second time; a type such
// as 3 is passed on unchanged.
int32_t R274XQDSpec::GetAfCalibOtp(AFCalibrationOTPData *out)
{
    if (out == nullptr) {
        return -1;
    }
    const OtpLayout::OtpReader image = Image();
    const uint8_t driverIcType = image.U8(Layout::kVcmDriverIcType);
    out->version = 1;
    out->reservedAllSet = -1;
    out->num = static_cast<uint32_t>(Layout::kAfPointCount);
    // The positions of a scaling driver IC reach the host already in its
    // steps, so the record names such an IC as type 0.
    out->driverIcTypeCode = LensPosShift(driverIcType) != 0 ? 0 : driverIcType;
    // Point 1 starts at 8, so its distance, position and temperature are read from 0x2BCA, 0x2BCC
    // and 0x2BCE; the last two bytes of a point are skipped. The words are signed: a temperature
    // stored as 0xFFF6 comes out as -10.
    for (size_t i = 0; i < Layout::kAfPointCount; ++i) {
        const size_t point = i * Layout::kAfPointStride;
        AFCalibrationPoint &p = out->points[i];
        p.targetDistance = image.S16(Layout::kAfCalib, point + Layout::kAfTargetDistance);
        p.lensPos = Dac2pos(image.S16(Layout::kAfCalib, point + Layout::kAfLensPos));
        p.temperature = image.S16(Layout::kAfCalib, point + Layout::kAfTemperature);
        HAL_LOGI("T:%{public}u GetAfCalibOtp<304>: %{public}s targetDistance = %{public}d, lensPos = %{public}d, "
                 "temperature = %{public}d \n",
                 "GetAfCalibOtp", static_cast<int>(p.targetDistance), static_cast<int>(p.lensPos),
                 static_cast<int>(p.temperature));
    }
    return 0;
}

// Sun detection is the one type answered here. For any other type the record is left untouched and
// -1 is returned.
int32_t R274XQDSpec::GetOtpMiscInfo(sensor_otp_misc_e type, misc_otp_t *out)
{
    if (out == nullptr) {
        return -1;
    }
    if (type == OTP_MISC_SUN_DETECT) {
        out->sunDetectState = Image().U8(Layout::kSunDetectState);
        HAL_LOGI("T:%{public}u GetSunDetectOtp<684>: sun detect state: %{public}u",
                 static_cast<unsigned int>(out->sunDetectState));
        return 0;
    }
    HAL_LOGE("T:%{public}u GetOtpMiscInfo<700>: no implement type=%{public}d\n", static_cast<int>(type));
    return -1;
}

// Shared by GetSN and GetVaSN. Failures go into `faults` instead of being logged here, so that
// each caller reports them under its own name. A null record sets no fault, and the callers then
// return -1 without a message.
int32_t R274XQDSpec::ReadSerial(_CameraSn *sn, OtpLayout::Field field, SerialFaults &faults)
{
    // The missing image is reported even for a missing record.
    if (!m_otpSaved) {
        faults.noImage = true;
        return -1;
    }
    if (sn == nullptr) {
        return -1;
    }
    // The bytes as they stand, then zeros: the whole record is cleared first.
    faults.clearFailed = memset_s(sn, sizeof(*sn), 0, sizeof(*sn)) != SEC_OK;
    faults.copyFailed = memcpy_s(sn->sn, sizeof(sn->sn), Image().Span(field), field.width) != SEC_OK;
    // The length is kept in one byte. The present fields, 30 and 5 bytes wide, fit both it and the
    // array; another field would need its own size assertion at the top.
    sn->snLen = static_cast<uint8_t>(field.width);
    return 0;
}

int32_t R274XQDSpec::GetSN(_CameraSn *sn)
{
    SerialFaults faults;
    const int32_t rc = ReadSerial(sn, Layout::kSnFuseIdField, faults);
    if (faults.noImage) {
        HAL_LOGE("T:%{public}u GetSN<191>: %{public}s otpData is no init\n", "GetSN");
    }
    if (faults.clearFailed) {
        HAL_LOGE("T:%{public}u GetSN<200>: %{public}s memset_s failed\n", "GetSN");
    }
    if (faults.copyFailed) {
        HAL_LOGE("T:%{public}u GetSN<204>: %{public}s memcpy_s failed\n", "GetSN");
    }
    return rc;
}

// Same path as GetSN, but for the aperture unit: 5 bytes from 0x4F, so snLen is 5 and the rest of
// the record stays zero.
int32_t R274XQDSpec::GetVaSN(_CameraSn *sn)
{
    SerialFaults faults;
    const int32_t rc = ReadSerial(sn, Layout::kVaSn, faults);
    if (faults.noImage) {
        HAL_LOGE("T:%{public}u GetVaSN<214>: %{public}s otpData is no init\n", "GetVaSN");
    }
    if (faults.clearFailed) {
        HAL_LOGE("T:%{public}u GetVaSN<223>: %{public}s memset_s failed\n", "GetVaSN");
    }
    if (faults.copyFailed) {
        HAL_LOGE("T:%{public}u GetVaSN<228>: %{public}s memcpy_s failed\n", "GetVaSN");
    }
    return rc;
}

// Returns 0 for a pass and 4 for a lasting checksum failure. The value -1 means that no verdict is
// cached, and it is also what the caller gets for a failure that may be checked again.
int32_t R274XQDSpec::GetOTPTestResult()
{
    if (m_otpTestResult != -1) {
        return m_otpTestResult;
    }
    const OtpLayout::OtpReader image = Image();
    const uint8_t moduleId = image.U8(Layout::kModuleId);
    // Modules with another id carry no checksum to verify here, so they are accepted with 0 and
    // that verdict is cached like a computed one.
    if (moduleId != Layout::kChecksumModuleId) {
        HAL_LOGI("T:%{public}u GetOTPTestResult<402>: %{public}s OTP module_id=0x%{public}x,vendor_id=0x%{public}x\n",
                 "GetOTPTestResult", static_cast<unsigned int>(moduleId),
                 static_cast<unsigned int>(image.U8(Layout::kVendorId)));
        m_otpTestResult = 0;
        return 0;
    }
    const uint32_t sum = ByteSum(image.Span(Layout::kChecksumRange), Layout::kChecksumRange.width);
    // A byte sum of 100,000 leaves 34,465 after reduction, so the image must hold 0x86A1, high
    // byte first. The remainder is at most 65,534, which means a stored 0xFFFF can never match.
    if (sum % Layout::kChecksumModulus == image.U16(Layout::kChecksum)) {
        m_otpTestResult = 0;
        HAL_LOGI("T:%{public}u GetOTPTestResult<438>: %{public}s OTP checksum SUCC\n", "GetOTPTestResult");
        return 0;
    }
    // The first failure invalidates the sensor and is not cached, so that
    // the host's next call checks once more.
    m_otpTestResult = 4;
    // While the flag is set, a failure clears it, sets the sensor index to -1 and returns -1. The
    // next failure keeps 4, which later calls return without summing again. SetOTP resets the
    // verdict but not this flag, so after the one retry is spent a bad new image gets 4 at once.
    if (m_otpCheckRetry) {
        m_otpCheckRetry = false;
        m_sensorIndex = -1;
        m_otpTestResult = -1;
    }
    HAL_LOGE("T:%{public}u GetOTPTestResult<433>: %{public}s OTP checksum is fail\n", "GetOTPTestResult");
    return m_otpTestResult;
}

// The sense is that of a status code: 0 means the EEPROM is present and 1 means it is not. A
// missing image counts as absent, and so does any marker byte other than 1.
int32_t R274XQDSpec::GetE2promStatus()
{
    if (!m_otpSaved) {
        HAL_LOGE("T:%{public}u GetE2promStatus<496>: %{public}s otpData is not init", "GetE2promStatus");
        return 1;
    }
    if (Image().U8(Layout::kEepromExistsField) == 1) {
        HAL_LOGI("T:%{public}u GetE2promStatus<504>: %{public}s eeprom exists, return 0", "GetE2promStatus");
        return 0;
    }
    HAL_LOGI("T:%{public}u GetE2promStatus<501>: %{public}s eeprom not exists, return 1", "GetE2promStatus");
    return 1;
}

bool R274XQDSpec::OemOtpSupport()
{
    HAL_LOGI("T:%{public}u OemOtpSupport<465>: %{public}s : support camera cloud otp\n", "OemOtpSupport");
    return true;
}

_SharedGyroVendor R274XQDSpec::GetSharedGyroVendor()
{
    FILE *fp = std::fopen(kGyroInfoPath, "r");
    if (fp == nullptr) {
        // errno is saved at once because the calls made while building the log message may change
        // it.
        const int err = errno;
        char text[64];
        HAL_LOGE("T:%{public}u GetSharedGyroVendor<529>: %{public}s: read Gyro Vendor fail(%{public}s)",
                 "GetSharedGyroVendor", ErrorText(err, text));
        return SHARED_GYRO_VENDOR_UNSUPPORTED;
    }
    // The first word of the file: the gyroscope's compatible string.
    std::string word;
    // The character is held as an int so that EOF stays distinct from a byte of 0xFF. Leading
    // white space is skipped, and an empty or blank file leaves the word empty, which matches no
    // key and ends as unsupported.
    int c = std::fgetc(fp);
    while (c != EOF && IsSpace(c)) {
        c = std::fgetc(fp);
    }
    // Reading stops at the first white space, so a trailing newline does not become part of the
    // key: "kestor,gyro_s002_006\n" is looked up without it.
    while (c != EOF && !IsSpace(c)) {
        word.push_back(static_cast<char>(c));
        c = std::fgetc(fp);
    }
    (void)std::fclose(fp);

    const auto it = m_gyroVendorMap.find(word);
    if (it != m_gyroVendorMap.end()) {
        HAL_LOGI("T:%{public}u GetSharedGyroVendor<521>: %{public}s: gyro vendor %{public}d", "GetSharedGyroVendor",
                 static_cast<int>(it->second));
        return it->second;
    }
    HAL_LOGE("T:%{public}u GetSharedGyroVendor<524>: %{public}s: unsupport gyro vendor (%{public}s)",
             "GetSharedGyroVendor", word.c_str());
    return SHARED_GYRO_VENDOR_UNSUPPORTED;
}

// Translates the host's mode and writes it to the driver's control file. A vendor without modes,
// an unreadable vendor or a mode outside 1 to 4 returns 0 with nothing written, so 0 does not
// prove that a mode was set; -1 means the control file could not be opened.
int32_t R274XQDSpec::SetSharedGyroMode(uint8_t mode)
{
    // Asked through the object's own slot, as a module class may answer it.
    const _SharedGyroVendor vendor = GetSharedGyroVendor();
    if (vendor == SHARED_GYRO_VENDOR_NO_MODE_1 || vendor == SHARED_GYRO_VENDOR_NO_MODE_5 ||
        vendor == SHARED_GYRO_VENDOR_UNSUPPORTED) {
        return 0;
    }
    // The driver numbers the stabiliser modes differently from the host.
    const char *text = nullptr;
    // Mode 1 keeps its number, while 2, 3 and 4 become 0, 2 and 3. The vendor is checked first, so
    // the control file is not opened when there is nothing to send.
    switch (mode) {
        case 1:
            text = "1\n";
            break;
        case 2:
            text = "0\n";
            break;
        case 3:
            text = "2\n";
            break;
        case 4:
            text = "3\n";
            break;
        default:
            return 0;
    }
    FILE *fp = std::fopen(kOisCtrlPath, "w");
    if (fp == nullptr) {
        const int err = errno;
        char errText[64];
        HAL_LOGE("T:%{public}u SetSharedGyroMode<565>: %{public}s: set Gyro mode failed(%{public}s)",
                 "SetSharedGyroMode", ErrorText(err, errText));
        return -1;
    }
    (void)std::fputs(text, fp);
    (void)std::fflush(fp);
    (void)std::fclose(fp);
    return 0;
}

} // namespace HalCamera
