// The two exporter bases. A push exporter runs one thread of its own that calls `export_data`
// at its period; a pull exporter is driven from outside (the Prometheus exposer's scrapes).
#ifndef QEL_MONITORING_COLLECTOR_ADAPTERS_PUSH_EXPORTER_HPP
#define QEL_MONITORING_COLLECTOR_ADAPTERS_PUSH_EXPORTER_HPP

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "qel/monitoring/collector/export.hpp"

namespace qel::monitoring::collector::adapters {

class QEL_COLLECTOR_API PushExporter {
public:
    virtual ~PushExporter();
    PushExporter(const PushExporter &) = delete;
    PushExporter &operator=(const PushExporter &) = delete;

    // One export pass.
    virtual bool export_data() = 0;
    // True while an export period is configured and the thread should go on.
    bool handle_in_thread() const { return running.load(); }
    bool has_thread() const { return thread.joinable(); }
    std::int64_t period() const { return export_period; }

protected:
    enum class Schedule {
        // Export at once, then every period counted from the start of the previous export; a
        // stop ends the thread without a further export.
        export_then_sleep,
        // Sleep a period, then export; a stop cuts the sleep short and one last export runs.
        sleep_then_export,
    };
    PushExporter(std::uint32_t period_seconds, Schedule schedule);
    // Starts the thread when a period is configured. Derived constructors call it last, once
    // everything `export_data` reads is ready.
    void start_thread();
    // Ends the thread at once (a sleep in progress is cut short; an export in progress
    // finishes). Derived destructors call it first, before anything `export_data` uses goes.
    void stop_thread();

    std::atomic<bool> running;
    std::int64_t export_period;

private:
    void asynchronous_export_data();
    void export_records_synch();
    void guarded_export();
    // Waits up to `nanoseconds` or until stopped; true when stopped.
    bool sleep_for(std::int64_t nanoseconds);

    Schedule schedule_;
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    bool stop_requested_ = false;
    std::thread thread;
};

class QEL_COLLECTOR_API PullExporter {
public:
    virtual ~PullExporter();
};

// A text made valid UTF-8: each byte that does not begin or continue a well-formed sequence
// becomes U+FFFD.
QEL_COLLECTOR_API std::string valid_utf8(const std::string &text);

}  // namespace qel::monitoring::collector::adapters

#endif
