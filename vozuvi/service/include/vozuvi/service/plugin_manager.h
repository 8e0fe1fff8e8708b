/* The plug-in manager: the service's registry of adapter, processor and transformation plug-ins
 * by name, and the loading of plug-ins from shared libraries.
 *
 * Plug-ins come from three sources: built-in ones registered at start (a create function), ones
 * attached by the embedding program (an instance), and ones declared in the configuration's
 * plug-in libraries (a library and a create function name, loaded on first use). */
#ifndef VOZUVI_SERVICE_PLUGIN_MANAGER_H
#define VOZUVI_SERVICE_PLUGIN_MANAGER_H

#include "vesk/core/collections.h"
#include "vesk/core/osapi.h"
#include "vozuvi/service/service_context.h"

VESK_EXTERN_C_BEGIN

struct VOZUVIService;

/* Kind of a configured plug-in element. */
typedef enum VOZUVIPluginKind {
    VOZUVI_PLUGIN_KIND_ADAPTER = 0,      /* adapter_plugin */
    VOZUVI_PLUGIN_KIND_JAVA_ADAPTER = 1, /* java_adapter_plugin */
    VOZUVI_PLUGIN_KIND_PROCESSOR = 2,    /* processor_plugin */
    VOZUVI_PLUGIN_KIND_TRANSFORMATION = 3 /* transformation_plugin */
} VOZUVIPluginKind;

#define VOZUVI_JAVA_ADAPTER_CREATE_FUNCTION "VOZUVIJNIAdapter_create"
#define VOZUVI_PLUGIN_PROPERTY_APP_NAME "qel.routing_service.app_name"
#define VOZUVI_PLUGIN_PROPERTY_GROUP_NAME "qel.routing_service.group_name"
#define VOZUVI_PLUGIN_PROPERTY_VERSION "qel.routing_service.version"
#define VOZUVI_PLUGIN_PROPERTY_VERBOSITY "qel.routing_service.verbosity"

/* What the engine reads of a plug-in element's configuration object. The strings and the
 * property list belong to the configuration; the plug-in record only points to them. */
typedef struct VOZUVIPluginConfiguration {
    void *object;                    /* the configuration object (element user data), or null */
    VOZUVIPluginKind kind;
    const char *fullyQualifiedName;  /* "::lib::plugin"; the registered name drops the leading "::" */
    const char *libraryName;
    const char *createFunctionName;
    const char *javaClassName;       /* java_adapter_plugin only */
    QEL_RoutingServiceProperties *properties; /* owning its values */
} VOZUVIPluginConfiguration;

typedef struct VOZUVIPlugin {
    VOZUVIPluginConfiguration configuration; /* object null for built-in and attached plug-ins */
    DDS_Boolean hasConfiguration;
    QELOsapiLibrary *library;
    char *name;
    char *libraryPath;
    QEL_RoutingServicePluginCreateFunction createFunction;
    void *instance;                          /* the plug-in table */
    VOZUVIServiceContext *context;
    struct VOZUVIPluginManager *manager;
    void *privateData;                       /* ownership of the instance, added properties */
} VOZUVIPlugin;

typedef struct VOZUVIPluginManager {
    void *configuration;      /* the service's configuration parser */
    DDS_Long deleteErrorCount;
    char *searchDirectory;
    REDASkiplistDescription *listDescription;
    REDASkiplist *plugins;    /* VOZUVIPlugin records by name */
    struct VOZUVIService *service;
} VOZUVIPluginManager;

/* searchDirectory: null means ".". Null (logged "plugin library") on failure. */
VOZUVIPluginManager *VOZUVIPluginManager_new(void *configuration, const char *searchDirectory,
                                             struct VOZUVIService *service);
/* Deletes every plug-in, then the manager (null is ignored). */
void VOZUVIPluginManager_delete(VOZUVIPluginManager *self);
/* False with the warning "plugin already exists" for a name already present: the caller then
 * finalizes and frees the record. */
DDS_Boolean VOZUVIPluginManager_addPlugin(VOZUVIPluginManager *self, VOZUVIPlugin *plugin);
VOZUVIPlugin *VOZUVIPluginManager_lookupPluginByName(VOZUVIPluginManager *self, const char *name);
int VOZUVIPluginManager_comparePluginByName(const void *left, const void *right);
DDS_Long VOZUVIPluginManager_getDeleteErrorCount(const VOZUVIPluginManager *self);
DDS_Long VOZUVIPluginManager_getPluginCount(const VOZUVIPluginManager *self);
/* Registers the plug-ins of the configuration's plug-in libraries (none are loaded yet). */
DDS_Boolean VOZUVIPluginManager_createPlugins(VOZUVIPluginManager *self);
/* Registers one configured plug-in element: name, library path resolution, insertion. A duplicate
 * name is dropped with "plugin already exists" (and is not a failure). */
DDS_Boolean VOZUVIPluginManager_registerConfiguredPlugin(VOZUVIPluginManager *self,
                                                         const VOZUVIPluginConfiguration *configuration,
                                                         const char *libraryElementName);
/* Removes, finalizes and frees every record. */
void VOZUVIPluginManager_deletePlugins(VOZUVIPluginManager *self);

/* A record for a built-in (createFunction) or attached (instance) plug-in. Null on failure. */
VOZUVIPlugin *VOZUVIPlugin_newStatic(QEL_RoutingServicePluginCreateFunction createFunction, void *instance,
                                     const char *name, VOZUVIServiceContext *context);
/* The plug-in table, created on first use; null (logged) on failure. */
void *VOZUVIPlugin_getInstance(VOZUVIPlugin *self);
/* Deletes the instance through its delete slot, closes the library, frees the strings. */
void VOZUVIPlugin_finalize(VOZUVIPlugin *self);
/* Finalizes and frees. */
void VOZUVIPlugin_delete(VOZUVIPlugin *self);
/* Whether finalize deletes the instance: true for instances the engine made (create functions,
 * wrappers), false for instances attached by the embedding program. */
void VOZUVIPlugin_setOwnsInstance(VOZUVIPlugin *self, DDS_Boolean owns);

/* Resolves a configured library name to the path the loader gets: the platform's full name of it
 * ("dir/name" -> "dir/libname.so") when that file is readable, else the search directory or the
 * program directory joined with the full name when readable there, else the full name for the
 * loader's own search. False (logged "shared library path") when the name does not fit. */
DDS_Boolean VOZUVIPluginManager_resolveLibraryPath(char *out, size_t size, const char *libraryName,
                                                   const char *searchDirectory, const char *programDirectory);

VESK_EXTERN_C_END

#endif
