// Check mode as a production line meets it: NUL-separated lists, a plug-in
// that crashes on one dump or a worker killed from outside, workers that
// cannot all start, FIFOs and devices among the dumps, a plug-in of the
// other C++ runtime, the exit status that tells these apart, failures-only
// output, reasons with their values, the golden comparison's keys, progress
// on a terminal, a C library whose dlclose unloads nothing, and every
// option and rule at both ends of its range.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "forge.h"
#include "otp_image.h"
#include "tool_runner.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OTP_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// This test is nested in the elif above because a preprocessor without __has_feature would reject
// its call syntax on the same line, even behind a false defined().
#define OTP_UNDER_SANITIZER 1
#endif
#endif

namespace {

using nlohmann::json;
using otptest::Inspect;
using otptest::RunOptions;
using otptest::ToolRun;

// This is the text form of the sample, which Module includes and forges into images at run time.
// The two images below are ready-made files from the samples directory.
const std::string kDescription = std::string(OTP_SOURCE_DIR) + "/samples/r274xqd_sample.otp.txt";
const std::string kGolden = std::string(OTP_SAMPLES_DIR) + "/r274xqd_sample.bin";
const std::string kBadChecksum = std::string(OTP_SAMPLES_DIR) + "/r274xqd_bad_checksum.bin";

// The sample module with its own serial (in the EEPROM and as the sensor
// reports it) and any further description lines.
std::string Module(const std::string &serial, const std::string &extra = "")
{
    // A later line of a description overrides an earlier one, so the two serials replace the
    // sample's, and extra, coming last, can replace those again. The fuse_id_match case relies on
    // this: it gives fuse_id.bytes a second time and so gets two copies that disagree.
    const otptool::ForgeResult r = otptool::ForgeFromText("include = \"" + kDescription + "\"\nfuse_id.bytes = \"" +
                                                              serial + "\"\nserial.module.bytes = \"" + serial +
                                                              "\"\n" + extra,
                                                          "module", ".");
    // An ASSERT would need a function that returns void, so a failed forge is only recorded here
    // and the caller goes on with the bytes the result holds.
    EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors[0]);
    return std::string(r.image.begin(), r.image.end());
}

// What otp-inspect says once where dlclose leaves the plug-in loaded (musl),
// and nothing where it unloads it (glibc).
std::string StaysLoadedNotice()
{
    // The tests that compare standard error exactly need to know which C library they run on, so
    // the load and unload are tried here in the test process itself instead of being decided by a
    // macro.
    void *h = dlopen(OTP_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(h, nullptr) << dlerror();
    if (h != nullptr) {
        dlclose(h);
    }
    // RTLD_NOLOAD gives a handle only if the library is still resident, so null here means the
    // dlclose above really unloaded it.
    void *kept = dlopen(OTP_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (kept == nullptr) {
        return "";
    }
    // Opening with RTLD_NOLOAD also counts as a reference and has to be given back.
    dlclose(kept);
    return "otp-inspect: the plug-in stays loaded after dlclose here: each image is checked in a process of its own\n";
}

// Parsing throws on a line that is not JSON, so stray text on standard output fails the test that
// calls this. The last element is the summary when the run was a check.
std::vector<json> JsonLines(const std::string &out)
{
    std::vector<json> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        lines.push_back(json::parse(l));
    }
    return lines;
}

// The newline that ends the output adds no empty element: "a\nb\n" gives two lines. The line
// counts the tests expect depend on that.
std::vector<std::string> TextLines(const std::string &out)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        lines.push_back(l);
    }
    return lines;
}

// A batch of distinct good modules, the files listed one a line.
struct Batch {
    otptest::TempDir dir;
    // Full paths in the order they were added. Results are expected in the same order, so the
    // tests use one index for both.
    std::vector<std::string> files;
    std::string Add(const std::string &name, const std::string &image)
    {
        files.push_back(dir.Write(name, image));
        return files.back();
    }
    // Names and serials are numbered by the files already in the batch, not by i, so several calls
    // on one batch do not collide. After 56 modules and one other file the next is m57.bin with
    // serial R274XQD-LINE-57. A repeated serial would fail serial_unique and spoil a run that
    // expects only passes.
    void AddModules(size_t n, const std::string &prefix = "R274XQD-LINE-")
    {
        for (size_t i = 0; i < n; ++i) {
            Add("m" + std::to_string(files.size()) + ".bin", Module(prefix + std::to_string(files.size())));
        }
    }
    // Writes the names to a file named "list" in the batch's directory and returns its path, which
    // the tests hand to the tool as standard input. The separator follows each name, the last one
    // included. The list is not added to files, so it is not checked itself.
    std::string List(char end = '\n') const
    {
        std::string s;
        for (const std::string &f : files) {
            s += f + end;
        }
        return dir.Write("list", s);
    }
};

// Covers the ways a list of names could be misread so that a dump goes unchecked: the wrong
// separator, a newline inside a name, and a file whose name looks like the standard input operand.
TEST(NoSilentPass, NulSeparatedListsAndAFileNamedDash)
{
    Batch b;
    b.Add("good.bin", Module("R274XQD-NUL-1"));
    b.Add("bad.bin", otptest::Slurp(kBadChecksum));
    // Only a NUL-separated list can carry this name; read as lines it would fall apart into two
    // names of files that do not exist.
    b.Add("new\nline.bin", Module("R274XQD-NUL-2"));
    b.Add("-", Module("R274XQD-NUL-3"));
    // find -print0, read as NUL-separated names: every one is checked.
    ToolRun r = Inspect({"--check", "--json", "-0", "-"}, b.List('\0'));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    std::vector<json> lines = JsonLines(r.out);
    // Four files and the summary.
    ASSERT_EQ(lines.size(), 5u) << r.out;
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(lines[i]["file"], b.files[i]);
        EXPECT_EQ(lines[i]["result"], i == 1 ? "FAIL" : "PASS") << b.files[i];
    }
    EXPECT_EQ(lines[1]["failed_rules"], json::array({"checksum", "plugin_checksum"}));

    // The same list given as lines: a NUL in it is refused, not one blob checked.
    r = Inspect({"--check", "-"}, b.List('\0'));
    // Status 2 is a usage error. Nothing may appear on standard output, since a single PASS or
    // FAIL line would suggest that part of the list had been judged.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("holds a NUL byte: give -0"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;

    // "-" in a list is the file of that name.
    const std::string list = b.dir.Write("dash-list", "-\ngood.bin\n");
    // The names in this list are relative, so the tool is started inside the batch's directory.
    // There "-" as the operand still means standard input, while "-" read from the list means the
    // file.
    r = Inspect({"--check", "-"}, list, "", RunOptions{"cd " + otptest::ShellQuote(b.dir.path()) + ";", {}, 0});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "PASS  -\nPASS  good.bin\n2 files checked: 2 passed, 0 failed\n");
}

// 200 dumps, the 57th crashes the plug-in: it alone fails, under its own
// rule, whatever the workers and however the plug-in is held.
TEST(Crash, IsOneDumpsVerdict)
{
    // The crashing dump is number 57, so its index is 56, and 56 + 1 + 143 makes 200. Good modules
    // on both sides show that the verdicts before and after the crash survive it.
    Batch b;
    b.AddModules(56);
    b.Add("crash.bin", Module("CRASH-R274XQD"));
    b.AddModules(143);
    // Written once and read again by the three runs below.
    const std::string list = b.List();
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::vector<std::string> env;
    } runs[] = {
        {"one worker", {"--jobs", "1"}, {}},
        {"two workers", {"--jobs", "2"}, {}},
        {"five workers, a process per image", {"--jobs", "5"}, {"OTP_INSPECT_TEST_NODELETE=1"}},
    };
    for (const auto &run : runs) {
        // The double is loaded in place of the real plug-in; the serial given to crash.bin is what
        // brings it down.
        std::vector<std::string> args = {"--check", "--json", "--plugin", OTP_DOUBLE_PATH};
        args.insert(args.end(), run.args.begin(), run.args.end());
        args.push_back("-");
        const ToolRun r = Inspect(args, list, "", RunOptions{"", run.env, 300});
        EXPECT_EQ(r.exitCode, 1) << run.what << "\n" << r.err;
        const std::vector<json> lines = JsonLines(r.out);
        // Each file must still have its line, with the summary after them. This is an ASSERT
        // because the loop below indexes by file.
        ASSERT_EQ(lines.size(), b.files.size() + 1) << run.what << "\n" << r.err;
        for (size_t i = 0; i < b.files.size(); ++i) {
            EXPECT_EQ(lines[i]["file"], b.files[i]) << run.what;
            if (i == 56) {
                EXPECT_EQ(lines[i]["failed_rules"], json::array({"plugin_crash"})) << run.what;
                // value() gives an empty string if the reason is absent, so the search below fails
                // with a readable message.
                const std::string why = lines[i]["reasons"].value("plugin_crash", "");
                EXPECT_NE(why.find("signal " + std::to_string(SIGSEGV)), std::string::npos) << run.what << ": " << why;
            } else {
                EXPECT_EQ(lines[i]["result"], "PASS") << run.what << ": " << lines[i].dump();
            }
        }
        EXPECT_EQ(lines.back()["rules"]["plugin_crash"], 1) << run.what;
        // "checked" is the rule a file fails when it was left without a verdict, as the test
        // without workers below shows. Zero means the crash took no neighbour from the same queue
        // with it.
        EXPECT_EQ(lines.back()["rules"]["checked"], 0) << run.what;
    }
}

// A worker killed once from outside (an operator, the OOM killer) costs no
// dump its verdict: its queue goes to a replacement, its file tried again.
TEST(Crash, AWorkerKilledFromOutsideIsReplaced)
{
    // The file that triggers the kill has index 40, with 59 more behind it, so the worker that
    // dies is likely to leave work in its queue.
    Batch b;
    b.AddModules(40);
    b.Add("killed.bin", Module("KILLONCE-R274XQD"));
    b.AddModules(59);
    // The double gets this path through its environment. The file does not exist at the start, and
    // its presence afterwards is the proof that the kill took place.
    const std::string marker = b.dir.File("killed-once");
    const ToolRun r = Inspect({"--check", "--jobs", "2", "--plugin", OTP_DOUBLE_PATH, "-"}, b.List(), "",
                              RunOptions{"", {"OTP_DOUBLE_KILLED=" + marker}, 300});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // Without this check the test would also pass if the double had killed nothing, because the
    // result expected below is that of an undisturbed run.
    EXPECT_EQ(access(marker.c_str(), F_OK), 0) << "the worker was never killed";
    const std::vector<std::string> lines = TextLines(r.out);
    ASSERT_EQ(lines.size(), b.files.size() + 1);
    for (size_t i = 0; i < b.files.size(); ++i) {
        // The file that was being judged when the worker died must pass as well, unlike a dump
        // that crashes the plug-in.
        EXPECT_EQ(lines[i], "PASS  " + b.files[i]);
    }
    EXPECT_EQ(lines.back(), "100 files checked: 100 passed, 0 failed");
}

// Starting fewer workers than planned is only a warning as long as one starts. With none, the
// files are reported as unchecked and the exit status says the check could not run.
TEST(Workers, TheOnesThatStartDoTheRun)
{
    Batch b;
    b.AddModules(300);
    // 40 descriptors leave room for some of 300 workers, not all.
    ToolRun r = Inspect({"--check", "--jobs", "1024", "-"}, b.List(), "", RunOptions{"ulimit -n 40;", {}, 300});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(TextLines(r.out).back(), "300 files checked: 300 passed, 0 failed");
    // The number that did start is left out of the comparison, as it depends on how many
    // descriptors the process already holds. The error text comes from strerror because its
    // wording differs between C libraries.
    EXPECT_NE(r.err.find(" of 300 worker processes (" + std::string(std::strerror(EMFILE)) + "); checking with those"),
              std::string::npos)
        << r.err;
#if defined(OTP_UNDER_SANITIZER)
    // Six descriptors are too few for the sanitizers' own runtime in the
    // child that first loads the plug-in.
    GTEST_SKIP() << "no worker at all: not under a sanitizer";
#endif
    // The macro is empty when the tool runs natively. By this point the first half of the test has
    // already been checked in either case.
    if (*OTP_TOOL_EMULATOR != '\0') {
        GTEST_SKIP() << "no worker at all: six descriptors are too few for the emulator itself";
    }
    // None at all: every file is reported, and the run says it could not run.
    r = Inspect({"--check", "--jobs", "4", b.files[0], b.files[1]}, "", "", RunOptions{"ulimit -n 6;", {}, 120});
    // Status 3, not 1: the files are printed as FAIL, but that says nothing about the modules.
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("no worker process could be started"), std::string::npos) << r.err;
    const std::vector<std::string> lines = TextLines(r.out);
    // Two FAIL lines, the totals, and one line that counts the "checked" rule.
    ASSERT_EQ(lines.size(), 4u) << r.out;
    // Compares the start of the line only: 6 characters for "FAIL" and two spaces, then the name,
    // then 10 for "checked" with two spaces before and one after. The reason that follows is left
    // open.
    EXPECT_EQ(lines[0].substr(0, 6 + b.files[0].size() + 10), "FAIL  " + b.files[0] + "  checked ");
}

// Reading any of these as a dump could stall the line: opening a FIFO for reading waits for a
// writer, and /dev/zero has no end. Each has to fail under its own reason while the regular file
// after them is still judged.
TEST(NonRegularFiles, AreReportedNotOpened)
{
    otptest::TempDir dir;
    const std::string fifo = dir.File("dump.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string subdir = dir.File("dumps.bin");
    ASSERT_EQ(mkdir(subdir.c_str(), 0700), 0);
    // The order of these operands is the order of the expected reasons below, and the good image
    // comes last to show that the run goes on.
    const ToolRun r = Inspect({"--check", "--json", fifo, "/dev/zero", subdir, kGolden}, "", "", RunOptions{"", {}, 60});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::vector<json> lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), 5u) << r.out << r.err;
    const char *what[] = {"is a FIFO, not a regular file", "is a character device, not a regular file",
                          "is a directory"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i]["failed_rules"], json::array({"regular_file"})) << lines[i].dump();
        EXPECT_EQ(lines[i]["reasons"]["regular_file"], what[i]);
    }
    EXPECT_EQ(lines[3]["result"], "PASS");
}

// Both modes are run, since each has its own path to loading the plug-in. In either, the message
// has to name the library the plug-in needs and the runtime it would have to be built against
// instead.
TEST(OtherRuntime, APluginOfTheOtherOneIsRefusedBeforeLoading)
{
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--plugin", OTP_OTHER_RUNTIME_PATH, kGolden},
          std::vector<std::string>{"--check", "--plugin", OTP_OTHER_RUNTIME_PATH, kGolden}}) {
        const ToolRun r = Inspect(args);
        EXPECT_EQ(r.exitCode, 3) << r.err;
        EXPECT_NE(r.err.find(std::string("it needs ") + OTP_OTHER_RUNTIME), std::string::npos) << r.err;
        // The dot belongs to the prefix: a name such as libc++.so.1 matches and gives libstdc++ as
        // the tool's own runtime, any other name gives libc++.
        const std::string own = std::string(OTP_OTHER_RUNTIME).compare(0, 7, "libc++.") == 0 ? "libstdc++" : "libc++";
        EXPECT_NE(r.err.find("otp-inspect against " + own), std::string::npos) << r.err;
        // A refusal must leave no partial report behind.
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

// The same bad file leads to different codes by its role: the short image gives 1 as the image to
// inspect, but 2 as the golden image, because then it is the command that is unusable.
TEST(ExitStatus, TellsBadModulesFromAnUnrunCheck)
{
    otptest::TempDir dir;
    // An image must have exactly kImageSize bytes, so 100 bytes are refused for their size before
    // their content matters.
    const std::string shortImage = dir.Write("short.bin", std::string(100, '\0'));
    // The out column is where standard output goes, empty for the usual capture. /dev/full can be
    // opened, but writes to it fail for lack of space, which stands for a full disk under the
    // results.
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::string out;
        int exitCode;
    } cases[] = {
        {"all checked and passed", {"--check", kGolden}, "", 0},
        {"a dump failed", {"--check", kGolden, kBadChecksum}, "", 1},
        {"an unreadable dump", {"--check", dir.File("absent.bin")}, "", 1},
        {"one image unusable", {shortImage}, "", 1},
        {"usage", {"--check", "--jobs", "0", kGolden}, "", 2},
        {"unusable golden", {"--check", "--golden", shortImage, kGolden}, "", 2},
        {"plug-in not loadable", {"--check", "--plugin", OTP_HILOG_PATH, kGolden}, "", 3},
        {"one image, plug-in not loadable", {"--plugin", OTP_HILOG_PATH, kGolden}, "", 3},
        {"output lost", {"--check", kGolden}, "/dev/full", 3},
        {"one report lost", {kGolden}, "/dev/full", 3},
        {"page lost", {"--check", "--report", "/dev/full", kGolden}, "", 3},
    };
    for (const auto &c : cases) {
        const ToolRun r = Inspect(c.args, "", c.out);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << r.err;
    }
    // A page that cannot be written is known before any dump is checked.
    const ToolRun r = Inspect({"--check", "--report", dir.File("no/such/dir/page.html"), kGolden});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("cannot write " + dir.File("no/such/dir/page.html") + ": No such file or directory"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}

// Three good modules, the bad one at index 3, then two more: six files, of which just one may
// leave a line.
TEST(FailuresOnly, PrintsTheFailuresAndTheSummary)
{
    Batch b;
    b.AddModules(3);
    b.Add("bad.bin", otptest::Slurp(kBadChecksum));
    b.AddModules(2);
    // Two spellings of one option, which must give the same output in both formats.
    for (const char *flag : {"--failures", "--quiet"}) {
        ToolRun r = Inspect({"--check", flag, "-"}, b.List());
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "FAIL  " + b.files[3] +
                             "  checksum (stored 0x79A1, computed 0x79A0) plugin_checksum (GetOTPTestResult returned "
                             "-1)\n6 files checked: 5 passed, 1 failed\n  checksum           1\n"
                             "  plugin_checksum    1\n")
            << flag;
        // Only the last line is compared, because the notice about the plug-in staying loaded may
        // come before it.
        EXPECT_EQ(TextLines(r.err).back(), "6 files checked: 5 passed, 1 failed") << flag;
        r = Inspect({"--check", "--json", flag, "-"}, b.List());
        const std::vector<json> lines = JsonLines(r.out);
        // One line for the failure and one for the summary, which is printed in this mode too.
        ASSERT_EQ(lines.size(), 2u) << flag;
        EXPECT_EQ(lines[0]["file"], b.files[3]);
        EXPECT_EQ(lines[1]["kind"], "summary");
    }
}

// The reasons are compared as whole objects, so a case also fails if a second rule reports
// something the changed value should not affect.
TEST(Reasons, CarryTheValuesThatFailed)
{
    Batch b;
    b.Add("first.bin", Module("R274XQD-SAME"));
    b.Add("copy.bin", Module("R274XQD-SAME"));
    // The sensor's fuse id and the EEPROM's copy disagree.
    b.Add("fuse.bin", Module("R274XQD-FUSE", "fuse_id.bytes = \"R274XQD-FUSX\"\n"));
    b.Add("lens.bin", Module("R274XQD-LENS", "af_calib.points[3].lens_pos = 1500\n"));
    const ToolRun r = Inspect({"--check", "--json", "-"}, b.List());
    const std::vector<json> lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), 5u);
    // Only the later of two equal serials is at fault, and the reason points to the first file
    // that had it. The first one keeps its pass, as its line was decided before the copy was
    // known.
    EXPECT_EQ(lines[1]["reasons"], json({{"serial_unique", "the same serial as " + b.files[0]}}));
    EXPECT_EQ(lines[2]["reasons"],
              json({{"fuse_id_match", "EEPROM's (0x7DFF) \"R274XQD-FUSX\", sensor's (0xE002) \"R274XQD-FUSE\""}}));
    EXPECT_EQ(lines[3]["reasons"], json({{"af_range", "points[3].lens_pos 1500 outside 0..1023"}}));
    const ToolRun text = Inspect({"--check", "-"}, b.List());
    EXPECT_EQ(TextLines(text.out)[1], "FAIL  " + b.files[1] + "  serial_unique (the same serial as " + b.files[0] + ")");
}

// Differences from the golden image are information, not failures: the runs with differences still
// expect status 0.
TEST(Golden, PerModuleKeysAreLeftOutAndMoreCanBe)
{
    Batch b;
    // Only the lens position is set here, yet vcm.start_code is expected to differ as well,
    // because that value follows from the lens position. The serial differs too, but its keys are
    // among those left out by default.
    b.Add("m.bin", Module("R274XQD-GOLD", "af_calib.points[0].lens_pos = 207\n"));
    // Runs the comparison with extra options and returns two things: the keys that differ, from
    // the file's line, and the ignored keys, from the summary line. A set is used so that the
    // order of the differences does not matter.
    const auto differences = [&](const std::vector<std::string> &extra) {
        std::vector<std::string> args = {"--check", "--json", "--golden", kGolden};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(b.files[0]);
        const ToolRun r = Inspect(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::set<std::string> keys;
        const std::vector<json> lines = JsonLines(r.out);
        for (const json &d : lines.at(0)["differences"]) {
            keys.insert(d["key"]);
        }
        return std::make_pair(keys, lines.at(1)["ignored_keys"]);
    };
    const auto [keys, ignored] = differences({});
    EXPECT_EQ(keys, (std::set<std::string>{"af_calib.points[0].lens_pos", "vcm.start_code"}));
    EXPECT_EQ(ignored, json::array({"serial.module", "serial.va", "fuse_id", "otp_value.fuseid", "checksum.stored",
                                    "checksum.computed"}));
    // af_calib.points covers af_calib.points[0].lens_pos, since a key also leaves out what lies
    // under it. The two keys given here join the six default ones, which makes eight.
    const auto [fewer, more] = differences({"--ignore-key", "af_calib.points", "--ignore-key", "vcm.start_code"});
    EXPECT_TRUE(fewer.empty());
    EXPECT_EQ(more.size(), 8u);
    // A mistyped key is a usage error; if it were accepted, the user would believe a value was
    // ignored that is still compared.
    ToolRun r = Inspect({"--check", "--golden", kGolden, "--ignore-key", "af_calib.bogus", kGolden});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--ignore-key af_calib.bogus names no value"), std::string::npos) << r.err;
    // Ignoring keys without a golden image has no meaning and is refused.
    r = Inspect({"--check", "--ignore-key", "af_calib", kGolden});
    EXPECT_EQ(r.exitCode, 2);

    // A golden image that fails the rules is used, with a warning.
    const std::string blank = b.dir.Write("blank.bin", std::string(otptool::kImageSize, '\xff'));
    r = Inspect({"--check", "--golden", blank, kGolden});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("warning: the golden image " + blank + " fails not_blank (0x0000-0xDFFF all 0xFF)"),
              std::string::npos)
        << r.err;
}

// Standard error is connected to a pseudo-terminal to see the progress line, then to a plain
// capture, where nothing but the loading notice may appear.
TEST(Progress, IsShownOnATerminalOnly)
{
    Batch b;
    b.AddModules(2);
    b.Add("bad.bin", otptest::Slurp(kBadChecksum));
    // O_NOCTTY keeps the pair from becoming the test's controlling terminal. The slave side can be
    // opened only after grantpt and unlockpt.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // ptsname returns a static buffer, so the name is copied at once.
    const std::string slave = ptsname(master);
    otptest::TempDir io;
    // The command is put together by hand because standard error has to be the terminal itself,
    // while standard output goes to a file.
    const std::string cmd = "env -u HILOG_STUB_STDERR " + std::string(OTP_TOOL_EMULATOR) + " " +
                            otptest::ShellQuote(OTP_INSPECT_EXE) + " --check - <" + otptest::ShellQuote(b.List()) +
                            " >" + otptest::ShellQuote(io.File("out")) + " 2>" + otptest::ShellQuote(slave);
    const int status = std::system(cmd.c_str());
    std::string seen;
    // The tool has already ended, so what it wrote waits in the terminal's buffer. Without
    // O_NONBLOCK the read after the last byte could wait for more; now it returns an error and
    // ends the loop.
    fcntl(master, F_SETFL, O_NONBLOCK);
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof(buf))) > 0;) {
        seen.append(buf, static_cast<size_t>(n));
    }
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(seen.find("3/3 checked, 1 failed"), std::string::npos) << seen;
    // The sequence is four bytes: carriage return, escape, "[" and "K". It returns to the first
    // column and erases the line, so the shell's prompt does not land behind old progress text.
    EXPECT_EQ(seen.substr(seen.size() - 4), "\r\033[K") << "the progress line is cleared at the end";
    EXPECT_EQ(otptest::Slurp(io.File("out")).find("checked,"), std::string::npos);
    const ToolRun plain = Inspect({"--check", "-"}, b.List());
    EXPECT_EQ(plain.err, StaysLoadedNotice());
}

// Where dlclose unloads nothing (musl), one loaded copy would give every
// image the first one's verdict: each image gets a process of its own.
TEST(Reload, EveryImageItsOwnVerdictWhereThePluginStaysLoaded)
{
    // Bad and good images alternate, so a verdict carried over from the image before would show up
    // at each step.
    Batch b;
    b.Add("bad1.bin", otptest::Slurp(kBadChecksum));
    b.AddModules(1);
    b.Add("bad2.bin", Module("R274XQD-BAD2", "checksum.stored = broken\n"));
    b.AddModules(1);
    // A single worker judges all four files. With more, two images might not meet in one process
    // and a carried-over verdict could go unseen.
    const ToolRun usual = Inspect({"--check", "--json", "--jobs", "1", "-"}, b.List());
    const ToolRun kept = Inspect({"--check", "--json", "--jobs", "1", "-"}, b.List(), "",
                                 RunOptions{"", {"OTP_INSPECT_TEST_NODELETE=1"}, 120});
    EXPECT_NE(kept.err.find("the plug-in stays loaded after dlclose here: each image is checked in a process of its own"),
              std::string::npos)
        << kept.err;
    EXPECT_EQ(usual.err, StaysLoadedNotice());
    // The two ways of isolating an image must not be visible in the results, so the outputs are
    // compared byte for byte.
    EXPECT_EQ(kept.out, usual.out);
    const std::vector<json> lines = JsonLines(kept.out);
    ASSERT_EQ(lines.size(), 5u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(lines[i]["plugin"]["checksum_result"], i % 2 == 0 ? -1 : 0) << i;
        // A bad image gives -1 first and 4 as its second result, a good one 0 both times. The
        // plug-in's answer thus depends on what it was asked before, which is why a copy used for
        // one image cannot serve the next.
        EXPECT_EQ(lines[i]["plugin"]["checksum_second_result"], i % 2 == 0 ? 4 : 0) << i;
    }
}

// The lowest and highest value each option takes and each rule passes, and
// the first one refused on either side.
TEST(Ranges, EveryOptionAtBothEnds)
{
    // The limits are strings so that values beyond 32 bits can be written as a user would type
    // them. reportKey is the JSON pointer at which the report repeats the value, which shows that
    // it arrived unchanged.
    const struct {
        const char *option;
        std::string lowest, highest, below, above;
        const char *reportKey; // "" for check-mode options
    } cases[] = {
        {"--use-case", "0", "255", "-1", "256", "/host/use_case"},
        {"--sensor-index", "-2147483648", "2147483647", "-2147483649", "2147483648", "/host/sensor_index"},
        {"--log-level", "1", "5", "0", "6", ""},
        {"--jobs", "1", "1024", "0", "1025", ""},
    };
    for (const auto &c : cases) {
        // --jobs is refused outside check mode, while the other three are tried on a single image
        // with a JSON report.
        const bool check = std::string(c.option) == "--jobs";
        for (const std::string &v : {c.lowest, c.highest}) {
            std::vector<std::string> args = {check ? "--check" : "--json", c.option, v, kGolden};
            const ToolRun r = Inspect(args);
            EXPECT_EQ(r.exitCode, 0) << c.option << " " << v << "\n" << r.err;
            if (*c.reportKey != '\0') {
                EXPECT_EQ(json::parse(r.out)[json::json_pointer(c.reportKey)], std::stoll(v)) << c.option;
            }
        }
        for (const std::string &v : {c.below, c.above}) {
            const ToolRun r = Inspect({check ? "--check" : "--json", c.option, v, kGolden});
            EXPECT_EQ(r.exitCode, 2) << c.option << " " << v;
            // The message has to name the option and its range, not just reject the number.
            EXPECT_NE(r.err.find(std::string(c.option) + " takes "), std::string::npos) << r.err;
            EXPECT_TRUE(r.out.empty());
        }
    }
}

TEST(Ranges, EveryRuleLimitAtBothEnds)
{
    // Each entry changes one value in an otherwise good module. The description must break exactly
    // the named rule, or none, so a limit that moves by one shows up here.
    const struct {
        const char *what;
        std::string description;
        const char *fails; // "" when the dump passes
    } cases[] = {
        {"lowest lens position", "af_calib.points[0].lens_pos = 0", ""},
        {"below it", "af_calib.points[0].lens_pos = -1", "af_range"},
        {"highest lens position", "af_calib.points[3].lens_pos = 1023", ""},
        {"above it", "af_calib.points[3].lens_pos = 1024", "af_range"},
        {"nearest target distance", "af_calib.points[3].target_distance = 1", ""},
        {"below it", "af_calib.points[3].target_distance = 0", "af_order"},
        {"lowest aperture code", "aperture.entries[0].code_first = 0", ""},
        {"highest aperture code", "aperture.entries[3].code_second = 4095", ""},
        {"above it", "aperture.entries[3].code_second = 4096", "va_range"},
        {"lowest known vendor", "module_info.vendor_id = 2", ""},
        {"below it", "module_info.vendor_id = 1", "vendor_id"},
        {"highest known vendor", "module_info.vendor_id = 12", ""},
        {"above it", "module_info.vendor_id = 13", "vendor_id"},
        {"the checked module id", "module_info.module_id = 0x4E", ""},
        {"below it", "module_info.module_id = 0x4D", "module_id"},
        {"above it", "module_info.module_id = 0x4F", "module_id"},
    };
    Batch b;
    // One run judges the whole table, so each module gets a serial from its index and
    // serial_unique stays out of the results.
    for (const auto &c : cases) {
        b.Add("r" + std::to_string(b.files.size()) + ".bin",
              Module("R274XQD-RANGE-" + std::to_string(b.files.size()), c.description + "\n"));
    }
    const ToolRun r = Inspect({"--check", "--json", "-"}, b.List());
    const std::vector<json> lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), b.files.size() + 1) << r.err;
    for (size_t i = 0; i < b.files.size(); ++i) {
        // The whole list of failed rules is compared: target_distance 0, for example, may break
        // af_order and nothing else.
        const json expected = *cases[i].fails == '\0' ? json::array() : json::array({cases[i].fails});
        EXPECT_EQ(lines[i]["failed_rules"], expected) << cases[i].what << ": " << cases[i].description << "\n"
                                                       << lines[i].dump();
    }
}

} // namespace
