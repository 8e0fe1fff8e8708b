// The "read_sample_seq" document of REST reads and websocket pushes: the exact text of sample
// information and data in each form, which clients parse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dds_wrapper/DataReader.hpp"
#include "vesk/dds/sample_print.h"
#include "vesk/xml/xml_types.h"

namespace {

using qel::tamsel::wrapper::ReadProperties;
using qel::tamsel::wrapper::SampleDocument;

// Doc has one member of each shape that prints differently: integer, string, unbounded sequence,
// enumeration, nested struct and floating point. The enumerators carry no values, so they count
// from 0: RED is 0 and GREEN is 1. Members print in the order declared here, so moving one breaks
// the excerpts and adding one changes the lengths too.
const char *const TYPES = R"(<dds><types>
  <enum name="Color"><enumerator name="RED"/><enumerator name="GREEN"/></enum>
  <struct name="Inner"><member name="v" type="int32"/></struct>
  <struct name="Doc">
    <member name="id" type="int32"/>
    <member name="text" type="string"/>
    <member name="bytes" type="uint8" sequenceMaxLength="-1"/>
    <member name="c" type="nonBasic" nonBasicTypeName="Color"/>
    <member name="inner" type="nonBasic" nonBasicTypeName="Inner"/>
    <member name="d" type="float64"/>
  </struct>
</types></dds>)";

// Owns one data sample and two sample infos. SetUp fills them, document() prints them through
// callbacks that reach back into the fixture, and TearDown releases what was allocated. The two
// infos differ only in valid_data and instance_state, so one document shows a sample with data
// next to one without.
class SampleDocumentTest : public testing::Test {
protected:
    // A failed ASSERT leaves SetUp at once; gtest then skips the test body but still runs
    // TearDown. The pointers need their null initializers for that case, because TearDown reads
    // them even when they were not assigned.
    void SetUp() override
    {
        parser_ = DDS_XMLParser_new();
        // The call takes an array of strings and its length, so the address of TYPES passes the
        // single string as an array of one.
        root_ = DDS_XMLParser_parse_string_array(parser_, nullptr, &TYPES, 1, nullptr, 0, nullptr);
        ASSERT_NE(root_, nullptr);
        sample_ = DDS_DynamicData_new(DDS_XMLParser_lookup_type_code(root_, "Doc"), nullptr);
        ASSERT_NE(sample_, nullptr);
        DDS_DynamicData_set_long(sample_, "id", 0, -7);
        // Each special character tests one escaping rule. JSON puts a backslash before the quotes
        // and leaves <&> alone, while XML turns quotes, angle brackets and ampersand into
        // entities. The %s has to come out unchanged, which it would not if the text were ever
        // used as a printf format.
        DDS_DynamicData_set_string(sample_, "text", 0, "a \"q\" <&> %s");
        // The ends of the octet range and 127: the last byte has to print as 255, where a signed
        // reading of it would give -1.
        const DDS_Octet bytes[3] = {0, 127, 255};
        ASSERT_EQ(DDS_DynamicData_set_octet_array(sample_, "bytes", 0, 3, bytes), DDS_RETCODE_OK);
        // An enumeration is set through its integer value, and 1 has to print as the name GREEN.
        // The member inner is not set at all and is expected with its default, v equal to 0.
        DDS_DynamicData_set_long(sample_, "c", 0, 1);
        DDS_DynamicData_set_double(sample_, "d", 0, 0.5);

        for (DDS_SampleInfo &info : infos_) {
            // Must come before the assignments. Fields not assigned below keep their initial
            // values, and the excerpts check those too: an all-zero publication_handle, generation
            // counts of 0, and a reception_sequence_number of high -1 and low 4294967295.
            DDS_SampleInfo_initialize(&info);
            info.sample_state = DDS_NOT_READ_SAMPLE_STATE;
            info.view_state = DDS_NEW_VIEW_STATE;
            info.instance_state = DDS_ALIVE_INSTANCE_STATE;
            info.source_timestamp = {1700000000, 5};
            info.reception_timestamp = {1700000001, 6};
            for (int i = 0; i < 16; ++i) {
                info.instance_handle.keyHash.value[i] = static_cast<DDS_Octet>(i);
                // Repeats 200, 201, 202 and ends on 200, since 15 % 3 is 0. The pattern differs
                // from the 0 to 15 of the instance handle, so a mix-up of the two arrays shows in
                // the text.
                info.source_guid.value[i] = static_cast<DDS_Octet>(200 + i % 3);
            }
            info.publication_sequence_number = {0, 42};
            info.sample_rank = 3;
            info.flag = 9;
        }
        infos_[0].valid_data = DDS_BOOLEAN_TRUE;
        // The second sample has an info but no data. Its data element is still written, as {} in
        // JSON and as <data></data> in XML, even in the pretty forms.
        infos_[1].valid_data = DDS_BOOLEAN_FALSE;
        infos_[1].instance_state = DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE;
    }
    void TearDown() override
    {
        // Released in the reverse order of creation: the sample was made from a type code looked
        // up in the parsed tree, and the tree came from the parser.
        DDS_DynamicData_delete(sample_);
        DDS_XMLParser_free_dom(parser_, root_);
        DDS_XMLParser_delete(parser_);
    }

    // The document in a form; `own_callbacks` replaces the format's element callbacks by ones
    // that count their calls and then do what the standard ones do.
    std::string document(DDS_PrintFormatKind kind, bool pretty, DDS_Long indentation, bool own_callbacks = false)
    {
        ReadProperties properties;
        properties.sample_format = kind;
        properties.pretty_print = pretty;
        // Has to follow the two assignments above, because print_format is derived from the form
        // and the pretty flag and is what the rest of the method uses.
        properties.set_print_format();
        if (own_callbacks) {
            // The replacements are stored as plain function pointers, so their lambdas cannot
            // capture anything. The standard callbacks are therefore kept in static members, and
            // must be saved before the fields are overwritten, or each replacement would end up
            // calling itself.
            standard_begin_ = properties.print_format.begin_element;
            standard_end_ = properties.print_format.end_element;
            properties.print_format.begin_element = [](const DDS_PrintFormat *f, DDS_PrintWriteFn w, void *out,
                                                       const char *name, DDS_Long indent) {
                ++callback_calls_;
                return standard_begin_(f, w, out, name, indent);
            };
            properties.print_format.end_element = [](const DDS_PrintFormat *f, DDS_PrintWriteFn w, void *out,
                                                     const char *name, DDS_Long indent) {
                ++callback_calls_;
                return standard_end_(f, w, out, name, indent);
            };
        }
        // Describes a document of two samples. The callbacks print the info of a sample, print its
        // data, and tell whether it has data. The data callback can ignore its index because only
        // sample 0 is valid; for sample 1 the last callback returns false and the data stays
        // empty.
        const SampleDocument doc{
            properties.print_format, indentation, 2,
            [this](DDS_Long i, const DDS_PrintFormat &f, QELXMLSaveContext *c) {
                return DDS_SampleInfoFormatter_print(&infos_[i], &f, c) == DDS_RETCODE_OK;
            },
            [this](DDS_Long, const DDS_PrintFormat &f, QELXMLSaveContext *c) {
                return DDS_DynamicDataFormatter_print(sample_, &f, c) == DDS_RETCODE_OK;
            },
            [this](DDS_Long i) { return infos_[i].valid_data != 0; }};
        // Too small at first: the length counts the whole text, which is then printed again.
        std::string text(16, '\0');
        // For the compact JSON form the first pass has room for 16 bytes but reports a length of
        // 2827, so the string grows to 2828. The second pass then fits, since 2827 + 1 <= 2828,
        // and the string is cut to 2827 characters.
        for (int pass = 0; pass < 2; ++pass) {
            // A fresh context for each pass, so the length counts from the start again and refers
            // to the current buffer, which assign() may have moved.
            QELXMLSaveContext context = QELXMLSaveContext_INITIALIZER;
            context.buffer = text.data();
            context.capacity = static_cast<DDS_UnsignedLong>(text.size());
            QELXMLSaveContext_initialize(&context);
            doc.write(&context);
            // The extra one is room for the terminating null, which resize() then cuts off so that
            // size() is the length of the text alone.
            if (context.length + 1 <= text.size()) {
                text.resize(context.length);
                break;
            }
            text.assign(context.length + 1, '\0');
        }
        return text;
    }

    static inline decltype(DDS_PrintFormat::begin_element) standard_begin_ = nullptr;
    static inline decltype(DDS_PrintFormat::end_element) standard_end_ = nullptr;
    // Not reset by document(), so a caller that wants the count of one document sets it to 0
    // first. It includes the calls of both passes.
    static inline int callback_calls_ = 0;
    DDS_XMLParser *parser_ = nullptr;
    DDS_XMLObject *root_ = nullptr;
    DDS_DynamicData *sample_ = nullptr;
    DDS_SampleInfo infos_[2];
};

// Each form: the excerpts in order, and the whole length (a character more or less anywhere
// breaks clients that parse the text).
TEST_F(SampleDocumentTest, FormsAreExact)
{
    const struct {
        DDS_PrintFormatKind kind;
        bool pretty;
        // The compact forms get 3 and 2 here, yet their excerpts hold no line breaks or leading
        // spaces: the indentation must not show unless the form is pretty.
        DDS_Long indentation;
        std::size_t length;
        std::vector<std::string> excerpts;
    } cases[] = {
        {DDS_JSON_PRINT_FORMAT,
         false,
         3,
         2827,
         {R"({"sample":[{"read_sample_info":{"sample_state":"NOT_READ","view_state":"NEW","instance_state":"ALIVE",)"
          R"("source_timestamp":{"sec":1700000000,"nanosec":5},"instance_handle":{"value":[0,1,2,3,4,5,6,7,8,9,10,)"
          R"(11,12,13,14,15]},"publication_handle":{"value":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]},)"
          R"("disposed_generation_count":0,"no_writers_generation_count":0,"sample_rank":3,"generation_rank":0,)"
          R"("absolute_generation_rank":0,"valid_data":true,"reception_timestamp":{"sec":1700000001,"nanosec":6},)"
          R"("publication_sequence_number":{"high":0,"low":42},"reception_sequence_number":{"high":-1,"low":4294967295},)",
          R"("flag":9,"source_guid":{"value":[200,201,202,200,201,202,200,201,202,200,201,202,200,201,202,200]},)",
          R"("topic_query_guid":{"value":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}},"data":{"id":-7,"text":"a \"q\" <&> %s",)"
          R"("bytes":[0,127,255],"c":"GREEN","inner":{"v":0},"d":0.5}},{"read_sample_info":)",
          R"("instance_state":"NOT_ALIVE_DISPOSED")", R"("valid_data":false,)",
          R"([0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}},"data":{}}]})"}},
        {DDS_XML_PRINT_FORMAT,
         false,
         2,
         7829,
         {"<read_sample_seq><sample><read_sample_info><sample_state>NOT_READ</sample_state><view_state>NEW</view_state>"
          "<instance_state>ALIVE</instance_state><source_timestamp><sec>1700000000</sec><nanosec>5</nanosec>"
          "</source_timestamp><instance_handle><value><item>0</item><item>1</item>",
          "<item>15</item></value></instance_handle>",
          "<reception_sequence_number><high>-1</high><low>4294967295</low></reception_sequence_number>",
          "<flag>9</flag><source_guid><value><item>200</item><item>201</item>",
          "</topic_query_guid></read_sample_info><data><id>-7</id><text>a &quot;q&quot; &lt;&amp;&gt; %s</text>"
          "<bytes><item>0</item><item>127</item><item>255</item></bytes><c>GREEN</c><inner><v>0</v></inner>"
          "<d>0.5</d></data></sample><sample>",
          "</read_sample_info><data></data></sample></read_sample_seq>"}},
        {DDS_JSON_PRINT_FORMAT,
         true,
         0,
         4391,
         {"{\n  \"sample\": [\n    {\n      \"read_sample_info\": {\n        \"sample_state\": \"NOT_READ\",\n",
          "        \"source_timestamp\": {\n          \"sec\": 1700000000,\n          \"nanosec\": 5\n        },\n"
          "        \"instance_handle\": {\n          \"value\": [0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]\n        },\n",
          "        \"topic_query_guid\": {\n          \"value\": [0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]\n        }\n      },\n"
          "      \"data\": {\n        \"id\": -7,\n        \"text\": \"a \\\"q\\\" <&> %s\",\n        \"bytes\": [\n"
          "          0,\n          127,\n          255\n        ],\n        \"c\": \"GREEN\",\n        \"inner\": {\n"
          "          \"v\": 0\n        },\n        \"d\": 0.5\n      }\n    },\n    {\n",
          "      },\n      \"data\": {}\n    }\n  ]\n}"}},
        {DDS_XML_PRINT_FORMAT,
         true,
         0,
         12301,
         {"<read_sample_seq>\n  <sample>\n    <read_sample_info>\n      <sample_state>NOT_READ</sample_state>\n",
          "      <instance_handle>\n        <value>\n          <item>0</item>\n          <item>1</item>\n",
          "          <item>15</item>\n        </value>\n      </instance_handle>\n",
          "      <reception_sequence_number>\n        <high>-1</high>\n        <low>4294967295</low>\n"
          "      </reception_sequence_number>\n",
          "        </value>\n      </topic_query_guid>\n    </read_sample_info>\n    <data>\n      <id>-7</id>\n"
          "      <text>a &quot;q&quot; &lt;&amp;&gt; %s</text>\n      <bytes>\n        <item>0</item>\n"
          "        <item>127</item>\n        <item>255</item>\n      </bytes>\n      <c>GREEN</c>\n      <inner>\n"
          "        <v>0</v>\n      </inner>\n      <d>0.5</d>\n    </data>\n  </sample>\n",
          "    </read_sample_info>\n    <data></data>\n  </sample>\n</read_sample_seq>"}},
    };
    for (const auto &c : cases) {
        const std::string text = document(c.kind, c.pretty, c.indentation);
        SCOPED_TRACE(std::string(c.kind == DDS_JSON_PRINT_FORMAT ? "JSON" : "XML") + (c.pretty ? " pretty" : ""));
        EXPECT_EQ(text.size(), c.length) << text;
        std::size_t at = 0;
        for (const std::string &excerpt : c.excerpts) {
            // The search resumes behind the previous excerpt, so the excerpts must appear in the
            // listed order without overlapping. Text between them is checked only through the
            // total length.
            const std::size_t found = text.find(excerpt, at);
            ASSERT_NE(found, std::string::npos) << "missing after " << at << ": " << excerpt << "\nin\n" << text;
            at = found + excerpt.size();
        }
        // A format with element callbacks of its own has them called, in order with the rest.
        callback_calls_ = 0;
        // The plain document printed above is the reference: routing the elements through the
        // counting callbacks must not change a character. The count then proves that they really
        // ran, since equal text alone would also result if they were ignored.
        EXPECT_EQ(document(c.kind, c.pretty, c.indentation, true), text);
        EXPECT_GT(callback_calls_, 100);
    }
}

} // namespace
