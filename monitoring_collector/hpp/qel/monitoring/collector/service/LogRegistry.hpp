// The log registry: the monitored applications' log records, per resource and per tag, kept
// until every log exporter took them. Each log exporter is a consumer with its own position in
// the arrival order, so each one gets every record, whichever exports first. It holds at most a
// fixed number of records; past that the oldest records are dropped (and counted), so that a
// collector whose exporters do not drain the registry does not grow without bound.
#ifndef QEL_MONITORING_COLLECTOR_SERVICE_LOG_REGISTRY_HPP
#define QEL_MONITORING_COLLECTOR_SERVICE_LOG_REGISTRY_HPP

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Monitoring.h"
#include "qel/monitoring/collector/export.hpp"
#include "qel/monitoring/collector/utils/MonitoringGuid.hpp"

namespace qel::monitoring::collector::service {

class ResourceMap;

// One log line ready for export.
struct QEL_COLLECTOR_API LogRecord {
    static constexpr std::size_t TEXT_CAPACITY = 2048;
    std::int64_t timestamp = 0;  // nanoseconds
    std::int32_t severity = 0;   // syslog numbering, as sent
    char text[TEXT_CAPACITY] = {};
    std::uint64_t serial = 0;    // arrival order in the registry
};

using LabelPair = std::pair<std::string, std::string>;

// The grouping key of records within one resource: equal and hashed by the tag alone.
class QEL_COLLECTOR_API TagIdentifier {
public:
    TagIdentifier() = default;
    // A key with that tag and no labels, for look-ups.
    static TagIdentifier of(const std::string &tag)
    {
        TagIdentifier key;
        key.tag = tag;
        return key;
    }
    // The tag of a message: the "category" of its "Veltrox" structured data (with the label
    // ("category", value)); for a security event the "plugin_class" of its "DDS" data as a label;
    // "NONE" when no label was gathered. The list's job and resource pairs follow. Throws
    // ServiceException from "TagIdentifier" for unreadable structured data.
    TagIdentifier(const DDS_Monitoring_LoggingMessage &message, const LabelPair &job, const LabelPair &resource);

    bool operator==(const TagIdentifier &other) const { return tag == other.tag; }

    std::string tag;
    std::vector<LabelPair> labels;
};

struct TagIdentifierHash {
    std::size_t operator()(const TagIdentifier &t) const { return std::hash<std::string>()(t.tag); }
};

// The records of one resource.
class QEL_COLLECTOR_API LogList {
public:
    explicit LogList(const std::string &resource_guid_text);

    bool marked_empty = false;
    LabelPair job{"job", "veltrox_logger"};
    LabelPair resource{"resource_guid", ""};
    std::unordered_map<TagIdentifier, std::deque<LogRecord>, TagIdentifierHash> logs;
};

class QEL_COLLECTOR_API LogRegistry {
public:
    static constexpr std::size_t DEFAULT_MAX_RECORDS = 100000;
    // The memory the records may take together. Every record takes its full text capacity, so the
    // bound holds max_bytes / RECORD_BYTES records (about 31,000 by default) when that is fewer
    // than max_records.
    static constexpr std::size_t DEFAULT_MAX_BYTES = 64 * 1024 * 1024;
    // What one held record costs: the record and its entry in the arrival order.
    static constexpr std::size_t RECORD_BYTES = sizeof(LogRecord) + 64;

    explicit LogRegistry(ResourceMap &resource_map, std::size_t max_records = DEFAULT_MAX_RECORDS,
                         std::size_t max_bytes = DEFAULT_MAX_BYTES);
    LogRegistry(const LogRegistry &) = delete;
    LogRegistry &operator=(const LogRegistry &) = delete;

    // Files a record under the list's tag (a copy of the tag is added when new). When the
    // registry is full the oldest record goes first.
    void insert_log(LogList &list, const TagIdentifier &tag, const LogRecord &record);
    // Marks the list of `guid` empty (once) and queues it for removal at the next export.
    void mark_empty_entry(const utils::MonitoringGuid &guid);
    // Erases every queued list that is still marked empty.
    void remove_unused_entities();
    // Records dropped because the registry was full, and records held now.
    std::uint64_t dropped() const
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        return dropped_;
    }
    std::size_t size() const
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        return size_;
    }
    std::size_t max_records() const { return max_records_; }
    // An exporter that takes a tag's records tells the registry how many left.
    void forget_records(std::size_t count) { size_ = count > size_ ? 0 : size_ - count; }

    // A log exporter that takes records: it gets every record the registry still holds that it
    // has not taken. Records stay until every consumer took them. Returns the consumer's id.
    std::size_t add_consumer();
    // The consumer takes nothing more; records only it had not taken go.
    void remove_consumer(std::size_t consumer);
    // Under the lock: the first serial the consumer has not taken (the records of a tag are in
    // serial order). An unknown consumer has taken nothing.
    std::uint64_t next_untaken(std::size_t consumer) const;
    // Under the lock: the consumer took every record filed so far; the records that every
    // consumer took leave the registry, and so do tags left without records.
    void taken_by(std::size_t consumer);
    std::size_t consumer_count() const
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        return consumers_.size();
    }

    std::unordered_map<utils::MonitoringGuid, LogList, utils::MonitoringGuidHash> lists;
    std::vector<utils::MonitoringGuid> unused_entries;
    ResourceMap &resource_map;
    mutable std::recursive_mutex mutex;

private:
    // One filed record in arrival order: its list (the map's values stay put when it rehashes) and
    // its tag. An entry whose record went (taken by an exporter, its list erased) is stale.
    struct Arrival {
        std::uint64_t serial;
        LogList *list;
        std::string tag;
    };
    // The records of the entry's tag while they still hold the entry's record, else null.
    std::deque<LogRecord> *records_of(const Arrival &arrival);
    void drop_oldest();
    // Drops stale entries: from the front always, everywhere once they outnumber the records.
    void prune_arrivals();

    // Removes the records every consumer took.
    void trim_taken();

    std::deque<Arrival> arrivals_;
    // Per consumer id, the first serial it has not taken.
    std::map<std::size_t, std::uint64_t> consumers_;
    std::size_t next_consumer_ = 0;
    std::size_t max_records_;
    std::size_t size_ = 0;
    std::uint64_t next_serial_ = 0;
    std::uint64_t dropped_ = 0;
};

// A text with its control characters escaped (\r, \n, \t, \xHH), fit for one log line.
QEL_COLLECTOR_API std::string escape_control_characters(const char *text);

}  // namespace qel::monitoring::collector::service

namespace qel::monitoring::collector::utils {

// Rewrites the rendered line of a security event: the head up to and with the severity, then
// "[<guid>] <plugin_method>:" from the "Veltrox" structured data, then the message. A line
// without "SECURITY_EVENT" is left as rendered. The result never exceeds the record's text.
class QEL_COLLECTOR_API SecureLogFormatter {
public:
    static void format(service::LogRecord &record, const DDS_Monitoring_LoggingMessage &message);
    static std::string extract_extension(const DDS_Monitoring_LoggingMessage &message);
};

}  // namespace qel::monitoring::collector::utils

#endif
