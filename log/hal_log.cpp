/*
 * Reads the first word of this library's GNU build id at load and keeps it for the log dictionary
 * records. ReadBuildIdWord walks the loaded objects with its own address as anchor, VisitObject
 * picks the object with a loaded segment around that address, and WordFromNotes searches its
 * notes. The word stays 0 if no note matches, and BuildIdWord also returns 0 before the
 * constructor has run.
 */
#include "log/hal_log.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>

extern "C" {
// At 4, error to debug messages pass; verbose ones need 5.
int32_t gHalLogLevel = 4;
}

namespace r274log {

namespace {

uint32_t g_buildIdWord = 0;

struct Search {
    uintptr_t anchor;
    uint32_t word;
    bool found;
};

bool WordFromNotes(const unsigned char *p, size_t size, uint32_t *word)
{
    size_t off = 0;
    while (off + sizeof(ElfW(Nhdr)) <= size) {
        ElfW(Nhdr) nh;
        std::memcpy(&nh, p + off, sizeof(nh));
        const size_t nameOff = off + sizeof(nh);
        // Name and descriptor are each padded to 4 bytes. With a 12-byte header at 0, a 4-byte
        // name and a 20-byte id, the name is at 12, the descriptor at 16 and the next note at 36.
        const size_t descOff = nameOff + ((nh.n_namesz + 3u) & ~size_t {3});
        const size_t next = descOff + ((nh.n_descsz + 3u) & ~size_t {3});
        if (next > size) {
            return false;
        }
        if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4 && std::memcmp(p + nameOff, "GNU", 4) == 0 &&
            nh.n_descsz >= 4) {
            const unsigned char *d = p + descOff;
            *word = static_cast<uint32_t>(d[0]) | static_cast<uint32_t>(d[1]) << 8 |
                    static_cast<uint32_t>(d[2]) << 16 | static_cast<uint32_t>(d[3]) << 24;
            return true;
        }
        off = next;
    }
    return false;
}

int VisitObject(struct dl_phdr_info *info, size_t, void *data)
{
    auto *search = static_cast<Search *>(data);
    bool mine = false;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum && !mine; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        mine = ph.p_type == PT_LOAD && search->anchor >= start && search->anchor < start + ph.p_memsz;
    }
    if (!mine) {
        // Zero lets dl_iterate_phdr go on; the 1 below ends the walk, with or without a build id.
        return 0;
    }
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_NOTE &&
            WordFromNotes(reinterpret_cast<const unsigned char *>(info->dlpi_addr + ph.p_vaddr), ph.p_memsz,
                          &search->word)) {
            search->found = true;
            break;
        }
    }
    return 1;
}

// The build id has no linker symbol (its section name has dots): find the
// object that holds this code and read its GNU build-id note.
__attribute__((constructor(101))) void ReadBuildIdWord()
{
    Search search {reinterpret_cast<uintptr_t>(&ReadBuildIdWord), 0, false};
    dl_iterate_phdr(VisitObject, &search);
    if (search.found) {
        g_buildIdWord = search.word;
    }
}

} // namespace

uint32_t BuildIdWord()
{
    return g_buildIdWord;
}

} // namespace r274log
