/* Type codes: the description of a data type that the interpreter, dynamic data, printing and
 * type objects all work from.
 *
 * A DDS_TypeCode is a plain C record so that generated code can keep its type descriptions in
 * static storage and complete them on first use; the factory builds the same records on the
 * heap (reference counted, see DDS_TypeCodeFactory_delete_tc).
 *
 * Kind word: the kind code (DDS_TK_*) in the low bits, plus at most one extensibility flag:
 *   no flag                      -> FINAL
 *   DDS_TYPECODE_APPENDABLE_FLAG -> APPENDABLE (0x2000)
 *   DDS_TYPECODE_MUTABLE_FLAG    -> MUTABLE    (0x4000)
 * This mapping is fixed for every type code of the system (a value type has its base's).
 *
 * Member ids: the id stored in a member record is its XTypes member id: for types marked with
 * DDS_TYPECODE_AUTOID_HASH, the first four bytes of MD5(name), little-endian, masked 0x0FFFFFFF
 * (DDS_TypeCode_hash_member_id); otherwise sequential from 0 unless given. Enumerators keep their
 * value in `ordinal`. Union branches carry their labels; `default_index` names the default
 * branch (-1: none).
 *
 * Sample layout (native C structures and dynamic data alike): primitives as the DDS_* types
 * (boolean, char, octet, int8, uint8 one byte; wchar and enums four bytes; long double 16 bytes),
 * strings as char * (wide strings DDS_Wchar *), sequences as DDS_SEQUENCE_FIELDS records,
 * arrays inline, structures by value with their base's members first, unions as
 * { discriminator; union of branches }, optional members as pointers (null = absent).
 * Offsets follow the C rules unless the type's sample-access information gives them.
 *
 * Every query takes a DDS_ExceptionCode_t out-parameter (may be null) set to
 * DDS_NO_EXCEPTION_CODE on success. */
#ifndef VESK_TYPES_TYPECODE_H
#define VESK_TYPES_TYPECODE_H

#include "vesk/core/basic_types.h"
#include "vesk/types/sequence.h"

VESK_EXTERN_C_BEGIN

typedef enum DDS_TCKind {
    DDS_TK_NULL = 0,
    DDS_TK_SHORT = 1,
    DDS_TK_LONG = 2,
    DDS_TK_USHORT = 3,
    DDS_TK_ULONG = 4,
    DDS_TK_FLOAT = 5,
    DDS_TK_DOUBLE = 6,
    DDS_TK_BOOLEAN = 7,
    DDS_TK_CHAR = 8,
    DDS_TK_OCTET = 9,
    DDS_TK_STRUCT = 10,
    DDS_TK_UNION = 11,
    DDS_TK_ENUM = 12,
    DDS_TK_STRING = 13,
    DDS_TK_SEQUENCE = 14,
    DDS_TK_ARRAY = 15,
    DDS_TK_ALIAS = 16,
    DDS_TK_LONGLONG = 17,
    DDS_TK_ULONGLONG = 18,
    DDS_TK_LONGDOUBLE = 19,
    DDS_TK_WCHAR = 20,
    DDS_TK_WSTRING = 21,
    DDS_TK_VALUE = 22,
    DDS_TK_INT8 = 23,
    DDS_TK_UINT8 = 24
} DDS_TCKind;

#define DDS_TK_KIND_MASK 0x00FFu
#define DDS_TYPECODE_APPENDABLE_FLAG 0x2000u
#define DDS_TYPECODE_MUTABLE_FLAG 0x4000u

typedef enum DDS_ExtensibilityKind {
    DDS_FINAL_EXTENSIBILITY = 0,
    DDS_EXTENSIBLE_EXTENSIBILITY = 1, /* appendable */
    DDS_MUTABLE_EXTENSIBILITY = 2
} DDS_ExtensibilityKind;

typedef enum DDS_ExceptionCode_t {
    DDS_NO_EXCEPTION_CODE = 0,
    DDS_USER_EXCEPTION_CODE = 1,
    DDS_SYSTEM_EXCEPTION_CODE = 2,
    DDS_BAD_PARAM_SYSTEM_EXCEPTION_CODE = 3,
    DDS_NO_MEMORY_SYSTEM_EXCEPTION_CODE = 4,
    DDS_BAD_TYPECODE_SYSTEM_EXCEPTION_CODE = 5,
    DDS_BADKIND_USER_EXCEPTION_CODE = 6,
    DDS_BOUNDS_USER_EXCEPTION_CODE = 7,
    DDS_IMMUTABLE_TYPECODE_SYSTEM_EXCEPTION_CODE = 8,
    DDS_BAD_MEMBER_NAME_USER_EXCEPTION_CODE = 9,
    DDS_BAD_MEMBER_ID_USER_EXCEPTION_CODE = 10
} DDS_ExceptionCode_t;

/* Member flags. */
#define DDS_TYPECODE_NONKEY_MEMBER ((DDS_Octet)0)          /* optional */
#define DDS_TYPECODE_KEY_MEMBER ((DDS_Octet)1)
#define DDS_TYPECODE_NONKEY_REQUIRED_MEMBER ((DDS_Octet)2) /* plain */

#define DDS_PRIVATE_MEMBER ((DDS_Short)0)
#define DDS_PUBLIC_MEMBER ((DDS_Short)1)

/* Type-level flags (DDS_TypeCode.flags). */
#define DDS_TYPECODE_NESTED 0x0001u
#define DDS_TYPECODE_AUTOID_HASH 0x0002u
#define DDS_TYPECODE_FACTORY_OWNED 0x8000u /* set by the factory; never set it in static records */

/* Data-representation masks (bit n = XTypes representation id n). */
#define DDS_XCDR_DATA_REPRESENTATION_MASK 0x0001u
#define DDS_XML_DATA_REPRESENTATION_MASK 0x0002u
#define DDS_XCDR2_DATA_REPRESENTATION_MASK 0x0004u
#define DDS_DATA_REPRESENTATION_MASK_DEFAULT 0x0005u

#define DDS_TYPECODE_BOUND_UNLIMITED 0x7FFFFFFFu
#define DDS_TYPECODE_MEMBER_ID_INVALID 0x7FFFFFFF
#define DDS_TYPECODE_INDEX_INVALID (-1)

/* A typed annotation value (default, minimum, maximum). kind DDS_TK_NULL = not set. */
typedef struct DDS_AnnotationValue {
    DDS_TCKind kind;
    union {
        DDS_LongLong int_value;       /* signed kinds, enums, boolean, char */
        DDS_UnsignedLongLong uint_value;
        DDS_Double double_value;
        const char *string_value;     /* static or owned by the type code */
    } u;
} DDS_AnnotationValue;

typedef struct DDS_TypeCode DDS_TypeCode;

typedef struct DDS_TypeCodeMember {
    const char *name;
    DDS_Long id;               /* XTypes member id; unused for enumerators */
    DDS_TypeCode *type;        /* null for enumerators */
    DDS_Octet flags;           /* DDS_TYPECODE_*_MEMBER */
    DDS_Boolean is_pointer;    /* held through a pointer in the sample (external) */
    DDS_Short visibility;
    DDS_Long ordinal;          /* enumerator value */
    DDS_Long label_count;      /* union labels */
    const DDS_Long *labels;
    DDS_AnnotationValue default_value;
    DDS_AnnotationValue min_value;
    DDS_AnnotationValue max_value;
} DDS_TypeCodeMember;

/* C layout of the samples of an aggregate, given by generated code. Member offsets follow
 * the member order (for a value type: the own members, after the base's size). A record with
 * binding kind 6 (class) is the first member of a DDS_TypeCodeClassAccessInfo (below). */
typedef struct DDS_TypeCodeSampleAccessInfo {
    DDS_Long binding_kind;     /* 1 procedural (C), 6 class */
    DDS_UnsignedLong type_size;
    DDS_Long member_count;
    const DDS_UnsignedLong *member_offsets;
} DDS_TypeCodeSampleAccessInfo;

#define DDS_TYPECODE_BINDING_PROCEDURAL 1
#define DDS_TYPECODE_BINDING_CLASS 6

/* ---- class binding (kind 6): samples are C++ objects ----
 * The per-class accessor. member_index >= 0 gives the address of that member inside `object`
 * (object + member_offsets[member_index]); the negative indexes are operations on the whole
 * object, which answer `object` on success and null on failure: DDS_TYPECODE_CLASS_CONSTRUCT
 * builds a default object in raw storage of type_size bytes, DDS_TYPECODE_CLASS_DESTROY runs
 * its destructor (the storage stays), DDS_TYPECODE_CLASS_RESET assigns the default value.
 * No C++ exception leaves an accessor. `info` is the type's own record. */
typedef void *(*DDS_TypeCodeMemberAccessor)(void *object, DDS_Long member_index,
                                            const DDS_TypeCodeSampleAccessInfo *info);
#define DDS_TYPECODE_CLASS_CONSTRUCT (-1)
#define DDS_TYPECODE_CLASS_DESTROY (-2)
#define DDS_TYPECODE_CLASS_RESET (-3)

/* How the interpreter reaches a container object: a string or a sequence held as a class
 * (std::string, std::u16string, std::vector<E>). Elements are contiguous, element_size bytes
 * apart (a string's terminator is not counted). set_length resizes (new elements
 * default-constructed, existing ones kept) and answers false when the container cannot grow
 * (no exception leaves it); the interpreter checks lengths against bounds and the bytes left
 * before it calls set_length. */
typedef struct DDS_TypeCodeContainerAccessInfo {
    DDS_UnsignedLong container_size;                      /* sizeof the container class */
    DDS_UnsignedLong container_alignment;
    DDS_UnsignedLong element_size;                        /* 1 std::string, 2 std::u16string, sizeof(E) */
    DDS_UnsignedLong (*get_length)(const void *container);
    void *(*get_buffer)(void *container);                 /* may be null when the length is 0 */
    DDS_Boolean (*set_length)(void *container, DDS_UnsignedLong length);
    DDS_Boolean (*construct)(void *storage);
    void (*destroy)(void *container);
    /* Optional (may be null): replaces the contents by `length` one-byte elements copied from
     * `elements` without filling them first; used for strings and octet-like sequences. */
    DDS_Boolean (*assign)(void *container, const void *elements, DDS_UnsignedLong length);
} DDS_TypeCodeContainerAccessInfo;

/* The class binding's record. `base` comes first (the type code points to it) with binding kind
 * 6: for a structure type_size = sizeof the class, member_count and member_offsets the member
 * positions; for an enumeration or alias tag type_size = sizeof the mapped type and one offset
 * of 0. access_option is set for every type. Anonymous string and sequence type codes carry
 * container_access (base.member_count 0, no member accessor). */
typedef struct DDS_TypeCodeClassAccessInfo {
    DDS_TypeCodeSampleAccessInfo base;
    DDS_Boolean access_option;
    DDS_TypeCodeMemberAccessor member_accessor;
    const DDS_TypeCodeContainerAccessInfo *container_access;
} DDS_TypeCodeClassAccessInfo;

/* The class record of a sample-access record of binding kind 6, else null. */
#define DDS_TypeCodeSampleAccessInfo_as_class(sai) \
    (((sai) && (sai)->binding_kind == DDS_TYPECODE_BINDING_CLASS) ? (const DDS_TypeCodeClassAccessInfo *)(const void *)(sai) : NULL)

/* Initialise / finalise callbacks the interpreter uses for samples it allocates. */
typedef struct DDS_TypeCodeTypePluginInfo {
    DDS_Boolean (*initialize_ex)(void *sample, DDS_Boolean allocate_pointers, DDS_Boolean allocate_memory);
    DDS_Boolean (*finalize_w_return)(void *sample);
} DDS_TypeCodeTypePluginInfo;

struct DDS_TypeCode {
    DDS_UnsignedLong kind;              /* kind code | extensibility flag */
    const char *name;                   /* fully qualified, "::" separators, no leading "::" */
    DDS_Long member_count;
    DDS_TypeCodeMember *members;
    DDS_UnsignedLong length;            /* bound of strings and sequences */
    DDS_Long dimension_count;
    const DDS_UnsignedLong *dimensions;
    DDS_TypeCode *content_type;         /* alias target, element, union discriminator, value base */
    DDS_Long default_index;             /* union default branch; -1 none */
    DDS_UnsignedLong flags;             /* DDS_TYPECODE_NESTED, _AUTOID_HASH, _FACTORY_OWNED */
    DDS_UnsignedShort representation_mask;
    DDS_AnnotationValue default_value;  /* enumeration / alias default */
    const DDS_TypeCodeSampleAccessInfo *sample_access_info;
    const DDS_TypeCodeTypePluginInfo *type_plugin_info;
    void *_internal;                    /* factory bookkeeping; null in static records */
};

/* Predefined primitive type codes. */
VESKCORE_API extern DDS_TypeCode DDS_g_tc_null;
VESKCORE_API extern DDS_TypeCode DDS_g_tc_short;
VESKCORE_API extern DDS_TypeCode DDS_g_tc_long;
VESKCORE_API extern DDS_TypeCode DDS_g_tc_ushort;
VESKCORE_API extern DDS_TypeCode DDS_g_tc_ulong;
VESKCORE_API extern DDS_TypeCode DDS_g_tc_float;
VESKCORE_API extern DDS_TypeCode DDS_g_tc_double;
VESKCORE_API extern DDS_TypeCode DDS_g_tc_boolean;
VESKCORE_API extern DDS_TypeCode DDS_g_tc_char;
VESKCORE_API extern DDS_TypeCode DDS_g_tc_octet;
VESKCORE_API extern DDS_TypeCode DDS_g_tc_longlong;
VESKCORE_API extern DDS_TypeCode DDS_g_tc_ulonglong;
VESKCORE_API extern DDS_TypeCode DDS_g_tc_longdouble;
VESKCORE_API extern DDS_TypeCode DDS_g_tc_wchar;
VESKCORE_API extern DDS_TypeCode DDS_g_tc_int8;
VESKCORE_API extern DDS_TypeCode DDS_g_tc_uint8;
VESKCORE_API extern DDS_TypeCode DDS_g_tc_string;  /* unbounded string */
VESKCORE_API extern DDS_TypeCode DDS_g_tc_wstring; /* unbounded wide string */

/* ---- queries ---- */
VESKCORE_API DDS_TCKind DDS_TypeCode_kind(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex);
/* The kind word with its extensibility flag. */
VESKCORE_API DDS_UnsignedLong DDS_TypeCode_kind_word(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_ExtensibilityKind DDS_TypeCode_extensibility_kind(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex);
VESKCORE_API const char *DDS_TypeCode_name(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_UnsignedLong DDS_TypeCode_member_count(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex);
VESKCORE_API const char *DDS_TypeCode_member_name(const DDS_TypeCode *tc, DDS_UnsignedLong index, DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_TypeCode *DDS_TypeCode_member_type(const DDS_TypeCode *tc, DDS_UnsignedLong index, DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_Long DDS_TypeCode_member_id(const DDS_TypeCode *tc, DDS_UnsignedLong index, DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_Boolean DDS_TypeCode_is_member_key(const DDS_TypeCode *tc, DDS_UnsignedLong index, DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_Boolean DDS_TypeCode_is_member_required(const DDS_TypeCode *tc, DDS_UnsignedLong index, DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_Boolean DDS_TypeCode_is_member_optional(const DDS_TypeCode *tc, DDS_UnsignedLong index, DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_Long DDS_TypeCode_member_ordinal(const DDS_TypeCode *tc, DDS_UnsignedLong index, DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_UnsignedLong DDS_TypeCode_member_label_count(const DDS_TypeCode *tc, DDS_UnsignedLong index, DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_Long DDS_TypeCode_member_label(const DDS_TypeCode *tc, DDS_UnsignedLong member_index,
                                                DDS_UnsignedLong label_index, DDS_ExceptionCode_t *ex);
/* Index of the member named `name` (for a value type: own members only); -1 when absent. */
VESKCORE_API DDS_Long DDS_TypeCode_find_member_by_name(const DDS_TypeCode *tc, const char *name, DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_Long DDS_TypeCode_find_member_by_id(const DDS_TypeCode *tc, DDS_Long id, DDS_ExceptionCode_t *ex);
/* Enumerator value of the enumerator `name`. */
VESKCORE_API DDS_Long DDS_TypeCode_find_enumerator_ordinal(const DDS_TypeCode *tc, const char *name, DDS_ExceptionCode_t *ex);
/* Name of the enumerator with value `ordinal`, null when none. */
VESKCORE_API const char *DDS_TypeCode_find_enumerator_name(const DDS_TypeCode *tc, DDS_Long ordinal, DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_UnsignedLong DDS_TypeCode_length(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_TypeCode *DDS_TypeCode_content_type(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_TypeCode *DDS_TypeCode_discriminator_type(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_TypeCode *DDS_TypeCode_concrete_base_type(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_Long DDS_TypeCode_default_index(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_UnsignedLong DDS_TypeCode_array_dimension_count(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_UnsignedLong DDS_TypeCode_array_dimension(const DDS_TypeCode *tc, DDS_UnsignedLong index, DDS_ExceptionCode_t *ex);
/* Product of the array dimensions. */
VESKCORE_API DDS_UnsignedLong DDS_TypeCode_element_count(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex);
/* Keyed: a structure or value type with a key member (own or inherited). Bad kind (6) for other kinds. */
VESKCORE_API DDS_Boolean DDS_TypeCode_is_keyed(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex);
/* Unbounded: the type (or anything inside it) holds an unbounded string or sequence. */
VESKCORE_API DDS_Boolean DDS_TypeCode_is_unbounded(const DDS_TypeCode *tc, DDS_Boolean key_only, DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_Boolean DDS_TypeCode_is_nested(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_UnsignedShort DDS_TypeCode_get_representation_mask(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex);
/* Always false: the platform has no flat-data binding. */
VESKCORE_API DDS_Boolean DDS_TypeCode_is_flat_data_language_binding(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex);
/* The type after following aliases. */
VESKCORE_API const DDS_TypeCode *DDS_TypeCode_resolve_alias(const DDS_TypeCode *tc);
/* XTypes hashed member id of a member name. */
VESKCORE_API DDS_Long DDS_TypeCode_hash_member_id(const char *name);

/* ---- comparisons ---- */
/* Same description: names, kinds, flags, members (names, ids, flags, types, labels, defaults),
 * bounds, dimensions, representation mask. */
VESKCORE_API DDS_Boolean DDS_TypeCode_equal(const DDS_TypeCode *tc1, const DDS_TypeCode *tc2, DDS_ExceptionCode_t *ex);
/* Same wire type: aliases resolved everywhere, names of aggregated types, member names, ids,
 * key/optional flags, labels, enumerator values, bounds and extensibility must agree;
 * annotations (default, minimum, maximum), the nested mark and the representation mask do not
 * count. Bad type code (5) when either is null. */
VESKCORE_API DDS_Boolean DDS_TypeCode_equivalent(const DDS_TypeCode *tc1, const DDS_TypeCode *tc2, DDS_ExceptionCode_t *ex);

/* XTypes type-consistency settings used by assignability. */
typedef enum DDS_TypeConsistencyKind {
    DDS_DISALLOW_TYPE_COERCION = 0,
    DDS_ALLOW_TYPE_COERCION = 1,
    DDS_AUTO_TYPE_COERCION = 2
} DDS_TypeConsistencyKind;

typedef struct DDS_TypeConsistencyEnforcementQosPolicy {
    DDS_TypeConsistencyKind kind;
    DDS_Boolean ignore_sequence_bounds;
    DDS_Boolean ignore_string_bounds;
    DDS_Boolean ignore_member_names;
    DDS_Boolean prevent_type_widening;
    DDS_Boolean force_type_validation;
    DDS_Boolean ignore_enum_literal_names;
} DDS_TypeConsistencyEnforcementQosPolicy;

#define DDS_TYPE_CONSISTENCY_ENFORCEMENT_QOS_POLICY_DEFAULT \
    {DDS_ALLOW_TYPE_COERCION, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE}

/* XTypes 1.3 assignability: can a sample of `from` be read as `to`? (null options: defaults) */
VESKCORE_API DDS_Boolean DDS_TypeCode_is_assignable(const DDS_TypeCode *to, const DDS_TypeCode *from,
                                                    const DDS_TypeConsistencyEnforcementQosPolicy *options,
                                                    DDS_ExceptionCode_t *ex);
/* Every member of `tc` (by name, recursively for aggregates) exists in `other` with an
 * equivalent type: a sample of tc can be expressed in other without losing data. */
VESKCORE_API DDS_Boolean DDS_TypeCode_is_subset_of(const DDS_TypeCode *tc, const DDS_TypeCode *other, DDS_ExceptionCode_t *ex);

/* ---- factory ---- */
typedef struct DDS_TypeCodeFactory DDS_TypeCodeFactory;

VESKCORE_API DDS_TypeCodeFactory *DDS_TypeCodeFactory_get_instance(void);
VESKCORE_API DDS_TypeCode *DDS_TypeCodeFactory_get_primitive_tc(DDS_TypeCodeFactory *f, DDS_TCKind kind);
VESKCORE_API DDS_TypeCode *DDS_TypeCodeFactory_create_struct_tc(DDS_TypeCodeFactory *f, const char *name,
                                                                DDS_ExtensibilityKind ext, DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_TypeCode *DDS_TypeCodeFactory_create_value_tc(DDS_TypeCodeFactory *f, const char *name,
                                                               DDS_ExtensibilityKind ext,
                                                               const DDS_TypeCode *base, DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_TypeCode *DDS_TypeCodeFactory_create_union_tc(DDS_TypeCodeFactory *f, const char *name,
                                                               DDS_ExtensibilityKind ext,
                                                               const DDS_TypeCode *discriminator,
                                                               DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_TypeCode *DDS_TypeCodeFactory_create_enum_tc(DDS_TypeCodeFactory *f, const char *name,
                                                              DDS_ExtensibilityKind ext, DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_TypeCode *DDS_TypeCodeFactory_create_alias_tc(DDS_TypeCodeFactory *f, const char *name,
                                                               const DDS_TypeCode *target, DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_TypeCode *DDS_TypeCodeFactory_create_string_tc(DDS_TypeCodeFactory *f, DDS_UnsignedLong bound,
                                                                DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_TypeCode *DDS_TypeCodeFactory_create_wstring_tc(DDS_TypeCodeFactory *f, DDS_UnsignedLong bound,
                                                                 DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_TypeCode *DDS_TypeCodeFactory_create_sequence_tc(DDS_TypeCodeFactory *f, DDS_UnsignedLong bound,
                                                                  const DDS_TypeCode *element, DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_TypeCode *DDS_TypeCodeFactory_create_array_tc(DDS_TypeCodeFactory *f, DDS_UnsignedLong dimension_count,
                                                               const DDS_UnsignedLong *dimensions,
                                                               const DDS_TypeCode *element, DDS_ExceptionCode_t *ex);
/* Deep copy; the copy is owned by the caller (delete with DDS_TypeCodeFactory_delete_tc). */
VESKCORE_API DDS_TypeCode *DDS_TypeCodeFactory_clone_tc(DDS_TypeCodeFactory *f, const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex);
/* Releases the caller's reference to a factory-made type code; the record and the references it
 * holds go when the last reference is released. Static and predefined type codes are ignored. */
VESKCORE_API void DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory *f, DDS_TypeCode *tc, DDS_ExceptionCode_t *ex);
/* Takes one more reference to a factory-made type code (no-op for static ones). */
VESKCORE_API DDS_TypeCode *DDS_TypeCode_retain(DDS_TypeCode *tc);

/* Building aggregates (factory-made type codes only; static records are immutable).
 * id DDS_TYPECODE_MEMBER_ID_INVALID picks the hashed id (DDS_TYPECODE_AUTOID_HASH types) or the
 * next sequential one. The member type is retained. Returns the member index, -1 on error. */
VESKCORE_API DDS_Long DDS_TypeCode_add_member(DDS_TypeCode *tc, const char *name, DDS_Long id,
                                              const DDS_TypeCode *type, DDS_Octet flags, DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_Long DDS_TypeCode_add_union_member(DDS_TypeCode *tc, const char *name, DDS_Long id,
                                                    const DDS_TypeCode *type, DDS_Long label_count,
                                                    const DDS_Long *labels, DDS_Boolean is_default,
                                                    DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_Long DDS_TypeCode_add_enumerator(DDS_TypeCode *tc, const char *name, DDS_Long ordinal, DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_Boolean DDS_TypeCode_set_member_annotations(DDS_TypeCode *tc, DDS_UnsignedLong index,
                                                             const DDS_AnnotationValue *default_value,
                                                             const DDS_AnnotationValue *min_value,
                                                             const DDS_AnnotationValue *max_value,
                                                             DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_Boolean DDS_TypeCode_set_flags(DDS_TypeCode *tc, DDS_UnsignedLong flags, DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_Boolean DDS_TypeCode_set_representation_mask(DDS_TypeCode *tc, DDS_UnsignedShort mask, DDS_ExceptionCode_t *ex);

/* Process-wide list: one type code per distinct type. assert returns the listed type code equal
 * to `tc` (adding a clone when there is none), with one more reference for the caller; remove
 * releases one reference taken by assert. */
VESKCORE_API DDS_TypeCode *DDS_TypeCodeFactory_assert_tc_in_global_list(DDS_TypeCodeFactory *f, const DDS_TypeCode *tc,
                                                                        DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_Boolean DDS_TypeCodeFactory_remove_tc_from_global_list(DDS_TypeCodeFactory *f, DDS_TypeCode *tc,
                                                                        DDS_ExceptionCode_t *ex);
VESKCORE_API DDS_UnsignedLong DDS_TypeCodeFactory_global_list_size(DDS_TypeCodeFactory *f);

/* Text form of a type code (IDL-like), for logs; returns a DDS_String_alloc'ed string. */
VESKCORE_API char *DDS_TypeCode_to_idl_string(const DDS_TypeCode *tc);

VESK_EXTERN_C_END

#endif
