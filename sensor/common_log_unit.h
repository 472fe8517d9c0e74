// The common services span two source files but are one log unit: one tag,
// one domain flag, so their messages alternate domains as one sequence.
#ifndef R274_COMMON_LOG_UNIT_H
#define R274_COMMON_LOG_UNIT_H

#include "log/hal_log.h"

namespace HalCamera {
extern ::r274log::Unit g_commonSpecLogUnit;
} // namespace HalCamera

#define R274_COMMON_SPEC_LOG_UNIT()                                          \
    namespace {                                                              \
    ::r274log::Unit &g_halLogUnit = ::HalCamera::g_commonSpecLogUnit;        \
    }

#endif
