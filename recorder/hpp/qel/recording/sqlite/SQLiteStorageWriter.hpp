// The recorder's SQLite storage: the writer that lays out a recording directory and hands out one
// stream writer per recorded stream, and the stream writer that stores each batch of samples into
// its table of the current user-data file in one transaction.
#ifndef QEL_RECORDING_SQLITE_SQLITE_STORAGE_WRITER_HPP
#define QEL_RECORDING_SQLITE_SQLITE_STORAGE_WRITER_HPP

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "qel/recording/config/StorageProperty.hpp"
#include "qel/recording/export.hpp"
#include "qel/recording/sqlite/InstanceHistoryIndexOutputView.hpp"
#include "qel/recording/sqlite/SQLiteStorageGuard.hpp"
#include "qel/recording/sqlite/SQLiteTable.hpp"
#include "qel/recording/sqlite/SQLiteUserDataFileSet.hpp"
#include "qel/recording/sqlite/metadata/MetadataFile.hpp"
#include "qel/recording/storage/EStorageFormat.hpp"
#include "qel/recording/storage/FieldProvider.hpp"
#include "qel/recording/storage/StorageInterface.hpp"
#include "qel/recording/storage/filesets/OutputFileSetInstance.hpp"
#include "qel/recording/storage/filesets/OutputFileSetModel.hpp"
#include "qel/routing/StreamInfo.hpp"

namespace qel::recording::sqlite {

class StorePipeline;
struct StoredRows;

class QEL_RECORDING_API SQLiteStorageStreamWriter : public storage::StorageStreamWriter {
public:
    // Creates or checks the stream's table "<stream name>@<domain id>" in the current user-data
    // file and follows the file set into every next file. Throws (and leaves no listener behind)
    // when the type's keyed status cannot be read or the table cannot be made.
    SQLiteStorageStreamWriter(const routing::StreamInfo &stream_info, int domain_id,
                              const config::InstanceIndexingProperty &indexing,
                              const std::shared_ptr<SQLiteStorageGuard> &guard,
                              OutputSQLiteUserDataFileSet &file_set, metadata::MetadataFile &metadata,
                              const std::shared_ptr<storage::FieldProvider> &fields,
                              TableNameBuilderFactory &table_names,
                              std::shared_ptr<StorePipeline> pipeline = nullptr);
    // Waits until the rows of its batches handed to the store pipeline are stored.
    ~SQLiteStorageStreamWriter() override;
    SQLiteStorageStreamWriter(const SQLiteStorageStreamWriter &) = delete;
    SQLiteStorageStreamWriter &operator=(const SQLiteStorageStreamWriter &) = delete;

    // The whole batch in one transaction, one row per sample; with indexing, the batch's rows then
    // go into the instance history index in one transaction on "metadata.db"; then the current
    // file's time ranges are widened in the Files table. A failure rolls the batch back and throws
    // ServiceException (a rolled-back batch leaves nothing in the index); with storing switched
    // off the batch is dropped (one warning per file set).
    // With a store pipeline, the rows are copied out of the samples (which the caller may then
    // release) into buffers of at most `PIPELINE_CHUNK_BYTES` of row data (a longer batch fills
    // several) and stored on the pipeline's thread in the order of the calls; the buffers of one
    // stream that wait there together go into one transaction. A failure is then logged there
    // (and rolls back that transaction). A batch without a sample info throws here in both cases.
    void store(const std::vector<void *> &samples, const std::vector<void *> &infos) override;
    // Stores rows copied by `store`, in one transaction (on the pipeline's thread).
    void store_rows(const std::vector<std::unique_ptr<StoredRows>> &buffers);

    const SQLiteTable &table() const { return *table_; }
    bool indexing() const { return indexing_; }
    bool keyed() const { return keyed_; }
    const std::shared_ptr<InstanceHistoryIndexOutputView> &index_view() const { return index_view_; }

private:
    const routing::StreamInfo &stream_info_;
    std::shared_ptr<SQLiteStorageGuard> guard_;
    OutputSQLiteUserDataFileSet &file_set_;
    metadata::MetadataFile &metadata_;
    std::unique_ptr<SQLiteTable> table_;
    bool indexing_;
    std::shared_ptr<InstanceHistoryIndexOutputView> index_view_;
    bool keyed_ = false;
    std::vector<InstanceHistoryIndexOutputView::Update> index_updates_;
    std::shared_ptr<StorePipeline> pipeline_;
    std::vector<void *> info_pointers_;
};

// A writer of one discovery table of "discovery.db" ("DCPSParticipant", "DCPSPublication",
// "DCPSSubscription"): every batch in one transaction under the recording's writer lock, which
// also keeps the stores of the three tables, which share the database's connection, apart.
template <typename Base>
class SQLiteDiscoveryStorageWriter : public Base {
public:
    using Data = typename Base::Data;
    using Info = typename Base::Info;

    // Creates the table (or checks the columns of an existing one) named after the topic.
    SQLiteDiscoveryStorageWriter(const std::string &topic_name, const storage::EStorageFormat &format,
                                 const std::shared_ptr<SQLiteStorageGuard> &guard, rodidave::AbstractSQLiteObject &database);
    ~SQLiteDiscoveryStorageWriter() override;

    using Base::store;
    // ServiceException from "store" when the batch is not written; nothing of it is left.
    void store(const std::vector<Data *> &samples, const std::vector<Info *> &infos) override;

    const SQLiteTable &table() const { return *table_; }

protected:
    // Set by the writer of an indexed table: every stored row also goes into the index.
    std::shared_ptr<InstanceHistoryIndexOutputView> index_view_;
    std::shared_ptr<SQLiteStorageGuard> guard_;

private:
    using Record = typename Data::native_type;
    // The record stored for an entry without a sample (a disposed or unregistered entity): the
    // key that the entry's instance handle carries, every other member at its default.
    Record &key_only_record(std::size_t index, const Info &info);

    rodidave::AbstractSQLiteObject &database_;
    std::unique_ptr<SQLiteTable> table_;
    std::vector<void *> samples_;
    std::vector<void *> infos_;
    std::vector<InstanceHistoryIndexOutputView::Update> index_updates_;
    std::deque<Record> key_only_records_;  // initialised records, reused from batch to batch
};

extern template class QEL_RECORDING_API SQLiteDiscoveryStorageWriter<storage::ParticipantStreamWriter>;
extern template class QEL_RECORDING_API SQLiteDiscoveryStorageWriter<storage::PublicationStreamWriter>;
extern template class QEL_RECORDING_API SQLiteDiscoveryStorageWriter<storage::SubscriptionStreamWriter>;

class QEL_RECORDING_API SQLiteParticipantStorageWriter
    : public SQLiteDiscoveryStorageWriter<storage::ParticipantStreamWriter> {
public:
    using SQLiteDiscoveryStorageWriter::SQLiteDiscoveryStorageWriter;
    ~SQLiteParticipantStorageWriter() override;
};
// With indexing enabled its rows are indexed under the single file name "discovery"; the index
// is written when the writer is destroyed.
class QEL_RECORDING_API SQLitePublicationStorageWriter
    : public SQLiteDiscoveryStorageWriter<storage::PublicationStreamWriter> {
public:
    SQLitePublicationStorageWriter(const std::string &topic_name, const storage::EStorageFormat &format,
                                   const std::shared_ptr<SQLiteStorageGuard> &guard,
                                   rodidave::AbstractSQLiteObject &database,
                                   const config::InstanceIndexingProperty &indexing, metadata::MetadataFile &metadata);
    ~SQLitePublicationStorageWriter() override;

    bool indexing_enabled() const { return static_cast<bool>(index_view_); }
    const std::shared_ptr<InstanceHistoryIndexOutputView> &index_view() const { return index_view_; }
};
class QEL_RECORDING_API SQLiteSubscriptionStorageWriter
    : public SQLiteDiscoveryStorageWriter<storage::SubscriptionStreamWriter> {
public:
    using SQLiteDiscoveryStorageWriter::SQLiteDiscoveryStorageWriter;
    ~SQLiteSubscriptionStorageWriter() override;
};

class QEL_RECORDING_API SQLiteStorageWriter : public storage::StorageWriter {
public:
    // Lays out the recording (execution directory, "metadata.db", "discovery.db", the first
    // user-data file, rollover timer when a limit is set) and writes the component versions.
    // Throws on every failure; what was created before it stays on disk.
    SQLiteStorageWriter(storage::EStorageFormat format, const std::shared_ptr<SQLiteStorageGuard> &guard,
                        storage::filesets::OutputFileSetModel &model, config::InstanceIndexingProperty indexing);
    // Every stream writer must have been deleted before.
    ~SQLiteStorageWriter() override;

    // User-data stream writers created from now on store through one thread of this writer: the
    // caller's thread copies each batch's rows and goes on taking samples while the rows before
    // are inserted and committed. What the pipeline holds is bounded (`PIPELINE_BUFFERS` buffers
    // of at most `PIPELINE_CHUNK_BYTES` of row data, or one row when a row is larger): a caller
    // waits for a free buffer.
    void pipeline_stores();
    // Returns once every batch handed to the pipeline before the call is stored (at once without
    // a pipeline).
    void wait_stored();
    // A stream writer for the stream in the domain of the property "qel.recording_service.domain_id".
    // The stream info must outlive the writer.
    storage::StorageStreamWriter *create_stream_writer(const routing::StreamInfo &stream_info,
                                                       const storage::PropertyMap &properties) override;
    // Writers of the three discovery tables of "discovery.db".
    storage::StorageStreamWriter *create_participant_writer() override;
    storage::StorageStreamWriter *create_publication_writer() override;
    storage::StorageStreamWriter *create_subscription_writer() override;
    // Null is ignored.
    void delete_stream_writer(storage::StorageStreamWriter *writer) override;

    storage::filesets::OutputFileSetInstance &file_set() { return *file_set_; }
    const storage::EStorageFormat &format() const { return format_; }

private:
    storage::EStorageFormat format_;
    std::shared_ptr<SQLiteStorageGuard> guard_;
    std::shared_ptr<storage::filesets::OutputFileSetInstance> file_set_;
    config::InstanceIndexingProperty indexing_;
    std::shared_ptr<StorePipeline> pipeline_;
};

// The store pipeline's bounds (see SQLiteStorageWriter::pipeline_stores).
inline constexpr std::size_t PIPELINE_CHUNK_BYTES = 4u << 20;
inline constexpr std::size_t PIPELINE_BUFFERS = 8;

}  // namespace qel::recording::sqlite

#endif
