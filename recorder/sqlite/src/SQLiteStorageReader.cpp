#include "qel/recording/sqlite/SQLiteStorageReader.hpp"

#include <sqlite3.h>

#include <exception>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "qel/recording/sqlite/metadata/MetadataFile.hpp"
#include "qel/recording/storage/StorageProperties.hpp"
#include "qel/rodidave/SQLiteConnection.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log.h"
#include "vesk/core/log_templates.h"

namespace qel::recording::sqlite {

using rodidave::ServiceException;
using rodidave::sql_identifier;
using rodidave::util::ComponentVersion;
using storage::FieldModel;

namespace {

inline constexpr QELLogMessageTemplate RECORDER_LOG_REPLAY_TAKING_SAMPLE_TIMESTAMPS_sdddd = {
        0x29030001, "Taking sample from table (%s)\n    current timestamp = %ld:%09d\n    timestamp limit   = %ld:%09d\n"};
inline constexpr QELLogMessageTemplate RECORDER_LOG_SQLITE_UNSUPPORTED_FIELD_TYPE_d = {
        0x29030002, "unsupported field type: integral value = %d\n"};

constexpr int64_t NANOSECONDS = 1000000000LL;
constexpr const char *RECEPTION_COLUMN = "SampleInfo_reception_timestamp";
constexpr const char *SOURCE_COLUMN = "SampleInfo_source_timestamp";
constexpr const char *DOMAIN_ID = "qel.recording_service.domain_id";
constexpr const char *START_TIMESTAMP = "qel.recording_service.start_timestamp";
constexpr const char *END_TIMESTAMP = "qel.recording_service.end_timestamp";
constexpr const char *JUMP_TIMESTAMP = "qel.recording_service.jump_timestamp";
constexpr const char *REVERSE_MODE = "qel.recording_service.playback_settings.reverse_mode";

// "<seconds>:<nanoseconds>" as the creation log prints a window bound.
std::string seconds_text(int64_t t)
{
    std::ostringstream s;
    s << t / NANOSECONDS << ":" << t % NANOSECONDS;
    return s.str();
}

bool local_logging() { return (routing::log::LogConfig::instance().verbosity() & QEL_LOG_BIT_LOCAL) != 0; }

}  // namespace

int64_t selector_nanoseconds(const DDS_Time_t &time)
{
    if (time.sec < 0) return INT64_MAX;
    const int64_t max_seconds = (INT64_MAX - static_cast<int64_t>(time.nanosec)) / NANOSECONDS;
    if (time.sec > max_seconds) return INT64_MAX;
    return time.sec * NANOSECONDS + static_cast<int64_t>(time.nanosec);
}

// ---- the stream reader ----

SQLiteStorageStreamReader::SQLiteStorageStreamReader(const routing::StreamInfo &stream_info,
                                                     const storage::EStorageFormat &format,
                                                     const std::shared_ptr<storage::FieldProvider> &fields,
                                                     const std::string &table_name,
                                                     storage::filesets::InputFileSetInstance &file_set,
                                                     config::SampleOrder order, const Window &window)
    : format_(format),
      fields_(fields),
      file_set_(file_set),
      table_name_(table_name),
      begin_timestamp_(window.begin),
      position_(window.jump),
      end_timestamp_(window.end),
      rows_(file_set.user_data_fileset().connection_set().connections()),
      timestamp_column_(order == config::SOURCE_TIMESTAMP ? SOURCE_COLUMN : RECEPTION_COLUMN),
      reverse_(window.reverse)
{
    const DDS_DynamicDataTypeProperty_t properties = DDS_DYNAMIC_DATA_TYPE_PROPERTY_DEFAULT;
    DDS_DynamicDataTypeSupport *support =
            DDS_DynamicDataTypeSupport_new(
                    static_cast<const DDS_TypeCode *>(stream_info.type_info().type_representation), &properties);
    if (support == nullptr)
        throw ServiceException("SQLiteStorageStreamReader", QEL_LOG_INIT_FAILURE_s, "dynamic data type support instance");
    type_support_.reset(support, DDS_DynamicDataTypeSupport_delete);

    const auto &columns = fields_->fields();
    std::string names;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) names += ",";
        names += sql_identifier(columns[i]->name());
        if (timestamp_column_index_ < 0 && columns[i]->name() == timestamp_column_)
            timestamp_column_index_ = static_cast<int>(i);
    }
    if (timestamp_column_index_ < 0)
        throw ServiceException("SQLiteStorageStreamReader", QEL_LOG_ANY_FAILURE_ss,
                               "column model without the timestamp column: ", timestamp_column_);
    select_prefix_ = "SELECT " + names + " FROM " + sql_identifier(table_name_) + " ";

    bool found = false;
    for (auto &connection : file_set_.user_data_fileset().connection_set().connections()) {
        if (connection->table_exists(table_name_)) {
            found = true;
            break;
        }
    }
    if (!found)
        throw ServiceException("SQLiteStorageStreamReader", QEL_LOG_ANY_FAILURE_ss,
                               "Table not found in database files: ", table_name_);

    // Rows of equal timestamps come in the order they were stored (RowID), newest first backwards.
    std::ostringstream sql;
    if (!reverse_) {
        sql << select_prefix_ << "WHERE " << timestamp_column_ << " >= ? AND " << timestamp_column_
            << " <= " << end_timestamp_ << " ORDER BY " << timestamp_column_ << ", RowID";
    } else {
        sql << select_prefix_ << "WHERE " << timestamp_column_ << " >= " << begin_timestamp_ << " AND "
            << timestamp_column_ << " <= ? AND SampleInfo_valid_data = TRUE ORDER BY " << timestamp_column_
            << " DESC, RowID DESC";
    }
    rows_.set_statement(sql.str(), false, false);

    requery(reverse_ ? end_timestamp_ : position_);
    if (rows_.at_end()) {
        finished_ = true;
        next_timestamp_ = INT64_MAX;
    } else {
        rows_.get(timestamp_column_index_, next_timestamp_);
    }
    if (local_logging()) {
        const std::string text = "Created SQLiteStorageStreamReader:\n    begin timestamp = " +
                                 seconds_text(begin_timestamp_) + "\n    end timestamp   = " +
                                 seconds_text(end_timestamp_) + "\n";
        QEL_RECORDING_LOG(QEL_LOG_BIT_LOCAL, "SQLiteStorageStreamReader", QEL_LOG_ANY_s, text.c_str());
    }
}

SQLiteStorageStreamReader::~SQLiteStorageStreamReader() { release_samples(0); }

void SQLiteStorageStreamReader::requery(int64_t bound)
{
    for (auto &row : rows_.iterators()) {
        if (row->statement() == nullptr) continue;  // its file has been closed
        row->reset();
        row->bind(1, bound);
        ++*row;
    }
    rows_.select_first();
}

void SQLiteStorageStreamReader::take_position()
{
    if (rows_.at_end()) {
        finished_ = true;
        next_timestamp_ = INT64_MAX;
        return;
    }
    rows_.get(timestamp_column_index_, next_timestamp_);
    finished_ = false;
    position_ = reverse_ ? next_timestamp_ - 1 : next_timestamp_ + 1;
}

void SQLiteStorageStreamReader::read(std::vector<void *> &samples, std::vector<void *> &infos,
                                     const storage::SelectorState &selector)
{
    if (selector.instance_history > 0) {
        // The instance history comes from the recording's index, which this reader does not use.
        samples.clear();
        infos.clear();
        return;
    }
    read_normal(samples, infos, selector);
}

void SQLiteStorageStreamReader::read_normal(std::vector<void *> &samples, std::vector<void *> &infos,
                                            const storage::SelectorState &selector)
{
    samples.clear();
    infos.clear();
    const int64_t jump = selector_nanoseconds(selector.begin_time);
    if (jump != 0) {
        position_ = jump;
        requery(position_);
        if (!rows_.at_end()) take_position();
        if (selector.max_samples == 0) return;
    }
    if (rows_.at_end()) {
        if (reverse_) {
            finished_ = true;
            next_timestamp_ = INT64_MAX;
        } else {
            // Rows stored after the cursor ran past them are found by running the query again.
            requery(position_);
            take_position();
        }
    }
    const int64_t limit = selector_nanoseconds(selector.end_time);
    const bool at_or_after = reverse_ && selector.max_samples != 1;
    const size_t first = samples_.size();
    try {
        while (!rows_.at_end() && (at_or_after ? next_timestamp_ >= limit : next_timestamp_ <= limit) &&
               (selector.max_samples <= 0 || samples_.size() - first < static_cast<size_t>(selector.max_samples))) {
            QEL_RECORDING_LOG(QEL_LOG_BIT_LOCAL, "read_normal", RECORDER_LOG_REPLAY_TAKING_SAMPLE_TIMESTAMPS_sdddd,
                              table_name_.c_str(), static_cast<long>(next_timestamp_ / NANOSECONDS),
                              static_cast<int>(next_timestamp_ % NANOSECONDS), static_cast<long>(limit / NANOSECONDS),
                              static_cast<int>(limit % NANOSECONDS));
            decode_row("read_normal");
            ++rows_;
            if (rows_.at_end()) {
                position_ = reverse_ ? next_timestamp_ - 1 : next_timestamp_ + 1;
                next_timestamp_ = INT64_MAX;
            } else {
                take_position();
            }
        }
    } catch (...) {
        // The samples initialised by this read go with the exception; the cursor stays where it is.
        release_samples(first);
        throw;
    }
    hand_out(samples, infos);
    if ((routing::log::LogConfig::instance().verbosity() & 128) != 0) {
        const std::string text = "Read " + std::to_string(samples.size()) + " samples\n";
        QEL_RECORDING_LOG(128, "read_normal", QEL_LOG_ANY_s, text.c_str());
    }
}

void SQLiteStorageStreamReader::decode_row(const char *operation)
{
    samples_.emplace_back();
    if (DDS_DynamicDataTypeSupport_initialize_data(type_support_.get(), &samples_.back()) != DDS_RETCODE_OK) {
        samples_.pop_back();
        throw ServiceException(operation, QEL_LOG_INIT_FAILURE_s, "DynamicData sample");
    }
    static const DDS_SampleInfo DEFAULT_INFO = DDS_SAMPLEINFO_DEFAULT;
    infos_.push_back(DEFAULT_INFO);
    DDS_SampleInfo &info = infos_.back();
    void *sample = &samples_.back();
    const auto &columns = fields_->fields();
    for (size_t i = 0; i < columns.size(); ++i) {
        const FieldModel &column = *columns[i];
        const int index = static_cast<int>(i);
        switch (column.kind()) {
        case storage::INT64: {
            int64_t value = 0;
            rows_.get(index, value);
            column.set_int64_value(info, sample, value);
            break;
        }
        case storage::BLOB: {
            FieldModel::Blob value;
            rows_.get(index, value);
            column.set_blob_value(info, sample, value);
            break;
        }
        case storage::LOCKED_BLOB: {
            FieldModel::LockedBlob value;
            rows_.get(index, value);
            column.set_locked_blob_value(info, sample, value);
            break;
        }
        case storage::STRING: {
            std::string value;
            rows_.get(index, value);
            column.set_string_value(info, sample, value);
            break;
        }
        default:
            throw ServiceException(operation, RECORDER_LOG_SQLITE_UNSUPPORTED_FIELD_TYPE_d,
                                   static_cast<int>(column.kind()));
        }
    }
}

void SQLiteStorageStreamReader::hand_out(std::vector<void *> &samples, std::vector<void *> &infos)
{
    samples.resize(samples_.size());
    infos.resize(infos_.size());
    for (size_t k = 0; k < samples_.size(); ++k) {
        samples[k] = &samples_[k];
        infos[k] = &infos_[k];
    }
}

void SQLiteStorageStreamReader::release_samples(size_t from)
{
    while (samples_.size() > from) {
        if (DDS_DynamicDataTypeSupport_finalize_data(type_support_.get(), &samples_.back()) != DDS_RETCODE_OK)
            QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "return_loan", QEL_LOG_ANY_FAILURE_s, "finalize dynamic data sample");
        samples_.pop_back();
    }
    if (infos_.size() > from) infos_.resize(from);
}

void SQLiteStorageStreamReader::return_loan(std::vector<void *> &samples, std::vector<void *> &infos)
{
    release_samples(0);
    samples.clear();
    infos.clear();
    if (rows_.at_end()) finished_ = true;
}

void SQLiteStorageStreamReader::reset()
{
    if (local_logging()) {
        const std::string text = "Resetting stream reader for table [" + table_name_ + "]";
        QEL_RECORDING_LOG(QEL_LOG_BIT_LOCAL, "reset", QEL_LOG_ANY_s, text.c_str());
    }
    position_ = begin_timestamp_;
    requery(reverse_ ? end_timestamp_ : begin_timestamp_);
    take_position();
}

// ---- the storage reader ----

SQLiteStorageReader::SQLiteStorageReader(const config::StorageProperty &storage,
                                         storage::filesets::InputFileSetModel &model,
                                         config::TimeRangeProperty &time_range, const config::PlaybackProperty &playback)
    : storage_(storage), time_range_(time_range), playback_(playback)
{
    file_set_ = model.instantiate(model.find_file_set_version(), time_range_, playback_.sample_order,
                                  playback_.reverse_mode);
    metadata::VersionsTable &versions = file_set_->metadata_file()->versions_table();
    ComponentVersion table_names = versions.get_stored_version(TableNameBuilderFactory::COMPONENT_NAME);
    if (table_names.major_version() == 0 && table_names.minor_version() == 0)
        table_names = TableNameBuilderFactory::CURRENT_VERSION();
    table_names_ = std::make_unique<TableNameBuilderFactory>(table_names);
    field_provider_version_ = versions.get_stored_version(FIELD_PROVIDER_COMPONENT);
    storage::FieldProviderFactory().verify_version(field_provider_version_);
}

SQLiteStorageReader::~SQLiteStorageReader() = default;

storage::StorageStreamInfoReader *SQLiteStorageReader::create_stream_info_reader(const storage::PropertyMap &)
{
    throw ServiceException("create_stream_info_reader", QEL_LOG_ANY_FAILURE_s,
                           "stream information is not read from SQLite recordings by this reader");
}

void SQLiteStorageReader::delete_stream_info_reader(storage::StorageStreamInfoReader *reader) { delete reader; }

storage::StorageStreamReader *SQLiteStorageReader::create_stream_reader(const routing::StreamInfo &stream_info,
                                                                        const storage::PropertyMap &properties)
{
    const int domain_id = get_from_properties<int>(properties, DOMAIN_ID);
    SQLiteStorageStreamReader::Window window;
    window.begin = get_from_properties<long>(properties, START_TIMESTAMP);
    window.end = get_from_properties<long>(properties, END_TIMESTAMP);
    window.jump = get_from_properties<long>(properties, JUMP_TIMESTAMP);
    window.reverse = get_from_properties<long>(properties, REVERSE_MODE) != 0;
    const storage::EStorageFormat format = storage_.input_file_set.storage_format();
    std::shared_ptr<storage::FieldProvider> fields(
            storage::FieldProviderFactory().create(field_provider_version_, stream_info, format));
    const std::string table = table_names_->create().build(stream_info.stream_name(), domain_id);
    return new SQLiteStorageStreamReader(stream_info, format, fields, table, *file_set_, playback_.sample_order,
                                         window);
}

void SQLiteStorageReader::delete_stream_reader(storage::StorageStreamReader *reader) { delete reader; }

}  // namespace qel::recording::sqlite
