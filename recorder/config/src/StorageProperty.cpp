/*
 * Supplies the defaults, setters and time conversions behind the storage, time-range and debug
 * settings. Input and output file sets start out with a default format and SQL text, which the
 * code reading a document then replaces. The time-range getters throw while a begin or end given
 * as a tag is unresolved, so tags must be resolved before the times are read. The timestamp
 * getters return the same times as nanosecond counts.
 */
#include "qel/recording/config/StorageProperty.hpp"

#include "qel/rodidave/ServiceException.hpp"
#include "qel/rodidave/util/Path.hpp"

namespace qel::recording::config {

SqliteOutputFileSetProperty::SqliteOutputFileSetProperty()
    : execution_dir_expression(DEFAULT_EXEC_DIR_EXPR()),
      filename_expression(DEFAULT_FILE_NAME_EXPR()),
      storage_format(storage::EStorageFormat::XCDR_AUTO()),
      sql_initialization_string(DEFAULT_OUTPUT_SQL_INITIALIZATION)
{
}

const std::string &SqliteOutputFileSetProperty::DEFAULT_EXEC_DIR_EXPR()
{
    // Built on the first call, so the reference can be used even while other static objects are
    // being initialised, and it stays valid afterwards.
    static const std::string expression("%ts%");
    return expression;
}

const std::string &SqliteOutputFileSetProperty::DEFAULT_FILE_NAME_EXPR()
{
    static const std::string expression("qel_recorder_default_%auto:0%.db");
    return expression;
}

SqliteInputFileSetProperty::SqliteInputFileSetProperty()
    : storage_format_(storage::EStorageFormat::XCDR_AUTO()), sqlite_init_string_(DEFAULT_INPUT_SQL_INITIALIZATION)
{
}

SqliteInputFileSetProperty &SqliteInputFileSetProperty::database_dir(const std::string &dir)
{
    database_dir_ = rodidave::util::Path(dir).str();
    return *this;
}

SqliteInputFileSetProperty &SqliteInputFileSetProperty::storage_format(const storage::EStorageFormat &format)
{
    storage_format_ = format;
    return *this;
}

SqliteInputFileSetProperty &SqliteInputFileSetProperty::sqlite_init_string(const std::string &sql)
{
    sqlite_init_string_ = sql;
    return *this;
}

PluginStorageProperty::~PluginStorageProperty() = default;

namespace {
int64_t to_nanoseconds(const dds::core::Duration &d)
{
    // Widening comes before the product: 3 s and 5 ns give 3000000005, which 32 bits cannot hold.
    return static_cast<int64_t>(d.sec()) * 1000000000LL + static_cast<int64_t>(d.nanosec());
}
}  // namespace

dds::core::Duration TimeRangeProperty::begin_time() const
{
    // A time given as a plain value passes at once; only a tag has to wait for `resolved`, which
    // the end getters share.
    if (begin_tag_given && !resolved) {
        throw rodidave::ServiceException("begin_time", QEL_LOG_ANY_s, "begin_time still symbolic");
    }
    return begin_time_;
}

int64_t TimeRangeProperty::begin_timestamp() const
{
    if (begin_tag_given && !resolved) {
        throw rodidave::ServiceException("begin_timestamp", QEL_LOG_ANY_s, "begin_time still symbolic");
    }
    return to_nanoseconds(begin_time_);
}

dds::core::Duration TimeRangeProperty::end_time() const
{
    if (end_tag_given && !resolved) {
        throw rodidave::ServiceException("end_time", QEL_LOG_ANY_s, "end_time still symbolic");
    }
    return end_time_;
}

int64_t TimeRangeProperty::end_timestamp() const
{
    if (end_tag_given && !resolved) {
        throw rodidave::ServiceException("end_timestamp", QEL_LOG_ANY_s, "end_time still symbolic");
    }
    return to_nanoseconds(end_time_);
}

void TimeRangeProperty::update_begin_time(int64_t t)
{
    // Splits nanoseconds into two parts, so 2500000000 becomes 2 s and 500000000 ns. The begin
    // time only ever moves later: an equal or earlier candidate changes nothing.
    const dds::core::Duration candidate(static_cast<int32_t>(t / 1000000000LL),
                                        static_cast<uint32_t>(t % 1000000000LL));
    if (begin_time_ < candidate) {
        begin_time_ = candidate;
    }
}

int64_t DebugProperty::slice_timestamp() const { return to_nanoseconds(slice_period); }

StorageUtilsProperty::~StorageUtilsProperty() = default;

}  // namespace qel::recording::config
