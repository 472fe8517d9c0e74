/*
 * Gives the tests memory that faults on an overrun, a scoped capture of log records, and a small
 * reader for ELF files. A guarded buffer and a log capture each hold their resource from
 * constructor to destructor. The log queries build on each other: the count searches the texts,
 * which come from a fresh copy of the records. The ELF functions load the whole file, check
 * offsets before copying headers out, and report failure as an empty result.
 */
#include "test_support.h"

#include <elf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace r274test {

namespace {
size_t PageSize()
{
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}
} // namespace

// Lays out a no-access page, the body and another no-access page. With 4096-byte pages and size
// 100, 12288 bytes are mapped and the data starts at offset 8092, so one byte past the end faults.
// With againstStart it starts at 4096, and one byte before it faults instead.
GuardedBuffer::GuardedBuffer(size_t size, bool againstStart) : size_(size)
{
    const size_t page = PageSize();
    const size_t body = ((size + page - 1) / page) * page;
    mapped_ = body + 2 * page;
    // Everything starts without access and only the body is opened below, which leaves the outer
    // pages as guards.
    void *p = mmap(nullptr, mapped_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        throw std::runtime_error("mmap failed");
    }
    base_ = static_cast<unsigned char *>(p);
    if (body != 0 && mprotect(base_ + page, body, PROT_READ | PROT_WRITE) != 0) {
        throw std::runtime_error("mprotect failed");
    }
    // Placed against the end, the data has no particular alignment. For size 0 the pointer lands
    // on the second guard page, so any access faults.
    data_ = againstStart ? base_ + page : base_ + page + body - size;
}

GuardedBuffer::~GuardedBuffer()
{
    munmap(base_, mapped_);
}

void GuardedBuffer::Fill(unsigned char value)
{
    if (size_ != 0) {
        std::memset(data_, value, size_);
    }
}

LogCapture::LogCapture()
{
    HiLogStubCaptureStart();
}

LogCapture::~LogCapture()
{
    HiLogStubCaptureStop();
}

// Returns copies taken at the time of the call; records logged later need another call.
std::vector<HiLogStubRecord> LogCapture::Records() const
{
    std::vector<HiLogStubRecord> out;
    const size_t n = HiLogStubCount();
    out.resize(n);
    for (size_t i = 0; i < n; ++i) {
        HiLogStubGet(i, &out[i]);
    }
    return out;
}

std::vector<std::string> LogCapture::Texts() const
{
    std::vector<std::string> out;
    for (const auto &r : Records()) {
        out.emplace_back(r.text);
    }
    return out;
}

// Counts records and not occurrences: a text that holds the needle twice adds 1.
size_t LogCapture::CountContaining(const std::string &needle) const
{
    size_t n = 0;
    for (const auto &t : Texts()) {
        n += t.find(needle) != std::string::npos ? 1 : 0;
    }
    return n;
}

namespace {
// A file that cannot be opened gives an empty vector, which the first ReadAt then rejects.
std::vector<unsigned char> ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <typename T>
bool ReadAt(const std::vector<unsigned char> &file, size_t off, T *out)
{
    // Comparing off first keeps the unsigned subtraction from wrapping. The memcpy allows any
    // alignment of off.
    if (off > file.size() || file.size() - off < sizeof(T)) {
        return false;
    }
    std::memcpy(out, file.data() + off, sizeof(T));
    return true;
}
} // namespace

std::vector<unsigned char> ReadElfSection(const std::string &path, const std::string &section)
{
    // Both the build host and the device are 64-bit little-endian.
    const std::vector<unsigned char> file = ReadFile(path);
    Elf64_Ehdr eh {};
    if (!ReadAt(file, 0, &eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) {
        return {};
    }
    Elf64_Shdr strtab {};
    // The header at index e_shstrndx describes the table of section names, which is needed to
    // match any section by name.
    if (!ReadAt(file, eh.e_shoff + static_cast<size_t>(eh.e_shstrndx) * sizeof(Elf64_Shdr), &strtab)) {
        return {};
    }
    for (size_t i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh {};
        if (!ReadAt(file, eh.e_shoff + i * sizeof(Elf64_Shdr), &sh)) {
            return {};
        }
        const size_t nameOff = strtab.sh_offset + sh.sh_name;
        if (nameOff >= file.size()) {
            continue;
        }
        const char *name = reinterpret_cast<const char *>(file.data() + nameOff);
        // strnlen stops at the end of the file, so a name without a terminator is not read past
        // it.
        if (section == std::string(name, strnlen(name, file.size() - nameOff))) {
            if (sh.sh_offset + sh.sh_size > file.size()) {
                return {};
            }
            return std::vector<unsigned char>(file.begin() + static_cast<long>(sh.sh_offset),
                                              file.begin() + static_cast<long>(sh.sh_offset + sh.sh_size));
        }
    }
    return {};
}

std::vector<unsigned char> ReadElfBuildId(const std::string &path)
{
    const std::vector<unsigned char> note = ReadElfSection(path, ".note.gnu.build-id");
    Elf64_Nhdr nh {};
    if (!ReadAt(note, 0, &nh)) {
        return {};
    }
    // The name is padded to a multiple of 4: a length of 4 stays 4 and 5 becomes 8. With the
    // 12-byte header and the name "GNU" plus its terminator, the ID starts at 16.
    const size_t descOff = sizeof(Elf64_Nhdr) + ((nh.n_namesz + 3u) & ~3u);
    if (nh.n_type != NT_GNU_BUILD_ID || descOff + nh.n_descsz > note.size()) {
        return {};
    }
    return std::vector<unsigned char>(note.begin() + static_cast<long>(descOff),
                                      note.begin() + static_cast<long>(descOff + nh.n_descsz));
}

std::string SelfExePath()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    // readlink adds no terminator, so the length comes from its result. A failure gives an empty
    // string.
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

} // namespace r274test
