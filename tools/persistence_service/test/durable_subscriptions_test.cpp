// Durable subscriptions between running launchers: two persistence services that synchronise
// durable subscriptions, and a native program that announces one and disposes it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "persistence_files.h"
#include "testsupport/testsupport.h"
#include "vesk/dds/domain.h"

namespace {

using persistence_test::sqlite;

class DurableSubscriptions : public testsupport::TempDirTest {
protected:
    // The command line of service `name`, its files in a directory of its own.
    std::vector<std::string> service(const std::string &name) const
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
                                "</durable_subscription_synchronization_period></synchronization>"
                                "<participant name=\"p\"><persistence_group name=\"g\" filter=\"DS*\"/>"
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

}  // namespace
