// Bounded formatted output into wide-character buffers; the same engine as
// the narrow routines, instantiated for wchar_t.
#include "guardex.h"

#include "bounds/output/engine.h"

namespace {

constexpr size_t kMaxWideDest = SEC_MAX_WIDE_DEST_SIZE;

inline bool DestUsable(const wchar_t *dest, size_t destSize)
{
    return dest != nullptr && destSize != 0 && destSize <= kMaxWideDest;
}

} // namespace

extern "C" {

// As the narrow engine: room in 1 .. 0x1FFFFFFF wide characters, the limit of
// vswprintf_s, a destination and a format.
int SecVswprintfImpl(wchar_t *dest, int room, const wchar_t *format, va_list args)
{
    if (dest == nullptr || room < 1 || static_cast<size_t>(room) > kMaxWideDest) {
        return SEC_FMT_ERROR;
    }
    if (format == nullptr) {
        dest[0] = L'\0';
        return SEC_FMT_ERROR;
    }
    return gdx_output::Format<wchar_t>(dest, room, format, args);
}

int vswprintf_s(wchar_t *dest, size_t destSize, const wchar_t *format, va_list args)
{
    if (!DestUsable(dest, destSize) || format == nullptr) {
        if (DestUsable(dest, destSize)) {
            dest[0] = L'\0';
        }
        return -1;
    }
    const int r = gdx_output::Format<wchar_t>(dest, static_cast<int>(destSize), format, args);
    if (r < 0) {
        dest[0] = L'\0';
        return -1;
    }
    return r;
}

int swprintf_s(wchar_t *dest, size_t destSize, const wchar_t *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int r = vswprintf_s(dest, destSize, format, ap);
    va_end(ap);
    return r;
}

} // extern "C"
