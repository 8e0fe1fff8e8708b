// Command dispatch, configuration get and save, and the support functions, driven through the
// engine's in-process command functions (the same dispatch that remote requests go through).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ServiceAdminSupport.h"
#include "ServiceCommonPlugin.h"
#include "engine_test_support.h"
#include "testsupport/testsupport.h"
#include "vesk/dlog/dlog.h"
#include "vesk/rr/request_reply.h"
#include "vesk/xml/qos.h"
#include "vozuvi/remoteConfig/remote_config_server.h"
#include "vozuvi/remoteConfig/admin_client.h"
#include "vozuvi/remoteConfig/admin_support.h"
#include "vozuvi/remoteConfig/remote_service.h"
#include "vozuvi/service/service.h"
#include "vozuvi/serviceLib/routing_service_admin.h"

namespace {

using engine_test::Property;

// What one command gave back, copied out of the reply so that it stays readable after the reply
// was returned or rewound. `ok` is the return value of the executing function and `retcode` the
// reply's own field. run() leaves `retcode` at -1 when no reply came, so a missing reply passes
// neither for success (0) nor for an error reply (1).
struct Outcome {
    bool ok;
    int retcode;
    std::string body;
};

// A request as a remote client would fill it (strings owned by the caller).
struct Request {
    // The record handed to the engine points into the three strings below it and owns no memory
    // itself. A Request therefore has to stay where it was built: a copy of it would still point
    // into the strings of the first one. The helpers take it by reference, and a temporary in a
    // call lives until the call returns.
    QEL_Service_Admin_CommandRequest value{};
    std::string resource;
    std::string body;
    std::string octets;
    Request(int action, std::string resourceId, std::string stringBody = "", std::string octetBody = "")
        : resource(std::move(resourceId)), body(std::move(stringBody)), octets(std::move(octetBody))
    {
        // Starts from a request without any pointers and with an empty octet body. Fields the
        // constructor does not set stay that way: application_name is null until a test that sends
        // over DDS lends it a name.
        std::memset(&value, 0, sizeof value);
        // As the wire delivers it: any 32-bit value, also one outside the enumeration.
        std::memcpy(&value.action, &action, sizeof value.action);
        // An empty std::string still gives a pointer to its terminator, so a request built without
        // a text body carries "" and not a null pointer.
        value.resource_identifier = resource.data();
        value.string_body = body.data();
        if (!octets.empty()) {
            DDS_OctetSeq_loan_contiguous(&value.octet_body, reinterpret_cast<DDS_Octet *>(octets.data()),
                                         static_cast<DDS_Long>(octets.size()), static_cast<DDS_Long>(octets.size()));
        }
    }
    // The body of the destructor runs before the members are destroyed, so the loan ends while
    // `octets` still holds the bytes. `octets` must not become empty or be reassigned in between,
    // or the unloan would no longer match the loan made in the constructor.
    ~Request()
    {
        if (!octets.empty()) {
            DDS_OctetSeq_unloan(&value.octet_body);
        }
    }
};

// mkdtemp writes the unique name over the six X characters, which is why the pattern is a local
// array and not a pointer to a literal. A directory it makes is new, empty and open to its owner
// alone, so the tests can compare a complete listing of it with what they expect. Removing it is
// left to the test.
std::string tempDir()
{
    char pattern[] = "/tmp/vozuvi_admin_XXXXXX";
    const char *dir = mkdtemp(pattern);
    return dir != nullptr ? dir : "/tmp";
}

// Reads the whole file. A file that cannot be opened gives an empty string, so a comparison with
// expected content also fails when the file is gone.
std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Lists a directory without "." and "..", but with other hidden names, so a leftover temporary
// file shows up even if its name starts with a dot. The names come in the order readdir gives
// them, unsorted: the tests compare lists of one name, or just the number of names. A directory
// that cannot be opened gives an empty list.
std::vector<std::string> listDir(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                names.push_back(e->d_name);
            }
        }
        closedir(d);
    }
    return names;
}

// Builds the document most tests load: service "svc" with domain route "dr1" and its participant
// "p1" on domain 0. The resource paths and expected texts in the tests rely on these names. An
// empty `administration` leaves the element out altogether instead of writing an empty one, which
// matters to the tests of a service without administration. `extra` goes after the service but
// inside the root element, for further services.
std::string configuration(const std::string &administration, const std::string &extra = "")
{
    const std::string element =
        administration.empty() ? "" : "<administration>" + administration + "</administration>";
    return "<dds><routing_service name=\"svc\">" + element +
           "<domain_route name=\"dr1\"><participant name=\"p1\"><domain_id>0</domain_id>"
           "</participant></domain_route></routing_service>" +
           extra + "</dds>";
}

// Holds one service per test and offers two ways to give it a command: run() goes through the
// exported function, as an embedding program would, and runRemote() goes through the remote
// service with the remote rules on. Comparing the two shows which limits hold for remote commands
// alone. Tests that need another kind of construction assign `service` themselves, and TearDown()
// still deletes it.
class RemoteAdminTest : public ::testing::Test {
protected:
    // Loads the document but does not start the service, which is enough for commands to be
    // answered. The property is read here, so a test that wants the administration enabled or a
    // domain set changes `property.value` before the call. ASSERT_NE needs a function returning
    // void, and when it fails it leaves this function, not the test that called it.
    void create(const std::string &xml, bool remoteTrim = false)
    {
        (void)remoteTrim;
        property.set_configuration(xml);
        property.value.dont_start_service = DDS_BOOLEAN_TRUE;
        service = QEL_RoutingService_new(&property.value);
        ASSERT_NE(service, nullptr);
    }
    // A test that deletes the service early sets `service` to null, so that it is not deleted a
    // second time here. The delete function then gets a null pointer, as it also does when a test
    // made no service.
    void TearDown() override { QEL_RoutingService_delete(service); }

    // Goes from the public handle to the engine object behind it. The pointer is looked up anew at
    // each use and not stored in the fixture, because a test may delete the service and make
    // another one.
    VOZUVIRemoteService *remote() { return VOZUVIService_fromHandle(service)->remoteService; }

    // In-process execution through the exported function.
    Outcome run(const Request &request)
    {
        // Starts as null so that a command that gave no reply can be told from one whose reply
        // reports an error.
        QEL_Service_Admin_CommandReply *reply = nullptr;
        const bool ok = QEL_RoutingService_execute_command(service, &reply, &request.value) != 0;
        Outcome outcome{ok, -1, ""};
        // The text is copied before the reply goes back, since it belongs to the service. Giving
        // it back is not optional: while a reply is held, a second command on the same thread is
        // refused, so one forgotten return would make the next run() fail.
        if (reply != nullptr) {
            outcome.retcode = reply->retcode;
            outcome.body = reply->string_body != nullptr ? reply->string_body : "";
            EXPECT_TRUE(QEL_RoutingService_return_reply(service, reply));
        }
        return outcome;
    }

    // Execution as the administration thread does it (remote rules, its own reply).
    Outcome runRemote(const Request &request, bool *handled = nullptr)
    {
        // This reply comes from the remote service and is not allocated for the command. That is
        // why it is rewound afterwards and neither returned nor freed.
        QEL_Service_Admin_CommandReply *reply = VOZUVIRemoteService_getAdminReply(remote());
        DDS_Boolean wasHandled = DDS_BOOLEAN_FALSE;
        const bool ok = VOZUVIRemoteService_execute(remote(), DDS_BOOLEAN_TRUE, reply, &wasHandled, &request.value);
        // Takes the return code and the text out of the reply before the rewind, which makes the
        // reply ready for another command.
        Outcome outcome{ok, reply->retcode, reply->string_body != nullptr ? reply->string_body : ""};
        VOZUVIRemoteService_rewindReply(remote(), reply);
        if (handled != nullptr) {
            *handled = wasHandled != 0;
        }
        return outcome;
    }

    Property property;
    // Null until create() or the test itself makes a service.
    QEL_RoutingService *service = nullptr;
};

// The actions as plain integers, so that the case tables can hold them next to 7, a value that the
// service answers with "unknown command action".
constexpr int CREATE = QEL_Service_Admin_CREATE_ACTION;
constexpr int GET = QEL_Service_Admin_GET_ACTION;
constexpr int UPDATE = QEL_Service_Admin_UPDATE_ACTION;
constexpr int DELETE = QEL_Service_Admin_DELETE_ACTION;

// Sends a table of requests to one loaded service and checks the return code and a piece of the
// text. The rows that succeed read the configuration or announce the service, and the others are
// refused, so no row changes what a later one finds and rows can be added or moved freely.
TEST_F(RemoteAdminTest, DispatchTable)
{
    create(configuration(""));
    struct Case {
        int action;
        const char *resource;
        const char *octets;
        int retcode;
        const char *body;  // expected substring ("" for an empty body)
    };
    // Several rows differ in one detail to tell neighbouring errors apart. "state" is a known
    // resource that cannot be read here, while "statee" is unknown and earns a suggestion.
    // "routing_service" is close enough to a valid top-level name to get a hint, "foo" is not. The
    // two "frobnicate" rows show that both resource forms end in the same error, and the two that
    // announce show the same for success.
    const Case cases[] = {
        {GET, "", "", 0, "<routing_service name=\"svc\""},
        {GET, "/routing_services/svc", "", 0, "<domain_route name=\"dr1\""},
        {GET, "/routing_services/svc/config", "", 0, "<routing_service name=\"svc\""},
        {GET, "/routing_services/svc/state", "", 1, "unsupported resource"},
        {GET, "/routing_service/x", "", 1, "Found closest valid resource=routing_services"},
        {GET, "/foo/x", "", 1, "unknown or unsupported top-level resource=foo"},
        {GET, "/routing_services/svc/statee", "", 1, "unknown resource=statee. Did you mean 'state'?"},
        {7, "/routing_services/svc", "", 1, "unknown command action=7"},
        {UPDATE, "/routing_services/svc:frobnicate", "", 1, "unsupported custom method with name=frobnicate"},
        {UPDATE, "svc", "resource://frobnicate", 1, "unsupported custom method with name=frobnicate"},
        {UPDATE, "/routing_services/svc:announce", "", 0, "announce"},
        {UPDATE, "", "resource://announce", 0, "announce"},
        {UPDATE, "/routing_services/svc:save", "", 1, "save path not configured"},
        {UPDATE, "/routing_services/svc/domain_routes/dr1:announce", "", 1, "unsupported resource"},
        {UPDATE, "/routing_services/svc/domain_routes/dr1/connections/p1:add_peer", "", 1, "add peer in participant"},
        {UPDATE, "/routing_services/svc/domain_routes/nope:announce", "", 1, "find XML entity"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.resource) + " action " + std::to_string(c.action));
        // The temporary Request lives to the end of this statement, so its strings are valid for
        // the whole command.
        const Outcome outcome = run(Request(c.action, c.resource, "", c.octets));
        EXPECT_EQ(outcome.retcode, c.retcode) << outcome.body;
        EXPECT_NE(outcome.body.find(c.body), std::string::npos) << outcome.body;
    }
}

// A request for another kind of service is not an error: it comes back unhandled, with return code
// 0 and no text. That differs from "/foo/x" in the dispatch table, which belongs to no known kind
// and gets return code 1 with an explanation.
TEST_F(RemoteAdminTest, AnotherServiceKindIsNotHandledAndGetsNoText)
{
    create(configuration(""));
    // Starts as true, so that the false checked below must have been set by the command.
    bool handled = true;
    run(Request(UPDATE, "/routing_services/svc:announce"));
    const Outcome outcome = runRemote(Request(GET, "/recording_services/r1"), &handled);
    EXPECT_FALSE(handled);
    EXPECT_EQ(outcome.retcode, 0);
    EXPECT_EQ(outcome.body, "");
    // The unhandled request must not spoil what follows: the next one, for this kind of service,
    // is handled as usual.
    runRemote(Request(GET, "/routing_services/svc"), &handled);
    EXPECT_TRUE(handled);
}

// Unloading removes the configuration but keeps the service object, which goes on taking commands.
// The test deletes the configuration, checks that reading it now fails, and loads another document
// into the same object.
TEST_F(RemoteAdminTest, UnloadThenLoadAgain)
{
    create(configuration(""));
    // Name form: the octet body selects the sub-resource.
    Outcome outcome = run(Request(DELETE, "svc", "", "resource://config"));
    EXPECT_EQ(outcome.retcode, 0) << outcome.body;
    EXPECT_EQ(outcome.body, "entity deleted OK");
    // Reading an unloaded service is an error with its own text, not an empty document. The
    // exported getter says the same by returning null.
    outcome = run(Request(GET, ""));
    EXPECT_EQ(outcome.retcode, 1);
    EXPECT_NE(outcome.body.find("service is unloaded"), std::string::npos) << outcome.body;
    EXPECT_EQ(QEL_RoutingService_get_configuration(service), nullptr);

    // A quoted XML document in a "str://" body; the quotes go, the attribute quotes stay.
    const std::string xml = "<dds><routing_service name=\"rs2\"><domain_route name=\"other\"/></routing_service></dds>";
    outcome = run(Request(CREATE, "/routing_services/rs2/config", "str://\"" + xml + "\""));
    EXPECT_EQ(outcome.retcode, 0) << outcome.body;
    EXPECT_EQ(outcome.body, "entity created OK");
    // The getter hands out a string that the caller must release with
    // QEL_RoutingService_free_string. It is checked for null first, because building a std::string
    // from a null pointer is undefined.
    char *text = QEL_RoutingService_get_configuration(service);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find("<domain_route name=\"other\""), std::string::npos) << text;
    QEL_RoutingService_free_string(text);
    // The load text is not kept by the service.
    EXPECT_EQ(VOZUVIService_fromHandle(service)->property.cfg_strings, nullptr);
}

// Unloading a running service stops it, and loading a configuration again starts it without a
// further command. The loads in the other tests concern services made with dont_start_service.
TEST_F(RemoteAdminTest, ServiceThatRanStartsAgainAfterUnloadAndLoad)
{
    // Does not use create(), which would set dont_start_service. The start is asked for explicitly
    // below.
    property.set_configuration("<dds><routing_service name=\"svc\"/></dds>");
    service = QEL_RoutingService_new(&property.value);
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(QEL_RoutingService_start(service));
    // The same engine object is used before and after the unload and the load; neither of them
    // replaces it.
    VOZUVIService *engine = VOZUVIService_fromHandle(service);
    EXPECT_EQ(run(Request(DELETE, "/routing_services/svc/config")).retcode, 0);
    EXPECT_FALSE(VOZUVIService_isStarted(engine));
    const Outcome outcome = run(Request(CREATE, "/routing_services/svc/config",
                                        "<dds><routing_service name=\"svc\"/></dds>"));
    EXPECT_EQ(outcome.retcode, 0) << outcome.body;
    EXPECT_TRUE(VOZUVIService_isStarted(engine));
}

// Checks replies on both sides of the 4096 byte reply buffer that the configuration asks for, with
// trimming on. The second service in the document must not appear in the reply, as it was not the
// one loaded.
TEST_F(RemoteAdminTest, GetShowsOnlyTheLoadedServiceAndLongRepliesTwiceWhenTrimming)
{
    std::string routes;
    // The 200 routes make the reply outgrow the buffer by a wide margin. An element takes 46
    // characters plus its number, so the routes come to 200 * 46 + 490 = 9690 characters in the
    // document.
    for (int i = 0; i < 200; ++i) {
        routes += "<domain_route name=\"route_with_a_long_name_" + std::to_string(i) + "\"/>";
    }
    create("<dds><routing_service name=\"svc\"><administration><memory_management>"
           "<sample_buffer_min_size>4096</sample_buffer_min_size><sample_buffer_trim_to_size>true"
           "</sample_buffer_trim_to_size></memory_management></administration>" +
           routes + "</routing_service><routing_service name=\"other\"/></dds>");
    // The second round repeats the long and the short reply after the buffer has been through
    // both, so it also covers growing again after trimming.
    for (int round = 0; round < 2; ++round) {
        const Outcome outcome = run(Request(GET, ""));
        ASSERT_EQ(outcome.retcode, 0) << outcome.body;
        EXPECT_GT(outcome.body.size(), 4096u);
        // rfind with position 0 looks at the start of the text and nowhere else, so this reads as
        // "begins with". The same idiom is used in the tests below.
        EXPECT_EQ(outcome.body.rfind("<?xml version=\"1.0\"?>", 0), 0u);
        EXPECT_NE(outcome.body.find("route_with_a_long_name_199"), std::string::npos);
        EXPECT_EQ(outcome.body.find("name=\"other\""), std::string::npos);
        // A short reply afterwards comes from the preallocated buffer, without old text.
        const Outcome announce = run(Request(UPDATE, "/routing_services/svc:announce"));
        EXPECT_EQ(announce.body, "announce");
    }
}

// Saves over an existing file and then proves that the result is complete by starting a second
// service from it. The service named "default" is left out of the saved text, while another
// service that is in the document but not loaded is kept.
TEST_F(RemoteAdminTest, SaveReplacesTheFileSkipsDefaultAndReloads)
{
    const std::string dir = tempDir();
    const std::string path = dir + "/saved.xml";
    { std::ofstream(path) << "old content"; }
    create(configuration("<save_path>file://" + path + "</save_path>",
                         "<routing_service name=\"default\"/><routing_service name=\"kept\"/>"));
    // The resource is empty and the octet body names the method, the counterpart of
    // "/routing_services/svc:save" in the other save tests.
    const Outcome outcome = run(Request(UPDATE, "", "", "resource://save"));
    ASSERT_EQ(outcome.retcode, 0) << outcome.body;
    const std::string saved = readFile(path);
    EXPECT_EQ(saved.rfind("<?xml version=\"1.0\"?>", 0), 0u);
    EXPECT_NE(saved.find("name=\"kept\""), std::string::npos);
    EXPECT_EQ(saved.find("name=\"default\""), std::string::npos);
    // The directory was new, so one name in it means that the save left nothing else beside the
    // file.
    EXPECT_EQ(listDir(dir), std::vector<std::string>{"saved.xml"});

    // A second service loads the saved file.
    Property second("svc");
    // The configuration strings are taken out, so that the saved file is the one source the second
    // service can load from.
    second.value.cfg_strings = nullptr;
    second.value.cfg_strings_count = 0;
    second.value.cfg_file = strdup(path.c_str());
    second.value.dont_start_service = DDS_BOOLEAN_TRUE;
    QEL_RoutingService *reloaded = QEL_RoutingService_new(&second.value);
    ASSERT_NE(reloaded, nullptr);
    char *text = QEL_RoutingService_get_configuration(reloaded);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find("<domain_route name=\"dr1\""), std::string::npos);
    QEL_RoutingService_free_string(text);
    // The fixture deletes only the service in its own field, so this second one has to be deleted
    // here.
    QEL_RoutingService_delete(reloaded);
    unlink(path.c_str());
    rmdir(dir.c_str());
}

// A save replaces the file the save path leads to: a symbolic link (absolute, relative, or to a
// file not made yet) stays a link and its target gets the text; the replaced file's mode, and its
// owner where the process may give it, carry over; no temporary file stays behind.
TEST_F(RemoteAdminTest, SaveWritesThroughLinksAndKeepsModeAndOwner)
{
    // `link` selects how the save path reaches the file: null for the file itself, "abs" for a
    // link with an absolute destination, and "rel" for one with a relative destination. `mode` has
    // a meaning only when the file exists before the save.
    struct Case {
        const char *name;
        const char *link;  // the save path's link to "real/saved.xml"; null: the save path is the file
        bool existing;     // the file exists before the save
        mode_t mode;
    };
    // The modes are chosen so that a newly created file would not get them by accident. With a
    // umask of 022 a new file gets 0666 & ~022 = 0644, so 0640, 0664 and 0604 can only be there if
    // the save carried them over.
    const Case cases[] = {
        {"plain file", nullptr, true, 0640},
        {"group-writable file", nullptr, true, 0664},
        {"absolute link", "abs", true, 0644},
        {"relative link", "rel", true, 0604},
        {"link to a file not made yet", "rel", false, 0},
    };
    // An ordinary user cannot give a file to someone else, so the owner is tested just when the
    // test runs as root. The ids 4321 and 4322 need no matching account, since chown takes any
    // number.
    const bool root = geteuid() == 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = tempDir();
        const std::string real = dir + "/real";
        ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
        const std::string file = real + "/saved.xml";
        if (c.existing) {
            { std::ofstream(file) << "old content"; }
            // The mode is set on the finished file, because the umask would cut the bits asked for
            // when creating it: with 022, a file could not be created with 0664.
            ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
            if (root) {
                ASSERT_EQ(chown(file.c_str(), 4321, 4322), 0);
            }
        }
        std::string savePath = file;
        if (c.link != nullptr) {
            savePath = dir + "/link.xml";
            // A relative destination is resolved from the directory that holds the link, not from
            // the working directory. "real/saved.xml" in dir/link.xml therefore means
            // dir/real/saved.xml, and a save that reads the link has to put the two together in
            // the same way.
            const std::string destination = std::string(c.link) == "abs" ? file : "real/saved.xml";
            ASSERT_EQ(symlink(destination.c_str(), savePath.c_str()), 0);
        }
        // Makes a new service for each case, since the save path is part of the configuration. The
        // loop deletes it again before the next round.
        create(configuration("<save_path>" + savePath + "</save_path>"));
        const Outcome outcome = run(Request(UPDATE, "/routing_services/svc:save"));
        EXPECT_EQ(outcome.retcode, 0) << outcome.body;
        EXPECT_EQ(readFile(file).rfind("<?xml version=\"1.0\"?>", 0), 0u);
        struct stat st{};
        // lstat does not follow links, so S_ISREG proves that a regular file stands at the
        // destination and not another link.
        ASSERT_EQ(lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        if (c.existing) {
            // The mask 07777 drops the bits for the file type and keeps the permission bits with
            // setuid, setgid and sticky.
            EXPECT_EQ(st.st_mode & 07777, c.mode);
            if (root) {
                EXPECT_EQ(st.st_uid, 4321u);
                EXPECT_EQ(st.st_gid, 4322u);
            }
        } else {
            // The umask can be read only by setting it, hence the two calls: the first sets 0 and
            // returns the old value, the second puts it back. There is no earlier file to take a
            // mode from, so the expected one is that of an ordinary new file.
            const mode_t mask = umask(0);
            umask(mask);
            EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
        }
        if (c.link != nullptr) {
            // Looks at the save path itself, again without following it. If the save had renamed
            // its temporary file over the link, a regular file would be found here.
            ASSERT_EQ(lstat(savePath.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            // The two names are the link and the directory "real". A temporary file made beside
            // the link would be a third.
            EXPECT_EQ(listDir(dir).size(), 2u);
        }
        // The same check beside the real file, the other place where a temporary file could have
        // stayed.
        EXPECT_EQ(listDir(real), std::vector<std::string>{"saved.xml"});
        // create() overwrites the field in the next round, so the service has to go now. The null
        // keeps TearDown() from deleting the last one twice.
        QEL_RoutingService_delete(service);
        service = nullptr;
        // Without a link both paths are the same file, and the second unlink merely finds nothing
        // left.
        unlink(savePath.c_str());
        unlink(file.c_str());
        rmdir(real.c_str());
        rmdir(dir.c_str());
    }
}

// The save gets as far as writing its temporary file and fails in the last step, so this covers
// the cleanup of a file that already exists. The failing test after this one stops earlier, where
// no temporary file can be made.
TEST_F(RemoteAdminTest, SaveOverADirectoryFailsAndLeavesNoTemporaryFile)
{
    // The rename over a directory fails after the temporary file was written.
    const std::string dir = tempDir();
    const std::string target = dir + "/target";
    mkdir(target.c_str(), 0700);
    { std::ofstream(target + "/kept") << "old content"; }
    // A directory stands where the file should go. Renaming a regular file over a directory is
    // refused by the system, whatever the rights of the user, so this test also works as root.
    create(configuration("<save_path>" + target + "</save_path>"));
    const Outcome outcome = run(Request(UPDATE, "/routing_services/svc:save"));
    EXPECT_EQ(outcome.retcode, 1);
    // The text names the rename, which shows that the save failed in that step and not while it
    // was creating or writing the file.
    EXPECT_NE(outcome.body.find("rename file with name="), std::string::npos) << outcome.body;
    EXPECT_EQ(readFile(target + "/kept"), "old content");
    // Had the temporary file been left, it would stand beside the target and be listed here.
    EXPECT_EQ(listDir(dir), std::vector<std::string>{"target"});
    unlink((target + "/kept").c_str());
    rmdir(target.c_str());
    rmdir(dir.c_str());
}

// The old file is itself writable, and just its directory is closed. A save that wrote into the
// file in place would succeed here and change it, so the test also holds the save to going through
// a new file.
TEST_F(RemoteAdminTest, FailingSaveKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    // Root may create files in a directory of mode 0500, so the save would succeed and the test
    // would show nothing.
    if (geteuid() == 0) {
        GTEST_SKIP() << "directory permissions do not bind root";
    }
    const std::string dir = tempDir();
    const std::string path = dir + "/saved.xml";
    { std::ofstream(path) << "old content"; }
    create(configuration("<save_path>" + path + "</save_path>"));
    chmod(dir.c_str(), 0500);  // no new file can be made beside the target
    const Outcome outcome = run(Request(UPDATE, "/routing_services/svc:save"));
    // Opens the directory again right after the command. Removing the file needs write permission
    // on the directory, so without this the cleanup at the end would fail.
    chmod(dir.c_str(), 0700);
    EXPECT_EQ(outcome.retcode, 1);
    EXPECT_NE(outcome.body.find("save configuration"), std::string::npos) << outcome.body;
    EXPECT_EQ(readFile(path), "old content");
    EXPECT_EQ(listDir(dir), std::vector<std::string>{"saved.xml"});
    unlink(path.c_str());
    rmdir(dir.c_str());
}

// Remote loads may not name files when no file directory is configured, nor change the
// administration settings. The bodies go through runRemote(), since these rules belong to remote
// commands.
TEST_F(RemoteAdminTest, RemoteCommandsRefuseFilePathsAndAdministrationChanges)
{
    create(configuration("<save_path>/tmp/never_written.xml</save_path>"));
    // `body` is a std::string because one of the texts is put together at run time. The file path
    // is refused both bare and with its scheme. The last document differs from the loaded one in
    // nothing but the save path, which is enough for a refusal.
    struct Case {
        std::string body;
        const char *error;
    };
    const Case cases[] = {
        {"/etc/passwd", "file paths are not accepted in remote commands"},
        {"file:///etc/passwd", "file paths are not accepted in remote commands"},
        {"str://" + configuration("<save_path>/tmp/elsewhere.xml</save_path>"),
         "administration settings cannot be changed remotely"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        const Outcome outcome = runRemote(Request(CREATE, "/routing_services/svc/config", c.body));
        EXPECT_EQ(outcome.retcode, 1);
        EXPECT_NE(outcome.body.find(c.error), std::string::npos) << outcome.body;
    }
    // The same administration is accepted; the configuration is still the loaded one before.
    const Outcome same =
        runRemote(Request(CREATE, "/routing_services/svc/config",
                          "str://" + configuration("<save_path>/tmp/never_written.xml</save_path>")));
    EXPECT_EQ(same.retcode, 0) << same.body;
}

// An error reply says what went wrong in the user's words: one line per error the command
// logged, without the function that logged it and without the failure templates' "!" (an
// operation that failed reads "failed to ...").
TEST_F(RemoteAdminTest, ErrorRepliesSayWhatWentWrongInTheUsersWords)
{
    create(configuration(""));
    // `firstLine` is compared as a whole and not searched for, so that a prefix in front of the
    // message would be noticed.
    struct Case {
        int action;
        const char *resource;
        std::string body;
        const char *firstLine;
    };
    const Case cases[] = {
        {UPDATE, "/routing_services/svc/domain_routes/nope:announce", "",
         "failed to find XML entity svc::nope"},
        // An entity that does not exist, updated without a text body (as the shell sends a state
        // to an entity's own resource): the missing entity is named, not an empty file path.
        {UPDATE, "svc::nope", "", "failed to find entity with name=nope"},
        {GET, "/routing_services/svc/statee", "", "unknown resource=statee. Did you mean 'state'?"},
        {GET, "/foo/x", "", "unknown or unsupported top-level resource=foo"},
        {7, "/routing_services/svc", "", "unknown command action=7"},
        {UPDATE, "/routing_services/svc:save", "", "save path not configured"},
        {CREATE, "/routing_services/svc/config", "/etc/passwd", "file paths are not accepted in remote commands"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.resource);
        const Outcome outcome = runRemote(Request(c.action, c.resource, c.body));
        EXPECT_EQ(outcome.retcode, 1);
        std::istringstream lines(outcome.body);
        std::string line;
        // The first line is read before the loop because it has its own exact check. The do-while
        // then puts it through the general checks as well, along with the lines that follow.
        ASSERT_TRUE(std::getline(lines, line)) << outcome.body;
        EXPECT_EQ(line, c.firstLine) << outcome.body;
        do {
            EXPECT_FALSE(line.empty()) << outcome.body;
            EXPECT_NE(line.front(), '!') << outcome.body;
            // No function name in front ("resolvePath:unknown resource=...").
            const size_t colon = line.find(':');
            // Takes the part before the first colon as a possible function name, which would
            // contain neither a space nor "=". "resolvePath:unknown resource=x" gives
            // "resolvePath" and fails. "failed to find XML entity svc::nope" gives "failed to find
            // XML entity svc", which has spaces, and passes. A line without a colon passes too.
            const std::string head = line.substr(0, colon);
            EXPECT_TRUE(colon == std::string::npos || head.find_first_of(" =") != std::string::npos) << line;
        } while (std::getline(lines, line));
    }
}

// Covers the life of an in-process reply: its text stays as it was until it is returned, it can be
// returned once, and commands from two threads do not mix their texts.
TEST_F(RemoteAdminTest, InProcessReplyIsHeldUntilReturned)
{
    create(configuration(""));
    const Request get(GET, "");
    QEL_Service_Admin_CommandReply *reply = nullptr;
    ASSERT_TRUE(QEL_RoutingService_execute_command(service, &reply, &get.value));
    // Keeps a copy of the text, to show after the refused command that the held reply was not
    // written over.
    const std::string first = reply->string_body;
    // A second command on this thread before returning the reply is refused, not deadlocked.
    QEL_Service_Admin_CommandReply *second = nullptr;
    EXPECT_FALSE(QEL_RoutingService_execute_command(service, &second, &get.value));
    EXPECT_EQ(std::string(reply->string_body), first);
    EXPECT_TRUE(QEL_RoutingService_return_reply(service, reply));
    // The second return of the same reply is refused, because it is no longer held.
    EXPECT_FALSE(QEL_RoutingService_return_reply(service, reply));

    // Two threads looping: each sees only its own command's text.
    std::atomic<int> mismatches{0};
    // A null reply counts as a mismatch. The loops thus also require that a command still gets a
    // reply when the other thread is in the middle of one, unlike the second command on the same
    // thread above, which is refused. The counter is atomic as both threads add to it.
    auto loop = [&](const char *resource, const char *expected) {
        const Request request(UPDATE, resource);
        for (int i = 0; i < 200; ++i) {
            QEL_Service_Admin_CommandReply *r = nullptr;
            QEL_RoutingService_execute_command(service, &r, &request.value);
            if (r == nullptr || std::strstr(r->string_body, expected) == nullptr) {
                ++mismatches;
            }
            // Each reply goes back before the next command of the loop, which would otherwise be
            // refused on this thread.
            if (r != nullptr) {
                QEL_RoutingService_return_reply(service, r);
            }
        }
    };
    std::thread a(loop, "/routing_services/svc:announce", "announce");
    std::thread b(loop, "/routing_services/svc:frobnicate", "frobnicate");
    a.join();
    b.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(AdminSupportTest, SchemeKindsAndBodyContent)
{
    struct Case {
        const char *text;
        int kind;
        const char *content;
    };
    const Case cases[] = {
        {" \t\nfile:///etc/x.xml", 0, "/etc/x.xml"},
        {"FILE:///etc/x.xml", 3, "FILE:///etc/x.xml"},
        {"\vfile://x", 3, "\vfile://x"},
        {"str://<dds/>", 1, "<dds/>"},
        {"  service://rs", 2, "rs"},
        {"<dds/>", 3, "<dds/>"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(QEL_RoutingServiceAdminSupport_get_scheme_kind(c.text), c.kind) << c.text;
        EXPECT_STREQ(QEL_RoutingServiceAdminSupport_get_body_content(c.text), c.content) << c.text;
    }
}

// The outer quotes are removed when the text both starts and ends with one and these are two
// different characters. A single quote character is therefore left alone, and so are the attribute
// quotes inside the document.
TEST(AdminSupportTest, UnquoteOnlyQuotedText)
{
    const std::pair<std::string, std::string> cases[] = {
        {"\"<a x=\"1\"/>\"", "<a x=\"1\"/>"},
        {"<a x=\"1\"/>", "<a x=\"1\"/>"},
        {"\"", "\""},
        {"no quotes", "no quotes"},
    };
    for (const auto &c : cases) {
        // The function takes a writable string, so each case works on a copy of the table's text.
        std::string text = c.first;
        EXPECT_EQ(std::string(QEL_RoutingServiceAdminSupport_get_xml_from_string_body_content(text.data())), c.second);
    }
}

// Checks the exact length at which the reply changes from its own text buffer to an allocated one.
// The comparison with the minimum counts the terminator: a text of 98 needs 99 bytes and stays in
// the old buffer, while 99 needs 100, reaches the minimum of 100 and switches.
TEST(AdminSupportTest, StringBodyBufferSwitchesAtTheMinimumSize)
{
    QEL_Service_Admin_CommandReply reply{};
    char own[] = "own";
    reply.string_body = own;
    char *holder = nullptr;
    DDS_Long capacity = 0;
    EXPECT_TRUE(QEL_RoutingServiceAdminSupport_set_string_body_buffer(&reply, 100, &holder, &capacity, 98));
    EXPECT_EQ(reply.string_body, own);
    EXPECT_TRUE(QEL_RoutingServiceAdminSupport_set_string_body_buffer(&reply, 100, &holder, &capacity, 99));
    // After the switch the reply and the holder point to the same memory. The caller owns it
    // through the holder and releases it with free().
    EXPECT_EQ(reply.string_body, holder);
    EXPECT_EQ(capacity, 100);
    free(holder);
}

}  // namespace

// ---- The server over DDS -----------------------------------------------------------------------

namespace {

// A requester on the administration topics of `domain` (or the given topics), in a participant
// of the given name.
class Client {
public:
    // Builds its own participant, so that the client is found through discovery like a program
    // elsewhere would be. If the participant cannot be created, the constructor stops and
    // `requester` stays null. Given no name, the participant keeps the default one.
    explicit Client(int domain, const char *participantName = nullptr,
                    const char *requestTopic = "qel/service/admin/command_request",
                    const char *replyTopic = "qel/service/admin/command_reply")
    {
        DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
        DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
        DDS_DomainParticipantFactory_get_default_participant_qos(factory, &qos);
        if (participantName != nullptr) {
            // The name is what the allow-list of the service compares, so the tests of access
            // control choose it with care.
            DDS_EntityNameQosPolicy_set_name(&qos.participant_name, participantName);
        }
        participant = DDS_DomainParticipantFactory_create_participant(factory, domain, &qos, nullptr, 0);
        DDS_DomainParticipantQos_finalize(&qos);
        if (participant == nullptr) {
            return;
        }
        // Both types are registered before the requester is made, because the parameters refer to
        // them by name and the topics need a type that the participant knows.
        QEL_Service_Admin_CommandRequestTypeSupport_register_type(participant, QEL_Service_Admin_CommandRequestTYPENAME);
        QEL_Service_Admin_CommandReplyTypeSupport_register_type(participant, QEL_Service_Admin_CommandReplyTYPENAME);
        QEL_Veltrox_EntityParams params = QEL_Veltrox_EntityParams_INITIALIZER;
        params.participant = participant;
        params.request_topic_name = requestTopic;
        params.reply_topic_name = replyTopic;
        params.request_type_name = QEL_Service_Admin_CommandRequestTYPENAME;
        params.reply_type_name = QEL_Service_Admin_CommandReplyTYPENAME;
        requester = QEL_Veltrox_Requester_new(&params);
    }
    // Takes things down from the inside out: the requester, then whatever else the participant
    // contains, then the participant, which DDS refuses to delete while it still has entities.
    // Both checks are needed after a constructor that stopped early.
    ~Client()
    {
        if (requester != nullptr) {
            QEL_Veltrox_Requester_delete(requester);
        }
        if (participant != nullptr) {
            DDS_DomainParticipant_delete_contained_entities(participant);
            DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), participant);
        }
    }
    // Waits for discovery, up to 1000 times 10 ms, or about ten seconds, and returns as soon as a
    // replier is found. Requests sent before the match could be missed by the service, so the
    // tests call this first.
    bool matched()
    {
        for (int i = 0; i < 1000 && !QEL_Veltrox_Requester_has_matching_replier(requester); ++i) {
            usleep(10000);
        }
        return QEL_Veltrox_Requester_has_matching_replier(requester) != 0;
    }
    // Takes the request by reference to lend it the application name for the time of the call. The
    // pointer leads to a local string, so it is set back to null before that string goes away. The
    // service answers requests carrying its own application name, which makes this argument part
    // of what is tested.
    void send(Request &request, const char *applicationName)
    {
        std::string name = applicationName;
        request.value.application_name = name.data();
        EXPECT_EQ(QEL_Veltrox_Requester_send_request(requester, &request.value, nullptr), DDS_RETCODE_OK);
        request.value.application_name = nullptr;
    }
    // Waits (generously, or for `seconds`) for `count` replies and returns their bodies.
    std::vector<std::string> receive(int count, int seconds = 20)
    {
        // An entry has the form "retcode:text", for example "0:announce". `count` is the least
        // number to wait for and there is no upper limit, so more entries than asked for may come
        // back. If the time runs out, the result is empty, which the allow-list test uses to show
        // that there was no reply.
        std::vector<std::string> bodies;
        void **replies = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        const DDS_Duration_t timeout = {seconds, 0};
        if (QEL_Veltrox_Requester_receive_replies(requester, &replies, &infos, count, DDS_LENGTH_UNLIMITED, &timeout) !=
            DDS_RETCODE_OK) {
            return bodies;
        }
        for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); ++i) {
            auto *reply = static_cast<QEL_Service_Admin_CommandReply *>(replies[i]);
            // An entry can come without data, so it is passed over and the result may be shorter
            // than the list of infos.
            if (reply != nullptr) {
                bodies.push_back(std::to_string(reply->retcode) + ":" + reply->string_body);
            }
        }
        // The replies are on loan from the requester. Their texts were copied into `bodies`, so
        // the loan can end here.
        QEL_Veltrox_Requester_return_loan(requester, replies, &infos);
        return bodies;
    }
    DDS_DomainParticipant *participant = nullptr;
    QEL_Veltrox_Requester *requester = nullptr;
};

// With neither an administration element nor the property's switch, there is no server and no
// replier, and the service can be commanded in process only.
TEST_F(RemoteAdminTest, AdministrationIsOffByDefault)
{
    create(configuration(""));
    EXPECT_EQ(VOZUVIService_fromHandle(service)->remoteConfigServer, nullptr);
    EXPECT_EQ(QEL_RoutingService_get_admin_replier(service), nullptr);
}

// The condition on which the administration thread attaches itself to the Java VM exists from the
// first load; the server calls its handler on the administration thread whenever it is triggered
// (here a recording handler in place of the Java attachment), and takes no other conditions
// while it runs.
TEST_F(RemoteAdminTest, HandledConditionsRunOnTheAdministrationThread)
{
    const int domain = testsupport::next_domain_id();
    property.value.enable_administration = DDS_BOOLEAN_TRUE;
    property.value.administration_domain_id = domain;
    create(configuration(""));
    VOZUVIService *object = VOZUVIService_fromHandle(service);
    ASSERT_NE(object->javaAttachmentCondition, nullptr);
    ASSERT_NE(object->remoteConfigServer, nullptr);
    // The handler runs on the administration thread while the test reads the list, so the list is
    // guarded by the mutex. It records the name of the thread it runs on, which is what the test
    // is about.
    struct Recorder {
        DDS_GuardCondition *guard = nullptr;
        std::mutex mutex;
        std::vector<std::string> threads;
        static void handle(void *data, DDS_Condition *)
        {
            auto *self = static_cast<Recorder *>(data);
            char name[32] = "";
            pthread_getname_np(pthread_self(), name, sizeof name);
            {
                std::lock_guard<std::mutex> lock(self->mutex);
                self->threads.emplace_back(name);
            }
            // Handling a guard condition does not reset it. If it stayed triggered, the server's
            // wait would return at once and call the handler over and over.
            DDS_GuardCondition_set_trigger_value(self->guard, DDS_BOOLEAN_FALSE);
        }
        size_t count()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return threads.size();
        }
    } recorder;
    recorder.guard = object->javaAttachmentCondition;
    DDS_Condition *condition = DDS_GuardCondition_as_condition(recorder.guard);
    const DDS_ConditionHandler handler = {&recorder, &Recorder::handle};
    ASSERT_EQ(DDS_Condition_set_handler(condition, &handler), DDS_RETCODE_OK);
    // The second trigger shows that the condition stays attached after it was handled once.
    for (size_t n = 1; n <= 2; ++n) {
        ASSERT_EQ(DDS_GuardCondition_set_trigger_value(recorder.guard, DDS_BOOLEAN_TRUE), DDS_RETCODE_OK);
        ASSERT_TRUE(testsupport::wait_until([&] { return recorder.count() >= n; })) << n;
        // The handler records first and resets afterwards, so the count alone does not mean that
        // it is done. Without this wait, the reset from the first round could arrive after the
        // second trigger and wipe it out.
        EXPECT_TRUE(testsupport::wait_until([&] { return !DDS_Condition_get_trigger_value(condition); }));
    }
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        EXPECT_EQ(recorder.threads, (std::vector<std::string>{"rRsAdmin", "rRsAdmin"}));
    }
    // Requests are still answered.
    Client client(domain);
    ASSERT_TRUE(client.matched());
    Request get(GET, "/routing_services/svc");
    client.send(get, object->context.applicationName);
    EXPECT_EQ(client.receive(1).size(), 1u);
    // Refusals: a condition without handler; any condition while the server runs.
    DDS_GuardCondition *bare = DDS_GuardCondition_new();
    {
        engine_test::LogCapture log;
        EXPECT_FALSE(VOZUVIRemoteConfigServer_attachCondition(object->remoteConfigServer,
                                                              DDS_GuardCondition_as_condition(bare)));
        EXPECT_TRUE(log.contains("bad parameter: condition")) << log.dump();
    }
    // The condition now has a handler, so the first reason for a refusal is gone and the second
    // attempt can fail just because the server is running.
    ASSERT_EQ(DDS_Condition_set_handler(DDS_GuardCondition_as_condition(bare), &handler), DDS_RETCODE_OK);
    {
        engine_test::LogCapture log;
        EXPECT_FALSE(VOZUVIRemoteConfigServer_attachCondition(object->remoteConfigServer,
                                                              DDS_GuardCondition_as_condition(bare)));
        EXPECT_TRUE(log.contains("attach a condition while the administration server runs")) << log.dump();
    }
    DDS_GuardCondition_delete(bare);
}

// Sends four requests to a server over DDS: one for another application, a read, a forbidden load
// and one that is too large. The steps share a client, and an unexpected reply to an earlier
// request would be taken for the next one and fail its check.
TEST_F(RemoteAdminTest, ServerAnswersRequestsAddressedToItsApplicationName)
{
    const int domain = testsupport::next_domain_id();
    property.value.enable_administration = DDS_BOOLEAN_TRUE;
    property.value.administration_domain_id = domain;
    create(configuration(""));
    ASSERT_NE(QEL_RoutingService_get_admin_replier(service), nullptr);
    // The service knows the name it answers to, so the test asks it for the name instead of
    // assuming one.
    const std::string applicationName = VOZUVIService_fromHandle(service)->context.applicationName;

    Client client(domain);
    ASSERT_NE(client.requester, nullptr);
    ASSERT_TRUE(client.matched());
    // Another application name never reaches the service: only the second request is answered.
    Request other(UPDATE, "/routing_services/svc:announce");
    client.send(other, "another_service");
    Request get(GET, "/routing_services/svc");
    client.send(get, applicationName.c_str());
    // The request for the other application went out first. Had it been answered, its "0:announce"
    // would come here ahead of the configuration and the check of the text would fail.
    std::vector<std::string> bodies = client.receive(1);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].rfind("0:<?xml", 0), 0u) << bodies[0];
    EXPECT_NE(bodies[0].find("<domain_route name=\"dr1\""), std::string::npos);

    // Remote rules apply: a file path is refused.
    Request load(CREATE, "/routing_services/svc/config", "/etc/passwd");
    client.send(load, applicationName.c_str());
    bodies = client.receive(1);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_NE(bodies[0].find("1:"), std::string::npos);
    EXPECT_NE(bodies[0].find("file paths are not accepted in remote commands"), std::string::npos) << bodies[0];

    // A request too large is answered without being executed.
    Request large(UPDATE, "/routing_services/svc:announce", std::string(5 * 1024 * 1024, 'x'));
    // The body has 5 * 1024 * 1024 = 5242880 characters, more than the limit that holds when the
    // configuration sets none.
    client.send(large, applicationName.c_str());
    bodies = client.receive(1);
    ASSERT_EQ(bodies.size(), 1u);
    // The exact text shows that the command did not run, as an executed one would have answered
    // "0:announce".
    EXPECT_EQ(bodies[0], "1:request too large");
}

}  // namespace

namespace {

// With read_only set, a remote client may read the configuration and announce the service, but not
// save, unload or load. The size limit from the same element is tested over DDS at the end,
// because runRemote() hands over the request without passing through the topics.
TEST_F(RemoteAdminTest, ReadOnlyAdministrationAllowsOnlyReading)
{
    const int domain = testsupport::next_domain_id();
    create(configuration("<domain_id>" + std::to_string(domain) +
                         "</domain_id><save_path>/tmp/never_written_ro.xml</save_path>"
                         "<access_control><read_only>true</read_only><max_request_size>1000</max_request_size>"
                         "</access_control>"));
    struct Case {
        int action;
        const char *resource;
        const char *octets;
        int retcode;
        const char *body;
    };
    // The load has no body at all and is still refused for being a change, which shows that
    // read-only is checked before the body is looked at.
    const Case cases[] = {
        {GET, "/routing_services/svc", "", 0, "<domain_route name=\"dr1\""},
        {UPDATE, "/routing_services/svc:announce", "", 0, "announce"},
        {UPDATE, "/routing_services/svc:save", "", 1, "administration is read-only"},
        {DELETE, "svc", "resource://config", 1, "administration is read-only"},
        {CREATE, "/routing_services/svc/config", "", 1, "administration is read-only"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.resource);
        const Outcome outcome = runRemote(Request(c.action, c.resource, "", c.octets));
        EXPECT_EQ(outcome.retcode, c.retcode) << outcome.body;
        EXPECT_NE(outcome.body.find(c.body), std::string::npos) << outcome.body;
    }
    // In-process commands keep full access: the save is refused only by the file system here.
    EXPECT_EQ(run(Request(UPDATE, "/routing_services/svc:announce")).retcode, 0);

    // Over DDS, the configured size limit holds.
    Client client(domain);
    ASSERT_TRUE(client.matched());
    // The 2000 characters are over the configured 1000. Announcing is allowed even in read-only
    // mode, as the table shows, so the refusal can come from the size alone.
    Request large(UPDATE, "/routing_services/svc:announce", std::string(2000, 'x'));
    client.send(large, VOZUVIService_fromHandle(service)->context.applicationName);
    const std::vector<std::string> bodies = client.receive(1);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0], "1:request too large");
}

}  // namespace

namespace {

// A request that nobody handles gets no reply. If the service matched replies to requests by
// counting, the next reply would then be linked to the wrong request, so this test checks the
// identity that the reply carries.
TEST_F(RemoteAdminTest, AfterAnUnansweredRequestTheNextReplyIsStillItsOwn)
{
    const int domain = testsupport::next_domain_id();
    property.value.enable_administration = DDS_BOOLEAN_TRUE;
    property.value.administration_domain_id = domain;
    create(configuration(""));
    std::string applicationName = VOZUVIService_fromHandle(service)->context.applicationName;
    Client client(domain);
    ASSERT_TRUE(client.matched());
    // Addressed to another kind of service: handled by nobody, never answered.
    Request unanswered(GET, "/recording_services/r1");
    client.send(unanswered, applicationName.c_str());
    Request get(GET, "/routing_services/svc");
    get.value.application_name = applicationName.data();
    DDS_SampleIdentity_t identity;
    // Sent directly and not through Client::send(), because the identity that DDS gives the
    // request is needed below.
    ASSERT_EQ(QEL_Veltrox_Requester_send_request(client.requester, &get.value, &identity), DDS_RETCODE_OK);
    get.value.application_name = nullptr;
    void **replies = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    const DDS_Duration_t timeout = {20, 0};
    // Waits for replies to this one request. A reply linked to the unanswered request would not
    // count, and the call would run into its timeout.
    ASSERT_EQ(QEL_Veltrox_Requester_receive_replies_for_related_request(client.requester, &replies, &infos, 1,
                                                                        DDS_LENGTH_UNLIMITED, &timeout, &identity),
              DDS_RETCODE_OK);
    ASSERT_EQ(DDS_SampleInfoSeq_get_length(&infos), 1);
    DDS_SampleIdentity_t related;
    // The identity stored in the sample info names the request by its writer and sequence number.
    // Both have to be those returned when the request was sent.
    DDS_SampleInfo_get_related_sample_identity(DDS_SampleInfoSeq_get_reference(&infos, 0), &related);
    EXPECT_TRUE(DDS_GUID_equals(&related.writer_guid, &identity.writer_guid));
    EXPECT_EQ(related.sequence_number.low, identity.sequence_number.low);
    const auto *reply = static_cast<const QEL_Service_Admin_CommandReply *>(replies[0]);
    EXPECT_NE(std::string(reply->string_body).find("<domain_route name=\"dr1\""), std::string::npos);
    QEL_Veltrox_Requester_return_loan(client.requester, replies, &infos);
}

}  // namespace

namespace {

// Both clients use the same pair of topics, so the replies for one also travel on the topic the
// other reads. One client gets successes and the other errors, which makes a reply that went
// astray easy to recognise.
TEST_F(RemoteAdminTest, TwoClientsAtOnceGetOnlyTheirOwnReplies)
{
    const int domain = testsupport::next_domain_id();
    property.value.enable_administration = DDS_BOOLEAN_TRUE;
    property.value.administration_domain_id = domain;
    create(configuration(""));
    const std::string applicationName = VOZUVIService_fromHandle(service)->context.applicationName;
    Client first(domain);
    Client second(domain);
    ASSERT_TRUE(first.matched());
    ASSERT_TRUE(second.matched());
    std::vector<std::string> firstBodies;
    std::vector<std::string> secondBodies;
    // Each thread has its own client and its own list, so no lock is needed. The lists are read
    // after both threads have been joined.
    std::thread a([&] {
        for (int i = 0; i < 5; ++i) {
            Request announce(UPDATE, "/routing_services/svc:announce");
            first.send(announce, applicationName.c_str());
            for (const std::string &body : first.receive(1)) {
                firstBodies.push_back(body);
            }
        }
    });
    std::thread b([&] {
        for (int i = 0; i < 5; ++i) {
            Request unknown(UPDATE, "/routing_services/svc:frobnicate");
            second.send(unknown, applicationName.c_str());
            for (const std::string &body : second.receive(1)) {
                secondBodies.push_back(body);
            }
        }
    });
    a.join();
    b.join();
    // A client waits for its reply before it sends the next request, so five requests must give
    // five bodies: fewer means a lost reply, more means one from the other client.
    ASSERT_EQ(firstBodies.size(), 5u);
    ASSERT_EQ(secondBodies.size(), 5u);
    for (const std::string &body : firstBodies) {
        EXPECT_EQ(body, "0:announce");
    }
    for (const std::string &body : secondBodies) {
        EXPECT_NE(body.find("1:"), std::string::npos);
        EXPECT_NE(body.find("unsupported custom method with name=frobnicate"), std::string::npos) << body;
    }
}

// The distributed logger of the configuration runs on the administration participant of the
// service that started it; a second service finds it running and leaves it alone, and only the
// first service's unload ends it.
TEST_F(RemoteAdminTest, DistributedLoggerRunsOnTheAdministrationParticipantOfTheServiceThatStartedIt)
{
    // The distributed logger exists once per process. The test can tell who started it only if
    // nobody has it running yet.
    ASSERT_EQ(QEL_DL_DistLogger_getOptions(), nullptr);
    const std::string logger = "<distributed_logger><enabled>true</enabled></distributed_logger>";
    property.value.enable_administration = DDS_BOOLEAN_TRUE;
    property.value.administration_domain_id = testsupport::next_domain_id();
    create(configuration(logger));
    VOZUVIService *first = VOZUVIService_fromHandle(service);
    DDS_DomainParticipant *participant = VOZUVIRemoteConfigServer_getParticipant(first->remoteConfigServer);
    ASSERT_NE(participant, nullptr);
    const QEL_DL_Options *running = QEL_DL_DistLogger_getOptions();
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(running->participant, participant);
    EXPECT_TRUE(first->startedDistributedLogger);

    // The second service asks for the same logger in its configuration but has another
    // administration domain, and so another participant. If it took the logger over, the
    // participant in the options would change.
    Property secondProperty;
    secondProperty.set_configuration(configuration(logger));
    secondProperty.value.dont_start_service = DDS_BOOLEAN_TRUE;
    secondProperty.value.enable_administration = DDS_BOOLEAN_TRUE;
    secondProperty.value.administration_domain_id = testsupport::next_domain_id();
    QEL_RoutingService *second = QEL_RoutingService_new(&secondProperty.value);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(VOZUVIService_fromHandle(second)->startedDistributedLogger);
    QEL_RoutingService_delete(second);
    ASSERT_NE(QEL_DL_DistLogger_getOptions(), nullptr);
    // The options still name the first service's participant after the second service is gone, so
    // deleting a service that did not start the logger does not stop it.
    EXPECT_EQ(QEL_DL_DistLogger_getOptions()->participant, participant);

    // Unloading is enough to end the logger. The service object itself remains until TearDown().
    ASSERT_TRUE(VOZUVIService_unload(first));
    EXPECT_FALSE(first->startedDistributedLogger);
    EXPECT_EQ(QEL_DL_DistLogger_getOptions(), nullptr);
}

}  // namespace

namespace {

using engine_test::LogCapture;

// Requesters outside the allow-list get no reply and one warning each; the allowed one is
// answered. An embedder's interceptor would see neither refused request.
TEST_F(RemoteAdminTest, AllowListDropsOtherRequestersWithOneWarningEach)
{
    // The capture starts before the service is made, so that no warning can be missed. It is read
    // for the number of warnings at the end.
    LogCapture log;
    const int domain = testsupport::next_domain_id();
    create(configuration("<domain_id>" + std::to_string(domain) +
                         "</domain_id><access_control><allowed_requesters><element>admin test: ops*</element>"
                         "</allowed_requesters></access_control>"));
    const std::string applicationName = VOZUVIService_fromHandle(service)->context.applicationName;
    const QEL_Veltrox_AccessControl *control = QEL_RoutingService_get_access_control(service);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(DDS_StringSeq_get_length(&control->allowed_requesters), 1);

    // The pattern "admin test: ops*" covers "admin test: ops console" but not "admin test:
    // intruder". The service compares the names of the participants, not anything in the request.
    Client intruder(domain, "admin test: intruder");
    Client ops(domain, "admin test: ops console");
    // The refused client finds the replier as well. The list does not hinder discovery; it drops
    // the requests when they arrive.
    ASSERT_TRUE(intruder.matched());
    ASSERT_TRUE(ops.matched());
    // Two requests from the same refused participant, so that the single warning counted below
    // means one per requester and not one per request.
    for (int i = 0; i < 2; ++i) {
        Request get(GET, "/routing_services/svc");
        intruder.send(get, applicationName.c_str());
    }
    ASSERT_TRUE(testsupport::wait_until([&] { return log.count("not in allowed_requesters") >= 1; }));
    Request get(GET, "/routing_services/svc");
    ops.send(get, applicationName.c_str());
    const std::vector<std::string> bodies = ops.receive(1);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].rfind("0:<?xml", 0), 0u) << bodies[0];
    // Waits just one second, since the expected result is that nothing comes and the default of 20
    // would be spent in full.
    EXPECT_TRUE(intruder.receive(1, 1).empty());
    EXPECT_EQ(log.count("not in allowed_requesters"), 1) << log.dump();
    EXPECT_TRUE(log.contains("participant=\"admin test: intruder\"")) << log.dump();
}

// A fixture with an administration whose file directory holds one configuration (with the same
// administration, so that loading it changes no administration setting).
class FileDirectoryTest : public RemoteAdminTest {
protected:
    // Lays out a directory "allowed" with one configuration in it, a second configuration outside,
    // and a link inside that leads to the outer one. `administration` goes into both files and
    // into the service itself, because a remote load that changed it would be refused for that
    // reason and hide the one being tested.
    void SetUp() override
    {
        root = tempDir();
        allowed = root + "/allowed";
        ASSERT_EQ(mkdir(allowed.c_str(), 0700), 0);
        domain = testsupport::next_domain_id();
        administration = "<domain_id>" + std::to_string(domain) + "</domain_id><access_control><file_directory>" +
                         allowed + "</file_directory></access_control>";
        std::ofstream(allowed + "/next.xml") << configuration(administration);
        std::ofstream(root + "/outside.xml") << configuration(administration);
        ASSERT_EQ(symlink((root + "/outside.xml").c_str(), (allowed + "/link.xml").c_str()), 0);
    }
    // The service goes first, while its files still exist. Then the files are removed before the
    // directories, since rmdir takes only empty ones.
    void TearDown() override
    {
        RemoteAdminTest::TearDown();
        for (const std::string &path : {allowed + "/link.xml", allowed + "/next.xml", root + "/outside.xml"}) {
            unlink(path.c_str());
        }
        rmdir(allowed.c_str());
        rmdir(root.c_str());
    }
    std::string root;
    std::string allowed;
    std::string administration;
    int domain = 0;
};

TEST_F(FileDirectoryTest, RemoteLoadsTakeFilesOnlyFromInsideTheFileDirectory)
{
    create(configuration(administration));
    ASSERT_NE(QEL_RoutingService_get_admin_replier(service), nullptr);
    struct Case {
        std::string body;
        int retcode;
        const char *text;
    };
    const Case cases[] = {
        {allowed + "/../outside.xml", 1, "outside file_directory"},
        {"file://" + allowed + "/link.xml", 1, "outside file_directory"},
        {allowed + "/missing.xml", 1, "not found"},
        {root + "/outside.xml", 1, "outside file_directory"},
        {allowed + "/next.xml", 0, "entity created OK"},
        {"file://next.xml", 0, "entity created OK"},
    };
    // The refused loads come first and leave the service as it is. The two that succeed load their
    // file over a configuration that is already loaded, so no unload is needed in between.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        const Outcome outcome = runRemote(Request(CREATE, "/routing_services/svc/config", c.body));
        EXPECT_EQ(outcome.retcode, c.retcode) << outcome.body;
        EXPECT_NE(outcome.body.find(c.text), std::string::npos) << outcome.body;
    }
    // The service keeps the resolved path of the file, not the text of the request, which was just
    // "next.xml" in the last load. realpath gives the same form for the comparison, even if the
    // temporary directory is reached through a link, and allocates a string that has to be freed.
    char *inside = realpath((allowed + "/next.xml").c_str(), nullptr);
    ASSERT_NE(inside, nullptr);
    EXPECT_STREQ(VOZUVIService_fromHandle(service)->property.cfg_file, inside);
    free(inside);
}

// The error text of a failed command comes from the logger's last-error queue, which keeps
// errors the verbosity does not write.
TEST_F(RemoteAdminTest, ErrorReplyCarriesItsErrorsWhateverTheVerbosity)
{
    create(configuration(""));
    VESK_Config_Logger *logger = VESK_Config_Logger_get_instance();
    // The verbosity belongs to the logger of the whole process. The old value is kept and set
    // again before the checks, so that later tests log as before.
    const DDS_UnsignedLong previous = VESK_Config_Logger_get_verbosity_by_service(logger, QEL_LOG_SERVICE_KIND_ROUTING);
    VESK_Config_Logger_set_verbosity_by_service(logger, QEL_LOG_SERVICE_KIND_ROUTING, QEL_LOG_VERBOSITY_SILENT);
    const Outcome inProcess = run(Request(GET, "/foo/x"));
    const Outcome remote = runRemote(Request(UPDATE, "/routing_services/svc:frobnicate"));
    VESK_Config_Logger_set_verbosity_by_service(logger, QEL_LOG_SERVICE_KIND_ROUTING, previous);
    EXPECT_EQ(inProcess.retcode, 1);
    EXPECT_NE(inProcess.body.find("unknown or unsupported top-level resource=foo"), std::string::npos)
        << inProcess.body;
    EXPECT_EQ(remote.retcode, 1);
    EXPECT_NE(remote.body.find("unsupported custom method with name=frobnicate"), std::string::npos) << remote.body;
}

// The administration settings move the topics and give the endpoints their QoS.
TEST_F(RemoteAdminTest, ServerUsesTheTopicsOfTheAdministrationSettings)
{
    const int domain = testsupport::next_domain_id();
    const std::string requestTopic = testsupport::unique_topic_name("admin_req");
    const std::string replyTopic = testsupport::unique_topic_name("admin_rep");
    property.value.enforce_xsd_validation = DDS_BOOLEAN_FALSE;
    create(configuration("<domain_id>" + std::to_string(domain) + "</domain_id><request_topic>" + requestTopic +
                         "</request_topic><reply_topic>" + replyTopic + "</reply_topic>"));
    ASSERT_NE(QEL_RoutingService_get_admin_replier(service), nullptr);
    // The admin replier is the request-reply library's replier under another type name, so the
    // cast gives access to its reader.
    DDS_DataReader *reader = QEL_Veltrox_Replier_get_request_datareader(
        reinterpret_cast<QEL_Veltrox_Replier *>(QEL_RoutingService_get_admin_replier(service)));
    ASSERT_NE(reader, nullptr);
    DDS_DataReaderQos readerQos = DDS_DataReaderQos_INITIALIZER;
    ASSERT_EQ(DDS_DataReader_get_qos(reader, &readerQos), DDS_RETCODE_OK);
    EXPECT_EQ(readerQos.reliability.kind, DDS_RELIABLE_RELIABILITY_QOS);
    EXPECT_EQ(readerQos.resource_limits.max_samples, 32) << "the administration's reader QoS";
    DDS_DataReaderQos_finalize(&readerQos);

    DDS_DataReaderQos_finalize(&readerQos);
    DDS_DomainParticipantQos participantQos = DDS_DomainParticipantQos_INITIALIZER;
    ASSERT_EQ(DDS_DomainParticipant_get_qos(VOZUVIRemoteConfigServer_getParticipant(
                                                VOZUVIService_fromHandle(service)->remoteConfigServer),
                                            &participantQos),
              DDS_RETCODE_OK);
    const std::string applicationName = VOZUVIService_fromHandle(service)->context.applicationName;
    // The participant is named after the product and the application, as "product: application",
    // which lets other tools recognise the service on the network.
    EXPECT_EQ(std::string(participantQos.participant_name.name),
              std::string(VOZUVIService_getProductInfo()->info.product_name) + ": " + applicationName);
    const DDS_Property_t *version =
        DDS_PropertyQosPolicyHelper_lookup_property(&participantQos.property, "qel.service.version");
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version->value, "7.7.0.0");
    DDS_DomainParticipantQos_finalize(&participantQos);

    // The client is built on the same two topic names. On the default topics it would find no
    // replier, so a match already shows that the settings were used.
    Client client(domain, nullptr, requestTopic.c_str(), replyTopic.c_str());
    ASSERT_TRUE(client.matched());
    Request announce(UPDATE, "/routing_services/svc:announce");
    client.send(announce, VOZUVIService_fromHandle(service)->context.applicationName);
    const std::vector<std::string> bodies = client.receive(1);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0], "0:announce");
}

}  // namespace

namespace {

// A server that cannot start (its request topic name is refused) fails the load and leaves no
// administration participant behind.
TEST_F(RemoteAdminTest, HalfFailedStartLeavesNoParticipant)
{
    const int domain = testsupport::next_domain_id();
    // Does not use create(), which requires that the service could be made. Here the load has to
    // fail because of the topic name.
    property.set_configuration(configuration("<domain_id>" + std::to_string(domain) +
                                             "</domain_id><request_topic>bad topic?*</request_topic>"));
    property.value.enforce_xsd_validation = DDS_BOOLEAN_FALSE;
    property.value.dont_start_service = DDS_BOOLEAN_TRUE;
    QEL_RoutingService *failed = QEL_RoutingService_new(&property.value);
    EXPECT_EQ(failed, nullptr);
    QEL_RoutingService_delete(failed);
    // Looks through the participants of this process, up to 64 of them. The domain was taken for
    // this test, so any participant on it must be a leftover of the failed start. Its name is
    // printed to help find who made it.
    DDS_DomainParticipant *participants[64];
    const DDS_Long count = DDS_DomainParticipantFactory_get_participantsI(DDS_DomainParticipantFactory_get_instance(),
                                                                          participants, 64);
    for (DDS_Long i = 0; i < count && i < 64; ++i) {
        DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
        DDS_DomainParticipant_get_qos(participants[i], &qos);
        EXPECT_NE(DDS_DomainParticipant_get_domain_id(participants[i]), domain)
            << (qos.participant_name.name != nullptr ? qos.participant_name.name : "");
        DDS_DomainParticipantQos_finalize(&qos);
    }
}

}  // namespace

// ---- The exported client functions -------------------------------------------------------------

namespace {

// A reply record that frees itself.
struct OwnReply {
    QEL_Service_Admin_CommandReply value;
    OwnReply() { QEL_Service_Admin_CommandReply_initialize(&value); }
    ~OwnReply() { QEL_Service_Admin_CommandReply_finalize(&value); }
};

// The encapsulated QEL_Service_EntityState of a state, as the type support writes it.
std::string encodedState(QEL_Service_EntityStateKind kind)
{
    QEL_Service_EntityState state;
    QEL_Service_EntityState_initialize(&state);
    state.state = kind;
    DDS_UnsignedLong length = 0;
    std::string bytes;
    // The first call has no buffer and just reports the size needed. The second writes into a
    // string of that size, and the last resize cuts it to the length actually written.
    if (QEL_Service_EntityStatePlugin_serialize_to_cdr_buffer_ex(nullptr, &length, &state, DDS_AUTO_DATA_REPRESENTATION)) {
        bytes.resize(length);
        QEL_Service_EntityStatePlugin_serialize_to_cdr_buffer_ex(bytes.data(), &length, &state,
                                                                 DDS_AUTO_DATA_REPRESENTATION);
        bytes.resize(length);
    }
    QEL_Service_EntityState_finalize(&state);
    return bytes;
}

// Copies as many bytes as the sequence is long, not as many as it has room for, so spare room in a
// buffer does not count as content. A sequence without a buffer gives an empty string.
std::string octets(const DDS_OctetSeq &body)
{
    const DDS_Octet *bytes = DDS_OctetSeq_get_contiguous_buffer(&body);
    return bytes != nullptr ? std::string(reinterpret_cast<const char *>(bytes),
                                          static_cast<size_t>(DDS_OctetSeq_get_length(&body)))
                            : std::string();
}

// Checks how a state is read from a request or reply and that a written state is read back the
// same.
TEST(AdminClientTest, StatesInRequestAndReplyBodies)
{
    struct Case {
        std::string octetBody;
        const char *stringBody;
        QEL_Service_EntityStateKind state;
    } cases[] = {
        {"resource://state", "paused", QEL_Service_PAUSED},
        {"", "RuNnInG", QEL_Service_RUNNING},
        {"", "sleeping", QEL_Service_INVALID},
        {encodedState(QEL_Service_STOPPED), "RUNNING", QEL_Service_STOPPED},  // the octet body wins
        {std::string("\x00\x01\x00", 3), "", QEL_Service_INVALID},            // not a state
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stringBody);
        Request request(UPDATE, "/routing_services/svc/domain_routes/dr1", c.stringBody, c.octetBody);
        EXPECT_EQ(QEL_RoutingServiceAdminSupport_get_state_from_request(&request.value), c.state);
    }

    OwnReply reply;
    EXPECT_EQ(QEL_RoutingServiceAdminSupport_get_state_from_reply(&reply.value), QEL_Service_INVALID);
    // The same reply is used twice, so the second state has to replace the first one completely
    // and not be added to it.
    for (QEL_Service_EntityStateKind kind : {QEL_Service_RUNNING, QEL_Service_DISABLED}) {
        ASSERT_TRUE(QEL_RoutingServiceAdminSupport_set_state_in_reply(&reply.value, kind));
        EXPECT_EQ(octets(reply.value.octet_body), encodedState(kind)) << "exactly the encapsulated state";
        EXPECT_EQ(QEL_RoutingServiceAdminSupport_get_state_from_reply(&reply.value), kind);
    }
    // Uses a record made by the type support and not the Request helper, whose octet body is
    // borrowed from a string.
    QEL_Service_Admin_CommandRequest request;
    QEL_Service_Admin_CommandRequest_initialize(&request);
    ASSERT_TRUE(QEL_RoutingServiceAdminSupport_set_state_in_request(&request, QEL_Service_ENABLED));
    EXPECT_EQ(QEL_RoutingServiceAdminSupport_get_state_from_request(&request), QEL_Service_ENABLED);
    QEL_Service_Admin_CommandRequest_finalize(&request);
}

// The reply's octet body borrows a buffer that the caller owns through `holder` and `capacity`.
// The test follows the buffer through its first allocation, a smaller demand that changes nothing,
// a larger one, and a sample written into it.
TEST(AdminClientTest, OctetBodyBufferAndSamples)
{
    OwnReply reply;
    char *holder = nullptr;
    DDS_Long capacity = 0;
    ASSERT_TRUE(QEL_RoutingServiceAdminSupport_set_octet_body_contiguous_buffer(&reply.value, &holder, &capacity, 10));
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(capacity, 10);
    EXPECT_EQ(DDS_OctetSeq_get_contiguous_buffer(&reply.value.octet_body), reinterpret_cast<DDS_Octet *>(holder));
    EXPECT_EQ(DDS_OctetSeq_get_maximum(&reply.value.octet_body), 10);
    // Smaller than the body's room: the body stays as it is.
    ASSERT_TRUE(QEL_RoutingServiceAdminSupport_set_octet_body_contiguous_buffer(&reply.value, &holder, &capacity, 5));
    EXPECT_EQ(capacity, 10);

    // A sample serialised into the body: exactly its encoding.
    const std::string expected = encodedState(QEL_Service_PAUSED);
    // Asks for 64 bytes more than the encoding needs. The comparison below then shows that the
    // body's length is set to what was written and not to the size of the buffer.
    ASSERT_TRUE(QEL_RoutingServiceAdminSupport_set_octet_body_contiguous_buffer(
        &reply.value, &holder, &capacity, static_cast<DDS_Long>(expected.size()) + 64));
    EXPECT_GE(capacity, static_cast<DDS_Long>(expected.size()));
    QEL_RoutingServiceTypePluginFunctions functions{
        nullptr, reinterpret_cast<QEL_RoutingServiceSerializeToCdrBufferFunction>(
                     &QEL_Service_EntityStatePlugin_serialize_to_cdr_buffer)};
    QEL_Service_EntityState state;
    QEL_Service_EntityState_initialize(&state);
    state.state = QEL_Service_PAUSED;
    ASSERT_TRUE(QEL_RoutingServiceAdminSupport_serialize_sample_into_reply_octet_body(&reply.value, &functions, &state));
    EXPECT_EQ(octets(reply.value.octet_body), expected);
    EXPECT_EQ(QEL_RoutingServiceAdminSupport_get_state_from_reply(&reply.value), QEL_Service_PAUSED);

    // A request body is not grown: without room the sample is refused.
    QEL_Service_Admin_CommandRequest request;
    QEL_Service_Admin_CommandRequest_initialize(&request);
    // The request was just initialised and its body has no room. Unlike the helper for the reply's
    // buffer, this function allocates none, so the caller has to provide the room first.
    EXPECT_FALSE(QEL_RoutingServiceAdminSupport_serialize_sample_into_request_octet_body(&request, &functions, &state));
    QEL_Service_Admin_CommandRequest_finalize(&request);
    QEL_Service_EntityState_finalize(&state);

    // The reply gives the holder back before the holder is freed.
    DDS_OctetSeq_unloan(&reply.value.octet_body);
    free(holder);
}

TEST_F(RemoteAdminTest, ReadyMadeRequesterTalksToTheServiceAndLeavesNothingBehind)
{
    const int domain = testsupport::next_domain_id();
    const std::string shellName = std::string(VOZUVIService_getProductInfo()->info.product_name) + ": Shell";
    DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
    // The requester is made before the service, so that the first check of its match is certain to
    // find nothing. It brings its own participant, which is found by the shell's name on this
    // domain.
    QEL_RoutingServiceAdminRequester *requester = QEL_RoutingServiceAdminSupport_create_requester(domain, 5);
    ASSERT_NE(requester, nullptr);
    EXPECT_NE(DDS_DomainParticipantFactory_lookup_participant_by_name_and_domainI(factory, shellName.c_str(), domain),
              nullptr);
    EXPECT_FALSE(QEL_RoutingServiceAdminRequester_has_matching_replier(requester));

    property.value.enable_administration = DDS_BOOLEAN_TRUE;
    property.value.administration_domain_id = domain;
    create(configuration(""));
    ASSERT_TRUE(testsupport::wait_until([&] { return QEL_RoutingServiceAdminRequester_has_matching_replier(requester) != 0; }));
    EXPECT_FALSE(QEL_RoutingServiceAdminRequester_has_matching_repliers(requester, 2)) << "one service only";
    // Discovery runs in both directions and the two sides may finish at different times, so the
    // service's view is waited for separately.
    EXPECT_TRUE(testsupport::wait_until([&] {
        return QEL_RoutingServiceAdminReplier_has_matching_requester(QEL_RoutingService_get_admin_replier(service)) != 0;
    }));

    Request get(GET, "/routing_services/svc");
    std::string applicationName = VOZUVIService_fromHandle(service)->context.applicationName;
    get.value.application_name = applicationName.data();
    DDS_SampleIdentity_t identity;
    ASSERT_EQ(QEL_RoutingServiceAdminRequester_send_request(requester, &get.value, &identity), DDS_RETCODE_OK);
    get.value.application_name = nullptr;
    OwnReply reply;
    DDS_SampleInfo info;
    const DDS_Duration_t timeout = {20, 0};
    ASSERT_EQ(QEL_RoutingServiceAdminRequester_receive_reply(requester, &reply.value, &info, &timeout), DDS_RETCODE_OK);
    EXPECT_EQ(reply.value.retcode, QEL_Service_Admin_OK_RETCODE);
    EXPECT_NE(std::string(reply.value.string_body).find("<domain_route name=\"dr1\""), std::string::npos);
    DDS_SampleIdentity_t related;
    DDS_SampleInfo_get_related_sample_identity(&info, &related);
    EXPECT_TRUE(DDS_GUID_equals(&related.writer_guid, &identity.writer_guid));
    // The reply was taken by the call before, so there is nothing left to take. A second reply to
    // the same request would show up here.
    EXPECT_EQ(QEL_RoutingServiceAdminRequester_take_reply(requester, &reply.value, &info), DDS_RETCODE_NO_DATA);

    EXPECT_TRUE(QEL_RoutingServiceAdminSupport_delete_requester(requester));
    // Deleting the requester also removes the participant that was made for it. The two calls
    // after this one show that a null requester is answered with false.
    EXPECT_EQ(DDS_DomainParticipantFactory_lookup_participant_by_name_and_domainI(factory, shellName.c_str(), domain),
              nullptr);
    EXPECT_FALSE(QEL_RoutingServiceAdminSupport_delete_requester(nullptr));
    EXPECT_FALSE(QEL_RoutingServiceAdminRequester_has_matching_replier(nullptr));
}

}  // namespace

// ---- The administration in a shared participant ------------------------------------------------

namespace {

// Counts the participants of this process on one domain, whoever made them, and looks at no more
// than 64. Clients made by a test are counted as well, which the expected numbers take into
// account.
DDS_Long participantsOnDomain(int domain)
{
    DDS_DomainParticipant *participants[64];
    const DDS_Long count = DDS_DomainParticipantFactory_get_participantsI(DDS_DomainParticipantFactory_get_instance(),
                                                                          participants, 64);
    DDS_Long onDomain = 0;
    for (DDS_Long i = 0; i < count && i < 64; ++i) {
        onDomain += DDS_DomainParticipant_get_domain_id(participants[i]) == domain ? 1 : 0;
    }
    return onDomain;
}

// Walks the linked list of participants that the service's factory keeps and compares names. The
// record stays the property of the service, so it must not be used after the service is deleted.
// Null means that no participant is registered under that name.
const VOZUVIParticipantInfo *factoryRecord(QEL_RoutingService *service, const char *name)
{
    for (const VOZUVIParticipantInfo *info = VOZUVIService_fromHandle(service)->participantFactory.head;
         info != nullptr; info = info->next) {
        if (std::strcmp(info->name, name) == 0) {
            return info;
        }
    }
    return nullptr;
}

// With reuse_monitoring_participant the administration lives in the monitoring participant: it
// outlives the monitoring's release at unload, still answers, and goes with the service.
TEST_F(RemoteAdminTest, ReusedMonitoringParticipantIsSharedAndReleasedByName)
{
    const int domain = testsupport::next_domain_id();
    const std::string id = "<domain_id>" + std::to_string(domain) + "</domain_id>";
    // Monitoring and administration are given the same domain, so that one participant can serve
    // both.
    const std::string xml = "<dds><routing_service name=\"svc\"><administration>" + id +
                            "<reuse_monitoring_participant>true</reuse_monitoring_participant></administration>"
                            "<monitoring><enabled>true</enabled>" +
                            id + "</monitoring></routing_service></dds>";
    create(xml);
    VOZUVIService *engine = VOZUVIService_fromHandle(service);
    DDS_DomainParticipant *participant = VOZUVIRemoteConfigServer_getParticipant(engine->remoteConfigServer);
    ASSERT_NE(participant, nullptr);
    const VOZUVIParticipantInfo *record = factoryRecord(service, "qel.routingservice.monitoring.participant");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->participant, participant);
    EXPECT_EQ(participantsOnDomain(domain), 1) << "one participant for monitoring and administration";

    ASSERT_TRUE(VOZUVIService_unload(engine));
    // The unload released the monitoring's hold on the participant, but the server still has its
    // own. The same pointer shows that it was kept and not made anew.
    EXPECT_EQ(VOZUVIRemoteConfigServer_getParticipant(engine->remoteConfigServer), participant);
    Client client(domain);
    ASSERT_TRUE(client.matched());
    // Loads the document it already had, since a remote load may not change the administration
    // settings. The request can be answered only because the server stayed up while the service
    // was unloaded.
    Request load(CREATE, "/routing_services/svc/config", xml);
    client.send(load, engine->context.applicationName);
    const std::vector<std::string> bodies = client.receive(1);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0], "0:entity created OK");

    // Deleted here and not in TearDown(), so that the participants can be counted afterwards. The
    // client still lives and accounts for the one that remains.
    QEL_RoutingService_delete(service);
    service = nullptr;
    EXPECT_EQ(participantsOnDomain(domain), 1) << "only the client's participant is left";
}

// A shared_participant_ref naming a participant made outside the service: the administration
// uses it, and stopping the server deletes its own entities only, never the participant nor what
// others made in it.
TEST_F(RemoteAdminTest, SharedParticipantMadeElsewhereIsUsedAndNeverDeleted)
{
    const int domain = testsupport::next_domain_id();
    DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DomainParticipantFactory_get_default_participant_qos(factory, &qos);
    // This is the name that shared_participant_ref gives in the configuration below; the service
    // finds the participant by it.
    DDS_EntityNameQosPolicy_set_name(&qos.participant_name, "admin test: outside");
    DDS_DomainParticipant *outside = DDS_DomainParticipantFactory_create_participant(factory, domain, &qos, nullptr, 0);
    DDS_DomainParticipantQos_finalize(&qos);
    ASSERT_NE(outside, nullptr);
    // Stands for anything another part of the program may have made in the participant. It has to
    // survive the service.
    DDS_Publisher *othersPublisher = DDS_DomainParticipant_create_publisher(outside, nullptr, nullptr, 0);
    ASSERT_NE(othersPublisher, nullptr);

    create("<dds><routing_service name=\"svc\"><administration shared_participant_ref=\"admin test: outside\">"
           "<domain_id>" +
           std::to_string(domain) + "</domain_id></administration></routing_service></dds>");
    VOZUVIService *engine = VOZUVIService_fromHandle(service);
    EXPECT_EQ(VOZUVIRemoteConfigServer_getParticipant(engine->remoteConfigServer), outside);
    {
        // The block ends the client, with its participant, before the service is deleted, so that
        // the checks below see just the outside participant.
        Client client(domain);
        ASSERT_TRUE(client.matched());
        Request get(GET, "/routing_services/svc");
        client.send(get, engine->context.applicationName);
        const std::vector<std::string> bodies = client.receive(1);
        ASSERT_EQ(bodies.size(), 1u);
        EXPECT_EQ(bodies[0].rfind("0:<?xml", 0), 0u) << bodies[0];
    }
    QEL_RoutingService_delete(service);
    service = nullptr;

    EXPECT_EQ(DDS_DomainParticipantFactory_lookup_participant_by_name(factory, "admin test: outside"), outside);
    EXPECT_EQ(DDS_DomainParticipant_lookup_topicdescription(outside, "qel/service/admin/command_request"), nullptr)
        << "the server's own topic is gone";
    // Deleting the publisher succeeds only if it still exists, so the return code is the proof
    // that the server did not remove it.
    EXPECT_EQ(DDS_DomainParticipant_delete_publisher(outside, othersPublisher), DDS_RETCODE_OK)
        << "what others made in the participant is left";
    EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(outside), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, outside), DDS_RETCODE_OK);
}

}  // namespace

// ---- Activity context of commands --------------------------------------------------------------

namespace {

// When the service logs activity contexts, a command's log lines carry the service's resource
// and "REMOTE <action>"; the context is gone after the command, and empty of a resource while
// no configuration is loaded.
TEST_F(RemoteAdminTest, CommandLogLinesCarryTheServiceResourceAndTheAction)
{
    create(configuration(""));
    // Switched on directly in the engine's context after the load, so the document needs no
    // setting for it.
    VOZUVIService_fromHandle(service)->context.activityContextEnabled = DDS_BOOLEAN_TRUE;
    struct Case {
        int action;
        const char *resource;
        const char *verb;
    };
    // The last row shows that an action without a name of its own is logged as "COMMAND". Some of
    // these commands fail, which does not matter, as the line with the context is written for them
    // as well.
    const Case cases[] = {
        {GET, "/routing_services/svc/config", "REMOTE GET"},
        {UPDATE, "/routing_services/svc:announce", "REMOTE UPDATE"},
        {CREATE, "/routing_services/svc/state", "REMOTE CREATE"},
        {DELETE, "/routing_services/svc/state", "REMOTE DELETE"},
        {7, "/routing_services/svc/state", "REMOTE COMMAND"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.verb);
        LogCapture log;
        run(Request(c.action, c.resource));
        const int line = log.index_of(std::string("resource_id=") + c.resource);
        ASSERT_GE(line, 0) << log.dump();
        const std::string text = log.lines()[static_cast<size_t>(line)];
        EXPECT_NE(text.find(c.verb), std::string::npos) << text;
        // The service's path also occurs in the logged resource, right after "resource_id=".
        // Finding it earlier in the line means that it stands in the context in front of the
        // message.
        EXPECT_LT(text.find("/routing_services/svc"), text.find("resource_id=")) << "the service in the context: " << text;
        // A depth of 0 shows that the context was taken off again, also after a command that
        // failed.
        EXPECT_EQ(QELOsapiActivityContext_getDepth(), 0);
    }

    ASSERT_EQ(run(Request(DELETE, "/routing_services/svc/config")).retcode, 0);
    LogCapture log;
    run(Request(GET, "/routing_services/svc"));
    const int line = log.index_of("resource_id=/routing_services/svc");
    ASSERT_GE(line, 0) << log.dump();
    const std::string text = log.lines()[static_cast<size_t>(line)];
    EXPECT_NE(text.find("REMOTE GET"), std::string::npos) << text;
    // With nothing loaded, the first place where the path occurs has to be the logged resource
    // itself, which begins 12 characters after the start of "resource_id=". An earlier one would
    // mean that the context still names the service.
    EXPECT_EQ(text.find("/routing_services/svc"), text.find("resource_id=") + std::strlen("resource_id="))
        << "no service resource while unloaded: " << text;
}

}  // namespace

// ---- What an embedder's interceptor receives ----------------------------------------------------

namespace {

// Notes the resource of each request that the interceptor is given. onRequest() runs on a thread
// of the service while the test reads the list, so both go through the mutex, and seen() returns a
// copy that can be used without it.
struct InterceptedRequests {
    std::mutex mutex;
    std::vector<std::string> resources;
    static void onRequest(void *data, const QEL_Service_Admin_CommandRequest *request, const DDS_SampleInfo *,
                          QEL_RoutingServiceAdminReplier *)
    {
        auto *self = static_cast<InterceptedRequests *>(data);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->resources.emplace_back(request->resource_identifier != nullptr ? request->resource_identifier : "");
    }
    std::vector<std::string> seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return resources;
    }
};

// The allow-list and the size limit act before the interceptor: it sees neither a refused
// requester's request nor an oversized one (answered "request too large"), nor a disposed or
// unregistered request instance; it sees the allowed requester's request.
TEST_F(RemoteAdminTest, InterceptorSeesOnlyAllowedRequestsWithinTheSizeLimit)
{
    LogCapture log;
    const int domain = testsupport::next_domain_id();
    create(configuration("<domain_id>" + std::to_string(domain) +
                         "</domain_id><access_control><max_request_size>1024</max_request_size><allowed_requesters>"
                         "<element>admin test: ops*</element></allowed_requesters></access_control>"));
    InterceptedRequests intercepted;
    QEL_RoutingServiceRequestInterceptor interceptor{&intercepted, &InterceptedRequests::onRequest};
    // Installed before any client exists, so no request can reach the service ahead of the
    // interceptor.
    ASSERT_TRUE(QEL_RoutingService_set_config_interceptor(service, &interceptor));
    const std::string applicationName = VOZUVIService_fromHandle(service)->context.applicationName;

    Client intruder(domain, "admin test: intruder");
    Client ops(domain, "admin test: ops console");
    ASSERT_TRUE(intruder.matched());
    ASSERT_TRUE(ops.matched());
    // Each request in this test names a different resource, so the recorded list tells exactly
    // which of them got through.
    Request refused(GET, "/routing_services/svc/refused");
    intruder.send(refused, applicationName.c_str());
    ASSERT_TRUE(testsupport::wait_until([&] { return log.contains("not in allowed_requesters"); }));

    // The body has 2048 characters, twice the limit of 1024. It comes from the allowed client, so
    // its size is the one reason for the refusal.
    Request large(UPDATE, "/routing_services/svc:large", std::string(2048, 'x'));
    ops.send(large, applicationName.c_str());
    const std::vector<std::string> bodies = ops.receive(1);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0], "1:request too large");

    Request instance(GET, "/routing_services/svc/disposed");
    std::string name = applicationName;
    instance.value.application_name = name.data();
    // Uses the requester's own writer to send what an ordinary request never contains: a dispose
    // and an unregister. These arrive at the server as samples without a request in them.
    DDS_DataWriter *writer = QEL_Veltrox_Requester_get_request_datawriter(ops.requester);
    EXPECT_EQ(DDS_DataWriter_dispose_untypedI(writer, &instance.value, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DataWriter_unregister_instance_untypedI(writer, &instance.value, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    instance.value.application_name = nullptr;

    // Sent last and by the same writer as the dispose. Once this request has reached the
    // interceptor, anything let through before it would be in the list as well, which the
    // comparison with a single entry rules out.
    Request allowed(GET, "/routing_services/svc/allowed");
    ops.send(allowed, applicationName.c_str());
    ASSERT_TRUE(testsupport::wait_until([&] { return !intercepted.seen().empty(); }));
    EXPECT_EQ(intercepted.seen(), std::vector<std::string>{"/routing_services/svc/allowed"});
}

}  // namespace

namespace {

// An embedder whose command listener has no callback: the server stands on the administration
// domain but takes no requests, so a requester never finds a replier and the service executes
// nothing on its behalf.
TEST_F(RemoteAdminTest, CommandListenerWithoutCallbackTakesNoRequests)
{
    const int domain = testsupport::next_domain_id();
    // Does not use create(), because the listener has to be part of the description from which the
    // service is made and cannot be added later in this test.
    property.set_configuration(configuration(""));
    property.value.dont_start_service = DDS_BOOLEAN_TRUE;
    property.value.enable_administration = DDS_BOOLEAN_TRUE;
    property.value.administration_domain_id = domain;
    int listenerData = 0;
    // Has data but no function to call. The service has to tell this from having no interceptor,
    // where it would answer the requests itself.
    QEL_RoutingServiceRequestInterceptor listener{&listenerData, nullptr};
    QEL_RoutingServiceDescription description{};
    description.property = &property.value;
    description.request_interceptor = &listener;
    description.service_kind = 3;
    service = QEL_RoutingService_new_from_description(&description);
    ASSERT_NE(service, nullptr);
    VOZUVIService *engine = VOZUVIService_fromHandle(service);
    ASSERT_NE(engine->remoteConfigServer, nullptr);
    // The server and its participant exist while the replier does not, unlike in the test where
    // the administration is off and there is no server either.
    EXPECT_NE(VOZUVIRemoteConfigServer_getParticipant(engine->remoteConfigServer), nullptr);
    EXPECT_EQ(QEL_RoutingService_get_admin_replier(service), nullptr);

    Client client(domain);
    ASSERT_NE(client.requester, nullptr);
    sleep(1);  // discovery on loopback is far quicker; a replier would have matched by now
    EXPECT_FALSE(QEL_Veltrox_Requester_has_matching_replier(client.requester));
}

}  // namespace
