// Logging entry points the plug-in exports to the camera host.
#ifndef CAM_LOG_H
#define CAM_LOG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Threshold of the plug-in's HiLog diagnostics (initially 4): error messages
// need at least 1, warnings 2, info 3, debug 4, verbose 5. Written by the host.
extern int32_t gHalLogLevel __attribute__((visibility("default")));

// Appends one time-stamped entry (at most 511 characters) to the debug log
// file of the current minute under /data/vendor/camera/. printf-style format.
void CamLogPrintFile(const char *format, ...) __attribute__((visibility("default")));

#ifdef __cplusplus
}
#endif

#endif
