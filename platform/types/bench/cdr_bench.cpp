// Encode and decode of a representative nested sample (key, strings, a sequence of structures,
// a sequence of strings, arrays) with our interpreter and with Cyclone's serializer, in one run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "../test/cyclone_ref.h"
#include "../test/tc_builder.h"
#include "vesk/types/dynamicdata.h"

using namespace tctest;

namespace {

// Builds one nested type and a filled sample of it, then times encoding, decoding and
// single-member access on them. The sample is created on first use and shared by the benchmarks of
// our interpreter, which also share its output buffer. The Cyclone benchmarks create and destroy
// their own samples by type name. Setup stays outside the timed loops, and the encode and decode
// runs report bytes per iteration so that throughput can be compared.
struct Fixture {
    Pool pool;
    const DDS_TypeCode *tc;
    DDS_DynamicData *dd;
    const QELXCdrInterpreterPrograms *ps;
    std::vector<char> buf;
    DDS_UnsignedLong len = 0;

    // Declares the types, fills the sample member by member through bind and unbind, and finally
    // measures the encoded size so that the buffer fits exactly.
    Fixture()
    {
        const DDS_TypeCode *in = pool.st("X::Inner", DDS_FINAL_EXTENSIBILITY, {{"a", &DDS_g_tc_long}, {"s", pool.str(8)}});
        tc = pool.st("X::Outer", DDS_FINAL_EXTENSIBILITY,
                     {{"id", &DDS_g_tc_long, KEY}, {"in", in}, {"items", pool.seq(in)}, {"names", pool.seq(pool.str())},
                      {"arr", pool.arr(&DDS_g_tc_long, {3})}, {"arr2", pool.arr(in, {2})}, {"text", pool.str()}});
        dd = DDS_DynamicData_new(tc, nullptr);
        DDS_DynamicData_set_long(dd, "id", 0, 4242);
        // A handle to a nested member, zeroed before its first bind. It is unbound again before it
        // is reused for "arr2" further down.
        DDS_DynamicData b;
        memset(&b, 0, sizeof b);
        DDS_DynamicData_bind_complex_member(dd, &b, "in", 0);
        DDS_DynamicData_set_long(&b, "a", 0, 1);
        DDS_DynamicData_set_string(&b, "s", 0, "inner");
        DDS_DynamicData_unbind_complex_member(dd, &b);
        DDS_DynamicData items, names;
        memset(&items, 0, sizeof items);
        memset(&names, 0, sizeof names);
        DDS_DynamicData_bind_complex_member(dd, &items, "items", 0);
        DDS_DynamicData_bind_complex_member(dd, &names, "names", 0);
        for (DDS_Long i = 0; i < 10; i++) {
            DDS_DynamicData e;
            memset(&e, 0, sizeof e);
            // Elements have no name and are addressed by position from 1, so i = 0 fills element
            // 1. Each element is unbound before the next one is bound.
            DDS_DynamicData_bind_complex_member(&items, &e, nullptr, i + 1);
            DDS_DynamicData_set_long(&e, "a", 0, i);
            DDS_DynamicData_set_string(&e, "s", 0, "item");
            DDS_DynamicData_unbind_complex_member(&items, &e);
            DDS_DynamicData_set_string(&names, nullptr, i + 1, "a name of some length");
        }
        // The two sequences are bound to the sample side by side and released only once all ten
        // elements are filled.
        DDS_DynamicData_unbind_complex_member(dd, &items);
        DDS_DynamicData_unbind_complex_member(dd, &names);
        DDS_Long arr[3] = {7, 8, 9};
        DDS_DynamicData_set_long_array(dd, "arr", 0, 3, arr);
        DDS_DynamicData_bind_complex_member(dd, &b, "arr2", 0);
        DDS_DynamicData e;
        memset(&e, 0, sizeof e);
        // The array has two elements, and a single handle visits them in turn.
        DDS_DynamicData_bind_complex_member(&b, &e, nullptr, 1);
        DDS_DynamicData_set_long(&e, "a", 0, 3);
        DDS_DynamicData_set_string(&e, "s", 0, "p");
        DDS_DynamicData_unbind_complex_member(&b, &e);
        DDS_DynamicData_bind_complex_member(&b, &e, nullptr, 2);
        DDS_DynamicData_set_long(&e, "a", 0, 4);
        DDS_DynamicData_set_string(&e, "s", 0, "qq");
        DDS_DynamicData_unbind_complex_member(&b, &e);
        DDS_DynamicData_unbind_complex_member(dd, &b);
        DDS_DynamicData_set_string(dd, "text", 0, "a text member that is a little longer than the others");
        ps = DDS_DynamicData_get_programs(dd);
        // With a null buffer the call writes nothing and returns the size needed in len.
        QELXCdrInterpreter_to_cdr_buffer(ps, DDS_DynamicData_get_sample(dd), DDS_XCDR2_DATA_REPRESENTATION, DDS_BOOLEAN_FALSE,
                                         nullptr, &len);
        buf.resize(len);
    }
    ~Fixture() { DDS_DynamicData_delete(dd); }
};

Fixture &fixture()
{
    // Built on the first call, which each benchmark makes before its timed loop, and kept until
    // the program ends.
    static Fixture f;
    return f;
}

void BM_OurEncode(benchmark::State &state)
{
    Fixture &f = fixture();
    void *s = DDS_DynamicData_get_sample(f.dd);
    for (auto _ : state) {
        // Set again on every pass because the call overwrites it: capacity on the way in, bytes
        // written on the way out.
        DDS_UnsignedLong n = (DDS_UnsignedLong)f.buf.size();
        bool ok = QELXCdrInterpreter_to_cdr_buffer(f.ps, s, DDS_XCDR2_DATA_REPRESENTATION, DDS_BOOLEAN_FALSE, f.buf.data(), &n);
        // Uses the result, so that the compiler cannot drop the call being timed.
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)f.len);
}

void BM_OurDecode(benchmark::State &state)
{
    Fixture &f = fixture();
    DDS_UnsignedLong n = (DDS_UnsignedLong)f.buf.size();
    // Encodes the sample here so that decoding does not depend on the encode benchmark having run
    // first; a filter may select this one alone.
    QELXCdrInterpreter_to_cdr_buffer(f.ps, DDS_DynamicData_get_sample(f.dd), DDS_XCDR2_DATA_REPRESENTATION, DDS_BOOLEAN_FALSE,
                                     f.buf.data(), &n);
    // Decoding goes into a separate object, which leaves the shared sample untouched. The same
    // target is read into on every pass, so the time covers refilling a used sample, not creating
    // one.
    DDS_DynamicData *target = DDS_DynamicData_new(f.tc, nullptr);
    const QELXCdrInterpreterPrograms *tp = DDS_DynamicData_get_programs(target);
    void *ts = DDS_DynamicData_get_sample(target);
    for (auto _ : state) {
        bool ok = QELXCdrInterpreter_from_cdr_buffer(tp, ts, f.buf.data(), n, DDS_BOOLEAN_FALSE);
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
    DDS_DynamicData_delete(target);
}

void BM_CycloneEncode(benchmark::State &state)
{
    cycref::Sample *s = cycref::make("OuterBig");
    // Declared outside the loop because the size from the last write is needed for the byte count.
    size_t n = 0;
    for (auto _ : state) {
        n = cycref::bench_write(s, 2);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
    cycref::destroy(s);
}

void BM_CycloneDecode(benchmark::State &state)
{
    cycref::Sample *s = cycref::make("OuterBig");
    // Serialized once before the loop, so only the reading is timed.
    cycref::Bytes body = cycref::write(s, 2, false);
    cycref::Sample *target = cycref::make("OuterBig");
    for (auto _ : state) {
        bool ok = cycref::bench_read(target, body, 2);
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)body.size());
    cycref::destroy(target);
    cycref::destroy(s);
}

void BM_DynamicDataSetGetById(benchmark::State &state)
{
    Fixture &f = fixture();
    DDS_Long v = 0;
    // Each pass writes one more than the value just read, so the set and the get depend on each
    // other and neither can be skipped. The type's id member is overwritten, but its encoded size
    // stays the same.
    for (auto _ : state) {
        DDS_DynamicData_set_long(f.dd, nullptr, 1, v + 1);
        DDS_DynamicData_get_long(f.dd, &v, nullptr, 1);
        benchmark::DoNotOptimize(v);
    }
}

} // namespace

// Registered in pairs, so that the two encoders and then the two decoders appear next to each
// other in the results.
BENCHMARK(BM_OurEncode);
BENCHMARK(BM_CycloneEncode);
BENCHMARK(BM_OurDecode);
BENCHMARK(BM_CycloneDecode);
BENCHMARK(BM_DynamicDataSetGetById);
