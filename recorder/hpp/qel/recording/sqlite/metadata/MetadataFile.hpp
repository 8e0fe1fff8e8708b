// The metadata database of a recording ("metadata.db", or "metadata" in older recordings): the
// versions of the storage components, named timestamps, the Files table and the instance history
// index.
#ifndef QEL_RECORDING_SQLITE_METADATA_METADATA_FILE_HPP
#define QEL_RECORDING_SQLITE_METADATA_METADATA_FILE_HPP

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qel/recording/config/StorageProperty.hpp"
#include "qel/recording/export.hpp"
#include "qel/recording/sqlite/metadata/FilesTable.hpp"
#include "qel/recording/sqlite/metadata/InstanceHistoryIndexTable.hpp"
#include "qel/recording/storage/filesets/AbstractDatabasePathObject.hpp"
#include "qel/rodidave/SQLiteConnection.hpp"
#include "qel/rodidave/util/ComponentVersion.hpp"
#include "qel/rodidave/util/Path.hpp"

namespace qel::recording::sqlite::metadata {

// The initialisation SQL of the metadata and discovery databases when they are written:
// write-ahead logging, so that a recorder that dies during a commit leaves a sound file. Read-only
// connections run none; a writer switches the file back to a rollback journal when it closes it.
QEL_RECORDING_API extern const char *const METADATA_INITIALIZATION_SQL;

class QEL_RECORDING_API VersionsTable {
public:
    explicit VersionsTable(rodidave::SQLiteConnection &connection) : connection_(connection) {}
    // Inserts the component's row; a component that has one already fails (SQLiteException).
    void store_version(const std::string &component, const rodidave::util::ComponentVersion &version);
    // The stored version, 0.0 when there is none; dds::core::InvalidArgumentError for a text that
    // is not "<major>.<minor>".
    rodidave::util::ComponentVersion get_stored_version(const std::string &component);

private:
    rodidave::SQLiteConnection &connection_;
};

class QEL_RECORDING_API TagsTable {
public:
    static rodidave::util::ComponentVersion VERSION() { return {}; }
    explicit TagsTable(rodidave::SQLiteConnection &connection) : connection_(connection) {}
    // The tag's timestamp in milliseconds; ServiceException for a missing or repeated tag.
    int64_t retrieve_symbolic_timestamp(const std::string &tag) const;

private:
    rodidave::SQLiteConnection &connection_;
};

// Which table of the user-data files holds each recorded stream ("UserDataTables": topic name,
// domain id, table name). A stream's table is named "<topic>@<domain>" unless SQLite cannot take
// that name for it: another stream of the recording has it already as SQLite compares table names
// (without regard to ASCII letter case: "Square@0" and "square@0" are one name to SQLite), or the
// name begins with "sqlite_", which SQLite reserves. Such a stream gets a table name of its own
// ("square@0#2"; "_sqlite_x@0"), and readers find it here. Recordings made before this table
// existed have none: their tables carry the plain names.
class QEL_RECORDING_API UserDataTablesTable {
public:
    static constexpr const char *TABLE_NAME = "UserDataTables";

    explicit UserDataTablesTable(rodidave::SQLiteConnection &connection) : connection_(connection) {}
    void create();
    bool exists();
    // The stream's table: the one stored for it, or a new one chosen from `plain` (the name the
    // table-name builder gives) and stored.
    std::string assign(const std::string &topic_name, int domain_id, const std::string &plain);
    // The table stored for the stream; `plain` when the recording stores none.
    std::string lookup(const std::string &topic_name, int domain_id, const std::string &plain);
    // The domains whose streams the recording holds tables of, ascending; empty when the
    // recording has no such list.
    std::vector<int> domains();
    // Whether the list names a table of the stream in the domain (false without a list).
    bool lists(const std::string &topic_name, int domain_id);

private:
    bool taken(const std::string &table_name);

    rodidave::SQLiteConnection &connection_;
};

class QEL_RECORDING_API TablesFactory {
public:
    TablesFactory();
    virtual ~TablesFactory();
    // A Files table object of the requested layout (2.0 or 1.0); dds::core::IllegalOperationError
    // for a layout newer than this tool's.
    std::shared_ptr<FilesTable_1_0> create_files_table(rodidave::SQLiteConnection &connection,
                                                       rodidave::util::ComponentVersion version);
    const rodidave::util::VersionableComponent<rodidave::util::ComponentVersion> &files_component() const
    {
        return files_component_;
    }

private:
    rodidave::util::VersionableComponent<rodidave::util::ComponentVersion> files_component_;
    rodidave::util::VersionableComponent<rodidave::util::ComponentVersion> tags_component_;
};

class QEL_RECORDING_API MetadataFile : public rodidave::AbstractSQLiteObject,
                                       public storage::filesets::AbstractDatabasePathObject {
public:
    static constexpr const char *FILES_COMPONENT = "Metadata Files Table component";

    MetadataFile(storage::filesets::FileAccessMode mode, config::OverwritePolicyKind policy,
                 const config::InstanceIndexingProperty &indexing);
    ~MetadataFile() override;

    // Whether the directory holds "metadata" or "metadata.db".
    static bool detect(const rodidave::util::Path &directory);

    // Write mode creates a fresh "metadata.db" with every table. Read mode opens the database
    // read-only and checks it; a recording whose Files table has the earlier layout is migrated
    // in one separate read-write step, logged as a warning.
    void database_path(const rodidave::util::Path &directory) override;

    std::shared_ptr<FilesTable_1_0> &files_table() { return files_table_; }
    VersionsTable &versions_table() { return versions_table_; }
    TagsTable &tags_table() { return tags_table_; }
    InstanceHistoryIndexTable &instance_history_table() { return instance_history_table_; }
    InstanceBlocksTable &instance_data_blocks_table() { return instance_blocks_table_; }
    UserDataTablesTable &user_data_tables() { return user_data_tables_; }
    const rodidave::util::Path &path() const { return path_; }

    // Runs `step` with the database writable: the one place where a reader (building the instance
    // index of an existing recording, say) writes to "metadata.db". In read mode it runs on a
    // separate read-write connection, logged at warning level with `what` and the file name;
    // afterwards, also when `step` throws, the database is open read-only again and the index
    // tables' statements are prepared anew. In write mode `step` runs directly. Fails with a
    // ServiceException before any database is open.
    void write_step(const std::string &what, const std::function<void()> &step);

private:
    void create_tables();
    void check_tables(const rodidave::util::Path &directory);
    // The one write a reader makes, on a separate read-write connection: the version row and
    // migration of an earlier Files layout, and the index tables a recording lacks.
    void write_on_read(const rodidave::util::Path &directory, bool migrate, bool add_index_tables);
    void prepare_index_statements();

    config::OverwritePolicyKind policy_;
    config::InstanceIndexingProperty indexing_;
    rodidave::util::Path path_;
    TagsTable tags_table_;
    std::shared_ptr<FilesTable_1_0> files_table_;
    VersionsTable versions_table_;
    InstanceBlocksTable instance_blocks_table_;
    InstanceHistoryIndexTable instance_history_table_;
    UserDataTablesTable user_data_tables_;
};

}  // namespace qel::recording::sqlite::metadata

#endif
