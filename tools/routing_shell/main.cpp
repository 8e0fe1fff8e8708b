// routing_shell: sends one administration command to a routing service and prints the reply.
//
//   routing_shell -domainId N [-appName NAME] [-participantName NAME] [-timeout SEC]
//                 [-requestTopic T -replyTopic T]
//                 create|get|update|delete <resource> [<text> | -file <path> | -state <NAME>]
//
// Exit status: 0 the reply says OK, 1 it says ERROR, 2 bad usage, 3 no reply in time.
// Built on the routing service library's exported administration client functions only.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "ServiceAdmin.h"
#include "admin_exchange.hpp"
#include "arguments.hpp"
#include "vozuvi/remoteConfig/admin_client.h"

namespace {

// Turns its arguments into one administration request, sends it and maps the outcome to the exit
// status. main reads the whole command line first, so a usage mistake ends the run before a
// requester exists. The requester, held by client, then goes through three steps in order: wait
// until a replier is matched, send, and wait for the reply with the identity the send returned.
// The first and last of these share one deadline. STATE_NAMES serves parsing, messages and
// printing, so its order has to follow the entity state enum.
const char *const USAGE =
    "Usage: routing_shell -domainId <n> [-appName <name>] [-participantName <name>] [-timeout <seconds>]\n"
    "                     [-requestTopic <topic> -replyTopic <topic>]\n"
    "                     create|get|update|delete <resource> [<text> | -file <path> | -state <NAME>]\n"
    "  -domainId <n>        administration domain of the service\n"
    "  -appName <name>      application name of the service (default: every service on the domain)\n"
    "  -participantName <name>  name of the shell's participant (default: \"<product>: Shell\")\n"
    "  -timeout <seconds>   how long to wait for the service and its reply (default: 10)\n"
    "  -requestTopic <topic>, -replyTopic <topic>\n"
    "                       the service's administration topics when its settings move them\n"
    "  <resource>           a path such as /routing_services/<name>/config or\n"
    "                       /routing_services/<name>:announce, or an entity's qualified name\n"
    "  <text>               the string body (for example str://\"<dds>...</dds>\" to load XML)\n"
    "  -file <path>         read the string body from a local file; it is sent as XML text\n"
    "  -state <NAME>        send an entity state (ENABLED, DISABLED, STARTED, STOPPED, RUNNING,\n"
    "                       PAUSED) in the octet body\n"
    "Exit status: 0 OK, 1 ERROR, 2 usage, 3 no reply in time.\n";

// The position is the enum value: parseState casts an index to the kind, and main prints by
// indexing with the kind. INVALID at 0 is not accepted as input.
const char *const STATE_NAMES[] = {"INVALID", "ENABLED", "DISABLED", "STARTED", "STOPPED", "RUNNING", "PAUSED"};

int usage(const std::string &message)
{
    return shell::usage_error("routing_shell", USAGE, message);
}

// Matches without regard to letter case, starting at index 1 to leave out INVALID: paused matches
// index 6. An unknown name returns false and leaves *state as it was.
bool parseState(const std::string &text, QEL_Service_EntityStateKind *state)
{
    for (int i = 1; i < static_cast<int>(sizeof STATE_NAMES / sizeof STATE_NAMES[0]); ++i) {
        if (strcasecmp(text.c_str(), STATE_NAMES[i]) == 0) {
            *state = static_cast<QEL_Service_EntityStateKind>(i);
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    // -1 marks the option as not given; the parse below accepts 0 to 232, so no argument can
    // produce it.
    long domainId = -1;
    long timeoutSec = 10;
    std::string appName;
    // An empty -appName is accepted, so a flag, not the text, has to say whether the option was
    // given.
    bool haveAppName = false;
    std::string participantName;
    std::string requestTopic;
    std::string replyTopic;
    bool haveState = false;
    QEL_Service_EntityStateKind state = QEL_Service_INVALID;
    std::string verb;
    std::string resource;
    std::string body;
    bool haveResource = false;
    bool haveBody = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Tested before argv[i + 1] is used, as argv[argc] is null. Where ++i follows it in a
        // condition, the short circuit keeps i inside the array.
        const bool hasValue = i + 1 < argc;
        if (arg == "-help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (arg == "-domainId") {
            if (!hasValue || !shell::parse_integer(argv[++i], 0, 232, &domainId)) {
                return usage("-domainId needs a number from 0 to 232");
            }
        } else if (arg == "-timeout") {
            if (!hasValue || !shell::parse_integer(argv[++i], 1, 3600, &timeoutSec)) {
                return usage("-timeout needs a number of seconds from 1 to 3600");
            }
        } else if (arg == "-appName") {
            if (!hasValue || std::strlen(argv[i + 1]) > 255) {
                return usage("-appName needs a name of at most 255 characters");
            }
            appName = argv[++i];
            haveAppName = true;
        } else if (arg == "-participantName") {
            // Empty is refused because further down an empty participantName means the option was
            // not given; the topics follow the same rule.
            if (!hasValue || argv[i + 1][0] == '\0' || std::strlen(argv[i + 1]) > 255) {
                return usage("-participantName needs a name of 1 to 255 characters");
            }
            participantName = argv[++i];
        } else if (arg == "-requestTopic" || arg == "-replyTopic") {
            if (!hasValue || argv[i + 1][0] == '\0' || std::strlen(argv[i + 1]) > 255) {
                return usage((arg + " needs a topic name of 1 to 255 characters").c_str());
            }
            (arg == "-requestTopic" ? requestTopic : replyTopic) = argv[++i];
        } else if (arg == "-state") {
            // STATE_NAMES + 1 and the reduced count skip INVALID, leaving six names to offer.
            const std::string known = shell::one_of(STATE_NAMES + 1, sizeof STATE_NAMES / sizeof STATE_NAMES[0] - 1);
            // Body conflicts are checked before the value. This catches a body given earlier; text
            // after -state ends in the too many arguments branch.
            if (haveBody || haveState) {
                return usage("-state takes no other body (no text, -file or second -state)");
            }
            if (!hasValue) {
                return usage("-state needs a state name: " + known);
            }
            if (!parseState(argv[i + 1], &state)) {
                return usage(std::string("unknown state '") + argv[i + 1] + "': -state takes " + known +
                             " (in any letter case)");
            }
            ++i;
            haveState = true;
        } else if (arg == "-file") {
            if (!hasValue || haveBody || haveState) {
                return usage("-file needs a path (and no other body)");
            }
            std::ifstream in(argv[++i], std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "routing_shell: cannot read %s\n", argv[i]);
                return 2;
            }
            std::stringstream text;
            text << in.rdbuf();
            // Read here and sent as text: the service never opens a path of this machine.
            body = "str://" + text.str();
            haveBody = true;
        } else if (!arg.empty() && arg[0] == '-') {
            return usage(("unknown option " + arg).c_str());
        } else if (verb.empty()) {
            // Arguments without a dash fill verb, resource and body in that order, with options
            // allowed in between: in get / -timeout 5 the resource is /.
            verb = arg;
        } else if (!haveResource) {
            resource = arg;
            haveResource = true;
        } else if (!haveBody && !haveState) {
            body = arg;
            haveBody = true;
        } else {
            return usage("too many arguments");
        }
    }
    QEL_Service_Admin_CommandActionKind action;
    if (verb == "create") {
        action = QEL_Service_Admin_CREATE_ACTION;
    } else if (verb == "get") {
        action = QEL_Service_Admin_GET_ACTION;
    } else if (verb == "update") {
        action = QEL_Service_Admin_UPDATE_ACTION;
    } else if (verb == "delete") {
        action = QEL_Service_Admin_DELETE_ACTION;
    } else {
        return usage(verb.empty() ? "a command is needed" : ("unknown command " + verb).c_str());
    }
    if (domainId < 0) {
        return usage("-domainId is needed");
    }
    if (!haveResource) {
        return usage("a resource is needed");
    }
    // Comparing the two results is an exclusive or: one topic without the other is refused, both
    // or neither pass.
    if (requestTopic.empty() != replyTopic.empty()) {
        return usage("-requestTopic and -replyTopic go together");
    }

    shell::Client client;
    client.requester = QEL_RoutingServiceAdminSupport_create_requester_w_params(
        static_cast<DDS_Long>(domainId), static_cast<DDS_Long>(timeoutSec),
        participantName.empty() ? nullptr : participantName.c_str(), requestTopic.empty() ? nullptr : requestTopic.c_str(),
        replyTopic.empty() ? nullptr : replyTopic.c_str());
    if (client.requester == nullptr) {
        std::fprintf(stderr, "routing_shell: cannot create the requester on domain %ld\n", domainId);
        return 1;
    }
    // Shared by the match loop and the reply: with 10 seconds, a match after 4 leaves 6 for the
    // reply.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
    while (!QEL_RoutingServiceAdminRequester_has_matching_replier(client.requester)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "routing_shell: no service answers on domain %ld\n", domainId);
            return 3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    QEL_Service_Admin_CommandRequest request;
    // Fields not set below must be zero or null, not stack contents.
    std::memset(&request, 0, sizeof request);
    // The mask keeps the low 31 bits of the clock count, so the value fits a DDS_Long and is not
    // negative.
    request.instance_id = static_cast<DDS_Long>(std::chrono::steady_clock::now().time_since_epoch().count() & 0x7fffffff);
    // The request borrows the characters of appName, resource and body, so these strings must stay
    // alive and unchanged until the request is sent.
    request.application_name = haveAppName ? appName.data() : nullptr;
    request.action = action;
    request.resource_identifier = resource.data();
    request.string_body = body.data();
    // Initialized before the state may be written into it, and left empty without -state.
    DDS_OctetSeq_initialize(&request.octet_body);
    if (haveState && !QEL_RoutingServiceAdminSupport_set_state_in_request(&request, state)) {
        std::fprintf(stderr, "routing_shell: cannot write the state into the request\n");
        return 1;
    }
    DDS_SampleIdentity_t identity;
    const DDS_ReturnCode_t sent = QEL_RoutingServiceAdminRequester_send_request(client.requester, &request, &identity);
    // Released before the result is checked, so that the path of a failed send does not miss it.
    DDS_OctetSeq_finalize(&request.octet_body);
    if (sent != DDS_RETCODE_OK) {
        std::fprintf(stderr, "routing_shell: cannot send the request\n");
        return 1;
    }
    shell::Reply reply;
    if (!shell::wait_for_reply("routing_shell", client.requester, identity, deadline, reply)) {
        return 3;
    }
    shell::print_reply_text(reply);
    // A reply without an octet body has no state to decode; one that decodes to INVALID prints
    // nothing either.
    if (DDS_OctetSeq_get_length(&reply.value.octet_body) > 0) {
        const QEL_Service_EntityStateKind replied = QEL_RoutingServiceAdminSupport_get_state_from_reply(&reply.value);
        if (replied != QEL_Service_INVALID) {
            std::printf("state: %s\n", STATE_NAMES[replied]);
        }
    }
    // Every retcode other than OK ends as 1, not just an explicit error.
    return reply.value.retcode == QEL_Service_Admin_OK_RETCODE ? 0 : 1;
}
