// otp-forge: writes R274XQD OTP images from text descriptions or raw EEPROM
// reads, and describes an image back as text.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "describe.h"
#include "forge.h"
#include "otp_image.h"

namespace {

constexpr char kTool[] = "otp-forge";
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct Options {
    std::string output;
    std::string fromEeprom;
    std::string describe;
    bool haveOutput = false;
    bool haveEeprom = false;
    bool haveDescribe = false;
    bool keys = false;
    bool help = false;
    bool version = false;
};

std::vector<otptool::Option> OptionTable(Options &o)
{
    using otptool::FlagOption;
    using otptool::PathOption;
    return {
        PathOption({"--from-eeprom"}, "RAW",
                   "place a module's EEPROM read (" + std::to_string(otptool::kDesignSize) + " to " +
                       std::to_string(otptool::kEepromSize) + " bytes)\nin the host's buffer instead",
                   [&o](const std::string &v) {
                       o.fromEeprom = v;
                       o.haveEeprom = true;
                   }),
        PathOption({"--describe"}, "IMAGE", "write the description IMAGE is made from",
                   [&o](const std::string &v) {
                       o.describe = v;
                       o.haveDescribe = true;
                   }),
        PathOption({"-o", "--output"}, "FILE",
                   "where to write; `-` is standard output (not a terminal\nfor an image); never one of the inputs",
                   [&o](const std::string &v) {
                       o.output = v;
                       o.haveOutput = true;
                   }),
        FlagOption({"--keys"}, "every key with its offset and type", [&o] { o.keys = true; }),
        FlagOption({"--version"}, "the tool's version", [&o] { o.version = true; }),
        FlagOption({"-h", "--help"}, "this text", [&o] { o.help = true; }),
    };
}

std::string UsageText(const std::vector<otptool::Option> &table)
{
    return "usage: otp-forge DESCRIPTION -o IMAGE\n"
           "       otp-forge --from-eeprom RAW -o IMAGE\n"
           "       otp-forge --describe IMAGE [-o DESCRIPTION]\n"
           "       otp-forge --keys | --help | --version\n"
           "Builds a " + std::to_string(otptool::kImageSize) +
           "-byte R274XQD OTP image from DESCRIPTION (`key = value` lines,\n"
           "`#` comments; `-` reads standard input; at most " + std::to_string(otptool::kMaxDescriptionSize) +
           " bytes a file and\n" + std::to_string(otptool::kMaxIncludes) +
           " includes in all). Unspecified bytes are zero and the checksum is\n"
           "computed unless the description sets checksum.stored.\n" +
           otptool::OptionsHelp(table) +
           "  --                   ends the options\n"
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

// Standard output unless it is a terminal (for an image); else the whole
// file or nothing, as WholeFile writes it.
int WriteResult(const std::string &path, const std::string &data, bool binary)
{
    if (path == "-") {
        if (binary && isatty(STDOUT_FILENO)) {
            otptool::Complain(kTool, "not writing a binary image to a terminal: give -o FILE or pipe it");
            return kExitUsage;
        }
        return otptool::WriteStdout(kTool, data) ? kExitOk : kExitFailed;
    }
    otptool::WholeFile out;
    std::string error;
    if (!out.Open(path, error) || !out.Commit(data, error)) {
        otptool::Complain(kTool, error);
        return kExitFailed;
    }
    return kExitOk;
}

// Writing over a file that was read would replace a description with an
// image, or a dump with its description: refused before anything is written.
bool IsOneOfTheInputs(const std::string &output, const std::vector<otptool::FileId> &inputs)
{
    if (output == "-") {
        return false;
    }
    struct stat st {};
    if (stat(output.c_str(), &st) != 0) {
        return false;
    }
    const otptool::FileId id{st.st_dev, st.st_ino};
    for (const otptool::FileId &in : inputs) {
        if (in == id) {
            return true;
        }
    }
    return false;
}

int RefuseOwnInput(const std::string &output)
{
    otptool::Complain(kTool, "-o " + output + " is one of the files read: give another output");
    return kExitUsage;
}

std::string InputName(const std::string &path)
{
    return path == "-" ? "<stdin>" : path;
}

// Reads RAW or IMAGE (`limit` bytes at most); prints why not and returns false.
bool ReadInput(const std::string &path, size_t limit, const std::string &tooLong, std::string &data,
               std::vector<otptool::FileId> &inputs)
{
    std::string why;
    otptool::FileId id;
    const otptool::ReadResult r = otptool::ReadWholeFile(path, otptool::ReadOptions{limit, false}, data, why, &id);
    if (r == otptool::ReadResult::Ok) {
        if (path != "-") {
            inputs.push_back(id);
        }
        return true;
    }
    otptool::Complain(kTool, InputName(path) + ": " + why + (r == otptool::ReadResult::TooLong ? tooLong : ""));
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    const std::vector<otptool::Option> table = OptionTable(o);
    std::vector<std::string> operands;
    std::string error;
    if (!otptool::ParseCommandLine(argc, argv, table, operands, error)) {
        otptool::Complain(kTool, error);
        std::fputs(UsageText(table).c_str(), stderr);
        return kExitUsage;
    }
    if (o.keys) {
        return otptool::WriteStdout(kTool, KeysText()) ? kExitOk : kExitFailed;
    }
    if (o.help) {
        return otptool::WriteStdout(kTool, UsageText(table)) ? kExitOk : kExitFailed;
    }
    if (o.version) {
        return otptool::WriteStdout(kTool, std::string(kTool) + " " + otptool::ToolVersion() + "\n") ? kExitOk
                                                                                                    : kExitFailed;
    }
    const int modes = (o.haveEeprom ? 1 : 0) + (o.haveDescribe ? 1 : 0) + (operands.empty() ? 0 : 1);
    if (modes != 1 || operands.size() > 1) {
        otptool::Complain(kTool, modes == 0 ? "no description given"
                                            : "give one of DESCRIPTION, --from-eeprom RAW and --describe IMAGE");
        std::fputs(UsageText(table).c_str(), stderr);
        return kExitUsage;
    }
    if (!operands.empty() && operands[0].empty()) {
        otptool::Complain(kTool, "an empty file name was given (an unset variable?)");
        return kExitUsage;
    }
    std::vector<otptool::FileId> inputs;

    if (o.haveDescribe) {
        std::string data;
        if (!ReadInput(o.describe, otptool::kImageSize,
                       "; an R274XQD OTP image is exactly " + std::to_string(otptool::kImageSize) + " bytes", data,
                       inputs)) {
            return kExitFailed;
        }
        if (data.size() != otptool::kImageSize) {
            otptool::Complain(kTool, InputName(o.describe) + ": " + std::to_string(data.size()) +
                                         " bytes; an R274XQD OTP image is exactly " +
                                         std::to_string(otptool::kImageSize) + " bytes");
            return kExitFailed;
        }
        const std::string out = o.haveOutput ? o.output : "-";
        if (IsOneOfTheInputs(out, inputs)) {
            return RefuseOwnInput(out);
        }
        const std::vector<uint8_t> image(data.begin(), data.end());
        const std::string text = otptool::Describe(image, InputName(o.describe));
        // The promise is the same bytes again: hold the description to it.
        const otptool::ForgeResult again = otptool::ForgeFromText(text, "description", ".");
        if (!again.ok() || again.image != image) {
            otptool::Complain(kTool, InputName(o.describe) + ": the description does not give the image back");
            return kExitFailed;
        }
        return WriteResult(out, text, false);
    }

    if (!o.haveOutput) {
        otptool::Complain(kTool, "no output given: -o IMAGE (`-` for standard output)");
        return kExitUsage;
    }
    std::vector<uint8_t> image;
    if (o.haveEeprom) {
        std::string data;
        if (!ReadInput(o.fromEeprom, otptool::kEepromSize,
                       "; the host's buffer has room for " + std::to_string(otptool::kEepromSize) +
                           " bytes of EEPROM content",
                       data, inputs)) {
            return kExitFailed;
        }
        if (!otptool::ImageFromEeprom(std::vector<uint8_t>(data.begin(), data.end()), image, error)) {
            otptool::Complain(kTool, InputName(o.fromEeprom) + ": " + error);
            return kExitFailed;
        }
    } else {
        const std::string &input = operands[0];
        otptool::ForgeResult r;
        if (input == "-") {
            std::string text;
            const otptool::ReadResult read = otptool::ReadWholeFile(
                input, otptool::ReadOptions{otptool::kMaxDescriptionSize, false}, text, error);
            if (read != otptool::ReadResult::Ok) {
                otptool::Complain(kTool, read == otptool::ReadResult::TooLong
                                             ? otptool::DescriptionTooLong("<stdin>", error)
                                             : "<stdin>: " + error);
                return kExitFailed;
            }
            r = otptool::ForgeFromText(text, "<stdin>", ".");
        } else {
            r = otptool::ForgeFromFile(input);
        }
        if (!r.ok()) {
            std::string text;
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
        inputs = std::move(r.inputs);
    }
    if (IsOneOfTheInputs(o.output, inputs)) {
        return RefuseOwnInput(o.output);
    }
    return WriteResult(o.output, std::string(image.begin(), image.end()), true);
}
