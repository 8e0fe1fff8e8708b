/* The built-in cache adapter "qel.routingservice.cache": an in-process store of streams. A
 * connection keeps one stream per stream name; the outputs of routes that write to the
 * connection store their samples there, the inputs of routes that read from it receive them.
 * Nothing leaves the process: every stream is an isolated DataReader of the adapter's own
 * participant, which has no transport.
 *
 * The service registers VOZUVICacheAdapter_create as the create function of the static plug-in
 * VOZUVI_CACHE_ADAPTER_PLUGIN_NAME (for example with VOZUVIPlugin_newStatic); the plug-in
 * table's delete slot frees the adapter. */
#ifndef VOZUVI_CACHEADAPTER_CACHE_ADAPTER_H
#define VOZUVI_CACHEADAPTER_CACHE_ADAPTER_H

#include "basrel/plugin.h"

VESK_EXTERN_C_BEGIN

#define VOZUVI_CACHE_ADAPTER_PLUGIN_NAME "qel.routingservice.cache"
/* Connection property: the history depth of every stream of the connection (a positive decimal
 * number, or -1 to keep every sample; absent: keep every sample). Anything else refuses the
 * connection with the error "cache history depth". */
#define VOZUVI_CACHE_HISTORY_DEPTH_PROPERTY "cache_history_depth"
/* Names of the connections: this prefix followed by the adapter's connection counter. */
#define VOZUVI_CACHE_CONNECTION_NAME_PREFIX "cacheAdapterConnection"

/* Create function of the plug-in: a new adapter's table (a QEL_RoutingServiceAdapterPluginExt),
 * or null with the error in env. The properties are not used. */
void *VOZUVICacheAdapter_create(const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *env);

VESK_EXTERN_C_END

#endif
