// What the exported input routines share: the early reset of the first
// destination, and the run of the engine on a string or a stream record.
#ifndef GDX_INPUT_ENTRY_H
#define GDX_INPUT_ENTRY_H

#include "bounds/input/engine.h"

#include <cstdarg>
#include <cstddef>

namespace gdx_input {

// The stream engines are built with the stream feed (streams.cpp), where
// its opening and finish are inlined into them.
extern template int Engine<char, StreamFeed>::Run(const char *start, const char *end, const char *format);
extern template int Engine<wchar_t, StreamFeed>::Run(const char *start, const char *end, const wchar_t *format);

// Resets the first character destination of the format when the input
// string is unusable (empty, or too long: then only %s is reset).
template <typename C>
void ClearFirstDest(bool inputEmpty, const C *format, va_list *ap)
{
    const C *p = format;
    while (*p != C('\0') && *p != C('%')) {
        ++p;
    }
    if (*p == C('\0')) {
        return;
    }
    ++p;
    ScanSpec spec;
    ResetSpec(&spec);
    if (!SecDecodeScanFlag(&p, &spec) || spec.suppress) {
        return;
    }
    if (spec.conv != Conv::Char && spec.conv != Conv::String && spec.conv != Conv::Set) {
        return;
    }
    if (spec.rawConv == '{') {
        return;
    }
    if (spec.conv == Conv::Set && SkipScanSet(p + 1) == nullptr) {
        return;
    }
    if (!inputEmpty && spec.conv != Conv::String) {
        return;
    }
    void *dest = va_arg(*ap, void *);
    const unsigned int cap = va_arg(*ap, unsigned int);
    if (dest != nullptr && cap != 0) {
        if (spec.charWidth == Dest::Wide) {
            *static_cast<wchar_t *>(dest) = L'\0';
        } else {
            *static_cast<char *>(dest) = '\0';
        }
    }
}

// Scans a string of `bytes` bytes; ap is consumed in place.
template <typename C>
int ScanText(const char *text, size_t bytes, const C *format, va_list *ap)
{
    StringFeed feed;
    Engine<C, StringFeed> engine(feed, ap);
    return engine.Run(text, text + bytes, format);
}

// Scans a file stream (`isFile`) or standard input under the stream's lock,
// which the feed holds from its opening to the engine's finish; ap is
// consumed in place. Inline: the exported routines' frames are the only
// ones around the engine's.
template <typename C>
GDX_INLINE int ScanStream(FILE *file, bool isFile, const C *format, va_list *ap)
{
    if (StreamRefused(file)) {
        return -1;
    }
    StreamFeed feed(file, sizeof(C) != 1, isFile);
    Engine<C, StreamFeed> engine(feed, ap);
    return engine.Run(nullptr, nullptr, format); // the feed gives the first window
}

// A stream record as the exported routines build it: a known kind, a string
// of at most SEC_MAX_DEST_SIZE bytes (a wide string is counted in bytes), or a
// platform stream.
inline bool StreamUsable(const SecInputStream *stream)
{
    if (stream == nullptr) {
        return false;
    }
    switch (stream->kind) {
        case kStreamString:
            return stream->cur != nullptr && stream->remaining <= SEC_MAX_DEST_SIZE;
        case kStreamFile:
        case kStreamStdin:
            return stream->file != nullptr;
        default:
            return false;
    }
}

template <typename C>
int RunInput(SecInputStream *stream, const C *format, va_list args)
{
    // The engines are exported: a caller may hand them anything, not only a
    // record one of our routines built.
    if (!StreamUsable(stream) || format == nullptr) {
        return -1;
    }
    va_list ap;
    va_copy(ap, args);
    int r;
    if (stream->kind == kStreamString) {
        // A wide string's count is in bytes: the bytes of a last, partial
        // character are not input (the source serves whole units only).
        r = ScanText<C>(stream->cur, stream->remaining - stream->remaining % sizeof(C), format, &ap);
    } else {
        r = ScanStream<C>(stream->file, stream->kind == kStreamFile, format, &ap);
    }
    va_end(ap);
    return r;
}

// What the exported routines return for an engine's result.
inline int Exported(int engineResult)
{
    return engineResult < 0 ? -1 : engineResult;
}

// The exported stream routines: `args` is the caller's, copied.
template <typename C>
int ScanStreamArgs(FILE *file, bool isFile, const C *format, va_list args)
{
    va_list ap;
    va_copy(ap, args);
    const int r = ScanStream<C>(file, isFile, format, &ap);
    va_end(ap);
    return Exported(r);
}

} // namespace gdx_input

#endif
