/* The monitoring library (libqelmonitoring2).
 *
 * Sample types: DDS_Monitoring_Event, DDS_Monitoring_Periodic, DDS_Monitoring_Logging and every
 * record they hold, generated from platform/monitoring/idl/Monitoring.idl ("Monitoring.h",
 * "MonitoringPlugin.h", "MonitoringSupport.h": `_initialize`, `_finalize`, `_copy` (0 on
 * failure), `PluginSupport_create_data` / `_destroy_data` / `_copy_data`, `TypeSupport_*`, and
 * `<T>Seq` with `_get_length`, `_get_reference`, `_ensure_length`, `_set_length`). Optional
 * members are null pointers; unions are `value._d` (the resource class id) and `value._u.<member>`.
 *
 * Forwarder: three readers of the monitoring streams on a participant of the caller's (the
 * collector's input); writer set: three writers that publish the same samples again (the
 * collector's output). Both make their participant's "DDSServiceRequest" reader (in the builtin
 * subscriber) and writer (in the implicit publisher) exist.
 *
 *     QEL_MonitoringForwarderProperty p = QEL_MonitoringForwarderProperty_INITIALIZER;
 *     p.domain_id = 2; p.participant_qos = &pq; p.subscriber_qos = &sq;
 *     p.event_reader_qos = &rq; p.periodic_reader_qos = &rq; p.logging_reader_qos = &rq;
 *     p.logging_enabled = DDS_BOOLEAN_TRUE;
 *     QEL_MonitoringForwarder *f = QEL_MonitoringForwarder_new_w_participant(participant, &p);
 *     DDS_DataReader *events = QEL_MonitoringForwarder_get_event_reader(f);
 *     ...
 *     QEL_MonitoringForwarder_delete(f);   // before the participant
 *
 * The publishing side (an application that publishes its own status) needs nothing of this
 * header: a participant created while the factory's monitoring policy is enabled makes the DDS
 * layer load this library and start its agent (see platform/README.md). */
#ifndef VESK_MONITORING_MONITORING_H
#define VESK_MONITORING_MONITORING_H

#include "vesk/core/basic_types.h"
#include "vesk/dds/domain.h"
#include "vesk/xml/qos.h"

#include "Monitoring.h"
#include "MonitoringPlugin.h"
#include "MonitoringSupport.h"

#if defined(QELMONITORING_BUILD)
#define QELMONITORING_API __attribute__((visibility("default")))
#else
#define QELMONITORING_API
#endif

VESK_EXTERN_C_BEGIN

/* Stream names and resource class ids (the same values as the IDL's constants). */
#define QEL_MONITORING_EVENT_TOPIC_NAME DDS_Monitoring_EVENT_TOPIC_NAME
#define QEL_MONITORING_PERIODIC_TOPIC_NAME DDS_Monitoring_PERIODIC_TOPIC_NAME
#define QEL_MONITORING_LOGGING_TOPIC_NAME DDS_Monitoring_LOGGING_TOPIC_NAME
#define QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID 0x0FD57636u
#define QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID 0x05EA8ECBu
#define QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID 0x0C689B9Du
#define QEL_MONITORING_TYPE_RESOURCE_CLASS_ID 0x02CC9D59u
#define QEL_MONITORING_PUBLISHER_RESOURCE_CLASS_ID 0x06EDAD52u
#define QEL_MONITORING_SUBSCRIBER_RESOURCE_CLASS_ID 0x05A96793u
#define QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID 0x087D172Cu
#define QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID 0x0AB57F51u

/* Log facilities of DDS_Monitoring_LoggingMessage::facility. */
#define QEL_MONITORING_FACILITY_USER 1
#define QEL_MONITORING_FACILITY_SECURITY_EVENT 10
#define QEL_MONITORING_FACILITY_SERVICE 22
#define QEL_MONITORING_FACILITY_MIDDLEWARE 23

/* Name of the service-request topic both the forwarder and the writer set make exist. */
#define QEL_MONITORING_SERVICE_REQUEST_TOPIC_NAME "DDSServiceRequest"

/* Size of the buffer QEL_MonitoringForwarder_log_message_to_string writes into. */
#define QEL_MONITORING_LOG_LINE_MAX 2048

typedef struct QEL_MonitoringForwarder QEL_MonitoringForwarder;
typedef struct QEL_MonitoringWriterEntities QEL_MonitoringWriterEntities;

/* Creation record of a forwarder. The QoS pointers are read during creation only; a null QoS
 * is the library's default for the stream (reliable, keep-all, XCDR2). */
typedef struct QEL_MonitoringForwarderProperty {
    DDS_Long domain_id;
    const struct DDS_DomainParticipantQos *participant_qos;
    const struct DDS_SubscriberQos *subscriber_qos;
    const struct DDS_DataReaderQos *event_reader_qos;
    const struct DDS_DataReaderQos *periodic_reader_qos;
    const struct DDS_DataReaderQos *logging_reader_qos;
    /* Seconds the forwarder waits for an application to acknowledge a command it forwards
     * (the collector passes 10). */
    DDS_Long command_ack_timeout_sec;
    /* A logging reader is created only when this is true. */
    DDS_Boolean logging_enabled;
} QEL_MonitoringForwarderProperty;

#define QEL_MonitoringForwarderProperty_INITIALIZER {2, NULL, NULL, NULL, NULL, NULL, 10, DDS_BOOLEAN_FALSE}

/* Creation record of a writer set (QoS pointers read during creation only; null = default). */
typedef struct QEL_MonitoringWriterEntitiesProperty {
    const struct DDS_PublisherQos *publisher_qos;
    const struct DDS_DataWriterQos *event_writer_qos;
    const struct DDS_DataWriterQos *periodic_writer_qos;
    const struct DDS_DataWriterQos *logging_writer_qos;
} QEL_MonitoringWriterEntitiesProperty;

#define QEL_MonitoringWriterEntitiesProperty_INITIALIZER {NULL, NULL, NULL, NULL}

/* The forwarder on the caller's participant (which it does not own), or null on failure (then
 * nothing it created is left). Delete it before the participant. */
QELMONITORING_API QEL_MonitoringForwarder *QEL_MonitoringForwarder_new_w_participant(
    DDS_DomainParticipant *participant, const QEL_MonitoringForwarderProperty *property);
QELMONITORING_API void QEL_MonitoringForwarder_delete(QEL_MonitoringForwarder *self);
/* Readers of the three streams (the logging reader is null unless logging was enabled). Samples
 * taken from them with DDS_DataReader_read_or_take_untypedI are DDS_Monitoring_Event,
 * DDS_Monitoring_Periodic and DDS_Monitoring_Logging pointers. */
QELMONITORING_API DDS_DataReader *QEL_MonitoringForwarder_get_event_reader(QEL_MonitoringForwarder *self);
QELMONITORING_API DDS_DataReader *QEL_MonitoringForwarder_get_periodic_reader(QEL_MonitoringForwarder *self);
QELMONITORING_API DDS_DataReader *QEL_MonitoringForwarder_get_logging_reader(QEL_MonitoringForwarder *self);
QELMONITORING_API DDS_DomainParticipant *QEL_MonitoringForwarder_get_participant(QEL_MonitoringForwarder *self);
QELMONITORING_API DDS_Long QEL_MonitoringForwarder_get_command_ack_timeout_sec(QEL_MonitoringForwarder *self);
/* Hands over the service-request reader and writer of an output participant (the writer set's).
 * The forwarder keeps them (not owned): commands that a collector behind it writes there are
 * relayed to this forwarder's participant, and so to the applications (their acknowledgments are
 * not relayed back). Two nulls detach the pair: once that call returns the forwarder no longer
 * touches it, so detach before deleting the output participant when the forwarder outlives it.
 * False when only one of the two is null. */
QELMONITORING_API DDS_Boolean QEL_MonitoringForwarder_set_output_service_request_queues(
    QEL_MonitoringForwarder *self, DDS_DataReader *reader, DDS_DataWriter *writer);
QELMONITORING_API DDS_DataReader *QEL_MonitoringForwarder_get_output_service_request_reader(
    QEL_MonitoringForwarder *self);
QELMONITORING_API DDS_DataWriter *QEL_MonitoringForwarder_get_output_service_request_writer(
    QEL_MonitoringForwarder *self);

/* Renders one log message as a single text line into `buffer` of `size` bytes (2048): never more
 * than size - 1 characters, always terminated. Layout:
 *     "<UTC time> <FACILITY> <SEVERITY> [<category>] <text>"
 * and for a security event (facility 10)
 *     "<UTC time> SECURITY_EVENT <sequence> <SEVERITY> <text>"
 * with CR, LF and other control characters of the remote text escaped (\r, \n, \xHH), so the
 * line always differs from the bare text. Returns the length written (0 for bad arguments). */
QELMONITORING_API DDS_UnsignedLong QEL_MonitoringForwarder_log_message_to_string(
    const DDS_Monitoring_LoggingMessage *message, char *buffer, DDS_UnsignedLong size);

/* The writer set on the caller's participant, created disabled: QEL_MonitoringWriterEntities_enable
 * makes the writers publish. Null on failure (nothing left). */
QELMONITORING_API QEL_MonitoringWriterEntities *QEL_MonitoringWriterEntities_new(
    DDS_DomainParticipant *participant, const QEL_MonitoringWriterEntitiesProperty *property);
QELMONITORING_API DDS_Boolean QEL_MonitoringWriterEntities_enable(QEL_MonitoringWriterEntities *self);
QELMONITORING_API void QEL_MonitoringWriterEntities_delete(QEL_MonitoringWriterEntities *self);
/* Writers in the order event (0), periodic (1), logging (2); null for another index. */
QELMONITORING_API DDS_DataWriter *QEL_MonitoringWriterEntities_get_writer(QEL_MonitoringWriterEntities *self,
                                                                          DDS_Long index);
QELMONITORING_API DDS_DataWriter *QEL_MonitoringWriterEntities_get_event_writer(QEL_MonitoringWriterEntities *self);
QELMONITORING_API DDS_DataWriter *QEL_MonitoringWriterEntities_get_periodic_writer(QEL_MonitoringWriterEntities *self);
QELMONITORING_API DDS_DataWriter *QEL_MonitoringWriterEntities_get_logging_writer(QEL_MonitoringWriterEntities *self);
/* Sends what the set's writers hold. A writer whose QoS carries the write-batching property
 * (DDS_DATA_WRITER_WRITE_BATCHING_PROPERTY, vesk/dds/passthrough.h) packs its writes into shared
 * packets until this call: a caller that writes in passes (a burst of events, one statistics
 * sample per resource) calls it at the end of each pass. Nothing to do for writers without the
 * property, which send every write at once. */
QELMONITORING_API void QEL_MonitoringWriterEntities_flush(QEL_MonitoringWriterEntities *self);

/* The QoS the library uses for a monitoring writer or reader when none is given: reliable,
 * keep-all with bounded resource limits, volatile, XCDR2. */
QELMONITORING_API DDS_Boolean QEL_Monitoring_get_default_writer_qos(DDS_DomainParticipant *participant,
                                                                    struct DDS_DataWriterQos *qos);
QELMONITORING_API DDS_Boolean QEL_Monitoring_get_default_reader_qos(DDS_DomainParticipant *participant,
                                                                    struct DDS_DataReaderQos *qos);

// Selector matching over a resource tree the library does not own.
//
// The caller (the collector) hands the tree over as opaque handles and an accessor record of
// callbacks; the matcher walks only through those callbacks, on the caller's thread, and the
// caller holds whatever lock keeps its tree still for the whole call. No handle passed to or
// returned by a callback is null except "none" results.
//
// Selector grammar: one or more segments, each "/" (a child of the current resources) or "//"
// (a resource at any depth below them), a collection word, "/", and an item:
//   collection: applications, domain_participants, topics, registered_types (or types),
//               publishers, subscribers, data_writers, data_readers
//   item:       "*" (every resource of the collection), "GUID(<35-character GUID text>)"
//               (the text form "XXXXXXXX.XXXXXXXX.XXXXXXXX.XXXXXXXX", hexadecimal, either case),
//               or a name pattern matched with REDAString_fnmatch (no flags); a name pattern
//               cannot contain "/".
// The first segment starts above the roots: "/applications/app" selects the root named "app",
// "//topics/*" every topic of every root. Examples: "//applications/*", "//data_writers/*",
// "//applications/GUID(X)//topics/*", "/applications/app/domain_participants/dp/topics/t".
// A selector is at most 4096 characters and 64 segments.
#define QEL_MONITORING_RESOURCE_NAME_SIZE 255
#define QEL_MONITORING_SELECTOR_MAX_LENGTH 4096
#define QEL_MONITORING_SELECTOR_MAX_SEGMENTS 64

typedef void *QEL_MonitoringOpaqueResource;

/* What the information callback fills: the name (a terminated copy of at most 254 characters),
 * the resource GUID and its class id (QEL_MONITORING_*_RESOURCE_CLASS_ID). */
typedef struct QEL_MonitoringOpaqueResourceInfo {
    char name[QEL_MONITORING_RESOURCE_NAME_SIZE];
    DDS_Monitoring_GUID_t guid;
    DDS_UnsignedLong class_id;
} QEL_MonitoringOpaqueResourceInfo;

/* One set of callbacks, in this order: next sibling, first child, parent, resource by GUID (the
 * first argument is a context handle the callback may ignore; the octets are the 16 of the
 * GUID), information. "None" is a null handle. */
typedef struct QEL_MonitoringResourceAccessorSet {
    QEL_MonitoringOpaqueResource (*get_next_sibling)(QEL_MonitoringOpaqueResource resource);
    QEL_MonitoringOpaqueResource (*get_first_child)(QEL_MonitoringOpaqueResource resource);
    QEL_MonitoringOpaqueResource (*get_parent)(QEL_MonitoringOpaqueResource resource);
    QEL_MonitoringOpaqueResource (*get_resource_by_guid)(QEL_MonitoringOpaqueResource context,
                                                         const DDS_Octet *guid);
    void (*get_info)(QEL_MonitoringOpaqueResource resource, QEL_MonitoringOpaqueResourceInfo *info);
} QEL_MonitoringResourceAccessorSet;

/* The accessor record: the telemetry set, then the websocket set. Both answer alike; the matcher
 * uses the telemetry set and falls back to the websocket set's members where one is null. */
typedef struct QEL_MonitoringResourceAccessors {
    QEL_MonitoringResourceAccessorSet telemetry;
    QEL_MonitoringResourceAccessorSet websocket;
} QEL_MonitoringResourceAccessors;

DDS_SEQUENCE_DECLARE(QEL_MonitoringOpaqueResourceSeq, QEL_MonitoringOpaqueResource, &DDS_g_seq_ops_8)

/* Fills `result` (its length set, old content replaced) with the resources at or below `roots`
 * that any of the selector texts match, each once, in the order of a depth-first walk per
 * selector. Empty roots give true and length 0. False (with an error logged naming the selector)
 * for a null argument, a missing callback, an empty, too long or malformed selector ("////", an
 * unknown collection, an unterminated "GUID(", a GUID text that is not 35 characters of hex and
 * dots) or a failed allocation; then `result` has length 0. */
QELMONITORING_API DDS_Boolean QEL_Monitoring_getMatchingResourcesToPathExpressionFromSequence(
    QEL_MonitoringOpaqueResourceSeq *result, const DDS_StringSeq *selectors,
    const QEL_MonitoringResourceAccessors *accessors, const QEL_MonitoringOpaqueResourceSeq *roots);

/* Checks one selector against the grammar above, matching nothing and logging nothing: true when
 * it is well formed; otherwise false with the reason ("empty selector", "unknown collection", ...)
 * copied into `why` (cut to `why_size` - 1 characters, terminated) when `why` is not null. So a
 * caller can tell a request's malformed selector from a failure of the matching itself. */
QELMONITORING_API DDS_Boolean QEL_Monitoring_checkPathExpression(const char *selector, char *why,
                                                                 DDS_UnsignedLong why_size);

/* The forwarder's registry of monitored applications, filled from the event stream it reads
 * (registries, creation and deletion updates, application snapshots). An application leaves on
 * its deletion update or when its event writer is gone. A record starts with what the collector
 * reads: the logging collection settings, the logging forwarding settings and the name. */
typedef struct QEL_MonitoringForwarderApplicationResource {
    DDS_Monitoring_LoggingSettingSeq collection_settings;
    DDS_Monitoring_LoggingSettingSeq forwarding_settings;
    char *name;
    DDS_Monitoring_GUID_t guid;
} QEL_MonitoringForwarderApplicationResource;

typedef QEL_MonitoringForwarderApplicationResource *QEL_MonitoringForwarderApplicationResourcePtr;
DDS_SEQUENCE_DECLARE(QEL_MonitoringForwarderApplicationResourcePtrSeq, QEL_MonitoringForwarderApplicationResourcePtr,
                     &DDS_g_seq_ops_8)
static inline QEL_MonitoringForwarderApplicationResource *QEL_MonitoringForwarderApplicationResourcePtrSeq_get(
    QEL_MonitoringForwarderApplicationResourcePtrSeq *seq, DDS_Long i)
{
    QEL_MonitoringForwarderApplicationResourcePtr *p = QEL_MonitoringForwarderApplicationResourcePtrSeq_get_reference(seq, i);
    return p != NULL ? *p : NULL;
}

/* Locks the registry for the calling thread: while it is locked the registry does not change
 * (changes that arrive wait for the unlock), so the records found stay valid and unchanged. The
 * lock is not recursive; lock and unlock on the same thread. False for a null forwarder or when
 * the calling thread already holds the lock. */
QELMONITORING_API DDS_Boolean QEL_MonitoringForwarder_lock_application_registry(QEL_MonitoringForwarder *self);
/* Releases the lock and applies the changes that waited. False when the calling thread does not
 * hold it. */
QELMONITORING_API DDS_Boolean QEL_MonitoringForwarder_unlock_application_registry(QEL_MonitoringForwarder *self);
/* Fills `result` with the registered applications the selector matches (the grammar above; the
 * selector runs over the applications' resource trees, but only applications are returned, so a
 * selector naming deeper resources gives none). True with length 0 when none matches. False when the calling thread does not
 * hold the registry lock, for a malformed selector or a null argument. */
QELMONITORING_API DDS_Boolean QEL_MonitoringForwarder_find_matching_applications(
    QEL_MonitoringForwarder *self, QEL_MonitoringForwarderApplicationResourcePtrSeq *result, const char *selector);

/* Commands to the monitored applications. Each call resolves what the records select through
 * the registry above (resources, metric name patterns of the metric catalogue matched with
 * REDAString_fnmatch, observable ids, log levels per facility), sends one command per matched
 * application on this participant's "DDSServiceRequest" topic, and waits up to the creation
 * record's command_ack_timeout_sec for every application to acknowledge (resending every second
 * until then). It never holds or waits for the registry lock, so it may be called while another
 * thread (or the caller) holds it. Commands run one at a time per forwarder; the forwarder must
 * not be deleted while a command runs.
 *
 * The result is left in `error` (code and message): QEL_MONITORING_COMMAND_OK when every matched
 * application applied it (also when there was nothing to send), _NOT_FOUND when no application or
 * resource matched (or no metric matched the name patterns), _FAILURE for a bad argument, a
 * malformed selector, a value outside its set (facility, verbosity), a bound passed (pattern
 * length 255, 1024 patterns, 8192 resources, 256 metric or observable ids per resource, 16
 * settings per application) or an application that refused or did not acknowledge in time.
 * Returns true exactly when the code is QEL_MONITORING_COMMAND_OK.
 *
 * Metrics: a selector's resources get the catalogue ids of their class whose names match the
 * subscribe patterns; `set` makes them the resources' enabled metrics, `update` adds them and
 * then removes those matching the unsubscribe patterns (an id in both lists ends up removed).
 * Observables: each matched resource with at least one id publishes a fresh snapshot. Logging:
 * the application selector's applications (deeper matches are ignored) take the level of each
 * listed facility; a later group or setting for the same facility wins. */
#define QEL_MONITORING_COMMAND_OK 0
#define QEL_MONITORING_COMMAND_NOT_SUPPORTED 1
#define QEL_MONITORING_COMMAND_FAILURE 2
#define QEL_MONITORING_COMMAND_NOT_FOUND 3

QELMONITORING_API DDS_Boolean QEL_MonitoringForwarder_set_metric_subscription_state(
    QEL_MonitoringForwarder *self, DDS_Monitoring_MonitoringCommandError *error,
    const DDS_Monitoring_MetricSelectorSeq *selectors);
QELMONITORING_API DDS_Boolean QEL_MonitoringForwarder_update_metric_subscription_state(
    QEL_MonitoringForwarder *self, DDS_Monitoring_MonitoringCommandError *error,
    const DDS_Monitoring_MetricSelectorSeq *selectors);
QELMONITORING_API DDS_Boolean QEL_MonitoringForwarder_set_observable_subscription_state(
    QEL_MonitoringForwarder *self, DDS_Monitoring_MonitoringCommandError *error,
    const DDS_Monitoring_ObservableSelectorSeq *selectors);
QELMONITORING_API DDS_Boolean QEL_MonitoringForwarder_set_logging_collection_level(
    QEL_MonitoringForwarder *self, DDS_Monitoring_MonitoringCommandError *error,
    const DDS_Monitoring_LoggingGroupSeq *groups);
QELMONITORING_API DDS_Boolean QEL_MonitoringForwarder_set_logging_forwarding_level(
    QEL_MonitoringForwarder *self, DDS_Monitoring_MonitoringCommandError *error,
    const DDS_Monitoring_LoggingGroupSeq *groups);

VESK_EXTERN_C_END

#endif
