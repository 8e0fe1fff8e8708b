/*
 * Keeps the settings for writing a recording, with the overwrite policy, indexing and execution
 * directory parser taken from them, and creates the storage guard whose mutex
 * OutputFileSetInstance locks around its file work.
 */
#include "qel/recording/storage/filesets/OutputFileSetModel.hpp"

namespace qel::recording::storage::filesets {

OutputFileSetModel::OutputFileSetModel(const config::SqliteOutputFileSetProperty &settings,
                                       const config::InstanceIndexingProperty &instance_indexing)
    : VersionableComponent(COMPONENT_NAME, VERSION),
      settings_(settings),
      overwrite_policy_(settings.overwrite_policy),
      instance_indexing_(instance_indexing),
      execution_dir_parser_(settings.execution_dir_expression, false),
      guard_(std::make_shared<sqlite::SQLiteStorageGuard>())
{
}

OutputFileSetModel::~OutputFileSetModel() = default;

}  // namespace qel::recording::storage::filesets
