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

// The values a windowed instrument gathered between two collections: what the window gives
// and how many values went into it.
template <typename T>
struct InstrumentWindow {
    T value{};
    std::uint32_t count = 0;
};

// One metric's accumulated value, for T a signed 64-bit integer or a double.
//
// The windowed kinds (minimum, maximum, aggregation, mean) serve two kinds of reader without one
// changing what the other sees. A push exporter owns the instrument's window: `collect` (or
// `collect_window`) gives what arrived since its previous collection and starts a new window.
// Any other reader (a Prometheus scrape, an operator's request) calls `read`, which changes
// nothing: it gives the last value recorded, that is the window the monitored application
// measured last and sent with its periodic sample.
template <typename T>
class InstrumentValue {
public:
    virtual ~InstrumentValue() = default;
    virtual void value(T v) = 0;
    // The value to export; the windowed kinds start a new window.
    virtual T collect() = 0;
    // As `collect`, with the number of values of the window (1 for counters and gauges).
    virtual InstrumentWindow<T> collect_window() { return {collect(), 1}; }
    // The value for a reader that leaves the instrument as it is.
    virtual T read() const { return current_; }
    // True for the kinds whose collection starts a new window.
    virtual bool windowed() const { return false; }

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
        last_ = v;
        if (count_ == 0 || Better()(v, this->current_)) {
            this->current_ = v;
        }
        if (count_ < std::numeric_limits<std::uint32_t>::max()) {
            ++count_;
        }
    }
    T collect() override { return collect_window().value; }
    InstrumentWindow<T> collect_window() override
    {
        InstrumentWindow<T> window{count_ == 0 ? T{} : this->current_, count_};
        count_ = 0;
        return window;
    }
    T read() const override { return last_; }
    bool windowed() const override { return true; }
    // The extreme of two windows (one without values gives way to the other).
    static InstrumentWindow<T> combine(const InstrumentWindow<T> &earlier, const InstrumentWindow<T> &later)
    {
        if (earlier.count == 0) return later;
        if (later.count == 0) return earlier;
        const std::uint64_t n = static_cast<std::uint64_t>(earlier.count) + later.count;
        return {Better()(later.value, earlier.value) ? later.value : earlier.value, saturated_count(n)};
    }
    static std::uint32_t saturated_count(std::uint64_t n)
    {
        return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                             : static_cast<std::uint32_t>(n);
    }

private:
    std::uint32_t count_ = 0;
    T last_{};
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
        last_ = v;
        this->current_ = add(this->current_, v);
        if (count_ < std::numeric_limits<std::uint32_t>::max()) {
            ++count_;
        }
    }
    T collect() override { return collect_window().value; }
    InstrumentWindow<T> collect_window() override
    {
        InstrumentWindow<T> window{this->current_, count_};
        this->current_ = T{};
        count_ = 0;
        return window;
    }
    T read() const override { return last_; }
    bool windowed() const override { return true; }
    static InstrumentWindow<T> combine(const InstrumentWindow<T> &earlier, const InstrumentWindow<T> &later)
    {
        const std::uint64_t n = static_cast<std::uint64_t>(earlier.count) + later.count;
        return {add(earlier.value, later.value), ExtremeValue<T, std::less<T>>::saturated_count(n)};
    }
    static T add(T current, T v)
    {
        constexpr T max = std::numeric_limits<T>::max();
        constexpr T min = std::numeric_limits<T>::lowest();
        if (current > 0 && v > 0 && v > max - current) {
            detail::log_instrument_error("AggregationValue::value",
                                         "Accumulated value has overflowed. Setting it to maximum possible value.");
            return max;
        }
        if (current < 0 && v < 0 && v < min - current) {
            detail::log_instrument_error("AggregationValue::value",
                                         "Accumulated value has underflowed. Setting it to minimum possible value.");
            return min;
        }
        return current + v;
    }

private:
    std::uint32_t count_ = 0;
    T last_{};
};

// Running mean over a window: m + v / n - m / n, each division on its own (truncated toward zero
// for integers). The count saturates at its maximum: past 2^32 - 1 values in one window every
// further value weighs as the last one did, rather than the count wrapping to 0 and dividing by 0.
template <typename T>
class MeanValue : public InstrumentValue<T> {
public:
    void value(T v) override
    {
        last_ = v;
        if (count_ < std::numeric_limits<std::uint32_t>::max()) {
            ++count_;
        }
        const T n = static_cast<T>(count_);
        this->current_ = this->current_ + v / n - this->current_ / n;
    }
    T collect() override { return collect_window().value; }
    InstrumentWindow<T> collect_window() override
    {
        InstrumentWindow<T> window{this->current_, count_};
        this->current_ = T{};
        count_ = 0;
        return window;
    }
    T read() const override { return last_; }
    bool windowed() const override { return true; }
    std::uint32_t count() const { return count_; }
    // The mean of two windows, each weighing by its count of values.
    static InstrumentWindow<T> combine(const InstrumentWindow<T> &earlier, const InstrumentWindow<T> &later)
    {
        if (earlier.count == 0) return later;
        if (later.count == 0) return earlier;
        const long double a = static_cast<long double>(earlier.count);
        const long double b = static_cast<long double>(later.count);
        const long double mean =
                (static_cast<long double>(earlier.value) * a + static_cast<long double>(later.value) * b) / (a + b);
        const std::uint64_t n = static_cast<std::uint64_t>(earlier.count) + later.count;
        return {static_cast<T>(mean), ExtremeValue<T, std::less<T>>::saturated_count(n)};
    }

private:
    std::uint32_t count_ = 0;
    T last_{};
};

// The instrument of one metric: the value class its kind selects.
template <typename T>
class QEL_COLLECTOR_API Instrument {
public:
    // ServiceException for a kind outside the six.
    explicit Instrument(utils::MetricKind kind);

    // The window of two successive collections of this instrument's kind, as if one collection
    // had taken both (counters and gauges: the later).
    InstrumentWindow<T> combine(const InstrumentWindow<T> &earlier, const InstrumentWindow<T> &later) const;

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
