// Feeds request texts of the websocket observables stream through the request handler on an
// in-memory connection. The forwarder command answers success without doing anything, and the
// answers are dropped, so every byte goes through parsing, validation, the subscription counts and
// the snapshots.
#include <cstddef>
#include <cstdint>
#include <string>

#include "qel/monitoring/collector/adapters/WebSocketExporter.hpp"

namespace {

using namespace qel::monitoring::collector;
using namespace qel::monitoring::collector::adapters;

class DroppingConnection : public ws::WebSocketConnection {
public:
    bool operator==(ws::WebSocketConnection *other) override { return other == this; }
    void send(const qel::rodidave::GenericStringBuffer<1000> &) override {}
    void send_pong(const qel::rodidave::GenericStringBuffer<1000> &) override {}
    void close() override {}
};

DDS_Boolean ok_command(QEL_MonitoringForwarder *, DDS_Monitoring_MonitoringCommandError *error,
                       const DDS_Monitoring_ObservableSelectorSeq *)
{
    error->code = 0;
    return DDS_BOOLEAN_TRUE;
}

struct Stream {
    service::ResourceMap map;
    JsonMsgUtils utils;
    ConnectionRegistry registry;
    WebSocketEventHandler events{&map, &registry, &utils};
    CollectorWebSocketHandler handler{&registry, &utils, &events, &map};
    DroppingConnection connection;

    Stream()
    {
        static int dummy = 0;
        utils.fill_pool(10);
        registry.subscriptions.fill_from_catalogue();
        registry.command = &ok_command;
        registry.monitoring_forwarder(reinterpret_cast<QEL_MonitoringForwarder *>(&dummy));
        open();
    }
    void open()
    {
        connection.state = ws::NEW;
        handler.handle_connection(connection);
        handler.handle_ready_state(connection);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Stream *stream = new Stream();  // lives for the process: its threads keep running
    const std::string text(reinterpret_cast<const char *>(data), size);
    stream->handler.handle_data(stream->connection, qel::rodidave::GenericStringBuffer<1000>(text));
    bool failed;
    {
        std::lock_guard<std::recursive_mutex> lock(stream->registry.mutex);
        ManagedConnection *m = stream->registry.find(&stream->connection);
        failed = m == nullptr || m->sender->failed();
    }
    if (failed) {  // the outbox overflowed: a fresh connection, so that answers keep flowing
        stream->handler.handle_close(stream->connection);
        stream->open();
    }
    return 0;
}
