// Log records on their way from the log registry to a push exporter's back end. A pass takes
// the registry's records under the registry's lock and sends them after letting it go; the
// records of a push that failed wait here (bounded) and go first with the next push.
#ifndef QEL_MONITORING_COLLECTOR_ADAPTERS_PENDING_LOGS_HPP
#define QEL_MONITORING_COLLECTOR_ADAPTERS_PENDING_LOGS_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qel/monitoring/collector/export.hpp"
#include "qel/monitoring/collector/service/LogRegistry.hpp"

namespace qel::monitoring::collector::adapters {

struct ExportedLog {
    std::int64_t timestamp = 0;
    std::int32_t severity = 0;
    std::string text;
};

// The records of one tag, with the tag's labels in order.
struct ExportedStream {
    std::vector<service::LabelPair> labels;
    std::vector<ExportedLog> records;
};

class QEL_COLLECTOR_API PendingLogs {
public:
    static constexpr std::size_t MAX_PENDING_RECORDS = 10000;

    explicit PendingLogs(std::string exporter_name, std::size_t max_records = MAX_PENDING_RECORDS);
    ~PendingLogs();
    PendingLogs(const PendingLogs &) = delete;
    PendingLogs &operator=(const PendingLogs &) = delete;

    // Makes the exporter a consumer of the registry (see LogRegistry): from now on the registry
    // keeps every record until this exporter took it too. An exporter with a thread attaches at
    // construction; otherwise its first `take` does. The registry must outlive this object.
    void attach(service::LogRegistry &registry);

    // Under the registry's lock: drops the lists marked empty before, marks the lists that are
    // empty now, and copies out the records this exporter has not taken yet (records leave the
    // registry once every log exporter took them). Returns the records kept from failed pushes
    // first, then the registry's. `registry_empty` tells whether the registry had no list at all.
    std::vector<ExportedStream> take(service::LogRegistry &registry, bool &registry_empty);
    // Keeps the records of a failed push for the next one; past the bound the oldest go, with a
    // WARN that counts them.
    void keep(std::vector<ExportedStream> streams);

    std::size_t size() const { return count_; }
    std::uint64_t dropped() const { return dropped_; }

private:
    service::LogRegistry *registry_ = nullptr;
    std::size_t consumer_ = 0;
    std::string exporter_name_;
    std::size_t max_records_;
    std::vector<ExportedStream> streams_;
    std::size_t count_ = 0;
    std::uint64_t dropped_ = 0;
};

QEL_COLLECTOR_API std::size_t record_count(const std::vector<ExportedStream> &streams);

}  // namespace qel::monitoring::collector::adapters

#endif
