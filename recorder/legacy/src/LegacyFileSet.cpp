/*
 * Opens a legacy recording made of several SQLite segment files and prepares it for reading. One
 * given file supplies the CONFIG entry of its log table; its separator, set number and segment
 * range then decide which files beside it belong to the set. The constructor runs the steps in a
 * fixed order: find the segments, connect to them, cache their schema, then read the recorder
 * version through that cache. Failures are thrown as ServiceException, so a constructed object has
 * at least one segment and a version. The free functions at the top split table names by the
 * separator and do arithmetic that clamps instead of wrapping.
 */
#include "qel/recording/legacy/LegacyFileSet.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "LegacyQueries.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"

namespace qel::recording::legacy {

using rodidave::ServiceException;
using rodidave::SQLiteConnection;
using rodidave::util::Path;
using RowIterator = SQLiteConnection::RowIterator;

// ---- helpers shared by the legacy readers ----

int64_t saturating_multiply(int64_t a, int64_t b)
{
    int64_t result = 0;
    if (!__builtin_mul_overflow(a, b, &result)) return result;
    // Overflow needs two nonzero operands, so their signs alone tell the direction: unlike signs
    // clamp to the minimum, like signs to the maximum.
    return ((a < 0) != (b < 0)) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

int64_t saturating_add(int64_t a, int64_t b)
{
    int64_t result = 0;
    if (!__builtin_add_overflow(a, b, &result)) return result;
    // A sum can overflow only when both operands have the same sign, so the sign of a is enough.
    return a < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

// A user data table name holds at least two separators. With '$', "A$B$C" qualifies and "A$B" does
// not.
bool is_user_data_table(const std::string &table, char separator)
{
    const auto first = table.find(separator);
    return first != std::string::npos && table.find(separator, first + 1) != std::string::npos;
}

// Without a separator find returns npos, and substr then yields the whole name.
std::string table_topic(const std::string &table, char separator) { return table.substr(0, table.find(separator)); }

// Takes what follows the last separator, so "A$B$C" gives "C"; a name without a separator comes
// back whole.
std::string table_domain_name(const std::string &table, char separator)
{
    const auto last = table.rfind(separator);
    return last == std::string::npos ? table : table.substr(last + 1);
}

bool SchemaCache::column_exists(const std::string &table, const std::string &column) const
{
    // Looks up with find rather than operator[], so asking about an unknown table gives false and
    // adds no entry.
    const auto found = tables.find(table);
    return found != tables.end() && found->second.count(column) != 0;
}

// ---- CONFIG entry ----

namespace {

[[noreturn]] void config_failure(const std::string &file, const std::string &what)
{
    throw ServiceException("detect_files_in_set", QEL_LOG_ANY_FAILURE_s,
                           "read the file-set parameters of '" + file + "': " + what);
}

// Moves past the next `mark`; false when there is none.
bool skip_past(const std::string &text, std::size_t &position, char mark)
{
    const auto found = text.find(mark, position);
    if (found == std::string::npos) return false;
    position = found + 1;
    return true;
}

// The text from the position up to the next `mark` (or the end of the line when mark is '\n').
std::string read_until(const std::string &text, std::size_t &position, char mark)
{
    auto end = text.find(mark, position);
    // The line may end in CR or LF, whichever comes first. npos is the largest size_t, so min also
    // works when one of them is absent.
    if (mark == '\n') end = std::min(end, text.find('\r', position));
    if (end == std::string::npos) end = text.size();
    std::string field = text.substr(position, end - position);
    // Steps over the mark but never past the end of the text, so a later find or substr still gets
    // a valid position.
    position = std::min(end + 1, text.size());
    return field;
}

// Accepts blanks around the number but nothing else: "12x" stops early and is refused, as is an
// empty field.
int32_t parse_number(const std::string &field, const std::string &file, const char *name)
{
    const auto begin = field.find_first_not_of(" \t");
    const auto end = field.find_last_not_of(" \t");
    if (begin == std::string::npos) config_failure(file, std::string("no value for the ") + name);
    // Parsed in 64 bits first so that a value just outside the 32-bit range is seen and refused by
    // the comparison below rather than narrowed.
    int64_t value = 0;
    const char *first = field.data() + begin;
    const char *last = field.data() + end + 1;
    const auto [stop, error] = std::from_chars(first, last, value);
    if (error != std::errc() || stop != last || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max())
        config_failure(file, std::string("the ") + name + " is not a 32-bit decimal integer: '" + field + "'");
    return static_cast<int32_t>(value);
}

}  // namespace

// Walks the entry once from left to right, with position shared by the helpers. For example
// "CONFIG:x:$,a=1,b=0,c=5" gives separator '$', set number 1, start segment 0 and segment count 5.
// The labels before '=' are not checked, so the order of the fields is what gives them meaning.
LegacyFileSetParameters parse_legacy_config(const std::string &text, const std::string &file)
{
    if (text.empty()) config_failure(file, "no CONFIG entry in the 'QELLog' table");
    LegacyFileSetParameters parameters;
    std::size_t position = 0;
    if (!skip_past(text, position, ':') || !skip_past(text, position, ':'))
        config_failure(file, "the CONFIG entry has no separator field");
    const std::string separator = read_until(text, position, ',');
    if (separator.empty()) config_failure(file, "the CONFIG entry has an empty separator");
    // Only the first character counts, and blanks are not trimmed here.
    parameters.separator = separator[0];
    const char *const names[] = {"set number", "start segment", "segment count"};
    int32_t *const fields[] = {&parameters.set_number, &parameters.start_segment, &parameters.max_segments};
    for (int i = 0; i < 3; ++i) {
        if (!skip_past(text, position, '='))
            config_failure(file, std::string("the CONFIG entry has no ") + names[i]);
        *fields[i] = parse_number(read_until(text, position, i < 2 ? ',' : '\n'), file, names[i]);
    }
    return parameters;
}

// ---- file set ----

namespace {

// Opens one file read-only, without write pragmas, and reads the first row of a constant query
// with a callback; the connection is closed at once.
template <typename Read>
void read_first_row(const std::string &file, const std::string &sql, const char *table, Read read)
{
    SQLiteConnection connection;
    sqlite::open_database_read_only(connection, file);
    if (!connection.table_exists(table))
        throw ServiceException("detect_files_in_set", QEL_LOG_ANY_FAILURE_s,
                               std::string("read '") + file + "': it has no '" + table + "' table");
    RowIterator row(sql, connection, true, true);
    // With no row the callback is not called, so the caller's variable keeps its initial value.
    // The statement is valid only inside the callback; anything needed later must be copied there.
    if (row.status() == SQLITE_ROW) read(row.statement());
}

// The prefix of the segment names: the file name without its "<set>_<n>" end.
std::string segment_prefix(const std::string &name, int32_t set_number)
{
    const auto last = name.rfind('_');
    const std::size_t digits = std::to_string(set_number).size();
    if (last == std::string::npos || last < digits) return name;
    // Cuts the set digits by their length. For "rec_3_12" and set 3 the last underscore is at 5,
    // one digit is removed before it, and "rec_" remains.
    return name.substr(0, last - digits);
}

// The segment number of a name "<prefix><set>_<n>" with n written as std::to_string writes it.
bool segment_number(const std::string &name, const std::string &head, int64_t &number)
{
    if (name.size() <= head.size() || name.compare(0, head.size(), head) != 0) return false;
    const std::string tail = name.substr(head.size());
    // Twelve characters are more than any number in the range to be matched needs, and they keep
    // the parse well inside 64 bits.
    if (tail.size() > 12) return false;
    const auto [stop, error] = std::from_chars(tail.data(), tail.data() + tail.size(), number);
    // The round trip through to_string refuses other spellings of a number: after the head
    // "rec_3_", "12" matches but "012" and "12-journal" do not.
    return error == std::errc() && stop == tail.data() + tail.size() && std::to_string(number) == tail;
}

}  // namespace

LegacyFileSet::LegacyFileSet(const config::LegacyStorageProperty &property) : storage_property(property)
{
    const Path path(storage_property.file_path);
    if (path.str().empty() || !path.exists())
        throw ServiceException("LegacyFileSet", QEL_LOG_ANY_FAILURE_ss, "file exists: ", path.str());
    const std::vector<std::string> names = detect_files_in_set(path);
    if (names.empty())
        throw ServiceException("LegacyFileSet", QEL_LOG_ANY_FAILURE_s,
                               "find a segment of file set " + std::to_string(set_number) + " (segments " +
                                   std::to_string(start_segment) + ", count " + std::to_string(max_segments) +
                                   ") beside '" + path.str() + "'");
    // Reading never writes: no pragmas that change the files.
    connection_set.set_files(directory_, names, std::string());
    // Needs the connections set just above, and must run before set_recorder_version, which
    // consults the cache.
    fill_schema_cache();
    set_recorder_version();
}

LegacyFileSet::~LegacyFileSet() = default;

// Reads the set parameters from the given file, stores them in the members, and returns the names
// of the matching segments ordered by creation time. An empty result is not an error here; the
// constructor turns it into one, using the members filled in below.
std::vector<std::string> LegacyFileSet::detect_files_in_set(const Path &path)
{
    std::string entry;
    read_first_row(path.str(), "SELECT LogEntry FROM QELLog WHERE LogEntry GLOB 'CONFIG:*'", "QELLog",
                   [&](sqlite3_stmt *statement) {
                       const auto *text = sqlite3_column_text(statement, 0);
                       // A NULL entry leaves the string empty, which parse_legacy_config reports
                       // as a missing CONFIG entry. The byte count is asked for after the text,
                       // since fetching the text may convert the value.
                       if (text != nullptr)
                           entry.assign(reinterpret_cast<const char *>(text),
                                        static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
                   });
    const LegacyFileSetParameters parameters = parse_legacy_config(entry, path.str());
    separator = parameters.separator;
    set_number = parameters.set_number;
    start_segment = parameters.start_segment;
    max_segments = parameters.max_segments;
    QEL_RECORDING_LOG(QEL_LOG_BIT_CONTENT, "detect_files_in_set", QEL_LOG_ANY_s,
                      ("Legacy file-set parameters read:\n    Separator char = " + std::string(1, separator) +
                       "\n    Set number     = " + std::to_string(set_number) +
                       "\n    Start segment  = " + std::to_string(start_segment) +
                       "\n    Max segments   = " + std::to_string(max_segments) + "\n")
                          .c_str());

    const std::filesystem::path file(path.str());
    std::filesystem::path parent = file.parent_path();
    // A bare file name has an empty parent, which cannot be listed; "." stands for the current
    // directory.
    if (parent.empty()) parent = ".";
    directory_ = Path(parent.string());
    const std::string head = segment_prefix(file.filename().string(), set_number) + std::to_string(set_number) + "_";

    // One listing of the directory, matched against the segment numbers in 64 bits: the counts
    // come from the file and never drive a probe per number.
    const int64_t first = start_segment;
    // The range is half open: start 2 with count 3 accepts segments 2, 3 and 4. A count of zero or
    // less accepts none.
    const int64_t end = first + static_cast<int64_t>(max_segments);
    std::vector<std::pair<int64_t, std::string>> segments;
    std::error_code error;
    // If the directory cannot be opened the iterator equals the end iterator, so the loop is
    // skipped and the check after it throws.
    for (const auto &candidate : std::filesystem::directory_iterator(parent, error)) {
        const std::string name = candidate.path().filename().string();
        int64_t number = 0;
        if (!segment_number(name, head, number) || number < first || number >= end) continue;
        int64_t created = 0;
        // MAX yields one row even when nothing matches; its NULL reads as 0, so a segment without
        // a creation entry sorts before those with positive times. A matching file that lacks the
        // log table ends the detection with an exception.
        read_first_row(candidate.path().string(),
                       "SELECT MAX(CAST(Timestamp AS INTEGER)) FROM QELLog WHERE LogEntry = 'STATUS: CREATED'",
                       "QELLog", [&](sqlite3_stmt *statement) { created = sqlite3_column_int64(statement, 0); });
        segments.emplace_back(created, name);
    }
    if (error)
        throw ServiceException("detect_files_in_set", QEL_LOG_ANY_FAILURE_s,
                               "list the directory '" + parent.string() + "': " + error.message());
    // Pairs compare by creation time first; equal times fall back to the name, compared as text.
    std::sort(segments.begin(), segments.end());
    std::vector<std::string> names;
    std::string text = "Files detected in fileset:\n";
    for (const auto &segment : segments) {
        names.push_back(segment.second);
        text += "    " + segment.second + "\n";
    }
    QEL_RECORDING_LOG(QEL_LOG_BIT_CONTENT, "detect_files_in_set", QEL_LOG_ANY_s, text.c_str());
    return names;
}

// Merges the schemas of the segments into one map from table name to column names. Names are
// collected before their columns are queried, so the two result sets are not stepped in turn.
void LegacyFileSet::fill_schema_cache()
{
    for (auto &connection : connection_set.connections()) {
        RowIterator names("SELECT name FROM sqlite_master", *connection, true, true);
        std::vector<std::string> found;
        for (; names.status() == SQLITE_ROW; ++names) {
            std::string name;
            names.get(0, name);
            found.push_back(name);
        }
        for (const std::string &name : found) {
            // operator[] creates the entry even if no columns follow, so the name itself becomes
            // known.
            auto &columns = schema_cache.tables[name];
            // A table already described by an earlier segment is not read again; its columns come
            // from the first segment that listed them.
            if (!columns.empty()) continue;
            RowIterator info("SELECT name FROM pragma_table_info(?1)", *connection, true, false);
            info.bind(1, name);
            // The name has to be bound before the first step, so the loop header does that step
            // itself. Binding also spares quoting table names that contain special characters.
            for (++info; info.status() == SQLITE_ROW; ++info) {
                std::string column;
                info.get(0, column);
                columns.insert(column);
            }
        }
    }
}

void LegacyFileSet::set_recorder_version()
{
    sqlite::SQLiteConnectionSet::SQLiteRowIteratorSet rows(connection_set.connections());
    const auto missing = [] {
        return ServiceException("set_recorder_version", QEL_LOG_GET_FAILURE_s,
                                "Recorder version from 'QELVersion' table");
    };
    // Checked before preparing the query, because SQLite refuses to prepare a statement that names
    // a table it does not have.
    if (!schema_cache.table_exists("QELVersion")) throw missing();
    rows.set_statement("SELECT major, minor, release FROM QELVersion WHERE product = 'RECORDING SERVICE'", true,
                       true);
    if (rows.at_end()) throw missing();
    // The order must match the columns of the SELECT, since the index serves both.
    DDS_Char *const parts[] = {&recorder_version.major, &recorder_version.minor, &recorder_version.release};
    for (int i = 0; i < 3; ++i) {
        int64_t value = 0;
        rows.get(i, value);
        // A number that does not fit a version byte is not a version (its low byte would be).
        if (value < 0 || value > 127)
            throw ServiceException("set_recorder_version", QEL_LOG_INVALID_s,
                                   "Recorder version in 'QELVersion': " + std::to_string(value));
        *parts[i] = static_cast<DDS_Char>(value);
    }
    // The query has no fourth number, so the revision is fixed at zero.
    recorder_version.revision = 0;
}

bool LegacyFileSet::use_raw_cdr_format() const
{
    // The casts make the comparisons independent of whether DDS_Char is signed; the stored parts
    // are at most 127, so they keep their value.
    const auto major = static_cast<signed char>(recorder_version.major);
    const auto minor = static_cast<signed char>(recorder_version.minor);
    const auto release = static_cast<signed char>(recorder_version.release);
    if (major > 5)
        throw ServiceException("use_raw_cdr_format", QEL_LOG_ANY_FAILURE_s,
                               "incorrect major version in Recorder version read from DB");
    if (major < 5) return true;
    if (minor < 2) return true;
    return minor == 2 && release <= 2;
}

}  // namespace qel::recording::legacy
