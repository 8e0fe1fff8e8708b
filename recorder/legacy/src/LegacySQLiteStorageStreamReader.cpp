/*
 * Replays the recorded samples of one stream in time order, merging the rows of all its tables.
 * Each table runs its own query, sorted by timestamp, and keeps one current row; the collection
 * repeatedly picks the earliest of these rows, copies it into a slot and advances that table.
 * Slots are lent to the caller as pointers until return_loan, after which later reads overwrite
 * them. The stream reader on top rejects selectors with a begin time and passes the rest on.
 */
#include "qel/recording/legacy/LegacySQLiteStorageStreamReader.hpp"

#include <limits>

#include "LegacyQueries.hpp"
#include "qel/recording/legacy/FieldProvider500.hpp"
#include "qel/recording/legacy/FieldProvider51Plus.hpp"
#include "qel/rodidave/SQLiteConnection.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"

namespace qel::recording::legacy {

using rodidave::ServiceException;
using storage::FieldModel;

namespace {

// Marks a table with no row left; as the limit of a read it stands for no upper bound.
constexpr int64_t NO_TIME = std::numeric_limits<int64_t>::max();

// Nanoseconds of a DDS time; a negative or overflowing time gives `otherwise`.
int64_t nanoseconds_or(const DDS_Time_t &time, int64_t otherwise)
{
    // Tested before the sum because nanosec could lift a negative time above zero: -1 s with
    // 2000000000 ns would come out as 1000000000.
    if (time.sec < 0) return otherwise;
    const int64_t value = saturating_add(saturating_multiply(time.sec, 1000000000), time.nanosec);
    return value < 0 || value == NO_TIME ? otherwise : value;
}

const DDS_TypeCode *stream_type(const routing::StreamInfo &stream)
{
    return static_cast<const DDS_TypeCode *>(stream.type_info().type_representation);
}

}  // namespace

// ---- LegacyTable ----

LegacyTable::LegacyTable(int64_t begin, int64_t end, const std::string &table_name, const routing::StreamInfo &stream,
                         const storage::EStorageFormat &format, LegacyFileSet &file_set)
    : table_name_(table_name),
      begin_(begin),
      end_(end),
      file_set_(file_set),
      rows_(file_set.connection_set.connections()),
      format_(format)
{
    // The type is null when the info reader announced the stream without one. Then support stays
    // null and the table is refused here, before any row is read.
    const DDS_TypeCode *type = stream_type(stream);
    DDS_DynamicDataTypeSupport *support = nullptr;
    if (type != nullptr) {
        const DDS_DynamicDataTypeProperty_t property = DDS_DYNAMIC_DATA_TYPE_PROPERTY_DEFAULT;
        support = DDS_DynamicDataTypeSupport_new(type, &property);
    }
    if (support == nullptr)
        throw ServiceException("LegacyTable", QEL_LOG_INIT_FAILURE_s, "dynamic data type support instance");
    // From here the instance is released together with its deleter, even if building the
    // deserializer below throws.
    type_support_.reset(support, DDS_DynamicDataTypeSupport_delete);
    deserializer_ = std::make_unique<TypeDeserializer>(format, type, table_name, file_set.schema_cache);
}

LegacyTable::~LegacyTable() = default;

// Selects the provider's fields in their own order, so result column i belongs to fields()[i];
// column_index and take both depend on that. The trailing space lets the subclasses append their
// WHERE clause directly.
std::string LegacyTable::statement_for_table(const std::string &table) const
{
    std::string sql = "SELECT ";
    bool first = true;
    for (const auto &field : provider_->fields()) {
        if (!first) sql += ",";
        sql += rodidave::sql_identifier(field->name());
        first = false;
    }
    return sql + " FROM " + rodidave::sql_identifier(table) + " ";
}

// Second half of construction. It cannot be part of the constructor, because the provider is built
// from this table's deserializer and because prepare calls statement and row_timestamp, which only
// the finished subclass supplies. No row may be read before this call.
void LegacyTable::start(std::shared_ptr<storage::FieldProvider> provider)
{
    provider_ = std::move(provider);
    base_statement_ = statement_for_table(table_name_);
    prepare();
}

// Runs the query from the beginning and loads the time of its first row, so a reset brings back
// rows that were already consumed.
void LegacyTable::prepare()
{
    rows_.iterators().clear();
    rows_.set_statement(statement(), true, true);
    current_timestamp_ = rows_.at_end() ? NO_TIME : row_timestamp();
}

void LegacyTable::reset() { prepare(); }

// Returns -1 for a column the provider does not have, which column_int64 turns into 0, the same
// value as for NULL.
int LegacyTable::column_index(const std::string &name) const
{
    const auto &fields = provider_->fields();
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i]->name() == name) return static_cast<int>(i);
    return -1;
}

int64_t LegacyTable::column_int64(int index) const
{
    if (index < 0 || rows_.is_null(index)) return 0;
    int64_t value = 0;
    rows_.get(index, value);
    return value;
}

// Moves the row and refreshes current_timestamp_ together, because the collection's merge compares
// that stored time and not the row itself. The table must not be at its end.
int64_t LegacyTable::advance_timestamp()
{
    ++rows_;
    current_timestamp_ = rows_.at_end() ? NO_TIME : row_timestamp();
    return current_timestamp_;
}

// Copies the current row without moving on; the caller advances afterwards.
void LegacyTable::take(DDS_DynamicData &sample, DDS_SampleInfo &info)
{
    const auto &fields = provider_->fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const int column = static_cast<int>(i);
        // A NULL column calls no setter, so its target keeps the default that slot() gave it.
        if (rows_.is_null(column)) continue;
        const FieldModel &field = *fields[i];
        switch (field.kind()) {
        case storage::INT64: {
            int64_t value = 0;
            rows_.get(column, value);
            field.set_int64_value(info, &sample, value);
            break;
        }
        case storage::DOUBLE: {
            double value = 0;
            rows_.get(column, value);
            field.set_double_value(info, &sample, value);
            break;
        }
        case storage::BLOB:
            // The buffers are members reused from row to row, so each is emptied before the next
            // fetch.
            blob_.clear();
            rows_.get(column, blob_);
            field.set_blob_value(info, &sample, blob_);
            break;
        case storage::LOCKED_BLOB:
            locked_.reset(nullptr, 0);
            rows_.get(column, locked_);
            field.set_locked_blob_value(info, &sample, locked_);
            break;
        case storage::STRING:
            text_.clear();
            rows_.get(column, text_);
            field.set_string_value(info, &sample, text_);
            break;
        case storage::WSTRING:
            wide_.clear();
            rows_.get(column, wide_);
            field.set_wstring_value(info, &sample, wide_);
            break;
        default:
            throw ServiceException("read", RECORDER_LOG_SQLITE_UNSUPPORTED_FIELD_TYPE_d, static_cast<int>(field.kind()));
        }
    }
    // Legacy layouts have no column of their own for the handle's validity: it follows the handle.
    info.instance_handle_valid = info.instance_handle.isValid ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// ---- LegacyTable500 ----

LegacyTable500::LegacyTable500(int64_t begin, int64_t end, const std::string &table_name,
                               const routing::StreamInfo &stream, const storage::EStorageFormat &format,
                               LegacyFileSet &file_set, config::SampleOrder order)
    : LegacyTable(begin, end, table_name, stream, format, file_set),
      sample_order_(order),
      timestamp_expression_(order == config::SOURCE_TIMESTAMP
                                    ? "(source_timestamp_sec * 1000000000) + source_timestamp_nsec"
                                    : "reception_timestamp * 1000")
{
}

LegacyTable500::~LegacyTable500() = default;

// The range includes both ends and is compared in nanoseconds: in reception order a stored 1500
// counts as 1500000. Sorting by the same expression lets the collection look at just the current
// row of each table.
std::string LegacyTable500::statement() const
{
    const std::string &e = timestamp_expression_;
    return base_statement_ + "WHERE (" + e + ") >= " + std::to_string(begin_) + " AND (" + e +
           ") <= " + std::to_string(end_) + " ORDER BY " + e;
}

// Recomputes the value the query sorts by, here with saturating arithmetic, so a change to
// timestamp_expression_ has to be made here too. In source order 3 s and 7 ns give 3000000007.
int64_t LegacyTable500::row_timestamp() const
{
    if (sample_order_ == config::SOURCE_TIMESTAMP)
        return saturating_add(saturating_multiply(column_int64(column_index("source_timestamp_sec")), 1000000000),
                              column_int64(column_index("source_timestamp_nsec")));
    return saturating_multiply(column_int64(column_index("reception_timestamp")), 1000);
}

// ---- LegacyTable51Plus ----

LegacyTable51Plus::LegacyTable51Plus(int64_t begin, int64_t end, const std::string &table_name,
                                     const routing::StreamInfo &stream, const storage::EStorageFormat &format,
                                     LegacyFileSet &file_set, config::SampleOrder order)
    : LegacyTable(begin, end, table_name, stream, format, file_set),
      timestamp_column_(order == config::SOURCE_TIMESTAMP ? "SampleInfo_source_timestamp"
                                                          : "SampleInfo_reception_timestamp")
{
}

LegacyTable51Plus::~LegacyTable51Plus() = default;

// One column holds the whole time in this layout, so it is compared and sorted by without any
// scaling.
std::string LegacyTable51Plus::statement() const
{
    const std::string column = rodidave::sql_identifier(timestamp_column_);
    return base_statement_ + "WHERE " + column + " >= " + std::to_string(begin_) + " AND " + column +
           " <= " + std::to_string(end_) + " ORDER BY " + column;
}

int64_t LegacyTable51Plus::row_timestamp() const { return column_int64(column_index(timestamp_column_)); }

// ---- LegacyTableCollection ----

LegacyTableCollection::LegacyTableCollection(int64_t begin, int64_t end, config::SampleOrder order,
                                             const routing::StreamInfo &stream,
                                             const std::vector<std::string> &table_names,
                                             const std::vector<storage::EStorageFormat> &formats,
                                             const std::vector<bool> &raw_flags, LegacyFileSet &file_set,
                                             bool layout_500)
    : sample_order_(order)
{
    // The lists are indexed together below and must have equal lengths. The flags are exempt for
    // the 500 layout, where they are not read.
    if (formats.size() != table_names.size() || (!layout_500 && raw_flags.size() != table_names.size()))
        throw ServiceException("LegacyTableCollection", QEL_LOG_INVALID_s, "table list");
    for (std::size_t i = 0; i < table_names.size(); ++i) {
        std::unique_ptr<LegacyTable> table;
        std::shared_ptr<storage::FieldProvider> provider;
        if (layout_500) {
            table = std::make_unique<LegacyTable500>(begin, end, table_names[i], stream, formats[i], file_set, order);
            provider = std::make_shared<FieldProvider500>(stream, formats[i], file_set, table->type_deserializer());
        } else {
            table = std::make_unique<LegacyTable51Plus>(begin, end, table_names[i], stream, formats[i], file_set, order);
            provider = std::make_shared<FieldProvider51Plus>(stream, formats[i], table->type_deserializer(), file_set,
                                                             raw_flags[i], order);
        }
        // The provider needs the table's deserializer, and start needs the provider. The table
        // joins tables_ only once its query has run, so the merge never meets one without a
        // current time.
        table->start(std::move(provider));
        tables_.push_back(std::move(table));
    }
}

// This body runs before the members are destroyed, so the owners and their type supports still
// exist. A slot without an owner holds no initialized sample.
LegacyTableCollection::~LegacyTableCollection()
{
    for (Slot &slot : slots_)
        if (slot.owner != nullptr) DDS_DynamicDataTypeSupport_finalize_data(slot.owner->type_support(), &slot.sample);
}

// Prepares the slot at index for a row of the given table. The index may be at most the current
// number of slots, since the pool grows by one at a time. Slot addresses go to the caller, so
// slots_ must be a container that keeps its elements in place when it grows.
LegacyTableCollection::Slot &LegacyTableCollection::slot(std::size_t index, LegacyTable &table)
{
    if (index == slots_.size()) slots_.emplace_back();
    Slot &s = slots_[index];
    // A sample belongs to the type support that initialized it. A slot that last served another
    // table is therefore finalized through the old owner and initialized through the new one;
    // otherwise clearing its members is enough.
    if (s.owner != &table) {
        if (s.owner != nullptr) DDS_DynamicDataTypeSupport_finalize_data(s.owner->type_support(), &s.sample);
        // Cleared first so that a failed initialization does not lead to a second finalize later.
        s.owner = nullptr;
        if (DDS_DynamicDataTypeSupport_initialize_data(table.type_support(), &s.sample) != DDS_RETCODE_OK)
            throw ServiceException("read", QEL_LOG_INIT_FAILURE_s, "DynamicData sample");
        s.owner = &table;
    } else if (DDS_DynamicData_clear_all_members(&s.sample) != DDS_RETCODE_OK) {
        throw ServiceException("read", QEL_LOG_INIT_FAILURE_s, "DynamicData sample");
    }
    // Together with the emptied sample, this keeps values of an earlier row from showing through
    // NULL columns.
    s.info = DDS_SAMPLEINFO_DEFAULT;
    return s;
}

void LegacyTableCollection::read(std::vector<void *> &samples, std::vector<void *> &infos,
                                 const storage::SelectorState &selector)
{
    const int64_t limit = nanoseconds_or(selector.end_time, NO_TIME);
    const int32_t max = selector.max_samples;
    // Slots lent by earlier reads stay untouched, and max counts this call only: with 3 slots lent
    // and a max of 2, slots 3 and 4 are filled. A max of 0 or less means no limit.
    const std::size_t first = lent_;
    std::size_t count = first;
    const bool debug = (routing::log::LogConfig::instance().verbosity() & QEL_LOG_BIT_CONTENT) != 0;
    // Slots stay lent until return_loan even when a read throws part-way.
    struct Lent {
        std::size_t &lent;
        std::size_t &count;
        ~Lent() { lent = count; }
    } keep{lent_, count};
    while (max <= 0 || count - first < static_cast<std::size_t>(max)) {
        // The table whose current row comes first; the first table wins on equal timestamps.
        LegacyTable *next = nullptr;
        // Tables at 50, 30 and 30 yield the second one. Tables at their end are left out by
        // at_end.
        for (const auto &table : tables_)
            if (!table->at_end() && (next == nullptr || table->current_timestamp() < next->current_timestamp()))
                next = table.get();
        // The limit is inclusive. A row beyond it stays its table's current row, so a read with a
        // later limit picks it up.
        if (next == nullptr || next->current_timestamp() > limit) break;
        if (debug) {
            const int64_t now = next->current_timestamp();
            QEL_RECORDING_LOG(QEL_LOG_BIT_CONTENT, "read", RECORDER_LOG_REPLAY_TAKING_SAMPLE_TIMESTAMPS_sdddd,
                              next->table_name().c_str(), static_cast<long>(now / 1000000000),
                              static_cast<int>(now % 1000000000), static_cast<long>(limit / 1000000000),
                              static_cast<int>(limit % 1000000000));
        }
        // Comes before the pushes, so a failure to prepare the sample hands out nothing new.
        Slot &s = slot(count, *next);
        // Handed out even when a setter throws part-way, so that return_loan accounts for it.
        samples.push_back(&s.sample);
        infos.push_back(&s.info);
        ++count;
        // Copy first, then advance: if take throws, the table stays on this row and the next read
        // tries it again.
        next->take(s.sample, s.info);
        next->advance_timestamp();
    }
}

// Takes back all slots at once, whatever the vectors hold. The samples stay initialized for reuse
// by slot(), so pointers from earlier reads must not be used after this.
void LegacyTableCollection::return_loan(std::vector<void *> &samples, std::vector<void *> &infos)
{
    lent_ = 0;
    samples.clear();
    infos.clear();
}

// Looks at rows left in the recording range, not at a selector's limit: a read that stopped at its
// end time leaves this false.
bool LegacyTableCollection::finished() const
{
    for (const auto &table : tables_)
        if (!table->at_end()) return false;
    return true;
}

// Restarts the queries only; slots on loan stay lent.
void LegacyTableCollection::reset()
{
    for (const auto &table : tables_) table->reset();
}

// ---- LegacySQLiteStorageStreamReader ----

LegacySQLiteStorageStreamReader::LegacySQLiteStorageStreamReader(
        int64_t begin, int64_t end, config::SampleOrder order, const routing::StreamInfo &stream,
        const std::vector<storage::EStorageFormat> &formats, const std::vector<std::string> &table_names,
        LegacyFileSet &file_set, const std::vector<bool> &raw_flags, bool layout_500)
    : collection_(begin, end, order, stream, table_names, formats, raw_flags, file_set, layout_500)
{
}

LegacySQLiteStorageStreamReader::~LegacySQLiteStorageStreamReader() = default;

void LegacySQLiteStorageStreamReader::read(std::vector<void *> &samples, std::vector<void *> &infos,
                                           const storage::SelectorState &selector)
{
    // The begin time must be exactly zero. The fallback is -1 so that a negative or overflowing
    // time is rejected too instead of passing for zero.
    if (nanoseconds_or(selector.begin_time, -1) != 0)
        throw ServiceException("read", QEL_LOG_INIT_FAILURE_s,
                               "The remote options /current_timestamp and /current_tagare not allowed on Legacy mode. "
                               "Please convert yourdatabase to the latest Recording Service versionto use those "
                               "remote option.");
    collection_.read(samples, infos, selector);
}

void LegacySQLiteStorageStreamReader::return_loan(std::vector<void *> &samples, std::vector<void *> &infos)
{
    collection_.return_loan(samples, infos);
}

bool LegacySQLiteStorageStreamReader::finished() { return collection_.finished(); }

void LegacySQLiteStorageStreamReader::reset() { collection_.reset(); }

}  // namespace qel::recording::legacy
