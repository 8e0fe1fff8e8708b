// The server side of the REST benchmark (scripts/rest-bench.sh): the web integration service of
// a configuration, with resource caching, on a free loopback port, plus one path that is not part
// of the service, "/bench/bare", answering every POST with 204 after reading its body and
// touching no DDS entity: the baseline the sample writes' latency is measured against.
//
//   web_integration_rest_bench <configuration file> <configuration name>
// prints "PORT <n>" once it serves and runs until SIGINT or SIGTERM.
#include <civetweb.h>

#include <CivetServer.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

#include "rest_api/civetweb/CivetWeb.hpp"
#include "service/Service.hpp"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

class BareHandler : public CivetHandler {
public:
    bool handlePost(CivetServer *, mg_connection *connection) override
    {
        char buffer[16384];
        while (mg_read(connection, buffer, sizeof buffer) > 0) {
        }
        mg_printf(connection, "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
        return true;
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: web_integration_rest_bench <configuration file> <configuration name>\n");
        return 2;
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    try {
        qel::tamsel::ServiceProperty property;
        property.cfgfile(argv[1]).cfgname(argv[2]).enable_resource_caching(true);
        property.webserver_option("listening_ports", "127.0.0.1:0");
        // The clients keep their connections open.
        property.webserver_option("enable_keep_alive", "yes");
        qel::tamsel::WebIntegrationServiceImpl service(std::move(property));
        service.start();
        auto *registrator = dynamic_cast<qel::tamsel::rest::civetweb::CivetWebServerRegistrator *>(
            service.service().web_server("CivetWebServerRegistrator"));
        if (registrator == nullptr || registrator->server() == nullptr) {
            std::fprintf(stderr, "no web server\n");
            return 1;
        }
        BareHandler bare;
        registrator->server()->add_handler("/bench/bare", &bare);
        std::printf("PORT %d\n", registrator->server()->listening_ports().at(0));
        std::fflush(stdout);
        while (g_stop == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        service.stop();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
