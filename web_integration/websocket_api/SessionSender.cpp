#include "websocket_api/SessionSender.hpp"

#include <utility>

namespace qel::tamsel::websocket {

namespace {
constexpr int OPCODE_CLOSE = 8;
}

SessionSender::SessionSender(std::size_t max_queued_bytes, Writer writer, Closer closer)
    : max_queued_bytes_(max_queued_bytes), writer_(std::move(writer)), closer_(std::move(closer))
{
}

SessionSender::~SessionSender() { finish(); }

bool SessionSender::push(int opcode, std::string payload)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (fail_status_ != 0 || finishing_ || closing_) {
        return false;
    }
    const bool close = opcode == OPCODE_CLOSE;
    if (!close && !queue_.empty() && queued_bytes_ >= max_queued_bytes_) {
        fail_locked(CLOSE_POLICY_VIOLATION, "the client does not read its frames: " +
                                                std::to_string(queued_bytes_) + " bytes wait to be sent, the limit is " +
                                                std::to_string(max_queued_bytes_) + " bytes");
        changed_.notify_all();
        return false;
    }
    closing_ = close;
    queued_bytes_ += payload.size();
    queue_.push_back(Frame{opcode, std::move(payload)});
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { run(); });
    }
    changed_.notify_all();
    return true;
}

void SessionSender::fail_locked(unsigned status, std::string reason)
{
    if (fail_status_ == 0) {
        fail_status_ = status;
        fail_reason_ = std::move(reason);
    }
    queue_.clear();
    queued_bytes_ = 0;
}

void SessionSender::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !queue_.empty() || finishing_ || (fail_status_ != 0 && !fail_reported_); });
        if (fail_status_ != 0) {
            if (!fail_reported_) {
                fail_reported_ = true;
                const unsigned status = fail_status_;
                const std::string reason = fail_reason_;
                const bool boundary = at_frame_boundary_;
                lock.unlock();
                closer_(status, reason, boundary);
                lock.lock();
            }
            if (finishing_) {
                return;
            }
            continue;
        }
        if (queue_.empty()) {
            return; // finishing, all written
        }
        std::vector<Frame> batch;
        std::size_t bytes = 0;
        while (!queue_.empty() && (batch.empty() || bytes + queue_.front().payload.size() <= BATCH_BYTES)) {
            bytes += queue_.front().payload.size();
            batch.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        queued_bytes_ -= bytes;
        lock.unlock();
        const bool written = writer_(batch);
        batch.clear();
        lock.lock();
        if (!written) {
            at_frame_boundary_ = false;
            fail_locked(CLOSE_INTERNAL_ERROR, "a write to the client failed or did not end in time");
        }
    }
}

void SessionSender::finish()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finishing_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

bool SessionSender::failed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return fail_status_ != 0;
}

std::size_t SessionSender::queued_bytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return queued_bytes_;
}

} // namespace qel::tamsel::websocket
