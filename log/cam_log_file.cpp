// Debug log files of the camera host: one file per minute of local time under
// the vendor camera data directory, one entry per call, written in a single
// append so that entries of concurrent callers do not interleave.
#include "log/cam_log_file.h"

#include "cam_log.h"
#include "guardex.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr size_t kLineSize = 512;
constexpr size_t kPathSize = 512;
constexpr char kHeaderFormat[] = "\n%02d-%02d %02d:%02d:%02d.%06ld  %d %d ";
constexpr char kPathFormat[] = "/data/vendor/camera/camera_%02d_%02d_%02d_%02d.log";

int ReadWallClock(struct timeval *now)
{
    return gettimeofday(now, nullptr);
}

} // namespace

namespace r274log {
namespace detail {
int (*g_wallClock)(struct timeval *now) = ReadWallClock;
const char *g_logPathFormat = kPathFormat;
} // namespace detail
} // namespace r274log

extern "C" void CamLogPrintFile(const char *format, ...)
{
    struct timeval now;
    (void)memset_s(&now, sizeof(now), 0, sizeof(now));
    const bool clockRead = r274log::detail::g_wallClock(&now) == 0;
    // Converted even without a clock (time 0 then); a failed conversion
    // leaves the zero-filled result.
    struct tm local;
    (void)memset_s(&local, sizeof(local), 0, sizeof(local));
    const time_t seconds = now.tv_sec;
    (void)localtime_r(&seconds, &local);

    char line[kLineSize];
    (void)memset_s(line, sizeof(line), 0, sizeof(line));
    if (clockRead) {
        const int r = snprintf_s(line, sizeof(line), sizeof(line) - 1, kHeaderFormat, local.tm_mon + 1,
                                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                                 static_cast<long>(now.tv_usec), static_cast<int>(getpid()),
                                 static_cast<int>(syscall(SYS_gettid)));
        if (r < 0) {
            return;
        }
    }
    const size_t used = std::strlen(line);
    va_list args;
    va_start(args, format);
    const int r = vsnprintf_truncated_s(line + used, sizeof(line) - used, format, args);
    va_end(args);
    if (r < 0) {
        return;
    }

    char path[kPathSize];
    (void)memset_s(path, sizeof(path), 0, sizeof(path));
    (void)snprintf_s(path, sizeof(path), sizeof(path) - 1, r274log::detail::g_logPathFormat, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min);
    FILE *file = std::fopen(path, "ab+");
    if (file == nullptr) {
        return;
    }
    (void)std::fwrite(line, 1, std::strlen(line), file);
    (void)std::fclose(file);
}
