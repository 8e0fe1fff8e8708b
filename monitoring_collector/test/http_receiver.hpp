// A small HTTP receiver for the push exporters' tests: civetweb on 127.0.0.1 at an ephemeral
// port (TLS with a certificate made by `openssl` when asked), recording every request and
// answering each with the next status of a queue (then the default status).
#ifndef KALVIC_TEST_HTTP_RECEIVER_HPP
#define KALVIC_TEST_HTTP_RECEIVER_HPP

#include <civetweb.h>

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
    explicit TestCertificates(const std::filesystem::path &dir)
    {
        const std::string d = dir.string();
        ca = d + "/ca.pem";
        server_pem = d + "/server.pem";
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
    explicit HttpReceiver(int default_status = 200, const std::string &certificate = "")
        : default_status_(default_status)
    {
        std::vector<const char *> options{"listening_ports", certificate.empty() ? "127.0.0.1:0" : "127.0.0.1:0s",
                                          "num_threads", "2"};
        if (!certificate.empty()) {
            options.push_back("ssl_certificate");
            options.push_back(certificate.c_str());
        }
        options.push_back(nullptr);
        mg_callbacks callbacks{};
        context_ = mg_start(&callbacks, nullptr, options.data());
        if (context_ == nullptr) {
            throw std::runtime_error("the test receiver did not start");
        }
        mg_set_request_handler(context_, "/", &HttpReceiver::handle, this);
        mg_server_port ports[2] = {};
        if (mg_get_server_ports(context_, 2, ports) < 1) {
            throw std::runtime_error("the test receiver has no port");
        }
        port_ = ports[0].port;
    }
    ~HttpReceiver() { mg_stop(context_); }
    HttpReceiver(const HttpReceiver &) = delete;
    HttpReceiver &operator=(const HttpReceiver &) = delete;

    int port() const { return port_; }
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
    bool wait_for_requests(std::size_t n)
    {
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
            for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            r.headers[name] = info->http_headers[i].value;
        }
        char buffer[4096];
        int n = 0;
        while ((n = mg_read(connection, buffer, sizeof buffer)) > 0) {
            r.body.append(buffer, static_cast<std::size_t>(n));
        }
        int status = 0;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->requests_.push_back(std::move(r));
            status = self->default_status_;
            if (!self->statuses_.empty()) {
                status = self->statuses_.front();
                self->statuses_.pop_front();
            }
        }
        mg_printf(connection, "HTTP/1.1 %d Status\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status);
        return status;
    }

    int default_status_;
    mg_context *context_ = nullptr;
    int port_ = 0;
    std::mutex mutex_;
    std::deque<int> statuses_;
    std::vector<CapturedRequest> requests_;
};

}  // namespace collectortest

#endif
