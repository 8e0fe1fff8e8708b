// The forwarders between the storage records and the class interface.
#include "qel/recording/storage/StorageForwarder.hpp"

#include <new>
#include <utility>

#include "qel/rodidave/CBoundary.hpp"
#include "vesk/cpp2/core.hpp"

namespace qel::recording::storage {

StorageStreamWriter::~StorageStreamWriter() = default;
StorageWriter::~StorageWriter() = default;
StorageStreamReader::~StorageStreamReader() = default;
StorageStreamInfoReader::~StorageStreamInfoReader() = default;
StorageReader::~StorageReader() = default;

// These defaults suit a storage that keeps no discovery data. Null is a valid answer here:
// wrap_writer still makes a record for it, whose store drops the samples.
StorageStreamWriter *StorageWriter::create_participant_writer() { return nullptr; }
StorageStreamWriter *StorageWriter::create_publication_writer() { return nullptr; }
StorageStreamWriter *StorageWriter::create_subscription_writer() { return nullptr; }

// Splits a time at or above zero into whole seconds and the rest: 1500000000 becomes 1 s and
// 500000000 ns.
DDS_Time_t SelectorState::time_from_nanoseconds(int64_t t)
{
    return DDS_Time_t{static_cast<DDS_Long>(t / 1000000000), static_cast<DDS_UnsignedLong>(t % 1000000000)};
}

namespace detail {
namespace {

using qel::rodidave::call_from_c;
using qel::rodidave::call_from_c_void;

// The info handed on for every sample when a store receives no info array.
const DDS_SampleInfo DEFAULT_SAMPLE_INFO = DDS_SAMPLEINFO_DEFAULT;

// Null properties give an empty map, so a storage need not tell the two apart.
PropertyMap to_map(const QEL_RoutingServiceProperties *properties)
{
    PropertyMap map;
    if (properties != nullptr) {
        qel::routing::PropertyAdapter::add_properties_from_native(map, *properties);
    }
    return map;
}

// A copy of the stream description that owns its names, released on every way out.
class LocalStreamInfo {
public:
    explicit LocalStreamInfo(const QEL_RoutingServiceStreamInfo *source)
    {
        // Thrown before anything is copied, so there are no names to release at this point.
        if (source == nullptr) {
            throw dds::core::Error("null stream description");
        }
        qel::routing::StreamInfoAdapter::copy(info_, *source);
    }
    ~LocalStreamInfo() { qel::routing::StreamInfoAdapter::finalize(info_); }
    // Not copyable: two objects with the same names would both release them.
    LocalStreamInfo(const LocalStreamInfo &) = delete;
    LocalStreamInfo &operator=(const LocalStreamInfo &) = delete;
    // The reference points into this object and ends with it. Since the create functions hold the
    // object as a local variable, a storage that needs the description later has to copy it during
    // the call.
    const qel::routing::StreamInfo &view() const { return static_cast<const qel::routing::StreamInfo &>(info_); }

private:
    QEL_RoutingServiceStreamInfo info_{};
};

SelectorState to_selector(const QEL_RecordingServiceSelectorState *native)
{
    // Without a native selector the default values of SelectorState go to the storage.
    SelectorState selector;
    if (native != nullptr) {
        selector.sample_state = native->sample_state;
        selector.begin_time = native->begin_time;
        selector.end_time = native->end_time;
        selector.max_samples = native->max_samples;
        selector.instance_history = native->instance_history;
    }
    return selector;
}

// The arrays of one store as the forwarder's reused vectors; one default info per sample when
// there is no info array, so a storage always gets one info per sample.
template <typename Sample, typename Info>
void fill_store_vectors(std::vector<void *> &samples, std::vector<void *> &infos, Sample *const *sample_array,
                        Info *const *info_array, int count)
{
    // A zero or negative count gives two empty vectors, and neither array is read.
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    samples.resize(n);
    infos.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The storage interface takes plain void pointers, hence the cast. The sample itself is
        // not copied: the entry points at the caller's data.
        samples[i] = const_cast<void *>(static_cast<const void *>(sample_array[i]));
        // All entries without an info of their own point at the same constant object, so a storage
        // must not write to the infos it receives.
        infos[i] = info_array != nullptr ? const_cast<void *>(static_cast<const void *>(info_array[i]))
                                         : const_cast<DDS_SampleInfo *>(&DEFAULT_SAMPLE_INFO);
    }
}

// A discovery writer is wrapped even when the storage has none of that kind: its store then
// drops the samples. When the forwarder cannot be made, the owner hands the object back to its
// storage.
template <typename Forwarder, typename Record>
Record *wrap_writer(StorageWriter &storage, StorageStreamWriter *writer)
{
    // The owner exists before the forwarder is allocated, so a failing new still gives the writer
    // back. A null writer is held as well; the deleter then ignores it. The deleter keeps a plain
    // pointer to the storage, which therefore has to outlive the writer.
    std::shared_ptr<StorageStreamWriter> owner(writer, StorageStreamWriterDeleter{&storage});
    auto *forwarder = new Forwarder();
    forwarder->writer = std::move(owner);
    forwarder->record.store = &Forwarder::store_fwd;
    // store_fwd and delete_stream_object both get back to the forwarder through this pointer.
    forwarder->record.stream_writer_data = forwarder;
    return &forwarder->record;
}

// The data pointer is a void pointer, so nothing checks the cast: Forwarder must be the type that
// wrap_writer created for this kind of record.
template <typename Forwarder, typename Record>
void delete_stream_object(Record *record)
{
    if (record == nullptr) {
        return;
    }
    // The record is the forwarder's first member and its data pointer is the forwarder.
    delete static_cast<Forwarder *>(record->stream_writer_data);
}

}  // namespace

// Gives a writer back to the storage that made it instead of deleting it here. The writer is null
// for a kind of discovery data that the storage does not keep.
void StorageStreamWriterDeleter::operator()(StorageStreamWriter *writer) const
{
    if (writer != nullptr && storage != nullptr) {
        storage->delete_stream_writer(writer);
    }
}

// The same for a stream reader: the storage that created it is the one to release it.
void StorageStreamReaderDeleter::operator()(StorageStreamReader *reader) const
{
    if (reader != nullptr && storage != nullptr) {
        storage->delete_stream_reader(reader);
    }
}

void StorageStreamInfoReaderDeleter::operator()(StorageStreamInfoReader *reader) const
{
    if (reader != nullptr && storage != nullptr) {
        storage->delete_stream_info_reader(reader);
    }
}

using ParticipantForwarder =
    StorageGenericStreamWriterForwarder<QEL_RecordingServiceStorageParticipantWriter, DDS_ParticipantBuiltinTopicData>;
using PublicationForwarder =
    StorageGenericStreamWriterForwarder<QEL_RecordingServiceStoragePublicationWriter, DDS_PublicationBuiltinTopicData>;
using SubscriptionForwarder =
    StorageGenericStreamWriterForwarder<QEL_RecordingServiceStorageSubscriptionWriter, DDS_SubscriptionBuiltinTopicData>;

// ---- storage writer ----

QEL_RecordingServiceStorageStreamWriter *StorageWriterForwarder::create_stream_writer_fwd(
    void *data, const QEL_RoutingServiceStreamInfo *stream_info, const QEL_RoutingServiceProperties *properties)
{
    // An exception thrown in the body, by the storage or by the checks here, is left to
    // call_from_c. The other functions of the records are built the same way.
    return call_from_c<QEL_RecordingServiceStorageStreamWriter *>(
        nullptr, "create_stream_writer_fwd", nullptr, [&]() -> QEL_RecordingServiceStorageStreamWriter * {
            StorageWriter &storage = *static_cast<StorageWriterForwarder *>(data)->writer;
            // Lives until the end of this call, after the storage has created its writer, and is
            // released even when that throws.
            LocalStreamInfo info(stream_info);
            PropertyMap map = to_map(properties);
            StorageStreamWriter *writer = storage.create_stream_writer(info.view(), map);
            if (writer == nullptr) {
                // A null object must never be called through the record.
                throw dds::core::Error("!create stream writer: the storage returned null");
            }
            // From here on the writer belongs to the forwarder, and the caller gets the record
            // inside it.
            return wrap_writer<StorageStreamWriterForwarder, QEL_RecordingServiceStorageStreamWriter>(storage, writer);
        });
}

QEL_RecordingServiceStorageParticipantWriter *StorageWriterForwarder::create_participant_writer_fwd(void *data)
{
    return call_from_c<QEL_RecordingServiceStorageParticipantWriter *>(
        nullptr, "create_participant_writer_fwd", nullptr, [&] {
            StorageWriter &storage = *static_cast<StorageWriterForwarder *>(data)->writer;
            // The result is not tested for null, unlike that of create_stream_writer: a storage
            // may have no participant writer, and the record then accepts samples and drops them.
            return wrap_writer<ParticipantForwarder, QEL_RecordingServiceStorageParticipantWriter>(
                storage, storage.create_participant_writer());
        });
}

QEL_RecordingServiceStoragePublicationWriter *StorageWriterForwarder::create_publication_writer_fwd(void *data)
{
    return call_from_c<QEL_RecordingServiceStoragePublicationWriter *>(
        nullptr, "create_publication_writer_fwd", nullptr, [&] {
            StorageWriter &storage = *static_cast<StorageWriterForwarder *>(data)->writer;
            // Null is passed on here too, for a storage without a publication writer.
            return wrap_writer<PublicationForwarder, QEL_RecordingServiceStoragePublicationWriter>(
                storage, storage.create_publication_writer());
        });
}

QEL_RecordingServiceStorageSubscriptionWriter *StorageWriterForwarder::create_subscription_writer_fwd(void *data)
{
    return call_from_c<QEL_RecordingServiceStorageSubscriptionWriter *>(
        nullptr, "create_subscription_writer_fwd", nullptr, [&] {
            StorageWriter &storage = *static_cast<StorageWriterForwarder *>(data)->writer;
            // As for the other discovery kinds, a null subscription writer still gets a record.
            return wrap_writer<SubscriptionForwarder, QEL_RecordingServiceStorageSubscriptionWriter>(
                storage, storage.create_subscription_writer());
        });
}

// The storage record is not needed: deleting the forwarder drops its owner, whose deleter already
// knows the storage and calls delete_stream_writer on it. The stream writer's record is part of
// the forwarder and is gone afterwards.
void StorageWriterForwarder::delete_stream_writer_fwd(QEL_RecordingServiceStorageWriter *,
                                                      QEL_RecordingServiceStorageStreamWriter *writer)
{
    call_from_c_void(nullptr, "delete_stream_writer_fwd",
                     [&] { delete_stream_object<StorageStreamWriterForwarder>(writer); });
}

void StorageWriterForwarder::delete_participant_writer_fwd(QEL_RecordingServiceStorageWriter *,
                                                           QEL_RecordingServiceStorageParticipantWriter *writer)
{
    // The forwarder type has to be the one used in create_participant_writer_fwd, since the
    // record's data pointer is cast to it.
    call_from_c_void(nullptr, "delete_participant_writer_fwd",
                     [&] { delete_stream_object<ParticipantForwarder>(writer); });
}

void StorageWriterForwarder::delete_publication_writer_fwd(QEL_RecordingServiceStorageWriter *,
                                                           QEL_RecordingServiceStoragePublicationWriter *writer)
{
    // Pairs with create_publication_writer_fwd through the same forwarder type.
    call_from_c_void(nullptr, "delete_publication_writer_fwd",
                     [&] { delete_stream_object<PublicationForwarder>(writer); });
}

void StorageWriterForwarder::delete_subscription_writer_fwd(QEL_RecordingServiceStorageWriter *,
                                                            QEL_RecordingServiceStorageSubscriptionWriter *writer)
{
    // Pairs with create_subscription_writer_fwd through the same forwarder type.
    call_from_c_void(nullptr, "delete_subscription_writer_fwd",
                     [&] { delete_stream_object<SubscriptionForwarder>(writer); });
}

// Deletes the forwarder and with it the record and its share of the storage. Stream writers point
// to the storage without owning it, so they have to be deleted before this call unless someone
// else keeps the storage alive.
void StorageWriterForwarder::delete_instance_fwd(QEL_RecordingServiceStorageWriter *record)
{
    call_from_c_void(nullptr, "delete_instance_fwd", [&] {
        if (record != nullptr) {
            delete static_cast<StorageWriterForwarder *>(record->storage_writer_data);
        }
    });
}

// ---- stream writers ----

void StorageStreamWriterForwarder::store_fwd(void *data, void *const *sample_array, void *const *info_array, int count)
{
    call_from_c_void(nullptr, "store_fwd", [&] {
        auto *self = static_cast<StorageStreamWriterForwarder *>(data);
        // The vectors are members so that their memory is used again by the next store. Two stores
        // on the same writer at the same time would overwrite each other's entries, so they must
        // come one after the other.
        fill_store_vectors(self->samples, self->infos, sample_array, info_array, count);
        self->writer->store(self->samples, self->infos);
    });
}

// Data is the discovery type of the record's typed array. The samples reach the storage as void
// pointers, so discovery writers share the store method of the stream writers.
template <typename Record, typename Data>
void StorageGenericStreamWriterForwarder<Record, Data>::store_fwd(void *data, const Data **sample_array,
                                                                  const DDS_SampleInfo **info_array, int count)
{
    call_from_c_void(nullptr, "store_fwd", [&] {
        auto *self = static_cast<StorageGenericStreamWriterForwarder *>(data);
        // The storage had no writer of this kind when the record was made. The samples are dropped
        // without an error.
        if (!self->writer) {
            return;
        }
        fill_store_vectors(self->samples, self->infos, sample_array, info_array, count);
        self->writer->store(self->samples, self->infos);
    });
}

// The member template is defined in this source file, so the three record types it serves are
// instantiated here for code that sees only its declaration. A further discovery kind needs a line
// of its own.
template struct StorageGenericStreamWriterForwarder<QEL_RecordingServiceStorageParticipantWriter,
                                                    DDS_ParticipantBuiltinTopicData>;
template struct StorageGenericStreamWriterForwarder<QEL_RecordingServiceStoragePublicationWriter,
                                                    DDS_PublicationBuiltinTopicData>;
template struct StorageGenericStreamWriterForwarder<QEL_RecordingServiceStorageSubscriptionWriter,
                                                    DDS_SubscriptionBuiltinTopicData>;

// ---- storage reader ----

QEL_RecordingServiceStorageStreamInfoReader *StorageReaderForwarder::create_stream_info_reader_fwd(
    void *data, const QEL_RoutingServiceProperties *properties)
{
    return call_from_c<QEL_RecordingServiceStorageStreamInfoReader *>(
        nullptr, "create_stream_info_reader_fwd", nullptr, [&]() -> QEL_RecordingServiceStorageStreamInfoReader * {
            StorageReader &storage = *static_cast<StorageReaderForwarder *>(data)->reader;
            StorageStreamInfoReader *reader = storage.create_stream_info_reader(to_map(properties));
            // The functions of the record call the reader without testing it, so null has to be
            // stopped here.
            if (reader == nullptr) {
                throw dds::core::Error("!create stream info reader: the storage returned null");
            }
            // Owned before the forwarder is allocated, so the reader goes back to the storage if
            // that allocation fails.
            std::shared_ptr<StorageStreamInfoReader> owner(reader, StorageStreamInfoReaderDeleter{&storage});
            auto *forwarder = new StorageStreamInfoReaderForwarder();
            forwarder->reader = std::move(owner);
            forwarder->record.read = &StorageStreamInfoReaderForwarder::read_fwd;
            forwarder->record.return_loan = &StorageStreamInfoReaderForwarder::return_loan_fwd;
            forwarder->record.get_service_start_time = &StorageStreamInfoReaderForwarder::get_service_start_time_fwd;
            forwarder->record.get_service_stop_time = &StorageStreamInfoReaderForwarder::get_service_stop_time_fwd;
            forwarder->record.finished = &StorageStreamInfoReaderForwarder::finished_fwd;
            forwarder->record.reset = &StorageStreamInfoReaderForwarder::reset_fwd;
            // The functions set above cast their data argument to the forwarder, so this has to be
            // the forwarder and not the record or the reader.
            forwarder->record.stream_info_reader_data = forwarder;
            return &forwarder->record;
        });
}

void StorageReaderForwarder::delete_stream_info_reader_fwd(QEL_RecordingServiceStorageReader *,
                                                           QEL_RecordingServiceStorageStreamInfoReader *reader)
{
    call_from_c_void(nullptr, "delete_stream_info_reader_fwd", [&] {
        // A null record is ignored. Otherwise the forwarder goes, and its owner hands the reader
        // back through delete_stream_info_reader.
        if (reader != nullptr) {
            delete static_cast<StorageStreamInfoReaderForwarder *>(reader->stream_info_reader_data);
        }
    });
}

QEL_RecordingServiceStorageStreamReader *StorageReaderForwarder::create_stream_reader_fwd(
    void *data, const QEL_RoutingServiceStreamInfo *stream_info, const QEL_RoutingServiceProperties *properties)
{
    return call_from_c<QEL_RecordingServiceStorageStreamReader *>(
        nullptr, "create_stream_reader_fwd", nullptr, [&]() -> QEL_RecordingServiceStorageStreamReader * {
            StorageReader &storage = *static_cast<StorageReaderForwarder *>(data)->reader;
            // As for a stream writer, this description ends with the call; the storage has to copy
            // what its reader needs later.
            LocalStreamInfo info(stream_info);
            StorageStreamReader *reader = storage.create_stream_reader(info.view(), to_map(properties));
            // Same rule as for the info reader: the functions of the record rely on a reader being
            // there.
            if (reader == nullptr) {
                throw dds::core::Error("!create stream reader: the storage returned null");
            }
            // The deleter refers to the storage by a plain pointer, so the reader's record has to
            // be deleted while the storage still exists.
            std::shared_ptr<StorageStreamReader> owner(reader, StorageStreamReaderDeleter{&storage});
            auto *forwarder = new StorageStreamReaderForwarder();
            forwarder->reader = std::move(owner);
            forwarder->record.read = &StorageStreamReaderForwarder::read_fwd;
            forwarder->record.return_loan = &StorageStreamReaderForwarder::return_loan_fwd;
            forwarder->record.finished = &StorageStreamReaderForwarder::finished_fwd;
            forwarder->record.reset = &StorageStreamReaderForwarder::reset_fwd;
            // Also the pointer through which delete_stream_reader_fwd finds what it has to delete.
            forwarder->record.stream_reader_data = forwarder;
            return &forwarder->record;
        });
}

void StorageReaderForwarder::delete_stream_reader_fwd(QEL_RecordingServiceStorageReader *,
                                                      QEL_RecordingServiceStorageStreamReader *reader)
{
    // Deleting the forwarder releases the reader through the storage's delete_stream_reader, which
    // is why the storage record is not used.
    call_from_c_void(nullptr, "delete_stream_reader_fwd", [&] {
        if (reader != nullptr) {
            delete static_cast<StorageStreamReaderForwarder *>(reader->stream_reader_data);
        }
    });
}

// Drops the forwarder's share of the storage together with the record. The readers made from it
// have to be deleted first, as their deleters still call the storage.
void StorageReaderForwarder::delete_instance_fwd(QEL_RecordingServiceStorageReader *record)
{
    call_from_c_void(nullptr, "delete_instance_fwd", [&] {
        if (record != nullptr) {
            delete static_cast<StorageReaderForwarder *>(record->storage_reader_data);
        }
    });
}

// ---- stream readers ----

void StorageStreamReaderForwarder::read_fwd(void *data, void ***sample_array, void ***info_array, int *count,
                                            const QEL_RecordingServiceSelectorState *selector)
{
    call_from_c_void(nullptr, "read_fwd", [&] {
        auto *self = static_cast<StorageStreamReaderForwarder *>(data);
        // The storage fills the forwarder's own vectors, and the arrays handed out point into
        // them. They hold until the next read or return_loan on this reader. If the read throws,
        // the caller's count and arrays are left untouched.
        self->reader->read(self->samples, self->infos, to_selector(selector));
        *count = static_cast<int>(self->samples.size());
        // After a read without samples the array pointers keep their old values, so a caller has
        // to go by the count.
        if (*count > 0) {
            *sample_array = self->samples.data();
            *info_array = self->infos.data();
        }
    });
}

// The arrays and the count passed in are ignored: the loan is whatever the last read left in the
// vectors. A reader therefore has one loan at a time, to be returned before the next read.
void StorageStreamReaderForwarder::return_loan_fwd(void *data, void **, void **, int)
{
    call_from_c_void(nullptr, "return_loan_fwd", [&] {
        auto *self = static_cast<StorageStreamReaderForwarder *>(data);
        // Comes before the clearing, because the storage needs the pointers to know what is given
        // back.
        self->reader->return_loan(self->samples, self->infos);
        self->samples.clear();
        self->infos.clear();
    });
}

DDS_Boolean StorageStreamReaderForwarder::finished_fwd(void *data)
{
    return call_from_c<DDS_Boolean>(nullptr, "finished_fwd", DDS_BOOLEAN_FALSE, [&] {
        return static_cast<StorageStreamReaderForwarder *>(data)->reader->finished() ? DDS_BOOLEAN_TRUE
                                                                                       : DDS_BOOLEAN_FALSE;
    });
}

void StorageStreamReaderForwarder::reset_fwd(void *data)
{
    call_from_c_void(nullptr, "reset_fwd", [&] { static_cast<StorageStreamReaderForwarder *>(data)->reader->reset(); });
}

void StorageStreamInfoReaderForwarder::read_fwd(void *data, QEL_RoutingServiceStreamInfo ***info_array, int *count,
                                                const QEL_RecordingServiceSelectorState *selector)
{
    call_from_c_void(nullptr, "read_fwd", [&] {
        auto *self = static_cast<StorageStreamInfoReaderForwarder *>(data);
        // The descriptions stay with the storage as a loan until return_loan_fwd. As with samples,
        // a read that throws leaves the count and the array pointer alone.
        self->reader->read(self->stream_infos, to_selector(selector));
        *count = static_cast<int>(self->stream_infos.size());
        if (*count > 0) {
            // The record hands out an array of native pointers, which the storage's vector is not.
            // The second vector holds the converted pointers; the descriptions behind them are not
            // copied.
            self->native_infos.resize(self->stream_infos.size());
            for (std::size_t i = 0; i < self->stream_infos.size(); ++i) {
                self->native_infos[i] = self->stream_infos[i];
            }
            *info_array = self->native_infos.data();
        }
    });
}

void StorageStreamInfoReaderForwarder::return_loan_fwd(void *data, QEL_RoutingServiceStreamInfo **, int)
{
    call_from_c_void(nullptr, "return_loan_fwd", [&] {
        auto *self = static_cast<StorageStreamInfoReaderForwarder *>(data);
        // The storage gets its own vector back, not the native one, which exists for the caller
        // only. Both are cleared afterwards so that no pointer to a returned description stays
        // behind.
        self->reader->return_loan(self->stream_infos);
        self->stream_infos.clear();
        self->native_infos.clear();
    });
}

DDS_LongLong StorageStreamInfoReaderForwarder::get_service_start_time_fwd(void *data)
{
    return call_from_c<DDS_LongLong>(nullptr, "get_service_start_time_fwd", 0, [&] {
        // Passed on as the storage reports it; the cast changes the type and not the unit.
        return static_cast<DDS_LongLong>(static_cast<StorageStreamInfoReaderForwarder *>(data)->reader->service_start_time());
    });
}

DDS_LongLong StorageStreamInfoReaderForwarder::get_service_stop_time_fwd(void *data)
{
    return call_from_c<DDS_LongLong>(nullptr, "get_service_stop_time_fwd", 0, [&] {
        return static_cast<DDS_LongLong>(static_cast<StorageStreamInfoReaderForwarder *>(data)->reader->service_stop_time());
    });
}

DDS_Boolean StorageStreamInfoReaderForwarder::finished_fwd(void *data)
{
    return call_from_c<DDS_Boolean>(nullptr, "finished_fwd", DDS_BOOLEAN_FALSE, [&] {
        return static_cast<StorageStreamInfoReaderForwarder *>(data)->reader->finished() ? DDS_BOOLEAN_TRUE
                                                                                           : DDS_BOOLEAN_FALSE;
    });
}

void StorageStreamInfoReaderForwarder::reset_fwd(void *data)
{
    call_from_c_void(nullptr, "reset_fwd",
                     [&] { static_cast<StorageStreamInfoReaderForwarder *>(data)->reader->reset(); });
}

}  // namespace detail

// Makes the record through which a storage writer is called from C. A null writer gives a null
// record. The record lies inside a forwarder on the heap, so the receiver has to end it with
// delete_instance and must not free it directly.
QEL_RecordingServiceStorageWriter *wrap_storage_writer(std::shared_ptr<StorageWriter> writer)
{
    if (!writer) {
        return nullptr;
    }
    using detail::StorageWriterForwarder;
    auto *forwarder = new StorageWriterForwarder();
    // Moved after the allocation: if new throws, the parameter still owns the storage and releases
    // it.
    forwarder->writer = std::move(writer);
    // A reference into the forwarder, so the address returned below is valid until
    // delete_instance_fwd runs.
    QEL_RecordingServiceStorageWriter &r = forwarder->record;
    r.create_stream_writer = &StorageWriterForwarder::create_stream_writer_fwd;
    r.create_participant_writer = &StorageWriterForwarder::create_participant_writer_fwd;
    r.create_publication_writer = &StorageWriterForwarder::create_publication_writer_fwd;
    r.create_subscription_writer = &StorageWriterForwarder::create_subscription_writer_fwd;
    r.delete_stream_writer = &StorageWriterForwarder::delete_stream_writer_fwd;
    r.delete_participant_writer = &StorageWriterForwarder::delete_participant_writer_fwd;
    r.delete_publication_writer = &StorageWriterForwarder::delete_publication_writer_fwd;
    r.delete_subscription_writer = &StorageWriterForwarder::delete_subscription_writer_fwd;
    r.delete_instance = &StorageWriterForwarder::delete_instance_fwd;
    // The create functions and delete_instance_fwd cast this pointer back to the forwarder.
    r.storage_writer_data = forwarder;
    return &r;
}

// The counterpart for reading, with the same rules: null in gives null out, and delete_instance
// ends the record together with the forwarder's share of the storage.
QEL_RecordingServiceStorageReader *wrap_storage_reader(std::shared_ptr<StorageReader> reader)
{
    if (!reader) {
        return nullptr;
    }
    using detail::StorageReaderForwarder;
    auto *forwarder = new StorageReaderForwarder();
    forwarder->reader = std::move(reader);
    QEL_RecordingServiceStorageReader &r = forwarder->record;
    r.create_stream_info_reader = &StorageReaderForwarder::create_stream_info_reader_fwd;
    r.delete_stream_info_reader = &StorageReaderForwarder::delete_stream_info_reader_fwd;
    r.create_stream_reader = &StorageReaderForwarder::create_stream_reader_fwd;
    r.delete_stream_reader = &StorageReaderForwarder::delete_stream_reader_fwd;
    r.delete_instance = &StorageReaderForwarder::delete_instance_fwd;
    // Without this pointer the create functions could not reach the storage, nor
    // delete_instance_fwd the forwarder.
    r.storage_reader_data = forwarder;
    return &r;
}

}  // namespace qel::recording::storage
