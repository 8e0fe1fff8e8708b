// The classic C++ class API of the DDS layer (libveskcpp): thin objects over the entities,
// conditions and wait-sets of the function API (vesk/dds/...).
//
// Rules shared by every class:
//  - Operations return DDS_ReturnCode_t (or a pointer, null on failure) and never throw.
//  - One object per C entity: looking an entity up twice gives the same object, and the object
//    is destroyed by the layer together with its entity (after a delete, look-ups give null and
//    the object must not be used). Objects of entities are never deleted by the user.
//  - get_c_<kind>I() gives the C handle each object wraps, and <Class>::from_c(handle) the object
//    of a C handle (made on first use), so that code may mix both APIs.
//  - narrow() to the wrong kind gives null.
//  - Exceptions thrown by user listeners and condition handlers are caught and logged where the
//    layer calls them; they never reach the C dispatch.
//  - Guard conditions, wait-sets and asynchronous wait-sets are made with new and owned by the
//    user (delete them); read, query and status conditions belong to their reader or entity.
#pragma once

#include <atomic>
#include <vector>

#ifndef VESKCPP_API
#define VESKCPP_API __attribute__((visibility("default")))
#endif

#include "vesk/dds/async_waitset.h"
#include "vesk/dds/builtin.h"
#include "vesk/dds/class_support.h"
#include "vesk/dds/domain.h"
#include "vesk/dds/local_history.h"
#include "vesk/types/dynamicdata.h"
#include "vesk/types/typecode.h"
#include "vesk/xml/qos.h"

class DDSEntity;
class DDSDomainParticipant;
class DDSTopicDescription;
class DDSTopic;
class DDSPublisher;
class DDSSubscriber;
class DDSDataWriter;
class DDSDataReader;
class DDSCondition;
class DDSStatusCondition;
class DDSReadCondition;
class DDSQueryCondition;
class DDSConditionHandler;

typedef std::vector<DDSDomainParticipant *> DDSDomainParticipantSeq;
typedef std::vector<DDSCondition *> DDSConditionSeq;

// ---- Listeners -------------------------------------------------------------------------------------
// Every callback has an empty default; override what the mask asks for.
class VESKCPP_API DDSListener {
public:
    virtual ~DDSListener() = default;
};

class VESKCPP_API DDSTopicListener : public virtual DDSListener {
public:
    virtual void on_inconsistent_topic(DDSTopic *, const DDS_InconsistentTopicStatus &) {}
};

class VESKCPP_API DDSDataWriterListener : public virtual DDSListener {
public:
    virtual void on_offered_deadline_missed(DDSDataWriter *, const DDS_OfferedDeadlineMissedStatus &) {}
    virtual void on_offered_incompatible_qos(DDSDataWriter *, const DDS_OfferedIncompatibleQosStatus &) {}
    virtual void on_liveliness_lost(DDSDataWriter *, const DDS_LivelinessLostStatus &) {}
    virtual void on_publication_matched(DDSDataWriter *, const DDS_PublicationMatchedStatus &) {}
};

class VESKCPP_API DDSDataReaderListener : public virtual DDSListener {
public:
    virtual void on_requested_deadline_missed(DDSDataReader *, const DDS_RequestedDeadlineMissedStatus &) {}
    virtual void on_requested_incompatible_qos(DDSDataReader *, const DDS_RequestedIncompatibleQosStatus &) {}
    virtual void on_sample_rejected(DDSDataReader *, const DDS_SampleRejectedStatus &) {}
    virtual void on_liveliness_changed(DDSDataReader *, const DDS_LivelinessChangedStatus &) {}
    virtual void on_data_available(DDSDataReader *) {}
    virtual void on_subscription_matched(DDSDataReader *, const DDS_SubscriptionMatchedStatus &) {}
    virtual void on_sample_lost(DDSDataReader *, const DDS_SampleLostStatus &) {}
};

class VESKCPP_API DDSPublisherListener : public DDSDataWriterListener {};

class VESKCPP_API DDSSubscriberListener : public DDSDataReaderListener {
public:
    virtual void on_data_on_readers(DDSSubscriber *) {}
};

class VESKCPP_API DDSDomainParticipantListener : public DDSTopicListener,
                                     public DDSPublisherListener,
                                     public DDSSubscriberListener {};

// ---- Entities ---------------------------------------------------------------------------------------
class VESKCPP_API DDSEntity {
public:
    DDS_ReturnCode_t enable();
    DDS_Boolean is_enabled();
    DDS_InstanceHandle_t get_instance_handle();
    DDS_StatusMask get_status_changes();
    // The entity's status condition (owned by the entity).
    DDSStatusCondition *get_statuscondition();
    DDS_Entity *get_c_entityI() const { return entity_; }
    // The object of any C entity, of the class of its kind.
    static DDSEntity *from_c(DDS_Entity *entity);

    DDSEntity(const DDSEntity &) = delete;
    DDSEntity &operator=(const DDSEntity &) = delete;

protected:
    explicit DDSEntity(DDS_Entity *entity) : entity_(entity) {}
    virtual ~DDSEntity();
    DDS_Entity *entity_;
    friend struct VeskCppAccess;
};

class VESKCPP_API DDSDomainParticipantFactory {
public:
    // The one factory of the process (null when the layer cannot make it).
    static DDSDomainParticipantFactory *get_instance();
    DDS_DomainParticipantFactory *get_c_factoryI() const { return factory_; }

    // Object limits, profile policy, service kind: the service kind set here marks every
    // participant created afterwards whose own QoS names none.
    DDS_ReturnCode_t get_qos(DDS_DomainParticipantFactoryQos &qos);
    DDS_ReturnCode_t set_qos(const DDS_DomainParticipantFactoryQos &qos);
    DDS_ReturnCode_t get_default_participant_qos(DDS_DomainParticipantQos &qos);

    // The first participant whose participant_name is name, or null.
    DDSDomainParticipant *lookup_participant_by_name(const char *name);
    DDS_ReturnCode_t get_participants(DDSDomainParticipantSeq &participants);
    // Destroys the participant's object with it. PRECONDITION_NOT_MET while it contains entities.
    DDS_ReturnCode_t delete_participant(DDSDomainParticipant *participant);
    DDS_ReturnCode_t load_profiles();
    DDS_ReturnCode_t unload_profiles();

private:
    explicit DDSDomainParticipantFactory(DDS_DomainParticipantFactory *f) : factory_(f) {}
    DDS_ReturnCode_t get_participants_or_throw(DDSDomainParticipantSeq &participants);
    // Fetched again by every get_instance (the C factory is made anew after its finalize).
    std::atomic<DDS_DomainParticipantFactory *> factory_;
};

class VESKCPP_API DDSDomainParticipant : public DDSEntity {
public:
    static DDSDomainParticipant *from_c(DDS_DomainParticipant *participant);
    DDS_DomainParticipant *get_c_participantI() const;

    DDS_DomainId_t get_domain_id();
    DDS_ReturnCode_t get_qos(DDS_DomainParticipantQos &qos);
    // mask bits select the callbacks (0x7800: liveliness lost and changed, publication and
    // subscription matched). The listener is not owned; null removes it.
    DDS_ReturnCode_t set_listener(DDSDomainParticipantListener *listener, DDS_StatusMask mask);
    DDSDomainParticipantListener *get_listener();

    DDSPublisher *lookup_publisher_by_name(const char *publisher_name);
    DDSSubscriber *lookup_subscriber_by_name(const char *subscriber_name);
    DDSTopicDescription *lookup_topicdescription(const char *topic_name);
    // Relative names "publisher::writer" and "subscriber::reader".
    DDSDataWriter *lookup_datawriter_by_name(const char *relative_name);
    DDSDataReader *lookup_datareader_by_name(const char *relative_name);
    DDSSubscriber *get_builtin_subscriber();
    DDSPublisher *get_implicit_publisher();
    DDSSubscriber *get_implicit_subscriber();

    DDS_ReturnCode_t delete_contained_entities();
    DDS_ReturnCode_t delete_publisher(DDSPublisher *publisher);
    DDS_ReturnCode_t delete_subscriber(DDSSubscriber *subscriber);
    DDS_ReturnCode_t delete_topic(DDSTopic *topic);
    DDS_ReturnCode_t unregister_type(const char *type_name);
    // The type code registered under type_name, or null.
    const DDS_TypeCode *get_typecode(const char *type_name);

protected:
    using DDSEntity::DDSEntity;
    ~DDSDomainParticipant() override;

private:
    DDSDomainParticipantListener *listener_ = nullptr;
    friend struct VeskCppAccess;
};

class VESKCPP_API DDSTopicDescription {
public:
    // Topics only: null for other descriptions (content-filtered topics have no object here).
    static DDSTopicDescription *from_c(DDS_TopicDescription *description);
    DDS_TopicDescription *get_c_topic_descriptionI() const { return description_; }
    const char *get_name();
    const char *get_type_name();
    DDSDomainParticipant *get_participant();

protected:
    explicit DDSTopicDescription(DDS_TopicDescription *d) : description_(d) {}
    virtual ~DDSTopicDescription() = default;
    DDS_TopicDescription *description_;
};

class VESKCPP_API DDSTopic : public DDSEntity, public DDSTopicDescription {
public:
    static DDSTopic *narrow(DDSTopicDescription *description);
    static DDSTopic *from_c(DDS_Topic *topic);
    DDS_Topic *get_c_topicI() const;
    DDS_ReturnCode_t get_qos(DDS_TopicQos &qos);

protected:
    DDSTopic(DDS_Topic *topic);
    ~DDSTopic() override = default;
    friend struct VeskCppAccess;
};

class VESKCPP_API DDSPublisher : public DDSEntity {
public:
    static DDSPublisher *from_c(DDS_Publisher *publisher);
    DDS_Publisher *get_c_publisherI() const;
    DDS_ReturnCode_t get_qos(DDS_PublisherQos &qos);
    DDSDomainParticipant *get_participant();
    DDSDataWriter *lookup_datawriter_by_name(const char *datawriter_name);
    DDS_ReturnCode_t delete_datawriter(DDSDataWriter *writer);
    DDS_ReturnCode_t delete_contained_entities();

protected:
    using DDSEntity::DDSEntity;
    friend struct VeskCppAccess;
};

class VESKCPP_API DDSSubscriber : public DDSEntity {
public:
    static DDSSubscriber *from_c(DDS_Subscriber *subscriber);
    DDS_Subscriber *get_c_subscriberI() const;
    DDS_ReturnCode_t get_qos(DDS_SubscriberQos &qos);
    DDSDomainParticipant *get_participant();
    DDSDataReader *lookup_datareader_by_name(const char *datareader_name);
    // By topic name; on the builtin subscriber DDS_PARTICIPANT_TOPIC_NAME, ... give the
    // builtin readers.
    DDSDataReader *lookup_datareader(const char *topic_name);
    // PRECONDITION_NOT_MET (and nothing changes) while the reader has loans outstanding.
    DDS_ReturnCode_t delete_datareader(DDSDataReader *reader);
    DDS_ReturnCode_t delete_contained_entities();

protected:
    using DDSEntity::DDSEntity;
    friend struct VeskCppAccess;
};

class VESKCPP_API DDSDataWriter : public DDSEntity {
public:
    static DDSDataWriter *from_c(DDS_DataWriter *writer);
    DDS_DataWriter *get_c_datawriterI() const;
    DDSTopic *get_topic();
    DDSPublisher *get_publisher();
    const char *get_type_name();
    DDS_ReturnCode_t get_qos(DDS_DataWriterQos &qos);
    DDS_ReturnCode_t get_publication_matched_status(DDS_PublicationMatchedStatus &status);
    DDS_ReturnCode_t get_matched_subscriptions(DDS_InstanceHandleSeq &handles);
    DDS_ReturnCode_t get_matched_subscription_data(DDS_SubscriptionBuiltinTopicData &data,
                                                   const DDS_InstanceHandle_t &handle);

protected:
    using DDSEntity::DDSEntity;
    friend struct VeskCppAccess;
};

class VESKCPP_API DDSDataReader : public DDSEntity {
public:
    static DDSDataReader *from_c(DDS_DataReader *reader);
    DDS_DataReader *get_c_datareaderI() const;
    DDSTopicDescription *get_topicdescription();
    DDSSubscriber *get_subscriber();
    const char *get_type_name();
    DDS_ReturnCode_t get_qos(DDS_DataReaderQos &qos);
    DDS_ReturnCode_t get_subscription_matched_status(DDS_SubscriptionMatchedStatus &status);
    DDS_ReturnCode_t get_matched_publications(DDS_InstanceHandleSeq &handles);
    DDS_ReturnCode_t get_matched_publication_data(DDS_PublicationBuiltinTopicData &data,
                                                  const DDS_InstanceHandle_t &handle);

    // Conditions belong to the reader: delete_readcondition (or the reader's deletion)
    // destroys them.
    DDSReadCondition *create_readcondition(DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
                                           DDS_InstanceStateMask instance_states);
    DDSQueryCondition *create_querycondition(DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
                                             DDS_InstanceStateMask instance_states, const char *query_expression,
                                             const DDS_StringSeq &query_parameters);
    DDS_ReturnCode_t delete_readcondition(DDSReadCondition *condition);
    DDS_ReturnCode_t delete_contained_entities();

protected:
    using DDSEntity::DDSEntity;
    // Loaned read or take into a loan sequence of the given kind.
    DDS_ReturnCode_t read_or_take_loan(VESK_LoanSampleKind kind, bool take, VESK_LoanSeq *samples,
                                       DDS_SampleInfoSeq &infos, DDS_Long max_samples, DDS_SampleStateMask ss,
                                       DDS_ViewStateMask vs, DDS_InstanceStateMask is, DDSReadCondition *condition);
    friend struct VeskCppAccess;
};

// A writer whose type was registered as dynamic data (DDS_DynamicDataTypeSupport).
class VESKCPP_API DDSDynamicDataWriter : public DDSDataWriter {
public:
    // Null unless the writer writes dynamic data.
    static DDSDynamicDataWriter *narrow(DDSDataWriter *writer);
    // handle: DDS_HANDLE_NIL (the instance of the sample's key) or the instance's handle.
    DDS_ReturnCode_t write(const DDS_DynamicData &sample, const DDS_InstanceHandle_t &handle);
    DDS_ReturnCode_t write_w_timestamp(const DDS_DynamicData &sample, const DDS_InstanceHandle_t &handle,
                                       const DDS_Time_t &source_timestamp);
    DDS_ReturnCode_t dispose(const DDS_DynamicData &sample, const DDS_InstanceHandle_t &handle);
    DDS_ReturnCode_t unregister_instance(const DDS_DynamicData &sample, const DDS_InstanceHandle_t &handle);
    DDS_InstanceHandle_t lookup_instance(const DDS_DynamicData &sample);

protected:
    using DDSDataWriter::DDSDataWriter;
    friend struct VeskCppAccess;
};

// A reader whose type was registered as dynamic data. Reads lend the samples: the sequences
// must be empty, and hold the loan until return_loan.
class VESKCPP_API DDSDynamicDataReader : public DDSDataReader {
public:
    static DDSDynamicDataReader *narrow(DDSDataReader *reader);
    DDS_ReturnCode_t read(DDS_DynamicDataSeq &samples, DDS_SampleInfoSeq &infos, DDS_Long max_samples,
                          DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
                          DDS_InstanceStateMask instance_states);
    DDS_ReturnCode_t take(DDS_DynamicDataSeq &samples, DDS_SampleInfoSeq &infos, DDS_Long max_samples,
                          DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
                          DDS_InstanceStateMask instance_states);
    DDS_ReturnCode_t read_w_condition(DDS_DynamicDataSeq &samples, DDS_SampleInfoSeq &infos, DDS_Long max_samples,
                                      DDSReadCondition *condition);
    DDS_ReturnCode_t take_w_condition(DDS_DynamicDataSeq &samples, DDS_SampleInfoSeq &infos, DDS_Long max_samples,
                                      DDSReadCondition *condition);
    DDS_ReturnCode_t return_loan(DDS_DynamicDataSeq &samples, DDS_SampleInfoSeq &infos);

protected:
    using DDSDataReader::DDSDataReader;
    friend struct VeskCppAccess;
};

// Typed readers of the builtin topics (the builtin subscriber's readers):
// DDSParticipantBuiltinTopicDataDataReader, DDSPublicationBuiltinTopicDataDataReader and
// DDSSubscriptionBuiltinTopicDataDataReader, each reading into its loan sequence.
#define VESKCPP_BUILTIN_READER_CLASS(NAME, TSEQ, KIND)                                                          \
    class VESKCPP_API NAME : public DDSDataReader {                                                              \
    public:                                                                                                      \
        /* Null unless the reader reads that builtin topic. */                                                   \
        static NAME *narrow(DDSDataReader *reader) { return dynamic_cast<NAME *>(reader); }                     \
        DDS_ReturnCode_t read(TSEQ &samples, DDS_SampleInfoSeq &infos, DDS_Long max_samples,                   \
                              DDS_SampleStateMask ss, DDS_ViewStateMask vs, DDS_InstanceStateMask is)           \
        {                                                                                                        \
            return read_or_take_loan(KIND, false, reinterpret_cast<VESK_LoanSeq *>(&samples), infos,            \
                                     max_samples, ss, vs, is, nullptr);                                          \
        }                                                                                                        \
        DDS_ReturnCode_t take(TSEQ &samples, DDS_SampleInfoSeq &infos, DDS_Long max_samples,                   \
                              DDS_SampleStateMask ss, DDS_ViewStateMask vs, DDS_InstanceStateMask is)           \
        {                                                                                                        \
            return read_or_take_loan(KIND, true, reinterpret_cast<VESK_LoanSeq *>(&samples), infos,             \
                                     max_samples, ss, vs, is, nullptr);                                          \
        }                                                                                                        \
        DDS_ReturnCode_t read_w_condition(TSEQ &samples, DDS_SampleInfoSeq &infos, DDS_Long max_samples,       \
                                          DDSReadCondition *condition)                                           \
        {                                                                                                        \
            return read_or_take_loan(KIND, false, reinterpret_cast<VESK_LoanSeq *>(&samples), infos,            \
                                     max_samples, 0, 0, 0, condition);                                           \
        }                                                                                                        \
        DDS_ReturnCode_t take_w_condition(TSEQ &samples, DDS_SampleInfoSeq &infos, DDS_Long max_samples,       \
                                          DDSReadCondition *condition)                                           \
        {                                                                                                        \
            return read_or_take_loan(KIND, true, reinterpret_cast<VESK_LoanSeq *>(&samples), infos,             \
                                     max_samples, 0, 0, 0, condition);                                           \
        }                                                                                                        \
        DDS_ReturnCode_t return_loan(TSEQ &samples, DDS_SampleInfoSeq &infos)                                  \
        {                                                                                                        \
            return DDS_DataReader_return_loan_loanI(get_c_datareaderI(),                                         \
                                                    reinterpret_cast<VESK_LoanSeq *>(&samples), &infos);         \
        }                                                                                                        \
                                                                                                                 \
    protected:                                                                                                   \
        using DDSDataReader::DDSDataReader;                                                                      \
        ~NAME() override;                                                                                        \
        friend struct VeskCppAccess;                                                                             \
    };

VESKCPP_BUILTIN_READER_CLASS(DDSParticipantBuiltinTopicDataDataReader, DDS_ParticipantBuiltinTopicDataSeq,
                             VESK_LOAN_SAMPLES_PARTICIPANT)
VESKCPP_BUILTIN_READER_CLASS(DDSPublicationBuiltinTopicDataDataReader, DDS_PublicationBuiltinTopicDataSeq,
                             VESK_LOAN_SAMPLES_PUBLICATION)
VESKCPP_BUILTIN_READER_CLASS(DDSSubscriptionBuiltinTopicDataDataReader, DDS_SubscriptionBuiltinTopicDataSeq,
                             VESK_LOAN_SAMPLES_SUBSCRIPTION)

// ---- Conditions ---------------------------------------------------------------------------------------
class VESKCPP_API DDSCondition {
public:
    // The object of a C condition (made on first use for status, read and query conditions).
    static DDSCondition *from_c(DDS_Condition *condition);
    DDS_Condition *get_c_conditionI() const { return condition_; }
    DDS_Boolean get_trigger_value();
    // The handler called by asynchronous wait-sets (not owned; null removes it).
    DDS_ReturnCode_t set_handler(DDSConditionHandler *handler);
    // The installed handler, or null (also once the condition was detached from an
    // asynchronous wait-set).
    DDSConditionHandler *get_handler();
    DDS_ReturnCode_t dispatch();

    DDSCondition(const DDSCondition &) = delete;
    DDSCondition &operator=(const DDSCondition &) = delete;

protected:
    explicit DDSCondition(DDS_Condition *c) : condition_(c) {}
    virtual ~DDSCondition() = default;
    DDS_Condition *condition_;
    friend struct VeskCppAccess;
};

class VESKCPP_API DDSConditionHandler {
public:
    virtual ~DDSConditionHandler() = default;
    // Called on an asynchronous wait-set's thread when the condition triggered. An exception
    // is logged and the wait-set goes on.
    virtual void on_condition_triggered(DDSCondition *condition) = 0;
};

class VESKCPP_API DDSGuardCondition : public DDSCondition {
public:
    // Owned by the user. When the layer cannot make the condition, get_c_conditionI() is null
    // and every operation fails.
    DDSGuardCondition();
    ~DDSGuardCondition() override;
    DDS_ReturnCode_t set_trigger_value(DDS_Boolean value);
};

class VESKCPP_API DDSStatusCondition : public DDSCondition {
public:
    static DDSStatusCondition *narrow(DDSCondition *condition) { return dynamic_cast<DDSStatusCondition *>(condition); }
    DDS_StatusMask get_enabled_statuses();
    DDS_ReturnCode_t set_enabled_statuses(DDS_StatusMask mask);
    DDSEntity *get_entity();

protected:
    using DDSCondition::DDSCondition;
    friend struct VeskCppAccess;
};

class VESKCPP_API DDSReadCondition : public DDSCondition {
public:
    static DDSReadCondition *narrow(DDSCondition *condition) { return dynamic_cast<DDSReadCondition *>(condition); }
    DDSDataReader *get_datareader();
    DDS_SampleStateMask get_sample_state_mask();
    DDS_ViewStateMask get_view_state_mask();
    DDS_InstanceStateMask get_instance_state_mask();

protected:
    using DDSCondition::DDSCondition;
    friend struct VeskCppAccess;
};

class VESKCPP_API DDSQueryCondition : public DDSReadCondition {
public:
    static DDSQueryCondition *narrow(DDSCondition *condition) { return dynamic_cast<DDSQueryCondition *>(condition); }
    const char *get_query_expression();
    DDS_ReturnCode_t set_query_parameters(const DDS_StringSeq &parameters);

protected:
    using DDSReadCondition::DDSReadCondition;
    friend struct VeskCppAccess;
};

class VESKCPP_API DDSWaitSet {
public:
    DDSWaitSet();
    ~DDSWaitSet();
    DDSWaitSet(const DDSWaitSet &) = delete;
    DDSWaitSet &operator=(const DDSWaitSet &) = delete;
    DDS_WaitSet *get_c_waitsetI() const { return waitset_; }
    DDS_ReturnCode_t attach_condition(DDSCondition *condition);
    DDS_ReturnCode_t detach_condition(DDSCondition *condition);
    // OK with the triggered conditions in active_conditions, or TIMEOUT with it empty.
    DDS_ReturnCode_t wait(DDSConditionSeq &active_conditions, const DDS_Duration_t &timeout);
    DDS_ReturnCode_t get_conditions(DDSConditionSeq &attached_conditions);

private:
    DDS_WaitSet *waitset_;
};

class VESKCPP_API DDSAsyncWaitSet {
public:
    static const DDS_AsyncWaitSetProperty_t PROPERTY_DEFAULT;
    // Created stopped. When the layer cannot make the wait-set, get_c_async_waitsetI() is null
    // and every operation fails.
    explicit DDSAsyncWaitSet(const DDS_AsyncWaitSetProperty_t &property = PROPERTY_DEFAULT);
    // Stops the threads (running handlers finish first) and detaches every condition.
    ~DDSAsyncWaitSet();
    DDSAsyncWaitSet(const DDSAsyncWaitSet &) = delete;
    DDSAsyncWaitSet &operator=(const DDSAsyncWaitSet &) = delete;
    DDS_AsyncWaitSet *get_c_async_waitsetI() const { return waitset_; }
    DDS_ReturnCode_t start();
    // Returns once the threads are gone; handlers that were running have finished.
    DDS_ReturnCode_t stop();
    DDS_ReturnCode_t attach_condition(DDSCondition *condition);
    // Returns once no handler of the condition runs; the condition's handler is then removed.
    DDS_ReturnCode_t detach_condition(DDSCondition *condition);
    DDS_ReturnCode_t get_conditions(DDSConditionSeq &attached_conditions);

private:
    DDS_AsyncWaitSet *waitset_;
};
