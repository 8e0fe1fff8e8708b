// The sender of one websocket session: frames are written in order by its own thread, a queue that
// overflows or a write that fails ends the session with the right status, and whoever queues a
// frame never waits for the client.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"
#include "websocket_api/SessionSender.hpp"

namespace {

using qel::tamsel::websocket::CLOSE_INTERNAL_ERROR;
using qel::tamsel::websocket::CLOSE_POLICY_VIOLATION;
using qel::tamsel::websocket::SessionSender;

constexpr int TEXT = 1;
constexpr int CLOSE = 8;

// A client as the sender sees it: records what was written; while held, a write waits (a client
// that does not read); a write may be made to fail.
class FakeClient {
public:
    bool write(const std::vector<SessionSender::Frame> &frames)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++writes_started_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
        if (fail_next_) {
            fail_next_ = false;
            return false;
        }
        for (const auto &frame : frames) {
            frames_.emplace_back(frame.opcode, frame.payload);
        }
        batches_.push_back(frames.size());
        changed_.notify_all();
        return true;
    }
    void close(unsigned status, const std::string &reason, bool at_frame_boundary)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closes_.push_back({status, reason, at_frame_boundary});
        changed_.notify_all();
    }
    void hold(bool held)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = held;
        changed_.notify_all();
    }
    void fail_next()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fail_next_ = true;
    }
    // Waits (60 s at most) until so many writes began, frames were written, closes were made.
    bool wait_writes_started(int count)
    {
        return wait([&] { return writes_started_ >= count; });
    }
    bool wait_frames(std::size_t count)
    {
        return wait([&] { return frames_.size() >= count; });
    }
    bool wait_closed()
    {
        return wait([&] { return !closes_.empty(); });
    }
    std::vector<std::pair<int, std::string>> frames()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    struct Close {
        unsigned status;
        std::string reason;
        bool at_frame_boundary;
    };
    std::vector<Close> closes()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return closes_;
    }
    SessionSender::Writer writer()
    {
        return [this](const std::vector<SessionSender::Frame> &frames) { return write(frames); };
    }
    SessionSender::Closer closer()
    {
        return [this](unsigned status, const std::string &reason, bool boundary) { close(status, reason, boundary); };
    }

private:
    bool wait(const std::function<bool()> &done)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), done);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool fail_next_ = false;
    int writes_started_ = 0;
    std::vector<std::pair<int, std::string>> frames_;
    std::vector<Close> closes_;

public:
    // The number of frames of each write.
    std::vector<std::size_t> batches()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return batches_;
    }

private:
    std::vector<std::size_t> batches_;
};

TEST(SessionSender, WritesFramesInOrderAndTheQueuedOnesBeforeFinishing)
{
    FakeClient client;
    client.hold(true);
    SessionSender sender(1000, client.writer(), client.closer());
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(sender.push(TEXT, "m" + std::to_string(i)));
    }
    EXPECT_TRUE(sender.push(CLOSE, std::string("\x03\xe8", 2)));
    // Nothing is taken after a close frame.
    EXPECT_FALSE(sender.push(TEXT, "late"));
    client.hold(false);
    sender.finish();
    const auto frames = client.frames();
    ASSERT_EQ(frames.size(), 6u);
    // What waited while a write was held goes out together: fewer writes than frames.
    EXPECT_LT(client.batches().size(), frames.size());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(frames[static_cast<std::size_t>(i)], std::make_pair(TEXT, "m" + std::to_string(i)));
    }
    EXPECT_EQ(frames[5].first, CLOSE);
    EXPECT_TRUE(client.closes().empty());
    EXPECT_FALSE(sender.failed());
    EXPECT_FALSE(sender.push(TEXT, "after the end"));
}

// A client that reads nothing: the queue fills while its write waits; a frame that comes when the
// limit is reached ends the session with 1008 and the queue is dropped at once. The one pushing
// never waits.
TEST(SessionSender, AFullQueueEndsTheSessionWithoutWaitingForTheClient)
{
    FakeClient client;
    client.hold(true);
    SessionSender sender(100, client.writer(), client.closer());
    ASSERT_TRUE(sender.push(TEXT, std::string(30, 'a'))); // taken by the waiting write
    ASSERT_TRUE(client.wait_writes_started(1));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(sender.push(TEXT, std::string(60, 'b')));
    EXPECT_TRUE(sender.push(TEXT, std::string(70, 'c'))); // 60 wait: taken, whatever its size
    EXPECT_EQ(sender.queued_bytes(), 130u);
    EXPECT_FALSE(sender.push(TEXT, "d"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(sender.failed());
    EXPECT_EQ(sender.queued_bytes(), 0u);
    EXPECT_FALSE(sender.push(TEXT, "e"));
    // The session ends once the write in progress is over, at a frame boundary.
    client.hold(false);
    ASSERT_TRUE(client.wait_closed());
    sender.finish();
    const auto closes = client.closes();
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].status, CLOSE_POLICY_VIOLATION);
    EXPECT_TRUE(closes[0].at_frame_boundary);
    EXPECT_NE(closes[0].reason.find("130 bytes wait to be sent, the limit is 100 bytes"), std::string::npos)
        << closes[0].reason;
    EXPECT_EQ(client.frames().size(), 1u);
}

TEST(SessionSender, AFailedWriteEndsTheSessionAndDropsTheRest)
{
    FakeClient client;
    client.hold(true);
    SessionSender sender(1000, client.writer(), client.closer());
    client.fail_next();
    ASSERT_TRUE(sender.push(TEXT, "first"));
    ASSERT_TRUE(sender.push(TEXT, "second"));
    client.hold(false);
    ASSERT_TRUE(client.wait_closed());
    EXPECT_TRUE(sender.failed());
    EXPECT_FALSE(sender.push(TEXT, "third"));
    sender.finish();
    const auto closes = client.closes();
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].status, CLOSE_INTERNAL_ERROR);
    EXPECT_FALSE(closes[0].at_frame_boundary); // a frame may have been cut: no close frame after it
    EXPECT_TRUE(client.frames().empty());
}

TEST(SessionSender, AFrameLargerThanTheQueueIsTakenWhenNothingWaits)
{
    FakeClient client;
    SessionSender sender(10, client.writer(), client.closer());
    EXPECT_TRUE(sender.push(TEXT, std::string(1000, 'x')));
    ASSERT_TRUE(client.wait_frames(1));
    EXPECT_TRUE(sender.push(TEXT, std::string(1000, 'y')));
    sender.finish();
    EXPECT_EQ(client.frames().size(), 2u);
    EXPECT_FALSE(sender.failed());
}

// A session that never sent anything has no thread to stop; finishing twice is harmless.
TEST(SessionSender, FinishWithoutFramesAndTwice)
{
    FakeClient client;
    SessionSender sender(10, client.writer(), client.closer());
    sender.finish();
    sender.finish();
    EXPECT_FALSE(sender.push(TEXT, "x"));
    EXPECT_TRUE(client.frames().empty());
}

} // namespace
