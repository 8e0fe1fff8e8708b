// The project's encoding of discovery information in user_data (the wire propagates no
// properties): the application's own user_data bytes come first, unchanged, followed by a
// trailer that only platform peers read:
//
//   "VSKD" 0x01 { tag:u8 length:u32le value[length] }* trailer_length:u32le "VSKD"
//
// Tags: 1 service kind (u32le), 2 entity name, 3 role name, 4 property (name NUL value NUL),
// 5 content filter (content_filter.cpp), 6 the durability kind the endpoint asked for (u32le;
// present when the wire entity carries another kind), 7 a durable-history writer's virtual GUID
// (16 bytes), 8 a synchronisation writer's relayed identity (original writer, source GUID and
// related source GUID of the samples it writes, 16 bytes each).
// trailer_length counts the whole trailer, both magics included. Bytes that do not end with a
// well-formed trailer are foreign: all of them are the application's user_data. Without
// anything to carry (no propagated property, no service kind, no name) no trailer is added.
#include "internal.hpp"

namespace veskc {

static const uint8_t k_magic[4] = {'V', 'S', 'K', 'D'};

static void put_u32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
        out.push_back((uint8_t)(v >> (8 * i)));
    }
}

static uint32_t get_u32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static void put_entry(std::vector<uint8_t> &out, uint8_t tag, const void *value, uint32_t length)
{
    out.push_back(tag);
    put_u32(out, length);
    const uint8_t *v = static_cast<const uint8_t *>(value);
    out.insert(out.end(), v, v + length);
}

std::vector<uint8_t> user_data_encode(const DDS_OctetSeq &user_data, const DDS_PropertyQosPolicy *props,
                                      DDS_ServiceQosPolicyKind service, const char *name, const char *role,
                                      const TrailerIdentity *identity)
{
    std::vector<uint8_t> out;
    if (user_data._length > 0 && user_data._contiguous_buffer != nullptr) {
        out.assign(user_data._contiguous_buffer, user_data._contiguous_buffer + user_data._length);
    }
    std::vector<uint8_t> trailer(k_magic, k_magic + 4);
    trailer.push_back(1);
    bool any = false;
    if (service != DDS_NO_SERVICE_QOS) {
        std::vector<uint8_t> v;
        put_u32(v, (uint32_t)service);
        put_entry(trailer, 1, v.data(), 4);
        any = true;
    }
    if (name != nullptr) {
        put_entry(trailer, 2, name, (uint32_t)strlen(name));
        any = true;
    }
    if (role != nullptr) {
        put_entry(trailer, 3, role, (uint32_t)strlen(role));
        any = true;
    }
    if (props != nullptr && props->value._contiguous_buffer != nullptr) {
        for (DDS_UnsignedLong i = 0; i < props->value._length; i++) {
            const DDS_Property_t &p = props->value._contiguous_buffer[i];
            if (!p.propagate || p.name == nullptr || is_secret_property(p.name)) {
                continue;
            }
            std::string v = std::string(p.name) + '\0' + (p.value ? p.value : "") + '\0';
            put_entry(trailer, 4, v.data(), (uint32_t)v.size());
            any = true;
        }
    }
    if (identity != nullptr && identity->has_durability) {
        std::vector<uint8_t> v;
        put_u32(v, (uint32_t)identity->durability_kind);
        put_entry(trailer, 6, v.data(), 4);
        any = true;
    }
    if (identity != nullptr && identity->has_virtual_guid) {
        put_entry(trailer, 7, identity->virtual_guid.value, 16);
        any = true;
    }
    if (identity != nullptr && identity->has_relayed) {
        uint8_t v[48];
        memcpy(v, identity->relayed_original.value, 16);
        memcpy(v + 16, identity->relayed_source.value, 16);
        memcpy(v + 32, identity->relayed_related.value, 16);
        put_entry(trailer, 8, v, 48);
        any = true;
    }
    if (!any) {
        return out;
    }
    put_u32(trailer, (uint32_t)trailer.size() + 8);
    trailer.insert(trailer.end(), k_magic, k_magic + 4);
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

bool is_secret_property(const char *name)
{
    const size_t n = strlen(name);
    return n >= 8 && strcasecmp(name + n - 8, "password") == 0;
}

DecodedUserData user_data_decode(const uint8_t *bytes, size_t length)
{
    DecodedUserData foreign;
    if (bytes != nullptr && length > 0) {
        foreign.user_data.assign(bytes, bytes + length);
    }
    if (length < 13 || memcmp(bytes + length - 4, k_magic, 4) != 0) {
        return foreign;
    }
    const uint32_t tlen = get_u32(bytes + length - 8);
    if (tlen < 13 || tlen > length) {
        return foreign;
    }
    const uint8_t *t = bytes + length - tlen;
    if (memcmp(t, k_magic, 4) != 0 || t[4] != 1) {
        return foreign;
    }
    DecodedUserData d;
    d.user_data.assign(bytes, t);
    size_t pos = 5;
    const size_t end = tlen - 8;
    while (pos < end) {
        if (end - pos < 5) {
            return foreign;
        }
        const uint8_t tag = t[pos];
        const uint32_t n = get_u32(t + pos + 1);
        pos += 5;
        if (n > end - pos) {
            return foreign;
        }
        const char *v = reinterpret_cast<const char *>(t + pos);
        switch (tag) {
        case 1:
            if (n == 4) {
                d.service_kind = (DDS_Long)get_u32(t + pos);
            }
            break;
        case 2:
            d.has_name = true;
            d.name.assign(v, n);
            break;
        case 3:
            d.has_name = true;
            d.role_name.assign(v, n);
            break;
        case 4: {
            const void *nul = memchr(v, 0, n);
            if (nul == nullptr) {
                return foreign;
            }
            const size_t nlen = (size_t)((const char *)nul - v);
            std::string value(v + nlen + 1, n - nlen - 1);
            if (!value.empty() && value.back() == '\0') {
                value.pop_back();
            }
            d.properties.emplace_back(std::string(v, nlen), value);
            break;
        }
        case 6:
            if (n == 4) {
                d.identity.has_durability = true;
                d.identity.durability_kind = (DDS_Long)get_u32(t + pos);
            }
            break;
        case 7:
            if (n == 16) {
                d.identity.has_virtual_guid = true;
                memcpy(d.identity.virtual_guid.value, t + pos, 16);
            }
            break;
        case 8:
            if (n == 48) {
                d.identity.has_relayed = true;
                memcpy(d.identity.relayed_original.value, t + pos, 16);
                memcpy(d.identity.relayed_source.value, t + pos + 16, 16);
                memcpy(d.identity.relayed_related.value, t + pos + 32, 16);
            }
            break;
        default:
            break; // later versions may add tags: skip them
        }
        pos += n;
    }
    return d;
}

} // namespace veskc
