// The HTML page of a checked batch: summary, failures and one histogram per
// numeric value, the golden image's value marked. One self-contained file:
// inline style and SVG, no script, nothing fetched.
#ifndef OTPTOOL_REPORT_HTML_H
#define OTPTOOL_REPORT_HTML_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace otptool {

struct BatchPicture {
    std::string toolVersion;
    std::string buildId;
    std::string golden;                                // "" without one
    std::string time;                                  // "" unless asked for
    size_t files = 0;
    size_t passed = 0;
    std::vector<std::pair<std::string, size_t>> rules; // name, files failing it
    struct Failure {
        std::string file;
        std::string rules; // space separated
        std::string error;
    };
    std::vector<Failure> failures;
    struct Histogram {
        std::string key;
        std::vector<double> values;
        std::optional<double> golden;
    };
    std::vector<Histogram> histograms;
};

std::string RenderHtmlReport(const BatchPicture &batch);

} // namespace otptool

#endif
