// Statements over every segment of a legacy recording with bound values, and the log templates of
// the legacy readers.
#ifndef QEL_RECORDING_LEGACY_LEGACY_QUERIES_HPP
#define QEL_RECORDING_LEGACY_LEGACY_QUERIES_HPP

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "qel/recording/sqlite/SQLiteConnectionSet.hpp"
#include "vesk/core/log.h"

namespace qel::recording::legacy {

inline constexpr QELLogMessageTemplate RECORDER_LOG_SQLITE_NO_PUBLICATIONS_FOUND = {
        0x29020001, "discovery publication data not found in database for specified time range\n"};
inline constexpr QELLogMessageTemplate RECORDER_LOG_SQLITE_NO_TABLES = {0x29020002,
                                                                         "!tables not found in the database\n"};
inline constexpr QELLogMessageTemplate RECORDER_LOG_REPLAY_TABLE_DISCARDED_ssdd = {
        0x29020003,
        "Table (%s) discarded for stream (%s); different domain ID found:\n    recorded domain ID      = %d\n"
        "    configuration domain ID = %d\n"};

inline constexpr QELLogMessageTemplate RECORDER_LOG_SQLITE_UNSUPPORTED_FIELD_TYPE_d = {
        0x29020004, "unsupported field type: integral value = %d\n"};
inline constexpr QELLogMessageTemplate RECORDER_LOG_REPLAY_NO_TABLE_FOR_STREAM_IN_DOMAIN_sd = {
        0x29020005, "No table was found in the DB for stream (%s) and configured domain ID (%d)\n"};
inline constexpr QELLogMessageTemplate RECORDER_LOG_REPLAY_TAKING_SAMPLE_TIMESTAMPS_sdddd = {
        0x29020006,
        "Taking sample from table (%s)\n    current timestamp = %ld:%09d\n    timestamp limit   = %ld:%09d\n"};

using BoundValue = std::variant<int64_t, std::string>;

// Prepares the SQL on every segment, binds the values (?1, ?2, ...) and steps each segment to its
// first row; the set then stands on the first segment with a row.
inline void set_bound_statement(sqlite::SQLiteConnectionSet::SQLiteRowIteratorSet &rows, const std::string &sql,
                                const std::vector<BoundValue> &values, bool no_registration = true)
{
    rows.set_statement(sql, false, no_registration);
    for (auto &row : rows.iterators()) {
        int index = 1;
        for (const BoundValue &value : values) {
            if (const auto *number = std::get_if<int64_t>(&value))
                row->bind(index, *number);
            else
                row->bind(index, std::get<std::string>(value));
            ++index;
        }
        ++*row;
    }
    rows.select_first();
}

}  // namespace qel::recording::legacy

#endif
