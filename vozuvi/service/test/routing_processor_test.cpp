// The built-in routing processor and the processor wrapper: routing when one output fails, the
// query proxy on a platform without stream requests, and the wrapper's refusals.
#include "route_test_support.h"

namespace {

using route_test::kScripted;
using route_test::TopicRouteTest;

// Both samples are queued before the handler runs, and o1 and o2 are fed from the same input, so a
// failure on the first output has a chance to cost the second one its samples.
TEST_F(TopicRouteTest, AFailingOutputDoesNotKeepTheOthersFromTheSamples)
{
    // o1 writes through a transformation that refuses every sample; o2 is plain.
    scripted();
    makeRoute(port("input", "in", "c1", "S") +
              "<output name=\"o1\" connection=\"c2\"><stream_name>S1</stream_name><registered_type_name>A"
              "</registered_type_name><transformation plugin_name=\"L::S\"/></output>" +
              port("output", "o2", "c2", "S2"));
    // No session thread runs here, so the queued events are worked off only by process(), and the
    // run state is checked after it.
    ASSERT_TRUE(VOZUVITopicRoute_enable(route_));
    process();
    ASSERT_EQ(route_->processed.run, VOZUVI_TOPIC_ROUTE_STATE_RUNNING);
    // The transformation starts refusing only once the route is running, so the failure hits the
    // routing of samples and not the start of the route.
    scripted().transformError = true;

    engine_test::LogCapture log;
    ASSERT_EQ(vozuvi_test::publish(bus_, "S", "a"), 1);
    ASSERT_EQ(vozuvi_test::publish(bus_, "S", "b"), 1);
    process();
    // Taking empties the stream's written list: S2 gives a and b here, and the later check of S2
    // sees only c.
    EXPECT_TRUE(vozuvi_test::take_written(bus_, "S1").empty());
    EXPECT_EQ(vozuvi_test::take_written(bus_, "S2"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(log.contains("route data processing error")) << log.dump();
    // The error is reported, not fatal, and the route goes on routing.
    EXPECT_EQ(shutdowns_, 0);
    scripted().transformError = false;
    ASSERT_EQ(vozuvi_test::publish(bus_, "S", "c"), 1);
    process();
    // What o1 missed is not written later. After the transformation recovers, S1 holds c alone,
    // without a and b.
    EXPECT_EQ(vozuvi_test::take_written(bus_, "S1"), std::vector<std::string>{"c"});
    EXPECT_EQ(vozuvi_test::take_written(bus_, "S2"), std::vector<std::string>{"c"});
}

// The proxy is switched on, but no stream-request callbacks are put in place, so the route has to
// start and copy samples to both outputs without them.
TEST_F(TopicRouteTest, QueryProxyWithoutStreamRequestsRoutesLikeAPlainRoute)
{
    makeRoute("<topic_query_proxy><enabled>true</enabled></topic_query_proxy>" + port("input", "in", "c1", "S") +
              port("output", "o1", "c2", "S1") + port("output", "o2", "c2", "S2"));
    ASSERT_TRUE(VOZUVITopicRoute_enable(route_));
    process();
    ASSERT_EQ(route_->processed.run, VOZUVI_TOPIC_ROUTE_STATE_RUNNING);
    engine_test::LogCapture log;
    // A stream request arriving on an output is ignored without an error.
    QEL_RoutingServiceOutputStreamRequestStatus request{};
    // Service 1 is the one the proxy acts on in the tests with fake callbacks below, so here the
    // request is not passed over because of its service id.
    request.service_id = 1;
    ASSERT_TRUE(VOZUVITopicRoute_onOutputStreamRequestReceived(
            route_, static_cast<VOZUVIStreamWriter *>(route_->outputs.head->port), &request));
    ASSERT_EQ(vozuvi_test::publish(bus_, "S", "q"), 1);
    process();
    EXPECT_EQ(vozuvi_test::take_written(bus_, "S1"), std::vector<std::string>{"q"});
    EXPECT_EQ(vozuvi_test::take_written(bus_, "S2"), std::vector<std::string>{"q"});
    EXPECT_FALSE(log.contains("Processor error")) << log.dump();
}

TEST_F(TopicRouteTest, RouteWithoutProcessorElementUsesTheBuiltinProcessor)
{
    // The body has neither a processor element nor an output. The plug-in name checked below can
    // therefore only come from the route's own default.
    makeRoute(port("input", "in", "c1", "S"));
    ASSERT_NE(route_->processor, nullptr);
    EXPECT_STREQ(route_->processor->pluginName, VOZUVI_ROUTING_PROCESSOR_PLUGIN_NAME);
}

TEST_F(TopicRouteTest, ProcessorNamingANonProcessorPluginFailsTheRoute)
{
    // The adapter table registered under a processor name has the adapter's init number.
    VOZUVIPlugin *wrong = VOZUVIPlugin_newStatic(nullptr, adapter_, "L::Q", &context_);
    ASSERT_NE(wrong, nullptr);
    ASSERT_TRUE(VOZUVIPluginManager_addPlugin(context_.pluginManager, wrong));
    // The table belongs to the fixture and is only lent to this plug-in record, so the record is
    // marked as not owning it.
    VOZUVIPlugin_setOwnsInstance(wrong, DDS_BOOLEAN_FALSE);
    // The configuration is loaded without makeRoute(), which asserts that the route is created.
    // The creation expected to fail is called directly below, and route_ stays null, so TearDown
    // has no route to delete.
    VOZUVICfgFileTopicRoute *cfg =
            loadRoute(port("input", "in", "c1", "S") + "<processor plugin_name=\"L::Q\"/>",
                      "");
    if (cfg == nullptr) {
        GTEST_SKIP() << "the configuration refuses an unknown processor plug-in name";
    }
    // The capture opens after loading, so the messages checked below come from creating the route
    // and not from parsing its configuration.
    engine_test::LogCapture log;
    EXPECT_EQ(VOZUVITopicRoute_new(&session_, cfg, &context_), nullptr);
    EXPECT_TRUE(log.contains("ProcessorPlugin (invalid init number)")) << log.dump();
    EXPECT_TRUE(log.contains("VOZUVIProcessor")) << log.dump();
    // Nothing of the failed route is left on the bus.
    EXPECT_EQ(vozuvi_test::reader_count(bus_, "S"), 0);
}

// The processor is created when the route is enabled, not when the route object is made, so the
// null result shows up as a failed enable on a route that already exists.
TEST_F(TopicRouteTest, CreateProcessorReturningNullFailsTheEnable)
{
    makeRoute(port("input", "in", "c1", "S") + kScripted);
    processor_.createNull = true;
    EXPECT_FALSE(VOZUVITopicRoute_enable(route_));
    // The scripted callback returns null and leaves the environment untouched, so this text is
    // supplied by the wrapper.
    EXPECT_STREQ(route_->processor->env.error_message, "Function returned NULL");
    EXPECT_FALSE(VOZUVITopicRoute_isEnabled(route_));
    processor_.createNull = false;
    // A failed enable leaves the route usable: once the callback returns a processor, the same
    // route object can be enabled without being rebuilt.
    EXPECT_TRUE(VOZUVITopicRoute_enable(route_));
}

TEST_F(TopicRouteTest, UpdateOfAProcessorWithoutUpdateIsRefusedAndKeepsTheProperties)
{
    // The scripted processor fills in only its event callback and user object, so its update slot
    // is null, which is the case this test needs.
    makeRoute(port("input", "in", "c1", "S") + "<processor plugin_name=\"L::P\"><property><value><element><name>k"
              "</name><value>v1</value></element></value></property></processor>");
    ASSERT_TRUE(VOZUVITopicRoute_enable(route_));
    VOZUVICfgFileProcessor *current = route_->processor->configuration;
    ASSERT_NE(current, nullptr);
    // Value initialisation leaves pluginName null, so the first refusal is due to the absent
    // update callback and not to a changed name.
    VOZUVICfgFileProcessor update{};
    QEL_RoutingServiceProperties_initialize(&update.properties);
    ASSERT_TRUE(QEL_RoutingServiceProperties_add(&update.properties, "k", "v2"));
    engine_test::LogCapture log;
    EXPECT_FALSE(VOZUVIProcessor_update(route_->processor, &update));
    EXPECT_TRUE(log.contains("update not defined")) << log.dump();
    // The lookup goes through the configuration pointer taken before the update, and v1 shows that
    // the refused v2 was not merged into it.
    EXPECT_STREQ(QEL_RoutingServiceProperties_lookup_property(&current->properties, "k"), "v1");
    // Another plug-in name is refused before anything else.
    char other[] = "L::Other";
    update.pluginName = other;
    EXPECT_FALSE(VOZUVIProcessor_update(route_->processor, &update));
    EXPECT_TRUE(log.contains("changing the plug-in type is not allowed")) << log.dump();
    update.pluginName = nullptr;
    // The test filled these properties itself and still holds them after both refusals, so it
    // releases them here.
    QEL_RoutingServiceProperties_finalize(&update.properties);
}

}  // namespace

namespace {

// A connection's service-request reader and an input's stream-request slots, played by the test
// (the platform has no stream requests of its own).
struct FakeStreamRequests {
    // The callbacks are plain function pointers that ignore their user argument, so their state
    // has to be static. It outlives a single test, which is why each user calls reset() first.
    static inline QEL_RoutingServiceStreamReaderExt reader{};
    static inline QEL_RoutingServiceStreamRequest request{};
    static inline DDS_SampleInfo info{};
    static inline int creates = 0;
    static inline int deletes = 0;
    static inline bool failRead = false;  // the next reads record an error after handing out the request
    static inline int loansReturned = 0;
    static inline DDS_Long lastDeletedService = -1;

    static void reset()
    {
        reader = QEL_RoutingServiceStreamReaderExt{};
        // Every read hands out the same request and info whatever the selector asks for, so a test
        // steers the outcome by changing those two objects. The arrays are static because the
        // caller goes on using them after the callback returns, until it gives back the loan.
        reader.read_with_selector = [](void *, QEL_RoutingServiceSample **samples, QEL_RoutingServiceSampleInfo **infos,
                                       int *count, const QEL_RoutingServiceSelectorState *,
                                       QEL_RoutingServiceEnvironment *env) {
            static QEL_RoutingServiceSample s[1];
            static QEL_RoutingServiceSampleInfo i[1];
            s[0] = &request;
            i[0] = &info;
            *samples = s;
            *infos = i;
            *count = 1;
            // The error is set after the outputs are filled, so a failed read still leaves the
            // caller with a loan of one sample to return.
            if (failRead) {
                QEL_RoutingServiceEnvironment_set_error(env, "read refused");
            }
        };
        // This adds up samples, not calls. As each read lends one sample, the total equals the
        // number of reads given back.
        reader.return_loan = [](void *, QEL_RoutingServiceSample *, QEL_RoutingServiceSampleInfo *, int count,
                                QEL_RoutingServiceEnvironment *) { loansReturned += count; };
        request = QEL_RoutingServiceStreamRequest{};
        request.service_id = 1;
        info = DDS_SampleInfo{};
        info.instance_state = DDS_ALIVE_INSTANCE_STATE;
        creates = 0;
        deletes = 0;
        failRead = false;
        loansReturned = 0;
    }
    static QEL_RoutingServiceStreamReaderExt *lookup(void *, const char *topic, QEL_RoutingServiceEnvironment *)
    {
        return std::string(topic) == "DCPSServiceRequest" ? &reader : nullptr;
    }
    static void create(void *, QEL_RoutingServiceStreamRequest *r, const DDS_SampleInfo *, QEL_RoutingServiceEnvironment *)
    {
        // The running number goes into the first octet of the GUID, so the first proxied request
        // gets 1 and the second 2, and the two differ.
        r->request_guid[0] = (DDS_Octet)++creates;
    }
    static void remove(void *, DDS_Long serviceId, const DDS_GUID_t *, QEL_RoutingServiceEnvironment *)
    {
        ++deletes;
        lastDeletedService = serviceId;
    }
};

// Requests arrive at the output on c2 and are repeated on the input's reader on c1, so the lookup
// is faked on one connection and the create and delete slots on the other.
TEST_F(TopicRouteTest, ProxiedStreamRequestsFollowTheirRequestAndTheirInput)
{
    FakeStreamRequests::reset();
    makeRoute("<topic_query_proxy><enabled>true</enabled></topic_query_proxy>" + port("input", "in", "c1", "S") +
              port("output", "out", "c2", "S1"));
    // The lookup is replaced before the route is enabled, so it is in place whenever the route
    // first asks for the service-request reader.
    for (VOZUVISessionAdapterInfo *a = session_.adapterHead; a != nullptr; a = a->next) {
        if (std::string(a->connectionName) == "c2") {
            a->connection->adapterConnection->lookup_builtin_stream_reader = FakeStreamRequests::lookup;
        }
    }
    ASSERT_TRUE(VOZUVITopicRoute_enable(route_));
    process();
    ASSERT_EQ(route_->processed.run, VOZUVI_TOPIC_ROUTE_STATE_RUNNING);
    auto *reader = static_cast<VOZUVIStreamReader *>(route_->inputs.head->port);
    reader->adapterReader->create_stream_request = FakeStreamRequests::create;
    reader->adapterReader->delete_stream_request = FakeStreamRequests::remove;
    auto *writer = static_cast<VOZUVIStreamWriter *>(route_->outputs.head->port);

    QEL_RoutingServiceOutputStreamRequestStatus status{};
    status.service_id = 1;
    status.instance_handle = 7;
    ASSERT_TRUE(VOZUVITopicRoute_onOutputStreamRequestReceived(route_, writer, &status));
    process();
    EXPECT_EQ(FakeStreamRequests::creates, 1);

    // Another service's request is not proxied.
    status.service_id = 2;
    // The fake reader would still hand out a request for service 1, so it is the id in the status
    // that keeps this one from being proxied.
    ASSERT_TRUE(VOZUVITopicRoute_onOutputStreamRequestReceived(route_, writer, &status));
    process();
    EXPECT_EQ(FakeStreamRequests::creates, 1);

    // Disposing the request deletes what was proxied for it, once.
    status.service_id = 1;
    // The status passed in stays the same as for the live request. The change is seen only through
    // the info that the next read hands out.
    FakeStreamRequests::info.instance_state = 2;
    ASSERT_TRUE(VOZUVITopicRoute_onOutputStreamRequestReceived(route_, writer, &status));
    process();
    EXPECT_EQ(FakeStreamRequests::deletes, 1);
    EXPECT_EQ(FakeStreamRequests::lastDeletedService, 1);
    engine_test::LogCapture log;
    // The first disposal removed the record, so this one finds nothing to delete. It is logged,
    // yet the call still succeeds and the count stays at 1.
    ASSERT_TRUE(VOZUVITopicRoute_onOutputStreamRequestReceived(route_, writer, &status));
    process();
    EXPECT_EQ(FakeStreamRequests::deletes, 1);
    EXPECT_TRUE(log.contains("no record found for disposed stream query")) << log.dump();

    // A live request again; disabling the route takes its proxied request down with the input.
    FakeStreamRequests::info.instance_state = DDS_ALIVE_INSTANCE_STATE;
    // With the old record gone, the same instance handle counts as a new request, which brings
    // creates from 1 to 2.
    ASSERT_TRUE(VOZUVITopicRoute_onOutputStreamRequestReceived(route_, writer, &status));
    process();
    EXPECT_EQ(FakeStreamRequests::creates, 2);
    ASSERT_TRUE(VOZUVITopicRoute_disable(route_));
    // No process() comes between, so the delete happens inside the disable call itself: one from
    // the disposal plus this one makes 2.
    EXPECT_EQ(FakeStreamRequests::deletes, 2);
}

// A read of a service request that fails proxies nothing and gives back what it handed out, and
// the next read is proxied as before.
TEST_F(TopicRouteTest, AFailedReadOfAStreamRequestGivesItsLoanBack)
{
    FakeStreamRequests::reset();
    makeRoute("<topic_query_proxy><enabled>true</enabled></topic_query_proxy>" + port("input", "in", "c1", "S") +
              port("output", "out", "c2", "S1"));
    for (VOZUVISessionAdapterInfo *a = session_.adapterHead; a != nullptr; a = a->next) {
        if (std::string(a->connectionName) == "c2") {
            a->connection->adapterConnection->lookup_builtin_stream_reader = FakeStreamRequests::lookup;
        }
    }
    ASSERT_TRUE(VOZUVITopicRoute_enable(route_));
    process();
    auto *reader = static_cast<VOZUVIStreamReader *>(route_->inputs.head->port);
    reader->adapterReader->create_stream_request = FakeStreamRequests::create;
    reader->adapterReader->delete_stream_request = FakeStreamRequests::remove;
    auto *writer = static_cast<VOZUVIStreamWriter *>(route_->outputs.head->port);
    QEL_RoutingServiceOutputStreamRequestStatus status{};
    status.service_id = 1;
    status.instance_handle = 7;

    FakeStreamRequests::failRead = true;
    {
        // The inner scope ends the capture before the retry. The result of the notification is not
        // checked here; the log and the counters decide.
        engine_test::LogCapture log;
        VOZUVITopicRoute_onOutputStreamRequestReceived(route_, writer, &status);
        process();
        EXPECT_TRUE(log.contains("read service request instance")) << log.dump();
    }
    EXPECT_EQ(FakeStreamRequests::creates, 0);
    EXPECT_EQ(FakeStreamRequests::loansReturned, 1);

    FakeStreamRequests::failRead = false;
    // The same status is sent again, so the failed read must not have left a record that blocks
    // it. Two loans are then back, one from each read.
    ASSERT_TRUE(VOZUVITopicRoute_onOutputStreamRequestReceived(route_, writer, &status));
    process();
    EXPECT_EQ(FakeStreamRequests::creates, 1);
    EXPECT_EQ(FakeStreamRequests::loansReturned, 2);
    ASSERT_TRUE(VOZUVITopicRoute_disable(route_));
}

}  // namespace
