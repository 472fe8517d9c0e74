// Loads the built plug-in the way the camera host does and calls operations
// by slot number through the object's table, never through the header's
// declarations. Header-only: shared by the ABI and system tests.
#ifndef R274_PLUGIN_LOADER_H
#define R274_PLUGIN_LOADER_H

#include <dlfcn.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "cam_module.h"

namespace r274test {

class Plugin {
public:
    explicit Plugin(const std::string &path = R274_PLUGIN_PATH)
    {
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
        }
        getSpec_ = reinterpret_cast<GetSpecFn>(dlsym(handle_, "GetSpec"));
        getParam_ = reinterpret_cast<GetParamFn>(dlsym(handle_, "GetParam"));
        if (getSpec_ == nullptr || getParam_ == nullptr) {
            throw std::runtime_error("factories not exported");
        }
    }
    ~Plugin() { Close(); }
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;

    // Unloads the library; returns dlclose's result.
    int Close()
    {
        int rc = 0;
        if (handle_ != nullptr) {
            rc = dlclose(handle_);
            handle_ = nullptr;
        }
        return rc;
    }

    void *Symbol(const char *name) const { return dlsym(handle_, name); }
    void GetSpec(std::shared_ptr<HalCamera::ISensorSpec> &h) const { getSpec_(h); }
    void GetParam(std::shared_ptr<HalCamera::IImagingParam> &h) const { getParam_(h); }

private:
    void *handle_ = nullptr;
    GetSpecFn getSpec_ = nullptr;
    GetParamFn getParam_ = nullptr;
};

// Calls entry `slot` of the operation table of `object` with `args`. The
// entry is called as a plain function taking the object first, a type that
// control-flow integrity (the cfi preset) rightly does not know for it.
#if defined(__clang__)
#define R274_UNCHECKED_SLOT_CALL __attribute__((no_sanitize("cfi-icall")))
#else
#define R274_UNCHECKED_SLOT_CALL
#endif
template <typename R, typename... A>
R274_UNCHECKED_SLOT_CALL R CallSlot(const void *object, int slot, A... args)
{
    using Fn = R (*)(const void *, A...);
    void *const *table = *static_cast<void *const *const *>(object);
    return reinterpret_cast<Fn>(table[slot])(object, args...);
}

// Address of entry `slot` of the operation table of `object`.
inline void *SlotAddress(const void *object, int slot)
{
    void *const *table = *static_cast<void *const *const *>(object);
    return table[slot];
}

} // namespace r274test

#endif
