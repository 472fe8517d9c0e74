// fscanf_s on real streams must leave each one as glibc's fscanf leaves it:
// the same values, the same position, the same end-of-file and error flags,
// whatever kind of stream it is and whatever was done to it before. Every
// case runs one script of scans and direct reads on two identical streams,
// one read by fscanf_s and one by fscanf, and compares after every step.
#include "guardex.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- content and the script ---------------------------------------------

// Tokens of varying length, so that fields straddle every buffer edge:
// numbers, hex-looking and plain words, punctuation and line ends.
std::string Content(size_t bytes, unsigned seed)
{
    std::mt19937 rng(seed);
    static const char *const kWords[] = {"abc", "face", "zz", "xylo", "q", "bad", "dab", "word", "cafe"};
    std::string s;
    while (s.size() < bytes) {
        switch (rng() % 7) {
        case 0:
        case 1:
        case 2:
            s += std::to_string(static_cast<int>(rng() % 2000001) - 1000000);
            break;
        case 3:
            s += kWords[rng() % (sizeof kWords / sizeof *kWords)];
            break;
        case 4:
            s += ",";
            break;
        default:
            s += std::to_string(rng() % 1000);
            break;
        }
        s += (rng() % 5 == 0) ? "\n" : (rng() % 3 == 0 ? "  " : " ");
    }
    return s;
}

enum class Op {
    Int,        // "%d"
    Hex,        // "%x"
    IntI,       // "%i"
    Word,       // "%s"
    Set,        // "%[a-z]"
    SkipCount,  // "%*d%n"
    IntComma,   // "%d,"
    SpaceChar,  // " %c"
    Char,       // "%c"
    IntWord,    // "%d %s"
    Width,      // "%3d"
    Getc,
    Read7,
    UngetSame,  // fgetc, then ungetc of what it gave
    UngetOther, // ungetc of a letter the stream never held there
    UngetDigit, // ungetc of a digit before the next call
    WordsInt,   // "%s%s%d"
    IntLiteral, // "%dx"
    Width1Hex,  // "%1x"
    Chars3,     // "%3c"
    Literal,    // " ab"
};

constexpr Op kScans[] = {Op::Int,      Op::Hex,       Op::IntI, Op::Word,    Op::Set,  Op::SkipCount,
                         Op::IntComma, Op::SpaceChar, Op::Char, Op::IntWord, Op::Width};
constexpr Op kAll[] = {Op::Int,      Op::Hex,       Op::IntI,  Op::Word,    Op::Set,      Op::SkipCount,
                       Op::IntComma, Op::SpaceChar, Op::Char,  Op::IntWord, Op::Width,    Op::Getc,
                       Op::Read7,    Op::UngetSame, Op::UngetOther, Op::UngetDigit};

struct Outcome {
    int result = 0;
    long long a = 0;
    std::string text;
    long pos = 0;
    bool eof = false;
    bool err = false;

    bool operator==(const Outcome &o) const
    {
        return result == o.result && a == o.a && text == o.text && pos == o.pos && eof == o.eof && err == o.err;
    }
};

std::string Describe(const Outcome &o)
{
    return "result " + std::to_string(o.result) + " a " + std::to_string(o.a) + " text \"" + o.text + "\" pos " +
           std::to_string(o.pos) + " eof " + std::to_string(o.eof) + " err " + std::to_string(o.err);
}

const char *Name(Op op)
{
    static const char *const kNames[] = {"%d",    "%x",  "%i",    "%s",    "%[a-z]",     "%*d%n",
                                         "%d,",   " %c", "%c",    "%d %s", "%3d",        "fgetc",
                                         "fread", "ungetc same", "ungetc other", "ungetc digit",
                                         "%s%s%d", "%dx", "%1x", "%3c", " ab"};
    return kNames[static_cast<int>(op)];
}

// One step on one stream, by fscanf_s (ours) or glibc's fscanf.
Outcome Step(FILE *f, Op op, bool ours)
{
    Outcome o;
    int i = -7;
    unsigned u = 7;
    char buf[64] = {};
    switch (op) {
    case Op::Int:
        o.result = ours ? fscanf_s(f, "%d", &i) : std::fscanf(f, "%d", &i);
        o.a = i;
        break;
    case Op::Hex:
        o.result = ours ? fscanf_s(f, "%x", &u) : std::fscanf(f, "%x", &u);
        o.a = u;
        break;
    case Op::IntI:
        o.result = ours ? fscanf_s(f, "%i", &i) : std::fscanf(f, "%i", &i);
        o.a = i;
        break;
    case Op::Word:
        o.result = ours ? fscanf_s(f, "%s", buf, 64u) : std::fscanf(f, "%63s", buf);
        o.text = buf;
        break;
    case Op::Set:
        o.result = ours ? fscanf_s(f, "%[a-z]", buf, 64u) : std::fscanf(f, "%63[a-z]", buf);
        o.text = buf;
        break;
    case Op::SkipCount:
        o.result = ours ? fscanf_s(f, "%*d%n", &i) : std::fscanf(f, "%*d%n", &i);
        o.a = i;
        break;
    case Op::IntComma:
        o.result = ours ? fscanf_s(f, "%d,", &i) : std::fscanf(f, "%d,", &i);
        o.a = i;
        break;
    case Op::SpaceChar:
        o.result = ours ? fscanf_s(f, " %c", buf, 1u) : std::fscanf(f, " %c", buf);
        o.text = buf;
        break;
    case Op::Char:
        o.result = ours ? fscanf_s(f, "%c", buf, 1u) : std::fscanf(f, "%c", buf);
        o.text = buf;
        break;
    case Op::IntWord:
        o.result = ours ? fscanf_s(f, "%d %s", &i, buf, 64u) : std::fscanf(f, "%d %63s", &i, buf);
        o.a = i;
        o.text = buf;
        break;
    case Op::Width:
        o.result = ours ? fscanf_s(f, "%3d", &i) : std::fscanf(f, "%3d", &i);
        o.a = i;
        break;
    case Op::WordsInt: {
        char second[64] = {};
        o.result = ours ? fscanf_s(f, "%s%s%d", buf, 64u, second, 64u, &i)
                        : std::fscanf(f, "%63s%63s%d", buf, second, &i);
        o.a = i;
        o.text = std::string(buf) + "|" + second;
        break;
    }
    case Op::IntLiteral:
        o.result = ours ? fscanf_s(f, "%dx", &i) : std::fscanf(f, "%dx", &i);
        o.a = i;
        break;
    case Op::Width1Hex:
        o.result = ours ? fscanf_s(f, "%1x", &u) : std::fscanf(f, "%1x", &u);
        o.a = u;
        break;
    case Op::Chars3:
        // A %3c field cut short by the end of the input counts; glibc counts
        // it, musl does not, and every C library counts such a %[ field, so
        // the reference reads the same characters as a set of all but one.
        o.result = ours ? fscanf_s(f, "%3c", buf, 3u) : std::fscanf(f, "%3[^\x01]", buf);
        o.text = buf;
        break;
    case Op::Literal:
        o.result = ours ? fscanf_s(f, " ab") : std::fscanf(f, " ab");
        break;
    case Op::Getc:
        o.result = std::fgetc(f);
        break;
    case Op::Read7:
        o.result = static_cast<int>(std::fread(buf, 1, 7, f));
        o.text.assign(buf, static_cast<size_t>(o.result));
        break;
    case Op::UngetSame: {
        const int c = std::fgetc(f);
        o.result = c == EOF ? EOF : std::ungetc(c, f);
        break;
    }
    case Op::UngetOther:
        o.result = std::ungetc('Z', f);
        break;
    case Op::UngetDigit:
        o.result = std::ungetc('7', f);
        break;
    }
    o.pos = std::ftell(f);
    o.eof = std::feof(f) != 0;
    o.err = std::ferror(f) != 0;
    return o;
}

// ---- the streams -----------------------------------------------------------

// A directory of its own for the files of one test.
class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/input_contract_XXXXXX";
        const char *d = mkdtemp(tmpl);
        path_ = d != nullptr ? d : "";
    }
    ~TempDir()
    {
        for (const std::string &f : files_) {
            std::remove(f.c_str());
        }
        rmdir(path_.c_str());
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    std::string File(const std::string &content)
    {
        const std::string p = path_ + "/f" + std::to_string(files_.size());
        FILE *f = std::fopen(p.c_str(), "wb");
        if (f != nullptr) {
            std::fwrite(content.data(), 1, content.size(), f);
            std::fclose(f);
        }
        files_.push_back(p);
        return p;
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

// A stream over memory through fopencookie: seekable or not, and failing
// with EIO once `failAt` bytes have been delivered.
// With `once`, the read fails just once there (with `error`), and the next
// read delivers the rest, as a read interrupted by a signal does.
struct Cookie {
    std::string data;
    size_t pos = 0;
    size_t failAt = SIZE_MAX;
    int error = EIO;
    bool once = false;
};

ssize_t CookieRead(void *c, char *buf, size_t size)
{
    auto *k = static_cast<Cookie *>(c);
    if (k->pos >= k->failAt) {
        if (k->once) {
            k->failAt = SIZE_MAX;
        }
        errno = k->error;
        return -1;
    }
    size_t n = k->data.size() - k->pos;
    n = n < size ? n : size;
    n = n < k->failAt - k->pos ? n : k->failAt - k->pos;
    std::memcpy(buf, k->data.data() + k->pos, n);
    k->pos += n;
    return static_cast<ssize_t>(n);
}

int CookieSeek(void *c, off64_t *offset, int whence)
{
    auto *k = static_cast<Cookie *>(c);
    off64_t base = whence == SEEK_SET ? 0 : (whence == SEEK_CUR ? static_cast<off64_t>(k->pos)
                                                                 : static_cast<off64_t>(k->data.size()));
    const off64_t to = base + *offset;
    if (to < 0) {
        return -1;
    }
    k->pos = static_cast<size_t>(to);
    *offset = to;
    return 0;
}

int CookieClose(void *c)
{
    delete static_cast<Cookie *>(c);
    return 0;
}

// One stream under test and whatever must outlive it.
struct Stream {
    FILE *f = nullptr;
    std::unique_ptr<char[]> buffer; // a setvbuf or fmemopen buffer
    ~Stream()
    {
        if (f != nullptr) {
            std::fclose(f);
        }
    }
};

using Maker = std::function<void(TempDir &, const std::string &, Stream *)>;

Maker Opened(const char *mode)
{
    return [mode](TempDir &dir, const std::string &content, Stream *s) {
        s->f = std::fopen(dir.File(content).c_str(), mode);
    };
}

Maker WithBuffer(int type, size_t size)
{
    return [type, size](TempDir &dir, const std::string &content, Stream *s) {
        s->f = std::fopen(dir.File(content).c_str(), "r");
        if (s->f != nullptr) {
            if (size != 0) {
                s->buffer.reset(new char[size]);
            }
            std::setvbuf(s->f, s->buffer.get(), type, size);
        }
    };
}

Maker Piped()
{
    return [](TempDir &, const std::string &content, Stream *s) {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        // The content fits the pipe's buffer whole, so no writer thread.
        fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
        if (write(fds[1], content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
            close(fds[0]);
            close(fds[1]);
            return;
        }
        close(fds[1]);
        s->f = fdopen(fds[0], "r");
    };
}

Maker MemOpened()
{
    return [](TempDir &, const std::string &content, Stream *s) {
        s->buffer.reset(new char[content.size() + 1]);
        std::memcpy(s->buffer.get(), content.data(), content.size());
        s->f = fmemopen(s->buffer.get(), content.size(), "r");
    };
}

Maker CookieStream(bool seekable, size_t failAt = SIZE_MAX, int error = EIO, bool once = false, int bufType = -1,
                   size_t bufSize = 0)
{
    return [seekable, failAt, error, once, bufType, bufSize](TempDir &, const std::string &content, Stream *s) {
        auto *k = new Cookie;
        k->data = content;
        k->failAt = failAt;
        k->error = error;
        k->once = once;
        cookie_io_functions_t io {};
        io.read = CookieRead;
        io.seek = seekable ? CookieSeek : nullptr;
        io.close = CookieClose;
        s->f = fopencookie(k, "r", io);
        if (s->f == nullptr) {
            delete k;
            return;
        }
        if (bufType >= 0) {
            if (bufSize != 0) {
                s->buffer.reset(new char[bufSize]);
            }
            std::setvbuf(s->f, s->buffer.get(), bufType, bufSize);
        }
    };
}

// r+ and a+ with writes still in the buffer when the scans begin, and w+
// written and then read without repositioning in between.
Maker PendingWrites(const char *mode, bool rewindFirst)
{
    return [mode, rewindFirst](TempDir &dir, const std::string &content, Stream *s) {
        const std::string half = content.substr(0, content.size() / 2);
        s->f = std::fopen(dir.File(std::string(mode) == "w+" ? "" : half).c_str(), mode);
        if (s->f == nullptr) {
            return;
        }
        if (rewindFirst) {
            std::fputs(content.c_str(), s->f);
            std::rewind(s->f);
        } else {
            std::fputs("12 34 pending 56 ", s->f);
        }
    };
}

struct Kind {
    const char *name;
    Maker make;
    bool pendingWrites = false; // input must not come straight after output
};

std::vector<Kind> Kinds()
{
    return {
        {"fopen r", Opened("r")},
        {"fopen rm (mmap)", Opened("rm")},
        {"fopen r+", Opened("r+")},
        {"setvbuf unbuffered", WithBuffer(_IONBF, 0)},
        {"setvbuf 1", WithBuffer(_IOFBF, 1)},
        {"setvbuf 2", WithBuffer(_IOFBF, 2)},
        {"setvbuf 7", WithBuffer(_IOFBF, 7)},
        {"setvbuf 16", WithBuffer(_IOFBF, 16)},
        {"setvbuf 100", WithBuffer(_IOFBF, 100)},
        {"setvbuf 1024 line", WithBuffer(_IOLBF, 1024)},
        {"pipe", Piped()},
        {"fmemopen", MemOpened()},
        {"fopencookie", CookieStream(true)},
        {"fopencookie, no seek", CookieStream(false)},
        {"r+ pending writes", PendingWrites("r+", false), true},
        {"a+ pending writes", PendingWrites("a+", false), true},
        {"w+ written, rewound", PendingWrites("w+", true)},
        {"w+ written, read on", PendingWrites("w+", false), true},
    };
}

// How the reference stream of a comparison is made.
struct Reference {
    const Kind *kind = nullptr;     // null: made as ours is
    const std::string *content = nullptr;
    bool endIsError = false; // it ends where ours fails: its end of file is our error flag
};

// Runs `script` on two streams made alike (or on ours and the reference);
// the first mismatch fails. With `errorEnds`, a read error ends the input
// as the end of file does.
void Compare(const Kind &kind, const std::string &content, const std::vector<Op> &script, bool errorEnds = false,
             const Reference &reference = {})
{
    SCOPED_TRACE(kind.name);
    TempDir dir;
    Stream ours;
    Stream ref;
    kind.make(dir, content, &ours);
    (reference.kind != nullptr ? *reference.kind : kind)
        .make(dir, reference.content != nullptr ? *reference.content : content, &ref);
    ASSERT_NE(ours.f, nullptr);
    ASSERT_NE(ref.f, nullptr);
    for (size_t i = 0; i < script.size(); ++i) {
        if (i == 0 && kind.pendingWrites && (script[0] == Op::UngetOther || script[0] == Op::UngetDigit)) {
            continue; // C leaves ungetc straight after output undefined
        }
        Outcome want = Step(ref.f, script[i], false);
        const Outcome got = Step(ours.f, script[i], true);
        if (reference.endIsError) {
            want.err = want.eof;
            want.eof = false;
        }
        if (want.result == 0 && got.result == -1 && want.eof && got.eof) {
            // A field cut short by the end of input ("-" for %d): glibc
            // reports a matching failure, our rule end of input. The
            // stream's state must still agree.
            want.result = -1;
        }
        if (errorEnds && want.result == 0 && got.result == -1 && want.err && got.err && !got.eof) {
            // The same, the input ended by a read error.
            want.result = -1;
        }
        ASSERT_TRUE(got == want) << "step " << i << " " << Name(script[i]) << "\n  ours:  " << Describe(got)
                                 << "\n  libc:  " << Describe(want);
    }
}

std::vector<Op> Script(size_t steps, unsigned seed, bool scansOnly)
{
    std::mt19937 rng(seed);
    std::vector<Op> s;
    for (size_t i = 0; i < steps; ++i) {
        s.push_back(scansOnly ? kScans[rng() % (sizeof kScans / sizeof *kScans)]
                              : kAll[rng() % (sizeof kAll / sizeof *kAll)]);
    }
    return s;
}

// ---- the cases -------------------------------------------------------------

TEST(InputStreamContract, ThousandsOfCallsOnEveryKindOfStream)
{
    const std::string content = Content(20000, 1);
    const std::vector<Op> scans = Script(6000, 2, true);
    const std::vector<Op> mixed = Script(8000, 3, false);
    for (const Kind &k : Kinds()) {
        Compare(k, content, scans);
        Compare(k, content, mixed);
    }
}

// "123" read by %3d ends exactly at the end of the file: glibc's fscanf does
// not look past the width, so the end-of-file flag stays clear.
TEST(InputStreamContract, FilesShorterThanOneBlock)
{
    for (const char *content : {"", "7", "123", "12 34", "abc", " ", "5\n", "-", "0", "07y", "99 z"}) {
        SCOPED_TRACE(std::string("content \"") + content + "\"");
        for (const Kind &k : Kinds()) {
            for (Op op : kAll) {
                Compare(k, content, {op, Op::Int, Op::Word, op, Op::Int, Op::Int});
            }
        }
    }
}

// A number, then its delimiter, at each side of the old 1024-byte block
// edge and of stdio's 4096-byte buffer edge, with pushback right there.
TEST(InputStreamContract, PushbackAtBlockAndBufferEdges)
{
    for (size_t edge : {1024u, 4096u, 8192u}) {
        for (size_t shift = 0; shift < 6; ++shift) {
            std::string content(edge - 3 + shift, ' ');
            content += "123 456 789\n";
            content += Content(5000, static_cast<unsigned>(edge + shift));
            SCOPED_TRACE("edge " + std::to_string(edge) + " shift " + std::to_string(shift));
            for (const Kind &k : Kinds()) {
                Compare(k, content, {Op::Int, Op::Getc, Op::UngetSame, Op::Int, Op::UngetDigit, Op::Int, Op::Int});
                Compare(k, content, {Op::Word, Op::UngetOther, Op::Word, Op::IntWord, Op::Read7, Op::Int});
            }
        }
    }
}

TEST(InputStreamContract, TenKilobyteField)
{
    const std::string word(10240, 'w');
    const std::string content = "1 " + word + " 2 " + word + "x";
    for (const Kind &k : Kinds()) {
        SCOPED_TRACE(k.name);
        TempDir dir;
        Stream ours;
        Stream ref;
        k.make(dir, content, &ours);
        k.make(dir, content, &ref);
        ASSERT_NE(ours.f, nullptr);
        std::vector<char> a(20000);
        std::vector<char> b(20000);
        int x = 0;
        int y = 0;
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(fscanf_s(ours.f, "%d %s", &x, a.data(), 20000u), std::fscanf(ref.f, "%d %19999s", &y, b.data()));
            EXPECT_EQ(x, y);
            EXPECT_STREQ(a.data(), b.data());
            EXPECT_EQ(std::ftell(ours.f), std::ftell(ref.f));
            EXPECT_EQ(std::feof(ours.f) != 0, std::feof(ref.f) != 0);
        }
    }
}

// Streams that cannot be read, and one that fails midway.
TEST(InputStreamContract, EndOfFileAndErrorFlags)
{
    TempDir dir;
    const std::string path = dir.File("12 34");
    const std::function<FILE *()> makers[] = {
        [] { return std::fopen("/", "r"); },                          // a directory
        [&path] { return std::fopen(path.c_str(), "a"); },            // write-only
        [&path] { return std::fopen(path.c_str(), "w"); },            // write-only, emptied
    };
    for (const auto &make : makers) {
        FILE *ours = make();
        FILE *ref = make();
        ASSERT_NE(ours, nullptr);
        ASSERT_NE(ref, nullptr);
        for (Op op : {Op::Int, Op::Word, Op::Int}) {
            const Outcome want = Step(ref, op, false);
            const Outcome got = Step(ours, op, true);
            EXPECT_TRUE(got == want) << Name(op) << "\n  ours:  " << Describe(got) << "\n  glibc: " << Describe(want);
        }
        std::fclose(ours);
        std::fclose(ref);
    }
    const std::string content = Content(9000, 4);
    for (size_t failAt : {0u, 1u, 100u, 4095u, 4096u, 5000u}) {
        SCOPED_TRACE("read error after " + std::to_string(failAt));
        Compare({"fopencookie, read error", CookieStream(true, failAt)}, content, Script(4000, 5, false));
    }
}

// A read that fails once and then delivers again (EINTR, or EIO from a
// device that recovers) ends the call's input at that point, as glibc's
// fscanf ends it: no field is split in two and none is read after the
// failure, the result follows the end-of-input rule and the stream keeps
// its error flag. Every position of the failure, every kind of buffering;
// the second input begins with a byte-order mark's first byte, which has
// the file's first bytes read ahead to tell whether a mark is there.
// Other C libraries' fscanf read on after a failed read (musl does), so
// there the rule is checked against the stream that ends where the reads
// fail for good, below.
TEST(InputStreamContract, ReadErrorEndsTheInputAtEachPosition)
{
#if !defined(__GLIBC__)
    GTEST_SKIP() << "this C library's fscanf does not end its input at a read error";
#endif
    const std::string contents[] = {"hello world 42 -7 ab,12 zz 0x1f q\n 99 abc 5x 123456 xyz",
                                    "\xEF" "rld 42 \xEF\xBB 7 ab,12 zz"};
    const std::vector<Op> script = {Op::WordsInt,  Op::Int,        Op::Word,  Op::IntComma, Op::Set,
                                    Op::Width,     Op::IntLiteral, Op::Hex,   Op::SpaceChar, Op::Chars3,
                                    Op::Width1Hex, Op::Literal,    Op::IntWord, Op::Getc,  Op::SkipCount,
                                    Op::Int,       Op::Read7,      Op::Word,  Op::Int,     Op::Word};
    const struct {
        const char *name;
        bool seekable;
        int bufType;
        size_t bufSize;
    } kinds[] = {
        {"fopencookie", true, -1, 0},          {"fopencookie, no seek", false, -1, 0},
        {"fopencookie unbuffered", true, _IONBF, 0}, {"fopencookie, buffer of 7", true, _IOFBF, 7},
        {"fopencookie, no seek, unbuffered", false, _IONBF, 0},
    };
    for (const std::string &content : contents) {
        for (int error : {EINTR, EIO}) {
            for (bool once : {true, false}) {
                for (size_t at = 0; at <= content.size(); ++at) {
                    for (const auto &k : kinds) {
                        SCOPED_TRACE(std::string(error == EINTR ? "EINTR" : "EIO") + (once ? " once" : " for good") +
                                     " after " + std::to_string(at) + " bytes of \"" + content.substr(0, 8) + "...\"");
                        Compare({k.name, CookieStream(k.seekable, at, error, once, k.bufType, k.bufSize)}, content,
                                script, true);
                    }
                }
            }
        }
    }
}

// Reads that fail for good at a position give what a stream that ends
// there gives, with the error flag where that one has its end of file: the
// C library's own fscanf on the shorter stream is the reference, whatever
// it does after a failed read.
TEST(InputStreamContract, ReadErrorForGoodIsTheEndOfTheInput)
{
    const std::string content = "hello world 42 -7 ab,12 zz 0x1f q\n 99 abc 5x 123456 xyz";
    const std::vector<Op> script = {Op::WordsInt,  Op::Int,        Op::Word,  Op::IntComma, Op::Set,
                                    Op::Width,     Op::IntLiteral, Op::Hex,   Op::SpaceChar, Op::Chars3,
                                    Op::Width1Hex, Op::Literal,    Op::IntWord, Op::Getc,  Op::SkipCount,
                                    Op::Int,       Op::Read7,      Op::Word,  Op::Int,     Op::Word};
    for (int error : {EINTR, EIO}) {
        for (size_t at = 0; at <= content.size(); ++at) {
            for (int bufType : {-1, _IONBF}) {
                SCOPED_TRACE(std::string(error == EINTR ? "EINTR" : "EIO") + " for good after " +
                             std::to_string(at) + " bytes" + (bufType == _IONBF ? ", unbuffered" : ""));
                const std::string shorter = content.substr(0, at);
                const Kind ends {"fopencookie, ends there", CookieStream(true, SIZE_MAX, EIO, false, bufType)};
                Compare({"fopencookie, fails there", CookieStream(true, at, error, false, bufType)}, content, script,
                        true, Reference {&ends, &shorter, true});
            }
        }
    }
}

// The call of the report: "hello", a failure, then "world 42".
TEST(InputStreamContract, ReadErrorInsideACall)
{
    for (int error : {EINTR, EIO}) {
        TempDir dir;
        Stream s;
        CookieStream(true, 5, error, true)(dir, "hello world 42", &s);
        ASSERT_NE(s.f, nullptr);
        char a[16] = {};
        char b[16] = {};
        int n = 0;
        EXPECT_EQ(fscanf_s(s.f, "%s%s%d", a, 16u, b, 16u, &n), 1);
        EXPECT_STREQ(a, "hello");
        EXPECT_STREQ(b, "");
        EXPECT_NE(std::ferror(s.f), 0);
        EXPECT_EQ(std::feof(s.f), 0);
        // The next call reads on from where the failure was.
        EXPECT_EQ(fscanf_s(s.f, "%s%d", b, 16u, &n), 2);
        EXPECT_STREQ(b, "world");
        EXPECT_EQ(n, 42);
    }
}

// The wide routines read blocks of their own (after looking for a
// byte-order mark at the start of the file): a read that fails, once or
// for good, anywhere in them ends the input there, as a file that ends
// there does.
TEST(InputStreamContract, ReadErrorEndsWideInputAtEachPosition)
{
    const std::wstring text = L"12 34 abc 56";
    const std::string bytes(reinterpret_cast<const char *>(text.data()), text.size() * sizeof(wchar_t));
    for (int error : {EINTR, EIO}) {
        for (size_t at = 0; at <= bytes.size(); ++at) {
            SCOPED_TRACE(std::string(error == EINTR ? "EINTR once" : "EIO for good") + " after " +
                         std::to_string(at) + " bytes");
            TempDir dir;
            Stream failing;
            Stream ending;
            CookieStream(true, at, error, error == EINTR)(dir, bytes, &failing);
            CookieStream(true)(dir, bytes.substr(0, at), &ending);
            ASSERT_NE(failing.f, nullptr);
            ASSERT_NE(ending.f, nullptr);
            int a[3] = {-1, -1, -1};
            int b[3] = {-1, -1, -1};
            wchar_t wa[8] = {};
            wchar_t wb[8] = {};
            EXPECT_EQ(fwscanf_s(failing.f, L"%d %d %ls %d", &a[0], &a[1], wa, 8u, &a[2]),
                      fwscanf_s(ending.f, L"%d %d %ls %d", &b[0], &b[1], wb, 8u, &b[2]));
            EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
            EXPECT_EQ(std::wmemcmp(wa, wb, 8), 0);
            if (at < bytes.size()) {
                EXPECT_NE(std::ferror(failing.f), 0);
            }
        }
    }
}

// An unbuffered stream keeps one byte in its buffer: the bytes an engine
// takes from the library and holds, or pushes back at the end (the
// delimiter after a field, the byte past a width, a literal that did not
// match, a byte that only looked like a byte-order mark, the caller's
// pushed-back byte), must come back in the order glibc's fscanf leaves
// them. Each script is compared step by step, with direct reads between.
TEST(InputStreamContract, UnbufferedStreamHoldsAndPushesBack)
{
    const struct {
        const char *content;
        std::vector<Op> script;
    } cases[] = {
        {"12 34 56", {Op::Int, Op::Getc, Op::Int, Op::Getc, Op::Getc, Op::Int}},
        {"123456 7", {Op::Width, Op::Getc, Op::Width, Op::Int, Op::Getc}},
        {"5y 6x 7", {Op::IntLiteral, Op::Getc, Op::IntLiteral, Op::Int, Op::Getc}},
        {"abc1", {Op::Width1Hex, Op::Getc, Op::Width1Hex, Op::Getc, Op::Int}},
        {"\xEF\xBBz 9", {Op::Word, Op::Int, Op::Getc}},
        {"\xEF\xBB", {Op::Int, Op::Getc, Op::Getc, Op::Getc}},
        {"\xEF\xBB", {Op::Chars3, Op::Getc}},
        {"\xEF", {Op::Word, Op::Getc}},
        {"\xEF" "12", {Op::Int, Op::Getc, Op::Int}},
        {"\xEF\xBB" "7", {Op::Int, Op::Read7}},
        {"\xEFx", {Op::Set, Op::Getc}},
        {"ab", {Op::Literal, Op::Getc}},
        {"a b", {Op::Literal, Op::Getc, Op::Getc}},
        {"ax", {Op::Literal, Op::Getc, Op::Getc}},
        {"12", {Op::UngetDigit, Op::Int, Op::Getc}},
        {"12", {Op::UngetOther, Op::Int, Op::Getc, Op::Int}},
        {"12 x", {Op::Int, Op::UngetSame, Op::Getc, Op::Int, Op::Word}},
        {" \n 7", {Op::SpaceChar, Op::UngetOther, Op::Char, Op::Getc}},
        {"xyz", {Op::Chars3, Op::Getc, Op::Chars3}},
        {"a,b", {Op::Set, Op::Getc, Op::Set, Op::Getc}},
        {"-", {Op::Int, Op::Getc}},
        {"0x1g", {Op::Hex, Op::Getc}},
        {"0x2g", {Op::IntI, Op::Getc, Op::Word}},
        {"08", {Op::IntI, Op::Getc}},
        {"1 2 3", {Op::WordsInt, Op::Getc}},
        {"9 ", {Op::SkipCount, Op::Getc, Op::Getc}},
    };
    const Kind kinds[] = {
        {"setvbuf unbuffered", WithBuffer(_IONBF, 0)},
        {"fopencookie unbuffered", CookieStream(true, SIZE_MAX, EIO, false, _IONBF, 0)},
        {"fopencookie, no seek, unbuffered", CookieStream(false, SIZE_MAX, EIO, false, _IONBF, 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("content \"") + c.content + "\"");
        for (const Kind &k : kinds) {
            Compare(k, c.content, c.script);
        }
    }
}

// ---- what glibc's fscanf does not do ---------------------------------------

std::string WriteTemp(TempDir &dir, const std::string &content)
{
    return dir.File(content);
}

TEST(InputStreamContract, ByteOrderMarkAtTheStartOfTheFileOnly)
{
    const struct {
        const char *content;
        size_t size;
        const char *format;
        int result;
        const char *stored;
        long pos;
    } cases[] = {
        {"\xEF\xBB\xBF" "77", 5, "%s", 1, "77", 5},
        {"\xEF\xBB\xBF", 3, "%s", -1, "", 3},
        {"\xEF\xBB" "z", 3, "%3c", 1, "\xEF\xBB" "z", 3},
        {"\xEF" "ab", 3, "%s", 1, "\xEF" "ab", 3},
        {"\xEF\xBB\xBF\xEF\xBB\xBF" "x", 7, "%s", 1, "\xEF\xBB\xBF" "x", 7},
    };
    const std::vector<Kind> kinds = Kinds();
    for (const auto &c : cases) {
        for (const Kind &k : kinds) {
            if (std::string(k.name).find("pending") != std::string::npos ||
                std::string(k.name).find("w+") != std::string::npos) {
                continue; // these begin with other content
            }
            const bool seekable = std::string(k.name).find("pipe") == std::string::npos &&
                                  std::string(k.name).find("no seek") == std::string::npos;
            if (!seekable) {
                continue; // no start to find: below
            }
            SCOPED_TRACE(std::string(k.name) + " / " + c.format + " on " + std::to_string(c.size) + " bytes");
            TempDir dir;
            Stream s;
            k.make(dir, std::string(c.content, c.size), &s);
            ASSERT_NE(s.f, nullptr);
            char buf[16] = {};
            EXPECT_EQ(fscanf_s(s.f, c.format, buf, 16u), c.result);
            EXPECT_STREQ(buf, c.stored);
            EXPECT_EQ(std::ftell(s.f), c.pos);
        }
    }
    // A stream without a position has no start to find: its bytes are input.
    for (const Kind &k : {Kind {"pipe", Piped()}, Kind {"fopencookie, no seek", CookieStream(false)}}) {
        SCOPED_TRACE(k.name);
        TempDir dir;
        Stream s;
        k.make(dir, "\xEF\xBB\xBF" "8", &s);
        ASSERT_NE(s.f, nullptr);
        char buf[8] = {};
        EXPECT_EQ(fscanf_s(s.f, "%s", buf, 8u), 1);
        EXPECT_STREQ(buf, "\xEF\xBB\xBF" "8");
    }
    // Not at the start of the file: the mark's bytes are ordinary input, and
    // seeking back to the start finds the mark again.
    TempDir dir;
    FILE *f = std::fopen(WriteTemp(dir, "\xEF\xBB\xBF" "5 \xEF\xBB\xBF" "6").c_str(), "r");
    ASSERT_NE(f, nullptr);
    int a = 0;
    char rest[8] = {};
    ASSERT_EQ(fscanf_s(f, "%d %s", &a, rest, 8u), 2);
    EXPECT_EQ(a, 5);
    EXPECT_STREQ(rest, "\xEF\xBB\xBF" "6");
    std::rewind(f);
    ASSERT_EQ(fscanf_s(f, "%d", &a), 1);
    EXPECT_EQ(a, 5);
    std::fclose(f);
}

// A stream made wide-oriented is refused by the narrow routines, as glibc's
// fscanf refuses it, and left as it was.
TEST(InputStreamContract, WideOrientedStream)
{
    TempDir dir;
    const std::string path = WriteTemp(dir, "12 34 56");
    FILE *ours = std::fopen(path.c_str(), "r");
    FILE *ref = std::fopen(path.c_str(), "r");
    ASSERT_NE(ours, nullptr);
    ASSERT_NE(ref, nullptr);
    ASSERT_GT(fwide(ours, 1), 0);
    ASSERT_GT(fwide(ref, 1), 0);
    for (Op op : {Op::Int, Op::Word, Op::Int}) {
        const Outcome want = Step(ref, op, false);
        const Outcome got = Step(ours, op, true);
        EXPECT_TRUE(got == want) << Name(op) << "\n  ours:  " << Describe(got) << "\n  glibc: " << Describe(want);
    }
    std::fclose(ours);
    std::fclose(ref);
}

// The caller's pushed-back character is the next input, whether or not the
// call consumes it.
TEST(InputStreamContract, PushedBackCharacterIsKept)
{
    TempDir dir;
    FILE *f = std::fopen(WriteTemp(dir, "abc 12").c_str(), "r");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::ungetc('9', f), '9');
    int a = 0;
    ASSERT_EQ(fscanf_s(f, "%d", &a), 1); // 9 then 'a' ends it
    EXPECT_EQ(a, 9);
    ASSERT_EQ(std::ungetc('#', f), '#');
    EXPECT_EQ(fscanf_s(f, "%d", &a), 0);
    EXPECT_EQ(std::fgetc(f), '#');
    EXPECT_EQ(std::fgetc(f), 'a');
    std::fclose(f);
}

// Two threads reading one stream: each call is whole, so every value is
// read exactly once.
TEST(InputStreamContract, TwoThreadsReadEveryValueOnce)
{
    constexpr int kValues = 40000;
    std::string content;
    for (int i = 0; i < kValues; ++i) {
        content += std::to_string(i);
        content += i % 9 == 0 ? "\n" : " ";
    }
    TempDir dir;
    FILE *f = std::fopen(WriteTemp(dir, content).c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::vector<int> seen(kValues, 0);
    std::mutex m;
    auto reader = [&] {
        std::vector<int> mine;
        int v = 0;
        while (fscanf_s(f, "%d", &v) == 1) {
            mine.push_back(v);
        }
        std::lock_guard<std::mutex> lock(m);
        for (int x : mine) {
            if (x >= 0 && x < kValues) {
                ++seen[static_cast<size_t>(x)];
            }
        }
    };
    std::thread t1(reader);
    std::thread t2(reader);
    t1.join();
    t2.join();
    std::fclose(f);
    int wrong = 0;
    for (int i = 0; i < kValues; ++i) {
        wrong += seen[static_cast<size_t>(i)] != 1;
    }
    EXPECT_EQ(wrong, 0);
}

} // namespace
