// sscanf_s against the C library's sscanf (glibc's, or musl's in the musl
// builds) over a generated corpus of (format, input) pairs drawn from the
// part of the language the two share: integers of every width class and
// radix within their range, %s, %[, %c, %n, suppression, literals and white
// space. The count and every stored byte must agree.
//
// A %Nc field cut short by the end of input is counted when it matched at
// least one character, as C counts a %[ field cut short there; C itself does
// not count such a %c field (musl follows it, glibc counts it as we do). So
// the count is the C library's for the same format with each %Nc written as
// %N[^\x01], which matches the same characters; the stored bytes are those of
// the format as generated.
//
// Kept out of the corpus, because the languages differ there on purpose:
// out-of-range integers (saturation), a 0x prefix that the width leaves
// without digits, and an assignment-free scan that reaches end of input
// after a suppressed field or %n (C counts that field as a conversion, glibc
// reports end of input): the first conversion of each format assigns.
#include "guardex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kSlotBytes = 512; // more than any generated input
constexpr unsigned int kCap = kSlotBytes;
constexpr size_t kMaxArgs = 6;
constexpr unsigned char kFill = 0xA5;

struct Arg {
    void *ptr;
    bool withCap; // %c, %s, %[ take a capacity in our language
};

template <size_t D, typename... A>
int CallOurs(const char *in, const char *fmt, const std::vector<Arg> &args, A... a)
{
    if constexpr (D == kMaxArgs) {
        return sscanf_s(in, fmt, a..., nullptr);
    } else {
        if (D == args.size()) {
            return sscanf_s(in, fmt, a..., nullptr);
        }
        if (args[D].withCap) {
            return CallOurs<D + 1>(in, fmt, args, a..., args[D].ptr, kCap);
        }
        return CallOurs<D + 1>(in, fmt, args, a..., args[D].ptr);
    }
}

template <size_t D, typename... A>
int CallLibc(const char *in, const char *fmt, const std::vector<Arg> &args, A... a)
{
    if constexpr (D == kMaxArgs) {
        return std::sscanf(in, fmt, a..., nullptr); // the spare argument is never read
    } else {
        if (D == args.size()) {
            return std::sscanf(in, fmt, a..., nullptr); // the spare argument is never read
        }
        return CallLibc<D + 1>(in, fmt, args, a..., args[D].ptr);
    }
}

struct Case {
    std::string format;
    std::string countFormat; // the same with %N[^\x01] for each %Nc
    std::string input;
    size_t args = 0; // non-suppressed conversions, each one slot
    std::vector<bool> withCap;
    std::vector<size_t> starts; // where each directive's text begins
};

class Generator {
public:
    explicit Generator(uint32_t seed) : rng_(seed) {}

    Case Next()
    {
        Case c;
        const int directives = Pick(1, 5);
        bool assignedFirst = false;
        for (int i = 0; i < directives; ++i) {
            const int kind = Pick(0, 9);
            if (kind <= 1 && assignedFirst) {
                Literal(&c);
            } else if (kind == 2 && assignedFirst) {
                Space(&c);
            } else if (kind == 3 && assignedFirst) {
                Emit(&c, "%n");
                AddArg(&c, false);
            } else {
                Conversion(&c, !assignedFirst);
                assignedFirst = true;
            }
        }
        // A mismatch somewhere in the input now and then, and a tail that
        // nothing in the format consumes.
        if (Pick(0, 9) == 0 && !c.starts.empty()) {
            const size_t at = c.starts[static_cast<size_t>(Pick(0, static_cast<int>(c.starts.size()) - 1))];
            if (at < c.input.size()) {
                c.input[at] = '#';
            }
        }
        c.input += Pick(0, 1) ? "\n#" : " ~";
        return c;
    }

private:
    std::mt19937 rng_;

    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    template <typename T>
    T Among(std::initializer_list<T> list)
    {
        return *(list.begin() + Pick(0, static_cast<int>(list.size()) - 1));
    }

    static void Emit(Case *c, const std::string &directive)
    {
        c->format += directive;
        c->countFormat += directive;
    }

    void AddArg(Case *c, bool cap)
    {
        ++c->args;
        c->withCap.push_back(cap);
    }

    void Literal(Case *c)
    {
        const char *lit = Among({",", ";", "-", "abc", "=", ":", "x"});
        c->starts.push_back(c->input.size());
        Emit(c, lit);
        c->input += lit;
    }

    void Space(Case *c)
    {
        Emit(c, Among({" ", "\t", "  ", "\n"}));
        c->input += Among({"", " ", "\t\n ", "\v\f\r"});
    }

    void Conversion(Case *c, bool mustAssign)
    {
        const bool suppress = !mustAssign && Pick(0, 4) == 0;
        c->starts.push_back(c->input.size());
        const int which = Pick(0, 9);
        std::string spec = suppress ? "%*" : "%";
        if (which <= 5) {
            Integer(c, spec);
        } else if (which == 6) {
            String(c, spec);
        } else if (which == 7) {
            Set(c, spec);
        } else {
            Chars(c, spec);
        }
        if (!suppress) {
            AddArg(c, which >= 6);
        }
    }

    void Integer(Case *c, std::string spec)
    {
        struct Size {
            const char *letters;
            int bits;
        };
        const Size size = Among<Size>({{"hh", 8}, {"h", 16}, {"", 32}, {"l", 64}, {"ll", 64}, {"j", 64}, {"z", 64}});
        const char conv = Among({'d', 'i', 'u', 'o', 'x', 'X'});
        const bool isSigned = conv == 'd' || conv == 'i';
        uint64_t mag;
        bool negative = false;
        if (isSigned) {
            const uint64_t max = (size.bits == 64) ? 0x7FFFFFFFFFFFFFFFULL : ((1ULL << (size.bits - 1)) - 1);
            mag = Magnitude(max);
            negative = Pick(0, 2) == 0;
            if (negative && mag == max && Pick(0, 1)) {
                ++mag; // the most negative value
            }
        } else {
            const uint64_t max = (size.bits == 64) ? ~0ULL : ((1ULL << size.bits) - 1);
            mag = Magnitude(max);
        }
        std::string digits;
        std::string prefix;
        char buf[32];
        int radix = 10;
        if (conv == 'o') {
            radix = 8;
        } else if (conv == 'x' || conv == 'X') {
            radix = 16;
            if (Pick(0, 1)) {
                prefix = Pick(0, 1) ? "0x" : "0X";
            }
        } else if (conv == 'i') {
            radix = Among({8, 10, 16});
            prefix = radix == 16 ? (Pick(0, 1) ? "0x" : "0X") : (radix == 8 ? "0" : "");
        }
        if (radix == 8) {
            std::snprintf(buf, sizeof buf, "%" PRIo64, mag);
        } else if (radix == 16) {
            std::snprintf(buf, sizeof buf, Pick(0, 1) ? "%" PRIx64 : "%" PRIX64, mag);
        } else {
            std::snprintf(buf, sizeof buf, "%" PRIu64, mag);
        }
        digits = buf;
        std::string sign = negative ? "-" : (isSigned && Pick(0, 5) == 0 ? "+" : "");
        const std::string text = sign + prefix + digits;
        size_t width = 0;
        if (Pick(0, 2) == 0) {
            // A width that may cut the text, but never right after a 0x.
            size_t w = static_cast<size_t>(Pick(1, static_cast<int>(text.size()) + 2));
            const size_t prefixEnd = sign.size() + prefix.size();
            if (prefix.size() == 2 && w <= prefixEnd) {
                w = prefixEnd + 1;
            }
            spec += std::to_string(w);
            width = w;
        }
        Emit(c, spec + size.letters + conv);
        c->input += LeadingSpace() + text;
        AbsorbCut(c, width, text.size());
        // Digits of the next text must not extend this number (that could
        // leave the range, or hand a bare 0x to the next field).
        const char *sep = Among({";", ",", "="});
        Emit(c, sep);
        c->input += sep;
    }

    // A width that cuts a text leaves its rest for the next directive, which
    // would then read another directive's text: the rest is skipped up to a
    // marker instead.
    static void AbsorbCut(Case *c, size_t width, size_t textLen)
    {
        if (width != 0 && width < textLen) {
            Emit(c, "%*[^|]|");
            c->input += "|";
        }
    }

    uint64_t Magnitude(uint64_t max)
    {
        switch (Pick(0, 3)) {
        case 0:
            return std::min<uint64_t>(static_cast<uint64_t>(Pick(0, 9)), max);
        case 1:
            return max;
        default:
            return std::uniform_int_distribution<uint64_t>(0, max)(rng_);
        }
    }

    std::string LeadingSpace() { return Among<const char *>({"", "", " ", "  ", "\t", "\n "}); }

    std::string Word(const char *alphabet, int minLen, int maxLen)
    {
        std::string w;
        const int n = Pick(minLen, maxLen);
        const int a = static_cast<int>(std::strlen(alphabet));
        for (int i = 0; i < n; ++i) {
            w += alphabet[Pick(0, a - 1)];
        }
        return w;
    }

    void String(Case *c, std::string spec)
    {
        const std::string w = Word("abcyz019_.+-", 1, 12);
        size_t width = 0;
        if (Pick(0, 2) == 0) {
            width = static_cast<size_t>(Pick(1, 14));
            spec += std::to_string(width);
        }
        Emit(c, spec + "s");
        c->input += LeadingSpace() + w;
        AbsorbCut(c, width, w.size());
        c->input += Among<const char *>({" ", "\t", "\n"});
    }

    void Set(Case *c, std::string spec)
    {
        struct SetDef {
            const char *set;
            const char *members;
        };
        const SetDef s = Among<SetDef>({{"[a-z]", "abcmxyz"},
                                        {"[^,; ]", "ab9_.-+"},
                                        {"[0-9a-f]", "0123abcf"},
                                        {"[]a]", "]a"},
                                        {"[a-]", "a-"},
                                        {"[^]]", "abc ,;"},
                                        {"[^\n]", "a b\tc"}});
        size_t width = 0;
        if (Pick(0, 2) == 0) {
            width = static_cast<size_t>(Pick(1, 10));
            spec += std::to_string(width);
        }
        Emit(c, spec + s.set);
        const std::string w = Word(s.members, 1, 10);
        c->input += w;
        AbsorbCut(c, width, w.size());
        c->input += Among<const char *>({",", ";", "]", "\n", "~"});
    }

    void Chars(Case *c, std::string spec)
    {
        const int w = Pick(1, 6);
        const bool widthGiven = w > 1 || Pick(0, 1);
        if (widthGiven) {
            spec += std::to_string(w);
        }
        c->format += spec + "c";
        c->countFormat += spec + (widthGiven ? "" : "1") + "[^\x01]";
        c->input += Word("ab c\t,9", w, w);
    }
};

TEST(InputGlibcDifferential, GeneratedCorpusAgrees)
{
    Generator gen(0x5EC1A7u);
    constexpr int kCases = 20000;
    int assignedTotal = 0;
    for (int i = 0; i < kCases; ++i) {
        const Case c = gen.Next();
        ASSERT_LE(c.args, kMaxArgs);
        ASSERT_LT(c.input.size(), kSlotBytes); // a field never meets its capacity
        std::vector<std::vector<unsigned char>> ours(c.args, std::vector<unsigned char>(kSlotBytes, kFill));
        std::vector<std::vector<unsigned char>> theirs = ours;
        std::vector<Arg> oursArgs;
        std::vector<Arg> theirArgs;
        for (size_t k = 0; k < c.args; ++k) {
            oursArgs.push_back({ours[k].data(), c.withCap[k]});
            theirArgs.push_back({theirs[k].data(), c.withCap[k]});
        }
        CallLibc<0>(c.input.c_str(), c.format.c_str(), theirArgs);
        std::vector<std::vector<unsigned char>> scratch(c.args, std::vector<unsigned char>(kSlotBytes, kFill));
        std::vector<Arg> scratchArgs;
        for (size_t k = 0; k < c.args; ++k) {
            scratchArgs.push_back({scratch[k].data(), c.withCap[k]});
        }
        const int expected = CallLibc<0>(c.input.c_str(), c.countFormat.c_str(), scratchArgs);
        const int got = CallOurs<0>(c.input.c_str(), c.format.c_str(), oursArgs);
        ASSERT_EQ(got, expected) << "case " << i << " format \"" << c.format << "\" input \"" << c.input << "\"";
        for (size_t k = 0; k < c.args; ++k) {
            ASSERT_EQ(ours[k], theirs[k]) << "case " << i << " argument " << k << " format \"" << c.format
                                          << "\" input \"" << c.input << "\"";
        }
        assignedTotal += expected > 0 ? expected : 0;
    }
    // The corpus must exercise assignments, not only early failures.
    EXPECT_GT(assignedTotal, kCases);
}

// The rule the corpus takes from %[, stated: a %Nc field cut short by the end
// of input keeps what it read, counts, and ends the scan.
TEST(InputGlibcDifferential, CharFieldCutShortByTheEndIsCounted)
{
    const struct {
        const char *input;
        const char *format;
        int count;
        const char *chars; // what the %c field stores
        int before;        // what the %d before it stores, or -7 when it has none
    } cases[] = {
        {"ab", "%3c", 1, "ab", -7},
        {"12 z", "%d%4c", 2, " z", 12},
        {"5\n#", "%d%6c", 2, "\n#", 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.format) + " on \"" + c.input + "\"");
        char field[8];
        std::memset(field, kFill, sizeof field);
        int before = -7;
        const int got = std::strncmp(c.format, "%d", 2) == 0 ? sscanf_s(c.input, c.format, &before, field, 8u)
                                                              : sscanf_s(c.input, c.format, field, 8u);
        EXPECT_EQ(got, c.count);
        EXPECT_EQ(before, c.before);
        const size_t n = std::strlen(c.chars);
        EXPECT_EQ(std::string(field, n), c.chars);
        EXPECT_EQ(static_cast<unsigned char>(field[n]), kFill); // no terminator
    }
    // The first example of the corpus's kind: a set that took the line, then
    // the field; what follows the cut field is not reached.
    char line[16];
    char tail[8];
    int after = -7;
    std::memset(tail, kFill, sizeof tail);
    EXPECT_EQ(sscanf_s("xy\n#", "%[^\n]%6c%d", line, 16u, tail, 8u, &after), 2);
    EXPECT_STREQ(line, "xy");
    EXPECT_EQ(std::string(tail, 2), "\n#");
    EXPECT_EQ(after, -7);
}

} // namespace
