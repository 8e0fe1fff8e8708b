// Filter evaluation per sample for a three-clause expression, on dynamic data and on the same
// sample serialized (decode included).
#include <vector>

#include <benchmark/benchmark.h>

#include "sample_type.hpp"
#include "vesk/dds/sql_filter.h"

namespace {

const char *kExpr = "id = 7 AND price > 10.0 AND name LIKE 'alpha%'";

void BM_SqlFilter_3Clauses_DynamicData(benchmark::State &state)
{
    // Declared first so that it is destroyed last, after the filter and data that use its type
    // code are deleted.
    filtertest::SampleType type;
    DDS_DynamicData *dd = DDS_DynamicData_new(type.sample, nullptr);
    filtertest::fill(dd);
    DDS_SqlFilter *f = DDS_SqlFilter_compile(type.sample, kExpr, nullptr, nullptr);
    for (auto _ : state) {
        benchmark::DoNotOptimize(DDS_SqlFilter_evaluate(f, dd, nullptr));
    }
    state.SetItemsProcessed(state.iterations());
    DDS_SqlFilter_delete(f);
    DDS_DynamicData_delete(dd);
}
BENCHMARK(BM_SqlFilter_3Clauses_DynamicData);

void BM_SqlFilter_3Clauses_Serialized(benchmark::State &state)
{
    filtertest::SampleType type;
    DDS_DynamicData *dd = DDS_DynamicData_new(type.sample, nullptr);
    filtertest::fill(dd);
    DDS_UnsignedLong len = 0;
    // The first call, with a null buffer, only yields the size; the second writes the bytes.
    DDS_DynamicData_to_cdr_buffer(dd, nullptr, &len);
    std::vector<char> bytes(len);
    DDS_DynamicData_to_cdr_buffer(dd, bytes.data(), &len);
    DDS_SqlFilter *f = DDS_SqlFilter_compile(type.sample, kExpr, nullptr, nullptr);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            DDS_SqlFilter_evaluate_serialized(f, reinterpret_cast<const DDS_Octet *>(bytes.data()), len, nullptr));
    }
    state.SetItemsProcessed(state.iterations());
    DDS_SqlFilter_delete(f);
    DDS_DynamicData_delete(dd);
}
BENCHMARK(BM_SqlFilter_3Clauses_Serialized);

void BM_SqlFilter_Compile(benchmark::State &state)
{
    filtertest::SampleType type;
    for (auto _ : state) {
        // Deletion is inside the timed loop too, so the result is the cost of a compile and delete
        // pair.
        DDS_SqlFilter *f = DDS_SqlFilter_compile(type.sample, kExpr, nullptr, nullptr);
        benchmark::DoNotOptimize(f);
        DDS_SqlFilter_delete(f);
    }
}
BENCHMARK(BM_SqlFilter_Compile);

} // namespace
