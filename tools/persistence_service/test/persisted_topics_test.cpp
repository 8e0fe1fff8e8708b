// Persisted topics end to end: a native TRANSIENT publisher in its own process, the launcher, and
// native TRANSIENT_LOCAL late joiners, before and after a restart of the service.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "persistence_files.h"
#include "testsupport/testsupport.h"
#include "sample_lines.hpp"

namespace {

const std::string kTool = PERSISTENCE_SERVICE_TOOL_PATH;

using persistence_test::sqlite;

// The sample type holds a string: a bound on stored samples is required. The group reads reliably.
const std::string kGroupSettings =
    "<memory_management><persistent_sample_buffer_max_size>1024</persistent_sample_buffer_max_size>"
    "</memory_management><reader_qos><reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability>"
    "<history><kind>KEEP_ALL_HISTORY_QOS</kind></history></reader_qos>";

class PersistedTopics : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        domain_ = std::to_string(testsupport::next_domain_id());
        topic_ = testsupport::unique_topic_name("Persisted");
    }
    std::string config(const std::string &groupExtra = "") const
    {
        return tmp_
            .write_file("ps.xml",
                        "<dds><persistence_service name=\"ps\"><persistent_storage><filesystem><directory>" +
                            tmp_.path().string() +
                            "</directory><file_prefix>PS</file_prefix></filesystem></persistent_storage>"
                            "<participant name=\"p\"><persistence_group name=\"g\" filter=\"" +
                            topic_ + "\"><use_durability_service>true</use_durability_service>" + kGroupSettings + groupExtra +
                            "</persistence_group></participant></persistence_service></dds>")
            .string();
    }
    std::vector<std::string> service(const std::string &restore, const std::string &groups = "") const
    {
        return {kTool, "-cfgFile", groups.empty() ? config() : configWithGroups(groups), "-cfgName", "ps",
                "-domainId", domain_, "-restore", restore};
    }
    // A configuration whose participant holds the given persistence_group elements.
    std::string configWithGroups(const std::string &groups) const
    {
        return tmp_
            .write_file("groups.xml",
                        "<dds><persistence_service name=\"ps\"><persistent_storage><filesystem><directory>" +
                            tmp_.path().string() +
                            "</directory><file_prefix>PS</file_prefix></filesystem></persistent_storage>"
                            "<participant name=\"p\">" +
                            groups + "</participant></persistence_service></dds>")
            .string();
    }
    static bool started(const testsupport::ServiceProcess &p)
    {
        return testsupport::wait_until(
            [&] { return p.output().find("QEL Persistence Service started") != std::string::npos; });
    }
    // The database files whose names begin with prefix (journal files left out).
    std::vector<std::string> files(const std::string &prefix) const
    {
        std::vector<std::string> out;
        for (const auto &e : std::filesystem::directory_iterator(tmp_.path())) {
            const std::string name = e.path().filename().string();
            const bool database = name.size() > 3 && name.compare(name.size() - 3, 3, ".db") == 0;
            if (name.rfind(prefix, 0) == 0 && database) out.push_back(name);
        }
        return out;
    }
    // The reader-state file of the service topic whose history file is `history` ("PSWH<b32>.db").
    static std::string readerStateOf(const std::string &history) { return "PSRS" + history.substr(4); }
    // What a native late joiner receives: its lines up to "END" or "TIMEOUT".
    std::vector<std::string> lateJoiner(int lines, int timeout) const
    {
        testsupport::ChildProcess sub("'" + std::string(PERSISTENCE_SUBSCRIBER_PATH) + "' " + domain_ + " " + topic_ +
                                      " " + std::to_string(lines) + " " + std::to_string(timeout));
        std::vector<std::string> seen;
        for (std::string l = sub.line(); !l.empty() && l != "END" && l != "TIMEOUT"; l = sub.line()) {
            if (l != "READY") seen.push_back(l);
        }
        sub.finish();
        return seen;
    }
    void publish(int keys, int rounds) const
    {
        testsupport::ChildProcess pub("'" + std::string(PERSISTENCE_PUBLISHER_PATH) + "' " + domain_ + " " + topic_ +
                                      " " + std::to_string(keys) + " " + std::to_string(rounds) + " 30");
        std::vector<std::string> lines;
        for (std::string l = pub.line(); !l.empty(); l = pub.line()) lines.push_back(l);
        EXPECT_EQ(pub.finish(), 0);
        EXPECT_EQ(lines, (std::vector<std::string>{"MATCHED", "DONE"}));
    }
    std::string domain_;
    std::string topic_;
};

// Lines without their timestamps, as a set.
std::multiset<std::string> withoutTimestamps(const std::vector<std::string> &lines)
{
    std::multiset<std::string> out;
    for (const auto &l : lines) out.insert(l.rfind("SAMPLE", 0) == 0 ? l.substr(0, l.rfind(' ')) : l);
    return out;
}

// Leaves out the last sample of the disposed sensor 1 (whatever its round), which may or may not
// come with its dispose (the late joiner waits for it a few seconds, then ends with what it has).
std::vector<std::string> withoutSensor1Samples(const std::vector<std::string> &lines)
{
    std::vector<std::string> out;
    for (const auto &l : lines) {
        if (l.rfind("SAMPLE 1 ", 0) != 0) out.push_back(l);
    }
    return out;
}

std::vector<int> roundsFrom(int first, int last)
{
    std::vector<int> out;
    for (int r = first; r <= last; ++r) out.push_back(r);
    return out;
}

TEST_F(PersistedTopics, LateJoinersGetTheStoredHistoryAlsoAfterARestart)
{
    // 3 sensors, 3 rounds, the durability service keeps 2 per instance; sensor 1 is disposed: its
    // history holds its last sample and the dispose. Late joiners get the last two samples of the
    // others and see sensor 1 disposed (whether its last sample comes with the dispose is
    // Cyclone's choice).
    const std::multiset<std::string> expected = {"SAMPLE 2 2 s2r2", "SAMPLE 2 3 s2r3", "SAMPLE 3 2 s3r2",
                                                 "SAMPLE 3 3 s3r3", "DISPOSED 1"};
    std::vector<std::string> before;
    {
        testsupport::ServiceProcess ps(service("0"), tmp_.file("first.log").string());
        ASSERT_TRUE(started(ps)) << ps.output();
        publish(3, 3);
        ASSERT_TRUE(testsupport::wait_until([&] { return files("PSWH").size() == 1; })) << ps.output();
        // The service topic's reader state, named like its history (the participant's
        // virtual-subscription reader has one too).
        EXPECT_TRUE(std::filesystem::exists(tmp_.file(readerStateOf(files("PSWH").at(0)))));
        EXPECT_EQ(files("PSRS").size(), 2u);
        // Two rows per instance: the last two samples, for sensor 1 its last sample and the dispose.
        const std::string wh = tmp_.file(files("PSWH").at(0)).string();
        ASSERT_TRUE(testsupport::wait_until([&] { return sqlite(wh, "SELECT count(*) FROM WH") == "6\n"; }));
        EXPECT_EQ(sqlite(wh, "SELECT count(*) FROM WH WHERE kind = 1"), "1\n");
        // The group-information row is written on its own schedule: wait for it, not for the files.
        const std::string groupInfo = "SELECT topic_name || ' ' || substr(type_object, 1, 8) FROM PERSISTENCE_GROUP_INFO";
        EXPECT_TRUE(testsupport::wait_until(
            [&] { return sqlite(tmp_.file("PSGroupInfo.db"), groupInfo) == topic_ + " QEL_TOV2\n"; }))
            << sqlite(tmp_.file("PSGroupInfo.db"), groupInfo);
        before = withoutSensor1Samples(lateJoiner(static_cast<int>(expected.size()) + 1, 8));
        EXPECT_EQ(withoutTimestamps(before), expected) << ps.output();
        // Each instance in the order it was written (instances may come in any order).
        const std::map<int, std::vector<int>> rounds = {{2, {2, 3}}, {3, {2, 3}}};
        EXPECT_EQ(roundsBySensor(before), rounds);
        EXPECT_EQ(ps.stop(), 0);
    }
    const std::string wh = files("PSWH").at(0);
    const std::string guids = sqlite(tmp_.file("PSGroupInfo.db"),
                                     "SELECT hex(dw_virtual_guid) || hex(dr_virtual_guid) FROM PERSISTENCE_GROUP_INFO");
    {
        // Restored from GroupInfo before any application writer exists: the same GUIDs and files,
        // the same samples with the same timestamps.
        testsupport::ServiceProcess ps(service("1"), tmp_.file("second.log").string());
        ASSERT_TRUE(started(ps)) << ps.output();
        EXPECT_EQ(files("PSWH"), std::vector<std::string>{wh});
        EXPECT_EQ(sqlite(tmp_.file("PSGroupInfo.db"),
                         "SELECT hex(dw_virtual_guid) || hex(dr_virtual_guid) FROM PERSISTENCE_GROUP_INFO"),
                  guids);
        const auto after = withoutSensor1Samples(lateJoiner(static_cast<int>(expected.size()) + 1, 8));
        EXPECT_EQ(std::multiset<std::string>(after.begin(), after.end()),
                  std::multiset<std::string>(before.begin(), before.end()))
            << ps.output();
        EXPECT_EQ(roundsBySensor(after), roundsBySensor(before));
        EXPECT_EQ(ps.stop(), 0);
    }
    // A stored type that does not decode stops the start with the topic and the file named, and
    // leaves the group-information database as it was.
    const std::string db = tmp_.file("PSGroupInfo.db").string();
    const std::string stored = sqlite(db, "SELECT hex(type_object) FROM PERSISTENCE_GROUP_INFO");
    const struct {
        const char *typeObject;
        const char *message;
    } damaged[] = {{"X'51454C5F544F5632DEADBEEF'", "TypeObject V2 to TypeCode"},
                   {"X'0102030405060708090A'", "TypeObject V1 rows are not supported"}};
    for (const auto &d : damaged) {
        SCOPED_TRACE(d.message);
        sqlite(db, std::string("UPDATE PERSISTENCE_GROUP_INFO SET type_object = ") + d.typeObject);
        testsupport::ServiceProcess ps(service("1"), tmp_.file("damaged.log").string());
        EXPECT_NE(ps.wait(30), 0);
        EXPECT_NE(ps.output().find("cannot restore topic '" + topic_ + "' from '" + db + "': " + d.message),
                  std::string::npos)
            << ps.output();
        EXPECT_EQ(sqlite(db, "SELECT hex(dw_virtual_guid) || hex(dr_virtual_guid) FROM PERSISTENCE_GROUP_INFO"), guids);
    }
    sqlite(db, "UPDATE PERSISTENCE_GROUP_INFO SET type_object = X'" + stored.substr(0, stored.size() - 1) + "'");
    {
        // A clean start forgets it all.
        testsupport::ServiceProcess ps(service("0"), tmp_.file("third.log").string());
        ASSERT_TRUE(started(ps)) << ps.output();
        EXPECT_TRUE(files("PSWH").empty());
        EXPECT_TRUE(lateJoiner(1, 3).empty());
        EXPECT_EQ(ps.stop(), 0);
    }
}

TEST_F(PersistedTopics, AKillNineLosesNothingTheHistoryFileHolds)
{
    {
        testsupport::ServiceProcess ps(service("0"), tmp_.file("first.log").string());
        ASSERT_TRUE(started(ps)) << ps.output();
        publish(4, 1);
        // With the defaults every row is committed as it is written: 4 samples and a dispose.
        ASSERT_TRUE(testsupport::wait_until([&] { return files("PSWH").size() == 1; }));
        const std::string wh = tmp_.file(files("PSWH").at(0)).string();
        ASSERT_TRUE(testsupport::wait_until([&] { return sqlite(wh, "SELECT count(*) FROM WH") == "5\n"; }));
        kill(ps.pid(), SIGKILL);
        ps.stop();
    }
    testsupport::ServiceProcess ps(service("1"), tmp_.file("second.log").string());
    ASSERT_TRUE(started(ps)) << ps.output();
    const auto lines = withoutSensor1Samples(lateJoiner(5, 8));
    EXPECT_EQ(withoutTimestamps(lines), (std::multiset<std::string>{"SAMPLE 2 1 s2r1", "SAMPLE 3 1 s3r1",
                                                                    "SAMPLE 4 1 s4r1", "DISPOSED 1"}))
        << ps.output();
}

TEST_F(PersistedTopics, AfterAKillNineEveryInstanceComesBackWholeAndInWriteOrder)
{
    // 2000 samples over 5 sensors, all kept (KEEP_ALL), then the service killed and restarted: a
    // late joiner gets every sample of each sensor, in the order it was written.
    const std::string groups = "<persistence_group name=\"all\" filter=\"" + topic_ +
                               "\"><writer_qos><history><kind>KEEP_ALL_HISTORY_QOS</kind></history></writer_qos>" +
                               kGroupSettings + "</persistence_group>";
    constexpr int kSensors = 5;
    constexpr int kRounds = 400;
    {
        testsupport::ServiceProcess ps(service("0", groups), tmp_.file("first.log").string());
        ASSERT_TRUE(started(ps)) << ps.output();
        publish(kSensors, kRounds);
        ASSERT_TRUE(testsupport::wait_until([&] { return files("PSWH").size() == 1; })) << ps.output();
        const std::string wh = tmp_.file(files("PSWH").at(0)).string();
        ASSERT_TRUE(testsupport::wait_until([&] {
            return sqlite(wh, "SELECT count(*) FROM WH") == std::to_string(kSensors * kRounds + 1) + "\n";
        })) << sqlite(wh, "SELECT count(*) FROM WH");
        kill(ps.pid(), SIGKILL);
        ps.stop();
    }
    testsupport::ServiceProcess ps(service("1", groups), tmp_.file("second.log").string());
    ASSERT_TRUE(started(ps)) << ps.output();
    const auto lines = lateJoiner(kSensors * kRounds + 1, 20);
    const auto rounds = roundsBySensor(lines);
    for (int sensor = 2; sensor <= kSensors; ++sensor) {
        ASSERT_EQ(rounds.count(sensor), 1u) << sensor;
        const std::vector<int> &got = rounds.at(sensor);
        const std::vector<int> written = roundsFrom(1, kRounds);
        const auto differ = std::mismatch(got.begin(), got.end(), written.begin(), written.end());
        EXPECT_EQ(got, written)
            << "sensor " << sensor << ": " << got.size() << " samples, the first out of place at index "
            << (differ.first - got.begin()) << " (round " << (differ.first != got.end() ? *differ.first : -1) << ")";
    }
    // The disposed sensor: whatever of it comes, in order, and its dispose.
    if (rounds.count(1) != 0) {
        EXPECT_TRUE(std::is_sorted(rounds.at(1).begin(), rounds.at(1).end()));
        EXPECT_EQ(std::set<int>(rounds.at(1).begin(), rounds.at(1).end()).size(), rounds.at(1).size());
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), "DISPOSED 1"), lines.end());
    EXPECT_EQ(ps.stop(), 0);
}

TEST_F(PersistedTopics, EveryAcceptingGroupGetsAServiceTopicOfItsOwn)
{
    // Two groups accept the topic, the third denies it: two service topics, each with its own
    // virtual GUIDs and files.
    const std::string groups = "<persistence_group name=\"byName\" filter=\"" + topic_ + "\">" + kGroupSettings +
                               "</persistence_group><persistence_group name=\"all\" filter=\"*\">" +
                               kGroupSettings + "</persistence_group><persistence_group name=\"denied\" filter=\"*\"><deny_filter>" +
                               topic_ + "</deny_filter>" + kGroupSettings + "</persistence_group>";
    testsupport::ServiceProcess ps(service("0", groups), tmp_.file("groups.log").string());
    ASSERT_TRUE(started(ps)) << ps.output();
    publish(1, 1);
    ASSERT_TRUE(testsupport::wait_until([&] { return files("PSWH").size() == 2; })) << ps.output();
    // The history files may appear before the group-information rows are committed: wait for the rows.
    const std::string db = tmp_.file("PSGroupInfo.db").string();
    const std::string names = "SELECT topic_set_name FROM PERSISTENCE_GROUP_INFO ORDER BY topic_set_name";
    EXPECT_TRUE(testsupport::wait_until([&] { return sqlite(db, names) == "::ps::p::all\n::ps::p::byName\n"; }))
        << sqlite(db, names) << ps.output();
    EXPECT_EQ(sqlite(db, "SELECT count(DISTINCT dw_virtual_guid) + count(DISTINCT dr_virtual_guid) FROM "
                         "PERSISTENCE_GROUP_INFO"),
              "4\n");
    EXPECT_EQ(ps.stop(), 0);
}

TEST_F(PersistedTopics, AContentFilterPersistsOnlyTheSamplesItAccepts)
{
    const std::string groups = "<persistence_group name=\"late\" filter=\"" + topic_ +
                               "\"><content_filter>round &gt; 2</content_filter>" + kGroupSettings +
                               "</persistence_group>";
    testsupport::ServiceProcess ps(service("0", groups), tmp_.file("filter.log").string());
    ASSERT_TRUE(started(ps)) << ps.output();
    publish(2, 3);
    ASSERT_TRUE(testsupport::wait_until([&] { return files("PSWH").size() == 1; })) << ps.output();
    const std::string wh = tmp_.file(files("PSWH").at(0)).string();
    // The history keeps one row per instance (KEEP_LAST 1): round 3 of sensor 2, the dispose of
    // sensor 1; rounds 1 and 2 never reached it.
    ASSERT_TRUE(testsupport::wait_until([&] {
        return sqlite(wh, "SELECT hex(key_hash) || ' ' || kind FROM WH ORDER BY key_hash") ==
               "00000001000000000000000000000000 1\n00000002000000000000000000000000 0\n";
    }));
    const auto lines = withoutSensor1Samples(lateJoiner(3, 8));
    EXPECT_EQ(withoutTimestamps(lines), (std::multiset<std::string>{"SAMPLE 2 3 s2r3", "DISPOSED 1"})) << ps.output();
    EXPECT_EQ(ps.stop(), 0);
}

TEST_F(PersistedTopics, ALoggingGroupPublishesThroughItsSampleLogAndResumesAfterAKillNine)
{
    // Reception appends to the log, the publication thread reads it back and writes; the reader
    // position is stored before each sample it hands out (bookmark period 0).
    const std::string groups = "<persistence_group name=\"logged\" filter=\"" + topic_ +
                               "\"><use_durability_service>true</use_durability_service><sample_logging>"
                               "<enable>true</enable><log_bookmark_period>0</log_bookmark_period>"
                               "<log_flush_period>100</log_flush_period></sample_logging>" +
                               kGroupSettings + "</persistence_group>";
    {
        testsupport::ServiceProcess ps(service("0", groups), tmp_.file("first.log").string());
        ASSERT_TRUE(started(ps)) << ps.output();
        publish(4, 1);
        ASSERT_TRUE(testsupport::wait_until([&] { return files("PSWH").size() == 1; })) << ps.output();
        const std::string wh = tmp_.file(files("PSWH").at(0)).string();
        const std::string name = files("PSWH").at(0).substr(4, files("PSWH").at(0).size() - 7);
        // The log's bookmark and its first segment: every received sample and the dispose went
        // through it (4 samples and the dispose; the unregister of the ended publisher may follow).
        const std::string segment = tmp_.file("PSLG" + name + "_0.db").string();
        // (The service writes the file meanwhile: the query is asked again while it is locked.)
        // Instance state 2: disposed. The publisher's unregister of the disposed sensor 1 may
        // come as a second sample in the disposed state; the writer passes the dispose on once.
        const std::string query =
            "SELECT (count(*) >= 5) || ' ' || (sum(sample_data IS NULL AND instance_state = 2) >= 1) FROM LG" + name;
        ASSERT_TRUE(testsupport::wait_until(
            [&] { return std::filesystem::exists(segment) && sqlite(segment, query) == "1 1\n"; }))
            << ps.output() << sqlite(segment, query);
        EXPECT_TRUE(std::filesystem::exists(tmp_.file("PSLG" + name + ".db")));
        ASSERT_TRUE(testsupport::wait_until([&] { return sqlite(wh, "SELECT count(*) FROM WH") == "5\n"; }))
            << ps.output();
        kill(ps.pid(), SIGKILL);
        ps.stop();
    }
    testsupport::ServiceProcess ps(service("1", groups), tmp_.file("second.log").string());
    ASSERT_TRUE(started(ps)) << ps.output();
    // Resumed from the bookmark: samples handed out again at most repeat, none is missing.
    const auto lines = withoutSensor1Samples(lateJoiner(5, 8));
    const auto got = withoutTimestamps(lines);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()),
              (std::set<std::string>{"SAMPLE 2 1 s2r1", "SAMPLE 3 1 s3r1", "SAMPLE 4 1 s4r1", "DISPOSED 1"}))
        << ps.output();
    EXPECT_EQ(ps.stop(), 0);
}

TEST_F(PersistedTopics, UnregisteredInstancesLeaveTheHistoryFileWhenTheGroupPropagatesUnregisters)
{
    // When the publisher ends, its live sensors 2 and 3 are unregistered (sensor 1 was disposed
    // and stays so): with propagate_unregister the service's writer unregisters them, which lets
    // them go from the history it serves, and their rows go from the WH file (a service whose
    // instances come and go would otherwise keep a row for each for good). Late joiners get
    // sensor 1's dispose, before and after a restart (in the application's partition, where
    // the test's late joiner reads). In the application's partition the
    // service's reader also matches the service's own writer, which republished the instances;
    // the service ignores itself, so that writer keeps none alive.
    const struct {
        const char *name;
        const char *publisherQos;
        bool lateJoinerReads;
    } cases[] = {
        {"partition of its own",
         "<publisher_qos><partition><name><element>stored</element></name></partition></publisher_qos>", false},
        {"application partition", "", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        topic_ = testsupport::unique_topic_name("Unreg");
        const std::string groups = "<persistence_group name=\"unreg\" filter=\"" + topic_ +
                                   "\"><propagate_unregister>true</propagate_unregister>" + c.publisherQos +
                                   kGroupSettings + "</persistence_group>";
        for (const auto &f : files("PSWH")) std::filesystem::remove(tmp_.file(f));
        const std::string rows = "SELECT group_concat(r, ' ') FROM (SELECT substr(hex(key_hash), 1, 8) || ':' || kind "
                                 "AS r FROM WH ORDER BY r)";
        std::string wh;
        std::vector<std::string> before;
        {
            testsupport::ServiceProcess ps(service("0", groups), tmp_.file("unregister.log").string());
            ASSERT_TRUE(started(ps)) << ps.output();
            publish(3, 1);
            ASSERT_TRUE(testsupport::wait_until([&] { return files("PSWH").size() == 1; })) << ps.output();
            wh = tmp_.file(files("PSWH").at(0)).string();
            // Sensor 1's dispose follows the samples of sensors 2 and 3: once their rows are gone
            // and the dispose is there, both unregisters were stored.
            EXPECT_TRUE(testsupport::wait_until([&] { return sqlite(wh, rows) == "00000001:1\n"; }))
                << sqlite(wh, rows) << ps.output();
            if (c.lateJoinerReads) {
                before = withoutSensor1Samples(lateJoiner(1, 8));
                EXPECT_EQ(before, (std::vector<std::string>{"DISPOSED 1"}));
            }
            EXPECT_EQ(ps.stop(), 0);
        }
        EXPECT_EQ(sqlite(wh, rows), "00000001:1\n");
        testsupport::ServiceProcess ps(service("1", groups), tmp_.file("restored.log").string());
        ASSERT_TRUE(started(ps)) << ps.output();
        if (c.lateJoinerReads) {
            EXPECT_EQ(withoutSensor1Samples(lateJoiner(1, 8)), before);
        }
        EXPECT_EQ(sqlite(wh, rows), "00000001:1\n") << "the restore stores nothing again";
        EXPECT_EQ(ps.stop(), 0);
    }
}

TEST_F(PersistedTopics, AContentFilterThatDoesNotParseLeavesTheReaderUnfiltered)
{
    const std::string groups = "<persistence_group name=\"bad\" filter=\"" + topic_ +
                               "\"><use_durability_service>true</use_durability_service><content_filter>round &gt;"
                               "</content_filter>" + kGroupSettings +
                               "</persistence_group>";
    testsupport::ServiceProcess ps(service("0", groups), tmp_.file("badfilter.log").string());
    ASSERT_TRUE(started(ps)) << ps.output();
    publish(2, 3);
    ASSERT_TRUE(testsupport::wait_until([&] { return files("PSWH").size() == 1; })) << ps.output();
    EXPECT_TRUE(testsupport::wait_until([&] {
        return ps.output().find("Content Filter Topic " + topic_ +
                                " couldn't be created. Persistence Service will create a regular topic without any "
                                "filtering on it.") != std::string::npos;
    })) << ps.output();
    // Persisted more, never less: the durability service keeps rounds 2 and 3 of sensor 2.
    const std::string wh = tmp_.file(files("PSWH").at(0)).string();
    EXPECT_TRUE(testsupport::wait_until([&] {
        return sqlite(wh, "SELECT count(*) FROM WH WHERE kind = 0 AND hex(key_hash) = "
                          "'00000002000000000000000000000000'") == "2\n";
    })) << ps.output();
    EXPECT_EQ(ps.stop(), 0);
}

TEST_F(PersistedTopics, AKillNineWithCheckpointVolume100LosesOnlyTheUncommittedRows)
{
    // 150 sensors, one sample each, and the dispose of sensor 1: rows are committed 100 at a
    // time, so the history file shows 100 before the kill; what the file holds then is exactly
    // what a late joiner gets after the restart.
    const std::string groups = "<persistence_group name=\"g\" filter=\"" + topic_ +
                               "\"><use_durability_service>true</use_durability_service><writer_checkpoint_volume>100"
                               "</writer_checkpoint_volume>" + kGroupSettings + "</persistence_group>";
    std::string committed;
    {
        testsupport::ServiceProcess ps(service("0", groups), tmp_.file("first.log").string());
        ASSERT_TRUE(started(ps)) << ps.output();
        publish(150, 1);
        ASSERT_TRUE(testsupport::wait_until([&] { return files("PSWH").size() == 1; })) << ps.output();
        const std::string wh = tmp_.file(files("PSWH").at(0)).string();
        ASSERT_TRUE(testsupport::wait_until([&] { return sqlite(wh, "SELECT count(*) >= 100 FROM WH") == "1\n"; }));
        kill(ps.pid(), SIGKILL);
        ps.stop();
        committed = sqlite(wh, "SELECT count(*) FROM WH WHERE kind = 0");
    }
    const int rows = std::stoi(committed);
    EXPECT_GE(rows, 99); // 100 rows, one of which may be the dispose
    EXPECT_LT(rows, 150);
    testsupport::ServiceProcess ps(service("1", groups), tmp_.file("second.log").string());
    ASSERT_TRUE(started(ps)) << ps.output();
    int samples = 0;
    for (const auto &l : lateJoiner(rows + 2, 8)) samples += l.rfind("SAMPLE", 0) == 0 ? 1 : 0;
    EXPECT_EQ(samples, rows) << ps.output();
}


TEST_F(PersistedTopics, AKillNineLeavesNoReceivedMarkWithoutTheRowOfItsSample)
{
    // The reader state commits each mark (frequency 1) while history rows wait for their commit
    // (volume 100): a mark in the RS file for a sample missing from the WH file would make the
    // restarted service drop a relayed copy of that sample as a duplicate. The late joiner's 150
    // samples show the service has taken and written them all before the kill.
    const std::string groups = "<persistence_group name=\"g\" filter=\"" + topic_ +
                               "\"><use_durability_service>true</use_durability_service><writer_checkpoint_volume>100"
                               "</writer_checkpoint_volume><reader_checkpoint_frequency>1</reader_checkpoint_frequency>" +
                               kGroupSettings + "</persistence_group>";
    testsupport::ServiceProcess ps(service("0", groups), tmp_.file("first.log").string());
    ASSERT_TRUE(started(ps)) << ps.output();
    publish(150, 1);
    int samples = 0;
    for (const auto &l : lateJoiner(151, 8)) samples += l.rfind("SAMPLE", 0) == 0 ? 1 : 0;
    EXPECT_EQ(samples, 150) << ps.output();
    ASSERT_EQ(files("PSWH").size(), 1u);
    const std::string wh = tmp_.file(files("PSWH").at(0)).string();
    const std::string rs = tmp_.file(readerStateOf(files("PSWH").at(0))).string();
    ASSERT_TRUE(std::filesystem::exists(rs));
    ASSERT_TRUE(testsupport::wait_until([&] { return sqlite(wh, "SELECT count(*) >= 100 FROM WH") == "1\n"; }));
    kill(ps.pid(), SIGKILL);
    ps.stop();
    const std::string stored = sqlite(wh, "SELECT count(*) FROM WH WHERE kind = 0");
    EXPECT_LT(std::stoi(stored), 150) << "rows waited for their commit at the kill";
    EXPECT_EQ(sqlite(rs, "ATTACH '" + wh + "' AS h; SELECT count(*) FROM RS WHERE instance NOT IN "
                         "(SELECT key_hash FROM h.WH WHERE kind = 0)"),
              "0\n")
        << "marks: " << sqlite(rs, "SELECT count(*) FROM RS") << ", rows: " << stored;
}


// The sample type holds a string: with storage and no bound on the stored samples the group does
// not persist the topic. The default verbosity (errors only) says which topic and why, and no
// history file is made for it.
TEST_F(PersistedTopics, ATopicLeftOutForItsUnboundedTypeIsSaidAtTheDefaultVerbosity)
{
    const std::string unbounded = "<persistence_group name=\"g\" filter=\"" + topic_ +
                                  "\"><use_durability_service>true</use_durability_service></persistence_group>";
    testsupport::ServiceProcess ps(service("0", unbounded), tmp_.file("unbounded.log").string());
    ASSERT_TRUE(started(ps)) << ps.output();
    // The publisher finds no reader of the service and gives up after its time-out.
    testsupport::ChildProcess pub("'" + std::string(PERSISTENCE_PUBLISHER_PATH) + "' " + domain_ + " " + topic_ +
                                  " 1 1 5");
    std::vector<std::string> lines;
    for (std::string l = pub.line(); !l.empty(); l = pub.line()) lines.push_back(l);
    EXPECT_EQ(pub.finish(), 1);
    EXPECT_EQ(lines, std::vector<std::string>{"NOREADER"});
    const std::string said = "Detected unbounded type 'PersistenceDemo::Reading' for topic '" + topic_ + "'";
    EXPECT_TRUE(testsupport::wait_until([&] { return ps.output().find(said) != std::string::npos; })) << ps.output();
    EXPECT_TRUE(files("PSWH").empty());
    EXPECT_EQ(ps.stop(), 0);
}

TEST_F(PersistedTopics, WithoutStorageARestartServesOnlyWhatWasPublishedSince)
{
    // A run with storage leaves its files in the directory first: the runs without storage
    // neither read nor change them.
    {
        testsupport::ServiceProcess ps(service("0"), tmp_.file("stored.log").string());
        ASSERT_TRUE(started(ps)) << ps.output();
        publish(4, 1);
        ASSERT_TRUE(testsupport::wait_until([&] { return files("PSWH").size() == 1; })) << ps.output();
        const std::string wh = tmp_.file(files("PSWH").at(0)).string();
        ASSERT_TRUE(testsupport::wait_until([&] { return sqlite(wh, "SELECT count(*) FROM WH") == "5\n"; }));
        EXPECT_EQ(ps.stop(), 0);
    }
    std::map<std::string, std::filesystem::file_time_type> stored;
    for (const auto &f : files("PS")) stored[f] = std::filesystem::last_write_time(tmp_.file(f));
    const std::string memory =
        tmp_.write_file("memory.xml", "<dds><persistence_service name=\"ps\"><participant name=\"p\"><persistence_group "
                                      "name=\"g\" filter=\"" + topic_ +
                                          "\"><use_durability_service>true</use_durability_service>" + kGroupSettings +
                                          "</persistence_group></participant></persistence_service></dds>")
            .string();
    const std::vector<std::string> inMemory = {kTool, "-cfgFile", memory, "-cfgName", "ps", "-domainId", domain_,
                                               "-restore", "1"};
    // Sensors 2 and 3 of the first run, the disposed sensor 1; none of the stored run's sensor 4.
    const std::multiset<std::string> firstRun = {"SAMPLE 2 1 s2r1", "SAMPLE 3 1 s3r1", "DISPOSED 1"};
    {
        testsupport::ServiceProcess ps(inMemory, tmp_.file("memory1.log").string());
        ASSERT_TRUE(started(ps)) << ps.output();
        publish(3, 1);
        EXPECT_EQ(withoutTimestamps(withoutSensor1Samples(lateJoiner(4, 8))), firstRun) << ps.output();
        EXPECT_EQ(ps.stop(), 0);
    }
    {
        // After the restart the history is gone: only the second run's sensors 1 and 2 come back.
        testsupport::ServiceProcess ps(inMemory, tmp_.file("memory2.log").string());
        ASSERT_TRUE(started(ps)) << ps.output();
        EXPECT_TRUE(lateJoiner(1, 3).empty());
        publish(2, 2);
        EXPECT_EQ(withoutTimestamps(withoutSensor1Samples(lateJoiner(4, 8))),
                  (std::multiset<std::string>{"SAMPLE 2 1 s2r1", "SAMPLE 2 2 s2r2", "DISPOSED 1"}))
            << ps.output();
        EXPECT_EQ(ps.stop(), 0);
        EXPECT_EQ(ps.output().find("ERROR"), std::string::npos) << ps.output();
    }
    std::map<std::string, std::filesystem::file_time_type> after;
    for (const auto &f : files("PS")) after[f] = std::filesystem::last_write_time(tmp_.file(f));
    EXPECT_EQ(after, stored);
}

}  // namespace
