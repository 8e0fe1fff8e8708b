/* The type plug-in record through which the middleware serialises, deserialises, sizes and keys
 * the samples of a registered type, its default participant and endpoint data, and the
 * interpreted entries (PRESTypePlugin_interpreted*) that do the work from the type code.
 *
 * Generated type support fills a PRESTypePlugin with its own functions and the interpreted
 * entries; the DDS layer calls the record and never looks at the sample itself.
 * PRESTypePlugin_newInterpreted builds the record for any type code (dynamic data or native
 * structures laid out as typecode.h describes). Plain C: plug-ins written in C include it. */
#ifndef VESK_TYPES_TYPEPLUGIN_H
#define VESK_TYPES_TYPEPLUGIN_H

#include "vesk/core/basic_types.h"
#include "vesk/types/cdr.h"
#include "vesk/types/typecode.h"

VESK_EXTERN_C_BEGIN

typedef void *PRESTypePluginParticipantData;
/* Both data handles are plain void pointers, so the compiler accepts participant data where
   endpoint data is expected and the reverse. Callers have to keep the two apart: the participant
   handle goes to the endpoint-attach and participant-detach callbacks, the endpoint handle to the
   sample, key and buffer operations. */
typedef void *PRESTypePluginEndpointData;

/* Passed by pointer when a participant attaches, and held by value in the default participant
   data. Assigning the struct copies the name pointer and not its characters, so the string has to
   outlive a copy made that way. */
typedef struct PRESTypePluginParticipantInfo {
    DDS_Long domain_id;
    const char *participant_name;
} PRESTypePluginParticipantInfo;

/* These are the values of endpointKind below. Zero is neither of them, so an info record that was
   only zeroed does not yet say whether it describes a reader or a writer. */
#define PRES_TYPEPLUGIN_ENDPOINT_KIND_READER 1
#define PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER 2

/* Describes one endpoint at attach time. The same record type is taken again by the calls that
   prepare key hashing and the writer pool, so the code that attaches an endpoint can hand its info
   on to them unchanged. */
typedef struct PRESTypePluginEndpointInfo {
    DDS_Long endpointKind;            /* 1 reader, 2 writer */
    DDS_UnsignedLong flags;           /* drives the endpoint marker; opaque here */
    DDS_Long initialSamples;          /* pool sizes */
    DDS_Long maxSamples;
} PRESTypePluginEndpointInfo;

/* The values are not consecutive: an unkeyed type gives 0 and a keyed one gives 2. Compare with
   the enumerators or test for non-zero; a comparison with 1 fails for both kinds. */
typedef enum PRESTypePluginKeyKind {
    PRES_TYPEPLUGIN_NO_KEY = 0,
    PRES_TYPEPLUGIN_USER_KEY = 2
} PRESTypePluginKeyKind;

/* Operations, in the record's order. */
typedef PRESTypePluginParticipantData (*PRESTypePluginOnParticipantAttachedCallback)(
    void *registration_data, const PRESTypePluginParticipantInfo *participant_info, DDS_Boolean top_level_registration,
    void *container_plugin_context, const DDS_TypeCode *type_code);
/* Receives the handle that the participant-attach callback returned. Endpoint attachment takes
   that same handle, so endpoints belong between the two participant callbacks and should be
   detached before this one runs. */
typedef void (*PRESTypePluginOnParticipantDetachedCallback)(PRESTypePluginParticipantData participant_data);
/* The first argument is the result of the participant-attach callback, which therefore has to run
   first. PRESTypePluginDefaultEndpointData_new does not have this signature, because it takes
   allocator functions in place of the last two arguments; a plug-in needs a small callback of its
   own that calls it. */
typedef PRESTypePluginEndpointData (*PRESTypePluginOnEndpointAttachedCallback)(
    PRESTypePluginParticipantData participant_data, const PRESTypePluginEndpointInfo *endpoint_info,
    DDS_Boolean top_level_registration, void *container_plugin_context);
/* The signature equals that of PRESTypePluginDefaultEndpointData_delete, so a plug-in with nothing
   of its own to release can store that function directly. */
typedef void (*PRESTypePluginOnEndpointDetachedCallback)(PRESTypePluginEndpointData endpoint_data);
/* Destination first, source second. The key conversions further down have the very same C type, so
   a copy function stored in one of their slots, or the reverse, compiles without complaint. */
typedef DDS_Boolean (*PRESTypePluginCopySampleFunction)(PRESTypePluginEndpointData ep, void *dst, const void *src);
/* Success is the return value and the new sample comes back through the out parameter. The
   allocators of generated code differ: they take no endpoint data and return the pointer itself. */
typedef DDS_Boolean (*PRESTypePluginCreateSampleFunction)(PRESTypePluginEndpointData ep, void **sample);
typedef void (*PRESTypePluginDestroySampleFunction)(PRESTypePluginEndpointData ep, void *sample);
typedef void (*PRESTypePluginFinalizeOptionalMembersFunction)(PRESTypePluginEndpointData ep, void *sample,
                                                              DDS_Boolean delete_pointers);
/* Computes the hash from a sample in memory, while the next type does it from serialized bytes.
   Both must agree for equal key values, since DDS uses the key hash to tell instances apart and a
   difference would split one instance into two. */
typedef DDS_Boolean (*PRESTypePluginInstanceToKeyHashFunction)(PRESTypePluginEndpointData ep, DDS_KeyHash_t *key_hash,
                                                               const void *instance);
typedef DDS_Boolean (*PRESTypePluginSerializedSampleToKeyHashFunction)(PRESTypePluginEndpointData ep,
                                                                       QELCdrStream *stream, DDS_KeyHash_t *key_hash,
                                                                       DDS_Boolean deserialize_encapsulation,
                                                                       void *endpoint_plugin_qos);
/* Encapsulation header and body are switched on separately, so a caller that has already written
   the header can ask for the body alone. The encapsulation id is passed in either case because it
   also decides how the body is encoded. */
typedef DDS_Boolean (*PRESTypePluginSerializeFunction)(PRESTypePluginEndpointData ep, const void *sample,
                                                       QELCdrStream *stream, DDS_Boolean serialize_encapsulation,
                                                       DDS_UnsignedShort encapsulation_id, DDS_Boolean serialize_sample,
                                                       void *endpoint_plugin_qos);
/* The sample is passed as a pointer to a pointer so that an implementation may supply one. Of the
   interpreted versions, the WithAlloc one does so when *sample is null, while the plain one needs
   *sample to be set beforehand. */
typedef DDS_Boolean (*PRESTypePluginDeserializeFunction)(PRESTypePluginEndpointData ep, void **sample,
                                                         DDS_Boolean *drop_sample, QELCdrStream *stream,
                                                         DDS_Boolean deserialize_encapsulation,
                                                         DDS_Boolean deserialize_sample, void *endpoint_plugin_qos);
/* Yields two results, the sample and an opaque handle. The caller keeps both, because the matching
   return function asks for the pair. */
typedef void *(*PRESTypePluginGetSampleFunction)(PRESTypePluginEndpointData ep, void **handle);
typedef void (*PRESTypePluginReturnSampleFunction)(PRESTypePluginEndpointData ep, void *sample, void *handle);
/* The alignment argument matters because CDR pads each primitive relative to its position in the
   stream. For example, a 4-byte integer starting at offset 4 adds 4 bytes, but starting at offset
   2 it needs 2 bytes of padding first and adds 6. Sizes computed for one starting offset must
   therefore not be reused for another. */
typedef DDS_UnsignedLong (*PRESTypePluginGetSerializedSampleMaxSizeFunction)(PRESTypePluginEndpointData ep,
                                                                            DDS_Boolean include_encapsulation,
                                                                            DDS_UnsignedShort encapsulation_id,
                                                                            DDS_UnsignedLong current_alignment);
/* Same arguments as the maximum-size type, plus the sample to measure. This gives the size of one
   actual sample, which is what is needed when the type has no usable maximum. */
typedef DDS_UnsignedLong (*PRESTypePluginGetSerializedSampleSizeFunction)(PRESTypePluginEndpointData ep,
                                                                         DDS_Boolean include_encapsulation,
                                                                         DDS_UnsignedShort encapsulation_id,
                                                                         DDS_UnsignedLong current_alignment,
                                                                         const void *sample);
typedef PRESTypePluginKeyKind (*PRESTypePluginGetKeyKindFunction)(PRESTypePluginEndpointData ep);
/* Has the same C type as the get-sample function, but a key obtained here goes back through the
   return-key function together with its handle. Key holders can come from a factory of their own,
   so the two kinds are not interchangeable. */
typedef void *(*PRESTypePluginGetKeyFunction)(PRESTypePluginEndpointData ep, void **handle);
typedef void (*PRESTypePluginReturnKeyFunction)(PRESTypePluginEndpointData ep, void *key, void *handle);
/* Writes the key from the instance. The next type goes the other way, and in both the output is
   the first argument and the const input the second. As the C types are identical, swapping the
   two functions in a record is not caught at compile time. */
typedef DDS_Boolean (*PRESTypePluginInstanceToKeyFunction)(PRESTypePluginEndpointData ep, void *key, const void *instance);
typedef DDS_Boolean (*PRESTypePluginKeyToInstanceFunction)(PRESTypePluginEndpointData ep, void *instance, const void *key);
/* The size is given only when a buffer is obtained. The return function gets just the pointer, so
   an implementation has to know from its own bookkeeping whether the buffer is of the pool's fixed
   size or was sized for one sample. */
typedef char *(*PRESTypePluginGetBufferFunction)(PRESTypePluginEndpointData ep, DDS_UnsignedLong size);
typedef void (*PRESTypePluginReturnBufferFunction)(PRESTypePluginEndpointData ep, char *buffer);

/* Function table for one type. A participant attaches first, then its endpoints; the endpoint data
   made there is the first argument of the operations on samples, keys and buffers, and detaching
   runs in the opposite order. The member order is the binary layout seen by plug-ins compiled
   separately, so inserting, removing or moving a member requires rebuilding them all. Assign
   members by name, as several slots share one function type. */
typedef struct PRESTypePlugin {
    DDS_UnsignedLong reservedWord1; /* constants of the generated family; opaque */
    DDS_UnsignedLong reservedWord2;
    /* PRESTypePluginDefaultParticipantData_new takes only the info and the type code, so it does
       not fit here; the callback stored in this slot wraps it and passes those two on. */
    PRESTypePluginOnParticipantAttachedCallback onParticipantAttached;
    PRESTypePluginOnParticipantDetachedCallback onParticipantDetached;
    PRESTypePluginOnEndpointAttachedCallback onEndpointAttached;
    PRESTypePluginOnEndpointDetachedCallback onEndpointDetached;
    PRESTypePluginCopySampleFunction copySampleFnc;
    PRESTypePluginCreateSampleFunction createSampleFnc;
    PRESTypePluginDestroySampleFunction destroySampleFnc;
    PRESTypePluginFinalizeOptionalMembersFunction finalizeOptionalMembersFnc;
    /* This slot and the next must give the same hash for the same key, whether it is read from
       memory or from a stream. When one is replaced by a hand-written function, check the other
       too. */
    PRESTypePluginInstanceToKeyHashFunction instanceToKeyHashFnc;
    PRESTypePluginSerializedSampleToKeyHashFunction serializedSampleToKeyHashFnc;
    PRESTypePluginSerializeFunction serializeFnc;
    /* Both PRESTypePlugin_interpretedDeserialize and its WithAlloc form fit this slot. The choice
       decides whether callers may pass a null *sample, so it has to match the way the calling
       layer obtains its samples. */
    PRESTypePluginDeserializeFunction deserializeFnc;
    PRESTypePluginGetSampleFunction getSampleFnc;
    PRESTypePluginReturnSampleFunction returnSampleFnc;
    PRESTypePluginGetSerializedSampleMaxSizeFunction getSerializedSampleMaxSizeFnc;
    /* Reuses the maximum-size function type, since a minimum depends on the same arguments. An
       exchange of this entry with the one above would compile, and buffers sized by the maximum
       would then be too small. */
    PRESTypePluginGetSerializedSampleMaxSizeFunction getSerializedSampleMinSizeFnc;
    PRESTypePluginGetSerializedSampleSizeFunction getSerializedSampleSizeFnc;
    PRESTypePluginGetKeyKindFunction getKeyKindFnc;
    PRESTypePluginGetKeyFunction getKeyFnc;
    PRESTypePluginReturnKeyFunction returnKeyFnc;
    /* Also of the maximum-size type, but for the key members alone.
       PRESTypePlugin_interpretedGetSerializedKeyMaxSize has the matching signature; the ForKeyhash
       variant does not, as it lacks the encapsulation flag. */
    PRESTypePluginGetSerializedSampleMaxSizeFunction getSerializedKeyMaxSizeFnc;
    PRESTypePluginInstanceToKeyFunction instanceToKeyFnc;
    PRESTypePluginKeyToInstanceFunction keyToInstanceFnc;
    /* Shares the function type of serializeFnc, so the flag called serialize_sample there switches
       the key body here. */
    PRESTypePluginSerializeFunction serializeKeyFnc;
    PRESTypePluginDeserializeFunction deserializeKeyFnc;
    /* Third slot of the deserialize type, next to deserializeFnc and deserializeKeyFnc. The
       compiler cannot tell the three apart, so take care which function is stored where. */
    PRESTypePluginDeserializeFunction deserializeKeySampleFnc;
    PRESTypePluginGetBufferFunction getBufferFnc;
    PRESTypePluginReturnBufferFunction returnBufferFnc;
    /* The type code and the name below are held by pointer. A plain struct assignment of the
       record shares both with the original, and the const qualifiers say nothing about who
       releases them. */
    const DDS_TypeCode *typeCode;
    const char *endpointTypeName;
} PRESTypePlugin;

/* ---- default participant and endpoint data ---- */
typedef struct PRESTypePluginDefaultParticipantData {
    /* A copy of the struct, not a pointer to the caller's info; the participant name inside it is
       still a pointer. */
    PRESTypePluginParticipantInfo info;
    const DDS_TypeCode *type_code;
    QELXCdrInterpreterPrograms *programs; /* asserted in the process-wide list; released by _delete */
} PRESTypePluginDefaultParticipantData;

/* Sample allocator and releaser of generated code (<T>PluginSupport_create_dataI / _destroy_dataI);
 * null: the interpreter allocates samples from the type code. */
typedef void *(*PRESTypePluginDefaultEndpointDataCreateSampleFunction)(void);
/* Takes just the sample, unlike destroySampleFnc, which also gets the endpoint data. A releaser of
   this type can therefore not consult the endpoint and has to match the allocator it is paired
   with. */
typedef void (*PRESTypePluginDefaultEndpointDataDestroySampleFunction)(void *sample);

/* Declared without its members, so code outside the implementation cannot read or allocate one
   directly. That is why the functions below include queries for the programs, the key hash
   preparation, the writer pool and the key factory, whereas the participant data above is open. */
typedef struct PRESTypePluginDefaultEndpointData PRESTypePluginDefaultEndpointData;

/* Participant data holding the programs of type_code (asserted with program mask 127). */
VESKCORE_API PRESTypePluginParticipantData PRESTypePluginDefaultParticipantData_new(
    const PRESTypePluginParticipantInfo *info, const DDS_TypeCode *type_code);
/* Has the signature of the participant-detach callback and can be stored in that slot. Use it
   rather than freeing the struct, because it also gives back the programs asserted in the
   process-wide list. */
VESKCORE_API void PRESTypePluginDefaultParticipantData_delete(PRESTypePluginParticipantData participant_data);

/* Takes two allocator pairs of the same types, first for full samples and then for key holders, so
   a swapped order compiles but yields holders of the wrong kind. Pass each allocator with its own
   releaser. Key hashing and the writer pool are not set up from these arguments; they are separate
   calls on the returned data. */
VESKCORE_API PRESTypePluginEndpointData PRESTypePluginDefaultEndpointData_new(
    PRESTypePluginParticipantData participant_data, const PRESTypePluginEndpointInfo *endpoint_info,
    PRESTypePluginDefaultEndpointDataCreateSampleFunction create_sample,
    PRESTypePluginDefaultEndpointDataDestroySampleFunction destroy_sample,
    PRESTypePluginDefaultEndpointDataCreateSampleFunction create_key,
    PRESTypePluginDefaultEndpointDataDestroySampleFunction destroy_key);
/* Counterpart of the constructor above, to be called once per endpoint data. Samples, keys and
   buffers obtained through the endpoint should be returned beforehand, since returning them needs
   this data. */
VESKCORE_API void PRESTypePluginDefaultEndpointData_delete(PRESTypePluginEndpointData endpoint_data);
/* Stand-alone endpoint data on a set of programs (serialisation outside any participant). */
VESKCORE_API PRESTypePluginEndpointData PRESTypePluginDefaultEndpointData_newStandalone(
    const QELXCdrInterpreterPrograms *programs);
/* Gives a const pointer for reading; there is no matching return call, and the caller must not
   release the programs through it. */
VESKCORE_API const QELXCdrInterpreterPrograms *PRESTypePluginDefaultEndpointData_getPrograms(PRESTypePluginEndpointData ep);
/* From here to returnBuffer, the signatures equal the record's function types for creating,
   destroying, getting and returning samples, keys and buffers. A plug-in can store these functions
   in the corresponding slots without wrappers. */
VESKCORE_API DDS_Boolean PRESTypePluginDefaultEndpointData_createSample(PRESTypePluginEndpointData ep, void **sample);
VESKCORE_API void PRESTypePluginDefaultEndpointData_deleteSample(PRESTypePluginEndpointData ep, void *sample);
/* Pass the sample and the value stored in *handle to returnSample. A sample made by createSample
   has no handle and goes to deleteSample instead. */
VESKCORE_API void *PRESTypePluginDefaultEndpointData_getSample(PRESTypePluginEndpointData ep, void **handle);
VESKCORE_API void PRESTypePluginDefaultEndpointData_returnSample(PRESTypePluginEndpointData ep, void *sample, void *handle);
VESKCORE_API void *PRESTypePluginDefaultEndpointData_getKey(PRESTypePluginEndpointData ep, void **handle);
VESKCORE_API void PRESTypePluginDefaultEndpointData_returnKey(PRESTypePluginEndpointData ep, void *key, void *handle);
/* A buffer obtained here goes back through returnBuffer on the same endpoint data, not through
   free, because it may be one of the fixed-size buffers kept by the writer pool. */
VESKCORE_API char *PRESTypePluginDefaultEndpointData_getBuffer(PRESTypePluginEndpointData ep, DDS_UnsignedLong size);
VESKCORE_API void PRESTypePluginDefaultEndpointData_returnBuffer(PRESTypePluginEndpointData ep, char *buffer);
/* Prepares key hashing: the maximum size of the big-endian key (0x7FFFFBFF: unbounded). */
VESKCORE_API DDS_Boolean PRESTypePluginDefaultEndpointData_createMD5StreamWithInfo(PRESTypePluginEndpointData ep,
                                                                                    const PRESTypePluginEndpointInfo *info,
                                                                                    DDS_UnsignedLong max_key_size);
/* Writer buffers sized by the maximum serialized size (0 or 0x7FFFFBFF: each sample sized on its
 * own, no fixed-size buffers kept). */
VESKCORE_API DDS_Boolean PRESTypePluginDefaultEndpointData_createWriterPool(PRESTypePluginEndpointData ep,
                                                                            const PRESTypePluginEndpointInfo *info,
                                                                            DDS_UnsignedLong max_serialized_size);
/* What an endpoint data was given: whether key hashing was prepared (and its maximum key size),
 * whether a writer pool was made (and the maximum serialized size it was made with), whether
 * key holders come from a key factory of their own. False for null endpoint data. */
VESKCORE_API DDS_Boolean PRESTypePluginDefaultEndpointData_getKeyHashStream(PRESTypePluginEndpointData ep,
                                                                            DDS_UnsignedLong *max_key_size);
/* The boolean is needed besides the size because 0 is a legitimate size: true with 0 means a pool
   was made whose samples are sized one by one, while false means that no pool was made. */
VESKCORE_API DDS_Boolean PRESTypePluginDefaultEndpointData_getWriterPool(PRESTypePluginEndpointData ep,
                                                                         DDS_UnsignedLong *max_serialized_size);
VESKCORE_API DDS_Boolean PRESTypePluginDefaultEndpointData_hasKeyFactory(PRESTypePluginEndpointData ep);

/* ---- interpreted entries ---- */
VESKCORE_API DDS_Boolean PRESTypePlugin_interpretedSerialize(PRESTypePluginEndpointData ep, const void *sample,
                                                             QELCdrStream *stream, DDS_Boolean serialize_encapsulation,
                                                             DDS_UnsignedShort encapsulation_id,
                                                             DDS_Boolean serialize_sample, void *endpoint_plugin_qos);
/* Into an existing sample (*sample set): optional members absent from the data become absent. */
VESKCORE_API DDS_Boolean PRESTypePlugin_interpretedDeserialize(PRESTypePluginEndpointData ep, void **sample,
                                                               DDS_Boolean *drop_sample, QELCdrStream *stream,
                                                               DDS_Boolean deserialize_encapsulation,
                                                               DDS_Boolean deserialize_sample, void *endpoint_plugin_qos);
/* Allocates the sample first when *sample is null. */
VESKCORE_API DDS_Boolean PRESTypePlugin_interpretedDeserializeWithAlloc(PRESTypePluginEndpointData ep, void **sample,
                                                                        DDS_Boolean *drop_sample, QELCdrStream *stream,
                                                                        DDS_Boolean deserialize_encapsulation,
                                                                        DDS_Boolean deserialize_sample,
                                                                        void *endpoint_plugin_qos);
/* An upper bound over all samples of the type, so no sample is passed. It suits the size argument
   of createWriterPool, whose marker 0x7FFFFBFF stands for a type without a bound. */
VESKCORE_API DDS_UnsignedLong PRESTypePlugin_interpretedGetSerializedSampleMaxSize(PRESTypePluginEndpointData ep,
                                                                                  DDS_Boolean include_encapsulation,
                                                                                  DDS_UnsignedShort encapsulation_id,
                                                                                  DDS_UnsignedLong current_alignment);
VESKCORE_API DDS_UnsignedLong PRESTypePlugin_interpretedGetSerializedSampleMinSize(PRESTypePluginEndpointData ep,
                                                                                  DDS_Boolean include_encapsulation,
                                                                                  DDS_UnsignedShort encapsulation_id,
                                                                                  DDS_UnsignedLong current_alignment);
/* Measures the given sample, so the result holds for that content only. If a string or sequence in
   it changes before serialization, the size has to be computed again. */
VESKCORE_API DDS_UnsignedLong PRESTypePlugin_interpretedGetSerializedSampleSize(PRESTypePluginEndpointData ep,
                                                                               DDS_Boolean include_encapsulation,
                                                                               DDS_UnsignedShort encapsulation_id,
                                                                               DDS_UnsignedLong current_alignment,
                                                                               const void *sample);
VESKCORE_API DDS_UnsignedLong PRESTypePlugin_interpretedGetSerializedKeyMaxSize(PRESTypePluginEndpointData ep,
                                                                               DDS_Boolean include_encapsulation,
                                                                               DDS_UnsignedShort encapsulation_id,
                                                                               DDS_UnsignedLong current_alignment);
/* Has no encapsulation flag and so fits none of the record's slots; plug-in code calls it
   directly. Its result is the kind of value that createMD5StreamWithInfo expects as the maximum
   key size. */
VESKCORE_API DDS_UnsignedLong PRESTypePlugin_interpretedGetSerializedKeyMaxSizeForKeyhash(
    PRESTypePluginEndpointData ep, DDS_UnsignedShort encapsulation_id, DDS_UnsignedLong current_alignment);
VESKCORE_API DDS_Boolean PRESTypePlugin_interpretedInstanceToKeyHash(PRESTypePluginEndpointData ep,
                                                                     DDS_KeyHash_t *key_hash, const void *instance);
VESKCORE_API DDS_Boolean PRESTypePlugin_interpretedSerializedSampleToKeyHash(PRESTypePluginEndpointData ep,
                                                                             QELCdrStream *stream, DDS_KeyHash_t *key_hash,
                                                                             DDS_Boolean deserialize_encapsulation,
                                                                             void *endpoint_plugin_qos);
/* Reads the key members of a serialized (full) sample into *sample. */
VESKCORE_API DDS_Boolean PRESTypePlugin_interpretedSerializedSampleToKey(PRESTypePluginEndpointData ep, void *sample,
                                                                         QELCdrStream *stream,
                                                                         DDS_Boolean deserialize_encapsulation,
                                                                         DDS_Boolean deserialize_key,
                                                                         void *endpoint_plugin_qos);
/* Takes a sample and writes its key members. The signature is that of the ordinary serialize
   function, which lets it fill serializeKeyFnc. */
VESKCORE_API DDS_Boolean PRESTypePlugin_interpretedSerializeKey(PRESTypePluginEndpointData ep, const void *sample,
                                                                QELCdrStream *stream, DDS_Boolean serialize_encapsulation,
                                                                DDS_UnsignedShort encapsulation_id,
                                                                DDS_Boolean serialize_key, void *endpoint_plugin_qos);
VESKCORE_API DDS_Boolean PRESTypePlugin_interpretedDeserializeKey(PRESTypePluginEndpointData ep, void **sample,
                                                                  DDS_Boolean *drop_sample, QELCdrStream *stream,
                                                                  DDS_Boolean deserialize_encapsulation,
                                                                  DDS_Boolean deserialize_key, void *endpoint_plugin_qos);
/* 2 when the endpoint's type is keyed, else 0. */
VESKCORE_API PRESTypePluginKeyKind PRESTypePlugin_interpretedGetKeyKind(PRESTypePluginEndpointData ep);
VESKCORE_API DDS_Boolean PRESTypePlugin_interpretedCopySample(PRESTypePluginEndpointData ep, void *dst, const void *src);
VESKCORE_API void PRESTypePlugin_interpretedFinalizeOptionalMembers(PRESTypePluginEndpointData ep, void *sample,
                                                                    DDS_Boolean delete_pointers);
/* Copies key members from a full instance into a key holder; the function after it copies them
   back. The target comes first in both, as in the copy function. */
VESKCORE_API DDS_Boolean PRESTypePlugin_interpretedInstanceToKey(PRESTypePluginEndpointData ep, void *key,
                                                                 const void *instance);
VESKCORE_API DDS_Boolean PRESTypePlugin_interpretedKeyToInstance(PRESTypePluginEndpointData ep, void *instance,
                                                                 const void *key);

/* A complete record for any type code: participant and endpoint callbacks creating the default
 * data over the programs of the type, and the interpreted entries. Delete with
 * PRESTypePlugin_delete. */
VESKCORE_API PRESTypePlugin *PRESTypePlugin_newInterpreted(const DDS_TypeCode *type_code, const char *endpoint_type_name);
/* A heap copy of a record (the DDS layer keeps its own copy at registration). */
VESKCORE_API PRESTypePlugin *PRESTypePlugin_copy(const PRESTypePlugin *plugin);
/* Releases a record on the heap, such as the one newInterpreted returns; never pass a static
   record. Callers reach the operations through the record itself, so detach its endpoints and
   participants first, as their detach callbacks are read from it. */
VESKCORE_API void PRESTypePlugin_delete(PRESTypePlugin *plugin);

VESK_EXTERN_C_END

#endif
