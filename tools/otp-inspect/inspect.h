// Asks a loaded plug-in everything a host asks about one OTP image, through
// the host-facing interfaces only, and collects the answers as one report.
#ifndef OTPTOOL_INSPECT_H
#define OTPTOOL_INSPECT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "iimaging_param.h"
#include "isensor_spec.h"

namespace otptool {

using Report = nlohmann::ordered_json;

struct HostSettings {
    std::optional<std::string> sensorName;
    std::optional<int32_t> sensorIndex;
    std::optional<uint8_t> useCase;
};

// Pushes the settings, stores `image` (kImageSize bytes) with SetOTP and
// collects every answer. The calls run in the order a host makes them:
// the checksum verdict is asked for right after SetOTP.
Report Inspect(HalCamera::ISensorSpec &spec, HalCamera::IImagingParam &param, const std::vector<uint8_t> &image,
               const HostSettings &host);

// The report for people.
std::string RenderText(const Report &report);

// Byte block as otp-inspect prints it and otp-forge reads it: "4e 03 ff".
std::string HexBytes(const uint8_t *data, size_t n);

} // namespace otptool

#endif
