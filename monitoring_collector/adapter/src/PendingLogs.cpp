/*
 * Keeps log records for one exporter between attempts to send them. take() hands out what was kept
 * plus the registry records this consumer has not taken yet, and keep() stores back what could not
 * be sent, cut to the limit. The consumer id from attach() marks the exporter's place in the
 * registry by serial number, and the destructor gives it up. The registry's mutex guards the
 * registry part of take(), while streams_ and count_ have no lock here.
 */
#include "qel/monitoring/collector/adapters/PendingLogs.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "qel/monitoring/collector/Log.hpp"

namespace qel::monitoring::collector::adapters {

std::size_t record_count(const std::vector<ExportedStream> &streams)
{
    std::size_t n = 0;
    for (const auto &s : streams) n += s.records.size();
    return n;
}

PendingLogs::PendingLogs(std::string exporter_name, std::size_t max_records)
    : exporter_name_(std::move(exporter_name)), max_records_(max_records)
{
}

PendingLogs::~PendingLogs()
{
    if (registry_ != nullptr) {
        registry_->remove_consumer(consumer_);
    }
}

void PendingLogs::attach(service::LogRegistry &registry)
{
    if (registry_ == nullptr) {
        consumer_ = registry.add_consumer();
        registry_ = &registry;
    }
}

std::vector<ExportedStream> PendingLogs::take(service::LogRegistry &registry, bool &registry_empty)
{
    std::vector<ExportedStream> out = std::move(streams_);
    streams_.clear();
    count_ = 0;
    std::lock_guard<std::recursive_mutex> lock(registry.mutex);
    attach(registry);
    registry.remove_unused_entities();
    // Read after the clean-up above, so the flag reflects only the entries that survived it.
    registry_empty = registry.lists.empty();
    const std::uint64_t first_new = registry.next_untaken(consumer_);
    // Empty lists are only noted during the walk and marked after it, so that the map is not
    // changed while it is iterated.
    std::vector<utils::MonitoringGuid> now_empty;
    for (auto &[guid, list] : registry.lists) {
        if (list.logs.empty()) {
            now_empty.push_back(guid);
            continue;
        }
        for (auto &[tag, records] : list.logs) {
            // Records are in serial order: the ones this exporter has not taken are the last.
            auto begin = std::partition_point(records.begin(), records.end(),
                                              [first_new](const service::LogRecord &r) { return r.serial < first_new; });
            if (begin == records.end()) {
                continue;
            }
            ExportedStream stream;
            stream.labels = tag.labels;
            stream.records.reserve(static_cast<std::size_t>(records.end() - begin));
            for (auto r = begin; r != records.end(); ++r) {
                // strnlen stops at the array's end, so a text that fills it without a terminator
                // is not read past.
                stream.records.push_back(ExportedLog{r->timestamp, r->severity,
                                                     std::string(r->text, strnlen(r->text, sizeof r->text))});
            }
            out.push_back(std::move(stream));
        }
    }
    registry.taken_by(consumer_);
    for (const auto &guid : now_empty) {
        registry.mark_empty_entry(guid);
    }
    return out;
}

void PendingLogs::keep(std::vector<ExportedStream> streams)
{
    streams_ = std::move(streams);
    count_ = record_count(streams_);
    std::size_t dropped = 0;
    std::size_t first = 0;
    // Drops from the front, where take() puts the records kept before. With a limit of 3 and
    // streams of 2 and 4 records, the excess is 3: the first stream goes whole, then 1 record of
    // the second, leaving 3.
    while (count_ > max_records_ && first < streams_.size()) {
        auto &records = streams_[first].records;
        const std::size_t excess = count_ - max_records_;
        if (records.size() <= excess) {
            count_ -= records.size();
            dropped += records.size();
            ++first;
        } else {
            records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(excess));
            count_ -= excess;
            dropped += excess;
        }
    }
    streams_.erase(streams_.begin(), streams_.begin() + static_cast<std::ptrdiff_t>(first));
    if (dropped != 0) {
        dropped_ += dropped;
        const std::string text = exporter_name_ + ": " + std::to_string(dropped) +
                                 " log records that could not be sent were dropped (" + std::to_string(dropped_) +
                                 " in all)";
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, "keep", QEL_LOG_ANY_s, text.c_str());
    }
}

}  // namespace qel::monitoring::collector::adapters
