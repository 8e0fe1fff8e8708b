// The processor of the log route: the monitored applications' log messages become records of
// the log registry, filed under their resource and tag; every sample that was filed goes on,
// unchanged, to the route's outputs.
#ifndef QEL_MONITORING_COLLECTOR_PROCESSORS_LOG_PROCESSOR_HPP
#define QEL_MONITORING_COLLECTOR_PROCESSORS_LOG_PROCESSOR_HPP

#include <cstdint>
#include <string>

#include "Monitoring.h"
#include "qel/monitoring/collector/export.hpp"
#include "qel/monitoring/collector/service/LogRegistry.hpp"
#include "qel/monitoring/collector/service/ResourceMap.hpp"
#include "qel/routing/processor/ProcessorPlugin.hpp"

namespace qel::monitoring::collector::processors {

// Nanoseconds since the epoch of a message time: 0 before the epoch, the largest signed 64-bit
// count past it.
QEL_COLLECTOR_API std::int64_t log_timestamp(std::int64_t seconds, std::uint32_t nanoseconds);

class QEL_COLLECTOR_API LogProcessor : public qel::routing::processor::Processor {
public:
    LogProcessor(service::LogRegistry &log_registry, service::ResourceMap &resource_map);
    void on_data_available(qel::routing::processor::Route &route) override;

    // Files the sample's messages; false when its resource is not registered.
    bool process_sample(const DDS_Monitoring_Logging &sample);
    // Builds one record and files it; a message whose structured data cannot be read is dropped
    // (logged).
    void process_log_msg(service::LogList &list, const DDS_Monitoring_LoggingMessage &message);

private:
    service::LogRegistry &log_registry_;
    service::ResourceMap &resource_map_;
    service::LogRecord record_;  // reused for every message
};

class QEL_COLLECTOR_API LogProcessorPlugin : public qel::routing::processor::ProcessorPlugin {
public:
    LogProcessorPlugin(service::LogRegistry &log_registry, service::ResourceMap &resource_map)
        : log_registry_(log_registry), resource_map_(resource_map)
    {
    }
    static std::string plugin_name() { return "qel.monitoring.collector.LogProcessor"; }

    qel::routing::processor::Processor *create_processor(qel::routing::processor::Route &route,
                                                         const qel::routing::PropertySet &properties) override;
    void delete_processor(qel::routing::processor::Route &route,
                          qel::routing::processor::Processor *processor) override;

private:
    service::LogRegistry &log_registry_;
    service::ResourceMap &resource_map_;
};

}  // namespace qel::monitoring::collector::processors

#endif
