/*
 * Answers true for HasPQSetting and gives the four getters empty bodies, so a subclass overrides
 * only what it has.
 */
#include "param/imaging_parameter_base.h"

namespace HalCamera {

bool ImagingParameterBase::HasPQSetting()
{
    return true;
}

void ImagingParameterBase::GetLcdSetting(void **) {}
void ImagingParameterBase::GetFlashSetting(void **) {}
void ImagingParameterBase::GetFlashSoftLightSetting(void **) {}
void ImagingParameterBase::GetFlashIRLedSetting(void **) {}

} // namespace HalCamera
