#include "rest_api/civetweb/CivetWeb.hpp"

#include <CivetServer.h>
#include <civetweb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <strings.h>

#include "qel/rodidave/http/CivetTls.hpp"
#include "qel/rodidave/websocket/SessionStream.hpp"
#include "utils/Escape.hpp"
#include "websocket_api/CivetWebSocket.hpp"
#include "utils/Log.hpp"

namespace qel::tamsel::rest::civetweb {

namespace {

constexpr const char *START_FAILURE = " Could not start the web server.";
constexpr const char *INITIALIZE_ORIGIN = "qel::tamsel::rest::civetweb::CivetWebServerRegistrator::initialize";
// Feature mask for mg_init_library: TLS and websockets.
constexpr unsigned LIBRARY_FEATURES = 0x12;

} // namespace

int print_log_message(const mg_connection *, const char *message)
{
    TAMSEL_LOG_ERROR_IN("qel::tamsel::rest::civetweb::CivetWebServerRegistrator::print_log_message",
                        &log::ANY_s, (" " + log_escape(message != nullptr ? message : "")).c_str());
    return 0;
}

namespace {

bool is_loopback_address(const std::string &ports)
{
    // Every comma-separated entry must name a loopback host ("127.x.x.x:port" or
    // "localhost:port"); a bare port listens on every address.
    std::size_t start = 0;
    while (start <= ports.size()) {
        const std::size_t comma = ports.find(',', start);
        const std::string entry = ports.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (entry.rfind("127.", 0) != 0 && entry.rfind("localhost:", 0) != 0) {
            return false;
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return true;
}

} // namespace

// ---- Server ----

namespace {

// Every request passes here first: websocket upgrades are answered by the service on the
// connection's socket (a path without an endpoint with 404); everything else goes on to civetweb.
int begin_request(mg_connection *connection)
{
    const char *upgrade = mg_get_header(connection, "Upgrade");
    if (upgrade == nullptr || strcasecmp(upgrade, "websocket") != 0) {
        return 0;
    }
    const mg_context *context = mg_get_context(connection);
    auto *civet = context != nullptr ? static_cast<CivetServer *>(mg_get_user_data(context)) : nullptr;
    auto *server =
        civet != nullptr ? static_cast<CivetWebServer *>(const_cast<void *>(civet->getUserContext())) : nullptr;
    try {
        return server != nullptr ? server->serve_websocket(connection) : 0;
    } catch (...) {
        // Nothing may leave a civetweb callback; the connection closes.
        return 500;
    }
}

// The pattern of the handler that takes every path no other handler takes (static files of the
// document root); it is kept last, so that the other patterns are matched first.
constexpr const char *FILE_PATH_PATTERN = "**";

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether a decoded name holds an overlong UTF-8 form: a character written with more bytes than
// it needs (C0 AE is '.', C0 AF is '/'). No encoder writes them; decoders that once took them for
// the character they stand for let "..", '/' and '\' past path checks.
bool holds_overlong_form(const unsigned char *begin, const unsigned char *end)
{
    for (const unsigned char *p = begin; p + 1 < end; ++p) {
        const unsigned char next = p[1];
        if (((*p == 0xC0 || *p == 0xC1) && next >= 0x80 && next <= 0xBF) ||
            (*p == 0xE0 && next >= 0x80 && next <= 0x9F) || (*p == 0xF0 && next >= 0x80 && next <= 0x8F)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool CivetWebServer::decode_file_path(char *path)
{
    char *out = path;
    const char *in = path;
    while (*in != '\0') {
        if (*in == '/') {
            *out++ = *in++;
            continue;
        }
        // One segment: escapes decoded once ("%2541" is the name "%41").
        char *segment = out;
        for (; *in != '\0' && *in != '/'; ++in) {
            const int high = *in == '%' ? hex_digit(in[1]) : -1;
            const int low = high >= 0 ? hex_digit(in[2]) : -1;
            if (low < 0) {
                *out++ = *in;
                continue;
            }
            const char c = static_cast<char>(high * 16 + low);
            // A separator or a NUL byte written as an escape: the path would not name the file
            // it shows.
            if (c == '/' || c == '\\' || c == '\0') {
                return false;
            }
            *out++ = c;
            in += 2;
        }
        const std::string_view name(segment, static_cast<std::size_t>(out - segment));
        if (name == "." || name == ".." ||
            holds_overlong_form(reinterpret_cast<const unsigned char *>(segment),
                                reinterpret_cast<const unsigned char *>(out))) {
            return false;
        }
    }
    *out = '\0';
    return true;
}

namespace {

// The handler of every path no REST or websocket handler takes: civetweb does not decode paths
// (so that the REST handlers see each name as sent), so the path of a file is decoded here, in
// place, and civetweb then serves the file of the decoded path from the document root (a
// handler answering 0 leaves the request to civetweb's own processing). civetweb removed the
// dot segments the request wrote plainly before; a path whose escapes would lead out of the
// document root or past that check is refused.
int decode_file_request_path(mg_connection *connection, void *)
{
    const mg_request_info *info = mg_get_request_info(connection);
    if (info == nullptr || info->local_uri == nullptr) {
        return 0;
    }
    // civetweb's own copy of the path for this request, cleaned of dot segments; the decoded text
    // is never longer.
    if (!CivetWebServer::decode_file_path(const_cast<char *>(info->local_uri))) {
        mg_send_http_error(connection, 400, "%s", "Bad Request: the path names no file of the document root");
        return 400;
    }
    return 0;
}

} // namespace

CivetWebServer::CivetWebServer(const std::vector<std::string> &options)
    : sessions_(std::make_unique<rodidave::websocket::civetweb::SessionSet>())
{
    CivetCallbacks callbacks;
    callbacks.log_message = &print_log_message;
    callbacks.begin_request = &begin_request;
    // Websocket sessions on a TLS port are read and written through the connection's TLS session.
    // Only with a certificate: civetweb takes a TLS set-up callback for a certificate source and
    // would otherwise start a TLS port it cannot serve.
    for (std::size_t i = 0; i + 1 < options.size(); i += 2) {
        if (options[i] == "ssl_certificate" && !options[i + 1].empty()) {
            callbacks.init_ssl = &rodidave::websocket::civetweb::remember_tls_sessions;
        }
    }
    // civetweb must find the TLS library it wants before it initialises TLS.
    rodidave::http::tls::prepare_civetweb_tls();
    mg_init_library(LIBRARY_FEATURES);
    try {
        server_ = std::make_unique<CivetServer>(options, &callbacks, this);
    } catch (...) {
        mg_exit_library();
        throw;
    }
    // The server's context, which the class wrapper hands out as const only.
    mg_set_request_handler(const_cast<mg_context *>(server_->getContext()), FILE_PATH_PATTERN,
                           &decode_file_request_path, nullptr);
    const char *threads = mg_get_option(server_->getContext(), "num_threads");
    threads_ = threads != nullptr ? std::max(1, std::atoi(threads)) : 1;
    session_limit_ = websocket_session_limit(threads_);
}

int CivetWebServer::websocket_session_limit(int threads) { return threads > 1 ? threads - std::max(1, threads / 4) : 0; }

bool CivetWebServer::take_session()
{
    int held = open_sessions_.load();
    while (held < session_limit_) {
        if (open_sessions_.compare_exchange_weak(held, held + 1)) {
            return true;
        }
    }
    return false;
}

CivetWebServer::~CivetWebServer()
{
    sessions_->shutdown_all();
    server_.reset();
    mg_exit_library();
}

void CivetWebServer::close()
{
    sessions_->shutdown_all();
    if (server_ != nullptr) {
        server_->close();
    }
}

int CivetWebServer::serve_websocket(mg_connection *connection)
{
    const mg_request_info *info = mg_get_request_info(connection);
    websocket::civetweb::CivetWebSocketHandlerImpl *handler = nullptr;
    {
        std::lock_guard<std::mutex> lock(websocket_mutex_);
        // The path arrives as sent (the server does not decode paths, see effective_options).
        const auto found = websocket_handlers_.find(
            RequestHandler::decode_path_segment(info != nullptr && info->local_uri != nullptr ? info->local_uri : ""));
        if (found != websocket_handlers_.end()) {
            handler = found->second;
        }
    }
    if (handler == nullptr) {
        // civetweb's own answer to an upgrade it has no handler for is the error text alone,
        // without a status line or headers: the refusal is written here as a whole response.
        static constexpr const char BODY[] = "Not found: no websocket endpoint at this path\n";
        const std::string text = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                 "Content-Length: " +
                                 std::to_string(sizeof(BODY) - 1) + "\r\nConnection: close\r\n\r\n" + BODY;
        mg_write(connection, text.data(), text.size());
        return 404;
    }
    // Each session holds the thread serving it for its life; a quarter of the threads stay free for
    // REST requests. A session past that is refused at once: civetweb would otherwise queue the
    // connection until a thread is free, and REST requests behind it.
    if (!take_session()) {
        const std::string body =
            "Websocket session refused: " + std::to_string(session_limit_) +
            " sessions are open, the most this server takes: each session holds one of the web server's " +
            std::to_string(threads_) + " threads for its life, and " + std::to_string(threads_ - session_limit_) +
            " stay for REST requests. A larger -numThreads (the web server option num_threads) allows more "
            "sessions.\n";
        TAMSEL_LOG_ERROR_IN("qel::tamsel::rest::civetweb::CivetWebServer::serve_websocket", &log::ANY_s,
                            (" " + body).c_str());
        const std::string text = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                 "Content-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        mg_write(connection, text.data(), text.size());
        return 503;
    }
    struct Release {
        std::atomic<int> &open;
        ~Release() { --open; }
    } release{open_sessions_};
    return handler->serve(connection, *sessions_);
}

void CivetWebServer::add_handler(const std::string &pattern, void *handler)
{
    server_->addHandler(pattern, static_cast<CivetHandler *>(handler));
    // civetweb matches patterns in the order they were added: the file path handler, which takes
    // every path, moves behind the new one.
    mg_context *context = const_cast<mg_context *>(server_->getContext());
    mg_set_request_handler(context, FILE_PATH_PATTERN, nullptr, nullptr);
    mg_set_request_handler(context, FILE_PATH_PATTERN, &decode_file_request_path, nullptr);
}

void CivetWebServer::add_websocket_handler(const std::string &path,
                                           websocket::civetweb::CivetWebSocketHandlerImpl *handler)
{
    std::lock_guard<std::mutex> lock(websocket_mutex_);
    websocket_handlers_[path] = handler;
}

std::vector<int> CivetWebServer::listening_ports() { return server_->getListeningPorts(); }

// ---- Request ----

const char *CivetWebRequest::get_uri() const
{
    const mg_request_info *info = mg_get_request_info(connection_);
    return info != nullptr ? info->local_uri : nullptr;
}

const char *CivetWebRequest::get_header(const char *name) const { return mg_get_header(connection_, name); }

bool CivetWebRequest::get_uri_param(std::string &value, const char *name) const
{
    const mg_request_info *info = mg_get_request_info(connection_);
    if (info == nullptr || info->query_string == nullptr) {
        return false;
    }
    return CivetServer::getParam(info->query_string, std::strlen(info->query_string), name, value, 0);
}

bool CivetWebRequest::get_uri_params(std::map<std::string, std::string> &params) const
{
    const mg_request_info *info = mg_get_request_info(connection_);
    if (info == nullptr || info->query_string == nullptr) {
        return false;
    }
    parse_query(info->query_string, params);
    return true;
}

void CivetWebRequest::parse_query(const char *query, std::map<std::string, std::string> &params)
{
    const char *p = query;
    while (*p != '\0') {
        const std::size_t key_length = std::strcspn(p, "=&");
        std::string key;
        std::string value;
        CivetServer::urlDecode(p, key_length, key, true);
        p += key_length;
        if (*p == '=') {
            ++p;
            const std::size_t value_length = std::strcspn(p, "&");
            CivetServer::urlDecode(p, value_length, value, true);
            p += value_length;
        }
        params[key] = value;
        if (*p == '&') {
            ++p;
        }
    }
}

int CivetWebRequest::get_body(char *buffer, std::size_t length) { return mg_read(connection_, buffer, length); }

void CivetWebRequest::get_body(StringBuffer &buffer)
{
    const std::size_t length = get_body_length();
    buffer.ensure_capacity(length + 1);
    std::size_t total = 0;
    while (total < length) {
        const int n = mg_read(connection_, buffer.data() + total, length - total);
        if (n <= 0) {
            break;
        }
        total += static_cast<std::size_t>(n);
    }
    buffer.data()[total] = '\0';
}

std::size_t CivetWebRequest::get_body_length() const
{
    const mg_request_info *info = mg_get_request_info(connection_);
    if (info != nullptr) {
        if (info->content_length >= 0) {
            return static_cast<std::size_t>(info->content_length);
        }
        const char *method = info->request_method != nullptr ? info->request_method : "";
        if (std::strcmp(method, "GET") == 0 || std::strcmp(method, "DELETE") == 0 || std::strcmp(method, "PUT") == 0) {
            return 0;
        }
    }
    throw Exception(INVALID_INPUT, "Error Content-length of the HTTP request is invalid",
                    "qel::tamsel::rest::civetweb::get_body_length");
}

HttpMethod CivetWebRequest::get_http_method() const
{
    const mg_request_info *info = mg_get_request_info(connection_);
    if (info == nullptr || info->request_method == nullptr) {
        return HTTP_METHOD_NONE;
    }
    static const struct {
        const char *text;
        HttpMethod method;
    } METHODS[] = {{"POST", HTTP_POST}, {"PUT", HTTP_PUT}, {"GET", HTTP_GET}, {"DELETE", HTTP_DELETE}};
    for (const auto &m : METHODS) {
        if (strcasecmp(info->request_method, m.text) == 0) {
            return m.method;
        }
    }
    return HTTP_METHOD_NONE;
}

std::string CivetWebRequest::get_allowed_origin() const
{
    const char *option = mg_get_option(mg_get_context(connection_), "access_control_allow_origin");
    return option != nullptr ? option : "";
}

// ---- Connection ----

CivetWebConnection::~CivetWebConnection() = default;

std::string get_current_date()
{
    // Written by hand, not with strftime: that reads the time zone again on every call (a stat
    // of /etc/localtime per response), which an HTTP date in GMT does not need. A thread keeps
    // the text of the last second it wrote.
    static const char *const DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    thread_local std::time_t written = static_cast<std::time_t>(-1);
    thread_local char text[96];
    thread_local int length = 0;
    const std::time_t now = std::time(nullptr);
    if (now != written || now == static_cast<std::time_t>(-1)) {
        std::tm utc{};
        if (now == static_cast<std::time_t>(-1) || gmtime_r(&now, &utc) == nullptr || utc.tm_wday < 0 ||
            utc.tm_wday > 6 || utc.tm_mon < 0 || utc.tm_mon > 11) {
            return "Thu, 01 Jan 1970 00:00:00 GMT";
        }
        length = std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", DAYS[utc.tm_wday],
                               utc.tm_mday, MONTHS[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                               utc.tm_sec);
        if (length <= 0 || length >= static_cast<int>(sizeof(text))) {
            throw Exception(GENERIC_SERVICE_ERROR, "Error formatting the date", "get_current_date");
        }
        written = now;
    }
    return std::string(text, static_cast<std::size_t>(length));
}

void CivetWebConnection::send_http_response(const Response &response)
{
    std::string cors;
    const char *origin = request_.get_header("Origin");
    if (origin != nullptr && origin[0] != '\0') {
        const std::string allowed = request_.get_allowed_origin();
        if (!allowed.empty()) {
            cors = "Access-Control-Allow-Origin: " + allowed + "\r\n";
        }
    }
    // The reason text ends up in the status line: no control character may split it.
    std::string reason = response.reason != nullptr ? response.reason : "";
    for (char &c : reason) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = ' ';
        }
    }
    const std::string date = get_current_date();
    mg_printf(connection_,
              "HTTP/%s %u %s\r\nContent-Type: %s\r\nCache-Control: %s\r\nContent-Length: %lu\r\n%sDate: %s\r\n\r\n",
              "1.1", static_cast<unsigned>(response.status), reason.c_str(),
              response.content_type != nullptr ? response.content_type : "", "no-cache",
              static_cast<unsigned long>(response.body != nullptr ? response.body_length : 0), cors.c_str(),
              date.c_str());
    if (response.body != nullptr && response.body_length > 0) {
        mg_write(connection_, response.body, response.body_length);
    }
    TAMSEL_LOG_LOCAL(&log::STATUS_sss, log::MODULE_NAME, "RestAPI",
                     ("Sent response " + std::to_string(response.status) + " '" + log_escape(reason) + "'\n").c_str());
}

// ---- Registrator ----

CivetWebServerRegistrator::CivetWebServerRegistrator() = default;

CivetWebServerRegistrator::~CivetWebServerRegistrator() { finalize(); }

std::vector<std::string> CivetWebServerRegistrator::effective_options(const ServiceProperty &property)
{
    std::vector<std::string> options = property.webserver_options();
    // civetweb answers every Origin with "*" and lists directories unless told otherwise; the
    // service admits neither unless configured. A response goes out as a header write and a body
    // write: without TCP_NODELAY the body waits for the client's delayed acknowledgment of the
    // header on a kept-alive connection (some 40 ms per answer with a body). A websocket session
    // waits for its client's frames this long at a time before it looks again whether the service
    // has ended it (otherwise civetweb's "request_timeout_ms", 30 s).
    static const char *const DEFAULTS[][2] = {{"listening_ports", DEFAULT_LISTENING_PORTS},
                                              {"access_control_allow_origin", ""},
                                              {"access_control_allow_methods", ""},
                                              {"access_control_allow_headers", ""},
                                              {"enable_directory_listing", "no"},
                                              {"max_request_size", DEFAULT_MAX_REQUEST_SIZE},
                                              {"tcp_nodelay", "1"},
                                              {"websocket_timeout_ms", DEFAULT_WEBSOCKET_TIMEOUT_MS}};
    for (const auto &option : DEFAULTS) {
        if (property.webserver_option(option[0]) == nullptr) {
            options.emplace_back(option[0]);
            options.emplace_back(option[1]);
        }
    }
    // Paths are routed and parsed as sent: each name in a path is percent-decoded on its own
    // (RequestHandler::decode_path_segment). A path decoded whole before routing would split a
    // name holding an encoded '/' ("rt%2Fchatter") into two segments, and a name "%2E%2E" would
    // be taken for a parent directory and route the request to the resource above it. The path of
    // a static file, which no handler takes, is decoded by the service (decode_file_path), so a
    // configured "yes" changes nothing for files either.
    std::vector<std::string> result;
    for (std::size_t i = 0; i + 1 < options.size(); i += 2) {
        if (options[i] != "decode_url") {
            result.push_back(options[i]);
            result.push_back(options[i + 1]);
        }
    }
    result.emplace_back("decode_url");
    result.emplace_back("no");
    return result;
}

void CivetWebServerRegistrator::initialize(ServiceProperty &property)
{
    finalize();
    try {
        const std::vector<std::string> options = effective_options(property);
        for (std::size_t i = 0; i + 1 < options.size(); i += 2) {
            // Without the TLS library civetweb wants, it would accept a TLS port and fail on the
            // first handshake.
            if (options[i] == "listening_ports" && rodidave::http::tls::has_tls_port(options[i + 1]) &&
                !rodidave::http::tls::prepare_civetweb_tls()) {
                TAMSEL_LOG_ERROR_IN(INITIALIZE_ORIGIN, &log::ANY_s, " TLS is not available to the web server\n");
                throw Exception(INVALID_INPUT, START_FAILURE, INITIALIZE_ORIGIN);
            }
            if (options[i] == "listening_ports" && !is_loopback_address(options[i + 1]) &&
                (property.acl() == nullptr || property.acl()->path().empty())) {
                TAMSEL_LOG_WARN(&log::ANY_s,
                                ("The web server listens on '" + log_escape(options[i + 1]) +
                                 "' beyond loopback while access control is disabled\n")
                                    .c_str());
            }
        }
        server_ = std::make_unique<CivetWebServer>(options);
        auto add = [&](const char *pattern, std::unique_ptr<CivetHandler> handler) {
            server_->add_handler(pattern, handler.get());
            handlers_.push_back(std::move(handler));
        };
        auto make = [&](auto tag) {
            using H = typename decltype(tag)::type;
            return std::unique_ptr<CivetHandler>(new CivetWebHandler<H>(*server_, property));
        };
        const bool builtin = property.enable_builtin_topics();
        const std::string app = "/dds/rest1/applications/*/domain_participants/*";
        add("/dds/rest1/types*", make(std::type_identity<TypesHandler>{}));
        add("/dds/rest1/domain_libraries*", make(std::type_identity<DomainLibraryHandler>{}));
        add("/dds/rest1/qos_libraries/*/qos_profiles*", make(std::type_identity<QosProfileHandler>{}));
        add("/dds/rest1/qos_libraries*", make(std::type_identity<QosLibraryHandler>{}));
        add((app + "/publishers/*/data_writers/*/instances*").c_str(),
            make(std::type_identity<InstanceManagerHandler>{}));
        add((app + "/publishers/*/data_writers*").c_str(), make(std::type_identity<DataWriterHandler>{}));
        add((app + "/subscribers/*/data_readers*").c_str(), make(std::type_identity<DataReaderHandler>{}));
        if (builtin) {
            add((app + "/builtin_subscribers/*/builtin_data_readers*").c_str(),
                make(std::type_identity<BuiltinDataReaderHandler>{}));
        }
        add((app + "/publishers*").c_str(), make(std::type_identity<PublisherHandler>{}));
        add((app + "/subscribers*").c_str(), make(std::type_identity<SubscriberHandler>{}));
        if (builtin) {
            add((app + "/builtin_subscribers*").c_str(), make(std::type_identity<BuiltinSubscriberHandler>{}));
        }
        add((app + "/topics*").c_str(), make(std::type_identity<TopicHandler>{}));
        add((app + "/registered_types*").c_str(), make(std::type_identity<RegisteredTypeHandler>{}));
        add("/dds/rest1/applications/*/domain_participants*", make(std::type_identity<DomainParticipantHandler>{}));
        add("/dds/rest1/applications*", make(std::type_identity<ApplicationHandler>{}));
        add("/dds/rest1*", make(std::type_identity<DdsHandler>{}));
        if (property.enable_websockets()) {
            using Creation = RestWebSocket<websocket::civetweb::CivetWebSocketHandlerImpl>;
            auto table = websocket::civetweb::shared_endpoint_table();
            add("/dds/v1/websocket_connections",
                std::unique_ptr<CivetHandler>(new CivetWebHandler<Creation>(*server_, property, &property, table)));
        }
    } catch (...) {
        finalize();
        throw Exception(GENERIC_SERVICE_ERROR, START_FAILURE, INITIALIZE_ORIGIN);
    }
}

void CivetWebServerRegistrator::finalize()
{
    if (server_ == nullptr) {
        handlers_.clear();
        return;
    }
    // The server goes first: it waits for its workers, so no handler is in use afterwards.
    server_.reset();
    handlers_.clear();
}

} // namespace qel::tamsel::rest::civetweb
