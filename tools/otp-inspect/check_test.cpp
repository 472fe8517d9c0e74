// The production line: 2,000 module dumps forged from the sample module,
// each with its own serial and calibration, mixed with the faults a line
// meets (blank and random reads, flipped bytes, a copied dump, a short read),
// checked in one run against the golden image. The exact set of failures and
// their reasons is asserted, in input order, for one and for several workers.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "forge.h"
#include "otp_image.h"
#include "tool_runner.h"

namespace {

using nlohmann::json;

constexpr int kGoodDumps = 2000;
const std::string kSampleDescription = std::string(OTP_SOURCE_DIR) + "/samples/r274xqd_sample.otp.txt";
const std::string kGolden = std::string(OTP_SAMPLES_DIR) + "/r274xqd_sample.bin";

// Module n of the line: its own serial (in the EEPROM and as the sensor
// reports it, numbered from 10000 so that none is the sample's) and, when
// `calibrated`, calibration of its own within the module's tolerances.
std::vector<uint8_t> ForgeModule(int n, bool calibrated = true)
{
    const std::string serial = "R274XQD4E03251219" + std::to_string(10000 + n) + "KT9Q2B6M";
    std::ostringstream d;
    d << "include = \"" << kSampleDescription << "\"\n"
      << "fuse_id.bytes = \"" << serial << "\"\nserial.module.bytes = \"" << serial << "\"\n";
    const int lens[] = {212, 318, 540, 702};
    for (int i = 0; calibrated && i < 4; ++i) {
        d << "af_calib.points[" << i << "].lens_pos = " << lens[i] + (n * (i + 3)) % 11 - 5 << "\n";
    }
    if (calibrated) {
        d << "aperture.entries[1].code_first = " << 2000 + n % 40 << "\n"
          << "aperture.entries[2].code_second = " << 3250 - n % 30 << "\n";
    }
    const otptool::ForgeResult r = otptool::ForgeFromText(d.str(), "module", ".");
    EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors[0]);
    return r.image;
}

struct Fault {
    const char *name;
    std::vector<uint8_t> image;
    std::vector<std::string> rules; // as the check must report them
    size_t position;                // where it goes in the list of files
};

// Each fault on a module of its own (serials from 50000), so that only the
// fault itself can make it fail.
std::vector<Fault> Faults()
{
    int next = 40000;
    const auto module = [&] { return ForgeModule(next++, false); };
    std::vector<Fault> f;
    f.push_back({"blank-00.bin", std::vector<uint8_t>(otptool::kImageSize, 0x00),
                 // The checksum of nothing is 0 and module id 0 is never verified,
                 // so the plug-in itself passes it; only the EEPROM flag is off.
                 {"not_blank", "module_id", "vendor_id", "serial_printable", "af_order", "plugin_eeprom"},
                 0});
    f.push_back({"blank-ff.bin", std::vector<uint8_t>(otptool::kImageSize, 0xFF),
                 {"not_blank", "checksum", "module_id", "vendor_id", "serial_printable", "af_range", "af_order",
                  "va_range", "plugin_eeprom"},
                 3});
    std::vector<uint8_t> random(otptool::kImageSize);
    uint32_t x = 2024;
    for (uint8_t &b : random) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    f.push_back({"random.bin", random,
                 {"checksum", "module_id", "vendor_id", "serial_printable", "fuse_id_match", "af_range", "af_order",
                  "va_range", "va_order", "plugin_eeprom"},
                 500});
    // The module id decides whether the plug-in verifies the checksum at all:
    // flipped, it is not verified, and only the tool's own rules see it.
    std::vector<uint8_t> moduleId = module();
    moduleId[otptool::kModuleIdAt] ^= 0x01;
    f.push_back({"module-id.bin", moduleId, {"checksum", "module_id"}, 777});
    // Serial and EEPROM fuse id lie outside the checksum: only their
    // agreement tells a flipped byte.
    std::vector<uint8_t> serial = module();
    serial[otptool::kSerialAt] ^= 0x20; // 'R' -> 'r', still printable
    f.push_back({"serial.bin", serial, {"fuse_id_match"}, 1000});
    std::vector<uint8_t> fuse = module();
    fuse[otptool::kEepromFuseIdAt + 3] ^= 0x20;
    f.push_back({"fuse-id.bin", fuse, {"fuse_id_match"}, 1500});
    std::vector<uint8_t> checksum = module();
    checksum[otptool::kChecksumAt + 1] ^= 0x01;
    f.push_back({"checksum.bin", checksum, {"checksum", "plugin_checksum"}, 1999});
    const std::vector<uint8_t> whole = module();
    std::vector<uint8_t> shortRead(whole.begin(), whole.begin() + 1000);
    f.push_back({"short.bin", shortRead, {"size"}, 2003});
    return f;
}


// The line is forged once and checked twice, with one worker and with four;
// the tests read those two runs.
class ProductionLine : public ::testing::Test {
protected:
    struct Line {
        std::string file;
        std::string result;
        std::vector<std::string> failed;
        json record;
    };
    struct Run {
        otptest::ToolRun tool;
        std::vector<Line> lines;
    };
    struct Batch {
        otptest::TempDir dir;
        std::vector<std::string> files;
        std::vector<Fault> faults;
        std::string duplicate;
        Run oneWorker;
        Run fourWorkers;
    };

    static void SetUpTestSuite()
    {
        batch_ = new Batch;
        Batch &b = *batch_;
        std::vector<std::string> good;
        for (int n = 0; n < kGoodDumps; ++n) {
            good.push_back(Store("module-" + std::to_string(n) + ".bin", ForgeModule(n)));
        }
        b.files = good;
        b.faults = Faults();
        for (const Fault &f : b.faults) {
            b.files.insert(b.files.begin() + static_cast<long>(f.position), Store(f.name, f.image));
        }
        // A dump copied under a second name: the serial is no longer unique.
        b.duplicate = b.dir.Write("copy-of-module-7.bin", otptest::Slurp(good[7]));
        b.files.push_back(b.duplicate);
        b.oneWorker = Check({"--jobs", "1"});
        b.fourWorkers = Check({"--jobs", "4"});
    }
    static void TearDownTestSuite()
    {
        delete batch_;
        batch_ = nullptr;
    }

    static std::string Store(const std::string &name, const std::vector<uint8_t> &image)
    {
        return batch_->dir.Write(name, std::string(image.begin(), image.end()));
    }

    static Run Check(const std::vector<std::string> &extra)
    {
        std::string names;
        for (const std::string &f : batch_->files) {
            names += f + "\n";
        }
        const std::string list = batch_->dir.Write("list.txt", names);
        std::vector<std::string> args = {"--check", "--json", "--golden", kGolden};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("-");
        Run run;
        run.tool = otptest::Inspect(args, list);
        std::istringstream in(run.tool.out);
        for (std::string l; std::getline(in, l);) {
            json j = json::parse(l);
            run.lines.push_back({j.value("file", ""), j.value("result", ""),
                                 j.contains("failed_rules") ? j["failed_rules"].get<std::vector<std::string>>()
                                                            : std::vector<std::string>{},
                                 j});
        }
        return run;
    }

    static Batch *batch_;
};

ProductionLine::Batch *ProductionLine::batch_ = nullptr;

TEST_F(ProductionLine, ExactlyTheFaultyDumpsFailAndSayWhy)
{
    const otptest::ToolRun &run = batch_->fourWorkers.tool;
    const std::vector<Line> &lines = batch_->fourWorkers.lines;
    const std::vector<std::string> &files = batch_->files;
    EXPECT_EQ(run.exitCode, 1) << run.err;
    ASSERT_EQ(lines.size(), files.size() + 1) << run.err;

    std::map<std::string, std::vector<std::string>> expected;
    for (const Fault &f : batch_->faults) {
        expected[batch_->dir.File(f.name)] = f.rules;
    }
    expected[batch_->duplicate] = {"serial_unique"};
    std::map<std::string, std::vector<std::string>> failed;
    for (size_t i = 0; i < files.size(); ++i) {
        const Line &l = lines[i];
        ASSERT_EQ(l.file, files[i]) << "output is in input order";
        EXPECT_EQ(l.record["kind"], "check");
        if (l.result == "FAIL") {
            failed[l.file] = l.failed;
        } else {
            EXPECT_EQ(l.result, "PASS") << l.file;
            EXPECT_TRUE(l.failed.empty()) << l.file;
        }
    }
    EXPECT_EQ(failed, expected);

    const json &summary = lines.back().record;
    EXPECT_EQ(summary["kind"], "summary");
    EXPECT_EQ(summary["files"], files.size());
    EXPECT_EQ(summary["passed"], kGoodDumps);
    EXPECT_EQ(summary["failed"], expected.size());
    std::map<std::string, int> perRule;
    for (const auto &[file, rules] : expected) {
        for (const std::string &r : rules) {
            ++perRule[r];
        }
    }
    for (auto it = summary["rules"].begin(); it != summary["rules"].end(); ++it) {
        EXPECT_EQ(it.value(), perRule[it.key()]) << it.key();
    }
}

TEST_F(ProductionLine, PluginVerdictsAreEachImagesOwn)
{
    const std::vector<Line> &lines = batch_->oneWorker.lines;
    const std::vector<std::string> &files = batch_->files;
    ASSERT_EQ(lines.size(), files.size() + 1) << batch_->oneWorker.tool.err;
    for (size_t i = 0; i < files.size(); ++i) {
        const json &plugin = lines[i].record["plugin"];
        const std::string name = files[i].substr(files[i].rfind('/') + 1);
        if (name == "short.bin") {
            EXPECT_TRUE(plugin.is_null());
            continue;
        }
        // A failing image answers -1 then 4, every other 0 and 0, whatever
        // came before it in the same worker.
        const bool rejected = name == "checksum.bin";
        EXPECT_EQ(plugin["checksum_result"], rejected ? -1 : 0) << name;
        EXPECT_EQ(plugin["checksum_second_result"], rejected ? 4 : 0) << name;
    }
}

TEST_F(ProductionLine, GoldenDifferencesAreListedByKey)
{
    const std::vector<Line> &lines = batch_->fourWorkers.lines;
    ASSERT_EQ(lines.size(), batch_->files.size() + 1) << batch_->fourWorkers.tool.err;
    std::map<std::string, json> byName;
    for (const Line &l : lines) {
        byName[l.file.substr(l.file.rfind('/') + 1)] = l.record;
    }
    const auto keys = [](const json &record) {
        std::map<std::string, std::pair<json, json>> k;
        for (const json &d : record["differences"]) {
            k[d["key"]] = {d["value"], d["golden"]};
        }
        return k;
    };
    // The flipped module id, as every answer that carries it shows it.
    const auto m = keys(byName["module-id.bin"]);
    EXPECT_EQ(m.at("module_info.module_id"), std::make_pair(json(0x4F), json(0x4E)));
    EXPECT_EQ(m.at("ois.module_vendor_id"), std::make_pair(json(0x4F03), json(0x4E03)));
    EXPECT_EQ(m.at("checksum.checked"), std::make_pair(json(false), json(true)));
    EXPECT_EQ(m.count("af_calib.points[0].lens_pos"), 0u) << "calibrated as the golden module";
    // Module 0 differs from the golden module where it was made to.
    const auto g = keys(byName["module-0.bin"]);
    // Each module's own serial and fuse id are no difference worth a line.
    EXPECT_EQ(g.count("serial.module.text"), 0u);
    EXPECT_EQ(g.count("fuse_id.bytes"), 0u);
    EXPECT_EQ(g.at("af_calib.points[0].lens_pos"), std::make_pair(json(212 - 5), json(212)));
    EXPECT_EQ(g.count("aperture.entries[1].code_first"), 0u) << "2000 + 0 is the golden module's code";
    EXPECT_EQ(g.count("checksum.result"), 0u);
}

TEST_F(ProductionLine, OneWorkerAndManyGiveTheSameBytes)
{
    EXPECT_EQ(batch_->oneWorker.tool.out, batch_->fourWorkers.tool.out);
    EXPECT_FALSE(batch_->oneWorker.tool.out.empty());
}

} // namespace
