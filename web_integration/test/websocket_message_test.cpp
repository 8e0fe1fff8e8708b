// Websocket messages without a server: JSON translated into the XML that message handling reads,
// the element search, endpoint-creation bodies and reader or writer paths.
#include <gtest/gtest.h>

#include <rapidxml/rapidxml.hpp>
#include <rapidxml/rapidxml_print.hpp>

#include <iterator>
#include <string>
#include <vector>

#include "service/ServiceProperty.hpp"
#include "test_support.hpp"
#include "websocket_api/WebSocket.hpp"

namespace {

using namespace qel::tamsel;
using namespace qel::tamsel::websocket;

// Prints the document without line breaks or indentation, so the expected XML can be compared as a
// single string.
std::string printed(RequestMessage &message)
{
    std::string out;
    rapidxml::print(std::back_inserter(out), message.document(), rapidxml::print_no_indenting);
    return out;
}

// The kind picks the rules and the root element: bind and request give their own name, while other
// messages go under websocket_tamsel.
TEST(WebSocketMessage, JsonIsTranslatedByTheRulesOfItsKind)
{
    // In a bind message each array entry becomes an element named after its bind_kind, and that
    // member is then left out. In a request, entries of write_sample_seq are called sample and
    // those of other arrays websocket_elem. The kind is matched in any letter case, so "Request"
    // works. Values become text: true is written as True, and 1.5 with six decimals as 1.500000.
    const struct {
        const char *json;
        WebSocketMessageKind kind;
        const char *xml;
    } cases[] = {
        {R"({"kind":"bind","bind":[{"bind_kind":"datareader","uri":"u","bind_id":"r1"},)"
         R"({"bind_kind":"datawriter","uri":"v","bind_id":"w1"}]})",
         KIND_BIND,
         "<bind><datareader><uri>u</uri><bind_id>r1</bind_id></datareader>"
         "<datawriter><uri>v</uri><bind_id>w1</bind_id></datawriter></bind>"},
        {R"({"kind":"Request","id":"1","method":1,"ok":true,"f":1.5,)"
         R"("body":{"write_sample_seq":[{"data":{"v":[1,2]}},{"data":{}}]}})",
         KIND_REQUEST,
         "<request><id>1</id><method>1</method><ok>True</ok><f>1.500000</f><body><write_sample_seq>"
         "<sample><data><v><websocket_elem>1</websocket_elem><websocket_elem>2</websocket_elem></v></data></sample>"
         "<sample><data/></sample></write_sample_seq></body></request>"},
        // The kind may sit in a nested object; generic messages drop "kind" and root "bind" members.
        {R"({"x":{"kind":"unbind"},"bind":"b","list":[{"a":1}]})", KIND_UNBIND,
         "<websocket_tamsel><x/><list><websocket_elem><a>1</a></websocket_elem></list></websocket_tamsel>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        RequestMessage message;
        message.transform_to_xml(c.json);
        EXPECT_EQ(message.kind(), c.kind);
        EXPECT_EQ(printed(message), c.xml);
    }
}

TEST(WebSocketMessage, BadJsonIsRefusedAsMalformed)
{
    // A missing kind, a kind that is not a string, a null id and a bind entry without its
    // bind_kind share one general text. An unknown kind and broken JSON have texts of their own,
    // but the code is the same for all of them.
    const struct {
        const char *json;
        const char *text;
    } cases[] = {
        {R"({"no_kind":1})", " Malformed message"},
        {R"({"kind":"bind1"})", "Unsupported message kind"},
        {R"({"kind":"request","id":null})", " Malformed message"},
        {R"({"kind":"bind","bind":[{"uri":"u"}]})", " Malformed message"},
        {R"({"kind":"bind")", "Error parsing JSON request"},
        {R"({"kind":5})", " Malformed message"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        RequestMessage message;
        try {
            message.transform_to_xml(c.json);
            // Records the failure without leaving the loop, so the other rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const Exception &e) {
            EXPECT_EQ(e.code(), MALFORMED_MESSAGE);
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

// XML messages and creation bodies go through the same parser settings as sample bodies: a
// closing tag that does not match its element is refused with the parser's message.
TEST(WebSocketMessage, MismatchedClosingTagsAreRefused)
{
    RequestMessage message;
    try {
        message.parse("<bind><datareader><uri>u</uri><bind_id>b</bnd_id></datareader></bind>");
        ADD_FAILURE() << "accepted";
    } catch (const Exception &e) {
        EXPECT_EQ(e.code(), MALFORMED_MESSAGE);
        EXPECT_STREQ(e.what(), "invalid closing tag name");
    }
    // A creation body with the same kind of mistake is reported differently from a message: the
    // code is INVALID_INPUT and the text is fixed, where the message above passes on the parser's
    // words.
    try {
        array_values(false, R"(<websocket_connection_list><websocket_connection name="a"/></websocket_list>)");
        ADD_FAILURE() << "accepted";
    } catch (const Exception &e) {
        EXPECT_EQ(e.code(), INVALID_INPUT);
        EXPECT_STREQ(e.what(), "Error parsing XML request");
    }
}

TEST(WebSocketMessage, FindNodePrefersChildrenToDeeperElements)
{
    RequestMessage message;
    // The id inside <a> comes first in the text, but the one directly under the root is nearer and
    // wins, so the value is "near".
    message.parse("<request><a><id>deep</id></a><b/><id>near</id></request>");
    EXPECT_EQ(message.kind(), KIND_REQUEST);
    EXPECT_EQ(std::string(message.find_node("id").node->value()), "near");
    // The search includes the root element itself, not only what lies below it.
    EXPECT_EQ(message.find_node("request").node, message.document().first_node());
    EXPECT_FALSE(message.find_node("none"));
    // The kind is recognized in any letter case, but find_node compares names exactly. Code that
    // looks up elements of an upper-case message by lower-case names therefore finds nothing.
    RequestMessage upper;
    upper.parse("<REQUEST><ID>1</ID></REQUEST>");
    EXPECT_EQ(upper.kind(), KIND_REQUEST);
    EXPECT_FALSE(upper.find_node("request"));
}

TEST(WebSocketMessage, CreationBodiesGiveEndpointNames)
{
    using Names = std::vector<std::string>;
    // Members other than name are ignored, and the names come back in the order of the list.
    EXPECT_EQ(array_values(true, R"([{"name":"ws1"},{"name":"ws2","other":3}])"), (Names{"ws1", "ws2"}));
    EXPECT_EQ(array_values(false, R"(<websocket_connection_list><websocket_connection name="a"/>)"
                                  R"(<WEBSOCKET_CONNECTION name="b"/></websocket_connection_list>)"),
              (Names{"a", "b"}));
    // Each body breaks one rule: an empty list, an entry without a name, an object in place of the
    // list, JSON text announced as XML, and an element that is not a websocket_connection.
    for (const auto &[json, body] : {std::pair{true, "[]"}, std::pair{true, R"([{"x":1}])"}, std::pair{true, "{}"},
                                     std::pair{false, R"([{"name":"a"}])"},
                                     std::pair{false, "<websocket_connection_list><other name=\"a\"/></websocket_connection_list>"}}) {
        SCOPED_TRACE(body);
        EXPECT_THROW(array_values(json, body), Exception);
    }
}

// The answer to a refused creation body carries no text: the service's log says what is wrong.
TEST(WebSocketMessage, RefusedCreationBodiesLogWhatIsWrong)
{
    // The exception text is the same in every row, so the log is the one place where an empty
    // list, a wrong root and a foreign element can be told apart. The last row starts with a good
    // entry, which shows that one wrong element refuses the whole list.
    const struct {
        bool json;
        const char *body;
        const char *logged;
    } cases[] = {
        {true, "[]", "The list names no endpoint"},
        {false, "<websocket_connection_list/>", "The list names no endpoint"},
        {false, "<other/>", "The body holds no websocket_connection_list"},
        {false, R"(<websocket_connection_list><websocket_connection name="a"/><other name="b"/>)"
                R"(</websocket_connection_list>)",
         "The list holds <other> where a websocket_connection belongs"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        // A collector per row keeps the message of an earlier row from satisfying this one.
        tamsel_test::LogCollector log;
        try {
            array_values(c.json, c.body);
            ADD_FAILURE() << "accepted";
        } catch (const Exception &e) {
            EXPECT_EQ(e.code(), MALFORMED_MESSAGE);
            EXPECT_STREQ(e.what(), "Error creating WebSocket");
        }
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
    }
}

// The parts of the path become one name joined by "::", with the configuration in front: cfg,
// application, participant, then subscriber or publisher, then the endpoint.
TEST(WebSocketMessage, ProcessUriReadsNamesAtFixedOffsets)
{
    EntityName reader;
    process_uri(reader, "/dds/rest1/applications/app/domain_participants/p/subscribers/sub/data_readers/r", "cfg",
                ENTITY_KIND_DATAREADER);
    EXPECT_EQ(reader.full_name(), "cfg::app::p::sub::r");
    EntityName writer;
    process_uri(writer, "/dds/rest1/applications/app/domain_participants/p/publishers/pub/data_writers/w", "cfg",
                ENTITY_KIND_DATAWRITER);
    EXPECT_EQ(writer.full_name(), "cfg::app::p::pub::w");
    // The first path is too short to hold the names. The second is a good reader path, but the
    // kind asks for a writer. The third lacks the publisher and ends before the name of the
    // writer.
    for (const auto &[uri, kind] :
         {std::pair{"/dds/rest1/data_readers/", ENTITY_KIND_DATAREADER},
          std::pair{"/dds/rest1/applications/app/domain_participants/p/subscribers/sub/data_readers/r",
                    ENTITY_KIND_DATAWRITER},
          std::pair{"/dds/rest1/applications/app/domain_participants/p/data_writers/", ENTITY_KIND_DATAWRITER}}) {
        SCOPED_TRACE(uri);
        // Starts empty for each row, so nothing from an earlier path can take part in the result.
        EntityName name;
        try {
            process_uri(name, uri, "cfg", kind);
            ADD_FAILURE() << "accepted";
        } catch (const Exception &e) {
            EXPECT_EQ(e.code(), MALFORMED_MESSAGE);
            EXPECT_STREQ(e.what(), "Invalid URL or operation");
        }
    }
}

// A session that records what the service sends it.
class RecordingConnection : public WebSocketConnection {
public:
    using WebSocketConnection::WebSocketConnection;
    // Two sessions are equal only if they are the same object, so connections with the same
    // content are still kept apart.
    bool operator==(const WebSocketConnection &other) const override { return this == &other; }
    // Copies the text, since the buffer belongs to the caller and may be reused after the call.
    void send(const StringBuffer &buffer) override { sent.emplace_back(buffer.c_str()); }
    // Only marks the state, as there is no real socket to shut down.
    void close() override { state = CLOSING; }
    std::vector<std::string> sent;
};

// Text reaches the message handler in every state; only a session waiting for its hello or open
// acts on it. Before the websocket handshake has ended, and once closing, it is dropped unanswered.
TEST(WebSocketMessage, TextIsHandledOnlyWhenTheSessionAwaitsItsHelloOrIsOpen)
{
    // The handler and the connections are given the address of this object, so it is declared
    // first and destroyed last.
    ServiceProperty property;
    WebSocketHandler handler(&property, nullptr);
    // A hello is a list of header lines, each ending in CR LF. Its content type is the reason the
    // session is expected to switch to JSON.
    const StringBuffer hello(std::string("OMG-DDS-API-Key:k\r\nContent-Type:application/dds-web+json\r\n"
                                         "Accept:application/dds-web+json\r\nVersion:1\r\n"));
    // The same valid hello is sent in each state, so any difference in the outcome comes from the
    // state alone. An empty answers list means that nothing may be sent, not even an error.
    const struct {
        WebSocketConnectionState state;
        std::vector<std::string> answers;
        WebSocketConnectionState after;
    } cases[] = {
        {CONNECTING, {}, CONNECTING},
        {CLOSING, {}, CLOSING},
        {AWAITING_HELLO, {"HELLO OK:Handshake succeeded"}, OPEN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        // A new connection per row starts with nothing recorded and no content type set.
        RecordingConnection connection(&property);
        connection.state = c.state;
        handler.handle_data(connection, hello);
        EXPECT_EQ(connection.sent, c.answers);
        EXPECT_EQ(connection.state, c.after);
        // The content type is set only by an accepted hello. A dropped one must not leave its
        // choice behind in the session.
        EXPECT_EQ(connection.content_type, c.after == OPEN ? CONTENT_TYPE_JSON : CONTENT_TYPE_NONE);
    }
}

// A push message is printed once and filled for each session: ids of any length and characters,
// one after the other, each give the whole message with only their own id in it.
TEST(WebSocketMessage, PushMessagesAreFilledWithEachSessionsBindId)
{
    using Template = asyncreader::WebSocketReaderStatusCondHandler::MessageTemplate;
    // 3000 characters make the samples far longer than the text around them, so filling has to
    // carry over a large body whole.
    const std::string samples(3000, 's');
    // The message supplies the text around the samples and calls back for the samples themselves,
    // so the lambda writes only the body. It does not know the id, which comes later with fill.
    const auto print = [&](Template &message) {
        message.print([&](QELXMLSaveContext *context) { QELXMLSaveContext_write(context, samples.data(), samples.size()); });
    };
    // The flag chooses the format of the surrounding text: true gives JSON, false XML.
    Template json(true);
    Template xml(false);
    print(json);
    print(xml);
    const std::string long_id(300, 'i');
    // The id is escaped for the format it goes into: the quote gets a backslash in JSON, while XML
    // text keeps it and replaces <, & and >. The %s has to come out unchanged, which shows that
    // the id is inserted as text and not read as a format. An empty id still gives a complete
    // message.
    const struct {
        std::string id;
        std::string json_id;
        std::string xml_id;
    } cases[] = {
        {"r1", "r1", "r1"},
        {long_id, long_id, long_id},
        {"%s\"<&>", "%s\\\"<&>", "%s\"&lt;&amp;&gt;"},
        {"", "", ""},
    };
    // Both templates are printed once and then filled for each row in turn. The empty id follows
    // long ones, so text left over from an earlier fill would show up here.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(json.fill(c.id), R"({"b_push":{"kind":"b_push","bind_id":")" + c.json_id +
                                       R"(","body":{"read_sample_seq":)" + samples + "}}}");
        EXPECT_EQ(xml.fill(c.id), "<b_push><bind_id>" + c.xml_id + "</bind_id><body>" + samples + "</body></b_push>");
    }
    // A smaller batch printed into the grown buffer ends where it ends.
    json.print([](QELXMLSaveContext *context) { QELXMLSaveContext_write(context, "[]", 2); });
    EXPECT_EQ(json.fill("r1"), R"({"b_push":{"kind":"b_push","bind_id":"r1","body":{"read_sample_seq":[]}}})");
}

} // namespace
