// The class interface of the storage plug-in interface: a storage object derives from these
// classes and reports failures by throwing. The forwarders (StorageForwarder.hpp) present such an
// object as the records of StoragePlugin.h.
#ifndef QEL_RECORDING_STORAGE_STORAGE_INTERFACE_HPP
#define QEL_RECORDING_STORAGE_STORAGE_INTERFACE_HPP

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qel/recording/export.hpp"
#include "qel/recording/storage/StoragePlugin.h"
#include "qel/routing/StreamInfo.hpp"
#include "vesk/cpp2/topic.hpp"

namespace qel::recording::storage {

using PropertyMap = std::map<std::string, std::string>;

// What one read asks for; the layout of QEL_RecordingServiceSelectorState.
struct SelectorState {
    int32_t sample_state = DDS_ANY_SAMPLE_STATE;
    DDS_Time_t begin_time{0, 0};
    DDS_Time_t end_time{DDS_TIME_MAX_SEC, DDS_TIME_MAX_NSEC};
    int32_t max_samples = QEL_RECORDING_SERVICE_SELECTOR_DEFAULT_MAX_SAMPLES;
    int32_t instance_history = 0;

    // Nanoseconds t as a DDS time: seconds t / 10^9, nanoseconds t mod 10^9.
    static DDS_Time_t time_from_nanoseconds(int64_t t);
};
static_assert(sizeof(SelectorState) == sizeof(QEL_RecordingServiceSelectorState));
static_assert(offsetof(SelectorState, begin_time) == offsetof(QEL_RecordingServiceSelectorState, begin_time));
static_assert(offsetof(SelectorState, end_time) == offsetof(QEL_RecordingServiceSelectorState, end_time));
static_assert(offsetof(SelectorState, max_samples) == offsetof(QEL_RecordingServiceSelectorState, max_samples));
static_assert(offsetof(SelectorState, instance_history) ==
              offsetof(QEL_RecordingServiceSelectorState, instance_history));

class QEL_RECORDING_API StorageStreamWriter {
public:
    virtual ~StorageStreamWriter();
    virtual void store(const std::vector<void *> &samples, const std::vector<void *> &infos) = 0;
};

// Typed base of the discovery writers: the untyped store passes the pointers on as the class
// API's builtin-topic data and sample-info views, which have the layout of the C records.
template <typename Data_, typename Info_>
class TStorageStreamWriter : public StorageStreamWriter {
public:
    using Data = Data_;
    using Info = Info_;
    void store(const std::vector<void *> &samples, const std::vector<void *> &infos) override
    {
        typed_samples_.resize(samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) {
            typed_samples_[i] = static_cast<Data_ *>(samples[i]);
        }
        typed_infos_.resize(infos.size());
        for (std::size_t i = 0; i < infos.size(); ++i) {
            typed_infos_[i] = static_cast<Info_ *>(infos[i]);
        }
        store(typed_samples_, typed_infos_);
    }
    virtual void store(const std::vector<Data_ *> &samples, const std::vector<Info_ *> &infos) = 0;

private:
    std::vector<Data_ *> typed_samples_;
    std::vector<Info_ *> typed_infos_;
};

using ParticipantStreamWriter =
    TStorageStreamWriter<dds::topic::ParticipantBuiltinTopicData, dds::sub::SampleInfo>;
using PublicationStreamWriter =
    TStorageStreamWriter<dds::topic::PublicationBuiltinTopicData, dds::sub::SampleInfo>;
using SubscriptionStreamWriter =
    TStorageStreamWriter<dds::topic::SubscriptionBuiltinTopicData, dds::sub::SampleInfo>;

class QEL_RECORDING_API StorageWriter {
public:
    virtual ~StorageWriter();
    virtual StorageStreamWriter *create_stream_writer(const qel::routing::StreamInfo &stream_info,
                                                      const PropertyMap &properties) = 0;
    // The discovery writers; null (the default) means the storage keeps no data of that kind.
    virtual StorageStreamWriter *create_participant_writer();
    virtual StorageStreamWriter *create_publication_writer();
    virtual StorageStreamWriter *create_subscription_writer();
    // Any stream writer this storage made, of any of the four kinds.
    virtual void delete_stream_writer(StorageStreamWriter *writer) = 0;
};

class QEL_RECORDING_API StorageStreamReader {
public:
    virtual ~StorageStreamReader();
    virtual void read(std::vector<void *> &samples, std::vector<void *> &infos, const SelectorState &selector) = 0;
    virtual void return_loan(std::vector<void *> &samples, std::vector<void *> &infos) = 0;
    virtual bool finished() = 0;
    virtual void reset() = 0;
};

class QEL_RECORDING_API StorageStreamInfoReader {
public:
    virtual ~StorageStreamInfoReader();
    virtual void read(std::vector<qel::routing::StreamInfo *> &stream_infos, const SelectorState &selector) = 0;
    virtual void return_loan(std::vector<qel::routing::StreamInfo *> &stream_infos) = 0;
    virtual int64_t service_start_time() = 0;
    virtual int64_t service_stop_time() = 0;
    virtual bool finished() = 0;
    virtual void reset() = 0;
};

class QEL_RECORDING_API StorageReader {
public:
    virtual ~StorageReader();
    virtual StorageStreamInfoReader *create_stream_info_reader(const PropertyMap &properties) = 0;
    virtual void delete_stream_info_reader(StorageStreamInfoReader *reader) = 0;
    virtual StorageStreamReader *create_stream_reader(const qel::routing::StreamInfo &stream_info,
                                                      const PropertyMap &properties) = 0;
    virtual void delete_stream_reader(StorageStreamReader *reader) = 0;
};

}  // namespace qel::recording::storage

#endif
