// A hand-written codec for the test types of idl/veskc_test.idl (VeskTest::Keyed and
// VeskTest::Plain), little-endian XCDR1/XCDR2, with the TypeInformation / TypeMapping bytes that
// idlc generated for the same IDL. It stands in for the type module in tests of the wire layer.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vesk/dds/type_codec.h"

namespace vesktest {

// In-memory form of both test types. The text is held inline, so a sample is one flat block, and
// 64 bytes leave room for 63 characters and the terminator.
struct KeyedSample {
    int32_t id;
    char text[64];
    int32_t value;
};

// Holds the encapsulation header and then the body. header() has to run first: align() subtracts
// its 4 bytes from the size.
struct Buf {
    std::vector<uint8_t> b;
    // Alignment counts from the start of the body, not of the buffer. A keyed sample with text
    // "hello" takes 4 + 4 + 6 = 14 body bytes, so two zeros are added and value starts at 16.
    void align(size_t a)
    {
        while ((b.size() - 4) % a) b.push_back(0);
    }
    void u32(uint32_t v)
    {
        align(4);
        for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> (8 * i)));
    }
    void str(const char *s)
    {
        // The CDR string length includes the terminating zero: "END" goes out as length 4 followed
        // by four bytes.
        const uint32_t n = (uint32_t)strlen(s) + 1;
        u32(n);
        b.insert(b.end(), s, s + n);
    }
};

struct Reader {
    const uint8_t *p;
    // Reading starts behind the 4-byte encapsulation header, whose contents are not looked at.
    size_t n, pos = 4;
    bool ok = true;
    bool u32(uint32_t *v)
    {
        while ((pos - 4) % 4) pos++;
        if (pos + 4 > n) return ok = false;
        *v = (uint32_t)p[pos] | ((uint32_t)p[pos + 1] << 8) | ((uint32_t)p[pos + 2] << 16) | ((uint32_t)p[pos + 3] << 24);
        pos += 4;
        return true;
    }
    bool str(char *out, size_t cap)
    {
        uint32_t len;
        // A zero length must fail here, since the terminator is stored at len - 1. The other two
        // bounds keep the copy inside the input and inside out.
        if (!u32(&len) || len == 0 || pos + len > n || len > cap) return ok = false;
        memcpy(out, p + pos, len);
        // Terminates the text even if the last byte received was not zero.
        out[len - 1] = 0;
        pos += len;
        return true;
    }
};

struct TypeBytes {
    std::vector<uint8_t> info, map;
};

// keyed: Keyed, else Plain (no key member; id unused)
struct Codec {
    bool keyed;
    TypeBytes type_bytes;
};

inline void header(Buf &b, DDS_Long rep)
{
    // Assigning replaces the whole buffer, so this comes before any member. The body needs no
    // alignment above 4 and is therefore the same in both representations.
    b.b = {0x00, (uint8_t)(rep == VESK_CODEC_XCDR2 ? 0x07 : 0x01), 0x00, 0x00};
}

inline DDS_Boolean c_serialize(void *cd, const void *sample, DDS_Long rep, DDS_Boolean key_only, VESK_Bytes *out,
                               DDS_Octet *kh)
{
    const Codec *c = static_cast<const Codec *>(cd);
    const KeyedSample *s = static_cast<const KeyedSample *>(sample);
    Buf b;
    header(b, rep);
    // The id goes first, which lets c_key_hash and c_extract_key find it at a fixed place in full
    // and key-only payloads alike.
    if (c->keyed) b.u32((uint32_t)s->id);
    if (!key_only) {
        b.str(s->text);
        b.u32((uint32_t)s->value);
    }
    out->data = (DDS_Octet *)malloc(b.b.size());
    memcpy(out->data, b.b.data(), b.b.size());
    out->length = (DDS_UnsignedLong)b.b.size();
    if (kh != nullptr) {
        memset(kh, 0, 16);
        if (c->keyed) {
            // The hash takes the key in big-endian order, unlike the body: id 258 gives 00 00 01
            // 02 and twelve zeros. c_key_hash must produce the same bytes.
            kh[0] = (uint8_t)((uint32_t)s->id >> 24);
            kh[1] = (uint8_t)((uint32_t)s->id >> 16);
            kh[2] = (uint8_t)((uint32_t)s->id >> 8);
            kh[3] = (uint8_t)s->id;
        }
    }
    return 1;
}

inline DDS_Boolean c_deserialize(void *cd, void *sample, const DDS_Octet *bytes, DDS_UnsignedLong len,
                                 DDS_Boolean key_only)
{
    const Codec *c = static_cast<const Codec *>(cd);
    KeyedSample *s = static_cast<KeyedSample *>(sample);
    if (len < 4) return 0;
    Reader r{bytes, len};
    uint32_t v = 0;
    if (c->keyed) {
        if (!r.u32(&v)) return 0;
        // Stored at once, so a sample whose text then fails to decode already has its new id.
        s->id = (int32_t)v;
    }
    if (!key_only) {
        if (!r.str(s->text, sizeof s->text) || !r.u32(&v)) return 0;
        s->value = (int32_t)v;
    }
    return 1;
}

inline DDS_Boolean c_key_hash(void *cd, const DDS_Octet *bytes, DDS_UnsignedLong len, DDS_Boolean, DDS_Octet h[16])
{
    const Codec *c = static_cast<const Codec *>(cd);
    memset(h, 0, 16);
    if (!c->keyed) return 1;
    Reader r{bytes, len};
    uint32_t v;
    if (!r.u32(&v)) return 0;
    h[0] = (uint8_t)(v >> 24);
    h[1] = (uint8_t)(v >> 16);
    h[2] = (uint8_t)(v >> 8);
    h[3] = (uint8_t)v;
    return 1;
}

inline DDS_Boolean c_extract_key(void *, const DDS_Octet *bytes, DDS_UnsignedLong len, DDS_Long rep, VESK_Bytes *out)
{
    // Header and id take 4 bytes each.
    if (len < 8) return 0;
    Buf b;
    header(b, rep);
    // The id bytes are copied undecoded behind a new header for the requested representation.
    b.b.insert(b.b.end(), bytes + 4, bytes + 8);
    out->data = (DDS_Octet *)malloc(b.b.size());
    memcpy(out->data, b.b.data(), b.b.size());
    out->length = (DDS_UnsignedLong)b.b.size();
    return 1;
}

// Zeroed memory gives id 0 and an empty text.
inline void *c_create(void *) { return calloc(1, sizeof(KeyedSample)); }
inline void c_delete(void *, void *s) { free(s); }

inline DDS_Boolean c_type_info(void *cd, VESK_Bytes *info, VESK_Bytes *map)
{
    const Codec *c = static_cast<const Codec *>(cd);
    // Without type bytes this still succeeds and leaves both outputs untouched, so the caller has
    // to initialise them.
    if (c->type_bytes.info.empty()) return 1;
    info->data = (DDS_Octet *)malloc(c->type_bytes.info.size());
    memcpy(info->data, c->type_bytes.info.data(), c->type_bytes.info.size());
    info->length = (DDS_UnsignedLong)c->type_bytes.info.size();
    map->data = (DDS_Octet *)malloc(c->type_bytes.map.size());
    memcpy(map->data, c->type_bytes.map.data(), c->type_bytes.map.size());
    map->length = (DDS_UnsignedLong)c->type_bytes.map.size();
    return 1;
}

inline VESK_TypeCodec make_codec(Codec *c)
{
    VESK_TypeCodec tc{};
    // Only the pointer is kept: the Codec must outlive every use of the returned table.
    tc.codec_data = c;
    tc.keyed = c->keyed;
    tc.extensibility = VESK_CODEC_FINAL;
    tc.serialize = c_serialize;
    tc.deserialize = c_deserialize;
    tc.key_hash = c->keyed ? c_key_hash : nullptr;
    tc.extract_key = c->keyed ? c_extract_key : nullptr;
    tc.create_sample = c_create;
    tc.delete_sample = c_delete;
    tc.type_info = c_type_info;
    return tc;
}

} // namespace vesktest
