// The socket of a connection civetweb accepted, taken over by a websocket session that this code
// serves rather than civetweb: frames are read and written on the socket itself (through the
// connection's TLS session on a secure port), so that a frame can be refused by its header before
// anything of it is read, and a client that stops reading holds only the thread writing to it,
// for a bounded time. Shared by the collector's HTTP layer and the web integration service.
#ifndef QEL_RODIDAVE_WEBSOCKET_SESSION_STREAM_HPP
#define QEL_RODIDAVE_WEBSOCKET_SESSION_STREAM_HPP

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "qel/rodidave/export.hpp"
#include "qel/rodidave/websocket/Frame.hpp"

struct mg_connection;

namespace qel::rodidave::websocket::civetweb {

// The connection's socket while a session holds it: non-blocking, every wait a poll in short
// slices. Writes (and, over TLS, every use of the TLS session) are serialised; shutting the
// stream down needs no lock, so that it ends a write blocked on a client that does not read.
class QEL_RODIDAVE_API SessionStream : public ByteSource {
public:
    SessionStream(int socket, void *tls);
    // The stream of a connection whose request civetweb has read (its begin_request callback);
    // null when its socket, or on a secure port its TLS session, is not found. The TLS session
    // is known only on a server whose civetweb init_ssl callback is remember_tls_sessions.
    static std::unique_ptr<SessionStream> of(const mg_connection *connection);
    // retire()
    ~SessionStream() override;
    SessionStream(const SessionStream &) = delete;
    SessionStream &operator=(const SessionStream &) = delete;

    std::size_t read_some(char *buffer, std::size_t size) override;

    // Writes all `size` bytes within `timeout`; false when it could not (the stream is then of
    // no further use: the caller shuts it down). After a write with `closing` (a close frame)
    // nothing more is written.
    bool write(const char *data, std::size_t size, std::chrono::milliseconds timeout, bool closing);
    bool write_frame(const std::string &frame, std::chrono::milliseconds timeout, bool closing)
    {
        return write(frame.data(), frame.size(), timeout, closing);
    }

    // Steps that never wait, for a session whose one thread both reads and writes and waits for
    // both in one poll. PROGRESS: bytes were moved (`done` of them); WAIT: none can be now: poll the
    // socket for `wanted` first (over TLS a read may need the socket writable, a write readable);
    // ENDED: the stream is shut down or failed, or (reads) past its read deadline. A write that had
    // to wait is made again with the same bytes.
    enum class Step { PROGRESS, WAIT, ENDED };
    Step read_now(char *buffer, std::size_t size, std::size_t &done, short &wanted);
    Step write_now(const char *data, std::size_t size, std::size_t &done, short &wanted);
    // The socket, for such a poll.
    int socket() const { return socket_; }

    // Ends reads and writes at once (a blocked write or read returns within one poll slice).
    void shutdown();
    // After this side's close frame: no more writes; reads end when the peer closes or after
    // `linger`.
    void finish_writing(std::chrono::milliseconds linger);
    // Reads and drops what the peer still sends, until it closes or the read deadline passes.
    void drain();
    // The socket goes back to civetweb, which closes it: nothing here touches it any more.
    void retire();

private:
    bool past_read_deadline() const;

    int socket_;
    void *tls_;
    int flags_ = -1;
    std::mutex io_;
    std::mutex socket_mutex_;
    std::atomic<bool> shut_{false};
    std::atomic<bool> retired_{false};
    std::atomic<std::chrono::steady_clock::rep> read_deadline_{0};
    bool close_written_ = false;  // under io_
};

// The websocket sessions in progress on one server, so that stopping the server ends them.
class QEL_RODIDAVE_API SessionSet {
public:
    // Ends every session's stream; sessions that start later end at once.
    void shutdown_all();
    std::size_t size();

    // Used by the sessions themselves: false when the set is shut down.
    bool add(SessionStream *stream);
    void remove(SessionStream *stream);

private:
    std::mutex mutex_;
    std::set<SessionStream *> streams_;
    bool stopping_ = false;
};

// civetweb's init_ssl callback for a server whose websocket sessions use SessionStream: the TLS
// sessions of the context are remembered by their socket (returns 0: civetweb goes on with its
// own set-up).
QEL_RODIDAVE_API int remember_tls_sessions(void *ssl_context, void *user_data);

// Whether a comma-separated header value holds `token` (letter case aside).
QEL_RODIDAVE_API bool header_has_token(const char *value, const char *token);

// Why a request cannot be a websocket upgrade (not GET, no key, a version other than 13, no
// "Connection: upgrade"); empty when it can.
QEL_RODIDAVE_API std::string upgrade_request_fault(const mg_connection *connection);

// The server's handshake answer to a request with this Sec-WebSocket-Key.
QEL_RODIDAVE_API std::string handshake_answer(const std::string &key);

}  // namespace qel::rodidave::websocket::civetweb

#endif
