// The sample of one resource in an observable snapshot, built member by member. Every failure is
// logged at the error level under the generating function's name; the sample is then released.
#ifndef QEL_MONITORING_COLLECTOR_SERVICE_OBSERVABLE_SNAPSHOT_HPP
#define QEL_MONITORING_COLLECTOR_SERVICE_OBSERVABLE_SNAPSHOT_HPP

#include <cstdint>
#include <string>

#include "MonitoringPlugin.h"
#include "qel/monitoring/collector/export.hpp"
#include "qel/monitoring/collector/service/ObservableEntity.hpp"
#include "vesk/core/log.h"

namespace qel::monitoring::collector::service {

class Resource;

namespace detail {

QEL_COLLECTOR_API void log_snapshot_failure(const char *function, const QELLogMessageTemplate &tmpl,
                                            const std::string &text);

class QEL_COLLECTOR_API SnapshotSample {
public:
    SnapshotSample(const char *function, const Resource &resource, std::uint32_t class_id)
        : function_(function), resource_(resource), class_id_(class_id)
    {
    }
    ~SnapshotSample();
    SnapshotSample(const SnapshotSample &) = delete;
    SnapshotSample &operator=(const SnapshotSample &) = delete;

    // Creates the sample with the resource's GUID and the class id. The class's record is the
    // sample's own union member, filled in place.
    bool create();
    DDS_Monitoring_Event *get() { return sample_; }
    DDS_Monitoring_Event *release()
    {
        DDS_Monitoring_Event *out = sample_;
        sample_ = nullptr;
        return out;
    }

    // The resource's `user_resource_guid` as the record's `dds_guid`.
    bool put_dds_guid(DDS_Monitoring_GUID_t *&out, const char *prefix);

    // Each copies a held member into the sample's (absent) member; an absent held member leaves
    // it absent. `what` is "<prefix>-><member>".
    template <typename T>
    bool put_record(T *&out, const T *held, const RecordOps<T> &ops, const char *what)
    {
        if (held == nullptr) {
            return true;
        }
        out = ops.create();
        if (out == nullptr) {
            return fail(QEL_LOG_FAILED_TO_CREATE_TEMPLATE, what, ops.type_name, "PluginSupport_create_data");
        }
        if (!ops.copy(out, held)) {
            return fail(QEL_LOG_FAILED_TO_COPY_TEMPLATE, what, ops.type_name, "_copy");
        }
        return true;
    }
    bool put_string(char *&out, const std::string *held, const char *what);
    template <typename V>
    bool put_value(V *&out, const V *held, const char *what, const QELLogMessageTemplate &tmpl)
    {
        if (held == nullptr) {
            return true;
        }
        out = static_cast<V *>(allocate(sizeof(V)));
        if (out == nullptr) {
            return fail(tmpl, what, "DDS_Heap_malloc", "");
        }
        *out = *held;
        return true;
    }
    // The type map entry's type object (an absent one as an empty sequence).
    bool put_type_object(DDS_OctetSeq *&out, const DDS_OctetSeq *held, const char *what);

private:
    static void *allocate(std::size_t size);
    bool fail(const QELLogMessageTemplate &tmpl, const char *what, const char *function, const char *suffix);

    const char *function_;
    const Resource &resource_;
    std::uint32_t class_id_;
    DDS_Monitoring_Event *sample_ = nullptr;
};

}  // namespace detail

}  // namespace qel::monitoring::collector::service

#endif
