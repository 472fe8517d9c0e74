// The debug log file writer with its clock and path redirected through the
// seams of the static core: exact headers for a known instant, and the entry
// of a call whose clock cannot be read.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cam_log.h"
#include "log/cam_log_file.h"

namespace {

// The tests call CamLogPrintFile and compare the names and whole contents of the files it leaves
// in a fresh temporary directory. The fixture swaps the writer's global clock and path format, and
// TearDown puts them back together with TZ. A test first sets this instant if it uses FixedClock,
// then the clock and the zone, and only then logs. These settings belong to the whole process, so
// two such tests must not run at once in it.
struct timeval g_instant {};

int FixedClock(struct timeval *now)
{
    *now = g_instant;
    return 0;
}

// Leaves the caller's timeval untouched, so just the return value reports the failure.
int BrokenClock(struct timeval *)
{
    return -1;
}

class CamLogFileSeams : public testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X characters in place.
        char dir[] = "/tmp/r274_camlog_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        // The writer fills in month, day, hour and minute, so a new minute means a new file.
        format_ = dir_ + "/camera_%02d_%02d_%02d_%02d.log";
        savedClock_ = r274log::detail::g_wallClock;
        savedFormat_ = r274log::detail::g_logPathFormat;
        // The global points into format_, which must stay unchanged until TearDown restores the
        // old pointer.
        r274log::detail::g_logPathFormat = format_.c_str();
        const char *tz = getenv("TZ");
        hadTz_ = tz != nullptr;
        // Copied because a later setenv may invalidate the pointer from getenv. hadTz_ keeps an
        // unset TZ apart from an empty one.
        savedTz_ = hadTz_ ? tz : "";
    }
    void TearDown() override
    {
        r274log::detail::g_wallClock = savedClock_;
        r274log::detail::g_logPathFormat = savedFormat_;
        if (hadTz_) {
            setenv("TZ", savedTz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
        // rmdir removes empty directories only, so the files go first.
        for (const std::string &n : Files()) {
            std::remove((dir_ + "/" + n).c_str());
        }
        rmdir(dir_.c_str());
    }

    // In a POSIX zone string the sign counts westward: "EAST-10" is ten hours ahead of UTC.
    static void Zone(const char *tz)
    {
        setenv("TZ", tz, 1);
        tzset();
    }

    // Names come in the order of readdir, which is unspecified; comparing against a list of
    // several names would need a sort.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        if (DIR *d = opendir(dir_.c_str())) {
            while (dirent *e = readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..") {
                    names.push_back(n);
                }
            }
            closedir(d);
        }
        return names;
    }

    // A file that cannot be opened reads as an empty string, so the comparison in the test fails.
    std::string Read(const std::string &name) const
    {
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string dir_;
    std::string format_;
    int (*savedClock_)(struct timeval *) = nullptr;
    const char *savedFormat_ = nullptr;
    bool hadTz_ = false;
    std::string savedTz_;
};

// Must run on the thread that logs, since the second number is the id of the calling thread.
std::string Ids()
{
    return "  " + std::to_string(getpid()) + " " + std::to_string(syscall(SYS_gettid)) + " ";
}

TEST_F(CamLogFileSeams, HeaderOfAKnownInstant)
{
    // 9 January 2026, 08:05:03.000042 UTC.
    g_instant.tv_sec = 1767945903;
    g_instant.tv_usec = 42;
    r274log::detail::g_wallClock = FixedClock;
    Zone("UTC0");
    CamLogPrintFile("lens %d", 7);
    ASSERT_EQ(Files(), std::vector<std::string> {"camera_01_09_08_05.log"});
    // The line break opens the entry instead of closing it, and the microseconds are padded to six
    // digits.
    EXPECT_EQ(Read("camera_01_09_08_05.log"), "\n01-09 08:05:03.000042" + Ids() + "lens 7");

    // Local time decides both the header and the file: the same instant one
    // zone east by 10 hours falls on 18:05.
    Zone("EAST-10");
    CamLogPrintFile("again");
    EXPECT_EQ(Read("camera_01_09_18_05.log"), "\n01-09 18:05:03.000042" + Ids() + "again");
}

TEST_F(CamLogFileSeams, UnreadableClockWritesTheMessageAloneIntoTheFileOfTimeZero)
{
    r274log::detail::g_wallClock = BrokenClock;
    // Time 0 in a zone 5 h 30 min east of UTC is 1 January, 05:30 local time.
    Zone("EAST-5:30");
    CamLogPrintFile("no clock %d", 5);
    CamLogPrintFile("%s", std::string(600, 'q').c_str());
    ASSERT_EQ(Files(), std::vector<std::string> {"camera_01_01_05_30.log"});
    // The second message is cut from 600 to 511 characters and follows the first directly: without
    // a clock there is neither a header nor a line break between them.
    EXPECT_EQ(Read("camera_01_01_05_30.log"), "no clock 5" + std::string(511, 'q'));
}

TEST_F(CamLogFileSeams, LongMessageFillsTheEntryToExactly511Characters)
{
    g_instant.tv_sec = 1767945903;
    g_instant.tv_usec = 999999;
    r274log::detail::g_wallClock = FixedClock;
    Zone("UTC0");
    CamLogPrintFile("%s|%d", std::string(700, 'z').c_str(), 1);
    const std::string header = "\n01-09 08:05:03.999999" + Ids();
    // The limit covers header and message together. With four-digit process and thread ids the
    // header takes 22 + 12 = 34 characters, leaving 477 for the message; the "|1" at its end is
    // lost.
    EXPECT_EQ(Read("camera_01_09_08_05.log"), header + std::string(511 - header.size(), 'z'));
}

} // namespace
