// The codec of a dynamic-data type support: samples are DDS_DynamicData objects of the type
// support; bytes and key hashes come from the type module.
#include <cstdlib>

#include "internal.hpp"
#include "vesk/dds/xml_application.h"
#include "vesk/types/cdr.h"
#include "vesk/types/dynamicdata.h"
#include "vesk/types/typeobject.h"
#include "vesk/dds/class_support.h"

namespace veskc {
namespace {

// Puts DDS_DynamicData objects behind the VESK_TypeCodec function table, so that writers and
// readers can handle them without knowing the type at compile time. Registration builds a DynCodec
// holding the support, type code and interpreter programs, and hands it over as codec_data; the
// dd_ callbacks cast it back on entry. Full samples go through the DynamicData calls, key-only
// forms and hashes of received bytes through the interpreter programs. The callbacks change
// nothing in the record, and dd_finalize ends it, deleting the support only when owns_support is
// set.
struct DynCodec {
    DDS_DynamicDataTypeSupport *support; // borrowed (outlives the registration) unless owned
    const DDS_TypeCode *tc;
    const QELXCdrInterpreterPrograms *programs;
    bool owns_support = false;
};

// Serializes in two passes, one with a null buffer to learn the size and one into a malloc'ed
// buffer of that size. The buffer in out belongs to the caller, also when a later step fails:
// write_impl frees out.data on failure.
DDS_Boolean dd_serialize(void *cd, const void *sample, DDS_Long rep, DDS_Boolean key_only, VESK_Bytes *out,
                         DDS_Octet *key_hash)
{
    auto *c = static_cast<DynCodec *>(cd);
    auto *dd = const_cast<DDS_DynamicData *>(static_cast<const DDS_DynamicData *>(sample));
    // Any value other than VESK_CODEC_XCDR2 selects the older XCDR representation.
    const DDS_DataRepresentationId_t r =
        rep == VESK_CODEC_XCDR2 ? DDS_XCDR2_DATA_REPRESENTATION : DDS_XCDR_DATA_REPRESENTATION;
    DDS_UnsignedLong len = 0;
    bool ok;
    if (key_only) {
        ok = QELXCdrInterpreter_key_to_cdr_buffer(c->programs, DDS_DynamicData_get_sample(dd), r, DDS_BOOLEAN_FALSE,
                                                  nullptr, &len);
    } else {
        ok = DDS_DynamicData_to_cdr_buffer_ex(dd, nullptr, &len, r, DDS_BOOLEAN_FALSE) == DDS_RETCODE_OK;
    }
    // The order of the tests matters: malloc runs only once a non-zero size is known, so a failed
    // sizing pass leaves out->data as the caller set it. A size of 0 counts as failure.
    if (!ok || len == 0 || (out->data = static_cast<DDS_Octet *>(malloc(len))) == nullptr) {
        VESKC_FAIL("serialize dynamic data");
        return DDS_BOOLEAN_FALSE;
    }
    if (key_only) {
        ok = QELXCdrInterpreter_key_to_cdr_buffer(c->programs, DDS_DynamicData_get_sample(dd), r, DDS_BOOLEAN_FALSE,
                                                  reinterpret_cast<char *>(out->data), &len);
    } else {
        ok = DDS_DynamicData_to_cdr_buffer_ex(dd, reinterpret_cast<char *>(out->data), &len, r, DDS_BOOLEAN_FALSE) ==
             DDS_RETCODE_OK;
    }
    out->length = len;
    // The hash is taken from the sample object, not from the bytes just written, so key_only plays
    // no part in it. Callers that need no hash pass null, as dd_extract_key does.
    if (ok && key_hash != nullptr) {
        DDS_KeyHash_t kh;
        ok = DDS_DynamicData_get_keyhash(dd, &kh) == DDS_RETCODE_OK;
        memcpy(key_hash, kh.value, 16);
    }
    if (!ok) VESKC_FAIL("serialize dynamic data");
    return ok;
}

// Key-only bytes are decoded by the interpreter straight into the memory behind the dynamic-data
// object; a full sample goes through the object's own call. Failure is not logged here but left to
// the caller.
DDS_Boolean dd_deserialize(void *cd, void *sample, const DDS_Octet *bytes, DDS_UnsignedLong length, DDS_Boolean key_only)
{
    auto *c = static_cast<DynCodec *>(cd);
    auto *dd = static_cast<DDS_DynamicData *>(sample);
    if (key_only) {
        return QELXCdrInterpreter_from_cdr_buffer(c->programs, DDS_DynamicData_get_sample(dd),
                                                  reinterpret_cast<const char *>(bytes), length, DDS_BOOLEAN_TRUE);
    }
    return DDS_DynamicData_from_cdr_buffer(dd, reinterpret_cast<const char *>(bytes), length) == DDS_RETCODE_OK;
}

// The hash is built in a local first, so the caller's 16 bytes stay untouched when the interpreter
// refuses the input.
DDS_Boolean dd_key_hash(void *cd, const DDS_Octet *bytes, DDS_UnsignedLong length, DDS_Boolean key_only,
                        DDS_Octet hash[16])
{
    DDS_KeyHash_t kh;
    if (!QELXCdrInterpreter_serialized_sample_to_keyhash(static_cast<DynCodec *>(cd)->programs,
                                                         reinterpret_cast<const char *>(bytes), length, key_only, &kh)) {
        return DDS_BOOLEAN_FALSE;
    }
    memcpy(hash, kh.value, 16);
    return DDS_BOOLEAN_TRUE;
}

void *dd_create(void *cd) { return DDS_DynamicDataTypeSupport_create_data(static_cast<DynCodec *>(cd)->support); }

void dd_delete(void *cd, void *sample)
{
    DDS_DynamicDataTypeSupport_delete_data(static_cast<DynCodec *>(cd)->support, static_cast<DDS_DynamicData *>(sample));
}

// Derives the key by a round trip: decode the full sample into a temporary object, then serialize
// only its key in the representation asked for. If decoding fails, the serializer is not reached
// and out is unchanged. The temporary is deleted on both paths; the key buffer is the caller's to
// free.
DDS_Boolean dd_extract_key(void *cd, const DDS_Octet *bytes, DDS_UnsignedLong length, DDS_Long rep, VESK_Bytes *out)
{
    void *s = dd_create(cd);
    if (s == nullptr) return DDS_BOOLEAN_FALSE;
    DDS_Boolean ok = dd_deserialize(cd, s, bytes, length, DDS_BOOLEAN_FALSE) &&
                     dd_serialize(cd, s, rep, DDS_BOOLEAN_TRUE, out, nullptr);
    dd_delete(cd, s);
    return ok;
}

DDS_Boolean dd_type_info(void *cd, VESK_Bytes *info, VESK_Bytes *map)
{
    auto *c = static_cast<DynCodec *>(cd);
    DDS_OctetSeq i = DDS_SEQUENCE_INITIALIZER, m = DDS_SEQUENCE_INITIALIZER;
    // If the first conversion fails the second is skipped, and m keeps its initializer, so both
    // sequences can still be finalized below.
    DDS_Boolean ok = DDS_TypeCode_to_type_information(c->tc, &i) && DDS_TypeCode_to_type_mapping(c->tc, &m);
    if (ok) {
        // malloc(0) may return null, which the check below would take for lack of memory. An empty
        // sequence therefore gets 1 byte, while its reported length stays 0.
        info->data = static_cast<DDS_Octet *>(malloc(i._length ? i._length : 1));
        map->data = static_cast<DDS_Octet *>(malloc(m._length ? m._length : 1));
        ok = info->data != nullptr && map->data != nullptr;
        if (ok) {
            memcpy(info->data, i._contiguous_buffer, i._length);
            memcpy(map->data, m._contiguous_buffer, m._length);
            info->length = i._length;
            map->length = m._length;
        }
    }
    DDS_OctetSeq_finalize(&i);
    DDS_OctetSeq_finalize(&m);
    return ok;
}

void dd_finalize(void *cd)
{
    auto *c = static_cast<DynCodec *>(cd);
    // The support must be deleted before the record, which holds the pointer to it.
    if (c->owns_support) {
        DDS_DynamicDataTypeSupport_delete(c->support);
    }
    delete c;
}

} // namespace
} // namespace veskc

using namespace veskc;

extern "C" {

static DDS_ReturnCode_t register_dynamic_type(DDS_DynamicDataTypeSupport *self, DDS_DomainParticipant *participant,
                                              const char *type_name, bool owned);

// The caller keeps ownership of self and must keep it alive while the type is registered, since
// samples are created and deleted through it.
DDS_ReturnCode_t DDS_DynamicDataTypeSupport_register_type(DDS_DynamicDataTypeSupport *self,
                                                         DDS_DomainParticipant *participant, const char *type_name)
{
    return register_dynamic_type(self, participant, type_name, false);
}

// Once a new registration succeeds, the codec owns self and dd_finalize deletes it.
DDS_ReturnCode_t DDS_DynamicDataTypeSupport_register_owned_typeI(DDS_DynamicDataTypeSupport *self,
                                                                DDS_DomainParticipant *participant,
                                                                const char *type_name)
{
    return register_dynamic_type(self, participant, type_name, true);
}

static DDS_ReturnCode_t register_dynamic_type(DDS_DynamicDataTypeSupport *self, DDS_DomainParticipant *participant,
                                              const char *type_name, bool owned)
{
    if (self == nullptr || participant == nullptr) {
        VESKC_FAIL("bad parameter: register a dynamic-data type");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Without a name the type is registered under its own; unregister_type falls back the same
    // way, so null in both calls names the same registration.
    if (type_name == nullptr) {
        type_name = DDS_DynamicDataTypeSupport_get_type_name(self);
    }
    auto *c = new (std::nothrow) DynCodec{self, DDS_DynamicDataTypeSupport_get_data_type(self),
                                           DDS_DynamicDataTypeSupport_get_programs(self)};
    if (c != nullptr) {
        c->owns_support = owned;
    }
    // One check covers the failed allocation and each missing part. The delete frees only the
    // record, never self, and accepts null.
    if (c == nullptr || c->tc == nullptr || c->programs == nullptr || type_name == nullptr) {
        VESKC_FAIL("register a dynamic-data type: incomplete type support");
        delete c;
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The same type support registered again under the same name is accepted.
    const VESK_TypeCodec *existing = DDS_DomainParticipant_get_type_codecI(participant, type_name);
    // Comparing the serialize pointer first proves that codec_data is a DynCodec; only then is the
    // cast valid.
    if (existing != nullptr && existing->serialize == dd_serialize &&
        static_cast<DynCodec *>(existing->codec_data)->support == self) {
        // Only the new record goes: the existing registration still uses this support and keeps
        // its own owns_support value.
        delete c;
        return DDS_RETCODE_OK;
    }
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    // Value initialization leaves the optional entries not set below null, such as serialize_into
    // and serialize_for, so write_impl takes the plain serialize path.
    VESK_TypeCodec codec{};
    codec.codec_data = c;
    codec.keyed = DDS_TypeCode_is_keyed(c->tc, &ex);
    const DDS_ExtensibilityKind ext = DDS_TypeCode_extensibility_kind(c->tc, &ex);
    // Kinds other than mutable and extensible are registered as final.
    codec.extensibility = ext == DDS_MUTABLE_EXTENSIBILITY      ? VESK_CODEC_MUTABLE
                          : ext == DDS_EXTENSIBLE_EXTENSIBILITY ? VESK_CODEC_APPENDABLE
                                                                : VESK_CODEC_FINAL;
    codec.serialize = dd_serialize;
    codec.deserialize = dd_deserialize;
    // A keyed codec must have key_hash set: the write path reads a keyed type without it as one
    // known only by name.
    codec.key_hash = codec.keyed ? dd_key_hash : nullptr;
    codec.extract_key = codec.keyed ? dd_extract_key : nullptr;
    codec.create_sample = dd_create;
    codec.delete_sample = dd_delete;
    codec.type_info = dd_type_info;
    codec.type_code = c->tc;
    codec.finalize = dd_finalize;
    DDS_ReturnCode_t rc = DDS_DomainParticipant_register_type_codecI(participant, type_name, &codec);
    // On failure only the record is freed; self is not deleted here, even for an owned
    // registration.
    if (rc != DDS_RETCODE_OK) {
        delete c;
    }
    return rc;
}

DDS_ReturnCode_t DDS_DynamicDataTypeSupport_unregister_type(DDS_DynamicDataTypeSupport *self,
                                                           DDS_DomainParticipant *participant, const char *type_name)
{
    if (self == nullptr || participant == nullptr) {
        VESKC_FAIL("bad parameter: unregister a dynamic-data type");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    return DDS_DomainParticipant_unregister_type(participant,
                                                 type_name ? type_name : DDS_DynamicDataTypeSupport_get_type_name(self));
}

} // extern "C"

// Recognizes the codec by the address of dd_serialize, which has internal linkage, so the test has
// to stay in the same source as that function. A null codec gives false.
extern "C" DDS_Boolean VESK_TypeCodec_is_dynamic_dataI(const VESK_TypeCodec *codec)
{
    return codec != nullptr && codec->serialize == dd_serialize ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}
