/*
 * Turns the results of a check run into text or JSON lines on standard output, a progress line on
 * standard error and, when asked, an HTML page. The caller opens the batch, hands over the golden
 * image's numbers, adds the files one by one in input order and then finishes. Adding a file first
 * judges whether its serial is unique, which takes more than one image to see, and then updates
 * the counts, page series and difference totals. Finishing builds the summary and the page from
 * those totals.
 */
#include "batch.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace otptool {

namespace {

constexpr char kTool[] = "otp-inspect";
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// Indent -1 keeps the value on one line, as output with one record per line needs. The replace
// handler matters because the library's default throws on invalid UTF-8.
std::string Dump(const Report &v)
{
    return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// Invalid UTF-8 in a file name becomes U+FFFD: JSON cannot carry it.
void JsonString(std::string &out, const std::string &s)
{
    out += Dump(Report(s));
}

// Local time in the given strftime format, or an empty string when the time cannot be converted.
// The longest format used here gives 25 characters, well within the buffer.
std::string Now(const char *format)
{
    char buf[40] = "";
    const time_t t = time(nullptr);
    struct tm tmv {};
    if (localtime_r(&t, &tmv) != nullptr) {
        strftime(buf, sizeof(buf), format, &tmv);
    }
    return buf;
}

// The rules' own limits, drawn on the page.
void Limits(BatchPicture::Series &s)
{
    const std::string &k = s.key;
    // Both prefixes compared here are nine characters long, dot included; a changed prefix needs
    // its length changed too.
    if (k.find("lens_pos") != std::string::npos && k.compare(0, 9, "af_calib.") == 0) {
        s.lowest = kLensPosMin;
        s.highest = kLensPosMax;
    } else if (k.compare(0, 9, "aperture.") == 0 && k.find(".code_") != std::string::npos) {
        s.lowest = 0;
        s.highest = kApertureCodeMax;
    } else if (k.find("target_distance") != std::string::npos) {
        // Only a floor is set for distances, so a distance of 0 lies outside the limits while no
        // upper limit is given.
        s.lowest = 1;
    }
}

// The calibration a line watches drift over a day.
bool Drifts(const std::string &k)
{
    return (k.compare(0, 9, "af_calib.") == 0 && k.find("lens_pos") != std::string::npos) ||
           (k.compare(0, 9, "aperture.") == 0 && k.find(".code_") != std::string::npos);
}

} // namespace

Batch::Batch(const CheckOptions &o, const std::string &buildId, const std::vector<std::string> &ignored)
    : o_(o), buildId_(buildId), ignored_(ignored)
{
    // The start of every JSON record, built once. It is left open on purpose: JsonLine and
    // JsonSummary append their own members, beginning with a comma, and write the closing brace.
    header_ = "{\"schema\":" + std::to_string(kSchemaVersion) + ",\"tool_version\":";
    JsonString(header_, ToolVersion());
    header_ += ",\"plugin_build_id\":";
    JsonString(header_, buildId);
    // The order of PageKeys() fixes the index of each series. SetGolden and Add match numbers to
    // series by that index alone, so the numbers must come in the same order.
    for (const std::string &key : PageKeys()) {
        BatchPicture::Series s;
        s.key = key;
        s.hex = key.find("_id") != std::string::npos || key.find("otp_byte") != std::string::npos ||
                key.find("otp_word") != std::string::npos;
        s.drift = Drifts(key);
        Limits(s);
        series_.push_back(s);
    }
    // Redirected to a file or pipe, standard error gets no progress, so logs stay free of carriage
    // returns.
    progress_ = isatty(STDERR_FILENO) != 0;
}

bool Batch::Open()
{
    std::string error;
    if (!out_.Open("-", error)) {
        Complain(kTool, error);
        return false;
    }
    if (!o_.report.empty() && !page_.Open(o_.report, error)) {
        Complain(kTool, error);
        return false;
    }
    return true;
}

void Batch::SetGolden(const std::vector<double> &numbers)
{
    // NaN marks a key without a value, and its series keeps the golden field as it was. Without a
    // golden image the list is empty and nothing is set.
    for (size_t i = 0; i < numbers.size() && i < series_.size(); ++i) {
        if (!std::isnan(numbers[i])) {
            series_[i].golden = numbers[i];
        }
    }
}

void Batch::Add(const std::string &file, ImageCheck &c)
{
    if (!c.serial.empty()) {
        // emplace keeps the entry already there, so the first file with a serial stays the
        // reference and has already been reported. With the same serial in files 7 and 9, only
        // file 9 fails, naming file 7. This must come before the counting below, or the duplicate
        // would still count as passed.
        const auto [it, fresh] = serials_.emplace(c.serial, file);
        if (!fresh) {
            c.Fail(kSerialUnique, "the same serial as " + it->second);
            // In rule order, as every other list of rules.
            std::stable_sort(c.failures.begin(), c.failures.end(),
                             [](const auto &a, const auto &b) { return a.first < b.first; });
        }
    }
    // Zero-based place in the input. Failed files use up a place too, so with files 0 and 2 good
    // and 1 bad the points lie at 0 and 2.
    const size_t position = files_++;
    for (const auto &f : c.failures) {
        ++ruleCounts_[f.first];
    }
    if (c.Passed()) {
        ++passed_;
        // The page's axes come from the good dumps only.
        for (size_t i = 0; i < c.numbers.size() && i < series_.size(); ++i) {
            if (!std::isnan(c.numbers[i])) {
                series_[i].points.emplace_back(position, c.numbers[i]);
            }
        }
    } else if (!o_.report.empty()) {
        BatchPicture::Failure f;
        f.file = file;
        for (const auto &[rule, why] : c.failures) {
            // Two failures, checksum and module_id, give the rules "checksum module_id" and the
            // reasons "checksum: ...; module_id: ...".
            f.rules += (f.rules.empty() ? "" : " ") + std::string(Rules()[rule].name);
            f.reasons += (f.reasons.empty() ? "" : "; ") + std::string(Rules()[rule].name) + ": " + why;
        }
        failures_.push_back(std::move(f));
    }
    for (const auto &d : c.differences) {
        auto &entry = differences_[d.key];
        // A new map entry starts at zero, so the golden value is stored with the first file that
        // differs; later files only raise the count. Failed files are counted here as well.
        if (entry.first++ == 0) {
            entry.second = d.golden;
        }
    }
    if (!o_.failuresOnly || !c.Passed()) {
        out_.Write(o_.json ? JsonLine(file, c) : TextLine(file, c));
    }
    Progress(false);
}

void Batch::Progress(bool last)
{
    if (!progress_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // Redraws at most once per kProgressEvery, so that a fast run does not spend its time on the
    // terminal. The first file and the last one are drawn regardless.
    if (!last && files_ > 1 && now - drawn_ < kProgressEvery && files_ != o_.files.size()) {
        return;
    }
    drawn_ = now;
    char line[128];
    std::snprintf(line, sizeof(line), "\r%zu/%zu checked, %zu failed", files_, o_.files.size(), files_ - passed_);
    std::string text = line;
    if (last) {
        // Back to the first column and erase to the end of the line, so that whatever is printed
        // next does not run into the counter.
        text += "\r\033[K";
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::string Batch::SummaryLine() const
{
    return std::to_string(files_) + " files checked: " + std::to_string(passed_) + " passed, " +
           std::to_string(files_ - passed_) + " failed";
}

bool Batch::Finish()
{
    // The progress line has to go before the summary is written, as both may share one terminal.
    Progress(true);
    const std::string now = o_.time ? Now("%Y-%m-%d %H:%M:%S") : "";
    out_.Write(o_.json ? JsonSummary(now) : TextSummary());
    std::string error;
    // Closing tells whether the output got through; a failure here makes the result false, but the
    // page is still written below.
    bool ok = out_.Close(error);
    if (!ok) {
        Complain(kTool, error);
    }
    // The counts go to standard error as well, where they are seen even if standard output is
    // redirected.
    if (o_.failuresOnly) {
        std::fprintf(stderr, "%s\n", SummaryLine().c_str());
    }
    if (o_.report.empty()) {
        return ok;
    }
    BatchPicture p;
    p.toolVersion = ToolVersion();
    p.buildId = buildId_;
    p.golden = o_.golden;
    // With the time option the page carries the same time as the JSON summary; otherwise it takes
    // its own, with the UTC offset added.
    p.date = now.empty() ? Now("%Y-%m-%d %H:%M:%S %z") : now;
    p.files = files_;
    p.passed = passed_;
    for (unsigned r = 0; r < kRuleCount; ++r) {
        p.rules.push_back({Rules()[r].name, Rules()[r].fails, ruleCounts_[r]});
    }
    // The collected data is moved out, not copied, so Finish can be called only once and no file
    // may be added after it.
    p.failures = std::move(failures_);
    p.series = std::move(series_);
    for (const auto &[key, entry] : differences_) {
        p.goldenDifferences.push_back({key, entry.first, entry.second});
    }
    p.ignoredKeys = ignored_;
    if (!page_.Commit(RenderHtmlReport(p), error)) {
        Complain(kTool, error);
        ok = false;
    }
    return ok;
}

std::string Batch::TextLine(const std::string &file, const ImageCheck &c) const
{
    // A failed file reads like "FAIL  a.bin  checksum (why) module_id (why)", with two spaces
    // after the verdict and before the first rule. Keys that differ follow, without their values,
    // which only the JSON line gives.
    std::string line = (c.Passed() ? "PASS  " : "FAIL  ") + Printable(file);
    for (size_t i = 0; i < c.failures.size(); ++i) {
        line += (i == 0 ? "  " : " ") + std::string(Rules()[c.failures[i].first].name) + " (" +
                Printable(c.failures[i].second) + ")";
    }
    if (!c.differences.empty()) {
        line += "  differs:";
        for (const auto &d : c.differences) {
            line += " " + d.key;
        }
    }
    return line + "\n";
}

std::string Batch::JsonLine(const std::string &file, const ImageCheck &c) const
{
    std::string s = header_ + ",\"kind\":\"check\",\"file\":";
    JsonString(s, file);
    s += c.Passed() ? ",\"result\":\"PASS\",\"failed_rules\":[" : ",\"result\":\"FAIL\",\"failed_rules\":[";
    for (size_t i = 0; i < c.failures.size(); ++i) {
        s += (i == 0 ? "\"" : ",\"") + std::string(Rules()[c.failures[i].first].name) + "\"";
    }
    s += "],\"reasons\":{";
    for (size_t i = 0; i < c.failures.size(); ++i) {
        s += (i == 0 ? "\"" : ",\"") + std::string(Rules()[c.failures[i].first].name) + "\":";
        JsonString(s, c.failures[i].second);
    }
    // "error" is why the file could not be checked at all.
    s += "},\"error\":";
    // A file too short to be given to the plug-in has no answer, so its first failure, the size,
    // becomes the error. An image that was answered but breaks rules keeps null here.
    if (c.answered || c.failures.empty()) {
        s += "null";
    } else {
        JsonString(s, c.failures.front().second);
    }
    s += ",\"plugin\":";
    if (c.answered) {
        s += "{\"checksum_result\":" + std::to_string(c.checksumResult) +
             ",\"checksum_second_result\":" + std::to_string(c.checksumSecond) +
             ",\"eeprom_status\":" + std::to_string(c.eepromStatus) + "}";
    } else {
        s += "null";
    }
    s += ",\"serial\":";
    if (c.serial.empty()) {
        s += "null";
    } else {
        JsonString(s, c.serial);
    }
    if (!o_.golden.empty()) {
        s += ",\"differences\":[";
        for (size_t i = 0; i < c.differences.size(); ++i) {
            const auto &d = c.differences[i];
            s += i == 0 ? "{\"key\":" : ",{\"key\":";
            JsonString(s, d.key);
            // Both values go in unquoted and unescaped, so they must already be JSON text.
            s += ",\"value\":" + d.value + ",\"golden\":" + d.golden + "}";
        }
        s += "]";
    }
    return s + "}\n";
}

std::string Batch::TextSummary() const
{
    std::string s = SummaryLine() + "\n";
    for (unsigned r = 0; r < kRuleCount; ++r) {
        // Rules that no file broke are left out here, while the JSON summary lists them with 0. A
        // file that breaks two rules counts under both, so these numbers can add up to more than
        // the failed files.
        if (ruleCounts_[r] > 0) {
            char line[96];
            std::snprintf(line, sizeof(line), "  %-18s %zu\n", Rules()[r].name, ruleCounts_[r]);
            s += line;
        }
    }
    if (!o_.golden.empty()) {
        s += "differences from the golden image " + Printable(o_.golden) + ", by key:\n";
        for (const auto &[key, entry] : differences_) {
            s += "  " + key + " " + std::to_string(entry.first) + "\n";
        }
    }
    return s;
}

std::string Batch::JsonSummary(const std::string &now) const
{
    std::string s = header_ + ",\"kind\":\"summary\",\"files\":" + std::to_string(files_) +
                    ",\"passed\":" + std::to_string(passed_) + ",\"failed\":" + std::to_string(files_ - passed_) +
                    ",\"rules\":{";
    for (unsigned r = 0; r < kRuleCount; ++r) {
        s += (r == 0 ? "\"" : ",\"") + std::string(Rules()[r].name) + "\":" + std::to_string(ruleCounts_[r]);
    }
    s += "},\"golden\":";
    if (o_.golden.empty()) {
        s += "null";
    } else {
        JsonString(s, o_.golden);
        s += ",\"ignored_keys\":[";
        for (size_t i = 0; i < ignored_.size(); ++i) {
            s += i == 0 ? "" : ",";
            JsonString(s, ignored_[i]);
        }
        s += "],\"differences\":{";
        // The map is sorted by key, so the order of the members does not depend on which file
        // differed first.
        bool first = true;
        for (const auto &[key, entry] : differences_) {
            s += first ? "" : ",";
            JsonString(s, key);
            s += ":" + std::to_string(entry.first);
            first = false;
        }
        s += "}";
    }
    // Left out unless asked for, so that repeated runs over the same files can give identical
    // output.
    if (o_.time) {
        s += ",\"time\":";
        JsonString(s, now);
    }
    return s + "}\n";
}

} // namespace otptool
