// Announces the streams of a recording in the 5.0.0 layout (also written by 4.x recorders): each
// alive publication row of the DCPSPublication tables, in time order over the segments, becomes a
// stream description. Also gives the recording's first and last times.
#ifndef QEL_RECORDING_LEGACY_LEGACY_STORAGE_STREAM_INFO_READER_500_HPP
#define QEL_RECORDING_LEGACY_LEGACY_STORAGE_STREAM_INFO_READER_500_HPP

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qel/recording/config/SampleOrder.hpp"
#include "qel/recording/config/StorageProperty.hpp"
#include "qel/recording/export.hpp"
#include "qel/recording/legacy/LegacyFileSet.hpp"
#include "qel/recording/sqlite/SQLiteConnectionSet.hpp"
#include "qel/recording/storage/StorageInterface.hpp"
#include "qel/routing/StreamInfo.hpp"

namespace qel::recording::legacy {

class QEL_RECORDING_API LegacyStorageStreamInfoReader500 : public storage::StorageStreamInfoReader {
public:
    LegacyStorageStreamInfoReader500(const config::StorageProperty &property, int64_t start_timestamp,
                                     int64_t end_timestamp, config::SampleOrder sample_order, LegacyFileSet &file_set);
    ~LegacyStorageStreamInfoReader500() override;

    void read(std::vector<qel::routing::StreamInfo *> &infos, const storage::SelectorState &selector) override;
    // The publications from the current row on up to the time `until` (nanoseconds).
    void read(std::vector<qel::routing::StreamInfo *> &infos, int64_t until);
    // The publications of the window, by a statement of its own: the reader's position stays.
    void read_in_range(std::vector<qel::routing::StreamInfo *> &infos, int64_t from, int64_t to);
    void return_loan(std::vector<qel::routing::StreamInfo *> &infos) override;
    int64_t service_start_time() override;
    int64_t service_stop_time() override;
    bool finished() override;
    void reset() override;

    // The publication query; the window's bounds are its parameters ?1 and ?2.
    std::string statement() const;
    int64_t current_timestamp() const { return current_timestamp_; }

private:
    void start_statement();
    int64_t row_time(const sqlite::SQLiteConnectionSet::SQLiteRowIteratorSet &rows) const;
    // Adds the description of the current row when it is an alive publication.
    void take_row(const sqlite::SQLiteConnectionSet::SQLiteRowIteratorSet &rows, const char *operation);
    void lend(std::vector<qel::routing::StreamInfo *> &infos);

    config::StorageProperty storage_property_;
    int64_t start_timestamp_;
    int64_t end_timestamp_;
    config::SampleOrder sample_order_;
    std::string timestamp_expression_;
    LegacyFileSet &file_set_;
    sqlite::SQLiteConnectionSet::SQLiteRowIteratorSet row_iterator_set_;
    std::map<std::string, unsigned> column_indexes_;
    char separator_;
    int64_t current_timestamp_ = INT64_MAX;
    std::vector<qel::routing::StreamInfo> stream_infos_;
    int64_t start_time_ = 0;
    bool start_time_known_ = false;
    int64_t stop_time_ = 0;
    bool stop_time_known_ = false;
};

}  // namespace qel::recording::legacy

#endif
