// Where the input engines read from: one character source over a run of
// units in memory (the string itself, the FILE's own read buffer, a block we
// read, or one character held back), with the field width folded into the
// end of the run. A feed supplies the next run when one is used up.
#ifndef GDX_INPUT_SOURCE_H
#define GDX_INPUT_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace gdx_input {

constexpr long long kEof = -1;
constexpr long long kNotRead = -2; // the field width stopped the read
constexpr size_t kNoWidth = SIZE_MAX;

template <typename C>
inline unsigned int UnitAt(const char *p)
{
    if constexpr (sizeof(C) == 1) {
        return static_cast<unsigned char>(*p);
    } else {
        uint32_t unit;
        std::memcpy(&unit, p, sizeof unit);
        return unit;
    }
}

// A run of input units in memory, whole units only.
struct Window {
    const char *start;
    const char *end;
};

// A string is one window: nothing follows it.
struct StringFeed {
    static constexpr bool kOpens = false; // the caller gives the window

    bool Refill(const char *consumedTo, Window *next)
    {
        *next = {consumedTo, consumedTo};
        return false;
    }
    bool LookAhead(const char *consumedTo, Window *next) { return Refill(consumedTo, next); }
    void Finish(const char *) {}
};

// A file stream or standard input, read for the whole call under the
// stream's lock, which Open takes and Finish gives back. How it is read is
// chosen once, when the call starts:
// - Buffer: straight from the FILE's read buffer, which is advanced by what
//   was consumed; the library refills it.
// - Block: our own blocks, and the file repositioned after what was
//   consumed at the end (wide routines, and wide-oriented streams).
// - Char: one character at a time through the library, pushed back at the
//   end when unused (standard input outside the buffer path, and a file
//   whose position cannot be had).
class StreamFeed {
public:
    static constexpr bool kOpens = true; // Open, in the engine
    // Nothing is asked of the stream before Open has taken its lock.
    StreamFeed(FILE *file, bool wide, bool isFile) : file_(file), wide_(wide), isFile_(isFile) {}
    StreamFeed(const StreamFeed &) = delete;
    StreamFeed &operator=(const StreamFeed &) = delete;

    // Locks the stream and chooses how to read it: the first window, empty
    // when nothing is buffered yet. Open and Finish are inline, defined
    // where the stream engines are built (streams.cpp).
    inline Window Open();
    // The window ending at `consumedTo` is used up: the next one, or false
    // at end of input (`next` then still says where the input stands).
    bool Refill(const char *consumedTo, Window *next);
    // As Refill where the C library's own scanf would read one character
    // past an integer field its width ended, so the stream's end-of-file
    // flag comes out the same; elsewhere nothing is read.
    bool LookAhead(const char *consumedTo, Window *next);
    // The call is over; `cur` is where it stopped reading. What was read
    // and not consumed goes back, and the stream is unlocked.
    inline void Finish(const char *cur);

private:
    enum class Mode : unsigned char { Buffer, Block, Char };

    bool RefillBuffer(const char *consumedTo, Window *next);
    bool RefillBlock(const char *consumedTo, Window *next);
    bool RefillChar(Window *next);
    bool Ended(const char *consumedTo, Window *next);
    bool OpenBlock(Window *next);
    bool ReadFailed() const;
    void GiveBack(const char *cur);
    Window BufferWindow();
    bool Serve(int c, Window *next);
    Window MarkAtStart();
    void DropMarkInBuffer(Window *w);
    Window MarkByChars();
    Window Held(size_t bytes);

    // Only what may be read before anything sets it starts with a value:
    // the feed is built on every call.
    FILE *file_;
    Mode mode_ = Mode::Buffer; // chosen by Open
    bool wide_;
    bool isFile_;
    bool owned_ = false;       // the window is held_, already taken from the stream
    bool markPending_ = false; // the byte-order mark is still to be looked for
    bool blockOpen_ = false;
    bool blockFailed_ = false;
    bool ended_ = false;     // a read failed: nothing more is read in this call
    bool lastBlock_ = false; // the last block read was short: the input ends after it
    bool errorAtStart_;      // the stream's error flag before the first block read
    char *block_ = nullptr;
    const char *base_;       // where the FILE's read pointer stood for this window
    const char *blockStart_; // start of the current block window
    const char *blockEnd_;   // end of the bytes read into the block
    long startPos_;
    long consumed_;   // block bytes consumed before the current window, with a dropped mark
    size_t buffered_; // what the library reports buffered (a member: no local's address is taken)
    alignas(4) char held_[8];
    size_t heldLen_;
};

// The reader every conversion goes through. SecGetChar and UnGetChar
// serve one unit at a time; Run, At and Take let a loop work on the units in place, and More
// brings the next run (false when the width is used up or the input ends).
template <typename C, typename Feed>
class Source {
public:
    Source(Feed &feed, const char *start, const char *end)
        : feed_(&feed), start_(start), cur_(start), lim_(end), end_(end)
    {
    }

    // SecGetChar: the next unit, kEof at the end of input, kNotRead once
    // the width is used up.
    long long SecGetChar()
    {
        if (__builtin_expect(cur_ == lim_, 0)) {
            if (!More()) {
                return WidthUsed() ? kNotRead : kEof;
            }
        }
        const unsigned int unit = UnitAt<C>(cur_);
        cur_ += sizeof(C);
        return unit;
    }

    // Unreads the unit the last SecGetChar returned.
    void UnGetChar() { cur_ -= sizeof(C); }

    size_t Run() const { return static_cast<size_t>(lim_ - cur_) / sizeof(C); }
    unsigned int At(size_t i) const { return UnitAt<C>(cur_ + i * sizeof(C)); }
    const char *Here() const { return cur_; }
    void Take(size_t units) { cur_ += units * sizeof(C); }

    // The run is used up: the next one, or false when the field's width is
    // used up or the input has ended (which is noted).
    bool More()
    {
        if (cur_ != lim_) {
            return true;
        }
        if (WidthUsed()) {
            return false;
        }
        served_ += static_cast<long long>(static_cast<size_t>(end_ - start_) / sizeof(C));
        Window w {end_, end_};
        const bool more = feed_->Refill(end_, &w);
        // On failure too the feed names where the input now stands.
        start_ = w.start;
        cur_ = w.start;
        end_ = w.end;
        if (!more) {
            lim_ = end_;
            eof_ = true;
            return false;
        }
        Limit(left_);
        return true;
    }

    // Limits what SecGetChar and Run serve to `units` more units.
    void Width(size_t units) { Limit(units); }
    // True when the width ended the last read, not the input.
    bool WidthEnded() const { return cur_ == lim_ && WidthUsed(); }
    // After an integer field its width ended: the stream looks at what
    // follows as the C library's scanf would, consuming nothing. This is
    // not a read of the engine's (its end of input stays as it was).
    void LookPastWidth()
    {
        if (cur_ != end_) {
            return; // a character is in place: nothing the stream would show
        }
        served_ += static_cast<long long>(static_cast<size_t>(end_ - start_) / sizeof(C));
        Window w {end_, end_};
        (void)feed_->LookAhead(end_, &w);
        start_ = w.start;
        cur_ = w.start;
        end_ = w.end;
        lim_ = w.start;
    }
    void NoWidth()
    {
        lim_ = end_;
        left_ = kNoWidth;
    }

    // Units consumed so far in this call.
    long long Consumed() const
    {
        return served_ + static_cast<long long>(static_cast<size_t>(cur_ - start_) / sizeof(C));
    }
    bool AtEnd() const { return eof_; }
    void Finish() { feed_->Finish(cur_); }

private:
    bool WidthUsed() const { return lim_ != end_ || left_ == 0; }

    void Limit(size_t units)
    {
        const size_t avail = static_cast<size_t>(end_ - cur_) / sizeof(C);
        const size_t take = units < avail ? units : avail;
        lim_ = cur_ + take * sizeof(C);
        left_ = units - take;
    }

    Feed *feed_;
    const char *start_; // start of the current window
    const char *cur_;
    const char *lim_;   // end of what may be read in place: window end or width
    const char *end_;   // end of the current window
    size_t left_ = kNoWidth; // width left beyond lim_
    long long served_ = 0;   // units of earlier windows
    bool eof_ = false;       // a read met the end of input
};

} // namespace gdx_input

#endif
