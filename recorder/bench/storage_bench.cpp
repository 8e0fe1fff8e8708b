// The replay clock's recorded-time reading against a plain reading of the same clock, and the
// storage forwarders' store and read paths with their heap allocations counted.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "qel/recording/storage/ReplayTimer.hpp"
#include "qel/recording/storage/StorageForwarder.hpp"
#include "testsupport/counting_new.hpp"
#include "vesk/core/clock.h"
#include "vesk/core/ntp_time.h"

namespace storage = qel::recording::storage;

namespace {

// Baseline for BM_RecordedTimeReading: each iteration reads the clock through its function
// pointer, converts the NTP time to seconds and nanoseconds, and folds them into one 64-bit count,
// so 2 s and 5 ns become 2000000005.
void BM_PlainHighResolutionClockRead(benchmark::State &state)
{
    QELClock *clock = QELHighResolutionClock_new();
    for (auto _ : state) {
        QELNtpTime ntp{};
        clock->getTime(clock, &ntp);
        DDS_Duration_t d{};
        DDS_Duration_from_ntp_time(&d, &ntp);
        // The seconds are widened before the product, since 3 x 1000000000 no longer fits 32 bits;
        // DoNotOptimize keeps the compiler from dropping the unused result.
        benchmark::DoNotOptimize(static_cast<int64_t>(d.sec) * 1000000000 + d.nanosec);
    }
    QELHighResolutionClock_delete(clock);
}
BENCHMARK(BM_PlainHighResolutionClockRead);

// Factory, debug mode, timer and WORKING state are all set up before the loop, so the timing
// covers nothing but the reading. The debug entry at 500000000000 lies halfway between the 0 and
// 1000000000000 given to the factory.
void BM_RecordedTimeReading(benchmark::State &state)
{
    storage::ReplayTimerFactory factory(qel::recording::REPLAY, 1.0, false, 0, 1000000000000LL);
    factory.start();
    factory.enable_debug_mode({{500000000000LL, "b"}});
    auto timer = factory.create_timer();
    timer->state(storage::ReplayTimerState::WORKING);
    for (auto _ : state) {
        benchmark::DoNotOptimize(timer->current_recorded_timestamp());
    }
}
BENCHMARK(BM_RecordedTimeReading);

// Discards what it is given and touches only the vector's data pointer, so the measured cost is
// that of the forwarder in front of it.
struct NullStreamWriter : storage::StorageStreamWriter {
    void store(const std::vector<void *> &samples, const std::vector<void *> &) override
    {
        benchmark::DoNotOptimize(samples.data());
    }
};
struct NullWriter : storage::StorageWriter {
    storage::StorageStreamWriter *create_stream_writer(const qel::routing::StreamInfo &,
                                                       const storage::PropertyMap &) override
    {
        return new NullStreamWriter();
    }
    void delete_stream_writer(storage::StorageStreamWriter *w) override { delete w; }
};
// Lends pointers into its own array, so a read allocates no samples and the pointers stay valid as
// long as the reader lives. It appends to both vectors and never clears them.
struct PoolStreamReader : storage::StorageStreamReader {
    void read(std::vector<void *> &samples, std::vector<void *> &infos, const storage::SelectorState &) override
    {
        for (int i = 0; i < 32; ++i) {
            samples.push_back(&pool[i]);
            // The info slot repeats the sample's address; the benchmark passes these pointers
            // around and never looks behind them.
            infos.push_back(&pool[i]);
        }
    }
    void return_loan(std::vector<void *> &, std::vector<void *> &) override {}
    bool finished() override { return false; }
    void reset() override {}
    int pool[32] = {};
};
struct PoolReader : storage::StorageReader {
    storage::StorageStreamInfoReader *create_stream_info_reader(const storage::PropertyMap &) override
    {
        // The read benchmark opens only a stream reader, so there is no info reader to supply;
        // deleting a null pointer does nothing.
        return nullptr;
    }
    void delete_stream_info_reader(storage::StorageStreamInfoReader *r) override { delete r; }
    storage::StorageStreamReader *create_stream_reader(const qel::routing::StreamInfo &,
                                                       const storage::PropertyMap &) override
    {
        return new PoolStreamReader();
    }
    void delete_stream_reader(storage::StorageStreamReader *r) override { delete r; }
};

// 32 samples per store, the second half of the calls without infos.
void BM_ForwarderStore(benchmark::State &state)
{
    auto *writer = storage::wrap_storage_writer(std::make_shared<NullWriter>());
    qel::routing::StreamInfo info("s", "T");
    auto *sw = writer->create_stream_writer(writer->storage_writer_data, info.native(), nullptr);
    // The samples are pointers into this vector, so it must not be resized once they are
    // collected.
    std::vector<int> data(32);
    std::vector<void *> samples, infos;
    for (auto &d : data) {
        samples.push_back(&d);
        infos.push_back(&d);
    }
    sw->store(sw->stream_writer_data, samples.data(), infos.data(), 32);  // first call sizes the vectors
    // Taken after the warm-up store, so the one-time growth is left out: 1000 iterations with 1000
    // allocations report 1.0, and none report 0.
    const uint64_t before = testsupport::allocation_count().load();
    bool with_infos = true;
    for (auto _ : state) {
        sw->store(sw->stream_writer_data, samples.data(), with_infos ? infos.data() : nullptr, 32);
        // Calls with and without infos alternate, so the reported time and allocation count are
        // averages over both paths.
        with_infos = !with_infos;
    }
    state.counters["allocations_per_store"] = benchmark::Counter(
        static_cast<double>(testsupport::allocation_count().load() - before) / static_cast<double>(state.iterations()));
    // The stream writer goes first, while the writer that made it still exists. Deleting takes the
    // writer itself, whereas creating took its storage_writer_data.
    writer->delete_stream_writer(writer, sw);
    writer->delete_instance(writer);
}
BENCHMARK(BM_ForwarderStore);

// Times a read together with its return_loan, so each loan is given back before the next read
// begins.
void BM_ForwarderReadAndReturnLoan(benchmark::State &state)
{
    auto *reader = storage::wrap_storage_reader(std::make_shared<PoolReader>());
    qel::routing::StreamInfo info("s", "T");
    auto *sr = reader->create_stream_reader(reader->storage_reader_data, info.native(), nullptr);
    const storage::SelectorState selector;
    // The C entry point takes the native selector type, so this cast depends on SelectorState
    // having the same layout.
    const auto *native = reinterpret_cast<const QEL_RecordingServiceSelectorState *>(&selector);
    void **samples = nullptr;
    void **infos = nullptr;
    int count = 0;
    sr->read(sr->stream_reader_data, &samples, &infos, &count, native);  // first call sizes the vectors
    sr->return_loan(sr->stream_reader_data, samples, infos, count);
    // The warm-up read and return are already done here, which keeps their allocations out of the
    // ratio below.
    const uint64_t before = testsupport::allocation_count().load();
    for (auto _ : state) {
        sr->read(sr->stream_reader_data, &samples, &infos, &count, native);
        sr->return_loan(sr->stream_reader_data, samples, infos, count);
    }
    state.counters["allocations_per_read"] = benchmark::Counter(
        static_cast<double>(testsupport::allocation_count().load() - before) / static_cast<double>(state.iterations()));
    reader->delete_stream_reader(reader, sr);
    reader->delete_instance(reader);
}
BENCHMARK(BM_ForwarderReadAndReturnLoan);

}  // namespace
