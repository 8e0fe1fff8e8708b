// Announces the streams of a recording in the 5.1+ layout: each alive publication row of the
// DCPSPublication tables, in stored order over the segments, becomes a stream description. Also
// gives the recording's first and last times. Service start time: the smallest non-zero
// QELLog.Timestamp, read as nanoseconds; stop time: the largest timestamp of the sample order in
// any user-data table of any segment.
#ifndef QEL_RECORDING_LEGACY_LEGACY_STORAGE_STREAM_INFO_READER_51_PLUS_HPP
#define QEL_RECORDING_LEGACY_LEGACY_STORAGE_STREAM_INFO_READER_51_PLUS_HPP

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "qel/recording/config/SampleOrder.hpp"
#include "qel/recording/config/StorageProperty.hpp"
#include "qel/recording/export.hpp"
#include "qel/recording/legacy/FieldProvider51Plus.hpp"
#include "qel/recording/legacy/LegacyFileSet.hpp"
#include "qel/recording/sqlite/SQLiteConnectionSet.hpp"
#include "qel/recording/storage/StorageInterface.hpp"
#include "qel/routing/StreamInfo.hpp"

namespace qel::recording::legacy {

class QEL_RECORDING_API LegacyStorageStreamInfoReader51Plus : public storage::StorageStreamInfoReader {
public:
    // Throws ServiceException when DCPSPublication lacks the topic-name column or every type
    // column, or when no segment can run the publication query.
    LegacyStorageStreamInfoReader51Plus(const config::StorageProperty &property, int64_t begin, int64_t end,
                                        config::SampleOrder sample_order, LegacyFileSet &file_set);
    ~LegacyStorageStreamInfoReader51Plus() override;

    void read(std::vector<routing::StreamInfo *> &infos, const storage::SelectorState &selector) override;
    void return_loan(std::vector<routing::StreamInfo *> &infos) override;
    int64_t service_start_time() override;
    int64_t service_stop_time() override;
    bool finished() override;
    void reset() override;

    std::string statement() const { return statement(begin_, end_); }
    void read_in_range(std::vector<routing::StreamInfo *> &infos, int64_t begin, int64_t end);
    void read_time_based(std::vector<routing::StreamInfo *> &infos, int64_t limit);
    void read_timeless(std::vector<routing::StreamInfo *> &infos);

    bool time_based() const { return time_based_; }
    int64_t current_timestamp() const { return current_timestamp_; }

private:
    std::string statement(int64_t begin, int64_t end) const;
    void start_statement();
    int64_t row_timestamp(const sqlite::SQLiteConnectionSet::SQLiteRowIteratorSet &rows) const;
    // Adds the description of the current row when it is alive.
    void take_row(const sqlite::SQLiteConnectionSet::SQLiteRowIteratorSet &rows, const char *operation);
    void lend(std::vector<routing::StreamInfo *> &infos);
    void clear_pool();

    config::StorageProperty storage_property_;
    int64_t begin_;
    int64_t end_;
    config::SampleOrder sample_order_;
    LegacyFileSet &file_set_;
    char separator_;
    sqlite::SQLiteConnectionSet::SQLiteRowIteratorSet rows_;
    int64_t current_timestamp_ = 0;
    storage::FieldProvider::Fields fields_;
    std::string timestamp_column_;
    int timestamp_index_ = -1;
    int instance_state_index_ = -1;
    bool time_based_ = false;
    bool type_code_ = false;
    // Stable storage: descriptions are lent by pointer.
    std::deque<routing::StreamInfo> pool_;
    std::size_t pool_used_ = 0;
    int64_t start_time_ = 0;
    bool start_time_known_ = false;
    int64_t stop_time_ = 0;
    bool stop_time_known_ = false;
    std::shared_ptr<FieldValueProvider51Plus> provider_;
    std::vector<unsigned char> blob_;
    std::string text_;
};

}  // namespace qel::recording::legacy

#endif
