/*
 * Serves websocket sessions on civetweb connections and creates their endpoints through a REST
 * operation. serve checks the upgrade request, answers the handshake and then reads messages on
 * the session's own thread, passing text to the message handler. Answers and samples pushed by
 * other threads only go into the sender's queue and wake that thread through an eventfd; it alone
 * turns them into frames and writes them, in between its reads. Before a session object goes, it
 * is taken out of the reader handlers, so that no push still points at it. The wait-set and the
 * endpoint table are shared between their users.
 */
#include "websocket_api/CivetWebSocket.hpp"

#include <civetweb.h>
#include <malloc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <set>
#include <utility>

#include "qel/rodidave/websocket/Frame.hpp"
#include "qel/rodidave/websocket/SessionStream.hpp"
#include "rest_api/civetweb/CivetWeb.hpp"
#include "service/ServiceProperty.hpp"
#include "utils/Escape.hpp"
#include "utils/MediaType.hpp"
#include "utils/Log.hpp"

namespace qel::tamsel::websocket::civetweb {

using rodidave::websocket::Message;
using rodidave::websocket::MessageReader;
using rodidave::websocket::ReadResult;

namespace {

constexpr unsigned CLOSE_NORMAL = 1000;
constexpr unsigned CLOSE_PROTOCOL_ERROR = 1002;
constexpr unsigned CLOSE_TOO_BIG = 1009;
// After the service's close frame: how long the client's answer is awaited.
constexpr std::chrono::milliseconds CLOSE_LINGER{2000};

std::mutex g_shared_mutex;
// The pointers are weak so that these globals do not keep the objects alive: once the last user
// has gone, the object is destroyed, and the next request makes a new one.
std::weak_ptr<asyncreader::WebSocketAsyncWaitSet> g_waitset;
std::weak_ptr<WebSocketHandlerFactory<CivetWebSocketHandlerImpl>> g_table;

void log_error(const char *origin, const std::string &text)
{
    TAMSEL_LOG_ERROR_IN(origin, &log::ANY_s, log_line(text).c_str());
}

// The session's thread looks at least this often whether its stream was shut down or a write is
// past its deadline.
constexpr int POLL_SLICE_MS = 250;

// The value is in seconds; the callers multiply it by 1000, so 2.5 becomes 2500 ms. Without a
// property object the default applies.
double send_timeout(const ServiceProperty *property)
{
    return property != nullptr ? property->websocket_send_timeout() : ServiceProperty::DEFAULT_WEBSOCKET_SEND_TIMEOUT;
}

std::size_t send_queue_size(const ServiceProperty *property)
{
    return property != nullptr ? property->max_websocket_send_queue_size()
                               : ServiceProperty::DEFAULT_MAX_WEBSOCKET_SEND_QUEUE_SIZE;
}

} // namespace

std::shared_ptr<asyncreader::WebSocketAsyncWaitSet> shared_waitset()
{
    // Held from the lookup to the store, so that two first users at the same time get one wait-set
    // and not two.
    std::lock_guard<std::mutex> lock(g_shared_mutex);
    std::shared_ptr<asyncreader::WebSocketAsyncWaitSet> waitset = g_waitset.lock();
    if (waitset == nullptr) {
        waitset = std::make_shared<asyncreader::WebSocketAsyncWaitSet>();
        g_waitset = waitset;
    }
    return waitset;
}

std::shared_ptr<WebSocketHandlerFactory<CivetWebSocketHandlerImpl>> shared_endpoint_table()
{
    std::lock_guard<std::mutex> lock(g_shared_mutex);
    auto table = g_table.lock();
    if (table == nullptr) {
        table = std::make_shared<WebSocketHandlerFactory<CivetWebSocketHandlerImpl>>();
        g_table = table;
    }
    return table;
}

// Accepts 1 to 64 ASCII letters, digits, underscores, dots and hyphens. A slash is refused, so a
// name adds exactly one segment to the endpoint path.
bool valid_endpoint_name(const std::string &name)
{
    if (name.empty() || name.size() > 64) {
        return false;
    }
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '.' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// ---- Connection ----

namespace {

// The header of an unmasked frame with FIN set.
void append_header(std::string &out, int opcode, std::uint64_t size)
{
    out += static_cast<char>(0x80u | (static_cast<unsigned>(opcode) & 0x0fu));
    // The size picks the length form: 125 fits in the second byte, 126 to 65535 take the marker
    // 126 and two bytes, and larger sizes take the marker 127 and eight bytes, high byte first. A
    // payload of 300 bytes gives 126, 1, 44.
    if (size < 126) {
        out += static_cast<char>(size);
    } else if (size <= 0xffff) {
        out += static_cast<char>(126);
        out += static_cast<char>(size >> 8);
        out += static_cast<char>(size);
    } else {
        out += static_cast<char>(127);
        for (int i = 0; i < 8; ++i) {
            out += static_cast<char>(size >> (56 - 8 * i));
        }
    }
}

std::string close_payload(unsigned status)
{
    // The status goes out high byte first: 1000 becomes 0x03 0xE8.
    return std::string{static_cast<char>((status >> 8) & 0xff), static_cast<char>(status & 0xff)};
}

} // namespace

std::string encode_frames(const std::vector<SessionSender::Frame> &frames)
{
    std::size_t size = 0;
    for (const SessionSender::Frame &frame : frames) {
        // Ten bytes is the longest header, two plus an eight-byte length, so the reserved room
        // suffices for the whole batch.
        size += 10 + frame.payload.size();
    }
    std::string out;
    out.reserve(size);
    for (const SessionSender::Frame &frame : frames) {
        append_header(out, frame.opcode, frame.payload.size());
        out += frame.payload;
    }
    return out;
}

// The callback given to sender_ runs on whichever thread queues a frame. The eventfd is
// non-blocking, so that thread is not held up by the session when it writes to it.
CivetWebSocketConnection::CivetWebSocketConnection(const ServiceProperty *property, SessionStream &stream)
    : WebSocketConnection(property),
      stream_(stream),
      send_timeout_(static_cast<long long>(send_timeout(property) * 1000)),
      wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      sender_(send_queue_size(property), [this] {
          // A full counter already wakes the session.
          const std::uint64_t one = 1;
          [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof(one));
      })
{
}

CivetWebSocketConnection::~CivetWebSocketConnection()
{
    if (wake_fd_ >= 0) {
        ::close(wake_fd_);
    }
}

bool CivetWebSocketConnection::operator==(const WebSocketConnection &other) const { return &other == this; }

void CivetWebSocketConnection::send(const StringBuffer &buffer)
{
    // The text ends at the first null byte here, whereas send_text takes an explicit length.
    sender_.push(MG_WEBSOCKET_OPCODE_TEXT, std::string(buffer.c_str()));
}

void CivetWebSocketConnection::send_text(const char *text, std::size_t length)
{
    // The bytes are copied because a push passes a view into its message template, which is
    // overwritten with the next session's bind id.
    sender_.push(MG_WEBSOCKET_OPCODE_TEXT, std::string(text, length));
}

void CivetWebSocketConnection::send_close(unsigned status)
{
    sender_.push(MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, close_payload(status));
}

void CivetWebSocketConnection::send_frame(int opcode, std::string payload) { sender_.push(opcode, std::move(payload)); }

// Only queues the close frame; the session's thread writes it in flush. The state changes at once,
// so that handle_text reports the end of the reading when it returns.
void CivetWebSocketConnection::close()
{
    state = CLOSING;
    send_close(CLOSE_NORMAL);
}

// Sleeps until the socket is ready, another thread queues something or the time is up. Callers do
// not learn which it was: they flush and try the socket again.
void CivetWebSocketConnection::wait(short events, int timeout_ms)
{
    pollfd fds[2] = {{stream_.socket(), events, 0}, {wake_fd_, POLLIN, 0}};
    // Reading resets the counter, however many pushes it has added up. Left unread, it would make
    // each later poll return at once and the thread would spin.
    if (::poll(fds, 2, timeout_ms) > 0 && (fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(wake_fd_, &count, sizeof(count));
    }
}

// With output pending, the wait is cut to the time left until its deadline: 3000 ms left gives
// 250, 100 gives 100, and a passed deadline gives 0.
int CivetWebSocketConnection::wait_slice() const
{
    if (out_.empty()) {
        return POLL_SLICE_MS;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(out_deadline_ - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, POLL_SLICE_MS));
}

// Writes what the socket accepts now and keeps the rest in out_ for the next call. The queued
// frames are encoded as one batch, and a new batch starts only when the last is written
// completely. Returns when nothing is queued, when the socket has to be waited for or when the
// session has ended; only ending a failed session can block in here.
void CivetWebSocketConnection::flush()
{
    for (;;) {
        SessionSender::Failure failure;
        // Looked at before anything else in each round, so that a failure ends the session even
        // while a batch is only partly written.
        if (sender_.take_failure(failure)) {
            end_session(failure);
            return;
        }
        if (ended_) {
            return;
        }
        if (out_.empty()) {
            const std::vector<SessionSender::Frame> frames = sender_.take();
            if (frames.empty()) {
                return;
            }
            out_ = encode_frames(frames);
            out_done_ = 0;
            out_closing_ = frames.back().opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE;
            // The deadline covers the whole batch and is not moved by progress, so a client that
            // reads a few bytes now and then cannot hold the session for good.
            out_deadline_ = Clock::now() + send_timeout_;
        }
        while (out_done_ < out_.size()) {
            std::size_t done = 0;
            short wanted = POLLOUT;
            const SessionStream::Step step = stream_.write_now(out_.data() + out_done_, out_.size() - out_done_, done,
                                                               wanted);
            if (step == SessionStream::Step::PROGRESS) {
                out_done_ += done;
                continue;
            }
            if (step == SessionStream::Step::WAIT && Clock::now() < out_deadline_) {
                // write_now may ask for other events than POLLOUT, so they are kept for the next
                // poll.
                out_wanted_ = wanted;
                return;
            }
            // Reached when the stream has ended or the deadline has passed. Recording it in the
            // sender lets the check at the top of the outer loop end the session like any other
            // failure.
            sender_.write_failed();
            break;
        }
        if (out_done_ < out_.size()) {
            continue; // the failure ends the session
        }
        out_.clear();
        if (out_closing_) {
            // Nothing follows a close frame: the reading ends when the client closes in turn.
            stream_.finish_writing(CLOSE_LINGER);
            close_written_ = true;
            ended_ = true;
        }
    }
}

// Unlike flush, this waits until everything is written, and it is used only to end a session. The
// stream is tried before the clock is checked, so even a passed deadline allows one attempt. False
// means that an unknown part was written, so nothing may follow it.
bool CivetWebSocketConnection::write_all(const char *data, std::size_t size, Clock::time_point deadline)
{
    std::size_t written = 0;
    while (written < size) {
        std::size_t done = 0;
        short wanted = POLLOUT;
        const SessionStream::Step step = stream_.write_now(data + written, size - written, done, wanted);
        if (step == SessionStream::Step::PROGRESS) {
            written += done;
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (step == SessionStream::Step::ENDED || left <= 0) {
            return false;
        }
        pollfd p{stream_.socket(), wanted, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left, POLL_SLICE_MS)));
    }
    return true;
}

void CivetWebSocketConnection::end_session(const SessionSender::Failure &failure)
{
    ended_ = true;
    log_error("end_session",
              "Closing the websocket session with status " + std::to_string(failure.status) + ": " + failure.reason);
    // A batch being written is finished first (in its own time), so that the close frame follows
    // whole frames; after a failed write nothing more can be written.
    bool at_frame_boundary = failure.status != CLOSE_INTERNAL_ERROR;
    // With 3000 of 10000 bytes written, the remaining 7000 go first, because a close frame put in
    // between would be read as payload. They keep the deadline of their batch, while the close
    // frame below gets a fresh one.
    if (at_frame_boundary && out_done_ < out_.size()) {
        at_frame_boundary = write_all(out_.data() + out_done_, out_.size() - out_done_, out_deadline_);
    }
    // Dropped only after the remainder was written from it; an empty out_ also tells
    // finish_sending that nothing is left to wait for.
    out_.clear();
    const std::string close = encode_frames({{MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, close_payload(failure.status)}});
    if (at_frame_boundary && write_all(close.data(), close.size(), Clock::now() + send_timeout_)) {
        stream_.finish_writing(CLOSE_LINGER);
        close_written_ = true;
        return;
    }
    // A frame cut short leaves nothing the client could read after it.
    stream_.shutdown();
}

// Blocks until there is input and returns 0 once the stream has ended. Each round flushes first,
// so queued pushes go out while the client is silent; without that, samples would wait for the
// client's next message.
std::size_t CivetWebSocketConnection::read_some(char *buffer, std::size_t size)
{
    for (;;) {
        flush();
        std::size_t got = 0;
        short wanted = POLLIN;
        const SessionStream::Step step = stream_.read_now(buffer, size, got, wanted);
        if (step == SessionStream::Step::PROGRESS) {
            return got;
        }
        if (step == SessionStream::Step::ENDED) {
            return 0;
        }
        // The output events are added only while a batch is pending. Asking for POLLOUT with
        // nothing to write would return at once and keep the thread busy.
        wait(static_cast<short>(wanted | (out_.empty() ? 0 : out_wanted_)), wait_slice());
    }
}

// Runs after the reading has ended, so it waits for output events alone. It returns when all
// batches are written or the session has ended; the deadline of each batch keeps a client that no
// longer reads from holding it up.
void CivetWebSocketConnection::finish_sending()
{
    sender_.finish();
    for (;;) {
        flush();
        if (ended_ || out_.empty()) {
            return;
        }
        wait(out_wanted_, wait_slice());
    }
}

// ---- Endpoint ----

namespace {

// The session's reading, for the frame reader.
class SessionSource : public rodidave::websocket::ByteSource {
public:
    explicit SessionSource(CivetWebSocketConnection &session) : session_(session) {}
    // Sends the frame reader's input through the session, so that waiting for the rest of a
    // message also writes queued frames.
    std::size_t read_some(char *buffer, std::size_t size) override { return session_.read_some(buffer, size); }

private:
    CivetWebSocketConnection &session_;
};

} // namespace

// The handler and waitset_ get the same wait-set, so the removal at the end of serve reaches the
// bindings made through the handler.
CivetWebSocketHandlerImpl::CivetWebSocketHandlerImpl(const ServiceProperty *property,
                                                     std::shared_ptr<asyncreader::WebSocketAsyncWaitSet> waitset)
    : handler_(property, waitset), property_(property), waitset_(std::move(waitset))
{
}

CivetWebSocketHandlerImpl::~CivetWebSocketHandlerImpl() = default;

// Returns the HTTP status: the refusal's own, or 101 once the handshake answer was attempted, even
// if writing it failed. The checks come first, then the guards that undo the registration, then
// the reading loop and the orderly end.
int CivetWebSocketHandlerImpl::serve(mg_connection *connection, SessionSet &sessions)
{
    const auto refuse = [&](int status, const char *reason, const char *headers = "") {
        const std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + headers +
                                 "Content-Length: 0\r\nConnection: close\r\n\r\n";
        mg_write(connection, text.data(), text.size());
        return status;
    };
    // Browsers apply no same-origin rule to websockets: a page of another site is refused here,
    // before the handshake.
    const char *allowed = mg_get_option(mg_get_context(connection), "access_control_allow_origin");
    if (!rest::origin_admitted(mg_get_header(connection, "Origin"), mg_get_header(connection, "Host"),
                               allowed != nullptr ? allowed : "")) {
        log_error("handleConnection", "Cross-origin websocket session refused");
        return refuse(403, "Forbidden");
    }
    const std::string fault = rodidave::websocket::civetweb::upgrade_request_fault(connection);
    if (!fault.empty()) {
        log_error("handleConnection", "Websocket upgrade refused: " + fault);
        // A client of another protocol version is told the one served.
        const char *version = mg_get_header(connection, "Sec-WebSocket-Version");
        // A missing version header counts as another version too, so that client is also told
        // which one is served.
        const bool other_version = version == nullptr || std::strcmp(version, "13") != 0;
        return refuse(400, "Bad Request", other_version ? "Sec-WebSocket-Version: 13\r\n" : "");
    }
    std::unique_ptr<SessionStream> stream = SessionStream::of(connection);
    if (stream == nullptr) {
        log_error("handleConnection", "The socket of a websocket upgrade was not found");
        return refuse(500, "Internal Server Error");
    }
    if (!sessions.add(stream.get())) {
        // The guard below does not exist yet, so the stream has to be retired by hand.
        stream->retire();
        return refuse(503, "Service Unavailable");
    }
    // Locals are destroyed in reverse order: the session first, then trim, then this guard and
    // last the stream. The session therefore does not outlive the stream it refers to, and its
    // queue is already freed when the trim runs. Moving one of these declarations would break
    // that.
    struct Membership {
        SessionSet &sessions;
        SessionStream &stream;
        ~Membership()
        {
            stream.shutdown();
            sessions.remove(&stream);
            stream.retire();
        }
    } membership{sessions, *stream};
    // A session's queue may have held up to its limit (16 MiB by default) of frames copied by the
    // pushing thread; the allocator keeps those pages for itself once they are freed, so that a
    // service whose clients fell behind stayed hundreds of megabytes large with no session open.
    // Once the session and its queue are gone, the free pages go back to the system.
    struct Trim {
        ~Trim()
        {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
            // (A sanitizer's own heap holds the pages: glibc's trim has nothing of them, and under
            // the thread sanitizer glibc's never-used heap is set up by the first trim, unlocked,
            // so that two sessions ending at once crash in it.)
            malloc_trim(0);
#endif
        }
    } trim;

    CivetWebSocketConnection session(property_, *stream);
    if (!session.usable()) {
        log_error("handleConnection", "Websocket session refused: no descriptor left to wake its thread");
        return refuse(503, "Service Unavailable");
    }
    const auto timeout = std::chrono::milliseconds(static_cast<long long>(send_timeout(property_) * 1000));
    // Written straight to the stream instead of through the queue: no reader is bound to the
    // session yet, so there is no push to be ordered with.
    if (!stream->write_frame(rodidave::websocket::civetweb::handshake_answer(
                                 mg_get_header(connection, "Sec-WebSocket-Key")),
                             timeout, false)) {
        return 101;
    }
    log_debug("New connection\n");
    session.state = AWAITING_HELLO;
    session.content_type = CONTENT_TYPE_NONE;
    log_debug("WebSocket handshake has ended succesfully\n");

    // Whatever happens while reading, the session leaves every reader handler below.
    try {
        const std::size_t limit = property_ != nullptr ? property_->max_websocket_message_size()
                                                       : ServiceProperty::DEFAULT_MAX_WEBSOCKET_MESSAGE_SIZE;
        MessageReader reader(limit);
        SessionSource source(session);
        bool open = true;
        while (open && !session.sending_failed()) {
            Message message;
            const ReadResult result = reader.next(source, message);
            if (result == ReadResult::ENDED) {
                break;
            }
            // This refusal and the next only queue a close frame and leave the loop.
            // finish_sending writes the frame further down, and drain then awaits the client's
            // answer.
            if (result == ReadResult::TOO_BIG) {
                log_error("handleData", "Websocket message of " + std::to_string(reader.refused_length()) +
                                            " bytes exceeds the limit of " + std::to_string(limit) +
                                            " bytes; closing the session");
                session.state = CLOSING;
                session.send_close(CLOSE_TOO_BIG);
                break;
            }
            if (result == ReadResult::PROTOCOL_ERROR) {
                log_error("handleData", "Malformed or unmasked websocket frame; closing the session");
                session.state = CLOSING;
                session.send_close(CLOSE_PROTOCOL_ERROR);
                break;
            }
            switch (message.opcode) {
            case MG_WEBSOCKET_OPCODE_TEXT:
                open = handle_text(session, message.payload);
                break;
            case MG_WEBSOCKET_OPCODE_PING:
                // A pong carries the ping's own bytes; they can be moved because the message is
                // not used again.
                session.send_frame(MG_WEBSOCKET_OPCODE_PONG, std::move(message.payload));
                break;
            case MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE: {
                unsigned status = CLOSE_NORMAL;
                // The status is two bytes, high byte first: 0x03 0xE9 is 1001. The casts keep a
                // byte such as 0xE9 from turning negative where char is signed. A shorter payload
                // has no status and is answered with 1000.
                if (message.payload.size() >= 2) {
                    status = (static_cast<unsigned char>(message.payload[0]) << 8) |
                             static_cast<unsigned char>(message.payload[1]);
                }
                // The peer's status is echoed, unless it is one no endpoint may send.
                if (status < 1000 || status > 4999 || (status >= 1004 && status <= 1006) || status == 1015) {
                    // A received 1005, for example, is answered with 1000.
                    status = CLOSE_NORMAL;
                }
                session.state = CLOSING;
                session.send_close(status);
                open = false;
                break;
            }
            default:
                break; // binary messages and pongs carry nothing for the service
            }
        }
    } catch (const std::exception &e) {
        log_error("handleData", e.what());
    } catch (...) {
        log_error("handleData", "Unexpected exception. The connection will be closed.");
    }

    if (session.state != CLOSING) {
        log_debug("Connection closed\n");
    }
    // Every close, the service's own included, takes the session out of every reader handler
    // before the object goes: no push refers to it afterwards.
    try {
        waitset_->remove_connection(&session);
    } catch (const Exception &e) {
        log_error(e.origin(), e.what());
    } catch (...) {
        log_error("handleClose", "Unknown exception");
    }
    session.state = CLOSING;
    // What is still queued (an answer, a close frame) goes out before the connection closes;
    // after a close frame, what the client still sends is read until it closes (2 s at most).
    session.finish_sending();
    // Without a close frame written, there is no answer from the client to wait for.
    if (session.close_written()) {
        stream->drain();
    }
    return 101;
}

// Returns whether the reading goes on. A failed handshake is answered and closes the session; a
// RequestException or another Exception is answered and leaves it open, unless the handler has set
// CLOSING itself. Anything else sends a last notice and closes.
bool CivetWebSocketHandlerImpl::handle_text(CivetWebSocketConnection &session, const std::string &payload)
{
    if (session.sending_failed()) {
        // The service is ending the session: nothing more of it is handled.
        session.state = CLOSING;
        return false;
    }
    try {
        // The text is cut at the first null byte, since the buffer holds a C string: 7 bytes with
        // a null at index 5 are handled as the first 5. This stands inside the outer try because
        // the buffer may fail to allocate.
        const StringBuffer text(std::string(payload.data(), strnlen(payload.data(), payload.size())));
        try {
            handler_.handle_data(session, text);
        } catch (const HandshakeException &e) {
            log_error(e.origin(), e.what());
            session.send_text(std::string("HELLO FAIL:") + e.what());
            session.close();
        } catch (const RequestException &e) {
            std::string answer;
            session.create_request_error(answer, e);
            session.send_text(answer);
        } catch (const Exception &e) {
            log_error(e.origin(), e.what());
            session.send_error(e);
        }
    } catch (...) {
        try {
            session.send_text("Unexpected exception. The connection will be closed.: handleData");
            log_error("handleData", "Unexpected exception. The connection will be closed.");
            session.close();
        } catch (...) {
        }
        // Set outside the inner try, so that the reading ends even when the notice or the close
        // frame could not be queued.
        session.state = CLOSING;
    }
    return session.state != CLOSING && !session.sending_failed();
}

} // namespace qel::tamsel::websocket::civetweb

namespace qel::tamsel::rest {

namespace {
constexpr const char *ENDPOINT_PREFIX = "/dds/websocket/";
}

// Creates the endpoints named in the body. All names are checked, then the limit, and only then is
// anything registered, so a request refused with 422 changes nothing. Success is answered with
// 204.
void RestWebSocket<websocket::civetweb::CivetWebSocketHandlerImpl>::create_operation(WebServer &server,
                                                                                      Connection &connection,
                                                                                      const EntityName &,
                                                                                      const StringBuffer &body)
{
    using websocket::civetweb::CivetWebSocketHandlerImpl;
    using websocket::civetweb::shared_waitset;
    using websocket::civetweb::valid_endpoint_name;
    const auto log_error = [](const char *origin, const std::string &text) {
        TAMSEL_LOG_ERROR_IN(origin, &log::ANY_s, websocket::log_line(text).c_str());
    };
    constexpr const char *function = "qel::tamsel::rest::RestWebSocket::create_operation";
    const auto answer = [&](std::uint16_t status, ReturnCode_t code) {
        Response response;
        response.status = status;
        response.reason = ReturnCode::STR_VALUE[code];
        response.content_type = "application/dds-web+xml";
        connection.send_http_response(response);
    };
    // A body that is not JSON is read as XML.
    const bool json =
        media_format(connection.get_http_request().get_header("Content-Type")) == MediaFormat::JSON;
    // Endpoints can be registered only with a civetweb server; the cast gives null for another
    // kind, which is answered with 500.
    auto *civet = dynamic_cast<rest::civetweb::CivetWebServer *>(&server);
    if (table_ == nullptr || civet == nullptr) {
        answer(500, DDS_ERROR);
        return;
    }
    std::vector<std::string> names;
    try {
        names = websocket::array_values(json, body.c_str());
        for (const std::string &name : names) {
            if (!valid_endpoint_name(name)) {
                throw Exception(INVALID_INPUT, "Invalid websocket endpoint name '" + name + "'", function);
            }
        }
    } catch (const Exception &e) {
        log_error(e.origin(), e.what());
        answer(422, INVALID_INPUT);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(table_->mutex);
        // A set, so that a new name given twice counts once: with 9 endpoints, a limit of 10 and
        // the same new name twice, the sum is 10 and passes. Names that already exist add nothing.
        std::set<std::string> added;
        for (const std::string &name : names) {
            const std::string path = ENDPOINT_PREFIX + name;
            if (table_->handlers.find(path) == table_->handlers.end()) {
                added.insert(path);
            }
        }
        // Checked under the same lock as the insertions below, so that two requests at once cannot
        // both take the last free place.
        if (table_->handlers.size() + added.size() > property_->max_websocket_endpoints()) {
            log_error(function, "Websocket endpoint limit of " + std::to_string(property_->max_websocket_endpoints()) +
                                    " reached");
            answer(422, INVALID_INPUT);
            return;
        }
        for (const std::string &name : names) {
            const std::string path = ENDPOINT_PREFIX + name;
            auto found = table_->handlers.find(path);
            if (found == table_->handlers.end()) {
                // shared_waitset takes g_shared_mutex while the table's mutex is held. Code
                // holding g_shared_mutex must therefore not lock the table, or the two could block
                // each other.
                auto handler = std::make_shared<CivetWebSocketHandlerImpl>(property_, shared_waitset());
                found = table_->handlers.emplace(path, std::move(handler)).first;
            }
            // An endpoint that already exists is registered again, so repeating a request
            // succeeds. The server gets a bare pointer while the table owns the handler, so the
            // entry has to stay as long as the server may use the path.
            civet->add_websocket_handler(path, found->second.get());
        }
    }
    answer(204, OK_NO_CONTENT);
}

} // namespace qel::tamsel::rest
