// The persistence service object: creation from a command line or a property record, start and
// stop with the PID file and the database lock, the discovery loop's rules and end, and the
// administration callbacks.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "persistence/common/log.h"
#include "persistence/service/service.h"
#include "persistence/sync/sync_manager.h"
#include "persistence_application.h"
#include "persistence_files.h"
#include "persistence_test_support.h"
#include "testsupport/testsupport.h"
#include "vesk/core/log_templates.h"
#include "vesk/core/osapi.h"
#include "vesk/dds/builtin.h"
#include "vesk/types/typecode.h"

namespace {

using persistence_test::Application;
using persistence_test::ServiceVerbosity;

using persistence_test::healthAnswers;
using persistence_test::readFile;
using persistence_test::sqlite;

// Atomic because the callback may run on a service thread while a test polls the count. It is
// shared by the whole process, so each test that reads it sets it to 0 first.
std::atomic<int> g_shutdownCalls{0};
// Ignores both arguments, so tests can check only how often a service asked for shutdown, not the
// reason it gave.
void countShutdown(void *, char *) { g_shutdownCalls++; }

// Fixture that gives each test a temporary directory and keeps the services made through create(),
// so that they are deleted even when an ASSERT ends the test early. Configuration, database and
// PID files go into that directory. The terminate flag and the forced wait result are process
// globals, so they are put back between tests.
class Service : public testsupport::TempDirTest {
protected:
    // An earlier test may have ended its discovery loop through this process-wide flag; a service
    // started with it still set would not run normally.
    Service() { PERSISTENCEMain_g_terminate = 0; }
    ~Service() override
    {
        // Only services still in the list are deleted here; remove() takes its service out of the
        // list first. The globals below are reset after this loop, when none of the listed
        // services is left to read them.
        for (PERSISTENCEService *s : services_) {
            // Each deletion in these tests clears this flag first. It must happen before the
            // delete call, which also ends the life of the record that holds the flag.
            s->manageParticipantFactory = 0;
            PERSISTENCEService_delete(s);
        }
        // Undoes the error that the dead discovery loop test forces. Left in place, it would also
        // end the discovery loop of services started by later tests.
        __atomic_store_n(&PERSISTENCEService_g_testWaitResult, DDS_RETCODE_OK, __ATOMIC_RELEASE);
        __atomic_store_n(&PERSISTENCEMain_g_terminate, 0, __ATOMIC_SEQ_CST);
    }

    // A configuration file with one persistence_service "ps" holding `body`.
    std::string config(const std::string &body) const
    {
        // The file name is fixed, so each call replaces the configuration of the call before.
        // Create the service from one configuration before asking for the next.
        return tmp_.write_file("ps.xml", "<dds><persistence_service name=\"ps\">" + body + "</persistence_service></dds>")
            .string();
    }
    std::string storage(bool restore = true) const
    {
        // Storage lies in the test's own directory, so two services of one test that both use this
        // body share one database. Restore is on by default, so rows written by an earlier service
        // are kept.
        return "<persistent_storage><filesystem><directory>" + tmp_.path().string() +
               "</directory></filesystem><restore>" + (restore ? "true" : "false") + "</restore></persistent_storage>";
    }
    // A service from a command line (program name added); kept for deletion.
    PERSISTENCEService *create(std::vector<std::string> args, PERSISTENCEServiceShutdownCallback callback = nullptr)
    {
        // Index 0 of argv is the program name, so the options must start at index 1. The vector is
        // passed by value, so the insertion doesn't reach the caller, who can pass the same list
        // for a second service.
        args.insert(args.begin(), "persistence_service");
        std::vector<const char *> argv;
        // The pointers refer to the strings inside args. They are collected after the insertion,
        // which could move those strings, and stay valid only until this function returns.
        for (const auto &a : args) argv.push_back(a.c_str());
        PERSISTENCEService *s = PERSISTENCEService_new((int)argv.size(), argv.data(), nullptr, callback, DDS_BOOLEAN_FALSE);
        // A failed creation is returned as null but not stored, so tests can expect null and the
        // destructor needs no check.
        if (s != nullptr) services_.push_back(s);
        return s;
    }
    void remove(PERSISTENCEService *s)
    {
        // Taken out of the list before deletion, or the destructor would delete it a second time.
        // The service must have come from create() or been added by hand: erasing the end iterator
        // is undefined.
        services_.erase(std::find(services_.begin(), services_.end(), s));
        s->manageParticipantFactory = 0;
        // A failing ASSERT returns from this helper only; the test that called it carries on.
        ASSERT_TRUE(PERSISTENCEService_delete(s));
    }
    // Every call within a test gives the same directory and name, so services built from it
    // compete for the same database and the same PID file name.
    std::vector<std::string> basic() { return {"-cfgFile", config(storage()), "-cfgName", "ps"}; }

    ServiceVerbosity verbosity_{31};
    LogCapture log_;
    // The destructor body deletes these services before any member is destroyed, so the log
    // capture and the verbosity setting are still alive while they shut down.
    std::vector<PERSISTENCEService *> services_;
};

// Walks creation from the refused empty command line to the generated service name and the PID
// file path. No service is started here.
TEST_F(Service, CreationFromTheCommandLine)
{
    // Without a configuration name the configuration manager fails, then the service.
    EXPECT_EQ(create({}), nullptr);
    // The failure is logged at both levels: first the configuration manager that could not be
    // built, then the service that depended on it.
    EXPECT_TRUE(log_.contains("configuration file manager"));
    EXPECT_TRUE(log_.contains("persistence service"));

    log_.clear();
    // With -identifyExecution the service name is made unique from the application name, the host
    // and the process id. On host "node1" with process 321 it would be "ps_node1_321", while
    // applicationName stays "ps".
    PERSISTENCEService *s = create({"-cfgFile", config(""), "-cfgName", "ps", "-identifyExecution"});
    ASSERT_NE(s, nullptr);
    char host[101] = {0};
    ASSERT_TRUE(QELOsapiHost_getHostName(host, sizeof(host)));
    std::string pid = std::to_string(QELOsapiProcess_getId());
    // The host name "localhost" tells no machine apart, so the numeric host id takes its place in
    // the name.
    std::string expected = std::string(host) == "localhost"
                               ? "ps_" + std::to_string(QELOsapiHost_getId()) + "_" + pid
                               : "ps_" + std::string(host) + "_" + pid;
    EXPECT_STREQ(s->applicationName, "ps");
    EXPECT_EQ(std::string(s->serviceName), expected);
    EXPECT_EQ(s->state, PERSISTENCE_SERVICE_STATE_STOPPED);
    // The configuration body is empty and no health-check port is given, so neither a database
    // manager nor a health-check server is built.
    EXPECT_EQ(s->databaseManager, nullptr);
    EXPECT_EQ(s->healthCheckServer, nullptr);
    // A second initialisation of an initialised record changes nothing.
    char *name = s->serviceName;
    // The null arguments would fail on a fresh record, so success shows that the call returned
    // early. Comparing pointers rather than text also shows that the name was not freed and built
    // again.
    EXPECT_TRUE(PERSISTENCEService_initialize(s, 0, nullptr, nullptr, nullptr, DDS_BOOLEAN_FALSE));
    EXPECT_EQ(s->serviceName, name);

    struct Case {
        std::vector<std::string> extra;
        const char *pidFile;
    };
    // A separator is added only when the directory lacks one, so "/x/" and "/x" both give
    // "/x/ps.pid". The directory need not exist yet, as only the start checks it. Without -infoDir
    // there is no path, hence no PID file.
    for (const Case &c : {Case{{"-infoDir", "/x/"}, "/x/ps.pid"}, Case{{"-infoDir", "/x"}, "/x/ps.pid"},
                          Case{{}, nullptr}}) {
        std::vector<std::string> args = {"-cfgFile", config(""), "-cfgName", "ps"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        PERSISTENCEService *t = create(args);
        ASSERT_NE(t, nullptr);
        if (c.pidFile == nullptr) {
            EXPECT_EQ(t->pidFilePath, nullptr);
        } else {
            EXPECT_STREQ(t->pidFilePath, c.pidFile);
        }
    }
}

// Each row adds options to a valid base command line, so a refusal can come only from the added
// options.
TEST_F(Service, CreationSettingsTable)
{
    struct Case {
        const char *name;
        std::vector<std::string> extra;
        bool created;
        // Null means that the row makes no claim about the log.
        const char *logged;
    };
    // When both locking flags are given, creation succeeds, the disabling flag wins and a
    // deprecation warning is logged.
    const Case cases[] = {
        {"negative health-check port", {"-healthCheckPort", "-1"}, false, "health check port"},
        {"legacy storage without data source", {"-storage", "2"}, false, "DSN parameter required"},
        {"both locking flags", {"-enableDatabaseLocking", "-disableDatabaseLocking"}, true,
         "parameter -disableDatabaseLocking has been deprecated."},
        {"application name", {"-appName", "App"}, true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a message from an earlier row could satisfy the check of a later one.
        log_.clear();
        // Warnings show at -verbosity 3 (a service otherwise sets the mask to errors only).
        std::vector<std::string> args = {"-cfgFile", config(""), "-cfgName", "ps", "-verbosity", "3"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        PERSISTENCEService *s = create(args);
        EXPECT_EQ(s != nullptr, c.created);
        if (c.logged != nullptr) {
            EXPECT_TRUE(log_.contains(c.logged));
        }
        // The extra checks are chosen by the text of the row's name. Renaming the row without
        // changing this line would silently skip them.
        if (s != nullptr && std::string(c.name) == "both locking flags") {
            EXPECT_EQ(s->databaseLocking, 0);
            int warnings = 0;
            // Each matching line adds 1, so the test also catches a warning that is logged twice.
            for (const auto &l : log_.lines()) warnings += l.find("deprecated") != std::string::npos;
            EXPECT_EQ(warnings, 1);
        }
        if (s != nullptr && std::string(c.name) == "application name") {
            // Without -appName both names would come from -cfgName and be "ps"; the option
            // replaces both. The refresh period below is the default of 10 seconds, as no option
            // sets it.
            EXPECT_STREQ(s->applicationName, "App");
            EXPECT_STREQ(s->serviceName, "App");
            EXPECT_EQ(s->lockRefreshPeriod.sec, 10);
        }
    }
}

// Creation settles the address: a command line value wins over the configuration, and with neither
// the server gets 0.0.0.0. A host name is refused from either source, even "localhost", because
// only IPv4 addresses in number form are accepted.
TEST_F(Service, HealthCheckAddressComesFromTheCommandLineElseTheConfigurationElseEveryInterface)
{
    // The servers are created, not started: tests listen on loopback only.
    const std::string port = std::to_string(testsupport::free_tcp_port());
    const struct {
        const char *name;
        std::string body;
        std::vector<std::string> extra;
        const char *address; // null: the service is not created
        const char *logged;
    } cases[] = {
        {"default", "", {}, "0.0.0.0", nullptr},
        {"configuration", "<health_check_address>127.0.0.1</health_check_address>", {}, "127.0.0.1", nullptr},
        {"command line over configuration", "<health_check_address>127.0.0.2</health_check_address>",
         {"-healthCheckAddress", "127.0.0.1"}, "127.0.0.1", nullptr},
        {"command line", "", {"-healthCheckAddress", "127.0.0.1"}, "127.0.0.1", nullptr},
        {"not an address on the command line", "", {"-healthCheckAddress", "localhost"}, nullptr,
         "health check address 'localhost' is not an IPv4 address"},
        {"not an address in the configuration", "<health_check_address>my-host</health_check_address>", {}, nullptr,
         "unexpected value for <health_check_address> (not an IPv4 address): my-host"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        // A port is given in every row because without one no health-check server is created and
        // there would be no address to read.
        std::vector<std::string> args = {"-cfgFile", config(c.body), "-cfgName", "ps", "-healthCheckPort", port};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        PERSISTENCEService *s = create(args);
        if (c.address == nullptr) {
            EXPECT_EQ(s, nullptr);
        } else {
            ASSERT_NE(s, nullptr);
            ASSERT_NE(s->healthCheckServer, nullptr);
            EXPECT_STREQ(s->healthCheckServer->address, c.address);
            // Deleted within the pass, so two health-check servers for the same port never exist
            // side by side.
            remove(s);
        }
        if (c.logged != nullptr) {
            EXPECT_TRUE(log_.contains(c.logged)) << c.logged;
        }
    }
}

// Creation from a property record instead of a command line, as a program that embeds the service
// would do it: argc is 0 and argv is null.
TEST_F(Service, PropertyRecord)
{
    QEL_PersistenceServiceProperty p = QEL_PersistenceServiceProperty_INITIALIZER;
    // The initializer leaves cfg_name unset. The configuration to run can't be chosen without it,
    // so creation fails and names the property in the log.
    EXPECT_EQ(PERSISTENCEService_new(0, nullptr, &p, nullptr, DDS_BOOLEAN_FALSE), nullptr);
    EXPECT_TRUE(log_.contains("cfg_name property is required"));

    std::string doc = "<dds><persistence_service name=\"emb\"/></dds>";
    // The array only points at the text in doc, and the record only points at the array. Both must
    // outlive the creation call.
    const char *strings[] = {doc.c_str()};
    p.cfg_name = "emb";
    p.cfg_strings = strings;
    p.cfg_strings_count = 1;
    p.dds_verbosity = -1;
    PERSISTENCEService *s = PERSISTENCEService_new(0, nullptr, &p, nullptr, DDS_BOOLEAN_FALSE);
    ASSERT_NE(s, nullptr);
    // This service was not made through create(), so it is added by hand to be deleted with the
    // others.
    services_.push_back(s);
    EXPECT_STREQ(s->applicationName, "emb");
    // No command line was parsed, so there is no parameter manager. Code that reads it must allow
    // for null.
    EXPECT_EQ(s->parameterManager, nullptr);
}

// Checks how -maxObjectsPerThread reaches the participant factory's QoS: the maximum is cut at
// 261120, and the initial count follows the maximum but stops at 1024.
TEST_F(Service, MaxObjectsPerThreadIsCappedInTheFactoryQos)
{
    DDS_DomainParticipantFactory *f = DDS_DomainParticipantFactory_get_instance();
    // The factory is one per process. Its settings are kept here and put back at the end, so that
    // the changed limits don't reach other tests.
    DDS_DomainParticipantFactoryQos saved = DDS_DomainParticipantFactoryQos_INITIALIZER;
    ASSERT_EQ(DDS_DomainParticipantFactory_get_qos(f, &saved), DDS_RETCODE_OK);
    struct Case {
        const char *value;
        DDS_Long max;
        DDS_Long initial;
    };
    // 500 is below both limits, so maximum and initial are both 500. 2000 is kept as the maximum,
    // but the initial count stops at 1024. 300000 is cut to 261120, again with 1024 to begin with.
    for (const Case &c : {Case{"500", 500, 500}, Case{"2000", 2000, 1024}, Case{"300000", 261120, 1024}}) {
        SCOPED_TRACE(c.value);
        std::string cfg = config("");
        // Built by hand because create() passes false as the last argument and this test needs
        // true. The count of 7 in the call below must match these entries, and cfg must outlive
        // the call, since argv only points into it.
        const char *argv[] = {"ps", "-cfgFile", cfg.c_str(), "-cfgName", "ps", "-maxObjectsPerThread", c.value};
        PERSISTENCEService *s = PERSISTENCEService_new(7, argv, nullptr, nullptr, DDS_BOOLEAN_TRUE);
        ASSERT_NE(s, nullptr);
        DDS_DomainParticipantFactoryQos q = DDS_DomainParticipantFactoryQos_INITIALIZER;
        // Read while the service still exists, so the values are those set by its creation and not
        // by its deletion.
        ASSERT_EQ(DDS_DomainParticipantFactory_get_qos(f, &q), DDS_RETCODE_OK);
        EXPECT_EQ(q.resource_limits.max_objects_per_thread, c.max);
        EXPECT_EQ(q.resource_limits.initial_objects_per_thread, c.initial);
        DDS_DomainParticipantFactoryQos_finalize(&q);
        s->manageParticipantFactory = 0;
        EXPECT_TRUE(PERSISTENCEService_delete(s));
    }
    // The saved values go back into the factory before the record that holds them is finalized.
    DDS_DomainParticipantFactory_set_qos(f, &saved);
    DDS_DomainParticipantFactoryQos_finalize(&saved);
}

TEST_F(Service, StorageFromTheCommandLineAndRestoreOverride)
{
    // Legacy storage without any persistent_storage element.
    PERSISTENCEService *s = create({"-cfgFile", config(""), "-cfgName", "ps", "-storage", "1", "-storageDir",
                                    tmp_.path().string()});
    ASSERT_NE(s, nullptr);
    // The database manager and its file exist right after creation; no start is needed.
    ASSERT_NE(s->databaseManager, nullptr);
    EXPECT_TRUE(std::filesystem::exists(tmp_.file("PSGroupInfo.db")));
    // The service is deleted before the database file is edited from outside.
    remove(s);

    // A stored row survives a restoring start and is gone after -restore 0.
    sqlite(tmp_.file("PSGroupInfo.db"),
           "INSERT INTO PERSISTENCE_GROUP_INFO (participant_name, topic_set_name, topic_name, type_name, keyed_topic, "
           "dw_virtual_guid, dr_virtual_guid, max_sample_serialized_size, type_id) VALUES ('p','g','t','T',0,"
           "zeroblob(16),zeroblob(16),1,1)");
    // The configuration asks for restore, so creating and deleting a service must leave the
    // inserted row alone.
    s = create(basic());
    ASSERT_NE(s, nullptr);
    remove(s);
    EXPECT_EQ(sqlite(tmp_.file("PSGroupInfo.db"), "SELECT count(*) FROM PERSISTENCE_GROUP_INFO"), "1\n");
    std::vector<std::string> args = basic();
    // The command line wins over the configuration, which still says restore is true.
    args.insert(args.end(), {"-restore", "0"});
    s = create(args);
    ASSERT_NE(s, nullptr);
    // The count is read before any start, so the stored rows are already dropped during creation.
    // A service created with -restore 0 loses its data even if it never runs.
    EXPECT_EQ(sqlite(tmp_.file("PSGroupInfo.db"), "SELECT count(*) FROM PERSISTENCE_GROUP_INFO"), "0\n");
}

// Follows the PID file through a normal run, then through starts that must be refused. The file
// marks a running service: start creates it, stop removes it, and one already present counts as
// left over from a run that ended badly.
TEST_F(Service, StartAndStopWithThePidFile)
{
    std::vector<std::string> args = basic();
    args.insert(args.end(), {"-infoDir", tmp_.path().string() + "/"});
    PERSISTENCEService *s = create(args);
    ASSERT_NE(s, nullptr);
    // The progress lines are printed during the start itself, so the capture must begin before it.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(PERSISTENCEService_start(s));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Starting QEL Persistence Service ..."), std::string::npos);
    EXPECT_NE(out.find("QEL Persistence Service started"), std::string::npos);
    EXPECT_EQ(s->state, PERSISTENCE_SERVICE_STATE_STARTED);
    // The file is named after the service, here "ps", and holds the process id followed by a
    // newline.
    EXPECT_EQ(readFile(tmp_.file("ps.pid")), std::to_string(QELOsapiProcess_getId()) + "\n");
    ASSERT_TRUE(PERSISTENCEService_stop(s));
    EXPECT_FALSE(std::filesystem::exists(tmp_.file("ps.pid")));
    EXPECT_EQ(s->state, PERSISTENCE_SERVICE_STATE_STOPPED);
    // A stop of a stopped service does nothing.
    EXPECT_TRUE(PERSISTENCEService_stop(s));

    // A file or link already there refuses the start and is left as it was.
    for (bool link : {false, true}) {
        SCOPED_TRACE(link ? "dangling link" : "file");
        if (link) {
            std::filesystem::remove(tmp_.file("ps.pid"));
            // The link's target does not exist. A check that follows links would report no file,
            // and a plain open for writing would then create the target through the link. The
            // start must refuse on the link itself.
            std::filesystem::create_symlink(tmp_.file("target"), tmp_.file("ps.pid"));
        } else {
            std::ofstream(tmp_.file("ps.pid")) << "4242\n";
        }
        log_.clear();
        EXPECT_FALSE(PERSISTENCEService_start(s));
        EXPECT_TRUE(log_.contains("The service was not stopped gracefully\nDelete the file '" +
                                  tmp_.file("ps.pid").string() + "' before restarting the service"));
        // A refused start has to fall back to the stopped state, so that the same service can be
        // started again once the file is gone.
        EXPECT_EQ(s->state, PERSISTENCE_SERVICE_STATE_STOPPED);
        if (link) {
            // is_symlink looks at the link itself, while exists follows it. Together they show
            // that the link was kept and nothing was written through it.
            EXPECT_TRUE(std::filesystem::is_symlink(tmp_.file("ps.pid")));
            EXPECT_FALSE(std::filesystem::exists(tmp_.file("target")));
        } else {
            EXPECT_EQ(readFile(tmp_.file("ps.pid")), "4242\n");
        }
    }

    // -infoDir must be an existing directory.
    std::vector<std::string> bad = basic();
    bad.insert(bad.end(), {"-infoDir", (tmp_.path() / "missing").string()});
    // Creation succeeds with a missing directory; the error appears only at the start.
    PERSISTENCEService *t = create(bad);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(PERSISTENCEService_start(t));
    EXPECT_TRUE(log_.contains("is not an existing directory"));
}

// The lock is a row in the shared database. Start takes it, a periodic refresh renews its time and
// stop deletes it, so a second service on the same database can't start while the row is there.
TEST_F(Service, DatabaseLockBetweenTwoServicesAndItsRefresh)
{
    std::vector<std::string> args = basic();
    // A period of 1 second keeps the waits below short; the default is 10.
    args.insert(args.end(), {"-enableDatabaseLocking", "-databaseLockRefreshPeriod", "1"});
    PERSISTENCEService *first = create(args);
    // Creating the second service succeeds although both use one database, because the lock is
    // taken at start and not at creation.
    PERSISTENCEService *second = create(args);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(PERSISTENCEService_start(first));
    EXPECT_FALSE(PERSISTENCEService_start(second));
    EXPECT_TRUE(log_.contains("Database is already in use by another QEL Persistence Service or was ungracefully "
                              "terminated. \nDelete all the entries in the PERSISTENCE_SERVICE_LOCK table"));
    // The message names the process that holds the lock. Both services run in this process, so it
    // is the test's own id.
    EXPECT_TRUE(log_.contains("pid " + std::to_string(QELOsapiProcess_getId())));
    // The refused service's stop left the first one's row.
    const auto db = tmp_.file("PSGroupInfo.db");
    // The cleanup after a refused start must not delete a row that the service doesn't own, or a
    // third service could start beside the first.
    EXPECT_EQ(sqlite(db, "SELECT count(*) FROM PERSISTENCE_SERVICE_LOCK"), "1\n");

    // The refresh moves the time forward every period.
    sqlite(db, "UPDATE PERSISTENCE_SERVICE_LOCK SET timestamp = '2000-01-01 00:00:00'");
    // The time is compared as text. The old value '2000-01-01 00:00:00' sorts below '2001' and any
    // current date sorts above it, so the count becomes 1 only after a refresh.
    EXPECT_TRUE(testsupport::wait_until(
        [&] { return sqlite(db, "SELECT count(*) FROM PERSISTENCE_SERVICE_LOCK WHERE timestamp > '2001'") == "1\n"; }));

    ASSERT_TRUE(PERSISTENCEService_stop(first));
    // A normal stop leaves no row, so the next start needs no cleanup by hand.
    EXPECT_EQ(sqlite(db, "SELECT count(*) FROM PERSISTENCE_SERVICE_LOCK"), "0\n");
    // Start, stop, start again: the second run takes and refreshes the lock too.
    ASSERT_TRUE(PERSISTENCEService_start(second));
    sqlite(db, "UPDATE PERSISTENCE_SERVICE_LOCK SET timestamp = '2000-01-01 00:00:00'");
    // The row is set back to the old time again, so this passes only if the second service runs a
    // refresh of its own.
    EXPECT_TRUE(testsupport::wait_until(
        [&] { return sqlite(db, "SELECT count(*) FROM PERSISTENCE_SERVICE_LOCK WHERE timestamp > '2001'") == "1\n"; }));
    ASSERT_TRUE(PERSISTENCEService_stop(second));
}

// The synchronisation settings decide the start: provider selection whose change count is below
// its stable count is refused; the older forms give a passive manager; provider selection gives
// an active one with one attachment per service participant.
TEST_F(Service, SynchronisationSettingsDecideTheStart)
{
    struct Case {
        const char *name;
        std::string synchronization;
        bool starts;
        // Only read when the row is expected to start, because a refused start leaves no manager
        // to look at.
        bool passive;
    };
    // A stable count of 2 with a change count of 1 breaks the rule that the change count must not
    // be lower. Only provider selection applies that rule, so the same text is refused in the
    // first row and accepted in the second.
    const std::string counts = "<stable_provider_period_count>2</stable_provider_period_count>"
                               "<max_remote_provider_change_period_count>1</max_remote_provider_change_period_count>";
    const Case cases[] = {
        {"provider selection, change count below stable count",
         "<data_synchronization><enable>true</enable>" + counts + "</data_synchronization>", false, false},
        {"synchronize_data with the same counts", "<synchronize_data>true</synchronize_data><data_synchronization>" +
                                                      counts + "</data_synchronization>",
         true, true},
        {"provider selection", "<data_synchronization><enable>true</enable></data_synchronization>", true, false},
    };
    const std::string domain = std::to_string(testsupport::next_domain_id());
    for (const Case &c : cases) {
        log_.clear();
        PERSISTENCEService *s =
            create({"-cfgFile",
                    config("<synchronization>" + c.synchronization +
                           "</synchronization><participant name=\"p1\"/><participant name=\"p2\"/>"),
                    "-cfgName", "ps", "-domainId", domain});
        ASSERT_NE(s, nullptr) << c.name;
        // True in all three rows, although only the second sets <synchronize_data> itself:
        // enabling <data_synchronization> switches it on too.
        ASSERT_TRUE(s->cfgFileManager->application->synchronize_data) << c.name;
        EXPECT_EQ(PERSISTENCEService_start(s) == DDS_BOOLEAN_TRUE, c.starts) << c.name;
        if (!c.starts) {
            EXPECT_TRUE(log_.contains("The <max_remote_provider_change_period_count> (1) must be larger or equal than "
                                      "the <stable_provider_period_count> (2)"))
                << c.name;
            EXPECT_TRUE(log_.contains("synchronization manager")) << c.name;
            EXPECT_EQ(s->state, PERSISTENCE_SERVICE_STATE_STOPPED) << c.name;
            // The manager that failed must not be left behind, as a later stop or delete would
            // then work on a half-built one.
            EXPECT_EQ(s->syncManager, nullptr) << c.name;
        } else {
            ASSERT_NE(s->syncManager, nullptr) << c.name;
            EXPECT_EQ(s->syncManager->passive != 0, c.passive) << c.name;
            // The configuration names the participants p1 and p2, so an active manager has 2
            // attachments. A passive one has none and no hook table either.
            EXPECT_EQ(s->syncManager->attachmentCount, c.passive ? 0 : 2) << c.name;
            EXPECT_EQ(s->syncManager->hookTable == nullptr, c.passive) << c.name;
            EXPECT_TRUE(PERSISTENCEService_stop(s)) << c.name;
            // The manager lives only from start to stop. The second stop below must cope with its
            // pointer being null.
            EXPECT_EQ(s->syncManager, nullptr) << c.name;
            EXPECT_TRUE(PERSISTENCEService_stop(s)) << c.name;
        }
        // All rows use the same domain and database directory, so each service is deleted before
        // the next is created.
        remove(s);
    }
}

// Checks the matching rule directly, without a service or any discovery. Ordinary endpoints match
// when their durability is transient or persistent. Endpoints of persistence services need
// synchronisation as well, and the service's own topics have separate rules.
TEST_F(Service, DiscoveryRuleTable)
{
    struct Case {
        const char *topic;
        DDS_DurabilityQosPolicyKind durability;
        DDS_ServiceQosPolicyKind service;
        bool sync;
        bool matched;
        // A writer's partitions; null: a reader.
        std::vector<const char *> *partitions = nullptr;
    };
    // A writer counts as synchronising only if every partition starts with "QELPSSync"; the bare
    // prefix is enough. One other name, as in mixed, spoils it, and so does an empty list.
    std::vector<const char *> syncOnly = {"QELPSSyncA", "QELPSSync"};
    std::vector<const char *> mixed = {"A", "QELPSSyncA"};
    std::vector<const char *> application = {"A"};
    std::vector<const char *> none = {};
    // Take "Square" with persistent durability: an application endpoint matches without
    // synchronisation, one of another persistence service only with it. Volatile durability is
    // refused even then. A null topic name is accepted and follows the ordinary rule.
    const Case cases[] = {
        {"Square", DDS_VOLATILE_DURABILITY_QOS, DDS_NO_SERVICE_QOS, false, false},
        {"Square", DDS_TRANSIENT_LOCAL_DURABILITY_QOS, DDS_NO_SERVICE_QOS, false, false},
        {"Square", DDS_TRANSIENT_DURABILITY_QOS, DDS_NO_SERVICE_QOS, false, true},
        {"Square", DDS_PERSISTENT_DURABILITY_QOS, DDS_NO_SERVICE_QOS, false, true},
        {"Square", DDS_PERSISTENT_DURABILITY_QOS, DDS_PERSISTENCE_SERVICE_QOS, false, false},
        {"Square", DDS_PERSISTENT_DURABILITY_QOS, DDS_PERSISTENCE_SERVICE_QOS, true, true},
        {"Square", DDS_VOLATILE_DURABILITY_QOS, DDS_PERSISTENCE_SERVICE_QOS, true, false},
        {"SyncAnnouncement", DDS_TRANSIENT_LOCAL_DURABILITY_QOS, DDS_NO_SERVICE_QOS, false, true},
        {"SyncAnnouncement", DDS_TRANSIENT_LOCAL_DURABILITY_QOS, DDS_PERSISTENCE_SERVICE_QOS, false, false},
        {"QEL::PersistenceService::DurableSubscription", DDS_VOLATILE_DURABILITY_QOS, DDS_PERSISTENCE_SERVICE_QOS,
         false, true},
        {DDS_VIRTUAL_SUBSCRIPTION_TOPIC_NAME, DDS_VOLATILE_DURABILITY_QOS, DDS_NO_SERVICE_QOS, false, true},
        {nullptr, DDS_TRANSIENT_DURABILITY_QOS, DDS_NO_SERVICE_QOS, false, true},
        // With synchronisation another service's writer of an application topic matches only in
        // synchronisation partitions; its readers, application writers and the service topics
        // keep their rules.
        {"Square", DDS_PERSISTENT_DURABILITY_QOS, DDS_PERSISTENCE_SERVICE_QOS, true, true, &syncOnly},
        {"Square", DDS_TRANSIENT_DURABILITY_QOS, DDS_PERSISTENCE_SERVICE_QOS, true, false, &mixed},
        {"Square", DDS_TRANSIENT_DURABILITY_QOS, DDS_PERSISTENCE_SERVICE_QOS, true, false, &application},
        {"Square", DDS_TRANSIENT_DURABILITY_QOS, DDS_PERSISTENCE_SERVICE_QOS, true, false, &none},
        {"Square", DDS_TRANSIENT_DURABILITY_QOS, DDS_NO_SERVICE_QOS, true, true, &application},
        {"SyncAnnouncement", DDS_TRANSIENT_LOCAL_DURABILITY_QOS, DDS_PERSISTENCE_SERVICE_QOS, true, true, &none},
        {"QEL::PersistenceService::DurableSubscription", DDS_TRANSIENT_DURABILITY_QOS, DDS_PERSISTENCE_SERVICE_QOS,
         true, true, &application},
        {DDS_VIRTUAL_SUBSCRIPTION_TOPIC_NAME, DDS_TRANSIENT_DURABILITY_QOS, DDS_PERSISTENCE_SERVICE_QOS, true, true,
         &application},
    };
    for (const Case &c : cases) {
        std::string parts;
        DDS_StringSeq partitions = DDS_SEQUENCE_INITIALIZER;
        if (c.partitions != nullptr) {
            // An empty list still leaves a sequence of length 0, which differs from passing null:
            // the former is a writer without partitions, the latter a reader.
            DDS_StringSeq_ensure_length(&partitions, (DDS_Long)c.partitions->size(), (DDS_Long)c.partitions->size());
            for (size_t i = 0; i < c.partitions->size(); i++) {
                DDS_String_replace(DDS_StringSeq_get_reference(&partitions, (DDS_Long)i), (*c.partitions)[i]);
                parts += std::string(" ") + (*c.partitions)[i];
            }
        }
        SCOPED_TRACE(std::string(c.topic != nullptr ? c.topic : "(null)") + " " + std::to_string(c.durability) + " " +
                     std::to_string(c.service) + (c.sync ? " sync" : "") +
                     (c.partitions != nullptr ? " writer in [" + parts + " ]" : ""));
        // Null stands for a reader, so the partition rule is skipped for it.
        EXPECT_EQ(PERSISTENCEService_isEndpointMatched(c.topic, c.durability, c.service,
                                                       c.partitions != nullptr ? &partitions : nullptr,
                                                       c.sync ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE) != 0,
                  c.matched);
        DDS_StringSeq_finalize(&partitions);
    }
}

// Runs the same rules through real discovery, with one application writer for each durability kind
// and a volatile reader. The log is the only evidence, so the service runs at -verbosity 5.
TEST_F(Service, DiscoveryLoopIgnoresVolatileEndpointsAndPassesDurableWriters)
{
    int domain = testsupport::next_domain_id();
    // The group filter "*" accepts every topic, so an endpoint that is ignored was turned down for
    // its durability and not for its name.
    PERSISTENCEService *s = create({"-cfgFile",
                                    config("<participant name=\"p\"><domain_id>" + std::to_string(domain) +
                                           "</domain_id><persistence_group name=\"all\" filter=\"*\"/></participant>"),
                                    "-cfgName", "ps", "-verbosity", "5"});
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(PERSISTENCEService_start(s));
    // Service participants are created by the start and released by the stop, which is why the
    // count is back at 0 at the end.
    ASSERT_EQ(s->participantCount, 1);

    Application app(domain);
    ASSERT_TRUE(app.ready());
    const std::string volatileTopic = testsupport::unique_topic_name("Volatile");
    const std::string localTopic = testsupport::unique_topic_name("Local");
    const std::string durableTopic = testsupport::unique_topic_name("Durable");
    const std::string persistentTopic = testsupport::unique_topic_name("Persistent");
    ASSERT_TRUE(app.writer(volatileTopic, DDS_VOLATILE_DURABILITY_QOS));
    ASSERT_TRUE(app.writer(localTopic, DDS_TRANSIENT_LOCAL_DURABILITY_QOS));
    ASSERT_TRUE(app.writer(durableTopic, DDS_TRANSIENT_DURABILITY_QOS));
    ASSERT_TRUE(app.writer(persistentTopic, DDS_PERSISTENT_DURABILITY_QOS));
    const std::string readerTopic = testsupport::unique_topic_name("Reader");
    ASSERT_TRUE(app.reader(readerTopic, DDS_VOLATILE_DURABILITY_QOS));

    // Discovery is asynchronous and its order isn't fixed, so the test waits until all five
    // endpoints have been reported.
    EXPECT_TRUE(testsupport::wait_until([&] {
        return log_.contains("matching publication; topic=" + durableTopic) &&
               log_.contains("matching publication; topic=" + persistentTopic) &&
               log_.contains("ignoring publication; topic=" + volatileTopic) &&
               log_.contains("ignoring publication; topic=" + localTopic) &&
               log_.contains("ignoring subscription; topic=" + readerTopic);
    }));
    // Worth checking only after the wait: by now both topics have been handled, so a missing
    // message isn't merely a late one.
    EXPECT_FALSE(log_.contains("matching publication; topic=" + volatileTopic));
    EXPECT_FALSE(log_.contains("matching publication; topic=" + localTopic));
    ASSERT_TRUE(PERSISTENCEService_stop(s));
    EXPECT_EQ(s->participantCount, 0);
}

// Puts a durable writer on the service's own participant and expects the discovery loop never to
// report it. Otherwise the service could treat its own endpoints as application data.
TEST_F(Service, TheServiceParticipantNeverDiscoversItsOwnEndpoints)
{
    int domain = testsupport::next_domain_id();
    PERSISTENCEService *s = create({"-cfgFile",
                                    config("<participant name=\"p\"><domain_id>" + std::to_string(domain) +
                                           "</domain_id></participant>"),
                                    "-cfgName", "ps", "-verbosity", "5"});
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(PERSISTENCEService_start(s));
    ASSERT_EQ(s->participantCount, 1);
    // Borrowed from the service's list and valid only until the stop, so everything created on it
    // must be done with by then.
    DDS_DomainParticipant *own = s->participantsHead->participant;
    EXPECT_TRUE(DDS_Entity_is_enabled(DDS_DomainParticipant_as_entity(own)));

    // A durable writer of the service participant itself, then one of an application.
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    DDS_TypeCode *tc = DDS_TypeCodeFactory_create_struct_tc(DDS_TypeCodeFactory_get_instance(), "Reading",
                                                            DDS_FINAL_EXTENSIBILITY, &ex);
    DDS_TypeCode_add_member(tc, "value", 0, &DDS_g_tc_long, 0, &ex);
    DDS_DomainParticipant_register_typecodeI(own, "Reading", tc);
    const std::string ownTopic = testsupport::unique_topic_name("Own");
    DDS_Topic *t = DDS_DomainParticipant_create_topic(own, ownTopic.c_str(), "Reading", nullptr, nullptr, 0);
    DDS_Publisher *pub = DDS_DomainParticipant_create_publisher(own, nullptr, nullptr, 0);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(pub, nullptr);
    DDS_DataWriterQos q = DDS_DataWriterQos_INITIALIZER;
    DDS_Publisher_get_default_datawriter_qos(pub, &q);
    // Transient durability would make an application's writer match, so silence about this one
    // can't be put down to its durability.
    q.durability.kind = DDS_TRANSIENT_DURABILITY_QOS;
    EXPECT_NE(DDS_Publisher_create_datawriter(pub, t, &q, nullptr, 0), nullptr);
    DDS_DataWriterQos_finalize(&q);

    Application app(domain);
    ASSERT_TRUE(app.ready());
    const std::string appTopic = testsupport::unique_topic_name("App");
    ASSERT_TRUE(app.writer(appTopic, DDS_TRANSIENT_DURABILITY_QOS));
    // The application's writer is created after the service's own one and serves as a marker: once
    // it is reported, the loop is known to be running and handling endpoints.
    EXPECT_TRUE(testsupport::wait_until([&] { return log_.contains("matching publication; topic=" + appTopic); }));
    // The text leaves out the leading word, so it covers both "matching publication" and "ignoring
    // publication". The own writer must not appear in either form.
    EXPECT_FALSE(log_.contains("publication; topic=" + ownTopic));
    ASSERT_TRUE(PERSISTENCEService_stop(s));
    // Deleted after the stop, when the participant it was registered with is no longer in use.
    DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), tc, nullptr);
}

TEST(ServiceTypeInfo, OrdersByNameThenUnsignedIdentifier)
{
    // Writable arrays because the type name field is a plain char pointer, which can't be set from
    // a string literal in C++.
    char a[] = "A";
    char b[] = "B";
    char empty[] = "";
    struct Case {
        PERSISTENCEServiceTypeInfo left;
        PERSISTENCEServiceTypeInfo right;
        int sign;
    };
    // The name decides first, so A with 5 sorts before B with 1. For equal names the identifier
    // decides as an unsigned number: all bits set is the largest value, where a signed comparison
    // would read -1 and place it below 1. An empty name sorts first.
    const Case cases[] = {
        {{a, nullptr, 5}, {b, nullptr, 1}, -1},
        {{b, nullptr, 1}, {a, nullptr, 5}, 1},
        {{a, nullptr, 1}, {a, nullptr, 2}, -1},
        {{a, nullptr, 0xFFFFFFFFFFFFFFFFull}, {a, nullptr, 1}, 1},
        {{a, nullptr, 7}, {a, nullptr, 7}, 0},
        {{empty, nullptr, 7}, {a, nullptr, 7}, -1},
    };
    for (const Case &c : cases) {
        DDS_Long r = PERSISTENCEServiceTypeInfo_compare(&c.left, &c.right);
        // Reduces the result to -1, 0 or 1, since only its sign matters: a result of 7 gives 1 - 0
        // = 1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.left.typeName << " " << c.left.typeId;
    }
}

// Calls the remote administration callbacks directly with the service as their argument. A command
// that doesn't fit the state answers code 1 and a reason, while a status query answers code 0 and
// the state's name.
TEST_F(Service, AdministrationCallbacks)
{
    PERSISTENCEService *s = create(basic());
    ASSERT_NE(s, nullptr);
    struct Case {
        DDS_Long state;
        void (*callback)(void *, PERSISTENCERemoteConfigResult *);
        DDS_Long kind;
        const char *message;
    };
    // A stop is refused while the service is still starting, with the same answer as when it is
    // stopped. The status row with the bare value 0x1 shows that it is reported as STOPPING.
    const Case cases[] = {
        {PERSISTENCE_SERVICE_STATE_STARTED, PERSISTENCEService_onStart, 1, "Already started"},
        {PERSISTENCE_SERVICE_STATE_STARTING, PERSISTENCEService_onStop, 1, "Already stopped"},
        {PERSISTENCE_SERVICE_STATE_STOPPED, PERSISTENCEService_onStop, 1, "Already stopped"},
        {PERSISTENCE_SERVICE_STATE_STOPPED, PERSISTENCEService_onStatus, 0, "STOPPED"},
        {PERSISTENCE_SERVICE_STATE_STARTED, PERSISTENCEService_onStatus, 0, "STARTED"},
        {PERSISTENCE_SERVICE_STATE_STARTING, PERSISTENCEService_onStatus, 0, "STARTING"},
        {PERSISTENCE_SERVICE_STATE_STOPPING, PERSISTENCEService_onStatus, 0, "STOPPING"},
        {0x1, PERSISTENCEService_onStatus, 0, "STOPPING"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // The state is written directly, without a real start or stop. This works because the
        // callbacks under test only look at the state and return before they touch anything that a
        // running service would have.
        s->state = c.state;
        PERSISTENCERemoteConfigResult r{};
        c.callback(s, &r);
        EXPECT_EQ(r.code, c.kind);
        EXPECT_STREQ(r.message, c.message);
    }
    // The commands that act.
    s->state = PERSISTENCE_SERVICE_STATE_STOPPED;
    // The last row left the state at 0x1, so it was set back to stopped first; only then can the
    // start command act.
    PERSISTENCERemoteConfigResult r{};
    PERSISTENCEService_onStart(s, &r);
    EXPECT_STREQ(r.message, "OK");
    // The command runs the whole start before it answers, so the state can be checked at once
    // without waiting.
    EXPECT_EQ(s->state, PERSISTENCE_SERVICE_STATE_STARTED);
    PERSISTENCEService_onStop(s, &r);
    EXPECT_STREQ(r.message, "OK");
    EXPECT_EQ(s->state, PERSISTENCE_SERVICE_STATE_STOPPED);
}

// If waiting for discovery fails, the loop must not just vanish while the service looks healthy.
// It sets the terminate flag, calls the shutdown callback once and stops the health-check answers,
// so that a supervisor can notice.
TEST_F(Service, DeadDiscoveryLoopEndsTheServiceVisibly)
{
    int port = testsupport::free_tcp_port();
    std::vector<std::string> args = basic();
    args.insert(args.end(), {"-healthCheckPort", std::to_string(port), "-healthCheckAddress", "127.0.0.1"});
    g_shutdownCalls = 0;
    PERSISTENCEService *s = create(args, countShutdown);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(PERSISTENCEService_start(s));
    EXPECT_TRUE(healthAnswers(port));
    // Both flags are shared with the discovery thread, which reads and writes them atomically.
    EXPECT_EQ(__atomic_load_n(&PERSISTENCEMain_g_terminate, __ATOMIC_SEQ_CST), 0);

    // Makes the discovery wait report an error from now on. It is set only after the health check
    // has answered, so the service is known to have been running properly.
    __atomic_store_n(&PERSISTENCEService_g_testWaitResult, DDS_RETCODE_ERROR, __ATOMIC_RELEASE);
    EXPECT_TRUE(
        testsupport::wait_until([] { return __atomic_load_n(&PERSISTENCEMain_g_terminate, __ATOMIC_SEQ_CST) != 0; }));
    // Waited for separately, as the flag and the callback are set off on another thread and the
    // flag alone doesn't prove that the callback has run.
    EXPECT_TRUE(testsupport::wait_until([] { return g_shutdownCalls.load() == 1; }));
    EXPECT_TRUE(log_.contains("discovery waitset wait returned with error code 1"));
    // Checked once and not polled, so the health-check server must already be closed when the
    // callback is made. Keep that order in the service.
    EXPECT_FALSE(healthAnswers(port));
    ASSERT_TRUE(PERSISTENCEService_stop(s));
    // The stop after a dead loop still succeeds and must not report the shutdown a second time.
    EXPECT_EQ(g_shutdownCalls.load(), 1);
}

// Fatal log messages reach the service through a listener that calls its shutdown callback. Both
// services share one counter, so a listener lost with the first service or a call made twice would
// show in the count.
TEST_F(Service, FatalErrorListenerBelongsToItsService)
{
    g_shutdownCalls = 0;
    PERSISTENCEService *a = create(basic(), countShutdown);
    PERSISTENCEService *b = create(basic(), countShutdown);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Deleting the first service leaves the second one's listener in place.
    remove(a);
    ASSERT_TRUE(PERSISTENCEService_start(b));
    // Two fatal messages in a row must give a single call: the first one already asks for the
    // shutdown.
    QELLog_fatal(&PERSISTENCELog_g_module, PERSISTENCE_SUBMODULE_MASK_SERVICE, &QEL_LOG_ANY_s, "test fatal");
    QELLog_fatal(&PERSISTENCELog_g_module, PERSISTENCE_SUBMODULE_MASK_SERVICE, &QEL_LOG_ANY_s, "test fatal");
    EXPECT_EQ(g_shutdownCalls.load(), 1);
    ASSERT_TRUE(PERSISTENCEService_stop(b));
    // Stopped: no call.
    QELLog_fatal(&PERSISTENCELog_g_module, PERSISTENCE_SUBMODULE_MASK_SERVICE, &QEL_LOG_ANY_s, "test fatal");
    // The count is still 1, so a fatal message logged after the stop no longer reaches the
    // callback, even though the service has not been deleted yet.
    EXPECT_EQ(g_shutdownCalls.load(), 1);
}

}  // namespace
