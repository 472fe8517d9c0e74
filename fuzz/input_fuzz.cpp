// Fuzzes the formatted-input engines with format and input from the data.
// The format is pre-scanned with the engine's own decoder so that every
// argument it reads exists and has the right type; each destination is a
// heap block of exactly the size the conversion may fill, so a store one
// byte too far or too wide is caught by AddressSanitizer.
//
// Data: flags, format length, format, input. Flags: bit 0 wide engine,
// bit 1 file stream instead of string, bits 2..4 capacity of character fields.
#include "guardex.h"
#include "bounds/input/entry.h"

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kMaxConversions = 8;

struct Slot {
    void *ptr = nullptr;
    bool withCap = false;
    unsigned int cap = 0;
};

template <typename C>
struct Call {
    const C *format;
    const C *input;
    FILE *file;
};

template <typename... A>
int Invoke(const Call<char> &c, A... a)
{
    return c.file != nullptr ? fscanf_s(c.file, c.format, a..., nullptr) : sscanf_s(c.input, c.format, a..., nullptr);
}

template <typename... A>
int Invoke(const Call<wchar_t> &c, A... a)
{
    return c.file != nullptr ? fwscanf_s(c.file, c.format, a..., nullptr)
                             : swscanf_s(c.input, c.format, a..., nullptr);
}

template <size_t D, typename C, typename... A>
int Dispatch(const Call<C> &c, const std::vector<Slot> &slots, A... a)
{
    if constexpr (D == kMaxConversions) {
        return Invoke(c, a...);
    } else {
        if (D == slots.size()) {
            return Invoke(c, a...);
        }
        if (slots[D].withCap) {
            return Dispatch<D + 1>(c, slots, a..., slots[D].ptr, slots[D].cap);
        }
        return Dispatch<D + 1>(c, slots, a..., slots[D].ptr);
    }
}

size_t StoreBytes(const gdx_input::ScanSpec &spec)
{
    const unsigned int conv = spec.conv;
    if (conv == 'p') {
        return 8;
    }
    if (conv == 'e' || conv == 'f' || conv == 'g') {
        return spec.numberWidth < 2 ? 4 : 8;
    }
    if (spec.isInt64 != 0 || spec.numberWidth >= 2) {
        return 8;
    }
    return spec.numberWidth == 1 ? 4 : (spec.numberWidth == 0 ? 2 : 1);
}

// Walks the format as the engine does and lists the arguments its
// conversions take. The format is cut after kMaxConversions of them.
template <typename C>
std::vector<Slot> Prescan(std::vector<C> *format, unsigned int cap)
{
    std::vector<Slot> slots;
    const C *f = format->data();
    while (*f != C('\0')) {
        if (*f != C('%')) {
            ++f;
            continue;
        }
        const C *start = f;
        ++f;
        gdx_input::ScanSpec spec;
        gdx_input::ResetSpec(&spec);
        if (!gdx_input::SecDecodeScanFlag(&f, &spec) || (spec.widthSet && spec.width == 0) ||
            spec.rawConv == '{' || spec.rawConv == 0) {
            break;
        }
        const unsigned int conv = spec.conv;
        const bool chars = conv == 'c' || conv == 's' || conv == '{';
        const bool takes = chars || conv == 'n' || conv == 'd' || conv == 'i' || conv == 'o' || conv == 'u' ||
                           conv == 'x' || conv == 'p' || conv == 'e' || conv == 'f' || conv == 'g';
        if (takes && !spec.suppress) {
            if (slots.size() == kMaxConversions) {
                (*format)[static_cast<size_t>(start - format->data())] = C('\0');
                break;
            }
            Slot s;
            s.withCap = chars;
            s.cap = cap;
            const size_t bytes = chars ? cap * (spec.charWidth > 0 ? sizeof(wchar_t) : 1) : StoreBytes(spec);
            s.ptr = std::malloc(bytes == 0 ? 1 : bytes);
            slots.push_back(s);
        }
        ++f;
        if (conv == '{') {
            f = gdx_input::SkipScanSet(f);
            if (f == nullptr) {
                break;
            }
        }
    }
    return slots;
}

template <typename C>
void Run(const uint8_t *data, size_t size, bool viaFile, unsigned int cap)
{
    if (size < 1) {
        return;
    }
    const size_t fmtUnits = data[0];
    ++data;
    --size;
    const size_t unit = sizeof(C);
    const size_t fmtBytes = fmtUnits * unit < size ? fmtUnits * unit : size - size % unit;
    std::vector<C> format(fmtBytes / unit + 1, C('\0'));
    std::memcpy(format.data(), data, fmtBytes / unit * unit);
    const size_t inBytes = size - fmtBytes;
    std::vector<C> input(inBytes / unit + 1, C('\0'));
    std::memcpy(input.data(), data + fmtBytes, inBytes / unit * unit);

    std::vector<Slot> slots = Prescan(&format, cap);
    FILE *file = nullptr;
    if (viaFile) {
        file = std::tmpfile();
        if (file == nullptr) {
            return;
        }
        std::fwrite(data + fmtBytes, 1, inBytes, file);
        std::rewind(file);
    }
    const Call<C> call {format.data(), input.data(), file};
    const int r = Dispatch<0>(call, slots);
    if (r < -1 || r > static_cast<int>(slots.size())) {
        std::abort(); // a result outside -1 .. number of fields
    }
    if (file != nullptr) {
        const long pos = std::ftell(file);
        if (pos < 0 || static_cast<size_t>(pos) > inBytes) {
            std::abort(); // the position must stay within what was there
        }
        std::fclose(file);
    }
    for (Slot &s : slots) {
        std::free(s.ptr);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Multibyte conversions take their real paths only in a UTF-8 locale.
    std::setlocale(LC_ALL, "C.UTF-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const uint8_t flags = data[0];
    const unsigned int cap = (flags >> 2) & 7u;
    if ((flags & 1u) != 0) {
        Run<wchar_t>(data + 1, size - 1, (flags & 2u) != 0, cap);
    } else {
        Run<char>(data + 1, size - 1, (flags & 2u) != 0, cap);
    }
    return 0;
}
