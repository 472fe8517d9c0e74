// Shared fixtures of the test programs: destinations fenced by inaccessible
// pages, and a view of the messages the HiLog stand-in recorded.
#ifndef R274_TEST_SUPPORT_H
#define R274_TEST_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hilog_dict.h"

namespace r274test {

// A writable region of `size` bytes placed directly against an inaccessible
// page (after it, or before it with `againstStart`), with another inaccessible
// page on the far side. Any access outside [data(), data() + size) faults.
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t size, bool againstStart = false);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;

    unsigned char *data() const { return data_; }
    char *chars() const { return reinterpret_cast<char *>(data_); }
    size_t size() const { return size_; }
    void Fill(unsigned char value);

private:
    unsigned char *base_ = nullptr;
    size_t mapped_ = 0;
    unsigned char *data_ = nullptr;
    size_t size_ = 0;
};

// Records every HiLog message between construction and destruction.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<HiLogStubRecord> Records() const;
    // Expanded texts of all records, in order.
    std::vector<std::string> Texts() const;
    // Number of records whose expanded text contains `needle`.
    size_t CountContaining(const std::string &needle) const;
};

// Bytes of the named section of an ELF file on disk; empty when absent.
std::vector<unsigned char> ReadElfSection(const std::string &path, const std::string &section);
// Descriptor of the NT_GNU_BUILD_ID note of an ELF file on disk; empty when absent.
std::vector<unsigned char> ReadElfBuildId(const std::string &path);
// Path of the running executable.
std::string SelfExePath();

} // namespace r274test

#endif
