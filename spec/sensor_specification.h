// Services every module class inherits: OTP length, debug info and keyed
// values, sensor type, variable-aperture interpolation, raw-info and fuse-id
// export, and the time text. They reach the module only through the object's
// own slots (GetOTP, GetFuseIdInfo, GetSnOffset).
#ifndef R274_SENSOR_SPECIFICATION_H
#define R274_SENSOR_SPECIFICATION_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "spec/otp_layout.h"
#include "spec/sensor_specification_base.h"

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
    int32_t GetTime(char *buf, int32_t len) override;

protected:
    uint8_t m_otpData[OtpLayout::kImageSize];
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
};

} // namespace HalCamera

#endif
