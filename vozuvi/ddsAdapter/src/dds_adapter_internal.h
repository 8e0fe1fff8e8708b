// Internals of the DDS adapter: the adapter, connection, session, discovery and builtin records.
#pragma once

#include <array>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "basrel/log.h"
#include "vesk/core/log_templates.h"
#include "vesk/core/worker.h"
#include "vesk/dds/builtin.h"
#include "vesk/types/dynamicdata.h"
#include "vozuvi/common/concurrency.h"
#include "vozuvi/config/cfg_file_objects.h"
#include "vozuvi/ddsAdapter/dds_adapter.h"

#define VOZUVIDdsLog_error(tmpl, ...) \
    QELLog_error(&VOZUVILog_g_module, VOZUVI_SUBMODULE_MASK_DDS_ADAPTER, tmpl, ##__VA_ARGS__)
#define VOZUVIDdsLog_warn(tmpl, ...) \
    QELLog_warn(&VOZUVILog_g_module, VOZUVI_SUBMODULE_MASK_DDS_ADAPTER, tmpl, ##__VA_ARGS__)
#define VOZUVIDdsLog_status(tmpl, ...) \
    QELLog_local(&VOZUVILog_g_module, VOZUVI_SUBMODULE_MASK_DDS_ADAPTER, tmpl, ##__VA_ARGS__)

// ---- Discovery tables --------------------------------------------------------------------------

struct VOZUVITypeInfo {
    char *typeName;
    DDS_DynamicDataTypeSupport *typeSupport; // null until a type code is known
    // Discovered endpoints and topics that use the type; a type nobody uses any more is dropped,
    // unless the connection itself registered it or a stream of this connection uses it (pinned).
    DDS_Long discoveryUses = 0;
    bool pinned = false;
};

struct VOZUVIPartitionInfo {
    std::string name;
    DDS_Long useCount = 0;
};

struct VOZUVIDiscoveredEntity;
using VOZUVIEndpointKey = std::array<DDS_Octet, 20>; // key hash and its length
using VOZUVIEntityTable = std::map<VOZUVIEndpointKey, VOZUVIDiscoveredEntity *>;

struct VOZUVIDiscoveredTopic {
    char *topicName = nullptr;
    VOZUVITypeInfo *typeInfo = nullptr; // borrowed from the type table
    DDS_Long endpointCount = 0;
    // The discovered endpoints of the topic (entries of the discovery's entity table, in its
    // order), so that a stream of the topic finds them without walking every endpoint.
    VOZUVIEntityTable entities;
    std::vector<VOZUVIPartitionInfo> partitions; // in order of first use
    DDS_OwnershipQosPolicyKind ownershipKind{};
    DDS_ReliabilityQosPolicyKind reliabilityKind{};
    DDS_DurabilityQosPolicyKind durabilityKind{};
    DDS_DestinationOrderQosPolicyKind destinationOrderKind{};
    DDS_DestinationOrderQosPolicyScopeKind destinationOrderScope{};
    DDS_DataRepresentationQosPolicy representation{};
};

struct VOZUVIDiscoveredEntity {
    std::vector<std::string> partitions; // the announced names (the default partition when none)
    VOZUVIDiscoveredTopic *topic = nullptr;
    VOZUVITypeInfo *type = nullptr; // the announced type (one use of it), or null
    DDS_TypeCode *typeCode = nullptr; // unique type code, or null
};

// What discovery needs of one builtin publication or subscription sample.
struct VOZUVIDiscoveredEndpointData {
    const char *topicName;
    const char *typeName;
    const DDS_TypeCode *typeCode;
    const DDS_PartitionQosPolicy *partition;
    const DDS_OwnershipQosPolicy *ownership;
    const DDS_ReliabilityQosPolicy *reliability;
    const DDS_DurabilityQosPolicy *durability;
    const DDS_DestinationOrderQosPolicy *destinationOrder;
    const DDS_DataRepresentationQosPolicy *representation;
};

using VOZUVITopicTable = std::map<std::string, VOZUVIDiscoveredTopic *>;

struct VOZUVISubscriptionFilterInfo {
    DDS_ContentFilterProperty_t contentFilterProperty{};
};

struct VOZUVIDdsDiscovery {
    DDS_Boolean streamPartitionsEnabled = DDS_BOOLEAN_TRUE;
    DDS_Long sampleBufferMinSize = 65536;
    DDS_Boolean sampleBufferTrimToSize = DDS_BOOLEAN_FALSE;
    VOZUVITopicTable publicationTopics;
    VOZUVITopicTable subscriptionTopics;
    VOZUVIEntityTable publicationEntities;
    VOZUVIEntityTable subscriptionEntities;
    // Guards `types` against streams registering types while discovery adds and drops them.
    std::mutex typesMutex;
    std::map<std::string, VOZUVITypeInfo *> types;
    // Discovery records handed out and not returned yet: they point at type codes of the table,
    // so unused types are only dropped when none is out.
    DDS_Long recordLoans = 0;
    std::map<VOZUVIEndpointKey, VOZUVISubscriptionFilterInfo *> subscriptionFilters;
};

DDS_Boolean VOZUVIDdsDiscovery_initialize(VOZUVIDdsDiscovery *self, DDS_Boolean streamPartitionsEnabled,
                                          DDS_Long sampleBufferMinSize, DDS_Boolean sampleBufferTrimToSize);
void VOZUVIDdsDiscovery_finalize(VOZUVIDdsDiscovery *self);
VOZUVITypeInfo *VOZUVIDdsDiscovery_assertType(VOZUVIDdsDiscovery *self, const char *typeName, const DDS_TypeCode *typeCode);
// As assertType, and the type is kept for the connection's lifetime (registered or used by a stream).
VOZUVITypeInfo *VOZUVIDdsDiscovery_assertPinnedType(VOZUVIDdsDiscovery *self, const char *typeName,
                                                    const DDS_TypeCode *typeCode);
// Drops the types that no discovered endpoint or topic uses and that are not pinned.
void VOZUVIDdsDiscovery_dropUnusedTypes(VOZUVIDdsDiscovery *self);
VOZUVIDiscoveredTopic *VOZUVIDdsDiscovery_assertDiscoveredEntity(VOZUVIDdsDiscovery *self, DDS_Boolean *changed,
                                                                 VOZUVITopicTable *topics, VOZUVIEntityTable *entities,
                                                                 const DDS_InstanceHandle_t *handle,
                                                                 const VOZUVIDiscoveredEndpointData *data);
DDS_Boolean VOZUVIDdsDiscovery_removeDiscoveredEntity(VOZUVIDdsDiscovery *self, DDS_Boolean *changed,
                                                      VOZUVIDiscoveredTopic **topicOut, VOZUVITopicTable *topics,
                                                      VOZUVIEntityTable *entities, const DDS_InstanceHandle_t *handle);
VOZUVIDiscoveredTopic *VOZUVIDdsDiscovery_lookupDiscoveredTopic(VOZUVITopicTable *topics, const char *topicName);
void VOZUVIDiscoveredTopic_finalize(VOZUVIDiscoveredTopic *self);
VOZUVIEndpointKey VOZUVIDdsDiscovery_keyOf(const DDS_InstanceHandle_t *handle);

// ---- Discovery readers -------------------------------------------------------------------------

struct VOZUVIDdsBuiltinDiscoveryReader {
    QEL_RoutingServiceStreamReaderExt table{};
    QEL_RoutingServiceStreamReaderListenerExt listener{};
    VOZUVIDdsConnection *connection = nullptr;
    DDS_Boolean input = DDS_BOOLEAN_TRUE; // publications (input streams) or subscriptions
    std::vector<QEL_RoutingServiceStreamInfo *> pool; // free records
    DDS_Long poolAllocated = 0;
    DDS_DataReader *reader = nullptr;
};
using VOZUVIDdsInputStreamDiscoveryReader = VOZUVIDdsBuiltinDiscoveryReader;
using VOZUVIDdsOutputStreamDiscoveryReader = VOZUVIDdsBuiltinDiscoveryReader;

VOZUVIDdsBuiltinDiscoveryReader *VOZUVIDdsBuiltinDiscoveryReader_new(VOZUVIDdsConnection *connection, DDS_Boolean input,
                                                                     const QEL_RoutingServiceStreamReaderListenerExt *listener,
                                                                     DDS_Subscriber *builtinSubscriber);
DDS_Boolean VOZUVIDdsBuiltinDiscoveryReader_enable(VOZUVIDdsBuiltinDiscoveryReader *self);
void VOZUVIDdsBuiltinDiscoveryReader_removeListener(VOZUVIDdsBuiltinDiscoveryReader *self);
void VOZUVIDdsBuiltinDiscoveryReader_delete(VOZUVIDdsBuiltinDiscoveryReader *self);

// ---- Builtin topics (the pieces the connection needs) ------------------------------------------

struct VOZUVIDdsBuiltin {
    DDS_Boolean enabled = DDS_BOOLEAN_FALSE; // enable_builtin_stream_readers
    const char *groupName = nullptr;
    DDS_DomainParticipant *participant = nullptr;
    DDS_DataReader *participantReader = nullptr;
    // Cache readers of DCPSParticipant, DCPSPublication and DCPSSubscription and the builtin
    // stream readers on them (dds_builtin_stream_reader.cpp), under the participant's entity lock.
    DDS_DataReader *cacheReaders[3] = {nullptr, nullptr, nullptr};
    struct VOZUVIDdsSimpleStreamReader *streamReaders[3] = {nullptr, nullptr, nullptr};
    // The participant's service-request reader as a stream reader without an engine listener;
    // null when the participant has none (the middleware makes it only on demand).
    struct VOZUVIDdsSimpleStreamReader *serviceRequestReader = nullptr;
    // Without stream discovery (process_discovery_events false) no discovery listener feeds the
    // publication and subscription cache readers: a listener of their own on the participant's
    // builtin reader does, installed with the topic's first cache reader (slots 1 and 2 only).
    DDS_Boolean feedsEndpoints = DDS_BOOLEAN_FALSE;
    DDS_DataReader *endpointFeeds[3] = {nullptr, nullptr, nullptr};
};

DDS_Boolean VOZUVIDdsBuiltin_initialize(VOZUVIDdsBuiltin *self, DDS_Boolean enabled, const char *groupName,
                                        DDS_DomainParticipant *participant);
DDS_Boolean VOZUVIDdsBuiltin_enable(VOZUVIDdsBuiltin *self);
void VOZUVIDdsBuiltin_finalize(VOZUVIDdsBuiltin *self);
// Listener of the service-request reader: drops the requests of instances that are gone.
void VOZUVIDdsBuiltin_onServiceRequestDataAvailable(void *listenerData, DDS_DataReader *reader);
void VOZUVIDdsBuiltin_addSampleToCacheReader(VOZUVIDdsBuiltin *self, int index, const void *sample,
                                             const DDS_SampleInfo *info);

// ---- Adapter, connection, session --------------------------------------------------------------

struct VOZUVIDdsInputStreamInfo {
    char *topicName = nullptr;
    std::vector<void *> streamReaders; // this connection's stream readers on the topic
};

struct VOZUVIDdsOutputStreamInfo {
    char *topicName = nullptr;
    std::vector<void *> streamWriters;
};

struct VOZUVIDdsAdapter {
    QEL_RoutingServiceAdapterPluginExt table{};
    DDS_Long serviceKind = 0;
    VOZUVIConcurrency *concurrency = nullptr;
    void *filterTracker = nullptr; // subscription filter tracker: built with filter propagation
    REDAExclusiveArea *ea = nullptr; // "RS_ADAPTER_EA"
    VOZUVIDdsConnection *head = nullptr;
    DDS_Long connectionCount = 0;
};

struct VOZUVIDdsConnection {
    QEL_RoutingServiceConnectionExt table{};
    VOZUVIDdsAdapter *adapter = nullptr;
    VOZUVIDdsConnection *prev = nullptr;
    VOZUVIDdsConnection *next = nullptr;
    const VOZUVICfgFileParticipant *config = nullptr;
    const char *groupName = nullptr;
    DDS_DomainParticipant *participant = nullptr;
    VOZUVIDdsInputStreamDiscoveryReader *inputDiscoveryReader = nullptr;
    VOZUVIDdsOutputStreamDiscoveryReader *outputDiscoveryReader = nullptr;
    VOZUVIDdsDiscovery discovery;
    VOZUVIDdsBuiltin builtin;
    std::map<std::string, VOZUVIDdsOutputStreamInfo *> outputStreamInfos;
    std::map<std::string, VOZUVIDdsInputStreamInfo *> inputStreamInfos;
    REDAExclusiveArea *outputEa = nullptr; // "RS_OUTPUT_EA" 131
    REDAExclusiveArea *inputEa = nullptr;  // "RS_INPUT_EA" 130
    REDAExclusiveArea *filterEa = nullptr; // "RS_FILTER_EA" 132
    char text[9] = {0};                    // "dds(<domain>)", at most 8 characters
    DDS_Boolean filterSynchronization = DDS_BOOLEAN_FALSE;
};

struct VOZUVIDdsSession {
    QEL_RoutingServiceSessionExt table{};
    VOZUVIDdsConnection *connection = nullptr;
    DDS_DomainParticipant *participant = nullptr;
    DDS_Publisher *publisher = nullptr;
    DDS_Subscriber *subscriber = nullptr;
};

DDS_Boolean VOZUVIDds_enter(VOZUVIDdsAdapter *adapter, REDAExclusiveArea *ea);
DDS_Boolean VOZUVIDds_leave(VOZUVIDdsAdapter *adapter, REDAExclusiveArea *ea);

QEL_RoutingServiceSessionExt *VOZUVIDdsConnection_createSession(void *connection, const QEL_RoutingServiceProperties *properties,
                                                               QEL_RoutingServiceEnvironment *env);
void VOZUVIDdsConnection_deleteSession(void *connection, QEL_RoutingServiceSessionExt *session,
                                       QEL_RoutingServiceEnvironment *env);
DDS_Boolean VOZUVIDdsConnection_configureParticipantQos(VOZUVIDdsConnection *self, DDS_DomainParticipantQos *qos,
                                                        const VOZUVICfgFileParticipant *config);
// Passes a new publication's type through the pass-through readers of its topic (caller holds
// "RS_INPUT_EA"); stream readers join with the data path.
void VOZUVIDdsConnection_checkPassthroughForPublicationType(VOZUVIDdsConnection *self, const char *topicName,
                                                            const DDS_TypeCode *typeCode);
