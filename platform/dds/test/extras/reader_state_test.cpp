// Redundant-sample filtering: a reader with "dds.data_reader.state.filter_redundant_samples"
// gets a sample once whether it comes straight from its source or relayed by a durable-history
// writer that carries the source's GUID as its virtual GUID, or from a remote-writer queue; its
// marks survive in an RS file with restore "1". Writers and readers share one process, so each
// write has passed the reader's filter when it returns.
#include <atomic>
#include <string>
#include <vector>

#include "../fixture.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/testsupport.h"
#include "vesk/dds/durable_history.h"
#include "vesk/dds/local_history.h"
#include "vesk/sqlite/odbc.h"

namespace {

class ReaderStateTest : public vesktest::DdsTest {
protected:
    testsupport::TempDir tmp{"reader_state_test"};
    std::string topic_name = testsupport::unique_topic_name("State");
    DDS_DomainParticipant *p = nullptr;
    DDS_Topic *topic = nullptr;
    DDS_DataWriter *direct = nullptr, *relay = nullptr;
    DDS_GUID_t source{};

    void SetUp() override
    {
        vesktest::DdsTest::SetUp();
        p = participant();
        ASSERT_NE(p, nullptr);
        topic = DDS_DomainParticipant_create_topic(p, topic_name.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
        ASSERT_NE(topic, nullptr);
        direct = writer(p, topic);
        ASSERT_NE(direct, nullptr);
        DDS_InstanceHandle_t h = DDS_Entity_get_instance_handle(DDS_DataWriter_as_entity(direct));
        DDS_GUID_from_instance_handle(&source, &h);
        // The relay: a durable-history writer (memory history) standing for the source.
        DDS_DataWriterQos q = reliable_writer_qos(p);
        q.service.kind = DDS_PERSISTENCE_SERVICE_QOS;
        q.durability.kind = DDS_TRANSIENT_DURABILITY_QOS;
        q.protocol.virtual_guid = source;
        relay = DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(p), topic, &q, nullptr, 0);
        DDS_DataWriterQos_finalize(&q);
        ASSERT_NE(relay, nullptr);
    }

    DDS_DataReader *filtering_reader(const std::string &dsn = "", const char *restore = "0", bool isolated = false)
    {
        DDS_DataReaderQos q = reliable_reader_qos(p);
        auto add = [&](const char *n, const char *v) {
            DDS_PropertyQosPolicyHelper_add_property(&q.property, n, v, DDS_BOOLEAN_FALSE);
        };
        add("dds.data_reader.state.filter_redundant_samples", "1");
        if (!dsn.empty()) {
            add("dds.data_reader.state.odbc.dsn", dsn.c_str());
            add("dds.data_reader.state.restore", restore);
            add("dds.data_reader.state.checkpoint_frequency", "1");
        }
        if (isolated) add(DDS_DATA_READER_IS_ISOLATED_PROPERTY, "true");
        DDS_DataReader *r = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(p),
                                                             DDS_Topic_as_topicdescription(topic), &q, nullptr, 0);
        DDS_DataReaderQos_finalize(&q);
        return r;
    }

    // Writes and answers the texts the reader got from it.
    std::vector<std::string> write(DDS_DataReader *r, DDS_DataWriter *w, int id, int sec, const char *text)
    {
        vesktest::KeyedSample s = vesktest::keyed(id, text, sec);
        const DDS_Time_t ts{sec, 0};
        EXPECT_EQ(DDS_DataWriter_write_w_timestamp_untypedI(w, &s, nullptr, &ts), DDS_RETCODE_OK);
        return texts(r);
    }
    static std::vector<std::string> texts(DDS_DataReader *r)
    {
        std::vector<vesktest::Taken> taken;
        vesktest::read_or_take(r, true, taken);
        std::vector<std::string> out;
        for (const auto &t : taken) {
            if (t.info.valid_data) out.push_back(t.sample.text);
        }
        return out;
    }
};

using Texts = std::vector<std::string>;

TEST_F(ReaderStateTest, RelayedCopiesAtOrBelowTheMarkAreDroppedDirectOnesNever)
{
    DDS_DataReader *r = filtering_reader();
    ASSERT_NE(r, nullptr);
    // Wait until both writers reach the reader.
    ASSERT_TRUE(vesktest::wait_until([&] {
        DDS_SubscriptionMatchedStatus st;
        DDS_DataReader_get_subscription_matched_status(r, &st);
        return st.current_count == 2;
    }));
    const struct {
        const char *what;
        bool relayed;
        int id, sec;
        const char *text;
        bool delivered;
    } rows[] = {
        {"first, direct", false, 1, 100, "a", true},
        {"relayed copy: equal stamp, same payload", true, 1, 100, "a", false},
        {"relayed: equal stamp, other payload", true, 1, 100, "b", true},
        {"relayed: below the mark", true, 1, 50, "c", false},
        {"relayed: above the mark", true, 1, 200, "d", true},
        {"direct after its clock stepped back", false, 1, 150, "e", true},
        {"relayed copy of it", true, 1, 150, "e", false},
        {"relayed: another instance", true, 2, 10, "f", true},
        {"direct: the same stamp again", false, 2, 10, "f", true},
    };
    for (const auto &row : rows) {
        const Texts got = write(r, row.relayed ? relay : direct, row.id, row.sec, row.text);
        EXPECT_EQ(got, row.delivered ? Texts{row.text} : Texts{}) << row.what;
    }
    // Readers without the property get everything.
    DDS_DataReaderQos q = reliable_reader_qos(p);
    DDS_DataReader *plain = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(p),
                                                             DDS_Topic_as_topicdescription(topic), &q, nullptr, 0);
    DDS_DataReaderQos_finalize(&q);
    ASSERT_NE(plain, nullptr);
    ASSERT_TRUE(vesktest::wait_until([&] {
        DDS_SubscriptionMatchedStatus st;
        DDS_DataReader_get_subscription_matched_status(plain, &st);
        return st.current_count == 2;
    }));
    EXPECT_EQ(write(plain, relay, 1, 100, "a"), Texts{"a"});
}

TEST_F(ReaderStateTest, MarksAreRestoredFromTheReaderStateFile)
{
    const std::string dsn = "Database=" + tmp.file("stRS0123456789ABCDEFGHIJKLMNOPQR.db").string();
    for (const char *restore : {"0", "1"}) {
        DDS_DataReader *r = filtering_reader(dsn, "0");
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(vesktest::wait_until([&] {
            DDS_SubscriptionMatchedStatus st;
            DDS_DataReader_get_subscription_matched_status(r, &st);
            return st.current_count == 2;
        }));
        EXPECT_EQ(write(r, direct, 1, 100, "a"), Texts{"a"});
        // Checkpoint frequency 1: the reader's state thread commits the mark while the reader
        // lives, not only when it is deleted.
        const std::string file = dsn.substr(dsn.find('=') + 1);
        EXPECT_TRUE(testsupport::wait_until(
            [&] {
                testsupport::ChildProcess c("sqlite3 -cmd '.timeout 20000' '" + file +
                                            "' 'SELECT count(*) FROM RS WHERE stamp >> 32 = 100'");
                const std::string n = c.line();
                c.finish();
                return n == "1";
            },
            30000))
            << "restore " << restore;
        ASSERT_EQ(DDS_Subscriber_delete_datareader(DDS_DomainParticipant_get_implicit_subscriber(p), r), DDS_RETCODE_OK);

        DDS_DataReader *again = filtering_reader(dsn, restore);
        ASSERT_NE(again, nullptr);
        ASSERT_TRUE(vesktest::wait_until([&] {
            DDS_SubscriptionMatchedStatus st;
            DDS_DataReader_get_subscription_matched_status(again, &st);
            return st.current_count == 2;
        }));
        const bool restored = strcmp(restore, "1") == 0;
        EXPECT_EQ(write(again, relay, 1, 100, "a"), restored ? Texts{} : Texts{"a"}) << "restore " << restore;
        ASSERT_EQ(DDS_Subscriber_delete_datareader(DDS_DomainParticipant_get_implicit_subscriber(p), again),
                  DDS_RETCODE_OK);
    }
    // An RS file outside the naming rule is refused.
    EXPECT_EQ(filtering_reader("Database=" + tmp.file("state.db").string()), nullptr);
}

// An unregister ends the mark of its source's instance, in the reader state file at once and in
// memory once 16,384 later unregisters ended others: a reader whose sources keep making instances
// and unregistering them keeps the marks of the instances they hold and of the last ones they let
// go, not of every instance it ever received. Meanwhile the ended mark stops the copies another
// service relays after the source's unregister reached the reader. A dispose keeps the mark.
TEST_F(ReaderStateTest, AnUnregisterEndsTheMarkOfItsSourcesInstance)
{
    const std::string dsn = "Database=" + tmp.file("stRS0123456789ABCDEFGHIJKLMNOPQS.db").string();
    const std::string file = dsn.substr(dsn.find('=') + 1);
    auto rows = [&] {
        testsupport::ChildProcess c("sqlite3 -cmd '.timeout 20000' '" + file +
                                    "' 'SELECT group_concat(hex(substr(instance, 1, 4)), \" \") FROM RS'");
        const std::string n = c.line();
        c.finish();
        return n;
    };
    DDS_DataReader *r = filtering_reader(dsn);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(vesktest::wait_until([&] {
        DDS_SubscriptionMatchedStatus st;
        DDS_DataReader_get_subscription_matched_status(r, &st);
        return st.current_count == 2;
    }));
    for (int id = 1; id <= 3; id++) EXPECT_EQ(write(r, direct, id, 100, "a"), Texts{"a"}) << id;
    EXPECT_TRUE(testsupport::wait_until([&] { return rows() == "00000001 00000002 00000003"; }, 30000)) << rows();
    for (int id = 1; id <= 2; id++) {
        vesktest::KeyedSample k = vesktest::keyed(id, "", 0);
        ASSERT_EQ(DDS_DataWriter_unregister_instance_untypedI(direct, &k, nullptr), DDS_RETCODE_OK);
    }
    vesktest::KeyedSample k3 = vesktest::keyed(3, "", 0);
    ASSERT_EQ(DDS_DataWriter_dispose_untypedI(direct, &k3, nullptr), DDS_RETCODE_OK);
    EXPECT_TRUE(testsupport::wait_until([&] { return rows() == "00000003"; }, 30000)) << rows();
    texts(r);
    // A relayed copy of the unregistered instances' samples, or of the disposed instance's, is a
    // sample the reader has.
    EXPECT_EQ(write(r, relay, 1, 100, "a"), Texts{});
    EXPECT_EQ(write(r, relay, 2, 100, "a"), Texts{});
    EXPECT_EQ(write(r, relay, 3, 100, "a"), Texts{});
    // A new sample of an unregistered instance starts its mark anew, in the file too.
    EXPECT_EQ(write(r, direct, 2, 101, "b"), Texts{"b"});
    EXPECT_TRUE(testsupport::wait_until([&] { return rows() == "00000002 00000003"; }, 30000)) << rows();
    EXPECT_EQ(write(r, relay, 2, 101, "b"), Texts{});
    // 16,384 more instances come and go: instance 1's ended mark goes, and a copy of its sample is
    // new again; the marks of the instances held stay.
    constexpr int k_more = 16384;
    for (int id = 100; id < 100 + k_more; id++) {
        vesktest::KeyedSample s = vesktest::keyed(id, "c", 100);
        const DDS_Time_t ts{100, 0};
        ASSERT_EQ(DDS_DataWriter_write_w_timestamp_untypedI(direct, &s, nullptr, &ts), DDS_RETCODE_OK);
        ASSERT_EQ(DDS_DataWriter_unregister_instance_untypedI(direct, &s, nullptr), DDS_RETCODE_OK);
        if (id % 1024 == 0) texts(r);
    }
    texts(r);
    EXPECT_EQ(write(r, relay, 1, 100, "a"), Texts{"a"});
    EXPECT_EQ(write(r, relay, 2, 101, "b"), Texts{});
    EXPECT_EQ(write(r, relay, 3, 100, "a"), Texts{});
}

TEST_F(ReaderStateTest, QueuedSamplesAreFilteredAgainstTheMark)
{
    // Isolated readers and wire readers alike: a wire reader's queued samples pass the filter
    // once, when queued, not again on their way into the reader's history.
    for (const bool isolated : {true, false}) {
        DDS_DataReader *r = filtering_reader("", "0", isolated);
        ASSERT_NE(r, nullptr);
        const DDS_GUID_t queue = {{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 1, 2}};
        ASSERT_EQ(DDS_DataReader_assert_remote_writer_queue(r, &queue, nullptr), DDS_RETCODE_OK);
        const struct {
            int sec;
            const char *text;
            bool delivered;
        } rows[] = {{100, "a", true}, {100, "a", false}, {90, "b", false}, {101, "c", true}};
        for (const auto &row : rows) {
            DDS_WriteParams_t params = DDS_WRITEPARAMS_DEFAULT;
            params.source_guid = source;
            params.source_timestamp = DDS_Time_t{row.sec, 0};
            vesktest::KeyedSample s = vesktest::keyed(1, row.text, row.sec);
            ASSERT_EQ(DDS_DataReader_add_sample_to_remote_writer_queue_untypedI(r, &queue, &s, &params),
                      DDS_RETCODE_OK);
            EXPECT_EQ(texts(r), row.delivered ? Texts{row.text} : Texts{})
                << (isolated ? "isolated " : "wire ") << row.sec << " " << row.text;
        }
        if (!isolated) {
            // The source's own copy of what the queue delivered, relayed again: dropped.
            ASSERT_TRUE(vesktest::wait_until([&] {
                DDS_SubscriptionMatchedStatus st;
                DDS_DataReader_get_subscription_matched_status(r, &st);
                return st.current_count == 2;
            }));
            EXPECT_EQ(write(r, relay, 1, 101, "c"), Texts{});
            EXPECT_EQ(write(r, relay, 1, 102, "d"), Texts{"d"}) << "a newer relayed sample passes";
        }
        ASSERT_EQ(DDS_Subscriber_delete_datareader(DDS_DomainParticipant_get_implicit_subscriber(p), r), DDS_RETCODE_OK);
    }
}

TEST_F(ReaderStateTest, ASampleRefusedForWantOfAQueueIsDeliveredOnceTheQueueExists)
{
    // Refused before its queue is asserted, the sample is not marked as delivered: added again
    // afterwards it reaches the reader.
    for (const bool isolated : {true, false}) {
        SCOPED_TRACE(isolated ? "isolated" : "wire");
        DDS_DataReader *r = filtering_reader("", "0", isolated);
        ASSERT_NE(r, nullptr);
        const DDS_GUID_t queue = {{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 1, 3}};
        DDS_WriteParams_t params = DDS_WRITEPARAMS_DEFAULT;
        params.source_guid = source;
        params.source_timestamp = DDS_Time_t{100, 0};
        vesktest::KeyedSample s = vesktest::keyed(1, "a", 100);
        EXPECT_EQ(DDS_DataReader_add_sample_to_remote_writer_queue_untypedI(r, &queue, &s, &params),
                  DDS_RETCODE_PRECONDITION_NOT_MET);
        ASSERT_EQ(DDS_DataReader_assert_remote_writer_queue(r, &queue, nullptr), DDS_RETCODE_OK);
        ASSERT_EQ(DDS_DataReader_add_sample_to_remote_writer_queue_untypedI(r, &queue, &s, &params), DDS_RETCODE_OK);
        EXPECT_EQ(texts(r), Texts{"a"});
        ASSERT_EQ(DDS_Subscriber_delete_datareader(DDS_DomainParticipant_get_implicit_subscriber(p), r), DDS_RETCODE_OK);
    }
}

} // namespace


namespace {

// The reader's state looked at (its position asked, a writer's history covering it) on one thread
// while another enables the reader, which makes the state: the state is there whole or not at all.
TEST_F(ReaderStateTest, StateAskedForWhileTheReaderIsEnabled)
{
    DDS_SubscriberQos sq = DDS_SubscriberQos_INITIALIZER;
    ASSERT_EQ(DDS_DomainParticipant_get_default_subscriber_qos(p, &sq), DDS_RETCODE_OK);
    sq.entity_factory.autoenable_created_entities = DDS_BOOLEAN_FALSE;
    DDS_Subscriber *sub = DDS_DomainParticipant_create_subscriber(p, &sq, nullptr, 0);
    DDS_SubscriberQos_finalize(&sq);
    ASSERT_NE(sub, nullptr);
    for (int round = 0; round < 20; round++) {
        DDS_DataReaderQos q = reliable_reader_qos(p);
        DDS_PropertyQosPolicyHelper_add_property(&q.property, "dds.data_reader.state.filter_redundant_samples", "1",
                                                 DDS_BOOLEAN_FALSE);
        DDS_DataReader *r = DDS_Subscriber_create_datareader(sub, DDS_Topic_as_topicdescription(topic), &q, nullptr, 0);
        DDS_DataReaderQos_finalize(&q);
        ASSERT_NE(r, nullptr);
        std::atomic<bool> enabled{false};
        std::thread asking([&] {
            for (int after = 0; after < 100;) {
                DDS_UnsignedLongLong position = 1;
                EXPECT_EQ(DDS_DataReader_get_state_positionI(r, &position), DDS_RETCODE_OK);
                EXPECT_EQ(position, 0u);
                EXPECT_EQ(DDS_DataWriter_cover_reader_stateI(relay, r, 0), DDS_RETCODE_OK);
                if (enabled.load()) after++;
            }
        });
        EXPECT_EQ(DDS_Entity_enable(DDS_DataReader_as_entity(r)), DDS_RETCODE_OK);
        enabled = true;
        asking.join();
        ASSERT_EQ(DDS_Subscriber_delete_datareader(sub, r), DDS_RETCODE_OK);
    }
    EXPECT_EQ(DDS_DomainParticipant_delete_subscriber(p, sub), DDS_RETCODE_OK);
}

// A relayed sample the reader has no room for leaves no mark: the copy offered again once there is
// room is delivered, not dropped as a duplicate of a sample the reader never held.
TEST_F(ReaderStateTest, AQueuedSampleRefusedForWantOfRoomLeavesNoMark)
{
    for (const bool isolated : {true, false}) {
        SCOPED_TRACE(isolated ? "isolated" : "wire");
        DDS_DataReaderQos q = reliable_reader_qos(p);
        q.resource_limits.max_samples = 1;
        q.resource_limits.max_samples_per_instance = 1;
        DDS_PropertyQosPolicyHelper_add_property(&q.property, "dds.data_reader.state.filter_redundant_samples", "1",
                                                 DDS_BOOLEAN_FALSE);
        if (isolated) DDS_PropertyQosPolicyHelper_add_property(&q.property, DDS_DATA_READER_IS_ISOLATED_PROPERTY, "true",
                                                               DDS_BOOLEAN_FALSE);
        DDS_DataReader *r = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(p),
                                                             DDS_Topic_as_topicdescription(topic), &q, nullptr, 0);
        DDS_DataReaderQos_finalize(&q);
        ASSERT_NE(r, nullptr);
        const DDS_GUID_t queue = {{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 1, 4}};
        ASSERT_EQ(DDS_DataReader_assert_remote_writer_queue(r, &queue, nullptr), DDS_RETCODE_OK);
        auto add = [&](int sec, const char *text) {
            DDS_WriteParams_t params = DDS_WRITEPARAMS_DEFAULT;
            params.source_guid = source;
            params.source_timestamp = DDS_Time_t{sec, 0};
            vesktest::KeyedSample s = vesktest::keyed(1, text, sec);
            return DDS_DataReader_add_sample_to_remote_writer_queue_untypedI(r, &queue, &s, &params);
        };
        ASSERT_EQ(add(100, "a"), DDS_RETCODE_OK);
        EXPECT_EQ(add(101, "b"), DDS_RETCODE_OUT_OF_RESOURCES) << "the history is full";
        EXPECT_EQ(texts(r), Texts{"a"});
        ASSERT_EQ(add(101, "b"), DDS_RETCODE_OK);
        EXPECT_EQ(texts(r), Texts{"b"}) << "the refused sample, offered again";
        ASSERT_EQ(add(101, "b"), DDS_RETCODE_OK);
        EXPECT_EQ(texts(r), Texts{}) << "stored once, its copy is dropped";
        ASSERT_EQ(DDS_Subscriber_delete_datareader(DDS_DomainParticipant_get_implicit_subscriber(p), r), DDS_RETCODE_OK);
    }
}

// A storing writer (WH file, checkpoint volume 1) and a reader holding its marks until stored, for
// the tests below; the RS file is counted after the reader's deletion.
class HeldMarksTest : public ReaderStateTest {
protected:
    DDS_Topic *stored = nullptr;
    DDS_DataWriter *store = nullptr;
    DDS_DataReader *r = nullptr;
    std::string rs;

    // `volume`: the storing writer's checkpoint volume; `driver`: its ODBC driver record, when given.
    void open(const std::string &name, const char *max_held, DDS_Duration_t blocking = {1, 0},
              const char *volume = "1", const char *driver = nullptr)
    {
        rs = tmp.file(name + "RS0123456789ABCDEFGHIJKLMNOPQR.db").string();
        const std::string wh = tmp.file(name + "WH0123456789ABCDEFGHIJKLMNOPQR.db").string();
        stored = DDS_DomainParticipant_create_topic(p, testsupport::unique_topic_name("Stored").c_str(),
                                                    "VeskTest::Keyed", nullptr, nullptr, 0);
        ASSERT_NE(stored, nullptr);
        DDS_DataWriterQos wq = reliable_writer_qos(p);
        wq.service.kind = DDS_PERSISTENCE_SERVICE_QOS;
        wq.durability.kind = DDS_PERSISTENT_DURABILITY_QOS;
        wq.reliability.max_blocking_time = blocking;
        const std::string base = "dds.data_writer.history.odbc_plugin.builtin";
        std::vector<std::pair<std::string, std::string>> wprops{{"dds.data_writer.history.plugin_name", base},
                                                                {base + ".dsn", "Database=" + wh},
                                                                {base + ".checkpoint_volume", volume}};
        if (driver != nullptr) wprops.emplace_back(base + ".driver_ptr", driver);
        for (const auto &prop : wprops) {
            DDS_PropertyQosPolicyHelper_add_property(&wq.property, prop.first.c_str(), prop.second.c_str(),
                                                     DDS_BOOLEAN_FALSE);
        }
        store = DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(p), stored, &wq, nullptr, 0);
        DDS_DataWriterQos_finalize(&wq);
        ASSERT_NE(store, nullptr);
        DDS_DataReaderQos rq = reliable_reader_qos(p);
        std::vector<std::pair<std::string, std::string>> props{{"dds.data_reader.state.filter_redundant_samples", "1"},
                                                               {"dds.data_reader.state.odbc.dsn", "Database=" + rs},
                                                               {"dds.data_reader.state.checkpoint_frequency", "1"},
                                                               {"dds.data_reader.state.hold_until_stored", "1"}};
        if (max_held != nullptr) props.emplace_back("dds.data_reader.state.max_held_marks", max_held);
        for (const auto &prop : props) {
            DDS_PropertyQosPolicyHelper_add_property(&rq.property, prop.first.c_str(), prop.second.c_str(),
                                                     DDS_BOOLEAN_FALSE);
        }
        r = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(p),
                                             DDS_Topic_as_topicdescription(topic), &rq, nullptr, 0);
        DDS_DataReaderQos_finalize(&rq);
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(vesktest::wait_until([&] {
            DDS_SubscriptionMatchedStatus st;
            DDS_DataReader_get_subscription_matched_status(r, &st);
            return st.current_count == 2;
        }));
    }

    // Deletes the reader and answers the number of marks in its RS file.
    std::string close()
    {
        EXPECT_EQ(DDS_Subscriber_delete_datareader(DDS_DomainParticipant_get_implicit_subscriber(p), r), DDS_RETCODE_OK);
        testsupport::ChildProcess q("sqlite3 -cmd '.timeout 20000' '" + rs + "' 'SELECT count(*) FROM RS'");
        std::string marks = q.line();
        q.finish();
        EXPECT_EQ(DDS_Publisher_delete_datawriter(DDS_DomainParticipant_get_implicit_publisher(p), store), DDS_RETCODE_OK);
        return marks;
    }

    // The storing writer writes `n` rows.
    void store_rows(int n)
    {
        for (int i = 0; i < n; i++) {
            vesktest::KeyedSample s = vesktest::keyed(1, "a", 100);
            ASSERT_EQ(DDS_DataWriter_write_untypedI(store, &s, nullptr), DDS_RETCODE_OK);
        }
    }

    void cover()
    {
        DDS_UnsignedLongLong position = 0;
        ASSERT_EQ(DDS_DataReader_get_state_positionI(r, &position), DDS_RETCODE_OK);
        ASSERT_EQ(DDS_DataWriter_cover_reader_stateI(store, r, position), DDS_RETCODE_OK);
    }
};

// A reader holding its marks until stored writes a mark to its RS file only once the durable-history
// writer that stores its samples has committed the rows written before the cover: a crash never
// leaves a mark for a sample the WH file lacks. The RS file is read after the reader's deletion,
// which writes and commits whatever may be written.
TEST_F(HeldMarksTest, AHeldMarkWaitsForTheCommitOfTheRowsBeforeItsCover)
{
    const struct {
        const char *what;
        int rows_before, rows_after; // rows the storing writer writes before and after the cover
        bool cover;
        const char *marks;
    } cases[] = {
        {"no cover", 1, 0, false, "0"},
        {"covered while its row waits for the commit", 1, 0, true, "0"},
        {"covered, then committed", 1, 1, true, "1"},
        {"covered after the commit", 2, 0, true, "1"},
        {"covered, its sample never stored", 0, 0, true, "1"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(open("hd" + std::to_string(n++), nullptr, {1, 0}, "2"));
        EXPECT_EQ(write(r, direct, 1, 100, "a"), Texts{"a"});
        DDS_UnsignedLongLong position = 0;
        ASSERT_EQ(DDS_DataReader_get_state_positionI(r, &position), DDS_RETCODE_OK);
        EXPECT_EQ(position, 1u);
        store_rows(c.rows_before);
        if (c.cover) {
            ASSERT_EQ(DDS_DataWriter_cover_reader_stateI(store, r, position), DDS_RETCODE_OK);
        }
        store_rows(c.rows_after);
        EXPECT_EQ(close(), c.marks);
    }
}

// Commits of the storing writer's WH file fail while `failing_commits` > 0, rolling back what
// waited (as SQLite does when the disk is full).
std::atomic<int> failing_commits{0};

SQLRETURN failing_transact(SQLHENV env, SQLHDBC dbc, SQLUSMALLINT completion)
{
    if (completion == SQL_COMMIT && failing_commits.load() > 0) {
        failing_commits--;
        SQLTransact(env, dbc, SQL_ROLLBACK);
        return SQL_ERROR;
    }
    return SQLTransact(env, dbc, completion);
}

// A held mark stays out of the RS file when the commit of the rows before its cover fails: the
// rows it follows may be gone, and a later commit of other rows does not vouch for them.
// Steps: 'w' the storing writer writes a row (checkpoint volume 2; the write completing a volume
// whose commit fails returns an error), 'f' its next commit fails, 'c' the reader's position is
// covered.
TEST_F(HeldMarksTest, AHeldMarkStaysOutWhenTheCommitOfItsRowsFails)
{
    QELSqliteOdbcDriver driver{};
    ASSERT_TRUE(QELSqliteOdbcDriver_initialize(&driver));
    driver.SQLTransact = failing_transact;
    char registered[32];
    ASSERT_TRUE(QELSqliteOdbcDriver_to_string(&driver, registered, sizeof registered));
    const struct {
        const char *what, *steps, *marks;
    } cases[] = {
        {"committed after the cover (control)", "wcw", "1"},
        {"covered after a failed commit", "wfwc", "0"},
        {"covered, its commit fails, a later commit succeeds", "wcfwww", "0"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        failing_commits = 0;
        ASSERT_NO_FATAL_FAILURE(open("cf" + std::to_string(n++), nullptr, {1, 0}, "2", registered));
        EXPECT_EQ(write(r, direct, 1, 100, "a"), Texts{"a"});
        int rows = 0;
        for (const char *s = c.steps; *s != '\0'; s++) {
            if (*s == 'w') {
                const bool commit_fails = ++rows % 2 == 0 && failing_commits.load() > 0;
                vesktest::KeyedSample sample = vesktest::keyed(1, "a", 100);
                EXPECT_EQ(DDS_DataWriter_write_untypedI(store, &sample, nullptr),
                          commit_fails ? DDS_RETCODE_ERROR : DDS_RETCODE_OK)
                    << "row " << rows;
            } else if (*s == 'f') {
                failing_commits = 1;
            } else {
                cover();
            }
        }
        EXPECT_EQ(close(), c.marks);
    }
    QELSqliteOdbcDriver_finalize(&driver);
}

// A write of the storing writer that fails (here a timeout: a KEEP_ALL reader of its topic is full)
// stores no row: no mark is released after it, although the writer has no row waiting.
TEST_F(HeldMarksTest, NoMarkIsReleasedAfterAFailedWriteOfTheStoringWriter)
{
    const struct {
        const char *what;
        int failing; // writes that fail before the cover
        const char *marks;
    } cases[] = {{"written and stored (control)", 0, "1"}, {"a write timed out", 1, "0"}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        open("fw" + std::to_string(n++), nullptr, DDS_Duration_t{0, 50000000});
        DDS_DataReaderQos bq = reliable_reader_qos(p);
        bq.resource_limits.max_samples = 1;
        bq.resource_limits.max_samples_per_instance = 1;
        DDS_DataReader *full = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(p),
                                                                DDS_Topic_as_topicdescription(stored), &bq, nullptr, 0);
        DDS_DataReaderQos_finalize(&bq);
        ASSERT_NE(full, nullptr);
        ASSERT_TRUE(vesktest::wait_until([&] {
            DDS_PublicationMatchedStatus st;
            DDS_DataWriter_get_publication_matched_status(store, &st);
            return st.current_count == 1;
        }));
        EXPECT_EQ(write(r, direct, 1, 100, "a"), Texts{"a"});
        vesktest::KeyedSample s = vesktest::keyed(1, "a", 100);
        ASSERT_EQ(DDS_DataWriter_write_untypedI(store, &s, nullptr), DDS_RETCODE_OK); // fills `full`
        for (int i = 0; i < c.failing; i++) {
            EXPECT_NE(DDS_DataWriter_write_untypedI(store, &s, nullptr), DDS_RETCODE_OK);
        }
        cover();
        EXPECT_EQ(close(), c.marks);
        ASSERT_EQ(DDS_Subscriber_delete_datareader(DDS_DomainParticipant_get_implicit_subscriber(p), full),
                  DDS_RETCODE_OK);
    }
}

// A sample and the unregister of its instance released together (a source that writes an instance
// and unregisters it before the storing writer commits, as one whose instances come and go does):
// the state thread writes only the mark's removal, for a row never written. Nothing is wrong and
// nothing is said; the file holds no mark of the instance.
TEST_F(HeldMarksTest, AMarkEndedBeforeItWasWrittenIsNoStoreFailure)
{
    testsupport::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(open("ue", nullptr));
    EXPECT_EQ(write(r, direct, 1, 100, "a"), Texts{"a"});
    vesktest::KeyedSample k = vesktest::keyed(1, "", 0);
    ASSERT_EQ(DDS_DataWriter_unregister_instance_untypedI(direct, &k, nullptr), DDS_RETCODE_OK);
    ASSERT_TRUE(vesktest::wait_until([&] {
        DDS_UnsignedLongLong position = 0;
        return DDS_DataReader_get_state_positionI(r, &position) == DDS_RETCODE_OK && position == 2;
    }));
    cover(); // the mark and its end go to the state thread at once
    EXPECT_EQ(close(), "0");
    EXPECT_EQ(log.count_containing("reader state"), 0u);
    for (const auto &line : log.lines()) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
}

// Held marks are bounded: beyond "dds.data_reader.state.max_held_marks" the oldest is dropped (its
// sample may come again after a crash, never lost); released later, the others are written.
// Past the bound the oldest waiting mark stays out of the file. Nothing fails (every sample is
// delivered, the mark holds in memory): it is said once, as a warning (shown from the warning
// verbosity on), not as an error.
TEST_F(HeldMarksTest, AtMostMaxHeldMarksWaitForTheirRelease)
{
    VESK_Config_Logger *logger = VESK_Config_Logger_get_instance();
    const DDS_UnsignedLong verbosity = VESK_Config_Logger_get_verbosity_by_service(logger, QEL_LOG_SERVICE_KIND_MIDDLEWARE);
    VESK_Config_Logger_set_verbosity_by_service(logger, QEL_LOG_SERVICE_KIND_MIDDLEWARE, QEL_LOG_VERBOSITY_WARNING);
    struct Restore {
        VESK_Config_Logger *logger;
        DDS_UnsignedLong verbosity;
        ~Restore() { VESK_Config_Logger_set_verbosity_by_service(logger, QEL_LOG_SERVICE_KIND_MIDDLEWARE, verbosity); }
    } restore{logger, verbosity};
    const struct {
        const char *what, *max_held, *marks;
        size_t warned;
    } cases[] = {{"default bound", nullptr, "3", 0}, {"bound 2", "2", "2", 1}, {"bound 3", "3", "3", 0}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::LogCapture log;
        open("mh" + std::to_string(n++), c.max_held);
        for (int id = 1; id <= 3; id++) EXPECT_EQ(write(r, direct, id, 100, "a"), Texts{"a"});
        cover(); // no row waits: released at once
        EXPECT_EQ(close(), c.marks);
        EXPECT_EQ(log.count_containing("marks wait for their samples to be stored"), c.warned);
        for (const auto &line : log.lines()) {
            if (line.find("marks wait") != std::string::npos) {
                EXPECT_NE(line.find("WARN"), std::string::npos) << line;
            }
            EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
        }
    }
}

} // namespace
