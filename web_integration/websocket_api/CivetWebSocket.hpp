// The websocket interface on civetweb: the creation resource "/dds/v1/websocket_connections",
// the process-wide endpoint table, the sessions of one endpoint (served on the sockets of
// connections civetweb accepted) and the connection of one session.
#ifndef QEL_TAMSEL_CIVET_WEBSOCKET_HPP
#define QEL_TAMSEL_CIVET_WEBSOCKET_HPP

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rest_api/RequestHandler.hpp"
#include "utils/Export.hpp"
#include "websocket_api/SessionSender.hpp"
#include "websocket_api/WebSocket.hpp"

struct mg_connection;

namespace qel::rodidave::websocket::civetweb {
class SessionSet;
class SessionStream;
} // namespace qel::rodidave::websocket::civetweb

namespace qel::tamsel::websocket::civetweb {

using rodidave::websocket::civetweb::SessionSet;
using rodidave::websocket::civetweb::SessionStream;

// One session on a connection whose socket the service has taken over from civetweb, served by
// the web server's thread of that connection and no other: whoever sends to the session only
// queues the frame (a bounded queue) and wakes that thread, which writes what is queued between
// its reads, without waiting for the client, so that a client that does not read holds up nobody
// else. A batch of frames not written whole within the send timeout ends the session (1011), and
// so does a queue that overflows (1008).
class TAMSEL_API CivetWebSocketConnection : public WebSocketConnection {
public:
    CivetWebSocketConnection(const ServiceProperty *property, SessionStream &stream);
    ~CivetWebSocketConnection() override;
    CivetWebSocketConnection(const CivetWebSocketConnection &) = delete;
    CivetWebSocketConnection &operator=(const CivetWebSocketConnection &) = delete;
    // False when the session cannot be woken (no descriptor was left for it): it must not start.
    bool usable() const { return wake_fd_ >= 0; }
    bool operator==(const WebSocketConnection &other) const override;
    // Queues one text frame.
    void send(const StringBuffer &buffer) override;
    using WebSocketConnection::send_text;
    void send_text(const char *text, std::size_t length) override;
    // Queues a close frame (status 1000) and marks the session for closing.
    void close() override;
    // Queues a close frame with the status.
    void send_close(unsigned status);
    // Queues a frame of another kind (a pong).
    void send_frame(int opcode, std::string payload);

    // The session's thread: the next bytes of the client (0 when the stream ended); while it waits
    // for them, and before, it writes what is queued.
    std::size_t read_some(char *buffer, std::size_t size);
    // The session's thread: takes no more frames and writes those queued (each batch within the
    // send timeout); the stream is not written to afterwards.
    void finish_sending();
    // Whether the service ended the session because of its sending (queue full, write failed).
    bool sending_failed() const { return sender_.failed(); }
    // Whether a close frame went out whole: the client's answer may then be awaited.
    bool close_written() const { return close_written_; }

private:
    using Clock = std::chrono::steady_clock;
    // Writes what can be written without waiting; ends the session when its sending failed.
    void flush();
    // Writes the bytes whole, waiting for the socket until the deadline.
    bool write_all(const char *data, std::size_t size, Clock::time_point deadline);
    // Ends the session for a failure of its sending: logs, sends a close frame with the status
    // when the stream is at a frame boundary, and ends the stream otherwise.
    void end_session(const SessionSender::Failure &failure);
    // The wait of the session's thread: the socket for `events`, and the wake-up descriptor.
    void wait(short events, int timeout_ms);
    // How long one wait may last: a poll slice, or less when a write's deadline comes first.
    int wait_slice() const;

    SessionStream &stream_;
    std::chrono::milliseconds send_timeout_;
    int wake_fd_ = -1;
    // The frames taken last, as they go on the wire, and how much of them is written.
    std::string out_;
    std::size_t out_done_ = 0;
    bool out_closing_ = false;
    Clock::time_point out_deadline_{};
    short out_wanted_ = 0;
    bool ended_ = false;
    bool close_written_ = false;
    SessionSender sender_;
};

// Websocket frames (server side, unmasked) as they go on the wire: each frame's header, then its
// payload.
TAMSEL_API std::string encode_frames(const std::vector<SessionSender::Frame> &frames);

// One endpoint: the sessions on its path.
class TAMSEL_API CivetWebSocketHandlerImpl {
public:
    CivetWebSocketHandlerImpl(const ServiceProperty *property,
                              std::shared_ptr<asyncreader::WebSocketAsyncWaitSet> waitset);
    ~CivetWebSocketHandlerImpl();
    CivetWebSocketHandlerImpl(const CivetWebSocketHandlerImpl &) = delete;
    CivetWebSocketHandlerImpl &operator=(const CivetWebSocketHandlerImpl &) = delete;

    // Serves a websocket upgrade request on civetweb's thread of that request (its begin_request
    // callback), which it holds for the whole session: checks the request and its origin, answers
    // the handshake, then reads the messages from the connection's socket until either side
    // closes or `sessions` is shut down. A frame whose declared length passes the message size
    // limit is refused by its header (1009) before any of it is read. Returns the HTTP status
    // answered (101 when a session ran).
    int serve(mg_connection *connection, SessionSet &sessions);

private:
    // One text message; false when the session is to end.
    bool handle_text(CivetWebSocketConnection &session, const std::string &payload);

    WebSocketHandler handler_;
    const ServiceProperty *property_;
    std::shared_ptr<asyncreader::WebSocketAsyncWaitSet> waitset_;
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
