// The queue of one websocket session: frames are taken in order and in batches by the session's own
// thread, a frame queued while none waits wakes that thread, a queue that overflows or a write that fails ends the
// session with the right status once, and whoever queues a frame never waits for the client.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "websocket_api/SessionSender.hpp"

namespace {

using qel::tamsel::websocket::CLOSE_INTERNAL_ERROR;
using qel::tamsel::websocket::CLOSE_POLICY_VIOLATION;
using qel::tamsel::websocket::SessionSender;

constexpr int TEXT = 1;
constexpr int CLOSE = 8;

struct Woken {
    std::atomic<int> count{0};
    SessionSender::Wake wake()
    {
        return [this] { ++count; };
    }
};

std::vector<std::string> payloads(const std::vector<SessionSender::Frame> &frames)
{
    std::vector<std::string> out;
    for (const auto &frame : frames) {
        out.push_back(frame.payload);
    }
    return out;
}

TEST(SessionSender, FramesAreTakenInOrderInBatchesAndNothingAfterAClose)
{
    Woken woken;
    SessionSender sender(1 << 20, woken.wake());
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(sender.push(TEXT, "m" + std::to_string(i)));
    }
    // The first frame wakes the session's thread, which takes the others with it.
    EXPECT_EQ(woken.count, 1);
    EXPECT_TRUE(sender.push(CLOSE, std::string("\x03\xe8", 2)));
    // Nothing is taken after a close frame.
    EXPECT_FALSE(sender.push(TEXT, "late"));
    const auto batch = sender.take();
    ASSERT_EQ(batch.size(), 6u);
    EXPECT_EQ(payloads(batch), (std::vector<std::string>{"m0", "m1", "m2", "m3", "m4", std::string("\x03\xe8", 2)}));
    EXPECT_EQ(batch.back().opcode, CLOSE);
    EXPECT_TRUE(sender.take().empty());
    EXPECT_EQ(sender.queued_bytes(), 0u);
    EXPECT_FALSE(sender.failed());
    // Once the queue was taken, the next frame wakes the thread again.
    SessionSender again(1 << 20, woken.wake());
    woken.count = 0;
    ASSERT_TRUE(again.push(TEXT, "a"));
    ASSERT_EQ(again.take().size(), 1u);
    ASSERT_TRUE(again.push(TEXT, "b"));
    EXPECT_EQ(woken.count, 2);

    // A batch holds up to BATCH_BYTES of payload; a larger frame goes alone.
    SessionSender big(1 << 30, woken.wake());
    const std::string half(SessionSender::BATCH_BYTES / 2, 'h');
    const std::string huge(SessionSender::BATCH_BYTES * 2, 'H');
    for (const std::string *p : {&half, &half, &half, &huge, &half}) {
        ASSERT_TRUE(big.push(TEXT, *p));
    }
    std::vector<std::size_t> sizes;
    for (auto taken = big.take(); !taken.empty(); taken = big.take()) {
        sizes.push_back(taken.size());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 1, 1, 1}));
}

// A client that reads nothing: the queue fills; a frame that comes when the limit is reached ends
// the session with 1008, the queue is dropped at once and the session's thread is woken to end
// it. The one pushing never waits.
TEST(SessionSender, AFullQueueEndsTheSessionOnce)
{
    Woken woken;
    SessionSender sender(100, woken.wake());
    ASSERT_TRUE(sender.push(TEXT, std::string(30, 'a')));
    ASSERT_EQ(sender.take().size(), 1u); // being written
    EXPECT_TRUE(sender.push(TEXT, std::string(60, 'b')));
    EXPECT_TRUE(sender.push(TEXT, std::string(70, 'c'))); // 60 wait: taken, whatever its size
    EXPECT_EQ(sender.queued_bytes(), 130u);
    SessionSender::Failure failure;
    EXPECT_FALSE(sender.take_failure(failure));
    const int before = woken.count;
    EXPECT_FALSE(sender.push(TEXT, "d"));
    EXPECT_EQ(woken.count, before + 1);
    EXPECT_TRUE(sender.failed());
    EXPECT_EQ(sender.queued_bytes(), 0u);
    EXPECT_TRUE(sender.take().empty());
    EXPECT_FALSE(sender.push(TEXT, "e"));
    EXPECT_FALSE(sender.push(CLOSE, std::string("\x03\xe8", 2)));
    ASSERT_TRUE(sender.take_failure(failure));
    EXPECT_EQ(failure.status, CLOSE_POLICY_VIOLATION);
    EXPECT_NE(failure.reason.find("130 bytes wait to be sent, the limit is 100 bytes"), std::string::npos)
        << failure.reason;
    EXPECT_FALSE(sender.take_failure(failure)) << "the failure is reported once";

    // A frame larger than the whole queue is taken while nothing waits.
    SessionSender small(10, woken.wake());
    EXPECT_TRUE(small.push(TEXT, std::string(1000, 'x')));
    ASSERT_EQ(small.take().size(), 1u);
    EXPECT_TRUE(small.push(TEXT, std::string(1000, 'y')));
    EXPECT_FALSE(small.failed());
}

TEST(SessionSender, AFailedWriteEndsTheSessionAndDropsTheRest)
{
    Woken woken;
    SessionSender sender(1000, woken.wake());
    ASSERT_TRUE(sender.push(TEXT, "first"));
    ASSERT_EQ(sender.take().size(), 1u);
    ASSERT_TRUE(sender.push(TEXT, "second"));
    sender.write_failed();
    EXPECT_TRUE(sender.failed());
    EXPECT_TRUE(sender.take().empty());
    EXPECT_FALSE(sender.push(TEXT, "third"));
    SessionSender::Failure failure;
    ASSERT_TRUE(sender.take_failure(failure));
    EXPECT_EQ(failure.status, CLOSE_INTERNAL_ERROR);
    // A later overflow does not replace the first failure.
    sender.write_failed();
    EXPECT_FALSE(sender.take_failure(failure));
}

// Once finishing, frames queued before are still taken and no new one is.
TEST(SessionSender, FinishTakesNoMoreFrames)
{
    Woken woken;
    SessionSender sender(10, woken.wake());
    ASSERT_TRUE(sender.push(TEXT, "queued"));
    sender.finish();
    sender.finish();
    EXPECT_FALSE(sender.push(TEXT, "x"));
    EXPECT_EQ(payloads(sender.take()), std::vector<std::string>{"queued"});
    EXPECT_TRUE(sender.take().empty());
}

} // namespace
