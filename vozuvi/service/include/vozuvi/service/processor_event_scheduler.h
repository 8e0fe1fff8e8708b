/* The route event scheduler of a topic route: a queue of pending route events guarded by one
 * guard condition. Firing an event queues it and triggers the condition; the session's wait-set
 * then calls the route's handler, which takes the events in order, lets the processor handle
 * each and removes it.
 *
 * DATA_ON_INPUTS, PERIODIC_ACTION and WAKEUP have one preallocated event each and coalesce: any
 * number of fires before the handler takes the event queue it once, its fired count recording
 * them. Other kinds take an event from a pool per fire; OUTPUT_STREAM_REQUEST events carry a
 * pooled copy of their data. A suspended kind is queued aside, in order, until it is resumed.
 *
 * Every operation may be called from any thread: all state is guarded by the guard condition's
 * exclusive area ("processor condition EA"), so queueing and the trigger value change together. */
#ifndef VOZUVI_SERVICE_PROCESSOR_EVENT_SCHEDULER_H
#define VOZUVI_SERVICE_PROCESSOR_EVENT_SCHEDULER_H

#include "vesk/core/collections.h"
#include "vesk/core/worker.h"
#include "vesk/dds/domain.h"
#include "vozuvi/serviceLib/routing_service_route.h"

VESK_EXTERN_C_BEGIN

#define VOZUVI_PROCESSOR_EVENT_KIND_COUNT 13 /* kinds 0..12 */

struct VOZUVIProcessorEventList;

/* A queued route event (pooled, 56 bytes). */
typedef struct VOZUVIProcessorEvent {
    struct VOZUVIProcessorEventList *owner; /* the list it is in, or null */
    struct VOZUVIProcessorEvent *next;
    struct VOZUVIProcessorEvent *prev;
    DDS_Long kind;
    DDS_Long firedCount;
    DDS_Long handledCount;
    void *element; /* the port info (port kinds) or output port (stream requests), or null */
    void *data;    /* the caller's pointer, or the pooled copy when the kind has a data type */
} VOZUVIProcessorEvent;

typedef struct VOZUVIProcessorEventList {
    VOZUVIProcessorEvent *head;
    VOZUVIProcessorEvent *tail;
    DDS_Long count;
} VOZUVIProcessorEventList;

typedef DDS_Boolean (*VOZUVIProcessorEventData_InitializeFunction)(void *data);
typedef void *(*VOZUVIProcessorEventData_CopyFunction)(void *dst, const void *src);
typedef void (*VOZUVIProcessorEventData_FinalizeFunction)(void *data);

/* The data type of one event kind: fired data is copied into an object of its pool. */
typedef struct VOZUVIProcessorEventDataTypePluginInfo {
    DDS_Boolean registered;
    REDAFastBufferPool *pool;
    size_t size;
    VOZUVIProcessorEventData_InitializeFunction initialize;
    VOZUVIProcessorEventData_CopyFunction copy;
    VOZUVIProcessorEventData_FinalizeFunction finalize;
} VOZUVIProcessorEventDataTypePluginInfo;

typedef struct VOZUVIProcessorEventScheduler {
    VOZUVIProcessorEvent *preallocated[VOZUVI_PROCESSOR_EVENT_KIND_COUNT]; /* kinds 9, 10, 12 */
    REDAFastBufferPool *eventPool;
    DDS_GuardCondition *condition;
    REDAExclusiveArea *ea; /* the condition's "processor condition EA" */
    VOZUVIProcessorEventList pending;
    VOZUVIProcessorEventList suspendedEvents;
    DDS_Long suspended[VOZUVI_PROCESSOR_EVENT_KIND_COUNT];
    VOZUVIProcessorEventDataTypePluginInfo dataTypes[VOZUVI_PROCESSOR_EVENT_KIND_COUNT];
    /* Coalescing kinds, read and written atomically: fires not yet added to the event's fired
     * count, and whether the event is in the pending queue, waiting for a handler or being
     * handled (a fire that finds it set needs no exclusive area: the handler still to begin, or
     * the end of the handling under way, collects it). */
    DDS_Long unfoldedFires[VOZUVI_PROCESSOR_EVENT_KIND_COUNT];
    DDS_Long queuedForHandler[VOZUVI_PROCESSOR_EVENT_KIND_COUNT];
} VOZUVIProcessorEventScheduler;

/* Zeroes the record, creates the guard condition, the event pool and the preallocated events.
 * No kind is suspended and no data type registered yet. False (logged, record finalized) on
 * failure. */
DDS_Boolean VOZUVIProcessorEventScheduler_initialize(VOZUVIProcessorEventScheduler *self);
/* Clears both queues (recycling events and data), releases the pools and the condition. Safe on
 * a zeroed or half-initialised record. */
void VOZUVIProcessorEventScheduler_finalize(VOZUVIProcessorEventScheduler *self);

/* Registers the data type of a kind (objects of `size` bytes). Refused when one is registered. */
DDS_Boolean VOZUVIProcessorEventScheduler_registerEventDataTypePlugin(
        VOZUVIProcessorEventScheduler *self, DDS_Long kind, size_t size,
        VOZUVIProcessorEventData_InitializeFunction initialize, VOZUVIProcessorEventData_CopyFunction copy,
        VOZUVIProcessorEventData_FinalizeFunction finalize);

/* Queues an event of `kind` (1..12) concerning `element` with `data`. Any thread. */
DDS_Boolean VOZUVIProcessorEventScheduler_fireEvent(VOZUVIProcessorEventScheduler *self, DDS_Long kind,
                                                    void *element, void *data);
DDS_Boolean VOZUVIProcessorEventScheduler_suspendEvent(VOZUVIProcessorEventScheduler *self, DDS_Long kind);
DDS_Boolean VOZUVIProcessorEventScheduler_resumeEvent(VOZUVIProcessorEventScheduler *self, DDS_Long kind);
DDS_Boolean VOZUVIProcessorEventScheduler_isSuspended(VOZUVIProcessorEventScheduler *self, DDS_Long kind);

/* ---- The route handler's side ---- */
/* Number of pending events now. */
DDS_Long VOZUVIProcessorEventScheduler_getPendingCount(VOZUVIProcessorEventScheduler *self);
/* The head of the pending queue (null when empty), its fired count noted as handled. */
VOZUVIProcessorEvent *VOZUVIProcessorEventScheduler_beginFirstEvent(VOZUVIProcessorEventScheduler *self);
/* Notes the fired count of a pending event as handled. */
void VOZUVIProcessorEventScheduler_beginEvent(VOZUVIProcessorEventScheduler *self, VOZUVIProcessorEvent *event);
/* Removes a handled event: subtracts the handled count; an event fired again meanwhile stays
 * queued where it is. A pooled event is recycled. next (may be null) receives the pending event
 * that follows it (the new head when the one that followed has left the queue). */
DDS_Boolean VOZUVIProcessorEventScheduler_removeEvent(VOZUVIProcessorEventScheduler *self, VOZUVIProcessorEvent *event,
                                                      VOZUVIProcessorEvent **next);
/* The head of the pending queue begun as VOZUVIProcessorEventScheduler_beginFirstEvent does, and
 * in the same exclusive pass the number of pending events (pendingCount, 0 when the queue is empty). */
VOZUVIProcessorEvent *VOZUVIProcessorEventScheduler_beginPendingEvents(VOZUVIProcessorEventScheduler *self,
                                                                     DDS_Long *pendingCount);
/* Removes a handled event as VOZUVIProcessorEventScheduler_removeEvent does and, in the same
 * exclusive pass, begins the pending event that follows it; when none follows, the queue's head
 * (events fired meanwhile, this one fired again included). next receives that event, or null. */
DDS_Boolean VOZUVIProcessorEventScheduler_removeEventAndBeginNext(VOZUVIProcessorEventScheduler *self,
                                                                  VOZUVIProcessorEvent *event,
                                                                  VOZUVIProcessorEvent **next);
/* Empties the pending (suspended) queue. */
DDS_Boolean VOZUVIProcessorEventScheduler_clearPendingQueue(VOZUVIProcessorEventScheduler *self);
DDS_Boolean VOZUVIProcessorEventScheduler_clearSuspendedQueue(VOZUVIProcessorEventScheduler *self);

/* The guard condition, to attach to a wait-set and to carry the route's handler. */
DDS_Condition *VOZUVIProcessorEventScheduler_getCondition(VOZUVIProcessorEventScheduler *self);

VESK_EXTERN_C_END

#endif
