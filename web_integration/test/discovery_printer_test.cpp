// Discovery samples printed member by member: texts that remote peers announce come out escaped
// for XML and JSON, enumerations as their names (empty for unlisted values) or numbers, null
// property entries skipped, and every JSON form parses.
#include <gtest/gtest.h>

#include <json-parser/json.h>

#include <string>
#include <vector>

#include "dds_wrapper/BuiltinDataReader.hpp"
#include "dds_wrapper/Dumrak.hpp"
#include "utils/Exception.hpp"
#include "utils/JsonDocument.hpp"
#include "vesk/core/string_util.h"

namespace {

using qel::tamsel::StringBuffer;
using qel::tamsel::wrapper::Dumrak;
using qel::tamsel::wrapper::ReadProperties;
using qel::tamsel::wrapper::utils::DiscoveryPrinter;

// Prints one record into a growing buffer and returns the text. The printer is built inside the
// callback, so each call of the callback starts with a fresh printer bound to the context it was
// handed. With enums_as_integers a labelled value such as RELIABLE comes out as 1 instead of its
// name.
template <typename Record>
std::string print(const Record &record, const char *format, bool enums_as_integers = false)
{
    ReadProperties properties;
    properties.set_sample_format(format);
    // The setters take their values as text, the switch included, so the bool is turned into a
    // word first.
    properties.set_enums_as_integers(enums_as_integers ? "true" : "false");
    StringBuffer buffer;
    Dumrak::save_growing(buffer, "test", [&](QELXMLSaveContext *context) {
        DiscoveryPrinter printer(properties.print_format, context);
        printer.print(record);
    });
    // The conversion to std::string copies the characters, which is needed because the buffer dies
    // with this function.
    return buffer.c_str();
}

// Returns void because the ASSERT macros leave a function with a plain return. A failure here ends
// only this helper, so the caller goes on with its next statement.
void set_strings(DDS_StringSeq &seq, const std::vector<const char *> &texts)
{
    // Length and maximum are the same number: two texts give a sequence of exactly two elements,
    // and indexes 0 and 1 become valid for the loop.
    ASSERT_TRUE(DDS_StringSeq_ensure_length(&seq, static_cast<DDS_Long>(texts.size()),
                                            static_cast<DDS_Long>(texts.size())));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // the new elements hold empty strings of their own: replaced, not overwritten
        ASSERT_NE(DDS_String_replace(DDS_StringSeq_get_reference(&seq, static_cast<DDS_Long>(i)), texts[i]), nullptr);
    }
}

// A publication as a remote peer could announce it: markup and quotes in its names, a partition
// and a property value with a line break, an entry without a name, an acknowledgment kind that
// has no label.
class DiscoveryPrinterTest : public testing::Test {
protected:
    // Each record is initialized before its members are set, because initialize would overwrite
    // anything stored earlier. Strings are handed over as DDS_String_dup copies rather than
    // literals, since the records are finalized in TearDown.
    void SetUp() override
    {
        DDS_PublicationBuiltinTopicData_initialize(&publication_);
        // One name carries the characters on which the two forms differ: JSON has to escape the
        // quote and leaves < and & alone, XML text does the reverse.
        publication_.topic_name = DDS_String_dup("a\"<&b");
        publication_.type_name = DDS_String_dup("T");
        publication_.publication_name.name = DDS_String_dup("w<1>");
        set_strings(publication_.partition.name, {"p\"<&", "q"});
        // Two entries are made but only the one at index 1 is filled. The printed list must then
        // open directly with entry n, with no comma or empty item left by entry 0.
        ASSERT_TRUE(DDS_PropertySeq_ensure_length(&publication_.property.value, 2, 2));
        DDS_Property_t *named = DDS_PropertySeq_get_reference(&publication_.property.value, 1);
        named->name = DDS_String_dup("n");
        // The line break tells the forms apart: JSON must write it as a backslash and an n, while
        // XML keeps the raw character inside the element.
        named->value = DDS_String_dup("v\n");
        named->propagate = DDS_BOOLEAN_TRUE;
        publication_.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        // This kind has no label in the printer, so the expected text is an empty string in JSON
        // and an empty element in XML; the member itself is still written.
        publication_.reliability.acknowledgment_kind = DDS_APPLICATION_ORDERED_ACKNOWLEDGMENT_MODE;

        DDS_ParticipantBuiltinTopicData_initialize(&participant_);
        ASSERT_TRUE(DDS_LocatorSeq_ensure_length(&participant_.default_unicast_locators, 2, 2));
        const unsigned char addresses[2][4] = {{127, 0, 0, 1}, {10, 0, 0, 2}};
        for (DDS_Long i = 0; i < 2; ++i) {
            DDS_Locator_t *locator = DDS_LocatorSeq_get_reference(&participant_.default_unicast_locators, i);
            locator->kind = 1;
            locator->port = 7410 + static_cast<DDS_UnsignedLong>(i);
            // A locator address has 16 bytes and an IPv4 address sits in the last four, so the
            // copy fills bytes 12 to 15. Written at the front, the bytes would not print as
            // 127.0.0.1.
            std::copy(addresses[i], addresses[i] + 4, locator->address + 12);
        }

        DDS_SubscriptionBuiltinTopicData_initialize(&subscription_);
        subscription_.content_filter_property.filter_expression = DDS_String_dup("x > %0");
        // The second parameter holds a quote, so escaping is checked for strings inside a sequence
        // as well as for plain members.
        set_strings(subscription_.content_filter_property.expression_parameters, {"1", "x\"y"});
    }
    // Runs after each test, and also when an ASSERT has ended SetUp early; all three records are
    // finalized in either case.
    void TearDown() override
    {
        DDS_PublicationBuiltinTopicData_finalize(&publication_);
        DDS_ParticipantBuiltinTopicData_finalize(&participant_);
        DDS_SubscriptionBuiltinTopicData_finalize(&subscription_);
    }

    // The braces zero the records. If SetUp stops at its first ASSERT, participant_ and
    // subscription_ have not been initialized yet, and TearDown then meets zeroed memory rather
    // than indeterminate values.
    DDS_PublicationBuiltinTopicData publication_{};
    DDS_ParticipantBuiltinTopicData participant_{};
    DDS_SubscriptionBuiltinTopicData subscription_{};
};

// Looks for fragments instead of comparing whole outputs, so a case depends only on the members it
// names and keeps passing when unrelated members change.
TEST_F(DiscoveryPrinterTest, PrintsEscapedMembersInBothForms)
{
    struct Case {
        std::string printed;
        std::string fragment;
    };
    // Each fragment spans a whole member with its neighbouring punctuation, so a missing comma,
    // bracket or closing tag also fails. For example, the topic name a"<&b must appear as a\"<&b
    // in JSON and as a"&lt;&amp;b in XML. The data_tags case covers an empty sequence, which must
    // print as [] and not vanish.
    const std::vector<Case> cases = {
        {print(publication_, "json"), "\"topic_name\":\"a\\\"<&b\",\"type_name\":\"T\""},
        {print(publication_, "xml"), "<topic_name>a\"&lt;&amp;b</topic_name><type_name>T</type_name>"},
        {print(publication_, "json"), "\"partition\":{\"name\":[\"p\\\"<&\",\"q\"]}"},
        {print(publication_, "xml"), "<partition><name><item>p\"&lt;&amp;</item><item>q</item></name></partition>"},
        {print(publication_, "json"), "\"property\":{\"value\":[{\"name\":\"n\",\"value\":\"v\\n\",\"propagate\":true}]}"},
        {print(publication_, "xml"),
         "<property><value><item><name>n</name><value>v\n</value><propagate>true</propagate></item></value>"
         "</property>"},
        {print(publication_, "json"), "\"kind\":\"RELIABLE\",\"max_blocking_time\":{\"sec\":0,\"nanosec\":0},"
                                      "\"acknowledgment_kind\":\"\"}"},
        {print(publication_, "xml"), "<acknowledgment_kind></acknowledgment_kind>"},
        {print(publication_, "json", true), "\"reliability\":{\"kind\":1,"},
        {print(publication_, "json"), "\"publication_name\":{\"name\":\"w<1>\",\"role_name\":\"\"}"},
        {print(publication_, "xml"), "<publication_name><name>w&lt;1&gt;</name><role_name></role_name>"},
        {print(publication_, "json"), "\"data_tags\":{\"tags\":[]}"},
        {print(participant_, "json"),
         "\"default_unicast_locators\":[{\"kind\":\"IPv4\",\"port\":7410,\"address\":\"127.0.0.1\"},"
         "{\"kind\":\"IPv4\",\"port\":7411,\"address\":\"10.0.0.2\"}]"},
        {print(participant_, "xml"),
         "<default_unicast_locators><item><kind>IPv4</kind><port>7410</port><address>127.0.0.1</address></item>"},
        {print(subscription_, "json"),
         "\"filter_expression\":\"x > %0\",\"expression_parameters\":[\"1\",\"x\\\"y\"]}"},
        {print(subscription_, "xml"), "<expression_parameters><item>1</item><item>x\"y</item></expression_parameters>"},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch; the message shows
    // the wanted fragment and the full text it was sought in.
    for (const Case &c : cases) {
        EXPECT_NE(c.printed.find(c.fragment), std::string::npos) << c.fragment << "\nin " << c.printed;
    }
}

// Parses the complete JSON of each record, which catches broken syntax that the fragment search
// would miss, and pins the number, names and order of the top-level members.
TEST_F(DiscoveryPrinterTest, JsonFormsParseWithTheMembersInOrder)
{
    // The lists are exhaustive: a member added to, removed from or moved in the printer needs the
    // same change here. Nested members such as those below reliability are not listed.
    const std::vector<std::pair<std::string, std::vector<const char *>>> cases = {
        {print(participant_, "json"), {"key", "user_data", "property", "rtps_protocol_version", "rtps_vendor_id",
                                       "dds_builtin_endpoints", "available_builtin_endpoints_ext",
                                       "default_unicast_locators", "product_version", "participant_name", "domain_id",
                                       "transport_info", "reachability_lease_duration"}},
        {print(publication_, "json"), {"key", "participant_key", "topic_name", "type_name", "durability",
                                       "durability_service", "deadline", "latency_budget", "liveliness",
                                       "reliability", "lifespan", "user_data", "ownership", "ownership_strength",
                                       "destination_order", "presentation", "partition", "topic_data", "group_data",
                                       "representation", "data_tags", "publisher_key", "property", "unicast_locators",
                                       "virtual_guid", "service", "rtps_protocol_version", "rtps_vendor_id",
                                       "product_version", "locator_filter", "disable_positive_acks",
                                       "publication_name"}},
        {print(subscription_, "json"), {"key", "participant_key", "topic_name", "type_name", "durability", "deadline",
                                        "latency_budget", "liveliness", "reliability", "ownership",
                                        "destination_order", "user_data", "time_based_filter", "presentation",
                                        "partition", "topic_data", "group_data", "type_consistency",
                                        "representation", "data_tags", "subscriber_key", "property",
                                        "unicast_locators", "multicast_locators", "content_filter_property",
                                        "virtual_guid", "service", "rtps_protocol_version", "rtps_vendor_id",
                                        "product_version", "disable_positive_acks", "subscription_name"}},
    };
    for (const auto &[printed, members] : cases) {
        // The printer writes the members without enclosing braces, so they are added here to make
        // one JSON object.
        const std::string object = "{" + printed + "}";
        // The document is declared inside the loop so that each parse starts from an empty one;
        // root points into it and must not be used beyond the iteration.
        qel::tamsel::json_document document;
        ASSERT_NO_THROW(document.parse(object.c_str(), object.size())) << object;
        const json_value *root = document.root();
        ASSERT_EQ(root->type, json_object);
        // Must stop the test on a mismatch, because the loop below indexes the parsed values up to
        // members.size() and would read past the end of a shorter object. It also rejects extra
        // members.
        ASSERT_EQ(root->u.object.length, members.size()) << object;
        for (std::size_t i = 0; i < members.size(); ++i) {
            // The parser keeps object members in source order, so comparing by index checks the
            // printed order too.
            EXPECT_STREQ(root->u.object.values[i].name, members[i]);
        }
    }
}

// No sample format is set here, so the expected tags also show that XML is the default.
TEST_F(DiscoveryPrinterTest, PrettyXmlIndentsNestedMembers)
{
    ReadProperties properties;
    properties.set_pretty_print("true");
    StringBuffer buffer;
    Dumrak::save_growing(buffer, "test", [&](QELXMLSaveContext *context) {
        // The format is copied so that the indent can be changed without touching the properties
        // object, which the callback captures by reference.
        DDS_PrintFormat format = properties.print_format;
        // One level is two spaces, so starting at level 1 puts key at two spaces, value at four
        // and item at six.
        format.initial_indent = 1;
        DiscoveryPrinter printer(format, context);
        printer.print(participant_);
    });
    const std::string printed = buffer.c_str();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. It also fixes that a line break comes before the first element.
    EXPECT_EQ(printed.rfind("\n  <key>\n    <value>\n      <item>0</item>", 0), 0u) << printed;
    // An empty value keeps both its tags on one line, while elements with children put the closing
    // tag on a line of its own at the opening tag's indent.
    EXPECT_NE(printed.find("\n    </value>\n  </key>\n  <user_data>\n    <value></value>\n  </user_data>"),
              std::string::npos)
        << printed;
}

} // namespace
