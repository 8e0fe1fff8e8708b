// The codec of a type code: samples are the C structures the type module's interpreter lays out
// for the type code; bytes, key hashes and XTypes information come from the type module. Types
// learned from discovery become type codes here too.
#include <cstdlib>

#include "internal.hpp"
#include "vesk/types/cdr.h"
#include "vesk/types/typecode.h"
#include "vesk/types/typeobject.h"

namespace veskc {
namespace {

// Turns a DDS type code into a table of codec callbacks that create, copy, serialise and key
// samples by running interpreter programs. codec_from_typecode clones the type code, builds the
// programs from the clone and hands out a heap-allocated state object as codec_data, which the tc_
// callbacks receive back as their first argument. That state is filled in once and only read
// afterwards, until tc_finalize destroys it, so finalize has to be the last call. Separately, a
// hook installed at static initialisation turns discovered type information into type codes, and
// the extern "C" functions expose the codec directly or register it with a participant.
struct TypeCodeCodec {
    DDS_TypeCode *tc = nullptr;
    QELXCdrInterpreterPrograms *programs = nullptr;
    DDS_UnsignedLong sample_size = 0;
};

// Serialises in two passes over the same interpreter call: the first, with a null buffer, yields
// the size, and the second fills a buffer of that size. The buffer comes from malloc and passes to
// the caller through out.
DDS_Boolean tc_serialize(void *cd, const void *sample, DDS_Long rep, DDS_Boolean key_only, VESK_Bytes *out,
                         DDS_Octet *key_hash)
{
    auto *c = static_cast<TypeCodeCodec *>(cd);
    // Any rep other than VESK_CODEC_XCDR2 selects the older XCDR representation.
    const DDS_DataRepresentationId_t r =
        rep == VESK_CODEC_XCDR2 ? DDS_XCDR2_DATA_REPRESENTATION : DDS_XCDR_DATA_REPRESENTATION;
    auto to_buffer = key_only ? QELXCdrInterpreter_key_to_cdr_buffer : QELXCdrInterpreter_to_cdr_buffer;
    DDS_UnsignedLong len = 0;
    // A reported length of zero counts as failure too, so the malloc below never gets a zero size.
    if (!to_buffer(c->programs, sample, r, DDS_BOOLEAN_FALSE, nullptr, &len) || len == 0) {
        VESKC_FAIL("serialized size of a sample");
        return DDS_BOOLEAN_FALSE;
    }
    out->data = static_cast<DDS_Octet *>(malloc(len));
    if (out->data == nullptr) {
        VESKC_FAIL("out of memory for a serialized sample of %u bytes", len);
        return DDS_BOOLEAN_FALSE;
    }
    if (!to_buffer(c->programs, sample, r, DDS_BOOLEAN_FALSE, reinterpret_cast<char *>(out->data), &len)) {
        VESKC_FAIL("serialize a sample");
        return DDS_BOOLEAN_FALSE;
    }
    out->length = len;
    // The hash is computed from the sample, not from the bytes just written, so it doesn't depend
    // on key_only or rep. Callers that don't need it pass null.
    if (key_hash != nullptr) {
        DDS_KeyHash_t kh;
        if (!QELXCdrInterpreter_instance_to_keyhash(c->programs, sample, &kh)) {
            VESKC_FAIL("key hash of a sample");
            return DDS_BOOLEAN_FALSE;
        }
        memcpy(key_hash, kh.value, 16);
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean tc_deserialize(void *cd, void *sample, const DDS_Octet *bytes, DDS_UnsignedLong length,
                           DDS_Boolean key_only)
{
    auto *c = static_cast<TypeCodeCodec *>(cd);
    // Readers reuse samples: optional members of the previous contents must not survive. A full
    // decode releases each optional member the data leaves absent and reuses the storage of those
    // present; a key-only decode touches the key alone, so the rest goes first.
    if (key_only) {
        QELXCdrInterpreter_finalize_optional_members(c->programs, sample);
    }
    return QELXCdrInterpreter_from_cdr_buffer(c->programs, sample, reinterpret_cast<const char *>(bytes), length,
                                              key_only);
}

// Hashes straight from received bytes, with no sample created here. key_only tells the interpreter
// whether those bytes hold just the key or a whole sample. hash is written only on success.
DDS_Boolean tc_key_hash(void *cd, const DDS_Octet *bytes, DDS_UnsignedLong length, DDS_Boolean key_only,
                        DDS_Octet hash[16])
{
    auto *c = static_cast<TypeCodeCodec *>(cd);
    DDS_KeyHash_t kh;
    if (!QELXCdrInterpreter_serialized_sample_to_keyhash(c->programs, reinterpret_cast<const char *>(bytes), length,
                                                         key_only, &kh)) {
        return DDS_BOOLEAN_FALSE;
    }
    memcpy(hash, kh.value, 16);
    return DDS_BOOLEAN_TRUE;
}

void *tc_create(void *cd)
{
    auto *c = static_cast<TypeCodeCodec *>(cd);
    // calloc with a size of zero may return null, which would look like running out of memory, so
    // at least one byte is requested.
    void *s = calloc(1, c->sample_size > 0 ? c->sample_size : 1);
    if (s == nullptr) {
        VESKC_FAIL("out of memory for a sample");
        return nullptr;
    }
    if (!QELXCdrInterpreter_initialize_sample(c->programs, s, DDS_BOOLEAN_FALSE)) {
        VESKC_FAIL("initialize a sample");
        // Initialisation failed, so the memory is released with plain free rather than through
        // tc_delete, which would finalise the sample first.
        free(s);
        return nullptr;
    }
    return s;
}

// Counterpart of tc_create: finalising releases what the sample's members own, and only then can
// the block itself be freed. A null sample is ignored.
void tc_delete(void *cd, void *sample)
{
    auto *c = static_cast<TypeCodeCodec *>(cd);
    if (sample != nullptr) {
        QELXCdrInterpreter_finalize_sample(c->programs, sample);
        free(sample);
    }
}

DDS_Boolean tc_copy(void *cd, void *dst, const void *src)
{
    return QELXCdrInterpreter_copy_sample(static_cast<TypeCodeCodec *>(cd)->programs, dst, src);
}

// Decodes the whole sample into a temporary one, then serialises only its key in the requested
// representation, which may differ from that of the input. The temporary sample is deleted whether
// or not either step succeeds.
DDS_Boolean tc_extract_key(void *cd, const DDS_Octet *bytes, DDS_UnsignedLong length, DDS_Long rep, VESK_Bytes *out)
{
    void *s = tc_create(cd);
    if (s == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    DDS_Boolean ok = tc_deserialize(cd, s, bytes, length, DDS_BOOLEAN_FALSE) &&
                     tc_serialize(cd, s, rep, DDS_BOOLEAN_TRUE, out, nullptr);
    tc_delete(cd, s);
    return ok;
}

DDS_Boolean tc_type_info(void *cd, VESK_Bytes *info, VESK_Bytes *map)
{
    return type_info_of_typecode(static_cast<TypeCodeCodec *>(cd)->tc, info, map);
}

// Also cleans up a half-built state from codec_from_typecode, hence the null checks. The programs
// were built from tc, so they are deleted before it.
void tc_finalize(void *cd)
{
    auto *c = static_cast<TypeCodeCodec *>(cd);
    if (c->programs != nullptr) {
        QELXCdrInterpreterPrograms_delete(c->programs);
    }
    if (c->tc != nullptr) {
        DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), c->tc, nullptr);
    }
    delete c;
}

// Discovery: TypeInformation then TypeMapping (length-prefixed, see builtin.cpp) to a type code.
const void *typeinfo_to_typecode(DDS_DomainParticipantImpl *, const uint8_t *bytes, size_t size)
{
    // The length prefix takes four bytes; checking this first also keeps size - 4 below from
    // wrapping around.
    if (size < 4) {
        return nullptr;
    }
    // The prefix is little-endian whatever the host order. With size 12 and a prefix of 05 00 00
    // 00, n is 5: the type information is bytes 4 to 8 and the mapping is the remaining 12 - 4 - 5
    // = 3 bytes.
    const uint32_t n = (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8) | ((uint32_t)bytes[2] << 16) |
                       ((uint32_t)bytes[3] << 24);
    // Compared with size - 4 rather than as n + 4 > size, since that sum could overflow where
    // size_t is 32 bits. n equal to size - 4 passes and leaves an empty mapping.
    if (n > size - 4) {
        return nullptr;
    }
    DDS_TypeCode *tc = DDS_TypeCode_from_type_information(bytes + 4, n, bytes + 4 + n, (DDS_UnsignedLong)(size - 4 - n));
    if (tc == nullptr) {
        VESKC_FAIL("type code of a discovered type: the type module refused its type information");
    }
    return tc;
}

// The constructor of this static object sets the hook during static initialisation, so no explicit
// setup call is needed.
struct InstallHook {
    InstallHook() { g_typeinfo_to_typecode = typeinfo_to_typecode; }
} install_hook;

} // namespace

// Copies both encodings out of their temporary sequences into malloc buffers that the caller
// frees. The lengths are set only when both allocations succeed.
DDS_Boolean type_info_of_typecode(const DDS_TypeCode *tc, VESK_Bytes *info, VESK_Bytes *map)
{
    DDS_OctetSeq i = DDS_SEQUENCE_INITIALIZER, m = DDS_SEQUENCE_INITIALIZER;
    DDS_Boolean ok = DDS_TypeCode_to_type_information(tc, &i) && DDS_TypeCode_to_type_mapping(tc, &m);
    if (ok) {
        // An empty sequence still gets one byte, so a null result can only mean that allocation
        // failed.
        info->data = static_cast<DDS_Octet *>(malloc(i._length ? i._length : 1));
        map->data = static_cast<DDS_Octet *>(malloc(m._length ? m._length : 1));
        if (info->data != nullptr && map->data != nullptr) {
            memcpy(info->data, i._contiguous_buffer, i._length);
            memcpy(map->data, m._contiguous_buffer, m._length);
            info->length = i._length;
            map->length = m._length;
        } else {
            ok = DDS_BOOLEAN_FALSE;
        }
    }
    DDS_OctetSeq_finalize(&i);
    DDS_OctetSeq_finalize(&m);
    return ok;
}

void typecode_delete(const void *tc)
{
    if (tc != nullptr) {
        DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(),
                                      const_cast<DDS_TypeCode *>(static_cast<const DDS_TypeCode *>(tc)), nullptr);
    }
}

// Writes to out only once the clone and the programs both exist, so a failure leaves it untouched.
// The caller keeps ownership of tc, because the codec works on its own clone.
bool codec_from_typecode(const DDS_TypeCode *tc, VESK_TypeCodec *out)
{
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    auto *c = new (std::nothrow) TypeCodeCodec;
    if (c == nullptr) {
        return false;
    }
    c->tc = DDS_TypeCodeFactory_clone_tc(DDS_TypeCodeFactory_get_instance(), tc, &ex);
    if (c->tc == nullptr) {
        VESKC_FAIL("copy the type code");
        delete c;
        return false;
    }
    c->programs = QELXCdrInterpreterPrograms_new(c->tc, nullptr);
    if (c->programs == nullptr) {
        VESKC_FAIL("serialization programs of the type code");
        tc_finalize(c);
        return false;
    }
    c->sample_size = QELXCdrInterpreter_get_sample_size(c->programs);
    *out = VESK_TypeCodec{};
    out->codec_data = c;
    out->keyed = DDS_TypeCode_is_keyed(c->tc, &ex);
    const DDS_ExtensibilityKind ext = DDS_TypeCode_extensibility_kind(c->tc, &ex);
    // Anything neither mutable nor extensible is treated as final.
    out->extensibility = ext == DDS_MUTABLE_EXTENSIBILITY      ? VESK_CODEC_MUTABLE
                         : ext == DDS_EXTENSIBLE_EXTENSIBILITY ? VESK_CODEC_APPENDABLE
                                                               : VESK_CODEC_FINAL;
    out->serialize = tc_serialize;
    out->deserialize = tc_deserialize;
    // Types without a key leave both key callbacks null, so callers must test them before calling.
    out->key_hash = out->keyed ? tc_key_hash : nullptr;
    out->extract_key = out->keyed ? tc_extract_key : nullptr;
    out->create_sample = tc_create;
    out->delete_sample = tc_delete;
    out->copy_sample = tc_copy;
    out->type_info = tc_type_info;
    // Borrowed from the codec state: this pointer is valid only until finalize runs.
    out->type_code = c->tc;
    out->finalize = tc_finalize;
    return true;
}

} // namespace veskc

using namespace veskc;

extern "C" {

DDS_ReturnCode_t DDS_DomainParticipant_register_typecodeI(DDS_DomainParticipant *self, const char *type_name,
                                                         const DDS_TypeCode *tc)
{
    if (self == nullptr || type_name == nullptr || tc == nullptr) {
        VESKC_FAIL("bad parameter: register a type code");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    {
        // The same type code registered again under the same name is accepted.
        std::lock_guard<std::recursive_mutex> g(tree_mutex());
        auto it = self->types.find(type_name);
        // A codec registered from a plug-in record may carry no type code, so null is ruled out
        // before comparing. A differing type under the same name falls through, and the
        // registration call below decides the result.
        if (it != self->types.end() && it->second->codec.type_code != nullptr &&
            DDS_TypeCode_equal(static_cast<const DDS_TypeCode *>(it->second->codec.type_code), tc, nullptr)) {
            return DDS_RETCODE_OK;
        }
    }
    VESK_TypeCodec codec;
    if (!codec_from_typecode(tc, &codec)) {
        return DDS_RETCODE_ERROR;
    }
    DDS_ReturnCode_t rc = DDS_DomainParticipant_register_type_codecI(self, type_name, &codec);
    if (rc != DDS_RETCODE_OK) {
        // Registration did not take the codec over, so its state is still ours to destroy.
        codec.finalize(codec.codec_data);
    }
    return rc;
}

DDS_Boolean VESK_TypeCodec_from_typecodeI(const DDS_TypeCode *tc, VESK_TypeCodec *codec)
{
    if (tc == nullptr || codec == nullptr) {
        VESKC_FAIL("bad parameter: codec of a type code");
        return DDS_BOOLEAN_FALSE;
    }
    return codec_from_typecode(tc, codec) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

} // extern "C"
