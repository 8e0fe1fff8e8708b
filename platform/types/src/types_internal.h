// Internals shared by the type-system sources: failure logging, MD5, small helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "vesk/types/typecode.h"

namespace vesk::types {

// Writes one failure line with file, line and function, as every platform failure does.
void log_failure(const char *file, int line, const char *func, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

#define VESK_TYPES_FAIL(...) ::vesk::types::log_failure(__FILE__, __LINE__, __func__, __VA_ARGS__)

inline void set_ex(DDS_ExceptionCode_t *ex, DDS_ExceptionCode_t code)
{
    if (ex) *ex = code;
}

// MD5 (RFC 1321), used for hashed member ids and key hashes.
struct Md5 {
    uint32_t a = 0x67452301, b = 0xefcdab89, c = 0x98badcfe, d = 0x10325476;
    uint64_t total = 0;
    unsigned char buf[64];
    size_t used = 0;
    void update(const void *data, size_t len);
    void final(unsigned char out[16]);
private:
    void block(const unsigned char *p);
};

void md5(const void *data, size_t len, unsigned char out[16]);

inline DDS_TCKind kind_of(const DDS_TypeCode *tc)
{
    return static_cast<DDS_TCKind>(tc->kind & DDS_TK_KIND_MASK);
}

// Follows aliases.
inline const DDS_TypeCode *resolve(const DDS_TypeCode *tc)
{
    int guard = 0;
    while (tc && kind_of(tc) == DDS_TK_ALIAS && tc->content_type && guard++ < 64) tc = tc->content_type;
    return tc;
}

inline bool is_aggregate_kind(DDS_TCKind k)
{
    return k == DDS_TK_STRUCT || k == DDS_TK_VALUE || k == DDS_TK_UNION;
}

inline bool is_primitive_kind(DDS_TCKind k)
{
    switch (k) {
    case DDS_TK_SHORT: case DDS_TK_LONG: case DDS_TK_USHORT: case DDS_TK_ULONG: case DDS_TK_FLOAT:
    case DDS_TK_DOUBLE: case DDS_TK_BOOLEAN: case DDS_TK_CHAR: case DDS_TK_OCTET: case DDS_TK_LONGLONG:
    case DDS_TK_ULONGLONG: case DDS_TK_LONGDOUBLE: case DDS_TK_WCHAR: case DDS_TK_INT8: case DDS_TK_UINT8:
        return true;
    default:
        return false;
    }
}

// XCDR1 parameter ids of mutable structures: the extended header (32-bit id and length follow)
// and the list's end.
constexpr uint16_t kPidExtended = 0x3F01;
constexpr uint16_t kPidSentinel = 0x3F02;

// Numeric primitives, without boolean, wide char and long double: the element kinds whose
// collections the CDR codec and the key scan treat as plain fixed-size numbers.
inline bool is_num_prim(DDS_TCKind k)
{
    switch (k) {
    case DDS_TK_SHORT: case DDS_TK_LONG: case DDS_TK_USHORT: case DDS_TK_ULONG: case DDS_TK_FLOAT:
    case DDS_TK_DOUBLE: case DDS_TK_CHAR: case DDS_TK_OCTET: case DDS_TK_LONGLONG: case DDS_TK_ULONGLONG:
    case DDS_TK_INT8: case DDS_TK_UINT8:
        return true;
    default: return false;
    }
}

// Size of a primitive (or enum) in the sample and in CDR.
inline uint32_t primitive_size(DDS_TCKind k)
{
    switch (k) {
    case DDS_TK_BOOLEAN: case DDS_TK_CHAR: case DDS_TK_OCTET: case DDS_TK_INT8: case DDS_TK_UINT8: return 1;
    case DDS_TK_SHORT: case DDS_TK_USHORT: return 2;
    case DDS_TK_LONG: case DDS_TK_ULONG: case DDS_TK_FLOAT: case DDS_TK_ENUM: case DDS_TK_WCHAR: return 4;
    case DDS_TK_LONGLONG: case DDS_TK_ULONGLONG: case DDS_TK_DOUBLE: return 8;
    case DDS_TK_LONGDOUBLE: return 16;
    default: return 0;
    }
}

DDS_ExtensibilityKind extensibility_of(const DDS_TypeCode *tc);

inline bool member_is_optional(const DDS_TypeCodeMember &m) { return m.flags == DDS_TYPECODE_NONKEY_MEMBER; }
inline bool member_is_key(const DDS_TypeCodeMember &m) { return m.flags == DDS_TYPECODE_KEY_MEMBER; }

} // namespace vesk::types
