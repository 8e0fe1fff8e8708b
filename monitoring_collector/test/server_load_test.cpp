// The control server with its websocket stream under slow and hostile clients on loopback: 20 of
// them hold on (slow bodies, slow heads, websocket clients that never read, websocket clients
// declaring huge frames) while a normal client's requests are answered and all its pushes arrive,
// and the process's resident memory stays within a stated bound. The request timeout is set far
// beyond the run, so the slow clients are held all along at any speed: an answer or a push that
// waited for them would not come within the clients' 60 s receive timeout. Bounded in clients,
// bytes and time (about 10 s); how fast answers and pushes come is for the benchmarks.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http_test_support.hpp"
#include "qel/monitoring/collector/adapters/WebSocketExporter.hpp"
#include "qel/monitoring/collector/http/ControlServer.hpp"
#include "qel/monitoring/collector/http/RestHandlers.hpp"
#include "testsupport/testsupport.h"

namespace {

using namespace qel::monitoring::collector;
using namespace qel::monitoring::collector::adapters;

constexpr const char *STREAM = "/qel/collector_service/v1/observables";
// What the run may add to the process's resident memory: the outboxes of the stalled clients
// (8 MiB each at most, 64 MiB together), the queued events and the threads' stacks.
constexpr long RESIDENT_GROWTH_BOUND_KIB = 128 * 1024;
// Built with the address or thread sanitizer: their quarantine keeps freed memory resident on purpose, so
// resident memory says nothing about what the server keeps.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool HEAP_QUARANTINED = true;
#else
constexpr bool HEAP_QUARANTINED = false;
#endif

DDS_Boolean ok_command(QEL_MonitoringForwarder *, DDS_Monitoring_MonitoringCommandError *error,
                       const DDS_Monitoring_ObservableSelectorSeq *)
{
    error->code = 0;
    return DDS_BOOLEAN_TRUE;
}

utils::MonitoringGuid application()
{
    DDS_Octet octets[16] = {1};
    octets[15] = 0x5A;
    return utils::MonitoringGuid(octets);
}

// A resource update of application() whose created resource is named "seq:<n>:", with `metrics`
// enabled metric ids to make it larger.
DDS_Monitoring_Event *push_event(std::uint64_t n, std::size_t metrics)
{
    DDS_Monitoring_Event *e = DDS_Monitoring_EventPluginSupport_create_data();
    DDS_Monitoring_GUID_t_copy(&e->resource_guid, &application().native());
    DDS_Monitoring_GUID_t_copy(&e->info.application_guid, &application().native());
    e->info.sequence_number = n;
    e->value._d = QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID;
    e->value._u.application.resource_update = DDS_Monitoring_ResourceUpdatePluginSupport_create_data();
    DDS_Monitoring_ResourceUpdate *update = e->value._u.application.resource_update;
    update->kind = 0;
    DDS_String_free(update->creation.name);
    update->creation.name = DDS_String_dup(("seq:" + std::to_string(n) + ":").c_str());
    const auto length = static_cast<DDS_Long>(metrics);
    DDS_UnsignedLongSeq_ensure_length(&update->creation.enabled_metrics, length, length);
    for (DDS_Long i = 0; i < length; ++i) {
        *DDS_UnsignedLongSeq_get_reference(&update->creation.enabled_metrics, i) = 1000000u + static_cast<DDS_UnsignedLong>(i);
    }
    return e;
}

TEST(ControlServerLoad, SlowAndStalledClientsDoNotHoldUpANormalOne)
{
    qel::rodidave::http::server::CivetLibrary library;
    service::ResourceMap map;
    config::WebSocketExporterProperty settings;
    WebSocketAdapter adapter(settings, map);
    static int anything = 0;
    adapter.connection_registry().command = &ok_command;
    adapter.connection_registry().monitoring_forwarder(reinterpret_cast<QEL_MonitoringForwarder *>(&anything));
    http::CollectorServerProperty property;
    http::set_control_server_options(property, "127.0.0.1:0", "", "", "", "");
    property.set_webserver_option("request_timeout_ms", "600000");
    auto server = http::create_server(std::make_unique<http::MetricsHandler>(map),
                                      std::make_unique<http::LoggingHandler>(), property);
    server->add_websocket_handler(STREAM, adapter.civet_handler());
    const int port = server->listening_ports().at(0);
    const std::string subscribe = R"({"kind":"RESOURCE_REGISTRY_SUBSCRIBE_REQUEST","request_id":1,"body":null})";

    // The normal websocket client: subscribed to the registry, noting every push it receives.
    httptest::WebSocketClient normal(port, STREAM);
    ASSERT_TRUE(normal.open());
    ASSERT_TRUE(normal.send_text(subscribe));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(normal.read_frame().first, 1);  // handshake, response, snapshot
    std::mutex times_mutex;
    std::map<std::uint64_t, int> pushed, received;
    std::thread normal_reader([&] {
        for (;;) {
            const auto frame = normal.read_frame();
            if (frame.first != 1) return;
            const std::size_t at = frame.second.find("seq:");
            if (at == std::string::npos) continue;
            const std::uint64_t n = std::strtoull(frame.second.c_str() + at + 4, nullptr, 10);
            std::lock_guard<std::mutex> lock(times_mutex);
            ++received[n];
            if (n == 0) return;
        }
    });

    // `pushes` pushes, one per 100 ms, and (with `requests`) a REST request after every other
    // push; the number of requests answered 404.
    std::uint64_t n = 1;
    long resident_peak = 0;
    auto run = [&](int pushes, bool requests) {
        int answered = 0;
        for (int i = 0; i < pushes; ++i) {
            {
                std::lock_guard<std::mutex> lock(times_mutex);
                ++pushed[n];
            }
            adapter.event_handler().add_event(application(), WebSocketEventKind::RESOURCE_EVENT, push_event(n, 2000));
            ++n;
            if (requests && i % 2 == 0) {
                const auto r = httptest::request(port, "GET", "/qel/collector_service/rest1/metrics:unknown", "", "");
                EXPECT_EQ(r.status, 404) << "a REST request of the normal client waited: " << r.raw;
                answered += r.status == 404 ? 1 : 0;
            }
            resident_peak = std::max(resident_peak, httptest::resident_kib());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return answered;
    };
    // Without hostile clients first.
    run(20, false);
    ASSERT_TRUE(testsupport::wait_until([&] {
        std::lock_guard<std::mutex> lock(times_mutex);
        return received.size() + 1 >= n;
    }, 60000));

    const long resident_before = httptest::resident_kib();
    resident_peak = resident_before;
    std::atomic<bool> stop{false};
    std::vector<std::thread> hostile;
    // 5 slow bodies: 100 bytes declared, a byte every half second.
    for (int i = 0; i < 5; ++i) {
        hostile.emplace_back([&] {
            httptest::Socket s("127.0.0.1", port);
            s.send_all("POST /qel/collector_service/rest1/metrics:set_subscription_state HTTP/1.1\r\nHost: x\r\n"
                       "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n[");
            while (!stop.load() && s.send_all(" ")) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        });
    }
    // 5 slow heads: a header line every half second.
    for (int i = 0; i < 5; ++i) {
        hostile.emplace_back([&] {
            httptest::Socket s("127.0.0.1", port);
            s.send_all("GET /qel/collector_service/rest1/metrics:pause HTTP/1.1\r\n");
            while (!stop.load() && s.send_all("X-Slow: 1\r\n")) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        });
    }
    // 5 websocket clients that subscribe and then never read.
    std::vector<std::unique_ptr<httptest::WebSocketClient>> stalled;
    for (int i = 0; i < 5; ++i) {
        stalled.push_back(std::make_unique<httptest::WebSocketClient>(port, STREAM));
        ASSERT_TRUE(stalled.back()->open());
        ASSERT_TRUE(stalled.back()->send_text(subscribe));
    }
    // 5 websocket clients declaring a 200 MB frame and pushing its payload, again and again.
    for (int i = 0; i < 5; ++i) {
        hostile.emplace_back([&] {
            const std::string chunk(64 * 1024, 'x');
            while (!stop.load()) {
                httptest::WebSocketClient ws(port, STREAM);
                if (!ws.open()) continue;
                timeval timeout{1, 0};
                setsockopt(ws.socket().fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
                ws.socket().send_all(std::string("\x81\xFF\x00\x00\x00\x00\x0B\xEB\xC2\x00\x12\x34\x56\x78", 14));
                for (int k = 0; k < 256 && !stop.load() && ws.socket().send_all(chunk); ++k) {
                }
            }
        });
    }

    // 80 pushes and 40 requests with them.
    EXPECT_EQ(run(80, true), 40) << "requests of the normal client answered";
    // The last push tells the reader to stop.
    {
        std::lock_guard<std::mutex> lock(times_mutex);
        ++pushed[0];
    }
    adapter.event_handler().add_event(application(), WebSocketEventKind::RESOURCE_EVENT, push_event(0, 0));
    normal_reader.join();
    stop.store(true);
    for (std::thread &t : hostile) t.join();

    if (!HEAP_QUARANTINED) {
        EXPECT_LT(resident_peak - resident_before, RESIDENT_GROWTH_BOUND_KIB) << "KiB of resident memory grew";
    }
    {
        std::lock_guard<std::mutex> lock(times_mutex);
        EXPECT_EQ(received, pushed) << "every push reached the normal client, once";
        std::printf("load: %zu pushes, resident %ld -> peak %ld KiB\n", received.size(), resident_before, resident_peak);
    }
    stalled.clear();
    server.reset();
}

}  // namespace
