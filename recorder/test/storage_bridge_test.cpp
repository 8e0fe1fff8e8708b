// The recording storage bridge: the storage adapter's settings and connections, recording DDS
// traffic of a native publisher into the test storage library, replaying it into a native
// subscriber and converting it from one storage to another, all through the routing engine
// assembled as the recording service assembles it.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "qel/recording/adapters/StorageAdapter.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "testsupport/recording/engine.hpp"
#include "testsupport/testsupport.h"
#include "vesk/dds/domain.h"
#include "xml_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using qel::recording::CONVERTER;
using qel::recording::RECORDER;
using qel::recording::REPLAY;
using qel::recording::adapters::StorageAdapter;
using qel::recording::adapters::StorageAdapterProperty;
using testsupport::failure_of;
using testsupport::recording::ToolEngine;

// The test storage library as the configuration names it ("dir/name" is decorated by the loader).
std::string storage_library_name()
{
    const fs::path path(TEST_STORAGE_LIBRARY_PATH);
    std::string stem = path.stem().string();  // "libqel_test_storage"
    return (path.parent_path() / stem.substr(3)).string();
}

std::string storage_library(const std::string &create_function)
{
    return "<plugin_library name=\"Lib\"><storage_plugin name=\"Test\"><dll>" + storage_library_name() +
           "</dll><create_function>" + create_function + "</create_function></storage_plugin></plugin_library>";
}

std::string storage_plugin(const std::map<std::string, std::string> &properties)
{
    std::string xml = "<plugin plugin_name=\"Lib::Test\"><property><value>";
    for (const auto &[name, value] : properties) {
        xml += "<element><name>" + name + "</name><value>" + value + "</value></element>";
    }
    return xml + "</value></property></plugin>";
}

// One record of the test storage's stream files.
struct StoredSample {
    int64_t reception = 0;
    int64_t source = 0;
    bool valid = false;
    int32_t instance_state = 0;
    std::string key_hash;
    std::string bytes;
};

struct StoredStream {
    std::string name;
    std::string type_name;
    std::vector<StoredSample> samples;
};

std::map<std::string, StoredStream> stored_streams(const fs::path &dir)
{
    std::map<std::string, StoredStream> streams;
    std::ifstream list(dir / "streams");
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream in(line);
        int index = 0;
        StoredStream stream;
        std::string type_object;
        in >> index >> stream.name >> stream.type_name >> type_object;
        std::ifstream data(dir / ("stream" + std::to_string(index)), std::ios::binary);
        for (;;) {
            StoredSample s;
            int64_t header[2];
            unsigned char flags[4];
            char key[16];
            uint32_t length = 0;
            if (!data.read(reinterpret_cast<char *>(header), sizeof header)) {
                break;
            }
            data.read(reinterpret_cast<char *>(flags), sizeof flags);
            data.read(reinterpret_cast<char *>(&s.instance_state), sizeof s.instance_state);
            data.read(key, sizeof key);
            data.read(reinterpret_cast<char *>(&length), sizeof length);
            s.bytes.resize(length);
            if (length > 0) {
                data.read(s.bytes.data(), length);
            }
            s.reception = header[0];
            s.source = header[1];
            s.valid = flags[0] != 0;
            s.key_hash.assign(key, sizeof key);
            stream.samples.push_back(std::move(s));
        }
        streams[stream.name] = std::move(stream);
    }
    return streams;
}

// Counts per discovery kind (P participants, W publications, R subscriptions).
std::map<char, int> stored_discovery(const fs::path &dir)
{
    std::map<char, int> counts;
    std::ifstream in(dir / "discovery");
    char kind = 0;
    int count = 0;
    while (in >> kind >> count) {
        counts[kind] += count;
    }
    return counts;
}

void use_default_dds_config()
{
    setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 0);
}

std::string peer(const std::string &args) { return std::string(VESKC_NATIVE_PEER) + " " + args + " 2>&1"; }

// ---- Adapter settings and connections --------------------------------------------------------

std::string replay_service(const std::string &playback)
{
    return "<dds><replay_service name=\"P\"><playback>" + playback +
           "</playback><domain_participant name=\"D\"><domain_id>0</domain_id></domain_participant>"
           "</replay_service></dds>";
}

// A tool document loaded without schema validation (the adapter checks values itself).
class Document {
public:
    Document(qel::recording::ApplicationRoleKind role, const std::string &xml)
    {
        xmltest::ensure_globals();
        property_.application_role = role;
        property_.enforce_xsd_validation = false;
        support_ = std::make_unique<qel::recording::config::XmlSupport>(property_);
        const char *strings[] = {xml.c_str()};
        support_->parse_string_array(strings, 1);
    }
    QELXMLUTILSObject *root() { return support_->xml_root(); }

private:
    qel::recording::ServiceProperty property_;
    std::unique_ptr<qel::recording::config::XmlSupport> support_;
};

TEST(StorageAdapterProperty, PlaybackValuesAreCheckedAndDefaultsHoldWithoutAServiceElement)
{
    struct Case {
        std::string playback;
        std::string failure;  // "" when accepted
    };
    const std::vector<Case> cases = {
        {"<rate>abc</rate>", "Invalid value of rate"},
        {"<rate>0</rate>", "Invalid value of rate"},
        {"<rate>-2</rate>", "Invalid value of rate"},
        {"<rate>nan</rate>", "Invalid value of rate"},
        {"<rate>inf</rate>", "Invalid value of rate"},
        {"<rate>2.5</rate>", ""},
        {"<enable_looping>maybe</enable_looping>", "Invalid value for looping attribute"},
        {"<debug_mode><initial_breakpoints><element>12x</element></initial_breakpoints></debug_mode>", "12x"},
        {"<sample_order>sideways</sample_order>",
         "Unrecognized sample_order value, must be one of {RECEPTION_TIMESTAMP, SOURCE_TIMESTAMP}"},
        {"<start_replay_local_time><hour>x</hour></start_replay_local_time>", "get_hour"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.playback);
        Document doc(REPLAY, replay_service(c.playback));
        const std::string failure = failure_of([&] { StorageAdapterProperty property(REPLAY, doc.root(), "P"); });
        if (c.failure.empty()) {
            EXPECT_EQ(failure, "");
        } else {
            EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
        }
    }

    Document doc(REPLAY, replay_service("<rate>4</rate><sample_order>source_timestamp</sample_order>"
                                        "<debug_mode><enabled>true</enabled><initial_breakpoints>"
                                        "<element label=\"a\">5</element><element>7</element></initial_breakpoints>"
                                        "</debug_mode><reverse_mode>1</reverse_mode>"));
    const StorageAdapterProperty p(REPLAY, doc.root(), "P");
    EXPECT_EQ(p.playback.rate, 4.0);
    EXPECT_EQ(p.playback.sample_order, qel::recording::config::SOURCE_TIMESTAMP);
    EXPECT_TRUE(p.playback.debug.enabled);
    EXPECT_TRUE(p.playback.reverse_mode);
    EXPECT_TRUE(p.playback.specified);
    ASSERT_EQ(p.playback.debug.initial_breakpoints.size(), 2u);
    EXPECT_EQ(p.playback.debug.initial_breakpoints[0], (std::pair<int64_t, std::string>(5, "a")));
    EXPECT_EQ(p.playback.debug.initial_breakpoints[1], (std::pair<int64_t, std::string>(7, "")));

    const StorageAdapterProperty missing(REPLAY, doc.root(), "NoSuchService");
    EXPECT_EQ(missing.playback.rate, 1.0);
    EXPECT_FALSE(missing.playback.specified);
    EXPECT_FALSE(missing.time_range.given);
    EXPECT_EQ(missing.playback.debug.slice_timestamp(), 1000000000);
}

TEST(StorageAdapter, ConnectionKindsByRoleAndProperty)
{
    testsupport::TempDir tmp("storage_bridge");
    struct Case {
        qel::recording::ApplicationRoleKind role;
        const char *kind;         // null: no kind property
        std::string expectation;  // "idle", "output", "input" or an error text
    };
    const std::vector<Case> cases = {
        {REPLAY, "OUTPUT", "idle"},
        {REPLAY, "output", "unrecognized connection kind"},
        {REPLAY, "OUTPUT ", "unrecognized connection kind"},
        {REPLAY, "INPUT", "input"},
        {REPLAY, nullptr, "input"},
        {CONVERTER, nullptr, "connection kind: configuration property is missing"},
        {CONVERTER, "sideways", "unrecognized connection kind"},
        {CONVERTER, "OUTPUT", "output"},
        {RECORDER, "INPUT", "output"},
    };
    const std::string plugin = storage_plugin({{"qel.test_storage.directory", tmp.path().string()}});
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.role) + " " + (c.kind != nullptr ? c.kind : "(none)"));
        std::string xml;
        if (c.role == CONVERTER) {
            xml = "<dds>" + storage_library("TestStorage_create_writer") + "<converter name=\"C\"><input_storage>" +
                  plugin + "</input_storage><output_storage>" + plugin + "</output_storage></converter></dds>";
        } else {
            const char *tag = c.role == REPLAY ? "replay_service" : "recording_service";
            xml = "<dds>" + storage_library(c.role == REPLAY ? "TestStorage_create_reader" : "TestStorage_create_writer") +
                  "<" + tag + " name=\"C\"><storage>" + plugin + "</storage></" + tag + "></dds>";
        }
        Document doc(c.role, xml);
        const StorageAdapterProperty property(c.role, doc.root(), "C");
        StorageAdapter adapter(property, nullptr);
        QEL_RoutingServiceProperties properties{};
        QEL_RoutingServiceProperties_initialize(&properties);
        QEL_RoutingServiceProperties_add(&properties, "qel.test_storage.directory", tmp.path().c_str());
        if (c.kind != nullptr) {
            QEL_RoutingServiceProperties_add(&properties, "qel.recorder.connection.kind", c.kind);
        }
        // An input connection pokes the discovery listener once at creation.
        int pokes = 0;
        QEL_RoutingServiceStreamReaderListenerExt listener{&pokes, [](QEL_RoutingServiceStreamReaderExt *, void *data) {
                                                               ++*static_cast<int *>(data);
                                                           }};
        QEL_RoutingServiceEnvironment env{};
        QEL_RoutingServiceAdapterPluginExt *table = adapter.plugin();
        QEL_RoutingServiceConnectionExt *connection = table->create_connection(
            table->user_object, "S", "G", nullptr, &listener, nullptr, 0, &properties, &env);
        QEL_RoutingServiceProperties_finalize(&properties);
        if (c.expectation == "idle" || c.expectation == "output" || c.expectation == "input") {
            ASSERT_NE(connection, nullptr) << env.error_message;
            auto *object = static_cast<qel::recording::adapters::StorageAdapterConnection *>(connection->user_object);
            if (c.expectation == "idle") {
                EXPECT_NE(dynamic_cast<qel::recording::adapters::StorageAdapterIdleOutputConnection *>(object), nullptr);
            } else if (c.expectation == "output") {
                EXPECT_NE(dynamic_cast<qel::recording::adapters::StorageAdapterOutputConnection *>(object), nullptr);
            } else {
                EXPECT_NE(dynamic_cast<qel::recording::adapters::StorageAdapterInputConnection *>(object), nullptr);
                EXPECT_EQ(adapter.input_connection(), object);
                EXPECT_EQ(pokes, 1);
                // An input connection makes no stream writers.
                QEL_RoutingServiceStreamInfo info{};
                info.stream_name = const_cast<char *>("T");
                QEL_RoutingServiceEnvironment writer_env{};
                EXPECT_EQ(connection->create_stream_writer(connection->user_object, nullptr, &info, nullptr, nullptr,
                                                           &writer_env),
                          nullptr);
                EXPECT_STREQ(writer_env.error_message, "Invalid StreamWriter returned by create_stream_writer()");
            }
            table->delete_connection(table->user_object, connection, &env);
            EXPECT_EQ(adapter.input_connection(), nullptr);
        } else {
            EXPECT_EQ(connection, nullptr);
            EXPECT_NE(std::string(env.error_message).find(c.expectation), std::string::npos) << env.error_message;
        }
    }
}

// ---- Recording ---------------------------------------------------------------------------------

std::string recorder_document(const fs::path &dir, int domain, const std::string &keyed, const std::string &plain,
                              const std::map<std::string, std::string> &extra = {},
                              const std::string &storage_extra = "")
{
    std::map<std::string, std::string> properties = extra;
    properties["qel.test_storage.directory"] = dir.string();
    const std::string reliable =
        "<datareader_qos><reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability>"
        "<history><kind>KEEP_LAST_HISTORY_QOS</kind><depth>1000</depth></history></datareader_qos>";
    return "<dds>" + storage_library("TestStorage_create_writer") +
           "<recording_service name=\"R\"><storage>" + storage_plugin(properties) + storage_extra +
           "</storage><domain_participant name=\"P\"><domain_id>" + std::to_string(domain) +
           "</domain_id></domain_participant><session name=\"S\" default_participant_ref=\"P\">"
           "<topic_group name=\"G\"><allow_topic_name_filter>" + plain +
           "</allow_topic_name_filter><allow_type_name_filter>VeskTest::Plain</allow_type_name_filter>" + reliable +
           "</topic_group><topic name=\"K\"><topic_name>" + keyed +
           "</topic_name><registered_type_name>VeskTest::Keyed</registered_type_name>" + reliable +
           "</topic></session></recording_service></dds>";
}

// Records what the native publisher writes (count keyed samples, a dispose, an unregister, count
// plain samples and the end marker) into dir.
void record_native_publisher(const fs::path &dir, const std::string &keyed, const std::string &plain, int count,
                             const std::map<std::string, std::string> &extra = {})
{
    use_default_dds_config();
    const int domain = testsupport::next_domain_id();
    ToolEngine engine(RECORDER, recorder_document(dir, domain, keyed, plain, extra), "R");
    engine.start();
    // A native subscriber beside the recorder: its readers are the subscriptions recorded.
    testsupport::ChildProcess sub(peer("sub " + std::to_string(domain) + " " + keyed + " " + plain + " 30"));
    EXPECT_EQ(sub.line(), "READY");
    testsupport::ChildProcess pub(peer("pub " + std::to_string(domain) + " " + keyed + " " + plain + " " +
                                       std::to_string(count) + " 30"));
    std::string line;
    while (!(line = pub.line()).empty() && line != "DONE") {
    }
    EXPECT_EQ(line, "DONE");
    EXPECT_EQ(pub.finish(), 0);
    EXPECT_EQ(sub.finish(), 0);
    // The end marker has been acknowledged by the recorder's reader; it is stored on data arrival.
    testsupport::wait_until([&] {
        const auto streams = stored_streams(dir);
        const auto it = streams.find(plain);
        return it != streams.end() && it->second.samples.size() >= static_cast<std::size_t>(count + 1);
    });
    engine.stop();
}

TEST(StorageBridgeRecord, ANativePublisherIsRecordedThroughATopicAndATypeFilteredTopicGroup)
{
    testsupport::TempDir tmp("storage_bridge");
    const std::string keyed = testsupport::unique_topic_name("K");
    const std::string plain = testsupport::unique_topic_name("P");
    record_native_publisher(tmp.path(), keyed, plain, 3);

    const auto streams = stored_streams(tmp.path());
    ASSERT_EQ(streams.count(keyed), 1u);
    ASSERT_EQ(streams.count(plain), 1u);
    EXPECT_EQ(streams.at(keyed).type_name, "VeskTest::Keyed");
    EXPECT_EQ(streams.at(plain).type_name, "VeskTest::Plain");

    // Three instances with data, then the dispose of the first one.
    const auto &k = streams.at(keyed).samples;
    std::set<std::string> instances;
    int with_data = 0;
    bool disposed = false;
    for (const StoredSample &s : k) {
        if (s.valid) {
            ++with_data;
            instances.insert(s.key_hash);
            EXPECT_FALSE(s.bytes.empty());
        }
        disposed = disposed || s.instance_state == DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE;
        EXPECT_GT(s.reception, 0);
        EXPECT_GT(s.source, 0);
    }
    EXPECT_EQ(with_data, 3);
    EXPECT_EQ(instances.size(), 3u);
    EXPECT_TRUE(disposed);
    // The plain samples and the end marker, in order of reception.
    const auto &p = streams.at(plain).samples;
    EXPECT_EQ(p.size(), 4u);
    for (std::size_t i = 1; i < p.size(); ++i) {
        EXPECT_LE(p[i - 1].reception, p[i].reception);
    }
    // The discovery of both sides reached the storage's discovery writers.
    const auto discovery = stored_discovery(tmp.path());
    EXPECT_GT(discovery.count('P') ? discovery.at('P') : 0, 0);
    EXPECT_GT(discovery.count('W') ? discovery.at('W') : 0, 0);
    EXPECT_GT(discovery.count('R') ? discovery.at('R') : 0, 0);
}

}  // namespace

namespace {

// ---- Replay ------------------------------------------------------------------------------------

// Adds a stream "lead_in" holding one sample at `t` to a test-storage recording: the recording
// then starts at t, so a replay begins with a quiet stretch in which the subscriber matches the
// replay's writers.
void add_lead_in(const fs::path &dir, int64_t t)
{
    void *library = dlopen(TEST_STORAGE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto create = reinterpret_cast<QEL_RecordingServiceStorageWriterCreateFunction>(
        dlsym(library, "TestStorage_create_writer"));
    ASSERT_NE(create, nullptr);
    QEL_RoutingServiceProperties properties{};
    QEL_RoutingServiceProperties_initialize(&properties);
    QEL_RoutingServiceProperties_add(&properties, "qel.test_storage.directory", dir.c_str());
    QEL_RecordingServiceStorageWriter *writer = create(&properties);
    QEL_RoutingServiceProperties_finalize(&properties);
    ASSERT_NE(writer, nullptr);
    QEL_RoutingServiceStreamInfo info{};
    info.stream_name = const_cast<char *>("lead_in");
    info.type_info.type_name = const_cast<char *>("LeadIn");
    QEL_RecordingServiceStorageStreamWriter *stream = writer->create_stream_writer(writer->storage_writer_data, &info, nullptr);
    ASSERT_NE(stream, nullptr);
    DDS_SampleInfo sample_info;
    DDS_SampleInfo_initialize(&sample_info);
    sample_info.reception_timestamp = {static_cast<DDS_Long>(t / 1000000000), static_cast<DDS_UnsignedLong>(t % 1000000000)};
    sample_info.source_timestamp = sample_info.reception_timestamp;
    sample_info.valid_data = DDS_BOOLEAN_FALSE;
    void *sample = nullptr;
    void *info_pointer = &sample_info;
    stream->store(stream->stream_writer_data, &sample, &info_pointer, 1);
    writer->delete_stream_writer(writer, stream);
    writer->delete_instance(writer);
    dlclose(library);
}

int64_t first_reception(const fs::path &dir)
{
    int64_t first = INT64_MAX;
    for (const auto &[name, stream] : stored_streams(dir)) {
        for (const StoredSample &s : stream.samples) {
            first = std::min(first, s.reception);
        }
    }
    return first;
}

std::string replay_document(const fs::path &dir, int domain, const std::string &topics, const std::string &playback)
{
    return "<dds>" + storage_library("TestStorage_create_reader") + "<replay_service name=\"Y\"><storage>" +
           storage_plugin({{"qel.test_storage.directory", dir.string()}}) + "</storage><playback>" + playback +
           "</playback><domain_participant name=\"P\"><domain_id>" + std::to_string(domain) +
           "</domain_id></domain_participant><session name=\"S\" default_participant_ref=\"P\">"
           "<topic_group name=\"G\"><allow_topic_name_filter>" + topics +
           "</allow_topic_name_filter><datawriter_qos><reliability><kind>RELIABLE_RELIABILITY_QOS</kind>"
           "</reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history></datawriter_qos></topic_group>"
           "</session></replay_service></dds>";
}

// A recording of the native publisher (3 keyed, 3 plain samples) with a lead-in, made once.
class StorageBridgeReplay : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        recording_ = new testsupport::TempDir("storage_bridge_replay");
        keyed_ = testsupport::unique_topic_name("K");
        plain_ = testsupport::unique_topic_name("P");
        record_native_publisher(recording_->path(), keyed_, plain_, 3);
        add_lead_in(recording_->path(), first_reception(recording_->path()) - 1500000000LL);
    }
    static void TearDownTestSuite()
    {
        delete recording_;
        recording_ = nullptr;
    }

    // Replays into a native subscriber of a fresh domain: the lines it printed up to its end.
    std::vector<std::string> replay(const std::string &playback, ToolEngine **engine_out = nullptr,
                                    int expected_hooks = 1)
    {
        const int domain = testsupport::next_domain_id();
        testsupport::ChildProcess sub(peer("sub " + std::to_string(domain) + " " + keyed_ + " " + plain_ + " 30"));
        EXPECT_EQ(sub.line(), "READY");
        ToolEngine engine(REPLAY, replay_document(recording_->path(), domain, keyed_ + "," + plain_, playback), "Y");
        if (engine_out != nullptr) {
            *engine_out = &engine;
        }
        engine.start();
        std::vector<std::string> lines;
        std::string line;
        while (!(line = sub.line()).empty()) {
            lines.push_back(line);
        }
        EXPECT_EQ(sub.finish(), 0);
        if (expected_hooks > 0) {
            EXPECT_TRUE(testsupport::wait_until([&] { return engine.hook_calls() >= expected_hooks; }));
        }
        engine.stop();
        hook_calls_ = engine.hook_calls();
        return lines;
    }

    static testsupport::TempDir *recording_;
    static std::string keyed_;
    static std::string plain_;
    int hook_calls_ = 0;
};

testsupport::TempDir *StorageBridgeReplay::recording_ = nullptr;
std::string StorageBridgeReplay::keyed_;
std::string StorageBridgeReplay::plain_;

TEST_F(StorageBridgeReplay, ReplaysEverySampleInOrderAndEndsWithTheShutdownHookOnce)
{
    LogCapture log;
    RecordingVerbosity verbosity(2 | 4 | 8);
    const std::vector<std::string> lines = replay("<rate>1</rate>");
    // Each topic's samples in recorded order (the subscriber prints the dispose with the instance's
    // last sample it takes), and the end marker last.
    std::vector<std::string> keyed;
    std::vector<std::string> plain;
    for (const std::string &line : lines) {
        if (line.rfind("KEYED", 0) == 0 || line.rfind("DISPOSED", 0) == 0) {
            keyed.push_back(line);
        } else if (line.rfind("PLAIN", 0) == 0) {
            plain.push_back(line);
        }
    }
    keyed.erase(std::remove(keyed.begin(), keyed.end(), "DISPOSED 1"), keyed.end());
    EXPECT_EQ(keyed, (std::vector<std::string>{"KEYED 1 native1 10", "KEYED 2 native2 20", "KEYED 3 native3 30"}));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "DISPOSED 1"), 1);
    EXPECT_EQ(plain, (std::vector<std::string>{"PLAIN plain1 1", "PLAIN plain2 2", "PLAIN plain3 3"}));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "END");
    EXPECT_EQ(hook_calls_, 1);
    EXPECT_EQ(log.count_containing("Calling shutdown hook..."), 1u);
}

}  // namespace
