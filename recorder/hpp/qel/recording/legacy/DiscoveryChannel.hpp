// Copies the discovery tables of a legacy recording ("DCPSParticipant", "DCPSPublication",
// "DCPSSubscription") into a discovery database in the current column layout: every legacy row
// is read through the column model of its recorder version into a sample info and builtin-topic
// data, and written back through the current layout's getters.
#ifndef QEL_RECORDING_LEGACY_DISCOVERY_CHANNEL_HPP
#define QEL_RECORDING_LEGACY_DISCOVERY_CHANNEL_HPP

#include <string>

#include "qel/recording/config/StorageProperty.hpp"
#include "qel/recording/export.hpp"
#include "qel/recording/legacy/LegacyFileSet.hpp"
#include "qel/recording/sqlite/SQLiteDiscoveryFile.hpp"
#include "qel/rodidave/util/Path.hpp"

namespace qel::recording::legacy {

class QEL_RECORDING_API DiscoveryChannel {
public:
    // Opens the legacy recording and creates the database `file_name` in `directory` (replacing a
    // file of that name).
    DiscoveryChannel(const config::LegacyStorageProperty &property, const rodidave::util::Path &directory,
                     const std::string &file_name = "discovery.db");
    ~DiscoveryChannel();
    DiscoveryChannel(const DiscoveryChannel &) = delete;
    DiscoveryChannel &operator=(const DiscoveryChannel &) = delete;

    // Each creates the table in the target and copies every row; failures are thrown.
    void copy_participant_table();
    void copy_publication_table();
    void copy_subscription_table();
    // The tables the legacy recording has, in that order.
    void copy_tables();

    LegacyFileSet &file_set() { return file_set_; }
    sqlite::SQLiteDiscoveryFile &discovery_file() { return discovery_file_; }

    // The SQL the copy of table `table` runs (for the given column names).
    static std::string select_statement(const std::string &table, const std::vector<std::string> &columns);
    static std::string insert_statement(const std::string &table, std::size_t columns);

private:
    template <typename Data>
    void copy_table(const char *table, const char *operation);

    LegacyFileSet file_set_;
    sqlite::SQLiteDiscoveryFile discovery_file_;
};

// The converter's end of a legacy conversion: builds the copy in a temporary database beside
// `destination` and, once every table copied, brings it into `destination` with SQLite's online
// backup. On failure the temporary file is removed, `destination` keeps its content and the error
// is thrown.
QEL_RECORDING_API void copy_legacy_discovery(const config::LegacyStorageProperty &property,
                                             sqlite::SQLiteDiscoveryFile &destination);

}  // namespace qel::recording::legacy

#endif
