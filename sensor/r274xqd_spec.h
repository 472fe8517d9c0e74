// The R274XQD module: the OTP image it keeps (SetOTP, GetOTP), the
// decoders of that image and the module's fixed answers to the host.
#ifndef R274_R274XQD_SPEC_H
#define R274_R274XQD_SPEC_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "sensor/sensor_specification.h"

namespace HalCamera {

class R274XQDSpec : public SensorSpecification {
public:
    R274XQDSpec();
    ~R274XQDSpec() override;

    int32_t SetOTP(const void *otpData) override;
    int32_t GetOTP(void *otpData) override;
    int32_t GetVcmOtpInfo(kxa_af_otp *info, int32_t unused) override;
    int32_t GetOtpInfo(sensor_otp_e type, void *out) override;
    int32_t GetOTPTestResult() override;
    int32_t GetSN(_CameraSn *sn) override;
    int32_t GetVaSN(_CameraSn *sn) override;
    _SharedGyroVendor GetSharedGyroVendor() override;
    int32_t SetSharedGyroMode(uint8_t mode) override;
    bool OemOtpSupport() override;
    int32_t GetE2promStatus() override;
    int32_t GetOtpMiscInfo(sensor_otp_misc_e type, misc_otp_t *out) override;
    bool GetOtpFlag() override;
    bool GetOisSupportFlag() override;
    bool GetOisDownloadFwFlag() override;
    bool IsIndependentDevice() override;
    bool IsSupportFreqAdapt() override;
    int32_t GetSharedGyroPos() override;
    int32_t VendorCodeIndex() override;
    uint32_t GetDesignOtpSize() override;
    int32_t GetFuseIdInfo(uint32_t *offset, uint32_t *length) override;
    int32_t GetSnOffset(uint8_t *offset) override;
    void GetGoldenOtpPath(std::string &path) override;

    // Result of GetFuseIdInfo / GetSnOffset for a null output address.
    static constexpr int32_t kNullOutput = static_cast<int32_t>(0x80000008);
    static constexpr uint8_t kSensorFuseIdOffset = 7; // in the buffer SaveOtpFuseid receives

    // The module's six virtual apertures, computed from the stored image.
    int32_t GetVirtualVaInfo(_VirtualVaInfo *info);

    // Files of the kernel's camera-sensor platform device.
    static constexpr const char *kGyroInfoPath = "/sys/devices/platform/kestor_sensor/gyro_info";
    static constexpr const char *kOisCtrlPath = "/sys/devices/platform/kestor_sensor/ois_ctrl";

protected:
    OtpLayout::OtpReader Image() const { return OtpLayout::OtpReader(m_otpData, sizeof(m_otpData)); }

    // The decoders behind GetOtpInfo, one per record type.
    int32_t GetModIdOtp(modid_otp_t *out);
    int32_t GetVaOtp(va_otp_t *out);
    int32_t GetOisOtp(ois_otp_t *out);
    int32_t GetAfCalibOtp(AFCalibrationOTPData *out);
    int16_t Dac2pos(int16_t lensPos);

    // Steps of filling a serial-number record that went wrong. Only a
    // missing image fails the query; each query reports every step in
    // messages of its own.
    struct SerialFaults {
        bool noImage = false;
        bool clearFailed = false;
        bool copyFailed = false;
    };
    // Fills `sn` with the serial number held in `field` of the stored image.
    int32_t ReadSerial(_CameraSn *sn, OtpLayout::Field field, SerialFaults &faults);

    bool m_otpSaved = false;
    int32_t m_otpTestResult = -1;
    bool m_otpCheckRetry = true;
    bool m_oisDownloadFwFlag = false;
    bool m_oisSupportFlag = true;
    std::map<std::string, _SharedGyroVendor> m_gyroVendorMap;
};

// The library's share of the one specification object (created at load).
extern std::shared_ptr<ISensorSpec> g_specInstance;

} // namespace HalCamera

#endif
