// Check mode: many OTP images in one run, each judged by a freshly loaded
// plug-in and by the tool's own integrity rules, optionally against a golden
// image, in worker processes, with the results in input order.
#ifndef OTPTOOL_CHECK_H
#define OTPTOOL_CHECK_H

#include <string>
#include <vector>

#include "inspect.h"

namespace otptool {

struct CheckOptions {
    std::vector<std::string> files;
    std::string plugin;
    HostSettings host;
    std::string golden; // empty: no golden image
    int jobs = 1;
    bool json = false;
    bool time = false;
    std::string report; // empty: no HTML report
};

// The rules, by their stable names, in the order they are reported.
const std::vector<std::string> &RuleNames();

// The numeric values a batch is pictured by, as ImageValues keys (plus the
// derived "checksum.stored_minus_computed").
const std::vector<std::string> &HistogramKeys();

// Returns the exit status: 0 every file passed, 1 any failed or output was
// lost, 2 the golden image cannot be used.
int RunCheck(const CheckOptions &options);

} // namespace otptool

#endif
