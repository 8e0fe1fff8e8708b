/*
 * Turns sequences of octets into owned C++ values: a 16-octet type identifier that can be
 * compared, hashed and printed, and a type record that holds private copies of two serialized type
 * objects. An identifier's equality and its hash read the same zero-padded buffer, so the two
 * agree and the identifier can be the key of a hash container. A record owns what it copied: its
 * constructor cleans up after a partial copy, a move hands the pointers over, and the destructor
 * frees what is left.
 */
#include "qel/monitoring/collector/service/TypeMap.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "MonitoringPlugin.h"
#include "qel/monitoring/collector/Log.hpp"
#include "qel/rodidave/ServiceException.hpp"

namespace qel::monitoring::collector::utils {

using qel::rodidave::ServiceException;

TypeIdentifier::TypeIdentifier(const DDS_UInt8Seq &octets) : type_id_data_(std::make_unique<std::array<DDS_Octet, 16>>())
{
    assign(DDS_UInt8Seq_get_contiguous_buffer(&octets), DDS_UInt8Seq_get_length(&octets));
}

TypeIdentifier::TypeIdentifier(const DDS_OctetSeq &octets) : type_id_data_(std::make_unique<std::array<DDS_Octet, 16>>())
{
    assign(DDS_OctetSeq_get_contiguous_buffer(&octets), DDS_OctetSeq_get_length(&octets));
}

// A shorter input is left-aligned and padded with zeros, so octets {1, 2} give the same identifier
// as {1, 2} followed by fourteen zeros.
void TypeIdentifier::assign(const DDS_Octet *buffer, DDS_Long length)
{
    type_id_data_->fill(0);
    // Tested before the null check because an empty sequence may have no buffer; it yields the
    // all-zero identifier rather than an error.
    if (length == 0) {
        return;
    }
    if (buffer == nullptr) {
        throw ServiceException("TypeIdentifier", QEL_LOG_INIT_FAILURE_s,
                               "Call to DDS_UInt8Seq_get_contiguous_buffer failed");
    }
    // The sign has to be checked before the cast below: a negative length would become a huge
    // size_t and memcpy would run past both buffers.
    if (length < 0 || length > 16) {
        throw ServiceException("TypeIdentifier", QEL_LOG_INIT_FAILURE_s,
                               "Input type identifier sequence length exceeds internal buffer size");
    }
    std::memcpy(type_id_data_->data(), buffer, static_cast<std::size_t>(length));
}

// Deep copy, since the buffer sits behind a unique_ptr; a source without a buffer gives a copy
// without one.
TypeIdentifier::TypeIdentifier(const TypeIdentifier &other)
    : type_id_data_(other.type_id_data_ ? std::make_unique<std::array<DDS_Octet, 16>>(*other.type_id_data_) : nullptr)
{
}

std::string TypeIdentifier::to_string() const
{
    if (!type_id_data_) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "TypeIdentifier::to_string", QEL_LOG_ANY_FAILURE_s,
                          "type_id_data_ is null in TypeIdentifier::to_string");
        return std::string(35, '\0');
    }
    const DDS_Octet *o = type_id_data_->data();
    // 32 hex digits and 3 dots make 35 characters, plus the terminator. Octets 1 to 16 start as
    // "01020304.05060708".
    char text[36];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X.%02X%02X%02X%02X.%02X%02X%02X%02X.%02X%02X%02X%02X", o[0], o[1],
                  o[2], o[3], o[4], o[5], o[6], o[7], o[8], o[9], o[10], o[11], o[12], o[13], o[14], o[15]);
    return std::string(text, 35);
}

bool TypeIdentifier::operator==(const TypeIdentifier &other) const
{
    if (!type_id_data_ || !other.type_id_data_) {
        return !type_id_data_ && !other.type_id_data_;
    }
    return *type_id_data_ == *other.type_id_data_;
}

// Hashes the last eight octets in host byte order. Identifiers that differ in the first eight
// alone collide and are told apart by operator==; an input of eight octets or fewer hashes to 0.
std::size_t TypeIdentifierHash::operator()(const TypeIdentifier &id) const
{
    if (id.data() == nullptr) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "TypeIdentifierHash", QEL_LOG_ANY_FAILURE_s, "type_id.data() is null");
        return 0;
    }
    std::uint64_t high = 0;
    std::memcpy(&high, id.data() + 8, 8);
    return static_cast<std::size_t>(high);
}

}  // namespace qel::monitoring::collector::utils

namespace qel::monitoring::collector::service {

namespace {

// An empty source gives null, meaning that the type has no such object. Otherwise the caller owns
// the result and must release it with the matching Destroy. Passing &source to Copy compiles only
// where a DDS_OctetSeq pointer converts to const T *.
template <typename T, T *(*Create)(), void (*Destroy)(T *), DDS_Boolean (*Copy)(T *, const T *)>
T *copy_type_object(const DDS_OctetSeq &source)
{
    if (DDS_OctetSeq_get_length(&source) == 0) {
        return nullptr;
    }
    T *object = Create();
    if (object == nullptr) {
        throw std::bad_alloc();
    }
    if (!Copy(object, &source)) {
        Destroy(object);
        throw std::bad_alloc();
    }
    return object;
}

}  // namespace

RegisteredType::RegisteredType(std::string type_name, const DDS_OctetSeq &v1, const DDS_OctetSeq &v2)
    : name(std::move(type_name))
{
    try {
        type_object_v1 = copy_type_object<DDS_Monitoring_TypeObjectSerializedV1,
                                          DDS_Monitoring_TypeObjectSerializedV1PluginSupport_create_data,
                                          DDS_Monitoring_TypeObjectSerializedV1PluginSupport_destroy_data,
                                          DDS_Monitoring_TypeObjectSerializedV1_copy>(v1);
        type_object_v2 = copy_type_object<DDS_Monitoring_TypeObjectSerializedV2,
                                          DDS_Monitoring_TypeObjectSerializedV2PluginSupport_create_data,
                                          DDS_Monitoring_TypeObjectSerializedV2PluginSupport_destroy_data,
                                          DDS_Monitoring_TypeObjectSerializedV2_copy>(v2);
    } catch (const std::bad_alloc &) {
        // The destructor does not run when a constructor throws, so a V1 copy already made is
        // released here. V2 needs no release: it is the last step, and its failure leaves nothing
        // assigned.
        if (type_object_v1 != nullptr) {
            DDS_Monitoring_TypeObjectSerializedV1PluginSupport_destroy_data(type_object_v1);
        }
        throw qel::rodidave::ServiceException("RegisteredType", QEL_LOG_INIT_FAILURE_s,
                                              "Allocation failure in RegisteredType constructor");
    }
}

RegisteredType::RegisteredType(RegisteredType &&other) noexcept
    : name(std::move(other.name)), type_object_v1(other.type_object_v1), type_object_v2(other.type_object_v2)
{
    // Without this, both destructors would free the same objects.
    other.type_object_v1 = nullptr;
    other.type_object_v2 = nullptr;
}

RegisteredType::~RegisteredType()
{
    if (type_object_v1 != nullptr) {
        DDS_Monitoring_TypeObjectSerializedV1PluginSupport_destroy_data(type_object_v1);
    }
    if (type_object_v2 != nullptr) {
        DDS_Monitoring_TypeObjectSerializedV2PluginSupport_destroy_data(type_object_v2);
    }
}

}  // namespace qel::monitoring::collector::service
