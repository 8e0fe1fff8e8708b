// Forwarding rate between two domains in one process: pass-through (serialized samples, no
// decoding) against decode and re-encode. Each iteration moves a batch of 1000 keyed samples
// from the source writer through the forwarder to the sink.
#include <benchmark/benchmark.h>

#include "forwarder.hpp"

namespace {

void forward_batches(benchmark::State &state, bool passthrough)
{
    fwdtest::Pipeline p;
    if (!p.setup(testsupport::next_domain_id(), testsupport::next_domain_id(), testsupport::unique_topic_name("ptb"))) {
        state.SkipWithError("pipeline did not match");
        return;
    }
    constexpr int kBatch = 1000;
    vesktest::KeyedSample s = vesktest::keyed(0, "a sample of moderate size for forwarding", 0);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) {
            s.id = i % 100;
            s.value = i;
            DDS_DataWriter_write_untypedI(p.src, &s, &DDS_HANDLE_NIL);
        }
        int forwarded = 0, sunk = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((forwarded < kBatch || sunk < kBatch) && std::chrono::steady_clock::now() < end) {
            forwarded += p.forward_once(passthrough);
            sunk += p.drain_sink();
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    p.teardown();
}

void BM_Forward_Passthrough(benchmark::State &state) { forward_batches(state, true); }
void BM_Forward_DecodeReencode(benchmark::State &state) { forward_batches(state, false); }
BENCHMARK(BM_Forward_Passthrough)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Forward_DecodeReencode)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
