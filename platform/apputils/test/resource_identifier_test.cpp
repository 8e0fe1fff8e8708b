/*
 * Checks how resource identifiers are parsed, built and printed, the 16-byte GUIDs computed from
 * them, and the string buffer and byte array, all through their C functions. The identifier
 * fixture holds one identifier with no parent; the other tests create their own objects and
 * finalize them before they end. Parsed texts go round in a loop: the text is split into levels,
 * the joined kind, joined name, method and printed text are read back, and the printed text is
 * parsed again and compared. Tests that provoke refusals turn the log silent just before they do
 * so.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vesk/apputils/resource_identifier.h"
#include "vesk/apputils/string_buffer.h"
#include "vesk/core/log.h"

namespace {

using Levels = std::vector<std::pair<std::string, std::string>>;

// Copies the levels into owned strings, so that EXPECT_EQ compares contents rather than pointers
// and the result does not depend on what later happens to the identifier.
Levels levels(const RODIDAVEResourceIdentifier *id)
{
    Levels out;
    for (DDS_Long i = 0; i < RODIDAVEResourceIdentifier_get_relative_resource_count(id); ++i) {
        const RODIDAVERelativeResourceInfo *r = RODIDAVEResourceIdentifier_get_relative_resource(id, i);
        // Both getters must return a non-null text here, because std::string cannot be built from
        // null. A level without a name therefore shows up as an empty string in the expected
        // tables.
        out.emplace_back(RODIDAVERelativeResourceInfo_get_kind(r), RODIDAVERelativeResourceInfo_get_name(r));
    }
    return out;
}

// Gives each test an identifier initialized without a parent, and finalizes it when the test ends.
// Tests may parse into id_ repeatedly without finalizing it in between.
class ResourceIdTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(RODIDAVEResourceIdentifier_initialize(&id_, nullptr)); }
    void TearDown() override { RODIDAVEResourceIdentifier_finalize(&id_); }
    RODIDAVEResourceIdentifier id_;
};

// Runs all rows through the same id_, so a level, name or method left over from the previous row
// would make the next one fail.
TEST_F(ResourceIdTest, ParsesThePathFormsServicesSend)
{
    // Levels are (kind, name) pairs. fqKind joins the kinds with "/", fqName joins the non-empty
    // names with "::", and canonical is the printed text. For "/recording_services/rec/state" the
    // levels are (recording_services, rec) and (state, ""), which gives
    // "/recording_services/state" and "rec". An empty name is dropped before "state", but
    // "/routing_services//domain_routes/dr1" keeps its double slash: without it, "domain_routes"
    // would stand where the name belongs. The "a::b" row shows that fqName cannot be split back
    // into levels, since one name may itself contain "::".
    const struct {
        const char *text;
        Levels levels;
        const char *fqKind;
        const char *fqName;
        const char *method;
        const char *canonical;
    } cases[] = {
        {"/", {}, "/", "", "", "/"},
        {"/routing_services/rs1", {{"routing_services", "rs1"}}, "/routing_services", "rs1", "", "/routing_services/rs1"},
        {"/routing_services/rs1/domain_routes/dr1/sessions/s1/routes/r1/inputs/in1",
         {{"routing_services", "rs1"}, {"domain_routes", "dr1"}, {"sessions", "s1"}, {"routes", "r1"}, {"inputs", "in1"}},
         "/routing_services/domain_routes/sessions/routes/inputs", "rs1::dr1::s1::r1::in1", "",
         "/routing_services/rs1/domain_routes/dr1/sessions/s1/routes/r1/inputs/in1"},
        {"/routing_services//state", {{"routing_services", ""}, {"state", ""}}, "/routing_services/state", "", "",
         "/routing_services/state"},
        {"/routing_services//state/", {{"routing_services", ""}, {"state", ""}}, "/routing_services/state", "", "",
         "/routing_services/state"},
        {"/recording_services/state", {{"recording_services", ""}, {"state", ""}}, "/recording_services/state", "", "",
         "/recording_services/state"},
        {"/recording_services/rec/state", {{"recording_services", "rec"}, {"state", ""}}, "/recording_services/state",
         "rec", "", "/recording_services/rec/state"},
        {"/state", {{"state", ""}}, "/state", "", "", "/state"},
        {"/recording_services", {{"recording_services", ""}}, "/recording_services", "", "", "/recording_services"},
        {"/recording_services/rec/storage/sqlite:rollover", {{"recording_services", "rec"}, {"storage", "sqlite"}},
         "/recording_services/storage", "rec::sqlite", "rollover", "/recording_services/rec/storage/sqlite:rollover"},
        {"/routing_services/rs1:save", {{"routing_services", "rs1"}}, "/routing_services", "rs1", "save",
         "/routing_services/rs1:save"},
        {"/routing_services//domain_routes/dr1", {{"routing_services", ""}, {"domain_routes", "dr1"}},
         "/routing_services/domain_routes", "dr1", "", "/routing_services//domain_routes/dr1"},
        {"/routing_services/rs/domain_routes", {{"routing_services", "rs"}, {"domain_routes", ""}},
         "/routing_services/domain_routes", "rs", "", "/routing_services/rs/domain_routes"},
        {"/domain_routes/dr1/config", {{"domain_routes", "dr1"}, {"config", ""}}, "/domain_routes/config", "dr1", "",
         "/domain_routes/dr1/config"},
        {"/routing_services/a::b", {{"routing_services", "a::b"}}, "/routing_services", "a::b", "",
         "/routing_services/a::b"},
    };
    for (const auto &c : cases) {
        // Stops the test on failure, because the expectations below would otherwise read an
        // identifier that holds no parsed text.
        ASSERT_TRUE(RODIDAVEResourceIdentifier_parse_formatted_identifier(&id_, c.text, "routing_services")) << c.text;
        EXPECT_EQ(levels(&id_), c.levels) << c.text;
        EXPECT_STREQ(RODIDAVEResourceIdentifier_get_fully_qualified_kind(&id_), c.fqKind) << c.text;
        EXPECT_STREQ(RODIDAVEResourceIdentifier_get_fully_qualified_name(&id_), c.fqName) << c.text;
        EXPECT_STREQ(RODIDAVEResourceIdentifier_get_custom_method(&id_), c.method) << c.text;
        EXPECT_STREQ(RODIDAVEResourceIdentifier_to_string(&id_), c.canonical) << c.text;
        // the text form parses back to the same identifier
        RODIDAVEResourceIdentifier again = RODIDAVE_RESOURCE_IDENTIFIER_INITIALIZER;
        // Parses with a null third argument, unlike the first parse, so the printed text has to
        // carry everything needed to rebuild the identifier by itself.
        ASSERT_TRUE(RODIDAVEResourceIdentifier_parse_formatted_identifier(&again, c.canonical, nullptr)) << c.text;
        EXPECT_TRUE(RODIDAVEResourceIdentifier_equals(&id_, &again)) << c.text;
        RODIDAVEResourceIdentifier_finalize(&again);
    }
}

TEST_F(ResourceIdTest, MalformedTextsAreRefusedAndLeaveTheIdentifierEmpty)
{
    // Set before the deliberate failures, to keep error lines for refused input out of the test
    // output.
    VESK_Config_Logger_set_verbosity(VESK_Config_Logger_get_instance(), QEL_LOG_VERBOSITY_SILENT);
    // 18 characters of prefix plus 2100 make 2118. The shape is the same as the accepted
    // "/routing_services/rs1", so the length is what gets this text refused. The string must
    // outlive the array below, which keeps its c_str() pointer.
    const std::string tooLong = "/routing_services/" + std::string(2100, 'x');
    // In order: empty text, no leading slash, an empty kind at the first level, an empty kind at
    // the second level, a space in the method, a colon with no method after it, too long, and a
    // control character. An empty segment is accepted in a name's place, as in
    // "/routing_services//domain_routes/dr1", but not in a kind's place.
    const char *bad[] = {"", "routing_services/rs", "//rs", "/routing_services/rs//x", "/rs:bad method",
                         "/rs:", tooLong.c_str(), "/a/b/c\x01"};
    for (const char *text : bad) {
        // Fills the identifier with one level first. Without this, the count of 0 checked below
        // would also hold for a failed parse that left the old contents alone.
        ASSERT_TRUE(RODIDAVEResourceIdentifier_parse_formatted_identifier(&id_, "/x/y", nullptr));
        EXPECT_FALSE(RODIDAVEResourceIdentifier_parse_formatted_identifier(&id_, text, "routing_services"))
            << "'" << text << "'";
        EXPECT_EQ(RODIDAVEResourceIdentifier_get_relative_resource_count(&id_), 0) << text;
    }
    EXPECT_FALSE(RODIDAVEResourceIdentifier_parse_formatted_identifier(&id_, nullptr, nullptr));
    EXPECT_FALSE(RODIDAVEResourceIdentifier_parse_formatted_identifier(nullptr, "/", nullptr));
    // A kind must not be empty, and neither kind nor name may contain a slash, since the text form
    // separates levels by slashes. Kind "a/b" with name "x" would print as "/a/b/x" and read back
    // as kind "a", name "b", then kind "x".
    EXPECT_FALSE(RODIDAVEResourceIdentifier_add_relative_resource(&id_, "", "x"));
    EXPECT_FALSE(RODIDAVEResourceIdentifier_add_relative_resource(&id_, "a/b", "x"));
    EXPECT_FALSE(RODIDAVEResourceIdentifier_add_relative_resource(&id_, "routes", "a/b"));
    // The setter applies the same rule as the parser, which refuses "/rs:bad method".
    EXPECT_FALSE(RODIDAVEResourceIdentifier_set_custom_method(&id_, "no spaces"));
    EXPECT_EQ(RODIDAVEResourceIdentifier_to_string(nullptr), nullptr);
}

// Builds a route identifier on top of a service identifier, then walks back up one level at a time
// until the root refuses to go further.
TEST_F(ResourceIdTest, BuiltUnderAParentAndBackToTheParent)
{
    RODIDAVEResourceIdentifier service = RODIDAVE_RESOURCE_IDENTIFIER_INITIALIZER;
    ASSERT_TRUE(RODIDAVEResourceIdentifier_initialize(&service, nullptr));
    ASSERT_TRUE(RODIDAVEResourceIdentifier_add_relative_resource(&service, "routing_services", "rs"));
    RODIDAVEResourceIdentifier route;
    // Starts the new identifier with the levels of its parent, so the two levels added below
    // become the second and third.
    ASSERT_TRUE(RODIDAVEResourceIdentifier_initialize(&route, &service));
    ASSERT_TRUE(RODIDAVEResourceIdentifier_add_relative_resource(&route, "domain_routes", "dr"));
    // A null name is stored as an empty one, and the text then ends with the kind and no trailing
    // slash.
    ASSERT_TRUE(RODIDAVEResourceIdentifier_add_relative_resource(&route, "sessions", nullptr));
    EXPECT_STREQ(RODIDAVEResourceIdentifier_to_string(&route), "/routing_services/rs/domain_routes/dr/sessions");
    EXPECT_STREQ(RODIDAVEResourceIdentifier_to_string(&service), "/routing_services/rs");  // parent untouched
    // The top level was added to the service, not to the route, so this also checks that inherited
    // levels can be reached through the child.
    const RODIDAVERelativeResourceInfo *top = RODIDAVEResourceIdentifier_get_top_relative_resource(&route);
    const RODIDAVERelativeResourceInfo *last = RODIDAVEResourceIdentifier_get_last_relative_resource(&route);
    EXPECT_STREQ(RODIDAVERelativeResourceInfo_get_kind(top), "routing_services");
    EXPECT_STREQ(RODIDAVERelativeResourceInfo_get_kind(last), "sessions");
    EXPECT_STREQ(RODIDAVERelativeResourceInfo_get_name(last), "");
    RODIDAVEResourceIdentifier parent = RODIDAVE_RESOURCE_IDENTIFIER_INITIALIZER;
    ASSERT_TRUE(RODIDAVEResourceIdentifier_to_parent_id(&route, &parent));
    EXPECT_STREQ(RODIDAVEResourceIdentifier_to_string(&parent), "/routing_services/rs/domain_routes/dr");
    // The target still holds the two levels from the previous call, so the result "/" also shows
    // that old contents are replaced.
    ASSERT_TRUE(RODIDAVEResourceIdentifier_to_parent_id(&service, &parent));
    EXPECT_STREQ(RODIDAVEResourceIdentifier_to_string(&parent), "/");
    VESK_Config_Logger_set_verbosity(VESK_Config_Logger_get_instance(), QEL_LOG_VERBOSITY_SILENT);
    // Relies on parent having just become the root; moved before the call above, it would succeed.
    EXPECT_FALSE(RODIDAVEResourceIdentifier_to_parent_id(&parent, &id_));  // the root has no parent
    // an empty relative resource list is the well-known empty identifier
    EXPECT_EQ(RODIDAVEResourceIdentifier_get_top_relative_resource(&parent), nullptr);
    // The kind of a null level is an empty text, so the null that the root returns for its top
    // level can be passed straight on.
    EXPECT_STREQ(RODIDAVERelativeResourceInfo_get_kind(nullptr), "");
    RODIDAVEResourceIdentifier_finalize(&parent);
    RODIDAVEResourceIdentifier_finalize(&route);
    RODIDAVEResourceIdentifier_finalize(&service);
    // Pins the position of "state" in the table; reordering the entries fails here.
    EXPECT_STREQ(QEL_SERVICE_WELL_KNOWN_RESOURCE_KIND_NAMES[2], "state");
}

// An entity's identifier is read by every thread that works on the entity (each pushes its text
// as activity context): threads that ask for the texts of one unchanged identifier at once all get
// the one text, which stays valid.
TEST(ResourceIdConcurrency, ThreadsReadingTheTextsAtOnceShareOneCopyOfEach)
{
    using Getter = const char *(*)(RODIDAVEResourceIdentifier *);
    // Index g selects the same entry here and in expected, so both arrays must keep the same
    // order.
    const Getter getters[] = {RODIDAVEResourceIdentifier_to_string, RODIDAVEResourceIdentifier_get_fully_qualified_name,
                              RODIDAVEResourceIdentifier_get_fully_qualified_kind};
    const char *const expected[] = {"/routing_services/rs/domain_routes/dr", "rs::dr", "/routing_services/domain_routes"};
    constexpr int kThreads = 6;
    // Uses a new identifier in each round, because the texts stay in place once they have been
    // asked for. With a single identifier, only the first round could have threads meeting on the
    // first request.
    for (int round = 0; round < 50; ++round) {
        RODIDAVEResourceIdentifier id = RODIDAVE_RESOURCE_IDENTIFIER_INITIALIZER;
        ASSERT_TRUE(RODIDAVEResourceIdentifier_initialize(&id, nullptr));
        ASSERT_TRUE(RODIDAVEResourceIdentifier_add_relative_resource(&id, "routing_services", "rs"));
        ASSERT_TRUE(RODIDAVEResourceIdentifier_add_relative_resource(&id, "domain_routes", "dr"));
        std::atomic<int> ready{0};
        const char *seen[kThreads][3] = {};
        std::vector<std::thread> readers;
        for (int t = 0; t < kThreads; ++t) {
            // Takes t by value, since the loop changes it while the threads are starting. Each
            // thread writes only its own row of seen, so the rows need no lock.
            readers.emplace_back([&, t] {
                ready.fetch_add(1);
                // Spins until all six threads have arrived, so that they reach the first getter as
                // close together as possible.
                while (ready.load() < kThreads) {
                }
                for (int g = 0; g < 3; ++g) {
                    seen[t][g] = getters[g](&id);
                }
            });
        }
        // The joins make the rows of seen readable from here and ensure that no reader is left
        // when the identifier is finalized.
        for (std::thread &r : readers) {
            r.join();
        }
        for (int g = 0; g < 3; ++g) {
            EXPECT_STREQ(seen[0][g], expected[g]);
            for (int t = 1; t < kThreads; ++t) {
                // Compares addresses, not characters: a second copy with equal text would fail.
                EXPECT_EQ(seen[t][g], seen[0][g]) << "getter " << g << ", thread " << t;
            }
            EXPECT_EQ(getters[g](&id), seen[0][g]);
        }
        RODIDAVEResourceIdentifier_finalize(&id);
    }
}

// Writes 16 octets as 32 hex digits; the 33rd char holds the terminator.
std::string hex(const DDS_Octet g[16])
{
    char out[33];
    // Size 3 covers two digits and a terminator, which the next octet's digits overwrite. For i =
    // 1 the write covers out[2] to out[4], and for i = 15 the terminator lands in out[32].
    for (int i = 0; i < 16; ++i) snprintf(out + 2 * i, 3, "%02x", g[i]);
    return out;
}

// Computes application GUIDs from names and resource GUIDs from an application GUID plus an
// identifier, and compares them as hex text.
TEST(MonitoringGuids, StableDistinctAndDerivedFromTheApplication)
{
    DDS_Octet app[16], app2[16], other[16];
    ASSERT_TRUE(RODIDAVEMonitoringSupport_compute_application_guid(app, ""));
    EXPECT_EQ(hex(app), "d41d8cd98f00b204e9800998ecf8427e");  // MD5 of the empty text
    ASSERT_TRUE(RODIDAVEMonitoringSupport_compute_application_guid(app, "MyRouter"));
    ASSERT_TRUE(RODIDAVEMonitoringSupport_compute_application_guid(app2, "MyRouter"));
    ASSERT_TRUE(RODIDAVEMonitoringSupport_compute_application_guid(other, "Other"));
    EXPECT_EQ(hex(app), hex(app2));
    EXPECT_NE(hex(app), hex(other));

    const char *paths[] = {"/", "/routing_services/rs", "/routing_services/rs/domain_routes/dr",
                           "/routing_services/rs/domain_routes/dr/sessions/s", "/routing_services/rs2"};
    std::set<std::string> seen;
    for (const char *p : paths) {
        RODIDAVEResourceIdentifier id = RODIDAVE_RESOURCE_IDENTIFIER_INITIALIZER;
        ASSERT_TRUE(RODIDAVEResourceIdentifier_parse_formatted_identifier(&id, p, nullptr));
        DDS_Octet g[16], again[16], otherApp[16];
        ASSERT_TRUE(RODIDAVEMonitoringSupport_compute_resource_guid(g, app, &id));
        // app2 holds the same octets as app in another array, so the result has to depend on the
        // contents alone.
        ASSERT_TRUE(RODIDAVEMonitoringSupport_compute_resource_guid(again, app2, &id));
        ASSERT_TRUE(RODIDAVEMonitoringSupport_compute_resource_guid(otherApp, other, &id));
        EXPECT_EQ(hex(g), hex(again)) << p;
        EXPECT_NE(hex(g), hex(otherApp)) << p;
        seen.insert(hex(g));
        RODIDAVEResourceIdentifier_finalize(&id);
    }
    // The set drops duplicates, so five entries for five paths mean that no two share a GUID, not
    // even "rs" and "rs2".
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_TRUE(seen.count(hex(app)));  // "/" is the application itself
    VESK_Config_Logger_set_verbosity(VESK_Config_Logger_get_instance(), QEL_LOG_VERBOSITY_SILENT);
    // Comes after the last use of app's value, because app is the output argument of these refused
    // calls.
    EXPECT_FALSE(RODIDAVEMonitoringSupport_compute_application_guid(app, nullptr));
    EXPECT_FALSE(RODIDAVEMonitoringSupport_compute_resource_guid(app, app2, nullptr));
}

// Takes one buffer through growth, formatting, appending its own text, clearing and finalizing.
TEST(StringBuffer, GrowsAppendsFormatsAndSurvivesSelfAppend)
{
    RODIDAVEStringBuffer sb;
    ASSERT_TRUE(RODIDAVEStringBuffer_initialize(&sb, 4));
    EXPECT_STREQ(RODIDAVEStringBuffer_get_string(&sb), "");
    ASSERT_TRUE(RODIDAVEStringBuffer_set(&sb, "5<>5"));
    // Adds 322 characters to the 4 already there, far beyond the starting size of 4, so formatted
    // output has to grow the buffer without being cut off.
    ASSERT_TRUE(RODIDAVEStringBuffer_appendf(&sb, " AND x = %d AND y = '%s'", 42, std::string(300, 'y').c_str()));
    EXPECT_EQ(RODIDAVEStringBuffer_get_length(&sb), strlen(RODIDAVEStringBuffer_get_string(&sb)));
    // rfind with position 0 can only match at the start, which makes this a prefix test.
    EXPECT_EQ(std::string(RODIDAVEStringBuffer_get_string(&sb)).rfind("5<>5 AND x = 42 AND y = 'yyy", 0), 0u);
    ASSERT_TRUE(RODIDAVEStringBuffer_set(&sb, "ab"));
    for (int i = 0; i < 10; ++i) {
        // The source points into the buffer being appended to, so it must survive the buffer
        // growing. Ten doublings of 2 characters give 2 * 1024 = 2048.
        ASSERT_TRUE(RODIDAVEStringBuffer_append(&sb, RODIDAVEStringBuffer_get_string(&sb)));  // doubles itself
    }
    EXPECT_EQ(RODIDAVEStringBuffer_get_length(&sb), 2048u);
    RODIDAVEStringBuffer_clear(&sb);
    EXPECT_STREQ(RODIDAVEStringBuffer_get_string(&sb), "");
    RODIDAVEStringBuffer_finalize(&sb);
    VESK_Config_Logger_set_verbosity(VESK_Config_Logger_get_instance(), QEL_LOG_VERBOSITY_SILENT);
    EXPECT_FALSE(RODIDAVEStringBuffer_append(&sb, "x"));  // finalised
}

// Packs terminated strings one after another and finds them again by offset.
TEST(DynamicArray, PacksStringsAsAByteStore)
{
    RODIDAVEDynamicArray store;
    ASSERT_TRUE(RODIDAVEDynamicArray_initialize(&store, 1, 8));
    const char *params[] = {"'a'", "42", "'longer parameter text'"};
    std::vector<DDS_Long> offsets;
    for (const char *p : params) {
        // With elements of one byte, counts and offsets are in bytes. The + 1 stores the
        // terminator, so the strings take 4, 3 and 24 bytes. Offsets are kept rather than pointers
        // because a later append may move the storage.
        DDS_Long at = RODIDAVEDynamicArray_append(&store, p, static_cast<DDS_Long>(strlen(p) + 1));
        ASSERT_GE(at, 0);
        offsets.push_back(at);
    }
    // A null source appends a zero byte, checked below as the last element. The base pointer is
    // fetched only after this final append.
    ASSERT_GE(RODIDAVEDynamicArray_append(&store, nullptr, 1), 0);
    const char *base = static_cast<const char *>(RODIDAVEDynamicArray_get_buffer(&store));
    for (size_t i = 0; i < offsets.size(); ++i) EXPECT_STREQ(base + offsets[i], params[i]);
    EXPECT_EQ(base[RODIDAVEDynamicArray_get_length(&store) - 1], '\0');
    VESK_Config_Logger_set_verbosity(VESK_Config_Logger_get_instance(), QEL_LOG_VERBOSITY_SILENT);
    EXPECT_EQ(RODIDAVEDynamicArray_get(&store, 1000), nullptr);
    // A negative count is refused with -1, which is why the appends above test for a result of at
    // least 0.
    EXPECT_EQ(RODIDAVEDynamicArray_append(&store, "x", -1), -1);
    RODIDAVEDynamicArray_clear(&store);
    EXPECT_EQ(RODIDAVEDynamicArray_get_length(&store), 0);
    RODIDAVEDynamicArray_finalize(&store);
}

}  // namespace

// C linkage lets this declaration match a function compiled as C.
extern "C" int vesk_apputils_c_header_check(void);

TEST(CHeaders, ApplicationUtilitiesWorkFromC)
{
    EXPECT_EQ(vesk_apputils_c_header_check(), 0);
}
