// Records and enumerations exchanged with the camera host. The host reads
// the records at fixed offsets, so each one is pinned by static_asserts.
#ifndef CAMERA_TYPES_H
#define CAMERA_TYPES_H

#include <cstddef>
#include <cstdint>

// Fuse id of the module, extracted from a host OTP image (81 bytes).
struct camerafuseid_t {
    uint8_t fuseIdData[80]; // fuse-id bytes, zero beyond fuseIdLen
    uint8_t fuseIdLen;
};
static_assert(sizeof(camerafuseid_t) == 81, "camerafuseid_t is 81 bytes");
static_assert(offsetof(camerafuseid_t, fuseIdData) == 0 && offsetof(camerafuseid_t, fuseIdLen) == 80,
              "camerafuseid_t layout");

namespace HalCamera {

// OTP record types served by GetOtpInfo.
enum sensor_otp_e : int32_t {
    OTP_MODULE_INFO = 0, // modid_otp_t
    OTP_VA_CALIB = 6,    // va_otp_t
    OTP_OIS_CALIB = 12,  // ois_otp_t
    OTP_AF_CALIB = 35,   // AFCalibrationOTPData
};
static_assert(sizeof(sensor_otp_e) == 4, "sensor_otp_e is a 32-bit value");

// Miscellaneous OTP values served by GetOtpMiscInfo.
enum sensor_otp_misc_e : int32_t {
    OTP_MISC_SUN_DETECT = 0,
};
static_assert(sizeof(sensor_otp_misc_e) == 4, "sensor_otp_misc_e is a 32-bit value");

// Vendors of a gyroscope that the module shares with other sensors.
enum _SharedGyroVendor : int32_t {
    SHARED_GYRO_VENDOR_NO_MODE_1 = 1,   // takes no stabiliser mode
    SHARED_GYRO_VENDOR_NO_MODE_5 = 5,   // takes no stabiliser mode
    SHARED_GYRO_VENDOR_S002_006 = 11,   // "kestor,gyro_s002_006"
    SHARED_GYRO_VENDOR_S008_003 = 12,   // "kestor,gyro_s008_003"
    SHARED_GYRO_VENDOR_UNSUPPORTED = 15 // none supported, or unreadable
};
static_assert(sizeof(_SharedGyroVendor) == 4, "_SharedGyroVendor is 4 bytes");

// Camera module maker names by module id (only the values matter).
enum _camModuleName : int32_t {
    CAM_MODULE_NAME_2 = 2,
    CAM_MODULE_NAME_3 = 3,
    CAM_MODULE_NAME_5 = 5,
    CAM_MODULE_NAME_6 = 6,
    CAM_MODULE_NAME_8 = 8,
    CAM_MODULE_NAME_10 = 10,
    CAM_MODULE_NAME_11 = 11,
    CAM_MODULE_NAME_12 = 12,
    CAM_MODULE_NAME_17 = 17,
    CAM_MODULE_NAME_18 = 18,
};
static_assert(sizeof(_camModuleName) == 4, "_camModuleName is 4 bytes");

// Serial number record (41 bytes, byte-aligned).
struct _CameraSn {
    uint8_t sn[40]; // serial number bytes, not terminated, zero after snLen
    uint8_t snLen;
};
static_assert(sizeof(_CameraSn) == 41, "_CameraSn is 41 bytes");
static_assert(offsetof(_CameraSn, sn) == 0 && offsetof(_CameraSn, snLen) == 40, "_CameraSn layout");

// Module information (GetOtpInfo type 0), 44 bytes.
struct modid_otp_t {
    uint8_t modInfo[38]; // OTP bytes 0x0000..0x0025
    uint8_t reserved[2];
    uint32_t modInfoLen;
};
static_assert(sizeof(modid_otp_t) == 44, "modid_otp_t is 44 bytes");
static_assert(offsetof(modid_otp_t, modInfo) == 0 && offsetof(modid_otp_t, modInfoLen) == 40, "modid_otp_t layout");

// One calibrated aperture of the variable-aperture record.
struct va_otp_entry_t {
    float fNumber;
    uint16_t codeFirst;
    uint16_t codeSecond;
    uint32_t apertureByte;
};
static_assert(sizeof(va_otp_entry_t) == 12, "va_otp_t entry is 12 bytes");
static_assert(offsetof(va_otp_entry_t, fNumber) == 0 && offsetof(va_otp_entry_t, codeFirst) == 4 &&
                  offsetof(va_otp_entry_t, codeSecond) == 6 && offsetof(va_otp_entry_t, apertureByte) == 8,
              "va_otp_t entry layout");

// Variable-aperture calibration (GetOtpInfo type 6), 52 bytes.
struct va_otp_t {
    uint32_t num;
    va_otp_entry_t entry[4]; // f/1.4, f/2.0, f/2.8, f/4.0
};
static_assert(sizeof(va_otp_t) == 52, "va_otp_t is 52 bytes");
static_assert(offsetof(va_otp_t, num) == 0 && offsetof(va_otp_t, entry) == 4, "va_otp_t layout");

// Optical-image-stabiliser calibration (GetOtpInfo type 12).
struct ois_otp_t {
    uint8_t otpByte0046; // OTP byte 0x0046
    uint8_t otpByte0044; // OTP byte 0x0044
    uint8_t reserved0[2];
    uint32_t otpByte0038; // OTP byte 0x0038, zero-extended
    uint8_t reserved1[164];
    uint16_t moduleVendorId; // OTP bytes 0x0003..0x0004, big-endian
    uint8_t reserved2[2];
    uint16_t otpWord0047; // OTP bytes 0x0047..0x0048, big-endian
    uint8_t oisCalib[208]; // OTP bytes 0x4B2E..0x4BFD
    uint8_t reserved3[192];
    uint8_t otpUseCaseFlag;
    uint8_t reserved4[1];
};
static_assert(offsetof(ois_otp_t, otpByte0046) == 0 && offsetof(ois_otp_t, otpByte0044) == 1 &&
                  offsetof(ois_otp_t, otpByte0038) == 4 && offsetof(ois_otp_t, moduleVendorId) == 172 &&
                  offsetof(ois_otp_t, otpWord0047) == 176 && offsetof(ois_otp_t, oisCalib) == 178 &&
                  offsetof(ois_otp_t, otpUseCaseFlag) == 578,
              "ois_otp_t layout");
static_assert(sizeof(ois_otp_t) == 580, "ois_otp_t is 580 bytes");

// One auto-focus calibration point.
struct AFCalibrationPoint {
    int16_t targetDistance;
    int16_t lensPos;
    int16_t temperature;
};
static_assert(sizeof(AFCalibrationPoint) == 6 && offsetof(AFCalibrationPoint, targetDistance) == 0 &&
                  offsetof(AFCalibrationPoint, lensPos) == 2 && offsetof(AFCalibrationPoint, temperature) == 4,
              "AF point layout");

// Auto-focus calibration (GetOtpInfo type 35); the first 38 bytes are written.
struct AFCalibrationOTPData {
    int32_t version;        // 1
    int32_t reservedAllSet; // -1
    uint32_t num;           // number of points that follow
    uint16_t driverIcTypeCode;
    AFCalibrationPoint points[4];
    uint8_t reserved[2];
};
static_assert(offsetof(AFCalibrationOTPData, version) == 0 && offsetof(AFCalibrationOTPData, reservedAllSet) == 4 &&
                  offsetof(AFCalibrationOTPData, num) == 8 && offsetof(AFCalibrationOTPData, driverIcTypeCode) == 12 &&
                  offsetof(AFCalibrationOTPData, points) == 14,
              "AFCalibrationOTPData layout");
static_assert(sizeof(AFCalibrationOTPData) == 40, "AFCalibrationOTPData is 40 bytes");
static_assert(offsetof(AFCalibrationOTPData, points) + 4 * sizeof(AFCalibrationPoint) == 38,
              "the four points end at byte 38");

// Voice-coil-motor range (GetVcmOtpInfo).
struct kxa_af_otp {
    uint32_t startCode;
    uint32_t endCode;
    uint8_t reserved[32];
    uint32_t otpByte0038; // OTP byte 0x0038, zero-extended
    uint32_t otpByte003A; // OTP byte 0x003A, zero-extended
    uint32_t otpByte0035; // OTP byte 0x0035, zero-extended
};
static_assert(offsetof(kxa_af_otp, startCode) == 0 && offsetof(kxa_af_otp, endCode) == 4 &&
                  offsetof(kxa_af_otp, otpByte0038) == 40 && offsetof(kxa_af_otp, otpByte003A) == 44 &&
                  offsetof(kxa_af_otp, otpByte0035) == 48,
              "kxa_af_otp layout");
static_assert(sizeof(kxa_af_otp) == 52, "kxa_af_otp is 52 bytes");

// Miscellaneous OTP values (GetOtpMiscInfo).
struct misc_otp_t {
    uint8_t sunDetectState;
};
static_assert(sizeof(misc_otp_t) == 1 && offsetof(misc_otp_t, sunDetectState) == 0, "misc_otp_t layout");

// OTP debug summary (GetOtpDebugInfo), 45 bytes, byte-packed.
struct __attribute__((packed)) _OtpDebugInfo {
    uint8_t otpHead[5];
    uint16_t otpWord0;
    uint16_t otpWord1;
    uint16_t otpWord2;
    uint16_t otpWord3;
    uint8_t rest[32];
};
static_assert(sizeof(_OtpDebugInfo) == 45, "_OtpDebugInfo is 45 bytes");
static_assert(offsetof(_OtpDebugInfo, otpHead) == 0 && offsetof(_OtpDebugInfo, otpWord0) == 5 &&
                  offsetof(_OtpDebugInfo, otpWord1) == 7 && offsetof(_OtpDebugInfo, otpWord2) == 9 &&
                  offsetof(_OtpDebugInfo, otpWord3) == 11 && offsetof(_OtpDebugInfo, rest) == 13,
              "_OtpDebugInfo layout");

// One variable-aperture calibration point.
struct _CalibVAPoint {
    float fNumber;
    uint16_t codeFirst;
    uint16_t codeSecond;
};
static_assert(sizeof(_CalibVAPoint) == 8 && offsetof(_CalibVAPoint, codeFirst) == 4 &&
                  offsetof(_CalibVAPoint, codeSecond) == 6,
              "_CalibVAInfo entry layout");

// Variable-aperture calibration points, ascending f-number (84 bytes).
struct _CalibVAInfo {
    int32_t vaCalibCount;
    _CalibVAPoint vaCalib[10];
};
static_assert(sizeof(_CalibVAInfo) == 84 && offsetof(_CalibVAInfo, vaCalib) == 4, "_CalibVAInfo layout");

// One virtual aperture.
struct _VirtualVaEntry {
    float fNumber;
    uint16_t code;
    uint16_t reserved;
};
static_assert(sizeof(_VirtualVaEntry) == 8 && offsetof(_VirtualVaEntry, code) == 4 &&
                  offsetof(_VirtualVaEntry, reserved) == 6,
              "_VirtualVaInfo entry layout");

// Virtual-aperture table (52 bytes, 4-byte aligned), carried in the OTP image at 0xE024.
struct _VirtualVaInfo {
    _VirtualVaEntry vaEntry[6];
    uint16_t vaTrailer;
};
static_assert(sizeof(_VirtualVaInfo) == 52 && alignof(_VirtualVaInfo) == 4 && offsetof(_VirtualVaInfo, vaTrailer) == 48,
              "_VirtualVaInfo layout");

// Records that only other module classes fill; this module never touches them.
struct AfCodeOtp4Stellar;
struct VcmCfgParams;

} // namespace HalCamera

#endif
