// Durable subscriptions between running launchers: two persistence services that synchronise
// durable subscriptions, and a native program that announces one and disposes it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "persistence_files.h"
#include "testsupport/process_probe.hpp"
#include "testsupport/testsupport.h"
#include "vesk/dds/domain.h"

namespace {

using persistence_test::sqlite;

// Built with the address or thread sanitizer (so is the launcher): their quarantine keeps freed memory, and
// resident memory says nothing about what the service keeps.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kHeapQuarantined = true;
#else
constexpr bool kHeapQuarantined = false;
#endif


class DurableSubscriptions : public testsupport::TempDirTest {
protected:
    // The command line of service `name`, its files in a directory of its own; `extra` goes into
    // its persistence_service element.
    std::vector<std::string> service(const std::string &name, const std::string &extra = "",
                                     const std::string &groupSettings = "") const
    {
        const std::filesystem::path dir = tmp_.path() / name;
        std::filesystem::create_directories(dir);
        const std::string file =
            tmp_.write_file(name + ".xml",
                            "<dds><persistence_service name=\"" + name +
                                "\"><persistent_storage><filesystem><directory>" + dir.string() +
                                "</directory></filesystem></persistent_storage><synchronization>"
                                "<synchronize_durable_subscription>true</synchronize_durable_subscription>"
                                "<durable_subscription_synchronization_period>500"
                                "</durable_subscription_synchronization_period></synchronization>" + extra +
                                "<participant name=\"p\"><persistence_group name=\"g\" filter=\"DS*\">" + groupSettings +
                                "</persistence_group>"
                                "</participant></persistence_service></dds>")
                .string();
        return {PERSISTENCE_SERVICE_TOOL_PATH, "-cfgFile", file, "-cfgName", name, "-domainId", domain_,
                "-verbosity", "5"};
    }
    std::string rows(const std::string &name) const
    {
        return sqlite(tmp_.path() / name / "PSGroupInfo.db",
                      "SELECT name, topic_name, quorum, is_deleted FROM PERSISTENCE_DUR_SUB_INFO");
    }
    static bool logged(const testsupport::ServiceProcess &p, const std::string &text)
    {
        return testsupport::wait_until([&] { return p.output().find(text) != std::string::npos; });
    }

    std::string domain_ = std::to_string(testsupport::next_domain_id());
};

TEST_F(DurableSubscriptions, AnAnnouncedDurableSubscriptionReachesBothServicesAndItsDisposeToo)
{
    testsupport::ServiceProcess a(service("psA"), tmp_.file("a.out").string());
    testsupport::ServiceProcess b(service("psB"), tmp_.file("b.out").string());
    ASSERT_TRUE(logged(a, "QEL Persistence Service started"));
    ASSERT_TRUE(logged(b, "QEL Persistence Service started"));

    const std::string topic = testsupport::unique_topic_name("DSnative");
    setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 1);
    testsupport::GoFile dispose, stop;
    testsupport::ChildProcess peer("'" PERSISTENCE_VSUB_NATIVE_PEER "' " + domain_ + " '" + dispose.path() + "' '" +
                                   stop.path() + "' vsNative " + topic + " 3");
    ASSERT_TRUE(peer.started());
    ASSERT_EQ(peer.line(), "ANNOUNCED");
    const std::string added = "Adding Durable Subscription vsNative with quorum 3 to Topic: " + topic;
    EXPECT_TRUE(logged(a, added)) << a.output();
    EXPECT_TRUE(logged(b, added)) << b.output();
    for (const char *name : {"psA", "psB"}) {
        EXPECT_TRUE(testsupport::wait_until([&] { return rows(name) == "vsNative|" + topic + "|3|0\n"; }))
            << name << ": " << rows(name);
    }

    dispose.create();
    ASSERT_EQ(peer.line(), "DISPOSED");
    EXPECT_TRUE(logged(a, "Removing Durable Subscription vsNative")) << a.output();
    EXPECT_TRUE(logged(b, "Removing Durable Subscription vsNative")) << b.output();
    for (const char *name : {"psA", "psB"}) {
        EXPECT_TRUE(testsupport::wait_until([&] { return rows(name) == "||0|1\n"; })) << name << ": " << rows(name);
    }
    stop.create();
    EXPECT_EQ(peer.finish(), 0);
    EXPECT_EQ(a.stop(), 0);
    EXPECT_EQ(b.stop(), 0);
}

TEST_F(DurableSubscriptions, APeerAnnouncingThousandsOfNamesLeavesTheServiceMemoryBounded)
{
    // A native peer announces 2000 durable subscriptions of a persisted topic, five times over
    // with new names. The service keeps max_durable_subscriptions (100 here) of them and refuses
    // the rest: its resident memory stays level over the later floods. (Each name kept would
    // cost a stored row, a re-announcement, a record and one more endpoint group in every writer
    // of the topic, about 2 KiB, and the time to set the writer's QoS grows with their number.)
    const char *maxSetting = std::getenv("DURSUB_FLOOD_MAX");  // to measure other limits by hand
    const std::string max = maxSetting != nullptr ? maxSetting : "100";
    // (The demo type holds a string: stored samples need a bound.)
    testsupport::ServiceProcess ps(service("psFlood", "<max_durable_subscriptions>" + max + "</max_durable_subscriptions>",
                                           "<memory_management><persistent_sample_buffer_max_size>1024"
                                           "</persistent_sample_buffer_max_size></memory_management>"),
                                   tmp_.file("flood.out").string());
    ASSERT_TRUE(logged(ps, "QEL Persistence Service started")) << ps.output();
    const std::string topic = testsupport::unique_topic_name("DSflood");
    {
        testsupport::ChildProcess pub("'" PERSISTENCE_PUBLISHER_PATH "' " + domain_ + " " + topic + " 1 1 30");
        for (std::string l = pub.line(); !l.empty(); l = pub.line()) {
        }
        EXPECT_EQ(pub.finish(), 0);
    }
    ASSERT_TRUE(logged(ps, "Created PRSTDataWriter (Topic: " + topic)) << ps.output();
    setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 1);
    // Each flood ends with the dispose of a name the service keeps, so its log shows when the
    // service has taken every announcement of that flood. The peer of a flood leaves before the
    // next one: the middleware's reader then lets go of the instances of its refused names, and
    // what is left is what the service itself keeps of them.
    std::unique_ptr<testsupport::GoFile> stop;
    std::unique_ptr<testsupport::ChildProcess> peer;
    const auto end_peer = [&] {
        if (peer == nullptr) return;
        stop->create();
        EXPECT_EQ(peer->finish(), 0);
        peer.reset();
    };
    const auto flood = [&](const std::string &prefix, const std::string &last) {
        end_peer();
        stop = std::make_unique<testsupport::GoFile>();
        peer = std::make_unique<testsupport::ChildProcess>("'" PERSISTENCE_VSUB_NATIVE_PEER "' " + domain_ +
                                                           " flood 2000 " + prefix + " " + topic + " '" +
                                                           stop->path() + "' " + last);
        EXPECT_EQ(peer->line(), "FLOODED");
        EXPECT_TRUE(testsupport::wait_until(
            [&] { return ps.output().find("Removing Durable Subscription " + last) != std::string::npos; }, 240000))
            << last;
        return testsupport::resident_kib(ps.pid());
    };
    const std::string db = (tmp_.path() / "psFlood" / "PSGroupInfo.db").string();
    const long filled = flood("a", "a0");
    EXPECT_EQ(sqlite(db, "SELECT count(*) FROM PERSISTENCE_DUR_SUB_INFO"), max + "\n");
    const long warm = flood("b", "a1");
    flood("c", "a2");
    flood("d", "a3");
    const long last = flood("e", "a4");
    EXPECT_EQ(sqlite(db, "SELECT count(*) FROM PERSISTENCE_DUR_SUB_INFO"), max + "\n");
    EXPECT_NE(ps.output().find("refused: " + max + " announced durable subscriptions are kept at most "
                               "(max_durable_subscriptions); 1 refused so far"),
              std::string::npos);
    std::printf("resident memory after floods of 2000 names: %ld KiB (limit reached), %ld KiB, then %ld KiB after "
                "three more\n",
                filled, warm, last);
    EXPECT_GT(warm, 0);
    // With the peers of earlier floods gone, only the service's own keeping of refused names
    // could grow it (a step of the heap's huge pages is 2 MiB); kept, the 6000 names take 12 MiB.
    if (!kHeapQuarantined) {
        EXPECT_LT(last - warm, 6 * 1024) << "6000 refused names grew the service by " << last - warm << " KiB";
    }
    end_peer();
    EXPECT_EQ(ps.stop(), 0);
}

}  // namespace
