/* The interface between the DDS entity layer and type support: a small set of calls through
 * which the layer puts samples of a registered type on the wire and takes them off it.
 *
 * Every registered type (a type code, a type plug-in record, a type learned from discovery)
 * becomes one VESK_TypeCodec. The layer never looks inside a sample: it asks the codec to
 * serialize it into XCDR bytes (with the 4-byte encapsulation header), to deserialize bytes into
 * a sample, to compute the 16-byte key hash, and for the type's XTypes TypeInformation and
 * TypeMapping (both XCDR2 bytes, as exchanged in discovery).
 * Plain C: plug-ins written in C include it. */
#ifndef VESK_DDS_TYPE_CODEC_H
#define VESK_DDS_TYPE_CODEC_H

#include "vesk/core/basic_types.h"
#include "vesk/dds/export.h"

VESK_EXTERN_C_BEGIN

/* A byte buffer handed from a codec to the layer: allocated with malloc, freed by the layer. */
typedef struct VESK_Bytes {
    DDS_Octet *data;
    DDS_UnsignedLong length;
} VESK_Bytes;

/* Representation ids (also the XTypes data representation ids). */
#define VESK_CODEC_XCDR 0
#define VESK_CODEC_XCDR2 2

/* Extensibility of the outer type, which decides the default representation. */
#define VESK_CODEC_FINAL 0
#define VESK_CODEC_APPENDABLE 1
#define VESK_CODEC_MUTABLE 2

typedef struct VESK_TypeCodec VESK_TypeCodec;

/* The endpoint a sample is serialized or deserialized for: the plug-in data of its type-support
 * QoS (type_support.plugin_data) and, for a writer, whether its QoS enables batching. */
typedef struct VESK_CodecEndpoint {
    void *plugin_data;
    DDS_Boolean batching;
} VESK_CodecEndpoint;

struct VESK_TypeCodec {
    /* Passed first to every call. */
    void *codec_data;
    DDS_Boolean keyed;
    DDS_Long extensibility; /* VESK_CODEC_FINAL, _APPENDABLE or _MUTABLE */

    /* Serializes a sample: encapsulation header then XCDR in the representation asked for
     * (VESK_CODEC_XCDR or VESK_CODEC_XCDR2, native byte order). With key_only, only the key
     * members are written (the payload of a dispose or unregister). When key_hash is not null
     * and the type is keyed, the instance key hash is written to it too. */
    DDS_Boolean (*serialize)(void *codec_data, const void *sample, DDS_Long representation, DDS_Boolean key_only,
                             VESK_Bytes *out, DDS_Octet *key_hash);

    /* Deserializes bytes (starting with the encapsulation header) into a sample made by
     * create_sample, possibly holding an earlier sample (readers reuse samples): every member is
     * replaced. With key_only, the payload holds only the key members and only they are set. */
    DDS_Boolean (*deserialize)(void *codec_data, void *sample, const DDS_Octet *bytes, DDS_UnsignedLong length,
                               DDS_Boolean key_only);

    /* Key hash of serialized bytes (full sample or key only). Null for a keyless type, and for a
     * keyed type whose keys the codec cannot find in the bytes (a type known only by name): the
     * layer then keys each received sample by the key hash its writer sent with it and, where the
     * writer sent none, by an MD5 digest of the whole serialized payload (each distinct payload
     * its own instance; nothing is merged that may differ). Readers of such a type ask writers
     * for key hashes in their discovery data (Cyclone writers honour that request; writers of
     * other vendors send key hashes only where they always do). */
    DDS_Boolean (*key_hash)(void *codec_data, const DDS_Octet *bytes, DDS_UnsignedLong length, DDS_Boolean key_only,
                            DDS_Octet hash[16]);

    /* Serialized key only payload in the representation asked for, from a full serialized
     * sample. Null for a keyless type. */
    DDS_Boolean (*extract_key)(void *codec_data, const DDS_Octet *bytes, DDS_UnsignedLong length,
                               DDS_Long representation, VESK_Bytes *out);

    /* Samples: create (initialised, empty), delete, and copy (optional, may be null). */
    void *(*create_sample)(void *codec_data);
    void (*delete_sample)(void *codec_data, void *sample);
    DDS_Boolean (*copy_sample)(void *codec_data, void *dst, const void *src);

    /* XTypes TypeInformation and TypeMapping in XCDR2 (empty buffers when the type has no
     * XTypes description; then matching is by type name only). Optional. */
    DDS_Boolean (*type_info)(void *codec_data, VESK_Bytes *type_information, VESK_Bytes *type_mapping);

    /* The type code the codec was made from (a DDS_TypeCode *), or null. */
    const void *type_code;

    /* Releases codec_data when the codec is no longer used. Optional. */
    void (*finalize)(void *codec_data);

    /* Optional: serialize and deserialize for a given endpoint (writers write and readers take
     * through these when they are set), for codecs whose type support reads per-endpoint
     * plug-in data. */
    DDS_Boolean (*serialize_for)(void *codec_data, const VESK_CodecEndpoint *endpoint, const void *sample,
                                 DDS_Long representation, DDS_Boolean key_only, VESK_Bytes *out, DDS_Octet *key_hash);
    DDS_Boolean (*deserialize_for)(void *codec_data, const VESK_CodecEndpoint *endpoint, void *sample,
                                   const DDS_Octet *bytes, DDS_UnsignedLong length, DDS_Boolean key_only);

    /* Optional: serializes a whole sample as serialize does, but in one pass into the caller's
     * buffer of *length bytes (*length then the bytes written), with the key hash when key_hash is
     * not null. False when the buffer is too small or anything fails, without reporting it: the
     * layer then calls serialize (or serialize_for). Used by writers without per-endpoint
     * serialization (serialize_for null). */
    DDS_Boolean (*serialize_into)(void *codec_data, const void *sample, DDS_Long representation, DDS_Octet *buffer,
                                  DDS_UnsignedLong *length, DDS_Octet *key_hash);
};

VESK_EXTERN_C_END

#endif
