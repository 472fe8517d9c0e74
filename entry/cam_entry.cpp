// The two exported factories. Each is the assignment of the library's handle
// to the caller's: one share added (relaxed), the caller's previous share
// released (acquire-release), which std::shared_ptr does exactly.
//
// Lifetime: the library holds one share of each singleton from load to
// unload. The parameter singleton is created first, the specification
// singleton later (entry/load_order.h); exit-time destructors run in reverse,
// so an unload with no host shares left destroys the specification object
// first, then the parameter object. A share the host still holds at unload
// would outlive the code of its object: releasing every handle before
// dlclose is the host's part of the contract, and nothing here guards it.
#include "cam_module.h"
#include "param/r274xqd_param.h"
#include "sensor/r274xqd_spec.h"

extern "C" void GetSpec(std::shared_ptr<HalCamera::ISensorSpec> &spec)
{
    spec = HalCamera::g_specInstance;
}

extern "C" void GetParam(std::shared_ptr<HalCamera::IImagingParam> &param)
{
    param = HalCamera::g_paramInstance;
}
