/*
 * Opens the SQLite metadata database of a recording directory and manages its tables for files,
 * tags, versions, instance indexes and user data table names. database_path() is the entry point:
 * in write mode it creates all the tables, otherwise it connects for reading and checks what is
 * there. If a reading check finds an unversioned Files table or lacks an index table,
 * write_on_read() repairs that through write_step(), which reopens the connection for writing and
 * then returns it to reading. All table objects share the one connection, so each reopening must
 * be followed by preparing the index statements again.
 */
#include "qel/recording/sqlite/metadata/MetadataFile.hpp"

#include <sqlite3.h>

#include <exception>
#include <fstream>
#include <sstream>

#include "qel/recording/sqlite/SQLiteTable.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/cpp2/core.hpp"

namespace qel::recording::sqlite::metadata {

using rodidave::ServiceException;
using rodidave::SQLiteConnection;
using rodidave::util::ComponentVersion;
using rodidave::util::Path;
using RowIterator = SQLiteConnection::RowIterator;

// Passed to the base class in write mode only. With WAL, NORMAL syncs mainly at checkpoints: a
// power cut may lose the latest commits but leaves the database consistent. The journal mode is
// recorded in the file itself, which is why it has to be left explicitly before a written file is
// closed.
const char *const METADATA_INITIALIZATION_SQL = "PRAGMA JOURNAL_MODE = WAL; PRAGMA SYNCHRONOUS = NORMAL;";

namespace {
constexpr QELLogMessageTemplate RECORDER_LOG_METADATA_WRITE_ON_READ_ss = {
    0x29030010, "Updating the metadata database of a recording opened for reading: %s%s\n"};

const char *const CREATE_SYMBOLIC_TIMESTAMPS =
    "CREATE TABLE SymbolicTimestamps(tag_name TEXT PRIMARY KEY,timestamp_ms INT, tag_description TEXT)";
const char *const CREATE_VERSIONS = "CREATE TABLE Versions(versioned_module TEXT PRIMARY KEY,version_string TEXT)";
}  // namespace

// ---- VersionsTable ----

void VersionsTable::store_version(const std::string &component, const ComponentVersion &version)
{
    // A plain INSERT on a primary key: SQLite refuses a second row for the same component instead
    // of replacing the first.
    RowIterator statement("INSERT INTO Versions VALUES( ?1 ,?2 );", connection_, true, false);
    statement.bind(1, component);
    statement.bind(2, version.to_string());
    ++statement;
}

// Reads "major.minor": "2.0" gives 2 and 0, while "2" throws because the point is missing. No row,
// or an empty text, gives a default ComponentVersion, whereas a malformed text is an error.
ComponentVersion VersionsTable::get_stored_version(const std::string &component)
{
    RowIterator row("SELECT version_string FROM Versions WHERE versioned_module = ?1", connection_, true, false);
    row.bind(1, component);
    ++row;
    std::string text;
    if (row.status() == SQLITE_ROW) row.get(0, text);
    if (text.empty()) return {};
    std::istringstream in(text);
    // Parsed as 16-bit numbers because >> into an 8-bit type would read a single character: '2'
    // would become 50.
    int16_t major = 0;
    int16_t minor = 0;
    char point = 0;
    if (!(in >> major) || !(in >> point) || point != '.' || !(in >> minor))
        throw dds::core::InvalidArgumentError("VersionableComponent: invalid version string: " + text);
    return ComponentVersion(static_cast<uint8_t>(major & 0xFF), static_cast<uint8_t>(minor & 0xFF));
}

// ---- TagsTable ----

int64_t TagsTable::retrieve_symbolic_timestamp(const std::string &tag) const
{
    RowIterator row("SELECT timestamp_ms FROM SymbolicTimestamps WHERE tag_name = ?1; ", connection_, true, false);
    row.bind(1, tag);
    ++row;
    if (row.status() != SQLITE_ROW)
        throw ServiceException("retrieve_symbolic_timestamp", QEL_LOG_ANY_FAILURE_ss,
                               "tag not present in the tags table ", tag);
    // Taken before the next step, which leaves this row. That second step must find nothing, since
    // tag_name is the primary key; another row means the table was not made by the statement
    // above.
    const int64_t value = sqlite3_column_int64(row.statement(), 0);
    ++row;
    if (row.status() == SQLITE_ROW)
        throw ServiceException("retrieve_symbolic_timestamp", QEL_LOG_ANY_FAILURE_s,
                               "expected a single result for timestamp lookup but got many");
    return value;
}

// ---- UserDataTablesTable ----

void UserDataTablesTable::create()
{
    // One row per topic and domain, and no table name twice. UNIQUE compares names byte by byte
    // here, so names differing only in case are kept apart by taken(), not by this constraint.
    connection_.exec(std::string("CREATE TABLE ") + TABLE_NAME +
                     "(topic_name TEXT NOT NULL,domain_id INT NOT NULL,table_name TEXT NOT NULL UNIQUE,"
                     "PRIMARY KEY(topic_name,domain_id))");
}

bool UserDataTablesTable::exists() { return connection_.table_exists(TABLE_NAME); }

bool UserDataTablesTable::taken(const std::string &table_name)
{
    // NOCASE folds ASCII letters only, as SQLite does when it compares table names.
    RowIterator row(std::string("SELECT 1 FROM ") + TABLE_NAME + " WHERE table_name = ?1 COLLATE NOCASE LIMIT 1",
                    connection_, true, false);
    row.bind(1, table_name);
    ++row;
    return row.status() == SQLITE_ROW;
}

// Returns plain in three cases: the mapping table is absent, the pair is not listed, or the stored
// name is empty. Existence is tested first because a SELECT on a missing table cannot be prepared.
std::string UserDataTablesTable::lookup(const std::string &topic_name, int domain_id, const std::string &plain)
{
    if (!exists()) return plain;
    RowIterator row(std::string("SELECT table_name FROM ") + TABLE_NAME + " WHERE topic_name = ?1 AND domain_id = ?2",
                    connection_, true, false);
    row.bind(1, topic_name);
    row.bind(2, static_cast<int64_t>(domain_id));
    ++row;
    if (row.status() != SQLITE_ROW) return plain;
    std::string table;
    row.get(0, table);
    return table.empty() ? plain : table;
}

// Tells a listed pair from one for which lookup() merely returned its fallback name.
bool UserDataTablesTable::lists(const std::string &topic_name, int domain_id)
{
    if (!exists()) return false;
    RowIterator row(std::string("SELECT 1 FROM ") + TABLE_NAME + " WHERE topic_name = ?1 AND domain_id = ?2 LIMIT 1",
                    connection_, true, false);
    row.bind(1, topic_name);
    row.bind(2, static_cast<int64_t>(domain_id));
    ++row;
    return row.status() == SQLITE_ROW;
}

// Each domain appears once, in ascending order; a database without the mapping table gives an
// empty list.
std::vector<int> UserDataTablesTable::domains()
{
    std::vector<int> result;
    if (!exists()) return result;
    RowIterator row(std::string("SELECT DISTINCT domain_id FROM ") + TABLE_NAME + " ORDER BY domain_id", connection_,
                    true, true);
    for (; row.status() == SQLITE_ROW; ++row) result.push_back(sqlite3_column_int(row.statement(), 0));
    return result;
}

// Repeated calls for the same topic and domain return the name stored the first time. The mapping
// table must already exist: lookup() copes with its absence, but the query in taken() does not.
std::string UserDataTablesTable::assign(const std::string &topic_name, int domain_id, const std::string &plain)
{
    // The empty fallback serves as the mark for "not listed", since a real stored name is not
    // empty.
    const std::string stored = lookup(topic_name, domain_id, std::string());
    if (!stored.empty()) return stored;
    // SQLite reserves table names starting with "sqlite_" in any letter case, so "SQLite_log"
    // becomes "_SQLite_log".
    const bool reserved = plain.size() >= 7 && sqlite3_strnicmp(plain.c_str(), "sqlite_", 7) == 0;
    const std::string base = reserved ? "_" + plain : plain;
    std::string table = base;
    // The first user of a name gets it bare, so numbering starts at 2. If "Square" is taken,
    // "square" becomes "square#2", and a third claimant whose plain name is "SQUARE" gets
    // "SQUARE#2" only if that is free too; as "square#2" exists, it gets "SQUARE#3".
    for (int n = 2; taken(table); ++n) table = base + "#" + std::to_string(n);
    RowIterator insert(std::string("INSERT INTO ") + TABLE_NAME + " VALUES(?1,?2,?3)", connection_, true, false);
    insert.bind(1, topic_name);
    insert.bind(2, static_cast<int64_t>(domain_id));
    insert.bind(3, table);
    ++insert;
    return table;
}

// ---- TablesFactory ----

TablesFactory::TablesFactory()
    : files_component_(MetadataFile::FILES_COMPONENT, FilesTable_2_0::VERSION),
      tags_component_("Metadata Tags Table component", TagsTable::VERSION())
{
}

TablesFactory::~TablesFactory() = default;

// The version is verified before a class is chosen. Exactly the FilesTable_2_0 version gets that
// class; any other version that passes gets FilesTable_1_0.
std::shared_ptr<FilesTable_1_0> TablesFactory::create_files_table(SQLiteConnection &connection,
                                                                  ComponentVersion version)
{
    files_component_.verify_version(version);
    if (version == FilesTable_2_0::VERSION) return std::make_shared<FilesTable_2_0>(connection);
    return std::make_shared<FilesTable_1_0>(connection);
}

// ---- MetadataFile ----

MetadataFile::MetadataFile(storage::filesets::FileAccessMode mode, config::OverwritePolicyKind policy,
                           const config::InstanceIndexingProperty &indexing)
    : rodidave::AbstractSQLiteObject(mode == storage::filesets::WRITE ? METADATA_INITIALIZATION_SQL : ""),
      storage::filesets::AbstractDatabasePathObject(mode),
      policy_(policy),
      indexing_(indexing),
      tags_table_(connection()),
      versions_table_(connection()),
      instance_blocks_table_(connection()),
      instance_history_table_(connection(), indexing),
      user_data_tables_(connection())
{
}

// The file leaves write-ahead logging first; then the members go in reverse order (the index
// tables first, the Files table with its final row before the tags table), all before the
// connection of the base closes.
MetadataFile::~MetadataFile()
{
    if (file_access_mode() == storage::filesets::WRITE) leave_write_ahead_log(connection());
}

// Accepts "metadata" or "metadata.db" as soon as one can be opened. The content is not looked at;
// database_path() finds out whether it is a database.
bool MetadataFile::detect(const Path &directory)
{
    Path path(directory);
    path.append("metadata");
    if (std::ifstream(path.str()).is_open()) return true;
    return std::ifstream(path.str() + ".db").is_open();
}

// Can be called again for another directory: the current file entry is abandoned and the old
// connection closed before anything of the new path is touched. Writing always uses "metadata.db";
// reading prefers it and falls back to "metadata".
void MetadataFile::database_path(const Path &directory)
{
    if (files_table_) files_table_->abandon_current_file();
    if (connection().connected()) {
        if (file_access_mode() == storage::filesets::WRITE) leave_write_ahead_log(connection());
        connection().disconnect();
    }
    Path path(directory);
    if (file_access_mode() == storage::filesets::WRITE) {
        path.append("metadata.db");
    } else {
        Path current(directory);
        current.append("metadata.db");
        path.append(current.exists() ? "metadata.db" : "metadata");
    }
    file_check(path, policy_);
    // Set before the tables are checked, because write_step() reopens the database by this path
    // and throws while it is empty.
    path_ = path;
    if (file_access_mode() == storage::filesets::WRITE) {
        connection().connect(path.str(), true, false);
        create_tables();
    } else {
        // A file that is not a SQLite database fails here (or at the first read), naming the file.
        try {
            connection().connect(path.str(), false, true);
            // SQLite opens a file without reading its header, so this query forces a first read
            // and brings a wrong file format to light here.
            connection().exec("SELECT count(*) FROM sqlite_master");
        } catch (const SQLiteConnection::SQLiteException &e) {
            connection().disconnect();
            throw ServiceException("database_path", QEL_LOG_ANY_FAILURE_ss, "cannot read metadata database: ",
                                   path.str() + ": " + e.message());
        }
        check_tables(directory);
    }
}

// Expects a database without these tables: the CREATE statements shown have no IF NOT EXISTS, so
// SQLite refuses a table that is already there.
void MetadataFile::create_tables()
{
    TablesFactory factory;
    files_table_ = factory.create_files_table(connection(), FilesTable_2_0::VERSION);
    files_table_->create();
    connection().exec(CREATE_SYMBOLIC_TIMESTAMPS);
    connection().exec(CREATE_VERSIONS);
    instance_blocks_table_.create();
    instance_history_table_.create();
    user_data_tables_.create();
}

// Versions comes first because the stored version decides the rest. A major version of 0 means
// that the Files table still has to be migrated, and only then may the 2.0 table be missing; the
// tags table is required in either case.
void MetadataFile::check_tables(const Path &directory)
{
    if (!connection().table_exists("Versions"))
        throw ServiceException("database_path", QEL_LOG_ANY_FAILURE_ss, "detect metadata files table: ", "Versions");
    TablesFactory factory;
    const ComponentVersion stored = versions_table_.get_stored_version(FILES_COMPONENT);
    factory.files_component().verify_version(stored);
    files_table_ = factory.create_files_table(connection(), FilesTable_2_0::VERSION);
    if (!files_table_->exists() && stored.major_version() != 0)
        throw ServiceException("database_path", QEL_LOG_ANY_FAILURE_ss, "detect metadata files table: ",
                               files_table_->table_name());
    if (!connection().table_exists("SymbolicTimestamps"))
        throw ServiceException("database_path", QEL_LOG_ANY_FAILURE_ss, "detect metadata files table: ",
                               "SymbolicTimestamps");
    const bool migrate = stored.major_version() == 0;
    const bool add_index_tables = !instance_blocks_table_.exists() || !instance_history_table_.exists();
    // Both tasks share one call, so the connection is reopened for writing at most once.
    if (migrate || add_index_tables) write_on_read(directory, migrate, add_index_tables);
    prepare_index_statements();
}

// The two tasks fail differently: an exception from the migration passes through write_step() to
// the caller, while one from creating the index tables is logged and dropped. If both are due, the
// log line of write_step() names the migration.
void MetadataFile::write_on_read(const Path &directory, bool migrate, bool add_index_tables)
{
    write_step(migrate ? "migrating the Files table of " : "adding the instance index tables to ", [&] {
        if (migrate) {
            TablesFactory factory;
            versions_table_.store_version(FILES_COMPONENT, factory.files_component().version());
            // A recorder that died after creating Files_2_0 and before writing the version row
            // left a finished table: it is not created again.
            if (!files_table_->exists()) files_table_->update(directory.str());
        }
        if (add_index_tables) {
            try {
                // Each table is asked for again, since the flag is already set when just one of
                // the two is missing.
                if (!instance_blocks_table_.exists()) instance_blocks_table_.create();
                if (!instance_history_table_.exists()) instance_history_table_.create();
            } catch (const std::exception &e) {
                // A database that cannot be written has no index; reading goes on without one.
                QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "database_path", RECORDER_LOG_METADATA_WRITE_ON_READ_ss,
                                  "cannot add the instance index tables: ", e.what());
            }
        }
    });
}

// Runs step on a writable connection. In write mode that is the present one; otherwise the
// database is closed, reopened for writing, and put back to reading afterwards, whether step
// succeeded or not. Callers must not hold row iterators across the call, because the connection
// they belong to is closed.
void MetadataFile::write_step(const std::string &what, const std::function<void()> &step)
{
    if (path_.str().empty())
        throw ServiceException("write_step", QEL_LOG_ANY_FAILURE_ss, "no metadata database open: ", what);
    if (file_access_mode() == storage::filesets::WRITE) {
        step();
        return;
    }
    QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "write_step", RECORDER_LOG_METADATA_WRITE_ON_READ_ss, what.c_str(),
                      path_.str().c_str());
    // Any exception is kept here until the reading connection is back, so that a caller that
    // catches it can go on reading.
    std::exception_ptr failure;
    connection().disconnect();
    try {
        connection().connect(path_.str(), false, false);
        // Statements die with the connection they were prepared on.
        prepare_index_statements();
        step();
    } catch (...) {
        failure = std::current_exception();
    }
    connection().disconnect();
    connection().connect(path_.str(), false, true);
    prepare_index_statements();
    if (failure) std::rethrow_exception(failure);
}

// Needed after every connect that is not followed by create(). A missing table is skipped, because
// an INSERT into it could not be prepared.
void MetadataFile::prepare_index_statements()
{
    if (instance_blocks_table_.exists()) instance_blocks_table_.create_statements();
    if (instance_history_table_.exists()) instance_history_table_.create_statements();
}

}  // namespace qel::recording::sqlite::metadata
