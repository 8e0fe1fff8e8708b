// The 16-octet GUID of a monitored resource: its identity and its key in the registry.
#ifndef QEL_MONITORING_COLLECTOR_UTILS_MONITORING_GUID_HPP
#define QEL_MONITORING_COLLECTOR_UTILS_MONITORING_GUID_HPP

#include <cstddef>
#include <string>

#include "Monitoring.h"
#include "qel/monitoring/collector/export.hpp"

namespace qel::monitoring::collector::utils {

class QEL_COLLECTOR_API MonitoringGuid {
public:
    // The library's GUID record; every copy goes through its copy function and a failed copy
    // throws ServiceException.
    struct QEL_COLLECTOR_API StorageType {
        explicit StorageType(const DDS_Octet (&octets)[16]);
        explicit StorageType(const DDS_Monitoring_GUID_t &guid);
        StorageType(const StorageType &other);
        StorageType(StorageType &&other);
        StorageType &operator=(StorageType &&other);
        StorageType &operator=(const StorageType &other);
        DDS_Monitoring_GUID_t value;
    };

    MonitoringGuid();
    explicit MonitoringGuid(const DDS_Octet (&octets)[16]);
    explicit MonitoringGuid(const DDS_Monitoring_GUID_t &guid);
    // From the 16 octets at `octets`.
    static MonitoringGuid from_octets(const DDS_Octet *octets);

    const DDS_Monitoring_GUID_t &native() const { return storage_.value; }
    const DDS_Octet *octets() const { return storage_.value.value; }
    // "XXXXXXXX.XXXXXXXX.XXXXXXXX.XXXXXXXX", upper-case hexadecimal in storage order.
    std::string to_string() const;

    static const MonitoringGuid DEFAULT_GUID;

private:
    StorageType storage_;
};

QEL_COLLECTOR_API bool operator==(const MonitoringGuid &a, const MonitoringGuid &b);
inline bool operator!=(const MonitoringGuid &a, const MonitoringGuid &b) { return !(a == b); }

// Hash over all 16 octets, keyed with a value drawn once per process, so that GUIDs sent by a
// peer cannot be chosen to collide in the registry.
struct QEL_COLLECTOR_API MonitoringGuidHash {
    std::size_t operator()(const MonitoringGuid &guid) const;
};

}  // namespace qel::monitoring::collector::utils

#endif
