// Test-only stand-in for the plug-in: the real module, except for dumps that
// carry a mark at the module serial (0xE002):
//   "CRASH..."    the process dies of SIGSEGV in SetOTP, every time;
//   "KILLONCE..." the process is killed (SIGKILL) the first time such a dump
//                 is stored, as by an operator or the OOM killer; the file
//                 named by OTP_DOUBLE_KILLED remembers that it happened.
// Never installed: it exists for check mode's crash tests.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "cam_module.h"
#include "param/r274xqd_param.h"
#include "sensor/r274xqd_spec.h"

namespace {

constexpr size_t kSerialAt = 0xE002;

class MarkedSpec : public HalCamera::R274XQDSpec {
public:
    int32_t SetOTP(const void *otpData) override
    {
        const char *serial = static_cast<const char *>(otpData) + kSerialAt;
        if (std::memcmp(serial, "CRASH", 5) == 0) {
            // The default action, not a sanitizer's report: the process ends
            // by the signal, as an unguarded plug-in's does.
            std::signal(SIGSEGV, SIG_DFL);
            std::raise(SIGSEGV);
        }
        const char *once = std::getenv("OTP_DOUBLE_KILLED");
        if (std::memcmp(serial, "KILLONCE", 8) == 0 && once != nullptr) {
            const int fd = open(once, O_CREAT | O_EXCL | O_WRONLY, 0600);
            if (fd >= 0) {
                close(fd);
                std::raise(SIGKILL);
            }
        }
        return R274XQDSpec::SetOTP(otpData);
    }
};

std::shared_ptr<HalCamera::ISensorSpec> g_marked = std::make_shared<MarkedSpec>();

} // namespace

extern "C" void GetSpec(std::shared_ptr<HalCamera::ISensorSpec> &spec)
{
    spec = g_marked;
}

extern "C" void GetParam(std::shared_ptr<HalCamera::IImagingParam> &param)
{
    param = HalCamera::g_paramInstance;
}
