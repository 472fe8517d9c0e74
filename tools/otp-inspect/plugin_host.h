// The plug-in as the camera host holds it: loaded with dlopen, its two
// objects obtained through the factories, every share released before it is
// unloaded. Loading it again gives fresh objects, as a device boot does.
#ifndef OTPTOOL_PLUGIN_HOST_H
#define OTPTOOL_PLUGIN_HOST_H

#include <memory>
#include <string>

#include "iimaging_param.h"
#include "isensor_spec.h"

namespace otptool {

class PluginHost {
public:
    PluginHost() = default;
    ~PluginHost() { Unload(); }
    PluginHost(const PluginHost &) = delete;
    PluginHost &operator=(const PluginHost &) = delete;

    // False with the reason when the file cannot be loaded or is no camera
    // module plug-in.
    bool Load(const std::string &path, std::string &why);
    void Unload();

    HalCamera::ISensorSpec &spec() { return *spec_; }
    HalCamera::IImagingParam &param() { return *param_; }
    // The plug-in's gHalLogLevel; false when it exports none.
    bool SetLogLevel(int level);
    // The GNU build id of the loaded file as hex, "" when it carries none.
    const std::string &buildId() const { return buildId_; }

private:
    void *handle_ = nullptr;
    std::shared_ptr<HalCamera::ISensorSpec> spec_;
    std::shared_ptr<HalCamera::IImagingParam> param_;
    std::string buildId_;
};

} // namespace otptool

#endif
