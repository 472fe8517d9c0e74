/*
 * The two device interfaces the plug-in calls: HiLog's dictionary logging
 * entry point (libhilog.so) and FFRT's task-id query (libffrt.so). They are
 * declared here, by their C names and the device's argument types, so the
 * plug-in builds against the device's libraries without any of their headers
 * (a device tree's hilog and ffrt parts ship headers of their own layout).
 * The build host's stand-ins implement these same declarations.
 */
#ifndef R274_PLATFORM_API_H
#define R274_PLATFORM_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum { LOG_APP = 0, LOG_INIT = 1, LOG_CORE = 3, LOG_KMSG = 4 } LogType;
typedef enum { LOG_DEBUG = 3, LOG_INFO = 4, LOG_WARN = 5, LOG_ERROR = 6, LOG_FATAL = 7 } LogLevel;

/* Dictionary record: build-id word of the calling library, offset of the
 * format text in its "_hilog_" section. */
typedef struct {
    uint32_t buildIdWord;
    uint32_t formatOffset;
} FmtId;

int HiLogPrintDict(LogType type, LogLevel level, unsigned int domain, const char *tag, const FmtId *dict,
                   const char *fmt, ...) __attribute__((visibility("default")));

/* Id of the FFRT task running on the calling thread; 0 outside a task. */
uint64_t ffrt_this_task_get_id(void) __attribute__((visibility("default")));

#ifdef __cplusplus
}
#endif

#endif
