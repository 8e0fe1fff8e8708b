// Counts the samples pushed to a websocket session of the web integration service: greets the
// endpoint, binds one reader (JSON session), and for the given seconds counts the samples of the
// "b_push" messages and the gaps in their "seq" members (samples lost on the way).
//
//   web_integration_ws_bench <port> <endpoint> <reader path> <seconds>
// prints "samples <n> lost <m> rate <r> kS/s" (rate from the first to the last sample received).
#include <civetweb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

struct Counter {
    std::mutex mutex;
    long long samples = 0;
    long long lost = 0;
    long long last_seq = -1;
    bool hello = false;
    std::chrono::steady_clock::time_point first{};
    std::chrono::steady_clock::time_point last{};
};

int on_data(mg_connection *, int bits, char *data, size_t length, void *user)
{
    if ((bits & 0x0f) != MG_WEBSOCKET_OPCODE_TEXT) {
        return 1;
    }
    auto *counter = static_cast<Counter *>(user);
    const std::string text(data, length);
    std::lock_guard<std::mutex> lock(counter->mutex);
    if (text.rfind("HELLO OK:", 0) == 0) {
        counter->hello = true;
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t at = text.find("\"seq\":"); at != std::string::npos; at = text.find("\"seq\":", at + 6)) {
        const long long seq = std::atoll(text.c_str() + at + 6);
        if (counter->samples == 0) {
            counter->first = now;
        }
        counter->last = now;
        ++counter->samples;
        if (counter->last_seq >= 0 && seq > counter->last_seq + 1) {
            counter->lost += seq - counter->last_seq - 1;
        }
        counter->last_seq = seq;
    }
    return 1;
}

void on_close(const mg_connection *, void *) {}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <port> <endpoint> <reader path> <seconds>\n", argv[0]);
        return 2;
    }
    mg_init_library(0);
    Counter counter;
    char error[256] = {0};
    const std::string path = std::string("/dds/websocket/") + argv[2];
    mg_connection *connection = mg_connect_websocket_client("127.0.0.1", std::atoi(argv[1]), 0, error, sizeof error,
                                                            path.c_str(), nullptr, &on_data, &on_close, &counter);
    if (connection == nullptr) {
        std::fprintf(stderr, "connect failed: %s\n", error);
        return 1;
    }
    const std::string type = "application/dds-web+json";
    const std::string hello =
        "OMG-DDS-API-Key:none\r\nContent-Type:" + type + "\r\nAccept:" + type + "\r\nVersion:1\r\n";
    mg_websocket_client_write(connection, MG_WEBSOCKET_OPCODE_TEXT, hello.data(), hello.size());
    const std::string bind = std::string(R"({"kind":"bind","bind":[{"bind_kind":"datareader","uri":")") + argv[3] +
                             R"(","bind_id":"bench"}]})";
    mg_websocket_client_write(connection, MG_WEBSOCKET_OPCODE_TEXT, bind.data(), bind.size());
    std::printf("BOUND\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[4])));
    long long samples = 0;
    long long lost = 0;
    double seconds = 0;
    {
        std::lock_guard<std::mutex> lock(counter.mutex);
        samples = counter.samples;
        lost = counter.lost;
        if (samples > 0) {
            seconds = std::chrono::duration<double>(counter.last - counter.first).count();
        }
    }
    mg_close_connection(connection);
    std::printf("samples %lld lost %lld rate %.1f kS/s\n", samples, lost,
                seconds > 0 ? static_cast<double>(samples) / seconds / 1000.0 : 0.0);
    mg_exit_library();
    return 0;
}
