/*
 * Checks the small building blocks the service shares: escaping for JSON, XML and log text,
 * exceptions that log their detail, recognition of media types, a growing text buffer, JSON
 * documents with their searches, and threads. The escape and media type tests run tables of inputs
 * through the functions, while the others drive one object through a sequence of calls whose order
 * matters, such as growing a buffer before writing a shorter text. Tests that look at the log
 * create their collector before the code that logs. JSON values belong to their document, so they
 * are looked at before the next successful parse replaces them.
 */
#include <gtest/gtest.h>
#include <json-parser/json.h>

#include <stdexcept>
#include <string>

#include "test_support.hpp"
#include "utils/Escape.hpp"
#include "utils/Exception.hpp"
#include "utils/JsonDocument.hpp"
#include "utils/MediaType.hpp"
#include "utils/Semaphore.hpp"
#include "utils/StringBuffer.hpp"
#include "utils/Thread.hpp"

namespace {

using namespace qel::tamsel;

// The same input goes through all four escapers, because each context has its own dangerous
// characters. A double quote ends a JSON string or an XML attribute but is harmless in XML text
// and in a log line.
TEST(Escape, OutsideTextCannotBreakOutOfItsContext)
{
    // In attributes, line breaks and tabs become character references, since an XML parser would
    // otherwise turn them into spaces. Text needs this only for the carriage return, which a
    // parser would fold into the line feed. The byte 0x01 is not allowed in XML 1.0 and becomes
    // U+FFFD, the bytes EF BF BD, as does the invalid byte FF. JSON can write 0x01 as an escape,
    // so only FF is replaced there. The log keeps FF as it is but escapes line breaks, so one text
    // stays on one line.
    struct Case {
        std::string input;
        std::string json;
        std::string xml_text;
        std::string xml_attribute;
        std::string log;
    } cases[] = {
        {"plain", "plain", "plain", "plain", "plain"},
        {"a\"b\\c", "a\\\"b\\\\c", "a\"b\\c", "a&quot;b\\c", "a\"b\\\\c"},
        {"<x y='1'>&", "<x y='1'>&", "&lt;x y='1'&gt;&amp;", "&lt;x y=&apos;1&apos;&gt;&amp;", "<x y='1'>&"},
        {"l1\r\nl2\t", "l1\\r\\nl2\\t", "l1&#xD;\nl2\t", "l1&#xD;&#xA;l2&#x9;", "l1\\r\\nl2\\t"},
        {std::string("n\x01u\x7f", 4), "n\\u0001u\\u007f", "n\xEF\xBF\xBDu\x7f", "n\xEF\xBF\xBDu\x7f", "n\\x01u\\x7f"},
        {"bad\xff", "bad\\ufffd", "bad\xEF\xBF\xBD", "bad\xEF\xBF\xBD", "bad\xff"},
        {"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(json_escape(c.input), c.json) << c.input;
        EXPECT_EQ(xml_escape_text(c.input), c.xml_text) << c.input;
        EXPECT_EQ(xml_escape_attribute(c.input), c.xml_attribute) << c.input;
        EXPECT_EQ(log_escape(c.input), c.log) << c.input;
    }
    // The dots are added after the limit and not counted in it: with a limit of 3, "abcdef" gives
    // "abc..." with six characters.
    EXPECT_EQ(log_escape(std::string(600, 'k')), std::string(LOG_TEXT_MAX_LENGTH, 'k') + "...");
    EXPECT_EQ(log_escape("abcdef", 3), "abc...");
}

// The constructor without a detail stays silent. The two with a detail log it behind the origin,
// with a line break escaped and two parts joined, while what() returns the short text alone.
TEST(Exception, LoggingConstructorsLogTheirTextButKeepTheMessageShort)
{
    tamsel_test::LogCollector log;
    Exception quiet(INVALID_INPUT, "short", "origin_a");
    Exception one(DDS_ERROR, "short", "detail\none", "origin_b");
    Exception two(ACCESS_DENIED, "short", std::string("first "), std::string("second"), "origin_c");
    EXPECT_STREQ(two.what(), "short");
    EXPECT_EQ(two.code(), ACCESS_DENIED);
    EXPECT_STREQ(two.origin(), "origin_c");
    EXPECT_FALSE(log.contains("origin_a"));
    EXPECT_TRUE(log.contains("origin_b: detail\\none"));
    EXPECT_TRUE(log.contains("origin_c: first second"));
    EXPECT_STREQ(ReturnCode::STR_VALUE[CONTENT_LENGTH_REQUIRED], "CONTENT_LENGTH_REQUIRED");
    // Whether it logged decides whether an error body must add its text.
    EXPECT_FALSE(quiet.logged());
    EXPECT_TRUE(one.logged());
    EXPECT_TRUE(two.logged());
    // A copy takes over the state of its source and does not log on its own.
    EXPECT_FALSE(Exception(quiet).logged());
}

// Matching ignores letter case, spaces around the type and parameters after the semicolon, yet
// compares the whole type: "application/json-seq" begins like a known type and still has to be
// OTHER. A null type is accepted as having no format.
TEST(MediaType, OneListDecidesTheFormatOfEveryBody)
{
    const struct {
        const char *type;
        MediaFormat format;
    } cases[] = {
        {"application/dds-web+xml", MediaFormat::XML},
        {"application/tamsel+xml", MediaFormat::XML},
        {"application/xml", MediaFormat::XML},
        {"TEXT/XML", MediaFormat::XML},
        {"application/dds-web+json", MediaFormat::JSON},
        {"Application/Tamsel+Json", MediaFormat::JSON},
        {"application/json", MediaFormat::JSON},
        {"application/json; charset=utf-8", MediaFormat::JSON},
        {" application/xml ;charset=UTF-8", MediaFormat::XML},
        {"application/json-seq", MediaFormat::OTHER},
        {"text/plain", MediaFormat::OTHER},
        {"json", MediaFormat::OTHER},
        {"", MediaFormat::OTHER},
        {nullptr, MediaFormat::OTHER},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(media_format(c.type), c.format) << (c.type != nullptr ? c.type : "(none)");
    }
}

TEST(StringBuffer, StaysInlineUpTo999CharactersAndGrowsToTheExactSize)
{
    StringBuffer buffer;
    // The return value counts the characters without the terminator, so 999 characters and the
    // terminator exactly fill the 1000 inline bytes.
    EXPECT_EQ(StringBuffer_save_freeform(buffer, "%s", std::string(999, 'a').c_str()), 999u);
    EXPECT_TRUE(buffer.is_inline());
    EXPECT_EQ(buffer.capacity(), 1000u);

    const std::string thousand(1000, 'b');
    // One character more no longer fits: 1000 and the terminator need 1001 bytes, and the capacity
    // becomes just that.
    EXPECT_EQ(StringBuffer_save_freeform(buffer, "%s", thousand.c_str()), 1000u);
    EXPECT_FALSE(buffer.is_inline());
    EXPECT_EQ(buffer.capacity(), 1001u);
    EXPECT_EQ(std::string(buffer.c_str()), thousand);

    // Smaller texts reuse the grown storage; it never shrinks.
    EXPECT_EQ(StringBuffer_save_freeform(buffer, "%d-%s", 7, "x"), 3u);
    EXPECT_STREQ(buffer.c_str(), "7-x");
    EXPECT_EQ(buffer.capacity(), 1001u);

    // Asking for less than the present 1001 bytes changes nothing and keeps the text. Real growth,
    // as to 2000 below, leaves the buffer empty, so capacity has to be ensured before the text is
    // written.
    buffer.ensure_capacity(10);
    EXPECT_STREQ(buffer.c_str(), "7-x");
    buffer.ensure_capacity(2000);
    EXPECT_STREQ(buffer.c_str(), "");
    EXPECT_EQ(buffer.capacity(), 2000u);

    // With 1500 characters the source is past its inline storage, so the assignment has to bring
    // over grown storage and not only the inline bytes.
    StringBuffer copy(std::string(1500, 'c'));
    StringBuffer other;
    other = copy;
    EXPECT_EQ(std::string(other.c_str()), std::string(1500, 'c'));
}

// Parses the text into doc and searches from the root. The result points into doc and is good only
// until the next successful parse. With any_case the websocket search is used, which ignores the
// case of names.
json_value *find(json_document &doc, const std::string &text, const char *name = "body", bool any_case = false)
{
    doc.parse(text.c_str(), text.size());
    return any_case ? websocket::find_json_node(doc.root(), name) : json_document::find_node(doc.root(), name);
}

TEST(JsonDocument, FindsTheFirstMemberDepthFirst)
{
    json_document doc;
    // The nested body comes first in depth-first order, so the result is 1, although the root has
    // a body of its own with 2.
    json_value *v = find(doc, R"({"a": {"body": 1}, "body": 2})");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->u.integer, 1);

    v = find(doc, R"([{"x": 1}, {"body": "y"}])");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(v->u.string.ptr), "y");

    // The plain search compares names exactly, so "Body" is not found here, but it is found below
    // with any_case. A root that is a bare number has no members and gives null.
    EXPECT_EQ(find(doc, R"({"Body": 1})"), nullptr);
    EXPECT_EQ(find(doc, "17"), nullptr);
    v = find(doc, R"({"Body": 3})", "body", true);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->u.integer, 3);
}

// A document's values live as long as the document: many values over several blocks, a value
// larger than any block, and a failed parse that leaves the previous document whole.
TEST(JsonDocument, KeepsEveryValueOfLargeDocumentsAndThePreviousOneOnFailure)
{
    json_document doc;
    std::string many = "[";
    for (int i = 0; i < 20000; ++i) {
        many += (i > 0 ? "," : "") + std::to_string(i);
    }
    many += "]";
    doc.parse(many.c_str(), many.size());
    ASSERT_EQ(doc.root()->type, json_array);
    ASSERT_EQ(doc.root()->u.array.length, 20000u);
    EXPECT_EQ(doc.root()->u.array.values[0]->u.integer, 0);
    EXPECT_EQ(doc.root()->u.array.values[19999]->u.integer, 19999);

    // 3u << 20 is 3145728, so the string alone takes 3 MiB.
    const std::string big = "{\"body\": \"" + std::string(3u << 20, 'x') + "\", \"n\": 7}";
    json_value *body = find(doc, big);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->u.string.length, 3u << 20);
    EXPECT_EQ(std::string(body->u.string.ptr, 4), "xxxx");
    EXPECT_THROW(doc.parse("[1,", 3), Exception);
    // Looked up again after the failed parse, to show that the root itself still leads to the old
    // values. The last character of the string is checked as well as the small member after it.
    body = json_document::find_node(doc.root(), "body");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->u.string.ptr[(3u << 20) - 1], 'x');
    EXPECT_EQ(json_document::find_node(doc.root(), "n")->u.integer, 7);
}

TEST(JsonDocument, RefusesBadTextAndTooDeepNesting)
{
    json_document doc;
    try {
        doc.parse("{", 1);
        // Returns from the test if no exception came. FAIL does not throw, so the catch below
        // cannot mistake it for the expected refusal.
        FAIL() << "parsed";
    } catch (const Exception &e) {
        EXPECT_EQ(e.code(), INVALID_INPUT);
        EXPECT_STREQ(e.what(), "Error parsing JSON request");
    }
    std::string deep;
    // Parsing accepts 70 levels; it is the two searches that refuse to go so deep. Both have to
    // throw rather than return null, which would look like a missing member.
    for (int i = 0; i < 70; ++i) deep += "{\"a\":";
    deep += "1";
    for (int i = 0; i < 70; ++i) deep += "}";
    doc.parse(deep.c_str(), deep.size());
    EXPECT_THROW(json_document::find_node(doc.root(), "body"), Exception);
    EXPECT_THROW(websocket::find_json_node(doc.root(), "body"), Exception);
    // Within the limit the search goes to the bottom.
    std::string ok;
    // 60 wrappers and the innermost object make 61 levels, which the search must still walk to the
    // end.
    for (int i = 0; i < 60; ++i) ok += "{\"a\":";
    ok += "{\"body\":5}";
    for (int i = 0; i < 60; ++i) ok += "}";
    EXPECT_NE(find(doc, ok), nullptr);
}

// Lets a test give the thread's work as a callable, which run() invokes once per run. Anything the
// callable captures by reference has to outlive the thread.
class LambdaThread : public Thread {
public:
    LambdaThread(std::function<void()> body) : Thread("tamselTest", true), body_(std::move(body)) {}
    ~LambdaThread() override = default;

protected:
    void run() override { body_(); }

private:
    std::function<void()> body_;
};

// An exception that leaves run() does not end the process. It is kept until join, which throws an
// Exception of its own with a fixed text, while the original message goes to the log.
TEST(Thread, ARunThatThrowsIsReportedByJoin)
{
    tamsel_test::LogCollector log;
    LambdaThread thread([] { throw std::runtime_error("x marks the failure"); });
    thread.start();
    try {
        thread.join(30);
        FAIL() << "joined";
    } catch (const Exception &e) {
        EXPECT_EQ(e.code(), GENERIC_SERVICE_ERROR);
        EXPECT_STREQ(e.what(), " thread finished with exception ");
        EXPECT_STREQ(e.origin(), "join");
    }
    EXPECT_TRUE(log.contains("x marks the failure"));
    EXPECT_FALSE(thread.running());
}

TEST(Thread, JoinWithoutStartReturnsAndAGoodRunJoinsCleanly)
{
    // This thread is never started, so join has nothing to wait for and must return without
    // throwing.
    LambdaThread idle([] {});
    idle.join(1);
    int ran = 0;
    Semaphore lock(QEL_OSAPI_SEMAPHORE_KIND_MUTEX);
    // The counter is raised under the mutex but read without it after join, when the worker has
    // finished.
    LambdaThread worker([&] {
        SemaphoreGuard guard(lock);
        ++ran;
    });
    worker.start();
    worker.join(30);
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(worker.failed());
}

} // namespace
