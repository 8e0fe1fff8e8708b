// The transformation library in a running routing service: tools/routing_service loads it by
// the example configuration's <dll> between the demo's native publisher (domain A) and native
// subscribers of the transformed types (domain B), each in its own process.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void replaceAll(std::string &text, const std::string &from, const std::string &to)
{
    for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size())) {
        text.replace(p, from.size(), to);
    }
}

// Lines of a subscriber until it ends, the "waiting" and "matched" lines left out.
std::vector<std::string> received(testsupport::ChildProcess &subscriber)
{
    std::vector<std::string> lines;
    for (std::string line = subscriber.line(); !line.empty(); line = subscriber.line()) {
        if (line.rfind("subscriber:", 0) != 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

TEST(TransformationEndToEnd, TheExampleRoutesSummariesAndAveragesOfNativeSamples)
{
    testsupport::TempDir tmp("tolvane_end_to_end");
    const std::string domainA = std::to_string(testsupport::next_domain_id());
    const std::string domainB = std::to_string(testsupport::next_domain_id());
    const std::string readings = testsupport::unique_topic_name("Readings");
    const std::string summaries = testsupport::unique_topic_name("Summaries");
    const std::string averages = testsupport::unique_topic_name("Averages");
    std::string xml = readFile(TRANSFORMATION_EXAMPLE_XML);
    ASSERT_NE(xml.find("<dll>tolvane</dll>"), std::string::npos);
    // Marked first, so that a drawn domain id of 1 cannot be taken for the example's domain 1.
    replaceAll(xml, "<domain_id>0</domain_id>", "<domain_id>@A</domain_id>");
    replaceAll(xml, "<domain_id>1</domain_id>", "<domain_id>@B</domain_id>");
    replaceAll(xml, "<domain_id>@A</domain_id>", "<domain_id>" + domainA + "</domain_id>");
    replaceAll(xml, "<domain_id>@B</domain_id>", "<domain_id>" + domainB + "</domain_id>");
    replaceAll(xml, ">DemoReadings<", ">" + readings + "<");
    replaceAll(xml, ">DemoSummaries<", ">" + summaries + "<");
    replaceAll(xml, ">DemoSerialAverages<", ">" + averages + "<");
    const std::string config = tmp.write_file("route_with_transformations.xml", xml).string();

    testsupport::ServiceProcess service(
        {ROUTING_SERVICE_PATH, "-cfgFile", config, "-cfgName", "TransformingRouter", "-skipDefaultFiles"},
        tmp.file("service.txt").string());
    ASSERT_TRUE(service.started());
    testsupport::ChildProcess summary(std::string(DEMO_TRANSFORMED_SUBSCRIBER_PATH) + " " + domainB + " " + summaries +
                                      " summary 6 60");
    testsupport::ChildProcess average(std::string(DEMO_TRANSFORMED_SUBSCRIBER_PATH) + " " + domainB + " " + averages +
                                      " average 2 60");
    // Both routes' writers have matched their subscribers before anything is published.
    for (testsupport::ChildProcess *s : {&summary, &average}) {
        ASSERT_EQ(s->line(), "subscriber: waiting on domain " + domainB);
        ASSERT_EQ(s->line(), "subscriber: a writer matched on domain " + domainB) << service.output();
    }
    // Serial numbers 1 to 6, to both routes' readers.
    testsupport::ChildProcess publisher(std::string(DEMO_PUBLISHER_PATH) + " " + domainA + " " + readings +
                                        " 6 20 60 2 > /dev/null");

    // The readings belong to two sensors (two instances). Samples that reach a route's reader
    // together are taken grouped by instance, so under load two readings of different sensors
    // can come out in either order: every reading must arrive once, in any order.
    std::vector<std::string> summaryLines = received(summary);
    EXPECT_EQ(summary.finish(), 0) << service.output();
    std::vector<std::string> expectedSummaries;
    for (int i = 1; i <= 6; ++i) {
        const int sensor = (i % 2) + 1;
        char expected[160];
        std::snprintf(expected, sizeof expected, "summary: id=%d location=%s serial_number=%d measurement=%.1f unit=celsius",
                      sensor, sensor == 2 ? "hall" : "roof", i, 20.0 + i * 0.5);
        expectedSummaries.emplace_back(expected);
    }
    std::sort(summaryLines.begin(), summaryLines.end());
    std::sort(expectedSummaries.begin(), expectedSummaries.end());
    EXPECT_EQ(summaryLines, expectedSummaries);
    // Two averages, each truncated over three of the serial numbers 1..6, the first window and
    // the rest: in arrival order that is 2 and 5; a reordering across sensors gives the pair of
    // some other three-serial first window.
    const std::vector<std::string> averageLines = received(average);
    EXPECT_EQ(average.finish(), 0) << service.output();
    std::set<std::vector<std::string>> possibleAverages;
    for (int a = 1; a <= 6; ++a)
        for (int b = a + 1; b <= 6; ++b)
            for (int c = b + 1; c <= 6; ++c) {
                const int first = a + b + c;
                possibleAverages.insert({"average: " + std::to_string(first / 3),
                                         "average: " + std::to_string((21 - first) / 3)});
            }
    EXPECT_TRUE(possibleAverages.count(averageLines) == 1) << ::testing::PrintToString(averageLines);
    EXPECT_EQ(publisher.finish(), 0);
}

}  // namespace
