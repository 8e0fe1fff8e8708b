// Connections: the adapter connection of one connection or participant element, the registered
// types, and the collections of the streams and types that the adapter's discovery reports.
#include "vozuvi/service/connection.h"

#include <cstring>

#include "entity_support.h"
#include "vesk/core/heap.h"
#include "vesk/core/string_util.h"
#include "vesk/types/typecode.h"
#include "vozuvi/common/log.h"
#include "vozuvi/service/domain_route.h"
#ifdef OSPREL_WITH_CONFIG
#include "vozuvi/config/cfg_file_objects.h"
#endif

namespace {

using vozuvi_entity::Activity;
using vozuvi_entity::notifyResult;
using vozuvi_entity::notifySlot;

// These two values go into the one skip list description that the output stream, input stream and
// type collections are all built from, so a change here affects the three of them together.
#define VOZUVI_CONNECTION_LIST_LEVEL 31
#define VOZUVI_CONNECTION_LIST_GROWTH 6

const QELLogMessageTemplate LOG_REPRESENTATION_MISMATCH_s = {
    0x021C0141, "two types with the same name (%s) but different representation format were discovered\n"};
const QELLogMessageTemplate LOG_DISCOVERY_NULL_SAMPLE_LIST_d = {
    0x021C0142, "!Builtin Stream Reader take operation returned %d samples but sample list is NULL"};

#ifdef OSPREL_WITH_CONFIG
// The name lives in the configuration object, so the pointer is good only as long as that object
// is. The connection pointer is not checked here; callers must pass a valid one. The variant
// below, for builds without configuration support, has no name to give and returns null.
const char *configurationName(const VOZUVIConnection *self)
{
    return self->configuration != nullptr ? self->configuration->name : nullptr;
}
#else
const char *configurationName(const VOZUVIConnection *) { return nullptr; }
#endif

// Frees every record of a stream collection (names, partitions, record).
void clearStreamCollection(REDASkiplist *list)
{
    if (list == nullptr) {
        return;
    }
    // The list itself stays usable and empty, which lets disable clear it and finalize clear it
    // again before deleting it. A null list is accepted because creation can fail before the lists
    // exist.
    REDASkiplistNode *node = REDASkiplist_getFirstNode(list);
    while (node != nullptr) {
        // The successor is read before the node is removed, because the node may not be followed
        // afterwards.
        REDASkiplistNode *next = REDASkiplistNode_getNext(node);
        auto *info = static_cast<QEL_RoutingServiceStreamInfo *>(REDASkiplist_removeNode(list, node));
        QEL_RoutingServiceStreamInfo_delete(info);
        node = next;
    }
}

// Tells whether a type entry came from the configuration. The test compares addresses only: the
// array holds pointers to the type info inside the collection's own entries, so an entry with the
// same name but another address does not match. Disable needs this to leave the type codes of
// configured types alone, since those were looked up in the configuration and not copied.
bool isRegisteredType(const VOZUVIConnection *self, const QEL_RoutingServiceStreamInfo *entry)
{
    for (DDS_Long i = 0; i < self->registeredTypeCount; ++i) {
        if (self->registeredTypes[i] == &entry->type_info) {
            return true;
        }
    }
    return false;
}

#ifdef OSPREL_WITH_CONFIG
// register_type children of the connection element, else the deprecated registered_type ones.
QELXMLUTILSObject *firstRegisterType(const QELXMLUTILSObject *element, const char **tag)
{
    // The tag that matched is handed back because the caller walks the siblings with it. When an
    // element has both kinds of children only the register_type ones are read; the deprecated ones
    // count only when no register_type child exists.
    QELXMLUTILSObject *child = QELXMLUTILSObject_getFirstChildWithTag(element, "register_type");
    *tag = "register_type";
    if (child == nullptr) {
        child = QELXMLUTILSObject_getFirstChildWithTag(element, "registered_type");
        *tag = "registered_type";
        if (child != nullptr) {
            VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_DEPRECATED_TAG_s, "registered_type (use register_type)");
        }
    }
    return child;
}

// Puts the types the configuration registers on the connection into the type collection.
void insertXmlTypes(VOZUVIConnection *self)
{
    if (self->configuration == nullptr || self->configuration->element == nullptr) {
        return;
    }
    const char *tag = nullptr;
    for (QELXMLUTILSObject *type = firstRegisterType(self->configuration->element, &tag); type != nullptr;
         type = QELXMLUTILSObject_getNextSiblingWithTag(type, tag)) {
        const char *name = QELXMLUTILSObject_getAttribute(type, "name");
        // The name attribute wins over a registered_name child. When neither is present the name
        // stays null, the lookup is not tried, and the type ends in the warning below.
        if (name == nullptr) {
            QELXMLUTILSObject *registeredName = QELXMLUTILSObject_getFirstChildWithTag(type, "registered_name");
            name = registeredName != nullptr ? QELXMLUTILSObject_getText(registeredName) : nullptr;
        }
        DDS_TypeCode *typeCode =
            name != nullptr ? VOZUVICfgFileAbstractConnection_lookUpTypeCodeByRegisteredName(self->configuration, name)
                            : nullptr;
        if (typeCode == nullptr) {
            const char *typeName = QELXMLUTILSObject_getAttribute(type, "type_name");
            if (typeName == nullptr) {
                typeName = QELXMLUTILSObject_getAttribute(type, "type_ref");
            }
            VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_ss, "type with name=",
                           typeName != nullptr ? typeName : (name != nullptr ? name : "<none>"));
            continue;
        }
        // The stream name is empty because entries of the type collection are compared by type
        // name alone. The type code comes straight from the configuration lookup, with no copy
        // made, so it must outlive the entry.
        QEL_RoutingServiceStreamInfo *entry = QEL_RoutingServiceStreamInfo_new_discovered(
            "", name, QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE, typeCode);
        if (entry == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "create type info");
            continue;
        }
        DDS_Boolean existed = DDS_BOOLEAN_FALSE;
        // The first entry of a name wins. With two children both named "T", the second comes back
        // with existed set, is dropped without an error and leaves the first in place. The same
        // happens to all names when enable is tried again after the adapter failed to create a
        // connection, as the entries of the first attempt are still there.
        if (REDASkiplist_assertNodeEA(self->types, &existed, entry) == nullptr || existed) {
            if (!existed) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "assert type skip list node");
            }
            QEL_RoutingServiceStreamInfo_delete(entry);
            continue;
        }
        VOZUVILog_trace(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_ss, "registered XML type with name=", name);
    }
}
#else
void insertXmlTypes(VOZUVIConnection *) {}
#endif

// The registered types array: the type infos of the type collection, in collection order.
bool fillRegisteredTypes(VOZUVIConnection *self)
{
    DDS_Long count = REDASkiplist_getNodeCount(self->types);
    // With no types the array is left as it is and just the count becomes zero; enable then passes
    // a null array to the plug-in.
    if (count == 0) {
        self->registeredTypeCount = 0;
        return true;
    }
    if (!QELOsapiHeap_reallocateArray(&self->registeredTypes, count, QEL_RoutingServiceTypeInfo *)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "allocate type info array");
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "registered XML types");
        return false;
    }
    DDS_Long i = 0;
    // The second condition keeps the writes inside the array, which was sized from the count read
    // above. The stored count is the number of pointers written.
    for (REDASkiplistNode *node = REDASkiplist_getFirstNode(self->types); node != nullptr && i < count;
         node = REDASkiplistNode_getNext(node)) {
        auto *entry = static_cast<QEL_RoutingServiceStreamInfo *>(REDASkiplistNode_getUserData(node));
        self->registeredTypes[i++] = &entry->type_info;
    }
    self->registeredTypeCount = i;
    return true;
}

// The adapter's copy of a discovered type's representation for the engine; null when none was
// made (logged).
QEL_RoutingServiceTypeRepresentation copyRepresentation(VOZUVIConnection *self,
                                                        const QEL_RoutingServiceStreamInfo *info)
{
    // Without a copy function in the adapter the representation is taken to be a type code and
    // cloned here. The cast holds because assertDiscoveredStream turns down other representation
    // kinds when the adapter has no copy function.
    if (self->adapterConnection == nullptr || self->adapterConnection->copy_type_representation == nullptr) {
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        DDS_TypeCode *copy = DDS_TypeCodeFactory_clone_tc(
            DDS_TypeCodeFactory_get_instance(), static_cast<const DDS_TypeCode *>(info->type_info.type_representation),
            &ex);
        if (copy == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "type code copy");
        }
        return copy;
    }
    if (!VOZUVIConnection_enterEA(self)) {
        return nullptr;
    }
    // The environment is shared by the adapter calls made on this connection, so an error left by
    // an earlier call has to be cleared or it would be taken for a failure of this one.
    QEL_RoutingServiceEnvironment_clear_error(&self->env);
    QEL_RoutingServiceTypeRepresentation copy = self->adapterConnection->copy_type_representation(
        self->userObject, info->type_info.type_representation_kind, info->type_info.type_representation, &self->env);
    // A null result without an error is turned into an error, so the single check below covers
    // both ways of failing and the log has a message to show.
    if (copy == nullptr && !QEL_RoutingServiceEnvironment_error_occurred(&self->env)) {
        QEL_RoutingServiceEnvironment_set_error(&self->env, "Function returned NULL");
    }
    bool ok = VOZUVIConnection_checkAdapterCall(self, &self->env);
    // The exclusive area is left before the cleanup below, because deleteTypeRepresentation enters
    // it itself.
    VOZUVIConnection_leaveEA(self);
    // The adapter may hand out a copy and still report an error. That copy is given back through
    // the adapter's own delete function, and the caller gets null.
    if (!ok && copy != nullptr) {
        VOZUVIConnection_deleteTypeRepresentation(self, info->type_info.type_representation_kind, copy);
        copy = nullptr;
    }
    return ok ? copy : nullptr;
}

}  // namespace

extern "C" {

// ---- Creation and lifecycle ----------------------------------------------------------------

VOZUVIConnection *VOZUVIConnection_new(VOZUVIDomainRoute *domainRoute, VOZUVICfgFileAbstractConnection *configuration,
                                       QEL_RoutingServiceAdapterPluginExt *adapterPlugin, DDS_Boolean java)
{
    if (domainRoute == nullptr || configuration == nullptr || adapterPlugin == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s,
                        domainRoute == nullptr ? "domainRoute" : (configuration == nullptr ? "configuration" : "adapter"));
        return nullptr;
    }
    VOZUVIConnection *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVIConnection)) {
        return nullptr;
    }
    self->domainRoute = domainRoute;
    self->configuration = configuration;
    if (!vozuvi_entity::initializeResourceId(&self->resourceId, &domainRoute->resourceId,
                                             VOZUVI_CONNECTION_RESOURCE_COLLECTION, configurationName(self))) {
        // This failure is undone by hand. The context is not set yet, and both disable and
        // finalize read it, so the common cleanup at the end of the method can't be used here.
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "resource identifier");
        RODIDAVEResourceIdentifier_finalize(&self->resourceId);
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    self->context = domainRoute->context;
    VOZUVIServiceContext *context = self->context;
    bool ok = false;
    {
        // The inner block ends the activity before the cleanup below can finalize the resource
        // identifier it was given and free the connection.
        Activity activity(context, &self->resourceId, "CREATE");
        VOZUVIServiceContext_initializeEnvironment(context, &self->env);
        self->listenerContext.entity_kind = QEL_ROUTING_SERVICE_ENTITY_KIND_CONNECTION;
        // The listener context uses the name from the resource identifier, so the identifier has
        // to be initialized first. Finalize drops the name before it finalizes the identifier.
        self->listenerContext.entity_name = RODIDAVEResourceIdentifier_get_fully_qualified_name(&self->resourceId);
        notifySlot(context, &QEL_RoutingServiceEntityListener::on_before_create, &self->listenerContext);
        self->adapterPlugin = adapterPlugin;
#ifdef OSPREL_WITH_CONFIG
        self->adapterName = configuration->pluginName;
#endif
        self->java = java;
        do {
            // Missing functions are caught here so that a plug-in which could create a connection
            // but not delete it is refused before it has created one. Disable and enable call
            // delete_connection without checking it again.
            if (adapterPlugin->delete_plugin == nullptr) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "plugin_delete not defined");
                break;
            }
            if (adapterPlugin->create_connection == nullptr) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "create_connection not defined");
                break;
            }
            if (adapterPlugin->delete_connection == nullptr) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "delete_connection not defined");
                break;
            }
            self->ea = VOZUVIConcurrency_createExclusiveArea(context->concurrency, VOZUVI_CONNECTION_EA_LEVEL,
                                                             VOZUVI_CONNECTION_EA_NAME);
            if (self->ea == nullptr) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, VOZUVI_CONNECTION_EA_NAME);
                break;
            }
            // One description serves the three collections, so it is created before them and
            // deleted after them in finalize.
            self->listDescription =
                REDASkiplist_newDefaultAllocator(VOZUVI_CONNECTION_LIST_LEVEL, VOZUVI_CONNECTION_LIST_GROWTH);
            if (self->listDescription == nullptr) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "skip list description");
                break;
            }
            // Output and input streams are ordered by stream name and then type name, while the
            // types collection created below is ordered by type name only. One stream info can
            // therefore serve as the search key in all three.
            self->outputStreams = REDASkiplist_new(self->listDescription, VOZUVIConnection_compareStreams);
            if (self->outputStreams == nullptr) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "pub topic skip list");
                break;
            }
            self->inputStreams = REDASkiplist_new(self->listDescription, VOZUVIConnection_compareStreams);
            if (self->inputStreams == nullptr) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "sub topic skip list");
                break;
            }
            self->types = REDASkiplist_new(self->listDescription, VOZUVIConnection_compareStreamInfoByTypeName);
            if (self->types == nullptr) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "type skip list");
                break;
            }
            // Both conditions exist before the adapter does, so a discovery callback that arrives
            // while the adapter connection is still being created already has something to count
            // on.
            self->inputDiscoveryCondition = DDS_CountingCondition_new(self);
            if (self->inputDiscoveryCondition == nullptr) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "input discovery condition");
                break;
            }
            self->outputDiscoveryCondition = DDS_CountingCondition_new(self);
            if (self->outputDiscoveryCondition == nullptr) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "output discovery condition");
                break;
            }
            ok = true;
        } while (false);
        // The after-create notification is sent on failure too, with the result passed along. The
        // cleanup that follows then goes through the delete notifications as well.
        notifyResult(context, &QEL_RoutingServiceEntityListener::on_after_create, &self->listenerContext, ok);
    }
    if (!ok) {
        // The cleanup handles a half-built connection: disable and finalize test each list,
        // condition and the exclusive area for null. This relies on the fields not reached yet
        // being null, so a new resource needs the same test in finalize.
        VOZUVIConnection_disable(self);
        VOZUVIConnection_finalize(self);
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return self;
}

DDS_Boolean VOZUVIConnection_enable(VOZUVIConnection *self)
{
    if (self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    // Calling enable on a connection that already has its adapter connection changes nothing and
    // succeeds.
    if (self->adapterConnection != nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    Activity activity(self->context, &self->resourceId, "ENABLE");
    // Both listeners carry the connection as their parameter and differ in the condition they
    // raise: the output listener counts on the output discovery condition, the input listener on
    // the input one. The order of the two in the create_connection call must match the plug-in's
    // signature, as both have the same type and a swap would compile.
    QEL_RoutingServiceStreamReaderListenerExt outputListener = {self, VOZUVIConnection_onSubDataAvailable};
    QEL_RoutingServiceStreamReaderListenerExt inputListener = {self, VOZUVIConnection_onPubDataAvailable};
    // The configured types have to be in the collection and the array before create_connection,
    // because the plug-in receives them as an argument of that call.
    insertXmlTypes(self);
    if (!fillRegisteredTypes(self)) {
        return DDS_BOOLEAN_FALSE;
    }
    const QEL_RoutingServiceProperties *properties = nullptr;
#ifdef OSPREL_WITH_CONFIG
    properties = &self->configuration->properties;
#endif
    QEL_RoutingServiceEnvironment_clear_error(&self->env);
    QEL_RoutingServiceConnectionExt *table = self->adapterPlugin->create_connection(
        self->adapterPlugin->user_object, self->context->applicationName, self->context->groupName, &outputListener,
        &inputListener, self->registeredTypeCount > 0 ? self->registeredTypes : nullptr, self->registeredTypeCount,
        properties, &self->env);
    // A plug-in that returns null without saying why is treated as having reported an error, so
    // one check handles both cases.
    if (table == nullptr && !QEL_RoutingServiceEnvironment_error_occurred(&self->env)) {
        QEL_RoutingServiceEnvironment_set_error(&self->env, "Function returned NULL");
    }
    if (!VOZUVIConnection_checkAdapterCall(self, &self->env)) {
        if (table != nullptr) {
            // A connection handed out together with an error is given back.
            QEL_RoutingServiceEnvironment env;
            VOZUVIServiceContext_initializeEnvironment(self->context, &env);
            // A fresh environment is used because the original error has already been reported
            // from the shared one. What this delete call reports is not looked at; the enable has
            // failed either way.
            self->adapterPlugin->delete_connection(self->adapterPlugin->user_object, table, &env);
        }
        return DDS_BOOLEAN_FALSE;
    }
    self->adapterConnection = table;
    self->userObject = table->user_object;
    // Pairs each discovery getter with the field its reader goes into and the text for the log, so
    // both directions run through the same loop. The reader member points at the field in the
    // connection, so the loop stores its result there directly.
    struct Side {
        QEL_RoutingServiceStreamReaderExt *(*getter)(void *, QEL_RoutingServiceEnvironment *);
        VOZUVIBuiltinStreamReader **reader;
        const char *what;
    } sides[] = {{table->get_input_stream_discovery_reader, &self->inputDiscoveryReader, "pub builtin reader"},
                 {table->get_output_stream_discovery_reader, &self->outputDiscoveryReader, "sub builtin reader"}};
    for (Side &side : sides) {
        // A getter is optional. An adapter may leave it out, or return null without an error; in
        // both cases that direction has no discovery reader and loses its condition below.
        if (side.getter == nullptr) {
            continue;
        }
        QEL_RoutingServiceEnvironment_clear_error(&self->env);
        QEL_RoutingServiceStreamReaderExt *adapterReader = side.getter(self->userObject, &self->env);
        if (!VOZUVIConnection_checkAdapterCall(self, &self->env)) {
            return DDS_BOOLEAN_FALSE;
        }
        if (adapterReader != nullptr) {
            *side.reader = VOZUVIBuiltinStreamReader_new(self, adapterReader, self->context);
            if (*side.reader == nullptr) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, side.what);
                return DDS_BOOLEAN_FALSE;
            }
        }
    }
    // Only conditions with a reader stay; they are the ones attached to the discovery thread.
    if (self->inputDiscoveryReader == nullptr && self->inputDiscoveryCondition != nullptr) {
        DDS_CountingCondition_delete(self->inputDiscoveryCondition);
        self->inputDiscoveryCondition = nullptr;
    }
    if (self->outputDiscoveryReader == nullptr && self->outputDiscoveryCondition != nullptr) {
        DDS_CountingCondition_delete(self->outputDiscoveryCondition);
        self->outputDiscoveryCondition = nullptr;
    }
    return DDS_BOOLEAN_TRUE;
}

// Takes down what the adapter gave out, in dependency order: stream records first, because they
// borrow representations from the type entries, then the types while the adapter can still delete
// its copies, then the adapter connection, and last the orphans and discovery readers. The lists,
// conditions and exclusive area stay for finalize. It returns true on every path, since adapter
// errors are only reported.
DDS_Boolean VOZUVIConnection_disable(VOZUVIConnection *self)
{
    if (self == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    Activity activity(self->context, &self->resourceId, "DISABLE");
    clearStreamCollection(self->outputStreams);
    clearStreamCollection(self->inputStreams);
    if (self->types != nullptr) {
        REDASkiplistNode *node = REDASkiplist_getFirstNode(self->types);
        while (node != nullptr) {
            REDASkiplistNode *next = REDASkiplistNode_getNext(node);
            auto *entry = static_cast<QEL_RoutingServiceStreamInfo *>(REDASkiplist_removeNode(self->types, node));
            // Three conditions guard the delete: the adapter connection must still exist, the
            // entry must have a representation, and it must not be a configured type, whose type
            // code belongs to the configuration. For example, with "A" registered in the
            // configuration and "B" discovered, only the representation of "B" is deleted here;
            // the entries of both go.
            if (self->adapterConnection != nullptr && entry->type_info.type_representation != nullptr &&
                !isRegisteredType(self, entry)) {
                VOZUVIConnection_deleteTypeRepresentation(self, entry->type_info.type_representation_kind,
                                                          entry->type_info.type_representation);
            }
            // This frees the entry, not the representation, which is why the representation of a
            // discovered type is released separately before it.
            QEL_RoutingServiceStreamInfo_delete(entry);
            node = next;
        }
    }
    // The registered types array pointed into the type collection, which is empty now.
    self->registeredTypeCount = 0;
    if (self->adapterConnection != nullptr) {
        QEL_RoutingServiceEnvironment_clear_error(&self->env);
        self->adapterPlugin->delete_connection(self->adapterPlugin->user_object, self->adapterConnection, &self->env);
        // An error from the delete call is reported and then let go. The pointers are cleared
        // regardless, so the same adapter connection is not deleted twice.
        VOZUVIConnection_checkAdapterCall(self, &self->env);
        self->adapterConnection = nullptr;
        self->userObject = nullptr;
    }
    // Nothing of the adapter calls back any more: the ports it kept alive can go.
    VOZUVIConnection_releaseOrphans(self);
    // Only the engine's wrapper is freed. The adapter reader inside it came from the adapter,
    // whose connection has been deleted by now.
    QELOsapiHeap_freeStructure(self->inputDiscoveryReader);
    self->inputDiscoveryReader = nullptr;
    QELOsapiHeap_freeStructure(self->outputDiscoveryReader);
    self->outputDiscoveryReader = nullptr;
    return DDS_BOOLEAN_TRUE;
}

// Frees what creation built. An enabled connection has to go through disable first: this method
// neither gives the adapter connection back to the plug-in nor releases the representations of
// discovered types. The structure itself is left to the caller.
void VOZUVIConnection_finalize(VOZUVIConnection *self)
{
    if (self == nullptr) {
        return;
    }
    VOZUVIServiceContext *context = self->context;
    {
        Activity activity(context, &self->resourceId, "DELETE");
        notifySlot(context, &QEL_RoutingServiceEntityListener::on_before_delete, &self->listenerContext);
        // Records are freed before their list, since deleting the list is a separate step from
        // freeing the user data of its nodes. Each pointer is set to null afterwards.
        if (self->outputStreams != nullptr) {
            clearStreamCollection(self->outputStreams);
            REDASkiplist_delete(self->outputStreams);
            self->outputStreams = nullptr;
        }
        if (self->inputStreams != nullptr) {
            clearStreamCollection(self->inputStreams);
            REDASkiplist_delete(self->inputStreams);
            self->inputStreams = nullptr;
        }
        if (self->types != nullptr) {
            clearStreamCollection(self->types);
            REDASkiplist_delete(self->types);
            self->types = nullptr;
        }
        // The description goes only after the three lists that were built from it.
        if (self->listDescription != nullptr) {
            REDASkiplist_deleteDefaultAllocator(self->listDescription);
            self->listDescription = nullptr;
        }
        if (self->inputDiscoveryCondition != nullptr) {
            DDS_CountingCondition_delete(self->inputDiscoveryCondition);
            self->inputDiscoveryCondition = nullptr;
        }
        if (self->outputDiscoveryCondition != nullptr) {
            DDS_CountingCondition_delete(self->outputDiscoveryCondition);
            self->outputDiscoveryCondition = nullptr;
        }
        // Just the array of pointers is freed. The type infos it pointed to were part of the type
        // entries and went with them.
        QELOsapiHeap_freeArray(self->registeredTypes);
        self->registeredTypes = nullptr;
        self->registeredTypeCount = 0;
        // Orphans are released only when the adapter connection is gone, because until then the
        // adapter could still call into them. It comes before the exclusive area is destroyed,
        // since releaseOrphans enters that area.
        if (self->adapterConnection == nullptr) {
            VOZUVIConnection_releaseOrphans(self);
        }
        if (self->ea != nullptr) {
            VOZUVIConcurrency_destroyExclusiveArea(context->concurrency, self->ea);
            self->ea = nullptr;
        }
        notifyResult(context, &QEL_RoutingServiceEntityListener::on_after_delete, &self->listenerContext, true);
    }
    // The name was taken from the resource identifier, so it is dropped before the identifier is
    // finalized. Both steps sit outside the block because the activity and the after-delete
    // notification still use them.
    self->listenerContext.entity_name = nullptr;
    RODIDAVEResourceIdentifier_finalize(&self->resourceId);
}

// Does not disable the connection; the caller does that first when it is enabled.
void VOZUVIConnection_delete(VOZUVIConnection *self)
{
    if (self == nullptr) {
        return;
    }
    VOZUVIConnection_finalize(self);
    QELOsapiHeap_freeStructure(self);
}

DDS_Boolean VOZUVIConnection_isEnabled(const VOZUVIConnection *self)
{
    // The adapter connection pointer is the only enabled flag: enable sets it and disable clears
    // it.
    return self != nullptr && self->adapterConnection != nullptr;
}

const char *VOZUVIConnection_getName(const VOZUVIConnection *self)
{
    return self != nullptr ? configurationName(self) : nullptr;
}

// ---- Adapter calls ---------------------------------------------------------------------------

DDS_Boolean VOZUVIConnection_checkAdapterCall(VOZUVIConnection *self, QEL_RoutingServiceEnvironment *env)
{
    // Expects the caller to have cleared the environment before the adapter call, since an older
    // error would be reported as a new one. The error is not cleared here and can still be read
    // afterwards.
    if (!QEL_RoutingServiceEnvironment_error_occurred(env)) {
        return DDS_BOOLEAN_TRUE;
    }
    // The adapter name is null in builds without configuration support, so an empty string takes
    // its place in the message.
    VOZUVIServiceContext_reportPluginError(self->context, &VOZUVI_LOG_ADAPTER_ERROR_sds,
                                           self->adapterName != nullptr ? self->adapterName : "", env);
    return DDS_BOOLEAN_FALSE;
}

DDS_Boolean VOZUVIConnection_enterEA(VOZUVIConnection *self)
{
    // Serializes adapter calls that share the connection's environment, and changes to the orphan
    // list. The failure is logged here, so callers simply give up. The exclusive area must exist;
    // the orphan methods test for that first because they also run during cleanup of a half-built
    // connection.
    if (!VOZUVIConcurrency_enterExclusiveArea(self->context->concurrency, self->ea)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_FAILED_TO_LOCK_TEMPLATE, "Connection EA.");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVIConnection_leaveEA(VOZUVIConnection *self)
{
    if (!VOZUVIConcurrency_leaveExclusiveArea(self->context->concurrency, self->ea)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_FAILED_TO_UNLOCK_TEMPLATE, "Connection EA.");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Takes over a port whose adapter object could not be deleted. While the adapter connection lives,
// the adapter may still call into the port, so it is put on a list together with its release
// function and released once the connection is gone. Without an adapter connection there is nobody
// left to call, and the port is released at once.
void VOZUVIConnection_keepOrphan(VOZUVIConnection *self, void *port, void (*release)(void *port))
{
    if (port == nullptr || release == nullptr) {
        return;
    }
    if (self == nullptr || self->adapterConnection == nullptr) {
        release(port);
        return;
    }
    VOZUVIConnectionOrphan *orphan = nullptr;
    if (!QELOsapiHeap_allocateStructure(&orphan, VOZUVIConnectionOrphan)) {
        // Freeing the port could let the adapter call into freed memory: it stays allocated.
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "keep port of an undeleted adapter object");
        return;
    }
    orphan->port = port;
    orphan->release = release;
    const bool locked = self->ea != nullptr && VOZUVIConnection_enterEA(self);
    // New entries go to the front, so release runs in reverse order: when A is kept and then B,
    // releaseOrphans releases B first.
    orphan->next = self->orphans;
    self->orphans = orphan;
    if (locked) {
        VOZUVIConnection_leaveEA(self);
    }
}

void VOZUVIConnection_releaseOrphans(VOZUVIConnection *self)
{
    if (self == nullptr) {
        return;
    }
    const bool locked = self->ea != nullptr && VOZUVIConnection_enterEA(self);
    // The whole list is detached inside the exclusive area and worked off outside it. Release
    // functions therefore run without the area held, and a second call finds an empty list and
    // does not release a port twice.
    VOZUVIConnectionOrphan *orphans = self->orphans;
    self->orphans = nullptr;
    if (locked) {
        VOZUVIConnection_leaveEA(self);
    }
    while (orphans != nullptr) {
        // The link is read first because the entry holding it is freed two lines below.
        VOZUVIConnectionOrphan *next = orphans->next;
        orphans->release(orphans->port);
        QELOsapiHeap_freeStructure(orphans);
        orphans = next;
    }
}

// Calls the adapter with the exclusive area held and true only when both the adapter and the
// leaving of the area succeeded. On false the adapter may still hold the reader, which matters to
// a caller that wants to free the port behind it; keepOrphan exists for that case.
DDS_Boolean VOZUVIConnection_deleteStreamReaderAdapter(VOZUVIConnection *self, QEL_RoutingServiceStreamReaderExt *reader)
{
    if (self == nullptr || reader == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "reader");
        return DDS_BOOLEAN_FALSE;
    }
    if (self->adapterConnection == nullptr || self->adapterConnection->delete_stream_reader == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "delete_stream_reader not defined");
        return DDS_BOOLEAN_FALSE;
    }
    if (!VOZUVIConnection_enterEA(self)) {
        return DDS_BOOLEAN_FALSE;
    }
    QEL_RoutingServiceEnvironment_clear_error(&self->env);
    self->adapterConnection->delete_stream_reader(self->userObject, reader, &self->env);
    DDS_Boolean ok = VOZUVIConnection_checkAdapterCall(self, &self->env);
    // Leaving the area comes first in the expression. With the operands swapped, a failed adapter
    // call would short-circuit and the area would stay held. The error check sits before it
    // because the shared environment may be reused once the area is left.
    return VOZUVIConnection_leaveEA(self) && ok;
}

// Works like the reader variant: it needs a live adapter connection with the matching delete
// function, makes the call inside the exclusive area and reports failure when either the adapter
// or the area does.
DDS_Boolean VOZUVIConnection_deleteStreamWriterAdapter(VOZUVIConnection *self, QEL_RoutingServiceStreamWriterExt *writer)
{
    if (self == nullptr || writer == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "writer");
        return DDS_BOOLEAN_FALSE;
    }
    if (self->adapterConnection == nullptr || self->adapterConnection->delete_stream_writer == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "delete_stream_writer not defined");
        return DDS_BOOLEAN_FALSE;
    }
    if (!VOZUVIConnection_enterEA(self)) {
        return DDS_BOOLEAN_FALSE;
    }
    QEL_RoutingServiceEnvironment_clear_error(&self->env);
    self->adapterConnection->delete_stream_writer(self->userObject, writer, &self->env);
    DDS_Boolean ok = VOZUVIConnection_checkAdapterCall(self, &self->env);
    return VOZUVIConnection_leaveEA(self) && ok;
}

// Counterpart of copyRepresentation and must choose the same side. When the adapter has a copy
// function, the copy came from it and goes back through its delete function; otherwise the
// representation is a type code cloned by the engine and goes to the type code factory. A null
// representation counts as done. The method enters the exclusive area itself, so it must not be
// called for cleanup before the caller has left it.
DDS_Boolean VOZUVIConnection_deleteTypeRepresentation(VOZUVIConnection *self,
                                                      QEL_RoutingServiceTypeRepresentationKind kind,
                                                      QEL_RoutingServiceTypeRepresentation representation)
{
    if (self == nullptr || representation == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    // The test looks at the copy function and not at the delete function. An adapter that copies
    // but can't delete is an error here; passing its representation to the type code factory would
    // treat foreign memory as a type code.
    if (self->adapterConnection != nullptr && self->adapterConnection->copy_type_representation != nullptr) {
        if (self->adapterConnection->delete_type_representation == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "delete_type_representation not defined");
            return DDS_BOOLEAN_FALSE;
        }
        if (!VOZUVIConnection_enterEA(self)) {
            return DDS_BOOLEAN_FALSE;
        }
        QEL_RoutingServiceEnvironment_clear_error(&self->env);
        self->adapterConnection->delete_type_representation(self->userObject, kind, representation, &self->env);
        DDS_Boolean ok = VOZUVIConnection_checkAdapterCall(self, &self->env);
        return VOZUVIConnection_leaveEA(self) && ok;
    }
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), static_cast<DDS_TypeCode *>(representation), &ex);
    if (ex != DDS_NO_EXCEPTION_CODE) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "delete type code");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Applies a changed configuration to one connection. The order is: refuse a different plug-in,
// hand the new properties to the running adapter connection, then update the stored configuration.
// When the adapter refuses, the stored configuration stays as it was. The first parameter is the
// service; when it is null, no running connection is searched for and only the configuration is
// updated.
DDS_Boolean VOZUVIConnection_updateI(void *updateContext, VOZUVICfgFileAbstractConnection *current,
                                     VOZUVICfgFileAbstractConnection *update)
{
#ifdef OSPREL_WITH_CONFIG
    (void)updateContext;
    if (current == nullptr || update == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, current == nullptr ? "current" : "update");
        return DDS_BOOLEAN_FALSE;
    }
    // The names are compared only when both are known; a missing name on either side does not
    // block the update.
    if (current->pluginName != nullptr && update->pluginName != nullptr &&
        std::strcmp(current->pluginName, update->pluginName) != 0) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "changing the plug-in type is not allowed");
        return DDS_BOOLEAN_FALSE;
    }
    // The running connection of the configuration, when there is one.
    VOZUVIConnection *connection = nullptr;
    auto *service = static_cast<VOZUVIService *>(updateContext);
    // The search ends at the first domain route that has a connection made from the current
    // configuration. Finding none is fine, and so is finding one that is not enabled: the adapter
    // step is skipped in both cases.
    for (VOZUVIDomainRoute *route = service != nullptr ? service->domainRouteHead : nullptr;
         route != nullptr && connection == nullptr; route = route->next) {
        connection = VOZUVIDomainRoute_findConnectionByConfiguration(route, current);
    }
    if (connection != nullptr && connection->adapterConnection != nullptr) {
        // A running adapter connection that can't take new properties makes the update fail before
        // the configuration changes, so the two do not drift apart.
        if (connection->adapterConnection->update == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "update not defined");
            return DDS_BOOLEAN_FALSE;
        }
        // A local environment is used here, so the connection's shared one, which other adapter
        // calls use inside the exclusive area, is not touched.
        QEL_RoutingServiceEnvironment env;
        VOZUVIServiceContext_initializeEnvironment(connection->context, &env);
        connection->adapterConnection->update(connection->userObject, &update->properties, &env);
        if (QEL_RoutingServiceEnvironment_error_occurred(&env)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "updating Connection for adapter");
            VOZUVIServiceContext_reportPluginError(connection->context, &VOZUVI_LOG_ADAPTER_ERROR_sds,
                                                   connection->adapterName != nullptr ? connection->adapterName : "",
                                                   &env);
            return DDS_BOOLEAN_FALSE;
        }
    }
    // Connection and participant elements share this abstract type. The tag names tell them apart,
    // and the update function below is only called with two objects of the same kind.
    const char *currentTag = QELXMLUTILSObject_getTagName(current->element);
    const char *updateTag = QELXMLUTILSObject_getTagName(update->element);
    if (currentTag == nullptr || updateTag == nullptr || std::strcmp(currentTag, updateTag) != 0) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "abstract connection objects from different class");
        return DDS_BOOLEAN_FALSE;
    }
    // The update function needs somewhere to report whether something changed, but the result is
    // not used here: an update without changes succeeds too.
    DDS_Boolean changed = DDS_BOOLEAN_FALSE;
    if (current->update == nullptr || !current->update(&changed, current, update)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "update Connection configuration");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
#else
    (void)updateContext;
    (void)current;
    (void)update;
    // Without configuration support there is no configuration to update, so the request is
    // refused.
    return DDS_BOOLEAN_FALSE;
#endif
}

// ---- Stream discovery ----------------------------------------------------------------------

void VOZUVIConnection_onPubDataAvailable(QEL_RoutingServiceStreamReaderExt *, void *param)
{
    auto *self = static_cast<VOZUVIConnection *>(param);
    // The callback only raises the condition by one for each notification and leaves reading the
    // samples to whoever waits on it, so it stays short on the adapter's thread. The condition is
    // null when this direction has no discovery reader.
    if (self != nullptr && self->inputDiscoveryCondition != nullptr) {
        DDS_CountingCondition_increment(self->inputDiscoveryCondition, 1);
    }
}

void VOZUVIConnection_onSubDataAvailable(QEL_RoutingServiceStreamReaderExt *, void *param)
{
    auto *self = static_cast<VOZUVIConnection *>(param);
    if (self != nullptr && self->outputDiscoveryCondition != nullptr) {
        DDS_CountingCondition_increment(self->outputDiscoveryCondition, 1);
    }
}

// Orders by stream name and then by type name, with null counted as an empty string. So ("A",
// "T2") comes before ("B", "T1"), and the types of one stream stand next to each other.
// removeDiscoveredStream depends on both properties when it removes a stream without knowing the
// type.
int VOZUVIConnection_compareStreams(const void *left, const void *right)
{
    const auto *a = static_cast<const QEL_RoutingServiceStreamInfo *>(left);
    const auto *b = static_cast<const QEL_RoutingServiceStreamInfo *>(right);
    int result = std::strcmp(a->stream_name != nullptr ? a->stream_name : "",
                             b->stream_name != nullptr ? b->stream_name : "");
    if (result != 0) {
        return result;
    }
    return std::strcmp(a->type_info.type_name != nullptr ? a->type_info.type_name : "",
                       b->type_info.type_name != nullptr ? b->type_info.type_name : "");
}

// Ignores the stream name on purpose. Type entries are stored with an empty stream name, yet a
// full stream info finds them: looking up ("S", "T") matches the entry ("", "T").
int VOZUVIConnection_compareStreamInfoByTypeName(const void *left, const void *right)
{
    const auto *a = static_cast<const QEL_RoutingServiceStreamInfo *>(left);
    const auto *b = static_cast<const QEL_RoutingServiceStreamInfo *>(right);
    return std::strcmp(a->type_info.type_name != nullptr ? a->type_info.type_name : "",
                       b->type_info.type_name != nullptr ? b->type_info.type_name : "");
}

// Records a stream reported by discovery and returns its record, which stays owned by the
// collection. The stream goes into the given collection; its type goes into the connection's type
// collection, once per type name, and the stream records share the representation kept there.
// Reporting the same stream again reuses the record, refreshes its partition and can fill in a
// representation that was missing the first time.
QEL_RoutingServiceStreamInfo *VOZUVIConnection_assertDiscoveredStream(VOZUVIConnection *self, DDS_Long *alreadyKnown,
                                                                      const QEL_RoutingServiceStreamInfo *info,
                                                                      REDASkiplist *collection)
{
    if (self == nullptr || info == nullptr || collection == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, info == nullptr ? "info" : "self");
        return nullptr;
    }
    const QEL_RoutingServiceTypeInfo &type = info->type_info;
    // Without a copy function in the adapter, the engine can only clone type codes, so a
    // representation of another kind is refused before anything is stored.
    if (type.type_representation_kind != QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE &&
        (self->adapterConnection == nullptr || self->adapterConnection->copy_type_representation == nullptr)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "copy_type_representation not defined");
        return nullptr;
    }
    if (info->stream_name == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "invalid StreamInfo: NULL stream_name");
        return nullptr;
    }
    if (type.type_name == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "invalid StreamInfo: NULL type_name");
        return nullptr;
    }
    auto *record = static_cast<QEL_RoutingServiceStreamInfo *>(REDASkiplist_find(collection, info));
    // The answer is taken from the lookup, before a missing record is added. The caller may pass
    // null when it does not need it.
    if (alreadyKnown != nullptr) {
        *alreadyKnown = record != nullptr ? 1 : 0;
    }
    if (record == nullptr) {
        // The record starts without a representation. It is filled in further down from the type
        // collection, so that a record never points at the sample's own representation.
        record = QEL_RoutingServiceStreamInfo_new_discovered(info->stream_name, type.type_name,
                                                             type.type_representation_kind, nullptr);
        if (record == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "stream info copy");
            return nullptr;
        }
        // The existed output is not requested, because the lookup just above has shown that the
        // collection has no equal record.
        if (REDASkiplist_assertNodeEA(collection, nullptr, record) == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ADD_FAILURE_s, "discovered stream info");
            QEL_RoutingServiceStreamInfo_delete(record);
            return nullptr;
        }
    }
    auto *typeRecord = static_cast<QEL_RoutingServiceStreamInfo *>(REDASkiplist_find(self->types, info));
    if (typeRecord != nullptr) {
        // The first representation seen for a type name stays. A later report with another kind
        // only causes a warning, and the record still gets the one already stored.
        if (typeRecord->type_info.type_representation_kind != type.type_representation_kind) {
            VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &LOG_REPRESENTATION_MISMATCH_s, type.type_name);
        }
    } else if (type.type_representation == nullptr) {
        // The stream is kept even so. For example, a first report of ("S", "T") without a
        // representation leaves the record without one; when "T" is later reported with one, the
        // type is stored, and the next report of ("S", "T") finds it and completes the record.
        VOZUVILog_local(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_ss, "Discovered stream with unknown representation for type=",
                        type.type_name);
    } else {
        // The representation in the sample belongs to the adapter and goes back with the loan, so
        // the type collection needs a copy of its own. Disable deletes that copy.
        QEL_RoutingServiceTypeRepresentation copy = copyRepresentation(self, info);
        if (copy != nullptr) {
            typeRecord = QEL_RoutingServiceStreamInfo_new_discovered("", type.type_name, type.type_representation_kind, copy);
            if (typeRecord == nullptr) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "stream type info copy");
            } else if (REDASkiplist_assertNodeEA(self->types, nullptr, typeRecord) == nullptr) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ADD_FAILURE_s, "discovered type info");
                QEL_RoutingServiceStreamInfo_delete(typeRecord);
                typeRecord = nullptr;
            }
            // No entry took over the copy, so it has to be deleted here or it would be lost. When
            // the insert failed, the entry itself has already been freed.
            if (typeRecord == nullptr) {
                VOZUVIConnection_deleteTypeRepresentation(self, type.type_representation_kind, copy);
            }
        } else if (type.type_representation_kind == QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE &&
                   (self->adapterConnection == nullptr ||
                    self->adapterConnection->copy_type_representation == nullptr)) {
            // The engine's own type code copy failed (logged).
            return nullptr;
        }
    }
    // The record borrows the pointer from the type entry and does not own it. Type entries must
    // therefore outlive the stream records, which is why disable clears the streams first. A
    // record that already has a representation keeps it.
    if (typeRecord != nullptr && record->type_info.type_representation == nullptr) {
        record->type_info.type_representation = typeRecord->type_info.type_representation;
        record->type_info.type_representation_kind = typeRecord->type_info.type_representation_kind;
    }
    // Done on every report and not just the first, because a stream's partitions can change while
    // its names stay the same. A failed copy is logged and the record is returned all the same.
    if (QEL_RoutingServiceStringSeq_copy(&record->partition, &info->partition) == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "copy stream partition");
    }
    return record;
}

// Takes a stream out of the collection and returns its record, which from then on belongs to the
// caller; null means that nothing matched. With a type name only that pair is removed. Without
// one, all types of the stream go, and only the first record is returned while the others are
// freed here.
QEL_RoutingServiceStreamInfo *VOZUVIConnection_removeDiscoveredStream(REDASkiplist *collection,
                                                                      const QEL_RoutingServiceStreamInfo *info)
{
    if (collection == nullptr || info == nullptr) {
        return nullptr;
    }
    if (info->stream_name == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "invalid StreamInfo: NULL stream_name");
        return nullptr;
    }
    const bool anyType = info->type_info.type_name == nullptr;
    // The key only borrows its strings for the search, so it must not be passed to the delete
    // function for stream infos. The cast is needed because the field is not const; the comparison
    // only reads it.
    QEL_RoutingServiceStreamInfo key{};
    key.stream_name = info->stream_name;
    key.type_info.type_name = const_cast<char *>(anyType ? "" : info->type_info.type_name);
    // An empty type name sorts before other names, so the key ("S", "") lands on the first record
    // of stream "S". With ("S", "A") and ("S", "B") stored, the search gives ("S", "A"), and the
    // loop below then meets ("S", "B").
    REDASkiplistNode *node = REDASkiplist_findFirstNotLess(collection, &key);
    if (node == nullptr) {
        return nullptr;
    }
    auto *record = static_cast<QEL_RoutingServiceStreamInfo *>(REDASkiplistNode_getUserData(node));
    // The search returns the first record that is not less than the key, which may be a different
    // one. Looking for "S1" when only "S2" is stored finds "S2", and this comparison rejects it.
    if (std::strcmp(record->stream_name, info->stream_name) != 0 ||
        (!anyType && std::strcmp(record->type_info.type_name, info->type_info.type_name) != 0)) {
        return nullptr;
    }
    // Read before the removal, since the loop below goes on from here after the node is gone.
    REDASkiplistNode *next = REDASkiplistNode_getNext(node);
    // Marks the record for the caller, who sees it only after it has left the collection.
    record->disposed = DDS_BOOLEAN_TRUE;
    REDASkiplist_removeNode(collection, node);
    if (anyType) {
        // The other types of the stream go as well.
        while (next != nullptr) {
            auto *other = static_cast<QEL_RoutingServiceStreamInfo *>(REDASkiplistNode_getUserData(next));
            // Records of one stream are adjacent, so the first one with another name ends the run.
            if (std::strcmp(other->stream_name, info->stream_name) != 0) {
                break;
            }
            REDASkiplistNode *after = REDASkiplistNode_getNext(next);
            REDASkiplist_removeNode(collection, next);
            QEL_RoutingServiceStreamInfo_delete(other);
            next = after;
        }
    }
    return record;
}

// Wraps the adapter's discovery reader together with an environment of its own. The connection and
// the adapter reader are only referenced: freeing the wrapper leaves both alone, and disable frees
// it after the adapter connection has been deleted.
VOZUVIBuiltinStreamReader *VOZUVIBuiltinStreamReader_new(VOZUVIConnection *connection,
                                                         QEL_RoutingServiceStreamReaderExt *adapterReader,
                                                         VOZUVIServiceContext *context)
{
    if (adapterReader == nullptr) {
        return nullptr;
    }
    VOZUVIBuiltinStreamReader *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVIBuiltinStreamReader)) {
        return nullptr;
    }
    // Both functions are required, because samples obtained by take are on loan and have to go
    // back through return_loan. Checking once here lets the two methods below call them directly.
    if (adapterReader->take == nullptr || adapterReader->return_loan == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s,
                        adapterReader->take == nullptr ? "take not defined" : "return_loan not defined");
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "VOZUVIBuiltinStreamReader object");
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    self->connection = connection;
    self->adapterReader = adapterReader;
    VOZUVIServiceContext_initializeEnvironment(context, &self->env);
    return self;
}

// Samples and infos stay the adapter's property. After a successful take the caller hands the same
// pointers and count to returnLoan once it has read them, and must copy what it wants to keep. A
// take that finds nothing succeeds with a count of zero.
DDS_Boolean VOZUVIBuiltinStreamReader_take(VOZUVIBuiltinStreamReader *self, QEL_RoutingServiceSample **samples,
                                           QEL_RoutingServiceSampleInfo **infos, int *count)
{
    QEL_RoutingServiceEnvironment_clear_error(&self->env);
    *samples = nullptr;
    *infos = nullptr;
    *count = 0;
    // The outputs were reset above, so an adapter that fails without touching them leaves null
    // lists and a zero count behind.
    self->adapterReader->take(self->adapterReader->user_object, samples, infos, count, &self->env);
    if (QEL_RoutingServiceEnvironment_error_occurred(&self->env)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s,
                        "Builtin Stream Reader take error or null sample list returned");
        const char *adapterName = self->connection->adapterName;
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &VOZUVI_LOG_ADAPTER_ERROR_sds, adapterName != nullptr ? adapterName : "",
                        QEL_RoutingServiceEnvironment_get_native_code(&self->env),
                        QEL_RoutingServiceEnvironment_get_error_message(&self->env));
        // An ordinary error only makes this take fail. A fatal one also asks the service to shut
        // down through the context's hook, if one is set, and the method still returns false to
        // its caller.
        if (self->env.error_kind == QEL_ROUTING_SERVICE_ENVIRONMENT_FATAL_ERROR) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s,
                            "Fatal error in Builtin Stream Reader take, service will shut down");
            VOZUVIServiceContext *context = self->connection->context;
            if (context != nullptr && context->remoteShutdownHook.shutdown != nullptr) {
                context->remoteShutdownHook.shutdown(context->remoteShutdownHook.hook_data);
            }
        }
        return DDS_BOOLEAN_FALSE;
    }
    // A positive count with a null list would make the caller read through a null pointer, so it
    // is turned into an error. A null list with a count of zero passes as an empty result.
    if (*count > 0 && *samples == nullptr) {
        QEL_RoutingServiceEnvironment_set_error(&self->env, "take operation returned %d samples but sample list is NULL",
                                                *count);
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &LOG_DISCOVERY_NULL_SAMPLE_LIST_d, *count);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Gives back what a take handed out, with the same pointers and count. Errors are reported with
// the adapter's name and returned as false.
DDS_Boolean VOZUVIBuiltinStreamReader_returnLoan(VOZUVIBuiltinStreamReader *self, QEL_RoutingServiceSample *samples,
                                                 QEL_RoutingServiceSampleInfo *infos, int count)
{
    QEL_RoutingServiceEnvironment_clear_error(&self->env);
    self->adapterReader->return_loan(self->adapterReader->user_object, samples, infos, count, &self->env);
    if (QEL_RoutingServiceEnvironment_error_occurred(&self->env)) {
        VOZUVIConnection *connection = self->connection;
        VOZUVIServiceContext_reportPluginError(connection->context, &VOZUVI_LOG_ADAPTER_ERROR_sds,
                                               connection->adapterName != nullptr ? connection->adapterName : "",
                                               &self->env);
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "return loan");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

}  // extern "C"
