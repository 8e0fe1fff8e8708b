// The resolved settings of an output file set: what a recording's files are named and when they
// roll over, with the writer lock shared by everything that writes the recording.
#ifndef QEL_RECORDING_STORAGE_FILESETS_OUTPUT_FILE_SET_MODEL_HPP
#define QEL_RECORDING_STORAGE_FILESETS_OUTPUT_FILE_SET_MODEL_HPP

#include <memory>

#include "qel/recording/config/StorageProperty.hpp"
#include "qel/recording/export.hpp"
#include "qel/recording/sqlite/SQLiteStorageGuard.hpp"
#include "qel/recording/storage/filesets/ExpressionParser.hpp"
#include "qel/rodidave/util/ComponentVersion.hpp"

namespace qel::recording::storage::filesets {

class QEL_RECORDING_API OutputFileSetModel : public rodidave::util::VersionableComponent<rodidave::util::ComponentVersion> {
public:
    static constexpr const char *COMPONENT_NAME = "File Set component";
    static constexpr rodidave::util::ComponentVersion VERSION{1, 0};

    OutputFileSetModel(const config::SqliteOutputFileSetProperty &settings,
                       const config::InstanceIndexingProperty &instance_indexing);
    ~OutputFileSetModel() override;

    const config::SqliteOutputFileSetProperty &settings() const { return settings_; }
    config::OverwritePolicyKind overwrite_policy() const { return overwrite_policy_; }
    const config::InstanceIndexingProperty &instance_indexing() const { return instance_indexing_; }
    // The execution-directory expression (auto-numeric rollover not allowed).
    ExpressionParser &execution_dir_parser() { return execution_dir_parser_; }
    const std::shared_ptr<sqlite::SQLiteStorageGuard> &guard() const { return guard_; }

private:
    config::SqliteOutputFileSetProperty settings_;
    config::OverwritePolicyKind overwrite_policy_;
    config::InstanceIndexingProperty instance_indexing_;
    ExpressionParser execution_dir_parser_;
    std::shared_ptr<sqlite::SQLiteStorageGuard> guard_;
};

}  // namespace qel::recording::storage::filesets

#endif
