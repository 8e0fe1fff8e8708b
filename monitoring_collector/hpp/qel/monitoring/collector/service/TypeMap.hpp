// Registered types the monitored applications announced, keyed by their type identifier.
#ifndef QEL_MONITORING_COLLECTOR_SERVICE_TYPE_MAP_HPP
#define QEL_MONITORING_COLLECTOR_SERVICE_TYPE_MAP_HPP

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "Monitoring.h"
#include "qel/monitoring/collector/export.hpp"

namespace qel::monitoring::collector::utils {

// A 14-octet (V2) or 16-octet (V1) type identifier, zero-padded to 16 octets.
class QEL_COLLECTOR_API TypeIdentifier {
public:
    // ServiceException for a sequence longer than 16 octets or without a buffer.
    explicit TypeIdentifier(const DDS_UInt8Seq &octets);
    explicit TypeIdentifier(const DDS_OctetSeq &octets);
    TypeIdentifier(const TypeIdentifier &other);
    TypeIdentifier(TypeIdentifier &&other) noexcept = default;
    TypeIdentifier &operator=(TypeIdentifier &&other) noexcept = default;

    // The octets, or null after a move.
    const DDS_Octet *data() const { return type_id_data_ ? type_id_data_->data() : nullptr; }
    // The GUID-like text form; 35 NUL characters (and an error line) after a move.
    std::string to_string() const;

    bool operator==(const TypeIdentifier &other) const;

private:
    void assign(const DDS_Octet *buffer, DDS_Long length);

    std::unique_ptr<std::array<DDS_Octet, 16>> type_id_data_;
};

struct QEL_COLLECTOR_API TypeIdentifierHash {
    std::size_t operator()(const TypeIdentifier &id) const;
};

}  // namespace qel::monitoring::collector::utils

namespace qel::monitoring::collector::service {

class QEL_COLLECTOR_API RegisteredType {
public:
    // Copies both type objects (an empty sequence leaves that one absent); ServiceException when
    // a copy cannot be made.
    RegisteredType(std::string type_name, const DDS_OctetSeq &v1, const DDS_OctetSeq &v2);
    ~RegisteredType();
    RegisteredType(RegisteredType &&other) noexcept;
    RegisteredType &operator=(RegisteredType &&) = delete;
    RegisteredType(const RegisteredType &) = delete;
    RegisteredType &operator=(const RegisteredType &) = delete;

    std::string name;
    DDS_Monitoring_TypeObjectSerializedV1 *type_object_v1 = nullptr;
    DDS_Monitoring_TypeObjectSerializedV2 *type_object_v2 = nullptr;
};

class QEL_COLLECTOR_API TypeMap {
public:
    std::unordered_map<utils::TypeIdentifier, RegisteredType, utils::TypeIdentifierHash> types;
    std::recursive_mutex mutex;
};

}  // namespace qel::monitoring::collector::service

#endif
