// The websocket observables protocol: message builders, the JSON of monitoring samples and the
// request handler.
#include <malloc.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qel/monitoring/collector/Log.hpp"
#include "qel/monitoring/collector/adapters/WebSocketExporter.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "vesk/core/osapi.h"
#include "vesk/core/version.h"
#include "vesk/cpp2/config.hpp"

namespace qel::monitoring::collector::adapters {

namespace {

// Indexed by the numeric value of ResponseKind, so the order of the strings is part of the
// protocol: value 0 gives HANDSHAKE_RESPONSE and value 9 gives ILL_FORMED. A new kind needs its
// string at the matching position and a wider bound in kind_name().
const char *const KIND_NAMES[] = {"HANDSHAKE_RESPONSE",
                                  "CONNECTION_INFO_RESPONSE",
                                  "RESOURCE_REGISTRY_SUBSCRIBE_RESPONSE",
                                  "RESOURCE_REGISTRY_UNSUBSCRIBE_RESPONSE",
                                  "RESOURCE_REGISTRY_SNAPSHOT_RESPONSE",
                                  "RESOURCE_UPDATE_RESPONSE",
                                  "RESOURCE_APPEND_RESPONSE",
                                  "OBSERVABLE_SET_SUBSCRIPTION_STATE_RESPONSE",
                                  "OBSERVABLE_SNAPSHOT_RESPONSE",
                                  "ILL_FORMED"};

// Suffix that handle_set_subscription_state_request() appends to each observable pattern, so a
// client's "abc" is stored as "abc_qel_sentinel". Code that reads ObservableSelection::patterns
// must expect it.
const std::string SENTINEL = "_qel_sentinel";

void warn(const char *function, const std::string &text)
{
    QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, function, QEL_LOG_ANY_s, text.c_str());
}

void error(const char *function, const std::string &text)
{
    QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, function, QEL_LOG_ANY_FAILURE_s, text.c_str());
}

// Prints a sample with a generated printer into a 1000-byte buffer, grown once to the reported
// length; then parses it into `target` (left unchanged on a parse error).
template <typename Sample>
void print_and_parse(Json &target, const Sample &sample,
                     DDS_ReturnCode_t (*print)(const Sample *, char *, DDS_UnsignedLong *, const DDS_PrintFormatProperty *),
                     const char *what)
{
    const DDS_PrintFormatProperty property = JsonMsgUtils::get_print_properties();
    std::string text(1000, '\0');
    // In and out value: the printer receives the capacity here and leaves the length it needs,
    // which is how a buffer that is too small is noticed.
    DDS_UnsignedLong length = static_cast<DDS_UnsignedLong>(text.size());
    DDS_ReturnCode_t rc = print(&sample, text.data(), &length, &property);
    // The length is tested before the return code, because a short buffer is a reason to retry,
    // not a failure. A sample that needs 2500 bytes leaves length at 2500, the buffer grows from
    // 1000 to 2500, and the second call's return code replaces the first.
    if (length > text.size()) {
        text.assign(length, '\0');
        rc = print(&sample, text.data(), &length, &property);
    }
    if (rc != DDS_RETCODE_OK) {
        warn(what, "failed to print the sample");
        return;
    }
    // Cuts off the zero padding after the printed text, so the parser gets the document alone.
    // c_str() is terminated even if the printer filled the whole buffer, so strlen stays in
    // bounds.
    text.resize(std::strlen(text.c_str()));
    try {
        target = Json::parse(text);
    } catch (const Json::parse_error &e) {
        warn(what, std::string("JSON parse error in ") + what + ": " + e.what());
    }
}

// A borrowed dynamic-data object, given back on every path.
class PoolLoan {
public:
    // Blocks while the pool is empty, since borrow_dynamic_event() waits for a free object. The
    // JsonMsgUtils is held by reference and must outlive the loan.
    explicit PoolLoan(JsonMsgUtils &utils) : utils_(utils), data_(utils.borrow_dynamic_event()) {}
    ~PoolLoan()
    {
        if (data_ != nullptr) {
            utils_.return_dynamic_event(data_);
        }
    }
    // A copy would return the same object to the pool twice, and two threads could then borrow it
    // at once.
    PoolLoan(const PoolLoan &) = delete;
    PoolLoan &operator=(const PoolLoan &) = delete;
    DDS_DynamicData *get() const { return data_; }

private:
    JsonMsgUtils &utils_;
    DDS_DynamicData *data_;
};

// Accepts null, {} and [] as "no body". Scalars are rejected even when they look empty: "", 0 and
// false all count as a body.
bool empty_body(const Json &body)
{
    return body.is_null() || ((body.is_object() || body.is_array()) && body.empty());
}

}  // namespace

// ---- JsonMsgUtils

JsonMsgUtils::~JsonMsgUtils()
{
    // Deletes only the objects that are in the pool at this moment, so each loan must have been
    // returned before the destructor runs.
    for (DDS_DynamicData *d : pool_) {
        DDS_DynamicData_delete(d);
    }
}

const char *JsonMsgUtils::kind_name(ResponseKind kind)
{
    const auto value = static_cast<std::int32_t>(kind);
    // The bound 9 is the last index of KIND_NAMES. A value outside 0 to 9 falls back to the first
    // name instead of reading past the table.
    return value >= 0 && value <= 9 ? KIND_NAMES[value] : KIND_NAMES[0];
}

void JsonMsgUtils::create_response_header(Json &message, ResponseKind kind, unsigned long request_id)
{
    message["kind"] = kind_name(kind);
    message["request_id"] = request_id;
}

void JsonMsgUtils::create_ok_response(Json &message, ResponseKind kind)
{
    create_response_header(message, kind, 0);
    message["return_code"] = "OK";
    // An explicit empty object, so that the client receives "body":{} and not null.
    message["body"] = Json::object();
}

void JsonMsgUtils::create_ill_formed_response(Json &message, const std::string &text)
{
    create_response_header(message, ResponseKind::ILL_FORMED, 0);
    message["return_code"] = "ERROR";
    // The JSON library turns a braced list of pairs that start with a string into an object, so
    // this gives {"error_message": "..."} and not a nested array. The other braced bodies here
    // rely on the same rule.
    message["body"] = Json{{"error_message", text}};
}

void JsonMsgUtils::create_resource_registry_response(Json &message, ResponseKind kind, unsigned long request_id,
                                                     const DDS_Monitoring_ResourceRegistry &registry)
{
    create_response_header(message, kind, request_id);
    message["return_code"] = "OK";
    // Starts as null and is filled from the printed registry. If printing or parsing fails,
    // print_and_parse() logs a warning and the body stays null.
    Json body;
    resource_registry_to_json(body, registry);
    message["body"] = std::move(body);
}

void JsonMsgUtils::create_observable_set_subscription_state_response(Json &message, unsigned long request_id,
                                                                     const DDS_Monitoring_EventSeq &events)
{
    // The kind written is OBSERVABLE_SNAPSHOT_RESPONSE, despite the method's name. The plain
    // acknowledgement of the subscription request is a separate message, built with
    // create_ok_response().
    create_response_header(message, ResponseKind::OBSERVABLE_SNAPSHOT_RESPONSE, request_id);
    message["return_code"] = "OK";
    Json observables = Json::array();
    event_sequence_to_json(observables, events);
    message["body"] = Json{{"observables", std::move(observables)}};
}

std::string JsonMsgUtils::dump(const Json &message)
{
    // Compact output on one line, with non-ASCII characters left as UTF-8. The replace handler
    // matters because error texts can quote bytes sent by a client: invalid UTF-8 becomes a
    // replacement character, where the default handler would throw while the reply is being built.
    return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

DDS_PrintFormatProperty JsonMsgUtils::get_print_properties()
{
    return DDS_PrintFormatProperty{DDS_JSON_PRINT_FORMAT, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE};
}

void JsonMsgUtils::resource_registry_to_json(Json &target, const DDS_Monitoring_ResourceRegistry &registry)
{
    print_and_parse(target, registry, &DDS_Monitoring_ResourceRegistryPlugin_data_to_string, "resource_registry");
}

void JsonMsgUtils::resource_update_to_json(Json &target, const DDS_Monitoring_ResourceUpdate &update)
{
    print_and_parse(target, update, &DDS_Monitoring_ResourceUpdatePlugin_data_to_string, "resource_update");
}

// Converts the typed event to CDR bytes, loads these into the caller's dynamic-data object and
// lets the formatter print that object. The length is in and out as in print_and_parse(), but it
// is left untouched when a step before the formatter fails.
DDS_ReturnCode_t JsonMsgUtils::monitoring_event_data_to_string(DDS_DynamicData *data, const DDS_Monitoring_Event *event,
                                                               char *text, DDS_UnsignedLong *length,
                                                               const DDS_PrintFormatProperty &property)
{
    if (data == nullptr || event == nullptr) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_UnsignedLong size = 0;
    // With a null buffer the call only computes the serialized size; the second call below does
    // the writing.
    if (!DDS_Monitoring_EventPlugin_serialize_to_cdr_buffer(nullptr, &size, event)) {
        return DDS_RETCODE_ERROR;
    }
    // 64-bit words give the CDR buffer 8-byte alignment. The size is rounded up to whole words
    // plus one spare: 20 bytes give 27 / 8 = 3, plus 1, so 4 words or 32 bytes. The spare word
    // also keeps the vector from being empty when the size is 0.
    std::vector<std::uint64_t> aligned((size + 7) / 8 + 1);
    char *cdr = reinterpret_cast<char *>(aligned.data());
    if (!DDS_Monitoring_EventPlugin_serialize_to_cdr_buffer(cdr, &size, event)) {
        return DDS_RETCODE_ERROR;
    }
    DDS_ReturnCode_t rc = DDS_DynamicData_from_cdr_buffer(data, cdr, size);
    if (rc != DDS_RETCODE_OK) {
        return rc;
    }
    DDS_PrintFormat format{};
    rc = DDS_PrintFormatProperty_to_print_format(&property, &format);
    if (rc != DDS_RETCODE_OK) {
        return rc;
    }
    return DDS_DynamicDataFormatter_to_string_w_format(data, text, length, &format);
}

// Appends one JSON element for each event that can be printed and parsed. An event that fails is
// logged and skipped, so the array can be shorter than the sequence. One text buffer and one
// borrowed dynamic-data object serve the whole loop.
void JsonMsgUtils::event_sequence_to_json(Json &array, const DDS_Monitoring_EventSeq &events)
{
    // 1 MiB, not cleared: only what the printer writes is read.
    DDS_UnsignedLong capacity = 1024 * 1024;
    std::unique_ptr<char[]> text(new char[capacity]);
    PoolLoan loan(*this);
    if (loan.get() == nullptr) {
        error("event_sequence_to_json", "No dynamic data events available in pool.");
        return;
    }
    const DDS_PrintFormatProperty property = get_print_properties();
    const DDS_Long n = DDS_Monitoring_EventSeq_get_length(&events);
    for (DDS_Long i = 0; i < n; ++i) {
        const DDS_Monitoring_Event *event =
                DDS_Monitoring_EventSeq_get_reference(const_cast<DDS_Monitoring_EventSeq *>(&events), i);
        // The same object is reused for each event and by later borrowers, so members left from an
        // earlier event must not show up in this one. If clearing fails the object can't be
        // reused, and the loop ends with the events converted so far.
        if (DDS_DynamicData_clear_all_members(loan.get()) != DDS_RETCODE_OK) {
            error("event_sequence_to_json", "Failed to clear dynamic data members.");
            break;
        }
        if (render_hook) {
            render_hook(*event);
        }
        // Reset for each event, because the previous call overwrote it with that event's own
        // length.
        DDS_UnsignedLong length = capacity;
        DDS_ReturnCode_t rc = monitoring_event_data_to_string(loan.get(), event, text.get(), &length, property);
        // If the conversion failed before the formatter ran, length still equals capacity, there
        // is no retry, and the error is handled below. An event needing 3 MiB sets length to 3
        // MiB, so the buffer is replaced and the event converted again; the larger capacity is
        // kept for the events that follow.
        if (length > capacity) {
            // Frees the old buffer before the new one is allocated, so that both are never held
            // together. Its contents aren't needed, as the event is printed again from the start.
            text.reset();
            text.reset(new char[length]);
            capacity = length;
            rc = monitoring_event_data_to_string(loan.get(), event, text.get(), &length, property);
        }
        if (rc != DDS_RETCODE_OK) {
            warn("event_sequence_to_json", "failed to print an observable event");
            continue;
        }
        try {
            // Parses up to the terminator only; the rest of the buffer is uninitialized or holds
            // text of an earlier event.
            array.push_back(Json::parse(text.get(), text.get() + std::strlen(text.get())));
        } catch (const Json::parse_error &e) {
            warn("event_sequence_to_json", std::string("JSON parse error in observable: ") + e.what());
        }
    }
}

// Adds count objects to those already pooled. It must run before the first borrow, which would
// otherwise wait for an object to appear. When a creation fails it throws, and the objects made up
// to then stay in the pool.
void JsonMsgUtils::fill_pool(std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        DDS_DynamicData *d = DDS_DynamicData_new(DDS_Monitoring_Event_get_typecode(), nullptr);
        if (d == nullptr) {
            throw rodidave::ServiceException("fill_pool", QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "DDS_DynamicData");
        }
        return_dynamic_event(d);
    }
}

DDS_DynamicData *JsonMsgUtils::borrow_dynamic_event()
{
    std::unique_lock<std::mutex> lock(pool_mutex_);
    // There is no timeout: a caller waits for as long as all objects are on loan. The predicate is
    // checked again after each wakeup, so a spurious one can't lead to front() on an empty pool.
    pool_available_.wait(lock, [&] { return !pool_.empty(); });
    DDS_DynamicData *d = pool_.front();
    pool_.pop_front();
    return d;
}

void JsonMsgUtils::return_dynamic_event(DDS_DynamicData *data)
{
    {
        std::lock_guard<std::mutex> lock(pool_mutex_);
        pool_.push_back(data);
    }
    // Notifies after the mutex is released, so the woken thread doesn't immediately block on it.
    // One object came back, so one waiter is enough.
    pool_available_.notify_one();
}

// Counts the idle objects only; those on loan are not included.
std::size_t JsonMsgUtils::pool_size()
{
    std::lock_guard<std::mutex> lock(pool_mutex_);
    return pool_.size();
}

// ---- CollectorWebSocketHandler

#define QEL_WS_TEXT(accessor, text)                          \
    const std::string &CollectorWebSocketHandler::accessor() \
    {                                                        \
        static const std::string value(text);                \
        return value;                                        \
    }
// Each accessor holds a function-local static, built once on first use even with concurrent
// callers, so the returned reference can be kept without copying.
QEL_WS_TEXT(invalid_format, "Request with invalid message format.")
QEL_WS_TEXT(no_connection, "No connection found for request.")
QEL_WS_TEXT(invalid_kind, "Request with invalid \"kind\".")
QEL_WS_TEXT(invalid_body, "Request with invalid \"body\".")
QEL_WS_TEXT(invalid_json, "Request with invalid JSON.")
QEL_WS_TEXT(error_allocating_memory, "Error allocating memory.")
QEL_WS_TEXT(error_replacing_string, "Error replacing string.")
QEL_WS_TEXT(error_access_observable_selector, "Can't get observable selector.")
QEL_WS_TEXT(error_initialize_sequence, "Failed to initialize application resource sequence.")
QEL_WS_TEXT(error_setting_subscription_state, "Failed to set subscription state.")
QEL_WS_TEXT(closed_connection, "Connection is already closed")
#undef QEL_WS_TEXT

void CollectorWebSocketHandler::send(ws::WebSocketConnection &connection, const Json &message)
{
    // Serialized before the mutex is taken, so a large snapshot does not lengthen this function's
    // own hold on it.
    std::string text = JsonMsgUtils::dump(message);
    {
        // Callers such as handle_resource_registry_subscribe_request() already hold this mutex
        // when they send, so it has to be recursive.
        std::lock_guard<std::recursive_mutex> lock(connection_registry->mutex);
        if (connection_registry->find(&connection) != nullptr) {
            connection_registry->post(connection, std::move(text));
            return;
        }
    }
    // Reached for a connection that is not in the registry, such as the one handle_data() answers
    // with no_connection(). Nothing can be posted for it, so the text is written directly.
    connection.send(rodidave::GenericStringBuffer<1000>(text));
}

void CollectorWebSocketHandler::handle_connection(ws::WebSocketConnection &connection)
{
    if (connection.state == ws::NEW) {
        connection.state = ws::CONNECTING;
    }
}

// Takes the connection from CONNECTING through HANDSHAKING to OPEN. Until OPEN is reached,
// handle_data() drops whatever arrives.
bool CollectorWebSocketHandler::handle_ready_state(ws::WebSocketConnection &connection)
{
    if (connection.state == ws::CONNECTING) {
        connection.state = ws::HANDSHAKING;
        connection.content_type = 0;
    }
    // Registered before the handshake response, so that send() can find the connection and post
    // the message through the registry.
    connection_registry->add_connection(connection);
    handle_handshake_response(connection);
    if (connection.content_type == 0 && connection.state == ws::HANDSHAKING) {
        connection.state = ws::OPEN;
    }
    return true;
}

void CollectorWebSocketHandler::handle_handshake_response(ws::WebSocketConnection &connection)
{
    Json message;
    JsonMsgUtils::create_ok_response(message, ResponseKind::HANDSHAKE_RESPONSE);
    send(connection, message);
}

// For faults in the client's request. It differs from the exception variant below only in log
// level; the client gets the same ILL_FORMED message from both.
void CollectorWebSocketHandler::generate_ill_formed_warn_response(ws::WebSocketConnection &connection,
                                                                  const std::string &text)
{
    warn("handle_data", text);
    Json message;
    JsonMsgUtils::create_ill_formed_response(message, text);
    send(connection, message);
}

void CollectorWebSocketHandler::generate_ill_formed_exception_response(ws::WebSocketConnection &connection,
                                                                       const std::string &text)
{
    error("handle_data", text);
    Json message;
    JsonMsgUtils::create_ill_formed_response(message, text);
    send(connection, message);
}

void CollectorWebSocketHandler::handle_data(ws::WebSocketConnection &connection,
                                            const rodidave::GenericStringBuffer<1000> &buffer)
{
    if (connection.state != ws::OPEN) {
        return;
    }
    // Declared before the try block, so its destructor runs after the parsed request and the
    // handler's locals are gone, on early returns too. Their memory is then already freed and can
    // go back to the system.
    struct Trim {
        ~Trim()
        {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
            // A sanitizer's heap is not glibc's: there is nothing to trim, and under the thread
            // sanitizer the first trims, unlocked, set up glibc's unused heap and can crash in it.
            malloc_trim(0);
#endif
        }
    } trim;
    try {
        Json request;
        try {
            request = Json::parse(buffer.c_str());
        } catch (const Json::parse_error &e) {
            warn("handle_data", std::string("JSON parse error: ") + e.what());
            generate_ill_formed_warn_response(connection, invalid_json());
            return;
        }
        // The order of the tests matters: contains() guards the lookups after it, and
        // handle_request() reads these keys through a const reference, where a missing key is
        // undefined behaviour. The request_id must be a non-negative integer: 7 passes, while -1,
        // 1.5 and "7" are answered as ill-formed.
        if (!request.is_object() || !request.contains("kind") || !request.contains("request_id") ||
            !request.contains("body") || !request["kind"].is_string() || !request["request_id"].is_number_unsigned()) {
            generate_ill_formed_warn_response(connection, invalid_format());
            return;
        }
        {
            // The lock covers the lookup only and is released before the request runs, so the
            // connection can be removed in the meantime. Handlers that need the registry entry
            // look it up again.
            std::lock_guard<std::recursive_mutex> lock(connection_registry->mutex);
            if (connection_registry->find(&connection) == nullptr) {
                generate_ill_formed_warn_response(connection, no_connection());
                return;
            }
        }
        handle_request(connection, request);
    } catch (const std::exception &e) {
        generate_ill_formed_exception_response(connection, std::string("Internal error:") + e.what());
    }
}

// Dispatches on the kind. Exceptions thrown here or in the handlers it calls reach handle_data(),
// which answers with an "Internal error:" message.
void CollectorWebSocketHandler::handle_request(ws::WebSocketConnection &connection, const Json &request)
{
    const std::string &kind = request["kind"].get_ref<const std::string &>();
    const Json &body = request["body"];
    if (kind == "CONNECTION_INFO_REQUEST") {
        if (!empty_body(body)) {
            generate_ill_formed_warn_response(connection, invalid_body());
            return;
        }
        const DDS_ProductVersion_t version = qel::config::product_version();
        char version_text[64] = {};
        if (DDS_ProductVersion_to_string(&version, version_text, sizeof(version_text)) == nullptr) {
            throw rodidave::ServiceException("handle_data", QEL_LOG_ANY_FAILURE_s,
                                             "Failed to convert ProductVersion to string");
        }
        // Zero-filled and its lookup result ignored: if no name is written, the client gets an
        // empty host and the rest of the information.
        char host[256] = {};
        QELOsapiHost_getHostName(host, sizeof(host));
        Json message;
        JsonMsgUtils::create_response_header(message, ResponseKind::CONNECTION_INFO_RESPONSE, 0);
        message["return_code"] = "OK";
        message["body"] = Json{{"info",
                                {{"product", "QEL Monitoring Collector"},
                                 {"version", version_text},
                                 {"config_name", "NonSecureLAN"},
                                 {"build", qel::config::c_build_number},
                                 {"host", host},
                                 {"process_id", static_cast<std::uint64_t>(QELOsapiProcess_getId())},
                                 {"protocol_version", "1.0.0"},
                                 {"heartbeat_rate_sec", 30}}}};
        send(connection, message);
    } else if (kind == "RESOURCE_REGISTRY_SUBSCRIBE_REQUEST") {
        if (!empty_body(body)) {
            generate_ill_formed_warn_response(connection, invalid_body());
            return;
        }
        handle_resource_registry_subscribe_request(connection, request);
    } else if (kind == "RESOURCE_REGISTRY_UNSUBSCRIBE_REQUEST") {
        if (!empty_body(body)) {
            generate_ill_formed_warn_response(connection, invalid_body());
            return;
        }
        // Held over both the state change and the reply, so no other holder of the mutex can act
        // between them.
        std::lock_guard<std::recursive_mutex> lock(connection_registry->mutex);
        connection_registry->set_registry_subscription_state(connection, false);
        Json message;
        JsonMsgUtils::create_ok_response(message, ResponseKind::RESOURCE_REGISTRY_UNSUBSCRIBE_RESPONSE);
        send(connection, message);
    } else if (kind == "OBSERVABLE_SET_SUBSCRIPTION_STATE_REQUEST") {
        handle_set_subscription_state_request(connection, request);
    } else {
        generate_ill_formed_warn_response(connection, invalid_kind());
    }
}

void CollectorWebSocketHandler::handle_resource_registry_subscribe_request(ws::WebSocketConnection &connection,
                                                                           const Json &)
{
    Json response;
    JsonMsgUtils::create_ok_response(response, ResponseKind::RESOURCE_REGISTRY_SUBSCRIBE_RESPONSE);
    // The acknowledgement goes out first, so the client sees the subscribe response before the
    // snapshot.
    send(connection, response);

    // The registry's mutex is taken before the resource map's, here and in
    // handle_set_subscription_state_request(). Taking them in the opposite order elsewhere could
    // deadlock.
    std::lock_guard<std::recursive_mutex> registry_lock(connection_registry->mutex);
    // The deleter destroys the sample on each return and on an exception.
    std::unique_ptr<DDS_Monitoring_ResourceRegistry, void (*)(DDS_Monitoring_ResourceRegistry *)> registry(
            DDS_Monitoring_ResourceRegistryPluginSupport_create_data(),
            &DDS_Monitoring_ResourceRegistryPluginSupport_destroy_data);
    if (registry == nullptr) {
        generate_ill_formed_exception_response(connection, "Failed to create resource registry");
        return;
    }
    // The mark stays set while the snapshot is built and sent. The guard below removes it on the
    // error returns and on exceptions as well.
    event_handler->add_snapshot_mark(&connection, WebSocketSnapshotKind::REGISTRY_SNAPSHOT);
    struct MarkRemoval {
        WebSocketEventHandler *handler;
        ws::WebSocketConnection *connection;
        ~MarkRemoval() { handler->remove_snapshot_mark(connection); }
    } removal{event_handler, &connection};
    std::lock_guard<std::recursive_mutex> map_lock(resource_map->mutex);
    if (!resource_map->generate_resource_snapshot(*registry)) {
        generate_ill_formed_exception_response(connection, "Failed to generate resource registry snapshot");
        return;
    }
    Json message;
    json_utils->create_resource_registry_response(message, ResponseKind::RESOURCE_REGISTRY_SNAPSHOT_RESPONSE, 0,
                                                  *registry);
    send(connection, message);
    // Set only after the snapshot has been handed to send(), so a failed snapshot does not turn
    // the subscription on.
    connection_registry->set_registry_subscription_state(connection, true);
}

void CollectorWebSocketHandler::handle_set_subscription_state_request(ws::WebSocketConnection &connection,
                                                                      const Json &request)
{
    const Json body = request["body"];
    if (!body.is_object() || !body.contains("observables") || !body["observables"].is_array()) {
        generate_ill_formed_warn_response(connection, invalid_json());
        return;
    }
    // The whole request is checked and collected before any state changes, so one bad entry
    // rejects it all. An empty "observables" array is valid and gives an empty list.
    std::vector<ObservableSelection> selectors;
    for (const Json &entry : body["observables"]) {
        if (!entry.is_object() || !entry.contains("resource_selector") ||
            !entry.contains("subscribe_observable_selectors")) {
            generate_ill_formed_warn_response(connection, invalid_json());
            return;
        }
        const Json &selector = entry["resource_selector"];
        // The type test comes first, because get_ref() throws on a value that is not a string.
        if (!selector.is_string() ||
            !ResourceSelectorUtils::resource_selector_is_entity_type(selector.get_ref<const std::string &>())) {
            generate_ill_formed_warn_response(connection, invalid_json());
            return;
        }
        const Json &patterns = entry["subscribe_observable_selectors"];
        if (!patterns.is_array()) {
            generate_ill_formed_warn_response(connection, invalid_json());
            return;
        }
        ObservableSelection selection;
        selection.resource_selector = selector.get<std::string>();
        for (const Json &pattern : patterns) {
            if (!pattern.is_string()) {
                generate_ill_formed_warn_response(connection, invalid_json());
                return;
            }
            selection.patterns.push_back(pattern.get<std::string>() + SENTINEL);
        }
        selectors.push_back(std::move(selection));
    }

    bool changed = false;
    if (!connection_registry->set_subscription_state(connection, selectors, changed)) {
        generate_ill_formed_exception_response(connection, error_setting_subscription_state());
        return;
    }
    // Sent without the registry's mutex: the applications' acknowledgements can take a while, and
    // other connections are served meanwhile.
    if (changed) {
        // Codes 2 and 1 end the request with an error, before the OK response and the snapshot;
        // other values continue.
        const int code = connection_registry->send_current_subscription_state_command("");
        if (code == 2) {
            generate_ill_formed_exception_response(connection, "Internal Error Encountered");
            return;
        }
        if (code == 1) {
            generate_ill_formed_exception_response(connection, "Command not implemented");
            return;
        }
    }
    std::lock_guard<std::recursive_mutex> registry_lock(connection_registry->mutex);
    Json response;
    JsonMsgUtils::create_ok_response(response, ResponseKind::OBSERVABLE_SET_SUBSCRIPTION_STATE_RESPONSE);
    send(connection, response);
    // The mutex was free while the command was sent, so the connection may have been closed since.
    // The pointer is used further down, which relies on registry_lock staying held to the end.
    ManagedConnection *managed = connection_registry->find(&connection);
    if (managed == nullptr) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "handle_set_subscription_state_request",
                          QEL_LOG_FAILED_TO_FIND_TEMPLATE,
                          "WebSocket connection during the execution of its requested snapshot. Discarding snapshot");
        return;
    }
    event_handler->add_snapshot_mark(&connection, WebSocketSnapshotKind::OBSERVABLE_SNAPSHOT);
    // On leaving, the observable subscription is switched on first and the mark removed second,
    // also when the snapshot failed or an exception is passing through.
    struct MarkRemoval {
        WebSocketEventHandler *handler;
        ws::WebSocketConnection *connection;
        ConnectionRegistry *registry;
        ~MarkRemoval()
        {
            registry->set_observable_subscription_state(*connection, true);
            handler->remove_snapshot_mark(connection);
        }
    } removal{event_handler, &connection, connection_registry};
    // A C sequence has no destructor and must be finalized by hand, which is why the catch below
    // finalizes it before rethrowing.
    DDS_Monitoring_EventSeq events = DDS_SEQUENCE_INITIALIZER;
    bool generated;
    {
        // Held only while the snapshot is generated; the slower conversion to JSON runs without
        // the map's mutex.
        std::lock_guard<std::recursive_mutex> map_lock(resource_map->mutex);
        generated = resource_map->generate_observable_snapshot(events, managed->resources);
    }
    if (!generated) {
        generate_ill_formed_exception_response(connection, "Failed to generate observable snapshot");
    } else {
        Json message;
        try {
            json_utils->create_observable_set_subscription_state_response(message, 0, events);
        } catch (...) {
            DDS_Monitoring_EventSeq_finalize(&events);
            throw;
        }
        send(connection, message);
    }
    if (!DDS_Monitoring_EventSeq_finalize(&events)) {
        error("handle_set_subscription_state_request", "Failed to finalize event sequence");
    }
}

void CollectorWebSocketHandler::handle_close(ws::WebSocketConnection &connection)
{
    if (connection.state == ws::CLOSED) {
        warn("handle_close", closed_connection());
    }
    // Removed from the registry before closing, so that a send() from then on no longer posts to
    // it. A second close only logs the warning above and then goes through the same steps.
    connection_registry->remove_connection(connection);
    try {
        connection.close();
    } catch (const std::exception &e) {
        // A failure to close is logged and not passed on, so the state still becomes CLOSED and
        // handle_data() ignores later input.
        warn("handle_close", e.what());
    }
    connection.state = ws::CLOSED;
}

}  // namespace qel::monitoring::collector::adapters
