// Durable subscriptions in running services: the PRSTDataWriters' required groups as durable
// subscriptions come, change and go, and two services sharing acknowledgement state with a
// native program built from ServiceSyncType.idl.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "PersistenceServiceVirtualSubscription.h"
#include "PersistenceServiceVirtualSubscriptionSupport.h"
#include "ServiceSyncType.h"
#include "ServiceSyncTypeSupport.h"
#include "persistence/service/service.h"
#include "persistence/service/service_dursub.h"
#include "persistence/service/service_topic_set.h"
#include "persistence_application.h"
#include "persistence_files.h"
#include "persistence_test_support.h"
#include "testsupport/testsupport.h"
#include "vesk/core/encoding.h"
#include "vesk/dds/builtin.h"
#include "vesk/dds/domain.h"
#include "vesk/types/typecode.h"

namespace {

// A counter the service's threads add to atomically, read the same way while they run.
DDS_Long counter(const volatile DDS_Long &value) { return __atomic_load_n(&value, __ATOMIC_SEQ_CST); }

using persistence_test::Application;
using persistence_test::ServiceVerbosity;
using Groups = std::vector<std::pair<std::string, int>>;

// Another persistence service's announcements on the virtual-subscription topic.
class Announcer {
public:
    // An early return here, or a topic that can't be created, leaves writer_ null; announce and
    // dispose then report false instead of writing.
    explicit Announcer(int domain)
    {
        participant_ = DDS_DomainParticipantFactory_create_participant(DDS_DomainParticipantFactory_get_instance(),
                                                                      domain, nullptr, nullptr, 0);
        if (participant_ == nullptr ||
            QEL_PersistenceService_VirtualSubscriptionTypeSupport_register_type(participant_, nullptr) != DDS_RETCODE_OK) {
            return;
        }
        DDS_Topic *t = DDS_DomainParticipant_create_topic(
            participant_, DDS_VIRTUAL_SUBSCRIPTION_TOPIC_NAME,
            QEL_PersistenceService_VirtualSubscriptionTypeSupport_get_type_name(), nullptr, nullptr, 0);
        DDS_Publisher *publisher = DDS_DomainParticipant_create_publisher(participant_, nullptr, nullptr, 0);
        DDS_DataWriterQos q = DDS_DataWriterQos_INITIALIZER;
        DDS_Publisher_get_default_datawriter_qos(publisher, &q);
        // Transient-local and reliable together let a reader that matches late still receive what
        // was written before. The tests announce right after construction without waiting for
        // discovery, and one of them expects the history to be served again to a restarted
        // service.
        q.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
        q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        // An offer of by-source-timestamp order is compatible with readers that request either
        // kind of destination order, so the match doesn't depend on what the service's reader asks
        // for.
        q.destination_order.kind = DDS_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS;
        writer_ = t != nullptr ? DDS_Publisher_create_datawriter(publisher, t, &q, nullptr, 0) : nullptr;
        // Kept for relay, which makes its own writer on this same topic later.
        topic_ = t;
        DDS_DataWriterQos_finalize(&q);
        QEL_PersistenceService_VirtualSubscription_initialize(&sample_);
    }
    // The contained entities go first, because a participant that still holds topics, publishers
    // or writers refuses to be deleted.
    ~Announcer()
    {
        QEL_PersistenceService_VirtualSubscription_finalize(&sample_);
        if (participant_ != nullptr) {
            DDS_DomainParticipant_delete_contained_entities(participant_);
            DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), participant_);
        }
    }
    // A true result means that the write was accepted locally, not that a service has processed
    // the announcement, so callers wait for an effect such as a changed group list or a log line.
    // Announcing a name again with another topic or quorum reuses its key and so updates the
    // earlier announcement.
    bool announce(const std::string &name, const std::string &topic, int quorum)
    {
        fill(name, topic, quorum);
        return writer_ != nullptr && DDS_DataWriter_write_untypedI(writer_, &sample_, &DDS_HANDLE_NIL) == DDS_RETCODE_OK;
    }
    // Writes the announcement as another persistence service re-announces it: through a
    // durable-history writer that carries the original writer `source` as its virtual GUID.
    bool relay(const std::string &name, const std::string &topic, int quorum, const DDS_GUID_t &source)
    {
        // Created on the first call and then kept, so the virtual GUID is the `source` of that
        // first call; a different `source` passed later has no effect. Keeping one writer also
        // puts successive relayed announcements in one sequence of numbers, which the restart test
        // depends on.
        if (relayWriter_ == nullptr) {
            DDS_Publisher *publisher = DDS_DomainParticipant_get_implicit_publisher(participant_);
            DDS_Topic *t = topic_;
            DDS_DataWriterQos q = DDS_DataWriterQos_INITIALIZER;
            DDS_Publisher_get_default_datawriter_qos(publisher, &q);
            q.durability.kind = DDS_TRANSIENT_DURABILITY_QOS;
            q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
            q.destination_order.kind = DDS_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS;
            q.service.kind = DDS_PERSISTENCE_SERVICE_QOS;
            // Has to be set before the writer is created: readers then attribute the samples to
            // `source` instead of to this writer.
            q.protocol.virtual_guid = source;
            relayWriter_ = t != nullptr ? DDS_Publisher_create_datawriter(publisher, t, &q, nullptr, 0) : nullptr;
            DDS_DataWriterQos_finalize(&q);
        }
        fill(name, topic, quorum);
        return relayWriter_ != nullptr &&
               DDS_DataWriter_write_untypedI(relayWriter_, &sample_, &DDS_HANDLE_NIL) == DDS_RETCODE_OK;
    }
    // The name is enough to dispose an announcement, since the key is computed from it alone. The
    // topic and quorum are blanked because the sample is shared with the earlier writes and would
    // otherwise still hold their values.
    bool dispose(const std::string &name)
    {
        fill(name, "", 0);
        return writer_ != nullptr && DDS_DataWriter_dispose_untypedI(writer_, &sample_, &DDS_HANDLE_NIL) == DDS_RETCODE_OK;
    }

private:
    // Loads the shared sample for announce, relay and dispose. The two strings are cut at 255
    // characters plus the terminator. The key is the MD5 of the untruncated name, so "vs1" with
    // quorum 3 and "vs1" with quorum 0 have the same key, while "vs1" and "vs2" do not.
    void fill(const std::string &name, const std::string &topic, int quorum)
    {
        std::snprintf(sample_.name, 256, "%s", name.c_str());
        std::snprintf(sample_.topic_name, 256, "%s", topic.c_str());
        sample_.quorum = quorum;
        QELOsapiUtility_md5(name.data(), name.size(), sample_.key);
    }
    DDS_DomainParticipant *participant_ = nullptr;
    DDS_DataWriter *writer_ = nullptr;
    DDS_DataWriter *relayWriter_ = nullptr;
    DDS_Topic *topic_ = nullptr;
    QEL_PersistenceService_VirtualSubscription sample_;
};

// Fixture that runs real services inside the test process. GoogleTest builds a new object for each
// test, so a test gets its own domain, log capture and list of services. The services work on
// their own threads, and tests therefore poll for results with wait_until and read shared counters
// through counter().
class DurSubService : public testsupport::TempDirTest {
protected:
    // The body of this destructor runs before the members and the base class are destroyed, so the
    // services are gone before the log capture and before the temporary directory that holds their
    // configuration and database files.
    ~DurSubService() override
    {
        for (PERSISTENCEService *s : services_) {
            // The participant factory is one object for the whole process, also used by the other
            // services and by the test's own participants, so deleting one service must leave it
            // alone.
            s->manageParticipantFactory = 0;
            PERSISTENCEService_delete(s);
        }
    }
    // A started service "name" from a configuration file holding `body`.
    PERSISTENCEService *start(const std::string &name, const std::string &body)
    {
        // The file is named after the service, so two services in one test need different names,
        // as "psA" and "psB" have; with equal names the second file would replace the first.
        // `body` is pasted in unescaped and has to be well-formed XML.
        const std::string file = tmp_
                                     .write_file(name + ".xml", "<dds><persistence_service name=\"" + name + "\">" +
                                                                    body + "</persistence_service></dds>")
                                     .string();
        std::vector<std::string> args = {"persistence_service", "-cfgFile", file, "-cfgName", name, "-verbosity", "5"};
        // Holds pointers into the strings of `args`, so `args` must be complete before this is
        // filled and must stay unchanged until the service has been created.
        std::vector<const char *> argv;
        for (const auto &a : args) argv.push_back(a.c_str());
        PERSISTENCEService *s = PERSISTENCEService_new((int)argv.size(), argv.data(), nullptr, nullptr, DDS_BOOLEAN_FALSE);
        if (s == nullptr) return nullptr;
        // Recorded before the start is tried, so that a service that fails to start is still
        // deleted by the destructor. The caller sees null for a failed creation and for a failed
        // start alike.
        services_.push_back(s);
        return PERSISTENCEService_start(s) ? s : nullptr;
    }
    // The participant element: the domain, `extra` (durable subscriptions) and one group for
    // the topics "DS*".
    std::string participant(const std::string &extra) const
    {
        // Services started in one test share domain_, and so do the test's own participants; that
        // is how they find one another. The filter is why the test topics begin with "DS" and why
        // a name such as "Elsewhere" belongs to no group.
        return "<participant name=\"p\"><domain_id>" + std::to_string(domain_) + "</domain_id>" + extra +
               "<persistence_group name=\"g\" filter=\"DS*\"/></participant>";
    }
    static std::string durableSubscription(const std::string &name, const std::string &topic, int quorum)
    {
        return "<durable_subscriptions><element><name>" + name + "</name><topic_name>" + topic +
               "</topic_name><quorum_count>" + std::to_string(quorum) + "</quorum_count></element></durable_subscriptions>";
    }
    // Looks through the topic sets of the service's first participant. The result is null until
    // the topic is known and its writer exists, which happens some time after an application
    // writer appears, so tests poll this before using the writer. The writer belongs to the
    // service and must not be deleted by the test.
    static DDS_DataWriter *writerOf(PERSISTENCEService *s, const std::string &topic)
    {
        for (PERSISTENCEServiceTopicSet *set = s->participantsHead->topicSets; set != nullptr; set = set->next) {
            DDS_Long position = -1;
            PERSISTENCEServiceTopic *t = PERSISTENCEServiceTopicSet_findTopic(set, &position, topic.c_str());
            if (t != nullptr && t->writer != nullptr) return t->writer;
        }
        return nullptr;
    }
    // Reads the required groups back from the writer's current QoS, as (role name, quorum) pairs
    // in the order the QoS lists them. Comparisons with a literal are therefore sensitive to
    // order; a test that can't predict the order sorts first.
    static Groups groups(DDS_DataWriter *writer)
    {
        Groups out;
        DDS_DataWriterQos q = DDS_DataWriterQos_INITIALIZER;
        DDS_DataWriterQos_initialize(&q);
        DDS_DataWriter_get_qos(writer, &q);
        DDS_EndpointGroupSeq *g = &q.availability.required_matched_endpoint_groups;
        for (DDS_Long i = 0; i < DDS_EndpointGroupSeq_get_length(g); ++i) {
            const DDS_EndpointGroup_t *e = DDS_EndpointGroupSeq_get_reference(g, i);
            // The name is copied into a std::string because role_name points into `q`, which is
            // finalized before the return.
            out.push_back({e->role_name != nullptr ? e->role_name : "", e->quorum_count});
        }
        DDS_DataWriterQos_finalize(&q);
        return out;
    }
    // The acknowledged ranges of `name` a writer holds, as "first-last" of the low words.
    static std::string acknowledged(DDS_DataWriter *writer, const char *name)
    {
        VESK_WriterHistory_DurableSubscriptionVirtualWriter *list = nullptr;
        DDS_UnsignedLong count = 0;
        std::string out;
        // A failed query gives an empty string, which equals no expected state, so a wait_until
        // around this simply tries again.
        if (DDS_DataWriter_get_durable_subscription_infoI(writer, name, &list, &count) != DDS_RETCODE_OK) return out;
        for (DDS_UnsignedLong i = 0; i < count; ++i) {
            char guid[40];
            // Four words of eight hex digits make 32 characters, which fit in the buffer with the
            // terminator. The words 0x01020304, 0x05060708, 0x090A0B0C and 0x0D0E0F10 print as
            // "0102030405060708090a0b0c0d0e0f10".
            std::snprintf(guid, sizeof(guid), "%08x%08x%08x%08x", list[i].guid[0], list[i].guid[1], list[i].guid[2],
                          list[i].guid[3]);
            out += guid;
            // Ranges are appended in list order, each after a space: 1 to 3 and 5 to 7 would give
            // the GUID followed by " 1-3 5-7". A gap thus shows up as a second range, and
            // comparing with " 1-5" also proves that the range is unbroken.
            for (DDS_UnsignedLong k = 0; k < list[i].interval_count; ++k) {
                out += " " + std::to_string(list[i].intervals[k].first.low) + "-" +
                       std::to_string(list[i].intervals[k].last.low);
            }
        }
        // The list was allocated for the caller, and its text has been copied into `out` by now.
        VESK_WriterHistory_DurableSubscriptionVirtualWriter_free(list, count);
        return out;
    }

    int domain_ = testsupport::next_domain_id();
    ServiceVerbosity verbosity_{31};
    LogCapture log_;
    std::vector<PERSISTENCEService *> services_;
};

// Calls the participant's processing function directly instead of announcing over the network, so
// the effect of a step can be checked as soon as the call returns. The configured subscription
// "xml" stays on the first topic throughout, which shows that changes to "s" leave its neighbour
// alone.
TEST_F(DurSubService, DurableSubscriptionsReconfigureTheWritersOfTheirTopic)
{
    const std::string t1 = testsupport::unique_topic_name("DSone");
    const std::string t2 = testsupport::unique_topic_name("DStwo");
    PERSISTENCEService *s = start("ps", participant(durableSubscription("xml", t1, 4)));
    ASSERT_NE(s, nullptr);
    Application app(domain_);
    ASSERT_TRUE(app.writer(t1, DDS_TRANSIENT_DURABILITY_QOS));
    ASSERT_TRUE(app.writer(t2, DDS_TRANSIENT_DURABILITY_QOS));
    // The service makes its writers in response to discovering the application's, so they don't
    // exist yet when app.writer returns.
    ASSERT_TRUE(testsupport::wait_until([&] { return writerOf(s, t1) != nullptr && writerOf(s, t2) != nullptr; }));
    DDS_DataWriter *w1 = writerOf(s, t1);
    DDS_DataWriter *w2 = writerOf(s, t2);
    PERSISTENCEServiceParticipant *p = s->participantsHead;
    // The configured durable subscription reached the writer of its topic, and the manager.
    EXPECT_EQ(groups(w1), (Groups{{"xml", 4}}));
    EXPECT_EQ(groups(w2), Groups{});
    ASSERT_NE(PERSISTENCEServiceDurSubManager_lookup(p->durSubManager, "xml"), nullptr);
    EXPECT_TRUE(PERSISTENCEServiceDurSub_isActivated(PERSISTENCEServiceDurSubManager_lookup(p->durSubManager, "xml")));

    // The steps build on one another and can't be reordered: previousName and previousTopic repeat
    // what the preceding accepted step left behind, and `one` and `two` are the full group lists
    // expected on the two writers afterwards. For example, "s" has quorum 2 on the first topic
    // after "added", quorum 3 there after the change in place, and then moves with quorum 3 to the
    // second topic. For the disposal the info is empty, so the previous name and topic alone say
    // what to remove.
    const struct {
        const char *what;
        PERSISTENCEServiceDurableSubscriptionInfo info;
        const char *previousName, *previousTopic;
        bool topicChanged, alive;
        Groups one, two;
        const char *logged;  // null: no reconfiguration message at all
    } steps[] = {
        {"a topic no group accepts", {"s", "Elsewhere", 2}, "", "", false, true, {{"xml", 4}}, {}, nullptr},
        {"added", {"s", t1.c_str(), 2}, "", "", false, true, {{"xml", 4}, {"s", 2}}, {}, "(s, 2)"},
        {"announced again", {"s", t1.c_str(), 2}, "s", t1.c_str(), false, true, {{"xml", 4}, {"s", 2}}, {}, nullptr},
        {"quorum 2 to 3, in place", {"s", t1.c_str(), 3}, "s", t1.c_str(), false, true, {{"xml", 4}, {"s", 3}}, {},
         "(s, 3)"},
        {"moved to another topic", {"s", t2.c_str(), 3}, "s", t1.c_str(), true, true, {{"xml", 4}}, {{"s", 3}},
         "reconfigured with the following durable subscriptions:\n(s, 3)"},
        {"disposed", {"", "", 0}, "s", t2.c_str(), false, false, {{"xml", 4}}, {},
         "reconfigured with no durable subscriptions"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        // Without this, the "reconfigured" message of the step before would still be in the log
        // and break the steps that expect none.
        log_.clear();
        // True is expected throughout, also for a topic outside the groups and for an announcement
        // that changes nothing: neither counts as a failure.
        EXPECT_TRUE(PERSISTENCEServiceParticipant_processDurableSubscription(
            p, &step.info, step.previousName, step.previousTopic, step.topicChanged ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE,
            step.alive ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE));
        EXPECT_EQ(groups(w1), step.one);
        EXPECT_EQ(groups(w2), step.two);
        if (step.logged == nullptr) {
            EXPECT_FALSE(log_.contains("reconfigured"));
        } else {
            EXPECT_TRUE(log_.contains(step.logged));
        }
    }
}

// Follows one acknowledgement state around three parties. The native peer publishes 1 to 5 and
// both services take it over; then service A's writer moves on to 7, and A's publication has to
// reach the peer and service B. The publication counters show that taking over a state from
// elsewhere doesn't cause a further publication.
TEST_F(DurSubService, TwoServicesShareAcknowledgementStateWithANativePeer)
{
    const std::string topic = testsupport::unique_topic_name("DSshared");
    const std::string sync = "<synchronization><synchronize_durable_subscription>true</synchronize_durable_subscription>"
                             "<durable_subscription_synchronization_period>300</durable_subscription_synchronization_period>"
                             "</synchronization>";
    const std::string body = sync + participant(durableSubscription("sub1", topic, 2));
    // Both services get the same body and so both hold "sub1" with quorum 2; only the service and
    // file names differ.
    PERSISTENCEService *a = start("psA", body);
    PERSISTENCEService *b = start("psB", body);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    Application app(domain_);
    ASSERT_TRUE(app.writer(topic, DDS_TRANSIENT_DURABILITY_QOS));
    ASSERT_TRUE(testsupport::wait_until([&] { return writerOf(a, topic) != nullptr && writerOf(b, topic) != nullptr; }));
    DDS_DataWriter *wa = writerOf(a, topic);
    DDS_DataWriter *wb = writerOf(b, topic);
    // The durable subscription of the XML, with its quorum.
    EXPECT_EQ(groups(wa), (Groups{{"sub1", 2}}));

    // A native program publishes acknowledged numbers 1..5 of one virtual writer: both services
    // merge them and hand them to their writers.
    setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 1);
    // The peer is given this path and keeps running, so it can go on printing samples it receives,
    // until the file is created at the end of the test.
    testsupport::GoFile stop;
    testsupport::ChildProcess peer("'" DURNEL_DURSUB_NATIVE_PEER "' " + std::to_string(domain_) + " '" + stop.path() +
                                   "' sub1 " + topic + " 1 5");
    ASSERT_TRUE(peer.started());
    // Once this line has arrived the peer has written its state, so the wait below covers just the
    // delivery to the services and the merge.
    ASSERT_EQ(peer.line(), "WRITTEN");
    // The same sixteen bytes as the four words in `vw` below, in the form acknowledged() prints
    // them.
    const std::string guid = "0102030405060708090a0b0c0d0e0f10";
    EXPECT_TRUE(testsupport::wait_until([&] {
        return acknowledged(wa, "sub1") == guid + " 1-5" && acknowledged(wb, "sub1") == guid + " 1-5";
    })) << acknowledged(wa, "sub1") << " / " << acknowledged(wb, "sub1");
    // Merged as is: nothing new for the services to publish.
    EXPECT_EQ(counter(a->participantsHead->durSubManager->publications), 0);
    EXPECT_EQ(counter(b->participantsHead->durSubManager->publications), 0);

    // Service A's writer learns of 6 and 7: A publishes the merged state once; the native
    // program and service B get it.
    VESK_SequenceNumberInterval more = {{0, 1}, {0, 7}};
    // One virtual writer with one interval, from {0, 1} to {0, 7}. It restates the whole range
    // instead of adding 6 and 7, so together with the 1 to 5 already held the result is the single
    // range 1 to 7.
    VESK_WriterHistory_DurableSubscriptionVirtualWriter vw = {{0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10}, 1, &more};
    ASSERT_EQ(DDS_DataWriter_set_durable_subscription_infoI(wa, "sub1", &vw, 1), DDS_RETCODE_OK);
    std::string line;
    // Skips samples the peer printed for earlier states. An empty line also ends the loop, so if
    // the expected state doesn't come the comparison below fails instead of the test looping on.
    do {
        line = peer.line();
    } while (!line.empty() && line.find("0.1-0.7") == std::string::npos);
    EXPECT_EQ(line, "SAMPLE sub1 " + topic + " 1 " + guid + " 0.1-0.7");
    EXPECT_TRUE(testsupport::wait_until([&] { return acknowledged(wb, "sub1") == guid + " 1-7"; }))
        << acknowledged(wb, "sub1");
    // An unchanged state is not published again, by either service.
    const DDS_Long runs = counter(a->participantsHead->durSubManager->refreshRuns);
    // That something is not published can be tested only after there was a chance to publish it,
    // so three further refresh runs are awaited. If the counter stood at 10, the wait ends at 13.
    EXPECT_TRUE(testsupport::wait_until(
        [&] { return counter(a->participantsHead->durSubManager->refreshRuns) >= runs + 3; }));
    EXPECT_EQ(counter(a->participantsHead->durSubManager->publications), 1);
    EXPECT_EQ(counter(b->participantsHead->durSubManager->publications), 0);
    // Tells the peer to end; its exit status is the last thing checked.
    stop.create();
    EXPECT_EQ(peer.finish(), 0);
}

// Takes an announced subscription through its whole life and compares three places at the main
// stages: the writer's required groups, the row in the database and the manager's record.
TEST_F(DurSubService, AnnouncedDurableSubscriptionsAreStoredAppliedAndRemoved)
{
    const std::string topic = testsupport::unique_topic_name("DSannounced");
    const std::string storage = "<persistent_storage><filesystem><directory>" + tmp_.path().string() +
                                "</directory></filesystem></persistent_storage>";
    PERSISTENCEService *s = start("ps", storage + participant(""));
    ASSERT_NE(s, nullptr);
    Application app(domain_);
    ASSERT_TRUE(app.writer(topic, DDS_TRANSIENT_DURABILITY_QOS));
    ASSERT_TRUE(testsupport::wait_until([&] { return writerOf(s, topic) != nullptr; }));
    DDS_DataWriter *w = writerOf(s, topic);

    // Another persistence service announces a durable subscription of the topic, then disposes it.
    Announcer announcer(domain_);
    ASSERT_TRUE(announcer.announce("vs1", topic, 3));

    // Reads the service's database file while the service is running. Columns are joined by "|"
    // and a row ends in a newline. The checks that use it don't poll, so they rely on the row
    // being stored by the time the writer's groups or the log show the change.
    const auto rows = [&] {
        return persistence_test::sqlite(tmp_.file("PSGroupInfo.db"),
                                        "SELECT name, topic_name, quorum, is_deleted FROM PERSISTENCE_DUR_SUB_INFO");
    };
    EXPECT_TRUE(testsupport::wait_until([&] { return groups(w) == Groups{{"vs1", 3}}; }));
    EXPECT_TRUE(log_.contains("Adding Durable Subscription vs1 with quorum 3 to Topic: " + topic));
    EXPECT_EQ(rows(), "vs1|" + topic + "|3|0\n");
    // The pointer is used again after the dispose: the record is expected to stay in the manager
    // and just lose its activated state.
    PERSISTENCEServiceDurSub *record = PERSISTENCEServiceDurSubManager_lookup(s->participantsHead->durSubManager, "vs1");
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(PERSISTENCEServiceDurSub_isActivated(record));

    ASSERT_TRUE(announcer.dispose("vs1"));
    EXPECT_TRUE(testsupport::wait_until([&] { return groups(w).empty(); }));
    EXPECT_TRUE(log_.contains("Removing Durable Subscription vs1"));
    EXPECT_TRUE(log_.contains("PRSTDataWriter (Topic: " + topic + ") reconfigured with no durable subscriptions"));
    // The row stays after the dispose, with the name and topic emptied, the quorum 0 and
    // is_deleted 1.
    EXPECT_EQ(rows(), "||0|1\n");
    EXPECT_FALSE(PERSISTENCEServiceDurSub_isActivated(record));

    // A name too long to be stored is refused: nothing stored, nothing applied.
    const std::string longName(231, 'L');
    // At 231 characters the name still fits the announcer's 256-byte field, so it goes out whole
    // and it is the service that turns it down.
    ASSERT_TRUE(announcer.announce(longName, topic, 1));
    // Waiting for the refusal first gives meaning to the checks that nothing changed; made
    // earlier, they would pass simply because the announcement had not arrived.
    EXPECT_TRUE(testsupport::wait_until([&] { return log_.contains("Durable Subscription Info Name too long"); }));
    EXPECT_EQ(rows(), "||0|1\n");
    EXPECT_TRUE(groups(w).empty());
    EXPECT_EQ(PERSISTENCEServiceDurSubManager_lookup(s->participantsHead->durSubManager, longName.c_str()), nullptr);
}

// Checks the limit in three phases: ten announcements against a limit of four, then changes and
// disposals of kept and refused names, then a restart on the stored rows.
TEST_F(DurSubService, AnnouncementsPastMaxDurableSubscriptionsAreRefusedAndChangeNothing)
{
    const std::string topic = testsupport::unique_topic_name("DSbounded");
    const std::string body = "<persistent_storage><filesystem><directory>" + tmp_.path().string() +
                             "</directory></filesystem></persistent_storage><max_durable_subscriptions>4"
                             "</max_durable_subscriptions>" + participant("");
    PERSISTENCEService *s = start("ps", body);
    ASSERT_NE(s, nullptr);
    PERSISTENCEServiceParticipant *p = s->participantsHead;
    Application app(domain_);
    ASSERT_TRUE(app.writer(topic, DDS_TRANSIENT_DURABILITY_QOS));
    ASSERT_TRUE(testsupport::wait_until([&] { return writerOf(s, topic) != nullptr; }));
    DDS_DataWriter *w = writerOf(s, topic);

    // A peer announces ten durable subscriptions of the topic: the first four processed are kept,
    // six refused.
    Announcer announcer(domain_);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(announcer.announce("vs" + std::to_string(i), topic, 1));
    // Ten announced less four kept leaves six refusals. The counter reaches 6 when the last
    // refusal has been handled.
    ASSERT_TRUE(testsupport::wait_until([&] { return counter(p->refusedVirtualSubscriptions) == 6; }))
        << counter(p->refusedVirtualSubscriptions);
    std::vector<std::string> kept, refused;
    // Which four are kept is not assumed but looked up. Going through the names in ascending order
    // leaves `kept` sorted, so it can be compared directly with the ordered query and the sorted
    // groups. This works because the numbers have one digit; "vs10" would sort before "vs2".
    for (int i = 0; i < 10; ++i) {
        const std::string name = "vs" + std::to_string(i);
        (PERSISTENCEServiceDurSubManager_lookup(p->durSubManager, name.c_str()) != nullptr ? kept : refused)
            .push_back(name);
    }
    // Fatal on purpose: the lines below index kept[0] to kept[3] and refused[0].
    ASSERT_EQ(kept.size(), 4u);
    // Gives one line for the whole table, with "name:is_deleted" entries ordered by name and
    // separated by spaces. A disposed row has an empty name, so it appears as ":1" at the front.
    const auto rows = [&] {
        return persistence_test::sqlite(tmp_.file("PSGroupInfo.db"),
                                        "SELECT group_concat(name || ':' || is_deleted, ' ') FROM (SELECT * FROM "
                                        "PERSISTENCE_DUR_SUB_INFO ORDER BY name)");
    };
    // The order of the groups in the QoS depends on the order of processing, so they are sorted
    // before being compared.
    const auto sortedGroups = [&] {
        Groups g = groups(w);
        std::sort(g.begin(), g.end());
        return g;
    };
    EXPECT_EQ(rows(), kept[0] + ":0 " + kept[1] + ":0 " + kept[2] + ":0 " + kept[3] + ":0\n");
    EXPECT_EQ(sortedGroups(), (Groups{{kept[0], 1}, {kept[1], 1}, {kept[2], 1}, {kept[3], 1}}));
    EXPECT_EQ(PERSISTENCEServiceDurSubManager_count(p->durSubManager), 4);
    EXPECT_EQ(PERSISTENCEServiceParticipant_virtualSubscriptionCount(p), 4);
    EXPECT_TRUE(log_.contains("' refused: 4 announced durable subscriptions are kept at most (max_durable_subscriptions)"));
    // One warning for the six.
    int warnings = 0;
    // The comparison adds 1 for a line that mentions the limit and 0 for the others.
    for (const auto &l : log_.lines()) warnings += l.find("max_durable_subscriptions") != std::string::npos;
    EXPECT_EQ(warnings, 1);

    // A kept one still changes and goes; a refused one's dispose changes nothing.
    ASSERT_TRUE(announcer.announce(kept[0], topic, 2));
    ASSERT_TRUE(announcer.dispose(kept[1]));
    ASSERT_TRUE(announcer.dispose(refused[0]));
    ASSERT_TRUE(announcer.announce(kept[2], topic, 3));
    // The effects are awaited together because they arrive one by one. The dispose of a refused
    // name counts as a refusal itself, which takes the counter from 6 to 7.
    EXPECT_TRUE(testsupport::wait_until([&] {
        return sortedGroups() == Groups{{kept[0], 2}, {kept[2], 3}, {kept[3], 1}} &&
               counter(p->refusedVirtualSubscriptions) == 7;
    })) << counter(p->refusedVirtualSubscriptions);
    EXPECT_EQ(rows(), ":1 " + kept[0] + ":0 " + kept[2] + ":0 " + kept[3] + ":0\n");
    // The count is still 4 although three subscriptions are left: the disposed one goes on
    // occupying its place under the limit.
    EXPECT_EQ(PERSISTENCEServiceParticipant_virtualSubscriptionCount(p), 4);

    // Restarted, the stored ones count: a new name is refused at once.
    ASSERT_TRUE(PERSISTENCEService_stop(s));
    ASSERT_TRUE(PERSISTENCEService_start(s));
    // Read again because a participant pointer taken before the stop can't be relied on after the
    // restart.
    p = s->participantsHead;
    // The four come from the stored rows, three live and one marked deleted.
    EXPECT_EQ(PERSISTENCEServiceParticipant_virtualSubscriptionCount(p), 4);
    // The announcer's history comes again: the kept ones pass, the others stay refused.
    ASSERT_TRUE(announcer.announce(kept[3], topic, 5));
    // Five of the six refused names are still announced in the announcer's history, since
    // refused[0] was disposed. "At least" leaves room for that dispose being counted too, and for
    // refusals arriving while the test polls.
    EXPECT_TRUE(testsupport::wait_until([&] { return counter(p->refusedVirtualSubscriptions) >= 5; }))
        << counter(p->refusedVirtualSubscriptions);
    // Shows that a stored name is still updated when the limit is reached: the quorum of kept[3]
    // goes from 1 to 5.
    EXPECT_TRUE(testsupport::wait_until([&] {
        return persistence_test::sqlite(tmp_.file("PSGroupInfo.db"),
                                        "SELECT quorum FROM PERSISTENCE_DUR_SUB_INFO WHERE name = '" + kept[3] + "'") ==
               "5\n";
    }));
    EXPECT_EQ(rows(), ":1 " + kept[0] + ":0 " + kept[2] + ":0 " + kept[3] + ":0\n");
    EXPECT_EQ(PERSISTENCEServiceParticipant_virtualSubscriptionCount(p), 4);
}

// Here the limit applies to the acknowledgement states other services publish, not to
// announcements. The service has no storage configured, so what is counted are the names the
// manager holds.
TEST_F(DurSubService, DurableSubscriptionStatesOfManyNamesAreKeptUpToTheLimit)
{
    // Another service's DurableSubscription samples for twenty names: the manager keeps four.
    const std::string body = "<synchronization><synchronize_durable_subscription>true</synchronize_durable_subscription>"
                             "</synchronization><max_durable_subscriptions>4</max_durable_subscriptions>" +
                             participant("");
    PERSISTENCEService *s = start("ps", body);
    ASSERT_NE(s, nullptr);
    PERSISTENCEServiceDurSubManager *manager = s->participantsHead->durSubManager;
    // A plain participant of the test stands in for the other service and writes the samples
    // itself.
    DDS_DomainParticipant *peer = DDS_DomainParticipantFactory_create_participant(
        DDS_DomainParticipantFactory_get_instance(), domain_, nullptr, nullptr, 0);
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(QEL_PersistenceService_DurableSubscriptionTypeSupport_register_type(peer, nullptr), DDS_RETCODE_OK);
    DDS_Topic *t = DDS_DomainParticipant_create_topic(peer, PERSISTENCE_DURSUB_TOPIC_NAME,
                                                      QEL_PersistenceService_DurableSubscriptionTypeSupport_get_type_name(),
                                                      nullptr, nullptr, 0);
    ASSERT_NE(t, nullptr);
    DDS_Publisher *publisher = DDS_DomainParticipant_get_implicit_publisher(peer);
    DDS_DataWriterQos q = DDS_DataWriterQos_INITIALIZER;
    DDS_Publisher_get_default_datawriter_qos(publisher, &q);
    // The samples are written without waiting for a match with the service's reader.
    // Transient-local durability and reliable delivery let a reader matched later still get them,
    // so the count of refusals can be exact.
    q.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
    q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    DDS_DataWriter *writer = DDS_Publisher_create_datawriter(publisher, t, &q, nullptr, 0);
    DDS_DataWriterQos_finalize(&q);
    ASSERT_NE(writer, nullptr);
    QEL_PersistenceService_DurableSubscription sample;
    QEL_PersistenceService_DurableSubscription_initialize(&sample);
    // The names run from "ds0" to "ds19". Nothing in this test writes the topic "DSstate"; the
    // limit is expected to apply to the names regardless.
    for (int i = 0; i < 20; ++i) {
        std::snprintf(sample.name, 256, "ds%d", i);
        std::snprintf(sample.topic, 256, "DSstate");
        ASSERT_EQ(DDS_DataWriter_write_untypedI(writer, &sample, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    }
    // Twenty names less the four kept makes sixteen refusals.
    EXPECT_TRUE(testsupport::wait_until([&] { return counter(manager->refusedNames) == 16; }))
        << counter(manager->refusedNames);
    EXPECT_EQ(PERSISTENCEServiceDurSubManager_count(manager), 4);
    // Looks up the names one by one, so the manager's count is also confirmed by what it can
    // actually find; which four they are is left open.
    int known = 0;
    for (int i = 0; i < 20; ++i) {
        known += PERSISTENCEServiceDurSubManager_lookup(manager, ("ds" + std::to_string(i)).c_str()) != nullptr;
    }
    EXPECT_EQ(known, 4);
    EXPECT_TRUE(log_.contains("' refused: 4 durable subscriptions are kept at most (max_durable_subscriptions)"));
    // A refusal at the limit must not be reported as a failure to process the state as well.
    EXPECT_FALSE(log_.contains("process durable subscription state"));
    QEL_PersistenceService_DurableSubscription_finalize(&sample);
    DDS_DomainParticipant_delete_contained_entities(peer);
    DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), peer);
}

// Works with relayed announcements because they carry a fixed virtual GUID, by which the restarted
// reader can recognise a sample it took before. Storage with restore switched on is what carries
// that knowledge over the restart.
TEST_F(DurSubService, TheVirtualSubscriptionReaderKeepsWhatItReadAcrossARestart)
{
    // With storage the reader's state is in "<prefix>RS<base-32 of MD5(participant + "DurSubReader")>.db":
    // a relayed announcement the service processed before its restart is not processed again.
    const std::string topic = testsupport::unique_topic_name("DSrestored");
    const std::string storage = "<persistent_storage><filesystem><directory>" + tmp_.path().string() +
                                "</directory></filesystem><restore>true</restore></persistent_storage>";
    PERSISTENCEService *s = start("ps", storage + participant(""));
    ASSERT_NE(s, nullptr);
    DDS_GUID_t readerGuid;
    // Service "ps" and participant "p" give the qualified name "::ps::p", followed directly by
    // "DurSubReader". A change to the service name or to the participant element changes the
    // expected file name too.
    const std::string identity = "::ps::pDurSubReader";
    QELOsapiUtility_md5(identity.data(), identity.size(), readerGuid.value);
    char base32[64] = {0};
    ASSERT_TRUE(MIGRtpsGuid_toBase32(readerGuid.value, base32, sizeof(base32)));
    // The file name uses no more than the first 28 characters of the encoded GUID.
    base32[28] = '\0';
    EXPECT_TRUE(std::filesystem::exists(tmp_.file(std::string("PSRS") + base32 + ".db")));

    Announcer announcer(domain_);
    // An arbitrary identity, the same for both relay calls, so that "vsR" and "vsS" count as
    // consecutive samples of one original writer.
    const DDS_GUID_t origin = {{0x0A, 0x0B, 0x0C, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}};
    ASSERT_TRUE(announcer.relay("vsR", topic, 2, origin));
    const std::string added = "Adding Durable Subscription vsR with quorum 2";
    ASSERT_TRUE(testsupport::wait_until([&] { return log_.contains(added); }));
    ASSERT_TRUE(PERSISTENCEService_stop(s));
    // Cleared while the service is stopped, so an "Adding" message for "vsR" found later can only
    // come from the second run.
    log_.clear();
    ASSERT_TRUE(PERSISTENCEService_start(s));
    // The announcer's writer serves its history again; a later announcement shows it has been
    // taken.
    ASSERT_TRUE(announcer.relay("vsS", topic, 1, origin));
    // "vsS" was written after "vsR" by the same writer, so once it has been added the reader is
    // past the point where "vsR" would have been processed again.
    ASSERT_TRUE(testsupport::wait_until([&] { return log_.contains("Adding Durable Subscription vsS"); }));
    EXPECT_FALSE(log_.contains(added));
}

// Lets two services that re-announce what they learn hear one announcement, then checks that the
// number of additions in the log comes to rest. Services that took each other's copies for news
// would keep adding the subscription.
TEST_F(DurSubService, ReannouncedDurableSubscriptionsDoNotCirculateBetweenServices)
{
    const std::string topic = testsupport::unique_topic_name("DSreannounced");
    const std::string body = "<synchronization><synchronize_durable_subscription>true</synchronize_durable_subscription>"
                             "<durable_subscription_synchronization_period>200</durable_subscription_synchronization_period>"
                             "</synchronization>" + participant("");
    PERSISTENCEService *a = start("psA", body);
    PERSISTENCEService *b = start("psB", body);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // This writer is what a service re-announces with; without it the test would pass with nothing
    // to circulate.
    ASSERT_NE(a->participantsHead->virtualSubscriptionWriter, nullptr);
    Announcer announcer(domain_);
    ASSERT_TRUE(announcer.announce("vs2", topic, 2));
    // A record alone is not enough: it must also be activated, meaning that the announcement
    // itself has been applied.
    const auto known = [](PERSISTENCEService *s) {
        PERSISTENCEServiceDurSub *r = PERSISTENCEServiceDurSubManager_lookup(s->participantsHead->durSubManager, "vs2");
        return r != nullptr && PERSISTENCEServiceDurSub_isActivated(r);
    };
    ASSERT_TRUE(testsupport::wait_until([&] { return known(a) && known(b); }));
    // Each service re-announces with the original identity: the other drops the copy, so the
    // announcements stop once both have read the original.
    const auto adds = [&] {
        // The log capture covers both services, so this is their combined number of additions.
        int n = 0;
        for (const auto &l : log_.lines()) n += l.find("Adding Durable Subscription vs2") != std::string::npos ? 1 : 0;
        return n;
    };
    // Waits for `count` more refresh runs of service A instead of a fixed time, so a slow machine
    // just takes longer. From 12 runs, periods(5) returns true at 17, or false if the wait times
    // out.
    const auto periods = [&](int count) {
        const DDS_Long start = counter(a->participantsHead->durSubManager->refreshRuns);
        return testsupport::wait_until(
            [&] { return counter(a->participantsHead->durSubManager->refreshRuns) >= start + count; });
    };
    ASSERT_TRUE(periods(5));
    const int settled = adds();
    // Four leaves room for two additions in each of the two services, so the exact order in which
    // the original and the copy arrive doesn't matter.
    EXPECT_LE(settled, 4);
    // A second stretch of the same length must add nothing; a circulating announcement would show
    // up here as a growing count.
    ASSERT_TRUE(periods(5));
    EXPECT_EQ(adds(), settled);
}

}  // namespace
