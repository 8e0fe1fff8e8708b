// Recordings made by the SQLite storage writer in tests: owners of type codes and samples, stream
// writers deleted through their storage writer, batches of keyed samples and discovery samples.
#ifndef CORVANE_TEST_RECORDING_FIXTURES_HPP
#define CORVANE_TEST_RECORDING_FIXTURES_HPP

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "column_fixtures.hpp"
#include "qel/recording/sqlite/SQLiteStorageWriter.hpp"
#include "vesk/dds/builtin.h"

namespace recording_fixtures {

using qel::recording::sqlite::SQLiteStorageWriter;
using qel::recording::storage::PropertyMap;
using qel::recording::storage::StorageStreamWriter;

// Lets unique_ptr return a type code to the factory singleton; the null last argument means that
// no exception code is collected from the delete.
struct TypeCodeDeleter {
    void operator()(DDS_TypeCode *tc) const { DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), tc, nullptr); }
};
struct DynamicDataDeleter {
    void operator()(DDS_DynamicData *d) const { DDS_DynamicData_delete(d); }
};
using TypeCodePtr = std::unique_ptr<DDS_TypeCode, TypeCodeDeleter>;
using DynamicDataPtr = std::unique_ptr<DDS_DynamicData, DynamicDataDeleter>;

const PropertyMap DOMAIN_0{{"qel.recording_service.domain_id", "0"}};

// Stream writers go back to the storage writer that created them rather than through plain delete.
// The raw pointer is not owned, so the storage writer must outlive each StreamWriterPtr: declare
// it first, as locals are destroyed in reverse order.
struct WriterDeleter {
    SQLiteStorageWriter *writer;
    void operator()(StorageStreamWriter *w) const { writer->delete_stream_writer(w); }
};
using StreamWriterPtr = std::unique_ptr<StorageStreamWriter, WriterDeleter>;

// A batch of keyed samples with their infos; sample i is received at base + i seconds and was
// sent one second earlier. `adjust` changes info i further (its instance handle, say).
class Batch {
public:
    Batch(const DDS_TypeCode *tc, int count, int base_seconds = 1000, bool valid = true,
          const std::function<void(DDS_SampleInfo &, int)> &adjust = {})
    {
        for (int i = 0; i < count; ++i) {
            data_.emplace_back(column_fixtures::make_reading(tc, i));
            DDS_SampleInfo info = column_fixtures::make_info(valid);
            // With base_seconds 2000 and count 3, the samples are received at 2000, 2001 and 2002
            // s and sent at 1999, 2000 and 2001 s.
            info.reception_timestamp = {base_seconds + i, 0};
            info.source_timestamp = {base_seconds + i - 1, 0};
            // Runs after the timestamps are set, so a callback can override them too. The test
            // skips the empty default, which would throw if called.
            if (adjust) adjust(info, i);
            infos_.push_back(info);
        }
        // Addresses are taken in a second pass because infos_ holds its elements by value: a
        // push_back that reallocates would leave earlier pointers dangling.
        for (int i = 0; i < count; ++i) {
            samples.push_back(data_[static_cast<size_t>(i)].get());
            info_pointers.push_back(&infos_[static_cast<size_t>(i)]);
        }
    }
    // Parallel to info_pointers: index i in both describes one sample. The pointers borrow from
    // the private vectors, so they are valid only while the batch lives.
    std::vector<void *> samples;
    std::vector<void *> info_pointers;

private:
    std::vector<DynamicDataPtr> data_;
    std::vector<DDS_SampleInfo> infos_;
};

// Discovery samples of the three builtin topics, initialised by the middleware.
struct DiscoverySamples {
    explicit DiscoverySamples(int count)
    {
        // Sized before initialisation so that the elements are set up in place and stay at their
        // final addresses.
        participants.resize(static_cast<size_t>(count));
        publications.resize(static_cast<size_t>(count));
        subscriptions.resize(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            const size_t n = static_cast<size_t>(i);
            DDS_ParticipantBuiltinTopicData_initialize(&participants[n]);
            DDS_PublicationBuiltinTopicData_initialize(&publications[n]);
            DDS_SubscriptionBuiltinTopicData_initialize(&subscriptions[n]);
            DDS_SampleInfo info = column_fixtures::make_info();
            info.reception_timestamp = {100 + i, 0};
            infos.push_back(info);
        }
        // Filled only once infos has stopped growing, since its push_back may move the elements.
        for (int i = 0; i < count; ++i) info_pointers.push_back(&infos[static_cast<size_t>(i)]);
    }
    ~DiscoverySamples()
    {
        // Finalize releases what each sample holds; the vectors then free the structs themselves.
        for (auto &d : participants) DDS_ParticipantBuiltinTopicData_finalize(&d);
        for (auto &d : publications) DDS_PublicationBuiltinTopicData_finalize(&d);
        for (auto &d : subscriptions) DDS_SubscriptionBuiltinTopicData_finalize(&d);
    }
    // Builds the untyped array for one topic's samples, in element order so that it lines up with
    // info_pointers. Resizing the source vector invalidates the result.
    template <typename T>
    static std::vector<void *> pointers(std::vector<T> &data)
    {
        std::vector<void *> result;
        for (T &d : data) result.push_back(&d);
        return result;
    }
    std::vector<DDS_ParticipantBuiltinTopicData> participants;
    std::vector<DDS_PublicationBuiltinTopicData> publications;
    std::vector<DDS_SubscriptionBuiltinTopicData> subscriptions;
    std::vector<DDS_SampleInfo> infos;
    std::vector<void *> info_pointers;
};

}  // namespace recording_fixtures

#endif
