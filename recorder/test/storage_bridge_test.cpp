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
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <functional>
#include <thread>
#include <chrono>
#include <atomic>

#include "log_capture.hpp"
#include "qel/recording/adapters/StorageAdapter.hpp"
#include "qel/recording/sqlite/IRolloverListener.hpp"
#include "qel/recording/sqlite/SQLiteStorageWriter.hpp"
#include "qel/recording/storage/filesets/OutputFileSetModel.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "recording_fixtures.hpp"
#include "sqlite_test_support.hpp"
#include "testsupport/dds_reader.hpp"
#include "testsupport/recording/engine.hpp"
#include "testsupport/testsupport.h"
#include "vesk/dds/class_support.h"
#include "vesk/dds/domain.h"
#include "vesk/types/typecode.h"
#include "vesk/types/typeobject.h"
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
    std::string domain;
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
        in >> index >> stream.name >> stream.type_name >> type_object >> stream.domain;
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

// The streams file and the records of each stream (reception time, valid flag, instance state),
// for failure messages.
std::string describe_recording(const fs::path &dir)
{
    std::ostringstream out;
    std::ifstream list(dir / "streams");
    out << list.rdbuf();
    for (const auto &entry : fs::directory_iterator(dir)) {
        out << entry.path().filename().string() << " " << entry.file_size() << " bytes\n";
    }
    for (const auto &[name, stream] : stored_streams(dir)) {
        out << name << ":";
        for (const StoredSample &s : stream.samples) {
            out << " " << s.reception << (s.valid ? "" : "-") << "/" << s.instance_state;
        }
        out << "\n";
    }
    return out.str();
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

// The adapter reaches the built-in SQLite writer of its output connection to copy discovery data
// and to report the current file. A share taken before the connection goes keeps the writer (and
// the files it lays out) alive until the caller lets go; the adapter then finds no writer.
TEST(StorageAdapter, AShareOfTheBuiltinWriterOutlivesItsConnection)
{
    testsupport::TempDir tmp("storage_bridge");
    Document doc(RECORDER, "<dds><recording_service name=\"R\"><storage><sqlite><fileset><workspace_dir>" +
                                   tmp.path().string() +
                                   "</workspace_dir><execution_dir_expression>rec</execution_dir_expression>"
                                   "</fileset></sqlite></storage></recording_service></dds>");
    const StorageAdapterProperty property(RECORDER, doc.root(), "R");
    StorageAdapter adapter(property, nullptr);
    QEL_RoutingServiceEnvironment env{};
    QEL_RoutingServiceAdapterPluginExt *table = adapter.plugin();
    QEL_RoutingServiceConnectionExt *connection =
            table->create_connection(table->user_object, "S", "G", nullptr, nullptr, nullptr, 0, nullptr, &env);
    ASSERT_NE(connection, nullptr) << env.error_message;
    auto share = adapter.sqlite_writer();
    ASSERT_NE(share, nullptr);
    table->delete_connection(table->user_object, connection, &env);
    EXPECT_EQ(adapter.sqlite_writer(), nullptr);
    // Still usable: its file set reports where it writes.
    EXPECT_NE(share->file_set().state().directory.str().find("rec"), std::string::npos);
    share.reset();
}

// A writer kept by a share after its connection went no longer tells the monitoring's listener,
// which the monitoring can then free without taking it back from this writer.
TEST(StorageAdapter, RolloverListenerLeavesTheWriterItsConnectionLetGo)
{
    struct Listener : qel::recording::sqlite::IRolloverListener {
        std::vector<std::string> files;
        void on_rollover(const std::string &file) override { files.push_back(file); }
    } listener;
    testsupport::TempDir tmp("storage_bridge");
    Document doc(RECORDER, "<dds><recording_service name=\"R\"><storage><sqlite><fileset><workspace_dir>" +
                                   tmp.path().string() +
                                   "</workspace_dir><execution_dir_expression>rec</execution_dir_expression>"
                                   "<rollover><enabled>true</enabled></rollover>"
                                   "</fileset></sqlite></storage></recording_service></dds>");
    const StorageAdapterProperty property(RECORDER, doc.root(), "R");
    StorageAdapter adapter(property, nullptr);
    adapter.rollover_listener(&listener);
    QEL_RoutingServiceEnvironment env{};
    QEL_RoutingServiceAdapterPluginExt *table = adapter.plugin();
    QEL_RoutingServiceConnectionExt *connection =
            table->create_connection(table->user_object, "S", "G", nullptr, nullptr, nullptr, 0, nullptr, &env);
    ASSERT_NE(connection, nullptr) << env.error_message;
    auto share = adapter.sqlite_writer();
    ASSERT_NE(share, nullptr);
    share->file_set().rollover();
    EXPECT_EQ(listener.files.size(), 1u);
    table->delete_connection(table->user_object, connection, &env);
    share->file_set().rollover();
    EXPECT_EQ(listener.files.size(), 1u);
    share.reset();
    adapter.rollover_listener(nullptr);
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
// With a storage_extra (flush period, buffering) the recorder is stopped as soon as the publisher
// is done, without waiting for the samples to be stored.
void record_native_publisher(const fs::path &dir, const std::string &keyed, const std::string &plain, int count,
                             const std::map<std::string, std::string> &extra = {},
                             const std::string &storage_extra = "")
{
    use_default_dds_config();
    const int domain = testsupport::next_domain_id();
    ToolEngine engine(RECORDER, recorder_document(dir, domain, keyed, plain, extra, storage_extra), "R");
    engine.start();
    // A native subscriber beside the recorder: its readers are the subscriptions recorded.
    testsupport::ChildProcess sub(peer("sub " + std::to_string(domain) + " " + keyed + " " + plain + " 30"));
    EXPECT_EQ(sub.line(), "READY");
    // The publisher writes once the recorder's readers have matched it beside the subscriber's: a
    // topic group's route is made when the publication is discovered, and a volatile reader
    // matched after the first writes never sees them.
    testsupport::ChildProcess pub("VESK_NATIVE_MIN_READERS=2 " + peer("pub " + std::to_string(domain) + " " + keyed +
                                                                      " " + plain + " " + std::to_string(count) + " 30"));
    std::string line;
    while (!(line = pub.line()).empty() && line != "DONE") {
    }
    EXPECT_EQ(line, "DONE");
    EXPECT_EQ(pub.finish(), 0);
    // The subscriber's output is read to its end (it stops after the end marker): closing the pipe
    // while it still prints would end it with SIGPIPE.
    while (!sub.line().empty()) {
    }
    EXPECT_EQ(sub.finish(), 0);
    if (!storage_extra.empty()) {
        engine.stop();
        return;
    }
    // The end marker has been acknowledged by the recorder's reader; it is stored on data arrival.
    const bool stored = testsupport::wait_until([&] {
        const auto streams = stored_streams(dir);
        const auto it = streams.find(plain);
        return it != streams.end() && it->second.samples.size() >= static_cast<std::size_t>(count + 1);
    });
    engine.stop();
    if (!stored) {
        ADD_FAILURE() << "the recording is incomplete:\n" << describe_recording(dir);
    }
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

// Moves the last sample of a stream `delay` nanoseconds later in a test-storage recording. The
// native subscriber stops at the end marker: replayed well after the rest, it cannot overtake a
// sample of the other topic that was recorded just before it.
void delay_last_sample(const fs::path &dir, const std::string &stream_name, int64_t delay)
{
    std::ifstream list(dir / "streams");
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream in(line);
        int index = 0;
        std::string name;
        in >> index >> name;
        if (name != stream_name) {
            continue;
        }
        const fs::path path = dir / ("stream" + std::to_string(index));
        std::string bytes;
        {
            std::ifstream data(path, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(data), std::istreambuf_iterator<char>());
        }
        // Records: two timestamps, flags, state, key hash, length, then the sample's bytes.
        std::size_t offset = 0;
        std::size_t last = std::string::npos;
        while (offset + 44 <= bytes.size()) {
            uint32_t length = 0;
            std::memcpy(&length, bytes.data() + offset + 40, sizeof length);
            last = offset;
            offset += 44 + length;
        }
        ASSERT_NE(last, std::string::npos);
        for (int i = 0; i < 2; ++i) {
            int64_t t = 0;
            std::memcpy(&t, bytes.data() + last + 8 * i, sizeof t);
            t += delay;
            std::memcpy(bytes.data() + last + 8 * i, &t, sizeof t);
        }
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return;
    }
    FAIL() << "no stream " << stream_name;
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

std::string replay_document(const fs::path &dir, int domain, const std::string &topics, const std::string &playback,
                            const std::string &data_selection = "")
{
    return "<dds>" + storage_library("TestStorage_create_reader") + "<replay_service name=\"Y\"><storage>" +
           storage_plugin({{"qel.test_storage.directory", dir.string()}}) + "</storage>" + data_selection +
           "<playback>" + playback +
           "</playback><domain_participant name=\"P\"><domain_id>" + std::to_string(domain) +
           "</domain_id></domain_participant><session name=\"S\" default_participant_ref=\"P\">"
           "<publisher_qos><publisher_name><name>replay</name></publisher_name></publisher_qos>"
           "<topic_group name=\"G\"><allow_topic_name_filter>" + topics +
           "</allow_topic_name_filter><datawriter_qos><reliability><kind>RELIABLE_RELIABILITY_QOS</kind>"
           "</reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history></datawriter_qos></topic_group>"
           "</session></replay_service></dds>";
}

// The writer of `topic` that a replay of replay_document made on `domain` in this process, or null.
DDS_DataWriter *replay_writer(int domain, const std::string &topic)
{
    DDS_DomainParticipant *participants[16];
    const DDS_Long n =
        DDS_DomainParticipantFactory_get_participantsI(DDS_DomainParticipantFactory_get_instance(), participants, 16);
    for (DDS_Long i = 0; i < n && i < 16; ++i) {
        if (DDS_DomainParticipant_get_domain_id(participants[i]) != domain) continue;
        DDS_Publisher *publisher = DDS_DomainParticipant_lookup_publisher_by_name(participants[i], "replay");
        DDS_DataWriter *writer = publisher != nullptr ? DDS_Publisher_lookup_datawriter(publisher, topic.c_str()) : nullptr;
        if (writer != nullptr) return writer;
    }
    return nullptr;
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
        delay_last_sample(recording_->path(), plain_, 300000000LL);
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

    // A replay window from just after every entry that precedes the plain stream's end marker up
    // to the marker (inclusive): the plain stream has its marker in it; the keyed stream has
    // nothing in it when `keyed_inside` is 0 (its writer's end, recorded after the marker, lies
    // beyond the window).
    struct MarkerWindow {
        int64_t begin = 0;
        int64_t end_marker = 0;
        int keyed_inside = 0;
        std::string xml;
    };
    static MarkerWindow marker_window(const std::map<std::string, StoredStream> &streams)
    {
        MarkerWindow w;
        int64_t before_end = 0;
        for (const StoredSample &s : streams.at(plain_).samples) w.end_marker = std::max(w.end_marker, s.reception);
        for (const auto &[name, stream] : streams) {
            for (const StoredSample &s : stream.samples) {
                if (s.reception < w.end_marker) before_end = std::max(before_end, s.reception);
            }
        }
        w.begin = before_end + 1;
        for (const StoredSample &s : streams.at(keyed_).samples) {
            w.keyed_inside += s.reception >= w.begin && s.reception <= w.end_marker ? 1 : 0;
        }
        const auto time = [](const char *tag, int64_t t) {
            return std::string("<") + tag + "><sec>" + std::to_string(t / 1000000000) + "</sec><nanosec>" +
                   std::to_string(t % 1000000000) + "</nanosec></" + tag + ">";
        };
        w.xml = "<data_selection><time_range>" + time("begin_time", w.begin) + time("end_time", w.end_marker) +
                "</time_range></data_selection>";
        return w;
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
    // The replayed dispose of instance 1 reaches the subscriber once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "DISPOSED 1"), 1);
    EXPECT_EQ(plain, (std::vector<std::string>{"PLAIN plain1 1", "PLAIN plain2 2", "PLAIN plain3 3"}));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "END");
    EXPECT_EQ(hook_calls_, 1);
    EXPECT_EQ(log.count_containing("Calling shutdown hook..."), 1u);
}

// A replay window that begins after every entry of the keyed stream that precedes the plain
// stream's end marker and ends at the marker (instance 1 disposed, instance 2 unregistered,
// instance 3 alive or, when its writer's end came before the marker, unregistered), replayed into
// a native subscriber that joins at the window: debug mode holds the replay at the window's begin
// until the subscriber has matched its writers. With instance history the subscriber learns each instance's state at the
// begin, also of the instances that ended before it, which the replay's writer never wrote and
// names by their keys (an unregistered instance the subscriber never saw shows nothing); without
// it the keyed stream has nothing in the window.
TEST_F(StorageBridgeReplay, InstancesThatEndedBeforeTheWindowAreEndedForASubscriberJoiningAtIt)
{
    const auto streams = stored_streams(recording_->path());
    const MarkerWindow marker = marker_window(streams);
    ASSERT_GT(marker.end_marker, marker.begin) << describe_recording(recording_->path());
    ASSERT_EQ(marker.keyed_inside, 0) << describe_recording(recording_->path());
    const int64_t begin = marker.begin;
    const std::string &window = marker.xml;
    // Each instance's last entry before the window, by its key (the id, big endian, is the key hash).
    std::map<int, StoredSample> last;
    for (const StoredSample &s : streams.at(keyed_).samples) {
        if (s.reception >= begin || s.key_hash.size() < 4) continue;
        const auto *k = reinterpret_cast<const unsigned char *>(s.key_hash.data());
        last[(k[0] << 24) | (k[1] << 16) | (k[2] << 8) | k[3]] = s;
    }
    std::vector<std::string> history;
    for (const auto &[id, s] : last) {
        if (s.valid) {
            history.push_back("KEYED " + std::to_string(id) + " native" + std::to_string(id) + " " + std::to_string(id * 10));
        } else if (s.instance_state == DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE) {
            history.push_back("DISPOSED " + std::to_string(id));
        }
    }
    std::sort(history.begin(), history.end());
    ASSERT_NE(std::find(history.begin(), history.end(), "DISPOSED 1"), history.end())
        << describe_recording(recording_->path());
    const struct {
        const char *name;
        bool history;
        std::vector<std::string> keyed;  // sorted
    } cases[] = {
        {"instance history", true, history},
        {"no instance history", false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const int domain = testsupport::next_domain_id();
        // The keyed history and the plain end marker come through writers of their own: the
        // subscriber takes keyed samples after the marker too, until the stop file exists.
        const testsupport::GoFile stop;
        testsupport::ChildProcess sub(
            peer("sub " + std::to_string(domain) + " " + keyed_ + " " + plain_ + " 60 " + stop.path()));
        ASSERT_EQ(sub.line(), "READY");
        const std::string playback =
            std::string("<rate>1</rate><debug_mode><enabled>true</enabled></debug_mode>") +
            (c.history ? "<instance_history_replay><enabled>true</enabled></instance_history_replay>" : "");
        ToolEngine engine(REPLAY, replay_document(recording_->path(), domain, keyed_ + "," + plain_, playback, window),
                          "Y");
        engine.start();
        std::vector<std::string> lines;
        std::string line = sub.line();
        ASSERT_EQ(line, "MATCHED");
        // The replay's writers know the subscriber's readers too (a writer that does not yet
        // would write the history to nobody).
        std::vector<DDS_DataWriter *> writers;
        for (const std::string &topic : {keyed_, plain_}) {
            DDS_DataWriter *writer = nullptr;
            ASSERT_TRUE(testsupport::wait_until([&] { return (writer = replay_writer(domain, topic)) != nullptr; }))
                << topic;
            ASSERT_TRUE(testsupport::writer_matched(writer)) << topic;
            writers.push_back(writer);
        }
        // The administration's "continue": the clock runs from the window's begin to the end of
        // the replay. (Given here while the engine takes, it is given again when a reader that
        // reports the breakpoint late holds the clock there anew.)
        qel::recording::adapters::StorageAdapterInputConnection *input = engine.adapter().input_connection();
        ASSERT_NE(input, nullptr);
        auto &clock = input->timer_factory();
        ASSERT_EQ(clock.state(), qel::recording::storage::ReplayTimerState::BREAKPOINT);
        EXPECT_TRUE(testsupport::wait_until([&] {
            if (clock.state() == qel::recording::storage::ReplayTimerState::BREAKPOINT) {
                clock.with_breakpoints([](qel::recording::storage::AbstractBreakpointManager &m) { m.next(); });
                clock.state(qel::recording::storage::ReplayTimerState::WORKING);
            }
            return engine.hook_calls() > 0;
        }));
        // The replay has ended: every stream handed out all it had, the history included, and
        // its route wrote it. Once the subscriber has acknowledged it all, it may stop.
        const DDS_Duration_t patience = {60, 0};
        for (DDS_DataWriter *writer : writers) {
            EXPECT_EQ(DDS_DataWriter_wait_for_acknowledgments(writer, &patience), DDS_RETCODE_OK);
        }
        stop.create();
        while (!(line = sub.line()).empty()) {
            lines.push_back(line);
        }
        EXPECT_EQ(sub.finish(), 0);
        engine.stop();
        std::vector<std::string> keyed;
        for (const std::string &l : lines) {
            if (l.rfind("KEYED", 0) == 0 || l.rfind("DISPOSED", 0) == 0 || l.rfind("NOWRITERS", 0) == 0)
                keyed.push_back(l);
        }
        std::sort(keyed.begin(), keyed.end());
        EXPECT_EQ(keyed, c.keyed) << testing::PrintToString(lines);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "END");
        // The dispose and the unregister both reached the wire.
        EXPECT_EQ(log.count_containing("instance unknown to the writer"), 0u);
        EXPECT_EQ(log.count_containing("!dispose"), 0u);
        EXPECT_EQ(log.count_containing("!unregister"), 0u);
    }
}

}  // namespace

namespace {

// ---- Input connection and stream readers driven directly ---------------------------------------

// Writes a test-storage recording by hand: streams of stored samples, all of the type of
// `type_line` (a line of a recorded "streams" file).
void write_recorded_samples(const fs::path &dir, const std::string &type_line,
                            const std::vector<std::pair<std::string, std::vector<StoredSample>>> &streams)
{
    std::istringstream in(type_line);
    int index = 0;
    std::string name;
    std::string type_name;
    std::string type_hex;
    in >> index >> name >> type_name >> type_hex;
    std::ofstream list(dir / "streams");
    int i = 0;
    for (const auto &[stream, samples] : streams) {
        list << i << " " << stream << " " << type_name << " " << type_hex << "\n";
        std::ofstream data(dir / ("stream" + std::to_string(i)), std::ios::binary);
        for (const StoredSample &s : samples) {
            const int64_t header[2] = {s.reception, s.source};
            const unsigned char flags[4] = {static_cast<unsigned char>(s.valid ? 1 : 0), 0, 0, 0};
            char key[16] = {0};
            std::memcpy(key, s.key_hash.data(), std::min<std::size_t>(s.key_hash.size(), sizeof key));
            const uint32_t length = static_cast<uint32_t>(s.bytes.size());
            data.write(reinterpret_cast<const char *>(header), sizeof header);
            data.write(reinterpret_cast<const char *>(flags), sizeof flags);
            data.write(reinterpret_cast<const char *>(&s.instance_state), sizeof s.instance_state);
            data.write(key, sizeof key);
            data.write(reinterpret_cast<const char *>(&length), sizeof length);
            data.write(s.bytes.data(), static_cast<std::streamsize>(s.bytes.size()));
        }
        ++i;
    }
}

// The same with streams of samples without data at given reception times.
void write_recording(const fs::path &dir, const std::string &type_line,
                     const std::vector<std::pair<std::string, std::vector<int64_t>>> &streams)
{
    std::vector<std::pair<std::string, std::vector<StoredSample>>> stored;
    for (const auto &[stream, times] : streams) {
        std::vector<StoredSample> samples;
        for (int64_t t : times) {
            StoredSample s;
            s.reception = t;
            s.source = t;
            s.instance_state = DDS_ALIVE_INSTANCE_STATE;
            samples.push_back(s);
        }
        stored.emplace_back(stream, std::move(samples));
    }
    write_recorded_samples(dir, type_line, stored);
}

// An input connection of a replay or conversion made through the adapter's table, with the
// engine's side played by the test: discovery takes, stream readers and their takes.
class DirectInput {
public:
    DirectInput(qel::recording::ApplicationRoleKind role, const std::string &xml, const std::string &cfg,
                const fs::path &dir, const std::map<std::string, std::string> &storage_properties = {})
        : doc_(role, xml), property_(role, doc_.root(), cfg)
    {
        hook_.hook_data = this;
        hook_.shutdown = [](void *data) { ++static_cast<DirectInput *>(data)->hook_calls; };
        adapter_ = std::make_unique<StorageAdapter>(property_, &hook_);
        QEL_RoutingServiceProperties properties{};
        QEL_RoutingServiceProperties_initialize(&properties);
        // What the translation copies from the storage's plugin element.
        QEL_RoutingServiceProperties_add(&properties, "qel.test_storage.directory", dir.c_str());
        for (const auto &[name, value] : storage_properties) {
            QEL_RoutingServiceProperties_add(&properties, name.c_str(), value.c_str());
        }
        if (role == CONVERTER) {
            QEL_RoutingServiceProperties_add(&properties, "qel.recorder.connection.kind", "INPUT");
        }
        listener_ = {this, [](QEL_RoutingServiceStreamReaderExt *, void *data) { ++static_cast<DirectInput *>(data)->pokes; }};
        QEL_RoutingServiceEnvironment env{};
        table_ = adapter_->plugin()->create_connection(adapter_.get(), "S", "G", nullptr, &listener_, nullptr, 0, &properties,
                                                       &env);
        QEL_RoutingServiceProperties_finalize(&properties);
        if (table_ == nullptr) {
            throw std::runtime_error(env.error_message);
        }
    }
    ~DirectInput()
    {
        QEL_RoutingServiceEnvironment env{};
        for (QEL_RoutingServiceStreamReaderExt *reader : readers_) {
            table_->delete_stream_reader(table_->user_object, reader, &env);
        }
        adapter_->plugin()->delete_connection(adapter_.get(), table_, &env);
        for (const auto &entry : types_) {
            DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), entry.second, nullptr);
        }
    }

    qel::recording::adapters::StorageAdapterInputConnection &input() { return *adapter_->input_connection(); }
    StorageAdapter &adapter() { return *adapter_; }

    // One discovery take: the stream names handed out (the loan is returned).
    std::vector<std::string> discover()
    {
        QEL_RoutingServiceStreamReaderExt *discovery = table_->get_input_stream_discovery_reader(table_->user_object, nullptr);
        QEL_RoutingServiceSample *infos = nullptr;
        int count = 0;
        QEL_RoutingServiceEnvironment env{};
        discovery->take(discovery->user_object, &infos, nullptr, &count, &env);
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            const auto *info = static_cast<QEL_RoutingServiceStreamInfo *>(infos[i]);
            names.push_back(info->stream_name);
            // The engine keeps its own copy of a discovered stream's type.
            const auto *tc = static_cast<const DDS_TypeCode *>(info->type_info.type_representation);
            if (tc != nullptr && tc != &DDS_g_tc_null && types_.count(names.back()) == 0) {
                types_[names.back()] = DDS_TypeCodeFactory_clone_tc(DDS_TypeCodeFactory_get_instance(), tc, nullptr);
            }
        }
        discovery->return_loan(discovery->user_object, infos, nullptr, count, &env);
        return names;
    }

    // A stream reader as a route input of the topic or group `fqn` would make it.
    qel::recording::adapters::StorageAdapterReader *reader(const std::string &stream, const std::string &fqn,
                                                           const std::string &domain = "0")
    {
        QEL_RoutingServiceStreamInfo info{};
        info.stream_name = const_cast<char *>(stream.c_str());
        info.type_info.type_name = const_cast<char *>("T");
        info.type_info.type_representation = types_.count(stream) != 0 ? types_.at(stream) : nullptr;
        QEL_RoutingServiceProperties properties{};
        QEL_RoutingServiceProperties_initialize(&properties);
        QEL_RoutingServiceProperties_add(&properties, "qel.replay.topic.domain_id", domain.c_str());
        QEL_RoutingServiceProperties_add(&properties, "qel.replay.topic.fqn", fqn.c_str());
        QEL_RoutingServiceEnvironment env{};
        QEL_RoutingServiceStreamReaderExt *reader =
            table_->create_stream_reader(table_->user_object, nullptr, &info, &properties, &listener_, &env);
        QEL_RoutingServiceProperties_finalize(&properties);
        if (reader == nullptr) {
            return nullptr;
        }
        readers_.push_back(reader);
        auto *object = static_cast<qel::recording::adapters::StorageAdapterReader *>(reader->user_object);
        // The replay processor does this when the route starts.
        object->timer()->state(qel::recording::storage::ReplayTimerState::WORKING);
        return object;
    }

    // One take and return of a stream reader: `visit` sees each sample and info handed out.
    void take_each(qel::recording::adapters::StorageAdapterReader *reader,
                   const std::function<void(const void *, const DDS_SampleInfo &)> &visit)
    {
        QEL_RoutingServiceStreamReaderExt *table = reader->table();
        QEL_RoutingServiceSample *samples = nullptr;
        QEL_RoutingServiceSampleInfo *infos = nullptr;
        int count = 0;
        QEL_RoutingServiceEnvironment env{};
        table->take(table->user_object, &samples, &infos, &count, &env);
        for (int i = 0; i < count; ++i) {
            visit(samples[i], *static_cast<DDS_SampleInfo *>(infos[i]));
        }
        table->return_loan(table->user_object, samples, infos, count, &env);
    }

    // One take and return of a stream reader: the reception times handed out.
    std::vector<int64_t> take(qel::recording::adapters::StorageAdapterReader *reader)
    {
        std::vector<int64_t> times;
        take_each(reader, [&](const void *, const DDS_SampleInfo &info) {
            times.push_back(DDS_Time_to_nanosecs(&info.reception_timestamp));
        });
        return times;
    }

    // Discovery and stream takes until `done` holds (or 20 s): the times each reader handed out.
    std::map<qel::recording::adapters::StorageAdapterReader *, std::vector<int64_t>> run(
        const std::vector<qel::recording::adapters::StorageAdapterReader *> &readers, const std::function<bool()> &done)
    {
        std::map<qel::recording::adapters::StorageAdapterReader *, std::vector<int64_t>> taken;
        testsupport::wait_until([&] {
            discover();
            for (auto *reader : readers) {
                for (int64_t t : take(reader)) {
                    taken[reader].push_back(t);
                }
            }
            return done();
        });
        return taken;
    }

    int pokes = 0;
    std::atomic<int> hook_calls{0};

private:
    Document doc_;
    StorageAdapterProperty property_;
    qel::recording::adapters::ShutdownHook hook_;
    std::unique_ptr<StorageAdapter> adapter_;
    QEL_RoutingServiceStreamReaderListenerExt listener_{};
    QEL_RoutingServiceConnectionExt *table_ = nullptr;
    std::vector<QEL_RoutingServiceStreamReaderExt *> readers_;
    std::map<std::string, DDS_TypeCode *> types_;
};

class StorageBridgeInput : public StorageBridgeReplay {
protected:
    // The first line of the recording's streams file: a stream with a real type.
    static std::string type_line()
    {
        std::ifstream in(recording_->path() / "streams");
        std::string line;
        std::getline(in, line);
        return line;
    }

    std::string document(const std::string &playback, const std::string &sessions = "",
                         const std::string &storage_extra = "", const std::string &data_selection = "")
    {
        return "<dds>" + storage_library("TestStorage_create_reader") + "<replay_service name=\"Y\"><storage>" +
               storage_plugin({{"qel.test_storage.directory", dir_.path().string()}}) + storage_extra + "</storage>" +
               data_selection + "<playback>" + playback +
               "</playback><domain_participant name=\"P\"><domain_id>0</domain_id></domain_participant>" + sessions +
               "</replay_service></dds>";
    }

    testsupport::TempDir dir_{"storage_bridge_input"};
};

std::vector<int64_t> times_from(int64_t start, int count, int64_t step)
{
    std::vector<int64_t> times;
    for (int i = 0; i < count; ++i) {
        times.push_back(start + i * step);
    }
    return times;
}

constexpr int64_t T0 = 1700000000LL * 1000000000LL;
constexpr int64_t MS = 1000000;

TEST_F(StorageBridgeInput, ForwardReverseAndLoopingReplayAtHighRate)
{
    const std::vector<int64_t> times = times_from(T0, 20, 10 * MS);
    write_recording(dir_.path(), type_line(), {{"A", times}});
    std::vector<int64_t> reversed(times.rbegin(), times.rend());
    struct Case {
        std::string playback;
        std::vector<int64_t> expected;
        int hooks;
    };
    std::vector<int64_t> twice = times;
    twice.insert(twice.end(), times.begin(), times.end());
    const std::vector<Case> cases = {
        {"<rate>100</rate>", times, 1},
        {"<rate>100</rate><reverse_mode>true</reverse_mode>", reversed, 1},
        {"<rate>100</rate><enable_looping>true</enable_looping>", twice, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.playback);
        DirectInput direct(REPLAY, document(c.playback), "Y", dir_.path());
        EXPECT_EQ(direct.pokes, 1);
        // The internal stream first; forward replay announces the recorded streams at the pace of
        // the clock, reverse replay all at the bootstrap.
        std::vector<std::string> names = direct.discover();
        const std::vector<std::string> later = direct.discover();
        names.insert(names.end(), later.begin(), later.end());
        EXPECT_EQ(names, (std::vector<std::string>{"qel.replay.builtin_stream", "A"}));
        auto *reader = direct.reader("A", "::Y::ImplicitSession_P::ImplicitTopicGroup");
        ASSERT_NE(reader, nullptr);
        EXPECT_TRUE(direct.input().pending_streams().empty());
        std::vector<int64_t> all;
        if (c.hooks == 0) {
            // Looping: the samples come again after the end, and no hook is called.
            testsupport::wait_until([&] {
                direct.discover();
                for (int64_t t : direct.take(reader)) {
                    all.push_back(t);
                }
                return all.size() >= twice.size();
            });
            all.resize(std::min(all.size(), twice.size()));
            EXPECT_EQ(all, c.expected);
            EXPECT_EQ(direct.hook_calls.load(), 0);
        } else {
            const auto taken = direct.run({reader}, [&] { return direct.hook_calls.load() > 0; });
            ASSERT_EQ(taken.count(reader), 1u);
            EXPECT_EQ(taken.at(reader), c.expected);
            EXPECT_EQ(direct.hook_calls.load(), 1);
        }
    }
}

// A looping replay of a window that spans no time plays once and ends: rewound at every poll, it
// would hand out its samples over and over without pause.
TEST_F(StorageBridgeInput, ALoopingReplayOfAWindowWithoutLengthPlaysOnce)
{
    const std::string after_the_recording = "<data_selection><time_range><begin_time><sec>" +
                                            std::to_string(T0 / 1000000000 + 1) +
                                            "</sec></begin_time></time_range></data_selection>";
    struct Case {
        std::string name;
        std::vector<int64_t> times;
        std::string data_selection;
        std::size_t samples;
    };
    const std::vector<Case> cases = {
        {"a recording of one instant", {T0, T0}, "", 2},
        {"a window after the recording", times_from(T0, 5, MS), after_the_recording, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_recording(dir_.path(), type_line(), {{"A", c.times}});
        LogCapture log;
        RecordingVerbosity verbosity(2 | 4);
        DirectInput direct(REPLAY, document("<rate>1</rate><enable_looping>true</enable_looping>", "", "",
                                            c.data_selection),
                           "Y", dir_.path());
        direct.discover();
        direct.discover();
        auto *reader = direct.reader("A", "::Y::ImplicitSession_P::ImplicitTopicGroup");
        ASSERT_NE(reader, nullptr);
        std::vector<int64_t> taken = direct.run({reader}, [&] { return direct.hook_calls.load() > 0; })[reader];
        // Polls after the end hand out nothing more and call no hook again.
        for (int i = 0; i < 20; ++i) {
            direct.discover();
            const std::vector<int64_t> more = direct.take(reader);
            taken.insert(taken.end(), more.begin(), more.end());
        }
        EXPECT_EQ(taken.size(), c.samples);
        EXPECT_EQ(direct.hook_calls.load(), 1);
        EXPECT_EQ(log.count_containing("it is played once, without looping"), 1u);
    }
}

// Samples received in one order and sent in the other, seconds before they were received: by
// source timestamp the replay hands them out in the order sent, forwards and backwards, and ends.
TEST_F(StorageBridgeInput, SourceTimestampOrderPacesBySourceTime)
{
    constexpr int N = 10;
    std::vector<StoredSample> samples;
    for (int i = 0; i < N; ++i) {
        StoredSample s;
        s.reception = T0 + i * 10 * MS;
        s.source = T0 - 5000 * MS + (N - 1 - i) * 10 * MS;
        s.instance_state = DDS_ALIVE_INSTANCE_STATE;
        samples.push_back(s);
    }
    write_recorded_samples(dir_.path(), type_line(), {{"A", samples}});
    std::vector<int64_t> by_source;
    for (auto it = samples.rbegin(); it != samples.rend(); ++it) {
        by_source.push_back(it->reception);
    }
    const std::vector<int64_t> by_source_reversed(by_source.rbegin(), by_source.rend());
    const std::string order = "<sample_order>source_timestamp</sample_order>";
    const std::vector<std::pair<std::string, std::vector<int64_t>>> cases = {
        {"<rate>10</rate>" + order, by_source},
        {"<rate>10</rate><reverse_mode>true</reverse_mode>" + order, by_source_reversed},
    };
    for (const auto &[playback, expected] : cases) {
        SCOPED_TRACE(playback);
        DirectInput direct(REPLAY, document(playback), "Y", dir_.path());
        direct.discover();
        direct.discover();
        auto *reader = direct.reader("A", "::Y::ImplicitSession_P::ImplicitTopicGroup");
        ASSERT_NE(reader, nullptr);
        const auto taken = direct.run({reader}, [&] { return direct.hook_calls.load() > 0; });
        ASSERT_EQ(taken.count(reader), 1u);
        EXPECT_EQ(taken.at(reader), expected);
        EXPECT_EQ(direct.hook_calls.load(), 1);
    }
}

TEST_F(StorageBridgeInput, AWindowAfterTheRecordingStartAnnouncesEarlierStreamsAtBootstrap)
{
    write_recording(dir_.path(), type_line(), {{"A", times_from(T0, 5, MS)}, {"B", times_from(T0 + 2 * MS, 5, MS)}});
    const std::string window = "<data_selection><time_range><begin_time><sec>" + std::to_string(T0 / 1000000000 + 1) +
                               "</sec></begin_time></time_range></data_selection>";
    DirectInput direct(REPLAY, document("<rate>1</rate>", "", "", window), "Y", dir_.path());
    const std::vector<std::string> first = direct.discover();
    EXPECT_EQ(first, (std::vector<std::string>{"qel.replay.builtin_stream", "A", "B"}));
}

TEST_F(StorageBridgeInput, FiltersImplicitGroupsPendingStreamsAndBreakpointCounting)
{
    write_recording(dir_.path(), type_line(), {{"A", times_from(T0, 3, MS)}, {"B", times_from(T0, 3, MS)}});
    {
        // No topics: one implicit filter per participant, matching every stream.
        std::string xml = document("<rate>1</rate>");
        xml.insert(xml.find("<domain_participant name=\"P\">"),
                   "<domain_participant name=\"Q\"><domain_id>1</domain_id></domain_participant>");
        DirectInput direct(REPLAY, xml, "Y", dir_.path());
        const auto &filters = direct.input().filters();
        ASSERT_EQ(filters.size(), 2u);
        EXPECT_EQ(filters[0].fqn, "::Y::ImplicitSession_Q::ImplicitTopicGroup");
        EXPECT_EQ(filters[1].fqn, "::Y::ImplicitSession_P::ImplicitTopicGroup");
        EXPECT_EQ(filters[0].allow_topic, "*");
    }
    const std::string sessions =
        "<session name=\"S\" default_participant_ref=\"P\"><topic_group name=\"G1\"><allow_topic_name_filter>A"
        "</allow_topic_name_filter></topic_group><topic_group name=\"G2\"><deny_topic_name_filter>B"
        "</deny_topic_name_filter></topic_group><topic name=\"T\"><registered_type_name>X</registered_type_name>"
        "</topic></session>";
    DirectInput direct(REPLAY, document("<rate>1</rate>", sessions), "Y", dir_.path());
    const auto &filters = direct.input().filters();
    ASSERT_EQ(filters.size(), 3u);
    EXPECT_EQ(filters[2].allow_topic, "T");  // a topic without topic_name: its name
    direct.discover();
    direct.discover();
    // A matched by both groups waits for both readers; B by none.
    auto pending = direct.input().pending_streams();
    ASSERT_EQ(pending.count("A"), 1u);
    EXPECT_EQ(pending.at("A"), (std::vector<std::string>{"Y::S::G1", "Y::S::G2"}));
    EXPECT_EQ(pending.count("B"), 0u);
    auto *first = direct.reader("A", "::Y::S::G1");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(direct.input().pending_streams().count("A"), 1u);
    auto *second = direct.reader("A", "::Y::S::G2");
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(direct.input().pending_streams().empty());

    // The clock stops at a breakpoint only when both readers and the discovery reader report.
    auto &factory = direct.input().timer_factory();
    ASSERT_EQ(factory.state(), qel::recording::storage::ReplayTimerState::WORKING);
    direct.input().hit_breakpoint();
    direct.input().hit_breakpoint();
    EXPECT_EQ(factory.state(), qel::recording::storage::ReplayTimerState::WORKING);
    direct.input().hit_breakpoint();
    EXPECT_EQ(factory.state(), qel::recording::storage::ReplayTimerState::BREAKPOINT);
    direct.input().release_breakpoint();
    EXPECT_EQ(factory.state(), qel::recording::storage::ReplayTimerState::WORKING);
}

// A stream the storage describes as disposed is never handed to the engine (no route is made for
// it), while the others are; the replay still ends.
TEST_F(StorageBridgeInput, ADisposedStreamDescriptionIsNeverHandedOut)
{
    write_recording(dir_.path(), type_line(), {{"A", times_from(T0, 3, MS)}, {"B", times_from(T0, 3, MS)}});
    DirectInput direct(REPLAY, document("<rate>100</rate>"), "Y", dir_.path(), {{"qel.test_storage.disposed_stream", "B"}});
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        const std::vector<std::string> more = direct.discover();
        names.insert(names.end(), more.begin(), more.end());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"qel.replay.builtin_stream", "A"}));
    EXPECT_EQ(direct.input().pending_streams().count("B"), 0u);
    auto *reader = direct.reader("A", "::Y::ImplicitSession_P::ImplicitTopicGroup");
    ASSERT_NE(reader, nullptr);
    const auto taken = direct.run({reader}, [&] { return direct.hook_calls.load() > 0; });
    EXPECT_EQ(taken.at(reader).size(), 3u);
    EXPECT_EQ(direct.hook_calls.load(), 1);
}

TEST_F(StorageBridgeInput, DebugModeStartsStoppedAtTheFirstBreakpoint)
{
    write_recording(dir_.path(), type_line(), {{"A", times_from(T0, 3, MS)}});
    DirectInput direct(REPLAY, document("<rate>1</rate><debug_mode><enabled>true</enabled></debug_mode>"), "Y", dir_.path());
    EXPECT_EQ(direct.input().timer_factory().state(), qel::recording::storage::ReplayTimerState::BREAKPOINT);
    direct.discover();
    direct.discover();
    auto *reader = direct.reader("A", "::Y::ImplicitSession_P::ImplicitTopicGroup");
    ASSERT_NE(reader, nullptr);
    reader->timer()->state(qel::recording::storage::ReplayTimerState::BREAKPOINT);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(direct.take(reader).empty());
    }
}

TEST_F(StorageBridgeInput, PacedTakesNeverLoanMoreThanThePerReadMaximum)
{
    write_recording(dir_.path(), type_line(), {{"A", times_from(T0, 3000, MS)}});
    DirectInput direct(REPLAY, document("<rate>1000</rate>", "", "<max_samples_per_read>50</max_samples_per_read>"),
                       "Y", dir_.path());
    direct.discover();
    direct.discover();
    auto *reader = direct.reader("A", "::Y::ImplicitSession_P::ImplicitTopicGroup");
    ASSERT_NE(reader, nullptr);
    // Let the clock run ahead of the reader: the whole recording is due at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto taken = direct.run({reader}, [&] { return direct.hook_calls.load() > 0; });
    EXPECT_EQ(taken.at(reader).size(), 3000u);
    EXPECT_LE(reader->largest_take(), 50);
    EXPECT_TRUE(std::is_sorted(taken.at(reader).begin(), taken.at(reader).end()));
}

// A dispose stored without data, after a sample of another instance: the reader hands it out
// with a key holder of its own instance, from its look-ahead cache as from the instance history.
// (A sample held over from the earlier instance made the DDS writer refuse the dispose, so the
// dispose was lost.)
TEST_F(StorageBridgeInput, ADisposeStoredWithoutDataIsHandedOutWithAKeyHolderOfItsInstance)
{
    std::string keyed_line;
    {
        std::ifstream in(recording_->path() / "streams");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            int index = 0;
            std::string name;
            fields >> index >> name;
            if (name == keyed_) {
                keyed_line = line;
            }
        }
    }
    ASSERT_FALSE(keyed_line.empty());
    const auto recorded = stored_streams(recording_->path());
    std::vector<StoredSample> with_data;
    for (const StoredSample &s : recorded.at(keyed_).samples) {
        if (s.valid) {
            with_data.push_back(s);
        }
    }
    ASSERT_GE(with_data.size(), 2u);
    // Instance A's sample, the dispose of instance B, A's sample again.
    StoredSample a = with_data[0];
    a.instance_state = DDS_ALIVE_INSTANCE_STATE;
    a.reception = a.source = T0;
    StoredSample dispose;
    dispose.reception = dispose.source = T0 + 300 * MS;
    dispose.instance_state = DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE;
    dispose.key_hash = with_data[1].key_hash;
    ASSERT_NE(dispose.key_hash, a.key_hash);
    StoredSample again = a;
    again.reception = again.source = T0 + 600 * MS;
    write_recorded_samples(dir_.path(), keyed_line, {{"A", {a, dispose, again}}});

    const int64_t history_begin = T0 + 400 * MS;
    const std::string history_window = "<data_selection><time_range><begin_time><sec>" +
                                        std::to_string(history_begin / 1000000000) + "</sec><nanosec>" +
                                        std::to_string(history_begin % 1000000000) +
                                        "</nanosec></begin_time></time_range></data_selection>";
    struct Case {
        std::string name;
        std::string playback;
        std::string data_selection;
    };
    const std::vector<Case> cases = {
        {"paced by the clock", "<rate>1</rate>", ""},
        {"instance history", "<rate>1</rate><instance_history_replay><enabled>true</enabled></instance_history_replay>",
         history_window},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DirectInput direct(REPLAY, document(c.playback, "", "", c.data_selection), "Y", dir_.path());
        direct.discover();
        direct.discover();
        auto *reader = direct.reader("A", "::Y::ImplicitSession_P::ImplicitTopicGroup");
        ASSERT_NE(reader, nullptr);
        int disposes = 0;
        int samples = 0;
        testsupport::wait_until([&] {
            direct.discover();
            direct.take_each(reader, [&](const void *sample, const DDS_SampleInfo &info) {
                if (info.valid_data) {
                    ++samples;
                    EXPECT_NE(sample, nullptr);
                    return;
                }
                ++disposes;
                EXPECT_EQ(info.instance_state, DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE);
                EXPECT_EQ(std::memcmp(info.instance_handle.keyHash.value, dispose.key_hash.data(), 16), 0);
                ASSERT_NE(sample, nullptr);
                DDS_KeyHash_t kh;
                ASSERT_EQ(DDS_DynamicData_get_keyhash(static_cast<const DDS_DynamicData *>(sample), &kh), DDS_RETCODE_OK);
                EXPECT_EQ(std::memcmp(kh.value, dispose.key_hash.data(), 16), 0);
            });
            return direct.hook_calls.load() > 0;
        });
        EXPECT_EQ(disposes, 1);
        EXPECT_EQ(samples, 2);
        EXPECT_EQ(direct.hook_calls.load(), 1);
    }
}

TEST_F(StorageBridgeInput, AnEmptyConversionEndsAfterTheEmptyDiscoveryPolls)
{
    testsupport::TempDir out("storage_bridge_out");
    write_recording(dir_.path(), type_line(), {{"A", times_from(T0, 3, MS)}});
    const std::string xml =
        "<dds>" + storage_library("TestStorage_create_reader") +
        "<plugin_library name=\"Out\"><storage_plugin name=\"W\"><dll>" + storage_library_name() +
        "</dll><create_function>TestStorage_create_writer</create_function></storage_plugin></plugin_library>"
        "<converter name=\"C\"><input_storage>" + storage_plugin({{"qel.test_storage.directory", dir_.path().string()}}) +
        "</input_storage><output_storage><plugin plugin_name=\"Out::W\"/></output_storage></converter></dds>";
    LogCapture log;
    DirectInput direct(CONVERTER, xml, "C", dir_.path());
    qel::recording::adapters::ServicePeriodicInfo info;
    EXPECT_NE(failure_of([&] { direct.adapter().update_periodic_info(info, 0); }).find("unsupported application role kind"),
              std::string::npos);
    for (int i = 0; i < 10000; ++i) {
        direct.input().notify_no_more_discovery();
    }
    EXPECT_EQ(direct.hook_calls.load(), 0);
    EXPECT_EQ(log.count_containing("[Empty conversion]"), 0u);
    EXPECT_FALSE(direct.adapter().empty_conversion());
    direct.input().notify_no_more_discovery();
    EXPECT_EQ(direct.hook_calls.load(), 1);
    EXPECT_EQ(log.count_containing("[Empty conversion]"), 1u);
    // The tool's exit status follows the adapter's note; a storage library cannot list domains.
    EXPECT_TRUE(direct.adapter().empty_conversion());
    EXPECT_EQ(log.count_containing("the storage library does not say which domains it holds"), 1u);
    direct.input().notify_no_more_discovery();
    EXPECT_EQ(direct.hook_calls.load(), 1);
}

// A recording of the built-in storage in workspace/run (returned): "A" recorded in domain 1 and
// "B" in domain 2, and a discovery that holds the publications of both and of "U", which was not
// recorded.
fs::path write_builtin_recording(const fs::path &workspace)
{
    using namespace recording_fixtures;
    const TypeCodePtr tc(column_fixtures::make_reading_type());
    qel::recording::config::SqliteOutputFileSetProperty settings;
    settings.workspace_dir = workspace.string();
    settings.execution_dir_expression = "run";
    qel::recording::storage::filesets::OutputFileSetModel model(settings, {});
    SQLiteStorageWriter writer(qel::recording::storage::EStorageFormat::XCDR_AUTO(), model.guard(), model, {});
    for (const auto &[name, domain] : std::vector<std::pair<std::string, int>>{{"A", 1}, {"B", 2}}) {
        qel::routing::StreamInfo info(name, "Rec::Reading");
        info.type_info().type_representation = tc.get();
        StreamWriterPtr stream(writer.create_stream_writer(info, {{"qel.recording_service.domain_id", std::to_string(domain)}}),
                               {&writer});
        const Batch batch(tc.get(), 2, 1000);
        stream->store(batch.samples, batch.info_pointers);
    }
    StreamWriterPtr publications(writer.create_publication_writer(), {&writer});
    DiscoverySamples discovery(3);
    const char *topics[] = {"A", "B", "U"};
    for (size_t i = 0; i < 3; ++i) {
        DDS_PublicationBuiltinTopicData &p = discovery.publications[i];
        p.topic_name = DDS_String_dup(topics[i]);
        p.type_name = DDS_String_dup("Rec::Reading");
        p.type = DDS_TypeObject_create_from_typecode(tc.get());
        discovery.infos[i].instance_state = DDS_ALIVE_INSTANCE_STATE;
        discovery.infos[i].instance_handle.keyHash.value[0] = static_cast<DDS_Octet>(i + 1);
    }
    publications->store(DiscoverySamples::pointers(discovery.publications), discovery.info_pointers);
    return workspace / "run";
}

// A conversion of the built-in storage offers the routes only the streams its recording holds
// tables of in the domains of the converter's participants: the discovery of a recording
// describes the publications its recorder discovered, and a route of another domain (or of a
// topic the recorder did not record) would fail to read a table that was never made. A listed stream whose
// table is gone is offered and fails as before; a recording without the list offers everything.
TEST(StorageBridgeBuiltinInput, OffersOnlyStreamsRecordedInTheParticipantsDomains)
{
    testsupport::TempDir tmp("storage_bridge_builtin");
    const fs::path recording = write_builtin_recording(tmp.path());
    const auto converter = [&](const std::vector<int> &domains, const std::string &sessions = "") {
        std::string participants;
        for (const int domain : domains) {
            participants += "<domain_participant name=\"P" + std::to_string(domain) + "\"><domain_id> " +
                            std::to_string(domain) + " </domain_id></domain_participant>";
        }
        return "<dds><converter name=\"C\"><input_storage><sqlite><storage_format>XCDR_AUTO</storage_format>"
               "<database_dir>" + recording.string() + "</database_dir></sqlite></input_storage><output_storage>"
               "<sqlite><storage_format>JSON_SQLITE</storage_format><file>" + (tmp.path() / "out" / "c").string() +
               "</file></sqlite></output_storage>" + participants + sessions + "</converter></dds>";
    };
    // What a few discovery takes hand out (the builtin stream first).
    const auto offered = [&](DirectInput &direct) {
        std::vector<std::string> names;
        for (int i = 0; i < 3; ++i) {
            const std::vector<std::string> more = direct.discover();
            names.insert(names.end(), more.begin(), more.end());
        }
        return names;
    };
    const auto text_of = [](LogCapture &log) {
        std::string text;
        for (const std::string &line : log.lines()) text += line + "\n";
        return text;
    };
    const std::string builtin = "qel.replay.builtin_stream";
    // A group whose participant is not the service's: its route reads a domain of its own.
    const std::string elsewhere = "<session name=\"S\" default_participant_ref=\"P3\"><topic_group name=\"G\" "
                                  "participant_ref=\"Elsewhere\"><allow_topic_name_filter>*</allow_topic_name_filter>"
                                  "</topic_group></session>";
    struct Case {
        std::vector<int> domains;
        std::string sessions;
        std::vector<std::string> offered;
    };
    const std::vector<Case> cases = {
        {{1}, "", {builtin, "A"}},
        {{2}, "", {builtin, "B"}},
        {{1, 2}, "", {builtin, "A", "B"}},
        {{3}, elsewhere, {builtin, "A", "B", "U"}},
        {{3}, "", {builtin}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.domains) + c.sessions);
        LogCapture log;
        DirectInput direct(CONVERTER, converter(c.domains, c.sessions), "C", recording);
        EXPECT_EQ(offered(direct), c.offered);
        if (c.offered.size() == 1) {
            // Nothing to convert: the one message names the recorded domains.
            for (int i = 0; i < 10001; ++i) {
                direct.input().notify_no_more_discovery();
            }
            EXPECT_EQ(log.count_containing("[Empty conversion]"), 1u);
            EXPECT_EQ(log.count_containing("the recording holds domains 1, 2)"), 1u) << text_of(log);
            EXPECT_TRUE(direct.adapter().empty_conversion());
        }
    }

    std::vector<fs::path> user_data;
    for (const auto &entry : fs::directory_iterator(recording)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".db" && name != "metadata.db" && name != "discovery.db") {
            user_data.push_back(entry.path());
        }
    }
    ASSERT_EQ(user_data.size(), 1u);
    sql(user_data[0], "PRAGMA busy_timeout = 5000; DROP TABLE [A@1]");
    {
        LogCapture log;
        DirectInput direct(CONVERTER, converter({1}), "C", recording);
        EXPECT_EQ(offered(direct), (std::vector<std::string>{builtin, "A"}));
        EXPECT_EQ(direct.reader("A", "::C::ImplicitSession_P1::ImplicitTopicGroup", "1"), nullptr);
        EXPECT_EQ(log.count_containing("Table not found in database files: A@1"), 1u) << text_of(log);
    }
    // A recording made before the list existed: every described stream is offered.
    sql(recording / "metadata.db", "PRAGMA busy_timeout = 5000; DROP TABLE UserDataTables");
    DirectInput direct(CONVERTER, converter({3}), "C", recording);
    EXPECT_EQ(offered(direct), (std::vector<std::string>{builtin, "A", "B", "U"}));
}

// A conversion that overwrites its output removes the earlier one only for its first stream: a
// conversion that finds nothing to convert (another domain than the recording's) leaves it as it
// was, and so does the builtin stream, which stores nothing. Under DO_NOT_TOUCH an existing output
// still refuses the connection at once.
TEST(StorageBridgeBuiltinOutput, AConversionReplacesAnEarlierOutputOnlyForItsFirstStream)
{
    using namespace recording_fixtures;
    testsupport::TempDir tmp("storage_bridge_converter_output");
    const fs::path recording = write_builtin_recording(tmp.path());
    fs::path out = tmp.path() / "converted";
    const auto converter = [&](const std::string &policy) {
        return "<dds><converter name=\"C\"><input_storage><sqlite><database_dir>" + recording.string() +
               "</database_dir></sqlite></input_storage><output_storage><sqlite><storage_format>JSON_SQLITE"
               "</storage_format><file>" + (out / "converted").string() + "</file><file_suffix>db</file_suffix>"
               "<overwrite_policy_kind>" + policy + "</overwrite_policy_kind></sqlite></output_storage>"
               "<domain_participant name=\"P\"><domain_id>0</domain_id></domain_participant></converter></dds>";
    };
    const TypeCodePtr tc(column_fixtures::make_reading_type());
    struct Output {
        Document doc;
        StorageAdapterProperty property;
        StorageAdapter adapter;
        QEL_RoutingServiceAdapterPluginExt *table;
        QEL_RoutingServiceConnectionExt *connection = nullptr;
        QEL_RoutingServiceEnvironment env{};
        std::vector<QEL_RoutingServiceStreamWriterExt *> writers;
        explicit Output(const std::string &xml)
            : doc(CONVERTER, xml), property(CONVERTER, doc.root(), "C"), adapter(property, nullptr),
              table(adapter.plugin())
        {
            QEL_RoutingServiceProperties properties{};
            QEL_RoutingServiceProperties_initialize(&properties);
            QEL_RoutingServiceProperties_add(&properties, qel::recording::adapters::CONNECTION_KIND_PROPERTY, "OUTPUT");
            connection = table->create_connection(table->user_object, "S", "G", nullptr, nullptr, nullptr, 0,
                                                  &properties, &env);
            QEL_RoutingServiceProperties_finalize(&properties);
        }
        std::string error;  // of the last writer refused
        QEL_RoutingServiceStreamWriterExt *writer(const char *stream, const DDS_TypeCode *type)
        {
            QEL_RoutingServiceStreamInfo info{};
            info.stream_name = const_cast<char *>(stream);
            info.type_info.type_name = const_cast<char *>("Rec::Reading");
            info.type_info.type_representation = const_cast<DDS_TypeCode *>(type);
            QEL_RoutingServiceProperties properties{};
            QEL_RoutingServiceProperties_initialize(&properties);
            QEL_RoutingServiceProperties_add(&properties, qel::recording::adapters::REPLAY_TOPIC_DOMAIN_ID_PROPERTY, "0");
            QEL_RoutingServiceEnvironment writer_env{};
            QEL_RoutingServiceStreamWriterExt *made = connection->create_stream_writer(
                connection->user_object, nullptr, &info, &properties, nullptr, &writer_env);
            QEL_RoutingServiceProperties_finalize(&properties);
            if (made != nullptr) writers.push_back(made);
            error = writer_env.error_message;
            return made;
        }
        ~Output()
        {
            if (connection == nullptr) return;
            for (QEL_RoutingServiceStreamWriterExt *w : writers) {
                connection->delete_stream_writer(connection->user_object, w, &env);
            }
            table->delete_connection(table->user_object, connection, &env);
        }
    };
    const auto has_table = [](const fs::path &file, const std::string &table) {
        return fs::exists(file) &&
               rows(file, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = '" + table + "'").size() == 1;
    };

    // An earlier conversion's output, marked in each of its files.
    {
        Output first(converter("OVERWRITE"));
        ASSERT_NE(first.connection, nullptr) << first.env.error_message;
        ASSERT_NE(first.writer("Square", tc.get()), nullptr);
    }
    const std::vector<fs::path> files = {out / "converted.db", out / "metadata.db", out / "discovery.db"};
    for (const fs::path &file : files) {
        ASSERT_TRUE(fs::exists(file)) << file;
        sql(file, "PRAGMA busy_timeout = 5000; CREATE TABLE earlier (x)");
    }

    {
        Output nothing(converter("OVERWRITE"));
        ASSERT_NE(nothing.connection, nullptr) << nothing.env.error_message;
        ASSERT_NE(nothing.writer(qel::recording::adapters::BUILTIN_STREAM_NAME, nullptr), nullptr);
        // The end of a conversion that converted nothing copies no discovery over the earlier one.
        LogCapture log;
        nothing.adapter.copy_discovery_file();
        EXPECT_EQ(log.count_containing("ERROR"), 0u);
    }
    for (const fs::path &file : files) {
        EXPECT_TRUE(has_table(file, "earlier")) << file;
    }

    {
        LogCapture log;
        Output refused(converter("DO_NOT_TOUCH"));
        EXPECT_EQ(refused.connection, nullptr);
        EXPECT_NE(std::string(refused.env.error_message).find("DO_NOT_TOUCH"), std::string::npos)
            << refused.env.error_message;
    }

    {
        Output second(converter("OVERWRITE"));
        ASSERT_NE(second.connection, nullptr) << second.env.error_message;
        ASSERT_NE(second.writer("Square", tc.get()), nullptr);
        for (const fs::path &file : files) {
            EXPECT_FALSE(has_table(file, "earlier")) << file;
        }
        EXPECT_FALSE(second.adapter.conversion_failed());
    }

    // An output that cannot be made (its directory's place taken by a file) fails the first
    // stream, every later one the same way (one error each), and the conversion.
    std::ofstream(tmp.path() / "blocked") << "a file";
    out = tmp.path() / "blocked" / "converted";
    {
        LogCapture log;
        Output blocked(converter("OVERWRITE"));
        ASSERT_NE(blocked.connection, nullptr) << blocked.env.error_message;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(blocked.writer("Square", tc.get()), nullptr);
            EXPECT_NE(blocked.error.find("the conversion's output cannot be opened"), std::string::npos)
                << blocked.error;
        }
        EXPECT_TRUE(blocked.adapter.conversion_failed());
        EXPECT_FALSE(blocked.adapter.empty_conversion());
        EXPECT_EQ(log.count_containing("the conversion's output cannot be opened"), 2u);
    }
}

}  // namespace

namespace {

// ---- Output connection and stream writers driven directly --------------------------------------

TEST(StorageBridgeOutput, StreamWritersByStreamTopicAndStorage)
{
    testsupport::TempDir tmp("storage_bridge_output");
    const std::string xml =
        "<dds>" + storage_library("TestStorage_create_writer") + "<recording_service name=\"R\"><storage>" +
        storage_plugin({{"qel.test_storage.directory", tmp.path().string()}}) +
        "</storage><domain_participant name=\"Seven\"><domain_id>7</domain_id></domain_participant>"
        "<session name=\"S\" default_participant_ref=\"Seven\">"
        "<topic name=\"Good\"><registered_type_name>X</registered_type_name></topic>"
        "<topic name=\"Lost\" participant_ref=\"Nobody\"><registered_type_name>X</registered_type_name></topic>"
        "</session></recording_service></dds>";
    Document doc(RECORDER, xml);
    const StorageAdapterProperty property(RECORDER, doc.root(), "R");
    StorageAdapter adapter(property, nullptr);
    QEL_RoutingServiceProperties properties{};
    QEL_RoutingServiceProperties_initialize(&properties);
    QEL_RoutingServiceProperties_add(&properties, "qel.test_storage.directory", tmp.path().c_str());
    QEL_RoutingServiceProperties_add(&properties, "qel.test_storage.null_stream_writer", "Refused");
    QEL_RoutingServiceProperties_add(&properties, "qel.test_storage.empty_discovery", "R");
    QEL_RoutingServiceEnvironment env{};
    QEL_RoutingServiceAdapterPluginExt *table = adapter.plugin();
    QEL_RoutingServiceConnectionExt *connection =
        table->create_connection(table->user_object, "S", "G", nullptr, nullptr, nullptr, 0, &properties, &env);
    QEL_RoutingServiceProperties_finalize(&properties);
    ASSERT_NE(connection, nullptr) << env.error_message;

    LogCapture log;
    RecordingVerbosity verbosity(2 | 4 | 8);
    struct Case {
        std::string stream;
        const char *fqn;          // the route output's topic property, or null
        int representation_kind;  // of the stream's type
        std::string failure;      // "" when a writer is made
    };
    const std::vector<Case> cases = {
        {"A", "::R::S::Good", 0, ""},
        {"B", "::R::S::Missing", 0, ""},
        {"C", nullptr, 0, ""},
        {"D", "::R::S::Lost", 0, "domain_participant associated with this topic or topic_group"},
        {"Refused", "::R::S::Good", 0, "received invalid stream writer pointer"},
        {"E", "::R::S::Good", 1, ""},
        {"DCPSParticipant", nullptr, 0, ""},
        {"DCPSSubscription", nullptr, 0, ""},
        {"qel.replay.builtin_stream", nullptr, 0, ""},
    };
    std::map<std::string, QEL_RoutingServiceStreamWriterExt *> writers;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stream);
        QEL_RoutingServiceStreamInfo info{};
        info.stream_name = const_cast<char *>(c.stream.c_str());
        info.type_info.type_name = const_cast<char *>("X");
        info.type_info.type_representation_kind = c.representation_kind;
        QEL_RoutingServiceProperties stream_properties{};
        QEL_RoutingServiceProperties_initialize(&stream_properties);
        if (c.fqn != nullptr) {
            QEL_RoutingServiceProperties_add(&stream_properties, "qel.recorder.topic.fqn", c.fqn);
        }
        QEL_RoutingServiceEnvironment writer_env{};
        QEL_RoutingServiceStreamWriterExt *writer = connection->create_stream_writer(
            connection->user_object, nullptr, &info, &stream_properties, nullptr, &writer_env);
        QEL_RoutingServiceProperties_finalize(&stream_properties);
        if (c.failure.empty()) {
            ASSERT_NE(writer, nullptr) << writer_env.error_message;
            writers[c.stream] = writer;
        } else {
            EXPECT_EQ(writer, nullptr);
            EXPECT_NE(std::string(writer_env.error_message).find(c.failure), std::string::npos)
                << writer_env.error_message;
        }
    }
    // One warning for the missing subscription writer, one error for the unsupported type.
    EXPECT_EQ(log.count_containing("create_subscription_writer() function not defined"), 1u);
    EXPECT_EQ(log.count_containing("unsupported representation kind"), 1u);

    // Domains: the topic's participant, 0 for a topic missing from the document or without one.
    const auto streams = stored_streams(tmp.path());
    EXPECT_EQ(streams.at("A").domain, "7");
    EXPECT_EQ(streams.at("B").domain, "0");
    EXPECT_EQ(streams.at("C").domain, "0");
    EXPECT_EQ(streams.count("Refused"), 0u);
    EXPECT_EQ(streams.count("E"), 0u);

    // Writes: every write reports all samples written; a discovery kind the storage does not keep
    // gives one local message per write, an unsupported stream none.
    DDS_SampleInfo sample_info;
    DDS_SampleInfo_initialize(&sample_info);
    sample_info.reception_timestamp = {5, 0};
    void *sample = nullptr;
    void *info_pointer = &sample_info;
    QEL_RoutingServiceEnvironment write_env{};
    for (const auto &[name, writer] : writers) {
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(writer->write(writer->user_object, &sample, &info_pointer, 1, &write_env), 1) << name;
        }
    }
    EXPECT_EQ(log.count_containing("Invalid subscription writer instance, cannot write 'DCPSSubscription' data samples"),
              2u);
    EXPECT_EQ(log.count_containing("Invalid participant writer instance"), 0u);
    EXPECT_EQ(stored_streams(tmp.path()).at("A").samples.size(), 2u);
    EXPECT_EQ(stored_discovery(tmp.path()).at('P'), 2);

    for (const auto &[name, writer] : writers) {
        connection->delete_stream_writer(connection->user_object, writer, &env);
    }
    table->delete_connection(table->user_object, connection, &env);
}

// ---- Conversion ------------------------------------------------------------------------------

TEST_F(StorageBridgeReplay, ConvertsEverySampleFromLibraryToLibraryAndCallsTheHookOnce)
{
    testsupport::TempDir out("storage_bridge_converted");
    const std::string xml =
        "<dds>" + storage_library("TestStorage_create_reader") +
        "<plugin_library name=\"Out\"><storage_plugin name=\"W\"><dll>" + storage_library_name() +
        "</dll><create_function>TestStorage_create_writer</create_function></storage_plugin></plugin_library>"
        "<converter name=\"C\"><input_storage>" +
        storage_plugin({{"qel.test_storage.directory", recording_->path().string()}}) +
        "</input_storage><output_storage><plugin plugin_name=\"Out::W\"><property><value><element>"
        "<name>qel.test_storage.directory</name><value>" + out.path().string() +
        "</value></element></value></property></plugin></output_storage>"
        "<domain_participant name=\"D\"><domain_id>0</domain_id></domain_participant>"
        "<session name=\"S\" default_participant_ref=\"D\"><topic_group name=\"G\"><allow_topic_name_filter>" + keyed_ + "," + plain_ +
        "</allow_topic_name_filter></topic_group></session></converter></dds>";
    ToolEngine engine(CONVERTER, xml, "C");
    engine.start();
    EXPECT_TRUE(testsupport::wait_until([&] { return engine.hook_calls() > 0; }));
    engine.stop();
    EXPECT_EQ(engine.hook_calls(), 1);
    const auto in = stored_streams(recording_->path());
    const auto converted = stored_streams(out.path());
    for (const std::string &topic : {keyed_, plain_}) {
        SCOPED_TRACE(topic);
        ASSERT_EQ(converted.count(topic), 1u);
        const auto &a = in.at(topic).samples;
        const auto &b = converted.at(topic).samples;
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].reception, b[i].reception);
            EXPECT_EQ(a[i].valid, b[i].valid);
            EXPECT_EQ(a[i].bytes, b[i].bytes);
        }
    }
}

}  // namespace

namespace {

TEST(StorageBridgeRecordModes, AFlushPeriodLosesNothingAtStopAndBufferingStoresOnlyOnAFlush)
{
    struct Case {
        std::string storage_extra;
        std::size_t plain_samples;  // stored when the recorder has stopped
    };
    const std::vector<Case> cases = {
        // The route is paused before it stops: what its input holds is stored then.
        {"<flush_period><sec>10</sec><nanosec>0</nanosec></flush_period>", 4},
        // Buffering stores only on a flush; none was asked for.
        {"<enable_buffering_mode>true</enable_buffering_mode>", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.storage_extra);
        testsupport::TempDir tmp("storage_bridge_modes");
        const std::string keyed = testsupport::unique_topic_name("K");
        const std::string plain = testsupport::unique_topic_name("P");
        record_native_publisher(tmp.path(), keyed, plain, 3, {}, c.storage_extra);
        const auto streams = stored_streams(tmp.path());
        const std::size_t stored = streams.count(plain) != 0 ? streams.at(plain).samples.size() : 0;
        EXPECT_EQ(stored, c.plain_samples);
    }
}

}  // namespace

namespace {

TEST_F(StorageBridgeInput, PeriodicInfoCarriesTheReplaysRecordedTime)
{
    write_recording(dir_.path(), type_line(), {{"A", times_from(T0, 3, MS)}});
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const int hour = (local.tm_hour + 2) % 24;
    DirectInput direct(REPLAY,
                       document("<start_replay_local_time><hour>" + std::to_string(hour) +
                                "</hour></start_replay_local_time><rate>1</rate>"),
                       "Y", dir_.path());
    // The service's own route runs the connection's timer.
    direct.input().timer()->state(qel::recording::storage::ReplayTimerState::WORKING);
    qel::recording::adapters::ServicePeriodicInfo info;
    direct.adapter().update_periodic_info(info, 0);
    EXPECT_GE(info.current_timestamp_nanos, T0);
    EXPECT_LT(info.current_timestamp_nanos, T0 + 60LL * 1000 * MS);
}

}  // namespace

namespace {

// The recorded keyed stream (three instances) replayed from a window that begins after its
// samples, with instance history and debug mode: the history waits at the breakpoint and comes
// first once the clock moves on.
TEST_F(StorageBridgeReplay, InstanceHistoryStaysPendingAtABreakpointAndComesFirstAfterIt)
{
    const auto streams = stored_streams(recording_->path());
    int64_t last = 0;
    for (const StoredSample &s : streams.at(keyed_).samples) {
        if (s.valid) {
            last = std::max(last, s.reception);
        }
    }
    // After the three samples with data, before the dispose and the end of the recording.
    const int64_t begin = last + 1;
    const std::string xml =
        "<dds>" + storage_library("TestStorage_create_reader") + "<replay_service name=\"Y\"><storage>" +
        storage_plugin({{"qel.test_storage.directory", recording_->path().string()}}) +
        "</storage><data_selection><time_range><begin_time><sec>" + std::to_string(begin / 1000000000) +
        "</sec><nanosec>" + std::to_string(begin % 1000000000) +
        "</nanosec></begin_time></time_range></data_selection><playback><rate>1000</rate>"
        "<instance_history_replay><enabled>true</enabled></instance_history_replay>"
        "<debug_mode><enabled>true</enabled></debug_mode></playback>"
        "<domain_participant name=\"P\"><domain_id>0</domain_id></domain_participant></replay_service></dds>";
    DirectInput direct(REPLAY, xml, "Y", recording_->path());
    direct.discover();
    direct.discover();
    auto *reader = direct.reader(keyed_, "::Y::ImplicitSession_P::ImplicitTopicGroup");
    ASSERT_NE(reader, nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(direct.take(reader).empty());
    }
    // The administration's "continue": on to the next breakpoint (there is none), the clock runs.
    auto &factory = direct.input().timer_factory();
    factory.with_breakpoints([](qel::recording::storage::AbstractBreakpointManager &m) { m.next(); });
    factory.state(qel::recording::storage::ReplayTimerState::WORKING);
    std::vector<int64_t> first;
    testsupport::wait_until([&] {
        first = direct.take(reader);
        return !first.empty();
    });
    // First one sample per instance from before the window's begin, then what is due.
    ASSERT_GE(first.size(), 3u);
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (i < 3) {
            EXPECT_LT(first[i], begin);
        } else {
            EXPECT_GE(first[i], begin);
        }
    }
    // Handed out once.
    for (int i = 0; i < 3; ++i) {
        for (int64_t t : direct.take(reader)) {
            EXPECT_GE(t, begin);
        }
    }
}

// A stream whose window holds nothing but whose instances have a history: in debug mode its takes
// at the breakpoint hand out nothing and its storage has no more to read, yet it has not finished
// while the history waits. The replay ends (the shutdown hook) only once that history was handed
// out, however late its stream is taken after the clock moves on: the other stream's end comes
// first here.
TEST_F(StorageBridgeReplay, TheReplayEndsOnlyOnceAPendingInstanceHistoryWasHandedOut)
{
    // The keyed stream has nothing in the window, the plain one its end marker.
    const MarkerWindow marker = marker_window(stored_streams(recording_->path()));
    ASSERT_EQ(marker.keyed_inside, 0) << describe_recording(recording_->path());
    const int64_t begin = marker.begin;
    const int64_t end_marker = marker.end_marker;
    const std::string xml = replay_document(recording_->path(), 0, keyed_ + "," + plain_,
                                            "<rate>1000</rate><instance_history_replay><enabled>true</enabled>"
                                            "</instance_history_replay><debug_mode><enabled>true</enabled></debug_mode>",
                                            marker.xml);
    DirectInput direct(REPLAY, xml, "Y", recording_->path());
    direct.discover();
    direct.discover();
    // The group's route readers of both streams.
    auto *keyed = direct.reader(keyed_, "::Y::S::G");
    auto *plain = direct.reader(plain_, "::Y::S::G");
    ASSERT_NE(keyed, nullptr);
    ASSERT_NE(plain, nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(direct.take(keyed).empty());
        EXPECT_TRUE(direct.take(plain).empty());
        direct.discover();
    }
    EXPECT_FALSE(keyed->finished());
    // The administration's "continue"; the plain stream is taken to its end, the keyed one not yet.
    auto &factory = direct.input().timer_factory();
    factory.with_breakpoints([](qel::recording::storage::AbstractBreakpointManager &m) { m.next(); });
    factory.state(qel::recording::storage::ReplayTimerState::WORKING);
    std::vector<int64_t> plain_taken;
    ASSERT_TRUE(testsupport::wait_until([&] {
        for (int64_t t : direct.take(plain)) plain_taken.push_back(t);
        return plain->finished();
    }));
    EXPECT_EQ(plain_taken, std::vector<int64_t>{end_marker});
    // What the discovery reader does once it has read the whole recording.
    for (int i = 0; i < 3; ++i) direct.input().notify_no_more_discovery();
    EXPECT_EQ(direct.hook_calls.load(), 0);
    EXPECT_FALSE(keyed->finished());
    // The keyed stream's first take hands out its history (one entry per instance, from before
    // the window); then it has finished, and the replay ends once.
    const std::vector<int64_t> history = direct.take(keyed);
    EXPECT_FALSE(history.empty());
    for (int64_t t : history) EXPECT_LT(t, begin);
    EXPECT_TRUE(keyed->finished());
    for (int i = 0; i < 3; ++i) direct.input().notify_no_more_discovery();
    EXPECT_EQ(direct.hook_calls.load(), 1);
}

}  // namespace
