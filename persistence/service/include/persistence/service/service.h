/* The persistence service object: creation from a command line or a property record, start,
 * stop, the discovery thread and the administration callbacks.
 *
 * PERSISTENCEService_new parses the command line (or takes the property record), sets the log
 * verbosities, names the service, prepares the participant factory, loads the XML
 * configuration, opens "<prefix>GroupInfo.db" when a persistent storage is configured and
 * creates the health-check server. PERSISTENCEService_start checks the PID file and the database
 * lock, builds the run-time objects (discovery WaitSet, event thread, service participants, PID
 * file, lock refresh, discovery thread, health check) and PERSISTENCEService_stop takes them
 * down again, removes the PID file and this service's lock row.
 *
 * State word: STOPPED, STARTING, STARTED; any other value reads as STOPPING. */
#ifndef PERSISTENCE_SERVICE_SERVICE_H
#define PERSISTENCE_SERVICE_SERVICE_H

#include "vesk/core/clock.h"
#include "vesk/core/event.h"
#include "vesk/dds/domain.h"
#include "persistence/cfgManager/cfg_file_classes.h"
#include "persistence/cfgManager/database_manager.h"
#include "persistence/cfgManager/parameter_manager.h"
#include "persistence/common/event_thread.h"
#include "persistence/service/health_check_server.h"
#include "persistence/remoteConfig/remote_config.h"

VESK_EXTERN_C_BEGIN

#define PERSISTENCE_SERVICE_STATE_STOPPED 0x12345678
#define PERSISTENCE_SERVICE_STATE_STOPPING 0x12345679
#define PERSISTENCE_SERVICE_STATE_STARTING 0x12345688
#define PERSISTENCE_SERVICE_STATE_STARTED 0x12345687

#define PERSISTENCE_SERVICE_PRODUCT_NAME "QEL Persistence Service"
#define PERSISTENCE_SERVICE_PID_FILE_NAME "ps.pid"
/* Longest wait of stop for the discovery thread, in milliseconds. */
#define PERSISTENCE_SERVICE_DISCOVERY_JOIN_TIMEOUT_MS 60000
/* Staleness window of the lock check at start: every row counts. */
#define PERSISTENCE_SERVICE_LOCK_WINDOW 4294967295u

/* The property record of an embedding application. Start from
 * QEL_PersistenceServiceProperty_INITIALIZER. */
typedef struct QEL_PersistenceServiceProperty {
    const char *cfg_file;
    const char *const *cfg_strings;
    DDS_UnsignedLong cfg_strings_count;
    const char *cfg_name; /* required */
    const char *application_name;
    DDS_Boolean identify_execution;
    DDS_Long domain_id;
    DDS_Boolean enable_remote_administration;
    DDS_Long remote_administration_domain_id;
    DDS_Long thread_stack_size;
    const char *info_dir;
    DDS_Long restore; /* 0 clean start, 1 restore, -1 the XML value */
    DDS_Long service_verbosity;
    DDS_Long dds_verbosity; /* negative: leave the middleware's alone */
    DDS_Boolean enable_database_locking;
    DDS_Boolean manage_participant_factory;
} QEL_PersistenceServiceProperty;

/* The record's defaults: no configuration file or strings, no names, domain and restore from the
 * XML (-1), no remote administration, default stack size, verbosity 3 and 3, no database
 * locking, and the service manages the participant factory. */
DURNEL_API extern const QEL_PersistenceServiceProperty QEL_PersistenceServiceProperty_INITIALIZER;

/* The shutdown callback of the embedding program: context (null from the fatal-error listener,
 * the service for a remote SHUTDOWN command) and a text buffer (for a remote SHUTDOWN the
 * answer's message, room for PERSISTENCE_REMOTE_CONFIG_MESSAGE_MAX characters). */
typedef void (*PERSISTENCEServiceShutdownCallback)(void *context, char *buffer);


/* One service participant as the discovery loop sees it: its DomainParticipant (service kind
 * persistence, named "QEL Persistence Service: <service name>: <participant element>") and its
 * builtin publication and subscription readers, whose data-available conditions are attached to
 * the discovery WaitSet, and one topic set per persistence group, which holds the service topics
 * of the topics the group persists. Further DomainParticipants are created when a topic name
 * comes with two types. */
typedef struct PERSISTENCEServiceParticipant {
    struct PERSISTENCEServiceParticipant *next;
    struct PERSISTENCEServiceParticipant *prev;
    DDS_DomainParticipant *participant;
    DDS_DataReader *subscriptionReader; /* builtin subscription reader */
    DDS_DataReader *publicationReader;  /* builtin publication reader */
    PERSISTENCECfgFileParticipant *cfg;
    PERSISTENCECfgFileApplication *serviceCfg;
    const char *serviceName; /* borrowed from the service */
    DDS_Long domainId;       /* -1 until resolved by the first QoS adjustment */
    /* -1 until first use: the first DDS participant keeps the configured values, each further
     * one takes the next */
    DDS_Long tcpBindPort;
    DDS_Long tcpPublicPort;
    DDS_Long lastParticipantId;
    /* -1 until first use: the WAN comm-ports host and public ports, counted like the TCP ones */
    DDS_LongLong wanHostPort;
    DDS_LongLong wanPublicPort;
    /* persistence */
    struct PERSISTENCEServiceTopicSet *topicSets; /* one per persistence_group, document order */
    DDS_Long topicSetCount;
    PERSISTENCEDatabaseManager *databaseManager; /* borrowed; null without persistent storage */
    PERSISTENCEServiceEventThread *eventThread;  /* borrowed from the service */
    DDS_Boolean synchronization;
    /* active synchronisation: the manager's hook table handed to every service topic (borrowed;
     * null otherwise) and whether their readers use the built-in synchronisation filter */
    const struct PERSISTENCEServiceTopicSyncListener *syncHooks;
    DDS_Boolean enableSyncBuiltinFilter;
    void *runtime; /* the further DomainParticipants and the registered types */
    /* the durable-subscription manager (its reader's condition is on the discovery WaitSet while
     * durable subscriptions are synchronised) */
    struct PERSISTENCEServiceDurSubManager *durSubManager;
    DDS_Boolean durSubConditionAttached;
    /* the virtual-subscription topic "DCPSVirtualSubscription": durable subscriptions announced
     * by other persistence services; the writer re-announces them (only with
     * synchronize_durable_subscription) */
    DDS_Topic *virtualSubscriptionTopic;
    DDS_Publisher *virtualSubscriptionPublisher;
    DDS_Subscriber *virtualSubscriptionSubscriber;
    DDS_DataReader *virtualSubscriptionReader;
    DDS_DataWriter *virtualSubscriptionWriter;
    DDS_Boolean virtualSubscriptionConditionAttached;
    /* the keys of the announcements kept (stored, applied, re-announced): at most
     * `max_durable_subscriptions`; announcements of other keys past it are refused */
    void *virtualSubscriptionKeys;
    volatile DDS_Long refusedVirtualSubscriptions;
} PERSISTENCEServiceParticipant;

typedef struct PERSISTENCEService {
    QELClock *clock;
    DDS_Long state;
    PERSISTENCECfgFileManager *cfgFileManager;
    PERSISTENCEParameterManager *parameterManager;
    PERSISTENCEDatabaseManager *databaseManager;
    /* run-time objects of start */
    DDS_WaitSet *discoveryWaitSet;
    PERSISTENCEServiceEventThread *eventThread;
    QELOsapiJoinableThread *discoveryThread;
    PERSISTENCEServiceParticipant *participantsHead;
    PERSISTENCEServiceParticipant *participantsTail;
    DDS_Long participantCount;
    DDS_Long domainId;
    PERSISTENCECfgFileDatabaseCx *legacyStorage;
    PERSISTENCECfgFileAdministration *administrationCfg;
    char *applicationName;
    char *serviceName;
    DDS_Long pidFileOwned;
    char *infoDir;
    char *pidFilePath;
    PERSISTENCEServiceShutdownCallback shutdownCallback;
    DDS_Long threadStackSize;
    DDS_Long databaseLocking;
    QELEventListener lockRefreshListener;
    DDS_Long lockRefreshEnded;
    DDS_Long lockRefreshActive;
    QELNtpTime lockRefreshPeriod;
    DDS_Long manageParticipantFactory;
    PERSISTENCEHealthCheckServer *healthCheckServer;
    /* remote administration; null when it is off */
    PERSISTENCERemoteConfigServer *remoteConfigServer;
    DDS_Long distributedLoggerStarted; /* this service started the process's distributed logger */
    /* settings read at creation, for start */
    DDS_Long maxObjectsPerThread;
    DDS_Long healthCheckPort;
    /* set when this run created the PID file (only then does stop remove it) */
    DDS_Long pidFileCreated;
    /* set when the discovery loop ended on an error while started */
    DDS_Long discoveryFailed;
    /* data synchronisation with redundant services; null when it is off (made by start) */
    struct PERSISTENCESyncManager *syncManager;
} PERSISTENCEService;

/* Set to 1 by the discovery thread when its loop ends on an error while the service is started;
 * polled by the launcher. */
DURNEL_API extern volatile DDS_Long PERSISTENCEMain_g_terminate;

/* A new STOPPED service, or null (logged) on failure. Either a command line (argc > 0 and argv)
 * or a property record must be given; with both, the property record supplies the settings. */
DURNEL_API PERSISTENCEService *PERSISTENCEService_new(int argc, const char *const *argv,
                                                     const QEL_PersistenceServiceProperty *property,
                                                     PERSISTENCEServiceShutdownCallback shutdownCallback,
                                                     DDS_Boolean manageParticipantFactory);
DDS_Boolean PERSISTENCEService_initialize(PERSISTENCEService *self, int argc, const char *const *argv,
                                          const QEL_PersistenceServiceProperty *property,
                                          PERSISTENCEServiceShutdownCallback shutdownCallback,
                                          DDS_Boolean manageParticipantFactory);
DDS_Boolean PERSISTENCEService_finalize(PERSISTENCEService *self, DDS_Boolean finalizeFactory);
/* Stops a started service, releases everything and frees the record; when the finalisation
 * fails (the service is being stopped by another caller, or its stop fails) the record stays. */
DURNEL_API DDS_Boolean PERSISTENCEService_delete(PERSISTENCEService *self);

DURNEL_API DDS_Boolean PERSISTENCEService_start(PERSISTENCEService *self);
DURNEL_API DDS_Boolean PERSISTENCEService_stop(PERSISTENCEService *self);
/* The discovery thread's body. */
void *PERSISTENCEService_run(void *service);

/* The administration callbacks (user data: the service): code 0 and "OK" / the state word's name,
 * or code 1 and "Already started", "Already stopped", "ERROR". */
void PERSISTENCEService_onStart(void *service, PERSISTENCERemoteConfigResult *result);
void PERSISTENCEService_onStop(void *service, PERSISTENCERemoteConfigResult *result);
void PERSISTENCEService_onStatus(void *service, PERSISTENCERemoteConfigResult *result);

/* Creates the service participant of a `participant` element on the element's domain (or the
 * -domainId override; 0 when neither is set) and attaches its readers to the discovery WaitSet.
 * Null (logged) on failure. */
PERSISTENCEServiceParticipant *PERSISTENCEServiceParticipant_new(PERSISTENCEService *service,
                                                                 PERSISTENCECfgFileParticipant *cfg);
/* Overlays on `qos` the participant QoS values the service always sets itself: instance id 0,
 * writer property strings of at least 2048 characters, no automatic builtin-type registration,
 * builtin samples held until their type is resolved, request_types_filter "*" when unset, the
 * participant name and service version, the service kind, the participant id and TCP ports
 * (counted up per DDS participant) and the content-filter property length under data
 * synchronisation. With `current` (the QoS of the running participant) the participant id,
 * host and app ids and the TCP ports are taken from it. False (logged) on failure. */
DDS_Boolean PERSISTENCEServiceParticipant_setSpecialQosValues(PERSISTENCEServiceParticipant *self,
                                                              struct DDS_DomainParticipantQos *qos,
                                                              const struct DDS_DomainParticipantQos *current);
/* The TCP server bind port and public address of `qos`: kept for the first use of the counters,
 * counted up for each later one; copied from `current` when it has both. False (logged) when the
 * public address is not "<address without ':'>:<port 1..65535>" or longer than 127 characters. */
DDS_Boolean PERSISTENCEServiceParticipant_configureTcpPorts(DDS_Long *bindPortCounter, DDS_Long *publicPortCounter,
                                                            struct DDS_DomainParticipantQos *qos,
                                                            const struct DDS_DomainParticipantQos *current);
/* The WAN comm-ports property "dds.transport.UDPv4_WAN.builtin.comm_ports" of `qos`, a JSON
 * object: its "default" "host" and "public" ports are kept for the first use of their counters
 * and counted up for each later one; only the members that were there are rewritten, the rest of
 * the text stays. Copied unchanged from `current` when that has the property. False (logged) for
 * text that is not a JSON object, a "mappings" member (not supported) or a port that is not a
 * whole number. */
DDS_Boolean PERSISTENCEServiceParticipant_configureWanPorts(DDS_LongLong *hostCounter, DDS_LongLong *publicCounter,
                                                            struct DDS_DomainParticipantQos *qos,
                                                            const struct DDS_DomainParticipantQos *current);
struct DDS_PublicationBuiltinTopicData;

/* Turns one discovered (or restored) application writer into service topics: one per group
 * whose filters accept its topic and that has none for it yet, in a DomainParticipant where the
 * topic's type fits (a new one when every existing one holds the topic with another type). With
 * groupName only that group is served and the given virtual GUIDs are used (restore); without,
 * fresh ones are generated and a group-information row stored. True also when there was nothing
 * to do; false (logged) on failure, leaving what was made before. */
DDS_Boolean PERSISTENCEServiceParticipant_processRemotePublication(
    PERSISTENCEServiceParticipant *self, PERSISTENCEDatabaseManager *manager,
    const struct DDS_PublicationBuiltinTopicData *publication, const char *groupName,
    const DDS_GUID_t *writerVirtualGuid, const DDS_GUID_t *readerVirtualGuid);
/* Restores the service topics of every group from the group-information database. False (logged,
 * naming the topic and the file) on failure; the database is not changed. */
DDS_Boolean PERSISTENCEServiceParticipant_restore(PERSISTENCEServiceParticipant *self);
/* The number of DomainParticipants the service participant uses. */
DDS_Long PERSISTENCEServiceParticipant_getParticipantCount(PERSISTENCEServiceParticipant *self);
DDS_DomainParticipant *PERSISTENCEServiceParticipant_getParticipant(PERSISTENCEServiceParticipant *self,
                                                                    DDS_Long index);
/* Ends the service topics' threads (stop, before the participants are deleted). */
void PERSISTENCEServiceParticipant_disable(PERSISTENCEServiceParticipant *self);
/* Detaches the readers, deletes the DomainParticipant and frees the record. */
void PERSISTENCEServiceParticipant_delete(PERSISTENCEService *service, PERSISTENCEServiceParticipant *self);

/* The event-thread listener that refreshes the database lock. */
DDS_Boolean PERSISTENCEService_onUpdateDatabaseLock(const QELEventListener *listener, QELNtpTime *newTime,
                                                    QELNtpTime *newSnooze, const QELNtpTime *now,
                                                    const QELNtpTime *time, const QELNtpTime *snooze,
                                                    const void *storage, DDS_Long storageSize);

/* The fatal-error listener registered with the logger while the service exists. */
void PersistenceService_onFatalError(void *listenerData, const char *message);

/* One registered type of a service participant: owned type name, owned type code (or none) and
 * 64-bit type identifier. */
typedef struct PERSISTENCEServiceTypeInfo {
    char *typeName;
    void *typeCode;
    DDS_UnsignedLongLong typeId;
} PERSISTENCEServiceTypeInfo;

/* Orders type records by name (byte-wise) and, for equal names, by identifier (unsigned):
 * negative, zero or positive. */
DDS_Long PERSISTENCEServiceTypeInfo_compare(const PERSISTENCEServiceTypeInfo *left,
                                            const PERSISTENCEServiceTypeInfo *right);

/* Whether the discovery loop lets a discovered remote endpoint match (true) or ignores it.
 * writerPartitions: the partitions of a discovered writer, null for a reader. With
 * synchronisation, another persistence service's writer of an application topic matches only
 * when every one of its partitions begins with "QELPSSync" (its synchronisation writers): its
 * application-facing writer relays samples without their original identity. */
DDS_Boolean PERSISTENCEService_isEndpointMatched(const char *topicName, DDS_DurabilityQosPolicyKind durability,
                                                 DDS_ServiceQosPolicyKind serviceKind,
                                                 const DDS_StringSeq *writerPartitions, DDS_Boolean synchronization);

/* The service name of -identifyExecution: "<application>_<host>_<pid>", or
 * "<application>_<host id>_<pid>" when the host name is "localhost" or "127.0.0.1" or cannot be
 * read. Null (logged) on failure; free with DDS_String_free. */
char *PERSISTENCEService_generateServiceName(const char *applicationName);

/* Test hook: when set, the discovery thread's WaitSet wait answers this code instead of waiting
 * (DDS_RETCODE_OK: wait normally). */
extern DDS_ReturnCode_t PERSISTENCEService_g_testWaitResult;

VESK_EXTERN_C_END

#endif
