/*
 * Finds the user-data tables in a set of legacy recording databases and remembers for each how its
 * samples are stored, which domain it belongs to and whether a raw flag was logged. cache_tables
 * walks the table names, asks the version-specific detect_is_serialized and detect_domain_id plus
 * detect_raw_format, and enters the answers in tables_. get_tables_for_stream later selects from
 * tables_ alone, so a table that cache_tables left out is not offered for replay. The domain ID
 * comes either from the configured mapping or from the database, never from a mix of both.
 */
#include "qel/recording/legacy/LegacyTableCache.hpp"

#include <cctype>
#include <charconv>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <system_error>

#include "LegacyQueries.hpp"
#include "qel/rodidave/SQLiteConnection.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"

namespace qel::recording::legacy {

using rodidave::ServiceException;
using RowIteratorSet = sqlite::SQLiteConnectionSet::SQLiteRowIteratorSet;

// Reads the number after the first "#Raw=" and tells whether it is non-zero: "#Raw=1" and
// "#Raw=25;x" give true, while "#Raw=0", "#Raw=" and an entry without the mark give false.
// std::from_chars skips no blanks, so "#Raw= 1" is false as well.
bool raw_flag_of_log_entry(const std::string &entry)
{
    static const std::string MARK = "#Raw=";
    const auto found = entry.find(MARK);
    if (found == std::string::npos) return false;
    const char *first = entry.data() + found + MARK.size();
    const char *last = entry.data() + entry.size();
    int64_t value = 0;
    const auto [stop, error] = std::from_chars(first, last, value);
    if (error == std::errc::result_out_of_range) return true;  // a long number, not zero
    return error == std::errc() && stop != first && value != 0;
}

LegacyTableCache::LegacyTableCache(const config::StorageProperty &property, LegacyFileSet &file_set)
    : storage_property_(property), file_set_(file_set)
{
}

LegacyTableCache::~LegacyTableCache() = default;
LegacyTableCache500::~LegacyTableCache500() = default;
LegacyTableCache51Plus::~LegacyTableCache51Plus() = default;

namespace {

// Characters that end a table name inside a log entry: a table name holds none of them.
bool name_boundary(char c)
{
    // The cast is needed because std::isspace is undefined for negative values, which a plain char
    // can hold in UTF-8 text. std::strchr also finds the terminator of its list, so a NUL byte
    // counts as a boundary.
    return std::isspace(static_cast<unsigned char>(c)) != 0 || std::strchr("\"'[](){}<>,;=#|", c) != nullptr;
}

}  // namespace

bool log_entry_names_table(const std::string &entry, const std::string &table)
{
    static const std::string PREFIX = "TABLE_CREATE:";
    // An empty name is turned away here because find would match it at once. An entry shorter than
    // the prefix is no problem for compare, it just differs.
    if (table.empty() || entry.compare(0, PREFIX.size(), PREFIX) != 0) return false;
    // The name as a whole word: "T$x$1" is not named by an entry about "T$x$10" or "AT$x$1".
    for (auto at = entry.find(table, PREFIX.size()); at != std::string::npos; at = entry.find(table, at + 1)) {
        // For the table "T$x$1" and the entry "TABLE_CREATE:T$x$10 T$x$1", the first hit is at 13
        // and ends before '0', so it is rejected; the search resumes at 14 and the hit at 20
        // follows a blank and ends the entry, so it counts.
        const std::size_t end = at + table.size();
        const bool starts = at == PREFIX.size() || name_boundary(entry[at - 1]);
        const bool ends = end == entry.size() || name_boundary(entry[end]);
        if (starts && ends) return true;
    }
    return false;
}

// Works in two stages: SQL narrows the log to entries containing the name, then
// log_entry_names_table insists on a whole word. Without any entry naming the table the format is
// taken as not raw.
bool LegacyTableCache::detect_raw_format(const std::string &table)
{
    // The entries that contain the name, oldest segment first; the first that names the table
    // itself (not a table whose name contains it) decides.
    RowIteratorSet rows(file_set_.connection_set.connections());
    // instr compares literally, so characters such as '_' or '*' in a table name have no pattern
    // meaning, and binding the name keeps quotes in it out of the SQL text.
    set_bound_statement(rows, "SELECT LogEntry FROM QELLog WHERE LogEntry GLOB 'TABLE_CREATE:*' AND instr(LogEntry, ?1) > 0",
                        {table});
    for (; !rows.at_end(); ++rows) {
        std::string entry;
        rows.get(0, entry);
        if (log_entry_names_table(entry, table)) return raw_flag_of_log_entry(entry);
    }
    return false;
}

// Fills tables_ with one entry per table name. A domain that cannot be detected ends the whole run
// with an exception, whereas a domain absent from a configured mapping costs only that table.
void LegacyTableCache::cache_tables()
{
    const auto &mapping = storage_property_.legacy.domain_mapping;
    const char separator = file_set_.separator;
    // The names are taken segment by segment and picked here: a separator from the file never
    // becomes part of a pattern.
    RowIteratorSet rows(file_set_.connection_set.connections());
    rows.set_statement("SELECT tbl_name FROM sqlite_master WHERE type = 'table'", true, true);
    for (; !rows.at_end(); ++rows) {
        std::string table;
        rows.get(0, table);
        // The same table can occur in several segments. The first one entered wins, and testing
        // here also spares the detection queries for the repeats.
        if (!is_user_data_table(table, separator) || tables_.count(table) != 0) continue;
        TableEntry entry;
        entry.is_serialized = detect_is_serialized(table);
        entry.raw_format = detect_raw_format(table);
        const std::string domain_name = table_domain_name(table, separator);
        const std::string topic = table_topic(table, separator);
        // A single configured mapping entry switches detection off for all tables: the database is
        // then not asked for a domain ID.
        if (mapping.empty()) {
            try {
                entry.domain_id = detect_domain_id(topic, domain_name, table);
            } catch (const std::exception &) {
                // Whatever went wrong in detection, a failed query or an ID out of range included,
                // is replaced by this advice. Tables entered before the failure stay in tables_.
                throw ServiceException(
                        "cache_tables", QEL_LOG_ANY_s,
                        "We were unable to detect a valid domain ID for the detected legacy domain name ('" +
                                domain_name +
                                "'). The database was probably recorded with field filters that excluded the "
                                "'Metadata_domain_id' field from being recorded.\nYou can provide this information "
                                "manually by using the <domain_mapping> tag. It allows the definition of links between "
                                "the domain names used by the old Recording Service and the <domain_participant> tag "
                                "entries below, which specify a domain ID.\n");
            }
        } else {
            const config::DomainMapProperty *match = nullptr;
            for (const auto &candidate : mapping) {
                // The first mapping entry for a name decides; later duplicates have no effect.
                if (candidate.legacy_domain_name == domain_name) {
                    match = &candidate;
                    break;
                }
            }
            if (match == nullptr) {
                QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "cache_tables", QEL_LOG_ANY_s,
                                  ("No domain ID mapping defined for domain name: [" + domain_name + "]\nCannot add table [" +
                                   table + "] to the collection of discovered user-data tables")
                                          .c_str());
                // Nothing is entered in tables_, so the same name in a later segment gets here
                // again and is logged again.
                continue;
            }
            entry.domain_id = match->domain_id;
        }
        tables_.emplace(table, entry);
        QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "cache_tables", QEL_LOG_ANY_s,
                          ("Table detected: " + table + "\n    is serialized = " + (entry.is_serialized ? "1" : "0") +
                           "\n    domain name   = " + domain_name + "\n    domain ID     = " +
                           std::to_string(entry.domain_id) + "\n    raw format    = " + (entry.raw_format ? "1" : "0") +
                           "\n")
                                  .c_str());
    }
}

// Appends to three parallel vectors, where index i of each describes the same table. They are not
// cleared first, so callers that pass filled vectors keep their old elements.
void LegacyTableCache::get_tables_for_stream(const qel::routing::StreamInfo &stream, int32_t domain_id,
                                             std::vector<std::string> &names,
                                             std::vector<storage::EStorageFormat> &formats,
                                             std::vector<bool> &raw_flags) const
{
    const std::string stream_name = stream.stream_name() != nullptr ? stream.stream_name() : "";
    for (const auto &[table, entry] : tables_) {
        if (table_topic(table, file_set_.separator) != stream_name) continue;
        if (entry.domain_id != domain_id) {
            QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "get_tables_for_stream", RECORDER_LOG_REPLAY_TABLE_DISCARDED_ssdd,
                              table.c_str(), stream_name.c_str(), static_cast<int>(entry.domain_id),
                              static_cast<int>(domain_id));
            continue;
        }
        names.push_back(table);
        formats.push_back(entry.is_serialized ? storage::EStorageFormat::XCDR() : storage::EStorageFormat::DESERIALIZED());
        raw_flags.push_back(entry.raw_format);
    }
}

// Runs the query with values bound to ?1, ?2 and so on, and takes the first column of the first
// row. No row gives 0, which a caller cannot tell from a stored 0.
int32_t LegacyTableCache::first_domain_id(const std::string &sql, const std::vector<std::string> &values)
{
    RowIteratorSet rows(file_set_.connection_set.connections());
    std::vector<BoundValue> bound(values.begin(), values.end());
    set_bound_statement(rows, sql, bound);
    if (rows.at_end()) return 0;
    int64_t value = 0;
    rows.get(0, value);
    // Checked before the narrowing cast: 2147483648 would otherwise turn into a negative ID
    // instead of an error.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        throw ServiceException("detect_domain_id", QEL_LOG_INVALID_s, "domain ID " + std::to_string(value));
    return static_cast<int32_t>(value);
}

bool LegacyTableCache500::detect_is_serialized(const std::string &table)
{
    return file_set_.schema_cache.column_exists(table, "serialized_sample");
}

int32_t LegacyTableCache500::detect_domain_id(const std::string &topic, const std::string &domain_name,
                                              const std::string &)
{
    // The topic and domain name were cut out of a table name, so they are bound as values and not
    // pasted into the SQL.
    return first_domain_id("SELECT domain_id FROM DCPSPublication WHERE topic_name = ?1 AND domain = ?2",
                           {topic, domain_name});
}

bool LegacyTableCache51Plus::detect_is_serialized(const std::string &table)
{
    return file_set_.schema_cache.column_exists(table, "qel_serialized_sample");
}

// Tries three sources from the most specific to the least: the data table, the publications
// matching topic and domain, then the participants matching the domain. The columns are checked
// first because a query naming an absent column fails. The choice rests on columns, not rows: a
// source that has them but yields no row gives 0, and the later ones are not tried.
int32_t LegacyTableCache51Plus::detect_domain_id(const std::string &topic, const std::string &domain_name,
                                                 const std::string &table)
{
    const SchemaCache &schema = file_set_.schema_cache;
    if (schema.column_exists(table, "Metadata_domain_id"))
        return first_domain_id("SELECT Metadata_domain_id FROM " + rodidave::sql_identifier(table) + " LIMIT 1", {});
    if (schema.column_exists("DCPSPublication", "Metadata_domain_id") &&
        schema.column_exists("DCPSPublication", "Metadata_domain_name") &&
        schema.column_exists("DCPSPublication", "PublicationData_topic_name"))
        return first_domain_id("SELECT Metadata_domain_id FROM DCPSPublication WHERE PublicationData_topic_name = ?1 "
                               "AND Metadata_domain_name = ?2",
                               {topic, domain_name});
    if (schema.column_exists("DCPSParticipant", "Metadata_domain_id") &&
        schema.column_exists("DCPSParticipant", "Metadata_domain_name"))
        return first_domain_id("SELECT Metadata_domain_id FROM DCPSParticipant WHERE Metadata_domain_name = ?1",
                               {domain_name});
    throw ServiceException("detect_domain_id", QEL_LOG_ANY_FAILURE_s,
                           "find domain ID information in the database tables.\n    Domain name = " + domain_name +
                                   "\n    Topic name = " + topic + "\n");
}

}  // namespace qel::recording::legacy
