// The text of a floating-point field, collected for the platform's
// conversion.
#ifndef GDX_INPUT_FLOAT_TEXT_H
#define GDX_INPUT_FLOAT_TEXT_H

#include "bounds/alloc_seam.h"
#include "bounds/attributes.h"
#include "bounds/input/spec.h"

#include <cstddef>
#include <cstring>

namespace gdx_input {

template <typename C>
struct FloatText {
    C local[kFloatLocal];
    C *heap = nullptr;
    C *buf = local;
    size_t cap = kFloatLocal;
    size_t len = 0;
    bool used = false;
    size_t touched = 0; // units of `local` written so far (0: not known)
};

// Doubles the text buffer (2 * capacity + 1), moving what it holds and
// wiping the old storage. Fails once the new size would reach the limit.
template <typename C>
bool SecExtendFloatLen(FloatText<C> *t)
{
    if (2 * t->cap >= kFloatGrowLimit) {
        return false;
    }
    const size_t newCap = 2 * t->cap + 1;
    C *p = static_cast<C *>(gdx_seam::Allocate(newCap * sizeof(C)));
    if (p == nullptr) {
        return false;
    }
    (void)memcpy_s(p, newCap * sizeof(C), t->buf, t->len * sizeof(C));
    (void)memset_s(t->buf, t->cap * sizeof(C), 0, t->cap * sizeof(C));
    std::free(t->heap);
    t->heap = p;
    t->buf = p;
    t->cap = newCap;
    return true;
}

template <typename C>
GDX_INLINE bool FloatPush(FloatText<C> *t, long long ch)
{
    if (__builtin_expect(t->len + 1 >= t->cap, 0) && !SecExtendFloatLen(t)) {
        return false;
    }
    t->buf[t->len++] = static_cast<C>(ch);
    return true;
}

// Records how much of the local buffer holds text (with its terminator).
template <typename C>
void NoteFloatText(FloatText<C> *t)
{
    if (t->buf == t->local) {
        const size_t n = t->len + 1;
        if (n > t->touched) {
            t->touched = n;
        }
    } else {
        t->touched = kFloatLocal;
    }
}

template <typename C>
void FloatWipe(FloatText<C> *t)
{
    if (t->used) {
        // Only what was written needs wiping.
        const size_t n = (t->touched != 0 && t->touched < kFloatLocal) ? t->touched : kFloatLocal;
        (void)memset_s(t->local, sizeof t->local, 0, n * sizeof(C));
    }
    if (t->heap != nullptr) {
        (void)memset_s(t->heap, t->cap * sizeof(C), 0, t->cap * sizeof(C));
        std::free(t->heap);
        t->heap = nullptr;
    }
}

// Narrow text goes to strtod directly; wide text is converted first.
double FloatConvert(const char *text, bool *ok);
double FloatConvert(const wchar_t *text, size_t len, bool *ok);

} // namespace gdx_input

#endif
