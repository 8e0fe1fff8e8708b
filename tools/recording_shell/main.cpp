// recording_shell: sends one administration command to a recording tool (recorder, replay
// service, converter) and prints the reply.
//
//   recording_shell -domainId N [-appName NAME] [-participantName NAME] [-timeout SEC]
//                   get|update|delete <resource> [<text> | <body option>...]
//
// Exit status: 0 the reply says OK, 1 it says ERROR, 2 bad usage, 3 no reply in time.
#include <strings.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "RecordingServiceTypesPlugin.hpp"
#include "ServiceAdmin.h"
#include "ServiceCommonPlugin.hpp"
#include "admin_exchange.hpp"
#include "arguments.hpp"
#include "vozuvi/remoteConfig/admin_client.h"

namespace {

// main prints this on -help and passes it to shell::usage_error for bad arguments, so a new option
// in the parsing loop needs its line here too.
const char *const USAGE =
    "Usage: recording_shell -domainId <n> [-appName <name>] [-participantName <name>] [-timeout <seconds>]\n"
    "                       get|update|delete <resource> [<text> | <body option>...]\n"
    "  -domainId <n>        administration domain of the tool\n"
    "  -appName <name>      application name of the tool (default: every tool on the domain)\n"
    "  -participantName <name>  name of the shell's participant (default: \"<product>: Shell\")\n"
    "  -timeout <seconds>   how long to wait for the tool and its reply (default: 10)\n"
    "  <resource>           e.g. /recording_services/<name>:flush, /recording_services/<name>/state,\n"
    "                       /recording_services/<name>/storage/sqlite:rollover,\n"
    "                       /replay_services/<name>/playback/state, .../playback/rate,\n"
    "                       .../playback/current_timestamp, .../playback/current_tag,\n"
    "                       .../playback/breakpoint:add_breakpoint (remove_breakpoint,\n"
    "                       goto_breakpoint, next_breakpoint, next_slice, continue)\n"
    "  <text>               the string body (a state name, a rate, a timestamp, a tag name)\n"
    "Body options (the octet body; one kind per command):\n"
    "  -state <NAME>        an entity state (ENABLED, DISABLED, STARTED, STOPPED, RUNNING, PAUSED)\n"
    "  -tag <name> [-tagOffset <seconds>] [-tagDescription <text>]\n"
    "                       a tag for sqlite:tag_timestamp (offset from the command's time)\n"
    "  -timestamp <ns>      a recorded time for current_timestamp\n"
    "  -breakpointTimestamp <ns> | -breakpointTag <tag>  [-label <label>]\n"
    "                       a breakpoint for the breakpoint methods\n"
    "  -continueOffset <ns> | -continueSlices <n>\n"
    "                       how far continue lets the replay run\n"
    "Exit status: 0 OK, 1 ERROR, 2 usage, 3 no reply in time.\n";

// The index is the number sent as the EntityStateKind, so the order matters: PAUSED must stay at
// 6. INVALID holds place 0, and the -state search starts at 1 so that it can't be chosen. The loop
// bound of 7 there has to follow the size of this table.
const char *const STATE_NAMES[] = {"INVALID", "ENABLED", "DISABLED", "STARTED", "STOPPED", "RUNNING", "PAUSED"};
// The index is the status number in the reply's DebugStatus. main checks for 0 to 2 before it
// reads the table, so a new name needs that bound raised as well.
const char *const DEBUG_STATUS_NAMES[] = {"WORKING", "PAUSED", "BREAKPOINT"};

// main returns this result directly, so the value from shell::usage_error becomes the exit status
// of the process.
int usage(const std::string &message)
{
    return shell::usage_error("recording_shell", USAGE, message);
}

// Takes the text only if all of it is one finite number, and leaves *out as it was otherwise.
bool parse_float(const char *text, float *out)
{
    char *end = nullptr;
    // strtof sets errno when a value is out of range but doesn't clear it on success, so an older
    // error would make a good number look bad.
    errno = 0;
    const float value = std::strtof(text, &end);
    // The end pointer catches text without a number (end is still at the start) and trailing
    // characters: "1.5s" stops at the 's'. isfinite is needed besides, because strtof accepts
    // "inf" and "nan" without an error.
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(value)) {
        return false;
    }
    *out = value;
    return true;
}

// Turns a parameter record into the CDR bytes that travel in the request's octet body.
template <typename T>
std::vector<char> body_of(const T &sample)
{
    std::vector<char> bytes;
    dds::topic::topic_type_support<T>::to_cdr_buffer(bytes, sample, DDS_AUTO_DATA_REPRESENTATION);
    return bytes;
}

}  // namespace

int main(int argc, char **argv)
{
    // -1 stands for "not given": the parser lets through 0 to 232, so a negative number after the
    // loop means that the option was missing.
    long long domain_id = -1;
    long long timeout_sec = 10;
    std::string app_name;
    // Keeps an empty -appName apart from a missing one: the first is sent as an empty string, the
    // second as a null pointer.
    bool have_app_name = false;
    std::string participant_name;
    std::string verb;
    std::string resource;
    std::string text;
    bool have_resource = false;
    bool have_text = false;
    // The octet body: one parameter record.
    std::string body_kind;
    std::vector<char> octets;
    int state = 0;
    std::string tag;
    float tag_offset = 0.0f;
    std::string tag_description;
    // Shared by -timestamp, -breakpointTimestamp, -continueOffset and -continueSlices. set_kind
    // refuses to mix kinds, so the number belongs to the kind held in body_kind when the loop
    // ends.
    long long number = 0;
    std::string breakpoint_tag;
    std::string label;
    bool have_label = false;
    // The first body option fixes the kind and later ones must agree. -tag and -tagOffset both use
    // "tag" and combine, while -tag followed by -state returns false. The two continue options use
    // their own names as kinds, which makes them exclude each other.
    const auto set_kind = [&](const std::string &kind) {
        if (!body_kind.empty() && body_kind != kind) {
            return false;
        }
        body_kind = kind;
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // This says only that another argument follows, not that it looks like a value, so
        // "-tagOffset -1.5" works. The tests below check it first, and the short circuit keeps
        // them from reading past the last argument.
        const bool has_value = i + 1 < argc;
        if (arg == "-help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (arg == "-domainId") {
            if (!has_value || !shell::parse_integer(argv[++i], 0, 232, &domain_id)) {
                return usage("-domainId needs a number from 0 to 232");
            }
        } else if (arg == "-timeout") {
            if (!has_value || !shell::parse_integer(argv[++i], 1, 3600, &timeout_sec)) {
                return usage("-timeout needs a number of seconds from 1 to 3600");
            }
        } else if (arg == "-appName") {
            if (!has_value || std::strlen(argv[i + 1]) > 255) {
                return usage("-appName needs a name of at most 255 characters");
            }
            app_name = argv[++i];
            have_app_name = true;
        } else if (arg == "-participantName") {
            if (!has_value || argv[i + 1][0] == '\0' || std::strlen(argv[i + 1]) > 255) {
                return usage("-participantName needs a name of 1 to 255 characters");
            }
            participant_name = argv[++i];
        } else if (arg == "-state") {
            bool found = false;
            // has_value is part of the loop condition because argv[i + 1] may be read only when it
            // exists. Without a value the loop is skipped and the message for a missing name
            // follows.
            for (int s = 1; has_value && s < 7; ++s) {
                if (strcasecmp(argv[i + 1], STATE_NAMES[s]) == 0) {
                    state = s;
                    found = true;
                }
            }
            // Made before the checks because two of the messages list the names. Both the pointer
            // and the count leave out INVALID, which gives six names.
            const std::string known = shell::one_of(STATE_NAMES + 1, sizeof STATE_NAMES / sizeof STATE_NAMES[0] - 1);
            if (!has_value) {
                return usage("-state needs a state name: " + known);
            }
            if (!found) {
                return usage(std::string("unknown state '") + argv[i + 1] + "': -state takes " + known +
                             " (in any letter case)");
            }
            if (!set_kind("state")) {
                return usage("-state takes no other body");
            }
            ++i;
        } else if (arg == "-tag") {
            // set_kind comes last in the condition, so a name that is missing or too long is
            // refused before it can fix the body kind.
            if (!has_value || std::strlen(argv[i + 1]) > 256 || !set_kind("tag")) {
                return usage("-tag needs a name of at most 256 characters (and no other body)");
            }
            tag = argv[++i];
        } else if (arg == "-tagOffset") {
            if (!has_value || !parse_float(argv[++i], &tag_offset) || !set_kind("tag")) {
                return usage("-tagOffset needs a finite number of seconds");
            }
        } else if (arg == "-tagDescription") {
            if (!has_value || !set_kind("tag")) {
                return usage("-tagDescription needs a text");
            }
            tag_description = argv[++i];
        } else if (arg == "-timestamp") {
            // The whole 64-bit range is accepted here; whether a time lies within the recording is
            // for the replay service to decide.
            if (!has_value || !shell::parse_integer(argv[++i], INT64_MIN, INT64_MAX, &number) || !set_kind("timestamp")) {
                return usage("-timestamp needs a number of nanoseconds (and no other body)");
            }
        } else if (arg == "-breakpointTimestamp") {
            if (!has_value || !shell::parse_integer(argv[++i], INT64_MIN, INT64_MAX, &number) || !set_kind("breakpoint")) {
                return usage("-breakpointTimestamp needs a number of nanoseconds (and no other body)");
            }
        } else if (arg == "-breakpointTag") {
            if (!has_value || std::strlen(argv[i + 1]) > 256 || !set_kind("breakpoint")) {
                return usage("-breakpointTag needs a tag of at most 256 characters (and no other body)");
            }
            breakpoint_tag = argv[++i];
        } else if (arg == "-label") {
            if (!has_value || std::strlen(argv[i + 1]) > 256 || !set_kind("breakpoint")) {
                return usage("-label needs a label of at most 256 characters");
            }
            label = argv[++i];
            have_label = true;
        } else if (arg == "-continueOffset" || arg == "-continueSlices") {
            if (!has_value || !shell::parse_integer(argv[++i], INT64_MIN, INT64_MAX, &number) || !set_kind(arg)) {
                return usage(arg + " needs a number (and no other body)");
            }
        } else if (!arg.empty() && arg[0] == '-') {
            return usage("unknown option " + arg);
        } else if (verb.empty()) {
            // The word is checked after the loop, which lets options stand before, between or
            // after the command, the resource and the text.
            verb = arg;
        } else if (!have_resource) {
            resource = arg;
            have_resource = true;
        } else if (!have_text) {
            text = arg;
            have_text = true;
        } else {
            return usage("too many arguments");
        }
    }
    // The chain below either sets the action or returns. It and the two checks after it run before
    // any DDS entity is made, so a usage error costs no waiting.
    QEL_Service_Admin_CommandActionKind action;
    if (verb == "get") {
        action = QEL_Service_Admin_GET_ACTION;
    } else if (verb == "update") {
        action = QEL_Service_Admin_UPDATE_ACTION;
    } else if (verb == "delete") {
        action = QEL_Service_Admin_DELETE_ACTION;
    } else if (verb == "create") {
        action = QEL_Service_Admin_CREATE_ACTION;
    } else {
        return usage(verb.empty() ? "a command is needed" : "unknown command " + verb);
    }
    if (domain_id < 0) {
        return usage("-domainId is needed");
    }
    if (!have_resource) {
        return usage("a resource is needed");
    }
    // The body is built after the loop so that its options may come in any order. With no body
    // option, octets stays empty and the request carries just the string body.
    if (body_kind == "state") {
        octets = body_of(QEL::Service::EntityState(static_cast<QEL::Service::EntityStateKind>(state)));
    } else if (body_kind == "tag") {
        octets = body_of(QEL::RecordingService::DataTagParams(tag_offset, tag, tag_description));
    } else if (body_kind == "timestamp") {
        octets = body_of(QEL::RecordingService::TimestampHolder(number));
    } else if (body_kind == "breakpoint") {
        QEL::RecordingService::BreakpointParams params;
        // A tag name takes precedence over the number. With -label alone, number is still 0 and
        // the label travels with timestamp 0.
        if (!breakpoint_tag.empty()) {
            params.value().tag_name(breakpoint_tag);
        } else {
            params.value().timestamp_nanos(number);
        }
        // Set only when -label was given, because an empty label and no label are different
        // requests.
        if (have_label) {
            params.label(label);
        }
        octets = body_of(params);
    } else if (body_kind == "-continueOffset" || body_kind == "-continueSlices") {
        // The setter that is called also selects the union's member, so exactly one of the two
        // limits is sent.
        QEL::RecordingService::ContinueUnion value;
        if (body_kind == "-continueOffset") {
            value.offset(number);
        } else {
            value.slices(number);
        }
        octets = body_of(QEL::RecordingService::ContinueParams(value));
    }

    shell::Client client;
    // The parser refuses an empty -participantName, so an empty string here means that the option
    // was absent, and null asks for the default name.
    client.requester = QEL_RoutingServiceAdminSupport_create_requester_w_params(
        static_cast<DDS_Long>(domain_id), static_cast<DDS_Long>(timeout_sec),
        participant_name.empty() ? nullptr : participant_name.c_str(), nullptr, nullptr);
    if (client.requester == nullptr) {
        std::fprintf(stderr, "recording_shell: cannot create the requester on domain %lld\n", domain_id);
        return 1;
    }
    // One deadline covers both finding the tool and waiting for its reply: with a timeout of 10
    // seconds, a match after 4 leaves 6 for the reply. The steady clock keeps changes of the
    // system time out of it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_sec);
    // Nothing is sent until a replier has matched. If none turns up by the deadline, the exit
    // status is 3, as for a reply that stays out.
    while (!QEL_RoutingServiceAdminRequester_has_matching_replier(client.requester)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "recording_shell: no tool answers on domain %lld\n", domain_id);
            return 3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    QEL_Service_Admin_CommandRequest request;
    std::memset(&request, 0, sizeof request);
    // The mask keeps the low 31 bits, so the clock count fits a DDS_Long and isn't negative. The
    // reply is found through the identity from send_request, not through this number.
    request.instance_id = static_cast<DDS_Long>(std::chrono::steady_clock::now().time_since_epoch().count() & 0x7fffffff);
    // The request only points into these strings, so they must stay unchanged until it is sent,
    // and the request must not be finalized.
    request.application_name = have_app_name ? app_name.data() : nullptr;
    request.action = action;
    request.resource_identifier = resource.data();
    request.string_body = text.data();
    DDS_OctetSeq_initialize(&request.octet_body);
    if (!octets.empty()) {
        const auto length = static_cast<DDS_Long>(octets.size());
        // Lends the vector's memory to the sequence instead of copying it, so octets must not be
        // resized until the loan is returned.
        DDS_OctetSeq_loan_contiguous(&request.octet_body, reinterpret_cast<DDS_Octet *>(octets.data()), length, length);
    }
    DDS_SampleIdentity_t identity;
    const DDS_ReturnCode_t sent = QEL_RoutingServiceAdminRequester_send_request(client.requester, &request, &identity);
    // The loan is returned before the result is looked at, so the error path doesn't skip it.
    if (!octets.empty()) {
        DDS_OctetSeq_unloan(&request.octet_body);
    }
    if (sent != DDS_RETCODE_OK) {
        std::fprintf(stderr, "recording_shell: cannot send the request\n");
        return 1;
    }
    shell::Reply reply;
    if (!shell::wait_for_reply("recording_shell", client.requester, identity, deadline, reply)) {
        return 3;
    }
    shell::print_reply_text(reply);
    // The replay service's state query answers with its debug status.
    const DDS_Long length = DDS_OctetSeq_get_length(&reply.value.octet_body);
    // Most commands need no octet body in the reply. One that doesn't deserialize as a DebugStatus
    // is passed over without a message, since the reply text has been printed already.
    if (length > 0) {
        QEL::RecordingService::DebugStatus status;
        const char *bytes = reinterpret_cast<const char *>(DDS_OctetSeq_get_contiguous_buffer(&reply.value.octet_body));
        if (bytes != nullptr &&
            QEL::RecordingService::DebugStatusPlugin_deserialize_from_cdr_buffer(&status, bytes,
                                                                                static_cast<DDS_UnsignedLong>(length))) {
            const int value = static_cast<int>(status.status());
            std::printf("status: %s\n", value >= 0 && value < 3 ? DEBUG_STATUS_NAMES[value] : "unknown");
        }
    }
    // The exit status follows the return code of the reply alone, whatever its body held.
    return reply.value.retcode == QEL_Service_Admin_OK_RETCODE ? 0 : 1;
}
