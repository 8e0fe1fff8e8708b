/* Dynamic data: samples of any type described by a type code, read and written member by
 * member, serialised with the interpreter, printed and parsed (see print.h).
 *
 * Addressing members: a non-null `member_name` selects by name; otherwise `member_id` is the
 * 1-based position of the member (for a value type its base's members come first), of the
 * union branch, or of the element of a sequence or array (element i has id i + 1). These
 * positional ids are the dynamic-data convention; the XTypes ids of the type code are used on
 * the wire only. Writing element i of a sequence grows it to i + 1 elements. Writing a union
 * branch selects it. Writing an optional member creates it; reading an absent one gives
 * DDS_RETCODE_NO_DATA.
 *
 * Getters accept lossless widening (get_long on a short, octet or enumeration member, get_double
 * on a float, ...). Enumerations are written with set_long (the value must be an enumerator).
 * Get and set of primitives by id or name never allocate.
 *
 * DDS_DynamicData is a complete type so that it can be held by value (DDS_DynamicData_initialize
 * / _finalize); never copy the record itself, use DDS_DynamicData_copy. */
#ifndef VESK_TYPES_DYNAMICDATA_H
#define VESK_TYPES_DYNAMICDATA_H

#include "vesk/core/basic_types.h"
#include "vesk/types/cdr.h"
#include "vesk/types/sequence.h"
#include "vesk/types/typecode.h"

VESK_EXTERN_C_BEGIN

typedef DDS_Long DDS_DynamicDataMemberId;
#define DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED 0

/* Buffer settings: initial size, maximum size (-1 unlimited), growth increment, check the size,
 * data version, trim to size. The samples are kept deserialised; buffer_max_size bounds the
 * serialized size accepted by DDS_DynamicData_from_cdr_buffer when it is not -1. */
typedef struct DDS_DynamicDataProperty_t {
    DDS_Long buffer_initial_size;
    DDS_Long buffer_max_size;
    DDS_Long buffer_max_size_increment;
    DDS_Boolean buffer_check_size;
    DDS_Long data_version;
    DDS_Boolean trim_to_size;
} DDS_DynamicDataProperty_t;

#define DDS_DYNAMIC_DATA_PROPERTY_DEFAULT {0, -1, 1024, DDS_BOOLEAN_TRUE, 1, DDS_BOOLEAN_FALSE}
VESKCORE_API extern const DDS_DynamicDataProperty_t DDS_DYNAMIC_DATA_PROPERTY_DEFAULT_VALUE;

typedef struct DDS_DynamicData DDS_DynamicData;
struct DDS_DynamicData {
    void *_programs;               /* owned reference to the interpreter programs */
    const void *_prog;             /* the node this object reads and writes */
    void *_sample;                 /* the sample (owned, or borrowed when bound) */
    DDS_DynamicData *_bound_parent;
    void *_saved_programs;         /* own state kept aside while bound */
    const void *_saved_prog;
    void *_saved_sample;
    DDS_Boolean _owns_sample;
    DDS_Boolean _initialized;
    DDS_DynamicDataProperty_t _property;
};

typedef struct DDS_DynamicDataMemberInfo {
    DDS_DynamicDataMemberId member_id;   /* positional id */
    const char *member_name;
    DDS_Boolean member_exists;           /* optional member present / union branch selected */
    DDS_TCKind member_kind;              /* aliases resolved */
    DDS_UnsignedLong element_count;      /* sequences: length; arrays: element count */
    DDS_TCKind element_kind;
    DDS_Long xtypes_member_id;           /* the member id of the type code */
} DDS_DynamicDataMemberInfo;

VESKCORE_API DDS_DynamicData *DDS_DynamicData_new(const DDS_TypeCode *type, const DDS_DynamicDataProperty_t *property);
VESKCORE_API void DDS_DynamicData_delete(DDS_DynamicData *self);
VESKCORE_API DDS_Boolean DDS_DynamicData_initialize(DDS_DynamicData *self, const DDS_TypeCode *type,
                                                    const DDS_DynamicDataProperty_t *property);
VESKCORE_API DDS_Boolean DDS_DynamicData_finalize(DDS_DynamicData *self);
/* Deep copy; an untyped destination takes the source's type. */
VESKCORE_API DDS_ReturnCode_t DDS_DynamicData_copy(DDS_DynamicData *self, const DDS_DynamicData *src);
VESKCORE_API DDS_Boolean DDS_DynamicData_equal(const DDS_DynamicData *self, const DDS_DynamicData *other);
/* Every member back to its default (optional members absent, sequences empty). */
VESKCORE_API DDS_ReturnCode_t DDS_DynamicData_clear_all_members(DDS_DynamicData *self);
VESKCORE_API DDS_ReturnCode_t DDS_DynamicData_clear_optional_member(DDS_DynamicData *self, const char *member_name,
                                                                    DDS_DynamicDataMemberId member_id);
VESKCORE_API const DDS_TypeCode *DDS_DynamicData_get_type(const DDS_DynamicData *self);
VESKCORE_API DDS_TCKind DDS_DynamicData_get_type_kind(const DDS_DynamicData *self);
/* Aggregates: number of members (union: 1 when a branch is selected); collections: length. */
VESKCORE_API DDS_UnsignedLong DDS_DynamicData_get_member_count(const DDS_DynamicData *self);
VESKCORE_API DDS_Boolean DDS_DynamicData_member_exists(const DDS_DynamicData *self, const char *member_name,
                                                       DDS_DynamicDataMemberId member_id);
VESKCORE_API DDS_ReturnCode_t DDS_DynamicData_get_member_info(const DDS_DynamicData *self, DDS_DynamicDataMemberInfo *info,
                                                              const char *member_name, DDS_DynamicDataMemberId member_id);
VESKCORE_API DDS_ReturnCode_t DDS_DynamicData_get_member_info_by_index(const DDS_DynamicData *self,
                                                                       DDS_DynamicDataMemberInfo *info,
                                                                       DDS_UnsignedLong index);
VESKCORE_API DDS_ReturnCode_t DDS_DynamicData_get_member_type(const DDS_DynamicData *self, const DDS_TypeCode **type,
                                                              const char *member_name, DDS_DynamicDataMemberId member_id);
/* Union: the discriminator value. */
VESKCORE_API DDS_ReturnCode_t DDS_DynamicData_get_discriminator_value(const DDS_DynamicData *self, DDS_LongLong *value);
/* Union: sets the discriminator, switching to the branch it selects (or to none). */
VESKCORE_API DDS_ReturnCode_t DDS_DynamicData_set_discriminator_value(DDS_DynamicData *self, DDS_LongLong value);

/* Makes `value` a borrowed view of a complex member (structure, union, sequence, array) of self
 * until unbind. `value` may be untyped. */
VESKCORE_API DDS_ReturnCode_t DDS_DynamicData_bind_complex_member(DDS_DynamicData *self, DDS_DynamicData *value,
                                                                  const char *member_name,
                                                                  DDS_DynamicDataMemberId member_id);
VESKCORE_API DDS_ReturnCode_t DDS_DynamicData_unbind_complex_member(DDS_DynamicData *self, DDS_DynamicData *value);
/* Copies of complex members. */
VESKCORE_API DDS_ReturnCode_t DDS_DynamicData_get_complex_member(const DDS_DynamicData *self, DDS_DynamicData *value,
                                                                 const char *member_name, DDS_DynamicDataMemberId member_id);
VESKCORE_API DDS_ReturnCode_t DDS_DynamicData_set_complex_member(DDS_DynamicData *self, const char *member_name,
                                                                 DDS_DynamicDataMemberId member_id,
                                                                 const DDS_DynamicData *value);

#define DDS_DYNAMIC_DATA_ACCESSORS(NAME, T)                                                                    \
    VESKCORE_API DDS_ReturnCode_t DDS_DynamicData_get_##NAME(const DDS_DynamicData *self, T *value,           \
                                                             const char *member_name,                           \
                                                             DDS_DynamicDataMemberId member_id);                \
    VESKCORE_API DDS_ReturnCode_t DDS_DynamicData_set_##NAME(DDS_DynamicData *self, const char *member_name,  \
                                                             DDS_DynamicDataMemberId member_id, T value);       \
    VESKCORE_API DDS_ReturnCode_t DDS_DynamicData_get_##NAME##_array(const DDS_DynamicData *self, T *array,   \
                                                                     DDS_UnsignedLong *length,                  \
                                                                     const char *member_name,                   \
                                                                     DDS_DynamicDataMemberId member_id);        \
    VESKCORE_API DDS_ReturnCode_t DDS_DynamicData_set_##NAME##_array(DDS_DynamicData *self,                   \
                                                                     const char *member_name,                   \
                                                                     DDS_DynamicDataMemberId member_id,         \
                                                                     DDS_UnsignedLong length, const T *array);

DDS_DYNAMIC_DATA_ACCESSORS(short, DDS_Short)
DDS_DYNAMIC_DATA_ACCESSORS(long, DDS_Long)
DDS_DYNAMIC_DATA_ACCESSORS(ushort, DDS_UnsignedShort)
DDS_DYNAMIC_DATA_ACCESSORS(ulong, DDS_UnsignedLong)
DDS_DYNAMIC_DATA_ACCESSORS(float, DDS_Float)
DDS_DYNAMIC_DATA_ACCESSORS(double, DDS_Double)
DDS_DYNAMIC_DATA_ACCESSORS(boolean, DDS_Boolean)
DDS_DYNAMIC_DATA_ACCESSORS(char, DDS_Char)
DDS_DYNAMIC_DATA_ACCESSORS(octet, DDS_Octet)
DDS_DYNAMIC_DATA_ACCESSORS(longlong, DDS_LongLong)
DDS_DYNAMIC_DATA_ACCESSORS(ulonglong, DDS_UnsignedLongLong)
DDS_DYNAMIC_DATA_ACCESSORS(longdouble, DDS_LongDouble)
DDS_DYNAMIC_DATA_ACCESSORS(wchar, DDS_Wchar)
DDS_DYNAMIC_DATA_ACCESSORS(int8, DDS_Int8)
DDS_DYNAMIC_DATA_ACCESSORS(uint8, DDS_UInt8)

/* Sequence members as whole typed sequences. */
#define DDS_DYNAMIC_DATA_SEQ_ACCESSORS(NAME, TSeq)                                                              \
    VESKCORE_API DDS_ReturnCode_t DDS_DynamicData_get_##NAME##_seq(const DDS_DynamicData *self, TSeq *seq,     \
                                                                   const char *member_name,                     \
                                                                   DDS_DynamicDataMemberId member_id);          \
    VESKCORE_API DDS_ReturnCode_t DDS_DynamicData_set_##NAME##_seq(DDS_DynamicData *self, const char *member_name, \
                                                                   DDS_DynamicDataMemberId member_id,           \
                                                                   const TSeq *seq);

DDS_DYNAMIC_DATA_SEQ_ACCESSORS(short, DDS_ShortSeq)
DDS_DYNAMIC_DATA_SEQ_ACCESSORS(long, DDS_LongSeq)
DDS_DYNAMIC_DATA_SEQ_ACCESSORS(ushort, DDS_UnsignedShortSeq)
DDS_DYNAMIC_DATA_SEQ_ACCESSORS(ulong, DDS_UnsignedLongSeq)
DDS_DYNAMIC_DATA_SEQ_ACCESSORS(float, DDS_FloatSeq)
DDS_DYNAMIC_DATA_SEQ_ACCESSORS(double, DDS_DoubleSeq)
DDS_DYNAMIC_DATA_SEQ_ACCESSORS(boolean, DDS_BooleanSeq)
DDS_DYNAMIC_DATA_SEQ_ACCESSORS(char, DDS_CharSeq)
DDS_DYNAMIC_DATA_SEQ_ACCESSORS(octet, DDS_OctetSeq)
DDS_DYNAMIC_DATA_SEQ_ACCESSORS(longlong, DDS_LongLongSeq)
DDS_DYNAMIC_DATA_SEQ_ACCESSORS(ulonglong, DDS_UnsignedLongLongSeq)
DDS_DYNAMIC_DATA_SEQ_ACCESSORS(wchar, DDS_WcharSeq)
DDS_DYNAMIC_DATA_SEQ_ACCESSORS(int8, DDS_Int8Seq)
DDS_DYNAMIC_DATA_SEQ_ACCESSORS(uint8, DDS_UInt8Seq)

/* Strings. get_string: when *value is null a string is allocated (free with DDS_String_free),
 * else it must have room for *size bytes; *size receives the length + 1. */
VESKCORE_API DDS_ReturnCode_t DDS_DynamicData_get_string(const DDS_DynamicData *self, char **value, DDS_UnsignedLong *size,
                                                         const char *member_name, DDS_DynamicDataMemberId member_id);
VESKCORE_API DDS_ReturnCode_t DDS_DynamicData_set_string(DDS_DynamicData *self, const char *member_name,
                                                         DDS_DynamicDataMemberId member_id, const char *value);
/* The string in place (no copy); valid until the member changes. */
VESKCORE_API DDS_ReturnCode_t DDS_DynamicData_get_string_reference(const DDS_DynamicData *self, const char **value,
                                                                   const char *member_name,
                                                                   DDS_DynamicDataMemberId member_id);
VESKCORE_API DDS_ReturnCode_t DDS_DynamicData_get_wstring(const DDS_DynamicData *self, DDS_Wchar **value,
                                                          DDS_UnsignedLong *size, const char *member_name,
                                                          DDS_DynamicDataMemberId member_id);
VESKCORE_API DDS_ReturnCode_t DDS_DynamicData_set_wstring(DDS_DynamicData *self, const char *member_name,
                                                          DDS_DynamicDataMemberId member_id, const DDS_Wchar *value);

/* Serialisation. get_serialized_size: with the encapsulation header when asked, in the type's
 * automatic representation. */
VESKCORE_API DDS_UnsignedLong DDS_DynamicData_get_serialized_size(const DDS_DynamicData *self,
                                                                 DDS_Boolean include_encapsulation);
VESKCORE_API DDS_UnsignedLong DDS_DynamicData_get_serialized_size_ex(const DDS_DynamicData *self,
                                                                    DDS_Boolean include_encapsulation,
                                                                    DDS_DataRepresentationId_t representation);
/* Null buffer: *length receives the size needed. */
VESKCORE_API DDS_ReturnCode_t DDS_DynamicData_to_cdr_buffer(const DDS_DynamicData *self, char *buffer,
                                                            DDS_UnsignedLong *length);
VESKCORE_API DDS_ReturnCode_t DDS_DynamicData_to_cdr_buffer_ex(const DDS_DynamicData *self, char *buffer,
                                                               DDS_UnsignedLong *length,
                                                               DDS_DataRepresentationId_t representation,
                                                               DDS_Boolean big_endian);
/* Reads XCDR1 or XCDR2 with its encapsulation header, either byte order. */
VESKCORE_API DDS_ReturnCode_t DDS_DynamicData_from_cdr_buffer(DDS_DynamicData *self, const char *buffer,
                                                              DDS_UnsignedLong length);
VESKCORE_API DDS_ReturnCode_t DDS_DynamicData_get_keyhash(const DDS_DynamicData *self, DDS_KeyHash_t *key_hash);
/* Sets the key members to the key whose hash is `key_hash` (the other members stay as they are).
 * A key hash holds the key itself when the type's key takes at most 16 bytes in big-endian XCDR2;
 * a longer key is hashed with MD5 and cannot be rebuilt. PRECONDITION_NOT_MET for such a type
 * and for a hash that no key of the type gives (the sample is then left as it was);
 * BAD_PARAMETER for a type without a key. */
VESKCORE_API DDS_ReturnCode_t DDS_DynamicData_set_key_from_keyhashI(DDS_DynamicData *self,
                                                                   const DDS_KeyHash_t *key_hash);
/* The programs and raw sample behind the object, for the interpreter entry points. */
VESKCORE_API const QELXCdrInterpreterPrograms *DDS_DynamicData_get_programs(const DDS_DynamicData *self);
VESKCORE_API void *DDS_DynamicData_get_sample(DDS_DynamicData *self);

/* ---- type support ---- */
typedef struct DDS_DynamicDataTypeProperty_t {
    DDS_DynamicDataProperty_t data;
    struct {
        DDS_UnsignedLong min_size_serialized;
        DDS_Boolean trim_to_size;
    } serialization;
} DDS_DynamicDataTypeProperty_t;

#define DDS_DYNAMIC_DATA_TYPE_PROPERTY_DEFAULT {DDS_DYNAMIC_DATA_PROPERTY_DEFAULT, {0xFFFFFFFFu, DDS_BOOLEAN_FALSE}}

typedef struct DDS_DynamicDataTypeSupport DDS_DynamicDataTypeSupport;

VESKCORE_API DDS_DynamicDataTypeSupport *DDS_DynamicDataTypeSupport_new(const DDS_TypeCode *type,
                                                                        const DDS_DynamicDataTypeProperty_t *props);
VESKCORE_API void DDS_DynamicDataTypeSupport_delete(DDS_DynamicDataTypeSupport *self);
VESKCORE_API const DDS_TypeCode *DDS_DynamicDataTypeSupport_get_data_type(const DDS_DynamicDataTypeSupport *self);
VESKCORE_API const char *DDS_DynamicDataTypeSupport_get_type_name(const DDS_DynamicDataTypeSupport *self);
VESKCORE_API DDS_DynamicData *DDS_DynamicDataTypeSupport_create_data(DDS_DynamicDataTypeSupport *self);
VESKCORE_API DDS_ReturnCode_t DDS_DynamicDataTypeSupport_delete_data(DDS_DynamicDataTypeSupport *self, DDS_DynamicData *data);
VESKCORE_API DDS_ReturnCode_t DDS_DynamicDataTypeSupport_initialize_data(DDS_DynamicDataTypeSupport *self,
                                                                         DDS_DynamicData *data);
VESKCORE_API DDS_ReturnCode_t DDS_DynamicDataTypeSupport_finalize_data(DDS_DynamicDataTypeSupport *self,
                                                                       DDS_DynamicData *data);
VESKCORE_API const QELXCdrInterpreterPrograms *DDS_DynamicDataTypeSupport_get_programs(const DDS_DynamicDataTypeSupport *self);

/* One type code per distinct type in the process (the type-code list of typecode.h). */
VESKCORE_API DDS_TypeCode *DDS_DynamicData2_assert_typecode(const DDS_TypeCode *type);

VESK_EXTERN_C_END

#endif
