// Internals of the cache adapter: the adapter (participant without transports, type registry),
// its connections, the store of one stream (an isolated DataReader fed through a remote-writer
// queue) and the stream readers and writers attached to it.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "basrel/log.h"
#include "dds_streams_internal.h"
#include "vesk/core/log_templates.h"
#include "vesk/dds/builtin.h"
#include "vesk/dds/domain.h"
#include "vesk/dds/local_history.h"
#include "vesk/types/dynamicdata.h"
#include "vozuvi/cacheAdapter/cache_adapter.h"

// The cache adapter's bits of the routing log's submodule mask.
#define VOZUVI_SUBMODULE_MASK_CACHE_ADAPTER 0x6000

#define VOZUVICacheLog_error(tmpl, ...) \
    QELLog_error(&VOZUVILog_g_module, VOZUVI_SUBMODULE_MASK_CACHE_ADAPTER, tmpl, ##__VA_ARGS__)
#define VOZUVICacheLog_warn(tmpl, ...) \
    QELLog_warn(&VOZUVILog_g_module, VOZUVI_SUBMODULE_MASK_CACHE_ADAPTER, tmpl, ##__VA_ARGS__)
#define VOZUVICacheLog_trace(tmpl, ...) \
    QELLog_trace(&VOZUVILog_g_module, VOZUVI_SUBMODULE_MASK_CACHE_ADAPTER, tmpl, ##__VA_ARGS__)

// Octet 15 of the GUID of the virtual writer whose queue feeds every stream's DataReader.
#define VOZUVI_CACHE_VIRTUAL_WRITER_GUID_LAST_OCTET 0x7B

struct VOZUVICacheTypeInfo {
    char *typeName = nullptr;
    DDS_DynamicDataTypeSupport *typeSupport = nullptr;
};

struct VOZUVICacheConnection;
struct VOZUVICacheStreamReader;

struct VOZUVICacheAdapter {
    QEL_RoutingServiceAdapterPluginExt table{};
    DDS_DomainParticipant *participant = nullptr;
    DDS_Long connectionCount = 0;
    std::mutex typeMutex; // guards the type registry
    std::map<std::string, VOZUVICacheTypeInfo *> types;
    DDS_UnsignedLong typeSupportMinSize = 0; // both 65536 once the participant is enabled
    DDS_UnsignedLong typeSupportMaxSize = 0;
};

struct VOZUVICacheStreamPortInfo;

struct VOZUVICacheReader {
    DDS_Subscriber *subscriber = nullptr; // the participant's implicit subscriber (builtin: the builtin one)
    DDS_DataReader *reader = nullptr;     // isolated
    DDS_GUID_t virtualWriterGuid{};
    VOZUVICacheStreamPortInfo *portInfo = nullptr; // listener data of the DataReader
};

// One stream of a connection. The notification list is walked by the DataReader's
// data-available callback while stream readers join and leave on engine threads: it is guarded
// by its own mutex, held while the attached readers are notified (so a reader removed from the
// list is never called afterwards).
struct VOZUVICacheStreamPortInfo {
    char *uniqueStreamName = nullptr;
    // The builtin topic whose records the stream keeps (a stream registered under a record's type
    // name: its DataReader is an isolated reader of that builtin topic, holding the records as the
    // builtin stream readers hand them out); null for a stream of dynamic data.
    const char *recordTopic = nullptr;
    DDS_Long refCount = 0; // attached stream readers and writers
    VOZUVICacheReader *cacheReader = nullptr;
    std::recursive_mutex notificationMutex;
    std::map<std::string, VOZUVICacheStreamReader *> notificationList; // by unique id
};

struct VOZUVICacheConnection {
    QEL_RoutingServiceConnectionExt table{};
    VOZUVICacheAdapter *adapter = nullptr;
    DDS_DomainParticipant *participant = nullptr;
    DDS_Long historyDepth = -1; // -1: keep all
    char name[44] = {0};
    std::mutex portMutex; // guards the port list and the reference counts
    std::map<std::string, VOZUVICacheStreamPortInfo *> portInfos; // by unique stream name
    DDS_Boolean initialized = DDS_BOOLEAN_FALSE;
};

struct VOZUVICacheStreamWriter {
    QEL_RoutingServiceStreamWriterExt table{};
    VOZUVICacheAdapter *adapter = nullptr;
    VOZUVICacheConnection *connection = nullptr;
    VOZUVICacheReader *cacheReader = nullptr;
    DDS_DynamicDataTypeSupport *typeSupport = nullptr; // decodes serialized samples of pass-through inputs
    bool records = false; // the stream keeps builtin-topic records (never serialized)
    char uniqueId[32] = {0};
    char *uniqueStreamName = nullptr;
    char *streamName = nullptr;
};

// The engine's stream reader: a simple stream reader (first member, so the table's user object
// is this record too) reading the stream's shared DataReader.
struct VOZUVICacheStreamReader {
    VOZUVIDdsSimpleStreamReader base;
    QEL_RoutingServiceStreamReaderListenerExt listener;
    char uniqueId[32];
    char *uniqueStreamName;
    char *streamName;
    VOZUVICacheReader *cacheReader;
};

DDS_Boolean VOZUVICacheAdapter_initialize(VOZUVICacheAdapter *self);
DDS_Boolean VOZUVICacheAdapter_finalize(VOZUVICacheAdapter *self);
VOZUVICacheTypeInfo *VOZUVICacheAdapter_registerType(VOZUVICacheAdapter *self, const char *typeName,
                                                     const DDS_TypeCode *typeRepresentation);

// The store of a unique stream name, created with the topic when missing (*existed tells which):
// a reader of `topic`, or with `recordTopic` (and no topic) a reader of that builtin topic's
// records. A store of the other kind is refused. The caller holds the connection's port mutex.
VOZUVICacheStreamPortInfo *VOZUVICacheConnection_assertStreamPort(VOZUVICacheConnection *self, DDS_Boolean *existed,
                                                                  DDS_TopicDescription *topic, const char *recordTopic,
                                                                  const char *uniqueStreamName);
// Drops one reference; the store (and its samples) goes with the last one.
DDS_Boolean VOZUVICacheConnection_detachStreamFromPort(VOZUVICacheConnection *self, const char *uniqueStreamName);
void VOZUVICacheConnection_finalize(VOZUVICacheConnection *self);

QEL_RoutingServiceConnectionExt *VOZUVICacheAdapter_createConnection(
    void *userObject, const char *applicationName, const char *groupName,
    const QEL_RoutingServiceStreamReaderListenerExt *outputListener,
    const QEL_RoutingServiceStreamReaderListenerExt *inputListener, QEL_RoutingServiceTypeInfo **registeredTypes,
    int registeredTypeCount, const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *env);
void VOZUVICacheAdapter_deleteConnection(void *userObject, QEL_RoutingServiceConnectionExt *connection,
                                         QEL_RoutingServiceEnvironment *env);
