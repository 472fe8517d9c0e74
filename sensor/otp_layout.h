// Where things are in the module's OTP image. The image is a plain byte
// block; multi-byte EEPROM fields are big-endian. Every decoder takes its
// offsets from here and reads through the accessors below.
#ifndef R274_OTP_LAYOUT_H
#define R274_OTP_LAYOUT_H

#include <cstddef>
#include <cstdint>

namespace HalCamera {
namespace OtpLayout {

constexpr size_t kImageSize = 57432;          // 0xE058, the whole image
constexpr size_t kEepromContentSize = 0xE000; // 57,344 bytes from offset 0
constexpr size_t kSnFuseId = 0xE002;          // fuse id reported as the module serial number
constexpr size_t kSnFuseIdLen = 30;
constexpr size_t kEepromExists = 0xE020; // 1: EEPROM present
constexpr size_t kVirtualVa = 0xE024;    // _VirtualVaInfo, written by GetOTP
constexpr size_t kVirtualVaLen = 52;

static_assert(kVirtualVa + kVirtualVaLen <= kImageSize, "virtual aperture table inside the image");

// A named span of the image: its first byte and its width in bytes.
struct Field {
    size_t offset;
    size_t width;
};

constexpr bool Inside(Field f)
{
    return f.width != 0 && f.offset <= kImageSize && f.width <= kImageSize - f.offset;
}

// Regions of the image.
constexpr Field kEepromContent {0x0000, kEepromContentSize}; // host EEPROM dump; SaveOtpRawInfo target
constexpr Field kSnFuseIdField {kSnFuseId, kSnFuseIdLen};    // SaveOtpFuseid target, GetSN source
constexpr Field kEepromExistsField {kEepromExists, 1};
constexpr Field kVirtualVaField {kVirtualVa, kVirtualVaLen};

// Fields of the EEPROM content, as the module's calibration station writes them.
constexpr Field kModuleInfo {0x0000, 38};      // module information block, handed out whole
constexpr Field kDebugHead {0x0000, 5};        // first bytes of the module information
constexpr Field kModuleId {0x0003, 1};         // 0x4E asks for checksum verification
constexpr Field kVendorId {0x0004, 1};
constexpr Field kModuleVendorId {0x0003, 2};   // module id (high byte) and vendor id as one word
constexpr Field kDebugWords {0x0005, 8};       // four big-endian words of the debug summary
constexpr Field kAwb {0x0007, 6};              // the "awb" key of GetOtpValue
constexpr Field kVcmByte35 {0x0035, 1};
constexpr Field kVcmOisByte38 {0x0038, 1};
constexpr Field kVcmByte3A {0x003A, 1};
constexpr Field kVcmDriverIcType {0x003B, 1};  // the AF driver IC: sets the scale of lens positions
constexpr Field kOisByte44 {0x0044, 1};
constexpr Field kOisByte46 {0x0046, 1};
constexpr Field kOisWord47 {0x0047, 2};
constexpr Field kVaSn {0x004F, 5};             // serial number of the aperture unit
constexpr Field kSunDetectState {0x0057, 1};
constexpr Field kVaApertureByte {0x2B79, 4};   // one byte per calibrated aperture
constexpr Field kVaCodeFirst {0x2B7D, 8};      // one big-endian word per calibrated aperture
constexpr Field kVaCodeSecond {0x2B85, 8};
constexpr Field kAfCalib {0x2BC2, 32};         // four auto-focus points
constexpr Field kOisCalib {0x4B2E, 208};       // stabiliser calibration, handed out whole
constexpr Field kChecksumRange {0x0000, 0x7DFD}; // bytes the checksum covers
constexpr Field kChecksum {0x7DFD, 2};
constexpr Field kEepromFuseId {0x7DFF, 30};

// The module's design OTP size: every byte up to and including the checksum.
constexpr size_t kDesignSize = kChecksum.offset + kChecksum.width;

// Calibrated apertures, always in this order: f/1.4, f/2.0, f/2.8, f/4.0.
constexpr size_t kVaApertureCount = 4;
constexpr size_t kVaF14 = 0;
constexpr size_t kVaF20 = 1;
constexpr size_t kVaF28 = 2;
constexpr size_t kVaF40 = 3;

// An auto-focus point: three big-endian signed words, 8 bytes apart.
constexpr size_t kAfPointCount = 4;
constexpr size_t kAfPointStride = 8;
constexpr size_t kAfTargetDistance = 0;
constexpr size_t kAfLensPos = 2;
constexpr size_t kAfTemperature = 4;

// The module's checksum is the byte sum reduced modulo 65,535.
constexpr uint32_t kChecksumModulus = 0xFFFF;
constexpr uint8_t kChecksumModuleId = 0x4E;

static_assert(Inside(kEepromContent) && Inside(kSnFuseIdField) && Inside(kEepromExistsField) &&
                  Inside(kVirtualVaField),
              "regions inside the image");
static_assert(Inside(kModuleInfo) && Inside(kDebugHead) && Inside(kModuleId) && Inside(kVendorId) &&
                  Inside(kModuleVendorId) && Inside(kDebugWords) && Inside(kAwb) && Inside(kVcmByte35) &&
                  Inside(kVcmOisByte38) && Inside(kVcmByte3A) && Inside(kVcmDriverIcType) && Inside(kOisByte44) &&
                  Inside(kOisByte46) && Inside(kOisWord47) && Inside(kVaSn) && Inside(kSunDetectState) &&
                  Inside(kVaApertureByte) && Inside(kVaCodeFirst) && Inside(kVaCodeSecond) && Inside(kAfCalib) &&
                  Inside(kOisCalib) && Inside(kChecksumRange) && Inside(kChecksum) && Inside(kEepromFuseId),
              "fields inside the image");
static_assert(kOisCalib.offset + kOisCalib.width <= kEepromContentSize &&
                  kEepromFuseId.offset + kEepromFuseId.width <= kEepromContentSize,
              "EEPROM fields inside the EEPROM content");
static_assert(kVaApertureByte.width == kVaApertureCount && kVaCodeFirst.width == 2 * kVaApertureCount &&
                  kVaCodeSecond.width == 2 * kVaApertureCount,
              "one aperture entry per calibrated aperture");
static_assert(kAfCalib.width == kAfPointCount * kAfPointStride && kAfTemperature + 2 <= kAfPointStride,
              "auto-focus points fill their block");
static_assert(kChecksum.offset == kChecksumRange.offset + kChecksumRange.width,
              "the checksum follows the bytes it covers");
static_assert(kChecksumRange.width * 255u < 0xFFFFFFFFu, "a 32-bit sum of the covered bytes cannot overflow");
static_assert(kEepromFuseId.offset == kDesignSize, "the EEPROM's fuse id follows the design OTP");

// Bounds-checked reads of an image. A read is addressed by a field and a
// position inside it; a read that would leave the field or the image yields
// zero (or a null span) instead of touching memory outside it.
class OtpReader {
public:
    OtpReader(const uint8_t *image, size_t size) : image_(image), size_(size) {}

    // The `len` bytes at `pos` inside `f`, or null when they do not lie inside it.
    const uint8_t *Span(Field f, size_t pos, size_t len) const
    {
        if (image_ == nullptr || pos > f.width || len > f.width - pos || f.offset > size_ ||
            f.width > size_ - f.offset) {
            return nullptr;
        }
        return image_ + f.offset + pos;
    }
    const uint8_t *Span(Field f) const { return Span(f, 0, f.width); }

    uint8_t U8(Field f, size_t pos = 0) const
    {
        const uint8_t *p = Span(f, pos, 1);
        return p == nullptr ? 0 : p[0];
    }
    // Big-endian words: the byte at the lower offset is the high byte.
    uint16_t U16(Field f, size_t pos = 0) const
    {
        const uint8_t *p = Span(f, pos, 2);
        return p == nullptr ? 0 : static_cast<uint16_t>((p[0] << 8) | p[1]);
    }
    int16_t S16(Field f, size_t pos = 0) const { return static_cast<int16_t>(U16(f, pos)); }

private:
    const uint8_t *image_;
    size_t size_;
};

} // namespace OtpLayout
} // namespace HalCamera

#endif
