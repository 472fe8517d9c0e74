// Builds an OTP image from a text description: `key = value` lines, `#`
// comments, keys as otp-inspect --json names the values (see README.md).
#ifndef OTPTOOL_FORGE_H
#define OTPTOOL_FORGE_H

#include <cstdint>
#include <string>
#include <vector>

namespace otptool {

// A description with more mistakes than this is not worth reading on: the
// forge stops there (a binary file given by mistake would fill a screen).
constexpr size_t kMaxErrors = 20;

struct ForgeResult {
    std::vector<uint8_t> image;      // kImageSize bytes when ok
    std::vector<std::string> errors; // "file:line: message", in order, at most kMaxErrors
    bool stopped = false;            // true when reading stopped at kMaxErrors
    bool ok() const { return errors.empty(); }
};

// `name` is used in messages; includes are resolved against `baseDir`.
ForgeResult ForgeFromText(const std::string &text, const std::string &name, const std::string &baseDir);
ForgeResult ForgeFromFile(const std::string &path);

} // namespace otptool

#endif
