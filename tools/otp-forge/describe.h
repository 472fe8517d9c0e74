// The other direction of the forge: an image back to the description it can
// be made from, and a module's raw EEPROM read placed in the host's buffer.
#ifndef OTPTOOL_DESCRIBE_H
#define OTPTOOL_DESCRIBE_H

#include <cstdint>
#include <string>
#include <vector>

namespace otptool {

// A description that otp-forge turns back into exactly `image` (kImageSize
// bytes): every named field, then raw[] lines for the bytes no name covers.
std::string Describe(const std::vector<uint8_t> &image, const std::string &source);

// The host's buffer for an EEPROM read of kDesignSize to kEepromSize bytes:
// the read at offset 0, the presence flag set, and the sensor fuse id taken
// from the EEPROM's copy when the read reaches it. False with the reason.
bool ImageFromEeprom(const std::vector<uint8_t> &raw, std::vector<uint8_t> &image, std::string &why);

} // namespace otptool

#endif
