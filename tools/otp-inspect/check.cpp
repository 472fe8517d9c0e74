/*
 * Runs check mode from the first look at the plug-in to the exit status. The plug-in is probed and
 * the golden image checked in child processes, and what they find completes the context that the
 * workers are then forked with. Results are taken from the pool in input order and passed to the
 * batch, which prints them and writes the page. The order of these steps matters, since a worker
 * sees the context only as it was when it was started.
 */
#include "check.h"

#include <algorithm>
#include <cstring>

#include "batch.h"
#include "cli.h"
#include "plugin_host.h"
#include "rules.h"
#include "wire.h"
#include "worker_pool.h"

namespace otptool {

namespace {

constexpr char kTool[] = "otp-inspect";

struct Probe {
    std::string buildId;
    // True when dlclose leaves the plug-in in memory, which decides how the pool uses its
    // processes.
    bool staysLoaded = false;
};

// The plug-in loaded and unloaded once, in a child, so that this process
// never holds it: on a C library whose dlclose unloads nothing, every worker
// forked later would otherwise start with a copy that has been used.
bool ProbePlugin(const std::string &plugin, Probe &p, std::string &why)
{
    std::string out;
    // The child answers with one string whose first character is a tag: E before an error text, S
    // (stays loaded) or U (unloaded) before the build id.
    const bool ran = RunInChild(
        [&]() -> std::string {
            PluginHost host;
            std::string error;
            if (!host.Load(plugin, error)) {
                return "E" + error;
            }
            const std::string id = host.buildId();
            host.Unload();
            return std::string(host.StaysLoaded() ? "S" : "U") + id;
        },
        out, why);
    if (!ran) {
        why = "cannot load the plug-in " + plugin + ": " + why;
        return false;
    }
    if (out.empty() || out[0] == 'E') {
        why = out.empty() ? "cannot load the plug-in " + plugin : out.substr(1);
        return false;
    }
    p.staysLoaded = out[0] == 'S';
    p.buildId = out.substr(1);
    return true;
}

// The golden image checked in a child too, for the same reason; its report
// comes back as JSON.
bool CheckGolden(const CheckContext &ctx, const std::string &golden, ImageCheck &c, Report &report,
                 std::string &why)
{
    std::string out;
    const bool ran = RunInChild(
        [&]() -> std::string {
            PluginHost host;
            Report r;
            std::string record;
            EncodeRecord(0, CheckImage(ctx, host, golden, &r), record);
            return record + r.dump();
        },
        out, why);
    if (!ran) {
        return false;
    }
    RecordReader reader;
    uint32_t length = 0;
    if (out.size() < sizeof(length)) {
        why = "no answer";
        return false;
    }
    std::memcpy(&length, out.data(), sizeof(length));
    // The answer is a four-byte length, the record of that length, then the report's JSON up to
    // the end. The reader gets the first two parts only, and never more than arrived.
    const size_t recordEnd = sizeof(length) + length;
    reader.Append(out.data(), std::min(out.size(), recordEnd));
    size_t index = 0;
    bool bad = false;
    if (!reader.Next(index, c, bad)) {
        why = "no answer";
        return false;
    }
    if (!c.answered) {
        why = c.failures.empty() ? "not checked" : c.failures.front().second;
        return false;
    }
    report = Report::parse(out.substr(recordEnd));
    return true;
}

std::string Reasons(const ImageCheck &c)
{
    std::string s;
    for (const auto &[rule, why] : c.failures) {
        s += (s.empty() ? "" : "; ") + std::string(Rules()[rule].name) + " (" + why + ")";
    }
    return s;
}

} // namespace

// Returns kExitCannotRun if any file went unchecked or output was lost, even when other files
// failed their rules; kExitFailed means that every file got a verdict.
int RunCheck(const CheckOptions &o)
{
    CheckContext ctx;
    ctx.plugin = o.plugin;
    ctx.host = o.host;
    ctx.numbers = !o.report.empty();
    Probe probe;
    std::string why;
    if (!ProbePlugin(o.plugin, probe, why)) {
        Complain(kTool, why);
        return kExitCannotRun;
    }
    if (probe.staysLoaded) {
        Complain(kTool, "the plug-in stays loaded after dlclose here: each image is checked in a process of its own");
    }

    Report goldenReport;
    ImageCheck golden;
    std::vector<std::string> ignored;
    if (!o.golden.empty()) {
        // ctx.golden is still unset here, so the golden image is not compared with itself.
        if (!CheckGolden(ctx, o.golden, golden, goldenReport, why)) {
            Complain(kTool, "golden image " + o.golden + ": " + why);
            return kExitUsage;
        }
        // Breaking rules only earns the golden image a warning; it still serves for comparison, as
        // long as the plug-in answered.
        if (!golden.Passed()) {
            Complain(kTool, "warning: the golden image " + o.golden + " fails " + Reasons(golden));
        }
        for (const std::string &key : o.ignoreKeys) {
            if (!NamesAValue(goldenReport, key)) {
                Complain(kTool, "--ignore-key " + key + " names no value of the golden image's report");
                return kExitUsage;
            }
        }
        ignored = DefaultIgnoredKeys();
        for (const std::string &key : o.ignoreKeys) {
            // A key given twice, or already ignored by default, is listed once in the summary and
            // on the page.
            if (std::find(ignored.begin(), ignored.end(), key) == ignored.end()) {
                ignored.push_back(key);
            }
        }
        ctx.ignored.insert(ignored.begin(), ignored.end());
        ctx.golden = &goldenReport;
    }

    Batch batch(o, probe.buildId, ignored);
    if (!batch.Open()) {
        return kExitCannotRun;
    }
    batch.SetGolden(golden.numbers);

    WorkerPool pool(
        o.files.size(),
        [&](size_t i) {
            // One host per worker process, created with the first image that worker checks and
            // reused for its later ones.
            static PluginHost host;
            return CheckImage(ctx, host, o.files[i]);
        },
        probe.staysLoaded);
    // At least one worker and no more than there are files: 8 jobs for 3 files start 3, and 0 jobs
    // start 1.
    const size_t asked = std::min(static_cast<size_t>(std::max(o.jobs, 1)), o.files.size());
    const size_t started = pool.Start(asked, why);
    if (started == 0) {
        Complain(kTool, "no worker process could be started: " + why);
    } else if (started < asked) {
        Complain(kTool, "started " + std::to_string(started) + " of " + std::to_string(asked) +
                            " worker processes (" + why + "); checking with those");
    }
    bool unchecked = false;
    for (size_t i = 0; i < o.files.size(); ++i) {
        ImageCheck c;
        if (started == 0) {
            // Without workers each file still gets its line, as a failure, so the output stays
            // complete.
            c.Fail(kChecked, "not checked: no worker process could be started (" + why + ")");
        } else {
            c = pool.Take(i);
        }
        unchecked = unchecked || c.Failed(kChecked);
        batch.Add(o.files[i], c);
    }
    // Finish stands first so that it runs in any case; behind unchecked, the summary and page
    // would be skipped.
    if (!batch.Finish() || unchecked) {
        return kExitCannotRun;
    }
    return batch.AllPassed() ? kExitOk : kExitFailed;
}

} // namespace otptool
