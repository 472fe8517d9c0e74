/*
 * Judges one dump at a time: CheckImage reads the file, has the plug-in answer questions about it
 * and turns the answers into failures, numbers for the plots and differences from a golden image.
 * A dump that cannot be read or a plug-in that cannot be loaded ends the check early. Otherwise
 * the raw bytes and the report are bundled in Facts and handed to the check functions of the
 * kRules table, which return an empty string for a pass and the reason for a failure. Dotted keys
 * tie the parts together: Lookup resolves them, PageKeys lists the plotted ones and Comparison
 * builds them as it walks.
 */
#include "rules.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string_view>

#include "image_file.h"
#include "otp_image.h"

namespace otptool {

namespace {

// The module makers the plug-in knows by name (GetSensorType's numbers); a
// module's vendor id is the maker's number.
constexpr int kKnownVendors[] = {2, 3, 5, 6, 8, 9, 10, 11, 12};
constexpr size_t kAfPoints = 4;
constexpr size_t kApertureStops = 4;

// `digits` is a minimum: Hex(0x4E, 4) gives 0x004E and a larger value prints in full. The -1 that
// the checksum message uses for a missing value prints as 0x and sixteen F.
std::string Hex(long long v, int digits)
{
    char buf[24];
    std::snprintf(buf, sizeof(buf), "0x%0*llX", digits, v);
    return buf;
}

// An image's values by their report keys ("af_calib.points[0].lens_pos"),
// found in the report itself: flattening every value would cost more than
// the few that the rules read.
class Lookup {
public:
    explicit Lookup(const Report &report) : report_(report) {}
    // The leaf at `key`, or nullptr.
    const Report *Find(const std::string &key) const
    {
        // One step per name or index: "af_calib.points[0].lens_pos" goes through af_calib, points,
        // element 0 and lens_pos. The first step that finds nothing ends the walk with nullptr; an
        // empty key yields the report itself.
        const Report *v = &report_;
        const char *const end = key.data() + key.size();
        for (const char *p = key.data(); v != nullptr && p < end;) {
            if (*p == '[') {
                size_t i = 0;
                // An index has to be digits closed by "]": "[]", "[x]", an unclosed "[3" or index
                // 4 in an array of four all give nullptr.
                const auto [close, ec] = std::from_chars(p + 1, end, i);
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
                // On a value that is no object find returns end(), so a key that goes on past a
                // leaf gives nullptr instead of an exception.
                const auto it = v->find(std::string_view(name, static_cast<size_t>(p - name)));
                v = it != v->end() ? &*it : nullptr;
            }
        }
        return v;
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
    std::string Text(const std::string &key) const
    {
        const Report *v = Find(key);
        return v != nullptr && v->is_string() ? v->get<std::string>() : "";
    }

private:
    const Report &report_;
};

} // namespace

// The input shared by the checks. It holds references, so it is valid just as long as the image
// and report in CheckImage. It is built after ReadDump has refused files of the wrong size, which
// is why the checks read fixed offsets without testing the length.
struct Facts {
    const std::vector<uint8_t> &image;
    const Report &report;
    Lookup l;
};

namespace {

std::string NotBlank(const Facts &f)
{
    const uint8_t first = f.image[0];
    if (first != 0x00 && first != 0xFF) {
        return "";
    }
    // Stops at the first differing byte, so an ordinary dump costs a few steps. Bytes behind the
    // EEPROM are left out: a dump with a blank EEPROM fails even if the bytes after it hold data.
    for (size_t i = 1; i < kEepromSize; ++i) {
        if (f.image[i] != first) {
            return "";
        }
    }
    return "0x0000-0xDFFF all " + Hex(first, 2);
}

std::string Checksum(const Facts &f)
{
    const auto stored = f.l.Int("checksum.stored");
    const auto computed = f.l.Int("checksum.computed");
    if (stored && computed && *stored == *computed) {
        return "";
    }
    return "stored " + Hex(stored.value_or(-1), 4) + ", computed " + Hex(computed.value_or(-1), 4);
}

std::string ModuleId(const Facts &f)
{
    const uint8_t id = f.image[kModuleIdAt];
    return id == kCheckedModuleId ? "" : Hex(id, 2) + ", not " + Hex(kCheckedModuleId, 2);
}

std::string VendorId(const Facts &f)
{
    const int v = f.image[kVendorIdAt];
    std::string known;
    for (int k : kKnownVendors) {
        if (k == v) {
            return "";
        }
        known += (known.empty() ? "" : " ") + std::to_string(k);
    }
    return std::to_string(v) + " (" + Hex(v, 2) + "), none of " + known;
}

std::string SerialPrintable(const Facts &f)
{
    if (!f.l.Text("serial.module.text").empty()) {
        return "";
    }
    // An optional is compared with 0 here: a missing result also differs from 0 and is reported as
    // -1. The checks of af_calib and aperture below use the same form.
    if (f.l.Int("serial.module.result") != 0) {
        return "GetSN returned " + std::to_string(f.l.Int("serial.module.result").value_or(-1));
    }
    const std::string bytes = f.l.Text("serial.module.bytes");
    // The bytes are text here. Zeros and blanks alone, or no text at all, read as "empty", while
    // "41 00" would give "not printable: 41 00".
    return bytes.find_first_not_of("0 ") == std::string::npos ? "empty" : "not printable: " + bytes;
}

std::string TextOrBytes(const Facts &f, const std::string &block)
{
    const std::string text = f.l.Text(block + ".text");
    return !text.empty() ? "\"" + text + "\"" : f.l.Text(block + ".bytes");
}

std::string FuseIdMatch(const Facts &f)
{
    // The bytes are compared, not the text, so ids that are not printable can match too; a missing
    // value on either side fails the rule. The readable text serves the message alone.
    const Report *fuse = f.l.Find("fuse_id.bytes");
    const Report *sn = f.l.Find("serial.module.bytes");
    if (fuse != nullptr && sn != nullptr && *fuse == *sn) {
        return "";
    }
    return "EEPROM's (0x7DFF) " + TextOrBytes(f, "fuse_id") + ", sensor's (0xE002) " +
           TextOrBytes(f, "serial.module");
}

std::string Point(size_t i, const char *field)
{
    return "points[" + std::to_string(i) + "]." + field;
}

std::string AfRange(const Facts &f)
{
    if (f.l.Int("af_calib.result") != 0) {
        return "GetOtpInfo 35 returned " + std::to_string(f.l.Int("af_calib.result").value_or(-1));
    }
    for (size_t i = 0; i < kAfPoints; ++i) {
        const auto pos = f.l.Int("af_calib." + Point(i, "lens_pos"));
        if (!pos) {
            return Point(i, "lens_pos") + " missing";
        }
        // Both limits are allowed values. The first bad point ends the check, so the reason names
        // one value: 1024 in point 0 gives "points[0].lens_pos 1024 outside 0..1023".
        if (*pos < kLensPosMin || *pos > kLensPosMax) {
            return Point(i, "lens_pos") + " " + std::to_string(*pos) + " outside " + std::to_string(kLensPosMin) +
                   ".." + std::to_string(kLensPosMax);
        }
    }
    return "";
}

// AF points run from infinity to macro: distances fall, positions rise.
std::string AfOrder(const Facts &f)
{
    if (f.l.Int("af_calib.result") != 0) {
        return "GetOtpInfo 35 returned " + std::to_string(f.l.Int("af_calib.result").value_or(-1));
    }
    std::optional<long long> prevPos;
    std::optional<long long> prevDist;
    for (size_t i = 0; i < kAfPoints; ++i) {
        const auto pos = f.l.Int("af_calib." + Point(i, "lens_pos"));
        const auto dist = f.l.Int("af_calib." + Point(i, "target_distance"));
        if (!pos || !dist) {
            return Point(i, "") + " missing";
        }
        if (*dist <= 0) {
            return Point(i, "target_distance") + " " + std::to_string(*dist) + " not positive";
        }
        // Equal values fail as well: positions 200, 360, 360 stop at "points[2].lens_pos 360 not
        // above points[1].lens_pos 360". The first point has no predecessor and skips both
        // comparisons.
        if (prevPos && *pos <= *prevPos) {
            return Point(i, "lens_pos") + " " + std::to_string(*pos) + " not above " + Point(i - 1, "lens_pos") +
                   " " + std::to_string(*prevPos);
        }
        if (prevDist && *dist >= *prevDist) {
            return Point(i, "target_distance") + " " + std::to_string(*dist) + " not below " +
                   Point(i - 1, "target_distance") + " " + std::to_string(*prevDist);
        }
        prevPos = pos;
        prevDist = dist;
    }
    return "";
}

std::string Entry(size_t i, const char *field)
{
    return "entries[" + std::to_string(i) + "]." + field;
}

std::string VaRange(const Facts &f)
{
    if (f.l.Int("aperture.result") != 0) {
        return "GetOtpInfo 6 returned " + std::to_string(f.l.Int("aperture.result").value_or(-1));
    }
    for (size_t i = 0; i < kApertureStops; ++i) {
        for (const char *which : {"code_first", "code_second"}) {
            const auto code = f.l.Int("aperture." + Entry(i, which));
            if (!code) {
                return Entry(i, which) + " missing";
            }
            if (*code > kApertureCodeMax) {
                return Entry(i, which) + " " + std::to_string(*code) + " above " + std::to_string(kApertureCodeMax);
            }
        }
    }
    return "";
}

// Per stop the first code is at most the second, and the stops f/1.4 to
// f/4.0 follow each other without overlapping.
std::string VaOrder(const Facts &f)
{
    if (f.l.Int("aperture.result") != 0) {
        return "GetOtpInfo 6 returned " + std::to_string(f.l.Int("aperture.result").value_or(-1));
    }
    // One running value carries over from stop to stop, so a single comparison covers the order
    // within a stop and between stops. The first code is compared with 0.
    long long prev = 0;
    std::string prevName;
    for (size_t i = 0; i < kApertureStops; ++i) {
        for (const char *which : {"code_first", "code_second"}) {
            const auto code = f.l.Int("aperture." + Entry(i, which));
            if (!code) {
                return Entry(i, which) + " missing";
            }
            // Equal codes pass, unlike AF positions. With 2500 as the second code of entry 1 and
            // 2400 as the first of entry 2 the reason is "entries[2].code_first 2400 below
            // entries[1].code_second 2500".
            if (*code < prev) {
                return Entry(i, which) + " " + std::to_string(*code) + " below " + prevName + " " +
                       std::to_string(prev);
            }
            prev = *code;
            prevName = Entry(i, which);
        }
    }
    return "";
}

std::string PluginChecksum(const Facts &f)
{
    const long long r = f.l.Int("checksum.result").value_or(-1);
    return r == 0 ? "" : "GetOTPTestResult returned " + std::to_string(r);
}

std::string PluginEeprom(const Facts &f)
{
    const long long r = f.l.Int("eeprom.status").value_or(-1);
    return r == 0 ? "" : "GetE2promStatus returned " + std::to_string(r);
}

// The row number is the rule number that Fail records, so the rows have to stay in step with
// constants such as kSize. A null check marks a rule decided elsewhere: CheckImage records the
// first four itself, a crash cannot be judged from inside the process it ends, and serial_unique
// needs the other files of the run.
constexpr RuleSpec kRules[kRuleCount] = {
    {"readable", "the file cannot be read (missing, no permission, a read error)", nullptr},
    {"regular_file", "the name is no regular file (a FIFO, device, socket or directory); it is not opened", nullptr},
    {"size", "the file is not exactly 57,432 bytes", nullptr},
    {"checked", "the plug-in could not be loaded for it, or no worker process was left to check it", nullptr},
    {"plugin_crash", "the plug-in ended the process checking it (a signal, or an exit), twice", nullptr},
    {"not_blank", "the EEPROM content (0x0000-0xDFFF) is all 0x00 or all 0xFF", NotBlank},
    {"checksum", "the stored checksum (0x7DFD) differs from the computed one, whatever the module id", Checksum},
    {"module_id", "the module id (0x0003) is not 0x4E", ModuleId},
    {"vendor_id", "the vendor id (0x0004) is none of the makers the plug-in names", VendorId},
    {"serial_printable", "the module serial (GetSN) is empty or not printable ASCII", SerialPrintable},
    {"serial_unique", "an earlier file of the same run has the same module serial", nullptr},
    {"fuse_id_match", "the EEPROM's fuse id (0x7DFF) differs from the sensor's (0xE002)", FuseIdMatch},
    {"af_range", "an AF lens position is outside 0..1023, the VCM's 10-bit range", AfRange},
    {"af_order", "the AF lens positions do not rise or the target distances do not fall (or are not positive)",
     AfOrder},
    {"va_range", "an aperture code is above 4095, the end of the actuator's table", VaRange},
    {"va_order", "the aperture codes do not rise (within each stop and from f/1.4 to f/4.0)", VaOrder},
    {"plugin_checksum", "the plug-in's first GetOTPTestResult was not 0", PluginChecksum},
    {"plugin_eeprom", "the plug-in's GetE2promStatus was not 0 (EEPROM absent)", PluginEeprom},
};

// One number per entry of PageKeys, in the same order. A missing value becomes NaN instead of
// being left out, or the numbers after it would slide under the wrong keys.
std::vector<double> Numbers(const Lookup &l)
{
    std::vector<double> out;
    for (const std::string &key : PageKeys()) {
        std::optional<long long> v;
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

std::string Dump(const Report &v)
{
    // An indent of -1 puts the JSON on one line. The replace handler swaps invalid UTF-8 for
    // U+FFFD; the default handler would throw, and one odd byte in a string would end the
    // comparison.
    return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// The report blocks compared with the golden image, in the order in which their differences are
// listed. A block not named here is neither compared nor accepted by NamesAValue.
const char *const kImageBlocks[] = {"checksum", "eeprom", "module_info", "debug_info", "otp_value",
                                    "serial",   "vcm",    "af_calib",    "ois",        "aperture",
                                    "virtual_apertures", "sun_detect", "fuse_id"};

// The image and the golden image walked side by side: both reports come
// from the same questions, so their keys mostly agree, and a key's name is
// only spelled out where the values differ.
class Comparison {
public:
    Comparison(const std::unordered_set<std::string> &ignored, std::vector<ImageCheck::Difference> &out)
        : ignored_(ignored), out_(out)
    {
    }
    // Either side may be nullptr, meaning that the value is missing there. key_ holds the path to
    // the current value; each level appends its part and cuts back to `mark`, so the caller finds
    // the path unchanged.
    void Walk(const Report *a, const Report *g)
    {
        // Returning here drops the whole subtree: ignoring "fuse_id" also covers fuse_id.text and
        // fuse_id.bytes. The key has to match exactly, so ignoring "checksum.stored" leaves
        // checksum.result compared.
        if (!ignored_.empty() && ignored_.count(key_) != 0) {
            return;
        }
        const bool aTree = a != nullptr && a->is_structured();
        const bool gTree = g != nullptr && g->is_structured();
        if (!aTree && !gTree) {
            if (a == nullptr || g == nullptr || *a != *g) {
                out_.push_back({key_, a != nullptr ? Dump(*a) : "null", g != nullptr ? Dump(*g) : "null"});
            }
            return;
        }
        const size_t mark = key_.size();
        if ((a != nullptr && a->is_object()) || (g != nullptr && g->is_object())) {
            const Report *ao = a != nullptr && a->is_object() ? a : nullptr;
            const Report *go = g != nullptr && g->is_object() ? g : nullptr;
            // Both from the same questions, the keys mostly stand in the
            // same places: looked up only where they do not.
            bool aligned = ao != nullptr && go != nullptr && ao->size() == go->size();
            if (ao != nullptr) {
                auto next = go != nullptr ? go->begin() : ao->end();
                for (auto it = ao->begin(); it != ao->end(); ++it) {
                    const Report *gv = nullptr;
                    // Both objects are stepped through together. For {x, y} against {x, z} x
                    // matches in place, y is looked up and not found, and `aligned` turns false.
                    if (go != nullptr && next != go->end() && next.key() == it.key()) {
                        gv = &next.value();
                        ++next;
                    } else if (go != nullptr) {
                        aligned = false;
                        const auto gi = go->find(it.key());
                        gv = gi != go->end() ? &*gi : nullptr;
                    }
                    key_.append(".").append(it.key());
                    Walk(&it.value(), gv);
                    key_.resize(mark);
                }
            }
            // Equal sizes with every key matched in place leave no extra golden keys, so this pass
            // is skipped. Otherwise it walks just the keys the image lacks, such as z in the
            // example above, and repeats none.
            if (go != nullptr && !aligned) {
                for (auto it = go->begin(); it != go->end(); ++it) {
                    if (ao == nullptr || ao->find(it.key()) == ao->end()) {
                        key_.append(".").append(it.key());
                        Walk(nullptr, &it.value());
                        key_.resize(mark);
                    }
                }
            }
            return;
        }
        const size_t an = a != nullptr && a->is_array() ? a->size() : 0;
        const size_t gn = g != nullptr && g->is_array() ? g->size() : 0;
        // The longer array sets the count: with 4 elements against 6, elements 4 and 5 are
        // compared with a missing value. A side that is no array counts as length 0.
        for (size_t i = 0; i < std::max(an, gn); ++i) {
            key_.append("[").append(std::to_string(i)).append("]");
            Walk(i < an ? &(*a)[i] : nullptr, i < gn ? &(*g)[i] : nullptr);
            key_.resize(mark);
        }
    }
    void Block(const char *name, const Report &a, const Report &g)
    {
        const auto ai = a.find(name);
        const auto gi = g.find(name);
        key_ = name;
        Walk(ai != a.end() ? &*ai : nullptr, gi != g.end() ? &*gi : nullptr);
    }

private:
    const std::unordered_set<std::string> &ignored_;
    std::vector<ImageCheck::Difference> &out_;
    std::string key_;
};

} // namespace

void ImageCheck::Fail(unsigned rule, std::string why)
{
    failures.emplace_back(rule, std::move(why));
}

bool ImageCheck::Failed(unsigned rule) const
{
    for (const auto &f : failures) {
        if (f.first == rule) {
            return true;
        }
    }
    return false;
}

const RuleSpec *Rules()
{
    return kRules;
}

const std::vector<std::string> &PageKeys()
{
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k = {"checksum.stored_minus_computed"};
        for (const Field &f : Fields()) {
            const bool numeric = f.kind == FieldKind::U8 || f.kind == FieldKind::U16BE || f.kind == FieldKind::S16BE;
            // checksum.stored is left out because its distance from the computed value, first in
            // the list, takes its place.
            if (numeric && !IsAlias(f) && f.key != "checksum.stored") {
                k.push_back(f.key);
            }
        }
        k.push_back("vcm.start_code");
        k.push_back("vcm.end_code");
        for (int i = 0; i < 6; ++i) {
            k.push_back("virtual_apertures.entries[" + std::to_string(i) + "].code");
        }
        return k;
    }();
    return keys;
}

const std::vector<std::string> &DefaultIgnoredKeys()
{
    // Serials and fuse ids belong to the single module and the checksum follows the content, so
    // comparing them would report good dumps too. "serial.module" covers all the values below it.
    static const std::vector<std::string> keys = {"serial.module",   "serial.va",         "fuse_id",
                                                  "otp_value.fuseid", "checksum.stored", "checksum.computed"};
    return keys;
}

bool NamesAValue(const Report &report, const std::string &key)
{
    for (const char *b : kImageBlocks) {
        // The first match can decide, because no block name begins with another. A prefix is
        // enough here: "serialx" gets this far, but Find then returns nullptr. Trees such as
        // "serial.module" are accepted as well as leaves.
        if (key == b || key.compare(0, std::char_traits<char>::length(b), b) == 0) {
            return report.contains(b) && Lookup(report).Find(key) != nullptr;
        }
    }
    return false;
}

// Reads, loads, asks and judges, in this order. A failure in the first two steps returns with that
// one entry in `failures` and leaves `keep` untouched; otherwise `keep`, unless null, takes over
// the report.
ImageCheck CheckImage(const CheckContext &ctx, PluginHost &plugin, const std::string &file, Report *keep)
{
    ImageCheck c;
    // One buffer for all the images of a worker.
    static std::vector<uint8_t> image;
    std::string why;
    switch (ReadDump(file, image, why)) {
        case ReadStatus::Ok:
            break;
        case ReadStatus::NotRegular:
            c.Fail(kRegularFile, why);
            return c;
        case ReadStatus::WrongSize:
            c.Fail(kSize, why);
            return c;
        case ReadStatus::Unreadable:
            c.Fail(kReadable, why);
            return c;
    }
    // A fresh plug-in per image: it keeps its first checksum verdict for the
    // life of its object, so one loaded copy could judge only one image.
    if (!plugin.Load(ctx.plugin, why)) {
        c.Fail(kChecked, why);
        return c;
    }
    // Nothing of the plug-in's log is shown; expanding each message would
    // cost more than the check.
    plugin.SetLogLevel(0);
    // Only what follows from the image: the fixed answers are the same for
    // every image and would only cost time.
    Questions questions;
    questions.fixedAnswers = false;
    Report report = Inspect(plugin.spec(), plugin.param(), image, ctx.host, questions);
    plugin.Unload();

    const Facts facts{image, report, Lookup(report)};
    c.answered = true;
    // get throws if one of these is missing, so Inspect has to deliver all three for any image
    // that gets here, even a blank one.
    c.checksumResult = report["checksum"]["result"].get<int32_t>();
    c.checksumSecond = report["checksum"]["second_result"].get<int32_t>();
    c.eepromStatus = report["eeprom"]["status"].get<int32_t>();
    c.serial = facts.l.Text("serial.module.text");
    // The remaining checks run even after one has failed, so a dump can have several reasons, in
    // rule order: the bad sample of the report test fails both checksum and plugin_checksum.
    for (unsigned r = 0; r < kRuleCount; ++r) {
        if (kRules[r].check != nullptr) {
            std::string reason = kRules[r].check(facts);
            if (!reason.empty()) {
                c.Fail(r, std::move(reason));
            }
        }
    }
    if (ctx.numbers) {
        c.numbers = Numbers(facts.l);
    }
    if (ctx.golden != nullptr) {
        Comparison cmp(ctx.ignored, c.differences);
        for (const char *b : kImageBlocks) {
            cmp.Block(b, report, *ctx.golden);
        }
    }
    // Last, because the facts and the comparison above read `report` through references; moving it
    // earlier would empty it under them.
    if (keep != nullptr) {
        *keep = std::move(report);
    }
    return c;
}

} // namespace otptool
