// The frames one websocket session still has to write, and the thread that writes them. Whoever
// sends to a session (the session's own thread answering its messages, the wait-set threads
// pushing samples) only queues a frame and goes on: a client that reads slowly or not at all holds
// up its own session and nothing else. The queue is bounded in bytes; a session whose queue
// overflows, or whose write fails or times out, is ended.
#ifndef QEL_TAMSEL_SESSION_SENDER_HPP
#define QEL_TAMSEL_SESSION_SENDER_HPP

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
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
    // Writes the frames, in order, as one write where it can; false when the write failed or did
    // not end in time.
    using Writer = std::function<bool(const std::vector<Frame> &frames)>;
    // Ends the session, called once on the sender's thread after the queue was dropped. The
    // stream is at a frame boundary unless a write failed part way, so a close frame may follow.
    using Closer = std::function<void(unsigned status, const std::string &reason, bool at_frame_boundary)>;

    // `max_queued_bytes`: how many payload bytes may wait behind the frame being written before
    // the session counts as not reading; a frame is taken, whatever its size, while fewer wait.
    SessionSender(std::size_t max_queued_bytes, Writer writer, Closer closer);
    // finish()
    ~SessionSender();
    SessionSender(const SessionSender &) = delete;
    SessionSender &operator=(const SessionSender &) = delete;

    // Queues a frame (the thread starts with the first one). False when the frame is not taken:
    // the session failed or is finishing, or `max_queued_bytes` already wait, which fails the
    // session with CLOSE_POLICY_VIOLATION and drops what was queued. A close frame is always
    // taken; once one is queued, no other frame is. Memory of a session: the limit, one frame
    // beyond it and the frame being written.
    bool push(int opcode, std::string payload);
    // Takes no more frames, lets the thread write what is queued (nothing after a failure) and
    // waits for it to end.
    void finish();

    bool failed() const;
    std::size_t queued_bytes() const;

    // The most payload bytes handed to one write: the frames waiting go out together up to it
    // (a client that fell behind gets fewer, larger writes), a larger frame alone.
    static constexpr std::size_t BATCH_BYTES = 256 * 1024;

private:
    void run();
    // Drops the queue and records the failure (the first one counts). The caller holds mutex_.
    void fail_locked(unsigned status, std::string reason);

    const std::size_t max_queued_bytes_;
    Writer writer_;
    Closer closer_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Frame> queue_;
    std::size_t queued_bytes_ = 0;
    bool closing_ = false;   // a close frame is queued
    bool finishing_ = false; // finish() was called
    unsigned fail_status_ = 0;
    std::string fail_reason_;
    bool fail_reported_ = false;
    bool at_frame_boundary_ = true;
    std::thread thread_;
};

} // namespace qel::tamsel::websocket

#endif
