// The user-data files of a recording: the recorder's current file with the listeners that follow
// it into the next one, and the reader's connections to every file of a time window.
#ifndef QEL_RECORDING_SQLITE_SQLITE_USER_DATA_FILE_SET_HPP
#define QEL_RECORDING_SQLITE_SQLITE_USER_DATA_FILE_SET_HPP

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "qel/recording/config/StorageProperty.hpp"
#include "qel/recording/export.hpp"
#include "qel/recording/sqlite/WalCheckpointer.hpp"
#include "qel/recording/sqlite/IRolloverListener.hpp"
#include "qel/recording/sqlite/SQLiteConnectionSet.hpp"
#include "qel/recording/storage/filesets/AbstractDatabasePathObject.hpp"
#include "qel/recording/storage/filesets/ExpressionParser.hpp"
#include "qel/rodidave/SQLiteConnection.hpp"
#include "qel/rodidave/util/Path.hpp"

namespace qel::recording::sqlite {

class QEL_RECORDING_API SQLiteUserDataFileSet : public storage::filesets::AbstractDatabasePathObject {
public:
    using AbstractDatabasePathObject::AbstractDatabasePathObject;
    ~SQLiteUserDataFileSet() override;

    const rodidave::util::Path &directory() const { return directory_; }

protected:
    rodidave::util::Path directory_;
};

class QEL_RECORDING_API OutputSQLiteUserDataFileSet : public SQLiteUserDataFileSet,
                                                      public rodidave::AbstractSQLiteObject {
public:
    OutputSQLiteUserDataFileSet(const std::string &initialization_sql,
                                const config::SqliteOutputFileSetProperty &property,
                                config::OverwritePolicyKind policy, bool rollover_enabled);
    // Closes the current file (its disconnect listeners are told first); listeners are not told.
    ~OutputSQLiteUserDataFileSet() override;

    // Opens the first file of the recording in the directory: the file-name expression's first
    // expansion, which must be a plain file name; the overwrite policy applies.
    void database_path(const rodidave::util::Path &directory) override;

    // Closes the current file and opens the next name of the expression, then tells every
    // rollover listener in registration order. Returns the new name.
    std::string open_next_file();
    // The two halves of open_next_file: the switch to the next file, then the listeners (every one
    // is told; the first failure is rethrown after the last).
    std::string switch_to_next_file();
    void notify_rollover();

    void add_rollover_listener(IRolloverListener *listener);
    // Removes the first registration of the listener; an unknown listener changes nothing.
    void remove_rollover_listener(IRolloverListener &listener);

    // The smallest positive and the largest value of the column over every table of the current
    // file; a failure is logged and gives INT64_MAX and 0.
    int64_t calculate_min_timestamp(std::string column);
    int64_t calculate_max_timestamp(std::string column);

    const std::string &current_file_name() const { return current_file_name_; }
    // The bytes of data in the current file (its pages, those still in the write-ahead log
    // included); 0 while no file is open. Called under the writer lock. SQLiteException naming the
    // file when it cannot be read.
    uint64_t data_size();
    // The tables and the page size of the current file; 0 while no file is open. Called under
    // the writer lock. SQLiteException naming the file when it cannot be read.
    uint64_t table_count();
    uint64_t page_size();
    const std::vector<IRolloverListener *> &rollover_listeners() const { return rollover_listeners_; }
    bool store_enabled() const { return store_enabled_; }
    void store_enabled(bool enabled) { store_enabled_ = enabled; }
    bool disabled_logged() const { return disabled_logged_; }
    void disabled_logged(bool logged) { disabled_logged_ = logged; }
    // Sets the disabled-logged flag and returns whether it was set before: of several streams
    // that find storing switched off, exactly one logs it.
    bool disabled_logged_exchange() { return disabled_logged_.exchange(true); }
    // Set when the recording's writers are being torn down: rollover then stays in the current
    // file.
    bool listener_removed() const { return listener_removed_; }
    void listener_removed(bool removed) { listener_removed_ = removed; }
    config::OverwritePolicyKind overwrite_policy() const { return overwrite_policy_; }
    const config::SqliteOutputFileSetProperty &property() const { return property_; }

private:
    // The next expansion of the file-name expression, refused unless it is a plain file name.
    std::string next_file_name();
    // The number in the first row of a query on the current file (0 when there is no file or the
    // number is not positive); SQLiteException naming the file.
    uint64_t first_number(const char *sql);
    void open(const std::string &file_name);
    void close();
    int64_t fold_timestamps(const std::string &column, bool minimum);

    config::SqliteOutputFileSetProperty property_;
    config::OverwritePolicyKind overwrite_policy_;
    storage::filesets::ExpressionParser file_name_parser_;
    std::string current_file_name_;
    // Read by storing threads without the writer lock; only ever goes from true to false.
    std::atomic<bool> store_enabled_{true};
    std::atomic<bool> disabled_logged_{false};
    std::vector<IRolloverListener *> rollover_listeners_;
    bool listener_removed_ = false;
    // Copies the current file's write-ahead log into it off the storing thread.
    std::unique_ptr<WalCheckpointer> checkpointer_;
};

class QEL_RECORDING_API InputSQLiteUserDataFileSet : public SQLiteUserDataFileSet {
public:
    explicit InputSQLiteUserDataFileSet(const config::SqliteInputFileSetProperty &property);
    // Closes every file in order; cursors over them are told first.
    ~InputSQLiteUserDataFileSet() override;

    // Only records the directory; nothing is opened.
    void database_path(const rodidave::util::Path &directory) override;

    // Opens the named files of the directory read-only; ServiceException for an empty list.
    void set_files(const std::vector<std::string> &file_names, const std::string &initialization_sql);

    SQLiteConnectionSet &connection_set() { return connection_set_; }
    const config::SqliteInputFileSetProperty &property() const { return property_; }

private:
    config::SqliteInputFileSetProperty property_;
    SQLiteConnectionSet connection_set_;
};

}  // namespace qel::recording::sqlite

#endif
