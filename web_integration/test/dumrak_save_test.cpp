/*
 * Loads a small configuration from a temporary file and checks that groups of its elements are
 * written back as XML under a chosen list tag. The save calls are not handed the parser, so they
 * depend on the load having been done first. The cases cover output that outgrows the buffer's
 * inline storage, output that fits in it, elements with their content, and an unknown parent name.
 */
#include <gtest/gtest.h>

#include <string>

#include "dds_wrapper/Dumrak.hpp"
#include "service/CfgFileParser.hpp"
#include "testsupport/testsupport.h"
#include "utils/Exception.hpp"

using qel::tamsel::CfgFileParser;
using qel::tamsel::Exception;
using qel::tamsel::StringBuffer;
using qel::tamsel::wrapper::Dumrak;

class DumrakSaveTest : public testsupport::TempDirTest {};

TEST_F(DumrakSaveTest, GroupsOfElementsAreWrittenAndTheBufferGrowsOnce)
{
    std::string participants;
    std::string expected = "<domain_participant_list>";
    for (int i = 0; i < 30; ++i) {
        const std::string name = "participant_with_a_rather_long_name_" + std::to_string(i);
        participants += "<domain_participant name=\"" + name + "\"/>";
        expected += "<domain_participant name=\"" + name + "\"/>";
    }
    // The escaped quote and < must come out escaped again; written raw, they would break the
    // attribute.
    participants += "<domain_participant name=\"q&quot;&lt;x\"/>";
    expected += "<domain_participant name=\"q&quot;&lt;x\"/></domain_participant_list>";
    const auto file = tmp_.write_file(
        "a.xml", "<dds><web_integration_service name=\"cfg\"><application name=\"app\">" + participants +
                     "</application></web_integration_service></dds>");
    CfgFileParser parser;
    parser.load_url_profile(file.string());

    StringBuffer buffer;
    Dumrak::save_xml_elements_group(buffer, 2, "domain_participant_list", "domain_participant", "cfg::app");
    EXPECT_EQ(std::string(buffer.c_str()), expected);
    // Thirty tags of at least 66 characters each guarantee that the text needs more than the
    // inline storage.
    ASSERT_GT(expected.size(), 1000u);
    // The capacity is exactly the text plus its terminator, so the buffer was sized to the need
    // and not by doubling.
    EXPECT_EQ(buffer.capacity(), expected.size() + 1);

    StringBuffer small;
    Dumrak::save_xml_elements_group(small, 2, "application_list", "application", "cfg");
    EXPECT_STREQ(small.c_str(), "<application_list><application name=\"app\"/></application_list>");
    EXPECT_TRUE(small.is_inline());

    // With 0 the elements are written with their content, whereas 2 gave the application above as
    // an empty tag although it holds participants.
    StringBuffer whole;
    Dumrak::save_xml_elements_group(whole, 0, "configurations", "web_integration_service");
    const std::string text = whole.c_str();
    EXPECT_EQ(text.rfind("<configurations>", 0), 0u) << text;
    EXPECT_NE(text.find("<web_integration_service name=\"cfg\">"), std::string::npos) << text;
    EXPECT_NE(text.find("participant_with_a_rather_long_name_29"), std::string::npos);

    // A parent name that resolves to nothing raises an exception rather than writing an empty
    // list.
    try {
        Dumrak::save_xml_elements_group(small, 2, "x", "y", "cfg::missing");
        FAIL() << "saved";
    } catch (const Exception &e) {
        EXPECT_EQ(e.code(), qel::tamsel::DDS_ERROR);
        EXPECT_STREQ(e.what(), "Error parsing internal XML DOM");
    }
}
