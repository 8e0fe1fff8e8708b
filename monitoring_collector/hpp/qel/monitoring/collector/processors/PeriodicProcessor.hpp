// The processor of the periodic route: the monitored applications' periodic statistics become
// metric values of their resources, and every sample that was processed goes on, unchanged, to
// the route's outputs.
#ifndef QEL_MONITORING_COLLECTOR_PROCESSORS_PERIODIC_PROCESSOR_HPP
#define QEL_MONITORING_COLLECTOR_PROCESSORS_PERIODIC_PROCESSOR_HPP

#include <string>

#include "Monitoring.h"
#include "qel/monitoring/collector/export.hpp"
#include "qel/monitoring/collector/service/ResourceMap.hpp"
#include "qel/routing/processor/ProcessorPlugin.hpp"

namespace qel::monitoring::collector::processors {

class QEL_COLLECTOR_API PeriodicProcessor : public qel::routing::processor::Processor {
public:
    explicit PeriodicProcessor(service::ResourceMap &resource_map);
    void on_data_available(qel::routing::processor::Route &route) override;

    // Records the sample's statistics in `resource` (null: not registered), under the registry's
    // lock held by the caller. False when the sample is to be dropped (logged why).
    bool process_sample(const DDS_Monitoring_Periodic &sample, service::Resource *resource);

private:
    service::ResourceMap &resource_map_;
};

class QEL_COLLECTOR_API PeriodicProcessorPlugin : public qel::routing::processor::ProcessorPlugin {
public:
    explicit PeriodicProcessorPlugin(service::ResourceMap &resource_map) : resource_map_(resource_map) {}
    static std::string plugin_name() { return "qel.monitoring.collector.PeriodicProcessor"; }

    qel::routing::processor::Processor *create_processor(qel::routing::processor::Route &route,
                                                         const qel::routing::PropertySet &properties) override;
    void delete_processor(qel::routing::processor::Route &route,
                          qel::routing::processor::Processor *processor) override;

private:
    service::ResourceMap &resource_map_;
};

}  // namespace qel::monitoring::collector::processors

#endif
