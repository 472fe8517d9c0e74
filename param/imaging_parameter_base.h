// Defaults of the imaging parameter interface: no descriptor, caller's
// pointer left as it was.
#ifndef R274_IMAGING_PARAMETER_BASE_H
#define R274_IMAGING_PARAMETER_BASE_H

#include "iimaging_param.h"

namespace HalCamera {

class ImagingParameterBase : public IImagingParam {
public:
    bool HasPQSetting() override;
    void GetLcdSetting(void **setting) override;
    void GetFlashSetting(void **setting) override;
    void GetFlashSoftLightSetting(void **setting) override;
    void GetFlashIRLedSetting(void **setting) override;
};

} // namespace HalCamera

#endif
