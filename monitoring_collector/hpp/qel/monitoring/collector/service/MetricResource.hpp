// Metric instruments, the metric filter and the metric part of a registered resource.
//
// Nothing here has a lock of its own: instruments, filters and `export_ready` belong to a
// resource of the registry and are guarded by the registry's mutex, which every caller holds.
#ifndef QEL_MONITORING_COLLECTOR_SERVICE_METRIC_RESOURCE_HPP
#define QEL_MONITORING_COLLECTOR_SERVICE_METRIC_RESOURCE_HPP

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "Monitoring.h"
#include "qel/monitoring/collector/export.hpp"
#include "qel/monitoring/collector/utils/Metric.hpp"

namespace qel::monitoring::collector::service {

// One metric's accumulated value, for T a signed 64-bit integer or a double.
template <typename T>
class InstrumentValue {
public:
    virtual ~InstrumentValue() = default;
    virtual void value(T v) = 0;
    // The value to export; the windowed kinds start a new window.
    virtual T collect() = 0;

protected:
    T current_{};
};

namespace detail {
// Logs a refused or clamped value (error level, bad-parameter template).
QEL_COLLECTOR_API void log_instrument_error(const char *function, const char *text);
}  // namespace detail

// Monotonic: a lower value is refused and logged.
template <typename T>
class Counter : public InstrumentValue<T> {
public:
    void value(T v) override
    {
        if (v < this->current_) {
            detail::log_instrument_error("Counter::value", "Counter value lower than current value");
            return;
        }
        this->current_ = v;
    }
    T collect() override { return this->current_; }
};

template <typename T>
class Gauge : public InstrumentValue<T> {
public:
    void value(T v) override { this->current_ = v; }
    T collect() override { return this->current_; }
};

// The lowest (or highest) value of a window; 0 for a window without values.
template <typename T, typename Better>
class ExtremeValue : public InstrumentValue<T> {
public:
    void value(T v) override
    {
        if (!has_value_ || Better()(v, this->current_)) {
            this->current_ = v;
            has_value_ = true;
        }
    }
    T collect() override
    {
        if (!has_value_) {
            return T{};
        }
        has_value_ = false;
        return this->current_;
    }

private:
    bool has_value_ = false;
};

template <typename T>
class MinimumValue : public ExtremeValue<T, std::less<T>> {};

template <typename T>
class MaximumValue : public ExtremeValue<T, std::greater<T>> {};

// Sum over a window, saturating at the limits of T.
template <typename T>
class AggregationValue : public InstrumentValue<T> {
public:
    void value(T v) override
    {
        constexpr T max = std::numeric_limits<T>::max();
        constexpr T min = std::numeric_limits<T>::lowest();
        T &current = this->current_;
        if (current > 0 && v > 0 && v > max - current) {
            detail::log_instrument_error("AggregationValue::value",
                                         "Accumulated value has overflowed. Setting it to maximum possible value.");
            current = max;
        } else if (current < 0 && v < 0 && v < min - current) {
            detail::log_instrument_error("AggregationValue::value",
                                         "Accumulated value has underflowed. Setting it to minimum possible value.");
            current = min;
        } else {
            current += v;
        }
    }
    T collect() override
    {
        T result = this->current_;
        this->current_ = T{};
        return result;
    }
};

// Running mean over a window: m + v / n - m / n, each division on its own (truncated toward zero
// for integers). The count saturates at its maximum: past 2^32 - 1 values in one window every
// further value weighs as the last one did, rather than the count wrapping to 0 and dividing by 0.
template <typename T>
class MeanValue : public InstrumentValue<T> {
public:
    void value(T v) override
    {
        if (count_ < std::numeric_limits<std::uint32_t>::max()) {
            ++count_;
        }
        const T n = static_cast<T>(count_);
        this->current_ = this->current_ + v / n - this->current_ / n;
    }
    T collect() override
    {
        T result = this->current_;
        this->current_ = T{};
        count_ = 0;
        return result;
    }
    std::uint32_t count() const { return count_; }

private:
    std::uint32_t count_ = 0;
};

// The instrument of one metric: the value class its kind selects.
template <typename T>
class QEL_COLLECTOR_API Instrument {
public:
    // ServiceException for a kind outside the six.
    explicit Instrument(utils::MetricKind kind);

    std::unique_ptr<InstrumentValue<T>> value;
    utils::MetricKind kind;
};

extern template class Instrument<long>;
extern template class Instrument<double>;

// Base of the collector's id filters.
class QEL_COLLECTOR_API FilterManager {
public:
    virtual ~FilterManager();
    virtual void add_allowed(const DDS_UnsignedLongSeq &ids) = 0;
    bool is_allowed(std::uint32_t id) const { return allowed.find(id) != allowed.end(); }

    std::unordered_set<std::uint32_t> allowed;
};

// The metric ids the monitoring library enabled for a resource; ids outside the catalogue are
// dropped.
class QEL_COLLECTOR_API MetricFilterManager : public FilterManager {
public:
    void add_allowed(const DDS_UnsignedLongSeq &ids) override;
};

class QEL_COLLECTOR_API MetricResource {
public:
    // Records one value of metric `id`. Unless `bypass` is set the filter decides first, and no
    // instrument is created for a refused metric. Integers go to the 64-bit instruments (unsigned
    // 64-bit values keep their bits, so 2^64 - 1 reads -1), floating point to the double ones;
    // the syslog-verbosity enumeration is never filtered. The first value of a metric creates its
    // instrument with the catalogue's kind (std::out_of_range for an id outside the catalogue).
    template <typename V>
    void add_value(std::uint32_t id, V v, bool bypass = false)
    {
        if constexpr (std::is_same_v<V, DDS_Monitoring_SyslogVerbosity>) {
            record_int64(id, static_cast<long>(static_cast<std::uint32_t>(v)));
        } else {
            static_assert(std::is_arithmetic_v<V> && !std::is_same_v<V, bool>, "a number or a syslog verbosity");
            if (!bypass && !metric_filter.is_allowed(id)) {
                return;
            }
            if constexpr (std::is_floating_point_v<V>) {
                record_double(id, static_cast<double>(v));
            } else {
                // Sign- or zero-extension to 64 bits; unsigned 64-bit values are reinterpreted.
                record_int64(id, static_cast<long>(v));
            }
        }
    }

    // The 64-bit instrument of `id`, made with `kind` if there is none yet.
    Instrument<long> &add_int64_metric(std::uint32_t id, utils::MetricKind kind);

    // Records 1 in the presence metric of the class and sets `export_ready`; publishers and
    // subscribers have none (nothing happens); ServiceException for any other class id.
    void insert_presence_metric(std::uint32_t class_id);

    MetricFilterManager metric_filter;
    bool export_ready = false;
    // When the presence metric was first inserted (nanoseconds since the epoch): the start of
    // the cumulative sums exported over OTLP.
    std::int64_t ready_time_ns = 0;
    std::unordered_map<std::uint32_t, Instrument<long>> int64_instruments;
    std::unordered_map<std::uint32_t, Instrument<double>> double_instruments;

private:
    void record_int64(std::uint32_t id, long v);
    void record_double(std::uint32_t id, double v);
};

}  // namespace qel::monitoring::collector::service

#endif
