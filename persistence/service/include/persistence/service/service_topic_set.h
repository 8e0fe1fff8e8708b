/* A persistence group at run time: the container of the service topics that one
 * `persistence_group` element creates for the topics it persists, and what they may share.
 *
 * With `single_publisher` (`single_subscriber`) one Publisher (Subscriber) per DomainParticipant
 * serves every service topic of the group; with `single_subscriber` and data synchronisation a
 * second Subscriber per DomainParticipant, in the synchronisation partitions, holds the service
 * topics' synchronisation readers. With `use_wait_set` the group runs one reception
 * thread "rPsTopSt<4 hex>Rcv" that waits on the group's WaitSet for data on the readers of the
 * service topics that share the group's Subscriber; a service topic with a Subscriber of its own
 * reads on a WaitSet and thread of its own.
 *
 * Whoever changes the group's WaitSet holds the group's mutex, triggers the guard condition and
 * waits (bounded) until the reception thread is out of its wait; the thread, on seeing the guard,
 * blocks on the same mutex until the change is done. */
#ifndef PERSISTENCE_SERVICE_SERVICE_TOPIC_SET_H
#define PERSISTENCE_SERVICE_SERVICE_TOPIC_SET_H

#include "persistence/cfgManager/cfg_file_topic_set.h"
#include "persistence/common/thread_name.h"
#include "persistence/service/service_topic.h"
#include "vesk/core/thread.h"
#include "vesk/dds/domain.h"

VESK_EXTERN_C_BEGIN

/* The shared Publisher and Subscribers of one DomainParticipant of a group. */
typedef struct PERSISTENCEServiceTopicSetPubSubNode {
    struct PERSISTENCEServiceTopicSetPubSubNode *next;
    DDS_DomainParticipant *participant; /* borrowed */
    DDS_Publisher *publisher;           /* with single_publisher */
    DDS_Subscriber *subscriber;         /* with single_subscriber */
    /* with single_subscriber and data synchronisation: the Subscriber of the synchronisation
     * readers, in the group's partitions prefixed "QELPSSync" */
    DDS_Subscriber *syncSubscriber;
} PERSISTENCEServiceTopicSetPubSubNode;

typedef struct PERSISTENCEServiceTopicSet {
    struct PERSISTENCEServiceTopicSet *next;
    DDS_Long magic;                 /* PERSISTENCE_RECORD_INITIALIZED while initialised */
    PERSISTENCECfgFileTopicSet *cfg; /* borrowed */
    DDS_Boolean synchronization;
    void *topics; /* the service topics, ordered by PERSISTENCEServiceTopic_compare */
    PERSISTENCEServiceTopicSetPubSubNode *nodes;
    DDS_Long nodeCount;
    /* reception machinery, with use_wait_set */
    DDS_WaitSet *waitSet;
    DDS_GuardCondition *guard;
    void *mutex;
    QELOsapiJoinableThread *thread;
    char threadName[PERSISTENCE_THREAD_NAME_BUFFER_SIZE];
    volatile DDS_Long stopRequested;
    volatile DDS_Long stopped;
    volatile DDS_Long waiting;
} PERSISTENCEServiceTopicSet;

/* Numbers the reception threads of the groups; the value before the increment names a thread. */
extern volatile DDS_UnsignedShort PERSISTENCEServiceTopicSet_g_index;

/* A new topic set with the shared entities of `participant` and, with use_wait_set, its
 * reception thread; null (logged) on failure, with nothing left behind. */
PERSISTENCEServiceTopicSet *PERSISTENCEServiceTopicSet_new(PERSISTENCECfgFileTopicSet *cfg,
                                                           DDS_Boolean synchronization,
                                                           DDS_DomainParticipant *participant);
/* Ends the threads of the group and disables its service topics; false (logged) when a service
 * topic could not be disabled (the others are still disabled). */
DDS_Boolean PERSISTENCEServiceTopicSet_disable(PERSISTENCEServiceTopicSet *self);
/* Finalises the service topics, ends the reception thread, deletes the shared entities and frees
 * the record (null ignored). */
void PERSISTENCEServiceTopicSet_delete(PERSISTENCEServiceTopicSet *self);

/* Creates the node of `participant` when it has none. False (logged) on failure. */
DDS_Boolean PERSISTENCEServiceTopicSet_assertPubSub(PERSISTENCEServiceTopicSet *self,
                                                    DDS_DomainParticipant *participant);
PERSISTENCEServiceTopicSetPubSubNode *PERSISTENCEServiceTopicSet_findPubSub(PERSISTENCEServiceTopicSet *self,
                                                                           DDS_DomainParticipant *participant);

/* The first service topic named `topicName` and its position (to walk on with
 * PERSISTENCEServiceTopicSet_topicAt while the name stays the same), or null with *position -1. */
PERSISTENCEServiceTopic *PERSISTENCEServiceTopicSet_findTopic(PERSISTENCEServiceTopicSet *self, DDS_Long *position,
                                                             const char *topicName);
PERSISTENCEServiceTopic *PERSISTENCEServiceTopicSet_topicAt(PERSISTENCEServiceTopicSet *self, DDS_Long position);
DDS_Long PERSISTENCEServiceTopicSet_topicCount(PERSISTENCEServiceTopicSet *self);
/* The service topic of `topicName` in `participant`, or null. */
PERSISTENCEServiceTopic *PERSISTENCEServiceTopicSet_lookupTopic(PERSISTENCEServiceTopicSet *self,
                                                               const char *topicName,
                                                               DDS_DomainParticipant *participant);
/* Inserts a set-up service topic, which the set owns from then on. */
DDS_Boolean PERSISTENCEServiceTopicSet_addSrvTopic(PERSISTENCEServiceTopicSet *self, PERSISTENCEServiceTopic *topic);

/* Live QoS of the shared (or the service topics' own) Publishers and Subscribers. With data
 * synchronisation the Subscriber QoS also goes to the synchronisation Subscribers, with the
 * partitions it names turned into their synchronisation partitions. False (logged, "empty
 * publisher for <persistence_group> with name=<g>", "Sync SubscriberQos for ..." and kin) on
 * failure; the entities already handled keep the new QoS. */
DDS_Boolean PERSISTENCEServiceTopicSet_setPublisherQos(PERSISTENCEServiceTopicSet *self,
                                                       const struct DDS_PublisherQos *qos);
DDS_Boolean PERSISTENCEServiceTopicSet_setSubscriberQos(PERSISTENCEServiceTopicSet *self,
                                                        const struct DDS_SubscriberQos *qos);
/* The QoS of the group's live Publisher (Subscriber): the shared one, else that of its first
 * service topic. PERSISTENCE_LIVE_QOS_EMPTY when the group has none yet (a group that does not
 * share them and has no service topic), PERSISTENCE_LIVE_QOS_FAILED when the read fails. */
typedef enum PERSISTENCELiveQosResult {
    PERSISTENCE_LIVE_QOS_OK = 0,
    PERSISTENCE_LIVE_QOS_EMPTY = 1,
    PERSISTENCE_LIVE_QOS_FAILED = 2
} PERSISTENCELiveQosResult;
PERSISTENCELiveQosResult PERSISTENCEServiceTopicSet_getPublisherQos(PERSISTENCEServiceTopicSet *self,
                                                                    struct DDS_PublisherQos *qos);
PERSISTENCELiveQosResult PERSISTENCEServiceTopicSet_getSubscriberQos(PERSISTENCEServiceTopicSet *self,
                                                                     struct DDS_SubscriberQos *qos);

/* Changing the group's WaitSet: lock (mutex, guard, wait until the reception thread left its
 * wait, at most maxSleeps steps of 10 ms) and unlock. lock answers false (logged) when the mutex
 * cannot be taken or the thread stays in its wait; the mutex is then not held. */
DDS_Boolean PERSISTENCEServiceTopicSet_lockWaitSet(PERSISTENCEServiceTopicSet *self, DDS_Long maxSleeps);
void PERSISTENCEServiceTopicSet_unlockWaitSet(PERSISTENCEServiceTopicSet *self);

/* The reception thread's body. */
void *PERSISTENCEServiceTopicSet_run(void *topicSet);

VESK_EXTERN_C_END

#endif
