// Naming of the service's own DomainParticipants.
#include <string>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "persistence/cfgManager/utils.h"

namespace {

// Checks how the utility functions write a participant name and a version property into a
// DomainParticipant QoS, and what they leave behind when they fail. gtest builds a new fixture for
// each test, so every test starts from a freshly initialised QoS that is finalised afterwards.
class ParticipantQos : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, though TearDown still runs.
    void SetUp() override { ASSERT_EQ(DDS_DomainParticipantQos_initialize(&qos_), DDS_RETCODE_OK); }
    void TearDown() override { DDS_DomainParticipantQos_finalize(&qos_); }
    DDS_DomainParticipantQos qos_ = DDS_DomainParticipantQos_INITIALIZER;
};

TEST_F(ParticipantQos, NameJoinsTheProductTheServiceAndTheRole)
{
    ASSERT_TRUE(PERSISTENCEUtils_setParticipantName(&qos_, "MyPs", "Administration"));
    ASSERT_NE(qos_.participant_name.name, nullptr);
    EXPECT_STREQ(qos_.participant_name.name, "QEL Persistence Service: MyPs: Administration");
    // a second name replaces the first
    ASSERT_TRUE(PERSISTENCEUtils_setParticipantName(&qos_, "Other", "Participant1"));
    EXPECT_STREQ(qos_.participant_name.name, "QEL Persistence Service: Other: Participant1");
}

TEST_F(ParticipantQos, ANameTooLongToStoreLeavesTheQosUnchanged)
{
    // Stores a name first, so the failing calls below have something they could wrongly overwrite.
    ASSERT_TRUE(PERSISTENCEUtils_setParticipantName(&qos_, "MyPs", "Administration"));
    LogCapture log;
    // The temporary string lives until the end of the full expression, so its pointer is valid
    // during the call.
    EXPECT_FALSE(PERSISTENCEUtils_setParticipantName(&qos_, std::string(300, 'n').c_str(), "Administration"));
    EXPECT_TRUE(log.contains("assigning the participant name"));
    EXPECT_STREQ(qos_.participant_name.name, "QEL Persistence Service: MyPs: Administration");
    EXPECT_FALSE(PERSISTENCEUtils_setParticipantName(&qos_, nullptr, "Administration"));
    EXPECT_FALSE(PERSISTENCEUtils_setParticipantName(nullptr, "MyPs", "Administration"));
}

TEST_F(ParticipantQos, ServiceVersionIsAPropagatedProperty)
{
    ASSERT_TRUE(PERSISTENCEUtils_setServiceVersion(&qos_));
    ASSERT_TRUE(PERSISTENCEUtils_setServiceVersion(&qos_));  // asserted, not added twice
    // Still 1 after two calls: the second found the property by name and did not append another.
    EXPECT_EQ(DDS_PropertyQosPolicyHelper_get_number_of_properties(&qos_.property), 1);
    const DDS_Property_t *version = DDS_PropertyQosPolicyHelper_lookup_property(&qos_.property, "qel.service.version");
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version->value, "7.7.0.0");
    // A propagated property is sent with discovery, so remote participants can read the version.
    EXPECT_TRUE(version->propagate);

    LogCapture log;
    EXPECT_FALSE(PERSISTENCEUtils_setServiceVersion(nullptr));
    EXPECT_TRUE(log.contains("!add qel.service.versionproperty"));
}

}  // namespace
