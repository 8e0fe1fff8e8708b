// Synchronisation writers: a tracking durable-history writer whose publisher holds "QELPSSync"
// partitions sends, in those partitions, one writer's worth per (source, source GUID) with the
// source's identity and stamp, restored from its WH file; the application's late joiners (a
// native idlc-built reader among them) keep one history; a synchronisation-filter reader picks
// from the relayed samples over the wire.
#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../fixture.hpp"
#include "testsupport/dds_reader.hpp"
#include "testsupport/testsupport.h"
#include "vesk/core/string_util.h"
#include "vesk/dds/builtin.h"
#include "vesk/dds/content_filter.h"
#include "vesk/dds/passthrough.h"
#include "vesk/dds/sync_filter.h"

namespace {

const DDS_GUID_t k_self = {{0x50, 0x53, 0x57, 0x52, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
const DDS_GUID_t k_source_a = {{0xA0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}};
const DDS_GUID_t k_guid_a = {{0xA1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}};
const DDS_GUID_t k_source_b = {{0xB0, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}};

bool same(const DDS_GUID_t &a, const DDS_GUID_t &b) { return memcmp(a.value, b.value, 16) == 0; }

using vesktest::KeyedTypeCode;

class SyncWritersTest : public vesktest::DdsTest {
protected:
    KeyedTypeCode tc;
    testsupport::TempDir tmp{"sync_writers_test"};
    std::string topic = testsupport::unique_topic_name("Sync");
    std::string dsn = "SyncPragma=NORMAL;Database=" + tmp.file("syncWH0123456789ABCDEFGHIJKLMNOPQR.db").string();

    void SetUp() override
    {
        vesktest::DdsTest::SetUp();
        setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 1);
    }

    // A participant whose type carries its type code, so that it can filter.
    DDS_DomainParticipant *filtering_participant()
    {
        DDS_DomainParticipant *p = DDS_DomainParticipantFactory_create_participant(factory, domain, nullptr, nullptr, 0);
        if (p == nullptr) return nullptr;
        participants.push_back(p);
        VESK_TypeCodec c = vesktest::make_codec(&keyed_codec);
        c.type_code = tc.tc;
        EXPECT_EQ(DDS_DomainParticipant_register_type_codecI(p, "VeskTest::Keyed", &c), DDS_RETCODE_OK);
        return p;
    }

    DDS_Topic *make_topic(DDS_DomainParticipant *p)
    {
        return DDS_DomainParticipant_create_topic(p, topic.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    }

    DDS_Publisher *publisher(DDS_DomainParticipant *p, const std::vector<const char *> &partitions)
    {
        DDS_PublisherQos q = DDS_PublisherQos_INITIALIZER;
        DDS_DomainParticipant_get_default_publisher_qos(p, &q);
        DDS_StringSeq_from_array(&q.partition.name, const_cast<char **>(partitions.data()), (DDS_Long)partitions.size());
        DDS_Publisher *pub = DDS_DomainParticipant_create_publisher(p, &q, nullptr, 0);
        DDS_PublisherQos_finalize(&q);
        return pub;
    }

    DDS_Subscriber *subscriber(DDS_DomainParticipant *p, const char *partition)
    {
        DDS_SubscriberQos q = DDS_SubscriberQos_INITIALIZER;
        DDS_DomainParticipant_get_default_subscriber_qos(p, &q);
        const char *names[] = {partition};
        DDS_StringSeq_from_array(&q.partition.name, const_cast<char **>(names), 1);
        DDS_Subscriber *sub = DDS_DomainParticipant_create_subscriber(p, &q, nullptr, 0);
        DDS_SubscriberQos_finalize(&q);
        return sub;
    }

    // The persistence service's kind of writer: TRANSIENT, tracking its sources, its history in
    // the WH file.
    DDS_DataWriter *service_writer(DDS_DomainParticipant *p, DDS_Publisher *pub, DDS_Topic *t, const char *restore)
    {
        DDS_DataWriterQos q = reliable_writer_qos(p);
        q.service.kind = DDS_PERSISTENCE_SERVICE_QOS;
        q.durability.kind = DDS_TRANSIENT_DURABILITY_QOS;
        q.protocol.virtual_guid = k_self;
        auto add = [&](const char *n, const char *v) {
            DDS_PropertyQosPolicyHelper_add_property(&q.property, n, v, DDS_BOOLEAN_FALSE);
        };
        add("dds.data_writer.history.enable_virtual_writer_info_tracking", "1");
        add("dds.data_writer.history.plugin_name", "dds.data_writer.history.odbc_plugin.builtin");
        add("dds.data_writer.history.odbc_plugin.builtin.dsn", dsn.c_str());
        add("dds.data_writer.history.odbc_plugin.builtin.restore", restore);
        DDS_DataWriter *w = DDS_Publisher_create_datawriter(pub, t, &q, nullptr, 0);
        DDS_DataWriterQos_finalize(&q);
        return w;
    }

    DDS_DataReader *late_joiner(DDS_DomainParticipant *p, DDS_Subscriber *sub, DDS_TopicDescription *d)
    {
        DDS_DataReaderQos q = reliable_reader_qos(p);
        q.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
        DDS_DataReader *r = DDS_Subscriber_create_datareader(sub, d, &q, nullptr, 0);
        DDS_DataReaderQos_finalize(&q);
        return r;
    }

    static std::vector<vesktest::Taken> take_until(DDS_DataReader *r, size_t n)
    {
        std::vector<vesktest::Taken> all;
        EXPECT_TRUE(vesktest::wait_until([&] {
            vesktest::read_or_take(r, true, all);
            return all.size() >= n;
        })) << all.size() << " of " << n;
        return all;
    }
};

// What one written sample is: from which source, under which source GUID, with which stamp.
struct Written {
    int id;
    const DDS_GUID_t *source;      // null: the writer's own sample (no identity)
    const DDS_GUID_t *source_guid; // null: none given
    DDS_Long sec;
    DDS_UnsignedLong nanosec;
};

TEST_F(SyncWritersTest, SourcesTravelOnSynchronisationWritersAndTheApplicationKeepsOneHistory)
{
    DDS_DomainParticipant *wp = participant("service");
    DDS_Topic *wt = make_topic(wp);
    DDS_Publisher *pub = publisher(wp, {"", "QELPSSync"});
    ASSERT_NE(pub, nullptr);
    DDS_DataWriter *w = service_writer(wp, pub, wt, "0");
    ASSERT_NE(w, nullptr);
    const Written written[] = {
        {1, &k_source_a, &k_guid_a, 100, 1},
        {2, &k_source_b, &k_self, 100, 2},
        {1, &k_source_a, &k_guid_a, 100, 3},
        {3, nullptr, nullptr, 0, 0},
    };
    for (const Written &x : written) {
        DDS_WriteParams_t params = DDS_WRITEPARAMS_DEFAULT;
        if (x.source != nullptr) {
            // As the persistence service writes: the source's identity with its stamp as
            // sequence number, the source timestamp propagated.
            params.identity.writer_guid = *x.source;
            params.identity.sequence_number = DDS_SequenceNumber_t{x.sec, x.nanosec};
            params.source_timestamp = DDS_Time_t{x.sec, x.nanosec};
            params.source_guid = *x.source_guid;
            params.related_source_guid = k_self;
        }
        vesktest::KeyedSample s = vesktest::keyed(x.id, "s", (int)x.nanosec);
        ASSERT_EQ(DDS_DataWriter_write_w_params_untypedI(w, &s, &params), DDS_RETCODE_OK);
    }

    // The application's late joiner, native and in the default partition: the writer's history
    // once, no copy from the synchronisation writers.
    {
        testsupport::ChildProcess native(std::string(VESKC_NATIVE_DURABLE_PEER) + " " + std::to_string(domain) + " " +
                                         topic + " 1 4 30");
        std::vector<std::string> got;
        for (std::string l = native.line(); !l.empty() && l != "END"; l = native.line()) {
            if (l.rfind("KEYED", 0) == 0) got.push_back(l);
        }
        EXPECT_EQ(native.finish(), 0);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, (std::vector<std::string>{"KEYED 1 s 1", "KEYED 1 s 3", "KEYED 2 s 2", "KEYED 3 s 0"}));
    }

    // A late joiner in the synchronisation partition gets every sample from the writer of its
    // source, with that source's identity and stamp.
    DDS_DomainParticipant *rp = filtering_participant();
    ASSERT_NE(rp, nullptr);
    DDS_Topic *rt = make_topic(rp);
    DDS_Subscriber *sync_sub = subscriber(rp, "QELPSSync");
    DDS_DataReader *r = late_joiner(rp, sync_sub, DDS_Topic_as_topicdescription(rt));
    ASSERT_NE(r, nullptr);
    std::vector<vesktest::Taken> got = take_until(r, 4);
    ASSERT_EQ(got.size(), 4u);
    std::set<std::string> publications;
    for (const vesktest::Taken &t : got) {
        ASSERT_TRUE(t.info.valid_data);
        publications.insert(std::string(reinterpret_cast<const char *>(t.info.publication_handle.keyHash.value), 16));
        EXPECT_TRUE(same(t.info.publication_virtual_guid, k_self));
        EXPECT_TRUE(same(t.info.related_source_guid, k_self));
        if (t.sample.id == 3) {
            EXPECT_TRUE(same(t.info.original_publication_virtual_guid, k_self));
            EXPECT_TRUE(same(t.info.source_guid, k_self));
            continue;
        }
        const bool a = t.sample.id == 1;
        EXPECT_TRUE(same(t.info.original_publication_virtual_guid, a ? k_source_a : k_source_b)) << t.sample.id;
        EXPECT_TRUE(same(t.info.source_guid, a ? k_guid_a : k_self)) << t.sample.id;
        EXPECT_EQ(t.info.source_timestamp.sec, 100);
        EXPECT_EQ(t.info.source_timestamp.nanosec, (DDS_UnsignedLong)t.sample.value);
        EXPECT_EQ(DDS_SampleInfo_get_stampI(&t.info), (100ull << 32) | (unsigned)t.sample.value);
    }
    EXPECT_EQ(publications.size(), 3u) << "one writer per (source, source GUID)";

    // What discovery says of them: the service's kind, TRANSIENT, the synchronisation partition.
    DDS_InstanceHandleSeq handles;
    DDS_InstanceHandleSeq_initialize(&handles);
    ASSERT_EQ(DDS_DataReader_get_matched_publications(r, &handles), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_InstanceHandleSeq_get_length(&handles), 3);
    for (DDS_Long i = 0; i < DDS_InstanceHandleSeq_get_length(&handles); i++) {
        DDS_PublicationBuiltinTopicData data;
        DDS_PublicationBuiltinTopicData_initialize(&data);
        ASSERT_EQ(DDS_DataReader_get_matched_publication_data(r, &data, DDS_InstanceHandleSeq_get_reference(&handles, i)),
                  DDS_RETCODE_OK);
        EXPECT_EQ(data.service.kind, DDS_PERSISTENCE_SERVICE_QOS);
        EXPECT_EQ(data.durability.kind, DDS_TRANSIENT_DURABILITY_QOS);
        ASSERT_EQ(DDS_StringSeq_get_length(&data.partition.name), 1);
        EXPECT_STREQ(*DDS_StringSeq_get_reference(&data.partition.name, 0), "QELPSSync");
        DDS_PublicationBuiltinTopicData_finalize(&data);
    }
    DDS_InstanceHandleSeq_finalize(&handles);

    // A synchronisation-filter reader of another service that has chosen this writer as the
    // provider of source A above stamp (100, 1): A's newer sample only. B's relayed sample and
    // the writer's own are not direct samples and have no provider chosen.
    DDS_ReplicationFilter record;
    DDS_ReplicationFilter_initialize(&record);
    record.self_guid = k_source_b; // any other service's writer
    const DDS_ReplicationFilterSourceComponent c{k_source_a, k_self, 100, 1};
    DDS_ReplicationFilterSourceComponentSeq_from_array(&record.source_components, &c, 1);
    char *encoded = DDS_SyncFilter_encodeReplicationFilter(&record);
    DDS_ReplicationFilter_finalize(&record);
    ASSERT_NE(encoded, nullptr);
    DDS_ContentFilteredTopic *cft = DDS_DomainParticipant_create_contentfilteredtopic_with_filter(
        rp, "SyncCft", rt, encoded, nullptr, DDS_SYNCFILTER_NAME);
    DDS_String_free(encoded);
    ASSERT_NE(cft, nullptr);
    DDS_DataReader *fr = late_joiner(rp, sync_sub, DDS_ContentFilteredTopic_as_topicdescription(cft));
    ASSERT_NE(fr, nullptr);
    ASSERT_TRUE(matched(fr, 3));
    got = take_until(fr, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].sample.id, 1);
    EXPECT_EQ(got[0].sample.value, 3);

    // Restored from the WH file, the writer makes its synchronisation writers again.
    ASSERT_EQ(DDS_Publisher_delete_datawriter(pub, w), DDS_RETCODE_OK);
    w = service_writer(wp, pub, wt, "1");
    ASSERT_NE(w, nullptr);
    DDS_DataReader *r2 = late_joiner(rp, sync_sub, DDS_Topic_as_topicdescription(rt));
    ASSERT_NE(r2, nullptr);
    got = take_until(r2, 4);
    ASSERT_EQ(got.size(), 4u);
    std::map<int, std::vector<DDS_UnsignedLong>> stamps;
    for (const vesktest::Taken &t : got) {
        if (t.sample.id == 3) continue;
        EXPECT_TRUE(same(t.info.original_publication_virtual_guid, t.sample.id == 1 ? k_source_a : k_source_b));
        EXPECT_TRUE(same(t.info.source_guid, t.sample.id == 1 ? k_guid_a : k_self));
        EXPECT_EQ(t.info.source_timestamp.sec, 100);
        stamps[t.sample.id].push_back(t.info.source_timestamp.nanosec);
    }
    EXPECT_EQ(stamps[1], (std::vector<DDS_UnsignedLong>{1, 3}));
    EXPECT_EQ(stamps[2], (std::vector<DDS_UnsignedLong>{2}));
}

TEST_F(SyncWritersTest, WritersOutsideSynchronisationPartitionsStayWhole)
{
    // Without tracking, or without a "QELPSSync" partition, a durable-history writer is one
    // writer in all its publisher's partitions.
    DDS_DomainParticipant *wp = participant("service");
    DDS_Topic *wt = make_topic(wp);
    DDS_Publisher *pub = publisher(wp, {"A"});
    DDS_DataWriter *w = service_writer(wp, pub, wt, "0");
    ASSERT_NE(w, nullptr);
    DDS_WriteParams_t params = DDS_WRITEPARAMS_DEFAULT;
    params.identity.writer_guid = k_source_a;
    params.identity.sequence_number = DDS_SequenceNumber_t{5, 0};
    vesktest::KeyedSample s = vesktest::keyed(1, "s", 1);
    ASSERT_EQ(DDS_DataWriter_write_w_params_untypedI(w, &s, &params), DDS_RETCODE_OK);
    DDS_DomainParticipant *rp = participant("peer");
    DDS_Topic *rt = make_topic(rp);
    DDS_DataReader *r = late_joiner(rp, subscriber(rp, "A"), DDS_Topic_as_topicdescription(rt));
    std::vector<vesktest::Taken> got = take_until(r, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(same(got[0].info.publication_virtual_guid, k_self));
    EXPECT_TRUE(same(got[0].info.original_publication_virtual_guid, k_self)) << "no relayed identity";
    DDS_InstanceHandleSeq handles;
    DDS_InstanceHandleSeq_initialize(&handles);
    ASSERT_EQ(DDS_DataReader_get_matched_publications(r, &handles), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_InstanceHandleSeq_get_length(&handles), 1);
    DDS_InstanceHandleSeq_finalize(&handles);
}

TEST_F(SyncWritersTest, PartitionChangesDuringWritesLoseAndDoubleNothing)
{
    // One thread writes while another moves the writer's publisher in and out of the
    // synchronisation partition: each change makes the writer's Cyclone entities anew. Every
    // write succeeds, the application's reader gets every sample once, the synchronisation
    // partition's reader no sample twice and every sample written once the changes are over.
    DDS_DomainParticipant *wp = participant("service");
    DDS_Topic *wt = make_topic(wp);
    const std::vector<const char *> with_sync = {"", "QELPSSync"}, without_sync = {""};
    DDS_Publisher *pub = publisher(wp, with_sync);
    ASSERT_NE(pub, nullptr);
    DDS_DataWriter *w = service_writer(wp, pub, wt, "0");
    ASSERT_NE(w, nullptr);
    DDS_DomainParticipant *rp = participant("peer");
    DDS_Topic *rt = make_topic(rp);
    DDS_DataReader *app = late_joiner(rp, subscriber(rp, ""), DDS_Topic_as_topicdescription(rt));
    DDS_DataReader *sync = late_joiner(rp, subscriber(rp, "QELPSSync"), DDS_Topic_as_topicdescription(rt));
    ASSERT_NE(app, nullptr);
    ASSERT_NE(sync, nullptr);

    constexpr int k_changes = 16, k_max_writes = 4000;
    std::atomic<int> changes{0}, written{0}, failed{0};
    std::thread writing([&] {
        for (int i = 0; i < k_max_writes && changes.load() < k_changes; i++) {
            vesktest::KeyedSample s = vesktest::keyed(i, "s", i);
            DDS_WriteParams_t params = DDS_WRITEPARAMS_DEFAULT;
            if (DDS_DataWriter_write_w_params_untypedI(w, &s, &params) != DDS_RETCODE_OK) failed++;
            written++;
        }
    });
    for (int c = 1; c <= k_changes; c++) {
        // Each change waits for a write after the last one, so that writes and changes overlap.
        const int before = written.load();
        vesktest::wait_until([&] { return written.load() > before || written.load() >= k_max_writes; });
        const std::vector<const char *> &names = c % 2 == 0 ? with_sync : without_sync;
        DDS_PublisherQos q = DDS_PublisherQos_INITIALIZER;
        ASSERT_EQ(DDS_Publisher_get_qos(pub, &q), DDS_RETCODE_OK);
        DDS_StringSeq_from_array(&q.partition.name, const_cast<char **>(names.data()), (DDS_Long)names.size());
        EXPECT_EQ(DDS_Publisher_set_qos(pub, &q), DDS_RETCODE_OK) << "change " << c;
        DDS_PublisherQos_finalize(&q);
        changes++;
    }
    writing.join();
    EXPECT_EQ(failed.load(), 0);
    const int n = written.load();
    ASSERT_GT(n, 0);

    // After the changes, in the synchronisation partition again: a few more writes.
    constexpr int k_after = 5;
    for (int i = n; i < n + k_after; i++) {
        vesktest::KeyedSample s = vesktest::keyed(i, "s", i);
        DDS_WriteParams_t params = DDS_WRITEPARAMS_DEFAULT;
        ASSERT_EQ(DDS_DataWriter_write_w_params_untypedI(w, &s, &params), DDS_RETCODE_OK);
    }
    // Samples by id as taken from `r` until `done` holds of them (instances of deleted writers
    // also bring samples without data).
    auto take_ids = [](DDS_DataReader *r, const std::function<bool(const std::map<int, int> &)> &done) {
        std::map<int, int> ids;
        EXPECT_TRUE(vesktest::wait_until([&] {
            std::vector<vesktest::Taken> more;
            vesktest::read_or_take(r, true, more);
            for (const vesktest::Taken &t : more) {
                if (t.info.valid_data) ids[t.sample.id]++;
            }
            return done(ids);
        })) << ids.size() << " ids";
        return ids;
    };
    const std::map<int, int> got_app =
        take_ids(app, [&](const std::map<int, int> &ids) { return ids.size() >= (size_t)(n + k_after); });
    EXPECT_EQ(got_app.size(), (size_t)(n + k_after));
    for (const auto &e : got_app) EXPECT_EQ(e.second, 1) << "sample " << e.first;
    const std::map<int, int> got_sync = take_ids(sync, [&](const std::map<int, int> &ids) {
        for (int i = n; i < n + k_after; i++) {
            if (ids.count(i) == 0) return false;
        }
        return true;
    });
    for (const auto &e : got_sync) EXPECT_EQ(e.second, 1) << "sample " << e.first;
}


TEST_F(SyncWritersTest, APassThroughWriteDuringAPartitionChangeWaitsForIt)
{
    // A serialized sample written as the routing service's pass-through does, while the
    // writer's publisher changes partitions: the write waits for the change and succeeds. It
    // starts while the new Cyclone writer is being created (a local reader's match callback on
    // the changing thread), when the writer is not enabled yet.
    DDS_DomainParticipant *wp = participant("service");
    DDS_Topic *wt = make_topic(wp);
    DDS_Publisher *pub = publisher(wp, {""});
    ASSERT_NE(pub, nullptr);
    DDS_DataWriter *w = writer(wp, wt, pub);
    ASSERT_NE(w, nullptr);

    const VESK_TypeCodec c = vesktest::make_codec(&keyed_codec);
    vesktest::KeyedSample s = vesktest::keyed(1, "s", 1);
    VESK_Bytes bytes{nullptr, 0};
    VESK_SerializedSample ser{};
    ASSERT_TRUE(c.serialize(c.codec_data, &s, VESK_CODEC_XCDR, DDS_BOOLEAN_FALSE, &bytes, ser.key_hash));
    ser.bytes = bytes.data;
    ser.length = bytes.length;
    ser.keyed = DDS_BOOLEAN_TRUE;

    struct Hook {
        std::atomic<bool> armed{false};
        std::promise<void> start;
        std::future<DDS_ReturnCode_t> written;
    } hook;
    std::shared_future<void> started = hook.start.get_future().share();
    hook.written = std::async(std::launch::async, [&, started] {
        started.wait();
        return DDS_DataWriter_write_serialized_sampleI(w, &ser, nullptr);
    });
    DDS_DataReaderListener l = DDS_DataReaderListener_INITIALIZER;
    l.as_listener.listener_data = &hook;
    l.on_subscription_matched = [](void *data, DDS_DataReader *, const DDS_SubscriptionMatchedStatus *st) {
        auto *h = static_cast<Hook *>(data);
        if (st->current_count_change <= 0 || !h->armed.exchange(false)) return;
        h->start.set_value();
        // A write refused at once shows here; one that waits for the change is let go after it.
        (void)h->written.wait_for(std::chrono::seconds(2));
    };
    DDS_DataReader *r = reader(wp, wt, subscriber(wp, ""), &l, DDS_SUBSCRIPTION_MATCHED_STATUS);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(testsupport::reader_matched(r));
    ASSERT_TRUE(testsupport::writer_matched(w));

    hook.armed = true;
    const std::vector<const char *> names = {"", "Other"};
    DDS_PublisherQos q = DDS_PublisherQos_INITIALIZER;
    ASSERT_EQ(DDS_Publisher_get_qos(pub, &q), DDS_RETCODE_OK);
    DDS_StringSeq_from_array(&q.partition.name, const_cast<char **>(names.data()), (DDS_Long)names.size());
    EXPECT_EQ(DDS_Publisher_set_qos(pub, &q), DDS_RETCODE_OK);
    DDS_PublisherQos_finalize(&q);
    if (hook.armed.exchange(false)) hook.start.set_value(); // no match seen: write afterwards
    EXPECT_EQ(hook.written.get(), DDS_RETCODE_OK);
    free(bytes.data);
    std::vector<vesktest::Taken> got = take_until(r, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].sample.id, 1);
}

} // namespace
