// The user-data tables of a legacy recording ("<topic><sep>...<sep><domain name>"), each with its
// storage form, recorded domain id and raw flag, listed once and handed out per stream.
#ifndef QEL_RECORDING_LEGACY_LEGACY_TABLE_CACHE_HPP
#define QEL_RECORDING_LEGACY_LEGACY_TABLE_CACHE_HPP

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qel/recording/config/StorageProperty.hpp"
#include "qel/recording/export.hpp"
#include "qel/recording/legacy/LegacyFileSet.hpp"
#include "qel/recording/storage/EStorageFormat.hpp"
#include "qel/routing/StreamInfo.hpp"

namespace qel::recording::legacy {

struct TableEntry {
    bool is_serialized = false;
    int32_t domain_id = 0;
    bool raw_format = false;
};

class QEL_RECORDING_API LegacyTableCache {
public:
    LegacyTableCache(const config::StorageProperty &property, LegacyFileSet &file_set);
    virtual ~LegacyTableCache();
    LegacyTableCache(const LegacyTableCache &) = delete;
    LegacyTableCache &operator=(const LegacyTableCache &) = delete;

    // Lists the user-data tables of every segment, oldest first; the first segment that lists a
    // table decides its entry.
    virtual void cache_tables();
    virtual bool detect_is_serialized(const std::string &table) = 0;
    virtual int32_t detect_domain_id(const std::string &topic, const std::string &domain_name,
                                     const std::string &table) = 0;

    // Appends the tables of the stream recorded in the domain, in name order.
    void get_tables_for_stream(const qel::routing::StreamInfo &stream, int32_t domain_id,
                               std::vector<std::string> &names, std::vector<storage::EStorageFormat> &formats,
                               std::vector<bool> &raw_flags) const;

    const std::map<std::string, TableEntry> &tables() const { return tables_; }

protected:
    // Column 0 of the first row of the bound query over all segments, as a domain id; 0 when no
    // segment has a row.
    int32_t first_domain_id(const std::string &sql, const std::vector<std::string> &values);
    // The raw flag of the table's TABLE_CREATE log entry.
    bool detect_raw_format(const std::string &table);

    config::StorageProperty storage_property_;
    LegacyFileSet &file_set_;
    std::map<std::string, TableEntry> tables_;
};

class QEL_RECORDING_API LegacyTableCache500 : public LegacyTableCache {
public:
    using LegacyTableCache::LegacyTableCache;
    ~LegacyTableCache500() override;
    bool detect_is_serialized(const std::string &table) override;
    int32_t detect_domain_id(const std::string &topic, const std::string &domain_name,
                             const std::string &table) override;
};

class QEL_RECORDING_API LegacyTableCache51Plus : public LegacyTableCache {
public:
    using LegacyTableCache::LegacyTableCache;
    ~LegacyTableCache51Plus() override;
    bool detect_is_serialized(const std::string &table) override;
    int32_t detect_domain_id(const std::string &topic, const std::string &domain_name,
                             const std::string &table) override;
};

// The raw flag of a TABLE_CREATE entry: the number after "#Raw=" (0 false, any other true); false
// without "#Raw=" or without a number after it.
QEL_RECORDING_API bool raw_flag_of_log_entry(const std::string &entry);

// Whether a log entry is the TABLE_CREATE entry of exactly this table: the name stands in it as a
// whole, between the entry's start (after "TABLE_CREATE:"), its end, white space or punctuation
// that no table name holds.
QEL_RECORDING_API bool log_entry_names_table(const std::string &entry, const std::string &table);

}  // namespace qel::recording::legacy

#endif
