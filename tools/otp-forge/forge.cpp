#include "forge.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "cli.h"
#include "otp_image.h"

namespace otptool {

namespace {

// The choice is kept as a mode because the sum is not known until the last line has been applied.
// Given takes its number from State::checksumValue; the other two modes ignore that value.
enum class ChecksumMode { Computed, Broken, Given };

struct State {
    std::vector<uint8_t> image = std::vector<uint8_t>(kImageSize, 0);
    std::vector<std::string> errors;
    ChecksumMode checksum = ChecksumMode::Computed;
    uint16_t checksumValue = 0;
    size_t includes = 0;
    std::vector<FileId> inputs;
};

void TrimRight(std::string &s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
        s.pop_back();
    }
}

// Also removes the carriage return that getline leaves on lines ending in CR LF, which would
// otherwise hide a trailing backslash or closing quote. Text made of blanks alone gives an empty
// string.
std::string Trim(const std::string &s)
{
    size_t b = 0;
    size_t e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) {
        ++b;
    }
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) {
        --e;
    }
    return s.substr(b, e - b);
}

// Drops a `#` comment that stands outside double quotes.
std::string StripComment(const std::string &line)
{
    // Quotes are tracked within this one line: `"VA#01" # note` keeps the first `#` and is cut at
    // the second. If a quote is never closed, the rest of the line is kept, and ParseBytes can
    // then report the missing quote.
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') {
            quoted = !quoted;
        } else if (line[i] == '#' && !quoted) {
            return line.substr(0, i);
        }
    }
    return line;
}

// Accepts an optional minus sign, then decimal digits or 0x and hex digits, with nothing before or
// after them. The magnitude may go up to 0xFFFFFFFF; narrower limits are up to the caller. On
// failure `value` is left untouched.
bool ParseInteger(const std::string &text, long long &value)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == '-') {
        negative = true;
        ++i;
    }
    int base = 10;
    // More than two characters must remain, so a bare `0x` is not taken as a prefix: it is read as
    // decimal and refused at the `x`.
    if (text.size() - i > 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Refuses an empty text and a lone minus sign, which would otherwise pass as 0.
    if (i == text.size()) {
        return false;
    }
    long long v = 0;
    for (; i < text.size(); ++i) {
        const int c = static_cast<unsigned char>(text[i]);
        int d;
        if (std::isdigit(c)) {
            d = c - '0';
        } else if (base == 16 && std::isxdigit(c)) {
            d = std::tolower(c) - 'a' + 10;
        } else {
            return false;
        }
        v = v * base + d;
        // Tested after each digit, so v is at most 0xFFFFFFFF before the next multiplication and
        // cannot overflow a long long however many digits follow.
        if (v > 0xFFFFFFFFLL) {
            return false;
        }
    }
    value = negative ? -v : v;
    return true;
}

// Returns -1 for anything that is not a hex digit; ParseBytes relies on the sign to tell a bad
// character from a digit.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
}

// A quoted text (its bytes as written) or hex byte pairs, blanks allowed
// between pairs: the same form otp-inspect prints byte blocks in.
bool ParseBytes(const std::string &text, std::vector<uint8_t> &out, std::string &why)
{
    out.clear();
    if (!text.empty() && text[0] == '"') {
        // The length test catches a lone `"`, which is its own first and last character and would
        // otherwise count as both opened and closed.
        if (text.size() < 2 || text.back() != '"') {
            why = "text value lacks its closing quote";
            return false;
        }
        const std::string inner = text.substr(1, text.size() - 2);
        if (inner.find('"') != std::string::npos) {
            why = "a text value cannot hold a double quote";
            return false;
        }
        // An empty pair of quotes succeeds with no bytes: a byte field is then cleared to zero,
        // and a raw line writes nothing. The hex form, in contrast, must give at least one byte.
        out.assign(inner.begin(), inner.end());
        return true;
    }
    size_t i = 0;
    while (i < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        const int hi = HexDigit(text[i]);
        // The two digits of a pair must touch. With `012` the pair 01 is taken, then `2` has no
        // partner, lo becomes -1 and the message quotes `2`.
        const int lo = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
        if (hi < 0 || lo < 0) {
            why = "expected hex byte pairs (like 4e 03) or a \"quoted text\", found '" + text.substr(i, 8) + "'";
            return false;
        }
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
        i += 2;
    }
    if (out.empty()) {
        why = "no bytes given";
        return false;
    }
    return true;
}

// High byte first: 2000 is 0x07D0 and is stored as 07 D0. The caller makes sure that both `at` and
// `at + 1` lie inside the image.
void Put16(std::vector<uint8_t> &image, size_t at, uint16_t v)
{
    image[at] = static_cast<uint8_t>(v >> 8);
    image[at + 1] = static_cast<uint8_t>(v & 0xFF);
}

// Writes one named field; returns an empty string or the reason it was refused.
std::string ApplyField(State &st, const Field &f, const std::string &value)
{
    // The two words only set the mode. Any other value goes on to the number path below, which
    // selects Given.
    if (f.key == "checksum.stored") {
        if (value == "computed") {
            st.checksum = ChecksumMode::Computed;
            return "";
        }
        if (value == "broken") {
            st.checksum = ChecksumMode::Broken;
            return "";
        }
    }
    switch (f.kind) {
        case FieldKind::Bytes: {
            std::vector<uint8_t> bytes;
            std::string why;
            if (!ParseBytes(value, bytes, why)) {
                return why;
            }
            // Checked before the image is touched, so a value that is too long leaves the field as
            // it was.
            if (bytes.size() > f.size) {
                return std::to_string(bytes.size()) + " bytes given, the field holds " + std::to_string(f.size);
            }
            // The whole field is cleared first, so a short value does not keep the tail of an
            // earlier one: `01 02 03 04 05` followed by `09` leaves 09 00 00 00 00.
            std::fill(st.image.begin() + static_cast<long>(f.offset),
                      st.image.begin() + static_cast<long>(f.offset + f.size), 0);
            std::copy(bytes.begin(), bytes.end(), st.image.begin() + static_cast<long>(f.offset));
            return "";
        }
        case FieldKind::Flag:
            if (value == "true" || value == "false") {
                st.image[f.offset] = value == "true" ? 1 : 0;
                return "";
            }
            // A flag may also be given as a number from 0 to 255, so an image whose flag byte is,
            // say, 7 can still be described exactly.
            [[fallthrough]];
        case FieldKind::U8:
        case FieldKind::U16BE:
        case FieldKind::S16BE: {
            long long v = 0;
            if (!ParseInteger(value, v)) {
                return "'" + value + "' is not a number (decimal, or hex with 0x)" +
                       (f.kind == FieldKind::Flag ? ", true or false" : "") +
                       (f.key == "checksum.stored" ? ", computed or broken" : "");
            }
            long long lo = 0;
            long long hi = 0xFF;
            if (f.kind == FieldKind::U16BE) {
                hi = 0xFFFF;
            } else if (f.kind == FieldKind::S16BE) {
                lo = -32768;
                hi = 32767;
            }
            if (v < lo || v > hi) {
                return value + " is out of range for " + KindName(f.kind) + " (" + std::to_string(lo) + ".." +
                       std::to_string(hi) + ")";
            }
            if (f.kind == FieldKind::U8 || f.kind == FieldKind::Flag) {
                st.image[f.offset] = static_cast<uint8_t>(v);
            } else {
                // The mask keeps the two's complement pattern of a negative value: -2 becomes
                // 0xFFFE, stored as FF FE.
                Put16(st.image, f.offset, static_cast<uint16_t>(v & 0xFFFF));
            }
            // The number is remembered as well as written, because ForgeFromText stores the
            // checksum again at the end according to the mode.
            if (f.key == "checksum.stored") {
                st.checksum = ChecksumMode::Given;
                st.checksumValue = static_cast<uint16_t>(v);
            }
            return "";
        }
    }
    return "unhandled field kind";
}

// raw[OFFSET] = bytes: any bytes at any offset, for data the named fields do not cover.
std::string ApplyRaw(State &st, const std::string &key, const std::string &value)
{
    // Cuts off the four characters `raw[` and the closing bracket. Run calls this for keys longer
    // than five characters, so at least one character is left between the brackets.
    const std::string inner = key.substr(4, key.size() - 5);
    long long at = 0;
    if (!ParseInteger(inner, at) || at < 0) {
        return "raw offset '" + inner + "' is not a number";
    }
    std::vector<uint8_t> bytes;
    std::string why;
    if (!ParseBytes(value, bytes, why)) {
        return why;
    }
    // The sum is compared, so a block may end exactly at the last byte. With 57432 bytes, one byte
    // at 0xE057 (57431) fits and two do not. ParseInteger's upper limit keeps the addition from
    // overflowing.
    if (static_cast<unsigned long long>(at) + bytes.size() > kImageSize) {
        return "raw bytes at " + inner + " run past the end of the image (" + std::to_string(kImageSize) + " bytes)";
    }
    std::copy(bytes.begin(), bytes.end(), st.image.begin() + static_cast<long>(at));
    return "";
}

// `a/b.txt` gives `a`, `b.txt` gives `.`, and `/b.txt` gives `/` rather than an empty string, so
// the result can be put in front of a relative include path.
std::string DirName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Editors on some systems start a UTF-8 file with a byte-order mark.
void DropByteOrderMark(std::string &text)
{
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        text.erase(0, 3);
    }
}

void Run(State &st, std::string text, const std::string &name, const std::string &baseDir, int depth)
{
    DropByteOrderMark(text);
    std::istringstream in(text);
    std::string physical;
    int lineNo = 0;
    while (st.errors.size() < kMaxErrors && std::getline(in, physical)) {
        ++lineNo;
        const int startLine = lineNo;
        std::string line = Trim(StripComment(physical));
        // A trailing backslash joins the next line, for long byte blocks;
        // appended in place, so that many continued lines cost no more than
        // one long one.
        while (!line.empty() && line.back() == '\\' && std::getline(in, physical)) {
            ++lineNo;
            line.pop_back();
            TrimRight(line);
            line += ' ';
            line += Trim(StripComment(physical));
            TrimRight(line);
        }
        if (!line.empty() && line.back() == '\\') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        const std::string where = name + ":" + std::to_string(startLine) + ": ";
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            st.errors.push_back(where + "expected `key = value`");
            continue;
        }
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        if (key.empty()) {
            st.errors.push_back(where + "missing key before '='");
            continue;
        }
        if (value.empty()) {
            st.errors.push_back(where + "no value for " + key);
            continue;
        }
        std::string why;
        if (key == "include") {
            if (depth >= kMaxIncludeDepth) {
                why = "includes nested deeper than " + std::to_string(kMaxIncludeDepth);
            } else if (st.includes >= kMaxIncludes) {
                why = "more than " + std::to_string(kMaxIncludes) + " includes in all";
            } else if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
                why = "include takes a \"quoted path\"";
            } else {
                std::string path = value.substr(1, value.size() - 2);
                if (path.empty() || path[0] != '/') {
                    path = baseDir + "/" + path;
                }
                std::string included;
                // Only a regular file: a directory would be an empty
                // description, and so an all-zero image, and a FIFO would
                // wait for a writer that never comes.
                ++st.includes;
                FileId id;
                const ReadResult read =
                    ReadWholeFile(path, ReadOptions{kMaxDescriptionSize, true}, included, why, &id);
                if (read == ReadResult::TooLong) {
                    why = "include " + DescriptionTooLong(path, why);
                } else if (read != ReadResult::Ok) {
                    why = "cannot read include " + path + ": " + why;
                } else {
                    st.inputs.push_back(id);
                    Run(st, included, path, DirName(path), depth + 1);
                }
            }
        } else if (key.size() > 5 && key.compare(0, 4, "raw[") == 0 && key.back() == ']') {
            why = ApplyRaw(st, key, value);
        } else if (const Field *f = FindField(key)) {
            why = ApplyField(st, *f, value);
        } else {
            why = "unknown key '" + key + "' (otp-forge --keys lists them)";
        }
        if (!why.empty() && st.errors.size() < kMaxErrors) {
            st.errors.push_back(where + why);
        }
    }
}

} // namespace

std::string DescriptionTooLong(const std::string &path, const std::string &size)
{
    return path + ": " + size + "; a description is at most " + std::to_string(kMaxDescriptionSize) + " bytes";
}

ForgeResult ForgeFromText(const std::string &text, const std::string &name, const std::string &baseDir)
{
    State st;
    Run(st, text, name, baseDir, 0);
    // The checksum goes in last, over everything written before it.
    const uint16_t computed = ComputeChecksum(st.image.data());
    switch (st.checksum) {
        case ChecksumMode::Computed:
            StoreChecksum(st.image.data(), computed);
            break;
        case ChecksumMode::Broken:
            StoreChecksum(st.image.data(), static_cast<uint16_t>((computed + 1u) % kChecksumModulus));
            break;
        case ChecksumMode::Given:
            StoreChecksum(st.image.data(), st.checksumValue);
            break;
    }
    ForgeResult r;
    r.stopped = st.errors.size() >= kMaxErrors;
    r.errors = std::move(st.errors);
    r.inputs = std::move(st.inputs);
    if (r.ok()) {
        r.image = std::move(st.image);
    }
    return r;
}

ForgeResult ForgeFromFile(const std::string &path)
{
    std::string text;
    std::string why;
    FileId id;
    const ReadResult read = ReadWholeFile(path, ReadOptions{kMaxDescriptionSize, false}, text, why, &id);
    if (read != ReadResult::Ok) {
        ForgeResult r;
        r.errors.push_back(read == ReadResult::TooLong ? DescriptionTooLong(path, why)
                                                       : path + ": cannot read: " + why);
        return r;
    }
    ForgeResult r = ForgeFromText(text, path, DirName(path));
    r.inputs.insert(r.inputs.begin(), id);
    return r;
}

} // namespace otptool
