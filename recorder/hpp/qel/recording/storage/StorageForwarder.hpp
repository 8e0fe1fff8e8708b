// Forwarders: a storage object of the class interface presented as the records of
// StoragePlugin.h, so that the tools only ever deal with the records. Each forwarder begins with
// its record, whose data pointer points at the forwarder itself; the slots find the forwarder
// through that data pointer. Every slot catches every exception, logs it under the slot's name and
// returns its neutral result (null, false, 0 or nothing).
#ifndef QEL_RECORDING_STORAGE_STORAGE_FORWARDER_HPP
#define QEL_RECORDING_STORAGE_STORAGE_FORWARDER_HPP

#include <memory>
#include <vector>

#include "qel/recording/export.hpp"
#include "qel/recording/storage/StorageInterface.hpp"

namespace qel::recording::storage {

// Wraps a storage writer (reader): the record owns the object and deletes it through the
// record's delete_instance, which also frees the record. Null for a null object.
QEL_RECORDING_API QEL_RecordingServiceStorageWriter *wrap_storage_writer(std::shared_ptr<StorageWriter> writer);
QEL_RECORDING_API QEL_RecordingServiceStorageReader *wrap_storage_reader(std::shared_ptr<StorageReader> reader);

namespace detail {

// Deleters of stream objects: hand the object back to the storage that made it; nothing for null.
struct QEL_RECORDING_API StorageStreamWriterDeleter {
    StorageWriter *storage = nullptr;
    void operator()(StorageStreamWriter *writer) const;
};
struct QEL_RECORDING_API StorageStreamReaderDeleter {
    StorageReader *storage = nullptr;
    void operator()(StorageStreamReader *reader) const;
};
struct QEL_RECORDING_API StorageStreamInfoReaderDeleter {
    StorageReader *storage = nullptr;
    void operator()(StorageStreamInfoReader *reader) const;
};

struct QEL_RECORDING_API StorageWriterForwarder {
    QEL_RecordingServiceStorageWriter record{};
    std::shared_ptr<StorageWriter> writer;

    static QEL_RecordingServiceStorageStreamWriter *create_stream_writer_fwd(
        void *data, const QEL_RoutingServiceStreamInfo *stream_info, const QEL_RoutingServiceProperties *properties);
    static QEL_RecordingServiceStorageParticipantWriter *create_participant_writer_fwd(void *data);
    static QEL_RecordingServiceStoragePublicationWriter *create_publication_writer_fwd(void *data);
    static QEL_RecordingServiceStorageSubscriptionWriter *create_subscription_writer_fwd(void *data);
    static void delete_stream_writer_fwd(QEL_RecordingServiceStorageWriter *, QEL_RecordingServiceStorageStreamWriter *);
    static void delete_participant_writer_fwd(QEL_RecordingServiceStorageWriter *,
                                              QEL_RecordingServiceStorageParticipantWriter *);
    static void delete_publication_writer_fwd(QEL_RecordingServiceStorageWriter *,
                                              QEL_RecordingServiceStoragePublicationWriter *);
    static void delete_subscription_writer_fwd(QEL_RecordingServiceStorageWriter *,
                                               QEL_RecordingServiceStorageSubscriptionWriter *);
    static void delete_instance_fwd(QEL_RecordingServiceStorageWriter *record);
};

struct QEL_RECORDING_API StorageStreamWriterForwarder {
    QEL_RecordingServiceStorageStreamWriter record{};
    std::shared_ptr<StorageStreamWriter> writer;
    std::vector<void *> samples;
    std::vector<void *> infos;

    static void store_fwd(void *data, void *const *samples, void *const *infos, int count);
};

// A discovery writer: Record is one of the three discovery writer records, Data its C sample.
template <typename Record, typename Data>
struct StorageGenericStreamWriterForwarder {
    Record record{};
    std::shared_ptr<StorageStreamWriter> writer;
    std::vector<void *> samples;
    std::vector<void *> infos;

    static void store_fwd(void *data, const Data **samples, const DDS_SampleInfo **infos, int count);
};

struct QEL_RECORDING_API StorageReaderForwarder {
    QEL_RecordingServiceStorageReader record{};
    std::shared_ptr<StorageReader> reader;

    static QEL_RecordingServiceStorageStreamInfoReader *create_stream_info_reader_fwd(
        void *data, const QEL_RoutingServiceProperties *properties);
    static void delete_stream_info_reader_fwd(QEL_RecordingServiceStorageReader *,
                                              QEL_RecordingServiceStorageStreamInfoReader *reader);
    static QEL_RecordingServiceStorageStreamReader *create_stream_reader_fwd(
        void *data, const QEL_RoutingServiceStreamInfo *stream_info, const QEL_RoutingServiceProperties *properties);
    static void delete_stream_reader_fwd(QEL_RecordingServiceStorageReader *, QEL_RecordingServiceStorageStreamReader *reader);
    static void delete_instance_fwd(QEL_RecordingServiceStorageReader *record);
};

struct QEL_RECORDING_API StorageStreamReaderForwarder {
    QEL_RecordingServiceStorageStreamReader record{};
    std::shared_ptr<StorageStreamReader> reader;
    // The loan in progress.
    std::vector<void *> samples;
    std::vector<void *> infos;

    static void read_fwd(void *data, void ***samples, void ***infos, int *count,
                         const QEL_RecordingServiceSelectorState *selector);
    static void return_loan_fwd(void *data, void **samples, void **infos, int count);
    static DDS_Boolean finished_fwd(void *data);
    static void reset_fwd(void *data);
};

struct QEL_RECORDING_API StorageStreamInfoReaderForwarder {
    QEL_RecordingServiceStorageStreamInfoReader record{};
    std::shared_ptr<StorageStreamInfoReader> reader;
    // The loan in progress, and the same pointers as handed out through the record.
    std::vector<qel::routing::StreamInfo *> stream_infos;
    std::vector<QEL_RoutingServiceStreamInfo *> native_infos;

    static void read_fwd(void *data, QEL_RoutingServiceStreamInfo ***infos, int *count,
                         const QEL_RecordingServiceSelectorState *selector);
    static void return_loan_fwd(void *data, QEL_RoutingServiceStreamInfo **infos, int count);
    static DDS_LongLong get_service_start_time_fwd(void *data);
    static DDS_LongLong get_service_stop_time_fwd(void *data);
    static DDS_Boolean finished_fwd(void *data);
    static void reset_fwd(void *data);
};

}  // namespace detail
}  // namespace qel::recording::storage

#endif
