// QoS of a service topic's writer and reader: the discovered durability service, durable
// subscriptions (configured and stored), where the history and state live, and the values the
// service owns.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../../cfgManager/test/cfg_test_support.h"
#include "persistence/service/service_topic.h"
#include "testsupport/testsupport.h"

namespace {

// Serves two purposes: it is the prefix of the writer's history properties that wh() looks up, and
// the plugin name one test puts into the participant's QoS.
const char kOdbc[] = "dds.data_writer.history.odbc_plugin.builtin";

// A missing property comes back as the text <absent>, so a test can tell it from one that is
// present with an empty value. The value is copied, so the result stays valid after the QoS is
// finalized.
std::string property(const DDS_PropertyQosPolicy &policy, const std::string &name)
{
    const DDS_Property_t *p = DDS_PropertyQosPolicyHelper_lookup_property(&policy, name.c_str());
    return p != nullptr ? std::string(p->value) : std::string("<absent>");
}

// Holds every input of the two QoS initializers as a member. A test changes the members it cares
// about, then calls writer() or reader() to rebuild dw_ or dr_ from them. topic_ is an output as
// well: the propagate flags are read back from it after a call.
class ServiceTopicQos : public ::testing::Test {
protected:
    ServiceTopicQos()
    {
        participant_ = DDS_DomainParticipantFactory_create_participant(DDS_DomainParticipantFactory_get_instance(),
                                                                      testsupport::next_domain_id(), nullptr, nullptr, 0);
        publisher_ = DDS_DomainParticipant_create_publisher(participant_, nullptr, nullptr, 0);
        subscriber_ = DDS_DomainParticipant_create_subscriber(participant_, nullptr, nullptr, 0);
        // With -1 the writer's in-memory state is derived from the history settings; 0 or 1 sets
        // it outright, as the table in InMemoryStateAndRefreshPeriod shows.
        group_.writer_in_memory_state = -1;
        group_.pool_sample_buffer_max_size = -1;
        group_.persistent_sample_buffer_max_size = -1;
        group_.writer_checkpoint_volume = 1;
        // This value and the reader checkpoint frequency below come back as property text, "1000"
        // and "3", in WhereTheHistoryAndTheStateLive.
        group_.late_joiner_read_batch = 1000;
        group_.reader_checkpoint_frequency = 3;
        topic_.topicName = "Square";
        topic_.group = &group_;
        // storage_ borrows the characters of the string members, so those strings must not be
        // reassigned or resized after this point, or the pointers may dangle.
        storage_.directory = directory_.data();
        storage_.file_prefix = prefix_.data();
        storage_.connection_string = connection_.data();
        storage_.username = user_.data();
        storage_.password = password_.data();
        storage_.restore = DDS_BOOLEAN_TRUE;
        // A recognizable pattern that the tests later compare byte by byte with the writer's
        // virtual GUID.
        std::memset(guid_.value, 0x5A, 16);
        // The delay is deliberately not zero, because zero switches on dispose propagation. The
        // depth of 5 differs from the depth of 1 used in the first test's writer QoS, so the
        // result shows which source was applied.
        ds_.service_cleanup_delay = {1, 0};
        ds_.history_kind = DDS_KEEP_LAST_HISTORY_QOS;
        ds_.history_depth = 5;
        ds_.max_samples = ds_.max_instances = ds_.max_samples_per_instance = DDS_LENGTH_UNLIMITED;
        DDS_DataWriterQos_initialize(&xml_);
    }
    // The participant can only be deleted once its publisher, subscriber and other entities are
    // gone, hence the order of the two delete calls. It is null if creation failed.
    ~ServiceTopicQos() override
    {
        DDS_DataWriterQos_finalize(&xml_);
        DDS_DataWriterQos_finalize(&dw_);
        DDS_DataReaderQos_finalize(&dr_);
        if (participant_ != nullptr) {
            DDS_DomainParticipant_delete_contained_entities(participant_);
            DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), participant_);
        }
    }
    // Finalizes the previous result first, so a test can call this repeatedly without leaking it.
    // The flags replace an input with null or switch the durability service off; everything else
    // comes from the members as they stand at the time of the call.
    bool writer(bool withStorage = true, bool useDurabilityService = true, bool fromXml = true)
    {
        DDS_DataWriterQos_finalize(&dw_);
        return PERSISTENCEServiceTopic_initializeDwQos(&topic_, &dw_, participant_, publisher_, fromXml ? &xml_ : nullptr,
                                                       &guid_, "NAME", manager_, withStorage ? &storage_ : nullptr,
                                                       DDS_BOOLEAN_FALSE, configured_, count_, &ds_,
                                                       useDurabilityService ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE,
                                                       "ps::p");
    }
    // Works like writer(), but takes the configured reader QoS as an argument, null by default,
    // and has no configured durable subscriptions to pass.
    bool reader(bool withStorage = true, const DDS_DataReaderQos *xml = nullptr)
    {
        DDS_DataReaderQos_finalize(&dr_);
        return PERSISTENCEServiceTopic_initializeDrQos(&topic_, &dr_, participant_, subscriber_, xml, &guid_, "NAME",
                                                       manager_, withStorage ? &storage_ : nullptr, &ds_,
                                                       DDS_BOOLEAN_TRUE, "ps::p");
    }
    // Looks up one history property of the last writer() result: wh("dsn") reads
    // dds.data_writer.history.odbc_plugin.builtin.dsn.
    std::string wh(const char *suffix) const { return property(dw_.property, std::string(kOdbc) + "." + suffix); }

    persistence_test::ServiceVerbosity verbosity_{31};
    LogCapture log_;
    DDS_DomainParticipant *participant_ = nullptr;
    DDS_Publisher *publisher_ = nullptr;
    DDS_Subscriber *subscriber_ = nullptr;
    // Zero-initialized, so fields the constructor does not set, such as
    // allow_durable_subscriptions, start out off. topic_ points here, so a change made by a test
    // reaches the next call.
    PERSISTENCECfgFileTopicSet group_{};
    PERSISTENCEServiceTopic topic_{};
    std::string directory_ = "/var/lib/ps", prefix_ = "p", connection_ = "JournalMode=WAL", user_ = "operator",
                password_ = "s3cret-Value";
    PERSISTENCECfgFileDatabaseCx storage_{};
    // Stays null except in the durable subscription test, which creates the manager and must
    // delete it itself; the destructor does not.
    PERSISTENCEDatabaseManager *manager_ = nullptr;
    // Head of a linked list; count_ has to be kept equal to the number of its nodes.
    PERSISTENCECfgDurableSubscription *configured_ = nullptr;
    DDS_Long count_ = 0;
    DDS_GUID_t guid_{};
    DDS_DurabilityServiceQosPolicy ds_{};
    // The static initializers put all three structures in a state that can be finalized, which
    // writer(), reader() and the destructor rely on even when nothing was ever filled in.
    DDS_DataWriterQos xml_ = DDS_DataWriterQos_INITIALIZER;
    DDS_DataWriterQos dw_ = DDS_DataWriterQos_INITIALIZER;
    DDS_DataReaderQos dr_ = DDS_DataReaderQos_INITIALIZER;
};

TEST_F(ServiceTopicQos, TheDurabilityServiceSetsTheDepthsAndCleanupDelayZeroForcesDisposePropagation)
{
    xml_.history.kind = DDS_KEEP_LAST_HISTORY_QOS;
    xml_.history.depth = 1;
    ASSERT_TRUE(writer());
    EXPECT_EQ(dw_.history.depth, 5);
    EXPECT_EQ(dw_.durability.writer_depth, 5);
    EXPECT_EQ(dw_.durability_service.history_depth, 5);
    int messages = 0;
    // Each matching line adds one, so the check below requires the depth override to be reported
    // exactly once for one writer() call.
    for (const auto &l : log_.lines()) messages += l.find("HistoryQosPolicy.depth of the PRSTDataWriters") != std::string::npos;
    EXPECT_EQ(messages, 1);
    // The cleanup delay is still one second here, so disposes are not forced through.
    EXPECT_FALSE(topic_.propagateDispose);

    // KEEP_ALL keeps its kind; with durable subscriptions allowed, the depths differ: turned off.
    xml_.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    group_.allow_durable_subscriptions = DDS_BOOLEAN_TRUE;
    ASSERT_TRUE(writer());
    EXPECT_EQ(dw_.history.kind, DDS_KEEP_ALL_HISTORY_QOS);
    EXPECT_EQ(dw_.durability.writer_depth, 5);
    EXPECT_FALSE(dw_.availability.enable_required_subscriptions);
    EXPECT_TRUE(log_.contains("Support for durable subscriptions is disabled because DurabilityQosPolicy.writer_depth "
                              "(5) is different from HistoryQosPolicy.depth (1)"));
    // Now the history depth equals the writer depth of 5, and the same call leaves required
    // subscriptions enabled.
    xml_.history.depth = 5;
    ASSERT_TRUE(writer());
    EXPECT_TRUE(dw_.availability.enable_required_subscriptions);

    // Both the 30 second autopurge delay and the unregister flag are set to values the call has to
    // overrule: the delay becomes 0 with a log message, and the flag is cleared in favour of
    // propagateDispose.
    ds_.service_cleanup_delay = {0, 0};
    xml_.writer_data_lifecycle.autopurge_disposed_instances_delay = {30, 0};
    topic_.propagateUnregister = DDS_BOOLEAN_TRUE;
    ASSERT_TRUE(writer());
    EXPECT_TRUE(topic_.propagateDispose);
    EXPECT_FALSE(topic_.propagateUnregister);
    EXPECT_EQ(dw_.writer_data_lifecycle.autopurge_disposed_instances_delay.sec, 0);
    EXPECT_TRUE(log_.contains("autopurge_disposed_instances_delay of the PRSTDataWriters is assigned automatically"));
    // The reader is built from the same topic and durability service, and its protocol settings
    // must agree with the flags checked above.
    ASSERT_TRUE(reader());
    EXPECT_TRUE(dr_.protocol.propagate_dispose_of_unregistered_instances);
    EXPECT_FALSE(dr_.protocol.propagate_unregister_of_disposed_instances);
}

TEST_F(ServiceTopicQos, WhereTheHistoryAndTheStateLive)
{
    // No storage: in memory, no history or state properties.
    ASSERT_TRUE(writer(false));
    EXPECT_EQ(dw_.durability.kind, DDS_TRANSIENT_DURABILITY_QOS);
    EXPECT_EQ(wh("dsn"), "<absent>");
    EXPECT_EQ(property(dw_.property, "dds.data_writer.history.plugin_name"), "<absent>");
    ASSERT_TRUE(reader(false));
    EXPECT_EQ(dr_.durability.kind, DDS_TRANSIENT_DURABILITY_QOS);
    EXPECT_EQ(property(dr_.property, "dds.data_reader.state.odbc.dsn"), "<absent>");

    // The service's own files, named after the writer's GUID text, nothing propagated.
    ASSERT_TRUE(writer());
    EXPECT_EQ(dw_.durability.kind, DDS_PERSISTENT_DURABILITY_QOS);
    // Built from the connection string, then the directory, the file prefix "p", "WH", the name
    // "NAME" and ".db". The reader's state file below differs only in having "RS" in place of
    // "WH", so the two never share a file.
    EXPECT_EQ(wh("dsn"), "JournalMode=WAL;Database=/var/lib/ps/pWHNAME.db");
    EXPECT_EQ(wh("restore"), "1");
    // The property carries the real password, which is why the propagation check below matters: a
    // propagated property is sent to other participants during discovery.
    EXPECT_EQ(wh("password"), password_);
    EXPECT_EQ(wh("sample_cache_max_size"), "2");
    EXPECT_EQ(wh("read_batch"), "1000");
    EXPECT_EQ(property(dw_.property, "dds.data_writer.history.local_durability"), "DDS_VOLATILE_DURABILITY_QOS");
    EXPECT_EQ(dw_.reliability.acknowledgment_kind, DDS_APPLICATION_AUTO_ACKNOWLEDGMENT_MODE);
    EXPECT_EQ(std::memcmp(dw_.protocol.virtual_guid.value, guid_.value, 16), 0);
    EXPECT_STREQ(dw_.publication_name.role_name, "PERSISTENCE_SERVICE");
    ASSERT_TRUE(reader());
    EXPECT_EQ(property(dr_.property, "dds.data_reader.state.odbc.dsn"), "JournalMode=WAL;Database=/var/lib/ps/pRSNAME.db");
    EXPECT_EQ(property(dr_.property, "dds.data_reader.state.checkpoint_frequency"), "3");
    for (const DDS_PropertyQosPolicy *policy : {&dw_.property, &dr_.property}) {
        for (DDS_Long i = 0; i < DDS_PropertySeq_get_length(&policy->value); ++i) {
            // The sequence accessor takes a non-const sequence, hence the cast; the element is
            // only read.
            const DDS_Property_t *p = DDS_PropertySeq_get_reference(const_cast<DDS_PropertySeq *>(&policy->value), i);
            EXPECT_FALSE(p->propagate) << p->name;
        }
    }
    // The password is only ever printed as set.
    EXPECT_TRUE(log_.contains("persisted with the following database parameters"));
    // Of the four calls in this test, two had storage, one writer and one reader, which accounts
    // for the expected count of 2.
    int passwordLines = 0;
    for (const auto &l : log_.lines()) {
        EXPECT_EQ(l.find(password_), std::string::npos) << l;
        passwordLines += l.find("\tPassword: <set>\n") != std::string::npos;
    }
    EXPECT_EQ(passwordLines, 2);
}

TEST_F(ServiceTopicQos, APluginNamedByTheParticipantWins)
{
    DDS_DomainParticipantQos pq = DDS_DomainParticipantQos_INITIALIZER;
    // The current QoS is read first so that setting it back changes nothing but the added
    // property. This has to happen before writer(), which looks at the participant.
    ASSERT_EQ(DDS_DomainParticipant_get_qos(participant_, &pq), DDS_RETCODE_OK);
    DDS_PropertyQosPolicyHelper_add_property(&pq.property, "dds.data_writer.history.plugin_name", kOdbc, DDS_BOOLEAN_FALSE);
    ASSERT_EQ(DDS_DomainParticipant_set_qos(participant_, &pq), DDS_RETCODE_OK);
    DDS_DomainParticipantQos_finalize(&pq);
    ASSERT_TRUE(writer());
    EXPECT_EQ(dw_.durability.kind, DDS_PERSISTENT_DURABILITY_QOS);
    // Storage was passed in, yet neither the service's file name nor its driver is added for the
    // plugin the participant already names. Durability is still persistent.
    EXPECT_EQ(wh("dsn"), "<absent>");
    EXPECT_EQ(wh("driver_ptr"), "<absent>");
}

TEST_F(ServiceTopicQos, InMemoryStateAndRefreshPeriod)
{
    // With -1 configured, the state leaves memory ("0") only when nothing bounds the history:
    // KEEP_ALL, unlimited samples and automatic depth. Rows two to four each change one of these
    // and get "1". The last two rows show a configured value winning over the result the other
    // columns would give.
    const struct {
        DDS_HistoryQosPolicyKind kind;
        DDS_Long maxSamples;
        DDS_Long dsDepth;
        DDS_Long configured;
        const char *expected;
    } cases[] = {
        {DDS_KEEP_ALL_HISTORY_QOS, DDS_LENGTH_UNLIMITED, DDS_AUTO_WRITER_DEPTH, -1, "0"},
        {DDS_KEEP_ALL_HISTORY_QOS, 100, DDS_AUTO_WRITER_DEPTH, -1, "1"},
        {DDS_KEEP_ALL_HISTORY_QOS, DDS_LENGTH_UNLIMITED, 5, -1, "1"},
        {DDS_KEEP_LAST_HISTORY_QOS, DDS_LENGTH_UNLIMITED, DDS_AUTO_WRITER_DEPTH, -1, "1"},
        {DDS_KEEP_ALL_HISTORY_QOS, DDS_LENGTH_UNLIMITED, DDS_AUTO_WRITER_DEPTH, 1, "1"},
        {DDS_KEEP_LAST_HISTORY_QOS, 100, 5, 0, "0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.expected) + " " + std::to_string(c.kind) + " " + std::to_string(c.maxSamples) + " " +
                     std::to_string(c.dsDepth) + " " + std::to_string(c.configured));
        // The kind is set in both sources, so the row's value applies whichever of them the
        // writer's history is taken from.
        xml_.history.kind = c.kind;
        ds_.history_kind = c.kind;
        ds_.history_depth = c.dsDepth;
        ds_.max_samples = c.maxSamples;
        group_.writer_in_memory_state = c.configured;
        ASSERT_TRUE(writer());
        EXPECT_EQ(wh("in_memory_state"), c.expected);
    }
    topic_.synchronization = DDS_BOOLEAN_TRUE;
    // A period of 500 is raised to 1000, while 5000 passes unchanged. The first element spells out
    // the pair type because the second, in bare braces, cannot supply it.
    for (const auto &[period, expected] : {std::pair<DDS_UnsignedLong, const char *>{500, "1000"}, {5000, "5000"}}) {
        topic_.providerSelectionPeriod = period;
        ASSERT_TRUE(writer());
        EXPECT_EQ(wh("refresh_virtual_writer_info_period"), expected);
    }
}

TEST_F(ServiceTopicQos, ServiceOwnedValuesAndRepresentations)
{
    // The GUID bytes and object id only need to differ from the defaults, so that replacing them
    // is noticeable and logged.
    std::memset(xml_.protocol.virtual_guid.value, 7, 16);
    xml_.protocol.rtps_object_id = 99;
    ASSERT_TRUE(writer());
    EXPECT_TRUE(log_.contains("the virtual_guid of the PRSTDataWriters is assigned automatically"));
    EXPECT_TRUE(log_.contains("the rtps_object_id of the PRSTDataWriters is assigned automatically"));
    EXPECT_EQ(std::memcmp(dw_.protocol.virtual_guid.value, guid_.value, 16), 0);
    EXPECT_EQ(dw_.protocol.rtps_object_id, DDS_RTPS_AUTO_ID);

    // Asking for both representations must make the call fail; the same QoS reduced to XCDR2 alone
    // must succeed. This structure is local, so the fixture does not finalize it.
    DDS_DataReaderQos both = DDS_DataReaderQos_INITIALIZER;
    DDS_DataReaderQos_initialize(&both);
    const DDS_DataRepresentationId_t ids[] = {DDS_XCDR_DATA_REPRESENTATION, DDS_XCDR2_DATA_REPRESENTATION};
    ASSERT_EQ(DDS_DataRepresentationQosPolicy_set(&both.representation, ids, 2), DDS_RETCODE_OK);
    EXPECT_FALSE(reader(true, &both));
    EXPECT_TRUE(log_.contains("PRSTDataReader (Topic: Square) Data Representation XCDR and XCDR2 is not supported"));
    // ids + 1 with a length of 1 selects just the second array element, XCDR2.
    ASSERT_EQ(DDS_DataRepresentationQosPolicy_set(&both.representation, ids + 1, 1), DDS_RETCODE_OK);
    EXPECT_TRUE(reader(true, &both));
    DDS_DataReaderQos_finalize(&both);
}

// Durable subscriptions: configured ones of the topic (exact name), then the participant's stored
// ones, which replace a configured quorum; deleted rows are skipped.
class ServiceTopicQosDurableSubscriptions : public ServiceTopicQos {
protected:
    // The database manager works on real files here, so they go into a temporary directory instead
    // of the fixture's fixed path.
    testsupport::TempDir tmp_;
};

TEST_F(ServiceTopicQosDurableSubscriptions, ConfiguredThenStored)
{
    persistence_test::LoadedConfig config(persistence_test::service_document(
        "<persistent_storage><filesystem><directory>" + tmp_.path().string() +
        "</directory><file_prefix>PS</file_prefix></filesystem></persistent_storage>"));
    auto *storage = config.child<PERSISTENCECfgFileDatabaseCx>("persistent_storage");
    ASSERT_NE(storage, nullptr);
    manager_ = PERSISTENCEDatabaseManager_new(storage);
    ASSERT_NE(manager_, nullptr);
    // One record inside the manager is used for every row: the loop fills it, and the assert call
    // stores its current contents.
    PERSISTENCEDatabaseDurSubInfo &d = manager_->durSubInfo;
    // "east" also exists in the configuration with another quorum, "west" is only stored, "gone"
    // is marked deleted, and "other" belongs to a different topic. Only the first two may reach
    // the writer.
    const struct {
        const char *name;
        const char *topic;
        DDS_Long quorum;
        DDS_Long deleted;
        DDS_Octet handle;
    } rows[] = {{"east", "Square", 4, 0, 1}, {"west", "Square", 2, 0, 2}, {"gone", "Square", 9, 1, 3},
                {"other", "Circle", 1, 0, 4}};
    for (const auto &r : rows) {
        // Clears what the previous row left in the shared record before the new values are copied
        // in.
        std::memset(&d, 0, sizeof(d));
        // Must be the same text that writer() passes as its last argument, since stored
        // subscriptions are picked by participant.
        std::strcpy(d.participantName, "ps::p");
        std::memset(d.instanceHandle, r.handle, 16);
        std::strcpy(d.name, r.name);
        std::strcpy(d.topicName, r.topic);
        d.quorum = r.quorum;
        d.isDeleted = r.deleted;
        ASSERT_TRUE(PERSISTENCEDatabaseManager_assertDurSubInfo(manager_));
    }
    char east[] = "east", square[] = "Square", north[] = "north", lower[] = "square";
    // A name longer than 255 characters is refused, not cut.
    std::string tooLong(256, 'x');
    // The nodes are declared from tail to head because each one needs the address of its
    // successor. The list reads: east with quorum 1, north with 3, north on the lower-case topic,
    // then the overlong name.
    PERSISTENCECfgDurableSubscription fourth{nullptr, tooLong.data(), square, 1};
    PERSISTENCECfgDurableSubscription third{&fourth, north, lower, 1};
    PERSISTENCECfgDurableSubscription second{&third, north, square, 3};
    PERSISTENCECfgDurableSubscription first{&second, east, square, 1};
    configured_ = &first;
    count_ = 4;
    // Storage is on, but the durability service and the configured writer QoS are left out.
    ASSERT_TRUE(writer(true, false, false));
    std::string groups;
    for (DDS_Long i = 0; i < DDS_EndpointGroupSeq_get_length(&dw_.availability.required_matched_endpoint_groups); ++i) {
        const DDS_EndpointGroup_t *g =
            DDS_EndpointGroupSeq_get_reference(&dw_.availability.required_matched_endpoint_groups, i);
        groups += std::string(g->role_name) + ":" + std::to_string(g->quorum_count) + " ";
    }
    // Configured entries come first in list order, with east raised from 1 to the stored 4,
    // followed by the stored-only west. The lower-case "square" entry does not match the topic, so
    // north keeps 3 and appears once.
    EXPECT_EQ(groups, "east:4 north:3 west:2 ");
    EXPECT_TRUE(config.logged("(east, 4)"));  // the configuration holds the log device now
    EXPECT_TRUE(config.logged("Durable Subscription Name too long"));
    // With a manager present, the writer's driver property is the manager's own driver text. This
    // has to be compared before the manager is deleted.
    EXPECT_EQ(wh("driver_ptr"), manager_->driverText);
    PERSISTENCEDatabaseManager_delete(manager_);
    manager_ = nullptr;
}

}  // namespace
