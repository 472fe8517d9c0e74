// Loads the installed plug-in as the camera host does, stores an OTP image
// and prints three answers: the checksum verdict, the EEPROM status and the
// module serial.
#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cam_module.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: host IMAGE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    void *lib = dlopen(PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr || image.size() != 57432) {
        std::fprintf(stderr, "host: %s\n", lib == nullptr ? dlerror() : "not an OTP image");
        return 1;
    }
    auto getSpec = reinterpret_cast<GetSpecFn>(dlsym(lib, "GetSpec"));
    {
        std::shared_ptr<HalCamera::ISensorSpec> spec;
        getSpec(spec);
        spec->SetOTP(image.data());
        HalCamera::_CameraSn sn{};
        spec->GetSN(&sn);
        std::printf("checksum %d eeprom %d serial %.*s\n", spec->GetOTPTestResult(), spec->GetE2promStatus(),
                    static_cast<int>(sn.snLen), reinterpret_cast<const char *>(sn.sn));
    }
    dlclose(lib);
    return 0;
}
