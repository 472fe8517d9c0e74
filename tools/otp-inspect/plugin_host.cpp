/*
 * Opens a plug-in's shared object and keeps it, with the two objects its factories hand out, until
 * Unload or the next Load. Load opens the file, looks up both factories, calls them and then reads
 * the build id from the program headers in memory. A failure after the open goes through Unload,
 * so a false result leaves no handle or object behind. FindBuildId is the callback for the build
 * id step and answers through a BuildIdSearch.
 */
#include "plugin_host.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>

#include "cam_module.h"

namespace otptool {

namespace {

// The caller fills in base; hex stays empty when the object has no build id note.
struct BuildIdSearch {
    ElfW(Addr) base;
    std::string hex;
};

// The NT_GNU_BUILD_ID note of the object loaded at `base`, from its PT_NOTE
// segments in memory.
int FindBuildId(struct dl_phdr_info *info, size_t, void *data)
{
    auto *search = static_cast<BuildIdSearch *>(data);
    if (info->dlpi_addr != search->base) {
        // Zero lets dl_iterate_phdr go on to the next object; any other value ends the walk.
        return 0;
    }
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE) {
            continue;
        }
        const auto *p = reinterpret_cast<const unsigned char *>(info->dlpi_addr + ph.p_vaddr);
        const unsigned char *end = p + ph.p_memsz;
        while (p + sizeof(ElfW(Nhdr)) <= end) {
            ElfW(Nhdr) n;
            std::memcpy(&n, p, sizeof(n));
            const unsigned char *name = p + sizeof(n);
            // Name and descriptor are each padded to 4 bytes, but the header gives the unpadded
            // sizes: a 5-byte name takes up 8.
            const unsigned char *desc = name + ((n.n_namesz + 3) & ~3u);
            if (desc + n.n_descsz > end) {
                break;
            }
            if (n.n_type == NT_GNU_BUILD_ID && n.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
                static const char digits[] = "0123456789abcdef";
                for (ElfW(Word) k = 0; k < n.n_descsz; ++k) {
                    search->hex.push_back(digits[desc[k] >> 4]);
                    search->hex.push_back(digits[desc[k] & 0x0F]);
                }
                return 1;
            }
            p = desc + ((n.n_descsz + 3) & ~3u);
        }
    }
    return 1;
}

} // namespace

bool PluginHost::Load(const std::string &path, std::string &why)
{
    Unload();
    // dlopen looks a name without a slash up in the library path; a file
    // name given by the user means that file.
    const std::string openPath = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes an unresolved function fail here, with a reason to report, and not at its
    // first call.
    handle_ = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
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
            BuildIdSearch search{map->l_addr, ""};
            dl_iterate_phdr(FindBuildId, &search);
            buildId_ = search.hex;
        }
    }
    return true;
}

void PluginHost::Unload()
{
    // The objects' destructors may be code inside the plug-in, so the shares must go before
    // dlclose can unmap it. Afterwards spec() and param() have nothing to dereference until a Load
    // succeeds.
    spec_.reset();
    param_.reset();
    if (handle_ != nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

bool PluginHost::SetLogLevel(int level)
{
    // With glibc a null handle means the default search scope, so without this test dlsym could
    // find a symbol of another object.
    auto *p = handle_ != nullptr ? static_cast<int32_t *>(dlsym(handle_, "gHalLogLevel")) : nullptr;
    if (p == nullptr) {
        return false;
    }
    *p = level;
    return true;
}

} // namespace otptool
