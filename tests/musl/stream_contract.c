/*
 * The bounded input routines under musl: fscanf_s must leave every stream as
 * musl's own fscanf leaves it (values, position, end-of-file and error
 * flags) on pairs of identical streams; the byte-order mark, a pushed-back
 * character and two threads on one stream; floating-point and wide
 * conversions. Prints "N passed, M failed" and fails on any failure.
 */
#include "guardex.h"

#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wchar.h>

/* Only CHECK changes these counters. Reader makes no checks, so both stay on the main thread and
   need no lock. */
static int g_passed;
static int g_failed;

/* The condition is evaluated once, and the message arguments only when it fails. At least a format
   string must follow the condition, since the arguments go straight to printf. */
#define CHECK(cond, ...)                                                                                     \
    do {                                                                                                     \
        if (cond) {                                                                                          \
            ++g_passed;                                                                                      \
        } else {                                                                                             \
            ++g_failed;                                                                                      \
            printf("FAIL %s:%d: %s: ", __FILE__, __LINE__, #cond);                                           \
            printf(__VA_ARGS__);                                                                             \
            printf("\n");                                                                                    \
        }                                                                                                    \
    } while (0)

/* mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
   literal. */
static char g_dir[] = "/tmp/musl_contract_XXXXXX";
/* Number of names handed out so far. It is never reset, because main uses it to find the files to
   remove. */
static int g_files;

/* The returned path lives in one of 64 static slots and is overwritten 64 calls later, so open it
   soon. If the file cannot be created the path still comes back, and the caller's own fopen
   reports the failure. */
static const char *WriteFile(const char *data, size_t size)
{
    static char path[64][96];
    /* Only the slot wraps, not the file name: call 1 uses slot 0 for f1, and call 65 uses slot 0
       again for f65. */
    char *p = path[g_files++ % 64];
    snprintf(p, 96, "%s/f%d", g_dir, g_files);
    FILE *f = fopen(p, "wb");
    if (f != NULL) {
        fwrite(data, 1, size, f);
        fclose(f);
    }
    return p;
}

/* ---- content and script ------------------------------------------------- */

static unsigned g_seed;

/* The shift drops the low bits, which repeat with a very short period in a generator of this form.
   From state 1 the next state is 1103527590 and the result is 4310654. */
static unsigned Next(void)
{
    g_seed = g_seed * 1103515245u + 12345u;
    return g_seed >> 8;
}

/* The same seed gives the same text, always terminated, with its length returned. It overwrites
   g_seed, so a caller that wants its own sequence afterwards must seed again. */
static size_t Content(char *out, size_t size, unsigned seed)
{
    static const char *const words[] = {"abc", "face", "zz", "xylo", "q", "bad", "word", "cafe"};
    size_t n = 0;
    g_seed = seed;
    /* The longest round writes "-1000000" and two spaces, 10 characters plus the terminator, so a
       margin of 32 keeps the unbounded sprintf calls inside the buffer. */
    while (n + 32 < size) {
        const unsigned k = Next() % 7;
        if (k < 3) {
            /* The remainder runs from 0 to 2000000, so the number lies between -1000000 and
               1000000, both included. */
            n += (size_t)sprintf(out + n, "%d", (int)(Next() % 2000001) - 1000000);
        } else if (k == 3) {
            n += (size_t)sprintf(out + n, "%s", words[Next() % 8]);
        } else if (k == 4) {
            out[n++] = ',';
        } else {
            n += (size_t)sprintf(out + n, "%u", Next() % 1000);
        }
        const unsigned sep = Next() % 5;
        n += (size_t)sprintf(out + n, "%s", sep == 0 ? "\n" : (sep == 1 ? "  " : " "));
    }
    out[n] = '\0';
    return n;
}

/* The order matters: the scanning operations come before OP_GETC, so a remainder by OP_GETC picks
   scans only. OP_COUNT is the "%*d%n" step, while OP_COUNT_OPS is the number of operations.
   kOpNames follows the same order. */
enum Op { OP_INT, OP_HEX, OP_WORD, OP_SET, OP_COUNT, OP_COMMA, OP_CHAR, OP_WIDTH, OP_GETC, OP_READ, OP_UNGET_SAME,
          OP_UNGET_OTHER, OP_COUNT_OPS };
static const char *const kOpNames[] = {"%d", "%x", "%s", "%[a-z]", "%*d%n", "%d,", " %c", "%3d",
                                       "fgetc", "fread", "ungetc same", "ungetc other"};

/* All that Same compares after one step. Fields a step does not use keep the same defaults on both
   sides. */
struct Outcome {
    int result;
    long long a;
    char text[64];
    long pos;
    int eof;
    int err;
};

/* Only the scanning steps differ between the two streams. The fgetc, fread and ungetc steps make
   the same call on both, so they expose any difference in the state that earlier scans left
   behind. */
static struct Outcome Step(FILE *f, enum Op op, int ours)
{
    struct Outcome o;
    memset(&o, 0, sizeof o);
    /* Starting values that reveal whether a conversion stored anything: after a failed match both
       sides must still show them. */
    int i = -7;
    unsigned u = 7;
    char buf[64] = {0};
    switch (op) {
    case OP_INT:
        o.result = ours ? fscanf_s(f, "%d", &i) : fscanf(f, "%d", &i);
        o.a = i;
        break;
    case OP_HEX:
        o.result = ours ? fscanf_s(f, "%x", &u) : fscanf(f, "%x", &u);
        o.a = u;
        break;
    case OP_WORD:
        /* The width 63 leaves room for the terminator in buf, while fscanf_s is given the whole
           buffer size as an extra argument. */
        o.result = ours ? fscanf_s(f, "%s", buf, 64u) : fscanf(f, "%63s", buf);
        break;
    case OP_SET:
        o.result = ours ? fscanf_s(f, "%[a-z]", buf, 64u) : fscanf(f, "%63[a-z]", buf);
        break;
    case OP_COUNT:
        /* A suppressed conversion is not counted, so success returns 0 and only %n shows it: " 42"
           leaves 3 in i, and a failed match leaves -7. */
        o.result = ours ? fscanf_s(f, "%*d%n", &i) : fscanf(f, "%*d%n", &i);
        o.a = i;
        break;
    case OP_COMMA:
        o.result = ours ? fscanf_s(f, "%d,", &i) : fscanf(f, "%d,", &i);
        o.a = i;
        break;
    case OP_CHAR:
        /* %c writes no terminator. The zeroed buf supplies it, so the text still compares as a
           string. */
        o.result = ours ? fscanf_s(f, " %c", buf, 1u) : fscanf(f, " %c", buf);
        break;
    case OP_WIDTH:
        o.result = ours ? fscanf_s(f, "%3d", &i) : fscanf(f, "%3d", &i);
        o.a = i;
        break;
    case OP_GETC:
        o.result = fgetc(f);
        break;
    case OP_READ:
        /* With an item size of 1 the result is a byte count of at most 7, so it is a valid index
           into buf. */
        o.result = (int)fread(buf, 1, 7, f);
        buf[o.result] = '\0';
        break;
    case OP_UNGET_SAME: {
        const int c = fgetc(f);
        o.result = c == EOF ? EOF : ungetc(c, f);
        break;
    }
    case OP_UNGET_OTHER:
        /* 'Z' is no digit, no hex digit and outside [a-z], so numeric and set scans must stop at
           it and leave it, while %s and %c take it. */
        o.result = ungetc('Z', f);
        break;
    default:
        break;
    }
    memcpy(o.text, buf, sizeof o.text);
    /* A stream that cannot seek gives -1 here on both sides, which still compares equal. */
    o.pos = ftell(f);
    o.eof = feof(f) != 0;
    o.err = ferror(f) != 0;
    return o;
}

/* ---- streams -------------------------------------------------------------- */

struct Cookie {
    const char *data;
    size_t size;
    size_t pos;
    size_t failAt;
};

/* Bytes before failAt are still delivered, and the error comes on the next call. With failAt 3000
   and pos 2048, a request for 1024 bytes returns 952, then the following one returns -1 with EIO.
   A return of 0 means the end of the data. */
static ssize_t CookieRead(void *c, char *buf, size_t size)
{
    struct Cookie *k = c;
    if (k->pos >= k->failAt) {
        errno = EIO;
        return -1;
    }
    size_t n = k->size - k->pos;
    n = n < size ? n : size;
    n = n < k->failAt - k->pos ? n : k->failAt - k->pos;
    memcpy(buf, k->data + k->pos, n);
    k->pos += n;
    return (ssize_t)n;
}

/* The new position must be written back through offset, as that is how the library learns it:
   SEEK_CUR with 0 at position 1024 stores 1024. A target before the start is refused and leaves
   pos alone. */
static int CookieSeek(void *c, off_t *offset, int whence)
{
    struct Cookie *k = c;
    const off_t base = whence == SEEK_SET ? 0 : (whence == SEEK_CUR ? (off_t)k->pos : (off_t)k->size);
    if (base + *offset < 0) {
        return -1;
    }
    k->pos = (size_t)(base + *offset);
    *offset = (off_t)k->pos;
    return 0;
}

/* Runs from fclose and releases the Cookie that Make allocated. */
static int CookieClose(void *c)
{
    free(c);
    return 0;
}

/* The values from K_UNBUFFERED to K_BUF100 index the size table in Make, and all of them index
   kKindNames, so a new kind must go into the matching place in each. */
enum Kind { K_FILE, K_UNBUFFERED, K_BUF1, K_BUF7, K_BUF16, K_BUF100, K_PIPE, K_MEM, K_COOKIE, K_COOKIE_NOSEEK,
            K_COOKIE_FAIL, K_PENDING, K_KINDS };
static const char *const kKindNames[] = {"fopen r", "unbuffered", "setvbuf 1", "setvbuf 7", "setvbuf 16", "setvbuf 100",
                                         "pipe", "fmemopen", "fopencookie", "fopencookie, no seek",
                                         "fopencookie, read error", "r+ pending writes"};

/* Static because a buffer given to setvbuf must outlive its stream. Compare passes slots 0 and 1,
   so the two streams of a pair never share one. */
static char g_bufs[4][128];

/* Returns NULL when the stream cannot be made. The memory and cookie kinds read data in place, so
   it must stay valid until the stream is closed. */
static FILE *Make(enum Kind kind, const char *data, size_t size, int slot)
{
    FILE *f = NULL;
    switch (kind) {
    case K_FILE:
        return fopen(WriteFile(data, size), "r");
    case K_UNBUFFERED:
    case K_BUF1:
    case K_BUF7:
    case K_BUF16:
    case K_BUF100: {
        /* Indexed by kind: K_BUF7 is 3 and finds 7. The first entry only fills the place of
           K_FILE, which is handled above. */
        static const size_t sizes[] = {0, 0, 1, 7, 16, 100};
        f = fopen(WriteFile(data, size), "r");
        if (f != NULL) {
            /* setvbuf has to come before any other operation on the stream. */
            setvbuf(f, kind == K_UNBUFFERED ? NULL : g_bufs[slot], kind == K_UNBUFFERED ? _IONBF : _IOFBF,
                    sizes[kind]);
        }
        return f;
    }
    case K_PIPE: {
        int fds[2];
        if (pipe(fds) != 0) {
            return NULL;
        }
        /* All the data is written before this same thread reads any, so a write beyond the pipe's
           capacity would block for good. Hence the request for 1 MiB. */
        fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
        if (write(fds[1], data, size) != (ssize_t)size) {
            close(fds[0]);
            close(fds[1]);
            return NULL;
        }
        /* The reader sees end of file only when no write end is left open. */
        close(fds[1]);
        return fdopen(fds[0], "r");
    }
    case K_MEM:
        return fmemopen((void *)data, size, "r");
    case K_COOKIE:
    case K_COOKIE_NOSEEK:
    case K_COOKIE_FAIL: {
        struct Cookie *k = calloc(1, sizeof *k);
        k->data = data;
        k->size = size;
        /* 3000 lies well inside the long content of nearly 12000 bytes but beyond the short
           inputs, which therefore end normally. */
        k->failAt = kind == K_COOKIE_FAIL ? 3000 : (size_t)-1;
        cookie_io_functions_t io = {CookieRead, NULL, kind == K_COOKIE_NOSEEK ? NULL : CookieSeek, CookieClose};
        f = fopencookie(k, "r", io);
        if (f == NULL) {
            /* Once fopencookie succeeds, CookieClose owns the struct; only a failed call leaves it
               to be freed here. */
            free(k);
        }
        return f;
    }
    case K_PENDING:
        /* The 17 characters from fputs are still in the buffer when the first step runs, so that
           step must switch the stream from writing to reading. They replace the start of the file,
           and reading goes on behind them. */
        f = fopen(WriteFile(data, size / 2), "r+");
        if (f != NULL) {
            fputs("12 34 pending 56 ", f);
        }
        return f;
    default:
        return NULL;
    }
}

static int Same(const struct Outcome *a, const struct Outcome *b)
{
    return a->result == b->result && a->a == b->a && strcmp(a->text, b->text) == 0 && a->pos == b->pos &&
           a->eof == b->eof && a->err == b->err;
}

/* Runs the script in lockstep on two streams built alike and stops at the first difference, since
   every later step would start from states that already differ. */
static void Compare(enum Kind kind, const char *data, size_t size, const enum Op *script, size_t steps)
{
    FILE *ours = Make(kind, data, size, 0);
    FILE *ref = Make(kind, data, size, 1);
    CHECK(ours != NULL && ref != NULL, "%s: streams", kKindNames[kind]);
    if (ours == NULL || ref == NULL) {
        return;
    }
    size_t i = 0;
    for (; i < steps; ++i) {
        if (i == 0 && kind == K_PENDING && script[0] == OP_UNGET_OTHER) {
            continue; /* ungetc straight after output is undefined */
        }
        struct Outcome want = Step(ref, script[i], 0);
        const struct Outcome got = Step(ours, script[i], 1);
        /* The exception is narrow: only 0 against -1, and only when both streams report end of
           file. Any other difference in the result still fails. */
        if (want.result == 0 && got.result == -1 && want.eof && got.eof) {
            want.result = -1; /* a field cut short by the end: our rule says end of input */
        }
        if (!Same(&got, &want)) {
            CHECK(0, "%s step %zu %s: ours %d %lld \"%s\" pos %ld eof %d err %d, musl %d %lld \"%s\" pos %ld eof %d err %d",
                  kKindNames[kind], i, kOpNames[script[i]], got.result, got.a, got.text, got.pos, got.eof, got.err,
                  want.result, want.a, want.text, want.pos, want.eof, want.err);
            break;
        }
    }
    /* Reached with i equal to steps only if no step broke out, so a whole script counts as one
       pass. */
    if (i == steps) {
        CHECK(1, "%s", kKindNames[kind]);
    }
    fclose(ours);
    fclose(ref);
}

static void ContractOnEveryKind(void)
{
    static char content[12000];
    const size_t size = Content(content, sizeof content, 1);
    static enum Op script[4000];
    /* Content leaves the generator wherever its loop ended, so a new seed keeps the scripts
       independent of the text. */
    g_seed = 7;
    for (size_t i = 0; i < 4000; ++i) {
        script[i] = (enum Op)(Next() % OP_COUNT_OPS);
    }
    static enum Op scans[3000];
    for (size_t i = 0; i < 3000; ++i) {
        scans[i] = (enum Op)(Next() % OP_GETC);
    }
    for (int k = 0; k < K_KINDS; ++k) {
        Compare((enum Kind)k, content, size, script, 4000);
        Compare((enum Kind)k, content, size, scans, 3000);
    }
    static const char *const shorts[] = {"", "7", "12 34", "abc", " ", "5\n", "-", "0", "99 z"};
    for (size_t s = 0; s < sizeof shorts / sizeof *shorts; ++s) {
        for (int k = 0; k < K_KINDS; ++k) {
            for (int op = 0; op < OP_COUNT_OPS; ++op) {
                /* The operation is tried on a fresh stream and again after a number and a word,
                   where these short inputs are mostly used up. With 9 inputs, 12 kinds and 12
                   operations this makes 1296 comparisons. */
                const enum Op seq[] = {(enum Op)op, OP_INT, OP_WORD, (enum Op)op, OP_INT, OP_INT};
                Compare((enum Kind)k, shorts[s], strlen(shorts[s]), seq, 6);
            }
        }
    }
    /* Numbers at musl's 1024-byte buffer edge, with pushback right there. */
    for (size_t shift = 0; shift < 6; ++shift) {
        static char edge[4000];
        /* The first token starts at offset 1021 to 1026. With shift 3 it starts at 1024, the first
           byte after the edge; with shift 2 its first character is the last one before it. */
        memset(edge, ' ', 1021 + shift);
        const size_t n = 1021 + shift + Content(edge + 1021 + shift, sizeof edge - 1021 - shift, (unsigned)shift);
        const enum Op seq[] = {OP_INT, OP_GETC, OP_UNGET_SAME, OP_INT, OP_UNGET_OTHER, OP_WORD, OP_INT, OP_READ, OP_INT};
        for (int k = 0; k < K_KINDS; ++k) {
            Compare((enum Kind)k, edge, n, seq, sizeof seq / sizeof *seq);
        }
    }
}

/* ---- what musl's fscanf does not do ---------------------------------------- */

static void ByteOrderMark(void)
{
    /* The literal is split because a hex escape would otherwise swallow the digits 77. The dropped
       mark still counts in the position: 3 bytes and 4 more give 7. */
    FILE *f = fopen(WriteFile("\xEF\xBB\xBF" "77 x", 7), "r");
    int a = 0;
    char c = 0;
    CHECK(fscanf_s(f, "%d %c", &a, &c, 1u) == 2 && a == 77 && c == 'x', "mark dropped: %d %c", a, c);
    CHECK(ftell(f) == 7, "position %ld", ftell(f));
    fclose(f);
    f = fopen(WriteFile("\xEF\xBB" "z", 3), "r");
    char three[4] = {0};
    CHECK(fscanf_s(f, "%3c", three, 3u) == 1 && memcmp(three, "\xEF\xBB" "z", 3) == 0, "not a mark");
    fclose(f);
    f = fopen(WriteFile("1\n\xEF\xBB\xBF", 5), "r");
    /* The space in the format consumes the newline and stops at the mark, so the second call
       starts at offset 2 and must deliver the three bytes as data. */
    CHECK(fscanf_s(f, "%d ", &a) == 1 && fscanf_s(f, "%3c", three, 3u) == 1 && memcmp(three, "\xEF\xBB\xBF", 3) == 0,
          "not at the start");
    fclose(f);
}

static void PushedBackCharacter(void)
{
    FILE *f = fopen(WriteFile("abc 12", 6), "r");
    int a = 0;
    /* The file begins with a letter, so the 9 can only come from the pushback. */
    ungetc('9', f);
    CHECK(fscanf_s(f, "%d", &a) == 1 && a == 9, "digit pushed back: %d", a);
    ungetc('#', f);
    CHECK(fscanf_s(f, "%d", &a) == 0 && fgetc(f) == '#' && fgetc(f) == 'a', "kept when not consumed");
    fclose(f);
}

/* An enum constant, because C does not accept a const int as the size of a static array. */
enum { kThreadValues = 20000 };
static FILE *g_shared;
static unsigned char g_seen[kThreadValues];
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;

/* The read stays outside g_lock, so both threads compete for the stream itself. The range check
   keeps a garbled number from writing outside g_seen. */
static void *Reader(void *arg)
{
    (void)arg;
    int v = 0;
    while (fscanf_s(g_shared, "%d", &v) == 1) {
        pthread_mutex_lock(&g_lock);
        if (v >= 0 && v < kThreadValues) {
            ++g_seen[v];
        }
        pthread_mutex_unlock(&g_lock);
    }
    return NULL;
}

static void TwoThreads(void)
{
    /* Seven bytes per value hold up to five digits, the separator and the terminator. */
    static char text[kThreadValues * 7];
    size_t n = 0;
    for (int i = 0; i < kThreadValues; ++i) {
        n += (size_t)sprintf(text + n, "%d%c", i, i % 9 == 0 ? '\n' : ' ');
    }
    g_shared = fopen(WriteFile(text, n), "r");
    pthread_t t1;
    pthread_t t2;
    pthread_create(&t1, NULL, Reader, NULL);
    pthread_create(&t2, NULL, Reader, NULL);
    /* Both joins must come before fclose and before g_seen is read without the lock. */
    pthread_join(t1, NULL);
    pthread_join(t2, NULL);
    fclose(g_shared);
    int wrong = 0;
    for (int i = 0; i < kThreadValues; ++i) {
        /* A lost value shows as 0 and one read twice as 2, so both count as wrong. */
        wrong += g_seen[i] != 1;
    }
    CHECK(wrong == 0, "%d values not read exactly once", wrong);
}

static void Floats(void)
{
    static const struct {
        const char *input;
        const char *format;
        double value;
        int rest;
    } cases[] = {
        {"1.5e3", "%lf%n", 1500.0, 5},  {"-0.25 x", "%lf%n", -0.25, 5}, {"+7", "%lf%n", 7.0, 2},
        {"3.e2z", "%lf%n", 300.0, 4},   {"1e", "%lf%n", 1.0, 2},        {"12345", "%3lf%n", 123.0, 3},
        {".5", "%le%n", 0.5, 2},        {"6.25", "%lg%n", 6.25, 4},
    };
    for (size_t i = 0; i < sizeof cases / sizeof *cases; ++i) {
        double d = 0;
        int n = -1;
        /* Exact comparison is fair because each expected value has an exact binary form. %n is not
           counted in the result, and n starts at -1 so that a skipped %n shows. */
        CHECK(sscanf_s(cases[i].input, cases[i].format, &d, &n) == 1 && d == cases[i].value && n == cases[i].rest,
              "%s with %s: %g, %d", cases[i].input, cases[i].format, d, n);
    }
    float f = 0;
    double d = 0;
    CHECK(sscanf_s("2.5 8.125", "%f %Lf", &f, &d) == 2 && f == 2.5f && d == 8.125, "%g %g", (double)f, d);
    char big[1200]; /* longer than the local text buffer: it grows on the heap */
    memset(big, '0', sizeof big);
    memcpy(big, "0.5", 3);
    /* The number is 1198 characters long, and its trailing zeros do not change the value 0.5. */
    big[sizeof big - 2] = ' ';
    big[sizeof big - 1] = '\0';
    CHECK(sscanf_s(big, "%lf", &d) == 1 && d == 0.5, "long text: %g", d);
    FILE *file = fopen(WriteFile("0.5 -1e2 x", 10), "r");
    /* Both conversions store into d, so the second value remains. "0.5 -1e2" is 8 characters, so
       the space after it must be unread. */
    CHECK(fscanf_s(file, "%lf %lf", &d, &d) == 2 && d == -100.0 && ftell(file) == 8, "from a file: %g", d);
    fclose(file);
}

static void Wide(void)
{
    int a = 0;
    wchar_t w[8];
    char narrow[8];
    CHECK(swscanf_s(L"42 wide", L"%d %ls", &a, w, 8u) == 2 && a == 42 && wcscmp(w, L"wide") == 0, "%d", a);
    CHECK(swscanf_s(L"abc", L"%s", narrow, 8u) == 1 && strcmp(narrow, "abc") == 0, "narrow destination");
    CHECK(swscanf_s(L"xyz12", L"%l[x-z]%n", w, 8u, &a) == 1 && wcscmp(w, L"xyz") == 0 && a == 3, "set");
    double d = 0;
    CHECK(swscanf_s(L"2.75", L"%lf", &d) == 1 && d == 2.75, "%g", d);
    /* The file holds raw wchar_t units without the terminator, not multibyte text. That is why the
       position after "123" is three times the size of a wchar_t. */
    const wchar_t units[] = L"123 45 x";
    FILE *f = fopen(WriteFile((const char *)units, sizeof units - sizeof(wchar_t)), "r");
    CHECK(fwscanf_s(f, L"%d", &a) == 1 && a == 123 && ftell(f) == 3 * (long)sizeof(wchar_t), "file: %d", a);
    CHECK(fwscanf_s(f, L"%d", &a) == 1 && a == 45, "file: %d", a);
    fclose(f);
    CHECK(wcslen(L"") == 0 && swscanf_s(L"", L"%d", &a) == -1, "empty");
}

int main(void)
{
    /* Must come first, since WriteFile builds its paths from g_dir. Status 2 means that no test
       ran, 1 that some check failed. */
    if (mkdtemp(g_dir) == NULL) {
        printf("mkdtemp failed\n");
        return 2;
    }
    setlocale(LC_ALL, "C.UTF-8");
    ContractOnEveryKind();
    ByteOrderMark();
    PushedBackCharacter();
    TwoThreads();
    Floats();
    Wide();
    /* File names start at f1, so the loop includes g_files itself. rmdir needs the directory to be
       empty. */
    for (int i = 1; i <= g_files; ++i) {
        char p[96];
        snprintf(p, sizeof p, "%s/f%d", g_dir, i);
        remove(p);
    }
    rmdir(g_dir);
    printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
