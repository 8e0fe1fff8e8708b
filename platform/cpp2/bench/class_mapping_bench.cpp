// Encode and decode of a class-mapped CommandRequest (1 KiB string body, 1 KiB octet body) and of a
// generated ContinueParams (a structure holding a union) next to the procedural mapping of the same
// types, in one run. The class encodes count their allocations: the only one allowed is the output
// buffer, which the loop reuses.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "../test/class_types.hpp"
#include "RecordingServiceTypesPlugin.h"
#include "RecordingServiceTypesPlugin.hpp"
#include "ServiceAdminPlugin.h"
#include "testsupport/counting_new.hpp"

namespace {

using QEL::Service::Admin::CommandRequest;
using Support = dds::topic::topic_type_support<CommandRequest>;

// Sets the same field values as Proc, so the class and procedural benchmarks work on equal data. A
// value changed here has to be changed there too, or the two timings no longer compare.
CommandRequest class_sample()
{
    CommandRequest r;
    r.instance_id = 42;
    r.application_name = std::string("bench");
    r.action = QEL::Service::Admin::CommandActionKind::UPDATE_ACTION;
    r.resource_identifier = "/services/bench";
    r.string_body.assign(1024, 's');
    r.octet_body.assign(1024, 0x5A);
    return r;
}

// Owns the C structure: the constructor initializes it before any field is set and the destructor
// finalizes it. Keep it a local that is not copied, since a memberwise copy would leave two
// destructors finalizing the same pointers.
struct Proc {
    QEL_Service_Admin_CommandRequest s{};
    Proc()
    {
        QEL_Service_Admin_CommandRequest_initialize(&s);
        s.instance_id = 42;
        s.application_name = DDS_String_dup("bench");
        s.action = QEL_Service_Admin_UPDATE_ACTION;
        DDS_String_replace(&s.resource_identifier, "/services/bench");
        std::string body(1024, 's');
        DDS_String_replace(&s.string_body, body.c_str());
        std::vector<DDS_Octet> octets(1024, 0x5A);
        // The vector ends with the constructor, so the sequence has to hold its own copy of the
        // 1024 octets.
        DDS_OctetSeq_from_array(&s.octet_body, octets.data(), 1024);
    }
    ~Proc() { QEL_Service_Admin_CommandRequest_finalize(&s); }
};

// The sample and the first encode lie outside the timed loop. The loop then encodes the same
// unchanged object into the same buffer, so the output size stays constant.
void BM_ClassEncode(benchmark::State &state)
{
    CommandRequest c = class_sample();
    std::vector<char> buf;
    Support::to_cdr_buffer(buf, c);
    // Read after the first encode, so the growth of buf is not charged to the loop. Moving it
    // above that call would add the buffer's allocation to the figure.
    uint64_t before = testsupport::allocation_count().load();
    for (auto _ : state) {
        Support::to_cdr_buffer(buf, c);
        benchmark::DoNotOptimize(buf.data());
    }
    // The mean over the loop: 3000 allocations in 1000 iterations would show as 3, and a loop that
    // only reuses buf shows 0.
    state.counters["allocs_per_encode"] =
        benchmark::Counter(double(testsupport::allocation_count().load() - before) / double(state.iterations()));
    // Counts encoded bytes, headers and padding included, not just the 2048 bytes of the two
    // bodies.
    state.SetBytesProcessed(int64_t(state.iterations() * buf.size()));
}

void BM_ProceduralEncode(benchmark::State &state)
{
    Proc p;
    DDS_UnsignedLong size = 0;
    // With a null buffer the call writes nothing and only reports the needed length in size.
    QEL_Service_Admin_CommandRequestPlugin_serialize_to_cdr_buffer_ex(nullptr, &size, &p.s, DDS_XCDR2_DATA_REPRESENTATION);
    std::vector<char> buf(size);
    for (auto _ : state) {
        // the same two passes as the class conversion: size, then bytes
        DDS_UnsignedLong n = 0;
        // n starts at 0 and receives the length; the second call then takes it as the room
        // available in buf. The sample does not change, so the resize keeps the length and does
        // not allocate.
        QEL_Service_Admin_CommandRequestPlugin_serialize_to_cdr_buffer_ex(nullptr, &n, &p.s, DDS_XCDR2_DATA_REPRESENTATION);
        buf.resize(n);
        QEL_Service_Admin_CommandRequestPlugin_serialize_to_cdr_buffer_ex(buf.data(), &n, &p.s, DDS_XCDR2_DATA_REPRESENTATION);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * buf.size()));
}

void BM_ClassDecode(benchmark::State &state)
{
    // back outlives the iterations: the first decode fills an empty object, later ones overwrite a
    // filled one and can reuse its storage. The figure is therefore that of a repeated decode into
    // one object.
    CommandRequest c = class_sample(), back;
    std::vector<char> buf;
    Support::to_cdr_buffer(buf, c);
    for (auto _ : state) {
        Support::from_cdr_buffer(back, buf);
        benchmark::DoNotOptimize(&back);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * buf.size()));
}

void BM_ProceduralDecode(benchmark::State &state)
{
    // back is built by the same constructor as p, so even the first decode meets strings and
    // octets of the final length.
    Proc p, back;
    DDS_UnsignedLong size = 0;
    QEL_Service_Admin_CommandRequestPlugin_serialize_to_cdr_buffer_ex(nullptr, &size, &p.s, DDS_XCDR2_DATA_REPRESENTATION);
    std::vector<char> buf(size);
    QEL_Service_Admin_CommandRequestPlugin_serialize_to_cdr_buffer_ex(buf.data(), &size, &p.s, DDS_XCDR2_DATA_REPRESENTATION);
    for (auto _ : state) {
        QEL_Service_Admin_CommandRequestPlugin_deserialize_from_cdr_buffer(&back.s, buf.data(), size);
        benchmark::DoNotOptimize(&back.s);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * buf.size()));
}

// ---- ContinueParams: a union with side-by-side branches ----

QEL::RecordingService::ContinueParams class_continue()
{
    // Only the branch is set, with no separate write of the discriminator as in ProcContinue.
    QEL::RecordingService::ContinueParams p;
    p.value().slices(1234567);
    return p;
}

struct ProcContinue {
    QEL_RecordingService_ContinueParams s{};
    ProcContinue()
    {
        QEL_RecordingService_ContinueParams_initialize(&s);
        // The discriminator decides which branch is serialized, so it must name the member
        // assigned on the next line.
        s.value._d = QEL_RecordingService_SLICE;
        s.value._u.slices = 1234567;
    }
    ~ProcContinue() { QEL_RecordingService_ContinueParams_finalize(&s); }
};

using ContinueSupport = dds::topic::topic_type_support<QEL::RecordingService::ContinueParams>;

void BM_ClassContinueEncode(benchmark::State &state)
{
    const auto c = class_continue();
    std::vector<char> buf;
    ContinueSupport::to_cdr_buffer(buf, c, DDS_XCDR2_DATA_REPRESENTATION);
    // As in BM_ClassEncode, the count starts once buf has its final size.
    uint64_t before = testsupport::allocation_count().load();
    for (auto _ : state) {
        ContinueSupport::to_cdr_buffer(buf, c, DDS_XCDR2_DATA_REPRESENTATION);
        benchmark::DoNotOptimize(buf.data());
    }
    state.counters["allocs_per_encode"] =
        benchmark::Counter(double(testsupport::allocation_count().load() - before) / double(state.iterations()));
}

void BM_ProceduralContinueEncode(benchmark::State &state)
{
    ProcContinue p;
    // The first resize allocates only if the encoding needs more than these 64 bytes.
    std::vector<char> buf(64);
    for (auto _ : state) {
        DDS_UnsignedLong n = 0;
        QEL_RecordingService_ContinueParamsPlugin_serialize_to_cdr_buffer_ex(nullptr, &n, &p.s, DDS_XCDR2_DATA_REPRESENTATION);
        buf.resize(n);
        QEL_RecordingService_ContinueParamsPlugin_serialize_to_cdr_buffer_ex(buf.data(), &n, &p.s,
                                                                            DDS_XCDR2_DATA_REPRESENTATION);
        benchmark::DoNotOptimize(buf.data());
    }
}

void BM_ClassContinueDecode(benchmark::State &state)
{
    QEL::RecordingService::ContinueParams back;
    std::vector<char> buf;
    ContinueSupport::to_cdr_buffer(buf, class_continue(), DDS_XCDR2_DATA_REPRESENTATION);
    for (auto _ : state) {
        ContinueSupport::from_cdr_buffer(back, buf);
        benchmark::DoNotOptimize(&back);
    }
}

void BM_ProceduralContinueDecode(benchmark::State &state)
{
    ProcContinue p, back;
    // There is no sizing pass here: 64 goes in as the capacity, so the encoding must fit in it.
    // The call gets the address of size, and the decodes use the length it leaves there.
    DDS_UnsignedLong size = 64;
    std::vector<char> buf(size);
    QEL_RecordingService_ContinueParamsPlugin_serialize_to_cdr_buffer_ex(buf.data(), &size, &p.s, DDS_XCDR2_DATA_REPRESENTATION);
    for (auto _ : state) {
        QEL_RecordingService_ContinueParamsPlugin_deserialize_from_cdr_buffer(&back.s, buf.data(), size);
        benchmark::DoNotOptimize(&back.s);
    }
}

} // namespace

// Each procedural benchmark is registered just before its class counterpart, which puts the two
// results on neighbouring lines of the report.
BENCHMARK(BM_ProceduralContinueEncode);
BENCHMARK(BM_ClassContinueEncode);
BENCHMARK(BM_ProceduralContinueDecode);
BENCHMARK(BM_ClassContinueDecode);
BENCHMARK(BM_ProceduralEncode);
BENCHMARK(BM_ClassEncode);
BENCHMARK(BM_ProceduralDecode);
BENCHMARK(BM_ClassDecode);
