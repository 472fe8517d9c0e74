/*
 * Guest instructions per call of the bounded routines on AArch64, beside the
 * C library's plain routines doing the same work. The one source is built
 * three times: with COUNT_OURS against our routines (the device build), and
 * without it as a static program of musl and of glibc. Each runs under
 * qemu-aarch64 with count_plugin.c; count_table.sh puts the three side by
 * side.
 *
 * Every case runs the same loop twice between the plugin's markers: once
 * calling a stub that only returns, once calling the routine. The callee is
 * the loop's argument, so both runs execute the same loop code, and the
 * difference is the routine's own instructions less the stub's one. The
 * cases and their arguments are those of the x86-64 benchmarks
 * (mem_bench.cpp, str_bench.cpp, output_bench.cpp, input_bench.cpp).
 *
 * Usage: count_bench [CALLS [CASE]]  (default 10000 calls; with CASE only
 * the case of that name, for the plugin's profile).
 * Prints one line per case run, in the order of the plugin's counts (two per
 * case, the stub's run first): the case's name, a tab, and the calls of each
 * run.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(COUNT_OURS)
#include "guardex.h"
#endif

#define MARK_START() __asm__ volatile("hint #100" ::: "memory")
#define MARK_STOP() __asm__ volatile("hint #101" ::: "memory")
/* The result taken, as a caller would; memory as if read and written. */
#define KEEP(x) __asm__ volatile("" : : "r"(x) : "memory")

/* The stub that stands for every routine in the harness run: one `ret`. The
 * calibration routine: 64 instructions, its `ret` among them, returning 64. */
__asm__(".text\n"
        ".p2align 4\n"
        ".globl count_stub\n"
        ".hidden count_stub\n"
        ".type count_stub, %function\n"
        "count_stub:\n"
        "\tret\n"
        ".size count_stub, .-count_stub\n"
        ".p2align 4\n"
        ".globl count_nops\n"
        ".hidden count_nops\n"
        ".type count_nops, %function\n"
        "count_nops:\n"
        "\t.rept 62\n"
        "\tnop\n"
        "\t.endr\n"
        "\tmov w0, #64\n"
        "\tret\n"
        ".size count_nops, .-count_nops\n");
void count_stub(void);
int count_nops(void);
#define STUB(Type) ((Type)(void (*)(void))count_stub)

enum {
    kArena = 64 * 1024,
    kCapacity = 256, /* strings: the destination's capacity */
    kPrefix = 16,    /* what the appends find in the destination (the names say 16) */
    kPrint = 128,    /* snprintf_s's destination */
    kFileInts = 10000,
};

static _Alignas(64) unsigned char g_dest[kArena];
static _Alignas(64) unsigned char g_src[kArena];
static _Alignas(64) char g_strSrc[kCapacity + 64];
static _Alignas(64) char g_strDest[kCapacity + 64];
static char g_print[kPrint];
static FILE *g_file;
static const char *g_only = NULL;

static int Skipped(const char *name)
{
    return g_only != NULL && strcmp(name, g_only) != 0;
}

/* One case's arguments. */
struct Args {
    size_t n;         /* bytes, or the string's length */
    const char *from; /* the string copied or appended */
    char *to;         /* its destination */
};

static void Fail(const char *name)
{
    fprintf(stderr, "count_bench: %s: the routine's result is wrong\n", name);
    exit(1);
}

/*
 * One case's loop, and the runner that checks the routine once and then runs
 * the loop with the stub and with the routine. Type is the routine's type,
 * Call the call of `fn` on `a`'s arguments, Before what each iteration does
 * ahead of the call, Ok the test of the routine's result `r`. The routine
 * reaches the loop through a volatile, so that no specialised copy of the
 * loop calls it directly.
 */
#define CASE(Name, Type, Real, Call, Before, Ok)                                                                  \
    static __attribute__((noinline)) void Name##Loop(Type fn, int calls, const struct Args *a)                    \
    {                                                                                                             \
        MARK_START();                                                                                             \
        for (int i = 0; i < calls; ++i) {                                                                         \
            Before;                                                                                               \
            KEEP(Call);                                                                                           \
        }                                                                                                         \
        MARK_STOP();                                                                                              \
        (void)a;                                                                                                  \
    }                                                                                                             \
    static void Name(const char *name, int calls, const struct Args *a)                                           \
    {                                                                                                             \
        if (Skipped(name)) {                                                                                      \
            return;                                                                                               \
        }                                                                                                         \
        Type volatile held = Real;                                                                                \
        Type fn = held;                                                                                           \
        Before;                                                                                                   \
        const long r = (long)(Call);                                                                              \
        if (!(Ok)) {                                                                                              \
            Fail(name);                                                                                           \
        }                                                                                                         \
        Name##Loop(STUB(Type), calls, a);                                                                         \
        Name##Loop(fn, calls, a);                                                                                 \
        printf("%s\t%d\n", name, calls);                                                                          \
    }

typedef int (*NopsFn)(void);
CASE(Calibration, NopsFn, count_nops, fn(), (void)0, r == 64)

#if defined(COUNT_OURS)
typedef int (*CopyFn)(void *, size_t, const void *, size_t);
typedef int (*FillFn)(void *, size_t, int, size_t);
typedef int (*StrFn)(char *, size_t, const char *);
typedef int (*StrNFn)(char *, size_t, const char *, size_t);
typedef int (*PrintFn)(char *, size_t, size_t, const char *, ...);
typedef int (*ScanFn)(const char *, const char *, ...);
typedef int (*FileScanFn)(FILE *, const char *, ...);

CASE(Copy, CopyFn, memcpy_s, fn(g_dest, kArena, g_src, a->n), (void)0, r == 0)
CASE(Fill, FillFn, memset_s, fn(g_dest, kArena, 0, a->n), (void)0, r == 0)
CASE(StrCopy, StrFn, strcpy_s, fn(a->to, kCapacity, a->from), (void)0, r == 0)
CASE(StrNCopy, StrNFn, strncpy_s, fn(a->to, kCapacity, a->from, a->n), (void)0, r == 0)
CASE(StrCat, StrFn, strcat_s, fn(a->to, kCapacity, a->from), a->to[kPrefix] = '\0', r == 0)
CASE(StrNCat, StrNFn, strncat_s, fn(a->to, kCapacity, a->from, a->n), a->to[kPrefix] = '\0', r == 0)
#define PRINT_CALL(...) fn(g_print, kPrint, kPrint - 1, __VA_ARGS__)
#define SCAN_WIDTH(ours, plain) ours
#else
typedef void *(*CopyFn)(void *, const void *, size_t);
typedef void *(*FillFn)(void *, int, size_t);
typedef char *(*StrFn)(char *, const char *);
typedef int (*StrNFn)(char *, size_t, const char *, size_t);
typedef int (*PrintFn)(char *, size_t, const char *, ...);
typedef int (*ScanFn)(const char *, const char *, ...);
typedef int (*FileScanFn)(FILE *, const char *, ...);

/* The plain routines' way to do what strncpy_s and strncat_s do on a valid
 * call, as str_bench.cpp has them; strcpy_s and strcat_s stand beside strcpy
 * and strcat. */
static __attribute__((noinline)) int PlainNCopy(char *dest, size_t destSize, const char *src, size_t count)
{
    (void)destSize;
    const size_t n = strnlen(src, count);
    memcpy(dest, src, n);
    dest[n] = '\0';
    return 0;
}

static __attribute__((noinline)) int PlainNAppend(char *dest, size_t destSize, const char *src, size_t count)
{
    const size_t at = strnlen(dest, destSize);
    const size_t n = strnlen(src, count);
    memcpy(dest + at, src, n);
    dest[at + n] = '\0';
    return 0;
}

CASE(Copy, CopyFn, memcpy, fn(g_dest, g_src, a->n), (void)0, r == (long)g_dest)
CASE(Fill, FillFn, memset, fn(g_dest, 0, a->n), (void)0, r == (long)g_dest)
CASE(StrCopy, StrFn, strcpy, fn(a->to, a->from), (void)0, r == (long)a->to)
CASE(StrNCopy, StrNFn, PlainNCopy, fn(a->to, kCapacity, a->from, a->n), (void)0, r == 0)
CASE(StrCat, StrFn, strcat, fn(a->to, a->from), a->to[kPrefix] = '\0', r == (long)a->to)
CASE(StrNCat, StrNFn, PlainNAppend, fn(a->to, kCapacity, a->from, a->n), a->to[kPrefix] = '\0', r == 0)
#define PRINT_CALL(...) fn(g_print, kPrint, __VA_ARGS__)
/* %s and %[ take a width where sscanf_s takes a capacity. */
#define SCAN_WIDTH(ours, plain) plain
#define snprintf_s snprintf
#define sscanf_s sscanf
#define fscanf_s fscanf
#endif

static const char kText20[] = "twenty characters!!!";
static int g_int;
static unsigned g_unsigned;
static double g_double;
static char g_word[8];

CASE(PrintInt, PrintFn, snprintf_s, PRINT_CALL("%d", 123456789), (void)0, r == 9)
CASE(PrintString, PrintFn, snprintf_s, PRINT_CALL("%s", kText20), (void)0, r == 20)
CASE(PrintAltHex, PrintFn, snprintf_s, PRINT_CALL("%#x", 0xBEEFu), (void)0, r == 6)
CASE(PrintMixed, PrintFn, snprintf_s, PRINT_CALL("%-10s|%5d|%08x", "left", 42, 0xABCDu), (void)0, r == 25)
CASE(PrintFixed3, PrintFn, snprintf_s, PRINT_CALL("%.3f", 3.14159265), (void)0, r == 5)
CASE(ScanInt, ScanFn, sscanf_s, fn("123456", "%d", &g_int), (void)0, r == 1 && g_int == 123456)
CASE(ScanHex, ScanFn, sscanf_s, fn("0x1A2B", "%x", &g_unsigned), (void)0, r == 1 && g_unsigned == 0x1A2B)
CASE(ScanIntString, ScanFn, sscanf_s,
     SCAN_WIDTH(fn("42 abc", "%d %s", &g_int, g_word, 8u), fn("42 abc", "%d %7s", &g_int, g_word)), (void)0,
     r == 2 && strcmp(g_word, "abc") == 0)
CASE(ScanSet, ScanFn, sscanf_s,
     SCAN_WIDTH(fn("ab12", "%[a-z]%n", g_word, 8u, &g_int), fn("ab12", "%7[a-z]%n", g_word, &g_int)), (void)0,
     r == 1 && g_int == 2)
CASE(ScanDouble, ScanFn, sscanf_s, fn("1.5e3", "%lf", &g_double), (void)0, r == 1 && g_double == 1500.0)

/* fscanf_s over the file of integers: its calls read consecutive integers,
 * from the start of the file in both runs. */
static __attribute__((noinline)) void FileLoop(FileScanFn fn, int calls)
{
    rewind(g_file);
    MARK_START();
    for (int i = 0; i < calls; ++i) {
        KEEP(fn(g_file, "%d", &g_int));
    }
    MARK_STOP();
}

static void FileScan(const char *name, int calls)
{
    FileScanFn volatile held = fscanf_s;
    if (Skipped(name)) {
        return;
    }
    if (calls > kFileInts) {
        calls = kFileInts;
    }
    FileLoop(STUB(FileScanFn), calls);
    FileLoop(held, calls);
    if (g_int != (calls - 1) * 7919 - 3000000) {
        Fail(name);
    }
    printf("%s\t%d\n", name, calls);
}

/* A string of `length` letters at `from`. */
static struct Args Text(size_t length, size_t srcOffset, size_t destOffset)
{
    char *from = g_strSrc + srcOffset;
    for (size_t i = 0; i < length; ++i) {
        from[i] = (char)('a' + i % 26);
    }
    from[length] = '\0';
    char *to = g_strDest + destOffset;
    memset(to, 'p', kPrefix);
    to[kPrefix] = '\0';
    struct Args a = {length, from, to};
    return a;
}

int main(int argc, char **argv)
{
    const int calls = argc > 1 ? atoi(argv[1]) : 10000;
    if (calls <= 0) {
        fprintf(stderr, "usage: count_bench [CALLS [CASE]]\n");
        return 2;
    }
    if (argc > 2) {
        g_only = argv[2];
    }
    char name[64];
    struct Args none = {0, NULL, NULL};
    Calibration("calibration: 64 instructions", calls, &none);

    static const size_t kCopySizes[] = {8, 64, 256, 4096};
    for (size_t i = 0; i < sizeof kCopySizes / sizeof *kCopySizes; ++i) {
        struct Args a = {kCopySizes[i], NULL, NULL};
        snprintf(name, sizeof name, "memcpy_s %zu B", kCopySizes[i]);
        Copy(name, calls, &a);
    }
    static const size_t kFillSizes[] = {8, 64, 256};
    for (size_t i = 0; i < sizeof kFillSizes / sizeof *kFillSizes; ++i) {
        struct Args a = {kFillSizes[i], NULL, NULL};
        snprintf(name, sizeof name, "memset_s %zu B", kFillSizes[i]);
        Fill(name, calls, &a);
    }

    /* Each string routine at each length; strcpy_s off alignment too, as
     * str_bench.cpp's offset cases. The appends find kPrefix letters. */
    static const struct {
        void (*run)(const char *, int, const struct Args *);
        const char *name; /* with the length's %zu */
        size_t srcOffset;
        size_t destOffset;
    } kStrings[] = {
        {StrCopy, "strcpy_s %zu", 0, 0},
        {StrCopy, "strcpy_s %zu, src +13 dest +5", 13, 5},
        {StrNCopy, "strncpy_s %zu", 0, 0},
        {StrCat, "strcat_s %zu onto 16", 0, 0},
        {StrNCat, "strncat_s %zu onto 16", 0, 0},
    };
    static const size_t kLengths[] = {7, 31, 200};
    for (size_t c = 0; c < sizeof kStrings / sizeof *kStrings; ++c) {
        for (size_t i = 0; i < sizeof kLengths / sizeof *kLengths; ++i) {
            struct Args a = Text(kLengths[i], kStrings[c].srcOffset, kStrings[c].destOffset);
            snprintf(name, sizeof name, kStrings[c].name, kLengths[i]);
            kStrings[c].run(name, calls, &a);
        }
    }

    PrintInt("snprintf_s %d", calls, &none);
    PrintString("snprintf_s %s", calls, &none);
    PrintAltHex("snprintf_s %#x", calls, &none);
    PrintMixed("snprintf_s %-10s|%5d|%08x", calls, &none);
    PrintFixed3("snprintf_s %.3f", calls, &none);
    ScanInt("sscanf_s %d", calls, &none);
    ScanHex("sscanf_s %x", calls, &none);
    ScanIntString("sscanf_s %d %s", calls, &none);
    ScanSet("sscanf_s %[a-z]%n", calls, &none);
    ScanDouble("sscanf_s %lf", calls, &none);

    g_file = tmpfile();
    if (g_file == NULL) {
        perror("tmpfile");
        return 1;
    }
    for (int i = 0; i < kFileInts; ++i) {
        fprintf(g_file, "%d\n", i * 7919 - 3000000);
    }
    FileScan("fscanf_s %d, file of 10,000", calls);
    fclose(g_file);
    return 0;
}
