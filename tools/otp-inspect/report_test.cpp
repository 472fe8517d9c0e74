// The HTML page of a checked batch, as a person sees it: headless Chromium
// draws it offline and the screenshot must show every histogram with its
// bars and the golden image's mark and every input-order plot with its dots,
// not merely a file that exists; the page's text must hold the sections of a
// line's quality report.
#include <gtest/gtest.h>

#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "forge.h"
#include "otp_image.h"
#include "tool_runner.h"

namespace {

// The counts expected further down rest on 60: with two failing files added the yield is 60 / 62 =
// 96.77, shown as 96.8 %; n % 20 meets each remainder three times, and n % 25 meets 0..9 three
// times and 10..24 twice.
constexpr int kModules = 60;
constexpr int kWidth = 1280;
// The screenshot holds just the window, so the whole page has to fit in this height; the last
// check of the test notices a plot too close to the end.
constexpr int kHeight = 6000;
const std::string kSampleDescription = std::string(OTP_SOURCE_DIR) + "/samples/r274xqd_sample.otp.txt";
const std::string kGolden = std::string(OTP_SAMPLES_DIR) + "/r274xqd_sample.bin";

struct Rgb {
    int r, g, b;
};
// The page's colours for bars and golden marks (used for nothing else).
constexpr Rgb kBar = {0x2c, 0x6f, 0xbb};
constexpr Rgb kGoldenMark = {0xe4, 0x00, 0x2b};
constexpr Rgb kAxis = {0x55, 0x55, 0x55};
constexpr Rgb kDot = {0x1b, 0x9e, 0x77};
constexpr Rgb kSequenceAxis = {0x88, 0x88, 0x88};

std::string Chromium()
{
    for (const char *p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (access(p, X_OK) == 0) {
            return p;
        }
    }
    return "";
}

// A screenshot decoded to three bytes per pixel and searched for patches of one colour. Load has
// to succeed first, because Is reads the pixels without a bounds check.
class Picture {
public:
    bool Load(const std::string &path)
    {
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&img, path.c_str())) {
            return false;
        }
        // The format has to be set before the buffer is sized: PNG_IMAGE_SIZE works from it, and
        // with RGB gives width * height * 3 bytes.
        img.format = PNG_FORMAT_RGB;
        width_ = static_cast<int>(img.width);
        height_ = static_cast<int>(img.height);
        pixels_.resize(PNG_IMAGE_SIZE(img));
        // A row stride of 0 means rows without padding, which the pixel arithmetic in Is relies
        // on.
        return png_image_finish_read(&img, nullptr, pixels_.data(), 0, nullptr) != 0;
    }
    // Each channel may be off by up to 11, so slightly altered shades still match: kBar's red, 44,
    // takes in 33..55. The caller keeps x and y inside the picture.
    bool Is(int x, int y, Rgb c) const
    {
        const unsigned char *p = &pixels_[(static_cast<size_t>(y) * width_ + x) * 3];
        return std::abs(p[0] - c.r) < 12 && std::abs(p[1] - c.g) < 12 && std::abs(p[2] - c.b) < 12;
    }
    struct Box {
        int x0, y0, x1, y1;
        size_t pixels;
    };
    // Connected regions of colour `c`.
    std::vector<Box> Regions(Rgb c) const
    {
        // A flood fill from each unseen pixel of the colour, with its own stack, since recursion
        // could go as deep as a region has pixels. The scan runs row by row, so the boxes come out
        // ordered by their top edge.
        std::vector<Box> boxes;
        std::vector<bool> seen(static_cast<size_t>(width_) * height_, false);
        std::vector<std::pair<int, int>> stack;
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                if (seen[Index(x, y)] || !Is(x, y, c)) {
                    continue;
                }
                Box b{x, y, x, y, 0};
                stack.push_back({x, y});
                // Marked when pushed rather than when popped: otherwise a pixel reached from two
                // neighbours could be stacked twice and counted twice.
                seen[Index(x, y)] = true;
                while (!stack.empty()) {
                    const auto [px, py] = stack.back();
                    stack.pop_back();
                    ++b.pixels;
                    b.x0 = std::min(b.x0, px);
                    b.x1 = std::max(b.x1, px);
                    b.y0 = std::min(b.y0, py);
                    b.y1 = std::max(b.y1, py);
                    // Sides connect, corners do not: two patches that touch at a corner alone give
                    // two boxes.
                    const int next[4][2] = {{px + 1, py}, {px - 1, py}, {px, py + 1}, {px, py - 1}};
                    for (const auto &n : next) {
                        if (n[0] >= 0 && n[0] < width_ && n[1] >= 0 && n[1] < height_ && !seen[Index(n[0], n[1])] &&
                            Is(n[0], n[1], c)) {
                            seen[Index(n[0], n[1])] = true;
                            stack.push_back({n[0], n[1]});
                        }
                    }
                }
                boxes.push_back(b);
            }
        }
        return boxes;
    }
    int height() const { return height_; }

private:
    size_t Index(int x, int y) const { return static_cast<size_t>(y) * width_ + x; }
    int width_ = 0;
    int height_ = 0;
    std::vector<unsigned char> pixels_;
};

size_t Count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Forged dumps go through the real tool, then the page is checked twice: as text, for its sections
// and numbers, and as a screenshot, for what is drawn. The number of plots counted in the text is
// what the picture has to show.
TEST(HtmlReport, ALineQualityReportWithItsPlotsDrawn)
{
    const std::string chromium = Chromium();
    if (chromium.empty()) {
        const char *ci = std::getenv("CI");
        // In CI a missing browser is a failure, elsewhere a skip; without this a CI run could pass
        // with nothing drawn.
        ASSERT_FALSE(ci != nullptr && std::string(ci) == "true") << "CI must have Debian's chromium (.ci/run)";
        GTEST_SKIP() << "no chromium here (Debian package chromium): the report's screenshot check is skipped";
    }
    otptest::TempDir dir;
    std::string list;
    for (int n = 0; n < kModules; ++n) {
        std::ostringstream d;
        // Each dump is the sample with a few values replaced. Serial and fuse id get the same
        // text, as fuse_id_match wants, and a different one per module, as serial_unique wants.
        // The other values cycle with different periods: lens position 2 meets all of 520..559, as
        // 7 and 40 share no factor.
        d << "include = \"" << kSampleDescription << "\"\n"
          << "serial.module.bytes = \"R274XQD-" << n << "\"\nfuse_id.bytes = \"R274XQD-" << n << "\"\n"
          << "af_calib.points[0].lens_pos = " << 200 + n % 25 << "\n"
          << "af_calib.points[2].lens_pos = " << 520 + (n * 7) % 40 << "\n"
          << "aperture.entries[1].code_first = " << 1980 + (n * 3) % 45 << "\n"
          << "aperture.entries[2].code_second = " << 3240 + n % 20 << "\n";
        const otptool::ForgeResult r = otptool::ForgeFromText(d.str(), "module", ".");
        ASSERT_TRUE(r.ok()) << r.errors[0];
        list += dir.Write("m" + std::to_string(n) + ".bin", std::string(r.image.begin(), r.image.end())) + "\n";
    }
    list += std::string(OTP_SAMPLES_DIR) + "/r274xqd_bad_checksum.bin\n";
    // A blank read: failed, listed, and kept off every axis.
    list += dir.Write("blank.bin", std::string(otptool::kImageSize, '\xff')) + "\n";
    const std::string page = dir.File("batch report.html");
    const otptest::ToolRun run =
        otptest::Inspect({"--check", "--golden", kGolden, "--report", page, "-"}, dir.Write("list", list));
    ASSERT_EQ(run.exitCode, 1) << run.err;
    const std::string html = otptest::Slurp(page);

    // One page, nothing fetched, nothing run.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("src="), std::string::npos);
    EXPECT_EQ(html.find("href="), std::string::npos);
    EXPECT_EQ(html.find("url("), std::string::npos);
    // Each namespace declaration contains "http" once, so equal counts leave no room for another
    // address.
    EXPECT_EQ(Count(html, "http"), Count(html, "xmlns=\"http://www.w3.org/2000/svg\"")) << "only the SVG namespace";
    // The sections of a line's quality report.
    for (const char *id : {"yield", "reasons", "failures", "drift", "histograms", "constant", "golden", "legend"}) {
        EXPECT_NE(html.find(std::string("<h2 id=\"") + id + "\">"), std::string::npos) << id;
    }
    EXPECT_NE(html.find("<p class=\"yield\">96.8 %</p>"), std::string::npos) << "60 of 62 passed";
    EXPECT_NE(html.find("r274xqd_bad_checksum.bin</td><td>checksum plugin_checksum</td><td>checksum: stored 0x79A1, "
                        "computed 0x79A0; plugin_checksum: GetOTPTestResult returned -1</td>"),
              std::string::npos)
        << "failures with their reasons and values";
    // Most frequent reason first: the blank dump fails not_blank and more, the
    // bad sample checksum and plugin_checksum, so checksum (2) leads.
    EXPECT_LT(html.find("<tr><td>checksum</td><td class=\"n\">2</td>"), html.find("<tr><td>not_blank</td>"));
    EXPECT_NE(html.find("<tr><td>module_info.module_id</td><td>0x4E</td><td>0x4E</td></tr>"), std::string::npos)
        << "a value that never varies is a table row, its id in hex";
    EXPECT_EQ(html.find("<figcaption>module_info.module_id"), std::string::npos) << "and no plot";
    EXPECT_NE(html.find("<tr><td>af_calib.points[0].lens_pos</td><td class=\"n\">"), std::string::npos)
        << "the golden differences table";
    EXPECT_NE(html.find("<tr><td>va_range</td><td>an aperture code is above 4095"), std::string::npos) << "legend";
    // 200..224, one bar per integer, from the passed dumps only: 200..209
    // three modules each, 210..224 two.
    const size_t lens = html.find("<figcaption>af_calib.points[0].lens_pos (60 values, golden 212, limits 0..1023)",
                                  html.find("<h2 id=\"histograms\">"));
    ASSERT_NE(lens, std::string::npos);
    // The caption stands after its drawing, so the nearest opening svg tag before it starts this
    // plot, and the text between the two is this plot alone.
    const size_t lensPlot = html.rfind("<svg ", lens);
    const std::string lensSvg = html.substr(lensPlot, lens - lensPlot);
    EXPECT_EQ(Count(lensSvg, "fill=\"#2c6fbb\""), 25u) << lensSvg;
    EXPECT_NE(lensSvg.find("<title>200: 3</title>"), std::string::npos);
    EXPECT_NE(lensSvg.find("<title>224: 2</title>"), std::string::npos);
    // A uniform spread is drawn flat: twenty integers, three modules each,
    // twenty bars of one height (fractional bins drew it as a comb).
    const size_t even = html.find("<figcaption>aperture.entries[2].code_second (60 values",
                                  html.find("<h2 id=\"histograms\">"));
    ASSERT_NE(even, std::string::npos);
    const std::string evenSvg = html.substr(html.rfind("<svg ", even), even - html.rfind("<svg ", even));
    EXPECT_EQ(Count(evenSvg, "fill=\"#2c6fbb\""), 20u) << evenSvg;
    EXPECT_EQ(Count(evenSvg, ": 3</title>"), 20u) << evenSvg;
    EXPECT_EQ(Count(evenSvg, "height=\"106.0\" fill=\"#2c6fbb\""), 20u) << "all bars full height";
    const size_t histograms = Count(html, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\"");
    const size_t sequences = Count(html, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"640\"");
    // Lens positions 0 and 2, the f/2.0 code, the VCM codes they give, and
    // the virtual apertures the f/2.0 code places: no more varies.
    EXPECT_GE(histograms, 5u);
    EXPECT_LE(histograms, 12u);
    EXPECT_EQ(sequences, 4u) << "lens positions 0 and 2 and the two codes that vary, in input order";

    // Chromium refuses to start as root with its sandbox on, which matters in containers that run
    // as root.
    std::string sandbox = geteuid() == 0 ? " --no-sandbox" : "";
    const std::string shot = dir.File("shot.png");
    // The profile lies in the temporary directory, so no user's settings take part. A scale factor
    // of 1 makes a CSS pixel one image pixel, which the lengths measured below depend on. The
    // browser's output goes to a log, shown if the command fails; timeout ends a hanging browser
    // with a non-zero status.
    const std::string cmd = "timeout 180 " + chromium + " --headless --disable-gpu --disable-quic --no-first-run" +
                            " --disable-background-networking --disable-component-update --disable-sync" + sandbox +
                            " --user-data-dir=" + otptest::ShellQuote(dir.File("profile")) +
                            " --hide-scrollbars --force-device-scale-factor=1 --window-size=" +
                            std::to_string(kWidth) + "," + std::to_string(kHeight) +
                            " --screenshot=" + otptest::ShellQuote(shot) + " " +
                            otptest::ShellQuote("file://" + page) + " >" + otptest::ShellQuote(dir.File("chromium.log")) +
                            " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << otptest::Slurp(dir.File("chromium.log"));
    Picture pic;
    ASSERT_TRUE(pic.Load(shot)) << "no PNG screenshot";

    // Each plot is found by its axis, a 256-pixel line; in it there must be
    // bars, and exactly one golden mark standing over the axis.
    std::vector<Picture::Box> axes;
    for (const Picture::Box &b : pic.Regions(kAxis)) {
        if (b.x1 - b.x0 >= 250 && b.y1 - b.y0 <= 2) {
            axes.push_back(b);
        }
    }
    EXPECT_EQ(axes.size(), histograms) << "plots drawn";
    std::vector<Picture::Box> marks;
    for (const Picture::Box &b : pic.Regions(kGoldenMark)) {
        // At least 101 pixels high and at most six wide, so smaller patches in the mark's colour
        // are not counted.
        if (b.y1 - b.y0 >= 100 && b.x1 - b.x0 <= 5) {
            marks.push_back(b);
        }
    }
    EXPECT_EQ(marks.size(), histograms) << "golden marks drawn";
    const std::vector<Picture::Box> bars = pic.Regions(kBar);
    for (const Picture::Box &axis : axes) {
        // y grows downwards, so the plot lies at smaller y than its axis. For an axis at y = 500 a
        // box has to lie within 384..506; the six pixels below let a mark cross the axis.
        const auto inPlot = [&](const Picture::Box &b) {
            return b.x0 >= axis.x0 - 2 && b.x1 <= axis.x1 + 2 && b.y1 <= axis.y0 + 6 && b.y0 >= axis.y0 - 116;
        };
        size_t barPixels = 0;
        for (const Picture::Box &b : bars) {
            // Pixels are summed rather than boxes counted, since bars that touch merge into one
            // region.
            barPixels += inPlot(b) ? b.pixels : 0;
        }
        size_t marksHere = 0;
        for (const Picture::Box &m : marks) {
            marksHere += inPlot(m) ? 1 : 0;
        }
        EXPECT_GT(barPixels, 40u) << "no bars in the plot at " << axis.x0 << "," << axis.y0;
        EXPECT_EQ(marksHere, 1u) << "golden marks in the plot at " << axis.x0 << "," << axis.y0;
    }
    // Each input-order plot: its axis and a dot per passed dump above it.
    std::vector<Picture::Box> seqAxes;
    for (const Picture::Box &b : pic.Regions(kSequenceAxis)) {
        if (b.x1 - b.x0 >= 590 && b.y1 - b.y0 <= 2) {
            seqAxes.push_back(b);
        }
    }
    EXPECT_EQ(seqAxes.size(), sequences) << "input-order plots drawn";
    const std::vector<Picture::Box> dots = pic.Regions(kDot);
    for (const Picture::Box &axis : seqAxes) {
        size_t dotPixels = 0;
        for (const Picture::Box &d : dots) {
            const bool in = d.x0 >= axis.x0 - 3 && d.x1 <= axis.x1 + 3 && d.y1 <= axis.y0 && d.y0 >= axis.y0 - 116;
            dotPixels += in ? d.pixels : 0;
        }
        // At least four pixels for each of the sixty dots, 240 in all; dots may merge, so they are
        // not counted singly.
        EXPECT_GE(dotPixels, 60u * 4) << "dots of the plot at " << axis.x0 << "," << axis.y0;
    }
    // Regions returns its boxes from top to bottom, so the last axis is the lowest histogram's.
    // Without any axis the 0 lets this check pass, but the comparison with `histograms` has failed
    // by then.
    EXPECT_LT(axes.empty() ? 0 : axes.back().y1, pic.height() - 40) << "the window cut the page";
}

} // namespace
