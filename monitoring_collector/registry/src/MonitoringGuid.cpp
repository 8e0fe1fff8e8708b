/*
 * Wraps the 16-octet DDS GUID in a value type that can be copied, compared, printed and used as a
 * hash key. Storage starts zeroed and is then filled through the DDS copy function, which turns a
 * failed copy into an exception. Equality and hashing both read the same 16 octets, so equal GUIDs
 * hash alike. The hash also depends on a random key drawn once per process, so hash values and the
 * iteration order of hashed containers must not be relied on between runs.
 */
#include "qel/monitoring/collector/utils/MonitoringGuid.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

#include "MonitoringSupport.h"
#include "qel/rodidave/ServiceException.hpp"

namespace qel::monitoring::collector::utils {

namespace {

// A return value other than 1 is a failure and throws, so copying or assigning a GUID can throw
// too.
void copy_guid(DDS_Monitoring_GUID_t &to, const DDS_Monitoring_GUID_t &from)
{
    if (DDS_Monitoring_GUID_t_copy(&to, &from) != 1) {
        throw qel::rodidave::ServiceException("StorageType", QEL_LOG_INIT_FAILURE_s,
                                              "Call to DDS_Monitoring_GUID_t_copy failed");
    }
}

DDS_Monitoring_GUID_t zero_guid()
{
    DDS_Monitoring_GUID_t g;
    std::memset(&g, 0, sizeof g);
    return g;
}

// A 64-bit finaliser (bijective mixing of all bits).
std::uint64_t mix(std::uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

struct HashKey {
    std::uint64_t k0;
    std::uint64_t k1;
};

const HashKey &hash_key()
{
    // Initialised on first use, once even with several threads; a key that changed later would
    // make stored hashes useless.
    static const HashKey key = [] {
        std::random_device device;
        // Joins two 32-bit draws: 1 and 2 give 0x0000000100000002.
        auto draw = [&device] { return (std::uint64_t{device()} << 32) ^ device(); };
        return HashKey{draw(), draw()};
    }();
    return key;
}

}  // namespace

MonitoringGuid::StorageType::StorageType(const DDS_Octet (&octets)[16]) : value(zero_guid())
{
    DDS_Monitoring_GUID_t source = zero_guid();
    std::memcpy(source.value, octets, 16);
    copy_guid(value, source);
}

MonitoringGuid::StorageType::StorageType(const DDS_Monitoring_GUID_t &guid) : value(zero_guid())
{
    copy_guid(value, guid);
}

MonitoringGuid::StorageType::StorageType(const StorageType &other) : value(zero_guid())
{
    copy_guid(value, other.value);
}

// Moving is a copy: the source keeps its value.
MonitoringGuid::StorageType::StorageType(StorageType &&other) : value(zero_guid())
{
    copy_guid(value, other.value);
}

MonitoringGuid::StorageType &MonitoringGuid::StorageType::operator=(StorageType &&other)
{
    copy_guid(value, other.value);
    return *this;
}

MonitoringGuid::StorageType &MonitoringGuid::StorageType::operator=(const StorageType &other)
{
    copy_guid(value, other.value);
    return *this;
}

MonitoringGuid::MonitoringGuid() : storage_(zero_guid()) {}
MonitoringGuid::MonitoringGuid(const DDS_Octet (&octets)[16]) : storage_(octets) {}
MonitoringGuid::MonitoringGuid(const DDS_Monitoring_GUID_t &guid) : storage_(guid) {}

// The caller must supply at least 16 readable octets; neither length nor null is checked.
MonitoringGuid MonitoringGuid::from_octets(const DDS_Octet *octets)
{
    DDS_Monitoring_GUID_t g = zero_guid();
    std::memcpy(g.value, octets, 16);
    return MonitoringGuid(g);
}

const MonitoringGuid MonitoringGuid::DEFAULT_GUID;

std::string MonitoringGuid::to_string() const
{
    const DDS_Octet *o = octets();
    // 32 hex digits, 3 dots and the terminator make 36; the returned string leaves out the
    // terminator. Octets 01 to 10 hex print as 01020304.05060708.090A0B0C.0D0E0F10.
    char text[36];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X.%02X%02X%02X%02X.%02X%02X%02X%02X.%02X%02X%02X%02X", o[0], o[1],
                  o[2], o[3], o[4], o[5], o[6], o[7], o[8], o[9], o[10], o[11], o[12], o[13], o[14], o[15]);
    return std::string(text, 35);
}

bool operator==(const MonitoringGuid &a, const MonitoringGuid &b)
{
    return std::memcmp(a.octets(), b.octets(), 16) == 0;
}

std::size_t MonitoringGuidHash::operator()(const MonitoringGuid &guid) const
{
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::memcpy(&low, guid.octets(), 8);
    std::memcpy(&high, guid.octets() + 8, 8);
    const HashKey &key = hash_key();
    return static_cast<std::size_t>(mix(mix(low ^ key.k0) ^ high ^ key.k1));
}

}  // namespace qel::monitoring::collector::utils
