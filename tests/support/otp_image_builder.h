// Builds module OTP images for tests by field name. The offsets here are the
// test's own knowledge of the image format, independent of the plug-in's
// layout table, so a wrong offset on either side shows up as a failure.
#ifndef R274_OTP_IMAGE_BUILDER_H
#define R274_OTP_IMAGE_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace r274test {

// Starts from an all-zero image and lets each setter return the builder, so calls can be chained.
// Later writes win over earlier ones, so FixChecksum belongs after the last change to the covered
// bytes.
class OtpImageBuilder {
public:
    static constexpr size_t kSize = 57432;
    static constexpr size_t kModuleId = 0x0003;
    static constexpr size_t kVendorId = 0x0004;
    static constexpr size_t kVaSn = 0x004F;
    static constexpr size_t kSunDetect = 0x0057;
    static constexpr size_t kVcmDriverIcType = 0x003B;
    static constexpr size_t kVaApertureByte = 0x2B79;
    static constexpr size_t kVaCodeFirst = 0x2B7D;
    // Each code table holds four 2-byte words, one per aperture, so the second begins 8 bytes
    // after the first: 0x2B7D + 8 = 0x2B85.
    static constexpr size_t kVaCodeSecond = 0x2B85;
    static constexpr size_t kAfCalib = 0x2BC2;
    static constexpr size_t kOisCalib = 0x4B2E;
    static constexpr size_t kOisCalibLen = 208;
    // The stored checksum takes the two bytes from here on, so it is not part of its own sum.
    static constexpr size_t kChecksumEnd = 0x7DFD; // covered bytes: [0, kChecksumEnd)
    static constexpr size_t kEepromFuseId = 0x7DFF;
    static constexpr size_t kSnFuseId = 0xE002;
    static constexpr size_t kEepromExists = 0xE020;
    static constexpr size_t kVirtualVa = 0xE024;
    // The values are table indexes used in the offset arithmetic of VaCodes and VaApertureByte, so
    // they must not be renumbered.
    enum Aperture { F14 = 0, F20 = 1, F28 = 2, F40 = 3 };

    // A fresh image already has a matching checksum, since the sum of zeros and the stored word
    // are both 0.
    OtpImageBuilder() : bytes_(kSize, 0) {}

    // Covers [from, to) and cuts the range off at the end of the image, while the other setters
    // throw std::out_of_range there. An empty or reversed range changes nothing.
    OtpImageBuilder &Fill(uint8_t value, size_t from = 0, size_t to = kSize)
    {
        for (size_t i = from; i < to && i < kSize; ++i) {
            bytes_[i] = value;
        }
        return *this;
    }
    // Distinct bytes seed, seed + 1, ... over [from, from + len).
    OtpImageBuilder &Pattern(size_t from, size_t len, uint8_t seed)
    {
        for (size_t i = 0; i < len; ++i) {
            // The value wraps after 255, so seed 0xFE gives FE, FF, 00, and a run of more than 256
            // bytes repeats itself.
            bytes_.at(from + i) = static_cast<uint8_t>(seed + i);
        }
        return *this;
    }
    OtpImageBuilder &Byte(size_t offset, uint8_t value)
    {
        bytes_.at(offset) = value;
        return *this;
    }
    OtpImageBuilder &Bytes(size_t offset, std::initializer_list<uint8_t> values)
    {
        for (uint8_t v : values) {
            bytes_.at(offset++) = v;
        }
        return *this;
    }
    // Big-endian word, as the calibration station writes them.
    OtpImageBuilder &Word(size_t offset, uint16_t value)
    {
        // The high byte goes first: 0x1234 is stored as 12 34.
        bytes_.at(offset) = static_cast<uint8_t>(value >> 8);
        bytes_.at(offset + 1) = static_cast<uint8_t>(value);
        return *this;
    }

    OtpImageBuilder &ModuleId(uint8_t v) { return Byte(kModuleId, v); }
    OtpImageBuilder &VendorId(uint8_t v) { return Byte(kVendorId, v); }
    OtpImageBuilder &VcmDriverIcType(uint8_t v) { return Byte(kVcmDriverIcType, v); }
    OtpImageBuilder &SunDetectState(uint8_t v) { return Byte(kSunDetect, v); }
    OtpImageBuilder &EepromExists(uint8_t v) { return Byte(kEepromExists, v); }
    OtpImageBuilder &VaCodes(Aperture a, uint16_t first, uint16_t second)
    {
        // For F28, index 2, the words go to 0x2B81 and 0x2B89.
        Word(kVaCodeFirst + 2 * a, first);
        return Word(kVaCodeSecond + 2 * a, second);
    }
    OtpImageBuilder &VaApertureByte(Aperture a, uint8_t v) { return Byte(kVaApertureByte + a, v); }
    OtpImageBuilder &AfPoint(size_t i, int16_t targetDistance, int16_t lensPos, int16_t temperature)
    {
        // Records are 8 bytes apart, so point 1 starts at 0x2BCA. Only the first 6 bytes are
        // written and the last 2 keep their content. Negative values are stored in two's
        // complement: -30 becomes FF E2.
        const size_t at = kAfCalib + 8 * i;
        Word(at, static_cast<uint16_t>(targetDistance));
        Word(at + 2, static_cast<uint16_t>(lensPos));
        return Word(at + 4, static_cast<uint16_t>(temperature));
    }
    // Stores any value as given, so a test can also plant a wrong checksum.
    OtpImageBuilder &Checksum(uint16_t v) { return Word(kChecksumEnd, v); }
    // Stores the checksum that the covered bytes call for.
    OtpImageBuilder &FixChecksum() { return Checksum(ValidChecksum()); }
    // Computes the value from the current bytes without storing it. The sum is at most 32253 * 255
    // = 8224515, so 32 bits are enough. The divisor is 65535 and not 65536, so a sum of 65535
    // gives 0.
    uint16_t ValidChecksum() const
    {
        uint32_t sum = 0;
        for (size_t i = 0; i < kChecksumEnd; ++i) {
            sum += bytes_[i];
        }
        return static_cast<uint16_t>(sum % 0xFFFF);
    }

    const uint8_t *data() const { return bytes_.data(); }
    const std::vector<uint8_t> &bytes() const { return bytes_; }
    // Returns a copy that later setters do not affect. The range is not checked, so from + len
    // must not exceed kSize.
    std::vector<uint8_t> Slice(size_t from, size_t len) const
    {
        return std::vector<uint8_t>(bytes_.begin() + static_cast<std::ptrdiff_t>(from),
                                    bytes_.begin() + static_cast<std::ptrdiff_t>(from + len));
    }

private:
    std::vector<uint8_t> bytes_;
};

} // namespace r274test

#endif
