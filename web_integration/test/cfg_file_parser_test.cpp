/*
 * Checks CfgFileParser together with the DDS participant factory, whose url_profile list is shared
 * by the whole process. load_url_profile puts a file on that list, get_configurations turns the
 * listed files into a map from configuration name to participants, and destroying the parser takes
 * its own entries off again. The parsers therefore live in inner scopes, so that a test can look
 * at the list after they are gone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/CfgFileParser.hpp"
#include "test_support.hpp"
#include "testsupport/testsupport.h"
#include "utils/Exception.hpp"
#include "vesk/dds/domain.h"

using qel::tamsel::CfgFileParser;
using qel::tamsel::ConfigurationMap;
using qel::tamsel::EntityName;

namespace {

std::vector<std::string> url_profiles()
{
    DDS_DomainParticipantFactoryQos qos = DDS_DomainParticipantFactoryQos_INITIALIZER;
    EXPECT_EQ(DDS_DomainParticipantFactory_get_qos(DDS_DomainParticipantFactory_get_instance(), &qos), DDS_RETCODE_OK);
    std::vector<std::string> urls;
    for (DDS_UnsignedLong i = 0; i < qos.profile.url_profile._length; ++i) {
        urls.emplace_back(qos.profile.url_profile._contiguous_buffer[i]);
    }
    // The result holds std::string copies, so releasing the strings inside the QoS leaves it
    // intact.
    DDS_DomainParticipantFactoryQos_finalize(&qos);
    return urls;
}

// Replaces the whole list; an empty vector clears it. It returns void because the ASSERT macros
// need that, and a failed one leaves this function but not the calling test.
void set_url_profiles(const std::vector<std::string> &urls)
{
    DDS_DomainParticipantFactoryQos qos = DDS_DomainParticipantFactoryQos_INITIALIZER;
    auto *factory = DDS_DomainParticipantFactory_get_instance();
    ASSERT_EQ(DDS_DomainParticipantFactory_get_qos(factory, &qos), DDS_RETCODE_OK);
    // The sequence needs its final length before the loop writes through its buffer.
    ASSERT_TRUE(DDS_StringSeq_ensure_length(&qos.profile.url_profile, static_cast<DDS_Long>(urls.size()),
                                            static_cast<DDS_Long>(urls.size())));
    for (std::size_t i = 0; i < urls.size(); ++i) {
        DDS_String_replace(&qos.profile.url_profile._contiguous_buffer[i], urls[i].c_str());
    }
    ASSERT_EQ(DDS_DomainParticipantFactory_set_qos(factory, &qos), DDS_RETCODE_OK);
    DDS_DomainParticipantFactoryQos_finalize(&qos);
}

std::vector<std::string> names(const qel::tamsel::ParticipantList &list)
{
    std::vector<std::string> out;
    for (const EntityName &n : list) out.push_back(n.full_name());
    return out;
}

// Q has no domain_id and Empty has no application, so the optional attribute and a configuration
// without participants are both covered.
const char *const SHAPES_A = R"(<?xml version="1.0"?>
<dds>
  <web_integration_service name="Shapes">
    <application name="App">
      <domain_participant name="P1" domain_id="0"/>
      <domain_participant name="P2" domain_id="0"/>
    </application>
    <application name="Other">
      <domain_participant name="Q"/>
    </application>
  </web_integration_service>
  <web_integration_service name="Empty"/>
</dds>
)";

// Defines Shapes a second time with other content, which shows whether two definitions are merged
// or the later one wins.
const char *const SHAPES_B = R"(<dds>
  <web_integration_service name="Shapes">
    <application name="Later"><domain_participant name="Z"/></application>
  </web_integration_service>
</dds>
)";

} // namespace

class CfgFileParserTest : public testsupport::TempDirTest {};

TEST_F(CfgFileParserTest, FilesEnterTheProfileListAndLaterElementsDecide)
{
    const auto a = tmp_.write_file("a.xml", SHAPES_A);
    const auto b = tmp_.write_file("b.xml", SHAPES_B);
    {
        CfgFileParser parser;
        parser.load_url_profile(a.string());
        ConfigurationMap only_a;
        parser.get_configurations(only_a);
        EXPECT_EQ(names(only_a["Shapes"]),
                  (std::vector<std::string>{"Shapes::App::P1", "Shapes::App::P2", "Shapes::Other::Q"}));
        // The count comes before the subscript, since operator[] would insert a missing Empty and
        // hide that it was absent.
        ASSERT_EQ(only_a.count("Empty"), 1u);
        EXPECT_TRUE(only_a["Empty"].empty());
        EXPECT_EQ(only_a["Shapes"].front().get_name(1), "App");

        parser.load_url_profile("file://" + b.string());
        EXPECT_EQ(url_profiles(), (std::vector<std::string>{"file://" + a.string(), "file://" + b.string()}));
        ConfigurationMap both;
        // An entry that was in the map beforehand must survive, as get_configurations adds to the
        // map without clearing it.
        both["Kept"] = {};
        parser.get_configurations(both);
        // The Shapes of b.xml replaces the one of a.xml as a whole: P1, P2 and Q are gone and Z
        // alone is left.
        EXPECT_EQ(names(both["Shapes"]), (std::vector<std::string>{"Shapes::Later::Z"}));
        EXPECT_EQ(both.count("Kept"), 1u);

        testing::internal::CaptureStdout();
        parser.print_configurations();
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "The following configurations are available:\n - Empty\n - Shapes\n   * Shapes::Later::Z\n");
    }
    EXPECT_TRUE(url_profiles().empty());
}

TEST_F(CfgFileParserTest, EntriesOfOtherCodeSurviveTheLoader)
{
    const auto a = tmp_.write_file("a.xml", SHAPES_A);
    const auto foreign = tmp_.write_file("foreign.xml", "<dds><qos_library name=\"L\"/></dds>\n");
    set_url_profiles({"file://" + foreign.string()});
    {
        CfgFileParser parser;
        parser.load_url_profile(a.string());
        ConfigurationMap map;
        parser.get_configurations(map);
        // Shapes and Empty both come from a.xml; the foreign file is read as well but defines no
        // configuration.
        EXPECT_EQ(map.size(), 2u);
        EXPECT_EQ(url_profiles().size(), 2u);
    }
    EXPECT_EQ(url_profiles(), (std::vector<std::string>{"file://" + foreign.string()}));
    // The factory outlives this test and the parser leaves entries it did not add, so the test has
    // to remove its own.
    set_url_profiles({});
}

TEST_F(CfgFileParserTest, FilesThatBreakTheDefinitionAreRefused)
{
    tamsel_test::LogCollector log;
    const std::vector<std::string> bad = {
        "<dds><web_integration_service/></dds>",                               // name missing
        "<dds><web_integration_service name=\"a b\"/></dds>",                  // not a name token
        "<dds><web_integration_service name=\"x\"><application name=\"a\"/></web_integration_service></dds>",
        "<dds><web_integration_service name=\"x\"><bogus/></web_integration_service></dds>",
        "<!DOCTYPE dds [<!ENTITY e \"x\">]><dds><web_integration_service name=\"&e;\"/></dds>",
    };
    for (std::size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(bad[i]);
        const auto path = tmp_.write_file("bad" + std::to_string(i) + ".xml", bad[i]);
        // A new parser for each file takes the refused file off the list when it is destroyed;
        // otherwise a later round could throw because of an earlier file.
        CfgFileParser parser;
        // Loading is not expected to throw, so the refusal has to come from get_configurations.
        parser.load_url_profile(path.string());
        ConfigurationMap map;
        EXPECT_THROW(parser.get_configurations(map), qel::tamsel::Exception);
    }
}
