// The recording tools' launcher run as a user runs it, with the demo's native publisher and
// subscriber in their own processes: record two topics (one declared topic, one topic group),
// stop on SIGINT, replay them into another domain, convert the recording to JSON_SQLITE; over the
// built-in SQLite storage and over the test storage library.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;

std::string tool() { return RECORDING_SERVICE_PATH; }

// The launcher in `dir` (as working directory), its output in `log`.
std::unique_ptr<testsupport::ServiceProcess> launch(const fs::path &dir, const std::string &arguments,
                                                    const fs::path &log)
{
    return std::make_unique<testsupport::ServiceProcess>(
        std::vector<std::string>{"/bin/sh", "-c", "cd '" + dir.string() + "' && exec " + tool() + " " + arguments},
        log.string());
}

std::string read_text(const fs::path &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Standard output of a shell command.
std::string shell(const std::string &command)
{
    std::string out;
    testsupport::ChildProcess child(command);
    for (std::string line = child.line(); !line.empty(); line = child.line()) {
        out += line + "\n";
    }
    child.finish();
    return out;
}

// Rows of a query on an SQLite file opened read-only (-1 when it cannot be run).
long long count_rows(const fs::path &file, const std::string &query)
{
    sqlite3 *db = nullptr;
    long long count = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            count = sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

std::string storage_library_name()
{
    const fs::path path(TEST_STORAGE_LIBRARY_PATH);
    return (path.parent_path() / path.stem().string().substr(3)).string();  // drops "lib"
}

struct Storage {
    const char *name;
    bool builtin;
};

class RecordingTools : public ::testing::TestWithParam<Storage> {
protected:
    void SetUp() override
    {
        source_domain_ = testsupport::next_domain_id();
        target_domain_ = testsupport::next_domain_id();
        declared_ = testsupport::unique_topic_name("Declared");
        grouped_ = testsupport::unique_topic_name("Grouped");
        if (!GetParam().builtin) {
            fs::create_directories(tmp_.path() / "rec");  // the test storage writes into it
        }
    }

    // The storage element of a role ("storage" of the recorder and the replay service).
    std::string storage(const std::string &tag, const std::string &sqlite) const
    {
        if (GetParam().builtin) {
            return "<" + tag + "><sqlite>" + sqlite + "</sqlite></" + tag + ">";
        }
        return "<" + tag + "><plugin plugin_name=\"Lib::Test\"><property><value><element><name>"
               "qel.test_storage.directory</name><value>" + (tmp_.path() / "rec").string() +
               "</value></element></value></property></plugin></" + tag + ">";
    }

    std::string library(const char *create_function) const
    {
        if (GetParam().builtin) {
            return "";
        }
        return "<plugin_library name=\"Lib\"><storage_plugin name=\"Test\"><dll>" + storage_library_name() +
               "</dll><create_function>" + create_function + "</create_function></storage_plugin></plugin_library>";
    }

    std::string session(bool recorder) const
    {
        const std::string qos = recorder ? "<datareader_qos><reliability><kind>RELIABLE_RELIABILITY_QOS</kind>"
                                           "</reliability><history><kind>KEEP_LAST_HISTORY_QOS</kind><depth>100"
                                           "</depth></history></datareader_qos>"
                                         : "<datawriter_qos><reliability><kind>RELIABLE_RELIABILITY_QOS</kind>"
                                           "</reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history>"
                                           "</datawriter_qos>";
        const std::string group_prefix = grouped_.substr(0, grouped_.find('_')) + "_*";
        return "<session name=\"S\" default_participant_ref=\"P\"><topic name=\"T\"><topic_name>" + declared_ +
               "</topic_name><registered_type_name>Demo::Reading</registered_type_name>" + qos +
               "</topic><topic_group name=\"G\"><allow_topic_name_filter>" + group_prefix +
               "</allow_topic_name_filter>" + qos + "</topic_group></session>";
        // The same filters in both roles: the declared topic is not one of the group's.
    }

    // The recorder's (replay's) document: its storage, the source domain's participant, the session;
    // `playback` inside the replay's playback element, `data_selection` before it.
    fs::path write_service_xml(bool recorder, const std::string &playback = "", const std::string &data_selection = "") const
    {
        const std::string sqlite =
            recorder ? "<storage_format>XCDR_AUTO</storage_format><fileset><workspace_dir>" + tmp_.path().string() +
                           "</workspace_dir><execution_dir_expression>rec</execution_dir_expression></fileset>"
                     : "<database_dir>" + (tmp_.path() / "rec").string() + "</database_dir>";
        const std::string tag = recorder ? "recording_service" : "replay_service";
        return tmp_.write_file(recorder ? "record.xml" : "replay.xml",
                               "<dds>" + library(recorder ? "TestStorage_create_writer" : "TestStorage_create_reader") +
                                   "<" + tag + " name=\"" + (recorder ? "Rec" : "Rep") + "\">" +
                                   storage("storage", sqlite) + data_selection +
                                   (playback.empty() ? "" : "<playback>" + playback + "</playback>") +
                                   "<domain_participant name=\"P\"><domain_id>" +
                                   std::to_string(source_domain_) + "</domain_id></domain_participant>" +
                                   session(recorder) + "</" + tag + "></dds>");
    }

    // Records `count` samples of each topic (and the disposal of sensor 1) from the publisher, one
    // every `interval_ms`. `between`: a time (ns since 1970) after the declared topic's disposal
    // reached the recorder and before the grouped topic's first sample.
    void record(int count, int interval_ms = 10, int64_t *between = nullptr)
    {
        const fs::path xml = write_service_xml(true);
        // A routing service's own user file in the working directory must not change the routing.
        tmp_.write_file("USER_ROUTING_SERVICE.xml", "<dds><routing_service name=\"Rec\"><domain_route name=\"X\">"
                                                     "<participant name=\"1\"><domain_id>" +
                                                         std::to_string(target_domain_) +
                                                         "</domain_id></participant></domain_route>"
                                                         "</routing_service></dds>");
        auto recorder = launch(tmp_.path(), "record -cfgFile " + xml.string() + " -cfgName Rec", tmp_.file("rec.log"));
        ASSERT_TRUE(recorder->started());
        // A lead-in: a first publication well before the data, so that a replay starts early
        // enough for the subscribers to discover its writers before the first sample.
        const std::string lead_in = testsupport::unique_topic_name("Grouped");
        for (const std::string &topic : {lead_in, declared_, grouped_}) {
            if (topic == declared_) {
                testsupport::wait_until([] { return false; }, 2000);
            }
            testsupport::ChildProcess publisher(std::string(DEMO_PUBLISHER_PATH) + " " + std::to_string(source_domain_) +
                                                " " + topic + " " + std::to_string(topic == lead_in ? 1 : count) +
                                                " " + std::to_string(interval_ms) + " 30 2>&1");
            std::string output;
            for (std::string line = publisher.line(); !line.empty(); line = publisher.line()) {
                output += line + "\n";
            }
            ASSERT_EQ(publisher.finish(), 0) << output << read_text(tmp_.file("rec.log"));
            if (topic == declared_ && between != nullptr) {
                // The publisher ends once the recorder's reader acknowledged the disposal of
                // sensor 1; sensor 2 is disposed as its writer is deleted and may still be on its
                // way. The time between comes after both disposals were stored.
                EXPECT_TRUE(testsupport::wait_until([&] { return disposed_instances(topic) >= 2; }))
                    << disposed_instances(topic) << "\n" << read_text(tmp_.file("rec.log"));
                *between = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
            }
        }
        for (const std::string &topic : {declared_, grouped_}) {
            EXPECT_TRUE(testsupport::wait_until([&] { return valid_samples(topic) == count; }))
                << topic << " " << valid_samples(topic) << "\n" << read_text(tmp_.file("rec.log"));
        }
        ASSERT_EQ(kill(recorder->pid(), SIGINT), 0);
        EXPECT_EQ(recorder->wait(60), 0) << read_text(tmp_.file("rec.log"));
    }

    // What the test storage holds of a topic: "streams" lists "<index> <stream> ..."; "stream<index>"
    // holds records of two timestamps (reception, source), four flag bytes (the first: valid
    // data), the instance state, the key hash, a length and that many bytes.
    struct StoredRecord {
        int64_t reception;
        bool valid;
        int32_t state;
        std::string key;
    };
    std::vector<StoredRecord> stored_records(const std::string &topic) const
    {
        std::ifstream streams(tmp_.path() / "rec" / "streams");
        std::string index;
        for (std::string line; std::getline(streams, line);) {
            std::istringstream fields(line);
            std::string i, name;
            if (fields >> i >> name && name == topic) index = i;
        }
        std::vector<StoredRecord> records;
        if (index.empty()) return records;
        std::ifstream in(tmp_.path() / "rec" / ("stream" + index), std::ios::binary);
        for (;;) {
            int64_t times[2];
            unsigned char flags[4];
            int32_t state = 0;
            char key[16];
            uint32_t length = 0;
            if (!in.read(reinterpret_cast<char *>(times), sizeof times) ||
                !in.read(reinterpret_cast<char *>(flags), sizeof flags) ||
                !in.read(reinterpret_cast<char *>(&state), sizeof state) || !in.read(key, sizeof key) ||
                !in.read(reinterpret_cast<char *>(&length), sizeof length) || !in.ignore(length)) {
                break;
            }
            records.push_back({times[0], flags[0] != 0, state, std::string(key, sizeof key)});
        }
        return records;
    }

    std::string table_of(const std::string &topic) const { return "[" + topic + "@" + std::to_string(source_domain_) + "]"; }
    fs::path first_file() const { return tmp_.path() / "rec" / "qel_recorder_default_0.db"; }

    // Instances of a topic of the source domain stored as disposed so far.
    long long disposed_instances(const std::string &topic) const
    {
        const int disposed = 2;  // NOT_ALIVE_DISPOSED
        if (GetParam().builtin) {
            return count_rows(first_file(), "SELECT count(DISTINCT SampleInfo_instance_handle) FROM " + table_of(topic) +
                                                    " WHERE NOT SampleInfo_valid_data AND SampleInfo_instance_state = " +
                                                    std::to_string(disposed));
        }
        std::set<std::string> keys;
        for (const StoredRecord &r : stored_records(topic)) {
            if (!r.valid && r.state == disposed) keys.insert(r.key);
        }
        return static_cast<long long>(keys.size());
    }

    // Valid samples of a topic of the source domain stored so far.
    long long valid_samples(const std::string &topic) const
    {
        if (GetParam().builtin) return count_rows(first_file(), "SELECT count(*) FROM " + table_of(topic) + " WHERE SampleInfo_valid_data");
        const auto records = stored_records(topic);
        return std::count_if(records.begin(), records.end(), [](const StoredRecord &r) { return r.valid; });
    }

    // The span of a topic's recorded reception times, first to last valid sample (-1 unread).
    int64_t recorded_span_ns(const std::string &topic) const
    {
        if (GetParam().builtin) {
            return count_rows(first_file(), "SELECT max(SampleInfo_reception_timestamp) - min(SampleInfo_reception_timestamp) FROM " +
                                                    table_of(topic) + " WHERE SampleInfo_valid_data");
        }
        int64_t first = INT64_MAX, last = INT64_MIN;
        for (const StoredRecord &r : stored_records(topic)) {
            if (!r.valid) continue;
            first = std::min(first, r.reception);
            last = std::max(last, r.reception);
        }
        return first <= last ? last - first : -1;
    }

    // Lets a replay held by debug mode go on, through recording_shell: its exit status and output.
    // The administration may answer before the replay has started ("service is not started"), so
    // it is asked again until it succeeds. `sent`: the time the successful request was started.
    std::pair<int, std::string> continue_replay(int admin_domain,
                                                std::chrono::steady_clock::time_point *sent = nullptr) const
    {
        std::pair<int, std::string> resumed;
        testsupport::wait_until([&] {
            resumed = {0, ""};
            const auto started = std::chrono::steady_clock::now();
            testsupport::ChildProcess child(std::string(RECORDING_SHELL_PATH) + " -domainId " +
                                            std::to_string(admin_domain) +
                                            " -timeout 60 update /replay_services/Rep/playback/breakpoint:continue 2>&1");
            for (std::string line = child.line(); !line.empty(); line = child.line()) resumed.second += line + "\n";
            resumed.first = child.finish();
            if (sent != nullptr) *sent = started;
            return resumed.first == 0;
        });
        return resumed;
    }

    testsupport::TempDir tmp_;
    int source_domain_ = 0;
    int target_domain_ = 0;
    std::string declared_;
    std::string grouped_;
};

TEST_P(RecordingTools, RecordThenReplayIntoAnotherDomain)
{
    const int count = 4;
    ASSERT_NO_FATAL_FAILURE(record(count));
    const fs::path xml = write_service_xml(false);
    // Subscribers on the target domain; the replay reaches it through the domain id base.
    std::vector<std::unique_ptr<testsupport::ChildProcess>> subscribers;
    for (const std::string &topic : {declared_, grouped_}) {
        subscribers.push_back(std::make_unique<testsupport::ChildProcess>(
            std::string(DEMO_SUBSCRIBER_PATH) + " " + std::to_string(target_domain_) + " " + topic + " " +
            std::to_string(count) + " 30 2>&1"));
        EXPECT_NE(subscribers.back()->line().find("waiting"), std::string::npos);
    }
    auto replay = launch(tmp_.path(),
                         "replay -cfgFile " + xml.string() + " -cfgName Rep -domainIdBase " +
                             std::to_string(target_domain_ - source_domain_),
                         tmp_.file("replay.log"));
    // The replay ends by itself once every stream is done.
    EXPECT_EQ(replay->wait(60), 0) << read_text(tmp_.file("replay.log"));
    for (auto &subscriber : subscribers) {
        // In order per instance (sensor), which is what the DDS take that recorded them keeps:
        // samples of two instances taken in one batch come instance by instance.
        std::map<int, std::vector<int>> serials;
        std::string output;
        for (std::string line = subscriber->line(); !line.empty(); line = subscriber->line()) {
            output += line + "\n";
            const auto sensor = line.find("sensor=");
            const auto serial = line.find("serial=");
            if (sensor != std::string::npos && serial != std::string::npos) {
                serials[std::stoi(line.substr(sensor + 7))].push_back(std::stoi(line.substr(serial + 7)));
            }
        }
        EXPECT_EQ(subscriber->finish(), 0) << output << read_text(tmp_.file("replay.log"));
        EXPECT_EQ(serials, (std::map<int, std::vector<int>>{{1, {2, 4}}, {2, {1, 3}}})) << output;
    }
}

// The usual way to run a recorder: next to applications that are already running. The
// publisher's participant and writer exist (a subscriber of its own has matched the writer)
// before the recorder starts; the recording's discovery holds both all the same, as soon as the
// recorder runs (nothing about them is announced again until the publisher leaves), and the
// recording replays into another domain.
TEST_P(RecordingTools, ARecorderStartedAfterThePublisherRecordsItsDiscoveryAndReplays)
{
    if (!GetParam().builtin) {
        GTEST_SKIP() << "the discovery rows are counted in the built-in SQLite storage";
    }
    const int count = 150;
    const std::string domain = std::to_string(source_domain_);
    // It publishes once two readers matched: the subscriber's and the recorder's.
    testsupport::ChildProcess publisher(std::string(DEMO_PUBLISHER_PATH) + " " + domain + " " + declared_ + " " +
                                        std::to_string(count) + " 40 60 2 2>&1");
    testsupport::ChildProcess subscriber(std::string(DEMO_SUBSCRIBER_PATH) + " " + domain + " " + declared_ + " " +
                                         std::to_string(count) + " 60 matched 2>&1");
    EXPECT_NE(subscriber.line().find("waiting"), std::string::npos);
    ASSERT_NE(subscriber.line().find("a writer matched"), std::string::npos);

    const fs::path xml = write_service_xml(true);
    auto recorder = launch(tmp_.path(), "record -cfgFile " + xml.string() + " -cfgName Rec", tmp_.file("rec.log"));
    ASSERT_TRUE(recorder->started());
    const fs::path discovery = tmp_.path() / "rec" / "discovery.db";
    const std::string topic = "'" + declared_ + "'";
    const std::vector<std::string> queries = {
        "SELECT count(*) FROM DCPSPublication WHERE SampleInfo_valid_data AND PublicationData_topic_name = " + topic,
        "SELECT count(*) FROM DCPSParticipant WHERE SampleInfo_valid_data AND ParticipantData_key IN (SELECT "
        "PublicationData_participant_key FROM DCPSPublication WHERE PublicationData_topic_name = " + topic + ")",
        "SELECT count(*) FROM DCPSSubscription WHERE SampleInfo_valid_data AND SubscriptionData_topic_name = " + topic};
    const auto stored = [&] {
        for (const std::string &query : queries) {
            if (count_rows(discovery, query) < 1) return false;
        }
        return true;
    };
    // Looked at as each sample reaches the subscriber: stored before the publisher's last act,
    // the disposal of sensor 1.
    bool before_the_end = false;
    std::string output;
    for (std::string line = subscriber.line(); !line.empty(); line = subscriber.line()) {
        output += line + "\n";
        if (line.find("disposed") != std::string::npos) break;
        before_the_end = before_the_end || stored();
    }
    EXPECT_TRUE(before_the_end) << output << read_text(tmp_.file("rec.log"));
    for (std::string line = subscriber.line(); !line.empty(); line = subscriber.line()) output += line + "\n";
    EXPECT_EQ(subscriber.finish(), 0) << output;
    output.clear();
    for (std::string line = publisher.line(); !line.empty(); line = publisher.line()) output += line + "\n";
    ASSERT_EQ(publisher.finish(), 0) << output;
    const fs::path file = tmp_.path() / "rec" / "qel_recorder_default_0.db";
    const std::string samples =
        "SELECT count(*) FROM [" + declared_ + "@" + domain + "] WHERE SampleInfo_valid_data";
    EXPECT_TRUE(testsupport::wait_until([&] { return count_rows(file, samples) == count; }))
        << count_rows(file, samples) << "\n" << read_text(tmp_.file("rec.log"));
    EXPECT_TRUE(testsupport::wait_until([&] { return disposed_instances(declared_) >= 1; }))
        << read_text(tmp_.file("rec.log"));
    ASSERT_EQ(kill(recorder->pid(), SIGINT), 0);
    EXPECT_EQ(recorder->wait(60), 0) << read_text(tmp_.file("rec.log"));

    // Replayed into the target domain: readings and the disposal arrive.
    testsupport::ChildProcess target(std::string(DEMO_SUBSCRIBER_PATH) + " " + std::to_string(target_domain_) + " " +
                                     declared_ + " 1 60 2>&1");
    EXPECT_NE(target.line().find("waiting"), std::string::npos);
    auto replay = launch(tmp_.path(),
                         "replay -cfgFile " + write_service_xml(false).string() + " -cfgName Rep -domainIdBase " +
                             std::to_string(target_domain_ - source_domain_),
                         tmp_.file("replay.log"));
    EXPECT_EQ(replay->wait(60), 0) << read_text(tmp_.file("replay.log"));
    output.clear();
    for (std::string line = target.line(); !line.empty(); line = target.line()) output += line + "\n";
    EXPECT_EQ(target.finish(), 0) << output << read_text(tmp_.file("replay.log"));
    EXPECT_NE(output.find("serial="), std::string::npos) << output;
    EXPECT_NE(output.find("disposed sensor=1"), std::string::npos) << output;
}

// The replay paces the samples by their recorded reception times over its rate, at rate 1 and at
// rate 2: the last serial reaches a native subscriber no sooner than the recorded span over the
// rate after the replay was let go. Debug mode holds the replay at the recording's begin until
// the subscriber has matched its writer, so that no serial is lost to discovery. A busy machine
// can only make a replay later, so only this lower bound holds at any speed; the rate's scale of
// the replay clock is checked against a driven clock and against the wall clock through the
// administration (recording_shell's tests).
TEST_P(RecordingTools, ReplayIsPacedByTheRecordedTimesOverItsRate)
{
    const int count = 16;
    ASSERT_NO_FATAL_FAILURE(record(count, 100));
    const int64_t span = recorded_span_ns(declared_);
    ASSERT_GE(span, 0);
    for (const int rate : {1, 2}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        const std::string log = "replay_" + std::to_string(rate) + ".log";
        const int admin_domain = testsupport::next_domain_id();
        const fs::path xml = write_service_xml(false, "<rate>" + std::to_string(rate) + "</rate>");
        testsupport::ChildProcess subscriber(std::string(DEMO_SUBSCRIBER_PATH) + " " + std::to_string(source_domain_) +
                                             " " + declared_ + " " + std::to_string(count) + " 60 matched 2>&1");
        EXPECT_NE(subscriber.line().find("waiting"), std::string::npos);
        auto replay = launch(tmp_.path(),
                             "replay -cfgFile " + xml.string() + " -cfgName Rep -debugMode -remoteAdministrationDomainId " +
                                     std::to_string(admin_domain),
                             tmp_.file(log));
        ASSERT_TRUE(replay->started());
        std::string output = subscriber.line() + "\n";
        ASSERT_NE(output.find("a writer matched"), std::string::npos) << output << read_text(tmp_.file(log));
        std::chrono::steady_clock::time_point let_go;
        const auto resumed = continue_replay(admin_domain, &let_go);
        ASSERT_EQ(resumed.first, 0) << resumed.second << read_text(tmp_.file(log));
        int last_serial = -1;
        std::chrono::steady_clock::time_point last_arrival;
        for (std::string line = subscriber.line(); !line.empty(); line = subscriber.line()) {
            output += line + "\n";
            const auto serial = line.find("serial=");
            if (serial != std::string::npos && std::stoi(line.substr(serial + 7)) > last_serial) {
                last_serial = std::stoi(line.substr(serial + 7));
                last_arrival = std::chrono::steady_clock::now();
            }
        }
        EXPECT_EQ(subscriber.finish(), 0) << output << read_text(tmp_.file(log));
        EXPECT_NE(output.find("serial=" + std::to_string(count)), std::string::npos) << output;
        ASSERT_GE(last_serial, 0) << output;
        EXPECT_GE(std::chrono::duration_cast<std::chrono::nanoseconds>(last_arrival - let_go).count(), span / rate)
            << "recorded span " << span << " ns\n" << output;
        ASSERT_EQ(kill(replay->pid(), SIGINT), 0);
        EXPECT_EQ(replay->wait(60), 0) << read_text(tmp_.file(log));
    }
}

// A replay window that begins after the declared topic's publisher disposed sensor 1 and left
// (which disposes sensor 2), replayed with instance history to a native subscriber that joins at
// the window: debug mode holds the replay at the window's begin until the subscriber has matched
// its writer, then recording_shell's continue lets it run. The subscriber learns the sensors'
// state at the begin, disposed, although the replay's writer never wrote them; no reading from
// before the window reaches it.
TEST_P(RecordingTools, AReplayWindowAfterADisposalDisposesTheInstance)
{
    const int count = 4;
    int64_t between = 0;
    ASSERT_NO_FATAL_FAILURE(record(count, 10, &between));
    const int admin_domain = testsupport::next_domain_id();
    const std::string window = "<data_selection><time_range><begin_time><sec>" + std::to_string(between / 1000000000) +
                               "</sec><nanosec>" + std::to_string(between % 1000000000) +
                               "</nanosec></begin_time></time_range></data_selection>";
    const fs::path xml = write_service_xml(
            false, "<instance_history_replay><enabled>true</enabled></instance_history_replay>", window);
    testsupport::ChildProcess subscriber(std::string(DEMO_SUBSCRIBER_PATH) + " " + std::to_string(source_domain_) + " " +
                                         declared_ + " 0 60 matched 2>&1");
    EXPECT_NE(subscriber.line().find("waiting"), std::string::npos);
    auto replay = launch(tmp_.path(),
                         "replay -cfgFile " + xml.string() + " -cfgName Rep -debugMode -remoteAdministrationDomainId " +
                                 std::to_string(admin_domain),
                         tmp_.file("replay.log"));
    ASSERT_TRUE(replay->started());
    std::string output = subscriber.line() + "\n";
    ASSERT_NE(output.find("a writer matched"), std::string::npos) << output << read_text(tmp_.file("replay.log"));
    const auto resumed = continue_replay(admin_domain);
    ASSERT_EQ(resumed.first, 0) << resumed.second << read_text(tmp_.file("replay.log"));
    for (std::string line = subscriber.line(); !line.empty(); line = subscriber.line()) output += line + "\n";
    // It ends once a disposal arrived.
    EXPECT_EQ(subscriber.finish(), 0) << output << read_text(tmp_.file("replay.log"));
    EXPECT_NE(output.find("disposed sensor="), std::string::npos) << output;
    EXPECT_EQ(output.find("serial="), std::string::npos) << output;
    ASSERT_EQ(kill(replay->pid(), SIGINT), 0);
    EXPECT_EQ(replay->wait(60), 0) << read_text(tmp_.file("replay.log"));
}

// A recorder paused over its administration (through recording_shell) stores nothing of what is
// published meanwhile, neither while paused nor when it runs again (the declared topic's route
// starts during the pause, when its publisher appears); resumed, it records again. Without
// administration nobody answers.
TEST_P(RecordingTools, APausedRecorderStoresNothingAndAdministrationOffGivesNoReply)
{
    if (!GetParam().builtin) {
        GTEST_SKIP() << "the rows are counted in the built-in SQLite storage";
    }
    const int admin_domain = testsupport::next_domain_id();
    const fs::path xml = write_service_xml(true);
    const auto shell = [&](const std::string &arguments) {
        std::string out;
        testsupport::ChildProcess child(std::string(RECORDING_SHELL_PATH) + " -domainId " +
                                        std::to_string(admin_domain) + " " + arguments + " 2>&1");
        for (std::string line = child.line(); !line.empty(); line = child.line()) out += line + "\n";
        return std::make_pair(child.finish(), out);
    };
    const fs::path file = tmp_.path() / "rec" / "qel_recorder_default_0.db";
    const std::string rows = "SELECT count(*) FROM [" + declared_ + "@" + std::to_string(source_domain_) + "]";
    {
        // Administration off: the shell finds no tool and gets no reply (status 3).
        auto recorder = launch(tmp_.path(), "record -cfgFile " + xml.string() + " -cfgName Rec", tmp_.file("off.log"));
        ASSERT_TRUE(recorder->started());
        const auto unanswered = shell("-timeout 3 update /recording_services/Rec/state PAUSED");
        EXPECT_EQ(unanswered.first, 3) << unanswered.second;
        ASSERT_EQ(kill(recorder->pid(), SIGINT), 0);
        EXPECT_EQ(recorder->wait(60), 0) << read_text(tmp_.file("off.log"));
    }
    fs::remove_all(tmp_.path() / "rec");
    auto recorder = launch(tmp_.path(),
                           "record -cfgFile " + xml.string() + " -cfgName Rec -remoteAdministrationDomainId " +
                                   std::to_string(admin_domain),
                           tmp_.file("rec.log"));
    ASSERT_TRUE(recorder->started());
    // The administration may answer before the recorder has started ("Service not started").
    std::pair<int, std::string> paused;
    testsupport::wait_until([&] {
        paused = shell("-timeout 60 update /recording_services/Rec/state PAUSED");
        return paused.first == 0;
    });
    ASSERT_EQ(paused.first, 0) << paused.second << read_text(tmp_.file("rec.log"));
    {
        // It ends once the paused recorder's reader has acknowledged every sample and the disposal.
        testsupport::ChildProcess publisher(std::string(DEMO_PUBLISHER_PATH) + " " + std::to_string(source_domain_) +
                                            " " + declared_ + " 4 10 30 2>&1");
        std::string output;
        for (std::string line = publisher.line(); !line.empty(); line = publisher.line()) output += line + "\n";
        ASSERT_EQ(publisher.finish(), 0) << output;
    }
    const int64_t resumed_at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count();
    const auto running = shell("-timeout 60 update /recording_services/Rec/state RUNNING");
    ASSERT_EQ(running.first, 0) << running.second;
    // A publisher that writes until what reached the recorder after the resume is stored (what
    // reaches it before the resume takes effect goes with the pause's samples).
    const std::string after = rows + " WHERE SampleInfo_valid_data AND SampleInfo_reception_timestamp >= " +
                              std::to_string(resumed_at);
    testsupport::ServiceProcess publisher({DEMO_PUBLISHER_PATH, std::to_string(source_domain_), declared_, "1000000",
                                           "10", "60"},
                                          tmp_.file("publisher.log"));
    EXPECT_TRUE(testsupport::wait_until([&] { return count_rows(file, after) >= 4; }))
            << count_rows(file, after) << "\n" << read_text(tmp_.file("publisher.log")) << read_text(tmp_.file("rec.log"));
    publisher.stop();
    EXPECT_EQ(count_rows(file, rows + " WHERE SampleInfo_reception_timestamp < " + std::to_string(resumed_at)), 0)
            << read_text(tmp_.file("rec.log"));
    ASSERT_EQ(kill(recorder->pid(), SIGINT), 0);
    EXPECT_EQ(recorder->wait(60), 0) << read_text(tmp_.file("rec.log"));
}

// The shipped convert.xml and replay.xml on a recording of another domain than their default:
// -DDOMAIN_ID picks the recorded one; with any other a conversion or replay that reads nothing
// fails and says once which domains the recording holds, and nothing else at the error level
// (the recording's discovery lists the recorded topics, which the other domain never recorded:
// no route tries to read their tables). A table the recording lists but lost is still an error.
TEST_P(RecordingTools, TheShippedToolsTakeTheDomainAndFailWithOneMessageWhenTheyReadNothing)
{
    if (!GetParam().builtin) {
        GTEST_SKIP() << "the domains come from the built-in storage's metadata";
    }
    ASSERT_NO_FATAL_FAILURE(record(2));
    fs::create_directory_symlink(tmp_.path() / "rec", tmp_.path() / "recording");
    const std::string held = "the recording holds domain " + std::to_string(source_domain_) + ")";
    const std::string examples = RECORDING_EXAMPLES_DIR;
    const auto error_lines = [](const std::string &text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (line.find("ERROR") != std::string::npos) lines.push_back(line);
        }
        return lines;
    };
    struct Case {
        const char *tool;
        const char *file;
        const char *config;
    };
    for (const Case &c : {Case{"convert", "convert.xml", "Convert"}, Case{"replay", "replay.xml", "Replay"}}) {
        SCOPED_TRACE(c.tool);
        const std::string log = std::string(c.tool) + "_other.log";
        auto tool = launch(tmp_.path(), std::string(c.tool) + " -cfgFile " + examples + "/" + c.file + " -cfgName " +
                                                c.config + " -DDOMAIN_ID=" + std::to_string(source_domain_ + 1),
                           tmp_.file(log));
        EXPECT_EQ(tool->wait(60), 1) << read_text(tmp_.file(log));
        const std::string text = read_text(tmp_.file(log));
        const auto at = text.find(held);
        EXPECT_NE(at, std::string::npos) << text;
        EXPECT_EQ(text.find(held, at + 1), std::string::npos) << text;
        // The message itself is the one line at the error level.
        const std::vector<std::string> errors = error_lines(text);
        ASSERT_EQ(errors.size(), 1u) << text;
        EXPECT_NE(errors[0].find("[Empty conversion]"), std::string::npos) << text;
    }
    const std::string convert = "convert -cfgFile " + examples + "/convert.xml -cfgName Convert -DDOMAIN_ID=" +
                                std::to_string(source_domain_);
    {
        auto tool = launch(tmp_.path(), convert, tmp_.file("same.log"));
        EXPECT_EQ(tool->wait(60), 0) << read_text(tmp_.file("same.log"));
        const std::string text = read_text(tmp_.file("same.log"));
        EXPECT_EQ(text.find(held), std::string::npos) << text;
        EXPECT_TRUE(error_lines(text).empty()) << text;
    }
    // The grouped topic's table gone from the user-data file while the recording still lists it.
    const std::string table = grouped_ + "@" + std::to_string(source_domain_);
    const std::string dropped = shell("sqlite3 -cmd '.timeout 5000' '" +
                                      (tmp_.path() / "rec" / "qel_recorder_default_0.db").string() +
                                      "' 'DROP TABLE [" + table + "]' 2>&1 && echo dropped");
    ASSERT_EQ(dropped, "dropped\n");
    fs::remove_all(tmp_.path() / "converted");
    auto tool = launch(tmp_.path(), convert, tmp_.file("lost.log"));
    EXPECT_GE(tool->wait(60), 0) << read_text(tmp_.file("lost.log"));
    const std::string text = read_text(tmp_.file("lost.log"));
    EXPECT_NE(text.find("Table not found in database files: " + table), std::string::npos) << text;
    EXPECT_FALSE(error_lines(text).empty()) << text;
}

// The shipped record_admin.xml paused through recording_shell as its comment shows, while a
// publisher of a topic the recorder has not seen before starts and writes on past the resume:
// nothing received while paused is stored, neither then nor at the resume, and what is received
// after the resume is.
TEST(ShippedRecordingExamples, APausedRecorderStoresNothingOfATopicThatAppearsWhilePaused)
{
    testsupport::TempDir tmp;
    const int source = testsupport::next_domain_id();
    const int admin = testsupport::next_domain_id();
    const std::string topic = testsupport::unique_topic_name("Appearing");
    auto recorder = launch(tmp.path(),
                           "record -cfgFile " + std::string(RECORDING_EXAMPLES_DIR) +
                               "/admin/record_admin.xml -cfgName Record -DDOMAIN_ID=" + std::to_string(source) +
                               " -DADMIN_DOMAIN_ID=" + std::to_string(admin),
                           tmp.file("rec.log"));
    ASSERT_TRUE(recorder->started());
    const auto set_state = [&](const std::string &state) {
        testsupport::ChildProcess child(std::string(RECORDING_SHELL_PATH) + " -domainId " + std::to_string(admin) +
                                        " -participantName ops_shell -timeout 60 update /recording_services/Record/state " +
                                        state + " 2>&1");
        std::string out;
        for (std::string line = child.line(); !line.empty(); line = child.line()) out += line + "\n";
        return std::make_pair(child.finish(), out);
    };
    // The administration may answer before the recorder has started ("Service not started").
    std::pair<int, std::string> paused;
    testsupport::wait_until([&] {
        paused = set_state("paused");
        return paused.first == 0;
    });
    ASSERT_EQ(paused.first, 0) << paused.second << read_text(tmp.file("rec.log"));
    testsupport::ServiceProcess publisher({DEMO_PUBLISHER_PATH, std::to_string(source), topic, "1000000", "10", "120"},
                                          tmp.file("publisher.log"));
    // It writes once the recorder's reader matched it: fifty samples written while paused.
    ASSERT_TRUE(testsupport::wait_until(
            [&] { return read_text(tmp.file("publisher.log")).find(" serial=50 ") != std::string::npos; }))
            << read_text(tmp.file("publisher.log")) << read_text(tmp.file("rec.log"));
    const int64_t resumed_at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count();
    const auto running = set_state("running");
    ASSERT_EQ(running.first, 0) << running.second;
    const fs::path file = tmp.path() / "recording" / "qel_recorder_default_0.db";
    const std::string rows = "SELECT count(*) FROM [" + topic + "@" + std::to_string(source) + "] WHERE ";
    const std::string after = rows + "SampleInfo_reception_timestamp >= " + std::to_string(resumed_at);
    EXPECT_TRUE(testsupport::wait_until([&] { return count_rows(file, after) >= 50; }))
            << count_rows(file, after) << "\n" << read_text(tmp.file("rec.log"));
    publisher.stop();
    EXPECT_EQ(count_rows(file, rows + "SampleInfo_reception_timestamp < " + std::to_string(resumed_at)), 0)
            << read_text(tmp.file("rec.log"));
    ASSERT_EQ(kill(recorder->pid(), SIGINT), 0);
    EXPECT_EQ(recorder->wait(60), 0) << read_text(tmp.file("rec.log"));
}

// The shipped record.xml and replay.xml as a user runs them on a full-speed publisher that starts
// writing the moment the recorder's reader matches it (as `ddsperf pub` does): the replay hands
// every stored sample to each of two subscribers that count every sample they receive. Their
// sockets take little at a time (as a busy machine's do), so part of the replayed packets is lost
// on the way and has to be sent again: writers that kept only the last sample sent gaps instead
// (a third of the samples lost here; on a loaded machine a few of a 5 kHz stream), and writers
// that gave up on slow subscribers after 0.1 s failed writes (a few samples lost for both).
TEST(ShippedRecordingExamples, TheReplayDeliversEveryStoredSampleToEachSubscriber)
{
    testsupport::TempDir tmp;
    const int source = testsupport::next_domain_id();
    const int target = testsupport::next_domain_id();
    const std::string topic = testsupport::unique_topic_name("Replayed");
    const std::string examples = RECORDING_EXAMPLES_DIR;
    auto recorder = launch(tmp.path(),
                           "record -cfgFile " + examples + "/record.xml -cfgName Record -DDOMAIN_ID=" +
                               std::to_string(source),
                           tmp.file("rec.log"));
    ASSERT_TRUE(recorder->started());
    testsupport::ChildProcess publisher(std::string(DEMO_RATE_PATH) + " pub " + std::to_string(source) + " " + topic +
                                        " 1 2>&1");
    const std::string published = publisher.line();
    ASSERT_EQ(publisher.finish(), 0) << published << read_text(tmp.file("rec.log"));
    ASSERT_EQ(published.rfind("written ", 0), 0u) << published;
    const long long written = std::stoll(published.substr(8));
    // Stored over the file ring of record.xml (one file at this size).
    const auto stored = [&] {
        long long total = 0;
        for (int i = 0; i < 3; ++i) {
            const long long n = count_rows(tmp.path() / "recording" / ("record_" + std::to_string(i) + ".db"),
                                           "SELECT count(*) FROM [" + topic + "@" + std::to_string(source) +
                                               "] WHERE SampleInfo_valid_data");
            if (n > 0) total += n;
        }
        return total;
    };
    ASSERT_TRUE(testsupport::wait_until([&] { return stored() == written; }))
        << stored() << " of " << written << "\n" << read_text(tmp.file("rec.log"));
    ASSERT_EQ(kill(recorder->pid(), SIGINT), 0);
    ASSERT_EQ(recorder->wait(60), 0) << read_text(tmp.file("rec.log"));

    // The demo's loopback configuration with a small socket receive buffer. The subscribers count
    // for 20 s from their first sample: the replay of the one second recorded takes about that
    // second here, several built with the sanitizers.
    const std::string small_buffers =
        "<CycloneDDS><Domain Id=\"any\"><General><Interfaces><NetworkInterface name=\"lo\"/></Interfaces>"
        "<AllowMulticast>false</AllowMulticast></General><Discovery><ParticipantIndex>auto</ParticipantIndex>"
        "<MaxAutoParticipantIndex>119</MaxAutoParticipantIndex><Peers><Peer Address=\"127.0.0.1\"/></Peers>"
        "</Discovery><Internal><SocketReceiveBufferSize min=\"default\" max=\"32768\"/></Internal></Domain>"
        "</CycloneDDS>";
    std::vector<std::unique_ptr<testsupport::ChildProcess>> subscribers;
    for (int i = 0; i < 2; ++i) {
        subscribers.push_back(std::make_unique<testsupport::ChildProcess>(
            "VESK_DDS_CONFIG='" + small_buffers + "' " + DEMO_RATE_PATH + " sub " + std::to_string(target) + " " +
            topic + " reading 20 2>&1"));
    }
    auto replay = launch(tmp.path(),
                         "replay -cfgFile " + examples + "/replay.xml -cfgName Replay -DDOMAIN_ID=" +
                             std::to_string(source) + " -domainIdBase " + std::to_string(target - source),
                         tmp.file("replay.log"));
    EXPECT_EQ(replay->wait(120), 0) << read_text(tmp.file("replay.log"));
    const std::string replayed = read_text(tmp.file("replay.log"));
    EXPECT_EQ(replayed.find("ERROR"), std::string::npos) << replayed;
    for (auto &subscriber : subscribers) {
        std::string counted;
        for (std::string line = subscriber->line(); !line.empty(); line = subscriber->line()) counted += line + "\n";
        EXPECT_EQ(subscriber->finish(), 0) << counted;
        EXPECT_NE(counted.find("total " + std::to_string(written) + "\n"), std::string::npos)
            << "stored " << written << "\n" << counted << replayed;
    }
}

// The recorder routes the builtin topics of its domain into the recording's discovery database:
// the participants it discovered and the publications of the recorded topics, with their types,
// each with its instance key (the entity's GUID).
TEST_P(RecordingTools, TheDiscoveryOfTheRecordedDomainIsStored)
{
    if (!GetParam().builtin) {
        GTEST_SKIP() << "the test storage library keeps no discovery database";
    }
    ASSERT_NO_FATAL_FAILURE(record(2));
    const fs::path discovery = tmp_.path() / "rec" / "discovery.db";
    EXPECT_GT(count_rows(discovery, "SELECT count(*) FROM DCPSParticipant WHERE SampleInfo_valid_data"), 0)
        << read_text(tmp_.file("rec.log"));
    for (const std::string &topic : {declared_, grouped_}) {
        EXPECT_GT(count_rows(discovery, "SELECT count(*) FROM DCPSPublication WHERE SampleInfo_valid_data AND "
                                        "PublicationData_topic_name = '" + topic +
                                            "' AND PublicationData_type_name <> '' AND length(PublicationData_key) = 16"),
                  0)
            << topic << "\n" << read_text(tmp_.file("rec.log"));
    }
}

TEST_P(RecordingTools, ConvertToJson)
{
    if (!GetParam().builtin) {
        GTEST_SKIP() << "the test storage library reads and writes only its own files";
    }
    const int count = 3;
    ASSERT_NO_FATAL_FAILURE(record(count));
    const fs::path rec = tmp_.path() / "rec";
    const fs::path xml = tmp_.write_file(
        "convert.xml", "<dds><converter name=\"Conv\"><input_storage><sqlite><database_dir>" + rec.string() +
                           "</database_dir></sqlite></input_storage><output_storage><sqlite><storage_format>"
                           "JSON_SQLITE</storage_format><file>" + (tmp_.path() / "json" / "out").string() +
                           "</file><file_suffix>db</file_suffix></sqlite></output_storage><domain_participant name=\"P\"><domain_id>" +
                           std::to_string(source_domain_) + "</domain_id></domain_participant></converter></dds>");
    auto convert = launch(tmp_.path(), "convert -cfgFile " + xml.string() + " -cfgName Conv", tmp_.file("conv.log"));
    ASSERT_EQ(convert->wait(60), 0) << read_text(tmp_.file("conv.log"));
    // A conversion that succeeds logs no error: its progress (the running totals of the streams
    // written) is no error either.
    {
        std::istringstream log(read_text(tmp_.file("conv.log")));
        for (std::string line; std::getline(log, line);) {
            EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
        }
    }

    const fs::path json = tmp_.path() / "json";
    // The discovery rows of the source, copied whole.
    const std::string publications = "SELECT count(*) FROM DCPSPublication";
    EXPECT_GT(count_rows(rec / "discovery.db", publications), 0);
    EXPECT_EQ(count_rows(json / "discovery.db", publications), count_rows(rec / "discovery.db", publications));
    // Every stored sample is a JSON text jq reads.
    for (const std::string &topic : {declared_, grouped_}) {
        const std::string serials =
            shell("sqlite3 -readonly -json '" + (json / "out.db").string() + "' 'SELECT qel_json_sample FROM [" + topic +
                  "@" + std::to_string(source_domain_) +
                  "] WHERE SampleInfo_valid_data ORDER BY rowid' | jq -r '.[].qel_json_sample | fromjson | .serial'");
        EXPECT_EQ(serials, "1\n2\n3\n") << topic << "\n" << read_text(tmp_.file("conv.log"));
    }
}

// A csv output is written by the storage-utilities library "qelstorageutils", found on the library
// search path: the tests' stand-in writes the properties it received and stores every sample.
TEST_P(RecordingTools, ConvertToCsvLoadsTheStorageUtilitiesLibrary)
{
    if (!GetParam().builtin) {
        GTEST_SKIP() << "the test storage library reads and writes only its own files";
    }
    const int count = 3;
    ASSERT_NO_FATAL_FAILURE(record(count));
    const fs::path out = tmp_.path() / "csv";
    fs::create_directories(out);
    const fs::path xml = tmp_.write_file(
        "convert_csv.xml", "<dds><converter name=\"Conv\"><input_storage><sqlite><database_dir>" +
                               (tmp_.path() / "rec").string() +
                               "</database_dir></sqlite></input_storage><output_storage><csv><workspace_dir>" +
                               out.string() + "</workspace_dir><file_basename>readings</file_basename>"
                               "<merge_files>true</merge_files></csv></output_storage><domain_participant name=\"P\">"
                               "<domain_id>" + std::to_string(source_domain_) +
                               "</domain_id></domain_participant></converter></dds>");
    const std::string library_dir = fs::path(STORAGE_UTILS_LIBRARY_PATH).parent_path().string();
    auto convert = std::make_unique<testsupport::ServiceProcess>(
        std::vector<std::string>{"/bin/sh", "-c",
                                 "cd '" + tmp_.path().string() + "' && LD_LIBRARY_PATH='" + library_dir +
                                     "' exec " + tool() + " convert -cfgFile " + xml.string() + " -cfgName Conv"},
        tmp_.file("conv_csv.log").string());
    ASSERT_EQ(convert->wait(60), 0) << read_text(tmp_.file("conv_csv.log"));

    // The csv element's settings, under their property names.
    const std::string properties = read_text(out / "properties");
    for (const std::string &line : {"qel.recording.utils_storage.output_dir_path=" + out.string(),
                                    std::string("qel.recording.utils_storage.output_file_basename=readings"),
                                    std::string("qel.recording.utils_storage.merge_output_files=true")}) {
        EXPECT_NE(properties.find(line + "\n"), std::string::npos) << line << "\n" << properties;
    }
    // Every valid sample of both topics reached the library's store: a stream file each, whose
    // fixed records (reception, source, flags, state, key hash, length, bytes) are counted here.
    std::map<std::string, std::string> stream_files;  // stream name -> its file
    std::istringstream streams(read_text(out / "streams"));
    for (std::string index, name, rest; streams >> index >> name && std::getline(streams, rest);) {
        stream_files[name] = "stream" + index;
    }
    for (const std::string &topic : {declared_, grouped_}) {
        ASSERT_EQ(stream_files.count(topic), 1u) << topic << "\n" << read_text(out / "streams");
        std::ifstream in(out / stream_files[topic], std::ios::binary);
        int valid = 0;
        for (;;) {
            unsigned char record[16 + 4 + 4 + 16 + 4];
            if (!in.read(reinterpret_cast<char *>(record), sizeof record)) break;
            uint32_t length = 0;
            std::memcpy(&length, record + 40, sizeof length);
            in.seekg(length, std::ios::cur);
            valid += record[16] != 0 && length > 0 ? 1 : 0;
        }
        EXPECT_EQ(valid, count) << topic << "\n" << read_text(tmp_.file("conv_csv.log"));
    }
}

INSTANTIATE_TEST_SUITE_P(Storages, RecordingTools,
                         ::testing::Values(Storage{"BuiltInSqlite", true}, Storage{"TestStorageLibrary", false}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
