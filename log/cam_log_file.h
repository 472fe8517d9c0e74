// Test seams of the debug log file writer, internal to the static core (not
// exported from the plug-in): the wall-clock read and the path format, so a
// unit test can make the clock fail and keep the files in its own directory.
#ifndef R274_CAM_LOG_FILE_H
#define R274_CAM_LOG_FILE_H

#include <sys/time.h>

namespace r274log {
namespace detail {
// Reads the wall clock as gettimeofday does: 0 on success.
extern int (*g_wallClock)(struct timeval *now);
// Path of a minute's file: a format taking month, day, hour and minute.
extern const char *g_logPathFormat;
} // namespace detail
} // namespace r274log

#endif
