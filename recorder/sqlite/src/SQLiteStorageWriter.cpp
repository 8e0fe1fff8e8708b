#include "qel/recording/sqlite/SQLiteStorageWriter.hpp"

#include <sqlite3.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qel/recording/storage/StorageProperties.hpp"
#include "qel/rodidave/CBoundary.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/core/ntp_time.h"
#include "vesk/dds/builtin.h"
#include "vesk/types/typecode.h"

namespace qel::recording::sqlite {

using rodidave::ServiceException;
using rodidave::SQLiteConnection;
using storage::FieldModel;

// The rows of (part of) one batch, copied out of its samples: every column's value in statement
// order, byte and text values in one buffer, and the sample infos (the Files table's time ranges
// and the instance history index read them). Buffers are reused from batch to batch.
struct StoredRows {
    enum Kind : unsigned char { NUL, INT, BYTES, TEXT };
    struct Cell {
        Kind kind;
        int64_t value;  // the integer, or the offset of the bytes in `bytes`
        std::size_t size;
    };
    SQLiteStorageStreamWriter *writer = nullptr;
    uint64_t number = 0;  // the pipeline's count of buffers handed over, this one included
    std::vector<Cell> cells;
    std::vector<unsigned char> bytes;
    std::vector<DDS_SampleInfo> infos;

    std::size_t rows() const { return infos.size(); }
    void clear()
    {
        writer = nullptr;
        cells.clear();
        bytes.clear();
        infos.clear();
    }
    void add_bytes(Kind kind, const void *data, std::size_t size)
    {
        const auto offset = static_cast<int64_t>(bytes.size());
        if (size > 0) {
            const auto *first = static_cast<const unsigned char *>(data);
            bytes.insert(bytes.end(), first, first + size);
        }
        cells.push_back({kind, offset, size});
    }
};

// One thread that stores the rows the stream writers of one recording hand it, in the order they
// are handed over. At most PIPELINE_BUFFERS row buffers exist: being filled, waiting or being
// stored; a thread that needs one waits until one is free.
class StorePipeline {
public:
    StorePipeline() : worker_([this] { run(); }) {}
    ~StorePipeline()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }
    StorePipeline(const StorePipeline &) = delete;
    StorePipeline &operator=(const StorePipeline &) = delete;

    std::unique_ptr<StoredRows> acquire()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return outstanding_ < PIPELINE_BUFFERS; });
        ++outstanding_;
        if (spare_.empty()) return std::make_unique<StoredRows>();
        std::unique_ptr<StoredRows> rows = std::move(spare_.back());
        spare_.pop_back();
        return rows;
    }

    // Queues filled rows; empty ones go back at once.
    void submit(std::unique_ptr<StoredRows> rows)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (rows->rows() == 0) {
            recycle(std::move(rows));
        } else {
            rows->number = ++submitted_;
            queue_.push_back(std::move(rows));
        }
        changed_.notify_all();
    }

    // Until every buffer handed over before the call is stored (other streams may go on handing
    // buffers over meanwhile).
    void wait_stored()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t last = submitted_;
        changed_.wait(lock, [&] { return stored_ >= last; });
    }

private:
    void recycle(std::unique_ptr<StoredRows> rows)
    {
        rows->clear();
        // A buffer that once held a very large batch gives its memory back.
        if (rows->bytes.capacity() > 2 * PIPELINE_CHUNK_BYTES) rows->bytes.shrink_to_fit();
        spare_.push_back(std::move(rows));
        --outstanding_;
    }

    void run()
    {
        std::vector<std::unique_ptr<StoredRows>> batch;  // being stored
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            // The first waiting buffer with the buffers of the same stream queued right after it:
            // one transaction (a commit rewrites the table's last pages; fewer commits write less).
            SQLiteStorageStreamWriter *writer = queue_.front()->writer;
            while (!queue_.empty() && queue_.front()->writer == writer) {
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
            lock.unlock();
            // Logged as a failed store of the routing thread would be.
            rodidave::call_from_c_void(nullptr, "store", [&] { writer->store_rows(batch); });
            lock.lock();
            stored_ = batch.back()->number;  // buffers are stored in the order they were handed over
            for (auto &rows : batch) recycle(std::move(rows));
            batch.clear();
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<StoredRows>> queue_;
    std::vector<std::unique_ptr<StoredRows>> spare_;
    std::size_t outstanding_ = 0;
    uint64_t submitted_ = 0;  // buffers handed over
    uint64_t stored_ = 0;     // the number of the last buffer stored
    bool stopping_ = false;
    std::thread worker_;  // last: starts once the members above are made
};

namespace {

constexpr const char *DOMAIN_ID_PROPERTY = "qel.recording_service.domain_id";

constexpr QELLogMessageTemplate RECORDER_LOG_USER_DATA_DISABLED_s = {
    0x29040010, "Recording user data is disabled.\n%s"};

// The middleware's code for a type of a kind that has no keys.
constexpr DDS_ExceptionCode_t BAD_KIND = static_cast<DDS_ExceptionCode_t>(6);

bool keyed_type(const routing::StreamInfo &stream_info)
{
    const auto *tc = static_cast<const DDS_TypeCode *>(stream_info.type_info().type_representation);
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    const DDS_Boolean keyed = DDS_TypeCode_is_keyed(tc, &ex);
    if (ex == BAD_KIND) return false;
    if (ex != DDS_NO_EXCEPTION_CODE) {
        throw ServiceException("SQLiteStorageStreamWriter", QEL_LOG_ANY_FAILURE_ss, "get keyed type status for topic: ",
                               stream_info.stream_name());
    }
    return keyed != DDS_BOOLEAN_FALSE;
}

void check_bind(sqlite3_stmt *statement, int rc, int index)
{
    if (rc == SQLITE_OK) return;
    sqlite3 *db = sqlite3_db_handle(statement);
    const char *sql = sqlite3_sql(statement);
    throw SQLiteConnection::SQLiteBindException(rc, sqlite3_errmsg(db), sql != nullptr ? sql : "", index);
}

// Copies of the byte and text values of the row being bound, one reused buffer per column of the
// statement on this thread: SQLite binds them in place (its own copy of every such value costs an
// allocation, a free and its memory-statistics lock per column and row). They stay unchanged
// until the row has been stepped: the next row overwrites them.
std::vector<std::string> &row_values(std::size_t columns)
{
    thread_local std::vector<std::string> values;
    if (values.size() < columns) values.resize(columns);
    return values;
}

const char *keep(std::string &slot, const void *data, std::size_t size)
{
    slot.assign(static_cast<const char *>(data), size);
    return slot.data();
}

// Binds every column of one sample to the insert statement: columns whose value comes from the
// sample are NULL when the info carries no valid data, and so is an empty blob. Every column is
// bound (NULL included), so the bindings of the row before need no clearing.
void bind_row(sqlite3_stmt *statement, const SQLiteTable &table, void *sample, const DDS_SampleInfo &info)
{
    const auto &fields = table.field_provider()->fields();
    std::vector<std::string> &values = row_values(fields.size());
    int k = 1;
    for (const auto &field : fields) {
        const int index = k++;
        std::string &slot = values[static_cast<std::size_t>(index - 1)];
        if (!info.valid_data && field->valid_data_only()) {
            check_bind(statement, sqlite3_bind_null(statement, index), index);
            continue;
        }
        switch (field->kind()) {
        case storage::INT64:
            check_bind(statement, sqlite3_bind_int64(statement, index, field->get_int64_value(info, sample)), index);
            break;
        case storage::BLOB: {
            const FieldModel::Blob &blob = field->get_blob_value(info, sample);
            if (blob.empty()) {
                check_bind(statement, sqlite3_bind_null(statement, index), index);
                break;
            }
            check_bind(statement,
                       sqlite3_bind_blob64(statement, index, keep(slot, blob.data(), blob.size()), blob.size(),
                                           SQLITE_STATIC),
                       index);
            break;
        }
        case storage::LOCKED_BLOB: {
            const FieldModel::LockedBlob &blob = field->get_locked_blob_value(info, sample);
            check_bind(statement,
                       sqlite3_bind_blob(statement, index, blob.data(), static_cast<int>(blob.length()), SQLITE_STATIC),
                       index);
            break;
        }
        case storage::STRING: {
            const std::string &text = field->get_string_value(info, sample);
            check_bind(statement,
                       sqlite3_bind_text64(statement, index, keep(slot, text.data(), text.size()), text.size(),
                                           SQLITE_STATIC, SQLITE_UTF8),
                       index);
            break;
        }
        default:
            throw SQLiteTable::SQLiteTableException(table.table_name(), "Unsupported field type");
        }
    }
}

// Clears the statement for the next batch whatever happened to this one.
struct StatementReset {
    sqlite3_stmt *statement;
    ~StatementReset()
    {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
};

// The index entry of a row just inserted on the connection.
void note_index_update(SQLiteConnection &connection, const DDS_SampleInfo &info,
                       std::vector<InstanceHistoryIndexOutputView::Update> &updates)
{
    const int64_t row_id = sqlite3_last_insert_rowid(connection.database());
    if (row_id < 1) {
        throw ServiceException("indexed_bind_samples", QEL_LOG_ANY_s,
                               std::string(__FILE__) + ":" + std::to_string(__LINE__) +
                                       ": condition failed: inserted_row_id > 0");
    }
    InstanceHistoryIndexOutputView::Update update;
    const auto length = static_cast<size_t>(info.instance_handle.keyHash.length);
    std::memcpy(update.handle.data(), info.instance_handle.keyHash.value,
                length < update.handle.size() ? length : update.handle.size());
    update.reception_timestamp = DDS_Time_to_nanosecs(&info.reception_timestamp);
    update.source_timestamp = DDS_Time_to_nanosecs(&info.source_timestamp);
    update.row_id = row_id;
    updates.push_back(update);
}

// A SQLite failure of `operation` on `connection`: a StoreFault when the file cannot be written,
// else a ServiceException with SQLite's text.
[[noreturn]] void fail(SQLiteConnection &connection, const char *operation, const SQLiteConnection::SQLiteException &e)
{
    if (StoreFaults::file_fault(e.code())) throw StoreFault(operation, connection.file_name(), e.code(), e.message());
    throw ServiceException(operation, QEL_LOG_ANY_FAILURE_s, e.what());
}

// One transaction for the whole batch, one INSERT per sample. A failure rolls the batch back and
// is reported as a ServiceException from `operation`; so is a COMMIT that SQLite refuses. When the
// file cannot be written (a full disk, an I/O error), that exception is a StoreFault. With
// `index_updates`, it receives one entry per inserted row, to be indexed once the batch is
// committed (SQLite gives the row ids of a rolled-back batch again). `before_commit` runs once
// every row is inserted, before the COMMIT; its failure does not keep the batch from being
// committed and is returned, except a StoreFault: the batch is then rolled back and the fault
// thrown.
template <typename BindRow>
std::exception_ptr insert_rows(SQLiteConnection &connection, SQLiteTable &table, std::size_t count,
                               const BindRow &bind, const char *operation, const std::function<void()> &before_commit,
                               std::vector<InstanceHistoryIndexOutputView::Update> *index_updates = nullptr)
{
    if (index_updates != nullptr) index_updates->clear();
    try {
        connection.begin();
    } catch (const SQLiteConnection::SQLiteException &e) {
        fail(connection, operation, e);
    }
    SQLiteConnection::TransactionToken token(connection);
    try {
        const std::shared_ptr<sqlite3_stmt> statement = table.insert_statement();
        if (!statement) throw SQLiteTable::SQLiteTableException(table.table_name(), "no insert statement");
        StatementReset reset{statement.get()};
        // The connection's own lock, held for the batch (thirty-odd calls per row).
        const SQLiteConnection::Lock lock{connection};
        sqlite3_reset(statement.get());
        sqlite3_clear_bindings(statement.get());
        for (std::size_t i = 0; i < count; ++i) {
            const DDS_SampleInfo &info = bind(statement.get(), i);
            const int rc = sqlite3_step(statement.get());
            if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
                const char *sql = sqlite3_sql(statement.get());
                throw SQLiteConnection::SQLiteException(rc, sqlite3_errmsg(connection.database()),
                                                        sql != nullptr ? sql : "");
            }
            if (index_updates != nullptr) note_index_update(connection, info, *index_updates);
            sqlite3_reset(statement.get());
        }
    } catch (const SQLiteConnection::SQLiteBindException &e) {
        token.set_rollback();
        throw ServiceException(operation, QEL_LOG_ANY_FAILURE_s, e.what());
    } catch (const SQLiteConnection::SQLiteException &e) {
        token.set_rollback();
        fail(connection, operation, e);
    } catch (const std::exception &e) {
        token.set_rollback();
        throw ServiceException(operation, QEL_LOG_ANY_FAILURE_s, e.what());
    }
    std::exception_ptr before_commit_failure;
    try {
        before_commit();
    } catch (const StoreFault &) {
        if (index_updates != nullptr) index_updates->clear();
        token.set_rollback();
        throw;
    } catch (...) {
        before_commit_failure = std::current_exception();
    }
    // The token rolls back a batch whose COMMIT failed (unless SQLite already has).
    try {
        token.commit();
    } catch (const SQLiteConnection::SQLiteException &e) {
        if (index_updates != nullptr) index_updates->clear();
        fail(connection, operation, e);
    }
    return before_commit_failure;
}

std::exception_ptr insert_batch(SQLiteConnection &connection, SQLiteTable &table, const std::vector<void *> &samples,
                                const std::vector<void *> &infos, const char *operation,
                                const std::function<void()> &before_commit,
                                std::vector<InstanceHistoryIndexOutputView::Update> *index_updates = nullptr)
{
    const auto bind = [&](sqlite3_stmt *statement, std::size_t i) -> const DDS_SampleInfo & {
        if (i >= infos.size() || infos[i] == nullptr)
            throw SQLiteTable::SQLiteTableException(table.table_name(), "missing sample info");
        const auto &info = *static_cast<const DDS_SampleInfo *>(infos[i]);
        bind_row(statement, table, samples[i], info);
        return info;
    };
    return insert_rows(connection, table, samples.size(), bind, operation, before_commit, index_updates);
}

// Copies the column values of one sample, as bind_row would bind them, into `rows`.
void copy_row(StoredRows &rows, const SQLiteTable &table, void *sample, const DDS_SampleInfo &info)
{
    for (const auto &field : table.field_provider()->fields()) {
        if (!info.valid_data && field->valid_data_only()) {
            rows.cells.push_back({StoredRows::NUL, 0, 0});
            continue;
        }
        switch (field->kind()) {
        case storage::INT64:
            rows.cells.push_back({StoredRows::INT, field->get_int64_value(info, sample), 0});
            break;
        case storage::BLOB: {
            const FieldModel::Blob &blob = field->get_blob_value(info, sample);
            if (blob.empty()) {
                rows.cells.push_back({StoredRows::NUL, 0, 0});
            } else {
                rows.add_bytes(StoredRows::BYTES, blob.data(), blob.size());
            }
            break;
        }
        case storage::LOCKED_BLOB: {
            // Bound in place, a null pointer is NULL and anything else a blob, also an empty one.
            const FieldModel::LockedBlob &blob = field->get_locked_blob_value(info, sample);
            if (blob.data() == nullptr) {
                rows.cells.push_back({StoredRows::NUL, 0, 0});
            } else {
                rows.add_bytes(StoredRows::BYTES, blob.data(), static_cast<std::size_t>(blob.length()));
            }
            break;
        }
        case storage::STRING: {
            const std::string &text = field->get_string_value(info, sample);
            rows.add_bytes(StoredRows::TEXT, text.data(), text.size());
            break;
        }
        default:
            throw SQLiteTable::SQLiteTableException(table.table_name(), "Unsupported field type");
        }
    }
    rows.infos.push_back(info);
}

// Whether the file set stores; once it no longer does, the first stream to find out says so.
bool storing_enabled(OutputSQLiteUserDataFileSet &file_set)
{
    if (file_set.store_enabled()) return true;
    if (!file_set.disabled_logged_exchange()) {
        QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "validate_store_enable", RECORDER_LOG_USER_DATA_DISABLED_s,
                          "This can happen when a fileset has been exhausted (no more space available) or when "
                          "an exception has been thrown while rolling over to the next file.");
    }
    return false;
}

// Binds row `row` of `rows` (of `columns` columns each).
void bind_stored_row(sqlite3_stmt *statement, const StoredRows &rows, std::size_t columns, std::size_t row)
{
    static const unsigned char nothing = 0;
    const StoredRows::Cell *cell = rows.cells.data() + row * columns;
    for (std::size_t c = 0; c < columns; ++c, ++cell) {
        const int index = static_cast<int>(c) + 1;
        const unsigned char *data =
                cell->size > 0 ? rows.bytes.data() + static_cast<std::size_t>(cell->value) : &nothing;
        switch (cell->kind) {
        case StoredRows::NUL:
            check_bind(statement, sqlite3_bind_null(statement, index), index);
            break;
        case StoredRows::INT:
            check_bind(statement, sqlite3_bind_int64(statement, index, cell->value), index);
            break;
        case StoredRows::BYTES:
            check_bind(statement, sqlite3_bind_blob64(statement, index, data, cell->size, SQLITE_STATIC), index);
            break;
        case StoredRows::TEXT:
            check_bind(statement,
                       sqlite3_bind_text64(statement, index, reinterpret_cast<const char *>(data), cell->size,
                                           SQLITE_STATIC, SQLITE_UTF8),
                       index);
            break;
        }
    }
}

// Takes the batch's time range into the Files table of the metadata file. When that file cannot be
// written (its disk is full too), a StoreFault: the batch is not committed, since replay would
// not look for rows outside the listed ranges (the range is kept in memory and written with the
// next batch's). Other failures are thrown as they are.
void update_files_range(StoreFaults &faults, metadata::MetadataFile &metadata, const std::vector<void *> &infos)
{
    try {
        metadata.files_table()->update_min_max(infos);
    } catch (const SQLiteConnection::SQLiteException &e) {
        if (!StoreFaults::file_fault(e.code())) throw;
        throw StoreFault("update_min_max", metadata.connection().file_name(), e.code(), e.message());
    }
    faults.stored(metadata.connection().file_name());
}

// Indexes a committed batch. The rows are stored whatever happens here: a failure is logged, not
// reported as a failed batch.
void index_batch(InstanceHistoryIndexOutputView &view, const std::vector<InstanceHistoryIndexOutputView::Update> &updates,
                 const char *operation)
{
    try {
        view.instance_updates(updates);
    } catch (const std::exception &e) {
        QEL_RECORDING_LOG(QEL_LOG_BIT_EXCEPTION, operation, QEL_LOG_ANY_FAILURE_s,
                          (std::string("instance history index of a stored batch of table ") + view.table_name() +
                           ": " + e.what())
                                  .c_str());
    }
}

// Writes the index that a writer being destroyed still holds in memory; a failure is logged.
void store_index(InstanceHistoryIndexOutputView &view, const char *operation)
{
    try {
        view.store();
    } catch (const std::exception &e) {
        QEL_RECORDING_LOG(QEL_LOG_BIT_EXCEPTION, operation, QEL_LOG_ANY_FAILURE_s, e.what());
    }
}

}  // namespace

// ---- stream writer --------------------------------------------------------------------------------

SQLiteStorageStreamWriter::SQLiteStorageStreamWriter(const routing::StreamInfo &stream_info, int domain_id,
                                                     const config::InstanceIndexingProperty &indexing,
                                                     const std::shared_ptr<SQLiteStorageGuard> &guard,
                                                     OutputSQLiteUserDataFileSet &file_set,
                                                     metadata::MetadataFile &metadata,
                                                     const std::shared_ptr<storage::FieldProvider> &fields,
                                                     TableNameBuilderFactory &table_names,
                                                     std::shared_ptr<StorePipeline> pipeline)
    : stream_info_(stream_info),
      guard_(guard),
      file_set_(file_set),
      metadata_(metadata),
      indexing_(indexing.enabled),
      pipeline_(std::move(pipeline))
{
    keyed_ = keyed_type(stream_info);
    std::lock_guard<std::mutex> lock(guard_->mutex());
    const std::string name = metadata_.user_data_tables().assign(
            stream_info.stream_name(), domain_id, table_names.create().build(stream_info.stream_name(), domain_id));
    table_ = std::make_unique<SQLiteTable>(name, file_set_, fields);
    file_set_.add_rollover_listener(table_.get());
    if (!keyed_ || !indexing_) {
        indexing_ = false;
        return;
    }
    try {
        // Files are numbered as the Files table registers them, also for a stream first stored
        // after a rollover.
        metadata::FilesTable_1_0 *files = metadata_.files_table().get();
        index_view_ = std::make_shared<InstanceHistoryIndexOutputView>(
                indexing.timestamps, metadata_.instance_history_table(), metadata_.instance_data_blocks_table(), name,
                file_set_.current_file_name(),
                [files](const std::string &file_name) { return files->file_index(file_name); });
        file_set_.add_rollover_listener(index_view_.get());
    } catch (...) {
        file_set_.remove_rollover_listener(*table_);
        throw;
    }
}

SQLiteStorageStreamWriter::~SQLiteStorageStreamWriter()
{
    if (pipeline_) pipeline_->wait_stored();
    {
        std::lock_guard<std::mutex> lock(guard_->mutex());
        file_set_.remove_rollover_listener(*table_);
        if (index_view_) {
            file_set_.remove_rollover_listener(*index_view_);
            store_index(*index_view_, "~SQLiteStorageStreamWriter");
        }
    }
    index_view_.reset();
    table_.reset();
}

void SQLiteStorageStreamWriter::store(const std::vector<void *> &samples, const std::vector<void *> &infos)
{
    if (pipeline_) {
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (i >= infos.size() || infos[i] == nullptr)
                throw ServiceException("bind_samples", QEL_LOG_ANY_FAILURE_s,
                                       table_->table_name() + ": missing sample info");
        }
        std::size_t i = 0;
        while (i < samples.size()) {
            std::unique_ptr<StoredRows> rows = pipeline_->acquire();
            rows->writer = this;
            try {
                do {
                    copy_row(*rows, *table_, samples[i], *static_cast<const DDS_SampleInfo *>(infos[i]));
                    ++i;
                } while (i < samples.size() && rows->bytes.size() < PIPELINE_CHUNK_BYTES);
            } catch (...) {
                // The rows copied before go on (without the cells of the row that failed); the
                // batch's rest is not stored.
                rows->cells.resize(rows->rows() * table_->field_provider()->fields().size());
                pipeline_->submit(std::move(rows));
                throw;
            }
            pipeline_->submit(std::move(rows));
        }
        return;
    }
    if (!storing_enabled(file_set_)) return;
    std::lock_guard<std::mutex> lock(guard_->mutex());
    // The Files table takes the batch's time range after its rows are inserted and before they are
    // committed: a recorder killed at any moment (also right after a rollover) leaves every
    // committed row inside the range of a listed file, where replay looks for it. Only a COMMIT
    // that fails after that widens a range needlessly. The batch is committed also when the Files
    // table cannot be written, and that failure is reported after; but not when the metadata file
    // cannot be written at all (a full disk): replay would never read the batch.
    StoreFaults &faults = guard_->faults();
    const auto update_files = [&] { update_files_range(faults, metadata_, infos); };
    std::exception_ptr files_failure;
    try {
        files_failure = insert_batch(file_set_.connection(), *table_, samples, infos,
                                     indexing_ ? "indexed_bind_samples" : "bind_samples", update_files,
                                     indexing_ ? &index_updates_ : nullptr);
    } catch (const StoreFault &fault) {
        // Reported once, then now and then with the count of samples not stored.
        faults.failed(fault.file(), fault.reason(), samples.size());
        return;
    }
    faults.stored(file_set_.connection().file_name());
    if (indexing_) index_batch(*index_view_, index_updates_, "indexed_bind_samples");
    if (files_failure) std::rethrow_exception(files_failure);
}

void SQLiteStorageStreamWriter::store_rows(const std::vector<std::unique_ptr<StoredRows>> &buffers)
{
    if (!storing_enabled(file_set_)) return;
    std::lock_guard<std::mutex> lock(guard_->mutex());
    const std::size_t columns = table_->field_provider()->fields().size();
    std::size_t count = 0;
    for (const auto &rows : buffers) count += rows->rows();
    // The rows are bound in order, buffer after buffer.
    std::size_t buffer = 0;
    std::size_t first = 0;  // the index of the buffer's first row in the transaction
    const auto bind = [&](sqlite3_stmt *statement, std::size_t i) -> const DDS_SampleInfo & {
        while (i - first >= buffers[buffer]->rows()) first += buffers[buffer++]->rows();
        bind_stored_row(statement, *buffers[buffer], columns, i - first);
        return buffers[buffer]->infos[i - first];
    };
    // As in store: the time range goes into the Files table before the COMMIT.
    StoreFaults &faults = guard_->faults();
    const auto update_files = [&] {
        info_pointers_.clear();
        for (const auto &rows : buffers) {
            for (const DDS_SampleInfo &info : rows->infos) info_pointers_.push_back(const_cast<DDS_SampleInfo *>(&info));
        }
        update_files_range(faults, metadata_, info_pointers_);
    };
    std::exception_ptr files_failure;
    try {
        files_failure = insert_rows(file_set_.connection(), *table_, count, bind,
                                    indexing_ ? "indexed_bind_samples" : "bind_samples", update_files,
                                    indexing_ ? &index_updates_ : nullptr);
    } catch (const StoreFault &fault) {
        faults.failed(fault.file(), fault.reason(), count);
        return;
    }
    faults.stored(file_set_.connection().file_name());
    if (indexing_) index_batch(*index_view_, index_updates_, "indexed_bind_samples");
    if (files_failure) std::rethrow_exception(files_failure);
}

// ---- discovery writers ---------------------------------------------------------------------------

namespace {

DDS_ReturnCode_t initialize_record(DDS_ParticipantBuiltinTopicData *r) { return DDS_ParticipantBuiltinTopicData_initialize(r); }
DDS_ReturnCode_t initialize_record(DDS_PublicationBuiltinTopicData *r) { return DDS_PublicationBuiltinTopicData_initialize(r); }
DDS_ReturnCode_t initialize_record(DDS_SubscriptionBuiltinTopicData *r) { return DDS_SubscriptionBuiltinTopicData_initialize(r); }
void finalize_record(DDS_ParticipantBuiltinTopicData *r) { DDS_ParticipantBuiltinTopicData_finalize(r); }
void finalize_record(DDS_PublicationBuiltinTopicData *r) { DDS_PublicationBuiltinTopicData_finalize(r); }
void finalize_record(DDS_SubscriptionBuiltinTopicData *r) { DDS_SubscriptionBuiltinTopicData_finalize(r); }

}  // namespace

template <typename Base>
SQLiteDiscoveryStorageWriter<Base>::SQLiteDiscoveryStorageWriter(const std::string &topic_name,
                                                                 const storage::EStorageFormat &format,
                                                                 const std::shared_ptr<SQLiteStorageGuard> &guard,
                                                                 rodidave::AbstractSQLiteObject &database)
    : guard_(guard), database_(database)
{
    // The discovery column lists depend on the topic only.
    routing::StreamInfo stream(topic_name, "");
    stream.type_info().type_representation = const_cast<DDS_TypeCode *>(&DDS_g_tc_null);
    const std::shared_ptr<storage::FieldProvider> fields(storage::FieldProviderFactory().create(stream, format));
    const std::string name = TableNameBuilderFactory().create_discovery().build(topic_name, 0);
    std::lock_guard<std::mutex> lock(guard_->mutex());
    table_ = std::make_unique<SQLiteTable>(name, database_, fields);
}

template <typename Base>
SQLiteDiscoveryStorageWriter<Base>::~SQLiteDiscoveryStorageWriter()
{
    {
        std::lock_guard<std::mutex> lock(guard_->mutex());
        table_.reset();
    }
    for (Record &record : key_only_records_) finalize_record(&record);
}

template <typename Base>
typename SQLiteDiscoveryStorageWriter<Base>::Record &
SQLiteDiscoveryStorageWriter<Base>::key_only_record(std::size_t index, const Info &info)
{
    while (key_only_records_.size() <= index) {
        key_only_records_.emplace_back();
        if (initialize_record(&key_only_records_.back()) != DDS_RETCODE_OK) {
            key_only_records_.pop_back();
            throw ServiceException("store", QEL_LOG_INIT_FAILURE_s, "key-only discovery record");
        }
    }
    Record &record = key_only_records_[index];
    DDS_GUID_t guid = DDS_GUID_UNKNOWN;
    DDS_GUID_from_instance_handle(&guid, &info.native().instance_handle);
    DDS_BuiltinTopicKey_from_guid(&record.key, &guid);
    return record;
}

template <typename Base>
void SQLiteDiscoveryStorageWriter<Base>::store(const std::vector<Data *> &samples, const std::vector<Info *> &infos)
{
    // The class API's data and info objects have the layout of the C records the columns read.
    // An entry without a sample (a discovered entity disposed or gone) is stored as a row of its
    // key, its sample info (times, instance state, no valid data) and default values, so that a
    // reader of the recording learns when the entity ended.
    samples_.clear();
    infos_.clear();
    std::size_t key_only = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        Info *info = i < infos.size() ? infos[i] : nullptr;
        if (samples[i] == nullptr && info != nullptr) {  // a missing info fails the batch below
            samples_.push_back(&key_only_record(key_only++, *info));
        } else {
            samples_.push_back(samples[i]);
        }
        infos_.push_back(info);
    }
    if (samples_.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(guard_->mutex());
    StoreFaults &faults = guard_->faults();
    try {
        insert_batch(database_.connection(), *table_, samples_, infos_, "store", [] {},
                     index_view_ ? &index_updates_ : nullptr);
    } catch (const StoreFault &fault) {
        faults.failed(fault.file(), fault.reason(), samples_.size());
        return;
    }
    faults.stored(database_.connection().file_name());
    if (index_view_) index_batch(*index_view_, index_updates_, "store");
}

template class SQLiteDiscoveryStorageWriter<storage::ParticipantStreamWriter>;
template class SQLiteDiscoveryStorageWriter<storage::PublicationStreamWriter>;
template class SQLiteDiscoveryStorageWriter<storage::SubscriptionStreamWriter>;

SQLiteParticipantStorageWriter::~SQLiteParticipantStorageWriter() = default;
SQLitePublicationStorageWriter::SQLitePublicationStorageWriter(const std::string &topic_name,
                                                               const storage::EStorageFormat &format,
                                                               const std::shared_ptr<SQLiteStorageGuard> &guard,
                                                               rodidave::AbstractSQLiteObject &database,
                                                               const config::InstanceIndexingProperty &indexing,
                                                               metadata::MetadataFile &metadata)
    : SQLiteDiscoveryStorageWriter(topic_name, format, guard, database)
{
    if (!indexing.enabled) return;
    std::lock_guard<std::mutex> lock(guard_->mutex());
    index_view_ = std::make_shared<InstanceHistoryIndexOutputView>(
            indexing.timestamps, metadata.instance_history_table(), metadata.instance_data_blocks_table(),
            table().table_name(), "discovery");
}

SQLitePublicationStorageWriter::~SQLitePublicationStorageWriter()
{
    if (!index_view_) return;
    std::lock_guard<std::mutex> lock(guard_->mutex());
    store_index(*index_view_, "~SQLitePublicationStorageWriter");
}
SQLiteSubscriptionStorageWriter::~SQLiteSubscriptionStorageWriter() = default;

// ---- storage writer -------------------------------------------------------------------------------

SQLiteStorageWriter::SQLiteStorageWriter(storage::EStorageFormat format, const std::shared_ptr<SQLiteStorageGuard> &guard,
                                         storage::filesets::OutputFileSetModel &model,
                                         config::InstanceIndexingProperty indexing)
    : format_(std::move(format)), guard_(guard)
{
    file_set_ = std::make_shared<storage::filesets::OutputFileSetInstance>(model);
    indexing_ = indexing;
    metadata::VersionsTable &versions = file_set_->metadata_file().versions_table();
    const storage::FieldProviderFactory fields;
    versions.store_version(fields.name(), fields.version());
    const TableNameBuilderFactory table_names;
    versions.store_version(TableNameBuilderFactory::COMPONENT_NAME, table_names.version());
    versions.store_version(model.name(), model.version());
    const metadata::TablesFactory tables;
    versions.store_version(tables.files_component().name(), tables.files_component().version());
}

SQLiteStorageWriter::~SQLiteStorageWriter()
{
    pipeline_.reset();
    file_set_.reset();
}

void SQLiteStorageWriter::pipeline_stores()
{
    if (!pipeline_) pipeline_ = std::make_shared<StorePipeline>();
}

void SQLiteStorageWriter::wait_stored()
{
    if (pipeline_) pipeline_->wait_stored();
}

storage::StorageStreamWriter *SQLiteStorageWriter::create_stream_writer(const routing::StreamInfo &stream_info,
                                                                        const storage::PropertyMap &properties)
{
    if (stream_info.type_info().type_representation == nullptr) {
        const char *type_name = stream_info.type_info().type_name();
        throw ServiceException("create_stream_writer", QEL_LOG_ANY_FAILURE_ss, "no type representation for type: ",
                               type_name != nullptr ? type_name : "");
    }
    const int domain_id = get_from_properties<int>(properties, DOMAIN_ID_PROPERTY);
    const std::shared_ptr<storage::FieldProvider> fields(storage::FieldProviderFactory().create(stream_info, format_));
    TableNameBuilderFactory table_names;
    return new SQLiteStorageStreamWriter(stream_info, domain_id, indexing_, guard_, file_set_->user_data_file_set(),
                                         file_set_->metadata_file(), fields, table_names, pipeline_);
}

storage::StorageStreamWriter *SQLiteStorageWriter::create_participant_writer()
{
    return new SQLiteParticipantStorageWriter(DDS_PARTICIPANT_TOPIC_NAME, format_, guard_, file_set_->discovery_file());
}

storage::StorageStreamWriter *SQLiteStorageWriter::create_publication_writer()
{
    return new SQLitePublicationStorageWriter(DDS_PUBLICATION_TOPIC_NAME, format_, guard_, file_set_->discovery_file(),
                                              indexing_, file_set_->metadata_file());
}

storage::StorageStreamWriter *SQLiteStorageWriter::create_subscription_writer()
{
    return new SQLiteSubscriptionStorageWriter(DDS_SUBSCRIPTION_TOPIC_NAME, format_, guard_, file_set_->discovery_file());
}

void SQLiteStorageWriter::delete_stream_writer(storage::StorageStreamWriter *writer)
{
    delete writer;
}

}  // namespace qel::recording::sqlite
