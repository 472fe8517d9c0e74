#include "cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#ifndef OTPTOOL_VERSION
#error "OTPTOOL_VERSION is set by tools/CMakeLists.txt"
#endif

namespace otptool {

const char *ToolVersion()
{
    return OTPTOOL_VERSION;
}

Option NumberOption(std::vector<std::string> names, std::string value, std::string help, long long lo,
                    long long hi, std::string range, std::function<void(long long)> set)
{
    Option o;
    o.names = std::move(names);
    o.value = std::move(value);
    // "%r" places the range in the help text; else it goes at the end.
    const size_t at = help.find("%r");
    o.help = at == std::string::npos ? help + " (" + range + ")" : help.replace(at, 2, range);
    const std::string name = o.names.back();
    o.apply = [name, lo, hi, range, set](const std::string &v) -> std::string {
        long long n = 0;
        if (!ParseDecimal(v, lo, hi, n)) {
            return name + " takes " + range + ", not '" + v + "'";
        }
        set(n);
        return "";
    };
    return o;
}

Option PathOption(std::vector<std::string> names, std::string value, std::string help,
                  std::function<void(const std::string &)> set)
{
    Option o;
    o.names = std::move(names);
    o.value = std::move(value);
    o.help = std::move(help);
    const std::string name = o.names.front();
    o.apply = [name, set](const std::string &v) -> std::string {
        if (v.empty()) {
            return "an empty file name was given to " + name + " (an unset variable?)";
        }
        set(v);
        return "";
    };
    return o;
}

Option FlagOption(std::vector<std::string> names, std::string help, std::function<void()> set)
{
    Option o;
    o.names = std::move(names);
    o.help = std::move(help);
    o.apply = [set](const std::string &) -> std::string {
        set();
        return "";
    };
    return o;
}

Option Heading(std::string text)
{
    Option o;
    o.help = std::move(text);
    return o;
}

bool ParseCommandLine(int argc, char **argv, const std::vector<Option> &table, std::vector<std::string> &operands,
                      std::string &error)
{
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (optionsEnded || a == "-" || a.empty() || a[0] != '-') {
            operands.push_back(a);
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
        if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            attached = true;
        }
        const Option *option = nullptr;
        for (const Option &o : table) {
            for (const std::string &n : o.names) {
                option = n == name ? &o : option;
            }
        }
        if (option == nullptr) {
            error = "unknown option " + name;
            return false;
        }
        const bool takesValue = !option->value.empty();
        if (!takesValue && attached) {
            error = name + " takes no value";
            return false;
        }
        if (takesValue && !attached) {
            if (i + 1 >= argc) {
                error = name + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        error = option->apply(value);
        if (!error.empty()) {
            return false;
        }
    }
    return true;
}

std::string OptionsHelp(const std::vector<Option> &table)
{
    constexpr size_t kColumn = 23;
    std::string out;
    for (const Option &o : table) {
        if (o.hidden) {
            continue;
        }
        if (o.names.empty()) {
            out += (out.empty() ? "" : "\n") + o.help + (o.help.empty() ? "" : "\n");
            continue;
        }
        std::string left = "  ";
        for (size_t i = 0; i < o.names.size(); ++i) {
            left += (i > 0 ? ", " : "") + o.names[i];
        }
        if (!o.value.empty()) {
            left += " " + o.value;
        }
        size_t at = 0;
        bool first = true;
        do {
            const size_t nl = o.help.find('\n', at);
            const std::string line = o.help.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            std::string head = first ? left : "";
            if (head.size() + 1 > kColumn && first) {
                out += head + "\n";
                head.clear();
            }
            out += head + std::string(kColumn - head.size(), ' ') + line + "\n";
            first = false;
            at = nl == std::string::npos ? std::string::npos : nl + 1;
        } while (at != std::string::npos);
    }
    return out;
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

bool WriteAllFd(int fd, const void *data, size_t n)
{
    const char *p = static_cast<const char *>(data);
    size_t done = 0;
    while (done < n) {
        const ssize_t w = write(fd, p + done, n - done);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            if (w == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

bool WriteAllFd(int fd, const std::string &data)
{
    return WriteAllFd(fd, data.data(), data.size());
}

namespace {

constexpr int kMaxLinks = 40;

std::string DirName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

bool FollowLinks(const std::string &path, std::string &target)
{
    target = path;
    for (int hops = 0; hops < kMaxLinks; ++hops) {
        struct stat st {};
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return true;
        }
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = readlink(target.c_str(), buf.data(), buf.size() - 1);
        if (n < 0) {
            return false;
        }
        const std::string link(buf.data(), static_cast<size_t>(n));
        target = link[0] == '/' ? link : DirName(target) + "/" + link;
    }
    errno = ELOOP;
    return false;
}

bool WholeFile::Open(const std::string &path, std::string &error)
{
    Abandon();
    path_ = path;
    const auto fail = [&](int err) {
        error = "cannot write " + path + ": " + (err == EISDIR ? std::string("is a directory") : std::strerror(err));
        return false;
    };
    if (!FollowLinks(path, target_)) {
        return fail(errno);
    }
    struct stat st {};
    const bool exists = stat(target_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        return fail(EISDIR);
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or FIFO: nothing to rename over. A FIFO without a reader
        // would block here; that is what the user asked for.
        fd_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
        return fd_ >= 0 ? true : fail(errno);
    }
    const size_t slash = target_.rfind('/');
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    std::string tmp = DirName(target_) + "/." + base + ".XXXXXX";
    fd_ = mkstemp(&tmp[0]);
    if (fd_ < 0) {
        return fail(errno);
    }
    temp_ = tmp;
    mode_t mode = 0666;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }
    if (fchmod(fd_, mode) != 0) {
        const int err = errno;
        Abandon();
        return fail(err);
    }
    return true;
}

bool WholeFile::Commit(const std::string &data, std::string &error)
{
    if (fd_ < 0) {
        error = "writing " + path_ + ": " + std::strerror(EBADF);
        return false;
    }
    bool ok = WriteAllFd(fd_, data);
    int err = errno;
    if (close(fd_) != 0 && ok) {
        ok = false;
        err = errno;
    }
    fd_ = -1;
    if (ok && !temp_.empty() && rename(temp_.c_str(), target_.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        Abandon();
        error = "writing " + path_ + ": " + std::strerror(err);
        return false;
    }
    temp_.clear();
    return true;
}

void WholeFile::Abandon()
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        temp_.clear();
    }
}

std::string FileTypeName(mode_t mode)
{
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

std::string NotRegularWhy(mode_t mode)
{
    return S_ISDIR(mode) ? "is a directory" : "is " + FileTypeName(mode) + ", not a regular file";
}

ReadResult ReadWholeFile(const std::string &path, const ReadOptions &options, std::string &data, std::string &why,
                         FileId *id)
{
    const bool isStdin = path == "-";
    if (options.regularOnly && !isStdin) {
        // Looked at before opening: opening a FIFO waits for a writer, and
        // opening some devices does something.
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) {
            why = std::strerror(errno);
            return ReadResult::Failed;
        }
        if (!S_ISREG(st.st_mode)) {
            why = NotRegularWhy(st.st_mode);
            return ReadResult::Failed;
        }
    }
    const int flags = O_RDONLY | O_CLOEXEC | (options.regularOnly ? O_NONBLOCK : 0);
    const int fd = isStdin ? STDIN_FILENO : open(path.c_str(), flags);
    if (fd < 0) {
        why = std::strerror(errno);
        return ReadResult::Failed;
    }
    const auto done = [&](ReadResult r) {
        if (!isStdin) {
            close(fd);
        }
        return r;
    };
    struct stat st {};
    const bool known = fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
        why = "is a directory";
        return done(ReadResult::Failed);
    }
    if (known && options.regularOnly && !S_ISREG(st.st_mode)) {
        why = NotRegularWhy(st.st_mode);
        return done(ReadResult::Failed);
    }
    if (id != nullptr && known) {
        *id = FileId{st.st_dev, st.st_ino};
    }
    const bool regular = known && S_ISREG(st.st_mode);
    const auto tooLong = [&]() {
        why = regular && static_cast<unsigned long long>(st.st_size) > options.limit
                  ? std::to_string(st.st_size) + " bytes"
                  : "more than " + std::to_string(options.limit) + " bytes";
        return done(ReadResult::TooLong);
    };
    if (regular && static_cast<unsigned long long>(st.st_size) > options.limit) {
        return tooLong();
    }
    std::string text;
    char buf[65536];
    while (true) {
        const size_t want = std::min(sizeof(buf), options.limit + 1 - text.size());
        const ssize_t n = read(fd, buf, want);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            why = std::strerror(errno);
            return done(ReadResult::Failed);
        }
        if (n == 0) {
            break;
        }
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > options.limit) {
            return tooLong();
        }
    }
    data.swap(text);
    return done(ReadResult::Ok);
}

void Complain(const char *tool, const std::string &message)
{
    // The line is built first and handed to stderr in one call.
    const std::string line = std::string(tool) + ": " + Printable(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace otptool
