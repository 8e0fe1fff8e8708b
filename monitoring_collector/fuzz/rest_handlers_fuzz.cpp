// Feeds REST bodies and query strings through the control server's metrics and logging handlers
// on an in-memory connection. The forwarder's operations answer success without doing anything,
// so every byte goes through parsing, validation and the answers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "qel/monitoring/collector/http/RestHandlers.hpp"

namespace {

using namespace qel::monitoring::collector;
using qel::rodidave::http::Response;

class MemoryRequest : public qel::rodidave::http::server::Request {
public:
    std::string uri() const override { return uri_; }
    bool uri_param(std::string &value, const std::string &name) const override
    {
        const std::string key = name + "=";
        const std::size_t at = query_.find(key);
        if (at == std::string::npos) return false;
        const std::size_t start = at + key.size();
        // The value runs to the next '&'. For "a=5&b=6" and name "a", start is 2 and '&' is at 3,
        // so one character, "5", is taken. Without a later '&' the count is far larger than the
        // text, and substr stops at its end. The value is returned raw, with no percent decoding.
        value = query_.substr(start, query_.find('&', start) - start);
        return true;
    }
    // Whichever header is asked for, the answer is the JSON type.
    std::string get_header(const char *) const override { return "application/json"; }
    std::string uri_;
    std::string query_;
};

class MemoryConnection : public qel::rodidave::http::server::Connection {
public:
    qel::rodidave::http::server::Request &request() override { return request_; }
    // The size argument is ignored, so the whole body comes back on every call.
    std::string read_content(std::size_t) override { return body_; }
    void send_http_response(const Response &response) override
    {
        responded_ = true;
        last_ = response.code;
    }
    MemoryRequest request_;
    std::string body_;
    int last_ = 0;
};

DDS_Boolean ok_metrics(QEL_MonitoringForwarder *, DDS_Monitoring_MonitoringCommandError *,
                       const DDS_Monitoring_MetricSelectorSeq *)
{
    return DDS_BOOLEAN_TRUE;
}
DDS_Boolean ok_logging(QEL_MonitoringForwarder *, DDS_Monitoring_MonitoringCommandError *,
                       const DDS_Monitoring_LoggingGroupSeq *)
{
    return DDS_BOOLEAN_TRUE;
}
DDS_Boolean ok_lock(QEL_MonitoringForwarder *) { return DDS_BOOLEAN_TRUE; }
// Reports success and leaves the sequence as the caller passed it, so the lookup adds no
// application.
DDS_Boolean no_applications(QEL_MonitoringForwarder *, QEL_MonitoringForwarderApplicationResourcePtrSeq *,
                            const char *)
{
    return DDS_BOOLEAN_TRUE;
}

// Both tables need exactly four entries: the index is masked with 3, so a shorter table would be
// read past its end and a fifth entry would never be picked.
const char *const METRICS_OPERATIONS[] = {"set_subscription_state", "update_subscription_state",
                                          "get_subscription_state", "pause"};
const char *const LOGGING_OPERATIONS[] = {"set_collection_level", "set_forwarding_level", "get_collection_level",
                                          "get_forwarding_level"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The map and the property are built on the first input and shared by all later ones, so
    // changes a handler makes to the map carry over.
    static service::ResourceMap map;
    static http::CollectorServerProperty property = [] {
        http::CollectorServerProperty p;
        static int dummy = 0;
        // Only a non-null pointer is needed, since the functions installed below never dereference
        // it. The variable is static because the pointer outlives this lambda.
        p.forwarder = reinterpret_cast<QEL_MonitoringForwarder *>(&dummy);
        p.calls.set_metric_subscription_state = &ok_metrics;
        p.calls.update_metric_subscription_state = &ok_metrics;
        p.calls.set_logging_collection_level = &ok_logging;
        p.calls.set_logging_forwarding_level = &ok_logging;
        p.calls.lock_application_registry = &ok_lock;
        p.calls.unlock_application_registry = &ok_lock;
        p.calls.find_matching_applications = &no_applications;
        return p;
    }();
    // The first byte is the selector, so an empty input has nothing to select with. One byte alone
    // gives an empty body and query.
    if (size < 1) return 0;
    const unsigned selector = data[0];
    const std::string input(reinterpret_cast<const char *>(data + 1), size - 1);
    MemoryConnection connection;
    const bool logging = (selector & 1) != 0;
    // Bit 0 picks the handler, bits 1 and 2 the operation, and bit 3 the method further down. For
    // 13, bit 0 selects logging, (13 >> 1) & 3 is 2, which is get_collection_level, and 13 & 8 is
    // set, so it is sent as a GET. Operation and method vary independently.
    const char *operation = logging ? LOGGING_OPERATIONS[(selector >> 1) & 3] : METRICS_OPERATIONS[(selector >> 1) & 3];
    connection.request_.uri_ = std::string("/qel/collector_service/rest1/") + (logging ? "logging:" : "metrics:") + operation;
    // The same bytes serve as body and query, so they are exercised whichever of the two the
    // handler reads.
    connection.body_ = input;
    connection.request_.query_ = input;
    // The handlers never touch the server they are called for: no civetweb runs here.
    alignas(http::Server) static unsigned char no_server[sizeof(http::Server)];
    auto *server = reinterpret_cast<http::Server *>(no_server);
    http::MetricsHandler metrics(map);
    http::LoggingHandler logging_handler;
    // The cast gives both branches of the conditional a common type; the two handler classes could
    // not be combined otherwise.
    qel::rodidave::http::server::RequestHandler &handler =
        logging ? static_cast<qel::rodidave::http::server::RequestHandler &>(logging_handler) : metrics;
    if ((selector & 8) != 0) {
        handler.handle_get(*server, connection, property);
    } else {
        handler.handle_post(*server, connection, property);
    }
    return 0;
}
