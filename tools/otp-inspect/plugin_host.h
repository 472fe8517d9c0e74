// The plug-in as the camera host holds it: loaded with dlopen, its two
// objects obtained through the factories, every share released before it is
// unloaded. Loading it again gives fresh objects, as a device boot does,
// where the C library's dlclose really unloads (glibc does, musl does not:
// StaysLoaded tells).
#ifndef OTPTOOL_PLUGIN_HOST_H
#define OTPTOOL_PLUGIN_HOST_H

#include <memory>
#include <string>
#include <vector>

#include "iimaging_param.h"
#include "isensor_spec.h"

namespace otptool {

// The C++ runtime this program is built with: "libc++" or "libstdc++".
const char *OwnCxxRuntime();

// The C++ runtime an ELF shared object needs, from its NEEDED entries: ""
// when none (or no known one), else "libc++" or "libstdc++", with the entry
// in `needed`. False with `why` when the file is no ELF object this can read.
bool CxxRuntimeOf(const std::string &path, std::string &runtime, std::string &needed, std::string &why);

class PluginHost {
public:
    PluginHost() = default;
    ~PluginHost() { Unload(); }
    PluginHost(const PluginHost &) = delete;
    PluginHost &operator=(const PluginHost &) = delete;

    // False with the reason when the file cannot be loaded, is built against
    // the other C++ runtime (checked before loading: objects that cross
    // between two runtimes crash) or is no camera module plug-in.
    bool Load(const std::string &path, std::string &why);
    void Unload();
    // After Unload: true when the file is still in the process.
    bool StaysLoaded() const;

    HalCamera::ISensorSpec &spec() { return *spec_; }
    HalCamera::IImagingParam &param() { return *param_; }
    // The plug-in's gHalLogLevel; false when it exports none.
    bool SetLogLevel(int level);
    // The GNU build id of the loaded file as hex, "" when it carries none.
    const std::string &buildId() const { return buildId_; }

private:
    void *handle_ = nullptr;
    std::string openPath_;
    std::string checkedPath_; // the runtime check is made once per path
    std::shared_ptr<HalCamera::ISensorSpec> spec_;
    std::shared_ptr<HalCamera::IImagingParam> param_;
    std::string buildId_;
};

} // namespace otptool

#endif
