/*
 * Checks how hierarchical entity names are split, joined and escaped, and how REST paths are
 * turned into them. An EntityName holds up to five plain level names; its full name joins them
 * with "::" and escapes colons and backslashes inside a level, so that splitting restores the
 * levels. A request handler walks a writable path with a cursor, decodes each segment and adds it
 * as one level. The path tests therefore rely on the joining rules that the name tests establish.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rest_api/EntityName.hpp"
#include "rest_api/RequestHandler.hpp"
#include "utils/Exception.hpp"

using qel::tamsel::EntityName;
using qel::tamsel::Exception;
namespace rest = qel::tamsel::rest;

// The constructor drops what lies beyond the fifth level without an error, so f is lost here,
// while add_name reports the same limit by returning false and leaves the name unchanged.
TEST(EntityNameTest, TextSplitsAtSeparatorsAndKeepsFiveLevels)
{
    EntityName name("a::b::c::d::e::f");
    EXPECT_EQ(name.count(), 5u);
    EXPECT_EQ(name.full_name(), "a::b::c::d::e");
    EXPECT_EQ(name.get_name(4), "e");
    EXPECT_FALSE(name.add_name("g"));
    EXPECT_EQ(name.full_name(), "a::b::c::d::e");

    // Empty text still makes one level, an empty one; a default-constructed name has none.
    EntityName empty_text("");
    EXPECT_EQ(empty_text.count(), 1u);
    EXPECT_EQ(empty_text.full_name(), "");

    // A separator at the end opens a further level, so "a::" has the levels "a" and "".
    EntityName trailing("a::");
    EXPECT_EQ(trailing.count(), 2u);
    EXPECT_EQ(trailing.get_name(1), "");
}

// An empty first level leaves no trace in the joined text: "" and "x" give "x", the same as the
// single level "x". An empty level further on does keep its separators, as in "Ws::::P".
TEST(EntityNameTest, EmptyFirstNameWritesNoSeparator)
{
    EntityName name;
    name.add_name("");
    name.add_name("x");
    EXPECT_EQ(name.full_name(), "x");
    EXPECT_STREQ(name.to_entity_relative_full_name(0), "x");
}

TEST(EntityNameTest, NamesHoldingSeparatorsStayOneLevel)
{
    EntityName name;
    for (const char *level : {"cfg", "a::b", "p", "sub:1", "r\\x"}) {
        name.add_name(level);
    }
    EXPECT_EQ(name.full_name(), "cfg::a\\:\\:b::p::sub\\:1::r\\\\x");
    // Both calls cut at the same index: the full name covers levels 0 to 2 inclusive, the relative
    // name starts at level 3. Both keep the escapes.
    EXPECT_EQ(name.to_entity_full_name(2), "cfg::a\\:\\:b::p");
    EXPECT_STREQ(name.to_entity_relative_full_name(2), "sub\\:1::r\\\\x");
    // Split again, the full name gives the same levels.
    const EntityName again(name.full_name());
    // Stops on a wrong count, since get_name throws for a level that does not exist.
    ASSERT_EQ(again.count(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(again.get_name(i), name.get_name(i));
    }
    EXPECT_TRUE(again == name);
    // An application "a" with a participant "b::c" is not the application "a::b" with "c".
    EntityName other;
    for (const char *level : {"cfg", "a", "b::c"}) {
        other.add_name(level);
    }
    // The texts compared are cfg::a::b\:\:c and cfg::a\:\:b::c. Without the escapes both would
    // read cfg::a::b::c and two different entities would share one name.
    EXPECT_NE(other.full_name(), EntityName("cfg::a\\:\\:b::c").full_name());
    EXPECT_EQ(EntityName("cfg::a\\:\\:b::c").get_name(1), "a::b");
}

TEST(EntityNameTest, FullAndRelativeNamesAndLevelErrors)
{
    EntityName name("cfg::app::p::pub::w");
    EXPECT_EQ(name.to_entity_full_name(2), "cfg::app::p");
    EXPECT_STREQ(name.to_entity_relative_full_name(0), "app::p::pub::w");
    EXPECT_STREQ(name.to_entity_relative_full_name(3), "w");
    // Level 4 is the last of five, so nothing follows it and the result is null, not an empty
    // string. Callers have to check for it before using the text.
    EXPECT_EQ(name.to_entity_relative_full_name(4), nullptr);
    EXPECT_EQ(EntityName("cfg").to_entity_relative_full_name(0), nullptr);

    // The unary plus turns each captureless lambda into a plain function pointer, giving the list
    // a single element type. The first call asks for index 5 of five levels, the second for index
    // 2 of two levels: each is the first index past the end.
    for (auto call : {+[](const EntityName &n) { (void)n.get_name(5); },
                      +[](const EntityName &n) { (void)EntityName("a::b").to_entity_full_name(2); (void)n; }}) {
        try {
            call(name);
            FAIL() << "no exception";
        } catch (const Exception &e) {
            EXPECT_EQ(e.code(), qel::tamsel::INVALID_INPUT);
            EXPECT_STREQ(e.what(), " invalid entity level");
        }
    }
}

namespace {

// One path with its expected outcome. The names are the decoded levels, while full_name is their
// escaped, joined form, so the two differ for a name such as Mod::T. The level belongs to the
// handler and not to the path: data_readers without a reader name gives four names but still level
// 4.
struct UriCase {
    const char *path;
    std::shared_ptr<rest::RequestHandler> handler;
    std::vector<std::string> names;
    const char *full_name;
    const char *custom_operation;
    int level;
};

// Returns the base pointer so that handlers of different classes fit into one table.
template <typename H>
std::shared_ptr<rest::RequestHandler> make()
{
    return std::make_shared<H>();
}

} // namespace

// Runs each path through its handler and compares the levels, the joined name, the custom
// operation and the handler's level.
TEST(RequestHandlerTest, PathsGiveTheNamesOfTheirHandlers)
{
    // This name becomes level 0 for paths below applications. Library and type paths do not get it
    // and start with their own first segment.
    const std::string cfg = "Ws";
    // The table also holds irregular paths: a trailing slash adds no level, an empty segment in
    // the middle does, and surplus text such as /extra is ignored. Only valid escapes are decoded,
    // and once: %252F becomes %2F and stays so, %zz and %4 stay as they are, and so does %00,
    // while %5c becomes a backslash that the full name then doubles.
    const std::vector<UriCase> cases = {
        {"/dds/rest1/applications", make<rest::ApplicationHandler>(), {"Ws"}, "Ws", "", 1},
        {"/dds/rest1/applications/", make<rest::ApplicationHandler>(), {"Ws"}, "Ws", "", 1},
        {"/dds/rest1/applications//domain_participants/P", make<rest::DomainParticipantHandler>(),
         {"Ws", "", "P"}, "Ws::::P", "", 2},
        {"/dds/rest1/applications/Shapes/domain_participants/P/publishers/Pub/data_writers/W",
         make<rest::DataWriterHandler>(), {"Ws", "Shapes", "P", "Pub", "W"}, "Ws::Shapes::P::Pub::W", "", 4},
        {"/dds/rest1/applications/A/domain_participants/P/publishers/Pub/data_writers/W/instances/dispose",
         make<rest::InstanceManagerHandler>(), {"Ws", "A", "P", "Pub", "W"}, "Ws::A::P::Pub::W", "dispose", 4},
        {"/dds/rest1/applications/A/domain_participants/P/publishers/Pub/data_writers/W/instances",
         make<rest::InstanceManagerHandler>(), {"Ws", "A", "P", "Pub", "W"}, "Ws::A::P::Pub::W", "", 4},
        {"/dds/rest1/applications/A/domain_participants/P/subscribers/S/data_readers/R/extra",
         make<rest::DataReaderHandler>(), {"Ws", "A", "P", "S", "R"}, "Ws::A::P::S::R", "", 4},
        {"/dds/rest1/applications/A/domain_participants/P/subscribers/S/data_readers",
         make<rest::DataReaderHandler>(), {"Ws", "A", "P", "S"}, "Ws::A::P::S", "", 4},
        {"/dds/rest1/applications/A/domain_participants/P/builtin_subscribers/B/builtin_data_readers/R",
         make<rest::BuiltinDataReaderHandler>(), {"Ws", "A", "P", "B", "R"}, "Ws::A::P::B::R", "", 4},
        {"/dds/rest1/applications/A/domain_participants/P/publishers/Pub", make<rest::PublisherHandler>(),
         {"Ws", "A", "P", "Pub"}, "Ws::A::P::Pub", "", 3},
        {"/dds/rest1/applications/A/domain_participants/P/subscribers/Sub", make<rest::SubscriberHandler>(),
         {"Ws", "A", "P", "Sub"}, "Ws::A::P::Sub", "", 3},
        {"/dds/rest1/applications/A/domain_participants/P/topics/T", make<rest::TopicHandler>(),
         {"Ws", "A", "P", "T"}, "Ws::A::P::T", "", 3},
        {"/dds/rest1/applications/A/domain_participants/P/registered_types/RT",
         make<rest::RegisteredTypeHandler>(), {"Ws", "A", "P", "RT"}, "Ws::A::P::RT", "", 3},
        {"/dds/rest1/applications/A/domain_participants/P/builtin_subscribers/B",
         make<rest::BuiltinSubscriberHandler>(), {"Ws", "A", "P", "B"}, "Ws::A::P::B", "", 3},
        {"/dds/rest1/qos_libraries/Lib/qos_profiles/Prof", make<rest::QosProfileHandler>(), {"Lib", "Prof"},
         "Lib::Prof", "", 1},
        {"/dds/rest1/qos_libraries//qos_profiles/P", make<rest::QosProfileHandler>(), {"", "P"}, "P", "", 1},
        {"/dds/rest1/qos_libraries/Lib", make<rest::QosLibraryHandler>(), {"Lib"}, "Lib", "", 0},
        {"/dds/rest1/qos_libraries", make<rest::QosLibraryHandler>(), {}, "", "", 0},
        {"/dds/rest1/domain_libraries/D", make<rest::DomainLibraryHandler>(), {"D"}, "D", "", 0},
        {"/dds/rest1/types/Mod::T", make<rest::TypesHandler>(), {"Mod::T"}, "Mod\\:\\:T", "", 0},
        // Each segment is percent-decoded once, on its own: an encoded '/' stays inside its name, a
        // "::" (plain or encoded) never makes a level, "%2E%2E" is the name "..".
        {"/dds/rest1/applications/A/domain_participants/P/topics/rt%2Fchatter", make<rest::TopicHandler>(),
         {"Ws", "A", "P", "rt/chatter"}, "Ws::A::P::rt/chatter", "", 3},
        {"/dds/rest1/applications/A/domain_participants/P/registered_types/bar::Tick",
         make<rest::RegisteredTypeHandler>(), {"Ws", "A", "P", "bar::Tick"}, "Ws::A::P::bar\\:\\:Tick", "", 3},
        {"/dds/rest1/applications/a%3a%3Ab/domain_participants/P/publishers/%2E%2E", make<rest::PublisherHandler>(),
         {"Ws", "a::b", "P", ".."}, "Ws::a\\:\\:b::P::..", "", 3},
        {"/dds/rest1/applications/A/domain_participants/P/subscribers/S%20T/data_readers/%252F%zz%4%00%5c",
         make<rest::DataReaderHandler>(), {"Ws", "A", "P", "S T", "%2F%zz%4%00\\"}, "Ws::A::P::S T::%2F%zz%4%00\\\\",
         "", 4},
        {"/dds/rest1/applications/A/domain_participants/P/publishers/Pub/data_writers/W/instances/dis%70ose",
         make<rest::InstanceManagerHandler>(), {"Ws", "A", "P", "Pub", "W"}, "Ws::A::P::Pub::W", "dispose", 4},
        {"/dds/rest1", make<rest::DdsHandler>(), {}, "", "", 0},
        {"/dds/rest1/", make<rest::DdsHandler>(), {}, "", "", 0},
        {"/dds/rest1/anything", make<rest::DdsHandler>(), {"dds"}, "dds", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // Parsing takes a writable path and cuts it in place, so the literal is copied into a
        // buffer, with the extra 1 for its terminator.
        std::vector<char> buffer(c.path, c.path + std::strlen(c.path) + 1);
        char *cursor = buffer.data();
        EntityName name;
        std::string operation;
        c.handler->parse_uri(name, operation, cursor, cfg);
        // The count has to match before the loop, which would otherwise ask for levels that are
        // not there.
        ASSERT_EQ(name.count(), c.names.size());
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(name.get_name(i), c.names[i]);
        }
        EXPECT_EQ(name.full_name(), c.full_name);
        EXPECT_EQ(operation, c.custom_operation);
        EXPECT_EQ(c.handler->get_entity_level(), c.level);
    }
}

// Shows the contract of a single step: skip the given number of characters, return the segment
// found there, and leave the cursor behind the slash that ended it.
TEST(RequestHandlerTest, ParseEntityNameCutsAndMovesTheCursor)
{
    char path[] = "/dds/rest1/applications/A/domain_participants/P";
    char *cursor = path;
    // 24 is the length of "/dds/rest1/applications/", so the segment starts right after that
    // prefix; the 20 used below is the length of "domain_participants/".
    EXPECT_STREQ(rest::RequestHandler::parse_entity_name(cursor, 24), "A");
    EXPECT_STREQ(cursor, "domain_participants/P");
    EXPECT_STREQ(rest::RequestHandler::parse_entity_name(cursor, 20), "P");
    // P ends the path with no slash after it, so the cursor becomes null. A further call accepts
    // the null cursor and returns null, which lets a handler ask for deeper levels of a short path
    // without checking in between.
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(rest::RequestHandler::parse_entity_name(cursor, 20), nullptr);
    EXPECT_EQ(cursor, nullptr);

    EntityName writer;
    std::string operation;
    // A second array is needed because the first one has been cut up by the calls above.
    char writer_path[] = "/dds/rest1/applications/Shapes/domain_participants/P/publishers/Pub/data_writers/W";
    cursor = writer_path;
    rest::DataWriterHandler().parse_uri(writer, operation, cursor, "Ws");
    EXPECT_STREQ(writer.to_entity_relative_full_name(0), "Shapes::P::Pub::W");
    EXPECT_EQ(cursor, nullptr);
}
