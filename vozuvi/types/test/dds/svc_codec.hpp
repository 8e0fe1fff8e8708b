// Registers a generated service type with a participant through the DDS layer's codec
// interface: serialisation, key hashes and samples come from the generated type support and the
// platform's interpreter, the XTypes type information from the type description.
#pragma once

#include <cstdlib>
#include <cstring>

#include "vesk/dds/domain.h"
#include "vesk/dds/type_codec.h"
#include "vesk/types/cdr.h"
#include "vesk/types/typeobject.h"

namespace svctest {

// Copies the sequence's octets into a malloc buffer that the caller owns, so the sequence can be
// finalised straight afterwards. An empty sequence still gets a one-byte allocation with length 0,
// so a null `data` means that the allocation failed.
inline bool copy_out(const DDS_OctetSeq &seq, VESK_Bytes *out)
{
    out->length = (DDS_UnsignedLong)seq._length;
    out->data = static_cast<DDS_Octet *>(malloc(out->length ? out->length : 1));
    if (!out->data) return false;
    if (out->length) memcpy(out->data, seq._contiguous_buffer, out->length);
    return true;
}

// The generated functions are template arguments, so every callback is a static function bound to
// one type at compile time and needs nothing from its first, untyped argument. `make` collects
// them into the table that is registered.
template <typename T, DDS_TypeCode *(*TC)(), QELXCdrInterpreterPrograms *(*PROGRAMS)(), T *(*CREATE)(),
          void (*DESTROY)(T *), DDS_Boolean (*COPY)(T *, const T *), void (*RELEASE_OPTIONALS)(T *, DDS_Boolean)>
struct Codec {
    static DDS_Boolean serialize(void *, const void *sample, DDS_Long rep, DDS_Boolean key_only, VESK_Bytes *out,
                                 DDS_Octet *key_hash)
    {
        QELXCdrInterpreterPrograms *p = PROGRAMS();
        if (!p || !out) return DDS_BOOLEAN_FALSE;
        // Chosen once, so that the sizing call and the writing call below use the same form, key
        // or full sample.
        auto fn = key_only ? QELXCdrInterpreter_key_to_cdr_buffer : QELXCdrInterpreter_to_cdr_buffer;
        DDS_UnsignedLong size = 0;
        // The null buffer makes this a sizing pass: it writes no bytes and leaves the required
        // size in `size`.
        if (!fn(p, sample, (DDS_DataRepresentationId_t)rep, DDS_BOOLEAN_FALSE, nullptr, &size)) return DDS_BOOLEAN_FALSE;
        // malloc(0) may return null, which the next check would take for a failure, hence at least
        // one byte.
        out->data = static_cast<DDS_Octet *>(malloc(size ? size : 1));
        out->length = size;
        if (!out->data || !fn(p, sample, (DDS_DataRepresentationId_t)rep, DDS_BOOLEAN_FALSE,
                              reinterpret_cast<char *>(out->data), &out->length)) {
            free(out->data);
            out->data = nullptr;
            return DDS_BOOLEAN_FALSE;
        }
        // The hash is optional: `extract_key` passes null here because it wants the key bytes
        // alone.
        if (key_hash) {
            DDS_KeyHash_t h;
            if (!QELXCdrInterpreter_instance_to_keyhash(p, sample, &h)) return DDS_BOOLEAN_FALSE;
            memcpy(key_hash, h.value, 16);
        }
        return DDS_BOOLEAN_TRUE;
    }
    static DDS_Boolean deserialize(void *, void *sample, const DDS_Octet *bytes, DDS_UnsignedLong length,
                                   DDS_Boolean key_only)
    {
        QELXCdrInterpreterPrograms *p = PROGRAMS();
        if (!p) return DDS_BOOLEAN_FALSE;
        // A reused sample may still own optional members from earlier data. They are released
        // before decoding, so that none of them outlives the sample it came with.
        RELEASE_OPTIONALS(static_cast<T *>(sample), DDS_BOOLEAN_TRUE);
        return QELXCdrInterpreter_from_cdr_buffer(p, sample, reinterpret_cast<const char *>(bytes), length, key_only);
    }
    static DDS_Boolean key_hash(void *, const DDS_Octet *bytes, DDS_UnsignedLong length, DDS_Boolean key_only,
                                DDS_Octet hash[16])
    {
        QELXCdrInterpreterPrograms *p = PROGRAMS();
        DDS_KeyHash_t h;
        if (!p || !QELXCdrInterpreter_serialized_sample_to_keyhash(p, reinterpret_cast<const char *>(bytes), length,
                                                                   key_only, &h))
            return DDS_BOOLEAN_FALSE;
        memcpy(hash, h.value, 16);
        return DDS_BOOLEAN_TRUE;
    }
    static DDS_Boolean extract_key(void *cd, const DDS_Octet *bytes, DDS_UnsignedLong length, DDS_Long rep,
                                   VESK_Bytes *out)
    {
        // Works through a temporary sample: the full sample in `bytes` is decoded, then its key
        // members alone are written in representation `rep`. The `&&` chain stops at the first
        // failure, and the temporary is destroyed on either outcome.
        T *tmp = CREATE();
        bool ok = tmp && deserialize(cd, tmp, bytes, length, DDS_BOOLEAN_FALSE) &&
                  serialize(cd, tmp, rep, DDS_BOOLEAN_TRUE, out, nullptr);
        if (tmp) DESTROY(tmp);
        return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    }
    static void *create(void *) { return CREATE(); }
    static void destroy(void *, void *sample) { DESTROY(static_cast<T *>(sample)); }
    static DDS_Boolean copy(void *, void *dst, const void *src)
    {
        return COPY(static_cast<T *>(dst), static_cast<const T *>(src));
    }
    static DDS_Boolean type_info(void *, VESK_Bytes *info, VESK_Bytes *map)
    {
        // Both sequences start out initialised because the chain below may stop before `m` is
        // filled, while both are finalised in every case.
        DDS_OctetSeq i = DDS_SEQUENCE_INITIALIZER, m = DDS_SEQUENCE_INITIALIZER;
        bool ok = DDS_TypeCode_to_type_information(TC(), &i) && DDS_TypeCode_to_type_mapping(TC(), &m) &&
                  copy_out(i, info) && copy_out(m, map);
        DDS_OctetSeq_finalize(&i);
        DDS_OctetSeq_finalize(&m);
        return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    }

    // with_type_info false registers the type without XTypes type information, so that peers
    // match it by type name only.
    static VESK_TypeCodec make(bool with_type_info = true)
    {
        // Value-initialised, so a field that is not set below is zero or null.
        VESK_TypeCodec c{};
        DDS_ExceptionCode_t ex;
        c.keyed = DDS_TypeCode_is_keyed(TC(), &ex);
        DDS_ExtensibilityKind e = DDS_TypeCode_extensibility_kind(TC(), &ex);
        // Whatever is neither mutable nor extensible is reported as final.
        c.extensibility = e == DDS_MUTABLE_EXTENSIBILITY      ? VESK_CODEC_MUTABLE
                          : e == DDS_EXTENSIBLE_EXTENSIBILITY ? VESK_CODEC_APPENDABLE
                                                              : VESK_CODEC_FINAL;
        c.serialize = serialize;
        c.deserialize = deserialize;
        // A type without a key gets null for both key callbacks, in agreement with `keyed`.
        c.key_hash = c.keyed ? key_hash : nullptr;
        c.extract_key = c.keyed ? extract_key : nullptr;
        c.create_sample = create;
        c.delete_sample = destroy;
        c.copy_sample = copy;
        c.type_info = with_type_info ? type_info : nullptr;
        c.type_code = TC();
        return c;
    }
};

// The function names are built by pasting onto T, so T must be the plain C name of the generated
// type, without a namespace, and its plugin header must be included where the macro is used.
#define SVC_CODEC(T, WITH_TYPE_INFO)                                                                      \
    ::svctest::Codec<T, T##_get_typecode, T##Plugin_get_programs, T##PluginSupport_create_data,             \
                     T##PluginSupport_destroy_data, T##_copy, T##_finalize_optional_members>::make(WITH_TYPE_INFO)

// CommandRequest is registered with its XTypes type information, so that peers match it by type.
constexpr bool kRequestTypeInfo = true;

} // namespace svctest
