/* A service topic: the persistence service's reader of one application topic and the writer
 * that publishes what it receives again, with a history that late-joining readers get.
 *
 * This header holds the QoS derivation of the two endpoints. The writer's history goes to the
 * platform's ODBC writer-history plug-in over "<prefix>WH<name>.db" and the reader's state to
 * "<prefix>RS<name>.db" in the storage directory (both named after the base-32 text of the
 * writer virtual GUID), or stays in memory when there is no persistent storage. Values the
 * service owns (object id, virtual GUID, durability kind, required endpoint groups) are
 * overwritten with a message; every property set here is not propagated; the storage's password
 * is handed to the plug-ins only and printed as "<set>". */
#ifndef PERSISTENCE_SERVICE_SERVICE_TOPIC_H
#define PERSISTENCE_SERVICE_SERVICE_TOPIC_H

#include "persistence/cfgManager/cfg_file_classes.h"
#include "persistence/cfgManager/cfg_file_topic_set.h"
#include "persistence/cfgManager/database_manager.h"
#include "persistence/common/event_thread.h"
#include "persistence/service/service_type.h"
#include "persistence/sync/sync_filter_change.h"
#include "vesk/core/thread.h"
#include "vesk/dds/content_filter.h"
#include "vesk/dds/domain.h"

VESK_EXTERN_C_BEGIN

struct PERSISTENCEServiceTopicSyncListener;
struct PERSISTENCESyncContentFilterBuilder;

/* Role name of the service's publication and subscription names. */
#define PERSISTENCE_SERVICE_ROLE_NAME "PERSISTENCE_SERVICE"
/* Connection strings of the history and state files are built in buffers of this size. */
#define PERSISTENCE_SERVICE_TOPIC_DSN_MAX 512

typedef struct PERSISTENCEServiceTopic {
    const char *topicName;                   /* borrowed */
    const PERSISTENCECfgFileTopicSet *group; /* the persistence group's settings, borrowed */
    DDS_Boolean synchronization;             /* data synchronisation with redundant services */
    DDS_UnsignedLong providerSelectionPeriod; /* ms, remote_provider_selection_period */
    /* set by the derivation */
    DDS_Boolean propagateDispose;
    DDS_Boolean propagateUnregister;
    /* whether it was logged that disposes and unregisters of this topic's type, known only by
     * name, are not passed on */
    DDS_Boolean toldInstancesUnknown;
    DDS_GUID_t writerVirtualGuid;
    DDS_GUID_t readerVirtualGuid;
    /* run time, set up by PERSISTENCEServiceTopic_initialize */
    DDS_Long initialized; /* PERSISTENCE_RECORD_INITIALIZED once set up */
    struct PERSISTENCEServiceTopicSet *topicSet; /* the group: its WaitSet, mutex and guard */
    DDS_DomainParticipant *participant;          /* borrowed */
    DDS_Topic *topic;                            /* borrowed */
    DDS_ContentFilteredTopic *contentFilteredTopic; /* the group's content_filter, or none */
    DDS_Publisher *publisher;
    DDS_Subscriber *subscriber;
    DDS_Boolean ownsPublisher;
    DDS_Boolean ownsSubscriber; /* then also its own WaitSet and reception thread */
    DDS_DataWriter *writer;     /* PRSTDataWriter */
    DDS_DataReader *reader;     /* PRSTDataReader */
    DDS_Boolean writerBatching;
    ServiceTypeReaderPluginData readerPluginData;
    ServiceTypeWriterPluginData writerPluginData;
    DDS_Boolean propagateSourceTimestamp;
    DDS_Long maxSamplesPerRead;
    DDS_WaitSet *waitSet;             /* own, or the group's */
    DDS_Condition *readerCondition;   /* the reader's data-available condition */
    DDS_Boolean readerConditionAttached;
    QELOsapiJoinableThread *receptionThread;
    volatile DDS_Long receptionStopRequested;
    volatile DDS_Long receptionStopped;
    char *readerTopicName; /* the name the reader reads (the topic, or its content-filtered topic) */
    /* With the group's sample_logging: reception appends to the log and the publication thread
     * "Pub" reads it back and writes; otherwise all three are null. */
    struct PERSISTENCEServiceTopicLog *log;
    QELOsapiJoinableThread *publicationThread;
    volatile DDS_Long publicationStopRequested;
    volatile DDS_Long publicationStopped;
    /* With the log: the reader's state position of the last reception that emptied the reader
     * into the log; the publication thread covers it once it has written all the log held. */
    volatile DDS_UnsignedLongLong loggedStatePosition;
    /* Set once a received sample could not be appended to the log or written: its mark must not
     * be released, so the reader's state is covered no more. */
    volatile DDS_Long stateCoverStopped;
    /* Set while writes of received samples fail (a full disk fails every one): the first failure
     * is logged, the others not until a write succeeds again. */
    volatile DDS_Long writeFailing;
    ServiceType *emptySample; /* stands in for the missing sample of a dispose or unregister */
    /* Active synchronisation with other persistence services (all null/0 otherwise): the
     * manager's hooks, the content filter of the synchronisation reader, which reads the other
     * services' synchronisation writers (partitions "QELPSSync...") through a content-filtered
     * topic and queues what passes into the PRSTDataReader under syncWriterGuid. */
    const struct PERSISTENCEServiceTopicSyncListener *syncHooks; /* borrowed */
    struct PERSISTENCESyncContentFilterBuilder *filterBuilder;
    DDS_Boolean enableSyncBuiltinFilter;
    DDS_Subscriber *syncSubscriber; /* the group's shared one, or own */
    DDS_Boolean ownsSyncSubscriber;
    DDS_DataReader *syncReader;
    DDS_ContentFilteredTopic *syncContentFilteredTopic;
    DDS_Condition *syncReaderCondition;
    DDS_Boolean syncReaderConditionAttached;
    DDS_Boolean queueAsserted;
    DDS_Boolean readerStatePersisted;
    DDS_GUID_t syncWriterGuid;
    void *syncReaderLock; /* serialises the synchronisation reader's use and replacement */
    void *matchedWriters; /* the remote writers reported matched, per reader */
    DDS_UnsignedLong testReadDelayMs; /* QEL_PERSISTENCE_SERVICE_TEST_READ_DELAY, with hooks */
} PERSISTENCEServiceTopic;

/* The QoS of the service topic's writer: from xmlQos when given, else the publisher's default for
 * the topic. manager and storage are null without persistent storage; purgeOff is the service's
 * purge_samples_after_acknowledgment turned round; durableSubscriptions is the participant's
 * configured list (count entries); durabilityService is the discovered writer's policy, applied
 * when useDurabilityService. participantName is the fully qualified name of the participant
 * element (messages and the stored durable subscriptions). False (logged) on failure. */
DDS_Boolean PERSISTENCEServiceTopic_initializeDwQos(
    PERSISTENCEServiceTopic *self, struct DDS_DataWriterQos *qos, DDS_DomainParticipant *participant,
    DDS_Publisher *publisher, const struct DDS_DataWriterQos *xmlQos, const DDS_GUID_t *writerVirtualGuid,
    const char *guidName, PERSISTENCEDatabaseManager *manager, const PERSISTENCECfgFileDatabaseCx *storage,
    DDS_Boolean purgeOff, const PERSISTENCECfgDurableSubscription *durableSubscriptions, DDS_Long count,
    const struct DDS_DurabilityServiceQosPolicy *durabilityService, DDS_Boolean useDurabilityService,
    const char *participantName);

/* The QoS of the service topic's reader, from the same sources; guidName is the base-32 text of
 * the writer virtual GUID, which names the reader-state file too. False (logged) on failure,
 * also for a representation list holding both XCDR and XCDR2. */
DDS_Boolean PERSISTENCEServiceTopic_initializeDrQos(
    PERSISTENCEServiceTopic *self, struct DDS_DataReaderQos *qos, DDS_DomainParticipant *participant,
    DDS_Subscriber *subscriber, const struct DDS_DataReaderQos *xmlQos, const DDS_GUID_t *readerVirtualGuid,
    const char *guidName, PERSISTENCEDatabaseManager *manager, const PERSISTENCECfgFileDatabaseCx *storage,
    const struct DDS_DurabilityServiceQosPolicy *durabilityService, DDS_Boolean useDurabilityService,
    const char *participantName);

struct PERSISTENCEServiceTopicSet;

/* What a service topic is set up from. Publisher and subscriber are the group's shared ones, or
 * null: the service topic then creates its own (an own subscriber comes with an own WaitSet and
 * reception thread). */
typedef struct PERSISTENCEServiceTopicParams {
    DDS_DomainParticipant *participant;
    DDS_Topic *topic;
    DDS_Publisher *publisher;
    DDS_Subscriber *subscriber;
    DDS_Subscriber *syncSubscriber; /* the group's shared synchronisation Subscriber, or null */
    struct PERSISTENCEServiceTopicSet *topicSet;
    const struct DDS_PublicationBuiltinTopicData *publication;
    DDS_GUID_t writerVirtualGuid;
    DDS_GUID_t readerVirtualGuid;
    PERSISTENCEDatabaseManager *manager;          /* null without persistent storage */
    const PERSISTENCECfgFileDatabaseCx *storage;  /* null without persistent storage */
    DDS_Boolean purgeOff;
    const PERSISTENCECfgDurableSubscription *durableSubscriptions;
    DDS_Long durableSubscriptionCount;
    PERSISTENCECfgFileTopicSet *group;
    const char *participantName;
    DDS_Boolean synchronization;
    DDS_UnsignedLong providerSelectionPeriod;
    PERSISTENCEServiceEventThread *eventThread; /* runs the sample log's events; null: no log */
    const struct PERSISTENCEServiceTopicSyncListener *syncHooks; /* active synchronisation, or null */
    DDS_Boolean enableSyncBuiltinFilter;
} PERSISTENCEServiceTopicParams;

/* Numbers the own reception threads of service topics and their content-filtered topics. */
extern volatile DDS_UnsignedShort PERSISTENCEServiceTopic_g_index;
extern volatile DDS_UnsignedLong PERSISTENCEServiceTopic_g_cftIndex;

/* A set-up service topic (readers and writer enabled, reception running), or null (logged) with
 * everything it created deleted again. */
PERSISTENCEServiceTopic *PERSISTENCEServiceTopic_new(const PERSISTENCEServiceTopicParams *params);
/* Stops the publication thread and the sample log's events when the topic logs samples; the
 * log's events need the service's event thread, so this runs before that thread ends. A second
 * call does nothing. */
void PERSISTENCEServiceTopic_disableLog(PERSISTENCEServiceTopic *self);
/* Stops the reception (own thread joined, or the reader's condition detached from the group's
 * WaitSet) and removes the listeners. The condition is detached even when the group's reception
 * thread does not leave its wait in time; false (logged, "wakeup waitset") then. */
DDS_Boolean PERSISTENCEServiceTopic_disable(PERSISTENCEServiceTopic *self);
/* Disables when needed, deletes the endpoints and what the service topic owns, frees the record
 * (null ignored). */
void PERSISTENCEServiceTopic_delete(PERSISTENCEServiceTopic *self);

/* Applies a provider selection's filter change to the service topic's reader: when the provider
 * list changes (or force), the reader is recreated on the regenerated filter. True when nothing
 * had to change or the change succeeded. */
DDS_Boolean PERSISTENCEServiceTopic_handleSyncContentFilterChange(PERSISTENCEServiceTopic *self,
                                                                  const PERSISTENCESyncFilterChangeInfoList *changes,
                                                                  DDS_Boolean force);
/* What the synchronisation hooks read of a service topic. */
const DDS_GUID_t *PERSISTENCEServiceTopic_getWriterVirtualGuid(const PERSISTENCEServiceTopic *self);
const DDS_GUID_t *PERSISTENCEServiceTopic_getReaderVirtualGuid(const PERSISTENCEServiceTopic *self);
DDS_DataWriter *PERSISTENCEServiceTopic_getWriter(const PERSISTENCEServiceTopic *self);
/* By topic name (byte-wise), then by DomainParticipant address. */
DDS_Long PERSISTENCEServiceTopic_compare(const PERSISTENCEServiceTopic *left, const PERSISTENCEServiceTopic *right);

/* Takes what the reader has and republishes it, while takes come back full. */
void PERSISTENCEServiceTopic_onDataAvailable(PERSISTENCEServiceTopic *self, DDS_DataReader *reader);
/* Writes, disposes or unregisters one received sample through the PRSTDataWriter with the
 * identity it had at its source. False (logged) when the write fails. */
DDS_Boolean PERSISTENCEServiceTopic_writeSample(PERSISTENCEServiceTopic *self, const DDS_SampleInfo *info,
                                                ServiceType *sample);
/* The body of the own reception thread. */
void *PERSISTENCEServiceTopic_run(void *serviceTopic);
/* The body of the publication thread of a logging topic: reads the log in batches and writes
 * each sample; idles 10 ms when the log is empty. */
void *PERSISTENCEServiceTopic_runWrite(void *serviceTopic);

/* The name part of the per-topic threads: the first five characters of the topic name and four
 * lower-case hexadecimal digits of the next thread index. */
DDS_Boolean PERSISTENCEServiceTopic_threadMiddleName(const char *topicName, char *out, size_t size);
/* "CFT_<topic>_<next counter in upper-case hex>"; the counter wraps with a warning. */
DDS_Boolean PERSISTENCEServiceTopic_cftName(const char *topicName, char *out, size_t size);

VESK_EXTERN_C_END

#endif
