// Builds an OTP image from a text description: `key = value` lines, `#`
// comments, keys as otp-inspect --json names the values (see README.md).
#ifndef OTPTOOL_FORGE_H
#define OTPTOOL_FORGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "cli.h"

namespace otptool {

// A description with more mistakes than this is not worth reading on: the
// forge stops there (a binary file given by mistake would fill a screen).
constexpr size_t kMaxErrors = 20;
// Far more than any description needs (one that spells out every byte of an
// image as raw[] lines is about 200 KB), far less than a mistake can feed it.
constexpr size_t kMaxDescriptionSize = 1u << 20;
// Includes in all, wherever they stand: nesting alone is limited by
// kMaxIncludeDepth, but a few files that include each other many times
// would otherwise multiply.
constexpr size_t kMaxIncludes = 256;
constexpr int kMaxIncludeDepth = 8;

struct ForgeResult {
    std::vector<uint8_t> image;      // kImageSize bytes when ok
    std::vector<std::string> errors; // "file:line: message", in order, at most kMaxErrors
    bool stopped = false;            // true when reading stopped at kMaxErrors
    std::vector<FileId> inputs;      // every file read, includes too
    bool ok() const { return errors.empty(); }
};

// "PATH: N bytes; a description is at most ... bytes" for a read that was TooLong.
std::string DescriptionTooLong(const std::string &path, const std::string &size);

// `name` is used in messages; includes are resolved against `baseDir`.
ForgeResult ForgeFromText(const std::string &text, const std::string &name, const std::string &baseDir);
ForgeResult ForgeFromFile(const std::string &path);

} // namespace otptool

#endif
