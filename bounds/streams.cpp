// Input streams of the formatted-input engines: strings, standard input and
// files. Files are read in blocks and repositioned once at the end, so the
// file position ends just past what the scan consumed.
#include "bounds/input_impl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace gdx_input {

void SecInitStringStream(SecInputStream *s, const char *text, size_t units)
{
    std::memset(s, 0, sizeof *s);
    s->kind = kStreamString;
    s->cur = text;
    s->base = text;
    s->remaining = units;
}

void SecInitFileStream(SecInputStream *s, FILE *file)
{
    std::memset(s, 0, sizeof *s);
    s->kind = kStreamFile;
    s->file = file;
}

void SecInitStdStream(SecInputStream *s, FILE *file)
{
    std::memset(s, 0, sizeof *s);
    s->kind = kStreamStdin;
    s->file = file;
}

namespace {

// First read of a file stream: note the position, allocate the block buffer
// and drop a byte-order mark at the start of the file. A file without a
// position (a pipe) is read character by character instead. False when the
// stream can serve nothing from a buffer.
bool OpenBlock(SecInputStream *s, bool wide)
{
    const long pos = std::ftell(s->file);
    if (pos == -1) {
        s->kind = kStreamStdin;
        return false;
    }
    s->startPos = pos;
    s->block = static_cast<char *>(gdx_seam::Allocate(wide ? kBlockAllocWide : kBlockAlloc));
    if (s->block == nullptr) {
        s->kind = kStreamFile | kStreamBuffered; // reports end of input
        return false;
    }
    s->kind = kStreamFile | kStreamBuffered;
    size_t have = 0;
    if (pos == 0) {
        const size_t markLen = wide ? 2 : 3;
        have = std::fread(s->block, 1, markLen, s->file);
        const unsigned char *b = reinterpret_cast<const unsigned char *>(s->block);
        bool mark;
        if (wide) {
            mark = have == 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF));
        } else {
            mark = have == 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF;
        }
        if (mark) {
            s->consumed = static_cast<long>(markLen);
            have = 0;
        }
    }
    have += std::fread(s->block + have, 1, kFileBlock, s->file);
    s->block[have] = '\0';
    s->cur = s->block;
    s->remaining = have;
    return true;
}

// Reads the next block behind the `keep` left-over bytes, which move to the front.
void Refill(SecInputStream *s, size_t keep)
{
    if (keep != 0) {
        std::memmove(s->block, s->cur, keep);
    }
    const size_t n = std::fread(s->block + keep, 1, kFileBlock, s->file);
    s->block[keep + n] = '\0';
    s->cur = s->block;
    s->remaining = keep + n;
}

} // namespace

long long SecGetCharFile(SecInputStream *s)
{
    if (s->kind == kStreamStdin) {
        const int c = std::fgetc(s->file);
        if (c == EOF) {
            return kEof;
        }
        ++s->served;
        return static_cast<unsigned char>(c);
    }
    if (s->kind == kStreamFile && !OpenBlock(s, false)) {
        return SecGetCharFile(s);
    }
    if (s->block == nullptr) {
        return kEof;
    }
    if (s->remaining == 0) {
        Refill(s, 0);
        if (s->remaining == 0) {
            return kEof;
        }
    }
    --s->remaining;
    ++s->consumed;
    ++s->served;
    return static_cast<unsigned char>(*s->cur++);
}

long long SecGetCharFileW(SecInputStream *s)
{
    if (s->kind == kStreamStdin) {
        const wint_t c = std::fgetwc(s->file);
        if (c == WEOF) {
            return kEof;
        }
        ++s->served;
        return static_cast<long long>(static_cast<uint32_t>(c));
    }
    if (s->kind == kStreamFile && !OpenBlock(s, true)) {
        return SecGetCharFileW(s);
    }
    if (s->block == nullptr) {
        return kEof;
    }
    if (s->remaining < sizeof(uint32_t)) {
        Refill(s, s->remaining);
        if (s->remaining < sizeof(uint32_t)) {
            return kEof;
        }
    }
    uint32_t unit;
    std::memcpy(&unit, s->cur, sizeof unit);
    s->cur += sizeof unit;
    s->remaining -= sizeof unit;
    s->consumed += static_cast<long>(sizeof unit);
    ++s->served;
    return unit;
}

void SecUnGetCharFile(SecInputStream *s, long long ch)
{
    --s->served;
    if (s->kind == kStreamStdin) {
        (void)std::ungetc(static_cast<int>(ch), s->file);
        return;
    }
    --s->cur;
    ++s->remaining;
    --s->consumed;
}

void SecUnGetCharFileW(SecInputStream *s, long long ch)
{
    --s->served;
    if (s->kind == kStreamStdin) {
        (void)std::ungetwc(static_cast<wint_t>(ch), s->file);
        return;
    }
    s->cur -= sizeof(uint32_t);
    s->remaining += sizeof(uint32_t);
    s->consumed -= static_cast<long>(sizeof(uint32_t));
}

void SecCloseStream(SecInputStream *s)
{
    if (s->block == nullptr) {
        return;
    }
    if (!(s->remaining == 0 && std::feof(s->file) != 0)) {
        // The noted position moved forward by what was consumed, in one seek:
        // each seek is a kernel call and drops the stream's own buffer.
        (void)std::fseek(s->file, s->startPos + s->consumed, SEEK_SET);
    }
    std::free(s->block);
    s->block = nullptr;
    s->remaining = 0;
}

} // namespace gdx_input
