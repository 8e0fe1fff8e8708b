// A real Prometheus server scrapes the collector's exposer and answers a query with the
// application's presence series and its labels, hostile names included.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "collector_test_support.hpp"
#include "collectortest/hostile_names.hpp"
#include "qel/monitoring/collector/adapters/PrometheusExporter.hpp"
#include "qel/rodidave/http/client/Connection.hpp"
#include "testsupport/testsupport.h"
#include "vesk/monitoring/monitoring.h"

namespace {

using namespace qel::monitoring::collector;
namespace http = qel::rodidave::http::client;

// A port nobody listens on now (the kernel's choice for a socket bound to port 0).
int free_port()
{
    // A failed socket() needs no check of its own: bind then fails on descriptor -1 and the answer
    // is -1. getsockname is needed because bind does not report the port the kernel chose.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &n) != 0) {
        close(s);
        return -1;
    }
    close(s);
    return ntohs(a.sin_port);
}

// Tries the PATH directories in order and gives the first executable match: with PATH=/a:/b and
// the program present just in /b, the answer is /b/name. If nothing matches, the bare name comes
// back.
std::string program_path(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::filesystem::path candidate = std::filesystem::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return name;
}

TEST(PrometheusServer, ScrapesThePresenceSeriesWithItsLabels)
{
    service::ResourceMap map;
    std::map<std::string, std::string> names_by_guid;
    std::uint8_t k = 1;
    for (const std::string &name : collectortest::hostile_names()) {
        // The counter in the last octet keeps the GUIDs distinct for up to 256 names. They have to
        // differ, because the series are told apart by GUID further down.
        DDS_Octet o[16] = {};
        o[0] = 0xB0;
        o[15] = k++;
        service::Resource r;
        r.guid = utils::MonitoringGuid(o);
        r.class_id = QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID;
        r.name = name;
        r.labels = {service::Label("guid", r.guid.to_string()), service::Label("owner_guid", "none"),
                    service::Label("name", name)};
        r.metrics.insert_presence_metric(r.class_id);
        // The key has to be the same text as the "guid" label, which is how a scraped series is
        // traced back to its name. It is stored before r is moved into the map.
        names_by_guid[r.guid.to_string()] = name;
        map.add_resource(r.guid, std::move(r));
    }
    config::PrometheusExporterProperty settings;
    // Port 0 leaves the choice to the kernel, so the scrape target below is built from
    // listening_ports(), not from this setting.
    settings.http_server.listening_ports = "0";
    adapters::PrometheusExporter exporter(settings, map);
    ASSERT_FALSE(exporter.listening_ports().empty());

    testsupport::TempDir dir;
    const int web_port = free_port();
    ASSERT_GT(web_port, 0);
    // Prometheus scrapes once a minute by default; one second keeps the wait below short.
    const auto config = dir.write_file("prometheus.yml",
                                       "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                                       "scrape_configs:\n  - job_name: collector\n    static_configs:\n"
                                       "      - targets: ['127.0.0.1:" +
                                               std::to_string(exporter.listening_ports().front()) + "']\n");
    // Declared after the exporter and the directory, so it is destroyed before them: the scraped
    // port and the data and log paths outlast the process object.
    testsupport::ServiceProcess prometheus(
            {program_path("prometheus"), "--config.file=" + config.string(),
             "--storage.tsdb.path=" + (dir.path() / "data").string(),
             "--web.listen-address=127.0.0.1:" + std::to_string(web_port)},
            (dir.path() / "prometheus.log").string());
    ASSERT_TRUE(prometheus.started());

    http::Connection client("127.0.0.1", static_cast<std::uint16_t>(web_port), {});
    http::Request query;
    query.method = http::Method::GET;
    query.target = "/api/v1/query";
    query.query_parameters = {{"query", "dds_application_presence"}};
    nlohmann::json result;
    // Until Prometheus listens, exchange may throw, which counts as "not yet". A result with fewer
    // series than names is also refused, so the loop below does not run on a partial scrape.
    const bool found = testsupport::wait_until(
            [&] {
                try {
                    const http::Response r = client.exchange(query, 5000);
                    if (r.code != 200) return false;
                    result = nlohmann::json::parse(r.body)["data"]["result"];
                    return result.size() == names_by_guid.size();
                } catch (const std::exception &) {
                    return false;
                }
            },
            60000);
    ASSERT_TRUE(found) << collectortest::read_file(dir.path() / "prometheus.log");
    for (const auto &series : result) {
        const std::string guid = series["metric"]["guid"];
        ASSERT_EQ(names_by_guid.count(guid), 1U) << guid;
        // The expected name goes through valid_utf8 as well, since a hostile name may hold bytes
        // that JSON text cannot carry unchanged.
        EXPECT_EQ(series["metric"]["name"].get<std::string>(), adapters::valid_utf8(names_by_guid[guid]));
        EXPECT_EQ(series["metric"]["owner_guid"], "none");
        // An instant query gives a sample as [timestamp, "value"], so the value is element 1 and
        // is a string.
        EXPECT_EQ(series["value"][1], "1");
    }
}

}  // namespace
