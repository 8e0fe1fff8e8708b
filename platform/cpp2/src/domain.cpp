// Domain participants over the C participant factory.
#include "vesk/cpp2/domain.hpp"

#include "log.hpp"

namespace qel::domain {

namespace {

// Wraps the C participant and its process-wide factory in a C++ object. A participant is either
// created here and owned, or handed in with a flag that says whether the destructor must delete
// it. QoS calls read and write the native struct inside the C++ QoS objects and pass the return
// code on for checking. Factory-level calls go through this accessor, which throws rather than
// hand out null. Resources given to keep_alive are held until the participant has been dealt with
// in the destructor.
DDS_DomainParticipantFactory *factory()
{
    DDS_DomainParticipantFactory *f = DDS_DomainParticipantFactory_get_instance();
    if (f == nullptr) throw qel::core::EntityCreationError("DomainParticipantFactory");
    return f;
}

} // namespace

DomainParticipantImpl::DomainParticipantImpl(int32_t domain_id, const dds::domain::qos::DomainParticipantQos &qos)
    : owned_(true)
{
    // No listener is installed, hence the null pointer and the empty status mask. If creation
    // fails, the throw leaves a constructor, so the destructor does not run and there is nothing
    // to delete.
    native_ = DDS_DomainParticipantFactory_create_participant(factory(), domain_id, &qos.native(), nullptr, 0);
    if (native_ == nullptr) throw qel::core::EntityCreationError("DomainParticipant");
}

// Pass owned as false for a participant whose lifetime belongs to someone else: the destructor
// then only drops the pointer. With true, this object deletes it.
DomainParticipantImpl::DomainParticipantImpl(DDS_DomainParticipant *native, bool owned) : native_(native), owned_(owned)
{
    if (native_ == nullptr) throw dds::core::InvalidArgumentError("null DDS_DomainParticipant");
}

DomainParticipantImpl::~DomainParticipantImpl()
{
    if (owned_ && native_ != nullptr) {
        // The contained entities first: the factory refuses to delete a participant that still
        // holds any. A failure is logged; the participant then stays (deleting it half-way would
        // leave its entities dangling).
        DDS_ReturnCode_t rc = DDS_DomainParticipant_delete_contained_entities(native_);
        if (rc != DDS_RETCODE_OK) {
            QELLog_error(&VESKCPP2_g_logModule, VESKCPP2_SUBMODULE_DOMAIN, &QEL_LOG_ANY_FAILURE_s,
                         "delete the participant's contained entities");
        } else {
            // The instance is fetched directly and not through factory(), which can throw; an
            // exception leaving a destructor ends the process.
            rc = DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), native_);
            if (rc != DDS_RETCODE_OK) {
                QELLog_error(&VESKCPP2_g_logModule, VESKCPP2_SUBMODULE_DOMAIN, &QEL_LOG_ANY_FAILURE_s,
                             "delete participant");
            }
        }
    }
    native_ = nullptr;
    kept_.clear(); // after the participant: what it used stays valid until it is gone
}

int32_t DomainParticipantImpl::domain_id() const
{
    return DDS_DomainParticipant_get_domain_id(native_);
}

dds::domain::qos::DomainParticipantQos DomainParticipantImpl::qos() const
{
    dds::domain::qos::DomainParticipantQos q;
    // The getter fills the struct that q itself owns, so q releases its contents if the call is
    // reported as failed.
    qel::core::detail::check_return_code(DDS_DomainParticipant_get_qos(native_, &q.native()), "get participant QoS");
    return q;
}

void DomainParticipantImpl::qos(const dds::domain::qos::DomainParticipantQos &qos)
{
    qel::core::detail::check_return_code(DDS_DomainParticipant_set_qos(native_, &qos.native()), "set participant QoS");
}

DDS_InstanceHandle_t DomainParticipantImpl::instance_handle() const
{
    return DDS_Entity_get_instance_handle(DDS_DomainParticipant_as_entity(native_));
}

void DomainParticipantImpl::keep_alive(std::shared_ptr<void> resource)
{
    // The lock lets several threads add resources at once. The destructor clears the list without
    // it, so no call may still be running when the participant is destroyed. The shared_ptr<void>
    // keeps the deleter of the original type, so each resource is still released correctly.
    std::lock_guard<std::mutex> lock(keep_mutex_);
    kept_.push_back(std::move(resource));
}

// Works on the factory singleton and touches no member of a participant, so the result holds for
// the whole process.
dds::domain::qos::DomainParticipantFactoryQos DomainParticipantImpl::participant_factory_qos()
{
    dds::domain::qos::DomainParticipantFactoryQos q;
    qel::core::detail::check_return_code(DDS_DomainParticipantFactory_get_qos(factory(), &q.native()),
                                         "get participant factory QoS");
    return q;
}

// A change here reaches every user of the factory in the process, not one participant.
void DomainParticipantImpl::participant_factory_qos(const dds::domain::qos::DomainParticipantFactoryQos &qos)
{
    qel::core::detail::check_return_code(DDS_DomainParticipantFactory_set_qos(factory(), &qos.native()),
                                         "set participant factory QoS");
}

// Returns what the factory currently holds as its default, which can differ from a freshly
// constructed DomainParticipantQos.
dds::domain::qos::DomainParticipantQos DomainParticipantImpl::default_participant_qos()
{
    dds::domain::qos::DomainParticipantQos q;
    qel::core::detail::check_return_code(DDS_DomainParticipantFactory_get_default_participant_qos(factory(), &q.native()),
                                         "get default participant QoS");
    return q;
}

} // namespace qel::domain
