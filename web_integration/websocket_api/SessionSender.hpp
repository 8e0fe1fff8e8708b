// The frames one websocket session still has to write. Whoever sends to a session (the session's
// own thread answering its messages, the wait-set threads pushing samples) only queues a frame and
// goes on; the session's own thread, the web server's thread that serves it, takes the frames and
// writes them between its reads, so that a session holds that one thread and no other, and a
// client that reads slowly or not at all holds up its own session and nothing else. The queue is
// bounded in bytes; a session whose queue overflows, or whose write fails or times out, is ended.
#ifndef QEL_TAMSEL_SESSION_SENDER_HPP
#define QEL_TAMSEL_SESSION_SENDER_HPP

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "utils/Export.hpp"

namespace qel::tamsel::websocket {

// Close statuses of a session the service ends because of its sending.
constexpr unsigned CLOSE_POLICY_VIOLATION = 1008; // the client does not read what it is sent
constexpr unsigned CLOSE_INTERNAL_ERROR = 1011;   // a write failed or timed out

class TAMSEL_API SessionSender {
public:
    struct Frame {
        int opcode;
        std::string payload;
    };
    // Tells the session's thread to look at the queue again: called, outside the sender's lock,
    // after a frame was queued while none waited (the thread takes those queued after it with it)
    // and after the session failed.
    using Wake = std::function<void()>;
    // Why the session is ended: its close status and the reason logged.
    struct Failure {
        unsigned status = 0;
        std::string reason;
    };

    // `max_queued_bytes`: how many payload bytes may wait behind the frames being written before
    // the session counts as not reading; a frame is taken, whatever its size, while fewer wait.
    SessionSender(std::size_t max_queued_bytes, Wake wake);
    SessionSender(const SessionSender &) = delete;
    SessionSender &operator=(const SessionSender &) = delete;

    // Queues a frame. False when the frame is not taken: the session failed or is finishing, or
    // `max_queued_bytes` already wait, which fails the session with CLOSE_POLICY_VIOLATION and
    // drops what was queued. A close frame is always taken; once one is queued, no other frame is.
    // Memory of a session: the limit, one frame beyond it and the frames being written.
    bool push(int opcode, std::string payload);

    // The session's thread: the frames to write next, in order, up to BATCH_BYTES of payload
    // together (a larger frame alone); none after a failure.
    std::vector<Frame> take();
    // The session's thread: the frames taken last could not be written whole in time.
    void write_failed();
    // The session's thread: the failure to end the session with, once (false afterwards, and
    // while the session has not failed).
    bool take_failure(Failure &failure);
    // Takes no more frames; those queued may still be taken.
    void finish();

    bool failed() const;
    std::size_t queued_bytes() const;

    // The most payload bytes handed to one write: the frames waiting go out together up to it
    // (a client that fell behind gets fewer, larger writes), a larger frame alone.
    static constexpr std::size_t BATCH_BYTES = 256 * 1024;

private:
    // Drops the queue and records the failure (the first one counts). The caller holds mutex_.
    void fail_locked(unsigned status, std::string reason);

    const std::size_t max_queued_bytes_;
    Wake wake_;
    mutable std::mutex mutex_;
    std::deque<Frame> queue_;
    std::size_t queued_bytes_ = 0;
    bool closing_ = false;   // a close frame is queued
    bool finishing_ = false; // finish() was called
    Failure failure_;
    bool failure_taken_ = false;
};

} // namespace qel::tamsel::websocket

#endif
