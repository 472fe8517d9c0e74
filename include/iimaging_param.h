// The imaging parameter interface, called by slot position like ISensorSpec.
#ifndef IIMAGING_PARAM_H
#define IIMAGING_PARAM_H

namespace HalCamera {

// Fixes by declaration order the slots that ParamSlot numbers. The four getters return nothing and
// can answer only through the caller's pointer.
class IImagingParam {
public:
    virtual bool HasPQSetting() = 0;                        // 0
    virtual void GetLcdSetting(void **setting) = 0;         // 1
    virtual void GetFlashSetting(void **setting) = 0;       // 2
    virtual void GetFlashSoftLightSetting(void **setting) = 0; // 3
    virtual void GetFlashIRLedSetting(void **setting) = 0;  // 4
    // A virtual destructor fills two slots under the Itanium C++ ABI, so six declarations give a
    // Count of 7.
    virtual ~IImagingParam() = default;                     // 5, 6
};

namespace ParamSlot {
enum : int {
    HasPQSetting = 0, GetLcdSetting = 1, GetFlashSetting = 2, GetFlashSoftLightSetting = 3,
    GetFlashIRLedSetting = 4, Destructor = 5, DeletingDestructor = 6, Count = 7
};
} // namespace ParamSlot

} // namespace HalCamera

#endif
