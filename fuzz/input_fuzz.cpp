// Fuzzes the formatted-input engines with format and input from the data.
// The format is walked by a model of the conversion language written apart
// from the engine, which passes the arguments C takes for it: for a
// conversion C defines and the engine does not implement (%a, %A, %F as C's
// conversion) the engine must stop with a format error before it, so that
// no later conversion takes a wrong argument. Every destination is a slot of
// exactly the bytes its conversion may store, in one arena with canary bytes
// between the slots: after the call no byte outside the destinations (nor
// any slot at or after a refused conversion) may have changed. The arena is
// one heap block, so a store past its end is caught by AddressSanitizer.
//
// Data: flags, [failure position], format length, format, input.
// Flags: bit 0 wide engine; bit 1 a stream instead of a string; bits 2..4
// capacity of character fields; bits 5..6 the stream: a file, a stream
// over memory, or one over memory whose read fails at the position given
// by the next byte, once with EINTR or for good with EIO. Then the call
// must give what the same call gives on a stream that simply ends there.
// A format unit from 0x80 to 0xFF stands for one of the letters C's
// conversions and length modifiers are made of, so the fuzzer reaches all
// of them without having to find each.
#include "guardex.h"

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxConversions = 8;
constexpr size_t kGap = 8;
constexpr unsigned char kCanary = 0xA5;

// C's conversion letters and length modifiers, and this family's own.
constexpr char kLetters[] = "diouxXaAeEfFgGcs[pn%CSDOUPhljztLqwINF*I64I32^]-";

struct Slot {
    size_t offset = 0; // in the arena
    size_t bytes = 0;  // what the conversion may store
    bool withCap = false;
    unsigned int cap = 0;
    bool mustStay = false; // at or after a conversion the engine refuses
};

struct Model {
    std::vector<Slot> slots;
    size_t arenaBytes = kGap;
};

template <typename C>
unsigned int U(C c)
{
    return sizeof(C) == 1 ? static_cast<unsigned char>(c) : static_cast<uint32_t>(c);
}

bool Converts(unsigned int c)
{
    return c != 0 && c < 128 && std::strchr("ncsdiouxpefgCSDOUXPEGI[", static_cast<int>(c)) != nullptr;
}

// The conversion language as the family defines it: '*', a width (a digit
// more after 21,474,836 is an error), size letters, then the conversion.
// Returns false where the scan must stop; `refused` says it stops there
// with a format error of a conversion C defines.
template <typename C>
bool Spec(const C **pf, bool *suppress, int *sizeClass, bool *is64, int *wideDest, unsigned int *conv, bool *refused)
{
    const C *f = *pf;
    *refused = false;
    if (U(*f) == '*') {
        *suppress = true;
        ++f;
    }
    long long width = 0;
    bool widthSet = false;
    while (U(*f) >= '0' && U(*f) <= '9') {
        if (width > 21474836) {
            return false;
        }
        width = width * 10 + (U(*f) - '0');
        widthSet = true;
        ++f;
    }
    bool afterF = false;
    for (;;) {
        const unsigned int c = U(*f);
        if (c == 'h') {
            ++f;
            *sizeClass = U(*f) == 'h' ? -1 : 0;
            f += U(*f) == 'h';
            *wideDest = -1;
        } else if (c == 'l') {
            ++f;
            if (U(*f) == 'l') {
                ++f;
                *sizeClass = 3;
            } else {
                *sizeClass = 2;
                *wideDest = 1;
            }
            *is64 = true;
        } else if (c == 'L' || c == 'j' || c == 'q' || c == 't' || c == 'z') {
            ++f;
            *sizeClass = 3;
            *is64 = true;
        } else if (c == 'w') {
            ++f;
            *wideDest = 1;
        } else if (c == 'F' || c == 'N') {
            afterF = afterF || c == 'F';
            ++f;
        } else if (c == 'I') {
            const unsigned int n1 = U(f[1]);
            if ((n1 == '6' && U(f[2]) == '4') || (n1 == '3' && U(f[2]) == '2')) {
                *is64 = n1 == '6';
                f += 3;
            } else if (n1 == 'd' || n1 == 'i' || n1 == 'o' || n1 == 'x' || n1 == 'X') {
                *is64 = true;
                ++f;
            } else {
                *is64 = true;
                break; // a lone I is the conversion
            }
        } else {
            break;
        }
    }
    *conv = U(*f);
    *pf = f;
    if (*conv == 'a' || *conv == 'A' || (afterF && !Converts(*conv))) {
        *refused = true;
        return false;
    }
    if (*wideDest == 0) {
        *wideDest = (*conv == 'C' || *conv == 'S') ? 1 : -1;
    }
    return !(widthSet && width == 0) && *conv != '{' && *conv != 0;
}

size_t NumberBytes(int sizeClass, bool is64)
{
    if (is64 || sizeClass >= 2) {
        return 8;
    }
    return sizeClass == 1 ? 4 : (sizeClass == 0 ? 2 : 1);
}

void Add(Model *m, size_t bytes, bool withCap, unsigned int cap, bool mustStay)
{
    Slot s;
    s.offset = (m->arenaBytes + 7) & ~size_t {7};
    s.bytes = bytes;
    s.withCap = withCap;
    s.cap = cap;
    s.mustStay = mustStay;
    m->arenaBytes = s.offset + bytes + kGap;
    m->slots.push_back(s);
}

// Lists the arguments C takes for the format, cut after kMaxConversions.
template <typename C>
Model Walk(std::vector<C> *format, unsigned int cap)
{
    Model m;
    bool stopped = false; // the engine refused a conversion before this point
    const C *f = format->data();
    while (U(*f) != 0) {
        if (U(*f) != '%') {
            ++f;
            continue;
        }
        const C *start = f++;
        bool suppress = false;
        bool is64 = false;
        bool refused = false;
        int sizeClass = 1;
        int wideDest = 0;
        unsigned int conv = 0;
        const bool runs = Spec(&f, &suppress, &sizeClass, &is64, &wideDest, &conv, &refused);
        if (!runs && !refused) {
            break; // the scan ends here, taking nothing more
        }
        const unsigned int lc = (conv >= 'A' && conv <= 'Z') ? (conv | 0x20u) : conv;
        const bool chars = lc == 'c' || lc == 's' || conv == '[';
        const bool ascii = lc != 0 && lc < 128; // strchr sees only a char
        const bool number = ascii && std::strchr("diouxpn", static_cast<int>(lc)) != nullptr;
        const bool real = ascii && std::strchr("efga", static_cast<int>(lc)) != nullptr;
        if ((chars || number || real) && !suppress) {
            if (m.slots.size() == kMaxConversions) {
                (*format)[static_cast<size_t>(start - format->data())] = C(0);
                break;
            }
            stopped = stopped || refused;
            if (chars) {
                Add(&m, cap * (wideDest > 0 ? sizeof(wchar_t) : 1), true, cap, stopped);
            } else if (real) {
                Add(&m, sizeClass < 2 ? 4 : 8, false, 0, stopped);
            } else {
                Add(&m, lc == 'p' ? 8 : NumberBytes(sizeClass, is64), false, 0, stopped);
            }
        } else {
            stopped = stopped || refused;
        }
        if (U(*f) == 0) {
            break;
        }
        ++f;
        if (conv == '[') {
            // Past the set: a ']' first (after an optional '^') is a member.
            f += U(*f) == '^';
            f += U(*f) == ']';
            while (U(*f) != 0 && U(*f) != ']') {
                ++f;
            }
            if (U(*f) == 0) {
                break;
            }
            ++f;
        }
    }
    return m;
}

// ---- streams ------------------------------------------------------------

struct Cookie {
    std::string data;
    size_t pos = 0;
    size_t failAt = SIZE_MAX;
    int error = EIO;
    bool once = false;
    bool failed = false;
};

ssize_t CookieRead(void *c, char *buf, size_t size)
{
    auto *k = static_cast<Cookie *>(c);
    if (k->pos >= k->failAt) {
        k->failed = true;
        if (k->once) {
            k->failAt = SIZE_MAX;
        }
        errno = k->error;
        return -1;
    }
    size_t n = k->data.size() - k->pos;
    n = n < size ? n : size;
    n = n < k->failAt - k->pos ? n : k->failAt - k->pos;
    std::memcpy(buf, k->data.data() + k->pos, n);
    k->pos += n;
    return static_cast<ssize_t>(n);
}

int CookieSeek(void *c, off64_t *offset, int whence)
{
    auto *k = static_cast<Cookie *>(c);
    const off64_t base = whence == SEEK_SET ? 0
                                            : (whence == SEEK_CUR ? static_cast<off64_t>(k->pos)
                                                                  : static_cast<off64_t>(k->data.size()));
    if (base + *offset < 0) {
        return -1;
    }
    k->pos = static_cast<size_t>(base + *offset);
    *offset = base + *offset;
    return 0;
}

int CookieClose(void *)
{
    return 0; // the cookie belongs to the caller
}

FILE *OpenCookie(Cookie *k)
{
    cookie_io_functions_t io {};
    io.read = CookieRead;
    io.seek = CookieSeek;
    io.close = CookieClose;
    return fopencookie(k, "r", io);
}

// ---- the call -----------------------------------------------------------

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
int Dispatch(const Call<C> &c, const Model &m, unsigned char *arena, A... a)
{
    if constexpr (D == kMaxConversions) {
        return Invoke(c, a...);
    } else {
        if (D == m.slots.size()) {
            return Invoke(c, a...);
        }
        void *p = arena + m.slots[D].offset;
        if (m.slots[D].withCap) {
            return Dispatch<D + 1>(c, m, arena, a..., p, m.slots[D].cap);
        }
        return Dispatch<D + 1>(c, m, arena, a..., p);
    }
}

// Every byte outside the slots, and every slot the engine must not reach,
// still holds the canary.
void CheckArena(const Model &m, const unsigned char *arena)
{
    std::vector<bool> inside(m.arenaBytes, false);
    for (const Slot &s : m.slots) {
        for (size_t i = 0; i < s.bytes; ++i) {
            inside[s.offset + i] = !s.mustStay;
        }
    }
    for (size_t i = 0; i < m.arenaBytes; ++i) {
        if (!inside[i] && arena[i] != kCanary) {
            std::abort(); // a byte outside the destinations changed
        }
    }
}

enum class Feed { String, File, Memory, Failing };

template <typename C>
int Scan(const Call<C> &call, const Model &m, std::vector<unsigned char> *arena)
{
    arena->assign(m.arenaBytes, kCanary);
    const int r = Dispatch<0>(call, m, arena->data());
    if (r < -1 || r > static_cast<int>(m.slots.size())) {
        std::abort(); // a result outside -1 .. number of fields
    }
    CheckArena(m, arena->data());
    return r;
}

template <typename C>
void Run(const uint8_t *data, size_t size, Feed feed, unsigned int cap, size_t failAt, int error)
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
    for (C &c : format) {
        if (U(c) >= 0x80 && U(c) <= 0xFF) {
            c = static_cast<C>(kLetters[(U(c) - 0x80) % (sizeof kLetters - 1)]);
        }
    }
    const size_t inBytes = size - fmtBytes;
    std::vector<C> input(inBytes / unit + 1, C('\0'));
    std::memcpy(input.data(), data + fmtBytes, inBytes / unit * unit);
    const std::string bytes(reinterpret_cast<const char *>(data + fmtBytes), inBytes);

    const Model m = Walk(&format, cap);
    std::vector<unsigned char> arena;
    FILE *file = nullptr;
    std::unique_ptr<Cookie> cookie;
    if (feed == Feed::File) {
        file = std::tmpfile();
        if (file == nullptr) {
            return;
        }
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::rewind(file);
    } else if (feed != Feed::String) {
        cookie.reset(new Cookie);
        cookie->data = bytes;
        if (feed == Feed::Failing) {
            cookie->failAt = failAt;
            cookie->error = error;
            cookie->once = error == EINTR;
        }
        file = OpenCookie(cookie.get());
        if (file == nullptr) {
            return;
        }
    }
    const int r = Scan(Call<C> {format.data(), input.data(), file}, m, &arena);
    if (file != nullptr) {
        const long pos = std::ftell(file);
        if (feed != Feed::Failing && (pos < 0 || static_cast<size_t>(pos) > inBytes)) {
            std::abort(); // the position must stay within what was there
        }
    }
    if (feed == Feed::Failing) {
        if (cookie->failed && std::ferror(file) == 0) {
            std::abort(); // the stream must keep its error flag
        }
        // A read error ends the input as the end of the file does: the same
        // call on a stream that ends where the read failed gives the same.
        Cookie ends;
        ends.data = bytes.substr(0, failAt < bytes.size() ? failAt : bytes.size());
        FILE *shorter = OpenCookie(&ends);
        if (shorter != nullptr) {
            std::vector<unsigned char> want;
            const int wantR = Scan(Call<C> {format.data(), input.data(), shorter}, m, &want);
            if (wantR != r || want != arena) {
                std::abort(); // a read error did not end the input
            }
            std::fclose(shorter);
        }
    }
    if (file != nullptr) {
        std::fclose(file);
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
    ++data;
    --size;
    const unsigned int cap = (flags >> 2) & 7u;
    Feed feed = Feed::String;
    size_t failAt = SIZE_MAX;
    int error = EIO;
    if ((flags & 2u) != 0) {
        const unsigned int kind = (flags >> 5) & 3u;
        feed = kind == 0 ? Feed::File : (kind == 1 ? Feed::Memory : Feed::Failing);
        if (feed == Feed::Failing) {
            if (size < 1) {
                return 0;
            }
            failAt = data[0];
            error = kind == 2 ? EINTR : EIO;
            ++data;
            --size;
        }
    }
    if ((flags & 1u) != 0) {
        Run<wchar_t>(data, size, feed, cap, failAt, error);
    } else {
        Run<char>(data, size, feed, cap, failAt, error);
    }
    return 0;
}
