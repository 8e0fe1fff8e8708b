/* Entity observer: how a monitoring agent learns what a monitored program's DDS layer does.
 *
 * A participant created while the factory QoS's monitoring policy is enabled is monitored: at the
 * first such participant the DDS layer loads the monitoring library by name ("qelmonitoring2",
 * or the path in the environment variable VESK_MONITORING_LIBRARY) and calls its
 * `QEL_MonitoringAgent_startI` with the policy; the agent installs an observer here. A failed load
 * is logged once and the program runs unmonitored.
 *
 * The observer is called for every participant, topic, publisher, subscriber, data writer and
 * data reader of monitored participants: at creation (after enabling; an entity created disabled
 * is reported when it is enabled, with the GUID it has then, parents before children; one deleted
 * before it was enabled is reported neither created nor deleted) and at deletion, from the thread
 * that creates or deletes the entity and with the
 * DDS layer's entity tree locked. A callback must therefore only copy what it needs and enqueue:
 * it must not call the DDS layer nor wait.
 *
 * Endpoints of monitored participants count what goes through them in relaxed atomics
 * (VESK_EndpointCounters): samples and bytes written, samples with data taken or read (every
 * read and take of a reader counts, the serialized one too; instance state changes without data
 * do not).
 *
 * Status counts: each change of a status count of a monitored topic, data writer or data reader
 * is told to `on_status_changed`, whether or not the application listens to that status (the DDS
 * layer listens for the observer; what the application's listeners, masks and status conditions
 * see is unchanged). The call comes from the middleware's listener threads, never from the
 * application's; the same rule holds: copy and enqueue only. Participants have no status counts
 * of their own. */
#ifndef VESK_DDS_OBSERVER_H
#define VESK_DDS_OBSERVER_H

#include "vesk/dds/domain.h"

VESK_EXTERN_C_BEGIN

typedef enum VESK_ObservedKind {
    VESK_OBSERVED_PARTICIPANT = 1,
    VESK_OBSERVED_TOPIC = 2,
    VESK_OBSERVED_PUBLISHER = 3,
    VESK_OBSERVED_SUBSCRIBER = 4,
    VESK_OBSERVED_WRITER = 5,
    VESK_OBSERVED_READER = 6
} VESK_ObservedKind;

/* Counters of one endpoint, shared between the endpoint and whoever retains them. */
typedef struct VESK_EndpointCounters VESK_EndpointCounters;
typedef struct VESK_EndpointCountersValue {
    DDS_UnsignedLongLong samples;        /* written (writers) or taken and read with data (readers) */
    DDS_UnsignedLongLong bytes;          /* serialized bytes written (writers) */
} VESK_EndpointCountersValue;
VESKC_API VESK_EndpointCounters *VESK_EndpointCounters_retainI(VESK_EndpointCounters *self);
VESKC_API void VESK_EndpointCounters_releaseI(VESK_EndpointCounters *self);
VESKC_API void VESK_EndpointCounters_readI(const VESK_EndpointCounters *self, VESK_EndpointCountersValue *value);

/* What the observer is told about a new entity. Pointers are valid during the call only, except
 * `entity`, which identifies the entity until its deletion is reported (never dereference it or
 * pass it to the DDS layer from a callback). */
typedef struct VESK_ObservedEntity {
    VESK_ObservedKind kind;
    const void *entity;
    const void *parent;                   /* participant of a topic, publisher or subscriber;
                                             publisher or subscriber of an endpoint; null */
    DDS_GUID_t guid;                      /* participants and endpoints: the DDS GUID; others:
                                             a handle unique in the process */
    DDS_GUID_t participant_guid;
    DDS_DomainId_t domain_id;
    const char *name;                     /* the entity's name policy, null when unnamed */
    const char *topic_name;               /* topics and endpoints */
    const char *type_name;                /* topics and endpoints */
    const DDS_TypeCode *type_code;        /* topics and endpoints, null when unknown */
    const void *qos;                      /* the entity's QoS record of its kind */
    VESK_EndpointCounters *counters;      /* endpoints (retain to keep) */
    DDS_Boolean implicit;                 /* the participant's implicit publisher or subscriber */
} VESK_ObservedEntity;

/* The statuses whose counts are observed, and the entity kind each belongs to. */
typedef enum VESK_ObservedStatus {
    VESK_OBSERVED_INCONSISTENT_TOPIC = 1,         /* topic */
    VESK_OBSERVED_LIVELINESS_LOST = 2,            /* data writer */
    VESK_OBSERVED_OFFERED_DEADLINE_MISSED = 3,    /* data writer */
    VESK_OBSERVED_OFFERED_INCOMPATIBLE_QOS = 4,   /* data writer */
    VESK_OBSERVED_PUBLICATION_MATCHED = 5,        /* data writer */
    VESK_OBSERVED_SAMPLE_REJECTED = 6,            /* data reader */
    VESK_OBSERVED_LIVELINESS_CHANGED = 7,         /* data reader */
    VESK_OBSERVED_REQUESTED_DEADLINE_MISSED = 8,  /* data reader */
    VESK_OBSERVED_REQUESTED_INCOMPATIBLE_QOS = 9, /* data reader */
    VESK_OBSERVED_SAMPLE_LOST = 10,               /* data reader */
    VESK_OBSERVED_SUBSCRIPTION_MATCHED = 11       /* data reader */
} VESK_ObservedStatus;

/* One change of a status's counts. */
typedef struct VESK_ObservedStatusChange {
    VESK_ObservedKind kind;
    const void *entity;                   /* as in VESK_ObservedEntity */
    VESK_ObservedStatus status;
    DDS_Long count;                       /* the total count; matched statuses: the current count;
                                             liveliness changed: the alive count */
    DDS_Long second_count;                /* liveliness changed: the not-alive count;
                                             publication matched: the matched readers that are
                                             reliable (reliable writers; 0 for best-effort
                                             writers); others 0 */
} VESK_ObservedStatusChange;

typedef struct VESK_EntityObserver {
    void *data;
    void (*on_created)(void *data, const VESK_ObservedEntity *entity);
    void (*on_deleted)(void *data, VESK_ObservedKind kind, const void *entity);
    void (*on_status_changed)(void *data, const VESK_ObservedStatusChange *change); /* may be null */
} VESK_EntityObserver;

/* Installs (or, with null, removes) the process's observer. Removal waits until no callback runs. */
VESKC_API DDS_ReturnCode_t VESK_DomainParticipantFactory_set_observerI(const VESK_EntityObserver *observer);

/* Creates a participant that is never monitored, whatever the factory's monitoring policy (the
 * monitoring agent's own participant). */
VESKC_API DDS_DomainParticipant *DDS_DomainParticipantFactory_create_unmonitored_participantI(
    DDS_DomainParticipantFactory *self, DDS_DomainId_t domain_id, const struct DDS_DomainParticipantQos *qos);

/* Whether the participant is monitored (created while the monitoring policy was enabled). */
VESKC_API DDS_Boolean DDS_DomainParticipant_is_monitoredI(DDS_DomainParticipant *self);

/* The entry point the DDS layer resolves in the monitoring library. */
typedef DDS_Boolean (*VESK_MonitoringAgentStartFunction)(const struct DDS_MonitoringQosPolicy *policy);
#define VESK_MONITORING_AGENT_START_SYMBOL "QEL_MonitoringAgent_startI"
/* Stops the agent (publishing the application's deletion) and deletes its participant. */
typedef void (*VESK_MonitoringAgentStopFunction)(void);
#define VESK_MONITORING_AGENT_STOP_SYMBOL "QEL_MonitoringAgent_stopI"
#define VESK_MONITORING_LIBRARY_NAME "qelmonitoring2"

VESK_EXTERN_C_END

#endif
