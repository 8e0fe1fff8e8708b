#include "qel/rodidave/http/Server.hpp"

#include <CivetServer.h>
#include <civetweb.h>

#include <cstring>
#include <exception>

#include "HttpLog.hpp"
#include "qel/rodidave/http/CivetTls.hpp"
#include "nlohmann/json.hpp"
#include "vesk/apputils/log.h"

namespace qel::rodidave::http::server {

namespace {

// mg_init_library features: TLS (2) and websockets (16).
constexpr unsigned CIVETWEB_FEATURES = 0x12;

constexpr const char *GENERIC_FAILURE = "The request could not be processed.";

const mg_request_info *request_info(mg_connection *connection, const char *function)
{
    const mg_request_info *info = connection != nullptr ? mg_get_request_info(connection) : nullptr;
    if (info == nullptr) {
        throw ServiceException(function, QEL_LOG_ANY_s, "Server: error at mg_get_request_info");
    }
    return info;
}

// civetweb's own messages become warnings of the service.
int log_civetweb_message(const mg_connection *, const char *message)
{
    QEL_RODIDAVE_HTTP_LOG(QEL_LOG_BIT_WARN, "operator()", QEL_LOG_ANY_ss, " ", message != nullptr ? message : "");
    return 0;
}

class CivetRequest : public Request {
public:
    explicit CivetRequest(mg_connection *connection) : connection_(connection) {}
    std::string uri() const override
    {
        const mg_request_info *info = request_info(connection_, "uri");
        return info->local_uri != nullptr ? info->local_uri : "";
    }
    bool uri_param(std::string &value, const std::string &name) const override
    {
        const mg_request_info *info = request_info(connection_, "uri_param");
        if (info->query_string == nullptr) {
            return false;
        }
        std::string found;
        if (!CivetServer::getParam(info->query_string, std::strlen(info->query_string), name.c_str(), found, 0)) {
            return false;
        }
        value = found;
        return true;
    }
    std::string get_header(const char *name) const override
    {
        const char *value = mg_get_header(connection_, name);
        if (value == nullptr) {
            throw ServiceException("get_header", QEL_LOG_ANY_s, "Server: error at mg_get_header");
        }
        return value;
    }

private:
    mg_connection *connection_;
};

class CivetConnection : public Connection {
public:
    CivetConnection(mg_connection *connection, const ServerProperty &property)
        : connection_(connection), request_(connection), property_(property)
    {
    }
    Request &request() override { return request_; }

    std::string read_content(std::size_t chunk_size) override
    {
        const mg_request_info *info = request_info(connection_, "read_content");
        if (chunk_size == 0) {
            chunk_size = 512;
        }
        std::string text;
        if (info->content_length >= 0) {
            const auto declared = static_cast<unsigned long long>(info->content_length);
            if (declared > MAX_REQUEST_BODY_SIZE) {
                throw HttpException(413, "read_content", "Request body too large");
            }
            text.resize(static_cast<std::size_t>(declared));
            std::size_t total = 0;
            while (total < text.size()) {
                const int n = mg_read(connection_, text.data() + total, text.size() - total);
                if (n <= 0) {
                    throw HttpException(400, "read_content", "Request body shorter than its Content-Length");
                }
                total += static_cast<std::size_t>(n);
            }
            return text;
        }
        std::size_t total = 0;
        for (;;) {
            text.resize(total + chunk_size);
            const int n = mg_read(connection_, text.data() + total, chunk_size);
            if (n <= 0) {
                break;
            }
            total += static_cast<std::size_t>(n);
            if (total > MAX_REQUEST_BODY_SIZE) {
                throw HttpException(413, "read_content", "Request body too large");
            }
        }
        text.resize(total);
        return text;
    }

    void send_http_response(const Response &response) override
    {
        const std::string wire =
            format_http_response(response, property_.access_control_allow_origin, HttpSettings::get_current_date());
        responded_ = true;
        if (mg_write(connection_, wire.data(), wire.size()) < 0) {
            throw ServiceException("send_http_response", QEL_LOG_ANY_s, "Server: error at mg_printf");
        }
        QELLog_local(&RODIDAVE_g_logModule, RODIDAVE_SUBMODULE_UTILS, &RODIDAVE_LOG_HTTP_SENT_RESPONSE_us,
                     static_cast<unsigned>(response.code), response.reason.c_str());
    }

private:
    mg_connection *connection_;
    CivetRequest request_;
    const ServerProperty &property_;
};

}  // namespace

// ---- Property ----

ServerProperty::~ServerProperty() = default;

ServerProperty &ServerProperty::set_webserver_option(const char *name, const char *value)
{
    for (std::size_t i = 0; i + 1 < options.size(); i += 2) {
        if (options[i] == name) {
            options[i + 1] = value;
            return *this;
        }
    }
    options.emplace_back(name);
    options.emplace_back(value);
    return *this;
}

const std::string *ServerProperty::webserver_option(const std::string &name) const
{
    for (std::size_t i = 0; i + 1 < options.size(); i += 2) {
        if (options[i] == name) {
            return &options[i + 1];
        }
    }
    return nullptr;
}

// ---- Request, connection, answers ----

Request::~Request() = default;
Connection::~Connection() = default;

std::string format_http_response(const Response &response, const std::string &origin, const std::string &date)
{
    // Texts that end up in header lines must not split them.
    auto line_safe = [](std::string text) {
        for (char &c : text) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                c = ' ';
            }
        }
        return text;
    };
    std::string wire = "HTTP/1.1 " + std::to_string(response.code) + " " + line_safe(response.reason) +
                       "\r\nContent-Type: " + line_safe(response.content_type) +
                       "\r\nCache-Control: no-cache\r\nContent-Length: " + std::to_string(response.body.size()) +
                       "\r\n";
    if (!origin.empty()) {
        wire += "Access-Control-Allow-Origin: " + line_safe(origin) + "\r\n";
    }
    wire += "Date: " + date + "\r\n\r\n";
    wire += response.body;
    return wire;
}

namespace {
Response json_response(std::uint16_t code, const char *reason, const std::string &body)
{
    Response r;
    r.code = code;
    r.reason = reason;
    r.content_type = "application/json";
    r.body = body;
    return r;
}
}  // namespace

void Connection::send_http_ok(const std::string &body) { send_http_response(json_response(200, "OK", body)); }
void Connection::send_http_ok_no_content() { send_http_response(json_response(204, "No Content", "")); }
void Connection::send_http_not_found(const std::string &body)
{
    send_http_response(json_response(404, "Not Found", body));
}
void Connection::send_http_bad_request(const std::string &body)
{
    send_http_response(json_response(400, "Bad Request", body));
}
void Connection::send_http_status(StatusCode code)
{
    send_http_response(json_response(static_cast<std::uint16_t>(code), status_code_to_string(code).c_str(), ""));
}

void Connection::send_error_exception_response(const HttpException &e)
{
    const std::string &reason = status_code_to_string(e.status);
    nlohmann::ordered_json body;
    body["code"] = reason;
    body["message"] = e.what();
    send_http_response(json_response(static_cast<std::uint16_t>(e.status), reason.c_str(),
                                     body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

// ---- Handlers ----

RequestHandler::~RequestHandler() = default;

void RequestHandler::handle_options(Server &, Connection &connection, const ServerProperty &)
{
    connection.send_http_status(501);
}

void dispatch(RequestHandler &handler, HttpMethod method, Server &server, Connection &connection,
              const ServerProperty &property)
{
    try {
        switch (method) {
        case HttpMethod::GET: handler.handle_get(server, connection, property); break;
        case HttpMethod::POST: handler.handle_post(server, connection, property); break;
        case HttpMethod::PUT: handler.handle_put(server, connection, property); break;
        case HttpMethod::DELETE: handler.handle_delete(server, connection, property); break;
        case HttpMethod::HEAD: handler.handle_head(server, connection, property); break;
        case HttpMethod::PATCH: handler.handle_patch(server, connection, property); break;
        case HttpMethod::OPTIONS: handler.handle_options(server, connection, property); break;
        }
        return;
    } catch (const HttpException &e) {
        // The layer's own failures (a body too large or cut short) carry their answer.
        if (!connection.responded()) {
            try {
                connection.send_error_exception_response(e);
            } catch (...) {
            }
        }
        return;
    } catch (const std::exception &e) {
        QEL_RODIDAVE_HTTP_LOG(QEL_LOG_BIT_WARN, "dispatch", QEL_LOG_ANY_FAILURE_s, e.what());
    } catch (...) {
        QEL_RODIDAVE_HTTP_LOG(QEL_LOG_BIT_WARN, "dispatch", QEL_LOG_ANY_FAILURE_s, "unknown exception");
    }
    if (connection.responded()) {
        return;  // part of an answer is out: nothing more can be said on it
    }
    try {
        connection.send_error_exception_response(HttpException(500, "dispatch", GENERIC_FAILURE));
    } catch (...) {
        // The peer is gone; nothing may leave a server callback.
    }
}

// Turns civetweb's calls into handler calls, counting the calls in progress.
class CivetWebHandler : public CivetHandler {
public:
    CivetWebHandler(const ServerProperty &property, Server &server, std::unique_ptr<RequestHandler> handler)
        : property_(property), server_(server), handler_(std::move(handler))
    {
    }
    using CivetHandler::handleDelete;
    using CivetHandler::handleGet;
    using CivetHandler::handleHead;
    using CivetHandler::handleOptions;
    using CivetHandler::handlePatch;
    using CivetHandler::handlePost;
    using CivetHandler::handlePut;
    bool handleGet(CivetServer *, mg_connection *c) override { return handle(c, HttpMethod::GET); }
    bool handlePost(CivetServer *, mg_connection *c) override { return handle(c, HttpMethod::POST); }
    bool handlePut(CivetServer *, mg_connection *c) override { return handle(c, HttpMethod::PUT); }
    bool handleDelete(CivetServer *, mg_connection *c) override { return handle(c, HttpMethod::DELETE); }
    bool handleHead(CivetServer *, mg_connection *c) override { return handle(c, HttpMethod::HEAD); }
    bool handlePatch(CivetServer *, mg_connection *c) override { return handle(c, HttpMethod::PATCH); }
    bool handleOptions(CivetServer *, mg_connection *c) override
    {
        if (!property_.answer_options) {
            return false;
        }
        return handle(c, HttpMethod::OPTIONS);
    }
    bool busy() const { return busy_count_.load() != 0; }

private:
    bool handle(mg_connection *c, HttpMethod method) noexcept
    {
        ++busy_count_;
        try {
            CivetConnection connection(c, property_);
            const mg_request_info *info = mg_get_request_info(c);
            if (info != nullptr && info->content_length > static_cast<long long>(MAX_REQUEST_BODY_SIZE)) {
                // Refused before anything of the body is read.
                connection.send_error_exception_response(HttpException(413, "handle", "Request body too large"));
            } else {
                dispatch(*handler_, method, server_, connection, property_);
            }
        } catch (...) {
            // Nothing may leave a civetweb callback.
        }
        --busy_count_;
        return true;
    }

    const ServerProperty &property_;
    Server &server_;
    std::unique_ptr<RequestHandler> handler_;
    std::atomic<std::uint16_t> busy_count_{0};
};

// ---- Library and server ----

CivetLibrary::CivetLibrary()
{
    // civetweb must find the TLS library it wants before it initialises TLS.
    tls::prepare_civetweb_tls();
    mg_init_library(CIVETWEB_FEATURES);
}
CivetLibrary::~CivetLibrary() { mg_exit_library(); }

bool CivetLibrary::tls_available() { return tls::prepare_civetweb_tls(); }

Server::Server(const ServerProperty &property) : property_(property)
{
    const bool tls_usable = tls::prepare_civetweb_tls();
    const std::string *ports = property.webserver_option("listening_ports");
    if (ports != nullptr && tls::has_tls_port(*ports) && !tls_usable) {
        // civetweb would accept the port and fail on the first handshake.
        throw ServiceException("Server", QEL_LOG_ANY_FAILURE_s, "TLS is not available to the HTTP server");
    }
    CivetCallbacks callbacks;
    callbacks.log_message = &log_civetweb_message;
    // civetweb writes "Access-Control-Allow-Origin: *" on its own answers unless told otherwise:
    // they follow the configured origin too.
    std::vector<std::string> options = property.options;
    if (property.webserver_option("access_control_allow_origin") == nullptr) {
        options.emplace_back("access_control_allow_origin");
        options.push_back(property.access_control_allow_origin);
    }
    try {
        server_ = std::make_unique<CivetServer>(options, &callbacks);
    } catch (const std::exception &e) {
        throw ServiceException("Server", QEL_LOG_ANY_FAILURE_s, e.what());
    }
}

Server::~Server()
{
    close();
    handlers_.clear();
    server_.reset();
}

void Server::add_handler(const std::string &pattern, std::unique_ptr<RequestHandler> handler)
{
    auto adapter = std::make_unique<CivetWebHandler>(property_, *this, std::move(handler));
    server_->addHandler(pattern, adapter.get());
    handlers_.push_back(std::move(adapter));
}

void Server::add_websocket_handler(const std::string &pattern, CivetWebSocketHandler &handler)
{
    server_->addWebSocketHandler(pattern, handler);
}

bool Server::can_close() const
{
    for (const auto &h : handlers_) {
        if (h->busy()) {
            return false;
        }
    }
    return true;
}

void Server::close()
{
    if (server_ != nullptr) {
        server_->close();
    }
}

std::vector<int> Server::listening_ports() const { return server_->getListeningPorts(); }

}  // namespace qel::rodidave::http::server
