// Content-filter propagation in a running routing service (libosprel): a topic route from domain
// A to domain B with filter_propagation on. Its input starts closed ("5<>5") and opens once the
// route's writer is matched with a downstream reader; a native Cyclone reader carries no filter
// information, so it receives everything. The service stops without waiting on the filter
// tracker.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "native_keyed.h"
#include "testsupport/log_capture.hpp"
#include "testsupport/testsupport.h"
#include "vesk/dds/domain.h"
#include "vozuvi/serviceLib/routing_service.h"

namespace {

using namespace std::chrono_literals;

const char *const kQos =
    "<reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history>";

std::string configuration(int domainA, int domainB, const std::string &topic)
{
    std::string xml =
        "<dds><types><module name=\"VeskTest\"><struct name=\"Keyed\" extensibility=\"final\">"
        "<member name=\"id\" type=\"int32\" key=\"true\"/><member name=\"text\" type=\"string\"/>"
        "<member name=\"value\" type=\"int32\"/></struct></module></types>"
        "<routing_service name=\"rs\"><domain_route name=\"dr\">";
    for (int i = 0; i < 2; ++i) {
        xml += std::string("<participant name=\"") + (i == 0 ? "A" : "B") + "\"><domain_id>" +
               std::to_string(i == 0 ? domainA : domainB) +
               "</domain_id><register_type name=\"VeskTest::Keyed\" type_ref=\"VeskTest::Keyed\"/></participant>";
    }
    return xml + "<session name=\"s\"><topic_route name=\"r\"><filter_propagation><enabled>true</enabled></filter_propagation>"
                 "<input participant=\"A\"><topic_name>" + topic +
           "</topic_name><registered_type_name>VeskTest::Keyed</registered_type_name><datareader_qos>" + kQos +
           "</datareader_qos></input><output participant=\"B\"><topic_name>" + topic +
           "</topic_name><registered_type_name>VeskTest::Keyed</registered_type_name><datawriter_qos>" + kQos +
           "</datawriter_qos></output></topic_route></session></domain_route></routing_service></dds>";
}

TEST(FilterPropagationServiceTest, RouteDeliversToADownstreamReaderWithoutFilterAndStopsPromptly)
{
    const int domainA = testsupport::next_domain_id();
    const int domainB = testsupport::next_domain_id();
    const std::string topic = testsupport::unique_topic_name("FpService");
    std::vector<int> domains = {native_keyed_create_domain(domainA, DDS_DomainParticipantFactory_get_default_dds_configI()),
                                native_keyed_create_domain(domainB, DDS_DomainParticipantFactory_get_default_dds_configI())};
    int topicB = 0;
    const int subscriber = native_keyed_participant(domainB, topic.c_str(), &topicB);
    const int reader = native_keyed_reader(subscriber, topicB);
    ASSERT_GT(reader, 0);

    const std::string xml = configuration(domainA, domainB, topic);
    QEL_RoutingServiceProperty property;
    QEL_RoutingServiceProperty_initialize(&property);
    const char *strings[] = {xml.c_str()};
    property.cfg_strings = strings;
    property.cfg_strings_count = 1;
    property.service_name = DDS_String_dup("rs");
    property.skip_default_files = DDS_BOOLEAN_TRUE;
    QEL_RoutingService *service = QEL_RoutingService_new(&property);
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(QEL_RoutingService_start(service));

    int topicA = 0;
    const int publisher = native_keyed_participant(domainA, topic.c_str(), &topicA);
    const int writer = native_keyed_writer(publisher, topicA);
    // Generous: discovery and the filter's round trip take long on a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (native_keyed_matched(writer) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(native_keyed_matched(writer), 0);
    // The input opens once the route's writer has recomputed its filter from its match: until
    // then samples stop at the input. Write until one comes through, then three more.
    std::vector<int> ids;
    NativeKeyedSample samples[16];
    for (int attempt = 0; ids.empty() && std::chrono::steady_clock::now() < deadline; ++attempt) {
        ASSERT_EQ(native_keyed_write(writer, 100, "probe", attempt), 0);
        std::this_thread::sleep_for(50ms);
        const int n = native_keyed_take(reader, samples, 16);
        for (int i = 0; i < n; ++i) {
            if (samples[i].valid) ids.push_back(samples[i].id);
        }
    }
    ASSERT_FALSE(ids.empty()) << "nothing passed the route's input";
    ids.clear();
    for (int id = 1; id <= 3; ++id) {
        ASSERT_EQ(native_keyed_write(writer, id, "x", id), 0);
    }
    while (ids.size() < 3 && std::chrono::steady_clock::now() < deadline + 5s) {
        const int n = native_keyed_take(reader, samples, 16);
        for (int i = 0; i < n; ++i) {
            if (samples[i].valid && samples[i].id != 100) ids.push_back(samples[i].id);
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));

    // Tearing the route down withdraws its reader and writer from the filter tracker; a deletion
    // that waited on a tracker that never answered would give up and log that its wait timed out.
    {
        testsupport::LogCapture log;
        EXPECT_TRUE(QEL_RoutingService_stop(service));
        QEL_RoutingService_delete(service);
        EXPECT_EQ(log.count_containing("active wait timed out"), 0u);
    }
    QEL_RoutingServiceProperty_finalize(&property);
    native_keyed_delete(publisher);
    native_keyed_delete(subscriber);
    for (int d : domains) {
        native_keyed_delete(d);
    }
}

} // namespace
