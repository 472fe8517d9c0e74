// This module's parameter set: it has a flash descriptor and nothing else.
#ifndef R274_R274XQD_PARAM_H
#define R274_R274XQD_PARAM_H

#include <cstdint>
#include <memory>

#include "param/imaging_parameter_base.h"

namespace HalCamera {

class R274XQDParam : public ImagingParameterBase {
public:
    // Hands out the address of the library's own descriptor, not a copy.
    void GetFlashSetting(void **setting) override;
};

// The module's flash tuning descriptor (32 bytes); the host interprets it.
extern uint32_t g_chromatixCR274XQD[8];

// The library's share of the one parameter object (created at load).
extern std::shared_ptr<IImagingParam> g_paramInstance;

} // namespace HalCamera

#endif
