// The websocket layer: the text buffer messages travel in, the connection the protocol writes
// to, the handler interface the protocol implements, and the civetweb adapter that turns frames
// into handler calls and handler failures into error messages.
#ifndef QEL_RODIDAVE_WEBSOCKET_WEBSOCKET_HPP
#define QEL_RODIDAVE_WEBSOCKET_WEBSOCKET_HPP

#include <CivetServer.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "qel/rodidave/export.hpp"
#include "qel/rodidave/http/Http.hpp"
#include "qel/rodidave/websocket/SessionStream.hpp"
#include "vesk/core/string_util.h"
#include "vesk/xml/xmlutils.h"

namespace qel::rodidave {

// A NUL-terminated text in `inline_storage` while it fits in N bytes, else in storage of the
// middleware's string allocator.
template <std::size_t N>
class GenericStringBuffer {
public:
    GenericStringBuffer() { inline_storage[0] = '\0'; }
    explicit GenericStringBuffer(const std::string &source) : GenericStringBuffer(source.data(), source.size()) {}
    GenericStringBuffer(const char *data, std::size_t length)
    {
        inline_storage[0] = '\0';
        ensure_capacity(length + 1);
        std::memcpy(text, data, length);
        text[length] = '\0';
    }
    ~GenericStringBuffer() { release(); }
    GenericStringBuffer(const GenericStringBuffer &) = delete;
    GenericStringBuffer &operator=(const GenericStringBuffer &) = delete;

    // At least n bytes (terminator included); grown storage starts empty. ServiceException
    // "Error allocating string." when the allocation fails.
    void ensure_capacity(std::size_t n)
    {
        if (capacity >= n) {
            return;
        }
        char *grown = DDS_String_alloc(n - 1);
        if (grown == nullptr) {
            throw ServiceException("ensure_capacity", QEL_LOG_ANY_FAILURE_s, "Error allocating string.");
        }
        release();
        grown[0] = '\0';
        text = grown;
        capacity = n;
    }
    void clear() { text[0] = '\0'; }
    const char *c_str() const { return text; }
    char *data() { return text; }

    std::uint64_t capacity = N;
    char *text = inline_storage;
    char inline_storage[N];

private:
    void release()
    {
        if (text != inline_storage) {
            DDS_String_free(text);
            text = inline_storage;
            capacity = N;
        }
    }
};

namespace websocket {

enum WebSocketConnectionState { NEW = 0, CONNECTING = 1, HANDSHAKING = 2, OPEN = 3, CLOSED = 4 };

// A failed request of the websocket protocol: the method that failed goes with the answer.
class QEL_RODIDAVE_API RequestException : public http::HttpException {
public:
    RequestException(std::int32_t status, const char *function, const std::string &text, std::string method)
        : HttpException(status, function, text), method(std::move(method))
    {
    }
    ~RequestException() override;
    std::string method;
};

// The largest websocket message (after reassembly of its fragments); a frame that would make it
// larger closes the connection with status 1009 before its payload is read.
constexpr std::size_t MAX_MESSAGE_SIZE = 1024 * 1024;
constexpr std::uint16_t CLOSE_MESSAGE_TOO_BIG = 1009;

class QEL_RODIDAVE_API WebSocketConnection {
public:
    virtual ~WebSocketConnection();
    virtual bool operator==(WebSocketConnection *other) = 0;
    virtual void send(const GenericStringBuffer<1000> &buffer) = 0;
    virtual void send_pong(const GenericStringBuffer<1000> &buffer) = 0;
    virtual void close() = 0;

    // The error document: root "error" with "code", "message" ("Error <what()>") and "method"
    // ("create_error"), in the JSON form when content_type is 1 and XML otherwise; texts escaped
    // for the form.
    void create_error(QELXMLSaveContext &context, const http::HttpException &e);
    // Root "response" with "return_code", "error" (what()) and "method".
    void create_request_error(QELXMLSaveContext &context, const RequestException &e);
    void send_error(const http::HttpException &e);
    void send_request_error(const RequestException &e);

    // Also set by a thread writing the connection's frames when a write fails.
    std::atomic<std::int32_t> state{NEW};
    std::int32_t content_type = 0;
};

class WebSocketHandler {
public:
    virtual void handle_connection(WebSocketConnection &connection) = 0;
    virtual bool handle_ready_state(WebSocketConnection &connection) = 0;
    virtual void handle_data(WebSocketConnection &connection, const GenericStringBuffer<1000> &buffer) = 0;
    virtual void handle_close(WebSocketConnection &connection) = 0;

protected:
    ~WebSocketHandler() = default;
};

namespace civetweb {

// Whether a websocket upgrade with this Origin header value (null: none) may go on.
QEL_RODIDAVE_API bool origin_allowed(const char *origin, const char *host, bool secure,
                                     const std::string &allowed_origin);

class QEL_RODIDAVE_API CivetWebSocketConnection : public WebSocketConnection {
public:
    explicit CivetWebSocketConnection(mg_connection *connection) : connection(connection) {}
    ~CivetWebSocketConnection() override;
    bool operator==(WebSocketConnection *other) override;
    // One text frame; ServiceException when civetweb could not write it (the peer has gone, or
    // the write did not end within civetweb's request timeout).
    void send(const GenericStringBuffer<1000> &buffer) override;
    void send_pong(const GenericStringBuffer<1000> &buffer) override;
    void close() override;
    // Closes with a status code (1009: message too big).
    void close_with_status(std::uint16_t status);

    mg_connection *connection;
    // Frames of this connection never interleave; a write blocked on one client holds no other.
    std::mutex write_mutex;
    // A text message whose fragments are still arriving.
    std::string pending;
    bool collecting = false;
};

class QEL_RODIDAVE_API CivetWebSocketHandlerImpl : public CivetWebSocketHandler {
public:
    explicit CivetWebSocketHandlerImpl(WebSocketHandler &handler) : handler(handler) {}
    ~CivetWebSocketHandlerImpl() override;
    // Refuses an upgrade whose Origin header names another origin than `allowed_origin` or the
    // server's own ("http://" or "https://" and the request's Host); requests without Origin pass.
    bool handleConnection(CivetServer *server, const mg_connection *conn) override;
    void handleReadyState(CivetServer *server, mg_connection *conn) override;
    bool handleData(CivetServer *server, mg_connection *conn, int bits, char *data, size_t length) override;
    void handleClose(CivetServer *server, const mg_connection *conn) override;

    // Serves a websocket upgrade request on civetweb's thread of that request (its begin_request
    // callback), which it holds for the whole session: checks the request and its origin, answers
    // the handshake, then reads the frames from the connection's socket and writes the frames of
    // every thread through it, until either side closes or `sessions` is shut down. civetweb's own
    // websocket reading, which allocates whatever length a frame header declares, never runs.
    // Returns the HTTP status answered (101 when a session ran).
    int serve(mg_connection *conn, SessionSet &sessions);

    WebSocketHandler &handler;
    // The one foreign origin accepted ("*": any); empty: only the server's own.
    std::string allowed_origin;
    // How long one frame may take to write before the session counts as stalled and is closed.
    std::chrono::milliseconds write_timeout{10000};

private:
    void deliver(WebSocketConnection &connection, const char *data, std::size_t length);
};

}  // namespace civetweb
}  // namespace websocket
}  // namespace qel::rodidave

#endif
