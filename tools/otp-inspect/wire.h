// What a worker process hands its parent: one record per checked file,
// `u32 length, u32 file index, payload`, in the worker's native byte order
// (both ends are the same program).
#ifndef OTPTOOL_WIRE_H
#define OTPTOOL_WIRE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "rules.h"

namespace otptool {

// Appends the record of file `index` to `out`.
void EncodeRecord(size_t index, const ImageCheck &c, std::string &out);

// Reads records from a growing buffer.
class RecordReader {
public:
    void Append(const char *data, size_t n) { buf_.append(data, n); }
    // The next whole record; false when none is complete yet. `bad` is set
    // when the bytes are no record at all.
    bool Next(size_t &index, ImageCheck &c, bool &bad);
    bool Empty() const { return at_ == buf_.size(); }

private:
    std::string buf_;
    size_t at_ = 0;
};

} // namespace otptool

#endif
