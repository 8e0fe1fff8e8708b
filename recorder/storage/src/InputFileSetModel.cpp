/*
 * Opens an existing recording for reading. It looks for the metadata file in the directory of the
 * settings, turns symbolic begin and end tags of the time range into times, and builds the
 * instance that reads the files. set_properties comes first: it stores the settings and fills
 * metadata_, without which instantiate throws. The version from find_file_set_version is meant for
 * instantiate, which refuses one newer than CURRENT_VERSION. Model and instance share the metadata
 * file.
 */
#include "qel/recording/storage/filesets/InputFileSetModel.hpp"

#include <exception>
#include <string>

#include "qel/recording/sqlite/metadata/MetadataFile.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"

namespace qel::recording::storage::filesets {

using rodidave::ServiceException;
using rodidave::util::ComponentVersion;
using rodidave::util::Path;
using sqlite::metadata::MetadataFile;

namespace {

// A stored tag time (milliseconds, possibly negative) as a time value.
dds::core::Duration from_milliseconds(int64_t ms)
{
    int64_t seconds = ms / 1000;
    int64_t rest = ms % 1000;
    // The nanosecond part is unsigned, so a negative remainder borrows one second: -1500 ms splits
    // into -1 s and -500 ms, which becomes -2 s and 500000000 ns.
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    return dds::core::Duration(static_cast<int32_t>(seconds), static_cast<uint32_t>(rest * 1000000));
}

// The directory of the settings; an empty one is the current directory.
Path directory_of(const config::SqliteInputFileSetProperty &settings)
{
    return Path(settings.database_dir().empty() ? std::string(".") : settings.database_dir());
}

}  // namespace

InputFileSetModel::InputFileSetModel() = default;

InputFileSetModel::~InputFileSetModel() = default;

void InputFileSetModel::find_metadata_file_v1()
{
    const Path directory = directory_of(settings_);
    if (!MetadataFile::detect(directory)) return;
    try {
        // The member is emptied first and set again after database_path has succeeded. An open
        // that throws therefore leaves metadata_ null, which set_properties turns into an
        // exception for its caller.
        metadata_.reset();
        auto metadata = std::make_shared<MetadataFile>(READ, config::DO_NOT_TOUCH, config::InstanceIndexingProperty{});
        metadata->database_path(directory);
        metadata_ = std::move(metadata);
    } catch (const std::exception &e) {
        QEL_RECORDING_LOG(QEL_LOG_BIT_LOCAL, "find_metadata_file_v1", QEL_LOG_ANY_ss,
                          "Unable to find metadata file (v 1.0): ", e.what());
    }
}

void InputFileSetModel::set_properties(const config::SqliteInputFileSetProperty &settings,
                                       config::TimeRangeProperty &range, bool from_first_file)
{
    settings_ = settings;
    from_first_file_ = from_first_file;
    find_metadata_file_v1();
    if (!metadata_)
        throw ServiceException("set_properties", QEL_LOG_ANY_ss, "No valid metadata file found in directory: ",
                               directory_of(settings_).str());
    // The flag is set after both lookups, so a range that comes back is not looked up twice, while
    // one whose tag lookup threw stays unresolved. A bound without a tag keeps the time it has.
    if (range.resolved) return;
    if (range.begin_tag_given)
        range.begin_time(from_milliseconds(metadata_->tags_table().retrieve_symbolic_timestamp(range.begin_tag())));
    if (range.end_tag_given)
        range.end_time(from_milliseconds(metadata_->tags_table().retrieve_symbolic_timestamp(range.end_tag())));
    range.resolved = true;
}

ComponentVersion InputFileSetModel::find_file_set_version()
{
    // Without a metadata file, or when the version lookup throws, the recording counts as one of
    // the current version, so a missing entry does not by itself stop it from being opened.
    if (!metadata_) return CURRENT_VERSION;
    try {
        return metadata_->versions_table().get_stored_version(COMPONENT_NAME);
    } catch (const std::exception &e) {
        QEL_RECORDING_LOG(QEL_LOG_BIT_LOCAL, "find_file_set_version", QEL_LOG_ANY_ss,
                          "Could not find stored File Sets component version: ", e.what());
        return CURRENT_VERSION;
    }
}

std::shared_ptr<InputFileSetInstance> InputFileSetModel::instantiate(const ComponentVersion &stored,
                                                                     const config::TimeRangeProperty &range,
                                                                     config::SampleOrder order, bool reverse)
{
    // An older version passes this test and is opened like the current one.
    if (stored.is_newer_than(CURRENT_VERSION)) {
        const std::string text = std::string(COMPONENT_NAME) +
                                 ": detected newer version. The current version of the component in this tool (" +
                                 CURRENT_VERSION.to_string() + ") is unable to read the newer " + COMPONENT_NAME +
                                 " version (" + stored.to_string() +
                                 ") found in the DB and that was used for recording.";
        throw ServiceException("instantiate", QEL_LOG_ANY_s, text);
    }
    // Only a model given properties has a recording to open.
    if (!metadata_)
        throw ServiceException("instantiate", QEL_LOG_ANY_ss, "No valid metadata file found in directory: ",
                               directory_of(settings_).str());
    // The range is copied into neither the settings nor the model here; tags in it have to be
    // resolved by set_properties beforehand.
    return std::make_shared<InputFileSetInstance>(settings_, range, order, from_first_file_, reverse, metadata_);
}

}  // namespace qel::recording::storage::filesets
