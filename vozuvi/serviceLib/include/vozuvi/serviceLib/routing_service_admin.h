/* The routing service's administration and utility functions: administration commands run in
 * process, the configuration read back, the request receiver, lookups of configuration entities
 * and processors, update brackets, configuration variables, the service clock, the logger that
 * plug-ins and embedders use, and a heap-snapshot loop for diagnostics.
 *
 * Every function checks its arguments, logs a failure and returns false or null. Plain C. */
#ifndef VOZUVI_SERVICELIB_ROUTING_SERVICE_ADMIN_H
#define VOZUVI_SERVICELIB_ROUTING_SERVICE_ADMIN_H

#include <stdarg.h>

#include "vesk/core/ntp_time.h"
#include "vozuvi/serviceLib/routing_service.h"

VESK_EXTERN_C_BEGIN

struct QEL_Service_Admin_CommandReply;
struct QEL_Service_Admin_CommandRequest;
struct QELXMLUTILSObject;
struct DDS_DomainParticipantImpl;
struct DDS_DomainParticipantQos;

/* ---- Administration commands -----------------------------------------------------------------
 * The service owns one reply record: every command fills it and hands back its address. Give it
 * back with QEL_RoutingService_return_reply before the next command; never run two commands at
 * the same time. */

/* Executes one request as a remote request would be; *reply receives the service's reply record.
 * Returns the command's result. */
OSPREL_API DDS_Boolean QEL_RoutingService_execute_command(QEL_RoutingService *self,
                                                          struct QEL_Service_Admin_CommandReply **reply,
                                                          const struct QEL_Service_Admin_CommandRequest *request);
OSPREL_API DDS_Boolean QEL_RoutingService_return_reply(QEL_RoutingService *self,
                                                       struct QEL_Service_Admin_CommandReply *reply);
/* Creates an entity below the parent resource from an XML url or, when it is null, XML content.
 * True when the reply says OK. */
OSPREL_API DDS_Boolean QEL_RoutingService_create_entity(QEL_RoutingService *self,
                                                        const char *parent_resource_identifier,
                                                        const char *xml_url, const char *xml_content);
/* True when the reply says OK. */
OSPREL_API DDS_Boolean QEL_RoutingService_delete_entity(QEL_RoutingService *self, const char *entity_name);
/* The XML text of the service's configuration (a new string: QEL_RoutingService_free_string), or
 * null. */
OSPREL_API char *QEL_RoutingService_get_configuration(QEL_RoutingService *self);

/* ---- Administration endpoints and the request receiver ---------------------------------------- */

/* The administration replier while the administration runs, else null. */
OSPREL_API QEL_RoutingServiceAdminReplier *QEL_RoutingService_get_admin_replier(QEL_RoutingService *self);
/* A participant named "<service_name>Administration" carrying the service kind, or null. */
OSPREL_API struct DDS_DomainParticipantImpl *QEL_RoutingService_create_remote_admin_participant(
        DDS_Long domain_id, const struct DDS_DomainParticipantQos *participant_qos, const char *service_name,
        DDS_Long service_kind);
/* The access control settings in force for remote requests (those the administration server
 * started with; the defaults before it starts, null before the first load): an interceptor's own commands honour them (read_only, file
 * paths through QEL_Veltrox_AccessControl_resolve_file). The allow-list and the size limit have
 * been applied before an interceptor sees a request. Valid until the server starts again. */
OSPREL_API const struct QEL_Veltrox_AccessControl *QEL_RoutingService_get_access_control(QEL_RoutingService *self);
/* Makes `interceptor` (copied) the receiver of every administration request. Only while the
 * service is stopped. */
OSPREL_API DDS_Boolean QEL_RoutingService_set_config_interceptor(QEL_RoutingService *self,
                                                                 const QEL_RoutingServiceRequestInterceptor *interceptor);

/* ---- Lookups -------------------------------------------------------------------------------------- */

/* Entity kinds of lookups: QEL_ROUTING_SERVICE_ENTITY_KIND_* of routing_service.h, or this one. */
#define QEL_ROUTING_SERVICE_ENTITY_KIND_ANY 8

/* The configuration element of that fully qualified name ("" is the service itself) when it is of
 * the expected kind (QEL_ROUTING_SERVICE_ENTITY_KIND_ANY: any kind), else null. */
OSPREL_API struct QELXMLUTILSObject *QEL_RoutingService_lookup_xml_entity(QEL_RoutingService *self,
                                                                         DDS_Long expected_kind,
                                                                         const char *xml_entity_full_name);
/* The processor of a running route, named by the route or its processor element. */
OSPREL_API QEL_RoutingServiceProcessor *QEL_RoutingService_lookup_processor(QEL_RoutingService *self,
                                                                           const char *processor_full_name);
/* The same, but null without an error while the service is not started or the route's processor
 * is not enabled (a route whose streams are not there yet): for callers that ask every period. */
OSPREL_API QEL_RoutingServiceProcessor *QEL_RoutingService_find_enabled_processor(QEL_RoutingService *self,
                                                                                 const char *processor_full_name);

/* ---- Update brackets -------------------------------------------------------------------------------
 * Between begin and end, the discovery of the started domain routes is held back: events
 * accumulate and are processed after end. */
OSPREL_API DDS_Boolean QEL_RoutingService_begin_update(QEL_RoutingService *self);
OSPREL_API DDS_Boolean QEL_RoutingService_end_update(QEL_RoutingService *self);

/* ---- Utilities --------------------------------------------------------------------------------- */

/* Replaces $(name) references in the element and its descendants with the values of the user
 * environment (then the environment variables and the configuration's variables). When the
 * element is a document whose user data is another document (one merged earlier), the
 * configuration_variables of that document's root are taken first; those met under the root while
 * the subtree is walked are added as they come, a later definition overriding an earlier one. */
OSPREL_API DDS_Boolean QEL_RoutingService_expand_xml_variables(struct QELXMLUTILSObject *xml_element,
                                                               const QEL_RoutingServiceProperties *user_environment);
/* Writes to standard output the routing_service configurations found in the property's
 * configuration sources. */
OSPREL_API DDS_Boolean QEL_RoutingService_print_available_config(const QEL_RoutingServiceProperty *property);
/* The service clock's current time. */
OSPREL_API DDS_Boolean QEL_RoutingService_get_time(QEL_RoutingService *self, QELNtpTime *time);

typedef struct QEL_RoutingServiceHeapSnapshotProperty {
    const char *output_dir;    /* "." when null */
    const char *snapshot_name; /* "" when null */
    DDS_Long period;           /* milliseconds between snapshots; below 1: none */
} QEL_RoutingServiceHeapSnapshotProperty;

/* Takes heap snapshots into "<output_dir>/QEL_heap_<name>_<pid>_<index>.log" every period on the
 * calling thread, until *exit_loop_flag becomes non-zero (another thread sets it) or, when
 * duration_sec is positive, that many seconds have passed. The period is read again before each
 * pass. */
OSPREL_API DDS_Boolean QEL_RoutingService_execute_heap_snapshot_loop(
        const volatile QEL_RoutingServiceHeapSnapshotProperty *property, DDS_Long duration_sec,
        const volatile DDS_Boolean *exit_loop_flag);

/* ---- Logger ------------------------------------------------------------------------------------
 * Levels: 0 fatal, 1 error, 2 warning, 3 local, 4 remote, 5 periodic; above 5: every detailed
 * level. A message is written when the mask has the level's bit; the formatted text is at most
 * 511 characters (longer text is cut and ends with "..."). Safe from any thread. */
OSPREL_API void QEL_RoutingServiceLogger_set_verbosity(DDS_Long verbosity);
OSPREL_API void QEL_RoutingServiceLogger_log(DDS_Long level, const char *format, ...)
        BASREL_PRINTF_FORMAT(2, 3);
OSPREL_API void QEL_RoutingServiceLogger_log_with_mask(DDS_UnsignedLong mask, DDS_Long level, const char *format,
                                                       ...) BASREL_PRINTF_FORMAT(3, 4);
OSPREL_API void QEL_RoutingServiceLogger_vlog_with_mask(DDS_UnsignedLong mask, DDS_Long level, const char *format,
                                                        va_list ap);

VESK_EXTERN_C_END

#endif
