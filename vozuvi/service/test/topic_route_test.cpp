// Topic routes with their event handling and the built-in routing processor, over hand-built
// loopback connections and a session that is not started: the test plays the session thread by
// running the route's condition handler itself.
#include "route_test_support.h"

namespace {

using route_test::kScripted;
using route_test::TopicRouteTest;

// The samples are published before a single round of handling, so the order checks cover a batch
// of three and not three separate deliveries.
TEST_F(TopicRouteTest, BuiltinProcessorDeliversEverySampleToBothOutputsInTakeOrder)
{
    makeRoute(port("input", "in", "c1", "S") + port("output", "o1", "c2", "S1") + port("output", "o2", "c2", "S2"));
    ASSERT_TRUE(VOZUVITopicRoute_enable(route_));
    // Enabling only makes the start events pending; the processor sees them once the condition
    // handler runs.
    process();
    // The processed states are those the handler has really carried out, so they show a finished
    // start and not just a requested one.
    EXPECT_EQ(route_->processed.start, VOZUVI_TOPIC_ROUTE_STATE_STARTED);
    EXPECT_EQ(route_->processed.run, VOZUVI_TOPIC_ROUTE_STATE_RUNNING);

    for (const char *s : {"s1", "s2", "s3"}) {
        ASSERT_EQ(vozuvi_test::publish(bus_, "S", s), 1);
    }
    process();
    const std::vector<std::string> expected{"s1", "s2", "s3"};
    EXPECT_EQ(vozuvi_test::take_written(bus_, "S1"), expected);
    EXPECT_EQ(vozuvi_test::take_written(bus_, "S2"), expected);
}

// The samples must survive a handler run that ignores them: they stay in the input until the
// periodic action lets the built-in processor take both, in publication order.
TEST_F(TopicRouteTest, PeriodicActionRoutesDataLikeDataOnInputs)
{
    // Without data events only the periodic action moves the samples.
    makeRoute("<enable_data_on_inputs>false</enable_data_on_inputs>" + port("input", "in", "c1", "S") +
              port("output", "o1", "c2", "S1"));
    ASSERT_TRUE(VOZUVITopicRoute_enable(route_));
    process();
    ASSERT_EQ(vozuvi_test::publish(bus_, "S", "a"), 1);
    ASSERT_EQ(vozuvi_test::publish(bus_, "S", "b"), 1);
    process();
    // With data events off, publishing "a" and "b" leaves nothing for the processor to do, so this
    // run must not forward them.
    EXPECT_TRUE(vozuvi_test::take_written(bus_, "S1").empty());
    ASSERT_TRUE(VOZUVITopicRoute_firePeriodicAction(route_));
    process();
    EXPECT_EQ(vozuvi_test::take_written(bus_, "S1"), (std::vector<std::string>{"a", "b"}));
}

// Data notifications carry no count. Any number of them before the handler runs merge into one
// pending event, so the processor has to take everything that is available when it is called.
TEST_F(TopicRouteTest, TenDataNotificationsBetweenHandlerCallsGiveOneDataOnInputsCall)
{
    makeRoute(port("input", "in", "c1", "S") + port("output", "o1", "c2", "S1") + kScripted);
    ASSERT_TRUE(VOZUVITopicRoute_enable(route_));
    process();
    // The events of enabling and starting are dropped here so that the comparison below sees
    // nothing but what the data causes.
    processor_.events.clear();
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(vozuvi_test::publish(bus_, "S", "x" + std::to_string(i)), 1);
    }
    process();
    EXPECT_EQ(processor_.events, std::vector<std::string>{"DATA_ON_INPUTS"});
    // One event for ten samples is correct only if that one call took all ten; a processor that
    // takes one sample per event would leave nine behind.
    EXPECT_EQ(processor_.samplesTaken, 10);
}

TEST_F(TopicRouteTest, WithoutDataOnInputsTheProcessorGetsPeriodicAndWakeupButNeverData)
{
    makeRoute("<enable_data_on_inputs>false</enable_data_on_inputs>" + port("input", "in", "c1", "S") + kScripted);
    ASSERT_TRUE(VOZUVITopicRoute_enable(route_));
    process();
    processor_.events.clear();
    // The sample is really in the input while the other two events are handled, so the missing
    // DATA_ON_INPUTS is due to the setting and not to a lack of data.
    ASSERT_EQ(vozuvi_test::publish(bus_, "S", "a"), 1);
    ASSERT_TRUE(VOZUVITopicRoute_firePeriodicAction(route_));
    ASSERT_TRUE(QEL_RoutingServiceRoute_wakeup_route(route_->routeHandle));
    process();
    EXPECT_EQ(processor_.events, (std::vector<std::string>{"PERODIC_ACTION", "WAKEUP"}));
}

// With no port to wait for, nothing holds the route back, and it starts and runs at the first
// handling.
TEST_F(TopicRouteTest, RouteWithoutPortsGoesStartedThenRunning)
{
    makeRoute(kScripted);
    ASSERT_TRUE(VOZUVITopicRoute_enable(route_));
    process();
    EXPECT_EQ(processor_.events, (std::vector<std::string>{"ROUTE_STARTED", "ROUTE_RUNNING"}));
    // Enabling again changes nothing; run and pause of a disabled route are refused.
    ASSERT_TRUE(VOZUVITopicRoute_enable(route_));
    process();
    EXPECT_EQ(processor_.events.size(), 2u);
    // Disabling delivers its events itself: ROUTE_PAUSED and ROUTE_STOPPED are checked with no
    // process() in between. It takes the states back in reverse order, run before start.
    ASSERT_TRUE(VOZUVITopicRoute_disable(route_));
    EXPECT_EQ(processor_.events, (std::vector<std::string>{"ROUTE_STARTED", "ROUTE_RUNNING", "ROUTE_PAUSED",
                                                          "ROUTE_STOPPED"}));
    // The refusal comes from the route's own functions. The bare state table further down does
    // accept RUN on a disabled triple, so it cannot be relied on for this check.
    EXPECT_FALSE(VOZUVITopicRoute_run(route_));
    EXPECT_FALSE(VOZUVITopicRoute_pause(route_));
}

// An input that waits for a discovered publication holds back the whole route, even though the
// output is already up. When the publication goes away, the processor must be paused and stopped
// before it loses the input, since it may use the input until then.
TEST_F(TopicRouteTest, DomainMatchInputWaitsForItsPublicationAndStopsTheRouteBeforeItsDisable)
{
    makeRoute(port("input", "in", "c1", "S", "ON_DOMAIN_MATCH") + port("output", "out", "c2", "S1") + kScripted);
    ASSERT_TRUE(VOZUVITopicRoute_enable(route_));
    process();
    // Only the output is up; the route waits for the input's publication.
    EXPECT_EQ(processor_.events, std::vector<std::string>{"OUTPUT_ENABLED out"});
    EXPECT_EQ(vozuvi_test::reader_count(bus_, "S"), 0);

    // A publication on the other connection does not match.
    announce("c2", "S", false);
    process();
    EXPECT_EQ(processor_.events.size(), 1u);

    announce("c1", "S", false);
    process();
    EXPECT_EQ(processor_.events, (std::vector<std::string>{"OUTPUT_ENABLED out", "INPUT_ENABLED in 0", "ROUTE_STARTED",
                                                          "ROUTE_RUNNING"}));
    EXPECT_EQ(vozuvi_test::reader_count(bus_, "S"), 1);

    // Only the order of the way down matters from here on, so the events of the way up are
    // cleared.
    processor_.events.clear();
    // With true as its last argument the announcement withdraws the stream, which undoes what the
    // earlier one with false brought about.
    announce("c1", "S", true);
    process();
    // The input's name is read through its handle during INPUT_DISABLED: still valid then.
    EXPECT_EQ(processor_.events, (std::vector<std::string>{"ROUTE_PAUSED", "ROUTE_STOPPED", "INPUT_DISABLED in 0"}));
    EXPECT_EQ(vozuvi_test::reader_count(bus_, "S"), 0);
    // Nobody called disable: losing the publication is enough to stop the route.
    EXPECT_EQ(route_->processed.start, VOZUVI_TOPIC_ROUTE_STATE_STOPPED);
}

// The processor may reject a port in its INPUT_ENABLED event. The route then has to undo the
// creation completely, with no reader left and the port inactive, because a later update can try
// again only from a clean state.
TEST_F(TopicRouteTest, ProcessorErrorOnInputEnabledDeletesTheReaderAndTheNextUpdateRetries)
{
    makeRoute(port("input", "in", "c1", "S") + kScripted);
    processor_.failKind = QEL_ROUTING_SERVICE_ROUTE_EVENT_INPUT_ENABLED;
    // One failure only: the first INPUT_ENABLED is refused and the second is accepted.
    processor_.failCount = 1;
    ASSERT_TRUE(VOZUVITopicRoute_enable(route_));
    process();
    EXPECT_EQ(processor_.events, std::vector<std::string>{"INPUT_ENABLED in 0"});
    EXPECT_EQ(vozuvi_test::reader_count(bus_, "S"), 0);
    EXPECT_EQ(route_->inputs.head->active, 0);
    // The input is missing again after the refusal, so the route must not have started.
    EXPECT_NE(route_->processed.start, VOZUVI_TOPIC_ROUTE_STATE_STARTED);

    // Nothing retries by itself in this test; the state update is what makes the route ask for its
    // missing ports again.
    ASSERT_TRUE(VOZUVITopicRoute_updateStateI(route_, DDS_BOOLEAN_FALSE));
    process();
    // The list was not cleared, so INPUT_ENABLED appears twice, first for the refused attempt and
    // then for the accepted one. No INPUT_DISABLED stands between them, as the processor never
    // accepted the first.
    EXPECT_EQ(processor_.events, (std::vector<std::string>{"INPUT_ENABLED in 0", "INPUT_ENABLED in 0", "ROUTE_STARTED",
                                                          "ROUTE_RUNNING"}));
    EXPECT_EQ(vozuvi_test::reader_count(bus_, "S"), 1);
    EXPECT_EQ(route_->inputs.head->active, 1);
}

TEST_F(TopicRouteTest, FatalProcessorErrorCallsTheShutdownHookOncePerFailingEvent)
{
    makeRoute(port("input", "in", "c1", "S") + kScripted);
    processor_.failKind = QEL_ROUTING_SERVICE_ROUTE_EVENT_DATA_ON_INPUTS;
    processor_.fatal = true;
    ASSERT_TRUE(VOZUVITopicRoute_enable(route_));
    process();
    // Enabling and starting raise other events than the failing one, so the hook must still be
    // untouched here.
    ASSERT_EQ(shutdowns_, 0);
    // Two samples per round tell events from samples: their notifications merge into one
    // DATA_ON_INPUTS, so round 1 ends with one shutdown call and not two, and six samples end with
    // three.
    for (int round = 1; round <= 3; ++round) {
        ASSERT_EQ(vozuvi_test::publish(bus_, "S", "a"), 1);
        ASSERT_EQ(vozuvi_test::publish(bus_, "S", "b"), 1);
        process();
        EXPECT_EQ(shutdowns_, round);
    }
}

// Disabling is all or nothing from the caller's view. If the processor refuses INPUT_DISABLED, the
// reader stays, the call returns false and the route still counts as enabled, so the caller can
// simply call disable again.
TEST_F(TopicRouteTest, DisablingARouteWhosePortsCannotBeDisabledFailsAndLeavesItEnabled)
{
    makeRoute(port("input", "in", "c1", "S") + kScripted);
    ASSERT_TRUE(VOZUVITopicRoute_enable(route_));
    process();
    processor_.failKind = QEL_ROUTING_SERVICE_ROUTE_EVENT_INPUT_DISABLED;
    // A single refusal is enough: the first disable below meets it, the second does not.
    processor_.failCount = 1;
    engine_test::LogCapture log;
    EXPECT_FALSE(VOZUVITopicRoute_disable(route_));
    EXPECT_TRUE(log.contains("inputs still enabled")) << log.dump();
    EXPECT_TRUE(VOZUVITopicRoute_isEnabled(route_));
    EXPECT_EQ(vozuvi_test::reader_count(bus_, "S"), 1);
    // The processor accepts the next time: the route disables and the reader goes.
    EXPECT_TRUE(VOZUVITopicRoute_disable(route_));
    EXPECT_FALSE(VOZUVITopicRoute_isEnabled(route_));
    EXPECT_EQ(vozuvi_test::reader_count(bus_, "S"), 0);
}

// A disabled route must be fully reusable. The writer goes with the disable, and the second enable
// has to build up the ports and the routing anew.
TEST_F(TopicRouteTest, DisableAndEnableAgainCreatesANewProcessorAndRestarts)
{
    makeRoute(port("input", "in", "c1", "S") + port("output", "out", "c2", "S1"));
    ASSERT_TRUE(VOZUVITopicRoute_enable(route_));
    process();
    ASSERT_TRUE(VOZUVITopicRoute_disable(route_));
    EXPECT_EQ(vozuvi_test::writer_count(bus_, "S1"), 0);
    ASSERT_TRUE(VOZUVITopicRoute_enable(route_));
    process();
    // This sample is published only after the second enable, so its arrival at S1 proves that the
    // new ports are connected.
    ASSERT_EQ(vozuvi_test::publish(bus_, "S", "again"), 1);
    process();
    EXPECT_EQ(vozuvi_test::take_written(bus_, "S1"), std::vector<std::string>{"again"});
}

// This checks the transition function alone, on plain triples and without a route. In each triple
// enable is 0 or 1, start is 2 or 3 and run is 4 or 5, where the lower value is the enabled,
// started or running one.
TEST(TopicRouteState, TransitionTableKeepsEachVariableInItsCategory)
{
    struct Case {
        VOZUVITopicRouteStateOperation op;
        VOZUVITopicRouteStateTriple from;
        VOZUVITopicRouteStateTriple to;
    };
    // Going down takes the dependent states along: STOP turns {0, 2, 4} into {0, 3, 5}, and
    // DISABLE turns it into {1, 3, 5}. Going up changes one variable only and does not check the
    // others: RUN on {1, 3, 5} gives {1, 3, 4}, running though disabled and stopped. Callers have
    // to check whether an operation is allowed before they apply it.
    const Case cases[] = {
        {VOZUVI_TOPIC_ROUTE_OPERATION_ENABLE, {1, 3, 5}, {0, 3, 5}},
        {VOZUVI_TOPIC_ROUTE_OPERATION_START, {0, 3, 5}, {0, 2, 5}},
        {VOZUVI_TOPIC_ROUTE_OPERATION_RUN, {0, 2, 5}, {0, 2, 4}},
        {VOZUVI_TOPIC_ROUTE_OPERATION_STOP, {0, 2, 4}, {0, 3, 5}},
        {VOZUVI_TOPIC_ROUTE_OPERATION_PAUSE, {0, 2, 4}, {0, 2, 5}},
        {VOZUVI_TOPIC_ROUTE_OPERATION_DISABLE, {0, 2, 4}, {1, 3, 5}},
        {VOZUVI_TOPIC_ROUTE_OPERATION_START, {1, 3, 5}, {1, 2, 5}},
        {VOZUVI_TOPIC_ROUTE_OPERATION_RUN, {1, 3, 5}, {1, 3, 4}},
    };
    for (const Case &c : cases) {
        VOZUVITopicRouteStateTriple t = c.from;
        VOZUVITopicRouteStateTriple_apply(&t, c.op);
        // The operation is printed with a mismatch because the loop would otherwise not tell which
        // row failed.
        EXPECT_EQ(t.enable, c.to.enable) << c.op;
        EXPECT_EQ(t.start, c.to.start) << c.op;
        EXPECT_EQ(t.run, c.to.run) << c.op;
    }
}

}  // namespace

namespace {

using route_test::TopicRouteTest;

// A route made from an auto route rule gets a configuration element of its own in the parser's
// tree. Deleting the route must remove that element again, or the tree would grow with each stream
// that comes and goes, but it must leave the rule in place for later streams.
TEST_F(TopicRouteTest, FinalizingAGeneratedRouteDeletesItsConfigurationElement)
{
    ASSERT_TRUE(load("<auto_route name=\"ar\"><input name=\"in\" connection=\"c1\"/><output name=\"out\" "
                     "connection=\"c2\"/></auto_route>\n",
                     ports_test::kTypes, ports_test::kRegisterA));
    auto *rule = object<VOZUVICfgFileAutoTopicRoute>("rs::dr::s::ar");
    ASSERT_NE(rule, nullptr);
    // Creating the configuration adds an element to the parser's tree, so the tree's mutex is held
    // around the call.
    ASSERT_EQ(QELOsapiSemaphore_take(parser_->domMutex, nullptr), QEL_OSAPI_SEMAPHORE_STATUS_OK);
    VOZUVICfgFileTopicRoute *cfg = VOZUVICfgFileAutoTopicRoute_createTopicRouteConfiguration(rule, "S", "A");
    // The mutex is given back before cfg is checked, because a failing assertion leaves the test
    // at once and would otherwise keep it locked.
    ASSERT_TRUE(QELOsapiSemaphore_give(parser_->domMutex));
    ASSERT_NE(cfg, nullptr);
    ASSERT_TRUE(cfg->generated);
    // The path is copied into a string now: cfg and its name are gone after the route is deleted,
    // when the path is looked up again.
    const std::string path = std::string("rs::dr::s::") + cfg->parent.name;
    ASSERT_NE(find(path), nullptr);

    // The route is built directly from the generated element here, as makeRoute takes XML text
    // instead.
    route_ = VOZUVITopicRoute_new(&session_, cfg, &context_);
    ASSERT_NE(route_, nullptr);
    ASSERT_TRUE(VOZUVITopicRoute_enable(route_));
    process();
    EXPECT_EQ(vozuvi_test::reader_count(bus_, "S"), 1);
    ASSERT_TRUE(VOZUVITopicRoute_delete(route_));
    // The pointer dangles after the delete, so the fixture's member must not keep it.
    route_ = nullptr;
    EXPECT_EQ(find(path), nullptr);
    EXPECT_EQ(vozuvi_test::reader_count(bus_, "S"), 0);
    // The rule itself stays.
    EXPECT_NE(find("rs::dr::s::ar"), nullptr);
}

}  // namespace

namespace {

using route_test::TopicRouteTest;

// Which ports are created for creation modes facing each other, with or without a discovered
// stream on each side and with or without a known type on the output.
struct CreationCase {
    // The two modes are the creation_mode texts that go into the XML unchanged.
    const char *inputMode;
    const char *outputMode;
    // This picks the output's registered type name: "A", which is loaded, or "Unknown", for which
    // no type is found.
    bool outputTyped;
    bool inputDiscovered;
    bool outputDiscovered;
    // The expected numbers of readers on S and writers on S1 after handling, each 0 or 1.
    int readers;
    int writers;
};

// GoogleTest finds this function through the namespace of CreationCase and uses it to show the
// parameter of a failing case, for example "ON_DOMAIN_AND_ROUTE_MATCH/IMMEDIATE/untyped/in" for
// the fourth one.
void PrintTo(const CreationCase &c, std::ostream *os)
{
    *os << c.inputMode << "/" << c.outputMode << (c.outputTyped ? "" : "/untyped") << (c.inputDiscovered ? "/in" : "")
        << (c.outputDiscovered ? "/out" : "");
}

class CreationModeTest : public TopicRouteTest, public ::testing::WithParamInterface<CreationCase> {};

TEST_P(CreationModeTest, DecidesWhichPortsAreCreated)
{
    const CreationCase &c = GetParam();
    // The output is written out by hand because the case decides both its type name and its
    // creation mode.
    const std::string output = std::string("<output name=\"out\" connection=\"c2\"><stream_name>S1</stream_name>"
                                           "<registered_type_name>") +
                               (c.outputTyped ? "A" : "Unknown") + "</registered_type_name><creation_mode>" +
                               c.outputMode + "</creation_mode></output>";
    makeRoute(port("input", "in", "c1", "S", c.inputMode) + output);
    ASSERT_TRUE(VOZUVITopicRoute_enable(route_));
    // The discoveries come after the enable but before the handler runs, so the port decisions are
    // made with them already known.
    if (c.inputDiscovered) {
        announce("c1", "S", false);
    }
    if (c.outputDiscovered) {
        // The info belongs to the test, which deletes it as soon as the route has been told.
        QEL_RoutingServiceStreamInfo *info = QEL_RoutingServiceStreamInfo_new_discovered("S1", "A", 0, nullptr);
        VOZUVITopicRoute_onOutputStreamUpdate(route_, info, "c2");
        QEL_RoutingServiceStreamInfo_delete(info);
        // The update above is followed by an explicit state update, which makes the route look at
        // its ports again.
        ASSERT_TRUE(VOZUVITopicRoute_updateStateI(route_, DDS_BOOLEAN_FALSE));
    }
    process();
    EXPECT_EQ(vozuvi_test::reader_count(bus_, "S"), c.readers);
    EXPECT_EQ(vozuvi_test::writer_count(bus_, "S1"), c.writers);
    // A route starts only with both of its ports: one reader and no writer, as in the eighth case,
    // leaves it stopped.
    bool started = c.readers == 1 && c.writers == 1;
    EXPECT_EQ(route_->processed.start == VOZUVI_TOPIC_ROUTE_STATE_STARTED, started);
}

// Two ports that wait for each other do not block: ON_ROUTE_MATCH on both sides gives 1 and 1 with
// nothing discovered. In the fourth case the untyped output cannot be created even in IMMEDIATE
// mode, so the input misses its route match although its stream is known. The last two cases show
// the OR mode: a stream on the input brings up the input alone, while one on the output brings up
// the output and, through the route match, the input.
INSTANTIATE_TEST_SUITE_P(
        Modes, CreationModeTest,
        ::testing::Values(CreationCase{"ON_DOMAIN_MATCH", "ON_ROUTE_MATCH", true, false, false, 0, 0},
                          CreationCase{"ON_DOMAIN_MATCH", "ON_ROUTE_MATCH", true, true, false, 1, 1},
                          CreationCase{"ON_ROUTE_MATCH", "ON_ROUTE_MATCH", true, false, false, 1, 1},
                          CreationCase{"ON_DOMAIN_AND_ROUTE_MATCH", "IMMEDIATE", false, true, false, 0, 0},
                          CreationCase{"ON_DOMAIN_AND_ROUTE_MATCH", "IMMEDIATE", true, true, false, 1, 1},
                          CreationCase{"ON_DOMAIN_AND_ROUTE_MATCH", "IMMEDIATE", true, false, false, 0, 1},
                          CreationCase{"ON_DOMAIN_OR_ROUTE_MATCH", "ON_DOMAIN_MATCH", true, false, false, 0, 0},
                          CreationCase{"ON_DOMAIN_OR_ROUTE_MATCH", "ON_DOMAIN_MATCH", true, true, false, 1, 0},
                          CreationCase{"ON_DOMAIN_OR_ROUTE_MATCH", "ON_DOMAIN_MATCH", true, false, true, 1, 1}));

}  // namespace

namespace {

using route_test::kScripted;
using route_test::TopicRouteTest;

TEST_F(TopicRouteTest, RouteWaitsStoppedForAnOutputThatCouldNotBeCreatedAndRetriesIt)
{
    // The output's transformation fails to be created, and the output cannot exist without it.
    scripted().create = ports_test::ScriptedTransformation::Create::Error;
    makeRoute(port("input", "in", "c1", "S") +
              "<output name=\"out\" connection=\"c2\"><stream_name>S1</stream_name><registered_type_name>A"
              "</registered_type_name><transformation plugin_name=\"L::S\"/></output>" +
              kScripted);
    ASSERT_TRUE(VOZUVITopicRoute_enable(route_));
    process();
    // ROUTE_STARTED and ROUTE_RUNNING were fired but dropped: the output is missing.
    EXPECT_EQ(processor_.events, std::vector<std::string>{"INPUT_ENABLED in 0"});
    EXPECT_EQ(route_->processed.start, VOZUVI_TOPIC_ROUTE_STATE_STOPPED);
    EXPECT_EQ(vozuvi_test::writer_count(bus_, "S1"), 0);

    // Every state update asks for the output again until it exists.
    ASSERT_TRUE(VOZUVITopicRoute_updateStateI(route_, DDS_BOOLEAN_FALSE));
    process();
    EXPECT_EQ(route_->processed.start, VOZUVI_TOPIC_ROUTE_STATE_STOPPED);
    // From here the transformation can be created, so the same state update that failed before now
    // succeeds.
    scripted().create = ports_test::ScriptedTransformation::Create::Object;
    ASSERT_TRUE(VOZUVITopicRoute_updateStateI(route_, DDS_BOOLEAN_FALSE));
    process();
    // INPUT_ENABLED is there once although two updates followed: a retry touches the missing
    // output and leaves the working input alone.
    EXPECT_EQ(processor_.events, (std::vector<std::string>{"INPUT_ENABLED in 0", "OUTPUT_ENABLED out", "ROUTE_STARTED",
                                                          "ROUTE_RUNNING"}));
    EXPECT_EQ(vozuvi_test::writer_count(bus_, "S1"), 1);
}

// A processor that wakes its own route must not keep the handler busy within one call, so a wakeup
// raised while events are being delivered waits for the next call.
TEST_F(TopicRouteTest, AWakeupFiredDuringAnEventIsHandledAtTheNextHandlerCall)
{
    makeRoute(kScripted);
    processor_.wakeOn = QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_RUNNING;
    ASSERT_TRUE(VOZUVITopicRoute_enable(route_));
    // The handler is called directly, here and in the next test, because the tests depend on what
    // exactly one call does.
    VOZUVITopicRoute_onConditionTriggered(route_, nullptr);
    EXPECT_EQ(processor_.events, (std::vector<std::string>{"ROUTE_STARTED", "ROUTE_RUNNING"}));
    VOZUVITopicRoute_onConditionTriggered(route_, nullptr);
    EXPECT_EQ(processor_.events, (std::vector<std::string>{"ROUTE_STARTED", "ROUTE_RUNNING", "WAKEUP"}));
}

// Samples that reach the input while the processor routes (here published from inside its
// DATA_ON_INPUTS event, as a receive thread would meanwhile) are routed in the same handler call,
// up to a bound past which the condition stays triggered for the next call.
TEST_F(TopicRouteTest, DataArrivingWhileTheProcessorRoutesIsRoutedInTheSameHandlerCall)
{
    makeRoute(port("input", "in", "c1", "S") + kScripted);
    ASSERT_TRUE(VOZUVITopicRoute_enable(route_));
    process();
    processor_.events.clear();
    DDS_Condition *condition = VOZUVITopicRoute_getCondition(route_);
    // The count starts at 1 because x0 is published below by the test itself. The hook adds x1 to
    // x5 during the first five events and nothing during the sixth, which gives six events and six
    // samples.
    int published = 1;
    processor_.onData = [&] {
        if (published < 6) {
            ASSERT_EQ(vozuvi_test::publish(bus_, "S", "x" + std::to_string(published++)), 1);
        }
    };
    ASSERT_EQ(vozuvi_test::publish(bus_, "S", "x0"), 1);
    VOZUVITopicRoute_onConditionTriggered(route_, nullptr);
    EXPECT_EQ(processor_.events, std::vector<std::string>(6, "DATA_ON_INPUTS"));
    EXPECT_EQ(processor_.samplesTaken, 6);
    // Nothing is left over, so the condition must not ask for another call.
    EXPECT_FALSE(DDS_Condition_get_trigger_value(condition));

    // An input that never runs dry: one call ends all the same, and the next goes on.
    processor_.events.clear();
    // This hook replaces the one above and publishes during every data event, so there is always a
    // next sample waiting.
    processor_.onData = [&] { ASSERT_EQ(vozuvi_test::publish(bus_, "S", "y"), 1); };
    ASSERT_EQ(vozuvi_test::publish(bus_, "S", "y"), 1);
    VOZUVITopicRoute_onConditionTriggered(route_, nullptr);
    const size_t first = processor_.events.size();
    // The exact bound is left open on purpose: the call has to go on past the first event but must
    // end within 100.
    EXPECT_GT(first, 1u);
    EXPECT_LE(first, 100u);
    // The trigger has to stay set when the bound ends the call, or the waiting sample would lie
    // there until other data arrived.
    EXPECT_TRUE(DDS_Condition_get_trigger_value(condition));
    // Without the hook the input runs dry, so the next call needs just one more event for what was
    // left.
    processor_.onData = nullptr;
    VOZUVITopicRoute_onConditionTriggered(route_, nullptr);
    EXPECT_EQ(processor_.events.size(), first + 1);
    EXPECT_FALSE(DDS_Condition_get_trigger_value(condition));
}

// An enabled event can be pending for a port that has been enabled in the meantime. Handling it
// again would create a second reader and tell the processor twice, so the port's active state
// decides and the event is dropped.
TEST_F(TopicRouteTest, EnabledEventOfAnEnabledPortIsDroppedWithoutTheProcessor)
{
    makeRoute(port("input", "in", "c1", "S") + kScripted);
    ASSERT_TRUE(VOZUVITopicRoute_enable(route_));
    process();
    const size_t seen = processor_.events.size();
    // The event is fired by hand for the input that the handling above has already made active.
    ASSERT_TRUE(VOZUVIProcessorEventScheduler_fireEvent(&route_->scheduler, QEL_ROUTING_SERVICE_ROUTE_EVENT_INPUT_ENABLED,
                                                        route_->inputs.head, nullptr));
    process();
    EXPECT_EQ(processor_.events.size(), seen);
    EXPECT_EQ(vozuvi_test::reader_count(bus_, "S"), 1);
    EXPECT_EQ(route_->inputs.head->active, 1);
}

}  // namespace

namespace {

using route_test::kScripted;
using route_test::TopicRouteTest;

// A port whose adapter reader cannot be deleted still leaves the route at finalisation, so the
// finalisation ends instead of taking the same port again and again.
TEST_F(TopicRouteTest, FinalisationEndsWhenAPortCannotBeDisabled)
{
    makeRoute(port("input", "in", "c1", "S") + kScripted);
    auto *reader = static_cast<VOZUVIStreamReader *>(route_->inputs.head->port);
    // The reader is enabled directly while the route stays disabled, so deleting the route meets a
    // port that still has an adapter reader.
    ASSERT_TRUE(VOZUVIStreamReader_enable(reader));
    // The replacement below has to be a plain function pointer and so cannot capture anything; a
    // static variable is how it reaches the real function.
    static decltype(QEL_RoutingServiceConnectionExt::delete_stream_reader) realDelete = nullptr;
    // The connection is fetched now because the reader that leads to it is gone after the delete,
    // while the function table must still be put back.
    QEL_RoutingServiceConnectionExt *connection = reader->parent.connection->adapterConnection;
    realDelete = connection->delete_stream_reader;
    connection->delete_stream_reader = [](void *user, QEL_RoutingServiceStreamReaderExt *r,
                                          QEL_RoutingServiceEnvironment *env) {
        // The real delete runs first and the error is set afterwards, so the adapter's reader is
        // freed and just the report is a failure.
        realDelete(user, r, env);
        QEL_RoutingServiceEnvironment_set_error(env, "cannot delete");
    };
    engine_test::LogCapture log;
    // The deletion succeeds despite the port's error, which shows up only in the log; a route that
    // kept the port would never return from here.
    ASSERT_TRUE(VOZUVITopicRoute_delete(route_));
    route_ = nullptr;
    // The connection outlives the route, so its own function is restored before anything else uses
    // it.
    connection->delete_stream_reader = realDelete;
    EXPECT_TRUE(log.contains("disable input")) << log.dump();
}

}  // namespace

namespace {

using route_test::kScripted;
using route_test::TopicRouteTest;

// A monitoring provider that records what it is told.
struct RecordingProvider {
    VOZUVIMonitoringProvider table{};
    std::vector<std::string> calls;
    // Just the address of this member is used, as a non-null resource handle for the route.
    int handle = 0;
    RecordingProvider()
    {
        // The callbacks below capture nothing and get back to this object through the data
        // pointer, so the provider must stay at its address while a route uses it.
        table.providerData = this;
        table.createResource = [](void *data, const void *, const void *, VOZUVIServiceContext *, void *) -> void * {
            auto *self = static_cast<RecordingProvider *>(data);
            self->calls.push_back("create");
            return &self->handle;
        };
        table.resourceStateChange = [](void *data, DDS_Long state, void *) -> DDS_Boolean {
            static_cast<RecordingProvider *>(data)->calls.push_back("state " + std::to_string(state));
            return DDS_BOOLEAN_TRUE;
        };
        table.deleteResource = [](void *data, void *) -> DDS_Boolean {
            static_cast<RecordingProvider *>(data)->calls.push_back("delete");
            return DDS_BOOLEAN_TRUE;
        };
    }
};

TEST_F(TopicRouteTest, MonitoredRouteReportsItsStatesAndCountsItsEvents)
{
    RecordingProvider provider;
    // The pointer does not lead to a real monitoring service, so nothing in the route may look
    // behind it; the calls go through the provider table.
    context_.monitoringService = reinterpret_cast<VOZUVIMonitoringService *>(&provider);
    context_.monitoringProvider = &provider.table;
    context_.clock = QELSystemClock_new();
    ASSERT_NE(context_.clock, nullptr);
    // The context is filled in before this call because the route decides about its monitoring
    // when it is created, as the next check shows.
    makeRoute("<entity_monitoring><enabled>true</enabled></entity_monitoring>" + port("input", "in", "c1", "S") + kScripted);
    ASSERT_TRUE(route_->monitoringEnabled);
    ASSERT_TRUE(VOZUVITopicRoute_enable(route_));
    process();
    ASSERT_EQ(vozuvi_test::publish(bus_, "S", "a"), 1);
    process();
    // INPUT_ENABLED, ROUTE_STARTED, ROUTE_RUNNING, DATA_ON_INPUTS.
    EXPECT_EQ(route_->statistics.eventCount, 4u);
    EXPECT_EQ(route_->statistics.updating, 0);
    // The route is deleted while it is still enabled, so the calls for going down are part of the
    // record compared below.
    ASSERT_TRUE(VOZUVITopicRoute_delete(route_));
    route_ = nullptr;
    EXPECT_EQ(provider.calls, (std::vector<std::string>{"create", "state 1", "state 3", "state 5", "state 6", "state 4",
                                                       "state 2", "delete"}));
    // The clock goes only after the route that used it, and the context must not keep pointers to
    // the provider, which ends with this test.
    QELSystemClock_delete(context_.clock);
    context_.clock = nullptr;
    context_.monitoringService = nullptr;
    context_.monitoringProvider = nullptr;
}

}  // namespace
