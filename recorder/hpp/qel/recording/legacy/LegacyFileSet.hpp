// A recording made by an older recorder: its segment files, found through the CONFIG entry of the
// recorder's log table and opened read-only in creation order, the names of their tables and
// columns, the table-name separator and the version of the recorder that wrote them.
#ifndef QEL_RECORDING_LEGACY_LEGACY_FILE_SET_HPP
#define QEL_RECORDING_LEGACY_LEGACY_FILE_SET_HPP

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qel/recording/config/StorageProperty.hpp"
#include "qel/recording/export.hpp"
#include "qel/recording/sqlite/SQLiteConnectionSet.hpp"
#include "qel/rodidave/util/Path.hpp"
#include "vesk/core/version.h"

namespace qel::recording::legacy {

// Table (and index) names of a file set with their column names. A name's columns are those of
// the oldest segment that gave it any.
class QEL_RECORDING_API SchemaCache {
public:
    bool column_exists(const std::string &table, const std::string &column) const;
    bool table_exists(const std::string &table) const { return tables.count(table) != 0; }

    std::map<std::string, std::set<std::string>> tables;
};

// The file-set parameters of a CONFIG log entry
// ("CONFIG:<word>:<separator>...,<name>=<set>,<name>=<start>,<name>=<count>").
struct LegacyFileSetParameters {
    char separator = '\0';
    int32_t set_number = 0;
    int32_t start_segment = 0;
    int32_t max_segments = 0;
};

// Parses a CONFIG entry. A missing field, an empty separator or a number that is not a decimal
// 32-bit integer fails with ServiceException naming `file` and the field.
QEL_RECORDING_API LegacyFileSetParameters parse_legacy_config(const std::string &text, const std::string &file);

// Whether a table name is a user-data table name: it holds the separator at least twice.
QEL_RECORDING_API bool is_user_data_table(const std::string &table, char separator);
// The topic part (before the first separator) and the domain-name part (after the last one).
QEL_RECORDING_API std::string table_topic(const std::string &table, char separator);
QEL_RECORDING_API std::string table_domain_name(const std::string &table, char separator);

// a * b and a + b clamped to the 64-bit range.
QEL_RECORDING_API int64_t saturating_multiply(int64_t a, int64_t b);
QEL_RECORDING_API int64_t saturating_add(int64_t a, int64_t b);

class QEL_RECORDING_API LegacyFileSet {
public:
    // Finds, opens and reads the whole file set; throws ServiceException or the SQLite wrapper's
    // exceptions, keeping nothing.
    explicit LegacyFileSet(const config::LegacyStorageProperty &property);
    ~LegacyFileSet();
    LegacyFileSet(const LegacyFileSet &) = delete;
    LegacyFileSet &operator=(const LegacyFileSet &) = delete;

    // Reads the CONFIG entry of the file into the parameters and returns the names (in the file's
    // directory) of the segments that exist, oldest first.
    std::vector<std::string> detect_files_in_set(const rodidave::util::Path &path);

    // Whether the recorder stored serialized samples in the raw form: true below 5.2.3, false from
    // it on; ServiceException for a major version above 5.
    bool use_raw_cdr_format() const;

    bool has_table(const std::string &table) const { return schema_cache.table_exists(table); }
    // The directory of the segments.
    const rodidave::util::Path &directory() const { return directory_; }

    config::LegacyStorageProperty storage_property;
    sqlite::SQLiteConnectionSet connection_set;
    SchemaCache schema_cache;
    char separator = '\0';
    int32_t set_number = 0;
    int32_t start_segment = 0;
    int32_t max_segments = 0;
    DDS_ProductVersion_t recorder_version{0, 0, 0, 0};

private:
    void fill_schema_cache();
    void set_recorder_version();

    rodidave::util::Path directory_;
};

}  // namespace qel::recording::legacy

#endif
