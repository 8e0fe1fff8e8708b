// Periodic snapshots of the middleware's heap usage, for the launcher's waiting loop: the period
// and directory come from "-heapSnapshotPeriod <seconds>" and "-heapSnapshotDir <dir>".
#ifndef QEL_TAMSEL_HEAP_MONITORING_HPP
#define QEL_TAMSEL_HEAP_MONITORING_HPP

#include <cstdint>
#include <string>

#include "utils/Export.hpp"
#include "vesk/core/ntp_time.h"

namespace qel::tamsel {

class TAMSEL_API HeapMonitoring {
public:
    // Parses the two options (other arguments are ignored); with a period, enables heap
    // monitoring and writes the first snapshot.
    HeapMonitoring(int argc, const char *const *argv);
    ~HeapMonitoring();
    HeapMonitoring(const HeapMonitoring &) = delete;
    HeapMonitoring &operator=(const HeapMonitoring &) = delete;

    // Sleeps in steps until *stop is set (or `steps` passes when steps >= 0), writing a snapshot
    // whenever a period has passed.
    void execute_loop(const DDS_Duration_t &step, const volatile bool *stop, int steps = -1);
    void take_heap_snapshot();
    std::string snapshot_filename() const;
    uint64_t snapshot_period_ms() const { return snapshot_period_ms_; }
    uint64_t snapshot_count() const { return snapshot_count_; }

private:
    uint64_t snapshot_period_ms_ = 0;
    uint64_t snapshot_count_ = 0;
    std::string snapshot_dir_ = ".";
    bool enabled_ = false;
};

} // namespace qel::tamsel

#endif
