/* XTypes 1.3 type objects: TypeObject (minimal and complete), TypeIdentifier with the
 * equivalence hash, TypeInformation and TypeMapping, built from a type code and converted back.
 * These are how the platform's types are discoverable by other DDS applications (and theirs
 * become type codes).
 *
 * All byte forms are XCDR2 little-endian without encapsulation header, as carried in discovery.
 * The equivalence hash of a type is the first 14 bytes of the MD5 of its serialized TypeObject.
 * Mapping of kinds: int8 -> TK_CHAR8 and uint8 -> TK_BYTE (what idlc 0.10 produces, so that
 * type information matches Cyclone peers; they come back as char and octet), wchar -> TK_CHAR16,
 * wstring -> STRING16, long double -> TK_FLOAT128, value types -> structures with a base type
 * (a value type without members of its own -> an alias of its base: peers refuse structures
 * without members of their own).
 * Recursive types (strongly connected components) are not supported.
 *
 * The serialized form of a DDS_TypeObject (DDS_TypeObject_serialize) is an XCDR2 little-endian
 * sequence<TypeObject> of complete type objects: the type itself first, then every type it
 * depends on; it is self-contained. */
#ifndef VESK_TYPES_TYPEOBJECT_H
#define VESK_TYPES_TYPEOBJECT_H

#include "vesk/core/basic_types.h"
#include "vesk/types/sequence.h"
#include "vesk/types/typecode.h"

VESK_EXTERN_C_BEGIN

#define DDS_XTYPES_EK_MINIMAL 0xF1
#define DDS_XTYPES_EK_COMPLETE 0xF2
#define DDS_XTYPES_EQUIVALENCE_HASH_LENGTH 14

/* TypeInformation bytes (minimal and complete identifiers with their dependencies). */
VESKCORE_API DDS_Boolean DDS_TypeCode_to_type_information(const DDS_TypeCode *tc, DDS_OctetSeq *out);
/* TypeMapping bytes (every minimal and complete TypeObject the type needs, and the
 * complete-to-minimal identifier pairs). */
VESKCORE_API DDS_Boolean DDS_TypeCode_to_type_mapping(const DDS_TypeCode *tc, DDS_OctetSeq *out);
/* The serialized TypeIdentifier of the type (1 byte for primitives and more for strings and plain
 * collections; 15 bytes, kind + hash, for hashed types) in the given equivalence kind. */
VESKCORE_API DDS_Boolean DDS_TypeCode_to_type_identifier(const DDS_TypeCode *tc, DDS_Octet equivalence_kind,
                                                         DDS_OctetSeq *out);
/* The serialized TypeObject of a hashed type (structure, union, enumeration, alias). */
VESKCORE_API DDS_Boolean DDS_TypeCode_to_type_object(const DDS_TypeCode *tc, DDS_Octet equivalence_kind,
                                                     DDS_OctetSeq *out);
/* A type code from discovered type information and mapping (the top type is the complete
 * identifier of the information; minimal-only mappings use the minimal one). Member names of
 * minimal-only types are unknown and become "member_<id>". Null on malformed input. */
VESKCORE_API DDS_TypeCode *DDS_TypeCode_from_type_information(const DDS_Octet *type_information,
                                                              DDS_UnsignedLong information_length,
                                                              const DDS_Octet *type_mapping,
                                                              DDS_UnsignedLong mapping_length);
/* The 14-byte complete equivalence hash from TypeInformation bytes. */
VESKCORE_API DDS_Boolean DDS_XTypes_TypeInformation_get_complete_equivalence_hash(const DDS_Octet *type_information,
                                                                                  DDS_UnsignedLong length,
                                                                                  DDS_Octet hash[14]);

/* ---- the type-object handle: a type and its dependencies as one self-contained value ---- */
typedef struct DDS_TypeObject DDS_TypeObject;
typedef struct DDS_TypeObjectFactory DDS_TypeObjectFactory;

VESKCORE_API DDS_TypeObject *DDS_TypeObject_create_from_typecode(const DDS_TypeCode *tc);
VESKCORE_API void DDS_TypeObject_delete(DDS_TypeObject *self);
VESKCORE_API DDS_UnsignedLong DDS_TypeObject_get_serialized_size(const DDS_TypeObject *self);
/* Writes the serialized form; *length is the capacity in and the size out. */
VESKCORE_API DDS_Boolean DDS_TypeObject_serialize(const DDS_TypeObject *self, char *buffer, DDS_UnsignedLong *length);
/* A new type code (delete with DDS_TypeCodeFactory_delete_tc). */
VESKCORE_API DDS_TypeCode *DDS_TypeObject_convert_to_typecode(const DDS_TypeObject *self);
VESKCORE_API DDS_Boolean DDS_TypeObject_equal(const DDS_TypeObject *a, const DDS_TypeObject *b);

/* Assignability settings: the reader's type-consistency flags. */
typedef struct DDS_TypeObjectAssignabilityProperty {
    DDS_Boolean ignore_sequence_bounds;
    DDS_Boolean ignore_string_bounds;
    DDS_Boolean ignore_member_names;
    DDS_Boolean prevent_type_widening;
    DDS_Boolean force_type_validation;
    DDS_Boolean ignore_enum_literal_names;
} DDS_TypeObjectAssignabilityProperty;

/* Can samples of `writer` be read as `reader`? */
VESKCORE_API DDS_Boolean DDS_TypeObject_is_assignable_w_property(const DDS_TypeObject *reader, const DDS_TypeObject *writer,
                                                                 const DDS_TypeObjectAssignabilityProperty *property);

VESKCORE_API DDS_TypeObjectFactory *DDS_TypeObjectFactory_new(void);
VESKCORE_API void DDS_TypeObjectFactory_delete(DDS_TypeObjectFactory *self);
VESKCORE_API DDS_TypeObject *DDS_TypeObjectFactory_create_typeobject_from_serialize_buffer(DDS_TypeObjectFactory *self,
                                                                                         const char *buffer,
                                                                                         DDS_UnsignedLong length);
VESKCORE_API void DDS_TypeObjectFactory_delete_typeobject(DDS_TypeObjectFactory *self, DDS_TypeObject *type_object);

/* ---- names of the other forms ----
 * V2 is the XTypes 1.3 form above (stored with the "QEL_TOV2" prefix where a store asks for it).
 * A "serialized type code" (columns holding type codes, 64512-byte buffers) is the same
 * self-contained sequence of complete TypeObjects. */
#define DDS_TYPEOBJECT_V2_STORAGE_PREFIX "QEL_TOV2"
#define QEL_CDR_TYPECODE_SERIALIZE_BUFFER_SIZE 64512u
typedef DDS_TypeObject DDS_TypeObjectV2;
VESKCORE_API DDS_TypeObjectV2 *DDS_TypeObjectV2_create_from_typecode(const DDS_TypeCode *tc);
VESKCORE_API void DDS_TypeObjectV2_delete(DDS_TypeObjectV2 *self);
VESKCORE_API DDS_Boolean DDS_TypeObjectV2_serialize(const DDS_TypeObjectV2 *self, char *buffer, DDS_UnsignedLong *length);
VESKCORE_API DDS_TypeCode *DDS_TypeObjectV2_convert_to_typecode(const DDS_TypeObjectV2 *self);
/* Serialized type code: *length is the capacity in and the size out (null buffer: size only). */
VESKCORE_API DDS_Boolean QELCdrTypeCode_serialize(const DDS_TypeCode *tc, char *buffer, DDS_UnsignedLong *length);
/* A type code from its serialized form; delete with QELCdrTypeCode_destroyTypeCode. */
VESKCORE_API DDS_TypeCode *QELCdrTypeCode_deserialize(const char *buffer, DDS_UnsignedLong length);
VESKCORE_API void QELCdrTypeCode_destroyTypeCode(DDS_TypeCode *tc);
/* A type object from a stored serialized type code. */
VESKCORE_API DDS_TypeObject *QELCdrTypeObjectFactory_createTypeObjectFromTypeCode(DDS_TypeObjectFactory *factory,
                                                                                 const char *serialized_typecode,
                                                                                 DDS_UnsignedLong length);

VESK_EXTERN_C_END

#endif
