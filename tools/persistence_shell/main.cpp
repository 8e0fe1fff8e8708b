// persistence_shell: sends one administration command to the persistence services of an
// administration domain and prints the answer.
//
//   persistence_shell -domainId N [-timeout SEC] start|stop|status|shutdown <target>
//
// <target> is a service name or a shell-style pattern ('*', '?', '[...]') of names. The first
// answer is printed ("OK: <message>" or "ERROR: <message>").
// Exit status: 0 the answer is OK, 1 it is ERROR (or the shell could not run), 2 bad usage, 3 no
// answer in time (no service on the domain, remote administration off, or no name matches).
// Built on libdurnel's exported administration client only.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "arguments.hpp"
#include "persistence/remoteConfig/remote_config.h"

namespace {

const char *const USAGE =
    "Usage: persistence_shell -domainId <n> [-timeout <seconds>] start|stop|status|shutdown <target>\n"
    "  -domainId <n>        administration domain of the persistence services\n"
    "  -timeout <seconds>   how long to wait for a service and its answer (default: 10)\n"
    "  <target>             name of the persistence service, or a pattern of names ('*', '?',\n"
    "                       '[...]'); at most 254 characters\n"
    "  -help                print this text\n"
    "Exit status: 0 OK, 1 ERROR, 2 usage, 3 no answer in time.\n";

int usage(const std::string &message)
{
    return shell::usage_error("persistence_shell", USAGE, message);
}

// The client record, finalized on every way out.
struct Client {
    PERSISTENCERemoteConfigClient value{};
    bool initialized = false;
    ~Client()
    {
        if (initialized) {
            PERSISTENCERemoteConfigClient_finalize(&value);
        }
    }
};

bool matched(const PERSISTENCERemoteConfigClient &client)
{
    DDS_PublicationMatchedStatus writer{};
    DDS_SubscriptionMatchedStatus reader{};
    return DDS_DataWriter_get_publication_matched_status(client.requestWriter, &writer) == DDS_RETCODE_OK &&
           DDS_DataReader_get_subscription_matched_status(client.responseReader, &reader) == DDS_RETCODE_OK &&
           writer.current_count > 0 && reader.current_count > 0;
}

}  // namespace

int main(int argc, char **argv)
{
    long domainId = -1;
    long timeoutSec = 10;
    std::string verb;
    std::string target;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-help" || arg == "-h" || arg == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (arg == "-domainId" || arg == "-timeout") {
            if (i + 1 >= argc) {
                return usage((arg + " needs a value").c_str());
            }
            long *slot = arg == "-domainId" ? &domainId : &timeoutSec;
            const long min = arg == "-domainId" ? 0 : 1;
            const long max = arg == "-domainId" ? 232 : 86400;
            if (!shell::parse_integer(argv[++i], min, max, slot)) {
                return usage((arg + " needs a number from " + std::to_string(min) + " to " + std::to_string(max)).c_str());
            }
            continue;
        }
        if (!arg.empty() && arg[0] == '-' && positional == 0) {
            return usage(("unknown option " + arg).c_str());
        }
        if (positional == 0) {
            verb = arg;
        } else if (positional == 1) {
            target = arg;
        } else {
            return usage("too many arguments");
        }
        ++positional;
    }
    if (domainId < 0) {
        return usage("-domainId is needed");
    }
    if (positional != 2) {
        return usage("a command and a target are needed");
    }
    DDS_Boolean (*send)(PERSISTENCERemoteConfigClient *, const char *, PERSISTENCERemoteConfigResult *) = nullptr;
    if (verb == "start") {
        send = PERSISTENCERemoteConfigClient_sendCommandStart;
    } else if (verb == "stop") {
        send = PERSISTENCERemoteConfigClient_sendCommandStop;
    } else if (verb == "status") {
        send = PERSISTENCERemoteConfigClient_sendCommandStatus;
    } else if (verb == "shutdown") {
        send = PERSISTENCERemoteConfigClient_sendCommandShutdown;
    } else {
        return usage(("unknown command " + verb).c_str());
    }
    if (target.empty()) {
        return usage("the target is empty");
    }
    if (target.size() > PERSISTENCE_REMOTE_CONFIG_TARGET_MAX) {
        return usage("target persistence service name too long");
    }

    Client client;
    if (!PERSISTENCERemoteConfigClient_initialize(&client.value, static_cast<DDS_Long>(domainId),
                                                  static_cast<DDS_Long>(timeoutSec))) {
        std::fprintf(stderr, "persistence_shell: cannot join domain %ld\n", domainId);
        return 1;
    }
    client.initialized = true;
    // A request written before a service's reader knows this client would be lost: wait until
    // some service's administration endpoints are matched both ways.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
    while (!matched(client.value)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "persistence_shell: No response received (no persistence service with remote "
                                 "administration on domain %ld)\n",
                         domainId);
            return 3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    PERSISTENCERemoteConfigResult result{};
    if (!send(&client.value, target.c_str(), &result)) {
        std::fprintf(stderr, "persistence_shell: No response received\n");
        return 3;
    }
    std::printf("%s: %s\n", result.code == 0 ? "OK" : "ERROR", result.message);
    return result.code == 0 ? 0 : 1;
}
