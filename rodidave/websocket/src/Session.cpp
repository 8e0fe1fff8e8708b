// Websocket sessions served by this layer on a connection civetweb accepted: the upgrade is
// answered here and the frames are read and written on the connection's socket (through its TLS
// session on a secure port), so that a frame is refused by its header before anything of it is
// read, and a client that stops reading holds only the thread writing to it, for a bounded time.
#include <civetweb.h>

#include <cstring>
#include <strings.h>

#include "../../http/src/HttpLog.hpp"
#include "qel/rodidave/websocket/Frame.hpp"
#include "qel/rodidave/websocket/SessionStream.hpp"
#include "qel/rodidave/websocket/WebSocket.hpp"

namespace qel::rodidave::websocket::civetweb {

namespace {

// After this side's close frame: how long the peer's answer is waited for, and how long a close
// frame may take to write.
constexpr std::chrono::milliseconds CLOSE_LINGER{2000};
constexpr std::chrono::milliseconds CLOSE_WRITE_TIMEOUT{1000};

void warn(const char *function, const std::string &text)
{
    QEL_RODIDAVE_HTTP_LOG(QEL_LOG_BIT_WARN, function, QEL_LOG_ANY_FAILURE_s, text.c_str());
}

// A refusal before the handshake: a short answer, and the connection closes.
int refuse(mg_connection *conn, int status, const char *reason)
{
    const std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    mg_write(conn, text.data(), text.size());
    return status;
}

// The protocol's view of a session: every frame goes through the stream within the write
// timeout; a frame that could not be written ends the session.
class SessionConnection : public WebSocketConnection {
public:
    SessionConnection(SessionStream &stream, std::chrono::milliseconds write_timeout)
        : stream_(stream), write_timeout_(write_timeout)
    {
    }
    bool operator==(WebSocketConnection *other) override { return other == this; }
    void send(const GenericStringBuffer<1000> &buffer) override
    {
        if (!write(OPCODE_TEXT, buffer.c_str(), std::strlen(buffer.c_str()))) {
            throw ServiceException("send", QEL_LOG_ANY_FAILURE_s, "websocket frame not written");
        }
    }
    void send_pong(const GenericStringBuffer<1000> &buffer) override
    {
        write(OPCODE_PONG, buffer.c_str(), std::strlen(buffer.c_str()));
    }
    void close() override { close_with_status(CLOSE_NORMAL); }

    void close_with_status(std::uint16_t status)
    {
        if (closed_.exchange(true)) {
            return;
        }
        const std::string payload = close_payload(status);
        if (stream_.write_frame(encode_frame(OPCODE_CLOSE, payload.data(), payload.size()),
                                std::min(write_timeout_, CLOSE_WRITE_TIMEOUT), true)) {
            stream_.finish_writing(CLOSE_LINGER);
        } else {
            stream_.shutdown();
        }
    }
    bool close_sent() const { return closed_.load(); }

private:
    bool write(int opcode, const char *data, std::size_t length)
    {
        if (stream_.write_frame(encode_frame(opcode, data, length), write_timeout_, false)) {
            return true;
        }
        // A frame cut short leaves nothing the client could read after it.
        stream_.shutdown();
        return false;
    }

    SessionStream &stream_;
    std::chrono::milliseconds write_timeout_;
    std::atomic<bool> closed_{false};
};

}  // namespace

// ---- one session

int CivetWebSocketHandlerImpl::serve(mg_connection *conn, SessionSet &sessions)
{
    const mg_request_info *info = mg_get_request_info(conn);
    if (info == nullptr) {
        return refuse(conn, 500, "Internal Server Error");
    }
    if (!origin_allowed(mg_get_header(conn, "Origin"), mg_get_header(conn, "Host"), info->is_ssl != 0,
                        allowed_origin)) {
        warn("serve", "websocket upgrade from a foreign origin refused");
        return refuse(conn, 403, "Forbidden");
    }
    if (!upgrade_request_fault(conn).empty()) {
        return refuse(conn, 400, "Bad Request");
    }
    const char *key = mg_get_header(conn, "Sec-WebSocket-Key");
    const std::unique_ptr<SessionStream> found = SessionStream::of(conn);
    if (found == nullptr) {
        warn("serve", "the socket of a websocket upgrade was not found");
        return refuse(conn, 500, "Internal Server Error");
    }
    SessionStream &stream = *found;
    SessionConnection connection(stream, write_timeout);
    if (!sessions.add(&stream)) {
        stream.retire();
        return refuse(conn, 503, "Service Unavailable");
    }
    struct Membership {
        SessionSet &sessions;
        SessionStream &stream;
        ~Membership()
        {
            sessions.remove(&stream);
            stream.retire();
        }
    } membership{sessions, stream};

    try {
        handler.handle_connection(connection);
    } catch (const std::exception &e) {
        warn("serve", e.what());
        stream.retire();
        return refuse(conn, 500, "Internal Server Error");
    }
    const std::string answer = handshake_answer(key);
    bool open = stream.write_frame(answer, write_timeout, false);
    if (open) {
        try {
            handler.handle_ready_state(connection);
        } catch (const std::exception &e) {
            warn("handleReadyState", e.what());
        }
    }

    // Whatever happens while reading, the handler hears of the close below.
    try {
        MessageReader reader(MAX_MESSAGE_SIZE);
        while (open && connection.state.load() != CLOSED) {
            Message message;
            const ReadResult result = reader.next(stream, message);
            if (result == ReadResult::ENDED) {
                break;
            }
            if (result == ReadResult::TOO_BIG) {
                warn("handleData", "websocket frame of " + std::to_string(reader.refused_length()) +
                                           " bytes above the message size limit: the connection will be closed");
                connection.state = CLOSED;
                connection.close_with_status(CLOSE_MESSAGE_TOO_BIG);
                break;
            }
            if (result == ReadResult::PROTOCOL_ERROR) {
                warn("handleData", "malformed or unmasked websocket frame: the connection will be closed");
                connection.state = CLOSED;
                connection.close_with_status(CLOSE_PROTOCOL_ERROR);
                break;
            }
            switch (message.opcode) {
            case OPCODE_TEXT:
                deliver(connection, message.payload.data(), message.payload.size());
                break;
            case OPCODE_PING: {
                const GenericStringBuffer<1000> payload(message.payload.data(),
                                                        strnlen(message.payload.data(), message.payload.size()));
                connection.send_pong(payload);
                break;
            }
            case OPCODE_CLOSE: {
                std::uint16_t status = CLOSE_NORMAL;
                if (message.payload.size() >= 2) {
                    status = static_cast<std::uint16_t>((static_cast<unsigned char>(message.payload[0]) << 8) |
                                                        static_cast<unsigned char>(message.payload[1]));
                }
                // The peer's status is echoed, unless it is one no endpoint may send.
                if (status < 1000 || status > 4999 || (status >= 1004 && status <= 1006) || status == 1015) {
                    status = CLOSE_NORMAL;
                }
                connection.close_with_status(status);
                open = false;
                break;
            }
            default:
                break;  // binary messages and pongs carry nothing for the handler
            }
        }
    } catch (const std::exception &e) {
        warn("serve", e.what());
    } catch (...) {
        warn("serve", "Unexpected exception. The connection will be closed.");
    }

    if (connection.close_sent()) {
        stream.drain();
    }
    stream.shutdown();
    // Also for a connection closed by this layer: the handler drops what it holds of it.
    try {
        handler.handle_close(connection);
    } catch (const std::exception &e) {
        warn("handleClose", e.what());
    } catch (...) {
        warn("handleClose", "Unexpected exception. The connection will be closed.");
    }
    return 101;
}

}  // namespace qel::rodidave::websocket::civetweb
