/*
 * Estimates how many CPUs the process can really use. The affinity mask gives the starting count,
 * and the CPU quotas found on the way from the process's cgroup up to the root can only lower it.
 * Membership comes from the file `self`, whose lines read `id:controllers:path`; the quotas are
 * looked up below `cgroupRoot`.
 */
#include "check.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace otptool {

namespace {

// ceil(quota / period) of a cgroup v2 cpu.max ("max 100000", "150000 100000")
// or v1 cfs files; 0 when unlimited or absent.
long long QuotaCpus(long long quota, long long period)
{
    // Rounds up: 150000 over 100000 gives 249999 / 100000 = 2. A quota of -1, v1's mark for
    // unlimited, gives 0.
    return quota > 0 && period > 0 ? (quota + period - 1) / period : 0;
}

long long ReadQuota(const std::string &dir)
{
    std::ifstream v2(dir + "/cpu.max");
    std::string quota;
    long long period = 0;
    // The quota is read as text because it may be the word "max"; if either field is missing, the
    // v1 files are tried.
    if (v2 >> quota >> period) {
        return quota == "max" ? 0 : QuotaCpus(std::atoll(quota.c_str()), period);
    }
    std::ifstream q(dir + "/cpu.cfs_quota_us");
    std::ifstream p(dir + "/cpu.cfs_period_us");
    long long v1 = 0;
    if (q >> v1 && p >> period) {
        return QuotaCpus(v1, period);
    }
    return 0;
}

} // namespace

long long UsableCpus(const std::string &cgroupRoot, const std::string &self)
{
    long long cpus = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        cpus = CPU_COUNT(&set);
    }
    // Still 0 when the affinity call failed, so the online CPUs are counted instead.
    if (cpus <= 0) {
        const long n = sysconf(_SC_NPROCESSORS_ONLN);
        cpus = n > 0 ? n : 1;
    }
    // The quota of the process's cgroup and of every cgroup above it.
    std::ifstream in(self);
    for (std::string line; std::getline(in, line);) {
        const size_t a = line.find(':');
        const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) {
            continue;
        }
        const std::string controllers = line.substr(a + 1, b - a - 1);
        std::string path = line.substr(b + 1);
        std::vector<std::string> mounts;
        if (controllers.empty()) {
            mounts.push_back(cgroupRoot); // v2
        } else {
            std::istringstream names(controllers);
            bool cpu = false;
            for (std::string c; std::getline(names, c, ',');) {
                cpu = cpu || c == "cpu";
            }
            if (!cpu) {
                continue;
            }
            // The v1 hierarchy may be mounted under different names; a directory that does not
            // exist reads as 0 and changes nothing.
            mounts = {cgroupRoot + "/cpu", cgroupRoot + "/" + controllers, cgroupRoot + "/cpu,cpuacct"};
        }
        for (const std::string &mount : mounts) {
            for (std::string p = path;;) {
                const long long q = ReadQuota(mount + (p == "/" ? "" : p));
                cpus = q > 0 ? std::min(cpus, q) : cpus;
                if (p.empty() || p == "/") {
                    break;
                }
                const size_t slash = p.rfind('/');
                // Goes up one level at a time: "/a/b", "/a", then "/", where the loop ends after
                // its quota is read.
                p = slash == 0 || slash == std::string::npos ? "/" : p.substr(0, slash);
            }
        }
    }
    return std::max(1LL, cpus);
}

} // namespace otptool
