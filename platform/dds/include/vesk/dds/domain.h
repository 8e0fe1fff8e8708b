/* The DDS entity API of the platform: participant factory, participants, topics, publishers,
 * subscribers, data writers and readers, listeners, conditions and wait-sets.
 *
 * Structure style: functions return a return code (DDS_RETCODE_*), a pointer (null on failure)
 * or a boolean, and log a line at every failure. Entities are opaque; each kind converts to the
 * generic DDS_Entity with its _as_entity function. QoS records come from "vesk/xml/qos.h";
 * passing null for a QoS means the parent's current default.
 * Plain C: plug-ins written in C include it. */
#ifndef VESK_DDS_DOMAIN_H
#define VESK_DDS_DOMAIN_H

#include "vesk/core/basic_types.h"
#include "vesk/dds/builtin.h"
#include "vesk/dds/export.h"
#include "vesk/dds/infrastructure.h"
#include "vesk/dds/type_codec.h"
#include "vesk/types/dynamicdata.h"
#include "vesk/types/typecode.h"
#include "vesk/xml/qos.h"

VESK_EXTERN_C_BEGIN

typedef struct DDS_EntityImpl DDS_Entity;
typedef struct DDS_DomainParticipantFactoryImpl DDS_DomainParticipantFactory;
typedef struct DDS_DomainParticipantImpl DDS_DomainParticipant;
typedef struct DDS_TopicDescriptionImpl DDS_TopicDescription;
typedef struct DDS_TopicImpl DDS_Topic;
typedef struct DDS_PublisherImpl DDS_Publisher;
typedef struct DDS_SubscriberImpl DDS_Subscriber;
typedef struct DDS_DataWriterImpl DDS_DataWriter;
typedef struct DDS_DataReaderImpl DDS_DataReader;
typedef struct DDS_ConditionImpl DDS_Condition;
typedef struct DDS_ConditionImpl DDS_GuardCondition;
typedef struct DDS_ConditionImpl DDS_StatusCondition;
typedef struct DDS_ConditionImpl DDS_ReadCondition;
typedef struct DDS_ConditionImpl DDS_CountingCondition;
typedef struct DDS_WaitSetImpl DDS_WaitSet;

/* ---- Listeners ------------------------------------------------------------------------------
 * Callbacks run on the wire's event threads. A callback may delete its own entity (or any other):
 * the deletion is then finished on a platform thread once the callback has returned. */
typedef struct DDS_Listener {
    void *listener_data;
} DDS_Listener;

typedef struct DDS_TopicListener {
    DDS_Listener as_listener;
    void (*on_inconsistent_topic)(void *listener_data, DDS_Topic *topic, const DDS_InconsistentTopicStatus *status);
} DDS_TopicListener;

typedef struct DDS_DataWriterListener {
    DDS_Listener as_listener;
    void (*on_offered_deadline_missed)(void *listener_data, DDS_DataWriter *writer,
                                       const DDS_OfferedDeadlineMissedStatus *status);
    void (*on_offered_incompatible_qos)(void *listener_data, DDS_DataWriter *writer,
                                        const DDS_OfferedIncompatibleQosStatus *status);
    void (*on_liveliness_lost)(void *listener_data, DDS_DataWriter *writer, const DDS_LivelinessLostStatus *status);
    void (*on_publication_matched)(void *listener_data, DDS_DataWriter *writer,
                                   const DDS_PublicationMatchedStatus *status);
    void (*on_service_request_accepted)(void *listener_data, DDS_DataWriter *writer,
                                        const DDS_ServiceRequestAcceptedStatus *status);
} DDS_DataWriterListener;

/* Seven callbacks in this fixed order. */
typedef struct DDS_DataReaderListener {
    DDS_Listener as_listener;
    void (*on_requested_deadline_missed)(void *listener_data, DDS_DataReader *reader,
                                         const DDS_RequestedDeadlineMissedStatus *status);
    void (*on_requested_incompatible_qos)(void *listener_data, DDS_DataReader *reader,
                                          const DDS_RequestedIncompatibleQosStatus *status);
    void (*on_sample_rejected)(void *listener_data, DDS_DataReader *reader, const DDS_SampleRejectedStatus *status);
    void (*on_liveliness_changed)(void *listener_data, DDS_DataReader *reader,
                                  const DDS_LivelinessChangedStatus *status);
    void (*on_data_available)(void *listener_data, DDS_DataReader *reader);
    void (*on_subscription_matched)(void *listener_data, DDS_DataReader *reader,
                                    const DDS_SubscriptionMatchedStatus *status);
    void (*on_sample_lost)(void *listener_data, DDS_DataReader *reader, const DDS_SampleLostStatus *status);
} DDS_DataReaderListener;

typedef struct DDS_PublisherListener {
    DDS_DataWriterListener as_datawriterlistener;
} DDS_PublisherListener;

typedef struct DDS_SubscriberListener {
    DDS_DataReaderListener as_datareaderlistener;
    void (*on_data_on_readers)(void *listener_data, DDS_Subscriber *subscriber);
} DDS_SubscriberListener;

typedef struct DDS_DomainParticipantListener {
    DDS_TopicListener as_topiclistener;
    DDS_PublisherListener as_publisherlistener;
    DDS_SubscriberListener as_subscriberlistener;
} DDS_DomainParticipantListener;

#define DDS_DataReaderListener_INITIALIZER {{NULL}, NULL, NULL, NULL, NULL, NULL, NULL, NULL}
#define DDS_DataWriterListener_INITIALIZER {{NULL}, NULL, NULL, NULL, NULL, NULL}

/* ---- Entity ---------------------------------------------------------------------------------- */
VESKC_API DDS_ReturnCode_t DDS_Entity_enable(DDS_Entity *entity);
VESKC_API DDS_Boolean DDS_Entity_is_enabled(DDS_Entity *entity);
/* Participant and endpoints: the GUID; topics, publishers, subscribers: a handle unique in the
 * process; nil for a disabled entity. */
VESKC_API DDS_InstanceHandle_t DDS_Entity_get_instance_handle(DDS_Entity *entity);
VESKC_API DDS_StatusCondition *DDS_Entity_get_statuscondition(DDS_Entity *entity);
VESKC_API DDS_StatusMask DDS_Entity_get_status_changes(DDS_Entity *entity);
/* Re-entrant lock of the entity, held by the platform while it calls the entity's listeners and
 * changes its state, so that a holder sees no callback and no change in between. */
VESKC_API DDS_ReturnCode_t DDS_Entity_lock(DDS_Entity *entity);
VESKC_API DDS_ReturnCode_t DDS_Entity_unlock(DDS_Entity *entity);
/* Replaces the entity's user data (participant, writer or reader) and re-announces it. */
VESKC_API DDS_ReturnCode_t DDS_Entity_set_user_dataI(DDS_Entity *entity, const DDS_Octet *bytes, DDS_Long length);

/* ---- Participant factory --------------------------------------------------------------------- */
VESKC_API DDS_DomainParticipantFactory *DDS_DomainParticipantFactory_get_instance(void);
/* The factory's thread-specific-storage factory: an opaque, process-wide token to pass to
 * QELOsapiThread_createKey (which accepts it for its callers' signature). Never null; never delete. */
VESKC_API void *DDS_DomainParticipantFactory_get_tss_factoryI(DDS_DomainParticipantFactory *factory);
/* Releases the factory; PRECONDITION_NOT_MET while participants exist. */
VESKC_API DDS_ReturnCode_t DDS_DomainParticipantFactory_finalize_instance(void);
/* The factory QoS. Until the first participant is created, get_qos, set_qos and participant
 * creation first take the settings of the default participant-factory profile (the profile
 * marked is_default_participant_factory_profile="true" that was loaded last by anything in the
 * process: the factory's standard sources, loaded for that at the first of these calls, a QoS
 * provider, a service's configuration file; see "vesk/xml/qos_profile.h"): each of its policies
 * that differs from the default replaces the factory's, the profile policy excepted. So a program
 * that reads the QoS, changes it and sets it keeps the profile's settings, and what it sets after
 * the profile was loaded wins. A profile loaded once participants exist is not applied. */
VESKC_API DDS_ReturnCode_t DDS_DomainParticipantFactory_get_qos(DDS_DomainParticipantFactory *self,
                                                               struct DDS_DomainParticipantFactoryQos *qos);
VESKC_API DDS_ReturnCode_t DDS_DomainParticipantFactory_set_qos(DDS_DomainParticipantFactory *self,
                                                               const struct DDS_DomainParticipantFactoryQos *qos);
VESKC_API DDS_ReturnCode_t DDS_DomainParticipantFactory_get_default_participant_qos(
    DDS_DomainParticipantFactory *self, struct DDS_DomainParticipantQos *qos);
VESKC_API DDS_ReturnCode_t DDS_DomainParticipantFactory_set_default_participant_qos(
    DDS_DomainParticipantFactory *self, const struct DDS_DomainParticipantQos *qos);
/* Created enabled unless the factory's entity_factory.autoenable_created_entities is false. */
VESKC_API DDS_DomainParticipant *DDS_DomainParticipantFactory_create_participant(
    DDS_DomainParticipantFactory *self, DDS_DomainId_t domain_id, const struct DDS_DomainParticipantQos *qos,
    const DDS_DomainParticipantListener *listener, DDS_StatusMask mask);
/* Created disabled whatever the factory QoS says; DDS_Entity_enable creates it on the wire. */
VESKC_API DDS_DomainParticipant *DDS_DomainParticipantFactory_create_participant_disabled(
    DDS_DomainParticipantFactory *self, DDS_DomainId_t domain_id, const struct DDS_DomainParticipantQos *qos,
    const DDS_DomainParticipantListener *listener, DDS_StatusMask mask);
/* PRECONDITION_NOT_MET while the participant still contains entities. */
VESKC_API DDS_ReturnCode_t DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory *self,
                                                                          DDS_DomainParticipant *participant);
/* The first participant whose participant_name.name equals name (any domain), or null. */
VESKC_API DDS_DomainParticipant *DDS_DomainParticipantFactory_lookup_participant_by_name(
    DDS_DomainParticipantFactory *self, const char *name);
/* The same, restricted to one domain id. */
VESKC_API DDS_DomainParticipant *DDS_DomainParticipantFactory_lookup_participant_by_name_and_domainI(
    DDS_DomainParticipantFactory *self, const char *name, DDS_DomainId_t domain_id);
/* The participants of the factory: up to max entries copied into out, count returned. */
VESKC_API DDS_Long DDS_DomainParticipantFactory_get_participantsI(DDS_DomainParticipantFactory *self,
                                                                  DDS_DomainParticipant **out, DDS_Long max);

/* QoS profiles: loaded from the factory QoS profile policy and the standard sources (see
 * "vesk/xml/qos_profile.h"), on first use or by load_profiles (which reloads). Profiles are
 * named "library::profile"; library may be null when profile is the full name. BAD_PARAMETER
 * for an unknown profile. */
VESKC_API DDS_ReturnCode_t DDS_DomainParticipantFactory_load_profiles(DDS_DomainParticipantFactory *self);
VESKC_API DDS_ReturnCode_t DDS_DomainParticipantFactory_unload_profiles(DDS_DomainParticipantFactory *self);
VESKC_API DDS_ReturnCode_t DDS_DomainParticipantFactory_get_participant_qos_from_profile(
    DDS_DomainParticipantFactory *self, struct DDS_DomainParticipantQos *qos, const char *library, const char *profile);
VESKC_API DDS_ReturnCode_t DDS_DomainParticipantFactory_get_publisher_qos_from_profile(
    DDS_DomainParticipantFactory *self, struct DDS_PublisherQos *qos, const char *library, const char *profile);
VESKC_API DDS_ReturnCode_t DDS_DomainParticipantFactory_get_subscriber_qos_from_profile(
    DDS_DomainParticipantFactory *self, struct DDS_SubscriberQos *qos, const char *library, const char *profile);
VESKC_API DDS_ReturnCode_t DDS_DomainParticipantFactory_get_topic_qos_from_profile_w_topic_name(
    DDS_DomainParticipantFactory *self, struct DDS_TopicQos *qos, const char *library, const char *profile,
    const char *topic_name);
VESKC_API DDS_ReturnCode_t DDS_DomainParticipantFactory_get_datawriter_qos_from_profile_w_topic_name(
    DDS_DomainParticipantFactory *self, struct DDS_DataWriterQos *qos, const char *library, const char *profile,
    const char *topic_name);
VESKC_API DDS_ReturnCode_t DDS_DomainParticipantFactory_get_datareader_qos_from_profile_w_topic_name(
    DDS_DomainParticipantFactory *self, struct DDS_DataReaderQos *qos, const char *library, const char *profile,
    const char *topic_name);
VESKC_API DDS_DomainParticipant *DDS_DomainParticipantFactory_create_participant_with_profile(
    DDS_DomainParticipantFactory *self, DDS_DomainId_t domain_id, const char *library, const char *profile,
    const DDS_DomainParticipantListener *listener, DDS_StatusMask mask);

/* ---- Participant ----------------------------------------------------------------------------- */
VESKC_API DDS_Entity *DDS_DomainParticipant_as_entity(DDS_DomainParticipant *self);
VESKC_API DDS_DomainId_t DDS_DomainParticipant_get_domain_id(DDS_DomainParticipant *self);
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_get_qos(DDS_DomainParticipant *self,
                                                        struct DDS_DomainParticipantQos *qos);
/* Mutable policies on an enabled participant: user_data, entity_factory, property (local).
 * Any policy before enable. */
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_set_qos(DDS_DomainParticipant *self,
                                                        const struct DDS_DomainParticipantQos *qos);
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_set_listener(DDS_DomainParticipant *self,
                                                             const DDS_DomainParticipantListener *listener,
                                                             DDS_StatusMask mask);
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_delete_contained_entities(DDS_DomainParticipant *self);

VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_get_default_topic_qos(DDS_DomainParticipant *self,
                                                                      struct DDS_TopicQos *qos);
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_set_default_topic_qos(DDS_DomainParticipant *self,
                                                                      const struct DDS_TopicQos *qos);
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_get_default_publisher_qos(DDS_DomainParticipant *self,
                                                                          struct DDS_PublisherQos *qos);
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_set_default_publisher_qos(DDS_DomainParticipant *self,
                                                                          const struct DDS_PublisherQos *qos);
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_get_default_subscriber_qos(DDS_DomainParticipant *self,
                                                                           struct DDS_SubscriberQos *qos);
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_set_default_subscriber_qos(DDS_DomainParticipant *self,
                                                                           const struct DDS_SubscriberQos *qos);
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_get_default_datawriter_qos(DDS_DomainParticipant *self,
                                                                           struct DDS_DataWriterQos *qos);
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_set_default_datawriter_qos(DDS_DomainParticipant *self,
                                                                           const struct DDS_DataWriterQos *qos);
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_get_default_datareader_qos(DDS_DomainParticipant *self,
                                                                           struct DDS_DataReaderQos *qos);
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_set_default_datareader_qos(DDS_DomainParticipant *self,
                                                                           const struct DDS_DataReaderQos *qos);
/* QoS of the builtin readers (reliable, transient local, keep last 1). */
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_get_default_builtin_datareader_qosI(DDS_DomainParticipant *self,
                                                                                    struct DDS_DataReaderQos *qos);

/* Type registration. A codec is registered under a name; registering the same name again with
 * an equal codec (same codec_data and functions) is accepted, a different one is refused with
 * PRECONDITION_NOT_MET. The participant copies the record; codec_data must outlive the
 * registration (finalize, when set, is called when the last user of the type is gone). */
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_register_type_codecI(DDS_DomainParticipant *self,
                                                                     const char *type_name,
                                                                     const VESK_TypeCodec *codec);
/* Registers a type code: samples are the C structures the type module lays out for it; bytes,
 * key hashes and XTypes information come from the type module. The type code is copied. */
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_register_typecodeI(DDS_DomainParticipant *self,
                                                                   const char *type_name, const DDS_TypeCode *tc);
/* Registers a dynamic-data type support under type_name (null: the type code's name): readers
 * and writers of its topics take and give DDS_DynamicData samples. The type support must
 * outlive the registration. */
VESKC_API DDS_ReturnCode_t DDS_DynamicDataTypeSupport_register_type(DDS_DynamicDataTypeSupport *self,
                                                                   DDS_DomainParticipant *participant,
                                                                   const char *type_name);
VESKC_API DDS_ReturnCode_t DDS_DynamicDataTypeSupport_unregister_type(DDS_DynamicDataTypeSupport *self,
                                                                     DDS_DomainParticipant *participant,
                                                                     const char *type_name);
/* Registers a type plug-in record (generated type support, class-mapped types). The record is
 * attached to the participant (its participant callback gets registration_data) and to one
 * writer-side and one reader-side endpoint data; samples are created, copied, serialised and
 * deserialised through its calls; XTypes information comes from its type code. A keyed record
 * without a serialized-sample-to-key-hash call (or whose call fails) gets key hashes computed
 * from the bytes with the type module's CDR over its type code. The same plug-in (same type code
 * and calls) registered again under the same name is counted, and needs as many unregistrations;
 * another type under that name is refused with PRECONDITION_NOT_MET. The record is copied. */
struct PRESTypePlugin;
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_register_type(DDS_DomainParticipant *self, const char *type_name,
                                                               const struct PRESTypePlugin *plugin,
                                                               void *registration_data);
/* The same, keeping the record itself: `release` (may be null) is called with it once, when the
 * registration ends (last unregistration or participant deletion), or at once for a counted
 * second registration. On failure the caller keeps the record. */
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_register_type_pluginI(DDS_DomainParticipant *self,
                                                                       const char *type_name,
                                                                       struct PRESTypePlugin *plugin,
                                                                       void *registration_data,
                                                                       void (*release)(struct PRESTypePlugin *plugin));
/* The codec of a type code (finalize releases it), for callers that register or use it. */
VESKC_API DDS_Boolean VESK_TypeCodec_from_typecodeI(const DDS_TypeCode *tc, VESK_TypeCodec *codec);
/* The largest serialized sample of a registered type (encapsulation header included) that the
 * participant's readers take from other processes: a larger one is dropped where it arrives,
 * before the platform copies or decodes it, and logged (Cyclone has reassembled it in its receive
 * buffers by then and releases them). 0 (the default): no limit. Samples written in this process
 * are not limited. Holds for every topic of the type in the participant, until the type's
 * registration ends. BAD_PARAMETER when the type is not registered. */
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_set_type_max_received_sizeI(DDS_DomainParticipant *self,
                                                                            const char *type_name,
                                                                            DDS_UnsignedLong max_bytes);
/* PRECONDITION_NOT_MET while a topic uses the type. */
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_unregister_type(DDS_DomainParticipant *self, const char *type_name);
VESKC_API DDS_Boolean DDS_DomainParticipant_is_type_registered(DDS_DomainParticipant *self, const char *type_name);
/* The codec registered under the name, or null. */
VESKC_API const VESK_TypeCodec *DDS_DomainParticipant_get_type_codecI(DDS_DomainParticipant *self,
                                                                     const char *type_name);
/* The type support of a registered type, for key holders and other samples (create_sample,
 * delete_sample, deserialize with key_only), or null. */
VESKC_API const VESK_TypeCodec *DDS_DomainParticipant_get_type_pluginI(DDS_DomainParticipant *self,
                                                                      const char *type_name);
/* The type code of the registered type (a DDS_TypeCode *), or null. */
VESKC_API const void *DDS_DomainParticipant_get_typecode(DDS_DomainParticipant *self, const char *type_name);

VESKC_API DDS_Topic *DDS_DomainParticipant_create_topic(DDS_DomainParticipant *self, const char *topic_name,
                                                        const char *type_name, const struct DDS_TopicQos *qos,
                                                        const DDS_TopicListener *listener, DDS_StatusMask mask);
/* PRECONDITION_NOT_MET while readers or writers use the topic. */
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_delete_topic(DDS_DomainParticipant *self, DDS_Topic *topic);
/* The participant's topic of that name, or null; never waits. */
VESKC_API DDS_Topic *DDS_DomainParticipant_find_topicI(DDS_DomainParticipant *self, const char *topic_name);
VESKC_API DDS_TopicDescription *DDS_DomainParticipant_lookup_topicdescription(DDS_DomainParticipant *self,
                                                                             const char *topic_name);

VESKC_API DDS_Publisher *DDS_DomainParticipant_create_publisher(DDS_DomainParticipant *self,
                                                                const struct DDS_PublisherQos *qos,
                                                                const DDS_PublisherListener *listener,
                                                                DDS_StatusMask mask);
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_delete_publisher(DDS_DomainParticipant *self,
                                                                 DDS_Publisher *publisher);
VESKC_API DDS_Subscriber *DDS_DomainParticipant_create_subscriber(DDS_DomainParticipant *self,
                                                                  const struct DDS_SubscriberQos *qos,
                                                                  const DDS_SubscriberListener *listener,
                                                                  DDS_StatusMask mask);
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_delete_subscriber(DDS_DomainParticipant *self,
                                                                  DDS_Subscriber *subscriber);
/* The implicit publisher and subscriber, created with default QoS on first use. */
VESKC_API DDS_Publisher *DDS_DomainParticipant_get_implicit_publisher(DDS_DomainParticipant *self);
VESKC_API DDS_Subscriber *DDS_DomainParticipant_get_implicit_subscriber(DDS_DomainParticipant *self);
/* The builtin subscriber, whose readers are looked up by DDS_PARTICIPANT_TOPIC_NAME,
 * DDS_PUBLICATION_TOPIC_NAME and DDS_SUBSCRIPTION_TOPIC_NAME. */
VESKC_API DDS_Subscriber *DDS_DomainParticipant_get_builtin_subscriber(DDS_DomainParticipant *self);

/* Ignore: samples and discovery data of the ignored participant (by its handle, the GUID) or
 * endpoint never reach this participant's readers, and it is left out of the matched statuses. */
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_ignore_participant(DDS_DomainParticipant *self,
                                                                   const DDS_InstanceHandle_t *handle);
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_ignore_publication(DDS_DomainParticipant *self,
                                                                   const DDS_InstanceHandle_t *handle);
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_ignore_subscription(DDS_DomainParticipant *self,
                                                                    const DDS_InstanceHandle_t *handle);
/* A rule that ignores writers by their discovery data: called (without locks of this
 * participant held) the first time a sample of a writer reaches one of the participant's
 * readers, before that sample is accepted; DDS_BOOLEAN_TRUE drops the writer's samples as
 * DDS_DomainParticipant_ignore_publication does. Unlike an ignore call made once the writer's
 * discovery data has been taken from the builtin reader, no sample of such a writer that arrived
 * in the meantime gets through. The rule stays in force for the participant's lifetime; a null
 * rule removes it. It leaves discovery data and matched statuses as they are. */
typedef DDS_Boolean (*DDS_PublicationIgnoreRule)(void *arg, const DDS_PublicationBuiltinTopicData *publication);
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_set_publication_ignore_ruleI(DDS_DomainParticipant *self,
                                                                             DDS_PublicationIgnoreRule rule,
                                                                             void *arg);
/* Peers cannot be changed at run time on this platform: UNSUPPORTED. */
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_add_peer(DDS_DomainParticipant *self, const char *peer);
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_remove_peer(DDS_DomainParticipant *self, const char *peer);
/* The service-request topic: an ordinary topic of the participant, made on demand (by the
 * monitoring library) with DDS_DomainParticipant_create_service_request_endpointsI: a reader in
 * the builtin subscriber (found by this lookup and by DDS_Subscriber_lookup_datareader of the
 * builtin subscriber) and a writer in the implicit publisher (DDS_Publisher_lookup_datawriter).
 * The type, registered by the caller under `type_name`, is the caller's. The endpoints live as
 * long as the participant (deleting the participant deletes them). Without them the lookup
 * returns null. */
#define DDS_SERVICE_REQUEST_TOPIC_NAMEI "DDSServiceRequest"
VESKC_API DDS_ReturnCode_t DDS_DomainParticipant_create_service_request_endpointsI(DDS_DomainParticipant *self,
                                                                                   const char *type_name);
VESKC_API DDS_DataReader *DDS_DomainParticipant_lookup_builtin_service_request_readerI(DDS_DomainParticipant *self);

/* ---- Topics ----------------------------------------------------------------------------------- */
VESKC_API DDS_Entity *DDS_Topic_as_entity(DDS_Topic *self);
VESKC_API DDS_TopicDescription *DDS_Topic_as_topicdescription(DDS_Topic *self);
/* The topic behind a description, or null when it is not a topic. */
VESKC_API DDS_Topic *DDS_Topic_narrow(DDS_TopicDescription *description);
VESKC_API const char *DDS_TopicDescription_get_name(DDS_TopicDescription *self);
VESKC_API const char *DDS_TopicDescription_get_type_name(DDS_TopicDescription *self);
VESKC_API DDS_DomainParticipant *DDS_TopicDescription_get_participant(DDS_TopicDescription *self);
VESKC_API DDS_ReturnCode_t DDS_Topic_get_qos(DDS_Topic *self, struct DDS_TopicQos *qos);
VESKC_API DDS_ReturnCode_t DDS_Topic_set_qos(DDS_Topic *self, const struct DDS_TopicQos *qos);

/* ---- Publishers and subscribers -------------------------------------------------------------- */
VESKC_API DDS_Entity *DDS_Publisher_as_entity(DDS_Publisher *self);
VESKC_API DDS_DomainParticipant *DDS_Publisher_get_participant(DDS_Publisher *self);
VESKC_API DDS_ReturnCode_t DDS_Publisher_get_qos(DDS_Publisher *self, struct DDS_PublisherQos *qos);
/* Partition and group data may change while enabled (the endpoints re-match). */
VESKC_API DDS_ReturnCode_t DDS_Publisher_set_qos(DDS_Publisher *self, const struct DDS_PublisherQos *qos);
VESKC_API DDS_ReturnCode_t DDS_Publisher_set_listener(DDS_Publisher *self, const DDS_PublisherListener *listener,
                                                     DDS_StatusMask mask);
VESKC_API DDS_ReturnCode_t DDS_Publisher_get_default_datawriter_qos(DDS_Publisher *self,
                                                                   struct DDS_DataWriterQos *qos);
VESKC_API DDS_ReturnCode_t DDS_Publisher_set_default_datawriter_qos(DDS_Publisher *self,
                                                                   const struct DDS_DataWriterQos *qos);
/* The default for a topic name (no per-topic profiles are kept: the publisher default). */
VESKC_API DDS_ReturnCode_t DDS_Publisher_get_default_datawriter_qos_w_topic_name(DDS_Publisher *self,
                                                                                struct DDS_DataWriterQos *qos,
                                                                                const char *topic_name);
VESKC_API DDS_DataWriter *DDS_Publisher_create_datawriter(DDS_Publisher *self, DDS_Topic *topic,
                                                          const struct DDS_DataWriterQos *qos,
                                                          const DDS_DataWriterListener *listener,
                                                          DDS_StatusMask mask);
VESKC_API DDS_ReturnCode_t DDS_Publisher_delete_datawriter(DDS_Publisher *self, DDS_DataWriter *writer);
VESKC_API DDS_DataWriter *DDS_Publisher_lookup_datawriter(DDS_Publisher *self, const char *topic_name);
VESKC_API DDS_ReturnCode_t DDS_Publisher_delete_contained_entities(DDS_Publisher *self);
/* UNSUPPORTED: acknowledgments are waited for per writer on this platform. */
VESKC_API DDS_ReturnCode_t DDS_Publisher_wait_for_acknowledgments(DDS_Publisher *self,
                                                                 const DDS_Duration_t *max_wait);

VESKC_API DDS_Entity *DDS_Subscriber_as_entity(DDS_Subscriber *self);
VESKC_API DDS_DomainParticipant *DDS_Subscriber_get_participant(DDS_Subscriber *self);
VESKC_API DDS_ReturnCode_t DDS_Subscriber_get_qos(DDS_Subscriber *self, struct DDS_SubscriberQos *qos);
VESKC_API DDS_ReturnCode_t DDS_Subscriber_set_qos(DDS_Subscriber *self, const struct DDS_SubscriberQos *qos);
VESKC_API DDS_ReturnCode_t DDS_Subscriber_set_listener(DDS_Subscriber *self, const DDS_SubscriberListener *listener,
                                                      DDS_StatusMask mask);
VESKC_API DDS_ReturnCode_t DDS_Subscriber_get_default_datareader_qos(DDS_Subscriber *self,
                                                                    struct DDS_DataReaderQos *qos);
VESKC_API DDS_ReturnCode_t DDS_Subscriber_set_default_datareader_qos(DDS_Subscriber *self,
                                                                    const struct DDS_DataReaderQos *qos);
VESKC_API DDS_ReturnCode_t DDS_Subscriber_get_default_datareader_qos_w_topic_name(DDS_Subscriber *self,
                                                                                 struct DDS_DataReaderQos *qos,
                                                                                 const char *topic_name);
VESKC_API DDS_DataReader *DDS_Subscriber_create_datareader(DDS_Subscriber *self, DDS_TopicDescription *topic,
                                                           const struct DDS_DataReaderQos *qos,
                                                           const DDS_DataReaderListener *listener,
                                                           DDS_StatusMask mask);
VESKC_API DDS_ReturnCode_t DDS_Subscriber_delete_datareader(DDS_Subscriber *self, DDS_DataReader *reader);
VESKC_API DDS_DataReader *DDS_Subscriber_lookup_datareader(DDS_Subscriber *self, const char *topic_name);
VESKC_API DDS_ReturnCode_t DDS_Subscriber_delete_contained_entities(DDS_Subscriber *self);

/* ---- Data writers ----------------------------------------------------------------------------- */
VESKC_API DDS_Entity *DDS_DataWriter_as_entity(DDS_DataWriter *self);
VESKC_API DDS_Publisher *DDS_DataWriter_get_publisher(DDS_DataWriter *self);
VESKC_API DDS_Topic *DDS_DataWriter_get_topic(DDS_DataWriter *self);
VESKC_API DDS_ReturnCode_t DDS_DataWriter_get_qos(DDS_DataWriter *self, struct DDS_DataWriterQos *qos);
VESKC_API DDS_ReturnCode_t DDS_DataWriter_set_qos(DDS_DataWriter *self, const struct DDS_DataWriterQos *qos);
VESKC_API DDS_ReturnCode_t DDS_DataWriter_set_listener(DDS_DataWriter *self, const DDS_DataWriterListener *listener,
                                                      DDS_StatusMask mask);
/* Representation the writer serializes with (DDS_XCDR_DATA_REPRESENTATION or XCDR2). */
VESKC_API DDS_DataRepresentationId_t DDS_DataWriter_get_data_representationI(DDS_DataWriter *self);

/* Write, dispose and unregister of a sample of the topic's type (a pointer as the codec
 * understands it). A handle, when given and not nil, must match the sample's key hash. */
VESKC_API DDS_ReturnCode_t DDS_DataWriter_write_untypedI(DDS_DataWriter *self, const void *sample,
                                                        const DDS_InstanceHandle_t *handle);
VESKC_API DDS_ReturnCode_t DDS_DataWriter_write_w_timestamp_untypedI(DDS_DataWriter *self, const void *sample,
                                                                    const DDS_InstanceHandle_t *handle,
                                                                    const DDS_Time_t *source_timestamp);
/* With write parameters: source timestamp (invalid: now) and handle are used; the other
 * members are kept by the caller and have no effect on the wire. */
VESKC_API DDS_ReturnCode_t DDS_DataWriter_write_w_params_untypedI(DDS_DataWriter *self, const void *sample,
                                                                 DDS_WriteParams_t *params);
VESKC_API DDS_ReturnCode_t DDS_DataWriter_dispose_w_params_untypedI(DDS_DataWriter *self, const void *sample,
                                                                   DDS_WriteParams_t *params);
VESKC_API DDS_ReturnCode_t DDS_DataWriter_unregister_instance_w_params_untypedI(DDS_DataWriter *self,
                                                                               const void *sample,
                                                                               DDS_WriteParams_t *params);
/* The general forms: the sample may be null when the params carry the instance handle (a key
 * holder the writer kept from an earlier write of that instance is then used). */
VESKC_API DDS_ReturnCode_t DDS_DataWriter_write_w_params_untyped_generalI(DDS_DataWriter *self, const void *sample,
                                                                         DDS_WriteParams_t *params);
VESKC_API DDS_ReturnCode_t DDS_DataWriter_dispose_w_params_untyped_generalI(DDS_DataWriter *self,
                                                                           const void *sample,
                                                                           DDS_WriteParams_t *params);
VESKC_API DDS_ReturnCode_t DDS_DataWriter_unregister_instance_w_params_untyped_generalI(DDS_DataWriter *self,
                                                                                       const void *sample,
                                                                                       DDS_WriteParams_t *params);
VESKC_API DDS_ReturnCode_t DDS_DataWriter_dispose_untypedI(DDS_DataWriter *self, const void *sample,
                                                          const DDS_InstanceHandle_t *handle);
VESKC_API DDS_ReturnCode_t DDS_DataWriter_unregister_instance_untypedI(DDS_DataWriter *self, const void *sample,
                                                                      const DDS_InstanceHandle_t *handle);
/* Key hash of a sample. */
VESKC_API DDS_InstanceHandle_t DDS_DataWriter_lookup_instance_untypedI(DDS_DataWriter *self, const void *sample);
VESKC_API DDS_ReturnCode_t DDS_DataWriter_get_key_value_untypedI(DDS_DataWriter *self, void *key_holder,
                                                                const DDS_InstanceHandle_t *handle);
/* True when the handle is a valid 16-byte key hash (or nil). */
VESKC_API DDS_Boolean DDS_DataWriter_is_instance_handle_compatibleI(DDS_DataWriter *self,
                                                                   const DDS_InstanceHandle_t *handle);
/* True when the writer's type is registered under type_name. */
VESKC_API DDS_Boolean DDS_DataWriter_compare_typeI(DDS_DataWriter *self, const char *type_name);
/* Serialized write: bytes with their encapsulation header, as taken from a reader of the same
 * type (pass-through); the key hash is computed by the writer's codec. */
VESKC_API DDS_ReturnCode_t DDS_DataWriter_write_serializedI(DDS_DataWriter *self, const DDS_Octet *bytes,
                                                           DDS_UnsignedLong length, DDS_WriteParams_t *params);
VESKC_API DDS_ReturnCode_t DDS_DataWriter_wait_for_acknowledgments(DDS_DataWriter *self,
                                                                  const DDS_Duration_t *max_wait);
VESKC_API DDS_ReturnCode_t DDS_DataWriter_get_publication_matched_status(DDS_DataWriter *self,
                                                                        DDS_PublicationMatchedStatus *status);
VESKC_API DDS_ReturnCode_t DDS_DataWriter_get_offered_incompatible_qos_status(DDS_DataWriter *self,
                                                                             DDS_OfferedIncompatibleQosStatus *status);
VESKC_API DDS_ReturnCode_t DDS_DataWriter_get_liveliness_lost_status(DDS_DataWriter *self,
                                                                    DDS_LivelinessLostStatus *status);
VESKC_API DDS_ReturnCode_t DDS_DataWriter_get_offered_deadline_missed_status(DDS_DataWriter *self,
                                                                            DDS_OfferedDeadlineMissedStatus *status);
VESKC_API DDS_ReturnCode_t DDS_DataWriter_get_matched_subscriptions(DDS_DataWriter *self,
                                                                   DDS_InstanceHandleSeq *handles);

/* ---- Data readers ----------------------------------------------------------------------------- */
VESKC_API DDS_Entity *DDS_DataReader_as_entity(DDS_DataReader *self);
VESKC_API DDS_Subscriber *DDS_DataReader_get_subscriber(DDS_DataReader *self);
VESKC_API DDS_TopicDescription *DDS_DataReader_get_topicdescription(DDS_DataReader *self);
VESKC_API DDS_ReturnCode_t DDS_DataReader_get_qos(DDS_DataReader *self, struct DDS_DataReaderQos *qos);
VESKC_API DDS_ReturnCode_t DDS_DataReader_set_qos(DDS_DataReader *self, const struct DDS_DataReaderQos *qos);
VESKC_API DDS_ReturnCode_t DDS_DataReader_set_listener(DDS_DataReader *self, const DDS_DataReaderListener *listener,
                                                      DDS_StatusMask mask);
VESKC_API DDS_ReturnCode_t DDS_DataReader_delete_contained_entities(DDS_DataReader *self);

/* Which instances a read or take visits. */
typedef enum VESK_InstanceSelection {
    VESK_ALL_INSTANCES = 0,
    VESK_THIS_INSTANCE = 1, /* the instance of the handle */
    VESK_NEXT_INSTANCE = 2  /* the instance that follows the handle (nil: the first) */
} VESK_InstanceSelection;

/* The general loaned read or take. On OK, *samples points to an array of info_seq length
 * sample pointers (null where valid_data is false), owned by the reader until
 * DDS_DataReader_return_loan_untypedI; info_seq is loaned infos (read token = the sample array).
 * max_samples DDS_LENGTH_UNLIMITED means up to the reader's max_samples_per_read. With a
 * condition, its masks replace the three state masks. NO_DATA when nothing matched. */
VESKC_API DDS_ReturnCode_t DDS_DataReader_read_or_take_untypedI(DDS_DataReader *self, DDS_Boolean take,
                                                               void ***samples, DDS_SampleInfoSeq *info_seq,
                                                               DDS_Long max_samples,
                                                               DDS_SampleStateMask sample_states,
                                                               DDS_ViewStateMask view_states,
                                                               DDS_InstanceStateMask instance_states,
                                                               VESK_InstanceSelection selection,
                                                               const DDS_InstanceHandle_t *handle,
                                                               DDS_ReadCondition *condition);
VESKC_API DDS_ReturnCode_t DDS_DataReader_read_untypedI(DDS_DataReader *self, void ***samples,
                                                       DDS_SampleInfoSeq *info_seq, DDS_Long max_samples,
                                                       DDS_SampleStateMask sample_states,
                                                       DDS_ViewStateMask view_states,
                                                       DDS_InstanceStateMask instance_states);
VESKC_API DDS_ReturnCode_t DDS_DataReader_take_untypedI(DDS_DataReader *self, void ***samples,
                                                       DDS_SampleInfoSeq *info_seq, DDS_Long max_samples,
                                                       DDS_SampleStateMask sample_states,
                                                       DDS_ViewStateMask view_states,
                                                       DDS_InstanceStateMask instance_states);
VESKC_API DDS_ReturnCode_t DDS_DataReader_read_w_condition_untypedI(DDS_DataReader *self, void ***samples,
                                                                   DDS_SampleInfoSeq *info_seq, DDS_Long max_samples,
                                                                   DDS_ReadCondition *condition);
VESKC_API DDS_ReturnCode_t DDS_DataReader_take_w_condition_untypedI(DDS_DataReader *self, void ***samples,
                                                                   DDS_SampleInfoSeq *info_seq, DDS_Long max_samples,
                                                                   DDS_ReadCondition *condition);
/* Gives back a loan: the sample array and the info sequence of one read or take (or an info
 * sequence that borrows the info array with its read token set to the sample array). */
VESKC_API DDS_ReturnCode_t DDS_DataReader_return_loan_untypedI(DDS_DataReader *self, void **samples,
                                                              DDS_SampleInfoSeq *info_seq);
/* Copies the key of an instance into a sample made by the codec. BAD_PARAMETER when unknown. */
VESKC_API DDS_ReturnCode_t DDS_DataReader_get_key_value_untypedI(DDS_DataReader *self, void *key_holder,
                                                                const DDS_InstanceHandle_t *handle);
VESKC_API DDS_InstanceHandle_t DDS_DataReader_lookup_instance_untypedI(DDS_DataReader *self, const void *sample);
VESKC_API DDS_Boolean DDS_DataReader_is_instance_handle_compatibleI(DDS_DataReader *self,
                                                                   const DDS_InstanceHandle_t *handle);
/* The codec of the reader's type. */
VESKC_API const VESK_TypeCodec *DDS_DataReader_get_type_codecI(DDS_DataReader *self);

VESKC_API DDS_ReturnCode_t DDS_DataReader_get_subscription_matched_status(DDS_DataReader *self,
                                                                         DDS_SubscriptionMatchedStatus *status);
VESKC_API DDS_ReturnCode_t DDS_DataReader_get_requested_incompatible_qos_status(
    DDS_DataReader *self, DDS_RequestedIncompatibleQosStatus *status);
VESKC_API DDS_ReturnCode_t DDS_DataReader_get_sample_lost_status(DDS_DataReader *self, DDS_SampleLostStatus *status);
VESKC_API DDS_ReturnCode_t DDS_DataReader_get_sample_rejected_status(DDS_DataReader *self,
                                                                    DDS_SampleRejectedStatus *status);
VESKC_API DDS_ReturnCode_t DDS_DataReader_get_liveliness_changed_status(DDS_DataReader *self,
                                                                       DDS_LivelinessChangedStatus *status);
VESKC_API DDS_ReturnCode_t DDS_DataReader_get_requested_deadline_missed_status(
    DDS_DataReader *self, DDS_RequestedDeadlineMissedStatus *status);
VESKC_API DDS_ReturnCode_t DDS_DataReader_get_matched_publications(DDS_DataReader *self,
                                                                  DDS_InstanceHandleSeq *handles);
VESKC_API DDS_ReturnCode_t DDS_DataReader_wait_for_historical_data(DDS_DataReader *self,
                                                                  const DDS_Duration_t *max_wait);

/* ---- Conditions and wait-sets ----------------------------------------------------------------- */
VESKC_API DDS_Boolean DDS_Condition_get_trigger_value(DDS_Condition *self);

VESKC_API DDS_GuardCondition *DDS_GuardCondition_new(void);
VESKC_API DDS_ReturnCode_t DDS_GuardCondition_delete(DDS_GuardCondition *self);
VESKC_API DDS_ReturnCode_t DDS_GuardCondition_set_trigger_value(DDS_GuardCondition *self, DDS_Boolean value);
VESKC_API DDS_Condition *DDS_GuardCondition_as_condition(DDS_GuardCondition *self);

/* Counting condition: triggered while its count is above zero. */
VESKC_API DDS_CountingCondition *DDS_CountingCondition_new(void *user_object);
VESKC_API DDS_ReturnCode_t DDS_CountingCondition_delete(DDS_CountingCondition *self);
VESKC_API DDS_ReturnCode_t DDS_CountingCondition_increment(DDS_CountingCondition *self, DDS_Long amount);
VESKC_API DDS_ReturnCode_t DDS_CountingCondition_decrement(DDS_CountingCondition *self, DDS_Long amount);
VESKC_API DDS_Long DDS_CountingCondition_get_count(DDS_CountingCondition *self);
VESKC_API void *DDS_CountingCondition_get_user_object(DDS_CountingCondition *self);
VESKC_API DDS_Condition *DDS_CountingCondition_as_condition(DDS_CountingCondition *self);

VESKC_API DDS_StatusMask DDS_StatusCondition_get_enabled_statuses(DDS_StatusCondition *self);
VESKC_API DDS_ReturnCode_t DDS_StatusCondition_set_enabled_statuses(DDS_StatusCondition *self, DDS_StatusMask mask);
VESKC_API DDS_Entity *DDS_StatusCondition_get_entity(DDS_StatusCondition *self);
VESKC_API DDS_Condition *DDS_StatusCondition_as_condition(DDS_StatusCondition *self);

VESKC_API DDS_ReadCondition *DDS_DataReader_create_readcondition(DDS_DataReader *self,
                                                                 DDS_SampleStateMask sample_states,
                                                                 DDS_ViewStateMask view_states,
                                                                 DDS_InstanceStateMask instance_states);
VESKC_API DDS_ReturnCode_t DDS_DataReader_delete_readcondition(DDS_DataReader *self, DDS_ReadCondition *condition);
VESKC_API DDS_DataReader *DDS_ReadCondition_get_datareader(DDS_ReadCondition *self);
VESKC_API DDS_SampleStateMask DDS_ReadCondition_get_sample_state_mask(DDS_ReadCondition *self);
VESKC_API DDS_ViewStateMask DDS_ReadCondition_get_view_state_mask(DDS_ReadCondition *self);
VESKC_API DDS_InstanceStateMask DDS_ReadCondition_get_instance_state_mask(DDS_ReadCondition *self);
VESKC_API DDS_Condition *DDS_ReadCondition_as_condition(DDS_ReadCondition *self);

typedef struct DDS_ConditionSeq {
    DDS_Condition **_contiguous_buffer;
    DDS_UnsignedLong _maximum;
    DDS_UnsignedLong _length;
} DDS_ConditionSeq;

VESKC_API DDS_Boolean DDS_ConditionSeq_initialize(DDS_ConditionSeq *seq);
VESKC_API DDS_Boolean DDS_ConditionSeq_finalize(DDS_ConditionSeq *seq);
VESKC_API DDS_Long DDS_ConditionSeq_get_length(const DDS_ConditionSeq *seq);
VESKC_API DDS_Condition *DDS_ConditionSeq_get(const DDS_ConditionSeq *seq, DDS_Long i);

VESKC_API DDS_WaitSet *DDS_WaitSet_new(void);
VESKC_API DDS_ReturnCode_t DDS_WaitSet_delete(DDS_WaitSet *self);
VESKC_API DDS_ReturnCode_t DDS_WaitSet_attach_condition(DDS_WaitSet *self, DDS_Condition *condition);
VESKC_API DDS_ReturnCode_t DDS_WaitSet_detach_condition(DDS_WaitSet *self, DDS_Condition *condition);
/* Waits until an attached condition is triggered (OK, the triggered conditions in active) or the
 * time has passed (TIMEOUT, active empty). */
VESKC_API DDS_ReturnCode_t DDS_WaitSet_wait(DDS_WaitSet *self, DDS_ConditionSeq *active,
                                           const DDS_Duration_t *timeout);
VESKC_API DDS_ReturnCode_t DDS_WaitSet_get_conditions(DDS_WaitSet *self, DDS_ConditionSeq *attached);

/* ---- Versions and transports (constants on this platform) ------------------------------------ */
/* The core's "vesk/core/version.h" declares the same record; whichever comes first defines it. */
#ifndef VESK_DDS_PRODUCT_VERSION_DEFINED
#define VESK_DDS_PRODUCT_VERSION_DEFINED
typedef struct DDS_ProductVersion_t {
    DDS_Char major;
    DDS_Char minor;
    DDS_Char release;
    DDS_Char revision;
} DDS_ProductVersion_t;
#endif

VESKC_API DDS_ProductVersion_t DDS_ProductVersion_get_product_version(void);
/* "<major>.<minor>.<release>.<revision>" into buf (at least 16 bytes). */
VESKC_API const char *DDS_ProductVersion_to_string(const DDS_ProductVersion_t *version, char *buf, size_t size);
/* Transport and type-plug-in registration of the original middleware: accepted, no effect. */
VESKC_API DDS_ReturnCode_t METypePlugin_register(DDS_DomainParticipant *participant);
VESKC_API void *VESK_Transport_Intra_newI(const void *property);
VESKC_API DDS_ReturnCode_t VESK_Transport_Support_register_transport(DDS_DomainParticipant *participant,
                                                                   void *transport, const char *alias);

/* ---- Configuration ------------------------------------------------------------------------------
 * The DDS configuration of every domain the platform creates. Unless the environment variable
 * VESK_DDS_CONFIG (or DDS_DomainParticipantFactory_set_dds_configI) gives one, it is the
 * embedded default: loopback only, multicast off, unicast discovery on 127.0.0.1, write batching
 * allowed (only writers created with the write-batching property use it; every other writer
 * flushes after each write). This function returns the same loopback configuration without write
 * batching, which native programs can use too (they write without flushing). */
VESKC_API const char *DDS_DomainParticipantFactory_get_default_dds_configI(void);
/* Replaces the configuration for domains created from now on; null restores the environment
 * variable / embedded default. */
VESKC_API DDS_ReturnCode_t DDS_DomainParticipantFactory_set_dds_configI(DDS_DomainParticipantFactory *self,
                                                                       const char *config);

VESK_EXTERN_C_END

#endif
