/*
 * Runs AccessController against a real key file in a temporary directory and checks which keys it
 * accepts, what it stores and what it logs. The table is changed from two sides, through the
 * controller and through the sqlite3 tool. The controller acts on a change once its poll has
 * reloaded the file, so the tests wait with wait_until before they expect a key to count or to
 * stop counting. Where a LogCollector is used, it is declared ahead of the controller and so
 * outlives it. The last test covers a controller that lets requests through and keeps no keys.
 */
#include <gtest/gtest.h>

#include <string>

#include "service/AccessController.hpp"
#include "test_support.hpp"
#include "testsupport/testsupport.h"
#include "utils/Exception.hpp"

namespace {

using namespace qel::tamsel;

using tamsel_test::accepted;
using tamsel_test::sqlite3_tool;

class AccessControllerTest : public testsupport::TempDirTest {
protected:
    std::string file() const { return tmp_.file("keys.db").string(); }
};

TEST_F(AccessControllerTest, EmptyTableRefusesEveryKey)
{
    tamsel_test::LogCollector log;
    AccessController controller(file().c_str());
    // The null entry becomes an empty string for accepted(), because a std::string must not be
    // built from a null pointer, but it reaches check_permission as a real null.
    for (const char *key : {static_cast<const char *>(nullptr), "", "anything", "sha256:"}) {
        EXPECT_FALSE(accepted(controller, key != nullptr ? key : "")) << (key ? key : "null");
        EXPECT_THROW(controller.check_permission("a::b", "GET", key), Exception);
    }
    EXPECT_TRUE(log.contains("Missing API key in the request. Please, provide a valid API Key. OMG-DDS-API-Key"));
    EXPECT_TRUE(log.contains("The following key does not grant access to this operation: " +
                             api_key_fingerprint(api_key_digest("anything"))));
    EXPECT_FALSE(log.contains(": anything"));
    ACLMap keys;
    controller.get_api_keys(keys);
    EXPECT_TRUE(keys.empty());
}

TEST_F(AccessControllerTest, KeysAreStoredAsDigestsAndCountOnceThePollSawThem)
{
    tamsel_test::LogCollector log;
    AccessController controller(file().c_str());
    // The quote, the parenthesis and the comment mark would end an INSERT statement early if the
    // description were pasted into its text; reading it back unchanged below shows that it was
    // stored as data.
    const std::string key = controller.create_api_key("ci 'one'); DROP TABLE acl; --");
    ASSERT_EQ(key.size(), 40u);
    ASSERT_TRUE(testsupport::wait_until([&] { return accepted(controller, key); }));
    // Changes just the last of the 40 characters, A to B and anything else to A, so the altered
    // key has the right length and is certain to differ.
    EXPECT_FALSE(accepted(controller, key.substr(0, 39) + (key[39] == 'A' ? "B" : "A")));

    const std::string stored = sqlite3_tool(file(), "select api_key, description from acl");
    // The sqlite3 tool prints a bar between columns and a newline after the row.
    EXPECT_EQ(stored, api_key_digest(key) + "|ci 'one'); DROP TABLE acl; --\n");
    EXPECT_EQ(stored.find(key), std::string::npos);
    EXPECT_EQ(log.text().find(key), std::string::npos) << log.text();

    ACLMap keys;
    controller.get_api_keys(keys);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys.begin()->first, api_key_digest(key));
    EXPECT_FALSE(keys.begin()->second.creation_date.empty());

    // Deleting twice: the second deletion fails once the poll dropped the key.
    controller.delete_api_key(key.c_str());
    ASSERT_TRUE(testsupport::wait_until([&] { return !accepted(controller, key); }));
    try {
        controller.delete_api_key(key.c_str());
        FAIL() << "deleted twice";
    } catch (const Exception &e) {
        EXPECT_EQ(e.code(), INVALID_INPUT);
        EXPECT_STREQ(e.what(), " error executing DELETE query on ACL file");
    }
    EXPECT_TRUE(log.contains(" key is not present in the ACL file"));
    EXPECT_EQ(sqlite3_tool(file(), "select count(*) from acl"), "0\n");
    EXPECT_EQ(log.text().find(key), std::string::npos);
}

TEST_F(AccessControllerTest, ListedFingerprintsAndOlderClearRowsCanBeDeleted)
{
    AccessController controller(file().c_str());
    // Written past the controller and in clear text, so the table holds both forms of key at once.
    // The controller has to exist first, since its constructor creates the acl table in the new
    // file.
    sqlite3_tool(file(), "insert into acl (api_key, description) values ('older-clear-key', 'old')");
    const std::string key = controller.create_api_key("new");
    ASSERT_TRUE(testsupport::wait_until([&] { return accepted(controller, "older-clear-key") && accepted(controller, key); }));

    controller.delete_api_key(api_key_fingerprint(api_key_digest(key)).c_str());
    controller.delete_api_key("older-clear-key");
    ASSERT_TRUE(testsupport::wait_until(
        [&] { return !accepted(controller, "older-clear-key") && !accepted(controller, key); }));
    EXPECT_EQ(sqlite3_tool(file(), "select count(*) from acl"), "0\n");
    // Eight characters have the length of a fingerprint, but the table is empty by now and nothing
    // can match.
    EXPECT_THROW(controller.delete_api_key("12345678"), Exception);
}

// A refused deletion names what was asked for: a fingerprint as given, a digest and a key by
// their own fingerprint (never the fingerprint of the text typed, nor the key itself).
TEST_F(AccessControllerTest, ARefusedDeletionNamesTheKeyAskedFor)
{
    tamsel_test::LogCollector log;
    AccessController controller(file().c_str());
    const std::string digest = api_key_digest("some key");
    // The digest and the clear key must both be named by the eight characters from position 7 of
    // the digest, while the two eight-character texts come back unchanged, upper case included.
    const struct {
        std::string given;
        std::string named;
    } cases[] = {
        {"5501f794", "5501f794"},
        {"5501F79A", "5501F79A"},
        {digest, digest.substr(7, 8)},
        {"some key", digest.substr(7, 8)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_THROW(controller.delete_api_key(c.given.c_str()), Exception);
        EXPECT_TRUE(log.contains(c.named + " key is not present in the ACL file")) << log.text();
    }
    EXPECT_EQ(log.text().find("some key"), std::string::npos) << log.text();
}

TEST_F(AccessControllerTest, PollingGoesOnAfterAFailedReload)
{
    tamsel_test::LogCollector log;
    AccessController controller(file().c_str());
    EXPECT_EQ(sqlite3_tool(file(), "drop table acl"), "");
    // Going on only after the failure was logged makes sure that the acceptance checked below
    // follows a failed reload.
    ASSERT_TRUE(testsupport::wait_until([&] { return log.contains("reload of the ACL file failed"); }));
    EXPECT_EQ(sqlite3_tool(file(), "create table acl (api_key TEXT PRIMARY KEY, timestamp DATETIME DEFAULT CURRENT_TIMESTAMP, "
                         "description TEXT); insert into acl (api_key) values ('" +
                             api_key_digest("revived") + "')"),
              "");
    EXPECT_TRUE(testsupport::wait_until([&] { return accepted(controller, "revived"); }));
}

TEST_F(AccessControllerTest, AFileThatCannotBeOpenedIsInvalidInput)
{
    // SQLite creates a missing database file but not the missing directories above it, so the
    // constructor fails to open this path.
    const std::string missing_dir = tmp_.file("no/such/dir/keys.db").string();
    try {
        AccessController controller(missing_dir.c_str());
        FAIL() << "opened";
    } catch (const Exception &e) {
        EXPECT_EQ(e.code(), INVALID_INPUT);
        EXPECT_STREQ(e.what(), " error connection ACL database");
    }
}

TEST(DisabledAccessController, LetsEveryRequestThrough)
{
    DisabledAccessController controller;
    EXPECT_NO_THROW(controller.check_api_key(nullptr));
    EXPECT_NO_THROW(controller.check_permission("a", "GET", "any"));
    EXPECT_EQ(controller.create_api_key("d"), "");
    ACLMap keys;
    controller.get_api_keys(keys);
    EXPECT_TRUE(keys.empty());
}

} // namespace
