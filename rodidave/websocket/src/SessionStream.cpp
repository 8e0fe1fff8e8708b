/*
 * Gives websocket code direct, non-blocking access to the socket under a CivetWeb connection,
 * plain or TLS, and answers the opening handshake. SessionStream::of() finds the socket; then
 * read_some() and write() wait in short polls, while read_now() and write_now() return at once and
 * say what to wait for. One mutex guards writes and the TLS session, a second keeps a shutdown of
 * the socket apart from handing it back in retire(). SessionSet holds the running streams so that
 * a server stop can end them from another thread. An orderly end is a closing write, then
 * finish_writing(), drain() and retire().
 */
#include "qel/rodidave/websocket/SessionStream.hpp"

#include <civetweb.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <strings.h>

#include "../../http/src/ConnectionSocket.hpp"

#ifdef QEL_HTTP_WITH_OPENSSL
#include <openssl/ssl.h>
#endif

namespace qel::rodidave::websocket::civetweb {

namespace {

using Clock = std::chrono::steady_clock;

// A poll of the socket returns at least this often, so that a stream shut down or past its
// deadline is noticed.
constexpr int POLL_SLICE_MS = 250;

// SHA-1 of a short text (the handshake's accept value).
std::array<unsigned char, 20> sha1(const std::string &text)
{
    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::string m = text;
    const std::uint64_t bits = static_cast<std::uint64_t>(text.size()) * 8;
    // Padding fills whole 64-byte blocks: a 0x80 byte, zeros up to 56 modulo 64, then the bit
    // count in 8 bytes, highest first. A 24-character key plus the 36-character suffix makes 60
    // bytes; 0x80 makes 61, zeros lead to 120 and the count to 128, so two blocks are hashed.
    m += static_cast<char>(0x80);
    while (m.size() % 64 != 56) {
        m += '\0';
    }
    for (int i = 7; i >= 0; --i) {
        m += static_cast<char>((bits >> (8 * i)) & 0xff);
    }
    // Used with counts 1, 5 and 30; a count of 0 would shift by 32 bits, which is undefined.
    auto rotl = [](std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); };
    for (std::size_t chunk = 0; chunk < m.size(); chunk += 64) {
        std::uint32_t w[80];
        for (int i = 0; i < 16; ++i) {
            // Words are built highest byte first, whatever the machine's byte order. The cast to
            // unsigned char keeps bytes from 0x80 up from being sign-extended over the other bits.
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
        // The block's result is added to the state left by the blocks before it, wrapping modulo
        // 2^32.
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

// Turns every 3 bytes into 4 characters and pads a short last group with '='. For the 20-byte
// digest the last group starts at 18 with n = 2: k = 0 to 2 give letters and k = 3 gives '=', 28
// characters in all.
std::string base64(const unsigned char *data, std::size_t size)
{
    static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < size; i += 3) {
        const std::size_t n = std::min<std::size_t>(3, size - i);
        std::uint32_t v = static_cast<std::uint32_t>(data[i]) << 16;
        if (n > 1) {
            v |= static_cast<std::uint32_t>(data[i + 1]) << 8;
        }
        if (n > 2) {
            v |= data[i + 2];
        }
        for (std::size_t k = 0; k < 4; ++k) {
            out += k <= n ? ALPHABET[(v >> (18 - 6 * k)) & 63] : '=';
        }
    }
    return out;
}

}  // namespace

// ---- the stream

SessionStream::SessionStream(int socket, void *tls) : socket_(socket), tls_(tls)
{
    // The old flags are kept for retire(). Without O_NONBLOCK a recv or send could block for good,
    // and the loops below would not get to test their flags and deadlines.
    flags_ = fcntl(socket_, F_GETFL, 0);
    if (flags_ >= 0) {
        fcntl(socket_, F_SETFL, flags_ | O_NONBLOCK);
    }
}

// Returns null when there is no request info or no socket. A TLS connection whose session is not
// found gives null too, since a stream without the session would send plain bytes into an
// encrypted connection.
std::unique_ptr<SessionStream> SessionStream::of(const mg_connection *connection)
{
    const mg_request_info *info = connection != nullptr ? mg_get_request_info(connection) : nullptr;
    const int socket = http::server::connection_socket(connection);
    if (info == nullptr || socket < 0) {
        return nullptr;
    }
    void *tls = nullptr;
    if (info->is_ssl != 0) {
        tls = http::server::connection_tls_session(socket);
        if (tls == nullptr) {
            return nullptr;
        }
    }
    return std::make_unique<SessionStream>(socket, tls);
}

SessionStream::~SessionStream() { retire(); }

// Waits until some bytes arrive and returns their count. 0 means the end, whether by shutdown(),
// the read deadline, the peer's close or an error; the caller cannot tell which. The size must not
// be 0, as an empty read looks like the end.
std::size_t SessionStream::read_some(char *buffer, std::size_t size)
{
    for (;;) {
        if (shut_.load() || past_read_deadline()) {
            return 0;
        }
        short events = POLLIN;
#ifdef QEL_HTTP_WITH_OPENSSL
        if (tls_ != nullptr) {
            // An SSL object must not be used by two threads at once. The lock is released before
            // the poll below, so a writer can get in while this reader waits.
            std::lock_guard<std::mutex> lock(io_);
            if (retired_.load()) {
                return 0;
            }
            SSL *ssl = static_cast<SSL *>(tls_);
            // SSL_read takes an int, so a larger size is cut to 1 MiB; a size of 3 GiB would
            // otherwise turn negative.
            const int n = SSL_read(ssl, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
            if (n > 0) {
                return static_cast<std::size_t>(n);
            }
            const int error = SSL_get_error(ssl, n);
            // TLS may have to send protocol data before it can read on, so the wait is then for
            // room to write.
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
        // The poll's result is not needed: after readiness, a timeout or an error the loop tests
        // the flags again and the next read shows the state.
        pollfd p{socket_, events, 0};
        ::poll(&p, 1, POLL_SLICE_MS);
    }

}

// Sends all bytes or returns false. The lock is held for the whole call, so frames of several
// threads do not mix. After false a part may already be sent, so the same frame must not be
// started again on this stream. The timeout is looked at only when the socket is full: even with
// 0, one send is tried.
bool SessionStream::write(const char *data, std::size_t size, std::chrono::milliseconds timeout, bool closing)
{
    std::lock_guard<std::mutex> lock(io_);
    if (retired_.load() || shut_.load() || close_written_) {
        return false;
    }
    const auto deadline = Clock::now() + timeout;
    std::size_t done = 0;
    while (done < size) {
        if (shut_.load()) {
            return false;
        }
        short events = POLLOUT;
#ifdef QEL_HTTP_WITH_OPENSSL
        if (tls_ != nullptr) {
            SSL *ssl = static_cast<SSL *>(tls_);
            const int n = SSL_write(ssl, data + done, static_cast<int>(size - done));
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
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
            // SIGPIPE would end the process by default.
            const ssize_t n = ::send(socket_, data + done, size - done, MSG_NOSIGNAL);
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
        // Each wait is the smaller of the time left and the slice: a timeout of 600 ms gives waits
        // of about 250, 250 and 100 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd p{socket_, events, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left, POLL_SLICE_MS)));
    }
    // Set only once the whole closing frame is out; later writes are then refused, since no frame
    // may follow a close frame.
    if (closing) {
        close_written_ = true;
    }
    return true;

}

// Tries one read without waiting, for callers with their own poll loop. PROGRESS sets done to the
// byte count, WAIT sets wanted to the poll event to wait for, and ENDED is final. wanted is left
// untouched except on WAIT.
SessionStream::Step SessionStream::read_now(char *buffer, std::size_t size, std::size_t &done, short &wanted)
{
    done = 0;
    if (shut_.load() || past_read_deadline()) {
        return Step::ENDED;
    }
#ifdef QEL_HTTP_WITH_OPENSSL
    if (tls_ != nullptr) {
        std::lock_guard<std::mutex> lock(io_);
        if (retired_.load()) {
            return Step::ENDED;
        }
        SSL *ssl = static_cast<SSL *>(tls_);
        const int n = SSL_read(ssl, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
        if (n > 0) {
            done = static_cast<std::size_t>(n);
            return Step::PROGRESS;
        }
        const int error = SSL_get_error(ssl, n);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            // The event can be the opposite of the operation, so callers must poll for wanted and
            // not assume POLLIN for a read.
            wanted = error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
            return Step::WAIT;
        }
        return Step::ENDED;
    }
#endif
    for (;;) {
        const ssize_t n = ::recv(socket_, buffer, size, 0);
        if (n > 0) {
            done = static_cast<std::size_t>(n);
            return Step::PROGRESS;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wanted = POLLIN;
            return Step::WAIT;
        }
        return Step::ENDED;
    }
}

// Tries one write without waiting, and may take only a part: with size 1000 and done 400 the
// caller goes on with the last 600 bytes. The lock covers this call alone, so one caller must
// finish its frame before another starts. After WAIT on TLS, the call is to be repeated with the
// same data, as OpenSSL expects by default.
SessionStream::Step SessionStream::write_now(const char *data, std::size_t size, std::size_t &done, short &wanted)
{
    done = 0;
    std::lock_guard<std::mutex> lock(io_);
    if (retired_.load() || shut_.load() || close_written_) {
        return Step::ENDED;
    }
#ifdef QEL_HTTP_WITH_OPENSSL
    if (tls_ != nullptr) {
        SSL *ssl = static_cast<SSL *>(tls_);
        const int n = SSL_write(ssl, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
        if (n > 0) {
            done = static_cast<std::size_t>(n);
            return Step::PROGRESS;
        }
        const int error = SSL_get_error(ssl, n);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            wanted = error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
            return Step::WAIT;
        }
        return Step::ENDED;
    }
#endif
    for (;;) {
        const ssize_t n = ::send(socket_, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            done = static_cast<std::size_t>(n);
            return Step::PROGRESS;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wanted = POLLOUT;
            return Step::WAIT;
        }
        return Step::ENDED;
    }
}

// Can be called from any thread to end a stream. It does not take io_, which a write may hold for
// its whole timeout; the flag and the socket shutdown make that write give up and wake a waiting
// poll.
void SessionStream::shutdown()
{
    shut_.store(true);
    std::lock_guard<std::mutex> lock(socket_mutex_);
    // Checked under the same mutex that retire() takes: once retired, the descriptor may be closed
    // and its number reused for another connection.
    if (!retired_.load()) {
        ::shutdown(socket_, SHUT_RDWR);
    }
}

// Closes only the sending side, so the peer sees the end while its last bytes can still be read.
// The deadline is stored first and bounds the drain() that follows: with a linger of 2000 ms,
// reading stops after about 2.25 s at the latest.
void SessionStream::finish_writing(std::chrono::milliseconds linger)
{
    read_deadline_.store((Clock::now() + linger).time_since_epoch().count());
    std::lock_guard<std::mutex> lock(socket_mutex_);
    if (!retired_.load()) {
        ::shutdown(socket_, SHUT_WR);
    }
}

// Reads and drops what the peer still sends. Closing a TCP socket with unread data can cause a
// reset, which may cost the peer the close frame. Without finish_writing() before it, no deadline
// bounds this loop.
void SessionStream::drain()
{
    char scratch[4096];
    while (read_some(scratch, sizeof(scratch)) > 0) {
    }
}

// Hands the socket back in the mode it had. Taking io_ waits for a running write or TLS call; the
// order io_, then socket_mutex_ must be kept wherever both are taken.
void SessionStream::retire()
{
    std::lock_guard<std::mutex> io_lock(io_);
    std::lock_guard<std::mutex> lock(socket_mutex_);
    // A second call, such as the destructor's after an explicit one, must not set flags on a
    // descriptor that may by then belong to someone else.
    if (retired_.exchange(true)) {
        return;
    }
    if (flags_ >= 0) {
        fcntl(socket_, F_SETFL, flags_);
    }
}

bool SessionStream::past_read_deadline() const
{
    // Raw steady-clock ticks, so they fit an atomic; 0 means that no deadline is set.
    const auto deadline = read_deadline_.load();
    return deadline != 0 && Clock::now().time_since_epoch().count() > deadline;
}

// ---- the set of sessions

void SessionSet::shutdown_all()
{
    // The lock is held over the whole loop, so a stream that is removed before its destruction
    // cannot vanish meanwhile. Setting stopping_ under it leaves no gap in which a new session
    // could escape the stop.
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

// False means the server is stopping and the session must not run. The set does not own the
// stream.
bool SessionSet::add(SessionStream *stream)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
        return false;
    }
    streams_.insert(stream);
    return true;
}

// Must come before the stream is destroyed, as shutdown_all() uses the bare pointer.
void SessionSet::remove(SessionStream *stream)
{
    std::lock_guard<std::mutex> lock(mutex_);
    streams_.erase(stream);
}

// ---- the handshake

int remember_tls_sessions(void *ssl_context, void *user_data)
{
    return http::server::remember_tls_sessions(ssl_context, user_data);
}

// Looks for a whole item in a comma-separated header, ignoring case. In "keep-alive, Upgrade" the
// first item has 10 characters against the 7 of "upgrade"; the next pass skips the comma and blank
// and matches. A missing header counts as no match.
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
        // Comparing the length first keeps a longer item that merely starts with the token from
        // matching.
        if (static_cast<std::size_t>(last - p) == n && strncasecmp(p, token, n) == 0) {
            return true;
        }
        p = end;
    }
    return false;
}

// Returns the first fault found as text for the refusal, or an empty string when the checks pass.
std::string upgrade_request_fault(const mg_connection *connection)
{
    const mg_request_info *info = mg_get_request_info(connection);
    if (info == nullptr || info->request_method == nullptr || std::strcmp(info->request_method, "GET") != 0) {
        return "a websocket upgrade must be a GET request";
    }
    const char *key = mg_get_header(connection, "Sec-WebSocket-Key");
    if (key == nullptr || *key == '\0') {
        return "no Sec-WebSocket-Key";
    }
    const char *version = mg_get_header(connection, "Sec-WebSocket-Version");
    if (version == nullptr || std::strcmp(version, "13") != 0) {
        return "Sec-WebSocket-Version is not 13";
    }
    if (!header_has_token(mg_get_header(connection, "Connection"), "upgrade")) {
        return "no Connection: upgrade";
    }
    return "";
}

// The accept value shows the client that the server understood its key: the key and the fixed
// suffix from the websocket standard are hashed and encoded. The blank line ends the header;
// frames follow directly after it.
std::string handshake_answer(const std::string &key)
{
    const auto digest = sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " + base64(digest.data(), digest.size()) + "\r\n\r\n";
}

}  // namespace qel::rodidave::websocket::civetweb
