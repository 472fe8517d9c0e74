// The HTML page of a checked batch, as a person sees it: headless Chromium
// draws it offline and the screenshot must show every histogram with its
// bars and the golden image's mark, not merely a file that exists.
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

// Forges a batch of modules that differ in a few values, adds one image with a bad checksum and
// has otp-inspect write the report page, which is then checked twice: as text, and as pixels of a
// Chromium screenshot. Picture loads the PNG and gathers connected pixels of one colour into
// boxes; the test matches axis, bar and mark boxes by position. Each step hands its result to the
// next through a file in one TempDir: list, page, screenshot. The pixel limits hold only at scale
// factor 1.
constexpr int kModules = 60;
constexpr int kWidth = 1280;
// The screenshot shows just the window, so this must exceed the page's height: the test's last
// check wants the lowest axis above row 5960.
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

// Returns the first path that can be executed, or "" when neither can; the caller decides whether
// that is a skip or a failure.
std::string Chromium()
{
    for (const char *p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (access(p, X_OK) == 0) {
            return p;
        }
    }
    return "";
}

// Rows of RGB bytes without padding, three per pixel. The pixel methods do no bounds check, so
// Load must have succeeded first.
class Picture {
public:
    bool Load(const std::string &path)
    {
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&img, path.c_str())) {
            return false;
        }
        // The format has to be set before the buffer is sized, since PNG_IMAGE_SIZE depends on it:
        // 1280 x 6000 pixels at 3 bytes take 23040000 bytes.
        img.format = PNG_FORMAT_RGB;
        width_ = static_cast<int>(img.width);
        height_ = static_cast<int>(img.height);
        pixels_.resize(PNG_IMAGE_SIZE(img));
        // A row stride of 0 asks libpng for tightly packed rows, which the index arithmetic in Is
        // relies on.
        return png_image_finish_read(&img, nullptr, pixels_.data(), 0, nullptr) != 0;
    }
    // Each channel may be off by up to 11, which absorbs small drawing differences: a red of 0x2c
    // (44) matches from 33 to 55.
    bool Is(int x, int y, Rgb c) const
    {
        const unsigned char *p = &pixels_[(static_cast<size_t>(y) * width_ + x) * 3];
        return std::abs(p[0] - c.r) < 12 && std::abs(p[1] - c.g) < 12 && std::abs(p[2] - c.b) < 12;
    }
    // Both corners are inclusive, so a line of 256 pixels has x1 - x0 = 255. `pixels` counts the
    // region itself, not the area of its box.
    struct Box {
        int x0, y0, x1, y1;
        size_t pixels;
    };
    // Connected regions of colour `c`.
    std::vector<Box> Regions(Rgb c) const
    {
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
                // Marked when pushed rather than when popped; otherwise several neighbours could
                // push the same pixel and it would be counted more than once.
                seen[Index(x, y)] = true;
                while (!stack.empty()) {
                    const auto [px, py] = stack.back();
                    stack.pop_back();
                    ++b.pixels;
                    b.x0 = std::min(b.x0, px);
                    b.x1 = std::max(b.x1, px);
                    b.y0 = std::min(b.y0, py);
                    b.y1 = std::max(b.y1, py);
                    // Regions that touch only at a corner stay separate.
                    const int next[4][2] = {{px + 1, py}, {px - 1, py}, {px, py + 1}, {px, py - 1}};
                    for (const auto &n : next) {
                        // The bounds come first: Index(-1, y) would name the last pixel of the row
                        // above.
                        if (n[0] >= 0 && n[0] < width_ && n[1] >= 0 && n[1] < height_ && !seen[Index(n[0], n[1])] &&
                            Is(n[0], n[1], c)) {
                            seen[Index(n[0], n[1])] = true;
                            stack.push_back({n[0], n[1]});
                        }
                    }
                }
                // Boxes come out ordered by their topmost row, so the last one starts lowest on
                // the page; the final check of the test uses this.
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

TEST(HtmlReport, HistogramsAreDrawnWithTheGoldenValueMarked)
{
    const std::string chromium = Chromium();
    if (chromium.empty()) {
        const char *ci = std::getenv("CI");
        // A missing browser fails the test only where CI is exactly "true"; elsewhere the test is
        // skipped.
        ASSERT_FALSE(ci != nullptr && std::string(ci) == "true") << "CI must have Debian's chromium (.ci/run)";
        GTEST_SKIP() << "no chromium here (Debian package chromium): the report's screenshot check is skipped";
    }
    otptest::TempDir dir;
    std::string list;
    // The spread gives the histograms more than one bar: point 0 covers 200 to 224, point 2 takes
    // all 40 values from 520 to 559, and code_first takes 15 values from 1980 to 2022, four
    // modules each.
    for (int n = 0; n < kModules; ++n) {
        std::ostringstream d;
        d << "include = \"" << kSampleDescription << "\"\n"
          << "serial.module.bytes = \"R274XQD-" << n << "\"\nfuse_id.bytes = \"R274XQD-" << n << "\"\n"
          << "af_calib.points[0].lens_pos = " << 200 + n % 25 << "\n"
          << "af_calib.points[2].lens_pos = " << 520 + (n * 7) % 40 << "\n"
          << "aperture.entries[1].code_first = " << 1980 + (n * 3) % 45 << "\n";
        const otptool::ForgeResult r = otptool::ForgeFromText(d.str(), "module", ".");
        ASSERT_TRUE(r.ok()) << r.errors[0];
        list += dir.Write("m" + std::to_string(n) + ".bin", std::string(r.image.begin(), r.image.end())) + "\n";
    }
    // This image accounts for the exit code 1 and the failure row expected below.
    list += std::string(OTP_SAMPLES_DIR) + "/r274xqd_bad_checksum.bin\n";
    // The space in the name also tests the quoting on both command lines.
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
    // Equal counts mean that no "http" occurs outside the namespace attribute.
    EXPECT_EQ(Count(html, "http"), Count(html, "xmlns=\"http://www.w3.org/2000/svg\"")) << "only the SVG namespace";
    EXPECT_NE(html.find("r274xqd_bad_checksum.bin</td><td>checksum plugin_checksum</td>"), std::string::npos);
    const size_t histograms = Count(html, "<svg ");
    EXPECT_GE(histograms, 40u);

    // Chromium refuses to start its sandbox as root, as in many containers.
    std::string sandbox = geteuid() == 0 ? " --no-sandbox" : "";
    const std::string shot = dir.File("shot.png");
    // A hung browser is ended after 180 seconds and then fails the exit status check.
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
        // A 256-pixel axis gives 255 here; the limits leave out text and shorter lines in the same
        // grey.
        if (b.x1 - b.x0 >= 250 && b.y1 - b.y0 <= 2) {
            axes.push_back(b);
        }
    }
    EXPECT_EQ(axes.size(), histograms) << "plots drawn";
    std::vector<Picture::Box> marks;
    for (const Picture::Box &b : pic.Regions(kGoldenMark)) {
        if (b.y1 - b.y0 >= 100 && b.x1 - b.x0 <= 5) {
            marks.push_back(b);
        }
    }
    EXPECT_EQ(marks.size(), histograms) << "golden marks drawn";
    const std::vector<Picture::Box> bars = pic.Regions(kBar);
    for (const Picture::Box &axis : axes) {
        // For an axis from x 100 to 355 at y 500, a box must lie within x 98 to 357 and y 384 to
        // 506.
        const auto inPlot = [&](const Picture::Box &b) {
            return b.x0 >= axis.x0 - 2 && b.x1 <= axis.x1 + 2 && b.y1 <= axis.y0 + 6 && b.y0 >= axis.y0 - 116;
        };
        // Summed over regions, because bars may stand apart or touch.
        size_t barPixels = 0;
        for (const Picture::Box &b : bars) {
            barPixels += inPlot(b) ? b.pixels : 0;
        }
        size_t marksHere = 0;
        for (const Picture::Box &m : marks) {
            marksHere += inPlot(m) ? 1 : 0;
        }
        EXPECT_GT(barPixels, 40u) << "no bars in the plot at " << axis.x0 << "," << axis.y0;
        EXPECT_EQ(marksHere, 1u) << "golden marks in the plot at " << axis.x0 << "," << axis.y0;
    }
    // Without axes this passes; the comparison with the histogram count reports that case.
    EXPECT_LT(axes.empty() ? 0 : axes.back().y1, pic.height() - 40) << "the window cut the page";
}

} // namespace
