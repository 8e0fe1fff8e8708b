// Samples over REST against a native Cyclone program in another process: writes (XML and JSON,
// source timestamps, dispose) reach its reader; its samples come back from our readers.
#include <gtest/gtest.h>

#include <json-parser/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "http_client.hpp"
#include "service_fixture.hpp"
#include "testsupport/dds_reader.hpp"
#include "testsupport/testsupport.h"
#include "utils/JsonDocument.hpp"
#include "vesk/cpp/dds.hpp"

namespace {

using namespace qel::tamsel;
using tamsel_test::HttpReply;

// Takes the text after the 13 characters of "HTTP/1.1 400 ". A phrase that itself begins with a
// space keeps it: "HTTP/1.1 400  Malformed message" gives " Malformed message", which is why some
// expected reasons below start with a blank.
std::string reason(const HttpReply &reply)
{
    const std::size_t end = reply.raw.find("\r\n");
    return reply.raw.size() > 13 ? reply.raw.substr(13, end - 13) : "";
}

// Unlike a fixture that starts its service in SetUp, this one leaves it to each test to call
// start() first, because the tests need different settings. Until then port_ is 0 and service_ is
// empty.
class SamplesDdsTest : public testsupport::TempDirTest {
protected:
    // Writes a configuration with one reliable writer and one reliable reader on the same topic,
    // then starts the service on it. Both keep their whole history: several samples of one key are
    // written in quick succession, and with the DDS default of keeping the last one, "seq1" could
    // be replaced by "seq2" before it was delivered or read.
    void start(bool caching, bool builtin = false)
    {
        const std::string file =
            tmp_.write_file(
                    "samples.xml",
                    std::string("<dds>\n") + tamsel_test::sample_types_xml() +
                    "  <web_integration_service name=\"cfg\">\n"
                    "    <application name=\"app\">\n"
                    "      <domain_participant name=\"p\" domain_id=\"" +
                        domain_ +
                        "\">\n"
                        "        <register_type name=\"WebTest::Sample\" type_ref=\"WebTest::Sample\"/>\n"
                        "        <topic name=\"" +
                        topic_ +
                        "\" register_type_ref=\"WebTest::Sample\"/>\n"
                        "        <publisher name=\"pub\"><data_writer name=\"w\" topic_ref=\"" +
                        topic_ +
                        "\"><datawriter_qos><reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability>"
                        "<history><kind>KEEP_ALL_HISTORY_QOS</kind></history></datawriter_qos>"
                        "</data_writer></publisher>\n"
                        "        <subscriber name=\"sub\"><data_reader name=\"r\" topic_ref=\"" +
                        topic_ +
                        "\"><datareader_qos><reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability>"
                        "<history><kind>KEEP_ALL_HISTORY_QOS</kind></history></datareader_qos>"
                        "</data_reader></subscriber>\n"
                        "      </domain_participant>\n"
                        "    </application>\n"
                        "  </web_integration_service>\n"
                        "</dds>\n")
                .string();
        ServiceProperty property;
        property.cfgfile(file).cfgname("cfg");
        // One request thread: successive requests meet that thread's cached samples.
        property.webserver_option("num_threads", "1");
        // Caching decides whether a request thread reuses its samples between requests; the
        // built-in topics are needed only by the tests that address builtin_subscribers.
        property.enable_resource_caching(caching).enable_builtin_topics(builtin);
        ASSERT_NO_FATAL_FAILURE(tamsel_test::start_service(std::move(property), service_, port_));
    }
    void TearDown() override { service_.reset(); }

    HttpReply send(const std::string &method, const std::string &path, const std::string *body = nullptr,
                   const std::string &headers = "")
    {
        return tamsel_test::exchange(port_, tamsel_test::request(method, path, headers, body));
    }
    // Leaves the Content-Type header out altogether when the type is empty, so a test can see how
    // the service treats a body whose format is not declared. The address of the body is taken
    // only for the duration of the exchange.
    HttpReply post(const std::string &path, const std::string &body, const std::string &content_type)
    {
        return send("POST", path, &body, content_type.empty() ? "" : "Content-Type: " + content_type + "\r\n");
    }

    // The native peer's lines up to (and with) the one holding `last`.
    static std::vector<std::string> lines_until(testsupport::ChildProcess &peer, const std::string &last)
    {
        std::vector<std::string> lines;
        // An empty line means that the peer has nothing more to give, and ends the loop as well.
        // The result can therefore lack the line holding `last`; a caller must check the contents
        // instead of taking its presence for granted.
        for (std::string l = peer.line(); !l.empty(); l = peer.line()) {
            lines.push_back(l);
            if (l.find(last) != std::string::npos) {
                break;
            }
        }
        return lines;
    }
    std::string peer(const std::string &args) const
    {
        return std::string(SAMPLES_PEER_PATH) + " " + args;
    }

    // The path segments repeat the names given in start(): "app", "p", "pub" and "w". The same
    // entities are found in the factory as "cfg::app::p" and "pub::w", so a rename has to be made
    // in all these places.
    const std::string writer_ = "/dds/rest1/applications/app/domain_participants/p/publishers/pub/data_writers/w";
    const std::string reader_ = "/dds/rest1/applications/app/domain_participants/p/subscribers/sub/data_readers/r";
    std::string domain_ = std::to_string(testsupport::next_domain_id());
    // Serves as the topic's name in the configuration and as an argument of the native peer, so
    // both sides meet on it. Being unique, it keeps samples of other test runs out.
    std::string topic_ = testsupport::unique_topic_name("WebSamples");
    std::unique_ptr<WebIntegrationServiceImpl> service_;
    int port_ = 0;
};

// One POST to the writer and the answer it must get. The suffix comes last and has a default, so
// that rows which post plain samples can omit it; rows for dispose and unregister append
// "/instances/..." to the writer's path.
struct Exchange {
    std::string body;
    std::string content_type;
    int status;
    const char *reason;
    std::string path_suffix = "";
};

// Writes with the thread's cached samples and without them (a new sample per write).
class SamplesWriteTest : public SamplesDdsTest, public testing::WithParamInterface<bool> {};

// Runs the write test twice and names the runs "Off" and "On" instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(ResourceCaching, SamplesWriteTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "On" : "Off"; });

// Posts a fixed series of good and bad bodies, then compares what a native reader received with
// what should have got through. The order is essential: match on both sides, warm up, run the
// series, wait for its last state change, and finish with an end marker.
TEST_P(SamplesWriteTest, WritesReachTheNativeSubscriber)
{
    start(GetParam());
    // Started after the service so that the writer it looks for exists, and it reports READY and
    // MATCHED in that order. Both checks are fatal, as nothing below makes sense without a matched
    // reader.
    testsupport::ChildProcess subscriber(peer("sub " + domain_ + " " + topic_ + " 60"));
    ASSERT_EQ(subscriber.line(), "READY");
    ASSERT_EQ(subscriber.line(), "MATCHED");
    // The service's writer knows the reader too: what it writes before that is lost for it.
    ASSERT_TRUE(testsupport::writer_matched(DDSDomainParticipantFactory::get_instance()
                                                ->lookup_participant_by_name("cfg::app::p")
                                                ->lookup_datawriter_by_name("pub::w")
                                                ->get_c_datawriterI()));
    // Even then the volatile reader may take the writer's samples only from its first heartbeat
    // on: a warm-up sample (id 100, left out below) is sent again until one arrives.
    std::atomic<bool> warm{false};
    // Runs beside the main thread, which meanwhile blocks on the subscriber's output. The answers
    // are ignored, since only the arrival of one such sample counts. It borrows `warm` by
    // reference, so it has to be joined before that variable goes out of scope.
    std::thread warm_up([&] {
        while (!warm) {
            post(writer_, R"({"data": {"id": 100, "text": "WARM"}})", "application/json");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    lines_until(subscriber, "text=WARM");
    // Reached even if the subscriber ended without printing WARM, so the thread is joined in that
    // case too; destroying a joinable std::thread would terminate the process. After the join no
    // warm-up request is in flight, and the series below is not mixed with warm-up writes.
    warm = true;
    warm_up.join();

    // Covers each kind of member at once: an escaped character ("x&lt;1" must arrive as "x<1"), an
    // integer beyond 32 bits, a boolean, an enumerator by name, a nested structure and a sequence,
    // along with an explicit source timestamp.
    const std::string stamped =
        "<data><id>1</id><text>x&lt;1</text><big>12345678901</big><flag>true</flag><level>MEDIUM</level>"
        "<where><x>3</x><y>4</y></where><values><item>7</item><item>8</item></values></data>"
        "<write_sample_info><source_timestamp><sec>10</sec><nanosec>5</nanosec></source_timestamp>"
        "</write_sample_info>";
    // The seconds of the third sample are not a number, so the request is refused with 422. A
    // sequence is written sample by sample, though: "seq1" and "seq2" have gone out by then and
    // are expected at the subscriber, "seq3" is not.
    const std::string three = "<write_sample_seq><sample><data><id>2</id><text>seq1</text></data></sample>"
                              "<sample><data><id>2</id><text>seq2</text></data></sample>"
                              "<sample><data><id>2</id><text>seq3</text></data><write_sample_info>"
                              "<source_timestamp><sec>x</sec><nanosec>1</nanosec></source_timestamp>"
                              "</write_sample_info></sample></write_sample_seq>";
    // The second sample omits "big" after the first has set it to 5. With caching on, the same
    // sample object may serve both, so the expected "big=0" shows that it is cleared in between.
    const std::string json = R"({"samples": [
        {"data": {"id": 3, "text": "j1", "big": 5}, "write_sample_info": {"source_timestamp": {"sec": 20, "nanosec": 7}}},
        {"data": {"id": 3, "text": "j2"}}]})";
    // Rows run in order. No Content-Type is accepted for XML, types match regardless of case, and
    // "text/plain" is refused. Timestamps must be whole and in range: 2147483648 is one more than
    // a signed 32-bit integer holds, and -1 and 1.5 fail as well. The name of the first JSON
    // member is free ("samples" or "s"). The operation in the path is case-sensitive, so "Dispose"
    // is refused and "dispose" accepted. The unregistering row is last because the test then waits
    // for its effect.
    const std::vector<Exchange> exchanges = {
        {stamped, "", 204, "Sample written"},
        {"<write_sample_seq></write_sample_seq>", "application/dds-web+xml", 204, "Sample written"},
        {"<data><id>9</id></data>", "text/plain", 422, "Invalid Content-Type format"},
        // A closing tag that does not match: refused, nothing written.
        {"<data><id>9</id><text>RED</txt></data>", "application/xml", 422, "Error parsing XML request"},
        {"<data><id>4</id><text>upper</text></data>", "TEXT/XML", 204, "Sample written"},
        {three, "application/xml", 422, "Invalid source timestamp"},
        {json, "application/json", 204, "Sample written"},
        {R"({"s": [{"data": {"id": 5}}, {"nodata": 1}]})", "application/json", 400, " Malformed message"},
        {R"({"s": [{"data": {"id": 6}, "source_timestamp": {"sec": 2147483648, "nanosec": 0}}]})",
         "application/json", 422, "Invalid source timestamp"},
        {R"({"s": [{"data": {"id": 6}, "source_timestamp": {"sec": 1, "nanosec": -1}}]})", "application/json", 422,
         "Invalid source timestamp"},
        {R"({"s": [{"data": {"id": 6}, "source_timestamp": {"sec": 1.5, "nanosec": 0}}]})", "application/json", 422,
         "Invalid source timestamp"},
        {R"({"data": {"id": 6, "level": 70000}})", "application/json", 422, "Invalid data sample"},
        {"<data><id>1</id></data>", "", 422, "Invalid instance method, only 'dispose' and 'unregister' are supported.",
         "/instances/Dispose"},
        {"<data><id>1</id></data>", "", 204, "Instance disposed successfully", "/instances/dispose"},
        {R"({"id": 4})", "application/json", 204, "Instance unregistered successfully", "/instances/unregister"},
    };
    for (const Exchange &e : exchanges) {
        SCOPED_TRACE(e.body);
        const HttpReply reply = post(writer_ + e.path_suffix, e.body, e.content_type);
        EXPECT_EQ(reply.status, e.status) << reply.body;
        // Refused rows are checked here only for their answer; that they wrote nothing shows
        // later, when the number of data lines is compared.
        EXPECT_EQ(reason(reply), e.reason) << reply.body;
    }

    // Collects the output up to the effect of the last row in the series, then sends one more
    // sample as an end marker. Reading until "text=END" also picks up lines printed after the
    // state change of instance 4.
    std::vector<std::string> lines = lines_until(subscriber, "DISPOSED id=4");
    const HttpReply end = post(writer_, R"({"data": {"id": 99, "text": "END"}})", "application/json");
    EXPECT_EQ(end.status, 204) << end.body;
    for (const std::string &l : lines_until(subscriber, "text=END")) {
        lines.push_back(l);
    }
    // Samples in the order written; instance states as they come (a take returns instance by
    // instance, and a disposal can show on the instance's last sample).
    const std::vector<std::string> expected = {
        "DATA id=1 text=x<1 big=12345678901 flag=1 level=1 x=3 y=4 values=7,8, sec=10 nanosec=5",
        "DATA id=4 text=upper big=0 flag=0 level=0 x=0 y=0 values=",
        "DATA id=2 text=seq1 big=0",
        "DATA id=2 text=seq2 big=0",
        "DATA id=3 text=j1 big=5 flag=0 level=0 x=0 y=0 values= sec=20 nanosec=7",
        // A cached sample starts from the defaults again: "big" of the first is gone.
        "DATA id=3 text=j2 big=0",
        "DATA id=5 text= ",  // written before the malformed element that ends its sequence
        "DATA id=99 text=END",
    };
    // Data lines and state lines are separated because just the data lines have a dependable
    // order; the states are searched for individually.
    std::vector<std::string> data;
    std::string states;
    for (const std::string &l : lines) {
        // The trailing blank limits the match to the complete id, so an id that merely begins with
        // 100 would not be dropped.
        if (l.find("id=100 ") != std::string::npos) {
            continue;  // a warm-up sample sent again before the first arrived
        }
        // rfind with position 0 can match only at the start, which makes it a prefix test that
        // does not scan the rest of the line.
        if (l.rfind("DATA", 0) == 0) {
            data.push_back(l);
        } else {
            states += l + "\n";
        }
    }
    // Fatal, because the loop below indexes data by the positions of expected. A sample that
    // leaked from a refused row, for instance one with id 6 or 9, appears as an extra line and
    // fails here.
    ASSERT_EQ(data.size(), expected.size()) << testing::PrintToString(lines);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Compares prefixes: an expected line stops where the rest is of no interest or cannot be
        // known, such as the source timestamp of a sample that was posted without one.
        EXPECT_EQ(data[i].rfind(expected[i], 0), 0u) << data[i];
    }
    // The line break is part of the search text, so that "id=1" is not satisfied by a longer id
    // such as 10.
    EXPECT_NE(states.find("DISPOSED id=1\n"), std::string::npos) << states;
    // Unregistered by a writer that disposes what it unregisters (the default).
    EXPECT_NE(states.find("DISPOSED id=4\n"), std::string::npos) << states;
    EXPECT_EQ(subscriber.finish(), 0);
}

// The ids of the samples with data of a JSON read document, with their sample states.
std::vector<std::string> json_samples(const std::string &body)
{
    // Turns each sample into text such as "16:NOT_READ", which lets callers compare id and state
    // together. The strings are copies and do not depend on the parsed document, which is local. A
    // body of another shape adds a test failure and gives an empty or shorter result.
    json_document document;
    document.parse(body.c_str(), body.size());
    const json_value *seq = json_document::find_node(document.root(), "sample");
    std::vector<std::string> samples;
    // Checked before the union member u.array is used: in this parser the type tells which member
    // of the union is valid.
    if (seq == nullptr || seq->type != json_array) {
        ADD_FAILURE() << body;
        return samples;
    }
    for (unsigned int i = 0; i < seq->u.array.length; ++i) {
        json_value *element = seq->u.array.values[i];
        const json_value *info = json_document::find_node(element, "read_sample_info");
        const json_value *data = json_document::find_node(element, "data");
        // The casts are there because find_node takes a pointer to non-const; the nodes are not
        // modified.
        const json_value *id = json_document::find_node(const_cast<json_value *>(data), "id");
        const json_value *state = json_document::find_node(const_cast<json_value *>(info), "sample_state");
        const json_value *valid = json_document::find_node(const_cast<json_value *>(info), "valid_data");
        // Must come before the check below: a sample without valid data has no id to show, and
        // would otherwise be reported as a malformed document.
        if (valid != nullptr && valid->type == json_boolean && !valid->u.boolean) {
            continue;  // the publisher left: an instance-state change without data
        }
        if (id == nullptr || state == nullptr || id->type != json_integer || state->type != json_string) {
            ADD_FAILURE() << body;
            continue;
        }
        samples.push_back(std::to_string(id->u.integer) + ":" + state->u.string.ptr);
    }
    return samples;
}

// The message of an error body: the "message" member of a JSON body, the <message> element of an
// XML one.
std::string error_message(const HttpReply &reply)
{
    // The first character decides the format. The JSON branch walks the members of the root object
    // directly, so just a top-level "message" counts, not one nested deeper, and a root that is
    // missing or not an object gives an empty text.
    if (reply.body.rfind("{", 0) == 0) {
        json_document document;
        document.parse(reply.body.c_str(), reply.body.size());
        const json_value *root = document.root();
        std::string text;
        for (unsigned i = 0; root != nullptr && root->type == json_object && i < root->u.object.length; ++i) {
            const json_value *value = root->u.object.values[i].value;
            if (std::strcmp(root->u.object.values[i].name, "message") == 0 && value->type == json_string) {
                // Uses the stored length rather than the terminator, so a zero byte inside the
                // message would not cut it short.
                text.assign(value->u.string.ptr, value->u.string.length);
            }
        }
        return text;
    }
    const std::size_t begin = reply.body.find("<message>");
    const std::size_t end = reply.body.find("</message>");
    if (begin == std::string::npos || end == std::string::npos) {
        return "";
    }
    // "<message>" is 9 characters long: the text starts 9 after its beginning, and the length is
    // the distance between the tags less the same 9.
    std::string text = reply.body.substr(begin + 9, end - begin - 9);
    // Undoes exactly one level of escaping. "&amp;" has to come last: "&amp;lt;" then becomes
    // "&lt;" and stays so, whereas decoding the ampersand first would turn it into "<". Searching
    // on from at + 1 keeps a character just produced from being read as the start of another
    // escape.
    for (const auto &[escape, c] : {std::pair{"&lt;", "<"}, std::pair{"&gt;", ">"}, std::pair{"&quot;", "\""},
                                    std::pair{"&apos;", "'"}, std::pair{"&amp;", "&"}}) {
        for (std::size_t at = text.find(escape); at != std::string::npos; at = text.find(escape, at + 1)) {
            text.replace(at, std::strlen(escape), c);
        }
    }
    return text;
}

// A refused sample is answered 422 "Invalid data sample"; the body's message says once, in one
// line, what is wrong and where.
TEST_F(SamplesDdsTest, RefusedSamplesSayOnceWhatIsWrongAndWhere)
{
    // Without caching, so that each refused body is applied to a new sample and no row can be
    // affected by the one before.
    start(false);
    // The messages are compared whole, including a leading blank and the line break in the
    // enumerator row. An unknown member is named by itself even when nested: "q" inside "where" is
    // reported as "q". The first row has a doubtful value for "flag" as well, but the message
    // names only "big".
    const struct {
        const char *body;
        const char *content_type;
        const char *path_suffix;
        const char *message;
    } cases[] = {
        {R"({"data": {"id": 6, "text": "t", "flag": "maybe", "big": "12x"}})", "application/json", "",
         "Error setting dynamic data member big"},
        // The middleware's explanation, when it gives one, comes first, on a line of its own.
        {R"({"data": {"id": 6, "level": 70000}})", "application/json", "",
         "70000 is no enumerator of WebTest::Level\nError setting dynamic data member level"},
        {"<data><id>6</id><big>12x</big></data>", "application/xml", "", "Error setting dynamic data member big"},
        {R"({"data": {"id": 6, "zz": 1}})", "application/json", "", " Unknown member: zz"},
        {"<data><id>6</id><zz>1</zz></data>", "application/xml", "", " Unknown member: zz"},
        {R"({"data": {"id": 6, "where": {"x": 1, "q": 2}}})", "application/json", "", " Unknown member: q"},
        {R"({"id": 6, "zz": 1})", "application/json", "/instances/dispose", " Unknown member: zz"},
        // The body of a dispose posted as a sample: its first member is the key.
        {R"({"id": 6})", "application/json", "",
         R"( The first member "id" holds neither a sample object nor an array of {data, write_sample_info})"},
        {R"({})", "application/json", "", " The body is not an object whose first member holds the samples"},
        {"<id>6</id>", "application/xml", "", " The root element <id> is neither <data> nor <write_sample_seq>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        // The error body follows the format of the request, so the XML rows are answered with an
        // escaped <message> and the JSON rows with a "message" member; error_message() reduces
        // both to the same plain text.
        const HttpReply reply = post(writer_ + c.path_suffix, c.body, c.content_type);
        EXPECT_EQ(reply.status, 422) << reply.raw;
        EXPECT_EQ(reason(reply), "Invalid data sample") << reply.raw;
        EXPECT_EQ(error_message(reply), c.message) << reply.raw;
    }
}

// Twenty samples are published once, and the reads that follow use them up in a planned order: ten
// are taken, the rest are read without being removed, then they are taken too, and finally the
// cache is empty. Each step relies on the states left by the one before, so a read that is added
// or moved changes later results.
TEST_F(SamplesDdsTest, ReadsTheNativePublishersSamples)
{
    start(true);
    // The publisher writes once the service's reader has matched it on its own side too.
    const testsupport::GoFile go;
    // The publisher gets the path of the go file and waits for that file before it writes.
    // Declaring the file first keeps it alive until after the child process object has been
    // destroyed.
    testsupport::ChildProcess publisher(peer("pub " + domain_ + " " + topic_ + " 20 0 " + go.path()));
    ASSERT_EQ(publisher.line(), "MATCHED");
    // The publisher's MATCHED tells only that its writer knows the reader. The reverse may still
    // be pending, and samples written in that gap could be missed by the service's reader.
    ASSERT_TRUE(testsupport::reader_matched(DDSDomainParticipantFactory::get_instance()
                                                ->lookup_participant_by_name("cfg::app::p")
                                                ->lookup_datareader_by_name("sub::r")
                                                ->get_c_datareaderI()));
    go.create();
    ASSERT_EQ(publisher.line(), "WRITTEN 20");
    // The publisher is gone before the first read. Its samples remain in the reader's cache, but
    // its leaving also adds instance-state changes without data, which the counts below have to
    // leave out.
    EXPECT_EQ(publisher.finish(), 0);

    // Nothing in the query asks to keep the samples, so this read removes them: ids 1 to 10 leave
    // the cache and 11 to 20 remain for the steps below.
    const HttpReply ten = send("GET", reader_ + "?maxSamples=10&sampleFormat=json");
    ASSERT_EQ(ten.status, 200) << ten.body;
    EXPECT_EQ(reason(ten), "Samples read");
    // at() throws if the header is absent, so a missing content type fails the test rather than
    // comparing as empty.
    EXPECT_EQ(ten.headers.at("content-type"), "application/dds-web+json");
    EXPECT_EQ(json_samples(ten.body).size(), 10u) << ten.body;
    EXPECT_NE(ten.body.find("\"where\":{\"x\":"), std::string::npos) << ten.body;

    // Refusals come before anything is read.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"?x=1", " Invalid URI query parameter: 'x'."},
        {"?prettyPrint=yes", "'true' and 'false'"},
        {"?maxWait=1000", "valid values: &lt;= 60."},
        {"?filterExpression=id%20%3E", "Invalid read condition"},
    };
    // These queries name no sample format, so the error body is XML and the expected "<=" appears
    // as "&lt;=". The last filter decodes to "id >", an expression without a right-hand side.
    for (const auto &[query, detail] : refused) {
        const HttpReply reply = send("GET", reader_ + query);
        EXPECT_EQ(reply.status, 422) << query;
        EXPECT_NE(reply.body.find(detail), std::string::npos) << query << ": " << reply.body;
    }

    // Read without taking: a second read sees the same samples, now as read.
    const std::string keep = reader_ + "?removeFromReaderCache=false&sampleFormat=json&filterExpression=id%20%3E%2015";
    // The filter decodes to "id > 15", which selects 16 to 20. The first read marks these samples
    // as read and the second must find the same ones with the new state, so the two calls cannot
    // be swapped or merged.
    const std::vector<std::string> first = json_samples(send("GET", keep).body);
    const std::vector<std::string> second = json_samples(send("GET", keep).body);
    // Both checks are fatal: the loop indexes the two vectors together, and two empty results
    // would otherwise pass without having tested anything.
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        // stoi stops at the colon, so "16:NOT_READ" gives 16.
        EXPECT_GT(std::stoi(first[i]), 15) << first[i];
        EXPECT_EQ(first[i].substr(first[i].find(':')), ":NOT_READ");
        EXPECT_EQ(second[i], first[i].substr(0, first[i].find(':')) + ":READ");
    }

    // Those instances were just read: no longer new, the others still are. Enumerations print as
    // their names unless asked for as integers.
    const auto view = [&](const std::string &query) {
        // Reads with the given mask and leaves the samples in the cache. Returned are the sorted
        // ids and the raw body, the latter for checks on how values are printed.
        const HttpReply reply = send("GET", reader_ + "?removeFromReaderCache=false&sampleFormat=json&" + query);
        std::vector<std::string> ids;  // states may print as numbers here: take the ids from the text
        const std::string mark = "\"data\":{\"id\":";
        for (std::size_t at = reply.body.find(mark); at != std::string::npos; at = reply.body.find(mark, at + 1)) {
            // The id runs from the end of the mark to the next comma. The mark contains no comma
            // itself, so searching from its start finds the one after the number: for
            // "data":{"id":16, the result is "16".
            ids.push_back(reply.body.substr(at + mark.size(), reply.body.find(',', at) - at - mark.size()));
        }
        // Sorts as text, which equals numeric order here because the remaining ids 11 to 20 all
        // have two digits; "9" would sort after "10".
        std::sort(ids.begin(), ids.end());
        return std::make_pair(ids, reply.body);
    };
    // The instances that are not new have to be asked for first. Reading the new ones, as the next
    // call does, makes them not new either, and this query would then return all ten.
    const auto [not_new, as_integers] = view("viewStateMask=NOT_NEW&enumsAsIntegers=true");
    EXPECT_EQ(not_new, (std::vector<std::string>{"16", "17", "18", "19", "20"}));
    EXPECT_NE(as_integers.find("\"level\":2,"), std::string::npos) << as_integers;
    const auto [fresh, as_names] = view("viewStateMask=NEW");
    EXPECT_EQ(fresh, (std::vector<std::string>{"11", "12", "13", "14", "15"}));
    EXPECT_NE(as_names.find("\"level\":\"HIGH\","), std::string::npos) << as_names;

    // The rest as pretty XML: a document beyond the buffer's first 1000 bytes comes back whole.
    const HttpReply rest = send("GET", reader_ + "?prettyPrint=true");
    // This read has no removeFromReaderCache=false, so it takes what is left and empties the cache
    // for the timing check at the end.
    ASSERT_EQ(rest.status, 200) << rest.body;
    EXPECT_EQ(rest.headers.at("content-type"), "application/dds-web+xml");
    EXPECT_GT(rest.body.size(), 1000u);
    EXPECT_EQ(rest.body.rfind("<read_sample_seq>", 0), 0u) << rest.body;
    EXPECT_NE(rest.body.find("\n  <sample>\n    <read_sample_info>\n      <sample_state>"), std::string::npos)
        << rest.body;
    // "</read_sample_seq>" has 18 characters. Comparing the very end shows that the document is
    // complete and that nothing, not even a line break, follows it.
    EXPECT_EQ(rest.body.substr(rest.body.size() - 18), "</read_sample_seq>");
    std::size_t count = 0;  // samples with data (the publisher's leaving adds some without)
    // Counts closing id tags because just samples with data have one. Twenty were published and
    // the first read took ten, so ten are left.
    for (std::size_t at = rest.body.find("</id>"); at != std::string::npos; at = rest.body.find("</id>", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 10u);

    // Empty now: a bounded wait returns an empty document after it.
    const auto before = std::chrono::steady_clock::now();
    const HttpReply empty = send("GET", reader_ + "?maxWait=0.5");
    // The limit is a little below the 500 ms asked for, to allow for timer granularity. There is
    // no upper limit, as a busy machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(450));
    EXPECT_EQ(empty.body, "<read_sample_seq></read_sample_seq>");
}

// Stopping the service must interrupt a read that is waiting for samples. Nobody publishes on the
// topic, so the read can end early only because of the stop.
TEST_F(SamplesDdsTest, AWaitingReadEndsWhenTheServiceStops)
{
    start(false);
    // The longest wait a read may ask for: a stop that waited it out would take a minute.
    auto waiting = std::async(std::launch::async, [this] { return send("GET", reader_ + "?maxWait=60"); });
    // Give the request time to reach its wait; it ends either way once the service stops.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    const auto before = std::chrono::steady_clock::now();
    service_->stop();
    // The limit of 45 seconds lies between a prompt stop, with ample room for a slow machine, and
    // the 60 seconds the read had asked for.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(45)) << "the stop waited for the read";
    // The request ends too: answered, or closed by the stopping server before its answer left.
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // get() may be called just once on a future, so the status is stored for both the check and
    // its message.
    const int status = waiting.get().status;
    EXPECT_TRUE(status == 200 || status == 0) << status;
}

// Goes through listing and enabling, with names that differ only in the case of their first
// letter: "default" and "participantReader" must be refused, so names are matched exactly.
TEST_F(SamplesDdsTest, BuiltinSubscriberAndReadersAreListedAndEnabled)
{
    start(false, true);
    const std::string p = "/dds/rest1/applications/app/domain_participants/p/builtin_subscribers";
    // The empty text in the 204 rows matches any body. The readers are expected as one contiguous
    // piece, which fixes their order: participant, publication, subscription.
    const std::vector<std::tuple<std::string, std::string, int, std::string>> cases = {
        {"GET", p, 200, "<builtin_subscriber_list><builtin_subscriber name=\"Default\"/></builtin_subscriber_list>"},
        {"PUT", p + "/Default", 204, ""},
        {"PUT", p + "/default", 422, "Could not find the built-in subscriber"},
        {"GET", p + "/default/builtin_data_readers", 422, "Could not find the built-in subscriber"},
        {"GET", p + "/Default/builtin_data_readers", 200,
         "<builtin_data_reader name=\"ParticipantReader\"/><builtin_data_reader name=\"PublicationReader\"/>"
         "<builtin_data_reader name=\"SubscriptionReader\"/>"},
        {"PUT", p + "/Default/builtin_data_readers/PublicationReader", 204, ""},
        {"PUT", p + "/Default/builtin_data_readers/participantReader", 422,
         "Could not retrieve the built-in data reader"},
    };
    for (const auto &[method, path, status, part] : cases) {
        SCOPED_TRACE(method + " " + path);
        const HttpReply reply = send(method, path);
        EXPECT_EQ(reply.status, status) << reply.body;
        EXPECT_NE(reply.body.find(part), std::string::npos) << reply.body;
    }
}

// A sample of a JSON discovery document: its instance state, the names of its "data" members in
// order, and "<topic_name>/<publication_name.name>" for publications.
struct DiscoverySample {
    std::string instance_state;
    std::vector<std::string> members;
    // Stays empty if either part is missing, as in samples that do not describe a publication.
    std::string publication_name;
};

// Parses a discovery read into a form that the tests can search. In contrast to json_samples(), a
// sample without a "data" object is a failure here, not something to skip: a publication that has
// ended is still expected to carry its data.
std::vector<DiscoverySample> discovery_samples(const std::string &body)
{
    json_document document;
    document.parse(body.c_str(), body.size());
    const json_value *seq = json_document::find_node(document.root(), "sample");
    std::vector<DiscoverySample> samples;
    if (seq == nullptr || seq->type != json_array) {
        ADD_FAILURE() << body;
        return samples;
    }
    for (unsigned int i = 0; i < seq->u.array.length; ++i) {
        json_value *element = seq->u.array.values[i];
        json_value *info = json_document::find_node(element, "read_sample_info");
        const json_value *data = json_document::find_node(element, "data");
        const json_value *state = json_document::find_node(info, "instance_state");
        if (data == nullptr || data->type != json_object || state == nullptr || state->type != json_string) {
            ADD_FAILURE() << body;
            continue;
        }
        DiscoverySample sample{state->u.string.ptr, {}, ""};
        // The parser stores the members of an object as an array in document order, so the
        // collected names show the order in which the service printed them.
        for (unsigned int m = 0; m < data->u.object.length; ++m) {
            sample.members.emplace_back(data->u.object.values[m].name);
        }
        // Gives, for a topic "T", the text "T/NativeSamplesWriter". The topic alone would not do,
        // because the service's own writer publishes on the same topic.
        const json_value *topic = json_document::find_node(const_cast<json_value *>(data), "topic_name");
        const json_value *name = json_document::find_node(
            json_document::find_node(const_cast<json_value *>(data), "publication_name"), "name");
        if (topic != nullptr && topic->type == json_string && name != nullptr && name->type == json_string) {
            sample.publication_name = std::string(topic->u.string.ptr) + "/" + name->u.string.ptr;
        }
        samples.push_back(sample);
    }
    return samples;
}

// The native publisher is held back by the go file, so its publication stays alive through all the
// reads in the first part. Creating the file lets it write and leave, and the last part checks
// what the discovery data looks like afterwards.
TEST_F(SamplesDdsTest, BuiltinReadersReadTheNativePeersDiscoveryData)
{
    start(true, true);
    const std::string builtin = "/dds/rest1/applications/app/domain_participants/p/builtin_subscribers/";
    const std::string publications = builtin + "Default/builtin_data_readers/PublicationReader";
    const std::string native = topic_ + "/NativeSamplesWriter";
    const testsupport::GoFile go;
    testsupport::ChildProcess publisher(peer("pub " + domain_ + " " + topic_ + " 1 0 " + go.path()));
    ASSERT_EQ(publisher.line(), "MATCHED");

    // Reads that leave the samples in the reader's cache see the native publication every time.
    const std::string keep = publications + "?sampleFormat=json&removeFromReaderCache=false";
    // Filled anew by each call of native_sample, so it holds the samples of the latest read; the
    // check of the member order uses it after the lambda has returned.
    std::vector<DiscoverySample> found;
    const auto native_sample = [&](const std::string &state) {
        const HttpReply reply = send("GET", keep);
        // A failed request is recorded as a test failure at once, even though the polling around
        // it carries on and might succeed later.
        if (reply.status != 200) {
            ADD_FAILURE() << reply.body;
            return false;
        }
        EXPECT_EQ(reason(reply), "Samples from discovery read");
        EXPECT_EQ(reply.headers.at("content-type"), "application/dds-web+json");
        found = discovery_samples(reply.body);
        for (const DiscoverySample &s : found) {
            if (s.publication_name == native && s.instance_state == state) {
                return true;
            }
        }
        return false;
    };
    // Discovery is asynchronous, hence the polling. The second, single read right after it must
    // succeed without waiting, which shows that the earlier reads left the sample in the cache.
    ASSERT_TRUE(testsupport::wait_until([&] { return native_sample("ALIVE"); }));
    ASSERT_TRUE(native_sample("ALIVE"));
    const std::vector<std::string> order = {
        "key", "participant_key", "topic_name", "type_name", "durability", "durability_service", "deadline",
        "latency_budget", "liveliness", "reliability", "lifespan", "user_data", "ownership", "ownership_strength",
        "destination_order", "presentation", "partition", "topic_data", "group_data", "representation", "data_tags",
        "publisher_key", "property", "unicast_locators", "virtual_guid", "service", "rtps_protocol_version",
        "rtps_vendor_id", "product_version", "locator_filter", "disable_positive_acks", "publication_name"};
    // Whichever publication comes first will do, since the order of members is the same for each.
    // front() is valid here because native_sample() returned true, so at least one sample was
    // found.
    EXPECT_EQ(found.front().members, order);

    const HttpReply xml = send("GET", publications + "?removeFromReaderCache=false&prettyPrint=true");
    EXPECT_EQ(xml.status, 200);
    EXPECT_EQ(xml.headers.at("content-type"), "application/dds-web+xml");
    // Requires "type_name" directly after "topic_name", each on its own line with six blanks of
    // indentation, so one search covers the topic's value, the member order and the pretty
    // printing.
    EXPECT_NE(xml.body.find("\n      <topic_name>" + topic_ + "</topic_name>\n      <type_name>"), std::string::npos)
        << xml.body;
    EXPECT_NE(xml.body.find("<kind>RELIABLE</kind>"), std::string::npos) << xml.body;

    const std::vector<std::pair<std::string, std::string>> others = {
        {builtin + "Default/builtin_data_readers/ParticipantReader", "<participant_name>"},
        {builtin + "Default/builtin_data_readers/SubscriptionReader?removeFromReaderCache=false",
         "<topic_name>" + topic_ + "</topic_name>"},
        {publications + "?x=1", " Invalid URI query parameter: 'x'."},
        {builtin + "Default/builtin_data_readers/participantReader", "Could not find the built-in data reader"},
        {builtin + "default/builtin_data_readers/PublicationReader", "Could not find the built-in subscriber"},
    };
    for (const auto &[path, part] : others) {
        const HttpReply reply = send("GET", path);
        // The first character of the expected part tells the expected status: "<" starts an
        // element of a successful document (200), anything else is an error text (422). A new row
        // has to keep to this convention.
        EXPECT_EQ(reply.status, part[0] == '<' ? 200 : 422) << path << ": " << reply.body;
        EXPECT_NE(reply.body.find(part), std::string::npos) << path << ": " << reply.body;
    }

    // Once the peer has gone, its publication's last sample still prints its data.
    go.create();
    // The peer writes its one sample and exits. The exit code is checked before polling, so that a
    // crash is not mistaken for an orderly departure.
    EXPECT_EQ(publisher.line(), "WRITTEN 1");
    EXPECT_EQ(publisher.finish(), 0);
    // The end of the publication reaches the service some time after the peer has exited, so the
    // read is repeated until a sample that is no longer ALIVE turns up. Its members must equal the
    // full list from above, not just the key.
    ASSERT_TRUE(testsupport::wait_until([&] {
        const HttpReply reply = send("GET", keep);
        for (const DiscoverySample &s : discovery_samples(reply.body)) {
            if (s.instance_state != "ALIVE") {
                EXPECT_EQ(s.members, order);
                return true;
            }
        }
        return false;
    }));
}

} // namespace
