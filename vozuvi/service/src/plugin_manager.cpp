// Plug-in registry by name and plug-in loading from shared libraries.
#include "vozuvi/service/plugin_manager.h"

#include <cstring>
#include <string>

#include "vesk/core/heap.h"
#include "vesk/core/string_util.h"
#include "vozuvi/common/log.h"
#include "vozuvi/service/service.h"

#if defined(OSPREL_WITH_CONFIG)
#include "vozuvi/config/cfg_file_objects.h"
#include "vozuvi/config/cfg_file_parser.h"
#endif

extern "C" {

namespace {

// The fields every plug-in table starts with, and its delete slot (at the same place in every
// table).
struct PluginTableView {
    // Tells which kind of table this is. VOZUVIPlugin_getInstance reads it before the other fields
    // and refuses a table whose number is not one of the four it knows.
    DDS_Long init_number;
    // Interface version the plug-in was compiled against. A difference from the engine's own is
    // only warned about, so it does not stop loading.
    QEL_RoutingServiceVersion built_with_version;
    // The plug-in's own version, used for the "loaded" message and not compared with anything.
    QEL_RoutingServiceVersion plugin_version;
    // May be null, in which case deleteTable leaves the table alone.
    void (*delete_plugin)(void *plugin, QEL_RoutingServiceEnvironment *env);
};
// Stops the build when the prefix above drifts from the adapter table: deleteTable calls through
// this offset on a table it knows only as an untyped pointer.
static_assert(offsetof(PluginTableView, delete_plugin) == offsetof(QEL_RoutingServiceAdapterPluginExt, delete_plugin),
              "delete slot");

// Records whose instance the engine made (through a create function or a wrapper) own it and
// delete it; an instance attached by the embedding program stays the caller's.
struct VOZUVIPluginPrivate {
    // Set by VOZUVIPlugin_getInstance once a table has passed its checks, or by
    // VOZUVIPlugin_setOwnsInstance. VOZUVIPlugin_finalize reads it to decide whether the delete
    // slot is called.
    DDS_Boolean ownsInstance;
    // Keeps a second VOZUVIPlugin_getInstance, made after a failed create call, from adding the
    // same properties again.
    DDS_Boolean propertiesAdded;
};

// Strips one leading "::", so "::Lib::P" is registered as "Lib::P"; other names, null included,
// come back unchanged. The result points into the argument and is valid only as long as that is.
const char *registeredName(const char *fullyQualifiedName)
{
    if (fullyQualifiedName != nullptr && std::strncmp(fullyQualifiedName, "::", 2) == 0) {
        return fullyQualifiedName + 2;
    }
    return fullyQualifiedName;
}

// False for records without a configuration, whose kind is unknown; their tables therefore skip
// the wrapping step in VOZUVIPlugin_getInstance.
bool isAdapterKind(const VOZUVIPlugin *plugin)
{
    return plugin->hasConfiguration && (plugin->configuration.kind == VOZUVI_PLUGIN_KIND_ADAPTER ||
                                        plugin->configuration.kind == VOZUVI_PLUGIN_KIND_JAVA_ADAPTER);
}

// Java adapters differ in three ways: the library is the Java bridge, the create function has a
// fixed name, and the class name travels in the environment.
bool isJavaAdapter(const VOZUVIPlugin *plugin)
{
    return plugin->hasConfiguration && plugin->configuration.kind == VOZUVI_PLUGIN_KIND_JAVA_ADAPTER;
}

// Null when the record was made without a service, so test the result before dereferencing it.
VOZUVIServiceContext *contextOf(const VOZUVIPlugin *plugin) { return plugin->context; }

// Calls the table's delete slot with a fresh environment, so that an error seen afterwards can
// only come from this call. The callers get no result; an error is logged and, for a record that
// belongs to a manager, added to its deleteErrorCount. A null table or an empty slot does nothing
// and does not count as an error.
void deleteTable(VOZUVIPlugin *plugin, void *table)
{
    auto *view = static_cast<PluginTableView *>(table);
    if (view == nullptr || view->delete_plugin == nullptr) {
        return;
    }
    QEL_RoutingServiceEnvironment env;
    VOZUVIServiceContext_initializeEnvironment(contextOf(plugin), &env);
    view->delete_plugin(table, &env);
    if (QEL_RoutingServiceEnvironment_error_occurred(&env)) {
        VOZUVIServiceContext_reportPluginError(contextOf(plugin), &VOZUVI_LOG_ADAPTER_ERROR_sds, plugin->name, &env);
        if (plugin->manager != nullptr) {
            ++plugin->manager->deleteErrorCount;
        }
    }
}

// Turns the log mask into one word by testing the most detailed bit first: a mask with both the
// WARN and EXCEPTION bits gives "WARN". A mask with none of the four tested bits gives "NONE" when
// it is zero and "CUSTOM" otherwise.
const char *verbosityName()
{
    // A relaxed load is enough, as the mask is used here only to pick a text and no other data is
    // read on the strength of it.
    DDS_UnsignedLong mask = __atomic_load_n(&VOZUVILog_g_module.instrumentationMask, __ATOMIC_RELAXED);
    if (mask & QEL_LOG_BIT_CONTENT) {
        return "DEBUG";
    }
    if (mask & QEL_LOG_BIT_LOCAL) {
        return "INFO";
    }
    if (mask & QEL_LOG_BIT_WARN) {
        return "WARN";
    }
    if (mask & QEL_LOG_BIT_EXCEPTION) {
        return "EXCEPTION";
    }
    return mask != 0 ? "CUSTOM" : "NONE";
}

// Puts the engine's own properties next to the configured ones before the create function sees
// them. For records registered by VOZUVIPluginManager_createPlugins, `properties` points into the
// configuration object itself, so the additions stay there and are not made on a private copy.
bool addProperties(VOZUVIPlugin *plugin)
{
    QEL_RoutingServiceProperties *properties = plugin->configuration.properties;
    VOZUVIServiceContext *context = contextOf(plugin);
    char version[32] = "";
    DDS_ProductVersion_t productVersion = DDS_ProductVersion_get_product_version();
    DDS_ProductVersion_to_string(&productVersion, version, sizeof(version));
    // A missing context and a missing name both become an empty string, so the property is present
    // in either case.
    const char *appName = context != nullptr && context->applicationName != nullptr ? context->applicationName : "";
    const char *groupName = context != nullptr && context->groupName != nullptr ? context->groupName : "";
    struct Step {
        const char *name;
        const char *value;
        bool assert;
    } steps[] = {
        {VOZUVI_PLUGIN_PROPERTY_APP_NAME, appName, false},
        {VOZUVI_PLUGIN_PROPERTY_GROUP_NAME, groupName, false},
        {VOZUVI_PLUGIN_PROPERTY_VERSION, version, true},
        {VOZUVI_PLUGIN_PROPERTY_VERBOSITY, verbosityName(), true},
    };
    // Stops at the first failure and leaves the properties already added in place; the caller then
    // gives up before calling the create function.
    for (const Step &step : steps) {
        DDS_Boolean ok = step.assert ? QEL_RoutingServiceProperties_assert(properties, step.name, step.value)
                                     : QEL_RoutingServiceProperties_add(properties, step.name, step.value);
        if (!ok) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_ss, "add property with name=", step.name);
            return false;
        }
    }
    return true;
}

// Supplies the middle of the function name in the hint for a badly initialised table: a processor
// gives "QEL_RoutingServiceProcessor_initialize". Without a configuration the expected kind is
// unknown, so the three choices are named together.
const char *initializerName(const VOZUVIPlugin *plugin)
{
    if (!plugin->hasConfiguration) {
        return "Adapter|Transformation|Processor";
    }
    switch (plugin->configuration.kind) {
    case VOZUVI_PLUGIN_KIND_PROCESSOR:
        return "Processor";
    case VOZUVI_PLUGIN_KIND_TRANSFORMATION:
        return "Transformation";
    default:
        return "Adapter";
    }
}

}  // namespace

// ---- Records -------------------------------------------------------------------------------

static VOZUVIPlugin *newRecord(const char *name, VOZUVIServiceContext *context)
{
    // The parts are allocated one by one, and each failure frees those made before it, so the
    // caller gets a whole record or null. No other fields are assigned here; later tests of
    // `hasConfiguration`, `instance` or `library` count on the allocation giving zeroed memory.
    VOZUVIPlugin *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVIPlugin)) {
        return nullptr;
    }
    VOZUVIPluginPrivate *priv = nullptr;
    if (!QELOsapiHeap_allocateStructure(&priv, struct VOZUVIPluginPrivate)) {
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    // The record has its own copy of the name, because the registry is ordered by it and the
    // caller's text may be freed earlier.
    self->name = DDS_String_dup(name);
    if (self->name == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "fullName string dup");
        QELOsapiHeap_freeStructure(priv);
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    self->context = context;
    self->privateData = priv;
    return self;
}

static VOZUVIPluginPrivate *privateOf(const VOZUVIPlugin *plugin)
{
    // Null once VOZUVIPlugin_finalize has run.
    return static_cast<VOZUVIPluginPrivate *>(plugin->privateData);
}

VOZUVIPlugin *VOZUVIPlugin_newStatic(QEL_RoutingServicePluginCreateFunction createFunction, void *instance,
                                     const char *name, VOZUVIServiceContext *context)
{
    // One source of the plug-in is enough. When both are given, VOZUVIPlugin_getInstance returns
    // `instance` and the create function is not called.
    if (name == nullptr || (createFunction == nullptr && instance == nullptr)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, name == nullptr ? "name" : "plugin");
        return nullptr;
    }
    VOZUVIPlugin *self = newRecord(name, context);
    if (self == nullptr) {
        return nullptr;
    }
    self->createFunction = createFunction;
    // `ownsInstance` is not set here, so an attached table is left undeleted unless
    // VOZUVIPlugin_setOwnsInstance hands it over.
    self->instance = instance;
    return self;
}

// Returns the plug-in's table, creating it on the first successful call and returning the stored
// one afterwards. The create function comes from the record or from its shared library; the table
// it makes is then checked, wrapped if needed and stored. A failure leaves `instance` null, so a
// later call tries again with the library and create function already found.
void *VOZUVIPlugin_getInstance(VOZUVIPlugin *self)
{
    if (self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    VOZUVIServiceContext *context = contextOf(self);
    QEL_RoutingServiceEnvironment env;
    VOZUVIServiceContext_initializeEnvironment(context, &env);
    // The Java virtual machine must be running and its handle and class name must be in `env`
    // before the create function is called, since the environment is how the bridge learns which
    // class to load.
    if (isJavaAdapter(self)) {
        if (context == nullptr || !VOZUVIServiceContext_startJava(context)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "Java JNI support");
            return nullptr;
        }
        env.java_vm_handle = context->javaBridge;
        env.java_class_name = const_cast<char *>(self->configuration.javaClassName);
    }
    // An instance attached by the caller leaves here too, so its init number and version are not
    // checked.
    if (self->instance != nullptr) {
        return self->instance;
    }
    if (self->createFunction == nullptr) {
        // The library opens on first use and not at registration, so a configured plug-in with a
        // bad path is reported here. The handle stays in the record even when the symbol lookup
        // below fails; VOZUVIPlugin_finalize closes it.
        if (self->library == nullptr) {
            const char *path = self->libraryPath != nullptr ? self->libraryPath : "";
            self->library = QELOsapiLibrary_open(path, 0);
            if (self->library == nullptr) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_ss, "load plugin shared library:", path);
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "load shared library");
                return nullptr;
            }
        }
        const char *functionName =
            isJavaAdapter(self) ? VOZUVI_JAVA_ADAPTER_CREATE_FUNCTION : self->configuration.createFunctionName;
        // A configuration without a create function name ends in the same error as a name the
        // library does not export.
        void *symbol = functionName != nullptr ? QELOsapiLibrary_getSymbolAddress(self->library, functionName) : nullptr;
        if (symbol == nullptr) {
            VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "load plugin's create function from library");
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "load shared library");
            return nullptr;
        }
        self->createFunction = reinterpret_cast<QEL_RoutingServicePluginCreateFunction>(symbol);
    }
    // The flag is set only after the whole set was added, and before the create call, so a plug-in
    // that fails to create does not get the properties twice on the next attempt.
    if (self->hasConfiguration && self->configuration.properties != nullptr && !privateOf(self)->propertiesAdded) {
        if (!addProperties(self)) {
            return nullptr;
        }
        privateOf(self)->propertiesAdded = DDS_BOOLEAN_TRUE;
    }
    const QEL_RoutingServiceProperties *properties = self->hasConfiguration ? self->configuration.properties : nullptr;
    void *table = self->createFunction(properties, &env);
    // The error is tested before the pointer, because a create function may report an error and
    // still return a table; that table is deleted here. deleteTable accepts null for the usual
    // case of none.
    if (QEL_RoutingServiceEnvironment_error_occurred(&env)) {
        VOZUVIServiceContext_reportPluginError(context, &VOZUVI_LOG_ADAPTER_ERROR_sds, self->name, &env);
        deleteTable(self, table);
        return nullptr;
    }
    // Null without a reported error would otherwise fail silently, so an error is put into the
    // environment to give the report a text.
    if (table == nullptr) {
        QEL_RoutingServiceEnvironment_set_error(&env, "Function returned NULL");
        VOZUVIServiceContext_reportPluginError(context, &VOZUVI_LOG_ADAPTER_ERROR_sds, self->name, &env);
        return nullptr;
    }
    auto *view = static_cast<PluginTableView *>(table);
    // A known number shows that the plug-in ran an initialise function, and so that the fields
    // behind it can be relied on. It is not matched against the configured kind here.
    switch (view->init_number) {
    case QEL_ROUTING_SERVICE_LEGACY_ADAPTER_PLUGIN_INIT_NUMBER:
    case QEL_ROUTING_SERVICE_ADAPTER_PLUGIN_EXT_INIT_NUMBER:
    case QEL_ROUTING_SERVICE_PROCESSOR_PLUGIN_INIT_NUMBER:
    case QEL_ROUTING_SERVICE_TRANSFORMATION_PLUGIN_INIT_NUMBER:
        break;
    default: {
        std::string hint = std::string("plugin shall be initialized with QEL_RoutingService") + initializerName(self) +
                           "_initialize";
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_ss, "invalid initialization of plugin=",
                        self->name);
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, hint.c_str());
        QEL_RoutingServiceEnvironment_set_error(&env, "Version check failed");
        deleteTable(self, table);
        return nullptr;
    }
    }
    const QEL_RoutingServiceVersion &built = view->built_with_version;
    // All three parts must match to avoid the warning; a different release alone is enough to
    // cause it. Loading goes on either way.
    if (built.major != QEL_ROUTING_SERVICE_INTERFACE_VERSION_MAJOR ||
        built.minor != QEL_ROUTING_SERVICE_INTERFACE_VERSION_MINOR ||
        built.release != QEL_ROUTING_SERVICE_INTERFACE_VERSION_RELEASE) {
        const char *product = VOZUVIService_getProductInfo()->info.product_name;
        VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &VOZUVI_LOG_PLUGIN_DIFFERENT_VERSION_ss, self->name,
                       product != nullptr ? product : "");
        VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &VOZUVI_LOG_PLUGIN_VERSIONS_dddddd,
                       QEL_ROUTING_SERVICE_INTERFACE_VERSION_MAJOR, QEL_ROUTING_SERVICE_INTERFACE_VERSION_MINOR,
                       QEL_ROUTING_SERVICE_INTERFACE_VERSION_RELEASE, (int)built.major, (int)built.minor,
                       (int)built.release);
    }
    // Copied by value because the wrapping step below may release the older table, and the message
    // at the end still needs the version.
    const QEL_RoutingServiceVersion pluginVersion = view->plugin_version;
    // A configured adapter must end up with the current adapter table, so one with any other
    // accepted number has to pass through the wrapper. If the wrapper cannot be made, the whole
    // call fails.
    if (isAdapterKind(self) && view->init_number != QEL_ROUTING_SERVICE_ADAPTER_PLUGIN_EXT_INIT_NUMBER) {
        QEL_RoutingServiceAdapterPluginExt *wrapper = VOZUVILegacyAdapter_new(table, &env);
        if (QEL_RoutingServiceEnvironment_error_occurred(&env)) {
            VOZUVIServiceContext_reportPluginError(context, &VOZUVI_LOG_ADAPTER_ERROR_sds, self->name, &env);
            // A failed wrapping that reports an error has already released the older plug-in
            // through its delete slot: release it once, never again here.
            if (wrapper != nullptr) {
                VOZUVILegacyAdapter_delete(wrapper, &env);
            }
            return nullptr;
        }
        // With no error reported the older table has not been released by the wrapper, so it is
        // deleted here, unlike in the branch above.
        if (wrapper == nullptr) {
            QEL_RoutingServiceEnvironment_set_error(&env, "Function returned NULL");
            VOZUVIServiceContext_reportPluginError(context, &VOZUVI_LOG_ADAPTER_ERROR_sds, self->name, &env);
            deleteTable(self, table);
            return nullptr;
        }
        // From here on the record holds the wrapper, and deleting the instance goes through the
        // wrapper's delete slot.
        table = wrapper;
    }
    // For a Java adapter `libraryPath` names the shared bridge, the same for every such plug-in,
    // so the class name says more in the log.
    const char *library = isJavaAdapter(self) ? self->configuration.javaClassName : self->libraryPath;
    VOZUVILog_local(VOZUVI_SUBMODULE_SERVICE, &VOZUVI_LOG_PLUGIN_LOADED_sddds, registeredName(self->name),
                    (int)pluginVersion.major, (int)pluginVersion.minor, (int)pluginVersion.release,
                    library != nullptr ? library : "");
    // Stored only after the last check, so a non-null instance made here is one that passed them
    // all.
    self->instance = table;
    privateOf(self)->ownsInstance = DDS_BOOLEAN_TRUE;
    return table;
}

// Releases what the record holds but not the record itself. The order matters: the table goes
// first, since its delete function is code inside the library and an error report needs the name
// and the context.
void VOZUVIPlugin_finalize(VOZUVIPlugin *self)
{
    if (self == nullptr) {
        return;
    }
    VOZUVIPluginPrivate *priv = privateOf(self);
    if (self->instance != nullptr && priv != nullptr && priv->ownsInstance) {
        deleteTable(self, self->instance);
    }
    self->instance = nullptr;
    if (self->library != nullptr) {
        // After this, pointers into the library, `createFunction` among them, must not be called.
        QELOsapiLibrary_close(self->library);
        self->library = nullptr;
    }
    DDS_String_free(self->name);
    self->name = nullptr;
    DDS_String_free(self->libraryPath);
    self->libraryPath = nullptr;
    if (priv != nullptr) {
        QELOsapiHeap_freeStructure(priv);
        self->privateData = nullptr;
    }
}

// Also accepts null, which VOZUVIPluginManager_registerConfiguredPlugin relies on when the record
// could not be allocated.
void VOZUVIPlugin_delete(VOZUVIPlugin *self)
{
    if (self == nullptr) {
        return;
    }
    VOZUVIPlugin_finalize(self);
    QELOsapiHeap_freeStructure(self);
}

// Hands an attached table over to the record, or takes a created one away from it. With false,
// VOZUVIPlugin_finalize drops the pointer without calling the delete slot, though it still closes
// the library.
void VOZUVIPlugin_setOwnsInstance(VOZUVIPlugin *self, DDS_Boolean owns)
{
    if (self != nullptr && privateOf(self) != nullptr) {
        privateOf(self)->ownsInstance = owns;
    }
}

// ---- Manager -------------------------------------------------------------------------------

int VOZUVIPluginManager_comparePluginByName(const void *left, const void *right)
{
    // Orders by the bytes of the name, so case counts. Names must not be null, and must not change
    // while the record is in the list.
    const auto *a = static_cast<const VOZUVIPlugin *>(left);
    const auto *b = static_cast<const VOZUVIPlugin *>(right);
    return std::strcmp(a->name, b->name);
}

// Builds the list description, the list and the directory copy in that order. Each failure falls
// through to the common exit, where VOZUVIPluginManager_delete takes down whatever exists. The
// configuration and service are stored as plain pointers and are not freed by the manager.
VOZUVIPluginManager *VOZUVIPluginManager_new(void *configuration, const char *searchDirectory,
                                             struct VOZUVIService *service)
{
    VOZUVIPluginManager *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVIPluginManager)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "plugin library");
        return nullptr;
    }
    self->configuration = configuration;
    self->service = service;
    self->listDescription = REDASkiplist_newDefaultAllocator(8, 2);
    if (self->listDescription == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "skip list description");
    } else {
        self->plugins = REDASkiplist_new(self->listDescription, VOZUVIPluginManager_comparePluginByName);
        if (self->plugins == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "skip list");
        } else {
            // Without a directory the search uses ".", the working directory.
            self->searchDirectory = DDS_String_dup(searchDirectory != nullptr ? searchDirectory : ".");
            if (self->searchDirectory == nullptr) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "copy path to dll string");
            } else {
                return self;
            }
        }
    }
    VOZUVIPluginManager_delete(self);
    VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "plugin library");
    return nullptr;
}

void VOZUVIPluginManager_delete(VOZUVIPluginManager *self)
{
    if (self == nullptr) {
        return;
    }
    // Plug-ins go first: deleting one may still raise this manager's deleteErrorCount. This call
    // returns at once when the list was not created.
    VOZUVIPluginManager_deletePlugins(self);
    if (self->plugins != nullptr) {
        REDASkiplist_delete(self->plugins);
    }
    // The description goes after the list that was built from it.
    if (self->listDescription != nullptr) {
        REDASkiplist_deleteDefaultAllocator(self->listDescription);
    }
    DDS_String_free(self->searchDirectory);
    QELOsapiHeap_freeStructure(self);
}

// On success the manager takes the record over and deletes it later. On false, a name already
// present included, the record stays with the caller, which must delete it.
DDS_Boolean VOZUVIPluginManager_addPlugin(VOZUVIPluginManager *self, VOZUVIPlugin *plugin)
{
    if (self == nullptr || plugin == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "plugin");
        return DDS_BOOLEAN_FALSE;
    }
    DDS_Boolean existed = DDS_BOOLEAN_FALSE;
    if (REDASkiplist_assertNodeEA(self->plugins, &existed, plugin) == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "assert skip list node");
        return DDS_BOOLEAN_FALSE;
    }
    if (existed) {
        VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "plugin already exists");
        return DDS_BOOLEAN_FALSE;
    }
    // Set only once the record is in the list, so delete errors are counted for registered
    // plug-ins only.
    plugin->manager = self;
    return DDS_BOOLEAN_TRUE;
}

VOZUVIPlugin *VOZUVIPluginManager_lookupPluginByName(VOZUVIPluginManager *self, const char *name)
{
    if (self == nullptr || name == nullptr) {
        return nullptr;
    }
    // The comparison reads nothing but the name, so a blank record on the stack serves as the key.
    // The name must be in its registered form: for a configured plug-in "Lib::P" matches and
    // "::Lib::P" does not.
    VOZUVIPlugin key{};
    key.name = const_cast<char *>(name);
    return static_cast<VOZUVIPlugin *>(REDASkiplist_find(self->plugins, &key));
}

// Counts plug-ins whose delete slot reported an error. Read it before VOZUVIPluginManager_delete,
// which frees the counter along with the manager.
DDS_Long VOZUVIPluginManager_getDeleteErrorCount(const VOZUVIPluginManager *self)
{
    return self != nullptr ? self->deleteErrorCount : 0;
}

DDS_Long VOZUVIPluginManager_getPluginCount(const VOZUVIPluginManager *self)
{
    return self != nullptr ? REDASkiplist_getNodeCount(self->plugins) : 0;
}

// Turns a library name into a path by trying the bare full name, then the search directory, then
// the program directory; the first readable file that is not a directory wins. A file that is not
// found is no failure here, so an error shows up only when the library is opened.
DDS_Boolean VOZUVIPluginManager_resolveLibraryPath(char *out, size_t size, const char *libraryName,
                                                   const char *searchDirectory, const char *programDirectory)
{
    char fullName[QEL_OSAPI_LIBRARY_FULL_NAME_MAX + 1];
    if (out == nullptr || libraryName == nullptr ||
        !QELOsapiLibrary_getFullName(fullName, sizeof(fullName), libraryName)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "shared library path");
        return DDS_BOOLEAN_FALSE;
    }
    // A directory that is null or empty leaves its candidate empty, and the loop skips it;
    // otherwise the path would become "/" plus the name and point to the root directory.
    std::string candidates[3] = {fullName, "", ""};
    if (searchDirectory != nullptr && searchDirectory[0] != '\0') {
        candidates[1] = std::string(searchDirectory) + "/" + fullName;
    }
    if (programDirectory != nullptr && programDirectory[0] != '\0') {
        candidates[2] = std::string(programDirectory) + "/" + fullName;
    }
    // Found nowhere: the loader searches its own paths for the platform's full name (an
    // undecorated name would never match a library file there).
    std::string chosen = fullName;
    for (const std::string &candidate : candidates) {
        if (!candidate.empty() && QELOsapiFile_isReadable(candidate.c_str()) &&
            !QELOsapiFile_isDirectory(candidate.c_str())) {
            chosen = candidate;
            break;
        }
    }
    // `size` includes the terminating zero: a path of 10 characters needs a size of at least 11. A
    // path that does not fit is refused, not cut short, and `out` is left untouched.
    if (chosen.size() >= size) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "shared library path");
        return DDS_BOOLEAN_FALSE;
    }
    std::memcpy(out, chosen.c_str(), chosen.size() + 1);
    return DDS_BOOLEAN_TRUE;
}

// Makes a record from one configuration element and registers it without loading the library. A
// name already present counts as success: the first record stays, the new one is deleted and a
// warning is logged. VOZUVIPluginManager_addPlugin returns false in that case.
DDS_Boolean VOZUVIPluginManager_registerConfiguredPlugin(VOZUVIPluginManager *self,
                                                         const VOZUVIPluginConfiguration *configuration,
                                                         const char *libraryElementName)
{
    if (self == nullptr || configuration == nullptr || configuration->fullyQualifiedName == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "configuration");
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIServiceContext *context = self->service != nullptr ? &self->service->context : nullptr;
    VOZUVIPlugin *plugin = newRecord(registeredName(configuration->fullyQualifiedName), context);
    bool ok = plugin != nullptr;
    if (ok) {
        // A shallow copy: the strings and properties it points to still belong to the
        // configuration and must outlive the record. `fullyQualifiedName` is the caller's text,
        // which VOZUVIPluginManager_createPlugins redirects before freeing it.
        plugin->configuration = *configuration;
        plugin->hasConfiguration = DDS_BOOLEAN_TRUE;
        const char *library = configuration->kind == VOZUVI_PLUGIN_KIND_JAVA_ADAPTER ? VOZUVI_JAVA_BRIDGE_LIBRARY
                                                                                    : configuration->libraryName;
        // Room for a directory of the maximum length, the "/", a full name of the maximum length
        // and the terminating zero: twice the maximum plus two. A longer directory makes the call
        // below fail.
        char path[2 * QEL_OSAPI_LIBRARY_FULL_NAME_MAX + 2];
        ok = library != nullptr &&
             VOZUVIPluginManager_resolveLibraryPath(path, sizeof(path), library, self->searchDirectory,
                                                    context != nullptr ? context->programDirectory : nullptr);
        if (ok) {
            plugin->libraryPath = DDS_String_dup(path);
            ok = plugin->libraryPath != nullptr;
        }
        // The path function logs its own failures, so only the missing library name, which skips
        // that call, is logged here.
        if (!ok && library == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "shared library path");
        }
    }
    if (ok) {
        DDS_Boolean existed = DDS_BOOLEAN_FALSE;
        if (REDASkiplist_assertNodeEA(self->plugins, &existed, plugin) == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "assert skip list node");
            ok = false;
        } else if (existed) {
            VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "plugin already exists");
            VOZUVIPlugin_delete(plugin);
            return DDS_BOOLEAN_TRUE;
        } else {
            plugin->manager = self;
            return DDS_BOOLEAN_TRUE;
        }
    }
    // Reached only when the record did not enter the list, so deleting it leaves no dangling entry
    // behind.
    VOZUVIPlugin_delete(plugin);
    VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "plugin object");
    VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_ss, "create plug-ins in library=",
                    libraryElementName != nullptr ? libraryElementName : "");
    return DDS_BOOLEAN_FALSE;
}

// Walks the configuration tree and registers a record for each plug-in element. It stops at the
// first failure; records registered before that stay in the list until
// VOZUVIPluginManager_deletePlugins. A build without configuration support registers nothing and
// reports success.
DDS_Boolean VOZUVIPluginManager_createPlugins(VOZUVIPluginManager *self)
{
    if (self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
#if defined(OSPREL_WITH_CONFIG)
    auto *parser = static_cast<VOZUVICfgFileParser *>(self->configuration);
    QELXMLUTILSObject *root = parser != nullptr && parser->root != nullptr ? QELXMLUTILSObject_getRootElement(parser->root)
                                                                          : nullptr;
    if (root == nullptr) {
        return DDS_BOOLEAN_TRUE;  // no configuration loaded: no configured plug-ins
    }
    // The older library tags first, then plugin_library, each in document order.
    static const char *const kLibraryTags[] = {"adapter_library", "transformation_library", "plugin_library"};
    for (const char *libraryTag : kLibraryTags) {
        const bool deprecated = std::strcmp(libraryTag, "plugin_library") != 0;
        for (QELXMLUTILSObject *library = QELXMLUTILSObject_getFirstChildWithTag(root, libraryTag); library != nullptr;
             library = QELXMLUTILSObject_getNextSiblingWithTag(library, libraryTag)) {
            if (deprecated) {
                VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_ss, libraryTag,
                               " is deprecated; use plugin_library");
            }
            const char *libraryName = QELXMLUTILSObject_getAttribute(library, "name");
            for (QELXMLUTILSObject *element = QELXMLUTILSObject_getFirstChild(library); element != nullptr;
                 element = QELXMLUTILSObject_getNextSibling(element)) {
                const char *tag = QELXMLUTILSObject_getTagName(element);
                // Fresh for each element, so no field is carried over from the one before.
                VOZUVIPluginConfiguration configuration{};
                // The kind comes from the element's own tag, not from the library around it, so an
                // older library tag may hold any of the four. Other children are skipped without
                // an error.
                if (tag == nullptr) {
                    continue;
                } else if (std::strcmp(tag, "adapter_plugin") == 0) {
                    configuration.kind = VOZUVI_PLUGIN_KIND_ADAPTER;
                } else if (std::strcmp(tag, "java_adapter_plugin") == 0) {
                    configuration.kind = VOZUVI_PLUGIN_KIND_JAVA_ADAPTER;
                } else if (std::strcmp(tag, "processor_plugin") == 0) {
                    configuration.kind = VOZUVI_PLUGIN_KIND_PROCESSOR;
                } else if (std::strcmp(tag, "transformation_plugin") == 0) {
                    configuration.kind = VOZUVI_PLUGIN_KIND_TRANSFORMATION;
                } else {
                    continue;
                }
                auto *object = static_cast<VOZUVICfgFilePlugin *>(QELXMLUTILSObject_getUserData(element));
                char *fullyQualifiedName = QELXMLUTILSObject_getFullyQualifiedName(element);
                // A plug-in element without its configuration object or name ends the whole load,
                // unlike an unknown tag, which is passed over.
                bool ok = object != nullptr && fullyQualifiedName != nullptr;
                if (ok) {
                    configuration.object = object;
                    configuration.fullyQualifiedName = fullyQualifiedName;
                    configuration.libraryName = object->library;
                    configuration.createFunctionName = object->createFunction;
                    configuration.javaClassName = object->className;
                    configuration.properties = &object->properties;
                    ok = VOZUVIPluginManager_registerConfiguredPlugin(self, &configuration, libraryName) != 0;
                }
                if (ok) {
                    // The record keeps the configuration; the name it was registered under stays
                    // valid with it (the element's name text is freed here).
                    VOZUVIPlugin *plugin = VOZUVIPluginManager_lookupPluginByName(self, registeredName(fullyQualifiedName));
                    // The pointers are compared, not the texts. For a duplicate name the lookup
                    // finds the earlier record, whose pointer was already redirected to its own
                    // name, so it is left as it is.
                    if (plugin != nullptr && plugin->configuration.fullyQualifiedName == fullyQualifiedName) {
                        plugin->configuration.fullyQualifiedName = plugin->name;
                    }
                }
                DDS_String_free(fullyQualifiedName);
                if (!ok) {
                    VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "load plug-ins");
                    return DDS_BOOLEAN_FALSE;
                }
            }
        }
    }
#endif
    return DDS_BOOLEAN_TRUE;
}

// Empties the registry but keeps the list itself, so plug-ins can be added again afterwards.
void VOZUVIPluginManager_deletePlugins(VOZUVIPluginManager *self)
{
    if (self == nullptr || self->plugins == nullptr) {
        return;
    }
    REDASkiplistNode *node = nullptr;
    while ((node = REDASkiplist_getFirstNode(self->plugins)) != nullptr) {
        // The record leaves the list before it is deleted, because deleting frees the name by
        // which the list is ordered. Taking the first node each time avoids holding a position in
        // a list that is changing.
        auto *plugin = static_cast<VOZUVIPlugin *>(REDASkiplist_removeNode(self->plugins, node));
        VOZUVIPlugin_delete(plugin);
    }
}

}  // extern "C"
