// The web integration service launcher: fills the service property from the command line,
// builds the service, and waits (taking heap snapshots when asked) until SIGINT or SIGTERM.
// The three API-key commands run inside the service's construction and end the program.
//
// Exit codes: 0 for -help and a completed API-key command; 1 when the service or the command
// fails (the reason on standard error); 2 for a usage error.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "service/HeapMonitoring.hpp"
#include "service/Service.hpp"
#include "utils/Exception.hpp"

namespace {

volatile bool g_stop = false;

void on_signal(int) { g_stop = true; }

void print_help(const char *program)
{
    std::printf(
        "Usage: %s [options]\n"
        "Options:\n"
        "  -help                          Print this text and exit.\n"
        "  -cfgFile <file>                A configuration file to load besides the default files.\n"
        "  -cfgName <name>                The web_integration_service configuration to run.\n"
        "  -aclFile <file>                The SQLite file of API keys; without it access control is off.\n"
        "  -createAPIKey \"<description>\" Create an API key in the -aclFile file (made when missing),\n"
        "                                 print it once on standard output and exit.\n"
        "  -deleteAPIKey <api_key>        Delete an API key (or a listed fingerprint) from the -aclFile file.\n"
        "  -listAPIKeys                   List the keys of the -aclFile file (fingerprint, creation date,\n"
        "                                 description) and exit.\n"
        "  -verbosity <0-6>               Logging: 0 silent, 1 errors (default), 2 warnings, 3 status,\n"
        "                                 4 and the middleware's warnings, 5 and 6 the most detail.\n"
        "  -maxObjectsPerThread <n>       Object limit per thread of the participant factory (0: maximum).\n"
        "  -enableResourceCaching         Reuse samples and read buffers per request thread.\n"
        "  -heapSnapshotPeriod <seconds>  Write a heap snapshot every so many seconds.\n"
        "  -heapSnapshotDir <dir>         Directory of the heap snapshots (default \".\").\n",
        program);
}

bool parse_int(const char *text, int &value)
{
    char *end = nullptr;
    long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || parsed < -2147483647L || parsed > 2147483647L) {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    using namespace qel::tamsel;
    ServiceProperty property;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string &out) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "Missing value for argument %s\n", arg.c_str());
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "-help" || arg == "-h" || arg == "--help") {
            print_help(argv[0]);
            return 0;
        } else if (arg == "-cfgFile") {
            if (!value(text)) return 2;
            property.cfgfile(text);
        } else if (arg == "-cfgName") {
            if (!value(text)) return 2;
            property.cfgname(text);
        } else if (arg == "-aclFile" || arg == "-acFile") {
            if (!value(text)) return 2;
            property.acl_file(text);
        } else if (arg == "-createAPIKey") {
            if (!value(text)) return 2;
            if (text.empty()) {
                std::fprintf(stderr, "The description given to -createAPIKey is empty\n");
                return 2;
            }
            property.create_api_key(text);
        } else if (arg == "-deleteAPIKey") {
            if (!value(text)) return 2;
            property.delete_api_key(text);
        } else if (arg == "-listAPIKeys") {
            property.list_api_keys(true);
        } else if (arg == "-enableResourceCaching") {
            property.enable_resource_caching(true);
        } else if (arg == "-verbosity" || arg == "-maxObjectsPerThread") {
            int number = 0;
            if (!value(text) || !parse_int(text.c_str(), number)) {
                std::fprintf(stderr, "Missing or malformed value following argument %s\n", arg.c_str());
                return 2;
            }
            if (arg == "-verbosity") {
                property.param_verbosity(number);
            } else {
                property.max_objects_per_thread(number);
            }
        } else if (arg == "-heapSnapshotPeriod" || arg == "-heapSnapshotDir") {
            ++i; // read by HeapMonitoring below
        } else {
            std::fprintf(stderr, "Unknown argument %s (see -help)\n", arg.c_str());
            return 2;
        }
    }

    // Installed first: a stop request that arrives while the service is being built ends the
    // wait at once instead of killing the process.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    try {
        HeapMonitoring heap(argc, argv);
        WebIntegrationServiceImpl service(std::move(property));
        const DDS_Duration_t step = {0, 100000000};
        heap.execute_loop(step, &g_stop);
        return 0;
    } catch (const Exception &e) {
        if (std::strcmp(e.what(), ARGUMENTS_PARSED) == 0 &&
            (e.code() == OK || e.code() == OK_CREATED || e.code() == OK_NO_CONTENT)) {
            return 0;
        }
        std::fprintf(stderr, "%s (%s)\n", e.what(), ReturnCode::STR_VALUE[e.code()]);
        return 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
