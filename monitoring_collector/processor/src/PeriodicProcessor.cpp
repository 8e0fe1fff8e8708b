/*
 * Turns periodic monitoring samples into metric values of the resource they describe.
 * on_data_available walks the samples of a route, looks up each valid one's resource by GUID under
 * the registry's lock and calls process_sample, whose result decides whether the sample is
 * forwarded. process_sample picks a record_ helper by the sample's class, and the helper feeds the
 * statistics that are present to metric ids held in one shared table. Names in that table and
 * values in the helpers are matched by position alone, so both lists must change together.
 */
#include "qel/monitoring/collector/processors/PeriodicProcessor.hpp"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "RouteSamples.hpp"
#include "qel/monitoring/collector/Log.hpp"
#include "qel/monitoring/collector/utils/Metric.hpp"
#include "vesk/dds/infrastructure.h"
#include "vesk/monitoring/monitoring.h"

namespace qel::monitoring::collector::processors {

using qel::routing::processor::Route;
using service::Resource;

namespace {

// The metric ids every periodic sample feeds, looked up by name once, so that recording a sample
// does no look-up by name and no allocation.
struct PeriodicIds {
    std::array<std::uint32_t, 2> application{};
    // Indexed as network[group][statistic], so network[2][4] is the "_max" metric of
    // udpv4_usage_out_net_pkts.
    std::array<std::array<std::uint32_t, 5>, 8> network{};
    std::array<std::uint32_t, 4> writer_cache{};
    std::array<std::uint32_t, 14> writer_protocol{};
    std::array<std::uint32_t, 5> writer_reliable{};
    std::array<std::uint32_t, 14> reader_cache{};
    std::array<std::uint32_t, 14> reader_protocol{};

    // N is deduced from the id array and from the name list alike, so a list with a name too many
    // or too few does not compile. With the prefix "dds_data_writer_cache_" and names[1] equal to
    // "samples", ids[1] becomes the id of dds_data_writer_cache_samples.
    template <std::size_t N>
    static void fill(std::array<std::uint32_t, N> &ids, const std::string &prefix, const char *const (&names)[N])
    {
        const auto &catalogue = utils::MonitorMapping::instance();
        for (std::size_t i = 0; i < N; ++i) {
            // id_of throws std::out_of_range for a name the catalogue lacks, so a misspelt name
            // ends the construction of the whole table instead of leaving a zero id in it.
            ids[i] = catalogue.id_of(prefix + names[i]);
        }
    }

    // Each list is in the order in which the matching record call passes its values. Swapping two
    // names here without swapping the two values there still compiles and sends them to each
    // other's metric.
    PeriodicIds()
    {
        const char *const memory[] = {"resident_memory_bytes", "virtual_memory_bytes"};
        fill(application, "dds_application_process_memory_usage_", memory);
        // The stems follow the order of `groups` in record_participant, because the same index
        // selects the stem here and the statistics there.
        const char *const stems[] = {"udpv4_usage_in_net_pkts",  "udpv4_usage_in_net_bytes",
                                     "udpv4_usage_out_net_pkts", "udpv4_usage_out_net_bytes",
                                     "udpv6_usage_in_net_pkts",  "udpv6_usage_in_net_bytes",
                                     "udpv6_usage_out_net_pkts", "udpv6_usage_out_net_bytes"};
        // These carry their own leading underscore because they are appended to a stem: i = 0 and
        // "_count" give dds_domain_participant_udpv4_usage_in_net_pkts_count, stored in
        // network[0][1].
        const char *const statistics[] = {"_period_ms", "_count", "_mean", "_min", "_max"};
        for (std::size_t i = 0; i < 8; ++i) {
            fill(network[i], std::string("dds_domain_participant_") + stems[i], statistics);
        }
        // The peak comes first for samples but second for alive instances; record_writer passes
        // its fields in this same mixed order.
        const char *const wcache[] = {"samples_peak", "samples", "alive_instances", "alive_instances_peak"};
        fill(writer_cache, "dds_data_writer_cache_", wcache);
        const char *const wprotocol[] = {"pushed_samples_total",
                                         "pushed_sample_bytes_total",
                                         "sent_heartbeats_total",
                                         "pulled_samples_total",
                                         "pulled_sample_bytes_total",
                                         "received_nacks_total",
                                         "received_nack_bytes_total",
                                         "send_window_size",
                                         "pushed_fragments_total",
                                         "pushed_fragment_bytes_total",
                                         "pulled_fragments_total",
                                         "pulled_fragment_bytes_total",
                                         "received_nack_fragments_total",
                                         "received_nack_fragment_bytes_total"};
        fill(writer_protocol, "dds_data_writer_protocol_", wprotocol);
        // The metric names differ from the field names: full_total takes full_count and
        // unack_samples takes unacknowledged_samples. The pairing therefore rests on position, not
        // on spelling.
        const char *const wreliable[] = {"full_total", "high_watermark_total", "unack_samples",
                                         "unack_samples_peak", "replaced_unack_samples_total"};
        fill(writer_reliable, "dds_data_writer_reliable_cache_", wreliable);
        const char *const rcache[] = {"samples_peak",
                                      "samples",
                                      "old_source_ts_dropped_samples_total",
                                      "tolerance_source_ts_dropped_samples_total",
                                      "content_filter_dropped_samples_total",
                                      "replaced_dropped_samples_total",
                                      "samples_dropped_by_instance_replaced_total",
                                      "alive_instances",
                                      "alive_instances_peak",
                                      "no_writers_instances",
                                      "no_writers_instances_peak",
                                      "disposed_instances",
                                      "disposed_instances_peak",
                                      "compressed_samples_total"};
        fill(reader_cache, "dds_data_reader_cache_", rcache);
        const char *const rprotocol[] = {"received_samples_total",
                                         "received_sample_bytes_total",
                                         "duplicate_samples_total",
                                         "duplicate_sample_bytes_total",
                                         "received_heartbeats_total",
                                         "sent_nacks_total",
                                         "sent_nack_bytes_total",
                                         "rejected_samples_total",
                                         "out_of_range_rejected_samples_total",
                                         "received_fragments_total",
                                         "dropped_fragments_total",
                                         "reassembled_samples_total",
                                         "sent_nack_fragments_total",
                                         "sent_nack_fragment_bytes_total"};
        fill(reader_protocol, "dds_data_reader_protocol_", rprotocol);
    }
};

// The first call builds the table, and the language makes concurrent first calls wait for that one
// construction. If it throws, the table stays unbuilt and the next call tries again.
const PeriodicIds &ids()
{
    static const PeriodicIds table;
    return table;
}

// Records the values in order: values[i] feeds ids[i].
template <std::size_t N, typename... V>
void record(Resource &r, const std::array<std::uint32_t, N> &ids, const V &...values)
{
    // Without this check a missing value would leave the last metrics unfed, and an extra one
    // would read past the end of ids.
    static_assert(sizeof...(V) == N, "one id per value");
    // The comma fold runs the calls from left to right, so the first value gets ids[0], the second
    // ids[1] and so on. Inside this template `ids` is the parameter, not the function of that
    // name.
    std::size_t i = 0;
    (r.metrics.add_value(ids[i++], values), ...);
}

// Records five statistics for each traffic group whose pointer is set; a null group is skipped and
// its metrics receive nothing.
void record_participant(Resource &r, const DDS_Monitoring_ParticipantPeriodic &p)
{
    // Gathered in the order of the stems, so i = 5 pairs udpv6_usage_in_net_bytes with network[5].
    const DDS_Monitoring_NetworkStatistics *const groups[] = {
            p.udpv4_usage_in_net_pkts, p.udpv4_usage_in_net_bytes, p.udpv4_usage_out_net_pkts,
            p.udpv4_usage_out_net_bytes, p.udpv6_usage_in_net_pkts, p.udpv6_usage_in_net_bytes,
            p.udpv6_usage_out_net_pkts, p.udpv6_usage_out_net_bytes};
    for (std::size_t i = 0; i < 8; ++i) {
        if (const auto *g = groups[i]) {
            record(r, ids().network[i], g->period_ms, g->count, g->mean, g->min, g->max);
        }
    }
}

// The three blocks are independent of each other: a sample may carry some of them and leave the
// others null.
void record_writer(Resource &r, const DDS_Monitoring_DataWriterPeriodic &w)
{
    if (const auto *c = w.cache_statistics) {
        record(r, ids().writer_cache, c->samples_peak, c->samples, c->alive_instances, c->alive_instances_peak);
    }
    if (const auto *p = w.protocol_statistics) {
        // The compiler checks the number of arguments here but not their order. Index 7 is
        // send_window_size in both this call and the name list, which is a quick way to see that
        // the two are aligned.
        record(r, ids().writer_protocol, p->pushed_samples, p->pushed_sample_bytes, p->sent_heartbeats,
               p->pulled_samples, p->pulled_sample_bytes, p->received_nacks, p->received_nack_bytes,
               p->send_window_size, p->pushed_fragments, p->pushed_fragment_bytes, p->pulled_fragments,
               p->pulled_fragment_bytes, p->received_nack_fragments, p->received_nack_fragment_bytes);
    }
    if (const auto *c = w.reliable_cache_statistics) {
        record(r, ids().writer_reliable, c->full_count, c->high_watermark_count, c->unacknowledged_samples,
               c->unacknowledged_samples_peak, c->replaced_unacknowledged_samples);
    }
}

// Follows the scheme of record_writer, but with cache and protocol statistics only. Slots 2 to 6
// of the cache list are the five counters of dropped samples.
void record_reader(Resource &r, const DDS_Monitoring_DataReaderPeriodic &d)
{
    if (const auto *c = d.cache_statistics) {
        record(r, ids().reader_cache, c->samples_peak, c->samples, c->old_source_timestamp_dropped_samples,
               c->tolerance_source_timestamp_dropped_samples, c->content_filter_dropped_samples,
               c->replaced_dropped_samples, c->samples_dropped_by_instance_replaced, c->alive_instances,
               c->alive_instances_peak, c->no_writers_instances, c->no_writers_instances_peak,
               c->disposed_instances, c->disposed_instances_peak, c->compressed_samples);
    }
    if (const auto *p = d.protocol_statistics) {
        record(r, ids().reader_protocol, p->received_samples, p->received_sample_bytes, p->duplicate_samples,
               p->duplicate_sample_bytes, p->received_heartbeats, p->sent_nacks, p->sent_nack_bytes,
               p->rejected_samples, p->out_of_range_rejected_samples, p->received_fragments, p->dropped_fragments,
               p->reassembled_samples, p->sent_nack_fragments, p->sent_nack_fragment_bytes);
    }
}

// Uses QEL_LOG_BIT_LOCAL, whereas the refusals in process_sample are logged with QEL_LOG_BIT_WARN.
void log_unsupported(const char *text)
{
    QEL_COLLECTOR_LOG(QEL_LOG_BIT_LOCAL, "process_sample", QEL_LOG_ANY_s, text);
}

}  // namespace

// A metric name that the catalogue lacks makes this constructor throw. Once one processor has
// built the table, later ones reuse it.
PeriodicProcessor::PeriodicProcessor(service::ResourceMap &resource_map) : resource_map_(resource_map)
{
    ids();  // the catalogue look-ups happen here, not on the first sample
}

// The result says whether the sample may be forwarded, not whether a metric changed: a sample
// whose statistics pointers are all null still gives true. The caller must hold the registry's
// lock, because r points into the map.
bool PeriodicProcessor::process_sample(const DDS_Monitoring_Periodic &sample, Resource *r)
{
    // on_data_available passes null when the sample's GUID has no entry in the registry.
    if (r == nullptr) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, "process_sample", QEL_LOG_ANY_s,
                          "Resource is not registered. Discarding sample");
        return false;
    }
    const DDS_Monitoring_PeriodicValue &value = sample.value;
    // Applications are dealt with before the label check, so their memory figures are recorded
    // even while labels are missing.
    if (value._d == QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID) {
        if (const auto *m = value._u.application.process_memory_usage) {
            record(*r, ids().application, m->resident_memory_bytes, m->virtual_memory_bytes);
        }
        return true;
    }
    // Samples that arrive before the labels are complete are refused and nothing is recorded. Both
    // tests matter: entity_event stores a resource's own labels first and only then adds those of
    // its parents, so a non-empty list alone does not mean that the set is complete.
    if (r->labels.empty() || !r->labels_ready) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, "process_sample", QEL_LOG_ANY_s,
                          "Entity doesn't have all the labels available. Discarding Sample");
        return false;
    }
    switch (value._d) {
    case QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID:
        record_participant(*r, value._u.domain_participant);
        break;
    case QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID:
        record_writer(*r, value._u.data_writer);
        break;
    case QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID:
        record_reader(*r, value._u.data_reader);
        break;
    // This class and the three after it feed no metrics. They are logged and still reach the final
    // return true, so the caller treats the sample as processed.
    case QEL_MONITORING_TYPE_RESOURCE_CLASS_ID:
        log_unsupported("Type entity periodic data is not supported. Discarding sample");
        break;
    case QEL_MONITORING_SUBSCRIBER_RESOURCE_CLASS_ID:
        log_unsupported("Subscriber entity is not supported. Discarding sample");
        break;
    case QEL_MONITORING_PUBLISHER_RESOURCE_CLASS_ID:
        log_unsupported("Publisher entity is not supported. Discarding sample");
        break;
    case QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID:
        log_unsupported("Topic entity is not supported. Discarding sample");
        break;
    default:
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, "process_sample", QEL_LOG_FAILED_TO_FIND_TEMPLATE, detail::UNEXPECTED_CLASS);
        break;
    }
    return true;
}

void PeriodicProcessor::on_data_available(Route &route)
{
    // The registry's lock is held while one sample is recorded, and released before it is forwarded.
    detail::forward_processed<DDS_Monitoring_Periodic>(route, "Periodic sample", [this](const DDS_Monitoring_Periodic &s) {
        // The GUID is converted before the lock is taken, which keeps the locked part down to the
        // look-up and the recording. The entry is not used after the lambda returns, when the lock
        // is gone.
        const utils::MonitoringGuid guid(s.guid);
        std::lock_guard<std::recursive_mutex> lock(resource_map_.mutex);
        auto *entry = resource_map_.find_resource(guid);
        return process_sample(s, entry != nullptr ? &entry->second : nullptr);
    });
}

// Each processor made here works on the plugin's resource_map_. The caller owns the returned
// object and gives it back through delete_processor, which matches this `new` with a `delete`.
qel::routing::processor::Processor *PeriodicProcessorPlugin::create_processor(qel::routing::processor::Route &,
                                                                              const qel::routing::PropertySet &)
{
    qel::routing::Logger::instance().message("PeriodicProcessor created");
    return new PeriodicProcessor(resource_map_);
}

void PeriodicProcessorPlugin::delete_processor(qel::routing::processor::Route &,
                                               qel::routing::processor::Processor *processor)
{
    delete processor;
}

}  // namespace qel::monitoring::collector::processors
