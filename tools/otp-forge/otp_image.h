// The R274XQD OTP image as the integrator tools see it: its size, the
// checksum rule and every field they can write, by the name under which
// otp-inspect --json reports it. This table is written independently of the
// plug-in's own layout on purpose: forge -> plug-in -> inspect then checks
// both against each other.
#ifndef OTPTOOL_OTP_IMAGE_H
#define OTPTOOL_OTP_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace otptool {

constexpr size_t kImageSize = 57432;      // exactly this many bytes, no header
constexpr size_t kChecksumLast = 0x7DFC;  // the sum runs over 0x0000..0x7DFC
constexpr size_t kChecksumAt = 0x7DFD;    // stored big-endian
constexpr uint32_t kChecksumModulus = 65535;
constexpr uint8_t kCheckedModuleId = 0x4E; // only this module id is verified
constexpr size_t kModuleIdAt = 0x0003;
constexpr size_t kVendorIdAt = 0x0004;
constexpr size_t kDesignSize = 32255;      // 0x0000..0x7DFE: what the checksum covers, and the checksum
constexpr size_t kEepromFuseIdAt = 0x7DFF; // the EEPROM's copy of the sensor fuse id
constexpr size_t kFuseIdSize = 30;
constexpr size_t kEepromSize = 0xE000;     // the host's room for the EEPROM read
constexpr size_t kSerialAt = 0xE002;       // snFuseId: the sensor's fuse id, placed by the host
constexpr size_t kEepromExistsAt = 0xE020; // 1: the EEPROM answered
constexpr size_t kVirtualVaAt = 0xE024;   // _VirtualVaInfo, written by the plug-in
constexpr size_t kVirtualVaEntriesLen = 48; // six 8-byte entries; the 4-byte trailer stays

enum class FieldKind {
    U8,    // unsigned byte
    U16BE, // unsigned 16-bit, big-endian
    S16BE, // signed 16-bit, big-endian
    Bytes, // byte block, zero-padded when given shorter
    Flag,  // one byte: true -> 1, false -> 0, or a byte value
};

struct Field {
    std::string key;  // dotted path of the otp-inspect JSON value
    size_t offset;
    FieldKind kind;
    size_t size;      // bytes occupied in the image
    std::string note; // one line for --keys and the README
};

// Every writable field, in image order. A few bytes have two names because
// the plug-in reports them in two records; both names write the same bytes.
const std::vector<Field> &Fields();
const Field *FindField(const std::string &key);

// True for a second name of bytes that an earlier numeric field of Fields()
// already names (ois.otp_byte_0038 beside vcm.otp_byte_0038): a listing of
// the image's values says each once.
bool IsAlias(const Field &field);

// Sum of bytes 0x0000..0x7DFC modulo 65535; `image` holds kImageSize bytes.
uint16_t ComputeChecksum(const uint8_t *image);
uint16_t StoredChecksum(const uint8_t *image);
void StoreChecksum(uint8_t *image, uint16_t value);

const char *KindName(FieldKind kind);

} // namespace otptool

#endif
