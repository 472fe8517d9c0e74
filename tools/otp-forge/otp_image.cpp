#include "otp_image.h"

#include <cstring>

namespace otptool {

namespace {

std::vector<Field> BuildFields()
{
    std::vector<Field> f = {
        {"module_info.bytes", 0x0000, FieldKind::Bytes, 38, "module information block, 38 bytes"},
        {"module_info.module_id", 0x0003, FieldKind::U8, 1, "byte 3 of the block; 0x4E has its checksum verified"},
        {"module_info.vendor_id", 0x0004, FieldKind::U8, 1, "byte 4 of the block"},
        {"ois.module_vendor_id", 0x0003, FieldKind::U16BE, 2, "module id (high byte) and vendor id as one value"},
        {"vcm.otp_byte_0035", 0x0035, FieldKind::U8, 1, "copied into the VCM record"},
        {"vcm.otp_byte_0038", 0x0038, FieldKind::U8, 1, "copied into the VCM and OIS records"},
        {"ois.otp_byte_0038", 0x0038, FieldKind::U8, 1, "the same byte as vcm.otp_byte_0038"},
        {"vcm.otp_byte_003a", 0x003A, FieldKind::U8, 1, "copied into the VCM record"},
        {"af_calib.driver_ic_type_code", 0x003B, FieldKind::U8, 1,
         "VCM driver IC type; 1 and 2 are reported as 0 and shift lens positions right by 1 and 2"},
        {"ois.otp_byte_0044", 0x0044, FieldKind::U8, 1, "copied into the OIS record"},
        {"ois.otp_byte_0046", 0x0046, FieldKind::U8, 1, "copied into the OIS record"},
        {"ois.otp_word_0047", 0x0047, FieldKind::U16BE, 2, "copied into the OIS record"},
        {"serial.va.bytes", 0x004F, FieldKind::Bytes, 5, "serial number of the variable-aperture unit"},
        {"sun_detect.state", 0x0057, FieldKind::U8, 1, "sun-detect state"},
    };
    // The aperture values lie in three separate arrays, not in one record per stop. Stop 3 has its
    // byte at 0x2B7C, its first code at 0x2B83 and its second at 0x2B8B.
    for (size_t i = 0; i < 4; ++i) {
        const std::string e = "aperture.entries[" + std::to_string(i) + "].";
        f.push_back({e + "aperture_byte", 0x2B79 + i, FieldKind::U8, 1, "aperture byte (f/1.4, 2.0, 2.8, 4.0)"});
        f.push_back({e + "code_first", 0x2B7D + 2 * i, FieldKind::U16BE, 2, "first actuator code of the aperture"});
        f.push_back({e + "code_second", 0x2B85 + 2 * i, FieldKind::U16BE, 2, "second actuator code of the aperture"});
    }
    for (size_t i = 0; i < 4; ++i) {
        const std::string p = "af_calib.points[" + std::to_string(i) + "].";
        // Points are 8 bytes apart but only the first 6 have names; point 3 starts at 0x2BDA.
        const size_t at = 0x2BC2 + 8 * i;
        f.push_back({p + "target_distance", at, FieldKind::S16BE, 2, "AF calibration point: target distance"});
        f.push_back({p + "lens_pos", at + 2, FieldKind::S16BE, 2,
                     "AF calibration point: lens position as stored (see driver_ic_type_code)"});
        f.push_back({p + "temperature", at + 4, FieldKind::S16BE, 2, "AF calibration point: temperature"});
    }
    f.push_back({"ois.calib", 0x4B2E, FieldKind::Bytes, 208, "OIS calibration block, 208 bytes"});
    f.push_back({"checksum.stored", kChecksumAt, FieldKind::U16BE, 2,
                 "stored checksum; computed unless given (a value, or `broken`)"});
    f.push_back({"fuse_id.bytes", 0x7DFF, FieldKind::Bytes, 30, "fuse id as stored in the EEPROM"});
    f.push_back({"serial.module.bytes", 0xE002, FieldKind::Bytes, 30, "sensor fuse id, the module serial number"});
    f.push_back({"eeprom.exists", 0xE020, FieldKind::Flag, 1, "EEPROM presence: true (1), false (0) or a byte"});
    return f;
}

} // namespace

const std::vector<Field> &Fields()
{
    static const std::vector<Field> fields = BuildFields();
    return fields;
}

// Linear search for the exact key; nullptr means that no field has that name.
const Field *FindField(const std::string &key)
{
    for (const Field &f : Fields()) {
        if (f.key == key) {
            return &f;
        }
    }
    return nullptr;
}

// The field must be an element of Fields() itself, because the walk stops where the addresses
// match; a copy would be compared with its own entry. Byte blocks are passed over, or
// module_info.bytes, which stands first and covers offset 3, would make module_info.module_id an
// alias.
bool IsAlias(const Field &field)
{
    for (const Field &f : Fields()) {
        if (&f == &field) {
            return false;
        }
        const bool numeric = f.kind != FieldKind::Bytes;
        // Two half-open ranges overlap when each starts before the other ends:
        // ois.module_vendor_id covers 3 and 4, module_info.module_id covers 3, so the former is an
        // alias.
        if (numeric && f.offset < field.offset + field.size && field.offset < f.offset + f.size) {
            return true;
        }
    }
    return false;
}

uint16_t ComputeChecksum(const uint8_t *image)
{
    // Eight bytes at a time, summed in 16-bit lanes (each lane takes two
    // bytes a step, so 128 steps cannot overflow it): a batch check sums
    // every dump, and a byte loop was a twentieth of its time.
    constexpr size_t kSummed = kChecksumLast + 1;
    constexpr uint64_t kLow = 0x00FF00FF00FF00FFull;
    uint32_t sum = 0;
    size_t i = 0;
    while (i + 8 <= kSummed) {
        uint64_t lanes = 0;
        for (size_t step = 0; step < 128 && i + 8 <= kSummed; ++step, i += 8) {
            uint64_t w;
            std::memcpy(&w, image + i, sizeof(w));
            lanes += (w & kLow) + ((w >> 8) & kLow);
        }
        for (int k = 0; k < 4; ++k) {
            sum += static_cast<uint32_t>((lanes >> (16 * k)) & 0xFFFF);
        }
    }
    for (; i < kSummed; ++i) {
        sum += image[i];
    }
    return static_cast<uint16_t>(sum % kChecksumModulus);
}

uint16_t StoredChecksum(const uint8_t *image)
{
    return static_cast<uint16_t>(image[kChecksumAt] << 8 | image[kChecksumAt + 1]);
}

// The two bytes lie just past the summed range, so storing a value does not change what
// ComputeChecksum returns.
void StoreChecksum(uint8_t *image, uint16_t value)
{
    image[kChecksumAt] = static_cast<uint8_t>(value >> 8);
    image[kChecksumAt + 1] = static_cast<uint8_t>(value & 0xFF);
}

const char *KindName(FieldKind kind)
{
    switch (kind) {
        case FieldKind::U8:
            return "u8";
        case FieldKind::U16BE:
            return "u16 big-endian";
        case FieldKind::S16BE:
            return "s16 big-endian";
        case FieldKind::Bytes:
            return "bytes";
        case FieldKind::Flag:
            return "flag";
    }
    return "?";
}

} // namespace otptool
