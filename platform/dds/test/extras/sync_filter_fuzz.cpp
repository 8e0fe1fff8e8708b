// Fuzz target of the replication filter record decoder: any text as Base64, and any bytes
// encoded as Base64 (to get past the alphabet into the record checks); what decodes is encoded
// again and compiled.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sample_type.hpp"
#include "vesk/core/string_util.h"
#include "vesk/dds/sync_filter.h"

namespace {

std::string base64(const uint8_t *b, size_t n)
{
    static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    for (size_t i = 0; i < n; i += 3) {
        const uint32_t v = ((uint32_t)b[i] << 16) | (i + 1 < n ? (uint32_t)b[i + 1] << 8 : 0) | (i + 2 < n ? b[i + 2] : 0);
        s += a[(v >> 18) & 63];
        s += a[(v >> 12) & 63];
        s += i + 1 < n ? a[(v >> 6) & 63] : '=';
        s += i + 2 < n ? a[v & 63] : '=';
    }
    return s;
}

void decode(const std::string &text)
{
    static filtertest::SampleType type;
    DDS_ReplicationFilter f;
    DDS_ReplicationFilter_initialize(&f);
    DDS_SqlFilterError err;
    if (DDS_SyncFilter_decodeReplicationFilter(text.c_str(), &f, &err) == DDS_RETCODE_OK) {
        char *again = DDS_SyncFilter_encodeReplicationFilter(&f);
        if (again == nullptr || text != again) __builtin_trap(); // a record encodes as it decoded
        DDS_SqlFilter *compiled = DDS_SyncFilter_compile(type.sample, again, nullptr, &err);
        DDS_SqlFilter_delete(compiled);
        DDS_String_free(again);
    }
    DDS_ReplicationFilter_finalize(&f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    decode(std::string(reinterpret_cast<const char *>(data), size));
    decode(base64(data, size));
    return 0;
}
