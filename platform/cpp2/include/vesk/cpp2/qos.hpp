// QoS value classes of the class-style API over the platform's C QoS records
// ("vesk/xml/qos.h"), and the policy classes the services set through them.
//
// Each QoS object owns one C record: copies are deep (the record's _copy), moves take the record
// over. native() gives the record itself, for the C API and for every policy without a class
// accessor here. Class accessors (policy<P>(), policy(p), << and >>) exist only for:
//   qel::core::policy::Service     participant, data writer and data reader QoS: `service.kind`
//   qel::core::policy::Monitoring  participant factory QoS: `monitoring.enable` and
//                                  `monitoring.application_name`
#pragma once

#include <string>
#include <utility>

#include "vesk/cpp2/core.hpp"
#include "vesk/xml/qos.h"

namespace qel::core::policy {

// Kinds of the Service policy (DDS_ServiceQosPolicyKind).
enum class ServiceKind : int32_t {
    // Enumerators take their values from the C constants, so Service converts between the two
    // enums with a plain cast and no mapping table.
    NO_SERVICE = DDS_NO_SERVICE_QOS,
    PERSISTENCE_SERVICE = DDS_PERSISTENCE_SERVICE_QOS,
    QUEUING_SERVICE = DDS_QUEUING_SERVICE_QOS,
    ROUTING_SERVICE = DDS_ROUTING_SERVICE_QOS,
    RECORDING_SERVICE = DDS_RECORDING_SERVICE_QOS,
    REPLAY_SERVICE = DDS_REPLAY_SERVICE_QOS,
    DATABASE_INTEGRATION_SERVICE = DDS_DATABASE_INTEGRATION_SERVICE_QOS,
    WEB_INTEGRATION_SERVICE = DDS_WEB_INTEGRATION_SERVICE_QOS,
    OBSERVABILITY_COLLECTOR_SERVICE = DDS_OBSERVABILITY_COLLECTOR_SERVICE_QOS,
    // A new kind with a value above 9 also needs the range accepted by Service::kind(int32_t)
    // widened, or that setter refuses it.
    ADMIN_CONSOLE_SERVICE = DDS_ADMIN_CONSOLE_SERVICE_QOS
};

// Which service an entity belongs to (announced to peers).
class VESKCPP2_API Service {
public:
    Service() = default;
    // `this->` is required because the parameter hides the member function of the same name.
    explicit Service(ServiceKind kind) { this->kind(kind); }
    // A kind outside 0..9 raises dds::core::InvalidArgumentError.
    explicit Service(int32_t kind) { this->kind(kind); }
    // Goes through the int32_t setter, so a C record holding an unknown kind raises here. Reading
    // the policy from a QoS object can therefore throw too.
    explicit Service(const DDS_ServiceQosPolicy &native) { kind(static_cast<int32_t>(native.kind)); }

    ServiceKind kind() const { return kind_; }
    // An enum value can be forged with a cast, so this overload also forwards to the int32_t one,
    // leaving a single place that checks the range.
    Service &kind(ServiceKind kind) { return this->kind(static_cast<int32_t>(kind)); }
    Service &kind(int32_t kind);

    DDS_ServiceQosPolicy native() const { return DDS_ServiceQosPolicy{static_cast<DDS_ServiceQosPolicyKind>(kind_)}; }
    friend bool operator==(const Service &a, const Service &b) { return a.kind_ == b.kind_; }
    friend bool operator!=(const Service &a, const Service &b) { return !(a == b); }

private:
    // Written only through kind(int32_t) or by copying another Service, which is why native() can
    // cast it back without a check.
    ServiceKind kind_ = ServiceKind::NO_SERVICE;
};

// Whether the participants created afterwards carry monitoring, and the application name they
// announce to it.
class VESKCPP2_API Monitoring {
public:
    Monitoring() = default;
    explicit Monitoring(bool enable) : enable_(enable) {}
    // A null application name becomes an empty string, since std::string must not be built from a
    // null pointer. After reading, null and "" can no longer be told apart. The text is copied, so
    // this object does not depend on the record's lifetime.
    explicit Monitoring(const DDS_MonitoringQosPolicy &native)
        : enable_(native.enable != 0), application_name_(native.application_name != nullptr ? native.application_name : "")
    {
    }

    bool enable() const { return enable_; }
    // The setters return the object so that calls can be chained, as in
    // Monitoring().enable(true).application_name("app"). Neither setter touches the other field.
    Monitoring &enable(bool e)
    {
        enable_ = e;
        return *this;
    }
    const std::string &application_name() const { return application_name_; }
    Monitoring &application_name(const std::string &name)
    {
        application_name_ = name;
        return *this;
    }
    friend bool operator==(const Monitoring &a, const Monitoring &b)
    {
        // The name counts even when monitoring is off: two disabled policies named "a" and "b" are
        // unequal.
        return a.enable_ == b.enable_ && a.application_name_ == b.application_name_;
    }
    friend bool operator!=(const Monitoring &a, const Monitoring &b) { return !(a == b); }

private:
    bool enable_ = false;
    std::string application_name_;
};

} // namespace qel::core::policy

namespace qel::core::detail {

// Owner of one C QoS record with its four operations.
template <typename C, DDS_ReturnCode_t (*Init)(C *), DDS_ReturnCode_t (*Fini)(C *), DDS_ReturnCode_t (*Copy)(C *, const C *),
          DDS_Boolean (*Eq)(const C *, const C *)>
class QosHolder {
public:
    using native_type = C;

    // The DDS default values.
    QosHolder()
    {
        // If Init fails the constructor throws and the destructor never runs, so whatever was
        // partly set up has to be finalized here.
        const DDS_ReturnCode_t rc = Init(&native_);
        if (rc != DDS_RETCODE_OK) {
            Fini(&native_);
            throw_return_code_ex(rc, "initialize QoS");
        }
    }
    // A deep copy of a C record.
    explicit QosHolder(const C &native) { copy_from(native); }
    QosHolder(const QosHolder &other) { copy_from(other.native_); }
    // Takes the record over bit by bit, pointers included, then zeroes the source so that only one
    // holder finalizes the contents. The source is left with a zeroed record, not with the DDS
    // defaults; assign to it before using it again.
    QosHolder(QosHolder &&other) noexcept : native_(other.native_) { other.native_ = C{}; }
    QosHolder &operator=(const QosHolder &other)
    {
        if (this != &other) assign(other.native_);
        return *this;
    }
    QosHolder &operator=(QosHolder &&other) noexcept
    {
        // Without this test a self-move would finalize the record and then zero it.
        if (this != &other) {
            Fini(&native_);
            native_ = other.native_;
            other.native_ = C{};
        }
        return *this;
    }
    // Also runs on moved-from holders, so Fini has to accept a zeroed record.
    ~QosHolder() { Fini(&native_); }

    const C &native() const { return native_; }
    // Edits go straight into the record this holder owns and later finalizes, so pointers stored
    // through it must be ones that Fini may release.
    C &native() { return native_; }
    // Replaces the record by a deep copy of `native`.
    void native(const C &native) { assign(native); }

    friend bool operator==(const QosHolder &a, const QosHolder &b) { return Eq(&a.native_, &b.native_) != 0; }
    friend bool operator!=(const QosHolder &a, const QosHolder &b) { return !(a == b); }

protected:
    // For constructors only: it copies straight into native_, which must still be zeroed. On
    // failure it finalizes the partial copy itself, because a throwing constructor gets no
    // destructor call. To replace a live record, use assign.
    void copy_from(const C &src)
    {
        const DDS_ReturnCode_t rc = Copy(&native_, &src);
        if (rc != DDS_RETCODE_OK) {
            Fini(&native_);
            throw_return_code_ex(rc, "copy QoS");
        }
    }
    // Copies into a temporary first and gives up the old record only once that has succeeded, so a
    // failed copy throws and leaves this object unchanged.
    void assign(const C &src)
    {
        // `src` may be this holder's own record, for example through q.native(q.native()); there
        // is nothing to do then.
        if (&src == &native_) return;
        C tmp{};
        const DDS_ReturnCode_t rc = Copy(&tmp, &src);
        if (rc != DDS_RETCODE_OK) {
            Fini(&tmp);
            throw_return_code_ex(rc, "copy QoS");
        }
        // The old contents must be finalized before the overwrite or they would leak. `tmp` is a
        // plain C struct with no destructor, so the bitwise assignment hands its contents to
        // native_ without a second finalize.
        Fini(&native_);
        native_ = tmp;
    }

    // Zeroed before any constructor body runs, which gives Init and Copy a known starting state
    // and lets Fini run after either of them fails.
    C native_{};
};

// Monitoring has no native() counterpart to Service's: its name is a std::string, while the record
// holds a C string pointer, so storing it takes more than a struct assignment.
VESKCPP2_API void set_monitoring_policy(DDS_MonitoringQosPolicy &native, const qel::core::policy::Monitoring &p);

} // namespace qel::core::detail

// The policy accessors of one QoS class, forwarded to its get_policy/set_policy overloads.
#define VESKCPP2_QOS_POLICY_ACCESSORS(Self)                                 \
    template <typename P>                                                   \
    P policy() const                                                        \
    {                                                                       \
        P p;                                                                \
        get_policy(p);                                                      \
        return p;                                                           \
    }                                                                       \
    template <typename P>                                                   \
    Self &policy(const P &p)                                                \
    {                                                                       \
        set_policy(p);                                                      \
        return *this;                                                       \
    }                                                                       \
    template <typename P>                                                   \
    Self &operator<<(const P &p)                                            \
    {                                                                       \
        set_policy(p);                                                      \
        return *this;                                                       \
    }                                                                       \
    template <typename P>                                                   \
    const Self &operator>>(P &p) const                                      \
    {                                                                       \
        get_policy(p);                                                      \
        return *this;                                                       \
    }

// Builds the operation names by token pasting: DDS_PublisherQos gives DDS_PublisherQos_initialize,
// _finalize, _copy and _equals. C must therefore be a single unqualified identifier, and all four
// functions must exist for it.
#define VESKCPP2_QOS_HOLDER(C) \
    ::qel::core::detail::QosHolder<C, C##_initialize, C##_finalize, C##_copy, C##_equals>

namespace dds::domain::qos {

class VESKCPP2_API DomainParticipantFactoryQos : public VESKCPP2_QOS_HOLDER(DDS_DomainParticipantFactoryQos) {
public:
    using QosHolder::QosHolder;
    // The accessors are templates that resolve to the private overloads below, so a policy without
    // an overload, such as Service here, fails to compile. policy<P>() also needs P to be default
    // constructible.
    VESKCPP2_QOS_POLICY_ACCESSORS(DomainParticipantFactoryQos)

private:
    void get_policy(qel::core::policy::Monitoring &p) const { p = qel::core::policy::Monitoring(native_.monitoring); }
    // Changes only this object's record. The factory sees it once the QoS is passed to
    // DomainParticipantImpl::participant_factory_qos.
    void set_policy(const qel::core::policy::Monitoring &p) { qel::core::detail::set_monitoring_policy(native_.monitoring, p); }
};

class VESKCPP2_API DomainParticipantQos : public VESKCPP2_QOS_HOLDER(DDS_DomainParticipantQos) {
public:
    using QosHolder::QosHolder;
    VESKCPP2_QOS_POLICY_ACCESSORS(DomainParticipantQos)

private:
    void get_policy(qel::core::policy::Service &p) const { p = qel::core::policy::Service(native_.service); }
    // Replaces the whole service policy. Plain assignment is enough because Service::native()
    // returns a complete C struct by value.
    void set_policy(const qel::core::policy::Service &p) { native_.service = p.native(); }
};

} // namespace dds::domain::qos

namespace dds::pub::qos {

class VESKCPP2_API PublisherQos : public VESKCPP2_QOS_HOLDER(DDS_PublisherQos) {
public:
    using QosHolder::QosHolder;
};

// Nothing here takes the service kind from a DomainParticipantQos; it has to be set on the writer
// QoS as well.
class VESKCPP2_API DataWriterQos : public VESKCPP2_QOS_HOLDER(DDS_DataWriterQos) {
public:
    using QosHolder::QosHolder;
    VESKCPP2_QOS_POLICY_ACCESSORS(DataWriterQos)

private:
    void get_policy(qel::core::policy::Service &p) const { p = qel::core::policy::Service(native_.service); }
    void set_policy(const qel::core::policy::Service &p) { native_.service = p.native(); }
};

} // namespace dds::pub::qos

namespace dds::sub::qos {

class VESKCPP2_API SubscriberQos : public VESKCPP2_QOS_HOLDER(DDS_SubscriberQos) {
public:
    using QosHolder::QosHolder;
};

class VESKCPP2_API DataReaderQos : public VESKCPP2_QOS_HOLDER(DDS_DataReaderQos) {
public:
    using QosHolder::QosHolder;
    VESKCPP2_QOS_POLICY_ACCESSORS(DataReaderQos)

private:
    // The result is an independent copy; changing it has no effect on this QoS until it is passed
    // back through policy(p) or <<.
    void get_policy(qel::core::policy::Service &p) const { p = qel::core::policy::Service(native_.service); }
    void set_policy(const qel::core::policy::Service &p) { native_.service = p.native(); }
};

} // namespace dds::sub::qos
