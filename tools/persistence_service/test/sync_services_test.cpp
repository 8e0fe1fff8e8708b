// Synchronisation between persistence services, across processes: two launchers with data
// synchronisation on one loopback domain, and a native program built by idlc from the
// announcement IDL.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "persistence_files.h"
#include "testsupport/testsupport.h"
#include "vesk/dds/domain.h"

namespace {

const std::string kTool = PERSISTENCE_SERVICE_TOOL_PATH;

class SyncServices : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        domain_ = std::to_string(testsupport::next_domain_id());
        topic_ = testsupport::unique_topic_name("Synced");
    }
    // Two services, each with two participants, with provider selection on.
    std::string config() const
    {
        std::string services;
        for (const char *name : {"ps1", "ps2"}) {
            services += std::string("<persistence_service name=\"") + name +
                        "\"><synchronization><data_synchronization><enable>true</enable>"
                        "</data_synchronization></synchronization>"
                        "<participant name=\"a\"><persistence_group name=\"g\" filter=\"" + topic_ +
                        "\"/></participant><participant name=\"b\"><persistence_group name=\"g\" filter=\"" + topic_ +
                        "\"/></participant></persistence_service>";
        }
        return tmp_.write_file("sync.xml", "<dds>" + services + "</dds>").string();
    }
    std::vector<std::string> service(const std::string &file, const std::string &name) const
    {
        return {kTool, "-cfgFile", file, "-cfgName", name, "-domainId", domain_, "-verbosity", "5"};
    }
    static bool has(const testsupport::ServiceProcess &p, const std::string &text)
    {
        return testsupport::wait_until([&] { return p.output().find(text) != std::string::npos; });
    }
    std::string domain_;
    std::string topic_;
};

TEST_F(SyncServices, EveryParticipantAnnouncesAndReadsOnSyncAnnouncement)
{
    const std::string file = config();
    testsupport::ServiceProcess ps1(service(file, "ps1"), tmp_.file("ps1.log").string());
    testsupport::ServiceProcess ps2(service(file, "ps2"), tmp_.file("ps2.log").string());
    ASSERT_TRUE(has(ps1, "QEL Persistence Service started")) << ps1.output();
    ASSERT_TRUE(has(ps2, "QEL Persistence Service started")) << ps2.output();

    // One reader and one writer per participant: four of each, seen by a program of the domain
    // that speaks the same IDL. They match it with the QoS they match each other with.
    setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 1);
    testsupport::ChildProcess peer("'" DURNEL_SYNC_NATIVE_PEER "' " + domain_ + " 4 0 60");
    ASSERT_TRUE(peer.started());
    EXPECT_EQ(peer.line(), "MATCHED 4");
    EXPECT_EQ(peer.line(), "END");
    EXPECT_EQ(peer.finish(), 0);

    // The announcement the peer wrote is taken by both services' WaitSet threads without error.
    for (const testsupport::ServiceProcess *p : {&ps1, &ps2}) {
        EXPECT_EQ(p->output().find("cannot update Synchronization State"), std::string::npos) << p->output();
    }
    EXPECT_EQ(ps1.output().find("ERROR"), std::string::npos) << ps1.output();
}

}  // namespace

namespace {

using persistence_test::sqlite;

// Three services synchronising on one domain, each with its own storage directory; a native
// TRANSIENT publisher and TRANSIENT_LOCAL late joiners around them.
class SyncedServices : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        domain_ = std::to_string(testsupport::next_domain_id());
        topic_ = testsupport::unique_topic_name("Ring");
        writeRing("");
    }
    // The configuration of the three services; cGroup is added to C's persistence group,
    // everyGroup to each service's.
    void writeRing(const std::string &cGroup, const std::string &everyGroup = "")
    {
        std::string services;
        for (const char *name : {"A", "B", "C"}) {
            std::filesystem::create_directories(tmp_.path() / name);
            services += std::string("<persistence_service name=\"") + name +
                        "\"><persistent_storage><filesystem><directory>" + (tmp_.path() / name).string() +
                        "</directory><file_prefix>PS</file_prefix></filesystem></persistent_storage>"
                        "<synchronization><data_synchronization><enable>true</enable>"
                        "<remote_provider_selection_period>1000</remote_provider_selection_period>"
                        "</data_synchronization></synchronization>"
                        "<participant name=\"p\"><persistence_group name=\"g\" filter=\"" + topic_ +
                        "\"><use_durability_service>true</use_durability_service>"
                        "<memory_management><persistent_sample_buffer_max_size>1024</persistent_sample_buffer_max_size>"
                        "</memory_management><reader_qos><reliability><kind>RELIABLE_RELIABILITY_QOS</kind>"
                        "</reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history></reader_qos>" +
                        (std::string(name) == "C" ? cGroup : "") + everyGroup + "</persistence_group></participant></persistence_service>";
        }
        file_ = tmp_.write_file("ring.xml", "<dds>" + services + "</dds>").string();
    }
    std::unique_ptr<testsupport::ServiceProcess> start(const std::string &name, const std::string &restore,
                                                        const std::string &log)
    {
        auto p = std::make_unique<testsupport::ServiceProcess>(
            std::vector<std::string>{kTool, "-cfgFile", file_, "-cfgName", name, "-domainId", domain_, "-restore",
                                     restore, "-verbosity", "5"},
            tmp_.file(log).string());
        EXPECT_TRUE(testsupport::wait_until(
            [&] { return p->output().find("QEL Persistence Service started") != std::string::npos; }))
            << p->output();
        return p;
    }
    // C, killed with kill -9 before it committed the 100 samples A holds, restarts with its
    // stored state and a plain ring, and catches up from A: each of the 100 samples once.
    void killedCCatchesUpFrom(std::unique_ptr<testsupport::ServiceProcess> c, testsupport::ServiceProcess &a)
    {
        EXPECT_EQ(rows("C"), "0\n");
        kill(c->pid(), SIGKILL);
        c->stop();
        c.reset();
        writeRing("");
        c = start("C", "1", "c2.log");
        EXPECT_TRUE(testsupport::wait_until([&] { return rows("C") == "100\n"; }))
            << rows("C") << c->output() << "\nA:\n" << a.output();
        EXPECT_EQ(rows("C", "count(DISTINCT hex(payload))"), "100\n");
    }
    // The data rows (not disposes) of the service's history file, or "" while there is none.
    std::string rows(const std::string &name, const std::string &what = "count(*)") const
    {
        for (const auto &e : std::filesystem::directory_iterator(tmp_.path() / name)) {
            const std::string f = e.path().filename().string();
            if (f.rfind("PSWH", 0) == 0 && f.size() > 3 && f.compare(f.size() - 3, 3, ".db") == 0) {
                return sqlite(e.path(), "SELECT " + what + " FROM WH WHERE kind = 0");
            }
        }
        return "";
    }
    // Publishes once the running services' readers (`readers` of them) matched the writer: a
    // reader matched only after the writes gets the writer's durable history, which no longer
    // holds the disposed instance's sample.
    void publish(int keys, int readers) const
    {
        testsupport::ChildProcess pub("'" + std::string(PERSISTENCE_PUBLISHER_PATH) + "' " + domain_ + " " + topic_ +
                                      " " + std::to_string(keys) + " 1 60 " + std::to_string(readers));
        std::vector<std::string> lines;
        for (std::string l = pub.line(); !l.empty(); l = pub.line()) lines.push_back(l);
        EXPECT_EQ(pub.finish(), 0);
        EXPECT_EQ(lines, (std::vector<std::string>{"MATCHED", "DONE"}));
    }
    std::vector<std::string> lateJoiner(int lines, int timeout) const
    {
        testsupport::ChildProcess sub("'" + std::string(PERSISTENCE_SUBSCRIBER_PATH) + "' " + domain_ + " " + topic_ +
                                      " " + std::to_string(lines) + " " + std::to_string(timeout));
        std::vector<std::string> seen;
        for (std::string l = sub.line(); !l.empty() && l != "END" && l != "TIMEOUT"; l = sub.line()) {
            if (l.rfind("SAMPLE", 0) == 0 || l.rfind("DISPOSED", 0) == 0) seen.push_back(l);
        }
        sub.finish();
        return seen;
    }
    // Reads the announcements of the two running services with the native peer; true when they
    // are chained as described in the test.
    bool announcementsChained(std::string *text) const
    {
        setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 1);
        testsupport::ChildProcess peer("'" DURNEL_SYNC_NATIVE_PEER "' " + domain_ + " 2 2 20");
        if (!peer.started() || peer.line().rfind("MATCHED", 0) != 0) return false;
        struct Announced {
            long long distance;
            std::vector<std::string> path;
        };
        std::map<std::string, Announced> byProvider;
        text->clear();
        for (int i = 0; i < 2; ++i) {
            const std::string l = peer.line();
            *text += l + "\n";
            std::istringstream line(l);
            std::string word, source, provider, high, low;
            long long distance = 0;
            int length = 0;
            line >> word >> source >> provider >> distance >> high >> low >> length;
            Announced a{distance, {}};
            for (std::string g; length-- > 0 && line >> g;) a.path.push_back(g);
            if (word != "SAMPLE" || a.path.empty() || a.path.back() != provider) return false;
            byProvider[provider] = a;
        }
        peer.finish();
        if (byProvider.size() != 2) return false;
        for (const auto &[provider, a] : byProvider) {
            if (a.path.size() < 2) continue;
            auto before = byProvider.find(a.path[a.path.size() - 2]);
            if (before == byProvider.end()) return false;
            if (a.distance != std::min(2147483647LL, before->second.distance + 1)) return false;
            if (std::vector<std::string>(a.path.begin(), a.path.end() - 1) != before->second.path) return false;
        }
        return true;
    }
    std::string domain_;
    std::string topic_;
    std::string file_;
};

// A stopped service catches up from its peers; every history file holds each sample once. Every
// reception pass of the services waits 1.5 s (the test setting), as a loaded host would. The
// restarted service's reader must not take the history of the others' application-facing
// writers, even when that history arrives before their discovery data is taken: those copies
// would name the other service as their source and go round the ring as new samples.
TEST_F(SyncedServices, AStoppedServiceCatchesUpFromItsPeersWithoutDuplicates)
{
    setenv("QEL_PERSISTENCE_SERVICE_TEST_READ_DELAY", "1500", 1);
    auto a = start("A", "0", "a.log");
    auto b = start("B", "0", "b.log");
    {
        auto c = start("C", "0", "c.log");
        EXPECT_EQ(c->stop(), 0);
    }
    publish(100, 2);
    for (const char *name : {"A", "B"}) {
        EXPECT_TRUE(testsupport::wait_until([&] { return rows(name) == "100\n"; })) << name << ": " << rows(name);
    }
    // What A and B announce about the source: each path ends with its provider, and a provider
    // reading through another one announces that one's distance + 1 (saturating) with the path
    // extended by itself. (Whether a service reads the source itself, at distance 0, depends on
    // whether the publisher is still there.)
    std::string announcements;
    EXPECT_TRUE(testsupport::wait_until([&] { return announcementsChained(&announcements); })) << announcements;

    auto c = start("C", "1", "c2.log");
    EXPECT_TRUE(testsupport::wait_until([&] { return rows("C") == "100\n"; })) << rows("C") << c->output();
    // No duplicates: every row is another sample.
    EXPECT_EQ(rows("C", "count(DISTINCT hex(payload))"), "100\n") << rows("C", "hex(key_hash) || ' ' || hex(payload) || ' ' || hex(source_virtual_guid) || ' ' || hex(source_guid) || ' ' || source_timestamp || ' ' || encapsulation");
    // With its peers gone, a native late joiner of C gets them from C.
    EXPECT_EQ(a->stop(), 0);
    EXPECT_EQ(b->stop(), 0);
    // The publisher disposed sensor 1: the subscriber's lines are the 100 samples and that
    // disposal, in whatever order its takes find them.
    const auto lines = lateJoiner(101, 30);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string &l) { return l.rfind("SAMPLE", 0) == 0; }),
              100)
        << c->output();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "DISPOSED 1"), 1) << c->output();
    // No echo in the ring: every history file still holds each of the 100 samples once.
    for (const char *name : {"A", "B", "C"}) EXPECT_EQ(rows(name), "100\n") << name;
    unsetenv("QEL_PERSISTENCE_SERVICE_TEST_READ_DELAY");
}

// C reads through its group's shared subscribers (single_subscriber): its synchronisation reader
// sits on the group's synchronisation subscriber of the DomainParticipant, and C still catches up
// from its peers once restarted.
TEST_F(SyncedServices, AServiceWithSharedSubscribersCatchesUpThroughTheGroupsSyncSubscriber)
{
    writeRing("<single_subscriber>true</single_subscriber>");
    auto a = start("A", "0", "a.log");
    auto b = start("B", "0", "b.log");
    {
        auto c = start("C", "0", "c.log");
        EXPECT_EQ(c->stop(), 0);
    }
    publish(50, 2);
    for (const char *name : {"A", "B"}) {
        EXPECT_TRUE(testsupport::wait_until([&] { return rows(name) == "50\n"; })) << name << ": " << rows(name);
    }
    auto c = start("C", "1", "c2.log");
    EXPECT_TRUE(testsupport::wait_until([&] { return rows("C") == "50\n"; })) << rows("C") << c->output();
    EXPECT_EQ(rows("C", "count(DISTINCT hex(payload))"), "50\n");
}

// C's history rows wait for their commit (volume 1000) when it is killed with kill -9: its
// reader state, committed for every mark, must not say it received them, or the copies A relays
// after the restart would be dropped as duplicates and the samples lost for C.
TEST_F(SyncedServices, AKilledServiceStoresTheRelayedCopiesOfTheSamplesItHadNotCommitted)
{
    writeRing("<writer_checkpoint_volume>1000</writer_checkpoint_volume>"
              "<reader_checkpoint_frequency>1</reader_checkpoint_frequency>");
    auto a = start("A", "0", "a.log");
    auto c = start("C", "0", "c.log");
    // Both readers acknowledged every sample when the publisher is done.
    publish(100, 2);
    EXPECT_TRUE(testsupport::wait_until([&] { return rows("A") == "100\n"; })) << rows("A");
    killedCCatchesUpFrom(std::move(c), *a);
}

// A starts after the publisher left and gets the samples through C: A announces the source with C
// in its path. C is killed before committing them and restarts empty under the same provider
// identity: it rejects A as long as A's path holds C, so A must drop C and say so once C's
// announcement goes, and C then catches up from A.
TEST_F(SyncedServices, AServiceThatReadThroughAKilledPeerLetsItCatchUpOnceRestarted)
{
    writeRing("<writer_checkpoint_volume>1000</writer_checkpoint_volume>");
    auto c = start("C", "0", "c.log");
    publish(100, 1);
    auto a = start("A", "0", "a.log");
    EXPECT_TRUE(testsupport::wait_until([&] { return rows("A") == "100\n"; })) << rows("A") << a->output();
    killedCCatchesUpFrom(std::move(c), *a);
}

// A source whose instances go with an unregister (no dispose): A and B read it and relay what
// they hold to each other, and C, started afterwards, catches up from them. A copy that a peer
// relays after the source's unregister reached a service is a sample the service already holds,
// not a new one: every history file holds each sample once, and a late joiner of C gets each once.
// (With propagate_unregister, B stored each of A's late copies again while an unregister took the
// instance's mark out of B's reader state at once.)
// The services pass the unregisters on (their writers let the instances go), or keep the
// instances.
class SyncedServicesUnregister : public SyncedServices, public testing::WithParamInterface<bool> {};

TEST_P(SyncedServicesUnregister, CopiesRelayedAfterTheSourcesUnregisterAreNotStoredAgain)
{
    constexpr int kKeys = 50;
    if (GetParam()) writeRing("", "<propagate_unregister>true</propagate_unregister>");
    // A's every reception pass waits 1.5 s (the test setting), as on a loaded host: what A relays
    // reaches B after the source's unregister did.
    setenv("QEL_PERSISTENCE_SERVICE_TEST_READ_DELAY", "1500", 1);
    auto a = start("A", "0", "a.log");
    unsetenv("QEL_PERSISTENCE_SERVICE_TEST_READ_DELAY");
    auto b = start("B", "0", "b.log");
    {
        testsupport::ChildProcess pub("'" + std::string(PERSISTENCE_UNREGISTERING_PUBLISHER_PATH) + "' " + domain_ +
                                      " " + topic_ + " " + std::to_string(kKeys) + " 60 2");
        std::vector<std::string> lines;
        for (std::string l = pub.line(); !l.empty(); l = pub.line()) lines.push_back(l);
        EXPECT_EQ(pub.finish(), 0);
        EXPECT_EQ(lines, (std::vector<std::string>{"MATCHED", "DONE"}));
    }
    const std::string n = std::to_string(kKeys) + "\n";
    for (const char *name : {"A", "B"}) {
        EXPECT_TRUE(testsupport::wait_until([&] { return rows(name) == n; })) << name << ": " << rows(name);
    }
    auto c = start("C", "0", "c.log");
    EXPECT_TRUE(testsupport::wait_until([&] { return rows("C") == n; })) << rows("C") << c->output();
    EXPECT_EQ(a->stop(), 0) << a->output();
    EXPECT_EQ(b->stop(), 0) << b->output();
    const auto lines = lateJoiner(kKeys, 30);
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), static_cast<size_t>(kKeys)) << c->output();
    for (const char *name : {"A", "B", "C"}) {
        EXPECT_EQ(rows(name), n) << name << ": "
                                 << rows(name, "group_concat(hex(key_hash) || ' ' || hex(source_virtual_guid), ', ')");
    }
}
INSTANTIATE_TEST_SUITE_P(PropagateUnregister, SyncedServicesUnregister, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "Passed" : "Kept"; });

}  // namespace

namespace {

using persistence_test::sqlite;

// The shipped example of two synchronising services (examples/persistence/sync.xml, files in
// ./sync_data/A and ./sync_data/B of the working directory), run in the test's directory on the
// test's domain, with the example's publisher and subscriber.
class SyncExample : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        domain_ = std::to_string(testsupport::next_domain_id());
        topic_ = testsupport::unique_topic_name("SyncEx");
        for (const char *name : {"A", "B"}) std::filesystem::create_directories(tmp_.path() / "sync_data" / name);
    }
    std::unique_ptr<testsupport::ServiceProcess> start(const std::string &name, const std::string &log) const
    {
        const std::string config = (std::filesystem::path(PERSISTENCE_EXAMPLE_CONFIG).parent_path() / "sync.xml").string();
        auto p = std::make_unique<testsupport::ServiceProcess>(
            std::vector<std::string>{"/bin/sh", "-c",
                                     "cd '" + tmp_.path().string() + "' && exec '" + kTool + "' -cfgFile '" + config +
                                         "' -cfgName " + name + " -domainId " + domain_},
            tmp_.file(log).string());
        EXPECT_TRUE(testsupport::wait_until(
            [&] { return p->output().find("QEL Persistence Service started") != std::string::npos; }))
            << p->output();
        return p;
    }
    // The rows of the service's history file by kind ("<kind>:<count>", 0 samples, 1 disposes),
    // or "" while there is none.
    std::string rows(const std::string &service) const
    {
        for (const auto &e : std::filesystem::directory_iterator(tmp_.path() / "sync_data" / service.substr(4))) {
            const std::string f = e.path().filename().string();
            if (f.rfind("PSWH", 0) == 0 && f.size() > 3 && f.compare(f.size() - 3, 3, ".db") == 0) {
                return sqlite(e.path(), "SELECT group_concat(kind || ':' || n, ' ') FROM (SELECT kind, count(*) AS n "
                                        "FROM WH GROUP BY kind ORDER BY kind)");
            }
        }
        return "";
    }
    // What a late joiner prints until it has `lines` lines, without the samples' timestamps,
    // sorted.
    std::vector<std::string> lateJoiner(int lines) const
    {
        testsupport::ChildProcess sub("'" + std::string(PERSISTENCE_SUBSCRIBER_PATH) + "' " + domain_ + " " + topic_ +
                                      " " + std::to_string(lines) + " 60");
        std::vector<std::string> seen;
        for (std::string l = sub.line(); !l.empty() && l != "END" && l != "TIMEOUT"; l = sub.line()) {
            if (l.rfind("SAMPLE", 0) == 0) l = l.substr(0, l.rfind(' '));
            if (l != "READY") seen.push_back(l);
        }
        sub.finish();
        std::sort(seen.begin(), seen.end());
        return seen;
    }
    std::string domain_;
    std::string topic_;
};

// SyncA alone stores what the publisher writes (its durability service keeps the last two
// samples of each sensor, and sensor 1 is disposed); SyncB, started afterwards, catches up from
// SyncA and then serves a late joiner alone, also after a restart from its own files: every
// sample once and the disposal. SyncB learns of the source only through SyncA: the dispose that
// SyncA relays reaches SyncB before the samples it relays (state changes pass SyncB's
// filter before SyncB has chosen SyncA as provider) and SyncB then holds nothing of the instance;
// it comes again with SyncA's history of the instance, as a sample of its own or folded into the
// instance's last sample when both wait in SyncB's reader together, which a loaded host (every
// reception pass waiting 1.5 s, the test setting) makes sure of.
TEST_F(SyncExample, TheDisposalReachesAServiceThatCatchesUpFromItsPeer)
{
    for (const char *delay : {"", "1500"}) {
        SCOPED_TRACE(std::string("reception delay ") + delay);
        topic_ = testsupport::unique_topic_name("SyncEx");
        for (const char *name : {"A", "B"}) {
            std::filesystem::remove_all(tmp_.path() / "sync_data" / name);
            std::filesystem::create_directories(tmp_.path() / "sync_data" / name);
        }
        setenv("QEL_PERSISTENCE_SERVICE_TEST_READ_DELAY", delay, 1);
        auto a = start("SyncA", "a.log");
        {
            testsupport::ChildProcess pub("'" + std::string(PERSISTENCE_PUBLISHER_PATH) + "' " + domain_ + " " +
                                          topic_ + " 2 3 60 1");
            std::vector<std::string> lines;
            for (std::string l = pub.line(); !l.empty(); l = pub.line()) lines.push_back(l);
            EXPECT_EQ(pub.finish(), 0);
            EXPECT_EQ(lines, (std::vector<std::string>{"MATCHED", "DONE"}));
        }
        ASSERT_TRUE(testsupport::wait_until([&] { return rows("SyncA") == "0:3 1:1\n"; })) << rows("SyncA");
        auto b = start("SyncB", "b.log");
        EXPECT_TRUE(testsupport::wait_until([&] { return rows("SyncB") == "0:3 1:1\n"; }))
            << rows("SyncB") << b->output();
        EXPECT_EQ(a->stop(), 0);
        const std::vector<std::string> expected = {"DISPOSED 1", "SAMPLE 1 3 s1r3", "SAMPLE 2 2 s2r2",
                                                   "SAMPLE 2 3 s2r3"};
        EXPECT_EQ(lateJoiner(4), expected) << b->output();
        EXPECT_EQ(b->stop(), 0);
        b = start("SyncB", "b2.log");
        EXPECT_EQ(lateJoiner(4), expected) << b->output();
        EXPECT_EQ(b->stop(), 0);
        for (const char *log : {"a.log", "b.log", "b2.log"}) {
            EXPECT_EQ(persistence_test::readFile(tmp_.file(log)).find("ERROR"), std::string::npos) << log;
        }
    }
    unsetenv("QEL_PERSISTENCE_SERVICE_TEST_READ_DELAY");
}

}  // namespace
