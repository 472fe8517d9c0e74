// Layout of the factory test record line: key:value fields separated by
// "*#", built from a head, a value placeholder and a tail. Each specification
// source unit builds its own named copies at load (R274_TEST_RECORD_CONSTANTS).
#ifndef R274_FACTORY_TEST_RECORDS_H
#define R274_FACTORY_TEST_RECORDS_H

#include <string>

#include "entry/load_order.h"

namespace HalCamera {

constexpr char kTestRecordHeadText[] = "testName:%s*#value:";
constexpr char kTestRecordTailText[] =
    "*#minThreshold:NA*#maxThreshold:NA*#result:pass*#cycle:NA*#errorCode:NA*#time:%s*#\n";
constexpr char kValueStr[] = "%s";
constexpr char kValueDate[] = "%4d-%02d-%02d";
constexpr char kValueDateHour[] = "%4d-%02d-%02d %02d:00";
constexpr char kValueHex[] = "%x";
constexpr char kValueUint[] = "%u";
constexpr char kCamAeccTagText[] = "CAMAECC";

} // namespace HalCamera

// The seven record formats and camAeccTag of one source unit, built in this
// order at load and released in reverse order at unload. `prio` is the
// unit's first initialisation priority; the unit uses prio .. prio + 7.
#define R274_TEST_RECORD_CONSTANTS(prio)                                                                     \
    const std::string testRecordHead __attribute__((init_priority(prio))) = ::HalCamera::kTestRecordHeadText; \
    const std::string testRecordTail __attribute__((init_priority(prio + 1))) =                              \
        ::HalCamera::kTestRecordTailText;                                                                     \
    const std::string testRecordStr __attribute__((init_priority(prio + 2))) =                               \
        testRecordHead + ::HalCamera::kValueStr + testRecordTail;                                             \
    const std::string testRecordDate __attribute__((init_priority(prio + 3))) =                              \
        testRecordHead + ::HalCamera::kValueDate + testRecordTail;                                            \
    const std::string testRecordDateHour __attribute__((init_priority(prio + 4))) =                          \
        testRecordHead + ::HalCamera::kValueDateHour + testRecordTail;                                        \
    const std::string testRecordHex __attribute__((init_priority(prio + 5))) =                               \
        testRecordHead + ::HalCamera::kValueHex + testRecordTail;                                             \
    const std::string testRecordUint __attribute__((init_priority(prio + 6))) =                              \
        testRecordHead + ::HalCamera::kValueUint + testRecordTail;                                            \
    const std::string camAeccTag __attribute__((init_priority(prio + 7))) = ::HalCamera::kCamAeccTagText

#endif
