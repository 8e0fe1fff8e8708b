// QoS value classes, policies and the QoS provider.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"
#include "vesk/cpp2/cpp2.hpp"

namespace {

using qel::core::policy::Monitoring;
using qel::core::policy::Service;
using qel::core::policy::ServiceKind;

// Reader depth is 77 for topics that match DCPS*StatusMonitoring and 3 for others. The writer
// element has a filter but no unfiltered counterpart, so other topics get the default. Profile
// Broken names a base that doesn't exist, yet the text still loads; the error comes when that
// profile is asked for.
const char *kProfiles = R"(<dds>
  <qos_library name="Lib">
    <qos_profile name="P">
      <participant_factory_qos>
        <monitoring><enable>true</enable><application_name>collector</application_name></monitoring>
      </participant_factory_qos>
      <domain_participant_qos>
        <participant_name><name>FromProfile</name></participant_name>
      </domain_participant_qos>
      <datareader_qos>
        <history><kind>KEEP_LAST_HISTORY_QOS</kind><depth>3</depth></history>
      </datareader_qos>
      <datareader_qos topic_filter="DCPS*StatusMonitoring">
        <history><kind>KEEP_LAST_HISTORY_QOS</kind><depth>77</depth></history>
      </datareader_qos>
      <datawriter_qos topic_filter="DCPSEventStatusMonitoring">
        <durability><kind>TRANSIENT_LOCAL_DURABILITY_QOS</kind></durability>
      </datawriter_qos>
      <publisher_qos><partition><name><element>pub_part</element></name></partition></publisher_qos>
      <subscriber_qos><partition><name><element>sub_part</element></name></partition></subscriber_qos>
    </qos_profile>
    <qos_profile name="Broken" base_name="Lib::Nowhere"/>
  </qos_library>
</dds>)";

qel::core::QosProviderParams isolated(std::vector<std::string> texts)
{
    // Switches off the user, environment and resource profiles, so that results depend on the
    // given texts and not on the machine or directory the test runs in.
    qel::core::QosProviderParams params;
    params.string_profile(std::move(texts)).ignore_user_profile(true).ignore_environment_profile(true).ignore_resource_profile(true);
    return params;
}

TEST(Cpp2Qos, CopiesAreDeepAndPoliciesTouchTheirField)
{
    dds::domain::qos::DomainParticipantQos a;
    ASSERT_EQ(DDS_EntityNameQosPolicy_set_name(&a.native().participant_name, "first"), DDS_RETCODE_OK);
    dds::domain::qos::DomainParticipantQos b = a;
    EXPECT_EQ(a, b);
    // Compares the pointers, not the texts. With a shared string, renaming b below would rename a
    // too.
    EXPECT_NE(a.native().participant_name.name, b.native().participant_name.name); // own string
    ASSERT_EQ(DDS_EntityNameQosPolicy_set_name(&b.native().participant_name, "second"), DDS_RETCODE_OK);
    EXPECT_STREQ(a.native().participant_name.name, "first");
    EXPECT_NE(a, b);
    // Assignment over a QoS that already holds a string: "first" has to give way to a copy of
    // "second".
    a = b;
    EXPECT_STREQ(a.native().participant_name.name, "second");
    // From here on only moved is used; nothing is assumed about what is left in a.
    dds::domain::qos::DomainParticipantQos moved = std::move(a);
    EXPECT_STREQ(moved.native().participant_name.name, "second");

    moved << Service(ServiceKind::OBSERVABILITY_COLLECTOR_SERVICE);
    EXPECT_EQ(moved.native().service.kind, DDS_OBSERVABILITY_COLLECTOR_SERVICE_QOS);
    EXPECT_EQ(moved.policy<Service>().kind(), ServiceKind::OBSERVABILITY_COLLECTOR_SERVICE);

    dds::sub::qos::DataReaderQos rq;
    // The kind may also be given as a plain number, and policy() with an argument stores it just
    // as << does.
    rq.policy(Service(8));
    EXPECT_EQ(rq.native().service.kind, 8);
    dds::pub::qos::DataWriterQos wq;
    wq << Service(ServiceKind::RECORDING_SERVICE);
    Service s;
    wq >> s;
    EXPECT_EQ(s.kind(), ServiceKind::RECORDING_SERVICE);
    // The constructor checks the range itself, so a bad kind is refused before it can get into a
    // QoS object.
    EXPECT_THROW(Service(10), dds::core::InvalidArgumentError);
    EXPECT_THROW(Service(-1), dds::core::InvalidArgumentError);

    dds::domain::qos::DomainParticipantFactoryQos fq;
    fq << Monitoring(true).application_name("app");
    EXPECT_EQ(fq.native().monitoring.enable, DDS_BOOLEAN_TRUE);
    EXPECT_STREQ(fq.native().monitoring.application_name, "app");
    // Takes the policy out, changes one field and stores it again. A newly built Monitoring(false)
    // would not carry the name "app" along.
    fq << fq.policy<Monitoring>().enable(false);
    EXPECT_EQ(fq.native().monitoring.enable, DDS_BOOLEAN_FALSE);
    EXPECT_STREQ(fq.native().monitoring.application_name, "app"); // kept
}

TEST(Cpp2QosProvider, TopicFiltersSelectTheReaderQos)
{
    qel::core::QosProvider provider(isolated({kProfiles}));
    // The * in the filter stands for "Event" here, which gives depth 77. The name "other" doesn't
    // match and falls back to the unfiltered element with depth 3.
    const auto event = provider.datareader_qos("Lib::P", "DCPSEventStatusMonitoring");
    const auto other = provider.datareader_qos("Lib::P", "other");
    EXPECT_EQ(event.native().history.depth, 77);
    EXPECT_EQ(other.native().history.depth, 3);
    EXPECT_NE(event, other);
    EXPECT_EQ(provider.datawriter_qos("Lib::P", "DCPSEventStatusMonitoring").native().durability.kind,
              DDS_TRANSIENT_LOCAL_DURABILITY_QOS);
    // "Periodic" doesn't match the writer filter, and the profile has no writer element without
    // one, so the DDS default VOLATILE remains.
    EXPECT_EQ(provider.datawriter_qos("Lib::P", "DCPSPeriodicStatusMonitoring").native().durability.kind,
              DDS_VOLATILE_DURABILITY_QOS);
    EXPECT_STREQ(provider.participant_qos("Lib::P").native().participant_name.name, "FromProfile");
    const auto pub = provider.publisher_qos("Lib::P");
    // Fatal on purpose: with an empty partition list, reading element 0 below would be out of
    // bounds.
    ASSERT_EQ(pub.native().partition.name._length, 1u);
    EXPECT_STREQ(pub.native().partition.name._contiguous_buffer[0], "pub_part");
    // The returned QoS is a temporary that lives until the end of this statement. To use the
    // string later, keep the QoS in a variable, as is done with pub.
    EXPECT_STREQ(provider.subscriber_qos("Lib::P").native().partition.name._contiguous_buffer[0], "sub_part");
    const auto fq = provider.participant_factory_qos("Lib::P");
    EXPECT_TRUE(fq.policy<Monitoring>().enable());
    EXPECT_EQ(fq.policy<Monitoring>().application_name(), "collector");
}

TEST(Cpp2QosProvider, MissingAndBrokenProfilesThrow)
{
    qel::core::QosProvider provider(isolated({kProfiles}));
    // Written as try and catch because the exact message is checked too; ADD_FAILURE covers the
    // case where nothing is thrown.
    try {
        provider.participant_qos("Lib::Missing");
        ADD_FAILURE() << "no exception";
    } catch (const dds::core::InvalidArgumentError &e) {
        EXPECT_STREQ(e.what(), "QoS profile not found: 'Lib::Missing'");
    }
    // Here the library itself is unknown, while above the library exists and only the profile is
    // missing.
    EXPECT_THROW(provider.datareader_qos("Nope::P", "t"), dds::core::InvalidArgumentError);
    EXPECT_THROW(provider.datawriter_qos("Lib::Broken", "t"), dds::core::Error);
    // An empty name without a default profile gives the DDS defaults.
    EXPECT_EQ(provider.datareader_qos("", "t"), dds::sub::qos::DataReaderQos());
}

TEST(Cpp2QosProvider, BuiltinMonitoringProfileResolves)
{
    // With no texts given and the other sources ignored, the profile can only come from the
    // built-in ones.
    qel::core::QosProvider provider(isolated({}));
    const std::string &name = qel::core::builtin_profiles::qos_lib::generic_monitoring2();
    EXPECT_EQ(name, "BuiltinQosLib::Generic.Monitoring2");
    const auto w = provider.datawriter_qos(name, "DCPSEventStatusMonitoring");
    EXPECT_EQ(w.native().reliability.kind, DDS_RELIABLE_RELIABILITY_QOS);
    EXPECT_EQ(w.native().durability.kind, DDS_TRANSIENT_LOCAL_DURABILITY_QOS);
    EXPECT_STREQ(provider.participant_qos(name).native().participant_name.name, "Monitoring");
    // These two are only required to resolve; their values aren't compared.
    EXPECT_NO_THROW(provider.subscriber_qos(name));
    EXPECT_NO_THROW(provider.participant_factory_qos(name));
}

TEST(Cpp2QosProvider, DefaultProfileServesEmptyNames)
{
    // Unlike the previous use of an empty name, this text marks a profile with is_default_qos, so
    // the empty name leads to depth 9 instead of the DDS defaults.
    qel::core::QosProvider provider(isolated({R"(<dds><qos_library name="L">
        <qos_profile name="D" is_default_qos="true"><datareader_qos><history><depth>9</depth></history></datareader_qos></qos_profile>
        </qos_library></dds>)"}));
    EXPECT_EQ(provider.datareader_qos("", "any").native().history.depth, 9);
}

// Restores the working directory on scope exit.
class WorkingDirectory {
public:
    // The old directory is saved in the initializer list, before the body changes it. If that
    // change throws, the destructor doesn't run, and there is nothing to undo.
    explicit WorkingDirectory(const std::filesystem::path &p) : old_(std::filesystem::current_path())
    {
        std::filesystem::current_path(p);
    }
    ~WorkingDirectory() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

TEST(Cpp2QosProvider, UserProfileFileIsSkippedWhenIgnored)
{
    // Declared before cwd and therefore destroyed after it, so the process has already left the
    // directory when dir goes away.
    testsupport::TempDir dir;
    dir.write_file("USER_QOS_PROFILES.xml", R"(<dds><qos_library name="UserLib">
        <qos_profile name="U"><datareader_qos><history><depth>42</depth></history></datareader_qos></qos_profile>
        </qos_library></dds>)");
    WorkingDirectory cwd(dir.path());
    qel::core::QosProvider ignoring(isolated({}));
    // The file is in the working directory at this point, so the exception shows that it was
    // skipped rather than not there.
    EXPECT_THROW(ignoring.datareader_qos("UserLib::U", "t"), dds::core::InvalidArgumentError);
    // Only one flag differs from the provider above, so depth 42 can come from nowhere but the
    // user file.
    qel::core::QosProviderParams reading = isolated({});
    reading.ignore_user_profile(false);
    EXPECT_EQ(qel::core::QosProvider(reading).datareader_qos("UserLib::U", "t").native().history.depth, 42);
}

TEST(Cpp2QosProvider, HostileTextsAreRefused)
{
    // The entity's replacement text is itself markup: expanding it would add a qos_library element
    // that isn't written in the document body.
    const std::string entities = R"(<?xml version="1.0"?>
<!DOCTYPE dds [<!ENTITY x "<qos_library name='E'/>">]>
<dds>&x;</dds>)";
    // Resolving this entity would copy the content of a local file into the participant name.
    const std::string external = R"(<?xml version="1.0"?>
<!DOCTYPE dds [<!ENTITY x SYSTEM "file:///etc/passwd">]>
<dds><qos_library name="E"><qos_profile name="P"><participant_qos><participant_name><name>&x;</name></participant_name></participant_qos></qos_profile></qos_library></dds>)";
    // The tags balance, so bad syntax can't be the reason for the refusal. With the root, the
    // nesting is 301 levels deep.
    std::string deep = "<dds>";
    for (int i = 0; i < 300; i++) deep += "<a>";
    for (int i = 0; i < 300; i++) deep += "</a>";
    deep += "</dds>";
    // The last text breaks off in the middle of an attribute, which covers input that isn't well
    // formed.
    for (const std::string &text : {entities, external, deep, std::string("<dds><qos_library name=")}) {
        // The constructor has to throw, without waiting for the first lookup. Compare profile
        // Broken, which loads and fails only when it is requested.
        EXPECT_THROW(qel::core::QosProvider p(isolated({text})), dds::core::Error);
    }
}

} // namespace
