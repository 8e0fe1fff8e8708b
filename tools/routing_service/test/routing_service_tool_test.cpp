// The routing service launcher: the command line mapped onto the start-up property, usage errors,
// and the program itself started with a configuration file and stopped by a signal.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <cstring>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "routing_service_options.h"
#include "testsupport/testsupport.h"

// Checks the launcher at two levels. The parser cases run in this process through Parsed and look
// at the property it filled, or at the action and error text it returned. The program cases spawn
// the real executable, capture its output in a temporary directory and hand the pid to a Program,
// which reaps the process. Where a signal is to stop the service, the order is spawn, check the
// pid, wait for the creation line in stderr, signal, then wait for the exit code. One further case
// captures log lines written by a C function.
extern char **environ;
extern "C" int routing_service_admin_header_from_c(void);

namespace {

using routing_service_tool::Action;
using routing_service_tool::parse_command_line;

// A property parsed from a command line, finalized on destruction.
struct Parsed {
    // Takes the arguments by value, because the program name is inserted in front and the case
    // tables must stay as they are. The strings themselves are not copied: they have to outlive
    // the parse, which the literals of the tables do.
    explicit Parsed(std::vector<const char *> args)
    {
        QEL_RoutingServiceProperty_initialize(&property);
        args.insert(args.begin(), "routing_service");
        options = parse_command_line((int)args.size(), args.data(), &property);
    }
    ~Parsed() { QEL_RoutingServiceProperty_finalize(&property); }
    // A copy would share the property's string pointers and finalize them a second time.
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;

    QEL_RoutingServiceProperty property{};
    routing_service_tool::Options options;
};

// Makes a field comparable even when it is null, since building a std::string from a null pointer
// is undefined. It also keeps null apart from empty: an unset field reads as a marker word, while
// the EMPTY variable below must read as an empty text.
std::string str(const char *s) { return s != nullptr ? s : "<null>"; }

TEST(RoutingServiceCommandLine, OptionsSetThePropertyFields)
{
    struct Case {
        std::vector<const char *> args;
        std::function<void(const QEL_RoutingServiceProperty &)> check;
    };
    const std::vector<Case> cases = {
        {{}, [](const QEL_RoutingServiceProperty &p) {
             EXPECT_EQ(p.cfg_file, nullptr);
             EXPECT_EQ(p.service_name, nullptr);
             EXPECT_EQ(p.service_verbosity, 3);
             EXPECT_EQ(p.dds_verbosity, 3);
             EXPECT_TRUE(p.enforce_xsd_validation);
         }},
        {{"-cfgFile", "a.xml;b.xml", "-cfgName", "svc", "-appName", "app"}, [](const QEL_RoutingServiceProperty &p) {
             EXPECT_EQ(str(p.cfg_file), "a.xml;b.xml");
             EXPECT_EQ(str(p.service_name), "svc");
             EXPECT_EQ(str(p.application_name), "app");
         }},
        {{"-cfgName", "first", "-cfgName", "second"},
         [](const QEL_RoutingServiceProperty &p) { EXPECT_EQ(str(p.service_name), "second"); }},
        {{"-domainIdBase", "-7"}, [](const QEL_RoutingServiceProperty &p) { EXPECT_EQ(p.domain_id_base, -7); }},
        {{"-DNAME=value", "-DEMPTY=", "-DEQ=a=b"}, [](const QEL_RoutingServiceProperty &p) {
             // The name ends at the first equals sign, so -DEQ=a=b gives the name EQ and the value
             // a=b. An empty value still defines the variable.
             EXPECT_EQ(str(QEL_RoutingServiceProperties_lookup_property(&p.user_environment, "NAME")), "value");
             EXPECT_EQ(str(QEL_RoutingServiceProperties_lookup_property(&p.user_environment, "EMPTY")), "");
             EXPECT_EQ(str(QEL_RoutingServiceProperties_lookup_property(&p.user_environment, "EQ")), "a=b");
         }},
        {{"-verbosity", "WARNINGS"}, [](const QEL_RoutingServiceProperty &p) {
             // One level without a colon changes the service's verbosity and leaves the other at
             // 3, its value in the case without options.
             EXPECT_EQ(p.service_verbosity, QEL_ROUTING_SERVICE_LOG_VERBOSITY_WARNINGS);
             EXPECT_EQ(p.dds_verbosity, 3);
         }},
        {{"-verbosity", "debug:silent"}, [](const QEL_RoutingServiceProperty &p) {
             // Around a colon, the first part goes to service_verbosity and the second to
             // dds_verbosity. Level names are taken in lower case here and in upper case above.
             EXPECT_EQ(p.service_verbosity, QEL_ROUTING_SERVICE_LOG_VERBOSITY_DEBUG);
             EXPECT_EQ(p.dds_verbosity, QEL_ROUTING_SERVICE_LOG_VERBOSITY_SILENT);
         }},
        {{"-verbosity", "3:4"}, [](const QEL_RoutingServiceProperty &p) {
             EXPECT_EQ(p.service_verbosity, QEL_ROUTING_SERVICE_LOG_VERBOSITY_INFO);
             EXPECT_EQ(p.dds_verbosity, QEL_ROUTING_SERVICE_LOG_VERBOSITY_ALL);
         }},
        {{"-identifyExecution", "-noAutoStart", "-ignoreXsdValidation", "-skipDefaultFiles"},
         [](const QEL_RoutingServiceProperty &p) {
             EXPECT_TRUE(p.identify_execution);
             EXPECT_TRUE(p.dont_start_service);
             EXPECT_FALSE(p.enforce_xsd_validation);
             EXPECT_TRUE(p.skip_default_files);
         }},
        {{"-remoteAdministrationDomainId", "12", "-remoteMonitoringDomainId", "13"},
         [](const QEL_RoutingServiceProperty &p) {
             // The options carry a domain id alone, yet each must also switch its feature on.
             EXPECT_TRUE(p.enable_administration);
             EXPECT_EQ(p.administration_domain_id, 12);
             EXPECT_TRUE(p.enable_monitoring);
             EXPECT_EQ(p.monitoring_domain_id, 13);
         }},
        {{"-pluginSearchPath", "/plugins", "-internalClock", "realtime,system"}, [](const QEL_RoutingServiceProperty &p) {
             EXPECT_EQ(str(p.transformation_search_path), "/plugins");
             EXPECT_EQ(str(p.internal_clock), "realtime,system");
         }},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const char *a : c.args) {
            line += std::string(a) + " ";
        }
        SCOPED_TRACE(line);
        Parsed parsed(c.args);
        ASSERT_EQ(parsed.options.action, Action::Run) << parsed.options.error;
        c.check(parsed.property);
    }
}

TEST(RoutingServiceCommandLine, UsageErrorsAndActions)
{
    struct Case {
        std::vector<const char *> args;
        Action action;
        const char *error;  // part of the message
    };
    // Some rows differ from a valid one by a detail. 99999999999 is all digits but exceeds 32
    // bits; -1 is an integer, and -domainIdBase takes negative ones, but it is no domain id; INFO:
    // has nothing after its colon. -help wins over the -unknown that follows it.
    const Case cases[] = {
        {{"-unknown"}, Action::UsageError, "unknown option '-unknown'"},
        {{"-cfgname", "x"}, Action::UsageError, "unknown option '-cfgname'"},
        {{"-cfgFile"}, Action::UsageError, "missing value of -cfgFile"},
        {{"-cfgName", "svc", "-verbosity"}, Action::UsageError, "missing value of -verbosity"},
        {{"-domainIdBase", "12x"}, Action::UsageError, "is not an integer"},
        {{"-domainIdBase", "99999999999"}, Action::UsageError, "is not an integer"},
        {{"-remoteAdministrationDomainId", "-1"}, Action::UsageError, "is not a domain id"},
        {{"-verbosity", "LOUD"}, Action::UsageError, "invalid verbosity 'LOUD'"},
        {{"-verbosity", "INFO:"}, Action::UsageError, "invalid verbosity"},
        {{"-verbosity", "6"}, Action::UsageError, "invalid verbosity"},
        {{"-DNOVALUE"}, Action::UsageError, "expected -D<name>=<value>"},
        {{"-D=value"}, Action::UsageError, "expected -D<name>=<value>"},
        {{"-cfgName", "svc", "-help", "-unknown"}, Action::Help, ""},
        {{"-version"}, Action::Version, ""},
        {{"-listConfig", "-cfgFile", "x.xml"}, Action::ListConfig, ""},
    };
    for (const Case &c : cases) {
        // back() needs at least one argument, so a row with an empty list cannot be added here.
        SCOPED_TRACE(c.args.back());
        Parsed parsed(c.args);
        EXPECT_EQ(parsed.options.action, c.action);
        // A substring search: an empty expected text is found at position 0 of whatever message
        // there is, so the Help, Version and ListConfig rows check the action alone.
        EXPECT_NE(parsed.options.error.find(c.error), std::string::npos) << parsed.options.error;
    }
}

// The library's administration header from C: the logger formats the C caller's arguments.
TEST(RoutingServiceLibraryFromC, AdministrationHeaderIsUsableFromC)
{
    std::vector<std::string> lines;
    VESK_Config_LoggerDevice device{};
    device.device_data = &lines;
    device.write = [](VESK_Config_LoggerDevice *d, const VESK_Config_LogMessage *m) {
        static_cast<std::vector<std::string> *>(d->device_data)->push_back(m->text != nullptr ? m->text : "");
    };
    // The instance is shared by the process, so lines from elsewhere may arrive as well; the test
    // therefore searches for its text instead of comparing the whole list.
    VESK_Config_Logger *logger = VESK_Config_Logger_get_instance();
    VESK_Config_Logger_set_output_device(logger, &device);
    const int ok = routing_service_admin_header_from_c();
    // Detached before the checks: device and lines are locals, and a line logged after the test
    // returns must not reach them.
    VESK_Config_Logger_set_output_device(logger, nullptr);
    EXPECT_EQ(ok, 1);
    bool found = false;
    for (const std::string &line : lines) {
        found = found || line.find("from C: value 42") != std::string::npos;
    }
    EXPECT_TRUE(found);
}

// ---- The program ----------------------------------------------------------------------------------

// A program the test started, ended on every way out of the test: killed and reaped unless the
// test waited for its exit.
class Program {
public:
    // Takes over the child. A pid of -1 from a failed spawn is accepted and makes the destructor
    // do nothing.
    explicit Program(pid_t pid) : pid_(pid) {}
    ~Program()
    {
        // The guard matters: kill with pid -1 would send SIGKILL to the processes this user may
        // signal, not to one child.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;
    pid_t pid() const { return pid_; }
    // Exit code of the process, or -1 when it has not ended within the time (it is then killed)
    // or ended by a signal.
    int wait_exit(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            // With WNOHANG the call returns 0 while the child runs, and its pid once it has ended
            // and been reaped. pid_ must be positive here, which the tests assert first.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // After reaping, the system may give the number to another process; forgetting it
                // keeps the destructor from killing that one.
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1; // killed by the destructor
    }

private:
    pid_t pid_;
};

class RoutingServiceProgramTest : public testsupport::TempDirTest {
protected:
    // Starts the program with the arguments; its output goes to files of the temporary directory.
    pid_t spawn(const std::vector<std::string> &args)
    {
        std::vector<char *> argv;
        std::vector<std::string> all = {ROUTING_SERVICE_TOOL_PATH};
        all.insert(all.end(), args.begin(), args.end());
        // The list is complete before the first pointer is taken and does not grow afterwards: a
        // reallocation would leave argv pointing at freed characters. data() is used because
        // posix_spawn wants non-const char pointers.
        for (std::string &a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string out = tmp_.file("stdout.txt").string();
        const std::string err = tmp_.file("stderr.txt").string();
        // The child opens these as its descriptors 1 and 2 before the program starts. O_TRUNC
        // drops the output of an earlier case, whose product line would otherwise satisfy
        // wait_created at once.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // ASSERT_EQ needs a void function, so the failure is recorded here and the caller stops on
        // the pid of -1.
        EXPECT_EQ(rc, 0);
        return rc == 0 ? pid : -1;
    }
    // True once the service has logged its product line at creation (-verbosity WARNINGS or
    // more): the launcher blocks its stop signals before anything else, so a signal sent from
    // then on waits for it and stops the service.
    bool wait_created() const
    {
        return testsupport::wait_until([&] { return read("stderr.txt").find("product='") != std::string::npos; });
    }
    std::string read(const char *name) const
    {
        // A file that does not exist yet reads as empty text, so polling may start before the
        // child has created it.
        std::ifstream in(tmp_.file(name));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

// SIGTERM and SIGINT each stop the service; a second signal that comes while it stops leaves the
// stop to end as it would (exit 0).
TEST_F(RoutingServiceProgramTest, RunsFromAnXmlFileUntilSigtermAndExitsCleanly)
{
    const std::string xml = "<dds><routing_service name=\"svc\"/></dds>";
    const std::string file = tmp_.write_file("config.xml", xml).string();
    const struct {
        const char *what;
        std::vector<int> signals;
    } cases[] = {{"SIGTERM", {SIGTERM}}, {"SIGINT", {SIGINT}}, {"SIGTERM, then SIGINT while stopping", {SIGTERM, SIGINT}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Program program(spawn({"-cfgFile", file, "-cfgName", "svc", "-skipDefaultFiles", "-verbosity", "WARNINGS"}));
        ASSERT_GT(program.pid(), 0);
        ASSERT_TRUE(wait_created()) << read("stderr.txt");
        for (int signal : c.signals) {
            ASSERT_EQ(kill(program.pid(), signal), 0);
        }
        EXPECT_EQ(program.wait_exit(std::chrono::seconds(60)), 0) << read("stderr.txt");
    }
}

// Routing through the launcher: an adapter loaded from the plug-in library the XML names carries
// lines appended to one file to another file, until the service is stopped.
TEST_F(RoutingServiceProgramTest, RoutesWithAnAdapterFromThePluginLibraryOfTheXml)
{
    const std::string dir = tmp_.path().string();
    auto connection = [&](const char *name) {
        return std::string("<connection name=\"") + name +
               "\" plugin_name=\"TestAdapters::File\"><property><value><element><name>file.directory</name>"
               "<value>" + dir + "</value></element></value></property><register_type name=\"Text\" type_ref=\"Text\"/>"
               "</connection>";
    };
    auto port = [](const char *kind, const char *connectionName, const char *stream) {
        return std::string("<") + kind + " connection=\"" + connectionName + "\"><stream_name>" + stream +
               "</stream_name><registered_type_name>Text</registered_type_name>"
               "<creation_mode>IMMEDIATE</creation_mode></" + kind + ">";
    };
    // The names tie the parts together: TestAdapters::File is library and plug-in, Text is the
    // registered type on both sides, and the route copy joins the stream lines of from to the
    // stream copied of to. FILE_ADAPTER_DIR has to be a string literal, since it is concatenated
    // with its neighbours.
    const std::string xml =
        "<dds><plugin_library name=\"TestAdapters\"><adapter_plugin name=\"File\"><dll>" FILE_ADAPTER_DIR "/routing_service_test_file_adapter</dll>"
        "<create_function>RoutingServiceTestFileAdapter_create</create_function></adapter_plugin></plugin_library>"
        "<types><struct name=\"Text\"><member name=\"text\" type=\"string\"/></struct></types>"
        "<routing_service name=\"svc\"><domain_route name=\"dr\">" + connection("from") + connection("to") +
        "<session name=\"s\"><route name=\"copy\">" + port("input", "from", "lines") + port("output", "to", "copied") +
        "</route></session></domain_route></routing_service></dds>";
    const std::string file = tmp_.write_file("config.xml", xml).string();
    Program program(spawn({"-cfgFile", file, "-cfgName", "svc", "-skipDefaultFiles", "-verbosity", "WARNINGS"}));
    ASSERT_GT(program.pid(), 0);
    ASSERT_TRUE(wait_created()) << read("stderr.txt");

    {
        // The inner scope closes the stream, which flushes the lines before polling starts. Append
        // mode also creates the file.
        std::ofstream in(tmp_.file("lines.in"), std::ios::app);
        in << "first\nsecond\nthird\n";
    }
    const std::string expected = "first\nsecond\nthird\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string copied;
    // The whole text is compared, so a half-written file is just read again, while a lost, doubled
    // or reordered line runs to the deadline and fails below.
    while (std::chrono::steady_clock::now() < deadline && copied != expected) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        copied = read("copied.out");
    }
    EXPECT_EQ(copied, expected) << read("stderr.txt");

    ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
    EXPECT_EQ(program.wait_exit(std::chrono::seconds(60)), 0) << read("stderr.txt");
}

TEST_F(RoutingServiceProgramTest, ExitCodesOfTheOtherOutcomes)
{
    const std::string listed =
        tmp_.write_file("listed.xml", "<dds><routing_service name=\"listed\"/></dds>").string();
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char *file;
        const char *text;
        const char *absent = nullptr; // a text the file must not hold
    };
    const std::string missing = tmp_.file("missing.xml").string();
    // The start tag is cut off before its closing bracket, so the file opens but is not
    // well-formed XML.
    const std::string broken = tmp_.write_file("broken.xml", "<dds><routing_service name=\"b\"").string();
    const char *hint = "name the routing_service to run with -cfgName";
    // Code 2 stands for a wrong command line, 1 for a service that could not be created and 0 for
    // a request that was answered.
    const Case cases[] = {
        {{"-bogus"}, 2, "stderr.txt", "unknown option '-bogus'"},
        {{"-cfgName"}, 2, "stderr.txt", "missing value of -cfgName"},
        {{"-help"}, 0, "stdout.txt", "Usage: routing_service"},
        {{"-version"}, 0, "stdout.txt", "VOZUVI_BUILD_"},
        // No configuration named and no remote administration: the service cannot be created,
        // and the launcher tells how to name one or list those the files hold.
        {{"-skipDefaultFiles"}, 1, "stderr.txt", "could not be created"},
        {{"-skipDefaultFiles", "-cfgFile", listed}, 1, "stderr.txt",
         "name the routing_service to run with -cfgName <name> (-listConfig lists the configurations the files "
         "hold)"},
        {{"-listConfig", "-skipDefaultFiles", "-cfgFile", listed}, 0, "stdout.txt", "- listed ("},
        // A file that cannot be read or parsed is the error, which naming a configuration would not
        // mend: no hint.
        {{"-skipDefaultFiles", "-cfgFile", missing}, 1, "stderr.txt", "cannot open file", hint},
        {{"-skipDefaultFiles", "-cfgFile", broken}, 1, "stderr.txt", "could not be parsed", hint},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        Program program(spawn(c.args));
        ASSERT_GT(program.pid(), 0);
        EXPECT_EQ(program.wait_exit(std::chrono::seconds(60)), c.exitCode);
        EXPECT_NE(read(c.file).find(c.text), std::string::npos) << read(c.file);
        if (c.absent != nullptr) {
            EXPECT_EQ(read(c.file).find(c.absent), std::string::npos) << read(c.file);
        }
    }
}

}  // namespace
