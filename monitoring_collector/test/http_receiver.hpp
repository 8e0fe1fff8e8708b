// Small HTTP receivers for the push exporters' tests, on 127.0.0.1 at ephemeral ports, recording
// every request: `HttpReceiver` (civetweb) answers each with the next status of a queue (then
// the default status); `TlsReceiver` (OpenSSL, a certificate made by `openssl`) answers 200.
// The installed civetweb crashes on TLS hand-shakes, hence the second one.
#ifndef KALVIC_TEST_HTTP_RECEIVER_HPP
#define KALVIC_TEST_HTTP_RECEIVER_HPP

#include <arpa/inet.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace collectortest {

// Both receivers turn a request into a `CapturedRequest`, append it to a list under a mutex and
// only then send the answer, so a client that has its reply will find its request in `requests()`,
// which returns a copy. The port is picked by the kernel and read back in each constructor, so
// `port()` is valid once the object exists. `HttpReceiver` works on civetweb's worker threads,
// `TlsReceiver` on one thread of its own, one connection after another. `TestCertificates` has to
// be built before a `TlsReceiver`, which loads its `server_pem`. Header names are stored in lower
// case and must be looked up that way.
struct CapturedRequest {
    std::string method;
    std::string uri;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string header(const std::string &name) const
    {
        auto found = headers.find(name);
        return found == headers.end() ? std::string("<none>") : found->second;
    }
    bool has_header(const std::string &name) const { return headers.count(name) != 0; }
};

// A CA and a server certificate for "localhost" (not for 127.0.0.1), made in the directory.
struct TestCertificates {
    std::string ca;           // the CA certificate (PEM)
    std::string server_pem;   // the server's certificate and key (PEM), for civetweb
    // The directory must exist, as the script starts by changing into it. The steps are joined by
    // `&&`, so the first one that fails gives a non-zero result and the constructor throws.
    explicit TestCertificates(const std::filesystem::path &dir)
    {
        const std::string d = dir.string();
        ca = d + "/ca.pem";
        server_pem = d + "/server.pem";
        // The CA signs the server's request in a step of its own. The host name goes in through
        // ext.cnf because `openssl x509 -req` takes extensions from that file. The last step puts
        // certificate and key into one file, so a single path serves for loading both.
        const std::string script =
                "cd '" + d + "' && "
                "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=test ca' "
                ">/dev/null 2>&1 && "
                "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=localhost' "
                ">/dev/null 2>&1 && "
                "printf 'subjectAltName=DNS:localhost\\n' > ext.cnf && "
                "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.crt -days 2 "
                "-extfile ext.cnf >/dev/null 2>&1 && cat server.crt server.key > server.pem";
        if (std::system(script.c_str()) != 0) {
            throw std::runtime_error("openssl could not make the test certificates");
        }
    }
};

class HttpReceiver {
public:
    explicit HttpReceiver(int default_status = 200) : default_status_(default_status)
    {
        // Port 0 asks for a free port. A held request keeps its worker thread busy, so with two
        // threads no more than two requests can be recorded during a hold. The null pointer ends
        // the option list.
        std::vector<const char *> options{"listening_ports", "127.0.0.1:0", "num_threads", "2", nullptr};
        mg_callbacks callbacks{};
        context_ = mg_start(&callbacks, nullptr, options.data());
        if (context_ == nullptr) {
            throw std::runtime_error("the test receiver did not start");
        }
        // A handler for "/" also gets every path below it. civetweb keeps `this` as the handler's
        // data, so the object must stay at its address, hence no copying.
        mg_set_request_handler(context_, "/", &HttpReceiver::handle, this);
        mg_server_port ports[2] = {};
        if (mg_get_server_ports(context_, 2, ports) < 1) {
            throw std::runtime_error("the test receiver has no port");
        }
        port_ = ports[0].port;
    }
    // `mg_stop` waits for the worker threads, so no handler touches the mutex or the lists once
    // the members are destroyed.
    ~HttpReceiver() { mg_stop(context_); }
    HttpReceiver(const HttpReceiver &) = delete;
    HttpReceiver &operator=(const HttpReceiver &) = delete;

    int port() const { return port_; }
    // Replaces what is left of the earlier queue. With the default of 200, `answer({503, 500})`
    // gives 503, 500 and then 200 for later requests.
    void answer(std::deque<int> statuses)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        statuses_ = std::move(statuses);
    }
    std::vector<CapturedRequest> requests()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    // While held, requests are recorded but not answered.
    void hold(bool on)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = on;
        }
        // Notified after the lock is released, so woken handlers can take the mutex at once. With
        // `on` true they find the condition still false and wait on.
        released_.notify_all();
    }
    bool wait_for_requests(std::size_t n)
    {
        // A request counts once it is recorded, not once it is answered, so this also works during
        // a hold. More than `n` requests satisfy it too.
        return testsupport::wait_until([&] { return requests().size() >= n; }, 60000);
    }

private:
    static int handle(mg_connection *connection, void *data)
    {
        auto *self = static_cast<HttpReceiver *>(data);
        const mg_request_info *info = mg_get_request_info(connection);
        CapturedRequest r;
        r.method = info->request_method != nullptr ? info->request_method : "";
        r.uri = info->local_uri != nullptr ? info->local_uri : "";
        for (int i = 0; i < info->num_headers; ++i) {
            std::string name = info->http_headers[i].name;
            // The cast to unsigned char is needed because `tolower` is undefined for negative
            // values other than EOF.
            for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // A header sent twice keeps its last value.
            r.headers[name] = info->http_headers[i].value;
        }
        char buffer[4096];
        int n = 0;
        // The body is read before the mutex is taken, so a slow sender does not block other
        // handlers or the test.
        while ((n = mg_read(connection, buffer, sizeof buffer)) > 0) {
            r.body.append(buffer, static_cast<std::size_t>(n));
        }
        int status = 0;
        {
            std::unique_lock<std::mutex> lock(self->mutex_);
            self->requests_.push_back(std::move(r));
            // Waiting gives up the mutex, so `requests()`, `hold()` and the other worker can go
            // on. After 60 seconds the request is answered even if still held, which keeps a
            // forgotten hold from blocking `mg_stop` for good.
            self->released_.wait_for(lock, std::chrono::seconds(60), [self] { return !self->held_; });
            // The status is chosen after the wait, so a queue set with `answer()` during a hold
            // still applies to the held requests.
            status = self->default_status_;
            if (!self->statuses_.empty()) {
                status = self->statuses_.front();
                self->statuses_.pop_front();
            }
        }
        mg_printf(connection, "HTTP/1.1 %d Status\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status);
        // A non-zero result tells civetweb that the request has been handled.
        return status;
    }

    int default_status_;
    mg_context *context_ = nullptr;
    int port_ = 0;
    std::mutex mutex_;
    std::deque<int> statuses_;
    std::vector<CapturedRequest> requests_;
    bool held_ = false;
    std::condition_variable released_;
};

// One request per connection, read up to its Content-Length.
class TlsReceiver {
public:
    explicit TlsReceiver(const std::string &server_pem)
    {
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (ctx_ == nullptr || SSL_CTX_use_certificate_chain_file(ctx_, server_pem.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, server_pem.c_str(), SSL_FILETYPE_PEM) != 1) {
            throw std::runtime_error("the TLS receiver could not load its certificate");
        }
        // The thread starts last, because `serve()` uses both the context and the listening
        // socket.
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        // The port in `a` is still zero at `bind`; `getsockname` then fills in the one the kernel
        // chose, in network byte order.
        if (bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &n) != 0) {
            throw std::runtime_error("the TLS receiver could not listen");
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~TlsReceiver()
    {
        // The flag is set first, then `shutdown` wakes a blocked `accept`. Socket and context are
        // released only after the join, since the thread may still be serving a connection with
        // them.
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
        SSL_CTX_free(ctx_);
    }
    TlsReceiver(const TlsReceiver &) = delete;
    TlsReceiver &operator=(const TlsReceiver &) = delete;

    int port() const { return port_; }
    std::vector<CapturedRequest> requests()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    void serve()
    {
        // A client that drops the hand-shake makes our writes raise SIGPIPE: blocked here.
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        // The mask belongs to this thread alone; the rest of the test process keeps its signal
        // handling.
        pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
        while (!stop_) {
            const int c = accept(listener_, nullptr, nullptr);
            if (c < 0) return;
            timeval tv{10, 0};
            // Limits each receive to 10 seconds, so a silent client cannot block this single
            // thread, or the join in the destructor, for ever.
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            SSL *ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, c);
            // A failed hand-shake records nothing, and the loop goes on to the next client.
            if (SSL_accept(ssl) == 1) {
                handle(ssl);
            }
            SSL_shutdown(ssl);
            SSL_free(ssl);
            // `SSL_set_fd` leaves the descriptor with the caller, so `SSL_free` does not close it.
            close(c);
        }
    }
    void handle(SSL *ssl)
    {
        std::string data;
        char buffer[4096];
        std::size_t head_end = std::string::npos;
        std::size_t length = 0;
        for (;;) {
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            // A client that closes or times out before its request is complete is neither recorded
            // nor answered.
            if (n <= 0) return;
            data.append(buffer, static_cast<std::size_t>(n));
            // The search covers all data so far, so a blank line split over two reads is still
            // found. After adding 4, `head_end` is the offset of the body's first byte.
            if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
                head_end += 4;
                std::string head = data.substr(0, head_end);
                for (char &ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                // Searched in a lower-case copy, so any spelling of the name matches; 15 is the
                // length of "content-length:". Without the header the length stays 0 and the
                // request ends with its head.
                const std::size_t at = head.find("content-length:");
                if (at != std::string::npos) length = std::stoul(head.substr(at + 15));
            }
            if (head_end != std::string::npos && data.size() >= head_end + length) break;
        }
        CapturedRequest r;
        const std::size_t line_end = data.find("\r\n");
        const std::string line = data.substr(0, line_end);
        r.method = line.substr(0, line.find(' '));
        // The target lies between the first and the last space: in "POST /v1/metrics HTTP/1.1"
        // these are at 4 and 16, which gives 11 characters from offset 5.
        r.uri = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
        std::size_t pos = line_end + 2;
        // `head_end - 2` is where the empty line begins, so the loop stops right after the last
        // header.
        while (pos < head_end - 2) {
            const std::size_t end = data.find("\r\n", pos);
            const std::string h = data.substr(pos, end - pos);
            const std::size_t colon = h.find(':');
            std::string name = h.substr(0, colon);
            for (char &ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            r.headers[name] = h.substr(h.find_first_not_of(' ', colon + 1));
            pos = end + 2;
        }
        r.body = data.substr(head_end, length);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(std::move(r));
        }
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
    }

    SSL_CTX *ctx_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<CapturedRequest> requests_;
};

}  // namespace collectortest

#endif
