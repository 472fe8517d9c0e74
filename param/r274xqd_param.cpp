#include "param/r274xqd_param.h"

#include "entry/load_order.h"

namespace HalCamera {

// Flash tuning of the R274XQD module as delivered by the module maker; words
// are little-endian on the device (word 0 holds the halves 96 and 381).
uint32_t g_chromatixCR274XQD[8] = {
    0x017D0060, 0x00000060, 0x000000C8, 0x00000174, 0x00000005, 0x000000E8, 0x00000080, 0x000000B8,
};
static_assert(sizeof(g_chromatixCR274XQD) == 32, "flash descriptor is 32 bytes");

std::shared_ptr<IImagingParam> g_paramInstance __attribute__((init_priority(R274_INIT_PRIO_PARAM))) =
    std::make_shared<R274XQDParam>();

void R274XQDParam::GetFlashSetting(void **setting)
{
    *setting = g_chromatixCR274XQD;
}

} // namespace HalCamera
