// The opaque sample type of service topics: samples held as the bytes the writer sent, never
// decoded. Foreign bytes are only copied; the stream's bounds checks guard every read.
#include "persistence/service/service_type.h"

#include <cstring>
#include <mutex>
#include <unordered_set>

#include "persistence/common/log.h"
#include "persistence/service/log_templates.h"
#include "vesk/core/heap.h"

namespace {

// Registers a keyed and an unkeyed variant of one opaque sample type with the platform and
// supplies the callbacks it runs on. Registration fills a plugin record whose untyped adapters
// forward to the typed functions below. On the read path, deserialization puts the received bytes
// into the sample's octet sequence, either loaned from the sample's own buffer or owned by the
// sequence, and notes whether the header is stored inline or apart. Serialization reverses that,
// choosing the header source by whether the endpoint is marked. The maximum size global must be
// set before a writer attaches, since its pool is sized from it.
constexpr DDS_UnsignedLong kSubmodule = PERSISTENCE_SUBMODULE_MASK_SERVICE;
constexpr DDS_UnsignedLong kHeaderSize = 4;

// Marked endpoints. The platform's default endpoint data has no slot of ours, so the mark lives
// beside it, keyed by the endpoint data pointer, from attach to detach.
std::mutex g_marked_mutex;
// Read and changed only with g_marked_mutex held. The pointers serve as keys and are not followed
// here.
std::unordered_set<const void *> g_marked;

// Identifiers 0 to 3 and 6 to 11 pass; 4, 5 and everything from 12 up are refused. Deserialization
// rejects a refused identifier, and the sample size query answers 1 for it.
bool supported_identifier(DDS_UnsignedShort id) { return id <= 3 || (id >= 6 && id <= 11); }

// The identifier is the first two header bytes, high byte first whatever the host's byte order: 00
// 07 gives 7.
DDS_UnsignedShort identifier_of(const DDS_Octet header[4])
{
    return static_cast<DDS_UnsignedShort>(header[0] << 8 | header[1]);
}

// The options are the last two header bytes, also high byte first, so a header 00 07 00 02 gives
// options 2.
DDS_UnsignedShort options_of(const DDS_Octet header[4])
{
    return static_cast<DDS_UnsignedShort>(header[2] << 8 | header[3]);
}

// Bytes the header adds at this alignment: padding up to an even offset, then four bytes.
// Alignment 0 gives 4; alignment 3 gives 5, one of padding and four of header.
DDS_UnsignedLong header_size(DDS_UnsignedLong alignment)
{
    // Near the top of the range the rounded-up end would not fit in 32 bits, so the answer is
    // capped at the room left: 0xfffffffb gives 4 and 0xffffffff gives 0.
    if (alignment > 0xfffffffau) return 0xffffffffu - alignment;
    return ((alignment + 1u) & ~1u) + kHeaderSize - alignment;
}

// Bytes of payload stored in the sample (the data less its header when it holds one).
DDS_UnsignedLong payload_length(const ServiceType *sample)
{
    const DDS_UnsignedLong n = static_cast<DDS_UnsignedLong>(DDS_OctetSeq_get_length(&sample->serializedData));
    if (sample->headerSeparate) return n;
    // An inline sample shorter than its header counts as empty; without the test the unsigned
    // subtraction would wrap to a huge length.
    return n >= kHeaderSize ? n - kHeaderSize : 0;
}

// The sequence owns its memory afterwards (a loan is given back), holding n octets.
bool own_with_length(DDS_OctetSeq *seq, DDS_Long n)
{
    if (!DDS_OctetSeq_has_ownership(seq) && !DDS_OctetSeq_unloan(seq)) return false;
    return DDS_OctetSeq_ensure_length(seq, n, n);
}

// With a count of zero neither the stream nor the data pointer is touched, so an empty sequence
// may pass a null buffer.
bool write_octets(QELCdrStream *stream, const DDS_Octet *data, DDS_UnsignedLong count)
{
    return count == 0 || QELCdrStream_serializePrimitiveArray(stream, data, count, DDS_TK_OCTET);
}

// Record adapters: the platform calls with untyped samples.
DDS_Boolean record_copy(PRESTypePluginEndpointData ep, void *dst, const void *src)
{
    return ServiceTypePlugin_copy(ep, static_cast<ServiceType *>(dst), static_cast<const ServiceType *>(src));
}
DDS_Boolean record_serialize(PRESTypePluginEndpointData ep, const void *sample, QELCdrStream *stream, DDS_Boolean enc,
                             DDS_UnsignedShort id, DDS_Boolean ser, void *data)
{
    return ServiceTypePlugin_serialize(ep, static_cast<const ServiceType *>(sample), stream, enc, id, ser, data);
}
// Sample addresses arrive as void **, and the cast only changes the pointer's type, so the typed
// function works on the caller's own slot.
DDS_Boolean record_deserialize(PRESTypePluginEndpointData ep, void **sample, DDS_Boolean *drop, QELCdrStream *stream,
                               DDS_Boolean enc, DDS_Boolean des, void *data)
{
    return ServiceTypePlugin_deserialize(ep, reinterpret_cast<ServiceType **>(sample), drop, stream, enc, des, data);
}
DDS_UnsignedLong record_sample_size(PRESTypePluginEndpointData ep, DDS_Boolean enc, DDS_UnsignedShort id,
                                    DDS_UnsignedLong alignment, const void *sample)
{
    return ServiceTypePlugin_get_serialized_sample_size(ep, enc, id, alignment, static_cast<const ServiceType *>(sample));
}
DDS_Boolean record_instance_to_keyhash(PRESTypePluginEndpointData ep, DDS_KeyHash_t *key_hash, const void *instance)
{
    return ServiceTypePlugin_instance_to_keyhash(ep, key_hash, static_cast<const ServiceType *>(instance));
}
DDS_Boolean record_instance_to_key(PRESTypePluginEndpointData ep, void *key, const void *instance)
{
    return ServiceTypePlugin_instance_to_key(ep, static_cast<ServiceType *>(key), static_cast<const ServiceType *>(instance));
}
DDS_Boolean record_key_to_instance(PRESTypePluginEndpointData ep, void *instance, const void *key)
{
    return ServiceTypePlugin_key_to_instance(ep, static_cast<ServiceType *>(instance), static_cast<const ServiceType *>(key));
}
DDS_Boolean record_serialize_key(PRESTypePluginEndpointData ep, const void *sample, QELCdrStream *stream, DDS_Boolean enc,
                                 DDS_UnsignedShort id, DDS_Boolean ser, void *data)
{
    return ServiceTypePlugin_serialize_key(ep, static_cast<const ServiceType *>(sample), stream, enc, id, ser, data);
}
DDS_Boolean record_deserialize_key(PRESTypePluginEndpointData ep, void **sample, DDS_Boolean *drop, QELCdrStream *stream,
                                   DDS_Boolean enc, DDS_Boolean des, void *data)
{
    return ServiceTypePlugin_deserialize_key(ep, reinterpret_cast<ServiceType **>(sample), drop, stream, enc, des, data);
}
// These four untyped functions are handed to the default endpoint data at attach, which uses them
// to create and destroy samples and keys. A key is a full ServiceType as well.
void *create_sample_untyped(void) { return ServiceTypePluginSupport_create_data(); }
void destroy_sample_untyped(void *sample) { ServiceTypePluginSupport_destroy_data(static_cast<ServiceType *>(sample)); }
void *create_key_untyped(void) { return ServiceTypePluginSupport_create_key(); }
void delete_key_untyped(void *key) { ServiceTypePluginSupport_delete_key(static_cast<ServiceType *>(key)); }

// Builds the plugin record on the heap, registers it under type_name and frees it whatever the
// result. Both variants share the sample callbacks; the keyed one adds the key callbacks, while
// the unkeyed one sets only a key kind that reports no key.
DDS_ReturnCode_t register_type(DDS_DomainParticipant *participant, const char *type_name, bool keyed)
{
    if (participant == nullptr) return DDS_RETCODE_ERROR;
    PRESTypePlugin *plugin = nullptr;
    if (!QELOsapiHeap_allocateStructure(&plugin, PRESTypePlugin)) return DDS_RETCODE_ERROR;
    plugin->reservedWord1 = 0x982467u;
    plugin->reservedWord2 = keyed ? 2u : 0x101u;
    plugin->onParticipantAttached = ServiceTypePlugin_on_participant_attached;
    plugin->onParticipantDetached = ServiceTypePlugin_on_participant_detached;
    plugin->onEndpointAttached = ServiceTypePlugin_on_endpoint_attached;
    plugin->onEndpointDetached = ServiceTypePlugin_on_endpoint_detached;
    plugin->copySampleFnc = record_copy;
    plugin->createSampleFnc = PRESTypePluginDefaultEndpointData_createSample;
    plugin->destroySampleFnc = PRESTypePluginDefaultEndpointData_deleteSample;
    plugin->serializeFnc = record_serialize;
    plugin->deserializeFnc = record_deserialize;
    plugin->getSampleFnc = PRESTypePluginDefaultEndpointData_getSample;
    plugin->returnSampleFnc = PRESTypePluginDefaultEndpointData_returnSample;
    plugin->getSerializedSampleMaxSizeFnc = ServiceTypePlugin_get_serialized_sample_max_size;
    plugin->getSerializedSampleMinSizeFnc = ServiceTypePlugin_get_serialized_sample_min_size;
    plugin->getSerializedSampleSizeFnc = record_sample_size;
    plugin->getBufferFnc = PRESTypePluginDefaultEndpointData_getBuffer;
    plugin->returnBufferFnc = PRESTypePluginDefaultEndpointData_returnBuffer;
    // The type code pointer is read at this moment, so ServiceType_g_typeCode has to be set before
    // registering; a later change does not alter a record already built.
    plugin->typeCode = ServiceType_g_typeCode;
    plugin->endpointTypeName = "ServiceType";
    if (keyed) {
        plugin->getKeyKindFnc = ServiceTypePlugin_get_user_key_kind;
        plugin->instanceToKeyHashFnc = record_instance_to_keyhash;
        plugin->serializedSampleToKeyHashFnc = ServiceTypePlugin_serialized_sample_to_keyhash;
        plugin->getKeyFnc = PRESTypePluginDefaultEndpointData_getKey;
        plugin->returnKeyFnc = PRESTypePluginDefaultEndpointData_returnKey;
        plugin->getSerializedKeyMaxSizeFnc = ServiceTypePlugin_get_serialized_key_max_size;
        plugin->instanceToKeyFnc = record_instance_to_key;
        plugin->keyToInstanceFnc = record_key_to_instance;
        plugin->serializeKeyFnc = record_serialize_key;
        plugin->deserializeKeyFnc = record_deserialize_key;
    } else {
        plugin->getKeyKindFnc = ServiceTypePlugin_get_no_key_kind;
    }
    const DDS_ReturnCode_t rc = DDS_DomainParticipant_register_type(participant, type_name, plugin, nullptr);
    // Freed after success and failure alike, so nothing in this code may hold on to the record
    // once registration returns.
    QELOsapiHeap_freeStructure(plugin);
    return rc;
}

}  // namespace

extern "C" {

// Null until assigned from outside this file; it is copied into each plugin record at
// registration.
const DDS_TypeCode *ServiceType_g_typeCode = nullptr;
// Upper bound reported for a serialized sample, header included. Writer pools take its value at
// attach, so raising it later does not resize a pool that already exists.
DDS_UnsignedLong ServiceTypePlugin_g_maxSerializedSize = 0;

DDS_ReturnCode_t ServiceTypeTypeSupport_register_type(DDS_DomainParticipant *participant, const char *type_name)
{
    return register_type(participant, type_name, false);
}

DDS_ReturnCode_t ServiceKeyedTypeTypeSupport_register_type(DDS_DomainParticipant *participant, const char *type_name)
{
    return register_type(participant, type_name, true);
}

// Returns an empty sample with a nil handle, an inline header layout and no data buffer; the
// buffer is allocated by the first deserialization that needs it. Returns null on failure, with
// nothing left allocated.
ServiceType *ServiceTypePluginSupport_create_data(void)
{
    ServiceType *sample = nullptr;
    if (!QELOsapiHeap_allocateStructure(&sample, ServiceType)) return nullptr;
    sample->headerSeparate = DDS_BOOLEAN_FALSE;
    sample->handle = DDS_HANDLE_NIL;
    if (!DDS_OctetSeq_initialize(&sample->serializedData)) {
        QELOsapiHeap_freeStructure(sample);
        return nullptr;
    }
    sample->dataBuffer = nullptr;
    memset(sample->encapsulationHeader, 0, sizeof sample->encapsulationHeader);
    return sample;
}

// Keys have the same layout and lifetime as samples, which is why delete_key can go straight to
// destroy_data.
ServiceType *ServiceTypePluginSupport_create_key(void) { return ServiceTypePluginSupport_create_data(); }

// Releases what the sample holds but not the structure itself, which destroy_data frees
// afterwards. Null is accepted.
void ServiceType_finalize_ex(ServiceType *sample)
{
    if (sample == nullptr) return;
    // The sequence is settled before the data buffer is freed because it may be on loan from that
    // very buffer. An owning sequence frees its own memory; a borrowing one only gives the loan
    // back.
    if (DDS_OctetSeq_has_ownership(&sample->serializedData)) {
        DDS_OctetSeq_finalize(&sample->serializedData);
    } else if (!DDS_OctetSeq_unloan(&sample->serializedData)) {
        PERSISTENCELog_error(kSubmodule, &PERSISTENCE_LOG_FAILED_TO_UNLOAN_s, "Sample");
    }
    if (sample->dataBuffer != nullptr) {
        QELOsapiHeap_freeBufferAligned(sample->dataBuffer);
        sample->dataBuffer = nullptr;
    }
}

void ServiceTypePluginSupport_destroy_data(ServiceType *sample)
{
    if (sample == nullptr) return;
    ServiceType_finalize_ex(sample);
    QELOsapiHeap_freeStructure(sample);
}

void ServiceTypePluginSupport_delete_key(ServiceType *key) { ServiceTypePluginSupport_destroy_data(key); }

// Deep copy of handle, header layout, separate header and bytes. The destination keeps its current
// memory, loaned or owned, when the bytes fit. With a loan of 1024, a 500-byte source is copied
// into the loan, while a 3000-byte one ends the loan and leaves the sequence owning 3000 bytes.
// The destination's dataBuffer is left alone and can be loaned again by a later deserialization.
DDS_Boolean ServiceType_copy(ServiceType *dst, const ServiceType *src)
{
    if (dst == nullptr || src == nullptr) return DDS_BOOLEAN_FALSE;
    dst->handle = src->handle;
    dst->headerSeparate = src->headerSeparate;
    memcpy(dst->encapsulationHeader, src->encapsulationHeader, sizeof dst->encapsulationHeader);
    const DDS_Long n = DDS_OctetSeq_get_length(&src->serializedData);
    if (n > DDS_OctetSeq_get_maximum(&dst->serializedData)) {
        if (DDS_OctetSeq_has_ownership(&dst->serializedData)) {
            // Dropping the maximum to 0 releases the old memory first, so growing does not carry
            // over contents that are about to be overwritten.
            if (!DDS_OctetSeq_set_maximum(&dst->serializedData, 0)) return DDS_BOOLEAN_FALSE;
        } else if (!DDS_OctetSeq_unloan(&dst->serializedData)) {
            return DDS_BOOLEAN_FALSE;
        }
        if (!DDS_OctetSeq_ensure_length(&dst->serializedData, n, n)) return DDS_BOOLEAN_FALSE;
    } else if (!DDS_OctetSeq_set_length(&dst->serializedData, n)) {
        return DDS_BOOLEAN_FALSE;
    }
    // An empty source may have no buffer at all, so memcpy is not called for it.
    if (n > 0) {
        memcpy(DDS_OctetSeq_get_contiguous_buffer(&dst->serializedData),
               DDS_OctetSeq_get_contiguous_buffer(&src->serializedData), static_cast<size_t>(n));
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean ServiceTypePlugin_copy(PRESTypePluginEndpointData, ServiceType *dst, const ServiceType *src)
{
    return ServiceType_copy(dst, src);
}

PRESTypePluginParticipantData ServiceTypePlugin_on_participant_attached(void *,
                                                                        const PRESTypePluginParticipantInfo *participant_info,
                                                                        DDS_Boolean, void *, const DDS_TypeCode *type_code)
{
    return PRESTypePluginDefaultParticipantData_new(participant_info, type_code);
}

void ServiceTypePlugin_on_participant_detached(PRESTypePluginParticipantData participant_data)
{
    PRESTypePluginDefaultParticipantData_delete(participant_data);
}

// Creates the default endpoint data and, for a writer, its buffer pool. A null endpoint_info
// counts as not being a writer, so the later read of its flags is reached only with a real
// pointer.
PRESTypePluginEndpointData ServiceTypePlugin_on_endpoint_attached(PRESTypePluginParticipantData participant_data,
                                                                  const PRESTypePluginEndpointInfo *endpoint_info,
                                                                  DDS_Boolean, void *)
{
    PRESTypePluginEndpointData ep = PRESTypePluginDefaultEndpointData_new(
        participant_data, endpoint_info, create_sample_untyped, destroy_sample_untyped, create_key_untyped,
        delete_key_untyped);
    if (ep == nullptr) return nullptr;
    const bool writer = endpoint_info != nullptr && endpoint_info->endpointKind == PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER;
    if (writer && !PRESTypePluginDefaultEndpointData_createWriterPool(
                      ep, endpoint_info,
                      ServiceTypePlugin_get_serialized_sample_max_size(ep, DDS_BOOLEAN_TRUE, 0, 0))) {
        // The endpoint data is already ours here, so it is deleted before reporting failure.
        // Marking comes after this point, so a failed attach leaves no stale pointer in the set.
        PRESTypePluginDefaultEndpointData_delete(ep);
        return nullptr;
    }
    // Marked: writer endpoints whose flags word is set (batching writers, whose header the
    // service refreshes before each write).
    if (writer && endpoint_info->flags != 0) {
        std::lock_guard<std::mutex> lock(g_marked_mutex);
        g_marked.insert(ep);
    }
    return ep;
}

void ServiceTypePlugin_on_endpoint_detached(PRESTypePluginEndpointData endpoint_data)
{
    {
        // The mark goes before the endpoint data is deleted: once freed, the address could be
        // reused by a new endpoint, which would then inherit the mark. Erasing an unmarked
        // endpoint does nothing. The lock is released before the platform call.
        std::lock_guard<std::mutex> lock(g_marked_mutex);
        g_marked.erase(endpoint_data);
    }
    PRESTypePluginDefaultEndpointData_delete(endpoint_data);
}

DDS_Boolean ServiceTypePlugin_is_endpoint_marked(PRESTypePluginEndpointData endpoint_data)
{
    std::lock_guard<std::mutex> lock(g_marked_mutex);
    return g_marked.count(endpoint_data) != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Writes header and payload from one of two sources. A marked endpoint takes the header from the
// writer's plugin data and obeys both flags; an unmarked one writes the sample's own header and
// payload regardless of them. Without a sample, only a requested header is written, from the
// writer's data, and missing writer data makes that fail.
DDS_Boolean ServiceTypePlugin_serialize(PRESTypePluginEndpointData ep, const ServiceType *sample, QELCdrStream *stream,
                                        DDS_Boolean serialize_encapsulation, DDS_UnsignedShort,
                                        DDS_Boolean serialize_sample, void *plugin_data)
{
    if (stream == nullptr) return DDS_BOOLEAN_FALSE;
    const auto *writer_data = static_cast<const ServiceTypeWriterPluginData *>(plugin_data);
    const DDS_Octet *data = sample != nullptr ? DDS_OctetSeq_get_contiguous_buffer(&sample->serializedData) : nullptr;
    const DDS_UnsignedLong length =
        sample != nullptr ? static_cast<DDS_UnsignedLong>(DDS_OctetSeq_get_length(&sample->serializedData)) : 0;

    if (ServiceTypePlugin_is_endpoint_marked(ep)) {
        if (serialize_encapsulation) {
            if (writer_data == nullptr ||
                !QELXCdrStream_serializeAndSetCdrEncapsulationFromHeader(stream, identifier_of(writer_data->header)))
                return DDS_BOOLEAN_FALSE;
        }
        if (!serialize_sample || sample == nullptr) return DDS_BOOLEAN_TRUE;
        if (sample->headerSeparate) return write_octets(stream, data, length);
        // The inline header is skipped because the writer's header stands in for it. A 104-byte
        // sequence writes bytes 4 to 103; one of 4 bytes or fewer has no payload and succeeds
        // without writing.
        return length <= kHeaderSize ? DDS_BOOLEAN_TRUE : write_octets(stream, data + kHeaderSize, length - kHeaderSize);
    }

    if (sample == nullptr) {
        if (!serialize_encapsulation) return DDS_BOOLEAN_TRUE;
        return writer_data != nullptr &&
               QELXCdrStream_serializeAndSetCdrEncapsulationFromHeader(stream, identifier_of(writer_data->header));
    }
    // The sample's own header and payload, whatever the flags say.
    if (sample->headerSeparate) {
        // Only the identifier is passed on; a sample filled by deserialization in this layout has
        // zeroed option bytes.
        if (!QELXCdrStream_serializeAndSetCdrEncapsulationFromHeader(stream, identifier_of(sample->encapsulationHeader)))
            return DDS_BOOLEAN_FALSE;
        return write_octets(stream, data, length);
    }
    if (length < kHeaderSize) return DDS_BOOLEAN_FALSE;  // no header stored: nothing sound to write
    // The header exactly as received, options included (they carry the XCDR2 padding count).
    if (!QELCdrStream_serializeEncapsulation(stream, identifier_of(data), options_of(data))) return DDS_BOOLEAN_FALSE;
    return write_octets(stream, data + kHeaderSize, length - kHeaderSize);
}

// Takes the rest of the stream as one sample. When the header is read here it is stored inline:
// 104 remaining bytes give a 104-byte sequence, four of header and 100 of payload. When it was
// read by an earlier call, the sequence holds payload only and the identifier comes from the
// reader's lastHeader. A header-only call therefore has to precede the payload calls that depend
// on it.
DDS_Boolean ServiceTypePlugin_deserialize(PRESTypePluginEndpointData, ServiceType **sample_address, DDS_Boolean *,
                                          QELCdrStream *stream, DDS_Boolean deserialize_encapsulation,
                                          DDS_Boolean deserialize_sample, void *plugin_data)
{
    auto *reader_data = static_cast<ServiceTypeReaderPluginData *>(plugin_data);
    // The position check keeps the unsigned subtraction below from wrapping.
    if (reader_data == nullptr || stream == nullptr || stream->buffer == nullptr ||
        stream->position > stream->buffer_length)
        return DDS_BOOLEAN_FALSE;
    // Everything from the current position: the header (when read here) and the payload.
    const DDS_UnsignedLong n = stream->buffer_length - stream->position;
    ServiceType *sample = sample_address != nullptr ? *sample_address : nullptr;

    if (deserialize_encapsulation) {
        if (n < kHeaderSize) return DDS_BOOLEAN_FALSE;
        const auto *header = reinterpret_cast<const DDS_Octet *>(stream->buffer + stream->position);
        // Remembered before the identifier is checked, so lastHeader reflects the latest header
        // seen even when that header is refused.
        memcpy(reader_data->lastHeader, header, kHeaderSize);
        if (!supported_identifier(identifier_of(header))) return DDS_BOOLEAN_FALSE;
        if (!QELCdrStream_deserializeEncapsulation(stream)) return DDS_BOOLEAN_FALSE;
        if (!deserialize_sample) return DDS_BOOLEAN_TRUE;
        if (sample == nullptr) return DDS_BOOLEAN_FALSE;
        sample->headerSeparate = DDS_BOOLEAN_FALSE;
    } else {
        if (!deserialize_sample) return DDS_BOOLEAN_TRUE;
        if (sample == nullptr) return DDS_BOOLEAN_FALSE;
        sample->headerSeparate = DDS_BOOLEAN_TRUE;
    }
    // Sequence lengths are signed 32-bit, so a larger count would turn negative in the casts
    // below.
    if (n > 0x7fffffffu) return DDS_BOOLEAN_FALSE;

    // A zero or negative limit becomes 0, which sends every non-empty sample to memory owned by
    // the sequence.
    const DDS_Long limit = reader_data->bufferLimit > 0 ? reader_data->bufferLimit : 0;
    // Allocated once and kept until the sample is finalized; at least one byte is requested so
    // that a zero limit still yields a buffer to loan. It is not resized later, so bufferLimit
    // must not grow during the sample's life.
    if (sample->dataBuffer == nullptr &&
        !QELOsapiHeap_allocateBufferAligned(&sample->dataBuffer, limit > 0 ? limit : 1, 8))
        return DDS_BOOLEAN_FALSE;
    DDS_OctetSeq *seq = &sample->serializedData;
    // Memory left from an earlier oversized sample is released here, since a sequence can take a
    // loan only while it holds no memory of its own. With a limit of 1024, sizes 500, 3000 and 200
    // in turn give a loan, owned memory, and the loan again. A sequence already on loan keeps it.
    if (DDS_OctetSeq_has_ownership(seq) && !DDS_OctetSeq_set_maximum(seq, 0)) return DDS_BOOLEAN_FALSE;
    if (n > static_cast<DDS_UnsignedLong>(limit)) {
        // Larger than the buffer: received whole, in memory the sequence owns.
        if (!own_with_length(seq, static_cast<DDS_Long>(n))) return DDS_BOOLEAN_FALSE;
    } else if (DDS_OctetSeq_has_ownership(seq) && !DDS_OctetSeq_loan_contiguous(seq, sample->dataBuffer, limit, limit)) {
        return DDS_BOOLEAN_FALSE;
    }
    sample->encapsulationHeader[0] = reader_data->lastHeader[0];
    sample->encapsulationHeader[1] = reader_data->lastHeader[1];
    // Only the identifier is kept in the separate header. In the inline layout the received
    // options survive in the first four bytes of the sequence.
    sample->encapsulationHeader[2] = 0;
    sample->encapsulationHeader[3] = 0;
    if (!DDS_OctetSeq_set_length(seq, static_cast<DDS_Long>(n))) return DDS_BOOLEAN_FALSE;
    DDS_Octet *data = DDS_OctetSeq_get_contiguous_buffer(seq);
    if (sample->headerSeparate) {
        return n == 0 || QELCdrStream_deserializePrimitiveArray(stream, data, n, DDS_TK_OCTET);
    }
    // The stream has already moved past the header, so its bytes come from lastHeader and the
    // stream supplies the rest. At least four bytes are certain here, because the inline layout is
    // chosen only after that check.
    memcpy(data, reader_data->lastHeader, kHeaderSize);
    return n == kHeaderSize || QELCdrStream_deserializePrimitiveArray(stream, data + kHeaderSize, n - kHeaderSize, DDS_TK_OCTET);
}

DDS_UnsignedLong ServiceTypePlugin_get_serialized_sample_max_size(PRESTypePluginEndpointData, DDS_Boolean,
                                                                 DDS_UnsignedShort, DDS_UnsignedLong)
{
    return ServiceTypePlugin_g_maxSerializedSize;
}

// The smallest sample is one payload byte, plus the header when asked for: 5 at alignment 0, 6 at
// alignment 1.
DDS_UnsignedLong ServiceTypePlugin_get_serialized_sample_min_size(PRESTypePluginEndpointData,
                                                                 DDS_Boolean include_encapsulation, DDS_UnsignedShort,
                                                                 DDS_UnsignedLong current_alignment)
{
    return include_encapsulation ? header_size(current_alignment) + 1 : 1;
}

// Counts the payload without its stored header, then adds the header for the current alignment, so
// it is never counted twice. An inline sample of 104 bytes gives 100 without encapsulation and 104
// with it at alignment 0. A null sample counts as an empty payload.
DDS_UnsignedLong ServiceTypePlugin_get_serialized_sample_size(PRESTypePluginEndpointData, DDS_Boolean include_encapsulation,
                                                             DDS_UnsignedShort encapsulation_id,
                                                             DDS_UnsignedLong current_alignment, const ServiceType *sample)
{
    if (!include_encapsulation) return sample != nullptr ? payload_length(sample) : 0;
    if (!supported_identifier(encapsulation_id)) return 1;
    return header_size(current_alignment) + (sample != nullptr ? payload_length(sample) : 0);
}

PRESTypePluginKeyKind ServiceTypePlugin_get_no_key_kind(PRESTypePluginEndpointData) { return PRES_TYPEPLUGIN_NO_KEY; }

PRESTypePluginKeyKind ServiceTypePlugin_get_user_key_kind(PRESTypePluginEndpointData) { return PRES_TYPEPLUGIN_USER_KEY; }

// The hash is copied from the sample's handle, not computed from its bytes, so the handle must be
// filled in before a keyed sample is used. A fresh sample yields the hash of the nil handle.
DDS_Boolean ServiceTypePlugin_instance_to_keyhash(PRESTypePluginEndpointData, DDS_KeyHash_t *key_hash,
                                                  const ServiceType *sample)
{
    if (key_hash == nullptr || sample == nullptr) return DDS_BOOLEAN_FALSE;
    memcpy(key_hash->value, sample->handle.keyHash.value, sizeof key_hash->value);
    key_hash->length = sample->handle.keyHash.length;
    return DDS_BOOLEAN_TRUE;
}

// Always refuses: the payload is never decoded, so no key can be drawn from serialized bytes.
DDS_Boolean ServiceTypePlugin_serialized_sample_to_keyhash(PRESTypePluginEndpointData, QELCdrStream *, DDS_KeyHash_t *,
                                                           DDS_Boolean, void *)
{
    return DDS_BOOLEAN_FALSE;
}

// Reports success without touching either object; the key's handle and bytes stay as they were.
// The reverse conversion below behaves the same way.
DDS_Boolean ServiceTypePlugin_instance_to_key(PRESTypePluginEndpointData, ServiceType *, const ServiceType *)
{
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean ServiceTypePlugin_key_to_instance(PRESTypePluginEndpointData, ServiceType *, const ServiceType *)
{
    return DDS_BOOLEAN_TRUE;
}

// Writes nothing to the stream and reports success, and its counterpart below consumes nothing, so
// the two agree on an empty serialized key.
DDS_Boolean ServiceTypePlugin_serialize_key(PRESTypePluginEndpointData, const ServiceType *, QELCdrStream *, DDS_Boolean,
                                            DDS_UnsignedShort, DDS_Boolean, void *)
{
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean ServiceTypePlugin_deserialize_key(PRESTypePluginEndpointData, ServiceType **, DDS_Boolean *, QELCdrStream *,
                                              DDS_Boolean, DDS_Boolean, void *)
{
    return DDS_BOOLEAN_TRUE;
}

// Uses the minimum sample size as the bound, one byte plus an optional header, which is ample for
// a key that serializes to nothing.
DDS_UnsignedLong ServiceTypePlugin_get_serialized_key_max_size(PRESTypePluginEndpointData ep,
                                                              DDS_Boolean include_encapsulation,
                                                              DDS_UnsignedShort encapsulation_id,
                                                              DDS_UnsignedLong current_alignment)
{
    return ServiceTypePlugin_get_serialized_sample_min_size(ep, include_encapsulation, encapsulation_id, current_alignment);
}

}  // extern "C"
