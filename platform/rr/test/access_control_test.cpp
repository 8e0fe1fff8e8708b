// Access control of remote administration: the requester allow-list, the file paths a remote
// request may name, and the checks of the settings.
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "vesk/core/string_util.h"
#include "vesk/rr/access_control.h"

namespace {

// A settings record that frees itself.
struct Settings {
    // A second record is made by filling a new Settings through QEL_Veltrox_AccessControl_copy, as
    // the tests below do. A plain C++ copy of this struct would share the file_directory pointer
    // between two records, and both destructors would finalize it.
    QEL_Veltrox_AccessControl value;
    Settings() { QEL_Veltrox_AccessControl_initialize(&value); }
    ~Settings() { QEL_Veltrox_AccessControl_finalize(&value); }
    void allow(std::initializer_list<const char *> patterns)
    {
        // The array behind the initializer list lives only until the caller's statement ends,
        // while the tests read the patterns later, so they depend on the sequence holding its own
        // elements.
        DDS_StringSeq_from_array(&value.allowed_requesters, const_cast<char **>(patterns.begin()),
                                 static_cast<DDS_Long>(patterns.size()));
    }
    void directory(const std::string &dir)
    {
        // The old string is released first because the record may already have a directory, as the
        // copies in CheckAndCopyKeepTheSettings do. The new one must come from DDS_String_dup,
        // since it is released by DDS_String_free.
        DDS_String_free(value.file_directory);
        value.file_directory = DDS_String_dup(dir.c_str());
    }
};

QEL_Veltrox_RequesterIdentity identity(const char *name, const char *prefix)
{
    // Zeroes the whole record before the two texts are set; snprintf then cuts a text that is too
    // long and still terminates it.
    QEL_Veltrox_RequesterIdentity r{};
    snprintf(r.participant_name, sizeof r.participant_name, "%s", name);
    snprintf(r.guid_prefix, sizeof r.guid_prefix, "%s", prefix);
    return r;
}

TEST(AccessControl, DefaultsAllowAnyRequesterAndNoFilePaths)
{
    Settings s;
    EXPECT_FALSE(s.value.read_only);
    EXPECT_EQ(s.value.max_request_size, QEL_VELTROX_ACCESS_CONTROL_MAX_REQUEST_SIZE_DEFAULT);
    const QEL_Veltrox_RequesterIdentity anyone = identity("", "0123456789abcdef01234567");
    EXPECT_TRUE(QEL_Veltrox_AccessControl_is_requester_allowed(&s.value, &anyone));
    // No directory has been set, so even an absolute path yields null.
    EXPECT_EQ(QEL_Veltrox_AccessControl_resolve_file(&s.value, "/etc/hostname"), nullptr);
    EXPECT_TRUE(QEL_Veltrox_AccessControl_check(&s.value));
}

TEST(AccessControl, ReadOnlyLetsOnlyReadingCommandsThrough)
{
    Settings settings;
    // The second argument says whether the command only reads. A writing command passes here
    // because read_only is still off; the same call is refused once it is on.
    EXPECT_TRUE(QEL_Veltrox_AccessControl_allows_command(&settings.value, DDS_BOOLEAN_FALSE));
    settings.value.read_only = DDS_BOOLEAN_TRUE;
    EXPECT_TRUE(QEL_Veltrox_AccessControl_allows_command(&settings.value, DDS_BOOLEAN_TRUE));
    EXPECT_FALSE(QEL_Veltrox_AccessControl_allows_command(&settings.value, DDS_BOOLEAN_FALSE));
    EXPECT_TRUE(QEL_Veltrox_AccessControl_allows_command(nullptr, DDS_BOOLEAN_FALSE));
}

TEST(AccessControl, RequestersMatchByNameOrGuidPrefix)
{
    Settings s;
    // One list serves both keys: a pattern may match the participant name or the GUID prefix.
    // "ops-*" admits "ops-console-2" by name, and "0a0b0c0d*" admits a nameless requester by
    // prefix, while 0a0b0c0e... differs in the eighth digit and is refused.
    s.allow({"QEL Razadur Evuruza: Shell", "ops-*", "0a0b0c0d*"});
    struct Case {
        const char *name;
        const char *prefix;
        bool allowed;
    } cases[] = {
        {"QEL Razadur Evuruza: Shell", "ffffffffffffffffffffffff", true},
        {"ops-console-2", "ffffffffffffffffffffffff", true},
        {"", "0a0b0c0d0000000000000001", true},
        {"", "0A0B0C0D0000000000000001", true},  // hex digits in either case
        {"intruder", "0a0b0c0e0000000000000001", false},
        {"QEL Razadur Evuruza: Shell2", "ffffffffffffffffffffffff", false},  // whole name
        {"", "", false},
    };
    for (const Case &c : cases) {
        const QEL_Veltrox_RequesterIdentity r = identity(c.name, c.prefix);
        EXPECT_EQ(QEL_Veltrox_AccessControl_is_requester_allowed(&s.value, &r) != 0, c.allowed)
            << c.name << " / " << c.prefix;
    }
    // With a list in force, a missing identity is refused; it does not count as a match.
    EXPECT_FALSE(QEL_Veltrox_AccessControl_is_requester_allowed(&s.value, nullptr));
}

// Builds a new directory tree for each test, with an allowed directory inside a root that also
// holds a file out of bounds. Links in the allowed directory lead to both sides, so a path can
// look inside by its text and still end outside.
class FileDirectory : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must be a writable array, because mkdtemp replaces the X characters in place with the
        // name it picked.
        char pattern[] = "/tmp/rr_access_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        allowed = root + "/allowed";
        ASSERT_EQ(mkdir(allowed.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((allowed + "/sub").c_str(), 0700), 0);
        write(allowed + "/in.xml");
        write(allowed + "/sub/deep.xml");
        write(root + "/outside.xml");
        ASSERT_EQ(symlink((root + "/outside.xml").c_str(), (allowed + "/link_out.xml").c_str()), 0);
        ASSERT_EQ(symlink((allowed + "/in.xml").c_str(), (allowed + "/link_in.xml").c_str()), 0);
        // Points back at the parent, so allowed/up/outside.xml starts with the allowed path but
        // names root/outside.xml.
        ASSERT_EQ(symlink(root.c_str(), (allowed + "/up").c_str()), 0);
        settings.directory(allowed);
    }
    void TearDown() override
    {
        // Files and links go before the directories, since rmdir removes only empty ones. Calling
        // unlink on a link removes the link and leaves its target.
        for (const char *name : {"/allowed/link_out.xml", "/allowed/link_in.xml", "/allowed/up", "/allowed/in.xml",
                                 "/allowed/sub/deep.xml", "/outside.xml"}) {
            unlink((root + name).c_str());
        }
        rmdir((allowed + "/sub").c_str());
        rmdir(allowed.c_str());
        rmdir(root.c_str());
    }
    static void write(const std::string &path) { std::ofstream(path) << "<dds/>"; }
    // Turns a null result into "", so a refusal can be compared like any other expected value, and
    // frees the returned string after copying it.
    std::string resolve(const std::string &path)
    {
        char *resolved = QEL_Veltrox_AccessControl_resolve_file(&settings.value, path.c_str());
        std::string out = resolved != nullptr ? resolved : "";
        DDS_String_free(resolved);
        return out;
    }
    std::string root;
    std::string allowed;
    Settings settings;
};

TEST_F(FileDirectory, PathsResolveOnlyToRegularFilesInside)
{
    // Resolved paths come back in canonical form, so the expected ones need it too: the temporary
    // directory may itself be reached through a link. With a null buffer realpath allocates with
    // malloc, hence free and not DDS_String_free.
    char *canonicalRoot = realpath(allowed.c_str(), nullptr);
    ASSERT_NE(canonicalRoot, nullptr);
    const std::string inside = canonicalRoot;
    free(canonicalRoot);
    struct Case {
        std::string path;
        std::string expected;  // "" : refused
    } cases[] = {
        {allowed + "/in.xml", inside + "/in.xml"},
        {"in.xml", inside + "/in.xml"},                 // relative: from the directory
        {"sub/../sub/deep.xml", inside + "/sub/deep.xml"},
        {allowed + "/link_in.xml", inside + "/in.xml"},  // a link that stays inside
        {allowed + "/../outside.xml", ""},
        {"../outside.xml", ""},
        {allowed + "/link_out.xml", ""},                // a link out
        {allowed + "/up/outside.xml", ""},              // a linked directory out
        {root + "/outside.xml", ""},
        {allowed + "/sub", ""},                         // not a regular file
        {allowed + "/missing.xml", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(resolve(c.path), c.expected) << c.path;
    }
}

TEST_F(FileDirectory, CheckAndCopyKeepTheSettings)
{
    settings.allow({"ops-*"});
    settings.value.read_only = DDS_BOOLEAN_TRUE;
    EXPECT_TRUE(QEL_Veltrox_AccessControl_check(&settings.value));
    Settings copy;
    ASSERT_TRUE(QEL_Veltrox_AccessControl_copy(&copy.value, &settings.value));
    EXPECT_TRUE(QEL_Veltrox_AccessControl_equals(&copy.value, &settings.value));
    EXPECT_EQ(resolve("in.xml").empty(), false);

    struct Case {
        const char *what;
        // A plain function pointer is enough because the lambdas capture nothing; each gets the
        // record to change as its argument.
        void (*spoil)(Settings &);
    } cases[] = {
        {"max_request_size 0", [](Settings &s) { s.value.max_request_size = 0; }},
        {"empty pattern", [](Settings &s) { s.allow({""}); }},
        {"relative directory", [](Settings &s) { s.directory("relative/dir"); }},
        {"missing directory", [](Settings &s) { s.directory("/nonexistent/admin/files"); }},
    };
    for (const Case &c : cases) {
        // Every case starts from a new copy of the good settings, so the one edited field alone
        // accounts for the failed check.
        Settings spoiled;
        ASSERT_TRUE(QEL_Veltrox_AccessControl_copy(&spoiled.value, &settings.value));
        c.spoil(spoiled);
        EXPECT_FALSE(QEL_Veltrox_AccessControl_check(&spoiled.value)) << c.what;
        // The edits touch the size, the patterns or the directory, so this also shows that equals
        // compares those three.
        EXPECT_FALSE(QEL_Veltrox_AccessControl_equals(&spoiled.value, &settings.value)) << c.what;
    }
}

TEST(AccessControl, SettingsAreParsedOneElementAtATime)
{
    // One record takes all the cases in order, and the checks after the loop read what has built
    // up. The refused "perhaps" and "64k" follow accepted values for the same tags and must leave
    // true and 65536 in place.
    Settings s;
    struct Case {
        const char *tag;
        const char *text;
        bool accepted;
    } cases[] = {
        {"access_control", "", true},
        {"read_only", " true ", true},
        {"read_only", "perhaps", false},
        {"max_request_size", "65536", true},
        {"max_request_size", "64k", false},
        {"allowed_requesters", "", true},
        {"element", " QEL Persistence Service: Shell: * ", true},
        {"element", "0a1b2c*", true},
        {"file_directory", "/tmp", true},
        {"save_path", "/tmp/x", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tag) + "=" + c.text);
        EXPECT_EQ(QEL_Veltrox_AccessControl_parse_setting(&s.value, c.tag, c.text) != 0, c.accepted);
    }
    EXPECT_TRUE(s.value.read_only);
    EXPECT_EQ(s.value.max_request_size, 65536);
    // Each accepted "element" adds one pattern, and the first is stored without its outer spaces.
    // The length is asserted because the next lines read entries 0 and 1.
    ASSERT_EQ(DDS_StringSeq_get_length(&s.value.allowed_requesters), 2);
    EXPECT_STREQ(*DDS_StringSeq_get_reference(&s.value.allowed_requesters, 0), "QEL Persistence Service: Shell: *");
    EXPECT_STREQ(*DDS_StringSeq_get_reference(&s.value.allowed_requesters, 1), "0a1b2c*");
    EXPECT_STREQ(s.value.file_directory, "/tmp");
    // Passes only while /tmp exists, since the check refuses a missing directory.
    EXPECT_TRUE(QEL_Veltrox_AccessControl_check(&s.value));
    // An empty pattern is taken here and refused by the check of the whole record.
    EXPECT_TRUE(QEL_Veltrox_AccessControl_parse_setting(&s.value, "element", "  "));
    EXPECT_FALSE(QEL_Veltrox_AccessControl_check(&s.value));
}

}  // namespace
