/*
 * Turns the results of a checked batch into one HTML page, with its charts as inline SVG, so that
 * it needs no script or second file. RenderHtmlReport appends the sections to one string from top
 * to bottom: yield, failures, charts, constant values, golden differences and the rules. Varies
 * sorts the series first, and only varying ones reach Sequence and Histogram, which both need at
 * least one point. Text from the batch passes through Html exactly once: Text and Caption escape
 * what they are given, while Num returns plain text.
 */
#include "report_html.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli.h"

namespace otptool {

namespace {

// Colours the page uses for nothing else, so that a picture of it shows
// where the bars, the marks and the dots are.
constexpr char kBarColour[] = "#2c6fbb";
constexpr char kGoldenColour[] = "#e4002b";
constexpr char kAxisColour[] = "#555555";
constexpr char kLimitColour[] = "#9467bd";
constexpr char kDotColour[] = "#1b9e77";
constexpr char kSeqAxisColour[] = "#888888";
constexpr char kReasonColour[] = "#d95f02";
// Both charts share the height and the left, top and bottom edges. The histogram's plot area is
// 290 - 34 = 256 pixels wide and 118 - 12 = 106 high; the margins around it hold the labels.
constexpr int kWidth = 300;
constexpr int kHeight = 150;
constexpr int kLeft = 34;
constexpr int kRight = 290;
constexpr int kTop = 12;
constexpr int kBottom = 118;
constexpr int kSeqWidth = 640;
// Leaves 630 - 34 = 596 pixel columns, which is also the number of points above which Sequence
// stops drawing single dots.
constexpr int kSeqRight = 630;
// Up to this many distinct integers get a bar each; wider ranges get bars
// of a round width (1, 2, 5, 10, ...) that start on a multiple of it.
constexpr long long kMaxBins = 64;
// RoundWidth aims at this many bars; starting on a multiple of the width can add one more, so a
// wide range gets at most 49.
constexpr long long kWideBins = 48;

// Works in one pass over the characters, so the & of an entity it has just written is not escaped
// again. Calling it on text that is already escaped would do that and show the entity itself on
// the page. The double quote is covered because attributes here are written in double quotes.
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

// Hex applies only to whole values from 0 up: 255 gives "0xFF" and 256 gives "0x0100", while -1 or
// 0.5 falls back to decimal even when hex is asked for.
std::string Num(double v, bool hex = false)
{
    char buf[32];
    if (hex && v >= 0 && v == std::floor(v)) {
        std::snprintf(buf, sizeof(buf), v > 0xFF ? "0x%04llX" : "0x%02llX", static_cast<unsigned long long>(v));
    } else {
        std::snprintf(buf, sizeof(buf), "%.6g", v);
    }
    return buf;
}

// A tenth of a pixel is fine enough for drawing and keeps the coordinates short, which counts in a
// page with many charts.
std::string Px(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.1f", v);
    return buf;
}

// The caller has to append the closing svg tag. The white rectangle comes first because SVG paints
// in document order, so everything added later lies on top of it.
std::string Open(int width, int height)
{
    const std::string w = std::to_string(width);
    const std::string h = std::to_string(height);
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w +
           " " + h + "\"><rect x=\"0\" y=\"0\" width=\"" + w + "\" height=\"" + h + "\" fill=\"#ffffff\"/>";
}

// Escapes `text` itself, so callers pass it raw; `anchor` says which end of the text x stands for.
std::string Text(double x, double y, const std::string &text, const char *anchor = "start")
{
    return "<text x=\"" + Px(x) + "\" y=\"" + Px(y) + "\" font-size=\"11\" fill=\"#333333\" text-anchor=\"" +
           anchor + "\">" + Html(text) + "</text>";
}

std::string VLine(double x, double y0, double y1, const char *colour, double width, bool dashed = false)
{
    return "<line x1=\"" + Px(x) + "\" y1=\"" + Px(y0) + "\" x2=\"" + Px(x) + "\" y2=\"" + Px(y1) + "\" stroke=\"" +
           colour + "\" stroke-width=\"" + Px(width) + "\"" + (dashed ? " stroke-dasharray=\"4 3\"" : "") + "/>";
}

std::string HLine(double x0, double x1, double y, const char *colour, double width, bool dashed = false)
{
    return "<line x1=\"" + Px(x0) + "\" y1=\"" + Px(y) + "\" x2=\"" + Px(x1) + "\" y2=\"" + Px(y) + "\" stroke=\"" +
           colour + "\" stroke-width=\"" + Px(width) + "\"" + (dashed ? " stroke-dasharray=\"4 3\"" : "") + "/>";
}

struct Range {
    double lo = 0;
    double hi = 0;
};

// Needs at least one point. The golden value widens the range, so its line always falls inside the
// chart; the limits are left to the callers, as a far limit would squeeze the values together.
Range ValueRange(const BatchPicture::Series &s)
{
    Range r{s.points.front().second, s.points.front().second};
    for (const auto &p : s.points) {
        r.lo = std::min(r.lo, p.second);
        r.hi = std::max(r.hi, p.second);
    }
    if (s.golden) {
        r.lo = std::min(r.lo, *s.golden);
        r.hi = std::max(r.hi, *s.golden);
    }
    return r;
}

// The smallest width of the form 1, 2 or 5 times a power of ten with which kWideBins bars cover n
// integers. For n = 100, widths 1 and 2 cover 48 and 96, which is too few, so 5 is taken.
long long RoundWidth(long long n)
{
    for (long long w = 1;; w *= 10) {
        for (long long m : {1LL, 2LL, 5LL}) {
            if (w * m * kWideBins >= n) {
                return w * m;
            }
        }
    }
}

// Integer division rounds toward zero, which is wrong for a negative v, so that case rounds the
// magnitude up instead: 7 with width 5 gives 5, and -7 gives -((7 + 4) / 5) * 5 = -10.
long long FloorTo(long long v, long long w)
{
    return v >= 0 ? v / w * w : -((-v + w - 1) / w) * w;
}

// Values from 3 to 102 are n = 100 integers: the width is 5, the first bar starts at 0, and (102 -
// 0) / 5 + 1 = 21 bars cover 0 to 104.
std::string Histogram(const BatchPicture::Series &s)
{
    std::string out = Open(kWidth, kHeight);
    const Range r = ValueRange(s);
    // The values are integers: every bar holds the same number of them.
    const long long lo = static_cast<long long>(std::floor(r.lo));
    const long long hi = static_cast<long long>(std::ceil(r.hi));
    const long long n = hi - lo + 1;
    const long long width = n <= kMaxBins ? 1 : RoundWidth(n);
    const long long first = FloorTo(lo, width);
    const long long bins = (hi - first) / width + 1;
    // Half a unit to the left, so that with bars of width 1 the line for a value runs through the
    // middle of its bar and not along its edge.
    const double start = static_cast<double>(first) - 0.5;
    const double span = kRight - kLeft;
    const double scale = span / static_cast<double>(bins * width);
    const auto x = [&](double v) { return kLeft + (v - start) * scale; };
    std::vector<size_t> counts(static_cast<size_t>(bins), 0);
    for (const auto &p : s.points) {
        // Rounds to the nearest integer first, as the bars stand for integers; the range was
        // widened with floor and ceil, so the rounded value still lies in it.
        const long long b = (static_cast<long long>(std::llround(p.second)) - first) / width;
        ++counts[static_cast<size_t>(std::clamp(b, 0LL, bins - 1))];
    }
    // At least 1, because the series has a point; the bar heights are divided by it.
    const size_t most = *std::max_element(counts.begin(), counts.end());
    const double barWidth = span / static_cast<double>(bins);
    for (long long b = 0; b < bins; ++b) {
        const size_t c = counts[static_cast<size_t>(b)];
        if (c == 0) {
            continue;
        }
        // Even a single module stays visible beside thousands.
        const double h = std::max(2.0, (kBottom - kTop) * static_cast<double>(c) / static_cast<double>(most));
        // At 64 bars each is exactly 4 pixels wide and gets no gap, which would take a quarter of
        // it; broader bars are set one pixel apart.
        const double gap = barWidth > 4 ? 1.0 : 0.0;
        const long long from = first + b * width;
        // SVG's y grows downward, so a bar starts at kBottom - h. Its title is what a browser
        // shows under the mouse: a bar of width 5 from 10 with 7 dumps reads "10..14: 7".
        out += "<rect x=\"" + Px(kLeft + static_cast<double>(b) * barWidth + gap / 2) + "\" y=\"" + Px(kBottom - h) +
               "\" width=\"" + Px(barWidth - gap) + "\" height=\"" + Px(h) + "\" fill=\"" + kBarColour + "\"><title>" +
               Html(Num(static_cast<double>(from), s.hex)) +
               (width > 1 ? ".." + Html(Num(static_cast<double>(from + width - 1), s.hex)) : "") + ": " +
               std::to_string(c) + "</title></rect>";
    }
    // The axis runs just under the bars, so that a full bar cannot hide it.
    out += HLine(kLeft, kRight, kBottom + 1.5, kAxisColour, 2);
    for (const auto &limit : {s.lowest, s.highest}) {
        // The limits did not take part in the range, so one outside the bars is left out here and
        // shows only in the caption.
        if (limit && *limit >= start && *limit <= start + static_cast<double>(bins * width)) {
            out += VLine(x(*limit), kTop, kBottom, kLimitColour, 1.5, true);
        }
    }
    if (s.golden) {
        // Starts 6 pixels above the tallest bar, so that the line can be seen even where a full
        // bar stands beside it.
        out += VLine(x(*s.golden), kTop - 6, kBottom, kGoldenColour, 3);
    }
    out += Text(kLeft, kBottom + 16, Num(static_cast<double>(first), s.hex));
    // The last integer the last bar covers, which can be above the largest value: 104 in the
    // example with values up to 102.
    out += Text(kRight, kBottom + 16, Num(static_cast<double>(first + bins * width - 1), s.hex), "end");
    out += Text(kLeft - 4, kTop + 8, std::to_string(most), "end");
    return out + "</svg>";
}

// The values by input position: drift over a day shows as a slope.
std::string Sequence(const BatchPicture::Series &s, size_t files)
{
    std::string out = Open(kSeqWidth, kHeight);
    Range r = ValueRange(s);
    for (const auto &limit : {s.lowest, s.highest}) {
        // A limit close to the values is drawn; a far one would flatten them.
        if (limit && std::fabs(*limit - (r.lo + r.hi) / 2) <= (r.hi - r.lo) * 2) {
            r.lo = std::min(r.lo, *limit);
            r.hi = std::max(r.hi, *limit);
        }
    }
    // The margin keeps the outermost dots off the edges; its floor of 0.5 also keeps hi - lo at 1
    // or more, so y never divides by zero.
    const double pad = std::max(0.5, (r.hi - r.lo) * 0.05);
    const double lo = r.lo - pad;
    const double hi = r.hi + pad;
    const auto y = [&](double v) { return kBottom - (v - lo) / (hi - lo) * (kBottom - kTop); };
    // Positions run from 0 to files - 1, so the first file falls on the left edge and the last on
    // the right. With 5 files, position 2 lands at 34 + 2 / 4 * 596 = 332. A single file would
    // divide by zero, hence the 1.
    const double last = files > 1 ? static_cast<double>(files - 1) : 1.0;
    const auto x = [&](size_t i) { return kLeft + static_cast<double>(i) / last * (kSeqRight - kLeft); };
    for (const auto &limit : {s.lowest, s.highest}) {
        // Checked against the padded range, so a limit that was too far to be taken in above is
        // not drawn outside the chart.
        if (limit && *limit >= lo && *limit <= hi) {
            out += HLine(kLeft, kSeqRight, y(*limit), kLimitColour, 1.5, true);
        }
    }
    if (s.golden) {
        out += HLine(kLeft, kSeqRight, y(*s.golden), kGoldenColour, 1, true);
    }
    const int columns = kSeqRight - kLeft;
    // The test is on the points of this series, not on the number of files that sets the x scale.
    if (s.points.size() <= static_cast<size_t>(columns)) {
        for (const auto &p : s.points) {
            out += "<rect x=\"" + Px(x(p.first) - 1.5) + "\" y=\"" + Px(y(p.second) - 1.5) +
                   "\" width=\"3\" height=\"3\" fill=\"" + kDotColour + "\"/>";
        }
    } else {
        // More dumps than pixels: each pixel column shows the span of its
        // dumps' values, so a day's batch stays a page a browser opens.
        std::vector<Range> spans(static_cast<size_t>(columns));
        // Marks the columns that have a dump: a default Range of 0 to 0 could not be told from
        // real values of 0.
        std::vector<bool> used(spans.size(), false);
        for (const auto &p : s.points) {
            // The last position lands at 596, one past the last column, 595, so it is folded back
            // into that one.
            const size_t c = std::min(spans.size() - 1, static_cast<size_t>(x(p.first) - kLeft));
            spans[c] = used[c] ? Range{std::min(spans[c].lo, p.second), std::max(spans[c].hi, p.second)}
                               : Range{p.second, p.second};
            used[c] = true;
        }
        for (size_t c = 0; c < spans.size(); ++c) {
            if (used[c]) {
                // The 3 added pixels, half above and half below, make a column with one value as
                // tall as a single dot.
                out += "<rect x=\"" + Px(kLeft + static_cast<double>(c)) + "\" y=\"" + Px(y(spans[c].hi) - 1.5) +
                       "\" width=\"1.5\" height=\"" + Px(y(spans[c].lo) - y(spans[c].hi) + 3) + "\" fill=\"" +
                       kDotColour + "\"/>";
            }
        }
    }
    out += HLine(kLeft, kSeqRight, kBottom + 1.5, kSeqAxisColour, 2);
    out += Text(kLeft, kBottom + 16, "file 1");
    out += Text(kSeqRight, kBottom + 16, "file " + std::to_string(files), "end");
    out += Text(kLeft - 4, kTop + 8, Num(r.hi, s.hex), "end");
    out += Text(kLeft - 4, kBottom, Num(r.lo, s.hex), "end");
    return out + "</svg>";
}

// Compares with the first point exactly, without a tolerance. An empty series gives false, which
// keeps it away from the charts that read the first point.
bool Varies(const BatchPicture::Series &s)
{
    for (const auto &p : s.points) {
        if (p.second != s.points.front().second) {
            return true;
        }
    }
    return false;
}

// Returns finished HTML, so it must not go through Html again. A missing limit leaves its side of
// the dots empty: with only a highest limit of 20 it reads "limits ..20".
std::string Caption(const BatchPicture::Series &s)
{
    std::string c = Html(s.key) + " (" + std::to_string(s.points.size()) + " values";
    if (s.golden) {
        c += ", golden " + Html(Num(*s.golden, s.hex));
    }
    if (s.lowest || s.highest) {
        c += ", limits " + (s.lowest ? Html(Num(*s.lowest, s.hex)) : std::string()) + ".." +
             (s.highest ? Html(Num(*s.highest, s.hex)) : std::string());
    }
    return c + ")";
}

// An empty batch gives "0.0 %" instead of a division by zero; 1 of 3 gives "33.3 %".
std::string Percent(size_t part, size_t whole)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.1f %%", whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / whole);
    return buf;
}

} // namespace

std::string RenderHtmlReport(const BatchPicture &b)
{
    // Both counts are unsigned, so passed must not exceed files, or the difference wraps to a huge
    // number.
    const size_t failed = b.files - b.passed;
    std::string s = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                    "<title>R274XQD OTP check: " +
                    std::to_string(b.files) + " files, " + std::to_string(failed) +
                    " failed</title>\n<style>\n"
                    "body { font-family: sans-serif; margin: 24px; color: #222222; }\n"
                    "table { border-collapse: collapse; margin-bottom: 16px; }\n"
                    "th, td { border: 1px solid #cccccc; padding: 2px 8px; text-align: left; }\n"
                    "td.n { text-align: right; }\n"
                    ".yield { font-size: 40px; font-weight: bold; }\n"
                    ".bar { display: inline-block; height: 10px; background: " +
                    std::string(kReasonColour) +
                    "; }\n"
                    ".grid { display: flex; flex-wrap: wrap; gap: 12px; }\n"
                    "figure { margin: 0; border: 1px solid #dddddd; padding: 4px; }\n"
                    "figcaption { font: 12px monospace; max-width: 640px; overflow-wrap: anywhere; }\n"
                    "</style>\n</head>\n<body>\n<h1>R274XQD OTP check</h1>\n<p>Checked " +
                    Html(b.date) + " by otp-inspect " + Html(b.toolVersion) + ", plug-in build id <code>" +
                    Html(b.buildId) + "</code>" +
                    (b.golden.empty() ? "" : ", golden image <code>" + Html(b.golden) + "</code>") + ".</p>\n";

    s += "<h2 id=\"yield\">Yield</h2>\n<p class=\"yield\">" + Percent(b.passed, b.files) +
         "</p>\n<table>\n<tr><th>files</th><td class=\"n\">" + std::to_string(b.files) +
         "</td></tr>\n<tr><th>passed</th><td class=\"n\">" + std::to_string(b.passed) +
         "</td></tr>\n<tr><th>failed</th><td class=\"n\">" + std::to_string(failed) + "</td></tr>\n</table>\n";

    // A sorted copy, because b is const and the table of rules at the end of the page keeps the
    // order of b.rules.
    std::vector<BatchPicture::RuleRow> byCount;
    for (const auto &r : b.rules) {
        if (r.files > 0) {
            byCount.push_back(r);
        }
    }
    // Stable, so rules with equal counts stay in the order of b.rules and the same input gives the
    // same page.
    std::stable_sort(byCount.begin(), byCount.end(), [](const auto &x, const auto &y) { return x.files > y.files; });
    s += "<h2 id=\"reasons\">Failures by reason</h2>\n";
    if (byCount.empty()) {
        s += "<p>none</p>\n";
    } else {
        s += "<table>\n<tr><th>rule</th><th>files</th><th>of all</th><th></th></tr>\n";
        for (const auto &r : byCount) {
            // The first row has the highest count, above 0 as empty rows were dropped, and gets
            // 201 pixels. Beside a top count of 8, a count of 3 gets 1 + 600 / 8 = 76 in whole
            // numbers; the added 1 keeps the rarest rule visible.
            s += "<tr><td>" + Html(r.name) + "</td><td class=\"n\">" + std::to_string(r.files) +
                 "</td><td class=\"n\">" + Percent(r.files, b.files) + "</td><td><span class=\"bar\" style=\"width: " +
                 std::to_string(1 + 200 * r.files / byCount.front().files) + "px\"></span></td></tr>\n";
        }
        s += "</table>\n";
    }

    s += "<h2 id=\"failures\">Failed files</h2>\n";
    if (b.failures.empty()) {
        s += "<p>none</p>\n";
    } else {
        s += "<table>\n<tr><th>file</th><th>failed rules</th><th>why</th></tr>\n";
        for (const auto &f : b.failures) {
            s += "<tr><td>" + Html(f.file) + "</td><td>" + Html(f.rules) + "</td><td>" + Html(f.reasons) +
                 "</td></tr>\n";
        }
        s += "</table>\n";
    }

    // Pointers into b.series, which outlives them, so the points of a large batch are not copied.
    std::vector<const BatchPicture::Series *> varying;
    std::vector<const BatchPicture::Series *> constant;
    for (const auto &series : b.series) {
        (Varies(series) ? varying : constant).push_back(&series);
    }
    s += "<h2 id=\"drift\">Values in input order</h2>\n<p>The calibration of the passed dumps by their place in "
         "the list";
    s += b.golden.empty() ? "" : "; the red line is the golden image's value";
    s += ", dashed purple lines are the rules' limits.</p>\n<div class=\"grid\">\n";
    bool anyDrift = false;
    for (const auto *series : varying) {
        if (series->drift) {
            // Takes the count of all files, not of this series' points, so a dump keeps its place
            // in the input and the charts of different keys line up.
            s += "<figure>" + Sequence(*series, b.files) + "<figcaption>" + Caption(*series) +
                 "</figcaption></figure>\n";
            anyDrift = true;
        }
    }
    // Follows the series that were drawn, so the line also appears when values vary but none of
    // them is marked for drift.
    s += anyDrift ? "" : "<p>no calibration value varies</p>\n";
    s += "</div>\n<h2 id=\"histograms\">Values that vary</h2>\n<p>One histogram per value that varies over the "
         "passed dumps (failed ones are listed above, not plotted)";
    s += b.golden.empty() ? "" : "; the red line is the golden image's value";
    s += ".</p>\n<div class=\"grid\">\n";
    for (const auto *series : varying) {
        s += "<figure>" + Histogram(*series) + "<figcaption>" + Caption(*series) + "</figcaption></figure>\n";
    }
    s += "</div>\n<h2 id=\"constant\">Values that never vary</h2>\n";
    s += "<table>\n<tr><th>key</th><th>value</th>" + std::string(b.golden.empty() ? "" : "<th>golden</th>") +
         "</tr>\n";
    // A series can be constant and still differ from the golden image, so the two values stand
    // side by side. A series with no points also ends up here and gets a text, as it has no first
    // value to show.
    for (const auto *series : constant) {
        s += "<tr><td>" + Html(series->key) + "</td><td>" +
             (series->points.empty() ? "(no passed dump)" : Html(Num(series->points.front().second, series->hex))) +
             "</td>";
        if (!b.golden.empty()) {
            s += "<td>" + (series->golden ? Html(Num(*series->golden, series->hex)) : std::string("-")) + "</td>";
        }
        s += "</tr>\n";
    }
    s += "</table>\n";

    // The whole section is left out without a golden image, so that "none" below can only mean
    // that the comparison found nothing.
    if (!b.golden.empty()) {
        s += "<h2 id=\"golden\">Differences from the golden image</h2>\n<p>Left out by design: ";
        for (size_t i = 0; i < b.ignoredKeys.size(); ++i) {
            s += (i == 0 ? "<code>" : ", <code>") + Html(b.ignoredKeys[i]) + "</code>";
        }
        s += ".</p>\n";
        if (b.goldenDifferences.empty()) {
            s += "<p>none</p>\n";
        } else {
            s += "<table>\n<tr><th>key</th><th>files</th><th>golden value</th></tr>\n";
            for (const auto &d : b.goldenDifferences) {
                s += "<tr><td>" + Html(d.key) + "</td><td class=\"n\">" + std::to_string(d.files) + "</td><td>" +
                     Html(d.golden) + "</td></tr>\n";
            }
            s += "</table>\n";
        }
    }

    s += "<h2 id=\"legend\">The rules</h2>\n<table>\n<tr><th>rule</th><th>fails when</th></tr>\n";
    // Lists every rule, also those no file failed, unlike the table of reasons above.
    for (const auto &r : b.rules) {
        s += "<tr><td>" + Html(r.name) + "</td><td>" + Html(r.fails) + "</td></tr>\n";
    }
    return s + "</table>\n</body>\n</html>\n";
}

} // namespace otptool
