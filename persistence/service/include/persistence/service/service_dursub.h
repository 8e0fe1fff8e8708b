/* Durable subscriptions of a service participant: the operations that connect them to the
 * participant's PRSTDataWriters.
 *
 * A PRSTDataWriter requires each durable subscription of its topic as an endpoint group (role
 * name = the subscription's name, quorum) of its availability policy, and carries the merged
 * acknowledgement state of each as its durable-subscription information. Over this middleware
 * the groups are recorded in the writer's QoS but do not act on the wire, and no reader
 * acknowledges at the application level: the state comes only from other persistence services
 * and from what is set on a writer, so a writer never produces intervals of its own. */
#ifndef PERSISTENCE_SERVICE_SERVICE_DURSUB_H
#define PERSISTENCE_SERVICE_SERVICE_DURSUB_H

#include "persistence/service/dur_sub_manager.h"
#include "persistence/service/service.h"

VESK_EXTERN_C_BEGIN

/* One durable subscription as announced: name, topic and quorum. */
typedef struct PERSISTENCEServiceDurableSubscriptionInfo {
    const char *name;
    const char *topic_name;
    DDS_Long quorum;
} PERSISTENCEServiceDurableSubscriptionInfo;

/* Makes every PRSTDataWriter of the subscription's topic (alive) require it with its quorum:
 * appended when absent, the quorum replaced in place when it differs, nothing when equal; not
 * alive, the group named previousName is removed from the writers of previousTopic. With
 * topicChanged the group is also removed from the writers of previousTopic. A writer whose groups
 * changed logs "<op>: PRSTDataWriter (Topic: <t>) reconfigured with ..." and gets its QoS set, and,
 * alive and synchronising, the manager's state of the subscription. False (logged) on failure. */
DDS_Boolean PERSISTENCEServiceParticipant_processDurableSubscription(PERSISTENCEServiceParticipant *self,
                                                                     const PERSISTENCEServiceDurableSubscriptionInfo *info,
                                                                     const char *previousName,
                                                                     const char *previousTopic,
                                                                     DDS_Boolean topicChanged, DDS_Boolean alive);

/* The manager's refresh function (data: the service participant): merges the durable-subscription
 * information of every PRSTDataWriter of the record's topic into the record (each read under the
 * writer's entity lock) and publishes the record when that changed it. False (logged) when the
 * publication fails. */
DDS_Boolean PERSISTENCEServiceParticipant_refreshDurSubInfo(PERSISTENCEServiceDurSubManager *manager,
                                                            PERSISTENCEServiceDurSub *record, void *participant);

/* Hands the record's state to every PRSTDataWriter of its topic. False (logged) when a writer
 * refuses it (the other groups are still served). */
DDS_Boolean PERSISTENCEServiceParticipant_updateDurableSubscriptionState(PERSISTENCEServiceParticipant *self,
                                                                         PERSISTENCEServiceDurSub *record);

/* Takes the DurableSubscription samples the manager's reader holds, merges each and hands the
 * merged state to the writers of its topic. */
void PERSISTENCEServiceParticipant_processDurableSubscriptionState(PERSISTENCEServiceParticipant *self);

/* Asserts and activates, in the manager, the durable subscriptions a new PRSTDataWriter requires
 * (its QoS groups) and, when synchronising, hands the writer their state. */
void PERSISTENCEServiceParticipant_attachDurableSubscriptions(PERSISTENCEServiceParticipant *self,
                                                              const char *topicName, DDS_DataWriter *writer);

/* Creates the virtual-subscription topic, its reader (data-available status enabled) and, with
 * synchronize_durable_subscription, its writer. False (logged) on failure. */
DDS_Boolean PERSISTENCEServiceParticipant_createVirtualSubscriptionEndpoints(PERSISTENCEServiceParticipant *self);
/* Deletes them (the reader's condition detached by the caller) and the kept keys. */
void PERSISTENCEServiceParticipant_deleteVirtualSubscriptionEndpoints(PERSISTENCEServiceParticipant *self);
/* Forgets the keys of the announcements kept. */
void PERSISTENCEServiceParticipant_releaseVirtualSubscriptionKeys(PERSISTENCEServiceParticipant *self);
/* The number of announcement keys kept (those of the group-information database included). */
DDS_Long PERSISTENCEServiceParticipant_virtualSubscriptionCount(PERSISTENCEServiceParticipant *self);

/* Takes the announcements the virtual-subscription reader holds: each is re-announced (with
 * the writer), stored in the group-information database, merged into the manager (a dispose
 * deactivates it) and applied to the PRSTDataWriters. Names over 230 characters are refused when
 * they must be stored. At most `max_durable_subscriptions` keys (those stored by earlier runs
 * included) and names are kept: an announcement of a new one past that is refused with a
 * warning and changes nothing. False (logged) when the group-information database fails. */
DDS_Boolean PERSISTENCEServiceParticipant_processVirtualSubscriptions(PERSISTENCEServiceParticipant *self);

/* The QoS of the participant's virtual-subscription writer: TRANSIENT_LOCAL reliable, by source
 * timestamp, one sample per instance, no autodispose, key serialised with dispose; virtual GUID =
 * MD5(fully qualified participant name + "DurSubWriter"); history: as a writer or participant
 * property names it (ODBC plug-in: PERSISTENT; memory plug-in: TRANSIENT), else TRANSIENT without
 * persistent storage, else PERSISTENT in "<prefix>WH<base-32 GUID>.db" of the storage directory.
 * Failures are logged and leave the QoS partly set. */
void PERSISTENCEServiceParticipant_configureDurableSubscriptionWriterQos(PERSISTENCECfgFileParticipant *cfg,
                                                                        DDS_DomainParticipant *participant,
                                                                        PERSISTENCEDatabaseManager *manager,
                                                                        struct DDS_DataWriterQos *qos);

VESK_EXTERN_C_END

#endif
