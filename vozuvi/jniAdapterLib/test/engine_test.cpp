// The routing service launcher with a `jvm` element and a `java_adapter_plugin`: the engine
// loads libpontic, starts the JVM with the configured class path first, creates the Java
// adapter and its connection.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "testsupport/testsupport.h"

namespace {

class JavaAdapterEngineTest : public testsupport::TempDirTest {};

TEST_F(JavaAdapterEngineTest, LauncherStartsTheJvmWithTheConfiguredClassPathFirstAndCreatesTheAdapter)
{
    const std::string marker = tmp_.file("marker.txt").string();
    auto element = [](const std::string &text) { return "<element>" + text + "</element>"; };
    const std::string xml =
        "<dds><adapter_library name=\"Lib\"><java_adapter_plugin name=\"J\">"
        "<class_name>fixtures.ConfigurableAdapter</class_name>"
        "<property><value><element><name>fixture.marker</name><value>" + marker + "</value></element>"
        "</value></property></java_adapter_plugin></adapter_library>"
        "<routing_service name=\"svc\"><jvm><class_path>" + element(PONTIC_FIXTURES_JAR) +
        element(PONTIC_ADAPTER_JAR) + element(PONTIC_VESK_JAR) + "</class_path>"
        "<options><element>-Xss2m</element></options></jvm>"
        "<domain_route name=\"dr\"><connection name=\"c\" plugin_name=\"Lib::J\"/></domain_route>"
        "</routing_service></dds>";
    const std::string file = tmp_.write_file("config.xml", xml).string();
    testsupport::ServiceProcess service({ROUTING_SERVICE_PATH, "-cfgFile", file, "-cfgName", "svc",
                                         "-skipDefaultFiles"},
                                        tmp_.file("output.txt").string());
    ASSERT_TRUE(service.started());
    auto markerText = [&] {
        std::ifstream in(marker);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    EXPECT_TRUE(testsupport::wait_until([&] { return markerText().find("connected") != std::string::npos; }))
        << markerText() << service.output();
    const std::string text = markerText();
    const std::string expectedStart = std::string("class path ") + PONTIC_FIXTURES_JAR + ":" + PONTIC_ADAPTER_JAR +
                                      ":" + PONTIC_VESK_JAR + ":" + ROUTING_SERVICE_DIR + "/../../lib/java/qelrsadapter.jar";
    EXPECT_EQ(text.rfind(expectedStart, 0), 0u) << text;
    EXPECT_NE(text.find("fixture.marker=" + marker), std::string::npos) << text;
    EXPECT_NE(text.find("qel.routing_service.app_name="), std::string::npos) << text;
    EXPECT_EQ(service.stop(), 0) << service.output();
}

}  // namespace
