// A recording tool's engine assembled as the service assembles it: the tool document loaded and
// translated by XmlSupport, the routing engine created from the translation, the storage adapter
// and the two processor plug-ins attached, and a shutdown hook that counts its calls.
#ifndef TESTSUPPORT_RECORDING_ENGINE_HPP
#define TESTSUPPORT_RECORDING_ENGINE_HPP

#include <atomic>
#include <memory>
#include <string>

#include "qel/recording/ServiceProperty.hpp"
#include "qel/recording/adapters/StorageAdapter.hpp"
#include "qel/recording/config/XmlSupport.hpp"
#include "qel/recording/processors/Processors.hpp"
#include "qel/recording/service/RoutingEngine.hpp"

namespace testsupport::recording {

// Chains the set-up of a tool into one object: the constructor turns the tool document into
// routing text, reads the storage settings from the same document and builds the engine from that
// text. Nothing is started until start() hands the engine the adapter, the two plug-ins and the
// hook. Adapter and engine share that hook, whose calls end up in one atomic counter. The
// destructor calls stop() again after a test has called it.
class ToolEngine {
public:
    ToolEngine(qel::recording::ApplicationRoleKind role, const std::string &xml, const std::string &cfg_name)
    {
        // A function-local static runs its initializer once per process, so all engines built in
        // one test binary share a single initialization.
        static const bool globals = [] {
            qel::recording::config::XmlSupport::initialize_globals();
            return true;
        }();
        (void)globals;
        property_.application_role = role;
        property_.cfg_name = cfg_name;
        support_ = std::make_unique<qel::recording::config::XmlSupport>(property_);
        const char *strings[] = {xml.c_str()};
        support_->parse_string_array(strings, 1);
        routing_ = support_->transform_to_vozuvi_xml();
        const std::shared_ptr<char> text = qel::recording::config::XmlSupport::convert_xml_to_string(routing_.get());
        routing_text_ = text ? text.get() : "";
        adapter_property_ = std::make_unique<qel::recording::adapters::StorageAdapterProperty>(
            role, support_->xml_root(), cfg_name);
        // The hook keeps this object's address and the adapter gets the address of hook_, so the
        // object must stay where it was built; the atomic member rules out an implicit copy or
        // move.
        hook_.hook_data = this;
        hook_.shutdown = [](void *data) { ++static_cast<ToolEngine *>(data)->hook_calls_; };
        adapter_ = std::make_unique<qel::recording::adapters::StorageAdapter>(*adapter_property_, &hook_);
        const qel::recording::config::StorageProperty output =
            adapter_property_->storage_property(qel::recording::adapters::OUTPUT);
        qel::recording::processors::ProcessorSettings periodic;
        // Needs both the recorder role and periodic_flush in the output storage; with another role
        // it stays off even when the document sets periodic_flush.
        periodic.periodic_routing = role == qel::recording::RECORDER && output.periodic_flush;
        periodic.buffering_enabled = output.buffering_mode;
        periodic.metrics_enabled = metrics;
        periodic_ = std::make_unique<qel::recording::processors::PeriodicProcessorPlugin>(periodic);
        qel::recording::processors::ProcessorSettings replay;
        replay.metrics_enabled = metrics;
        replay_ = std::make_unique<qel::recording::processors::ReplayProcessorPlugin>(replay);
        engine_ = std::make_unique<qel::recording::service::RoutingEngine>(routing_text_, cfg_name, role);
    }
    ~ToolEngine() { stop(); }

    void start() { engine_->start(*adapter_, *periodic_, *replay_, &hook_); }
    void stop()
    {
        if (engine_) {
            engine_->stop();
        }
    }

    qel::recording::adapters::StorageAdapter &adapter() { return *adapter_; }
    const std::string &routing_text() const { return routing_text_; }
    int hook_calls() const { return hook_calls_.load(); }

    // Read during construction for both plug-ins: set it before building an engine, and set it
    // back afterwards because the whole process shares it.
    static inline bool metrics = false;

private:
    qel::recording::ServiceProperty property_;
    std::unique_ptr<qel::recording::config::XmlSupport> support_;
    std::shared_ptr<QELXMLUTILSObject> routing_;
    std::string routing_text_;
    std::unique_ptr<qel::recording::adapters::StorageAdapterProperty> adapter_property_;
    qel::recording::adapters::ShutdownHook hook_;
    // Declared before adapter_ and engine_, so destroyed after them: a hook call made while either
    // goes away still finds the counter.
    std::atomic<int> hook_calls_{0};
    std::unique_ptr<qel::recording::adapters::StorageAdapter> adapter_;
    std::unique_ptr<qel::recording::processors::PeriodicProcessorPlugin> periodic_;
    std::unique_ptr<qel::recording::processors::ReplayProcessorPlugin> replay_;
    // Last: destroyed first, so the engine's entities go before the plug-ins they use.
    std::unique_ptr<qel::recording::service::RoutingEngine> engine_;
};

}  // namespace testsupport::recording

#endif
