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

} // namespace OtpLayout
} // namespace HalCamera

#endif
