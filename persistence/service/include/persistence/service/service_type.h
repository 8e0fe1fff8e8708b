/* The opaque sample type of service topics.
 *
 * The service stores and republishes samples of user types it does not know. A ServiceType holds
 * one sample as the serialized bytes the application's writer sent, with their encapsulation
 * header; it is never decoded. ServiceTypeTypeSupport_register_type registers it (unkeyed) under
 * any type name with the type code in ServiceType_g_typeCode, so that the service's readers and
 * writers match the applications' endpoints; ServiceKeyedTypeTypeSupport_register_type registers
 * the keyed variant, whose key hash is the instance handle stored in the sample.
 *
 * Plug-in data given through the endpoints' type-support QoS:
 *   - readers: a ServiceTypeReaderPluginData; deserialize records the header of every sample in
 *     its last header;
 *   - writers: a 4-byte header (ServiceTypeWriterPluginData). Marked writer endpoints (writers
 *     attached with a non-zero endpoint flags word: the batching writers, whose header the
 *     service refreshes from its reader's last header before each write) write that header;
 *     every other endpoint writes the header stored in the sample. */
#ifndef PERSISTENCE_SERVICE_SERVICE_TYPE_H
#define PERSISTENCE_SERVICE_SERVICE_TYPE_H

#include "persistence/common/export.h"
#include "vesk/dds/domain.h"
#include "vesk/dds/infrastructure.h"
#include "vesk/types/sequence.h"
#include "vesk/types/typeplugin.h"

VESK_EXTERN_C_BEGIN

typedef struct ServiceType {
    DDS_InstanceHandle_t handle;      /* the keyed variant's key hash; DDS_HANDLE_NIL when created */
    DDS_Boolean headerSeparate;       /* false: serializedData starts with the 4 header bytes */
    DDS_Octet encapsulationHeader[4]; /* identifier as on the wire, options; used when separate */
    DDS_OctetSeq serializedData;      /* owns its memory or is loaned dataBuffer */
    DDS_Octet *dataBuffer;            /* buffer-limit sized, allocated on the first deserialize */
} ServiceType;

typedef ServiceType ServiceKeyedType;

/* Plug-in data of a reader endpoint. */
typedef struct ServiceTypeReaderPluginData {
    DDS_Long bufferLimit;            /* largest sample kept in the preallocated buffer */
    DDS_Long maxSampleSize;          /* not read by the plug-in */
    DDS_Octet lastHeader[4];         /* header of the last deserialized sample, as received */
} ServiceTypeReaderPluginData;

/* Plug-in data of a writer endpoint: the header marked writers write. */
typedef struct ServiceTypeWriterPluginData {
    DDS_Octet header[4];
} ServiceTypeWriterPluginData;

/* The type code the next registration hands to the platform. */
DURNEL_API extern const DDS_TypeCode *ServiceType_g_typeCode;
/* The maximum serialized size reported for every sample. */
DURNEL_API extern DDS_UnsignedLong ServiceTypePlugin_g_maxSerializedSize;

DURNEL_API DDS_ReturnCode_t ServiceTypeTypeSupport_register_type(DDS_DomainParticipant *participant, const char *type_name);
DURNEL_API DDS_ReturnCode_t ServiceKeyedTypeTypeSupport_register_type(DDS_DomainParticipant *participant,
                                                                      const char *type_name);

DURNEL_API ServiceType *ServiceTypePluginSupport_create_data(void);
DURNEL_API void ServiceTypePluginSupport_destroy_data(ServiceType *sample);
DURNEL_API ServiceType *ServiceTypePluginSupport_create_key(void);
DURNEL_API void ServiceTypePluginSupport_delete_key(ServiceType *key);
DURNEL_API void ServiceType_finalize_ex(ServiceType *sample);
DURNEL_API DDS_Boolean ServiceType_copy(ServiceType *dst, const ServiceType *src);
DURNEL_API DDS_Boolean ServiceTypePlugin_copy(PRESTypePluginEndpointData ep, ServiceType *dst, const ServiceType *src);

DURNEL_API PRESTypePluginParticipantData ServiceTypePlugin_on_participant_attached(
    void *registration_data, const PRESTypePluginParticipantInfo *participant_info, DDS_Boolean top_level_registration,
    void *container_plugin_context, const DDS_TypeCode *type_code);
DURNEL_API void ServiceTypePlugin_on_participant_detached(PRESTypePluginParticipantData participant_data);
DURNEL_API PRESTypePluginEndpointData ServiceTypePlugin_on_endpoint_attached(PRESTypePluginParticipantData participant_data,
                                                                             const PRESTypePluginEndpointInfo *endpoint_info,
                                                                             DDS_Boolean top_level_registration,
                                                                             void *container_plugin_context);
DURNEL_API void ServiceTypePlugin_on_endpoint_detached(PRESTypePluginEndpointData endpoint_data);
/* Whether the endpoint was marked at attach time. */
DURNEL_API DDS_Boolean ServiceTypePlugin_is_endpoint_marked(PRESTypePluginEndpointData endpoint_data);

DURNEL_API DDS_Boolean ServiceTypePlugin_serialize(PRESTypePluginEndpointData ep, const ServiceType *sample,
                                                   QELCdrStream *stream, DDS_Boolean serialize_encapsulation,
                                                   DDS_UnsignedShort encapsulation_id, DDS_Boolean serialize_sample,
                                                   void *plugin_data);
DURNEL_API DDS_Boolean ServiceTypePlugin_deserialize(PRESTypePluginEndpointData ep, ServiceType **sample,
                                                     DDS_Boolean *drop_sample, QELCdrStream *stream,
                                                     DDS_Boolean deserialize_encapsulation,
                                                     DDS_Boolean deserialize_sample, void *plugin_data);

DURNEL_API DDS_UnsignedLong ServiceTypePlugin_get_serialized_sample_max_size(PRESTypePluginEndpointData ep,
                                                                            DDS_Boolean include_encapsulation,
                                                                            DDS_UnsignedShort encapsulation_id,
                                                                            DDS_UnsignedLong current_alignment);
DURNEL_API DDS_UnsignedLong ServiceTypePlugin_get_serialized_sample_min_size(PRESTypePluginEndpointData ep,
                                                                            DDS_Boolean include_encapsulation,
                                                                            DDS_UnsignedShort encapsulation_id,
                                                                            DDS_UnsignedLong current_alignment);
DURNEL_API DDS_UnsignedLong ServiceTypePlugin_get_serialized_sample_size(PRESTypePluginEndpointData ep,
                                                                        DDS_Boolean include_encapsulation,
                                                                        DDS_UnsignedShort encapsulation_id,
                                                                        DDS_UnsignedLong current_alignment,
                                                                        const ServiceType *sample);

DURNEL_API PRESTypePluginKeyKind ServiceTypePlugin_get_no_key_kind(PRESTypePluginEndpointData ep);
DURNEL_API PRESTypePluginKeyKind ServiceTypePlugin_get_user_key_kind(PRESTypePluginEndpointData ep);

/* Keyed variant. */
DURNEL_API DDS_Boolean ServiceTypePlugin_instance_to_keyhash(PRESTypePluginEndpointData ep, DDS_KeyHash_t *key_hash,
                                                             const ServiceType *sample);
DURNEL_API DDS_Boolean ServiceTypePlugin_serialized_sample_to_keyhash(PRESTypePluginEndpointData ep, QELCdrStream *stream,
                                                                      DDS_KeyHash_t *key_hash,
                                                                      DDS_Boolean deserialize_encapsulation,
                                                                      void *plugin_data);
DURNEL_API DDS_Boolean ServiceTypePlugin_instance_to_key(PRESTypePluginEndpointData ep, ServiceType *key,
                                                         const ServiceType *instance);
DURNEL_API DDS_Boolean ServiceTypePlugin_key_to_instance(PRESTypePluginEndpointData ep, ServiceType *instance,
                                                         const ServiceType *key);
DURNEL_API DDS_Boolean ServiceTypePlugin_serialize_key(PRESTypePluginEndpointData ep, const ServiceType *sample,
                                                       QELCdrStream *stream, DDS_Boolean serialize_encapsulation,
                                                       DDS_UnsignedShort encapsulation_id, DDS_Boolean serialize_key,
                                                       void *plugin_data);
DURNEL_API DDS_Boolean ServiceTypePlugin_deserialize_key(PRESTypePluginEndpointData ep, ServiceType **sample,
                                                         DDS_Boolean *drop_sample, QELCdrStream *stream,
                                                         DDS_Boolean deserialize_encapsulation,
                                                         DDS_Boolean deserialize_key, void *plugin_data);
DURNEL_API DDS_UnsignedLong ServiceTypePlugin_get_serialized_key_max_size(PRESTypePluginEndpointData ep,
                                                                         DDS_Boolean include_encapsulation,
                                                                         DDS_UnsignedShort encapsulation_id,
                                                                         DDS_UnsignedLong current_alignment);

VESK_EXTERN_C_END

#endif
