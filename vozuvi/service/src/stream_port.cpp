// Stream ports: stream description, type information and transformation of a route input or
// output.
#include "vozuvi/service/stream_port.h"

#include <cstring>

#include "port_support.h"
#include "vesk/core/heap.h"
#include "vesk/core/string_util.h"
#include "vesk/dds/builtin.h"
#include "vesk/dds/passthrough.h"
#include "vesk/types/cdr.h"
#include "vesk/types/dynamicdata.h"
#include "vesk/types/typeobject.h"
#include "vesk/xml/xmlutils.h"
#include "vozuvi/service/connection.h"
#include "vozuvi/service/domain_route.h"
#include "vozuvi/service/session.h"
#include "vozuvi/service/transformation.h"
#ifdef OSPREL_WITH_DDS_ADAPTER
#include "vozuvi/ddsAdapter/dds_adapter.h"
#endif

using vozuvi_ports::BackPointers;
using vozuvi_ports::PortTag;

namespace {

// The trailing s letters of a template name match the number of %s fields in its text, so a call
// must pass exactly that many strings. The calls below pass pointers that may be null through
// orEmpty or orUnknown first.
const QELLogMessageTemplate LOG_PORT_TYPE_NOT_PROVIDED_ss = {
    0x021C0111, "Could not provide all type information for stream port; stream name = '%s', registered type='%s'"};
const QELLogMessageTemplate LOG_NO_REPRESENTATION_ss = {
    0x021C0112,
    "Type information does not provide a type representation; registered type='%s', source connection='%s'"};
const QELLogMessageTemplate LOG_CUSTOM_PROCESSOR_ss = {
    0x021C0113,
    "Using a custom processor; skipping type compatibility check; topic route='%s', stream name='%s'"};
const QELLogMessageTemplate LOG_NOT_COMPATIBLE_s = {
    0x021C0114, "Provided type is not compatible with matching stream port(s); registered type='%s'"};
const QELLogMessageTemplate LOG_NOT_COMPATIBLE_ss = {
    0x021C0115,
    "Provided type is not compatible with matching stream port(s); registered type='%s', source connection='%s'"};
const QELLogMessageTemplate LOG_TYPE_TAKEN_sss = {
    0x021C0116,
    "Type information for stream port; registered type='%s', stream name='%s', source connection = '%s'"};
const QELLogMessageTemplate LOG_TRANSFORMATION_NOT_COMPATIBLE_ss = {
    0x021C0117,
    "Type provided for transformation is not compatible with matching ports; registered type='%s', source "
    "connection='%s'"};
const QELLogMessageTemplate LOG_TRANSFORMATION_TYPE_ss = {
    0x021C0118, "Type information for transformation; registered type='%s', source connection='%s'"};
const QELLogMessageTemplate LOG_TRANSFORMATION_TYPE_FAILED_ss = {
    0x021C0119,
    "Failed to provide all type information for transformation; registered type='%s', source connection='%s'"};

const char *orEmpty(const char *text) { return text != nullptr ? text : ""; }
// Used for source connection names: VOZUVIStreamPort_initialize offers the configured type with a
// null connection, and the log then shows '<unknown>' instead of an empty field.
const char *orUnknown(const char *text) { return text != nullptr ? text : "<unknown>"; }

bool sameText(const char *a, const char *b)
{
    // strcmp must not see null. Two nulls count as equal, while null and "" differ, so a port and
    // a type offer that both lack a type name still match each other.
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    return std::strcmp(a, b) == 0;
}

// Finds the route by going up one level in the XML tree from the port's own element. The result is
// null when the port has no configuration or element, or when the parent is not a route.
const VOZUVICfgFileAbstractRoute *routeConfigurationOf(const VOZUVIStreamPort *self)
{
    if (self->configuration == nullptr || self->configuration->parent.element == nullptr) {
        return nullptr;
    }
    QELXMLUTILSObject *parent = QELXMLUTILSObject_getParent(self->configuration->parent.element);
    if (parent == nullptr) {
        return nullptr;
    }
    const char *tag = QELXMLUTILSObject_getTagName(parent);
    // The tag decides whether the cast below is valid: the user data of a parent with another tag
    // would be read as the wrong structure.
    if (tag == nullptr || (std::strcmp(tag, "topic_route") != 0 && std::strcmp(tag, "route") != 0)) {
        return nullptr;
    }
    return static_cast<const VOZUVICfgFileAbstractRoute *>(QELXMLUTILSObject_getUserData(parent));
}

const char *processorNameOf(const VOZUVICfgFileAbstractRoute *route)
{
    const VOZUVICfgFileProcessor *processor = VOZUVICfgFileAbstractRoute_getXmlProcessor(route);
    if (processor == nullptr) {
        // The processor given in XML wins over the one held in the route. When neither exists, or
        // the chosen one has no plugin name, the builtin name is returned, so the result is not
        // null.
        processor = route->processor;
    }
    return processor != nullptr && processor->pluginName != nullptr ? processor->pluginName
                                                                    : VOZUVI_XML_ROUTING_PROCESSOR_NAME;
}

// A route without a configured processor also counts as builtin, because processorNameOf falls
// back to the same constant that is compared here.
bool usesBuiltinProcessor(const VOZUVICfgFileAbstractRoute *route)
{
    return std::strcmp(processorNameOf(route), VOZUVI_XML_ROUTING_PROCESSOR_NAME) == 0;
}

// The type a port of the other side presents to `self`: its transformation's type facing the
// route (when it has one) or its own; null when not known yet.
const QEL_RoutingServiceTypeInfo *facingType(const VOZUVIStreamPort *other, bool selfIsInput)
{
    // The two ports lie on opposite sides. If self is an input, other is an output, and data
    // coming from the route enters its transformation, so the transformation's input type counts.
    // If self is an output, other is an input and its transformation's output type counts.
    if (other->transformation != nullptr) {
        const VOZUVITransformation *t = other->transformation;
        if (selfIsInput) {
            return t->inputTypeKnown ? &t->inputType : nullptr;
        }
        return t->outputTypeKnown ? &t->outputType : nullptr;
    }
    return other->typeKnown ? &other->streamInfo.type_info : nullptr;
}

// Failed means that the comparison itself could not be carried out, while Incompatible is a real
// verdict. Callers refuse the type in both cases but log them differently.
enum class CheckResult { Compatible, Incompatible, Failed };

// Compares an offered type with the known types of every port on the other side of the route.
CheckResult checkAgainstOtherSide(VOZUVIStreamPort *self, const VOZUVICfgFileAbstractRoute *route,
                                  QEL_RoutingServiceTypeInfo *info)
{
    const bool isInput = VOZUVIStreamPort_isInput(self);
    // Both the route and the port must allow the optimization. If either flag is off, each
    // compatible pair reports no fast-forward, and the type flag is cleared below once one pair
    // has been compared.
    const bool checkFastForward =
        route->simpleRouteOptimization && self->configuration->parent.simpleRouteOptimization;
    // The walk goes over configurations, not ports, so it also meets entries whose port has not
    // been created yet.
    VOZUVICfgFileStreamPort *otherConfiguration = isInput ? VOZUVICfgFileAbstractRoute_getFirstOutputStreamPort(route)
                                                          : VOZUVICfgFileAbstractRoute_getFirstInputStreamPort(route);
    // Starts true and is combined with AND over the pairs: results of true, false, true end as
    // false. If no pair can be compared, it stays true and the offered flag is left as it came.
    bool fastForward = true;
    while (otherConfiguration != nullptr) {
        const VOZUVIStreamPort *other = VOZUVIStreamPort_fromConfiguration(otherConfiguration);
        // A port that does not exist yet, or whose type is not known yet, gives null here and is
        // skipped rather than treated as a mismatch.
        const QEL_RoutingServiceTypeInfo *otherType = other != nullptr ? facingType(other, isInput) : nullptr;
        // Only two dynamic types can be compared as type codes, since both pointers are cast
        // below. A pair with any other representation kind is passed over and does not block the
        // type.
        if (otherType != nullptr && otherType->type_representation != nullptr &&
            otherType->type_representation_kind == QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE &&
            info->type_representation_kind == QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE) {
            DDS_Boolean compatible = DDS_BOOLEAN_FALSE;
            DDS_Boolean pairFastForward = DDS_BOOLEAN_FALSE;
            if (!VOZUVIStreamPort_checkTypeCodeCompatibility(
                    &compatible, &pairFastForward, static_cast<const DDS_TypeCode *>(info->type_representation),
                    static_cast<const DDS_TypeCode *>(otherType->type_representation), isInput, self->xcdr2,
                    checkFastForward)) {
                return CheckResult::Failed;
            }
            if (!compatible) {
                // The first mismatch ends the walk. The offered info has not been modified at this
                // point, because the flag is written only after all the pairs have passed.
                return CheckResult::Incompatible;
            }
            fastForward = fastForward && pairFastForward;
        }
        otherConfiguration = isInput ? VOZUVICfgFileAbstractRoute_getNextOutputStreamPort(otherConfiguration)
                                     : VOZUVICfgFileAbstractRoute_getNextInputStreamPort(otherConfiguration);
    }
    // This writes into the caller's structure, which is why info is not const. One pair that
    // cannot be fast-forwarded is enough to clear the flag for the whole offer.
    if (!fastForward) {
        info->type_info_flag = 0;
    }
    return CheckResult::Compatible;
}

bool representationIn(const DDS_DataRepresentationIdSeq *ids, DDS_DataRepresentationId_t id)
{
    // The sequence accessors are called with a non-const pointer, hence the cast. The loop only
    // reads the elements.
    auto *seq = const_cast<DDS_DataRepresentationIdSeq *>(ids);
    const DDS_Long n = DDS_DataRepresentationIdSeq_get_length(seq);
    for (DDS_Long i = 0; i < n; ++i) {
        const DDS_DataRepresentationId_t *value = DDS_DataRepresentationIdSeq_get_reference(seq, i);
        if (value != nullptr && *value == id) {
            return true;
        }
    }
    return false;
}

// The connection the configuration names, among the domain route's connections.
VOZUVIConnection *referencedConnection(const VOZUVIStreamPort *self)
{
    if (self->session == nullptr || self->session->domainRoute == nullptr) {
        return nullptr;
    }
    const char *name = self->configuration->parent.connectionName;
    // Takes the first connection whose name matches. A connection without configuration has a null
    // name and so matches a port that names no connection.
    for (VOZUVIConnection *c = self->session->domainRoute->connectionHead; c != nullptr; c = c->next) {
        const char *connectionName = c->configuration != nullptr ? c->configuration->name : nullptr;
        if (sameText(connectionName, name)) {
            return c;
        }
    }
    return nullptr;
}

// Registers the port with the monitoring provider. Without a monitoring service, a provider or its
// create function this does nothing, and monitoringEnabled keeps its value, so lack of monitoring
// does not fail the port.
void createObservable(VOZUVIStreamPort *self)
{
    VOZUVIServiceContext *context = self->context;
    if (context == nullptr || context->monitoringService == nullptr || context->monitoringProvider == nullptr ||
        context->monitoringProvider->createResource == nullptr) {
        return;
    }
    VOZUVIMonitoringProvider *provider = context->monitoringProvider;
    void *handle = provider->createResource(provider->providerData, &self->resourceId,
                                            &self->configuration->parent.entityMonitoring, context,
                                            self->configuration);
    // Without a handle the port stays unmonitored: countSamples and reportMonitoringState both
    // test monitoringEnabled, which is set only at the end of this function.
    if (handle == nullptr) {
        return;
    }
    self->monitoringHandle = handle;
    // Monitoring can be switched on by a configuration update while the port is already enabled or
    // started. The new resource is then told the current state at once instead of waiting for the
    // next transition.
    if (self->listenerContext.state != VOZUVI_ENTITY_STATE_DISABLED && provider->resourceStateChange != nullptr) {
        provider->resourceStateChange(provider->providerData, self->listenerContext.state, handle);
    }
    // Each observable starts from zero, so samples counted before an earlier deleteObservable do
    // not show up in the statistics of the new one.
    __atomic_store_n(&self->sampleCount, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&self->byteCount, 0, __ATOMIC_RELAXED);
    self->monitoringEnabled = DDS_BOOLEAN_TRUE;
}

void deleteObservable(VOZUVIStreamPort *self)
{
    // Runs both at finalization and when an update turns monitoring off. A repeated call has no
    // further effect on the provider, since the handle is already null.
    if (self->monitoringHandle != nullptr && self->context != nullptr && self->context->monitoringProvider != nullptr &&
        self->context->monitoringProvider->deleteResource != nullptr) {
        self->context->monitoringProvider->deleteResource(self->context->monitoringProvider->providerData,
                                                          self->monitoringHandle);
    }
    // The handle is dropped even when the provider has no delete function, so no later state
    // report can use it.
    self->monitoringHandle = nullptr;
    self->monitoringEnabled = DDS_BOOLEAN_FALSE;
}

// Frees what the stream info owns: the partition strings, their array and the two names. The type
// representation is left alone, because the port only borrows that pointer from whoever offered
// it.
void freeStreamInfo(QEL_RoutingServiceStreamInfo *info)
{
    for (DDS_Long i = 0; i < info->partition.length; ++i) {
        free(info->partition.buffer[i]);
    }
    free(info->partition.buffer);
    // Pointers and length are reset together, so a second finalization finds an empty sequence
    // instead of freed memory.
    info->partition = QEL_RoutingServiceStringSeq{};
    DDS_String_free(info->stream_name);
    info->stream_name = nullptr;
    DDS_String_free(info->type_info.type_name);
    info->type_info.type_name = nullptr;
}

}  // namespace

extern "C" {

// Expects a port whose resource identifier is already set up, as beginCreate does, and whose
// remaining fields are zeroed: finalize reads the transformation, monitoring handle and partition,
// which are not assigned here. Apart from the null-parameter case, a failure finalizes the port
// before returning.
DDS_Boolean VOZUVIStreamPort_initialize(VOZUVIStreamPort *self, VOZUVICfgFileRouteStreamPort *configuration,
                                        struct VOZUVISession *session, VOZUVIServiceContext *context)
{
    if (self == nullptr || configuration == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "configuration");
        return DDS_BOOLEAN_FALSE;
    }
    self->configuration = configuration;
    // Links the configuration back to the port. VOZUVIStreamPort_fromConfiguration depends on
    // this, and with it the type checks of ports on the other side and monitoring updates.
    BackPointers<PortTag>::set(configuration, self);
    self->session = session;
    self->context = context;
    // Must follow the assignments of configuration and session, as the search reads both. The
    // result may be null, and that is not an error here.
    self->connection = referencedConnection(self);
    // The flag starts at 1 and the representation at null; typeKnown, not the representation kind,
    // tells whether a type has been taken.
    self->streamInfo.type_info.type_info_flag = 1;
    self->streamInfo.type_info.type_representation_kind = QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE;
    self->streamInfo.type_info.type_representation = nullptr;
    self->listenerContext.state = VOZUVI_ENTITY_STATE_DISABLED;

    const VOZUVICfgFileStreamPort *port = &configuration->parent;
    // Ports that are not DDS ports get their resource name as a property in their own
    // configuration. The text comes from resourceId, so that identifier has to be complete before
    // this point.
    if (!port->ddsPort) {
        const char *resource = RODIDAVEResourceIdentifier_to_string(&self->resourceId);
        if (resource == nullptr ||
            !QEL_RoutingServiceProperties_assert(&configuration->parent.properties,
                                                 VOZUVI_STREAM_PORT_RESOURCE_NAME_PROPERTY, resource)) {
            VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_ss, "assert built-in property with name=",
                                VOZUVI_STREAM_PORT_RESOURCE_NAME_PROPERTY);
            VOZUVIStreamPort_finalize(self);
            return DDS_BOOLEAN_FALSE;
        }
    } else {
        const DDS_DataRepresentationIdSeq *ids =
            port->input ? &port->readerQos.representation.value : &port->writerQos.representation.value;
        // The position in the list does not matter: a list holding XCDR and then XCDR2 still sets
        // xcdr2. The flag later selects the representation used in the fast-forward check.
        self->xcdr2 = representationIn(ids, DDS_XCDR2_DATA_REPRESENTATION) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    }

    // The names are duplicated because finalize frees them. A name missing from the configuration
    // stays null and is no error; only a failed copy is, which is why each assignment sits inside
    // its own null test.
    if ((configuration->streamName != nullptr &&
         (self->streamInfo.stream_name = DDS_String_dup(configuration->streamName)) == nullptr) ||
        (configuration->registeredTypeName != nullptr &&
         (self->streamInfo.type_info.type_name = DDS_String_dup(configuration->registeredTypeName)) == nullptr)) {
        VOZUVIPortLog_error(&QEL_LOG_INIT_FAILURE_s, "QEL_RoutingServiceStreamInfo");
        VOZUVIStreamPort_finalize(self);
        return DDS_BOOLEAN_FALSE;
    }

    if (configuration->type != nullptr) {
        // A type in the configuration is offered through the same path as a discovered one. Its
        // name is the one just copied into the stream info, so it matches, and no transformation
        // is loaded yet.
        QEL_RoutingServiceTypeInfo info{};
        info.type_name = configuration->registeredTypeName;
        info.type_info_flag = 1;
        info.type_representation_kind = QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE;
        info.type_representation = configuration->type;
        // The check is off, so the type is taken without looking at the other side of the route.
        // If it is not provided, the port is still created and can receive a type later.
        if (!VOZUVIStreamPort_provideTypeInformation(self, &info, nullptr, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE)) {
            VOZUVIPortLog_warn(&LOG_PORT_TYPE_NOT_PROVIDED_ss, orEmpty(configuration->streamName),
                               orEmpty(configuration->registeredTypeName));
        }
        // Must come after the call, because provideTypeInformation resets this mark whenever it
        // takes a type. The mark keeps forgetDiscoveredType from dropping a configured type.
        if (self->typeKnown) {
            self->typeFromConfiguration = DDS_BOOLEAN_TRUE;
        }
    }

    // Comes last, so that none of the failure exits above has to deal with a resource registered
    // in this call.
    if (port->entityMonitoring.enabled) {
        createObservable(self);
    }
    return DDS_BOOLEAN_TRUE;
}

// Can run on a partly initialized port, as initialize calls it on its own failures. It leaves
// context, listenerContext and resourceId in place, because the delete notification sent
// afterwards still uses them.
void VOZUVIStreamPort_finalize(VOZUVIStreamPort *self)
{
    if (self == nullptr) {
        return;
    }
    // Done while the configuration is still attached, before any other part of the port is
    // released.
    deleteObservable(self);
    if (self->configuration != nullptr) {
        // Passes self along with the configuration to undo the link made in initialize, so that
        // the configuration does not lead to a port being torn down.
        BackPointers<PortTag>::clear(self->configuration, self);
        self->configuration = nullptr;
    }
    self->connection = nullptr;
    self->sessionAdapter = nullptr;
    freeStreamInfo(&self->streamInfo);
    // The port owns its transformation from loadTransformation on, and this is where it is
    // deleted.
    if (self->transformation != nullptr) {
        VOZUVITransformation_delete(self->transformation);
        self->transformation = nullptr;
    }
}

// Offers a type to the port and to its transformation. A true result does not prove that the type
// was taken: without a transformation, a type of another name also returns true. With a
// transformation, the result tells whether all types are now known, unless the port refused the
// type.
DDS_Boolean VOZUVIStreamPort_provideTypeInformation(VOZUVIStreamPort *self, QEL_RoutingServiceTypeInfo *info,
                                                    const char *sourceConnectionName,
                                                    DDS_Boolean fromConfiguration, DDS_Boolean check)
{
    if (self == nullptr || info == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "info");
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVITransformation *transformation = self->transformation;
    // Nothing is left to learn once the port and, if present, both sides of its transformation
    // have types. Later offers are then ignored, so the first accepted type stays.
    if (self->typeKnown && (transformation == nullptr || VOZUVITransformation_hasTypes(transformation))) {
        return DDS_BOOLEAN_TRUE;
    }
    // Only the pointer is stored below, so an offer without a representation has nothing to give
    // and is refused before anything changes.
    if (info->type_representation == nullptr) {
        VOZUVIPortLog_warn(&LOG_NO_REPRESENTATION_ss, orEmpty(info->type_name), orUnknown(sourceConnectionName));
        return DDS_BOOLEAN_FALSE;
    }
    const bool isInput = VOZUVIStreamPort_isInput(self);
    // The route is looked up only for checked offers. When it is null, either because check is off
    // or because the parent is no route, all the comparisons below are skipped.
    const VOZUVICfgFileAbstractRoute *route = check ? routeConfigurationOf(self) : nullptr;
    const bool builtinProcessor = route != nullptr && usesBuiltinProcessor(route);

    // The port takes a type only under its own registered name and only while it has none. Two
    // missing names also match.
    if (sameText(info->type_name, self->streamInfo.type_info.type_name) && !self->typeKnown) {
        bool take = true;
        // With a custom processor between the two sides, their types are not compared and the type
        // is taken as offered.
        if (check && route != nullptr && !builtinProcessor) {
            VOZUVIPortLog_local(&LOG_CUSTOM_PROCESSOR_ss, orEmpty(route->name), orEmpty(self->streamInfo.stream_name));
        } else if (check && route != nullptr && transformation == nullptr) {
            // Reached only without a transformation. With one, the port's own type does not face
            // the route, and the transformation's route side is checked further down instead.
            switch (checkAgainstOtherSide(self, route, info)) {
            case CheckResult::Failed:
                VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, "check type compatibility between stream ports");
                take = false;
                break;
            case CheckResult::Incompatible:
                VOZUVIPortLog_warn(&LOG_NOT_COMPATIBLE_s, orEmpty(info->type_name));
                // The same refusal is logged twice, once with the type name alone and once with
                // the connection the type came from.
                VOZUVIPortLog_warn(&LOG_NOT_COMPATIBLE_ss, orEmpty(info->type_name), orUnknown(sourceConnectionName));
                take = false;
                break;
            case CheckResult::Compatible:
                break;
            }
        }
        // A refused type ends the call here, so the transformation does not see it either.
        // typeKnown is false on this path, and the caller therefore gets false.
        if (!take) {
            return self->typeKnown;
        }
        // The representation is stored as a pointer, without a copy. It has to stay valid while
        // the port uses it, that is, until it is forgotten or the port is finalized. The name is
        // not touched, as it already matches.
        self->streamInfo.type_info.type_representation_kind = info->type_representation_kind;
        self->streamInfo.type_info.type_representation = info->type_representation;
        self->typeKnown = DDS_BOOLEAN_TRUE;
        // Every taken type counts as discovered at first; initialize sets the mark again for a
        // type from its configuration.
        self->typeFromConfiguration = DDS_BOOLEAN_FALSE;
        VOZUVIPortLog_status(&LOG_TYPE_TAKEN_sss, orEmpty(info->type_name), orEmpty(self->streamInfo.stream_name),
                             orUnknown(sourceConnectionName));
        if (transformation == nullptr) {
            return DDS_BOOLEAN_TRUE;
        }
    } else if (transformation == nullptr) {
        // A type of another name (or an already known one) says nothing about this port.
        return DDS_BOOLEAN_TRUE;
    }

    // The transformation: its side facing the route may have to match the other side first.
    bool give = true;
    // The transformation of an input hands its output to the route, and that of an output receives
    // its input from the route. This mirrors facingType, which looks at the port on the other
    // side.
    const QEL_RoutingServiceTypeInfo *routeSide = isInput ? &transformation->outputType : &transformation->inputType;
    const DDS_Boolean routeSideKnown = isInput ? transformation->outputTypeKnown : transformation->inputTypeKnown;
    // Say an input carries type A and its transformation turns A into B. An offer of A does not
    // match the route side, named B, and goes on without a check. An offer of B is compared with
    // the outputs first, unless B is already known.
    if (check && route != nullptr && builtinProcessor && !routeSideKnown &&
        sameText(routeSide->type_name, info->type_name)) {
        switch (checkAgainstOtherSide(self, route, info)) {
        case CheckResult::Failed:
            VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, "type compatibility check operation failed");
            give = false;
            break;
        case CheckResult::Incompatible:
            VOZUVIPortLog_warn(&LOG_NOT_COMPATIBLE_ss, orEmpty(info->type_name), orUnknown(sourceConnectionName));
            VOZUVIPortLog_warn(&LOG_TRANSFORMATION_NOT_COMPATIBLE_ss, orEmpty(info->type_name),
                               orUnknown(sourceConnectionName));
            give = false;
            break;
        case CheckResult::Compatible:
            break;
        }
    }
    // The offer goes to the transformation even if the port itself has just taken it, since the
    // side facing the port may need the same type. A refusal there is only a warning, as the
    // missing type may still be offered later.
    if (give) {
        if (VOZUVITransformation_provideTypeInformation(transformation, info, sourceConnectionName,
                                                        fromConfiguration)) {
            VOZUVIPortLog_status(&LOG_TRANSFORMATION_TYPE_ss, orEmpty(info->type_name),
                                 orUnknown(sourceConnectionName));
        } else {
            VOZUVIPortLog_warn(&LOG_TRANSFORMATION_TYPE_FAILED_ss, orEmpty(info->type_name),
                               orUnknown(sourceConnectionName));
        }
    }
    // Can be false although this offer was accepted, for example when the transformation's other
    // side still waits for its type.
    return VOZUVIStreamPort_hasCompleteType(self);
}

// Requires an initialized port, because the connection name is read from its configuration.
// Failure to create the transformation leaves the port as it was.
DDS_Boolean VOZUVIStreamPort_loadTransformation(VOZUVIStreamPort *self, VOZUVICfgFileTransformation *configuration,
                                                VOZUVIPluginManager *pluginManager)
{
    if (self == nullptr || configuration == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "configuration");
        return DDS_BOOLEAN_FALSE;
    }
    // A port holds a single transformation. Replacing the pointer would lose the one it already
    // owns.
    if (self->transformation != nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, "StreamPort already has a Transformation");
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVITransformation *transformation = VOZUVITransformation_new(configuration, pluginManager, self->context);
    if (transformation == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_CREATION_FAILURE_s, "transformation");
        return DDS_BOOLEAN_FALSE;
    }
    self->transformation = transformation;
    // A type from the configuration was taken in initialize, before the transformation existed, so
    // it has to be passed on now. If this fails, the transformation stays attached and the call
    // still succeeds; provideTypeInformation can supply the types later.
    if (self->typeKnown) {
        const char *source = self->configuration->parent.connectionName;
        if (!VOZUVITransformation_provideTypeInformation(transformation, &self->streamInfo.type_info, source,
                                                        DDS_BOOLEAN_FALSE)) {
            VOZUVIPortLog_warn(&LOG_TRANSFORMATION_TYPE_FAILED_ss, orEmpty(self->streamInfo.type_info.type_name),
                               orUnknown(source));
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// The parent element is checked first, and null is returned with an error if it is no route. The
// route pointer itself is set by initializeCreatedPort after initialization, so before that the
// stored value is not yet meaningful.
struct VOZUVITopicRoute *VOZUVIStreamPort_getTopicRoute(const VOZUVIStreamPort *self)
{
    if (self == nullptr || routeConfigurationOf(self) == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, "invalid parent XML Route");
        return nullptr;
    }
    return self->route;
}

// Tests whether an update keeps to what may change, without modifying either configuration.
DDS_Boolean VOZUVIStreamPort_checkValidConfigurationUpdate(const VOZUVICfgFileRouteStreamPort *current,
                                                           const VOZUVICfgFileRouteStreamPort *update)
{
    if (current == nullptr || update == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_BAD_PARAMETER_s, current == nullptr ? "current" : "update");
        return DDS_BOOLEAN_FALSE;
    }
    // A missing or empty name in the update means no change. With a current name of "A", an update
    // holding "" or "A" passes and one holding "B" is refused. The stream name below follows the
    // same rule.
    if (update->registeredTypeName != nullptr && update->registeredTypeName[0] != '\0' &&
        !sameText(update->registeredTypeName, current->registeredTypeName)) {
        VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, "changing the type is not allowed");
        return DDS_BOOLEAN_FALSE;
    }
    if (update->streamName != nullptr && update->streamName[0] != '\0' &&
        !sameText(update->streamName, current->streamName)) {
        VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, "changing the topic is not allowed");
        return DDS_BOOLEAN_FALSE;
    }
    // Unlike the names, the creation mode has no value that stands for unchanged, so the update
    // must carry the same mode as the current configuration.
    if (update->parent.creationMode != current->parent.creationMode) {
        VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, "creation mode cannot be updated while enabled");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Applies the transformation part first and the monitoring part second. If the transformation
// fails, the function returns before the monitoring settings are touched.
DDS_Boolean VOZUVIStreamPort_updateI(DDS_Boolean *changed, VOZUVICfgFileRouteStreamPort *current,
                                     const VOZUVICfgFileRouteStreamPort *update)
{
    if (current == nullptr || update == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_BAD_PARAMETER_s, current == nullptr ? "current" : "update");
        return DDS_BOOLEAN_FALSE;
    }
    QELXMLUTILSObject *updateElement =
        update->parent.element != nullptr ? QELXMLUTILSObject_getFirstChildWithTag(update->parent.element, "transformation")
                                          : nullptr;
    auto *updateTransformation = updateElement != nullptr
                                     ? static_cast<VOZUVICfgFileTransformation *>(QELXMLUTILSObject_getUserData(updateElement))
                                     : nullptr;
    // An update without a transformation element skips this block and leaves the current
    // transformation as it is.
    if (updateTransformation != nullptr) {
        QELXMLUTILSObject *currentElement =
            current->parent.element != nullptr
                ? QELXMLUTILSObject_getFirstChildWithTag(current->parent.element, "transformation")
                : nullptr;
        auto *currentTransformation =
            currentElement != nullptr ? static_cast<VOZUVICfgFileTransformation *>(QELXMLUTILSObject_getUserData(currentElement))
                                      : nullptr;
        // The update brings a transformation but the current configuration has none to receive the
        // new settings, so the update is refused.
        if (currentTransformation == nullptr) {
            VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, "adding or removing transformations is not supported");
            return DDS_BOOLEAN_FALSE;
        }
        if (!VOZUVITransformation_update(currentTransformation, updateTransformation, changed)) {
            VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, "update Transformation");
            return DDS_BOOLEAN_FALSE;
        }
    }
    VOZUVIStreamPort_updateMonitoringCfg(changed, current, &update->parent.entityMonitoring);
    return DDS_BOOLEAN_TRUE;
}

// Stores new monitoring settings and starts or stops the observable to match. The changed flag is
// only ever raised, not cleared, so the caller must set its starting value.
void VOZUVIStreamPort_updateMonitoringCfg(DDS_Boolean *changed, VOZUVICfgFileRouteStreamPort *configuration,
                                          const VOZUVICfgFileEntityMonitoring *settings)
{
    if (configuration == nullptr || settings == nullptr) {
        return;
    }
    VOZUVIStreamPort *self = VOZUVIStreamPort_fromConfiguration(&configuration->parent);
    VOZUVICfgFileEntityMonitoring *current = &configuration->parent.entityMonitoring;
    // Looks at the running observable, not at the configured wish: monitoring may be configured
    // while the provider gave no handle.
    const bool monitoringOn = self != nullptr && self->monitoringEnabled;
    // While monitoring runs, a new sampling period rejects the entire settings, including a new
    // publication period, and the caller learns of it only through the log. An update that turns
    // monitoring off may carry any period.
    if (monitoringOn && settings->enabled &&
        (settings->statisticsSamplingPeriod.sec != current->statisticsSamplingPeriod.sec ||
         settings->statisticsSamplingPeriod.nanosec != current->statisticsSamplingPeriod.nanosec)) {
        VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, "statistic sampling period is immutable");
        return;
    }
    // Must be worked out before the assignment below overwrites the current settings, or the two
    // would compare equal.
    const bool publicationPeriodChanged =
        settings->statusPublicationPeriod.sec != current->statusPublicationPeriod.sec ||
        settings->statusPublicationPeriod.nanosec != current->statusPublicationPeriod.nanosec;
    *current = *settings;
    // Without a port the stored settings are enough: initialize reads them when the port is
    // created.
    if (self == nullptr) {
        return;
    }
    if (settings->enabled) {
        if (monitoringOn) {
            if (publicationPeriodChanged && changed != nullptr) {
                *changed = DDS_BOOLEAN_TRUE;
            }
        } else {
            // The provider receives the settings through the configuration, which already holds
            // the new values at this point.
            createObservable(self);
        }
    } else {
        deleteObservable(self);
    }
}

// The return value tells only whether the check could run; the verdicts are in the two output
// parameters. fastForward has meaning only when compatible is true, since it remains true for
// types that do not match.
DDS_Boolean VOZUVIStreamPort_checkTypeCodeCompatibility(DDS_Boolean *compatible, DDS_Boolean *fastForward,
                                                        const DDS_TypeCode *provided, const DDS_TypeCode *other,
                                                        DDS_Boolean isInput, DDS_Boolean xcdr2,
                                                        DDS_Boolean checkFastForward)
{
    if (compatible == nullptr || fastForward == nullptr || provided == nullptr || other == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_BAD_PARAMETER_s, "type");
        return DDS_BOOLEAN_FALSE;
    }
    *compatible = DDS_BOOLEAN_FALSE;
    *fastForward = DDS_BOOLEAN_TRUE;
    DDS_TypeObject *providedObject = DDS_TypeObject_create_from_typecode(provided);
    // The second object is built only if the first one exists, so on failure there is at most the
    // first to release.
    DDS_TypeObject *otherObject = providedObject != nullptr ? DDS_TypeObject_create_from_typecode(other) : nullptr;
    if (providedObject == nullptr || otherObject == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_CREATION_FAILURE_s, "type object from type code");
        DDS_TypeObject_delete(providedObject);
        return DDS_BOOLEAN_FALSE;
    }
    // Differing bounds do not make types incompatible: a string bounded to 10 on the reading side
    // accepts one bounded to 255 on the writing side, provided the rest of the type is assignable.
    DDS_TypeObjectAssignabilityProperty property{};
    property.ignore_sequence_bounds = DDS_BOOLEAN_TRUE;
    property.ignore_string_bounds = DDS_BOOLEAN_TRUE;
    // Samples flow from inputs to outputs: the output side must be able to read the input side.
    const DDS_TypeObject *reader = isInput ? otherObject : providedObject;
    // Assignability has a direction, so exchanging reader and writer could change the answer. For
    // an input the provided type writes; for an output it reads.
    const DDS_TypeObject *writer = isInput ? providedObject : otherObject;
    if (DDS_TypeObject_is_assignable_w_property(reader, writer, &property)) {
        *compatible = DDS_BOOLEAN_TRUE;
        // Without the optimization the pair is still compatible, just not eligible for
        // fast-forward, and the adapter is not asked.
        if (!checkFastForward) {
            *fastForward = DDS_BOOLEAN_FALSE;
        } else {
            DDS_Boolean allowed = DDS_BOOLEAN_FALSE;
            // Separates a negative answer from no answer. In a build without the DDS adapter it
            // stays false, and fast-forward is therefore refused.
            bool checked = false;
#ifdef OSPREL_WITH_DDS_ADAPTER
            const DDS_TypeCode *incoming = isInput ? provided : other;
            const DDS_TypeCode *outgoing = isInput ? other : provided;
            checked = VOZUVIDdsAdapter_canFastForwardTypes(
                &allowed, incoming, outgoing, xcdr2 ? DDS_XCDR2_DATA_REPRESENTATION : DDS_XCDR_DATA_REPRESENTATION);
#else
            (void)xcdr2;
#endif
            // A failed fast-forward check costs only the optimization: the types remain compatible
            // and the function still returns true.
            if (!checked) {
                VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s,
                                    "error checking type fast-forward compatibility; disabling simple route optimization");
                allowed = DDS_BOOLEAN_FALSE;
            }
            *fastForward = allowed;
        }
    }
    DDS_TypeObject_delete(providedObject);
    DDS_TypeObject_delete(otherObject);
    return DDS_BOOLEAN_TRUE;
}

// Reads back the link made in initialize. Callers must be ready for null, as a configuration can
// exist without a port.
VOZUVIStreamPort *VOZUVIStreamPort_fromConfiguration(const VOZUVICfgFileStreamPort *configuration)
{
    return static_cast<VOZUVIStreamPort *>(BackPointers<PortTag>::get(configuration));
}

// A null port, or one already finalized, yields false, which reads the same as an output. Ask this
// only while the configuration is attached.
DDS_Boolean VOZUVIStreamPort_isInput(const VOZUVIStreamPort *self)
{
    return self != nullptr && self->configuration != nullptr && self->configuration->parent.input;
}

// Returns an empty string instead of null when there is no name, so the result can be printed
// directly.
const char *VOZUVIStreamPort_getName(const VOZUVIStreamPort *self)
{
    if (self == nullptr || self->configuration == nullptr || self->configuration->parent.element == nullptr) {
        return "";
    }
    return orEmpty(QELXMLUTILSObject_getName(self->configuration->parent.element));
}

// In contrast to getName, the result may be null. findAdapterInfo compares it with sameText, which
// accepts that.
const char *VOZUVIStreamPort_getConnectionName(const VOZUVIStreamPort *self)
{
    return self != nullptr && self->configuration != nullptr ? self->configuration->parent.connectionName : nullptr;
}

// The condition for enabling a port: beginEnable refuses one that does not meet it.
DDS_Boolean VOZUVIStreamPort_hasCompleteType(const VOZUVIStreamPort *self)
{
    return self != nullptr && self->typeKnown &&
           (self->transformation == nullptr || VOZUVITransformation_hasTypes(self->transformation));
}

// Makes the port ready to take a type again, while a type from the configuration stays. The
// registered name is kept, so a new offer must still match it, and nothing is freed because the
// representation is borrowed. The transformation's own types are not touched.
void VOZUVIStreamPort_forgetDiscoveredType(VOZUVIStreamPort *self)
{
    if (self == nullptr || !self->typeKnown || self->typeFromConfiguration) {
        return;
    }
    self->typeKnown = DDS_BOOLEAN_FALSE;
    self->streamInfo.type_info.type_representation = nullptr;
    self->streamInfo.type_info.type_representation_kind = QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE;
}

// The state is stored before the callback runs, so the listener finds the state being entered in
// the context. Each call is meant to be paired with VOZUVIStreamPort_afterStateChange, which
// delivers the outcome.
void VOZUVIStreamPort_beforeStateChange(VOZUVIStreamPort *self, DDS_Long state)
{
    self->listenerContext.state = state;
    const QEL_RoutingServiceEntityListener *listener = self->context != nullptr ? &self->context->entityListener : nullptr;
    if (listener != nullptr && listener->on_before_state_change != nullptr) {
        listener->on_before_state_change(listener->listener_data, &self->listenerContext);
    }
}

// Sends whatever state the listener context holds, so it has to come after beforeStateChange has
// stored the new one.
void VOZUVIStreamPort_reportMonitoringState(VOZUVIStreamPort *self)
{
    if (self == nullptr || !self->monitoringEnabled || self->context == nullptr ||
        self->context->monitoringProvider == nullptr || self->context->monitoringProvider->resourceStateChange == nullptr) {
        return;
    }
    self->context->monitoringProvider->resourceStateChange(self->context->monitoringProvider->providerData,
                                                           self->listenerContext.state, self->monitoringHandle);
}

// Only the result is written. After a failed transition the context still names the state that was
// aimed at, and the false result marks it as not reached.
void VOZUVIStreamPort_afterStateChange(VOZUVIStreamPort *self, DDS_Boolean result)
{
    self->listenerContext.result = result;
    const QEL_RoutingServiceEntityListener *listener = self->context != nullptr ? &self->context->entityListener : nullptr;
    if (listener != nullptr && listener->on_after_state_change != nullptr) {
        listener->on_after_state_change(listener->listener_data, &self->listenerContext);
    }
}

}  // extern "C"

namespace vozuvi_ports {

// Builds the port's identifier from the route's identifier plus the input or output collection and
// the port name, then fills the listener context. It does not clean up after a failed step;
// beginCreate calls finalizeResourceId for that.
bool initializeResourceId(VOZUVIStreamPort *port, const VOZUVICfgFileRouteStreamPort *configuration,
                          const RODIDAVEResourceIdentifier *routeResourceId, bool input)
{
    const char *name = configuration->parent.element != nullptr ? QELXMLUTILSObject_getName(configuration->parent.element)
                                                                : nullptr;
    // The && chain stops at the first failing step. The initialized mark is set inside it,
    // directly after the first step, so that a later failure still leaves finalizeResourceId
    // knowing that there is something to release.
    const bool ok = RODIDAVEResourceIdentifier_initialize(&port->resourceId, nullptr) &&
                    (port->resourceIdInitialized = DDS_BOOLEAN_TRUE) &&
                    (routeResourceId == nullptr || RODIDAVEResourceIdentifier_copy(&port->resourceId, routeResourceId)) &&
                    RODIDAVEResourceIdentifier_add_relative_resource(
                        &port->resourceId, input ? VOZUVI_STREAM_PORT_INPUT_COLLECTION : VOZUVI_STREAM_PORT_OUTPUT_COLLECTION,
                        orEmpty(name));
    if (!ok) {
        VOZUVIPortLog_error(&QEL_LOG_INIT_FAILURE_s, "resource identifier");
        return false;
    }
    port->listenerContext.entity_kind = input ? VOZUVI_STREAM_PORT_ENTITY_KIND_INPUT : VOZUVI_STREAM_PORT_ENTITY_KIND_OUTPUT;
    port->listenerContext.entity_name = RODIDAVEResourceIdentifier_get_fully_qualified_name(&port->resourceId);
    port->listenerContext.state = VOZUVI_ENTITY_STATE_DISABLED;
    port->listenerContext.result = DDS_BOOLEAN_FALSE;
    return true;
}

// The mark makes repeated calls harmless to the identifier. The entity name was obtained from the
// identifier and is cleared with it, so listeners must be notified before this.
void finalizeResourceId(VOZUVIStreamPort *port)
{
    if (port->resourceIdInitialized) {
        RODIDAVEResourceIdentifier_finalize(&port->resourceId);
        port->resourceIdInitialized = DDS_BOOLEAN_FALSE;
    }
    port->listenerContext.entity_name = nullptr;
}

namespace {
// The slot is a pointer to a member of the listener, so one function with one set of null checks
// serves the four create and delete callbacks.
void notify(VOZUVIStreamPort *port, QEL_RoutingServiceEntityListener_EntityCallback QEL_RoutingServiceEntityListener::*slot)
{
    if (port->context == nullptr) {
        return;
    }
    const QEL_RoutingServiceEntityListener &listener = port->context->entityListener;
    if (listener.*slot != nullptr) {
        (listener.*slot)(listener.listener_data, &port->listenerContext);
    }
}
}  // namespace

// Needs the context and entity name set by beginCreate; the result field is still false at this
// point.
void notifyBeforeCreate(VOZUVIStreamPort *port) { notify(port, &QEL_RoutingServiceEntityListener::on_before_create); }

void notifyAfterCreate(VOZUVIStreamPort *port, bool result)
{
    // Stored before the callback, since the listener reads the outcome from the context.
    port->listenerContext.result = result ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    notify(port, &QEL_RoutingServiceEntityListener::on_after_create);
}

void notifyBeforeDelete(VOZUVIStreamPort *port) { notify(port, &QEL_RoutingServiceEntityListener::on_before_delete); }

// Runs after finalize and still works because finalize keeps the context pointer and the listener
// context.
void notifyAfterDelete(VOZUVIStreamPort *port) { notify(port, &QEL_RoutingServiceEntityListener::on_after_delete); }

// Only the first transformation element is considered, in line with the single transformation a
// port can hold.
VOZUVICfgFileTransformation *firstTransformationOf(const VOZUVICfgFileRouteStreamPort *configuration)
{
    if (configuration->parent.element == nullptr) {
        return nullptr;
    }
    QELXMLUTILSObject *element = QELXMLUTILSObject_getFirstChildWithTag(configuration->parent.element, "transformation");
    return element != nullptr ? static_cast<VOZUVICfgFileTransformation *>(QELXMLUTILSObject_getUserData(element))
                              : nullptr;
}

// Adds to the port's sample and byte statistics. Samples are counted even when their size cannot
// be determined; the early returns below then leave only the byte count unchanged.
void countSamples(VOZUVIStreamPort *port, const QEL_RoutingServiceSample *samples, int count, SampleSource source)
{
    if (!port->monitoringEnabled || samples == nullptr || count <= 0) {
        return;
    }
    // The counts are read by the monitoring threads: added whole, once per call.
    __atomic_fetch_add(&port->sampleCount, (DDS_UnsignedLong)count, __ATOMIC_RELAXED);
    // The form of the samples: a writer's caller hands over what the output transformation takes
    // (when there is one), an input's adapter what the port's stream carries.
    const VOZUVITransformation *t = port->transformation;
    // If the chosen type is not known yet, the pointer is null and no bytes are added, because the
    // samples could not be read as dynamic data with confidence.
    const QEL_RoutingServiceTypeInfo *type =
        source == SampleSource::Writer && t != nullptr ? (t->inputTypeKnown ? &t->inputType : nullptr)
                                                       : (port->typeKnown ? &port->streamInfo.type_info : nullptr);
    if (type == nullptr || type->type_representation_kind != QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE) {
        return;
    }
    // Streams of builtin-topic records carry the records, not dynamic data: they are counted
    // without a size.
    if (DDS_BuiltinTopicData_topic_of_record_typeI(type->type_name) != nullptr) {
        return;
    }
    // Serialized samples come only from DDS inputs: an input of another adapter hands out dynamic
    // data alone. What reaches a writer may come from any input of its route; a dynamic data
    // object is larger than the mark of a serialized sample, so reading the mark stays inside it.
    bool maySerialize = false;
#ifdef OSPREL_WITH_DDS_ADAPTER
    maySerialize = source == SampleSource::Writer ||
                   (port->connection != nullptr && VOZUVIDdsAdapter_ownsConnection(port->connection->adapterConnection));
#endif
    DDS_UnsignedLong bytes = 0;
    for (int i = 0; i < count; ++i) {
        // A null entry adds no bytes, although it is included in the sample count added above.
        if (samples[i] == nullptr) {
            continue;
        }
        // A DDS input in pass-through hands out the samples as they arrived, not as dynamic data:
        // their length already counts the encapsulation header.
        const VESK_SerializedSample *serialized = nullptr;
#ifdef OSPREL_WITH_DDS_ADAPTER
        if (maySerialize) {
            serialized = VOZUVIDdsSample_getSerializedSample(samples[i]);
        }
#endif
        const auto *data = static_cast<const DDS_DynamicData *>(samples[i]);
        // The size of dynamic data is taken without the encapsulation header, so its 4 bytes are
        // added here; a serialized sample's length already includes them.
        const DDS_UnsignedLong size =
            serialized != nullptr ? serialized->length : DDS_DynamicData_get_serialized_size(data, DDS_BOOLEAN_FALSE) + 4;
        // Rounds each sample up to a multiple of 8. Dynamic data of 21 bytes becomes 25 with the
        // header and counts as 32, while a size of 16 stays 16.
        bytes += (size + 7u) & ~7u;
    }
    // The sum is built locally and added in one step, so a reader does not see a partly counted
    // batch of bytes.
    __atomic_fetch_add(&port->byteCount, bytes, __ATOMIC_RELAXED);
}

}  // namespace vozuvi_ports

namespace vozuvi_ports {

// Turns a missing connection or adapter name into an empty string, which callers can print or
// compare without a null test.
const char *adapterNameOf(const VOZUVIConnection *connection)
{
    return connection != nullptr && connection->adapterName != nullptr ? connection->adapterName : "";
}

// Matches by connection name within the session and returns the first hit. The result is null
// without a session or a match, and beginEnable then refuses to enable the port.
VOZUVISessionAdapterInfo *findAdapterInfo(const VOZUVIStreamPort *port)
{
    if (port->session == nullptr) {
        return nullptr;
    }
    const char *name = VOZUVIStreamPort_getConnectionName(port);
    for (VOZUVISessionAdapterInfo *info = port->session->adapterHead; info != nullptr; info = info->next) {
        if (sameText(info->connectionName, name)) {
            return info;
        }
    }
    return nullptr;
}

// Requests the shutdown through the hook if one is installed; otherwise the call has no effect.
void shutDown(VOZUVIServiceContext *context)
{
    if (context != nullptr && context->remoteShutdownHook.shutdown != nullptr) {
        context->remoteShutdownHook.shutdown(context->remoteShutdownHook.hook_data);
    }
}

// Runs a complete transition in one go, for steps with no work between the two callbacks.
// Monitoring is told in the middle, once the new state has been stored.
void setState(VOZUVIStreamPort *port, DDS_Long state, bool result)
{
    VOZUVIStreamPort_beforeStateChange(port, state);
    VOZUVIStreamPort_reportMonitoringState(port);
    VOZUVIStreamPort_afterStateChange(port, result ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE);
}

// First step of creation. The context is stored at once, because the notifications and the later
// steps read it from the port.
bool beginCreate(VOZUVIStreamPort *port, const VOZUVICfgFileRouteStreamPort *configuration,
                 const RODIDAVEResourceIdentifier *routeResourceId, bool input, VOZUVIServiceContext *context)
{
    port->context = context;
    // The comparison with DDS_BOOLEAN_FALSE turns any nonzero value into true before it meets the
    // bool. The test comes before the identifier is built, so this exit has nothing to release.
    if ((configuration->parent.input != DDS_BOOLEAN_FALSE) != input) {
        VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s,
                            input ? "Configuration is not an input" : "Configuration is not an output");
        return false;
    }
    if (!initializeResourceId(port, configuration, routeResourceId, input)) {
        // Releases an identifier that was initialized before a later step of its setup failed.
        finalizeResourceId(port);
        return false;
    }
    return true;
}

// Second step, after beginCreate. It sends the event before creation but not the one after it, on
// success or failure: notifyAfterCreate is a separate call, so that it can report the result of
// the whole creation.
bool initializeCreatedPort(VOZUVIStreamPort *port, VOZUVICfgFileRouteStreamPort *configuration,
                           struct VOZUVISession *session, struct VOZUVITopicRoute *route,
                           VOZUVIServiceContext *context)
{
    notifyBeforeCreate(port);
    if (!VOZUVIStreamPort_initialize(port, configuration, session, context)) {
        VOZUVIPortLog_error(&QEL_LOG_INIT_FAILURE_s, "parent stream port");
        return false;
    }
    // Set only after successful initialization; getTopicRoute returns this pointer.
    port->route = route;
    return true;
}

// Follows initializeCreatedPort, since loading reads the port's configuration. Having no
// transformation counts as success.
bool loadFirstTransformation(VOZUVIStreamPort *port, const VOZUVICfgFileRouteStreamPort *configuration,
                             VOZUVIServiceContext *context)
{
    VOZUVICfgFileTransformation *transformation = firstTransformationOf(configuration);
    if (transformation != nullptr &&
        !VOZUVIStreamPort_loadTransformation(port, transformation,
                                             context != nullptr ? context->pluginManager : nullptr)) {
        VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, "load transformation");
        return false;
    }
    return true;
}

// Opens the transition to enabled and checks what it needs. Null means failure, and the event that
// closes the transition has not been sent then; finishEnable with ok set to false sends it.
VOZUVISessionAdapterInfo *beginEnable(VOZUVIStreamPort *port, const char *typeMissingText,
                                      const QELLogMessageTemplate *transformationTemplate,
                                      const char *transformationText)
{
    VOZUVIStreamPort_beforeStateChange(port, VOZUVI_ENTITY_STATE_ENABLED);
    VOZUVISessionAdapterInfo *info = findAdapterInfo(port);
    if (info == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, "adapter information not found in Session");
        return nullptr;
    }
    // Checked before the transformation is enabled, so that it does not start with one of its
    // types missing.
    if (!VOZUVIStreamPort_hasCompleteType(port)) {
        VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, typeMissingText);
        return nullptr;
    }
    // The last check, so a missing adapter entry or type leaves the transformation disabled.
    if (port->transformation != nullptr && !VOZUVITransformation_enable(port->transformation)) {
        VOZUVIPortLog_error(transformationTemplate, transformationText);
        return nullptr;
    }
    return info;
}

// Closes the transition opened by beginEnable. On failure the listener gets a false result, and
// monitoring is not told of the enabled state.
DDS_Boolean finishEnable(VOZUVIStreamPort *port, bool ok, const char *adapterText)
{
    if (!ok) {
        VOZUVIPortLog_error(&QEL_LOG_CREATION_FAILURE_s, adapterText);
        VOZUVIStreamPort_afterStateChange(port, DDS_BOOLEAN_FALSE);
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIStreamPort_reportMonitoringState(port);
    VOZUVIStreamPort_afterStateChange(port, DDS_BOOLEAN_TRUE);
    // Starting is a second, separate transition: listeners first see enabled completed and then
    // started.
    setState(port, VOZUVI_ENTITY_STATE_STARTED, true);
    return DDS_BOOLEAN_TRUE;
}

// Mirrors finishEnable in reverse: the stop is a complete transition, while the one to disabled is
// only opened here and closed by finishDisable. The caller's own teardown belongs between the two
// calls.
void beginDisable(VOZUVIStreamPort *port)
{
    setState(port, VOZUVI_ENTITY_STATE_STOPPED, true);
    VOZUVIStreamPort_beforeStateChange(port, VOZUVI_ENTITY_STATE_DISABLED);
    VOZUVIStreamPort_reportMonitoringState(port);
}

DDS_Boolean finishDisable(VOZUVIStreamPort *port, bool ok)
{
    // The transformation is disabled even if the caller already reports a failure, so an earlier
    // error does not leave it enabled. Either failure makes the overall result false.
    if (port->transformation != nullptr && !VOZUVITransformation_disable(port->transformation)) {
        VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, "disable transformation");
        ok = false;
    }
    VOZUVIStreamPort_afterStateChange(port, ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE);
    return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// The order matters: the event after deletion still needs the entity name, which goes away with
// the resource identifier, so the identifier is released last.
void finalizeDisabledPort(VOZUVIStreamPort *port)
{
    notifyBeforeDelete(port);
    VOZUVIStreamPort_finalize(port);
    notifyAfterDelete(port);
    finalizeResourceId(port);
}

}  // namespace vozuvi_ports
