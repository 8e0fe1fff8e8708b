/*
 * Holds the outgoing frames of one session between the threads that push them and the one thread
 * that takes and writes them. One mutex guards the queue, its byte count and the flags. A failure
 * empties the queue for good, because push refuses from then on, while finish() closes only the
 * intake and lets take() drain what is left.
 */
#include "websocket_api/SessionSender.hpp"

#include <utility>

namespace qel::tamsel::websocket {

namespace {
constexpr int OPCODE_CLOSE = 8;
}

SessionSender::SessionSender(std::size_t max_queued_bytes, Wake wake)
    : max_queued_bytes_(max_queued_bytes), wake_(std::move(wake))
{
}

bool SessionSender::push(int opcode, std::string payload)
{
    bool taken = false;
    // Frames already waiting are taken with this one: the session's thread was woken for them.
    bool wake = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failure_.status != 0 || finishing_ || closing_) {
            return false;
        }
        const bool close = opcode == OPCODE_CLOSE;
        // The bytes already waiting are compared, not the new frame's: with a limit of 100 and 99
        // waiting, a 50-byte frame is taken, and the next one fails the session at 149.
        if (!close && !queue_.empty() && queued_bytes_ >= max_queued_bytes_) {
            fail_locked(CLOSE_POLICY_VIOLATION, "the client does not read its frames: " +
                                                    std::to_string(queued_bytes_) +
                                                    " bytes wait to be sent, the limit is " +
                                                    std::to_string(max_queued_bytes_) + " bytes");
        } else {
            wake = queue_.empty();
            closing_ = close;
            queued_bytes_ += payload.size();
            queue_.push_back(Frame{opcode, std::move(payload)});
            taken = true;
        }
    }
    // The lock is released by now, so a wake that calls back into the sender does not block on the
    // mutex.
    if (wake && wake_) {
        wake_();
    }
    return taken;
}

std::vector<SessionSender::Frame> SessionSender::take()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Frame> batch;
    std::size_t bytes = 0;
    // Payloads of 200 KiB and 100 KiB go out in two calls, since 300 exceeds the 256 KiB of a
    // batch.
    while (!queue_.empty() && (batch.empty() || bytes + queue_.front().payload.size() <= BATCH_BYTES)) {
        bytes += queue_.front().payload.size();
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
    queued_bytes_ -= bytes;
    return batch;
}

void SessionSender::write_failed()
{
    std::lock_guard<std::mutex> lock(mutex_);
    fail_locked(CLOSE_INTERNAL_ERROR, "a write to the client failed or did not end in time");
}

bool SessionSender::take_failure(Failure &failure)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_.status == 0 || failure_taken_) {
        return false;
    }
    failure_taken_ = true;
    // failure_ is copied and kept, so failed() stays true and push goes on refusing.
    failure = failure_;
    return true;
}

void SessionSender::fail_locked(unsigned status, std::string reason)
{
    if (failure_.status == 0) {
        failure_.status = status;
        failure_.reason = std::move(reason);
    }
    queue_.clear();
    queued_bytes_ = 0;
}

void SessionSender::finish()
{
    std::lock_guard<std::mutex> lock(mutex_);
    finishing_ = true;
}

bool SessionSender::failed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_.status != 0;
}

std::size_t SessionSender::queued_bytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return queued_bytes_;
}

} // namespace qel::tamsel::websocket
