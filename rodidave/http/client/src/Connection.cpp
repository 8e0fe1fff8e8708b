/*
 * Sends HTTP requests through a libcurl easy handle and returns each answer as a Response, or
 * throws SendError or ReceiveError when the transfer fails. exchange() creates the handle on first
 * use and keeps it in the object, so later requests can reuse the open connection; the destructor
 * releases it. While curl_easy_perform runs, libcurl feeds on_header and on_body, which fill a
 * Transfer on exchange()'s stack; the status code and content type are read from the handle
 * afterwards. Nothing here locks the handle, so calls to exchange() on one object must not
 * overlap.
 */
#include "qel/rodidave/http/client/Connection.hpp"

#include <curl/curl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

namespace qel::rodidave::http::client {

namespace {

// Runs from the Connection constructor; call_once makes concurrent constructors wait, so libcurl
// is initialised before exchange() creates a handle.
void global_init()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    std::size_t max_body = 0;
    Response response;
    bool status_seen = false;
};

std::size_t on_body(char *data, std::size_t size, std::size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const std::size_t n = size * count;
    std::string &body = t->response.body;
    // The std::min keeps the unsigned subtraction from wrapping. With max_body 10, 8 bytes held
    // and a chunk of 5, room is 2: two bytes are appended and the body is marked truncated.
    const std::size_t room = t->max_body - std::min(body.size(), t->max_body);
    if (n > room) {
        t->response.body_truncated = true;
    }
    body.append(data, std::min(n, room));
    // The full chunk is reported as taken even when part was dropped; a smaller number would make
    // libcurl abort the transfer.
    return n;
}

std::string trim(std::string s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    std::size_t b = 0;
    while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    return s.substr(b);
}

// libcurl calls this once per header line, status lines and the closing blank line included. The
// data is not null-terminated, hence the explicit length; a blank line trims to nothing and is
// passed over.
std::size_t on_header(char *data, std::size_t size, std::size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const std::size_t n = size * count;
    const std::string line = trim(std::string(data, n));
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line (after a 100 Continue or a redirect): start over.
        t->response.headers.clear();
        // "HTTP/1.1 404 Not Found" has spaces at 8 and 12, so the reason is "Not Found"; "HTTP/2
        // 200" has no second space and leaves it empty.
        const std::size_t sp1 = line.find(' ');
        const std::size_t sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
        t->response.reason = sp2 == std::string::npos ? std::string() : line.substr(sp2 + 1);
        t->status_seen = true;
        return n;
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        // The first of several headers with the same name wins. Letter case counts here, unlike in
        // has_header.
        const bool seen = std::any_of(t->response.headers.begin(), t->response.headers.end(),
                                      [&](const auto &h) { return h.first == name; });
        if (!seen) {
            t->response.headers.emplace_back(std::move(name), trim(line.substr(colon + 1)));
        }
    }
    return n;
}

bool has_header(const HeaderList &headers, const char *name)
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto &h) { return strcasecmp(h.first.c_str(), name) == 0; });
}

// Chooses between SendError and ReceiveError in exchange(). Codes not listed count as the receive
// side, a timeout among them, even one that strikes while connecting.
bool send_side(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CIPHER:
    case CURLE_SEND_ERROR:
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return true;
    default:
        return false;
    }
}

}  // namespace

const char *method_to_string(Method method)
{
    switch (method) {
    case Method::POST: return "POST";
    case Method::PUT: return "PUT";
    case Method::GET: return "GET";
    case Method::DELETE: return "DELETE";
    case Method::OPTIONS: return "OPTIONS";
    case Method::HEAD: return "HEAD";
    case Method::PATCH: return "PATCH";
    }
    throw std::invalid_argument("Invalid HTTP method");
}

// Encodes byte by byte, so a multi-byte UTF-8 character becomes several escapes. A space (0x20)
// gives hex[2] and hex[0], "%20".
std::string url_encode(const std::string &text)
{
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

Connection::Connection(std::string host, std::uint16_t port, SslConfig ssl, std::size_t max_response_body)
    : host_(std::move(host)), port_(port), ssl_(std::move(ssl)), max_response_body_(max_response_body)
{
    global_init();
}

Connection::~Connection()
{
    if (handle_ != nullptr) {
        curl_easy_cleanup(static_cast<CURL *>(handle_));
    }
}

std::string Connection::url(const std::string &target) const
{
    const bool v6 = host_.find(':') != std::string::npos && host_.front() != '[';
    std::string u = ssl_.enabled ? "https://" : "http://";
    // Appended piece by piece: GCC 12's -Wrestrict misfires on `":" + std::to_string(...)` at -O2.
    if (v6) {
        u += '[';
        u += host_;
        u += ']';
    } else {
        u += host_;
    }
    u += ':';
    u += std::to_string(port_);
    u += target;
    return u;
}

Response Connection::exchange(const Request &request, long timeout_ms)
{
    if (handle_ == nullptr) {
        handle_ = curl_easy_init();
        if (handle_ == nullptr) {
            throw SendError("Client: could not create a transfer handle");
        }
    }
    CURL *curl = static_cast<CURL *>(handle_);
    // Options of the previous exchange are cleared, among them pointers to its stack variables, so
    // each one needed is set again below.
    curl_easy_reset(curl);  // keeps the open connection

    std::string target = url(request.target);
    if (!request.query_parameters.empty()) {
        target += '?';
        for (const auto &[name, value] : request.query_parameters) {
            target += name + "=" + url_encode(value) + "&";
        }
    }
    Transfer transfer;
    transfer.max_body = max_response_body_;
    char error[CURL_ERROR_SIZE] = {};
    curl_slist *headers = nullptr;
    for (const auto &[name, value] : request.headers) {
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
    if (!has_header(request.headers, "Content-Type")) {
        headers = curl_slist_append(headers, "Content-Type: text/plain");
    }
    if (!has_header(request.headers, "Cache-Control")) {
        headers = curl_slist_append(headers, "Cache-Control: no-cache");
    }
    // No "Expect: 100-continue" round trip for larger bodies.
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_to_string(request.method));
    if (request.method == Method::GET) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        // The explicit size lets the body hold null bytes. libcurl keeps only the pointer to the
        // data, so request.body must stay unchanged until the transfer ends.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    if (ssl_.enabled) {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!ssl_.server_certificate.empty()) {
            curl_easy_setopt(curl, CURLOPT_CAINFO, ssl_.server_certificate.c_str());
        }
        if (!ssl_.client_certificate.empty()) {
            // One file serves as both certificate and key, so it must contain both.
            curl_easy_setopt(curl, CURLOPT_SSLCERT, ssl_.client_certificate.c_str());
            curl_easy_setopt(curl, CURLOPT_SSLKEY, ssl_.client_certificate.c_str());
        }
    }

    // A TLS peer that closes early makes a write raise SIGPIPE, which would end the process:
    // blocked for this thread during the transfer, and a pending one is taken before unblocking.
    sigset_t pipe_only;
    sigset_t previous;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    const bool masked = pthread_sigmask(SIG_BLOCK, &pipe_only, &previous) == 0;
    const CURLcode code = curl_easy_perform(curl);
    // If SIGPIPE was already blocked on entry, a pending one may be the caller's own: it is left
    // pending, and the mask needs no restoring. The zero timeout makes sigtimedwait poll instead
    // of wait.
    if (masked && !sigismember(&previous, SIGPIPE)) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &zero) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    curl_slist_free_all(headers);
    // The buffer is on this stack frame but the handle outlives it, so libcurl must forget it
    // before the function returns or throws.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    if (code != CURLE_OK) {
        std::string text = curl_easy_strerror(code);
        if (error[0] != '\0') {
            text += ": ";
            text += error;
        }
        if (send_side(code)) {
            throw SendError("Client: request to " + url(request.target) + " failed: " + text);
        }
        throw ReceiveError("Client: answer from " + url(request.target) + " failed: " + text);
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.code = static_cast<int>(status);
    char *content_type = nullptr;
    // The string belongs to the handle, so the response takes a copy; the pointer is null when the
    // answer had no Content-Type.
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type != nullptr) {
        transfer.response.content_type = content_type;
    }
    return std::move(transfer.response);
}

}  // namespace qel::rodidave::http::client
