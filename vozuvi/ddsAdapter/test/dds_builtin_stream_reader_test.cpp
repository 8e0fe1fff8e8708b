// Builtin-topic re-serving through the DDS adapter's tables: a route input on "DCPSPublication"
// reads the publications its connection discovers from then on (all of them with
// enable_builtin_stream_readers), sees a deleted writer's instance leave, and a second input on
// the same builtin topic is refused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cfg_test_support.h"
#include "dds_adapter_internal.h"
#include "dds_builtin_stream_reader.h"
#include "dds_streams_internal.h"
#include "testsupport/testsupport.h"
#include "vesk/dds/builtin.h"
#include "vozuvi/config/cfg_file_parser.h"
#include "vozuvi/config/cfg_file_routes.h"
#include "vozuvi/serviceLib/routing_service.h"

namespace {

using namespace std::chrono_literals;

// A plain participant of the platform with writers on topics of one keyed type: the remote
// application whose publications the connection discovers.
class Publisher {
public:
    // Builds a struct type with the single key member `id`, registers it with a new participant
    // and creates no topic yet. If the participant can't be created, `participant_` stays null and
    // no type is registered; the tests check for that before they call anything else.
    explicit Publisher(int domain)
    {
        DDS_ExceptionCode_t ex;
        tc_ = DDS_TypeCodeFactory_create_struct_tc(DDS_TypeCodeFactory_get_instance(), "BuiltinTest::Item",
                                                   DDS_FINAL_EXTENSIBILITY, &ex);
        DDS_TypeCode_add_member(tc_, "id", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long, DDS_TYPECODE_KEY_MEMBER, &ex);
        support_ = DDS_DynamicDataTypeSupport_new(tc_, nullptr);
        participant_ = DDS_DomainParticipantFactory_create_participant(DDS_DomainParticipantFactory_get_instance(), domain,
                                                                       nullptr, nullptr, 0);
        if (participant_ != nullptr) {
            // The name registered here has to match the type name that writer() and reader() pass
            // to create_topic, because a topic can only be created with a type its participant
            // already knows.
            DDS_DynamicDataTypeSupport_register_type(support_, participant_, "BuiltinTest::Item");
        }
    }
    ~Publisher()
    {
        // DDS refuses to delete a participant that still holds entities, so topics, writers and
        // readers go first. The type support follows once no participant uses the registered type,
        // and the type code it was built from goes last.
        if (participant_ != nullptr) {
            DDS_DomainParticipant_delete_contained_entities(participant_);
            DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), participant_);
        }
        DDS_DynamicDataTypeSupport_delete(support_);
        DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), tc_, nullptr);
    }
    // Creates the topic along with its writer, so each call needs a name that this participant has
    // not used yet, be it through writer() or reader(). A failed topic creation gives null. No
    // sample is ever written through these writers: their discovery is what the tests observe.
    DDS_DataWriter *writer(const std::string &topicName)
    {
        DDS_Topic *topic = DDS_DomainParticipant_create_topic(participant_, topicName.c_str(), "BuiltinTest::Item", nullptr,
                                                              nullptr, 0);
        return topic != nullptr ? DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(participant_),
                                                                  topic, nullptr, nullptr, 0)
                                : nullptr;
    }
    // Deletes the writer but leaves its topic in the participant until the destructor removes all
    // contained entities. On the discovering side, this makes the publication's instance leave the
    // alive state.
    void deleteWriter(DDS_DataWriter *w)
    {
        DDS_Publisher_delete_datawriter(DDS_DomainParticipant_get_implicit_publisher(participant_), w);
    }
    // The subscribing counterpart of writer(), with the same rule about unused topic names. It
    // gives the tests something to discover on the subscription topic.
    DDS_DataReader *reader(const std::string &topicName)
    {
        DDS_Topic *topic = DDS_DomainParticipant_create_topic(participant_, topicName.c_str(), "BuiltinTest::Item", nullptr,
                                                              nullptr, 0);
        return topic != nullptr ? DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(participant_),
                                                                   DDS_Topic_as_topicdescription(topic), nullptr, nullptr, 0)
                                : nullptr;
    }
    void deleteReader(DDS_DataReader *r)
    {
        DDS_Subscriber_delete_datareader(DDS_DomainParticipant_get_implicit_subscriber(participant_), r);
    }
    // Public so that a test can assert that creation succeeded; writer() and reader() use it
    // without a check.
    DDS_DomainParticipant *participant_ = nullptr;

private:
    DDS_TypeCode *tc_ = nullptr;
    DDS_DynamicDataTypeSupport *support_ = nullptr;
};

// One taken sample reduced to plain values, copied out before the loan goes back, so it stays
// usable afterwards. It holds subscriptions as well as publications. `topic` is empty when the
// sample carried no data.
struct Publication {
    std::string topic;
    bool valid;
    DDS_InstanceStateKind state;
};

// Holds the plugin, at most one connection with its parser, and the inputs made on that
// connection. connect() has to succeed before builtinReader() or discovered() is called. A test
// that needs a second connection must first delete the current connection and parser itself.
class DdsBuiltinStreamReaderTest : public ::testing::Test {
protected:
    // The configuration parser's globals are set up once for the whole suite, ahead of the first
    // connect(), and released after the last test.
    static void SetUpTestSuite() { ASSERT_TRUE(VOZUVICfgFileParser_initializeGlobals()); }
    static void TearDownTestSuite() { VOZUVICfgFileParser_finalizeGlobals(); }

    // The worker registry is made from the worker factory and the adapter receives both, so they
    // are created in this order. The new domain id keeps the participants of other tests out of
    // this test's discovery.
    void SetUp() override
    {
        concurrency_.workerFactory = REDAWorkerFactory_new(0);
        concurrency_.workerRegistry = REDAWorkerPerThread_new(concurrency_.workerFactory);
        adapter_ = VOZUVIDdsAdapter_new(DDS_ROUTING_SERVICE_QOS, &concurrency_);
        ASSERT_NE(adapter_, nullptr);
        plugin_ = VOZUVIDdsAdapter_getPlugin(adapter_);
        domain_ = testsupport::next_domain_id();
    }

    // Takes things down against the order of creation: inputs before their connection, the
    // connection before the plugin, and the worker objects last. The parser goes after the
    // connection, which was created from properties stored in the parser's configuration tree.
    void TearDown() override
    {
        if (connection_ != nullptr) {
            for (auto *r : readers_) connection_->delete_stream_reader(connection_->user_object, r, &env_);
            plugin_->delete_connection(plugin_->user_object, connection_, &env_);
        }
        plugin_->delete_plugin(plugin_, &env_);
        VOZUVICfgFileParser_delete(parser_);
        REDAWorkerPerThread_delete(concurrency_.workerRegistry);
        REDAWorkerFactory_delete(concurrency_.workerFactory);
    }

    // A connection on the test's domain, discovering endpoints (streams too, unless
    // `processDiscoveryEvents` is false).
    QEL_RoutingServiceConnectionExt *connect(bool enableBuiltinStreamReaders, bool processDiscoveryEvents = true)
    {
        // Starts from default values on each call, since some tests connect more than once. It is
        // a member because the parser property below keeps a pointer to it.
        service_ = QEL_RoutingServiceProperty{};
        VOZUVICfgFileParserProperty property = VOZUVICfgFileParserProperty_INITIALIZER;
        // Without schema validation and default files, the XML string below is the whole
        // configuration, whatever files lie in the working directory.
        property.enforce_xsd_validation = DDS_BOOLEAN_FALSE;
        property.skip_default_files = DDS_BOOLEAN_TRUE;
        property.service_property = &service_;
        parser_ = VOZUVICfgFileParser_newWithParams(&property, VOZUVI_SERVICE_KIND_ROUTING_SERVICE, ".");
        if (parser_ == nullptr) return nullptr;
        // With domain 7, connect(false, false) gives domain_id 7, enable_builtin_stream_readers
        // false and process_discovery_events false. When the second argument is true, the last
        // element is left out altogether, so the parser's default applies.
        const std::string xml = "<dds><routing_service name=\"rs\"><domain_route name=\"dr\"><participant name=\"p\"><domain_id>" +
                                std::to_string(domain_) + "</domain_id><enable_builtin_stream_readers>" +
                                (enableBuiltinStreamReaders ? "true" : "false") + "</enable_builtin_stream_readers>" +
                                (processDiscoveryEvents ? "" : "<process_discovery_events>false</process_discovery_events>") +
                                "</participant></domain_route></routing_service></dds>";
        const char *strings[] = {xml.c_str()};
        if (!VOZUVICfgFileParser_loadString(parser_, strings, 1)) return nullptr;
        // A missing service or domain route ends in a null return, which the caller's assertion
        // reports. `parser_` is already set by then, so TearDown still deletes it.
        auto *service = static_cast<VOZUVICfgFileService *>(VOZUVICfgFileParser_loadService(parser_, "rs"));
        VOZUVICfgFileDomainRoute *dr = service != nullptr ? VOZUVICfgFileService_getFirstDomainRoute(service) : nullptr;
        if (dr == nullptr) return nullptr;
        // The XML has one participant, so the first connection of the route is `p`. The pointer
        // leads into the parser's tree and depends on `parser_` staying alive.
        const VOZUVICfgFileAbstractConnection *config = VOZUVICfgFileDomainRoute_getFirstAbstractConnection(dr);
        // Stream discovery gets listeners without a callback, which is why discovered() polls its
        // reader and does not wait for a notification.
        QEL_RoutingServiceStreamReaderListenerExt ignore{nullptr, nullptr};
        connection_ = plugin_->create_connection(plugin_->user_object, "app", "G", &ignore, &ignore, nullptr, 0,
                                                 &config->properties, &env_);
        return connection_;
    }

    // The stream reader of `topic`, registered under `typeName` (by default the type name of the
    // builtin topic's records).
    QEL_RoutingServiceStreamReaderExt *builtinReader(const char *topic, std::atomic<int> *wakeUps,
                                                     const char *typeName = nullptr)
    {
        // Anything other than the participant or subscription topic falls back to the publication
        // type name. A test that wants a mismatch passes `typeName` explicitly.
        if (typeName == nullptr) {
            typeName = std::strcmp(topic, DDS_PARTICIPANT_TOPIC_NAME) == 0    ? DDS_PARTICIPANT_TYPE_NAME
                       : std::strcmp(topic, DDS_SUBSCRIPTION_TOPIC_NAME) == 0 ? DDS_SUBSCRIPTION_TYPE_NAME
                                                                              : DDS_PUBLICATION_TYPE_NAME;
        }
        QEL_RoutingServiceStreamInfo info{};
        QEL_RoutingServiceStreamInfo_initialize(&info, DDS_BOOLEAN_FALSE, topic, typeName, 0, nullptr);
        // Each data notification adds one to the caller's counter. The lambda captures nothing so
        // that it converts to the listener's plain function pointer; the counter travels as the
        // listener data. It is atomic so that a callback on another thread can raise it while the
        // test reads it.
        QEL_RoutingServiceStreamReaderListenerExt listener{wakeUps, [](QEL_RoutingServiceStreamReaderExt *, void *data) {
                                                               ++*static_cast<std::atomic<int> *>(data);
                                                           }};
        // Clears what an earlier call left behind, so that an error message checked after a null
        // return belongs to this creation.
        QEL_RoutingServiceEnvironment_clear_error(&env_);
        QEL_RoutingServiceStreamReaderExt *r =
            connection_->create_stream_reader(connection_->user_object, nullptr, &info, nullptr, &listener, &env_);
        QEL_RoutingServiceStreamInfo_finalize(&info);
        // Refused inputs are not recorded, so TearDown deletes exactly those that exist. Whoever
        // deletes an input by hand must also remove it from `readers_`, or it would be deleted
        // twice.
        if (r != nullptr) readers_.push_back(r);
        return r;
    }

    // The publications (or, with `subscriptions`, the subscriptions) taken from `r`.
    static std::vector<Publication> take(QEL_RoutingServiceStreamReaderExt *r, bool subscriptions = false)
    {
        std::vector<Publication> out;
        QEL_RoutingServiceSample *samples = nullptr;
        QEL_RoutingServiceSampleInfo *infos = nullptr;
        // Starting at 0 means that a take which delivers nothing ends in an empty vector.
        int count = 0;
        QEL_RoutingServiceEnvironment env{};
        r->take(r->user_object, &samples, &infos, &count, &env);
        for (int i = 0; i < count; i++) {
            const auto *info = static_cast<const DDS_SampleInfo *>(infos[i]);
            // Samples are the platform's publication records; a disposal or unregistration
            // comes without one.
            const char *topic = nullptr;
            // The two record types are separate structs, so the untyped sample has to be cast to
            // the one that matches the input's topic. The caller states which it is through
            // `subscriptions`; nothing here checks it.
            if (subscriptions) {
                const auto *d = static_cast<const DDS_SubscriptionBuiltinTopicData *>(samples[i]);
                topic = d != nullptr ? d->topic_name : nullptr;
            } else {
                const auto *d = static_cast<const DDS_PublicationBuiltinTopicData *>(samples[i]);
                topic = d != nullptr ? d->topic_name : nullptr;
            }
            // The sample pointer and the valid-data flag must agree: a record with the flag, null
            // without it.
            EXPECT_EQ(samples[i] != nullptr, info->valid_data != 0);
            // The topic name is copied into a std::string here because the record belongs to the
            // loan returned below. A deleted writer, for example, shows up as an empty topic,
            // `valid` false and a state other than alive.
            out.push_back({topic != nullptr ? topic : "", info->valid_data != 0, info->instance_state});
        }
        r->return_loan(r->user_object, samples, infos, count, &env);
        return out;
    }

    // Takes until a taken publication satisfies `done` (true) or time is up; the topics of every
    // publication taken with data land in `seen`.
    template <typename Done>
    static bool takeUntil(QEL_RoutingServiceStreamReaderExt *r, std::set<std::string> &seen, Done done,
                          std::chrono::milliseconds timeout = 60000ms, bool subscriptions = false)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        bool found = false;
        while (!found && std::chrono::steady_clock::now() < deadline) {
            // The rest of a batch is still walked after a match, so `seen` holds every valid topic
            // taken up to then. Tests that assert a topic is absent from `seen` rely on this.
            for (const Publication &p : take(r, subscriptions)) {
                if (p.valid) seen.insert(p.topic);
                found = found || done(p);
            }
            // Pauses between empty or unsuitable batches; after a match, the loop ends without the
            // extra wait.
            if (!found) std::this_thread::sleep_for(10ms);
        }
        return found;
    }

    // Waits until the connection's stream discovery has announced `topic`.
    bool discovered(const std::string &topic)
    {
        // If the connection yields no discovery reader, the loop below is skipped and the result
        // is false at once, not after the 60 seconds.
        QEL_RoutingServiceStreamReaderExt *d = connection_->get_input_stream_discovery_reader(connection_->user_object, &env_);
        const auto deadline = std::chrono::steady_clock::now() + 60000ms;
        while (d != nullptr && std::chrono::steady_clock::now() < deadline) {
            QEL_RoutingServiceSample *samples = nullptr;
            QEL_RoutingServiceSampleInfo *infos = nullptr;
            int count = 0;
            QEL_RoutingServiceEnvironment env{};
            // Taking consumes the announcements: one that arrives while the test waits for another
            // topic is gone afterwards. Wait for topics in the order in which they were created.
            d->take(d->user_object, &samples, &infos, &count, &env);
            bool found = false;
            for (int i = 0; i < count; i++) {
                const auto *info = static_cast<const QEL_RoutingServiceStreamInfo *>(samples[i]);
                found = found || (info->stream_name != nullptr && topic == info->stream_name);
            }
            d->return_loan(d->user_object, samples, infos, count, &env);
            if (found) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // The adapter is given the address of this member, so it has to stay in place until the plugin
    // has been deleted.
    VOZUVIConcurrency concurrency_{};
    VOZUVIDdsAdapter *adapter_ = nullptr;
    QEL_RoutingServiceAdapterPluginExt *plugin_ = nullptr;
    QEL_RoutingServiceConnectionExt *connection_ = nullptr;
    // The inputs that still have to be deleted, in order of creation.
    std::vector<QEL_RoutingServiceStreamReaderExt *> readers_;
    QEL_RoutingServiceEnvironment env_{};
    QEL_RoutingServiceProperty service_{};
    VOZUVICfgFileParser *parser_ = nullptr;
    int domain_ = 0;
};

// Makes the predicate for takeUntil(). The topic is captured by copy, so the predicate does not
// depend on the argument's lifetime.
const auto alive = [](const std::string &topic) {
    return [topic](const Publication &p) { return p.valid && p.topic == topic && p.state == DDS_ALIVE_INSTANCE_STATE; };
};

// With enable_builtin_stream_readers the three cache readers exist as soon as the connection
// does and outlive the inputs on them; without it a cache reader exists only while its input does.
TEST_F(DdsBuiltinStreamReaderTest, CacheReadersExistFromConnectionCreationWhenEnabled)
{
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "enabled" : "on demand");
        // The second pass replaces the connection of the first. The old connection goes before the
        // parser whose configuration it was created from.
        if (connection_ != nullptr) {
            plugin_->delete_connection(plugin_->user_object, connection_, &env_);
            connection_ = nullptr;
        }
        VOZUVICfgFileParser_delete(parser_);
        parser_ = nullptr;
        ASSERT_NE(connect(enabled), nullptr) << env_.error_message;
        const VOZUVIDdsBuiltin &builtin = VOZUVIDdsConnection_fromTable(connection_)->builtin;
        // Checked before any input is made, so a reader found here can only have come with the
        // connection itself.
        for (DDS_DataReader *cacheReader : builtin.cacheReaders) {
            EXPECT_EQ(cacheReader != nullptr, enabled);
        }
        std::atomic<int> wakeUps{0};
        QEL_RoutingServiceStreamReaderExt *r = builtinReader(DDS_PUBLICATION_TOPIC_NAME, &wakeUps);
        ASSERT_NE(r, nullptr) << env_.error_message;
        // Slot 1 belongs to the publication topic. It must be filled in both modes while the input
        // exists.
        EXPECT_NE(builtin.cacheReaders[1], nullptr);
        connection_->delete_stream_reader(connection_->user_object, r, &env_);
        readers_.clear();
        // With the setting on, the cache reader outlives its input; on demand, it goes with the
        // input.
        EXPECT_EQ(builtin.cacheReaders[1] != nullptr, enabled);
    }
}

TEST_F(DdsBuiltinStreamReaderTest, LookingUpAnUnknownBuiltinReaderSaysItIsNotFound)
{
    ASSERT_NE(connect(false), nullptr) << env_.error_message;
    // The capture has to exist before the lookup, since that call is what logs the message.
    cfgtest::LogCapture log;
    VOZUVIDdsBuiltin *builtin = &VOZUVIDdsConnection_fromTable(connection_)->builtin;
    EXPECT_EQ(VOZUVIDdsBuiltin_lookUpDataReader(builtin, "NoSuchTopic"), nullptr);
    EXPECT_TRUE(log.contains("reader for built-in topic with name=NoSuchTopic not found")) << log.all();
}

TEST_F(DdsBuiltinStreamReaderTest, OnDemandInputReadsPublicationsDiscoveredAfterItsCreation)
{
    ASSERT_NE(connect(false), nullptr) << env_.error_message;
    Publisher publisher(domain_);
    ASSERT_NE(publisher.participant_, nullptr);
    const std::string before = testsupport::unique_topic_name("before"), after = testsupport::unique_topic_name("after");
    ASSERT_NE(publisher.writer(before), nullptr);
    // Without this wait, the announcement of `before` could arrive after the input is made, and
    // the later check that it was not replayed would mean nothing.
    ASSERT_TRUE(discovered(before));

    std::atomic<int> wakeUps{0};
    QEL_RoutingServiceStreamReaderExt *r = builtinReader(DDS_PUBLICATION_TOPIC_NAME, &wakeUps);
    ASSERT_NE(r, nullptr) << env_.error_message;
    EXPECT_EQ(VOZUVIDdsConnection_fromTable(connection_)->builtin.cacheReaders[1] != nullptr, true);
    DDS_DataWriter *w = publisher.writer(after);
    ASSERT_NE(w, nullptr);
    std::set<std::string> seen;
    ASSERT_TRUE(takeUntil(r, seen, alive(after)));
    EXPECT_EQ(seen.count(before), 0u); // discovered before the input existed: not replayed
    EXPECT_GT(wakeUps.load(), 0);

    // The writer goes: its publication instance leaves (disposed or without writers).
    publisher.deleteWriter(w);
    // A sample without data names no topic, so the predicate accepts any departed instance. That
    // is enough here, because `w` is the one writer deleted so far.
    EXPECT_TRUE(takeUntil(r, seen, [](const Publication &p) { return !p.valid && p.state != DDS_ALIVE_INSTANCE_STATE; }));

    // One input per builtin topic and connection; other builtin topics are separate.
    EXPECT_EQ(builtinReader(DDS_PUBLICATION_TOPIC_NAME, &wakeUps), nullptr);
    EXPECT_STREQ(env_.error_message, "create built-in StreamReader error");
    EXPECT_NE(builtinReader(DDS_SUBSCRIPTION_TOPIC_NAME, &wakeUps), nullptr);
    // The refused second attempt must not have displaced the first input: the lookup still returns
    // `r`.
    EXPECT_EQ(connection_->lookup_builtin_stream_reader(connection_->user_object, DDS_PUBLICATION_TOPIC_NAME, &env_), r);

    // Deleting the input deletes its cache reader; a new input starts empty and works again.
    connection_->delete_stream_reader(connection_->user_object, r, &env_);
    // `r` was the first input recorded, and the refused one was never added, so the front entry is
    // the one to drop. The subscription input stays for TearDown.
    readers_.erase(readers_.begin());
    EXPECT_EQ(VOZUVIDdsConnection_fromTable(connection_)->builtin.cacheReaders[1], nullptr);
    QEL_RoutingServiceStreamReaderExt *again = builtinReader(DDS_PUBLICATION_TOPIC_NAME, &wakeUps);
    ASSERT_NE(again, nullptr);
    const std::string third = testsupport::unique_topic_name("third");
    ASSERT_NE(publisher.writer(third), nullptr);
    // Emptied so that the last check covers just what the new input delivers: the old input had
    // already put `after` into the set.
    seen.clear();
    EXPECT_TRUE(takeUntil(again, seen, alive(third)));
    EXPECT_EQ(seen.count(after), 0u);
}

// A builtin topic's stream carries its records: it is read under the records' type name only,
// and that name reads no other topic (what takes the samples knows them for records by it).
TEST_F(DdsBuiltinStreamReaderTest, RecordTypeNamesBelongToTheirBuiltinTopics)
{
    ASSERT_NE(connect(false), nullptr) << env_.error_message;
    struct Case {
        const char *topic;
        const char *typeName;
    };
    const std::string ordinary = testsupport::unique_topic_name("ordinary");
    // The cases are a publication topic with the subscription type name, one with the type-code
    // name, a topic name used as a type name, and an ordinary topic with a record type name. Each
    // must be refused.
    for (const Case &c : std::vector<Case>{
             {DDS_PUBLICATION_TOPIC_NAME, DDS_SUBSCRIPTION_TYPE_NAME},
             {DDS_PUBLICATION_TOPIC_NAME, DDS_PUBLICATION_TYPE_CODE_NAME},
             {DDS_PARTICIPANT_TOPIC_NAME, DDS_PARTICIPANT_TOPIC_NAME},
             {ordinary.c_str(), DDS_PUBLICATION_TYPE_NAME}}) {
        SCOPED_TRACE(std::string(c.topic) + " as " + c.typeName);
        std::atomic<int> wakeUps{0};
        EXPECT_EQ(builtinReader(c.topic, &wakeUps, c.typeName), nullptr);
        // The error has to name the refused type, so that the reader of the log can see which name
        // was wrong.
        EXPECT_NE(std::strstr(env_.error_message, c.typeName), nullptr) << env_.error_message;
    }
    // Nothing was left behind: the right name still makes the reader.
    std::atomic<int> wakeUps{0};
    EXPECT_NE(builtinReader(DDS_PUBLICATION_TOPIC_NAME, &wakeUps), nullptr) << env_.error_message;
}

// Without stream discovery nothing else reads the participant's builtin endpoint readers: inputs
// on "DCPSPublication" and "DCPSSubscription" are served all the same, an endpoint's coming and
// its going, whether the cache reader is made with the input or with the connection.
TEST_F(DdsBuiltinStreamReaderTest, WithoutStreamDiscoveryEndpointInputsAreServed)
{
    struct Case {
        const char *topic;
        bool enabled;
    } cases[] = {{DDS_PUBLICATION_TOPIC_NAME, false},
                 {DDS_SUBSCRIPTION_TOPIC_NAME, false},
                 {DDS_PUBLICATION_TOPIC_NAME, true},
                 {DDS_SUBSCRIPTION_TOPIC_NAME, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.topic) + (c.enabled ? ", cache readers with the connection" : ", on demand"));
        // From the second case on, the previous connection is dismantled in the same order as in
        // TearDown, inputs first.
        if (connection_ != nullptr) {
            for (auto *r : readers_) connection_->delete_stream_reader(connection_->user_object, r, &env_);
            readers_.clear();
            plugin_->delete_connection(plugin_->user_object, connection_, &env_);
            connection_ = nullptr;
        }
        VOZUVICfgFileParser_delete(parser_);
        parser_ = nullptr;
        ASSERT_NE(connect(c.enabled, false), nullptr) << env_.error_message;
        // With discovery events off, the function pointer itself is null, so discovered() can't be
        // used in this test; it waits through takeUntil() on the input.
        EXPECT_EQ(connection_->get_input_stream_discovery_reader, nullptr);
        const bool subscriptions = std::strcmp(c.topic, DDS_SUBSCRIPTION_TOPIC_NAME) == 0;
        // Lives for one case. Its destructor removes the participant at the end of the iteration,
        // and each case uses a fresh topic name, so leftovers can't satisfy a later check.
        Publisher application(domain_);
        ASSERT_NE(application.participant_, nullptr);
        std::atomic<int> wakeUps{0};
        QEL_RoutingServiceStreamReaderExt *r = builtinReader(c.topic, &wakeUps);
        ASSERT_NE(r, nullptr) << env_.error_message;

        const std::string name = testsupport::unique_topic_name("undiscovered");
        DDS_DataWriter *w = subscriptions ? nullptr : application.writer(name);
        DDS_DataReader *reader = subscriptions ? application.reader(name) : nullptr;
        // Exactly one endpoint is made per case: a writer for a publication input, a reader for a
        // subscription input.
        ASSERT_TRUE(w != nullptr || reader != nullptr);
        std::set<std::string> seen;
        const bool came = takeUntil(r, seen, alive(name), 30000ms, subscriptions);
        EXPECT_TRUE(came);
        EXPECT_GT(wakeUps.load(), 0);
        // An endpoint that never appeared can't be seen leaving, so the case ends here without
        // another 30-second wait.
        if (!came) continue;
        if (subscriptions) {
            application.deleteReader(reader);
        } else {
            application.deleteWriter(w);
        }
        EXPECT_TRUE(takeUntil(
            r, seen, [](const Publication &p) { return !p.valid && p.state != DDS_ALIVE_INSTANCE_STATE; }, 30000ms,
            subscriptions));
    }
}

// The engine reads an input only when its listener says data is there: an input made over a
// cache reader that already holds earlier publications says so as it is made, since nothing
// about them arrives again (a recorder started next to running applications).
TEST_F(DdsBuiltinStreamReaderTest, WithBuiltinStreamReadersEnabledEarlierPublicationsAreKept)
{
    ASSERT_NE(connect(true), nullptr) << env_.error_message;
    Publisher publisher(domain_);
    const std::string early = testsupport::unique_topic_name("early");
    ASSERT_NE(publisher.writer(early), nullptr);
    // Makes sure the publication is known before the input is made; otherwise the input could
    // receive it as a new arrival and the test would not cover earlier ones.
    ASSERT_TRUE(discovered(early));
    std::atomic<int> wakeUps{0};
    QEL_RoutingServiceStreamReaderExt *r = builtinReader(DDS_PUBLICATION_TOPIC_NAME, &wakeUps);
    ASSERT_NE(r, nullptr) << env_.error_message;
    // Checked before the first take, because an engine that waits for the listener would otherwise
    // never read the records already held.
    EXPECT_GT(wakeUps.load(), 0);
    std::set<std::string> seen;
    EXPECT_TRUE(takeUntil(r, seen, alive(early)));
    // The participant topic is re-served too: the publishing participant is there.
    std::atomic<int> participantWakeUps{0};
    QEL_RoutingServiceStreamReaderExt *participants = builtinReader(DDS_PARTICIPANT_TOPIC_NAME, &participantWakeUps);
    ASSERT_NE(participants, nullptr);
    EXPECT_GT(participantWakeUps.load(), 0);
    QEL_RoutingServiceSample *samples = nullptr;
    QEL_RoutingServiceSampleInfo *infos = nullptr;
    int count = 0;
    // The connection's feed re-inserts the participant's record on its own thread: taken once there.
    const auto deadline = std::chrono::steady_clock::now() + 60000ms;
    for (;;) {
        participants->take(participants->user_object, &samples, &infos, &count, &env_);
        // Leaves the loop with the loan still open, since the records are examined below and
        // returned at the end of the test. Rounds that found nothing return their loan before the
        // pause.
        if (count > 0 || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        participants->return_loan(participants->user_object, samples, infos, count, &env_);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GE(count, 1);
    // The platform's participant records, keyed by the participant's GUID.
    for (int i = 0; i < count; i++) {
        const auto *d = static_cast<const DDS_ParticipantBuiltinTopicData *>(samples[i]);
        ASSERT_NE(d, nullptr);
        DDS_GUID_t guid;
        // Converts the record's key to its 16-byte GUID, which must equal the key hash of the
        // sample's instance handle. This ties each record to its instance.
        DDS_BuiltinTopicKey_to_guid(&d->key, &guid);
        EXPECT_EQ(std::memcmp(guid.value, static_cast<const DDS_SampleInfo *>(infos[i])->instance_handle.keyHash.value, 16),
                  0);
    }
    participants->return_loan(participants->user_object, samples, infos, count, &env_);
}

// The participant's service-request reader, when the participant has one, is a stream reader of
// the builtin object found by its topic name; requests whose instance has gone are dropped at
// once while live ones stay. Without one there is no such stream reader.
TEST(DdsBuiltinServiceRequestTest, LiveRequestsStayAndGoneOnesAreDropped)
{
    const int domain = testsupport::next_domain_id();
    DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
    DDS_DomainParticipant *p = DDS_DomainParticipantFactory_create_participant(factory, domain, nullptr, nullptr, 0);
    ASSERT_NE(p, nullptr);
    {
        // First the case of a participant without service-request endpoints. This object is
        // finalized before a second one is initialized on the same participant.
        VOZUVIDdsBuiltin none;
        ASSERT_TRUE(VOZUVIDdsBuiltin_initialize(&none, DDS_BOOLEAN_FALSE, "G", p));
        EXPECT_EQ(none.serviceRequestReader, nullptr);
        EXPECT_EQ(VOZUVIDdsBuiltin_lookUpStreamReader(&none, DDS_SERVICE_REQUEST_TOPIC_NAMEI), nullptr);
        VOZUVIDdsBuiltin_finalize(&none);
    }

    DDS_ExceptionCode_t ex;
    DDS_TypeCode *tc = DDS_TypeCodeFactory_create_struct_tc(DDS_TypeCodeFactory_get_instance(), "RequestTest::Request",
                                                            DDS_FINAL_EXTENSIBILITY, &ex);
    // The key makes each `id` an instance of its own, so disposing of one request leaves the other
    // alive.
    DDS_TypeCode_add_member(tc, "id", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long, DDS_TYPECODE_KEY_MEMBER, &ex);
    DDS_DynamicDataTypeSupport *support = DDS_DynamicDataTypeSupport_new(tc, nullptr);
    ASSERT_EQ(DDS_DynamicDataTypeSupport_register_type(support, p, "RequestTest::Request"), DDS_RETCODE_OK);
    // Needs the type registered just above. It has to run before the next initialize, which picks
    // up the reader that it creates.
    ASSERT_EQ(DDS_DomainParticipant_create_service_request_endpointsI(p, "RequestTest::Request"), DDS_RETCODE_OK);

    VOZUVIDdsBuiltin builtin;
    ASSERT_TRUE(VOZUVIDdsBuiltin_initialize(&builtin, DDS_BOOLEAN_FALSE, "G", p));
    ASSERT_NE(builtin.serviceRequestReader, nullptr);
    ASSERT_TRUE(VOZUVIDdsBuiltin_enable(&builtin));
    QEL_RoutingServiceStreamReaderExt *requests = VOZUVIDdsBuiltin_lookUpStreamReader(&builtin, DDS_SERVICE_REQUEST_TOPIC_NAMEI);
    // The lookup hands out the address of the table inside the builtin object's own reader, so the
    // pointer is good until finalize.
    ASSERT_EQ(requests, &builtin.serviceRequestReader->table);
    // The engine's routing processor asks for it by the standard name.
    EXPECT_EQ(VOZUVIDdsBuiltin_lookUpStreamReader(&builtin, "DCPSServiceRequest"), requests);

    // The test did not create this writer itself: it came with the service-request endpoints and
    // is found by topic name in the implicit publisher.
    DDS_DataWriter *w = DDS_Publisher_lookup_datawriter(DDS_DomainParticipant_get_implicit_publisher(p),
                                                        DDS_SERVICE_REQUEST_TOPIC_NAMEI);
    ASSERT_NE(w, nullptr);
    DDS_DynamicData *sample = DDS_DynamicData_new(tc, nullptr);
    // One sample object serves both writes. After the loop it still holds id 2, so the dispose
    // call below hits request 2 and leaves request 1 alive.
    for (DDS_Long id : {1, 2}) {
        DDS_DynamicData_set_long(sample, "id", 0, id);
        ASSERT_EQ(DDS_DataWriter_write_untypedI(w, sample, nullptr), DDS_RETCODE_OK);
    }
    ASSERT_EQ(DDS_DataWriter_dispose_untypedI(w, sample, nullptr), DDS_RETCODE_OK); // request 2 goes

    // Reading (not taking) leaves the live request in place for the next look.
    std::string seen;
    EXPECT_TRUE(testsupport::wait_until(
        [&] {
            QEL_RoutingServiceSample *samples = nullptr;
            QEL_RoutingServiceSampleInfo *infos = nullptr;
            int count = 0;
            QEL_RoutingServiceEnvironment env{};
            requests->read(requests->user_object, &samples, &infos, &count, &env);
            seen.clear();
            for (int i = 0; i < count; i++) {
                DDS_Long id = 0;
                const auto *info = static_cast<const DDS_SampleInfo *>(infos[i]);
                // The id is fetched only from samples with data; the others are noted as "-", so a
                // departed instance that is still delivered shows up in the string.
                if (info->valid_data) DDS_DynamicData_get_long(static_cast<DDS_DynamicData *>(samples[i]), &id, "id", 0);
                seen += (info->valid_data ? std::to_string(id) : std::string("-")) + " ";
            }
            requests->return_loan(requests->user_object, samples, infos, count, &env);
            // Exactly one live request may remain. Results such as "1 2 " or "1 - " mean that
            // request 2 has not been dropped yet, and the poll goes on for up to 20 seconds.
            return seen == "1 ";
        },
        20000))
        << "requests read: " << seen;

    // The builtin object is finalized while the participant still exists, and its reader pointer
    // must be null afterwards. Then the sample, the participant, the type support and finally the
    // type code go, each after whatever depends on it.
    VOZUVIDdsBuiltin_finalize(&builtin);
    EXPECT_EQ(builtin.serviceRequestReader, nullptr);
    DDS_DynamicData_delete(sample);
    DDS_DomainParticipant_delete_contained_entities(p);
    DDS_DomainParticipantFactory_delete_participant(factory, p);
    DDS_DynamicDataTypeSupport_delete(support);
    DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), tc, nullptr);
}

} // namespace
