/*
 * Announces the streams of a recording in the older layout from the rows of its DCPSPublication
 * table. A cursor kept between calls lets read return publications as replay time moves on, while
 * a range read runs a query of its own. Both turn rows into stream infos that this object owns and
 * lends as pointers until the next read or return_loan. It also works out the start and stop time
 * of the recording and remembers them.
 */
#include "qel/recording/legacy/LegacyStorageStreamInfoReader500.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "LegacyQueries.hpp"
#include "qel/rodidave/SQLiteConnection.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/types/typeobject.h"

namespace qel::recording::legacy {

using rodidave::ServiceException;
using RowIteratorSet = sqlite::SQLiteConnectionSet::SQLiteRowIteratorSet;

namespace {

constexpr int64_t NO_TIME = std::numeric_limits<int64_t>::max();

// Nanoseconds of a DDS time, saturated; a negative or overflowing time is `negative`.
int64_t nanoseconds(const DDS_Time_t &time, int64_t negative)
{
    // The fallback depends on which end of a range is converted: callers pass 0 for a begin time
    // and NO_TIME for an end time.
    const int64_t value = saturating_add(saturating_multiply(time.sec, 1000000000), time.nanosec);
    return value < 0 || value == NO_TIME ? negative : value;
}

// Frees the type code that take_row decoded for this info. Setting the pointer to null makes a
// second call do nothing.
void destroy_type(qel::routing::StreamInfo &info)
{
    auto *type = static_cast<DDS_TypeCode *>(info.type_info().type_representation);
    if (type != nullptr) QELCdrTypeCode_destroyTypeCode(type);
    info.type_info().type_representation = nullptr;
}

}  // namespace

LegacyStorageStreamInfoReader500::LegacyStorageStreamInfoReader500(const config::StorageProperty &property,
                                                                   int64_t start_timestamp, int64_t end_timestamp,
                                                                   config::SampleOrder sample_order,
                                                                   LegacyFileSet &file_set)
    : storage_property_(property),
      start_timestamp_(start_timestamp),
      end_timestamp_(end_timestamp),
      sample_order_(sample_order),
      timestamp_expression_(sample_order == config::SOURCE_TIMESTAMP
                                    ? "(source_timestamp_sec * 1000000000) + source_timestamp_nsec"
                                    : "reception_timestamp * 1000"),
      file_set_(file_set),
      row_iterator_set_(file_set.connection_set.connections()),
      separator_(file_set.separator)
{
    const bool source = sample_order == config::SOURCE_TIMESTAMP;
    // Positions must follow the SELECT list in statement(). Source order has two time columns, so
    // valid_data sits at 2 and typecode at 10; reception order has one, which moves them to 1 and
    // 9.
    unsigned position = 0;
    if (source) {
        column_indexes_["SOURCE_TIMESTAMP_SEC_INDEX"] = position++;
        column_indexes_["SOURCE_TIMESTAMP_NSEC_INDEX"] = position++;
    } else {
        column_indexes_["RECEPTION_TIMESTAMP_INDEX"] = position++;
    }
    for (const char *name : {"VALID_DATA_INDEX", "INSTANCE_STATE_INDEX", "INSTANCE_HANDLE_0_INDEX",
                             "INSTANCE_HANDLE_1_INDEX", "INSTANCE_HANDLE_2_INDEX", "INSTANCE_HANDLE_3_INDEX",
                             "TOPIC_NAME_INDEX", "TYPE_NAME_INDEX", "TYPECODE_INDEX"})
        column_indexes_[name] = position++;
    start_statement();
    // An empty result is no error: the reader is just finished from the start.
    if (row_iterator_set_.at_end())
        QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "LegacyStorageStreamInfoReader500", RECORDER_LOG_SQLITE_NO_PUBLICATIONS_FOUND);
}

LegacyStorageStreamInfoReader500::~LegacyStorageStreamInfoReader500()
{
    // Frees the types of infos that were still on loan.
    for (auto &info : stream_infos_) destroy_type(info);
}

// The range stays as parameters ?1 and ?2, so start_statement can bind the recording range and
// read_in_range the selector's. The time columns come first because row_time fetches them by fixed
// position.
std::string LegacyStorageStreamInfoReader500::statement() const
{
    const bool source = sample_order_ == config::SOURCE_TIMESTAMP;
    return std::string(source ? "SELECT source_timestamp_sec, source_timestamp_nsec, " : "SELECT reception_timestamp, ") +
           "valid_data, instance_state, instance_handle_0, instance_handle_1, instance_handle_2, instance_handle_3, "
           "topic_name, type_name, typecode FROM DCPSPublication WHERE (" +
           timestamp_expression_ + ") >= ?1 AND (" + timestamp_expression_ + ") <= ?2";
}

void LegacyStorageStreamInfoReader500::start_statement()
{
    set_bound_statement(row_iterator_set_, statement(), {start_timestamp_, end_timestamp_});
    current_timestamp_ = row_iterator_set_.at_end() ? NO_TIME : row_time(row_iterator_set_);
}

// Times are computed here, saturating, from the columns as they are stored (numbers or texts).
int64_t LegacyStorageStreamInfoReader500::row_time(const RowIteratorSet &rows) const
{
    // In source order 3 s and 7 ns give 3000000007; in reception order a stored 1500 gives
    // 1500000.
    if (sample_order_ == config::SOURCE_TIMESTAMP) {
        int64_t seconds = 0;
        int64_t nanoseconds_part = 0;
        rows.get(0, seconds);
        rows.get(1, nanoseconds_part);
        return saturating_add(saturating_multiply(seconds, 1000000000), nanoseconds_part);
    }
    int64_t microseconds = 0;
    rows.get(0, microseconds);
    return saturating_multiply(microseconds, 1000);
}

// Appends a stream info for a publication row that qualifies. Other rows are dropped without a
// message, so a read can consume rows and still lend nothing.
void LegacyStorageStreamInfoReader500::take_row(const RowIteratorSet &rows, const char *operation)
{
    int64_t valid_data = 0;
    int64_t instance_state = 0;
    rows.get(static_cast<int>(column_indexes_.at("VALID_DATA_INDEX")), valid_data);
    rows.get(static_cast<int>(column_indexes_.at("INSTANCE_STATE_INDEX")), instance_state);
    if (valid_data == 0 || instance_state != 1) return;
    std::string topic;
    std::string type_name;
    std::vector<unsigned char> type_bytes;
    rows.get(static_cast<int>(column_indexes_.at("TOPIC_NAME_INDEX")), topic);
    rows.get(static_cast<int>(column_indexes_.at("TYPE_NAME_INDEX")), type_name);
    rows.get(static_cast<int>(column_indexes_.at("TYPECODE_INDEX")), type_bytes);
    DDS_TypeCode *type = nullptr;
    // Empty bytes leave the type null without a warning. A stream with a null type is still
    // listed, but LegacyTable refuses to open it.
    if (!type_bytes.empty()) {
        // The stored bytes are decoded, never used as an in-memory type code.
        type = QELCdrTypeCode_deserialize(reinterpret_cast<const char *>(type_bytes.data()),
                                          static_cast<DDS_UnsignedLong>(type_bytes.size()));
        if (type == nullptr)
            QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, operation, QEL_LOG_ANY_s,
                              ("the column 'typecode' of the publication of topic '" + topic +
                               "' holds no valid type code; the stream is announced without a type\n")
                                      .c_str());
    }
    stream_infos_.emplace_back(topic, type_name);
    stream_infos_.back().type_info().type_representation_kind = QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE;
    // From here the info carries the only pointer to the type code, so destroy_type has to run
    // before the entry is dropped.
    stream_infos_.back().type_info().type_representation = type;
}

// Called after the last row has been taken, so growth of stream_infos_ cannot leave a collected
// pointer stale.
void LegacyStorageStreamInfoReader500::lend(std::vector<qel::routing::StreamInfo *> &infos)
{
    infos.clear();
    for (auto &info : stream_infos_) infos.push_back(&info);
}

// Returns the publications from the cursor up to and including until. With rows at 10, 20 and 30,
// a call with 20 consumes two rows and leaves the cursor on 30; a following call with 25 returns
// nothing.
void LegacyStorageStreamInfoReader500::read(std::vector<qel::routing::StreamInfo *> &infos, int64_t until)
{
    return_loan(infos);
    if (until < current_timestamp_ || row_iterator_set_.at_end()) return;
    while (true) {
        take_row(row_iterator_set_, "read");
        ++row_iterator_set_;
        // The end is tested before row_time, which needs a current row.
        if (row_iterator_set_.at_end()) {
            current_timestamp_ = NO_TIME;
            break;
        }
        current_timestamp_ = row_time(row_iterator_set_);
        if (current_timestamp_ > until) break;
    }
    lend(infos);
}

// Both ends are inclusive, and the range given to the constructor is not applied. A separate row
// set keeps the cursor of read where it was.
void LegacyStorageStreamInfoReader500::read_in_range(std::vector<qel::routing::StreamInfo *> &infos, int64_t from,
                                                     int64_t to)
{
    return_loan(infos);
    RowIteratorSet rows(file_set_.connection_set.connections());
    set_bound_statement(rows, statement(), {from, to});
    for (; !rows.at_end(); ++rows) take_row(rows, "read_in_range");
    lend(infos);
}

void LegacyStorageStreamInfoReader500::read(std::vector<qel::routing::StreamInfo *> &infos,
                                            const storage::SelectorState &selector)
{
    const int64_t upper = nanoseconds(selector.end_time, NO_TIME);
    // Any sample state asks for a whole range again, including rows the cursor has passed.
    // Otherwise the begin time is ignored and reading goes on from the cursor.
    if (selector.sample_state == static_cast<int32_t>(DDS_ANY_SAMPLE_STATE))
        read_in_range(infos, nanoseconds(selector.begin_time, 0), upper);
    else
        read(infos, upper);
}

// Ends the loan of every info, not just of those in the vector. The types are freed first because
// clear drops the pointers to them.
void LegacyStorageStreamInfoReader500::return_loan(std::vector<qel::routing::StreamInfo *> &infos)
{
    infos.clear();
    for (auto &info : stream_infos_) destroy_type(info);
    stream_infos_.clear();
}

// Follows the cursor alone; range reads do not change the answer.
bool LegacyStorageStreamInfoReader500::finished() { return row_iterator_set_.at_end(); }

// Moves the cursor back to the first row. Infos on loan stay valid until the next read or
// return_loan.
void LegacyStorageStreamInfoReader500::reset()
{
    row_iterator_set_.iterators().clear();
    start_statement();
}

// Smallest publication time in nanoseconds, or NO_TIME if no row has one. The query runs only on
// the first call.
int64_t LegacyStorageStreamInfoReader500::service_start_time()
{
    if (start_time_known_) return start_time_;
    // In reception order the cast makes MIN compare numbers, since as texts '10' would sort before
    // '9'. In source order the arithmetic already yields numbers.
    const bool source = sample_order_ == config::SOURCE_TIMESTAMP;
    // Only times above 0 count: 0 stands for a row without a time.
    const std::string value = source ? "(" + timestamp_expression_ + ")" : "CAST(reception_timestamp AS INTEGER)";
    RowIteratorSet rows(file_set_.connection_set.connections());
    rows.set_statement("SELECT MIN(" + value + ") FROM DCPSPublication WHERE " + value + " > 0", true, true);
    int64_t smallest = NO_TIME;
    for (; !rows.at_end(); ++rows) {
        if (rows.is_null(0)) continue;
        int64_t found = 0;
        rows.get(0, found);
        smallest = std::min(smallest, found);
    }
    // Scaled to nanoseconds only after the minimum is known. NO_TIME is left as it is, being a
    // mark and not a time.
    if (!source && smallest != NO_TIME) smallest = saturating_multiply(smallest, 1000);
    QEL_RECORDING_LOG(QEL_LOG_BIT_CONTENT, "service_start_time", QEL_LOG_ANY_s,
                      ("Service start time = " + std::to_string(smallest) + "\n").c_str());
    start_time_ = smallest;
    start_time_known_ = true;
    return start_time_;
}

// Largest time over all user data tables in nanoseconds, or 0 if none of them yields one. It is
// remembered after the first success.
int64_t LegacyStorageStreamInfoReader500::service_stop_time()
{
    if (stop_time_known_) return stop_time_;
    const bool source = sample_order_ == config::SOURCE_TIMESTAMP;
    // A set, because a table spread over several segments is listed once for each of them.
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
    // Nothing is remembered on this path, so a later call searches again.
    if (tables.empty()) throw ServiceException("service_stop_time", RECORDER_LOG_SQLITE_NO_TABLES);
    const std::string value = source ? "(" + timestamp_expression_ + ")" : "CAST(reception_timestamp AS INTEGER)";
    int64_t largest = 0;
    for (const std::string &table : tables) {
        // The largest time over every segment that holds the table, so that a table spread over
        // several segments ends with its last segment.
        try {
            RowIteratorSet rows(file_set_.connection_set.connections());
            rows.set_statement("SELECT MAX(" + value + ") FROM " + rodidave::sql_identifier(table), true, true);
            for (; !rows.at_end(); ++rows) {
                if (rows.is_null(0)) continue;
                int64_t found = 0;
                rows.get(0, found);
                largest = std::max(largest, found);
            }
        } catch (const std::exception &) {
            // A table whose query fails is left out, while times found before the failure still
            // count.
            continue;
        }
    }
    if (!source) largest = saturating_multiply(largest, 1000);
    QEL_RECORDING_LOG(QEL_LOG_BIT_CONTENT, "service_stop_time", QEL_LOG_ANY_s,
                      ("Service end time = " + std::to_string(largest) + "\n").c_str());
    stop_time_ = largest;
    stop_time_known_ = true;
    return stop_time_;
}

}  // namespace qel::recording::legacy
