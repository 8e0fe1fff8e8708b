// Websocket clients for the tests over loopback: one on civetweb's client API that sends text
// frames and collects every text frame received, and whether the server closed the session; and
// one on a plain socket that reads only when told to (a client that stops reading, or declares
// frames it never sends).
#pragma once

#include <arpa/inet.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tamsel_test {

class WsClient {
public:
    WsClient() = default;
    ~WsClient() { disconnect(); }
    WsClient(const WsClient &) = delete;
    WsClient &operator=(const WsClient &) = delete;

    // Opens a session on 127.0.0.1:port at path (over TLS with `tls`, the certificate not
    // checked); false (with error()) when refused.
    bool connect(int port, const std::string &path, const char *origin = nullptr, bool tls = false)
    {
        char error[256] = {0};
        connection_ = mg_connect_websocket_client("127.0.0.1", port, tls ? 1 : 0, error, sizeof error, path.c_str(), origin,
                                                  &WsClient::on_data, &WsClient::on_close, this);
        error_ = error;
        return connection_ != nullptr;
    }
    void send(const std::string &text)
    {
        mg_websocket_client_write(connection_, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size());
    }
    void send_binary(const std::string &data)
    {
        mg_websocket_client_write(connection_, MG_WEBSOCKET_OPCODE_BINARY, data.data(), data.size());
    }
    void send_ping(const std::string &data)
    {
        mg_websocket_client_write(connection_, MG_WEBSOCKET_OPCODE_PING, data.data(), data.size());
    }
    void disconnect()
    {
        if (connection_ != nullptr) {
            mg_close_connection(connection_);
            connection_ = nullptr;
        }
    }

    // The messages received so far.
    std::vector<std::string> messages() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    std::size_t count() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_.size();
    }
    bool closed() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_;
    }
    // Waits (60 s at most) until `done` holds over the messages; its result.
    bool wait(const std::function<bool(const std::vector<std::string> &)> &done,
              std::chrono::seconds timeout = std::chrono::seconds(60))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return done(messages_); });
    }
    // Waits (60 s at most) for a control frame (pong, close) with the opcode and payload.
    bool wait_control(int opcode, const std::string &payload)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] {
            return std::find(control_.begin(), control_.end(), std::make_pair(opcode, payload)) != control_.end();
        });
    }
    // Waits for message number `index` (0-based) and returns it ("" when none came).
    std::string message(std::size_t index)
    {
        wait([&](const std::vector<std::string> &m) { return m.size() > index; });
        std::lock_guard<std::mutex> lock(mutex_);
        return index < messages_.size() ? messages_[index] : "";
    }
    bool wait_closed()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return closed_; });
    }
    const std::string &error() const { return error_; }
    // While paused, the client's thread stops after the next frame it receives: nothing more is
    // read from the connection until it is resumed (a client that stops reading for a while).
    void pause(bool paused)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            paused_ = paused;
        }
        changed_.notify_all();
    }

    // The four hello lines.
    static std::string hello(const std::string &type = "application/dds-web+json", const std::string &key = "k",
                             const std::string &version = "1")
    {
        return "OMG-DDS-API-Key:" + key + "\r\nContent-Type:" + type + "\r\nAccept:" + type + "\r\nVersion:" + version +
               "\r\n";
    }

private:
    static int on_data(mg_connection *, int bits, char *data, size_t length, void *user)
    {
        auto *self = static_cast<WsClient *>(user);
        if ((bits & 0x0f) == MG_WEBSOCKET_OPCODE_TEXT) {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->messages_.emplace_back(data, length);
        } else if ((bits & 0x08) != 0) {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->control_.emplace_back(bits & 0x0f, std::string(data, length));
        }
        self->changed_.notify_all();
        std::unique_lock<std::mutex> lock(self->mutex_);
        self->changed_.wait(lock, [&] { return !self->paused_; });
        return 1;
    }
    static void on_close(const mg_connection *, void *user)
    {
        auto *self = static_cast<WsClient *>(user);
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->closed_ = true;
        }
        self->changed_.notify_all();
    }

    mg_connection *connection_ = nullptr;
    std::string error_;
    bool paused_ = false;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> messages_;
    std::vector<std::pair<int, std::string>> control_;
    bool closed_ = false;
};

// A websocket client on a plain socket: the handshake on construction, masked frames out, frames
// in only when read_frame is called. `receive_buffer` (bytes, 0: the system's) keeps the socket's
// receive buffer small, so that a client that does not read is felt soon by the server.
class RawWsClient {
public:
    RawWsClient(int port, const std::string &path, int receive_buffer = 0)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receive_buffer > 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
        }
        timeval timeout{60, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
            return;
        }
        send_all("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                 "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            const std::string c = read_exactly(1);
            if (c.empty()) {
                return;
            }
            head += c;
        }
        open_ = head.rfind("HTTP/1.1 101", 0) == 0;
        head_ = head;
        if (!open_) {
            // A refusal: its body, up to the server's close.
            for (std::string c = read_exactly(512); !c.empty(); c = read_exactly(512)) {
                body_ += c;
            }
        }
    }
    ~RawWsClient() { ::close(fd_); }
    RawWsClient(const RawWsClient &) = delete;
    RawWsClient &operator=(const RawWsClient &) = delete;

    bool open() const { return open_; }
    // The answer's status line and headers, and (a refusal) its body.
    const std::string &head() const { return head_; }
    const std::string &body() const { return body_; }
    int fd() const { return fd_; }
    bool send_all(const std::string &data)
    {
        std::size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    // The header of a masked frame: `first` is the first byte (FIN bit and opcode), `length` the
    // payload length it declares.
    static std::string frame_header(unsigned char first, std::uint64_t length)
    {
        std::string header(1, static_cast<char>(first));
        if (length < 126) {
            header += static_cast<char>(0x80 | length);
        } else if (length < 65536) {
            header += static_cast<char>(0x80 | 126);
            header += static_cast<char>(length >> 8);
            header += static_cast<char>(length & 0xff);
        } else {
            header += static_cast<char>(0x80 | 127);
            for (int i = 7; i >= 0; --i) {
                header += static_cast<char>((length >> (8 * i)) & 0xff);
            }
        }
        header.append(MASK, 4);
        return header;
    }
    // A whole masked frame with the payload.
    static std::string frame(unsigned char first, const std::string &payload)
    {
        std::string frame = frame_header(first, payload.size());
        for (std::size_t i = 0; i < payload.size(); ++i) {
            frame += static_cast<char>(payload[i] ^ MASK[i % 4]);
        }
        return frame;
    }
    bool send_text(const std::string &text) { return send_all(frame(0x81, text)); }
    // The next frame: opcode (-1 when the connection ended) and payload.
    std::pair<int, std::string> read_frame()
    {
        const std::string h = read_exactly(2);
        if (h.size() < 2) {
            return {-1, ""};
        }
        const int opcode = static_cast<unsigned char>(h[0]) & 0x0f;
        std::uint64_t length = static_cast<unsigned char>(h[1]) & 0x7f;
        if (length == 126 || length == 127) {
            const std::string extended = read_exactly(length == 126 ? 2 : 8);
            length = 0;
            for (const char c : extended) {
                length = (length << 8) | static_cast<unsigned char>(c);
            }
        }
        std::string payload = read_exactly(static_cast<std::size_t>(length));
        if (payload.size() < length) {
            return {-1, ""};
        }
        return {opcode, payload};
    }
    // Reads frames until a text frame holding `text`; false when the connection ends first.
    bool read_until(const std::string &text)
    {
        for (auto frame = read_frame(); frame.first >= 0; frame = read_frame()) {
            if (frame.first == MG_WEBSOCKET_OPCODE_TEXT && frame.second.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    static constexpr char MASK[4] = {0x12, 0x34, 0x56, 0x78};

    std::string read_exactly(std::size_t count)
    {
        std::string data;
        data.resize(count);
        std::size_t got = 0;
        while (got < count) {
            const ssize_t n = ::recv(fd_, data.data() + got, count - got, 0);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        data.resize(got);
        return data;
    }

    int fd_ = -1;
    bool open_ = false;
    std::string head_;
    std::string body_;
};

} // namespace tamsel_test
