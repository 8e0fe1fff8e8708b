// The entity observer of monitored participants, the loading of the monitoring library, endpoint
// counters, and the participants' "DDSServiceRequest" endpoints.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <shared_mutex>

#include "vesk/core/osapi.h"

#include "internal.hpp"

using namespace veskc;

struct VESK_EndpointCounters {
    std::atomic<int> refs{1};
    std::atomic<uint64_t> samples{0};
    std::atomic<uint64_t> bytes{0};
};

namespace {

std::shared_mutex g_observer_lock; // shared while a callback runs
VESK_EntityObserver g_observer{};
std::atomic<bool> g_has_observer{false};

std::mutex g_load_mutex;
bool g_load_tried = false;          // the monitoring library: loaded (or failed to) once per process
bool g_agent_start_tried = false;   // the agent: started (or failed to) since it was last stopped

DDS_GUID_t guid_of(const DDS_EntityImpl *e)
{
    DDS_GUID_t g{};
    if (e != nullptr && e->ihandle.isValid) {
        memcpy(g.value, e->ihandle.keyHash.value, sizeof g.value);
    }
    return g;
}

const char *name_of(const DDS_EntityNameQosPolicy &n) { return n.name; }

} // namespace

namespace veskc {

thread_local bool t_creating_service_request_reader = false;

static const char kWirePrefix[] = "vesk/";
static const char kEscapedPrefix[] = "vesk/x/";

// Cyclone takes topic names of letters, digits, '_' and '/' that do not begin with a digit.
static bool cyclone_accepts(const std::string &name)
{
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (const char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '/') return false;
    }
    return true;
}

// A topic name may hold any printable character but a space and the pattern characters '*' and
// '?', which would make it match other names in topic expressions; Cyclone's stricter rule is
// met by escaping on the wire instead (below).
bool topic_name_is_valid(const char *name)
{
    if (name == nullptr || name[0] == '\0') return false;
    for (const char *c = name; *c != '\0'; c++) {
        const auto b = static_cast<unsigned char>(*c);
        if (b <= 0x20 || b >= 0x7f || *c == '*' || *c == '?') return false;
    }
    return true;
}

std::string wire_topic_name(const std::string &name)
{
    if (name.compare(0, 4, "DCPS") == 0) return kWirePrefix + name;
    if (cyclone_accepts(name)) return name;
    // Every byte other than a letter, a digit or '/' becomes '_' and two hexadecimal digits.
    static const char kHex[] = "0123456789abcdef";
    std::string out = kEscapedPrefix;
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (std::isalnum(b) || c == '/') {
            out += c;
        } else {
            out += '_';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

static int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string topic_name_from_wire(const char *wire_name)
{
    if (wire_name == nullptr) return std::string();
    const size_t n = sizeof kWirePrefix - 1;
    const size_t x = sizeof kEscapedPrefix - 1;
    if (std::strncmp(wire_name, kEscapedPrefix, x) == 0) {
        std::string out;
        for (const char *c = wire_name + x; *c != '\0'; ++c) {
            const int hi = *c == '_' ? hex_value(c[1]) : -1;
            const int lo = hi >= 0 ? hex_value(c[2]) : -1;
            if (lo < 0) {
                out += *c;
                continue;
            }
            out += static_cast<char>(hi << 4 | lo);
            c += 2;
        }
        return out;
    }
    if (std::strncmp(wire_name, kWirePrefix, n) == 0 && std::strncmp(wire_name + n, "DCPS", 4) == 0) {
        return wire_name + n;
    }
    return wire_name;
}

bool is_monitored(const DDS_EntityImpl *e)
{
    return e->participant != nullptr && e->participant->monitored;
}

void observe_created(DDS_EntityImpl *e)
{
    if (!is_monitored(e) || !g_has_observer.load()) {
        return;
    }
    if (!e->enabled) {
        // Its GUID and handle exist once it is enabled: reported then (observe_enabled).
        e->observe_pending = true;
        return;
    }
    e->observe_pending = false;
    DDS_DomainParticipantImpl *p = e->participant;
    VESK_ObservedEntity o{};
    o.entity = e;
    o.parent = e->kind == Kind::Participant ? nullptr : e->parent;
    o.guid = guid_of(e);
    o.participant_guid = guid_of(p);
    o.domain_id = p->domain_id;
    switch (e->kind) {
    case Kind::Participant:
        o.kind = VESK_OBSERVED_PARTICIPANT;
        o.name = name_of(p->qos.participant_name);
        o.qos = &p->qos;
        break;
    case Kind::Topic: {
        auto *t = static_cast<DDS_TopicImpl *>(e);
        o.kind = VESK_OBSERVED_TOPIC;
        o.topic_name = t->name.c_str();
        o.type_name = t->type_name.c_str();
        o.type_code = t->type ? static_cast<const DDS_TypeCode *>(t->type->codec.type_code) : nullptr;
        o.qos = &t->qos;
        break;
    }
    case Kind::Publisher: {
        auto *pub = static_cast<DDS_PublisherImpl *>(e);
        o.kind = VESK_OBSERVED_PUBLISHER;
        o.name = name_of(pub->qos.publisher_name);
        o.qos = &pub->qos;
        o.implicit = p->implicit_publisher == pub;
        break;
    }
    case Kind::Subscriber: {
        auto *sub = static_cast<DDS_SubscriberImpl *>(e);
        if (sub->builtin) return;
        o.kind = VESK_OBSERVED_SUBSCRIBER;
        o.name = name_of(sub->qos.subscriber_name);
        o.qos = &sub->qos;
        o.implicit = p->implicit_subscriber == sub;
        break;
    }
    case Kind::Writer: {
        auto *w = static_cast<DDS_DataWriterImpl *>(e);
        o.kind = VESK_OBSERVED_WRITER;
        o.name = name_of(w->qos.publication_name);
        o.topic_name = w->topic->name.c_str();
        o.type_name = w->topic->type_name.c_str();
        o.type_code = w->topic->type ? static_cast<const DDS_TypeCode *>(w->topic->type->codec.type_code) : nullptr;
        o.qos = &w->qos;
        o.counters = w->counters;
        break;
    }
    case Kind::Reader: {
        auto *r = static_cast<DDS_DataReaderImpl *>(e);
        if (r->builtin != BuiltinKind::None || r->topic == nullptr) return;
        o.kind = VESK_OBSERVED_READER;
        o.name = name_of(r->qos.subscription_name);
        o.topic_name = r->topic->name.c_str();
        o.type_name = r->topic->type_name.c_str();
        o.type_code = r->topic->type ? static_cast<const DDS_TypeCode *>(r->topic->type->codec.type_code) : nullptr;
        o.qos = &r->qos;
        o.counters = r->counters;
        break;
    }
    }
    std::shared_lock<std::shared_mutex> g(g_observer_lock);
    if (g_observer.on_created != nullptr) {
        g_observer.on_created(g_observer.data, &o);
    }
}

void observe_enabled(DDS_DomainParticipantImpl *p)
{
    if (p == nullptr || !is_monitored(p)) {
        return;
    }
    auto report = [](DDS_EntityImpl *e) {
        if (e->observe_pending && e->enabled && !e->deleted) observe_created(e);
    };
    report(p);
    for (auto *t : p->topics) report(t);
    for (auto *pub : p->publishers) {
        report(pub);
        for (auto *w : pub->writers) report(w);
    }
    for (auto *sub : p->subscribers) {
        report(sub);
        for (auto *r : sub->readers) report(r);
    }
}

void observe_deleted(DDS_EntityImpl *e)
{
    // An entity deleted before it was ever enabled was never reported: nor is its deletion.
    if (!is_monitored(e) || !g_has_observer.load() || e->observe_pending) {
        return;
    }
    VESK_ObservedKind kind = VESK_OBSERVED_PARTICIPANT;
    switch (e->kind) {
    case Kind::Participant: kind = VESK_OBSERVED_PARTICIPANT; break;
    case Kind::Topic: kind = VESK_OBSERVED_TOPIC; break;
    case Kind::Publisher: kind = VESK_OBSERVED_PUBLISHER; break;
    case Kind::Subscriber: kind = VESK_OBSERVED_SUBSCRIBER; break;
    case Kind::Writer: kind = VESK_OBSERVED_WRITER; break;
    case Kind::Reader: kind = VESK_OBSERVED_READER; break;
    }
    std::shared_lock<std::shared_mutex> g(g_observer_lock);
    if (g_observer.on_deleted != nullptr) {
        g_observer.on_deleted(g_observer.data, kind, e);
    }
}

void observe_status(DDS_EntityImpl *e, VESK_ObservedStatus status, DDS_Long count, DDS_Long second_count)
{
    if (!is_monitored(e) || !g_has_observer.load()) {
        return;
    }
    VESK_ObservedStatusChange c{};
    c.kind = e->kind == Kind::Topic    ? VESK_OBSERVED_TOPIC
             : e->kind == Kind::Writer ? VESK_OBSERVED_WRITER
                                       : VESK_OBSERVED_READER;
    c.entity = e;
    c.status = status;
    c.count = count;
    c.second_count = second_count;
    std::shared_lock<std::shared_mutex> g(g_observer_lock);
    if (g_observer.on_status_changed != nullptr) {
        g_observer.on_status_changed(g_observer.data, &c);
    }
}

VESK_EndpointCounters *endpoint_counters_new(DDS_EntityImpl *endpoint)
{
    if (!is_monitored(endpoint)) {
        return nullptr;
    }
    return new (std::nothrow) VESK_EndpointCounters();
}

void endpoint_counters_add(VESK_EndpointCounters *c, uint64_t samples, uint64_t bytes)
{
    c->samples.fetch_add(samples, std::memory_order_relaxed);
    c->bytes.fetch_add(bytes, std::memory_order_relaxed);
}

// The monitoring library, loaded once for the life of the process (its agent's thread runs in
// it); held here so that the handle stays reachable (volatile: the store is never read back).
static QELOsapiLibrary *volatile g_monitoring_library = nullptr;

// The first monitored participant loads the library; the first one after every stop of the agent
// (a finalize of the participant factory stops it) starts the agent again, so that a program that
// finalizes the factory and creates participants afterwards stays monitored. A failure is said
// once for the library, once per start for the agent.
void monitoring_participant_created(const DDS_MonitoringQosPolicy &policy)
{
    std::lock_guard<std::mutex> g(g_load_mutex);
    if (g_agent_start_tried) {
        return;
    }
    if (!g_load_tried) {
        g_load_tried = true;
        const char *path = getenv("VESK_MONITORING_LIBRARY");
        QELOsapiLibrary *lib = path != nullptr && path[0] != '\0'
                                   ? QELOsapiLibrary_open(path, QEL_OSAPI_LIBRARY_MODE_NOW)
                                   : QELOsapiLibrary_open(VESK_MONITORING_LIBRARY_NAME,
                                                          QEL_OSAPI_LIBRARY_MODE_NOW | QEL_OSAPI_LIBRARY_MODE_DECORATE);
        if (lib == nullptr) {
            VESKC_FAIL("monitoring: cannot load the monitoring library; the program runs unmonitored");
            return;
        }
        g_monitoring_library = lib;
    }
    QELOsapiLibrary *lib = g_monitoring_library;
    if (lib == nullptr) {
        return; // the load failed (said then)
    }
    g_agent_start_tried = true;
    auto start = reinterpret_cast<VESK_MonitoringAgentStartFunction>(
        QELOsapiLibrary_getSymbolAddress(lib, VESK_MONITORING_AGENT_START_SYMBOL));
    if (start == nullptr || !start(&policy)) {
        VESKC_FAIL("monitoring: the monitoring agent did not start; the program runs unmonitored");
    }
}

// Stops the agent (it announces the application's end and deletes its participant); the next
// monitored participant starts it again. The load mutex is held throughout, so that a participant
// created meanwhile finds the agent either running or stopped, never stopped behind its back.
void monitoring_agent_stop()
{
    std::lock_guard<std::mutex> g(g_load_mutex);
    QELOsapiLibrary *lib = g_monitoring_library;
    if (lib == nullptr || !g_agent_start_tried) {
        return;
    }
    auto stop = reinterpret_cast<VESK_MonitoringAgentStopFunction>(
        QELOsapiLibrary_getSymbolAddress(lib, VESK_MONITORING_AGENT_STOP_SYMBOL));
    if (stop != nullptr) {
        stop();
    }
    g_agent_start_tried = false;
}

void service_request_release(DDS_DomainParticipantImpl *p)
{
    DDS_DataWriterImpl *w = nullptr;
    DDS_DataReaderImpl *r = nullptr;
    DDS_TopicImpl *t = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(tree_mutex());
        std::swap(w, p->service_request_writer);
        std::swap(r, p->service_request_reader);
        std::swap(t, p->service_request_topic);
    }
    if (w != nullptr) (void)DDS_Publisher_delete_datawriter(static_cast<DDS_PublisherImpl *>(w->parent), w);
    if (r != nullptr) (void)DDS_Subscriber_delete_datareader(static_cast<DDS_SubscriberImpl *>(r->parent), r);
    if (t != nullptr) (void)DDS_DomainParticipant_delete_topic(p, t);
}

} // namespace veskc

extern "C" {

VESK_EndpointCounters *VESK_EndpointCounters_retainI(VESK_EndpointCounters *self)
{
    if (self != nullptr) self->refs.fetch_add(1);
    return self;
}

void VESK_EndpointCounters_releaseI(VESK_EndpointCounters *self)
{
    if (self != nullptr && self->refs.fetch_sub(1) == 1) delete self;
}

void VESK_EndpointCounters_readI(const VESK_EndpointCounters *self, VESK_EndpointCountersValue *value)
{
    if (self == nullptr || value == nullptr) return;
    value->samples = self->samples.load(std::memory_order_relaxed);
    value->bytes = self->bytes.load(std::memory_order_relaxed);
}

DDS_ReturnCode_t VESK_DomainParticipantFactory_set_observerI(const VESK_EntityObserver *observer)
{
    std::unique_lock<std::shared_mutex> g(g_observer_lock);
    g_observer = observer != nullptr ? *observer : VESK_EntityObserver{};
    g_has_observer = observer != nullptr;
    return DDS_RETCODE_OK;
}

DDS_Boolean DDS_DomainParticipant_is_monitoredI(DDS_DomainParticipant *self)
{
    return self != nullptr && self->monitored ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_ReturnCode_t DDS_DomainParticipant_create_service_request_endpointsI(DDS_DomainParticipant *self,
                                                                       const char *type_name)
{
    if (self == nullptr || type_name == nullptr) {
        VESKC_FAIL("service-request endpoints: null participant or type name");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    const ListenersInstalledAfter installs; // before the tree lock (see install_listener)
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    if (self->service_request_writer != nullptr) {
        return DDS_RETCODE_OK;
    }
    DDS_Topic *t = DDS_DomainParticipant_create_topic(self, DDS_SERVICE_REQUEST_TOPIC_NAMEI, type_name, nullptr,
                                                      nullptr, 0);
    if (t == nullptr) {
        return DDS_RETCODE_ERROR;
    }
    t_creating_service_request_reader = true;
    DDS_DataReader *r = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_builtin_subscriber(self),
                                                         DDS_Topic_as_topicdescription(t), nullptr, nullptr, 0);
    t_creating_service_request_reader = false;
    DDS_Publisher *pub = DDS_DomainParticipant_get_implicit_publisher(self);
    DDS_DataWriter *w = pub != nullptr ? DDS_Publisher_create_datawriter(pub, t, nullptr, nullptr, 0) : nullptr;
    self->service_request_topic = t;
    self->service_request_reader = r;
    self->service_request_writer = w;
    if (r == nullptr || w == nullptr) {
        service_request_release(self);
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

} // extern "C"
