// The replay stream reader: paces one recorded stream by the replay clock (one sample read
// ahead), stops at breakpoints and hands out the instance history after a jump; in conversion it
// passes the storage's reads straight through.
#include <algorithm>
#include <cstdio>

#include "Selectors.hpp"
#include "qel/recording/adapters/StorageAdapter.hpp"
#include "qel/rodidave/CBoundary.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/core/ntp_time.h"
#include "vesk/types/typecode.h"

namespace qel::recording::adapters {

namespace {

using qel::rodidave::ServiceException;

using detail::default_selector;
using detail::to_time;

std::string time_text(int64_t ns)
{
    char text[64];
    std::snprintf(text, sizeof text, "%lld:%09lld", static_cast<long long>(ns / 1000000000LL),
                  static_cast<long long>(ns % 1000000000LL));
    return text;
}

DDS_DynamicData *new_sample(const DDS_TypeCode *type, const char *function)
{
    DDS_DynamicData *sample = type != nullptr ? DDS_DynamicData_new(type, &DDS_DYNAMIC_DATA_PROPERTY_DEFAULT_VALUE) : nullptr;
    if (sample == nullptr) {
        throw ServiceException(function, QEL_LOG_CREATION_FAILURE_s, "DynamicData sample");
    }
    return sample;
}

}  // namespace

StorageAdapterReader::StorageAdapterReader(StorageAdapterInputConnection &connection,
                                           const QEL_RoutingServiceStreamInfo &info,
                                           std::shared_ptr<QEL_RecordingServiceStorageStreamReader> stream_reader,
                                           const QEL_RoutingServiceStreamReaderListenerExt *listener, bool bootstrapper)
    : connection_(connection),
      stream_name_(info.stream_name != nullptr ? info.stream_name : ""),
      storage_stream_reader_(std::move(stream_reader)),
      storage_reader_(connection.storage_reader()),
      role_(connection.adapter().property().role),
      sample_order_(connection.adapter().property().playback.sample_order),
      reverse_mode_(connection.adapter().property().playback.reverse_mode),
      looping_(connection.adapter().property().playback.looping),
      instance_history_replay_(connection.adapter().property().playback.instance_history_replay),
      max_samples_per_read_(std::max<int32_t>(1, connection.adapter().reader_factory().settings().max_samples_per_read)),
      bootstrapper_(bootstrapper)
{
    table_.take = &StorageAdapterReader::take_s;
    table_.return_loan = &StorageAdapterReader::return_loan_s;
    table_.user_object = this;
    if (listener != nullptr) {
        listener_ = *listener;
    }
    if (bootstrapper_) {
        timer_ = connection.timer();
        return;
    }
    timer_ = connection.timer_factory().create_timer();
    if (role_ != REPLAY) {
        if (listener_.on_data_available != nullptr) {
            listener_.on_data_available(&table_, listener_.listener_data);
        }
        return;
    }
    try {
        const auto *tc = info.type_info.type_representation_kind == 0
                             ? static_cast<const DDS_TypeCode *>(info.type_info.type_representation)
                             : nullptr;
        if (tc != nullptr) {
            type_code_ = DDS_TypeCodeFactory_clone_tc(DDS_TypeCodeFactory_get_instance(), tc, nullptr);
        }
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        const bool keyed = type_code_ != nullptr && DDS_TypeCode_is_keyed(type_code_, &ex);
        if (ex != DDS_NO_EXCEPTION_CODE && ex != 6) {
            throw ServiceException("StorageAdapterReader", QEL_LOG_ANY_FAILURE_ss, "get keyed type status for topic: ",
                                   stream_name_);
        }
        keyed_ = keyed;
        if (!keyed) {
            instance_history_replay_ = false;
        }
        const int64_t begin = connection.adapter().property().time_range.begin_timestamp();
        if (instance_history_replay_ && begin != 0) {
            get_instance_history(begin);
        }
        cached_sample_ = new_sample(type_code_, "StorageAdapterReader");
        DDS_SampleInfo_initialize(&cached_info_);
        get_next_sample();
        samples_.reserve(10);
        infos_.reserve(10);
    } catch (...) {
        drop_history();
        if (cached_sample_ != nullptr) {
            DDS_DynamicData_delete(cached_sample_);
        }
        if (type_code_ != nullptr) {
            DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), type_code_, nullptr);
        }
        throw;
    }
}

StorageAdapterReader::~StorageAdapterReader()
{
    if (loan_count_ > 0 && storage_stream_reader_) {
        storage_stream_reader_->return_loan(storage_stream_reader_->stream_reader_data, loan_samples_, loan_infos_,
                                            loan_count_);
    }
    drop_history();
    for (DDS_DynamicData *holder : key_holders_) {
        DDS_DynamicData_delete(holder);
    }
    if (cached_sample_ != nullptr) {
        DDS_DynamicData_delete(cached_sample_);
    }
    if (type_code_ != nullptr) {
        DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), type_code_, nullptr);
    }
    storage_stream_reader_.reset();
    storage_reader_.reset();
}

void StorageAdapterReader::drop_history()
{
    for (DDS_DynamicData *sample : history_samples_) {
        if (sample != nullptr) {
            DDS_DynamicData_delete(sample);
        }
    }
    history_samples_.clear();
    history_infos_.clear();
}

// The sample handed out with an entry stored without data (a dispose or an unregister): a key
// holder of the entry's instance, its key read back from the stored key hash, so that the
// replay's writer can dispose or unregister an instance it has not written (a replay window or a
// jump that begins after the instance's last sample). Null when the hash does not hold the key (a
// key of more than 16 bytes is hashed with MD5): the writer then knows the instance only by its
// handle, from a sample it wrote earlier in the replay.
void *StorageAdapterReader::key_holder(const DDS_SampleInfo &info)
{
    if (!keyed_ || !info.instance_handle.isValid) {
        return nullptr;
    }
    if (key_holders_used_ == key_holders_.size()) {
        key_holders_.push_back(new_sample(type_code_, "take"));
    }
    DDS_DynamicData *holder = key_holders_[key_holders_used_];
    if (DDS_DynamicData_set_key_from_keyhashI(holder, &info.instance_handle.keyHash) != DDS_RETCODE_OK) {
        return nullptr;
    }
    ++key_holders_used_;
    return holder;
}

int64_t StorageAdapterReader::cached_timestamp() const
{
    const DDS_Time_t &t =
        sample_order_ == config::SOURCE_TIMESTAMP ? cached_info_.source_timestamp : cached_info_.reception_timestamp;
    return DDS_Time_to_nanosecs(&t);
}

void StorageAdapterReader::take_s(void *reader, QEL_RoutingServiceSample **samples, QEL_RoutingServiceSampleInfo **infos,
                                  int *count, QEL_RoutingServiceEnvironment *env)
{
    // The outputs stay empty when the take fails.
    if (count != nullptr) {
        *count = 0;
    }
    qel::rodidave::call_from_c_void(env, "take", [&] {
        static_cast<StorageAdapterReader *>(reader)->take(reinterpret_cast<void ***>(samples),
                                                          reinterpret_cast<void ***>(infos), count);
    });
}

void StorageAdapterReader::return_loan_s(void *reader, QEL_RoutingServiceSample *samples,
                                         QEL_RoutingServiceSampleInfo *infos, int count,
                                         QEL_RoutingServiceEnvironment *env)
{
    qel::rodidave::call_from_c_void(env, "return_loan", [&] {
        static_cast<StorageAdapterReader *>(reader)->return_loan(reinterpret_cast<void **>(samples),
                                                                 reinterpret_cast<void **>(infos), count);
    });
}

void StorageAdapterReader::take(void ***samples, void ***infos, int *count)
{
    if (bootstrapper_) {
        // Pokes the engine's stream discovery; never any samples.
        StorageAdapterDiscoveryReader *discovery = connection_.discovery_reader();
        const QEL_RoutingServiceStreamReaderListenerExt &listener = listener_;
        if (discovery != nullptr && listener.on_data_available != nullptr) {
            listener.on_data_available(discovery->table(), listener.listener_data);
        }
        return;
    }
    if (connection_.rewinding()) {
        return;
    }
    if (rewind_requested_.exchange(false)) {
        apply_rewind();
    }
    if (finished_ && looping_) {
        return;
    }
    if (role_ == REPLAY) {
        take_replay(samples, infos, count);
    } else {
        take_conversion(samples, infos, count);
    }
}

void StorageAdapterReader::take_replay(void ***samples, void ***infos, int *count)
{
    QEL_RecordingServiceSelectorState selector = default_selector();
    const int64_t limit = timer_->current_recorded_timestamp();
    // A take at a breakpoint hands out nothing, history included: pending history stays pending.
    if (timer_->state() == storage::ReplayTimerState::BREAKPOINT) {
        if (!breakpoint_hit_) {
            connection_.hit_breakpoint();
            breakpoint_hit_ = true;
        }
        return;
    }
    if (breakpoint_hit_) {
        connection_.release_breakpoint();
        breakpoint_hit_ = false;
    }
    const StorageReaderState request = reader_state.exchange(StorageReaderState::NORMAL);
    const bool repositioned = request != StorageReaderState::NORMAL;
    if (repositioned) {
        const int64_t t0 = timer_->current_initial_timestamp();
        selector.begin_time = to_time(t0);
        has_cached_sample_ = false;
        finished_ = false;
        if (instance_history_replay_) {
            history_delivered_ = false;
            get_instance_history(t0);
        }
    }
    samples_.clear();
    infos_.clear();
    key_holders_used_ = 0;
    history_handed_out_ = false;
    if (instance_history_replay_ && !history_delivered_ && !history_samples_.empty()) {
        for (std::size_t i = 0; i < history_samples_.size(); ++i) {
            samples_.push_back(history_samples_[i] != nullptr ? history_samples_[i] : key_holder(history_infos_[i]));
            infos_.push_back(&history_infos_[i]);
        }
        history_handed_out_ = true;
    }
    const std::size_t history_count = samples_.size();
    if (has_cached_sample_) {
        const int64_t ts = cached_timestamp();
        if (reverse_mode_ ? ts >= limit : ts <= limit) {
            if ((routing::log::LogConfig::instance().verbosity() & 0x80) != 0) {
                const std::string message = "Cached sample within timestamp limit:\n    Stream name = " + stream_name_ +
                                            "\n    Current cache timestamp = " + time_text(ts) +
                                            "\n    Timestamp limit         = " + time_text(limit);
                QEL_RECORDING_LOG(0x80, "take", QEL_LOG_ANY_s, message.c_str());
            }
            samples_.push_back(cached_sample_has_data_ ? cached_sample_ : key_holder(cached_info_));
            infos_.push_back(&cached_info_);
            has_cached_sample_ = false;
        }
    }
    if (samples_.size() > history_count || repositioned) {
        selector.end_time = to_time(limit);
        // Bounded memory: a read asks for at most the per-read maximum, the rest follows on the
        // next takes (after a jump, a pause or at a high rate one read could hold a whole recording).
        const int32_t paced = static_cast<int32_t>(samples_.size() - history_count);
        selector.max_samples = std::max<int32_t>(1, max_samples_per_read_ - paced);
        selector.sample_state = 2;
        loan_samples_ = nullptr;
        loan_infos_ = nullptr;
        loan_count_ = 0;
        storage_stream_reader_->read(storage_stream_reader_->stream_reader_data, &loan_samples_, &loan_infos_,
                                     &loan_count_, &selector);
        for (int i = 0; i < loan_count_; ++i) {
            // An entry without valid data goes on with a key holder of its instance, never with
            // the storage's sample (see get_next_sample).
            const auto *info = static_cast<const DDS_SampleInfo *>(loan_infos_[i]);
            samples_.push_back(info != nullptr && !info->valid_data ? key_holder(*info) : loan_samples_[i]);
            infos_.push_back(loan_infos_[i]);
        }
    }
    largest_take_ = std::max(largest_take_, static_cast<int>(samples_.size() - history_count));
    if (!samples_.empty()) {
        *samples = samples_.data();
        *infos = infos_.data();
    }
    *count = static_cast<int>(samples_.size());
}

void StorageAdapterReader::take_conversion(void ***samples, void ***infos, int *count)
{
    QEL_RecordingServiceSelectorState selector = default_selector();
    selector.max_samples = max_samples_per_read_;
    storage_stream_reader_->read(storage_stream_reader_->stream_reader_data, samples, infos, count, &selector);
    if (role_ == CONVERTER && *count == 0 && !finished_ &&
        storage_stream_reader_->finished(storage_stream_reader_->stream_reader_data)) {
        finished_ = true;
    }
}

void StorageAdapterReader::return_loan(void **samples, void **infos, int count)
{
    if (bootstrapper_ || (finished_ && looping_)) {
        return;
    }
    if (role_ == REPLAY) {
        return_replay();
        return;
    }
    storage_stream_reader_->return_loan(storage_stream_reader_->stream_reader_data, samples, infos, count);
    if (finished_) {
        return;
    }
    if (storage_stream_reader_->finished(storage_stream_reader_->stream_reader_data)) {
        finished_ = true;
    } else if (role_ == CONVERTER && listener_.on_data_available != nullptr) {
        listener_.on_data_available(&table_, listener_.listener_data);
    }
}

void StorageAdapterReader::return_replay()
{
    if (history_handed_out_) {
        // The history is handed out once per load.
        history_delivered_ = true;
        history_handed_out_ = false;
        drop_history();
    }
    if (loan_count_ > 0 || loan_samples_ != nullptr) {
        storage_stream_reader_->return_loan(storage_stream_reader_->stream_reader_data, loan_samples_, loan_infos_,
                                            loan_count_);
    }
    loan_samples_ = nullptr;
    loan_infos_ = nullptr;
    loan_count_ = 0;
    samples_.clear();
    infos_.clear();
    key_holders_used_ = 0;
    // A history of many ended instances needs many holders once: no more are kept than a
    // paced read can use.
    while (key_holders_.size() > static_cast<std::size_t>(max_samples_per_read_)) {
        DDS_DynamicData_delete(key_holders_.back());
        key_holders_.pop_back();
    }
    if (!has_cached_sample_) {
        get_next_sample();
    }
    // A stream whose window holds nothing has read all it will, but the instance history still
    // waiting (a take at a breakpoint hands out none) is its first output: until that was handed
    // out the stream has not finished, and the replay does not end without it.
    const bool history_pending = instance_history_replay_ && !history_delivered_ && !history_samples_.empty();
    if (!finished_ && !has_cached_sample_ && !history_pending &&
        storage_stream_reader_->finished(storage_stream_reader_->stream_reader_data)) {
        finished_ = true;
    }
}

void StorageAdapterReader::get_next_sample()
{
    DDS_SampleInfo_initialize(&cached_info_);
    has_cached_sample_ = false;
    cached_sample_has_data_ = false;
    QEL_RecordingServiceSelectorState selector = default_selector();
    selector.max_samples = 1;
    // No time limit in the reading direction: a reverse read goes down to its end time.
    if (reverse_mode_) {
        selector.end_time = {0, 0};
    }
    void **samples = nullptr;
    void **infos = nullptr;
    int count = 0;
    storage_stream_reader_->read(storage_stream_reader_->stream_reader_data, &samples, &infos, &count, &selector);
    const auto give_back = [&] {
        storage_stream_reader_->return_loan(storage_stream_reader_->stream_reader_data, samples, infos, count);
    };
    if (count == 1 && samples != nullptr && infos != nullptr) {
        // A storage may hand out an empty sample with an info without valid data (the built-in
        // SQLite reader does): such an entry goes on without a sample as well.
        const auto *info = static_cast<const DDS_SampleInfo *>(infos[0]);
        const auto *sample =
            info != nullptr && info->valid_data ? static_cast<const DDS_DynamicData *>(samples[0]) : nullptr;
        if (sample != nullptr && DDS_DynamicData_copy(cached_sample_, sample) != DDS_RETCODE_OK) {
            give_back();
            throw ServiceException("get_next_sample", QEL_LOG_ANY_FAILURE_s, "copy DynamicData sample");
        }
        cached_info_ = *static_cast<const DDS_SampleInfo *>(infos[0]);
        has_cached_sample_ = true;
        cached_sample_has_data_ = sample != nullptr;
        if ((routing::log::LogConfig::instance().verbosity() & 0x80) != 0) {
            const std::string message = "Next sample cached for Storage Reader:\n    Stream name = " + stream_name_ +
                                        "\n    Next sample timestamp = " +
                                        time_text(DDS_Time_to_nanosecs(&cached_info_.reception_timestamp));
            QEL_RECORDING_LOG(0x80, "get_next_sample", QEL_LOG_ANY_s, message.c_str());
        }
    } else if ((routing::log::LogConfig::instance().verbosity() & 0x80) != 0) {
        const std::string message = "No next sample available for Storage Reader:\n    Stream name = " + stream_name_;
        QEL_RECORDING_LOG(0x80, "get_next_sample", QEL_LOG_ANY_s, message.c_str());
    }
    give_back();
}

void StorageAdapterReader::get_instance_history(int64_t t)
{
    QEL_RecordingServiceSelectorState selector = default_selector();
    selector.end_time = to_time(t);
    selector.max_samples = QEL_RECORDING_SERVICE_SELECTOR_DEFAULT_MAX_SAMPLES;
    selector.instance_history = 1;
    void **samples = nullptr;
    void **infos = nullptr;
    int count = 0;
    storage_stream_reader_->read(storage_stream_reader_->stream_reader_data, &samples, &infos, &count, &selector);
    try {
        if (count > 0) {
            drop_history();
            for (int i = 0; i < count; ++i) {
                // A sample stored without data (the instance's dispose or unregister) stays
                // without one: an empty sample would name another instance than its info.
                const auto *entry_info = static_cast<const DDS_SampleInfo *>(infos[i]);
                const auto *sample = entry_info != nullptr && entry_info->valid_data
                                         ? static_cast<const DDS_DynamicData *>(samples[i])
                                         : nullptr;
                DDS_DynamicData *copy = sample != nullptr ? new_sample(type_code_, "get_instance_history") : nullptr;
                if (sample != nullptr && DDS_DynamicData_copy(copy, sample) != DDS_RETCODE_OK) {
                    DDS_DynamicData_delete(copy);
                    throw ServiceException("get_instance_history", QEL_LOG_ANY_FAILURE_s, "copy DynamicData sample");
                }
                history_samples_.push_back(copy);
                history_infos_.push_back(*static_cast<const DDS_SampleInfo *>(infos[i]));
            }
        }
    } catch (...) {
        storage_stream_reader_->return_loan(storage_stream_reader_->stream_reader_data, samples, infos, count);
        throw;
    }
    storage_stream_reader_->return_loan(storage_stream_reader_->stream_reader_data, samples, infos, count);
}

void StorageAdapterReader::rewind(int64_t)
{
    if (bootstrapper_) {
        return;
    }
    // The storage is repositioned by the reader's own thread at its next take: the rewind runs
    // in the discovery thread, and a loan of this reader may be outstanding meanwhile.
    finished_ = false;
    rewind_requested_ = true;
}

void StorageAdapterReader::apply_rewind()
{
    storage_stream_reader_->reset(storage_stream_reader_->stream_reader_data);
    has_cached_sample_ = false;
    if (role_ == REPLAY) {
        get_next_sample();
    }
    if (instance_history_replay_) {
        history_delivered_ = false;
    }
    breakpoint_hit_ = false;
    finished_ = false;
}

}  // namespace qel::recording::adapters
