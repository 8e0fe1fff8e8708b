// A type codec over dynamic data for the tests: samples are DDS_DynamicData objects of one type
// code, serialized with the platform's CDR (XCDR2 unless XCDR is asked for). No XTypes type
// information: peers match it by type name.
#pragma once

#include <cstdlib>
#include <cstring>

#include "vesk/dds/type_codec.h"
#include "vesk/types/dynamicdata.h"

namespace filtertest {

// Sizes the payload with a first call, then fills a malloc'd buffer with a second; the buffer is
// left to the caller through `out`. A null `key_hash` skips the hash.
inline DDS_Boolean dd_serialize(void *cd, const void *sample, DDS_Long rep, DDS_Boolean key_only, VESK_Bytes *out,
                                DDS_Octet *key_hash)
{
    (void)cd;
    const DDS_DynamicData *d = static_cast<const DDS_DynamicData *>(sample);
    if (key_hash != nullptr) {
        DDS_KeyHash_t kh;
        if (DDS_DynamicData_get_keyhash(d, &kh) == DDS_RETCODE_OK) memcpy(key_hash, kh.value, 16);
    }
    (void)key_only; // the full sample also carries the key
    const DDS_DataRepresentationId_t r = rep == VESK_CODEC_XCDR ? DDS_XCDR_DATA_REPRESENTATION : DDS_XCDR2_DATA_REPRESENTATION;
    DDS_UnsignedLong len = 0;
    // With a null buffer the call only reports the needed size in `len`, which then sizes the
    // allocation.
    if (DDS_DynamicData_to_cdr_buffer_ex(d, nullptr, &len, r, DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK) return 0;
    out->data = static_cast<DDS_Octet *>(malloc(len));
    out->length = len;
    return DDS_DynamicData_to_cdr_buffer_ex(d, reinterpret_cast<char *>(out->data), &out->length, r, DDS_BOOLEAN_FALSE) ==
           DDS_RETCODE_OK;
}

// The trailing flag can be ignored because dd_serialize writes the full sample even when asked for
// the key only, so one parse fits both.
inline DDS_Boolean dd_deserialize(void *, void *sample, const DDS_Octet *bytes, DDS_UnsignedLong length, DDS_Boolean)
{
    return DDS_DynamicData_from_cdr_buffer(static_cast<DDS_DynamicData *>(sample), reinterpret_cast<const char *>(bytes),
                                           length) == DDS_RETCODE_OK;
}

// Rebuilds a temporary sample of the type in `cd` from the bytes and asks it for the hash; `hash`
// is written only on success.
inline DDS_Boolean dd_key_hash(void *cd, const DDS_Octet *bytes, DDS_UnsignedLong length, DDS_Boolean, DDS_Octet hash[16])
{
    DDS_DynamicData *d = DDS_DynamicData_new(static_cast<const DDS_TypeCode *>(cd), nullptr);
    bool ok = DDS_DynamicData_from_cdr_buffer(d, reinterpret_cast<const char *>(bytes), length) == DDS_RETCODE_OK;
    DDS_KeyHash_t kh;
    // The short circuit keeps a sample that failed to parse from being hashed; `kh` is
    // uninitialized until this call succeeds.
    ok = ok && DDS_DynamicData_get_keyhash(d, &kh) == DDS_RETCODE_OK;
    if (ok) memcpy(hash, kh.value, 16);
    DDS_DynamicData_delete(d);
    return ok;
}

// The extracted key is a copy of the whole payload, a form dd_key_hash can parse.
inline DDS_Boolean dd_extract_key(void *cd, const DDS_Octet *bytes, DDS_UnsignedLong length, DDS_Long, VESK_Bytes *out)
{
    (void)cd;
    out->data = static_cast<DDS_Octet *>(malloc(length));
    memcpy(out->data, bytes, length);
    out->length = length;
    return 1;
}

inline void *dd_create(void *cd) { return DDS_DynamicData_new(static_cast<const DDS_TypeCode *>(cd), nullptr); }
inline void dd_delete(void *, void *s) { DDS_DynamicData_delete(static_cast<DDS_DynamicData *>(s)); }

// The codec keeps `tc` itself, not a copy, so the type code must outlive the codec and its
// samples.
inline VESK_TypeCodec dd_codec(const DDS_TypeCode *tc, bool keyed)
{
    VESK_TypeCodec c{};
    // The cast only fits the non-const field; the callbacks cast back to const.
    c.codec_data = const_cast<DDS_TypeCode *>(tc);
    c.keyed = keyed ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    c.extensibility = VESK_CODEC_APPENDABLE;
    c.serialize = dd_serialize;
    c.deserialize = dd_deserialize;
    // An unkeyed type gets null key callbacks.
    c.key_hash = keyed ? dd_key_hash : nullptr;
    c.extract_key = keyed ? dd_extract_key : nullptr;
    c.create_sample = dd_create;
    c.delete_sample = dd_delete;
    c.type_code = tc;
    return c;
}

} // namespace filtertest
