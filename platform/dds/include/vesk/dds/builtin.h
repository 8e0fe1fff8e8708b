/* Builtin topics: the participant, publication and subscription data that discovery delivers,
 * read through the builtin subscriber's readers (DDS_DomainParticipant_get_builtin_subscriber,
 * DDS_Subscriber_lookup_datareader with the topic names below). A read or take returns pointers
 * to these records.
 *
 * Members the wire does not carry take documented defaults: locators, transport info and
 * builtin-endpoint masks are empty/zero; product_version is the platform's own for peers that
 * announce it in user_data (see platform/README.md) and zero otherwise; virtual_guid is the
 * virtual GUID an endpoint of this platform announces (durable-history writers), else the key.
 * Plain C: plug-ins written in C include it. */
#ifndef VESK_DDS_BUILTIN_H
#define VESK_DDS_BUILTIN_H

#include "vesk/core/basic_types.h"
#include "vesk/dds/export.h"
#include "vesk/dds/infrastructure.h"
#include "vesk/types/dynamicdata.h"
#include "vesk/types/sequence.h"
#include "vesk/types/typecode.h"
#include "vesk/types/typeobject.h"
#include "vesk/xml/qos.h"

VESK_EXTERN_C_BEGIN

#define DDS_PARTICIPANT_TOPIC_NAME "DCPSParticipant"
#define DDS_PUBLICATION_TOPIC_NAME "DCPSPublication"
#define DDS_SUBSCRIPTION_TOPIC_NAME "DCPSSubscription"
/* Topic of the durable-subscription announcements (one virtual subscription per sample). The
 * platform announces none yet; services compare discovered topic names with it. */
#define DDS_VIRTUAL_SUBSCRIPTION_TOPIC_NAME "DCPSVirtualSubscription"
#define DDS_PARTICIPANT_TYPE_NAME "DDS_ParticipantBuiltinTopicData"
#define DDS_PUBLICATION_TYPE_NAME "DDS_PublicationBuiltinTopicData"
#define DDS_SUBSCRIPTION_TYPE_NAME "DDS_SubscriptionBuiltinTopicData"
/* The names of the records' type codes (the standard types of module DDS). */
#define DDS_PARTICIPANT_TYPE_CODE_NAME "DDS::ParticipantBuiltinTopicData"
#define DDS_PUBLICATION_TYPE_CODE_NAME "DDS::PublicationBuiltinTopicData"
#define DDS_SUBSCRIPTION_TYPE_CODE_NAME "DDS::SubscriptionBuiltinTopicData"

typedef struct DDS_ProtocolVersion_t {
    DDS_Octet major;
    DDS_Octet minor;
} DDS_ProtocolVersion_t;

typedef struct DDS_VendorId_t {
    DDS_Octet vendorId[2];
} DDS_VendorId_t;

typedef struct DDS_Locator_t {
    DDS_Long kind;
    DDS_UnsignedLong port;
    DDS_Octet address[16];
} DDS_Locator_t;

VESKC_API extern const DDS_SeqElementOps DDS_g_seq_ops_locator;
DDS_SEQUENCE_DECLARE(DDS_LocatorSeq, DDS_Locator_t, &DDS_g_seq_ops_locator)

typedef struct DDS_TransportInfo_t {
    DDS_Long class_id;
    DDS_Long message_size_max;
} DDS_TransportInfo_t;

VESKC_API extern const DDS_SeqElementOps DDS_g_seq_ops_transport_info;
DDS_SEQUENCE_DECLARE(DDS_TransportInfoSeq, DDS_TransportInfo_t, &DDS_g_seq_ops_transport_info)

/* A publication's locator filters: each filter expression with the locators it selects, under
 * the name of the filter class. This wire never carries them: received records hold an empty
 * policy (no filter name, no filters). */
typedef struct DDS_LocatorFilter_t {
    DDS_LocatorSeq locators;
    char *filter_expression;
} DDS_LocatorFilter_t;

VESKC_API extern const DDS_SeqElementOps DDS_g_seq_ops_locator_filter;
DDS_SEQUENCE_DECLARE(DDS_LocatorFilterSeq, DDS_LocatorFilter_t, &DDS_g_seq_ops_locator_filter)

typedef struct DDS_LocatorFilterQosPolicy {
    DDS_LocatorFilterSeq locator_filters;
    char *filter_name;
} DDS_LocatorFilterQosPolicy;

typedef struct DDS_ContentFilterProperty_t {
    char *content_filtered_topic_name;
    char *related_topic_name;
    char *filter_class_name;
    char *filter_expression;
    DDS_StringSeq expression_parameters;
} DDS_ContentFilterProperty_t;

typedef struct DDS_ParticipantBuiltinTopicData {
    DDS_BuiltinTopicKey_t key;
    DDS_UserDataQosPolicy user_data;
    /* Propagated properties (carried in the platform's user_data encoding). */
    DDS_PropertyQosPolicy property;
    DDS_ProtocolVersion_t rtps_protocol_version;
    DDS_VendorId_t rtps_vendor_id;
    DDS_UnsignedLong dds_builtin_endpoints;
    DDS_LocatorSeq metatraffic_unicast_locators;
    DDS_LocatorSeq metatraffic_multicast_locators;
    DDS_LocatorSeq default_unicast_locators;
    DDS_LocatorSeq default_multicast_locators;
    DDS_Duration_t lease_duration;
    struct {
        DDS_Char major;
        DDS_Char minor;
        DDS_Char release;
        DDS_Char revision;
    } product_version;
    DDS_PartitionQosPolicy partition;
    DDS_EntityNameQosPolicy participant_name;
    DDS_DomainId_t domain_id;
    DDS_TransportInfoSeq transport_info;
    DDS_Duration_t reachability_lease_duration;
    DDS_UnsignedLong vendor_builtin_endpoints;
    DDS_ServiceQosPolicy service;
    DDS_Boolean partial_configuration;
    /* Extended builtin-endpoint mask; zero on this wire. */
    DDS_UnsignedLong available_builtin_endpoints_ext;
} DDS_ParticipantBuiltinTopicData;

typedef struct DDS_PublicationBuiltinTopicData {
    DDS_BuiltinTopicKey_t key;
    DDS_BuiltinTopicKey_t participant_key;
    DDS_BuiltinTopicKey_t publisher_key;
    char *topic_name;
    char *type_name;
    /* Type code (a DDS_TypeCode *) from XTypes type discovery, or from this process's registry
     * for its own endpoints; null when the type is unknown. Valid while the participant that
     * delivered the sample exists. */
    const void *type_code;
    /* The XTypes TypeInformation (XCDR2) announced with the endpoint; empty when none. */
    DDS_OctetSeq type_information;
    DDS_Long max_serialized_sample_size;
    DDS_DurabilityQosPolicy durability;
    DDS_DurabilityServiceQosPolicy durability_service;
    DDS_DeadlineQosPolicy deadline;
    DDS_LatencyBudgetQosPolicy latency_budget;
    DDS_LivelinessQosPolicy liveliness;
    DDS_ReliabilityQosPolicy reliability;
    DDS_LifespanQosPolicy lifespan;
    DDS_UserDataQosPolicy user_data;
    DDS_OwnershipQosPolicy ownership;
    DDS_OwnershipStrengthQosPolicy ownership_strength;
    DDS_DestinationOrderQosPolicy destination_order;
    DDS_PresentationQosPolicy presentation;
    DDS_PartitionQosPolicy partition;
    DDS_TopicDataQosPolicy topic_data;
    DDS_GroupDataQosPolicy group_data;
    DDS_DataRepresentationQosPolicy representation;
    DDS_PropertyQosPolicy property;
    DDS_LocatorSeq unicast_locators;
    DDS_GUID_t virtual_guid;
    DDS_ServiceQosPolicy service;
    DDS_ProtocolVersion_t rtps_protocol_version;
    DDS_VendorId_t rtps_vendor_id;
    struct {
        DDS_Char major;
        DDS_Char minor;
        DDS_Char release;
        DDS_Char revision;
    } product_version;
    DDS_Boolean disable_positive_acks;
    DDS_EntityNameQosPolicy publication_name;
    /* The type as a type object, owned by the record (freed by _finalize, copied by _copy); null
     * when none was set. Discovery fills type_code; a record rebuilt from a recording holds this. */
    DDS_TypeObject *type;
    DDS_LocatorFilterQosPolicy locator_filter;
} DDS_PublicationBuiltinTopicData;

typedef struct DDS_SubscriptionBuiltinTopicData {
    DDS_BuiltinTopicKey_t key;
    DDS_BuiltinTopicKey_t participant_key;
    DDS_BuiltinTopicKey_t subscriber_key;
    char *topic_name;
    char *type_name;
    const void *type_code;
    DDS_OctetSeq type_information;
    DDS_DurabilityQosPolicy durability;
    DDS_DeadlineQosPolicy deadline;
    DDS_LatencyBudgetQosPolicy latency_budget;
    DDS_LivelinessQosPolicy liveliness;
    DDS_ReliabilityQosPolicy reliability;
    DDS_OwnershipQosPolicy ownership;
    DDS_DestinationOrderQosPolicy destination_order;
    DDS_UserDataQosPolicy user_data;
    DDS_TimeBasedFilterQosPolicy time_based_filter;
    DDS_PresentationQosPolicy presentation;
    DDS_PartitionQosPolicy partition;
    DDS_TopicDataQosPolicy topic_data;
    DDS_GroupDataQosPolicy group_data;
    DDS_TypeConsistencyEnforcementQosPolicy type_consistency;
    DDS_DataRepresentationQosPolicy representation;
    DDS_PropertyQosPolicy property;
    DDS_LocatorSeq unicast_locators;
    DDS_LocatorSeq multicast_locators;
    DDS_ContentFilterProperty_t content_filter_property;
    DDS_GUID_t virtual_guid;
    DDS_ServiceQosPolicy service;
    DDS_ProtocolVersion_t rtps_protocol_version;
    DDS_VendorId_t rtps_vendor_id;
    struct {
        DDS_Char major;
        DDS_Char minor;
        DDS_Char release;
        DDS_Char revision;
    } product_version;
    DDS_Boolean disable_positive_acks;
    DDS_EntityNameQosPolicy subscription_name;
} DDS_SubscriptionBuiltinTopicData;

/* _initialize zeroes the record (sequences empty and able to grow) and sets defaults; _finalize releases owned strings and sequences; _copy
 * makes a deep copy (type_code is shared). Return codes as the QoS operations. */
VESKC_API DDS_ReturnCode_t DDS_ParticipantBuiltinTopicData_initialize(DDS_ParticipantBuiltinTopicData *self);
VESKC_API DDS_ReturnCode_t DDS_ParticipantBuiltinTopicData_finalize(DDS_ParticipantBuiltinTopicData *self);
VESKC_API DDS_ReturnCode_t DDS_ParticipantBuiltinTopicData_copy(DDS_ParticipantBuiltinTopicData *dst,
                                                               const DDS_ParticipantBuiltinTopicData *src);
VESKC_API DDS_ReturnCode_t DDS_PublicationBuiltinTopicData_initialize(DDS_PublicationBuiltinTopicData *self);
VESKC_API DDS_ReturnCode_t DDS_PublicationBuiltinTopicData_finalize(DDS_PublicationBuiltinTopicData *self);
VESKC_API DDS_ReturnCode_t DDS_PublicationBuiltinTopicData_copy(DDS_PublicationBuiltinTopicData *dst,
                                                               const DDS_PublicationBuiltinTopicData *src);
VESKC_API DDS_ReturnCode_t DDS_SubscriptionBuiltinTopicData_initialize(DDS_SubscriptionBuiltinTopicData *self);
VESKC_API DDS_ReturnCode_t DDS_SubscriptionBuiltinTopicData_finalize(DDS_SubscriptionBuiltinTopicData *self);
VESKC_API DDS_ReturnCode_t DDS_SubscriptionBuiltinTopicData_copy(DDS_SubscriptionBuiltinTopicData *dst,
                                                                const DDS_SubscriptionBuiltinTopicData *src);

/* The records as samples of the standard builtin-topic types, so that discovery data can be
 * written to an ordinary topic (routed into another domain, stored): the type codes describe
 * the standard DDS structures (module DDS, final, the standard members only, in the standard
 * order) with the key `key` of type DDS::BuiltinTopicKey_t {long value[4]}, the GUID as four
 * 32-bit words in network order (the key hash of an instance is the GUID). The type codes are
 * made once and live as long as the process; never delete them. Null only when out of memory. */
VESKC_API const DDS_TypeCode *DDS_ParticipantBuiltinTopicData_get_typecode(void);
VESKC_API const DDS_TypeCode *DDS_PublicationBuiltinTopicData_get_typecode(void);
VESKC_API const DDS_TypeCode *DDS_SubscriptionBuiltinTopicData_get_typecode(void);
/* The type code of a record by its registered type name (DDS_*_TYPE_NAME) or its type code's
 * name (DDS_*_TYPE_CODE_NAME); null for any other name. */
VESKC_API const DDS_TypeCode *DDS_BuiltinTopicData_lookup_typecodeI(const char *type_name);
/* Writes the standard members of a record into `data`, a dynamic-data sample of the record's
 * type code (cleared first). The vendor members (properties, locators, the type, names, ...) have
 * no place there and are left out; enumeration values the standard enumerations lack (such as
 * the highest-offered presentation scope) become the first enumerator. BAD_PARAMETER for a null
 * argument or a sample of another type code. */
VESKC_API DDS_ReturnCode_t DDS_ParticipantBuiltinTopicData_to_dynamic_data(const DDS_ParticipantBuiltinTopicData *self,
                                                                          DDS_DynamicData *data);
VESKC_API DDS_ReturnCode_t DDS_PublicationBuiltinTopicData_to_dynamic_data(const DDS_PublicationBuiltinTopicData *self,
                                                                          DDS_DynamicData *data);
VESKC_API DDS_ReturnCode_t DDS_SubscriptionBuiltinTopicData_to_dynamic_data(const DDS_SubscriptionBuiltinTopicData *self,
                                                                           DDS_DynamicData *data);
/* Streams and topics registered under a record's type name (DDS_*_TYPE_NAME) carry the records
 * themselves, as the builtin readers hand them out; those registered under the type codes' names
 * (DDS_*_TYPE_CODE_NAME) carry dynamic data. This gives the builtin topic whose records
 * `type_name` names ("DCPSPublication" for DDS_PUBLICATION_TYPE_NAME, ...), or null for any other
 * name. */
VESKC_API const char *DDS_BuiltinTopicData_topic_of_record_typeI(const char *type_name);
/* The form of DDS_*BuiltinTopicData_to_dynamic_data chosen by a record's type name: `record` is a
 * record of the builtin topic DDS_BuiltinTopicData_topic_of_record_typeI(type_name) names, `data`
 * a sample of that record's type code. BAD_PARAMETER for any other name, a null argument or a
 * sample of another type code. */
VESKC_API DDS_ReturnCode_t DDS_BuiltinTopicData_record_to_dynamic_dataI(const char *type_name, const void *record,
                                                                       DDS_DynamicData *data);

/* Matched endpoint data: the builtin record of a matched subscription / publication by handle.
 * BAD_PARAMETER when the handle is not (or no longer) matched. */
struct DDS_DataWriterImpl;
struct DDS_DataReaderImpl;
VESKC_API DDS_ReturnCode_t DDS_DataWriter_get_matched_subscription_data(struct DDS_DataWriterImpl *writer,
                                                                       DDS_SubscriptionBuiltinTopicData *data,
                                                                       const DDS_InstanceHandle_t *handle);
VESKC_API DDS_ReturnCode_t DDS_DataReader_get_matched_publication_data(struct DDS_DataReaderImpl *reader,
                                                                      DDS_PublicationBuiltinTopicData *data,
                                                                      const DDS_InstanceHandle_t *handle);

/* The builtin record of a participant known to this one (discovered, or in this process) by the
 * handle of its GUID (DDS_GUID_to_instance_handle). BAD_PARAMETER when it is not (or no longer)
 * known; PRECONDITION_NOT_MET for a disabled participant or one without transports. */
struct DDS_DomainParticipantImpl;
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_get_discovered_participant_data(
    struct DDS_DomainParticipantImpl *self, DDS_ParticipantBuiltinTopicData *data,
    const DDS_InstanceHandle_t *participant_handle);

VESK_EXTERN_C_END

#endif
