// The routing service launcher with a `jvm` element and a `java_adapter_plugin`: the engine
// loads libpontic, starts the JVM with the configured class path first, creates the Java
// adapter and its connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

// Runs the real launcher as a child process on a generated configuration and judges it from
// outside, by the files the Java fixtures write, the output of native publishers and subscribers,
// and the exit status. Each test writes a config.xml into its temporary directory, starts the
// service, polls until the expected effect shows, and stops the service. The first tests look at
// how the JVM is started; the later ones, built on streamConfig, send samples, discovery and
// administration updates through Java readers and writers. Those run with JNI checks on, and
// several require that no "WARNING" was printed.
class JavaAdapterEngineTest : public testsupport::TempDirTest {
protected:
    // A routing service whose one connection is the configurable Java fixture adapter, which writes
    // what it saw of the JVM and its properties to `marker`; `jvm` is the body of the `jvm` element.
    std::string javaConnectionConfig(const std::string &marker, const std::string &jvm)
    {
        // The plugin is referred to as "Lib::J", its library and its own name, so the three names
        // have to stay in step. The class name is written with dots, as in Java source.
        const std::string xml =
            "<dds><adapter_library name=\"Lib\"><java_adapter_plugin name=\"J\">"
            "<class_name>fixtures.ConfigurableAdapter</class_name>"
            "<property><value><element><name>fixture.marker</name><value>" + marker + "</value></element>"
            "</value></property></java_adapter_plugin></adapter_library>"
            "<routing_service name=\"svc\"><jvm>" + jvm + "</jvm>"
            "<domain_route name=\"dr\"><connection name=\"c\" plugin_name=\"Lib::J\"/></domain_route>"
            "</routing_service></dds>";
        return tmp_.write_file("config.xml", xml).string();
    }

    // A file that does not exist yet reads as an empty string, so callers can poll for it from the
    // moment the service starts.
    static std::string fileText(const std::string &path)
    {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

// The configured archives must come first and in the order given, followed by the one the engine
// adds from its own lib/java directory. An adapter can then override a class of the engine's
// archive by listing its own earlier.
TEST_F(JavaAdapterEngineTest, LauncherStartsTheJvmWithTheConfiguredClassPathFirstAndCreatesTheAdapter)
{
    const std::string marker = tmp_.file("marker.txt").string();
    auto element = [](const std::string &text) { return "<element>" + text + "</element>"; };
    const std::string file = javaConnectionConfig(
        marker, "<class_path>" + element(PONTIC_FIXTURES_JAR) + element(PONTIC_ADAPTER_JAR) +
                    element(PONTIC_VESK_JAR) + "</class_path><options><element>-Xss2m</element></options>");
    testsupport::ServiceProcess service({ROUTING_SERVICE_PATH, "-cfgFile", file, "-cfgName", "svc",
                                         "-skipDefaultFiles"},
                                        tmp_.file("output.txt").string());
    ASSERT_TRUE(service.started());
    auto markerText = [&] { return fileText(marker); };
    // The service starts asynchronously; "connected" shows that the adapter has got as far as its
    // connection.
    EXPECT_TRUE(testsupport::wait_until([&] { return markerText().find("connected") != std::string::npos; }))
        << markerText() << service.output();
    // Read once more so that all the checks below look at the same text.
    const std::string text = markerText();
    const std::string expectedStart = std::string("class path ") + PONTIC_FIXTURES_JAR + ":" + PONTIC_ADAPTER_JAR +
                                      ":" + PONTIC_VESK_JAR + ":" + ROUTING_SERVICE_DIR + "/../lib/java/qelrsadapter.jar";
    // rfind with position 0 can match only at the start, so this is a prefix test: anything may
    // follow the expected archives, but nothing may come before them.
    EXPECT_EQ(text.rfind(expectedStart, 0), 0u) << text;
    EXPECT_NE(text.find("fixture.marker=" + marker), std::string::npos) << text;
    // The configuration does not set this property, so finding it shows that the engine adds its
    // own to the adapter's.
    EXPECT_NE(text.find("qel.routing_service.app_name="), std::string::npos) << text;
    EXPECT_EQ(service.stop(), 0) << service.output();
}

// Without the bridge's archives in `class_path` the JVM finds them where the build puts them: a
// configuration lists only its own adapter's archive.
TEST_F(JavaAdapterEngineTest, TheBridgeArchivesNeedNoClassPathEntry)
{
    const std::string marker = tmp_.file("marker.txt").string();
    // Only the fixture's archive is listed. Reaching "connected" therefore needs the bridge's Java
    // classes to be found by another way.
    const std::string file = javaConnectionConfig(
        marker, "<class_path><element>" + std::string(PONTIC_FIXTURES_JAR) + "</element></class_path>");
    testsupport::ServiceProcess service({ROUTING_SERVICE_PATH, "-cfgFile", file, "-cfgName", "svc",
                                         "-skipDefaultFiles"},
                                        tmp_.file("output.txt").string());
    ASSERT_TRUE(service.started()) << service.output();
    auto markerText = [&] { return fileText(marker); };
    EXPECT_TRUE(testsupport::wait_until([&] { return markerText().find("connected") != std::string::npos; }))
        << markerText() << service.output();
    EXPECT_EQ(service.stop(), 0) << service.output();
}

// The `jvm` option "disableXrs" is the service's switch, not the JVM's: it is not handed to the
// JVM, and the engine then leaves out its "-Xrs"; the route comes up either way. Without the
// switch the JVM gets the configured options and "-Xrs" last.
TEST_F(JavaAdapterEngineTest, DisableXrsKeepsXrsAndItselfAwayFromTheJvm)
{
    struct Case {
        const char *name;
        std::string options;
        std::vector<std::string> expected;  // the JVM's options after the class path
    };
    // The first case puts the switch between two ordinary options, so the expected list also shows
    // that removing it leaves its neighbours in order.
    const Case cases[] = {
        {"disableXrs", "<element>-Xss2m</element><element>disableXrs</element><element>-Xmx256m</element>",
         {"-Xss2m", "-Xmx256m"}},
        {"without the switch", "<element>-Xss2m</element>", {"-Xss2m", "-Xrs"}},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each round has its own marker file; otherwise the "connected" of the first round would
        // end the second round's wait too early.
        const std::string marker = tmp_.file("marker" + std::to_string(++round) + ".txt").string();
        const std::string file = javaConnectionConfig(
            marker, "<class_path><element>" + std::string(PONTIC_FIXTURES_JAR) + "</element></class_path><options>" +
                        c.options + "</options>");
        testsupport::ServiceProcess service({ROUTING_SERVICE_PATH, "-cfgFile", file, "-cfgName", "svc",
                                             "-skipDefaultFiles"},
                                            tmp_.file("output.txt").string());
        ASSERT_TRUE(service.started()) << service.output();
        auto markerText = [&] { return fileText(marker); };
        EXPECT_TRUE(testsupport::wait_until([&] { return markerText().find("connected") != std::string::npos; }))
            << markerText() << service.output();
        std::vector<std::string> options;
        std::istringstream lines(markerText());
        // Keeps what follows "jvm option " on each such line, so "jvm option -Xss2m" gives
        // "-Xss2m". The class path option is left out because its value depends on the build's
        // directories.
        for (std::string line; std::getline(lines, line);) {
            const std::string prefix = "jvm option ";
            if (line.rfind(prefix, 0) == 0 && line.rfind(prefix + "-Djava.class.path=", 0) != 0) {
                options.push_back(line.substr(prefix.size()));
            }
        }
        // Compares the whole list, so an extra option or a changed order fails as well as a
        // missing one.
        EXPECT_EQ(options, c.expected) << markerText();
        // SIGTERM ends the service; with disableXrs the JVM may take it and end the process itself.
        const int status = service.stop();
        // The last expected option tells the cases apart: "-Xmx256m" with the switch, "-Xrs"
        // without. Only the first may end with 128 + SIGTERM, which is 143 where SIGTERM is 15;
        // the other must exit with 0.
        EXPECT_TRUE(status == 0 || (c.expected.back() != "-Xrs" && status == 128 + SIGTERM))
            << status << "\n" << service.output();
    }
}

// The text goes into the XML as it is, so neither the name nor the value may contain characters
// such as < or &.
std::string property(const std::string &name, const std::string &value)
{
    return "<element><name>" + name + "</name><value>" + value + "</value></element>";
}

// The key is sensor_id, so samples that leave it at 0 all belong to one instance. The tests
// compare against the other members' defaults too: an empty place and a value of 0.0.
const char kReadingType[] =
    "<types><module name=\"Demo\"><struct name=\"Reading\" extensibility=\"final\">"
    "<member name=\"sensor_id\" type=\"int32\" key=\"true\"/><member name=\"place\" type=\"string\"/>"
    "<member name=\"serial\" type=\"int32\"/><member name=\"value\" type=\"float64\"/></struct></module></types>";
// Has to name the same type as kReadingType; the routes refer to it by the registered name.
const char kRegister[] = "<register_type name=\"Demo::Reading\" type_ref=\"Demo::Reading\"/>";
// Tests that count every sample need both settings: reliable delivery repeats what was lost, and
// keeping all history stops a new sample from pushing out one not yet delivered.
const char kReliable[] =
    "<reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history>";

// A routing service whose JVM checks every JNI call, with the stream fixture adapter's connection
// "J" and a DDS participant "B"; `routes` go in its session.
std::string streamConfig(const std::string &domain, const std::string &adapterProperties, const std::string &routes)
{
    auto element = [](const std::string &text) { return "<element>" + text + "</element>"; };
    // The type is registered on both the participant and the Java connection, because routes in
    // either direction look it up by its registered name. The bridge's archives are listed here
    // explicitly.
    return std::string("<dds>") + kReadingType +
           "<adapter_library name=\"Lib\"><java_adapter_plugin name=\"J\">"
           "<class_name>fixtures.StreamAdapter</class_name><property><value>" + adapterProperties +
           "</value></property></java_adapter_plugin></adapter_library>"
           "<routing_service name=\"svc\"><jvm><class_path>" + element(PONTIC_FIXTURES_JAR) +
           element(PONTIC_ADAPTER_JAR) + element(PONTIC_VESK_JAR) + "</class_path>"
           "<options><element>-Xcheck:jni</element></options></jvm>"
           "<domain_route name=\"dr\"><participant name=\"B\"><domain_id>" + domain + "</domain_id>" + kRegister +
           "</participant><connection name=\"J\" plugin_name=\"Lib::J\">" + kRegister + "</connection>"
           "<session name=\"s\">" + routes + "</session></domain_route></routing_service></dds>";
}

// Sends 10000 numbers from a Java reader in batches of 500, so at least 20 reads, and checks on
// the DDS side that none is lost, repeated or out of order.
TEST_F(JavaAdapterEngineTest, NumberedSamplesOfAJavaReaderArriveInOrderAtANativeSubscriber)
{
    const std::string domain = std::to_string(testsupport::next_domain_id());
    const std::string topic = testsupport::unique_topic_name("JavaNumbers");
    const std::string start = tmp_.file("start").string();
    // The reader's properties sit on the route's input, not on the adapter. Only the member
    // "serial" is set; the start file holds the numbers back until the subscriber is there.
    const std::string route =
        "<route name=\"fromJava\"><input connection=\"J\"><stream_name>Numbers</stream_name>"
        "<registered_type_name>Demo::Reading</registered_type_name><creation_mode>IMMEDIATE</creation_mode>"
        "<property><value>" + property("fixture.count", "10000") + property("fixture.batch", "500") +
        property("fixture.member", "serial") + property("fixture.dispose_last", "true") +
        property("fixture.start_file", start) + "</value></property></input>"
        "<dds_output participant=\"B\"><topic_name>" + topic + "</topic_name>"
        "<registered_type_name>Demo::Reading</registered_type_name><datawriter_qos>" + kReliable +
        "</datawriter_qos></dds_output></route>";
    const std::string file = tmp_.write_file("config.xml", streamConfig(domain, "", route)).string();
    testsupport::ServiceProcess service({ROUTING_SERVICE_PATH, "-cfgFile", file, "-cfgName", "svc",
                                         "-skipDefaultFiles"},
                                        tmp_.file("output.txt").string());
    ASSERT_TRUE(service.started());
    testsupport::ChildProcess subscriber(std::string(DEMO_SUBSCRIBER_PATH) + " " + domain + " " + topic +
                                         " 10000 120 matched");
    // These two lines are read in the order the subscriber prints them. The second is the signal
    // the test needs before it lets the samples go.
    ASSERT_EQ(subscriber.line(), "subscriber: waiting on domain " + domain);
    ASSERT_EQ(subscriber.line(), "subscriber: a writer matched on domain " + domain) << service.output();
    // Creating the file starts the numbers. Doing it before the match would risk samples being
    // sent while no reader was there to get them.
    tmp_.write_file("start", "");
    int expected = 1;
    std::string last;
    // Reads until line() returns an empty string. The last line is kept because the closing
    // message follows the samples and is checked separately.
    for (std::string line = subscriber.line(); !line.empty(); line = subscriber.line()) {
        last = line;
        if (line.rfind("subscriber: sensor=0 place= serial=", 0) == 0) {
            // The whole line is compared, so a wrong number stops the test at the first gap, and
            // members that Java never set must show their defaults.
            ASSERT_EQ(line, "subscriber: sensor=0 place= serial=" + std::to_string(expected) + " value=0.0");
            ++expected;
        }
    }
    // The counter holds the next number wanted, so after 10000 samples it stands at 10001.
    EXPECT_EQ(expected, 10001);
    // The disposal has to arrive after the last sample, not in place of it.
    EXPECT_EQ(last, "subscriber: 10000 samples received, sensor disposed");
    EXPECT_EQ(subscriber.finish(), 0);
    EXPECT_EQ(service.stop(), 0) << service.output();
    EXPECT_EQ(service.output().find("WARNING"), std::string::npos) << service.output().substr(0, 2000);
}

// A take that fails (a Java read the bridge cannot take: an info missing, or an element that is
// no sample) loses that take's samples only: nothing stays loaned, the next take starts from
// empty lists, and every later sample arrives, in order, followed by the disposal.
TEST_F(JavaAdapterEngineTest, AJavaReaderThatFailsOnceLosesOnlyThatTake)
{
    // Both ways of failing must have the same outcome. The mode is part of every file name because
    // the two rounds share one temporary directory.
    for (const char *mode : {"fewer_infos", "not_a_sample"}) {
        SCOPED_TRACE(mode);
        const std::string domain = std::to_string(testsupport::next_domain_id());
        const std::string topic = testsupport::unique_topic_name("JavaFailsOnce");
        const std::string start = tmp_.file(std::string("start_") + mode).string();
        // 600 numbers in batches of 100 make six reads with data. The second one fails, which
        // costs 101 to 200 and leaves 500 to arrive.
        const std::string route =
            "<route name=\"fromJava\"><input connection=\"J\"><stream_name>Numbers</stream_name>"
            "<registered_type_name>Demo::Reading</registered_type_name><creation_mode>IMMEDIATE</creation_mode>"
            "<property><value>" + property("fixture.count", "600") + property("fixture.batch", "100") +
            property("fixture.member", "serial") + property("fixture.dispose_last", "true") +
            property("fixture.fail_read", "2") + property("fixture.fail_mode", mode) +
            property("fixture.start_file", start) + "</value></property></input>"
            "<dds_output participant=\"B\"><topic_name>" + topic + "</topic_name>"
            "<registered_type_name>Demo::Reading</registered_type_name><datawriter_qos>" + kReliable +
            "</datawriter_qos></dds_output></route>";
        const std::string file =
            tmp_.write_file(std::string("config_") + mode + ".xml", streamConfig(domain, "", route)).string();
        testsupport::ServiceProcess service({ROUTING_SERVICE_PATH, "-cfgFile", file, "-cfgName", "svc",
                                             "-skipDefaultFiles"},
                                            tmp_.file(std::string("output_") + mode + ".txt").string());
        ASSERT_TRUE(service.started());
        // Told to expect 500 samples, not 600, since the failed batch is not sent again.
        testsupport::ChildProcess subscriber(std::string(DEMO_SUBSCRIBER_PATH) + " " + domain + " " + topic +
                                             " 500 120 matched");
        ASSERT_EQ(subscriber.line(), "subscriber: waiting on domain " + domain);
        ASSERT_EQ(subscriber.line(), "subscriber: a writer matched on domain " + domain) << service.output();
        tmp_.write_file(std::string("start_") + mode, "");
        std::vector<int> serials;
        std::string last;
        for (std::string line = subscriber.line(); !line.empty(); line = subscriber.line()) {
            last = line;
            const std::string prefix = "subscriber: sensor=0 place= serial=";
            if (line.rfind(prefix, 0) == 0) {
                // Conversion stops at the first character that is no digit, so the " value=" part
                // after the number does no harm.
                serials.push_back(std::stoi(line.substr(prefix.size())));
            }
        }
        // Numbers 101..200 were the failed take's.
        std::vector<int> expected(100);
        // Fills in 1 to 100, the batch before the failure; the loop below adds 201 to 600, which
        // makes 500 numbers.
        std::iota(expected.begin(), expected.end(), 1);
        for (int n = 201; n <= 600; ++n) {
            expected.push_back(n);
        }
        // Comparing the whole list checks the order too, and shows that no leftover of the failed
        // batch was sent along with a later one.
        EXPECT_EQ(serials, expected);
        // The disposal comes at the very end of the stream, so it also proves that the route kept
        // reading after the failure.
        EXPECT_EQ(last, "subscriber: 500 samples received, sensor disposed") << service.output().substr(0, 2000);
        EXPECT_EQ(subscriber.finish(), 0);
        EXPECT_EQ(service.stop(), 0) << service.output();
    }
}

// Lines of a file (none when it is missing).
std::vector<std::string> fileLines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The opposite direction: a native publisher writes to DDS, and the Java writer notes the serial
// of each sample in a file, one per line.
TEST_F(JavaAdapterEngineTest, SamplesOfANativePublisherReachTheJavaWriter)
{
    const std::string domain = std::to_string(testsupport::next_domain_id());
    const std::string topic = testsupport::unique_topic_name("JavaWriter");
    const std::string output = tmp_.file("written.txt").string();
    // The input is reliable and keeps all history, so the expected count can be exact. The
    // output's properties tell the fixture where to write and which member to note.
    const std::string route =
        "<route name=\"toJava\"><dds_input participant=\"B\"><topic_name>" + topic + "</topic_name>"
        "<registered_type_name>Demo::Reading</registered_type_name><datareader_qos>" + kReliable +
        "</datareader_qos></dds_input><output connection=\"J\"><stream_name>Written</stream_name>"
        "<registered_type_name>Demo::Reading</registered_type_name><creation_mode>IMMEDIATE</creation_mode>"
        "<property><value>" + property("fixture.output", output) + property("fixture.member", "serial") +
        "</value></property></output></route>";
    const std::string file = tmp_.write_file("config.xml", streamConfig(domain, "", route)).string();
    testsupport::ServiceProcess service({ROUTING_SERVICE_PATH, "-cfgFile", file, "-cfgName", "svc",
                                         "-skipDefaultFiles"},
                                        tmp_.file("output.txt").string());
    ASSERT_TRUE(service.started());
    testsupport::ChildProcess publisher(std::string(DEMO_PUBLISHER_PATH) + " " + domain + " " + topic +
                                        " 300 0 60 > /dev/null");
    // The publisher has to end with status 0, but its last samples may still be on their way
    // through the route; the wait below allows for that.
    EXPECT_EQ(publisher.finish(), 0) << service.output();
    // Each instance's samples arrive in order; the two instances' takes may interleave.
    auto values = [&] {
        std::vector<int> numbers;
        for (const std::string &line : fileLines(output)) {
            // These two words stand on lines that hold no number, and converting them would throw.
            if (line != "null" && line != "no data") {
                numbers.push_back(std::stoi(line));
            }
        }
        // Sorting removes the interleaving, so the comparison checks that every number is there
        // once, not the order in which they came.
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    };
    EXPECT_TRUE(testsupport::wait_until([&] { return values().size() >= 300; })) << service.output();
    std::vector<int> expected(300);
    std::iota(expected.begin(), expected.end(), 1);
    // The wait ends at 300 or more numbers; this comparison is exact, so a repeated sample fails
    // here.
    EXPECT_EQ(values(), expected);
    EXPECT_EQ(service.stop(), 0) << service.output();
    EXPECT_EQ(service.output().find("WARNING"), std::string::npos) << service.output().substr(0, 2000);
}

// Announces forty streams together, so discovery has to hand on all of them, and every one must
// end up with a Java reader of its own.
TEST_F(JavaAdapterEngineTest, FortyStreamsAnnouncedAtOnceAreAllDiscovered)
{
    const std::string domain = std::to_string(testsupport::next_domain_id());
    const std::string readers = tmp_.file("readers.txt").string();
    // These properties belong to the adapter and not to a route, because the streams are announced
    // by its connection. The unique prefix keeps the topics of separate runs apart.
    const std::string adapterProperties = property("fixture.streams", "40") +
                                          property("fixture.type_name", "Demo::Reading") +
                                          property("fixture.stream_prefix", testsupport::unique_topic_name("S")) +
                                          property("fixture.readers_file", readers);
    // Both filters accept any name, so each stream found leads to a route of its own. Immediate
    // creation on both sides means that no matching DDS reader is needed before the Java reader is
    // made.
    const std::string route =
        "<auto_route name=\"every\"><input connection=\"J\">"
        "<allow_stream_name_filter>*</allow_stream_name_filter>"
        "<creation_mode>IMMEDIATE</creation_mode></input>"
        "<dds_output participant=\"B\"><allow_topic_name_filter>*</allow_topic_name_filter>"
        "<creation_mode>IMMEDIATE</creation_mode></dds_output></auto_route>";
    const std::string file = tmp_.write_file("config.xml", streamConfig(domain, adapterProperties, route)).string();
    testsupport::ServiceProcess service({ROUTING_SERVICE_PATH, "-cfgFile", file, "-cfgName", "svc",
                                         "-skipDefaultFiles"},
                                        tmp_.file("output.txt").string());
    ASSERT_TRUE(service.started());
    // The file gets a line for each reader made. The wait accepts more than 40, so that the next
    // check can report a surplus instead of a time-out.
    EXPECT_TRUE(testsupport::wait_until([&] { return fileLines(readers).size() >= 40; }))
        << fileLines(readers).size() << "\n" << service.output();
    // Exactly 40: a stream routed twice would add a line.
    EXPECT_EQ(fileLines(readers).size(), 40u);
    EXPECT_EQ(service.stop(), 0) << service.output();
    EXPECT_EQ(service.output().find("WARNING"), std::string::npos) << service.output().substr(0, 2000);
}

// Remote administration reaches the Java adapter from the administration thread: an update of a
// Java input calls the Java reader's update there, which needs that thread attached to the JVM.
// The service then ends normally (the thread detaches before the JVM goes).
TEST_F(JavaAdapterEngineTest, AnAdministrationUpdateReachesTheJavaReaderOfARoute)
{
    const std::string domain = std::to_string(testsupport::next_domain_id());
    // Administration has a domain of its own, which keeps its traffic away from the routed data.
    const std::string admin = std::to_string(testsupport::next_domain_id());
    const std::string readers = tmp_.file("readers.txt").string();
    const std::string updates = tmp_.file("updates.txt").string();
    const std::string stream = testsupport::unique_topic_name("Updated");
    // Builds the input for the starting configuration and for the updates alike, so that the two
    // differ only in their properties and an update changes nothing else about the input.
    auto input = [&](const std::string &properties) {
        return "<input name=\"in\" connection=\"J\"><stream_name>" + stream + "</stream_name>"
               "<registered_type_name>Demo::Reading</registered_type_name><creation_mode>IMMEDIATE</creation_mode>"
               "<property><value>" + properties + "</value></property></input>";
    };
    // Starts without an update file or mark, so the lines checked later can come only from the
    // updates sent by the shell.
    const std::string route = "<route name=\"fromJava\">" + input(property("fixture.per_read", "0")) +
                              "<dds_output participant=\"B\"><topic_name>" + stream + "</topic_name>"
                              "<registered_type_name>Demo::Reading</registered_type_name></dds_output></route>";
    const std::string file =
        tmp_.write_file("config.xml", streamConfig(domain, property("fixture.readers_file", readers), route)).string();
    testsupport::ServiceProcess service({ROUTING_SERVICE_PATH, "-cfgFile", file, "-cfgName", "svc",
                                         "-skipDefaultFiles", "-remoteAdministrationDomainId", admin},
                                        tmp_.file("output.txt").string());
    ASSERT_TRUE(service.started());
    // The Java reader exists: an update now goes to it.
    ASSERT_TRUE(testsupport::wait_until([&] { return !fileLines(readers).empty(); })) << service.output();
    // The path follows the names in the configuration level by level: service svc, route dr,
    // session s, route fromJava, input in. Renaming one of them there has to be repeated here.
    const std::string resource = "/routing_services/svc/domain_routes/dr/sessions/s/routes/fromJava/inputs/in";
    std::vector<std::string> expected;
    for (const char *mark : {"first", "second"}) {
        SCOPED_TRACE(mark);
        // The whole input element is sent, with the starting property repeated and the update file
        // and mark added.
        const std::string update =
            input(property("fixture.per_read", "0") + property("fixture.update_file", updates) +
                  property("fixture.update_mark", mark));
        // A separate shell process sends each update and addresses the service by its name. Its
        // own time-out of 60 is shorter than the 90 given to wait, so the shell can report a
        // time-out itself.
        testsupport::ServiceProcess shell({ROUTING_SHELL_PATH, "-domainId", admin, "-appName", "svc", "-timeout", "60",
                                           "update", resource, update},
                                          tmp_.file(std::string("shell_") + mark + ".txt").string());
        ASSERT_TRUE(shell.started());
        EXPECT_EQ(shell.wait(90), 0) << shell.output() << service.output();
        // The list grows with each round: "update first", then "update first" and "update second".
        // A second call for one update, or a missing one, would therefore show.
        expected.push_back(std::string("update ") + mark);
        // Read at once, without polling: when the shell has ended successfully, the Java update
        // must already have been made.
        EXPECT_EQ(fileLines(updates), expected);
    }
    // A normal exit is part of the test, because the administration thread has been attached to
    // the JVM by now.
    EXPECT_EQ(service.stop(), 0) << service.output();
}

// Continues after the inserted text, so a replacement that contains the pattern is not replaced
// again: "a" to "aa" turns "aba" into "aabaa" and ends. The pattern must not be empty, and a
// pattern that is not found leaves the text as it was.
void replaceAll(std::string &text, const std::string &from, const std::string &to)
{
    for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size())) {
        text.replace(p, from.size(), to);
    }
}

// Runs the example configuration itself, adapted only as far as the test needs, so that a change
// which breaks the example is noticed.
TEST_F(JavaAdapterEngineTest, TheExampleRoutesTicksToDdsAndReadingsToItsWriter)
{
    std::ifstream in(JAVA_ADAPTER_EXAMPLE_XML);
    // The extra parentheses around the first argument are needed: without them the line would
    // declare a function instead of a string.
    std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string domain = std::to_string(testsupport::next_domain_id());
    const std::string ticks = testsupport::unique_topic_name("JavaTicks");
    const std::string readings = testsupport::unique_topic_name("DemoReadings");
    // Each pattern includes the markup around the text, so that only whole elements are replaced
    // and a longer name containing the same words is left alone. The patterns have to follow the
    // wording of the example.
    replaceAll(xml, "<domain_id>0</domain_id>", "<domain_id>" + domain + "</domain_id>");
    replaceAll(xml, ">JavaTicks<", ">" + ticks + "<");
    replaceAll(xml, ">DemoReadings<", ">" + readings + "<");
    replaceAll(xml, "<value>500</value>", "<value>20</value>");
    // The example names its archives relative to an installation; the test puts the build's own
    // paths in their place.
    replaceAll(xml, ">lib/java/ticker_adapter.jar<", std::string(">") + JAVA_ADAPTER_EXAMPLE_JAR + "<");
    replaceAll(xml, ">lib/java/qelrsadapter.jar<", std::string(">") + PONTIC_ADAPTER_JAR + "<");
    replaceAll(xml, ">lib/java/veskjava.jar<", std::string(">") + PONTIC_VESK_JAR + "<");
    const std::string file = tmp_.write_file("java_adapter.xml", xml).string();
    // The configuration name is the example's own and not "svc" as in the other tests.
    testsupport::ServiceProcess service({ROUTING_SERVICE_PATH, "-cfgFile", file, "-cfgName", "JavaTicker",
                                         "-skipDefaultFiles"},
                                        tmp_.file("output.txt").string());
    ASSERT_TRUE(service.started());
    // Sends serials up to 5, and the second publisher goes up to 6. The line with serial 6 can
    // therefore come only from the second one.
    testsupport::ChildProcess publisher(std::string(DEMO_PUBLISHER_PATH) + " " + domain + " " + readings +
                                        " 5 0 60 > /dev/null");
    EXPECT_EQ(publisher.finish(), 0) << service.output();
    EXPECT_TRUE(testsupport::wait_until(
        [&] { return service.output().find("ticker: Readings serial=5") != std::string::npos; }))
        << service.output();
    // The first publisher's dispose (acknowledged before it ended) and unregisters come before
    // what a second publisher sends: once its last reading is printed, they have been handed to
    // the writer too, and a sample without valid data is no reading to print.
    testsupport::ChildProcess second(std::string(DEMO_PUBLISHER_PATH) + " " + domain + " " + readings +
                                     " 6 0 60 > /dev/null");
    EXPECT_EQ(second.finish(), 0) << service.output();
    EXPECT_TRUE(testsupport::wait_until(
        [&] { return service.output().find("ticker: Readings serial=6") != std::string::npos; }))
        << service.output();
    // A sample without data that was printed all the same would show the default serial, 0.
    EXPECT_EQ(service.output().find("ticker: Readings serial=0"), std::string::npos) << service.output();
    // The ticks reach a native subscriber, run as the example's comment suggests (it ends at its
    // time-out: ticks are never disposed).
    testsupport::ChildProcess subscriber(std::string(DEMO_SUBSCRIBER_PATH) + " " + domain + " " + ticks + " 10 5");
    // One tick is enough. Ticks go on for as long as the service runs, so the serial at which the
    // subscriber joins is not fixed.
    bool ticked = false;
    for (std::string line = subscriber.line(); !line.empty(); line = subscriber.line()) {
        ticked = ticked || line.rfind("subscriber: sensor=0 place= serial=", 0) == 0;
    }
    // Status 1 is the expected result here: the subscriber ends by its time-out and never sees a
    // disposal.
    EXPECT_EQ(subscriber.finish(), 1);
    EXPECT_TRUE(ticked) << service.output();
    EXPECT_EQ(service.stop(), 0) << service.output();
}

}  // namespace
