// The two factories the camera host looks up by name after loading
// cam.TLM.r274xqd.so. Each overwrites the caller's handle in place with a
// further share of the library's singleton.
#ifndef CAM_MODULE_H
#define CAM_MODULE_H

#include <memory>

#include "iimaging_param.h"
#include "isensor_spec.h"

extern "C" {
__attribute__((visibility("default"))) void GetSpec(std::shared_ptr<HalCamera::ISensorSpec> &spec);
__attribute__((visibility("default"))) void GetParam(std::shared_ptr<HalCamera::IImagingParam> &param);
}

// Signatures as the host resolves them with dlsym.
using GetSpecFn = void (*)(std::shared_ptr<HalCamera::ISensorSpec> &);
using GetParamFn = void (*)(std::shared_ptr<HalCamera::IImagingParam> &);

#endif
