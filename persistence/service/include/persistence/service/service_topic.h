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
#include "vesk/dds/domain.h"

VESK_EXTERN_C_BEGIN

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
    DDS_GUID_t writerVirtualGuid;
    DDS_GUID_t readerVirtualGuid;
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

VESK_EXTERN_C_END

#endif
