// The compiled-in texts: the DDS part of a service DTD (extended by a service element) and the
// QoS-profile definition schema.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vesk/core/log.h"
#include "vesk/xml/qos_profile.h"
#include "vesk/xml/resources.h"

namespace {

// The text becomes a std::string before buf goes out of scope, so callers hold their own copy.
std::string last_errors() {
    char buf[4096];
    return ADVLOGLogger_getLastErrorMessages(buf, sizeof buf);
}

// A service DTD: its entity first, the DDS part, then its own element.
std::vector<const char *> service_dtd() {
    // The entity has to come before the DDS part that refers to it, and in XML the first
    // declaration of an entity is the binding one. The leading bar lets the text continue a list
    // of alternatives.
    std::vector<const char *> dtd{"<!ENTITY % dds.services \"| my_service\">"};
    for (int i = 0; i < QELXML_DDS_PROFILES_DTD_COUNT; ++i) {
        dtd.push_back(QELXML_DDS_PROFILES_DTD[i]);
    }
    dtd.push_back("<!ELEMENT my_service (publisher_qos | setting)*><!ATTLIST my_service name CDATA #REQUIRED>"
                  "<!ELEMENT setting (#PCDATA)>");
    return dtd;
}

// Owns a parser and the tree it produced. The tree is released before the parser because free_dom
// still needs the parser. After a failed parse, root is null and is passed on as such.
struct Parsed {
    DDS_XMLParser *parser = DDS_XMLParser_new();
    DDS_XMLObject *root = nullptr;
    ~Parsed() {
        DDS_XMLParser_free_dom(parser, root);
        DDS_XMLParser_delete(parser);
    }
    // Call it once per object, because root is overwritten without releasing an earlier tree. The
    // dtd vector lives until the parser returns.
    bool parse(const char *text) {
        std::vector<const char *> dtd = service_dtd();
        const char *strings[] = {text};
        root = DDS_XMLParser_parse_string_array(parser, nullptr, strings, 1, dtd.data(),
                                                static_cast<DDS_UnsignedLong>(dtd.size()), nullptr);
        return root != nullptr;
    }
};

const char *kQosLibrary = "<qos_library name=\"L\"><qos_profile name=\"P\"><datawriter_qos><history>"
                          "<depth>3</depth></history></datawriter_qos></qos_profile></qos_library>";

TEST(DdsProfilesDtd, ChecksServiceElementsAndLeavesQosContentsToTheQosParser) {
    // The rejected texts cover an undeclared child, a missing required name, an undeclared
    // attribute, a bare library and a service that the entity does not list. For these, error is a
    // fragment expected in the log; for valid texts it is null.
    struct Case {
        std::string text;
        bool valid;
        const char *error;
    } cases[] = {
        {std::string("<dds version=\"7.7.0\">") + kQosLibrary +
             "<my_service name=\"s\"><setting>1</setting><publisher_qos><partition><name>"
             "<element>A</element></name></partition></publisher_qos></my_service></dds>",
         true, nullptr},
        {"<dds><types><struct name=\"T\"><member name=\"m\" type=\"long\"/></struct></types>"
         "<distributed_logger><enabled>true</enabled></distributed_logger></dds>",
         true, nullptr},
        {"<dds>\n<my_service name=\"s\">\n<bogus/></my_service></dds>", false, "element <bogus>"},
        {"<dds><my_service/></dds>", false, "element <my_service>"},
        {"<dds>\n<my_service name=\"s\"><publisher_qos colour=\"red\"/></my_service></dds>", false,
         "element <publisher_qos>"},
        {"<dds><qos_library/></dds>", false, "element <qos_library>"},
        {"<dds><unknown_service/></dds>", false, "element <unknown_service>"},
    };
    for (const Case &c : cases) {
        // Emptying the queue for each case keeps a message from an earlier document from
        // satisfying this one's search.
        ADVLOGLogger_emptyMessageInfoQueue();
        Parsed p;
        EXPECT_EQ(p.parse(c.text.c_str()), c.valid) << c.text;
        if (c.error != nullptr) {
            EXPECT_NE(last_errors().find(c.error), std::string::npos) << c.text << "\n" << last_errors();
        }
    }
}

TEST(DdsProfilesDtd, TheVersionDefaultsTo770) {
    std::string dtd;
    for (int i = 0; i < QELXML_DDS_PROFILES_DTD_COUNT; ++i) {
        // The pieces are joined before the search, so the match does not depend on where the text
        // is split.
        dtd += QELXML_DDS_PROFILES_DTD[i];
    }
    EXPECT_NE(dtd.find("version CDATA \"7.7.0\""), std::string::npos);
}

// Once registered, the platform's schema checks what the DTD leaves open inside libraries.
TEST(QosProfilesDefinitions, RegisteredSchemaValidatesLibrariesBehindTheDtd) {
    ASSERT_TRUE(QELXMLUTILSGlobals_initialize());
    // Registration follows initialize, and it applies to parsers created afterwards, without any
    // further argument to them.
    ASSERT_TRUE(QELXMLUTILSGlobals_registerQosProfilesDefinitions());
    {
        // The inner block destroys both parsers and their trees before the globals are finalized.
        Parsed good;
        EXPECT_TRUE(good.parse((std::string("<dds>") + kQosLibrary + "</dds>").c_str())) << last_errors();
        Parsed bad;
        ADVLOGLogger_emptyMessageInfoQueue();
        // The DTD alone does not look into the writer's QoS, so it is the registered schema that
        // has to refuse the unknown policy and name it.
        EXPECT_FALSE(bad.parse("<dds><qos_library name=\"L\"><qos_profile name=\"P\"><datawriter_qos>"
                               "<no_such_policy/></datawriter_qos></qos_profile></qos_library></dds>"));
        EXPECT_NE(last_errors().find("no_such_policy"), std::string::npos) << last_errors();
    }
    // This test has no fixture, so it undoes its own initialize here.
    QELXMLUTILSGlobals_finalize();
}

} // namespace
