// otp-forge: writes R274XQD OTP images from text descriptions or raw EEPROM
// reads, and describes an image back as text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "describe.h"
#include "forge.h"
#include "otp_image.h"

namespace {

constexpr char kTool[] = "otp-forge";
// main and WriteResult return these three values, and the last line of UsageText documents them,
// so a change here needs the same change there.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// Bounds the walk in FollowLinks, so links that point at each other end in ELOOP instead of an
// endless loop.
constexpr int kMaxLinks = 40;

// Goes to standard output for --help and to standard error after a bad command line. The byte
// counts come from the constants in otp_image.h, so the text follows them.
std::string UsageText()
{
    return "usage: otp-forge DESCRIPTION -o IMAGE\n"
           "       otp-forge --from-eeprom RAW -o IMAGE\n"
           "       otp-forge --describe IMAGE [-o DESCRIPTION]\n"
           "       otp-forge --keys | --help | --version\n"
           "Builds a " + std::to_string(otptool::kImageSize) +
           "-byte R274XQD OTP image from DESCRIPTION (`key = value` lines,\n"
           "`#` comments; `-` reads standard input). Unspecified bytes are zero and the\n"
           "checksum is computed unless the description sets checksum.stored.\n"
           "  --from-eeprom RAW   place a module's EEPROM read (" + std::to_string(otptool::kDesignSize) + " to " +
           std::to_string(otptool::kEepromSize) + " bytes)\n"
           "                      in the host's buffer instead\n"
           "  --describe IMAGE    write the description IMAGE is made from\n"
           "  -o, --output FILE   where to write; `-` is standard output (not a terminal\n"
           "                      for an image)\n"
           "  --keys              every key with its offset and type\n"
           "  --                  ends the options\n"
           "Exit status: 0 written, 1 input unusable or output failed, 2 usage error.\n";
}

// One row per entry of Fields(), then two rows written by hand, because raw[OFFSET] and include
// are not in that table and have no fixed offset or size.
std::string KeysText()
{
    std::string out;
    // snprintf cuts a row at 511 characters and would cut its newline too, so keys and notes have
    // to stay well below that.
    char line[512];
    std::snprintf(line, sizeof(line), "%-36s %-8s %-16s %5s  %s\n", "key", "offset", "type", "bytes", "note");
    out += line;
    for (const otptool::Field &f : otptool::Fields()) {
        // An offset prints as six characters plus three spaces, which fills the same nine columns
        // as the "%-8s " of the heading.
        std::snprintf(line, sizeof(line), "%-36s 0x%04zX   %-16s %5zu  %s\n", f.key.c_str(), f.offset,
                      otptool::KindName(f.kind), f.size, f.note.c_str());
        out += line;
    }
    std::snprintf(line, sizeof(line), "%-36s %-8s %-16s %5s  %s\n", "raw[OFFSET]", "OFFSET", "bytes", "any",
                  "bytes at any offset, for data without a name");
    out += line;
    std::snprintf(line, sizeof(line), "%-36s %-8s %-16s %5s  %s\n", "include", "", "\"path\"", "",
                  "reads another description here");
    out += line;
    return out;
}

// Gives a directory that can be prefixed to a name: "out/a.bin" gives "out", "a.bin" gives "." and
// "/a.bin" gives "/", where a plain substr would give an empty string.
std::string DirName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a chain of symbolic links ends in, existing or not: writing
// through a link updates what it points at and leaves the link a link.
bool FollowLinks(const std::string &path, std::string &target)
{
    target = path;
    for (int hops = 0; hops < kMaxLinks; ++hops) {
        struct stat st {};
        // A failing lstat also ends the walk with success: the output need not exist yet, and any
        // other trouble with the path shows up when the caller opens or creates the file.
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return true;
        }
        // st_size is normally the length of the link's text, but some file systems such as /proc
        // report 0, hence the PATH_MAX fallback. readlink adds no terminator, so the string is
        // built from the returned length.
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = readlink(target.c_str(), buf.data(), buf.size() - 1);
        if (n < 0) {
            return false;
        }
        const std::string link(buf.data(), static_cast<size_t>(n));
        // A relative link counts from the directory that holds the link, not from the working
        // directory: /a/b/link pointing to ../c.bin becomes /a/b/../c.bin.
        target = link[0] == '/' ? link : DirName(target) + "/" + link;
    }
    // The calls in the loop all succeeded, so errno has to be set by hand for the strerror in
    // WriteResult.
    errno = ELOOP;
    return false;
}

// Standard output, a device or FIFO is written directly; a regular file
// (or a new one) is written beside itself and renamed over, so that a build
// or a line PC never reads half an image.
int WriteResult(const std::string &path, const std::string &data, bool binary)
{
    // The message, with its strerror(errno), is built in full before Complain runs, so nothing
    // done while reporting can change the error it names.
    const auto fail = [&](const std::string &why) {
        otptool::Complain(kTool, why);
        return kExitFailed;
    };
    if (path == "-") {
        // Only an image is refused on a terminal; a description is text and may be shown there.
        if (binary && isatty(STDOUT_FILENO)) {
            otptool::Complain(kTool, "not writing a binary image to a terminal: give -o FILE or pipe it");
            return kExitUsage;
        }
        return otptool::WriteStdout(kTool, data) ? kExitOk : kExitFailed;
    }
    std::string target;
    // From here on the file calls use the resolved target, while messages keep the path as the
    // user typed it.
    if (!FollowLinks(path, target)) {
        return fail("cannot write " + path + ": " + std::strerror(errno));
    }
    struct stat st {};
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        return fail("cannot write " + path + ": is a directory");
    }
    // Renaming a new file over a device or FIFO would replace the node itself, so it is opened as
    // it is, without O_CREAT. Opening a FIFO waits until a reader has it open.
    if (exists && !S_ISREG(st.st_mode)) {
        const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            return fail("cannot write " + path + ": " + std::strerror(errno));
        }
        const bool ok = otptool::WriteAllFd(fd, data);
        // close may change errno, so the write's error is saved first. A close error is reported
        // only when the write succeeded; otherwise the earlier error is the one to show.
        const int err = errno;
        if (close(fd) != 0 && ok) {
            return fail("writing " + path + ": " + std::strerror(errno));
        }
        return ok ? kExitOk : fail("writing " + path + ": " + std::strerror(err));
    }
    const size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // The temporary file sits in the target's own directory because rename cannot cross file
    // systems: out/a.bin is first written as out/.a.bin. plus six characters chosen by mkstemp.
    std::string tmp = DirName(target) + "/." + base + ".XXXXXX";
    // mkstemp writes the chosen name back into tmp, which the rename and unlink below depend on.
    const int fd = mkstemp(&tmp[0]);
    if (fd < 0) {
        return fail("cannot write " + path + ": " + std::strerror(errno));
    }
    // mkstemp creates the file with mode 0600, so the wanted mode is worked out here: that of the
    // file being replaced, or 0666 less the umask for a new one. A umask of 022 gives 0644.
    mode_t mode = 0666;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        // The umask can only be read by setting it, so it is put back at once.
        const mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }
    // The mode is set before the rename, so the file never appears under its final name with the
    // temporary permissions.
    bool ok = fchmod(fd, mode) == 0 && otptool::WriteAllFd(fd, data);
    int err = errno;
    // close can be the first call to report a delayed write error, so it counts as a failure and
    // prevents the rename.
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(tmp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        // err already holds the cause, so unlink may change errno. The previous target, if there
        // was one, is still untouched.
        unlink(tmp.c_str());
        return fail("writing " + path + ": " + std::strerror(err));
    }
    return kExitOk;
}

std::string InputName(const std::string &path)
{
    return path == "-" ? "<stdin>" : path;
}

} // namespace

// Parses the options, answers --keys, --help and --version at once, then insists on exactly one
// input mode. Describing ends inside its own block; the two building modes both fill image and
// share the final WriteResult.
int main(int argc, char **argv)
{
    // The flag tells ParseArgs whether the option takes a value. A new option needs an entry here
    // and a branch in the loop below.
    const std::vector<otptool::OptionSpec> specs = {
        {"-o", true},     {"--output", true}, {"--from-eeprom", true}, {"--describe", true},
        {"--keys", false}, {"-h", false},      {"--help", false},       {"--version", false},
    };
    otptool::ParsedArgs args;
    std::string error;
    if (!otptool::ParseArgs(argc, argv, specs, args, error)) {
        otptool::Complain(kTool, error);
        std::fputs(UsageText().c_str(), stderr);
        return kExitUsage;
    }
    std::string output;
    std::string fromEeprom;
    std::string describe;
    // The flags are kept apart from the strings so that an option given with an empty value can be
    // told from one not given.
    bool haveOutput = false;
    bool haveEeprom = false;
    bool haveDescribe = false;
    for (const auto &[name, value] : args.options) {
        if (name == "--keys") {
            return otptool::WriteStdout(kTool, KeysText()) ? kExitOk : kExitFailed;
        }
        if (name == "-h" || name == "--help") {
            return otptool::WriteStdout(kTool, UsageText()) ? kExitOk : kExitFailed;
        }
        if (name == "--version") {
            return otptool::WriteStdout(kTool, std::string(kTool) + " " + otptool::ToolVersion() + "\n") ? kExitOk
                                                                                                        : kExitFailed;
        }
        if (name == "-o" || name == "--output") {
            output = value;
            haveOutput = true;
        } else if (name == "--from-eeprom") {
            fromEeprom = value;
            haveEeprom = true;
        } else if (name == "--describe") {
            describe = value;
            haveDescribe = true;
        }
    }
    // Operands count as one mode however many there are, so two descriptions give modes 1 and are
    // caught by the size test instead. --describe A together with an operand B gives 2.
    const int modes = (haveEeprom ? 1 : 0) + (haveDescribe ? 1 : 0) + (args.operands.empty() ? 0 : 1);
    if (modes != 1 || args.operands.size() > 1) {
        otptool::Complain(kTool, modes == 0 ? "no description given"
                                            : "give one of DESCRIPTION, --from-eeprom RAW and --describe IMAGE");
        std::fputs(UsageText().c_str(), stderr);
        return kExitUsage;
    }
    // Typical of -o "$OUT" with OUT unset. It is caught before any input is read or any output is
    // touched.
    const bool emptyName = (haveOutput && output.empty()) || (haveEeprom && fromEeprom.empty()) ||
                           (haveDescribe && describe.empty()) || (!args.operands.empty() && args.operands[0].empty());
    if (emptyName) {
        otptool::Complain(kTool, "an empty file name was given (an unset variable?)");
        return kExitUsage;
    }

    if (haveDescribe) {
        std::string data;
        if (!otptool::ReadWholeFile(describe, data, error)) {
            otptool::Complain(kTool, InputName(describe) + ": " + error);
            return kExitFailed;
        }
        if (data.size() != otptool::kImageSize) {
            otptool::Complain(kTool, InputName(describe) + ": " + std::to_string(data.size()) +
                                         " bytes; an R274XQD OTP image is exactly " +
                                         std::to_string(otptool::kImageSize) + " bytes");
            return kExitFailed;
        }
        const std::vector<uint8_t> image(data.begin(), data.end());
        const std::string text = otptool::Describe(image, InputName(describe));
        // The promise is the same bytes again: hold the description to it.
        const otptool::ForgeResult again = otptool::ForgeFromText(text, "description", ".");
        // Both tests come before WriteResult, so a description that fails to reproduce the image
        // is never written and an existing output file stays as it was.
        if (!again.ok() || again.image != image) {
            otptool::Complain(kTool, InputName(describe) + ": the description does not give the image back");
            return kExitFailed;
        }
        // A description goes to standard output when no -o is given, unlike an image, which has no
        // default destination.
        return WriteResult(haveOutput ? output : "-", text, false);
    }

    // Tested before any input is read, so a forgotten -o does not first wait for standard input.
    if (!haveOutput) {
        otptool::Complain(kTool, "no output given: -o IMAGE (`-` for standard output)");
        return kExitUsage;
    }
    std::vector<uint8_t> image;
    if (haveEeprom) {
        std::string data;
        if (!otptool::ReadWholeFile(fromEeprom, data, error)) {
            otptool::Complain(kTool, InputName(fromEeprom) + ": " + error);
            return kExitFailed;
        }
        if (!otptool::ImageFromEeprom(std::vector<uint8_t>(data.begin(), data.end()), image, error)) {
            otptool::Complain(kTool, InputName(fromEeprom) + ": " + error);
            return kExitFailed;
        }
    } else {
        // An operand must exist here: exactly one mode was given, describing has returned and
        // --from-eeprom took the other branch.
        const std::string &input = args.operands[0];
        otptool::ForgeResult r;
        if (input == "-") {
            std::string text;
            if (!otptool::ReadWholeFile(input, text, error)) {
                otptool::Complain(kTool, "<stdin>: " + error);
                return kExitFailed;
            }
            r = otptool::ForgeFromText(text, "<stdin>", ".");
        } else {
            r = otptool::ForgeFromFile(input);
        }
        if (!r.ok()) {
            std::string text;
            // A description can have several errors, and they are all shown in one run so that
            // they can be corrected together. When r.stopped is set, a last line says that the
            // list was cut at kMaxErrors.
            for (const std::string &e : r.errors) {
                text += otptool::Printable(e) + "\n";
            }
            if (r.stopped) {
                text += "otp-forge: stopped after " + std::to_string(otptool::kMaxErrors) + " errors\n";
            }
            std::fputs(text.c_str(), stderr);
            return kExitFailed;
        }
        image = std::move(r.image);
    }
    return WriteResult(output, std::string(image.begin(), image.end()), true);
}
