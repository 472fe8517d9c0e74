// The sensor specification interface. The host calls it by slot position:
// slot order is declaration order, so nothing here may be reordered, and
// overloads stand next to each other in slot order.
#ifndef ISENSOR_SPEC_H
#define ISENSOR_SPEC_H

#include <cstdint>
#include <string>
#include <vector>

#include "camera_types.h"

namespace HalCamera {

// Declares the whole call table of a sensor: OTP data, serial numbers, names, OIS, VCM and gyro
// properties, and checks on the module. Every member except the destructor is pure virtual, so a
// concrete sensor has to define all the others before it can be created. Results come back as the
// return value or through pointers and references that the caller supplies. The number beside each
// declaration is its vtable slot, repeated in SpecSlot for code that calls by index; the two must
// agree.
class ISensorSpec {
public:
    // Neither this overload nor slot 2 passes a size, so both sides must already agree on how many
    // bytes otpData spans; slots 1 and 3 pass it explicitly.
    virtual int32_t SetOTP(const void *otpData) = 0;                                          // 0
    virtual int32_t SetOTP(const void *otpData, uint32_t len) = 0;                            // 1
    virtual int32_t GetOTP(void *otpData) = 0;                                                // 2
    virtual int32_t GetOTP(void *otpData, uint32_t len) = 0;                                  // 3
    virtual int32_t GetVcmOtpInfo(kxa_af_otp *info, int32_t unused) = 0;                      // 4
    // out is untyped and comes without a size: type alone tells what is exchanged, so the caller
    // must supply an object that matches it. SetOtpInfo does pass a length.
    virtual int32_t GetOtpInfo(sensor_otp_e type, void *out) = 0;                             // 5
    virtual int32_t SetOtpInfo(sensor_otp_e type, void *buf, uint32_t len) = 0;               // 6
    virtual int32_t GetOtpDebugInfo(_OtpDebugInfo &info) = 0;                                 // 7
    // The last three arguments point to objects of different widths, 32 bits for len and 16 for
    // width and height, so a caller must not substitute plain ints for all of them.
    virtual int32_t GetPdafOtp(void *buf, int32_t *len, uint16_t *width, uint16_t *height) = 0; // 8
    virtual int32_t GetPdafSpcOtp(void *buf) = 0;                                             // 9
    // The overload with kind sits at slot 12, not 11, because GetAfCodeOtp4Stellar lies between
    // them. Moving the pair together would shift slots 11 and 12 and send callers to the wrong
    // method.
    virtual uint32_t GetOTPLength() = 0;                                                      // 10
    virtual int32_t GetAfCodeOtp4Stellar(AfCodeOtp4Stellar *info) = 0;                        // 11
    virtual uint32_t GetOTPLength(uint32_t kind) = 0;                                         // 12
    virtual int32_t GetOTPTestResult() = 0;                                                   // 13
    virtual int32_t GetOTPTestResult(uint32_t kind) = 0;                                      // 14
    virtual bool GetOtpFlag() = 0;                                                            // 15
    virtual bool GetOtpFlag(uint32_t kind) = 0;                                               // 16
    // Returning std::string by value makes the caller pass hidden storage for the result, so a
    // call through the slot must use this exact signature, and both sides need the same
    // std::string layout.
    virtual std::string GetSubSensorName() = 0;                                               // 17
    virtual int32_t GetSensorIndex() = 0;                                                     // 18
    virtual void SetSensorIndex(int32_t index) = 0;                                           // 19
    virtual int32_t GetSubSensorPosition() = 0;                                               // 20
    virtual void SetOisIcNum() = 0;                                                           // 21
    virtual int32_t GetOrientation() = 0;                                                     // 22
    virtual bool GetOisSupportFlag() = 0;                                                     // 23
    // The caller provides a pointer variable and a counter but no float storage: table receives an
    // address, and count goes back by reference. The floats are const to the caller.
    virtual void GetDefaultGyroGain(const float **table, uint32_t &count) = 0;                // 24
    virtual int32_t GetOisDriverIcType() = 0;                                                 // 25
    virtual void SetOtpUseCaseType(uint8_t useCase) = 0;                                      // 26
    // Slots 27 to 30 share one signature, so mixing up their numbers compiles and calls without
    // complaint but reaches the wrong method. Their size is signed, unlike the uint32_t lengths of
    // slots 1 and 3.
    virtual int32_t GetPdafSpcmOtp(uint8_t *buf, int32_t size) = 0;                           // 27
    virtual int32_t GetPdafDccOtp(uint8_t *buf, int32_t size) = 0;                            // 28
    virtual int32_t GetPdafSlopeOtp(uint8_t *buf, int32_t size) = 0;                          // 29
    virtual int32_t GetDepthOTP(uint8_t *buf, int32_t size) = 0;                              // 30
    virtual int32_t GetTorchBrightness() = 0;                                                 // 31
    virtual int32_t GetSN(_CameraSn *sn) = 0;                                                 // 32
    virtual int32_t GetSN(_CameraSn *sn, uint32_t kind) = 0;                                  // 33
    virtual int32_t GetVaSN(_CameraSn *sn) = 0;                                               // 34
    virtual bool IsFactoryVersion() = 0;                                                      // 35
    virtual void SetFactoryVersion(bool factory) = 0;                                         // 36
    virtual int32_t GetModuleType() = 0;                                                      // 37
    virtual void SetVersion(int32_t version) = 0;                                             // 38
    virtual _SharedGyroVendor GetSharedGyroVendor() = 0;                                      // 39
    virtual int32_t SetSharedGyroMode(uint8_t mode) = 0;                                      // 40
    virtual int32_t GetSharedGyroPos() = 0;                                                   // 41
    virtual bool GetOisDownloadFwFlag() = 0;                                                  // 42
    virtual void SetFPGA(bool fpga) = 0;                                                      // 43
    virtual bool IsFPGA() = 0;                                                                // 44
    virtual bool CheckSensorValid(const char *name) = 0;                                      // 45
    virtual bool IsIndependentDevice() = 0;                                                   // 46
    virtual bool IsSupportFreqAdapt() = 0;                                                    // 47
    // The name is passed by value, so the implementation has its own copy and can move from it
    // without touching the caller's string. GetSensorName instead works on a string the caller
    // owns.
    virtual void SetSensorName(std::string name) = 0;                                         // 48
    virtual void GetSensorName(std::string &name) = 0;                                        // 49
    virtual int8_t GetSensorType() = 0;                                                       // 50
    virtual int32_t GetChipId() = 0;                                                          // 51
    virtual bool IsPublishedCamera() = 0;                                                     // 52
    virtual bool IsNeedMipiSwitch(int32_t a, int32_t b) = 0;                                  // 53
    virtual bool IsNeedFpcCheck() = 0;                                                        // 54
    virtual bool IsNeedChangeSensorName() = 0;                                                // 55
    // The two overloads differ only in element type. char and uint8_t are distinct types in C++,
    // so each vector picks its own slot, 56 or 57, and neither converts to the other.
    virtual void GetOtpValue(std::vector<char> &out, const std::string &key) = 0;             // 56
    virtual void GetOtpValue(std::vector<uint8_t> &out, const std::string &key) = 0;          // 57
    virtual void UpdateSensorName4PQ(std::string &name) = 0;                                  // 58
    virtual int32_t UpdateSensorNameByModulecode(std::string &name) = 0;                      // 59
    virtual bool NeedCheckSn() = 0;                                                           // 60
    virtual bool CheckSn(_CameraSn &sn) = 0;                                                  // 61
    virtual int32_t GetTofLatinErrStatus(const uint8_t *buf, uint32_t len) = 0;               // 62
    // A float comes back in a floating-point register on common 64-bit ABIs, so this slot cannot
    // be called through the int32_t signature of its neighbours 62 and 64, though the arguments
    // are the same.
    virtual float GetSensorTemperature(const uint8_t *buf, uint32_t len) = 0;                 // 63
    virtual int32_t GetCurrent(const uint8_t *buf, uint32_t len) = 0;                         // 64
    virtual bool NeedSkipMatchId() = 0;                                                       // 65
    virtual bool IsAgingMod() = 0;                                                            // 66
    virtual bool OemOtpSupport() = 0;                                                         // 67
    virtual int32_t GetFuseIdInfo(uint32_t *offset, uint32_t *length) = 0;                    // 68
    virtual int32_t VendorCodeIndex() = 0;                                                    // 69
    virtual int32_t GetSnOffset(uint8_t *offset) = 0;                                         // 70
    virtual int32_t GetE2promStatus() = 0;                                                    // 71
    virtual void GetGoldenOtpPath(std::string &path) = 0;                                     // 72
    virtual uint32_t GetDesignOtpSize() = 0;                                                  // 73
    virtual int32_t GetOtpMiscInfo(sensor_otp_misc_e type, misc_otp_t *out) = 0;              // 74
    virtual int32_t GetTofDriverIcType() = 0;                                                 // 75
    virtual bool GetVcmUpdateFwFlag() = 0;                                                    // 76
    virtual int32_t GetVcmFwParams(VcmCfgParams &params) = 0;                                 // 77
    virtual void GetVcmFwPath(std::string &path) = 0;                                         // 78
    virtual int32_t SaveOtpRawInfo(uint8_t *data, int32_t length) = 0;                        // 79
    virtual int32_t SaveOtpFuseid(uint8_t *data, int32_t length) = 0;                         // 80
    // otp arrives without a length, so the implementation has to know by itself how far it may
    // read.
    virtual int32_t GetFuseidData(const void *otp, camerafuseid_t &out) = 0;                  // 81
    // The destructor takes two slots, one that only destroys the object and one that also frees
    // it, so GetTime below lands on 84 rather than 83. Moving the destructor to the end would
    // renumber GetTime.
    virtual ~ISensorSpec() = default;                                                         // 82, 83
    // A new method can only be added after this one: it would get slot 85, and Count would have to
    // become 86.
    virtual int32_t GetTime(char *buf, int32_t len) = 0;                                      // 84
};

// Slot numbers the host calls by, for host-side code and the ABI tests.
namespace SpecSlot {
// A plain enum with an int base converts to an array index without a cast. Overloads need names of
// their own here, such as SetOTP for slot 0 and SetOTPLen for slot 1.
enum : int {
    SetOTP = 0, SetOTPLen = 1, GetOTP = 2, GetOTPLen = 3, GetVcmOtpInfo = 4, GetOtpInfo = 5, SetOtpInfo = 6,
    GetOtpDebugInfo = 7, GetPdafOtp = 8, GetPdafSpcOtp = 9, GetOTPLength = 10, GetAfCodeOtp4Stellar = 11,
    GetOTPLengthKind = 12, GetOTPTestResult = 13, GetOTPTestResultKind = 14, GetOtpFlag = 15, GetOtpFlagKind = 16,
    GetSubSensorName = 17, GetSensorIndex = 18, SetSensorIndex = 19, GetSubSensorPosition = 20, SetOisIcNum = 21,
    GetOrientation = 22, GetOisSupportFlag = 23, GetDefaultGyroGain = 24, GetOisDriverIcType = 25,
    SetOtpUseCaseType = 26, GetPdafSpcmOtp = 27, GetPdafDccOtp = 28, GetPdafSlopeOtp = 29, GetDepthOTP = 30,
    GetTorchBrightness = 31, GetSN = 32, GetSNKind = 33, GetVaSN = 34, IsFactoryVersion = 35, SetFactoryVersion = 36,
    GetModuleType = 37, SetVersion = 38, GetSharedGyroVendor = 39, SetSharedGyroMode = 40, GetSharedGyroPos = 41,
    GetOisDownloadFwFlag = 42, SetFPGA = 43, IsFPGA = 44, CheckSensorValid = 45, IsIndependentDevice = 46,
    IsSupportFreqAdapt = 47, SetSensorName = 48, GetSensorName = 49, GetSensorType = 50, GetChipId = 51,
    IsPublishedCamera = 52, IsNeedMipiSwitch = 53, IsNeedFpcCheck = 54, IsNeedChangeSensorName = 55,
    GetOtpValueChar = 56, GetOtpValueByte = 57, UpdateSensorName4PQ = 58, UpdateSensorNameByModulecode = 59,
    NeedCheckSn = 60, CheckSn = 61, GetTofLatinErrStatus = 62, GetSensorTemperature = 63, GetCurrent = 64,
    NeedSkipMatchId = 65, IsAgingMod = 66, OemOtpSupport = 67, GetFuseIdInfo = 68, VendorCodeIndex = 69,
    GetSnOffset = 70, GetE2promStatus = 71, GetGoldenOtpPath = 72, GetDesignOtpSize = 73, GetOtpMiscInfo = 74,
    GetTofDriverIcType = 75, GetVcmUpdateFwFlag = 76, GetVcmFwParams = 77, GetVcmFwPath = 78, SaveOtpRawInfo = 79,
    SaveOtpFuseid = 80, GetFuseidData = 81, Destructor = 82, DeletingDestructor = 83, GetTime = 84,
    // One past the last slot, since numbering runs from 0 to 84.
    Count = 85
};
} // namespace SpecSlot

} // namespace HalCamera

#endif
