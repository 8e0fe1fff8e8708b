/* The routing service's public function interface: the start-up property record, the creation
 * description of embedding services, the entity listener, hooks, product information, and the
 * functions that create, start, stop and delete a routing service instance and attach in-process
 * plug-ins.
 *
 * Every function checks its arguments, logs a failure and returns false or null; none throws.
 * Plain C. */
#ifndef VOZUVI_SERVICELIB_ROUTING_SERVICE_H
#define VOZUVI_SERVICELIB_ROUTING_SERVICE_H

#include <stddef.h>

#include "basrel/basrel.h"
#include "vozuvi/serviceLib/export.h"

VESK_EXTERN_C_BEGIN

/* ---- Verbosity values (the middleware logger's) ---------------------------------------------- */
OSPREL_API extern const DDS_Long QEL_ROUTING_SERVICE_LOG_VERBOSITY_SILENT;     /* 0 */
OSPREL_API extern const DDS_Long QEL_ROUTING_SERVICE_LOG_VERBOSITY_EXCEPTIONS; /* 3 */
OSPREL_API extern const DDS_Long QEL_ROUTING_SERVICE_LOG_VERBOSITY_WARNINGS;   /* 7 */
OSPREL_API extern const DDS_Long QEL_ROUTING_SERVICE_LOG_VERBOSITY_INFO;       /* 31 */
OSPREL_API extern const DDS_Long QEL_ROUTING_SERVICE_LOG_VERBOSITY_ALL;        /* 63 */
OSPREL_API extern const DDS_Long QEL_ROUTING_SERVICE_LOG_VERBOSITY_DEBUG;      /* 191 */

/* ---- Start-up property record ---------------------------------------------------------------- */

#define QEL_ROUTING_SERVICE_PROPERTY_EXTRA_ENTRY_MAX 8

/* An entry carried for the caller: an owned name and a word that is not owned. */
typedef struct QEL_RoutingServicePropertyExtraEntry {
    char *name;
    void *value;
} QEL_RoutingServicePropertyExtraEntry;

typedef struct QEL_RoutingServiceProperty {
    char *cfg_file;                 /* configuration sources (files, "str://" strings) */
    const char **cfg_strings;       /* XML strings (not owned), used when cfg_file is null */
    DDS_Long cfg_strings_count;
    char *service_name;             /* routing_service element to run; null: administration only */
    char *application_name;         /* null: the copy takes service_name */
    DDS_Boolean enforce_xsd_validation;
    DDS_Long service_verbosity;     /* negative: keep the logger's value and store it here */
    DDS_Long dds_verbosity;         /* negative: keep the logger's value and store it here */
    DDS_Long domain_id_base;
    char *transformation_search_path; /* plug-in library directory ("." when null) */
    DDS_Boolean dont_start_service;
    DDS_Boolean enable_administration;
    DDS_Long administration_domain_id;
    DDS_Boolean enable_monitoring;
    DDS_Long monitoring_domain_id;
    char *internal_clock;           /* "monotonic", "realtime", "system", comma-separated */
    DDS_Boolean skip_default_files;
    DDS_Boolean identify_execution;
    QEL_RoutingServicePropertyExtraEntry extra_entries[QEL_ROUTING_SERVICE_PROPERTY_EXTRA_ENTRY_MAX];
    DDS_Long extra_entry_count;
    QEL_RoutingServiceProperties user_environment; /* configuration variables, owns its values */
} QEL_RoutingServiceProperty;

OSPREL_API extern const QEL_RoutingServiceProperty QEL_ROUTING_SERVICE_PROPERTY_DEFAULT;

/* Clears the record and sets the defaults. False for a null record. */
OSPREL_API DDS_Boolean QEL_RoutingServiceProperty_initialize(QEL_RoutingServiceProperty *self);
/* Deep copy into an initialised destination: dst becomes equal to src (whatever dst held before
 * is released). Returns dst, or null when a record is null or a copy fails. */
OSPREL_API QEL_RoutingServiceProperty *QEL_RoutingServiceProperty_copy(QEL_RoutingServiceProperty *dst,
                                                                       const QEL_RoutingServiceProperty *src);
/* Frees the owned strings and the variable dictionary. A null record is ignored. */
OSPREL_API void QEL_RoutingServiceProperty_finalize(QEL_RoutingServiceProperty *self);

/* ---- Entity listener ------------------------------------------------------------------------ */

#define QEL_ROUTING_SERVICE_ENTITY_KIND_SERVICE 0
#define QEL_ROUTING_SERVICE_ENTITY_KIND_DOMAIN_ROUTE 1
#define QEL_ROUTING_SERVICE_ENTITY_KIND_CONNECTION 2
#define QEL_ROUTING_SERVICE_ENTITY_KIND_SESSION 3
#define QEL_ROUTING_SERVICE_ENTITY_KIND_AUTO_ROUTE 4
#define QEL_ROUTING_SERVICE_ENTITY_KIND_ROUTE 5
#define QEL_ROUTING_SERVICE_ENTITY_KIND_INPUT 6
#define QEL_ROUTING_SERVICE_ENTITY_KIND_OUTPUT 7

/* Owned by the entity that raises the event and reused for each of its events. */
typedef struct QEL_RoutingServiceEntityListenerContext {
    DDS_Long entity_kind;
    const char *entity_name; /* service name, or the fully qualified name of other entities */
    DDS_Long state;          /* 1 ENABLED, 2 DISABLED, 3 STARTED, 4 STOPPED, 5 RUNNING, 6 PAUSED */
    DDS_Boolean result;      /* "after" callbacks: 1 success, 0 failure */
} QEL_RoutingServiceEntityListenerContext;

typedef void (*QEL_RoutingServiceEntityListener_EntityCallback)(
        void *listener_data, const QEL_RoutingServiceEntityListenerContext *context);
typedef void (*QEL_RoutingServiceEntityListener_StreamCallback)(
        void *listener_data, const QEL_RoutingServiceEntityListenerContext *context,
        const QEL_RoutingServiceStreamInfo *stream_info);

/* Each callback may be null. */
typedef struct QEL_RoutingServiceEntityListener {
    void *listener_data;
    QEL_RoutingServiceEntityListener_EntityCallback on_before_create;
    QEL_RoutingServiceEntityListener_EntityCallback on_after_create;
    QEL_RoutingServiceEntityListener_EntityCallback on_before_state_change;
    QEL_RoutingServiceEntityListener_EntityCallback on_after_state_change;
    QEL_RoutingServiceEntityListener_EntityCallback on_before_delete;
    QEL_RoutingServiceEntityListener_EntityCallback on_after_delete;
    QEL_RoutingServiceEntityListener_StreamCallback on_before_stream_event;
    QEL_RoutingServiceEntityListener_StreamCallback on_after_stream_event;
} QEL_RoutingServiceEntityListener;

/* ---- Administration request interceptor and shutdown hook ------------------------------------ */

struct QEL_Service_Admin_CommandRequest;
struct QEL_RoutingServiceAdminReplier;
typedef struct QEL_RoutingServiceAdminReplier QEL_RoutingServiceAdminReplier;

typedef struct QEL_RoutingServiceRequestInterceptor {
    void *interceptor_data;
    void (*on_request)(void *interceptor_data, const struct QEL_Service_Admin_CommandRequest *request,
                       const DDS_SampleInfo *sample_info, QEL_RoutingServiceAdminReplier *replier);
} QEL_RoutingServiceRequestInterceptor;

/* Asks the embedding program to shut the service down; the service never deletes itself. */
typedef struct QEL_RoutingServiceRemoteShutdownHook {
    void *hook_data;
    void (*shutdown)(void *hook_data);
} QEL_RoutingServiceRemoteShutdownHook;

/* ---- Creation description --------------------------------------------------------------------- */

/* The middleware's service kinds. */
#define QEL_ROUTING_SERVICE_KIND_NO_SERVICE 0
#define QEL_ROUTING_SERVICE_KIND_PERSISTENCE_SERVICE 1
#define QEL_ROUTING_SERVICE_KIND_QUEUING_SERVICE 2
#define QEL_ROUTING_SERVICE_KIND_ROUTING_SERVICE 3
#define QEL_ROUTING_SERVICE_KIND_RECORDING_SERVICE 4
#define QEL_ROUTING_SERVICE_KIND_REPLAY_SERVICE 5

/* Read during creation only. */
typedef struct QEL_RoutingServiceDescription {
    const QEL_RoutingServiceProperty *property;                    /* required */
    const QEL_RoutingServiceEntityListener *entity_listener;       /* copied, may be null */
    const QEL_RoutingServiceRequestInterceptor *request_interceptor; /* may be null */
    DDS_Boolean enable_activity_context;
    DDS_Long service_kind;
} QEL_RoutingServiceDescription;

/* ---- Product information ------------------------------------------------------------------ */

typedef struct QEL_RoutingServiceProductInfo {
    const char *program_name;
    const char *shell_program_name;
    const char *product_name;
    const char *product_phrase;
    const char *default_name;
} QEL_RoutingServiceProductInfo;

/* ---- Service handle ------------------------------------------------------------------------- */

typedef struct QEL_RoutingService QEL_RoutingService;

OSPREL_API QEL_RoutingService *QEL_RoutingService_new(const QEL_RoutingServiceProperty *property);
OSPREL_API QEL_RoutingService *QEL_RoutingService_new_from_description(
        const QEL_RoutingServiceDescription *description);
OSPREL_API DDS_Boolean QEL_RoutingService_start(QEL_RoutingService *self);
OSPREL_API DDS_Boolean QEL_RoutingService_stop(QEL_RoutingService *self);
OSPREL_API void QEL_RoutingService_delete(QEL_RoutingService *self);
OSPREL_API DDS_Boolean QEL_RoutingService_is_started(QEL_RoutingService *self);

/* Plug-ins attached while the service is stopped; the caller keeps the object alive. Stopping the
 * service removes them: attach them again before the next start. */
OSPREL_API DDS_Boolean QEL_RoutingService_attach_adapter_plugin(QEL_RoutingService *self,
                                                                QEL_RoutingServiceAdapterPluginExt *adapter,
                                                                const char *plugin_name);
OSPREL_API DDS_Boolean QEL_RoutingService_attach_processor_plugin(
        QEL_RoutingService *self, QEL_RoutingServiceProcessorPlugin *processor_plugin, const char *plugin_name);
OSPREL_API DDS_Boolean QEL_RoutingService_attach_transformation_plugin(
        QEL_RoutingService *self, QEL_RoutingServiceTransformationPlugin *plugin, const char *plugin_name);

OSPREL_API DDS_Boolean QEL_RoutingService_set_remote_shutdown_hook(QEL_RoutingService *self,
                                                                   const QEL_RoutingServiceRemoteShutdownHook *hook);

/* Suspend (resume) the thread pool of every started session of a started service; each returns
 * once every pool has completed. False when the service is not started. */
OSPREL_API DDS_Boolean QEL_RoutingService_suspend_sessions(QEL_RoutingService *self);
OSPREL_API DDS_Boolean QEL_RoutingService_resume_sessions(QEL_RoutingService *self);
/* Attach (detach) a route, by the handle its processor received, to (from) its session's thread
 * pool; a disabled route succeeds at once. */
OSPREL_API DDS_Boolean QEL_RoutingService_attach_route(QEL_RoutingService *self, QEL_RoutingServiceRouteImpl *route);
OSPREL_API DDS_Boolean QEL_RoutingService_detach_route(QEL_RoutingService *self, QEL_RoutingServiceRouteImpl *route);

/* Process-wide type provider: asked for a type code by type name. */
typedef DDS_TypeCode *(*QEL_RoutingServiceTypeProviderFunction)(const char *type_name);
OSPREL_API void QEL_RoutingService_set_type_provider_function(QEL_RoutingServiceTypeProviderFunction fn);

OSPREL_API QEL_RoutingServiceProductInfo *QEL_RoutingService_get_product_info(void);
OSPREL_API void QEL_RoutingService_set_product_info(const QEL_RoutingServiceProductInfo *info);
OSPREL_API void QEL_RoutingService_reset_product_info(void);

OSPREL_API void QEL_RoutingService_free_string(char *string);
OSPREL_API const char *QEL_RoutingService_get_build_number_string(void);

/* Process set-up, reference counted (service creation and deletion call them too). */
OSPREL_API DDS_Boolean QEL_RoutingService_initialize_globalsI(void);
OSPREL_API DDS_Boolean QEL_RoutingService_finalize_globalsI(void);
OSPREL_API DDS_Long QEL_RoutingService_get_globals_reference_countI(void);
/* No longer needed: log a warning and return true. */
OSPREL_API DDS_Boolean QEL_RoutingService_initialize_globals(void);
OSPREL_API DDS_Boolean QEL_RoutingService_finalize_globals(void);

/* Chooses how resource names are written into the logging activity context: 0 the resource
 * identifier text, any other value the fully qualified name. */
OSPREL_API void VOZUVIServiceAdvlog_setResourceFormatKind(DDS_Long kind);

#if BASREL_CHECK_LAYOUT
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceProperty, extra_entries) + 8 * 16 ==
                             offsetof(QEL_RoutingServiceProperty, extra_entry_count),
                     "eight extra entries");
BASREL_STATIC_ASSERT(sizeof(QEL_RoutingServiceEntityListener) == 9 * 8, "entity listener: nine words");
BASREL_STATIC_ASSERT(sizeof(QEL_RoutingServiceProductInfo) == 5 * 8, "product info: five strings");
#endif

VESK_EXTERN_C_END

#endif
