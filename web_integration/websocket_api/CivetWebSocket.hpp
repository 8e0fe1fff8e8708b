// The websocket interface on civetweb: the creation resource "/dds/v1/websocket_connections",
// the process-wide endpoint table, the civetweb callbacks of one endpoint and the connection of
// one session.
#ifndef QEL_TAMSEL_CIVET_WEBSOCKET_HPP
#define QEL_TAMSEL_CIVET_WEBSOCKET_HPP

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <CivetServer.h>

#include "rest_api/RequestHandler.hpp"
#include "utils/Export.hpp"
#include "websocket_api/SessionSender.hpp"
#include "websocket_api/WebSocket.hpp"

namespace qel::tamsel::websocket::civetweb {

// One session. Its frames go through its own sender (a bounded queue and a thread), so that a
// client that does not read holds up nobody else; the sender writes each frame under civetweb's
// lock of this connection only.
class TAMSEL_API CivetWebSocketConnection : public WebSocketConnection {
public:
    CivetWebSocketConnection(const ServiceProperty *property, mg_connection *connection);
    // Ends the sender (what is queued is written first).
    ~CivetWebSocketConnection() override;
    bool operator==(const WebSocketConnection &other) const override;
    // Queues one text frame.
    void send(const StringBuffer &buffer) override;
    using WebSocketConnection::send_text;
    void send_text(const char *text, std::size_t length) override;
    // Queues a close frame (status 1000) and marks the session for closing: the data callback
    // then asks civetweb to end it.
    void close() override;
    // Queues a close frame with the status.
    void send_close(unsigned status);
    // civetweb is ending the session (its close callback runs): from now on the sender no longer
    // asks civetweb to close it.
    void session_ending();
    // Writes what is queued and stops the sender; the connection is not written to afterwards.
    void finish_sending();
    // Whether the service ended the session because of its sending (queue full, write failed).
    bool sending_failed() const { return sender_.failed(); }
    mg_connection *handle() const { return connection_; }

private:
    // The sender's end of a session: logs, sends a close frame with the status when the stream
    // allows, and asks civetweb to end the session.
    void end_session(unsigned status, const std::string &reason, bool at_frame_boundary);

    mg_connection *connection_;
    double send_timeout_;
    std::mutex ending_mutex_;
    bool civetweb_ending_ = false;
    SessionSender sender_;
};

// Writes websocket frames (server side, unmasked) under civetweb's lock of the connection: small
// frames gathered into one write, a large payload in pieces. False when a piece is not written
// whole, or when the frames are not written within `timeout_seconds` (checked between pieces).
TAMSEL_API bool write_frames(mg_connection *connection, const std::vector<SessionSender::Frame> &frames,
                             double timeout_seconds);

// One endpoint: civetweb's callbacks for every session on its path.
class TAMSEL_API CivetWebSocketHandlerImpl : public CivetWebSocketHandler {
public:
    CivetWebSocketHandlerImpl(const ServiceProperty *property,
                              std::shared_ptr<asyncreader::WebSocketAsyncWaitSet> waitset);
    ~CivetWebSocketHandlerImpl() override;

    bool handleConnection(CivetServer *server, const mg_connection *connection) override;
    void handleReadyState(CivetServer *server, mg_connection *connection) override;
    bool handleData(CivetServer *server, mg_connection *connection, int bits, char *data,
                    std::size_t length) override;
    void handleClose(CivetServer *server, const mg_connection *connection) override;

private:
    WebSocketHandler handler_;
    const ServiceProperty *property_;
    std::shared_ptr<asyncreader::WebSocketAsyncWaitSet> waitset_;
    // The sessions of this endpoint by their civetweb connection: the close callback finds its
    // session here, whatever became of the connection's user data.
    std::mutex sessions_mutex_;
    std::map<const mg_connection *, CivetWebSocketConnection *> sessions_;
};

// The endpoint table: path -> endpoint handler; entries stay while the table lives.
template <typename Impl>
class WebSocketHandlerFactory {
public:
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Impl>> handlers;
};

// The websocket wait-set alive now, made when there is none.
TAMSEL_API std::shared_ptr<asyncreader::WebSocketAsyncWaitSet> shared_waitset();
// The endpoint table alive now, made when there is none.
TAMSEL_API std::shared_ptr<WebSocketHandlerFactory<CivetWebSocketHandlerImpl>> shared_endpoint_table();

// Whether an endpoint name may be used: 1 to 64 of A-Z a-z 0-9 _ . -
TAMSEL_API bool valid_endpoint_name(const std::string &name);

} // namespace qel::tamsel::websocket::civetweb

namespace qel::tamsel::rest {

template <typename Impl>
class RestWebSocket;

// The creation resource of websocket endpoints.
template <>
class TAMSEL_API RestWebSocket<websocket::civetweb::CivetWebSocketHandlerImpl> : public RequestHandler {
public:
    using Table = websocket::civetweb::WebSocketHandlerFactory<websocket::civetweb::CivetWebSocketHandlerImpl>;
    RestWebSocket(const ServiceProperty *property, std::shared_ptr<Table> table)
        : property_(property), table_(std::move(table))
    {
    }
    void parse_uri(EntityName &, std::string &, char *&cursor, const std::string &) override { cursor = nullptr; }
    int get_entity_level() const override { return 0; }
    void create_operation(WebServer &server, Connection &connection, const EntityName &name,
                          const StringBuffer &body) override;

private:
    const ServiceProperty *property_;
    std::shared_ptr<Table> table_;
};

} // namespace qel::tamsel::rest

#endif
