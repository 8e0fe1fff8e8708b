// The binding of the REST front end to the civetweb HTTP server: the server object, one civetweb
// handler per REST resource pattern, the request and connection adapters, and the registrator
// that creates and tears down all of it from the service's web-server options.
#ifndef QEL_TAMSEL_CIVETWEB_HPP
#define QEL_TAMSEL_CIVETWEB_HPP

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rest_api/RequestHandler.hpp"
#include "rest_api/Rest.hpp"
#include "service/ServiceProperty.hpp"
#include "utils/Export.hpp"

#include <CivetServer.h>

namespace qel::rodidave::websocket::civetweb {
class SessionSet;
} // namespace qel::rodidave::websocket::civetweb

namespace qel::tamsel::websocket::civetweb {
class CivetWebSocketHandlerImpl;
} // namespace qel::tamsel::websocket::civetweb

namespace qel::tamsel::rest::civetweb {

// The listening address used when the options name none: loopback only.
constexpr const char *DEFAULT_LISTENING_PORTS = "127.0.0.1:8080";
// civetweb's limit on the request line and headers, when the options set none.
constexpr const char *DEFAULT_MAX_REQUEST_SIZE = "16384";
// civetweb's websocket_timeout_ms when the options set none (the service serves its websocket
// sessions itself: a session it ends leaves within a quarter of a second).
constexpr const char *DEFAULT_WEBSOCKET_TIMEOUT_MS = "1000";

class TAMSEL_API CivetWebServer : public WebServer {
public:
    // Starts civetweb with the option list (alternating names and values); throws when it
    // cannot start.
    explicit CivetWebServer(const std::vector<std::string> &options);
    // Ends the websocket sessions, then stops civetweb.
    ~CivetWebServer() override;
    void close() override;
    // `handler` is a CivetHandler.
    void add_handler(const std::string &pattern, void *handler) override;
    // Websocket upgrades of exactly `path` are served by `handler` (which outlives the server).
    void add_websocket_handler(const std::string &path, websocket::civetweb::CivetWebSocketHandlerImpl *handler);
    // The ports civetweb listens on (the bound port when the option asked for port 0).
    std::vector<int> listening_ports();
    // A websocket upgrade request (civetweb's begin_request callback): served by the handler of
    // its path on this thread for the whole session; 0 when no handler has the path (civetweb
    // answers the request), else the HTTP status answered. While websocket_session_limit()
    // sessions are open, one more is refused at once with 503 and a text that gives the limit.
    int serve_websocket(mg_connection *connection);
    // How many websocket sessions may be open at once with so many web server threads: each holds
    // its thread for its life, and a quarter of the threads (at least one) stay for REST requests.
    static int websocket_session_limit(int threads);
    // The web server's threads, and the sessions they allow.
    int threads() const { return threads_; }
    int session_limit() const { return session_limit_; }
    // Decodes the path of a static file request in place, each escape once ("my%20page.html" is
    // "my page.html", "100%2525" is "100%25"). False when the decoded path would name another file
    // than the one it shows or leave the document root: an escape giving '/', '\' or a NUL byte, a
    // segment decoding to "." or "..", or an overlong UTF-8 form in a segment.
    static bool decode_file_path(char *path);

private:
    // One session slot; false (nothing taken) when the limit is reached.
    bool take_session();

    std::unique_ptr<rodidave::websocket::civetweb::SessionSet> sessions_;
    int threads_ = 1;
    int session_limit_ = 0;
    std::atomic<int> open_sessions_{0};
    std::mutex websocket_mutex_;
    std::map<std::string, websocket::civetweb::CivetWebSocketHandlerImpl *> websocket_handlers_;
    // Last: stopped first, while the sessions and handlers are still there.
    std::unique_ptr<CivetServer> server_;
};

class TAMSEL_API CivetWebRequest : public Request {
public:
    explicit CivetWebRequest(mg_connection *connection) : connection_(connection) {}
    const char *get_uri() const override;
    const char *get_header(const char *name) const override;
    bool get_uri_param(std::string &value, const char *name) const override;
    bool get_uri_params(std::map<std::string, std::string> &params) const override;
    int get_body(char *buffer, std::size_t length) override;
    void get_body(StringBuffer &buffer) override;
    std::size_t get_body_length() const override;
    HttpMethod get_http_method() const override;
    std::string get_allowed_origin() const override;

    // Parses a query string: later keys replace earlier ones, '+' is a blank, %XX decoded.
    static void parse_query(const char *query, std::map<std::string, std::string> &params);

private:
    mg_connection *connection_;
};

class TAMSEL_API CivetWebConnection : public Connection {
public:
    explicit CivetWebConnection(mg_connection *connection) : connection_(connection), request_(connection) {}
    Request &get_http_request() override { return request_; }
    // Headers with mg_printf, then the body with mg_write of its exact length.
    void send_http_response(const Response &response) override;
    ~CivetWebConnection() override;

private:
    mg_connection *connection_;
    CivetWebRequest request_;
};

// One civetweb handler per resource: each HTTP method is handed to the resource handler's
// dispatch, which always answers. OPTIONS, HEAD and PATCH stay with civetweb's own processing.
template <typename H>
class CivetWebHandler : public CivetHandler {
public:
    template <typename... Args>
    CivetWebHandler(CivetWebServer &server, const ServiceProperty &property, Args &&...args)
        : server_(server), property_(property), handler_(std::forward<Args>(args)...)
    {
    }
    using CivetHandler::handleDelete;
    using CivetHandler::handleGet;
    using CivetHandler::handleOptions;
    using CivetHandler::handlePost;
    using CivetHandler::handlePut;
    bool handleGet(CivetServer *, mg_connection *connection) override { return handle(connection, HTTP_GET); }
    bool handlePost(CivetServer *, mg_connection *connection) override { return handle(connection, HTTP_POST); }
    bool handlePut(CivetServer *, mg_connection *connection) override { return handle(connection, HTTP_PUT); }
    bool handleDelete(CivetServer *, mg_connection *connection) override
    {
        return handle(connection, HTTP_DELETE);
    }
    bool handleOptions(CivetServer *, mg_connection *) override { return false; }

private:
    bool handle(mg_connection *connection, HttpMethod method) noexcept
    {
        try {
            CivetWebConnection adapter(connection);
            handler_.handle_request(server_, adapter, property_, method);
        } catch (...) {
            // handle_request answers everything itself; nothing may leave a civetweb callback.
        }
        return true;
    }

    CivetWebServer &server_;
    const ServiceProperty &property_;
    H handler_;
};

// civetweb's log callback: the message becomes an error line of the service log.
TAMSEL_API int print_log_message(const mg_connection *connection, const char *message);

// The current time as an HTTP date ("Thu, 01 Jan 1970 00:00:00 GMT" when the clock fails).
TAMSEL_API std::string get_current_date();

class TAMSEL_API CivetWebServerRegistrator : public WebServerRegistrator {
public:
    CivetWebServerRegistrator();
    ~CivetWebServerRegistrator() override;
    CivetWebServerRegistrator(const CivetWebServerRegistrator &) = delete;
    CivetWebServerRegistrator &operator=(const CivetWebServerRegistrator &) = delete;

    void initialize(ServiceProperty &property) override;
    // Stops the server (waiting for its workers), then deletes the handlers; safe to repeat.
    void finalize() override;

    CivetWebServer *server() { return server_.get(); }

    // The option list handed to civetweb: the configured options plus the service's defaults
    // (loopback listening address, no CORS answers, no directory listing, request size limit).
    static std::vector<std::string> effective_options(const ServiceProperty &property);

private:
    std::unique_ptr<CivetWebServer> server_;
    std::vector<std::unique_ptr<CivetHandler>> handlers_;
};

} // namespace qel::tamsel::rest::civetweb

#endif
