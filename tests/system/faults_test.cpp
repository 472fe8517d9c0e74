// The unmodified plug-in on its real paths when the files misbehave: paths
// that cannot be opened, files whose reads or writes fail, and files that
// vanish between calls. Runs inside the private mount namespace of
// run_in_namespace.sh (tmpfs over /sys/devices/platform and /data/vendor).
// The tests run as root, which ignores permission bits, so failures come
// from file types instead: symbolic-link loops, a file where a directory
// belongs, a directory where a file belongs, /dev/full and /proc/self/mem.
#include <gtest/gtest.h>

#include <dirent.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "plugin_loader.h"
#include "test_support.h"

using r274test::CallSlot;
namespace Slot = HalCamera::SpecSlot;

namespace {

constexpr char kDevice[] = "/sys/devices/platform/kestor_sensor";
constexpr char kGyroInfo[] = "/sys/devices/platform/kestor_sensor/gyro_info";
constexpr char kOisCtrl[] = "/sys/devices/platform/kestor_sensor/ois_ctrl";
constexpr char kLogDir[] = "/data/vendor/camera";

using LogFn = void (*)(const char *, ...);

void WriteFile(const std::string &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Removes a file, link or (empty or not) directory tree at `path`.
void RemoveTree(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *e = readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..") {
                    RemoveTree(path + "/" + n);
                }
            }
            closedir(d);
        }
        (void)rmdir(path.c_str());
    } else {
        (void)unlink(path.c_str());
    }
}

std::string ErrnoText(int err)
{
    return std::strerror(err);
}

// Name of the log file of local time `t` plus `minutes`.
std::string LogFileOf(time_t t, int minutes)
{
    t += 60 * minutes;
    tm lt {};
    localtime_r(&t, &lt);
    char name[128];
    std::snprintf(name, sizeof name, "%s/camera_%02d_%02d_%02d_%02d.log", kLogDir, lt.tm_mon + 1, lt.tm_mday,
                  lt.tm_hour, lt.tm_min);
    return name;
}

class PluginFaults : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        plugin_ = new r274test::Plugin();
        spec_ = new std::shared_ptr<HalCamera::ISensorSpec>();
        plugin_->GetSpec(*spec_);
        log_ = reinterpret_cast<LogFn>(plugin_->Symbol("CamLogPrintFile"));
    }
    static void TearDownTestSuite()
    {
        delete spec_;
        spec_ = nullptr;
        delete plugin_;
        plugin_ = nullptr;
    }
    void SetUp() override
    {
        // Only ever touch the namespace's own tmpfs mounts.
        struct statfs sys {};
        struct statfs data {};
        if (statfs("/sys/devices/platform", &sys) != 0 || sys.f_type != TMPFS_MAGIC ||
            statfs("/data/vendor", &data) != 0 || data.f_type != TMPFS_MAGIC) {
            GTEST_SKIP() << "not inside the private tmpfs mounts; run through run_in_namespace.sh";
        }
        ASSERT_NE(log_, nullptr);
        RemoveTree(kDevice);
        RemoveTree(kLogDir);
        ASSERT_EQ(mkdir(kDevice, 0755), 0);
        ASSERT_EQ(mkdir(kLogDir, 0770), 0);
    }
    void TearDown() override
    {
        RemoveTree(kDevice);
        RemoveTree(kLogDir);
    }

    static int32_t Vendor() { return CallSlot<int32_t>(spec_->get(), Slot::GetSharedGyroVendor); }
    static int32_t SetMode(uint8_t mode) { return CallSlot<int32_t>(spec_->get(), Slot::SetSharedGyroMode, mode); }

    static r274test::Plugin *plugin_;
    static std::shared_ptr<HalCamera::ISensorSpec> *spec_;
    static LogFn log_;
};
r274test::Plugin *PluginFaults::plugin_ = nullptr;
std::shared_ptr<HalCamera::ISensorSpec> *PluginFaults::spec_ = nullptr;
LogFn PluginFaults::log_ = nullptr;

// ---- gyro vendor file -------------------------------------------------------

TEST_F(PluginFaults, UnopenableVendorFileYieldsUnsupportedWithTheSystemsText)
{
    const struct {
        const char *what;
        void (*make)();
        int err;
    } cases[] = {
        {"link loop", [] { ASSERT_EQ(symlink(kGyroInfo, kGyroInfo), 0); }, ELOOP},
        {"device path is a file",
         [] {
             RemoveTree(kDevice);
             WriteFile(kDevice, "not a directory");
         },
         ENOTDIR},
        {"dangling link", [] { ASSERT_EQ(symlink("/sys/devices/platform/nowhere/gyro", kGyroInfo), 0); }, ENOENT},
    };
    for (const auto &c : cases) {
        RemoveTree(kDevice);
        ASSERT_EQ(mkdir(kDevice, 0755), 0);
        c.make();
        r274test::LogCapture logs;
        EXPECT_EQ(Vendor(), 15) << c.what;
        EXPECT_EQ(logs.CountContaining("GetSharedGyroVendor<529>: GetSharedGyroVendor: read Gyro Vendor fail(" +
                                       ErrnoText(c.err) + ")"),
                  1u)
            << c.what;
        EXPECT_EQ(logs.Texts().size(), 1u) << c.what;
        // Setting a mode then writes nothing and reports success.
        EXPECT_EQ(SetMode(2), 0) << c.what;
        EXPECT_FALSE(Exists(kOisCtrl)) << c.what;
    }
}

TEST_F(PluginFaults, VendorFileWhoseReadFailsGivesAnEmptyWord)
{
    // Opened, but every read fails: a directory (EISDIR) or a process's
    // memory at offset 0 (EIO). The word read is empty.
    const struct {
        const char *what;
        void (*make)();
    } cases[] = {
        {"directory", [] { ASSERT_EQ(mkdir(kGyroInfo, 0755), 0); }},
        {"unreadable content", [] { ASSERT_EQ(symlink("/proc/self/mem", kGyroInfo), 0); }},
    };
    for (const auto &c : cases) {
        RemoveTree(kGyroInfo);
        c.make();
        WriteFile(kOisCtrl, "untouched");
        r274test::LogCapture logs;
        EXPECT_EQ(Vendor(), 15) << c.what;
        EXPECT_EQ(logs.CountContaining("GetSharedGyroVendor<524>: GetSharedGyroVendor: unsupport gyro vendor ()"), 1u)
            << c.what;
        EXPECT_EQ(SetMode(3), 0) << c.what;
        EXPECT_EQ(ReadFile(kOisCtrl), "untouched") << c.what;
    }
}

TEST_F(PluginFaults, VendorFileVanishingBetweenCalls)
{
    WriteFile(kGyroInfo, "kestor,gyro_s008_003\n");
    EXPECT_EQ(Vendor(), 12);
    ASSERT_EQ(unlink(kGyroInfo), 0);
    r274test::LogCapture logs;
    EXPECT_EQ(Vendor(), 15);
    EXPECT_EQ(logs.CountContaining("read Gyro Vendor fail(" + ErrnoText(ENOENT) + ")"), 1u);
    WriteFile(kOisCtrl, "untouched");
    EXPECT_EQ(SetMode(4), 0);
    EXPECT_EQ(ReadFile(kOisCtrl), "untouched");
    // Back again: read afresh on the next call, nothing was cached.
    WriteFile(kGyroInfo, "kestor,gyro_s002_006");
    EXPECT_EQ(Vendor(), 11);
    EXPECT_EQ(SetMode(4), 0);
    EXPECT_EQ(ReadFile(kOisCtrl), "3\n");
}

// ---- control file -----------------------------------------------------------

TEST_F(PluginFaults, UnopenableControlFileFailsTheModeWithTheSystemsText)
{
    const struct {
        const char *what;
        void (*make)();
        int err;
    } cases[] = {
        {"link loop", [] { ASSERT_EQ(symlink(kOisCtrl, kOisCtrl), 0); }, ELOOP},
        {"directory", [] { ASSERT_EQ(mkdir(kOisCtrl, 0755), 0); }, EISDIR},
        {"link into a missing directory", [] { ASSERT_EQ(symlink("/sys/devices/platform/gone/ctrl", kOisCtrl), 0); },
         ENOENT},
    };
    for (const auto &c : cases) {
        RemoveTree(kOisCtrl);
        WriteFile(kGyroInfo, "kestor,gyro_s002_006\n");
        c.make();
        r274test::LogCapture logs;
        EXPECT_EQ(SetMode(1), -1) << c.what;
        EXPECT_EQ(logs.CountContaining("SetSharedGyroMode<565>: SetSharedGyroMode: set Gyro mode failed(" +
                                       ErrnoText(c.err) + ")"),
                  1u)
            << c.what;
    }
}

TEST_F(PluginFaults, FailingWriteOfTheControlFileIsNotReported)
{
    // /dev/full opens for writing and fails every write with ENOSPC; the
    // flush and close failures are not examined.
    WriteFile(kGyroInfo, "kestor,gyro_s008_003\n");
    ASSERT_EQ(symlink("/dev/full", kOisCtrl), 0);
    r274test::LogCapture logs;
    EXPECT_EQ(SetMode(2), 0);
    EXPECT_EQ(logs.Texts().size(), 1u); // only the vendor read
    EXPECT_EQ(logs.CountContaining("gyro vendor 12"), 1u);
}

// ---- debug log files --------------------------------------------------------

TEST_F(PluginFaults, UnopenableLogPathWritesNothing)
{
    const time_t now = time(nullptr);
    // The minute's file (and the next minute's, should the call cross into
    // it) cannot be opened: a directory in its place, or a link loop.
    for (int m = 0; m < 2; ++m) {
        const std::string file = LogFileOf(now, m);
        if (m == 0) {
            ASSERT_EQ(mkdir(file.c_str(), 0755), 0);
        } else {
            ASSERT_EQ(symlink(file.c_str(), file.c_str()), 0);
        }
    }
    log_("into a directory %d", 1);
    log_("into a loop %d", 2);
    for (int m = 0; m < 2; ++m) {
        struct stat st;
        ASSERT_EQ(lstat(LogFileOf(now, m).c_str(), &st), 0);
        EXPECT_TRUE(m == 0 ? S_ISDIR(st.st_mode) : S_ISLNK(st.st_mode));
    }

    // The directory itself replaced by a file or a link loop.
    for (int variant = 0; variant < 2; ++variant) {
        RemoveTree(kLogDir);
        if (variant == 0) {
            WriteFile(kLogDir, "plain file");
        } else {
            ASSERT_EQ(symlink(kLogDir, kLogDir), 0);
        }
        log_("nowhere %d", variant);
        if (variant == 0) {
            EXPECT_EQ(ReadFile(kLogDir), "plain file");
        }
        struct stat st;
        ASSERT_EQ(lstat(kLogDir, &st), 0);
        EXPECT_TRUE(variant == 0 ? S_ISREG(st.st_mode) : S_ISLNK(st.st_mode));
    }
}

TEST_F(PluginFaults, FailingLogWriteIsSilent)
{
    const time_t now = time(nullptr);
    for (int m = 0; m < 2; ++m) {
        ASSERT_EQ(symlink("/dev/full", LogFileOf(now, m).c_str()), 0);
    }
    r274test::LogCapture logs;
    log_("lost %s", "entry");
    EXPECT_TRUE(logs.Texts().empty());
}

TEST_F(PluginFaults, LogDirectoryVanishingBetweenCalls)
{
    log_("first");
    RemoveTree(kLogDir);
    log_("while gone");
    EXPECT_FALSE(Exists(kLogDir)); // not recreated
    ASSERT_EQ(mkdir(kLogDir, 0770), 0);
    log_("back");
    // Whatever minute files exist now hold exactly the entry written after
    // the directory came back.
    std::string all;
    if (DIR *d = opendir(kLogDir)) {
        while (dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") {
                all += ReadFile(std::string(kLogDir) + "/" + n);
            }
        }
        closedir(d);
    }
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.find("first"), std::string::npos);
    EXPECT_EQ(all.find("while gone"), std::string::npos);
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all.substr(all.size() - 4), "back");
    EXPECT_EQ(all[0], '\n');
}

} // namespace
