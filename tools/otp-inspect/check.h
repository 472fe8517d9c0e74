// Check mode: many OTP images in one run, each judged by a freshly loaded
// plug-in and by the tool's own integrity rules, optionally against a golden
// image, in worker processes, with the results in input order.
#ifndef OTPTOOL_CHECK_H
#define OTPTOOL_CHECK_H

#include <string>
#include <vector>

#include "inspect.h"

namespace otptool {

// Exit status of both modes.
constexpr int kExitOk = 0;        // checked (every file), and passed
constexpr int kExitFailed = 1;    // an image failed or cannot be used
constexpr int kExitUsage = 2;     // wrong command line, unusable golden image
constexpr int kExitCannotRun = 3; // plug-in not loadable, output lost, no worker

struct CheckOptions {
    std::vector<std::string> files;
    std::string plugin;
    HostSettings host;
    std::string golden; // empty: no golden image
    std::vector<std::string> ignoreKeys; // beside DefaultIgnoredKeys()
    int jobs = 1;
    bool json = false;
    bool time = false;
    bool failuresOnly = false;
    std::string report; // empty: no HTML report
};

int RunCheck(const CheckOptions &options);

// The CPUs this process may really use: its affinity, and the CPU quota of
// its cgroup and the cgroups above it (`cgroupRoot` is where the cgroup
// file systems are mounted, `self` the process's /proc/self/cgroup).
long long UsableCpus(const std::string &cgroupRoot = "/sys/fs/cgroup", const std::string &self = "/proc/self/cgroup");

} // namespace otptool

#endif
