// otp-forge: writes a valid R274XQD OTP image from a text description.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "forge.h"
#include "otp_image.h"

namespace {

void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: otp-forge DESCRIPTION -o IMAGE\n"
                 "       otp-forge --keys\n"
                 "Builds a %zu-byte R274XQD OTP image from DESCRIPTION (`key = value` lines,\n"
                 "`#` comments; `-` reads standard input). Unspecified bytes are zero and the\n"
                 "checksum is computed unless the description sets checksum.stored.\n"
                 "IMAGE `-` writes to standard output. --keys lists every key.\n",
                 otptool::kImageSize);
}

void ListKeys()
{
    std::printf("%-36s %-8s %-16s %5s  %s\n", "key", "offset", "type", "bytes", "note");
    for (const otptool::Field &f : otptool::Fields()) {
        std::printf("%-36s 0x%04zX   %-16s %5zu  %s\n", f.key.c_str(), f.offset, otptool::KindName(f.kind), f.size,
                    f.note.c_str());
    }
    std::printf("%-36s %-8s %-16s %5s  %s\n", "raw[OFFSET]", "OFFSET", "bytes", "any",
                "bytes at any offset, for data without a name");
    std::printf("%-36s %-8s %-16s %5s  %s\n", "include", "", "\"path\"", "", "reads another description here");
}

bool WriteAll(FILE *f, const std::vector<uint8_t> &data)
{
    return std::fwrite(data.data(), 1, data.size(), f) == data.size();
}

// Written beside the target and renamed, so a build never sees half an image.
int WriteImage(const std::string &path, const std::vector<uint8_t> &image)
{
    if (path == "-") {
        if (!WriteAll(stdout, image) || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "otp-forge: writing standard output: %s\n", std::strerror(errno));
            return 1;
        }
        return 0;
    }
    const std::string tmp = path + ".tmp." + std::to_string(getpid());
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "otp-forge: cannot create %s: %s\n", tmp.c_str(), std::strerror(errno));
        return 1;
    }
    const bool written = WriteAll(f, image);
    const int closeErr = std::fclose(f);
    if (!written || closeErr != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "otp-forge: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        std::remove(tmp.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::string input;
    std::string output;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--keys") {
            ListKeys();
            return 0;
        }
        if (a == "-h" || a == "--help") {
            Usage(stdout);
            return 0;
        }
        if (a == "-o" || a == "--output") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "otp-forge: %s needs a file name\n", a.c_str());
                return 2;
            }
            output = argv[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "otp-forge: unknown option %s\n", a.c_str());
            Usage(stderr);
            return 2;
        } else if (input.empty()) {
            input = a;
        } else {
            std::fprintf(stderr, "otp-forge: more than one description given\n");
            return 2;
        }
    }
    if (input.empty() || output.empty()) {
        Usage(stderr);
        return 2;
    }
    otptool::ForgeResult r;
    if (input == "-") {
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), stdin)) > 0) {
            text.append(buf, n);
        }
        r = otptool::ForgeFromText(text, "<stdin>", ".");
    } else {
        r = otptool::ForgeFromFile(input);
    }
    if (!r.ok()) {
        for (const std::string &e : r.errors) {
            std::fprintf(stderr, "%s\n", e.c_str());
        }
        return 1;
    }
    return WriteImage(output, r.image);
}
