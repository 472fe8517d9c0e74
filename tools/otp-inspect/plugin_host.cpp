/*
 * Loads a camera plug-in with dlopen, takes the two objects its factories hand out, and reads ELF
 * files directly to learn which C++ runtime they need. Load lets go of the previous plug-in, turns
 * down a file built on the other runtime before any of its code runs, opens it, calls both
 * factories and looks up the build id in the loaded image. The objects' code lives inside the
 * plug-in, so Unload drops the shares before it closes the handle. A failure comes back as false
 * with the reason in `why`.
 */
#include "plugin_host.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cam_module.h"

namespace otptool {

namespace {

// dl_iterate_phdr passes a single pointer to its callback, so this carries the address to look for
// in and the hex digits out.
struct BuildIdSearch {
    ElfW(Addr) base;
    std::string hex;
};

// The NT_GNU_BUILD_ID note of the object loaded at `base`, from its PT_NOTE
// segments in memory.
int FindBuildId(struct dl_phdr_info *info, size_t, void *data)
{
    auto *search = static_cast<BuildIdSearch *>(data);
    // Returning 0 makes dl_iterate_phdr go on to the next object; any other value ends the walk.
    if (info->dlpi_addr != search->base) {
        return 0;
    }
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE) {
            continue;
        }
        const auto *p = reinterpret_cast<const unsigned char *>(info->dlpi_addr + ph.p_vaddr);
        const unsigned char *end = p + ph.p_memsz;
        // A note is a header, a name and a description, the last two padded to 4 bytes. A name of
        // 4 and a description of 20 bytes make 12 + 4 + 20 = 36 bytes; a name of 5 would take up
        // 8.
        while (p + sizeof(ElfW(Nhdr)) <= end) {
            ElfW(Nhdr) n;
            std::memcpy(&n, p, sizeof(n));
            const unsigned char *name = p + sizeof(n);
            const unsigned char *desc = name + ((n.n_namesz + 3) & ~3u);
            // A size that runs past the segment ends the search of this segment only; the next
            // PT_NOTE segment is still tried.
            if (desc + n.n_descsz > end) {
                break;
            }
            // Note types are numbered per owner, so the name must match too; its 4 bytes include
            // the closing zero.
            if (n.n_type == NT_GNU_BUILD_ID && n.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
                static const char digits[] = "0123456789abcdef";
                for (ElfW(Word) k = 0; k < n.n_descsz; ++k) {
                    // The high half goes first: the byte 0x3f becomes "3f".
                    search->hex.push_back(digits[desc[k] >> 4]);
                    search->hex.push_back(digits[desc[k] & 0x0F]);
                }
                return 1;
            }
            p = desc + ((n.n_descsz + 3) & ~3u);
        }
    }
    // The object was found but has no build id: stop the walk and leave hex empty.
    return 1;
}

// Fills all n bytes or fails. pread may return fewer bytes than asked, so it is repeated from
// where it stopped; end of file counts as failure, which is how a truncated file shows.
bool ReadAt(int fd, uint64_t offset, void *out, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t r = pread(fd, static_cast<char *>(out) + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            return false;
        }
        done += static_cast<size_t>(r);
    }
    return true;
}

// The NEEDED entries of an ELF shared object of either class, from its
// program headers: the dynamic segment, and the string table that its
// DT_STRTAB address falls in, through the load segments.
template <typename Ehdr, typename Phdr, typename Dyn>
bool NeededOf(int fd, std::vector<std::string> &needed, std::string &why)
{
    Ehdr eh;
    // The table is read below as an array of Phdr, so the file's entry size must be exactly that;
    // the cap on the count bounds the allocation.
    if (!ReadAt(fd, 0, &eh, sizeof(eh)) || eh.e_phentsize != sizeof(Phdr) || eh.e_phnum == 0 ||
        eh.e_phnum > 256) {
        why = "not an ELF shared object this can read";
        return false;
    }
    std::vector<Phdr> ph(eh.e_phnum);
    if (!ReadAt(fd, eh.e_phoff, ph.data(), ph.size() * sizeof(Phdr))) {
        why = "its program headers cannot be read";
        return false;
    }
    const Phdr *dynamic = nullptr;
    for (const Phdr &p : ph) {
        dynamic = p.p_type == PT_DYNAMIC ? &p : dynamic;
    }
    if (dynamic == nullptr || dynamic->p_filesz > (1u << 20)) {
        return true; // static: needs nothing
    }
    std::vector<Dyn> dyn(dynamic->p_filesz / sizeof(Dyn));
    if (!ReadAt(fd, dynamic->p_offset, dyn.data(), dyn.size() * sizeof(Dyn))) {
        why = "its dynamic section cannot be read";
        return false;
    }
    // DT_STRTAB holds an address in memory, not a place in the file, so it is translated through
    // the load segments below.
    uint64_t strtab = 0;
    uint64_t strsz = 0;
    for (const Dyn &d : dyn) {
        strtab = d.d_tag == DT_STRTAB ? d.d_un.d_ptr : strtab;
        strsz = d.d_tag == DT_STRSZ ? d.d_un.d_val : strsz;
    }
    uint64_t strOffset = 0;
    bool mapped = false;
    for (const Phdr &p : ph) {
        if (p.p_type == PT_LOAD && strtab >= p.p_vaddr && strtab < p.p_vaddr + p.p_filesz) {
            // With strtab 0x2400 in a segment at address 0x2000 and file offset 0x1000, the table
            // is at 0x1400 in the file.
            strOffset = strtab - p.p_vaddr + p.p_offset;
            mapped = true;
        }
    }
    if (!mapped || strsz == 0 || strsz > (1u << 24)) {
        why = "its string table cannot be found";
        return false;
    }
    // std::string keeps a zero after its last character, so a name that the table leaves open
    // still ends there.
    std::string strings(strsz, '\0');
    if (!ReadAt(fd, strOffset, &strings[0], strsz)) {
        why = "its string table cannot be read";
        return false;
    }
    for (const Dyn &d : dyn) {
        if (d.d_tag == DT_NULL) {
            break;
        }
        // The value is an offset into the string table; one beyond its end is skipped.
        if (d.d_tag == DT_NEEDED && d.d_un.d_val < strsz) {
            needed.emplace_back(strings.c_str() + d.d_un.d_val);
        }
    }
    return true;
}

// Set only by the tests: keeps the plug-in loaded after dlclose, as musl
// does, to try the process-per-image path on glibc.
bool ForceNoDelete()
{
    // The environment is read at the first call only; a later change has no effect in this
    // process.
    static const bool on = [] {
        const char *v = std::getenv("OTP_INSPECT_TEST_NODELETE");
        return v != nullptr && *v != '\0';
    }();
    return on;
}

} // namespace

// _LIBCPP_VERSION comes from libc++'s own headers, so a standard header must be included before
// this test.
const char *OwnCxxRuntime()
{
#if defined(_LIBCPP_VERSION)
    return "libc++";
#else
    return "libstdc++";
#endif
}

// True with an empty `runtime` means the file was read but names neither library; only an
// unreadable file gives false.
bool CxxRuntimeOf(const std::string &path, std::string &runtime, std::string &needed, std::string &why)
{
    runtime.clear();
    needed.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    unsigned char ident[EI_NIDENT] = {};
    std::vector<std::string> entries;
    // The identification bytes are laid out alike in both classes, so they can be read before the
    // class picks the header types.
    bool ok = ReadAt(fd, 0, ident, sizeof(ident)) && std::memcmp(ident, ELFMAG, SELFMAG) == 0;
    if (!ok) {
        why = "not an ELF file";
    } else if (ident[EI_CLASS] == ELFCLASS64) {
        ok = NeededOf<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn>(fd, entries, why);
    } else if (ident[EI_CLASS] == ELFCLASS32) {
        ok = NeededOf<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn>(fd, entries, why);
    } else {
        why = "not an ELF file";
        ok = false;
    }
    close(fd);
    for (const std::string &e : entries) {
        // The dot keeps the match to the library itself: "libc++.so.1" counts, "libc++abi.so.1"
        // does not. "libc++_shared" is the name the Android NDK uses.
        if (e.compare(0, 10, "libstdc++.") == 0) {
            runtime = "libstdc++";
            needed = e;
        } else if (e.compare(0, 7, "libc++.") == 0 || e.compare(0, 13, "libc++_shared") == 0) {
            runtime = "libc++";
            needed = e;
        }
    }
    return ok;
}

bool PluginHost::Load(const std::string &path, std::string &why)
{
    // The members below are overwritten, so the old objects and handle have to go first.
    Unload();
    // dlopen looks a name without a slash up in the library path; a file
    // name given by the user means that file.
    openPath_ = path.find('/') == std::string::npos ? "./" + path : path;
    if (checkedPath_ != openPath_) {
        std::string runtime;
        std::string needed;
        std::string elfWhy;
        // A file this cannot read is left to dlopen, which says why better.
        if (CxxRuntimeOf(openPath_, runtime, needed, elfWhy) && !runtime.empty() && runtime != OwnCxxRuntime()) {
            why = "cannot load the plug-in " + path + ": it is built against " + runtime + " (it needs " + needed +
                  "), otp-inspect against " + OwnCxxRuntime() +
                  "; a plug-in and its host must share one C++ runtime: use the otp-inspect built with the plug-in";
            return false;
        }
        // Noted only after the check let the file through, so a refused path is checked again at
        // the next attempt.
        checkedPath_ = openPath_;
    }
    // RTLD_NOW makes a missing symbol fail here, with a reason, instead of at some later call into
    // the plug-in.
    handle_ = dlopen(openPath_.c_str(), RTLD_NOW | RTLD_LOCAL | (ForceNoDelete() ? RTLD_NODELETE : 0));
    if (handle_ == nullptr) {
        why = std::string("cannot load the plug-in: ") + dlerror();
        return false;
    }
    auto getSpec = reinterpret_cast<GetSpecFn>(dlsym(handle_, "GetSpec"));
    auto getParam = reinterpret_cast<GetParamFn>(dlsym(handle_, "GetParam"));
    if (getSpec == nullptr || getParam == nullptr) {
        why = path + " exports no " + (getSpec == nullptr ? "GetSpec" : "GetParam") + ": not a camera-module plug-in";
        Unload();
        return false;
    }
    getSpec(spec_);
    getParam(param_);
    if (spec_ == nullptr || param_ == nullptr) {
        why = path + " handed out no " + (spec_ == nullptr ? "ISensorSpec" : "IImagingParam") + " object";
        Unload();
        return false;
    }
    if (buildId_.empty()) {
        struct link_map *map = nullptr;
        if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) {
            // l_addr is the same load address that dl_iterate_phdr reports as dlpi_addr, which
            // lets FindBuildId pick out this object.
            BuildIdSearch search{map->l_addr, ""};
            dl_iterate_phdr(FindBuildId, &search);
            buildId_ = search.hex;
        }
    }
    return true;
}

// Can be called with nothing loaded, or twice. A copy of either share held elsewhere must be gone
// by now, since destroying the object after dlclose would run unmapped code.
void PluginHost::Unload()
{
    spec_.reset();
    param_.reset();
    if (handle_ != nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

bool PluginHost::StaysLoaded() const
{
    if (openPath_.empty()) {
        return false;
    }
    // RTLD_NOLOAD gives a handle only if the file is already in the process. That handle adds a
    // reference, which the dlclose below gives back; without it the question itself would keep the
    // plug-in loaded.
    void *h = dlopen(openPath_.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (h == nullptr) {
        return false;
    }
    dlclose(h);
    return true;
}

// Writes straight into the plug-in's own variable, so it needs a loaded plug-in and is to be
// repeated once the file has been unloaded and loaded anew.
bool PluginHost::SetLogLevel(int level)
{
    auto *p = handle_ != nullptr ? static_cast<int32_t *>(dlsym(handle_, "gHalLogLevel")) : nullptr;
    if (p == nullptr) {
        return false;
    }
    *p = level;
    return true;
}

} // namespace otptool
