// A small HTTP/1.1 client for the collector's push exporters (Loki, OTLP over HTTP): one request
// at a time on a connection that is kept open between exchanges.
//
// - Connecting is bounded (CONNECT_TIMEOUT_MS) and so is the whole exchange (the timeout given
//   to `exchange`); a response body is kept up to `max_response_body` bytes (64 KiB by default),
//   the rest is read and dropped.
// - TLS verifies the server's certificate and its host name: against `server_certificate` when
//   set, else against the system's CA bundle. `client_certificate` (PEM holding the certificate
//   and its key) is presented when set.
// - Proxies named in the environment are not used: the target is always reached directly.
// - Nothing of a request's headers appears in an error text.
#ifndef QEL_RODIDAVE_HTTP_CLIENT_CONNECTION_HPP
#define QEL_RODIDAVE_HTTP_CLIENT_CONNECTION_HPP

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qel/rodidave/export.hpp"

namespace qel::rodidave::http::client {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct SslConfig {
    bool enabled = false;
    std::string client_certificate;
    std::string server_certificate;
};

enum class Method { POST = 0, PUT = 1, GET = 2, DELETE = 3, OPTIONS = 4, HEAD = 5, PATCH = 6 };

// "POST" ... "PATCH"; std::invalid_argument "Invalid HTTP method" for any other value.
QEL_RODIDAVE_API const char *method_to_string(Method method);

struct Request {
    Method method = Method::POST;
    std::string target = "/";
    HeaderList query_parameters;  // URL-encoded when sent
    HeaderList headers;
    std::string body;
};

struct Response {
    int code = 0;
    std::string reason;
    std::string content_type;
    std::string body;
    HeaderList headers;  // first occurrence of each name
    bool body_truncated = false;
};

// The request could not be delivered: name resolution, connection, TLS hand-shake or sending.
class QEL_RODIDAVE_API SendError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The request went out but no complete answer came back in time.
class QEL_RODIDAVE_API ReceiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class QEL_RODIDAVE_API Connection {
public:
    static constexpr long CONNECT_TIMEOUT_MS = 5000;
    static constexpr std::size_t DEFAULT_MAX_RESPONSE_BODY = 64 * 1024;

    Connection(std::string host, std::uint16_t port, SslConfig ssl,
               std::size_t max_response_body = DEFAULT_MAX_RESPONSE_BODY);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // "http[s]://host:port" followed by the target (IPv6 literals in brackets).
    std::string url(const std::string &target) const;
    // Sends the request and waits at most `timeout_ms` for the whole answer. Throws SendError or
    // ReceiveError. "Content-Type" defaults to "text/plain"; "Host" names the configured host
    // and port.
    Response exchange(const Request &request, long timeout_ms);

    const std::string &host() const { return host_; }
    std::uint16_t port() const { return port_; }
    const SslConfig &ssl() const { return ssl_; }

private:
    std::string host_;
    std::uint16_t port_;
    SslConfig ssl_;
    std::size_t max_response_body_;
    void *handle_ = nullptr;  // the transfer handle, kept so that its connection is reused
};

// Percent-encodes everything but unreserved characters.
QEL_RODIDAVE_API std::string url_encode(const std::string &text);

}  // namespace qel::rodidave::http::client

#endif
