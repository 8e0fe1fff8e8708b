// The reading side of the SQLite storage: the storage reader that opens a recording for a replay
// window, and the stream reader that delivers the samples of one recorded stream in timestamp
// order across every user-data file of the window, forwards or backwards.
#ifndef QEL_RECORDING_SQLITE_SQLITE_STORAGE_READER_HPP
#define QEL_RECORDING_SQLITE_SQLITE_STORAGE_READER_HPP

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "qel/recording/adapters/StorageAdapter.hpp"
#include "qel/recording/config/StorageProperty.hpp"
#include "qel/recording/export.hpp"
#include "qel/recording/sqlite/InstanceHistoryIndexInputView.hpp"
#include "qel/recording/sqlite/SQLiteConnectionSet.hpp"
#include "qel/recording/sqlite/SQLiteTable.hpp"
#include "qel/recording/storage/EStorageFormat.hpp"
#include "qel/recording/storage/FieldProvider.hpp"
#include "qel/recording/storage/StorageInterface.hpp"
#include "qel/recording/storage/filesets/InputFileSetInstance.hpp"
#include "qel/recording/storage/filesets/InputFileSetModel.hpp"
#include "qel/routing/StreamInfo.hpp"
#include "vesk/types/dynamicdata.h"
#include "vesk/types/typeobject.h"

namespace qel::recording::sqlite {

// Nanoseconds of a selector time; a negative time, or one beyond 64-bit nanoseconds, is INT64_MAX.
QEL_RECORDING_API int64_t selector_nanoseconds(const DDS_Time_t &time);

class RowPrefetcher;
class SampleBatchPool;
struct SampleBatch;

class QEL_RECORDING_API SQLiteStorageStreamReader : public storage::StorageStreamReader {
public:
    struct Window {
        int64_t begin = 0;
        int64_t end = INT64_MAX;
        int64_t jump = 0;  // where forward reading starts
        bool reverse = false;
    };

    // Prepares the stream's statement on every user-data file of the file set and stands on the
    // first row of the window (forward: at or after the jump; reverse: at or before the end).
    // ServiceException "Table not found in database files: <table>" when no file has the table.
    // With `read_ahead_fields` (a column model of its own, of the same layout as `fields`), a
    // reader whose reads take many rows reads and decodes the next rows on a thread of its own.
    SQLiteStorageStreamReader(const routing::StreamInfo &stream_info, const storage::EStorageFormat &format,
                              const std::shared_ptr<storage::FieldProvider> &fields, const std::string &table_name,
                              storage::filesets::InputFileSetInstance &file_set, config::SampleOrder order,
                              const Window &window, InstanceHistoryIndexInputView *index_view = nullptr,
                              std::shared_ptr<storage::FieldProvider> read_ahead_fields = nullptr);
    // Samples of a loan not returned are finalised here.
    ~SQLiteStorageStreamReader() override;
    SQLiteStorageStreamReader(const SQLiteStorageStreamReader &) = delete;
    SQLiteStorageStreamReader &operator=(const SQLiteStorageStreamReader &) = delete;

    // Fills the vectors with DDS_DynamicData and DDS_SampleInfo pointers, loaned until return_loan.
    // A selector with instance_history > 0 asks for each instance's last sample before its
    // end_time instead (from the instance history index; none without an index view).
    void read(std::vector<void *> &samples, std::vector<void *> &infos, const storage::SelectorState &selector) override;
    void return_loan(std::vector<void *> &samples, std::vector<void *> &infos) override;
    bool finished() override { return finished_; }
    // Back to the start of the window (forward) or its end (reverse).
    void reset() override;

    const std::string &table_name() const { return table_name_; }
    const std::string &select_prefix() const { return select_prefix_; }
    int64_t next_timestamp() const { return next_timestamp_; }

private:
    void read_normal(std::vector<void *> &samples, std::vector<void *> &infos, const storage::SelectorState &selector);
    void read_history(std::vector<void *> &samples, std::vector<void *> &infos, const storage::SelectorState &selector);
    // A user-data file holding the stream's table, and what the reader knows of the order of its
    // rows. A recorder stores what it receives as it receives it, so a table's rows usually come
    // in timestamp order by RowID: such a file is read in RowID order between two RowIDs found by
    // bisection, instead of the query sorting every row of the table first.
    struct File {
        sqlite3 *database = nullptr;
        std::unique_ptr<rodidave::SQLiteConnection::RowIterator> version;     // PRAGMA data_version
        std::unique_ptr<rodidave::SQLiteConnection::RowIterator> rows_after;  // RowID, timestamp after a RowID
        std::unique_ptr<rodidave::SQLiteConnection::RowIterator> row_from;    // the first row at or after a RowID
        int64_t data_version = -1;  // when the statement last ran
        bool has_rows = false;
        int64_t first_rowid = 0;
        int64_t last_rowid = INT64_MIN;  // rows up to this one are checked
        int64_t last_timestamp = INT64_MIN;
        bool ordered = true;  // the checked rows' timestamps never decrease with RowID
        int64_t low = 1;      // the RowIDs the statement in RowID order was last bound to
        int64_t high = 0;
    };
    class AheadCursor;

    // Resets every file's statement, binds `bound` and stands on the first row.
    void requery(int64_t bound);
    // Extends the check of the file's order over the rows stored since the last check.
    void check_order(File &file);
    // The first RowID of the checked rows whose timestamp is at or after `timestamp` (one past the
    // last checked row when there is none), in a file whose rows are in timestamp order.
    int64_t first_row_at(File &file, int64_t timestamp);
    static int64_t data_version(File &file);
    // Whether another connection changed a file since the statement last ran.
    bool files_changed();
    // Prepares the statement in RowID order or sorted by timestamp, merged across the files.
    void prepare_rows();
    File *file_of(const rodidave::SQLiteConnection::RowIterator &row);
    // next_timestamp, position and finished from where the cursor stands.
    void take_position();
    template <typename Cursor>
    void take_position(Cursor &rows);
    // Takes the rows of the cursor up to the selector's limit and count; their number.
    template <typename Cursor>
    size_t read_rows(Cursor &rows, const storage::SelectorState &selector);
    void take_row(SQLiteConnectionSet::SQLiteRowIteratorSet &rows);
    void take_row(AheadCursor &rows);
    // Between two reads in RowID order the reader's statements let go of their files, so that a
    // replay taking its time holds up neither a writer of the files nor a checkpoint of their
    // logs; the next read starts each statement again at the row it stood on. (Sorted by
    // timestamp, starting again means sorting again: those statements keep their place.)
    void let_go_rows();
    void take_up_rows();
    // Reading ahead: started from where rows_ stands; stopped, with rows_ brought to where the
    // reader stands when `resync` is set.
    void start_reading_ahead();
    void stop_reading_ahead(bool resync);
    // Waits for the next row read ahead; true at the end of the rows (a failure is thrown once).
    bool ahead_at_end();
    // The batch the reader took its last rows from, back for later use or kept while lent.
    void retire_ahead_batch();
    // Appends a sample and its info decoded from the row's columns (`get(column, value)`).
    template <typename Row>
    void decode_row(Row &row, const char *operation);
    void hand_out(std::vector<void *> &samples, std::vector<void *> &infos);
    // Takes back the samples from `from` on; initialised spares are kept for the next reads, up to
    // a bound (with `all`, none).
    void release_samples(size_t from, bool all = false);

    storage::EStorageFormat format_;
    std::shared_ptr<storage::FieldProvider> fields_;
    storage::filesets::InputFileSetInstance &file_set_;
    int64_t next_timestamp_ = INT64_MAX;
    std::shared_ptr<DDS_DynamicDataTypeSupport> type_support_;
    std::deque<DDS_DynamicData> samples_;  // stable addresses: initialised samples never move
    std::vector<DDS_SampleInfo> infos_;
    storage::FieldModel::Blob blob_;
    size_t used_ = 0;  // samples of samples_ on loan; those after them are initialised spares
    std::string table_name_;
    std::string select_prefix_;
    int64_t begin_timestamp_;
    int64_t position_;
    int64_t end_timestamp_;
    bool finished_ = false;
    SQLiteConnectionSet::SQLiteRowIteratorSet rows_;
    std::vector<File> files_;
    bool row_order_ = true;  // every file's rows are in timestamp order: rows_ reads in RowID order
    bool rows_let_go_ = false;
    std::vector<int64_t> stood_on_;  // per statement of rows_, the RowID it stood on; INT64_MIN: at its end
    // Once a read has taken many rows, the next rows are read and decoded ahead on a thread of
    // their own until the rows run out or the reader moves: from files opened for that thread
    // alone when they are read in RowID order (rows_ is then brought to where the reader stands
    // afterwards), or from rows_ itself, which only that thread uses meanwhile.
    std::shared_ptr<storage::FieldProvider> ahead_fields_;
    bool bulk_ = false;
    std::unique_ptr<SampleBatchPool> pool_;
    std::unique_ptr<RowPrefetcher> prefetcher_;
    bool ahead_own_files_ = false;
    std::unique_ptr<SampleBatch> ahead_;  // the batch the reader takes rows from
    size_t ahead_row_ = 0;
    bool ahead_lent_ = false;             // rows of ahead_ are on loan
    bool ahead_drained_ = false;          // the thread has ended and every row it read is taken
    std::vector<std::unique_ptr<SampleBatch>> lent_batches_;
    std::vector<void *> ahead_samples_;  // rows read ahead on loan
    std::vector<void *> ahead_infos_;
    std::string sorted_sql_;
    std::string row_order_sql_;
    std::string timestamp_column_;
    int timestamp_column_index_ = -1;
    bool reverse_;
    InstanceHistoryIndexInputView *index_view_;
};

// The recorded streams of a recording, from the "DCPSPublication" table of its discovery database:
// one description (stream name, type name, type code rebuilt from the stored type object) per
// alive publication with valid data.
class QEL_RECORDING_API SQLiteStorageStreamInfoReader : public storage::StorageStreamInfoReader {
public:
    SQLiteStorageStreamInfoReader(storage::filesets::InputFileSetInstance &file_set, config::SampleOrder order,
                                  InstanceHistoryIndexInputView &index_view, int64_t begin, int64_t end);
    ~SQLiteStorageStreamInfoReader() override;
    SQLiteStorageStreamInfoReader(const SQLiteStorageStreamInfoReader &) = delete;
    SQLiteStorageStreamInfoReader &operator=(const SQLiteStorageStreamInfoReader &) = delete;

    // The next publications of the window up to the selector's end_time; with the any-sample-state
    // mask every publication from begin_time to end_time; with instance_history > 0 the ones alive
    // at end_time.
    void read(std::vector<routing::StreamInfo *> &stream_infos, const storage::SelectorState &selector) override;
    void return_loan(std::vector<routing::StreamInfo *> &stream_infos) override;
    int64_t service_start_time() override;
    int64_t service_stop_time() override;
    bool finished() override { return finished_; }
    void reset() override;

    void read_in_range(std::vector<routing::StreamInfo *> &stream_infos, int64_t begin, int64_t end);
    void read_history(std::vector<routing::StreamInfo *> &stream_infos, const storage::SelectorState &selector);

private:
    using RowIterator = rodidave::SQLiteConnection::RowIterator;
    std::string select_text() const;
    // Appends a description for an alive publication row with valid data.
    void add_stream_info(RowIterator &row, const char *operation, bool warn_without_type);
    void lend(std::vector<routing::StreamInfo *> &stream_infos, size_t from);
    void step_window();
    // Runs the publication query again from `from`: true with next_timestamp_ at its first row,
    // false (finished) when it has none.
    bool run_discovery_query(int64_t from);

    int64_t begin_timestamp_;
    int64_t position_;
    storage::filesets::InputFileSetInstance &file_set_;
    int64_t next_timestamp_ = INT64_MAX;
    config::SampleOrder sample_order_;
    std::string timestamp_column_;
    std::unique_ptr<RowIterator> discovery_query_;
    bool finished_ = false;
    std::shared_ptr<DDS_TypeObjectFactory> type_object_factory_;
    std::deque<routing::StreamInfo> stream_infos_;
    InstanceHistoryIndexInputView &index_view_;
};

class QEL_RECORDING_API SQLiteStorageReader : public storage::StorageReader {
public:
    static constexpr const char *FIELD_PROVIDER_COMPONENT = "Field Provider component";

    // Opens the recording the model describes for the time range (kept by reference). A stored
    // column layout or table naming newer than this tool's is refused. When the model asks for
    // instance history and the recording has no index for the sample order's timestamps, the
    // index is built first (into metadata.db only); when that fails, replay goes on without it.
    SQLiteStorageReader(const config::StorageProperty &storage, storage::filesets::InputFileSetModel &model,
                        config::TimeRangeProperty &time_range, const config::PlaybackProperty &playback);
    ~SQLiteStorageReader() override;
    SQLiteStorageReader(const SQLiteStorageReader &) = delete;
    SQLiteStorageReader &operator=(const SQLiteStorageReader &) = delete;

    storage::StorageStreamInfoReader *create_stream_info_reader(const storage::PropertyMap &properties) override;
    void delete_stream_info_reader(storage::StorageStreamInfoReader *reader) override;
    // Properties: "qel.recording_service.domain_id", ".start_timestamp", ".end_timestamp",
    // ".jump_timestamp" and ".playback_settings.reverse_mode".
    storage::StorageStreamReader *create_stream_reader(const routing::StreamInfo &stream_info,
                                                       const storage::PropertyMap &properties) override;
    void delete_stream_reader(storage::StorageStreamReader *reader) override;

    storage::filesets::InputFileSetInstance &file_set() { return *file_set_; }
    const config::PlaybackProperty &playback() const { return playback_; }

private:
    config::StorageProperty storage_;
    config::TimeRangeProperty &time_range_;
    config::PlaybackProperty playback_;
    std::shared_ptr<storage::filesets::InputFileSetInstance> file_set_;
    rodidave::util::ComponentVersion field_provider_version_;
    std::unique_ptr<TableNameBuilderFactory> table_names_;
    std::unique_ptr<InstanceHistoryIndexInputView> index_view_;
};

}  // namespace qel::recording::sqlite

#endif
