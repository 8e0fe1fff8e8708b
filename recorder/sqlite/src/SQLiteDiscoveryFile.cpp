#include "qel/recording/sqlite/SQLiteDiscoveryFile.hpp"

#include "qel/recording/sqlite/SQLiteConnectionSet.hpp"
#include "qel/recording/sqlite/SQLiteTable.hpp"
#include "qel/recording/sqlite/metadata/MetadataFile.hpp"

namespace qel::recording::sqlite {

using rodidave::util::Path;
using storage::filesets::WRITE;

// Read-only connections leave the journal mode of the file as it is.
SQLiteDiscoveryFile::SQLiteDiscoveryFile(storage::filesets::FileAccessMode mode, config::OverwritePolicyKind policy)
    : rodidave::AbstractSQLiteObject(mode == WRITE ? metadata::METADATA_INITIALIZATION_SQL : ""),
      storage::filesets::AbstractDatabasePathObject(mode),
      overwrite_policy_(policy)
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
    path.append(file_access_mode() == WRITE || candidate.exists() ? "discovery.db" : "discovery");
    if (connection().connected()) {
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
            connection().disconnect();
            throw;
        }
    }
    path_ = path;
}

}  // namespace qel::recording::sqlite
