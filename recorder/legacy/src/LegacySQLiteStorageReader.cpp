/*
 * Opens a recording made by an older recorder and hands out the readers that replay it. The
 * constructor works out from the recorded product version which of two table layouts the files use
 * and fills a table cache for that layout. Readers created later follow that one decision and are
 * given the same file set by reference. The create methods return plain new objects, which the
 * matching delete methods destroy.
 */
#include "qel/recording/legacy/LegacySQLiteStorageReader.hpp"

#include <string>
#include <vector>

#include "LegacyQueries.hpp"
#include "qel/recording/legacy/LegacySQLiteStorageStreamReader.hpp"
#include "qel/recording/legacy/LegacyStorageStreamInfoReader500.hpp"
#include "qel/recording/legacy/LegacyStorageStreamInfoReader51Plus.hpp"
#include "qel/recording/storage/StoragePlugin.h"
#include "qel/recording/storage/StorageProperties.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "vesk/core/log_templates.h"

namespace qel::recording::legacy {

using rodidave::ServiceException;

// Major 5 with a minor other than 0 qualifies: 5.1 gives true, while 5.0 and every 4.x give false
// and share the older layout.
bool is_layout_51_plus(const DDS_ProductVersion_t &version) { return version.major == 5 && version.minor != 0; }

LegacySQLiteStorageReader::LegacySQLiteStorageReader(const config::StorageProperty &property,
                                                     config::SampleOrder sample_order)
    : storage_property_(property), sample_order_(sample_order), file_set_(property.legacy)
{
    const DDS_ProductVersion_t &version = file_set_.recorder_version;
    // Must come before the layout choice, which would put any other major, such as 6, in the older
    // layout.
    if (version.major != 4 && version.major != 5)
        throw ServiceException("LegacySQLiteStorageReader", QEL_LOG_INVALID_s, "Recorder product version");
    layout_51_plus_ = is_layout_51_plus(version);
    if (layout_51_plus_)
        table_cache_ = std::make_shared<LegacyTableCache51Plus>(storage_property_, file_set_);
    else
        table_cache_ = std::make_shared<LegacyTableCache500>(storage_property_, file_set_);
    // Filled once, before any lookup: create_stream_reader relies on the cache and never loads
    // tables itself.
    table_cache_->cache_tables();
}

LegacySQLiteStorageReader::~LegacySQLiteStorageReader() = default;

storage::StorageStreamInfoReader *LegacySQLiteStorageReader::create_stream_info_reader(
        const storage::PropertyMap &properties)
{
    const auto begin = get_from_properties<long>(properties, QEL_RECORDING_SERVICE_PROPERTY_START_TIMESTAMP);
    const auto end = get_from_properties<long>(properties, QEL_RECORDING_SERVICE_PROPERTY_END_TIMESTAMP);
    if (layout_51_plus_)
        return new LegacyStorageStreamInfoReader51Plus(storage_property_, begin, end, sample_order_, file_set_);
    return new LegacyStorageStreamInfoReader500(storage_property_, begin, end, sample_order_, file_set_);
}

void LegacySQLiteStorageReader::delete_stream_info_reader(storage::StorageStreamInfoReader *reader) { delete reader; }

storage::StorageStreamReader *LegacySQLiteStorageReader::create_stream_reader(const routing::StreamInfo &stream,
                                                                              const storage::PropertyMap &properties)
{
    const int domain_id = get_from_properties<int>(properties, QEL_RECORDING_SERVICE_PROPERTY_DOMAIN_ID);
    const auto begin = get_from_properties<long>(properties, QEL_RECORDING_SERVICE_PROPERTY_START_TIMESTAMP);
    const auto end = get_from_properties<long>(properties, QEL_RECORDING_SERVICE_PROPERTY_END_TIMESTAMP);
    std::vector<std::string> names;
    std::vector<storage::EStorageFormat> formats;
    std::vector<bool> raw_flags;
    // The three vectors run in parallel: entry i of each describes the same table, and a stream
    // may have several tables.
    table_cache_->get_tables_for_stream(stream, domain_id, names, formats, raw_flags);
    // Finding no table for the stream in this domain is an error, not an empty reader. The name is
    // tested for null because the template takes a C string.
    if (names.empty())
        throw ServiceException("create_stream_reader", RECORDER_LOG_REPLAY_NO_TABLE_FOR_STREAM_IN_DOMAIN_sd,
                               stream.stream_name() != nullptr ? stream.stream_name() : "", domain_id);
    if (layout_51_plus_) {
        // Recorders before 5.2.3 stored every serialized sample in the raw form.
        const bool all_raw = file_set_.use_raw_cdr_format();
        // This can turn a table's own flag on, never off. The older layout skips the step because
        // LegacyTableCollection does not read the flags there.
        for (std::size_t i = 0; i < raw_flags.size(); ++i) raw_flags[i] = raw_flags[i] || all_raw;
    }
    return new LegacySQLiteStorageStreamReader(begin, end, sample_order_, stream, formats, names, file_set_, raw_flags,
                                               !layout_51_plus_);
}

void LegacySQLiteStorageReader::delete_stream_reader(storage::StorageStreamReader *reader) { delete reader; }

}  // namespace qel::recording::legacy
