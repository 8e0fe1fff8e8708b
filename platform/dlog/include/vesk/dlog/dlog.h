/* The distributed logger (libqeldlc): publishes the process's log messages on a DDS topic.
 *
 * A service whose configuration has a `distributed_logger` element starts the logger once per
 * process on a participant of its own (its administration participant). From then on, every
 * message of the service's log modules (and, with log_infrastructure_messages, of the
 * middleware's modules) at or above the filter level is published as one
 * QEL::DistLog::LogMessage sample (platform/dlog/idl/DistributedLogger.idl) on the topic
 * "qel/distributed_logger/log_message", whatever the console verbosity.
 *
 * A log call never waits on DDS: the logging thread copies the message into a ring of
 * `queue_size` entries allocated at start and returns; one publisher thread writes the samples.
 * A full ring drops its oldest entry; the number dropped goes out with the next message.
 * Messages logged by the publisher thread (or by the DDS layer while it writes) are not
 * published.
 *
 *     DDS_XMLExtensionClass *c = QEL_DL_XMLConfig_newExtensionClass(myErrorLogger);
 *     DDS_XMLParser_register_extension_class(parser, c);
 *     ... parse ...
 *     QEL_DL_XMLConfig *cfg = QEL_DL_XMLConfig_getXMLConfigFromXMLRoot(root);
 *     if (cfg != NULL && QEL_DL_DistLogger_getOptions() == NULL)
 *         QEL_DL_XMLConfig_startWithXMLConfiguration(participant, QEL_DL_XMLConfig_getDLOptions(cfg),
 *                                                    "PersistenceService");
 *     ...
 *     QEL_DL_DistLogger_finalizeInstance();
 */
#ifndef VESK_DLOG_DLOG_H
#define VESK_DLOG_DLOG_H

#include "vesk/core/basic_types.h"
#include "vesk/core/thread.h"
#include "vesk/dds/domain.h"
#include "vesk/xml/qos_profile.h"

#if defined(QELDLC_BUILD)
#define QELDLC_API __attribute__((visibility("default")))
#else
#define QELDLC_API
#endif

VESK_EXTERN_C_BEGIN

/* ---- Levels ----
 * The filter level scale: a message passes when its severity number is at most the filter
 * level. Level bits map onto it: fatal -> FATAL, error -> ERROR, warning -> WARNING,
 * local -> NOTICE, remote and periodic -> INFO, content and debug -> DEBUG, trace -> TRACE.
 * No level bit maps to SEVERE: as a filter it lets the same through as FATAL. */
#define QEL_DL_LEVEL_SILENT 0
#define QEL_DL_LEVEL_FATAL 1
#define QEL_DL_LEVEL_SEVERE 2
#define QEL_DL_LEVEL_ERROR 3
#define QEL_DL_LEVEL_WARNING 4
#define QEL_DL_LEVEL_NOTICE 5
#define QEL_DL_LEVEL_INFO 6
#define QEL_DL_LEVEL_DEBUG 7
#define QEL_DL_LEVEL_TRACE 8
#define QEL_DL_LEVEL_MAX QEL_DL_LEVEL_TRACE

/* A word (any case, blanks around allowed) or a number 0..8. False for anything else. */
QELDLC_API DDS_Boolean QEL_DL_Level_fromString(const char *text, DDS_Long *level);
/* "SILENT" ... "TRACE"; "UNKNOWN" outside the scale. */
QELDLC_API const char *QEL_DL_Level_toString(DDS_Long level);
/* The log level bits a filter level lets through (0 for SILENT). */
QELDLC_API DDS_UnsignedLong QEL_DL_Level_toLogMask(DDS_Long level);
/* The severity of a log level bit (QEL_LOG_BIT_*). */
QELDLC_API DDS_Long QEL_DL_Level_fromLogBit(DDS_UnsignedLong bit);

/* ---- Options (the `distributed_logger` element) ---- */
#define QEL_DL_CPU_LIST_MAX 64
#define QEL_DL_QUEUE_SIZE_MIN 1
#define QEL_DL_QUEUE_SIZE_MAX 1000000
#define QEL_DL_QUEUE_SIZE_DEFAULT 1024
#define QEL_DL_STACK_SIZE_MIN 65536
#define QEL_DL_STACK_SIZE_MAX (64 * 1024 * 1024)
#define QEL_DL_CPU_ROTATION_NONE 0
#define QEL_DL_CPU_ROTATION_ROUND_ROBIN 1

/* The publisher thread (`thread`): mask of DDS_THREAD_SETTINGS_* bits, priority, stack size in
 * bytes (DDS_THREAD_STACK_SIZE_DEFAULT or QEL_DL_STACK_SIZE_MIN..MAX), CPU list and rotation
 * (checked and kept; the platform's threads do not bind to CPUs). */
typedef struct QEL_DL_ThreadSettings {
    DDS_Long mask;
    DDS_Long priority;
    DDS_Long stackSize;
    DDS_Long cpuList[QEL_DL_CPU_LIST_MAX];
    DDS_Long cpuListLength;
    DDS_Long cpuRotation;
} QEL_DL_ThreadSettings;

typedef struct QEL_DL_Options {
    DDS_Boolean enabled;                   /* true; false: a start succeeds and nothing runs */
    DDS_Long domainId;                     /* 0; unused: the logger runs on the caller's participant */
    DDS_Long filterLevel;                  /* QEL_DL_LEVEL_WARNING */
    DDS_Long queueSize;                    /* QEL_DL_QUEUE_SIZE_DEFAULT */
    DDS_Boolean echoToStdout;              /* false; true: each published message is also printed */
    DDS_Boolean logInfrastructureMessages; /* false; true: the middleware's modules too */
    char *applicationKind;                 /* null: the kind the starting service gives */
    char *instanceName;                    /* null: "<host>:<process id>" */
    QEL_DL_ThreadSettings thread;
    DDS_DomainParticipant *participant;    /* its participant: set in the running logger's options
                                              (not owned), null elsewhere */
} QEL_DL_Options;

/* Defaults as above. */
QELDLC_API DDS_Boolean QEL_DL_Options_initialize(QEL_DL_Options *self);
/* Deep copy (dst initialized). False, logged, when out of memory (dst keeps what was copied). */
QELDLC_API DDS_Boolean QEL_DL_Options_copy(QEL_DL_Options *dst, const QEL_DL_Options *src);
QELDLC_API void QEL_DL_Options_finalize(QEL_DL_Options *self);

/* ---- The `distributed_logger` XML extension class ----
 * Objects of the class hold the options read from the element's children. A bad value (an
 * unknown filter level, a queue size outside 1..1,000,000, a malformed number or boolean, bad
 * thread settings) is reported to the error logger with its message, the function and the line,
 * and the parse fails. QoS children are accepted and not used (the logger makes its own
 * publisher and writer). */
typedef void (*QEL_DL_XMLErrorLogger)(const char *message, const char *function, DDS_Long line);
typedef struct QEL_DL_XMLConfig QEL_DL_XMLConfig;

/* errorLogger may be null (errors then go to the logger's own log module). */
QELDLC_API DDS_XMLExtensionClass *QEL_DL_XMLConfig_newExtensionClass(QEL_DL_XMLErrorLogger errorLogger);
/* The caller unregisters the class from its parser first. */
QELDLC_API void QEL_DL_XMLConfig_deleteExtensionClass(DDS_XMLExtensionClass *extensionClass);
/* The first `distributed_logger` object at or below `root` in document order, or null. */
QELDLC_API QEL_DL_XMLConfig *QEL_DL_XMLConfig_getXMLConfigFromXMLRoot(DDS_XMLObject *root);
/* The object's options (valid while the object lives); null for null. */
QELDLC_API const QEL_DL_Options *QEL_DL_XMLConfig_getDLOptions(QEL_DL_XMLConfig *self);
/* The object as an XML object (for DDS_XMLObject_* calls). */
QELDLC_API DDS_XMLObject *QEL_DL_XMLConfig_asXMLObject(QEL_DL_XMLConfig *self);

/* ---- The process's logger ----
 * Starts the logger on `participant` (not owned: never deleted by the logger) with `options` and
 * the application kind of the calling service ("RoutingService", "PersistenceService",
 * "RecordingService", "ReplayService", "WebIntegrationService", ...; it selects the log modules
 * of that service kind, an unknown kind selects every service kind). The options' own
 * application kind, when set, is what the messages show. True when it runs, or when the options
 * are disabled (then nothing runs). False, logged, for a bad argument, a failure to create the
 * entities or the thread, and when a logger already runs (callers check with
 * QEL_DL_DistLogger_getOptions first). */
QELDLC_API DDS_Boolean QEL_DL_XMLConfig_startWithXMLConfiguration(DDS_DomainParticipant *participant,
                                                                 const QEL_DL_Options *options,
                                                                 const char *applicationKind);
/* The running logger's options (with its participant), or null when none runs. Valid until the
 * logger is finalized. */
QELDLC_API const QEL_DL_Options *QEL_DL_DistLogger_getOptions(void);
/* Stops the logger: no new message is taken, the queued ones are published for at most
 * QEL_DL_FINALIZE_DRAIN_MS, then the writer, topic and publisher the logger created are deleted
 * (the participant stays). True also when none runs. */
#define QEL_DL_FINALIZE_DRAIN_MS 2000
QELDLC_API DDS_Boolean QEL_DL_DistLogger_finalizeInstance(void);

/* ---- For tests and benchmarks ---- */
typedef struct QEL_DL_Statistics {
    DDS_UnsignedLongLong queued;    /* messages taken into the ring */
    DDS_UnsignedLongLong dropped;   /* messages dropped (ring full, failed writes) */
    DDS_UnsignedLongLong published; /* samples written */
    DDS_UnsignedLong pending;       /* entries in the ring now */
    DDS_Long matchedSubscriptions;  /* readers matched by the logger's writer */
} QEL_DL_Statistics;
/* Zeros when none runs. */
QELDLC_API void QEL_DL_DistLogger_getStatisticsI(QEL_DL_Statistics *statistics);
/* Holds the publisher thread (messages stay in the ring) or lets it go on. */
QELDLC_API void QEL_DL_DistLogger_setPublishingPausedI(DDS_Boolean paused);
/* Topic name of the next start (null: LOG_MESSAGE_TOPIC_NAME); tests use their own names. */
QELDLC_API void QEL_DL_DistLogger_setTopicNameI(const char *topicName);

VESK_EXTERN_C_END

#endif
