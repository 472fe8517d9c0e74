// The HTML page of a checked batch, laid out like a line's quality report:
// yield, failures by reason, the failed files with their reasons, the key
// values in input order (drift over the day), a histogram of each value that
// varies over the passed dumps with the golden value and the rule limits
// marked, the values that never vary in one table, the differences from the
// golden image and a legend of the rules. One self-contained file: inline
// style and SVG, no script, nothing fetched.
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
    std::string golden; // "" without one
    std::string date;   // when the batch was checked
    size_t files = 0;
    size_t passed = 0;
    struct RuleRow {
        std::string name;
        std::string fails; // the legend
        size_t files = 0;  // failing it
    };
    std::vector<RuleRow> rules; // in rule order
    struct Failure {
        std::string file;
        std::string rules;   // space separated
        std::string reasons; // "rule: why; rule: why"
    };
    std::vector<Failure> failures;
    // One numeric value over the passed dumps, by input position.
    struct Series {
        std::string key;
        std::vector<std::pair<size_t, double>> points;
        std::optional<double> golden;
        std::optional<double> lowest;  // the rules' limits, where a rule has one
        std::optional<double> highest;
        bool hex = false; // an id: shown as 0x4e
        bool drift = false; // also plotted in input order
    };
    std::vector<Series> series;
    struct GoldenRow {
        std::string key;
        size_t files = 0;
        std::string golden; // JSON text
    };
    std::vector<GoldenRow> goldenDifferences;
    std::vector<std::string> ignoredKeys;
};

std::string RenderHtmlReport(const BatchPicture &batch);

} // namespace otptool

#endif
