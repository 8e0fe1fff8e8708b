// What the platform's keyed writers and readers cost per call within one process, where the
// instance bookkeeping sits on the path: no wire, no remote peer.
//
//   BM_Write            a reliable keep-all writer writes 64-byte samples of a keyed type,
//                       cycling over `instances` registered instances, with no reader (volatile)
//                       or with its history keeping the last sample of each (transient-local).
//                       Nanoseconds per write.
//   BM_WriteUnregister  a new instance written once and unregistered: instances that come and go.
//                       Nanoseconds per pair.
//   BM_NextInstance     a reader walks the instances it holds with next-instance reads (one
//                       sample each), while `topics` - 1 other topics of the same domain hold as
//                       many instances of other keys. Nanoseconds per step of the walk.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_codec.hpp"
#include "testsupport/testsupport.h"
#include "vesk/dds/domain.h"

extern "C" void vesktest_type_bytes(int keyed, const unsigned char **info, unsigned *info_size,
                                    const unsigned char **map, unsigned *map_size);

namespace {

using vesktest::KeyedSample;

// One participant with the keyed test type registered; everything goes with it.
struct Domain {
    vesktest::Codec codec;
    DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
    DDS_DomainParticipant *p = nullptr;

    Domain()
    {
        const unsigned char *info, *map;
        unsigned ni, nm;
        vesktest_type_bytes(1, &info, &ni, &map, &nm);
        codec.keyed = true;
        codec.type_bytes = vesktest::TypeBytes{std::vector<uint8_t>(info, info + ni), std::vector<uint8_t>(map, map + nm)};
        p = DDS_DomainParticipantFactory_create_participant(factory, testsupport::next_domain_id(), nullptr, nullptr, 0);
        if (p == nullptr) return;
        VESK_TypeCodec c = vesktest::make_codec(&codec);
        DDS_DomainParticipant_register_type_codecI(p, "VeskTest::Keyed", &c);
    }
    ~Domain()
    {
        if (p == nullptr) return;
        DDS_DomainParticipant_delete_contained_entities(p);
        DDS_DomainParticipantFactory_delete_participant(factory, p);
    }
    Domain(const Domain &) = delete;
    Domain &operator=(const Domain &) = delete;

    DDS_Topic *topic(const char *prefix)
    {
        return DDS_DomainParticipant_create_topic(p, testsupport::unique_topic_name(prefix).c_str(), "VeskTest::Keyed",
                                                  nullptr, nullptr, 0);
    }

    DDS_DataWriter *writer(DDS_Topic *t, bool transientLocal)
    {
        DDS_DataWriterQos q = DDS_DataWriterQos_INITIALIZER;
        DDS_DomainParticipant_get_default_datawriter_qos(p, &q);
        q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        q.history.kind = transientLocal ? DDS_KEEP_LAST_HISTORY_QOS : DDS_KEEP_ALL_HISTORY_QOS;
        q.history.depth = 1;
        q.durability.kind = transientLocal ? DDS_TRANSIENT_LOCAL_DURABILITY_QOS : DDS_VOLATILE_DURABILITY_QOS;
        q.writer_data_lifecycle.autodispose_unregistered_instances = DDS_BOOLEAN_FALSE;
        DDS_DataWriter *w = DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(p), t, &q, nullptr, 0);
        DDS_DataWriterQos_finalize(&q);
        return w;
    }

    DDS_DataReader *reader(DDS_Topic *t)
    {
        DDS_DataReaderQos q = DDS_DataReaderQos_INITIALIZER;
        DDS_DomainParticipant_get_default_datareader_qos(p, &q);
        q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        q.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        DDS_DataReader *r = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(p),
                                                             DDS_Topic_as_topicdescription(t), &q, nullptr, 0);
        DDS_DataReaderQos_finalize(&q);
        return r;
    }
};

KeyedSample sample(int id)
{
    KeyedSample s{};
    s.id = id;
    std::snprintf(s.text, sizeof s.text, "%s", "sixty-four bytes of sample, give or take");
    s.value = id;
    return s;
}

void BM_Write(benchmark::State &state)
{
    const int instances = (int)state.range(0);
    const bool transientLocal = state.range(1) != 0;
    Domain d;
    DDS_DataWriter *w = d.p != nullptr ? d.writer(d.topic("BW"), transientLocal) : nullptr;
    if (w == nullptr) return state.SkipWithError("no writer");
    std::vector<KeyedSample> samples;
    for (int i = 0; i < instances; i++) {
        samples.push_back(sample(i));
        DDS_DataWriter_write_untypedI(w, &samples.back(), nullptr);
    }
    size_t next = 0;
    for (auto _ : state) {
        if (DDS_DataWriter_write_untypedI(w, &samples[next], nullptr) != DDS_RETCODE_OK) {
            return state.SkipWithError("write failed");
        }
        if (++next == samples.size()) next = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Write)
    ->ArgNames({"instances", "transient_local"})
    ->Args({1, 0})
    ->Args({10000, 0})
    ->Args({1, 1})
    ->Args({10000, 1})
    ->Unit(benchmark::kNanosecond);

void BM_WriteUnregister(benchmark::State &state)
{
    const bool transientLocal = state.range(0) != 0;
    Domain d;
    DDS_DataWriter *w = d.p != nullptr ? d.writer(d.topic("BU"), transientLocal) : nullptr;
    if (w == nullptr) return state.SkipWithError("no writer");
    int id = 0;
    for (auto _ : state) {
        KeyedSample s = sample(id++);
        if (DDS_DataWriter_write_untypedI(w, &s, nullptr) != DDS_RETCODE_OK ||
            DDS_DataWriter_unregister_instance_untypedI(w, &s, nullptr) != DDS_RETCODE_OK) {
            return state.SkipWithError("write or unregister failed");
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteUnregister)->ArgNames({"transient_local"})->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

void BM_NextInstance(benchmark::State &state)
{
    const int instances = (int)state.range(0);
    const int topics = (int)state.range(1);
    Domain d;
    if (d.p == nullptr) return state.SkipWithError("no participant");
    DDS_DataReader *walked = nullptr;
    for (int t = 0; t < topics; t++) {
        DDS_Topic *topic = d.topic("BN");
        DDS_DataReader *r = d.reader(topic);
        DDS_DataWriter *w = d.writer(topic, false);
        if (r == nullptr || w == nullptr) return state.SkipWithError("no reader or writer");
        if (t == 0) walked = r;
        // Each topic its own keys, so that the walked reader's keys lie among the others'.
        for (int i = 0; i < instances; i++) {
            KeyedSample s = sample(t * instances + i);
            DDS_DataWriter_write_untypedI(w, &s, nullptr);
        }
        // A local writer's samples are in its readers' histories once the write returns.
    }
    long long steps = 0;
    for (auto _ : state) {
        DDS_InstanceHandle_t handle = DDS_HANDLE_NIL;
        int seen = 0;
        for (;;) {
            void **samples = nullptr;
            DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
            const DDS_ReturnCode_t rc = DDS_DataReader_read_or_take_untypedI(
                walked, DDS_BOOLEAN_FALSE, &samples, &infos, 1, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                DDS_ANY_INSTANCE_STATE, VESK_NEXT_INSTANCE, &handle, nullptr);
            if (rc == DDS_RETCODE_NO_DATA) break;
            if (rc != DDS_RETCODE_OK) return state.SkipWithError("read failed");
            handle = DDS_SampleInfoSeq_get_reference(&infos, 0)->instance_handle;
            DDS_DataReader_return_loan_untypedI(walked, samples, &infos);
            seen++;
        }
        if (seen != instances) return state.SkipWithError(("walked " + std::to_string(seen) + " instances").c_str());
        steps += seen;
    }
    state.SetItemsProcessed(steps);
    state.counters["ns_per_step"] = benchmark::Counter(static_cast<double>(steps),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NextInstance)
    ->ArgNames({"instances", "topics"})
    ->Args({1000, 1})
    ->Args({1000, 4})
    ->Args({10000, 1})
    ->Args({10000, 4})
    ->Unit(benchmark::kMillisecond);

} // namespace
