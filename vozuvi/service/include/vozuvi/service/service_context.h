/* The service context: the part of the service object that every engine object reaches through
 * a pointer (concurrency and exclusive areas, plug-in manager, clock, monitoring, process
 * identity, Java bridge, entity listener, shutdown hook), and the discovery thread. */
#ifndef VOZUVI_SERVICE_SERVICE_CONTEXT_H
#define VOZUVI_SERVICE_SERVICE_CONTEXT_H

#include "vesk/core/clock.h"
#include "vesk/core/osapi.h"
#include "vozuvi/common/concurrency.h"
#include "vozuvi/common/event_thread.h"
#include "vesk/dds/async_waitset.h"
#include "vozuvi/service/admin_monitoring.h"
#include "vozuvi/serviceLib/routing_service.h"

VESK_EXTERN_C_BEGIN

struct VOZUVIPluginManager;
struct VOZUVIMonitorableApplication;

#define VOZUVI_CLOCK_KIND_MONOTONIC 0
#define VOZUVI_CLOCK_KIND_REALTIME 1
#define VOZUVI_CLOCK_KIND_SYSTEM 2
#define VOZUVI_CLOCK_KIND_NONE 3

#define VOZUVI_PROGRAM_DIRECTORY_MAX 512
#define VOZUVI_HOST_NAME_MAX 256

#define VOZUVI_JAVA_BRIDGE_LIBRARY "pontic"
/* The Java archives the bridge needs, found in the "java" directory beside the bridge library and
 * in "../lib/java" from the program's directory (the layout of the build and of an installation),
 * after the configured class path. */
#define VOZUVI_JAVA_BRIDGE_ARCHIVES {"qelrsadapter.jar", "veskjava.jar"}
#define VOZUVI_PERIODIC_EVENT_THREAD_NAME "rRsDisc#####Evt"
#define VOZUVI_DISCOVERY_THREAD_NAME "rRsDisc#"
#define VOZUVI_ADMINISTRATION_THREAD_NAME "rRsAdmin"

/* Functions of the Java adapter bridge, resolved by name in its library. */
/* The lists are the middleware's string sequences; ownership 0: the bridge destroys only a JVM
 * it created itself. */
typedef void *(*VOZUVIJNIGlobal_NewFunction)(const DDS_StringSeq *classPath, const DDS_StringSeq *options,
                                             int verbosity, int ownership);
typedef void (*VOZUVIJNIGlobal_DestroyFunction)(void *bridge);
typedef void *(*VOZUVIJNIGlobal_AttachCurrentThreadFunction)(void *bridge);
typedef void (*VOZUVIJNIGlobal_DetachCurrentThreadFunction)(void *bridge);

typedef struct VOZUVIServiceContext {
    VOZUVIConcurrency *concurrency;
    REDAExclusiveArea *serviceEa;                 /* "RS_SERVICE_EA", level 10 */
    struct VOZUVIStatusPublisher *statusPublisher;
    struct VOZUVIPluginManager *pluginManager;
    QELClock *clock;
    DDS_Long clockKind;
    QELNtpTime startTime;
    const void *entityMonitoring;                 /* the configuration's entity_monitoring settings */
    struct VOZUVIMonitoringService *monitoringService; /* null: the service runs no monitoring */
    DDS_Octet applicationGuid[16];
    REDAExclusiveArea *monitorableEa;             /* "RS_MONITORABLE_EA", level 13 */
    VOZUVIMonitoringProvider *monitoringProvider; /* null: no provider */
    struct VOZUVIMonitorableApplication *applicationMonitorable; /* process and host figures */
    VOZUVIServiceEventThread *periodicEventThread; /* created on first request */
    char programDirectory[VOZUVI_PROGRAM_DIRECTORY_MAX + 1];
    char *applicationName;
    char *groupName;
    QELOsapiLibrary *javaLibrary;
    const char *javaLibraryName;                  /* null: VOZUVI_JAVA_BRIDGE_LIBRARY */
    QEL_RoutingServiceStringSeq javaClassPath;
    QEL_RoutingServiceStringSeq javaOptions;
    DDS_Long javaVerbosity;
    DDS_Long javaOwnership; /* 0: the bridge destroys only a JVM it created */
    VOZUVIJNIGlobal_NewFunction jniNew;
    VOZUVIJNIGlobal_DestroyFunction jniDestroy;
    VOZUVIJNIGlobal_AttachCurrentThreadFunction jniAttachCurrentThread;
    VOZUVIJNIGlobal_DetachCurrentThreadFunction jniDetachCurrentThread;
    void *javaBridge;
    DDS_UnsignedLongLong processId;
    char hostName[VOZUVI_HOST_NAME_MAX];
    QEL_RoutingServiceEntityListener entityListener;
    DDS_Boolean activityContextEnabled;
    QEL_RoutingServiceRemoteShutdownHook remoteShutdownHook;
} VOZUVIServiceContext;

/* Sets the clock and its kind from a comma-separated preference list ("monotonic", "realtime",
 * "system"); leaves them unset (kind none) when no item yields a clock. */
void VOZUVIServiceContext_getClockFromStringI(VOZUVIServiceContext *self, const char *text);
/* Deletes the context's clock by its kind and sets the kind to none. */
void VOZUVIServiceContext_deleteClock(VOZUVIServiceContext *self);
/* The sessions' periodic event thread, created on first request; null (logged) on failure. */
VOZUVIServiceEventThread *VOZUVIServiceContext_getSessionPeriodicEventThread(VOZUVIServiceContext *self);
/* Opens the Java bridge library and creates the bridge (at most once). */
DDS_Boolean VOZUVIServiceContext_startJava(VOZUVIServiceContext *self);
/* Starts the Java bridge when needed and attaches the calling thread to it; true when attached
 * (the caller logs the outcome). */
DDS_Boolean VOZUVIServiceContext_attachCurrentThread(VOZUVIServiceContext *self);
/* Destroys the bridge and closes its library. */
void VOZUVIServiceContext_stopJava(VOZUVIServiceContext *self);
void VOZUVIServiceContext_lockMonitorables(VOZUVIServiceContext *self);
void VOZUVIServiceContext_unlockMonitorables(VOZUVIServiceContext *self);
/* Logs a plug-in error left in env ("Adapter error (...)" and the like, by template) and, when
 * it is fatal, the fatal-error message and the shutdown hook. */
void VOZUVIServiceContext_reportPluginError(VOZUVIServiceContext *self, const QELLogMessageTemplate *tmpl,
                                            const char *pluginName, const QEL_RoutingServiceEnvironment *env);
/* The verbosity handed to plug-ins: 4 debug, 3 local, 2 warnings, 1 errors, 0 nothing. */
DDS_Long VOZUVIServiceContext_getPluginVerbosity(void);
/* A cleared environment for a plug-in call, with the context's Java bridge. */
void VOZUVIServiceContext_initializeEnvironment(const VOZUVIServiceContext *self, QEL_RoutingServiceEnvironment *env);
/* Releases everything the context holds; a second call does nothing. */
void VOZUVIServiceContext_finalize(VOZUVIServiceContext *self);

/* ---- Discovery thread ---- */

typedef struct VOZUVIServiceDiscoveryThread {
    DDS_AsyncWaitSet *waitset;    /* one thread "rRsDisc#", level 14 */
    DDS_AsyncWaitSetListener threadListener;
    DDS_Boolean started;
    DDS_Boolean needsJava;        /* set at each start */
    DDS_Boolean javaAttached;
    VOZUVIServiceContext *context;
} VOZUVIServiceDiscoveryThread;

DDS_Boolean VOZUVIServiceDiscoveryThread_initialize(VOZUVIServiceDiscoveryThread *self, VOZUVIServiceContext *context);
void VOZUVIServiceDiscoveryThread_finalize(VOZUVIServiceDiscoveryThread *self);
DDS_Boolean VOZUVIServiceDiscoveryThread_start(VOZUVIServiceDiscoveryThread *self);
DDS_Boolean VOZUVIServiceDiscoveryThread_stop(VOZUVIServiceDiscoveryThread *self);
/* Attaches (detaches) one discovery condition of a connection, whose handler is set, to the
 * discovery wait-set; the domain route does so for each connection's publication and
 * subscription conditions. Detach returns once no handler of the condition runs. */
DDS_ReturnCode_t VOZUVIServiceDiscoveryThread_attachCondition(VOZUVIServiceDiscoveryThread *self,
                                                              DDS_Condition *condition);
DDS_ReturnCode_t VOZUVIServiceDiscoveryThread_detachCondition(VOZUVIServiceDiscoveryThread *self,
                                                              DDS_Condition *condition);
void VOZUVIServiceDiscoveryThread_onThreadSpawned(void *self, DDS_UnsignedLongLong threadId);
void VOZUVIServiceDiscoveryThread_onThreadDeleted(void *self, DDS_UnsignedLongLong threadId);

VESK_EXTERN_C_END

#endif
