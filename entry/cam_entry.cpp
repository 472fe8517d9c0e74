// The two exported factories. Each is the assignment of the library's handle
// to the caller's: one share added (relaxed), the caller's previous share
// released (acquire-release), which std::shared_ptr does exactly.
#include "cam_module.h"
#include "param/r274xqd_param.h"
#include "spec/r274xqd_spec.h"

extern "C" void GetSpec(std::shared_ptr<HalCamera::ISensorSpec> &spec)
{
    spec = HalCamera::g_specInstance;
}

extern "C" void GetParam(std::shared_ptr<HalCamera::IImagingParam> &param)
{
    param = HalCamera::g_paramInstance;
}
