// Reading one OTP image file: exactly kImageSize bytes, "-" for standard input.
#ifndef OTPTOOL_IMAGE_FILE_H
#define OTPTOOL_IMAGE_FILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace otptool {

enum class ReadStatus {
    Ok,
    Unreadable, // missing, a directory, no permission, a read error
    WrongSize,
};

ReadStatus ReadImageFile(const std::string &path, std::vector<uint8_t> &image, std::string &why);

} // namespace otptool

#endif
