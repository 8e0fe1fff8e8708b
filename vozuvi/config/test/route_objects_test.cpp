// Configuration objects of sessions, routes, stream ports, auto routes, processors and
// transformations, and the routes generated for discovered streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cfg_objects_support.h"
#include "vozuvi/config/cfg_file_routes.h"

namespace {

using cfgtest::LogCapture;
using cfgtest::ObjectsTest;

// A service "rs" with domain route "dr" (participants "1" and "2", connection "c") and the given
// session body.
std::string config(const std::string &session, const std::string &sessionAttributes = "", const std::string &top = "")
{
    // The session attributes are pasted straight after name="s", so a caller must bring its own
    // leading space. The top text lands directly under the dds element, before the service, which
    // is where types and plugin libraries go. Without kTypes as top the type_ref names M::Reading
    // and M::Other have no definition in the text, and the tests show that such a configuration
    // still loads. With these names an object of the session is looked up as, for example,
    // "rs::dr::s::tr".
    return "<dds>\n" + top +
           "<routing_service name=\"rs\"><domain_route name=\"dr\">\n"
           "<participant name=\"1\"><register_type name=\"Reading\" type_ref=\"M::Reading\"/></participant>\n"
           "<participant name=\"2\"><register_type name=\"Reading\" type_ref=\"M::Reading\"/>"
           "<register_type name=\"Other\" type_ref=\"M::Other\"/></participant>\n"
           "<connection name=\"c\" plugin_name=\"adapter\"/>\n"
           "<session name=\"s\"" +
           sessionAttributes + ">\n" + session + "</session>\n</domain_route></routing_service>\n</dds>";
}

// Passed as the top argument of config(). Reading and Other have different members, so routing one
// into the other is refused as non-equivalent. Library L holds one plugin of each kind, which lets
// a test refer to an existing plugin of the wrong kind: "L::A" is an adapter and is refused as a
// processor. The loads below succeed with these one-letter dll names, so parsing does not depend
// on finding a library.
const char *const kTypes =
    "<types><module name=\"M\">"
    "<struct name=\"Reading\"><member name=\"id\" type=\"int32\"/></struct>"
    "<struct name=\"Other\"><member name=\"text\" type=\"string\"/><member name=\"x\" type=\"float64\"/></struct>"
    "</module></types>\n"
    "<plugin_library name=\"L\"><processor_plugin name=\"Custom\"><dll>p</dll><create_function>f</create_function>"
    "</processor_plugin><adapter_plugin name=\"A\"><dll>a</dll><create_function>f</create_function></adapter_plugin>"
    "<transformation_plugin name=\"T\"><dll>t</dll><create_function>f</create_function></transformation_plugin>"
    "</plugin_library>\n";

// ---- Sessions --------------------------------------------------------------------------------------

TEST_F(ObjectsTest, SessionDefaults)
{
    // An empty session body, so each value checked below is a default or is derived from the
    // session's name and its domain route.
    ASSERT_NE(loadService(config("")), nullptr);
    auto *s = object<VOZUVICfgFileSession>("rs::dr::s");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->enabled);
    EXPECT_FALSE(s->hasPeriodicAction);
    EXPECT_TRUE(s->publisherQosNotConfigured);
    EXPECT_TRUE(s->subscriberQosNotConfigured);
    // With no thread_pool element, the thread name prefix falls back to the session's own name.
    EXPECT_STREQ(s->threadPool.thread_name_prefix, "s");
    EXPECT_EQ(s->threadPool.level, 30);
    EXPECT_EQ(s->threadPool.thread_pool_size, 1);
    ASSERT_EQ(s->ddsProperties.count, 1);
    EXPECT_STREQ(s->ddsProperties.properties[0].name, "qeldds.session_cfg");
    // The property carries the address of the session object, cast to char *. It has to be
    // compared as a pointer; EXPECT_STREQ would read the bytes of the object as text.
    EXPECT_EQ(s->ddsProperties.properties[0].value, reinterpret_cast<char *>(s));
    // One adapter record per connection, in order; participants get the DDS list.
    std::vector<std::string> names;
    // The records form a linked list that ends in null. Its order follows the domain route:
    // participants "1" and "2" first, then connection "c".
    for (const VOZUVICfgFileSessionAdapterInfo *i = s->adapterInfo; i != nullptr; i = i->next) {
        names.push_back(i->connectionName);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"1", "2", "c"}));
    // These compare addresses, not contents: an adapter record points at one of the session's two
    // property lists instead of holding a copy. The record therefore depends on the session
    // object, and a change to the session's list is seen through it.
    EXPECT_EQ(VOZUVICfgFileSession_findAdapterInfo(s, "1")->properties, &s->ddsProperties);
    EXPECT_EQ(VOZUVICfgFileSession_findAdapterInfo(s, "c")->properties, &s->userProperties);
    EXPECT_EQ(VOZUVICfgFileDomainRoute_getFirstSession(object<VOZUVICfgFileDomainRoute>("rs::dr")), s);
}

// Route "a" gives no period and takes the session's 5 seconds, while "b" gives 2 seconds and keeps
// them. The two places also use both spellings of the element: the session wraps the time in a
// period element, and the route writes sec directly under periodic_action.
TEST_F(ObjectsTest, SessionSettingsAndPeriodicDefaultOfRoutes)
{
    ASSERT_NE(loadService(config("<thread_pool><size>3</size><mask>STDIO|FLOATING_POINT</mask>"
                                 "<cpu_list><element>0</element><element>2</element></cpu_list></thread_pool>\n"
                                 "<periodic_action><period><sec>5</sec></period></periodic_action>\n"
                                 "<topic_route name=\"a\"><input participant=\"1\"/><output participant=\"2\"/></topic_route>\n"
                                 "<topic_route name=\"b\"><periodic_action><sec>2</sec></periodic_action>"
                                 "<input participant=\"1\"/><output participant=\"2\"/></topic_route>\n")),
              nullptr);
    auto *s = object<VOZUVICfgFileSession>("rs::dr::s");
    EXPECT_EQ(s->threadPool.thread_pool_size, 3);
    // The names joined by "|" are combined into one bit mask, so STDIO and FLOATING_POINT together
    // give 0x03.
    EXPECT_EQ(s->threadPool.thread_settings.mask, 0x03);
    // The length is asserted first because the next line reads the element at index 1, which
    // exists only if both CPU numbers arrived.
    ASSERT_EQ(DDS_LongSeq_get_length(&s->threadPool.thread_settings.cpu_list), 2);
    EXPECT_EQ(*DDS_LongSeq_get_reference(&s->threadPool.thread_settings.cpu_list, 1), 2);
    EXPECT_TRUE(s->hasPeriodicAction);
    EXPECT_EQ(s->periodicActionPeriod.sec, 5);
    auto *a = object<VOZUVICfgFileAbstractRoute>("rs::dr::s::a");
    auto *b = object<VOZUVICfgFileAbstractRoute>("rs::dr::s::b");
    EXPECT_TRUE(a->hasPeriodicAction);
    EXPECT_EQ(a->periodicActionPeriod.sec, 5) << "the session's default";
    EXPECT_EQ(b->periodicActionPeriod.sec, 2) << "the route's own";
    // The index counts from zero in document order, so "a" is 0 and "b" is 1.
    EXPECT_EQ(a->routeIndex, 0);
    EXPECT_EQ(b->routeIndex, 1);
}

// Each body has one bad setting, and the whole service load must fail for it. Zero and infinite
// periods are refused as well as negative and unlimited pool sizes. The 2048-character mask is the
// first length refused as too long; the load after the loop covers 2047, one character below that
// limit.
TEST_F(ObjectsTest, RefusedSessions)
{
    struct Case {
        std::string body;
        const char *logged;
    } cases[] = {
        {"<thread_pool><size>LENGTH_UNLIMITED</size></thread_pool>", "thread pool size cannot be set to unlimited"},
        {"<thread_pool><size>-2</size></thread_pool>", "thread pool size cannot be negative"},
        {"<periodic_action><sec>0</sec><nanosec>0</nanosec></periodic_action>", "period cannot be set to zero"},
        {"<periodic_action><period><sec>DURATION_INFINITE_SEC</sec></period></periodic_action>",
         "period cannot be set to infinite"},
        {"<thread_pool><mask>" + std::string(2048, 'S') + "</mask></thread_pool>", "thread settings kind too long"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.logged);
        // A new capture for each case, so that a message found here was logged by this load and
        // not by an earlier one.
        LogCapture log;
        EXPECT_EQ(loadService(config(c.body), false), nullptr);
        EXPECT_TRUE(log.contains(c.logged)) << log.all();
        // Besides the reason, the log must name the kind of object that could not be built, which
        // tells the reader of a log where in the configuration to look.
        EXPECT_TRUE(log.contains("VOZUVICfgFileSession object")) << log.all();
    }
    // 2047 characters reach the mask reader, which refuses the unknown word.
    LogCapture log;
    // The load fails here too, so the null result alone would not tell the two lengths apart. The
    // missing "too long" message is what shows that 2047 passed the length check.
    EXPECT_EQ(loadService(config("<thread_pool><mask>" + std::string(2047, 'S') + "</mask></thread_pool>"), false), nullptr);
    EXPECT_FALSE(log.contains("thread settings kind too long")) << log.all();
}

// Declared here because the update tests need the auto route text before kAutoRoutes is defined
// further down. A function works where the string itself could not be named yet, and the test
// bodies run after namespace-scope objects have been initialised, so the string is ready when it
// is called.
std::string kAutoRoutesText();

// ---- Routes ------------------------------------------------------------------------------------------

TEST_F(ObjectsTest, RouteDefaultsAndTheDefaultProcessor)
{
    // One route of each flavour: "tr" joins two participants and "r" uses the adapter connection
    // "c" on both sides. Neither has a processor element, so both must receive the built-in one.
    ASSERT_NE(loadService(config("<topic_route name=\"tr\"><input participant=\"1\"/><output participant=\"2\"/></topic_route>\n"
                                 "<route name=\"r\"><input connection=\"c\"><stream_name>x</stream_name></input>"
                                 "<output connection=\"c\"><stream_name>x</stream_name></output></route>\n")),
              nullptr);
    struct Case {
        const char *name;
        bool dds;
    } cases[] = {{"rs::dr::s::tr", true}, {"rs::dr::s::r", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both kinds of element are read through the topic route structure; the settings they
        // share are in its parent, the abstract route.
        auto *route = object<VOZUVICfgFileTopicRoute>(c.name);
        ASSERT_NE(route, nullptr);
        // The "!= 0" turns a DDS boolean into a C++ bool before it is compared with the expected
        // flag. The four settings checked this way follow the flavour: on for the DDS topic route,
        // off for the plain route.
        EXPECT_EQ(route->parent.ddsFlavour != 0, c.dds);
        EXPECT_EQ(route->parent.propagateDispose != 0, c.dds);
        EXPECT_EQ(route->parent.propagateUnregister != 0, c.dds);
        EXPECT_EQ(route->parent.simpleRouteOptimization != 0, c.dds);
        EXPECT_TRUE(route->parent.routeTypes);
        EXPECT_TRUE(route->parent.enableDataOnInputs);
        // The path name leaves out the service: the object found as "rs::dr::s::tr" has the path
        // name "dr::s::tr".
        EXPECT_STREQ(route->parent.pathName, (std::string("dr::s::") + route->parent.name).c_str());
        // The built-in processor finds its configuration under its own name.
        VOZUVICfgFileProcessor *p = route->parent.processor;
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->pluginName, "qel.routingservice.RoutingProcessor");
        ASSERT_EQ(p->properties.count, 1);
        EXPECT_STREQ(p->properties.properties[0].name, "qel.routingservice.RoutingProcessor");
        // As with the session's property, the value is the address of the processor object and not
        // a string, so the pointers are compared.
        EXPECT_EQ(p->properties.properties[0].value, reinterpret_cast<char *>(p));
        // The back pointer leads to the abstract route, which is the parent member of the route
        // found above.
        EXPECT_EQ(p->owningRoute, &route->parent);
        ASSERT_NE(VOZUVICfgFileAbstractRoute_getFirstInputStreamPort(&route->parent), nullptr);
        ASSERT_NE(VOZUVICfgFileAbstractRoute_getFirstOutputStreamPort(&route->parent), nullptr);
        EXPECT_TRUE(VOZUVICfgFileAbstractRoute_getFirstInputStreamPort(&route->parent)->input);
        EXPECT_EQ(VOZUVICfgFileAbstractRoute_getParentXmlDomainRoute(&route->parent), object<VOZUVICfgFileDomainRoute>("rs::dr"));
    }
}

// Naming the built-in processor explicitly must give the same self-pointing property as the
// default one, next to the properties the user wrote. The test checks this for a written route and
// for one generated from a rule, which has a processor object of its own.
TEST_F(ObjectsTest, BuiltinProcessorKeepsUserProperties)
{
    ASSERT_NE(loadService(config("<topic_route name=\"tr\"><processor plugin_name=\"qel.routingservice.RoutingProcessor\">"
                                 "<property><value><element><name>k</name><value>v</value></element></value></property>"
                                 "</processor><input participant=\"1\"/><output participant=\"2\"/></topic_route>\n"
                                 "<auto_topic_route name=\"AR\"><processor plugin_name=\"qel.routingservice.RoutingProcessor\">"
                                 "<property><value><element><name>k</name><value>w</value></element></value></property>"
                                 "</processor><dds_input participant=\"1\"/><dds_output participant=\"2\"/></auto_topic_route>\n")),
              nullptr);
    auto *route = object<VOZUVICfgFileAbstractRoute>("rs::dr::s::tr");
    const VOZUVICfgFileProcessor *p = VOZUVICfgFileAbstractRoute_getXmlProcessor(route);
    ASSERT_NE(p, nullptr);
    // One value in this list is the processor's own address. A list that owned its values would
    // try to release that address as a string, so the flag must stay false for as long as the
    // pointer entry is in the list.
    EXPECT_FALSE(p->properties.owns_values);
    EXPECT_STREQ(QEL_RoutingServiceProperties_lookup_property(&p->properties, "k"), "v");
    EXPECT_EQ(QEL_RoutingServiceProperties_lookup_property(&p->properties, "qel.routingservice.RoutingProcessor"),
              reinterpret_cast<const char *>(p));
    // A generated route's processor copies the rule's.
    VOZUVICfgFileTopicRoute *generated = VOZUVICfgFileAutoTopicRoute_createTopicRouteConfiguration(
        object<VOZUVICfgFileAutoTopicRoute>("rs::dr::s::AR"), "T", "T");
    // Routes generated from a rule can be missing when the call fails, so the pointer is checked
    // before its processor is read.
    ASSERT_NE(generated, nullptr);
    const VOZUVICfgFileProcessor *gp = generated->parent.processor;
    ASSERT_NE(gp, nullptr);
    EXPECT_STREQ(QEL_RoutingServiceProperties_lookup_property(&gp->properties, "k"), "w");
    // The user's "k" is carried over with the rule's value "w", but the pointer entry must refer
    // to gp itself. A plain copy of the rule's list would leave the rule's processor address here,
    // and the generated route would then run with the wrong configuration object.
    EXPECT_EQ(QEL_RoutingServiceProperties_lookup_property(&gp->properties, "qel.routingservice.RoutingProcessor"),
              reinterpret_cast<const char *>(gp));
}

// First the accepted filter propagation settings, then a table of configurations that must fail to
// load, and last the custom processor that lifts the ban on mixed types.
TEST_F(ObjectsTest, RouteSettingsAndRefusals)
{
    ASSERT_NE(loadService(config("<topic_route name=\"tr\"><filter_propagation><max_event_count>5</max_event_count>"
                                 "</filter_propagation><input participant=\"1\"/><output participant=\"2\"/></topic_route>\n"
                                 "<topic_route name=\"off\"><filter_propagation><enabled>false</enabled>"
                                 "<max_event_count>5</max_event_count></filter_propagation>"
                                 "<input participant=\"1\"/><output participant=\"2\"/></topic_route>\n")),
              nullptr);
    // Route "tr" has no enabled element, so giving max_event_count is enough to switch filter
    // propagation on. In "off" the explicit false wins although the same count is present.
    EXPECT_TRUE(object<VOZUVICfgFileAbstractRoute>("rs::dr::s::tr")->filterPropagationEnabled);
    EXPECT_EQ(object<VOZUVICfgFileAbstractRoute>("rs::dr::s::tr")->filterPropagationMaxEventCount, 5);
    EXPECT_FALSE(object<VOZUVICfgFileAbstractRoute>("rs::dr::s::off")->filterPropagationEnabled);

    // A plain pair of ports for the cases whose fault lies elsewhere in the route, so that the
    // ports give no reason of their own for a refusal.
    const std::string ports = "<input participant=\"1\"/><output participant=\"2\"/>";
    // The unlimited event count is refused although no delay is written, since the unset delay
    // counts as infinite too and nothing would then trigger propagation. In the type cases
    // DDS::String against Reading is a mix of built-in and regular types, with or without the
    // built-in processor named explicitly, while Reading against Other is a mismatch of two
    // regular types.
    struct Case {
        std::string session;
        const char *logged;
    } cases[] = {
        {"<route name=\"r\"><filter_propagation><enabled>true</enabled></filter_propagation>"
         "<input connection=\"c\"/><output connection=\"c\"/></route>",
         "filter propagation cannot be enabled in AutoRoute or Route"},
        {"<topic_route name=\"t\"><filter_propagation><enabled>true</enabled></filter_propagation>"
         "<input participant=\"1\"><registered_type_name>Reading</registered_type_name>"
         "<transformation plugin_name=\"L::T\"><output_type_name>Reading</output_type_name></transformation></input>"
         "<output participant=\"2\"><registered_type_name>Reading</registered_type_name></output></topic_route>",
         "filter propagation cannot be enabled when transformations are present"},
        {"<topic_route name=\"t\"><filter_propagation><max_event_count>0</max_event_count></filter_propagation>" + ports +
             "</topic_route>",
         "max_event_count must be greater than 0"},
        {"<topic_route name=\"t\"><filter_propagation><max_event_count>LENGTH_UNLIMITED</max_event_count></filter_propagation>" +
             ports + "</topic_route>",
         "max_event_count max_event_delay cannot be both infinite"},
        {"<topic_route name=\"t\"><input participant=\"1\"><registered_type_name>DDS::String</registered_type_name></input>"
         "<output participant=\"2\"><registered_type_name>Reading</registered_type_name></output></topic_route>",
         "Mixing built-in and regular types for Topic Route (name='t') and no custom processor has been specified. "
         "Input type: 'DDS::String'; Output type: 'Reading'."},
        {"<topic_route name=\"t\"><processor plugin_name=\"qel.routingservice.RoutingProcessor\"/>"
         "<input participant=\"1\"><registered_type_name>DDS::String</registered_type_name></input>"
         "<output participant=\"2\"><registered_type_name>Reading</registered_type_name></output></topic_route>",
         "Mixing built-in and regular types"},
        {"<topic_route name=\"t\"><input participant=\"1\"><registered_type_name>Reading</registered_type_name></input>"
         "<output participant=\"2\"><registered_type_name>Other</registered_type_name></output></topic_route>",
         "Non-equivalent types found for Topic Route (name='t')"},
        // Builtin-topic records are records, not dynamic data: no transformation takes or gives
        // them, and they do not go to a stream of their standard type's own name.
        {"<topic_route name=\"t\"><input participant=\"1\"><topic_name>DCPSPublication</topic_name>"
         "<registered_type_name>DDS_PublicationBuiltinTopicData</registered_type_name>"
         "<transformation plugin_name=\"L::T\"><output_type_name>Reading</output_type_name></transformation></input>"
         "<output participant=\"2\"><registered_type_name>Reading</registered_type_name></output></topic_route>",
         "a transformation cannot take or give the built-in topic records of type 'DDS_PublicationBuiltinTopicData' "
         "(route 't')"},
        {"<topic_route name=\"t\"><input participant=\"1\"><registered_type_name>Reading</registered_type_name></input>"
         "<output participant=\"2\"><registered_type_name>DDS_SubscriptionBuiltinTopicData</registered_type_name>"
         "<transformation plugin_name=\"L::T\"><input_type_name>Reading</input_type_name></transformation></output>"
         "</topic_route>",
         "a transformation cannot take or give the built-in topic records of type 'DDS_SubscriptionBuiltinTopicData'"},
        {"<topic_route name=\"t\"><input participant=\"1\"><topic_name>DCPSPublication</topic_name>"
         "<registered_type_name>DDS_PublicationBuiltinTopicData</registered_type_name></input>"
         "<output participant=\"2\"><registered_type_name>DDS::PublicationBuiltinTopicData</registered_type_name>"
         "</output></topic_route>",
         "Mixing built-in and regular types for Topic Route (name='t')"},
        {"<topic_route name=\"t\"><processor plugin_name=\"L::A\"/>" + ports + "</topic_route>", "invalid plugin name"},
        {"<topic_route name=\"t\"><processor/>" + ports + "</topic_route>", "attribute=plugin_name is required"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.logged);
        LogCapture log;
        // kTypes has to be passed here: the cases refer to L::T and L::A, and the comparison of
        // Reading with Other needs the definitions of both.
        EXPECT_EQ(loadService(config(c.session, "", kTypes), false), nullptr);
        EXPECT_TRUE(log.contains(c.logged)) << log.all();
    }
    // A custom processor may mix types.
    ASSERT_NE(loadService(config("<topic_route name=\"t\"><processor plugin_name=\"L::Custom\"/>"
                                 "<input participant=\"1\"><registered_type_name>DDS::String</registered_type_name></input>"
                                 "<output participant=\"2\"><registered_type_name>Reading</registered_type_name></output>"
                                 "</topic_route>",
                                 "", kTypes)),
              nullptr);
    auto *route = object<VOZUVICfgFileTopicRoute>("rs::dr::s::t");
    // The parent.processor field is filled when a default processor is created for the route. A
    // processor written in the configuration is reached through getXmlProcessor, so code that
    // wants the processor in either case should not read the field alone.
    EXPECT_EQ(route->parent.processor, nullptr) << "the processor element's object is used";
    EXPECT_STREQ(VOZUVICfgFileAbstractRoute_getXmlProcessor(&route->parent)->pluginName, "L::Custom");
    // The optimisation is on by default for a DDS route, as RouteDefaultsAndTheDefaultProcessor
    // checks. The processor element turns it off here without failing the load.
    EXPECT_FALSE(route->parent.simpleRouteOptimization) << "switched off silently with a custom processor";
}

// An update is parsed from a snippet into an object of its own, next to the current one. The
// current route changes when VOZUVICfgFileAbstractRoute_update merges the snippet into it, and the
// parsed update is removed from the parser afterwards.
TEST_F(ObjectsTest, RouteUpdateSnippets)
{
    // The input has the name "in" and the topic "A", so the test can later tell whether an update
    // found this port and started from its values.
    ASSERT_NE(loadService(config("<topic_route name=\"tr\"><input name=\"in\" participant=\"1\"><topic_name>A</topic_name>"
                                 "</input><output participant=\"2\"/></topic_route>\n")),
              nullptr);
    QELXMLUTILSObject *route = find("rs::dr::s::tr");
    LogCapture log;
    // Two inputs against a route that has one: a snippet may describe the existing input but not
    // bring another. The next test shows that a single input in a snippet is accepted.
    EXPECT_EQ(VOZUVICfgFileParser_parseUpdate(parser_, route,
                                              "<topic_route name=\"tr\"><input name=\"a\"/><input name=\"b\"/></topic_route>"),
              nullptr);
    EXPECT_TRUE(log.contains("inputs cannot be added in an update operation")) << log.all();
    // The same capture is still in use, so the check relies on this message differing from the one
    // above.
    EXPECT_EQ(VOZUVICfgFileParser_parseUpdate(parser_, route, "<topic_route name=\"tr\"><processor plugin_name=\"x\"/></topic_route>"),
              nullptr);
    EXPECT_TRUE(log.contains("processor cannot be added in an update operation")) << log.all();

    // Without an input the update gets one that starts from the current input.
    QELXMLUTILSObject *update = VOZUVICfgFileParser_parseUpdate(
        parser_, route, "<topic_route name=\"tr\"><publish_with_original_info>true</publish_with_original_info></topic_route>");
    ASSERT_NE(update, nullptr) << log.all();
    // This is the update's own route object. Nothing in the current route has changed at this
    // point.
    auto *updated = static_cast<VOZUVICfgFileTopicRoute *>(QELXMLUTILSObject_getUserData(update));
    EXPECT_TRUE(updated->parent.publishWithOriginalInfo);
    EXPECT_TRUE(updated->parent.ddsFlavour);
    EXPECT_EQ(updated->parent.processor, nullptr) << "an update gets no default processor";
    // The cast from the abstract port to the route port works because the abstract port is the
    // parent member at the start of the structure. PortNamesModesAndPartitions sees the same fact
    // when it compares a property value with the address of the whole port. Moving that member
    // would break such casts throughout these tests.
    auto *input = reinterpret_cast<VOZUVICfgFileRouteStreamPort *>(VOZUVICfgFileAbstractRoute_getFirstInputStreamPort(&updated->parent));
    ASSERT_NE(input, nullptr);
    // The snippet has no input element, so "A" can have come only from the current input.
    EXPECT_STREQ(input->streamName, "A");
    // The parser remembers which existing element an update element stands for. The input made for
    // the update must point to the route's "in", as otherwise a later merge could not tell which
    // port it belongs to.
    EXPECT_EQ(VOZUVICfgFileParser_getUpdateTarget(parser_, input->parent.element), find("rs::dr::s::tr::in"));

    auto *current = object<VOZUVICfgFileTopicRoute>("rs::dr::s::tr");
    // Starts as false, so that the true expected after the call must have been written by the
    // update function.
    DDS_Boolean changed = DDS_BOOLEAN_FALSE;
    ASSERT_TRUE(VOZUVICfgFileAbstractRoute_update(&changed, &current->parent, &updated->parent));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(current->parent.publishWithOriginalInfo);
    // Done last, because updated and input belong to the parsed snippet and must not be used once
    // its element has been removed.
    VOZUVICfgFileParser_removeElement(parser_, update);
}

// Four merges in a row on one configuration: session, DDS port, a refused change of port class,
// and auto route. Each follows the same order of parse, merge, check and remove, and reuses the
// update variable, so an update has to be removed before the next one is parsed into it.
TEST_F(ObjectsTest, SessionPortAndAutoRouteUpdates)
{
    ASSERT_NE(loadService(config("<publisher_qos><partition><name><element>A</element></name></partition></publisher_qos>\n"
                                 "<topic_route name=\"tr\"><dds_input name=\"in\" participant=\"1\"><content_filter>"
                                 "<expression>x</expression><expression_parameters><element>1</element><element>2</element>"
                                 "<element>3</element></expression_parameters></content_filter></dds_input>"
                                 "<dds_output participant=\"2\"/></topic_route>\n"
                                 "<route name=\"r\"><dds_input name=\"d\" participant=\"1\"/><output connection=\"c\"/></route>\n" +
                                 kAutoRoutesText())),
              nullptr);
    LogCapture log;
    // Session: a snippet without publisher_qos leaves the publisher QoS alone.
    auto *session = object<VOZUVICfgFileSession>("rs::dr::s");
    QELXMLUTILSObject *update = VOZUVICfgFileParser_parseUpdate(
        parser_, find("rs::dr::s"),
        "<session name=\"s\"><subscriber_qos><partition><name><element>B</element></name></partition></subscriber_qos></session>");
    ASSERT_NE(update, nullptr) << log.all();
    auto *sessionUpdate = static_cast<VOZUVICfgFileSession *>(QELXMLUTILSObject_getUserData(update));
    // These flags tell "not mentioned in the snippet" from "set to the default values". The merge
    // needs the difference: without it the default publisher QoS of the snippet would overwrite
    // partition "A" of the running session.
    EXPECT_TRUE(sessionUpdate->publisherQosNotConfigured);
    EXPECT_FALSE(sessionUpdate->subscriberQosNotConfigured);
    DDS_Boolean changed = DDS_BOOLEAN_FALSE;
    ASSERT_TRUE(VOZUVICfgFileSession_update(&changed, session, sessionUpdate));
    EXPECT_TRUE(changed);
    // The publisher partition is still "A" from the first load, and the subscriber partition is
    // now "B" from the snippet.
    ASSERT_EQ(DDS_StringSeq_get_length(&session->publisherQos.partition.name), 1);
    EXPECT_STREQ(*DDS_StringSeq_get_reference(&session->publisherQos.partition.name, 0), "A");
    ASSERT_EQ(DDS_StringSeq_get_length(&session->subscriberQos.partition.name), 1);
    EXPECT_STREQ(*DDS_StringSeq_get_reference(&session->subscriberQos.partition.name, 0), "B");
    VOZUVICfgFileParser_removeElement(parser_, update);

    // Port: two parameters replace three.
    update = VOZUVICfgFileParser_parseUpdate(
        parser_, find("rs::dr::s::tr"),
        "<topic_route name=\"tr\"><dds_input participant=\"1\"><content_filter><expression>x</expression>"
        "<expression_parameters><element>7</element><element>8</element></expression_parameters></content_filter>"
        "</dds_input></topic_route>");
    ASSERT_NE(update, nullptr) << log.all();
    auto *route = static_cast<VOZUVICfgFileAbstractRoute *>(QELXMLUTILSObject_getUserData(update));
    // The snippet's input has no name, so it is taken by position, as the first input of the
    // parsed route, and paired by hand with the current port "in" below.
    auto *portUpdate = reinterpret_cast<VOZUVICfgFileRouteStreamPort *>(VOZUVICfgFileAbstractRoute_getFirstInputStreamPort(route));
    ASSERT_NE(portUpdate, nullptr);
    auto *port = object<VOZUVICfgFileRouteStreamPort>("rs::dr::s::tr::in");
    ASSERT_TRUE(VOZUVICfgFileRouteStreamPort_update(&changed, port, portUpdate));
    EXPECT_TRUE(changed);
    // The length must shrink from 3 to 2. Writing the new values over the old ones without setting
    // the length would leave "7", "8", "3", and the filter would keep a parameter that the user
    // had taken away.
    ASSERT_EQ(DDS_StringSeq_get_length(&port->parent.contentFilterParameters), 2);
    EXPECT_STREQ(*DDS_StringSeq_get_reference(&port->parent.contentFilterParameters, 0), "7");
    EXPECT_STREQ(*DDS_StringSeq_get_reference(&port->parent.contentFilterParameters, 1), "8");
    // The two children are the input and the output that were there before. The update's ports
    // live under the update's own element.
    EXPECT_EQ(QELXMLUTILSObject_getChildCount(find("rs::dr::s::tr")), 2) << "the update added no port";
    VOZUVICfgFileParser_removeElement(parser_, update);

    // A DDS input may not become another adapter's input.
    update = VOZUVICfgFileParser_parseUpdate(parser_, find("rs::dr::s::r"),
                                             "<route name=\"r\"><input connection=\"c\"/></route>");
    // Parsing accepts this snippet, as the input is valid in a plain route. The conflict shows
    // only when the port is merged with the current dds_input, so the caller has to check the
    // result of the merge and not only that of the parse.
    ASSERT_NE(update, nullptr) << log.all();
    route = static_cast<VOZUVICfgFileAbstractRoute *>(QELXMLUTILSObject_getUserData(update));
    // Port "d" reads from participant "1", and the snippet's input uses connection "c". The merge
    // reports failure through its return value as well as in the log.
    EXPECT_FALSE(VOZUVICfgFileStreamPort_update(&changed, object<VOZUVICfgFileStreamPort>("rs::dr::s::r::d"),
                                                VOZUVICfgFileAbstractRoute_getFirstInputStreamPort(route)));
    EXPECT_TRUE(log.contains("changing StreamPort class is not allowed")) << log.all();
    VOZUVICfgFileParser_removeElement(parser_, update);

    // Auto route: the filters of the update replace the current ones.
    update = VOZUVICfgFileParser_parseUpdate(
        parser_, find("rs::dr::s::AS"),
        "<auto_route name=\"AS\"><input connection=\"c\"><allow_stream_name_filter>C*</allow_stream_name_filter></input></auto_route>");
    ASSERT_NE(update, nullptr) << log.all();
    auto *as = object<VOZUVICfgFileAutoTopicRoute>("rs::dr::s::AS");
    ASSERT_TRUE(VOZUVICfgFileAutoTopicRoute_update(
        &changed, as, static_cast<VOZUVICfgFileAutoTopicRoute *>(QELXMLUTILSObject_getUserData(update))));
    EXPECT_TRUE(changed);
    auto *asIn = reinterpret_cast<VOZUVICfgFileAutoRouteStreamPort *>(VOZUVICfgFileAbstractRoute_getFirstInputStreamPort(&as->parent));
    // The rule had "A*,B*" before. The new text takes its place and is not appended, which is why
    // "Alpha", accepted by the old filter, no longer matches below.
    EXPECT_STREQ(asIn->allowStreamNameFilter, "C*");
    EXPECT_TRUE(VOZUVICfgFileAutoRouteStreamPort_matches(asIn, "c", "Charlie", "T"));
    EXPECT_FALSE(VOZUVICfgFileAutoRouteStreamPort_matches(asIn, "c", "Alpha", "T"));
    VOZUVICfgFileParser_removeElement(parser_, update);
}

// ---- Stream ports ---------------------------------------------------------------------------------------

TEST_F(ObjectsTest, PortConnectionDefaultsArePerParser)
{
    // Ports without a participant, placed to show how the default moves. In route "a" the input
    // names "1", so its output gets "2". In route "b" the input is open and takes "2", the default
    // left by route "a", while its output names "1". The order of the routes in the text therefore
    // matters.
    const std::string xml = config("<topic_route name=\"a\"><input participant=\"1\"/><output/></topic_route>\n"
                                   "<topic_route name=\"b\"><input/><output participant=\"1\"/></topic_route>\n");
    ASSERT_NE(loadService(xml), nullptr);
    // Returns a readable "(none)" for a port that does not exist, so a failed lookup shows up as a
    // wrong value and not as a null dereference.
    auto connection = [this](const char *name) {
        auto *port = object<VOZUVICfgFileStreamPort>(name);
        return port != nullptr ? std::string(port->connectionName) : std::string("(none)");
    };
    EXPECT_EQ(connection("rs::dr::s::a::Input1"), "1");
    EXPECT_EQ(connection("rs::dr::s::a::Output1"), "2") << "an input on 1 makes the default 2";
    EXPECT_EQ(connection("rs::dr::s::b::Input1"), "2") << "the default carries over to the next route";

    // Another service's configuration starts from its own default.
    VOZUVICfgFileParserProperty property = VOZUVICfgFileParserProperty_INITIALIZER;
    property.skip_default_files = DDS_BOOLEAN_TRUE;
    // The second parser lives at the same time as the fixture's, whose last default was "2". If
    // the default were shared between parsers, the open input in the second configuration would
    // get "2" as well.
    VOZUVICfgFileParser *other = VOZUVICfgFileParser_newWithParams(&property, VOZUVI_SERVICE_KIND_ROUTING_SERVICE, ".");
    ASSERT_NE(other, nullptr);
    const std::string otherXml = config("<topic_route name=\"a\"><input/><output participant=\"2\"/></topic_route>\n");
    const char *strings[] = {otherXml.c_str()};
    ASSERT_TRUE(VOZUVICfgFileParser_loadString(other, strings, 1));
    ASSERT_NE(VOZUVICfgFileParser_loadService(other, "rs"), nullptr);
    // The lookup is written out because it has to search the tree of the second parser, from its
    // root, and not the configuration loaded by the fixture.
    auto *port = static_cast<VOZUVICfgFileStreamPort *>(QELXMLUTILSObject_getUserData(
        QELXMLUTILSObject_lookUp(QELXMLUTILSObject_getRootElement(other->root), "rs::dr::s::a::Input1")));
    ASSERT_NE(port, nullptr);
    EXPECT_STREQ(port->connectionName, "1");
    // The variable port refers to an object of this parser and must not be used after the
    // deletion. The next line checks that the fixture's configuration survives it with its own
    // values.
    VOZUVICfgFileParser_delete(other);
    EXPECT_EQ(connection("rs::dr::s::b::Input1"), "2");
}

// Covers what a port gets when elements are left out, how its partition names follow the session's
// QoS, and which port settings stop the load.
TEST_F(ObjectsTest, PortNamesModesAndPartitions)
{
    ASSERT_NE(loadService(config("<topic_route name=\"tr\">"
                                 "<input participant=\"1\"><creation_mode>ON_ROUTE_MATCH</creation_mode>"
                                 "<content_filter><expression>id &gt; %0</expression>"
                                 "<parameter_list><param>1</param><param>2</param></parameter_list></content_filter></input>"
                                 "<dds_output name=\"Out\" participant=\"2\"><auto_configure_qos>true</auto_configure_qos>"
                                 "</dds_output></topic_route>\n",
                                 "", "")),
              nullptr);
    auto *in = object<VOZUVICfgFileRouteStreamPort>("rs::dr::s::tr::Input1");
    ASSERT_NE(in, nullptr);
    EXPECT_STREQ(in->streamName, "Input1") << "no topic_name: the port's name";
    EXPECT_STREQ(in->registeredTypeName, in->streamName);
    EXPECT_EQ(in->parent.creationMode, VOZUVI_XML_CREATION_MODE_ON_ROUTE_MATCH);
    // The escaped "&gt;" of the XML arrives as a plain ">" in the expression.
    EXPECT_STREQ(in->parent.contentFilterExpression, "id > %0");
    // The parameters are written here as parameter_list with param children. The update test uses
    // expression_parameters with element children, and both spellings fill the same sequence.
    ASSERT_EQ(DDS_StringSeq_get_length(&in->parent.contentFilterParameters), 2);
    EXPECT_STREQ(*DDS_StringSeq_get_reference(&in->parent.contentFilterParameters, 1), "2");
    EXPECT_TRUE(in->parent.ddsPort);
    ASSERT_EQ(in->parent.properties.count, 1);
    EXPECT_STREQ(in->parent.properties.properties[0].name, "qeldds.port");
    // The value is the address of the port. It equals both the address of the route port and that
    // of its parent member, so either type can be used to read it back.
    EXPECT_EQ(in->parent.properties.properties[0].value, reinterpret_cast<char *>(in));
    EXPECT_TRUE(in->parent.readerQosNotConfigured);
    auto *out = object<VOZUVICfgFileRouteStreamPort>("rs::dr::s::tr::Out");
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out->streamName, "Out");
    EXPECT_TRUE(out->parent.autoConfigureQos);
    EXPECT_EQ(out->parent.creationMode, VOZUVI_XML_CREATION_MODE_IMMEDIATE) << "accepted here; the adapter refuses it";
    EXPECT_EQ(in->parent.partitionCount, 0) << "no auto-configuration: the session's empty partition";

    // Auto-configured subscriber QoS: inputs get "*" and the empty name, as does the session.
    ASSERT_NE(loadService(config("<auto_configure_subscriber_qos>true</auto_configure_subscriber_qos>\n"
                                 "<topic_route name=\"tr\"><input participant=\"1\"/><output participant=\"2\"/></topic_route>\n")),
              nullptr);
    in = object<VOZUVICfgFileRouteStreamPort>("rs::dr::s::tr::Input1");
    // The ports were looked up again because the second load built a new configuration; the
    // earlier pointers belong to the previous one. The order of the two names is checked too: "*"
    // first, then the empty partition.
    ASSERT_EQ(in->parent.partitionCount, 2);
    EXPECT_STREQ(in->parent.partitionNames[0], "*");
    EXPECT_STREQ(in->parent.partitionNames[1], "");
    auto *s = object<VOZUVICfgFileSession>("rs::dr::s");
    EXPECT_EQ(DDS_StringSeq_get_length(&s->subscriberQos.partition.name), 2);
    out = object<VOZUVICfgFileRouteStreamPort>("rs::dr::s::tr::Output1");
    EXPECT_EQ(out->parent.partitionCount, 0) << "the publisher side is not auto-configured";

    // The mode names are case-sensitive, so on_route_match is refused. Connection "c" exists but
    // is no participant, and it gets another message than "9", which names nothing at all. A wait
    // of zero seconds for acknowledgement is refused as well.
    struct Case {
        std::string port;
        const char *logged;
    } refused[] = {
        {"<input participant=\"1\"><creation_mode>on_route_match</creation_mode></input>", "tag=creation_mode"},
        {"<input participant=\"c\"/>", "tag=participant not present"},
        {"<input participant=\"9\"/>", "referenced participant not found: 9"},
        {"<output participant=\"1\"><on_delete_wait_for_ack_timeout><sec>0</sec></on_delete_wait_for_ack_timeout></output>",
         "wait for acknowledgement cannot be set to zero"},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.logged);
        LogCapture log;
        EXPECT_EQ(loadService(config("<topic_route name=\"tr\">" + c.port + "</topic_route>"), false), nullptr);
        EXPECT_TRUE(log.contains(c.logged)) << log.all();
    }
}

// ---- Auto routes -----------------------------------------------------------------------------------------

const std::string kAutoRoutes =
    "<auto_topic_route name=\"AR\"><dds_input participant=\"1\">"
    "<deny_topic_name_filter>Secret*</deny_topic_name_filter></dds_input>"
    "<dds_output participant=\"2\"/></auto_topic_route>\n"
    "<auto_route name=\"AS\"><input connection=\"c\"><allow_stream_name_filter>A*,B*</allow_stream_name_filter></input>"
    "<output connection=\"c\"/></auto_route>\n";

// Definition of the function declared before the route tests; it returns a copy of the text.
std::string kAutoRoutesText()
{
    return kAutoRoutes;
}

// An auto route is a rule: its ports hold filters, which are tested against the connection, stream
// name and type name of a discovered stream.
TEST_F(ObjectsTest, AutoRouteFilters)
{
    ASSERT_NE(loadService(config(kAutoRoutes)), nullptr);
    auto *ar = object<VOZUVICfgFileAutoTopicRoute>("rs::dr::s::AR");
    auto *as = object<VOZUVICfgFileAutoTopicRoute>("rs::dr::s::AS");
    ASSERT_NE(ar, nullptr);
    ASSERT_NE(as, nullptr);
    EXPECT_TRUE(ar->parent.ddsFlavour);
    EXPECT_FALSE(as->parent.ddsFlavour);
    EXPECT_EQ(ar->parent.processor, nullptr) << "rules get no default processor";
    auto *arIn = reinterpret_cast<VOZUVICfgFileAutoRouteStreamPort *>(VOZUVICfgFileAbstractRoute_getFirstInputStreamPort(&ar->parent));
    auto *asIn = reinterpret_cast<VOZUVICfgFileAutoRouteStreamPort *>(VOZUVICfgFileAbstractRoute_getFirstInputStreamPort(&as->parent));
    ASSERT_NE(arIn, nullptr);
    ASSERT_NE(asIn, nullptr);
    // No allow filter is written for this rule, so it defaults to "*" and the deny filter alone
    // decides which names are kept out.
    EXPECT_STREQ(arIn->allowStreamNameFilter, "*");
    // "SecretPlans" passes the allow filter "*" and is still refused, so a match in "Secret*"
    // outweighs it. "Temperature" fails on connection "2" because the rule listens on "1". For the
    // other rule the comma separates alternatives: "Alpha" fits "A*", "Beta" fits "B*", and
    // "Gamma" fits neither.
    struct Case {
        VOZUVICfgFileAutoRouteStreamPort *port;
        const char *connection;
        const char *stream;
        bool matches;
    } cases[] = {
        {arIn, "1", "Temperature", true}, {arIn, "1", "SecretPlans", false}, {arIn, "2", "Temperature", false},
        {asIn, "c", "Alpha", true},       {asIn, "c", "Beta", true},         {asIn, "c", "Gamma", false},
    };
    for (const Case &c : cases) {
        // The type name is "T" throughout and neither rule sets a type filter, so the differences
        // in the results come from the connection and the stream name.
        EXPECT_EQ(VOZUVICfgFileAutoRouteStreamPort_matches(c.port, c.connection, c.stream, "T") != 0, c.matches)
            << c.connection << "/" << c.stream;
    }

    LogCapture log;
    // A second input is refused even though it is the same as the first: the rule is on the count
    // and not on the content.
    EXPECT_EQ(loadService(config("<auto_route name=\"X\"><input connection=\"c\"/><input connection=\"c\"/></auto_route>"),
                          false),
              nullptr);
    EXPECT_TRUE(log.contains("AutoRoute configurations can have only a single input")) << log.all();
}

// A rule and a discovered stream together give a complete topic route: connections come from the
// rule, stream and type names from the discovery. The new element joins the configuration tree
// beside the rule but is kept out of saved files.
TEST_F(ObjectsTest, GeneratedRouteOfADiscoveredStream)
{
    ASSERT_NE(loadService(config(kAutoRoutes)), nullptr);
    auto *ar = object<VOZUVICfgFileAutoTopicRoute>("rs::dr::s::AR");
    VOZUVICfgFileTopicRoute *route =
        VOZUVICfgFileAutoTopicRoute_createTopicRouteConfiguration(ar, "Temperature", "SensorReading");
    ASSERT_NE(route, nullptr);
    // The name is the rule's name, an "@" and the stream name, so one rule can generate a route
    // per stream without a clash.
    EXPECT_STREQ(route->parent.name, "AR@Temperature");
    EXPECT_EQ(route->generated, 1);
    EXPECT_EQ(route->autoRoute, ar);
    // The route can be found by its full name like a written one, which means that its element was
    // inserted under the session.
    EXPECT_EQ(find("rs::dr::s::AR@Temperature"), route->parent.element);
    // This instruction marks the element as one not to be saved, and the save further down depends
    // on it. The second one records the rule the route came from, in the path form without the
    // service name.
    EXPECT_STREQ(QELXMLUTILSObject_getProcessingInstruction(route->parent.element, "qel-object-save"), "0");
    EXPECT_STREQ(QELXMLUTILSObject_getProcessingInstruction(route->parent.element, "qel-vozuvi-ar-fqn"), "dr::s::AR");
    // Rules have no default processor, but the route generated from one is a real route and must
    // receive it.
    ASSERT_NE(route->parent.processor, nullptr);
    EXPECT_STREQ(route->parent.processor->pluginName, "qel.routingservice.RoutingProcessor");
    // Walks the input and the output in one list. Both carry the same stream and type, and the
    // connection tells them apart: "1" on the input side and "2" on the output side, as in the
    // rule.
    for (VOZUVICfgFileStreamPort *p = VOZUVICfgFileAbstractRoute_getFirstStreamPort(&route->parent); p != nullptr;
         p = VOZUVICfgFileAbstractRoute_getNextStreamPort(p)) {
        auto *port = reinterpret_cast<VOZUVICfgFileRouteStreamPort *>(p);
        EXPECT_STREQ(port->streamName, "Temperature");
        EXPECT_STREQ(port->registeredTypeName, "SensorReading");
        EXPECT_STREQ(p->connectionName, p->input ? "1" : "2");
        // The pointer property must refer to the generated port itself and not to the port of the
        // rule it was made from.
        EXPECT_EQ(p->properties.properties[0].value, reinterpret_cast<char *>(p));
    }
    // The generated route is left out of a saved configuration.
    std::vector<char> buffer(65536);
    // The buffer and its capacity have to be set before the context is initialised. The vector
    // starts filled with zeros, so output shorter than 65536 bytes is followed by a terminator and
    // can be read as a C string below.
    QELXMLSaveContext context = QELXMLSaveContext_INITIALIZER;
    context.buffer = buffer.data();
    context.capacity = (DDS_UnsignedLong)buffer.size();
    QELXMLSaveContext_initialize(&context);
    ASSERT_TRUE(VOZUVIXmlObject_save(find("rs::dr::s"), &context));
    std::string saved(buffer.data());
    // The rule must be present in the text. Without this check an empty save would satisfy the
    // next line as well.
    EXPECT_NE(saved.find("name=\"AR\""), std::string::npos) << saved;
    EXPECT_EQ(saved.find("AR@Temperature"), std::string::npos) << saved;
    // The pointer route is not to be used after this; the lookup confirms that the element has
    // left the tree.
    VOZUVICfgFileParser_removeElement(parser_, route->parent.element);
    EXPECT_EQ(find("rs::dr::s::AR@Temperature"), nullptr);
}

// Discovered names are arbitrary text, while the generated configuration is XML. The names must
// stay data: markup inside them may neither end an element nor start another one.
TEST_F(ObjectsTest, DiscoveredNamesCannotChangeTheGeneratedXml)
{
    ASSERT_NE(loadService(config(kAutoRoutes)), nullptr);
    // Holds the quotes, angle brackets, ampersand and slash that mean something in XML, arranged
    // so that raw insertion would close the element and open a route named "x".
    const std::string hostile = "a\"b<c>&d'/><topic_route name=\"x\">";
    // Contains a literal "&amp;". If it were inserted without escaping, reading it back would turn
    // it into a single "&", and the comparison below would fail.
    const std::string hostileType = "T\"/><x a='1'>&amp;";
    auto *ar = object<VOZUVICfgFileAutoTopicRoute>("rs::dr::s::AR");
    VOZUVICfgFileTopicRoute *route = VOZUVICfgFileAutoTopicRoute_createTopicRouteConfiguration(ar, hostile.c_str(), hostileType.c_str());
    ASSERT_NE(route, nullptr);
    // The route's name is also its resource name: the "/" is escaped there (the streams keep it).
    const std::string hostile_in_name = "a\"b<c>&d'%2F><topic_route name=\"x\">";
    // Only the slash changes, from "/" to "%2F". Quotes and angle brackets stay in the name,
    // because escaping them is a matter for the XML writer and not for the resource name.
    EXPECT_EQ(std::string(route->parent.name), "AR@" + hostile_in_name);
    // Written out and read back, the element has the same shape and carries the names exactly.
    char *text = QELXMLUTILSObject_toString(route->parent.element);
    ASSERT_NE(text, nullptr);
    // The text is parsed into a separate document and can be released at once, since the checks
    // that follow read from the copy.
    cfgtest::Document copy(text);
    DDS_String_free(text);
    ASSERT_NE(copy.get(), nullptr) << "well-formed";
    QELXMLUTILSObject *root = copy.root();
    EXPECT_STREQ(QELXMLUTILSObject_getTagName(root), "topic_route");
    EXPECT_EQ(std::string(QELXMLUTILSObject_getName(root)), "AR@" + hostile_in_name);
    // One input and one output. A name that had broken out of its element would show up as
    // additional children or as a different root.
    EXPECT_EQ(QELXMLUTILSObject_getChildCount(root), 2);
    for (QELXMLUTILSObject *port = QELXMLUTILSObject_getFirstChild(root); port != nullptr;
         port = QELXMLUTILSObject_getNextSibling(port)) {
        // The two children are topic_name and registered_type_name, and their text must equal the
        // discovered names character for character.
        EXPECT_EQ(QELXMLUTILSObject_getChildCount(port), 2);
        EXPECT_EQ(std::string(QELXMLUTILSObject_getText(QELXMLUTILSObject_getFirstChildWithTag(port, "topic_name"))), hostile);
        EXPECT_EQ(std::string(QELXMLUTILSObject_getText(QELXMLUTILSObject_getFirstChildWithTag(port, "registered_type_name"))),
                  hostileType);
    }
    auto *in = reinterpret_cast<VOZUVICfgFileRouteStreamPort *>(VOZUVICfgFileAbstractRoute_getFirstInputStreamPort(&route->parent));
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(std::string(in->streamName), hostile);
    // No route named "x" appeared.
    EXPECT_EQ(find("rs::dr::s::x"), nullptr);
}

// A generated route's name is its resource name, in which "/" separates resources: a stream name
// with "/" (as ROS 2 topics have) is escaped there, and distinct stream names keep distinct route
// names. The ports carry the stream name as it is.
TEST_F(ObjectsTest, GeneratedRouteNamesEscapeWhatAResourceNameCannotHold)
{
    ASSERT_NE(loadService(config(kAutoRoutes)), nullptr);
    auto *ar = object<VOZUVICfgFileAutoTopicRoute>("rs::dr::s::AR");
    // The percent sign is escaped too, as "%25", and this keeps the names distinct: the stream
    // "a/b" would give "a%2Fb", while the stream "a%2Fb" gives "a%252Fb". The tab becomes "%09",
    // its character code in hexadecimal. "::" is left as it is.
    const struct {
        std::string stream;
        std::string route;
    } cases[] = {
        {"rt/chatter", "AR@rt%2Fchatter"},
        {"/a//b/", "AR@%2Fa%2F%2Fb%2F"},
        {"a%2Fb", "AR@a%252Fb"},
        {"100%", "AR@100%25"},
        {"tab\there", "AR@tab%09here"},
        {"Plain_Name::x", "AR@Plain_Name::x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stream);
        VOZUVICfgFileTopicRoute *route =
            VOZUVICfgFileAutoTopicRoute_createTopicRouteConfiguration(ar, c.stream.c_str(), "T");
        ASSERT_NE(route, nullptr);
        EXPECT_EQ(std::string(route->parent.name), c.route);
        auto *in = reinterpret_cast<VOZUVICfgFileRouteStreamPort *>(
            VOZUVICfgFileAbstractRoute_getFirstInputStreamPort(&route->parent));
        ASSERT_NE(in, nullptr);
        // The escaping concerns the route's name alone. The port must subscribe to the stream
        // under its real name, so "rt/chatter" arrives here unchanged.
        EXPECT_EQ(std::string(in->streamName), c.stream);
        // Removes the route before the next case, so that each name is generated in a session that
        // holds just the two rules.
        VOZUVICfgFileParser_removeElement(parser_, route->parent.element);
    }
}

// ---- Processors and transformations ---------------------------------------------------------------------------

TEST_F(ObjectsTest, Transformations)
{
    // The capture has to exist before the load, because the message about the configured
    // transformation is logged while the configuration is being read.
    LogCapture loaded;
    ASSERT_NE(loadService(config("<topic_route name=\"tr\">"
                                 "<input participant=\"1\"><registered_type_name>Reading</registered_type_name>"
                                 "<transformation plugin_name=\"L::T\"/></input>"
                                 "<output participant=\"2\"><registered_type_name>Reading</registered_type_name></output>"
                                 "</topic_route>\n",
                                 "", kTypes)),
              nullptr);
    // The transformation has no name to look up, so it is reached as a child of its port by its
    // tag. The port itself has the generated name "Input1".
    auto *t = static_cast<VOZUVICfgFileTransformation *>(
        QELXMLUTILSObject_getUserData(QELXMLUTILSObject_getFirstChildWithTag(find("rs::dr::s::tr::Input1"), "transformation")));
    ASSERT_NE(t, nullptr);
    // Reported under its own message, not as a parse warning.
    const std::string configured = "line " + std::to_string(QELXMLUTILSObject_getLineNumber(t->element)) +
                                   ": transformation configured with input_type_name=Reading, output_type_name=Reading}";
    EXPECT_TRUE(loaded.contains(configured)) << loaded.all();
    // The first check would also succeed if the same text were part of a warning; this one rules
    // out that form.
    EXPECT_FALSE(loaded.contains("warning at " + configured)) << loaded.all();
    // The element names no types or connections. For a transformation on an input, its input side
    // is filled from the port that holds it and its output side from the route's output, so the
    // connections come out as "1" and "2".
    EXPECT_STREQ(t->inputRegisteredTypeName, "Reading") << "the port's side";
    EXPECT_STREQ(t->inputConnectionName, "1");
    EXPECT_NE(t->inputType, nullptr);
    EXPECT_STREQ(t->outputRegisteredTypeName, "Reading") << "taken from the output";
    EXPECT_STREQ(t->outputConnectionName, "2");
    EXPECT_NE(t->outputType, nullptr);
    EXPECT_TRUE(object<VOZUVICfgFileAbstractRoute>("rs::dr::s::tr")->hasTransformation);

    // In the first case both ports have a transformation, and the output's own one leaves no type
    // from which the input's missing output_type_name could be taken. The last case puts a
    // transformation directly into the session, where it has no port to belong to.
    struct Case {
        std::string session;
        const char *logged;
    } cases[] = {
        {"<topic_route name=\"tr\"><input participant=\"1\"><transformation plugin_name=\"L::T\"/></input>"
         "<output participant=\"2\"><transformation plugin_name=\"L::T\"><input_type_name>x</input_type_name>"
         "</transformation></output></topic_route>",
         "output_type_name is not specified and cannot be obtained from other outputs"},
        {"<topic_route name=\"tr\"><input participant=\"1\"/><output participant=\"2\"><transformation plugin_name=\"L::T\">"
         "<input_type_name>Reading</input_type_name><input_connection_name>nowhere</input_connection_name>"
         "</transformation></output></topic_route>",
         "referenced input connection not found: nowhere"},
        {"<topic_route name=\"tr\"><input participant=\"1\"><transformation/></input><output participant=\"2\"/></topic_route>",
         "attribute=plugin_name is required"},
        {"<transformation plugin_name=\"L::T\"/>", "invalid parent"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.logged);
        LogCapture log;
        EXPECT_EQ(loadService(config(c.session, "", kTypes), false), nullptr);
        EXPECT_TRUE(log.contains(c.logged)) << log.all();
    }
    // A missing output connection fails the same way, with no message of its own.
    {
        LogCapture log;
        EXPECT_EQ(loadService(config("<topic_route name=\"tr\"><input participant=\"1\"><transformation plugin_name=\"L::T\">"
                                     "<output_type_name>Reading</output_type_name><output_connection_name>nowhere"
                                     "</output_connection_name></transformation></input><output participant=\"2\"/>"
                                     "</topic_route>",
                                     "", kTypes),
                              false),
                  nullptr);
        // The input side of a transformation reports "referenced input connection not found", as
        // in the table above, while the output side logs just the general reference error. The two
        // checks pin this difference.
        EXPECT_TRUE(log.contains("referenced connection")) << log.all();
        EXPECT_FALSE(log.contains("connection not found")) << log.all();
    }
    // A named connection that does not register the type gives no type and no failure.
    ASSERT_NE(loadService(config("<topic_route name=\"tr\"><input participant=\"1\"/><output participant=\"2\">"
                                 "<transformation plugin_name=\"L::T\"><input_type_name>Nothing</input_type_name>"
                                 "<input_connection_name>1</input_connection_name></transformation></output></topic_route>",
                                 "", kTypes),
                          false),
              nullptr);
}

}  // namespace
