// The routing engine compiled into this library, created from a translated routing document, with
// the storage adapter and the two processor plug-ins attached as the recording service attaches
// them. The engine's own C interface stays inside the library: this class is how code outside it
// (the service object, tests) drives one engine.
#ifndef QEL_RECORDING_SERVICE_ROUTING_ENGINE_HPP
#define QEL_RECORDING_SERVICE_ROUTING_ENGINE_HPP

#include <string>

#include "qel/recording/ApplicationRoleKind.hpp"
#include "qel/recording/adapters/StorageAdapter.hpp"
#include "qel/recording/export.hpp"
#include "qel/recording/processors/Processors.hpp"

struct QEL_RoutingService;

namespace qel::recording::service {

class QEL_RECORDING_API RoutingEngine {
public:
    // Creates the engine for the routing_service `service_name` of `routing_xml`.
    // ServiceException when the engine refuses the document.
    RoutingEngine(const std::string &routing_xml, const std::string &service_name, ApplicationRoleKind role);
    ~RoutingEngine();
    RoutingEngine(const RoutingEngine &) = delete;
    RoutingEngine &operator=(const RoutingEngine &) = delete;

    // Attaches the adapter as "StorageAdapterPlugin" and the processor plug-ins under their
    // names, sets the shutdown hook and starts the engine. The objects must outlive the engine's
    // run (until stop). ServiceException when a step fails.
    void start(adapters::StorageAdapter &adapter, processors::PeriodicProcessorPlugin &periodic,
               processors::ReplayProcessorPlugin &replay, const adapters::ShutdownHook *hook);
    // Stops the engine (its routes pause, then stop, and every entity is deleted). Idempotent.
    void stop();
    bool started() const;

private:
    QEL_RoutingService *engine_ = nullptr;
};

}  // namespace qel::recording::service

#endif
