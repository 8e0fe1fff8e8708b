// The library's routing engine with the recording family's plug-ins attached.
#include "qel/recording/service/RoutingEngine.hpp"

#include <cstring>

#include "qel/rodidave/ServiceException.hpp"
#include "vesk/core/log_templates.h"
#include "vozuvi/serviceLib/routing_service.h"

namespace qel::recording::service {

// Builds the engine from the given text alone: default files are skipped and no listener or hook
// is set. The property and the description only point at the local texts, which therefore have to
// live until the engine has been created.
RoutingEngine::RoutingEngine(const std::string &routing_xml, const std::string &service_name, ApplicationRoleKind role)
{
    QEL_RoutingServiceProperty property;
    std::memset(&property, 0, sizeof(property));
    QEL_RoutingServiceProperties_initialize(&property.user_environment);
    const char *strings[] = {routing_xml.c_str()};
    property.cfg_strings = strings;
    property.cfg_strings_count = 1;
    // A copy, because the property wants a pointer to writable characters.
    std::string name = service_name;
    property.service_name = name.data();
    property.service_verbosity = -1;
    property.dds_verbosity = -1;
    property.skip_default_files = DDS_BOOLEAN_TRUE;
    property.identify_execution = DDS_BOOLEAN_TRUE;

    QEL_RoutingServiceDescription description;
    std::memset(&description, 0, sizeof(description));
    description.property = &property;
    description.enable_activity_context = DDS_BOOLEAN_FALSE;
    // A role other than RECORDER or REPLAY is passed on as no particular service.
    description.service_kind = role == RECORDER ? QEL_ROUTING_SERVICE_KIND_RECORDING_SERVICE
                               : role == REPLAY ? QEL_ROUTING_SERVICE_KIND_REPLAY_SERVICE
                                                : QEL_ROUTING_SERVICE_KIND_NO_SERVICE;
    engine_ = QEL_RoutingService_new_from_description(&description);
    // Released before the result is tested, so that the failure path frees the list too.
    QEL_RoutingServiceProperties_finalize(&property.user_environment);
    if (engine_ == nullptr) {
        throw qel::rodidave::ServiceException("RoutingEngine", QEL_LOG_CREATION_FAILURE_s, "routing engine");
    }
}

RoutingEngine::~RoutingEngine()
{
    // A running engine is stopped before it is deleted. The engine pointer is not null here, since
    // the constructor throws otherwise and no destructor runs then.
    stop();
    QEL_RoutingService_delete(engine_);
}

// Attaches the plug-ins under the names given here and starts the engine last, so that they are in
// place when it starts. The first step that fails throws, and the later ones are not tried. The
// adapter and the processors stay the caller's property and must outlive their use by the engine.
void RoutingEngine::start(adapters::StorageAdapter &adapter, processors::PeriodicProcessorPlugin &periodic,
                          processors::ReplayProcessorPlugin &replay, const adapters::ShutdownHook *hook)
{
    const auto check = [](DDS_Boolean ok, const char *what) {
        if (!ok) {
            throw qel::rodidave::ServiceException("start", QEL_LOG_ANY_FAILURE_s, what);
        }
    };
    check(QEL_RoutingService_attach_adapter_plugin(engine_, adapter.plugin(), adapters::STORAGE_ADAPTER_PLUGIN_NAME),
          "attach the storage adapter");
    check(QEL_RoutingService_attach_processor_plugin(engine_, periodic.plugin(), processors::PERIODIC_PROCESSOR_NAME),
          "attach the periodic processor");
    check(QEL_RoutingService_attach_processor_plugin(engine_, replay.plugin(), processors::REPLAY_PROCESSOR_NAME),
          "attach the replay processor");
    if (hook != nullptr) {
        QEL_RoutingServiceRemoteShutdownHook engine_hook{hook->hook_data, hook->shutdown};
        check(QEL_RoutingService_set_remote_shutdown_hook(engine_, &engine_hook), "set the shutdown hook");
    }
    check(QEL_RoutingService_start(engine_), "start the routing engine");
}

void RoutingEngine::stop()
{
    // Makes a repeated stop, or one without a start, harmless; the destructor relies on this.
    if (engine_ != nullptr && QEL_RoutingService_is_started(engine_)) {
        QEL_RoutingService_stop(engine_);
    }
}

bool RoutingEngine::started() const { return engine_ != nullptr && QEL_RoutingService_is_started(engine_); }

}  // namespace qel::recording::service
