/*
 * Holds log records in memory, per resource and tag, until the consumers have taken them or room
 * is needed. insert_log gives a record the next serial number and also notes it in arrivals_, a
 * queue across the lists that lets drop_oldest find the oldest record when the registry is full. A
 * consumer's position is the first serial it has not taken, and trim_taken removes what lies below
 * the lowest position. Arrival entries may outlive their records, so records_of tests them and
 * prune_arrivals clears them away. The structured data of a message yields its tag and, for
 * security events, the text that SecureLogFormatter adds to the record.
 */
#include "qel/monitoring/collector/service/LogRegistry.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "qel/monitoring/collector/Log.hpp"
#include "qel/monitoring/collector/service/ResourceMap.hpp"
#include "qel/rodidave/ServiceException.hpp"

namespace {

// Calls each(key, name, value) for every parameter of the message's structured data, in order.
// An element or a parameter that cannot be read throws ServiceException from `function`.
template <typename Each>
void for_each_parameter(const DDS_Monitoring_LoggingMessage &message, const char *function, Each each)
{
    using qel::rodidave::ServiceException;
    auto &data = const_cast<DDS_Monitoring_StructuredDataMapEntrySeq &>(message.structured_data);
    const DDS_Long count = DDS_Monitoring_StructuredDataMapEntrySeq_get_length(&data);
    for (DDS_Long i = 0; i < count; ++i) {
        const DDS_Monitoring_StructuredDataMapEntry *entry = DDS_Monitoring_StructuredDataMapEntrySeq_get_reference(&data, i);
        if (entry == nullptr) {
            throw ServiceException(function, QEL_LOG_GET_FAILURE_s, "invalid structured_data reference");
        }
        if (entry->key == nullptr) {
            throw ServiceException(function, QEL_LOG_GET_FAILURE_s, "invalid structured_data key");
        }
        auto &parameters = const_cast<DDS_Monitoring_NameValuePairSeq &>(entry->parameters);
        const DDS_Long pairs = DDS_Monitoring_NameValuePairSeq_get_length(&parameters);
        for (DDS_Long j = 0; j < pairs; ++j) {
            const DDS_Monitoring_NameValuePair *pair = DDS_Monitoring_NameValuePairSeq_get_reference(&parameters, j);
            if (pair == nullptr) {
                throw ServiceException(function, QEL_LOG_GET_FAILURE_s, "invalid pairs reference");
            }
            if (pair->name == nullptr || pair->value == nullptr) {
                throw ServiceException(function, QEL_LOG_GET_FAILURE_s, "invalid pairs data");
            }
            each(entry->key, pair->name, pair->value);
        }
    }
}

}  // namespace

namespace qel::monitoring::collector::service {

using qel::rodidave::ServiceException;

std::string escape_control_characters(const char *text)
{
    std::string out;
    for (const char *p = text; p != nullptr && *p != '\0'; ++p) {
        // Unsigned, because with a signed char the bytes from 0x80 up would be negative, pass the
        // test for less than 0x20 and break up UTF-8 text.
        const auto c = static_cast<unsigned char>(*p);
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;  // so that an escape in the text reads apart from ours
        default:
            if (c < 0x20 || c == 0x7F) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

TagIdentifier::TagIdentifier(const DDS_Monitoring_LoggingMessage &message, const LabelPair &job,
                             const LabelPair &resource)
{
    const bool security = message.facility == QEL_MONITORING_FACILITY_SECURITY_EVENT;
    for_each_parameter(message, "TagIdentifier", [&](const char *key, const char *name, const char *value) {
        // In a security event the key "DDS" can add a label but leaves tag as it is; the category
        // parameter sets both.
        if (security && std::strcmp(key, "DDS") == 0) {
            if (std::strcmp(name, "plugin_class") == 0) {
                labels.emplace_back(name, value);
            }
        } else if (std::strcmp(key, "Veltrox") == 0 && std::strcmp(name, "category") == 0) {
            tag = value;
            labels.emplace_back(name, value);
        }
    });
    // Tested before job and resource are added, since with them labels would not be empty and a
    // message without labels of its own would miss the tag "NONE".
    if (labels.empty()) {
        tag = "NONE";
    }
    labels.push_back(job);
    labels.push_back(resource);
}

LogList::LogList(const std::string &resource_guid_text) { resource.second = resource_guid_text; }

// The limit is the smaller of the record count and what fits into max_bytes: 1000 records and room
// for 10 give 10. It is at least 1, since with 0 the loop in insert_log would not end.
LogRegistry::LogRegistry(ResourceMap &map, std::size_t max_records, std::size_t max_bytes)
    : resource_map(map), max_records_(std::max<std::size_t>(1, std::min(max_records, max_bytes / RECORD_BYTES)))
{
}

// Returns the records that still include the arrival's one, or null if it is gone. With a front
// serial of 7, arrival 5 is stale and arrival 9 is live. It follows arrival.list, so that list
// must still exist.
std::deque<LogRecord> *LogRegistry::records_of(const Arrival &arrival)
{
    auto found = arrival.list->logs.find(TagIdentifier::of(arrival.tag));
    if (found == arrival.list->logs.end() || found->second.empty()) {
        return nullptr;
    }
    // Records leave a tag from its front (dropped) or all at once (taken): the entry's record is
    // still there while the front is not younger.
    return found->second.front().serial <= arrival.serial ? &found->second : nullptr;
}

void LogRegistry::prune_arrivals()
{
    while (!arrivals_.empty() && records_of(arrivals_.front()) == nullptr) {
        arrivals_.pop_front();
    }
    // Stale entries behind a live one are out of the loop's reach. Once they pile up the queue is
    // rebuilt: with 100 records held, that happens above 1224 entries. The slack spreads the cost
    // of the full pass over many inserts.
    if (arrivals_.size() > 2 * size_ + 1024) {
        std::deque<Arrival> live;
        for (Arrival &a : arrivals_) {
            if (records_of(a) != nullptr) live.push_back(std::move(a));
        }
        arrivals_.swap(live);
    }
}

void LogRegistry::drop_oldest()
{
    // The oldest record still held is the one of the first entry that is not stale.
    std::deque<LogRecord> *oldest = nullptr;
    while (!arrivals_.empty() && oldest == nullptr) {
        oldest = records_of(arrivals_.front());
        arrivals_.pop_front();
    }
    // No arrival leads to a record, so the count is set to 0, which lets the loop in insert_log
    // end.
    if (oldest == nullptr) {
        size_ = 0;
        return;
    }
    // Serials rise within a tag and the older arrivals were stale, so the front is exactly the
    // record of the entry just popped.
    oldest->pop_front();
    --size_;
    ++dropped_;
    // One line when dropping starts, then one per registry-full of dropped records.
    if (dropped_ == 1 || dropped_ % max_records_ == 0) {
        const std::string text = "log registry full (" + std::to_string(max_records_) + " records): dropped " +
                                 std::to_string(dropped_) + " oldest records so far";
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, "insert_log", QEL_LOG_ANY_s, text.c_str());
    }
}

void LogRegistry::insert_log(LogList &list, const TagIdentifier &tag, const LogRecord &record)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if ((qel::routing::log::LogConfig::instance().verbosity() & QEL_LOG_BIT_LOCAL) != 0) {
        // The record holds texts of the monitored applications: one line, control characters escaped.
        const std::string line = "key: " + list.resource.second + " record: " + escape_control_characters(record.text);
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_LOCAL, "insert_log", QEL_LOG_ANY_s, line.c_str());
    }
    while (size_ >= max_records_) {
        drop_oldest();
    }
    // Takes the list back from a pending removal: remove_unused_entities passes over entries whose
    // mark is cleared.
    list.marked_empty = false;
    auto found = list.logs.find(tag);
    if (found == list.logs.end()) {
        found = list.logs.emplace(tag, std::deque<LogRecord>()).first;
    }
    found->second.push_back(record);
    // The record and its arrival get the same serial; records_of relies on that to match them.
    found->second.back().serial = next_serial_;
    arrivals_.push_back(Arrival{next_serial_++, &list, tag.tag});
    ++size_;
    prune_arrivals();
}

std::size_t LogRegistry::add_consumer()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const std::size_t id = next_consumer_++;
    consumers_.emplace(id, 0);  // every record still held is new to it
    return id;
}

void LogRegistry::remove_consumer(std::size_t consumer)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (consumers_.erase(consumer) != 0) {
        // The consumer removed may have been the one furthest behind: with positions 5 and 9,
        // removing the first frees the records up to serial 8.
        trim_taken();
    }
}

std::uint64_t LogRegistry::next_untaken(std::size_t consumer) const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto found = consumers_.find(consumer);
    return found != consumers_.end() ? found->second : 0;
}

void LogRegistry::taken_by(std::size_t consumer)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto found = consumers_.find(consumer);
    if (found == consumers_.end()) {
        return;
    }
    // Covers whatever has been inserted up to now. A consumer must therefore hold mutex from
    // reading the records to this call, or one inserted in between would count as taken unread.
    found->second = next_serial_;
    trim_taken();
}

// Expects mutex to be held. With consumers at 5 and 9, the records with serials up to 4 go.
// Without consumers nothing is trimmed, and records stay until drop_oldest or the removal of their
// list.
void LogRegistry::trim_taken()
{
    if (consumers_.empty()) {
        return;
    }
    std::uint64_t taken_by_all = next_serial_;
    for (const auto &[id, next] : consumers_) {
        taken_by_all = std::min(taken_by_all, next);
    }
    for (auto &[guid, list] : lists) {
        for (auto tag = list.logs.begin(); tag != list.logs.end();) {
            std::deque<LogRecord> &records = tag->second;
            std::size_t gone = 0;
            while (!records.empty() && records.front().serial < taken_by_all) {
                records.pop_front();
                ++gone;
            }
            forget_records(gone);
            tag = records.empty() ? list.logs.erase(tag) : std::next(tag);
        }
    }
    prune_arrivals();
}

void LogRegistry::mark_empty_entry(const utils::MonitoringGuid &guid)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto found = lists.find(guid);
    // The mark keeps a GUID from being queued again while it waits. If an insert clears the mark
    // and the entry is marked once more, the GUID is queued twice; the second turn in
    // remove_unused_entities then finds no list and moves on.
    if (found == lists.end() || found->second.marked_empty) {
        return;
    }
    found->second.marked_empty = true;
    unused_entries.push_back(guid);
}

void LogRegistry::remove_unused_entities()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (const utils::MonitoringGuid &guid : unused_entries) {
        auto found = lists.find(guid);
        if (found == lists.end() || !found->second.marked_empty) {
            continue;
        }
        bool registered = false;
        {
            std::lock_guard<std::recursive_mutex> resources(resource_map.mutex);
            registered = resource_map.find_resource(guid) != nullptr;
        }
        const std::string text = guid.to_string();
        // Decides just the log line; the list is removed in either case.
        if (registered) {
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_LOCAL, "remove_unused_entities", QEL_LOG_ANY_ss, "Remove entity ",
                              text.c_str());
        } else {
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_LOCAL, "remove_unused_entities", QEL_LOG_ANY_FAILURE_s,
                              "Entity not found in ResourceMap. Removing element from unused loki applications");
        }
        for (const auto &[tag, records] : found->second.logs) {
            forget_records(records.size());
        }
        const LogList *erased = &found->second;
        lists.erase(found);
        // The arrivals of the erased list must go before mutex is released, since records_of would
        // follow their pointer to it. The address is merely compared here.
        arrivals_.erase(std::remove_if(arrivals_.begin(), arrivals_.end(),
                                       [erased](const Arrival &a) { return a.list == erased; }),
                        arrivals_.end());
    }
    unused_entries.clear();
}

}  // namespace qel::monitoring::collector::service

namespace qel::monitoring::collector::utils {

using qel::rodidave::ServiceException;

// Builds "[guid] method:", so the values "G1" and "check" give "[G1] check:". If a name occurs
// twice the last value counts; if either is missing this throws, and process_log_msg discards the
// message.
std::string SecureLogFormatter::extract_extension(const DDS_Monitoring_LoggingMessage &message)
{
    const char *guid = nullptr;
    const char *method = nullptr;
    for_each_parameter(message, "extract_extension", [&](const char *key, const char *name, const char *value) {
        if (std::strcmp(key, "Veltrox") != 0) {
            return;
        }
        if (std::strcmp(name, "plugin_method") == 0) {
            method = value;
        } else if (std::strcmp(name, "guid") == 0) {
            guid = value;
        }
    });
    if (guid == nullptr || method == nullptr) {
        throw ServiceException("extract_extension", QEL_LOG_GET_FAILURE_s, "invalid pairs data");
    }
    char extension[1024];
    const int n = std::snprintf(extension, sizeof extension, "[%s] %s:", guid, method);
    if (n < 0) {
        throw ServiceException("extract_extension", QEL_LOG_GET_FAILURE_s, "invalid pairs data");
    }
    return std::string(extension);  // cut to 1023 characters when longer
}

// Puts the extension between the severity and the message text: "SECURITY_EVENT 12 3 text" becomes
// "SECURITY_EVENT 12 3 [G1] check:text". The work is done on copies, so a throw leaves the
// record's text unchanged.
void SecureLogFormatter::format(service::LogRecord &record, const DDS_Monitoring_LoggingMessage &message)
{
    constexpr std::size_t capacity = service::LogRecord::TEXT_CAPACITY;
    const std::string line(record.text, strnlen(record.text, capacity));
    const std::size_t match = line.find("SECURITY_EVENT");
    if (match == std::string::npos) {
        return;  // nothing to rewrite: the line stays as rendered
    }
    // After "SECURITY_EVENT " come the sequence number and the severity, each ended by a blank.
    std::size_t position = match + 15;
    const std::size_t after_sequence = position < line.size() ? line.find(' ', position) : std::string::npos;
    if (after_sequence == std::string::npos) {
        throw ServiceException("format", QEL_LOG_FAILED_TO_GET_TEMPLATE, "sequence number");
    }
    position = line.find(' ', after_sequence + 1);
    if (position == std::string::npos) {
        throw ServiceException("format", QEL_LOG_FAILED_TO_GET_TEMPLATE, "message");
    }
    // For "SECURITY_EVENT 12 3 text" the number starts at 15, the blanks are found at 17 and 19,
    // and the head takes 20 characters, its closing blank included.
    const std::string head = line.substr(0, position + 1);
    const std::string body = line.substr(position + 1);
    const std::string extension = extract_extension(message);
    // The line never grows past the record: the extension and then the message are cut to fit.
    std::string out = head;
    // Relies on record.text being terminated within its capacity: head then has at most capacity -
    // 1 characters and the unsigned subtraction cannot wrap.
    out.append(extension, 0, std::min(extension.size(), capacity - 1 - out.size()));
    out.append(body, 0, std::min(body.size(), capacity - 1 - out.size()));
    std::memcpy(record.text, out.data(), out.size());
    record.text[out.size()] = '\0';
}

}  // namespace qel::monitoring::collector::utils
