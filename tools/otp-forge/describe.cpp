/*
 * Converts a binary image into editable `key = value` text, and builds such an image from a raw
 * EEPROM read. Describe makes two passes that share the `named` map: the first writes the known
 * fields through NumberValue or BlockValue and marks their bytes, the second writes unmarked
 * nonzero bytes as raw[] lines. Unnamed zero bytes are not written at all, so the text relies on
 * zero being the default.
 */
#include "describe.h"

#include <algorithm>
#include <cstdio>

#include "cli.h"
#include "otp_image.h"

namespace otptool {

namespace {

constexpr size_t kBytesPerLine = 16;
// Zero bytes inside a raw run shorter than this stay in the run: fewer,
// longer lines read better than many short ones.
constexpr size_t kRawGap = 16;

// Pairs are separated by blanks; before byte 16, 32 and so on a backslash ends the line, and
// `indent` aligns the next line under the first pair.
std::string HexRun(const uint8_t *data, size_t n, const std::string &indent)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) {
            s += i % kBytesPerLine == 0 ? " \\\n" + indent : " ";
        }
        s.push_back(digits[data[i] >> 4]);
        s.push_back(digits[data[i] & 0x0F]);
    }
    return s;
}

// A block as a quoted text when its bytes (up to trailing zeros) are
// printable and hold no quote, else as hex pairs; trailing zeros are left to
// the forge's padding.
std::string BlockValue(const uint8_t *data, size_t n, const std::string &indent)
{
    size_t used = n;
    while (used > 0 && data[used - 1] == 0) {
        --used;
    }
    // An all-zero block still needs some value after the equals sign, so one zero byte stands for
    // it.
    if (used == 0) {
        return "00";
    }
    bool text = true;
    for (size_t i = 0; i < used && text; ++i) {
        text = data[i] >= 0x20 && data[i] < 0x7F && data[i] != '"';
    }
    // 41 42 00 00 becomes "AB" in quotes, while 41 00 42 has a zero inside and becomes 41 00 42 in
    // hex.
    if (text) {
        return "\"" + std::string(reinterpret_cast<const char *>(data), used) + "\"";
    }
    return HexRun(data, used, indent);
}

// `digits` counts only the digits after 0x, padded with zeros: Hex(0x1A, 4) gives 0x001A.
std::string Hex(unsigned v, int digits)
{
    char buf[16];
    std::snprintf(buf, sizeof(buf), "0x%0*X", digits, v);
    return buf;
}

std::string NumberValue(const Field &f, const uint8_t *image)
{
    const unsigned u8 = image[f.offset];
    // The high byte comes first: 12 34 reads as 0x1234. The second byte is touched only for
    // two-byte fields.
    const unsigned u16 = f.size == 2 ? (image[f.offset] << 8 | image[f.offset + 1]) : u8;
    switch (f.kind) {
        case FieldKind::U8:
            // The key's wording picks the base: identifiers and OTP bytes in hex, other bytes in
            // decimal.
            return f.key.find("_id") != std::string::npos || f.key.find("otp_byte") != std::string::npos
                       ? Hex(u8, 2)
                       : std::to_string(u8);
        case FieldKind::U16BE:
            return f.key.find("code") != std::string::npos ? std::to_string(u16) : Hex(u16, 4);
        case FieldKind::S16BE:
            // The cast restores the sign: FF FE prints as -2.
            return std::to_string(static_cast<int16_t>(u16));
        case FieldKind::Flag:
            // A flag byte other than 0 or 1 is printed as its number, so its exact value is not
            // lost.
            return u8 == 1 ? "true" : (u8 == 0 ? "false" : std::to_string(u8));
        case FieldKind::Bytes:
            break;
    }
    return "";
}

} // namespace

// `image` must hold kImageSize bytes; the size is not checked here.
std::string Describe(const std::vector<uint8_t> &image, const std::string &source)
{
    const uint8_t *img = image.data();
    std::vector<bool> named(kImageSize, false);
    // Printable also escapes a newline in the source name, which would otherwise end the comment
    // line early.
    std::string out = "# " + Printable(source) + ", described by otp-forge " + ToolVersion() +
                      "; otp-forge turns this back into the same " + std::to_string(kImageSize) + " bytes.\n";
    for (const Field &f : Fields()) {
        // A second name for bytes already written would say the same twice.
        if (IsAlias(f)) {
            continue;
        }
        std::string value;
        if (f.key == "checksum.stored") {
            // A stored checksum that differs from the calculated one is written as a number, so
            // the mismatch stays visible in the text.
            value = StoredChecksum(img) == ComputeChecksum(img) ? "computed" : Hex(StoredChecksum(img), 4);
        } else if (f.kind == FieldKind::Bytes) {
            // The 3 is the width of " = ", so continuation lines start below the value.
            value = BlockValue(img + f.offset, f.size, std::string(f.key.size() + 3, ' '));
        } else {
            value = NumberValue(f, img);
        }
        out += f.key + " = " + value + "\n";
        for (size_t i = f.offset; i < f.offset + f.size; ++i) {
            named[i] = true;
        }
    }
    bool headed = false;
    for (size_t at = 0; at < kImageSize;) {
        if (named[at] || img[at] == 0) {
            ++at;
            continue;
        }
        // A run of unnamed bytes, carried over short stretches of zeros.
        size_t end = at + 1;
        size_t lastNonZero = at;
        // With nonzero bytes at 0 and 16, the 15 zeros between them are bridged; with the second
        // at 17, the run ends at 0 and a new one starts there.
        while (end < kImageSize && !named[end] && end - lastNonZero <= kRawGap) {
            if (img[end] != 0) {
                lastNonZero = end;
            }
            ++end;
        }
        // Zeros scanned after the last nonzero byte are cut from the run.
        const size_t len = lastNonZero + 1 - at;
        if (!headed) {
            out += "\n# Bytes that have no name (the plug-in does not read them).\n";
            headed = true;
        }
        const std::string key = "raw[" + Hex(static_cast<unsigned>(at), 4) + "]";
        out += key + " = " + HexRun(img + at, len, std::string(key.size() + 3, ' ')) + "\n";
        at = lastNonZero + 1;
    }
    return out;
}

// Both size checks come before the first write, so `image` is unchanged on failure.
bool ImageFromEeprom(const std::vector<uint8_t> &raw, std::vector<uint8_t> &image, std::string &why)
{
    if (raw.size() < kDesignSize) {
        why = std::to_string(raw.size()) + " bytes; an EEPROM read holds at least the " + std::to_string(kDesignSize) +
              " bytes up to and including the checksum";
        return false;
    }
    if (raw.size() > kEepromSize) {
        why = std::to_string(raw.size()) + " bytes; the host's buffer has room for " + std::to_string(kEepromSize) +
              " bytes of EEPROM content";
        return false;
    }
    // Clears old content, so that everything the read does not reach is zero.
    image.assign(kImageSize, 0);
    std::copy(raw.begin(), raw.end(), image.begin());
    // Set after the copy, so the read's bytes cannot overwrite it.
    image[kEepromExistsAt] = 1;
    // The id is copied only when the read contains all of it; a read ending partway through copies
    // none.
    if (raw.size() >= kEepromFuseIdAt + kFuseIdSize) {
        std::copy(raw.begin() + kEepromFuseIdAt, raw.begin() + kEepromFuseIdAt + kFuseIdSize,
                  image.begin() + kSerialAt);
    }
    return true;
}

} // namespace otptool
