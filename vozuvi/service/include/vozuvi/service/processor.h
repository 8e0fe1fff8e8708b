/* The processor wrapper (VOZUVIProcessor): the engine's side of a route's processor. It finds the
 * processor plug-in the route's processor configuration names, checks its table, creates the
 * plug-in's processor when the route is enabled and deletes it when the route is disabled,
 * hands route events and property updates to it, and owns the environment through which the
 * plug-in reports errors (logged; a fatal one calls the service's shutdown hook).
 *
 * Also the built-in routing processor plug-in "qel.routingservice.RoutingProcessor": on data it
 * takes the samples of each input and writes them to every output. */
#ifndef VOZUVI_SERVICE_PROCESSOR_H
#define VOZUVI_SERVICE_PROCESSOR_H

#include "vozuvi/service/service_context.h"
#include "vozuvi/serviceLib/routing_service_route.h"

VESK_EXTERN_C_BEGIN

struct VOZUVICfgFileProcessor;
struct VOZUVIPlugin;

/* Heap structure "struct VOZUVIProcessor", zero-filled at creation. */
typedef struct VOZUVIProcessor {
    struct VOZUVICfgFileProcessor *configuration; /* keeps a back pointer to the wrapper */
    QEL_RoutingServiceRouteImpl *route;
    QEL_RoutingServiceProcessorPlugin *plugin;
    QEL_RoutingServiceProcessor *processor;       /* null while the route is disabled */
    QEL_RoutingServiceEnvironment env;
    VOZUVIServiceContext *context;
    const char *pluginName;                        /* the configuration's */
} VOZUVIProcessor;

/* A wrapper of the plug-in named by `configuration` for the route; null (logged
 * "Processor" initialisation failure) when the plug-in is unknown, cannot be instantiated, is no
 * processor plug-in or lacks create_processor or delete_processor. */
VOZUVIProcessor *VOZUVIProcessor_new(QEL_RoutingServiceRouteImpl *route, struct VOZUVICfgFileProcessor *configuration,
                                     VOZUVIServiceContext *context);
DDS_Boolean VOZUVIProcessor_initialize(VOZUVIProcessor *self, QEL_RoutingServiceRouteImpl *route,
                                       struct VOZUVICfgFileProcessor *configuration, VOZUVIServiceContext *context);
/* Creates the plug-in's processor unless one exists. */
DDS_Boolean VOZUVIProcessor_enable(VOZUVIProcessor *self);
/* Deletes the plug-in's processor if any. */
DDS_Boolean VOZUVIProcessor_disable(VOZUVIProcessor *self);
/* Calls on_route_event; true when the environment reports no error. */
DDS_Boolean VOZUVIProcessor_onRouteEvent(VOZUVIProcessor *self, QEL_RoutingServiceRouteEventImpl *event);
/* Passes new properties to the processor (when it exists) and keeps them in the configuration.
 * Refuses another plug-in name. */
DDS_Boolean VOZUVIProcessor_update(VOZUVIProcessor *self, struct VOZUVICfgFileProcessor *newConfiguration);
/* Tear-down at route finalisation: deletes a processor still there (null route handle), clears
 * the configuration's back pointer. The caller frees with VOZUVIProcessor_delete. */
void VOZUVIProcessor_finalize(VOZUVIProcessor *self);
/* Finalizes and frees (null is ignored). */
void VOZUVIProcessor_delete(VOZUVIProcessor *self);

/* ---- Built-in routing processor ---- */

#define VOZUVI_ROUTING_PROCESSOR_PLUGIN_NAME "qel.routingservice.RoutingProcessor"

/* Create function of the built-in routing processor plug-in (register it under
 * VOZUVI_ROUTING_PROCESSOR_PLUGIN_NAME). Returns a QEL_RoutingServiceProcessorPlugin table. */
void *VOZUVIRoutingProcessorPlugin_new(const QEL_RoutingServiceProperties *properties,
                                       QEL_RoutingServiceEnvironment *env);

VESK_EXTERN_C_END

#endif
