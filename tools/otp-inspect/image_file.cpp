/*
 * Reads an image into the caller's vector and turns each failure into a status plus a reason in
 * words. Both entry points end in the same bounded read loop, which decides the size from the
 * bytes that really arrive, not from what the file system says. They differ in what they do before
 * it: one opens whatever it is given, the other looks at the file's type and size first and looks
 * at the type again once the file is open. `image` holds a whole image only when the result is Ok.
 */
#include "image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli.h"
#include "otp_image.h"

namespace otptool {

namespace {

std::string SizeWhy(const std::string &size)
{
    return size + " bytes; an R274XQD OTP image is exactly " + std::to_string(kImageSize) + " bytes";
}

// Reads up to one byte past an image from `fd`.
ReadStatus ReadFd(int fd, const struct stat &st, bool regular, std::vector<uint8_t> &image, std::string &why)
{
    // One byte more than an image can hold tells "too long" apart.
    image.resize(kImageSize + 1);
    size_t got = 0;
    // A pipe may hand over an image in pieces, so reading goes on until the buffer is full or the
    // input ends. An interrupted call is repeated and loses nothing.
    while (got < image.size()) {
        const ssize_t n = read(fd, image.data() + got, image.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            why = std::strerror(errno);
            return ReadStatus::Unreadable;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    if (got != kImageSize) {
        // Reading stops one byte past an image, so `got` cannot tell the real length of a longer
        // input. A regular file's length comes from `st`; for a pipe the message can only say
        // "more than".
        why = SizeWhy(got > kImageSize ? (regular ? std::to_string(st.st_size) : "more than " + std::to_string(kImageSize))
                                       : std::to_string(got));
        return ReadStatus::WrongSize;
    }
    image.resize(got);
    return ReadStatus::Ok;
}

} // namespace

ReadStatus ReadImageFile(const std::string &path, std::vector<uint8_t> &image, std::string &why)
{
    const bool isStdin = path == "-";
    const int fd = isStdin ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return ReadStatus::Unreadable;
    }
    struct stat st {};
    ReadStatus s = ReadStatus::Unreadable;
    // A failed fstat does not stop the read: `known` only keeps the unfilled `st` from being used
    // for the type or the size.
    const bool known = fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
        why = "is a directory";
    } else {
        s = ReadFd(fd, st, !isStdin && known && S_ISREG(st.st_mode), image, why);
    }
    // Standard input belongs to the process and stays open; only a descriptor opened here is
    // closed.
    if (!isStdin) {
        close(fd);
    }
    return s;
}

ReadStatus ReadDump(const std::string &path, std::vector<uint8_t> &image, std::string &why)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        why = std::strerror(errno);
        return ReadStatus::Unreadable;
    }
    if (!S_ISREG(st.st_mode)) {
        why = NotRegularWhy(st.st_mode);
        return ReadStatus::NotRegular;
    }
    // A file of the wrong size is turned away on its stat alone, without being opened or read.
    if (static_cast<unsigned long long>(st.st_size) != kImageSize) {
        why = SizeWhy(std::to_string(st.st_size));
        return ReadStatus::WrongSize;
    }
    // Non-blocking, in case it was swapped for a FIFO since: checked again.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = std::strerror(errno);
        return ReadStatus::Unreadable;
    }
    ReadStatus s = ReadStatus::NotRegular;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = NotRegularWhy(st.st_mode);
    } else {
        s = ReadFd(fd, st, true, image, why);
    }
    close(fd);
    return s;
}

} // namespace otptool
