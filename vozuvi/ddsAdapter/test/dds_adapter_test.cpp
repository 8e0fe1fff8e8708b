// The DDS adapter driven through its plug-in tables: connections from participant configuration
// objects, sessions, and stream discovery of endpoints that a native Cyclone program in another
// process creates and deletes on command.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cfg_test_support.h"
#include "dds_adapter_internal.h"
#include "testsupport/testsupport.h"
#include "vozuvi/config/cfg_file_parser.h"
#include "vozuvi/config/cfg_file_routes.h"
#include "vozuvi/serviceLib/routing_service.h"

namespace {

using namespace std::chrono_literals;

// A native program (see native_peer.c) answering one line per command.
class NativePeer {
public:
    // The environment variable is set before the fork so that the native program inherits it. On
    // any failure the object still exists but ready() stays false, which is why the tests assert
    // ready() before they send a command.
    explicit NativePeer(int domain)
    {
        setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 1);
        int in[2], out[2];
        // Two one-way pipes: in carries commands to the program's standard input, out carries its
        // answers back. When a pipe cannot be made, pid_ stays -1 and both streams stay null, and
        // the destructor tests for each of these.
        if (pipe(in) != 0 || pipe(out) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            // The program speaks over plain standard input and output, so the pipe ends are put on
            // descriptors 0 and 1 before it is executed.
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            const std::string d = std::to_string(domain);
            execl(VOZUVI_DDS_NATIVE_PEER, VOZUVI_DDS_NATIVE_PEER, d.c_str(), (char *)nullptr);
            // Reached when execl fails. _exit skips the exit handlers and the flushing of stdio
            // buffers that the child copied from the test process. The parent then reads end of
            // file instead of READY.
            _exit(127);
        }
        // The parent has to give up its copies of the child's ends. As long as it held out[1] open
        // itself, a read would block forever after the program died, because the pipe would still
        // have a writer.
        close(in[0]);
        close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
        // Blocks until the program reports that it is up. An empty line, which stands for end of
        // file, also ends the wait and leaves ready_ false.
        ready_ = readLine() == "READY";
    }
    ~NativePeer()
    {
        // Asks the program to leave by itself. fclose flushes the buffered line, so no separate
        // fflush is needed here.
        if (to_ != nullptr) {
            fputs("quit\n", to_);
            fclose(to_);
        }
        if (from_ != nullptr) {
            fclose(from_);
        }
        if (pid_ > 0) {
            int status = 0;
            // Polls for up to 100 x 20 ms, about two seconds. waitpid returns 0 while the child
            // still runs and its pid once it has been reaped, which ends the loop early.
            for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(20ms);
            }
            // A child already reaped in the loop makes this call return -1, not 0, so no signal is
            // sent to a pid that is no longer ours. Only a child still running is killed, and the
            // blocking wait then collects it so that no zombie stays behind.
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
    }
    bool ready() const { return ready_; }
    // Sends a command; the id of the created entity, or -1.
    int command(const std::string &line)
    {
        // One line out, one line back. The flush is needed because the stream is a pipe and fully
        // buffered: without it the command would stay in this process while readLine waits for the
        // answer.
        fputs((line + "\n").c_str(), to_);
        fflush(to_);
        const std::string answer = readLine();
        // For the answer "OK 12" the text from offset 3 is "12", so 12 is returned. Any other
        // answer, and the empty string at end of file, gives -1. The number is what the program
        // chose to report: the "writers" command, for example, answers with how many it made.
        return answer.rfind("OK ", 0) == 0 ? std::atoi(answer.c_str() + 3) : -1;
    }

private:
    std::string readLine()
    {
        // fgets takes at most 255 characters, so a longer answer would be split and its rest read
        // as the answer to the next command.
        char buf[256];
        if (from_ == nullptr || fgets(buf, sizeof(buf), from_) == nullptr) {
            return "";
        }
        std::string s = buf;
        // Strips the line end, so that the comparison with READY works on the bare word.
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
            s.pop_back();
        }
        return s;
    }
    pid_t pid_ = -1;
    FILE *to_ = nullptr;
    FILE *from_ = nullptr;
    bool ready_ = false;
};

// One announcement as the engine would see it.
struct Announcement {
    // The strings are copies, because the stream info they come from is on loan from the reader
    // and goes back before a test looks at the result.
    std::string stream;
    std::string type;
    bool disposed = false;
    // True when the record carried a type representation, not only a type name.
    bool hasTypeCode = false;
    // Partition names in the order in which the record lists them; the tests compare that order
    // too.
    std::vector<std::string> partitions;
};

// Fixture that plays the part of the routing engine. It builds the adapter, reaches it through the
// plug-in table, loads configuration from XML text and turns the resulting objects into
// connections. Connections made through connect() are deleted in TearDown.
class DdsAdapterTest : public ::testing::Test {
protected:
    // The parser's globals are set up once per suite, not per test. DdsDiscoveryTest inherits both
    // functions and is a suite of its own, so the pair runs for it as well.
    static void SetUpTestSuite() { ASSERT_TRUE(VOZUVICfgFileParser_initializeGlobals()); }
    static void TearDownTestSuite() { VOZUVICfgFileParser_finalizeGlobals(); }

    void SetUp() override
    {
        // The registry is made from the factory and the adapter is handed both through
        // concurrency_, hence this order. TearDown goes the opposite way.
        concurrency_.workerFactory = REDAWorkerFactory_new(0);
        concurrency_.workerRegistry = REDAWorkerPerThread_new(concurrency_.workerFactory);
        adapter_ = VOZUVIDdsAdapter_new(DDS_ROUTING_SERVICE_QOS, &concurrency_);
        ASSERT_NE(adapter_, nullptr);
        plugin_ = VOZUVIDdsAdapter_getPlugin(adapter_);
        // The callback is a plain function pointer and cannot capture anything, so the counter
        // travels as listener_data. It is atomic, so the callback may come from another thread
        // than the one running the test.
        listener_.listener_data = &wakeUps_;
        listener_.on_data_available = [](QEL_RoutingServiceStreamReaderExt *, void *data) {
            ++*static_cast<std::atomic<int> *>(data);
        };
    }

    void TearDown() override
    {
        // Connections go before the plug-in whose table deletes them, and the worker objects go
        // last, since the adapter was created with them. There is no separate delete for adapter_;
        // delete_plugin is the call that ends it.
        for (auto *c : connections_) {
            plugin_->delete_connection(plugin_->user_object, c, &env_);
        }
        plugin_->delete_plugin(plugin_, &env_);
        // In tests that never call load() the parser is still null here.
        VOZUVICfgFileParser_delete(parser_);
        REDAWorkerPerThread_delete(concurrency_.workerRegistry);
        REDAWorkerFactory_delete(concurrency_.workerFactory);
    }

    // Loads a routing service "rs" with domain route "dr" holding `body`.
    // Settings the schema does not list yet are read without validation.
    VOZUVICfgFileDomainRoute *load(const std::string &body, DDS_Long domainBase = 0)
    {
        // A plain text search over the body. For example, inputReader(false) puts
        // enable_stream_partitions into it and so loads without validation, while a body with just
        // a participant is checked against the schema.
        const bool validate = body.find("process_discovery_events") == std::string::npos &&
                              body.find("enable_stream_partitions") == std::string::npos;
        // A test may load several times. Each load replaces the parser, so domain routes and
        // session configurations taken from an earlier load must not be used after this point.
        VOZUVICfgFileParser_delete(parser_);
        // Reset on each load, so that a domain base from an earlier one does not carry over. It is
        // a member because the parser is given its address and lives on after this function
        // returns.
        service_ = QEL_RoutingServiceProperty{};
        service_.domain_id_base = domainBase;
        VOZUVICfgFileParserProperty property = VOZUVICfgFileParserProperty_INITIALIZER;
        property.enforce_xsd_validation = validate ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
        property.skip_default_files = DDS_BOOLEAN_TRUE;
        property.service_property = &service_;
        parser_ = VOZUVICfgFileParser_newWithParams(&property, VOZUVI_SERVICE_KIND_ROUTING_SERVICE, ".");
        // Every step that fails ends in a null result, so callers need one assertion on the
        // returned domain route, and need it before they ask for its connections.
        if (parser_ == nullptr) {
            return nullptr;
        }
        const std::string xml = "<dds><routing_service name=\"rs\"><domain_route name=\"dr\">" + body +
                                "</domain_route></routing_service></dds>";
        // The array holds a pointer into the local string, which is valid for the length of this
        // call to the parser.
        const char *strings[] = {xml.c_str()};
        if (!VOZUVICfgFileParser_loadString(parser_, strings, 1)) {
            return nullptr;
        }
        auto *service = static_cast<VOZUVICfgFileService *>(VOZUVICfgFileParser_loadService(parser_, "rs"));
        return service != nullptr ? VOZUVICfgFileService_getFirstDomainRoute(service) : nullptr;
    }

    static std::string participant(const std::string &name, int domain, const std::string &extra = "")
    {
        return "<participant name=\"" + name + "\"><domain_id>" + std::to_string(domain) + "</domain_id>" + extra +
               "</participant>";
    }

    QEL_RoutingServiceConnectionExt *connect(const VOZUVICfgFileAbstractConnection *config, const char *group = "G")
    {
        // env_ is shared by all calls of a test. Clearing it first means that an error message
        // read afterwards belongs to this attempt.
        QEL_RoutingServiceEnvironment_clear_error(&env_);
        // The same listener serves input and output discovery, so wakeUps_ counts the
        // notifications of both. The configuration object reaches the adapter as the one entry of
        // config->properties.
        QEL_RoutingServiceConnectionExt *c = plugin_->create_connection(
            plugin_->user_object, "app", group, &listener_, &listener_, nullptr, 0, &config->properties, &env_);
        if (c != nullptr) {
            // Registered for deletion in TearDown. A test that deletes a connection itself must
            // also remove it from this list, or it would be deleted twice.
            connections_.push_back(c);
        }
        return c;
    }

    // Takes from a discovery reader until `done` holds for what was announced so far, or time is up.
    static std::vector<Announcement> takeUntil(QEL_RoutingServiceStreamReaderExt *reader,
                                               const std::function<bool(const std::vector<Announcement> &)> &done,
                                               std::chrono::milliseconds timeout = 60000ms)
    {
        // Collects across takes, so the predicate sees everything announced since this call began.
        // Records taken here are consumed: a later call starts from an empty list and sees just
        // what came afterwards, which the tests use to check that a step announced nothing new.
        std::vector<Announcement> all;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            QEL_RoutingServiceSample *samples = nullptr;
            QEL_RoutingServiceSampleInfo *infos = nullptr;
            int count = 0;
            QEL_RoutingServiceEnvironment env{};
            // Polls instead of waiting for the listener. The samples are lent by the reader until
            // return_loan, and an empty take leaves count at 0.
            reader->take(reader->user_object, &samples, &infos, &count, &env);
            for (int i = 0; i < count; ++i) {
                auto *info = static_cast<QEL_RoutingServiceStreamInfo *>(samples[i]);
                // Every field is copied before the loan goes back. The type name may be null in a
                // record and becomes an empty string, since a std::string cannot be built from
                // null.
                Announcement a;
                a.stream = info->stream_name;
                a.type = info->type_info.type_name != nullptr ? info->type_info.type_name : "";
                a.disposed = info->disposed;
                a.hasTypeCode = info->type_info.type_representation != nullptr;
                for (int p = 0; p < info->partition.length; ++p) {
                    a.partitions.push_back(info->partition.buffer[p]);
                }
                all.push_back(a);
            }
            if (count > 0) {
                // The loan is returned before the predicate runs. The test on dropped types
                // depends on that, because a type goes away only after the records naming it were
                // returned.
                reader->return_loan(reader->user_object, samples, infos, count, &env);
            }
            // Checked after empty takes too. Running out of time is not reported as an error: the
            // list is returned as it stands, and the caller's assertions decide whether that is
            // enough.
            if (done(all)) {
                break;
            }
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return all;
    }

    static std::function<bool(const std::vector<Announcement> &)> has(size_t n)
    {
        // Counts records of every stream, not of one topic. With a short timeout it serves as a
        // listening window: the call ends at the first record or when the time is up. n is
        // captured by value because the returned function outlives this call.
        return [n](const std::vector<Announcement> &a) { return a.size() >= n; };
    }

    static std::vector<Announcement> ofStream(const std::vector<Announcement> &all, const std::string &stream)
    {
        // Keeps the order of arrival, so back() of the result is the latest state announced for
        // the stream.
        std::vector<Announcement> out;
        for (const auto &a : all) {
            if (a.stream == stream) {
                out.push_back(a);
            }
        }
        return out;
    }

    // Handed to the adapter by address, which is why it is a member and not a local of SetUp.
    VOZUVIConcurrency concurrency_{};
    VOZUVIDdsAdapter *adapter_ = nullptr;
    QEL_RoutingServiceAdapterPluginExt *plugin_ = nullptr;
    QEL_RoutingServiceStreamReaderListenerExt listener_{};
    // Notifications from the discovery readers, counted by the listener callback.
    std::atomic<int> wakeUps_{0};
    QEL_RoutingServiceEnvironment env_{};
    // Connections that TearDown still has to delete.
    std::vector<QEL_RoutingServiceConnectionExt *> connections_;
    QEL_RoutingServiceProperty service_{};
    VOZUVICfgFileParser *parser_ = nullptr;
};

// ---- Connection -----------------------------------------------------------------------------------

TEST_F(DdsAdapterTest, PluginTableCarriesInitNumberAndVersions)
{
    EXPECT_EQ(plugin_->init_number, 8283884);
    EXPECT_EQ(plugin_->built_with_version.major, 7);
    EXPECT_EQ(plugin_->built_with_version.minor, 7);
    // The plug-in version is compared with what the DDS library reports, whereas the built-with
    // version is compared with fixed numbers that have to be changed together with the version.
    const DDS_ProductVersion_t product = DDS_ProductVersion_get_product_version();
    EXPECT_EQ(plugin_->plugin_version.major, product.major);
    // The table's user_object is the adapter itself; passing it back as first argument is how each
    // call through the table finds its adapter.
    EXPECT_EQ(plugin_->user_object, adapter_);
}

TEST_F(DdsAdapterTest, PropertyListsOtherThanTheParticipantPropertyAreRefused)
{
    VOZUVICfgFileDomainRoute *dr = load(participant("p1", testsupport::next_domain_id()));
    ASSERT_NE(dr, nullptr);
    VOZUVICfgFileAbstractConnection *p1 = VOZUVICfgFileDomainRoute_getFirstAbstractConnection(dr);
    ASSERT_NE(p1, nullptr);
    // Not text: the value is the address of the participant's configuration object, carried
    // through a string-typed property. It must never be read or copied as a string.
    const char *object = p1->properties.properties[0].value;
    struct Case {
        const char *what;
        // The first three lists fail on their shape. The first holds the right property plus one
        // more, so the count alone refuses it, and the second differs by one trailing letter, so
        // the name has to match exactly. The last list has the right shape and fails a step later,
        // on its null value, with a different log text.
        std::vector<std::pair<const char *, const char *>> properties;
        const char *log;
    } cases[] = {
        {"two properties", {{"qeldds.domain_route.participant", object}, {"other", "x"}}, "DDS connection properties"},
        {"another name", {{"qeldds.domain_route.participantX", object}}, "DDS connection properties"},
        {"no property", {}, "DDS connection properties"},
        {"null value", {{"qeldds.domain_route.participant", nullptr}}, "participant configuration not present in properties"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QEL_RoutingServiceProperties props;
        QEL_RoutingServiceProperties_initialize(&props);
        // Must be set before anything is added: the values are object addresses or null, which the
        // list must not take over as strings of its own.
        props.owns_values = DDS_BOOLEAN_FALSE;
        for (const auto &p : c.properties) {
            QEL_RoutingServiceProperties_add(&props, p.first, p.second);
        }
        // Created inside the loop, so that it holds the log of this case alone and a text logged
        // by an earlier case cannot satisfy the checks.
        cfgtest::LogCapture log;
        QEL_RoutingServiceEnvironment env{};
        QEL_RoutingServiceConnectionExt *conn = plugin_->create_connection(
            plugin_->user_object, "app", "G", &listener_, &listener_, nullptr, 0, &props, &env);
        EXPECT_EQ(conn, nullptr);
        // The caller gets the general message in the environment, while the particular reason is
        // found in the log. Both are checked.
        EXPECT_STREQ(QEL_RoutingServiceEnvironment_get_error_message(&env), "error creating connection");
        EXPECT_TRUE(log.contains(c.log)) << log.all();
        EXPECT_TRUE(log.contains("error creating connection")) << log.all();
        QEL_RoutingServiceProperties_finalize(&props);
    }
}

TEST_F(DdsAdapterTest, ConnectionTextAndParticipantUseTheEffectiveDomain)
{
    // Domain 2 plus a base of 3: the participant joins domain 5.
    VOZUVICfgFileDomainRoute *dr = load(participant("p1", 2), 3);
    // The domain is fixed here, unlike in the other tests, because the expected text contains its
    // number: 2 + 3 = 5.
    ASSERT_NE(dr, nullptr);
    QEL_RoutingServiceConnectionExt *c = connect(VOZUVICfgFileDomainRoute_getFirstAbstractConnection(dr));
    ASSERT_NE(c, nullptr) << QEL_RoutingServiceEnvironment_get_error_message(&env_);
    EXPECT_STREQ(c->to_string(c->user_object, &env_), "dds(5)");
    // Asks the participant itself, so the text and the domain really joined cannot drift apart
    // unnoticed.
    EXPECT_EQ(DDS_DomainParticipant_get_domain_id(VOZUVIDdsConnection_getParticipant(VOZUVIDdsConnection_fromTable(c))), 5);
}

TEST_F(DdsAdapterTest, WithoutDiscoveryEventsTheDiscoverySlotsStayEmpty)
{
    VOZUVICfgFileDomainRoute *dr = load(participant("p1", testsupport::next_domain_id(),
                                                    "<process_discovery_events>false</process_discovery_events>"));
    ASSERT_NE(dr, nullptr);
    QEL_RoutingServiceConnectionExt *c = connect(VOZUVICfgFileDomainRoute_getFirstAbstractConnection(dr));
    ASSERT_NE(c, nullptr) << QEL_RoutingServiceEnvironment_get_error_message(&env_);
    // With discovery events off, the two reader functions and the two type representation
    // functions are null in the table, so a caller has to check a slot before calling it. Sessions
    // and updates stay available.
    EXPECT_EQ(c->get_input_stream_discovery_reader, nullptr);
    EXPECT_EQ(c->get_output_stream_discovery_reader, nullptr);
    EXPECT_EQ(c->copy_type_representation, nullptr);
    EXPECT_EQ(c->delete_type_representation, nullptr);
    EXPECT_NE(c->create_session, nullptr);
    EXPECT_NE(c->update, nullptr);
    EXPECT_EQ(c->user_object, VOZUVIDdsConnection_fromTable(c));
}

TEST_F(DdsAdapterTest, ParticipantQosCarriesTheAdapterProperties)
{
    VOZUVICfgFileDomainRoute *dr = load(participant("p1", testsupport::next_domain_id()));
    ASSERT_NE(dr, nullptr);
    QEL_RoutingServiceConnectionExt *c = connect(VOZUVICfgFileDomainRoute_getFirstAbstractConnection(dr), "MyGroup");
    ASSERT_NE(c, nullptr);
    // get_qos fills sequences and strings inside this structure, so it has to be initialized
    // before the call and finalized after the last pointer into it was used.
    DDS_DomainParticipantQos qos;
    DDS_DomainParticipantQos_initialize(&qos);
    ASSERT_EQ(DDS_DomainParticipant_get_qos(VOZUVIDdsConnection_getParticipant(VOZUVIDdsConnection_fromTable(c)), &qos),
              DDS_RETCODE_OK);
    const DDS_Property_t *group = DDS_PropertyQosPolicyHelper_lookup_property(&qos.property, "qel.routing_service.group_name");
    ASSERT_NE(group, nullptr);
    EXPECT_STREQ(group->value, "MyGroup");
    // Propagated properties are sent to other participants during discovery. That is how a second
    // connection can recognise the group, as ParticipantsOfTheSameGroupIgnoreEachOther needs.
    EXPECT_TRUE(group->propagate);
    const DDS_Property_t *autoRegister = DDS_PropertyQosPolicyHelper_lookup_property(&qos.property, "dds.builtin_type.auto_register");
    ASSERT_NE(autoRegister, nullptr);
    EXPECT_STREQ(autoRegister->value, "0");
    const DDS_Property_t *version = DDS_PropertyQosPolicyHelper_lookup_property(&qos.property, "qel.service.version");
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version->value, "7.7.0.0");
    EXPECT_STREQ(qos.discovery_config.request_types_filter, "*");
    // The service kind is the one SetUp passed to VOZUVIDdsAdapter_new.
    EXPECT_EQ(qos.service.kind, DDS_ROUTING_SERVICE_QOS);
    DDS_DomainParticipantQos_finalize(&qos);
}

TEST_F(DdsAdapterTest, UpdateWithoutAConfigurationReportsAnError)
{
    VOZUVICfgFileDomainRoute *dr = load(participant("p1", testsupport::next_domain_id()));
    ASSERT_NE(dr, nullptr);
    QEL_RoutingServiceConnectionExt *c = connect(VOZUVICfgFileDomainRoute_getFirstAbstractConnection(dr));
    ASSERT_NE(c, nullptr);
    QEL_RoutingServiceProperties props;
    QEL_RoutingServiceProperties_initialize(&props);
    QEL_RoutingServiceEnvironment env{};
    // The list is valid but empty, so there is no participant configuration to apply. update
    // returns nothing, and the environment is the only place where the failure shows.
    c->update(c->user_object, &props, &env);
    EXPECT_TRUE(QEL_RoutingServiceEnvironment_error_occurred(&env));
    // The connection's own configuration (default QoS) applies without change.
    QEL_RoutingServiceEnvironment ok{};
    // A separate environment, so that the error of the first update cannot be mistaken for one of
    // this call. The properties are the very ones the connection was made from.
    c->update(c->user_object, &VOZUVICfgFileDomainRoute_getFirstAbstractConnection(dr)->properties, &ok);
    EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&ok)) << QEL_RoutingServiceEnvironment_get_error_message(&ok);
}

TEST_F(DdsAdapterTest, FastForwardFollowsExtensibilityAndSizes)
{
    DDS_TypeCodeFactory *f = DDS_TypeCodeFactory_get_instance();
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    // Builds a struct of long members named m0, m1 and so on. Two types with the same
    // extensibility differ only in length, so the smaller one's members are the first members of
    // the larger one.
    auto make = [&](const char *name, DDS_ExtensibilityKind ext, int members) {
        DDS_TypeCode *tc = DDS_TypeCodeFactory_create_struct_tc(f, name, ext, &ex);
        for (int i = 0; i < members; ++i) {
            const std::string m = "m" + std::to_string(i);
            DDS_TypeCode_add_member(tc, m.c_str(), DDS_TYPECODE_MEMBER_ID_INVALID, DDS_TypeCodeFactory_get_primitive_tc(f, DDS_TK_LONG), 0, &ex);
        }
        return tc;
    };
    DDS_TypeCode *small = make("S", DDS_FINAL_EXTENSIBILITY, 1);
    DDS_TypeCode *big = make("S", DDS_FINAL_EXTENSIBILITY, 2);
    DDS_TypeCode *mutableSmall = make("M", DDS_MUTABLE_EXTENSIBILITY, 1);
    DDS_TypeCode *mutableBig = make("M", DDS_MUTABLE_EXTENSIBILITY, 2);
    struct Case {
        const char *what;
        DDS_TypeCode *in;
        DDS_TypeCode *out;
        bool allowed;
    } cases[] = {
        {"final, incoming fits", small, big, true},
        {"final, incoming larger", big, small, false},
        {"mutable, outgoing subset of incoming", mutableBig, mutableSmall, true},
        {"mutable, outgoing has more members", mutableSmall, mutableBig, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Preset to true, so the two refused cases show that the function does write its answer.
        // The return value tells something else, namely whether the check could be made at all.
        DDS_Boolean allowed = DDS_BOOLEAN_TRUE;
        ASSERT_TRUE(VOZUVIDdsAdapter_canFastForwardTypes(&allowed, c.in, c.out, DDS_XCDR_DATA_REPRESENTATION));
        EXPECT_EQ(allowed != 0, c.allowed);
    }
    for (DDS_TypeCode *tc : {small, big, mutableSmall, mutableBig}) {
        DDS_TypeCodeFactory_delete_tc(f, tc, &ex);
    }
}

TEST_F(DdsAdapterTest, DefaultEntityNamesAreCutTo255Characters)
{
    char *name = nullptr;
    // A null name is replaced by a newly allocated copy of the default, here 300 characters cut to
    // 255. The argument is a temporary that is gone after this statement, so the result cannot
    // point into it.
    ASSERT_TRUE(VOZUVIDdsAdapter_setupEntityNameQosPolicy(&name, std::string(300, 'x').c_str()));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::strlen(name), 255u);
    DDS_String_free(name);
    char *given = DDS_String_dup("mine");
    // A name that is already set wins, and the default is ignored.
    ASSERT_TRUE(VOZUVIDdsAdapter_setupEntityNameQosPolicy(&given, "default"));
    EXPECT_STREQ(given, "mine");
    DDS_String_free(given);
}

// ---- Session ----------------------------------------------------------------------------------------

TEST_F(DdsAdapterTest, SessionPartitionsFollowAutoConfiguration)
{
    // Expected partition names per case. Auto-configuration with no partition given yields the
    // wildcard together with the empty name, which stands for the default partition. A configured
    // partition is kept as it is, and the side that is not auto-configured stays without names.
    struct Case {
        const char *what;
        std::string session;
        std::vector<std::string> publisher;
        std::vector<std::string> subscriber;
    } cases[] = {
        {"auto publisher with the default partition",
         "<auto_configure_publisher_qos>true</auto_configure_publisher_qos>", {"*", ""}, {}},
        {"auto subscriber with a configured partition",
         "<auto_configure_subscriber_qos>true</auto_configure_subscriber_qos>"
         "<subscriber_qos><partition><name><element>P</element></name></partition></subscriber_qos>",
         {}, {"P"}},
        {"no auto-configuration", "", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case loads its own configuration in a fresh domain, so sessions of one case do not
        // meet those of another.
        VOZUVICfgFileDomainRoute *dr =
            load(participant("p1", testsupport::next_domain_id()) + "<session name=\"s\">" + c.session + "</session>");
        ASSERT_NE(dr, nullptr);
        QEL_RoutingServiceConnectionExt *conn = connect(VOZUVICfgFileDomainRoute_getFirstAbstractConnection(dr));
        ASSERT_NE(conn, nullptr);
        auto *cfg = static_cast<VOZUVICfgFileSession *>(VOZUVICfgFileDomainRoute_getFirstSession(dr));
        ASSERT_NE(cfg, nullptr);
        QEL_RoutingServiceEnvironment env{};
        // The session configuration travels like the participant's: as an object inside a property
        // list, here ddsProperties.
        QEL_RoutingServiceSessionExt *session = conn->create_session(conn->user_object, &cfg->ddsProperties, &env);
        ASSERT_NE(session, nullptr) << QEL_RoutingServiceEnvironment_get_error_message(&env);
        auto names = [](const DDS_PartitionQosPolicy &p) {
            std::vector<std::string> out;
            for (DDS_Long i = 0; i < DDS_StringSeq_get_length(&p.name); ++i) {
                // A null element counts as the empty name, because a std::string cannot be built
                // from a null pointer.
                out.push_back(p.name._contiguous_buffer[i] != nullptr ? p.name._contiguous_buffer[i] : "");
            }
            return out;
        };
        DDS_PublisherQos pq;
        DDS_PublisherQos_initialize(&pq);
        ASSERT_EQ(DDS_Publisher_get_qos(VOZUVIDdsSession_getPublisher(session), &pq), DDS_RETCODE_OK);
        EXPECT_EQ(names(pq.partition), c.publisher);
        DDS_PublisherQos_finalize(&pq);
        DDS_SubscriberQos sq;
        DDS_SubscriberQos_initialize(&sq);
        ASSERT_EQ(DDS_Subscriber_get_qos(VOZUVIDdsSession_getSubscriber(session), &sq), DDS_RETCODE_OK);
        EXPECT_EQ(names(sq.partition), c.subscriber);
        DDS_SubscriberQos_finalize(&sq);
        // An update without publisher or subscriber QoS changes nothing and succeeds.
        if (c.session.find("qos>") == std::string::npos) {
            // The condition looks for "qos>" anywhere in the text, and the auto_configure elements
            // end that way too, so of the three cases only the last one, with its empty session
            // body, gets here.
            session->update(session->user_object, &cfg->ddsProperties, &env);
            EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&env));
        }
        // Sessions are not tracked by the fixture. Each one has to be deleted here, before
        // TearDown deletes the connection it came from.
        conn->delete_session(conn->user_object, session, &env);
    }
}

TEST_F(DdsAdapterTest, SessionRefusesOtherProperties)
{
    VOZUVICfgFileDomainRoute *dr = load(participant("p1", testsupport::next_domain_id()) + "<session name=\"s\"/>");
    ASSERT_NE(dr, nullptr);
    QEL_RoutingServiceConnectionExt *conn = connect(VOZUVICfgFileDomainRoute_getFirstAbstractConnection(dr));
    ASSERT_NE(conn, nullptr);
    auto *cfg = static_cast<VOZUVICfgFileSession *>(VOZUVICfgFileDomainRoute_getFirstSession(dr));
    QEL_RoutingServiceProperties props;
    QEL_RoutingServiceProperties_initialize(&props);
    props.owns_values = DDS_BOOLEAN_FALSE;
    // The value is a real session configuration under another property name, so the refusal can
    // only come from the name.
    QEL_RoutingServiceProperties_add(&props, "qeldds.port", reinterpret_cast<const char *>(cfg));
    cfgtest::LogCapture log;
    QEL_RoutingServiceEnvironment env{};
    EXPECT_EQ(conn->create_session(conn->user_object, &props, &env), nullptr);
    EXPECT_STREQ(QEL_RoutingServiceEnvironment_get_error_message(&env), "Session creation error");
    EXPECT_TRUE(log.contains("Not a dds session")) << log.all();
    QEL_RoutingServiceProperties_finalize(&props);
}

// ---- Stream discovery ---------------------------------------------------------------------------------

class DdsDiscoveryTest : public DdsAdapterTest {
protected:
    QEL_RoutingServiceStreamReaderExt *inputReader(bool partitions = true)
    {
        // Kept in domain_ so that the test can start its native peer in the same domain; call this
        // function before constructing the peer.
        domain_ = testsupport::next_domain_id();
        // Stream partitions are on unless configured otherwise, so the element is written only to
        // turn them off.
        const std::string extra =
            partitions ? "" : "<enable_stream_partitions>false</enable_stream_partitions>";
        VOZUVICfgFileDomainRoute *dr = load(participant("p1", domain_, extra));
        if (dr == nullptr) {
            return nullptr;
        }
        QEL_RoutingServiceConnectionExt *c = connect(VOZUVICfgFileDomainRoute_getFirstAbstractConnection(dr));
        // Returns null when loading, connecting or getting the reader fails. The tests use the
        // reader while its connection exists and do not delete it themselves.
        return c != nullptr ? c->get_input_stream_discovery_reader(c->user_object, &env_) : nullptr;
    }
    int domain_ = 0;
};

TEST_F(DdsDiscoveryTest, TopicIsAnnouncedOnceAndDisposedWithItsLastPublication)
{
    QEL_RoutingServiceStreamReaderExt *reader = inputReader();
    ASSERT_NE(reader, nullptr);
    NativePeer peer(domain_);
    ASSERT_TRUE(peer.ready());
    const std::string topic = testsupport::unique_topic_name("Disc");
    // Two writers on one topic make one stream with two publications. The "-" asks the peer for no
    // named partition, which shows up below as a single empty name.
    const int w1 = peer.command("writer " + topic + " -");
    const int w2 = peer.command("writer " + topic + " -");
    ASSERT_GE(w1, 0);
    ASSERT_GE(w2, 0);

    auto first = ofStream(takeUntil(reader, [&](auto &a) { return !ofStream(a, topic).empty(); }), topic);
    // Let the second publication arrive too: it must announce nothing.
    auto more = ofStream(takeUntil(reader, has(1), 700ms), topic);
    // takeUntil stops at the first batch that holds the topic. Exactly one record means that even
    // if both writers were found in that batch, the stream was announced once.
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(more.empty());
    EXPECT_FALSE(first[0].disposed);
    EXPECT_EQ(first[0].type, "VeskTest::Keyed");
    EXPECT_TRUE(first[0].hasTypeCode) << "type code from XTypes type discovery";
    EXPECT_EQ(first[0].partitions, std::vector<std::string>{""});
    // The records above were fetched by polling, so the listener needs this check of its own.
    EXPECT_GT(wakeUps_.load(), 0);

    // One of two publications goes: the stream still has a user, and one second of listening must
    // bring no record for it.
    ASSERT_GE(peer.command("delete " + std::to_string(w1)), 0);
    EXPECT_TRUE(ofStream(takeUntil(reader, has(1), 1000ms), topic).empty());

    ASSERT_GE(peer.command("delete " + std::to_string(w2)), 0);
    auto gone = ofStream(takeUntil(reader, [&](auto &a) { return !ofStream(a, topic).empty(); }), topic);
    // The last publication takes the stream with it. That comes as one disposed record, which
    // carries no partitions any more.
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_TRUE(gone[0].disposed);
    EXPECT_TRUE(gone[0].partitions.empty());
}

TEST_F(DdsDiscoveryTest, PartitionsAreCountedByExactName)
{
    QEL_RoutingServiceStreamReaderExt *reader = inputReader();
    ASSERT_NE(reader, nullptr);
    NativePeer peer(domain_);
    ASSERT_TRUE(peer.ready());
    const std::string topic = testsupport::unique_topic_name("Part");
    // Builds a predicate that holds once the latest record of the topic lists exactly these names
    // in this order. Earlier records may differ, since a state in between can be announced too.
    // want is copied because the predicate outlives the argument it was made from.
    auto untilPartitions = [&](const std::vector<std::string> &want) {
        return [&, want](const std::vector<Announcement> &a) {
            auto s = ofStream(a, topic);
            return !s.empty() && s.back().partitions == want;
        };
    };
    const int a = peer.command("writer " + topic + " A");
    ASSERT_GE(a, 0);
    auto s1 = ofStream(takeUntil(reader, untilPartitions({"A"})), topic);
    ASSERT_FALSE(s1.empty());
    EXPECT_EQ(s1.back().partitions, (std::vector<std::string>{"A"}));

    const int b = peer.command("writer " + topic + " B");
    ASSERT_GE(b, 0);
    auto s2 = ofStream(takeUntil(reader, untilPartitions({"A", "B"})), topic);
    ASSERT_FALSE(s2.empty());
    // A new name is added behind the earlier ones, and the record carries the whole list, not just
    // the change.
    EXPECT_EQ(s2.back().partitions, (std::vector<std::string>{"A", "B"}));

    // A partition literally named "*" is a name of its own, not a pattern that swallows others.
    const int star = peer.command("writer " + topic + " *");
    ASSERT_GE(star, 0);
    auto s3 = ofStream(takeUntil(reader, untilPartitions({"A", "B", "*"})), topic);
    ASSERT_FALSE(s3.empty());
    EXPECT_EQ(s3.back().partitions, (std::vector<std::string>{"A", "B", "*"}));
    // The second writer in A is made before the first is deleted, so the number of users of A goes
    // 1, 2, 1 and never reaches 0. In the opposite order A could vanish and come back, which would
    // produce records.
    const int a2 = peer.command("writer " + topic + " A");
    ASSERT_GE(a2, 0);
    ASSERT_GE(peer.command("delete " + std::to_string(a)), 0);
    // A is still used by the second writer in A: nothing changes.
    EXPECT_TRUE(ofStream(takeUntil(reader, has(1), 1000ms), topic).empty());
    // The only user of "*" leaves, so that name alone drops out and the other two keep their
    // places.
    ASSERT_GE(peer.command("delete " + std::to_string(star)), 0);
    auto s4 = ofStream(takeUntil(reader, untilPartitions({"A", "B"})), topic);
    ASSERT_FALSE(s4.empty());
    EXPECT_EQ(s4.back().partitions, (std::vector<std::string>{"A", "B"}));
}

TEST_F(DdsDiscoveryTest, APeerWithMoreEndpointsThanOneReadIsServedWhole)
{
    QEL_RoutingServiceStreamReaderExt *reader = inputReader();
    ASSERT_NE(reader, nullptr);
    NativePeer peer(domain_);
    ASSERT_TRUE(peer.ready());
    // More publications than one builtin read returns (1024).
    const int total = 1100;
    const std::string prefix = testsupport::unique_topic_name("Many");
    // One command creates all the writers, and its answer is their number instead of an entity id.
    // Each topic name begins with the prefix.
    ASSERT_EQ(peer.command("writers " + prefix + " " + std::to_string(total)), total);
    auto ofPrefix = [&](const std::vector<Announcement> &all) {
        size_t n = 0;
        for (const auto &a : all) {
            // Counts records, not distinct names, so a stream announced twice counts twice.
            n += a.stream.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return n;
    };
    auto all = takeUntil(reader, [&](auto &a) { return ofPrefix(a) >= (size_t)total; }, 60000ms);
    // The wait ends at 1100 or more, and this equality then refuses a surplus, such as a stream
    // announced again by a later read. With 1024 samples per read, at least two reads are needed
    // to get here.
    EXPECT_EQ(ofPrefix(all), (size_t)total);
}

TEST_F(DdsDiscoveryTest, WithoutStreamPartitionsRecordsCarryNone)
{
    QEL_RoutingServiceStreamReaderExt *reader = inputReader(false);
    ASSERT_NE(reader, nullptr);
    NativePeer peer(domain_);
    ASSERT_TRUE(peer.ready());
    const std::string topic = testsupport::unique_topic_name("NoPart");
    // The writer does have a partition, so an empty list below shows that the setting suppresses
    // it.
    ASSERT_GE(peer.command("writer " + topic + " A"), 0);
    auto s1 = ofStream(takeUntil(reader, [&](auto &a) { return !ofStream(a, topic).empty(); }), topic);
    ASSERT_EQ(s1.size(), 1u);
    EXPECT_TRUE(s1[0].partitions.empty());
    // With partitions on, a writer in B would bring a new record, as in
    // PartitionsAreCountedByExactName. Here the stream is already known and nothing visible
    // changes, so silence is expected.
    ASSERT_GE(peer.command("writer " + topic + " B"), 0);
    EXPECT_TRUE(ofStream(takeUntil(reader, has(1), 1000ms), topic).empty());
}

TEST_F(DdsDiscoveryTest, SubscriptionsAnnounceOutputStreams)
{
    domain_ = testsupport::next_domain_id();
    VOZUVICfgFileDomainRoute *dr = load(participant("p1", domain_));
    ASSERT_NE(dr, nullptr);
    QEL_RoutingServiceConnectionExt *c = connect(VOZUVICfgFileDomainRoute_getFirstAbstractConnection(dr));
    ASSERT_NE(c, nullptr);
    // The output side: its records come from discovered subscriptions, so the peer creates a
    // reader below instead of a writer. inputReader() is of no use here because it returns the
    // other discovery reader.
    QEL_RoutingServiceStreamReaderExt *reader = c->get_output_stream_discovery_reader(c->user_object, &env_);
    ASSERT_NE(reader, nullptr);
    NativePeer peer(domain_);
    ASSERT_TRUE(peer.ready());
    const std::string topic = testsupport::unique_topic_name("Sub");
    const int r = peer.command("reader " + topic + " -");
    ASSERT_GE(r, 0);
    auto s1 = ofStream(takeUntil(reader, [&](auto &a) { return !ofStream(a, topic).empty(); }), topic);
    ASSERT_EQ(s1.size(), 1u);
    EXPECT_FALSE(s1[0].disposed);
    ASSERT_GE(peer.command("delete " + std::to_string(r)), 0);
    auto s2 = ofStream(takeUntil(reader, [&](auto &a) { return !ofStream(a, topic).empty(); }), topic);
    ASSERT_EQ(s2.size(), 1u);
    EXPECT_TRUE(s2[0].disposed);
}

// Writes nothing: creates a writer of a small type in a participant, as another connection's
// stream writer would.
DDS_DataWriter *createWriter(DDS_DomainParticipant *p, const std::string &topicName)
{
    DDS_TypeCodeFactory *f = DDS_TypeCodeFactory_get_instance();
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    DDS_TypeCode *tc = DDS_TypeCodeFactory_create_struct_tc(f, "GroupTest", DDS_FINAL_EXTENSIBILITY, &ex);
    DDS_TypeCode_add_member(tc, "x", DDS_TYPECODE_MEMBER_ID_INVALID, DDS_TypeCodeFactory_get_primitive_tc(f, DDS_TK_LONG), 0, &ex);
    // After registration the topic refers to the type by its name alone, so the local type code
    // can be deleted at once.
    DDS_DomainParticipant_register_typecodeI(p, "GroupTest", tc);
    DDS_TypeCodeFactory_delete_tc(f, tc, &ex);
    DDS_Topic *topic = DDS_DomainParticipant_create_topic(p, topicName.c_str(), "GroupTest", nullptr, nullptr, 0);
    DDS_Publisher *pub = DDS_DomainParticipant_create_publisher(p, nullptr, nullptr, 0);
    // Null if either the topic or the publisher could not be made; the caller asserts on it. The
    // default QoS is used throughout.
    return topic != nullptr && pub != nullptr ? DDS_Publisher_create_datawriter(pub, topic, nullptr, nullptr, 0) : nullptr;
}

TEST_F(DdsDiscoveryTest, ParticipantsOfTheSameGroupIgnoreEachOther)
{
    struct Case {
        const char *group;
        // Participants sharing an ordinary group name ignore each other, which keeps a service
        // from discovering its own endpoints through a second connection. The second name is a
        // special value that switches this off, so there the other connection's writer must show
        // up.
        bool discovered;
    } cases[] = {{"SameGroup", false}, {"qel.routingservice.group_name.ignore", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.group);
        domain_ = testsupport::next_domain_id();
        // Both participants are in the same domain and get the same group name below, so the group
        // is the only thing that changes between the two cases.
        VOZUVICfgFileDomainRoute *dr = load(participant("p1", domain_) + participant("p2", domain_));
        ASSERT_NE(dr, nullptr);
        VOZUVICfgFileAbstractConnection *p1 = VOZUVICfgFileDomainRoute_getFirstAbstractConnection(dr);
        QEL_RoutingServiceConnectionExt *a = connect(p1, c.group);
        QEL_RoutingServiceConnectionExt *b = connect(VOZUVICfgFileDomainRoute_getNextAbstractConnection(p1), c.group);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        QEL_RoutingServiceStreamReaderExt *reader = a->get_input_stream_discovery_reader(a->user_object, &env_);
        // Let the participants meet before the endpoints appear.
        std::this_thread::sleep_for(500ms);
        const std::string other = testsupport::unique_topic_name("Other");
        const std::string own = testsupport::unique_topic_name("Own");
        ASSERT_NE(createWriter(VOZUVIDdsConnection_getParticipant(VOZUVIDdsConnection_fromTable(b)), other), nullptr);
        // A connection never discovers its own endpoints.
        ASSERT_NE(createWriter(VOZUVIDdsConnection_getParticipant(VOZUVIDdsConnection_fromTable(a)), own), nullptr);
        // The timeout has two meanings. Where discovery is expected, 60 seconds is an upper bound
        // and the wait ends as soon as the topic appears. Where it is not, the full 1.5 seconds
        // are spent listening for a record that must not come.
        auto seen = takeUntil(reader, [&](auto &x) { return !ofStream(x, other).empty(); }, c.discovered ? 60000ms : 1500ms);
        EXPECT_EQ(!ofStream(seen, other).empty(), c.discovered);
        EXPECT_TRUE(ofStream(seen, own).empty());
        for (auto *conn : connections_) {
            // Both connections are deleted before the next round loads a new configuration.
            // Clearing the list afterwards keeps TearDown from deleting them again.
            plugin_->delete_connection(plugin_->user_object, conn, &env_);
        }
        connections_.clear();
    }
}


// A peer that announces ever new type names does not grow the connection's type table: a type
// is dropped once no discovered endpoint uses it, after the records naming it were returned. A
// type the connection pinned (a stream of its own uses it) stays.
TEST_F(DdsDiscoveryTest, TypesNoDiscoveredEndpointUsesAnyMoreAreDropped)
{
    domain_ = testsupport::next_domain_id();
    VOZUVICfgFileDomainRoute *dr = load(participant("p1", domain_));
    ASSERT_NE(dr, nullptr);
    QEL_RoutingServiceConnectionExt *c = connect(VOZUVICfgFileDomainRoute_getFirstAbstractConnection(dr));
    ASSERT_NE(c, nullptr);
    QEL_RoutingServiceStreamReaderExt *reader = c->get_input_stream_discovery_reader(c->user_object, &env_);
    ASSERT_NE(reader, nullptr);
    // Reaches into the connection's internal state, because the size of the type table cannot be
    // seen through the plug-in table.
    VOZUVIDdsDiscovery *discovery = &VOZUVIDdsConnection_fromTable(c)->discovery;
    // The process id keeps the names apart from those of other test processes. For process 4711
    // the types are Churn4711::T0 to Churn4711::T11, plus Churn4711::TPinned, which begins with
    // the same prefix and is therefore counted too.
    const std::string prefix = "Churn" + std::to_string(getpid()) + "::T";
    auto typesOfPeer = [&] {
        // Discovery may change the table from another thread, so it is read under its mutex.
        std::lock_guard<std::mutex> guard(discovery->typesMutex);
        size_t n = 0;
        for (const auto &entry : discovery->types) {
            n += entry.first.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return n;
    };

    DDS_TypeCodeFactory *f = DDS_TypeCodeFactory_get_instance();
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    const std::string pinned = prefix + "Pinned";
    DDS_TypeCode *pinnedType = DDS_TypeCodeFactory_create_struct_tc(f, pinned.c_str(), DDS_FINAL_EXTENSIBILITY, &ex);
    DDS_TypeCode_add_member(pinnedType, "x", DDS_TYPECODE_MEMBER_ID_INVALID,
                            DDS_TypeCodeFactory_get_primitive_tc(f, DDS_TK_LONG), 0, &ex);
    // Pinned before the peer exists, so the entry is already there when the peer announces a
    // writer of the same type.
    ASSERT_NE(VOZUVIDdsDiscovery_assertPinnedType(discovery, pinned.c_str(), pinnedType), nullptr);

    // The peer: one writer per type name, plus one more writer of the pinned type.
    DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DomainParticipantFactory_get_default_participant_qos(factory, &qos);
    // Made directly through the factory and not through the adapter, so it lacks the group name
    // the adapter sets and is not ignored as a member of the same group.
    DDS_DomainParticipant *peer = DDS_DomainParticipantFactory_create_participant(factory, domain_, &qos, nullptr, 0);
    DDS_DomainParticipantQos_finalize(&qos);
    ASSERT_NE(peer, nullptr);
    const int kTypes = 12;
    const std::string topicPrefix = testsupport::unique_topic_name("Churn");
    std::vector<std::string> topics;
    // Runs to kTypes inclusive: indexes 0 to 11 get a type of their own and index 12 uses the
    // pinned one, which makes 13 writers on 13 topics.
    for (int i = 0; i <= kTypes; ++i) {
        const std::string typeName = i < kTypes ? prefix + std::to_string(i) : pinned;
        DDS_TypeCode *tc = DDS_TypeCodeFactory_create_struct_tc(f, typeName.c_str(), DDS_FINAL_EXTENSIBILITY, &ex);
        DDS_TypeCode_add_member(tc, "x", DDS_TYPECODE_MEMBER_ID_INVALID, DDS_TypeCodeFactory_get_primitive_tc(f, DDS_TK_LONG),
                                0, &ex);
        DDS_DomainParticipant_register_typecodeI(peer, typeName.c_str(), tc);
        DDS_TypeCodeFactory_delete_tc(f, tc, &ex);
        topics.push_back(topicPrefix + "_" + std::to_string(i));
        DDS_Topic *topic = DDS_DomainParticipant_create_topic(peer, topics.back().c_str(), typeName.c_str(), nullptr, nullptr, 0);
        ASSERT_NE(topic, nullptr);
        ASSERT_NE(DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(peer), topic, nullptr,
                                                  nullptr, 0),
                  nullptr);
    }
    auto countOf = [&](const std::vector<Announcement> &all, bool disposed) {
        size_t n = 0;
        for (const auto &a : all) {
            // The two conditions are joined before the ternary applies, so a record counts only
            // when it belongs to this test's topics and has the requested disposed state.
            n += a.stream.rfind(topicPrefix, 0) == 0 && a.disposed == disposed ? 1 : 0;
        }
        return n;
    };
    auto announced = takeUntil(reader, [&](auto &a) { return countOf(a, false) >= topics.size(); });
    ASSERT_EQ(countOf(announced, false), topics.size());
    // 12 types of the peer plus the pinned one, so 13 entries. The pinned type appears once
    // although both the connection and a discovered writer use it.
    EXPECT_EQ(typesOfPeer(), (size_t)kTypes + 1);

    // Contained entities have to go first, because a participant that still has any cannot be
    // deleted.
    DDS_DomainParticipant_delete_contained_entities(peer);
    DDS_DomainParticipantFactory_delete_participant(factory, peer);
    auto disposed = takeUntil(reader, [&](auto &a) { return countOf(a, true) >= topics.size(); });
    ASSERT_EQ(countOf(disposed, true), topics.size());
    // takeUntil has already returned the loan of the last batch, so nothing holds on to the type
    // names any more and the 12 unpinned entries are gone.
    EXPECT_EQ(typesOfPeer(), 1u);
    {
        std::lock_guard<std::mutex> guard(discovery->typesMutex);
        // Checks by name that the one entry left is the pinned type, since the count alone would
        // also accept any of the others.
        EXPECT_EQ(discovery->types.count(pinned), 1u);
    }
    // The type code handed over for pinning is still the test's to delete, and that happens after
    // the last look at the table.
    DDS_TypeCodeFactory_delete_tc(f, pinnedType, &ex);
}

}  // namespace
