// The REST handlers of the control server: metrics subscriptions ("/qel/collector_service/rest1/
// metrics:<operation>") and log levels ("/qel/collector_service/rest1/logging:<operation>").
#ifndef QEL_MONITORING_COLLECTOR_HTTP_REST_HANDLERS_HPP
#define QEL_MONITORING_COLLECTOR_HTTP_REST_HANDLERS_HPP

#include <cstdint>
#include <string>

#include "qel/monitoring/collector/export.hpp"
#include "qel/monitoring/collector/http/ControlServer.hpp"
#include "qel/monitoring/collector/service/ResourceMap.hpp"
#include "qel/rodidave/http/Server.hpp"

namespace qel::monitoring::collector::http {

using rodidave::http::server::Connection;
using rodidave::http::server::ServerProperty;

// Length of "/qel/collector_service/rest1/metrics:" and of ".../logging:".
constexpr std::size_t REST_PREFIX_LENGTH = 37;

// The enum is unscoped, so its names land in the namespace. METRICS_ and LOGGING_ keep the
// snapshot and unknown entries of the two enums from clashing.
enum MetricsOperation : int {
    SET_SUBSCRIPTION_STATE = 0,
    UPDATE_SUBSCRIPTION_STATE = 1,
    METRICS_REQUEST_SNAPSHOT = 2,
    GET_SUBSCRIPTION_STATE = 3,
    PAUSE = 4,
    RESUME = 5,
    METRICS_UNKNOWN = 6
};

// The numbers overlap with MetricsOperation: 5 is LOGGING_UNKNOWN here but RESUME there. Both
// lookups return a plain int, so compare a result only with the enum of its own handler.
enum LoggingOperation : int {
    SET_COLLECTION_LEVEL = 0,
    SET_FORWARDING_LEVEL = 1,
    LOGGING_REQUEST_SNAPSHOT = 2,
    GET_COLLECTION_LEVEL = 3,
    GET_FORWARDING_LEVEL = 4,
    LOGGING_UNKNOWN = 5
};

// "metrics" and "logging" both have 7 letters, which is why one prefix length serves both paths:
// the operation text of either URI starts at index 37.
QEL_COLLECTOR_API int metrics_operation(const std::string &uri);
QEL_COLLECTOR_API int logging_operation(const std::string &uri);

// Facility and verbosity names both ways; HttpException 400 "Invalid facility" / "Invalid
// verbosity" for anything outside the tables.
QEL_COLLECTOR_API std::uint8_t facility_from_string(const std::string &name);
// The parameter is 8 bits wide, so a larger number loses its high bits before the lookup: 256
// arrives as 0 and is treated as facility 0.
QEL_COLLECTOR_API const std::string &facility_to_string(std::uint8_t facility);
// The configuration has its own lookup, syslog_verbosity_from_string, which returns int32_t and
// throws ServiceException. This one throws HttpException, which carries the status for the client.
QEL_COLLECTOR_API std::uint32_t verbosity_from_string(const std::string &name);
QEL_COLLECTOR_API const std::string &verbosity_to_string(std::uint32_t verbosity);

// Both handlers answer PUT, DELETE, HEAD and PATCH with 405 and an empty body.
class QEL_COLLECTOR_API RestHandler : public rodidave::http::server::RequestHandler {
public:
    // GET and POST are not overridden here, so each derived handler supplies its own.
    void handle_put(Server &, Connection &connection, const ServerProperty &) override;
    void handle_delete(Server &, Connection &connection, const ServerProperty &) override;
    void handle_head(Server &, Connection &connection, const ServerProperty &) override;
    void handle_patch(Server &, Connection &connection, const ServerProperty &) override;
};

class QEL_COLLECTOR_API MetricsHandler : public RestHandler {
public:
    // The map is kept by reference and must outlive the handler, which create_server takes over by
    // unique_ptr. In the initializer the outer name is the member and the inner one the parameter.
    explicit MetricsHandler(service::ResourceMap &resource_map) : resource_map(resource_map) {}
    // The parameter is the base ServerProperty, while the private helpers need the
    // CollectorServerProperty with the forwarder and its calls. The server must therefore be
    // started with that derived type, as create_server requires.
    void handle_post(Server &server, Connection &connection, const ServerProperty &property) override;
    void handle_get(Server &server, Connection &connection, const ServerProperty &property) override;

    static const std::string &content_must_be_json();
    static const std::string &error_allocating_memory();
    static const std::string &error_replacing_string();
    static const std::string &error_initialize_sequence();
    static const std::string &error_access_metric_selector();
    static const std::string &invalid_json();

    service::ResourceMap &resource_map;

private:
    // `update` separates the set and update operations, whose forwarder calls share one signature.
    // Nothing is returned, so a failure cannot be reported through a result.
    void subscription_state_operation(Connection &connection, const CollectorServerProperty &property, bool update);
    std::string get_subscription_state_operation(Connection &connection, const CollectorServerProperty &property);
};

// The class declares no data of its own; the forwarder arrives with the property of each call.
// civetweb serves requests on several worker threads, so a field added here would be shared by
// concurrent requests and need its own locking.
class QEL_COLLECTOR_API LoggingHandler : public RestHandler {
public:
    void handle_post(Server &server, Connection &connection, const ServerProperty &property) override;
    void handle_get(Server &server, Connection &connection, const ServerProperty &property) override;

    static const std::string &content_must_be_json();
    static const std::string &error_allocating_memory();
    static const std::string &error_access_application_resource();
    static const std::string &error_access_logging_setting();
    static const std::string &error_replacing_string();
    static const std::string &error_initialize_sequence();
    static const std::string &error_access_logging_group();
    static const std::string &invalid_json();

private:
    // `forwarding` chooses between the forwarding level (true) and the collection level (false),
    // here and in the getter below.
    void level_operation(Connection &connection, const CollectorServerProperty &property, bool forwarding);
    std::string get_level_operation(Connection &connection, const CollectorServerProperty &property, bool forwarding);
};

// Holds the forwarder's application registry locked while it lives.
class QEL_COLLECTOR_API ApplicationRegistryLockGuard {
public:
    // HttpException 500 error_lock_application_registry() when the lock fails.
    explicit ApplicationRegistryLockGuard(const CollectorServerProperty &property);
    // Unlocks; a failure is only logged.
    ~ApplicationRegistryLockGuard();
    // A copy would unlock the registry a second time when destroyed, so copying is ruled out.
    ApplicationRegistryLockGuard(const ApplicationRegistryLockGuard &) = delete;
    ApplicationRegistryLockGuard &operator=(const ApplicationRegistryLockGuard &) = delete;

    static const std::string &error_lock_application_registry();
    // This text can only reach the log: a destructor is noexcept by default, and an exception
    // leaving it would end the process.
    static const std::string &error_unlock_application_registry();

private:
    // Held by reference because the destructor needs the same forwarder and calls again to unlock,
    // so the property must outlive the guard.
    const CollectorServerProperty &property_;
};

}  // namespace qel::monitoring::collector::http

#endif
