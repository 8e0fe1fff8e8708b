// The web integration service launcher: fills the service property from the command line,
// builds the service, and waits (taking heap snapshots when asked) until SIGINT or SIGTERM.
// The three API-key commands run inside the service's construction and end the program.
//
// Exit codes: 0 for -help and a completed API-key command; 1 when the service or the command
// fails (the reason on standard error); 2 for a usage error.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "rest_api/civetweb/CivetWeb.hpp"
#include "service/HeapMonitoring.hpp"
#include "service/Service.hpp"
#include "stop_signals.hpp"
#include "utils/Exception.hpp"

namespace {

// Takes argv[0] as its one argument and prints the options main parses. The two texts are kept in
// step by hand, so an option added to main needs its line here too. The spellings -h, --help and
// -acFile are accepted but not listed.
void print_help(const char *program)
{
    // The whole text is one format string whose single %s is the program name, so a percent sign
    // added to the text has to be written as %%.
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
        "  -enableBuiltinTopics           Serve the participants' discovery data (builtin readers).\n"
        "  -maxWait <seconds>             Longest wait for data a read may ask for (default 60).\n"
        "  -enableWebSockets              Serve websocket endpoints (\"/dds/v1/websocket_connections\").\n"
        "  -maxWebSocketEndpoints <n>     Most websocket endpoints (default 64).\n"
        "  -maxWebSocketMessageSize <b>   Largest websocket text message (default 1048576); a longer one\n"
        "                                 closes its session with status 1009.\n"
        "  -maxWebSocketSendQueueSize <b> Bytes that may wait to be sent to one websocket session\n"
        "                                 (default 16777216); a client further behind is closed (1008).\n"
        "Web server:\n"
        "  -listeningPorts <ports>        Addresses and ports, comma-separated (default 127.0.0.1:8080;\n"
        "                                 \"127.0.0.1:0\" takes a free port; a port ending in 's' is TLS,\n"
        "                                 one ending in 'r' redirects plain HTTP to the TLS port).\n"
        "  -documentRoot <dir>            Directory served for paths outside the REST interface.\n"
        "  -sslCertificate <file>         PEM file with the TLS certificate and its private key.\n"
        "  -numThreads <n>                Request threads of the web server (default 50); each websocket\n"
        "                                 session holds one, and a quarter of them stay for REST requests.\n"
        "  -allowedOrigin <origin>        Origin of web pages allowed to call the service (CORS).\n"
        "  -maxRequestSize <bytes>        Largest request line and header block (default 16384).\n"
        "  -maxBodySize <bytes>           Largest request body (default 16777216).\n"
        "  -heapSnapshotPeriod <seconds>  Write a heap snapshot every so many seconds.\n"
        "  -heapSnapshotDir <dir>         Directory of the heap snapshots (default \".\").\n",
        program);
}

// Accepts a decimal number only when the whole text is used up, and leaves value untouched when it
// returns false. Leading blanks and a sign pass, as strtol takes them.
bool parse_int(const char *text, int &value)
{
    char *end = nullptr;
    long parsed = std::strtol(text, &end, 10);
    // end == text means no digit was read, as for an empty text; a character left at end refuses
    // texts such as "5s". The range is symmetric, so -2147483648 is refused although an int could
    // hold it.
    if (end == text || *end != '\0' || parsed < -2147483647L || parsed > 2147483647L) {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

// The port of a -listeningPorts list ("8080,127.0.0.1:8443s") that needs the certificate: the
// first that serves TLS (ends in "s"), else the first that redirects plain HTTP to a TLS port (ends
// in "r"); an empty text when none does.
std::string first_certificate_port(const std::string &ports)
{
    // Holds the first redirecting port while the scan goes on, because a TLS port later in the
    // list takes precedence over it.
    std::string redirect;
    std::size_t begin = 0;
    // The comparison is <= so that the piece after the last comma is handled too, even an empty
    // one. An empty list makes one round with an empty port and then ends, since begin becomes 1.
    while (begin <= ports.size()) {
        std::size_t end = ports.find(',', begin);
        if (end == std::string::npos) end = ports.size();
        std::string port = ports.substr(begin, end - begin);
        while (!port.empty() && (port.back() == ' ' || port.back() == '\t')) port.pop_back();
        while (!port.empty() && (port.front() == ' ' || port.front() == '\t')) port.erase(0, 1);
        if (!port.empty() && port.back() == 's') return port;
        if (!port.empty() && port.back() == 'r' && redirect.empty()) redirect = port;
        begin = end + 1;
    }
    return redirect;
}

// "Listening on <host>:<port>" for each bound port (the host of the first configured address).
void print_listening_address(qel::tamsel::WebIntegrationServiceImpl &service)
{
    using qel::tamsel::rest::civetweb::CivetWebServerRegistrator;
    auto *registrator =
        dynamic_cast<CivetWebServerRegistrator *>(service.service().web_server("CivetWebServerRegistrator"));
    // The cast gives null both when no web server of that name is found and when it is of another
    // type; in either case nothing is printed and the service goes on.
    if (registrator == nullptr || registrator->server() == nullptr) {
        return;
    }
    const std::string *ports = service.service().property().webserver_option("listening_ports");
    std::string host = "127.0.0.1";
    if (ports != nullptr && ports->find(':') != std::string::npos) {
        host = ports->substr(0, ports->find(':'));
    } else if (ports != nullptr) {
        host = "0.0.0.0";
    }
    // The numbers come from the running server and not from the option, since a configured port 0
    // says nothing about which free port was taken.
    for (int port : registrator->server()->listening_ports()) {
        std::printf("Listening on %s:%d\n", host.c_str(), port);
    }
    // Standard output to a pipe or a file is normally buffered in full, so a program waiting there
    // for the address would not see it before the exit without this flush.
    std::fflush(stdout);
}

} // namespace

// Runs in a fixed order: block the stop signals, parse the arguments into the property, check the
// certificate, build and start the service, print its address, wait. Parsing stops at the first
// bad argument, so a usage error returns 2 before any service exists.
int main(int argc, char **argv)
{
    // Before anything makes a thread (see stop_signals.hpp): a stop signal that comes while the
    // service is being built ends the wait at once.
    launcher::StopSignals stop;
    if (!stop.ok()) {
        std::fprintf(stderr, "cannot block the stop signals\n");
        return 1;
    }
    using namespace qel::tamsel;
    // Collects the settings and is moved into the service further down, so checks that read it
    // have to come before that move.
    ServiceProperty property;
    // Set by the three key commands. Its one effect here is to skip the certificate check; the
    // command itself is carried by the property.
    bool key_command = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Fetches the argument after the current one and steps i past it, which is why i and arg
        // are captured by reference. Whatever follows is taken, even if it starts with a dash:
        // "-aclFile -listAPIKeys" names a file "-listAPIKeys". It reports a missing value itself,
        // so callers with nothing to add just return 2.
        auto value = [&](std::string &out) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "Missing value for argument %s\n", arg.c_str());
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string text;
        // Acts as soon as it is reached: a bad argument before it still ends with 2, while
        // arguments after it are not looked at.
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
            key_command = true;
        } else if (arg == "-deleteAPIKey") {
            if (!value(text)) return 2;
            property.delete_api_key(text);
            key_command = true;
        } else if (arg == "-listAPIKeys") {
            property.list_api_keys(true);
            key_command = true;
        } else if (arg == "-enableResourceCaching") {
            property.enable_resource_caching(true);
        } else if (arg == "-enableWebSockets") {
            property.enable_websockets(true);
        } else if (arg == "-maxWebSocketEndpoints" || arg == "-maxWebSocketMessageSize" ||
                   arg == "-maxWebSocketSendQueueSize") {
            char *end = nullptr;
            unsigned long long number = 0;
            // The order matters. The minus sign is refused first because strtoull would accept
            // "-1" and wrap it to a huge number, and end is only set once the comma expression has
            // parsed the text. "1k" fails at the k, and 0 is refused as a limit.
            if (!value(text) || text.empty() || text[0] == '-' ||
                (number = std::strtoull(text.c_str(), &end, 10), *end != '\0') || number == 0) {
                std::fprintf(stderr, "Missing or malformed value following argument %s\n", arg.c_str());
                return 2;
            }
            if (arg == "-maxWebSocketEndpoints") {
                property.max_websocket_endpoints(static_cast<std::size_t>(number));
            } else if (arg == "-maxWebSocketSendQueueSize") {
                property.max_websocket_send_queue_size(static_cast<std::size_t>(number));
            } else {
                property.max_websocket_message_size(static_cast<std::size_t>(number));
            }
        } else if (arg == "-enableBuiltinTopics") {
            property.enable_builtin_topics(true);
        } else if (arg == "-maxWait") {
            char *end = nullptr;
            double seconds = 0;
            // Fractions such as "0.5" pass. Writing !(seconds >= 0) instead of seconds < 0 also
            // refuses "nan", for which each comparison is false, and the upper bound refuses
            // "inf".
            if (!value(text) || text.empty() ||
                (seconds = std::strtod(text.c_str(), &end), *end != '\0') || !(seconds >= 0) || seconds > 2147483647.0) {
                std::fprintf(stderr, "Missing or malformed value following argument %s\n", arg.c_str());
                return 2;
            }
            property.max_wait(seconds);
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
        } else if (arg == "-listeningPorts" || arg == "-documentRoot" || arg == "-sslCertificate" ||
                   arg == "-numThreads" || arg == "-allowedOrigin" || arg == "-maxRequestSize") {
            // Maps the launcher's names to those of the web server. A new option must be added
            // both to the condition above and to this table; with the condition alone its value
            // would be read and then dropped.
            static const char *const OPTIONS[][2] = {{"-listeningPorts", "listening_ports"},
                                                     {"-documentRoot", "document_root"},
                                                     {"-sslCertificate", "ssl_certificate"},
                                                     {"-numThreads", "num_threads"},
                                                     {"-allowedOrigin", "access_control_allow_origin"},
                                                     {"-maxRequestSize", "max_request_size"}};
            if (!value(text)) return 2;
            for (const auto &option : OPTIONS) {
                if (arg == option[0]) {
                    property.webserver_option(option[1], text);
                }
            }
        } else if (arg == "-maxBodySize") {
            char *end = nullptr;
            // The setter runs inside the condition, before the end of the text is checked, so
            // "10x" has already stored 10 when it is refused. That has no effect because main
            // returns without building a service. Unlike the websocket limits, 0 passes here.
            if (!value(text) || text.empty() || text[0] == '-' ||
                (property.max_body_size(std::strtoull(text.c_str(), &end, 10)), *end != '\0')) {
                std::fprintf(stderr, "Missing or malformed value following argument %s\n", arg.c_str());
                return 2;
            }
        } else if (arg == "-heapSnapshotDir") {
            // The value still has to be consumed here, or the next round would report the
            // directory as an unknown argument.
            if (!value(text)) return 2; // read by HeapMonitoring below
        } else if (arg == "-heapSnapshotPeriod") {
            // Read by HeapMonitoring below; a value that is not a whole number of seconds is a
            // usage error like the other options' (HeapMonitoring would refuse it too late for that).
            if (!value(text)) return 2;
            char *end = nullptr;
            // strtoll sets errno on overflow but does not clear it on success, so an earlier error
            // would otherwise be mistaken for one of this number.
            errno = 0;
            const long long seconds = std::strtoll(text.c_str(), &end, 10);
            // The last test keeps the period, once turned into milliseconds, within 64 bits. It is
            // limited to positive numbers because a negative one would become a huge value in the
            // unsigned cast.
            if (text.empty() || *end != '\0' || errno == ERANGE ||
                (seconds > 0 && static_cast<unsigned long long>(seconds) > UINT64_MAX / 1000u)) {
                std::fprintf(stderr, "Missing or malformed value following argument %s\n", arg.c_str());
                return 2;
            }
        } else {
            std::fprintf(stderr, "Unknown argument %s (see -help)\n", arg.c_str());
            return 2;
        }
    }

    // A TLS port, and a port that redirects to one, need the certificate; said here in the
    // launcher's own option names, before the web server would refuse it in its own
    // ("-ssl_certificate is not set").
    const std::string *ports = property.webserver_option("listening_ports");
    // Empty when the ports were not set on the command line or when none of them ends in 's' or
    // 'r'; the check below then lets the launch go on.
    const std::string tls_port = ports != nullptr ? first_certificate_port(*ports) : std::string();
    const std::string *certificate = property.webserver_option("ssl_certificate");
    // A key command ends during construction and serves no port, so it needs no certificate
    // whatever ports are named. An empty file name counts as none given.
    if (!key_command && !tls_port.empty() && (certificate == nullptr || certificate->empty())) {
        // The last letter picks the wording; it is 's' or 'r' here, since first_certificate_port
        // returns no other non-empty text. Both texts take the port as their one %s.
        std::fprintf(stderr,
                     tls_port.back() == 's'
                             ? "-listeningPorts names the TLS port %s, which needs -sslCertificate <PEM file holding "
                               "the certificate and its private key>\n"
                             : "-listeningPorts names the port %s, which redirects to HTTPS and needs "
                               "-sslCertificate <PEM file holding the certificate and its private key>\n",
                     tls_port.c_str());
        return 2;
    }

    try {
        // Gets the raw arguments and picks out its own options, which the loop above only checked.
        // Being declared before the service, it is destroyed after it, and an exception from it is
        // reported by the handlers below.
        HeapMonitoring heap(argc, argv);
        // A key command does not get past this line: its end is signalled by an exception, on
        // success too, which the first handler sorts out.
        WebIntegrationServiceImpl service(std::move(property));
        service.start();
        // Has to follow start, because the bound ports are read from the running server.
        print_listening_address(service);
        // Heap snapshots every -heapSnapshotPeriod, between the waits for the stop.
        const std::chrono::milliseconds step(100);
        uint64_t elapsed_ms = 0;
        // Time is counted in steps of 100 ms and not read from a clock: with a period of 1 second
        // the tenth call reaches 1000, takes the snapshot and starts again from 0. The time a
        // snapshot itself takes is not counted, so real intervals are somewhat longer.
        stop.wait(step, [&] {
            elapsed_ms += step.count();
            // A period of 0 turns the snapshots off; without this test each step would take one.
            if (heap.snapshot_period_ms() != 0 && elapsed_ms >= heap.snapshot_period_ms()) {
                heap.take_heap_snapshot();
                elapsed_ms = 0;
            }
        });
        return 0;
    } catch (const Exception &e) {
        // The text and the code must both match. The text alone, with a failing code, falls
        // through to the error report and exit code 1.
        if (std::strcmp(e.what(), ARGUMENTS_PARSED) == 0 &&
            (e.code() == OK || e.code() == OK_CREATED || e.code() == OK_NO_CONTENT)) {
            return 0;
        }
        // Adds the name of the return code to the reason, as in "Invalid configuration name
        // (INVALID_INPUT)".
        std::fprintf(stderr, "%s (%s)\n", e.what(), ReturnCode::STR_VALUE[e.code()]);
        return 1;
    } catch (const std::exception &e) {
        // Standard exceptions carry no return code, so the text is all there is to print.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
