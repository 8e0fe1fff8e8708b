// A plain-socket HTTP and websocket client for the control server's tests: requests go to
// loopback exactly as written, answers are read whole.
#ifndef KALVIC_TEST_HTTP_TEST_SUPPORT_HPP
#define KALVIC_TEST_HTTP_TEST_SUPPORT_HPP

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace httptest {

// A connected socket to address:port (closed with the object); fd() < 0 when refused.
class Socket {
public:
    Socket(const std::string &address, int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval timeout{60, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        if (::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Socket()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int fd() const { return fd_; }
    bool send_all(const std::string &data)
    {
        std::size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Up to `n` bytes exactly (fewer when the peer closes or the wait times out).
    std::string read_exactly(std::size_t n)
    {
        std::string out;
        char buffer[4096];
        while (out.size() < n) {
            const ssize_t got = ::recv(fd_, buffer, std::min(sizeof(buffer), n - out.size()), 0);
            if (got <= 0) break;
            out.append(buffer, static_cast<std::size_t>(got));
        }
        return out;
    }
    std::string read_to_end()
    {
        std::string out;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::recv(fd_, buffer, sizeof(buffer), 0);
            if (got <= 0) break;
            out.append(buffer, static_cast<std::size_t>(got));
        }
        return out;
    }
    void shutdown_write() { ::shutdown(fd_, SHUT_WR); }
    // One answer: its head, then as many body bytes as its Content-Length says.
    std::string read_answer()
    {
        std::string out;
        while (out.find("\r\n\r\n") == std::string::npos) {
            const std::string c = read_exactly(1);
            if (c.empty()) return out;
            out += c;
        }
        const std::size_t at = out.find("Content-Length: ");
        const std::size_t length = at == std::string::npos ? 0 : std::strtoul(out.c_str() + at + 16, nullptr, 10);
        return out + read_exactly(length);
    }

private:
    int fd_ = -1;
};

struct Reply {
    int status = 0;
    std::string raw;
    std::string head;
    std::string body;
    // The value of a header line, "<none>" when absent.
    std::string header(const std::string &name) const
    {
        const std::string key = "\r\n" + name + ": ";
        const std::size_t at = head.find(key);
        if (at == std::string::npos) return "<none>";
        const std::size_t start = at + key.size();
        return head.substr(start, head.find("\r\n", start) - start);
    }
};

inline Reply parse_reply(const std::string &raw)
{
    Reply r;
    r.raw = raw;
    const std::size_t end = raw.find("\r\n\r\n");
    r.head = raw.substr(0, end == std::string::npos ? raw.size() : end + 2);
    r.body = end == std::string::npos ? "" : raw.substr(end + 4);
    if (raw.size() > 12) r.status = std::atoi(raw.substr(9, 3).c_str());
    return r;
}

// One request with "Connection: close"; the whole answer. `extra` are more header lines
// ("Name: value\r\n" each).
inline Reply request(int port, const std::string &method, const std::string &target, const std::string &body = "",
                     const std::string &content_type = "application/json", const std::string &extra = "",
                     const std::string &address = "127.0.0.1")
{
    Socket s(address, port);
    if (s.fd() < 0) return Reply{};
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: " + address + "\r\nConnection: close\r\n";
    if (!content_type.empty()) text += "Content-Type: " + content_type + "\r\n";
    if (method == "POST" || method == "PUT" || !body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += extra + "\r\n" + body;
    s.send_all(text);
    return parse_reply(s.read_to_end());
}

// One frame as a client writes it: `first` is the first header byte (FIN bit and opcode); the
// payload masked unless `masked` is false.
inline std::string client_frame(unsigned char first, const std::string &payload, bool masked = true)
{
    std::string frame(1, static_cast<char>(first));
    const char mask_bit = masked ? static_cast<char>(0x80) : 0;
    if (payload.size() < 126) {
        frame += static_cast<char>(mask_bit | payload.size());
    } else if (payload.size() < 65536) {
        frame += static_cast<char>(mask_bit | 126);
        frame += static_cast<char>(payload.size() >> 8);
        frame += static_cast<char>(payload.size() & 0xff);
    } else {
        frame += static_cast<char>(mask_bit | 127);
        for (int i = 7; i >= 0; --i) frame += static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> (8 * i)) & 0xff);
    }
    if (!masked) return frame + payload;
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(reinterpret_cast<const char *>(mask), 4);
    for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    return frame;
}

// The resident memory of this process, in KiB.
inline long resident_kib()
{
    FILE *f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof(line), f) != nullptr) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
    }
    std::fclose(f);
    return kib;
}

// A websocket client: handshake on construction, masked frames out, frames in.
class WebSocketClient {
public:
    // `extra`: more header lines of the upgrade request ("Name: value\r\n" each).
    WebSocketClient(int port, const std::string &path, const std::string &extra = "") : socket_("127.0.0.1", port)
    {
        if (socket_.fd() < 0) return;
        socket_.send_all("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" + extra +
                         "\r\n");
        std::string &head = head_;
        while (head.find("\r\n\r\n") == std::string::npos) {
            const std::string c = socket_.read_exactly(1);
            if (c.empty()) return;
            head += c;
        }
        open_ = head.rfind("HTTP/1.1 101", 0) == 0;
    }
    bool open() const { return open_; }
    // The head of the answer to the upgrade.
    const std::string &head() const { return head_; }
    // One frame: `first` is the first header byte (FIN bit and opcode).
    bool send_frame(unsigned char first, const std::string &payload) { return socket_.send_all(client_frame(first, payload)); }
    Socket &socket() { return socket_; }
    bool send_text(const std::string &text) { return send_frame(0x81, text); }
    // The next frame: opcode (-1 when the connection ended) and payload.
    std::pair<int, std::string> read_frame()
    {
        const std::string h = socket_.read_exactly(2);
        if (h.size() < 2) return {-1, ""};
        const int opcode = static_cast<unsigned char>(h[0]) & 0x0f;
        std::uint64_t length = static_cast<unsigned char>(h[1]) & 0x7f;
        if (length == 126 || length == 127) {
            const std::string ext = socket_.read_exactly(length == 126 ? 2 : 8);
            length = 0;
            for (const char c : ext) length = (length << 8) | static_cast<unsigned char>(c);
        }
        return {opcode, socket_.read_exactly(static_cast<std::size_t>(length))};
    }

private:
    Socket socket_;
    bool open_ = false;
    std::string head_;
};

}  // namespace httptest

#endif
