// Writers that announce no type information (Fast DDS's default, and many other writers) are
// persisted: a TRANSIENT publisher of 300 keyed samples without type information, the launcher,
// and a TRANSIENT_LOCAL late joiner that gets every sample in per-key order, before and after a
// kill -9 and restart of the service. The peers: a native Cyclone program whose topic carries no
// type information, and a Fast DDS program whose type fastddsgen generated without -typeobject.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "persistence_files.h"
#include "testsupport/testsupport.h"
#include "sample_lines.hpp"

namespace {

using persistence_test::sqlite;

constexpr int kSensors = 10;
constexpr int kRounds = 30;
constexpr int kSamples = kSensors * kRounds;

// The example configuration's group settings (examples/persistence/persistence.xml), the filter
// narrowed to the test's topic and the files put into the test's directory.
const char *const kGroupSettings =
    "<use_durability_service>true</use_durability_service><memory_management>"
    "<persistent_sample_buffer_max_size>4096</persistent_sample_buffer_max_size></memory_management>"
    "<reader_qos><reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability>"
    "<history><kind>KEEP_ALL_HISTORY_QOS</kind></history></reader_qos>";

// The example's type as the configuration may define it.
const char *const kReadingType =
    "<types><module name=\"PersistenceDemo\"><struct name=\"Reading\" extensibility=\"final\">"
    "<member name=\"sensor\" type=\"int32\" key=\"true\"/><member name=\"round\" type=\"int32\"/>"
    "<member name=\"text\" type=\"string\"/></struct></module></types>";

// Which program plays the applications on both ends.
enum class Peer { CycloneWithoutTypeInformation, FastDds };

// What the service makes of a peer's samples.
struct Expected {
    const char *typeCodeStored; // in the group-information row: "1", or "none"
    int instances;              // distinct key hashes in the service's history
    bool disposeStored;         // the Cyclone peer's dispose of sensor 1 is stored and passed on
};

// Every sensor with every round, in the order written.
std::map<int, std::vector<int>> everySampleInOrder()
{
    std::map<int, std::vector<int>> out;
    for (int sensor = 1; sensor <= kSensors; ++sensor) {
        for (int round = 1; round <= kRounds; ++round) out[sensor].push_back(round);
    }
    return out;
}

class TypelessWriters : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        domain_ = std::to_string(testsupport::next_domain_id());
        topic_ = testsupport::unique_topic_name("Typeless");
    }
    std::vector<std::string> service(const std::string &restore, const std::string &types) const
    {
        const std::string config =
            tmp_.write_file("ps.xml", "<dds>" + types +
                                          "<persistence_service name=\"ps\"><persistent_storage><filesystem><directory>" +
                                          tmp_.path().string() +
                                          "</directory><file_prefix>PS</file_prefix></filesystem></persistent_storage>"
                                          "<participant name=\"p\"><persistence_group name=\"everything\" filter=\"" +
                                          topic_ + "\">" + kGroupSettings +
                                          "</persistence_group></participant></persistence_service></dds>")
                .string();
        return {PERSISTENCE_SERVICE_TOOL_PATH, "-cfgFile", config, "-cfgName", "ps", "-domainId", domain_,
                "-restore", restore};
    }
    static bool started(const testsupport::ServiceProcess &p)
    {
        return testsupport::wait_until(
            [&] { return p.output().find("QEL Persistence Service started") != std::string::npos; });
    }
    std::string historyFile() const
    {
        for (const auto &e : std::filesystem::directory_iterator(tmp_.path())) {
            const std::string name = e.path().filename().string();
            if (name.rfind("PSWH", 0) == 0 && name.size() > 3 && name.compare(name.size() - 3, 3, ".db") == 0) {
                return e.path().string();
            }
        }
        return "";
    }
    static std::string quoted(const std::string &s) { return "'" + s + "'"; }
    void publish(Peer peer) const
    {
        const std::string counts = " " + std::to_string(kSensors) + " " + std::to_string(kRounds) + " 30";
        const std::string command =
            peer == Peer::FastDds
                ? quoted(PERSISTENCE_FASTDDS_PEER) + " pub " + domain_ + " " + topic_ + counts + " " +
                      quoted(tmp_.path().string())
                : quoted(PERSISTENCE_TYPELESS_PUBLISHER_PATH) + " " + domain_ + " " + topic_ + counts;
        testsupport::ChildProcess pub(command);
        std::vector<std::string> lines;
        for (std::string l = pub.line(); !l.empty(); l = pub.line()) lines.push_back(l);
        EXPECT_EQ(pub.finish(), 0);
        EXPECT_EQ(lines, (std::vector<std::string>{"MATCHED", "DONE"}));
    }
    // What a late joiner receives: its lines up to "END" or "TIMEOUT", at most `lines`.
    std::vector<std::string> lateJoiner(Peer peer, int lines) const
    {
        const std::string args = " " + domain_ + " " + topic_ + " " + std::to_string(lines) + " 20";
        testsupport::ChildProcess sub(peer == Peer::FastDds ? quoted(PERSISTENCE_FASTDDS_PEER) + " sub" + args
                                                            : quoted(PERSISTENCE_SUBSCRIBER_PATH) + args);
        std::vector<std::string> seen;
        for (std::string l = sub.line(); !l.empty() && l != "END" && l != "TIMEOUT"; l = sub.line()) {
            if (l != "READY") seen.push_back(l);
        }
        sub.finish();
        return seen;
    }
    // The late joiner's lines hold every sample in per-key order, and the dispose where expected.
    static void expectEverySample(const std::vector<std::string> &lines, const Expected &e)
    {
        EXPECT_EQ(roundsBySensor(lines), everySampleInOrder());
        const auto disposed = std::count(lines.begin(), lines.end(), "DISPOSED 1");
        EXPECT_EQ(disposed, e.disposeStored ? 1 : 0);
        EXPECT_EQ(lines.size(), static_cast<size_t>(kSamples + disposed));
    }
    // Publishes through the service, then checks what late joiners get before and after a kill -9
    // and restart.
    void persistAndRestart(Peer peer, const std::string &types, const Expected &e)
    {
        const int rows = kSamples + (e.disposeStored ? 1 : 0);
        // The native late joiner prints the dispose as a line of its own.
        const int lines = peer == Peer::FastDds ? kSamples : rows;
        const std::string groupInfo = tmp_.file("PSGroupInfo.db").string();
        {
            testsupport::ServiceProcess ps(service("0", types), tmp_.file("first.log").string());
            ASSERT_TRUE(started(ps)) << ps.output();
            publish(peer);
            ASSERT_TRUE(testsupport::wait_until([&] { return !historyFile().empty(); })) << ps.output();
            ASSERT_TRUE(testsupport::wait_until([&] {
                return sqlite(historyFile(), "SELECT count(*) FROM WH") == std::to_string(rows) + "\n";
            })) << sqlite(historyFile(), "SELECT count(*) FROM WH") << ps.output();
            EXPECT_EQ(sqlite(historyFile(), "SELECT count(DISTINCT key_hash) FROM WH"), std::to_string(e.instances) + "\n");
            // The row of a writer without type information: no type object; the type code only
            // when the configuration gave one.
            const std::string row = "SELECT topic_name || ' ' || type_name || ' ' || keyed_topic || ' ' || "
                                    "ifnull(length(type_code) > 0, 'none') || ' ' || ifnull(type_object, 'none') "
                                    "FROM PERSISTENCE_GROUP_INFO";
            const std::string expected = topic_ + " PersistenceDemo::Reading 1 " + e.typeCodeStored + " none\n";
            EXPECT_TRUE(testsupport::wait_until([&] { return sqlite(groupInfo, row) == expected; }))
                << sqlite(groupInfo, row);
            expectEverySample(lateJoiner(peer, lines), e);
            kill(ps.pid(), SIGKILL);
            ps.stop();
        }
        testsupport::ServiceProcess ps(service("1", types), tmp_.file("second.log").string());
        ASSERT_TRUE(started(ps)) << ps.output();
        expectEverySample(lateJoiner(peer, lines), e);
        EXPECT_EQ(ps.stop(), 0);
    }
    std::string domain_;
    std::string topic_;
};

// A Cyclone writer sends the key hash of each sample when the reader asks for it: one instance
// per sensor. Its dispose cannot be passed on without the key, and is not stored.
TEST_F(TypelessWriters, ACycloneWriterWithoutTypeInformationIsPersistedAcrossAKillNine)
{
    persistAndRestart(Peer::CycloneWithoutTypeInformation, "", {"none", kSensors, false});
}

// With the type in the configuration the keys are read from the samples (the dispose too), and
// the type code is recorded for the restart.
TEST_F(TypelessWriters, TheConfigurationsTypeServesAWriterWithoutTypeInformation)
{
    persistAndRestart(Peer::CycloneWithoutTypeInformation, kReadingType, {"1", kSensors, true});
}

bool fastDdsBuilt() { return !std::string(PERSISTENCE_FASTDDS_PEER).empty(); }
const char *const kNoFastDds = "Fast DDS is not installed (Debian packages libfastrtps-dev and fastddsgen): run "
                               "scripts/install-deps.sh and configure again";

// Fast DDS sends no key hash to a reader that does not expect inline QoS: each distinct sample is
// an instance of its own, and nothing is lost.
TEST_F(TypelessWriters, AFastDdsWriterIsPersistedForAFastDdsLateJoinerAcrossAKillNine)
{
    ASSERT_TRUE(fastDdsBuilt()) << kNoFastDds;
    persistAndRestart(Peer::FastDds, "", {"none", kSamples, false});
}

// With the type in the configuration, Fast DDS samples are keyed by their sensor.
TEST_F(TypelessWriters, TheConfigurationsTypeKeysTheSamplesOfAFastDdsWriter)
{
    ASSERT_TRUE(fastDdsBuilt()) << kNoFastDds;
    persistAndRestart(Peer::FastDds, kReadingType, {"1", kSensors, false});
}

} // namespace
