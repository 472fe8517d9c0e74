// Asks a loaded plug-in everything a host asks about one OTP image, through
// the host-facing interfaces only, and collects the answers as one report.
#ifndef OTPTOOL_INSPECT_H
#define OTPTOOL_INSPECT_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "iimaging_param.h"
#include "isensor_spec.h"

namespace otptool {

using Report = nlohmann::ordered_json;

// Version of the JSON layout; every object otp-inspect writes carries it.
// Raised when a stable key changes meaning or goes away.
constexpr int kSchemaVersion = 3;

struct HostSettings {
    std::optional<std::string> sensorName;
    std::optional<int32_t> sensorIndex;
    std::optional<uint8_t> useCase;
};

// Which questions beyond the image's own are asked.
struct Questions {
    // Sensor type, gyro vendor, the fixed answers, golden path, flash:
    // nothing that follows from the image.
    bool fixedAnswers = true;
    // GetTime, the one answer that follows the clock: off, so that the same
    // image gives the same report.
    bool time = false;
};

// Pushes the settings, stores `image` (kImageSize bytes) with SetOTP and
// collects every answer. The calls run in the order a host makes them:
// the checksum verdict is asked for right after SetOTP.
Report Inspect(HalCamera::ISensorSpec &spec, HalCamera::IImagingParam &param, const std::vector<uint8_t> &image,
               const HostSettings &host, const Questions &questions);

// Every leaf of the report's blocks that follow from the image, as
// ("af_calib.points[0].lens_pos", value) in report order: the names of
// otp-forge's keys.
std::vector<std::pair<std::string, Report>> ImageValues(const Report &report);

// The report for people.
std::string RenderText(const Report &report);

// Byte block as otp-inspect prints it and otp-forge reads it: "4e 03 ff".
std::string HexBytes(const uint8_t *data, size_t n);

} // namespace otptool

#endif
