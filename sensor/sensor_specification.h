// Services every module class inherits: OTP length, debug info and keyed
// values, sensor type, variable-aperture interpolation, raw-info and fuse-id
// export, and the time text. They reach the module only through the object's
// own slots (GetOTP, GetFuseIdInfo, GetSnOffset).
#ifndef R274_SENSOR_SPECIFICATION_H
#define R274_SENSOR_SPECIFICATION_H

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "sensor/otp_layout.h"
#include "sensor/sensor_specification_base.h"

namespace HalCamera {

class SensorSpecification : public SensorSpecificationBase {
public:
    SensorSpecification();
    ~SensorSpecification() override;

    uint32_t GetOTPLength() override;
    uint32_t GetOTPLength(uint32_t kind) override;
    int32_t GetOtpDebugInfo(_OtpDebugInfo &info) override;
    void GetOtpValue(std::vector<char> &out, const std::string &key) override;
    void GetOtpValue(std::vector<uint8_t> &out, const std::string &key) override;
    int8_t GetSensorType() override;
    int32_t SaveOtpRawInfo(uint8_t *data, int32_t length) override;
    int32_t SaveOtpFuseid(uint8_t *data, int32_t length) override;
    int32_t GetFuseidData(const void *otp, camerafuseid_t &out) override;
    int32_t GetTime(char *buf, int32_t len) override;

    // Variable-aperture interpolation: register the module's code axis and
    // sensitivity-ratio tables (not copied; they must outlive their use),
    // then fill the codes of virtual f-numbers from calibration points.
    int32_t SetVaCalculateData(const float *codeCurve, uint32_t codeCount, const float *sensitivityRatio,
                               uint32_t ratioCount, uint8_t param);
    int32_t VaCodeInterpolate(const _CalibVAInfo *calib, _VirtualVaInfo *info, uint8_t count);
    int32_t CalcVaCodeInterpolate(const _CalibVAInfo *calib, float fNumber, uint8_t lower, uint8_t upper,
                                  float &code);
    void CalcVACode(float sensitivity, uint32_t startIndex, uint32_t endIndex, float &code);

    // Result of the raw-info and fuse-id export on any failure.
    static constexpr int32_t kExportFailure = static_cast<int32_t>(0x80000000);

protected:
    // Cache-line aligned: the virtual-aperture record inside it is then
    // addressable, and the whole-image copies in and out run at the speed
    // of an aligned copy.
    alignas(64) uint8_t m_otpData[OtpLayout::kImageSize];
    std::string_view m_testRecordHead;
    std::string_view m_testRecordTail;
    std::string_view m_testRecordStr;
    std::string_view m_testRecordDate;
    std::string_view m_testRecordDateHour;
    std::string_view m_testRecordHex;
    std::string_view m_testRecordUint;
    const float *m_vaCodeCurve = nullptr;
    const float *m_vaSensitivityRatio = nullptr;
    uint32_t m_vaDataCount = 0;
    uint8_t m_vaDataParam = 0;
    // Both registered tables never decrease and hold no NaN, so a search
    // may bisect instead of scanning (same answer, fewer comparisons).
    bool m_vaTablesMonotone = false;
};

namespace detail {
// Test seam of the static core: the next `n` temporary image allocations of
// the common services report failure. Not exported from the plug-in.
extern uint32_t g_failImageAllocations;
// Test seam of the static core: the calendar clock GetTime reads.
extern time_t (*g_calendarNow)();
} // namespace detail

} // namespace HalCamera

#endif
