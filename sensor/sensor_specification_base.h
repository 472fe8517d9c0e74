// Default answers of every ISensorSpec operation, and the settings the host
// pushes in. A module class overrides only what it has.
#ifndef R274_SENSOR_SPECIFICATION_BASE_H
#define R274_SENSOR_SPECIFICATION_BASE_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "isensor_spec.h"

namespace HalCamera {

// Each override keeps the table position that ISensorSpec gave it, so reordering the declarations
// here moves no slot. GetOTPLength, GetOtpDebugInfo, GetOtpValue, GetSensorType and GetTime are
// not declared here; SensorSpecification, which derives from this class, overrides them.
class SensorSpecificationBase : public ISensorSpec {
public:
    SensorSpecificationBase();
    ~SensorSpecificationBase() override;
    // Deleting the copy here also removes the implicit copy of derived classes, so a module object
    // is shared through its pointer and its state is not duplicated.
    SensorSpecificationBase(const SensorSpecificationBase &) = delete;
    SensorSpecificationBase &operator=(const SensorSpecificationBase &) = delete;

    // A derived class that declares just one of the two SetOTP forms hides the other for calls
    // through its own type, unless it adds a using-declaration. Calls through ISensorSpec still
    // see both.
    int32_t SetOTP(const void *otpData) override;
    int32_t SetOTP(const void *otpData, uint32_t len) override;
    int32_t GetOTP(void *otpData) override;
    int32_t GetOTP(void *otpData, uint32_t len) override;
    int32_t GetVcmOtpInfo(kxa_af_otp *info, int32_t unused) override;
    int32_t GetOtpInfo(sensor_otp_e type, void *out) override;
    int32_t SetOtpInfo(sensor_otp_e type, void *buf, uint32_t len) override;
    int32_t GetPdafOtp(void *buf, int32_t *len, uint16_t *width, uint16_t *height) override;
    int32_t GetPdafSpcOtp(void *buf) override;
    int32_t GetAfCodeOtp4Stellar(AfCodeOtp4Stellar *info) override;
    int32_t GetOTPTestResult() override;
    int32_t GetOTPTestResult(uint32_t kind) override;
    bool GetOtpFlag() override;
    bool GetOtpFlag(uint32_t kind) override;
    std::string GetSubSensorName() override;
    int32_t GetSensorIndex() override;
    void SetSensorIndex(int32_t index) override;
    int32_t GetSubSensorPosition() override;
    void SetOisIcNum() override;
    int32_t GetOrientation() override;
    bool GetOisSupportFlag() override;
    // Hands out a pointer and a count instead of filling a buffer, so the table must stay alive
    // for as long as the caller reads it.
    void GetDefaultGyroGain(const float **table, uint32_t &count) override;
    int32_t GetOisDriverIcType() override;
    void SetOtpUseCaseType(uint8_t useCase) override;
    int32_t GetPdafSpcmOtp(uint8_t *buf, int32_t size) override;
    int32_t GetPdafDccOtp(uint8_t *buf, int32_t size) override;
    int32_t GetPdafSlopeOtp(uint8_t *buf, int32_t size) override;
    int32_t GetDepthOTP(uint8_t *buf, int32_t size) override;
    int32_t GetTorchBrightness() override;
    int32_t GetSN(_CameraSn *sn) override;
    int32_t GetSN(_CameraSn *sn, uint32_t kind) override;
    int32_t GetVaSN(_CameraSn *sn) override;
    bool IsFactoryVersion() override;
    void SetFactoryVersion(bool factory) override;
    int32_t GetModuleType() override;
    void SetVersion(int32_t version) override;
    _SharedGyroVendor GetSharedGyroVendor() override;
    int32_t SetSharedGyroMode(uint8_t mode) override;
    int32_t GetSharedGyroPos() override;
    bool GetOisDownloadFwFlag() override;
    void SetFPGA(bool fpga) override;
    bool IsFPGA() override;
    bool CheckSensorValid(const char *name) override;
    bool IsIndependentDevice() override;
    bool IsSupportFreqAdapt() override;
    void SetSensorName(std::string name) override;
    void GetSensorName(std::string &name) override;
    int32_t GetChipId() override;
    bool IsPublishedCamera() override;
    bool IsNeedMipiSwitch(int32_t a, int32_t b) override;
    bool IsNeedFpcCheck() override;
    bool IsNeedChangeSensorName() override;
    void UpdateSensorName4PQ(std::string &name) override;
    int32_t UpdateSensorNameByModulecode(std::string &name) override;
    bool NeedCheckSn() override;
    bool CheckSn(_CameraSn &sn) override;
    int32_t GetTofLatinErrStatus(const uint8_t *buf, uint32_t len) override;
    float GetSensorTemperature(const uint8_t *buf, uint32_t len) override;
    int32_t GetCurrent(const uint8_t *buf, uint32_t len) override;
    bool NeedSkipMatchId() override;
    bool IsAgingMod() override;
    bool OemOtpSupport() override;
    // R274XQDSpec writes both outputs and returns 0. kNoFuseIdInfo is negative once cast:
    // 0x8000000A becomes -2147483638.
    int32_t GetFuseIdInfo(uint32_t *offset, uint32_t *length) override;
    int32_t VendorCodeIndex() override;
    // The output is one byte wide, so only offsets 0 to 255 can be reported.
    int32_t GetSnOffset(uint8_t *offset) override;
    int32_t GetE2promStatus() override;
    void GetGoldenOtpPath(std::string &path) override;
    uint32_t GetDesignOtpSize() override;
    int32_t GetOtpMiscInfo(sensor_otp_misc_e type, misc_otp_t *out) override;
    int32_t GetTofDriverIcType() override;
    bool GetVcmUpdateFwFlag() override;
    int32_t GetVcmFwParams(VcmCfgParams &params) override;
    void GetVcmFwPath(std::string &path) override;
    int32_t SaveOtpRawInfo(uint8_t *data, int32_t length) override;
    int32_t SaveOtpFuseid(uint8_t *data, int32_t length) override;
    int32_t GetFuseidData(const void *otp, camerafuseid_t &out) override;

    // Result of the fuse-id location queries when a module has none.
    static constexpr int32_t kNoFuseIdInfo = static_cast<int32_t>(0x8000000A);

protected:
    // Holds at most one name per id and has no defined iteration order; code that depends on the
    // row order must walk kModuleNameTable instead.
    std::unordered_map<uint8_t, _camModuleName> m_moduleNameMap;
    // Stays 0 until a module constructor sets it. R274XQDSpec stores 57432, which GetOTPLength()
    // and GetOTPLength(0) then return.
    uint32_t m_otpLength = 0;
    // Returned by GetOTPLength(4). The R274XQDSpec constructor does not set it.
    uint32_t m_secondOtpLength = 0;
    int32_t m_torchBrightness = 0;
    // Starts true, so an object counts as a factory version until this is cleared.
    bool m_isFactoryVersion = true;
    int32_t m_version = 0;
    bool m_isFPGA = false;
    std::string m_sensorName = "default";
    uint8_t m_otpUseCaseFlag = 0;
    // Remains -1 until an index is stored; R274XQDSpec::SetOTP logs the value as it stands.
    int32_t m_sensorIndex = -1;
};

// Module names by module id, inserted in this order at construction.
struct ModuleNameRow {
    uint8_t moduleId;
    _camModuleName name;
};
// The extent is part of the declared type, so including files can loop over the table with a
// range-for. The definition must match it: a twelfth initialiser does not compile, and a missing
// one leaves a zeroed row with id 0.
extern const ModuleNameRow kModuleNameTable[11];

} // namespace HalCamera

#endif
