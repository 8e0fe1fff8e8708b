// Updates of a running topic route: what an enabled route refuses, data events suspended and
// resumed at once, the processor's plug-in kept and its properties handed over, and the monitoring
// settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "route_service_test_support.h"
#include "vozuvi/config/cfg_file_remote.h"
#include "vozuvi/service/topic_route_update.h"

namespace {

using engine_test::LogCapture;
using route_service_test::waitFor;

// The tag opens and closes the element, so one helper builds both ends: port("input", "in") gives
// an input on connection "in". Stream S and type A are fixed and must match what the tests
// announce and publish.
std::string port(const char *tag, const char *connection)
{
    return std::string("<") + tag + " connection=\"" + connection +
           "\"><stream_name>S</stream_name><registered_type_name>A</registered_type_name></" + tag + ">";
}

// A monitoring provider that records its calls.
struct Provider {
    // Kept in call order; the monitoring test compares the whole list, so an unexpected extra call
    // fails it too.
    std::vector<std::string> calls;
    // Its address serves as the resource handed out by createResource, which gives a non-null
    // pointer without an allocation.
    int handle = 0;
    VOZUVIMonitoringProvider table{};
    Provider()
    {
        // Lambdas without captures convert to the C function pointers of the table, so the
        // recorder has to come in through the first argument, which is providerData.
        table.createResource = [](void *d, const void *, const void *, VOZUVIServiceContext *, void *) -> void * {
            static_cast<Provider *>(d)->calls.push_back("create");
            return &static_cast<Provider *>(d)->handle;
        };
        // Accepted without being recorded, so state changes cannot disturb the exact comparisons
        // of the call list.
        table.resourceStateChange = [](void *, DDS_Long, void *) -> DDS_Boolean { return DDS_BOOLEAN_TRUE; };
        table.updateResource = [](void *d, void *) -> DDS_Boolean {
            static_cast<Provider *>(d)->calls.push_back("update");
            return DDS_BOOLEAN_TRUE;
        };
        table.deleteResource = [](void *d, void *) -> DDS_Boolean {
            static_cast<Provider *>(d)->calls.push_back("delete");
            return DDS_BOOLEAN_TRUE;
        };
        // The table points back at this object, so a copied Provider would still record into the
        // original.
        table.providerData = this;
    }
};

// The tests start one route named "r", feed XML fragments through update(), then compare the
// configuration, the log and the running route with what the update should have done.
class RouteUpdateTest : public route_service_test::RouteServiceTest {
protected:
    // Starts the service with the route "r" (settings and processor given) and waits until it runs.
    void startRoute(const std::string &settings = "", const std::string &processor = "", const std::string &top = "",
                    const std::function<void(VOZUVIService *)> &beforeStart = nullptr)
    {
        // Settings come first, then the processor, then the ports. Empty strings simply leave
        // their part out, so startRoute() alone gives a plain route from "in" to "out".
        start("<route name=\"r\">" + settings + processor + port("input", "in") + port("output", "out") + "</route>", top,
              beforeStart);
        // The stream has to be announced on the input side before the wait for S to be routed can
        // succeed.
        vozuvi_test::announce_publication(in_, "S", "A");
        ASSERT_TRUE(waitFor([&] { return routed("S"); }));
    }

    // Looked up from the XML element at each call, so a test reads the values in force after an
    // update rather than a saved copy.
    VOZUVICfgFileTopicRoute *configuration() const
    {
        return static_cast<VOZUVICfgFileTopicRoute *>(QELXMLUTILSObject_getUserData(element("r")));
    }
    // Takes the head of the session's list, which is enough because these tests configure a single
    // route.
    VOZUVITopicRoute *route() const { return session_->topicRouteHead; }

    Provider provider_; // outlives the service, which the base tears down

    // Applies `xml` (an update of "r") as remote administration does.
    bool update(const std::string &xml)
    {
        VOZUVIService *service = VOZUVIService_fromHandle(service_);
        // The fragment is parsed against the existing element "r" and yields a separate object, so
        // parsing and applying are two steps that can fail separately.
        QELXMLUTILSObject *snippet = VOZUVICfgFileParser_parseUpdate(service->parser, element("r"), xml.c_str());
        if (snippet == nullptr) {
            // Several tests expect update() to return false. Recording a failure here keeps a
            // fragment that did not parse from passing as a refused update.
            ADD_FAILURE() << "update not parsed: " << xml;
            return false;
        }
        // The outcome is saved first because the snippet must stay alive during the update and is
        // removed afterwards, whether the update was accepted or refused.
        bool result = VOZUVITopicRoute_update(configuration(),
                                              static_cast<VOZUVICfgFileTopicRoute *>(QELXMLUTILSObject_getUserData(snippet))) != 0;
        VOZUVICfgFileParser_removeElement(service->parser, snippet);
        return result;
    }
};

TEST_F(RouteUpdateTest, EnabledRouteRefusesRouteTypesChangeAndAcceptsItOnceDisabled)
{
    startRoute();
    // Two settings travel in one update, so the test can see that refusing route_types also leaves
    // publish_with_original_info untouched.
    const std::string change = "<route name=\"r\"><route_types>false</route_types>"
                               "<publish_with_original_info>true</publish_with_original_info></route>";
    LogCapture log;
    EXPECT_FALSE(update(change));
    EXPECT_TRUE(log.contains("route types cannot be updated while enabled")) << log.dump();
    EXPECT_TRUE(configuration()->parent.routeTypes) << "a refused update changes nothing";
    EXPECT_FALSE(configuration()->parent.publishWithOriginalInfo);
    EXPECT_TRUE(travels("S", "still routed"));

    // The identical text is applied again after disabling, so the route's enabled state is the
    // only thing that differs between refusal and acceptance.
    ASSERT_TRUE(VOZUVISession_disableTopicRoute(session_, route()));
    EXPECT_TRUE(update(change)) << log.dump();
    EXPECT_FALSE(configuration()->parent.routeTypes);
    EXPECT_TRUE(configuration()->parent.publishWithOriginalInfo);
}

TEST_F(RouteUpdateTest, DataOnInputsSuspendedAndResumedAtOnce)
{
    startRoute();
    ASSERT_TRUE(update("<route name=\"r\"><enable_data_on_inputs>false</enable_data_on_inputs></route>"));
    EXPECT_FALSE(configuration()->parent.enableDataOnInputs);
    ASSERT_EQ(vozuvi_test::publish(in_, "S", "held"), 1);
    // The absence of data cannot be polled for, so a fixed 200 ms passes before the output is
    // read.
    QELOsapiThread_sleepMs(200);
    EXPECT_TRUE(vozuvi_test::take_written(out_, "S").empty()) << "no data event while suspended";

    ASSERT_TRUE(update("<route name=\"r\"><enable_data_on_inputs>true</enable_data_on_inputs></route>"));
    // Nothing is published after the resume, so whatever arrives must be the sample written while
    // data events were off. Samples are gathered across polls because one read may find none.
    std::vector<std::string> received;
    EXPECT_TRUE(waitFor([&] {
        for (const std::string &s : vozuvi_test::take_written(out_, "S")) {
            received.push_back(s);
        }
        return !received.empty();
    }));
    EXPECT_EQ(received, std::vector<std::string>{"held"}) << "the held data event runs on resume";
}

TEST_F(RouteUpdateTest, ProcessorKeepsItsPluginAndReceivesNewProperties)
{
    const std::string library = std::string("<plugin_library name=\"lib\"><processor_plugin name=\"rec\"><dll>") +
                                VOZUVI_TEST_PLUGINS_PATH +
                                "</dll><create_function>VOZUVITestRecordingProcessor_create</create_function>"
                                "</processor_plugin></plugin_library>";
    auto processor = [](const char *plugin, const char *value) {
        return std::string("<processor plugin_name=\"") + plugin + "\"><property><value><element><name>k</name><value>" +
               value + "</value></element></value></property></processor>";
    };
    // Recorded calls live outside this fixture, so they are cleared before the start to keep other
    // tests out of the count.
    vozuvi_test::reset_records();
    start("<route name=\"r\">" + processor("lib::rec", "1") + port("input", "in") + port("output", "out") + "</route>",
          library);
    vozuvi_test::announce_publication(in_, "S", "A");
    ASSERT_TRUE(waitFor([&] { return routed("S"); }));
    // The configuration may hold its processor directly; otherwise it is fetched through the
    // route's XML.
    VOZUVICfgFileProcessor *current = configuration()->parent.processor != nullptr
                                          ? configuration()->parent.processor
                                          : VOZUVICfgFileAbstractRoute_getXmlProcessor(&configuration()->parent);
    ASSERT_NE(current, nullptr);
    // Reads through the same pointer before and after the updates, so a change from "1" to "2"
    // shows that the existing processor object was altered. A missing property becomes "(none)",
    // since a string cannot be built from null.
    auto value = [&] {
        const char *v = QEL_RoutingServiceProperties_lookup_property(&current->properties, "k");
        return std::string(v != nullptr ? v : "(none)");
    };
    auto updates = [] {
        int n = 0;
        for (const std::string &call : vozuvi_test::processor_calls()) {
            n += call == "update" ? 1 : 0;
        }
        return n;
    };

    LogCapture log;
    // Both the plug-in name and the property differ here; the value must stay "1" and the plug-in
    // must not be called.
    EXPECT_FALSE(update("<route name=\"r\">" + processor("lib::other", "2") + "</route>"));
    EXPECT_TRUE(log.contains("changing the plug-in type is not allowed")) << log.dump();
    EXPECT_TRUE(log.contains("!update Processor")) << log.dump();
    EXPECT_EQ(value(), "1");
    EXPECT_EQ(updates(), 0);

    EXPECT_TRUE(update("<route name=\"r\">" + processor("lib::rec", "2") + "</route>")) << log.dump();
    EXPECT_EQ(value(), "2");
    EXPECT_EQ(updates(), 1) << "the running processor is told";
}

TEST_F(RouteUpdateTest, MonitoringSettingsOfARunningRoute)
{
    Provider &provider = provider_;
    auto monitoring = [](const char *body) { return std::string("<entity_monitoring>") + body + "</entity_monitoring>"; };
    startRoute(monitoring("<enabled>true</enabled><statistics_sampling_period><sec>1</sec><nanosec>0</nanosec>"
                          "</statistics_sampling_period>"),
               "", "", [&](VOZUVIService *service) {
                   // The provider stands in for the monitoring subsystem of this service.
                   service->context.monitoringService = reinterpret_cast<VOZUVIMonitoringService *>(&provider);
                   // Set in the callback that runs before the start, so the table is already in
                   // place when the service comes up.
                   service->context.monitoringProvider = &provider.table;
               });
    // Route construction leaves the observable to this call.
    ASSERT_TRUE(VOZUVITopicRoute_enableMonitoring(route()));
    ASSERT_TRUE(route()->monitoringEnabled);
    EXPECT_EQ(provider.calls, std::vector<std::string>{"create"});

    LogCapture log;
    // Only the sampling period differs, 9 s against the running 1 s; the check below finds 1 still
    // stored.
    EXPECT_FALSE(update("<route name=\"r\">" +
                        monitoring("<enabled>true</enabled><statistics_sampling_period><sec>9</sec><nanosec>0</nanosec>"
                                   "</statistics_sampling_period>") +
                        "</route>"));
    EXPECT_TRUE(log.contains("status publication configuration cannot be changed while enabled")) << log.dump();
    EXPECT_EQ(configuration()->parent.entityMonitoring.statisticsSamplingPeriod.sec, 1);

    // Clearing between steps makes each comparison cover the calls of a single update.
    provider.calls.clear();
    EXPECT_TRUE(update("<route name=\"r\">" +
                       monitoring("<enabled>true</enabled><status_publication_period><sec>2</sec><nanosec>0</nanosec>"
                                  "</status_publication_period>") +
                       "</route>"))
        << log.dump();
    EXPECT_EQ(provider.calls, std::vector<std::string>{"update"}) << "a new publication period is reported";

    provider.calls.clear();
    EXPECT_TRUE(update("<route name=\"r\">" + monitoring("<enabled>false</enabled>") + "</route>")) << log.dump();
    EXPECT_FALSE(route()->monitoringEnabled);
    EXPECT_EQ(provider.calls, std::vector<std::string>{"delete"});

    EXPECT_TRUE(update("<route name=\"r\">" + monitoring("<enabled>true</enabled>") + "</route>")) << log.dump();
    EXPECT_TRUE(route()->monitoringEnabled);
    // The list was not cleared after disabling, so it shows the old resource deleted before a new
    // one is created. The extra parentheses keep the comma inside the braces from splitting the
    // macro's arguments.
    EXPECT_EQ(provider.calls, (std::vector<std::string>{"delete", "create"}));
    // The stand-in monitoring service is not the service's to release.
    VOZUVIService_fromHandle(service_)->context.monitoringService = nullptr;
}

}  // namespace
