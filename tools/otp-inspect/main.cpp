// otp-inspect: loads the camera-module plug-in the way the camera host does,
// hands it an OTP image and prints every answer it gives about it; in check
// mode it judges thousands of images in one run.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "check.h"
#include "cli.h"
#include "image_file.h"
#include "inspect.h"
#include "otp_image.h"
#include "plugin_host.h"

#ifndef OTP_INSPECT_BUILT_PLUGIN
// Lets the file compile when the build passes no path of its own.
#define OTP_INSPECT_BUILT_PLUGIN ""
#endif
#ifndef OTP_INSPECT_BUILT_SAMPLE
#define OTP_INSPECT_BUILT_SAMPLE ""
#endif

namespace {

constexpr char kTool[] = "otp-inspect";
constexpr char kPluginName[] = "cam.TLM.r274xqd.so";
constexpr char kSampleName[] = "r274xqd_sample.bin";
// The type is long long to match the number options' callbacks and UsableCpus, since std::min in
// ParseOptions takes two arguments of the same type.
constexpr long long kMaxJobs = 1024;
using otptool::kExitCannotRun;
using otptool::kExitFailed;
using otptool::kExitOk;
using otptool::kExitUsage;

// The callbacks of OptionTable fill this in, ParseOptions checks the combination and adds
// defaults, and main passes it on to one of the two modes. image belongs to the single report,
// files to check mode.
struct Options {
    std::string image;
    // Tells main whether to fall back to the bundled sample.
    bool imageGiven = false;
    std::string plugin;
    otptool::HostSettings host;
    bool json = false;
    bool time = false;
    bool log = false;
    // Takes effect only when log is set.
    int logLevel = 5;
    bool check = false;
    bool nullList = false;
    bool failuresOnly = false;
    std::vector<std::string> files;
    std::string golden;
    std::vector<std::string> ignoreKeys;
    std::string report;
    long long jobs = 0;
    // Kept apart from jobs because ParseOptions puts the default into jobs, and because --jobs
    // without --check has to be noticed even though jobs itself would be ignored.
    bool haveJobs = false;
    bool help = false;
    bool version = false;
};

// One table drives both the parser and the help text. The callbacks hold a reference to o, so the
// table must not outlive the Options it was made for.
std::vector<otptool::Option> OptionTable(Options &o)
{
    using otptool::FlagOption;
    using otptool::Heading;
    using otptool::NumberOption;
    using otptool::PathOption;
    return {
        PathOption({"--plugin"}, "PATH",
                   std::string("plug-in to load (default: ") + kPluginName +
                       " beside otp-inspect\nor in ../lib, else the one built with it)",
                   [&o](const std::string &v) { o.plugin = v; }),
        {{"--sensor-name"}, "NAME", "SetSensorName before the image is stored",
         [&o](const std::string &v) {
             o.host.sensorName = v;
             // A callback returns an error text, and an empty one means the value is accepted. Any
             // sensor name is accepted here.
             return std::string();
         }},
        NumberOption({"--sensor-index"}, "N", "SetSensorIndex before the image is stored", INT32_MIN, INT32_MAX,
                     "a 32-bit decimal integer", [&o](long long v) { o.host.sensorIndex = static_cast<int32_t>(v); }),
        NumberOption({"--use-case"}, "N", "SetOtpUseCaseType before the image is stored", 0, 255, "0..255",
                     [&o](long long v) { o.host.useCase = static_cast<uint8_t>(v); }),
        FlagOption({"--json"}, "the report as JSON, for scripts", [&o] { o.json = true; }),
        FlagOption({"--time"}, "also ask GetTime (the report then follows the clock)", [&o] { o.time = true; }),
        FlagOption({"--log"},
                   "print the plug-in's diagnostics to standard error in the\n"
                   "device's log-line layout (gHalLogLevel raised to 5)",
                   [&o] { o.log = true; }),
        NumberOption({"--log-level"}, "N", "with --log: the gHalLogLevel to set instead", 1, 5, "1..5",
                     [&o](long long v) {
                         o.logLevel = static_cast<int>(v);
                         // Giving a level turns the log on as well. The flag --log does not touch
                         // the level, so the two options can come in either order: --log-level 3
                         // --log stays at 3.
                         o.log = true;
                     }),
        Heading("Check mode: every FILE (or every name read from standard input for `-`, one\n"
                "a line, or NUL-separated with -0) is judged by a freshly loaded plug-in and\n"
                "by the integrity rules; one PASS/FAIL line per file in the order given, each\n"
                "failed rule with its reason, then a summary."),
        FlagOption({"--check"}, "check mode", [&o] { o.check = true; }),
        FlagOption({"-0", "--null"}, "the names on standard input end in NUL bytes\n(find -print0)",
                   [&o] { o.nullList = true; }),
        PathOption({"--golden"}, "GOLDEN", "list every value that differs from GOLDEN's, by key",
                   [&o](const std::string &v) { o.golden = v; }),
        {{"--ignore-key"}, "KEY",
         "with --golden: leave KEY (and all under it) out of the\ncomparison; repeatable; beside "
         "serial.module, serial.va,\nfuse_id, otp_value.fuseid, checksum.stored and\nchecksum.computed, "
         "always left out",
         [&o](const std::string &v) {
             if (v.empty()) {
                 // An empty key usually comes from an unset variable in a script, so it is
                 // reported as a usage error.
                 return std::string("--ignore-key was given an empty key");
             }
             o.ignoreKeys.push_back(v);
             return std::string();
         }},
        NumberOption({"--jobs"}, "N", "worker processes, %r (default: the CPUs this may\nuse, by affinity and cgroup quota)",
                     1, kMaxJobs, "1.." + std::to_string(kMaxJobs), [&o](long long v) {
                         o.jobs = v;
                         o.haveJobs = true;
                     }),
        FlagOption({"--failures", "--quiet"}, "print only the FAIL lines and the summary (also as the\nlast line of standard error)",
                   [&o] { o.failuresOnly = true; }),
        PathOption({"--report"}, "FILE.html",
                   "also write a page: yield, failures by reason, values in\n"
                   "input order, histograms, the golden differences",
                   [&o](const std::string &v) { o.report = v; }),
        Heading(""),
        FlagOption({"--version"}, "the tool's version", [&o] { o.version = true; }),
        FlagOption({"-h", "--help"}, "this text", [&o] { o.help = true; }),
    };
}

// The options part is built from the table, so an option added there appears in the help without a
// change here. The line for "--" is written by hand because it is not in the table. The exit
// statuses listed at the end have to be kept in step with what the modes return.
std::string UsageText(const std::vector<otptool::Option> &table)
{
    return "usage: otp-inspect [options] [IMAGE]\n"
           "       otp-inspect --check [--golden GOLDEN] [options] FILE... | -\n"
           "Loads the R274XQD camera-module plug-in as the camera host does, stores IMAGE\n"
           "(an OTP image of exactly " + std::to_string(otptool::kImageSize) +
           " bytes; `-` reads standard input; default: the\n"
           "bundled sample) with SetOTP and prints every answer the plug-in gives.\n"
           "\n" +
           otptool::OptionsHelp(table) +
           "  --                   ends the options\n"
           "\n"
           "Exit status: 0 report printed (check mode: every file checked and passed),\n"
           "1 the image is unusable (check mode: a file failed), 2 usage error or unusable\n"
           "golden image, 3 the check could not run: plug-in not loadable, output lost,\n"
           "no worker process, a file left unchecked.\n";
}

// Returns the status so that callers can report and leave in one statement.
int UsageError(const std::string &message)
{
    otptool::Complain(kTool, message);
    std::fputs("Try otp-inspect --help.\n", stderr);
    return kExitUsage;
}

// The names on standard input: one a line, or NUL-separated. A NUL in a
// list of lines means the list was made for -0 (find -print0): read as
// lines it would be one name, so it is refused.
int ReadNames(bool nullList, std::vector<std::string> &files)
{
    std::string all;
    std::string why;
    if (otptool::ReadWholeFile("-", otptool::ReadOptions{SIZE_MAX - 1, false}, all, why) !=
        otptool::ReadResult::Ok) {
        otptool::Complain(kTool, "reading the names from standard input: " + why);
        return kExitCannotRun;
    }
    const char end = nullList ? '\0' : '\n';
    // Only the list of lines is searched; with -0 the NUL is the separator.
    if (!nullList && all.find('\0') != std::string::npos) {
        return UsageError("the list of names on standard input holds a NUL byte: give -0 for a NUL-separated list");
    }
    for (size_t at = 0; at < all.size();) {
        size_t stop = all.find(end, at);
        // The last name counts even without its separator: "a\nb" gives a and b.
        stop = stop == std::string::npos ? all.size() : stop;
        std::string name = all.substr(at, stop - at);
        // After the last name this lies one past the end of the text, which is why the loop tests
        // for less than the size and not for equality.
        at = stop + 1;
        // A list written with CRLF line ends would otherwise give names ending in a carriage
        // return, which match no file. With -0 the name is taken byte for byte, since a file name
        // may really end that way.
        if (!nullList && !name.empty() && name.back() == '\r') {
            name.pop_back();
        }
        // An empty line is no name; every other is checked, "-" included.
        if (!name.empty()) {
            files.push_back(std::move(name));
        }
    }
    // The list may still be empty here; ParseOptions reports that together with a command line
    // that named no files.
    return -1;
}

// Returns -1 when the tool may go on, else the exit status.
int ParseOptions(int argc, char **argv, Options &o)
{
    // Parsing writes straight into o through the table. The checks that involve more than one
    // option wait until it is done, so the order on the command line does not matter to them.
    const std::vector<otptool::Option> table = OptionTable(o);
    std::vector<std::string> operands;
    std::string error;
    if (!otptool::ParseCommandLine(argc, argv, table, operands, error)) {
        return UsageError(error);
    }
    // Answered before the options are checked against each other, so --help works beside a
    // combination that would be refused. If the text cannot be written, the status says so.
    if (o.help) {
        return otptool::WriteStdout(kTool, UsageText(table)) ? kExitOk : kExitCannotRun;
    }
    if (o.version) {
        return otptool::WriteStdout(kTool, std::string(kTool) + " " + otptool::ToolVersion() + "\n") ? kExitOk
                                                                                                      : kExitCannotRun;
    }
    // Options that would have no effect on a single report are refused instead of being silently
    // dropped.
    if (!o.check) {
        if (!o.golden.empty() || !o.report.empty() || o.haveJobs || o.nullList || o.failuresOnly ||
            !o.ignoreKeys.empty()) {
            return UsageError("--golden, --ignore-key, --jobs, --null, --failures and --report belong to --check");
        }
        if (operands.size() > 1) {
            return UsageError("more than one image given (--check checks many)");
        }
        if (!operands.empty()) {
            if (operands[0].empty()) {
                // An empty name is not treated as a missing one, because that would report on the
                // bundled sample while the user believes it is their image.
                return UsageError("an empty image name was given (an unset variable?)");
            }
            o.image = operands[0];
            o.imageGiven = true;
        }
        return -1;
    }
    // --log-level sets log too, so it is refused here as well.
    if (o.log) {
        return UsageError("--log shows one image's messages; it does not go with --check");
    }
    if (!o.ignoreKeys.empty() && o.golden.empty()) {
        return UsageError("--ignore-key belongs to --golden");
    }
    if (!o.haveJobs) {
        // The default respects the same upper limit as the option, for machines with more CPUs
        // than that.
        o.jobs = std::min(otptool::UsableCpus(), kMaxJobs);
    }
    // Standard input is read for names only if "-" is the single operand. Beside other files it is
    // refused below, because it would be unclear whether it meant the list or a file.
    if (operands.size() == 1 && operands[0] == "-") {
        const int read = ReadNames(o.nullList, o.files);
        // Any value from 0 up is an exit status, and -1 means the names were read.
        if (read >= 0) {
            return read;
        }
    } else {
        if (o.nullList) {
            return UsageError("-0 reads the names from standard input: give `-` as the only file");
        }
        for (const std::string &f : operands) {
            if (f.empty()) {
                return UsageError("an empty file name was given (an unset variable?)");
            }
            if (f == "-") {
                return UsageError("`-` reads the file names from standard input and goes alone (./- is a file)");
            }
            o.files.push_back(f);
        }
    }
    // Reached without operands and also with an empty list on standard input. A check of nothing
    // must not end in status 0.
    if (o.files.empty()) {
        return UsageError("--check was given no files");
    }
    return -1;
}

std::string ExeDir()
{
    // readlink adds no terminating NUL, so the string below is built from the returned length. The
    // link leads to the running binary itself, whatever name or path it was called by.
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) {
        return "";
    }
    std::string p(buf, static_cast<size_t>(n));
    const size_t slash = p.rfind('/');
    // /opt/t/bin/otp-inspect gives /opt/t/bin.
    return slash == std::string::npos ? "" : p.substr(0, slash);
}

// Beside the executable first (a tool copied with its libraries), then where
// an installation keeps it, then the path it was built with.
std::string Locate(const char *name, const char *installed, const char *built)
{
    const std::string dir = ExeDir();
    if (!dir.empty()) {
        for (const std::string &candidate : {dir + "/" + name, dir + "/" + installed + "/" + name}) {
            // Only existence is tested. A file that is there but cannot be loaded or read is still
            // chosen, and the error then names it instead of hiding it behind the next candidate.
            if (access(candidate.c_str(), F_OK) == 0) {
                return candidate;
            }
        }
    }
    // Returned without a test, so a missing file is reported by whoever opens it.
    return built;
}

// The HiLog stand-in prints when asked through HiLogStubSetPrint; a device's
// libhilog has no such switch and logs to the system log instead.
void EnableLogPrinting()
{
    using SetPrintFn = void (*)(int);
    // This finds the function only in libraries whose symbols are globally visible; one loaded
    // with RTLD_LOCAL has to be asked by its own handle, as below.
    auto setPrint = reinterpret_cast<SetPrintFn>(dlsym(RTLD_DEFAULT, "HiLogStubSetPrint"));
    if (setPrint == nullptr) {
        // RTLD_NOLOAD keeps this from bringing in a libhilog that the process does not already
        // use.
        if (void *h = dlopen("libhilog.so", RTLD_NOW | RTLD_NOLOAD)) {
            setPrint = reinterpret_cast<SetPrintFn>(dlsym(h, "HiLogStubSetPrint"));
            // Drops only the reference just taken. The library was resident before, so the
            // function pointer stays valid.
            dlclose(h);
        }
    }
    if (setPrint != nullptr) {
        setPrint(1);
    } else {
        // The report does not depend on the log, so the run goes on after this message.
        otptool::Complain(kTool, "--log: this libhilog prints to the system log, not here");
    }
}

int InspectOne(const Options &o)
{
    std::vector<uint8_t> image;
    std::string why;
    // The image is read before the plug-in is loaded, so with both unusable the status is 1 and
    // not 3.
    if (otptool::ReadImageFile(o.image, image, why) != otptool::ReadStatus::Ok) {
        otptool::Complain(kTool, o.image + ": " + why);
        return kExitFailed;
    }
    if (o.log) {
        // Before loading, so the messages of the plug-in's start-up show too.
        EnableLogPrinting();
    }
    otptool::PluginHost plugin;
    if (!plugin.Load(o.plugin, why)) {
        otptool::Complain(kTool, why);
        return kExitCannotRun;
    }
    // A plug-in without the variable can still answer the questions, so this is a message and not
    // an exit.
    if (o.log && !plugin.SetLogLevel(o.logLevel)) {
        otptool::Complain(kTool, "--log: the plug-in exports no gHalLogLevel");
    }
    otptool::Questions questions;
    questions.time = o.time;
    // The answers come from the loaded plug-in through its spec and param, so this has to lie
    // between Load and Unload.
    const otptool::Report body = otptool::Inspect(plugin.spec(), plugin.param(), image, o.host, questions);
    otptool::Report report;
    report["schema"] = otptool::kSchemaVersion;
    report["tool_version"] = otptool::ToolVersion();
    report["plugin_build_id"] = plugin.buildId();
    report["kind"] = "report";
    report["plugin"] = o.plugin;
    report["image"] = {{"path", o.image}, {"size", image.size()}};
    // Adds the answers to the header set above. A key present in both would take the value from
    // body.
    report.update(body);
    plugin.Unload();
    // Names and answers may hold bytes that are not valid UTF-8, on which dump throws by default.
    // The replace handler puts a replacement character there, so an odd image still gets its
    // report.
    const std::string out = o.json ? report.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace) + "\n"
                                   : otptool::RenderText(report);
    return otptool::WriteStdout(kTool, out) ? kExitOk : kExitCannotRun;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    // A result from 0 up means the run is over: help or version was printed, or the command line
    // was refused.
    const int parsed = ParseOptions(argc, argv, o);
    if (parsed >= 0) {
        return parsed;
    }
    if (o.plugin.empty()) {
        o.plugin = Locate(kPluginName, "../lib", OTP_INSPECT_BUILT_PLUGIN);
    }
    if (o.check) {
        otptool::CheckOptions c;
        // The list can hold thousands of names and is not used again here, so it is moved.
        c.files = std::move(o.files);
        c.plugin = o.plugin;
        c.host = o.host;
        c.golden = o.golden;
        c.ignoreKeys = o.ignoreKeys;
        c.failuresOnly = o.failuresOnly;
        // The value fits an int, since both the option and the default are limited to kMaxJobs.
        c.jobs = static_cast<int>(o.jobs);
        c.json = o.json;
        c.time = o.time;
        c.report = o.report;
        return otptool::RunCheck(c);
    }
    if (!o.imageGiven) {
        // Only the single report falls back to the sample; check mode without files has already
        // ended in a usage error.
        o.image = Locate(kSampleName, "../share/r274xqd", OTP_INSPECT_BUILT_SAMPLE);
    }
    return InspectOne(o);
}
