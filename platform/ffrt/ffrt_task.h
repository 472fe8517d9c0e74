/* Stand-in for the device's FFRT task-id query (declared with the plug-in's
 * other device interfaces), plus a test setter. */
#ifndef FFRT_TASK_H
#define FFRT_TASK_H

#include <stdint.h>

#include "log/platform_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Test seam of the stand-in: make the calling thread look as if it ran the
 * task with this id (0: outside a task). */
void ffrt_stub_set_task_id(uint64_t id) __attribute__((visibility("default")));

#ifdef __cplusplus
}
#endif

#endif
