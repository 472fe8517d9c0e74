// Characteristic tables of the module's variable aperture, indexed by table
// position k (0 at the open end, 819 at the closed end).
#ifndef R274_R274XQD_TABLES_H
#define R274_R274XQD_TABLES_H

#include <array>
#include <cstdint>

namespace HalCamera {

constexpr uint32_t kVaTableSize = 820;

// Actuator code at position k.
extern const std::array<float, kVaTableSize> vaCodeCurve;
// Sensitivity ratio at position k, relative to the open aperture; non-decreasing.
extern const std::array<float, kVaTableSize> vaSensitivityRatio;

} // namespace HalCamera

#endif
