/* A topic route (VOZUVITopicRoute) moves data from its inputs to its outputs through one
 * processor. Its inputs are engine stream readers and its outputs engine stream writers; the
 * processor sees the route through the route API handles (route_api.h). Everything the processor
 * learns arrives as a route event queued in the route's scheduler and processed on a thread of
 * the session's pool by VOZUVITopicRoute_onConditionTriggered.
 *
 * State: three variables (enable, start, run) twice: the requested triple changes when a state
 * event is fired, the processed triple when the session thread has processed it. The processed
 * enable variable tells whether the route is enabled. */
#ifndef VOZUVI_SERVICE_TOPIC_ROUTE_H
#define VOZUVI_SERVICE_TOPIC_ROUTE_H

#include "vesk/apputils/resource_identifier.h"
#include "vesk/core/ntp_time.h"
#include "vesk/dds/async_waitset.h"
#include "vozuvi/service/processor_event_scheduler.h"
#include "vozuvi/service/route_api.h"
#include "vozuvi/service/service_context.h"
#include "vozuvi/service/session_processing_thread.h"

VESK_EXTERN_C_BEGIN

struct VOZUVISession;
struct VOZUVIProcessor;
struct VOZUVICfgFileTopicRoute;
struct VOZUVIStreamReader;
struct VOZUVIStreamWriter;

#define VOZUVI_ROUTE_RESOURCE_COLLECTION "routes"
#define VOZUVI_INPUT_RESOURCE_COLLECTION "inputs"
#define VOZUVI_OUTPUT_RESOURCE_COLLECTION "outputs"

/* ---- State ---- */

typedef enum VOZUVITopicRouteState {
    VOZUVI_TOPIC_ROUTE_STATE_ENABLED = 0,  /* enable category */
    VOZUVI_TOPIC_ROUTE_STATE_DISABLED = 1,
    VOZUVI_TOPIC_ROUTE_STATE_STARTED = 2,  /* start category */
    VOZUVI_TOPIC_ROUTE_STATE_STOPPED = 3,
    VOZUVI_TOPIC_ROUTE_STATE_RUNNING = 4,  /* run category */
    VOZUVI_TOPIC_ROUTE_STATE_PAUSED = 5
} VOZUVITopicRouteState;

typedef enum VOZUVITopicRouteStateOperation {
    VOZUVI_TOPIC_ROUTE_OPERATION_ENABLE = 0,
    VOZUVI_TOPIC_ROUTE_OPERATION_DISABLE = 1,
    VOZUVI_TOPIC_ROUTE_OPERATION_START = 2,
    VOZUVI_TOPIC_ROUTE_OPERATION_STOP = 3,
    VOZUVI_TOPIC_ROUTE_OPERATION_RUN = 4,
    VOZUVI_TOPIC_ROUTE_OPERATION_PAUSE = 5
} VOZUVITopicRouteStateOperation;

/* Next value of a state variable, by current value (row) and operation (column). */
extern const DDS_Long VOZUVITopicRouteState_g_TRANSITIONS[6][6];

typedef struct VOZUVITopicRouteStateTriple {
    DDS_Long enable;
    DDS_Long start;
    DDS_Long run;
} VOZUVITopicRouteStateTriple;

/* Replaces each variable by its cell in the operation's column. */
void VOZUVITopicRouteStateTriple_apply(VOZUVITopicRouteStateTriple *self, VOZUVITopicRouteStateOperation operation);

/* The state variables and the port flags below are written on one thread and read on others
 * (the session's threads process the route's events; the discovery thread, the administration
 * thread and the thread that starts the service enable, start, run and pause the route): each is
 * read and written whole, through these two. */
static inline DDS_Long VOZUVITopicRoute_readVariable(const DDS_Long *variable)
{
    return __atomic_load_n(variable, __ATOMIC_ACQUIRE);
}
static inline void VOZUVITopicRoute_writeVariable(DDS_Long *variable, DDS_Long value)
{
    __atomic_store_n(variable, value, __ATOMIC_RELEASE);
}

/* ---- Port infos ---- */

struct VOZUVITopicRouteStreamPortInfoList;

/* Heap structure "struct VOZUVITopicRouteStreamPortInfo": one per input or output. */
typedef struct VOZUVITopicRouteStreamPortInfo {
    struct VOZUVITopicRouteStreamPortInfoList *list;
    struct VOZUVITopicRouteStreamPortInfo *next;
    struct VOZUVITopicRouteStreamPortInfo *prev;
    void *port;               /* VOZUVIStreamReader or VOZUVIStreamWriter */
    DDS_Long domain_matched;  /* a matching stream is discovered on the port's connection */
    DDS_Long enable_requested;/* ENABLED fired, DISABLED not yet */
    DDS_Long active;          /* the processor accepted the ENABLED event */
    DDS_Long index;           /* position among the inputs (outputs) when added; never renumbered */
    DDS_Boolean isInput;
    union {
        QEL_RoutingServiceInputImpl input;
        QEL_RoutingServiceOutputImpl output;
    } handle;                 /* the processor's handle of the port */
} VOZUVITopicRouteStreamPortInfo;

typedef struct VOZUVITopicRouteStreamPortInfoList {
    VOZUVITopicRouteStreamPortInfo *head;
    VOZUVITopicRouteStreamPortInfo *tail;
    DDS_Long count;
} VOZUVITopicRouteStreamPortInfoList;

/* ---- Route ---- */

/* Processing statistics of a monitored route. */
typedef struct VOZUVITopicRouteStatistics {
    DDS_Long updating;
    DDS_UnsignedLongLong inputSampleCount;
    DDS_UnsignedLongLong inputByteCount;
    DDS_UnsignedLongLong outputSampleCount;
    DDS_UnsignedLongLong outputByteCount;
    DDS_UnsignedLongLong eventCount;
    DDS_UnsignedLongLong processingTimeUsec; /* read by the monitoring sampling thread: atomic */
} VOZUVITopicRouteStatistics;

/* Heap structure "struct VOZUVITopicRoute", zero-filled at creation. */
typedef struct VOZUVITopicRoute {
    struct VOZUVITopicRoute *next;  /* the session's topic-route list */
    struct VOZUVITopicRoute *prev;
    void *list;
    struct VOZUVISession *session;
    struct VOZUVICfgFileTopicRoute *configuration; /* keeps a back pointer to the route */
    RODIDAVEResourceIdentifier resourceId;         /* kind 5, child of the session's */
    VOZUVITopicRouteStreamPortInfoList inputs;     /* configuration order */
    VOZUVITopicRouteStreamPortInfoList outputs;
    DDS_Boolean filterPropagationEnabled;
    VOZUVIProcessorEventScheduler scheduler;
    QEL_RoutingServiceRouteEventImpl routeEvent;
    DDS_ConditionHandler conditionHandler;
    struct VOZUVIProcessor *processor;
    QEL_RoutingServiceRouteImpl *routeHandle;
    VOZUVITopicRouteStateTriple processed;
    VOZUVITopicRouteStateTriple requested;
    /* The processor was given ROUTE_RUNNING or ROUTE_PAUSED since its last ROUTE_STARTED: a route
     * that starts while its session is paused gets ROUTE_PAUSED without having run. Used only
     * while the route's events are processed. */
    DDS_Boolean runStateGiven;
    VOZUVIServiceContext *context;
    DDS_Boolean monitoringEnabled;
    void *monitoringHandle;
    VOZUVITopicRouteStatistics statistics;
    QEL_RoutingServiceEntityListenerContext listenerContext; /* kind 5 */
    /* Periodic action: written only by the session processing thread's functions. */
    VOZUVIRoutePeriodicState periodic;
} VOZUVITopicRoute;

/* Builds the route from its configuration (ports, scheduler, processor wrapper); disabled.
 * Null (logged) on failure. session may be null only in tests that never enable the route. */
VOZUVITopicRoute *VOZUVITopicRoute_new(struct VOZUVISession *session, struct VOZUVICfgFileTopicRoute *configuration,
                                       VOZUVIServiceContext *context);
/* Disables and tears the route down (false, route intact, when the disable fails). The caller
 * frees the structure with QELOsapiHeap_freeStructure (or VOZUVITopicRoute_delete). */
DDS_Boolean VOZUVITopicRoute_finalize(VOZUVITopicRoute *self);
/* Finalizes and frees; false (nothing freed) when the finalisation failed. */
DDS_Boolean VOZUVITopicRoute_delete(VOZUVITopicRoute *self);

DDS_Boolean VOZUVITopicRoute_enable(VOZUVITopicRoute *self);
DDS_Boolean VOZUVITopicRoute_disable(VOZUVITopicRoute *self);
DDS_Boolean VOZUVITopicRoute_run(VOZUVITopicRoute *self);
DDS_Boolean VOZUVITopicRoute_pause(VOZUVITopicRoute *self);
DDS_Boolean VOZUVITopicRoute_isEnabled(const VOZUVITopicRoute *self);
/* Re-evaluates the ports and fires the events that follow (force: disable every port). */
DDS_Boolean VOZUVITopicRoute_updateStateI(VOZUVITopicRoute *self, DDS_Boolean force);

/* A stream of the named connection was discovered or (stream_info->disposed) disposed; the
 * caller then runs the state update. Always true. */
DDS_Boolean VOZUVITopicRoute_onInputStreamUpdate(VOZUVITopicRoute *self, const QEL_RoutingServiceStreamInfo *streamInfo,
                                                 const char *connectionName);
DDS_Boolean VOZUVITopicRoute_onOutputStreamUpdate(VOZUVITopicRoute *self, const QEL_RoutingServiceStreamInfo *streamInfo,
                                                  const char *connectionName);

/* Port callbacks (adapter threads): they only fire events. */
DDS_Boolean VOZUVITopicRoute_onDataAvailable(VOZUVITopicRoute *self);
DDS_Boolean VOZUVITopicRoute_onOutputStreamRequestReceived(VOZUVITopicRoute *self, struct VOZUVIStreamWriter *output,
                                                           const QEL_RoutingServiceOutputStreamRequestStatus *request);
/* The guard condition's handler (session pool thread); handler_data is the route. */
void VOZUVITopicRoute_onConditionTriggered(void *route, DDS_Condition *condition);

/* The guard condition to attach to the session's wait-set. */
DDS_Condition *VOZUVITopicRoute_getCondition(VOZUVITopicRoute *self);
/* Fires PERIODIC_ACTION (the periodic event thread). */
DDS_Boolean VOZUVITopicRoute_firePeriodicAction(VOZUVITopicRoute *self);
/* The route's name and fully qualified name. */
const char *VOZUVITopicRoute_getName(const VOZUVITopicRoute *self);
const char *VOZUVITopicRoute_getFullName(VOZUVITopicRoute *self);
/* The route's port info of an engine port, or null. */
VOZUVITopicRouteStreamPortInfo *VOZUVITopicRoute_findPortInfo(const VOZUVITopicRoute *self, const void *port);

/* ---- Internal operations (exposed for the route's own files and tests) ---- */
DDS_Boolean VOZUVITopicRouteStreamPortInfo_isReadyToEnableStreamPort(const VOZUVITopicRouteStreamPortInfo *self,
                                                                     const VOZUVITopicRouteStreamPortInfoList *otherSide);
DDS_Boolean VOZUVITopicRouteStreamPortInfo_needToDisableStreamPort(const VOZUVITopicRouteStreamPortInfo *self,
                                                                   const VOZUVITopicRouteStreamPortInfoList *otherSide);
DDS_Boolean VOZUVITopicRoute_disableInput(VOZUVITopicRoute *self, struct VOZUVIStreamReader *input);
DDS_Boolean VOZUVITopicRoute_disableOutput(VOZUVITopicRoute *self, struct VOZUVIStreamWriter *output);
DDS_Boolean VOZUVITopicRoute_fireStop(VOZUVITopicRoute *self);
/* Processes one event (route_event_handling.cpp). */
DDS_Boolean VOZUVITopicRoute_processEvent(VOZUVITopicRoute *self, VOZUVIProcessorEvent *event);

VESK_EXTERN_C_END

#endif
