/*
 * Opens the discovery database of a recording for writing or reading, and copies one such database
 * into another. The access mode decides the file name, the initialization statements and whether
 * the write-ahead log is left before closing. copy_discovery_database opens the source read only
 * and hands both connections to copy_database, which needs both of them open.
 */
#include "qel/recording/sqlite/SQLiteDiscoveryFile.hpp"

#include "qel/recording/sqlite/SQLiteConnectionSet.hpp"
#include "qel/recording/sqlite/SQLiteTable.hpp"
#include "qel/recording/sqlite/metadata/MetadataFile.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "vesk/core/log_templates.h"

#include <sqlite3.h>

namespace qel::recording::sqlite {

using rodidave::util::Path;
using storage::filesets::WRITE;

// Read-only connections leave the journal mode of the file as it is.
SQLiteDiscoveryFile::SQLiteDiscoveryFile(storage::filesets::FileAccessMode mode, config::OverwritePolicyKind policy,
                                         std::string file_name)
    : rodidave::AbstractSQLiteObject(mode == WRITE ? metadata::METADATA_INITIALIZATION_SQL : ""),
      storage::filesets::AbstractDatabasePathObject(mode),
      overwrite_policy_(policy),
      file_name_(std::move(file_name))
{
}

SQLiteDiscoveryFile::~SQLiteDiscoveryFile()
{
    if (file_access_mode() == WRITE) leave_write_ahead_log(connection());
}

void SQLiteDiscoveryFile::database_path(const Path &directory)
{
    Path candidate(directory);
    candidate.append("discovery.db");
    Path path(directory);
    // A reader prefers "discovery.db" and falls back to "discovery"; a writer uses the name it was
    // given.
    path.append(file_access_mode() == WRITE ? file_name_ : candidate.exists() ? "discovery.db" : "discovery");
    if (connection().connected()) {
        // Has to come before disconnect, as it works through the open connection.
        if (file_access_mode() == WRITE) leave_write_ahead_log(connection());
        connection().disconnect();
    }
    file_check(path, overwrite_policy_);
    if (file_access_mode() == WRITE) {
        connection().connect(path.str(), true, false);
    } else {
        try {
            open_database_read_only(connection(), path.str());
        } catch (...) {
            // After a failed open the connection is closed again and path_ keeps its former value.
            connection().disconnect();
            throw;
        }
    }
    path_ = path;
}

// Copies the whole main database with SQLite's backup interface and throws if any part of it
// fails.
void copy_database(rodidave::SQLiteConnection &source, rodidave::SQLiteConnection &destination)
{
    const auto fail = [&](const std::string &why) {
        throw rodidave::ServiceException("copy_database", QEL_LOG_ANY_FAILURE_s,
                                         "copy " + source.file_name() + " into " + destination.file_name() + ": " + why);
    };
    if (!source.connected() || !destination.connected()) {
        fail("database not open");
    }
    sqlite3_backup *backup = sqlite3_backup_init(destination.database(), "main", source.database(), "main");
    if (backup == nullptr) {
        fail(sqlite3_errmsg(destination.database()));
    }
    int rc = SQLITE_OK;
    // A busy or locked step is tried again; the connections' busy handlers wait in between.
    for (int tries = 0; tries < 100; ++tries) {
        // -1 copies all remaining pages in one step, so success is SQLITE_DONE. Up to 100 tries
        // with 50 ms between them add about 5 seconds to the busy handlers' own waits.
        rc = sqlite3_backup_step(backup, -1);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) {
            break;
        }
        sqlite3_sleep(50);
    }
    // Finishing releases the backup, so it comes before either check can throw. A step still busy
    // after the last try is reported through `rc`.
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        fail(sqlite3_errstr(rc));
    }
    if (finished != SQLITE_OK) {
        fail(sqlite3_errmsg(destination.database()));
    }
}

void copy_discovery_database(const Path &source_directory, SQLiteDiscoveryFile &destination)
{
    SQLiteDiscoveryFile source(storage::filesets::READ, config::OVERWRITE);
    source.database_path(source_directory);
    copy_database(source.connection(), destination.connection());
}

}  // namespace qel::recording::sqlite
