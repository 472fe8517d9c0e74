// Every family of bounded routines from many threads at once, each thread on
// its own buffers and with its own values; every result is checked. Under
// ThreadSanitizer this proves the routines share no mutable state; the
// heap-using paths (long floating-point output, float text growth, wide scan
// sets, file block buffers) are exercised too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "guardex.h"

namespace {

// Each test hands its checks to RunConcurrently as a lambda that takes a thread number and a round
// and works on locals seeded from those two values. The threads wait for each other before round
// 0, so the calls overlap from the start. A check that fails goes through CHECK_OR_FAIL, which
// leaves the text of the condition in `why` and returns false; that thread then stops and keeps
// the message in its own slot. Once the threads are joined, the main thread picks one message, and
// the test expects an empty string. The two Via functions turn ordinary arguments into a va_list
// for the v-forms.
constexpr int kThreads = 8;
constexpr int kRounds = 150;

// Runs `body(thread, round)` on kThreads threads for kRounds rounds; a false
// result is a wrong answer. Returns a description of the first one, or "".
std::string RunConcurrently(const std::function<bool(int, int, std::string &)> &body)
{
    // Start gate: each thread counts itself in and yields until the count reaches kThreads.
    // Without it, early threads could finish their rounds before the last one exists.
    std::atomic<int> ready {0};
    // Sized before any thread starts and never resized, so each thread can write its own element
    // without a lock.
    std::vector<std::string> firstFailure(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop goes on changing it; the other locals are
        // captured by reference, which holds because the threads are joined before this function
        // returns.
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
                std::this_thread::yield();
            }
            for (int r = 0; r < kRounds && firstFailure[t].empty(); ++r) {
                std::string why;
                if (!body(t, r, why)) {
                    firstFailure[t] = "thread " + std::to_string(t) + " round " + std::to_string(r) + ": " + why;
                }
            }
        });
    }
    // Joining comes before the slots are read: it orders the threads' writes before the loop
    // below.
    for (auto &th : threads) {
        th.join();
    }
    // The lowest thread number with a failure wins, which need not be the failure that happened
    // first.
    for (const std::string &f : firstFailure) {
        if (!f.empty()) {
            return f;
        }
    }
    return "";
}

// Passes size - 1 as the count, the longest text that leaves room for the terminator. `size` must
// be at least 1, since 0 would wrap to the largest size_t.
int ViaVsnprintf(char *dest, size_t size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int r = vsnprintf_s(dest, size, size - 1, format, ap);
    va_end(ap);
    return r;
}

int ViaVsscanf(const char *text, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int r = vsscanf_s(text, format, ap);
    va_end(ap);
    return r;
}

// Usable just where a std::string named `why` is in scope and the enclosing function returns bool.
// The do-while makes it one statement, so a semicolon may follow it anywhere a statement may
// stand.
#define CHECK_OR_FAIL(cond)  \
    do {                     \
        if (!(cond)) {       \
            why = #cond;     \
            return false;    \
        }                    \
    } while (0)

TEST(BoundsThreads, MemoryRoutines)
{
    EXPECT_EQ(RunConcurrently([](int t, int r, std::string &why) {
                  unsigned char src[300];
                  unsigned char dst[300];
                  // Stays within 1 to 299, so `src + 1` with n - 1 bytes never passes the end of
                  // src. Thread 7 in round 149 gives 408 % 299 + 1 = 110; thread 0 in round 0
                  // gives 1, and the n - 1 copy below must then accept a count of 0.
                  const size_t n = static_cast<size_t>(1 + (t * 37 + r) % 299);
                  for (size_t i = 0; i < sizeof src; ++i) {
                      src[i] = static_cast<unsigned char>(i * 7 + static_cast<size_t>(t));
                  }
                  CHECK_OR_FAIL(memset_s(dst, sizeof dst, t, sizeof dst) == SEC_OK);
                  CHECK_OR_FAIL(dst[0] == t && dst[299] == t);
                  CHECK_OR_FAIL(memcpy_s(dst, sizeof dst, src, n) == SEC_OK);
                  CHECK_OR_FAIL(std::memcmp(dst, src, n) == 0);
                  CHECK_OR_FAIL(memcpy_sOptAsm(dst, sizeof dst, src + 1, n - 1) == SEC_OK);
                  CHECK_OR_FAIL(std::memcmp(dst, src + 1, n - 1) == 0);
                  CHECK_OR_FAIL(memset_sOptTc(dst, 8, 0x5A, 8) == SEC_OK && dst[7] == 0x5A);
                  // Source and destination overlap by 99 bytes. Bytes 0 to 7 hold 0x5A from the
                  // fill above, so after the shift by one they are at 1 to 8.
                  CHECK_OR_FAIL(memmove_s(dst + 1, sizeof dst - 1, dst, 100) == SEC_OK);
                  CHECK_OR_FAIL(dst[1] == 0x5A && dst[8] == 0x5A);
                  // Overlap and range errors reset the destination.
                  CHECK_OR_FAIL(memcpy_s(dst, sizeof dst, dst + 10, 20) == SEC_ERR_OVERLAP_RESET);
                  // The reset covers the full destination size of 300, not just the 20 bytes asked
                  // for, hence the look at both ends.
                  CHECK_OR_FAIL(dst[0] == 0 && dst[299] == 0);
                  CHECK_OR_FAIL(memcpy_s(dst, 10, src, 11) == SEC_ERR_RANGE_RESET);
                  wchar_t wsrc[40];
                  wchar_t wdst[40];
                  for (int i = 0; i < 40; ++i) {
                      wsrc[i] = static_cast<wchar_t>(0x400 + i + t);
                  }
                  CHECK_OR_FAIL(wmemcpy_s(wdst, 40, wsrc, 40) == SEC_OK && wdst[39] == wsrc[39]);
                  // Element 29 must arrive at 31 unchanged. A plain front-to-back copy would
                  // overwrite it first and deliver wsrc[1] there instead.
                  CHECK_OR_FAIL(wmemmove_s(wdst + 2, 38, wdst, 30) == SEC_OK && wdst[31] == wsrc[29]);
                  return true;
              }),
              "");
}

TEST(BoundsThreads, StringRoutines)
{
    EXPECT_EQ(RunConcurrently([](int t, int r, std::string &why) {
                  const std::string mine = "t" + std::to_string(t) + "r" + std::to_string(r);
                  char buf[64];
                  CHECK_OR_FAIL(strcpy_s(buf, sizeof buf, mine.c_str()) == SEC_OK && mine == buf);
                  CHECK_OR_FAIL(strcat_s(buf, sizeof buf, ",a,b") == SEC_OK && mine + ",a,b" == buf);
                  // The count of 3 takes ",cd" from the source and leaves "ef" behind.
                  CHECK_OR_FAIL(strncat_s(buf, sizeof buf, ",cdef", 3) == SEC_OK && mine + ",a,b,cd" == buf);
                  // The tightest fit: three characters and the terminator fill the limit of 4. The
                  // next call needs 4 with a limit of 3 and must leave an empty string.
                  CHECK_OR_FAIL(strncpy_s(buf, 4, "abcdef", 3) == SEC_OK && std::string(buf) == "abc");
                  CHECK_OR_FAIL(strcpy_s(buf, 3, "abc") == SEC_ERR_RANGE_RESET && buf[0] == '\0');
                  // Tokens keep their position in the caller's context only.
                  char line[64];
                  // For thread 3 in round 42 the line is "t3r42 x;y t3r42": four tokens, parted by
                  // both delimiters.
                  CHECK_OR_FAIL(strcpy_s(line, sizeof line, (mine + " x;y " + mine).c_str()) == SEC_OK);
                  // The first call gets the line and the later ones nullptr, going on from `ctx`.
                  // The calls must stay in this order, and `line` must outlive the tokens, which
                  // point into it.
                  char *ctx = nullptr;
                  const char *a = strtok_s(line, " ;", &ctx);
                  const char *b = strtok_s(nullptr, " ;", &ctx);
                  const char *c = strtok_s(nullptr, " ;", &ctx);
                  const char *d = strtok_s(nullptr, " ;", &ctx);
                  CHECK_OR_FAIL(a != nullptr && mine == a);
                  CHECK_OR_FAIL(b != nullptr && std::string(b) == "x");
                  CHECK_OR_FAIL(c != nullptr && std::string(c) == "y");
                  CHECK_OR_FAIL(d != nullptr && mine == d);
                  CHECK_OR_FAIL(strtok_s(nullptr, " ;", &ctx) == nullptr);
                  wchar_t w[32];
                  // Widening character by character is enough because the text is plain ASCII.
                  const std::wstring wmine(mine.begin(), mine.end());
                  CHECK_OR_FAIL(wcscpy_s(w, 32, wmine.c_str()) == SEC_OK && wmine == w);
                  CHECK_OR_FAIL(wcsncat_s(w, 32, L"-zz", 2) == SEC_OK && wmine + L"-z" == w);
                  CHECK_OR_FAIL(wcscat_s(w, 32, L"!") == SEC_OK && wmine + L"-z!" == w);
                  CHECK_OR_FAIL(wcsncpy_s(w, 32, L"uvw", 2) == SEC_OK && std::wstring(w) == L"uv");
                  wchar_t *wctx = nullptr;
                  wchar_t wline[32];
                  CHECK_OR_FAIL(wcscpy_s(wline, 32, (wmine + L",q").c_str()) == SEC_OK);
                  const wchar_t *wa = wcstok_s(wline, L",", &wctx);
                  const wchar_t *wb = wcstok_s(nullptr, L",", &wctx);
                  CHECK_OR_FAIL(wa != nullptr && wmine == wa && wb != nullptr && std::wstring(wb) == L"q");
                  return true;
              }),
              "");
}

TEST(BoundsThreads, FormattedOutput)
{
    EXPECT_EQ(RunConcurrently([](int t, int r, std::string &why) {
                  char buf[1024];
                  const int n = snprintf_s(buf, sizeof buf, sizeof buf - 1, "%d:%s:%#x:%5.2f|%-4c|", t, "id",
                                           static_cast<unsigned>(r), t + 0.25, 'k');
                  // The C library formats the same arguments and serves as the reference for both
                  // text and length.
                  char want[1024];
                  std::snprintf(want, sizeof want, "%d:%s:%#x:%5.2f|%-4c|", t, "id", static_cast<unsigned>(r),
                                t + 0.25, 'k');
                  CHECK_OR_FAIL(n == static_cast<int>(std::strlen(want)) && std::string(buf) == want);
                  // A floating-point field wider than the engine's buffer: heap on every call.
                  CHECK_OR_FAIL(sprintf_s(buf, sizeof buf, "%700.3f", static_cast<double>(r)) == 700);
                  // The last 10 of the 700 characters: for round 42 that is 10 - 2 - 4 = 4 spaces
                  // and then "42.000". The subtraction would wrap for a round number of more than
                  // six digits.
                  CHECK_OR_FAIL(std::string(buf + 690) == std::string(10 - std::to_string(r).size() - 4, ' ') +
                                                              std::to_string(r) + ".000");
                  // "abcdef-3" is cut to five characters plus the terminator, and the result is
                  // the length kept, not the length the full text would have had.
                  CHECK_OR_FAIL(snprintf_truncated_s(buf, 6, "%s-%d", "abcdef", t) == 5 &&
                                std::string(buf) == "abcde");
                  // Four digits need five bytes. Unlike the truncating call above, this one fails
                  // with -1 and leaves an empty string.
                  CHECK_OR_FAIL(sprintf_s(buf, 4, "%d", 1234) == -1 && buf[0] == '\0');
                  // The expected text puts two zeros before `t`, which holds for one digit only;
                  // kThreads above 10 would break this check.
                  CHECK_OR_FAIL(ViaVsnprintf(buf, 16, "%s%03d", "v", t) == 4 && std::string(buf) == "v00" +
                                                                                        std::to_string(t));
                  wchar_t w[64];
                  CHECK_OR_FAIL(swprintf_s(w, 64, L"%d-%ls-%s", t, L"wide", "narrow") > 0);
                  CHECK_OR_FAIL(std::wstring(w) == std::to_wstring(t) + L"-wide-narrow");
                  return true;
              }),
              "");
}

TEST(BoundsThreads, FormattedInput)
{
    EXPECT_EQ(RunConcurrently([](int t, int r, std::string &why) {
                  // Thread 3 in round 42 gives "3 word42 0x2f 2.5", then 400 zeros and " abcxyz".
                  // The zeros make the number's text long without changing its value.
                  const std::string text = std::to_string(t) + " word" + std::to_string(r) + " 0x" +
                                           std::to_string(r % 10) + "f 2.5" + std::string(400, '0') + " abcxyz";
                  int a = -1;
                  char word[16];
                  int hex = -1;
                  double d = 0;
                  char set[8];
                  // The %s and %[ buffers are each followed by their size as an unsigned argument;
                  // the numeric conversions take none.
                  CHECK_OR_FAIL(sscanf_s(text.c_str(), "%d %15s %i %lf %[a-c]", &a, word, 16u, &hex, &d, set, 8u) ==
                                5);
                  CHECK_OR_FAIL(a == t && std::string(word) == "word" + std::to_string(r));
                  // The prefix makes %i read base 16, so round 42 yields 2 * 16 + 15 = 47. 2.5 has
                  // an exact binary form, so == is fitting, and the scan set stops at 'x'.
                  CHECK_OR_FAIL(hex == (r % 10) * 16 + 15 && d == 2.5 && std::string(set) == "abc");
                  const std::wstring wtext(text.begin(), text.end());
                  wchar_t wword[16];
                  wchar_t wset[8];
                  // Cleared so that the 2.5 checked below must come from the wide scan.
                  d = 0;
                  // The sizes count wide characters, not bytes: 16 and 8 are the array lengths.
                  CHECK_OR_FAIL(swscanf_s(wtext.c_str(), L"%d %15ls %i %lf %l[a-c]", &a, wword, 16u, &hex, &d, wset,
                                          8u) == 5);
                  CHECK_OR_FAIL(a == t && d == 2.5 && std::wstring(wset) == L"abc");
                  int v = -1;
                  CHECK_OR_FAIL(ViaVsscanf(text.c_str(), "%d", &v) == 1 && v == t);
                  // A file stream of the thread's own.
                  FILE *f = std::tmpfile();
                  CHECK_OR_FAIL(f != nullptr);
                  std::fprintf(f, "%d %d tail", t, r);
                  // Goes back to the start, and is also the positioning call C requires between
                  // writing and reading one stream.
                  std::rewind(f);
                  int x = -1;
                  int y = -1;
                  const int got = fscanf_s(f, "%d %d", &x, &y);
                  // Position and result are taken first and checked after fclose, so a failed
                  // check does not leave the file open.
                  const long pos = std::ftell(f);
                  std::fclose(f);
                  CHECK_OR_FAIL(got == 2 && x == t && y == r);
                  // For "3 42 tail" this is 1 + 1 + 2 = 4: the scan stops right behind the second
                  // number and leaves the space unread.
                  CHECK_OR_FAIL(pos == static_cast<long>(std::to_string(t).size() + 1 + std::to_string(r).size()));
                  return true;
              }),
              "");
}

} // namespace
