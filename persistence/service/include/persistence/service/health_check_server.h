/* The persistence service's health check: a thread "PS_Health" that listens on a TCP port and
 * answers every connection at once with "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK", then
 * closes it. What the client sent is never read, whatever it is, and a slow client never holds
 * the thread up (the answer is sent without blocking). An answered connection means that the
 * service is started; the server carries no other information.
 *
 * The server listens on every interface ("0.0.0.0"), so that a probe from another host (a
 * container orchestrator) reaches it, unless it is created with another IPv4 address
 * ("127.0.0.1": this host only).
 *
 * States: 0 stopped, 3 starting (during start), 2 running (set by the thread), 1 stopping.
 * Stop wakes the thread through a pipe, so that it returns at once rather than after the
 * thread's 5-second wait. A wait that fails for any reason other than a signal ends the thread
 * (the probe goes silent) until the next stop and start. */
#ifndef PERSISTENCE_SERVICE_HEALTH_CHECK_SERVER_H
#define PERSISTENCE_SERVICE_HEALTH_CHECK_SERVER_H

#include "vesk/core/thread.h"

VESK_EXTERN_C_BEGIN

#define PERSISTENCE_HEALTH_CHECK_STATE_STOPPED 0
#define PERSISTENCE_HEALTH_CHECK_STATE_STOPPING 1
#define PERSISTENCE_HEALTH_CHECK_STATE_RUNNING 2
#define PERSISTENCE_HEALTH_CHECK_STATE_STARTING 3

#define PERSISTENCE_HEALTH_CHECK_THREAD_NAME "PS_Health"
#define PERSISTENCE_HEALTH_CHECK_RESPONSE "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK"
#define PERSISTENCE_HEALTH_CHECK_DEFAULT_ADDRESS "0.0.0.0"
#define PERSISTENCE_HEALTH_CHECK_BACKLOG 10
/* The thread's longest wait between two looks at the stop request, and stop's longest wait for
 * the thread to end, in milliseconds. */
#define PERSISTENCE_HEALTH_CHECK_WAIT_MS 5000
#define PERSISTENCE_HEALTH_CHECK_JOIN_TIMEOUT_MS 30000

typedef struct PERSISTENCEHealthCheckServer {
    QELOsapiJoinableThread *thread; /* null while stopped */
    DDS_Long state;                 /* PERSISTENCE_HEALTH_CHECK_STATE_*, read and written atomically */
    DDS_Long port;
    char *address;  /* IPv4 address to listen on, owned */
    char *response; /* owned */
    DDS_Long backlog;
    DDS_Long stopRequested; /* read and written atomically */
    int listeningSocket;    /* -1 while closed */
    int wakePipe[2];        /* read end, write end; -1 while closed */
} PERSISTENCEHealthCheckServer;

/* A stopped server for `port` (1..65535) on every interface; null (logged) on failure. */
PERSISTENCEHealthCheckServer *PERSISTENCEHealthCheckServer_new(DDS_Long port);
/* The same on `address`, an IPv4 address in dotted form (null: every interface). */
PERSISTENCEHealthCheckServer *PERSISTENCEHealthCheckServer_newWithAddress(DDS_Long port, const char *address);

/* Opens the socket, binds, listens, makes the wake pipe and starts the thread. False (logged)
 * when the state is not stopped ("health check server is not stopped") or a step fails; then
 * call _stop, which closes whatever was opened. */
DDS_Boolean PERSISTENCEHealthCheckServer_start(PERSISTENCEHealthCheckServer *self);

/* The thread body. */
void *PERSISTENCEHealthCheckServer_run(void *server);

/* Wakes and joins the thread, closes the descriptors and sets the state to stopped. Called
 * when the state is not stopped. False (logged) when the thread does not end within
 * PERSISTENCE_HEALTH_CHECK_JOIN_TIMEOUT_MS: the descriptors stay open and the state stopping. */
DDS_Boolean PERSISTENCEHealthCheckServer_stop(PERSISTENCEHealthCheckServer *self);

/* Stops the server when it is not stopped, then frees it. Null is ignored. When the stop fails
 * the record is left allocated (logged). */
void PERSISTENCEHealthCheckServer_delete(PERSISTENCEHealthCheckServer *self);

/* The current state (PERSISTENCE_HEALTH_CHECK_STATE_*). */
DDS_Long PERSISTENCEHealthCheckServer_getState(const PERSISTENCEHealthCheckServer *self);

VESK_EXTERN_C_END

#endif
