// The object behind a recording tool run (record, replay or convert): it loads and translates the
// tool's configuration, creates the routing engine from the translation with the entity listener
// and the request interceptor installed, builds the storage adapter, and attaches the adapter and
// the two processor plug-ins on start. The engine then does the work on its own threads.
#ifndef QEL_RECORDING_SERVICE_SERVICE_HPP
#define QEL_RECORDING_SERVICE_SERVICE_HPP

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qel/recording/ServiceProperty.hpp"
#include "qel/recording/adapters/StorageAdapter.hpp"
#include "qel/recording/config/StorageProperty.hpp"
#include "qel/recording/config/XmlSupport.hpp"
#include "qel/recording/export.hpp"
#include "qel/recording/monitoring/MonitoringService.hpp"
#include "qel/recording/processors/Processors.hpp"
#include "qel/recording/service/EntityListener.hpp"
#include "qel/recording/service/RemoteService.hpp"
#include "qel/rodidave/ResourceIdentifier.hpp"
#include "qel/routing/RoutingServiceImpl.hpp"

namespace qel::recording::service {

// The values handed to the engine's start-up record (what the run decided).
struct EngineSettings {
    std::string service_name;
    std::string application_name;
    int32_t domain_id_base = 0;
    bool enable_administration = false;
    int32_t administration_domain_id = 0;
    bool enable_monitoring = false;
    int32_t monitoring_domain_id = 0;
    bool skip_default_files = false;
};

class QEL_RECORDING_API Service {
    // One reference on the engine's process globals (and the tool XML's), held from before every
    // other member until after all of them.
    struct Globals {
        Globals();
        ~Globals();
        Globals(const Globals &) = delete;
        Globals &operator=(const Globals &) = delete;
    };
    Globals globals_;

public:
    // Loads, translates and creates everything; throws on any failure, leaving nothing behind
    // (the engine deleted, the engine's process globals released). `hook` may be null.
    Service(const ServiceProperty &property, const QEL_RoutingServiceRemoteShutdownHook *hook);
    // Stops, then releases the engine, the plug-ins, the adapter and the globals. Never throws.
    ~Service();
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    // Attaches the storage adapter and both processor plug-ins and starts the engine. Replay
    // waits first for the configured start time of day (a time already past today starts at
    // once); stop() from another thread ends that wait. Nothing when the engine runs already.
    void start();
    // Ends a start-time wait and stops the engine.
    void stop();
    // Ends a start-time wait only, or the next one when no start waits yet (safe from another
    // thread while start runs).
    void interrupt_start();

    // Held while the engine starts or stops (its domain routes, and the replay's input connection,
    // are made or deleted then) and by an administration command for all it does with what a
    // start makes (the replay's input connection, the engine's routes and sessions): a command
    // runs on a started engine or finds it stopped, never on one half made or half deleted. Lock
    // order: the remote service's command lock, this one, then the engine's and the adapter's
    // own locks; the start-time wait holds none of them.
    std::mutex &run_mutex() { return run_mutex_; }

    // Pause and resume the engine's service (its routes stop and go on taking samples);
    // `paused` follows. ServiceException ("pause", "run") with the engine's reply on failure.
    void pause();
    void run();

    // Releases one reference of the engine's process globals (logged when that fails).
    static void finalize_globals();
    // The references held on the engine's process globals (for checks).
    static int32_t globals_reference_count();

    const EngineSettings &engine_settings() const { return engine_settings_; }

    // The engine's clock now, in nanoseconds: the start of the elapsed time that periodic
    // monitoring reports. ServiceException ("current time") when the clock cannot be read: a
    // start at 0 would report the clock's whole count as elapsed.
    static int64_t engine_time_ns(QEL_RoutingService *native);

    rodidave::ResourceIdentifier resource_id;
    ServiceProperty property;
    config::StorageProperty storage_property;
    std::atomic<bool> paused{false};
    config::XmlSupport xml_support;
    QELXMLUTILSObject *service_element = nullptr;
    monitoring::MonitoringService monitoring;
    RemoteService remote_service;
    EntityListener entity_listener;
    std::shared_ptr<routing::RoutingServiceImpl> vozuvi;
    std::shared_ptr<adapters::StorageAdapter> storage_adapter;
    QEL_RoutingServiceRemoteShutdownHook shutdown_hook{};
    std::atomic<bool> stop_requested{false};

private:
    void construct(const QEL_RoutingServiceRemoteShutdownHook *hook);
    void decide_administration_and_monitoring();
    void start_monitoring();
    void stop_monitoring();
    void wait_for_playback_time();
    void release();

    EngineSettings engine_settings_;
    adapters::ShutdownHook adapter_hook_;
    // Plug-ins attached on start; deleted after the engine.
    std::vector<std::unique_ptr<processors::PeriodicProcessorPlugin>> periodic_plugins_;
    std::vector<std::unique_ptr<processors::ReplayProcessorPlugin>> replay_plugins_;
    std::mutex run_mutex_;
    std::mutex wait_mutex_;
    std::condition_variable wait_condition_;
};

// The engine's heap-snapshot loop on the calling thread: a snapshot every `period_ms` into
// "<directory>/QEL_heap_<name>_<process id>_<index>.log" until *stop becomes non-zero.
QEL_RECORDING_API void execute_heap_snapshot_loop(const char *directory, const char *name, int32_t period_ms,
                                                  const volatile unsigned char *stop);

}  // namespace qel::recording::service

#endif
