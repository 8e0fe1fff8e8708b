// Websocket sessions served by this layer on a connection civetweb accepted: the upgrade is
// answered here and the frames are read and written on the connection's socket (through its TLS
// session on a secure port), so that a frame is refused by its header before anything of it is
// read, and a client that stops reading holds only the thread writing to it, for a bounded time.
#include <civetweb.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <strings.h>

#include "../../http/src/ConnectionSocket.hpp"
#include "../../http/src/HttpLog.hpp"
#include "qel/rodidave/websocket/Frame.hpp"
#include "qel/rodidave/websocket/WebSocket.hpp"

#ifdef QEL_HTTP_WITH_OPENSSL
#include <openssl/ssl.h>
#endif

namespace qel::rodidave::websocket::civetweb {

namespace {

using Clock = std::chrono::steady_clock;

// A poll of the socket returns at least this often, so that a stream shut down or past its
// deadline is noticed.
constexpr int POLL_SLICE_MS = 250;
// After this side's close frame: how long the peer's answer is waited for, and how long a close
// frame may take to write.
constexpr std::chrono::milliseconds CLOSE_LINGER{2000};
constexpr std::chrono::milliseconds CLOSE_WRITE_TIMEOUT{1000};

void warn(const char *function, const std::string &text)
{
    QEL_RODIDAVE_HTTP_LOG(QEL_LOG_BIT_WARN, function, QEL_LOG_ANY_FAILURE_s, text.c_str());
}

// SHA-1 of a short text (the handshake's accept value).
std::array<unsigned char, 20> sha1(const std::string &text)
{
    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::string m = text;
    const std::uint64_t bits = static_cast<std::uint64_t>(text.size()) * 8;
    m += static_cast<char>(0x80);
    while (m.size() % 64 != 56) {
        m += '\0';
    }
    for (int i = 7; i >= 0; --i) {
        m += static_cast<char>((bits >> (8 * i)) & 0xff);
    }
    auto rotl = [](std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); };
    for (std::size_t chunk = 0; chunk < m.size(); chunk += 64) {
        std::uint32_t w[80];
        for (int i = 0; i < 16; ++i) {
            w[i] = (static_cast<std::uint32_t>(static_cast<unsigned char>(m[chunk + 4 * i])) << 24) |
                   (static_cast<std::uint32_t>(static_cast<unsigned char>(m[chunk + 4 * i + 1])) << 16) |
                   (static_cast<std::uint32_t>(static_cast<unsigned char>(m[chunk + 4 * i + 2])) << 8) |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(m[chunk + 4 * i + 3]));
        }
        for (int i = 16; i < 80; ++i) {
            w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            std::uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const std::uint32_t t = rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = t;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    std::array<unsigned char, 20> out{};
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 4; ++j) {
            out[4 * i + j] = static_cast<unsigned char>((h[i] >> (24 - 8 * j)) & 0xff);
        }
    }
    return out;
}

bool header_has_token(const char *value, const char *token)
{
    if (value == nullptr) {
        return false;
    }
    const std::size_t n = std::strlen(token);
    for (const char *p = value; *p != '\0';) {
        while (*p == ' ' || *p == '\t' || *p == ',') {
            ++p;
        }
        const char *end = p;
        while (*end != '\0' && *end != ',') {
            ++end;
        }
        const char *last = end;
        while (last > p && (last[-1] == ' ' || last[-1] == '\t')) {
            --last;
        }
        if (static_cast<std::size_t>(last - p) == n && strncasecmp(p, token, n) == 0) {
            return true;
        }
        p = end;
    }
    return false;
}

// A refusal before the handshake: a short answer, and the connection closes.
int refuse(mg_connection *conn, int status, const char *reason)
{
    const std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    mg_write(conn, text.data(), text.size());
    return status;
}

}  // namespace

// The connection's socket while a session holds it: non-blocking, every wait a poll in short
// slices. Writes (and, over TLS, every use of the TLS session) take `io_`; shutting the stream
// down needs no lock, so that it ends a write blocked on a client that does not read.
class SessionStream : public ByteSource {
public:
    SessionStream(int socket, void *tls) : socket_(socket), tls_(tls)
    {
        flags_ = fcntl(socket_, F_GETFL, 0);
        if (flags_ >= 0) {
            fcntl(socket_, F_SETFL, flags_ | O_NONBLOCK);
        }
    }
    ~SessionStream() { retire(); }
    SessionStream(const SessionStream &) = delete;
    SessionStream &operator=(const SessionStream &) = delete;

    std::size_t read_some(char *buffer, std::size_t size) override
    {
        for (;;) {
            if (shut_.load() || past_read_deadline()) {
                return 0;
            }
            short events = POLLIN;
#ifdef QEL_HTTP_WITH_OPENSSL
            if (tls_ != nullptr) {
                std::lock_guard<std::mutex> lock(io_);
                if (retired_.load()) {
                    return 0;
                }
                SSL *ssl = static_cast<SSL *>(tls_);
                const int n = SSL_read(ssl, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
                if (n > 0) {
                    return static_cast<std::size_t>(n);
                }
                const int error = SSL_get_error(ssl, n);
                if (error == SSL_ERROR_WANT_WRITE) {
                    events = POLLOUT;
                } else if (error != SSL_ERROR_WANT_READ) {
                    return 0;
                }
            } else
#endif
            {
                const ssize_t n = ::recv(socket_, buffer, size, 0);
                if (n > 0) {
                    return static_cast<std::size_t>(n);
                }
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    return 0;
                }
            }
            pollfd p{socket_, events, 0};
            ::poll(&p, 1, POLL_SLICE_MS);
        }
    }

    // Writes the whole frame within `timeout`; false when it could not (the stream is then of no
    // further use: the caller shuts it down). After a close frame nothing more is written.
    bool write_frame(const std::string &frame, std::chrono::milliseconds timeout, bool closing)
    {
        std::lock_guard<std::mutex> lock(io_);
        if (retired_.load() || shut_.load() || close_written_) {
            return false;
        }
        const auto deadline = Clock::now() + timeout;
        std::size_t done = 0;
        while (done < frame.size()) {
            if (shut_.load()) {
                return false;
            }
            short events = POLLOUT;
#ifdef QEL_HTTP_WITH_OPENSSL
            if (tls_ != nullptr) {
                SSL *ssl = static_cast<SSL *>(tls_);
                const int n = SSL_write(ssl, frame.data() + done, static_cast<int>(frame.size() - done));
                if (n > 0) {
                    done += static_cast<std::size_t>(n);
                    continue;
                }
                const int error = SSL_get_error(ssl, n);
                if (error == SSL_ERROR_WANT_READ) {
                    events = POLLIN;
                } else if (error != SSL_ERROR_WANT_WRITE) {
                    return false;
                }
            } else
#endif
            {
                const ssize_t n = ::send(socket_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
                if (n > 0) {
                    done += static_cast<std::size_t>(n);
                    continue;
                }
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                    return false;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return false;
            }
            pollfd p{socket_, events, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left, POLL_SLICE_MS)));
        }
        if (closing) {
            close_written_ = true;
        }
        return true;
    }

    // Ends reads and writes at once (a blocked write or read returns within one poll slice).
    void shutdown()
    {
        shut_.store(true);
        std::lock_guard<std::mutex> lock(socket_mutex_);
        if (!retired_.load()) {
            ::shutdown(socket_, SHUT_RDWR);
        }
    }

    // After this side's close frame: no more writes; reads end when the peer closes or after
    // `linger`.
    void finish_writing(std::chrono::milliseconds linger)
    {
        read_deadline_.store((Clock::now() + linger).time_since_epoch().count());
        std::lock_guard<std::mutex> lock(socket_mutex_);
        if (!retired_.load()) {
            ::shutdown(socket_, SHUT_WR);
        }
    }

    // Reads and drops what the peer still sends, until it closes or the read deadline passes.
    void drain()
    {
        char scratch[4096];
        while (read_some(scratch, sizeof(scratch)) > 0) {
        }
    }

    // The socket goes back to civetweb, which closes it: nothing here touches it any more.
    void retire()
    {
        std::lock_guard<std::mutex> io_lock(io_);
        std::lock_guard<std::mutex> lock(socket_mutex_);
        if (retired_.exchange(true)) {
            return;
        }
        if (flags_ >= 0) {
            fcntl(socket_, F_SETFL, flags_);
        }
    }

private:
    bool past_read_deadline() const
    {
        const auto deadline = read_deadline_.load();
        return deadline != 0 && Clock::now().time_since_epoch().count() > deadline;
    }

    int socket_;
    void *tls_;
    int flags_ = -1;
    std::mutex io_;
    std::mutex socket_mutex_;
    std::atomic<bool> shut_{false};
    std::atomic<bool> retired_{false};
    std::atomic<Clock::rep> read_deadline_{0};
    bool close_written_ = false;  // under io_
};

namespace {

// The protocol's view of a session: every frame goes through the stream within the write
// timeout; a frame that could not be written ends the session.
class SessionConnection : public WebSocketConnection {
public:
    SessionConnection(SessionStream &stream, std::chrono::milliseconds write_timeout)
        : stream_(stream), write_timeout_(write_timeout)
    {
    }
    bool operator==(WebSocketConnection *other) override { return other == this; }
    void send(const GenericStringBuffer<1000> &buffer) override
    {
        if (!write(OPCODE_TEXT, buffer.c_str(), std::strlen(buffer.c_str()))) {
            throw ServiceException("send", QEL_LOG_ANY_FAILURE_s, "websocket frame not written");
        }
    }
    void send_pong(const GenericStringBuffer<1000> &buffer) override
    {
        write(OPCODE_PONG, buffer.c_str(), std::strlen(buffer.c_str()));
    }
    void close() override { close_with_status(CLOSE_NORMAL); }

    void close_with_status(std::uint16_t status)
    {
        if (closed_.exchange(true)) {
            return;
        }
        const std::string payload = close_payload(status);
        if (stream_.write_frame(encode_frame(OPCODE_CLOSE, payload.data(), payload.size()),
                                std::min(write_timeout_, CLOSE_WRITE_TIMEOUT), true)) {
            stream_.finish_writing(CLOSE_LINGER);
        } else {
            stream_.shutdown();
        }
    }
    bool close_sent() const { return closed_.load(); }

private:
    bool write(int opcode, const char *data, std::size_t length)
    {
        if (stream_.write_frame(encode_frame(opcode, data, length), write_timeout_, false)) {
            return true;
        }
        // A frame cut short leaves nothing the client could read after it.
        stream_.shutdown();
        return false;
    }

    SessionStream &stream_;
    std::chrono::milliseconds write_timeout_;
    std::atomic<bool> closed_{false};
};

}  // namespace

// ---- the set of sessions

void SessionSet::shutdown_all()
{
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (SessionStream *stream : streams_) {
        stream->shutdown();
    }
}

std::size_t SessionSet::size()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return streams_.size();
}

bool SessionSet::add(SessionStream *stream)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
        return false;
    }
    streams_.insert(stream);
    return true;
}

void SessionSet::remove(SessionStream *stream)
{
    std::lock_guard<std::mutex> lock(mutex_);
    streams_.erase(stream);
}

// ---- one session

int CivetWebSocketHandlerImpl::serve(mg_connection *conn, SessionSet &sessions)
{
    const mg_request_info *info = mg_get_request_info(conn);
    if (info == nullptr) {
        return refuse(conn, 500, "Internal Server Error");
    }
    if (!origin_allowed(mg_get_header(conn, "Origin"), mg_get_header(conn, "Host"), info->is_ssl != 0,
                        allowed_origin)) {
        warn("serve", "websocket upgrade from a foreign origin refused");
        return refuse(conn, 403, "Forbidden");
    }
    const char *key = mg_get_header(conn, "Sec-WebSocket-Key");
    const char *version = mg_get_header(conn, "Sec-WebSocket-Version");
    if (info->request_method == nullptr || std::strcmp(info->request_method, "GET") != 0 || key == nullptr ||
        *key == '\0' || version == nullptr || std::strcmp(version, "13") != 0 ||
        !header_has_token(mg_get_header(conn, "Connection"), "upgrade")) {
        return refuse(conn, 400, "Bad Request");
    }
    const int socket = http::server::connection_socket(conn);
    void *tls = nullptr;
    if (socket >= 0 && info->is_ssl != 0) {
        tls = http::server::connection_tls_session(socket);
    }
    if (socket < 0 || (info->is_ssl != 0 && tls == nullptr)) {
        warn("serve", "the socket of a websocket upgrade was not found");
        return refuse(conn, 500, "Internal Server Error");
    }

    SessionStream stream(socket, tls);
    SessionConnection connection(stream, write_timeout);
    if (!sessions.add(&stream)) {
        stream.retire();
        return refuse(conn, 503, "Service Unavailable");
    }
    struct Membership {
        SessionSet &sessions;
        SessionStream &stream;
        ~Membership()
        {
            sessions.remove(&stream);
            stream.retire();
        }
    } membership{sessions, stream};

    try {
        handler.handle_connection(connection);
    } catch (const std::exception &e) {
        warn("serve", e.what());
        stream.retire();
        return refuse(conn, 500, "Internal Server Error");
    }
    const auto digest = sha1(std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    const std::string accept = http::base64_encode(std::string(digest.begin(), digest.end()));
    const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Accept: " + accept + "\r\n\r\n";
    bool open = stream.write_frame(answer, write_timeout, false);
    if (open) {
        try {
            handler.handle_ready_state(connection);
        } catch (const std::exception &e) {
            warn("handleReadyState", e.what());
        }
    }

    // Whatever happens while reading, the handler hears of the close below.
    try {
        MessageReader reader(MAX_MESSAGE_SIZE);
        while (open && connection.state.load() != CLOSED) {
            Message message;
            const ReadResult result = reader.next(stream, message);
            if (result == ReadResult::ENDED) {
                break;
            }
            if (result == ReadResult::TOO_BIG) {
                warn("handleData", "websocket frame of " + std::to_string(reader.refused_length()) +
                                           " bytes above the message size limit: the connection will be closed");
                connection.state = CLOSED;
                connection.close_with_status(CLOSE_MESSAGE_TOO_BIG);
                break;
            }
            if (result == ReadResult::PROTOCOL_ERROR) {
                warn("handleData", "malformed or unmasked websocket frame: the connection will be closed");
                connection.state = CLOSED;
                connection.close_with_status(CLOSE_PROTOCOL_ERROR);
                break;
            }
            switch (message.opcode) {
            case OPCODE_TEXT:
                deliver(connection, message.payload.data(), message.payload.size());
                break;
            case OPCODE_PING: {
                const GenericStringBuffer<1000> payload(message.payload.data(),
                                                        strnlen(message.payload.data(), message.payload.size()));
                connection.send_pong(payload);
                break;
            }
            case OPCODE_CLOSE: {
                std::uint16_t status = CLOSE_NORMAL;
                if (message.payload.size() >= 2) {
                    status = static_cast<std::uint16_t>((static_cast<unsigned char>(message.payload[0]) << 8) |
                                                        static_cast<unsigned char>(message.payload[1]));
                }
                // The peer's status is echoed, unless it is one no endpoint may send.
                if (status < 1000 || status > 4999 || (status >= 1004 && status <= 1006) || status == 1015) {
                    status = CLOSE_NORMAL;
                }
                connection.close_with_status(status);
                open = false;
                break;
            }
            default:
                break;  // binary messages and pongs carry nothing for the handler
            }
        }
    } catch (const std::exception &e) {
        warn("serve", e.what());
    } catch (...) {
        warn("serve", "Unexpected exception. The connection will be closed.");
    }

    if (connection.close_sent()) {
        stream.drain();
    }
    stream.shutdown();
    // Also for a connection closed by this layer: the handler drops what it holds of it.
    try {
        handler.handle_close(connection);
    } catch (const std::exception &e) {
        warn("handleClose", e.what());
    } catch (...) {
        warn("handleClose", "Unexpected exception. The connection will be closed.");
    }
    return 101;
}

}  // namespace qel::rodidave::websocket::civetweb
