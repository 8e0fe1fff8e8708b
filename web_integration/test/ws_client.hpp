// A websocket client for the tests, on civetweb's client API over loopback: sends text frames and
// collects every text frame received, and whether the server closed the session.
#pragma once

#include <civetweb.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tamsel_test {

class WsClient {
public:
    WsClient() = default;
    ~WsClient() { disconnect(); }
    WsClient(const WsClient &) = delete;
    WsClient &operator=(const WsClient &) = delete;

    // Opens a session on 127.0.0.1:port at path; false (with error()) when refused.
    bool connect(int port, const std::string &path, const char *origin = nullptr)
    {
        char error[256] = {0};
        connection_ = mg_connect_websocket_client("127.0.0.1", port, 0, error, sizeof error, path.c_str(), origin,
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
        }
        self->changed_.notify_all();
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
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> messages_;
    bool closed_ = false;
};

} // namespace tamsel_test
