// The monitoring provider of the routing service and the observables of its entities (service,
// domain route, session, auto route, route, input, output).
#include "vozuvi/monitoring/provider.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "vesk/core/heap.h"
#include "vozuvi/common/log.h"
#include "vozuvi/config/cfg_file_objects.h"
#include "vozuvi/config/cfg_file_parser.h"
#include "vozuvi/config/cfg_file_routes.h"
#include "vozuvi/monitoring/monitoring_service.h"
#include "vozuvi/monitoring/sampling.h"
#include "vozuvi/monitoring/statistics_calculator.h"
#include "vozuvi/service/auto_topic_route.h"
#include "vozuvi/service/connection.h"
#include "vozuvi/service/domain_route.h"
#include "vozuvi/service/service.h"
#include "vozuvi/service/session.h"
#include "vozuvi/service/stream_port.h"
#include "vozuvi/service/stream_reader.h"
#include "vozuvi/service/stream_writer.h"
#include "vozuvi/service/topic_route.h"
#include "RoutingServiceMonitoringSupport.h"
#ifdef OSPREL_WITH_DDS_ADAPTER
#include "vozuvi/ddsAdapter/dds_adapter.h"
#endif

using Config = QEL_RoutingService_Monitoring_Config;
using Event = QEL_RoutingService_Monitoring_Event;
using Periodic = QEL_RoutingService_Monitoring_Periodic;
using Metrics = QEL_Service_Monitoring_StatisticMetrics;

// The values are the monitoring type's own resource kinds, so a kind can be cast straight to the
// discriminator of the three samples.
enum ObservableKind {
    KIND_SERVICE = QEL_Service_Monitoring_ROUTING_SERVICE,
    KIND_DOMAIN_ROUTE = QEL_Service_Monitoring_ROUTING_DOMAIN_ROUTE,
    KIND_SESSION = QEL_Service_Monitoring_ROUTING_SESSION,
    KIND_AUTO_ROUTE = QEL_Service_Monitoring_ROUTING_AUTO_ROUTE,
    KIND_ROUTE = QEL_Service_Monitoring_ROUTING_ROUTE,
    KIND_INPUT = QEL_Service_Monitoring_ROUTING_INPUT,
    KIND_OUTPUT = QEL_Service_Monitoring_ROUTING_OUTPUT
};

// Slots of the rates array. The order matters: RATE_LATENCY is 4, so passing it as a count to
// resetRates covers just the four throughput slots before it. Inputs and outputs use slots 0 and 1
// for their own samples and bytes, whatever the direction.
enum { RATE_IN_SAMPLES = 0, RATE_IN_BYTES, RATE_OUT_SAMPLES, RATE_OUT_BYTES, RATE_LATENCY, RATE_COUNT };

// One node for each monitored entity. It can sit in three lists at once: the provider's list, its
// owner's children and the routes generated by an auto route. These links are changed with the
// monitorables area held.
struct VOZUVIObservable {
    // user_data points back to this observable, which makes the entry unique in the monitoring
    // service even though all observables share the same two callbacks.
    QEL_RoutingServiceMonitorable monitorable; // sample, publish, this
    VOZUVIMonitoringProviderImpl *provider;
    // Borrowed and read again at each configuration publication, so it must stay valid as long as
    // the observable.
    RODIDAVEResourceIdentifier *resourceId;    // the engine's
    // Borrowed as well. The periods are read through it at each use, so changed settings are seen
    // without a copy here.
    const VOZUVICfgFileEntityMonitoring *settings;
    // An ObservableKind. It decides how the configuration pointer is cast and which union member
    // of the samples is filled, so it must not change after creation.
    DDS_Long kind;
    DDS_Long state;
    // Also the mark of registration with the monitoring service: all zero means not registered.
    QELNtpTime startTime;
    void *configuration;                       // the entity's configuration object
    // Null for a service and for an entity whose parent has no observable at the moment. The
    // samples carry the owner's GUID in either case.
    VOZUVIObservable *owner;
    VOZUVIObservable *childHead;
    VOZUVIObservable *childTail;
    DDS_Long childCount;
    VOZUVIObservable *childPrev;
    VOZUVIObservable *childNext;
    VOZUVIObservable *providerPrev;
    VOZUVIObservable *providerNext;
    // The three samples are owned by the observable, refilled in place and written again, so a
    // field that is not set this time keeps its earlier value.
    Config *config;
    Event *event;
    Periodic *periodic;
    // These point into the periodic sample and are not allocations of their own. A slot the kind
    // does not use stays null.
    Metrics *rates[RATE_COUNT];                // kind-specific records of the periodic sample
    // service
    VOZUVIMonitorableApplication *application;
    // session
    VOZUVIMonitorableSession sessionMonitorable;
    // Points into the periodic sample too, and is set for sessions alone.
    QEL_Service_Monitoring_ThreadPoolPeriodic *threadPool;
    // auto route: generated routes; route: its auto route and link
    VOZUVIObservable *generatedHead;
    VOZUVIObservable *generatedTail;
    DDS_Long generatedCount;
    // Null unless this is a generated route whose auto route has an observable.
    VOZUVIObservable *autoRoute;
    VOZUVIObservable *generatedPrev;
    VOZUVIObservable *generatedNext;
    // route latency; port samples and bytes
    VOZUVIStatisticsCalculator calculators[2];
};

namespace {

// Every allocation option is on, so nested members exist from creation and keepRatePointers can
// take their addresses once. Members that do not apply, such as the transformation of a port
// without one, have to be destroyed before publishing.
const DDS_TypeAllocationParams_t kAllocAll = {DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE};

// Child elements with these tags are left out when an element is turned into XML text.
// VOZUVIMonitoringProviderImpl_xmlToString adds the extension tags its parser knows.
const char *const kEntityTags[] = {"domain_route", "participant", "connection", "session",    "route",
                                   "topic_route",  "auto_route",  "auto_topic_route", "input", "output",
                                   "dds_input",    "dds_output",  "processor",  "transformation"};

VOZUVIService *serviceOf(VOZUVIObservable *o) { return o->provider->service; }
VOZUVIServiceContext *contextOf(VOZUVIObservable *o) { return &o->provider->service->context; }

// Guards the lists, the calculators and the rate records shared by the monitoring threads and the
// engine. It must not be held while an entity is removed from the monitoring service or has its
// period changed, since those calls wait for callbacks that take it.
void lockArea(VOZUVIObservable *o) { VOZUVIServiceContext_lockMonitorables(contextOf(o)); }
void unlockArea(VOZUVIObservable *o) { VOZUVIServiceContext_unlockMonitorables(contextOf(o)); }

// Bounded text: a longer (or missing) text is logged and the field keeps what it held.
void copyBounded(char *field, const char *text, size_t max, const char *what)
{
    if (field == nullptr) {
        return;
    }
    const size_t n = text != nullptr ? strlen(text) : 0;
    // max leaves out the terminator, so the field needs max + 1 bytes: with 255, a text of 255
    // characters fits a field of 256 bytes and one of 256 is refused. A text is never cut short.
    if (text == nullptr || n > max) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_FAILED_TO_COPY_TEMPLATE, what);
        return;
    }
    memcpy(field, text, n + 1);
}

// Turns the 16 bytes of the key hash into four numbers that come out the same on any host: bytes
// 01 02 03 04 give 0x01020304.
void setKey(QEL_Service_BuiltinTopicKey *key, const DDS_InstanceHandle_t &handle)
{
    for (int i = 0; i < 4; ++i) {
        // Network order: the bytes as they are in the GUID, read most significant first.
        key->value[i] = (static_cast<DDS_UnsignedLong>(handle.keyHash.value[i * 4]) << 24) |
                        (static_cast<DDS_UnsignedLong>(handle.keyHash.value[i * 4 + 1]) << 16) |
                        (static_cast<DDS_UnsignedLong>(handle.keyHash.value[i * 4 + 2]) << 8) |
                        static_cast<DDS_UnsignedLong>(handle.keyHash.value[i * 4 + 3]);
    }
}

// Clears one record. A null record is accepted, because the variables inside a sample are reached
// through pointers that may be missing.
void resetRecord(VOZUVIObservable *o, Metrics *m)
{
    if (m == nullptr) {
        return;
    }
    QEL_RoutingServiceStatsCalculator_reset_variable(m);
    // Written after the reset, so that even a record without data carries the period it stands
    // for; 5 s gives 5000.
    m->period_ms = VOZUVIDuration_toMillisec(&o->settings->statusPublicationPeriod);
}

// Resets the first count slots. Unused slots are null and skipped, so RATE_COUNT is a valid count
// for kinds with fewer records.
void resetRates(VOZUVIObservable *o, int count)
{
    for (int i = 0; i < count; ++i) {
        resetRecord(o, o->rates[i]);
    }
}

// Adds one record to another. It works on top of what the target holds, so the target must be
// reset once before the first call of a period.
void combine(Metrics *into, const Metrics *from)
{
    if (into != nullptr && from != nullptr) {
        QEL_RoutingServiceStatsCalculator_aggregate(into, from);
    }
}

// Passes a missing variable on as a null record, which resetRecord and combine skip.
Metrics *metricsOf(QEL_Service_Monitoring_StatisticVariable *v)
{
    return v != nullptr ? &v->publication_period_metrics : nullptr;
}

// Writes one sample. The distribution indexes both the provider's topics and the name table below,
// so both rely on the order configuration, event, periodic. Without a writer it returns false and
// logs nothing.
bool publish(VOZUVIObservable *o, DDS_Long distribution, const void *sample)
{
    QEL_RoutingServiceMonitoringTopicHandle *topic = o->provider->topics[distribution];
    if (topic == nullptr || topic->writer == nullptr) {
        return false;
    }
    const DDS_ReturnCode_t rc = DDS_DataWriter_write_untypedI(topic->writer, sample, nullptr);
    if (rc != DDS_RETCODE_OK) {
        static const char *const kNames[] = {"CONFIG", "EVENT", "PERIODIC"};
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_sssd, "write monitoring data", " (", "retcode=",
                        static_cast<int>(rc));
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_ss, "publish distribution=", kNames[distribution]);
        return false;
    }
    return true;
}

// The configuration is an untyped pointer, so the kind alone selects the cast; the default case
// covers inputs and outputs.
QELXMLUTILSObject *elementOf(VOZUVIObservable *o)
{
    switch (o->kind) {
    case KIND_SERVICE:
        return static_cast<VOZUVICfgFileService *>(o->configuration)->element;
    case KIND_DOMAIN_ROUTE:
        return static_cast<VOZUVICfgFileDomainRoute *>(o->configuration)->element;
    case KIND_SESSION:
        return static_cast<VOZUVICfgFileSession *>(o->configuration)->element;
    case KIND_AUTO_ROUTE:
    case KIND_ROUTE:
        return static_cast<VOZUVICfgFileAbstractRoute *>(o->configuration)->element;
    default:
        return static_cast<VOZUVICfgFileStreamPort *>(o->configuration)->element;
    }
}

// Gives an empty text in place of null, so the result can go straight into a log call.
const char *nameOf(QELXMLUTILSObject *element)
{
    const char *name = element != nullptr ? QELXMLUTILSObject_getAttribute(element, "name") : nullptr;
    return name != nullptr ? name : "";
}

// The configuration member's common part: resource id (bounded) and XML text.
bool fillEntityConfig(VOZUVIObservable *o, char *resourceIdField, char **configurationField, const char *what)
{
    // A resource id that is too long is logged and does not stop the publication. A failure to
    // produce the XML text does.
    copyBounded(resourceIdField, RODIDAVEResourceIdentifier_to_string(o->resourceId), 2048, what);
    QELXMLUTILSObject *element = elementOf(o);
    if (!VOZUVIMonitoringProviderImpl_xmlToString(o->provider, configurationField, element)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_ss, "XML configuration for ", nameOf(element));
        return false;
    }
    return true;
}

// ---- Running entities ---------------------------------------------------------------------------

VOZUVIDomainRoute *runningDomainRoute(VOZUVIObservable *o)
{
    return VOZUVIDomainRoute_fromConfiguration(static_cast<VOZUVICfgFileDomainRoute *>(o->configuration));
}

VOZUVIStreamPort *runningPort(VOZUVIObservable *o)
{
    return VOZUVIStreamPort_fromConfiguration(static_cast<VOZUVICfgFileStreamPort *>(o->configuration));
}

// A count of a running port or route: its thread adds to it while the monitoring threads read it.
template <typename T>
T runningCount(const T &count)
{
    // Relaxed order makes each read whole but sets no order between two reads. A sample count and
    // a processing time read one after the other may thus belong to slightly different moments.
    return __atomic_load_n(&count, __ATOMIC_RELAXED);
}

// The running route: through one of its ports (every route has at least one).
VOZUVITopicRoute *runningRoute(VOZUVIObservable *o)
{
    auto *cfg = static_cast<VOZUVICfgFileAbstractRoute *>(o->configuration);
    // Stops at the first port that is running and attached to a route. Null means that no port is
    // up yet, and callers then skip their work.
    for (VOZUVICfgFileStreamPort *p = VOZUVICfgFileAbstractRoute_getFirstStreamPort(cfg); p != nullptr;
         p = VOZUVICfgFileAbstractRoute_getNextStreamPort(p)) {
        VOZUVIStreamPort *port = VOZUVIStreamPort_fromConfiguration(p);
        if (port != nullptr && port->route != nullptr) {
            return port->route;
        }
    }
    return nullptr;
}

// ---- Kind operations -------------------------------------------------------------------------------

void publishConfig(VOZUVIObservable *o)
{
    // The case for the kind fills its union member, and the sample is written only if all required
    // parts succeeded. On failure the topic keeps the configuration last written.
    auto &u = o->config->value._u;
    bool ok = true;
    switch (o->kind) {
    case KIND_SERVICE: {
        auto &c = u.routing_service;
        ok = fillEntityConfig(o, c.resource_id, &c.configuration, "resource id for service");
        break;
    }
    case KIND_DOMAIN_ROUTE: {
        auto &c = u.routing_domain_route;
        ok = fillEntityConfig(o, c.resource_id, &c.configuration, "resource id");
        auto *cfg = static_cast<VOZUVICfgFileDomainRoute *>(o->configuration);
        DDS_Long n = 0;
        for (VOZUVICfgFileAbstractConnection *conn = VOZUVICfgFileDomainRoute_getFirstAbstractConnection(cfg);
             ok && conn != nullptr; conn = VOZUVICfgFileDomainRoute_getNextAbstractConnection(conn)) {
            // Grows the sequence one element at a time, so three connections take it through
            // lengths 1, 2 and 3. The reference is fetched after the growth because growing may
            // move the elements.
            if (c.connections == nullptr ||
                !QEL_RoutingService_Monitoring_ConnectionConfigInfoSeq_ensure_length(c.connections, n + 1, n + 1)) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_SET_FAILURE_s, "length for connection info sequence");
                ok = false;
                break;
            }
            auto *info = QEL_RoutingService_Monitoring_ConnectionConfigInfoSeq_get_reference(c.connections, n);
            copyBounded(info->name, conn->name, 255, "connection info name");
            if (!VOZUVIMonitoringProviderImpl_xmlToString(o->provider, &info->configuration, conn->element)) {
                ok = false;
                break;
            }
            // The tag decides the class: a participant element is a DDS connection and any other
            // element is a generic one.
            const char *tag = QELXMLUTILSObject_getTagName(conn->element);
            info->class_ = tag != nullptr && strcmp(tag, "participant") == 0 ? QEL_RoutingService_Monitoring_DDS
                                                                            : QEL_RoutingService_Monitoring_GENERIC;
            // An absent plugin name is passed as an empty text. With null, copyBounded would log
            // an error and leave the name from an earlier publication in place.
            copyBounded(info->plugin_name, conn->pluginName != nullptr ? conn->pluginName : "", 255, "plugin name");
            ++n;
        }
        // Cuts the sequence to the connections found in this pass, so leftovers of a longer
        // earlier list are not sent. With no connection the length becomes 0.
        if (ok && c.connections != nullptr) {
            QEL_RoutingService_Monitoring_ConnectionConfigInfoSeq_set_length(c.connections, n);
        }
        break;
    }
    case KIND_SESSION: {
        auto &c = u.routing_session;
        ok = fillEntityConfig(o, c.resource_id, &c.configuration, "Resource id for session");
        break;
    }
    case KIND_AUTO_ROUTE: {
        auto &c = u.routing_auto_route;
        ok = fillEntityConfig(o, c.resource_id, &c.configuration, "resource id for auto route");
        auto *cfg = static_cast<VOZUVICfgFileAbstractRoute *>(o->configuration);
        // Only the first input and the first output are described. A missing one is skipped
        // without failing the publication.
        VOZUVICfgFileStreamPort *in = VOZUVICfgFileAbstractRoute_getFirstInputStreamPort(cfg);
        VOZUVICfgFileStreamPort *out = VOZUVICfgFileAbstractRoute_getFirstOutputStreamPort(cfg);
        if (ok && in != nullptr && c.input != nullptr) {
            ok = VOZUVIMonitoringProviderImpl_xmlToString(o->provider, &c.input->configuration, in->element) != 0;
        }
        if (ok && out != nullptr && c.output != nullptr) {
            ok = VOZUVIMonitoringProviderImpl_xmlToString(o->provider, &c.output->configuration, out->element) != 0;
        }
        break;
    }
    case KIND_ROUTE: {
        auto &c = u.routing_route;
        ok = fillEntityConfig(o, c.resource_id, &c.configuration, "resource id for route");
        break;
    }
    default: {
        // One body serves both directions by viewing either union member as a StreamPortConfig.
        // This holds only while the input and output types keep the same layout as that type.
        auto &c = *reinterpret_cast<QEL_RoutingService_Monitoring_StreamPortConfig *>(
            o->kind == KIND_INPUT ? static_cast<void *>(&u.routing_input) : static_cast<void *>(&u.routing_output));
        ok = fillEntityConfig(o, c.resource_id, &c.configuration, "resource id for stream port");
        auto *port = static_cast<VOZUVICfgFileRouteStreamPort *>(o->configuration);
        copyBounded(c.stream_name, port->streamName, 255, "stream name");
        copyBounded(c.registered_type_name, port->registeredTypeName, 255, "type name");
        copyBounded(c.connection_name, port->parent.connectionName, 255, "connection name");
        // The parsed settings hang on the XML element as user data. An element without them is
        // treated like a port that has no transformation.
        QELXMLUTILSObject *transformation =
            QELXMLUTILSObject_getFirstChildWithTag(port->parent.element, "transformation");
        auto *tcfg = transformation != nullptr
                         ? static_cast<VOZUVICfgFileTransformation *>(QELXMLUTILSObject_getUserData(transformation))
                         : nullptr;
        if (tcfg != nullptr) {
            // The member exists after creation but is destroyed below when the port has no
            // transformation, so it may have to be created again here.
            if (c.transformation == nullptr) {
                c.transformation = QEL_RoutingService_Monitoring_TransformationInfoPluginSupport_create_data();
            }
            if (c.transformation != nullptr) {
                copyBounded(c.transformation->plugin_name, tcfg->pluginName != nullptr ? tcfg->pluginName : "", 255,
                            "transformation plugin name");
                ok = ok && VOZUVIMonitoringProviderImpl_xmlToString(o->provider, &c.transformation->configuration,
                                                                    transformation);
            }
        } else if (c.transformation != nullptr) {
            // Left in place, the member made at creation would announce a transformation that the
            // port does not have.
            QEL_RoutingService_Monitoring_TransformationInfoPluginSupport_destroy_data(c.transformation);
            c.transformation = nullptr;
        }
        break;
    }
    }
    if (ok) {
        publish(o, QEL_Service_Monitoring_CONFIG, o->config);
    }
}

// Takes the state from the observable, so a caller must store the new state first. The sample is
// kept between calls, and parts that a case does not touch go out again with their old values.
void publishEvent(VOZUVIObservable *o)
{
    auto &u = o->event->value._u;
    switch (o->kind) {
    case KIND_SERVICE:
        u.routing_service.state = static_cast<QEL_Service_EntityStateKind>(o->state);
        break;
    case KIND_DOMAIN_ROUTE: {
        auto &e = u.routing_domain_route;
        e.state = static_cast<QEL_Service_EntityStateKind>(o->state);
        if (e.connections == nullptr) {
            break;
        }
        DDS_Long n = 0;
        // Connections are listed only while the domain route is started. In any other state n
        // stays 0 and the sequence is emptied below.
        if (o->state == VOZUVI_ENTITY_STATE_STARTED) {
            VOZUVIDomainRoute *route = runningDomainRoute(o);
            for (VOZUVIConnection *conn = route != nullptr ? route->connectionHead : nullptr; conn != nullptr;
                 conn = conn->next) {
                const char *tag = conn->configuration != nullptr ? QELXMLUTILSObject_getTagName(conn->configuration->element)
                                                                 : nullptr;
                // Connections other than participants are skipped here but listed in the
                // configuration, so positions can differ. With a generic connection first and a
                // participant second, the participant has index 1 in the configuration and 0 in
                // the event; the name links the two.
                if (tag == nullptr || strcmp(tag, "participant") != 0) {
                    continue;
                }
                if (!QEL_RoutingService_Monitoring_ConnectionEventInfoSeq_ensure_length(e.connections, n + 1, n + 1)) {
                    VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_SET_FAILURE_s, "length for connection info sequence");
                    // Leaves the function, not just the loop, so no event goes out with an
                    // incomplete list.
                    return;
                }
                auto *info = QEL_RoutingService_Monitoring_ConnectionEventInfoSeq_get_reference(e.connections, n);
                // Advanced before the key is looked up, so a participant without a valid handle is
                // still listed by name.
                ++n;
                copyBounded(info->name, conn->configuration->name, 255, "replace connection info name");
#ifdef OSPREL_WITH_DDS_ADAPTER
                DDS_DomainParticipant *participant =
                    conn->adapterConnection != nullptr
                        ? VOZUVIDdsConnection_getParticipant(VOZUVIDdsConnection_fromTable(conn->adapterConnection))
                        : nullptr;
                // The empty handle is zeroed and so not valid, which sends the case without a
                // participant to the error branch below.
                DDS_InstanceHandle_t handle = participant != nullptr
                                                  ? DDS_Entity_get_instance_handle(reinterpret_cast<DDS_Entity *>(participant))
                                                  : DDS_InstanceHandle_t{};
                if (!handle.isValid) {
                    VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INVALID_s, "handle");
                    VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "participant key");
                    continue;
                }
                if (info->participant_key == nullptr) {
                    info->participant_key = QEL_Service_BuiltinTopicKeyPluginSupport_create_data();
                }
                if (info->participant_key != nullptr) {
                    setKey(info->participant_key, handle);
                }
#endif
            }
        }
        QEL_RoutingService_Monitoring_ConnectionEventInfoSeq_set_length(e.connections, n);
        break;
    }
    case KIND_SESSION:
        u.routing_session.state = static_cast<QEL_Service_EntityStateKind>(o->state);
        break;
    case KIND_AUTO_ROUTE:
        u.routing_auto_route.state = static_cast<QEL_Service_EntityStateKind>(o->state);
        break;
    case KIND_ROUTE:
        u.routing_route.state = static_cast<QEL_Service_EntityStateKind>(o->state);
        break;
    default: {
        // The same approach as for the configuration: an output event is viewed as an InputEvent,
        // so both types must keep the same layout.
        auto &e = *reinterpret_cast<QEL_RoutingService_Monitoring_InputEvent *>(
            o->kind == KIND_INPUT ? static_cast<void *>(&u.routing_input) : static_cast<void *>(&u.routing_output));
        e.state = static_cast<QEL_Service_EntityStateKind>(o->state);
        auto *cfg = static_cast<VOZUVICfgFileStreamPort *>(o->configuration);
        // A DDS port reports its endpoint key along with its state. Other ports skip this part and
        // publish the state alone.
        if (cfg->ddsPort) {
            if (o->state == VOZUVI_ENTITY_STATE_STARTED || o->state == VOZUVI_ENTITY_STATE_STOPPED) {
                // For a DDS port a start or stop is recorded in the sample but not written.
                return;
            }
            // In a state other than enabled the event carries no key. This includes the first
            // event of a new observable, where the key made at creation is removed.
            if (o->state != VOZUVI_ENTITY_STATE_ENABLED) {
                if (e.endpoint_key != nullptr) {
                    QEL_Service_BuiltinTopicKeyPluginSupport_destroy_data(e.endpoint_key);
                    e.endpoint_key = nullptr;
                }
            } else {
#ifdef OSPREL_WITH_DDS_ADAPTER
                VOZUVIStreamPort *port = runningPort(o);
                DDS_Entity *entity = nullptr;
                // The reader or writer can be asked for only through a running port, its
                // connection and the adapter's own connection, so each link is checked first.
                if (port != nullptr && port->connection != nullptr && port->connection->adapterConnection != nullptr) {
                    // The kind was taken from the port configuration's input flag, so it tells
                    // which of the two concrete port types the running port is.
                    if (o->kind == KIND_INPUT) {
                        entity = reinterpret_cast<DDS_Entity *>(VOZUVIDdsStreamReader_getDataReader(
                            port->connection->adapterConnection, reinterpret_cast<VOZUVIStreamReader *>(port)->adapterReader));
                    } else {
                        entity = reinterpret_cast<DDS_Entity *>(VOZUVIDdsStreamWriter_getDataWriter(
                            port->connection->adapterConnection, reinterpret_cast<VOZUVIStreamWriter *>(port)->adapterWriter));
                    }
                }
                DDS_InstanceHandle_t handle = entity != nullptr ? DDS_Entity_get_instance_handle(entity) : DDS_InstanceHandle_t{};
                // Without a valid handle the error is logged and the event is still written with
                // its new state.
                if (!handle.isValid) {
                    VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INVALID_s, "handle");
                    VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s,
                                    o->kind == KIND_INPUT ? "endpoint key for input stream port"
                                                          : "endpoint key for output stream port");
                } else {
                    if (e.endpoint_key == nullptr) {
                        e.endpoint_key = QEL_Service_BuiltinTopicKeyPluginSupport_create_data();
                    }
                    if (e.endpoint_key != nullptr) {
                        setKey(e.endpoint_key, handle);
                    }
                }
#endif
            }
        }
        break;
    }
    }
    publish(o, QEL_Service_Monitoring_EVENT, o->event);
}

// Only feeds the calculators; the results leave through publishPeriodicObservable. Domain routes
// and auto routes have no measurements of their own and fall through to the default case.
void sampleObservable(void *userData, const QELNtpTime *now)
{
    auto *o = static_cast<VOZUVIObservable *>(userData);
    switch (o->kind) {
    case KIND_SERVICE:
        if (o->application != nullptr) {
            VOZUVIMonitorableApplication_sampleStatus(o->application, now);
        }
        break;
    case KIND_SESSION:
        VOZUVIMonitorableSession_sampleStatus(&o->sessionMonitorable, now);
        break;
    case KIND_ROUTE: {
        // The area is held from the lookup of the running route until its counters have been read.
        // The same holds for ports below.
        lockArea(o);
        VOZUVITopicRoute *route = runningRoute(o);
        if (route != nullptr) {
            // Latency is rated as processing time per written sample, so the sample total takes
            // the place that time has for ports. If the outputs go from 10 to 14 samples in all
            // while the processing time grows by 6000 microseconds, the step is 1500 microseconds
            // per sample.
            DDS_UnsignedLongLong total = 0;
            for (VOZUVITopicRouteStreamPortInfo *info = route->outputs.head; info != nullptr; info = info->next) {
                total += runningCount(static_cast<const VOZUVIStreamPort *>(info->port)->sampleCount);
            }
            // Nothing written since the reset: no latency to rate (a count of 0 would divide by
            // zero; the calculator ignores a count that does not move).
            if (total > 0) {
                VOZUVIStatisticsCalculator_update(&o->calculators[0],
                                                  static_cast<DDS_LongLong>(runningCount(route->statistics.processingTimeUsec)), total);
            }
        }
        unlockArea(o);
        break;
    }
    case KIND_INPUT:
    case KIND_OUTPUT: {
        // For ports the elapsed milliseconds are the count. 200 more samples over 100 ms make 2
        // per millisecond, published as 2000 per second.
        const DDS_LongLong ms = VOZUVINtpTime_toMillisec(now);
        lockArea(o);
        VOZUVIStreamPort *port = runningPort(o);
        if (port != nullptr) {
            VOZUVIStatisticsCalculator_update(&o->calculators[0], runningCount(port->sampleCount), static_cast<DDS_UnsignedLongLong>(ms));
            VOZUVIStatisticsCalculator_update(&o->calculators[1], runningCount(port->byteCount), static_cast<DDS_UnsignedLongLong>(ms));
        }
        unlockArea(o);
        break;
    }
    default:
        break;
    }
}

// A calculator read-out into a record; `scale` turns per-millisecond into per-second rates
// (1000) or microseconds into milliseconds (0.001).
void fillFromCalculator(VOZUVIObservable *o, Metrics *m, VOZUVIStatisticsCalculator *calculator, DDS_Long accumulator,
                        double scale, bool latency)
{
    // The snapshot has room for all records, but only the one at index accumulator is read, so
    // that index must be below VOZUVI_STATISTICS_RECORD_COUNT.
    VOZUVIStatistics snapshot[VOZUVI_STATISTICS_RECORD_COUNT];
    VOZUVIStatistics_initializeSnapshot(snapshot);
    VOZUVIStatisticsCalculator_takeSnapshot(calculator, snapshot, accumulator);
    const VOZUVIStatistics &r = snapshot[accumulator];
    m->period_ms = VOZUVIDuration_toMillisec(&o->settings->statusPublicationPeriod);
    // The count is the number of samples (rates) or of samples written (latency) in the period.
    m->count = latency ? static_cast<DDS_LongLong>(r.countSpan) : r.valueSum;
    if (r.countSpan == 0 && latency) {
        m->count = 0;
    }
    // With latency a mean of 2500 microseconds times 0.001 becomes 2.5 ms. With a port a mean of
    // 0.5 per millisecond times 1000 becomes 500 per second.
    m->mean = static_cast<float>(r.mean * scale);
    m->maximum = static_cast<float>(r.maximum * scale);
    // FLT_MAX stands for no minimum found. Multiplied by 1000 it would not fit a float, so it is
    // not copied and the field keeps what it held.
    if (r.minimum != static_cast<double>(FLT_MAX)) {
        m->minimum = static_cast<float>(r.minimum * scale);
    }
    // The variance is in squared units, so the root is taken before scaling: a variance of 4 gives
    // 2, and with a scale of 1000 the result is 2000. Scaling the variance first would give about
    // 63.
    m->std_dev = static_cast<float>(std::sqrt(r.variance) * scale);
}

// Fills the periodic sample for the period and writes it. Ports read their calculators, routes
// combine their ports, sessions and auto routes combine routes, and domain routes combine
// sessions. Each level uses the records its children last filled, so a change needs one
// publication per level to reach the top.
void publishPeriodicObservable(void *userData, const QELNtpTime *)
{
    auto *o = static_cast<VOZUVIObservable *>(userData);
    auto &u = o->periodic->value._u;
    const DDS_Duration_t &period = o->settings->statusPublicationPeriod;
    switch (o->kind) {
    case KIND_SERVICE: {
        auto &s = u.routing_service;
        if (o->application != nullptr && s.process != nullptr && s.host != nullptr) {
            // The array is positional: three process figures, then three host figures, in the
            // order that VOZUVIMonitorableApplication_takeSnapshot is handed them.
            Metrics *m[6] = {metricsOf(s.process->cpu_usage_percentage), metricsOf(s.process->physical_memory_kb),
                             metricsOf(s.process->total_memory_kb),      metricsOf(s.host->cpu_usage_percentage),
                             metricsOf(s.host->free_memory_kb),           metricsOf(s.host->free_swap_memory_kb)};
            for (Metrics *x : m) {
                resetRecord(o, x);
            }
            VOZUVIMonitorableApplication_takeSnapshot(o->application, &s.process->uptime_sec, &s.host->uptime_sec, m,
                                                      &period);
        }
        break;
    }
    case KIND_DOMAIN_ROUTE:
    case KIND_SESSION:
    case KIND_AUTO_ROUTE: {
        lockArea(o);
        // The thread figures come from the session's own monitorable and not from its children, so
        // they are taken apart from the sums below.
        if (o->kind == KIND_SESSION && o->threadPool != nullptr && o->threadPool->threads != nullptr) {
            VOZUVIMonitorableSession_takeSnapshot(&o->sessionMonitorable, o->threadPool->threads, &period);
        }
        // Without this reset each period would be added on top of the totals already published.
        resetRates(o, RATE_COUNT);
        // Only children of this kind are summed: sessions below a domain route, routes below a
        // session or an auto route. An auto route found among a session's children is passed over.
        const DDS_Long childKind = o->kind == KIND_DOMAIN_ROUTE ? KIND_SESSION : KIND_ROUTE;
        DDS_LongLong routes = 0;
        // An auto route's routes hang on its generated list and not on its child list, so both the
        // start and the step of the loop depend on the kind.
        VOZUVIObservable *first = o->kind == KIND_AUTO_ROUTE ? o->generatedHead : o->childHead;
        for (VOZUVIObservable *c = first; c != nullptr; c = o->kind == KIND_AUTO_ROUTE ? c->generatedNext : c->childNext) {
            if (c->kind != childKind) {
                continue;
            }
            for (int i = 0; i < RATE_COUNT; ++i) {
                combine(o->rates[i], c->rates[i]);
            }
            // Counts just the children that matched, so an auto route with three generated routes
            // reports a route_count of 3.
            ++routes;
        }
        if (o->kind == KIND_AUTO_ROUTE) {
            u.routing_auto_route.route_count = routes;
        }
        unlockArea(o);
        break;
    }
    case KIND_ROUTE: {
        lockArea(o);
        // Used as a count, RATE_LATENCY resets the four throughput records. The latency record is
        // not a sum, and is filled from the route's own calculator below.
        resetRates(o, RATE_LATENCY);
        Metrics *latency = o->rates[RATE_LATENCY];
        // Reset before it is filled, because a period without samples leaves the minimum untouched
        // and the old one would show again.
        resetRecord(o, latency);
        fillFromCalculator(o, latency, &o->calculators[0], 1, 0.001, true);
        // A port keeps samples in slot 0 and bytes in slot 1. Its direction decides whether they
        // are added to the route's incoming or outgoing pair.
        for (VOZUVIObservable *c = o->childHead; c != nullptr; c = c->childNext) {
            const bool input = c->kind == KIND_INPUT;
            combine(o->rates[input ? RATE_IN_SAMPLES : RATE_OUT_SAMPLES], c->rates[0]);
            combine(o->rates[input ? RATE_IN_BYTES : RATE_OUT_BYTES], c->rates[1]);
        }
        unlockArea(o);
        break;
    }
    default:
        lockArea(o);
        // Ports are the lowest level: their records come from the calculators, and the route above
        // reads them at its own publication. This is why the area is held while they are filled.
        fillFromCalculator(o, o->rates[0], &o->calculators[0], 0, 1000.0, false);
        fillFromCalculator(o, o->rates[1], &o->calculators[1], 0, 1000.0, false);
        unlockArea(o);
        break;
    }
    // The area has been left by now, so a slow write does not hold up the threads that need it.
    publish(o, QEL_Service_Monitoring_PERIODIC, o->periodic);
}

// Starts the statistics anew so that what was counted before the (re)start does not show up as
// activity. Calculators are rebuilt with the area held, since sampleObservable updates them from
// another thread.
bool resetObservable(VOZUVIObservable *o)
{
    const DDS_Duration_t &sampling = o->settings->statisticsSamplingPeriod;
    switch (o->kind) {
    case KIND_SERVICE:
        if (o->application != nullptr && !VOZUVIMonitorableApplication_resetStatistics(o->application, &sampling)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "reset MonitorableApplication statistics");
            return false;
        }
        return true;
    case KIND_SESSION:
        if (!VOZUVIMonitorableSession_resetStatistics(&o->sessionMonitorable, &sampling)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "reset monitorable session stats");
            return false;
        }
        lockArea(o);
        resetRates(o, RATE_COUNT);
        unlockArea(o);
        return true;
    case KIND_DOMAIN_ROUTE:
    case KIND_AUTO_ROUTE:
        lockArea(o);
        resetRates(o, RATE_COUNT);
        unlockArea(o);
        return true;
    case KIND_ROUTE: {
        lockArea(o);
        // Releases what the calculator held from an earlier run. On a first start it meets the
        // zeroed calculator of a new observable.
        VOZUVIStatisticsCalculator_finalize(&o->calculators[0]);
        bool ok = VOZUVIStatisticsCalculator_initialize(&o->calculators[0], &sampling, 0, DDS_BOOLEAN_TRUE, nullptr, 0);
        VOZUVITopicRoute *route = runningRoute(o);
        if (ok && route != nullptr) {
            // Latency counts from the route's state at the reset.
            DDS_UnsignedLongLong total = 0;
            // The same sum over all outputs as in sampleObservable; a different one would make the
            // first update after the reset compare unlike totals.
            for (VOZUVITopicRouteStreamPortInfo *info = route->outputs.head; info != nullptr; info = info->next) {
                total += runningCount(static_cast<const VOZUVIStreamPort *>(info->port)->sampleCount);
            }
            // The last count and all five reference counts start from the current total. With 1000
            // samples written at the reset and 1040 at a later sampling, the latency is rated over
            // 40 samples and not over 1040.
            o->calculators[0].lastCount = o->calculators[0].referenceCount[0] = o->calculators[0].referenceCount[1] =
                o->calculators[0].referenceCount[2] = o->calculators[0].referenceCount[3] =
                    o->calculators[0].referenceCount[4] = total;
            // The processing time gets the same treatment as the count; otherwise all the time
            // spent before the reset would be charged to the first new samples.
            VOZUVIStatisticsCalculator_setStartValue(&o->calculators[0],
                                                     static_cast<DDS_LongLong>(runningCount(route->statistics.processingTimeUsec)));
        }
        resetRates(o, RATE_COUNT);
        unlockArea(o);
        if (!ok) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "calculator");
        }
        return ok;
    }
    default: {
        // A port's count is the clock in milliseconds, so its calculators begin at the start time.
        // onResourceStateChange therefore has to set startTime before it calls this.
        const DDS_LongLong startMs = VOZUVINtpTime_toMillisec(&o->startTime);
        lockArea(o);
        VOZUVIStreamPort *port = runningPort(o);
        bool ok = true;
        // Index 0 holds samples and index 1 bytes, in line with the port's first two rate records.
        // The loop ends at the first calculator that fails.
        for (int i = 0; i < 2 && ok; ++i) {
            VOZUVIStatisticsCalculator_finalize(&o->calculators[i]);
            ok = VOZUVIStatisticsCalculator_initialize(&o->calculators[i], &sampling,
                                                       static_cast<DDS_UnsignedLongLong>(startMs), DDS_BOOLEAN_TRUE,
                                                       nullptr, 0) != 0;
            if (ok && port != nullptr) {
                // A port that has already counted 5000 bytes starts at 5000, so only bytes after
                // that enter the rate.
                VOZUVIStatisticsCalculator_setStartValue(&o->calculators[i],
                                                         runningCount(i == 0 ? port->sampleCount : port->byteCount));
            }
        }
        resetRecord(o, o->rates[0]);
        resetRecord(o, o->rates[1]);
        unlockArea(o);
        if (!ok) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "calculator");
        }
        return ok;
    }
    }
}

// ---- Creation and deletion ----------------------------------------------------------------------

DDS_Long kindOfResource(const RODIDAVEResourceIdentifier *id, void *configuration)
{
    // The kind follows from the collection name in the last part of the resource id.
    const char *collection =
        RODIDAVERelativeResourceInfo_get_kind(RODIDAVEResourceIdentifier_get_last_relative_resource(id));
    if (strcmp(collection, "routing_services") == 0) return KIND_SERVICE;
    if (strcmp(collection, "domain_routes") == 0) return KIND_DOMAIN_ROUTE;
    if (strcmp(collection, "sessions") == 0) return KIND_SESSION;
    if (strcmp(collection, "auto_routes") == 0) return KIND_AUTO_ROUTE;
    if (strcmp(collection, "routes") == 0) return KIND_ROUTE;
    if (strcmp(collection, "inputs") == 0 || strcmp(collection, "outputs") == 0) {
        // For ports the collection name only says that it is a port; the direction comes from the
        // configuration's input flag.
        return static_cast<VOZUVICfgFileStreamPort *>(configuration)->input ? KIND_INPUT : KIND_OUTPUT;
    }
    // Zero stands for an unknown collection, and createObservable refuses it.
    return 0;
}

// Links the child at the tail. The area must be held and the child must not have an owner yet,
// because its links are simply overwritten. The owner's object GUID goes into all three samples,
// so they agree on the parent.
void appendChild(VOZUVIObservable *owner, VOZUVIObservable *child)
{
    child->owner = owner;
    child->childPrev = owner->childTail;
    child->childNext = nullptr;
    (owner->childTail != nullptr ? owner->childTail->childNext : owner->childHead) = child;
    owner->childTail = child;
    ++owner->childCount;
    memcpy(child->config->owner_guid.value, owner->config->object_guid.value, 16);
    memcpy(child->event->owner_guid.value, owner->config->object_guid.value, 16);
    memcpy(child->periodic->owner_guid.value, owner->config->object_guid.value, 16);
}

// Does nothing for a child without an owner. The owner GUID in the samples is left as it is, and
// that is what lets a parent created later find and adopt the child.
void unlinkChild(VOZUVIObservable *child)
{
    VOZUVIObservable *owner = child->owner;
    if (owner == nullptr) {
        return;
    }
    (child->childPrev != nullptr ? child->childPrev->childNext : owner->childHead) = child->childNext;
    (child->childNext != nullptr ? child->childNext->childPrev : owner->childTail) = child->childPrev;
    --owner->childCount;
    child->owner = nullptr;
    child->childPrev = child->childNext = nullptr;
}

// The counterpart for the generated list. It is independent of the child list, so a route has to
// be taken out of both.
void unlinkGenerated(VOZUVIObservable *route)
{
    VOZUVIObservable *a = route->autoRoute;
    if (a == nullptr) {
        return;
    }
    (route->generatedPrev != nullptr ? route->generatedPrev->generatedNext : a->generatedHead) = route->generatedNext;
    (route->generatedNext != nullptr ? route->generatedNext->generatedPrev : a->generatedTail) = route->generatedPrev;
    --a->generatedCount;
    route->autoRoute = nullptr;
    route->generatedPrev = route->generatedNext = nullptr;
}

// Accepts a partly created observable. Afterwards the rate pointers and the thread pool pointer
// are invalid, so both callers go straight on to free the observable.
void destroySamples(VOZUVIObservable *o)
{
    if (o->config != nullptr) {
        QEL_RoutingService_Monitoring_ConfigPluginSupport_destroy_data(o->config);
    }
    if (o->event != nullptr) {
        QEL_RoutingService_Monitoring_EventPluginSupport_destroy_data(o->event);
    }
    if (o->periodic != nullptr) {
        QEL_RoutingService_Monitoring_PeriodicPluginSupport_destroy_data(o->periodic);
    }
}

// Stores the addresses of the records inside the periodic sample once, so that later code can
// treat the kinds alike. It needs the periodic sample to exist and the kind to be set.
void keepRatePointers(VOZUVIObservable *o)
{
    auto &u = o->periodic->value._u;
    // A generic lambda, because each kind has its own union member type while the five field names
    // are the same.
    auto five = [&](auto &p) {
        o->rates[RATE_IN_SAMPLES] = metricsOf(p.in_samples_per_sec);
        o->rates[RATE_IN_BYTES] = metricsOf(p.in_bytes_per_sec);
        o->rates[RATE_OUT_SAMPLES] = metricsOf(p.out_samples_per_sec);
        o->rates[RATE_OUT_BYTES] = metricsOf(p.out_bytes_per_sec);
        o->rates[RATE_LATENCY] = metricsOf(p.latency_millisec);
    };
    switch (o->kind) {
    case KIND_DOMAIN_ROUTE: five(u.routing_domain_route); break;
    case KIND_SESSION: five(u.routing_session); o->threadPool = u.routing_session.thread_pool; break;
    case KIND_AUTO_ROUTE: five(u.routing_auto_route); break;
    case KIND_ROUTE: five(u.routing_route); break;
    case KIND_INPUT:
        o->rates[0] = metricsOf(u.routing_input.samples_per_sec);
        o->rates[1] = metricsOf(u.routing_input.bytes_per_sec);
        break;
    case KIND_OUTPUT:
        o->rates[0] = metricsOf(u.routing_output.samples_per_sec);
        o->rates[1] = metricsOf(u.routing_output.bytes_per_sec);
        break;
    default:
        break;
    }
}

bool fillServiceConfig(VOZUVIObservable *o, bool firstUser)
{
    auto &c = o->config->value._u.routing_service;
    VOZUVIService *service = serviceOf(o);
    // The application name from the context wins; the service name of the properties stands in
    // when there is none.
    const char *applicationName = service->context.applicationName != nullptr ? service->context.applicationName
                                                                                : service->property.service_name;
    copyBounded(c.application_name, applicationName, 255, "application name");
    memcpy(c.application_guid.value, service->context.applicationGuid, 16);
    // Host and process details are filled in only when this observable caused the shared
    // application object to be created.
    if (firstUser && o->application != nullptr) {
        if (c.host != nullptr) {
            copyBounded(c.host->name, o->application->host.hostName, 255, "host name");
            c.host->id = o->application->hostId;
            c.host->total_memory_kb = o->application->host.totalMemoryKb;
            c.host->total_swap_memory_kb = o->application->host.totalSwapKb;
            copyBounded(c.host->target, o->application->host.targetName, 255, "host target");
        }
        if (c.process != nullptr) {
            c.process->id = o->application->processId;
        }
    }
    return true;
}

// Builds an observable completely or returns null with everything released. It does not link it
// anywhere, so other threads cannot see it until onCreateResource puts it into the lists.
VOZUVIObservable *createObservable(VOZUVIMonitoringProviderImpl *provider, RODIDAVEResourceIdentifier *resourceId,
                                   const VOZUVICfgFileEntityMonitoring *settings, void *configuration)
{
    const DDS_Long kind = kindOfResource(resourceId, configuration);
    if (kind == 0) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "unknown entity");
        return nullptr;
    }
    VOZUVIObservable *o = nullptr;
    if (!QELOsapiHeap_allocateStructure(&o, VOZUVIObservable)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                        static_cast<int>(sizeof(VOZUVIObservable)));
        return nullptr;
    }
    // Links, start time and rate slots are not assigned here but are read later as zero or null,
    // so the allocation has to come back zeroed.
    o->provider = provider;
    o->resourceId = resourceId;
    o->settings = settings;
    o->kind = kind;
    o->state = VOZUVI_ENTITY_STATE_DISABLED;
    o->configuration = configuration;
    o->monitorable.sample = sampleObservable;
    o->monitorable.publish = publishPeriodicObservable;
    o->monitorable.user_data = o;
    o->config = QEL_RoutingService_Monitoring_ConfigPluginSupport_create_data_w_params(&kAllocAll);
    o->event = QEL_RoutingService_Monitoring_EventPluginSupport_create_data_w_params(&kAllocAll);
    o->periodic = QEL_RoutingService_Monitoring_PeriodicPluginSupport_create_data_w_params(&kAllocAll);
    VOZUVIService *service = provider->service;
    DDS_Octet guid[16];
    RODIDAVEResourceIdentifier parentId;
    RODIDAVEResourceIdentifier_initialize(&parentId, nullptr);
    // The tests run from left to right, so a GUID is computed only when all three samples exist.
    bool ok = o->config != nullptr && o->event != nullptr && o->periodic != nullptr &&
              RODIDAVEMonitoringSupport_compute_resource_guid(guid, service->context.applicationGuid, resourceId);
    DDS_Octet ownerGuid[16] = {0};
    // A service has no parent, so its owner GUID stays all zero. For other kinds the GUID is
    // computed from the parent's id, whether or not the parent has an observable yet.
    if (ok && kind != KIND_SERVICE) {
        ok = RODIDAVEResourceIdentifier_to_parent_id(resourceId, &parentId) &&
             RODIDAVEMonitoringSupport_compute_resource_guid(ownerGuid, service->context.applicationGuid, &parentId);
        if (!ok) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "owner resource ID");
        }
    }
    RODIDAVEResourceIdentifier_finalize(&parentId);
    if (ok) {
        // The three samples share one object GUID and one owner GUID, which lets a subscriber
        // match configuration, event and periodic data of the same entity.
        memcpy(o->config->object_guid.value, guid, 16);
        memcpy(o->event->object_guid.value, guid, 16);
        memcpy(o->periodic->object_guid.value, guid, 16);
        memcpy(o->config->owner_guid.value, ownerGuid, 16);
        memcpy(o->event->owner_guid.value, ownerGuid, 16);
        memcpy(o->periodic->owner_guid.value, ownerGuid, 16);
        o->config->value._d = static_cast<QEL_Service_Monitoring_ResourceKind>(kind);
        o->event->value._d = static_cast<QEL_Service_Monitoring_ResourceKind>(kind);
        o->periodic->value._d = static_cast<QEL_Service_Monitoring_ResourceKind>(kind);
        keepRatePointers(o);
    }
    if (ok && kind == KIND_SERVICE) {
        // Asked first without creating. After the next line the object exists, and the answer
        // would no longer tell whether this observable is the first user.
        const bool firstUser = VOZUVIServiceContext_getMonitorableApplication(&service->context, DDS_BOOLEAN_FALSE) == nullptr;
        o->application = VOZUVIServiceContext_getMonitorableApplication(&service->context, DDS_BOOLEAN_TRUE);
        if (o->application == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "MonitorableApplication");
            ok = false;
        } else {
            fillServiceConfig(o, firstUser);
        }
    }
    if (ok && kind == KIND_SESSION) {
        auto *cfg = static_cast<VOZUVICfgFileSession *>(configuration);
        if (!VOZUVIMonitorableSession_initialize(&o->sessionMonitorable, &service->context,
                                                 VOZUVISession_fromConfiguration(cfg), &settings->statisticsSamplingPeriod)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "MonitorableSession");
            ok = false;
        }
    }
    if (!ok) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "Observable");
        // Runs for every kind and also when the session part was not reached; it then meets a
        // zeroed structure.
        VOZUVIMonitorableSession_finalize(&o->sessionMonitorable);
        destroySamples(o);
        QELOsapiHeap_freeStructure(o);
        return nullptr;
    }
    return o;
}

// ---- Provider table ----------------------------------------------------------------------------

void *onCreateResource(void *providerData, const void *resourceId, const void *entityMonitoring, VOZUVIServiceContext *,
                       void *configuration)
{
    // The observable returned here is the handle that the engine passes back to the other provider
    // callbacks. Null means that the entity is not monitored.
    auto *provider = static_cast<VOZUVIMonitoringProviderImpl *>(providerData);
    if (provider == nullptr || resourceId == nullptr || entityMonitoring == nullptr || configuration == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "resource");
        return nullptr;
    }
    VOZUVILog_local(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, "create Observable");
    VOZUVIObservable *o = createObservable(provider, const_cast<RODIDAVEResourceIdentifier *>(
                                                         static_cast<const RODIDAVEResourceIdentifier *>(resourceId)),
                                           static_cast<const VOZUVICfgFileEntityMonitoring *>(entityMonitoring),
                                           configuration);
    if (o == nullptr) {
        return nullptr;
    }
    VOZUVIServiceContext_lockMonitorables(&provider->service->context);
    // Owner: the observable whose object GUID is this one's owner GUID.
    if (o->kind != KIND_SERVICE) {
        // The new observable is not in the provider's list yet, so it cannot find itself. Without
        // a match it stays an orphan until its parent is created.
        for (VOZUVIObservable *p = provider->head; p != nullptr; p = p->providerNext) {
            if (memcmp(p->config->object_guid.value, o->config->owner_guid.value, 16) == 0) {
                appendChild(p, o);
                break;
            }
        }
    }
    // A route generated by an auto route joins the auto route's list.
    if (o->kind == KIND_ROUTE) {
        auto *cfg = static_cast<VOZUVICfgFileTopicRoute *>(o->configuration);
        // Only a route marked as generated and carrying its auto route's configuration is looked
        // up; a route written in the configuration stays out of the generated list.
        VOZUVIAutoTopicRoute *autoRoute = cfg->generated && cfg->autoRoute != nullptr
                                              ? VOZUVIAutoTopicRoute_fromConfiguration(cfg->autoRoute)
                                              : nullptr;
        // The auto route's monitoring handle is its observable. If it has none, the route is still
        // monitored but belongs to no generated list.
        auto *a = autoRoute != nullptr ? static_cast<VOZUVIObservable *>(autoRoute->monitoringHandle) : nullptr;
        auto *guid = o->config->value._u.routing_route.auto_route_guid;
        if (a != nullptr) {
            if (guid != nullptr) {
                memcpy(guid->value, a->config->object_guid.value, 16);
            } else {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_FAILED_TO_COPY_TEMPLATE,
                                "auto route GUID for route configuration");
            }
            // The link is made even when the GUID field is missing, so the route still counts in
            // the auto route's totals.
            o->autoRoute = a;
            o->generatedPrev = a->generatedTail;
            (a->generatedTail != nullptr ? a->generatedTail->generatedNext : a->generatedHead) = o;
            a->generatedTail = o;
            ++a->generatedCount;
        }
    }
    o->providerPrev = provider->tail;
    (provider->tail != nullptr ? provider->tail->providerNext : provider->head) = o;
    provider->tail = o;
    ++provider->count;
    // Orphans created before this observable are adopted.
    for (VOZUVIObservable *p = provider->head; p != nullptr; p = p->providerNext) {
        // If a route is created before its session, it has no owner at first. When the session
        // comes, its object GUID equals the route's owner GUID and the route is attached. Services
        // are left out because they have no parent.
        if (p != o && p->owner == nullptr && p->kind != KIND_SERVICE &&
            memcmp(p->config->owner_guid.value, o->config->object_guid.value, 16) == 0) {
            appendChild(o, p);
        }
    }
    VOZUVIServiceContext_unlockMonitorables(&provider->service->context);
    // Published after the area is left and the links are in place, with the configuration first.
    // The first event shows the state disabled, set at creation.
    publishConfig(o);
    publishEvent(o);
    return o;
}

DDS_Boolean onResourceStateChange(void *providerData, DDS_Long state, void *handle)
{
    auto *provider = static_cast<VOZUVIMonitoringProviderImpl *>(providerData);
    auto *o = static_cast<VOZUVIObservable *>(handle);
    if (provider == nullptr || o == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIMonitoringService *monitoring = provider->service->context.monitoringService;
    // A start registers the entity. Running registers it only if no start came before, so the
    // sequence started, running registers once, and running alone registers too.
    if (state == VOZUVI_ENTITY_STATE_STARTED || state == VOZUVI_ENTITY_STATE_RUNNING) {
        const bool registered = o->startTime.sec != 0 || o->startTime.frac != 0;
        if (!(state == VOZUVI_ENTITY_STATE_RUNNING && registered)) {
            QELClock *clock = provider->service->context.clock;
            // A failing clock is only logged; monitoring goes on with whatever start time is
            // stored.
            if (clock == nullptr || !clock->getTime(clock, &o->startTime)) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "current time");
            }
            if (o->startTime.sec == 0 && o->startTime.frac == 0) {
                o->startTime.frac = 1; // registered, whatever the clock says
            }
            // The baselines are set before the entity is added, because sampling events can arrive
            // as soon as it is registered.
            resetObservable(o);
            if (!VOZUVIMonitoringService_addMonitoredEntity(monitoring, &o->monitorable, &o->settings->statisticsSamplingPeriod,
                                                            &o->settings->statusPublicationPeriod)) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "add to status monitoring service");
                return DDS_BOOLEAN_FALSE;
            }
        }
    } else if (state == VOZUVI_ENTITY_STATE_STOPPED) {
        // Called without the area, since it waits for callbacks that take it. After it returns, no
        // periodic run of this entity can fill the records that are cleared next.
        if (!VOZUVIMonitoringService_removeMonitoredEntity(monitoring, &o->monitorable)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "remove from status monitoring service");
            return DDS_BOOLEAN_FALSE;
        }
        // No longer sampled nor published, the entity's rate records would keep its last period:
        // its owner, which combines its children's records every period, would count that period
        // again and again. Cleared, they hold no data and the owner skips them.
        lockArea(o);
        resetRates(o, RATE_COUNT);
        unlockArea(o);
        // Clears the registration mark, so a later running state registers the entity again even
        // without a start before it.
        o->startTime.sec = 0;
        o->startTime.frac = 0;
    }
    // Stored whole: the state is read from other threads (VOZUVIObservable_getState).
    __atomic_store_n(&o->state, state, __ATOMIC_RELEASE);
    // Comes after the store, because publishEvent reads the state from the observable.
    publishEvent(o);
    return DDS_BOOLEAN_TRUE;
}

// Applies the new publication period, then publishes the configuration. If the period cannot be
// changed, for instance because the monitoring service is stopped, the configuration is not
// published. A changed sampling period is not applied here; it counts from the next registration.
DDS_Boolean onUpdateResource(void *providerData, void *handle)
{
    auto *provider = static_cast<VOZUVIMonitoringProviderImpl *>(providerData);
    auto *o = static_cast<VOZUVIObservable *>(handle);
    if (provider == nullptr || o == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIMonitoringService *monitoring = provider->service->context.monitoringService;
    if (!VOZUVIMonitoringService_updatePublicationPeriod(monitoring, &o->monitorable, &o->settings->statusPublicationPeriod)) {
        return DDS_BOOLEAN_FALSE;
    }
    publishConfig(o);
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean onDeleteResource(void *providerData, void *handle)
{
    auto *provider = static_cast<VOZUVIMonitoringProviderImpl *>(providerData);
    auto *o = static_cast<VOZUVIObservable *>(handle);
    if (provider == nullptr || o == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVILog_local(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, "delete Observable");
    // Removed before the monitorables area is taken: the remover waits for the callbacks.
    VOZUVIMonitoringService *monitoring = provider->service->context.monitoringService;
    // With no monitoring service, or a stopped one, there is no registration to undo. An entity
    // that was not started is unknown to the service, which accepts its removal.
    if (monitoring != nullptr && monitoring->started &&
        !VOZUVIMonitoringService_removeMonitoredEntity(monitoring, &o->monitorable)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "remove from status monitoring service");
        return DDS_BOOLEAN_FALSE;
    }
    // Each instance is disposed even when another dispose fails.
    const void *samples[3] = {o->config, o->event, o->periodic};
    for (int i = 0; i < VOZUVI_MONITORING_DISTRIBUTION_COUNT; ++i) {
        QEL_RoutingServiceMonitoringTopicHandle *topic = provider->topics[i];
        if (topic == nullptr || topic->writer == nullptr) {
            continue;
        }
        // The writer needs the sample to know which instance to dispose, so this comes before the
        // samples are destroyed.
        const DDS_ReturnCode_t rc = DDS_DataWriter_dispose_untypedI(topic->writer, samples[i], nullptr);
        if (rc != DDS_RETCODE_OK) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_sssd, "dispose monitoring data", " (", "retcode=",
                            static_cast<int>(rc));
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "dispose monitoring data");
        }
    }
    // The observable leaves all lists in one hold of the area, so no other holder of the area
    // finds it half unlinked.
    VOZUVIServiceContext_lockMonitorables(&provider->service->context);
    (o->providerPrev != nullptr ? o->providerPrev->providerNext : provider->head) = o->providerNext;
    (o->providerNext != nullptr ? o->providerNext->providerPrev : provider->tail) = o->providerPrev;
    --provider->count;
    unlinkChild(o);
    // Each call moves childHead to the next child, which ends the loop. The children live on as
    // orphans and are deleted by their own calls.
    while (o->childHead != nullptr) {
        unlinkChild(o->childHead); // the children keep their owner GUID
    }
    unlinkGenerated(o);
    // The generated routes stay as well; they only lose their link to this auto route, which would
    // otherwise point at freed memory.
    while (o->generatedHead != nullptr) {
        unlinkGenerated(o->generatedHead);
    }
    VOZUVIStatisticsCalculator_finalize(&o->calculators[0]);
    VOZUVIStatisticsCalculator_finalize(&o->calculators[1]);
    VOZUVIMonitorableSession_finalize(&o->sessionMonitorable);
    VOZUVIServiceContext_unlockMonitorables(&provider->service->context);
    if (o->kind == KIND_SERVICE) {
        // A later service observable reads host and process information again.
        VOZUVIServiceContext_finalizeMonitorableApplication(&provider->service->context);
    }
    // The rate records lie inside these samples. Owners read them through the child and generated
    // lists, so unlinking had to come first.
    destroySamples(o);
    QELOsapiHeap_freeStructure(o);
    return DDS_BOOLEAN_TRUE;
}

}  // namespace

extern "C" {

// Registers the three topics with the service's status publisher and fills in the callback table.
// It returns null if the publisher is missing or a topic cannot be registered. The caller releases
// the result with VOZUVIMonitoringProviderImpl_delete.
VOZUVIMonitoringProviderImpl *VOZUVIMonitoringProviderImpl_new(VOZUVIService *service)
{
    VOZUVIStatusPublisher *publisher = service != nullptr ? service->context.statusPublisher : nullptr;
    if (publisher == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "status publisher");
        return nullptr;
    }
    VOZUVIMonitoringProviderImpl *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, VOZUVIMonitoringProviderImpl)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                        static_cast<int>(sizeof(VOZUVIMonitoringProviderImpl)));
        return nullptr;
    }
    self->service = service;
    // The three arrays run in parallel: one index gives a topic's name, its type name and its type
    // registration. The order is the one that publish and VOZUVIObservable_getSample use.
    const char *topics[3] = {QEL_Service_Monitoring_CONFIG_TOPIC_NAME, QEL_Service_Monitoring_EVENT_TOPIC_NAME,
                             QEL_Service_Monitoring_PERIODIC_TOPIC_NAME};
    const char *types[3] = {QEL_Service_Monitoring_CONFIG_REGISTERED_TYPE_NAME, QEL_Service_Monitoring_EVENT_REGISTERED_TYPE_NAME,
                            QEL_Service_Monitoring_PERIODIC_REGISTERED_TYPE_NAME};
    QEL_RoutingServiceMonitoringTypePlugin plugins[3] = {QEL_RoutingService_Monitoring_ConfigTypeSupport_register_type,
                                                         QEL_RoutingService_Monitoring_EventTypeSupport_register_type,
                                                         QEL_RoutingService_Monitoring_PeriodicTypeSupport_register_type};
    for (int i = 0; i < VOZUVI_MONITORING_DISTRIBUTION_COUNT; ++i) {
        self->topics[i] = VOZUVIStatusPublisher_registerMonitoringTopic(publisher, topics[i], types[i], plugins[i]);
        if (self->topics[i] == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_ss, "register monitoring topic=", topics[i]);
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "monitoring distribution topics");
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "VOZUVIMonitoringProviderImpl");
            // Delete skips topics that are null, so it undoes just the registrations made so far.
            // This relies on the structure being zeroed by its allocation.
            VOZUVIMonitoringProviderImpl_delete(self);
            return nullptr;
        }
    }
    self->table.createResource = onCreateResource;
    self->table.resourceStateChange = onResourceStateChange;
    self->table.updateResource = onUpdateResource;
    self->table.deleteResource = onDeleteResource;
    // The provider passes itself as the data that each table callback casts back.
    self->table.providerData = self;
    return self;
}

// Unregisters through the publisher in the service's context, so the publisher must still exist.
// Observables left in the list are not freed here.
void VOZUVIMonitoringProviderImpl_delete(VOZUVIMonitoringProviderImpl *self)
{
    if (self == nullptr) {
        return;
    }
    for (auto &topic : self->topics) {
        if (topic != nullptr) {
            VOZUVIStatusPublisher_unregisterMonitoringTopic(self->service->context.statusPublisher, topic);
            topic = nullptr;
        }
    }
    QELOsapiHeap_freeStructure(self);
}

// Turns an element into text without the child elements that stand for entities. The target is
// replaced only once the new text exists: on failure it keeps the old text, and on success it owns
// the new one.
DDS_Boolean VOZUVIMonitoringProviderImpl_xmlToString(VOZUVIMonitoringProviderImpl *self, char **target,
                                                     QELXMLUTILSObject *element)
{
    if (target == nullptr || element == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    // Without a provider only the fixed tag table is used to recognise entities.
    VOZUVICfgFileParser *parser = self != nullptr ? self->service->parser : nullptr;
    // A child without a tag name is not an entity, so it is kept in the text.
    auto isEntity = [&](const char *tag) {
        if (tag == nullptr) {
            return false;
        }
        if (parser != nullptr && VOZUVICfgFileParser_findExtension(parser, tag) != nullptr) {
            return true;
        }
        for (const char *t : kEntityTags) {
            if (strcmp(t, tag) == 0) {
                return true;
            }
        }
        return false;
    };
    // Runs twice, first to measure and then to write. Both passes must produce the same
    // characters, so anything that changes the output has to go in here and not around the calls.
    auto write = [&](QELXMLSaveContext *ctx) {
        bool hasChildren = false;
        for (QELXMLUTILSObject *c = QELXMLUTILSObject_getFirstChild(element); c != nullptr; c = QELXMLUTILSObject_getNextSibling(c)) {
            // Only children that will be written count. A session element holding nothing but
            // routes is therefore written as a single self-closing tag.
            if (!isEntity(QELXMLUTILSObject_getTagName(c))) {
                hasChildren = true;
            }
        }
        if (!hasChildren) {
            VOZUVIXmlObject_saveElementTag(element, ctx, VOZUVI_XML_SAVE_TAG_OPEN | VOZUVI_XML_SAVE_TAG_SELF_CLOSE);
            return;
        }
        VOZUVIXmlObject_saveElementTag(element, ctx, VOZUVI_XML_SAVE_TAG_OPEN | VOZUVI_XML_SAVE_TAG_OPEN_CHILDREN);
        for (QELXMLUTILSObject *c = QELXMLUTILSObject_getFirstChild(element); c != nullptr; c = QELXMLUTILSObject_getNextSibling(c)) {
            if (!isEntity(QELXMLUTILSObject_getTagName(c))) {
                VOZUVIXmlObject_save(c, ctx);
            }
        }
        VOZUVIXmlObject_saveElementTag(element, ctx, VOZUVI_XML_SAVE_TAG_CLOSE_INDENT);
    };
    // No buffer is set for this pass, so it only adds up the length.
    QELXMLSaveContext measure = QELXMLSaveContext_INITIALIZER;
    QELXMLSaveContext_initialize(&measure);
    write(&measure);
    if (measure.error) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_ss, "save XML object (name = ", nameOf(element));
        return DDS_BOOLEAN_FALSE;
    }
    // DDS_String_alloc reserves one character more than asked for, for the terminator. The
    // capacity below counts it: a length of 120 gives a capacity of 121.
    char *text = DDS_String_alloc(measure.length);
    if (text == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d, static_cast<int>(measure.length));
        return DDS_BOOLEAN_FALSE;
    }
    QELXMLSaveContext out = QELXMLSaveContext_INITIALIZER;
    out.buffer = text;
    out.capacity = measure.length + 1;
    QELXMLSaveContext_initialize(&out);
    write(&out);
    // Frees the text of the previous publication. DDS_String_free accepts null, so a first call
    // needs no check.
    DDS_String_free(*target);
    *target = text;
    return DDS_BOOLEAN_TRUE;
}

// Entry for the engine. A context without a provider, or a provider without an update callback, is
// ignored, and the callback's result is dropped.
void VOZUVIMonitoringProvider_onUpdateResource(VOZUVIServiceContext *context, void *observable)
{
    if (context == nullptr || context->monitoringProvider == nullptr || context->monitoringProvider->updateResource == nullptr) {
        return;
    }
    context->monitoringProvider->updateResource(context->monitoringProvider->providerData, observable);
}

// Returns the observable's own sample, not a copy, so it is valid only while the observable lives.
// Distribution 0 is the configuration, 1 the event, and any other value gives the periodic sample.
void *VOZUVIObservable_getSample(VOZUVIObservable *self, DDS_Long distribution)
{
    if (self == nullptr) {
        return nullptr;
    }
    return distribution == 0 ? static_cast<void *>(self->config)
                             : distribution == 1 ? static_cast<void *>(self->event) : static_cast<void *>(self->periodic);
}

// The acquire load pairs with the release store in onResourceStateChange. A null observable gives
// 0.
DDS_Long VOZUVIObservable_getState(const VOZUVIObservable *self)
{
    return self != nullptr ? __atomic_load_n(&self->state, __ATOMIC_ACQUIRE) : 0;
}

// Reads the link without taking the area, while creating or deleting observables can change it.
VOZUVIObservable *VOZUVIObservable_getOwner(const VOZUVIObservable *self) { return self != nullptr ? self->owner : nullptr; }

// Runs one sampling step in the caller's thread, just as the monitoring service would on its own.
void VOZUVIObservable_samplePeriodic(VOZUVIObservable *self, const QELNtpTime *now)
{
    if (self != nullptr) {
        sampleObservable(self, now);
    }
}

// Also writes the periodic sample, not just fills it. What it reports depends on the sampling
// steps done before.
void VOZUVIObservable_publishPeriodic(VOZUVIObservable *self, const QELNtpTime *now)
{
    if (self != nullptr) {
        publishPeriodicObservable(self, now);
    }
}

// The engine asks for a route's latency sample directly (the routing monitoring runs it on its
// sampling thread).
void VOZUVIObservableRoute_samplePeriodic(struct VOZUVIObservableRoute *observable)
{
    if (observable == nullptr) {
        return;
    }
    // Time zero is passed on when there is no clock. For a route this does no harm, because its
    // latency is counted in samples and sampleObservable does not use the time.
    QELNtpTime now = QEL_NTP_TIME_ZERO;
    // The route type is another name for the same object, so the pointer must come from an
    // observable created by this provider.
    auto *o = reinterpret_cast<VOZUVIObservable *>(observable);
    QELClock *clock = contextOf(o)->clock;
    if (clock != nullptr) {
        clock->getTime(clock, &now);
    }
    sampleObservable(o, &now);
}

}  // extern "C"
