// routing_shell: sends one administration command to a routing service and prints the reply.
//
//   routing_shell -domainId N [-appName NAME] [-timeout SEC]
//                 create|get|update|delete <resource> [<text> | -file <path>]
//
// Exit status: 0 the reply says OK, 1 it says ERROR, 2 bad usage, 3 no reply in time.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "ServiceAdmin.h"
#include "ServiceAdminSupport.h"
#include "vesk/dds/domain.h"
#include "vesk/rr/request_reply.h"

namespace {

const char *const USAGE =
    "Usage: routing_shell -domainId <n> [-appName <name>] [-timeout <seconds>]\n"
    "                     create|get|update|delete <resource> [<text> | -file <path>]\n"
    "  -domainId <n>      administration domain of the service\n"
    "  -appName <name>    application name of the service (default: every service on the domain)\n"
    "  -timeout <seconds> how long to wait for the service and its reply (default: 10)\n"
    "  <resource>         a path such as /routing_services/<name>/config or\n"
    "                     /routing_services/<name>:announce, or an entity's qualified name\n"
    "  <text>             the string body (for example str://\"<dds>...</dds>\" to load XML)\n"
    "  -file <path>       read the string body from a local file; it is sent as XML text\n"
    "Exit status: 0 OK, 1 ERROR, 2 usage, 3 no reply in time.\n";

int usage(const char *message)
{
    if (message != nullptr) {
        std::fprintf(stderr, "routing_shell: %s\n", message);
    }
    std::fputs(USAGE, stderr);
    return 2;
}

bool parseInt(const char *text, long min, long max, long *out)
{
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < min || value > max) {
        return false;
    }
    *out = value;
    return true;
}

struct Client {
    DDS_DomainParticipant *participant = nullptr;
    QEL_Veltrox_Requester *requester = nullptr;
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
};

}  // namespace

int main(int argc, char **argv)
{
    long domainId = -1;
    long timeoutSec = 10;
    std::string appName;
    bool haveAppName = false;
    std::string verb;
    std::string resource;
    std::string body;
    bool haveResource = false;
    bool haveBody = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "-help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (arg == "-domainId") {
            if (!hasValue || !parseInt(argv[++i], 0, 232, &domainId)) {
                return usage("-domainId needs a number from 0 to 232");
            }
        } else if (arg == "-timeout") {
            if (!hasValue || !parseInt(argv[++i], 1, 3600, &timeoutSec)) {
                return usage("-timeout needs a number of seconds from 1 to 3600");
            }
        } else if (arg == "-appName") {
            if (!hasValue || std::strlen(argv[i + 1]) > 255) {
                return usage("-appName needs a name of at most 255 characters");
            }
            appName = argv[++i];
            haveAppName = true;
        } else if (arg == "-file") {
            if (!hasValue || haveBody) {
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
            verb = arg;
        } else if (!haveResource) {
            resource = arg;
            haveResource = true;
        } else if (!haveBody) {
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

    Client client;
    DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DomainParticipantFactory_get_default_participant_qos(factory, &qos);
    DDS_EntityNameQosPolicy_set_name(&qos.participant_name, "QEL Razadur Evuruza: Shell");
    client.participant = DDS_DomainParticipantFactory_create_participant(factory, static_cast<DDS_DomainId_t>(domainId),
                                                                        &qos, nullptr, DDS_STATUS_MASK_NONE);
    DDS_DomainParticipantQos_finalize(&qos);
    if (client.participant == nullptr ||
        QEL_Service_Admin_CommandRequestTypeSupport_register_type(client.participant,
                                                                  QEL_Service_Admin_CommandRequestTYPENAME) !=
            DDS_RETCODE_OK ||
        QEL_Service_Admin_CommandReplyTypeSupport_register_type(client.participant,
                                                                QEL_Service_Admin_CommandReplyTYPENAME) != DDS_RETCODE_OK) {
        std::fprintf(stderr, "routing_shell: cannot join domain %ld\n", domainId);
        return 1;
    }
    QEL_Veltrox_EntityParams params = QEL_Veltrox_EntityParams_INITIALIZER;
    params.participant = client.participant;
    params.request_topic_name = "qel/service/admin/command_request";
    params.reply_topic_name = "qel/service/admin/command_reply";
    params.request_type_name = QEL_Service_Admin_CommandRequestTYPENAME;
    params.reply_type_name = QEL_Service_Admin_CommandReplyTYPENAME;
    client.requester = QEL_Veltrox_Requester_new(&params);
    if (client.requester == nullptr) {
        std::fprintf(stderr, "routing_shell: cannot create the requester\n");
        return 1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
    while (!QEL_Veltrox_Requester_has_matching_replier(client.requester)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "routing_shell: no service answers on domain %ld\n", domainId);
            return 3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    QEL_Service_Admin_CommandRequest request;
    std::memset(&request, 0, sizeof request);
    request.instance_id = static_cast<DDS_Long>(std::chrono::steady_clock::now().time_since_epoch().count() & 0x7fffffff);
    request.application_name = haveAppName ? appName.data() : nullptr;
    request.action = action;
    request.resource_identifier = resource.data();
    request.string_body = body.data();
    DDS_SampleIdentity_t identity;
    if (QEL_Veltrox_Requester_send_request(client.requester, &request, &identity) != DDS_RETCODE_OK) {
        std::fprintf(stderr, "routing_shell: cannot send the request\n");
        return 1;
    }
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
    const DDS_Duration_t timeout = {static_cast<DDS_Long>(left.count() > 0 ? left.count() : 1), 0};
    void **replies = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    if (QEL_Veltrox_Requester_receive_replies_for_related_request(client.requester, &replies, &infos, 1, 1, &timeout,
                                                                   &identity) != DDS_RETCODE_OK) {
        std::fprintf(stderr, "routing_shell: no reply in time\n");
        return 3;
    }
    int status = 3;
    for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); ++i) {
        const auto *reply = static_cast<const QEL_Service_Admin_CommandReply *>(replies[i]);
        if (reply == nullptr) {
            continue;
        }
        if (reply->string_body != nullptr && reply->string_body[0] != '\0') {
            std::fputs(reply->string_body, stdout);
            if (reply->string_body[std::strlen(reply->string_body) - 1] != '\n') {
                std::fputc('\n', stdout);
            }
        }
        status = reply->retcode == QEL_Service_Admin_OK_RETCODE ? 0 : 1;
        break;
    }
    QEL_Veltrox_Requester_return_loan(client.requester, replies, &infos);
    return status;
}
