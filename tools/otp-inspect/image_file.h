// Reading one OTP image file: exactly kImageSize bytes.
#ifndef OTPTOOL_IMAGE_FILE_H
#define OTPTOOL_IMAGE_FILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace otptool {

enum class ReadStatus {
    Ok,
    Unreadable, // missing, no permission, a read error (a directory, for one image)
    NotRegular, // a batch's FIFO, device, socket or directory: never opened
    WrongSize,
};

// One image as the user names it: "-" is standard input, and whatever the
// name is (a FIFO, a device) is read, at most one byte past an image.
ReadStatus ReadImageFile(const std::string &path, std::vector<uint8_t> &image, std::string &why);

// A dump of a batch, as `find` lists them: "-" is the file of that name, and
// anything but a regular file is reported, not opened (opening a FIFO waits
// for a writer, opening a device may do something). `image` keeps its
// storage from call to call.
ReadStatus ReadDump(const std::string &path, std::vector<uint8_t> &image, std::string &why);

} // namespace otptool

#endif
