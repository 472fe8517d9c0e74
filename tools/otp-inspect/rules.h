// Check mode's rules: one table of each rule's stable name, what it fails
// on and its check, and the check of one image by a freshly loaded plug-in
// (optionally against a golden image). A failed rule carries its reason with
// the values that made it fail.
#ifndef OTPTOOL_RULES_H
#define OTPTOOL_RULES_H

#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "inspect.h"
#include "plugin_host.h"

namespace otptool {

// Rule numbers, in the order of the table and of every report.
enum Rule : unsigned {
    kReadable,
    kRegularFile,
    kSize,
    kChecked,
    kPluginCrash,
    kNotBlank,
    kChecksum,
    kModuleId,
    kVendorId,
    kSerialPrintable,
    kSerialUnique,
    kFuseIdMatch,
    kAfRange,
    kAfOrder,
    kVaRange,
    kVaOrder,
    kPluginChecksum,
    kPluginEeprom,
    kRuleCount
};

// What the checks of the table read about one image.
struct Facts;

struct RuleSpec {
    const char *name;  // stable: scripts, the JSON and the summary use it
    const char *fails; // "fails when", for the page's legend
    // "" when the image passes, else the reason with its values; nullptr for
    // the rules decided while reading, loading or across files.
    std::string (*check)(const Facts &);
};

// Indexed by Rule.
const RuleSpec *Rules();

// Limits of the range rules: lens positions are the VCM's 10-bit DAC codes
// (the plug-in scales driver types 1 and 2 down to 10 bits itself), aperture
// codes index the actuator's 12-bit table.
constexpr long long kLensPosMin = 0;
constexpr long long kLensPosMax = 1023;
constexpr long long kApertureCodeMax = 4095;

// One image's outcome.
struct ImageCheck {
    std::vector<std::pair<unsigned, std::string>> failures; // rule, reason; in rule order
    bool answered = false;                                  // the plug-in answered
    int32_t checksumResult = 0;
    int32_t checksumSecond = 0;
    int32_t eepromStatus = 0;
    std::string serial; // the module serial when printable, else ""
    std::vector<double> numbers; // PageKeys() order, NaN where absent; only for a page
    struct Difference {
        std::string key;
        std::string value;  // JSON text
        std::string golden; // JSON text
    };
    std::vector<Difference> differences;

    void Fail(unsigned rule, std::string why);
    bool Failed(unsigned rule) const;
    bool Passed() const { return failures.empty(); }
};

// The numeric values a batch is pictured by, as the report's keys (plus the
// derived "checksum.stored_minus_computed").
const std::vector<std::string> &PageKeys();

// The keys that differ from module to module by design (serials, fuse ids,
// the checksum over each module's own calibration), left out of the golden
// comparison unless asked for.
const std::vector<std::string> &DefaultIgnoredKeys();

struct CheckContext {
    std::string plugin;
    HostSettings host;
    bool numbers = false; // for a page
    const Report *golden = nullptr; // the golden image's report, when there is one
    // Keys left out of the comparison; each also stands for everything under it.
    std::unordered_set<std::string> ignored;
};

// Reads `file` (a regular file only: a FIFO or device is never opened for
// reading), loads the plug-in afresh, asks it every question about the
// image and applies the rules. `report`, when given, receives the report.
ImageCheck CheckImage(const CheckContext &ctx, PluginHost &plugin, const std::string &file,
                      Report *report = nullptr);

// True when `key` is a value of `report`'s image blocks or a block or array
// above some.
bool NamesAValue(const Report &report, const std::string &key);

} // namespace otptool

#endif
