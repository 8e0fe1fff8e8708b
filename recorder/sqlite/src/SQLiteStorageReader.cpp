/*
 * Replays the samples and the discovered publications of a recording from its SQLite files. The
 * storage reader opens the file set and creates one stream reader per topic table and a
 * stream-info reader for the discovery table. A stream reader merges the rows of its files by
 * timestamp, decodes them into dynamic data samples and lends these until return_loan. After a
 * large read a second thread reads ahead in batches, and the same read loop then takes rows from
 * those instead of from the cursor. Times are nanoseconds in 64 bits; INT64_MAX as the next
 * timestamp means that no row is waiting.
 */
#include "qel/recording/sqlite/SQLiteStorageReader.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "qel/recording/sqlite/metadata/MetadataFile.hpp"
#include "qel/recording/storage/StorageProperties.hpp"
#include "qel/rodidave/SQLiteConnection.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log.h"
#include "vesk/core/log_templates.h"

namespace qel::recording::sqlite {

using rodidave::ServiceException;
using rodidave::sql_identifier;
using rodidave::util::ComponentVersion;
using storage::FieldModel;
using RowIterator = rodidave::SQLiteConnection::RowIterator;

namespace {

inline constexpr QELLogMessageTemplate RECORDER_LOG_REPLAY_TAKING_SAMPLE_TIMESTAMPS_sdddd = {
        0x29030001, "Taking sample from table (%s)\n    current timestamp = %ld:%09d\n    timestamp limit   = %ld:%09d\n"};
inline constexpr QELLogMessageTemplate RECORDER_LOG_SQLITE_UNSUPPORTED_FIELD_TYPE_d = {
        0x29030002, "unsupported field type: integral value = %d\n"};
inline constexpr QELLogMessageTemplate RECORDER_LOG_SQLITE_NO_PUBLICATIONS_FOUND = {
        0x29030003, "discovery publication data not found in database for specified time range\n"};
inline constexpr QELLogMessageTemplate RECORDER_LOG_SQLITE_NO_TYPE_INFO_ss = {
        0x29030004, "No type information found for stream in DCPSPublication table.\n    Topic name: [%s], type name = [%s]\n"};
// The queries in select_text and service_start_time spell this name out themselves, so a change
// has to be made there as well.
constexpr const char *PUBLICATION_TABLE = "DCPSPublication";

constexpr int64_t NANOSECONDS = 1000000000LL;
constexpr const char *RECEPTION_COLUMN = "SampleInfo_reception_timestamp";
constexpr const char *SOURCE_COLUMN = "SampleInfo_source_timestamp";
constexpr const char *DOMAIN_ID = "qel.recording_service.domain_id";
constexpr const char *START_TIMESTAMP = "qel.recording_service.start_timestamp";
constexpr const char *END_TIMESTAMP = "qel.recording_service.end_timestamp";
constexpr const char *JUMP_TIMESTAMP = "qel.recording_service.jump_timestamp";
constexpr const char *REVERSE_MODE = "qel.recording_service.playback_settings.reverse_mode";

// "<seconds>:<nanoseconds>" as the creation log prints a window bound.
std::string seconds_text(int64_t t)
{
    // The nanoseconds are not padded: 1000000005 gives "1:5".
    std::ostringstream s;
    s << t / NANOSECONDS << ":" << t % NANOSECONDS;
    return s.str();
}

// Asked before a log text is put together, so that the strings are built only when they are
// wanted.
bool local_logging() { return (routing::log::LogConfig::instance().verbosity() & QEL_LOG_BIT_LOCAL) != 0; }

// Column values of the current row of a cursor over all files, or of one located row; a column
// without bytes leaves the value as it is.
template <typename T>
void get_column(SQLiteConnectionSet::SQLiteRowIteratorSet &rows, int index, T &value)
{
    rows.get(index, value);
}

// The overloads for a single row let decode_columns serve read_history with the same code as the
// cursor over all files.
void get_column(rodidave::SQLiteConnection::RowIterator &row, int index, int64_t &value)
{
    value = sqlite3_column_int64(row.statement(), index);
}

void get_column(rodidave::SQLiteConnection::RowIterator &row, int index, std::vector<unsigned char> &value)
{
    const int size = sqlite3_column_bytes(row.statement(), index);
    if (size <= 0) return;
    const auto *data = static_cast<const unsigned char *>(sqlite3_column_blob(row.statement(), index));
    value.assign(data, data + size);
}

void get_column(rodidave::SQLiteConnection::RowIterator &row, int index,
                rodidave::util::LockedBuffer<unsigned char> &value)
{
    const int size = sqlite3_column_bytes(row.statement(), index);
    if (size <= 0) return;
    value = rodidave::util::LockedBuffer<unsigned char>(
            const_cast<unsigned char *>(static_cast<const unsigned char *>(sqlite3_column_blob(row.statement(), index))),
            static_cast<size_t>(size));
}

void get_column(rodidave::SQLiteConnection::RowIterator &row, int index, std::string &value) { row.get(index, value); }

}  // namespace

// Clamps instead of overflowing: a negative or too large number of seconds becomes INT64_MAX,
// which works as "no limit" for an end time. 2 seconds and 5 nanoseconds give 2000000005.
int64_t selector_nanoseconds(const DDS_Time_t &time)
{
    if (time.sec < 0) return INT64_MAX;
    // The largest number of seconds that still fits is found before multiplying. With 0
    // nanoseconds it is 9223372036, so 9223372037 seconds are clamped.
    const int64_t max_seconds = (INT64_MAX - static_cast<int64_t>(time.nanosec)) / NANOSECONDS;
    if (time.sec > max_seconds) return INT64_MAX;
    return time.sec * NANOSECONDS + static_cast<int64_t>(time.nanosec);
}

// ---- reading ahead ----

namespace {

constexpr size_t PREFETCH_AFTER = 256;   // rows one read takes before the next rows are read ahead
constexpr size_t BATCH_ROWS = 256;       // rows of one step of reading ahead
constexpr size_t AHEAD_BATCHES = 16;     // steps read ahead at most
// 8 << 20 is 8388608 bytes. The limit is tested before a batch is read, so the batch that crosses
// it is still added in full.
constexpr size_t AHEAD_BYTES = 8 << 20;  // bytes of stored columns read ahead at most
// 16 + 8 = 24 batches; whatever is given back beyond that is finalised and freed.
constexpr size_t SPARE_BATCHES = AHEAD_BATCHES + 8;
constexpr size_t SPARE_SAMPLES = 4096;   // initialised samples kept between reads
constexpr size_t OWN_FILES_AT_MOST = 16;  // files reading ahead opens for itself
// How long reading ahead through a sorting query waits for room before it lets go of the files:
// that query sorts the rest of the rows again when it starts again.
constexpr std::chrono::milliseconds SORTED_LET_GO_AFTER{1000};

// The current row of a cursor over all files, read as the cursor reads it; counts the bytes of
// the byte columns read.
struct CountingRow {
    SQLiteConnectionSet::SQLiteRowIteratorSet &rows;
    // Integers are not counted, so this is a measure for the read-ahead limit and not the exact
    // size of the row.
    size_t bytes = 0;
};

void get_column(CountingRow &row, int index, int64_t &value) { row.rows.get(index, value); }

void get_column(CountingRow &row, int index, std::vector<unsigned char> &value)
{
    row.rows.get(index, value);
    // Adds what the buffer holds now, which is right only because decode_columns clears it before
    // each column; otherwise a column without bytes would count the previous one again.
    row.bytes += value.size();
}

void get_column(CountingRow &row, int index, rodidave::util::LockedBuffer<unsigned char> &value)
{
    row.rows.get(index, value);
    row.bytes += value.length();
}

void get_column(CountingRow &row, int index, std::string &value)
{
    row.rows.get(index, value);
    row.bytes += value.size();
}

// The sample and info of one row from its columns (`get(column, value)`); `blob` is a buffer
// for the byte columns.
template <typename Row>
void decode_columns(Row &rows, const storage::FieldProvider &fields, DDS_SampleInfo &info, void *sample,
                    FieldModel::Blob &blob, const char *operation)
{
    // The position in the field list is also the result column: the SELECT lists were built from
    // the fields in this order, with the RowID behind them.
    const auto &columns = fields.fields();
    for (size_t i = 0; i < columns.size(); ++i) {
        const FieldModel &column = *columns[i];
        const int index = static_cast<int>(i);
        switch (column.kind()) {
        case storage::INT64: {
            int64_t value = 0;
            get_column(rows, index, value);
            column.set_int64_value(info, sample, value);
            break;
        }
        case storage::BLOB: {
            // One buffer for every row: a column without bytes gives it empty.
            blob.clear();
            get_column(rows, index, blob);
            column.set_blob_value(info, sample, blob);
            break;
        }
        case storage::LOCKED_BLOB: {
            FieldModel::LockedBlob value;
            get_column(rows, index, value);
            column.set_locked_blob_value(info, sample, value);
            break;
        }
        case storage::STRING: {
            std::string value;
            get_column(rows, index, value);
            column.set_string_value(info, sample, value);
            break;
        }
        // A kind without a reader ends the whole row, as the sample would otherwise be handed out
        // with a field silently left unset.
        default:
            throw ServiceException(operation, RECORDER_LOG_SQLITE_UNSUPPORTED_FIELD_TYPE_d,
                                   static_cast<int>(column.kind()));
        }
    }
}

// A sample of `support` at `index` of the deque: a spare is cleared, a new one initialised.
void provide_sample(std::deque<DDS_DynamicData> &samples, size_t index, DDS_DynamicDataTypeSupport *support,
                    const char *operation)
{
    // `index` is at most the size of the deque, so it names either a spare or the place right
    // behind the last sample.
    if (index == samples.size()) {
        samples.emplace_back();
        if (DDS_DynamicDataTypeSupport_initialize_data(support, &samples.back()) != DDS_RETCODE_OK) {
            // The failed element is removed again, so that every element of the deque is
            // initialised and can be finalised later.
            samples.pop_back();
            throw ServiceException(operation, QEL_LOG_INIT_FAILURE_s, "DynamicData sample");
        }
    } else if (DDS_DynamicData_clear_all_members(&samples[index]) != DDS_RETCODE_OK) {
        throw ServiceException(operation, QEL_LOG_INIT_FAILURE_s, "DynamicData sample");
    }
}

// Copied into each info before decoding, so that a reused one carries nothing over from its
// previous row.
const DDS_SampleInfo DEFAULT_INFO = DDS_SAMPLEINFO_DEFAULT;

}  // namespace

// The rows of one step of reading ahead, decoded. Its samples stay initialised when it serves again.
struct SampleBatch {
    std::deque<DDS_DynamicData> samples;  // stable addresses
    std::vector<DDS_SampleInfo> infos;
    std::vector<int64_t> timestamps;  // of the order, per row
    // Only the first `rows` entries of the three containers count; a batch that serves again may
    // hold more from earlier use.
    size_t rows = 0;
    size_t bytes = 0;
    bool end = false;          // the rows ran out after these
    // Rows decoded before the failure stay valid and are handed out first; the exception is thrown
    // when the reader gets past them.
    std::exception_ptr error;  // reading failed after these rows
};

// Batches not in use, taken by the thread that reads ahead and given back by the reader; their
// samples are finalised when it goes.
class SampleBatchPool {
public:
    // The pool does not own `support`, and its destructor still needs it to finalise the samples,
    // so the type support has to outlive the pool.
    explicit SampleBatchPool(DDS_DynamicDataTypeSupport *support) : support_(support) {}
    ~SampleBatchPool()
    {
        for (auto &batch : spare_) finalize(*batch);
    }
    SampleBatchPool(const SampleBatchPool &) = delete;
    SampleBatchPool &operator=(const SampleBatchPool &) = delete;

    // A spare batch comes with its samples still initialised, which saves initialising up to 256
    // of them again. When none is spare a new batch is made; the number in use is limited by
    // has_room and by what the caller keeps on loan.
    std::unique_ptr<SampleBatch> take()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (spare_.empty()) return std::make_unique<SampleBatch>();
        std::unique_ptr<SampleBatch> batch = std::move(spare_.back());
        spare_.pop_back();
        return batch;
    }

    // Resets the counters and the error but keeps the samples, which the next fill clears one by
    // one. A null batch is ignored.
    void give(std::unique_ptr<SampleBatch> batch)
    {
        if (!batch) return;
        batch->rows = 0;
        batch->bytes = 0;
        batch->end = false;
        batch->error = nullptr;
        std::lock_guard<std::mutex> guard(mutex_);
        if (spare_.size() < SPARE_BATCHES) {
            spare_.push_back(std::move(batch));
        } else {
            // Destroying the deque alone would not finalise the samples through the type support,
            // so it is done before the batch goes.
            finalize(*batch);
        }
    }

    DDS_DynamicDataTypeSupport *support() const { return support_; }

private:
    void finalize(SampleBatch &batch)
    {
        for (DDS_DynamicData &sample : batch.samples) {
            // A failure is logged and the loop goes on, so that one sample does not keep the
            // others from being finalised.
            if (DDS_DynamicDataTypeSupport_finalize_data(support_, &sample) != DDS_RETCODE_OK)
                QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "return_loan", QEL_LOG_ANY_FAILURE_s, "finalize dynamic data sample");
        }
        batch.samples.clear();
    }

    DDS_DynamicDataTypeSupport *support_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<SampleBatch>> spare_;
};

// Reads and decodes a stream's next rows on a thread of its own, batch after batch, while the
// reader's thread hands out and its caller writes the rows before them. The thread ends at the end
// of the rows, after a failure (handed over in place of the row it could not read), or when it
// goes away.
// Whenever it waits for room, its statements let go of their files (a statement that stands on a
// row keeps a read transaction open, which blocks writers of a file in rollback-journal mode and
// keeps a write-ahead log from being checkpointed), and they start again at the row they stood on
// when it goes on: a writer waits for one batch at most, however long the replay takes. A query
// that sorts (rows not stored in timestamp order) sorts the rest again when it starts again: it
// lets go only once the wait has lasted SORTED_LET_GO_AFTER.
class RowPrefetcher {
public:
    // One file read through a connection of the thread's own: the rows between two RowIDs.
    struct Range {
        std::string path;
        // Both bounds belong to the range; a range whose low lies above its high has no rows.
        int64_t low;
        int64_t high;
    };

    // The two values a statement (by its index in the cursor) binds to start again at the row of
    // this timestamp and RowID, that row included.
    using ResumeBounds = std::function<std::pair<int64_t, int64_t>(size_t statement, int64_t timestamp, int64_t rowid)>;

    // From the reader's own cursor, taking its files' locks for each batch as every reader does.
    // Its statements give the RowID after the columns.
    RowPrefetcher(SQLiteConnectionSet::SQLiteRowIteratorSet &rows, SQLiteConnectionSet::Connections &locked,
                  const storage::FieldProvider &fields, SampleBatchPool &pool, int timestamp_column,
                  ResumeBounds resume, bool sorted)
        : rows_(&rows), locked_(&locked), fields_(fields), pool_(pool), timestamp_column_(timestamp_column),
          resume_(std::move(resume)), sorted_(sorted)
    {
        // Started in the constructor's body, when all members are constructed, because run uses
        // them at once.
        thread_ = std::thread([this] { run(); });
    }

    // Through connections opened for this thread alone, without SQLite's lock around every call:
    // each range's rows with `sql` (binding its low and high RowIDs), merged by the timestamp.
    RowPrefetcher(const std::vector<Range> &ranges, const std::string &sql, const std::string &initialization_sql,
                  bool descending, const storage::FieldProvider &fields, SampleBatchPool &pool, int timestamp_column)
        : fields_(fields), pool_(pool), timestamp_column_(timestamp_column)
    {
        // Captures the ranges by value, since the caller's vector is gone when the thread calls
        // this. For the range 100 to 900 and a row with RowID 400 it gives 400 to 900 ascending
        // and 100 to 400 descending.
        resume_ = [ranges, descending](size_t statement, int64_t, int64_t rowid) {
            const Range &range = ranges[statement];
            return descending ? std::make_pair(range.low, rowid) : std::make_pair(rowid, range.high);
        };
        for (const Range &range : ranges) {
            auto connection = std::make_unique<rodidave::SQLiteConnection>(initialization_sql);
            connection->connect(range.path, false, true, true);
            own_files_.push_back(std::move(connection));
        }
        own_rows_ = std::make_unique<SQLiteConnectionSet::SQLiteRowIteratorSet>(own_files_);
        // Prepared without a first step, because the two RowID bounds are bound only below.
        own_rows_->set_statement(sql, false, true);
        auto &iterators = own_rows_->iterators();
        // set_statement leaves out a file whose statement cannot be prepared, and the iterators
        // would then no longer match the ranges by index. No thread runs yet, so throwing here
        // simply makes start_reading_ahead fall back to the reader's files.
        if (iterators.size() != ranges.size())
            throw ServiceException("read_normal", QEL_LOG_ANY_FAILURE_s, "the stream's table is missing from a file");
        own_rows_->merge_by(timestamp_column, descending);
        for (size_t i = 0; i < ranges.size(); ++i) {
            iterators[i]->bind(1, ranges[i].low);
            iterators[i]->bind(2, ranges[i].high);
            ++*iterators[i];
        }
        // merge_by chose before any statement had been stepped; the choice is made again now that
        // each stands on its first row.
        own_rows_->select_first();
        rows_ = own_rows_.get();
        thread_ = std::thread([this] { run(); });
    }

    // Sets the stop flag under the mutex so that a waiting thread cannot miss it, and then waits
    // for the thread, which may first finish the batch it is filling. After the join nothing else
    // touches the queue, so the remaining batches go back to the pool without the lock.
    ~RowPrefetcher()
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            stop_ = true;
        }
        space_.notify_one();
        thread_.join();
        for (auto &batch : batches_) pool_.give(std::move(batch));
    }

    RowPrefetcher(const RowPrefetcher &) = delete;
    RowPrefetcher &operator=(const RowPrefetcher &) = delete;

    // The next batch, once the thread has read it.
    std::unique_ptr<SampleBatch> next()
    {
        // Blocks until a batch is there. It must not be called again after a batch that carries
        // `end` or `error`, because the thread has ended by then and the wait would not return;
        // ahead_at_end keeps to this.
        std::unique_lock<std::mutex> lock(mutex_);
        filled_.wait(lock, [this] { return !batches_.empty(); });
        std::unique_ptr<SampleBatch> batch = std::move(batches_.front());
        batches_.pop_front();
        ahead_bytes_ -= batch->bytes;
        space_.notify_one();
        return batch;
    }

private:
    // To be called with mutex_ held. Either limit alone, 16 batches or 8 MiB, stops the reading.
    bool has_room() const { return batches_.size() < AHEAD_BATCHES && ahead_bytes_ < AHEAD_BYTES; }

    // Each round waits for room, fills one batch without holding mutex_ and queues it. A batch
    // with the end of the rows or an error is the last one.
    void run()
    {
        for (;;) {
            std::exception_ptr error;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                const auto room = [this] { return stop_ || has_room(); };
                // With room nothing is let go. Without it, a query in RowID order lets go at once,
                // while a sorting one first waits up to a second and lets go only if there is
                // still no room.
                if (!room() && !(sorted_ && space_.wait_for(lock, SORTED_LET_GO_AFTER, room))) {
                    // let_go takes the files' locks, which can take time; the reader must be able
                    // to fetch batches meanwhile, and that needs this mutex.
                    lock.unlock();
                    try {
                        let_go();
                    } catch (...) {
                        error = std::current_exception();
                    }
                    lock.lock();
                }
                // After a failure there is no waiting: the error is queued at once, even if that
                // puts one batch more than the limit into the queue.
                if (!error) space_.wait(lock, [this] { return stop_ || has_room(); });
                if (stop_) return;
            }
            std::unique_ptr<SampleBatch> batch = pool_.take();
            if (error) {
                batch->error = error;
            } else {
                fill(*batch);
            }
            // Worked out before the batch is moved into the queue, after which the reader owns it.
            const bool last = batch->end || batch->error;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                ahead_bytes_ += batch->bytes;
                batches_.push_back(std::move(batch));
            }
            filled_.notify_one();
            if (last) return;
        }
    }

    void fill(SampleBatch &batch)
    {
        // A deque builds each lock in place and does not move the earlier ones when it grows. The
        // locks last until this batch is filled; with files of the thread's own there are none to
        // take.
        std::deque<rodidave::SQLiteConnection::Lock> locks;
        if (locked_ != nullptr) {
            // The files' locks in the set's order, as every reader takes them.
            for (auto &connection : *locked_) locks.emplace_back(*connection);
        }
        try {
            if (let_go_) take_up();
            while (!rows_->at_end() && batch.rows < BATCH_ROWS) {
                const size_t k = batch.rows;
                provide_sample(batch.samples, k, pool_.support(), "read_normal");
                // A batch that serves again already has entries here, and these are overwritten;
                // otherwise the vectors grow along with the samples.
                if (batch.infos.size() == k) {
                    batch.infos.push_back(DEFAULT_INFO);
                    batch.timestamps.push_back(0);
                } else {
                    batch.infos[k] = DEFAULT_INFO;
                }
                CountingRow row{*rows_};
                decode_columns(row, fields_, batch.infos[k], &batch.samples[k], blob_, "read_normal");
                rows_->get(timestamp_column_, batch.timestamps[k]);
                batch.bytes += row.bytes;
                // Counted before the cursor steps on, so if the step fails, the row just decoded
                // is still handed out ahead of the error.
                ++batch.rows;
                ++*rows_;
            }
            // Tested after the loop as well, so a last row that just fills the batch marks the end
            // right here, without an empty batch to follow.
            batch.end = rows_->at_end();
        } catch (...) {
            // An exception leaving the thread's function would end the program, so it travels in
            // the batch and is thrown again on the reader's thread.
            batch.error = std::current_exception();
        }
    }

    // Resets every statement, keeping the timestamp and RowID of the row each stood on.
    void let_go()
    {
        std::deque<rodidave::SQLiteConnection::Lock> locks;
        if (locked_ != nullptr) {
            for (auto &connection : *locked_) locks.emplace_back(*connection);
        }
        auto &iterators = rows_->iterators();
        stood_on_.assign(iterators.size(), std::nullopt);
        // The RowID is selected right behind the fields: with 5 fields it is column 5.
        const int rowid_column = static_cast<int>(fields_.fields().size());
        for (size_t i = 0; i < iterators.size(); ++i) {
            RowIterator &row = *iterators[i];
            sqlite3_stmt *statement = row.statement();
            if (statement == nullptr) continue;  // its file has been closed
            if (row.status() == SQLITE_ROW)
                stood_on_[i] = std::make_pair(sqlite3_column_int64(statement, timestamp_column_),
                                              sqlite3_column_int64(statement, rowid_column));
            // Resetting ends the statement's read on the file. The position must be read before
            // this, as the row is gone afterwards.
            row.reset();
        }
        let_go_ = true;
    }

    // Runs each statement that stood on a row again from that row; the others stay at their end.
    void take_up()
    {
        // Cleared first: take_up runs once for each letting go, even if a statement fails on the
        // way.
        let_go_ = false;
        auto &iterators = rows_->iterators();
        for (size_t i = 0; i < iterators.size() && i < stood_on_.size(); ++i) {
            RowIterator &row = *iterators[i];
            if (!stood_on_[i] || row.statement() == nullptr) continue;
            const auto [first, second] = resume_(i, stood_on_[i]->first, stood_on_[i]->second);
            // Values can be bound because let_go has left the statement reset; SQLite refuses to
            // bind while a statement stands on a row.
            row.bind(1, first);
            row.bind(2, second);
            ++row;
        }
        // The statements have been stepped behind the set's back, so its current row has to be
        // chosen again.
        rows_->select_first();
    }

    // Declared before own_rows_ and therefore destroyed after it, so the statements go before the
    // connections they were prepared on.
    SQLiteConnectionSet::Connections own_files_;
    std::unique_ptr<SQLiteConnectionSet::SQLiteRowIteratorSet> own_rows_;
    // Points to own_rows_ or to the reader's cursor. In the second case the reader must leave that
    // cursor alone while the thread runs.
    SQLiteConnectionSet::SQLiteRowIteratorSet *rows_ = nullptr;
    SQLiteConnectionSet::Connections *locked_ = nullptr;
    const storage::FieldProvider &fields_;
    SampleBatchPool &pool_;
    int timestamp_column_;
    FieldModel::Blob blob_;
    ResumeBounds resume_;
    bool sorted_ = false;  // the query sorts: starting again costs a sort
    // This flag and stood_on_ are used by the thread alone, so they need no lock.
    bool let_go_ = false;
    std::vector<std::optional<std::pair<int64_t, int64_t>>> stood_on_;  // timestamp and RowID, per statement
    // Guards batches_, ahead_bytes_ and stop_. The reader waits on filled_, the thread on space_.
    std::mutex mutex_;
    std::condition_variable filled_;
    std::condition_variable space_;
    std::deque<std::unique_ptr<SampleBatch>> batches_;
    size_t ahead_bytes_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

// The rows read ahead as a cursor of the read loop.
class SQLiteStorageStreamReader::AheadCursor {
public:
    explicit AheadCursor(SQLiteStorageStreamReader &reader) : reader_(reader) {}
    // Not a plain test: it may wait for the next batch and it throws a failure met while reading
    // ahead. It must return false before timestamp() or a row may be used.
    bool at_end() { return reader_.ahead_at_end(); }
    AheadCursor &operator++()
    {
        ++reader_.ahead_row_;
        return *this;
    }
    int64_t timestamp() const { return reader_.ahead_->timestamps[reader_.ahead_row_]; }

private:
    SQLiteStorageStreamReader &reader_;
};

namespace {

// For the cursor the timestamp is a column to be read; the template below serves rows read ahead,
// which carry it decoded and ignore the column.
int64_t timestamp_of(SQLiteConnectionSet::SQLiteRowIteratorSet &rows, int column)
{
    int64_t value = 0;
    rows.get(column, value);
    return value;
}

template <typename Cursor>
int64_t timestamp_of(Cursor &rows, int)
{
    return rows.timestamp();
}

}  // namespace

// ---- the stream reader ----

SQLiteStorageStreamReader::SQLiteStorageStreamReader(const routing::StreamInfo &stream_info,
                                                     const storage::EStorageFormat &format,
                                                     const std::shared_ptr<storage::FieldProvider> &fields,
                                                     const std::string &table_name,
                                                     storage::filesets::InputFileSetInstance &file_set,
                                                     config::SampleOrder order, const Window &window,
                                                     InstanceHistoryIndexInputView *index_view,
                                                     std::shared_ptr<storage::FieldProvider> read_ahead_fields)
    : format_(format),
      fields_(fields),
      file_set_(file_set),
      table_name_(table_name),
      begin_timestamp_(window.begin),
      position_(window.jump),
      end_timestamp_(window.end),
      rows_(file_set.user_data_fileset().connection_set().connections()),
      ahead_fields_(std::move(read_ahead_fields)),
      timestamp_column_(order == config::SOURCE_TIMESTAMP ? SOURCE_COLUMN : RECEPTION_COLUMN),
      reverse_(window.reverse),
      index_view_(index_view)
{
    const DDS_DynamicDataTypeProperty_t properties = DDS_DYNAMIC_DATA_TYPE_PROPERTY_DEFAULT;
    DDS_DynamicDataTypeSupport *support =
            DDS_DynamicDataTypeSupport_new(
                    static_cast<const DDS_TypeCode *>(stream_info.type_info().type_representation), &properties);
    if (support == nullptr)
        throw ServiceException("SQLiteStorageStreamReader", QEL_LOG_INIT_FAILURE_s, "dynamic data type support instance");
    // Owned from here on, so a later throw in this constructor still deletes it. The pool gets the
    // bare pointer.
    type_support_.reset(support, DDS_DynamicDataTypeSupport_delete);
    pool_ = std::make_unique<SampleBatchPool>(support);

    const auto &columns = fields_->fields();
    std::string names;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) names += ",";
        names += sql_identifier(columns[i]->name());
        // The first field with this name counts. The merge, the bounds and the positions all read
        // the timestamp from this column, hence the exception when it is missing.
        if (timestamp_column_index_ < 0 && columns[i]->name() == timestamp_column_)
            timestamp_column_index_ = static_cast<int>(i);
    }
    if (timestamp_column_index_ < 0)
        throw ServiceException("SQLiteStorageStreamReader", QEL_LOG_ANY_FAILURE_ss,
                               "column model without the timestamp column: ", timestamp_column_);
    // Used by read_history through locate_data, which appends "WHERE" directly: the space at the
    // end is needed.
    select_prefix_ = "SELECT " + names + " FROM " + sql_identifier(table_name_) + " ";

    const std::string table = sql_identifier(table_name_);
    // Files without the table are left out, as a topic need not occur in each file; it is an error
    // only if none has it.
    for (auto &connection : file_set_.user_data_fileset().connection_set().connections()) {
        if (!connection->table_exists(table_name_)) continue;
        File file;
        file.database = connection->database();
        file.version = std::make_unique<RowIterator>("PRAGMA data_version", *connection, false, false);
        file.rows_after = std::make_unique<RowIterator>("SELECT RowID, " + timestamp_column_ + " FROM " + table +
                                                                " WHERE RowID > ?1 ORDER BY RowID",
                                                        *connection, false, false);
        file.row_from = std::make_unique<RowIterator>("SELECT RowID, " + timestamp_column_ + " FROM " + table +
                                                              " WHERE RowID >= ?1 ORDER BY RowID LIMIT 1",
                                                      *connection, false, false);
        files_.push_back(std::move(file));
    }
    if (files_.empty())
        throw ServiceException("SQLiteStorageStreamReader", QEL_LOG_ANY_FAILURE_ss,
                               "Table not found in database files: ", table_name_);

    // Rows of equal timestamps come in the order they were stored (RowID), newest first backwards.
    // The RowID comes after the columns: reading ahead starts from it, and a statement that let go
    // of its file starts again at the timestamp (?1) and RowID (?2) of the row it stood on.
    std::ostringstream sql;
    std::ostringstream in_row_order;
    // Two forms of one query are built. The first sorts by timestamp and works for any table. The
    // second walks the RowIDs without sorting and is correct only if timestamps do not fall as
    // RowIDs rise. For ?1 = 500 and ?2 = 7 the first one gives, forwards, the rows at 500 from
    // RowID 7 on and everything later up to the window's end.
    sql << "SELECT " << names << ",RowID FROM " << table << " ";
    in_row_order << "SELECT " << names << ",RowID FROM " << table << " ";
    if (!reverse_) {
        sql << "WHERE " << timestamp_column_ << " >= ?1 AND (" << timestamp_column_ << " > ?1 OR RowID >= ?2) AND "
            << timestamp_column_ << " <= " << end_timestamp_ << " ORDER BY " << timestamp_column_ << ", RowID";
        in_row_order << "WHERE RowID >= ?1 AND RowID <= ?2 ORDER BY RowID";
    } else {
        // Backwards, ?1 and ?2 are upper bounds, and rows without valid data are left out;
        // forwards they are included.
        sql << "WHERE " << timestamp_column_ << " >= " << begin_timestamp_ << " AND " << timestamp_column_
            << " <= ?1 AND (" << timestamp_column_ << " < ?1 OR RowID <= ?2) AND SampleInfo_valid_data = TRUE ORDER BY "
            << timestamp_column_ << " DESC, RowID DESC";
        in_row_order << "WHERE RowID >= ?1 AND RowID <= ?2 AND SampleInfo_valid_data = TRUE ORDER BY RowID DESC";
    }
    sorted_sql_ = sql.str();
    row_order_sql_ = in_row_order.str();
    for (File &file : files_) {
        // Read before the order is checked: a change committed in between then shows as a new
        // version later and leads to another check.
        file.data_version = data_version(file);
        check_order(file);
        // A single file out of order makes the whole stream use the sorting query, since one SQL
        // text serves all files.
        row_order_ = row_order_ && file.ordered;
    }
    prepare_rows();

    requery(reverse_ ? end_timestamp_ : position_);
    if (rows_.at_end()) {
        finished_ = true;
        next_timestamp_ = INT64_MAX;
    } else {
        // Only the next timestamp is noted here; position_ stays at the jump position because no
        // row has been taken.
        rows_.get(timestamp_column_index_, next_timestamp_);
    }
    if (local_logging()) {
        const std::string text = "Created SQLiteStorageStreamReader:\n    begin timestamp = " +
                                 seconds_text(begin_timestamp_) + "\n    end timestamp   = " +
                                 seconds_text(end_timestamp_) + "\n";
        QEL_RECORDING_LOG(QEL_LOG_BIT_LOCAL, "SQLiteStorageStreamReader", QEL_LOG_ANY_s, text.c_str());
    }
}

SQLiteStorageStreamReader::~SQLiteStorageStreamReader()
{
    // The thread uses the cursor, the pool and the fields, so it has to end before any of them is
    // taken apart.
    stop_reading_ahead(false);
    // Rows of a loan not returned go with the reader.
    for (auto &batch : lent_batches_) pool_->give(std::move(batch));
    release_samples(0, true);
}

// Places every statement at a bound, the earliest timestamp wanted forwards or the latest wanted
// backwards, and steps each to its first row. Changed files are checked for order first, as this
// decides which query is bound. It does not set next_timestamp_ or finished_, which is left to
// take_position.
void SQLiteStorageStreamReader::requery(int64_t bound)
{
    stop_reading_ahead(false);  // the rows read ahead are from the old position
    rows_let_go_ = false;       // every statement is placed anew
    bool ordered = row_order_;
    for (File &file : files_) {
        const int64_t version = data_version(file);
        // An unchanged version means no other connection has stored rows, so what is known about
        // the file's order still holds.
        if (version == file.data_version) continue;
        file.data_version = version;
        if (ordered) {
            check_order(file);
            ordered = file.ordered;
        }
    }
    if (ordered != row_order_) {
        // Rows stored since out of order: from now on the query sorts them.
        row_order_ = false;
        // Makes new iterators, so it has to come before the loop that binds them. There is no way
        // back to RowID order: row_order_ is not set to true again.
        prepare_rows();
    }
    for (auto &row : rows_.iterators()) {
        if (row->statement() == nullptr) continue;  // its file has been closed
        row->reset();
        File *file = row_order_ ? file_of(*row) : nullptr;
        if (!row_order_) {
            // Every row from the bound on.
            row->bind(1, bound);
            // The extreme RowID keeps all rows whose timestamp equals the bound.
            row->bind(2, reverse_ ? INT64_MAX : INT64_MIN);
        } else if (file == nullptr) {
            row->bind(1, bound);
        } else {
            if (!reverse_) {
                // From the first row at or after the bound to the last row at or before the window's end.
                file->low = first_row_at(*file, bound);
                // One before the first row later than the end is the last row wanted. With
                // timestamps 10, 20, 20, 30 at RowIDs 1 to 4 and a window from 20 to 20, low is 2,
                // the first row at 21 is 4, and high is 3. INT64_MAX is handled apart because
                // adding 1 would overflow.
                file->high = end_timestamp_ == INT64_MAX ? file->last_rowid : first_row_at(*file, end_timestamp_ + 1) - 1;
            } else {
                // From the last row at or before the bound down to the first row of the window.
                file->low = first_row_at(*file, begin_timestamp_);
                file->high = bound == INT64_MAX ? file->last_rowid : first_row_at(*file, bound + 1) - 1;
            }
            row->bind(1, file->low);
            row->bind(2, file->high);
        }
        ++*row;
    }
    rows_.select_first();
}

void SQLiteStorageStreamReader::prepare_rows()
{
    // The statements are not stepped yet; the bounds have to be bound first, so requery follows
    // each call.
    rows_.set_statement(row_order_ ? row_order_sql_ : sorted_sql_, false, false);
    // The files' time ranges overlap when the recorder stored late samples into a later file:
    // rows come out in timestamp order across files, each once.
    rows_.merge_by(timestamp_column_index_, reverse_);
}

// Matches by database handle and not by index, because set_statement may have left out a file.
SQLiteStorageStreamReader::File *SQLiteStorageStreamReader::file_of(const RowIterator &row)
{
    sqlite3 *database = sqlite3_db_handle(row.statement());
    for (File &file : files_) {
        if (file.database == database) return &file;
    }
    return nullptr;
}

int64_t SQLiteStorageStreamReader::data_version(File &file)
{
    // A closed file reports its old version and so looks unchanged.
    if (file.version->statement() == nullptr) return file.data_version;  // its file has been closed
    file.version->reset();
    ++*file.version;
    const int64_t version = sqlite3_column_int64(file.version->statement(), 0);
    file.version->reset();
    return version;
}

// Compares without storing the new version, so the requery that follows still sees the change and
// checks the order of the new rows.
bool SQLiteStorageStreamReader::files_changed()
{
    for (File &file : files_) {
        if (data_version(file) != file.data_version) return true;
    }
    return false;
}

// Walks only the rows stored after the last one checked, so the first call reads the table once
// and later ones just the additions. Timestamps 10, 20, 20, 15 pass up to the third row; 15 is
// earlier than 20 and marks the file unordered. After that the file is not checked again.
void SQLiteStorageStreamReader::check_order(File &file)
{
    RowIterator &rows = *file.rows_after;
    if (rows.statement() == nullptr || !file.ordered) return;
    rows.reset();
    // The query asks for RowIDs greater than this value, so the last row checked is not read
    // twice.
    rows.bind(1, file.last_rowid);
    sqlite3_stmt *statement = rows.statement();
    for (++rows; rows.status() == SQLITE_ROW; ++rows) {
        // A timestamp that is not an integer (NULL) is left to the sorting query, which skips it.
        const int64_t rowid = sqlite3_column_int64(statement, 0);
        const int64_t timestamp = sqlite3_column_int64(statement, 1);
        if (sqlite3_column_type(statement, 1) != SQLITE_INTEGER || timestamp < file.last_timestamp) {
            file.ordered = false;
            break;
        }
        if (!file.has_rows) {
            file.has_rows = true;
            file.first_rowid = rowid;
        }
        file.last_rowid = rowid;
        file.last_timestamp = timestamp;
    }
    rows.reset();
}

// Binary search over the RowIDs, valid only for a file found in order. RowIDs may have gaps, as
// each probe takes the first row at or after the middle. The result is a bound and need not be a
// stored RowID: with rows 1, 50, 100 at times 10, 20, 30, the search for 20 returns 2, and reading
// from 2 on starts at row 50.
int64_t SQLiteStorageStreamReader::first_row_at(File &file, int64_t timestamp)
{
    if (!file.has_rows) return 1;  // with last_rowid INT64_MIN: no row
    if (timestamp <= INT64_MIN) return file.first_rowid;
    // Rows before `low` are earlier than the timestamp, rows from `high` on are not.
    int64_t low = file.first_rowid;
    int64_t high = file.last_rowid == INT64_MAX ? INT64_MAX : file.last_rowid + 1;
    RowIterator &row = *file.row_from;
    if (row.statement() == nullptr) return low;  // its file has been closed
    while (low < high) {
        const int64_t middle = low + (high - low) / 2;
        row.reset();
        row.bind(1, middle);
        ++row;
        const bool found = row.status() == SQLITE_ROW;
        const int64_t rowid = found ? sqlite3_column_int64(row.statement(), 0) : INT64_MAX;
        // Rows behind last_rowid have not been checked for order yet, so they are treated like
        // rows that are not earlier.
        if (found && rowid <= file.last_rowid && sqlite3_column_int64(row.statement(), 1) < timestamp) {
            // Jumps past the row found and not just past the middle, so a gap in the RowIDs is
            // crossed in one step.
            low = rowid + 1;
        } else {
            high = middle;
        }
    }
    row.reset();
    return low;
}

void SQLiteStorageStreamReader::take_position() { take_position(rows_); }

template <typename Cursor>
void SQLiteStorageStreamReader::take_position(Cursor &rows)
{
    // At the end position_ is left as it was, just behind the last row, so that a later requery
    // can go on from there.
    if (rows.at_end()) {
        finished_ = true;
        next_timestamp_ = INT64_MAX;
        return;
    }
    next_timestamp_ = timestamp_of(rows, timestamp_column_index_);
    finished_ = false;
    // One past the current row in reading direction: for a row at 500 it is 501 forwards and 499
    // backwards.
    position_ = reverse_ ? next_timestamp_ - 1 : next_timestamp_ + 1;
}

void SQLiteStorageStreamReader::read(std::vector<void *> &samples, std::vector<void *> &infos,
                                     const storage::SelectorState &selector)
{
    if (selector.instance_history > 0)
        read_history(samples, infos, selector);
    else
        read_normal(samples, infos, selector);
}

// Takes rows from its own cursor or, once reading ahead runs, from the finished batches, and then
// hands out everything on loan. Failures undo the samples of this read only. The own cursor is
// used under the files' locks and lets go of the files again at the end, so that no read stays
// open between two calls if the rows are in RowID order.
void SQLiteStorageStreamReader::read_normal(std::vector<void *> &samples, std::vector<void *> &infos,
                                            const storage::SelectorState &selector)
{
    samples.clear();
    infos.clear();
    // A begin time of zero means "go on from here", so only another value moves the position.
    const int64_t jump = selector_nanoseconds(selector.begin_time);
    // Rows of earlier reads may still be on loan; these two marks separate them from the rows of
    // this read.
    const size_t first = used_;
    const size_t first_ahead = ahead_samples_.size();
    size_t taken = 0;
    try {
        // A jump ends reading ahead before the locks are taken: the thread that reads ahead takes them.
        if (jump != 0) stop_reading_ahead(false);
        if (!prefetcher_) {
            // Every file's own lock held for the read (some thirty calls per row); all readers take
            // them in the set's order.
            std::deque<rodidave::SQLiteConnection::Lock> locks;
            for (auto &connection : file_set_.user_data_fileset().connection_set().connections()) {
                locks.emplace_back(*connection);
            }
            // The last read let go of its statements; they must stand on their rows again before
            // at_end or a column is asked for.
            take_up_rows();
            if (jump != 0) {
                position_ = jump;
                requery(position_);
                if (!rows_.at_end()) take_position();
                // After a jump, zero samples means positioning only. In read_rows a value of zero
                // or less means no limit, so without a jump zero reads everything up to the end
                // time.
                if (selector.max_samples == 0) return;
            }
            if (rows_.at_end()) {
                // Backwards, rows stored later lie behind the position, so the end is final and no
                // query is run again.
                if (reverse_) {
                    finished_ = true;
                    next_timestamp_ = INT64_MAX;
                } else if (files_changed()) {
                    // Rows stored after the cursor ran past them are found by running the query
                    // again; while no other connection changed a file, nothing new can be there.
                    requery(position_);
                    take_position();
                } else {
                    finished_ = true;
                    next_timestamp_ = INT64_MAX;
                }
            }
            // bulk_ was set by an earlier read of at least 256 rows, so short reads go without a
            // thread.
            if (bulk_ && ahead_fields_ != nullptr && !rows_.at_end()) {
                start_reading_ahead();
            } else {
                taken = read_rows(rows_, selector);
                let_go_rows();
            }
        }
        // Not an else branch, as the prefetcher may just have been started above. The locks taken
        // there are released by now; if they were still held, the thread could not fill a batch
        // and next() would wait for it.
        if (prefetcher_) {
            AheadCursor ahead(*this);
            taken = read_rows(ahead, selector);
            // At the end of the rows (or at a failure) the reader goes on with its own cursor.
            if (ahead_drained_) stop_reading_ahead(true);
        }
    } catch (...) {
        // The samples initialised by this read go with the exception; the cursor stays where it is.
        release_samples(first);
        ahead_samples_.resize(first_ahead);
        ahead_infos_.resize(first_ahead);
        if (ahead_drained_) stop_reading_ahead(true);
        throw;
    }
    // Takes effect from the next read on.
    if (taken >= PREFETCH_AFTER) bulk_ = true;
    hand_out(samples, infos);
    if ((routing::log::LogConfig::instance().verbosity() & 128) != 0) {
        const std::string text = "Read " + std::to_string(samples.size()) + " samples\n";
        QEL_RECORDING_LOG(128, "read_normal", QEL_LOG_ANY_s, text.c_str());
    }
}

// The one loop for both kinds of cursor. next_timestamp_ is the time of the row the cursor stands
// on, so it is compared with the limit before the row is taken, and it has to be brought up to
// date after each step.
template <typename Cursor>
size_t SQLiteStorageStreamReader::read_rows(Cursor &rows, const storage::SelectorState &selector)
{
    const int64_t limit = selector_nanoseconds(selector.end_time);
    // Backwards, rows are taken down to the limit, except when exactly one sample is asked for,
    // where the forward comparison applies. With a limit of 100 and the next row at 150, a reverse
    // read of five samples takes the row and a read of one does not.
    const bool at_or_after = reverse_ && selector.max_samples != 1;
    size_t taken = 0;
    // at_end comes first because for rows read ahead it fetches the batch the row belongs to.
    while (!rows.at_end() && (at_or_after ? next_timestamp_ >= limit : next_timestamp_ <= limit) &&
           (selector.max_samples <= 0 || taken < static_cast<size_t>(selector.max_samples))) {
        QEL_RECORDING_LOG(QEL_LOG_BIT_LOCAL, "read_normal", RECORDER_LOG_REPLAY_TAKING_SAMPLE_TIMESTAMPS_sdddd,
                          table_name_.c_str(), static_cast<long>(next_timestamp_ / NANOSECONDS),
                          static_cast<int>(next_timestamp_ % NANOSECONDS), static_cast<long>(limit / NANOSECONDS),
                          static_cast<int>(limit % NANOSECONDS));
        take_row(rows);
        ++taken;
        ++rows;
        if (rows.at_end()) {
            // next_timestamp_ is still that of the row just taken, so the position is set before
            // it is overwritten. finished_ is not touched here; return_loan sets it when the last
            // rows come back.
            position_ = reverse_ ? next_timestamp_ - 1 : next_timestamp_ + 1;
            next_timestamp_ = INT64_MAX;
        } else {
            take_position(rows);
        }
    }
    return taken;
}

void SQLiteStorageStreamReader::let_go_rows()
{
    // A sorting query is not let go either, since starting it again would sort the rest of the
    // rows once more.
    if (!row_order_ || rows_let_go_ || rows_.at_end()) return;  // at their end they hold nothing
    const int rowid_column = static_cast<int>(fields_->fields().size());
    auto &iterators = rows_.iterators();
    // INT64_MIN marks a statement that stood on no row, which take_up_rows then leaves alone.
    stood_on_.assign(iterators.size(), INT64_MIN);
    for (size_t i = 0; i < iterators.size(); ++i) {
        RowIterator &row = *iterators[i];
        if (row.statement() == nullptr) continue;  // its file has been closed
        if (row.status() == SQLITE_ROW) stood_on_[i] = sqlite3_column_int64(row.statement(), rowid_column);
        row.reset();
    }
    rows_let_go_ = true;
}

void SQLiteStorageStreamReader::take_up_rows()
{
    if (!rows_let_go_) return;
    rows_let_go_ = false;
    auto &iterators = rows_.iterators();
    for (size_t i = 0; i < iterators.size() && i < stood_on_.size(); ++i) {
        RowIterator &row = *iterators[i];
        if (stood_on_[i] == INT64_MIN || row.statement() == nullptr) continue;  // stays at its end
        const File *file = file_of(row);
        // The same RowIDs as the statement was bound to, from the row it stood on.
        row.bind(1, reverse_ ? (file != nullptr ? file->low : INT64_MIN) : stood_on_[i]);
        row.bind(2, reverse_ ? stood_on_[i] : (file != nullptr ? file->high : INT64_MAX));
        ++row;
    }
    rows_.select_first();
}

// Rows of the own cursor are decoded here and now, while the overload below only lends rows the
// thread has decoded.
void SQLiteStorageStreamReader::take_row(SQLiteConnectionSet::SQLiteRowIteratorSet &rows)
{
    decode_row(rows, "read_normal");
}

void SQLiteStorageStreamReader::take_row(AheadCursor &)
{
    ahead_samples_.push_back(&ahead_->samples[ahead_row_]);
    ahead_infos_.push_back(&ahead_->infos[ahead_row_]);
    // Pointers into this batch are now with the caller, so it may not go back to the pool before
    // return_loan.
    ahead_lent_ = true;
}

// Prefers connections of the thread's own, which is possible in RowID order, and otherwise lets
// the thread use the reader's cursor. It is called with the files' locks held and the cursor
// standing on the next row, and the first row read ahead is that row.
void SQLiteStorageStreamReader::start_reading_ahead()
{
    if (row_order_) {
        // Each file from the row its statement stands on to the bound the statement was given,
        // through connections of the thread's own.
        const int rowid_column = static_cast<int>(fields_->fields().size());
        std::vector<RowPrefetcher::Range> ranges;
        bool usable = true;
        for (auto &row : rows_.iterators()) {
            File *file = row->statement() != nullptr ? file_of(*row) : nullptr;
            const char *path = file != nullptr ? sqlite3_db_filename(file->database, "main") : nullptr;
            // SQLite gives no name for a database that is not a file on disk, and such a database
            // cannot be opened a second time by its path.
            if (path == nullptr || *path == '\0') {
                usable = false;
                break;
            }
            if (row->status() != SQLITE_ROW) continue;  // no rows left in this file
            const int64_t rowid = sqlite3_column_int64(row->statement(), rowid_column);
            // requery has set the file's low and high, so the far bound is the one the cursor
            // itself was reading towards.
            ranges.push_back({path, reverse_ ? file->low : rowid, reverse_ ? rowid : file->high});
        }
        // Each file read at once takes a descriptor: many files are read through the reader's own.
        if (usable && ranges.size() <= OWN_FILES_AT_MOST) {
            try {
                prefetcher_ = std::make_unique<RowPrefetcher>(
                        ranges, row_order_sql_, file_set_.user_data_fileset().property().sqlite_init_string(), reverse_,
                        *ahead_fields_, *pool_, timestamp_column_index_);
                ahead_own_files_ = true;
                // The reader's own statements leave their files alone meanwhile.
                for (auto &row : rows_.iterators()) {
                    // Their rows are not remembered: stop_reading_ahead places them anew from
                    // position_.
                    if (row->statement() != nullptr) row->reset();
                }
                return;
            } catch (const std::exception &e) {
                const std::string text = "reading ahead through files of its own failed; it goes on with the "
                                         "reader's files: " + std::string(e.what());
                // The failure is not passed on, because the second way below needs no further
                // connections.
                QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "read_normal", QEL_LOG_ANY_s, text.c_str());
            }
        }
    }
    // The statement starts again at the row it stood on: in RowID order up to (or down from) the
    // file's bound, sorted from that row's timestamp and RowID.
    RowPrefetcher::ResumeBounds resume = [this](size_t statement, int64_t timestamp, int64_t rowid) {
        if (!row_order_) return std::make_pair(timestamp, rowid);
        const File *file = file_of(*rows_.iterators()[statement]);
        if (reverse_) return std::make_pair(file != nullptr ? file->low : INT64_MIN, rowid);
        return std::make_pair(rowid, file != nullptr ? file->high : INT64_MAX);
    };
    // From here the thread moves rows_ itself, so the reader must not use the cursor until the
    // prefetcher is gone.
    prefetcher_ = std::make_unique<RowPrefetcher>(rows_, file_set_.user_data_fileset().connection_set().connections(),
                                                  *ahead_fields_, *pool_, timestamp_column_index_, std::move(resume),
                                                  !row_order_);
    ahead_own_files_ = false;
}

// Ends the thread and drops the rows it read that nobody took. `resync` asks for the own cursor to
// go on after the last row taken; callers that place the cursor themselves or destroy the reader
// pass false.
void SQLiteStorageStreamReader::stop_reading_ahead(bool resync)
{
    if (!prefetcher_) return;
    // The destructor waits for the thread, so the cursor and the pool are free to use after this
    // line.
    prefetcher_.reset();
    retire_ahead_batch();
    ahead_drained_ = false;
    const bool own_files = ahead_own_files_;
    ahead_own_files_ = false;
    // The reader's statements stood still meanwhile: they start again after the last row taken
    // (rows stored since included).
    if (resync && own_files) {
        // requery calls this method again, which then returns at once because prefetcher_ is
        // already empty. When the thread used the reader's cursor this step is left out, as that
        // cursor has moved along with it.
        requery(position_);
        take_position();
    }
}

// Parks a batch with rows on loan until return_loan and gives any other straight back to the pool.
// ahead_row_ starts again at 0 for the next one.
void SQLiteStorageStreamReader::retire_ahead_batch()
{
    if (!ahead_) return;
    if (ahead_lent_) {
        lent_batches_.push_back(std::move(ahead_));
    } else {
        pool_->give(std::move(ahead_));
    }
    ahead_.reset();
    ahead_lent_ = false;
    ahead_row_ = 0;
}

// Moves on to the next batch when the current one is used up. It loops because a batch may hold no
// row at all, only the end or an error.
bool SQLiteStorageStreamReader::ahead_at_end()
{
    for (;;) {
        if (ahead_ && ahead_row_ < ahead_->rows) return false;
        if (ahead_ && (ahead_->end || ahead_->error)) {
            // Tells read_normal to end reading ahead; next() must not be called again after this
            // batch.
            ahead_drained_ = true;
            if (ahead_->error) {
                std::exception_ptr error = ahead_->error;
                // Cleared before throwing, so that the failure is reported once.
                ahead_->error = nullptr;
                std::rethrow_exception(error);
            }
            return true;
        }
        retire_ahead_batch();
        ahead_ = prefetcher_->next();
        ahead_row_ = 0;
    }
}

template <typename Row>
void SQLiteStorageStreamReader::decode_row(Row &rows, const char *operation)
{
    provide_sample(samples_, used_, type_support_.get(), operation);
    infos_.push_back(DEFAULT_INFO);
    // used_ goes up before decoding starts, so a sample whose decoding fails is counted and
    // release_samples covers it.
    decode_columns(rows, *fields_, infos_.back(), &samples_[used_++], blob_, operation);
}

// Looks up the rows in the instance index and fetches each with a query of its own. Neither the
// cursor nor position_ moves, so normal reading goes on where it was. Without an index view the
// result is empty.
void SQLiteStorageStreamReader::read_history(std::vector<void *> &samples, std::vector<void *> &infos,
                                             const storage::SelectorState &selector)
{
    samples.clear();
    infos.clear();
    if (index_view_ == nullptr) return;
    const auto kind = timestamp_column_ == RECEPTION_COLUMN ? config::RECEPTION : config::SOURCE;
    const int64_t at = selector_nanoseconds(selector.end_time);
    const auto references = index_view_->historical_samples(table_name_, kind, at, 0);
    auto &files = *file_set_.metadata_file()->files_table();
    auto &connections = file_set_.user_data_fileset().connection_set();
    const size_t first = used_;
    try {
        for (const auto &reference : references) {
            // The index numbers files in the order the Files table registered them.
            const std::string file = files.file_name_by_index(static_cast<uint32_t>(reference.file_index));
            if (reference.file_index < 0 || file.empty()) {
                const std::string text = "instance history entry of table [" + table_name_ + "] names file index " +
                                         std::to_string(reference.file_index) +
                                         ", which the recording does not list; the instance is skipped";
                QEL_RECORDING_LOG(QEL_LOG_BIT_EXCEPTION, "read_history", QEL_LOG_ANY_s, text.c_str());
                // An entry with an unknown file costs only its own instance, while a row that
                // locate_data cannot find throws and ends the whole read.
                continue;
            }
            auto row = connections.locate_data(file, reference.data_ref.row_id(), reference.data_ref.timestamp(), kind,
                                               select_prefix_);
            decode_row(*row, "read_history");
        }
    } catch (...) {
        release_samples(first);
        throw;
    }
    hand_out(samples, infos);
    if ((routing::log::LogConfig::instance().verbosity() & 128) != 0 && !samples.empty()) {
        const std::string text = "Read " + std::to_string(samples.size()) + " samples as instance history\n";
        QEL_RECORDING_LOG(128, "read_history", QEL_LOG_ANY_s, text.c_str());
    }
}

// Hands out everything on loan since the last return_loan and not just the latest read: with 3
// decoded samples and 200 read ahead, the vectors get 203 entries and the ones read ahead start at
// index 3. The pointers are taken only now, after infos_ has stopped growing.
void SQLiteStorageStreamReader::hand_out(std::vector<void *> &samples, std::vector<void *> &infos)
{
    samples.resize(used_);
    infos.resize(used_);
    for (size_t k = 0; k < used_; ++k) {
        samples[k] = &samples_[k];
        infos[k] = &infos_[k];
    }
    samples.insert(samples.end(), ahead_samples_.begin(), ahead_samples_.end());
    infos.insert(infos.end(), ahead_infos_.begin(), ahead_infos_.end());
}

// Drops the samples from `from` on, keeping up to 4096 initialised ones as spares for
// provide_sample. Returning 10000 samples with `from` 0 finalises 5904 and keeps 4096. With `all`
// no spares are kept.
void SQLiteStorageStreamReader::release_samples(size_t from, bool all)
{
    used_ = std::min(used_, from);
    // At least `from` samples stay, since those before it are still on loan.
    const size_t keep = all ? from : std::max(from, std::min(samples_.size(), SPARE_SAMPLES));
    while (samples_.size() > keep) {
        if (DDS_DynamicDataTypeSupport_finalize_data(type_support_.get(), &samples_.back()) != DDS_RETCODE_OK)
            QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "return_loan", QEL_LOG_ANY_FAILURE_s, "finalize dynamic data sample");
        samples_.pop_back();
    }
    if (infos_.size() > from) infos_.resize(from);
}

// Ends the whole loan, whatever the two vectors contain, so no pointer handed out before may be
// used afterwards.
void SQLiteStorageStreamReader::return_loan(std::vector<void *> &samples, std::vector<void *> &infos)
{
    release_samples(0);
    ahead_samples_.clear();
    ahead_infos_.clear();
    for (auto &batch : lent_batches_) pool_->give(std::move(batch));
    lent_batches_.clear();
    // The current batch can still have rows to give; with the loan over, it may go to the pool
    // directly once it is used up.
    ahead_lent_ = false;
    samples.clear();
    infos.clear();
    // The cursor is asked only when it is neither in the thread's hands nor let go, as its state
    // means nothing otherwise.
    if (!prefetcher_ && !rows_let_go_ && rows_.at_end()) finished_ = true;
}

// Goes back to the start of the window, which forwards is begin_timestamp_ and not the jump
// position the reader was created with.
void SQLiteStorageStreamReader::reset()
{
    if (local_logging()) {
        const std::string text = "Resetting stream reader for table [" + table_name_ + "]";
        QEL_RECORDING_LOG(QEL_LOG_BIT_LOCAL, "reset", QEL_LOG_ANY_s, text.c_str());
    }
    position_ = begin_timestamp_;
    requery(reverse_ ? end_timestamp_ : begin_timestamp_);
    take_position();
}

// ---- the stream-info reader ----

SQLiteStorageStreamInfoReader::SQLiteStorageStreamInfoReader(storage::filesets::InputFileSetInstance &file_set,
                                                             config::SampleOrder order,
                                                             InstanceHistoryIndexInputView &index_view, int64_t begin,
                                                             int64_t end)
    : begin_timestamp_(begin),
      position_(begin),
      file_set_(file_set),
      sample_order_(order),
      timestamp_column_(order == config::SOURCE_TIMESTAMP ? SOURCE_COLUMN : RECEPTION_COLUMN),
      index_view_(index_view)
{
    DDS_TypeObjectFactory *factory = DDS_TypeObjectFactory_new();
    if (factory == nullptr)
        throw ServiceException("SQLiteStorageStreamInfoReader", QEL_LOG_CREATION_FAILURE_s, "type object factory");
    type_object_factory_.reset(factory, DDS_TypeObjectFactory_delete);
    auto &discovery = file_set_.discovery_file().connection();
    if (discovery.table_exists(PUBLICATION_TABLE)) {
        // The lower bound is a parameter, so that the same statement can be run again from another
        // position; the end of the window is fixed in the text.
        const std::string sql = select_text() + " WHERE " + timestamp_column_ + " >= ? AND " + timestamp_column_ +
                                " <= " + std::to_string(end) + " ORDER BY " + timestamp_column_ + ", RowID";
        discovery_query_ = std::make_unique<RowIterator>(sql, discovery, false, false);
    }
    // Without a publication table there is nothing to replay; the other methods that use the query
    // check for null.
    if (!discovery_query_) {
        finished_ = true;
        return;
    }
    discovery_query_->bind(1, begin);
    ++*discovery_query_;
    if (discovery_query_->status() != SQLITE_ROW) {
        QEL_RECORDING_LOG(QEL_LOG_BIT_LOCAL, "SQLiteStorageStreamInfoReader", RECORDER_LOG_SQLITE_NO_PUBLICATIONS_FOUND);
        finished_ = true;
    } else {
        next_timestamp_ = sqlite3_column_int64(discovery_query_->statement(), 0);
        position_ = next_timestamp_ + 1;
    }
    if (local_logging()) {
        const std::string text = "Created SQLiteStorageStreamInfoReader:\n    begin timestamp = " + seconds_text(begin) +
                                 "\n    end timestamp   = " + seconds_text(end) + "\n";
        QEL_RECORDING_LOG(QEL_LOG_BIT_LOCAL, "SQLiteStorageStreamInfoReader", QEL_LOG_ANY_s, text.c_str());
    }
}

SQLiteStorageStreamInfoReader::~SQLiteStorageStreamInfoReader()
{
    // Gathers every description still held, so that return_loan frees their type codes.
    std::vector<routing::StreamInfo *> loaned;
    lend(loaned, 0);
    return_loan(loaned);
}

// Columns are read by number elsewhere: 0 is the timestamp, 1 the valid flag, 2 the instance
// state, 5 the topic, 6 the type name and 7 the type. A changed order has to be followed there.
std::string SQLiteStorageStreamInfoReader::select_text() const
{
    return "SELECT " + timestamp_column_ +
           ", SampleInfo_valid_data, SampleInfo_instance_state, SampleInfo_instance_handle, "
           "SampleInfo_instance_handle_valid, PublicationData_topic_name, PublicationData_type_name, "
           "PublicationData_type FROM DCPSPublication";
}

// Turns one publication row into a stream description. Rows without valid data or of an instance
// that is not alive are passed over. A publication without a stored type is still added, just
// without a type representation, and `warn_without_type` decides whether that is logged.
void SQLiteStorageStreamInfoReader::add_stream_info(RowIterator &row, const char *operation, bool warn_without_type)
{
    sqlite3_stmt *statement = row.statement();
    if (sqlite3_column_int64(statement, 1) == 0 || sqlite3_column_int64(statement, 2) != DDS_ALIVE_INSTANCE_STATE)
        return;
    std::string topic;
    std::string type_name;
    row.get(5, topic);
    row.get(6, type_name);
    std::vector<unsigned char> type_bytes;
    get_column(row, 7, type_bytes);
    DDS_TypeCode *type = nullptr;
    if (!type_bytes.empty()) {
        DDS_TypeObject *object = DDS_TypeObjectFactory_create_typeobject_from_serialize_buffer(
                type_object_factory_.get(), reinterpret_cast<const char *>(type_bytes.data()),
                static_cast<DDS_UnsignedLong>(type_bytes.size()));
        if (object == nullptr)
            throw ServiceException(operation, QEL_LOG_CREATION_FAILURE_s, "TypeObject from serialized buffer");
        type = DDS_TypeObject_convert_to_typecode(object);
        // The type object is deleted before the result is checked, so it is freed when the
        // conversion fails as well.
        DDS_TypeObjectFactory_delete_typeobject(type_object_factory_.get(), object);
        if (type == nullptr) throw ServiceException(operation, QEL_LOG_CREATION_FAILURE_s, "TypeCode from TypeObject");
    } else if (warn_without_type) {
        QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, operation, RECORDER_LOG_SQLITE_NO_TYPE_INFO_ss, topic.c_str(),
                          type_name.c_str());
    }
    // Added only after the type has been converted, so a failure above leaves no half-filled
    // description behind.
    stream_infos_.emplace_back(topic, type_name);
    if (type != nullptr) {
        stream_infos_.back().type_info().type_representation_kind = QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE;
        // The description owns the type code from here until return_loan destroys it.
        stream_infos_.back().type_info().type_representation = type;
    }
}

// Lends the descriptions from index `from` on, so a read returns its own and not those of earlier
// reads still on loan.
void SQLiteStorageStreamInfoReader::lend(std::vector<routing::StreamInfo *> &stream_infos, size_t from)
{
    stream_infos.clear();
    for (size_t i = from; i < stream_infos_.size(); ++i) stream_infos.push_back(&stream_infos_[i]);
}

// Steps the discovery query and keeps next_timestamp_, position_ and finished_ in line with it.
void SQLiteStorageStreamInfoReader::step_window()
{
    ++*discovery_query_;
    if (discovery_query_->status() != SQLITE_ROW) {
        finished_ = true;
        next_timestamp_ = INT64_MAX;
        return;
    }
    next_timestamp_ = sqlite3_column_int64(discovery_query_->statement(), 0);
    position_ = next_timestamp_ + 1;
}

// Has three ways: the instance history, one query over a range when any sample state is asked for,
// and otherwise the running discovery query, read up to the end time.
void SQLiteStorageStreamInfoReader::read(std::vector<routing::StreamInfo *> &stream_infos,
                                         const storage::SelectorState &selector)
{
    stream_infos.clear();
    if (selector.instance_history > 0) {
        read_history(stream_infos, selector);
        return;
    }
    const int64_t limit = selector_nanoseconds(selector.end_time);
    if (selector.sample_state == DDS_ANY_SAMPLE_STATE) {
        const int64_t jump = selector_nanoseconds(selector.begin_time);
        read_in_range(stream_infos, jump, limit);
        // Without a begin time the range starts at 0, so everything up to the limit has been
        // delivered and the reader counts as finished.
        if (jump == 0) {
            finished_ = true;
            next_timestamp_ = INT64_MAX;
        }
        return;
    }
    if (!discovery_query_) return;
    if (discovery_query_->status() != SQLITE_ROW) {
        // Publications stored after the query ran out are found by running it again.
        if (!run_discovery_query(position_)) return;
    }
    const size_t first = stream_infos_.size();
    while (next_timestamp_ <= limit) {
        QEL_RECORDING_LOG(128, "read", RECORDER_LOG_REPLAY_TAKING_SAMPLE_TIMESTAMPS_sdddd, PUBLICATION_TABLE,
                          static_cast<long>(next_timestamp_ / NANOSECONDS), static_cast<int>(next_timestamp_ % NANOSECONDS),
                          static_cast<long>(limit / NANOSECONDS), static_cast<int>(limit % NANOSECONDS));
        add_stream_info(*discovery_query_, "read", true);
        step_window();
        // Needed besides the loop condition: at the end next_timestamp_ is INT64_MAX, and with a
        // limit of INT64_MAX the comparison would still hold.
        if (finished_) break;
    }
    lend(stream_infos, first);
}

// Runs a query of its own, so the running discovery query keeps its place.
void SQLiteStorageStreamInfoReader::read_in_range(std::vector<routing::StreamInfo *> &stream_infos, int64_t begin,
                                                  int64_t end)
{
    const size_t first = stream_infos_.size();
    const std::string sql = select_text() + " WHERE " + timestamp_column_ + " >= " + std::to_string(begin) + " AND " +
                            timestamp_column_ + " <= " + std::to_string(end) + " ORDER BY " + timestamp_column_ +
                            ", RowID";
    RowIterator row(sql, file_set_.discovery_file().connection(), true, true);
    for (; row.status() == SQLITE_ROW; ++row) add_stream_info(row, "read_in_range", false);
    lend(stream_infos, first);
}

// Fetches each row the index names by RowID and timestamp. A row that is not found is passed over,
// whereas the stream reader's history read throws in that case.
void SQLiteStorageStreamInfoReader::read_history(std::vector<routing::StreamInfo *> &stream_infos,
                                                 const storage::SelectorState &selector)
{
    const auto kind = sample_order_ == config::SOURCE_TIMESTAMP ? config::SOURCE : config::RECEPTION;
    const int64_t at = selector_nanoseconds(selector.end_time);
    const auto references =
            index_view_.historical_samples(PUBLICATION_TABLE, kind, at, selector_nanoseconds(selector.begin_time));
    const size_t first = stream_infos_.size();
    for (const auto &reference : references) {
        const std::string sql = select_text() + " WHERE RowId = " + std::to_string(reference.data_ref.row_id()) +
                                " AND " + timestamp_column_ + " = " + std::to_string(reference.data_ref.timestamp());
        RowIterator row(sql, file_set_.discovery_file().connection(), true, true);
        if (row.status() == SQLITE_ROW) add_stream_info(row, "read_history", false);
    }
    lend(stream_infos, first);
    next_timestamp_ = at - 1;
}

void SQLiteStorageStreamInfoReader::return_loan(std::vector<routing::StreamInfo *> &stream_infos)
{
    for (routing::StreamInfo *info : stream_infos) {
        auto *type = static_cast<DDS_TypeCode *>(info->type_info().type_representation);
        if (type != nullptr) QELCdrTypeCode_destroyTypeCode(type);
        // The pointers lead into stream_infos_, so clearing the type here keeps the second loop
        // from destroying it again.
        info->type_info().type_representation = nullptr;
    }
    stream_infos.clear();
    for (auto &info : stream_infos_) {
        // A description not handed back still owns its type code.
        auto *type = static_cast<DDS_TypeCode *>(info.type_info().type_representation);
        if (type != nullptr) QELCdrTypeCode_destroyTypeCode(type);
    }
    stream_infos_.clear();
    // The reader is finished only once the query has run out and the last descriptions have been
    // returned.
    if (discovery_query_ && discovery_query_->status() != SQLITE_ROW) finished_ = true;
}

void SQLiteStorageStreamInfoReader::reset()
{
    QEL_RECORDING_LOG(128, "reset", QEL_LOG_ANY_s, "Resetting discovery stream reader");
    position_ = begin_timestamp_;
    if (!discovery_query_) return;
    if (run_discovery_query(begin_timestamp_)) position_ = next_timestamp_ + 1;
}

// Runs the query again from a timestamp and returns whether it found a row. position_ is left to
// the caller: reset sets it itself, while a read moves it in step_window.
bool SQLiteStorageStreamInfoReader::run_discovery_query(int64_t from)
{
    discovery_query_->reset();
    discovery_query_->bind(1, from);
    ++*discovery_query_;
    if (discovery_query_->status() != SQLITE_ROW) {
        finished_ = true;
        next_timestamp_ = INT64_MAX;
        return false;
    }
    next_timestamp_ = sqlite3_column_int64(discovery_query_->statement(), 0);
    finished_ = false;
    return true;
}

// Takes the earliest publication, or the earliest time in the files table if there is no
// publication table. MIN gives one row even for an empty table; its NULL is read as 0.
int64_t SQLiteStorageStreamInfoReader::service_start_time()
{
    auto &discovery = file_set_.discovery_file().connection();
    if (discovery.table_exists(PUBLICATION_TABLE)) {
        RowIterator row("SELECT MIN(" + timestamp_column_ + ") FROM DCPSPublication", discovery, true, true);
        return row.status() == SQLITE_ROW ? sqlite3_column_int64(row.statement(), 0) : 0;
    }
    auto &metadata = *file_set_.metadata_file();
    const char *column = sample_order_ == config::SOURCE_TIMESTAMP ? "min_source_timestamp" : "min_reception_timestamp";
    RowIterator row(std::string("SELECT MIN(") + column + ") FROM " + sql_identifier(metadata.files_table()->table_name()),
                    metadata.connection(), true, true);
    return row.status() == SQLITE_ROW ? sqlite3_column_int64(row.statement(), 0) : 0;
}

int64_t SQLiteStorageStreamInfoReader::service_stop_time()
{
    auto &metadata = *file_set_.metadata_file();
    const char *column = sample_order_ == config::SOURCE_TIMESTAMP ? "max_source_timestamp" : "max_reception_timestamp";
    RowIterator row(std::string("SELECT MAX(") + column + ") FROM " + sql_identifier(metadata.files_table()->table_name()),
                    metadata.connection(), true, true);
    const int64_t stop = row.status() == SQLITE_ROW ? sqlite3_column_int64(row.statement(), 0) : 0;
    // 0 stands for no recorded end, which also covers the NULL of an empty table, and leaves the
    // window open at the top.
    return stop == 0 ? INT64_MAX : stop;
}

// ---- the storage reader ----

SQLiteStorageReader::SQLiteStorageReader(const config::StorageProperty &storage,
                                         storage::filesets::InputFileSetModel &model,
                                         config::TimeRangeProperty &time_range, const config::PlaybackProperty &playback)
    : storage_(storage), time_range_(time_range), playback_(playback)
{
    file_set_ = model.instantiate(model.find_file_set_version(), time_range_, playback_.sample_order,
                                  playback_.reverse_mode);
    metadata::VersionsTable &versions = file_set_->metadata_file()->versions_table();
    ComponentVersion table_names = versions.get_stored_version(TableNameBuilderFactory::COMPONENT_NAME);
    // A stored version of 0.0 is replaced by the current one, so that a table name builder is made
    // in either case.
    if (table_names.major_version() == 0 && table_names.minor_version() == 0)
        table_names = TableNameBuilderFactory::CURRENT_VERSION();
    table_names_ = std::make_unique<TableNameBuilderFactory>(table_names);
    auto &metadata = *file_set_->metadata_file();
    index_view_ = std::make_unique<InstanceHistoryIndexInputView>(metadata.instance_history_table(),
                                                                  metadata.instance_data_blocks_table());
    field_provider_version_ = versions.get_stored_version(FIELD_PROVIDER_COMPONENT);
    // Checked once here, before the version is used to create the column models of the streams.
    storage::FieldProviderFactory().verify_version(field_provider_version_);
    if (model.instance_history()) {
        const auto kind = playback_.sample_order == config::SOURCE_TIMESTAMP ? config::SOURCE : config::RECEPTION;
        // The index is built only if it is missing for the order being replayed; one for the other
        // kind of timestamp does not serve.
        if (!index_view_->historical_samples_available(kind)) {
            QEL_RECORDING_LOG(QEL_LOG_BIT_EXCEPTION, "SQLiteStorageReader", QEL_LOG_ANY_s,
                              "Instance index not found in database. Starting instance indexing process");
            try {
                file_set_->build_instance_index(kind);
            } catch (const std::exception &e) {
                // Replay goes on; the streams then have no instance history.
                const std::string text =
                        std::string("building the instance history index failed, replay goes on without instance "
                                    "history: ") +
                        e.what();
                QEL_RECORDING_LOG(QEL_LOG_BIT_EXCEPTION, "SQLiteStorageReader", QEL_LOG_ANY_s, text.c_str());
            }
        }
    }
}

SQLiteStorageReader::~SQLiteStorageReader() = default;

// The reader refers to this object's file set and index view, so it has to be given back through
// delete_stream_info_reader before the storage reader goes.
storage::StorageStreamInfoReader *SQLiteStorageReader::create_stream_info_reader(const storage::PropertyMap &properties)
{
    const int64_t begin = get_from_properties<long>(properties, START_TIMESTAMP);
    const int64_t end = get_from_properties<long>(properties, END_TIMESTAMP);
    return new SQLiteStorageStreamInfoReader(*file_set_, playback_.sample_order, *index_view_, begin, end);
}

void SQLiteStorageReader::delete_stream_info_reader(storage::StorageStreamInfoReader *reader) { delete reader; }

storage::StorageStreamReader *SQLiteStorageReader::create_stream_reader(const routing::StreamInfo &stream_info,
                                                                        const storage::PropertyMap &properties)
{
    const int domain_id = get_from_properties<int>(properties, DOMAIN_ID);
    SQLiteStorageStreamReader::Window window;
    window.begin = get_from_properties<long>(properties, START_TIMESTAMP);
    window.end = get_from_properties<long>(properties, END_TIMESTAMP);
    window.jump = get_from_properties<long>(properties, JUMP_TIMESTAMP);
    // The property is read as a number: any value but 0 means backwards.
    window.reverse = get_from_properties<long>(properties, REVERSE_MODE) != 0;
    const storage::EStorageFormat format = storage_.input_file_set.storage_format();
    std::shared_ptr<storage::FieldProvider> fields(
            storage::FieldProviderFactory().create(field_provider_version_, stream_info, format));
    const std::string table = file_set_->metadata_file()->user_data_tables().lookup(
            stream_info.stream_name(), domain_id, table_names_->create().build(stream_info.stream_name(), domain_id));
    // A column model of its own for reading ahead: a model keeps decoding state.
    std::shared_ptr<storage::FieldProvider> ahead_fields(
            storage::FieldProviderFactory().create(field_provider_version_, stream_info, format));
    // As with the stream-info reader, the file set and the index view are only referred to, while
    // the two column models are shared with the new reader.
    return new SQLiteStorageStreamReader(stream_info, format, fields, table, *file_set_, playback_.sample_order,
                                         window, index_view_.get(), ahead_fields);
}

void SQLiteStorageReader::delete_stream_reader(storage::StorageStreamReader *reader) { delete reader; }

}  // namespace qel::recording::sqlite
