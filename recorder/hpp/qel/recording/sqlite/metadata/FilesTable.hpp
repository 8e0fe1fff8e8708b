// The Files table of a recording's metadata database: one row per user-data file with the time
// range of the samples it holds. The table object keeps the range of the file being written in
// memory and writes its row when the range widens, when the writer moves to another file and when
// the object is destroyed.
#ifndef QEL_RECORDING_SQLITE_METADATA_FILES_TABLE_HPP
#define QEL_RECORDING_SQLITE_METADATA_FILES_TABLE_HPP

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "qel/recording/config/SampleOrder.hpp"
#include "qel/recording/export.hpp"
#include "qel/rodidave/SQLiteConnection.hpp"
#include "qel/rodidave/util/ComponentVersion.hpp"

namespace qel::recording::sqlite::metadata {

// Whether a name read from a recording is a plain file name inside the recording directory (no
// "/", "\\", NUL, not empty, not "." or ".."); anything else is refused with a ServiceException
// from `function` naming it, so that a damaged or foreign recording opens nothing outside.
QEL_RECORDING_API void check_stored_file_name(const char *function, const std::string &name);
// The test of check_stored_file_name.
QEL_RECORDING_API bool is_plain_file_name(const std::string &name);

// Layout 1.0: "Files" with one (reception) range per file.
class QEL_RECORDING_API FilesTable_1_0 {
public:
    static const rodidave::util::ComponentVersion VERSION;
    static constexpr int64_t NO_TIMESTAMP = INT64_MAX;

    explicit FilesTable_1_0(rodidave::SQLiteConnection &connection) : connection_(connection) {}
    // Writes the current file's final row; never throws (a failure is logged).
    virtual ~FilesTable_1_0();
    FilesTable_1_0(const FilesTable_1_0 &) = delete;
    FilesTable_1_0 &operator=(const FilesTable_1_0 &) = delete;

    virtual const char *table_name() const;
    virtual const rodidave::util::ComponentVersion &version() const;
    virtual void create();
    virtual bool exists();
    virtual void current_file(const std::string &name);
    virtual void current_min_reception_timestamp(int64_t timestamp, bool &changed);
    virtual void current_max_reception_timestamp(int64_t timestamp, bool &changed);
    // Names of the files whose range overlaps [begin, end] (both inclusive).
    virtual std::vector<std::string> files_in_range(int64_t begin, int64_t end, config::SampleOrder order,
                                                    bool ordered, bool reverse);
    // The name of the file registered index-th (0 first), "" when there is none.
    virtual std::string file_name_by_index(uint32_t index) const;
    // The index that file_name_by_index knows the file by: its row's position, or, for a file
    // whose row is not written yet, the position it takes (rows are written in the order in which
    // the writer moves through its files, the current file's before the next one's).
    uint32_t file_index(const std::string &name) const;
    virtual void store_current_file_info();
    virtual void update(const std::string &directory);
    // Widens the current file's range with a stored batch; elements point to DDS_SampleInfo.
    virtual void update_min_max(const std::vector<void *> &sample_infos);

    // Forgets the current file without writing its row again (the object is being replaced while
    // its database is no longer the one it was made for).
    void abandon_current_file() { final_row_written_ = true; }

protected:
    // Runs the destruction's final write once, logging a failure.
    void write_final_row() noexcept;
    void reset_range();
    std::vector<std::string> query_names(const std::string &sql, const char *function) const;

    rodidave::SQLiteConnection &connection_;
    std::string current_file_;
    std::set<std::string> inserted_;
    int64_t min_reception_ = NO_TIMESTAMP;
    int64_t max_reception_ = 0;
    bool final_row_written_ = false;
};

// Layout 2.0: "Files_2_0" with a reception range and a source range per file.
class QEL_RECORDING_API FilesTable_2_0 : public FilesTable_1_0 {
public:
    static const rodidave::util::ComponentVersion VERSION;

    explicit FilesTable_2_0(rodidave::SQLiteConnection &connection) : FilesTable_1_0(connection) {}
    ~FilesTable_2_0() override;

    const char *table_name() const override;
    const rodidave::util::ComponentVersion &version() const override;
    void create() override;
    bool exists() override;
    void current_file(const std::string &name) override;
    std::vector<std::string> files_in_range(int64_t begin, int64_t end, config::SampleOrder order, bool ordered,
                                            bool reverse) override;
    std::string file_name_by_index(uint32_t index) const override;
    void store_current_file_info() override;
    // Migrates the rows of a layout-1.0 "Files" table into this one, scanning the user-data files
    // (read-only) of the recording directory for their source ranges.
    void update(const std::string &directory) override;
    void update_min_max(const std::vector<void *> &sample_infos) override;
    virtual void current_min_source_timestamp(int64_t timestamp, bool &changed);
    virtual void current_max_source_timestamp(int64_t timestamp, bool &changed);

private:
    int64_t min_source_ = NO_TIMESTAMP;
    int64_t max_source_ = 0;
};

}  // namespace qel::recording::sqlite::metadata

#endif
