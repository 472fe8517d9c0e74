// What check mode prints and writes: one line per file (PASS or FAIL with
// each rule's reason and values), the summary, progress on a terminal, and
// the page.
#ifndef OTPTOOL_BATCH_H
#define OTPTOOL_BATCH_H

#include <chrono>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "check.h"
#include "cli.h"
#include "report_html.h"
#include "rules.h"

namespace otptool {

class Batch {
public:
    Batch(const CheckOptions &o, const std::string &buildId, const std::vector<std::string> &ignored);

    // Before the run: standard output, and the page's file (so that a path
    // that cannot be written is known before any dump is checked).
    bool Open();
    void SetGolden(const std::vector<double> &numbers);
    void Add(const std::string &file, ImageCheck &c);
    // The summary, then the page; false when anything was lost.
    bool Finish();
    bool AllPassed() const { return passed_ == files_; }
    std::string SummaryLine() const;

private:
    std::string TextLine(const std::string &file, const ImageCheck &c) const;
    std::string JsonLine(const std::string &file, const ImageCheck &c) const;
    std::string TextSummary() const;
    std::string JsonSummary(const std::string &now) const;
    void Progress(bool last);

    const CheckOptions &o_;
    std::string buildId_;
    std::vector<std::string> ignored_;
    std::string header_;
    Output out_;
    WholeFile page_;
    bool progress_ = false;
    std::chrono::steady_clock::time_point drawn_;
    size_t files_ = 0;
    size_t passed_ = 0;
    size_t ruleCounts_[kRuleCount] = {};
    std::map<std::string, std::pair<size_t, std::string>> differences_; // key: files, golden value
    std::unordered_map<std::string, std::string> serials_;              // serial: first file
    std::vector<BatchPicture::Failure> failures_;
    std::vector<BatchPicture::Series> series_;
};

} // namespace otptool

#endif
