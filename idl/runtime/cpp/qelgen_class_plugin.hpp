// Type plug-ins and CDR buffer functions of class-mapped types: the pieces every generated
// <T>Plugin_* function forwards to, written once here. The generated code only names the type,
// its sample and key holders, and (for keyed types) how the key members are copied.
#pragma once

#include <exception>
#include <new>

#include "vesk/core/heap.h"
#include "vesk/core/log.h"
#include "vesk/cpp2/type_support.hpp"
#include "vesk/types/cdr.h"
#include "vesk/types/typeplugin.h"

namespace qelgen::plugin {

// A maximum size the interpreter reports as unbounded (a member without bound).
constexpr DDS_UnsignedLong kUnboundedSize = QEL_CDR_MAX_SERIALIZED_SIZE_UNBOUNDED;
static_assert(kUnboundedSize == 0x7FFFFFFFu - 1024u);

// The first two words of a class-mapped record: the mapping's language tag and the version.
constexpr DDS_UnsignedLong kLanguageTag = 0x341D1D;
constexpr DDS_UnsignedLong kPluginVersion = 2;

// Encapsulation asked for the key-hash size and the writer pool's sample size (little-endian XCDR2).
constexpr DDS_UnsignedShort kKeyHashEncapsulation = QEL_CDR_ENCAPSULATION_ID_CDR2_LE;

constexpr PRESTypePluginKeyKind kNoKey = PRES_TYPEPLUGIN_NO_KEY;
constexpr PRESTypePluginKeyKind kUserKey = PRES_TYPEPLUGIN_USER_KEY;

template <typename T>
const QELXCdrInterpreterPrograms *conversion_programs() noexcept
{
    try {
        return qel::xcdr::ConversionPrograms<T>::get_instance().get();
    } catch (...) {
        return nullptr;
    }
}

// Maximum serialized size of T (with header when asked), key only or whole; 0 when the programs
// of T cannot be built. The size depends on the type alone, so every type's size functions share
// the conversion programs, whatever endpoint data they are called with.
template <typename T>
DDS_UnsignedLong max_serialized_size(DDS_Boolean include_encapsulation, DDS_UnsignedShort encapsulation_id,
                                     DDS_Boolean key_only) noexcept
{
    const QELXCdrInterpreterPrograms *programs = conversion_programs<T>();
    if (programs == nullptr) return 0;
    DDS_UnsignedLong size = QELXCdrInterpreter_get_max_serialized_size(programs, include_encapsulation,
                                                                      encapsulation_id, key_only);
    return size >= kUnboundedSize ? kUnboundedSize : size;
}

// An enumeration is a 4-byte integer: padding to 4 from the current alignment (from 0 after a
// header), then 4 bytes. Never unbounded.
inline DDS_UnsignedLong enum_max_serialized_size(DDS_Boolean include_encapsulation, DDS_UnsignedLong current_alignment) noexcept
{
    const DDS_UnsignedLong header = include_encapsulation ? 4 : 0;
    const DDS_UnsignedLong position = include_encapsulation ? 0 : current_alignment;
    return header + (4 - position % 4) % 4 + 4;
}

template <typename T>
DDS_UnsignedLong max_key_size_for_keyhash() noexcept
{
    const QELXCdrInterpreterPrograms *programs = conversion_programs<T>();
    if (programs == nullptr) return 0;
    DDS_UnsignedLong size = QELXCdrInterpreter_get_max_key_size_for_keyhash(programs);
    return size >= kUnboundedSize ? kUnboundedSize : size;
}

// Participant data holding the programs of T built with the plug-in property (the class binding's
// external member accessor); given back to the factory's list at detachment.
template <typename T>
PRESTypePluginParticipantData on_participant_attached(const PRESTypePluginParticipantInfo *info) noexcept
{
    try {
        const DDS_TypeCode *tc = qel::topic::native_type_code<T>::get();
        // No type code here: the default data would assert programs with the default property.
        auto *pd = static_cast<PRESTypePluginDefaultParticipantData *>(PRESTypePluginDefaultParticipantData_new(info, nullptr));
        if (pd == nullptr) return nullptr;
        pd->type_code = tc;
        QELXCdrProgramProperty property = qel::topic::interpreter::detail::PropertyConfigurator::plugin_property();
        pd->programs = DDS_TypeCodeFactory_assert_programs_in_global_list_w_property(DDS_TypeCodeFactory_get_instance(), tc,
                                                                                     &property, QEL_XCDR_PROGRAM_MASK_ALL);
        if (pd->programs == nullptr) {
            PRESTypePluginDefaultParticipantData_delete(pd);
            return nullptr;
        }
        return pd;
    } catch (...) {
        return nullptr;
    }
}

inline void on_participant_detached(PRESTypePluginParticipantData participant_data) noexcept
{
    // The default data gives its programs back to the factory's list when deleted.
    PRESTypePluginDefaultParticipantData_delete(participant_data);
}

// How a writer's sample pool is sized: by the type's maximum serialized size, or without a fixed
// size (0: each sample is sized on its own), for types whose samples carry one branch of a union
// and so stay far below the maximum.
enum class WriterPool { sized, unsized };

// Endpoint data with T's sample (and key) holders; keyed types get the key-hash stream, writers
// their sample pool.
template <typename T>
PRESTypePluginEndpointData on_endpoint_attached(PRESTypePluginParticipantData participant_data,
                                                const PRESTypePluginEndpointInfo *info,
                                                PRESTypePluginDefaultEndpointDataCreateSampleFunction create_sample,
                                                PRESTypePluginDefaultEndpointDataDestroySampleFunction destroy_sample,
                                                PRESTypePluginDefaultEndpointDataCreateSampleFunction create_key,
                                                PRESTypePluginDefaultEndpointDataDestroySampleFunction destroy_key,
                                                WriterPool pool = WriterPool::sized) noexcept
{
    if (participant_data == nullptr) return nullptr;
    PRESTypePluginEndpointData ep = PRESTypePluginDefaultEndpointData_new(participant_data, info, create_sample, destroy_sample,
                                                                          create_key, destroy_key);
    if (ep == nullptr) return nullptr;
    if (create_key != nullptr) {
        DDS_UnsignedLong key_size = PRESTypePlugin_interpretedGetSerializedKeyMaxSizeForKeyhash(ep, kKeyHashEncapsulation, 0);
        if (key_size >= kUnboundedSize) key_size = kUnboundedSize;
        if (!PRESTypePluginDefaultEndpointData_createMD5StreamWithInfo(ep, info, key_size)) {
            PRESTypePluginDefaultEndpointData_delete(ep);
            return nullptr;
        }
    }
    if (info != nullptr && info->endpointKind == PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER &&
        !PRESTypePluginDefaultEndpointData_createWriterPool(
            ep, info,
            pool == WriterPool::unsized ? 0 : max_serialized_size<T>(DDS_BOOLEAN_TRUE, kKeyHashEncapsulation, DDS_BOOLEAN_FALSE))) {
        PRESTypePluginDefaultEndpointData_delete(ep);
        return nullptr;
    }
    return ep;
}

// The record of a topic type T, from the middleware's heap; null when none is obtained or the
// type code of T cannot be had. Entries the class mapping does not fill stay empty.
template <typename T>
PRESTypePlugin *new_record(const char *type_name, bool keyed) noexcept
{
    PRESTypePlugin *p = nullptr;
    if (!QELOsapiHeap_allocateStructure(&p, struct PRESTypePlugin)) return nullptr;
    try {
        p->typeCode = qel::topic::native_type_code<T>::get();
    } catch (...) {
        QELOsapiHeap_freeStructure(p);
        return nullptr;
    }
    p->createSampleFnc = PRESTypePluginDefaultEndpointData_createSample;
    p->destroySampleFnc = PRESTypePluginDefaultEndpointData_deleteSample;
    p->serializeFnc = PRESTypePlugin_interpretedSerialize;
    p->deserializeFnc = PRESTypePlugin_interpretedDeserializeWithAlloc;
    p->getSampleFnc = PRESTypePluginDefaultEndpointData_getSample;
    p->getSerializedSampleMinSizeFnc = PRESTypePlugin_interpretedGetSerializedSampleMinSize;
    p->getSerializedSampleSizeFnc = PRESTypePlugin_interpretedGetSerializedSampleSize;
    if (keyed) {
        p->instanceToKeyHashFnc = PRESTypePlugin_interpretedInstanceToKeyHash;
        p->getKeyFnc = PRESTypePluginDefaultEndpointData_getKey;
        p->returnKeyFnc = PRESTypePluginDefaultEndpointData_returnKey;
        p->serializeKeyFnc = PRESTypePlugin_interpretedSerializeKey;
        p->deserializeKeySampleFnc = PRESTypePlugin_interpretedDeserializeKey;
    }
    p->getBufferFnc = PRESTypePluginDefaultEndpointData_getBuffer;
    p->returnBufferFnc = PRESTypePluginDefaultEndpointData_returnBuffer;
    p->reservedWord1 = kLanguageTag;
    p->reservedWord2 = kPluginVersion;
    p->endpointTypeName = type_name;  // static: never freed with the record
    return p;
}

// A sample handed back to the endpoint's pool is reset to its defaults first (optional members
// released, every union branch reset, discriminators at their default), so that no sample waits
// in the pool holding another's data. A failed reset is logged under the plug-in function's name;
// the sample goes back to the pool all the same.
template <typename T>
void return_sample(PRESTypePluginEndpointData ep, void *sample, void *handle, const char *function)
{
    if (sample != nullptr) {
        try {
            dds::topic::topic_type_support<T>::reset_sample(*static_cast<T *>(sample));
        } catch (const std::exception &e) {
            QELLogMessage_printWithParams(QEL_LOG_BIT_EXCEPTION, QEL_LOG_BIT_EXCEPTION, 0, __FILE__, __LINE__, function,
                                          &QEL_LOG_ANY_FAILURE_ss, "exception: ", e.what());
        }
    }
    PRESTypePluginDefaultEndpointData_returnSample(ep, sample, handle);
}

inline void delete_record(PRESTypePlugin *plugin) noexcept
{
    // The type code and the type name are static; only the record itself is given back.
    if (plugin != nullptr) QELOsapiHeap_freeStructure(plugin);
}

// The key hash of a serialized sample, read by the interpreter from the sample's key members into
// one of the endpoint's key holders. Endpoint data without key holders of its own gives 0 without
// reading the stream.
inline DDS_Boolean serialized_sample_to_keyhash(PRESTypePluginEndpointData ep, QELCdrStream *stream, DDS_KeyHash_t *key_hash,
                                                DDS_Boolean deserialize_encapsulation, void *qos) noexcept
{
    if (!PRESTypePluginDefaultEndpointData_hasKeyFactory(ep)) return DDS_BOOLEAN_FALSE;
    return PRESTypePlugin_interpretedSerializedSampleToKeyHash(ep, stream, key_hash, deserialize_encapsulation, qos);
}

} // namespace qelgen::plugin
