/*
 * Turns argument vectors into options and operands, parses bounded decimals, and moves whole files
 * and streams with each failure turned into text. Failures come back as false plus a reason
 * string, or errno in WriteAllFd, and Complain prints such a reason after passing it through
 * Printable. Output keeps its first write error in its own state, so a caller can issue many
 * writes and needs to test just the result of Close. The order is Open, Write, Close; WriteStdout
 * wraps that sequence for a single text.
 */
#include "cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#ifndef OTPTOOL_VERSION
#error "OTPTOOL_VERSION is set by tools/CMakeLists.txt"
#endif

namespace otptool {

const char *ToolVersion()
{
    return OTPTOOL_VERSION;
}

// Works left to right and stops at the first error, so `out` may already hold earlier arguments
// when this returns false. Repeated options are all kept, in order.
bool ParseArgs(int argc, char **argv, const std::vector<OptionSpec> &specs, ParsedArgs &out, std::string &error)
{
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (optionsEnded || a == "-" || a.empty() || a[0] != '-') {
            out.operands.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = a;
        std::string value;
        bool attached = false;
        const size_t eq = a.find('=');
        // Only a double-dash argument is split, at its first '=': `--a=b=c` gives `--a` and `b=c`,
        // while `-o=x` is looked up whole.
        if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            // Tells `--opt=`, an empty value that was given, from `--opt`, which takes its value
            // from the next argument.
            attached = true;
        }
        const OptionSpec *spec = nullptr;
        for (const OptionSpec &s : specs) {
            if (name == s.name) {
                spec = &s;
            }
        }
        if (spec == nullptr) {
            error = "unknown option " + name;
            return false;
        }
        if (!spec->takesValue && attached) {
            error = name + " takes no value";
            return false;
        }
        if (spec->takesValue && !attached) {
            if (i + 1 >= argc) {
                error = name + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like, so a value may be "-5" or even
            // "--"; advancing i keeps it from being parsed again.
            value = argv[++i];
        }
        out.options.emplace_back(name, value);
    }
    return true;
}

// Accepts an optional sign and then digits to the end of the text; spaces, an empty text or a lone
// sign fail. `out` is written only on success.
bool ParseDecimal(const std::string &text, long long lo, long long hi, long long &out)
{
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative || (!text.empty() && text[0] == '+')) {
        i = 1;
    }
    if (i == text.size()) {
        return false;
    }
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        v = v * 10 + (text[i] - '0');
        // With v at most 2^40 before each step, v * 10 + 9 stays near 1.1e13, well inside long
        // long.
        if (v > (1LL << 40)) { // far past every option's range, long before overflow
            return false;
        }
    }
    v = negative ? -v : v;
    if (v < lo || v > hi) {
        return false;
    }
    out = v;
    return true;
}

namespace {

// Length of the valid UTF-8 sequence at `s[i]`, or 0.
size_t Utf8Length(const std::string &s, size_t i)
{
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t n = 0;
    unsigned int lowest = 0;
    // C0 and C1 are left out because they could only start overlong forms of values below 0x80.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        lowest = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        lowest = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size()) {
        return 0;
    }
    // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for n of 2, 3 or 4. E2 82
    // AC gives 0x02, then 0x82, then 0x20AC.
    unsigned int cp = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        cp = cp << 6 | (b(i + k) & 0x3F);
    }
    // Rejects what the bit patterns alone let through: overlong forms (E0 80 80 decodes to 0,
    // below 0x800), values past the Unicode range, and surrogates.
    if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return n;
}

} // namespace

std::string Printable(const std::string &text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const size_t n = Utf8Length(text, i);
            if (n > 0) {
                out.append(text, i, n);
                i += n;
                continue;
            }
        }
        // Just one byte is consumed, so decoding resumes at the very next one: C3 41 becomes \xc3
        // followed by A. Newlines are escaped here too, which keeps a message on one line.
        out += "\\x";
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0F]);
        ++i;
    }
    return out;
}

// Covers an Output dropped without Close; errors from this fclose go unreported.
Output::~Output()
{
    if (file_ != nullptr && !isStdout_) {
        std::fclose(file_);
    }
}

bool Output::Open(const std::string &path, std::string &error)
{
    isStdout_ = path == "-";
    name_ = isStdout_ ? "standard output" : path;
    file_ = isStdout_ ? stdout : std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void Output::Write(const void *data, size_t n)
{
    // After a failure further data is dropped, so errno_ keeps the first cause.
    if (failed_ || n == 0) {
        return;
    }
    if (file_ == nullptr || std::fwrite(data, 1, n, file_) != n) {
        failed_ = true;
        errno_ = file_ == nullptr ? EBADF : errno;
    }
}

bool Output::Close(std::string &error)
{
    if (file_ != nullptr) {
        // Buffered data may reach the disk only here, so a full disk can first show up at the
        // flush or at the fclose below.
        if (std::fflush(file_) != 0 && !failed_) {
            failed_ = true;
            errno_ = errno;
        }
        // The stream's error flag carries no errno, hence the general EIO.
        if (std::ferror(file_) && !failed_) {
            failed_ = true;
            errno_ = EIO;
        }
        // fclose stands before the failed_ test so that the file is closed even after an earlier
        // error.
        if (!isStdout_ && std::fclose(file_) != 0 && !failed_) {
            failed_ = true;
            errno_ = errno;
        }
        // Keeps the destructor from closing the same stream twice.
        file_ = nullptr;
    }
    if (failed_) {
        error = "writing " + name_ + ": " + std::strerror(errno_ != 0 ? errno_ : EIO);
        return false;
    }
    return true;
}

bool WriteStdout(const char *tool, const std::string &text)
{
    Output out;
    std::string error;
    out.Open("-", error);
    out.Write(text);
    if (!out.Close(error)) {
        Complain(tool, error);
        return false;
    }
    return true;
}

bool WriteAllFd(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A zero return sets no errno, so one is supplied for the caller to report.
            if (n == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ReadWholeFile(const std::string &path, std::string &data, std::string &why)
{
    const bool isStdin = path == "-";
    const int fd = isStdin ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Opening a directory read-only succeeds, so it is caught here for a clear reason. A failing
    // fstat is not an error; the read decides.
    bool ok = !(fstat(fd, &st) == 0 && S_ISDIR(st.st_mode));
    if (!ok) {
        why = "is a directory";
    }
    std::string text;
    char buf[65536];
    while (ok) {
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // The reason is taken before close, which may change errno.
            why = std::strerror(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            text.append(buf, static_cast<size_t>(n));
        }
    }
    if (!isStdin) {
        close(fd);
    }
    if (ok) {
        // `data` changes only after a complete read; a partial one is discarded.
        data.swap(text);
    }
    return ok;
}

void Complain(const char *tool, const std::string &message)
{
    // The line is built first and handed to stderr in one call.
    const std::string line = std::string(tool) + ": " + Printable(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace otptool
