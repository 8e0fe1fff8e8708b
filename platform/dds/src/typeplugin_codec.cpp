// The codec of a type plug-in record (generated type support, class-mapped types): the record is
// attached to the participant (participant data) and to one writer-side and one reader-side
// endpoint data, through which samples are created, copied, serialised and deserialised with the
// record's own calls. XTypes information comes from the record's type code, so native peers
// match. Key hashes of received bytes come from the record's call when it has one and it
// succeeds, else from our CDR over the record's type code. A record without a type code (a type
// known only by name, whose samples the record holds as opaque bytes) announces no XTypes
// information and leaves the key hashes of received samples to the wire (the key hash each
// writer sends); its keyed-ness is the record's key kind. Writers and readers hand the record
// the plug-in data of their type-support QoS; writers that batch use a second writer endpoint
// data, attached with a non-zero flags word on the first such write.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "internal.hpp"
#include "vesk/types/cdr.h"
#include "vesk/types/typeobject.h"
#include "vesk/types/typeplugin.h"

namespace veskc {
namespace {

struct PluginCodec {
    PRESTypePlugin *plugin = nullptr;
    void (*release)(PRESTypePlugin *) = nullptr;
    PRESTypePluginParticipantData participant = nullptr;
    PRESTypePluginEndpointData writer = nullptr;
    PRESTypePluginEndpointData reader = nullptr;
    // writer endpoint data for batching writers, attached on first use under its mutex; once
    // attached, writes read it without taking the mutex
    std::mutex batching_mutex;
    std::atomic<PRESTypePluginEndpointData> batching_writer{nullptr};
    // the record's type code in the C layout: key hashes and key extraction from bytes
    QELXCdrInterpreterPrograms *bytes_programs = nullptr;
    int registrations = 1;
};

DDS_UnsignedShort encapsulation(const PluginCodec *c, DDS_Long rep)
{
    if (c->plugin->typeCode == nullptr) {
        // no type to tell final from appendable: plain CDR or XCDR2 in native order
        const bool le = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
        return rep == VESK_CODEC_XCDR2 ? (le ? QEL_CDR_ENCAPSULATION_ID_CDR2_LE : QEL_CDR_ENCAPSULATION_ID_CDR2_BE)
                                       : (le ? QEL_CDR_ENCAPSULATION_ID_CDR_LE : QEL_CDR_ENCAPSULATION_ID_CDR_BE);
    }
    return DDS_TypeCode_get_native_encapsulation(c->plugin->typeCode, rep == VESK_CODEC_XCDR2 ? DDS_XCDR2_DATA_REPRESENTATION
                                                                                             : DDS_XCDR_DATA_REPRESENTATION);
}

DDS_Boolean pl_extract_key(void *cd, const DDS_Octet *bytes, DDS_UnsignedLong length, DDS_Long rep, VESK_Bytes *out);

// The endpoint data a writer serializes with: the batching one for batching writers.
PRESTypePluginEndpointData writer_endpoint(PluginCodec *c, const VESK_CodecEndpoint *ep)
{
    if (ep == nullptr || !ep->batching) return c->writer;
    PRESTypePluginEndpointData attached = c->batching_writer.load(std::memory_order_acquire);
    if (attached != nullptr) return attached;
    std::lock_guard<std::mutex> g(c->batching_mutex);
    attached = c->batching_writer.load(std::memory_order_relaxed);
    if (attached == nullptr) {
        PRESTypePluginEndpointInfo info{PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER, 1, 1, 64};
        attached = c->plugin->onEndpointAttached(c->participant, &info, DDS_BOOLEAN_TRUE, nullptr);
        if (attached == nullptr) {
            VESKC_FAIL("type %s: the plug-in refused a batching writer endpoint",
                       c->plugin->endpointTypeName ? c->plugin->endpointTypeName : "?");
        }
        c->batching_writer.store(attached, std::memory_order_release);
    }
    return attached;
}

DDS_Boolean pl_serialize_for(void *cd, const VESK_CodecEndpoint *ep, const void *sample, DDS_Long rep,
                             DDS_Boolean key_only, VESK_Bytes *out, DDS_Octet *key_hash)
{
    auto *c = static_cast<PluginCodec *>(cd);
    const PRESTypePlugin *p = c->plugin;
    PRESTypePluginEndpointData writer = writer_endpoint(c, ep);
    if (writer == nullptr) return DDS_BOOLEAN_FALSE;
    void *plugin_data = ep != nullptr ? ep->plugin_data : nullptr;
    DDS_UnsignedShort id = encapsulation(c, rep);
    if (id == QEL_CDR_ENCAPSULATION_ID_INVALID) {
        VESKC_FAIL("type %s has no encapsulation for representation %d", p->endpointTypeName ? p->endpointTypeName : "?",
                   (int)rep);
        return DDS_BOOLEAN_FALSE;
    }
    DDS_UnsignedLong size = 0;
    if (key_only) {
        // The key of a sample: serialised whole by the record, then the key members read back
        // from those bytes. The sample is only ever read by the record's own calls, so records
        // whose samples are not laid out as the type code describes (opaque samples holding
        // serialized bytes) key their disposes and unregisters correctly too.
        VESK_Bytes full{};
        if (!pl_serialize_for(cd, ep, sample, rep, DDS_BOOLEAN_FALSE, &full, nullptr)) {
            free(full.data);
            return DDS_BOOLEAN_FALSE;
        }
        const DDS_Boolean ok = pl_extract_key(cd, full.data, full.length, rep, out);
        free(full.data);
        if (!ok) return DDS_BOOLEAN_FALSE;
    } else {
        size = p->getSerializedSampleSizeFnc ? p->getSerializedSampleSizeFnc(writer, DDS_BOOLEAN_TRUE, id, 0, sample) : 0;
        if (size == 0) {
            VESKC_FAIL("serialized size of a sample of %s", p->endpointTypeName ? p->endpointTypeName : "?");
            return DDS_BOOLEAN_FALSE;
        }
        out->data = static_cast<DDS_Octet *>(malloc(size));
        if (out->data == nullptr) return DDS_BOOLEAN_FALSE;
        QELCdrStream s;
        QELCdrStream_init(&s, reinterpret_cast<char *>(out->data), size);
        if (!p->serializeFnc(writer, sample, &s, DDS_BOOLEAN_TRUE, id, DDS_BOOLEAN_TRUE, plugin_data)) {
            VESKC_FAIL("serialize a sample of %s", p->endpointTypeName ? p->endpointTypeName : "?");
            return DDS_BOOLEAN_FALSE;
        }
        out->length = s.position;
    }
    if (key_hash != nullptr) {
        DDS_KeyHash_t kh{};
        bool ok = p->instanceToKeyHashFnc != nullptr && p->instanceToKeyHashFnc(writer, &kh, sample);
        if (!ok && c->bytes_programs != nullptr) {
            // from the bytes just written
            ok = QELXCdrInterpreter_serialized_sample_to_keyhash(c->bytes_programs, reinterpret_cast<const char *>(out->data),
                                                                 out->length, key_only, &kh);
        }
        if (!ok) return DDS_BOOLEAN_FALSE;
        memcpy(key_hash, kh.value, 16);
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean pl_serialize(void *cd, const void *sample, DDS_Long rep, DDS_Boolean key_only, VESK_Bytes *out,
                         DDS_Octet *key_hash)
{
    return pl_serialize_for(cd, nullptr, sample, rep, key_only, out, key_hash);
}

DDS_Boolean pl_deserialize_for(void *cd, const VESK_CodecEndpoint *ep, void *sample, const DDS_Octet *bytes,
                               DDS_UnsignedLong length, DDS_Boolean key_only)
{
    auto *c = static_cast<PluginCodec *>(cd);
    const PRESTypePlugin *p = c->plugin;
    QELCdrStream s;
    QELCdrStream_init(&s, const_cast<char *>(reinterpret_cast<const char *>(bytes)), length);
    void *target = sample;
    DDS_Boolean drop = DDS_BOOLEAN_FALSE;
    PRESTypePluginDeserializeFunction f = key_only ? p->deserializeKeyFnc : p->deserializeFnc;
    if (f == nullptr) return DDS_BOOLEAN_FALSE;
    return f(c->reader, &target, &drop, &s, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE, ep != nullptr ? ep->plugin_data : nullptr);
}

DDS_Boolean pl_deserialize(void *cd, void *sample, const DDS_Octet *bytes, DDS_UnsignedLong length, DDS_Boolean key_only)
{
    return pl_deserialize_for(cd, nullptr, sample, bytes, length, key_only);
}

DDS_Boolean pl_key_hash(void *cd, const DDS_Octet *bytes, DDS_UnsignedLong length, DDS_Boolean key_only, DDS_Octet hash[16])
{
    auto *c = static_cast<PluginCodec *>(cd);
    const PRESTypePlugin *p = c->plugin;
    DDS_KeyHash_t kh{};
    if (!key_only && p->serializedSampleToKeyHashFnc != nullptr) {
        QELCdrStream s;
        QELCdrStream_init(&s, const_cast<char *>(reinterpret_cast<const char *>(bytes)), length);
        if (p->serializedSampleToKeyHashFnc(c->reader, &s, &kh, DDS_BOOLEAN_TRUE, nullptr)) {
            memcpy(hash, kh.value, 16);
            return DDS_BOOLEAN_TRUE;
        }
    }
    // no call in the record, or it failed: our CDR over the record's type code
    if (!QELXCdrInterpreter_serialized_sample_to_keyhash(c->bytes_programs, reinterpret_cast<const char *>(bytes), length,
                                                         key_only, &kh))
        return DDS_BOOLEAN_FALSE;
    memcpy(hash, kh.value, 16);
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean pl_extract_key(void *cd, const DDS_Octet *bytes, DDS_UnsignedLong length, DDS_Long rep, VESK_Bytes *out)
{
    auto *c = static_cast<PluginCodec *>(cd);
    const QELXCdrInterpreterPrograms *ps = c->bytes_programs;
    if (ps == nullptr) return DDS_BOOLEAN_FALSE;  // no type code: the key's place in the bytes is unknown
    DDS_UnsignedLong size = QELXCdrInterpreter_get_sample_size(ps);
    void *s = calloc(1, size ? size : 1);
    if (s == nullptr) return DDS_BOOLEAN_FALSE;
    DDS_Boolean ok = QELXCdrInterpreter_initialize_sample(ps, s, DDS_BOOLEAN_FALSE);
    DDS_DataRepresentationId_t r = rep == VESK_CODEC_XCDR2 ? DDS_XCDR2_DATA_REPRESENTATION : DDS_XCDR_DATA_REPRESENTATION;
    DDS_UnsignedLong n = 0;
    ok = ok && QELXCdrInterpreter_from_cdr_buffer(ps, s, reinterpret_cast<const char *>(bytes), length, DDS_BOOLEAN_FALSE) &&
         QELXCdrInterpreter_key_to_cdr_buffer(ps, s, r, DDS_BOOLEAN_FALSE, nullptr, &n) && n > 0;
    if (ok) {
        out->data = static_cast<DDS_Octet *>(malloc(n));
        ok = out->data != nullptr &&
             QELXCdrInterpreter_key_to_cdr_buffer(ps, s, r, DDS_BOOLEAN_FALSE, reinterpret_cast<char *>(out->data), &n);
        if (ok) out->length = n;
    }
    QELXCdrInterpreter_finalize_sample(ps, s);
    free(s);
    return ok;
}

void *pl_create(void *cd)
{
    auto *c = static_cast<PluginCodec *>(cd);
    void *s = nullptr;
    if (c->plugin->createSampleFnc == nullptr || !c->plugin->createSampleFnc(c->reader, &s)) {
        VESKC_FAIL("create a sample of %s", c->plugin->endpointTypeName ? c->plugin->endpointTypeName : "?");
        return nullptr;
    }
    return s;
}

void pl_delete(void *cd, void *sample)
{
    auto *c = static_cast<PluginCodec *>(cd);
    if (sample != nullptr && c->plugin->destroySampleFnc != nullptr) c->plugin->destroySampleFnc(c->reader, sample);
}

DDS_Boolean pl_copy(void *cd, void *dst, const void *src)
{
    auto *c = static_cast<PluginCodec *>(cd);
    return c->plugin->copySampleFnc != nullptr ? c->plugin->copySampleFnc(c->reader, dst, src) : DDS_BOOLEAN_FALSE;
}

DDS_Boolean pl_type_info(void *cd, VESK_Bytes *info, VESK_Bytes *map)
{
    const DDS_TypeCode *tc = static_cast<PluginCodec *>(cd)->plugin->typeCode;
    if (tc == nullptr) return DDS_BOOLEAN_TRUE;  // nothing to announce: peers match by type name
    return type_info_of_typecode(tc, info, map);
}

void pl_finalize(void *cd)
{
    auto *c = static_cast<PluginCodec *>(cd);
    if (c->writer != nullptr && c->plugin->onEndpointDetached != nullptr) c->plugin->onEndpointDetached(c->writer);
    PRESTypePluginEndpointData batching = c->batching_writer.load();
    if (batching != nullptr && c->plugin->onEndpointDetached != nullptr) c->plugin->onEndpointDetached(batching);
    if (c->reader != nullptr && c->plugin->onEndpointDetached != nullptr) c->plugin->onEndpointDetached(c->reader);
    if (c->participant != nullptr && c->plugin->onParticipantDetached != nullptr) c->plugin->onParticipantDetached(c->participant);
    if (c->bytes_programs != nullptr) QELXCdrInterpreterPrograms_delete(c->bytes_programs);
    if (c->release != nullptr) c->release(c->plugin);
    delete c;
}

bool same_plugin(const PRESTypePlugin *a, const PRESTypePlugin *b)
{
    return a->typeCode == b->typeCode && a->serializeFnc == b->serializeFnc && a->deserializeFnc == b->deserializeFnc &&
           a->onParticipantAttached == b->onParticipantAttached && a->createSampleFnc == b->createSampleFnc;
}

} // namespace

bool plugin_codec_unregister_one(VESK_TypeCodec &codec)
{
    if (codec.finalize != pl_finalize) return false;
    auto *c = static_cast<PluginCodec *>(codec.codec_data);
    if (c->registrations <= 1) return false;
    c->registrations--;
    return true;
}

} // namespace veskc

using namespace veskc;

extern "C" {

DDS_ReturnCode_t DDS_DomainParticipant_register_type_pluginI(DDS_DomainParticipant *self, const char *type_name,
                                                            PRESTypePlugin *plugin, void *registration_data,
                                                            void (*release)(PRESTypePlugin *plugin))
{
    // The type code may be absent: a type known only by name (see the top of the file).
    if (self == nullptr || type_name == nullptr || type_name[0] == 0 || plugin == nullptr ||
        plugin->serializeFnc == nullptr || plugin->deserializeFnc == nullptr || plugin->createSampleFnc == nullptr ||
        plugin->destroySampleFnc == nullptr || plugin->getSerializedSampleSizeFnc == nullptr ||
        plugin->onParticipantAttached == nullptr || plugin->onEndpointAttached == nullptr) {
        VESKC_FAIL("bad parameter: register a type plug-in (null or incomplete record)");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    {
        std::lock_guard<std::recursive_mutex> g(tree_mutex());
        auto it = self->types.find(type_name);
        if (it != self->types.end()) {
            VESK_TypeCodec &have = it->second->codec;
            if (have.finalize == pl_finalize && same_plugin(static_cast<PluginCodec *>(have.codec_data)->plugin, plugin)) {
                // the same plug-in again: counted, and given back when unregistered as often
                static_cast<PluginCodec *>(have.codec_data)->registrations++;
                if (release != nullptr) release(plugin);
                return DDS_RETCODE_OK;
            }
            VESKC_FAIL("register type \"%s\": another type is registered under that name", type_name);
            return DDS_RETCODE_PRECONDITION_NOT_MET;
        }
    }
    auto *c = new (std::nothrow) PluginCodec;
    if (c == nullptr) return DDS_RETCODE_OUT_OF_RESOURCES;
    c->plugin = plugin;
    c->bytes_programs = plugin->typeCode != nullptr ? QELXCdrInterpreterPrograms_new(plugin->typeCode, nullptr) : nullptr;
    PRESTypePluginParticipantInfo pinfo{};
    pinfo.domain_id = DDS_DomainParticipant_get_domain_id(self);
    pinfo.participant_name = type_name;
    if (c->bytes_programs != nullptr || plugin->typeCode == nullptr)
        c->participant = plugin->onParticipantAttached(registration_data, &pinfo, DDS_BOOLEAN_TRUE, nullptr, plugin->typeCode);
    PRESTypePluginEndpointInfo winfo{PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER, 0, 1, 64};
    PRESTypePluginEndpointInfo rinfo{PRES_TYPEPLUGIN_ENDPOINT_KIND_READER, 0, 1, 64};
    if (c->participant != nullptr) {
        c->writer = plugin->onEndpointAttached(c->participant, &winfo, DDS_BOOLEAN_TRUE, nullptr);
        c->reader = plugin->onEndpointAttached(c->participant, &rinfo, DDS_BOOLEAN_TRUE, nullptr);
    }
    if (c->writer == nullptr || c->reader == nullptr) {
        VESKC_FAIL("register type \"%s\": the plug-in refused the participant or an endpoint", type_name);
        c->release = nullptr;  // the caller keeps its record on failure
        pl_finalize(c);
        return DDS_RETCODE_ERROR;
    }
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    VESK_TypeCodec codec{};
    codec.codec_data = c;
    const bool typed = plugin->typeCode != nullptr;
    if (typed) {
        codec.keyed = DDS_TypeCode_is_keyed(plugin->typeCode, &ex);
        const DDS_ExtensibilityKind ext = DDS_TypeCode_extensibility_kind(plugin->typeCode, &ex);
        codec.extensibility = ext == DDS_MUTABLE_EXTENSIBILITY      ? VESK_CODEC_MUTABLE
                              : ext == DDS_EXTENSIBLE_EXTENSIBILITY ? VESK_CODEC_APPENDABLE
                                                                    : VESK_CODEC_FINAL;
    } else {
        codec.keyed = plugin->getKeyKindFnc != nullptr && plugin->getKeyKindFnc(c->reader) != PRES_TYPEPLUGIN_NO_KEY;
        codec.extensibility = VESK_CODEC_FINAL;
    }
    codec.serialize = pl_serialize;
    codec.deserialize = pl_deserialize;
    codec.serialize_for = pl_serialize_for;
    codec.deserialize_for = pl_deserialize_for;
    // Untyped keyed records: no key_hash, the layer keys received samples by the wire's key hash.
    codec.key_hash = codec.keyed && typed ? pl_key_hash : nullptr;
    codec.extract_key = codec.keyed && typed ? pl_extract_key : nullptr;
    codec.create_sample = pl_create;
    codec.delete_sample = pl_delete;
    codec.copy_sample = plugin->copySampleFnc != nullptr ? pl_copy : nullptr;
    codec.type_info = pl_type_info;
    codec.type_code = plugin->typeCode;
    codec.finalize = pl_finalize;
    DDS_ReturnCode_t rc = DDS_DomainParticipant_register_type_codecI(self, type_name, &codec);
    if (rc != DDS_RETCODE_OK) {
        c->release = nullptr;
        pl_finalize(c);
        return rc;
    }
    c->release = release;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DomainParticipant_register_type(DDS_DomainParticipant *self, const char *type_name,
                                                     const PRESTypePlugin *plugin, void *registration_data)
{
    if (plugin == nullptr) {
        VESKC_FAIL("bad parameter: register a null type plug-in");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    PRESTypePlugin *copy = PRESTypePlugin_copy(plugin);
    if (copy == nullptr) return DDS_RETCODE_OUT_OF_RESOURCES;
    DDS_ReturnCode_t rc = DDS_DomainParticipant_register_type_pluginI(self, type_name, copy, registration_data, PRESTypePlugin_delete);
    if (rc != DDS_RETCODE_OK) PRESTypePlugin_delete(copy);
    return rc;
}

} // extern "C"
