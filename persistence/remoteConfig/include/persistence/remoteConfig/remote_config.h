/* Remote administration of the persistence service over DDS.
 *
 * A client publishes QEL::PersistenceService::Administration::CommandRequest samples (START, STOP,
 * STATUS, SHUTDOWN addressed to a service name or a shell-style pattern of names) on the
 * administration domain; the server of every persistence service whose name matches executes the
 * command through the service's callbacks and answers with one CommandResponse carrying the
 * request's id. Requests for other targets get no answer.
 *
 * Administration over DDS is unauthenticated: anyone who reaches the administration domain can
 * stop the service. The server exists only when the configuration has an `administration`
 * element or -remoteAdministrationDomainId is given; `administration/access_control` limits it
 * (read_only, allowed_requesters, max_request_size), read once when the server starts. */
#ifndef PERSISTENCE_REMOTE_CONFIG_REMOTE_CONFIG_H
#define PERSISTENCE_REMOTE_CONFIG_REMOTE_CONFIG_H

#include "vesk/core/basic_types.h"
#include "vesk/core/thread.h"
#include "vesk/dds/domain.h"
#include "vesk/rr/access_control.h"
#include "persistence/common/export.h"

VESK_EXTERN_C_BEGIN

struct PERSISTENCECfgFileAdministration;
struct QEL_PersistenceService_Administration_CommandRequest;
struct QEL_PersistenceService_Administration_CommandResponse;

/* Longest message of a command result (the bound of CommandResponse::message). */
#define PERSISTENCE_REMOTE_CONFIG_MESSAGE_MAX 2048
/* Longest target name a client sends: one less than the bound (255) of target_ps. */
#define PERSISTENCE_REMOTE_CONFIG_TARGET_MAX 254

/* Outcome of one administration command: code 0 success, 1 error (or no answer); message. */
typedef struct PERSISTENCERemoteConfigResult {
    DDS_Long code;
    char message[PERSISTENCE_REMOTE_CONFIG_MESSAGE_MAX + 1];
} PERSISTENCERemoteConfigResult;

/* A command callback of the server: the service object and the result to fill. */
typedef void (*PERSISTENCERemoteConfigCallback)(void *userData, PERSISTENCERemoteConfigResult *result);

/* ---- server -------------------------------------------------------------------------------- */

#define PERSISTENCE_REMOTE_CONFIG_SERVER_STATE_STOPPED 0x12345678
#define PERSISTENCE_REMOTE_CONFIG_SERVER_STATE_STARTED 0x12345687
#define PERSISTENCE_REMOTE_CONFIG_SERVER_STATE_STOPPING 0x12345679
/* Requesters refused by allowed_requesters that are warned about one by one; past this many
 * distinct requesters every refusal is warned about. */
#define PERSISTENCE_REMOTE_CONFIG_SERVER_REFUSED_REQUESTERS_MAX 1024
/* Participant role of the server: "QEL Persistence Service: <service name>: Administration". */
#define PERSISTENCE_REMOTE_CONFIG_SERVER_ROLE "Administration"
/* Participant of the client: "QEL Persistence Service: Shell: ". */
#define PERSISTENCE_REMOTE_CONFIG_CLIENT_SERVICE_NAME "Shell"

/* The server's record. The owner fills administration, domainId, userData, the callbacks and
 * serviceName after PERSISTENCERemoteConfigServer_initialize; the rest belongs to the server. */
typedef struct PERSISTENCERemoteConfigServer {
    const struct PERSISTENCECfgFileAdministration *administration; /* borrowed; may be null */
    DDS_Long domainId;                                             /* administration domain */
    DDS_DomainParticipant *participant;
    DDS_Publisher *publisher;
    DDS_Subscriber *subscriber;
    DDS_Topic *requestTopic;
    DDS_Topic *responseTopic;
    DDS_DataWriter *responseWriter;
    DDS_DataReader *requestReader;
    DDS_WaitSet *waitset;
    QELOsapiJoinableThread *thread;
    DDS_GuardCondition *guardCondition;
    DDS_StatusCondition *statusCondition;
    volatile DDS_Long state;
    struct QEL_PersistenceService_Administration_CommandResponse *response;
    void *userData;
    PERSISTENCERemoteConfigCallback onStart;
    PERSISTENCERemoteConfigCallback onStop;
    PERSISTENCERemoteConfigCallback onShutdown; /* null: SHUTDOWN is answered "Shutdown not supported" */
    PERSISTENCERemoteConfigCallback onStatus;
    const char *serviceName; /* borrowed */
    QEL_Veltrox_AccessControl accessControl; /* copied from the settings at start */
    void *refusedRequesters;                  /* GUID prefixes already warned about */
    void *heldAnswers;                        /* answers kept for their requesters' response readers */
    DDS_StatusCondition *answerCondition;     /* the response writer's, on publication matched */
} PERSISTENCERemoteConfigServer;

/* Test hook: milliseconds the server waits before writing each answer (0: none). */
DURNEL_API extern volatile DDS_Long PERSISTENCERemoteConfigServer_g_testAnswerDelayMs;

/* Zeroes the record, state STOPPED, and creates the response sample. False (logged) on failure. */
DURNEL_API DDS_Boolean PERSISTENCERemoteConfigServer_initialize(PERSISTENCERemoteConfigServer *self);
/* Creates the participant, topics, reader, writer and the thread; on failure deletes what was
 * made and returns false (logged). */
DURNEL_API DDS_Boolean PERSISTENCERemoteConfigServer_start(PERSISTENCERemoteConfigServer *self);
/* Wakes and joins the thread, deletes the entities. False when a deletion failed. */
DURNEL_API DDS_Boolean PERSISTENCERemoteConfigServer_stop(PERSISTENCERemoteConfigServer *self);
/* Stops the server and frees the response sample. */
DURNEL_API DDS_Boolean PERSISTENCERemoteConfigServer_finalize(PERSISTENCERemoteConfigServer *self);
/* The thread name: "rPs", the domain as "%.03d######", "RAC" (15 characters up to domain 999). */
DURNEL_API DDS_Boolean PERSISTENCERemoteConfigServer_threadName(DDS_Long domainId, char *buffer, size_t size);
/* True when target (a name, or a pattern with '*', '?' and '[...]') selects serviceName. */
DURNEL_API DDS_Boolean PERSISTENCERemoteConfigServer_targetMatches(const char *target, const char *serviceName);

/* ---- client -------------------------------------------------------------------------------- */

struct PERSISTENCERemoteConfigClientSync;

/* The client's record, allocated by the caller. One command at a time. */
typedef struct PERSISTENCERemoteConfigClient {
    DDS_Long domainId;
    DDS_DomainParticipant *participant;
    DDS_Publisher *publisher;
    DDS_Subscriber *subscriber;
    DDS_Topic *requestTopic;
    DDS_Topic *responseTopic;
    DDS_DataWriter *requestWriter;
    DDS_DataReader *responseReader;
    struct QEL_PersistenceService_Administration_CommandRequest *request; /* its id names the client */
    /* Hand-over of the answer: the response listener copies the answer whose id equals the
     * waiting command's into it and wakes the sender; it never blocks. */
    struct PERSISTENCERemoteConfigClientSync *sync;
    DDS_Long noWait;  /* non-zero: a send returns right after the write */
    DDS_Long waiting; /* 1 while a send waits for its answer */
    DDS_Long timeoutSec;
} PERSISTENCERemoteConfigClient;

/* Joins domainId with a participant "QEL Persistence Service: Shell: " and makes the request
 * writer and the response reader. False (logged) on failure. */
DURNEL_API DDS_Boolean PERSISTENCERemoteConfigClient_initialize(PERSISTENCERemoteConfigClient *self,
                                                                DDS_Long domainId, DDS_Long timeoutSec);
/* Send one command to the service(s) that target names and wait up to the time-out for the first
 * answer. True with result {0, message} for an OK answer, {1, message} for an ERROR answer.
 * False when the target has more than 254 characters (result message "target persistence
 * service name too long"), when the invocation counter is exhausted, when the write fails, or
 * when no answer came within the time-out (warning "No response received"; the result stays
 * {1, ""}).
 *
 * An abort (PERSISTENCERemoteConfigClient_abortResponseWait) makes a waiting send return TRUE
 * with result {0, "Response not received"}: callers must check the message, not only the code. */
DURNEL_API DDS_Boolean PERSISTENCERemoteConfigClient_sendCommandStart(PERSISTENCERemoteConfigClient *self,
                                                                      const char *target,
                                                                      PERSISTENCERemoteConfigResult *result);
DURNEL_API DDS_Boolean PERSISTENCERemoteConfigClient_sendCommandStop(PERSISTENCERemoteConfigClient *self,
                                                                     const char *target,
                                                                     PERSISTENCERemoteConfigResult *result);
DURNEL_API DDS_Boolean PERSISTENCERemoteConfigClient_sendCommandStatus(PERSISTENCERemoteConfigClient *self,
                                                                       const char *target,
                                                                       PERSISTENCERemoteConfigResult *result);
DURNEL_API DDS_Boolean PERSISTENCERemoteConfigClient_sendCommandShutdown(PERSISTENCERemoteConfigClient *self,
                                                                         const char *target,
                                                                         PERSISTENCERemoteConfigResult *result);
/* Writes the current request and, when wait is true and noWait is 0, waits for its answer. */
DURNEL_API DDS_Boolean PERSISTENCERemoteConfigClient_sendCommandRequest(PERSISTENCERemoteConfigClient *self,
                                                                        PERSISTENCERemoteConfigResult *result,
                                                                        DDS_Boolean wait);
/* Makes a waiting send return at once (see above). Always true. */
DURNEL_API DDS_Boolean PERSISTENCERemoteConfigClient_abortResponseWait(PERSISTENCERemoteConfigClient *self);
/* Deletes the entities. False (logged "close connection") when a deletion failed. */
DURNEL_API DDS_Boolean PERSISTENCERemoteConfigClient_finalize(PERSISTENCERemoteConfigClient *self);

VESK_EXTERN_C_END

#endif
