// What both integrator tools need from a command line and from their files:
// GNU-style options from one table that also gives --help (`--opt value`,
// `--opt=value`, `--` ends options), decimal numbers, messages that cannot
// garble a terminal, reads with a size limit, and writes that are checked
// down to the last close, so that a full disk is an error with the file's
// name and never an empty or cut file with exit status 0.
#ifndef OTPTOOL_CLI_H
#define OTPTOOL_CLI_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace otptool {

// The tools' version, the same for otp-inspect and otp-forge.
const char *ToolVersion();

// One row of a tool's option table: parsing and --help both come from it.
struct Option {
    std::vector<std::string> names; // {"-o", "--output"}; none: a heading of --help
    std::string value;              // the value's name in --help ("PATH"); empty: a flag
    std::string help;               // '\n' starts a further line
    // Takes the value (empty for a flag); returns "" or why it is refused.
    std::function<std::string(const std::string &value)> apply;
    bool hidden = false; // parsed, left out of --help
};

// A decimal option within lo..hi; `range` is how messages and --help name
// the range ("0..255", "a 32-bit decimal integer"), in place of "%r" in
// `help` or after it.
Option NumberOption(std::vector<std::string> names, std::string value, std::string help, long long lo,
                    long long hi, std::string range, std::function<void(long long)> set);
// A path that must not be empty (an unset variable).
Option PathOption(std::vector<std::string> names, std::string value, std::string help,
                  std::function<void(const std::string &)> set);
Option FlagOption(std::vector<std::string> names, std::string help, std::function<void()> set);
Option Heading(std::string text);

// Applies the options in command-line order and collects the operands; a
// lone "-" is an operand. False with `error` set for an unknown option, a
// missing value, a value given to a flag or a value an option refuses.
bool ParseCommandLine(int argc, char **argv, const std::vector<Option> &table, std::vector<std::string> &operands,
                      std::string &error);

// The table as --help prints it, one option a line, help text from column 24.
std::string OptionsHelp(const std::vector<Option> &table);

// Decimal only, so that 010 is ten as a line operator expects.
bool ParseDecimal(const std::string &text, long long lo, long long hi, long long &out);

// Valid UTF-8 stays; control bytes, DEL and bytes of no valid sequence
// become \xNN, so that a binary file read by mistake cannot scramble the
// terminal that shows the message.
std::string Printable(const std::string &text);

// One output stream, or standard output for "-". Every write is checked; the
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

// A file that is either written whole or left as it was. A regular file (or
// a new one) is written beside itself under a temporary name and renamed over
// on Commit, keeping an existing file's permissions; a symbolic link's target
// is written so, the link stays; a device or FIFO is written directly. Open
// creates the temporary file, so a path that cannot be written is known
// before any work is done. Without Commit the temporary file is removed.
class WholeFile {
public:
    WholeFile() = default;
    ~WholeFile() { Abandon(); }
    WholeFile(const WholeFile &) = delete;
    WholeFile &operator=(const WholeFile &) = delete;

    // False with "cannot write PATH: why".
    bool Open(const std::string &path, std::string &error);
    // The file Open resolved `path` to (after links).
    const std::string &target() const { return target_; }
    // Writes, closes and renames into place; false with "writing PATH: why".
    bool Commit(const std::string &data, std::string &error);
    void Abandon();

private:
    std::string path_;
    std::string target_;
    std::string temp_; // empty: written directly
    int fd_ = -1;
};

// The file a chain of symbolic links ends in, existing or not; false with
// errno set.
bool FollowLinks(const std::string &path, std::string &target);

// Writes `text` to standard output and flushes it; on failure prints
// "TOOL: writing standard output: REASON" and returns false.
bool WriteStdout(const char *tool, const std::string &text);

// write(2) until all of `data` is written; false with errno set.
bool WriteAllFd(int fd, const std::string &data);
bool WriteAllFd(int fd, const void *data, size_t n);

// Which file a read came from, to refuse writing over an input.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId &o) const { return dev == o.dev && ino == o.ino; }
};

enum class ReadResult {
    Ok,
    Failed,  // `why` is the reason (strerror, "is a directory", "is a FIFO")
    TooLong, // `why` is the size: "N bytes", or "more than LIMIT bytes" when unknown
};

struct ReadOptions {
    size_t limit = 0;         // at most this many bytes are accepted
    bool regularOnly = false; // anything but a regular file is refused unopened
};

// The whole content of `path` ("-": standard input), never more than
// limit + 1 bytes read: /dev/zero or a huge sparse file ends in TooLong, not
// in an exhausted memory. `id`, when given, receives the file's identity.
ReadResult ReadWholeFile(const std::string &path, const ReadOptions &options, std::string &data, std::string &why,
                         FileId *id = nullptr);

// "a FIFO", "a directory", ... for a file type that is not a regular file.
std::string FileTypeName(mode_t mode);
// "is a directory", or "is a FIFO, not a regular file".
std::string NotRegularWhy(mode_t mode);

// "TOOL: message\n" on standard error, non-printable bytes escaped.
void Complain(const char *tool, const std::string &message);

} // namespace otptool

#endif
