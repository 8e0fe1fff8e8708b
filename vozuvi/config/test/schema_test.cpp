// The compiled-in routing schema and QoS stylesheet, checked with libxml2 and libxslt directly:
// the embedded pieces compile, a configuration with every element validates, misspelt and
// excluded elements are rejected with their line, and the update types only take settings.
#include <gtest/gtest.h>

#include <libexslt/exslt.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlschemas.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltutils.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "vozuvi/config/xml_texts.h"

namespace {

// The embedded texts come as arrays of string pieces with a separate count. Joining puts nothing
// between the pieces, so a text may be split at any character, even inside a tag. A count of 0
// gives an empty string.
std::string joinPieces(const char *const *pieces, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += pieces[i];
    }
    return text;
}

// The stream state is not checked, so a file that cannot be opened gives an empty string.
// validate() then reports the empty text as "not well-formed", which is how a wrong data directory
// shows up in the tests.
std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::string dataFile(const char *name)
{
    return readFile(std::string(VOZUVI_CONFIG_TEST_DATA_DIR) + "/" + name);
}

// Resolves the "definitions/..." includes to the embedded texts, as the platform's named
// resources do.
xmlExternalEntityLoader g_defaultLoader = nullptr;

// Matches on the last path component alone, so "definitions/x.xsd" and a plain "x.xsd" find the
// same resource whatever base path libxml2 has put in front. Any other URL goes to
// g_defaultLoader, which must therefore be saved before this function is installed as the loader.
xmlParserInputPtr resourceLoader(const char *url, const char *id, xmlParserCtxtPtr ctxt)
{
    if (url != nullptr) {
        const char *slash = std::strrchr(url, '/');
        const char *base = slash != nullptr ? slash + 1 : url;
        for (const VOZUVIXmlSchemaResource *r = VOZUVI_XML_SUPPORT_DEFINITION_RESOURCES; r->name != nullptr; ++r) {
            // The +1 after strrchr needs a slash in every resource name. EmbeddedPiecesCompile
            // checks the "definitions/" prefix that provides it.
            if (std::strcmp(std::strrchr(r->name, '/') + 1, base) == 0) {
                // The input stream may go on reading from the string's own buffer after this
                // function has returned, so the joined text is kept for the life of the thread.
                // The unique_ptr keeps each string at a fixed address while the vector grows;
                // strings held by value would be moved.
                static thread_local std::vector<std::unique_ptr<std::string>> keep;
                keep.push_back(std::make_unique<std::string>(joinPieces(r->pieces, r->count)));
                xmlParserInputPtr input = xmlNewStringInputStream(ctxt, (const xmlChar *)keep.back()->c_str());
                if (input != nullptr) {
                    // libxml2 frees the filename together with the input, so it has to be an
                    // xmlStrdup copy and not r->name itself. With it set, parser messages can name
                    // the resource.
                    input->filename = (const char *)xmlStrdup((const xmlChar *)r->name);
                }
                return input;
            }
        }
    }
    return g_defaultLoader(url, id, ctxt);
}

struct ValidationError {
    int line;
    std::string message;
};

// Structured error callback of libxml2; userData is the vector that validate() registered. The
// message is copied because the error record belongs to libxml2 and does not outlive the call, and
// a null message becomes "" because std::string cannot be built from null.
void collectError(void *userData, xmlErrorPtr error)
{
    auto *errors = static_cast<std::vector<ValidationError> *>(userData);
    errors->push_back({error->line, error->message != nullptr ? error->message : ""});
}

// The routing schema with one global element per validation root, as the validator builds it.
class RoutingSchemaTest : public ::testing::Test {
protected:
    // Compiles the schema once for the whole suite. The external entity loader is a process-wide
    // setting, so it is replaced just for the parse and put back afterwards. A failed parse leaves
    // schema_ null, which is why the tests begin by asserting on it.
    static void SetUpTestSuite()
    {
        g_defaultLoader = xmlGetExternalEntityLoader();
        xmlSetExternalEntityLoader(resourceLoader);
        std::string text = joinPieces(VOZUVI_XML_SUPPORT_ROUTING_SERVICE_XSD, VOZUVI_XML_SUPPORT_ROUTING_SERVICE_XSD_COUNT);
        std::string roots;
        for (const VOZUVIXmlValidationRoot &root : VOZUVI_XML_SUPPORT_VALIDATION_ROOTS) {
            // A document can be validated only if its root is a global element of the schema.
            // These declarations make snippets such as session_update acceptable as documents of
            // their own, each with the type that the table names for it.
            roots += std::string("<xs:element name=\"") + root.root + "\" type=\"" + root.type + "\"/>\n";
        }
        // rfind takes the last closing schema tag, so the new elements land at the top level of
        // the schema, after its own declarations. Without that tag rfind would return npos and
        // insert would throw.
        text.insert(text.rfind("</xs:schema>"), roots);
        // The parser context reads straight from the memory of text, so text must stay alive and
        // unchanged until xmlSchemaParse has returned.
        xmlSchemaParserCtxtPtr parser = xmlSchemaNewMemParserCtxt(text.data(), (int)text.size());
        schema_ = xmlSchemaParse(parser);
        xmlSchemaFreeParserCtxt(parser);
        xmlSetExternalEntityLoader(g_defaultLoader);
    }

    static void TearDownTestSuite()
    {
        xmlSchemaFree(schema_);
        schema_ = nullptr;
    }

    // Validates a document; returns the errors (empty when valid).
    static std::vector<ValidationError> validate(const std::string &xml)
    {
        std::vector<ValidationError> errors;
        // "test.xml" is no file, just the name used in messages. XML_PARSE_NONET keeps the parser
        // from fetching anything over the network.
        xmlDocPtr doc = xmlReadMemory(xml.data(), (int)xml.size(), "test.xml", nullptr, XML_PARSE_NONET);
        if (doc == nullptr) {
            // A malformed document counts as an error as well, so a test that expects a rejection
            // needs well-formed XML before its result says anything about the schema.
            errors.push_back({0, "not well-formed"});
            return errors;
        }
        xmlSchemaValidCtxtPtr ctxt = xmlSchemaNewValidCtxt(schema_);
        // The handler has to be set before xmlSchemaValidateDoc runs, since the errors are
        // delivered while the document is being walked and not collected for later.
        xmlSchemaSetValidStructuredErrors(ctxt, collectError, &errors);
        // A non-zero result covers both an invalid document and an internal failure of the
        // validator. If no message came with it, one entry is added, so that an empty list can
        // keep its meaning of "valid".
        if (xmlSchemaValidateDoc(ctxt, doc) != 0 && errors.empty()) {
            errors.push_back({0, "invalid"});
        }
        xmlSchemaFreeValidCtxt(ctxt);
        xmlFreeDoc(doc);
        return errors;
    }

    static std::string describe(const std::vector<ValidationError> &errors)
    {
        std::string text;
        for (const ValidationError &e : errors) {
            text += "line " + std::to_string(e.line) + ": " + e.message;
        }
        return text;
    }

    static std::string routingService(const std::string &body)
    {
        return "<dds>\n<routing_service name=\"rs\">\n" + body + "\n</routing_service>\n</dds>\n";
    }

    // Shared by the tests of the suite; set in SetUpTestSuite, freed and reset to null in
    // TearDownTestSuite.
    static xmlSchemaPtr schema_;
};

xmlSchemaPtr RoutingSchemaTest::schema_ = nullptr;

TEST_F(RoutingSchemaTest, EmbeddedPiecesCompile)
{
    ASSERT_NE(schema_, nullptr);
    EXPECT_GT(VOZUVI_XML_SUPPORT_ROUTING_SERVICE_XSD_COUNT, 1) << "the schema is split into pieces";
    int resources = 0;
    // The resource table has no count; an entry with a null name ends it, here as in
    // resourceLoader.
    for (const VOZUVIXmlSchemaResource *r = VOZUVI_XML_SUPPORT_DEFINITION_RESOURCES; r->name != nullptr; ++r) {
        // 12 is the length of "definitions/", so this compares just the prefix.
        EXPECT_EQ(std::strncmp(r->name, "definitions/", 12), 0) << r->name;
        EXPECT_GE(r->count, 1);
        ++resources;
    }
    // Adding or removing an embedded definition file means changing this number too.
    EXPECT_EQ(resources, 5);
}

TEST_F(RoutingSchemaTest, ConfigurationUsingEveryElementValidates)
{
    ASSERT_NE(schema_, nullptr);
    std::vector<ValidationError> errors = validate(dataFile("every_element.xml"));
    EXPECT_TRUE(errors.empty()) << describe(errors);
}

TEST_F(RoutingSchemaTest, MisspeltElementFailsWithItsLine)
{
    ASSERT_NE(schema_, nullptr);
    std::string xml = dataFile("every_element.xml");
    const std::string good = "<route_types>true</route_types>";
    size_t at = xml.find(good);
    ASSERT_NE(at, std::string::npos);
    // The replacement is well-formed and differs from the original by one letter, so any error
    // comes from the schema and not from the XML parser.
    xml.replace(at, good.size(), "<route_type>true</route_type>");
    int line = 1 + (int)std::count(xml.begin(), xml.begin() + (long)at, '\n');

    std::vector<ValidationError> errors = validate(xml);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].line, line);
    EXPECT_NE(errors[0].message.find("route_type"), std::string::npos) << errors[0].message;
}

// Elements and values that the schema refuses, each inside an otherwise valid configuration.
TEST_F(RoutingSchemaTest, RejectedContent)
{
    ASSERT_NE(schema_, nullptr);
    struct Case {
        const char *what;
        std::string xml;
    };
    // Builds a complete domain route around s. Its participant is named "1" because the input
    // cases refer to participant "1".
    auto inSession = [](const std::string &s) {
        return routingService("<domain_route>\n<participant name=\"1\"/>\n<session>\n" + s + "\n</session>\n</domain_route>");
    };
    // Several entries sit right beside a form that AcceptedValueForms takes. The version 7.3.0
    // passes there, while 7.a.0, 7.3 and 7.10.0 fail here, so a version is three single digits.
    // Likewise "yes" fails as a boolean where "1" passes, and a topic route before thread_pool
    // fails although some other children may follow the routes. The mask of 2048 characters shows
    // that the length limit lies below that number.
    const Case cases[] = {
        {"administration request_topic (read but not in the schema)",
         routingService("<administration><request_topic>t</request_topic></administration>")},
        {"administration reply_type_name", routingService("<administration><reply_type_name>t</reply_type_name></administration>")},
        {"jvm dll", routingService("<jvm><dll>libjvm.so</dll></jvm>")},
        {"participant process_discovery_events",
         routingService("<domain_route><participant name=\"p\"><process_discovery_events>true</process_discovery_events>"
                        "</participant></domain_route>")},
        {"participant enable_builtin_stream_readers",
         routingService("<domain_route><participant name=\"p\"><enable_builtin_stream_readers>true</enable_builtin_stream_readers>"
                        "</participant></domain_route>")},
        {"participant enable_stream_partitions",
         routingService("<domain_route><participant name=\"p\"><enable_stream_partitions>true</enable_stream_partitions>"
                        "</participant></domain_route>")},
        {"route simple_route_optimization", inSession("<topic_route><simple_route_optimization>true</simple_route_optimization></topic_route>")},
        {"route slot", inSession("<topic_route><slot>1</slot></topic_route>")},
        {"route stream_query_proxy", inSession("<route><stream_query_proxy><enabled>true</enabled></stream_query_proxy></route>")},
        {"dds version with letters", "<dds version=\"7.a.0\"/>"},
        {"dds version with two numbers", "<dds version=\"7.3\"/>"},
        {"dds version with a two-digit part", "<dds version=\"7.10.0\"/>"},
        {"unknown child of dds", "<dds><routing_services/></dds>"},
        {"empty internal_clock", routingService("<internal_clock></internal_clock>")},
        {"unknown internal clock", routingService("<internal_clock>wallclock</internal_clock>")},
        {"boolean that is no schema boolean", routingService("<monitoring><enabled>yes</enabled></monitoring>")},
        {"creation mode in lower case", inSession("<topic_route><input participant=\"1\"><creation_mode>on_route_match</creation_mode></input></topic_route>")},
        {"name filter with a forbidden character",
         inSession("<auto_topic_route><input participant=\"1\"><allow_topic_name_filter>a;b</allow_topic_name_filter></input></auto_topic_route>")},
        {"connection without plugin_name", routingService("<domain_route><connection name=\"c\"/></domain_route>")},
        {"processor without plugin_name", inSession("<route><processor/></route>")},
        {"transformation without plugin_name", inSession("<route><transformation/></route>")},
        {"adapter_plugin without dll", "<dds><adapter_library name=\"l\"><adapter_plugin name=\"p\"><create_function>f</create_function></adapter_plugin></adapter_library></dds>"},
        {"java_adapter_plugin without class_name", "<dds><adapter_library name=\"l\"><java_adapter_plugin name=\"p\"/></adapter_library></dds>"},
        {"session under routing_service", routingService("<session/>")},
        {"route under domain_route", routingService("<domain_route><topic_route/></domain_route>")},
        {"settings after the routes of a session", inSession("<topic_route/>\n<thread_pool><size>1</size></thread_pool>")},
        {"mask of 2048 characters", inSession("<thread_pool><mask>" + std::string(2048, 'A') + "</mask></thread_pool>")},
        {"datawriter_qos on an input", inSession("<topic_route><input participant=\"1\"><datawriter_qos/></input></topic_route>")},
        {"unknown QoS policy", "<dds><qos_library name=\"l\"><qos_profile name=\"p\"><datareader_qos><reliabilty/></datareader_qos></qos_profile></qos_library></dds>"},
        {"unknown durability kind", "<dds><qos_library name=\"l\"><qos_profile name=\"p\"><datareader_qos><durability><kind>SOMETIMES</kind></durability></datareader_qos></qos_profile></qos_library></dds>"},
    };
    // The loop asks just for some error, without comparing its text or line; c.what tells which
    // entry was accepted by mistake.
    for (const Case &c : cases) {
        std::vector<ValidationError> errors = validate(c.xml);
        EXPECT_FALSE(errors.empty()) << c.what;
    }
}

// Values the readers accept in their symbolic forms also pass the schema.
TEST_F(RoutingSchemaTest, AcceptedValueForms)
{
    ASSERT_NE(schema_, nullptr);
    // The entries cover the looser forms: a symbolic length in mixed case, a hexadecimal domain ID
    // with a capital X (0X1f is 31), an empty nanosec next to a symbolic sec, and a clock list
    // with and without a space after the comma. Tightening a pattern in the schema is likely to
    // show up here first.
    const std::string valid[] = {
        routingService("<administration><memory_management><sample_buffer_min_size>Dds_Length_Unlimited"
                       "</sample_buffer_min_size></memory_management></administration>"),
        routingService("<administration><domain_id>0X1f</domain_id></administration>"),
        routingService("<monitoring><status_publication_period><sec>DURATION_INFINITE_SEC</sec>"
                       "<nanosec></nanosec></status_publication_period></monitoring>"),
        routingService("<monitoring><enabled>1</enabled><ignore_initialization_failure>false</ignore_initialization_failure></monitoring>"),
        routingService("<internal_clock>realtime, system,monotonic</internal_clock>"),
        routingService("<domain_route><session><thread_pool><priority>MAX_PRIORITY</priority></thread_pool></session></domain_route>"),
        "<dds version=\"7.3.0\"/>",
        "<dds/>",
        "<dds><configuration_variables/></dds>",
        // Children that an update does not sort may follow the routes.
        routingService("<domain_route><session><topic_route/><active_route_action/><thread/></session></domain_route>"),
    };
    for (const std::string &xml : valid) {
        std::vector<ValidationError> errors = validate(xml);
        EXPECT_TRUE(errors.empty()) << xml << "\n" << describe(errors);
    }
}

// A snippet validated as a root: the update types take every setting but no entity.
TEST_F(RoutingSchemaTest, ValidationRootsAndUpdateTypes)
{
    ASSERT_NE(schema_, nullptr);
    struct Case {
        const char *xml;
        bool valid;
    };
    // Pairs with similar content show what an update root changes. An empty connection_update
    // passes while an empty connection fails, and a bare transformation passes under
    // topic_route_input_update but not under topic_route_input. The kind of route matters as well:
    // datawriter_qos is accepted under topic_route_output_update and refused under
    // route_output_update.
    const Case cases[] = {
        {"<routing_service_update><monitoring><enabled>true</enabled></monitoring></routing_service_update>", true},
        {"<routing_service_update><domain_route/></routing_service_update>", false},
        {"<domain_route_update enabled=\"false\"><entity_monitoring/></domain_route_update>", true},
        {"<domain_route_update><session/></domain_route_update>", false},
        {"<domain_route_update><participant/></domain_route_update>", false},
        {"<participant_update><domain_id>3</domain_id></participant_update>", true},
        {"<connection_update/>", true},
        {"<connection/>", false},
        {"<session_update><thread_pool><size>2</size></thread_pool><property/></session_update>", true},
        {"<session_update><topic_route/></session_update>", false},
        {"<topic_route_update><route_types>false</route_types><input><datareader_qos/></input>"
         "<processor><property/></processor></topic_route_update>", true},
        {"<route_update><filter_propagation><enabled>true</enabled></filter_propagation></route_update>", true},
        {"<auto_topic_route_update><dds_input><allow_topic_name_filter>A*</allow_topic_name_filter></dds_input></auto_topic_route_update>", true},
        {"<auto_route_update><output><deny_stream_name_filter>B*</deny_stream_name_filter></output></auto_route_update>", true},
        {"<topic_route_input_update><transformation/></topic_route_input_update>", true},
        {"<topic_route_input><transformation/></topic_route_input>", false},
        {"<topic_route_output_update><datawriter_qos/></topic_route_output_update>", true},
        {"<route_input_update><stream_name>s</stream_name></route_input_update>", true},
        {"<route_output_update><datawriter_qos/></route_output_update>", false},
        {"<auto_route_input_update><allow_stream_name_filter>x</allow_stream_name_filter></auto_route_input_update>", true},
        {"<auto_route_output><topic_name>t</topic_name></auto_route_output>", false},
        {"<auto_topic_route_output_update><creation_mode>IMMEDIATE</creation_mode></auto_topic_route_output_update>", true},
        {"<auto_topic_route_input_update><registered_type_name>T</registered_type_name></auto_topic_route_input_update>", false},
        {"<input_transformation_update><property/></input_transformation_update>", true},
        {"<output_transformation plugin_name=\"L::P\"><output_type_name>T</output_type_name></output_transformation>", true},
        {"<qos_library name=\"l\"><qos_profile name=\"p\"/></qos_library>", true},
        {"<types><struct name=\"S\"><member name=\"m\" type=\"int32\"/></struct></types>", true},
    };
    for (const Case &c : cases) {
        std::vector<ValidationError> errors = validate(c.xml);
        EXPECT_EQ(errors.empty(), c.valid) << c.xml << "\n" << describe(errors);
    }
}

// ---- QoS stylesheet ---------------------------------------------------------------------------

class QosStylesheetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The EXSLT extensions have to be registered before the stylesheet is compiled and
        // applied, or those it uses would be unknown.
        exsltRegisterAll();
        std::string text = joinPieces(VOZUVI_XML_SUPPORT_QOS_XSLT, VOZUVI_XML_SUPPORT_QOS_XSLT_COUNT);
        xmlDocPtr doc = xmlReadMemory(text.data(), (int)text.size(), "qos.xslt", nullptr, XML_PARSE_NONET);
        // On success the stylesheet owns doc, and xsltFreeStylesheet releases both, so doc must
        // not be freed separately. A text that does not parse leaves stylesheet_ null, which the
        // tests assert on first.
        stylesheet_ = doc != nullptr ? xsltParseStylesheetDoc(doc) : nullptr;
    }
    static void TearDownTestSuite()
    {
        xsltFreeStylesheet(stylesheet_);
        stylesheet_ = nullptr;
    }

    // Transforms `xml`; returns the output text, or "" when the transformation failed.
    static std::string transform(const std::string &xml, const char *filter = "''")
    {
        xmlDocPtr doc = xmlReadMemory(xml.data(), (int)xml.size(), "in.xml", nullptr, XML_PARSE_NONET);
        if (doc == nullptr) {
            return "";
        }
        // libxslt takes name and value pairs ended by a null pointer, and it evaluates each value
        // as an XPath expression. The strings therefore carry their own single quotes: "'0x1234'"
        // is the text 0x1234, and the default filter "''" is an empty string.
        const char *params[] = {VOZUVI_XMLSUPPORT_QOS_LIBRARY_NAME_PARAM, "'#qel.routing_service.qos_library'",
                                VOZUVI_XMLSUPPORT_QOS_PROFILE_NAME_PARAM, "'0x1234'",
                                VOZUVI_XMLSUPPORT_QOS_TOPIC_FILTER_NAME_PARAM, filter, nullptr};
        // Cleared before the run, so messages_ describes just the latest call to transform().
        messages_.clear();
        xsltSetGenericErrorFunc(nullptr, collectMessage);
        xmlDocPtr out = xsltApplyStylesheet(stylesheet_, doc, params);
        std::string text;
        if (out != nullptr) {
            xmlChar *buffer = nullptr;
            int size = 0;
            xsltSaveResultToString(&buffer, &size, out, stylesheet_);
            text.assign((const char *)buffer, (size_t)size);
            xmlFree(buffer);
            xmlFreeDoc(out);
        }
        // The error function is global to libxslt; passing null restores the default, so later
        // code does not write into messages_.
        xsltSetGenericErrorFunc(nullptr, nullptr);
        xmlFreeDoc(doc);
        return text;
    }

    // A message may arrive in several calls, so each one is appended. One call contributes at most
    // 511 characters, the rest being cut by vsnprintf.
    static void collectMessage(void *, const char *format, ...)
    {
        char buffer[512];
        va_list ap;
        va_start(ap, format);
        vsnprintf(buffer, sizeof(buffer), format, ap);
        va_end(ap);
        messages_ += buffer;
    }

    static xsltStylesheetPtr stylesheet_;
    // Static because the error function is registered with a null context and so has no way to
    // reach a fixture object.
    static std::string messages_;
};

std::string QosStylesheetTest::messages_;

xsltStylesheetPtr QosStylesheetTest::stylesheet_ = nullptr;

TEST_F(QosStylesheetTest, DdsRootKeepsVariablesTypesAndQosLibraries)
{
    ASSERT_NE(stylesheet_, nullptr);
    std::string out = transform("<dds version=\"7.3.0\">\n"
                                "<routing_service name=\"x\"/>\n"
                                "<qos_library name=\"A\"/>\n"
                                "<configuration_variables/>\n"
                                "<types/>\n"
                                "</dds>\n");
    EXPECT_NE(out.find("<dds version=\"7.3.0\">"), std::string::npos) << out;
    EXPECT_EQ(out.find("<routing_service"), std::string::npos) << out;
    // Document order of the copies, each framed by its line and the end marker, then the
    // generated empty library.
    size_t lib = out.find("<?qel-linenumber 3?>");
    size_t vars = out.find("<?qel-linenumber 4?>");
    size_t types = out.find("<?qel-linenumber 5?>");
    size_t generated = out.find("<qos_library name=\"#qel.routing_service.qos_library\"/>");
    ASSERT_NE(lib, std::string::npos) << out;
    EXPECT_LT(lib, vars);
    EXPECT_LT(vars, types);
    EXPECT_LT(types, generated);
    size_t ends = 0;
    for (size_t at = out.find("END-OF-XML-FRAGMENT"); at != std::string::npos; at = out.find("END-OF-XML-FRAGMENT", at + 1)) {
        ++ends;
    }
    // Three children are copied: the library, the variables and the types. The dropped
    // routing_service leaves no end marker, and neither does the generated library.
    EXPECT_EQ(ends, 3u);
}

TEST_F(QosStylesheetTest, QosElementBecomesOneProfile)
{
    ASSERT_NE(stylesheet_, nullptr);
    const std::string reader = "\n\n<datareader_qos base_name=\"L::P\"><history><depth>3</depth></history></datareader_qos>";
    std::string out = transform(reader, "'qel/service/admin/command_request'");
    EXPECT_NE(out.find("<qos_library name=\"#qel.routing_service.qos_library\">"), std::string::npos) << out;
    EXPECT_NE(out.find("<qos_profile name=\"0x1234\">"), std::string::npos) << out;
    EXPECT_NE(out.find("<?qel-linenumber 3?>"), std::string::npos) << out;
    EXPECT_NE(out.find("topic_filter=\"qel/service/admin/command_request\""), std::string::npos) << out;
    EXPECT_NE(out.find("base_name=\"L::P\""), std::string::npos) << out;
    EXPECT_NE(out.find("<depth>3</depth>"), std::string::npos) << out;

    // The element's own filter wins; an empty parameter adds none.
    out = transform("<datawriter_qos topic_filter=\"mine\"/>", "'other'");
    EXPECT_NE(out.find("topic_filter=\"mine\""), std::string::npos) << out;
    EXPECT_EQ(out.find("other"), std::string::npos) << out;
    // No filter argument is passed here, so the default, an empty XPath string, applies.
    out = transform("<publisher_qos/>");
    EXPECT_EQ(out.find("topic_filter"), std::string::npos) << out;
    EXPECT_NE(out.find("<publisher_qos/>"), std::string::npos) << out;
}

TEST_F(QosStylesheetTest, DistributedLoggerIsCopiedIntoTheLibrary)
{
    ASSERT_NE(stylesheet_, nullptr);
    std::string out = transform("<distributed_logger><enabled>true</enabled></distributed_logger>");
    EXPECT_NE(out.find("<qos_library name=\"#qel.routing_service.qos_library\">"), std::string::npos) << out;
    EXPECT_NE(out.find("<distributed_logger>"), std::string::npos) << out;
    // The logger element goes straight into the generated library, with no profile around it as a
    // QoS element would get.
    EXPECT_EQ(out.find("qos_profile"), std::string::npos) << out;
}

TEST_F(QosStylesheetTest, UnexpectedRootStopsTheTransformation)
{
    ASSERT_NE(stylesheet_, nullptr);
    EXPECT_EQ(transform("\n<topic_route/>"), "");
    EXPECT_NE(messages_.find("Error at line 2: Unexpected root element with tag=topic_route"), std::string::npos)
        << messages_;
}

}  // namespace
