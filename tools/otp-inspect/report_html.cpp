/*
 * Turns the results of a batch check into one HTML page that needs no other file: styles are
 * inline and each histogram is an SVG drawing within the page. RenderHtmlReport writes the head,
 * the summary, the failures and the value grid in that order, and calls Svg once per histogram.
 * Strings from the batch pass through Html on their way into the markup, while Num and Px format
 * values and coordinates. The batch itself is only read.
 */
#include "report_html.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli.h"

namespace otptool {

namespace {

// Colours the page uses for nothing else, so that a picture of it shows
// where the bars and the golden marks are.
constexpr char kBarColour[] = "#2c6fbb";
constexpr char kGoldenColour[] = "#e4002b";
// Sizes are in SVG units. The bars get the area from kLeft to kRight and kTop to kBottom, 256 by
// 106; the margins around it hold the labels.
constexpr int kWidth = 300;
constexpr int kHeight = 150;
constexpr int kLeft = 34;
constexpr int kRight = 290;
constexpr int kTop = 12;
constexpr int kBottom = 118;
constexpr int kMaxBins = 24;

// Printable runs on the raw text first, so it never sees the entities added here. Each character
// is replaced once, in a single pass: "a<b" becomes "a&lt;b". Single quotes stay as they are, so
// an attribute holding the result must use double quotes.
std::string Html(const std::string &raw)
{
    const std::string s = Printable(raw);
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// Six significant digits: 0.5 stays 0.5, but 1234567 becomes 1.23457e+06.
std::string Num(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.6g", v);
    return buf;
}

std::string Px(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.1f", v);
    return buf;
}

// Sorts the values into bins, scales the bars to the fullest bin and draws in order: bars, axis,
// golden line, labels. Later shapes cover earlier ones, so the golden line stays visible across a
// bar.
std::string Svg(const BatchPicture::Histogram &h)
{
    std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kWidth) + "\" height=\"" +
                    std::to_string(kHeight) + "\" viewBox=\"0 0 " + std::to_string(kWidth) + " " +
                    std::to_string(kHeight) + "\">";
    s += "<rect x=\"0\" y=\"0\" width=\"" + std::to_string(kWidth) + "\" height=\"" + std::to_string(kHeight) +
         "\" fill=\"#ffffff\"/>";
    // The axis runs just under the bars, so that a full bar cannot hide it.
    const std::string axis = "<line x1=\"" + std::to_string(kLeft) + "\" y1=\"" + Px(kBottom + 1.5) + "\" x2=\"" +
                             std::to_string(kRight) + "\" y2=\"" + Px(kBottom + 1.5) + "\" stroke=\"#555555\" stroke-width=\"2\"/>";
    // Has to come before the minimum and maximum, which do not exist for an empty list. A golden
    // value alone draws nothing.
    if (h.values.empty()) {
        return s + axis + "<text x=\"60\" y=\"70\" font-size=\"12\" fill=\"#333333\">no values</text></svg>";
    }
    double lo = *std::min_element(h.values.begin(), h.values.end());
    double hi = *std::max_element(h.values.begin(), h.values.end());
    // Widening the range keeps the golden mark inside the plot even when no checked image comes
    // near that value.
    if (h.golden) {
        lo = std::min(lo, *h.golden);
        hi = std::max(hi, *h.golden);
    }
    // Small integer ranges get one bar per value; wider ones kMaxBins bars.
    const bool perValue = hi - lo < kMaxBins;
    // Values from 10 to 13 give 4 bins of width 1 starting at 9.5, so each whole number sits in
    // the middle of its bar. A range of 0 to 48 gives 24 bins of width 2 starting at 0. When all
    // values are equal there is one bin of width 1, so the width is never zero.
    const int bins = perValue ? static_cast<int>(hi - lo) + 1 : kMaxBins;
    const double start = perValue ? lo - 0.5 : lo;
    const double width = perValue ? 1.0 : (hi - lo) / kMaxBins;
    std::vector<size_t> counts(static_cast<size_t>(bins), 0);
    for (double v : h.values) {
        // The highest value of a wide range lands just past the end: 48 in the range 0 to 48 gives
        // 24, which is brought back to bin 23.
        const int b = std::min(bins - 1, static_cast<int>((v - start) / width));
        ++counts[static_cast<size_t>(std::max(0, b))];
    }
    // At least 1, as there is at least one value, so the division below is sound.
    const size_t most = *std::max_element(counts.begin(), counts.end());
    const double span = kRight - kLeft;
    const double barWidth = span / bins;
    for (int b = 0; b < bins; ++b) {
        const size_t n = counts[static_cast<size_t>(b)];
        if (n == 0) {
            continue;
        }
        // Even a single module stays visible beside thousands.
        const double height = std::max(2.0, (kBottom - kTop) * static_cast<double>(n) / static_cast<double>(most));
        const double gap = barWidth > 4 ? 1.0 : 0.0;
        // SVG's y grows downwards, so a bar starts at its top edge, kBottom less its height. Half
        // the gap goes on each side, which keeps the bar centred in its slot.
        s += "<rect x=\"" + Px(kLeft + b * barWidth + gap / 2) + "\" y=\"" + Px(kBottom - height) + "\" width=\"" +
             Px(barWidth - gap) + "\" height=\"" + Px(height) + "\" fill=\"" + kBarColour + "\"><title>" +
             Num(start + b * width) + (perValue ? "" : " .. " + Num(start + (b + 1) * width)) + ": " +
             std::to_string(n) + "</title></rect>";
    }
    s += axis;
    if (h.golden) {
        // Uses the same start and total width as the bars, so the mark lines up with them. For a
        // golden 12 in the range 10 to 13 this is 34 + 2.5 / 4 * 256 = 194, the middle of the
        // third bar.
        const double at = kLeft + (*h.golden - start) / (width * bins) * span;
        s += "<line x1=\"" + Px(at) + "\" y1=\"" + std::to_string(kTop - 6) + "\" x2=\"" + Px(at) + "\" y2=\"" +
             std::to_string(kBottom) + "\" stroke=\"" + kGoldenColour + "\" stroke-width=\"3\"/>";
    }
    // The end labels show the range with the golden value included, so they can lie outside the
    // checked values.
    s += "<text x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(kBottom + 16) +
         "\" font-size=\"11\" fill=\"#333333\">" + Html(Num(lo)) + "</text>";
    s += "<text x=\"" + std::to_string(kRight) + "\" y=\"" + std::to_string(kBottom + 16) +
         "\" font-size=\"11\" fill=\"#333333\" text-anchor=\"end\">" + Html(Num(hi)) + "</text>";
    s += "<text x=\"" + std::to_string(kLeft - 4) + "\" y=\"" + std::to_string(kTop + 8) +
         "\" font-size=\"11\" fill=\"#333333\" text-anchor=\"end\">" + std::to_string(most) + "</text>";
    return s + "</svg>";
}

} // namespace

std::string RenderHtmlReport(const BatchPicture &b)
{
    // The difference is unsigned, so passed must not be greater than files.
    const size_t failed = b.files - b.passed;
    std::string s = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                    "<title>R274XQD OTP check: " +
                    std::to_string(b.files) + " files, " + std::to_string(failed) +
                    " failed</title>\n<style>\n"
                    "body { font-family: sans-serif; margin: 24px; color: #222222; }\n"
                    "table { border-collapse: collapse; margin-bottom: 16px; }\n"
                    "th, td { border: 1px solid #cccccc; padding: 2px 8px; text-align: left; }\n"
                    "td.n { text-align: right; }\n"
                    ".grid { display: flex; flex-wrap: wrap; gap: 12px; }\n"
                    "figure { margin: 0; border: 1px solid #dddddd; padding: 4px; }\n"
                    "figcaption { font: 12px monospace; max-width: 300px; overflow-wrap: anywhere; }\n"
                    "</style>\n</head>\n<body>\n<h1>R274XQD OTP check</h1>\n<p>otp-inspect " +
                    Html(b.toolVersion) + ", plug-in build id <code>" + Html(b.buildId) + "</code>" +
                    (b.golden.empty() ? "" : ", golden image <code>" + Html(b.golden) + "</code>") +
                    (b.time.empty() ? "" : ", " + Html(b.time)) + "</p>\n";
    s += "<h2>Summary</h2>\n<table>\n<tr><th>files</th><td class=\"n\">" + std::to_string(b.files) +
         "</td></tr>\n<tr><th>passed</th><td class=\"n\">" + std::to_string(b.passed) +
         "</td></tr>\n<tr><th>failed</th><td class=\"n\">" + std::to_string(failed) + "</td></tr>\n";
    // One row per rule, in the order the batch holds them, below the totals in the same table.
    for (const auto &[rule, n] : b.rules) {
        s += "<tr><td>" + Html(rule) + "</td><td class=\"n\">" + std::to_string(n) + "</td></tr>\n";
    }
    s += "</table>\n<h2>Failures</h2>\n";
    if (b.failures.empty()) {
        s += "<p>none</p>\n";
    } else {
        s += "<table>\n<tr><th>file</th><th>failed rules</th><th>why</th></tr>\n";
        for (const auto &f : b.failures) {
            s += "<tr><td>" + Html(f.file) + "</td><td>" + Html(f.rules) + "</td><td>" + Html(f.error) + "</td></tr>\n";
        }
        s += "</table>\n";
    }
    s += "<h2>Values</h2>\n<p>One histogram per numeric value of the checked images";
    // The sentence depends on the batch naming a golden image, but each line depends on its own
    // histogram having a golden value.
    s += b.golden.empty() ? ".</p>\n" : "; the red line is the golden image's value.</p>\n";
    s += "<div class=\"grid\">\n";
    for (const auto &h : b.histograms) {
        // Svg returns finished markup and must not go through Html; the key is plain text and
        // must.
        s += "<figure>" + Svg(h) + "<figcaption>" + Html(h.key) + " (" + std::to_string(h.values.size()) + " values";
        if (h.golden) {
            s += ", golden " + Html(Num(*h.golden));
        }
        s += ")</figcaption></figure>\n";
    }
    return s + "</div>\n</body>\n</html>\n";
}

} // namespace otptool
