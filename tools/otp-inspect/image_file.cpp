/*
 * Loads one image from a path or from standard input, and accepts it when its length is exactly
 * kImageSize. A failure returns a status and puts the reason for a message in `why`. The lambda
 * `done` closes a descriptor opened here and leaves standard input open, so returns after the open
 * go through it.
 */
#include "image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "otp_image.h"

namespace otptool {

ReadStatus ReadImageFile(const std::string &path, std::vector<uint8_t> &image, std::string &why)
{
    const bool isStdin = path == "-";
    const int fd = isStdin ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return ReadStatus::Unreadable;
    }
    const auto done = [&](ReadStatus s) {
        if (!isStdin) {
            close(fd);
        }
        return s;
    };
    // Zeroed, so when fstat fails the mode matches neither test below and reading simply goes on.
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        why = "is a directory";
        return done(ReadStatus::Unreadable);
    }
    // One byte more than an image can hold tells "too long" apart.
    image.resize(kImageSize + 1);
    size_t got = 0;
    // A pipe may deliver less than was asked for, so one read is not enough.
    while (got < image.size()) {
        const ssize_t n = read(fd, image.data() + got, image.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            why = std::strerror(errno);
            return done(ReadStatus::Unreadable);
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    if (got != kImageSize) {
        // A regular file's full length is known from fstat; for a pipe all that is known is that
        // the extra byte arrived.
        const bool regular = !isStdin && S_ISREG(st.st_mode);
        const std::string size = got > kImageSize
                                     ? (regular ? std::to_string(st.st_size) : "more than " + std::to_string(kImageSize))
                                     : std::to_string(got);
        why = size + " bytes; an R274XQD OTP image is exactly " + std::to_string(kImageSize) + " bytes";
        return done(ReadStatus::WrongSize);
    }
    image.resize(got);
    return done(ReadStatus::Ok);
}

} // namespace otptool
