// What both integrator tools need from a command line and from their output:
// GNU-style options (`--opt value`, `--opt=value`, `--` ends options),
// decimal numbers, messages that cannot garble a terminal, and writes that
// are checked down to the last close, so that a full disk is an error with
// the file's name and never an empty or cut file with exit status 0.
#ifndef OTPTOOL_CLI_H
#define OTPTOOL_CLI_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace otptool {

// The tools' version, the same for otp-inspect and otp-forge.
const char *ToolVersion();

struct OptionSpec {
    const char *name; // "--plugin", "-o"
    bool takesValue;
};

struct ParsedArgs {
    std::vector<std::pair<std::string, std::string>> options; // in command-line order
    std::vector<std::string> operands;
};

// False with `error` set for an unknown option, a missing value, or a value
// given to an option that takes none. A lone "-" is an operand.
bool ParseArgs(int argc, char **argv, const std::vector<OptionSpec> &specs, ParsedArgs &out, std::string &error);

// Decimal only, so that 010 is ten as a line operator expects.
bool ParseDecimal(const std::string &text, long long lo, long long hi, long long &out);

// Valid UTF-8 stays; control bytes, DEL and bytes of no valid sequence
// become \xNN, so that a binary file read by mistake cannot scramble the
// terminal that shows the message.
std::string Printable(const std::string &text);

// One output file, or standard output for "-". Every write is checked; the
// first failure is kept and reported once, naming the file.
class Output {
public:
    Output() = default;
    ~Output();
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    // `path` "-" is standard output. Creates or truncates a file.
    bool Open(const std::string &path, std::string &error);
    void Write(const std::string &text) { Write(text.data(), text.size()); }
    void Write(const void *data, size_t n);
    // Flushes and closes (standard output is flushed, not closed); false
    // with the reason, naming the file, when anything was lost.
    bool Close(std::string &error);
    const std::string &name() const { return name_; }

private:
    FILE *file_ = nullptr;
    bool isStdout_ = false;
    bool failed_ = false;
    int errno_ = 0;
    std::string name_;
};

// Writes `text` to standard output and flushes it; on failure prints
// "TOOL: writing standard output: REASON" and returns false.
bool WriteStdout(const char *tool, const std::string &text);

// write(2) until all of `data` is written; false with errno set.
bool WriteAllFd(int fd, const std::string &data);

// The whole content of `path` ("-": standard input); false with the reason
// when it cannot be read or is a directory.
bool ReadWholeFile(const std::string &path, std::string &data, std::string &why);

// "TOOL: message\n" on standard error, non-printable bytes escaped.
void Complain(const char *tool, const std::string &message);

} // namespace otptool

#endif
