// Participants shared by name within one service.
#include <string>

#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "testsupport/testsupport.h"
#include "vozuvi/common/participant_factory.h"

namespace {

// Exercises a name-keyed, reference-counted registry of DDS participants that sits on top of the
// DDS participant factory. SetUp gives each test an initialized registry plus a domain and a name
// to work with, and the tests then assert and delete participants under that name. Results are
// checked from two sides: the registry's own record list, and the DDS factory's lookup by name,
// which shows whether the participant itself still exists. Each successful assert of a recorded
// name has to be paired with one delete before the participant goes away.
class ParticipantFactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dds_ = DDS_DomainParticipantFactory_get_instance();
        ASSERT_NE(dds_, nullptr);
        ASSERT_TRUE(VOZUVIServiceParticipantFactory_initialize(&factory_, dds_));
        domain_ = testsupport::next_domain_id();
        name_ = testsupport::unique_topic_name("participant");
    }
    void TearDown() override { VOZUVIServiceParticipantFactory_finalize(&factory_); }

    // A participant QoS carrying the name.
    DDS_DomainParticipantQos qos(const std::string &name)
    {
        DDS_DomainParticipantQos q = DDS_DomainParticipantQos_INITIALIZER;
        DDS_DomainParticipantFactory_get_default_participant_qos(dds_, &q);
        // The DDS lookup by name matches this QoS field, so it has to equal the name passed to the
        // registry.
        DDS_EntityNameQosPolicy_set_name(&q.participant_name, name.c_str());
        // Returned by plain struct copy, so whatever the QoS owns passes to the caller, which
        // finalizes it once; finalizing it here as well would leave the copy dangling.
        return q;
    }

    DDS_DomainParticipantFactory *dds_ = nullptr;
    // Zeroed because gtest runs TearDown even after a fatal failure in SetUp, and finalize would
    // otherwise read indeterminate fields.
    VOZUVIServiceParticipantFactory factory_{};
    int domain_ = 0;
    std::string name_;
};

TEST_F(ParticipantFactoryTest, SameNameIsSharedUntilTheLastDelete)
{
    DDS_DomainParticipantQos q = qos(name_);
    DDS_DomainParticipant *first = VOZUVIServiceParticipantFactory_assertParticipant(&factory_, name_.c_str(), domain_, &q);
    ASSERT_NE(first, nullptr);
    DDS_DomainParticipant *second = VOZUVIServiceParticipantFactory_assertParticipant(&factory_, name_.c_str(), domain_, &q);
    EXPECT_EQ(first, second);
    // Records and references are counted apart: two asserts of one name give one record with
    // refCount 2.
    EXPECT_EQ(factory_.count, 1);
    EXPECT_EQ(factory_.head->refCount, 2);

    // Takes refCount from 2 to 1, so both the record and the DDS participant stay.
    EXPECT_TRUE(VOZUVIServiceParticipantFactory_deleteParticipant(&factory_, name_.c_str()));
    EXPECT_EQ(DDS_DomainParticipantFactory_lookup_participant_by_name(dds_, name_.c_str()), first);
    EXPECT_EQ(factory_.count, 1);

    // The last reference goes, and with it the record and the DDS participant.
    EXPECT_TRUE(VOZUVIServiceParticipantFactory_deleteParticipant(&factory_, name_.c_str()));
    EXPECT_EQ(DDS_DomainParticipantFactory_lookup_participant_by_name(dds_, name_.c_str()), nullptr);
    EXPECT_EQ(factory_.count, 0);
    // Nothing left to release: still a success.
    EXPECT_TRUE(VOZUVIServiceParticipantFactory_deleteParticipant(&factory_, name_.c_str()));
    DDS_DomainParticipantQos_finalize(&q);
}

TEST_F(ParticipantFactoryTest, ParticipantCreatedElsewhereIsReturnedAndSurvivesTheDelete)
{
    DDS_DomainParticipantQos q = qos(name_);
    DDS_DomainParticipant *outside = DDS_DomainParticipantFactory_create_participant(dds_, domain_, &q, nullptr, 0);
    ASSERT_NE(outside, nullptr);
    // The registry finds this participant by name but takes no ownership, so no reference is
    // counted.
    EXPECT_EQ(VOZUVIServiceParticipantFactory_assertParticipant(&factory_, name_.c_str(), domain_, &q), outside);
    EXPECT_EQ(factory_.count, 0);  // no record
    EXPECT_TRUE(VOZUVIServiceParticipantFactory_deleteParticipant(&factory_, name_.c_str()));
    EXPECT_EQ(DDS_DomainParticipantFactory_lookup_participant_by_name(dds_, name_.c_str()), outside);
    // Whoever created the participant directly must also delete it; the registry's delete above
    // succeeded without touching it.
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(dds_, outside), DDS_RETCODE_OK);
    DDS_DomainParticipantQos_finalize(&q);
}

TEST_F(ParticipantFactoryTest, RecordedNameWinsOverADifferentDomainWithAWarning)
{
    DDS_DomainParticipantQos q = qos(name_);
    DDS_DomainParticipant *first = VOZUVIServiceParticipantFactory_assertParticipant(&factory_, name_.c_str(), domain_, &q);
    ASSERT_NE(first, nullptr);
    engine_test::LogCapture log;
    const int otherDomain = testsupport::next_domain_id();
    // The name alone is the key: a differing domain neither creates a second participant nor fails
    // the call.
    EXPECT_EQ(VOZUVIServiceParticipantFactory_assertParticipant(&factory_, name_.c_str(), otherDomain, &q), first);
    EXPECT_EQ(DDS_DomainParticipant_get_domain_id(first), domain_);
    EXPECT_TRUE(log.contains("participant name=" + name_ + " is shared on domain=" + std::to_string(domain_)))
        << log.dump();
    // The assert with the other domain took a reference too, so two deletes are needed before the
    // lookup returns null.
    EXPECT_TRUE(VOZUVIServiceParticipantFactory_deleteParticipant(&factory_, name_.c_str()));
    EXPECT_TRUE(VOZUVIServiceParticipantFactory_deleteParticipant(&factory_, name_.c_str()));
    EXPECT_EQ(DDS_DomainParticipantFactory_lookup_participant_by_name(dds_, name_.c_str()), nullptr);
    DDS_DomainParticipantQos_finalize(&q);
}

TEST_F(ParticipantFactoryTest, FailedCreationLeavesNoRecord)
{
    engine_test::LogCapture log;
    DDS_DomainParticipantQos q = qos(name_);
    // Domain ids beyond the wire's port map cannot be created.
    EXPECT_EQ(VOZUVIServiceParticipantFactory_assertParticipant(&factory_, name_.c_str(), 100000, &q), nullptr);
    EXPECT_EQ(factory_.count, 0);
    EXPECT_EQ(factory_.head, nullptr);
    EXPECT_TRUE(log.contains("!create DomainParticipant")) << log.dump();
    DDS_DomainParticipantQos_finalize(&q);
}

TEST_F(ParticipantFactoryTest, NullNameIsRefused)
{
    EXPECT_EQ(VOZUVIServiceParticipantFactory_assertParticipant(&factory_, nullptr, domain_, nullptr), nullptr);
    // A null name is an error, unlike an unrecorded name, whose delete succeeds.
    EXPECT_FALSE(VOZUVIServiceParticipantFactory_deleteParticipant(&factory_, nullptr));
}

}  // namespace
