/*
 * Stores the log messages of the monitored resources in the log registry. on_data_available runs
 * process_sample on the route's samples; it checks that the resource is known, finds or creates
 * its LogList and passes the messages one by one to process_log_msg. That method renders a message
 * into the member record_, which is reused for the next one, and inserts it under the tag built
 * from its structured data. The registry's mutex is held while the messages of a sample are
 * stored.
 */
#include "qel/monitoring/collector/processors/LogProcessor.hpp"

#include <cstring>
#include <exception>
#include <limits>
#include <mutex>

#include "RouteSamples.hpp"
#include "qel/monitoring/collector/Log.hpp"
#include "vesk/core/ntp_time.h"
#include "vesk/dds/infrastructure.h"
#include "vesk/monitoring/monitoring.h"

namespace qel::monitoring::collector::processors {

using qel::routing::processor::Route;
using service::LogList;
using service::LogRecord;
using service::TagIdentifier;

std::int64_t log_timestamp(std::int64_t seconds, std::uint32_t nanoseconds)
{
    constexpr std::int64_t billion = 1000000000;
    // The largest count of nanoseconds since the epoch that the records hold.
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    if (seconds < 0) {
        return 0;  // before the epoch: the earliest time an exporter takes
    }
    // The first test keeps the multiplication from overflowing, the second the addition.
    // 9223372036 s and 854775807 ns give exactly max; one nanosecond more would overflow and
    // returns max as well.
    if (seconds <= max / billion && seconds * billion <= max - static_cast<std::int64_t>(nanoseconds)) {
        return seconds * billion + static_cast<std::int64_t>(nanoseconds);
    }
    return max;
}

LogProcessor::LogProcessor(service::LogRegistry &log_registry, service::ResourceMap &resource_map)
    : log_registry_(log_registry), resource_map_(resource_map)
{
}

void LogProcessor::process_log_msg(LogList &list, const DDS_Monitoring_LoggingMessage &message)
{
    record_.timestamp = log_timestamp(message.timestamp.sec, message.timestamp.nanosec);
    // Cleared first, so that if nothing is rendered the record does not still hold the previous
    // message's text.
    record_.text[0] = '\0';
    QEL_MonitoringForwarder_log_message_to_string(&message, record_.text, LogRecord::TEXT_CAPACITY);
    if (message.text != nullptr && std::strcmp(record_.text, message.text) == 0) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "process_log_msg", QEL_LOG_ANY_s,
                          "found incorrect logging message format");
    }
    record_.severity = static_cast<std::int32_t>(message.severity);
    // A throw from the formatter or from TagIdentifier skips insert_log, so a message with
    // unreadable structured data is left out while the loop in process_sample goes on with the
    // next.
    try {
        if (message.facility == QEL_MONITORING_FACILITY_SECURITY_EVENT) {
            utils::SecureLogFormatter::format(record_, message);
        }
        const TagIdentifier tag(message, list.job, list.resource);
        log_registry_.insert_log(list, tag, record_);
    } catch (const std::exception &) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "process_log_msg", QEL_LOG_ASSERT_FAILURE_s,
                          "Discarding log as its structured_data doesn'tcontain its data properly allocated");
    }
}

bool LogProcessor::process_sample(const DDS_Monitoring_Logging &sample)
{
    const utils::MonitoringGuid guid(sample.guid);
    {
        // This lock is released before the registry's is taken.
        // LogRegistry::remove_unused_entities locks the registry first and the map second, so
        // holding the map's mutex while waiting for the registry's could deadlock.
        std::lock_guard<std::recursive_mutex> lock(resource_map_.mutex);
        if (resource_map_.find_resource(guid) == nullptr) {
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, "process_sample", QEL_LOG_ANY_s,
                              "Entity not found in ResourceMap. Discarding sample");
            return false;
        }
    }
    std::lock_guard<std::recursive_mutex> lock(log_registry_.mutex);
    auto found = log_registry_.lists.find(guid);
    if (found == log_registry_.lists.end()) {
        const std::string text = guid.to_string();
        // insert_log keeps the address of this list in the registry's arrivals, so the entry must
        // stay in place until remove_unused_entities erases it.
        found = log_registry_.lists.emplace(guid, LogList(text)).first;
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_LOCAL, "process_sample", QEL_LOG_ANY_ss, "Created new tag for resource_guid=",
                          text.c_str());
    }
    LogList &list = found->second;
    const struct {
        const DDS_Monitoring_LoggingMessageSeq *messages;
        const char *bad_format;
    } sources[] = {{sample.log_references, "Received Log with bad format. Discarding smaple"},
                   {sample.messages, "Received Logging Message with bad format. Discarding smaple"}};
    for (const auto &source : sources) {
        if (source.messages == nullptr) {
            continue;
        }
        // The sequence accessors take a non-const pointer; the sequence is merely read here.
        auto *messages = const_cast<DDS_Monitoring_LoggingMessageSeq *>(source.messages);
        const DDS_Long count = DDS_Monitoring_LoggingMessageSeq_get_length(messages);
        for (DDS_Long i = 0; i < count; ++i) {
            const DDS_Monitoring_LoggingMessage *message = DDS_Monitoring_LoggingMessageSeq_get_reference(messages, i);
            if (message == nullptr) {
                QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, "process_sample", QEL_LOG_ANY_FAILURE_s, source.bad_format);
                continue;
            }
            process_log_msg(list, *message);
        }
    }
    // True even if messages were skipped or discarded: the sample counts as processed once its
    // resource is known.
    return true;
}

void LogProcessor::on_data_available(Route &route)
{
    detail::forward_processed<DDS_Monitoring_Logging>(
            route, "Log sample", [this](const DDS_Monitoring_Logging &s) { return process_sample(s); });
}

qel::routing::processor::Processor *LogProcessorPlugin::create_processor(qel::routing::processor::Route &,
                                                                         const qel::routing::PropertySet &)
{
    qel::routing::Logger::instance().message("LogProcessor created");
    return new LogProcessor(log_registry_, resource_map_);
}

void LogProcessorPlugin::delete_processor(qel::routing::processor::Route &,
                                          qel::routing::processor::Processor *processor)
{
    delete processor;
}

}  // namespace qel::monitoring::collector::processors
