/*
 * fscanf_s and sscanf_s side by side with musl's own fscanf and sscanf, in
 * a program linked against musl. Google Benchmark needs a C++ library built
 * for musl, which Debian does not ship, so this one times interleaved
 * repetitions itself and prints the median and the fastest of each.
 *
 *   taskset -c 2 build/musl/input_musl_bench
 */
#include "guardex.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* kReps is odd, so the sorted repetitions have a true middle element: index 21 / 2 = 10, with ten
   on each side. */
enum { kInts = 10000, kReps = 21 };

static FILE *g_file;
/* Volatile, so every store to it must happen and the compiler cannot discard the scans' results as
   unused. */
static volatile long long g_sink;

/* Nanoseconds on a clock that does not jump when the wall time is set. The starting point is
   arbitrary, so only differences between two calls mean anything. */
static double Now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

/* Ascending order for qsort, giving -1, 0 or 1. Returning x - y as an int would truncate: 41.2
   against 41.7 would compare as equal. */
static int CompareDoubles(const void *a, const void *b)
{
    const double x = *(const double *)a;
    const double y = *(const double *)b;
    return (x > y) - (x < y);
}

/* Nanoseconds of one pass: 10,000 integers from the file, or `loops` calls. */
static double FileOurs(void)
{
    /* Rewinding before t0 keeps the seek out of the measured time; FileMusl does the same, so the
       two passes stay comparable. */
    rewind(g_file);
    long long sum = 0;
    int v = 0;
    const double t0 = Now();
    for (int i = 0; i < kInts; ++i) {
        if (fscanf_s(g_file, "%d", &v) != 1) {
            abort();
        }
        /* The total over the file is 365910405000, which needs more than 32 bits. */
        sum += v;
    }
    g_sink = sum;
    return Now() - t0;
}

static double FileMusl(void)
{
    rewind(g_file);
    long long sum = 0;
    int v = 0;
    const double t0 = Now();
    for (int i = 0; i < kInts; ++i) {
        if (fscanf(g_file, "%d", &v) != 1) {
            abort();
        }
        sum += v;
    }
    g_sink = sum;
    return Now() - t0;
}

enum { kLoops = 20000 };

/* Defines a function that returns the mean nanoseconds of one `call`. The expression is pasted
   into the body, so it can use the locals v, u, s and d by name; the void casts quiet warnings
   about those a given case leaves out. One call is too short to time by itself, hence the division
   over kLoops. */
#define STRING_CASE(name, call)                                                                              \
    static double name(void)                                                                                 \
    {                                                                                                        \
        int v = 0;                                                                                           \
        unsigned u = 0;                                                                                      \
        char s[8];                                                                                           \
        double d = 0;                                                                                        \
        const double t0 = Now();                                                                             \
        for (int i = 0; i < kLoops; ++i) {                                                                   \
            g_sink = call;                                                                                   \
        }                                                                                                    \
        (void)v;                                                                                             \
        (void)u;                                                                                             \
        (void)s;                                                                                             \
        (void)d;                                                                                             \
        return (Now() - t0) / kLoops;                                                                        \
    }

/* Each pair must keep the same input and an equivalent format. The string cases differ only in how
   the 8-byte buffer is bounded: a capacity of 8u for ours, a width of 7 plus the terminator for
   musl. */
STRING_CASE(IntOurs, sscanf_s("123456", "%d", &v))
STRING_CASE(IntMusl, sscanf("123456", "%d", &v))
STRING_CASE(HexOurs, sscanf_s("0x1A2B", "%x", &u))
STRING_CASE(HexMusl, sscanf("0x1A2B", "%x", &u))
STRING_CASE(IntStringOurs, sscanf_s("42 abc", "%d %s", &v, s, 8u))
STRING_CASE(IntStringMusl, sscanf("42 abc", "%d %7s", &v, s))
STRING_CASE(SetOurs, sscanf_s("ab12", "%[a-z]%n", s, 8u, &v))
STRING_CASE(SetMusl, sscanf("ab12", "%7[a-z]%n", s, &v))
STRING_CASE(DoubleOurs, sscanf_s("1.5e3", "%lf", &d))
STRING_CASE(DoubleMusl, sscanf("1.5e3", "%lf", &d))

struct Case {
    /* Printed through %s, so the percent signs in the names are plain text. */
    const char *name;
    double (*ours)(void);
    double (*musl)(void);
    /* Only "us" is treated specially when printing; the functions themselves return nanoseconds. */
    const char *unit;
};

int main(void)
{
    g_file = tmpfile();
    if (g_file == NULL) {
        return 1;
    }
    /* The first reader's rewind flushes these writes and makes the stream readable, so no separate
       flush is needed here. */
    for (int i = 0; i < kInts; ++i) {
        fprintf(g_file, "%d\n", i * 7919 - 3000000);
    }
    static const struct Case cases[] = {
        {"fscanf 10,000 integers", FileOurs, FileMusl, "us"},
        {"%d on \"123456\"", IntOurs, IntMusl, "ns"},
        {"%x on \"0x1A2B\"", HexOurs, HexMusl, "ns"},
        {"%d %s on \"42 abc\"", IntStringOurs, IntStringMusl, "ns"},
        {"%[a-z]%n on \"ab12\"", SetOurs, SetMusl, "ns"},
        {"%lf on \"1.5e3\"", DoubleOurs, DoubleMusl, "ns"},
    };
    enum { kCases = sizeof cases / sizeof *cases };
    /* One row per case, so that each row can be handed to qsort as a contiguous array of kReps
       samples. */
    static double ours[kCases][kReps];
    static double musl[kCases][kReps];
    /* Repetitions form the outer loop, so a slow spell of the machine spreads over the cases
       instead of spoiling all samples of one. Case 0 runs ours first in repetition 0 and musl
       first in repetition 1. */
    for (int r = 0; r < kReps; ++r) {
        for (int c = 0; c < kCases; ++c) {
            /* Alternate which side runs first. */
            if ((r + c) % 2 == 0) {
                ours[c][r] = cases[c].ours();
                musl[c][r] = cases[c].musl();
            } else {
                musl[c][r] = cases[c].musl();
                ours[c][r] = cases[c].ours();
            }
        }
    }
    printf("%-26s %12s %12s %12s %12s %8s %8s\n", "case", "ours median", "musl median", "ours min", "musl min",
           "ratio", "fastest");
    for (int c = 0; c < kCases; ++c) {
        /* Sorting in place puts the fastest sample at index 0 and the median at kReps / 2, where
           the printf below reads them. */
        qsort(ours[c], kReps, sizeof(double), CompareDoubles);
        qsort(musl[c], kReps, sizeof(double), CompareDoubles);
        /* Turns nanoseconds into the case's unit: 850000 ns prints as 850.0us. The two ratios use
           the unscaled values, since the factor would cancel. */
        const double scale = strcmp(cases[c].unit, "us") == 0 ? 1e-3 : 1.0;
        /* Ten columns for the number and two for the unit fill the header's twelve. A ratio below
           1 means ours is faster: 90 ns against 100 ns gives 0.90. */
        printf("%-26s %10.1f%s %10.1f%s %10.1f%s %10.1f%s %8.2f %8.2f\n", cases[c].name, ours[c][kReps / 2] * scale,
               cases[c].unit, musl[c][kReps / 2] * scale, cases[c].unit, ours[c][0] * scale, cases[c].unit,
               musl[c][0] * scale, cases[c].unit, ours[c][kReps / 2] / musl[c][kReps / 2], ours[c][0] / musl[c][0]);
    }
    fclose(g_file);
    return 0;
}
