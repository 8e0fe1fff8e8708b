/* XCDR1 / XCDR2 serialisation driven by type codes: representations, encapsulation headers,
 * the CDR stream, interpreter programs, serialized sizes, key-only samples and key hashes.
 *
 * The interpreter serialises any sample laid out as typecode.h describes (native C structures
 * with the type's sample-access information, or the samples inside dynamic data).
 *
 * Encoding rules (XTypes 1.3):
 *   XCDR1: primitives aligned to their size (at most 8) from the start of the body; mutable
 *     types as a parameter list (2-byte id with the must-understand flag 0x4000 on keys, 2-byte
 *     length; extended 0x3F01 form for ids >= 0x3F00 or lengths > 65535; sentinel 0x3F02);
 *     optional members of final and appendable types as one parameter each (length 0 = absent).
 *   XCDR2: alignment at most 4; appendable types with a 4-byte length header (DHEADER); mutable
 *     types with a DHEADER and one EMHEADER (+ NEXTINT) per present member; optional members of
 *     final and appendable types behind a 1-byte presence flag; sequences and arrays of
 *     non-primitive elements with a DHEADER.
 *   Both: strings as length (with NUL), characters and NUL; wide strings as a byte length and
 *   UTF-16 code units without terminator; wchar as one UTF-16 code unit; enums as 32 bits.
 * Decoding never reads outside the buffer, bounds every allocation by the bytes left, limits
 * nesting, and rejects malformed input (bad booleans, unknown enumerators, bad lengths, unknown
 * must-understand members, strings without NUL) with a failure and a log line. */
#ifndef VESK_TYPES_CDR_H
#define VESK_TYPES_CDR_H

#include "vesk/core/basic_types.h"
#include "vesk/types/typecode.h"

VESK_EXTERN_C_BEGIN

/* Data representations (XTypes ids) and masks. */
typedef DDS_Short DDS_DataRepresentationId_t;
#define DDS_XCDR_DATA_REPRESENTATION ((DDS_DataRepresentationId_t)0)
#define DDS_XML_DATA_REPRESENTATION ((DDS_DataRepresentationId_t)1)
#define DDS_XCDR2_DATA_REPRESENTATION ((DDS_DataRepresentationId_t)2)
#define DDS_AUTO_DATA_REPRESENTATION ((DDS_DataRepresentationId_t)-1)

/* Encapsulation identifiers of the 4-byte header. */
#define QEL_CDR_ENCAPSULATION_ID_CDR_BE 0x0000
#define QEL_CDR_ENCAPSULATION_ID_CDR_LE 0x0001
#define QEL_CDR_ENCAPSULATION_ID_PL_CDR_BE 0x0002
#define QEL_CDR_ENCAPSULATION_ID_PL_CDR_LE 0x0003
#define QEL_CDR_ENCAPSULATION_ID_CDR2_BE 0x0006
#define QEL_CDR_ENCAPSULATION_ID_CDR2_LE 0x0007
#define QEL_CDR_ENCAPSULATION_ID_D_CDR2_BE 0x0008
#define QEL_CDR_ENCAPSULATION_ID_D_CDR2_LE 0x0009
#define QEL_CDR_ENCAPSULATION_ID_PL_CDR2_BE 0x000A
#define QEL_CDR_ENCAPSULATION_ID_PL_CDR2_LE 0x000B
#define QEL_CDR_ENCAPSULATION_ID_INVALID 0xFFFF

/* Size reported when a type has no bound (unbounded strings or sequences). */
#define QEL_CDR_MAX_SERIALIZED_SIZE_UNBOUNDED 0x7FFFFBFFu

/* Whether an encapsulation id is one the decoder accepts (0-3 and 6-11). */
VESKCORE_API DDS_Boolean QELCdrEncapsulation_isValid(DDS_UnsignedShort id);
VESKCORE_API DDS_Boolean QELCdrEncapsulation_isXcdr2(DDS_UnsignedShort id);
VESKCORE_API DDS_Boolean QELCdrEncapsulation_isBigEndian(DDS_UnsignedShort id);

/* The encapsulation a type uses in a representation, in this machine's byte order
 * (DDS_AUTO_DATA_REPRESENTATION: XCDR1 when the type's mask allows it, else XCDR2);
 * 0xFFFF when the type does not allow the representation. */
VESKCORE_API DDS_UnsignedShort DDS_TypeCode_get_native_encapsulation(const DDS_TypeCode *tc,
                                                                    DDS_DataRepresentationId_t representation);
/* Whether samples of the type can only be written in XCDR2: the type or a type it contains is
 * an appendable or mutable aggregate, has optional members, or allows only XCDR2 in its
 * representation mask. Readers expect such types in XCDR2; XCDR1 bytes of them are refused. */
VESKCORE_API DDS_Boolean DDS_TypeCode_requires_xcdr2(const DDS_TypeCode *tc);
/* The same, for a chosen byte order. */
VESKCORE_API DDS_UnsignedShort DDS_TypeCode_get_encapsulation(const DDS_TypeCode *tc,
                                                             DDS_DataRepresentationId_t representation,
                                                             DDS_Boolean big_endian);

/* ---- CDR stream ---- */
#define QEL_CDR_STREAM_STATUS_OK 0u
#define QEL_CDR_STREAM_STATUS_OVERFLOW 1u   /* buffer too small / truncated input */
#define QEL_CDR_STREAM_STATUS_MALFORMED 2u
#define QEL_CDR_STREAM_STATUS_ERROR 3u

typedef struct QELCdrStream {
    char *buffer;
    DDS_UnsignedLong buffer_length;
    DDS_UnsignedLong position;          /* current position from the start of the buffer */
    DDS_UnsignedLong origin;            /* start of the body (alignment origin) */
    DDS_UnsignedLong status;            /* QEL_CDR_STREAM_STATUS_* */
    DDS_UnsignedShort encapsulation_id;
    DDS_UnsignedShort encapsulation_options;
    DDS_Boolean needs_byte_swap;
    DDS_Boolean xcdr2;
} QELCdrStream;

/* Opens a stream over a buffer: position 0, no encapsulation yet (native-order XCDR1). */
VESKCORE_API void QELCdrStream_init(QELCdrStream *stream, char *buffer, DDS_UnsignedLong length);
/* Sets the encapsulation the body is written / read with, without touching the buffer. */
VESKCORE_API DDS_Boolean QELCdrStream_setEncapsulation(QELCdrStream *stream, DDS_UnsignedShort id);
/* Writes the 4-byte header (id, options) and sets the encapsulation. */
VESKCORE_API DDS_Boolean QELCdrStream_serializeEncapsulation(QELCdrStream *stream, DDS_UnsignedShort id,
                                                              DDS_UnsignedShort options);
/* Reads the 4-byte header, checks the id and sets the encapsulation. */
VESKCORE_API DDS_Boolean QELCdrStream_deserializeEncapsulation(QELCdrStream *stream);
/* Writes the header whose id is given and sets the stream from it (alias of the above). */
VESKCORE_API DDS_Boolean QELXCdrStream_serializeAndSetCdrEncapsulationFromHeader(QELCdrStream *stream,
                                                                                DDS_UnsignedShort id);
/* Arrays of primitives of `kind` (element size from the kind), aligned and swapped as needed. */
VESKCORE_API DDS_Boolean QELCdrStream_serializePrimitiveArray(QELCdrStream *stream, const void *array,
                                                              DDS_UnsignedLong count, DDS_TCKind kind);
VESKCORE_API DDS_Boolean QELCdrStream_deserializePrimitiveArray(QELCdrStream *stream, void *array,
                                                                DDS_UnsignedLong count, DDS_TCKind kind);

/* ---- interpreter programs ---- */
typedef struct QELXCdrInterpreterPrograms QELXCdrInterpreterPrograms;

/* Program-generation settings (accepted for the generated code's sake; every program is
 * built complete). */
/* Holder access of the class binding: `reference` is the member's storage inside the object
 * (an optional holder), `value_type` and `value_size` describe the value it holds.
 * QEL_XCDR_EXTERNAL_GET answers the value or null when absent; _CREATE answers the value,
 * making a default one when absent (null when it cannot); _RELEASE makes it absent (null). */
typedef void *(*QELXCdrExternalValueAccessor)(void *reference, DDS_Long operation, const DDS_TypeCode *value_type,
                                               DDS_UnsignedLong value_size);
#define QEL_XCDR_EXTERNAL_GET 0
#define QEL_XCDR_EXTERNAL_CREATE 1
#define QEL_XCDR_EXTERNAL_RELEASE 2

typedef struct QELXCdrProgramProperty {
    DDS_Boolean resolve_alias;
    DDS_Boolean inline_struct;
    DDS_Boolean optimize_enum;
    DDS_UnsignedLong external_reference_size;
    DDS_UnsignedLong unbounded_size_limit;
    /* Class binding: accessor of the optional members' holders (required when a class-bound
     * type has optional members); external_reference_size must then be at least a pointer. */
    QELXCdrExternalValueAccessor external_value_accessor;
} QELXCdrProgramProperty;

/* The default property: flags set, external_reference_size 8, unbounded_size_limit
 * 0x7FFFFFFF, no external value accessor. */
#define QEL_XCDR_PROGRAM_PROPERTY_DEFAULT {DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE, 8u, 0x7FFFFFFFu, NULL}

#define QEL_XCDR_PROGRAM_MASK_ALL 127
#define QEL_XCDR_PROGRAM_MASK_STANDALONE 27

VESKCORE_API QELXCdrInterpreterPrograms *QELXCdrInterpreterPrograms_new(const DDS_TypeCode *tc,
                                                                       const QELXCdrProgramProperty *property);
VESKCORE_API void QELXCdrInterpreterPrograms_delete(QELXCdrInterpreterPrograms *programs);
VESKCORE_API const DDS_TypeCode *QELXCdrInterpreterPrograms_get_typecode(const QELXCdrInterpreterPrograms *programs);
/* Process-wide list: one program set per type code, shared and reference counted. */
VESKCORE_API QELXCdrInterpreterPrograms *DDS_TypeCodeFactory_assert_programs_in_global_list(
    DDS_TypeCodeFactory *factory, const DDS_TypeCode *tc, DDS_Long program_mask);
/* The same with a program property (the class binding's external value accessor); programs of
 * a class-bound type are shared only between callers passing the same accessor. */
VESKCORE_API QELXCdrInterpreterPrograms *DDS_TypeCodeFactory_assert_programs_in_global_list_w_property(
    DDS_TypeCodeFactory *factory, const DDS_TypeCode *tc, const QELXCdrProgramProperty *property, DDS_Long program_mask);
VESKCORE_API void DDS_TypeCodeFactory_remove_programs_from_global_list(DDS_TypeCodeFactory *factory,
                                                                      QELXCdrInterpreterPrograms *programs);
/* Process-wide XTypes compliance mask (bits 0x10, 0x20, 0x40); informational. */
VESKCORE_API DDS_UnsignedLong QELXCdrInterpreter_getGlobalXtypeComplianceMask(void);
VESKCORE_API void QELXCdrInterpreter_setGlobalXtypeComplianceMask(DDS_UnsignedLong mask);

/* Samples of the programs' type, laid out in memory as typecode.h says. */
VESKCORE_API DDS_UnsignedLong QELXCdrInterpreter_get_sample_size(const QELXCdrInterpreterPrograms *programs);
VESKCORE_API DDS_Boolean QELXCdrInterpreter_initialize_sample(const QELXCdrInterpreterPrograms *programs, void *sample,
                                                              DDS_Boolean allocate_optional_members);
VESKCORE_API void QELXCdrInterpreter_finalize_sample(const QELXCdrInterpreterPrograms *programs, void *sample);
/* Brings a sample back to its type's default value (numbers zero, enumerations their default,
 * optional members absent); strings and sequences of the class binding are emptied keeping
 * their capacity. */
VESKCORE_API DDS_Boolean QELXCdrInterpreter_reset_sample(const QELXCdrInterpreterPrograms *programs, void *sample);
/* The same before a read (QELXCdrInterpreter_from_cdr_buffer): present optional members of the
 * class binding keep their holder with a default value, which the read reuses or releases. */
VESKCORE_API DDS_Boolean QELXCdrInterpreter_reset_sample_for_read(const QELXCdrInterpreterPrograms *programs, void *sample);
/* Releases the optional members (they become absent). */
VESKCORE_API void QELXCdrInterpreter_finalize_optional_members(const QELXCdrInterpreterPrograms *programs, void *sample);
VESKCORE_API DDS_Boolean QELXCdrInterpreter_copy_sample(const QELXCdrInterpreterPrograms *programs, void *dst,
                                                        const void *src);
VESKCORE_API DDS_Boolean QELXCdrInterpreter_equal_sample(const QELXCdrInterpreterPrograms *programs, const void *a,
                                                         const void *b);
/* Copies the key members (instance_to_key / key_to_instance). */
VESKCORE_API DDS_Boolean QELXCdrInterpreter_copy_key(const QELXCdrInterpreterPrograms *programs, void *dst, const void *src);

/* Body of a sample (no header) in the stream's encapsulation. key_only: the key members only
 * (flattened: a nested key structure contributes its key members, or all of them when it has
 * none), as a final type. */
VESKCORE_API DDS_Boolean QELXCdrInterpreter_serialize(const QELXCdrInterpreterPrograms *programs, const void *sample,
                                                      QELCdrStream *stream, DDS_Boolean key_only);
/* Reads a body into an initialised sample; on failure the sample stays valid (finalisable). */
VESKCORE_API DDS_Boolean QELXCdrInterpreter_deserialize(const QELXCdrInterpreterPrograms *programs, void *sample,
                                                        QELCdrStream *stream, DDS_Boolean key_only);
/* Size of the body written from `current_alignment` (position from the origin) on, plus 4
 * when include_encapsulation. 0 on failure. */
VESKCORE_API DDS_UnsignedLong QELXCdrInterpreter_get_serialized_size(const QELXCdrInterpreterPrograms *programs,
                                                                    const void *sample, DDS_Boolean include_encapsulation,
                                                                    DDS_UnsignedShort encapsulation_id,
                                                                    DDS_UnsignedLong current_alignment);
/* Largest / smallest body, QEL_CDR_MAX_SERIALIZED_SIZE_UNBOUNDED when unbounded. */
VESKCORE_API DDS_UnsignedLong QELXCdrInterpreter_get_max_serialized_size(const QELXCdrInterpreterPrograms *programs,
                                                                        DDS_Boolean include_encapsulation,
                                                                        DDS_UnsignedShort encapsulation_id,
                                                                        DDS_Boolean key_only);
VESKCORE_API DDS_UnsignedLong QELXCdrInterpreter_get_min_serialized_size(const QELXCdrInterpreterPrograms *programs,
                                                                        DDS_Boolean include_encapsulation,
                                                                        DDS_UnsignedShort encapsulation_id);

/* Whole buffers with the encapsulation header. representation 0, 2 or -1 (auto).
 * Null buffer: *length receives the size needed. Otherwise *length is the capacity in and the
 * bytes written out. */
VESKCORE_API DDS_Boolean QELXCdrInterpreter_to_cdr_buffer(const QELXCdrInterpreterPrograms *programs, const void *sample,
                                                          DDS_DataRepresentationId_t representation,
                                                          DDS_Boolean big_endian, char *buffer,
                                                          DDS_UnsignedLong *length);
/* Key-only buffer with header (dispose / unregister without data). */
VESKCORE_API DDS_Boolean QELXCdrInterpreter_key_to_cdr_buffer(const QELXCdrInterpreterPrograms *programs,
                                                              const void *sample,
                                                              DDS_DataRepresentationId_t representation,
                                                              DDS_Boolean big_endian, char *buffer,
                                                              DDS_UnsignedLong *length);
/* Reads a buffer with its header into an initialised sample (key_only: a key-only buffer). */
VESKCORE_API DDS_Boolean QELXCdrInterpreter_from_cdr_buffer(const QELXCdrInterpreterPrograms *programs, void *sample,
                                                            const char *buffer, DDS_UnsignedLong length,
                                                            DDS_Boolean key_only);

/* ---- key hash ---- */
typedef struct DDS_KeyHash_t {
    DDS_Octet value[16];
    DDS_UnsignedLong length; /* 16 for a keyed type, 0 for an unkeyed one */
} DDS_KeyHash_t;
typedef DDS_KeyHash_t MIGRtpsKeyHash;

/* The XTypes key hash: the key members in big-endian XCDR2 (flattened, no headers), zero
 * padded to 16 bytes when the type's maximum key size is at most 16, else their MD5. The choice
 * depends on the type, never on the sample. Unkeyed types give 16 zero bytes, length 0. */
VESKCORE_API DDS_Boolean QELXCdrInterpreter_instance_to_keyhash(const QELXCdrInterpreterPrograms *programs,
                                                                const void *sample, DDS_KeyHash_t *key_hash);
/* The key hash of a serialized sample (with header); key_only for key-only buffers. */
VESKCORE_API DDS_Boolean QELXCdrInterpreter_serialized_sample_to_keyhash(const QELXCdrInterpreterPrograms *programs,
                                                                         const char *buffer, DDS_UnsignedLong length,
                                                                         DDS_Boolean key_only, DDS_KeyHash_t *key_hash);
/* QELXCdrInterpreter_to_cdr_buffer in one pass into a buffer of *length bytes (*length then the bytes written), without a
 * sizing pass and without a log line on failure (a buffer too small among others): the caller
 * then takes the sized path, which reports. With key_hash, the sample's key hash too, read back
 * from the bytes when the type's key lies at fixed offsets, else from the sample. */
VESKCORE_API DDS_Boolean QELXCdrInterpreter_to_cdr_buffer_onceI(const QELXCdrInterpreterPrograms *programs,
                                                               const void *sample,
                                                               DDS_DataRepresentationId_t representation,
                                                               DDS_Boolean big_endian, char *buffer,
                                                               DDS_UnsignedLong *length, DDS_KeyHash_t *key_hash);
/* The key hash of a whole serialized sample (with header) as the above gives it, from its bytes
 * by the per-type key plan (the key at fixed offsets) when `by_plan` and the type has one, else by
 * the generic walk over the bytes: false when the path asked for does not apply to these bytes
 * (the above then decodes). For tests that compare the paths. */
VESKCORE_API DDS_Boolean QELXCdrInterpreter_key_hash_from_bytesI(const QELXCdrInterpreterPrograms *programs,
                                                                 const char *buffer, DDS_UnsignedLong length,
                                                                 DDS_Boolean by_plan, DDS_KeyHash_t *key_hash);
/* Whether the type's samples in XCDR2 (xcdr2) or XCDR1 have their key at fixed offsets. */
VESKCORE_API DDS_Boolean QELXCdrInterpreter_has_key_planI(const QELXCdrInterpreterPrograms *programs, DDS_Boolean xcdr2);
/* Maximum size of the key-hash serialisation (big-endian XCDR2 key), unbounded as above. */
VESKCORE_API DDS_UnsignedLong QELXCdrInterpreter_get_max_key_size_for_keyhash(const QELXCdrInterpreterPrograms *programs);

/* Maximum serialized size of a type code's samples in the given representation (header
 * included), QEL_CDR_MAX_SERIALIZED_SIZE_UNBOUNDED when unbounded. */
VESKCORE_API DDS_UnsignedLong DDS_TypeCode_get_cdr_serialized_sample_max_size_all_representationI(
    const DDS_TypeCode *tc, DDS_DataRepresentationId_t representation);
/* Compares the maximum serialized sizes of two types: -1, 0 or 1. */
VESKCORE_API DDS_Long DDS_TypeCode_max_serialized_size_compare(const DDS_TypeCode *tc1, const DDS_TypeCode *tc2,
                                                               DDS_DataRepresentationId_t representation);

VESK_EXTERN_C_END

#endif
