// The storage reader through which replay and the converter read a recording made by an older
// recorder: the 5.0.0 layout (5.0 and 4.x recorders) or the 5.1+ layout (5.1 and later 5.x),
// chosen by the recorder version stored in the recording.
#ifndef QEL_RECORDING_LEGACY_LEGACY_SQLITE_STORAGE_READER_HPP
#define QEL_RECORDING_LEGACY_LEGACY_SQLITE_STORAGE_READER_HPP

#include <memory>

#include "qel/recording/config/SampleOrder.hpp"
#include "qel/recording/config/StorageProperty.hpp"
#include "qel/recording/export.hpp"
#include "qel/recording/legacy/LegacyFileSet.hpp"
#include "qel/recording/legacy/LegacyTableCache.hpp"
#include "qel/recording/storage/StorageInterface.hpp"

namespace qel::recording::legacy {

// Whether a recorder version is in the 5.1+ layout (major 5, minor other than 0), in the 5.0.0
// layout (5.0 or 4.x); anything else is refused by the reader.
QEL_RECORDING_API bool is_layout_51_plus(const DDS_ProductVersion_t &version);

class QEL_RECORDING_API LegacySQLiteStorageReader : public storage::StorageReader {
public:
    // Opens the recording of the settings' legacy part and lists its user-data tables. Throws
    // ServiceException ("Recorder product version") for a recorder that is neither 4.x nor 5.x,
    // and what the file set and the table cache throw.
    LegacySQLiteStorageReader(const config::StorageProperty &property, config::SampleOrder sample_order);
    ~LegacySQLiteStorageReader() override;

    // Properties "qel.recording_service.start_timestamp" and ".end_timestamp".
    storage::StorageStreamInfoReader *create_stream_info_reader(const storage::PropertyMap &properties) override;
    void delete_stream_info_reader(storage::StorageStreamInfoReader *reader) override;
    // Also "qel.recording_service.domain_id"; ServiceException when the stream has no table in
    // that domain.
    storage::StorageStreamReader *create_stream_reader(const routing::StreamInfo &stream,
                                                       const storage::PropertyMap &properties) override;
    void delete_stream_reader(storage::StorageStreamReader *reader) override;

    bool layout_51_plus() const { return layout_51_plus_; }
    LegacyFileSet &file_set() { return file_set_; }
    const LegacyTableCache &table_cache() const { return *table_cache_; }

private:
    config::StorageProperty storage_property_;
    config::SampleOrder sample_order_;
    // Declared before the file set so that the file set, which the cache refers to, goes first.
    std::shared_ptr<LegacyTableCache> table_cache_;
    LegacyFileSet file_set_;
    bool layout_51_plus_ = false;
};

}  // namespace qel::recording::legacy

#endif
