// Generic sequences and platform strings.
#include "vesk/types/sequence.h"

#include <cstdlib>
#include <cstring>

#include "types_internal.h"

extern "C" {

// Implements growable sequences over one untyped header, plus the narrow and wide string helpers
// that string sequences are built on. The element type enters only through a DDS_SeqElementOps
// table giving a size and optional init, fini and copy hooks, so the same routines serve numbers
// and strings. Slots up to _maximum are kept initialised, not just those up to _length, and so
// changing the length touches no element. Growth in ensure_length, copy and assertElement goes
// through DDS_Seq_set_maximum, which refuses loaned buffers. A header must be initialised before
// any other call, and a loan ends with unloan or finalize.
const DDS_TypeAllocationParams_t DDS_g_type_allocation_params_default = DDS_TYPE_ALLOCATION_PARAMS_DEFAULT;
const DDS_TypeDeallocationParams_t DDS_g_type_deallocation_params_default = DDS_TYPE_DEALLOCATION_PARAMS_DEFAULT;

// Without parameters, or with allocate_memory set, a new slot gets its own empty string; otherwise
// it starts as null.
static DDS_Boolean string_elem_init(void *e, const DDS_TypeAllocationParams_t *p)
{
    char **s = static_cast<char **>(e);
    if (p && !p->allocate_memory) {
        *s = nullptr;
        return DDS_BOOLEAN_TRUE;
    }
    *s = DDS_String_dup("");
    return *s != nullptr;
}
static void string_elem_fini(void *e, const DDS_TypeDeallocationParams_t *)
{
    char **s = static_cast<char **>(e);
    DDS_String_free(*s);
    *s = nullptr;
}
// A null source is handled here because DDS_String_replace returns null for it, which would read
// as a failed copy. The destination slot must hold null or a heap string, since the old value is
// freed.
static DDS_Boolean string_elem_copy(void *d, const void *s)
{
    const char *src = *static_cast<char *const *>(s);
    return src == nullptr ? (DDS_String_free(*static_cast<char **>(d)), *static_cast<char **>(d) = nullptr, DDS_BOOLEAN_TRUE)
                          : DDS_String_replace(static_cast<char **>(d), src) != nullptr;
}
static DDS_Boolean wstring_elem_init(void *e, const DDS_TypeAllocationParams_t *p)
{
    DDS_Wchar **s = static_cast<DDS_Wchar **>(e);
    if (p && !p->allocate_memory) {
        *s = nullptr;
        return DDS_BOOLEAN_TRUE;
    }
    *s = DDS_Wstring_alloc(0);
    return *s != nullptr;
}
static void wstring_elem_fini(void *e, const DDS_TypeDeallocationParams_t *)
{
    DDS_Wchar **s = static_cast<DDS_Wchar **>(e);
    DDS_Wstring_free(*s);
    *s = nullptr;
}
static DDS_Boolean wstring_elem_copy(void *d, const void *s)
{
    DDS_Wchar **dst = static_cast<DDS_Wchar **>(d);
    const DDS_Wchar *src = *static_cast<DDS_Wchar *const *>(s);
    // Duplicating before freeing leaves the old value in place when memory runs out, and lets a
    // slot be copied onto itself.
    DDS_Wchar *n = src ? DDS_Wstring_dup(src) : nullptr;
    if (src && !n) return DDS_BOOLEAN_FALSE;
    DDS_Wstring_free(*dst);
    *dst = n;
    return DDS_BOOLEAN_TRUE;
}

// Null hooks mark plain data: new elements are the zero bytes from calloc, copying is memcpy and
// nothing is finalised.
const DDS_SeqElementOps DDS_g_seq_ops_1 = {1, nullptr, nullptr, nullptr};
const DDS_SeqElementOps DDS_g_seq_ops_2 = {2, nullptr, nullptr, nullptr};
const DDS_SeqElementOps DDS_g_seq_ops_4 = {4, nullptr, nullptr, nullptr};
const DDS_SeqElementOps DDS_g_seq_ops_8 = {8, nullptr, nullptr, nullptr};
const DDS_SeqElementOps DDS_g_seq_ops_16 = {16, nullptr, nullptr, nullptr};
const DDS_SeqElementOps DDS_g_seq_ops_string = {sizeof(char *), string_elem_init, string_elem_fini, string_elem_copy};
const DDS_SeqElementOps DDS_g_seq_ops_wstring = {sizeof(DDS_Wchar *), wstring_elem_init, wstring_elem_fini,
                                                 wstring_elem_copy};

// Overwrites the header without looking at it, so a buffer it already owned would be leaked.
DDS_Boolean DDS_Seq_initialize(DDS_SeqHeader *seq)
{
    if (!seq) return DDS_BOOLEAN_FALSE;
    static const DDS_SeqHeader init = DDS_SEQUENCE_INITIALIZER;
    *seq = init;
    return DDS_BOOLEAN_TRUE;
}

// Finalises the half-open range [from, to); an empty range does nothing.
static void fini_range(DDS_SeqHeader *seq, DDS_UnsignedLong from, DDS_UnsignedLong to, const DDS_SeqElementOps *ops)
{
    if (!ops->fini) return;
    char *b = static_cast<char *>(seq->_contiguous_buffer);
    for (DDS_UnsignedLong i = from; i < to; i++) ops->fini(b + i * ops->element_size, &seq->_elementDeallocParams);
}

// Frees the buffer only when owned; a loaned one is simply let go, its elements untouched. The
// header ends up empty and owned, so it can be reused or finalised again.
DDS_Boolean DDS_Seq_finalize(DDS_SeqHeader *seq, const DDS_SeqElementOps *ops)
{
    if (!seq || !ops) return DDS_BOOLEAN_FALSE;
    if (seq->_owned && seq->_contiguous_buffer) {
        // Runs to _maximum because slots past _length may still own memory, for example the empty
        // strings made by init.
        fini_range(seq, 0, seq->_maximum, ops);
        free(seq->_contiguous_buffer);
    }
    seq->_contiguous_buffer = nullptr;
    seq->_maximum = 0;
    seq->_length = 0;
    seq->_owned = DDS_BOOLEAN_TRUE;
    return DDS_BOOLEAN_TRUE;
}

// Reallocates to exactly the given capacity, which invalidates element pointers obtained earlier.
// Failures before the buffer swap leave the sequence as it was.
DDS_Boolean DDS_Seq_set_maximum(DDS_SeqHeader *seq, DDS_UnsignedLong maximum, const DDS_SeqElementOps *ops)
{
    if (!seq || !ops) return DDS_BOOLEAN_FALSE;
    if (maximum == seq->_maximum) return DDS_BOOLEAN_TRUE;
    if (!seq->_owned) {
        VESK_TYPES_FAIL("cannot resize a loaned sequence");
        return DDS_BOOLEAN_FALSE;
    }
    if (maximum > seq->_absolute_maximum) {
        VESK_TYPES_FAIL("maximum %u above absolute maximum %u", maximum, seq->_absolute_maximum);
        return DDS_BOOLEAN_FALSE;
    }
    size_t es = ops->element_size;
    // Rejects a byte count that would overflow size_t; testing for zero first avoids dividing by
    // it.
    if (maximum != 0 && es > SIZE_MAX / maximum) return DDS_BOOLEAN_FALSE;
    char *nb = maximum ? static_cast<char *>(calloc(maximum, es)) : nullptr;
    if (maximum && !nb) {
        VESK_TYPES_FAIL("out of memory for %u elements", maximum);
        return DDS_BOOLEAN_FALSE;
    }
    // Going from 8 to 3 keeps slots 0-2 and finalises 3-7; going from 3 to 8 keeps 0-2 and
    // initialises 3-7.
    DDS_UnsignedLong keep = seq->_maximum < maximum ? seq->_maximum : maximum;
    char *ob = static_cast<char *>(seq->_contiguous_buffer);
    // The kept elements are moved bytewise: string pointers change buffers and are not duplicated,
    // so the old copies must not be finalised.
    if (keep) memcpy(nb, ob, keep * es);
    // elements beyond the new maximum go; new ones are initialised
    if (ob) fini_range(seq, keep, seq->_maximum, ops);
    free(ob);
    seq->_contiguous_buffer = nb;
    DDS_UnsignedLong old = seq->_maximum;
    // Set before the init loop so that, if an init fails, a later finalize still covers the slots
    // already filled.
    seq->_maximum = maximum;
    if (seq->_length > maximum) seq->_length = maximum;
    if (ops->init) {
        for (DDS_UnsignedLong i = old; i < maximum; i++) {
            if (!ops->init(nb + i * es, &seq->_elementAllocParams)) {
                // leave the rest zeroed (null pointers), which fini tolerates
                VESK_TYPES_FAIL("element initialisation failed");
                return DDS_BOOLEAN_FALSE;
            }
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// When the current capacity is too small it grows to maximum, not to length, leaving room for
// later calls. If length already fits, maximum does not change the capacity.
DDS_Boolean DDS_Seq_ensure_length(DDS_SeqHeader *seq, DDS_UnsignedLong length, DDS_UnsignedLong maximum,
                                  const DDS_SeqElementOps *ops)
{
    if (!seq || !ops || length > maximum) return DDS_BOOLEAN_FALSE;
    if (length > seq->_maximum && !DDS_Seq_set_maximum(seq, maximum, ops)) return DDS_BOOLEAN_FALSE;
    seq->_length = length;
    return DDS_BOOLEAN_TRUE;
}

// Never reallocates. Shrinking keeps the dropped elements alive, and growing again exposes their
// old values.
DDS_Boolean DDS_Seq_set_length(DDS_SeqHeader *seq, DDS_UnsignedLong length, const DDS_SeqElementOps *ops)
{
    if (!seq || !ops) return DDS_BOOLEAN_FALSE;
    if (length > seq->_maximum) {
        VESK_TYPES_FAIL("length %u above maximum %u", length, seq->_maximum);
        return DDS_BOOLEAN_FALSE;
    }
    seq->_length = length;
    return DDS_BOOLEAN_TRUE;
}

// The bound is _length, so spare slots below _maximum are out of reach.
void *DDS_Seq_get_reference(DDS_SeqHeader *seq, DDS_UnsignedLong i, const DDS_SeqElementOps *ops)
{
    if (!seq || !ops || i >= seq->_length) return nullptr;
    return static_cast<char *>(seq->_contiguous_buffer) + i * ops->element_size;
}

// Copies element by element through the copy hook, so strings are duplicated. A loaned destination
// works as long as its capacity suffices. On failure _length keeps its old value, though some
// elements may already be overwritten.
DDS_Boolean DDS_Seq_copy(DDS_SeqHeader *dst, const DDS_SeqHeader *src, const DDS_SeqElementOps *ops)
{
    if (!dst || !src || !ops) return DDS_BOOLEAN_FALSE;
    if (dst == src) return DDS_BOOLEAN_TRUE;
    if (src->_length > dst->_maximum && !DDS_Seq_set_maximum(dst, src->_length, ops)) return DDS_BOOLEAN_FALSE;
    char *d = static_cast<char *>(dst->_contiguous_buffer);
    const char *s = static_cast<const char *>(src->_contiguous_buffer);
    if (ops->copy) {
        for (DDS_UnsignedLong i = 0; i < src->_length; i++)
            if (!ops->copy(d + i * ops->element_size, s + i * ops->element_size)) return DDS_BOOLEAN_FALSE;
    } else if (src->_length) {
        memcpy(d, s, src->_length * ops->element_size);
    }
    dst->_length = src->_length;
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean DDS_Seq_from_array(DDS_SeqHeader *seq, const void *array, DDS_UnsignedLong length,
                               const DDS_SeqElementOps *ops)
{
    if (!seq || (!array && length) || !ops) return DDS_BOOLEAN_FALSE;
    // A temporary header borrows the array so DDS_Seq_copy can do the work; it is only read and
    // never finalised, so the caller keeps the array.
    DDS_SeqHeader src = DDS_SEQUENCE_INITIALIZER;
    src._contiguous_buffer = const_cast<void *>(array);
    src._length = src._maximum = length;
    src._owned = DDS_BOOLEAN_FALSE;
    return DDS_Seq_copy(seq, &src, ops);
}

// Here length is the capacity of the array and may exceed the sequence's. With a copy hook, the
// target slots must already be initialised, because string copies free what they replace.
DDS_Boolean DDS_Seq_to_array(const DDS_SeqHeader *seq, void *array, DDS_UnsignedLong length,
                             const DDS_SeqElementOps *ops)
{
    if (!seq || !array || !ops || length < seq->_length) return DDS_BOOLEAN_FALSE;
    const char *s = static_cast<const char *>(seq->_contiguous_buffer);
    char *d = static_cast<char *>(array);
    for (DDS_UnsignedLong i = 0; i < seq->_length; i++) {
        if (ops->copy) {
            if (!ops->copy(d + i * ops->element_size, s + i * ops->element_size)) return DDS_BOOLEAN_FALSE;
        } else {
            memcpy(d + i * ops->element_size, s + i * ops->element_size, ops->element_size);
        }
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean DDS_Seq_loan_contiguous(DDS_SeqHeader *seq, void *buffer, DDS_UnsignedLong length, DDS_UnsignedLong maximum)
{
    if (!seq || length > maximum || (!buffer && maximum)) return DDS_BOOLEAN_FALSE;
    // Requires an empty sequence, since taking the loan would otherwise lose the buffer it holds.
    if (seq->_maximum != 0 || seq->_contiguous_buffer) {
        VESK_TYPES_FAIL("sequence already holds a buffer");
        return DDS_BOOLEAN_FALSE;
    }
    seq->_contiguous_buffer = buffer;
    seq->_length = length;
    seq->_maximum = maximum;
    seq->_owned = DDS_BOOLEAN_FALSE;
    return DDS_BOOLEAN_TRUE;
}

// Fails on an owned sequence. The buffer and its elements stay with the lender.
DDS_Boolean DDS_Seq_unloan(DDS_SeqHeader *seq)
{
    if (!seq || seq->_owned) return DDS_BOOLEAN_FALSE;
    seq->_contiguous_buffer = nullptr;
    seq->_length = seq->_maximum = 0;
    seq->_owned = DDS_BOOLEAN_TRUE;
    return DDS_BOOLEAN_TRUE;
}

// Appends at the end without searching for an equal value, so duplicates are kept.
DDS_Boolean DDS_UnsignedLongSeq_assertElement(DDS_UnsignedLongSeq *seq, DDS_UnsignedLong value)
{
    if (!seq) return DDS_BOOLEAN_FALSE;
    DDS_SeqHeader *h = reinterpret_cast<DDS_SeqHeader *>(seq);
    if (seq->_length == seq->_maximum) {
        // Capacity goes 0, 8, 16 and so on, clamped to the absolute maximum. With a limit of 10, a
        // full 8 grows to 10, and a full 10 fails the next test.
        DDS_UnsignedLong m = seq->_maximum ? seq->_maximum * 2 : 8;
        if (m > seq->_absolute_maximum) m = seq->_absolute_maximum;
        if (m <= seq->_length || !DDS_Seq_set_maximum(h, m, &DDS_g_seq_ops_4)) return DDS_BOOLEAN_FALSE;
    }
    seq->_contiguous_buffer[seq->_length++] = value;
    return DDS_BOOLEAN_TRUE;
}

char *DDS_String_alloc(size_t length)
{
    // Keeps length + 1 from wrapping to zero.
    if (length >= SIZE_MAX) return nullptr;
    return static_cast<char *>(calloc(length + 1, 1));
}

char *DDS_String_dup(const char *str)
{
    if (!str) return nullptr;
    size_t n = strlen(str);
    char *r = static_cast<char *>(malloc(n + 1));
    if (r) memcpy(r, str, n + 1);
    return r;
}

void DDS_String_free(char *str) { free(str); }

// Null is returned both when clearing with a null value and when out of memory; in the second case
// the old string is kept.
char *DDS_String_replace(char **string_ptr, const char *new_value)
{
    if (!string_ptr) return nullptr;
    if (!new_value) {
        free(*string_ptr);
        *string_ptr = nullptr;
        return nullptr;
    }
    // Copying before the free also allows new_value to point into the string being replaced.
    char *r = DDS_String_dup(new_value);
    if (!r) return nullptr;
    free(*string_ptr);
    *string_ptr = r;
    return r;
}

DDS_Wchar *DDS_Wstring_alloc(size_t length)
{
    // Leaves room for the terminator without overflowing the byte count.
    if (length >= SIZE_MAX / sizeof(DDS_Wchar) - 1) return nullptr;
    return static_cast<DDS_Wchar *>(calloc(length + 1, sizeof(DDS_Wchar)));
}

size_t DDS_Wstring_length(const DDS_Wchar *str)
{
    size_t n = 0;
    if (str)
        while (str[n]) n++;
    return n;
}

DDS_Wchar *DDS_Wstring_dup(const DDS_Wchar *str)
{
    if (!str) return nullptr;
    size_t n = DDS_Wstring_length(str);
    DDS_Wchar *r = DDS_Wstring_alloc(n);
    // The terminator is not copied; it comes from the zeroed allocation.
    if (r) memcpy(r, str, n * sizeof(DDS_Wchar));
    return r;
}

void DDS_Wstring_free(DDS_Wchar *str) { free(str); }

} // extern "C"
