// --jobs' default: the CPUs this process may really use, its affinity and
// the CPU quota of its cgroup and of every cgroup above it, on a cgroup tree
// laid out in a scratch folder as the kernel lays out /sys/fs/cgroup.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "check.h"
#include "tool_runner.h"

namespace {

// Pid 0 asks for the calling thread's own mask. The check is an EXPECT because an ASSERT returns
// without a value, which a function with a result does not allow.
long long Affinity()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    return CPU_COUNT(&set);
}

// `path` must hold a slash: everything before the last one is created as a folder, parents
// included, so a case can name a nested level without listing the folders above it.
void Put(const std::string &path, const std::string &text)
{
    const std::string dir = path.substr(0, path.rfind('/'));
    ASSERT_EQ(std::system(("mkdir -p " + otptest::ShellQuote(dir)).c_str()), 0);
    // The unnamed stream is closed at the end of this statement, so the text is on disk before
    // UsableCpus reads it.
    std::ofstream(path) << text;
}

TEST(UsableCpus, AffinityAndEveryQuotaAboveTheProcess)
{
    const long long affinity = Affinity();
    const struct {
        const char *what;
        std::string self; // /proc/self/cgroup
        std::vector<std::pair<std::string, std::string>> files;
        // Quotas above one CPU are capped with the affinity, so the test also holds on a small
        // machine: 150000/100000 is 1.5, rounded up to 2, but one usable CPU still expects 1.
        long long expected;
    } cases[] = {
        {"no limit (v2)", "0::/user.slice/run.scope\n", {{"user.slice/run.scope/cpu.max", "max 100000\n"}}, affinity},
        {"a quota of 1.5 CPUs is 2", "0::/a/b\n",
         {{"a/b/cpu.max", "max 100000\n"}, {"a/cpu.max", "150000 100000\n"}}, std::min(affinity, 2LL)},
        {"the lowest level wins", "0::/a/b\n",
         {{"a/b/cpu.max", "100000 100000\n"}, {"a/cpu.max", "400000 100000\n"}}, 1},
        {"a container's own root", "0::/\n", {{"cpu.max", "300000 100000\n"}}, std::min(affinity, 3LL)},
        {"v1, cpu and cpuacct mounted together", "5:cpu,cpuacct:/x\n4:memory:/x\n",
         {{"cpu,cpuacct/x/cpu.cfs_quota_us", "50000\n"}, {"cpu,cpuacct/x/cpu.cfs_period_us", "100000\n"}}, 1},
        {"v1, no quota", "5:cpu,cpuacct:/x\n",
         {{"cpu,cpuacct/x/cpu.cfs_quota_us", "-1\n"}, {"cpu,cpuacct/x/cpu.cfs_period_us", "100000\n"}}, affinity},
        {"no cgroup file", "", {}, affinity},
    };
    for (const auto &c : cases) {
        otptest::TempDir dir;
        const std::string root = dir.File("cgroup");
        // Made here and not left to Put, since the case without files never calls it.
        ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
        for (const auto &[file, text] : c.files) {
            Put(root + "/" + file, text);
        }
        const std::string self = dir.Write("self-cgroup", c.self);
        EXPECT_EQ(otptool::UsableCpus(root, self), c.expected) << c.what;
    }
}

} // namespace
