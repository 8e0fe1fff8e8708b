/*
 * Checks the settings record of the service on its own, then the service built from it. A
 * ServiceProperty is filled through chained setters and moved into the service, whose constructor
 * either leaves a running service or, for a key command, does the work and ends with an exception
 * carrying the result code. The fixture's build() wraps that constructor and captures standard
 * output, and command() turns the exception into a code. The key tests share one access control
 * file in a temporary directory, so their steps depend on order: create, use, list, delete.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/Service.hpp"
#include "test_support.hpp"
#include "testsupport/testsupport.h"
#include "utils/Exception.hpp"
#include "vesk/cpp/dds.hpp"

namespace {

using namespace qel::tamsel;

// Covers the defaults, then how one verbosity level becomes two masks. From level 0 to 6 each
// service mask keeps the bits of the level below, as in 158 = 30 + 128 and 222 = 158 + 64, while
// the middleware mask grows later. Levels outside that range, such as 7 and -1, give the masks of
// level 1.
TEST(ServiceProperty, DefaultsAndTheVerbositySplit)
{
    ServiceProperty property;
    EXPECT_EQ(property.param_verbosity(), 1);
    EXPECT_EQ(property.dumrak_verbosity(), 2);
    EXPECT_EQ(property.dds_verbosity(), 2);
    EXPECT_EQ(property.max_objects_per_thread(), 0);
    EXPECT_TRUE(property.use_custom_logger());
    EXPECT_FALSE(property.list_api_keys() || property.enable_websockets() || property.enable_builtin_topics() ||
                 property.enable_resource_caching());
    EXPECT_TRUE(property.cfgname().empty() && property.acl_file().empty() && property.create_api_key().empty());
    EXPECT_EQ(property.acl(), nullptr);

    struct Case {
        int level, service_mask, middleware;
    } cases[] = {{0, 0, 0},     {1, 2, 2},     {2, 6, 2},  {3, 30, 2}, {4, 30, 6},
                 {5, 158, 6},   {6, 222, 30},  {7, 2, 2},  {-1, 2, 2}};
    for (const auto &c : cases) {
        // The same property serves every row, so each call has to replace both masks: after level
        // 6 set 222 and 30, level 7 must bring them back to 2 and 2.
        property.param_verbosity(c.level).setup_verbosity_level();
        EXPECT_EQ(property.dumrak_verbosity(), c.service_mask) << c.level;
        EXPECT_EQ(property.dds_verbosity(), c.middleware) << c.level;
    }
}

// Options are one flat list of alternating keys and values. After the two calls it reads a, b, b,
// c: a lookup of "b" must skip the value at index 1 and match the key at index 2, giving "c",
// while "c" occurs only as a value and is not found. An empty value still counts as present.
TEST(ServiceProperty, WebServerOptionsMatchKeysAtKeyPositionsOnly)
{
    ServiceProperty property;
    EXPECT_EQ(property.webserver_option("document_root"), nullptr);
    property.webserver_option("a", "b").webserver_option("b", "c");
    ASSERT_NE(property.webserver_option("b"), nullptr);
    EXPECT_EQ(*property.webserver_option("b"), "c");
    EXPECT_EQ(property.webserver_option("c"), nullptr);
    property.webserver_option("document_root", "");
    ASSERT_NE(property.webserver_option("document_root"), nullptr);
    EXPECT_EQ(*property.webserver_option("document_root"), "");
}

TEST(ServiceProperty, ASecondAccessControllerIsRefusedAndMovesLeaveTheSourceEmpty)
{
    tamsel_test::LogCollector log;
    ServiceProperty property;
    property.cfgname("cfg").acl_file("f").webserver_option("k", "v");
    property.max_wait(2.5).max_websocket_endpoints(3).max_websocket_message_size(100).enable_websockets(true);
    auto first = std::make_unique<DisabledAccessController>();
    // The raw pointer is taken before the move, since first is empty afterwards; it identifies the
    // controller through the refusal and the later move.
    AccessController *kept = first.get();
    property.acl(std::move(first));
    std::unique_ptr<AccessController> second = std::make_unique<DisabledAccessController>();
    property.acl(std::move(second));
    EXPECT_EQ(property.acl(), kept);
    EXPECT_NE(second, nullptr); // left with the caller
    EXPECT_TRUE(log.contains(" This function cannot be called twice. "));

    ServiceProperty moved(std::move(property));
    EXPECT_EQ(moved.acl(), kept);
    EXPECT_EQ(moved.cfgname(), "cfg");
    // The launcher's limits travel with the record into the service.
    EXPECT_EQ(moved.max_wait(), 2.5);
    EXPECT_EQ(moved.max_websocket_endpoints(), 3u);
    EXPECT_EQ(moved.max_websocket_message_size(), 100u);
    EXPECT_TRUE(moved.enable_websockets());
    // Reads the moved-from property on purpose: the controller, the names and the options must
    // have left it, not been copied.
    EXPECT_EQ(property.acl(), nullptr);
    EXPECT_TRUE(property.cfgname().empty() && property.acl_file().empty() && property.webserver_options().empty());
}

class ServiceTest : public testsupport::TempDirTest {
protected:
    // Builds the service, returning what it printed on standard output.
    // A property that names no configuration runs an empty one.
    std::unique_ptr<WebIntegrationServiceImpl> build(ServiceProperty &&property, std::string *printed = nullptr)
    {
        if (property.cfgname().empty()) {
            with_empty_configuration(property);
        }
        // gtest allows one capture of standard output at a time, so both the normal and the
        // throwing path below end it before leaving. The text is handed over even when
        // construction throws, because key commands print their result and then throw.
        testing::internal::CaptureStdout();
        std::unique_ptr<WebIntegrationServiceImpl> service;
        try {
            service = std::make_unique<WebIntegrationServiceImpl>(std::move(property));
        } catch (...) {
            std::string out = testing::internal::GetCapturedStdout();
            if (printed) *printed = out;
            throw;
        }
        std::string out = testing::internal::GetCapturedStdout();
        if (printed) *printed = out;
        return service;
    }

    // Runs a command-mode construction: the code of its "Arguments Parsed" exception.
    ReturnCode_t command(ServiceProperty &&property, std::string *printed)
    {
        // A command that succeeds also ends in an exception: the fixed text marks it as a finished
        // command and the code tells the outcome. If nothing is thrown, the failure is recorded
        // and GENERIC_SERVICE_ERROR is returned, which differs from the codes the callers expect.
        try {
            build(std::move(property), printed);
        } catch (const Exception &e) {
            EXPECT_STREQ(e.what(), ARGUMENTS_PARSED);
            return e.code();
        }
        ADD_FAILURE() << "no exception";
        return GENERIC_SERVICE_ERROR;
    }

    // Gives only the path and creates nothing, so a test starts with the file missing until a
    // create command makes it.
    std::string acl_file() const { return tmp_.file("keys.db").string(); }

    void with_empty_configuration(ServiceProperty &property)
    {
        // The service name in the XML and the cfgname set below must stay the same, as the name
        // selects the configuration to run.
        const auto path = tmp_.write_file("empty.xml", "<dds><web_integration_service name=\"Empty\"/></dds>\n");
        property.cfgfile(path.string()).cfgname("Empty");
    }
};

// The initial count is the smaller of 1024 and the maximum: 500 gives 500 and 500, 5000 gives 5000
// and 1024. Requests of 0 or below, and those above 261120, end at a maximum of 261120.
TEST_F(ServiceTest, ConstructionSetsUpLoggingLimitsAccessControlAndPrintsTheVersion)
{
    struct Case {
        int requested, max, initial;
    } cases[] = {{0, 261120, 1024}, {500, 500, 500}, {5000, 5000, 1024}, {300000, 261120, 1024}, {-3, 261120, 1024}};
    for (const auto &c : cases) {
        tamsel_test::LogCollector log;
        ServiceProperty property;
        property.max_objects_per_thread(c.requested);
        std::string printed;
        auto service = build(std::move(property), &printed);
        EXPECT_EQ(printed, "QEL Web Integration Service 7.7.0.0\n");
        DDS_DomainParticipantFactoryQos qos = DDS_DomainParticipantFactoryQos_INITIALIZER;
        // The factory is a singleton of the process, so the limits are read from it rather than
        // from the service, and each row must overwrite those of the row before.
        ASSERT_EQ(DDSDomainParticipantFactory::get_instance()->get_qos(qos), DDS_RETCODE_OK);
        EXPECT_EQ(qos.resource_limits.max_objects_per_thread, c.max) << c.requested;
        EXPECT_EQ(qos.resource_limits.initial_objects_per_thread, c.initial) << c.requested;
        DDS_DomainParticipantFactoryQos_finalize(&qos);

        const ServiceProperty &held = service->service().property();
        ASSERT_NE(held.acl(), nullptr);
        EXPECT_NO_THROW(held.acl()->check_api_key(nullptr)); // no file: access control off
        EXPECT_TRUE(log.contains("access control is off"));
        ASSERT_NE(held.logger_device(), nullptr);
        ASSERT_NE(held.webserver_option("document_root"), nullptr);
        EXPECT_EQ(*held.webserver_option("document_root"), DEFAULT_DOCUMENT_ROOT);
    }
}

TEST_F(ServiceTest, DocumentRootIsKeptWhenGivenAndAppendedWhenEmpty)
{
    ServiceProperty given;
    given.webserver_option("document_root", "/srv/www");
    auto a = build(std::move(given));
    EXPECT_EQ(a->service().property().webserver_options(), (std::vector<std::string>{"document_root", "/srv/www"}));
    // Destroys the first service before the second is built, so that the two do not exist side by
    // side in the process.
    a.reset();

    ServiceProperty empty;
    empty.webserver_option("document_root", "");
    auto b = build(std::move(empty));
    // An empty document_root is not edited in place: the pair given stays in front and a second
    // pair with the default is appended.
    EXPECT_EQ(b->service().property().webserver_options(),
              (std::vector<std::string>{"document_root", "", "document_root", DEFAULT_DOCUMENT_ROOT}));
}

TEST_F(ServiceTest, AMissingAccessControlFileFailsFirstUnlessAKeyIsCreated)
{
    tamsel_test::LogCollector log;
    // A normal start and the list command must fail alike. The high verbosity is there for the
    // later check that no verbosity message was logged, which shows that the file is tested before
    // logging is set up.
    for (bool list : {false, true}) {
        ServiceProperty property;
        property.acl_file(acl_file()).list_api_keys(list).param_verbosity(6);
        try {
            build(std::move(property));
            FAIL() << "built";
        } catch (const Exception &e) {
            EXPECT_EQ(e.code(), INVALID_INPUT);
            EXPECT_STREQ(e.what(), "The Access Control List file does not exist. Check the -acFile argument.");
        }
    }
    EXPECT_TRUE(log.contains(" The Access Control List file does not exist. Check argument to -acFile: " + acl_file()));
    EXPECT_FALSE(log.contains("Set Service verbosity level")); // nothing else was set up

    // With a key to create (and one to delete), only the creation runs and the file is made.
    ServiceProperty create;
    create.acl_file(acl_file()).create_api_key("first key").delete_api_key("whatever");
    std::string printed;
    EXPECT_EQ(command(std::move(create), &printed), OK_CREATED);
    // The output is the 40 characters of the key and a line break. This is where the key itself
    // appears; the log identifies it by the fingerprint of its digest, and later steps check that
    // the key stays out of both the log and the listing.
    ASSERT_EQ(printed.size(), 41u) << printed;
    const std::string key = printed.substr(0, 40);
    EXPECT_FALSE(log.contains(key));
    EXPECT_TRUE(log.contains("Created API key \"" + api_key_fingerprint(api_key_digest(key)) + "\""));

    // A running service with the file accepts the key.
    ServiceProperty running;
    running.acl_file(acl_file());
    auto service = build(std::move(running));
    EXPECT_NO_THROW(service->service().property().acl()->check_api_key(key.c_str()));
    EXPECT_THROW(service->service().property().acl()->check_api_key("other"), Exception);
    EXPECT_FALSE(log.contains(key));
    service.reset();

    ServiceProperty list;
    list.acl_file(acl_file()).list_api_keys(true);
    EXPECT_EQ(command(std::move(list), &printed), OK);
    EXPECT_NE(printed.find("                                 API Key |       Creation Date | Description\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find(api_key_fingerprint(api_key_digest(key)) + " | "), std::string::npos);
    EXPECT_NE(printed.find(" | first key\n"), std::string::npos);
    EXPECT_EQ(printed.find(key), std::string::npos);

    ServiceProperty remove;
    // Deletion takes the full key, not the fingerprint that the listing shows.
    remove.acl_file(acl_file()).delete_api_key(key);
    EXPECT_EQ(command(std::move(remove), &printed), OK_NO_CONTENT);
    EXPECT_FALSE(log.contains(key));
}

TEST_F(ServiceTest, KeyCommandsWithoutAFileOrDescriptionFail)
{
    ServiceProperty property;
    property.list_api_keys(true);
    try {
        build(std::move(property));
        FAIL() << "built";
    } catch (const Exception &e) {
        EXPECT_EQ(e.code(), INVALID_INPUT);
        EXPECT_STREQ(e.what(), "Missing Access Control List file. Are you missing the -aclFile argument?");
    }
    ServiceProperty other;
    other.acl_file(acl_file());
    // Needed here because this property goes straight to the constructor further down, without
    // build(), which would otherwise supply the empty configuration.
    with_empty_configuration(other);
    testing::internal::CaptureStdout();
    service::Service *made = nullptr;
    try {
        // Construction with a created file, then the commands called directly.
        ServiceProperty create;
        create.acl_file(acl_file()).create_api_key("x");
        // The constructor throws once the key is created, so no service remains from this block,
        // but the access control file does. The construction after it needs that file to exist.
        WebIntegrationServiceImpl impl(std::move(create));
    } catch (const Exception &) {
    }
    testing::internal::GetCapturedStdout();
    WebIntegrationServiceImpl impl(std::move(other));
    made = &impl.service();
    // With a running service and a valid file, the null argument is the one thing left to refuse,
    // so the exceptions come from the commands themselves.
    EXPECT_THROW(made->create_api_key(nullptr), Exception);
    EXPECT_THROW(made->delete_api_key(nullptr), Exception);
}

} // namespace
