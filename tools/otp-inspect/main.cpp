// otp-inspect: loads the camera-module plug-in the way the camera host does,
// hands it an OTP image and prints every answer it gives about it.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cam_module.h"
#include "inspect.h"
#include "otp_image.h"

#ifndef OTP_INSPECT_BUILT_PLUGIN
#define OTP_INSPECT_BUILT_PLUGIN ""
#endif
#ifndef OTP_INSPECT_BUILT_SAMPLE
#define OTP_INSPECT_BUILT_SAMPLE ""
#endif

namespace {

constexpr char kPluginName[] = "cam.TLM.r274xqd.so";
constexpr char kSampleName[] = "r274xqd_sample.bin";
constexpr int kExitReport = 0;
constexpr int kExitInput = 1;
constexpr int kExitUsage = 2;

void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: otp-inspect [options] [IMAGE]\n"
                 "Loads the R274XQD camera-module plug-in as the camera host does, stores IMAGE\n"
                 "(an OTP image of exactly %zu bytes; `-` reads standard input; default: the\n"
                 "bundled sample) with SetOTP and prints every answer the plug-in gives.\n"
                 "\n"
                 "  --plugin PATH        plug-in to load (default: %s beside otp-inspect,\n"
                 "                       else the one built with it)\n"
                 "  --sensor-name NAME   SetSensorName before the image is stored\n"
                 "  --sensor-index N     SetSensorIndex before the image is stored\n"
                 "  --use-case N         SetOtpUseCaseType (0..255) before the image is stored\n"
                 "  --json               the report as JSON, for scripts\n"
                 "  --log                print the plug-in's diagnostics to standard error in the\n"
                 "                       device's log-line layout (gHalLogLevel raised to 5)\n"
                 "  --log-level N        with --log: the gHalLogLevel to set instead (1..5)\n"
                 "  -h, --help           this text\n"
                 "\n"
                 "Exit status: 0 report printed, 1 image or plug-in unusable, 2 usage error.\n",
                 otptool::kImageSize, kPluginName);
}

struct Options {
    std::string image;
    std::string plugin;
    otptool::HostSettings host;
    bool json = false;
    bool log = false;
    int logLevel = 5;
};

bool ParseInt(const char *text, long lo, long hi, long &out)
{
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) {
        return false;
    }
    out = v;
    return true;
}

// Returns -1 when parsing may go on, else the exit status.
int ParseOptions(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool takesValue =
            a == "--plugin" || a == "--sensor-name" || a == "--sensor-index" || a == "--use-case" || a == "--log-level";
        if (takesValue && i + 1 >= argc) {
            std::fprintf(stderr, "otp-inspect: %s needs a value\n", a.c_str());
            return kExitUsage;
        }
        long v = 0;
        if (a == "-h" || a == "--help") {
            Usage(stdout);
            return kExitReport;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--log") {
            o.log = true;
        } else if (a == "--plugin") {
            o.plugin = argv[++i];
        } else if (a == "--sensor-name") {
            o.host.sensorName = argv[++i];
        } else if (a == "--sensor-index") {
            if (!ParseInt(argv[++i], INT32_MIN, INT32_MAX, v)) {
                std::fprintf(stderr, "otp-inspect: --sensor-index takes a 32-bit integer, not '%s'\n", argv[i]);
                return kExitUsage;
            }
            o.host.sensorIndex = static_cast<int32_t>(v);
        } else if (a == "--use-case") {
            if (!ParseInt(argv[++i], 0, 255, v)) {
                std::fprintf(stderr, "otp-inspect: --use-case takes 0..255, not '%s'\n", argv[i]);
                return kExitUsage;
            }
            o.host.useCase = static_cast<uint8_t>(v);
        } else if (a == "--log-level") {
            if (!ParseInt(argv[++i], 1, 5, v)) {
                std::fprintf(stderr, "otp-inspect: --log-level takes 1..5, not '%s'\n", argv[i]);
                return kExitUsage;
            }
            o.logLevel = static_cast<int>(v);
            o.log = true;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "otp-inspect: unknown option %s\n", a.c_str());
            Usage(stderr);
            return kExitUsage;
        } else if (o.image.empty()) {
            o.image = a;
        } else {
            std::fprintf(stderr, "otp-inspect: more than one image given\n");
            return kExitUsage;
        }
    }
    return -1;
}

std::string ExeDir()
{
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) {
        return "";
    }
    std::string p(buf, static_cast<size_t>(n));
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? "" : p.substr(0, slash);
}

// Beside the executable first (an installed or copied tool), then the path
// it was built with.
std::string Locate(const char *name, const char *built)
{
    const std::string dir = ExeDir();
    if (!dir.empty()) {
        const std::string beside = dir + "/" + name;
        if (access(beside.c_str(), F_OK) == 0) {
            return beside;
        }
    }
    return built;
}

bool ReadImage(const std::string &path, std::vector<uint8_t> &image, std::string &why)
{
    const bool isStdin = path == "-";
    const int fd = isStdin ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        why = "is a directory";
        if (!isStdin) {
            close(fd);
        }
        return false;
    }
    // One byte more than an image can hold tells "too long" apart.
    std::vector<uint8_t> buf(otptool::kImageSize + 1);
    size_t got = 0;
    while (got < buf.size()) {
        const ssize_t n = read(fd, buf.data() + got, buf.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            why = std::strerror(errno);
            if (!isStdin) {
                close(fd);
            }
            return false;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    if (!isStdin) {
        close(fd);
    }
    if (got != otptool::kImageSize) {
        const bool regular = !isStdin && S_ISREG(st.st_mode);
        const std::string size = got > otptool::kImageSize
                                     ? (regular ? std::to_string(st.st_size) : "more than " + std::to_string(otptool::kImageSize))
                                     : std::to_string(got);
        why = size + " bytes; an R274XQD OTP image is exactly " + std::to_string(otptool::kImageSize) + " bytes";
        return false;
    }
    buf.resize(got);
    image.swap(buf);
    return true;
}

// The HiLog stand-in prints when asked through HiLogStubSetPrint; a device's
// libhilog has no such switch and logs to the system log instead.
void EnableLogPrinting()
{
    using SetPrintFn = void (*)(int);
    auto setPrint = reinterpret_cast<SetPrintFn>(dlsym(RTLD_DEFAULT, "HiLogStubSetPrint"));
    if (setPrint == nullptr) {
        if (void *h = dlopen("libhilog.so", RTLD_NOW | RTLD_NOLOAD)) {
            setPrint = reinterpret_cast<SetPrintFn>(dlsym(h, "HiLogStubSetPrint"));
            dlclose(h);
        }
    }
    if (setPrint != nullptr) {
        setPrint(1);
    } else {
        std::fprintf(stderr, "otp-inspect: --log: this libhilog prints to the system log, not here\n");
    }
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    const int parsed = ParseOptions(argc, argv, o);
    if (parsed >= 0) {
        return parsed;
    }
    if (o.image.empty()) {
        o.image = Locate(kSampleName, OTP_INSPECT_BUILT_SAMPLE);
    }
    if (o.plugin.empty()) {
        o.plugin = Locate(kPluginName, OTP_INSPECT_BUILT_PLUGIN);
    }

    std::vector<uint8_t> image;
    std::string why;
    if (!ReadImage(o.image, image, why)) {
        std::fprintf(stderr, "otp-inspect: %s: %s\n", o.image.c_str(), why.c_str());
        return kExitInput;
    }

    if (o.log) {
        // Before loading, so the messages of the plug-in's start-up show too.
        EnableLogPrinting();
    }
    // dlopen looks a name without a slash up in the library path; a file
    // name given by the user means that file.
    const std::string openPath = o.plugin.find('/') == std::string::npos ? "./" + o.plugin : o.plugin;
    void *lib = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        std::fprintf(stderr, "otp-inspect: cannot load the plug-in: %s\n", dlerror());
        return kExitInput;
    }
    auto getSpec = reinterpret_cast<GetSpecFn>(dlsym(lib, "GetSpec"));
    auto getParam = reinterpret_cast<GetParamFn>(dlsym(lib, "GetParam"));
    if (getSpec == nullptr || getParam == nullptr) {
        std::fprintf(stderr, "otp-inspect: %s exports no %s: not a camera-module plug-in\n", o.plugin.c_str(),
                     getSpec == nullptr ? "GetSpec" : "GetParam");
        dlclose(lib);
        return kExitInput;
    }
    if (o.log) {
        if (auto *level = static_cast<int32_t *>(dlsym(lib, "gHalLogLevel"))) {
            *level = o.logLevel;
        } else {
            std::fprintf(stderr, "otp-inspect: --log: the plug-in exports no gHalLogLevel\n");
        }
    }

    int status = kExitReport;
    {
        // Every share obtained from the plug-in goes before it is unloaded.
        std::shared_ptr<HalCamera::ISensorSpec> spec;
        std::shared_ptr<HalCamera::IImagingParam> param;
        getSpec(spec);
        getParam(param);
        if (spec == nullptr || param == nullptr) {
            std::fprintf(stderr, "otp-inspect: %s handed out no %s object\n", o.plugin.c_str(),
                         spec == nullptr ? "ISensorSpec" : "IImagingParam");
            status = kExitInput;
        } else {
            otptool::Report body = otptool::Inspect(*spec, *param, image, o.host);
            otptool::Report report;
            report["plugin"] = o.plugin;
            report["image"] = {{"path", o.image}, {"size", image.size()}};
            report.update(body);
            const std::string out = o.json ? report.dump(2) + "\n" : otptool::RenderText(report);
            std::fwrite(out.data(), 1, out.size(), stdout);
            if (std::fflush(stdout) != 0) {
                std::fprintf(stderr, "otp-inspect: writing the report: %s\n", std::strerror(errno));
                status = kExitInput;
            }
        }
    }
    dlclose(lib);
    return status;
}
