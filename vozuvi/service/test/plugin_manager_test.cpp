// Plug-in manager: registration by name, library resolution, loading through create functions,
// init-number and version checks, the added properties, deletion.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "testsupport/routing/test_plugins.h"
#include "testsupport/testsupport.h"
#include "vozuvi/service/service.h"

namespace {

using engine_test::LogCapture;

// Works on a real service that the fixture creates but does not start. The tests reach through its
// handle to the context's plug-in manager and register plug-ins by hand. The manager is the
// service's own, so manager_ must not be used once TearDown has deleted service_.
class PluginManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        property_.value.application_name = strdup("the_app");
        service_ = QEL_RoutingService_new(&property_.value);
        ASSERT_NE(service_, nullptr);
        object_ = VOZUVIService_fromHandle(service_);
        manager_ = object_->context.pluginManager;
        ASSERT_NE(manager_, nullptr);
        QEL_RoutingServiceProperties_initialize(&properties_);
        // The records of create calls and deletions are kept by the test plug-ins outside the
        // fixture, so they are cleared here for the tests that expect exact counts.
        vozuvi_test::reset_records();
    }
    void TearDown() override
    {
        // The service goes first because registered configurations carry a pointer to properties_.
        // The reference count is read after the delete, when no service of this test is left to
        // hold the globals.
        QEL_RoutingService_delete(service_);
        QEL_RoutingServiceProperties_finalize(&properties_);
        EXPECT_EQ(QEL_RoutingService_get_globals_reference_countI(), 0);
    }

    // The configuration borrows the caller's strings and points at the fixture's properties_; a
    // test that wants a property passed to its plug-in adds it before registering.
    VOZUVIPluginConfiguration configuration(const char *name, const char *createFunction,
                                            VOZUVIPluginKind kind = VOZUVI_PLUGIN_KIND_PROCESSOR,
                                            const char *library = VOZUVI_TEST_PLUGINS_PATH)
    {
        VOZUVIPluginConfiguration c{};
        c.kind = kind;
        c.fullyQualifiedName = name;
        c.libraryName = library;
        c.createFunctionName = createFunction;
        c.properties = &properties_;
        return c;
    }

    VOZUVIPlugin *register_and_find(const VOZUVIPluginConfiguration &c)
    {
        EXPECT_TRUE(VOZUVIPluginManager_registerConfiguredPlugin(manager_, &c, "::lib"));
        // Lookup uses the name without its leading "::": for "::lib::recorder" the + 2 gives
        // "lib::recorder". A configuration passed here must therefore start with "::".
        return VOZUVIPluginManager_lookupPluginByName(manager_, c.fullyQualifiedName + 2);
    }

    engine_test::Property property_;
    QEL_RoutingService *service_ = nullptr;
    VOZUVIService *object_ = nullptr;
    VOZUVIPluginManager *manager_ = nullptr;
    QEL_RoutingServiceProperties properties_{};
};

TEST_F(PluginManagerTest, ConfiguredPluginIsLoadedOnFirstUseWithTheAddedProperties)
{
    ASSERT_TRUE(QEL_RoutingServiceProperties_add(&properties_, "user.setting", "1"));
    ASSERT_TRUE(QEL_RoutingServiceProperties_add(&properties_, "QEL.Routing_Service.Version", "0.0"));
    ASSERT_TRUE(QEL_RoutingServiceProperties_add(&properties_, "qel.routing_service.app_name", "configured"));
    VOZUVIPlugin *plugin = register_and_find(configuration("::lib::recorder", "VOZUVITestRecordingProcessor_create"));
    ASSERT_NE(plugin, nullptr);
    EXPECT_STREQ(plugin->name, "lib::recorder");
    EXPECT_TRUE(vozuvi_test::create_records().empty());  // registered, not loaded

    LogCapture log;
    auto *table = static_cast<QEL_RoutingServiceProcessorPlugin *>(VOZUVIPlugin_getInstance(plugin));
    ASSERT_NE(table, nullptr) << log.dump();
    EXPECT_EQ(table->init_number, QEL_ROUTING_SERVICE_PROCESSOR_PLUGIN_INIT_NUMBER);
    EXPECT_EQ(VOZUVIPlugin_getInstance(plugin), table);  // made once
    EXPECT_TRUE(log.contains("load plugin name=lib::recorder, version=1.2.3, library=")) << log.dump();

    auto records = vozuvi_test::create_records();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_TRUE(records[0].properties_given);
    // The comparison covers order as well as content: configured properties first, in the order
    // they were added, then the engine's own.
    const vozuvi_test::PropertyList expected = {
        {"user.setting", "1"},
        {"QEL.Routing_Service.Version", "7.7.0.0"},  // asserted: overwritten in place
        {"qel.routing_service.app_name", "configured"},
        {"qel.routing_service.app_name", "the_app"},  // added after the configured ones
        {"qel.routing_service.group_name", ""},
        {"qel.routing_service.verbosity", "DEBUG"},
    };
    EXPECT_EQ(records[0].properties, expected);
}

TEST_F(PluginManagerTest, WrongInitNumberIsRefusedAndRetriedOnNextUse)
{
    VOZUVIPlugin *plugin = register_and_find(configuration("::lib::bad", "VOZUVITestBadInitPlugin_create"));
    ASSERT_NE(plugin, nullptr);
    LogCapture log;
    EXPECT_EQ(VOZUVIPlugin_getInstance(plugin), nullptr);
    EXPECT_TRUE(log.contains("invalid initialization of plugin=lib::bad")) << log.dump();
    EXPECT_TRUE(log.contains("plugin shall be initialized with QEL_RoutingServiceProcessor_initialize"));
    // After a refusal no instance is kept, so the next getInstance starts over and calls the
    // create function again: two calls leave two create records.
    EXPECT_EQ(plugin->instance, nullptr);
    EXPECT_EQ(vozuvi_test::deleted_plugin_count(), 1);  // the table went through its delete slot
    EXPECT_EQ(VOZUVIPlugin_getInstance(plugin), nullptr);
    EXPECT_EQ(vozuvi_test::create_records().size(), 2u);
}

TEST_F(PluginManagerTest, OlderBuiltWithVersionWarnsAndLoads)
{
    VOZUVIPlugin *plugin = register_and_find(configuration("::lib::old", "VOZUVITestOldVersionProcessor_create"));
    ASSERT_NE(plugin, nullptr);
    LogCapture log;
    // A version mismatch, 7.6.0 against 7.7.0, is only a warning; unlike the wrong init number, it
    // still yields the table.
    EXPECT_NE(VOZUVIPlugin_getInstance(plugin), nullptr);
    EXPECT_TRUE(log.contains("plugin=lib::old built with a different major version of QEL Razadur Evuruza"))
        << log.dump();
    EXPECT_TRUE(log.contains("current version=7.7.0; plugin built with version=7.6.0"));
}

TEST_F(PluginManagerTest, DuplicateNameIsDroppedWithAWarning)
{
    ASSERT_NE(register_and_find(configuration("::lib::same", "VOZUVITestRecordingProcessor_create")), nullptr);
    LogCapture log;
    VOZUVIPluginConfiguration second = configuration("::lib::same", "VOZUVITestOldVersionProcessor_create");
    // Registering a duplicate returns true although the second configuration is dropped, so the
    // result alone does not tell the caller. The two configurations differ in their create
    // function, which is how the last check shows that the first one stayed.
    EXPECT_TRUE(VOZUVIPluginManager_registerConfiguredPlugin(manager_, &second, "::lib"));
    EXPECT_TRUE(log.contains("plugin already exists")) << log.dump();
    EXPECT_EQ(VOZUVIPluginManager_getPluginCount(manager_), 1);
    VOZUVIPlugin *kept = VOZUVIPluginManager_lookupPluginByName(manager_, "lib::same");
    ASSERT_NE(kept, nullptr);
    EXPECT_STREQ(kept->configuration.createFunctionName, "VOZUVITestRecordingProcessor_create");
}

struct FailureCase {
    const char *createFunction;
    const char *library;
    const char *text;
};

TEST_F(PluginManagerTest, LoadFailuresAreReportedAndGiveNoInstance)
{
    const FailureCase cases[] = {
        {"VOZUVITestFailingPlugin_create", VOZUVI_TEST_PLUGINS_PATH,
         "Adapter error (adapter=lib::p0, retcode=42: create refused)"},
        {"VOZUVITestNullPlugin_create", VOZUVI_TEST_PLUGINS_PATH, "Function returned NULL"},
        {"NoSuchFunction_create", VOZUVI_TEST_PLUGINS_PATH, "load plugin's create function from library"},
        {"VOZUVITestRecordingProcessor_create", "/nonexistent/dir/nothing_here", "load plugin shared library:"},
    };
    int i = 0;
    for (const FailureCase &c : cases) {
        // Each case gets its own name, p0 to p3, because a duplicate would be dropped and the
        // lookup would return the earlier plug-in. The first expected text contains "lib::p0", so
        // that case has to stay first in the table.
        std::string name = "::lib::p" + std::to_string(i++);
        VOZUVIPlugin *plugin = register_and_find(configuration(name.c_str(), c.createFunction,
                                                               VOZUVI_PLUGIN_KIND_PROCESSOR, c.library));
        ASSERT_NE(plugin, nullptr) << c.text;
        LogCapture log;
        EXPECT_EQ(VOZUVIPlugin_getInstance(plugin), nullptr) << c.text;
        EXPECT_TRUE(log.contains(c.text)) << c.text << "\n" << log.dump();
    }
}

// Global because the hook is a lambda without captures and its data pointer is null. The test
// resets it before the load, so repeated runs in one process start from 0.
int g_shutdowns = 0;

TEST_F(PluginManagerTest, FatalErrorFromCreateCallsTheShutdownHook)
{
    QEL_RoutingServiceRemoteShutdownHook hook = {nullptr, [](void *) { ++g_shutdowns; }};
    ASSERT_TRUE(QEL_RoutingService_set_remote_shutdown_hook(service_, &hook));
    VOZUVIPlugin *plugin = register_and_find(configuration("::lib::fatal", "VOZUVITestFatalPlugin_create"));
    ASSERT_NE(plugin, nullptr);
    g_shutdowns = 0;
    LogCapture log;
    EXPECT_EQ(VOZUVIPlugin_getInstance(plugin), nullptr);
    EXPECT_TRUE(log.contains("Fatal error. Razadur Evuruza will shut down.")) << log.dump();
    EXPECT_EQ(g_shutdowns, 1);
}

TEST_F(PluginManagerTest, LoadedPluginsAreDeletedWhenTheServiceStops)
{
    VOZUVIPlugin *adapter = register_and_find(
        configuration("::lib::loop", "VOZUVITestLoopbackAdapter_create", VOZUVI_PLUGIN_KIND_ADAPTER));
    VOZUVIPlugin *transformation = register_and_find(configuration(
        "::lib::identity", "VOZUVITestPassThroughTransformation_create", VOZUVI_PLUGIN_KIND_TRANSFORMATION));
    ASSERT_NE(VOZUVIPlugin_getInstance(adapter), nullptr);
    ASSERT_NE(VOZUVIPlugin_getInstance(transformation), nullptr);
    ASSERT_TRUE(QEL_RoutingService_start(service_));
    ASSERT_TRUE(QEL_RoutingService_stop(service_));
    // Stopping alone unloads the plug-ins: both tables have been deleted and the manager is empty
    // before TearDown deletes the service. The manager itself survives the stop, which is why it
    // can still be asked for its counts.
    EXPECT_EQ(vozuvi_test::deleted_plugin_count(), 2);
    EXPECT_EQ(VOZUVIPluginManager_getPluginCount(manager_), 0);
    EXPECT_EQ(VOZUVIPluginManager_getDeleteErrorCount(manager_), 0);
}

TEST_F(PluginManagerTest, BuiltinCreateFunctionGetsNoProperties)
{
    // This plug-in has a create function and a name but no configuration to draw properties from,
    // and its create call gets none, not even the ones the engine adds for configured plug-ins. It
    // enters the manager through addPlugin instead of registerConfiguredPlugin.
    VOZUVIPlugin *plugin =
        VOZUVIPlugin_newStatic(VOZUVITestRecordingProcessor_create, nullptr, "builtin", &object_->context);
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(VOZUVIPluginManager_addPlugin(manager_, plugin));
    EXPECT_NE(VOZUVIPlugin_getInstance(plugin), nullptr);
    auto records = vozuvi_test::create_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].properties_given);
}

TEST_F(PluginManagerTest, FailedDeletionsAreCounted)
{
    VOZUVIPlugin *plugin = register_and_find(configuration("::lib::sticky", "VOZUVITestDeleteErrorPlugin_create"));
    ASSERT_NE(VOZUVIPlugin_getInstance(plugin), nullptr);
    LogCapture log;
    VOZUVIPluginManager_deletePlugins(manager_);
    // The delete slot ran and reported an error, so the same plug-in counts once as deleted and
    // once as a failed deletion.
    EXPECT_EQ(VOZUVIPluginManager_getDeleteErrorCount(manager_), 1);
    EXPECT_EQ(vozuvi_test::deleted_plugin_count(), 1);
    EXPECT_TRUE(log.contains("Adapter error (adapter=lib::sticky, retcode=7: delete went wrong)")) << log.dump();
}

TEST_F(PluginManagerTest, JavaAdapterNeedsTheJavaBridge)
{
    // A Java adapter is described by a class name; library and create function stay null, and the
    // library path found at registration is that of the bridge.
    VOZUVIPluginConfiguration c =
        configuration("::lib::java", nullptr, VOZUVI_PLUGIN_KIND_JAVA_ADAPTER, nullptr);
    c.javaClassName = "com.example.Adapter";
    VOZUVIPlugin *plugin = register_and_find(c);
    ASSERT_NE(plugin, nullptr);
    EXPECT_STREQ(plugin->libraryPath, "libpontic.so");  // the bridge's library, left to the loader
    // Changed between registration and load: libraryPath is already set by now, and the load below
    // fails on the bridge under this name.
    object_->context.javaLibraryName = "vozuvi_test_no_java_bridge";  // the bridge is built beside the tests
    LogCapture log;
    EXPECT_EQ(VOZUVIPlugin_getInstance(plugin), nullptr);
    EXPECT_TRUE(log.contains("load routing service java support")) << log.dump();
    EXPECT_TRUE(log.contains("!create Java JNI support"));
}

class LibraryPathTest : public testsupport::TempDirTest {};

TEST_F(LibraryPathTest, ResolutionTriesTheNameTheSearchDirectoryAndTheProgramDirectory)
{
    std::filesystem::create_directories(tmp_.path() / "search");
    std::filesystem::create_directories(tmp_.path() / "program");
    tmp_.write_file("search/libinsearch.so", "x");
    tmp_.write_file("program/libinprogram.so", "x");
    // libinsearch.so exists in both directories, so the first check below shows that the search
    // directory wins over the program directory. The files hold just "x": resolving a path does
    // not load the library.
    tmp_.write_file("program/libinsearch.so", "x");
    const std::string search = (tmp_.path() / "search").string();
    const std::string program = (tmp_.path() / "program").string();
    char out[1100];
    ASSERT_TRUE(VOZUVIPluginManager_resolveLibraryPath(out, sizeof(out), "insearch", search.c_str(), program.c_str()));
    EXPECT_EQ(std::string(out), search + "/libinsearch.so");
    ASSERT_TRUE(VOZUVIPluginManager_resolveLibraryPath(out, sizeof(out), "inprogram", search.c_str(), program.c_str()));
    EXPECT_EQ(std::string(out), program + "/libinprogram.so");
    ASSERT_TRUE(VOZUVIPluginManager_resolveLibraryPath(out, sizeof(out), "nowhere", search.c_str(), program.c_str()));
    EXPECT_STREQ(out, "libnowhere.so");  // left to the loader
    // For a name with a directory, only the last part is decorated: ".../program/inprogram"
    // becomes ".../program/libinprogram.so". Both directories are null here, so the name alone has
    // to be enough.
    const std::string direct = (tmp_.path() / "program" / "inprogram").string();
    ASSERT_TRUE(VOZUVIPluginManager_resolveLibraryPath(out, sizeof(out), direct.c_str(), nullptr, nullptr));
    EXPECT_EQ(std::string(out), program + "/libinprogram.so");
    LogCapture log;
    // Decorated, the name would have 606 characters (600 plus "lib" and ".so") and would fit the
    // 1100-byte buffer, so the refusal comes from a limit other than the size passed in.
    std::string tooLong(600, 'a');
    EXPECT_FALSE(VOZUVIPluginManager_resolveLibraryPath(out, sizeof(out), tooLong.c_str(), nullptr, nullptr));
    EXPECT_TRUE(log.contains("shared library path")) << log.dump();
}

// The plug-in elements of the configuration's libraries (older library tags too) are registered
// when the service starts; nothing is loaded until a plug-in is asked for.
TEST(ConfiguredPluginsTest, LibrariesOfTheConfigurationAreRegisteredAtStart)
{
    const std::string dir = VOZUVI_TEST_PLUGINS_DIR;
    engine_test::Property property;
    // Two plug-ins are called "A", one in each library; the library name in front keeps them apart
    // as "L::A" and "Old::A". The files "nowhere" and "old" need not exist, because nothing is
    // opened at registration.
    property.set_configuration(
            "<dds><plugin_library name=\"L\">"
            "<processor_plugin name=\"Rec\"><dll>" + dir + "/vozuvi_test_plugins</dll>"
            "<create_function>VOZUVITestRecordingProcessor_create</create_function>"
            "<property><value><element><name>user.setting</name><value>1</value></element></value></property>"
            "</processor_plugin>"
            "<adapter_plugin name=\"A\"><dll>nowhere</dll><create_function>f</create_function></adapter_plugin>"
            "</plugin_library>"
            "<adapter_library name=\"Old\"><adapter_plugin name=\"A\"><dll>old</dll><create_function>f</create_function>"
            "</adapter_plugin></adapter_library>"
            "<routing_service name=\"svc\"/></dds>");
    QEL_RoutingService *service = QEL_RoutingService_new(&property.value);
    ASSERT_NE(service, nullptr);
    VOZUVIPluginManager *manager = VOZUVIService_fromHandle(service)->context.pluginManager;
    vozuvi_test::reset_records();
    LogCapture log;
    ASSERT_TRUE(QEL_RoutingService_start(service)) << log.dump();
    EXPECT_TRUE(log.contains("adapter_library is deprecated; use plugin_library")) << log.dump();
    struct Expected {
        const char *name;
        VOZUVIPluginKind kind;
        const char *library;
    };
    const Expected expected[] = {
        {"L::Rec", VOZUVI_PLUGIN_KIND_PROCESSOR, "/libvozuvi_test_plugins.so"},
        {"L::A", VOZUVI_PLUGIN_KIND_ADAPTER, "libnowhere.so"},
        {"Old::A", VOZUVI_PLUGIN_KIND_ADAPTER, "libold.so"},
    };
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.name);
        VOZUVIPlugin *plugin = VOZUVIPluginManager_lookupPluginByName(manager, e.name);
        ASSERT_NE(plugin, nullptr);
        EXPECT_EQ(plugin->configuration.kind, e.kind);
        const std::string path = plugin->libraryPath != nullptr ? plugin->libraryPath : "";
        // Compares just the end of the path, as the directory part varies. The min keeps the
        // subtraction from wrapping when the path is shorter than the expected text: an empty path
        // gives substr(0) and a readable failure instead of an out_of_range exception.
        EXPECT_EQ(path.substr(path.size() - std::min(path.size(), strlen(e.library))), e.library) << path;
        EXPECT_EQ(plugin->instance, nullptr);
    }
    EXPECT_TRUE(vozuvi_test::create_records().empty());

    // Loaded on first use, with the configured properties and the added ones.
    VOZUVIPlugin *recorder = VOZUVIPluginManager_lookupPluginByName(manager, "L::Rec");
    ASSERT_NE(VOZUVIPlugin_getInstance(recorder), nullptr) << log.dump();
    auto records = vozuvi_test::create_records();
    ASSERT_EQ(records.size(), 1u);
    // An ASSERT because the lines below index the list. No version property was configured here,
    // and the second entry is the application name, added right after the one configured property.
    ASSERT_GE(records[0].properties.size(), 2u);
    EXPECT_EQ(records[0].properties[0], (std::pair<std::string, std::string>{"user.setting", "1"}));
    EXPECT_EQ(records[0].properties[1].first, "qel.routing_service.app_name");
    ASSERT_TRUE(QEL_RoutingService_stop(service));
    QEL_RoutingService_delete(service);
}

}  // namespace
