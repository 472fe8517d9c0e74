// The one vocabulary for where a routine's code goes, so that every file
// says it the same way.
#ifndef GDX_ATTRIBUTES_H
#define GDX_ATTRIBUTES_H

// A hot step, inlined into its caller whatever the compiler's estimate: the
// engines' walks keep one frame and their state in registers, and a lane
// step inlined into the routine built for its vector width can inline the
// vector operations themselves (clang keeps a function built for AVX2 out of
// one built without).
#define GDX_INLINE inline __attribute__((always_inline))

// A rare step kept out of the hot caller, so the caller's fast path stays
// small.
#define GDX_NOINLINE __attribute__((noinline))

// A path taken once (the first call that chooses a variant) or only on
// failure.
#define GDX_COLD __attribute__((noinline, cold))

// An entry point that starts on a cache line, so that where its hot loops
// fall does not shift with whatever the linker put before it.
#define GDX_CACHE_LINE __attribute__((aligned(64)))

// An out-of-line path whose argument list and result stay unknown to its
// callers (no interprocedural cloning or constant propagation), so the entry
// points reach it with a bare jump. clang has no noipa: `used` keeps the
// argument list, and such a path hands its result through an opaque value,
// without which clang would fold a constant result into its callers and call
// the path instead of jumping to it (a stack frame on every fast path).
#if defined(__clang__)
#define GDX_OPAQUE_PATH __attribute__((noinline, used))
#else
#define GDX_OPAQUE_PATH __attribute__((noipa))
#endif

#endif
