// The HTTP server layer: the options a server starts with, the handler interface of one URI
// pattern, the request and connection a handler reads and answers, and the civetweb server that
// dispatches each request to its handler.
#ifndef QEL_RODIDAVE_HTTP_SERVER_HPP
#define QEL_RODIDAVE_HTTP_SERVER_HPP

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qel/rodidave/export.hpp"
#include "qel/rodidave/http/Http.hpp"

class CivetServer;
class CivetHandler;
struct mg_connection;

namespace qel::rodidave::websocket::civetweb {
class CivetWebSocketHandlerImpl;
class SessionSet;
}  // namespace qel::rodidave::websocket::civetweb

namespace qel::rodidave::http::server {

class Server;
class CivetWebHandler;
class BodyDeadlines;

class QEL_RODIDAVE_API ServerProperty {
public:
    virtual ~ServerProperty();
    // Replaces the value of an option already in the list, else appends the pair.
    ServerProperty &set_webserver_option(const char *name, const char *value);
    // The value of an option; null when the list has none.
    const std::string *webserver_option(const std::string &name) const;

    // Names and values alternately, handed to civetweb as they stand.
    std::vector<std::string> options;
    // Whether OPTIONS requests reach the handlers.
    bool answer_options = false;
    // The origin written in Access-Control-Allow-Origin; empty: the header is left out.
    std::string access_control_allow_origin;
};

class QEL_RODIDAVE_API Request {
public:
    virtual ~Request();
    // The decoded path without its query.
    virtual std::string uri() const = 0;
    // The first parameter of that name in the query; false (value untouched) when none.
    virtual bool uri_param(std::string &value, const std::string &name) const = 0;
    // The header's value; ServiceException when the request has none.
    virtual std::string get_header(const char *name) const = 0;
};

class QEL_RODIDAVE_API Connection {
public:
    virtual ~Connection();
    virtual Request &request() = 0;
    // The whole body. HttpException 413 past MAX_REQUEST_BODY_SIZE, 400 when the peer sends less
    // than it declared, 408 when it has not arrived whole within the server's request timeout.
    virtual std::string read_content(std::size_t chunk_size) = 0;
    // Writes one complete answer.
    virtual void send_http_response(const Response &response) = 0;
    // Whether an answer was written (or its writing begun).
    bool responded() const { return responded_; }

    void send_http_ok(const std::string &body);
    void send_http_ok_no_content();
    void send_http_not_found(const std::string &body);
    void send_http_bad_request(const std::string &body);
    // The status alone with an empty JSON body.
    void send_http_status(StatusCode code);
    // {"code":"<reason>","message":"<what()>"} with the exception's status.
    void send_error_exception_response(const HttpException &e);

protected:
    bool responded_ = false;
};

// The status line, headers and body as they go on the wire. `origin` empty: no
// Access-Control-Allow-Origin line.
QEL_RODIDAVE_API std::string format_http_response(const Response &response, const std::string &origin,
                                                  const std::string &date);

class QEL_RODIDAVE_API RequestHandler {
public:
    virtual ~RequestHandler();
    virtual void handle_post(Server &server, Connection &connection, const ServerProperty &property) = 0;
    virtual void handle_put(Server &server, Connection &connection, const ServerProperty &property) = 0;
    virtual void handle_get(Server &server, Connection &connection, const ServerProperty &property) = 0;
    virtual void handle_delete(Server &server, Connection &connection, const ServerProperty &property) = 0;
    // 501 with an empty body.
    virtual void handle_options(Server &server, Connection &connection, const ServerProperty &property);
    virtual void handle_head(Server &server, Connection &connection, const ServerProperty &property) = 0;
    virtual void handle_patch(Server &server, Connection &connection, const ServerProperty &property) = 0;
};

// The HTTP methods a handler is called for.
enum class HttpMethod { GET, POST, PUT, DELETE, HEAD, PATCH, OPTIONS };

// Calls the handler operation of `method`. An exception that leaves it is logged and, when
// nothing was written yet, answered 500 with a generic message (no file names, no detail).
QEL_RODIDAVE_API void dispatch(RequestHandler &handler, HttpMethod method, Server &server, Connection &connection,
                               const ServerProperty &property);

// civetweb's library state: mg_init_library (TLS and websockets) on construction, mg_exit_library
// on destruction. One object lives as long as any civetweb user of the process (the collector's
// service object holds it); closing or replacing a server never de-initialises the library.
class QEL_RODIDAVE_API CivetLibrary {
public:
    CivetLibrary();
    ~CivetLibrary();
    CivetLibrary(const CivetLibrary &) = delete;
    CivetLibrary &operator=(const CivetLibrary &) = delete;
    // Whether civetweb can serve TLS in this process: the installed library looks for an OpenSSL
    // function at run time that the compatibility library supplies. Loads it on first use; other
    // civetweb users of the process (the Prometheus exposer) ask before opening a TLS port.
    static bool tls_available();
};

class QEL_RODIDAVE_API Server {
public:
    // civetweb's number of worker threads when "num_threads" is not set.
    static constexpr int DEFAULT_THREADS = 50;
    // civetweb's request timeout when "request_timeout_ms" is not set.
    static constexpr int DEFAULT_REQUEST_TIMEOUT_MS = 30000;

    // Starts civetweb with the property's options (the property must outlive the server); civetweb's
    // own messages are logged as warnings. ServiceException when it cannot start.
    //
    // Each worker thread serves one connection at a time. Requests that hold their thread for long
    // (one whose body is being read, a websocket session) hold at most long_request_limit() threads
    // together; one that would pass it is answered 503 at once, so the other threads stay free for
    // requests answered straight away. A body must arrive whole within the request timeout (408
    // otherwise); the rest of a body not read (refused, too large, late) is not waited for.
    explicit Server(const ServerProperty &property);
    // Closes the server (waiting for its workers), then destroys the handlers.
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Owns the handler from now on and serves `pattern` with it.
    void add_handler(const std::string &pattern, std::unique_ptr<RequestHandler> handler);
    // Serves websocket sessions on `pattern` (exact, or a prefix when it ends in "*"); the handler
    // is not owned. The sessions are read and written by this layer (see
    // CivetWebSocketHandlerImpl::serve), not by civetweb.
    void add_websocket_handler(const std::string &pattern, websocket::civetweb::CivetWebSocketHandlerImpl &handler);
    // True when no handler has a call in progress.
    bool can_close() const;
    // Stops civetweb (its workers finish their calls first); safe to repeat.
    void close();
    // The ports civetweb listens on (the bound port when 0 was asked).
    std::vector<int> listening_ports() const;
    const ServerProperty &property() const { return property_; }
    // civetweb's worker threads, its request timeout, and how many threads long requests may hold.
    int threads() const { return threads_; }
    std::chrono::milliseconds request_timeout() const { return request_timeout_; }
    int long_request_limit() const { return long_request_limit_; }
    // Websocket sessions in progress.
    std::size_t websocket_sessions() const;

    // One thread held by a long request; false (nothing taken) when the limit is reached.
    bool take_long_request();
    void release_long_request();
    // Serves a websocket upgrade on a registered pattern; 0 when none matches (civetweb goes on).
    int serve_websocket(mg_connection *connection);
    // Ends the reading of bodies that pass the request timeout.
    BodyDeadlines &body_deadlines() { return *deadlines_; }

private:
    const ServerProperty &property_;
    int threads_ = DEFAULT_THREADS;
    std::chrono::milliseconds request_timeout_{DEFAULT_REQUEST_TIMEOUT_MS};
    int long_request_limit_ = DEFAULT_THREADS;
    std::atomic<int> long_requests_{0};
    std::unique_ptr<websocket::civetweb::SessionSet> sessions_;
    std::unique_ptr<BodyDeadlines> deadlines_;
    std::mutex websocket_mutex_;
    std::vector<std::pair<std::string, websocket::civetweb::CivetWebSocketHandlerImpl *>> websocket_handlers_;
    std::unique_ptr<CivetServer> server_;
    std::vector<std::unique_ptr<CivetWebHandler>> handlers_;
};

}  // namespace qel::rodidave::http::server

#endif
