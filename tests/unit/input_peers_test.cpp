// glibc's scanf conformance records (tests/data/glibc-scanf-format/), run
// through sscanf_s and through fscanf_s on a temporary file. Each record is
// one conversion followed by %lln; the input continues with the ':' that
// ends its field. Records that do not apply to our language are skipped by
// rule; the rest must agree or be listed below as a departure, with the
// reason. A record file that is missing, empty or not listed fails the test.
#include "guardex.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using r274test::GuardedBuffer;

// The folder and the two name parts must fit the files on disk: prefix, type, a dash, conversion
// and suffix give names like tst-scanf-format-uint-x.input. LoadRecords strips prefix and suffix
// again to get "uint-x".
const std::string kRecordDir = std::string(R274_TEST_DATA_DIR) + "/glibc-scanf-format";
constexpr char kRecordPrefix[] = "tst-scanf-format-";
constexpr char kRecordSuffix[] = ".input";

// Every record file the folder holds: target type, then the conversions
// recorded for it.
const struct {
    // Each name here also needs an entry in the map in TypeOf, whose at() throws on an unknown
    // type.
    const char *type;
    std::vector<const char *> conversions;
} kRecordFiles[] = {
    {"c", {"c", "s"}},
    {"char", {"d", "i"}},
    {"short", {"d", "i"}},
    {"int", {"d", "i"}},
    {"long", {"d", "i"}},
    {"llong", {"d", "i"}},
    {"uchar", {"o", "u", "x", "xx"}},
    {"ushort", {"o", "u", "x", "xx"}},
    {"uint", {"o", "u", "x", "xx"}},
    {"ulong", {"o", "u", "x", "xx"}},
    {"ullong", {"o", "u", "x", "xx"}},
    {"float", {"e", "ee", "f", "ff", "g", "gg"}},
    {"double", {"e", "ee", "f", "ff", "g", "gg"}},
};

// One line of a record file, split at its colons by LoadRecords: format, input, result, count and,
// when present, the matched text.
struct Record {
    std::string file; // e.g. "uint-x"
    int line;
    std::string fmt;
    std::string input;
    int result;
    // What %lln should store. A record with -1 agrees with a scan that never reached %lln, because
    // Outcome starts its own count at -1.
    long long count;
    std::string match;
};

enum class Target { CharArray, Int, Float };

// Drives the whole run of a record: Run sizes the destination from bytes, Compare reads it back by
// target. Only integer targets consult isSigned.
struct TypeInfo {
    Target target;
    int bytes;
    bool isSigned;
};

TypeInfo TypeOf(const std::string &file)
{
    const std::string type = file.substr(0, file.find('-'));
    // The sizes are those of a 64-bit target where long has 8 bytes, and Run allocates integer and
    // floating destinations by them.
    static const std::map<std::string, TypeInfo> types = {
        {"c", {Target::CharArray, 1, false}},    {"char", {Target::Int, 1, true}},
        {"uchar", {Target::Int, 1, false}},      {"short", {Target::Int, 2, true}},
        {"ushort", {Target::Int, 2, false}},     {"int", {Target::Int, 4, true}},
        {"uint", {Target::Int, 4, false}},       {"long", {Target::Int, 8, true}},
        {"ulong", {Target::Int, 8, false}},      {"llong", {Target::Int, 8, true}},
        {"ullong", {Target::Int, 8, false}},     {"float", {Target::Float, 4, true}},
        {"double", {Target::Float, 8, true}},
    };
    return types.at(type);
}

// Departures of our language from glibc on applicable records, by class,
// each with its reason. Every record of a class is expected to differ, and
// every class must meet at least one record.
struct Departure {
    const char *name;
    const char *reason;
    // A width of 0 means the format gives none, as WidthOf returns it.
    bool (*applies)(const std::string &file, const std::string &fmt, const std::string &input, int width);
};

// The text a conversion sees: leading white space is skipped before the
// width starts counting.
std::string FieldText(const std::string &input)
{
    // Input of white space alone has no such position and gives an empty text, so callers must
    // check for empty before indexing.
    const size_t p = input.find_first_not_of(" \t\n\v\f\r");
    return p == std::string::npos ? std::string() : input.substr(p);
}

bool EndsWith(const std::string &s, const char *suffix)
{
    // The length test comes first because s.size() - n would wrap around for a string shorter than
    // the suffix.
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// DepartureFor takes the first entry that applies, so a record counts towards one class only and
// the order decides which.
const Departure kDepartures[] = {
    {"%F", "F is a size letter in our language (ignored) where a conversion of ours follows it; here the "
           "%lln after it does not, so this is C's %F, which our engine does not implement: a format error",
     [](const std::string &file, const std::string &, const std::string &, int) { return EndsWith(file, "-ff"); }},
    {"%i with 0b", "our %i knows the prefixes 0x and 0 only; C23's binary prefix 0b reads as the octal number 0 "
                   "followed by the letter b",
     [](const std::string &file, const std::string &, const std::string &input, int width) {
         const std::string text = FieldText(input);
         const size_t p = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
         // p is the index of the 0, after an optional sign. On "+0b1" a width of 2 leaves only
         // "+0", where both sides agree, so the test below needs 1 + 1 < width; a width of 3 lets
         // the b in.
         const bool prefix = text.compare(p, 2, "0b") == 0 || text.compare(p, 2, "0B") == 0;
         // Only where the width lets glibc see the b.
         return EndsWith(file, "-i") && prefix && (width == 0 || static_cast<int>(p) + 1 < width);
     }},
    {"width inside the exponent", "the field width ends the text right after the exponent letter or its "
                                  "sign: our field converts the number before it, glibc reports no match",
     [](const std::string &file, const std::string &, const std::string &input, int width) {
         if (file.rfind("float", 0) != 0 && file.rfind("double", 0) != 0) {
             return false;
         }
         const std::string text = FieldText(input);
         // A width that covers the whole text cuts nothing, so the exponent is complete or ends by
         // itself.
         if (width <= 0 || static_cast<size_t>(width) >= text.size()) {
             return false;
         }
         std::string cut = text.substr(0, static_cast<size_t>(width));
         // Removing one trailing sign lets both cuts meet the same test: "1e+5" at width 3 gives
         // "1e+", then "1e", and at width 2 it gives "1e" directly.
         if (!cut.empty() && (cut.back() == '+' || cut.back() == '-')) {
             cut.pop_back();
         }
         return !cut.empty() && (cut.back() == 'e' || cut.back() == 'E');
     }},
};

// Records whose INPUT, within the width, spells a 0x prefix without a hex
// digit after it: our %x and %i take the prefix and then find no number,
// glibc takes the 0 as the number.
bool BarePrefix(const Record &record, int width)
{
    // A copy, because the input is trimmed here while the caller still reports and runs the record
    // as it was read.
    Record r = record;
    r.input = FieldText(r.input);
    const char conv = r.fmt.back();
    if (conv != 'x' && conv != 'X' && conv != 'i') {
        return false;
    }
    size_t p = 0;
    if (!r.input.empty() && (r.input[0] == '+' || r.input[0] == '-')) {
        p = 1;
    }
    // The size is tested first, which keeps both index accesses in range for inputs such as "0" or
    // "+".
    if (r.input.size() < p + 2 || r.input[p] != '0' || (r.input[p + 1] != 'x' && r.input[p + 1] != 'X')) {
        return false;
    }
    // Without a width the limit lies past the end of the text, so it can never be what cuts the
    // prefix off.
    const size_t limit = width > 0 ? static_cast<size_t>(width) : r.input.size() + 1;
    // "0x1" at width 2 is bare because the limit falls right after the x; at width 3 the 1 is seen
    // and it is not. "0xg" is bare at widths that reach the g too, as g is no hex digit.
    return p + 2 >= limit || p + 2 >= r.input.size() || !std::isxdigit(static_cast<unsigned char>(r.input[p + 2]));
}

int WidthOf(const std::string &fmt)
{
    // Starts after the '%' and steps over a '*', so "%*5d" gives 5 and "%d" gives 0.
    size_t i = 1;
    if (i < fmt.size() && fmt[i] == '*') {
        ++i;
    }
    int w = 0;
    while (i < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[i]))) {
        w = w * 10 + (fmt[i++] - '0');
    }
    return w;
}

// Whether the number C would read from INPUT fits the target type.
bool FitsTarget(const Record &r, const TypeInfo &t, int width)
{
    const std::string field = FieldText(r.input);
    // The width is applied after the leading white space is gone, and it counts the sign and
    // prefix: "%3d" on "  -1234" leaves "-12".
    const std::string text = width > 0 ? field.substr(0, static_cast<size_t>(width)) : field;
    size_t p = 0;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
        negative = text[p] == '-';
        ++p;
    }
    const char conv = r.fmt.back();
    // For %i the 10 is provisional; the prefix tests below change it to 16 or 8.
    int radix = conv == 'o' ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
    if ((conv == 'x' || conv == 'X' || conv == 'i') && p + 1 < text.size() && text[p] == '0' &&
        (text[p + 1] == 'x' || text[p + 1] == 'X')) {
        radix = 16;
        p += 2;
    } else if (conv == 'i' && p < text.size() && text[p] == '0') {
        // The leading 0 stays in the text, since as an octal digit it adds nothing to the value.
        radix = 8;
    }
    // 128 bits hold values beyond the 64-bit targets, so an oversized number is recognised instead
    // of wrapping into range.
    unsigned __int128 mag = 0;
    for (; p < text.size(); ++p) {
        const int c = static_cast<unsigned char>(text[p]);
        int d;
        if (std::isdigit(c)) {
            d = c - '0';
        } else if (std::isxdigit(c)) {
            d = std::tolower(c) - 'a' + 10;
        } else {
            break;
        }
        // A digit outside the radix ends the number, as it does in a scan: "128" under %o is read
        // as octal 12, which is 10.
        if (d >= radix) {
            break;
        }
        mag = mag * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
        // Stopping here keeps the next multiplication far from the 128-bit limit, however long the
        // digits run; no target holds a number this large.
        if (mag > (static_cast<unsigned __int128>(1) << 65)) {
            return false;
        }
    }
    const int bits = t.bytes * 8;
    const unsigned __int128 one = 1;
    if (t.isSigned) {
        // The negative side reaches one further: for one byte, -128 fits because 128 <= 128, while
        // +128 fails 128 < 128.
        return negative ? mag <= (one << (bits - 1)) : mag < (one << (bits - 1));
    }
    // Only the magnitude is judged, so a minus sign does not rule out an unsigned target. The
    // shift by 64 for the widest type is valid because one has 128 bits.
    return mag < (one << bits);
}

bool FloatByDesign(const Record &r)
{
    // Our floating fields collect decimal text only.
    for (const char c : r.input) {
        // These letters occur in hexadecimal floats, infinities and NaNs. The whole input is
        // searched, including characters beyond the field width.
        if (c == 'x' || c == 'X' || c == 'i' || c == 'I' || c == 'n' || c == 'N') {
            return true;
        }
    }
    return false;
}

// The record files the folder holds, checked against the list above.
std::vector<std::string> RecordFileNames()
{
    std::set<std::string> listed;
    for (const auto &f : kRecordFiles) {
        for (const char *conv : f.conversions) {
            listed.insert(std::string(kRecordPrefix) + f.type + "-" + conv + kRecordSuffix);
        }
    }
    std::set<std::string> present;
    DIR *d = opendir(kRecordDir.c_str());
    if (d == nullptr) {
        // Not fatal here: present stays empty, so the loop below also reports each listed file as
        // missing.
        ADD_FAILURE() << "record folder " << kRecordDir << " cannot be read: " << std::strerror(errno);
    } else {
        while (dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            // Other entries, such as "." and "..", are ignored, so only names with the record
            // suffix must be listed.
            if (EndsWith(n, kRecordSuffix)) {
                present.insert(n);
            }
        }
        closedir(d);
    }
    for (const std::string &n : listed) {
        EXPECT_EQ(present.count(n), 1u) << "record file missing: " << kRecordDir << "/" << n;
    }
    for (const std::string &n : present) {
        EXPECT_EQ(listed.count(n), 1u) << "record file not listed in this test: " << n;
    }
    // The listed names are returned, not those found: a missing file is passed over by
    // LoadRecords, and an unlisted one is reported but never read.
    return std::vector<std::string>(listed.begin(), listed.end());
}

std::vector<Record> LoadRecords()
{
    std::vector<Record> records;
    for (const std::string &n : RecordFileNames()) {
        std::ifstream in(kRecordDir + "/" + n);
        if (!in) {
            continue; // reported as missing above
        }
        const size_t prefix = std::strlen(kRecordPrefix);
        const std::string file = n.substr(prefix, n.size() - prefix - std::strlen(kRecordSuffix));
        const size_t before = records.size();
        std::string line;
        int no = 0;
        while (std::getline(in, line)) {
            // Counts skipped lines too, so that the number in a failure message is the real one in
            // the file.
            ++no;
            std::vector<std::string> f;
            size_t start = 0;
            // A field exists only if a colon ends it, and text after the last colon is dropped:
            // "%d:12:1:2:12:" gives five fields.
            for (size_t pos; (pos = line.find(':', start)) != std::string::npos; start = pos + 1) {
                f.push_back(line.substr(start, pos - start));
            }
            if (f.size() < 4) {
                continue;
            }
            records.push_back({file, no, f[0], f[1], std::atoi(f[2].c_str()), std::atoll(f[3].c_str()),
                               f.size() > 4 ? f[4] : std::string()});
        }
        // Lines with fewer than four fields are passed over silently, so this is what catches an
        // empty or unusable file.
        EXPECT_GT(records.size(), before) << "no records in " << n;
    }
    return records;
}

struct Outcome {
    int result = 0;
    long long count = -1;
    long position = -1;
    // Stays empty for a suppressed conversion, which tells Compare that there is no stored value
    // to check.
    std::vector<unsigned char> value;
};

Outcome Run(const Record &r, const TypeInfo &t, bool viaFile)
{
    const std::string input = r.input + ":";
    const std::string fmt = r.fmt + "%lln";
    // With '*' directly after the '%' nothing is assigned, so the pointer for %lln must be the
    // only argument.
    const bool suppressed = r.fmt.size() > 1 && r.fmt[1] == '*';
    Outcome o;
    FILE *f = nullptr;
    if (viaFile) {
        f = std::tmpfile();
        std::fwrite(input.data(), 1, input.size(), f);
        // C requires a positioning call between writing to a stream and reading from it; this one
        // also makes ftell count from the first input byte.
        std::rewind(f);
    }
    // A generic lambda, so that the three argument lists below share one choice between string and
    // file.
    auto call = [&](auto... args) {
        return viaFile ? fscanf_s(f, fmt.c_str(), args...) : sscanf_s(input.c_str(), fmt.c_str(), args...);
    };
    if (suppressed) {
        o.result = call(&o.count);
    } else if (t.target == Target::CharArray) {
        GuardedBuffer dest(1024);
        // Zeros keep the buffer a terminated string after %c, which stores no terminator, so that
        // Compare can print it.
        dest.Fill(0);
        o.result = call(dest.chars(), 1024u, &o.count);
        o.value.assign(dest.data(), dest.data() + 1024);
    } else {
        GuardedBuffer dest(static_cast<size_t>(t.bytes));
        // The pattern exposes a store that is too narrow: if only two bytes of an int 1 were
        // written, the value would read back as 0xA5A50001.
        dest.Fill(0xA5);
        o.result = call(dest.data(), &o.count);
        o.value.assign(dest.data(), dest.data() + t.bytes);
    }
    if (f != nullptr) {
        // Must come before fclose, after which the stream may no longer be used.
        o.position = std::ftell(f);
        std::fclose(f);
    }
    return o;
}

// Empty when the outcome matches the record, else what differs.
std::string Compare(const Record &r, const TypeInfo &t, const Outcome &o, bool viaFile)
{
    std::string why;
    if (o.result != r.result) {
        why += " result " + std::to_string(o.result) + " expected " + std::to_string(r.result);
    }
    if (o.count != r.count) {
        why += " count " + std::to_string(o.count) + " expected " + std::to_string(r.count);
    }
    // The file starts at 0, so the position after the call and the %lln count must be the same
    // number. A negative count gives nothing to compare with.
    if (viaFile && r.count >= 0 && o.position != r.count) {
        why += " file position " + std::to_string(o.position);
    }
    // The stored value is looked at only when something was assigned and the result, count and
    // position already agree.
    if (r.result <= 0 || !why.empty() || o.value.empty()) {
        return why;
    }
    if (t.target == Target::CharArray) {
        const bool isC = r.fmt.back() == 'c';
        // For %s the terminator is compared as well: a match "abc" checks 4 bytes, but 3 for %c.
        const size_t n = r.match.size() + (isC ? 0 : 1);
        if (std::memcmp(o.value.data(), r.match.c_str(), n) != 0) {
            why += " stored \"" + std::string(reinterpret_cast<const char *>(o.value.data())) + "\"";
        }
    } else if (t.target == Target::Int) {
        uint64_t got = 0;
        // Copying into the low bytes of a zeroed integer relies on a little-endian machine for
        // targets under 8 bytes.
        std::memcpy(&got, o.value.data(), static_cast<size_t>(t.bytes));
        uint64_t want = t.isSigned ? static_cast<uint64_t>(std::strtoll(r.match.c_str(), nullptr, 10))
                                   : std::strtoull(r.match.c_str(), nullptr, 10);
        // Cuts the sign extension to the target's width: -1 for a char becomes 0xFF, which is what
        // got holds. Eight bytes are left out because a shift by 64 is undefined.
        if (t.bytes < 8) {
            want &= (1ULL << (t.bytes * 8)) - 1;
        }
        if (got != want) {
            why += " stored " + std::to_string(got) + " expected " + std::to_string(want);
        }
    } else {
        const double want = std::strtod(r.match.c_str(), nullptr);
        bool same;
        if (t.bytes == 4) {
            float got;
            std::memcpy(&got, o.value.data(), sizeof got);
            // NaN never equals itself and -0.0 equals 0.0, hence the separate NaN and sign bit
            // tests. The expected double is narrowed first, since a value such as 0.1 differs
            // between float and double.
            same = (std::isnan(got) && std::isnan(want)) ||
                   (got == static_cast<float>(want) && std::signbit(got) == std::signbit(want));
        } else {
            double got;
            std::memcpy(&got, o.value.data(), sizeof got);
            same = (std::isnan(got) && std::isnan(want)) || (got == want && std::signbit(got) == std::signbit(want));
        }
        if (!same) {
            why += " stored value differs from " + r.match;
        }
    }
    return why;
}

// The result points into kDepartures, which lives for the whole program, so RunAll can use it as a
// map key. Null means that glibc's answer is expected.
const Departure *DepartureFor(const Record &r, int width)
{
    for (const Departure &d : kDepartures) {
        if (d.applies(r.file, r.fmt, r.input, width)) {
            return &d;
        }
    }
    return nullptr;
}

void RunAll(bool viaFile)
{
    const std::vector<Record> records = LoadRecords();
    ASSERT_FALSE(records.empty()) << "no glibc scanf records in " << kRecordDir;
    size_t agreed = 0;
    size_t skipped = 0;
    size_t problems = 0;
    std::map<const Departure *, size_t> departed;
    for (const Record &r : records) {
        const TypeInfo t = TypeOf(r.file);
        const int width = WidthOf(r.fmt);
        // Skipping comes before the departure check, so a skipped record never counts towards a
        // departure class.
        if (t.target == Target::Int && (!FitsTarget(r, t, width) || BarePrefix(r, width))) {
            ++skipped;
            continue;
        }
        if (t.target == Target::Float && FloatByDesign(r)) {
            ++skipped;
            continue;
        }
        const Outcome o = Run(r, t, viaFile);
        const std::string why = Compare(r, t, o, viaFile);
        const Departure *d = DepartureFor(r, width);
        std::string problem;
        if (d != nullptr) {
            ++departed[d];
            // A departure that agrees is a failure too, which keeps the list from outliving a
            // change in the engine or from being drawn too wide.
            if (why.empty()) {
                problem = "listed as a departure but agrees";
            }
        } else if (!why.empty()) {
            problem = why;
        } else {
            ++agreed;
        }
        // Only the first 40 problems are printed, but the increment runs for each one, so the
        // total checked below is complete.
        if (!problem.empty() && ++problems <= 40) {
            ADD_FAILURE() << r.file << ":" << r.line << " " << r.fmt << " \"" << r.input << "\": " << problem;
        }
    }
    EXPECT_EQ(problems, 0u);
    std::printf("%zu records agree, %zu skipped as not applicable, %zu departures\n", agreed, skipped,
                records.size() - agreed - skipped);
    for (const Departure &d : kDepartures) {
        std::printf("  departure \"%s\": %zu records: %s\n", d.name, departed[&d], d.reason);
    }
    // Indexing the map gives 0 for a class that was never met, and that fails here.
    for (const Departure &d : kDepartures) {
        EXPECT_GT(departed[&d], 0u) << "departure class without records: " << d.name;
    }
    // Guards against skip rules so broad that the test would pass while comparing little.
    EXPECT_GT(agreed, records.size() / 2);
}

TEST(InputPeerRecords, ThroughStrings)
{
    RunAll(false);
}

// Runs the same records again and adds the file position check, which strings cannot give.
TEST(InputPeerRecords, ThroughFiles)
{
    RunAll(true);
}

} // namespace
