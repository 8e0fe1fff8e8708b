/* Sequences of the platform API: one C layout shared by every element type, typed wrappers
 * (DDS_OctetSeq, DDS_StringSeq, DDS_LongSeq, ...) and the allocation parameters of samples.
 *
 * Layout: every <T>Seq is a DDS_SEQUENCE_FIELDS(T) record. The buffer is allocated with malloc
 * and holds _maximum elements, the first _length of them valid. A loaned buffer (_owned false)
 * is never freed or grown by the sequence. _absolute_maximum bounds the length (0x7FFFFFFF when
 * unbounded). The interpreter reads and writes sequences inside samples through this same layout,
 * so a sequence made by the typed functions and one filled by deserialisation are the same thing.
 * Plain C: plug-ins written in C include it. */
#ifndef VESK_TYPES_SEQUENCE_H
#define VESK_TYPES_SEQUENCE_H

#include "vesk/core/basic_types.h"

VESK_EXTERN_C_BEGIN

typedef char *DDS_String;
typedef DDS_Wchar *DDS_Wstring;

/* Allocation parameters of sample initialisation, in this order: allocate pointers, allocate
 * optional members, allocate memory. */
typedef struct DDS_TypeAllocationParams_t {
    DDS_Boolean allocate_pointers;
    DDS_Boolean allocate_optional_members;
    DDS_Boolean allocate_memory;
} DDS_TypeAllocationParams_t;

/* Release parameters of sample finalisation: release pointers, release optional members. */
typedef struct DDS_TypeDeallocationParams_t {
    DDS_Boolean delete_pointers;
    DDS_Boolean delete_optional_members;
} DDS_TypeDeallocationParams_t;

#define DDS_TYPE_ALLOCATION_PARAMS_DEFAULT {DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE}
#define DDS_TYPE_DEALLOCATION_PARAMS_DEFAULT {DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE}

/* The defaults as objects, read at run time by generated code. */
VESKCORE_API extern const DDS_TypeAllocationParams_t DDS_g_type_allocation_params_default;
VESKCORE_API extern const DDS_TypeDeallocationParams_t DDS_g_type_deallocation_params_default;

#define DDS_SEQUENCE_UNBOUNDED_MAXIMUM 0x7FFFFFFFu

#define DDS_SEQUENCE_FIELDS(T)                          \
    T *_contiguous_buffer;                              \
    DDS_UnsignedLong _maximum;                          \
    DDS_UnsignedLong _length;                           \
    DDS_UnsignedLong _absolute_maximum;                 \
    DDS_Boolean _owned;                                 \
    DDS_Boolean _initialized;                           \
    DDS_TypeAllocationParams_t _elementAllocParams;     \
    DDS_TypeDeallocationParams_t _elementDeallocParams

/* Untyped view of any sequence: the interpreter and the generic functions use it. */
typedef struct DDS_SeqHeader {
    DDS_SEQUENCE_FIELDS(void);
} DDS_SeqHeader;

#define DDS_SEQUENCE_INITIALIZER                                                              \
    {NULL, 0, 0, DDS_SEQUENCE_UNBOUNDED_MAXIMUM, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE,          \
     DDS_TYPE_ALLOCATION_PARAMS_DEFAULT, DDS_TYPE_DEALLOCATION_PARAMS_DEFAULT}

/* Element operations of a generic sequence. init/fini may be null (plain bytes, zero filled);
 * copy may be null (memcpy). init returns false when the element could not be set up. */
typedef struct DDS_SeqElementOps {
    size_t element_size;
    DDS_Boolean (*init)(void *element, const DDS_TypeAllocationParams_t *params);
    void (*fini)(void *element, const DDS_TypeDeallocationParams_t *params);
    DDS_Boolean (*copy)(void *dst, const void *src);
} DDS_SeqElementOps;

/* Generic implementation behind every typed sequence. */
VESKCORE_API DDS_Boolean DDS_Seq_initialize(DDS_SeqHeader *seq);
VESKCORE_API DDS_Boolean DDS_Seq_finalize(DDS_SeqHeader *seq, const DDS_SeqElementOps *ops);
VESKCORE_API DDS_Boolean DDS_Seq_set_maximum(DDS_SeqHeader *seq, DDS_UnsignedLong maximum, const DDS_SeqElementOps *ops);
VESKCORE_API DDS_Boolean DDS_Seq_ensure_length(DDS_SeqHeader *seq, DDS_UnsignedLong length, DDS_UnsignedLong maximum,
                                               const DDS_SeqElementOps *ops);
VESKCORE_API DDS_Boolean DDS_Seq_set_length(DDS_SeqHeader *seq, DDS_UnsignedLong length, const DDS_SeqElementOps *ops);
VESKCORE_API DDS_Boolean DDS_Seq_copy(DDS_SeqHeader *dst, const DDS_SeqHeader *src, const DDS_SeqElementOps *ops);
VESKCORE_API DDS_Boolean DDS_Seq_from_array(DDS_SeqHeader *seq, const void *array, DDS_UnsignedLong length,
                                            const DDS_SeqElementOps *ops);
VESKCORE_API DDS_Boolean DDS_Seq_to_array(const DDS_SeqHeader *seq, void *array, DDS_UnsignedLong length,
                                          const DDS_SeqElementOps *ops);
VESKCORE_API DDS_Boolean DDS_Seq_loan_contiguous(DDS_SeqHeader *seq, void *buffer, DDS_UnsignedLong length,
                                                 DDS_UnsignedLong maximum);
VESKCORE_API DDS_Boolean DDS_Seq_unloan(DDS_SeqHeader *seq);
VESKCORE_API void *DDS_Seq_get_reference(DDS_SeqHeader *seq, DDS_UnsignedLong i, const DDS_SeqElementOps *ops);

/* Declares <TSeq> and its functions for element type T with element operations OPS (an
 * expression of type const DDS_SeqElementOps *). Functions are static inline so that generated
 * code in any library instantiates them without exporting anything. */
#define DDS_SEQUENCE_DECLARE(TSeq, T, OPS)                                                                       \
    typedef struct TSeq {                                                                                         \
        DDS_SEQUENCE_FIELDS(T);                                                                                   \
    } TSeq;                                                                                                       \
    static inline DDS_Boolean TSeq##_initialize(TSeq *s) { return DDS_Seq_initialize((DDS_SeqHeader *)s); }     \
    static inline DDS_Boolean TSeq##_finalize(TSeq *s) { return DDS_Seq_finalize((DDS_SeqHeader *)s, (OPS)); }  \
    static inline DDS_Long TSeq##_get_length(const TSeq *s) { return s ? (DDS_Long)s->_length : 0; }            \
    static inline DDS_Long TSeq##_get_maximum(const TSeq *s) { return s ? (DDS_Long)s->_maximum : 0; }          \
    static inline DDS_Boolean TSeq##_set_maximum(TSeq *s, DDS_Long m)                                           \
    {                                                                                                             \
        return m >= 0 && DDS_Seq_set_maximum((DDS_SeqHeader *)s, (DDS_UnsignedLong)m, (OPS));                   \
    }                                                                                                             \
    static inline DDS_Boolean TSeq##_set_length(TSeq *s, DDS_Long n)                                            \
    {                                                                                                             \
        return n >= 0 && DDS_Seq_set_length((DDS_SeqHeader *)s, (DDS_UnsignedLong)n, (OPS));                    \
    }                                                                                                             \
    static inline DDS_Boolean TSeq##_ensure_length(TSeq *s, DDS_Long n, DDS_Long m)                             \
    {                                                                                                             \
        return n >= 0 && m >= n &&                                                                                \
               DDS_Seq_ensure_length((DDS_SeqHeader *)s, (DDS_UnsignedLong)n, (DDS_UnsignedLong)m, (OPS));       \
    }                                                                                                             \
    static inline TSeq *TSeq##_copy(TSeq *d, const TSeq *s)                                                      \
    {                                                                                                             \
        return DDS_Seq_copy((DDS_SeqHeader *)d, (const DDS_SeqHeader *)s, (OPS)) ? d : NULL;                     \
    }                                                                                                             \
    static inline T *TSeq##_get_reference(TSeq *s, DDS_Long i)                                                   \
    {                                                                                                             \
        return i < 0 ? NULL : (T *)DDS_Seq_get_reference((DDS_SeqHeader *)s, (DDS_UnsignedLong)i, (OPS));       \
    }                                                                                                             \
    static inline DDS_Boolean TSeq##_from_array(TSeq *s, const T *a, DDS_Long n)                                \
    {                                                                                                             \
        return n >= 0 && DDS_Seq_from_array((DDS_SeqHeader *)s, a, (DDS_UnsignedLong)n, (OPS));                  \
    }                                                                                                             \
    static inline DDS_Boolean TSeq##_to_array(const TSeq *s, T *a, DDS_Long n)                                  \
    {                                                                                                             \
        return n >= 0 && DDS_Seq_to_array((const DDS_SeqHeader *)s, a, (DDS_UnsignedLong)n, (OPS));              \
    }                                                                                                             \
    static inline DDS_Boolean TSeq##_loan_contiguous(TSeq *s, T *b, DDS_Long n, DDS_Long m)                     \
    {                                                                                                             \
        return n >= 0 && m >= n &&                                                                                \
               DDS_Seq_loan_contiguous((DDS_SeqHeader *)s, b, (DDS_UnsignedLong)n, (DDS_UnsignedLong)m);         \
    }                                                                                                             \
    static inline DDS_Boolean TSeq##_unloan(TSeq *s) { return DDS_Seq_unloan((DDS_SeqHeader *)s); }             \
    static inline T *TSeq##_get_contiguous_buffer(const TSeq *s) { return s ? s->_contiguous_buffer : NULL; }   \
    static inline DDS_Long TSeq##_get_absolute_maximum(const TSeq *s) { return s ? (DDS_Long)s->_absolute_maximum : 0; } \
    static inline void TSeq##_set_absolute_maximum(TSeq *s, DDS_Long m)                                         \
    {                                                                                                             \
        if (s && m >= 0) s->_absolute_maximum = (DDS_UnsignedLong)m;                                             \
    }                                                                                                             \
    static inline DDS_Boolean TSeq##_has_ownership(const TSeq *s) { return s ? s->_owned : DDS_BOOLEAN_FALSE; }

/* Element operations of the predefined sequences. */
VESKCORE_API extern const DDS_SeqElementOps DDS_g_seq_ops_1;   /* 1-byte plain elements */
VESKCORE_API extern const DDS_SeqElementOps DDS_g_seq_ops_2;
VESKCORE_API extern const DDS_SeqElementOps DDS_g_seq_ops_4;
VESKCORE_API extern const DDS_SeqElementOps DDS_g_seq_ops_8;
VESKCORE_API extern const DDS_SeqElementOps DDS_g_seq_ops_16;
VESKCORE_API extern const DDS_SeqElementOps DDS_g_seq_ops_string;  /* char *, owned */
VESKCORE_API extern const DDS_SeqElementOps DDS_g_seq_ops_wstring; /* DDS_Wchar *, owned */

DDS_SEQUENCE_DECLARE(DDS_OctetSeq, DDS_Octet, &DDS_g_seq_ops_1)
DDS_SEQUENCE_DECLARE(DDS_CharSeq, DDS_Char, &DDS_g_seq_ops_1)
DDS_SEQUENCE_DECLARE(DDS_BooleanSeq, DDS_Boolean, &DDS_g_seq_ops_1)
DDS_SEQUENCE_DECLARE(DDS_Int8Seq, DDS_Int8, &DDS_g_seq_ops_1)
DDS_SEQUENCE_DECLARE(DDS_UInt8Seq, DDS_UInt8, &DDS_g_seq_ops_1)
DDS_SEQUENCE_DECLARE(DDS_ShortSeq, DDS_Short, &DDS_g_seq_ops_2)
DDS_SEQUENCE_DECLARE(DDS_UnsignedShortSeq, DDS_UnsignedShort, &DDS_g_seq_ops_2)
DDS_SEQUENCE_DECLARE(DDS_LongSeq, DDS_Long, &DDS_g_seq_ops_4)
DDS_SEQUENCE_DECLARE(DDS_UnsignedLongSeq, DDS_UnsignedLong, &DDS_g_seq_ops_4)
DDS_SEQUENCE_DECLARE(DDS_WcharSeq, DDS_Wchar, &DDS_g_seq_ops_4)
DDS_SEQUENCE_DECLARE(DDS_FloatSeq, DDS_Float, &DDS_g_seq_ops_4)
DDS_SEQUENCE_DECLARE(DDS_EnumSeq, DDS_Enum, &DDS_g_seq_ops_4)
DDS_SEQUENCE_DECLARE(DDS_LongLongSeq, DDS_LongLong, &DDS_g_seq_ops_8)
DDS_SEQUENCE_DECLARE(DDS_UnsignedLongLongSeq, DDS_UnsignedLongLong, &DDS_g_seq_ops_8)
DDS_SEQUENCE_DECLARE(DDS_DoubleSeq, DDS_Double, &DDS_g_seq_ops_8)
DDS_SEQUENCE_DECLARE(DDS_LongDoubleSeq, DDS_LongDouble, &DDS_g_seq_ops_16)
DDS_SEQUENCE_DECLARE(DDS_StringSeq, DDS_String, &DDS_g_seq_ops_string)
DDS_SEQUENCE_DECLARE(DDS_WstringSeq, DDS_Wstring, &DDS_g_seq_ops_wstring)

/* Adds one element at the end of an unsigned-long sequence, growing it; false when full. */
VESKCORE_API DDS_Boolean DDS_UnsignedLongSeq_assertElement(DDS_UnsignedLongSeq *seq, DDS_UnsignedLong value);

/* Strings of the platform heap. DDS_String_alloc(n) gives n+1 zeroed bytes. */
VESKCORE_API char *DDS_String_alloc(size_t length);
VESKCORE_API char *DDS_String_dup(const char *str);
VESKCORE_API void DDS_String_free(char *str);
/* Replaces *string_ptr by a copy of new_value (null frees it); returns the new string or null. */
VESKCORE_API char *DDS_String_replace(char **string_ptr, const char *new_value);
VESKCORE_API DDS_Wchar *DDS_Wstring_alloc(size_t length);
VESKCORE_API DDS_Wchar *DDS_Wstring_dup(const DDS_Wchar *str);
VESKCORE_API size_t DDS_Wstring_length(const DDS_Wchar *str);
VESKCORE_API void DDS_Wstring_free(DDS_Wchar *str);

VESK_EXTERN_C_END

#endif
