// The processor of the event route: every event sample updates the resource registry through
// the monitoring event parser and, when that succeeded, goes on unchanged to the route's
// outputs. A thread of the processor completes, once a second, the resources whose parents'
// labels were missing when their own arrived.
//
// An application that ends without deleting itself (killed, crashed, its host lost) is removed
// when the middleware reports its events' writer gone: the instance of the application's events
// turns not alive (the writer's participant missed its lease, or lost its liveliness). The
// processor then applies, and forwards to the outputs, the deletion the application would have
// sent, so that every output sees the same as for an orderly end.
#ifndef QEL_MONITORING_COLLECTOR_PROCESSORS_EVENT_PROCESSOR_HPP
#define QEL_MONITORING_COLLECTOR_PROCESSORS_EVENT_PROCESSOR_HPP

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "Monitoring.h"
#include "qel/monitoring/collector/config/XmlService.hpp"
#include "qel/monitoring/collector/export.hpp"
#include "qel/monitoring/collector/service/ResourceMap.hpp"
#include "qel/monitoring/collector/service/TypeMap.hpp"
#include "qel/monitoring/collector/utils/MonitoringGuid.hpp"
#include "qel/routing/processor/ProcessorPlugin.hpp"
#include "vesk/dds/infrastructure.h"

namespace qel::monitoring::collector::processors {

// The URL under which the applications can be controlled: "https://host:port" for a port
// marked "s", "http://host:port" otherwise, empty without a port. Without a host name, the
// name of the host the collector runs on.
QEL_COLLECTOR_API std::string control_url(const std::string &hostname, const std::string &public_listening_port);

class QEL_COLLECTOR_API EventProcessor : public qel::routing::processor::Processor {
public:
    // Starts the unready-resources thread, which makes one pass every `pass_interval`.
    EventProcessor(service::TypeMap &type_map, service::ResourceMap &resource_map, std::string control_url,
                   bool websocket, std::chrono::milliseconds pass_interval = std::chrono::seconds(1));
    // Stops the thread (waking it from its pause) and joins it.
    ~EventProcessor() override;
    EventProcessor(const EventProcessor &) = delete;
    EventProcessor &operator=(const EventProcessor &) = delete;

    void on_data_available(qel::routing::processor::Route &route) override;
    void on_input_disabled(qel::routing::processor::Route &, qel::routing::processor::Input &) override {}

    // Applies the sample to the registry; true when it is to be forwarded.
    bool process_sample(const DDS_Monitoring_Event &sample);
    // The application whose events come in the instance `handle` (a valid sample told it).
    void note_instance(const DDS_InstanceHandle_t &handle, const DDS_Monitoring_Event &sample);
    // The instance `handle` is no longer alive: the deletion event of its application when that
    // application is still registered (it is then applied to the registry), else null.
    DDS_Monitoring_Event *instance_gone(const DDS_InstanceHandle_t &handle);
    std::size_t noted_instances() const { return instances_.size(); }
    const std::string &url() const { return control_url_; }
    // Passes of the unready-resources thread so far, and those that failed.
    unsigned long passes() const { return passes_.load(); }
    unsigned long failed_passes() const { return failed_passes_.load(); }

private:
    void asynchronous_unready_resources();

    struct HandleHash {
        std::size_t operator()(const DDS_InstanceHandle_t &h) const;
    };
    struct HandleEqual {
        bool operator()(const DDS_InstanceHandle_t &a, const DDS_InstanceHandle_t &b) const;
    };

    service::TypeMap &type_map_;
    service::ResourceMap &resource_map_;
    std::string control_url_;
    bool websocket_;
    std::chrono::milliseconds pass_interval_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned long> passes_{0};
    std::atomic<unsigned long> failed_passes_{0};
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    // Applications by the instance of their events (touched on the route's thread only).
    std::unordered_map<DDS_InstanceHandle_t, utils::MonitoringGuid, HandleHash, HandleEqual> instances_;
};

class QEL_COLLECTOR_API EventProcessorPlugin : public qel::routing::processor::ProcessorPlugin {
public:
    EventProcessorPlugin(const config::ControlProperty &control, bool websocket, service::ResourceMap &resource_map,
                         service::TypeMap &type_map)
        : control_(control), websocket_(websocket), resource_map_(resource_map), type_map_(type_map)
    {
    }
    static std::string plugin_name() { return "qel.monitoring.collector.EventProcessor"; }

    qel::routing::processor::Processor *create_processor(qel::routing::processor::Route &route,
                                                         const qel::routing::PropertySet &properties) override;
    void delete_processor(qel::routing::processor::Route &route,
                          qel::routing::processor::Processor *processor) override;

private:
    const config::ControlProperty &control_;
    bool websocket_;
    service::ResourceMap &resource_map_;
    service::TypeMap &type_map_;
};

}  // namespace qel::monitoring::collector::processors

#endif
