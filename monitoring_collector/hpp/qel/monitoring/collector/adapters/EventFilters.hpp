// Copies used by the websocket event filters (generated per class): each copies one member of an
// event into a new object of its own, or throws ServiceException naming the member and the
// platform function that failed.
#ifndef QEL_MONITORING_COLLECTOR_ADAPTERS_EVENT_FILTERS_HPP
#define QEL_MONITORING_COLLECTOR_ADAPTERS_EVENT_FILTERS_HPP

#include <string>

#include "MonitoringPlugin.h"
#include "qel/monitoring/collector/export.hpp"
#include "qel/monitoring/collector/service/ObservableEntity.hpp"
#include "qel/rodidave/ServiceException.hpp"

namespace qel::monitoring::collector::service {
class Resource;
}  // namespace qel::monitoring::collector::service

namespace qel::monitoring::collector::adapters::detail {

// ServiceException "<what> with <function>" with the template.
[[noreturn]] QEL_COLLECTOR_API void throw_filter_failure(const char *operation, const QELLogMessageTemplate &tmpl,
                                                         const char *what, const std::string &function);

// A record being filled; destroyed (with every member it holds) unless released.
template <typename T>
class FilteredRecord {
public:
    FilteredRecord(const char *operation, T *(*create)(), void (*destroy)(T *), const char *what) : destroy_(destroy)
    {
        record_ = create();
        if (record_ == nullptr) {
            throw rodidave::ServiceException(operation, QEL_LOG_FAILED_TO_CREATE_TEMPLATE, what);
        }
    }
    ~FilteredRecord()
    {
        if (record_ != nullptr) {
            destroy_(record_);
        }
    }
    FilteredRecord(const FilteredRecord &) = delete;
    FilteredRecord &operator=(const FilteredRecord &) = delete;
    T *operator->() { return record_; }
    T *release()
    {
        T *out = record_;
        record_ = nullptr;
        return out;
    }

private:
    T *record_;
    void (*destroy_)(T *);
};

// Each sets `out` to a copy of `source`. A copy made but not filled stays in `out`, so that the
// record holding it frees it.
template <typename T>
void filter_record(const char *operation, T *&out, const T *source, const service::detail::RecordOps<T> &ops,
                   const char *what)
{
    out = ops.create();
    if (out == nullptr) {
        throw_filter_failure(operation, QEL_LOG_FAILED_TO_CREATE_TEMPLATE, what,
                             std::string(ops.type_name) + "PluginSupport_create_data");
    }
    if (!ops.copy(out, source)) {
        throw_filter_failure(operation, QEL_LOG_FAILED_TO_COPY_TEMPLATE, what, std::string(ops.type_name) + "_copy");
    }
}

QEL_COLLECTOR_API void filter_string(const char *operation, char *&out, const char *source, const char *what);

QEL_COLLECTOR_API void *filter_allocate(const char *operation, std::size_t size, const char *what,
                                        const QELLogMessageTemplate &tmpl);

template <typename V>
void filter_value(const char *operation, V *&out, const V *source, const char *what, const QELLogMessageTemplate &tmpl)
{
    out = static_cast<V *>(filter_allocate(operation, sizeof(V), what, tmpl));
    *out = *source;
}

// The whole octet sequence, its length kept.
QEL_COLLECTOR_API void filter_type_object(const char *operation, DDS_OctetSeq *&out, const DDS_OctetSeq *source,
                                          const char *what);

// The event's GUID, or the resource's user-resource GUID when the event has none.
QEL_COLLECTOR_API void filter_guid(const char *operation, DDS_Monitoring_GUID_t *&out,
                                   const DDS_Monitoring_GUID_t *source, const service::Resource &resource);

}  // namespace qel::monitoring::collector::adapters::detail

#endif
