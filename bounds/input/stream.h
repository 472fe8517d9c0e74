// The engines' stream record and the stream steps that
// bounds/input/streams.cpp implements.
#ifndef GDX_INPUT_STREAM_H
#define GDX_INPUT_STREAM_H

#include <cerrno>
#include <cstddef>
#include <cstdio>

#if defined(__GLIBC__)
#include <stdio_ext.h>
#endif

// The record a caller hands to the exported engines SecInputS/SecInputSW
// (the exported routines run the engines on their input directly).
enum : int {
    kStreamString = 1,
    kStreamFile = 2,
    kStreamStdin = 4,
};

struct SecInputStream {
    int kind;
    const char *cur;  // a string stream's text
    size_t remaining; // narrow: characters; wide: bytes
    FILE *file;       // file or standard input
};

namespace gdx_input {

// True (errno set) for a stream the C library's own scanf would refuse
// before reading from it.
inline bool StreamRefused(FILE *file)
{
#if defined(__GLIBC__)
    // glibc's scanf family refuses a stream not open for reading before it
    // reads, leaving its flags alone.
    if (__freadable(file) == 0) {
        errno = EBADF;
        return true;
    }
#else
    (void)file;
#endif
    return false;
}

// The stream's lock, held for the whole call (StreamFeed takes it when the
// call's input opens and gives it back when the call finishes).
void LockStream(FILE *file);
void UnlockStream(FILE *file);

} // namespace gdx_input

#endif
