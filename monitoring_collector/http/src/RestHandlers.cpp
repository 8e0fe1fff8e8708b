/*
 * Serves the REST operations that change or read metric subscriptions and logging levels. A
 * request's URI is reduced to an operation code; a POST body is then converted from JSON into the
 * library's sequences and passed to a forwarder call, whose command result becomes the HTTP
 * status. A GET reads the resource registry or the forwarder's application registry under its
 * lock, builds the JSON text there and sends it after the lock is gone. Failures travel as
 * exceptions up to `answer_failures`, which turns them into responses, while scoped holders
 * release the library records on each path out.
 */
#include "qel/monitoring/collector/http/RestHandlers.hpp"

#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "nlohmann/json.hpp"
#include "qel/monitoring/collector/Log.hpp"
#include "qel/monitoring/collector/utils/Metric.hpp"
#include "qel/monitoring/collector/utils/ResourceAccessorManager.hpp"
#include "vesk/monitoring/monitoring.h"

namespace qel::monitoring::collector::http {

using rodidave::http::HttpException;
using json = nlohmann::json;

namespace {

// Compact output without line breaks. The `replace` handler puts U+FFFD in place of invalid UTF-8,
// where the default handler would throw and lose the whole answer over one bad name.
std::string dump(const json &value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// A URI in a log line: control characters escaped (the URI is the client's).
std::string printable(const std::string &uri)
{
    std::string out;
    for (const char c : uri) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            // Room for the four characters of an escape and its terminator: a newline becomes
            // \x0A.
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02X", static_cast<unsigned char>(c));
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// A client's text in an answer: quoted, at most 128 bytes, control and non-ASCII bytes as \xHH.
std::string quoted(const std::string &text)
{
    std::string out = "\"";
    // The limit counts input bytes, not output: an escaped byte takes four characters, so 128
    // control bytes give 512 characters between the quotes. Quote and backslash are escaped as
    // well, which keeps the end of the quoted text unambiguous.
    for (std::size_t i = 0; i < text.size() && i < 128; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + (text.size() > 128 ? "...\"" : "\"");
}

// A selector that is not well formed is the request's fault: 400 with the reason.
void check_selector(const std::string &selector, const char *function, const char *what)
{
    // Has to come before the library check, which takes a C string and would see only the part
    // before the NUL: a selector of "/a", NUL, "b" would be judged as "/a".
    if (selector.find('\0') != std::string::npos) {
        throw HttpException(400, function,
                            std::string("Malformed ") + what + " " + quoted(selector) + ": it holds a NUL character");
    }
    // Zeroed so that `why` is a terminated, empty string even if the library writes no reason.
    char why[128] = {};
    if (!QEL_Monitoring_checkPathExpression(selector.c_str(), why, sizeof why)) {
        throw HttpException(400, function, std::string("Malformed ") + what + " " + quoted(selector) + ": " + why);
    }
}

void log_request(const char *method, const std::string &uri)
{
    QEL_COLLECTOR_LOG(QEL_LOG_BIT_LOCAL, "handle_request", QEL_LOG_ANY_ss, method, printable(uri).c_str());
}

// The cast is on a reference, so a property of another type throws std::bad_cast instead of giving
// null.
const CollectorServerProperty &collector_property(const ServerProperty &property)
{
    return dynamic_cast<const CollectorServerProperty &>(property);
}

// The forwarder is gone while the service is stopped: 503.
void require_forwarder(const CollectorServerProperty &property, const char *function, const char *message)
{
    if (property.forwarder == nullptr) {
        throw HttpException(503, function, message);
    }
}

// Returns the position of the operation name in `names`, which is the code the handlers switch on.
// The prefix is skipped by length and not compared; one length serves both handlers because
// "metrics:" and "logging:" are equally long. The rest must match a name exactly, so "pause" is
// found but "Pause" or "pause/" gives `unknown`.
int operation_of(const std::string &uri, const std::vector<std::string> &names, int unknown)
{
    if (uri.size() <= REST_PREFIX_LENGTH) {
        return unknown;
    }
    const std::string op = uri.substr(REST_PREFIX_LENGTH);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == op) {
            return static_cast<int>(i);
        }
    }
    return unknown;
}

// Whether the Content-Type is exactly "application/json" (absent counts as wrong).
bool json_content_type(Connection &connection)
{
    try {
        // The whole header value is compared, so "application/json; charset=utf-8" is refused as
        // well.
        return connection.request().get_header("Content-Type") == "application/json";
    } catch (const std::exception &) {
        return false;
    }
}

std::string request_uri(Connection &connection)
{
    try {
        return connection.request().uri();
    } catch (const std::exception &) {
        // An empty URI is no longer than the prefix, so `operation_of` maps it to the unknown code
        // and the request still gets a regular answer.
        return "";
    }
}

void answer(Connection &connection, std::uint16_t code, const char *reason)
{
    rodidave::http::Response r;
    r.code = code;
    r.reason = reason;
    r.content_type = "application/json";
    connection.send_http_response(r);
}

// Answers the exception: HttpException as it is, anything else with `fallback`.
template <typename Operation>
void answer_failures(Connection &connection, int fallback, const char *function, Operation operation)
{
    // Calls are nested: the POST handlers wrap the dispatch with fallback 500, and the set and
    // update operations wrap themselves with 400. The inner call answers what its operation
    // throws, so the outer one sees only failures outside it and the client does not get a second
    // response for the same error.
    try {
        operation();
    } catch (const HttpException &e) {
        connection.send_error_exception_response(e);
    } catch (const std::exception &e) {
        connection.send_error_exception_response(HttpException(fallback, function, e.what()));
    }
}

// The command-error record, finalized with the scope.
class CommandError {
public:
    CommandError(const char *function, const std::string &failure)
    {
        // A throw here leaves the object unconstructed, so the destructor does not run and a
        // record that failed to initialize is not finalized.
        if (!DDS_Monitoring_MonitoringCommandError_initialize(&record)) {
            throw HttpException(500, function, failure);
        }
    }
    ~CommandError() { DDS_Monitoring_MonitoringCommandError_finalize(&record); }
    // A copy would finalize the same record a second time.
    CommandError(const CommandError &) = delete;
    CommandError &operator=(const CommandError &) = delete;
    std::string message() const { return record.message != nullptr ? record.message : ""; }
    DDS_Monitoring_MonitoringCommandError record{};
};

// Ties a library sequence to a scope: `Init` runs in the constructor and `Fini` in the destructor,
// so an exception thrown while the sequence is being filled still releases it. The two functions
// are template arguments, so each alias below fixes a matching pair at compile time. If `Init`
// fails, the constructor throws 500 and `Fini` is not called.
template <typename Seq, DDS_Boolean (*Init)(Seq *), DDS_Boolean (*Fini)(Seq *)>
class ScopedSeq {
public:
    ScopedSeq(const char *function, const std::string &failure)
    {
        if (!Init(&seq)) {
            throw HttpException(500, function, failure);
        }
    }
    ~ScopedSeq() { Fini(&seq); }
    ScopedSeq(const ScopedSeq &) = delete;
    ScopedSeq &operator=(const ScopedSeq &) = delete;
    Seq seq{};
};

using SelectorSeq = ScopedSeq<DDS_Monitoring_MetricSelectorSeq, &DDS_Monitoring_MetricSelectorSeq_initialize,
                              &DDS_Monitoring_MetricSelectorSeq_finalize>;
using GroupSeq = ScopedSeq<DDS_Monitoring_LoggingGroupSeq, &DDS_Monitoring_LoggingGroupSeq_initialize,
                           &DDS_Monitoring_LoggingGroupSeq_finalize>;
using StringSeq = ScopedSeq<DDS_StringSeq, &DDS_StringSeq_initialize, &DDS_StringSeq_finalize>;
using OpaqueSeq = ScopedSeq<QEL_MonitoringOpaqueResourceSeq, &QEL_MonitoringOpaqueResourceSeq_initialize,
                            &QEL_MonitoringOpaqueResourceSeq_finalize>;
using ApplicationSeq =
    ScopedSeq<QEL_MonitoringForwarderApplicationResourcePtrSeq, &QEL_MonitoringForwarderApplicationResourcePtrSeq_initialize,
              &QEL_MonitoringForwarderApplicationResourcePtrSeq_finalize>;

// A JSON value that is not a string makes get() throw a type error. The callers run under a
// fallback of 400, so that counts as the client's fault, while a failed copy is reported as 500.
void copy_string(char **target, const json &value, const char *function, const std::string &failure)
{
    const std::string s = value.get<std::string>();
    if (DDS_String_replace(target, s.c_str()) == nullptr) {
        throw HttpException(500, function, failure);
    }
}

// The forwarder's result: `not_supported` for code 1 (501), 500 for 2, 404 for 3, else 204.
void answer_command(Connection &connection, const CommandError &error, const char *function)
{
    // The throws are meant for the enclosing `answer_failures`, which sends the response; only the
    // default case writes to the connection here. Call it last in an operation, after the
    // forwarder has filled the record.
    switch (error.record.code) {
    case QEL_MONITORING_COMMAND_NOT_SUPPORTED: throw HttpException(501, function, error.message());
    case QEL_MONITORING_COMMAND_FAILURE: throw HttpException(500, function, error.message());
    case QEL_MONITORING_COMMAND_NOT_FOUND: throw HttpException(404, function, error.message());
    default: connection.send_http_ok_no_content();
    }
}

void string_list(DDS_StringSeq &target, const json &element, const char *member, const char *function)
{
    // at() throws if the member is absent, but the callers have already tested it with contains().
    const json &list = element.at(member);
    if (!list.is_array()) {
        throw HttpException(400, function, MetricsHandler::invalid_json());
    }
    const auto n = static_cast<DDS_Long>(list.size());
    // The size test stands first in the condition, so the narrowed `n` reaches the library only if
    // it fits DDS_Long: 0x80000000 entries would otherwise arrive as a negative length. The same
    // order is used for the other sequences sized from a request body.
    if (list.size() > 0x7fffffffU || !DDS_StringSeq_ensure_length(&target, n, n)) {
        throw HttpException(500, function, MetricsHandler::error_initialize_sequence());
    }
    for (DDS_Long j = 0; j < n; ++j) {
        const json &entry = list[static_cast<std::size_t>(j)];
        if (!entry.is_string()) {
            throw HttpException(400, function, MetricsHandler::invalid_json());
        }
        char **slot = DDS_StringSeq_get_reference(&target, j);
        if (slot == nullptr) {
            throw HttpException(500, function, MetricsHandler::error_replacing_string());
        }
        copy_string(slot, entry, function, MetricsHandler::error_replacing_string());
    }
}

}  // namespace

// ---- Operation codes and names ----

int metrics_operation(const std::string &uri)
{
    // The order is part of the contract: a name's index is its operation code, so "pause" is 4. A
    // new name must go where its enumerator's value says, or requests would run another operation.
    static const std::vector<std::string> NAMES = {"set_subscription_state", "update_subscription_state",
                                                   "request_snapshot",       "get_subscription_state",
                                                   "pause",                  "resume"};
    return operation_of(uri, NAMES, METRICS_UNKNOWN);
}

int logging_operation(const std::string &uri)
{
    // Bound to the enumerators by position, as in `metrics_operation`: "set_collection_level" is 0
    // and "get_forwarding_level" is 4.
    static const std::vector<std::string> NAMES = {"set_collection_level", "set_forwarding_level", "request_snapshot",
                                                   "get_collection_level", "get_forwarding_level"};
    return operation_of(uri, NAMES, LOGGING_UNKNOWN);
}

namespace {
// Searched in both directions, by name for requests and by number for answers, so names and
// numbers must both stay unique; the first match wins.
const std::vector<std::pair<std::string, std::uint8_t>> &facilities()
{
    static const std::vector<std::pair<std::string, std::uint8_t>> TABLE = {
        {"USER", 1}, {"SECURITY_EVENT", 10}, {"SERVICE", 22}, {"MIDDLEWARE", 23}};
    return TABLE;
}
// Each value has one more low bit set than the one before: ERROR is 15 (binary 1111) and WARNING
// adds the fifth bit to make 31. Only these exact values have a name, so 20 is rejected by
// `verbosity_to_string` and not rounded to a neighbour.
const std::vector<std::pair<std::string, std::uint32_t>> &verbosities()
{
    static const std::vector<std::pair<std::string, std::uint32_t>> TABLE = {
        {"SILENT", 0},  {"EMERGENCY", 1}, {"ALERT", 3},          {"CRITICAL", 7}, {"ERROR", 15},
        {"WARNING", 31}, {"NOTICE", 63},  {"INFORMATIONAL", 127}, {"DEBUG", 255}};
    return TABLE;
}
}  // namespace

// The comparison is case-sensitive: "USER" gives 1, "user" throws 400.
std::uint8_t facility_from_string(const std::string &name)
{
    for (const auto &[n, v] : facilities()) {
        if (n == name) return v;
    }
    throw HttpException(400, "facility_from_string", "Invalid facility");
}

const std::string &facility_to_string(std::uint8_t facility)
{
    // The pair must be bound by reference, since the function returns `n` itself. The table is
    // static, so the returned reference stays valid; with a copied pair it would dangle.
    for (const auto &[n, v] : facilities()) {
        if (v == facility) return n;
    }
    throw HttpException(400, "facility_to_string", "Invalid facility");
}

// Accepts the table's names only; a number given as text, such as "31", is refused with 400.
std::uint32_t verbosity_from_string(const std::string &name)
{
    for (const auto &[n, v] : verbosities()) {
        if (n == name) return v;
    }
    throw HttpException(400, "verbosity_from_string", "Invalid verbosity");
}

const std::string &verbosity_to_string(std::uint32_t verbosity)
{
    // By reference for the same reason as in `facility_to_string`: the result points into the
    // static table.
    for (const auto &[n, v] : verbosities()) {
        if (v == verbosity) return n;
    }
    throw HttpException(400, "verbosity_to_string", "Invalid verbosity");
}

// ---- Shared answers ----

void RestHandler::handle_put(Server &, Connection &connection, const ServerProperty &) { answer(connection, 405, "Not Allowed"); }
// Refused like PUT, whatever the URI: the operation name and the forwarder are not looked at. The
// handlers below implement GET and POST only.
void RestHandler::handle_delete(Server &, Connection &connection, const ServerProperty &)
{
    answer(connection, 405, "Not Allowed");
}
void RestHandler::handle_head(Server &, Connection &connection, const ServerProperty &) { answer(connection, 405, "Not Allowed"); }
void RestHandler::handle_patch(Server &, Connection &connection, const ServerProperty &)
{
    answer(connection, 405, "Not Allowed");
}

// ---- Metrics ----

#define QEL_REST_TEXT(cls, accessor, value)  \
    const std::string &cls::accessor()       \
    {                                        \
        static const std::string TEXT(value); \
        return TEXT;                         \
    }

// Each accessor keeps its text in a function-local static, built at the first call. The returned
// reference therefore stays valid after the call, and the text is ready even if it is needed
// during static initialization.
QEL_REST_TEXT(MetricsHandler, content_must_be_json, "Content-Type must be \"application/json\".")
QEL_REST_TEXT(MetricsHandler, error_allocating_memory, "Error allocating memory.")
QEL_REST_TEXT(MetricsHandler, error_replacing_string, "Error replacing string.")
QEL_REST_TEXT(MetricsHandler, error_initialize_sequence, "Failed to initialize application resource sequence.")
QEL_REST_TEXT(MetricsHandler, error_access_metric_selector, "Can't get metric selector.")
QEL_REST_TEXT(MetricsHandler, invalid_json, "Invalid JSON. Please check the format of the request body.")
QEL_REST_TEXT(LoggingHandler, content_must_be_json, "Content-Type must be \"application/json\".")
QEL_REST_TEXT(LoggingHandler, error_allocating_memory, "Error allocating memory.")
QEL_REST_TEXT(LoggingHandler, error_access_application_resource, "Can't get application resource.")
QEL_REST_TEXT(LoggingHandler, error_access_logging_setting, "Can't get logging setting.")
QEL_REST_TEXT(LoggingHandler, error_replacing_string, "Error replacing string.")
QEL_REST_TEXT(LoggingHandler, error_initialize_sequence, "Failed to initialize application resource sequence.")
QEL_REST_TEXT(LoggingHandler, error_access_logging_group, "Can't get logging group.")
QEL_REST_TEXT(LoggingHandler, invalid_json, "Invalid JSON. Please check the format of the request body.")
QEL_REST_TEXT(ApplicationRegistryLockGuard, error_lock_application_registry,
              "Can't lock application registry. Not able to get application resource.")
QEL_REST_TEXT(ApplicationRegistryLockGuard, error_unlock_application_registry,
              "Error when unlocking application registry.")

void MetricsHandler::handle_post(Server &, Connection &connection, const ServerProperty &property)
{
    const std::string uri = request_uri(connection);
    const int code = metrics_operation(uri);
    log_request("Received POST request on: ", uri);
    // Tested before the operation code is used, so an unknown operation sent with the wrong type
    // gets 400 and not 501.
    if (!json_content_type(connection)) {
        connection.send_http_bad_request(content_must_be_json());
        return;
    }
    const CollectorServerProperty &p = collector_property(property);
    answer_failures(connection, 500, "handle_post", [&] {
        switch (code) {
        case SET_SUBSCRIPTION_STATE: subscription_state_operation(connection, p, false); break;
        case UPDATE_SUBSCRIPTION_STATE: subscription_state_operation(connection, p, true); break;
        case METRICS_REQUEST_SNAPSHOT:
        case PAUSE:
        case RESUME: answer(connection, 501, "Not Implemented"); break;
        // Reached by unknown names and also by "get_subscription_state", which is served by GET.
        // The answer is 501 here, whereas LoggingHandler answers 404 in the same case.
        default: throw HttpException(501, "handle_post", "Invalid operation");
        }
    });
}

namespace {

// The request's JSON body, which must be an array (400 with the invalid-JSON text otherwise).
json array_body(Connection &connection, const char *function)
{
    // Malformed or empty text makes parse() throw, and the caller's fallback turns that into 400
    // with the parser's own message. Valid JSON of another kind, such as {}, reaches the test
    // below.
    json body = json::parse(connection.read_content(512));
    if (!body.is_array()) {
        throw HttpException(400, function, MetricsHandler::invalid_json());
    }
    return body;
}

}  // namespace

// Converts the whole body before it calls the forwarder, so an error in a late element means that
// none of the earlier ones is applied. `update` selects the forwarder call and makes the
// unsubscribe list mandatory. An empty array passes the checks and is forwarded as a sequence of
// length 0.
void MetricsHandler::subscription_state_operation(Connection &connection, const CollectorServerProperty &property,
                                                  bool update)
{
    const char *function = update ? "update_subscription_state_operation" : "set_subscription_state_operation";
    // The fallback is 400 because the unplanned exceptions expected here come from the JSON
    // library and concern the request; failures on the collector's side are thrown explicitly as
    // 500.
    answer_failures(connection, 400, function, [&] {
        const json body = array_body(connection, function);
        CommandError error(function, error_allocating_memory());
        SelectorSeq selectors(function, error_allocating_memory());
        const auto n = static_cast<DDS_Long>(body.size());
        if (body.size() > 0x7fffffffU || !DDS_Monitoring_MetricSelectorSeq_ensure_length(&selectors.seq, n, n)) {
            throw HttpException(500, function, error_allocating_memory());
        }
        for (DDS_Long i = 0; i < n; ++i) {
            const json &element = body[static_cast<std::size_t>(i)];
            // These tests must precede the lookups below: `element` is const, and operator[] on a
            // const JSON object is undefined for a missing key.
            if (!element.is_object() || !element.contains("resource_selector") ||
                !element.contains("subscribe_metrics_selectors") ||
                (update && !element.contains("unsubscribe_metrics_selectors"))) {
                throw HttpException(400, function, invalid_json());
            }
            DDS_Monitoring_MetricSelector *selector = DDS_Monitoring_MetricSelectorSeq_get_reference(&selectors.seq, i);
            if (selector == nullptr) {
                throw HttpException(500, function, error_access_metric_selector());
            }
            if (!element["resource_selector"].is_string()) {
                throw HttpException(400, function, invalid_json());
            }
            // Runs before the copy, which passes a C string and would cut the selector at a NUL.
            check_selector(element["resource_selector"].get<std::string>(), function, "resource_selector");
            copy_string(&selector->resource_selector, element["resource_selector"], function, error_replacing_string());
            string_list(selector->subscribe_metrics, element, "subscribe_metrics_selectors", function);
            // A set request fills no unsubscribe list, and a member of that name in its body is
            // ignored.
            if (update) {
                string_list(selector->unsubscribe_metrics, element, "unsubscribe_metrics_selectors", function);
            }
        }
        // Comes after the body was checked, so a malformed request gets 400 even while the service
        // is stopped. It must stay ahead of the call below, which passes the pointer on.
        require_forwarder(property, function, "Forwarder not initialized.");
        (update ? property.calls.update_metric_subscription_state : property.calls.set_metric_subscription_state)(
            property.forwarder, &error.record, &selectors.seq);
        answer_command(connection, error, function);
    });
}

void MetricsHandler::handle_get(Server &, Connection &connection, const ServerProperty &property)
{
    const std::string uri = request_uri(connection);
    const int code = metrics_operation(uri);
    log_request("Received GET request on: ", uri);
    // Only one metrics operation is readable; names that belong to POST get 404 here as well.
    if (code != GET_SUBSCRIPTION_STATE) {
        connection.send_http_not_found("Unknown operation");
        return;
    }
    const CollectorServerProperty &p = collector_property(property);
    std::string body;
    // Set only when the operation returns normally. After a throw, `answer_failures` has already
    // responded, and sending `body` too would put a second response on the connection.
    bool built = false;
    answer_failures(connection, 500, "get_subscription_state_operation", [&] {
        body = get_subscription_state_operation(connection, p);
        built = true;
    });
    if (built) {
        // Written after the registry's lock is released: a slow client holds up nothing.
        connection.send_http_ok(body);
    }
}

// Finds the resources that match the selector and lists the metrics allowed for each. The
// applications of the registry serve as roots, and the matcher walks down from them through the
// ResourceAccessorManager callbacks. Arguments are checked and the sequences set up before the
// lock is taken, so a bad request does not touch the registry.
std::string MetricsHandler::get_subscription_state_operation(Connection &connection,
                                                             const CollectorServerProperty &property)
{
    const char *function = "get_subscription_state_operation";
    require_forwarder(property, function, "Forwarder not initialized.");
    std::string selector_text;
    if (!connection.request().uri_param(selector_text, "resource_selector")) {
        throw HttpException(400, function, "resource_selector URI parameter is required");
    }
    check_selector(selector_text, function, "resource_selector");
    StringSeq selectors(function, error_allocating_memory());
    // The matcher takes a sequence of selectors, so the single one from the URI goes into a
    // sequence of length 1.
    if (!DDS_StringSeq_ensure_length(&selectors.seq, 1, 1)) {
        throw HttpException(500, function, error_allocating_memory());
    }
    if (DDS_String_replace(DDS_StringSeq_get_reference(&selectors.seq, 0), selector_text.c_str()) == nullptr) {
        throw HttpException(500, function, error_replacing_string());
    }
    CommandError error(function, error_allocating_memory());
    OpaqueSeq roots(function, error_allocating_memory());
    OpaqueSeq results(function, error_allocating_memory());

    // Held to the end of the function, because `roots` and `results` contain bare pointers into
    // the registry that are read until the text is complete. As it is declared after the
    // sequences, the lock is released before they are finalized.
    std::lock_guard<std::recursive_mutex> lock(resource_map.mutex);
    if (resource_map.applications.size() > 0x7fffffffU) {
        throw HttpException(500, function, "root resource sequence length exceeds DDS_Long max");
    }
    const auto count = static_cast<DDS_Long>(resource_map.applications.size());
    if (!QEL_MonitoringOpaqueResourceSeq_ensure_length(&roots.seq, count, count)) {
        throw HttpException(500, function, "root resource sequence length to 1");
    }
    for (DDS_Long i = 0; i < count; ++i) {
        const utils::MonitoringGuid &guid = resource_map.applications[static_cast<std::size_t>(i)];
        // `applications` holds only GUIDs, so each one is looked up for its entry. A GUID without
        // an entry means the two disagree, and the request ends with 500 naming that GUID.
        service::ResourceMap::Entry *entry = resource_map.find_resource(guid);
        if (entry == nullptr) {
            throw HttpException(500, function, "resource on map with guid " + guid.to_string());
        }
        QEL_MonitoringOpaqueResource *slot = QEL_MonitoringOpaqueResourceSeq_get_reference(&roots.seq, i);
        if (slot == nullptr) {
            throw HttpException(500, function, "root resource sequence reference");
        }
        *slot = &entry->second;
    }
    // The parent, child and sibling callbacks receive a resource but no map, hence this static.
    // Concurrent GET requests share it, so it is written only after the lock is taken.
    utils::ResourceAccessorManager::resource_map_ = &resource_map;
    if (!QEL_Monitoring_getMatchingResourcesToPathExpressionFromSequence(
            &results.seq, &selectors.seq, &utils::ResourceAccessorManager::accessors(), &roots.seq)) {
        throw HttpException(500, function, error.message());
    }
    const DDS_Long found = QEL_MonitoringOpaqueResourceSeq_get_length(&results.seq);
    // No match is answered with 404, not with an empty array.
    if (found == 0) {
        throw HttpException(404, function, error.message().empty() ? "No resources found" : error.message());
    }
    json answer = json::array();
    const utils::MonitorMapping &catalogue = utils::MonitorMapping::instance();
    for (DDS_Long i = 0; i < found; ++i) {
        // The handles are untyped; this cast is right only because the roots above and the
        // accessor callbacks hand out `Resource *` and nothing else.
        auto *resource = static_cast<service::Resource *>(*QEL_MonitoringOpaqueResourceSeq_get_reference(&results.seq, i));
        json names = json::array();
        // The filter stores numeric ids, which the catalogue turns into names. A resource with an
        // empty filter is still listed, with "metrics":[].
        for (const std::uint32_t id : resource->metrics.metric_filter.allowed) {
            names.push_back(catalogue.at(id).name);
        }
        json item = json::object();
        item["metrics"] = std::move(names);
        item["resource_guid"] = resource->guid.to_string();
        answer.push_back(std::move(item));
    }
    // The result is one array with an object per resource, for example
    // [{"metrics":[],"resource_guid":"0A0B0C0D.00000001.00000002.00000003"}].
    return dump(answer);
}

// ---- Logging ----

void LoggingHandler::handle_post(Server &, Connection &connection, const ServerProperty &property)
{
    const std::string uri = request_uri(connection);
    const int code = logging_operation(uri);
    log_request("Received POST request on: ", uri);
    if (!json_content_type(connection)) {
        connection.send_http_bad_request(content_must_be_json());
        return;
    }
    const CollectorServerProperty &p = collector_property(property);
    answer_failures(connection, 500, "handle_post", [&] {
        switch (code) {
        case SET_FORWARDING_LEVEL: level_operation(connection, p, true); break;
        case SET_COLLECTION_LEVEL: level_operation(connection, p, false); break;
        case LOGGING_REQUEST_SNAPSHOT: answer(connection, 501, "Not Implemented"); break;
        // Also taken by the two "get_" names, which only GET serves.
        default: connection.send_http_not_found("Unknown operation");
        }
    });
}

// Follows the same plan as `subscription_state_operation`: convert everything, then make one
// forwarder call. Each array element becomes a group with an application selector and a nested
// list of settings. `forwarding` picks between the two forwarder calls and the function name that
// appears in errors.
void LoggingHandler::level_operation(Connection &connection, const CollectorServerProperty &property, bool forwarding)
{
    const char *function = forwarding ? "set_forwarding_level_operation" : "set_collection_level_operation";
    answer_failures(connection, 400, function, [&] {
        const json body = array_body(connection, function);
        CommandError error(function, error_allocating_memory());
        GroupSeq groups(function, error_allocating_memory());
        const auto n = static_cast<DDS_Long>(body.size());
        if (body.size() > 0x7fffffffU || !DDS_Monitoring_LoggingGroupSeq_ensure_length(&groups.seq, n, n)) {
            throw HttpException(500, function, error_allocating_memory());
        }
        for (DDS_Long i = 0; i < n; ++i) {
            const json &element = body[static_cast<std::size_t>(i)];
            if (!element.is_object() || !element.contains("application_selector") ||
                !element.contains("logging_settings")) {
                throw HttpException(400, function, invalid_json());
            }
            DDS_Monitoring_LoggingGroup *group = DDS_Monitoring_LoggingGroupSeq_get_reference(&groups.seq, i);
            if (group == nullptr) {
                throw HttpException(500, function, error_access_logging_group());
            }
            // A value that is not a string skips this check and fails in `copy_string`, whose type
            // error becomes 400 through the fallback.
            if (element["application_selector"].is_string()) {
                check_selector(element["application_selector"].get<std::string>(), function, "application_selector");
            }
            copy_string(&group->application_selector, element["application_selector"], function,
                        error_replacing_string());
            const json &settings = element["logging_settings"];
            if (!settings.is_array()) {
                throw HttpException(400, function, invalid_json());
            }
            const auto m = static_cast<DDS_Long>(settings.size());
            // The settings sequence lives inside the group, so it has no scoped holder of its own;
            // it is released through `groups`.
            if (settings.size() > 0x7fffffffU || !DDS_Monitoring_LoggingSettingSeq_ensure_length(&group->settings, m, m)) {
                throw HttpException(500, function, error_initialize_sequence());
            }
            for (DDS_Long j = 0; j < m; ++j) {
                const json &s = settings[static_cast<std::size_t>(j)];
                // The contains() tests stand before the lookups for the same const operator[]
                // reason as above, and the string tests let the get() calls below succeed.
                if (!s.is_object() || !s.contains("facility") || !s.contains("verbosity") || !s["facility"].is_string() ||
                    !s["verbosity"].is_string()) {
                    throw HttpException(400, function, invalid_json());
                }
                DDS_Monitoring_LoggingSetting *setting = DDS_Monitoring_LoggingSettingSeq_get_reference(&group->settings, j);
                if (setting == nullptr) {
                    throw HttpException(500, function, error_access_logging_setting());
                }
                // {"facility":"SERVICE","verbosity":"WARNING"} is stored as 22 and 31. An unknown
                // name throws 400 here, before anything has reached the forwarder.
                setting->facility = facility_from_string(s["facility"].get<std::string>());
                setting->verbosity = verbosity_from_string(s["verbosity"].get<std::string>());
            }
        }
        // Tested last, as for the subscriptions: the content of the request is judged first.
        require_forwarder(property, function, "Forwarder not initialized.");
        (forwarding ? property.calls.set_logging_forwarding_level : property.calls.set_logging_collection_level)(
            property.forwarder, &error.record, &groups.seq);
        answer_command(connection, error, function);
    });
}

void LoggingHandler::handle_get(Server &, Connection &connection, const ServerProperty &property)
{
    const std::string uri = request_uri(connection);
    const int code = logging_operation(uri);
    log_request("Received GET request on: ", uri);
    // From here on the code is one of two values, so a single flag is enough to tell them apart.
    if (code != GET_COLLECTION_LEVEL && code != GET_FORWARDING_LEVEL) {
        connection.send_http_not_found("Unknown operation");
        return;
    }
    const CollectorServerProperty &p = collector_property(property);
    const bool forwarding = code == GET_FORWARDING_LEVEL;
    std::string body;
    // Plays the same part as in MetricsHandler::handle_get: it stays false if an error response
    // has already gone out.
    bool built = false;
    answer_failures(connection, 500, forwarding ? "get_forwarding_level_operation" : "get_collection_level_operation",
                    [&] {
                        body = get_level_operation(connection, p, forwarding);
                        built = true;
                    });
    if (built) {
        connection.send_http_ok(body);  // after the application registry was unlocked
    }
}

// Lists the logging settings of the applications that match the selector. Unlike the metrics
// query, it leaves the matching to the forwarder and is guarded by the forwarder's own registry
// lock, not by the resource map's mutex.
std::string LoggingHandler::get_level_operation(Connection &connection, const CollectorServerProperty &property,
                                                bool forwarding)
{
    const char *function = forwarding ? "get_forwarding_level_operation" : "get_collection_level_operation";
    require_forwarder(property, function, "Forwarder is not initialized");
    std::string selector;
    if (!connection.request().uri_param(selector, "application_selector")) {
        throw HttpException(400, function, "application_selector URI parameter is required");
    }
    check_selector(selector, function, "application_selector");
    // Declared before the guard, so on the way out the registry is unlocked first and the sequence
    // finalized afterwards.
    ApplicationSeq applications(function, error_initialize_sequence());
    json answer = json::array();
    // Must be taken before the search and kept through the loop, since the search returns pointers
    // to application records whose names and settings are read below. If locking fails, the
    // constructor throws 500 and the search does not run.
    ApplicationRegistryLockGuard guard(property);
    if (!property.calls.find_matching_applications(property.forwarder, &applications.seq, selector.c_str())) {
        throw HttpException(500, function, "Failed to find matching applications");
    }
    const DDS_Long n = QEL_MonitoringForwarderApplicationResourcePtrSeq_get_length(&applications.seq);
    if (n == 0) {
        throw HttpException(404, function, "No applications found");
    }
    for (DDS_Long i = 0; i < n; ++i) {
        QEL_MonitoringForwarderApplicationResource *application =
            QEL_MonitoringForwarderApplicationResourcePtrSeq_get(&applications.seq, i);
        if (application == nullptr) {
            throw HttpException(500, function, error_access_application_resource());
        }
        // A reference, not a copy: the settings are read in place while the registry is locked.
        DDS_Monitoring_LoggingSettingSeq &settings =
            forwarding ? application->forwarding_settings : application->collection_settings;
        json list = json::array();
        const DDS_Long m = DDS_Monitoring_LoggingSettingSeq_get_length(&settings);
        for (DDS_Long j = 0; j < m; ++j) {
            const DDS_Monitoring_LoggingSetting *setting = DDS_Monitoring_LoggingSettingSeq_get_reference(&settings, j);
            if (setting == nullptr) {
                throw HttpException(500, function, error_access_logging_setting());
            }
            json entry = json::object();
            // The reverse of the conversion in `level_operation`: a stored 22 and 31 come out as
            // "SERVICE" and "WARNING".
            entry["facility"] = facility_to_string(setting->facility);
            entry["verbosity"] = verbosity_to_string(setting->verbosity);
            list.push_back(std::move(entry));
        }
        json item = json::object();
        // A null name is reported as an empty string, because a JSON string cannot be built from a
        // null pointer.
        item["application"] = application->name != nullptr ? application->name : "";
        item["logging_settings"] = std::move(list);
        answer.push_back(std::move(item));
    }
    return dump(answer);
}

// ---- Application registry lock ----

ApplicationRegistryLockGuard::ApplicationRegistryLockGuard(const CollectorServerProperty &property)
    : property_(property)
{
    // Throwing from the constructor means the destructor does not run, so a lock that was not
    // obtained is not released.
    if (!property_.calls.lock_application_registry(property_.forwarder)) {
        throw HttpException(500, "ApplicationRegistryLockGuard", error_lock_application_registry());
    }
}

ApplicationRegistryLockGuard::~ApplicationRegistryLockGuard()
{
    // The failure is only logged: a destructor is noexcept by default, so a throw here would end
    // the process, and the guard may be running while another exception is on its way to the
    // client.
    if (!property_.calls.unlock_application_registry(property_.forwarder)) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, "~ApplicationRegistryLockGuard", QEL_LOG_ANY_FAILURE_s,
                          error_unlock_application_registry().c_str());
    }
}

}  // namespace qel::monitoring::collector::http
