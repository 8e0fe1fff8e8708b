/*
 * Keeps one instrument per metric id, created when the first value for that id arrives, with long
 * and double values in separate maps. The kind given to an instrument, on recording the one the
 * catalogue lists for the id, decides which value class it holds and how combine merges two of its
 * windows. insert_presence_metric comes last in a resource's setup: it records the metric that
 * shows the resource exists and marks it ready for export.
 */
#include "qel/monitoring/collector/service/MetricResource.hpp"

#include <chrono>


#include "qel/monitoring/collector/Log.hpp"
#include "qel/monitoring/collector/utils/MetricTables.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "vesk/monitoring/monitoring.h"

namespace qel::monitoring::collector::service {

using qel::rodidave::ServiceException;
using utils::MetricKind;

namespace detail {

void log_instrument_error(const char *function, const char *text)
{
    QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, function, QEL_LOG_BAD_PARAMETER_FAILURE_TEMPLATE, text);
}

}  // namespace detail

// Picks the value class once, so that recording later needs no test of the kind. A kind outside
// the six throws, and no instrument comes into being.
template <typename T>
Instrument<T>::Instrument(MetricKind k) : kind(k)
{
    switch (k) {
    case MetricKind::counter:
        value = std::make_unique<Counter<T>>();
        break;
    case MetricKind::up_down_counter:
        value = std::make_unique<Gauge<T>>();
        break;
    case MetricKind::minimum_value:
        value = std::make_unique<MinimumValue<T>>();
        break;
    case MetricKind::maximum_value:
        value = std::make_unique<MaximumValue<T>>();
        break;
    case MetricKind::aggregation_value:
        value = std::make_unique<AggregationValue<T>>();
        break;
    case MetricKind::mean_value:
        value = std::make_unique<MeanValue<T>>();
        break;
    default:
        throw ServiceException("Instrument", QEL_LOG_ANY_FAILURE_s,
                               "found incorrect metric typeExpected values(counter, up_down_counter, minimum_value, "
                               "maximum_value, aggregation_value, mean_value)");
    }
}

// `earlier` must be the older window, because the order matters: counter and up_down_counter take
// the default branch, where the later window simply replaces the earlier one. The other four kinds
// merge both.
template <typename T>
InstrumentWindow<T> Instrument<T>::combine(const InstrumentWindow<T> &earlier, const InstrumentWindow<T> &later) const
{
    switch (kind) {
    case MetricKind::minimum_value: return MinimumValue<T>::combine(earlier, later);
    case MetricKind::maximum_value: return MaximumValue<T>::combine(earlier, later);
    case MetricKind::aggregation_value: return AggregationValue<T>::combine(earlier, later);
    case MetricKind::mean_value: return MeanValue<T>::combine(earlier, later);
    default: return later;
    }
}

// The template members are defined in this source file, so other files can link only against the
// two types instantiated here.
template class Instrument<long>;
template class Instrument<double>;

FilterManager::~FilterManager() = default;

// Ids the catalogue does not know are dropped silently. Ids already allowed stay, since each call
// only adds.
void MetricFilterManager::add_allowed(const DDS_UnsignedLongSeq &ids)
{
    const auto &catalogue = utils::MonitorMapping::instance();
    const DDS_Long length = DDS_UnsignedLongSeq_get_length(&ids);
    for (DDS_Long i = 0; i < length; ++i) {
        const DDS_UnsignedLong id = ids._contiguous_buffer[i];
        if (catalogue.contains(id)) {
            allowed.insert(id);
        }
    }
}

// If the id already has an instrument, that one is returned and `kind` is ignored.
Instrument<long> &MetricResource::add_int64_metric(std::uint32_t id, MetricKind kind)
{
    auto found = int64_instruments.find(id);
    if (found != int64_instruments.end()) {
        return found->second;
    }
    return int64_instruments.emplace(id, Instrument<long>(kind)).first->second;
}

void MetricResource::record_int64(std::uint32_t id, long v)
{
    auto found = int64_instruments.find(id);
    // Both arms yield the stored instrument itself, so the reference updates the map's entry and
    // not a copy. The catalogue is consulted only when the instrument does not exist yet.
    Instrument<long> &instrument =
        found != int64_instruments.end() ? found->second : add_int64_metric(id, utils::MonitorMapping::instance().at(id).kind);
    instrument.value->value(v);
}

void MetricResource::record_double(std::uint32_t id, double v)
{
    auto found = double_instruments.find(id);
    if (found == double_instruments.end()) {
        found = double_instruments.emplace(id, Instrument<double>(utils::MonitorMapping::instance().at(id).kind)).first;
    }
    found->second.value->value(v);
}

// The first entry of each class's table serves as its presence metric, so those tables must not be
// empty and their first entry must not be moved.
void MetricResource::insert_presence_metric(std::uint32_t class_id)
{
    std::uint32_t id = 0;
    switch (class_id) {
    case QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID:
        id = utils::ApplicationMetrics::instance().metrics.front().id;
        break;
    case QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID:
        id = utils::ParticipantMetrics::instance().metrics.front().id;
        break;
    case QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID:
        id = utils::TopicMetrics::instance().metrics.front().id;
        break;
    case QEL_MONITORING_TYPE_RESOURCE_CLASS_ID:
        id = utils::TypeMetrics::instance().metrics.front().id;
        break;
    case QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID:
        id = utils::ReaderMetrics::instance().metrics.front().id;
        break;
    case QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID:
        id = utils::WriterMetrics::instance().metrics.front().id;
        break;
    // Publishers and subscribers have no presence metric, and this early return also leaves
    // export_ready as it was.
    case QEL_MONITORING_PUBLISHER_RESOURCE_CLASS_ID:
    case QEL_MONITORING_SUBSCRIBER_RESOURCE_CLASS_ID:
        return;
    default:
        throw ServiceException(
            "insert_presence_metric", QEL_LOG_ANY_FAILURE_s,
            "found incorrect sample typeExpected values(QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID,"
            "QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID,QEL_MONITORING_SUBSCRIBER_RESOURCE_CLASS_ID,"
            "QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID,QEL_MONITORING_PUBLISHER_RESOURCE_CLASS_ID,"
            "QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID,QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID,"
            "QEL_MONITORING_TYPE_RESOURCE_CLASS_ID)");
    }
    add_value(id, DDS_Long{1}, true);
    // The time is taken on the first call only; repeated calls, such as those for each application
    // snapshot, record the value again but keep the original ready time.
    if (!export_ready) {
        ready_time_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    }
    export_ready = true;
}

}  // namespace qel::monitoring::collector::service
