// The transformation wrapper: one transformation plug-in instance of a stream port.
#include "vozuvi/service/transformation.h"

#include <cstring>

#include "port_support.h"
#include "vesk/core/heap.h"
#include "vesk/core/string_util.h"

using vozuvi_ports::BackPointers;
using vozuvi_ports::clearEnvironment;
using vozuvi_ports::errorOccurred;
using vozuvi_ports::TransformationTag;

namespace {

// The suffix of each template name lists the arguments it takes, in order: sds wants a string, an
// int and a string, matching '%s', %d and %s in its text. The arguments at a call must keep that
// order and those types.
const QELLogMessageTemplate LOG_PLUGIN_NOT_FOUND_s = {0x021C0101, "!get transformation plugin; plugin name = '%s'"};
const QELLogMessageTemplate LOG_UPDATE_ERROR_sds = {0x021C0102,
                                                    "!Error updating transformation '%s' (native code=%d: %s)"};
const QELLogMessageTemplate LOG_UPDATE_FATAL_s = {0x021C0103,
                                                  "!Fatal error in transformation '%s': service will shut down"};

// Never returns null, so the result can go straight to a %s argument. It falls back to an empty
// text when the plug-in name is missing or when finalize has already dropped the configuration.
const char *pluginNameOf(const VOZUVITransformation *self)
{
    return self->configuration != nullptr && self->configuration->pluginName != nullptr
               ? self->configuration->pluginName
               : "";
}

// Reports an error left in the environment by a plug-in call; true when there was none.
bool checkCall(VOZUVITransformation *self)
{
    // The environment belongs to the wrapper and is reused from call to call. The callers
    // therefore clear it just before the plug-in call; a leftover error would otherwise be blamed
    // on the wrong call.
    if (!errorOccurred(&self->environment)) {
        return true;
    }
    VOZUVIServiceContext_reportPluginError(self->context, &VOZUVI_LOG_TRANSFORMATION_ERROR_sds, pluginNameOf(self),
                                           &self->environment);
    return false;
}

// Null equals only null here: null against an empty text counts as different, and strcmp is
// reached only with two real strings.
bool sameText(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    return std::strcmp(a, b) == 0;
}

// An update value that is given and differs from the current one.
bool changedText(const char *current, const char *update)
{
    // Null and empty both mean that the update does not mention the field, so a partial update
    // passes. With current "Foo", an update of "" gives false and "Bar" gives true; with current
    // null, "Foo" gives true.
    return update != nullptr && update[0] != '\0' && !sameText(current, update);
}

// Replaces the owned type name with a copy of the given one; a null name just clears it. The copy
// is made before the old name is freed, so a failed allocation leaves the type as it was, and the
// given name may even be the current one.
bool setTypeName(QEL_RoutingServiceTypeInfo *type, const char *name)
{
    char *copy = nullptr;
    if (name != nullptr) {
        copy = DDS_String_dup(name);
        if (copy == nullptr) {
            return false;
        }
    }
    DDS_String_free(type->type_name);
    type->type_name = copy;
    return true;
}

// Fills one side from an offer. False only when the name copy fails.
bool fillSide(QEL_RoutingServiceTypeInfo *side, DDS_Boolean *known, const char *sourceConnection,
              const QEL_RoutingServiceTypeInfo *info, const char *source, DDS_Boolean fromConfiguration,
              const char *copyFailureText)
{
    // A side that is already known, or whose configured name differs from the offered one, is
    // skipped with success: the offer is simply not for this side. Two missing names count as
    // equal, so a side without a name accepts an offer without one.
    if (*known || !sameText(side->type_name, info->type_name)) {
        return true;
    }
    // The connection restriction applies to discovered types only; a type that comes from the
    // configuration passes whatever its source. A side without a source connection accepts any
    // source, while a restricted side rejects a null one.
    if (!fromConfiguration && sourceConnection != nullptr && !sameText(sourceConnection, source)) {
        return true;
    }
    if (!setTypeName(side, info->type_name)) {
        VOZUVIPortLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, copyFailureText);
        return false;
    }
    side->type_info_flag = 1;
    // The representation is assigned, not duplicated, and releaseStrings frees only the names.
    // Whoever supplied it keeps ownership and must keep it alive as long as this side is in use.
    side->type_representation_kind = info->type_representation_kind;
    side->type_representation = info->type_representation;
    *known = DDS_BOOLEAN_TRUE;
    return true;
}

// Deletes the plug-in object; false (object kept) when the plug-in reports an error.
bool deleteObject(VOZUVITransformation *self)
{
    // No object counts as success, which lets disable be called again on a disabled wrapper.
    if (self->object == nullptr) {
        return true;
    }
    clearEnvironment(&self->environment);
    self->plugin->delete_transformation(self->plugin, self->object, &self->environment);
    // On an error the pointer stays set, so the wrapper still counts as enabled and a later
    // disable or finalize tries the deletion again.
    if (!checkCall(self)) {
        return false;
    }
    self->object = nullptr;
    return true;
}

// Each pointer is reset after its string is freed, so the function may run twice on the same
// wrapper. VOZUVITransformation_delete depends on that.
void releaseStrings(VOZUVITransformation *self)
{
    DDS_String_free(self->inputType.type_name);
    self->inputType.type_name = nullptr;
    DDS_String_free(self->outputType.type_name);
    self->outputType.type_name = nullptr;
    DDS_String_free(self->inputSourceConnection);
    self->inputSourceConnection = nullptr;
    DDS_String_free(self->outputSourceConnection);
    self->outputSourceConnection = nullptr;
}

// Fills a newly allocated wrapper in steps and stops at the first failure without undoing the
// earlier ones; VOZUVITransformation_new then deletes the half-filled wrapper. The plug-in's
// object is not created here, because the types of both sides may still be unknown.
bool initialize(VOZUVITransformation *self, VOZUVICfgFileTransformation *configuration,
                VOZUVIPluginManager *pluginManager, VOZUVIServiceContext *context)
{
    self->context = context;
    VOZUVIServiceContext_initializeEnvironment(context, &self->environment);
    self->configuration = configuration;
    // Lets VOZUVITransformation_update and VOZUVITransformation_fromConfiguration, which are given
    // just the configuration, find this wrapper. Finalize removes the entry.
    BackPointers<TransformationTag>::set(configuration, self);
    self->inputType.type_info_flag = 1;
    self->outputType.type_info_flag = 1;

    if (!setTypeName(&self->inputType, configuration->inputRegisteredTypeName)) {
        VOZUVIPortLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "input registered type name");
        return false;
    }
    // A type given in the configuration makes the side known at once, and fillSide then ignores
    // later offers for it. Otherwise the side has just a name until provideTypeInformation brings
    // a matching type.
    if (configuration->inputType != nullptr) {
        self->inputType.type_representation_kind = QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE;
        self->inputType.type_representation = configuration->inputType;
        self->inputTypeKnown = DDS_BOOLEAN_TRUE;
    }
    if (!setTypeName(&self->outputType, configuration->outputRegisteredTypeName)) {
        VOZUVIPortLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "output registered type name");
        return false;
    }
    if (configuration->outputType != nullptr) {
        self->outputType.type_representation_kind = QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE;
        self->outputType.type_representation = configuration->outputType;
        self->outputTypeKnown = DDS_BOOLEAN_TRUE;
    }
    // A side whose connection is configured takes its type only from that connection.
    if ((configuration->inputConnectionName != nullptr &&
         (self->inputSourceConnection = DDS_String_dup(configuration->inputConnectionName)) == nullptr) ||
        (configuration->outputConnectionName != nullptr &&
         (self->outputSourceConnection = DDS_String_dup(configuration->outputConnectionName)) == nullptr)) {
        // Reached when either copy fails. If the input name was already copied, it is freed with
        // the rest when the wrapper is deleted.
        VOZUVIPortLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "type connection name");
        return false;
    }

    VOZUVIPlugin *plugin = VOZUVIPluginManager_lookupPluginByName(pluginManager, configuration->pluginName);
    if (plugin == nullptr) {
        VOZUVIPortLog_error(&LOG_PLUGIN_NOT_FOUND_s, configuration->pluginName != nullptr ? configuration->pluginName : "");
        return false;
    }
    auto *instance = static_cast<QEL_RoutingServiceTransformationPlugin *>(VOZUVIPlugin_getInstance(plugin));
    if (instance == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_GET_FAILURE_s, "transformation plugin instance");
        return false;
    }
    // Tested before the function pointers are looked at: without the expected number the structure
    // cannot be taken for an initialised plug-in.
    if (instance->init_number != QEL_ROUTING_SERVICE_TRANSFORMATION_PLUGIN_INIT_NUMBER) {
        VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, "invalid transformation plugin instance");
        return false;
    }
    // These are the functions the wrapper later calls without a null test, so a plug-in lacking
    // one is refused now. The update function is not in the list because it is optional;
    // VOZUVITransformation_update tests for it when it needs it.
    const struct {
        bool present;
        const char *text;
    } slots[] = {
        {instance->create_transformation != nullptr, "transformation_plugin_create_transformation not defined"},
        {instance->delete_transformation != nullptr, "transformation_plugin_delete_transformation not defined"},
        {instance->transform != nullptr, "transformation_transform not defined"},
        {instance->return_loan != nullptr, "transformation_return_loan not defined"},
    };
    for (const auto &slot : slots) {
        if (!slot.present) {
            VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, slot.text);
            return false;
        }
    }
    // Set as the last step, so a wrapper with a plug-in has passed the checks above.
    self->plugin = instance;
    return true;
}

}  // namespace

extern "C" {

// Returns a wrapper that is not yet enabled, or null after any failure. The caller is expected to
// offer types until both sides are known, then enable it, and finally release it with
// VOZUVITransformation_delete.
VOZUVITransformation *VOZUVITransformation_new(VOZUVICfgFileTransformation *configuration,
                                               VOZUVIPluginManager *pluginManager, VOZUVIServiceContext *context)
{
    if (configuration == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_BAD_PARAMETER_s, "configuration");
        return nullptr;
    }
    VOZUVITransformation *self = nullptr;
    // The structure has to come zeroed: initialize frees the previous type names through
    // setTypeName and leaves the object and the known flags unset.
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVITransformation)) {
        return nullptr;
    }
    if (!initialize(self, configuration, pluginManager, context)) {
        // The normal delete also serves a half-filled wrapper: its object is still null, so no
        // plug-in function is called.
        VOZUVITransformation_delete(self);
        VOZUVIPortLog_error(&QEL_LOG_CREATION_FAILURE_s, "transformation class object");
        return nullptr;
    }
    return self;
}

// The order matters. The back pointer goes first, so the configuration no longer leads to a
// wrapper being torn down. The object goes next, while the type information it was created with
// still exists, and the strings go after it.
void VOZUVITransformation_finalize(VOZUVITransformation *self)
{
    if (self == nullptr) {
        return;
    }
    if (self->configuration != nullptr) {
        BackPointers<TransformationTag>::clear(self->configuration, self);
    }
    if (self->object != nullptr && self->plugin != nullptr && !deleteObject(self)) {
        // The plug-in kept its object (error logged): nothing else is released.
        return;
    }
    releaseStrings(self);
    // Dropped last because checkCall, used while deleting the object, reads the plug-in name from
    // the configuration for its message.
    self->configuration = nullptr;
}

void VOZUVITransformation_delete(VOZUVITransformation *self)
{
    if (self == nullptr) {
        return;
    }
    VOZUVITransformation_finalize(self);
    // Finalize returns early when the plug-in reports an error, and then the strings are still
    // held; this call frees them before the structure goes. After a complete finalize it finds
    // only nulls.
    releaseStrings(self);
    QELOsapiHeap_freeStructure(self);
}

// Offers one type to both sides. True means that nothing failed, not that the type was taken;
// hasTypes tells whether the wrapper is ready. With sides named "A" and "B", an offer of "A" fills
// the input alone and returns true; with "A" on both sides the same offer fills both.
DDS_Boolean VOZUVITransformation_provideTypeInformation(VOZUVITransformation *self,
                                                        const QEL_RoutingServiceTypeInfo *info,
                                                        const char *sourceConnectionName,
                                                        DDS_Boolean fromConfiguration)
{
    if (self == nullptr || info == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "info");
        return DDS_BOOLEAN_FALSE;
    }
    if (self->inputTypeKnown && self->outputTypeKnown) {
        return DDS_BOOLEAN_TRUE;
    }
    if (!fillSide(&self->inputType, &self->inputTypeKnown, self->inputSourceConnection, info, sourceConnectionName,
                  fromConfiguration, "duplicate input type name")) {
        return DDS_BOOLEAN_FALSE;
    }
    if (!fillSide(&self->outputType, &self->outputTypeKnown, self->outputSourceConnection, info, sourceConnectionName,
                  fromConfiguration, "duplicate output type name")) {
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Creates the plug-in object from the two types and the configured properties. It succeeds at once
// when the object exists, and fails without a message while a type is unknown, so it can be tried
// again after the next offer.
DDS_Boolean VOZUVITransformation_enable(VOZUVITransformation *self)
{
    if (self == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    if (self->object != nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    if (!self->inputTypeKnown || !self->outputTypeKnown) {
        return DDS_BOOLEAN_FALSE;
    }
    clearEnvironment(&self->environment);
    QEL_RoutingServiceTransformation object = self->plugin->create_transformation(
        self->plugin, &self->inputType, &self->outputType, &self->configuration->properties, &self->environment);
    // A null result without an error is turned into an error, so that checkCall handles both kinds
    // of failure. An error set by the plug-in itself is kept, since it says more.
    if (object == nullptr && !errorOccurred(&self->environment)) {
        QEL_RoutingServiceEnvironment_set_error(&self->environment, "Function returned NULL");
    }
    if (!checkCall(self)) {
        if (object != nullptr) {
            // A plug-in that reports an error and still returns an object gets it back.
            clearEnvironment(&self->environment);
            // The object was not stored in self, so deleteObject would not see it and the plug-in
            // is called directly. A second error is reported too, but enabling has failed either
            // way.
            self->plugin->delete_transformation(self->plugin, object, &self->environment);
            checkCall(self);
        }
        return DDS_BOOLEAN_FALSE;
    }
    self->object = object;
    return DDS_BOOLEAN_TRUE;
}

// The types stay known, so a later enable can create a new object without fresh offers. When the
// plug-in reports an error, the result is false and the wrapper remains enabled.
DDS_Boolean VOZUVITransformation_disable(VOZUVITransformation *self)
{
    if (self == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    return deleteObject(self) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean VOZUVITransformation_isEnabled(const VOZUVITransformation *self)
{
    return self != nullptr && self->object != nullptr;
}

DDS_Boolean VOZUVITransformation_hasTypes(const VOZUVITransformation *self)
{
    return self != nullptr && self->inputTypeKnown && self->outputTypeKnown;
}

// What the plug-in hands out here goes back through returnLoan. That call also needs the object,
// so outstanding samples must be returned before the wrapper is disabled.
DDS_Boolean VOZUVITransformation_transform(VOZUVITransformation *self, QEL_RoutingServiceSample **outSamples,
                                           QEL_RoutingServiceSampleInfo **outInfos, int *outCount,
                                           const QEL_RoutingServiceSample *inSamples,
                                           const QEL_RoutingServiceSampleInfo *inInfos, int inCount)
{
    if (self == nullptr || self->object == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    clearEnvironment(&self->environment);
    self->plugin->transform(self->object, outSamples, outInfos, outCount, inSamples, inInfos, inCount,
                            &self->environment);
    return checkCall(self) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean VOZUVITransformation_returnLoan(VOZUVITransformation *self, QEL_RoutingServiceSample *samples,
                                            QEL_RoutingServiceSampleInfo *infos, int count)
{
    if (self == nullptr || self->object == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    clearEnvironment(&self->environment);
    self->plugin->return_loan(self->object, samples, infos, count, &self->environment);
    return checkCall(self) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Works on configurations, so it also serves one that has no wrapper yet. First the fixed settings
// are compared, then the live object is given the new properties, and only then are they stored.
// If the plug-in refuses, the stored properties are still the ones it runs with.
DDS_Boolean VOZUVITransformation_update(VOZUVICfgFileTransformation *current,
                                        const VOZUVICfgFileTransformation *update, DDS_Boolean *changed)
{
    if (current == nullptr || update == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_BAD_PARAMETER_s, current == nullptr ? "current" : "update");
        return DDS_BOOLEAN_FALSE;
    }
    const struct {
        const char *current;
        const char *update;
        const char *text;
    } immutables[] = {
        {current->pluginName, update->pluginName, "changing the plug-in type is not allowed"},
        {current->inputRegisteredTypeName, update->inputRegisteredTypeName, "changing the input type is not allowed"},
        {current->outputRegisteredTypeName, update->outputRegisteredTypeName,
         "changing the output type is not allowed"},
        {current->inputConnectionName, update->inputConnectionName,
         "changing the input type connection is not allowed"},
        {current->outputConnectionName, update->outputConnectionName,
         "changing the output type connection is not allowed"},
    };
    // Stops at the first refused field, before the plug-in or the stored configuration has been
    // touched.
    for (const auto &field : immutables) {
        if (changedText(field.current, field.update)) {
            VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, field.text);
            return DDS_BOOLEAN_FALSE;
        }
    }
    auto *self = static_cast<VOZUVITransformation *>(BackPointers<TransformationTag>::get(current));
    // Without an object there is nobody to tell: enable passes the stored properties to the
    // plug-in when it creates one, so the new values apply then.
    if (self != nullptr && self->object != nullptr) {
        if (self->plugin->update == nullptr) {
            VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, "transformation_update not defined");
            return DDS_BOOLEAN_FALSE;
        }
        clearEnvironment(&self->environment);
        // Called even when the properties are equal; the comparison further down decides only
        // about storing them.
        self->plugin->update(self->object, &update->properties, &self->environment);
        if (errorOccurred(&self->environment)) {
            VOZUVIPortLog_error(&LOG_UPDATE_ERROR_sds, pluginNameOf(self), (int)self->environment.native_code,
                                self->environment.error_message);
            // A fatal error asks the whole service to stop through the context's hook, if one is
            // set. The update still returns false like any other failed one.
            if (self->environment.error_kind == QEL_ROUTING_SERVICE_ENVIRONMENT_FATAL_ERROR) {
                VOZUVIPortLog_error(&LOG_UPDATE_FATAL_s, pluginNameOf(self));
                if (self->context != nullptr && self->context->remoteShutdownHook.shutdown != nullptr) {
                    self->context->remoteShutdownHook.shutdown(self->context->remoteShutdownHook.hook_data);
                }
            }
            return DDS_BOOLEAN_FALSE;
        }
    }
    if (!QEL_RoutingServiceProperties_equals(&current->properties, &update->properties)) {
        if (QEL_RoutingServiceProperties_copy(&current->properties, &update->properties) == nullptr) {
            VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, "replace properties");
            VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, "update transformation configuration");
            return DDS_BOOLEAN_FALSE;
        }
        // The flag is only ever set to true, never cleared. A caller can collect the result of
        // several updates in one flag, and has to initialise it itself.
        if (changed != nullptr) {
            *changed = DDS_BOOLEAN_TRUE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

VOZUVITransformation *VOZUVITransformation_fromConfiguration(const VOZUVICfgFileTransformation *configuration)
{
    return static_cast<VOZUVITransformation *>(BackPointers<TransformationTag>::get(configuration));
}

// Gives an empty text, not null, for a null wrapper as well.
const char *VOZUVITransformation_getPluginName(const VOZUVITransformation *self)
{
    return self != nullptr ? pluginNameOf(self) : "";
}

}  // extern "C"
