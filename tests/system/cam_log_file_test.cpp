// The unmodified plug-in writes its debug log files on the real path. Runs in
// a private mount namespace with an empty tmpfs over /data/vendor (see
// run_in_namespace.sh), so the directory is ours to create and remove.
#include <dirent.h>
#include <dlfcn.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using LogFn = void (*)(const char *, ...);

// The fixture deletes everything in this directory, so nothing may use it before SetUp has checked
// the mount.
const char kDir[] = "/data/vendor/camera";

// A file that cannot be opened reads as an empty string, so a missing log shows up in the caller's
// comparison and not here.
std::string Read(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A directory that cannot be opened gives an empty list, the same as an empty one. Names come in
// readdir order, which is unspecified, so a caller expecting several must sort them.
std::vector<std::string> List(const char *dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir)) {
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

struct Minute {
    int mon, mday, hour, min;
    bool operator==(const Minute &o) const
    {
        return mon == o.mon && mday == o.mday && hour == o.hour && min == o.min;
    }
};

Minute LocalMinute()
{
    const time_t t = time(nullptr);
    tm lt {};
    localtime_r(&t, &lt);
    // tm_mon counts from 0, so January becomes 1, as in the file names and entry headers.
    return {lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min};
}

// Each field is padded to two digits: month 3, day 7, 09:05 gives camera_03_07_09_05.log.
std::string FileFor(const Minute &m)
{
    char name[64];
    std::snprintf(name, sizeof name, "camera_%02d_%02d_%02d_%02d.log", m.mon, m.mday, m.hour, m.min);
    return name;
}

class CamLogFile : public testing::Test {
protected:
    void SetUp() override
    {
        // This check must come before any deletion below. The skip leaves SetUp at once, with
        // handle_ still null.
        struct statfs fs {};
        if (statfs("/data/vendor", &fs) != 0 || fs.f_type != TMPFS_MAGIC) {
            GTEST_SKIP() << "/data/vendor is not the namespace's tmpfs; run through run_in_namespace.sh";
        }
        handle_ = dlopen(R274_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        log_ = reinterpret_cast<LogFn>(dlsym(handle_, "CamLogPrintFile"));
        ASSERT_NE(log_, nullptr) << dlerror();
        // rmdir removes only an empty directory, so the files go first.
        for (const std::string &n : List(kDir)) {
            std::remove((std::string(kDir) + "/" + n).c_str());
        }
        // The result is ignored because the directory may not exist yet. If it could not be
        // removed, the mkdir below fails and stops the test.
        rmdir(kDir);
        ASSERT_EQ(mkdir(kDir, 0770), 0);
    }

    void TearDown() override
    {
        // TearDown also runs after a skipped or failed SetUp, when there may be no handle to
        // close.
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
    }

    // Runs `calls` within one minute of local time (retrying when a minute
    // boundary falls between) and returns that minute.
    template <typename F>
    Minute WithinOneMinute(F calls)
    {
        // Since calls may run up to three times, it must be repeatable. Each attempt starts by
        // emptying the directory, so entries of an attempt that began at 10:59 and ended at 11:00
        // don't reach the checks.
        for (int attempt = 0; attempt < 3; ++attempt) {
            for (const std::string &n : List(kDir)) {
                std::remove((std::string(kDir) + "/" + n).c_str());
            }
            const Minute before = LocalMinute();
            calls();
            if (LocalMinute() == before) {
                return before;
            }
        }
        ADD_FAILURE() << "could not stay within one minute";
        // The failure above is not fatal, so the caller goes on with an all-zero minute.
        return {};
    }

    void *handle_ = nullptr;
    LogFn log_ = nullptr;
};

// "\n" MM-DD hh:mm:ss.uuuuuu, two blanks, pid, blank, tid, blank.
const std::regex kEntry("\n(\\d\\d)-(\\d\\d) (\\d\\d):(\\d\\d):\\d\\d\\.\\d{6}  (\\d+) (\\d+) ([^\n]*)");

// Call this on the thread that logged, because the expected thread id is the caller's own. The
// whole string must match and the message part excludes newlines, so exactly one entry is
// accepted. A failed ASSERT leaves only this helper, not the test.
void ExpectEntry(const std::string &entry, const Minute &m, const std::string &message)
{
    std::smatch match;
    ASSERT_TRUE(std::regex_match(entry, match, kEntry)) << "entry: " << entry;
    EXPECT_EQ(std::stoi(match[1]), m.mon);
    EXPECT_EQ(std::stoi(match[2]), m.mday);
    EXPECT_EQ(std::stoi(match[3]), m.hour);
    EXPECT_EQ(std::stoi(match[4]), m.min);
    EXPECT_EQ(std::stol(match[5]), static_cast<long>(getpid()));
    EXPECT_EQ(std::stol(match[6]), static_cast<long>(syscall(SYS_gettid)));
    EXPECT_EQ(match[7].str(), message);
}

TEST_F(CamLogFile, EntryCarriesTimePidTidAndMessage)
{
    const Minute m = WithinOneMinute([&] { log_("focus %d at %s, %5.2f um", 42, "far", 3.14159); });
    const std::vector<std::string> files = List(kDir);
    ASSERT_EQ(files, std::vector<std::string> {FileFor(m)});
    // %5.2f pads 3.14 to five characters, which explains the two blanks after the comma.
    ExpectEntry(Read(std::string(kDir) + "/" + files[0]), m, "focus 42 at far,  3.14 um");
}

TEST_F(CamLogFile, LongMessageIsCutToAnEntryOf511Characters)
{
    const std::string message(600, 'm');
    const Minute m = WithinOneMinute([&] { log_("%s", message.c_str()); });
    const std::string entry = Read(std::string(kDir) + "/" + FileFor(m));
    // The limit covers the header too. Newline, date, time and blanks take 26 characters; with two
    // five-digit ids that makes 36, leaving 475 of the 600 for the message.
    ASSERT_EQ(entry.size(), 511u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(entry, match, kEntry));
    EXPECT_EQ(match[7].str(), message.substr(0, match[7].length()));
    EXPECT_GT(match[7].length(), 450);
}

TEST_F(CamLogFile, CallsOfOneMinuteAppendToOneFile)
{
    const Minute m = WithinOneMinute([&] {
        log_("first");
        log_("second %u", 2u);
    });
    ASSERT_EQ(List(kDir), std::vector<std::string> {FileFor(m)});
    const std::string text = Read(std::string(kDir) + "/" + FileFor(m));
    // Each entry begins with its newline, so the search starts at 1 to pass the first entry's own.
    // The second substring then keeps its leading newline, as kEntry requires.
    const size_t split = text.find('\n', 1);
    ASSERT_NE(split, std::string::npos);
    ExpectEntry(text.substr(0, split), m, "first");
    ExpectEntry(text.substr(split), m, "second 2");
}

TEST_F(CamLogFile, NextMinuteOfLocalTimeStartsTheNextFile)
{
    // Local time one minute later, without waiting for it: the same instant
    // in a zone one minute east.
    const char *savedTz = getenv("TZ");
    // The value is copied because the setenv calls below may invalidate the pointer from getenv.
    // Later savedTz is only compared with null, to tell an unset TZ from an empty one.
    const std::string saved = savedTz != nullptr ? savedTz : "";
    Minute first {};
    Minute second {};
    setenv("TZ", "UTC0", 1);
    tzset();
    const Minute utc = WithinOneMinute([&] {
        first = LocalMinute();
        log_("in this minute");
        // In a POSIX TZ string a negative offset means east of Greenwich, so 10:59 UTC becomes
        // 11:00 here. localtime_r need not reread TZ, hence the tzset after each change.
        setenv("TZ", "EAST-0:01", 1);
        tzset();
        second = LocalMinute();
        log_("in the next");
        // UTC must be back before the lambda ends: WithinOneMinute compares the local minute
        // before and after, and would otherwise reject every attempt.
        setenv("TZ", "UTC0", 1);
        tzset();
    });
    if (savedTz != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    ASSERT_EQ(first, utc);
    // The modulo covers the hour's end, where 59 is followed by 0.
    ASSERT_EQ((first.min + 1) % 60, second.min);
    std::vector<std::string> files = List(kDir);
    std::sort(files.begin(), files.end());
    std::vector<std::string> want = {FileFor(first), FileFor(second)};
    // The expected names need sorting as well: across New Year, camera_01_01_00_00.log sorts
    // before camera_12_31_23_59.log although it is the later file.
    std::sort(want.begin(), want.end());
    ASSERT_EQ(files, want);
    ExpectEntry(Read(std::string(kDir) + "/" + FileFor(first)), first, "in this minute");
    ExpectEntry(Read(std::string(kDir) + "/" + FileFor(second)), second, "in the next");
}

TEST_F(CamLogFile, MissingDirectoryMeansNoEffect)
{
    ASSERT_EQ(rmdir(kDir), 0);
    log_("nowhere to go %d", 1);
    // An empty parent shows both that no file was written elsewhere in it and that the directory
    // was not recreated.
    EXPECT_TRUE(List("/data/vendor").empty());
    struct stat st {};
    EXPECT_NE(stat(kDir, &st), 0);
}

TEST_F(CamLogFile, FailedMessageFormattingWritesNothing)
{
    log_(nullptr);
    log_("bad %n conversion", nullptr);
    // Not even an empty file may appear, so a rejected format must leave the directory as it was.
    EXPECT_TRUE(List(kDir).empty());
}

// Many threads writing into the current minute's file at once: every entry
// arrives whole, with its own thread's id in the header, none cut into or
// mixed with another. A burst crossing a minute boundary lands in two files;
// each file is then checked on its own.
TEST_F(CamLogFile, ConcurrentCallersWriteWholeEntries)
{
    constexpr int kThreads = 8;
    constexpr int kEntries = 150;
    // Sized in advance so that each thread writes only its own element without a lock. The main
    // thread reads them after the joins.
    std::vector<long> tids(kThreads, 0);
    std::vector<std::thread> threads;
    for (int w = 0; w < kThreads; ++w) {
        threads.emplace_back([&, w] {
            tids[static_cast<size_t>(w)] = static_cast<long>(syscall(SYS_gettid));
            for (int e = 0; e < kEntries; ++e) {
                // Lengths up to the limit of an entry, different per call.
                log_("w%d e%d %s", w, e, std::string(static_cast<size_t>((w * 131 + e * 17) % 430), 'x').c_str());
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    const std::regex message("w(\\d+) e(\\d+) (x*)");
    const std::regex fileName("camera_(\\d\\d)_(\\d\\d)_(\\d\\d)_(\\d\\d)\\.log");
    std::set<std::pair<int, int>> seen;
    const std::vector<std::string> files = List(kDir);
    ASSERT_GE(files.size(), 1u);
    ASSERT_LE(files.size(), 2u);
    for (const std::string &name : files) {
        std::smatch fm;
        ASSERT_TRUE(std::regex_match(name, fm, fileName)) << name;
        const Minute m {std::stoi(fm[1]), std::stoi(fm[2]), std::stoi(fm[3]), std::stoi(fm[4])};
        const std::string text = Read(std::string(kDir) + "/" + name);
        ASSERT_FALSE(text.empty());
        ASSERT_EQ(text[0], '\n') << name;
        size_t at = 0;
        // Here at stands on an entry's leading newline. The entry runs to the next newline, or to
        // the end of the text for the last one.
        while (at < text.size()) {
            const size_t next = text.find('\n', at + 1);
            const std::string entry = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
            at = next == std::string::npos ? text.size() : next;
            std::smatch em;
            ASSERT_TRUE(std::regex_match(entry, em, kEntry)) << "entry: " << entry;
            EXPECT_EQ(std::stoi(em[1]), m.mon);
            EXPECT_EQ(std::stoi(em[2]), m.mday);
            EXPECT_EQ(std::stoi(em[3]), m.hour);
            EXPECT_EQ(std::stoi(em[4]), m.min);
            EXPECT_EQ(std::stol(em[5]), static_cast<long>(getpid()));
            const std::string body = em[7].str();
            std::smatch bm;
            ASSERT_TRUE(std::regex_match(body, bm, message)) << "entry: " << entry;
            const int w = std::stoi(bm[1]);
            const int e = std::stoi(bm[2]);
            // The numbers come from file text, so they are checked before w is used as an index
            // into tids.
            ASSERT_TRUE(w >= 0 && w < kThreads && e >= 0 && e < kEntries) << entry;
            EXPECT_EQ(std::stol(em[6]), tids[static_cast<size_t>(w)]) << entry;
            // Recomputes the length the writer used: w 7, e 149 gives 3450 % 430 = 10. The longest
            // run is 429, which with header and prefix stays below the 511 limit, so a shorter run
            // means damage.
            EXPECT_EQ(bm[3].length(), (w * 131 + e * 17) % 430) << entry;
            EXPECT_TRUE(seen.insert({w, e}).second) << "twice: " << entry;
        }
    }
    // Repeats were reported above, so 1200 distinct pairs mean that no entry was lost.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEntries));
}

} // namespace
