/*
 * Announces the streams of a recording in the newer layout, where the columns of DCPSPublication
 * can vary. The constructor looks up which columns exist and builds one field for each it uses;
 * that list then shapes both the SELECT and the way a row is written into a stream info. If the
 * chosen timestamp column was recorded, publications are returned as time advances or by range; if
 * not, the first read returns them all. The infos live in a pool and are lent until the next read
 * or return_loan.
 */
#include "qel/recording/legacy/LegacyStorageStreamInfoReader51Plus.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <set>

#include "LegacyQueries.hpp"
#include "qel/rodidave/SQLiteConnection.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/dds/builtin.h"
#include "vesk/types/typeobject.h"

namespace qel::recording::legacy {

using rodidave::ServiceException;
using storage::FieldModel;
using storage::FieldValueProvider;
using RowIteratorSet = sqlite::SQLiteConnectionSet::SQLiteRowIteratorSet;

namespace {

constexpr int64_t NO_TIME = std::numeric_limits<int64_t>::max();
constexpr const char *PUBLICATION = DDS_PUBLICATION_TOPIC_NAME;

int64_t nanoseconds_or(const DDS_Time_t &time, int64_t otherwise)
{
    // Checked before nanosec is added, which could otherwise turn a time just below zero into a
    // positive one.
    if (time.sec < 0) return otherwise;
    const int64_t value = saturating_add(saturating_multiply(time.sec, 1000000000), time.nanosec);
    return value < 0 || value == NO_TIME ? otherwise : value;
}

// Frees the type an info holds and sets the pointer to null, so pooled entries can go through here
// repeatedly.
void destroy_type(routing::StreamInfo &info)
{
    auto *type = static_cast<DDS_TypeCode *>(info.type_info().type_representation);
    if (type != nullptr) QELCdrTypeCode_destroyTypeCode(type);
    info.type_info().type_representation = nullptr;
}

// Setter type of the base provider. Setters taken from FieldValueProvider51Plus are cast to it,
// which is valid because the fields call them on provider_, an object of that class.
template <typename Value>
using SetterOf = void (FieldValueProvider::*)(DDS_SampleInfo &, void *, Value, void *);

}  // namespace

LegacyStorageStreamInfoReader51Plus::LegacyStorageStreamInfoReader51Plus(const config::StorageProperty &property,
                                                                         int64_t begin, int64_t end,
                                                                         config::SampleOrder sample_order,
                                                                         LegacyFileSet &file_set)
    : storage_property_(property),
      begin_(begin),
      end_(end),
      sample_order_(sample_order),
      file_set_(file_set),
      separator_(file_set.separator),
      rows_(file_set.connection_set.connections()),
      timestamp_column_(sample_order == config::SOURCE_TIMESTAMP ? "SampleInfo_source_timestamp"
                                                                 : "SampleInfo_reception_timestamp"),
      provider_(std::make_shared<FieldValueProvider51Plus>(&DDS_g_tc_null, storage::EStorageFormat::DESERIALIZED()))
{
    const SchemaCache &schema = file_set.schema_cache;
    const auto has = [&](const char *column) { return schema.column_exists(PUBLICATION, column); };
    FieldValueProvider &values = *provider_;
    using O = FieldValueProvider51Plus;
    // The getters are null in all three helpers, because this reader only moves values from rows
    // into infos, never back.
    const auto add_string = [&](const char *name, SetterOf<const std::string &> setter) {
        fields_.push_back(std::make_shared<FieldModel>(name, FieldModel::StringGetter(nullptr), setter, values));
    };
    const auto add_blob = [&](const char *name, SetterOf<const std::vector<unsigned char> &> setter) {
        fields_.push_back(std::make_shared<FieldModel>(name, FieldModel::BlobGetter(nullptr), setter, values));
    };
    // This helper tests for the column itself, so integer columns that were not recorded drop out
    // of the SELECT. For the other two helpers the caller makes that test.
    const auto add_int = [&](const char *name, SetterOf<int64_t> setter) {
        if (has(name))
            fields_.push_back(std::make_shared<FieldModel>(name, FieldModel::Int64Getter(nullptr), setter, values));
    };
    // The topic name is required because it names the stream. The type name below is optional and
    // stays empty if its column is missing.
    if (!has("PublicationData_topic_name"))
        throw ServiceException("LegacyStorageStreamInfoReader51Plus", QEL_LOG_ANY_FAILURE_s,
                               "find column 'PublicationData_topic_name' in DCPSPublication table\n"
                               "This column is necessary for Replay/Converter to work\n");
    add_string("PublicationData_topic_name",
               static_cast<SetterOf<const std::string &>>(&O::set_streaminfo_publication_topic_name));
    if (has("PublicationData_type_name"))
        add_string("PublicationData_type_name",
                   static_cast<SetterOf<const std::string &>>(&O::set_streaminfo_publication_type_name));
    // The first type column found wins and the others are not read: PublicationData_type, then
    // PublicationData_typeobject, then PublicationData_typecode. The first two share the type
    // object setter; the last needs the type code setter.
    if (has("PublicationData_type")) {
        add_blob("PublicationData_type", static_cast<SetterOf<const std::vector<unsigned char> &>>(
                                                 &O::set_streaminfo_publication_type_object));
    } else if (has("PublicationData_typeobject")) {
        add_blob("PublicationData_typeobject", static_cast<SetterOf<const std::vector<unsigned char> &>>(
                                                       &O::set_streaminfo_publication_type_object));
    } else if (has("PublicationData_typecode")) {
        add_blob("PublicationData_typecode", static_cast<SetterOf<const std::vector<unsigned char> &>>(
                                                     &O::set_streaminfo_publication_type_code));
        type_code_ = true;
    } else {
        throw ServiceException("LegacyStorageStreamInfoReader51Plus", QEL_LOG_ANY_FAILURE_s,
                               "find type information column (type code or type object) in DCPSPublication table\n"
                               "This column is necessary for Replay/Converter to work\n");
    }
    add_int("SampleInfo_reception_timestamp", &FieldValueProvider::set_sampleinfo_reception_timestamp);
    add_int("SampleInfo_source_timestamp", &FieldValueProvider::set_sampleinfo_source_timestamp);
    add_int("SampleInfo_valid_data", &FieldValueProvider::set_sampleinfo_valid_data);
    if (has("SampleInfo_instance_handle"))
        add_blob("SampleInfo_instance_handle", &FieldValueProvider::set_sampleinfo_instance_handle);
    add_int("SampleInfo_instance_state", &FieldValueProvider::set_sampleinfo_instance_state);
    // Positions depend on which optional columns were recorded, so they are searched for. With
    // topic name, type name, type and reception time present, the reception time sits at 3;
    // without the type name it sits at 2.
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i]->name() == timestamp_column_) timestamp_index_ = static_cast<int>(i);
        if (fields_[i]->name() == "SampleInfo_instance_state") instance_state_index_ = static_cast<int>(i);
    }
    // Fixes the read path for the life of the reader. It has to be set before start_statement,
    // because the query gets its time range only when this is true.
    time_based_ = timestamp_index_ >= 0;
    if (!time_based_)
        QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "LegacyStorageStreamInfoReader51Plus", QEL_LOG_ANY_s,
                          ("The column '" + timestamp_column_ +
                           "' was not recorded for the DCPSPublication table. That means we cannot create streams as "
                           "they were discovered, but all at the beginning of the replay session\n")
                                  .c_str());
    start_statement();
    if (rows_.at_end())
        QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "LegacyStorageStreamInfoReader51Plus", RECORDER_LOG_SQLITE_NO_PUBLICATIONS_FOUND);
}

LegacyStorageStreamInfoReader51Plus::~LegacyStorageStreamInfoReader51Plus() { clear_pool(); }

// The column list follows fields_, so result column i belongs to fields_[i], as take_row assumes.
// Without a timestamp column there is no WHERE clause, and begin and end have no effect.
std::string LegacyStorageStreamInfoReader51Plus::statement(int64_t begin, int64_t end) const
{
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < fields_.size(); ++i)
        sql += (i ? "," : "") + rodidave::sql_identifier(fields_[i]->name());
    sql += std::string(" FROM ") + PUBLICATION;
    if (time_based_) {
        const std::string ts = rodidave::sql_identifier(timestamp_column_);
        sql += " WHERE " + ts + " >= " + std::to_string(begin) + " AND " + ts + " <= " + std::to_string(end);
    }
    return sql;
}

void LegacyStorageStreamInfoReader51Plus::start_statement()
{
    rows_.iterators().clear();
    rows_.set_statement(statement(), true, true);
    // The 0 set for a recording without times is never compared, since read_timeless ignores
    // current_timestamp_.
    if (rows_.at_end())
        current_timestamp_ = NO_TIME;
    else
        current_timestamp_ = time_based_ ? row_timestamp(rows_) : 0;
}

// A row whose time is NULL counts as 0, so no limit holds it back.
int64_t LegacyStorageStreamInfoReader51Plus::row_timestamp(const RowIteratorSet &rows) const
{
    if (timestamp_index_ < 0 || rows.is_null(timestamp_index_)) return 0;
    int64_t value = 0;
    rows.get(timestamp_index_, value);
    return value;
}

void LegacyStorageStreamInfoReader51Plus::take_row(const RowIteratorSet &rows, const char *operation)
{
    // If the state was recorded, only rows with state 1 announce a stream, and NULL counts as 0
    // and is dropped. If the column is missing, every row is taken.
    if (instance_state_index_ >= 0) {
        int64_t state = 0;
        if (!rows.is_null(instance_state_index_)) rows.get(instance_state_index_, state);
        if (state != 1) return;
    }
    // Entries below pool_used_ are in use and the rest are spare. A spare entry still has the
    // names of its last use, and its type name may not be written again, hence the reset below.
    if (pool_used_ == pool_.size()) pool_.emplace_back("", "");
    routing::StreamInfo &info = pool_[pool_used_];
    destroy_type(info);
    info.stream_name("");
    info.type_info().type_name("");
    info.type_info().type_representation_kind = QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE;
    ++pool_used_;
    // The setters expect a sample info besides their target. Whatever they write to this one is
    // dropped after the row.
    DDS_SampleInfo scratch = DDS_SAMPLEINFO_DEFAULT;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const int column = static_cast<int>(i);
        const FieldModel &field = *fields_[i];
        // The constructor builds only string, blob and integer fields. A field of another kind
        // added there needs its own case here.
        switch (field.kind()) {
        case storage::INT64: {
            int64_t value = 0;
            rows.get(column, value);
            field.set_int64_value(scratch, &info, value);
            break;
        }
        case storage::BLOB:
            blob_.clear();
            rows.get(column, blob_);
            try {
                field.set_blob_value(scratch, &info, blob_);
            } catch (const ServiceException &failure) {
                // A type that does not decode: the stream is announced without a type, and only
                // its own stream reader fails.
                QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, operation, QEL_LOG_ANY_s,
                                  ("the column '" + field.name() + "' of a publication holds no valid type (" +
                                   failure.what() + "); the stream is announced without a type\n")
                                          .c_str());
            }
            break;
        case storage::STRING:
            text_.clear();
            rows.get(column, text_);
            field.set_string_value(scratch, &info, text_);
            break;
        default:
            throw ServiceException(operation, RECORDER_LOG_SQLITE_UNSUPPORTED_FIELD_TYPE_d, static_cast<int>(field.kind()));
        }
    }
}

// Collects only the entries in use, and only once the pool has stopped growing for this read, so
// that no collected pointer goes stale.
void LegacyStorageStreamInfoReader51Plus::lend(std::vector<routing::StreamInfo *> &infos)
{
    infos.clear();
    for (std::size_t i = 0; i < pool_used_; ++i) infos.push_back(&pool_[i]);
}

// Frees the types but keeps the entries, so the next read fills them again before the pool has to
// grow.
void LegacyStorageStreamInfoReader51Plus::clear_pool()
{
    for (auto &info : pool_) destroy_type(info);
    pool_used_ = 0;
}

void LegacyStorageStreamInfoReader51Plus::read(std::vector<routing::StreamInfo *> &infos,
                                               const storage::SelectorState &selector)
{
    // Without times neither the range nor the sample state of the selector can be applied, so the
    // selector is ignored.
    if (!time_based_) {
        read_timeless(infos);
        return;
    }
    const int64_t end = nanoseconds_or(selector.end_time, NO_TIME);
    // Only the low 16 bits are compared, so a state of -1 equals 65535. Any sample state selects
    // the range query; other values continue from the cursor and ignore the begin time.
    if (static_cast<uint16_t>(selector.sample_state) == static_cast<uint16_t>(DDS_ANY_SAMPLE_STATE))
        read_in_range(infos, nanoseconds_or(selector.begin_time, NO_TIME), end);
    else
        read_time_based(infos, end);
}

// Uses its own row set, so the cursor of read_time_based does not move. It is reached only when
// times were recorded; otherwise statement would return every row.
void LegacyStorageStreamInfoReader51Plus::read_in_range(std::vector<routing::StreamInfo *> &infos, int64_t begin,
                                                        int64_t end)
{
    return_loan(infos);
    RowIteratorSet rows(file_set_.connection_set.connections());
    rows.set_statement(statement(begin, end), true, true);
    for (; !rows.at_end(); ++rows) take_row(rows, "read_in_range");
    lend(infos);
}

// Continues at the row where the last call stopped and includes the limit itself. With rows at
// 100, 200 and 300 and a limit of 200, two rows are taken and current_timestamp_ becomes 300.
void LegacyStorageStreamInfoReader51Plus::read_time_based(std::vector<routing::StreamInfo *> &infos, int64_t limit)
{
    return_loan(infos);
    // The stored time of the next row decides, so a call made before that publication is due
    // returns an empty vector and consumes nothing.
    if (limit < current_timestamp_ || rows_.at_end()) return;
    while (true) {
        take_row(rows_, "read_time_based");
        ++rows_;
        // Tested before row_timestamp, which needs a current row. NO_TIME then records that
        // nothing is left.
        if (rows_.at_end()) {
            current_timestamp_ = NO_TIME;
            break;
        }
        current_timestamp_ = row_timestamp(rows_);
        if (current_timestamp_ > limit) break;
    }
    lend(infos);
}

// Hands over all remaining rows at once. Later calls lend nothing until reset runs the query
// again.
void LegacyStorageStreamInfoReader51Plus::read_timeless(std::vector<routing::StreamInfo *> &infos)
{
    return_loan(infos);
    for (; !rows_.at_end(); ++rows_) take_row(rows_, "read_timeless");
    current_timestamp_ = NO_TIME;
    lend(infos);
}

// Ends the loan of all infos, whichever vector is passed. Each read path calls this first, so a
// caller must not keep infos across reads.
void LegacyStorageStreamInfoReader51Plus::return_loan(std::vector<routing::StreamInfo *> &infos)
{
    infos.clear();
    clear_pool();
}

// Without recorded times this is true after the first read. Range reads do not affect it.
bool LegacyStorageStreamInfoReader51Plus::finished() { return rows_.at_end(); }

// Runs the query again from its first row and leaves infos on loan untouched.
void LegacyStorageStreamInfoReader51Plus::reset() { start_statement(); }

// Smallest time in the log table, or NO_TIME if it has none. Unlike the stop time, it does not
// depend on the sample order.
int64_t LegacyStorageStreamInfoReader51Plus::service_start_time()
{
    if (start_time_known_) return start_time_;
    // QELLog.Timestamp holds nanoseconds in this layout; 0 and NULL stand for no time.
    RowIteratorSet rows(file_set_.connection_set.connections());
    rows.set_statement("SELECT MIN(Timestamp) FROM QELLog WHERE Timestamp > 0", true, true);
    int64_t smallest = NO_TIME;
    // Each file of the recording gives its own minimum, NULL where no row matches, so the smallest
    // is picked across them.
    for (; !rows.at_end(); ++rows) {
        if (rows.is_null(0)) continue;
        int64_t found = 0;
        rows.get(0, found);
        if (found > 0) smallest = std::min(smallest, found);
    }
    QEL_RECORDING_LOG(QEL_LOG_BIT_CONTENT, "service_start_time", QEL_LOG_ANY_s,
                      ("Service start time = " + std::to_string(smallest) + "\n").c_str());
    start_time_ = smallest;
    start_time_known_ = true;
    return start_time_;
}

// Largest value of the chosen timestamp column over all user data tables, or 0 if none yields one.
// The column is used unscaled, and the result is remembered after the first success.
int64_t LegacyStorageStreamInfoReader51Plus::service_stop_time()
{
    if (stop_time_known_) return stop_time_;
    // A set, so a table found in several segments is queried only once below. The inner block
    // closes the catalog query before those queries start.
    std::set<std::string> tables;
    {
        RowIteratorSet rows(file_set_.connection_set.connections());
        rows.set_statement("SELECT tbl_name FROM sqlite_master WHERE type = 'table'", true, true);
        for (; !rows.at_end(); ++rows) {
            std::string table;
            rows.get(0, table);
            if (is_user_data_table(table, separator_)) tables.insert(table);
        }
    }
    // Thrown before anything is remembered, so a later call looks for tables again.
    if (tables.empty()) throw ServiceException("service_stop_time", RECORDER_LOG_SQLITE_NO_TABLES);
    int64_t largest = 0;
    const std::string ts = rodidave::sql_identifier(timestamp_column_);
    for (const std::string &table : tables) {
        // The largest time over every segment that holds the table.
        try {
            // A new row set inside the try confines a failing query to its own table.
            RowIteratorSet rows(file_set_.connection_set.connections());
            rows.set_statement("SELECT MAX(" + ts + ") FROM " + rodidave::sql_identifier(table), true, true);
            for (; !rows.at_end(); ++rows) {
                if (rows.is_null(0)) continue;
                int64_t found = 0;
                rows.get(0, found);
                largest = std::max(largest, found);
            }
        } catch (const std::exception &) {
            // Goes on with the next table, keeping the largest time found so far; if every query
            // fails the answer is 0.
            continue;
        }
    }
    QEL_RECORDING_LOG(QEL_LOG_BIT_CONTENT, "service_stop_time", QEL_LOG_ANY_s,
                      ("Service end time = " + std::to_string(largest) + "\n").c_str());
    stop_time_ = largest;
    stop_time_known_ = true;
    return stop_time_;
}

}  // namespace qel::recording::legacy
