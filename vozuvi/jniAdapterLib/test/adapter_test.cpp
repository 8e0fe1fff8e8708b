// The Java adapter, connection and session bridge against fixture adapters compiled at build
// time, in a JVM run with "-Xcheck:jni". Each case runs in its own process.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "jni_adapter.h"
#include "pontic_test_support.h"

namespace {

// Drives the Java adapter bridge through the function table that VOZUVIJNIAdapter_create returns,
// against fixture classes whose behaviour is chosen by properties. SetUp makes the bridge in
// global_, create() builds a plugin from a class name and pairs, connect() opens a connection on
// adapter_, and the tests then call the table's entries directly. env_ takes the JVM handle and
// class name in and brings the error out, so it is reset between a call that fails and a check
// that needs a clean state. Deletion runs inwards to outwards: session, connection, plugin, then
// the bridge.
class JavaAdapterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        global_ = newBridge(bridgeClassPath(), {"-Xcheck:jni"});
        ASSERT_NE(global_, nullptr);
    }
    // The plugin goes before the bridge because its deletion is still handed global_ through env_.
    // Tests that delete their own plugin set adapter_ to null, which keeps this from deleting it a
    // second time.
    void TearDown() override
    {
        if (adapter_ != nullptr) {
            resetEnv();
            adapter_->delete_plugin(adapter_, &env_);
        }
        VOZUVIJNIGlobal_destroy(global_);
    }
    // Clears the error first and then refills the two Java fields. The class name is stored as a
    // pointer, so the caller's string has to live as long as env_ is used with it.
    void resetEnv(const char *className = nullptr)
    {
        QEL_RoutingServiceEnvironment_clear_error(&env_);
        env_.java_vm_handle = global_;
        env_.java_class_name = const_cast<char *>(className);
    }
    // Returns null when creation fails, with the reason left in env_ for error().
    QEL_RoutingServiceLegacyAdapterPlugin *create(const char *className,
                                                  const std::vector<std::pair<const char *, const char *>> &props)
    {
        QEL_RoutingServiceProperties list;
        QEL_RoutingServiceProperties_initialize(&list);
        for (const auto &p : props) {
            QEL_RoutingServiceProperties_add(&list, p.first, p.second);
        }
        resetEnv(className);
        QEL_RoutingServiceLegacyAdapterPlugin *plugin = VOZUVIJNIAdapter_create(&list, &env_);
        // The native list is gone from here on, so whatever the adapter later reports about its
        // properties must come from its own Java copy.
        QEL_RoutingServiceProperties_finalize(&list);
        return plugin;
    }
    void *connect(const QEL_RoutingServiceProperties *properties = nullptr)
    {
        resetEnv();
        // The listeners are members of the test, so their addresses stay valid for as long as a
        // connection may hold them.
        return adapter_->create_connection(adapter_, "app", "group", &outputListener_, &inputListener_, nullptr, 0,
                                           properties, &env_);
    }
    std::string error() const { return QEL_RoutingServiceEnvironment_get_error_message(&env_); }

    VOZUVIJNIGlobal *global_ = nullptr;
    QEL_RoutingServiceLegacyAdapterPlugin *adapter_ = nullptr;
    QEL_RoutingServiceEnvironment env_{};
    QEL_RoutingServiceStreamReaderListener outputListener_{nullptr, nullptr};
    QEL_RoutingServiceStreamReaderListener inputListener_{nullptr, nullptr};
};

// Covers the normal life of a plugin, a connection and a session, with no error at any stage. The
// pairs are added as a, app_name, b but expected as a, b, app_name, so the comparison does not
// depend on insertion order.
TEST_F(JavaAdapterTest, PropertiesConstructorGetsTheConfiguredPropertiesAndVersionIsFilled)
{
    adapter_ = create("fixtures/ConfigurableAdapter", {{"a", "1"}, {"qel.routing_service.app_name", "app"}, {"b", nullptr}});
    ASSERT_NE(adapter_, nullptr) << error();
    EXPECT_EQ(adapter_->init_number, 7654321);
    EXPECT_EQ(adapter_->built_with_version.major, 7);
    EXPECT_EQ(adapter_->built_with_version.minor, 7);
    // The four parts differ (5, 6, 7, 8), so two swapped fields would be noticed; they also differ
    // from the built-with version 7.7.
    EXPECT_EQ(adapter_->plugin_version.major, 5);
    EXPECT_EQ(adapter_->plugin_version.minor, 6);
    EXPECT_EQ(adapter_->plugin_version.release, 7);
    EXPECT_EQ(adapter_->plugin_version.revision, 8);
    EXPECT_NE(adapter_->create_stream_reader, nullptr);

    QEL_RoutingServiceProperties connectionProps;
    QEL_RoutingServiceProperties_initialize(&connectionProps);
    QEL_RoutingServiceProperties_add(&connectionProps, "c", "3");
    void *connection = connect(&connectionProps);
    // Finalized before connection_to_string is asked, so the expected {c=3} cannot be read from
    // the native list.
    QEL_RoutingServiceProperties_finalize(&connectionProps);
    ASSERT_NE(connection, nullptr);
    EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&env_)) << error();
    // An absent value arrives as "".
    EXPECT_STREQ(adapter_->connection_to_string(connection, &env_),
                 "app/group adapter={a=1, b=, qel.routing_service.app_name=app} connection={c=3}");

    // Sessions and updates are given null properties here, which must be accepted without an
    // error.
    void *session = adapter_->create_session(connection, nullptr, &env_);
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&env_)) << error();
    adapter_->session_update(session, nullptr, &env_);
    adapter_->connection_update(connection, nullptr, &env_);
    EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&env_)) << error();
    adapter_->delete_session(connection, session, &env_);
    adapter_->delete_connection(adapter_, connection, &env_);
    EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&env_)) << error();
}

TEST_F(JavaAdapterTest, DefaultConstructorIsUsedWhenThereIsNoPropertiesConstructor)
{
    // The capture has to exist before create(), since the message is logged during creation.
    LogCapture log;
    adapter_ = create("fixtures/DefaultConstructorAdapter", {{"a", "1"}});
    ASSERT_NE(adapter_, nullptr) << error();
    EXPECT_TRUE(log.contains("Could not find constructor fixtures/DefaultConstructorAdapter(java.util.Properties) - "
                             "will use default constructor"));
    // The fallback is only logged: creation succeeds and the version is filled in just as with the
    // other constructor.
    EXPECT_EQ(adapter_->plugin_version.major, 1);
    EXPECT_EQ(adapter_->plugin_version.revision, 4);
}

// The specific cause stays in the environment, while the general message about initializing goes
// to the log and must not replace it.
TEST_F(JavaAdapterTest, FailedCreationsReportTheirFirstError)
{
    struct Case {
        const char *className;
        const char *error;
    } cases[] = {
        {"fixtures/NoUsableConstructorAdapter", "error getting adapter default constructor"},
        {"fixtures/NoSuchAdapter", "error finding class"},
        {"fixtures/ThrowingConstructorAdapter", "exception"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.className);
        LogCapture log;
        // The result is not kept in adapter_, so TearDown has nothing to delete. create() resets
        // env_, so one case's error cannot pass for the next one's.
        EXPECT_EQ(create(c.className, {}), nullptr);
        EXPECT_EQ(error(), c.error);
        EXPECT_TRUE(log.contains("error initializing JVM for JNI adapter"));
    }
}

TEST_F(JavaAdapterTest, NullConnectionComesBackWithItsErrorAndIsDeleted)
{
    adapter_ = create("fixtures/ConfigurableAdapter", {{"fixture.connection", "null"}});
    ASSERT_NE(adapter_, nullptr) << error();
    void *connection = connect();
    // A null Java connection still yields a native object; the error in env_ is the only sign of
    // failure, and the caller has to delete what it got.
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(error(), "null connection object");
    EXPECT_EQ(adapter_->connection_to_string(connection, &env_), nullptr);
    // Without this reset the creation error would still be set and would fail the check after the
    // deletion.
    resetEnv();
    adapter_->delete_connection(adapter_, connection, &env_);
    EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&env_)) << error();
}

// An exception's message is passed on as it is, and an empty one gives way to a fixed text.
// Connection and session updates must behave alike.
TEST_F(JavaAdapterTest, UpdateExceptionMessageBecomesTheError)
{
    struct Case {
        const char *thrown;
        const char *error;
    } cases[] = {{"m", "m"}, {"", "exception calling Entity.update()"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.thrown);
        adapter_ = create("fixtures/ConfigurableAdapter", {{"fixture.update_throws", c.thrown}});
        ASSERT_NE(adapter_, nullptr) << error();
        void *connection = connect();
        ASSERT_NE(connection, nullptr);
        void *session = adapter_->create_session(connection, nullptr, &env_);
        resetEnv();
        adapter_->connection_update(connection, nullptr, &env_);
        EXPECT_EQ(error(), c.error);
        // Clears the connection's error, so that the next check sees only what the session update
        // reported.
        resetEnv();
        adapter_->session_update(session, nullptr, &env_);
        EXPECT_EQ(error(), c.error);
        resetEnv();
        adapter_->delete_session(connection, session, &env_);
        adapter_->delete_connection(adapter_, connection, &env_);
        adapter_->delete_plugin(adapter_, &env_);
        // The plugin was deleted by hand to make room for the next round's; null keeps TearDown
        // away from it.
        adapter_ = nullptr;
    }
}

// A plain connection answers both requests with null and no error, so null alone does not mean
// failure.
TEST_F(JavaAdapterTest, DiscoveryReadersOnlyForDiscoveryConnections)
{
    struct Case {
        const char *kind;
        bool discovery;
    } cases[] = {{"plain", false}, {"discovery", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        adapter_ = create("fixtures/ConfigurableAdapter", {{"fixture.connection", c.kind}});
        ASSERT_NE(adapter_, nullptr) << error();
        void *connection = connect();
        ASSERT_NE(connection, nullptr);
        void *input = adapter_->get_input_stream_discovery_reader(connection, &env_);
        void *output = adapter_->get_output_stream_discovery_reader(connection, &env_);
        EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&env_)) << error();
        EXPECT_EQ(input != nullptr, c.discovery);
        EXPECT_EQ(output != nullptr, c.discovery);
        if (c.discovery) {
            // Input and output discovery each have a reader of their own, although both come from
            // one connection.
            EXPECT_NE(input, output);
            EXPECT_NE(static_cast<VOZUVIJNIStreamReader *>(input)->javaReader, nullptr);
            EXPECT_EQ(static_cast<VOZUVIJNIStreamReader *>(input)->capacity, VOZUVIJNI_DISCOVERY_CAPACITY);
        }
        adapter_->delete_connection(adapter_, connection, &env_);
        adapter_->delete_plugin(adapter_, &env_);
        adapter_ = nullptr;
    }
}

TEST_F(JavaAdapterTest, ThrowingCreateSessionReturnsTheHalfBuiltSession)
{
    adapter_ = create("fixtures/ConfigurableAdapter", {{"fixture.session_throws", "true"}});
    ASSERT_NE(adapter_, nullptr) << error();
    void *connection = connect();
    ASSERT_NE(connection, nullptr);
    void *session = adapter_->create_session(connection, nullptr, &env_);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(error(), "exception");
    // The native session exists without its Java half, so delete_session must cope with a null
    // javaSession.
    EXPECT_EQ(static_cast<VOZUVIJNISession *>(session)->javaSession, nullptr);
    resetEnv();
    adapter_->delete_session(connection, session, &env_);
    adapter_->delete_connection(adapter_, connection, &env_);
    EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&env_)) << error();
}

// The engine's threads are attached native threads that never return to Java: a bridge call
// that left its local references behind would make the JVM's reference checker warn.
TEST_F(JavaAdapterTest, ManyCallsOnAnAttachedThreadLeaveNoLocalReferences)
{
    // With this property every update throws, so the loop also exercises the path that turns an
    // exception into an error.
    adapter_ = create("fixtures/ConfigurableAdapter", {{"fixture.update_throws", "m"}, {"p", "v"}});
    ASSERT_NE(adapter_, nullptr) << error();
    // The reference checker prints its warnings to the process output, which is why that output is
    // captured around the whole thread.
    std::string text = capturedOutput([&] {
        std::thread([&] {
            ASSERT_NE(VOZUVIJNIGlobal_attachCurrentThreadP(global_), nullptr);
            QEL_RoutingServiceProperties props;
            QEL_RoutingServiceProperties_initialize(&props);
            QEL_RoutingServiceProperties_add(&props, "x", "y");
            // The thread has its own environment and leaves the test's env_ alone.
            QEL_RoutingServiceEnvironment env{};
            env.java_vm_handle = global_;
            void *connection = adapter_->create_connection(adapter_, "a", "g", &outputListener_, &inputListener_, nullptr,
                                                           0, &props, &env);
            // One reference left per round would add up to 2500 on this thread, as no return to
            // Java frees them.
            for (int i = 0; i < 2500; ++i) {
                QEL_RoutingServiceEnvironment_clear_error(&env);
                void *session = adapter_->create_session(connection, &props, &env);
                adapter_->session_update(session, &props, &env);
                adapter_->connection_update(connection, &props, &env);
                adapter_->delete_session(connection, session, &env);
            }
            adapter_->delete_connection(adapter_, connection, &env);
            QEL_RoutingServiceProperties_finalize(&props);
            // A native thread has to detach before it ends, once its last Java call is done.
            VOZUVIJNIGlobal_detachCurrentThread(global_);
        }).join();
    });
    EXPECT_EQ(text.find("WARNING"), std::string::npos) << text.substr(0, 2000);
}

}  // namespace
