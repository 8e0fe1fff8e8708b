// Domain participants of the class-style API.
//
//   dds::domain::DomainParticipant p(domain_id, qos);   // creates and owns a C participant
//   DDS_DomainParticipant *c = p->native_participant();  // the C entity, for the C API
//   dds::domain::DomainParticipant w(c_participant);      // wraps one without owning it
//
// A DomainParticipant is a reference: copies share one qel::domain::DomainParticipantImpl. When
// the last reference to an owning impl goes, the entities the participant contains are deleted
// (DDS_DomainParticipant_delete_contained_entities), then the participant, and only then the
// resources kept with keep_alive (type plug-ins registered on it). A wrapping impl deletes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "vesk/cpp2/qos.hpp"
#include "vesk/dds/domain.h"

namespace qel::domain {

class VESKCPP2_API DomainParticipantImpl {
public:
    // Creates a participant of the factory (enabled unless the factory QoS says otherwise).
    // Raises qel::core::EntityCreationError "DomainParticipant" when the C layer refuses it.
    DomainParticipantImpl(int32_t domain_id, const dds::domain::qos::DomainParticipantQos &qos);
    // Wraps an existing C participant. With owned false (the class API's wrapping) it is never
    // deleted by this object. Raises dds::core::InvalidArgumentError for null.
    explicit DomainParticipantImpl(DDS_DomainParticipant *native, bool owned = false);
    ~DomainParticipantImpl();
    DomainParticipantImpl(const DomainParticipantImpl &) = delete;
    DomainParticipantImpl &operator=(const DomainParticipantImpl &) = delete;

    DDS_DomainParticipant *native_participant() const noexcept { return native_; }
    bool owned() const noexcept { return owned_; }
    int32_t domain_id() const;
    dds::domain::qos::DomainParticipantQos qos() const;
    void qos(const dds::domain::qos::DomainParticipantQos &qos);
    // The participant's instance handle (its GUID).
    DDS_InstanceHandle_t instance_handle() const;

    // Keeps `resource` until after the C participant is deleted (or, for a wrapping impl, until
    // this object goes).
    void keep_alive(std::shared_ptr<void> resource);

    // The participant factory's QoS (DDS_DomainParticipantFactory_get_qos / _set_qos).
    static dds::domain::qos::DomainParticipantFactoryQos participant_factory_qos();
    static void participant_factory_qos(const dds::domain::qos::DomainParticipantFactoryQos &qos);
    // The factory's default participant QoS.
    static dds::domain::qos::DomainParticipantQos default_participant_qos();

private:
    DDS_DomainParticipant *native_ = nullptr;
    bool owned_ = false;
    std::mutex keep_mutex_;
    std::vector<std::shared_ptr<void>> kept_;
};

} // namespace qel::domain

namespace dds::domain {

template <typename DELEGATE>
class TDomainParticipant {
public:
    using DELEGATE_T = DELEGATE;
    using DELEGATE_REF_T = std::shared_ptr<DELEGATE>;

    // A nil reference; using it raises dds::core::NullReferenceError.
    TDomainParticipant(std::nullptr_t) {}
    // A new participant with the factory's default participant QoS.
    explicit TDomainParticipant(int32_t domain_id)
        : impl_(std::make_shared<DELEGATE>(domain_id, DELEGATE::default_participant_qos()))
    {
    }
    TDomainParticipant(int32_t domain_id, const qos::DomainParticipantQos &qos)
        : impl_(std::make_shared<DELEGATE>(domain_id, qos))
    {
    }
    // Wraps an existing C participant without owning it.
    explicit TDomainParticipant(DDS_DomainParticipant *native) : impl_(std::make_shared<DELEGATE>(native, false)) {}
    explicit TDomainParticipant(DELEGATE_REF_T impl) : impl_(std::move(impl)) {}

    bool is_nil() const noexcept { return !impl_; }
    DELEGATE *operator->() const { return &checked(); }
    DELEGATE &operator*() const { return checked(); }
    const DELEGATE_REF_T &delegate() const noexcept { return impl_; }

    DDS_DomainParticipant *native_participant() const { return checked().native_participant(); }
    int32_t domain_id() const { return checked().domain_id(); }
    qos::DomainParticipantQos qos() const { return checked().qos(); }
    TDomainParticipant &qos(const qos::DomainParticipantQos &q)
    {
        checked().qos(q);
        return *this;
    }
    TDomainParticipant &operator<<(const qos::DomainParticipantQos &q) { return qos(q); }
    const TDomainParticipant &operator>>(qos::DomainParticipantQos &q) const
    {
        q = qos();
        return *this;
    }

    friend bool operator==(const TDomainParticipant &a, const TDomainParticipant &b) { return a.impl_ == b.impl_; }
    friend bool operator!=(const TDomainParticipant &a, const TDomainParticipant &b) { return a.impl_ != b.impl_; }

private:
    DELEGATE &checked() const
    {
        if (!impl_) throw dds::core::NullReferenceError("nil DomainParticipant");
        return *impl_;
    }
    DELEGATE_REF_T impl_;
};

using DomainParticipant = TDomainParticipant<qel::domain::DomainParticipantImpl>;

} // namespace dds::domain
