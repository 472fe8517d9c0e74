// The engines' stream record and the stream steps that
// bounds/input/streams.cpp implements.
#ifndef GDX_INPUT_STREAM_H
#define GDX_INPUT_STREAM_H

#include <cstddef>
#include <cstdio>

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
bool StreamRefused(FILE *file);
// The stream's lock, held for the whole call.
void LockStream(FILE *file);
void UnlockStream(FILE *file);

} // namespace gdx_input

#endif
