/*
 * Checks a list of image files against a fixed set of rules and, if asked, against a golden image,
 * and reports a line per file, a summary and an optional HTML page. RunCheck loads the golden
 * values first, then forks workers that each take every n-th file, run the plug-in on it and send
 * the outcome back through a pipe. The parent reads the pipes in file order and hands each outcome
 * to Batch, which alone sees the whole set and so decides on duplicate serials and keeps the
 * counts. A worker that dies costs only its own remaining files.
 */
#include "check.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstring>
#include <ctime>
#include <limits>
#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "cli.h"
#include "image_file.h"
#include "otp_image.h"
#include "plugin_host.h"
#include "report_html.h"

namespace otptool {

namespace {

constexpr char kTool[] = "otp-inspect";

// Bit numbers of the rules; the order of RuleNames().
enum Rule : unsigned {
    kReadable,
    kSize,
    kChecked,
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
    // Sizes the counters and ends the loops over rules. Each rule is one bit of the 32-bit
    // ImageCheck::failed, which limits the enum to 32 entries.
    kRuleCount
};

// The module makers the plug-in knows by name (GetSensorType's numbers); a
// module's vendor id is the maker's number.
constexpr int kKnownVendors[] = {2, 3, 5, 6, 8, 9, 10, 11, 12};
// Lens positions as the plug-in reports them are 10-bit DAC codes (driver
// types 1 and 2 are scaled down to 10 bits by the plug-in itself).
constexpr long long kLensPosMax = 1023;
// Aperture actuator codes are 12-bit: the characteristic table ends at 4095.
constexpr long long kApertureCodeMax = 4095;
constexpr size_t kAfPoints = 4;
constexpr size_t kApertureStops = 4;

// One image's outcome as a worker hands it to the parent.
struct ImageCheck {
    uint32_t failed = 0; // bit per Rule; serial_unique is decided by the parent
    std::string error;   // why the file could not be checked at all
    // Stays false when the plug-in never judged the image; the JSON line then says null instead of
    // showing the three zeros below as results.
    bool answered = false;
    int32_t checksumResult = 0;
    int32_t checksumSecond = 0;
    int32_t eepromStatus = 0;
    std::string serial; // the module serial when printable, else ""
    // One entry per HistogramKeys() key in the same order, NaN where the image has no value; empty
    // when no page was asked for.
    std::vector<double> numbers;
    struct Difference {
        std::string key;
        std::string value;  // JSON text
        std::string golden; // JSON text
    };
    std::vector<Difference> differences;
};

using Values = std::vector<std::pair<std::string, Report>>;

// Compact JSON text. With the replace handler invalid UTF-8 becomes U+FFFD, where the library's
// default would throw.
std::string Dump(const Report &v)
{
    return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// ---------------------------------------------------------------------------
// What a worker does per image.

struct Context {
    std::string plugin;
    HostSettings host;
    bool numbers = false; // the page's histograms are drawn from them
    bool haveGolden = false;
    Values golden;
    // Position of each key in golden, which also lets Differences mark the entries it has met.
    std::unordered_map<std::string, size_t> goldenIndex;
};

// An image's values by their ImageValues keys ("af_calib.points[0].lens_pos"),
// found in the report itself: flattening every value would cost more than
// the few that the rules read.
class Lookup {
public:
    // Keeps only a reference, so the report must outlive the lookup.
    explicit Lookup(const Report &report) : report_(report) {}
    // The leaf at `key`, or nullptr.
    const Report *Find(const std::string &key) const
    {
        // Walks the key and the report together: "af_calib.points[0].lens_pos" goes to the member
        // af_calib, its member points, element 0 and then lens_pos. A step that does not fit the
        // report ends in nullptr, not in an exception.
        const Report *v = &report_;
        const char *const end = key.data() + key.size();
        for (const char *p = key.data(); v != nullptr && p < end;) {
            if (*p == '[') {
                size_t i = 0;
                const auto [close, ec] = std::from_chars(p + 1, end, i);
                // from_chars stops at the first character that is not a digit, which has to be the
                // closing bracket; the test against end comes before that character is read.
                if (ec != std::errc() || close == end || *close != ']' || !v->is_array() || i >= v->size()) {
                    return nullptr;
                }
                v = &(*v)[i];
                p = close + 1;
            } else {
                p += *p == '.' ? 1 : 0;
                const char *name = p;
                while (p < end && *p != '.' && *p != '[') {
                    ++p;
                }
                // find returns end() on a value that is not an object, so a name applied to a
                // number or an array also gives nullptr.
                const auto it = v->find(std::string(name, p));
                v = it != v->end() ? &*it : nullptr;
            }
        }
        // Objects and arrays are refused, so a key that stops halfway, such as "af_calib", finds
        // nothing.
        return v != nullptr && !v->is_structured() ? v : nullptr;
    }
    // The integer at `key`, or nullopt when absent or not a number.
    std::optional<long long> Int(const std::string &key) const
    {
        const Report *v = Find(key);
        if (v == nullptr || !v->is_number_integer()) {
            return std::nullopt;
        }
        return v->get<long long>();
    }

private:
    const Report &report_;
};

bool IsBlank(const std::vector<uint8_t> &image)
{
    // Blank means one repeated value, all 0x00 or all 0xFF; a mix of the two is not blank. The
    // scan ends at kEepromSize because the bytes beyond it are not part of the EEPROM read and may
    // be set even when that is blank.
    const uint8_t first = image[0];
    if (first != 0x00 && first != 0xFF) {
        return false;
    }
    for (size_t i = 1; i < kEepromSize; ++i) {
        if (image[i] != first) {
            return false;
        }
    }
    return true;
}

bool KnownVendor(int v)
{
    for (int k : kKnownVendors) {
        if (k == v) {
            return true;
        }
    }
    return false;
}

// AF points run from infinity to macro: distances fall, positions rise.
void AfRules(const Lookup &l, uint32_t &failed)
{
    // An absent result compares unequal to 0, so it fails both rules just as an error code does,
    // and no point is looked at.
    bool inRange = l.Int("af_calib.result") == 0;
    bool inOrder = inRange;
    std::optional<long long> prevPos;
    std::optional<long long> prevDist;
    // The loop ends after the first position out of range, so later points no longer affect the
    // order rule.
    for (size_t i = 0; i < kAfPoints && inRange; ++i) {
        const std::string p = "af_calib.points[" + std::to_string(i) + "].";
        const auto pos = l.Int(p + "lens_pos");
        const auto dist = l.Int(p + "target_distance");
        if (!pos || !dist) {
            inRange = inOrder = false;
            break;
        }
        inRange = inRange && *pos >= 0 && *pos <= kLensPosMax;
        // Strict on both values: positions 100, 250 with distances 5000, 1000 pass, but an equal
        // position or distance in the next point fails. The first point has no predecessor and
        // only needs a positive distance.
        inOrder = inOrder && *dist > 0 && (!prevPos || (*pos > *prevPos && *dist < *prevDist));
        prevPos = pos;
        prevDist = dist;
    }
    failed |= inRange ? 0 : 1u << kAfRange;
    failed |= inOrder ? 0 : 1u << kAfOrder;
}

// Per stop the first code is at most the second, and the stops f/1.4 to
// f/4.0 follow each other without overlapping.
void VaRules(const Lookup &l, uint32_t &failed)
{
    bool inRange = l.Int("aperture.result") == 0;
    bool inOrder = inRange;
    // prev runs on through both codes and from stop to stop, so one comparison covers the order
    // inside a stop and between stops. 100/200 followed by 200/300 passes; followed by 150/300 it
    // fails at 150.
    long long prev = 0;
    for (size_t i = 0; i < kApertureStops && inRange; ++i) {
        const std::string e = "aperture.entries[" + std::to_string(i) + "].";
        for (const char *which : {"code_first", "code_second"}) {
            const auto code = l.Int(e + which);
            if (!code) {
                inRange = inOrder = false;
                // Leaves only the inner loop; the cleared inRange then ends the outer one.
                break;
            }
            inRange = inRange && *code <= kApertureCodeMax;
            inOrder = inOrder && *code >= prev;
            prev = *code;
        }
    }
    failed |= inRange ? 0 : 1u << kVaRange;
    failed |= inOrder ? 0 : 1u << kVaOrder;
}

// Produces exactly one entry per histogram key, because Batch matches numbers to histograms by
// position alone. A missing value therefore becomes NaN and is not left out.
std::vector<double> Numbers(const Lookup &l)
{
    std::vector<double> out;
    for (const std::string &key : HistogramKeys()) {
        std::optional<long long> v;
        // This key is not in the report but is derived here: stored 0x1234 and computed 0x1230
        // give 4, and a matching checksum gives 0.
        if (key == "checksum.stored_minus_computed") {
            const auto stored = l.Int("checksum.stored");
            const auto computed = l.Int("checksum.computed");
            if (stored && computed) {
                v = *stored - *computed;
            }
        } else {
            v = l.Int(key);
        }
        out.push_back(v ? static_cast<double>(*v) : std::numeric_limits<double>::quiet_NaN());
    }
    return out;
}

// Works in two passes: first the image's values against the golden ones, then the golden keys that
// the image did not have. The side without a value is written as the JSON text null.
void Differences(const Context &ctx, const Values &values, ImageCheck &c)
{
    std::vector<bool> seen(ctx.golden.size(), false);
    for (const auto &[key, value] : values) {
        const auto it = ctx.goldenIndex.find(key);
        if (it == ctx.goldenIndex.end()) {
            c.differences.push_back({key, Dump(value), "null"});
            continue;
        }
        seen[it->second] = true;
        const Report &g = ctx.golden[it->second].second;
        if (g != value) {
            c.differences.push_back({key, Dump(value), Dump(g)});
        }
    }
    for (size_t i = 0; i < seen.size(); ++i) {
        if (!seen[i]) {
            c.differences.push_back({ctx.golden[i].first, "null", Dump(ctx.golden[i].second)});
        }
    }
}

// `keep`, when given, receives the image's values.
ImageCheck CheckImage(const Context &ctx, PluginHost &plugin, const std::string &file, Values *keep = nullptr)
{
    ImageCheck c;
    std::vector<uint8_t> image;
    const ReadStatus read = ReadImageFile(file, image, c.error);
    if (read != ReadStatus::Ok) {
        // An unreadable file, or one of the wrong size, fails this one rule only, since nothing
        // else could be judged. Past this point the image has its full size, which the direct
        // indexing below relies on.
        c.failed = 1u << (read == ReadStatus::WrongSize ? kSize : kReadable);
        return c;
    }
    // A fresh plug-in per image: it keeps its first checksum verdict for the
    // life of its object, so one loaded copy could judge only one image.
    if (!plugin.Load(ctx.plugin, c.error)) {
        // Without the plug-in there is no report, so "checked" is the only rule that fails and the
        // error text carries the reason.
        c.failed = 1u << kChecked;
        return c;
    }
    // Nothing of the plug-in's log is shown; expanding each message would
    // cost more than the check.
    plugin.SetLogLevel(0);
    // Only what follows from the image: the fixed answers are the same for
    // every image and would only cost time.
    Questions questions;
    questions.fixedAnswers = false;
    const Report report = Inspect(plugin.spec(), plugin.param(), image, ctx.host, questions);
    plugin.Unload();
    const Lookup l(report);

    c.answered = true;
    // The report must contain these three numbers: operator[] on a const report has no defined
    // answer for a missing key, unlike Lookup.
    c.checksumResult = report["checksum"]["result"].get<int32_t>();
    c.checksumSecond = report["checksum"]["second_result"].get<int32_t>();
    c.eepromStatus = report["eeprom"]["status"].get<int32_t>();
    uint32_t &f = c.failed;
    f |= IsBlank(image) ? 1u << kNotBlank : 0;
    f |= l.Int("checksum.stored") != l.Int("checksum.computed") ? 1u << kChecksum : 0;
    // Module and vendor id are read from the image bytes themselves, not from the plug-in's
    // report.
    f |= image[kModuleIdAt] != kCheckedModuleId ? 1u << kModuleId : 0;
    f |= !KnownVendor(image[kVendorIdAt]) ? 1u << kVendorId : 0;
    const Report *serial = l.Find("serial.module.text");
    if (serial != nullptr && serial->is_string() && !serial->get<std::string>().empty()) {
        c.serial = serial->get<std::string>();
    } else {
        // The serial stays empty here, and Batch::Add leaves empty serials out of the duplicate
        // test.
        f |= 1u << kSerialPrintable;
    }
    const Report *fuse = l.Find("fuse_id.bytes");
    const Report *sn = l.Find("serial.module.bytes");
    // Compares the EEPROM's copy of the fuse id with the one the host placed; if either is missing
    // the rule fails.
    f |= (fuse == nullptr || sn == nullptr || *fuse != *sn) ? 1u << kFuseIdMatch : 0;
    AfRules(l, f);
    VaRules(l, f);
    // The plug-in's own verdict is a separate rule from the checksum comparison above, so a
    // disagreement between the two is visible.
    f |= c.checksumResult != 0 ? 1u << kPluginChecksum : 0;
    f |= c.eepromStatus != 0 ? 1u << kPluginEeprom : 0;
    if (ctx.numbers) {
        c.numbers = Numbers(l);
    }
    // Flattening all values is done only when something needs them: a comparison, or the golden
    // image's own check, which passes keep.
    if (ctx.haveGolden || keep != nullptr) {
        const Values values = ImageValues(report);
        if (ctx.haveGolden) {
            Differences(ctx, values, c);
        }
        if (keep != nullptr) {
            *keep = values;
        }
    }
    return c;
}

// ---------------------------------------------------------------------------
// Worker to parent: length-prefixed records over a pipe.

class Encoder {
public:
    // Numbers are written as they lie in memory. That suffices because writer and reader are forks
    // of the same process on the same machine.
    void U32(uint32_t v) { Raw(&v, sizeof(v)); }
    void I32(int32_t v) { Raw(&v, sizeof(v)); }
    void F64(double v) { Raw(&v, sizeof(v)); }
    void Str(const std::string &s)
    {
        U32(static_cast<uint32_t>(s.size()));
        Raw(s.data(), s.size());
    }
    std::string Finish()
    {
        // The prefix counts the payload without its own 4 bytes: 40 bytes of fields make a record
        // of 44. Worker::ReadRecord depends on this.
        const uint32_t n = static_cast<uint32_t>(buf_.size());
        return std::string(reinterpret_cast<const char *>(&n), sizeof(n)) + buf_;
    }

private:
    void Raw(const void *p, size_t n) { buf_.append(static_cast<const char *>(p), n); }
    std::string buf_;
};

class Decoder {
public:
    // Keeps a reference to the buffer, which must outlive the decoder. Each read first checks what
    // is left, so at_ never passes the end and the subtractions cannot wrap.
    explicit Decoder(const std::string &buf) : buf_(buf) {}
    bool U32(uint32_t &v) { return Raw(&v, sizeof(v)); }
    bool I32(int32_t &v) { return Raw(&v, sizeof(v)); }
    bool F64(double &v) { return Raw(&v, sizeof(v)); }
    bool Str(std::string &s)
    {
        uint32_t n = 0;
        if (!U32(n) || n > buf_.size() - at_) {
            return false;
        }
        s.assign(buf_, at_, n);
        at_ += n;
        return true;
    }

private:
    bool Raw(void *p, size_t n)
    {
        if (n > buf_.size() - at_) {
            return false;
        }
        std::memcpy(p, buf_.data() + at_, n);
        at_ += n;
        return true;
    }
    const std::string &buf_;
    size_t at_ = 0;
};

// Records carry no field names or tags, so the order and types here must match Decode exactly. The
// two lists are preceded by their element counts.
std::string Encode(const ImageCheck &c)
{
    Encoder e;
    e.U32(c.failed);
    e.Str(c.error);
    e.U32(c.answered ? 1 : 0);
    e.I32(c.checksumResult);
    e.I32(c.checksumSecond);
    e.I32(c.eepromStatus);
    e.Str(c.serial);
    e.U32(static_cast<uint32_t>(c.numbers.size()));
    for (double v : c.numbers) {
        e.F64(v);
    }
    e.U32(static_cast<uint32_t>(c.differences.size()));
    for (const auto &d : c.differences) {
        e.Str(d.key);
        e.Str(d.value);
        e.Str(d.golden);
    }
    return e.Finish();
}

// False when the record ends too early. The outcome may then be half filled, which is why RunCheck
// replaces it with an empty one.
bool Decode(const std::string &buf, ImageCheck &c)
{
    Decoder d(buf);
    uint32_t answered = 0;
    uint32_t n = 0;
    if (!d.U32(c.failed) || !d.Str(c.error) || !d.U32(answered) || !d.I32(c.checksumResult) ||
        !d.I32(c.checksumSecond) || !d.I32(c.eepromStatus) || !d.Str(c.serial) || !d.U32(n)) {
        return false;
    }
    c.answered = answered != 0;
    c.numbers.resize(n);
    for (double &v : c.numbers) {
        if (!d.F64(v)) {
            return false;
        }
    }
    if (!d.U32(n)) {
        return false;
    }
    c.differences.resize(n);
    for (auto &diff : c.differences) {
        if (!d.Str(diff.key) || !d.Str(diff.value) || !d.Str(diff.golden)) {
            return false;
        }
    }
    return true;
}

// Records are sent and read in blocks: a pipe write and the switch to the
// reader for every image would cost more than the record's own handling.
constexpr size_t kRecordBlock = 4096;

// The parent's view of one child: its process, the read end of its pipe and the bytes received but
// not yet used.
struct Worker {
    pid_t pid = -1;
    int fd = -1;
    bool ended = false;
    std::string why;      // why its remaining files were not checked
    std::string received; // read from the pipe, not yet decoded
    size_t at = 0;        // the first byte of `received` not yet decoded

    // Until `received` holds `n` bytes from `at` on; false at the end of
    // the pipe or on a read error.
    bool Fill(size_t n)
    {
        // Used bytes are dropped only when more has to be read, so a block with many small records
        // is shifted once and not after each record.
        if (at > 0 && received.size() - at < n) {
            received.erase(0, at);
            at = 0;
        }
        char block[65536];
        while (received.size() - at < n) {
            // Blocks until the worker writes. A return of 0 means that the write end is closed,
            // normally because the worker has ended.
            const ssize_t r = read(fd, block, sizeof(block));
            if (r < 0 && errno == EINTR) {
                continue;
            }
            if (r <= 0) {
                return false;
            }
            received.append(block, static_cast<size_t>(r));
        }
        return true;
    }

    bool ReadRecord(ImageCheck &c)
    {
        uint32_t n = 0;
        if (!Fill(sizeof(n))) {
            return false;
        }
        std::memcpy(&n, received.data() + at, sizeof(n));
        // at is not moved past the prefix before this call, because Fill may shift the buffer and
        // reset at; prefix and payload are asked for together and skipped together below.
        if (!Fill(sizeof(n) + n)) {
            return false;
        }
        const std::string record = received.substr(at + sizeof(n), n);
        at += sizeof(n) + n;
        return Decode(record, c);
    }
};

// Runs in the child and does not return. With three workers, the one with first 1 checks files 1,
// 4, 7 and so on, and sends its records in that order.
[[noreturn]] void RunWorker(const Context &ctx, const std::vector<std::string> &files, size_t first, size_t step,
                            int fd)
{
    PluginHost plugin;
    std::string pending;
    for (size_t i = first; i < files.size(); i += step) {
        pending += Encode(CheckImage(ctx, plugin, files[i]));
        // The second test is true for the worker's last file, so a final block shorter than
        // kRecordBlock is sent too.
        if (pending.size() >= kRecordBlock || i + step >= files.size()) {
            if (!WriteAllFd(fd, pending)) {
                _exit(1);
            }
            pending.clear();
        }
    }
    // _exit skips the exit handlers and stdio buffers inherited from the parent, which must run
    // and be flushed only there.
    _exit(0);
}

// On failure w holds the workers that did start; stopping and reaping them is left to the caller.
bool StartWorkers(const Context &ctx, const std::vector<std::string> &files, size_t jobs, std::vector<Worker> &w)
{
    // Nothing buffered may be written twice by the children.
    std::fflush(stdout);
    std::fflush(stderr);
    for (size_t k = 0; k < jobs; ++k) {
        int p[2];
        if (pipe(p) != 0) {
            Complain(kTool, std::string("cannot start a worker: ") + std::strerror(errno));
            return false;
        }
        const pid_t pid = fork();
        if (pid < 0) {
            Complain(kTool, std::string("cannot start a worker: ") + std::strerror(errno));
            close(p[0]);
            close(p[1]);
            return false;
        }
        if (pid == 0) {
            close(p[0]);
            // The child inherits the read ends of the workers started before it. Kept open, they
            // would prevent those workers from noticing that the parent is gone.
            for (const Worker &other : w) {
                close(other.fd);
            }
            RunWorker(ctx, files, k, jobs, p[1]);
        }
        // If the parent kept its write end, a dead worker's pipe would never reach its end and
        // Fill would wait for ever; later children would inherit it as well.
        close(p[1]);
        w.emplace_back();
        w.back().pid = pid;
        w.back().fd = p[0];
    }
    return true;
}

// Takes the status that waitpid filled in and turns it into the text shown for each file the
// worker left unchecked.
std::string EndedWhy(int status)
{
    if (WIFSIGNALED(status)) {
        return "not checked: its worker process was ended by signal " + std::to_string(WTERMSIG(status));
    }
    return "not checked: its worker process ended early (exit status " +
           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
}

// ---------------------------------------------------------------------------
// The parent: output lines, summary, picture.

// Invalid UTF-8 in a file name becomes U+FFFD: JSON cannot carry it.
void JsonString(std::string &out, const std::string &s)
{
    out += Dump(Report(s));
}

// Gathers the outcomes in the parent. The order of use is SetGoldenNumbers if there is a golden
// image, OpenOutput, Add once per file, then Finish once.
class Batch {
public:
    Batch(const CheckOptions &o, const std::string &buildId) : o_(o), buildId_(buildId)
    {
        // The opening fields shared by all JSON lines, built once. The object is left open;
        // JsonLine and JsonSummary append their own fields and the closing brace.
        header_ = "{\"schema\":" + std::to_string(kSchemaVersion) + ",\"tool_version\":";
        JsonString(header_, ToolVersion());
        header_ += ",\"plugin_build_id\":";
        JsonString(header_, buildId);
        histograms_.resize(HistogramKeys().size());
        for (size_t i = 0; i < histograms_.size(); ++i) {
            histograms_[i].key = HistogramKeys()[i];
        }
    }

    void SetGoldenNumbers(const std::vector<double> &numbers)
    {
        for (size_t i = 0; i < numbers.size() && i < histograms_.size(); ++i) {
            if (!std::isnan(numbers[i])) {
                histograms_[i].golden = numbers[i];
            }
        }
    }

    void Add(const std::string &file, ImageCheck &c)
    {
        // Done first, because the bit it may set has to be in place before the counting and the
        // pass test. The first file with a serial passes and each later one fails: of A, B, A only
        // the third does. A worker sees only its share of the files and could not tell.
        if (!c.serial.empty() && !serials_.insert(c.serial).second) {
            c.failed |= 1u << kSerialUnique;
        }
        ++files_;
        std::string rules;
        for (unsigned r = 0; r < kRuleCount; ++r) {
            if (c.failed & (1u << r)) {
                ++ruleCounts_[r];
                rules += (rules.empty() ? "" : " ") + RuleNames()[r];
            }
        }
        if (c.failed == 0) {
            // Failures and histogram values are kept only for the page; without one, the counts
            // and the set of serials are all that the summary needs.
            ++passed_;
        } else if (!o_.report.empty()) {
            failures_.push_back({file, rules, c.error});
        }
        for (const auto &d : c.differences) {
            ++differenceCounts_[d.key];
        }
        for (size_t i = 0; i < c.numbers.size() && i < histograms_.size(); ++i) {
            if (!std::isnan(c.numbers[i]) && !o_.report.empty()) {
                histograms_[i].values.push_back(c.numbers[i]);
            }
        }
        out_.Write(o_.json ? JsonLine(file, c) : TextLine(file, c, rules));
    }

    bool OpenOutput()
    {
        std::string error;
        return out_.Open("-", error);
    }

    // The summary, then the page; false when anything was lost.
    bool Finish()
    {
        // Taken once, so the summary and the page show the same time.
        const std::string now = o_.time ? Now() : "";
        out_.Write(o_.json ? JsonSummary(now) : TextSummary());
        std::string error;
        // A failure here is remembered but does not stop the page from being written.
        bool ok = out_.Close(error);
        if (!ok) {
            Complain(kTool, error);
        }
        if (!o_.report.empty()) {
            BatchPicture p;
            p.toolVersion = ToolVersion();
            p.buildId = buildId_;
            p.golden = o_.golden;
            p.time = now;
            p.files = files_;
            p.passed = passed_;
            for (unsigned r = 0; r < kRuleCount; ++r) {
                p.rules.emplace_back(RuleNames()[r], ruleCounts_[r]);
            }
            // The lists are moved out, not copied, which leaves the batch unfit for a second
            // Finish.
            p.failures = std::move(failures_);
            p.histograms = std::move(histograms_);
            Output page;
            if (!page.Open(o_.report, error)) {
                Complain(kTool, error);
                return false;
            }
            page.Write(RenderHtmlReport(p));
            if (!page.Close(error)) {
                Complain(kTool, error);
                ok = false;
            }
        }
        return ok;
    }

    bool AllPassed() const { return passed_ == files_; }

private:
    static std::string Now()
    {
        char buf[32] = "";
        const time_t t = time(nullptr);
        struct tm tmv {};
        if (localtime_r(&t, &tmv) != nullptr) {
            strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tmv);
        }
        return buf;
    }

    // A failed file reads like "FAIL  a.bin  checksum af_order", followed by the error text or the
    // differing keys if there are any.
    std::string TextLine(const std::string &file, const ImageCheck &c, const std::string &rules) const
    {
        std::string line = (c.failed == 0 ? "PASS  " : "FAIL  ") + Printable(file);
        if (!rules.empty()) {
            line += "  " + rules;
        }
        if (!c.error.empty()) {
            line += ": " + Printable(c.error);
        }
        if (!c.differences.empty()) {
            line += "  differs:";
            for (const auto &d : c.differences) {
                line += " " + d.key;
            }
        }
        return line + "\n";
    }

    std::string JsonLine(const std::string &file, const ImageCheck &c) const
    {
        std::string s = header_ + ",\"kind\":\"check\",\"file\":";
        JsonString(s, file);
        s += c.failed == 0 ? ",\"result\":\"PASS\",\"failed_rules\":[" : ",\"result\":\"FAIL\",\"failed_rules\":[";
        bool first = true;
        for (unsigned r = 0; r < kRuleCount; ++r) {
            if (c.failed & (1u << r)) {
                s += first ? "\"" : ",\"";
                s += RuleNames()[r] + "\"";
                first = false;
            }
        }
        s += "],\"error\":";
        if (c.error.empty()) {
            s += "null";
        } else {
            JsonString(s, c.error);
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
                // Both values are already JSON text from Dump, so they go in unquoted; passing
                // them through JsonString would turn numbers into strings.
                s += ",\"value\":" + d.value + ",\"golden\":" + d.golden + "}";
            }
            s += "]";
        }
        return s + "}\n";
    }

    // Lists only the rules that failed somewhere. A file counts once under each rule it fails, so
    // these counts can add up to more than the number of failed files.
    std::string TextSummary() const
    {
        std::string s = std::to_string(files_) + " files checked: " + std::to_string(passed_) + " passed, " +
                        std::to_string(files_ - passed_) + " failed\n";
        for (unsigned r = 0; r < kRuleCount; ++r) {
            if (ruleCounts_[r] > 0) {
                char line[96];
                std::snprintf(line, sizeof(line), "  %-18s %zu\n", RuleNames()[r].c_str(), ruleCounts_[r]);
                s += line;
            }
        }
        if (!o_.golden.empty()) {
            s += "differences from the golden image " + Printable(o_.golden) + ", by key:\n";
            for (const auto &[key, n] : differenceCounts_) {
                s += "  " + key + " " + std::to_string(n) + "\n";
            }
        }
        return s;
    }

    std::string JsonSummary(const std::string &now) const
    {
        std::string s = header_ + ",\"kind\":\"summary\",\"files\":" + std::to_string(files_) +
                        ",\"passed\":" + std::to_string(passed_) +
                        ",\"failed\":" + std::to_string(files_ - passed_) + ",\"rules\":{";
        // Unlike the text summary, rules with a count of 0 are listed too, so the object has the
        // same keys in each run.
        for (unsigned r = 0; r < kRuleCount; ++r) {
            s += (r == 0 ? "\"" : ",\"") + RuleNames()[r] + "\":" + std::to_string(ruleCounts_[r]);
        }
        s += "},\"golden\":";
        if (o_.golden.empty()) {
            s += "null";
        } else {
            JsonString(s, o_.golden);
            s += ",\"differences\":{";
            bool first = true;
            for (const auto &[key, n] : differenceCounts_) {
                s += first ? "" : ",";
                JsonString(s, key);
                s += ":" + std::to_string(n);
                first = false;
            }
            s += "}";
        }
        if (o_.time) {
            s += ",\"time\":";
            JsonString(s, now);
        }
        return s + "}\n";
    }

    // A reference, so the options must outlive the batch.
    const CheckOptions &o_;
    std::string buildId_;
    std::string header_;
    Output out_;
    size_t files_ = 0;
    size_t passed_ = 0;
    size_t ruleCounts_[kRuleCount] = {};
    // An ordered map, so the keys come out sorted and the summary does not depend on which
    // difference was met first.
    std::map<std::string, size_t> differenceCounts_;
    std::unordered_set<std::string> serials_;
    std::vector<BatchPicture::Failure> failures_;
    std::vector<BatchPicture::Histogram> histograms_;
};

} // namespace

// The position in this list is the rule's bit number, so the names must follow the order of enum
// Rule and match it in count.
const std::vector<std::string> &RuleNames()
{
    static const std::vector<std::string> names = {
        "readable",    "size",     "checked",  "not_blank", "checksum", "module_id",       "vendor_id",
        "serial_printable", "serial_unique", "fuse_id_match", "af_range", "af_order", "va_range", "va_order",
        "plugin_checksum", "plugin_eeprom"};
    return names;
}

// Built once from Fields(), so a new numeric field gets a histogram without a change here. Numbers
// and Batch both rely on this order.
const std::vector<std::string> &HistogramKeys()
{
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k = {"checksum.stored_minus_computed"};
        for (const Field &f : Fields()) {
            const bool numeric = f.kind == FieldKind::U8 || f.kind == FieldKind::U16BE || f.kind == FieldKind::S16BE;
            // Second names are left out so that the same bytes are not drawn twice, and the stored
            // checksum because its difference from the computed one is already the first key.
            if (numeric && !IsAlias(f) && f.key != "checksum.stored") {
                k.push_back(f.key);
            }
        }
        // These values have no entry in Fields(), so their keys are added by hand.
        k.push_back("vcm.start_code");
        k.push_back("vcm.end_code");
        for (int i = 0; i < 6; ++i) {
            k.push_back("virtual_apertures.entries[" + std::to_string(i) + "].code");
        }
        return k;
    }();
    return keys;
}

// Returns 0 when all files passed and the output was written, 2 when the golden image cannot be
// used, and 1 otherwise.
int RunCheck(const CheckOptions &o)
{
    Context ctx;
    ctx.plugin = o.plugin;
    ctx.host = o.host;
    ctx.numbers = !o.report.empty();
    PluginHost plugin;
    std::string why;
    // A trial load: it supplies the build id and reports an unusable plug-in once, not again for
    // each file.
    if (!plugin.Load(o.plugin, why)) {
        Complain(kTool, why);
        return 1;
    }
    const std::string buildId = plugin.buildId();
    plugin.Unload();
    Batch batch(o, buildId);
    if (!o.golden.empty()) {
        const ImageCheck g = CheckImage(ctx, plugin, o.golden, &ctx.golden);
        // Only an image that could not be checked is refused; a golden image that breaks rules is
        // still used for comparison.
        if (!g.error.empty()) {
            Complain(kTool, "golden image " + o.golden + ": " + g.error);
            return 2;
        }
        // Set only now, so that the golden image's own check above did not try to compare it with
        // itself.
        ctx.haveGolden = true;
        for (size_t i = 0; i < ctx.golden.size(); ++i) {
            ctx.goldenIndex.emplace(ctx.golden[i].first, i);
        }
        batch.SetGoldenNumbers(g.numbers);
    }
    if (!batch.OpenOutput()) {
        return 1;
    }
    // At least one worker is asked for, but never more than there are files; with no files there
    // are no workers and the loop below does nothing.
    const size_t jobs = std::min(static_cast<size_t>(o.jobs > 0 ? o.jobs : 1), o.files.size());
    std::vector<Worker> workers;
    // All or nothing: each worker's share was fixed by the full number of jobs, so the files
    // cannot be covered by only some of them. Those already started are stopped and waited for.
    if (!StartWorkers(ctx, o.files, jobs, workers)) {
        for (Worker &w : workers) {
            kill(w.pid, SIGTERM);
            close(w.fd);
            waitpid(w.pid, nullptr, 0);
        }
        workers.clear();
    }
    for (size_t i = 0; i < o.files.size(); ++i) {
        ImageCheck c;
        if (workers.empty()) {
            c.failed = 1u << kChecked;
            c.error = "not checked: no worker process could be started";
        } else {
            // The same distribution as in RunWorker: with three workers, file 7 is the third
            // record of worker 1. Reading in file order keeps the output in the order of the
            // input, whichever worker is faster.
            Worker &w = workers[i % workers.size()];
            if (!w.ended && !w.ReadRecord(c)) {
                int status = 0;
                waitpid(w.pid, &status, 0);
                // From now on the worker's remaining files all get the same reason, and neither
                // its pipe nor its process is asked again.
                w.ended = true;
                w.why = EndedWhy(status);
                c = ImageCheck();
            }
            if (w.ended) {
                c.failed = 1u << kChecked;
                c.error = w.why;
            }
        }
        batch.Add(o.files[i], c);
    }
    for (Worker &w : workers) {
        // Closed before the wait, so a worker still trying to write gets an error and cannot block
        // the parent.
        close(w.fd);
        if (!w.ended) {
            int status = 0;
            waitpid(w.pid, &status, 0);
        }
    }
    const bool written = batch.Finish();
    return written && batch.AllPassed() ? 0 : 1;
}

} // namespace otptool
