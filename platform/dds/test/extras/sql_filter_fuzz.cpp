// Fuzz target of the SQL filter parser and compiler: any text, with and without a type.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sample_type.hpp"
#include "vesk/dds/sql_filter.h"

// Feeds arbitrary bytes as filter text to the syntax check, the parameter scan and the typed
// compiler, and evaluates whatever compiles. Results are ignored; only crashes, hangs and
// sanitizer reports matter.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Built once and reused by later inputs, which only evaluate against the sample.
    static filtertest::SampleType type;
    static DDS_DynamicData *dd = [] {
        DDS_DynamicData *d = DDS_DynamicData_new(type.sample, nullptr);
        filtertest::fill(d);
        return d;
    }();
    // The copy adds the terminating NUL that data lacks; an embedded NUL ends the expression
    // early.
    const std::string text(reinterpret_cast<const char *>(data), size);
    DDS_SqlFilterError err;
    DDS_SqlFilter_check_expression(text.c_str(), 3, &err);
    DDS_SqlFilter_get_max_parameter_index(text.c_str());
    DDS_StringSeq params = DDS_SEQUENCE_INITIALIZER;
    DDS_StringSeq_ensure_length(&params, 3, 3);
    DDS_String_replace(DDS_StringSeq_get_reference(&params, 0), "7");
    DDS_String_replace(DDS_StringSeq_get_reference(&params, 1), "'a%'");
    // Parameter text is fuzzed as well, limited to 32 bytes.
    DDS_String_replace(DDS_StringSeq_get_reference(&params, 2), text.substr(0, 32).c_str());
    DDS_SqlFilter *f = DDS_SqlFilter_compile(type.sample, text.c_str(), &params, &err);
    if (f != nullptr) {
        DDS_SqlFilter_evaluate(f, dd, nullptr);
        DDS_SqlFilter_delete(f);
    }
    DDS_StringSeq_finalize(&params);
    return 0;
}
