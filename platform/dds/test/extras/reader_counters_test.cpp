// The received-sample counter of a monitored reader (what the monitoring agent publishes as the
// reader's received samples): every read that hands samples out adds the samples with data it
// handed out, whichever way it reads them, and instance state changes without data add nothing.
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "../fixture.hpp"
#include "vesk/dds/local_history.h"
#include "vesk/dds/observer.h"
#include "vesk/dds/passthrough.h"

namespace {

using namespace vesktest;

// The counters of the readers of monitored participants, in creation order (the observer is
// called on the creating thread).
struct ReaderCounters {
    std::mutex mutex;
    std::vector<VESK_EndpointCounters *> counters;

    static void created(void *data, const VESK_ObservedEntity *e)
    {
        auto *self = static_cast<ReaderCounters *>(data);
        if (e->kind != VESK_OBSERVED_READER) return;
        std::lock_guard<std::mutex> g(self->mutex);
        self->counters.push_back(VESK_EndpointCounters_retainI(e->counters));
    }
    static void deleted(void *, VESK_ObservedKind, const void *) {}

    VESK_EndpointCounters *last()
    {
        std::lock_guard<std::mutex> g(mutex);
        return counters.empty() ? nullptr : counters.back();
    }
    ~ReaderCounters()
    {
        for (VESK_EndpointCounters *c : counters) VESK_EndpointCounters_releaseI(c);
    }
};

uint64_t samples_of(VESK_EndpointCounters *c)
{
    VESK_EndpointCountersValue v{};
    VESK_EndpointCounters_readI(c, &v);
    return v.samples;
}

// A participant factory whose monitoring policy is on, with this test's observer in place of a
// monitoring agent (the monitoring library is not loaded).
class ReaderCountersTest : public DdsTest {
protected:
    void SetUp() override
    {
        DdsTest::SetUp();
        setenv("VESK_MONITORING_LIBRARY", "/nonexistent/no-monitoring-library.so", 1);
        VESK_EntityObserver observer{&readers_, &ReaderCounters::created, &ReaderCounters::deleted, nullptr};
        ASSERT_EQ(VESK_DomainParticipantFactory_set_observerI(&observer), DDS_RETCODE_OK);
        DDS_DomainParticipantFactoryQos q = DDS_DomainParticipantFactoryQos_INITIALIZER;
        ASSERT_EQ(DDS_DomainParticipantFactory_get_qos(factory, &q), DDS_RETCODE_OK);
        q.monitoring.enable = DDS_BOOLEAN_TRUE;
        ASSERT_EQ(DDS_DomainParticipantFactory_set_qos(factory, &q), DDS_RETCODE_OK);
        DDS_DomainParticipantFactoryQos_finalize(&q);
    }
    void TearDown() override
    {
        DdsTest::TearDown();
        DDS_DomainParticipantFactoryQos q = DDS_DomainParticipantFactoryQos_INITIALIZER;
        DDS_DomainParticipantFactory_get_qos(factory, &q);
        q.monitoring.enable = DDS_BOOLEAN_FALSE;
        DDS_DomainParticipantFactory_set_qos(factory, &q);
        DDS_DomainParticipantFactoryQos_finalize(&q);
        VESK_DomainParticipantFactory_set_observerI(nullptr);
    }

    ReaderCounters readers_;
};

enum class Read { Decoding, Serialized, QueryCondition, Isolated };

// Samples with data and without (instance state changes) one take handed out.
struct Handed {
    int with_data = 0;
    int without_data = 0;
};

Handed take_once(DDS_DataReader *r, Read how, DDS_ReadCondition *query)
{
    Handed h;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    if (how == Read::Serialized) {
        VESK_SerializedSample **samples = nullptr;
        if (DDS_DataReader_read_or_take_serializedI(r, DDS_BOOLEAN_TRUE, &samples, &infos, DDS_LENGTH_UNLIMITED,
                                                    DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE,
                                                    nullptr) != DDS_RETCODE_OK) {
            return h;
        }
        for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
            (samples[i]->bytes != nullptr ? h.with_data : h.without_data)++;
        }
        DDS_DataReader_return_loan_untypedI(r, reinterpret_cast<void **>(samples), &infos);
        return h;
    }
    std::vector<Taken> taken;
    read_or_take(r, true, taken, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE,
                 VESK_ALL_INSTANCES, nullptr, query);
    for (const Taken &t : taken) (t.has_sample ? h.with_data : h.without_data)++;
    return h;
}

// Every way of taking: 20 samples with data of two instances are taken, then both instances
// change state (one disposed, one unregistered) and those changes are taken too. The counter
// holds the 20 samples with data.
TEST_F(ReaderCountersTest, EveryTakeCountsTheSamplesWithDataItHandedOut)
{
    const struct {
        const char *name;
        Read how;
        int state_changes;  // samples without data the reader hands out for the two changes
    } cases[] = {
            {"decoding take", Read::Decoding, 2},
            {"serialized take (routing and recording inputs)", Read::Serialized, 2},
            {"take through a query condition", Read::QueryCondition, 0},
            {"isolated reader's take", Read::Isolated, 2},
    };
    const int kSamples = 20;
    // The type's codec with its type code: query conditions evaluate the samples' members.
    DDS_DomainParticipantQos pq = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DomainParticipantFactory_get_default_participant_qos(factory, &pq);
    DDS_DomainParticipant *p = DDS_DomainParticipantFactory_create_participant(factory, domain, &pq, nullptr, 0);
    DDS_DomainParticipantQos_finalize(&pq);
    ASSERT_NE(p, nullptr);
    participants.push_back(p);
    KeyedTypeCode type_code;
    VESK_TypeCodec codec = make_codec(&keyed_codec);
    codec.type_code = type_code.tc;
    ASSERT_EQ(DDS_DomainParticipant_register_type_codecI(p, "VeskTest::Keyed", &codec), DDS_RETCODE_OK);
    ASSERT_TRUE(DDS_DomainParticipant_is_monitoredI(p));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DDS_Topic *t = DDS_DomainParticipant_create_topic(p, testsupport::unique_topic_name("rc").c_str(),
                                                          "VeskTest::Keyed", nullptr, nullptr, 0);
        ASSERT_NE(t, nullptr);
        DDS_DataReaderQos rq = reliable_reader_qos(p);
        uint8_t deserialize = 0;  // the serialized reader's switch: off
        if (c.how == Read::Serialized) rq.type_support.plugin_data = &deserialize;
        if (c.how == Read::Isolated) {
            DDS_PropertyQosPolicyHelper_add_property(&rq.property, "dds.data_reader.is_isolated", "true",
                                                     DDS_BOOLEAN_FALSE);
        }
        DDS_DataReader *r = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(p),
                                                             DDS_Topic_as_topicdescription(t), &rq, nullptr, 0);
        rq.type_support.plugin_data = nullptr;
        DDS_DataReaderQos_finalize(&rq);
        ASSERT_NE(r, nullptr);
        VESK_EndpointCounters *counter = readers_.last();
        ASSERT_NE(counter, nullptr);
        DDS_ReadCondition *query = nullptr;
        if (c.how == Read::QueryCondition) {
            DDS_StringSeq none = DDS_SEQUENCE_INITIALIZER;
            DDS_QueryCondition *qc = DDS_DataReader_create_querycondition(
                    r, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE, "value >= 0", &none);
            ASSERT_NE(qc, nullptr);
            query = DDS_QueryCondition_as_readcondition(qc);
        }

        // The samples with data, from a writer of the participant or, for the isolated reader,
        // through a remote writer's queue; then the state changes.
        DDS_DataWriter *w = nullptr;
        DDS_GUID_t queue{};
        for (int i = 0; i < 16; i++) queue.value[i] = static_cast<DDS_Octet>(0x40 + i);
        if (c.how == Read::Isolated) {
            DDS_DataWriterQos wq = reliable_writer_qos(p);
            ASSERT_EQ(DDS_DataReader_assert_remote_writer_queue(r, &queue, &wq), DDS_RETCODE_OK);
            DDS_DataWriterQos_finalize(&wq);
        } else {
            w = writer(p, t);
            ASSERT_NE(w, nullptr);
            ASSERT_TRUE(wait_until([&] {
                DDS_PublicationMatchedStatus st{};
                DDS_DataWriter_get_publication_matched_status(w, &st);
                return st.current_count > 0;
            }));
        }
        for (int i = 0; i < kSamples; i++) {
            const KeyedSample s = keyed(1 + i % 2, "counted", i);
            ASSERT_EQ(w != nullptr ? DDS_DataWriter_write_untypedI(w, &s, &DDS_HANDLE_NIL)
                                   : DDS_DataReader_add_sample_to_remote_writer_queue_untypedI(r, &queue, &s, nullptr),
                      DDS_RETCODE_OK);
        }
        Handed all;
        ASSERT_TRUE(wait_until([&] {
            const Handed h = take_once(r, c.how, query);
            all.with_data += h.with_data;
            all.without_data += h.without_data;
            return all.with_data >= kSamples;
        })) << all.with_data << " samples with data taken";
        const KeyedSample one = keyed(1, "", 0), two = keyed(2, "", 0);
        if (w != nullptr) {
            ASSERT_EQ(DDS_DataWriter_dispose_untypedI(w, &one, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
            ASSERT_EQ(DDS_DataWriter_unregister_instance_untypedI(w, &two, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
        } else {
            ASSERT_EQ(DDS_DataReader_add_dispose_to_remote_writer_queue_untypedI(r, &queue, &one, nullptr),
                      DDS_RETCODE_OK);
            ASSERT_EQ(DDS_DataReader_add_unregister_to_remote_writer_queue_untypedI(r, &queue, &two, nullptr),
                      DDS_RETCODE_OK);
        }
        ASSERT_TRUE(wait_until([&] {
            const Handed h = take_once(r, c.how, query);
            all.with_data += h.with_data;
            all.without_data += h.without_data;
            return all.without_data >= c.state_changes;
        })) << all.without_data << " state changes taken";

        EXPECT_EQ(all.with_data, kSamples);
        EXPECT_EQ(samples_of(counter), static_cast<uint64_t>(kSamples))
                << all.with_data << " samples with data and " << all.without_data << " without taken";
    }
}

}  // namespace
