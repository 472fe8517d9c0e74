/*
 * Implements the common OTP services on top of a module's own answers. The debug and keyed-value
 * queries take a temporary copy of the image through the virtual GetOTP, pick fields out of it by
 * the offsets of OtpLayout and drop the copy on return. The two Save methods go the other way and
 * write straight into m_otpData, so a later GetOTP shows the new bytes only as far as the module
 * builds its answer from that array. GetFuseidData works on an image passed in by the host and
 * asks the module just for the location. Sensor type and time text do not use the image.
 */
#include "sensor/sensor_specification.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <new>

#include "entry/load_order.h"
#include "guardex.h"
#include "sensor/common_log_unit.h"
#include "sensor/factory_test_records.h"

namespace HalCamera {
::r274log::Unit g_commonSpecLogUnit {"SensorSpec", 0};
} // namespace HalCamera

R274_COMMON_SPEC_LOG_UNIT()

namespace {
R274_TEST_RECORD_CONSTANTS(R274_INIT_PRIO_COMMON_CONSTANTS);

using HalCamera::OtpLayout::OtpReader;
namespace Layout = HalCamera::OtpLayout;

// Spends one pending refusal per call. With the counter at 2, the next two requests fail and the
// third goes on to the real allocator. The counter is shared by ImageCopy::Take and GetFuseidData,
// so a refusal hits whichever asks first.
bool ImageAllocationRefused()
{
    if (HalCamera::detail::g_failImageAllocations == 0) {
        return false;
    }
    --HalCamera::detail::g_failImageAllocations;
    return true;
}

// A private copy of the module's image, taken through the object's own
// GetOTP slot so that the module's answer (with its freshly computed
// virtual apertures) is what the common services see.
struct ImageCopy {
    // Owned by the copy and freed with it, so a reader or span made from it must not be used after
    // the ImageCopy is gone.
    std::unique_ptr<uint8_t[]> bytes;
    bool Take(HalCamera::ISensorSpec &spec)
    {
        if (ImageAllocationRefused()) {
            return false;
        }
        // The nothrow form turns memory shortage into a null pointer, which the callers report
        // through their own result instead of an exception. The bytes start out uninitialised, so
        // their content is what GetOTP writes.
        bytes.reset(new (std::nothrow) uint8_t[Layout::kImageSize]);
        if (!bytes) {
            return false;
        }
        (void)spec.GetOTP(bytes.get());
        return true;
    }
    OtpReader Reader() const { return OtpReader(bytes.get(), Layout::kImageSize); }
};

// Appends to `out` without clearing it. A field for which the reader yields a null span adds
// nothing, so the caller sees an empty vector if it cleared it first. The template serves both the
// char and the uint8_t overloads of GetOtpValue.
template <typename Byte>
void AppendField(std::vector<Byte> &out, const OtpReader &image, Layout::Field f)
{
    const uint8_t *p = image.Span(f);
    if (p != nullptr) {
        out.insert(out.end(), p, p + f.width);
    }
}

} // namespace

namespace HalCamera {

namespace detail {
uint32_t g_failImageAllocations = 0;
time_t (*g_calendarNow)() = [] { return std::time(nullptr); };
} // namespace detail

// The explicit empty initialiser zeroes the whole image. The member has no initialiser in the
// class, so without this its bytes would be indeterminate until something is stored.
SensorSpecification::SensorSpecification() : m_otpData {} {}

SensorSpecification::~SensorSpecification() = default;

uint32_t SensorSpecification::GetOTPLength()
{
    return m_otpLength;
}

// Kind 0 gives the same length as the overload without argument and kind 4 the second length.
// Other kinds are logged and give 0, so callers have to treat 0 as a failure.
uint32_t SensorSpecification::GetOTPLength(uint32_t kind)
{
    if (kind == 4) {
        return m_secondOtpLength;
    }
    if (kind == 0) {
        return m_otpLength;
    }
    HAL_LOGE("T:%{public}u GetOTPLength<71>: get otp length fail!");
    return 0;
}

// The record mirrors the image's head: five bytes, then four words.
static_assert(sizeof(_OtpDebugInfo::otpHead) == Layout::kDebugHead.width &&
                  Layout::kDebugWords.offset == Layout::kDebugHead.offset + Layout::kDebugHead.width &&
                  Layout::kDebugWords.width == 4 * sizeof(uint16_t),
              "_OtpDebugInfo follows the OTP header");

// Returns -1, with `info` untouched, only when no image copy could be made. A refused header copy
// is logged, but the four words are still filled in and the result is 0.
int32_t SensorSpecification::GetOtpDebugInfo(_OtpDebugInfo &info)
{
    ImageCopy copy;
    if (!copy.Take(*this)) {
        return -1;
    }
    const OtpReader image = copy.Reader();
    const int rc = memcpy_s(&info, sizeof(info), image.Span(Layout::kDebugHead), Layout::kDebugHead.width);
    if (rc != SEC_OK) {
        HAL_LOGE("T:%{public}u GetOtpDebugInfo<29>: memcpy_s return error(%{public}d)", rc);
    }
    // The second argument is a byte offset inside the field, not a word index, hence the steps of
    // 2 over the 8 bytes.
    info.otpWord0 = image.U16(Layout::kDebugWords, 0);
    info.otpWord1 = image.U16(Layout::kDebugWords, 2);
    info.otpWord2 = image.U16(Layout::kDebugWords, 4);
    info.otpWord3 = image.U16(Layout::kDebugWords, 6);
    return 0;
}

// The overload picks the set of keys: this one knows "awb", the uint8_t one knows "fuseid". Asking
// for "fuseid" here leaves the vector empty, just as a failed image copy does, so the caller
// cannot tell the two apart.
void SensorSpecification::GetOtpValue(std::vector<char> &out, const std::string &key)
{
    out.clear();
    ImageCopy copy;
    if (!copy.Take(*this)) {
        return;
    }
    if (key == "awb") {
        AppendField(out, copy.Reader(), Layout::kAwb);
    }
}

void SensorSpecification::GetOtpValue(std::vector<uint8_t> &out, const std::string &key)
{
    out.clear();
    ImageCopy copy;
    if (!copy.Take(*this)) {
        return;
    }
    if (key == "fuseid") {
        AppendField(out, copy.Reader(), Layout::kSnFuseIdField);
    }
}

// Works on the name last stored with SetSensorName, so that has to come first; an empty name
// matches nothing and gives -1. A name holding both "_M03" and "_SUNNY" gives 12, because "_M03"
// sorts first.
int8_t SensorSpecification::GetSensorType()
{
    // Module makers by the marker in the sensor name: their name or their
    // numbered code. Searched in key order, so the first key in byte order
    // that occurs anywhere in the name decides.
    static const std::map<std::string, int8_t> moduleTypeMap = {
        {"_BYD", 10}, {"_FOXCONN", 6}, {"_LG", 5},     {"_LUXVISIONS", 12}, {"_M01", 3},    {"_M02", 6},
        {"_M03", 12}, {"_M04", 9},     {"_M05", 10},   {"_M06", 2},         {"_M07", 5},    {"_M08", 11},
        {"_M09", 8},  {"_OFILM", 2},   {"_QTECH", 8},  {"_SAMSUNG", 9},     {"_SHARP", 11}, {"_SUNNY", 3},
    };
    for (const auto &entry : moduleTypeMap) {
        if (m_sensorName.find(entry.first) != std::string::npos) {
            HAL_LOGI("T:%{public}u GetSensorType<94>: sensorName:%{public}s, moduleType:%{public}d",
                     m_sensorName.c_str(), static_cast<int>(entry.second));
            return entry.second;
        }
    }
    HAL_LOGW("T:%{public}u GetSensorType<98>: sensorName:%{public}s not detected, check if need support arCore",
             m_sensorName.c_str());
    return -1;
}

// Replaces the start of the EEPROM region in place. If `length` is smaller than the region, the
// bytes behind it keep their earlier content.
int32_t SensorSpecification::SaveOtpRawInfo(uint8_t *data, int32_t length)
{
    if (data == nullptr) {
        HAL_LOGE("T:%{public}u SaveOtpRawInfo<600>: %{public}s invaild args", "SaveOtpRawInfo");
        return kExportFailure;
    }
    // A length the region cannot take is refused before anything is copied:
    // a rejected bounded copy would clear the whole EEPROM content.
    if (length < 0 || static_cast<uint32_t>(length) > Layout::kEepromContent.width) {
        HAL_LOGE("T:%{public}u SaveOtpRawInfo<604>: %{public}s, memcpy_s info failed", "SaveOtpRawInfo");
        return kExportFailure;
    }
    if (memcpy_s(m_otpData + Layout::kEepromContent.offset, Layout::kEepromContent.width, data,
                 static_cast<size_t>(length)) != SEC_OK) {
        HAL_LOGE("T:%{public}u SaveOtpRawInfo<604>: %{public}s, memcpy_s info failed", "SaveOtpRawInfo");
        return kExportFailure;
    }
    return 0;
}

int32_t SensorSpecification::SaveOtpFuseid(uint8_t *data, int32_t length)
{
    if (data == nullptr) {
        HAL_LOGE("T:%{public}u SaveOtpFuseid<614>: %{public}s invaild args", "SaveOtpFuseid");
        return kExportFailure;
    }
    // The module says where the serial part starts in the host's buffer. With an offset of 7,
    // bytes 0 to 6 are skipped and the buffer must hold at least 7 plus the field width.
    uint8_t offset = 0;
    if (GetSnOffset(&offset) != 0) {
        HAL_LOGE("T:%{public}u SaveOtpFuseid<620>: %{public}s, GetSnOffset failed", "SaveOtpFuseid");
        return kExportFailure;
    }
    // Both operands are cast to signed so that a negative `length` fails the test; in an unsigned
    // comparison it would turn into a huge value and pass.
    if (static_cast<int32_t>(offset) + static_cast<int32_t>(Layout::kSnFuseIdField.width) > length) {
        HAL_LOGE("T:%{public}u SaveOtpFuseid<625>: %{public}s, otpLength error", "SaveOtpFuseid");
        return kExportFailure;
    }
    if (memcpy_s(m_otpData + Layout::kSnFuseIdField.offset, Layout::kSnFuseIdField.width, data + offset,
                 Layout::kSnFuseIdField.width) != SEC_OK) {
        HAL_LOGE("T:%{public}u SaveOtpFuseid<631>: %{public}s, memcpy_s fuseid module sn failed", "SaveOtpFuseid");
        return kExportFailure;
    }
    return 0;
}

// `otp` must point to a full image of kImageSize bytes, since all of it is copied before the range
// is cut out. `out` stays untouched until that copy has succeeded.
int32_t SensorSpecification::GetFuseidData(const void *otp, camerafuseid_t &out)
{
    if (otp == nullptr) {
        HAL_LOGE("T:%{public}u GetFuseidData<641>: %{public}s invaild args", "GetFuseidData");
        return kExportFailure;
    }
    // The sum is formed in 64 bits because a 32-bit one could wrap: start 0xFFFFFFF0 with length
    // 0x20 would come out as 0x10 and look valid.
    uint32_t start = 0;
    uint32_t length = 0;
    // A location reaching past the image would read beyond the host's buffer.
    if (GetFuseIdInfo(&start, &length) != 0 ||
        static_cast<uint64_t>(start) + length > static_cast<uint64_t>(Layout::kImageSize)) {
        HAL_LOGE("T:%{public}u GetFuseidData<647>: %{public}s, GetFuseIdInfo failed", "GetFuseidData");
        return kExportFailure;
    }
    // Released by hand, so each return below this point needs its own free.
    auto *work = ImageAllocationRefused() ? nullptr : static_cast<uint8_t *>(std::malloc(Layout::kImageSize));
    if (work == nullptr) {
        HAL_LOGE("T:%{public}u GetFuseidData<653>: %{public}s failed to malloc", "GetFuseidData");
        return kExportFailure;
    }
    int rc = memset_s(work, Layout::kImageSize, 0, Layout::kImageSize);
    if (rc != SEC_OK) {
        HAL_LOGE("T:%{public}u GetFuseidData<656>: %{public}s(%{public}d):: return error(%{public}d)", "GetFuseidData",
                 656, rc);
    }
    if (memcpy_s(work, Layout::kImageSize, otp, Layout::kImageSize) != SEC_OK) {
        HAL_LOGE("T:%{public}u GetFuseidData<659>: %{public}s, memcpy otp info fail", "GetFuseidData");
        std::free(work);
        return kExportFailure;
    }
    // Clearing the whole record first leaves zeros behind an id shorter than fuseIdData.
    rc = memset_s(&out, sizeof(out), 0, sizeof(out));
    if (rc != SEC_OK) {
        HAL_LOGE("T:%{public}u GetFuseidData<666>: %{public}s(%{public}d):: return error(%{public}d)", "GetFuseidData",
                 666, rc);
    }
    // The bounded copy is also the check that the module's length fits fuseIdData; a longer one
    // ends in kExportFailure.
    if (memcpy_s(out.fuseIdData, sizeof(out.fuseIdData), work + start, length) != SEC_OK) {
        HAL_LOGE("T:%{public}u GetFuseidData<668>: %{public}s memcpy otp fuse id info fail", "GetFuseidData");
        std::free(work);
        return kExportFailure;
    }
    out.fuseIdLen = static_cast<uint8_t>(length);
    std::free(work);
    return 0;
}

// The text, such as "2024-01-05 09:07:03", takes 19 characters plus the terminator, so `len` must
// be at least 20 for a four-digit year. A shorter buffer makes the formatter return a negative
// value and the result is -1.
int32_t SensorSpecification::GetTime(char *buf, int32_t len)
{
    if (buf == nullptr) {
        return -1;
    }
    const time_t now = detail::g_calendarNow();
    struct tm local {};
    // The reentrant form fills the local struct instead of the C library's shared one, so
    // concurrent callers do not overwrite each other's result.
    if (localtime_r(&now, &local) == nullptr) {
        return -1;
    }
    // Capacity and count widened from the signed length: a negative length
    // becomes a size the formatter refuses.
    const int ret = snprintf_s(buf, static_cast<size_t>(static_cast<int64_t>(len)),
                               static_cast<size_t>(static_cast<int64_t>(len) - 1), "%04d-%02d-%02d %02d:%02d:%02d",
                               local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                               local.tm_sec);
    if (ret < 0) {
        HAL_LOGE("T:%{public}u GetTime<171>: snprintf_s return error(%{public}d)", ret);
        return -1;
    }
    return 0;
}

} // namespace HalCamera
