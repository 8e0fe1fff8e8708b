// Synchronisation between persistence services, across processes: two launchers with data
// synchronisation on one loopback domain, and a native program built by idlc from the
// announcement IDL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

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
