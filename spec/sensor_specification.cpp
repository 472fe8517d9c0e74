/*
 * Gives the fallback answers a module inherits: the OTP lengths come from members that the
 * module's constructor can fill, while queries with no data here return -1 or an empty vector.
 */
#include "spec/sensor_specification.h"

#include "log/hal_log.h"
#include "spec/test_record_formats.h"

HAL_LOG_UNIT("SensorSpec")

namespace {
R274_TEST_RECORD_CONSTANTS(R274_INIT_PRIO_COMMON_CONSTANTS);
} // namespace

namespace HalCamera {

SensorSpecification::SensorSpecification() : m_otpData {} {}

SensorSpecification::~SensorSpecification() = default;

uint32_t SensorSpecification::GetOTPLength()
{
    return m_otpLength;
}

// Kind 0 selects the main length and kind 4 the second; other kinds return 0, as does a length
// never set.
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

int32_t SensorSpecification::GetOtpDebugInfo(_OtpDebugInfo &)
{
    return -1;
}

void SensorSpecification::GetOtpValue(std::vector<char> &out, const std::string &)
{
    // Emptied so that a reused vector keeps no old bytes.
    out.clear();
}

void SensorSpecification::GetOtpValue(std::vector<uint8_t> &out, const std::string &)
{
    out.clear();
}

int8_t SensorSpecification::GetSensorType()
{
    return -1;
}

int32_t SensorSpecification::GetTime(char *, int32_t)
{
    return -1;
}

} // namespace HalCamera
