/*
 * Keeps one task id per thread, 0 until set.
 */
#include "ffrt_task.h"

namespace {
thread_local uint64_t t_taskId = 0;
}

extern "C" uint64_t ffrt_this_task_get_id(void)
{
    return t_taskId;
}

extern "C" void ffrt_stub_set_task_id(uint64_t id)
{
    t_taskId = id;
}
