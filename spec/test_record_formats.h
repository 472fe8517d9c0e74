// Layout of the factory test record line: key:value fields separated by
// "*#", built from a head, a value placeholder and a tail. Each specification
// source unit builds its own named copies at load (R274_TEST_RECORD_CONSTANTS).
#ifndef R274_TEST_RECORD_FORMATS_H
#define R274_TEST_RECORD_FORMATS_H

#include <string>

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

// Initialisation priorities of the units, in load order: the parameter unit,
// the module specification unit (its constants, then the singleton), the
// common specification unit. Exit-time releases run in the reverse order.
#define R274_INIT_PRIO_PARAM 1000
#define R274_INIT_PRIO_MODULE_CONSTANTS 1100
#define R274_INIT_PRIO_MODULE_INSTANCE 1200
#define R274_INIT_PRIO_COMMON_CONSTANTS 1300

#endif
