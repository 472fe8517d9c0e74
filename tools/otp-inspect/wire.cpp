/*
 * Turns an ImageCheck into a length-prefixed record and back. Numbers are copied as raw native
 * bytes, and strings and lists follow a 32-bit count. EncodeRecord and Decode must name the same
 * fields in the same order, so a change to one needs the same change in the other. RecordReader
 * buffers the bytes as they arrive and decodes a record once all of it is there.
 */
#include "wire.h"

#include <cstring>

namespace otptool {

namespace {

class Encoder {
public:
    explicit Encoder(std::string &out) : out_(out) {}
    void U32(uint32_t v) { Raw(&v, sizeof(v)); }
    void I32(int32_t v) { Raw(&v, sizeof(v)); }
    void F64(double v) { Raw(&v, sizeof(v)); }
    void Str(const std::string &s)
    {
        U32(static_cast<uint32_t>(s.size()));
        out_.append(s);
    }

private:
    void Raw(const void *p, size_t n) { out_.append(static_cast<const char *>(p), n); }
    std::string &out_;
};

class Decoder {
public:
    Decoder(const char *p, size_t n) : p_(p), end_(p + n) {}
    bool U32(uint32_t &v) { return Raw(&v, sizeof(v)); }
    bool I32(int32_t &v) { return Raw(&v, sizeof(v)); }
    bool F64(double &v) { return Raw(&v, sizeof(v)); }
    bool Str(std::string &s)
    {
        uint32_t n = 0;
        // The length is held against the bytes left before anything is copied, so a string cannot
        // run past the end of its record.
        if (!U32(n) || n > static_cast<size_t>(end_ - p_)) {
            return false;
        }
        s.assign(p_, n);
        p_ += n;
        return true;
    }
    bool AtEnd() const { return p_ == end_; }

private:
    bool Raw(void *v, size_t n)
    {
        if (n > static_cast<size_t>(end_ - p_)) {
            return false;
        }
        std::memcpy(v, p_, n);
        p_ += n;
        return true;
    }
    const char *p_;
    const char *end_;
};

bool Decode(Decoder &d, ImageCheck &c)
{
    uint32_t n = 0;
    // More failures than there are rules means the bytes are no record; checking first also keeps
    // the resize small.
    if (!d.U32(n) || n > kRuleCount) {
        return false;
    }
    c.failures.resize(n);
    for (auto &f : c.failures) {
        uint32_t rule = 0;
        if (!d.U32(rule) || rule >= kRuleCount || !d.Str(f.second)) {
            return false;
        }
        f.first = rule;
    }
    uint32_t answered = 0;
    if (!d.U32(answered) || !d.I32(c.checksumResult) || !d.I32(c.checksumSecond) || !d.I32(c.eepromStatus) ||
        !d.Str(c.serial) || !d.U32(n)) {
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
    // Bytes left over fail the record too, which shows up an encoder and decoder that disagree on
    // the fields.
    return d.AtEnd();
}

} // namespace

void EncodeRecord(size_t index, const ImageCheck &c, std::string &out)
{
    const size_t start = out.size();
    Encoder e(out);
    e.U32(0); // length, filled in below
    e.U32(static_cast<uint32_t>(index));
    e.U32(static_cast<uint32_t>(c.failures.size()));
    for (const auto &f : c.failures) {
        e.U32(f.first);
        e.Str(f.second);
    }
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
    // The length leaves out its own four bytes: a check with no failures, serial, numbers or
    // differences has length 36 and takes 40 bytes. It is written through the offset `start`
    // because the appends may have moved the string's storage.
    const uint32_t length = static_cast<uint32_t>(out.size() - start - sizeof(uint32_t));
    std::memcpy(&out[start], &length, sizeof(length));
}

bool RecordReader::Next(size_t &index, ImageCheck &c, bool &bad)
{
    bad = false;
    uint32_t length = 0;
    // `at_` never passes the buffer's size, so the subtraction cannot wrap.
    if (buf_.size() - at_ < sizeof(length)) {
        return false;
    }
    std::memcpy(&length, buf_.data() + at_, sizeof(length));
    if (buf_.size() - at_ - sizeof(length) < length) {
        return false;
    }
    Decoder d(buf_.data() + at_ + sizeof(length), length);
    // Steps past the record before decoding it, so a malformed one is consumed as well.
    at_ += sizeof(length) + length;
    uint32_t i = 0;
    c = ImageCheck();
    if (!d.U32(i) || !Decode(d, c)) {
        bad = true;
        return false;
    }
    index = i;
    // Read bytes are dropped when nothing is left, or once more than 65536 have piled up, so the
    // rest is not moved down after each record. The decoder's pointers into the buffer are no
    // longer used here.
    if (at_ == buf_.size()) {
        buf_.clear();
        at_ = 0;
    } else if (at_ > 65536) {
        buf_.erase(0, at_);
        at_ = 0;
    }
    return true;
}

} // namespace otptool
