#include "qel/recording/storage/filesets/OutputFileSetInstance.hpp"

#include "qel/recording/storage/filesets/RolloverConditions.hpp"

#include <exception>
#include <mutex>

#include "qel/routing/log/LogConfig.hpp"

namespace qel::recording::storage::filesets {

using rodidave::util::Path;

namespace {
const char *const RECEPTION_TIMESTAMP = "SampleInfo_reception_timestamp";
const char *const SOURCE_TIMESTAMP = "SampleInfo_source_timestamp";
constexpr QELLogMessageTemplate RECORDER_LOG_REPLACING_RECORDING_s = {
    0x29030007, "Overwrite policy OVERWRITE: replacing the recording in %s\n"};
constexpr QELLogMessageTemplate RECORDER_LOG_TABLES_FILL_FILE_ssssss = {
    0x29030011,
    "The %s tables of this recording (one per topic) fill the user-data file %s before it holds a "
    "sample: %s bytes, at or over file_size_limit (%s bytes). Each further rollover would make such a "
    "file again (and, in a ring of files, discard recorded data), so the recording stays in this file, "
    "past the limit, and no longer rolls over for size. Every topic's table takes at least a page "
    "(%s bytes) in every file: set file_size_limit well above the page size times the number of "
    "topics to record, or record fewer topics.\n"};
}  // namespace

OutputFileSetInstance::OutputFileSetInstance(OutputFileSetModel &model)
    : settings_(model.settings()), guard_(model.guard())
{
    const config::OverwritePolicyKind policy = model.overwrite_policy();
    // Chosen, created and locked before any database is opened in it.
    directory_ = std::make_unique<ExecutionDirectory>(Path(settings_.workspace_dir), model.execution_dir_parser(), policy);
    // A directory that holds a recording already (a fixed execution directory, or one reused when
    // none was free) loses it file by file below. Each removal is a warning; the loss of the whole
    // recording is a warning too, but one printed whenever errors are (the default verbosity shows
    // errors only): a user learns of it without being told that the run failed.
    if (policy == config::OVERWRITE && sqlite::metadata::MetadataFile::detect(directory_->path()) &&
        (::qel::routing::log::LogConfig::instance().verbosity() & (QEL_LOG_BIT_ERROR | QEL_LOG_BIT_WARN)) != 0)
        QELLogMessage_printWithParams(-1, QEL_LOG_BIT_WARN, ::qel::routing::log::RECORDING_MODULE_ID, __FILE__, __LINE__,
                                      "OutputFileSetInstance", &RECORDER_LOG_REPLACING_RECORDING_s,
                                      directory_->path().str().c_str());

    metadata_ = std::make_unique<sqlite::metadata::MetadataFile>(WRITE, policy, model.instance_indexing());
    metadata_->database_path(directory_->path());
    discovery_ = std::make_unique<sqlite::SQLiteDiscoveryFile>(WRITE, policy);
    discovery_->database_path(directory_->path());
    user_data_ = std::make_unique<sqlite::OutputSQLiteUserDataFileSet>(settings_.sql_initialization_string, settings_,
                                                                      policy, settings_.rollover_enabled);
    user_data_->database_path(directory_->path());
    current_file_ = user_data_->current_file_name();
    metadata_->files_table()->current_file(current_file_);

    timer_ = std::make_unique<FileRolloverTimer>(
        settings_.start_time, [this] { rollover(); }, [this] { disable_storing(); });
    if (settings_.file_size_limit.value != 0) {
        size_condition_ = std::make_shared<FileSizeCondition>(
            [this] {
                std::lock_guard<std::mutex> lock(guard_->mutex());
                return user_data_->data_size();
            },
            settings_.file_size_limit);
        timer_->add_condition(size_condition_);
    }
    if (settings_.time_limit.given) timer_->add_condition(std::make_shared<TimeLimitCondition>(settings_.time_limit));
    if (!timer_->conditions().empty()) timer_->start();
}

OutputFileSetInstance::~OutputFileSetInstance()
{
    {
        // From here on a rollover (of the timer or a command) stays in the current file.
        std::lock_guard<std::mutex> lock(guard_->mutex());
        user_data_->listener_removed(true);
    }
    timer_->stop();
    std::lock_guard<std::mutex> lock(guard_->mutex());
    // The Files table writes the row when the metadata file closes, after the user-data file.
    if (user_data_->store_enabled()) record_current_range();
}

void OutputFileSetInstance::record_current_range()
{
    auto &files = *metadata_->files_table();
    bool changed = false;
    files.current_min_reception_timestamp(user_data_->calculate_min_timestamp(RECEPTION_TIMESTAMP), changed);
    files.current_max_reception_timestamp(user_data_->calculate_max_timestamp(RECEPTION_TIMESTAMP), changed);
    // A recorder writes the layout with source ranges; an older layout has none to keep.
    if (auto *with_source = dynamic_cast<sqlite::metadata::FilesTable_2_0 *>(&files)) {
        with_source->current_min_source_timestamp(user_data_->calculate_min_timestamp(SOURCE_TIMESTAMP), changed);
        with_source->current_max_source_timestamp(user_data_->calculate_max_timestamp(SOURCE_TIMESTAMP), changed);
    }
}

void OutputFileSetInstance::rollover()
{
    std::lock_guard<std::mutex> lock(guard_->mutex());
    record_current_range();
    if (!user_data_->listener_removed()) {
        std::string name;
        try {
            name = user_data_->switch_to_next_file();
        } catch (...) {
            // The current file was closed and the next one not opened (a command's rollover, which
            // the timer does not see): nothing can be stored any more, so storing stops here too.
            // A failure before the switch leaves the recording in its current file.
            if (!user_data_->connection().connected()) user_data_->store_enabled(false);
            throw;
        }
        {
            std::lock_guard<std::mutex> state_lock(state_mutex_);
            current_file_ = name;
            ++rollover_count_;
        }
        // Listeners that read state() (monitoring) see the new file and count. A listener that
        // fails (a table that cannot be created in the new file) is reported after the Files
        // table has been moved on: the recording is in the new file, and replay must find it there.
        std::exception_ptr failure;
        try {
            user_data_->notify_rollover();
        } catch (...) {
            failure = std::current_exception();
        }
        metadata_->files_table()->current_file(user_data_->current_file_name());
        if (failure) std::rethrow_exception(failure);
        check_tables_fit();
        return;
    }
    // Writes the closed file's row and starts the new one's.
    metadata_->files_table()->current_file(user_data_->current_file_name());
}

void OutputFileSetInstance::check_tables_fit()
{
    if (!size_condition_ || size_condition_->held()) return;
    uint64_t size = 0;
    uint64_t tables = 0;
    uint64_t page = 0;
    try {
        size = user_data_->data_size();
        if (size < size_condition_->max_size()) return;
        tables = user_data_->table_count();
        page = user_data_->page_size();
    } catch (const std::exception &) {
        return;  // a file that cannot be examined counts as empty, as for the size condition
    }
    // An error, shown at the default verbosity: the recording no longer keeps to its size limit.
    const std::string file = user_data_->connection().file_name();
    QEL_RECORDING_LOG(QEL_LOG_BIT_ERROR, "rollover", RECORDER_LOG_TABLES_FILL_FILE_ssssss,
                      std::to_string(tables).c_str(), file.c_str(), std::to_string(size).c_str(),
                      std::to_string(size_condition_->max_size()).c_str(), std::to_string(page).c_str());
    size_condition_->hold();
}

void OutputFileSetInstance::add_rollover_listener(sqlite::IRolloverListener *listener)
{
    std::lock_guard<std::mutex> lock(guard_->mutex());
    user_data_->add_rollover_listener(listener);
}

void OutputFileSetInstance::remove_rollover_listener(sqlite::IRolloverListener &listener)
{
    std::lock_guard<std::mutex> lock(guard_->mutex());
    user_data_->remove_rollover_listener(listener);
}

OutputFileSetState OutputFileSetInstance::state() const
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    return OutputFileSetState{directory_->path(), current_file_, rollover_count_};
}

void OutputFileSetInstance::disable_storing()
{
    std::lock_guard<std::mutex> lock(guard_->mutex());
    user_data_->store_enabled(false);
}

}  // namespace qel::recording::storage::filesets
