/*
 * Supplies the default answers of a sensor specification, which a module class replaces where it
 * has something to say. Construction fills the map from module id to module name out of a fixed
 * table. Most other methods ignore their arguments and return a constant, while a few setters and
 * getters share plain members such as the sensor name, index and version. A default that returns 0
 * has not necessarily filled its output, so callers should initialise what they pass in.
 */
#include "sensor/sensor_specification_base.h"

namespace HalCamera {

// Ids 10 to 12 have no row, and 13 and 14 share one name. The size is written out: a twelfth row
// will not compile until it is raised, while removing a row without lowering it leaves a defaulted
// entry that the constructor would insert too.
const ModuleNameRow kModuleNameTable[11] = {
    {1, CAM_MODULE_NAME_3},  {2, CAM_MODULE_NAME_6},   {3, CAM_MODULE_NAME_12}, {4, CAM_MODULE_NAME_17},
    {5, CAM_MODULE_NAME_10}, {6, CAM_MODULE_NAME_2},   {7, CAM_MODULE_NAME_5},  {8, CAM_MODULE_NAME_11},
    {9, CAM_MODULE_NAME_8},  {13, CAM_MODULE_NAME_18}, {14, CAM_MODULE_NAME_18},
};

SensorSpecificationBase::SensorSpecificationBase()
{
    m_moduleNameMap.max_load_factor(1.0f);
    for (const ModuleNameRow &row : kModuleNameTable) {
        // insert keeps the entry already there, so if an id were repeated in the table the earlier
        // row would win.
        m_moduleNameMap.insert({row.moduleId, row.name});
    }
}

SensorSpecificationBase::~SensorSpecificationBase() = default;

// Accepts the image without storing it; a module that keeps one overrides this.
int32_t SensorSpecificationBase::SetOTP(const void *) { return 0; }
int32_t SensorSpecificationBase::SetOTP(const void *, uint32_t) { return 0; }
// Reports success without writing the buffer. The common services read the image through this
// slot, so a module that uses them must override it and fill the whole image.
int32_t SensorSpecificationBase::GetOTP(void *) { return 0; }
int32_t SensorSpecificationBase::GetOTP(void *, uint32_t) { return 0; }
// The decoders answer -1 for a record the module does not have, and leave the output alone.
int32_t SensorSpecificationBase::GetVcmOtpInfo(kxa_af_otp *, int32_t) { return -1; }
int32_t SensorSpecificationBase::GetOtpInfo(sensor_otp_e, void *) { return -1; }
int32_t SensorSpecificationBase::SetOtpInfo(sensor_otp_e, void *, uint32_t) { return -1; }
// Unlike the decoders above, the two PDAF queries here answer 0 with their outputs unwritten, so
// the result alone does not show that data arrived.
int32_t SensorSpecificationBase::GetPdafOtp(void *, int32_t *, uint16_t *, uint16_t *) { return 0; }
int32_t SensorSpecificationBase::GetPdafSpcOtp(void *) { return 0; }
int32_t SensorSpecificationBase::GetAfCodeOtp4Stellar(AfCodeOtp4Stellar *) { return -1; }
int32_t SensorSpecificationBase::GetOTPTestResult() { return 0; }
int32_t SensorSpecificationBase::GetOTPTestResult(uint32_t) { return 0; }
bool SensorSpecificationBase::GetOtpFlag() { return true; }
bool SensorSpecificationBase::GetOtpFlag(uint32_t) { return true; }
std::string SensorSpecificationBase::GetSubSensorName() { return std::string(); }
int32_t SensorSpecificationBase::GetSensorIndex() { return m_sensorIndex; }
void SensorSpecificationBase::SetSensorIndex(int32_t index) { m_sensorIndex = index; }
int32_t SensorSpecificationBase::GetSubSensorPosition() { return 0xFFFF; }
void SensorSpecificationBase::SetOisIcNum() {}
int32_t SensorSpecificationBase::GetOrientation() { return 0; }
bool SensorSpecificationBase::GetOisSupportFlag() { return false; }
// Leaves both the pointer and the count as the caller set them.
void SensorSpecificationBase::GetDefaultGyroGain(const float **, uint32_t &) {}
int32_t SensorSpecificationBase::GetOisDriverIcType() { return 0; }

void SensorSpecificationBase::SetOtpUseCaseType(uint8_t useCase)
{
    // Only use case 2 is announced to the module; the flag is never cleared.
    if (useCase == 2) {
        m_otpUseCaseFlag = 1;
    }
}

int32_t SensorSpecificationBase::GetPdafSpcmOtp(uint8_t *, int32_t) { return -1; }
int32_t SensorSpecificationBase::GetPdafDccOtp(uint8_t *, int32_t) { return -1; }
int32_t SensorSpecificationBase::GetPdafSlopeOtp(uint8_t *, int32_t) { return -1; }
int32_t SensorSpecificationBase::GetDepthOTP(uint8_t *, int32_t) { return -1; }
int32_t SensorSpecificationBase::GetTorchBrightness() { return m_torchBrightness; }
int32_t SensorSpecificationBase::GetSN(_CameraSn *) { return -1; }
int32_t SensorSpecificationBase::GetSN(_CameraSn *, uint32_t) { return -1; }
int32_t SensorSpecificationBase::GetVaSN(_CameraSn *) { return -1; }
bool SensorSpecificationBase::IsFactoryVersion() { return m_isFactoryVersion; }
void SensorSpecificationBase::SetFactoryVersion(bool factory) { m_isFactoryVersion = factory; }
int32_t SensorSpecificationBase::GetModuleType() { return 0; }
void SensorSpecificationBase::SetVersion(int32_t version) { m_version = version; }
// The shared-gyro defaults belong together: the vendor is reported as unsupported, yet setting a
// mode still returns 0. Check the vendor rather than the result of the mode call.
_SharedGyroVendor SensorSpecificationBase::GetSharedGyroVendor() { return SHARED_GYRO_VENDOR_UNSUPPORTED; }
int32_t SensorSpecificationBase::SetSharedGyroMode(uint8_t) { return 0; }
int32_t SensorSpecificationBase::GetSharedGyroPos() { return 1; }
bool SensorSpecificationBase::GetOisDownloadFwFlag() { return false; }
void SensorSpecificationBase::SetFPGA(bool fpga) { m_isFPGA = fpga; }
bool SensorSpecificationBase::IsFPGA() { return m_isFPGA; }
// The name is not read, so a null pointer is accepted as well.
bool SensorSpecificationBase::CheckSensorValid(const char *) { return true; }
bool SensorSpecificationBase::IsIndependentDevice() { return false; }
bool SensorSpecificationBase::IsSupportFreqAdapt() { return false; }
// Taken by value and moved in, so the object holds its own string. GetSensorType searches this
// name.
void SensorSpecificationBase::SetSensorName(std::string name) { m_sensorName = std::move(name); }
void SensorSpecificationBase::GetSensorName(std::string &name) { name = m_sensorName; }
int32_t SensorSpecificationBase::GetChipId() { return 0xFFFF; }
bool SensorSpecificationBase::IsPublishedCamera() { return true; }
bool SensorSpecificationBase::IsNeedMipiSwitch(int32_t, int32_t) { return false; }
bool SensorSpecificationBase::IsNeedFpcCheck() { return false; }
bool SensorSpecificationBase::IsNeedChangeSensorName() { return false; }
// The name passed in is left unchanged, here and in the module-code variant below, which still
// returns 0.
void SensorSpecificationBase::UpdateSensorName4PQ(std::string &) {}
int32_t SensorSpecificationBase::UpdateSensorNameByModulecode(std::string &) { return 0; }
// By default no serial check is asked for and a check made anyway passes. A module that needs one
// has to override both methods.
bool SensorSpecificationBase::NeedCheckSn() { return false; }
bool SensorSpecificationBase::CheckSn(_CameraSn &) { return true; }
int32_t SensorSpecificationBase::GetTofLatinErrStatus(const uint8_t *, uint32_t) { return 0; }
float SensorSpecificationBase::GetSensorTemperature(const uint8_t *, uint32_t) { return 0.0f; }
int32_t SensorSpecificationBase::GetCurrent(const uint8_t *, uint32_t) { return 0; }
bool SensorSpecificationBase::NeedSkipMatchId() { return false; }
bool SensorSpecificationBase::IsAgingMod() { return false; }
bool SensorSpecificationBase::OemOtpSupport() { return false; }
// The outputs are not written. SaveOtpFuseid and GetFuseidData use a location only when the result
// is 0, so an override may return 0 only after filling in its outputs.
int32_t SensorSpecificationBase::GetFuseIdInfo(uint32_t *, uint32_t *) { return kNoFuseIdInfo; }
int32_t SensorSpecificationBase::VendorCodeIndex() { return 0; }
int32_t SensorSpecificationBase::GetSnOffset(uint8_t *) { return kNoFuseIdInfo; }
int32_t SensorSpecificationBase::GetE2promStatus() { return 0; }
void SensorSpecificationBase::GetGoldenOtpPath(std::string &) {}
uint32_t SensorSpecificationBase::GetDesignOtpSize() { return 0; }
int32_t SensorSpecificationBase::GetOtpMiscInfo(sensor_otp_misc_e, misc_otp_t *) { return -1; }
int32_t SensorSpecificationBase::GetTofDriverIcType() { return 0; }
// The lens-firmware defaults agree with each other: no update wanted, no parameters, path
// untouched. A module that turns the flag on must supply the other two as well.
bool SensorSpecificationBase::GetVcmUpdateFwFlag() { return false; }
int32_t SensorSpecificationBase::GetVcmFwParams(VcmCfgParams &) { return -1; }
void SensorSpecificationBase::GetVcmFwPath(std::string &) {}
// SensorSpecification overrides these three with real exports. A class derived directly from this
// base gets 0 although nothing was saved or filled in.
int32_t SensorSpecificationBase::SaveOtpRawInfo(uint8_t *, int32_t) { return 0; }
int32_t SensorSpecificationBase::SaveOtpFuseid(uint8_t *, int32_t) { return 0; }
int32_t SensorSpecificationBase::GetFuseidData(const void *, camerafuseid_t &) { return 0; }

} // namespace HalCamera
