// The collector's service object: it loads and checks the collector's XML, turns the chosen
// collector_service into a routing-service configuration, creates the routing engine from it,
// owns the registries the processors and exporters share, and starts the collector (its
// plug-ins attached in a fixed order, the monitoring adapter last).
#ifndef QEL_MONITORING_COLLECTOR_SERVICE_SERVICE_HPP
#define QEL_MONITORING_COLLECTOR_SERVICE_SERVICE_HPP

#include <memory>
#include <string>
#include <vector>

#include "qel/monitoring/collector/ServiceProperty.hpp"
#include "qel/monitoring/collector/adapters/ExporterAdapters.hpp"
#include "qel/monitoring/collector/adapters/MonitoringAdapter.hpp"
#include "qel/monitoring/collector/config/XmlService.hpp"
#include "qel/monitoring/collector/config/XmlSupport.hpp"
#include "qel/monitoring/collector/export.hpp"
#include "qel/monitoring/collector/http/ControlServer.hpp"
#include "qel/rodidave/http/Server.hpp"
#include "qel/monitoring/collector/processors/EventProcessor.hpp"
#include "qel/monitoring/collector/processors/LogProcessor.hpp"
#include "qel/monitoring/collector/processors/PeriodicProcessor.hpp"
#include "qel/monitoring/collector/service/LogRegistry.hpp"
#include "qel/monitoring/collector/service/ResourceMap.hpp"
#include "qel/monitoring/collector/service/TypeMap.hpp"
#include "qel/routing/RoutingServiceImpl.hpp"
#include "vesk/cpp2/core.hpp"
#include "vozuvi/serviceLib/routing_service.h"

namespace qel::monitoring::collector::service {

// The collector's product information for the engine: program "kalvic", product
// "QEL Monitoring Collector", phrase "monitoring collector", default application name
// "QEL_Monitoring_Collector".
QEL_COLLECTOR_API extern const QEL_RoutingServiceProductInfo COLLECTOR_PRODUCT_INFO;

// The QoS libraries of a configuration text as one "<dds>...</dds>" text (empty list when there
// is none, or for a null text). ServiceException from "extract_qos_libraries" for a library
// without its closing tag.
QEL_COLLECTOR_API std::vector<std::string> extract_qos_libraries(const char *configuration);
// The text with the values of properties whose names contain "password", "secret" or
// "private_key" (case ignored) replaced by "****".
QEL_COLLECTOR_API std::string mask_secret_properties(const std::string &xml);

class QEL_COLLECTOR_API Service : public adapters::MonitoringForwarderHolder {
public:
    // Loads the configuration and creates the engine (stopped, nothing attached). Throws
    // ServiceException for a configuration that cannot be loaded or has no collector_service of
    // the property's cfg_name. A hook (may be null) is installed in the engine.
    Service(const ServiceProperty &property, const QEL_RoutingServiceRemoteShutdownHook *shutdown_hook,
            bool keep_factory_qos);
    // Stops the engine, closes the control server, deletes the engine with its plug-ins, then
    // the registries and the configuration.
    ~Service() override;
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    // Creates and attaches the plug-ins (the first time) and starts the engine; returns at once
    // when the engine runs.
    void start();
    // Stops the engine: its connections, with the INPUT connection's forwarder, go away.
    void stop();

    // The INPUT connection's forwarder: starts the control server when listening ports are set.
    void monitoring_forwarder(QEL_MonitoringForwarder *forwarder) override;
    // The forwarder goes away: the control server that used it goes too.
    void release_monitoring_forwarder(QEL_MonitoringForwarder *forwarder) override;

    // The type of a monitoring stream, by exact stream name; null for any other.
    static DDS_TypeCode *lookup_monitoring_topic_type(const char *stream_name);

    const ServiceProperty &property() const { return property_; }
    const config::XmlService &xml_service() const { return xml_service_; }
    ResourceMap &resource_map() { return resource_map_; }
    TypeMap &type_map() { return type_map_; }
    LogRegistry &log_registry() { return log_registry_; }
    qel::routing::RoutingServiceImpl &routing_service() { return *routing_service_; }
    // The plug-in names in the order start attached them.
    const std::vector<std::string> &attached_plugins() const { return attached_; }
    bool logs_wanted() const;
    QEL_MonitoringForwarder *forwarder() const { return forwarder_; }
    const http::Server *control_server() const { return control_server_.get(); }
    const http::CollectorServerProperty &control_server_property() const { return control_server_property_; }

private:
    // The engine's globals and the XML support's, taken first and released last.
    struct Globals {
        Globals();
        ~Globals();
        Globals(const Globals &) = delete;
        Globals &operator=(const Globals &) = delete;
    };
    template <typename Plugin>
    Plugin *attach_adapter(Plugin *plugin);
    template <typename Plugin>
    Plugin *attach_processor(Plugin *plugin, const char *loaded_message);
    std::shared_ptr<qel::core::QosProviderImpl> inline_qos_provider();
    void log_runtime_property() const;

    Globals globals_;
    // civetweb's library state, before the first server and after the engine with its exporters.
    rodidave::http::server::CivetLibrary civet_library_;
    ServiceProperty property_;
    bool keep_factory_qos_;
    config::XmlSupport xml_support_;
    config::XmlService xml_service_;
    adapters::MonitoringAdapter *monitoring_adapter_ = nullptr;
    adapters::PrometheusAdapter *prometheus_adapter_ = nullptr;
    adapters::LokiAdapter *loki_adapter_ = nullptr;
    adapters::OtlpAdapter *otlp_adapter_ = nullptr;
    adapters::WebSocketAdapter *websocket_adapter_ = nullptr;
    processors::EventProcessorPlugin *event_processor_plugin_ = nullptr;
    processors::PeriodicProcessorPlugin *periodic_processor_plugin_ = nullptr;
    processors::LogProcessorPlugin *log_processor_plugin_ = nullptr;
    TypeMap type_map_;
    ResourceMap resource_map_;
    LogRegistry log_registry_;
    std::shared_ptr<qel::routing::RoutingServiceImpl> routing_service_;
    QEL_RoutingServiceRemoteShutdownHook shutdown_hook_{};
    // The options the running control server was started with (it must outlive the server).
    http::CollectorServerProperty control_server_property_;
    std::unique_ptr<http::Server> control_server_;
    QEL_MonitoringForwarder *forwarder_ = nullptr;
    std::vector<std::string> attached_;
};

}  // namespace qel::monitoring::collector::service

namespace qel::monitoring::collector {

// What the launcher holds: the service object and the shutdown-hook forwarder it was given.
class QEL_COLLECTOR_API ServiceImpl : public qel::core::detail::RetainableType<ServiceImpl> {
public:
    explicit ServiceImpl(const ServiceProperty &property);
    // Takes the forwarder once the service object is built (not when construction fails).
    ServiceImpl(const ServiceProperty &property, qel::routing::detail::AbstractShutdownHookForwarder *forwarder);
    ~ServiceImpl() override;

    void start() { service_->start(); }
    // dds::core::Error "failed to stop RoutingService" when the engine does not stop.
    void stop() { service_->stop(); }
    service::Service &service() { return *service_; }

private:
    std::unique_ptr<service::Service> service_;
    std::unique_ptr<qel::routing::detail::AbstractShutdownHookForwarder> forwarder_;
};

}  // namespace qel::monitoring::collector

#endif
