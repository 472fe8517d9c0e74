// Stand-in for the device's libhilog: expands "%{public}X" as "%X", prints
// every argument not marked public as "<private>" (the device's default), and
// records each call for tests. It prints nothing unless asked to.
#include "hilog_dict.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Guards the capture flag, the records and the print choice. Expansion of the text happens before
// it is taken, so only shared state and output are serialized.
std::mutex g_lock;
bool g_capturing = false;
int g_print = -1; // -1: not decided yet, read the environment once
std::vector<HiLogStubRecord> g_records;

// Call with g_lock held, because the first call may write g_print. Only a value starting with '1'
// turns printing on; after HiLogStubSetPrint the environment is no longer consulted.
bool PrintWanted()
{
    if (g_print < 0) {
        const char *env = std::getenv("HILOG_STUB_STDERR");
        g_print = (env != nullptr && env[0] == '1') ? 1 : 0;
    }
    return g_print == 1;
}

// Formats one value with the given single-conversion specification, whatever
// its length.
template <typename T>
std::string FormatOne(const std::string &spec, T value)
{
    // The first pass only measures. An empty result and a formatting error both end as an empty
    // string.
    const int n = std::snprintf(nullptr, 0, spec.c_str(), value);
    if (n <= 0) {
        return std::string();
    }
    // snprintf also writes a terminating zero, so the buffer gets one extra byte, which the resize
    // cuts off again.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(&out[0], out.size(), spec.c_str(), value);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Expands one conversion specification taken from the caller's format. The
// specification has its privacy marker removed already.
void ExpandOne(std::string &out, const std::string &spec, char conv, const std::string &length, bool isPublic,
               va_list *ap)
{
    // The length letters are swapped for "ll" to match the type read by va_arg: "%5zu" has 4
    // characters, minus 1 for the conversion and 1 for the length leaves "%5", giving "%5llu".
    const bool wide = length == "ll" || length == "j" || length == "z" || length == "t";
    // Wide integer lengths are all read as long long.
    const std::string wideSpec = wide ? spec.substr(0, spec.size() - 1 - length.size()) + "ll" + conv : spec;
    std::string text;
    switch (conv) {
        case 'd':
        case 'i':
            if (length == "l") {
                text = FormatOne(spec, va_arg(*ap, long));
            } else if (wide) {
                text = FormatOne(wideSpec, va_arg(*ap, long long));
            } else {
                // Values of type char and short arrive promoted to int, so they are read as int
                // too; an "h" or "hh" kept in the specification narrows them when printed.
                text = FormatOne(spec, va_arg(*ap, int));
            }
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            if (length == "l") {
                text = FormatOne(spec, va_arg(*ap, unsigned long));
            } else if (wide) {
                text = FormatOne(wideSpec, va_arg(*ap, unsigned long long));
            } else {
                text = FormatOne(spec, va_arg(*ap, unsigned int));
            }
            break;
        case 'c':
            text = FormatOne(spec, va_arg(*ap, int));
            break;
        case 's': {
            const char *v = va_arg(*ap, const char *);
            // Passing null to "%s" is undefined, so a readable text takes its place.
            text = FormatOne(spec, v != nullptr ? v : "(null)");
            break;
        }
        case 'p':
            text = FormatOne(spec, va_arg(*ap, void *));
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (length == "L") {
                text = FormatOne(spec, va_arg(*ap, long double));
            } else {
                text = FormatOne(spec, va_arg(*ap, double));
            }
            break;
        default:
            // The argument's type is unknown here, so none is read and the specification itself
            // goes out as text.
            out += spec;
            return;
    }
    // A private value has been formatted all the same, because its argument must be consumed for
    // the next conversion to read the right one.
    out += isPublic ? text : "<private>";
}

// Copies plain text and hands each conversion to ExpandOne. The list is passed by pointer so that
// arguments taken there stay taken here. For example, "%{public}5d|%s" with 42 and "x" gives "
// 42|<private>".
std::string Expand(const char *fmt, va_list *ap)
{
    std::string out;
    for (const char *p = fmt; *p != '\0'; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            ++p;
            continue;
        }
        const char *q = p + 1;
        bool isPublic = false;
        if (*q == '{') {
            const char *end = std::strchr(q, '}');
            if (end == nullptr) {
                // Without a closing brace the rest of the format, from its '%' on, is copied as it
                // stands.
                out += q - 1;
                break;
            }
            // Only the exact word "public" reveals a value; another marker, or none, hides it.
            isPublic = std::string(q + 1, end) == "public";
            q = end + 1;
        }
        std::string spec = "%";
        while (*q != '\0' && std::strchr("-+ #0", *q) != nullptr) {
            spec += *q++;
        }
        while (*q == '*' || (*q >= '0' && *q <= '9') || *q == '.') {
            if (*q == '*') {
                // A '*' takes its int before the value, as printf does, and is written out as
                // digits: "%*d" with 6 becomes "%6d".
                spec += std::to_string(va_arg(*ap, int));
                ++q;
            } else {
                spec += *q++;
            }
        }
        std::string length;
        while (*q != '\0' && std::strchr("hlLqjzt", *q) != nullptr) {
            length += *q++;
        }
        if (*q == '\0') {
            // The format ended inside a specification. Leaving the loop here keeps p from stepping
            // past the terminator.
            out += spec + length;
            break;
        }
        spec += length;
        spec += *q;
        ExpandOne(out, spec, *q, length, isPublic, ap);
        // p now stands on the conversion letter, and the loop's increment moves beyond it.
        p = q;
    }
    return out;
}

char LevelLetter(int level)
{
    switch (level) {
        case LOG_DEBUG:
            return 'D';
        case LOG_INFO:
            return 'I';
        case LOG_WARN:
            return 'W';
        case LOG_ERROR:
            return 'E';
        case LOG_FATAL:
            return 'F';
        default:
            return '?';
    }
}

char TypeLetter(int type)
{
    switch (type) {
        case LOG_APP:
            return 'A';
        case LOG_INIT:
            return 'I';
        case LOG_CORE:
            return 'C';
        case LOG_KMSG:
            return 'K';
        default:
            return '?';
    }
}

// Writes one line to stderr with local time in milliseconds. The domain is cut to its low 20 bits,
// so 0xD002BA0 with type LOG_CORE appears as "C02ba0".
void PrintLine(int type, int level, unsigned int domain, const char *tag, const std::string &text)
{
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    struct tm tmv {};
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &tmv);
    std::fprintf(stderr, "%02d-%02d %02d:%02d:%02d.%03d %5d %5d %c %c%05x/%s: %s\n", tmv.tm_mon + 1, tmv.tm_mday,
                 tmv.tm_hour, tmv.tm_min, tmv.tm_sec, static_cast<int>(tv.tv_usec / 1000), static_cast<int>(getpid()),
                 static_cast<int>(syscall(SYS_gettid)), LevelLetter(level), TypeLetter(type), domain & 0xFFFFFu,
                 tag != nullptr ? tag : "", text.c_str());
}

} // namespace

// Expands the message, then records it while capturing and prints it if wanted. A null format
// returns -1 and leaves no record; otherwise the result is the length of the whole text, even if
// the record holds a shortened copy.
extern "C" int HiLogPrintDict(LogType type, LogLevel level, unsigned int domain, const char *tag, const FmtId *dict,
                              const char *fmt, ...)
{
    if (fmt == nullptr) {
        return -1;
    }
    va_list ap;
    va_start(ap, fmt);
    std::string text = Expand(fmt, &ap);
    va_end(ap);

    std::lock_guard<std::mutex> guard(g_lock);
    if (g_capturing) {
        HiLogStubRecord rec {};
        rec.type = type;
        rec.level = level;
        rec.domain = domain;
        std::snprintf(rec.tag, sizeof(rec.tag), "%s", tag != nullptr ? tag : "");
        rec.buildIdWord = dict != nullptr ? dict->buildIdWord : 0;
        rec.formatOffset = dict != nullptr ? dict->formatOffset : 0;
        rec.format = fmt;
        std::snprintf(rec.text, sizeof(rec.text), "%s", text.c_str());
        g_records.push_back(rec);
    }
    if (PrintWanted()) {
        PrintLine(type, level, domain, tag, text);
    }
    return static_cast<int>(text.size());
}

// Each start drops the records of the previous capture.
extern "C" void HiLogStubCaptureStart(void)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_records.clear();
    g_capturing = true;
}

// The records stay, so they can be counted and read after the stop.
extern "C" void HiLogStubCaptureStop(void)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_capturing = false;
}

extern "C" size_t HiLogStubCount(void)
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_records.size();
}

// Copies the record out under the lock, so later captures do not change the caller's copy. Returns
// 0 for a null out or an index past the end, and out is then untouched.
extern "C" int HiLogStubGet(size_t i, HiLogStubRecord *out)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (out == nullptr || i >= g_records.size()) {
        return 0;
    }
    *out = g_records[i];
    return 1;
}

// Any nonzero value counts as on.
extern "C" void HiLogStubSetPrint(int on)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_print = on ? 1 : 0;
}
