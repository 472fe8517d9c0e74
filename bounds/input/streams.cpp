// Input streams of the formatted-input engines: strings, standard input and
// files. A narrow call on a buffered stream reads straight from the FILE's
// own read buffer and advances its read pointer by what it consumed, so it
// makes no system call stdio would not make and a character the caller
// pushed back stays where stdio keeps it (an unbuffered stream's buffer is
// its one-byte one). Wide calls, and wide-oriented streams, read their own
// 1024-byte blocks and reposition the file once at the end.
#include "bounds/input/entry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#if defined(__GLIBC__) || defined(R274_HAVE_FREADPTR)
#include <stdio_ext.h>
#endif

#if defined(__SANITIZE_THREAD__)
#define R274_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define R274_TSAN 1
#endif
#endif
#ifdef R274_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace gdx_input {

void LockStream(FILE *file)
{
    // Taken at once when nobody else holds it (flockfile itself tries this
    // first, one call further in); waited for otherwise.
    if (ftrylockfile(file) != 0) {
        flockfile(file);
    }
#ifdef R274_TSAN
    // The lock lives inside the C library, where the sanitizer cannot see it.
    __tsan_acquire(file);
#endif
}

void UnlockStream(FILE *file)
{
#ifdef R274_TSAN
    __tsan_release(file);
#endif
    funlockfile(file);
}

namespace {

// The family's block sizes: 1024 bytes read at a time, into 1028 bytes
// (wide: 1030), which also hold the bytes of a wide unit that a read split
// and that move to the front before the next read.
constexpr size_t kFileBlock = 1024;
constexpr size_t kBlockAlloc = 1028;
constexpr size_t kBlockAllocWide = 1030;
static_assert(kBlockAllocWide >= kFileBlock + sizeof(wchar_t) - 1, "a block behind a split unit fits");
constexpr unsigned char kMark[3] = {0xEF, 0xBB, 0xBF};

// The FILE's unread buffered bytes, and advancing past those consumed.
#if defined(__GLIBC__)
// The read-pointer fields of glibc's public FILE, the very ones its inline
// getc_unlocked reads and advances.
Window FileWindow(FILE *f, size_t *)
{
    if (f->_IO_read_ptr != nullptr && f->_IO_read_ptr < f->_IO_read_end) {
        return {f->_IO_read_ptr, f->_IO_read_end};
    }
    return {nullptr, nullptr};
}

void FileTake(FILE *f, const char *, const char *to)
{
    f->_IO_read_ptr = const_cast<char *>(to);
}

constexpr bool kReadsInPlace = true;
// glibc's scanf reads the character after an integer field whose width
// ended it, and pushes it back.
constexpr bool kLooksPastWidth = true;
// A wide-oriented stream reads through a buffer of its own, which the
// narrow read pointers do not see.
constexpr bool kWideHasOwnBuffer = true;
#elif defined(R274_HAVE_FREADPTR)
Window FileWindow(FILE *f, size_t *room)
{
    const char *p = __freadptr(f, room); // the count only when it returns one
    if (p == nullptr || *room == 0) {
        return {nullptr, nullptr};
    }
    return {p, p + *room};
}

void FileTake(FILE *f, const char *base, const char *to)
{
    __freadptrinc(f, static_cast<size_t>(to - base));
}

constexpr bool kReadsInPlace = true;
constexpr bool kLooksPastWidth = false;
// musl's wide functions read the same byte buffer (its own fscanf reads it
// whatever the orientation): no need to ask, which would lock the stream
// once more.
constexpr bool kWideHasOwnBuffer = false;
#else
// No way into the buffer: every character through getc_unlocked.
Window FileWindow(FILE *, size_t *)
{
    return {nullptr, nullptr};
}

void FileTake(FILE *, const char *, const char *) {}

constexpr bool kReadsInPlace = false;
constexpr bool kLooksPastWidth = false;
constexpr bool kWideHasOwnBuffer = true;
#endif

} // namespace

Window StreamFeed::Held(size_t bytes)
{
    owned_ = bytes != 0;
    heldLen_ = bytes;
    base_ = nullptr;
    return {held_, held_ + bytes};
}

Window StreamFeed::BufferWindow()
{
    const Window w = FileWindow(file_, &buffered_);
    owned_ = false;
    base_ = w.start;
    return w;
}

// Inline: the engines built below call it once, where they start.
GDX_INLINE Window StreamFeed::Open()
{
    LockStream(file_);
    if (wide_ || (kWideHasOwnBuffer && fwide(file_, 0) > 0)) {
        mode_ = isFile_ ? Mode::Block : Mode::Char;
        return {nullptr, nullptr};
    }
    mode_ = Mode::Buffer;
    Window w = BufferWindow();
    if (!isFile_) {
        return w;
    }
    if (w.start == w.end) {
        markPending_ = true; // looked for when the first bytes arrive
    } else if (static_cast<unsigned char>(*w.start) == kMark[0]) {
        DropMarkInBuffer(&w);
    }
    return w;
}

// The window begins with the mark's first byte and nothing of it has been
// consumed. A mark at the start of the file is dropped (it counts as
// consumed for the file, not for %n). Only here is the position asked for.
void StreamFeed::DropMarkInBuffer(Window *w)
{
    const size_t n = static_cast<size_t>(w->end - w->start);
    const size_t cmp = n < sizeof kMark ? n : sizeof kMark;
    if (std::memcmp(w->start, kMark, cmp) != 0 || std::ftell(file_) != 0) {
        return;
    }
    if (n >= sizeof kMark) {
        w->start += sizeof kMark;
        return;
    }
    *w = MarkByChars(); // a buffer shorter than the mark
}

// At the start of the file with nothing in place to look at: the first
// bytes through the library; what turns out not to be a mark is held and
// served from here.
Window StreamFeed::MarkByChars()
{
    unsigned char got[sizeof kMark];
    size_t k = 0;
    while (k < sizeof kMark) {
        const int c = getc_unlocked(file_);
        if (c == EOF) {
            // The input ends after what was got, as after any failed read:
            // a stream whose read fails once must not deliver again here.
            ended_ = true;
            break;
        }
        got[k++] = static_cast<unsigned char>(c);
    }
    if (k == sizeof kMark && std::memcmp(got, kMark, sizeof kMark) == 0) {
        return BufferWindow();
    }
    std::memcpy(held_, got, k);
    return Held(k);
}

// The first bytes of the call, which may be a mark; the character that
// suggested one is back in the stream.
Window StreamFeed::MarkAtStart()
{
    Window w = BufferWindow();
    if (w.start != w.end) {
        DropMarkInBuffer(&w);
        return w;
    }
    if (std::ftell(file_) != 0) {
        return w;
    }
    return MarkByChars();
}

// The character the library just returned, served from its own buffer
// again when it can be read there in place, else held.
bool StreamFeed::Serve(int c, Window *next)
{
    if (kReadsInPlace && std::ungetc(c, file_) != EOF) {
        const Window w = BufferWindow();
        if (w.start != w.end && static_cast<unsigned char>(*w.start) == static_cast<unsigned char>(c)) {
            *next = w;
            return true;
        }
        // Kept where it cannot be read in place: take it again.
        c = getc_unlocked(file_);
        if (c == EOF) {
            *next = Held(0);
            return false;
        }
    }
    held_[0] = static_cast<char>(c);
    *next = Held(1);
    return true;
}

bool StreamFeed::RefillBuffer(const char *consumedTo, Window *next)
{
    if (!owned_ && base_ != nullptr) {
        FileTake(file_, base_, consumedTo);
    }
    *next = Held(0);
    // The library refills its buffer; the character it returns goes back in
    // front of the new buffer, where it is read in place.
    const int c = getc_unlocked(file_);
    if (c == EOF) {
        return false;
    }
    if (markPending_) {
        markPending_ = false;
        if (static_cast<unsigned char>(c) == kMark[0] && std::ungetc(c, file_) != EOF) {
            const Window w = MarkAtStart();
            if (w.start != w.end) {
                *next = w;
                return true;
            }
            if (ended_) {
                *next = w; // the read after the mark's bytes failed
                return false;
            }
            return RefillBuffer(w.start, next); // the mark was all there was
        }
    }
    return Serve(c, next);
}

// ---- blocks of our own, repositioned at the end ----------------------------

bool StreamFeed::OpenBlock(Window *next)
{
    blockOpen_ = true;
    // Nothing was read in this call before its first block.
    errorAtStart_ = std::ferror(file_) != 0;
    const long pos = std::ftell(file_);
    if (pos == -1) {
        // No position (a pipe): one character at a time instead.
        mode_ = Mode::Char;
        return RefillChar(next);
    }
    startPos_ = pos;
    consumed_ = 0;
    block_ = static_cast<char *>(gdx_seam::Allocate(wide_ ? kBlockAllocWide : kBlockAlloc));
    if (block_ == nullptr) {
        blockFailed_ = true; // reports end of input
        *next = {nullptr, nullptr};
        return false;
    }
    size_t have = 0;
    if (pos == 0) {
        const size_t markLen = wide_ ? 2 : 3;
        have = std::fread(block_, 1, markLen, file_);
        // A short read is the end of the file or a failure: what there is
        // is the rest of the input.
        lastBlock_ = have < markLen || ReadFailed();
        const unsigned char *b = reinterpret_cast<const unsigned char *>(block_);
        bool mark;
        if (wide_) {
            mark = have == 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF));
        } else {
            mark = have == 3 && std::memcmp(b, kMark, 3) == 0;
        }
        if (mark) {
            consumed_ = static_cast<long>(markLen);
            have = 0;
        }
    }
    if (!lastBlock_) {
        const size_t got = std::fread(block_ + have, 1, kFileBlock, file_);
        lastBlock_ = got < kFileBlock || ReadFailed();
        have += got;
    }
    blockStart_ = block_;
    blockEnd_ = block_ + have;
    const size_t whole = have - have % (wide_ ? sizeof(wchar_t) : 1);
    *next = {block_, block_ + whole};
    return whole != 0;
}

// A read of this call failed. A short count alone does not tell: musl's
// fread goes on reading after a read that failed once (EINTR), and returns
// the whole count with the error flag set.
bool StreamFeed::ReadFailed() const
{
    return !errorAtStart_ && std::ferror(file_) != 0;
}

// Reads the next block behind the bytes of a split wide unit, which move to
// the front.
bool StreamFeed::RefillBlock(const char *consumedTo, Window *next)
{
    if (!blockOpen_) {
        return OpenBlock(next);
    }
    if (blockFailed_) {
        *next = {nullptr, nullptr};
        return false;
    }
    if (lastBlock_) {
        // The last read was short: nothing follows, and a stream whose read
        // failed must not be read again in this call.
        *next = {consumedTo, consumedTo};
        return false;
    }
    consumed_ += static_cast<long>(consumedTo - blockStart_);
    const size_t keep = static_cast<size_t>(blockEnd_ - consumedTo);
    if (keep != 0) {
        std::memmove(block_, consumedTo, keep);
    }
    const size_t got = std::fread(block_ + keep, 1, kFileBlock, file_);
    lastBlock_ = got < kFileBlock || ReadFailed();
    const size_t have = keep + got;
    blockStart_ = block_;
    blockEnd_ = block_ + have;
    const size_t whole = have - have % (wide_ ? sizeof(wchar_t) : 1);
    *next = {block_, block_ + whole};
    return whole != 0;
}

// ---- one character at a time ------------------------------------------------

bool StreamFeed::RefillChar(Window *next)
{
    if (wide_) {
        const wint_t c = std::fgetwc(file_);
        if (c == WEOF) {
            *next = Held(0);
            return false;
        }
        const uint32_t unit = static_cast<uint32_t>(c);
        std::memcpy(held_, &unit, sizeof unit);
        *next = Held(sizeof unit);
        return true;
    }
    const int c = std::fgetc(file_);
    if (c == EOF) {
        *next = Held(0);
        return false;
    }
    held_[0] = static_cast<char>(c);
    *next = Held(1);
    return true;
}

// Once a read has failed, by end of file or by an error, the input has
// ended for the rest of the call: a stream whose read fails once and then
// delivers again must not have one field split in two, or a later one read
// after the failure, while the call reports success.
bool StreamFeed::Ended(const char *consumedTo, Window *next)
{
    if (!ended_) {
        return false;
    }
    *next = {consumedTo, consumedTo};
    return true;
}

bool StreamFeed::Refill(const char *consumedTo, Window *next)
{
    if (Ended(consumedTo, next)) {
        return false;
    }
    bool more;
    switch (mode_) {
    case Mode::Buffer:
        more = RefillBuffer(consumedTo, next);
        break;
    case Mode::Block:
        more = RefillBlock(consumedTo, next);
        break;
    case Mode::Char:
    default:
        more = RefillChar(next);
        break;
    }
    ended_ = ended_ || !more; // a read within may have ended it already
    return more;
}

bool StreamFeed::LookAhead(const char *consumedTo, Window *next)
{
    if (kLooksPastWidth && mode_ == Mode::Buffer && !Ended(consumedTo, next)) {
        const bool more = RefillBuffer(consumedTo, next);
        ended_ = ended_ || !more;
        return more;
    }
    *next = {consumedTo, consumedTo};
    return false;
}

// Inline, as Open is.
GDX_INLINE void StreamFeed::Finish(const char *cur)
{
    if (mode_ == Mode::Buffer && !owned_) {
        // The usual end: the FILE's read pointer advanced past what was
        // consumed in place.
        if (base_ != nullptr) {
            FileTake(file_, base_, cur);
        }
    } else {
        GiveBack(cur);
    }
    UnlockStream(file_);
}

// The other ends: characters held outside the FILE go back to it, or the
// file is repositioned after what was consumed of our own block.
void StreamFeed::GiveBack(const char *cur)
{
    if (owned_) {
        // What was taken from the stream and not consumed goes back.
        const char *end = held_ + heldLen_;
        if (wide_) {
            if (cur < end) {
                uint32_t unit;
                std::memcpy(&unit, held_, sizeof unit);
                (void)std::ungetwc(static_cast<wint_t>(unit), file_);
            }
        } else {
            for (const char *p = end; p > cur;) {
                --p;
                (void)std::ungetc(static_cast<unsigned char>(*p), file_);
            }
        }
        owned_ = false;
        return;
    }
    if (block_ == nullptr) {
        return;
    }
    const long consumed = consumed_ + static_cast<long>(cur - blockStart_);
    if (!(cur == blockEnd_ && std::feof(file_) != 0)) {
        // The noted position moved forward by what was consumed, in one seek.
        (void)std::fseek(file_, startPos_ + consumed, SEEK_SET);
    }
    std::free(block_);
    block_ = nullptr;
}

// The stream engines, with the feed's opening and finish inlined.
template int Engine<char, StreamFeed>::Run(const char *start, const char *end, const char *format);
template int Engine<wchar_t, StreamFeed>::Run(const char *start, const char *end, const wchar_t *format);

} // namespace gdx_input
