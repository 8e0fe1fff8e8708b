// The classic C++ class API over the DDS function API: each object wraps one C entity or
// condition and lives in that entity's class-object slot, so that it is found again by every
// look-up and destroyed with its entity.
#include "vesk/cpp/dds.hpp"

#include <exception>
#include <mutex>
#include <new>

#include "internal.hpp"

using namespace veskcpp;

// Defined once here and not in each file that includes the header. Objects of these three classes
// are made in make_entity and deleted through a DDSEntity pointer in destroy_entity, which reaches
// these destructors by virtual dispatch.
DDSParticipantBuiltinTopicDataDataReader::~DDSParticipantBuiltinTopicDataDataReader() = default;
DDSPublicationBuiltinTopicDataDataReader::~DDSPublicationBuiltinTopicDataDataReader() = default;
DDSSubscriptionBuiltinTopicDataDataReader::~DDSSubscriptionBuiltinTopicDataDataReader() = default;

// Reaches the protected constructors and destructors of the classes.
struct VeskCppAccess {
    // The slot holds the address of the DDSEntity base, since wrap_entity converts to DDSEntity
    // before it stores the pointer. The cast back must name the same base: DDSTopic also has a
    // DDSTopicDescription base, so another type here could give a wrong address. The delete relies
    // on the virtual destructor to reach the real class.
    static void destroy_entity(void *object) { delete static_cast<DDSEntity *>(object); }
    // Same rule as for entities: the void pointer was made from a DDSCondition pointer and must be
    // read back as one.
    static void destroy_condition(void *object) { delete static_cast<DDSCondition *>(object); }

    // Chooses the concrete class from the kind of the C entity. The choice is made once, at the
    // first wrapping, and the later narrow and dynamic_cast calls depend on it: an entity wrapped
    // in too general a class could never be narrowed afterwards. A failed allocation gives null
    // and not an exception, which wrap_entity checks.
    static DDSEntity *make_entity(DDS_Entity *e)
    {
        switch (DDS_Entity_get_kindI(e)) {
        case VESK_ENTITY_KIND_PARTICIPANT: return new (std::nothrow) DDSDomainParticipant(e);
        // The topic class takes a DDS_Topic and not a DDS_Entity, because its constructor needs
        // both the entity view and the topic-description view of it.
        case VESK_ENTITY_KIND_TOPIC: return new (std::nothrow) DDSTopic(DDS_Entity_as_topicI(e));
        case VESK_ENTITY_KIND_PUBLISHER: return new (std::nothrow) DDSPublisher(e);
        case VESK_ENTITY_KIND_SUBSCRIBER: return new (std::nothrow) DDSSubscriber(e);
        case VESK_ENTITY_KIND_DATAWRITER:
            // Asked before the general case, since a dynamic-data writer is a data writer too.
            // Without this test DDSDynamicDataWriter::narrow would return null for it, and its
            // untyped write calls would be out of reach.
            if (DDS_DataWriter_is_dynamic_dataI(DDS_Entity_as_datawriterI(e))) {
                return new (std::nothrow) DDSDynamicDataWriter(e);
            }
            return new (std::nothrow) DDSDataWriter(e);
        case VESK_ENTITY_KIND_DATAREADER: {
            DDS_DataReader *r = DDS_Entity_as_datareaderI(e);
            // Built-in readers are sorted out first. For a reader that is not built in, the break
            // leaves just this inner switch, so control goes on to the dynamic-data test and then
            // to the plain reader.
            switch (DDS_DataReader_get_builtin_kindI(r)) {
            case VESK_BUILTIN_READER_PARTICIPANT: return new (std::nothrow) DDSParticipantBuiltinTopicDataDataReader(e);
            case VESK_BUILTIN_READER_PUBLICATION: return new (std::nothrow) DDSPublicationBuiltinTopicDataDataReader(e);
            case VESK_BUILTIN_READER_SUBSCRIPTION:
                return new (std::nothrow) DDSSubscriptionBuiltinTopicDataDataReader(e);
            case VESK_BUILTIN_READER_NONE: break;
            }
            if (DDS_DataReader_is_dynamic_dataI(r)) {
                return new (std::nothrow) DDSDynamicDataReader(e);
            }
            return new (std::nothrow) DDSDataReader(e);
        }
        case VESK_ENTITY_KIND_UNKNOWN: break;
        }
        return nullptr;
    }

    // Counterpart of make_entity for conditions. Counting conditions and guard conditions made in
    // C get the base class, so they can be attached, dispatched and given a handler, but do not
    // narrow to a more specific class.
    static DDSCondition *make_condition(DDS_Condition *c)
    {
        switch (DDS_Condition_get_kindI(c)) {
        case VESK_CONDITION_KIND_STATUS: return new (std::nothrow) DDSStatusCondition(c);
        case VESK_CONDITION_KIND_READ: return new (std::nothrow) DDSReadCondition(c);
        case VESK_CONDITION_KIND_QUERY: return new (std::nothrow) DDSQueryCondition(c);
        case VESK_CONDITION_KIND_COUNTING: return new (std::nothrow) DDSCondition(c);
        // Guard conditions made in C have a plain condition object; those made by the class
        // are DDSGuardCondition and already in the slot.
        case VESK_CONDITION_KIND_GUARD: return new (std::nothrow) DDSCondition(c);
        case VESK_CONDITION_KIND_UNKNOWN: break;
        }
        return nullptr;
    }

    // Returns the one class object of a C entity and creates it at the first request, so that
    // repeated look-ups give the same pointer. Null in gives null out. The object belongs to the
    // entity's slot and not to the caller, who must not delete it.
    static DDSEntity *wrap_entity(DDS_Entity *e)
    {
        if (e == nullptr) return nullptr;
        // Usual path: the object exists already, and nothing is allocated.
        if (void *existing = DDS_Entity_get_class_objectI(e)) {
            return static_cast<DDSEntity *>(existing);
        }
        DDSEntity *made = make_entity(e);
        if (made == nullptr) {
            log_failure("out of memory for the object of an entity");
            return nullptr;
        }
        // Several threads may get past the look-up above and each make an object. The slot decides
        // which one stays, and the call returns the object that is now in the slot. With
        // destroy_entity the slot also gets the means to delete it together with the entity.
        void *kept = DDS_Entity_set_class_objectI(e, static_cast<void *>(made), destroy_entity);
        // Example: threads A and B both make an object and A stores first. B then gets A's pointer
        // in kept, deletes its own object, which nobody else has seen, and returns A's. Returning
        // made here would hand out a second object for the same entity.
        if (kept != static_cast<void *>(made)) {
            delete made; // another thread wrapped it first
        }
        return static_cast<DDSEntity *>(kept);
    }

    // Same steps as wrap_entity, for conditions. A guard condition created by DDSGuardCondition is
    // found by the slot look-up, because its constructor put itself there, and so never gets to
    // make_condition.
    static DDSCondition *wrap_condition(DDS_Condition *c)
    {
        if (c == nullptr) return nullptr;
        if (void *existing = DDS_Condition_get_class_objectI(c)) {
            return static_cast<DDSCondition *>(existing);
        }
        DDSCondition *made = make_condition(c);
        if (made == nullptr) {
            log_failure("out of memory for the object of a condition");
            return nullptr;
        }
        // As with entities, the pointer that the slot returns is the valid one, whichever thread
        // made it.
        void *kept = DDS_Condition_set_class_objectI(c, static_cast<void *>(made), destroy_condition);
        if (kept != static_cast<void *>(made)) {
            delete made;
        }
        return static_cast<DDSCondition *>(kept);
    }

    static DDSDomainParticipantListener *&listener_of(DDSDomainParticipant *p) { return p->listener_; }
};

namespace {

// Shared last step of the typed from_c functions. The result is null when the entity could not be
// wrapped, and also when its object is of a class other than T, so callers have to check for null
// in both cases.
template <typename T>
T *wrap_as(DDS_Entity *e)
{
    // The checked cast is needed because the slot gives back a DDSEntity. A static_cast would
    // accept an object of the wrong class without notice.
    return dynamic_cast<T *>(VeskCppAccess::wrap_entity(e));
}

// Lets a null condition through as null. read_or_take_loan depends on this, as its plain reads and
// takes pass no condition.
DDS_ReadCondition *c_read_condition(DDSReadCondition *c)
{
    return c != nullptr ? static_cast<DDS_ReadCondition *>(c->get_c_conditionI()) : nullptr;
}

// ---- Listener trampolines: every callback wraps its C arguments and keeps user exceptions in.
DDSDomainParticipantListener *pl(void *data) { return static_cast<DDSDomainParticipantListener *>(data); }

// Pattern of all the trampolines below: d is the listener pointer that c_participant_listener
// stored, the C entity becomes its class object, and the status is passed on by reference, so s
// must not be null. The wrapping happens inside guarded too. If the object cannot be made, the
// user's callback receives a null pointer for the entity.
void t_inconsistent_topic(void *d, DDS_Topic *t, const DDS_InconsistentTopicStatus *s)
{
    guarded("on_inconsistent_topic", [&] { pl(d)->on_inconsistent_topic(DDSTopic::from_c(t), *s); });
}
void t_offered_deadline_missed(void *d, DDS_DataWriter *w, const DDS_OfferedDeadlineMissedStatus *s)
{
    guarded("on_offered_deadline_missed", [&] { pl(d)->on_offered_deadline_missed(DDSDataWriter::from_c(w), *s); });
}
void t_offered_incompatible_qos(void *d, DDS_DataWriter *w, const DDS_OfferedIncompatibleQosStatus *s)
{
    guarded("on_offered_incompatible_qos", [&] { pl(d)->on_offered_incompatible_qos(DDSDataWriter::from_c(w), *s); });
}
void t_liveliness_lost(void *d, DDS_DataWriter *w, const DDS_LivelinessLostStatus *s)
{
    guarded("on_liveliness_lost", [&] { pl(d)->on_liveliness_lost(DDSDataWriter::from_c(w), *s); });
}
void t_publication_matched(void *d, DDS_DataWriter *w, const DDS_PublicationMatchedStatus *s)
{
    guarded("on_publication_matched", [&] { pl(d)->on_publication_matched(DDSDataWriter::from_c(w), *s); });
}
void t_requested_deadline_missed(void *d, DDS_DataReader *r, const DDS_RequestedDeadlineMissedStatus *s)
{
    guarded("on_requested_deadline_missed",
            [&] { pl(d)->on_requested_deadline_missed(DDSDataReader::from_c(r), *s); });
}
void t_requested_incompatible_qos(void *d, DDS_DataReader *r, const DDS_RequestedIncompatibleQosStatus *s)
{
    guarded("on_requested_incompatible_qos",
            [&] { pl(d)->on_requested_incompatible_qos(DDSDataReader::from_c(r), *s); });
}
void t_sample_rejected(void *d, DDS_DataReader *r, const DDS_SampleRejectedStatus *s)
{
    guarded("on_sample_rejected", [&] { pl(d)->on_sample_rejected(DDSDataReader::from_c(r), *s); });
}
void t_liveliness_changed(void *d, DDS_DataReader *r, const DDS_LivelinessChangedStatus *s)
{
    guarded("on_liveliness_changed", [&] { pl(d)->on_liveliness_changed(DDSDataReader::from_c(r), *s); });
}
// The one reader callback without a status: the listener gets the reader and fetches the data from
// it by read or take.
void t_data_available(void *d, DDS_DataReader *r)
{
    guarded("on_data_available", [&] { pl(d)->on_data_available(DDSDataReader::from_c(r)); });
}
void t_subscription_matched(void *d, DDS_DataReader *r, const DDS_SubscriptionMatchedStatus *s)
{
    guarded("on_subscription_matched", [&] { pl(d)->on_subscription_matched(DDSDataReader::from_c(r), *s); });
}
void t_sample_lost(void *d, DDS_DataReader *r, const DDS_SampleLostStatus *s)
{
    guarded("on_sample_lost", [&] { pl(d)->on_sample_lost(DDSDataReader::from_c(r), *s); });
}
// Gets the subscriber and not a reader. Its data pointer is the one set in the nested reader part
// of the listener structure.
void t_data_on_readers(void *d, DDS_Subscriber *s)
{
    guarded("on_data_on_readers", [&] { pl(d)->on_data_on_readers(DDSSubscriber::from_c(s)); });
}

// Builds the C listener that forwards all callbacks to one C++ object. It stores the bare pointer
// l without taking ownership, so the listener must outlive its installation. A callback added to
// the class needs a trampoline above and an assignment here.
DDS_DomainParticipantListener c_participant_listener(DDSDomainParticipantListener *l)
{
    // Value initialisation sets all fields to zero first, so a callback that is not assigned below
    // stays null and does not hold a random address.
    DDS_DomainParticipantListener c{};
    c.as_topiclistener.as_listener.listener_data = l;
    c.as_topiclistener.on_inconsistent_topic = t_inconsistent_topic;
    DDS_DataWriterListener &w = c.as_publisherlistener.as_datawriterlistener;
    // The topic, writer and reader parts each carry a data pointer of their own, so the same
    // listener is stored three times. If one were left out, the trampolines of that part would
    // call through a null listener.
    w.as_listener.listener_data = l;
    w.on_offered_deadline_missed = t_offered_deadline_missed;
    w.on_offered_incompatible_qos = t_offered_incompatible_qos;
    w.on_liveliness_lost = t_liveliness_lost;
    w.on_publication_matched = t_publication_matched;
    DDS_DataReaderListener &r = c.as_subscriberlistener.as_datareaderlistener;
    r.as_listener.listener_data = l;
    r.on_requested_deadline_missed = t_requested_deadline_missed;
    r.on_requested_incompatible_qos = t_requested_incompatible_qos;
    r.on_sample_rejected = t_sample_rejected;
    r.on_liveliness_changed = t_liveliness_changed;
    r.on_data_available = t_data_available;
    r.on_subscription_matched = t_subscription_matched;
    r.on_sample_lost = t_sample_lost;
    // The subscriber part has no data pointer set separately: it contains the reader part, whose
    // listener_data was set above.
    c.as_subscriberlistener.on_data_on_readers = t_data_on_readers;
    return c;
}

// ---- Condition handler trampoline.
void t_condition_triggered(void *data, DDS_Condition *c)
{
    auto *h = static_cast<DDSConditionHandler *>(data);
    guarded("on_condition_triggered", [&] { h->on_condition_triggered(DDSCondition::from_c(c)); });
}

// Fills out with the objects of the conditions (out of memory: OUT_OF_RESOURCES, out empty).
DDS_ReturnCode_t conditions_to_seq(DDS_ConditionSeq &in, DDSConditionSeq &out, DDS_ReturnCode_t rc) noexcept
{
    // Cleared first, so that the list never mixes old entries with those of this call.
    out.clear();
    try {
        // Conditions for which no object could be made are skipped, so out can be shorter than in.
        // With three C conditions of which one cannot be wrapped, out holds two entries and rc
        // stays as it was.
        const DDS_Long n = DDS_ConditionSeq_get_length(&in);
        for (DDS_Long i = 0; i < n; i++) {
            if (DDSCondition *c = DDSCondition::from_c(DDS_ConditionSeq_get(&in, i))) out.push_back(c);
        }
    } catch (const std::bad_alloc &) {
        // Drops the entries added so far: the caller gets an empty list with the error and not a
        // partial one that looks complete.
        out.clear();
        log_failure("out of memory for a condition list");
        rc = DDS_RETCODE_OUT_OF_RESOURCES;
    }
    // Reached on success and after the catch alike, so the C sequence is released in both cases.
    // The callers do not finalize it themselves. Unless memory ran out, rc goes back as it came,
    // so a timeout or an error of the C call reaches the user.
    DDS_ConditionSeq_finalize(&in);
    return rc;
}

} // namespace

// ---- DDSEntity --------------------------------------------------------------------------------------

DDSEntity::~DDSEntity() = default;

// For callers that do not know the kind of the entity. The object behind the pointer still has its
// concrete class, so a dynamic_cast to that class works.
DDSEntity *DDSEntity::from_c(DDS_Entity *entity) { return VeskCppAccess::wrap_entity(entity); }

DDS_ReturnCode_t DDSEntity::enable() { return DDS_Entity_enable(entity_); }
DDS_Boolean DDSEntity::is_enabled() { return DDS_Entity_is_enabled(entity_); }
DDS_InstanceHandle_t DDSEntity::get_instance_handle() { return DDS_Entity_get_instance_handle(entity_); }
DDS_StatusMask DDSEntity::get_status_changes() { return DDS_Entity_get_status_changes(entity_); }

// Goes from the entity to its C status condition, to the general condition, to the class object,
// and back down to DDSStatusCondition. The class object is made at the first request and the same
// one is returned afterwards. Null if it cannot be made.
DDSStatusCondition *DDSEntity::get_statuscondition()
{
    return DDSStatusCondition::narrow(
        DDSCondition::from_c(DDS_StatusCondition_as_condition(DDS_Entity_get_statuscondition(entity_))));
}

// ---- DDSDomainParticipantFactory ---------------------------------------------------------------------

DDSDomainParticipantFactory *DDSDomainParticipantFactory::get_instance()
{
    // The object lives as long as the process; the C factory is fetched again after a
    // DDS_DomainParticipantFactory_finalize_instance.
    static DDSDomainParticipantFactory instance(nullptr);
    // Asked on each call and not only at the first one, because the static object can outlive the
    // C factory it refers to.
    DDS_DomainParticipantFactory *f = DDS_DomainParticipantFactory_get_instance();
    if (f == nullptr) {
        log_failure("no participant factory");
        return nullptr;
    }
    // There is one static object, so pointers handed out by earlier calls also see the new C
    // factory from here on. The member functions read factory_ anew at each call.
    instance.factory_.store(f);
    return &instance;
}

DDS_ReturnCode_t DDSDomainParticipantFactory::get_qos(DDS_DomainParticipantFactoryQos &qos)
{
    return DDS_DomainParticipantFactory_get_qos(factory_, &qos);
}

DDS_ReturnCode_t DDSDomainParticipantFactory::set_qos(const DDS_DomainParticipantFactoryQos &qos)
{
    return DDS_DomainParticipantFactory_set_qos(factory_, &qos);
}

DDS_ReturnCode_t DDSDomainParticipantFactory::get_default_participant_qos(DDS_DomainParticipantQos &qos)
{
    return DDS_DomainParticipantFactory_get_default_participant_qos(factory_, &qos);
}

DDSDomainParticipant *DDSDomainParticipantFactory::lookup_participant_by_name(const char *name)
{
    // The look-up may find a participant that was created through the C API; from_c then makes its
    // class object. A name that is not found gives null.
    return DDSDomainParticipant::from_c(DDS_DomainParticipantFactory_lookup_participant_by_name(factory_, name));
}

// Wrapper that turns the std::bad_alloc of get_participants_or_throw into a return code. Both the
// temporary C list and the result list can throw it.
DDS_ReturnCode_t DDSDomainParticipantFactory::get_participants(DDSDomainParticipantSeq &participants)
{
    try {
        return get_participants_or_throw(participants);
    } catch (const std::bad_alloc &) {
        // The list may be partly filled when memory runs out, so it is emptied before the error is
        // returned.
        participants.clear();
        log_failure("out of memory for the participant list");
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
}

DDS_ReturnCode_t DDSDomainParticipantFactory::get_participants_or_throw(DDSDomainParticipantSeq &participants)
{
    participants.clear();
    // Without this check a missing C factory could not be told from an empty list of participants.
    if (factory_ == nullptr) return DDS_RETCODE_BAD_PARAMETER;
    // The list may grow between the count and the copy: ask again until it fits.
    std::vector<DDS_DomainParticipant *> c;
    for (;;) {
        // Returns the number of participants and fills at most c.size() entries. Example: the
        // first call has room for 0 and returns 3, so c grows to 3. If the second call returns 4,
        // one was added in between and c grows to 4 for a third call. If it returns 2, the list
        // fits.
        const DDS_Long n = DDS_DomainParticipantFactory_get_participantsI(factory_, c.data(),
                                                                         static_cast<DDS_Long>(c.size()));
        if (n <= static_cast<DDS_Long>(c.size())) {
            // Trims the tail when participants went away between two calls, since the entries past
            // n were not filled by the last call.
            c.resize(static_cast<size_t>(n));
            break;
        }
        c.resize(static_cast<size_t>(n));
    }
    // Participants whose object cannot be made are left out, and the call still returns OK.
    for (auto *p : c) {
        if (DDSDomainParticipant *o = DDSDomainParticipant::from_c(p)) participants.push_back(o);
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDSDomainParticipantFactory::delete_participant(DDSDomainParticipant *participant)
{
    // Checked here because the next line calls a member function on the pointer. The other delete
    // functions in this file do the same for their arguments.
    if (participant == nullptr) return bad_parameter("delete_participant: null participant");
    // When this succeeds, the class object goes with its entity through destroy_entity. The
    // participant pointer, and pointers to the objects of its contained entities, must not be used
    // afterwards.
    return DDS_DomainParticipantFactory_delete_participant(factory_, participant->get_c_participantI());
}

DDS_ReturnCode_t DDSDomainParticipantFactory::load_profiles()
{
    return DDS_DomainParticipantFactory_load_profiles(factory_);
}

DDS_ReturnCode_t DDSDomainParticipantFactory::unload_profiles()
{
    return DDS_DomainParticipantFactory_unload_profiles(factory_);
}

// ---- DDSDomainParticipant -----------------------------------------------------------------------------

DDSDomainParticipant::~DDSDomainParticipant() = default;

DDSDomainParticipant *DDSDomainParticipant::from_c(DDS_DomainParticipant *p)
{
    return p != nullptr ? wrap_as<DDSDomainParticipant>(DDS_DomainParticipant_as_entity(p)) : nullptr;
}

// The typed C pointer is not stored but derived from entity_ at each use, so the object keeps a
// single reference to its entity. The other entity classes work the same way.
DDS_DomainParticipant *DDSDomainParticipant::get_c_participantI() const { return DDS_Entity_as_participantI(entity_); }

DDS_DomainId_t DDSDomainParticipant::get_domain_id() { return DDS_DomainParticipant_get_domain_id(get_c_participantI()); }

DDS_ReturnCode_t DDSDomainParticipant::get_qos(DDS_DomainParticipantQos &qos)
{
    return DDS_DomainParticipant_get_qos(get_c_participantI(), &qos);
}

// Installs or removes the listener. The participant does not own it: the caller keeps it alive
// until another one, or null, has been installed.
DDS_ReturnCode_t DDSDomainParticipant::set_listener(DDSDomainParticipantListener *listener, DDS_StatusMask mask)
{
    DDS_ReturnCode_t rc;
    if (listener == nullptr) {
        // Removing a listener ignores the caller's mask and passes 0, since there is nothing left
        // to call.
        rc = DDS_DomainParticipant_set_listener(get_c_participantI(), nullptr, 0);
    } else {
        DDS_DomainParticipantListener c = c_participant_listener(listener);
        rc = DDS_DomainParticipant_set_listener(get_c_participantI(), &c, mask);
    }
    // Updated on success only, so that get_listener still reports the earlier listener after a
    // failed call.
    if (rc == DDS_RETCODE_OK) listener_ = listener;
    return rc;
}

// Returns the listener last set through this class. One installed through the C function does not
// show up here, as listener_ is written in set_listener.
DDSDomainParticipantListener *DDSDomainParticipant::get_listener() { return listener_; }

DDSPublisher *DDSDomainParticipant::lookup_publisher_by_name(const char *name)
{
    return DDSPublisher::from_c(DDS_DomainParticipant_lookup_publisher_by_name(get_c_participantI(), name));
}

DDSSubscriber *DDSDomainParticipant::lookup_subscriber_by_name(const char *name)
{
    return DDSSubscriber::from_c(DDS_DomainParticipant_lookup_subscriber_by_name(get_c_participantI(), name));
}

DDSTopicDescription *DDSDomainParticipant::lookup_topicdescription(const char *topic_name)
{
    // Null also when the name belongs to a content-filtered topic, because
    // DDSTopicDescription::from_c wraps plain topics only.
    return DDSTopicDescription::from_c(DDS_DomainParticipant_lookup_topicdescription(get_c_participantI(), topic_name));
}

DDSDataWriter *DDSDomainParticipant::lookup_datawriter_by_name(const char *relative_name)
{
    return DDSDataWriter::from_c(DDS_DomainParticipant_lookup_datawriter_by_name(get_c_participantI(), relative_name));
}

DDSDataReader *DDSDomainParticipant::lookup_datareader_by_name(const char *relative_name)
{
    return DDSDataReader::from_c(DDS_DomainParticipant_lookup_datareader_by_name(get_c_participantI(), relative_name));
}

DDSSubscriber *DDSDomainParticipant::get_builtin_subscriber()
{
    // Readers looked up on this subscriber come back as the built-in reader classes, chosen in
    // make_entity, and can be cast to them with dynamic_cast.
    return DDSSubscriber::from_c(DDS_DomainParticipant_get_builtin_subscriber(get_c_participantI()));
}

DDSPublisher *DDSDomainParticipant::get_implicit_publisher()
{
    return DDSPublisher::from_c(DDS_DomainParticipant_get_implicit_publisher(get_c_participantI()));
}

DDSSubscriber *DDSDomainParticipant::get_implicit_subscriber()
{
    return DDSSubscriber::from_c(DDS_DomainParticipant_get_implicit_subscriber(get_c_participantI()));
}

DDS_ReturnCode_t DDSDomainParticipant::delete_contained_entities()
{
    // The class objects of the deleted entities go with them, so pointers to publishers,
    // subscribers, topics, writers or readers kept from earlier look-ups dangle after this call.
    return DDS_DomainParticipant_delete_contained_entities(get_c_participantI());
}

DDS_ReturnCode_t DDSDomainParticipant::delete_publisher(DDSPublisher *publisher)
{
    if (publisher == nullptr) return bad_parameter("delete_publisher: null publisher");
    return DDS_DomainParticipant_delete_publisher(get_c_participantI(), publisher->get_c_publisherI());
}

DDS_ReturnCode_t DDSDomainParticipant::delete_subscriber(DDSSubscriber *subscriber)
{
    if (subscriber == nullptr) return bad_parameter("delete_subscriber: null subscriber");
    return DDS_DomainParticipant_delete_subscriber(get_c_participantI(), subscriber->get_c_subscriberI());
}

DDS_ReturnCode_t DDSDomainParticipant::delete_topic(DDSTopic *topic)
{
    if (topic == nullptr) return bad_parameter("delete_topic: null topic");
    return DDS_DomainParticipant_delete_topic(get_c_participantI(), topic->get_c_topicI());
}

DDS_ReturnCode_t DDSDomainParticipant::unregister_type(const char *type_name)
{
    return DDS_DomainParticipant_unregister_type(get_c_participantI(), type_name);
}

const DDS_TypeCode *DDSDomainParticipant::get_typecode(const char *type_name)
{
    return static_cast<const DDS_TypeCode *>(DDS_DomainParticipant_get_typecode(get_c_participantI(), type_name));
}

// ---- Topics -------------------------------------------------------------------------------------------

DDSTopicDescription *DDSTopicDescription::from_c(DDS_TopicDescription *description)
{
    // A null description is caught here, before DDS_Topic_narrow is called with it.
    DDS_Topic *t = description != nullptr ? DDS_Topic_narrow(description) : nullptr;
    // A content-filtered topic's description also narrows to its related topic: only a
    // description that is the topic's own is a topic.
    if (t == nullptr || DDS_Topic_as_topicdescription(t) != description) return nullptr;
    // The DDSTopic pointer is converted to its DDSTopicDescription base on return, which may
    // change the address. DDSTopic::narrow is the way back.
    return DDSTopic::from_c(t);
}

const char *DDSTopicDescription::get_name() { return DDS_TopicDescription_get_name(description_); }
const char *DDSTopicDescription::get_type_name() { return DDS_TopicDescription_get_type_name(description_); }
DDSDomainParticipant *DDSTopicDescription::get_participant()
{
    // Works from the description and not from an entity, since this base class has no entity_ of
    // its own.
    return DDSDomainParticipant::from_c(DDS_TopicDescription_get_participant(description_));
}

// Both bases are set up from the same C topic: DDSEntity for enabling, status and the class-object
// slot, DDSTopicDescription for the names and the participant. The two C pointers must always
// refer to one topic.
DDSTopic::DDSTopic(DDS_Topic *topic)
    : DDSEntity(DDS_Topic_as_entity(topic)), DDSTopicDescription(DDS_Topic_as_topicdescription(topic))
{
}

// A cast from one base towards the full object needs dynamic_cast. A null description gives null.
DDSTopic *DDSTopic::narrow(DDSTopicDescription *description) { return dynamic_cast<DDSTopic *>(description); }

DDSTopic *DDSTopic::from_c(DDS_Topic *topic)
{
    return topic != nullptr ? wrap_as<DDSTopic>(DDS_Topic_as_entity(topic)) : nullptr;
}

DDS_Topic *DDSTopic::get_c_topicI() const { return DDS_Entity_as_topicI(entity_); }

DDS_ReturnCode_t DDSTopic::get_qos(DDS_TopicQos &qos) { return DDS_Topic_get_qos(get_c_topicI(), &qos); }

// ---- Publishers and subscribers -----------------------------------------------------------------------

DDSPublisher *DDSPublisher::from_c(DDS_Publisher *p)
{
    // The null check comes before the conversion, so the C conversion function is never called
    // with null. The from_c functions of the other entity classes keep to this too.
    return p != nullptr ? wrap_as<DDSPublisher>(DDS_Publisher_as_entity(p)) : nullptr;
}

DDS_Publisher *DDSPublisher::get_c_publisherI() const { return DDS_Entity_as_publisherI(entity_); }

DDS_ReturnCode_t DDSPublisher::get_qos(DDS_PublisherQos &qos) { return DDS_Publisher_get_qos(get_c_publisherI(), &qos); }

DDSDomainParticipant *DDSPublisher::get_participant()
{
    // Gives the same object that the user got from the factory or from an earlier look-up, as both
    // go through the slot.
    return DDSDomainParticipant::from_c(DDS_Publisher_get_participant(get_c_publisherI()));
}

DDSDataWriter *DDSPublisher::lookup_datawriter_by_name(const char *name)
{
    return DDSDataWriter::from_c(DDS_Publisher_lookup_datawriter_by_name(get_c_publisherI(), name));
}

DDS_ReturnCode_t DDSPublisher::delete_datawriter(DDSDataWriter *writer)
{
    if (writer == nullptr) return bad_parameter("delete_datawriter: null writer");
    // On success the writer's class object is destroyed along with the C writer, so the caller has
    // to drop the pointer.
    return DDS_Publisher_delete_datawriter(get_c_publisherI(), writer->get_c_datawriterI());
}

DDS_ReturnCode_t DDSPublisher::delete_contained_entities()
{
    return DDS_Publisher_delete_contained_entities(get_c_publisherI());
}

DDSSubscriber *DDSSubscriber::from_c(DDS_Subscriber *s)
{
    return s != nullptr ? wrap_as<DDSSubscriber>(DDS_Subscriber_as_entity(s)) : nullptr;
}

DDS_Subscriber *DDSSubscriber::get_c_subscriberI() const { return DDS_Entity_as_subscriberI(entity_); }

DDS_ReturnCode_t DDSSubscriber::get_qos(DDS_SubscriberQos &qos)
{
    return DDS_Subscriber_get_qos(get_c_subscriberI(), &qos);
}

DDSDomainParticipant *DDSSubscriber::get_participant()
{
    return DDSDomainParticipant::from_c(DDS_Subscriber_get_participant(get_c_subscriberI()));
}

DDSDataReader *DDSSubscriber::lookup_datareader_by_name(const char *name)
{
    return DDSDataReader::from_c(DDS_Subscriber_lookup_datareader_by_name(get_c_subscriberI(), name));
}

DDSDataReader *DDSSubscriber::lookup_datareader(const char *topic_name)
{
    // Finds a reader by the name of its topic, while lookup_datareader_by_name above goes by the
    // reader's own name.
    return DDSDataReader::from_c(DDS_Subscriber_lookup_datareader(get_c_subscriberI(), topic_name));
}

DDS_ReturnCode_t DDSSubscriber::delete_datareader(DDSDataReader *reader)
{
    if (reader == nullptr) return bad_parameter("delete_datareader: null reader");
    // As with writers, the reader pointer is dead after a successful delete.
    return DDS_Subscriber_delete_datareader(get_c_subscriberI(), reader->get_c_datareaderI());
}

DDS_ReturnCode_t DDSSubscriber::delete_contained_entities()
{
    return DDS_Subscriber_delete_contained_entities(get_c_subscriberI());
}

// ---- Writers ------------------------------------------------------------------------------------------

DDSDataWriter *DDSDataWriter::from_c(DDS_DataWriter *w)
{
    return w != nullptr ? wrap_as<DDSDataWriter>(DDS_DataWriter_as_entity(w)) : nullptr;
}

DDS_DataWriter *DDSDataWriter::get_c_datawriterI() const { return DDS_Entity_as_datawriterI(entity_); }

DDSTopic *DDSDataWriter::get_topic() { return DDSTopic::from_c(DDS_DataWriter_get_topic(get_c_datawriterI())); }

DDSPublisher *DDSDataWriter::get_publisher()
{
    return DDSPublisher::from_c(DDS_DataWriter_get_publisher(get_c_datawriterI()));
}

const char *DDSDataWriter::get_type_name()
{
    // Reads the name straight from the C topic and makes no class object for it, so a lack of
    // memory for a wrapper cannot make this call fail.
    DDS_Topic *t = DDS_DataWriter_get_topic(get_c_datawriterI());
    return t != nullptr ? DDS_TopicDescription_get_type_name(DDS_Topic_as_topicdescription(t)) : nullptr;
}

DDS_ReturnCode_t DDSDataWriter::get_qos(DDS_DataWriterQos &qos)
{
    return DDS_DataWriter_get_qos(get_c_datawriterI(), &qos);
}

DDS_ReturnCode_t DDSDataWriter::get_publication_matched_status(DDS_PublicationMatchedStatus &status)
{
    return DDS_DataWriter_get_publication_matched_status(get_c_datawriterI(), &status);
}

DDS_ReturnCode_t DDSDataWriter::get_matched_subscriptions(DDS_InstanceHandleSeq &handles)
{
    return DDS_DataWriter_get_matched_subscriptions(get_c_datawriterI(), &handles);
}

DDS_ReturnCode_t DDSDataWriter::get_matched_subscription_data(DDS_SubscriptionBuiltinTopicData &data,
                                                              const DDS_InstanceHandle_t &handle)
{
    // Reference parameters are passed on as addresses, so in this class API neither the output
    // structure nor the handle can be left out.
    return DDS_DataWriter_get_matched_subscription_data(get_c_datawriterI(), &data, &handle);
}

// Null for a writer of another type or for a null argument. The result is the same object, so it
// is not to be deleted.
DDSDynamicDataWriter *DDSDynamicDataWriter::narrow(DDSDataWriter *writer)
{
    return dynamic_cast<DDSDynamicDataWriter *>(writer);
}

DDS_ReturnCode_t DDSDynamicDataWriter::write(const DDS_DynamicData &sample, const DDS_InstanceHandle_t &handle)
{
    // The untyped C call cannot see the sample's type from its argument. This is sound because
    // make_entity creates this class only for writers that report dynamic data, which is what
    // sample holds.
    return DDS_DataWriter_write_untypedI(get_c_datawriterI(), &sample, &handle);
}

DDS_ReturnCode_t DDSDynamicDataWriter::write_w_timestamp(const DDS_DynamicData &sample,
                                                         const DDS_InstanceHandle_t &handle,
                                                         const DDS_Time_t &source_timestamp)
{
    // Same path as write, with the source time given by the caller.
    return DDS_DataWriter_write_w_timestamp_untypedI(get_c_datawriterI(), &sample, &handle, &source_timestamp);
}

DDS_ReturnCode_t DDSDynamicDataWriter::dispose(const DDS_DynamicData &sample, const DDS_InstanceHandle_t &handle)
{
    return DDS_DataWriter_dispose_untypedI(get_c_datawriterI(), &sample, &handle);
}

DDS_ReturnCode_t DDSDynamicDataWriter::unregister_instance(const DDS_DynamicData &sample,
                                                           const DDS_InstanceHandle_t &handle)
{
    return DDS_DataWriter_unregister_instance_untypedI(get_c_datawriterI(), &sample, &handle);
}

DDS_InstanceHandle_t DDSDynamicDataWriter::lookup_instance(const DDS_DynamicData &sample)
{
    // The sample is needed for its key fields only, by which DDS tells instances apart.
    return DDS_DataWriter_lookup_instance_untypedI(get_c_datawriterI(), &sample);
}

// ---- Readers ------------------------------------------------------------------------------------------

DDSDataReader *DDSDataReader::from_c(DDS_DataReader *r)
{
    return r != nullptr ? wrap_as<DDSDataReader>(DDS_DataReader_as_entity(r)) : nullptr;
}

DDS_DataReader *DDSDataReader::get_c_datareaderI() const { return DDS_Entity_as_datareaderI(entity_); }

DDSTopicDescription *DDSDataReader::get_topicdescription()
{
    // Null for a reader on a content-filtered topic, for which DDSTopicDescription::from_c makes
    // no object. get_type_name below still works for such a reader, because it asks the C
    // description directly.
    return DDSTopicDescription::from_c(DDS_DataReader_get_topicdescription(get_c_datareaderI()));
}

DDSSubscriber *DDSDataReader::get_subscriber()
{
    return DDSSubscriber::from_c(DDS_DataReader_get_subscriber(get_c_datareaderI()));
}

const char *DDSDataReader::get_type_name()
{
    DDS_TopicDescription *d = DDS_DataReader_get_topicdescription(get_c_datareaderI());
    return d != nullptr ? DDS_TopicDescription_get_type_name(d) : nullptr;
}

DDS_ReturnCode_t DDSDataReader::get_qos(DDS_DataReaderQos &qos)
{
    return DDS_DataReader_get_qos(get_c_datareaderI(), &qos);
}

DDS_ReturnCode_t DDSDataReader::get_subscription_matched_status(DDS_SubscriptionMatchedStatus &status)
{
    return DDS_DataReader_get_subscription_matched_status(get_c_datareaderI(), &status);
}

DDS_ReturnCode_t DDSDataReader::get_matched_publications(DDS_InstanceHandleSeq &handles)
{
    return DDS_DataReader_get_matched_publications(get_c_datareaderI(), &handles);
}

DDS_ReturnCode_t DDSDataReader::get_matched_publication_data(DDS_PublicationBuiltinTopicData &data,
                                                             const DDS_InstanceHandle_t &handle)
{
    return DDS_DataReader_get_matched_publication_data(get_c_datareaderI(), &data, &handle);
}

// Makes the C condition first and then its class object. Null means that either step failed, and
// in both cases nothing is left behind in the reader.
DDSReadCondition *DDSDataReader::create_readcondition(DDS_SampleStateMask ss, DDS_ViewStateMask vs,
                                                      DDS_InstanceStateMask is)
{
    DDS_ReadCondition *c = DDS_DataReader_create_readcondition(get_c_datareaderI(), ss, vs, is);
    if (c == nullptr) return nullptr;
    DDSReadCondition *o = DDSReadCondition::narrow(DDSCondition::from_c(DDS_ReadCondition_as_condition(c)));
    // The user never sees this C condition when it has no class object, so nobody could delete it
    // later. It is removed here, or it would stay with the reader.
    if (o == nullptr) DDS_DataReader_delete_readcondition(get_c_datareaderI(), c);
    return o;
}

DDSQueryCondition *DDSDataReader::create_querycondition(DDS_SampleStateMask ss, DDS_ViewStateMask vs,
                                                        DDS_InstanceStateMask is, const char *expression,
                                                        const DDS_StringSeq &parameters)
{
    // Same order and same clean-up as create_readcondition, with the filter expression and its
    // parameters added.
    DDS_QueryCondition *c =
        DDS_DataReader_create_querycondition(get_c_datareaderI(), ss, vs, is, expression, &parameters);
    if (c == nullptr) return nullptr;
    DDSQueryCondition *o = DDSQueryCondition::narrow(DDSCondition::from_c(DDS_QueryCondition_as_condition(c)));
    // Query conditions are deleted through the read-condition call, which is why the pointer is
    // converted first.
    if (o == nullptr) DDS_DataReader_delete_readcondition(get_c_datareaderI(), DDS_QueryCondition_as_readcondition(c));
    return o;
}

DDS_ReturnCode_t DDSDataReader::delete_readcondition(DDSReadCondition *condition)
{
    if (condition == nullptr) return bad_parameter("delete_readcondition: null condition");
    // Takes query conditions as well, since they are read conditions. The class object is
    // destroyed with the C condition, so the pointer must not be used after success.
    return DDS_DataReader_delete_readcondition(get_c_datareaderI(), c_read_condition(condition));
}

DDS_ReturnCode_t DDSDataReader::delete_contained_entities()
{
    return DDS_DataReader_delete_contained_entities(get_c_datareaderI());
}

// Common entry for all reads and takes. A read leaves the samples in the reader and a take removes
// them. With a null condition the three masks choose the samples; the calls with a condition pass
// 0 for the masks and leave the choice to the condition. The kind must match the real type of the
// sequence behind samples.
DDS_ReturnCode_t DDSDataReader::read_or_take_loan(VESK_LoanSampleKind kind, bool take, VESK_LoanSeq *samples,
                                                  DDS_SampleInfoSeq &infos, DDS_Long max_samples,
                                                  DDS_SampleStateMask ss, DDS_ViewStateMask vs,
                                                  DDS_InstanceStateMask is, DDSReadCondition *condition)
{
    return DDS_DataReader_read_or_take_loanI(get_c_datareaderI(), kind, take ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE,
                                             samples, &infos, max_samples, ss, vs, is, c_read_condition(condition));
}

DDSDynamicDataReader *DDSDynamicDataReader::narrow(DDSDataReader *reader)
{
    return dynamic_cast<DDSDynamicDataReader *>(reader);
}

DDS_ReturnCode_t DDSDynamicDataReader::read(DDS_DynamicDataSeq &samples, DDS_SampleInfoSeq &infos, DDS_Long max,
                                            DDS_SampleStateMask ss, DDS_ViewStateMask vs, DDS_InstanceStateMask is)
{
    // The loan code handles sequences of many sample types through one structure, hence the
    // reinterpret_cast. The kind constant is the only thing that tells it that the elements are
    // dynamic data, so the two must be changed together.
    return read_or_take_loan(VESK_LOAN_SAMPLES_DYNAMIC_DATA, false, reinterpret_cast<VESK_LoanSeq *>(&samples), infos,
                             max, ss, vs, is, nullptr);
}

DDS_ReturnCode_t DDSDynamicDataReader::take(DDS_DynamicDataSeq &samples, DDS_SampleInfoSeq &infos, DDS_Long max,
                                            DDS_SampleStateMask ss, DDS_ViewStateMask vs, DDS_InstanceStateMask is)
{
    // Differs from read in the take flag alone.
    return read_or_take_loan(VESK_LOAN_SAMPLES_DYNAMIC_DATA, true, reinterpret_cast<VESK_LoanSeq *>(&samples), infos,
                             max, ss, vs, is, nullptr);
}

DDS_ReturnCode_t DDSDynamicDataReader::read_w_condition(DDS_DynamicDataSeq &samples, DDS_SampleInfoSeq &infos,
                                                        DDS_Long max, DDSReadCondition *condition)
{
    // Needed because read_or_take_loan accepts a null condition: the call would go on as a plain
    // read with all masks 0.
    if (condition == nullptr) return bad_parameter("read_w_condition: null condition");
    return read_or_take_loan(VESK_LOAN_SAMPLES_DYNAMIC_DATA, false, reinterpret_cast<VESK_LoanSeq *>(&samples), infos,
                             max, 0, 0, 0, condition);
}

DDS_ReturnCode_t DDSDynamicDataReader::take_w_condition(DDS_DynamicDataSeq &samples, DDS_SampleInfoSeq &infos,
                                                        DDS_Long max, DDSReadCondition *condition)
{
    // Same reason as in read_w_condition, here for a take.
    if (condition == nullptr) return bad_parameter("take_w_condition: null condition");
    return read_or_take_loan(VESK_LOAN_SAMPLES_DYNAMIC_DATA, true, reinterpret_cast<VESK_LoanSeq *>(&samples), infos,
                             max, 0, 0, 0, condition);
}

// To be called with the same pair of sequences that a read or take filled, once the samples are no
// longer used. After that, pointers into them are invalid.
DDS_ReturnCode_t DDSDynamicDataReader::return_loan(DDS_DynamicDataSeq &samples, DDS_SampleInfoSeq &infos)
{
    return DDS_DynamicDataReader_return_loan(get_c_datareaderI(), &samples, &infos);
}

// ---- Conditions ---------------------------------------------------------------------------------------

DDSCondition *DDSCondition::from_c(DDS_Condition *condition) { return VeskCppAccess::wrap_condition(condition); }

DDS_Boolean DDSCondition::get_trigger_value() { return DDS_Condition_get_trigger_value(condition_); }

// Puts the handler's address and the trampoline into the C structure. The condition does not own
// the handler, which must live until it is replaced, removed, or the condition is gone. Null
// removes it.
DDS_ReturnCode_t DDSCondition::set_handler(DDSConditionHandler *handler)
{
    if (handler == nullptr) return DDS_Condition_set_handler(condition_, nullptr);
    DDS_ConditionHandler c{handler, t_condition_triggered};
    return DDS_Condition_set_handler(condition_, &c);
}

DDSConditionHandler *DDSCondition::get_handler()
{
    DDS_ConditionHandler c = DDS_ConditionHandler_INITIALIZER;
    // The data pointer may be cast only if this file stored it. Comparing the function with
    // t_condition_triggered proves that; a handler set through the C API has another function, and
    // its data could point to anything.
    if (DDS_Condition_get_handler(condition_, &c) != DDS_RETCODE_OK || c.on_condition_triggered != t_condition_triggered) {
        return nullptr; // none, or a handler installed through the function API
    }
    return static_cast<DDSConditionHandler *>(c.handler_data);
}

DDS_ReturnCode_t DDSCondition::dispatch() { return DDS_Condition_dispatch(condition_); }

DDSGuardCondition::DDSGuardCondition() : DDSCondition(DDS_GuardCondition_as_condition(DDS_GuardCondition_new()))
{
    // Construction does not throw on failure. The object exists without a condition, and the
    // destructor tests for that.
    if (condition_ == nullptr) {
        log_failure("create a guard condition");
        return;
    }
    // The object owns its condition: no destroy function, the destructor deletes both.
    DDS_Condition_set_class_objectI(condition_, static_cast<DDSCondition *>(this), nullptr);
}

DDSGuardCondition::~DDSGuardCondition()
{
    // Here the class object owns the C condition, the reverse of the wrapped conditions, which are
    // deleted by their slot.
    if (condition_ != nullptr) {
        // The slot is cleared before the condition is deleted, so that a look-up in between cannot
        // return an object that is being destroyed. The cast gives the same DDSCondition address
        // that the constructor stored.
        DDS_Condition_clear_class_objectI(condition_, static_cast<DDSCondition *>(this));
        DDS_GuardCondition_delete(condition_);
    }
}

DDS_ReturnCode_t DDSGuardCondition::set_trigger_value(DDS_Boolean value)
{
    return DDS_GuardCondition_set_trigger_value(condition_, value);
}

DDS_StatusMask DDSStatusCondition::get_enabled_statuses() { return DDS_StatusCondition_get_enabled_statuses(condition_); }

DDS_ReturnCode_t DDSStatusCondition::set_enabled_statuses(DDS_StatusMask mask)
{
    return DDS_StatusCondition_set_enabled_statuses(condition_, mask);
}

// The entity can be of any kind, so the general from_c is used and the caller narrows the result
// if needed.
DDSEntity *DDSStatusCondition::get_entity() { return DDSEntity::from_c(DDS_StatusCondition_get_entity(condition_)); }

DDSDataReader *DDSReadCondition::get_datareader()
{
    // Gives the same reader object on which the condition was created, found again through the
    // entity's slot.
    return DDSDataReader::from_c(DDS_ReadCondition_get_datareader(condition_));
}

DDS_SampleStateMask DDSReadCondition::get_sample_state_mask() { return DDS_ReadCondition_get_sample_state_mask(condition_); }
DDS_ViewStateMask DDSReadCondition::get_view_state_mask() { return DDS_ReadCondition_get_view_state_mask(condition_); }
DDS_InstanceStateMask DDSReadCondition::get_instance_state_mask()
{
    return DDS_ReadCondition_get_instance_state_mask(condition_);
}

const char *DDSQueryCondition::get_query_expression() { return DDS_QueryCondition_get_query_expression(condition_); }

DDS_ReturnCode_t DDSQueryCondition::set_query_parameters(const DDS_StringSeq &parameters)
{
    return DDS_QueryCondition_set_query_parameters(condition_, &parameters);
}

// ---- Wait-sets ----------------------------------------------------------------------------------------

DDSWaitSet::DDSWaitSet() : waitset_(DDS_WaitSet_new())
{
    // The constructor reports the failure in the log only. The object stays usable as a C++ object
    // and its destructor skips the delete.
    if (waitset_ == nullptr) log_failure("create a wait-set");
}

DDSWaitSet::~DDSWaitSet()
{
    if (waitset_ != nullptr) DDS_WaitSet_delete(waitset_);
}

DDS_ReturnCode_t DDSWaitSet::attach_condition(DDSCondition *condition)
{
    if (condition == nullptr) return bad_parameter("attach_condition: null condition");
    // The wait-set gets the C condition. The class object stays where it was and comes back from
    // wait through the condition's slot.
    return DDS_WaitSet_attach_condition(waitset_, condition->get_c_conditionI());
}

DDS_ReturnCode_t DDSWaitSet::detach_condition(DDSCondition *condition)
{
    if (condition == nullptr) return bad_parameter("detach_condition: null condition");
    return DDS_WaitSet_detach_condition(waitset_, condition->get_c_conditionI());
}

DDS_ReturnCode_t DDSWaitSet::wait(DDSConditionSeq &active, const DDS_Duration_t &timeout)
{
    // Emptied before blocking, so the result of an earlier wait is not visible while this one
    // runs.
    active.clear();
    DDS_ConditionSeq c;
    DDS_ConditionSeq_initialize(&c);
    // The wait is an argument and therefore ends before conditions_to_seq starts. That function
    // takes c by reference and so sees the filled sequence. A timeout code passes through it
    // unchanged.
    return conditions_to_seq(c, active, DDS_WaitSet_wait(waitset_, &c, &timeout));
}

DDS_ReturnCode_t DDSWaitSet::get_conditions(DDSConditionSeq &attached)
{
    attached.clear();
    DDS_ConditionSeq c;
    // The structure starts out with undefined content and must be initialised before the C call
    // fills it. conditions_to_seq releases it afterwards.
    DDS_ConditionSeq_initialize(&c);
    return conditions_to_seq(c, attached, DDS_WaitSet_get_conditions(waitset_, &c));
}

const DDS_AsyncWaitSetProperty_t DDSAsyncWaitSet::PROPERTY_DEFAULT = DDS_ASYNC_WAITSET_PROPERTY_DEFAULT;

DDSAsyncWaitSet::DDSAsyncWaitSet(const DDS_AsyncWaitSetProperty_t &property) : waitset_(DDS_AsyncWaitSet_new(&property))
{
    if (waitset_ == nullptr) log_failure("create an asynchronous wait-set");
}

DDSAsyncWaitSet::~DDSAsyncWaitSet()
{
    // Deletes the wait-set alone. Unlike detach_condition, it does not itself reset the handlers
    // of conditions that are still attached.
    if (waitset_ != nullptr) DDS_AsyncWaitSet_delete(waitset_);
}

DDS_ReturnCode_t DDSAsyncWaitSet::start() { return DDS_AsyncWaitSet_start(waitset_); }

DDS_ReturnCode_t DDSAsyncWaitSet::stop() { return DDS_AsyncWaitSet_stop(waitset_); }

DDS_ReturnCode_t DDSAsyncWaitSet::attach_condition(DDSCondition *condition)
{
    if (condition == nullptr) return bad_parameter("attach_condition: null condition");
    return DDS_AsyncWaitSet_attach_condition(waitset_, condition->get_c_conditionI());
}

DDS_ReturnCode_t DDSAsyncWaitSet::detach_condition(DDSCondition *condition)
{
    if (condition == nullptr) return bad_parameter("detach_condition: null condition");
    // Implicit-and-wait: once it returns, no handler of the condition runs on this wait-set.
    DDS_ReturnCode_t rc = DDS_AsyncWaitSet_detach_condition(waitset_, condition->get_c_conditionI());
    // The handler is removed only after a successful detach, when it can no longer be running on
    // this wait-set. If the detach fails, the condition keeps its handler and the caller gets that
    // error.
    if (rc == DDS_RETCODE_OK) {
        // The handler is stored in the condition and not in the wait-set, so it is gone for other
        // uses of the condition too. To attach the condition again with a handler, call
        // set_handler once more. DDSWaitSet::detach_condition leaves the handler in place.
        condition->set_handler(nullptr);
    }
    return rc;
}

DDS_ReturnCode_t DDSAsyncWaitSet::get_conditions(DDSConditionSeq &attached)
{
    attached.clear();
    DDS_ConditionSeq c;
    DDS_ConditionSeq_initialize(&c);
    // As in DDSWaitSet::get_conditions, the C call fills c before the conversion begins, and the
    // conversion releases c whatever the result.
    return conditions_to_seq(c, attached, DDS_AsyncWaitSet_get_conditions(waitset_, &c));
}
