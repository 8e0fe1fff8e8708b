// The input side of a recording directory: the settings of one recording to read, the detection of
// its metadata database, the check of the stored file-set layout and the resolution of symbolic
// begin and end times. `instantiate` opens the recording for one time window.
#ifndef QEL_RECORDING_STORAGE_FILESETS_INPUT_FILE_SET_MODEL_HPP
#define QEL_RECORDING_STORAGE_FILESETS_INPUT_FILE_SET_MODEL_HPP

#include <memory>

#include "qel/recording/config/SampleOrder.hpp"
#include "qel/recording/config/StorageProperty.hpp"
#include "qel/recording/export.hpp"
#include "qel/recording/storage/filesets/InputFileSetInstance.hpp"
#include "qel/rodidave/util/ComponentVersion.hpp"

namespace qel::recording::sqlite::metadata {
class MetadataFile;
}

namespace qel::recording::storage::filesets {

class QEL_RECORDING_API InputFileSetModel {
public:
    static constexpr const char *COMPONENT_NAME = "File Set component";
    // The file-set layout this tool reads; the same as the one the recorder writes.
    static constexpr rodidave::util::ComponentVersion CURRENT_VERSION{1, 0};

    InputFileSetModel();
    virtual ~InputFileSetModel();
    InputFileSetModel(const InputFileSetModel &) = delete;
    InputFileSetModel &operator=(const InputFileSetModel &) = delete;

    // Copies the settings, opens the directory's metadata database and resolves the range's
    // symbolic times in place (a range already marked resolved is left alone). ServiceException
    // "No valid metadata file found in directory: <dir>" when there is no readable metadata
    // database; a tag that is not stored fails with the Tags table's error.
    void set_properties(const config::SqliteInputFileSetProperty &settings, config::TimeRangeProperty &range,
                        bool from_first_file);

    // Opens the directory's metadata database read-only when one is there; a database that
    // cannot be opened is logged (local status) and leaves the model without one.
    void find_metadata_file_v1();

    // The stored version of the file-set layout: 0.0 when the recording stores none, 1.0 without a
    // metadata database or when the stored text cannot be read (logged).
    rodidave::util::ComponentVersion find_file_set_version();

    // The recording opened for the window. ServiceException for a stored layout newer than
    // CURRENT_VERSION, for a model without metadata database, and from the instance's
    // construction.
    std::shared_ptr<InputFileSetInstance> instantiate(const rodidave::util::ComponentVersion &stored,
                                                      const config::TimeRangeProperty &range,
                                                      config::SampleOrder order, bool reverse);

    const config::SqliteInputFileSetProperty &settings() const { return settings_; }
    bool from_first_file() const { return from_first_file_; }
    // Whether the reader of the recording delivers instance history (and so needs the index).
    bool instance_history() const { return instance_history_; }
    void instance_history(bool wanted) { instance_history_ = wanted; }
    const std::shared_ptr<sqlite::metadata::MetadataFile> &metadata() const { return metadata_; }

private:
    config::SqliteInputFileSetProperty settings_;
    bool from_first_file_ = false;
    bool instance_history_ = false;
    std::shared_ptr<sqlite::metadata::MetadataFile> metadata_;
};

}  // namespace qel::recording::storage::filesets

#endif
