// Topic route: construction from the configuration, port readiness by creation mode, the state
// triples and their transitions, enable/disable/run/pause, stream updates and finalisation.
#include "vozuvi/service/topic_route.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "vesk/core/heap.h"
#include "vesk/xml/xmlutils.h"
#include "vozuvi/common/log.h"
#include "vozuvi/config/cfg_file_parser.h"
#include "vozuvi/config/cfg_file_routes.h"
#include "vozuvi/config/xml_values.h"
#include "vozuvi/service/processor.h"
#include "vozuvi/service/session.h"
#include "vozuvi/service/stream_reader.h"
#include "vozuvi/service/stream_writer.h"
#include "vozuvi/service/topic_route_update.h"
#include "topic_route_internal.h"
#include "intrusive_list.h"

using vozuvi_route::setState;
using vozuvi_route::stateOf;

extern "C" {

// Rows are the current state and columns the operation, both used as plain indexes, so their order
// must match the numbering of states and operations. Each state only moves within its own pair
// (0/1, 2/3 or 4/5), which lets one table serve the three variables of a triple. From enabled,
// started and running (0, 2, 4), STOP gives 0, 3, 5 and DISABLE gives 1, 3, 5, so stopping also
// pauses.
const DDS_Long VOZUVITopicRouteState_g_TRANSITIONS[6][6] = {
    /*              ENABLE  DISABLE STARTop STOP    RUN     PAUSE */
    /* ENABLED  */ {0, 1, 0, 0, 0, 0},
    /* DISABLED */ {0, 1, 1, 1, 1, 1},
    /* STARTED  */ {2, 3, 2, 3, 2, 2},
    /* STOPPED  */ {3, 3, 2, 3, 3, 3},
    /* RUNNING  */ {4, 5, 4, 5, 4, 5},
    /* PAUSED   */ {5, 5, 5, 5, 4, 5},
};

// Moves the three variables independently, and nothing here relates one to another: RUN applied to
// 0, 3, 5 gives 0, 3, 4, running while stopped. The callers therefore keep the order of
// operations. START applied to 0, 3, 5 gives 0, 2, 5, a started route that stays paused until RUN
// follows.
void VOZUVITopicRouteStateTriple_apply(VOZUVITopicRouteStateTriple *self, VOZUVITopicRouteStateOperation operation)
{
    // Each variable is read and written whole: the session's threads write the processed triple
    // while the thread that starts, runs or pauses the route reads it.
    for (DDS_Long *variable : {&self->enable, &self->start, &self->run}) {
        // Neither index is checked: the variable must already hold a state from 0 to 5, and the
        // operation must be one of the six columns.
        const DDS_Long next = VOZUVITopicRouteState_g_TRANSITIONS[stateOf(*variable)][operation];
        setState(*variable, next);
    }
}

}  // extern "C"

namespace {

// Both stream messages take the port name, then "publication" or "subscription", then the stream
// name.
const QELLogMessageTemplate kStreamMatched_sss = {0x021C0321, "%s matched %s stream=%s\n"};
const QELLogMessageTemplate kStreamLost_sss = {0x021C0322, "%s lost %s stream=%s\n"};
const QELLogMessageTemplate kTypeNotProvided_sss = {0x021C0323, "%s; topic route = '%s', connection = '%s', type name = '%s'"};

// Sets the triple to disabled, stopped and paused. Zeroed memory would not do, since 0 is the
// enabled row of the transition table and is no valid value for the start and run variables.
void resetTriple(VOZUVITopicRouteStateTriple *t)
{
    t->enable = VOZUVI_TOPIC_ROUTE_STATE_DISABLED;
    t->start = VOZUVI_TOPIC_ROUTE_STATE_STOPPED;
    t->run = VOZUVI_TOPIC_ROUTE_STATE_PAUSED;
}

void listAppend(VOZUVITopicRouteStreamPortInfoList *list, VOZUVITopicRouteStreamPortInfo *info)
{
    info->list = list;
    vozuvi_list::append(list->head, list->tail, list->count, info, &VOZUVITopicRouteStreamPortInfo::prev);
}

// Only unlinks the entry. The entry and its port stay allocated, and the caller goes on to destroy
// them.
void listRemove(VOZUVITopicRouteStreamPortInfoList *list, VOZUVITopicRouteStreamPortInfo *info)
{
    vozuvi_list::unlink(list->head, list->tail, list->count, info, &VOZUVITopicRouteStreamPortInfo::prev);
    info->list = nullptr;
}

VOZUVIStreamPort *portOf(const VOZUVITopicRouteStreamPortInfo *info)
{
    // The stored pointer is the address of the whole reader or writer, so this cast holds only
    // while the stream port is the first member of both structures.
    return static_cast<VOZUVIStreamPort *>(info->port);
}

bool hasType(const VOZUVITopicRouteStreamPortInfo *info)
{
    return VOZUVIStreamPort_hasCompleteType(portOf(info)) != 0;
}

// A port without a configuration yields -1, which matches no creation mode. Such a port is then
// neither ready to be enabled nor in need of being disabled by the two checks below.
DDS_Long creationMode(const VOZUVITopicRouteStreamPortInfo *info)
{
    const VOZUVIStreamPort *port = portOf(info);
    return port->configuration != nullptr ? port->configuration->parent.creationMode : -1;
}

// Gives the recorded domain match for the modes that depend on it and false for the rest. A false
// result for an immediate or route-match port means "not relevant", so callers must read it
// together with the mode.
bool domainCondition(const VOZUVITopicRouteStreamPortInfo *info)
{
    switch (creationMode(info)) {
    case VOZUVI_XML_CREATION_MODE_ON_DOMAIN_MATCH:
    case VOZUVI_XML_CREATION_MODE_ON_DOMAIN_OR_ROUTE_MATCH:
    case VOZUVI_XML_CREATION_MODE_ON_DOMAIN_AND_ROUTE_MATCH:
        return stateOf(info->domain_matched) != 0;
    default:
        return false;
    }
}

// Ports in these modes depend on the ports of the opposite side; for other modes the readiness
// checks skip walking that side.
bool routeRelated(DDS_Long mode)
{
    return mode == VOZUVI_XML_CREATION_MODE_ON_ROUTE_MATCH || mode == VOZUVI_XML_CREATION_MODE_ON_DOMAIN_OR_ROUTE_MATCH ||
           mode == VOZUVI_XML_CREATION_MODE_ON_DOMAIN_AND_ROUTE_MATCH;
}

const char *routeName(const VOZUVITopicRoute *self)
{
    return self->configuration != nullptr && self->configuration->parent.name != nullptr ? self->configuration->parent.name
                                                                                          : "";
}

// Queues one event for the route's processor and logs a failure. Port events carry the port entry
// as element, route events carry null. Callers change the requested state only after this
// succeeds, so a failed fire leaves the request as it was.
bool fire(VOZUVITopicRoute *self, DDS_Long kind, void *element, const char *failure)
{
    if (!VOZUVIProcessorEventScheduler_fireEvent(&self->scheduler, kind, element, nullptr)) {
        ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, failure);
        return false;
    }
    return true;
}

// Fires STARTED first, then either RUNNING or PAUSED, and moves the requested triple after each
// event. The processed triple is not touched here; it follows when the events are handled.
bool fireStart(VOZUVITopicRoute *self)
{
    if (!fire(self, QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_STARTED, nullptr, "fire STARTED event")) {
        return false;
    }
    VOZUVITopicRouteStateTriple_apply(&self->requested, VOZUVI_TOPIC_ROUTE_OPERATION_START);
    // A route that starts while its session is paused stays paused: resuming the session runs it.
    // Its processor is told so, as the processor of a route paused while it ran is: one that
    // learnt only that the route started would take it for running.
    if (self->session != nullptr && self->session->paused) {
        if (!fire(self, QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_PAUSED, nullptr, "fire PAUSED event")) {
            return false;
        }
        VOZUVITopicRouteStateTriple_apply(&self->requested, VOZUVI_TOPIC_ROUTE_OPERATION_PAUSE);
        return true;
    }
    // This refuses a route whose processed state is still disabled, which is why enable marks both
    // triples enabled before it looks for a start.
    if (!VOZUVITopicRoute_run(self)) {
        ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "run TopicRoute");
        return false;
    }
    return true;
}

// Releases a port that no longer belongs to the route (unlinked already).
void destroyPort(VOZUVITopicRouteStreamPortInfo *info)
{
    // The entry says which kind of port it holds and where it is, so it is freed last.
    if (info->isInput) {
        VOZUVIStreamReader_delete(static_cast<VOZUVIStreamReader *>(info->port));
    } else {
        VOZUVIStreamWriter_delete(static_cast<VOZUVIStreamWriter *>(info->port));
    }
    QELOsapiHeap_freeStructure(info);
}

// Wraps a port in a new entry at the end of the list. A port that is already listed is refused,
// since it would otherwise be deleted twice at teardown. On a null result the port still belongs
// to the caller.
VOZUVITopicRouteStreamPortInfo *addPortInfo(VOZUVITopicRouteStreamPortInfoList *list, void *port, bool input)
{
    for (VOZUVITopicRouteStreamPortInfo *i = list->head; i != nullptr; i = i->next) {
        if (i->port == port) {
            ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "StreamPort already in list");
            return nullptr;
        }
    }
    VOZUVITopicRouteStreamPortInfo *info = nullptr;
    if (!QELOsapiHeap_allocateStructure(&info, struct VOZUVITopicRouteStreamPortInfo)) {
        char text[128];
        std::snprintf(text, sizeof(text), "VOZUVITopicRouteStreamPortInfo object (size = %zu)",
                      sizeof(VOZUVITopicRouteStreamPortInfo));
        ROUTE_ERROR(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, text);
        ROUTE_ERROR(&QEL_LOG_CREATION_FAILURE_s, "VOZUVITopicRouteStreamPortInfo");
        return nullptr;
    }
    info->port = port;
    info->isInput = input ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    // Taken before the append, so the first port of a side gets index 0 and the second 1. Inputs
    // and outputs are numbered separately.
    info->index = list->count;
    listAppend(list, info);
    return info;
}

bool createInput(VOZUVITopicRoute *self, VOZUVICfgFileRouteStreamPort *configuration)
{
    if (!configuration->parent.input) {
        ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "Configuration is not an input");
        return false;
    }
    // The reader keeps working with the route's address as listener data and parent, so all ports
    // must be destroyed before the route structure is freed.
    VOZUVIStreamReaderUpperListener listener = {self, VOZUVITopicRoute_onDataAvailable};
    VOZUVIStreamReader *reader =
            VOZUVIStreamReader_new(configuration, &self->resourceId, self->session, self, &listener, self->context);
    if (reader == nullptr) {
        ROUTE_ERROR(&QEL_LOG_CREATION_FAILURE_s, "input");
        return false;
    }
    VOZUVITopicRouteStreamPortInfo *info = addPortInfo(&self->inputs, reader, true);
    if (info == nullptr) {
        ROUTE_ERROR(&QEL_LOG_ADD_FAILURE_s, "VOZUVITopicRouteStreamPortInfo");
        // The reader did not get into the list, so teardown would not find it and it has to be
        // deleted here.
        VOZUVIStreamReader_delete(reader);
        return false;
    }
    // Fills the handle through which the route implementation refers to this input. It copies the
    // route handle, so that handle must exist before ports are created.
    info->handle.input.reader = reader;
    info->handle.input.route = self->routeHandle;
    info->handle.input.portInfo = info;
    return true;
}

// Mirrors createInput for a writer and adds the fallback to the route's transformation.
bool createOutput(VOZUVITopicRoute *self, VOZUVICfgFileRouteStreamPort *configuration,
                  VOZUVICfgFileTransformation *routeTransformation)
{
    if (!configuration->parent.output) {
        ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "Configuration is not an output");
        return false;
    }
    VOZUVIStreamWriterUpperListener listener = {self, VOZUVITopicRoute_onOutputStreamRequestReceived};
    VOZUVIStreamWriter *writer =
            VOZUVIStreamWriter_new(configuration, &self->resourceId, self->session, self, &listener, self->context);
    if (writer == nullptr) {
        ROUTE_ERROR(&QEL_LOG_CREATION_FAILURE_s, "output");
        return false;
    }
    VOZUVITopicRouteStreamPortInfo *info = addPortInfo(&self->outputs, writer, false);
    if (info == nullptr) {
        ROUTE_ERROR(&QEL_LOG_ADD_FAILURE_s, "VOZUVITopicRouteStreamPortInfo");
        VOZUVIStreamWriter_delete(writer);
        return false;
    }
    info->handle.output.writer = writer;
    info->handle.output.route = self->routeHandle;
    info->handle.output.portInfo = info;
    // An output without a transformation of its own uses the route's.
    if (routeTransformation != nullptr && writer->parent.transformation == nullptr &&
        !VOZUVIStreamPort_loadTransformation(&writer->parent, routeTransformation, self->context->pluginManager)) {
        // The writer is already in the output list at this point, so it is not deleted here. The
        // caller fails and release destroys it with the other ports.
        ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "set route transformation to output");
        return false;
    }
    return true;
}

// Builds the route in dependency order and stops at the first failure, leaving whatever was built
// for release to tear down. It does not clean up itself. On success the route exists but is still
// disabled, stopped and paused, with its data events suspended.
bool initialize(VOZUVITopicRoute *self, VOZUVISession *session, VOZUVICfgFileTopicRoute *configuration,
                VOZUVIServiceContext *context)
{
    // Comes first because the activity and the listener context both use the identifier. A failure
    // here returns before any listener is told of a creation, so no "after" notification is owed.
    if (!vozuvi_route::initializeResourceId(&self->resourceId, session != nullptr ? &session->resourceId : nullptr,
                                            VOZUVI_ROUTE_RESOURCE_COLLECTION, configuration->parent.name)) {
        ROUTE_ERROR(&QEL_LOG_INIT_FAILURE_s, "resource identifier");
        return false;
    }
    self->context = context;
    vozuvi_route::Activity activity(context, &self->resourceId, "CREATE");
    self->listenerContext.entity_kind = 5;
    self->listenerContext.entity_name = RODIDAVEResourceIdentifier_get_fully_qualified_name(&self->resourceId);
    self->listenerContext.state = 2;
    vozuvi_route::notifySlot(context, &QEL_RoutingServiceEntityListener::on_before_create, &self->listenerContext);

    self->session = session;
    self->configuration = configuration;
    self->filterPropagationEnabled = configuration->parent.filterPropagationEnabled;
    resetTriple(&self->processed);
    resetTriple(&self->requested);

    // The loop body runs once; it exists so that a break from any step reaches the result
    // notification below, which has to follow the "before create" one on success and failure
    // alike.
    bool ok = false;
    do {
        if (!VOZUVIProcessorEventScheduler_initialize(&self->scheduler)) {
            ROUTE_ERROR(&QEL_LOG_INIT_FAILURE_s, "VOZUVIProcessorEventScheduler");
            break;
        }
        if (!VOZUVIProcessorEventScheduler_registerEventDataTypePlugin(
                    &self->scheduler, QEL_ROUTING_SERVICE_ROUTE_EVENT_OUTPUT_STREAM_REQUEST,
                    sizeof(QEL_RoutingServiceOutputStreamRequestStatus), vozuvi_route::initializeRequestStatus,
                    vozuvi_route::copyRequestStatus, vozuvi_route::finalizeRequestStatus)) {
            ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "register event data plug-in for output stream request event");
            break;
        }
        // Walks the whole numeric range between the two event kinds, so a kind numbered between
        // them is suspended too. The first failure ends the loop, and the same range is suspended
        // again on disable.
        bool suspended = true;
        for (DDS_Long kind = QEL_ROUTING_SERVICE_ROUTE_EVENT_DATA_ON_INPUTS;
             suspended && kind <= QEL_ROUTING_SERVICE_ROUTE_EVENT_WAKEUP; ++kind) {
            suspended = VOZUVIProcessorEventScheduler_suspendEvent(&self->scheduler, kind) != 0;
        }
        if (!suspended) {
            ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "suspend event");
            break;
        }
        self->conditionHandler.handler_data = self;
        self->conditionHandler.on_condition_triggered = VOZUVITopicRoute_onConditionTriggered;
        if (DDS_Condition_set_handler(VOZUVIProcessorEventScheduler_getCondition(&self->scheduler),
                                      &self->conditionHandler) != DDS_RETCODE_OK) {
            ROUTE_ERROR(&QEL_LOG_SET_FAILURE_s, "condition handler");
            break;
        }
        if (!VOZUVITopicRoute_enableMonitoring(self)) {
            ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "enable monitoring");
            break;
        }
        // Created ahead of the ports and the processor, since every port handle stores this
        // pointer and the processor is constructed with it.
        self->routeHandle = VOZUVIRoutingServiceRoute_new(self);
        if (self->routeHandle == nullptr) {
            ROUTE_ERROR(&QEL_LOG_CREATION_FAILURE_s, "VOZUVIRoutingServiceRoute");
            break;
        }
        // A break inside the port loops leaves only the inner loop, so this flag carries the
        // failure out to the enclosing block.
        bool portsOk = true;
        for (VOZUVICfgFileStreamPort *port = VOZUVICfgFileAbstractRoute_getFirstInputStreamPort(&configuration->parent);
             port != nullptr; port = VOZUVICfgFileAbstractRoute_getNextInputStreamPort(port)) {
            if (!createInput(self, reinterpret_cast<VOZUVICfgFileRouteStreamPort *>(port))) {
                ROUTE_ERROR(&QEL_LOG_CREATION_FAILURE_s, "route input");
                portsOk = false;
                break;
            }
        }
        if (!portsOk) {
            break;
        }
        // Looked up once and offered to each output; null means the route has no transformation to
        // fall back on.
        VOZUVICfgFileTransformation *routeTransformation = VOZUVICfgFileAbstractRoute_getXmlTransformation(&configuration->parent);
        for (VOZUVICfgFileStreamPort *port = VOZUVICfgFileAbstractRoute_getFirstOutputStreamPort(&configuration->parent);
             port != nullptr; port = VOZUVICfgFileAbstractRoute_getNextOutputStreamPort(port)) {
            if (!createOutput(self, reinterpret_cast<VOZUVICfgFileRouteStreamPort *>(port), routeTransformation)) {
                ROUTE_ERROR(&QEL_LOG_CREATION_FAILURE_s, "route output");
                portsOk = false;
                break;
            }
        }
        if (!portsOk) {
            break;
        }
        if (!VOZUVIRoutingServiceRoute_setupStreamPorts(self->routeHandle)) {
            ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "setup StreamPorts in route implementation");
            break;
        }
        // A processor set directly on the configuration wins over the one found in its XML. With
        // neither, the pointer stays null and creation fails just as if the constructor had
        // failed.
        VOZUVICfgFileProcessor *processorConfiguration = configuration->parent.processor != nullptr
                                                                 ? configuration->parent.processor
                                                                 : VOZUVICfgFileAbstractRoute_getXmlProcessor(&configuration->parent);
        self->processor = processorConfiguration != nullptr
                                  ? VOZUVIProcessor_new(self->routeHandle, processorConfiguration, context)
                                  : nullptr;
        if (self->processor == nullptr) {
            ROUTE_ERROR(&QEL_LOG_CREATION_FAILURE_s, "VOZUVIProcessor");
            break;
        }
        self->routeEvent.route = self->routeHandle;
        ok = true;
    } while (false);
    vozuvi_route::notifyResult(context, &QEL_RoutingServiceEntityListener::on_after_create, &self->listenerContext, ok);
    return ok;
}

// Removes the route from monitoring if it was registered and a provider can delete it. The handle
// is cleared even if the provider reports failure, so a second call has nothing to delete.
void deleteObservable(VOZUVITopicRoute *self)
{
    VOZUVIMonitoringProvider *provider = self->context != nullptr ? self->context->monitoringProvider : nullptr;
    if (self->monitoringHandle != nullptr && provider != nullptr && provider->deleteResource != nullptr &&
        !provider->deleteResource(provider->providerData, self->monitoringHandle)) {
        ROUTE_ERROR(&QEL_LOG_DESTRUCTION_FAILURE_s, "route observable");
    }
    self->monitoringHandle = nullptr;
    self->monitoringEnabled = DDS_BOOLEAN_FALSE;
}

// Tears down what construction built (no disable: nothing is enabled on these paths).
void release(VOZUVITopicRoute *self)
{
    // Must cope with a route that is only partly built, including one whose context was never set.
    // Ports and processor go before the route handle because both were given it.
    deleteObservable(self);
    while (self->inputs.head != nullptr) {
        VOZUVITopicRouteStreamPortInfo *info = self->inputs.head;
        listRemove(&self->inputs, info);
        destroyPort(info);
    }
    while (self->outputs.head != nullptr) {
        VOZUVITopicRouteStreamPortInfo *info = self->outputs.head;
        listRemove(&self->outputs, info);
        destroyPort(info);
    }
    VOZUVIProcessorEventScheduler_finalize(&self->scheduler);
    if (self->processor != nullptr) {
        VOZUVIProcessor_delete(self->processor);
        self->processor = nullptr;
    }
    VOZUVIRoutingServiceRoute_delete(self->routeHandle);
    self->routeHandle = nullptr;
}

// Deletes a configuration made by an auto route together with its route.
void deleteGeneratedConfiguration(VOZUVICfgFileTopicRoute *configuration)
{
    // The parser is found through the XML element of the configuration. Without an element or a
    // parser nothing can be removed, and the function only logs that.
    QELXMLUTILSObject *element = configuration->parent.element;
    VOZUVICfgFileParser *parser = element != nullptr ? VOZUVICfgFileParser_fromElement(element) : nullptr;
    if (parser == nullptr) {
        ROUTE_ERROR(&QEL_LOG_GET_FAILURE_s, "configuration parser of generated route");
        return;
    }
    bool locked = parser->domMutex != nullptr &&
                  QELOsapiSemaphore_take(parser->domMutex, nullptr) == QEL_OSAPI_SEMAPHORE_STATUS_OK;
    if (!locked) {
        ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "take XML DOM Mutex");
        ROUTE_ERROR(&QEL_LOG_FAILED_TO_LOCK_TEMPLATE, "XML DOM");
    }
    VOZUVICfgFileParser_removeElement(parser, element);
    // The mutex is given back only if the take above succeeded.
    if (locked && !QELOsapiSemaphore_give(parser->domMutex)) {
        ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "give XML DOM Mutex");
        ROUTE_ERROR(&QEL_LOG_FAILED_TO_UNLOCK_TEMPLATE, "XML DOM");
    }
}

bool portEnabled(const VOZUVITopicRouteStreamPortInfo *info)
{
    return info->isInput ? VOZUVIStreamReader_isEnabled(static_cast<VOZUVIStreamReader *>(info->port)) != 0
                         : VOZUVIStreamWriter_isEnabled(static_cast<VOZUVIStreamWriter *>(info->port)) != 0;
}

// Processes what is queued on the calling thread (routes outside a session's pool).
void drainInline(VOZUVITopicRoute *self)
{
    // Each round handles what is pending, and handling may queue more. The limit of 64 rounds
    // keeps a processor that queues a new event each time from looping here forever; disable
    // clears whatever remains afterwards.
    for (int i = 0; i < 64 && VOZUVIProcessorEventScheduler_getPendingCount(&self->scheduler) > 0; ++i) {
        VOZUVITopicRoute_onConditionTriggered(self, nullptr);
    }
}

// A route without a session has nothing to attach to and counts as attached.
bool attach(VOZUVITopicRoute *self)
{
    return self->session == nullptr || VOZUVISession_attachTopicRoute(self->session, self);
}

// Without a session no pool thread handles the route's events, so the stop and port-disable events
// just fired are handled here, before disable checks that the ports are really off.
bool detach(VOZUVITopicRoute *self)
{
    if (self->session == nullptr) {
        drainInline(self);
        return true;
    }
    return VOZUVISession_detachTopicRoute(self->session, self) != 0;
}

// Takes the first port off the list, so the list must not be empty. The result tells whether the
// disable worked; the port is destroyed in both cases.
bool deletePort(VOZUVITopicRoute *self, VOZUVITopicRouteStreamPortInfoList *list)
{
    VOZUVITopicRouteStreamPortInfo *info = list->head;
    // Has to come before the removal from the list, because the disable functions look the port up
    // in the route's lists and reject one they cannot find.
    bool ok = info->isInput ? VOZUVITopicRoute_disableInput(self, static_cast<VOZUVIStreamReader *>(info->port))
                            : VOZUVITopicRoute_disableOutput(self, static_cast<VOZUVIStreamWriter *>(info->port));
    if (!ok) {
        ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, info->isInput ? "disable input" : "disable output");
    }
    // The port leaves the list whatever its disable did, so finalisation always ends.
    listRemove(list, info);
    destroyPort(info);
    return ok;
}

}  // namespace

extern "C" {

// ---- Construction and finalisation ---------------------------------------------------------------

VOZUVITopicRoute *VOZUVITopicRoute_new(VOZUVISession *session, VOZUVICfgFileTopicRoute *configuration,
                                       VOZUVIServiceContext *context)
{
    if (configuration == nullptr || context == nullptr) {
        ROUTE_ERROR(&QEL_LOG_BAD_PARAMETER_s, configuration == nullptr ? "configuration" : "context");
        return nullptr;
    }
    VOZUVITopicRoute *self = nullptr;
    // The structure is used as zeroed memory: initialize can fail before it sets the context, and
    // release then reads the context, the monitoring handle and both list heads.
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVITopicRoute)) {
        ROUTE_ERROR(&QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d, (int)sizeof(VOZUVITopicRoute));
        return nullptr;
    }
    if (!initialize(self, session, configuration, context)) {
        release(self);
        // Release leaves the identifier alone, so it is finalized separately here, as it also is
        // at the end of finalize.
        RODIDAVEResourceIdentifier_finalize(&self->resourceId);
        ROUTE_ERROR(&QEL_LOG_INIT_FAILURE_s, "VOZUVITopicRoute object");
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return self;
}

// Disables the route and then tears it down, without freeing the structure. If disable fails
// nothing is destroyed, and the caller still owns a route on which it can try again. A route that
// was never enabled passes the disable step at once.
DDS_Boolean VOZUVITopicRoute_finalize(VOZUVITopicRoute *self)
{
    if (self == nullptr) {
        ROUTE_ERROR(&QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    if (!VOZUVITopicRoute_disable(self)) {
        ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "disable TopicRoute");
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIServiceContext *context = self->context;
    {
        // This object holds the address of the resource identifier, so the enclosing block ends
        // its life before the identifier is finalized below.
        vozuvi_route::Activity activity(context, &self->resourceId, "DELETE");
        vozuvi_route::notifySlot(context, &QEL_RoutingServiceEntityListener::on_before_delete, &self->listenerContext);
        while (self->inputs.head != nullptr) {
            // The result is ignored on purpose of progress: the port is gone from the list either
            // way, which is what ends the loop.
            deletePort(self, &self->inputs);
        }
        while (self->outputs.head != nullptr) {
            deletePort(self, &self->outputs);
        }
        deleteObservable(self);
        VOZUVIProcessorEventScheduler_finalize(&self->scheduler);
        if (self->processor != nullptr) {
            VOZUVIProcessor_delete(self->processor);
            self->processor = nullptr;
        }
        VOZUVIRoutingServiceRoute_delete(self->routeHandle);
        self->routeHandle = nullptr;
        vozuvi_route::notifyResult(context, &QEL_RoutingServiceEntityListener::on_after_delete, &self->listenerContext,
                                   true);
        // Comes after the ports and the processor are gone, as they were created from this
        // configuration. Only a generated configuration is removed; any other outlives the route.
        // Once the pointer is cleared, the route's name reads as an empty string.
        if (self->configuration != nullptr && self->configuration->generated) {
            deleteGeneratedConfiguration(self->configuration);
        }
        self->configuration = nullptr;
    }
    RODIDAVEResourceIdentifier_finalize(&self->resourceId);
    return DDS_BOOLEAN_TRUE;
}

// Frees the structure only after a successful finalize. On false the pointer is still valid and
// still the caller's to delete.
DDS_Boolean VOZUVITopicRoute_delete(VOZUVITopicRoute *self)
{
    if (!VOZUVITopicRoute_finalize(self)) {
        return DDS_BOOLEAN_FALSE;
    }
    QELOsapiHeap_freeStructure(self);
    return DDS_BOOLEAN_TRUE;
}

// ---- Port readiness -------------------------------------------------------------------------------

DDS_Boolean VOZUVITopicRouteStreamPortInfo_isReadyToEnableStreamPort(const VOZUVITopicRouteStreamPortInfo *self,
                                                                     const VOZUVITopicRouteStreamPortInfoList *otherSide)
{
    // A port without a complete type is not ready in any mode, immediate included.
    if (self == nullptr || !hasType(self)) {
        return DDS_BOOLEAN_FALSE;
    }
    DDS_Long mode = creationMode(self);
    bool domain = domainCondition(self);
    bool routeCondition = true;
    // Each port of the other side is checked with a null list, which stops the recursion after one
    // level; otherwise two route-match ports would ask each other endlessly. Checked that way, a
    // route-match port needs only its type. For example, a route-match input becomes ready when
    // its on-domain output has a type and a domain match. An empty other side counts as fulfilled.
    if (routeRelated(mode) && otherSide != nullptr) {
        for (const VOZUVITopicRouteStreamPortInfo *other = otherSide->head; other != nullptr; other = other->next) {
            if (!VOZUVITopicRouteStreamPortInfo_isReadyToEnableStreamPort(other, nullptr)) {
                routeCondition = false;
                break;
            }
        }
    }
    bool ready = false;
    switch (mode) {
    case VOZUVI_XML_CREATION_MODE_IMMEDIATE: ready = true; break;
    case VOZUVI_XML_CREATION_MODE_ON_DOMAIN_MATCH: ready = domain; break;
    case VOZUVI_XML_CREATION_MODE_ON_ROUTE_MATCH: ready = routeCondition; break;
    case VOZUVI_XML_CREATION_MODE_ON_DOMAIN_OR_ROUTE_MATCH: ready = domain || routeCondition; break;
    case VOZUVI_XML_CREATION_MODE_ON_DOMAIN_AND_ROUTE_MATCH: ready = domain && routeCondition; break;
    default: ready = false; break;
    }
    return ready ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Tells whether a condition the port relied on has gone. It is not the plain opposite of
// readiness: an immediate port does not need disabling here, and the port's own lack of a type is
// not looked at, so updateStateI tests that separately.
DDS_Boolean VOZUVITopicRouteStreamPortInfo_needToDisableStreamPort(const VOZUVITopicRouteStreamPortInfo *self,
                                                                   const VOZUVITopicRouteStreamPortInfoList *otherSide)
{
    if (self == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    DDS_Long mode = creationMode(self);
    bool domain = domainCondition(self);
    bool broken = false;
    if (routeRelated(mode) && otherSide != nullptr) {
        for (const VOZUVITopicRouteStreamPortInfo *other = otherSide->head; other != nullptr; other = other->next) {
            // The null list again limits the check to one level. The other port breaks the route
            // if it has no type or if its own domain condition fails; a pure route-match port is
            // judged by its type alone.
            if (!hasType(other) || VOZUVITopicRouteStreamPortInfo_needToDisableStreamPort(other, nullptr)) {
                broken = true;
                break;
            }
        }
    }
    bool need = false;
    switch (mode) {
    case VOZUVI_XML_CREATION_MODE_ON_DOMAIN_MATCH: need = !domain; break;
    case VOZUVI_XML_CREATION_MODE_ON_ROUTE_MATCH: need = broken; break;
    // Either condition is enough to keep the port, so both must be gone. With the domain match
    // lost but the other side intact, this is true && false, and the port stays enabled.
    case VOZUVI_XML_CREATION_MODE_ON_DOMAIN_OR_ROUTE_MATCH: need = !domain && broken; break;
    case VOZUVI_XML_CREATION_MODE_ON_DOMAIN_AND_ROUTE_MATCH: need = !domain || broken; break;
    default: need = false; break;
    }
    return need ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// ---- State ------------------------------------------------------------------------------------------

DDS_Boolean VOZUVITopicRoute_isEnabled(const VOZUVITopicRoute *self)
{
    // Reads the processed triple, not the requested one, and a null route counts as not enabled.
    return self != nullptr && stateOf(self->processed.enable) == VOZUVI_TOPIC_ROUTE_STATE_ENABLED ? DDS_BOOLEAN_TRUE
                                                                                                : DDS_BOOLEAN_FALSE;
}

// Compares each port's conditions with what was last requested and fires the events that close the
// gap: stop and disable for ports that lost a condition, enable for ports that became ready, and a
// start once all ports are ready. With force set, all ports are treated as lost, which is how
// disable stops the route. It must run after a stream update for a new match to take effect.
DDS_Boolean VOZUVITopicRoute_updateStateI(VOZUVITopicRoute *self, DDS_Boolean force)
{
    if (self == nullptr) {
        ROUTE_ERROR(&QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    // Pairs each list with its opposite and its event kinds, so that one loop serves inputs and
    // outputs.
    struct Side {
        VOZUVITopicRouteStreamPortInfoList *list;
        VOZUVITopicRouteStreamPortInfoList *other;
        DDS_Long enabledKind;
        DDS_Long disabledKind;
    } sides[2] = {
        {&self->inputs, &self->outputs, QEL_ROUTING_SERVICE_ROUTE_EVENT_INPUT_ENABLED,
         QEL_ROUTING_SERVICE_ROUTE_EVENT_INPUT_DISABLED},
        {&self->outputs, &self->inputs, QEL_ROUTING_SERVICE_ROUTE_EVENT_OUTPUT_ENABLED,
         QEL_ROUTING_SERVICE_ROUTE_EVENT_OUTPUT_DISABLED},
    };
    DDS_Long ready = 0;
    for (const Side &side : sides) {
        for (VOZUVITopicRouteStreamPortInfo *info = side.list->head; info != nullptr; info = info->next) {
            bool typed = hasType(info);
            if (force || !typed || VOZUVITopicRouteStreamPortInfo_needToDisableStreamPort(info, side.other)) {
                // A port that is neither active nor asked to become so needs no event, which keeps
                // repeated updates from firing again for ports that are already off.
                if (stateOf(info->active) || stateOf(info->enable_requested)) {
                    setState(info->enable_requested, 0);
                    // The route is stopped before the port's DISABLED event is fired, so the
                    // processor is told to stop while the port is still there.
                    if (!VOZUVITopicRoute_fireStop(self)) {
                        ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "check for stop");
                        return DDS_BOOLEAN_FALSE;
                    }
                    if (!fire(self, side.disabledKind, info, "fire DISABLED event")) {
                        return DDS_BOOLEAN_FALSE;
                    }
                }
            } else if (VOZUVITopicRouteStreamPortInfo_isReadyToEnableStreamPort(info, side.other)) {
                // Counted whether or not an event is due, since the start decision below needs the
                // number of all ready ports, including those enabled earlier.
                ++ready;
                if (!(stateOf(info->active) && stateOf(info->enable_requested))) {
                    if (!fire(self, side.enabledKind, info, "fire ENABLED event")) {
                        return DDS_BOOLEAN_FALSE;
                    }
                    // Set only after the event was fired, so a failure leaves the port open for
                    // another attempt at the next update.
                    setState(info->enable_requested, 1);
                }
            }
        }
    }
    // The loop above stops a route through its ports, so a forced stop of a route without ports
    // needs its own call. Otherwise the start requires all ports: with one input ready and one
    // output not, 1 is not 2 and nothing starts. A route without ports has 0 equal to 0 and starts
    // at once.
    DDS_Long total = self->inputs.count + self->outputs.count;
    if (total == 0 && force) {
        if (!VOZUVITopicRoute_fireStop(self)) {
            ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "check for stop");
            return DDS_BOOLEAN_FALSE;
        }
    } else if (!force && ready == total &&
               !(stateOf(self->requested.start) == VOZUVI_TOPIC_ROUTE_STATE_STARTED &&
                 stateOf(self->processed.start) == VOZUVI_TOPIC_ROUTE_STATE_STARTED)) {
        if (!fireStart(self)) {
            ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "check for start");
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// Pauses the route and then fires STOPPED, so the processor sees the pause first.
DDS_Boolean VOZUVITopicRoute_fireStop(VOZUVITopicRoute *self)
{
    // Both triples must be out of the started state to skip the stop. A start that is requested
    // but not yet processed is therefore still followed by a stop.
    if (stateOf(self->requested.start) != VOZUVI_TOPIC_ROUTE_STATE_STARTED &&
        stateOf(self->processed.start) != VOZUVI_TOPIC_ROUTE_STATE_STARTED) {
        return DDS_BOOLEAN_TRUE;
    }
    if (!VOZUVITopicRoute_pause(self)) {
        ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "pause TopicRoute");
        return DDS_BOOLEAN_FALSE;
    }
    if (!fire(self, QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_STOPPED, nullptr, "fire STOPPED event")) {
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVITopicRouteStateTriple_apply(&self->requested, VOZUVI_TOPIC_ROUTE_OPERATION_STOP);
    return DDS_BOOLEAN_TRUE;
}

// Asks for the route to run; the processed triple changes when the event is handled. It checks
// that the route is enabled but not that it is started, so that order is the caller's.
DDS_Boolean VOZUVITopicRoute_run(VOZUVITopicRoute *self)
{
    if (self == nullptr) {
        ROUTE_ERROR(&QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    if (stateOf(self->processed.enable) == VOZUVI_TOPIC_ROUTE_STATE_DISABLED) {
        ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "topic route not enabled");
        return DDS_BOOLEAN_FALSE;
    }
    // Only when both triples say running is there nothing to do. If a pause was requested but not
    // yet processed, requested is 5 and processed 4, and the RUNNING event is still fired to
    // follow it.
    if (stateOf(self->requested.run) == VOZUVI_TOPIC_ROUTE_STATE_RUNNING &&
        stateOf(self->processed.run) == VOZUVI_TOPIC_ROUTE_STATE_RUNNING) {
        return DDS_BOOLEAN_TRUE;
    }
    if (!fire(self, QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_RUNNING, nullptr, "fire RUNNING event")) {
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVITopicRouteStateTriple_apply(&self->requested, VOZUVI_TOPIC_ROUTE_OPERATION_RUN);
    return DDS_BOOLEAN_TRUE;
}

// The counterpart of run, also refused on a disabled route. Disable therefore forces the stop
// while the route is still marked enabled.
DDS_Boolean VOZUVITopicRoute_pause(VOZUVITopicRoute *self)
{
    if (self == nullptr) {
        ROUTE_ERROR(&QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    if (stateOf(self->processed.enable) == VOZUVI_TOPIC_ROUTE_STATE_DISABLED) {
        ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "topic route is disabled");
        return DDS_BOOLEAN_FALSE;
    }
    // Here both triples must be out of the running state to skip the event. With a run requested
    // but not processed (4 and 5), the PAUSED event is still fired, so the queued run does not
    // have the last word.
    if (stateOf(self->requested.run) != VOZUVI_TOPIC_ROUTE_STATE_RUNNING &&
        stateOf(self->processed.run) != VOZUVI_TOPIC_ROUTE_STATE_RUNNING) {
        return DDS_BOOLEAN_TRUE;
    }
    if (!fire(self, QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_PAUSED, nullptr, "fire PAUSED event")) {
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVITopicRouteStateTriple_apply(&self->requested, VOZUVI_TOPIC_ROUTE_OPERATION_PAUSE);
    return DDS_BOOLEAN_TRUE;
}

// Enables the processor, attaches the route to its session and then checks whether ports can be
// enabled and the route started. Calling it on an enabled route does nothing and succeeds.
DDS_Boolean VOZUVITopicRoute_enable(VOZUVITopicRoute *self)
{
    if (self == nullptr) {
        ROUTE_ERROR(&QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    if (stateOf(self->processed.enable) == VOZUVI_TOPIC_ROUTE_STATE_ENABLED) {
        return DDS_BOOLEAN_TRUE;
    }
    {
        vozuvi_route::Activity activity(self->context, &self->resourceId, "ENABLE");
        vozuvi_route::beginStateChange(self->context, &self->listenerContext, 1);
        bool ok = true;
        // Precedes the attach, because session threads may handle the route's events once it is
        // attached and the processor must be ready for them.
        if (!VOZUVIProcessor_enable(self->processor)) {
            ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "enable processor");
            ok = false;
        } else if (!attach(self)) {
            ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "attach TopicRoute");
            ok = false;
        }
        if (ok) {
            // Enabling fires no event, so no handler would bring the processed triple up to date;
            // both are moved here together.
            VOZUVITopicRouteStateTriple_apply(&self->requested, VOZUVI_TOPIC_ROUTE_OPERATION_ENABLE);
            VOZUVITopicRouteStateTriple_apply(&self->processed, VOZUVI_TOPIC_ROUTE_OPERATION_ENABLE);
            vozuvi_route::reportMonitoringState(self, 1);
        }
        vozuvi_route::endStateChange(self->context, &self->listenerContext, ok);
        if (!ok) {
            return DDS_BOOLEAN_FALSE;
        }
    }
    // Comes after the processed state is enabled, as a start would otherwise be refused by run. If
    // it fails, the call returns false although the route remains enabled and attached.
    if (!VOZUVITopicRoute_updateStateI(self, DDS_BOOLEAN_FALSE)) {
        ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "update state");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Stops the route, detaches it, verifies that its ports are off, clears the queues and resets all
// state. Up to that verification a failure leaves the route marked enabled, so disable can be
// called again.
DDS_Boolean VOZUVITopicRoute_disable(VOZUVITopicRoute *self)
{
    if (self == nullptr) {
        ROUTE_ERROR(&QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    if (stateOf(self->processed.enable) == VOZUVI_TOPIC_ROUTE_STATE_DISABLED) {
        return DDS_BOOLEAN_TRUE;
    }
    // Has to run while the route is still marked enabled, since the pause it leads to is refused
    // on a disabled one.
    if (!VOZUVITopicRoute_updateStateI(self, DDS_BOOLEAN_TRUE)) {
        ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "force stop TopicRoute");
        return DDS_BOOLEAN_FALSE;
    }
    // The events fired above must have been handled by the time this returns, because the ports
    // are inspected next.
    if (!detach(self)) {
        ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "detach TopicRoute");
        return DDS_BOOLEAN_FALSE;
    }
    vozuvi_route::Activity activity(self->context, &self->resourceId, "DISABLE");
    vozuvi_route::beginStateChange(self->context, &self->listenerContext, 2);
    vozuvi_route::reportMonitoringState(self, 2);
    // Keeps the text of the first problem found, which also ends both loops; outputs are not
    // inspected once an input is still enabled.
    const char *stillEnabled = nullptr;
    for (VOZUVITopicRouteStreamPortInfo *info = self->inputs.head; stillEnabled == nullptr && info != nullptr;
         info = info->next) {
        if (portEnabled(info)) {
            stillEnabled = "inputs still enabled";
        }
    }
    for (VOZUVITopicRouteStreamPortInfo *info = self->outputs.head; stillEnabled == nullptr && info != nullptr;
         info = info->next) {
        if (portEnabled(info)) {
            stillEnabled = "outputs still enabled";
        }
    }
    if (stillEnabled != nullptr) {
        ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, stillEnabled);
        vozuvi_route::endStateChange(self->context, &self->listenerContext, false);
        // The route remains marked enabled, so it is attached again to let its events be handled
        // until the next attempt.
        if (!attach(self)) {
            ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "attach TopicRoute");
        }
        return DDS_BOOLEAN_FALSE;
    }
    bool ok = true;
    // Left-over events belong to the run that has just ended and must not reach the processor
    // after the route is enabled again.
    if (!VOZUVIProcessorEventScheduler_clearPendingQueue(&self->scheduler)) {
        ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "remove unprocessed fired events");
        ok = false;
    }
    if (!VOZUVIProcessorEventScheduler_clearSuspendedQueue(&self->scheduler)) {
        ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "remove unprocessed suspended events");
        ok = false;
    }
    // Both triples go to 1, 3, 5. From here on the route counts as disabled even if a step fails
    // and the call returns false, so a second call succeeds at once.
    VOZUVITopicRouteStateTriple_apply(&self->requested, VOZUVI_TOPIC_ROUTE_OPERATION_DISABLE);
    VOZUVITopicRouteStateTriple_apply(&self->processed, VOZUVI_TOPIC_ROUTE_OPERATION_DISABLE);
    // Data and periodic events wait again until the route runs.
    for (DDS_Long kind = QEL_ROUTING_SERVICE_ROUTE_EVENT_DATA_ON_INPUTS; kind <= QEL_ROUTING_SERVICE_ROUTE_EVENT_WAKEUP;
         ++kind) {
        VOZUVIProcessorEventScheduler_suspendEvent(&self->scheduler, kind);
    }
    // With both flags at zero, the next enable fires ENABLED again for each ready port. The domain
    // match is deliberately left alone: it reflects discovery, not the route's state, and lets
    // on-domain ports become ready without a new stream update.
    for (VOZUVITopicRouteStreamPortInfo *info = self->inputs.head; info != nullptr; info = info->next) {
        setState(info->active, 0);
        setState(info->enable_requested, 0);
    }
    for (VOZUVITopicRouteStreamPortInfo *info = self->outputs.head; info != nullptr; info = info->next) {
        setState(info->active, 0);
        setState(info->enable_requested, 0);
    }
    if (!VOZUVIProcessor_disable(self->processor)) {
        ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "disable processor");
        ok = false;
    }
    vozuvi_route::endStateChange(self->context, &self->listenerContext, ok);
    return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// ---- Ports ------------------------------------------------------------------------------------------

VOZUVITopicRouteStreamPortInfo *VOZUVITopicRoute_findPortInfo(const VOZUVITopicRoute *self, const void *port)
{
    // Looks up a port by address, inputs first. As the result may come from either side, callers
    // that need one kind must test isInput.
    if (self == nullptr || port == nullptr) {
        return nullptr;
    }
    for (VOZUVITopicRouteStreamPortInfo *info = self->inputs.head; info != nullptr; info = info->next) {
        if (info->port == port) {
            return info;
        }
    }
    for (VOZUVITopicRouteStreamPortInfo *info = self->outputs.head; info != nullptr; info = info->next) {
        if (info->port == port) {
            return info;
        }
    }
    return nullptr;
}

// Disables the reader itself without firing events or changing the route's state. An input that is
// already off counts as success, and a null route or port is reported as not belonging.
DDS_Boolean VOZUVITopicRoute_disableInput(VOZUVITopicRoute *self, VOZUVIStreamReader *input)
{
    VOZUVITopicRouteStreamPortInfo *info = VOZUVITopicRoute_findPortInfo(self, input);
    if (info == nullptr || !info->isInput) {
        ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "input does not belong to this TopicRoute");
        return DDS_BOOLEAN_FALSE;
    }
    if (!VOZUVIStreamReader_isEnabled(input)) {
        return DDS_BOOLEAN_TRUE;
    }
    if (!VOZUVIStreamReader_disable(input)) {
        ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "disable stream reader");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// The same contract as disableInput, for a writer.
DDS_Boolean VOZUVITopicRoute_disableOutput(VOZUVITopicRoute *self, VOZUVIStreamWriter *output)
{
    VOZUVITopicRouteStreamPortInfo *info = VOZUVITopicRoute_findPortInfo(self, output);
    if (info == nullptr || info->isInput) {
        ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "output does not belong to this TopicRoute");
        return DDS_BOOLEAN_FALSE;
    }
    if (!VOZUVIStreamWriter_isEnabled(output)) {
        return DDS_BOOLEAN_TRUE;
    }
    if (!VOZUVIStreamWriter_disable(output)) {
        ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "disable stream writer");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// ---- Stream discovery ----------------------------------------------------------------------------------

}  // extern "C"

namespace {

// Offers the type found with a stream to the ports on both sides. With routeTypes set, ports on
// other connections get it too, so a type discovered at the input can complete an output; without
// it, only ports on the same connection do.
void provideTypeToPorts(VOZUVITopicRoute *self, const QEL_RoutingServiceStreamInfo *streamInfo, const char *connectionName)
{
    bool routeTypes = self->configuration->parent.routeTypes != 0;
    for (int side = 0; side < 2; ++side) {
        VOZUVITopicRouteStreamPortInfoList *list = side == 0 ? &self->inputs : &self->outputs;
        for (VOZUVITopicRouteStreamPortInfo *info = list->head; info != nullptr; info = info->next) {
            VOZUVIStreamPort *port = portOf(info);
            const char *portConnection = VOZUVIStreamPort_getConnectionName(port);
            if (!routeTypes && (portConnection == nullptr || std::strcmp(portConnection, connectionName) != 0)) {
                continue;
            }
            // A fresh shallow copy for each port, so a change to its fields reaches neither the
            // caller's stream information nor the next port.
            QEL_RoutingServiceTypeInfo typeInfo = streamInfo->type_info;
            if (!VOZUVIStreamPort_provideTypeInformation(port, &typeInfo, connectionName,
                                                         routeTypes ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE,
                                                         DDS_BOOLEAN_TRUE)) {
                // Failure is only a warning. A port left without a complete type simply does not
                // become ready, and a later stream may still supply it.
                VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &kTypeNotProvided_sss,
                               side == 0 ? "Could not provide all type information for Input"
                                         : "Could not provide all type information for Output",
                               routeName(self), connectionName,
                               streamInfo->type_info.type_name != nullptr ? streamInfo->type_info.type_name : "");
            }
        }
    }
}

// A port without a configuration has no partitions to restrict it and accepts any stream.
bool partitionsMatch(const VOZUVIStreamPort *port, const QEL_RoutingServiceStreamInfo *streamInfo)
{
    const VOZUVICfgFileStreamPort *cfg = port->configuration != nullptr ? &port->configuration->parent : nullptr;
    if (cfg == nullptr) {
        return true;
    }
    // Borrows the configuration's name array instead of copying it, so this sequence must not be
    // finalized.
    QEL_RoutingServiceStringSeq configured = {cfg->partitionNames, cfg->partitionCount, cfg->partitionCapacity};
    return VOZUVIUtils_hasMatchingPartition(&configured, &streamInfo->partition) != 0;
}

// Passes on the stream's type and records for each matching port whether its domain match holds.
// It fires no route events; ports react at the next updateStateI. The result is true on all paths,
// even for null arguments, which are only logged.
DDS_Boolean onStreamUpdate(VOZUVITopicRoute *self, const QEL_RoutingServiceStreamInfo *streamInfo,
                           const char *connectionName, bool input)
{
    if (self == nullptr || streamInfo == nullptr || connectionName == nullptr) {
        ROUTE_ERROR(&QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "stream");
        return DDS_BOOLEAN_TRUE;
    }
    // A stream that is going away supplies no type, but the loop below still runs for it to
    // withdraw the match.
    if (!streamInfo->disposed) {
        provideTypeToPorts(self, streamInfo, connectionName);
    }
    VOZUVITopicRouteStreamPortInfoList *list = input ? &self->inputs : &self->outputs;
    const char *word = input ? "publication" : "subscription";
    for (VOZUVITopicRouteStreamPortInfo *info = list->head; info != nullptr; info = info->next) {
        VOZUVIStreamPort *port = portOf(info);
        const char *portConnection = VOZUVIStreamPort_getConnectionName(port);
        // A port is concerned only if both connection and stream name are equal. A missing name on
        // either side skips the port and leaves its match as it was.
        if (portConnection == nullptr || std::strcmp(portConnection, connectionName) != 0 ||
            port->streamInfo.stream_name == nullptr || streamInfo->stream_name == nullptr ||
            std::strcmp(port->streamInfo.stream_name, streamInfo->stream_name) != 0) {
            continue;
        }
        // A disposed stream or one whose partitions no longer fit counts as lost. A port matched
        // earlier therefore drops to 0 when an update moves the stream to a partition outside its
        // configured ones.
        bool matches = !streamInfo->disposed && partitionsMatch(port, streamInfo);
        // Acts only on a change, so repeated updates for the same stream are not logged again.
        if (matches && !stateOf(info->domain_matched)) {
            setState(info->domain_matched, 1);
            VOZUVILog_local(VOZUVI_SUBMODULE_SERVICE, &kStreamMatched_sss, VOZUVIStreamPort_getName(port), word,
                            streamInfo->stream_name);
        } else if (!matches && stateOf(info->domain_matched)) {
            setState(info->domain_matched, 0);
            VOZUVILog_local(VOZUVI_SUBMODULE_SERVICE, &kStreamLost_sss, VOZUVIStreamPort_getName(port), word,
                            streamInfo->stream_name);
        }
    }
    return DDS_BOOLEAN_TRUE;
}

}  // namespace

extern "C" {

// Inputs read from the domain, so the streams matched here are publications.
DDS_Boolean VOZUVITopicRoute_onInputStreamUpdate(VOZUVITopicRoute *self, const QEL_RoutingServiceStreamInfo *streamInfo,
                                                 const char *connectionName)
{
    return onStreamUpdate(self, streamInfo, connectionName, true);
}

// Outputs write to the domain, so the streams matched here are subscriptions.
DDS_Boolean VOZUVITopicRoute_onOutputStreamUpdate(VOZUVITopicRoute *self, const QEL_RoutingServiceStreamInfo *streamInfo,
                                                  const char *connectionName)
{
    return onStreamUpdate(self, streamInfo, connectionName, false);
}

// ---- Accessors ----------------------------------------------------------------------------------------

DDS_Condition *VOZUVITopicRoute_getCondition(VOZUVITopicRoute *self)
{
    return self != nullptr ? VOZUVIProcessorEventScheduler_getCondition(&self->scheduler) : nullptr;
}

// Fires the event without looking at the route's state, so it is queued for a paused or disabled
// route as well. A null route is logged as a failed fire.
DDS_Boolean VOZUVITopicRoute_firePeriodicAction(VOZUVITopicRoute *self)
{
    if (self == nullptr ||
        !VOZUVIProcessorEventScheduler_fireEvent(&self->scheduler, QEL_ROUTING_SERVICE_ROUTE_EVENT_PERIODIC_ACTION,
                                                 nullptr, nullptr)) {
        ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "fire PERIODIC_ACTION event");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// A null route gives null, while a route without a configured name gives an empty string.
const char *VOZUVITopicRoute_getName(const VOZUVITopicRoute *self)
{
    return self != nullptr ? routeName(self) : nullptr;
}

// The name comes from the resource identifier built at construction, so it must not be asked for
// after finalize.
const char *VOZUVITopicRoute_getFullName(VOZUVITopicRoute *self)
{
    return self != nullptr ? RODIDAVEResourceIdentifier_get_fully_qualified_name(&self->resourceId) : nullptr;
}

}  // extern "C"
