// otp-inspect: loads the camera-module plug-in the way the camera host does,
// hands it an OTP image and prints every answer it gives about it; in check
// mode it judges thousands of images in one run.
#include <dlfcn.h>
#include <sched.h>
#include <unistd.h>

#include <climits>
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
// Lets the file compile when the build does not define the path. Locate hands this value back when
// it finds nothing near the executable.
#define OTP_INSPECT_BUILT_PLUGIN ""
#endif
#ifndef OTP_INSPECT_BUILT_SAMPLE
#define OTP_INSPECT_BUILT_SAMPLE ""
#endif

namespace {

constexpr char kTool[] = "otp-inspect";
constexpr char kPluginName[] = "cam.TLM.r274xqd.so";
constexpr char kSampleName[] = "r274xqd_sample.bin";
// The three statuses scripts may rely on, as described in the help text. In this file kExitInput
// also covers output that could not be written.
constexpr int kExitReport = 0;
constexpr int kExitInput = 1;
constexpr int kExitUsage = 2;
// Also keeps the job count small enough for the narrowing to int in main to lose nothing.
constexpr long long kMaxJobs = 1024;

// The size and the plug-in's name are inserted from the constants the code uses, so the help
// cannot drift from them. Adjacent literals join first, and the std::string between them makes
// each + a string concatenation.
std::string UsageText()
{
    return "usage: otp-inspect [options] [IMAGE]\n"
           "       otp-inspect --check [--golden GOLDEN] [options] FILE... | -\n"
           "Loads the R274XQD camera-module plug-in as the camera host does, stores IMAGE\n"
           "(an OTP image of exactly " + std::to_string(otptool::kImageSize) +
           " bytes; `-` reads standard input; default: the\n"
           "bundled sample) with SetOTP and prints every answer the plug-in gives.\n"
           "\n"
           "  --plugin PATH        plug-in to load (default: " + kPluginName + " beside otp-inspect\n"
           "                       or in ../lib, else the one built with it)\n"
           "  --sensor-name NAME   SetSensorName before the image is stored\n"
           "  --sensor-index N     SetSensorIndex before the image is stored (decimal)\n"
           "  --use-case N         SetOtpUseCaseType (0..255) before the image is stored\n"
           "  --json               the report as JSON, for scripts\n"
           "  --time               also ask GetTime (the report then follows the clock)\n"
           "  --log                print the plug-in's diagnostics to standard error in the\n"
           "                       device's log-line layout (gHalLogLevel raised to 5)\n"
           "  --log-level N        with --log: the gHalLogLevel to set instead (1..5)\n"
           "\n"
           "Check mode: every FILE (or every name read from standard input, one a line,\n"
           "for `-`) is judged by a freshly loaded plug-in and by the integrity rules;\n"
           "one PASS/FAIL line per file in the order given, then a summary.\n"
           "  --check              check mode\n"
           "  --golden GOLDEN      list every value that differs from GOLDEN's, by key\n"
           "  --jobs N             worker processes (default: the cores this may use)\n"
           "  --report FILE.html   also write a page with the summary, the failures and a\n"
           "                       histogram per numeric value\n"
           "\n"
           "  --version            the tool's version\n"
           "  -h, --help           this text\n"
           "  --                   ends the options\n"
           "\n"
           "Exit status: 0 report printed (check mode: every file passed), 1 image or\n"
           "plug-in unusable, output lost (check mode: any file failed), 2 usage error.\n";
}

// Filled by ParseOptions and completed by main, which adds the default plug-in and image. A `jobs`
// of 0 means not decided yet; in check mode ParseOptions replaces it before returning success.
struct Options {
    std::string image;
    bool imageGiven = false;
    std::string plugin;
    otptool::HostSettings host;
    bool json = false;
    bool time = false;
    bool log = false;
    int logLevel = 5;
    bool check = false;
    std::vector<std::string> files;
    std::string golden;
    std::string report;
    long long jobs = 0;
};

// Returns the status, so a caller can report the problem and leave in a single statement.
int UsageError(const std::string &message)
{
    otptool::Complain(kTool, message);
    std::fputs("Try otp-inspect --help.\n", stderr);
    return kExitUsage;
}

// The cores this process may run on (taskset and cgroups included).
long long DefaultJobs()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The call fails when the kernel's CPU mask does not fit cpu_set_t. The count of online
    // processors serves then, and 1 if even that is unknown, so the result is at least 1.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        return CPU_COUNT(&set);
    }
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? n : 1;
}

// Returns -1 when the tool may go on, else the exit status.
int ParseOptions(int argc, char **argv, Options &o)
{
    // The flag beside a name tells the parser whether that option takes a value. An option added
    // here also needs a branch in the loop below, otherwise it is accepted and has no effect.
    const std::vector<otptool::OptionSpec> specs = {
        {"--plugin", true},   {"--sensor-name", true}, {"--sensor-index", true}, {"--use-case", true},
        {"--log-level", true}, {"--golden", true},     {"--jobs", true},         {"--report", true},
        {"--json", false},     {"--time", false},      {"--log", false},         {"--check", false},
        {"--version", false},  {"-h", false},          {"--help", false},
    };
    otptool::ParsedArgs args;
    std::string error;
    if (!otptool::ParseArgs(argc, argv, specs, args, error)) {
        return UsageError(error);
    }
    // Remembers that --jobs was given, which the number alone would not show once a default has
    // been filled in, and which lets its use outside check mode be refused.
    bool haveJobs = false;
    // Options take effect one after another, so --help or --version ends the parsing where it
    // stands and a bad value after it is not examined.
    for (const auto &[name, value] : args.options) {
        // Wider than the fields it is stored in: ParseDecimal checks the range first, so the casts
        // below do not change the value.
        long long v = 0;
        if (name == "-h" || name == "--help") {
            return otptool::WriteStdout(kTool, UsageText()) ? kExitReport : kExitInput;
        } else if (name == "--version") {
            return otptool::WriteStdout(kTool, std::string(kTool) + " " + otptool::ToolVersion() + "\n") ? kExitReport
                                                                                                          : kExitInput;
        } else if (name == "--json") {
            o.json = true;
        } else if (name == "--time") {
            o.time = true;
        } else if (name == "--log") {
            o.log = true;
        } else if (name == "--check") {
            o.check = true;
        } else if (name == "--plugin") {
            if (value.empty()) {
                return UsageError("--plugin was given an empty path");
            }
            o.plugin = value;
        } else if (name == "--golden") {
            if (value.empty()) {
                return UsageError("--golden was given an empty path");
            }
            o.golden = value;
        } else if (name == "--report") {
            if (value.empty()) {
                return UsageError("--report was given an empty path");
            }
            o.report = value;
        } else if (name == "--sensor-name") {
            // Unlike the paths, an empty name is accepted. It counts as given, so SetSensorName is
            // called with it.
            o.host.sensorName = value;
        } else if (name == "--sensor-index") {
            if (!otptool::ParseDecimal(value, INT32_MIN, INT32_MAX, v)) {
                return UsageError("--sensor-index takes a 32-bit decimal integer, not '" + value + "'");
            }
            o.host.sensorIndex = static_cast<int32_t>(v);
        } else if (name == "--use-case") {
            if (!otptool::ParseDecimal(value, 0, 255, v)) {
                return UsageError("--use-case takes 0..255, not '" + value + "'");
            }
            o.host.useCase = static_cast<uint8_t>(v);
        } else if (name == "--log-level") {
            if (!otptool::ParseDecimal(value, 1, 5, v)) {
                return UsageError("--log-level takes 1..5, not '" + value + "'");
            }
            o.logLevel = static_cast<int>(v);
            // Naming a level implies logging, so --log need not be given as well.
            o.log = true;
        } else if (name == "--jobs") {
            if (!otptool::ParseDecimal(value, 1, kMaxJobs, v)) {
                return UsageError("--jobs takes 1.." + std::to_string(kMaxJobs) + ", not '" + value + "'");
            }
            o.jobs = v;
            haveJobs = true;
        }
    }
    // Combinations are judged after the loop, so it does not matter whether --check stands before
    // or after the options that depend on it.
    if (!o.check) {
        if (!o.golden.empty() || !o.report.empty() || haveJobs) {
            return UsageError("--golden, --jobs and --report belong to --check");
        }
        if (args.operands.size() > 1) {
            return UsageError("more than one image given (--check checks many)");
        }
        // With no operand imageGiven stays false, and main then chooses the bundled sample. An
        // empty operand is refused instead, since quietly reporting on the sample would hide an
        // unset shell variable.
        if (!args.operands.empty()) {
            if (args.operands[0].empty()) {
                return UsageError("an empty image name was given (an unset variable?)");
            }
            o.image = args.operands[0];
            o.imageGiven = true;
        }
        return -1;
    }
    if (o.log) {
        return UsageError("--log shows one image's messages; it does not go with --check");
    }
    // Asked for here and not as an initial value, so a single-image run does not query the
    // processor count.
    if (!haveJobs) {
        o.jobs = DefaultJobs();
    }
    if (args.operands.size() == 1 && args.operands[0] == "-") {
        // One name a line, so names with spaces work. A carriage return is removed before the test
        // for emptiness, so a blank line from a Windows list is skipped too.
        for (std::string line; std::getline(std::cin, line);) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (!line.empty()) {
                o.files.push_back(line);
            }
        }
    } else {
        for (const std::string &f : args.operands) {
            if (f.empty()) {
                return UsageError("an empty file name was given (an unset variable?)");
            }
            // A list on standard input cannot be mixed with names on the command line. A file
            // really called "-" can be given as "./-".
            if (f == "-") {
                return UsageError("`-` reads the file names from standard input and goes alone");
            }
            o.files.push_back(f);
        }
    }
    // Covers both cases: no operands at all, and a list on standard input that held no names.
    if (o.files.empty()) {
        return UsageError("--check was given no files");
    }
    return -1;
}

std::string ExeDir()
{
    char buf[PATH_MAX];
    // readlink does not terminate the text, so its return value is the length used below. An empty
    // result tells Locate to skip the places near the executable.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) {
        return "";
    }
    std::string p(buf, static_cast<size_t>(n));
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? "" : p.substr(0, slash);
}

// Beside the executable first (a tool copied with its libraries), then where
// an installation keeps it, then the path it was built with.
std::string Locate(const char *name, const char *installed, const char *built)
{
    const std::string dir = ExeDir();
    if (!dir.empty()) {
        // With the tool in /opt/x/bin and "../lib" as `installed`, this tries /opt/x/bin/NAME and
        // then /opt/x/bin/../lib/NAME. The first one that exists wins.
        for (const std::string &candidate : {dir + "/" + name, dir + "/" + installed + "/" + name}) {
            // Tests existence, not usability: a damaged file found here is chosen over later
            // places, and the error appears when it is loaded or read.
            if (access(candidate.c_str(), F_OK) == 0) {
                return candidate;
            }
        }
    }
    // Returned without a check; if nothing is there, the caller's load or read reports the path.
    return built;
}

// The HiLog stand-in prints when asked through HiLogStubSetPrint; a device's
// libhilog has no such switch and logs to the system log instead.
void EnableLogPrinting()
{
    using SetPrintFn = void (*)(int);
    // Searches the libraries in the global scope. One that was loaded with local visibility does
    // not show up there, hence the second attempt through its own handle.
    auto setPrint = reinterpret_cast<SetPrintFn>(dlsym(RTLD_DEFAULT, "HiLogStubSetPrint"));
    if (setPrint == nullptr) {
        // RTLD_NOLOAD yields a handle if the library is already in the process and does not load
        // it otherwise, so this lookup cannot bring in another logger.
        if (void *h = dlopen("libhilog.so", RTLD_NOW | RTLD_NOLOAD)) {
            setPrint = reinterpret_cast<SetPrintFn>(dlsym(h, "HiLogStubSetPrint"));
            // Gives back the extra reference taken above. The library stays loaded through its
            // earlier user, so the function pointer remains valid.
            dlclose(h);
        }
    }
    if (setPrint != nullptr) {
        setPrint(1);
    } else {
        // A warning and no failure: the report does not depend on the log being visible.
        otptool::Complain(kTool, "--log: this libhilog prints to the system log, not here");
    }
}

int InspectOne(const Options &o)
{
    std::vector<uint8_t> image;
    std::string why;
    // Reading comes before loading, so an unusable image is reported without running any code of
    // the plug-in.
    if (otptool::ReadImageFile(o.image, image, why) != otptool::ReadStatus::Ok) {
        otptool::Complain(kTool, o.image + ": " + why);
        return kExitInput;
    }
    if (o.log) {
        // Before loading, so the messages of the plug-in's start-up show too.
        EnableLogPrinting();
    }
    otptool::PluginHost plugin;
    if (!plugin.Load(o.plugin, why)) {
        otptool::Complain(kTool, why);
        return kExitInput;
    }
    // The level is a variable exported by the plug-in, so it can be set no earlier than after
    // loading; messages from start-up are not filtered by it. If the variable is missing, the run
    // goes on with a warning.
    if (o.log && !plugin.SetLogLevel(o.logLevel)) {
        otptool::Complain(kTool, "--log: the plug-in exports no gHalLogLevel");
    }
    otptool::Questions questions;
    questions.time = o.time;
    const otptool::Report body = otptool::Inspect(plugin.spec(), plugin.param(), image, o.host, questions);
    // The ordered report keeps insertion order, so these identifying keys come first and the
    // answers follow.
    otptool::Report report;
    report["schema"] = otptool::kSchemaVersion;
    report["tool_version"] = otptool::ToolVersion();
    report["plugin_build_id"] = plugin.buildId();
    report["kind"] = "report";
    report["plugin"] = o.plugin;
    report["image"] = {{"path", o.image}, {"size", image.size()}};
    // update would overwrite equal keys, so Inspect must not use the names set above; as it
    // stands, its blocks have different ones.
    report.update(body);
    // The spec and param references are not used after this point. The answers are already held as
    // JSON values, so the rendering below does not need the plug-in.
    plugin.Unload();
    // A path or sensor name may contain bytes that are not valid UTF-8. By default dump would
    // throw on them; this handler writes a replacement character instead.
    const std::string out = o.json ? report.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace) + "\n"
                                   : otptool::RenderText(report);
    return otptool::WriteStdout(kTool, out) ? kExitReport : kExitInput;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    const int parsed = ParseOptions(argc, argv, o);
    // Help, version and usage errors end here, before a plug-in is searched for or loaded.
    if (parsed >= 0) {
        return parsed;
    }
    if (o.plugin.empty()) {
        o.plugin = Locate(kPluginName, "../lib", OTP_INSPECT_BUILT_PLUGIN);
    }
    if (o.check) {
        otptool::CheckOptions c;
        // The list can be long, so it is moved and not copied; o.files is not used afterwards.
        c.files = std::move(o.files);
        c.plugin = o.plugin;
        c.host = o.host;
        c.golden = o.golden;
        c.jobs = static_cast<int>(o.jobs);
        c.json = o.json;
        c.time = o.time;
        c.report = o.report;
        return otptool::RunCheck(c);
    }
    // Depends on imageGiven and comes after the check-mode branch, because the default sample
    // applies to a single-image run alone.
    if (!o.imageGiven) {
        o.image = Locate(kSampleName, "../share/r274xqd", OTP_INSPECT_BUILT_SAMPLE);
    }
    return InspectOne(o);
}
