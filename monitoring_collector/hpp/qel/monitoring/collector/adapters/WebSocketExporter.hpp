// The websocket observables stream "/qel/collector_service/v1/observables": the subscription
// registry of the connected clients, the JSON messages, the request handler, the event queue with
// its delivery workers, and the adapter plug-in whose stream writer feeds the queue.
//
// Locks, always taken in this order: the connection registry's command mutex, the registry's
// mutex, the event handler's mutex, the resource map's mutex, the dynamic-data pool's mutex. No
// frame is written under any of them: every message for a connection goes to the connection's
// outbox, which a thread of its own writes, so a client that does not read stalls only itself.
// A delivery worker holds none of them between events: its job is handed over by the job's
// `done` flag (filled by the handler under its mutex while the worker is idle, then read by the
// worker alone until it sets `done` again).
#ifndef QEL_MONITORING_COLLECTOR_ADAPTERS_WEBSOCKET_EXPORTER_HPP
#define QEL_MONITORING_COLLECTOR_ADAPTERS_WEBSOCKET_EXPORTER_HPP

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "MonitoringPlugin.h"
#include "nlohmann/json.hpp"
#include "qel/monitoring/collector/adapters/ConnectionResourceMap.hpp"
#include "qel/monitoring/collector/adapters/Observable.hpp"
#include "qel/monitoring/collector/adapters/MonitoringAdapter.hpp"
#include "qel/monitoring/collector/config/XmlService.hpp"
#include "qel/monitoring/collector/export.hpp"
#include "qel/monitoring/collector/service/ResourceMap.hpp"
#include "qel/monitoring/collector/utils/MonitoringGuid.hpp"
#include "qel/rodidave/websocket/WebSocket.hpp"
#include "qel/routing/adapter/AdapterPlugin.hpp"
#include "vesk/monitoring/monitoring.h"
#include "vesk/types/dynamicdata.h"
#include "vesk/types/print.h"

namespace qel::monitoring::collector::adapters {

namespace ws = qel::rodidave::websocket;
using Json = nlohmann::json;

// The eight class selectors and their class ids.
class QEL_COLLECTOR_API ResourceSelectorUtils {
public:
    // 0 for any string but the eight selectors.
    static std::uint32_t resource_selector_to_class_id(const std::string &selector);
    static bool resource_selector_is_entity_type(const std::string &selector);
    // The selector of a class id; empty for an unknown id.
    static std::string class_selector(std::uint32_t class_id);
    // The catalogue records of a class; null for an unknown id.
    static const std::vector<Observable> *class_observables(std::uint32_t class_id);
};

// Per (class, observable): how many connections selected it. Classes and observables keep the
// order in which they were added.
class QEL_COLLECTOR_API AggregateSubscriptionMap {
public:
    struct SubscriptionResource {
        std::uint32_t class_id = 0;
        std::vector<std::uint32_t> order;
        std::unordered_map<std::uint32_t, std::int32_t> counts;
    };

    void add_resource(std::uint32_t class_id);
    void add_observable(std::uint32_t class_id, std::uint32_t observable_id);
    // True when the count was 0.
    bool increment_observable_reference_count(std::uint32_t class_id, std::uint32_t observable_id);
    // True when the count reached 0; a count that would fall below 0 stays 0 (logged).
    bool decrement_observable_reference_count(std::uint32_t class_id, std::uint32_t observable_id);
    // The class's observables whose count is above 0.
    std::size_t get_observable_count(std::uint32_t class_id) const;
    std::int32_t count(std::uint32_t class_id, std::uint32_t observable_id) const;
    SubscriptionResource *find(std::uint32_t class_id);
    const SubscriptionResource *find(std::uint32_t class_id) const;
    // Fills the map with the eight classes and their observable tables, every count 0.
    void fill_from_catalogue();

    std::vector<SubscriptionResource> resources;
};

// Bytes held by many queues together: each queue adds what it takes and gives it back when it
// lets it go.
class QEL_COLLECTOR_API ByteCount {
public:
    explicit ByteCount(std::size_t limit) : limit(limit) {}
    void add(std::size_t n) { used_.fetch_add(n); }
    void remove(std::size_t n) { used_.fetch_sub(n); }
    std::size_t used() const { return used_.load(); }
    // Whether n more bytes stay within the limit.
    bool fits(std::size_t n) const { return used_.load() + n <= limit; }

    // Set before the count is in use.
    std::size_t limit;

private:
    std::atomic<std::size_t> used_{0};
};

// Bytes counted in a ByteCount for as long as the object lives; a move carries them along.
class QEL_COLLECTOR_API ByteCharge {
public:
    ByteCharge() = default;
    ByteCharge(ByteCount &count, std::size_t bytes) : count_(&count), bytes_(bytes) { count.add(bytes); }
    ByteCharge(ByteCharge &&other) noexcept : count_(other.count_), bytes_(other.bytes_)
    {
        other.count_ = nullptr;
        other.bytes_ = 0;
    }
    ByteCharge &operator=(ByteCharge &&other) noexcept
    {
        if (this != &other) {
            release();
            count_ = other.count_;
            bytes_ = other.bytes_;
            other.count_ = nullptr;
            other.bytes_ = 0;
        }
        return *this;
    }
    ~ByteCharge() { release(); }
    std::size_t bytes() const { return bytes_; }

private:
    void release()
    {
        if (count_ != nullptr) {
            count_->remove(bytes_);
        }
        count_ = nullptr;
        bytes_ = 0;
    }
    ByteCount *count_ = nullptr;
    std::size_t bytes_ = 0;
};

// The frames waiting for one connection, written in order by a thread of its own. A frame that
// would make more than `max_frames` frames or `max_bytes` bytes wait (the frame being written
// does not wait) shows a client that does not read: the frames are dropped, nothing more is
// queued and the connection is closed. A failed write does the same. A frame always fits when
// nothing waits, so one message larger than the bound (a big snapshot) still goes out. The bytes
// of waiting and in-flight frames are also counted in `total`, shared by every connection.
class QEL_COLLECTOR_API ConnectionSender {
public:
    ConnectionSender(ws::WebSocketConnection &connection, std::size_t max_frames, std::size_t max_bytes,
                     ByteCount &total);
    // Stops taking frames and waits for the thread (a write in progress ends first).
    ~ConnectionSender();
    ConnectionSender(const ConnectionSender &) = delete;
    ConnectionSender &operator=(const ConnectionSender &) = delete;
    // False when the connection has failed or the frame did not fit.
    bool post(std::string text);
    bool failed() const { return failed_.load(); }
    // Bytes of the frames waiting (not the one being written).
    std::size_t waiting_bytes();
    // Drops the waiting frames and closes the connection, as for a client that does not read.
    void give_up(const char *why);

private:
    void run();
    // With mutex_ held.
    void drop_waiting();

    ws::WebSocketConnection &connection_;
    std::size_t max_frames_;
    std::size_t max_bytes_;
    ByteCount &total_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> frames_;
    std::size_t waiting_bytes_ = 0;
    bool stopping_ = false;
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

// A parsed observable selection: a class selector and its name patterns (already suffixed).
struct ObservableSelection {
    std::string resource_selector;
    std::vector<std::string> patterns;
};

class QEL_COLLECTOR_API ManagedConnection {
public:
    ws::WebSocketConnection *connection = nullptr;
    bool registry_subscribed = false;
    bool observables_subscribed = false;
    ConnectionResourceMap resources;
    std::unique_ptr<ConnectionSender> sender;
};

class QEL_COLLECTOR_API ConnectionRegistry : public MonitoringForwarderHolder {
public:
    using ObservableCommand = DDS_Boolean (*)(QEL_MonitoringForwarder *, DDS_Monitoring_MonitoringCommandError *,
                                              const DDS_Monitoring_ObservableSelectorSeq *);

    ConnectionRegistry();
    ~ConnectionRegistry() override;

    void monitoring_forwarder(QEL_MonitoringForwarder *forwarder) override { forwarder_.store(forwarder); }
    // Returns once no command is using the forwarder any more.
    void release_monitoring_forwarder(QEL_MonitoringForwarder *forwarder) override;
    QEL_MonitoringForwarder *forwarder() const { return forwarder_.load(); }

    // An existing entry is kept unchanged.
    void add_connection(ws::WebSocketConnection &connection);
    // Releases the connection's counts (a command when one fell to 0) and its outbox; the
    // outbox's thread is joined after the mutex is released.
    void remove_connection(ws::WebSocketConnection &connection);
    bool set_registry_subscription_state(ws::WebSocketConnection &connection, bool state);
    bool set_observable_subscription_state(ws::WebSocketConnection &connection, bool state);
    // Replaces the connection's selection. Entries naming one class are merged (their patterns
    // joined), so each connection counts at most once per (class, observable).
    bool set_subscription_state(ws::WebSocketConnection &connection, const std::vector<ObservableSelection> &selectors,
                                bool &changed);
    bool remove_connection_subscription_references(ConnectionResourceMap &resources);
    // 0 success or nothing to send, 1 not implemented, 2 failure, 3 no resource matched. The
    // command is built under `mutex` and sent without it (the forwarder waits for the
    // applications' acknowledgements): the caller must not hold `mutex`.
    int send_current_subscription_state_command(const std::string &application);
    bool create_subscription_request(DDS_Monitoring_ObservableSelectorSeq &selectors, const std::string &application);
    static bool DDS_UnsignedLongSeq_assertElement(DDS_UnsignedLongSeq *sequence, std::uint32_t id);

    // The entry of a registered connection; call with `mutex` held.
    ManagedConnection *find(ws::WebSocketConnection *connection);
    // Queues a text on a registered connection; false when it is not registered or its outbox
    // refused the frame.
    bool post(ws::WebSocketConnection &connection, std::string text);
    // Queues a text on a connection's outbox, with `mutex` held. When the outboxes together would
    // pass `outbox_bytes`' limit, the connections with the most bytes waiting are taken as stalled
    // and closed first.
    bool post(ManagedConnection &managed, std::string text);

    // The bytes of every connection's outbox together (before the outboxes, which give theirs
    // back as they go).
    ByteCount outbox_bytes{DEFAULT_MAX_OUTBOX_BYTES};
    std::unordered_map<ws::WebSocketConnection *, ManagedConnection> connections;
    AggregateSubscriptionMap subscriptions;
    bool observables_requested = false;
    std::recursive_mutex mutex;
    // The forwarder call; tests put their own in.
    ObservableCommand command = &QEL_MonitoringForwarder_set_observable_subscription_state;
    // Frames and bytes waiting for one client before it counts as stalled (taken by each
    // connection when it is added).
    static constexpr std::size_t DEFAULT_MAX_QUEUED_BYTES = 8 * 1024 * 1024;
    static constexpr std::size_t DEFAULT_MAX_OUTBOX_BYTES = 64 * 1024 * 1024;
    std::size_t max_queued_frames = 10000;
    std::size_t max_queued_bytes = DEFAULT_MAX_QUEUED_BYTES;

private:
    std::atomic<QEL_MonitoringForwarder *> forwarder_{nullptr};
    // Taken before `mutex`, for the whole of one command.
    std::mutex command_mutex_;
};

enum class ResponseKind : std::int32_t {
    HANDSHAKE_RESPONSE = 0,
    CONNECTION_INFO_RESPONSE = 1,
    RESOURCE_REGISTRY_SUBSCRIBE_RESPONSE = 2,
    RESOURCE_REGISTRY_UNSUBSCRIBE_RESPONSE = 3,
    RESOURCE_REGISTRY_SNAPSHOT_RESPONSE = 4,
    RESOURCE_UPDATE_RESPONSE = 5,
    RESOURCE_APPEND_RESPONSE = 6,
    OBSERVABLE_SET_SUBSCRIPTION_STATE_RESPONSE = 7,
    OBSERVABLE_SNAPSHOT_RESPONSE = 8,
    ILL_FORMED = 9
};

// The message builders and the JSON of monitoring samples, with the pool of dynamic-data objects
// events are printed through.
class QEL_COLLECTOR_API JsonMsgUtils {
public:
    JsonMsgUtils() = default;
    ~JsonMsgUtils();
    JsonMsgUtils(const JsonMsgUtils &) = delete;
    JsonMsgUtils &operator=(const JsonMsgUtils &) = delete;

    // The "kind" text; values outside 0..9 give "HANDSHAKE_RESPONSE".
    static const char *kind_name(ResponseKind kind);
    static void create_response_header(Json &message, ResponseKind kind, unsigned long request_id = 0);
    static void create_ok_response(Json &message, ResponseKind kind);
    static void create_ill_formed_response(Json &message, const std::string &text);
    void create_resource_registry_response(Json &message, ResponseKind kind, unsigned long request_id,
                                           const DDS_Monitoring_ResourceRegistry &registry);
    void create_observable_set_subscription_state_response(Json &message, unsigned long request_id,
                                                           const DDS_Monitoring_EventSeq &events);
    // Compact, members in ascending name order, UTF-8 written as is (invalid bytes replaced).
    static std::string dump(const Json &message);

    // Parse failures leave `target` unchanged (a warning is logged).
    void resource_registry_to_json(Json &target, const DDS_Monitoring_ResourceRegistry &registry);
    void resource_update_to_json(Json &target, const DDS_Monitoring_ResourceUpdate &update);
    void event_sequence_to_json(Json &array, const DDS_Monitoring_EventSeq &events);
    static DDS_ReturnCode_t monitoring_event_data_to_string(DDS_DynamicData *data, const DDS_Monitoring_Event *event,
                                                            char *text, DDS_UnsignedLong *length,
                                                            const DDS_PrintFormatProperty &property);
    static DDS_PrintFormatProperty get_print_properties();

    // Creates `count` dynamic-data objects of the event type.
    void fill_pool(std::size_t count);
    // Waits while the pool is empty.
    DDS_DynamicData *borrow_dynamic_event();
    void return_dynamic_event(DDS_DynamicData *data);
    std::size_t pool_size();

    // Called with each event before it is printed; tests make it throw.
    std::function<void(const DDS_Monitoring_Event &)> render_hook;

private:
    std::deque<DDS_DynamicData *> pool_;
    std::mutex pool_mutex_;
    std::condition_variable pool_available_;
};

enum class WebSocketSnapshotKind : std::int32_t { REGISTRY_SNAPSHOT = 0, OBSERVABLE_SNAPSHOT = 1 };
enum class WebSocketEventKind : std::int32_t { RESOURCE_EVENT = 0, OBSERVABLE_EVENT = 1 };

struct SnapshotMark {
    ws::WebSocketConnection *connection = nullptr;
    WebSocketSnapshotKind kind = WebSocketSnapshotKind::REGISTRY_SNAPSHOT;
    // Tells marks of one connection apart: a later snapshot of it has a new serial.
    std::uint64_t serial = 0;
};

struct QEL_COLLECTOR_API EventDeleter {
    void operator()(DDS_Monitoring_Event *event) const;
};
using EventPtr = std::unique_ptr<DDS_Monitoring_Event, EventDeleter>;

class WebSocketEventHandler;

class QEL_COLLECTOR_API WebSocketEvent {
public:
    // Delivers the event to every connection that should receive it.
    void process();
    // The connection's copy of an observable event, or null when it gets nothing.
    DDS_Monitoring_Event *filter_event_data(const ConnectionResourceMap &resources, const DDS_Monitoring_Event *event);

    EventPtr event;
    WebSocketEventKind kind = WebSocketEventKind::OBSERVABLE_EVENT;
    service::ResourceMap *resource_map = nullptr;
    ConnectionRegistry *connection_registry = nullptr;
    JsonMsgUtils *json_utils = nullptr;
    std::vector<SnapshotMark> snapshot_marks;
    // The event's bytes in the handler's count of queued bytes.
    ByteCharge charge;
};

struct QEL_COLLECTOR_API WebSocketApplicationInfo {
    explicit WebSocketApplicationInfo(utils::MonitoringGuid id) : guid(std::move(id)) {}
    // The buffer pointers point into the record: it never moves.
    WebSocketApplicationInfo(const WebSocketApplicationInfo &) = delete;
    WebSocketApplicationInfo &operator=(const WebSocketApplicationInfo &) = delete;
    utils::MonitoringGuid guid;
    std::deque<WebSocketEvent> buffers[2];
    std::deque<WebSocketEvent> *active_buffer = &buffers[0];
    std::deque<WebSocketEvent> *processing_buffer = &buffers[1];
    bool in_process = false;
    bool removed = false;
    bool queued = false;
    // Bytes of the events in the active buffer.
    std::size_t active_bytes = 0;
    // Events dropped from a full active buffer since the last warning.
    std::uint64_t dropped = 0;
};

struct WebSocketJob {
    WebSocketApplicationInfo *application = nullptr;
    std::uint64_t event_count = 0;
    std::uint64_t next_event = 0;
    std::atomic<bool> done{true};
};

class QEL_COLLECTOR_API WebSocketEventWorker {
public:
    WebSocketEventWorker(WebSocketEventHandler &handler, std::uint64_t index);
    // The body of the worker's thread; returns once `stop` is set.
    void asynchronous_export_event();

    WebSocketEventHandler &handler;
    std::unique_ptr<WebSocketJob> job;
    std::uint64_t index;
    std::thread thread;
    std::atomic<bool> stop{false};
    // Wakes the 100 ms pause at once when stopping.
    std::mutex pause_mutex;
    std::condition_variable pause;
};

class QEL_COLLECTOR_API WebSocketEventHandler {
public:
    static constexpr std::size_t WORKER_COUNT = 3;
    // Events and bytes one application may have waiting; the oldest go beyond either. An event is
    // counted at its serialized size plus its record.
    static constexpr std::size_t DEFAULT_MAX_QUEUED_EVENTS = 10000;
    static constexpr std::size_t DEFAULT_MAX_APPLICATION_BYTES = 4 * 1024 * 1024;
    // Bytes of the events queued for every application together (waiting or being delivered);
    // beyond it the adding application's oldest waiting events go, and then the new one.
    static constexpr std::size_t DEFAULT_MAX_QUEUED_BYTES = 32 * 1024 * 1024;

    WebSocketEventHandler(service::ResourceMap *resource_map, ConnectionRegistry *connection_registry,
                          JsonMsgUtils *json_utils, std::size_t max_queued_events = DEFAULT_MAX_QUEUED_EVENTS,
                          std::size_t max_application_bytes = DEFAULT_MAX_APPLICATION_BYTES,
                          std::size_t max_queued_bytes = DEFAULT_MAX_QUEUED_BYTES);
    // Stops and joins the workers; events still queued are dropped.
    ~WebSocketEventHandler();
    WebSocketEventHandler(const WebSocketEventHandler &) = delete;
    WebSocketEventHandler &operator=(const WebSocketEventHandler &) = delete;

    void add_event(utils::MonitoringGuid guid, WebSocketEventKind kind, DDS_Monitoring_Event *event);
    void add_snapshot_mark(ws::WebSocketConnection *connection, WebSocketSnapshotKind kind);
    void remove_snapshot_mark(ws::WebSocketConnection *connection);
    void remove_app(const utils::MonitoringGuid &guid);
    void process_worker_action(const std::uint64_t &index, WebSocketJob &job);
    // Whether the event may be delivered now (see the snapshot-mark rule in the README).
    bool gate_passes(const WebSocketEvent &event);
    // How many times the gate has held an event back.
    std::atomic<std::uint64_t> held_events{0};
    // Sets every worker's stop and joins them (done by the destructor too).
    void stop();

    // Bytes of every queued event (before the queues, which give theirs back as they go).
    ByteCount queued_bytes;
    std::unordered_map<utils::MonitoringGuid, WebSocketApplicationInfo, utils::MonitoringGuidHash> applications;
    std::vector<utils::MonitoringGuid> pending_applications;
    std::vector<std::unique_ptr<WebSocketEventWorker>> workers;
    std::vector<SnapshotMark> snapshot_marks;
    std::vector<std::uint64_t> idle_workers;
    std::recursive_mutex mutex;
    service::ResourceMap *resource_map;
    ConnectionRegistry *connection_registry;
    JsonMsgUtils *json_utils;
    std::size_t max_queued_events;
    std::size_t max_application_bytes;

private:
    void start_job(std::uint64_t index, WebSocketApplicationInfo &application);
    std::uint64_t next_serial_ = 1;
};

// The protocol's request handler and connection life cycle.
class QEL_COLLECTOR_API CollectorWebSocketHandler : public ws::WebSocketHandler {
public:
    CollectorWebSocketHandler(ConnectionRegistry *registry, JsonMsgUtils *json_utils,
                              WebSocketEventHandler *event_handler, service::ResourceMap *resource_map)
        : connection_registry(registry), json_utils(json_utils), event_handler(event_handler), resource_map(resource_map)
    {
    }
    virtual ~CollectorWebSocketHandler() = default;

    void handle_connection(ws::WebSocketConnection &connection) override;
    bool handle_ready_state(ws::WebSocketConnection &connection) override;
    void handle_data(ws::WebSocketConnection &connection, const rodidave::GenericStringBuffer<1000> &buffer) override;
    void handle_close(ws::WebSocketConnection &connection) override;

    void handle_handshake_response(ws::WebSocketConnection &connection);
    void handle_resource_registry_subscribe_request(ws::WebSocketConnection &connection, const Json &request);
    void handle_set_subscription_state_request(ws::WebSocketConnection &connection, const Json &request);
    void generate_ill_formed_warn_response(ws::WebSocketConnection &connection, const std::string &text);
    void generate_ill_formed_exception_response(ws::WebSocketConnection &connection, const std::string &text);

    static const std::string &invalid_format();
    static const std::string &no_connection();
    static const std::string &invalid_kind();
    static const std::string &invalid_body();
    static const std::string &invalid_json();
    static const std::string &error_allocating_memory();
    static const std::string &error_replacing_string();
    static const std::string &error_access_observable_selector();
    static const std::string &error_initialize_sequence();
    static const std::string &error_setting_subscription_state();
    static const std::string &closed_connection();

    ConnectionRegistry *connection_registry;
    JsonMsgUtils *json_utils;
    WebSocketEventHandler *event_handler;
    service::ResourceMap *resource_map;

private:
    // Through the connection's outbox when registered, else written at once.
    void send(ws::WebSocketConnection &connection, const Json &message);
    void handle_request(ws::WebSocketConnection &connection, const Json &request);
};

// The stream writer of "DCPSEventStatusMonitoring": queues a copy of every event.
class QEL_COLLECTOR_API WebSocketEventStreamWriter : public qel::routing::adapter::StreamWriter {
public:
    WebSocketEventStreamWriter(WebSocketEventHandler *handler, service::ResourceMap *map)
        : event_handler(handler), resource_map(map)
    {
    }
    int write(const std::vector<const void *> &samples, const std::vector<const void *> &infos) override;

    WebSocketEventHandler *event_handler;
    service::ResourceMap *resource_map;
};

class QEL_COLLECTOR_API WebSocketConnection : public qel::routing::adapter::Connection {
public:
    WebSocketConnection(const config::WebSocketExporterProperty *property, WebSocketEventHandler *handler,
                        service::ResourceMap *map)
        : property(property), event_handler(handler), resource_map(map)
    {
    }
    // Only "DCPSEventStatusMonitoring"; ServiceException for any other stream.
    qel::routing::adapter::StreamWriter *create_stream_writer(qel::routing::adapter::Session *session,
                                                             const qel::routing::StreamInfo &info,
                                                             const qel::routing::PropertySet &properties) override;
    void delete_stream_writer(qel::routing::adapter::StreamWriter *writer) override;

    const config::WebSocketExporterProperty *property;
    qel::routing::adapter::StreamWriter *stream_writer = nullptr;
    WebSocketEventHandler *event_handler;
    service::ResourceMap *resource_map;
};

class QEL_COLLECTOR_API WebSocketAdapter : public qel::routing::adapter::AdapterPlugin {
public:
    static constexpr std::size_t DYNAMIC_DATA_POOL_SIZE = 10;

    WebSocketAdapter(const config::WebSocketExporterProperty &settings, service::ResourceMap &resource_map);
    ~WebSocketAdapter() override;
    static const std::string &plugin_name();
    qel::routing::adapter::Connection *create_connection(qel::routing::adapter::StreamReaderListener *,
                                                         qel::routing::adapter::StreamReaderListener *,
                                                         const qel::routing::PropertySet &properties) override;
    void delete_connection(qel::routing::adapter::Connection *connection) override;

    ConnectionRegistry &connection_registry() { return connection_registry_; }
    JsonMsgUtils &json_utils() { return json_utils_; }
    WebSocketEventHandler &event_handler() { return event_handler_; }
    CollectorWebSocketHandler &websocket_handler() { return websocket_handler_; }
    ws::civetweb::CivetWebSocketHandlerImpl &civet_handler() { return civet_handler_; }

private:
    config::WebSocketExporterProperty property_;
    qel::routing::adapter::Connection *connection_ = nullptr;
    service::ResourceMap *resource_map_;
    JsonMsgUtils json_utils_;
    ConnectionRegistry connection_registry_;
    WebSocketEventHandler event_handler_;
    CollectorWebSocketHandler websocket_handler_;
    ws::civetweb::CivetWebSocketHandlerImpl civet_handler_;
};

}  // namespace qel::monitoring::collector::adapters

#endif
