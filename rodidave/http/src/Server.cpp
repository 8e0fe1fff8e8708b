/*
 * Runs an embedded civetweb server and turns its callbacks into calls on request handlers. An
 * ordinary request goes through a per-pattern adapter, which wraps the connection, counts itself
 * busy, claims a slot if a body is coming, and dispatches by method; exceptions become error
 * answers there. A websocket upgrade is picked out earlier, in the begin_request callback, and
 * served on the same thread. Bodies and websocket sessions share one limited pool of slots, so
 * that some threads stay free for short requests. Shutdown ends the sessions first, then civetweb,
 * then the handlers it points to.
 */
#include "qel/rodidave/http/Server.hpp"

#include <CivetServer.h>
#include <civetweb.h>

#include <strings.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "ConnectionSocket.hpp"
#include "HttpLog.hpp"
#include "qel/rodidave/http/CivetTls.hpp"
#include "qel/rodidave/websocket/WebSocket.hpp"
#include "nlohmann/json.hpp"
#include "vesk/apputils/log.h"

namespace qel::rodidave::http::server {

namespace {

// mg_init_library features: TLS (2) and websockets (16).
constexpr unsigned CIVETWEB_FEATURES = 0x12;

// Sent to the client in place of the text of an unforeseen exception, which goes to the log
// instead.
constexpr const char *GENERIC_FAILURE = "The request could not be processed.";

// Turns a missing connection or record into a ServiceException, so callers can dereference the
// result without testing it.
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
    // Zero lets civetweb go on and write the message to its own error log too, if one is
    // configured.
    return 0;
}

// A view of the request that holds only civetweb's connection pointer: each call asks civetweb
// again, so it must not be used once the callback for that connection has returned.
class CivetRequest : public Request {
public:
    explicit CivetRequest(mg_connection *connection) : connection_(connection) {}
    std::string uri() const override
    {
        const mg_request_info *info = request_info(connection_, "uri");
        return info->local_uri != nullptr ? info->local_uri : "";
    }
    // value is written only on success; when the query string or the parameter is absent it keeps
    // what the caller had put there. The last argument, 0, picks the first occurrence of a
    // repeated name.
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
            // An absent header is an exception here, not an empty string: a caller for whom the
            // header is optional has to catch it.
            throw ServiceException("get_header", QEL_LOG_ANY_s, "Server: error at mg_get_header");
        }
        return value;
    }

private:
    mg_connection *connection_;
};

}  // namespace

// civetweb bounds the pause between two pieces of a body, not the whole body: a thread of its own
// ends the socket's reading for a body still being read at its deadline.
class BodyDeadlines {
public:
    using Clock = std::chrono::steady_clock;

    ~BodyDeadlines()
    {
        {
            // The flag is set under the mutex so that run() cannot test it, miss the change and
            // then sleep through the notification. The thread must be joined before the members it
            // uses are destroyed.
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    std::uint64_t arm(int socket, Clock::time_point deadline)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The thread is started by the first body to be watched, so a server that reads none has
        // no extra thread. It blocks on the mutex held here until the entry below is in place.
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { run(); });
        }
        // Ids start at 1, which leaves 0 free for read_content to mean that no watch was set.
        const std::uint64_t id = next_id_++;
        entries_.emplace(id, Entry{socket, deadline, false});
        // The thread may be sleeping until a later deadline, or with none at all; it has to wake
        // to take this one into account.
        wake_.notify_all();
        return id;
    }
    // False when the deadline passed first (the socket's reading was then ended). After it the
    // socket is not touched again.
    bool disarm(std::uint64_t id)
    {
        // Taking the mutex is what makes the promise above hold: run() shuts sockets down under
        // the same mutex, so once the entry is erased here the descriptor may be closed and reused
        // by another connection.
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end()) {
            return true;
        }
        const bool expired = found->second.expired;
        entries_.erase(found);
        return !expired;
    }

private:
    struct Entry {
        int socket;
        Clock::time_point deadline;
        bool expired;
    };
    // Holds the mutex except while waiting. Each pass ends the reading of the sockets whose time
    // has come and finds the nearest deadline still ahead: with entries due in 5 and 9 seconds it
    // sleeps 5, handles the first, then sleeps about 4 more. Any wake-up just repeats the pass, so
    // spurious ones are harmless.
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            auto next = Clock::time_point::max();
            const auto now = Clock::now();
            for (auto &[id, e] : entries_) {
                if (e.expired) {
                    continue;
                }
                if (e.deadline <= now) {
                    ::shutdown(e.socket, SHUT_RD);
                    // The entry stays in the map, marked, until its owner calls disarm and learns
                    // of it; the mark also keeps the socket from being shut down again on the next
                    // pass.
                    e.expired = true;
                } else {
                    next = std::min(next, e.deadline);
                }
            }
            if (next == Clock::time_point::max()) {
                // Nothing is pending, so only arm or the destructor can give the thread work.
                // disarm does not notify: the thread then wakes at the old deadline, finds no
                // entry for it and goes back to waiting.
                wake_.wait(lock);
            } else {
                wake_.wait_until(lock, next);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::uint64_t, Entry> entries_;
    std::uint64_t next_id_ = 1;
    bool stopping_ = false;
    std::thread thread_;
};

namespace {

// Lives on the stack of one CivetWebHandler::handle call. It refers to the property and the server
// without owning them, and copies the request timeout when it is built.
class CivetConnection : public Connection {
public:
    CivetConnection(mg_connection *connection, const ServerProperty &property, Server &server)
        : connection_(connection), request_(connection), property_(property), server_(server),
          timeout_(server.request_timeout())
    {
    }
    Request &request() override { return request_; }

    std::string read_content(std::size_t chunk_size) override
    {
        const mg_request_info *info = request_info(connection_, "read_content");
        // A read of zero bytes could not return a positive count, so the loop for bodies of
        // unknown length would stop at once and report an empty body.
        if (chunk_size == 0) {
            chunk_size = 512;
        }
        // civetweb bounds each pause by the request timeout; the whole body gets no longer either,
        // so a client sending a byte now and then cannot hold the thread.
        const auto deadline = std::chrono::steady_clock::now() + timeout_;
        // Without a descriptor (-1) no watch is set. The body is then bounded by civetweb's
        // timeout on each pause, and the clock is compared with the deadline only when a read
        // brings nothing.
        const int socket = connection_socket(connection_);
        // Ties the armed deadline to this scope, so that a return or an exception disarms it and
        // the deadline thread cannot touch the socket afterwards. An id of 0 means there is
        // nothing to disarm.
        struct Watch {
            BodyDeadlines &deadlines;
            std::uint64_t id;
            bool expired = false;
            ~Watch()
            {
                if (id != 0) deadlines.disarm(id);
            }
            // Whether the deadline ended the reading; the watch ends with the first look.
            bool ended()
            {
                if (id != 0) {
                    expired = !deadlines.disarm(id);
                    // Clearing the id stops the destructor from disarming twice; the answer is
                    // kept in expired for later calls.
                    id = 0;
                }
                return expired;
            }
        } watch{server_.body_deadlines(), socket >= 0 ? server_.body_deadlines().arm(socket, deadline) : 0};
        // Reading ended by the deadline looks to mg_read like the client closing its side, so this
        // is asked first to tell a timeout (408) from a body cut short. The clock is tested as
        // well for the case where no watch was set.
        auto check_deadline = [&] {
            if (watch.ended() || std::chrono::steady_clock::now() > deadline) {
                throw HttpException(408, "read_content", "Request body not received within the request timeout");
            }
        };
        std::string text;
        // civetweb gives -1 when the length is not declared, as with a chunked body; that case is
        // read by the second loop.
        if (info->content_length >= 0) {
            const auto declared = static_cast<unsigned long long>(info->content_length);
            // Tested before the resize, so a declared length alone cannot make the server allocate
            // more than the limit.
            if (declared > MAX_REQUEST_BODY_SIZE) {
                throw HttpException(413, "read_content", "Request body too large");
            }
            text.resize(static_cast<std::size_t>(declared));
            std::size_t total = 0;
            // mg_read may return fewer bytes than asked for. For a body of 1000 bytes where the
            // first read gives 600, the next one asks for 400 at offset 600.
            while (total < text.size()) {
                const int n = mg_read(connection_, text.data() + total, text.size() - total);
                if (n <= 0) {
                    check_deadline();
                    throw HttpException(400, "read_content", "Request body shorter than its Content-Length");
                }
                total += static_cast<std::size_t>(n);
            }
            body_read_ = true;
            return text;
        }
        std::size_t total = 0;
        for (;;) {
            // Grows the text by one chunk before each read, and the resize after the loop cuts off
            // the unused tail. With chunks of 512 and reads of 512, 100 and 0 bytes, the text
            // grows to 1124 and is cut to 612.
            text.resize(total + chunk_size);
            const int n = mg_read(connection_, text.data() + total, chunk_size);
            if (n <= 0) {
                break;
            }
            total += static_cast<std::size_t>(n);
            // The length is not known beforehand, so the limit is checked as data arrives; the
            // text can exceed it by at most one chunk before the request is refused.
            if (total > MAX_REQUEST_BODY_SIZE) {
                throw HttpException(413, "read_content", "Request body too large");
            }
        }
        // The end of a body of unknown length is the end of its reading: by the deadline or not.
        check_deadline();
        text.resize(total);
        body_read_ = true;
        return text;
    }
    // Whether the whole body was read.
    bool body_read() const { return body_read_; }

    void send_http_response(const Response &response) override
    {
        const std::string wire =
            format_http_response(response, property_.access_control_allow_origin, HttpSettings::get_current_date());
        // Set after the text is built but before the write. A failure while formatting still
        // leaves room for an error answer, whereas a failed write may have sent part of this one,
        // and dispatch must not add a second.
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
    Server &server_;
    std::chrono::milliseconds timeout_;
    bool body_read_ = false;
};

// Decides whether a request needs a slot for long requests. A chunked body has no declared length,
// so the transfer coding is looked at too; "identity" means no coding and does not count as a
// body.
bool has_body(const mg_request_info *info, mg_connection *c)
{
    if (info != nullptr && info->content_length > 0) {
        return true;
    }
    const char *coding = mg_get_header(c, "Transfer-Encoding");
    return coding != nullptr && strcasecmp(coding, "identity") != 0;
}

// civetweb reads the rest of a body its handler left unread before it closes the connection,
// at the client's pace; ending the socket's reading instead ends that at once (the answer is
// already written).
void stop_reading(mg_connection *c)
{
    const int socket = connection_socket(c);
    // When no descriptor is found nothing is done, and civetweb reads the rest itself.
    if (socket >= 0) {
        ::shutdown(socket, SHUT_RD);
    }
}

}  // namespace

// ---- Property ----

ServerProperty::~ServerProperty() = default;

// options is a flat list in which each name is followed by its value, the form CivetServer takes.
// An existing name has its value replaced in place, so setting an option twice does not add a
// second pair.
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

// The pointer leads into the options vector: adding an option afterwards may move the strings and
// leave it dangling. Null means the option is not set, which differs from an empty value.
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

// Builds the whole answer, headers and body, as one string to be written in a single call. The
// length is that of the body in bytes. An empty origin leaves out the Access-Control-Allow-Origin
// line.
std::string format_http_response(const Response &response, const std::string &origin, const std::string &date)
{
    // Texts that end up in header lines must not split them.
    auto line_safe = [](std::string text) {
        // A reason such as "a\r\nX: 1" becomes "a  X: 1": each control character turns into a
        // space, so the text stays on its line. Bytes from 0x80 up are kept, which is why the
        // comparison is made on unsigned values.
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
// The body is empty. A code without a known text gives an empty reason phrase, but the number is
// still sent.
void Connection::send_http_status(StatusCode code)
{
    send_http_response(json_response(static_cast<std::uint16_t>(code), status_code_to_string(code).c_str(), ""));
}

void Connection::send_error_exception_response(const HttpException &e)
{
    const std::string &reason = status_code_to_string(e.status);
    // The ordered variant keeps "code" before "message" in the output, as inserted.
    nlohmann::ordered_json body;
    body["code"] = reason;
    body["message"] = e.what();
    // The replace mode puts U+FFFD in place of invalid UTF-8 in the message; the default mode
    // would throw here, in the middle of reporting another error. An indent of -1 keeps the JSON
    // on one line.
    send_http_response(json_response(static_cast<std::uint16_t>(e.status), reason.c_str(),
                                     body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

// ---- Handlers ----

RequestHandler::~RequestHandler() = default;

// The default for handlers that do not override it. It is reached only when answer_options is set,
// since the adapter otherwise leaves the request to civetweb.
void RequestHandler::handle_options(Server &, Connection &connection, const ServerProperty &)
{
    connection.send_http_status(501);
}

// Calls the handler's method and turns whatever it throws into at most one answer. An
// HttpException is answered with its own status and message; anything else is logged and answered
// with a general 500. No exception gets out, so the caller goes on to release its slot and deal
// with an unread body.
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
            // The answer itself may fail, for instance when the client has gone; there is then
            // nobody left to tell.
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
    // Takes ownership of the handler, but only refers to the property and the server, which must
    // outlive the adapter.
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
            // False tells civetweb that the request was not handled, so it answers OPTIONS in its
            // own way.
            return false;
        }
        return handle(c, HttpMethod::OPTIONS);
    }
    bool busy() const { return busy_count_.load() != 0; }

private:
    // The common path of all methods. It is noexcept and catches everything because its caller is
    // civetweb's code; that also guarantees that the count raised here is lowered again, without
    // which can_close() would stay false.
    bool handle(mg_connection *c, HttpMethod method) noexcept
    {
        ++busy_count_;
        try {
            CivetConnection connection(c, property_, server_);
            const mg_request_info *info = mg_get_request_info(c);
            const bool body = has_body(info, c);
            if (info != nullptr && info->content_length > static_cast<long long>(MAX_REQUEST_BODY_SIZE)) {
                // Refused before anything of the body is read.
                connection.send_error_exception_response(HttpException(413, "handle", "Request body too large"));
            } else if (body && !server_.take_long_request()) {
                // No slot is held on this path, so none is released; dispatch is skipped and the
                // unread body is dealt with below.
                connection.send_error_exception_response(
                        HttpException(503, "handle", "Too many requests are sending their body: try again later"));
            } else {
                // Gives the slot back when dispatch is done. The pointer is null for a request
                // without a body, which took no slot.
                struct Release {
                    Server *server;
                    ~Release()
                    {
                        if (server != nullptr) server->release_long_request();
                    }
                } release{body ? &server_ : nullptr};
                dispatch(*handler_, method, server_, connection, property_);
            }
            // Covers refused requests as well as handlers that answered without reading the body,
            // or stopped partway through it.
            if (body && !connection.body_read()) {
                stop_reading(c);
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

namespace {

// Reads a positive decimal option. "8" gives 8, while a missing option, "abc", "0", "-3" or a
// number from 1000000000 up gives the fallback; the upper bound also keeps the cast to int within
// range.
int option_number(const ServerProperty &property, const char *name, int fallback)
{
    const std::string *value = property.webserver_option(name);
    if (value == nullptr) {
        return fallback;
    }
    char *end = nullptr;
    const long n = std::strtol(value->c_str(), &end, 10);
    return end != value->c_str() && n > 0 && n < 1000000000 ? static_cast<int>(n) : fallback;
}

// Follows the links set up in the Server constructor: civetweb's user data is the CivetServer,
// whose user context is the Server.
Server *server_of(const mg_connection *c)
{
    const mg_context *context = mg_get_context(c);
    auto *civet = context != nullptr ? static_cast<CivetServer *>(mg_get_user_data(context)) : nullptr;
    return civet != nullptr ? static_cast<Server *>(const_cast<void *>(civet->getUserContext())) : nullptr;
}

// Every request passes here first: websocket upgrades on a registered pattern are served by this
// layer; everything else goes on to civetweb.
int begin_request(mg_connection *c)
{
    // Returning 0 lets civetweb process the request as usual; any other value tells it that the
    // request has been dealt with here.
    const char *upgrade = mg_get_header(c, "Upgrade");
    if (upgrade == nullptr || strcasecmp(upgrade, "websocket") != 0) {
        return 0;
    }
    Server *server = server_of(c);
    try {
        return server != nullptr ? server->serve_websocket(c) : 0;
    } catch (const std::exception &e) {
        // Nothing may leave a civetweb callback; the connection closes.
        QEL_RODIDAVE_HTTP_LOG(QEL_LOG_BIT_WARN, "begin_request", QEL_LOG_ANY_FAILURE_s, e.what());
        return 500;
    } catch (...) {
        return 500;
    }
}

bool pattern_matches(const std::string &pattern, const char *uri)
{
    if (uri == nullptr) {
        return false;
    }
    if (!pattern.empty() && pattern.back() == '*') {
        return std::strncmp(uri, pattern.data(), pattern.size() - 1) == 0;
    }
    return pattern == uri;
}

}  // namespace

Server::Server(const ServerProperty &property)
    : property_(property),
      sessions_(std::make_unique<websocket::civetweb::SessionSet>()),
      deadlines_(std::make_unique<BodyDeadlines>())
{
    // The limits are set before civetweb is created below, because its threads may call back into
    // this object before the constructor has finished.
    threads_ = option_number(property, "num_threads", DEFAULT_THREADS);
    request_timeout_ = std::chrono::milliseconds(option_number(property, "request_timeout_ms", DEFAULT_REQUEST_TIMEOUT_MS));
    // A quarter of the threads (at least one, when there are two or more) never serve long requests.
    long_request_limit_ = threads_ > 1 ? threads_ - std::max(1, threads_ / 4) : 1;
    const bool tls_usable = tls::prepare_civetweb_tls();
    const std::string *ports = property.webserver_option("listening_ports");
    if (ports != nullptr && tls::has_tls_port(*ports) && !tls_usable) {
        // civetweb would accept the port and fail on the first handshake.
        throw ServiceException("Server", QEL_LOG_ANY_FAILURE_s, "TLS is not available to the HTTP server");
    }
    // These callbacks are plain functions without a link to this object; begin_request finds it
    // through the user context passed to CivetServer.
    CivetCallbacks callbacks;
    callbacks.log_message = &log_civetweb_message;
    callbacks.begin_request = &begin_request;
    callbacks.init_ssl = &remember_tls_sessions;
    // civetweb writes "Access-Control-Allow-Origin: *" on its own answers unless told otherwise:
    // they follow the configured origin too.
    std::vector<std::string> options = property.options;
    if (property.webserver_option("access_control_allow_origin") == nullptr) {
        options.emplace_back("access_control_allow_origin");
        options.push_back(property.access_control_allow_origin);
    }
    try {
        server_ = std::make_unique<CivetServer>(options, &callbacks, this);
    } catch (const std::exception &e) {
        // The library's text does not name the ports it could not open (one in use, most often).
        throw ServiceException("Server", QEL_LOG_ANY_FAILURE_s,
                               std::string(e.what()) + " (listening_ports " + (ports != nullptr ? *ports : "") + ")");
    }
}

// The adapters may only be destroyed after close() has stopped civetweb, whose threads call them
// through the plain pointers registered in add_handler.
Server::~Server()
{
    close();
    handlers_.clear();
    server_.reset();
}

void Server::add_handler(const std::string &pattern, std::unique_ptr<RequestHandler> handler)
{
    auto adapter = std::make_unique<CivetWebHandler>(property_, *this, std::move(handler));
    // civetweb keeps a plain pointer, while handlers_ owns the adapter and keeps it until the
    // server is destroyed.
    server_->addHandler(pattern, adapter.get());
    handlers_.push_back(std::move(adapter));
}

// The handler is not owned and must outlive its use by this server. Patterns are tried in the
// order they were added, so a narrow one has to come before a wider one that also covers it.
void Server::add_websocket_handler(const std::string &pattern, websocket::civetweb::CivetWebSocketHandlerImpl &handler)
{
    std::lock_guard<std::mutex> lock(websocket_mutex_);
    websocket_handlers_.emplace_back(pattern, &handler);
}

// Returns 0 when no pattern matches, leaving the request to civetweb. Otherwise it returns the
// status it refused the upgrade with, or whatever the handler's serve returns.
int Server::serve_websocket(mg_connection *connection)
{
    websocket::civetweb::CivetWebSocketHandlerImpl *handler = nullptr;
    {
        const mg_request_info *info = mg_get_request_info(connection);
        // Held only for the look-up: a session can last long, and holding the mutex while serving
        // it would block every other upgrade and registration.
        std::lock_guard<std::mutex> lock(websocket_mutex_);
        for (const auto &[pattern, h] : websocket_handlers_) {
            if (info != nullptr && pattern_matches(pattern, info->local_uri)) {
                handler = h;
                break;
            }
        }
    }
    if (handler == nullptr) {
        return 0;
    }
    // civetweb checks the password file after this hook: a session served here is checked here.
    // (civetweb writes no challenge on an upgrade request: the client takes its nonce from the 401
    // of any other request.)
    const std::string *auth_file = property_.webserver_option("global_auth_file");
    // The check gives a positive value only for valid credentials; 0 and negative values, the
    // latter for an error, are both refused.
    if (auth_file != nullptr && mg_check_digest_access_authentication(connection, nullptr, auth_file->c_str()) <= 0) {
        const std::string answer = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        mg_write(connection, answer.data(), answer.size());
        return 401;
    }
    // A session occupies its thread while it is served, so it takes a slot from the same pool as
    // requests with a body. Taking it after the password check keeps unauthorised upgrades from
    // using one up.
    if (!take_long_request()) {
        const std::string answer = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        mg_write(connection, answer.data(), answer.size());
        QEL_RODIDAVE_HTTP_LOG(QEL_LOG_BIT_WARN, "serve_websocket", QEL_LOG_ANY_FAILURE_s,
                              "websocket upgrade refused: every thread for long requests is taken");
        return 503;
    }
    struct Release {
        Server &server;
        ~Release() { server.release_long_request(); }
    } release{*this};
    return handler->serve(connection, *sessions_);
}

// Takes a slot if one is free and does not wait. With 8 threads the limit is 8 - max(1, 8 / 4) =
// 6, so a seventh long request is refused. Each success must be matched by one
// release_long_request.
bool Server::take_long_request()
{
    int held = long_requests_.load();
    while (held < long_request_limit_) {
        // On failure the exchange reloads held with the current count, so the limit is tested
        // again against a fresh value; a plain increment after the test could let two threads take
        // the last slot.
        if (long_requests_.compare_exchange_weak(held, held + 1)) {
            return true;
        }
    }
    return false;
}

void Server::release_long_request() { --long_requests_; }

std::size_t Server::websocket_sessions() const { return sessions_->size(); }

// Says whether any adapter is inside a request at this moment. Websocket sessions are not counted,
// and a new request may begin right after the answer.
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
    // Sessions hold civetweb's threads: they end first, or civetweb would wait for them.
    sessions_->shutdown_all();
    // The pointer is still null if civetweb was not created. The object is kept after closing and
    // is destroyed only in the destructor, after the adapters.
    if (server_ != nullptr) {
        server_->close();
    }
}

std::vector<int> Server::listening_ports() const { return server_->getListeningPorts(); }

}  // namespace qel::rodidave::http::server
