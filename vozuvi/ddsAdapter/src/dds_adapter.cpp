// The DDS adapter plug-in and its connections: one DomainParticipant per connection, never
// shared, which ignores itself and the participants of its own service group.
#include <cstdio>
#include <cstring>
#include <new>

#include "dds_adapter_internal.h"
#include "dds_builtin_stream_reader.h"
#include "dds_filter_propagation.h"
#include "dds_streams_internal.h"
#include "vesk/core/heap.h"
#include "vesk/core/string_util.h"
#include "vesk/xml/xmlutils.h"

namespace {

// Each failure path of createConnection ends here after logging its own specific cause, so the log
// shows two entries: the step that failed and this general one. The environment gets only the
// general text, because the null connection returned beside it tells the engine no more than that
// creation failed.
void setConnectionError(QEL_RoutingServiceEnvironment *env)
{
    VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "error creating connection");
    QEL_RoutingServiceEnvironment_set_error_w_params(env, DDS_BOOLEAN_FALSE, QEL_ROUTING_SERVICE_ENVIRONMENT_ERROR, 0,
                                                     "error creating connection");
}

}  // namespace

// Exclusive areas are entered by a worker, not by a bare thread, so the calling thread's worker is
// fetched from the registry of the shared concurrency object first. A thread for which no worker
// can be had gets false and does not hold the area; the caller must then leave the guarded data
// alone and must not call VOZUVIDds_leave.
DDS_Boolean VOZUVIDds_enter(VOZUVIDdsAdapter *adapter, REDAExclusiveArea *ea)
{
    REDAWorker *worker = REDAWorkerPerThread_getWorker(adapter->concurrency->workerRegistry);
    return worker != nullptr && REDAWorker_enterExclusiveArea(worker, nullptr, ea);
}

// The worker is looked up again instead of being handed over from VOZUVIDds_enter. The registry
// works per thread, so the area has to be left on the same thread that entered it.
DDS_Boolean VOZUVIDds_leave(VOZUVIDdsAdapter *adapter, REDAExclusiveArea *ea)
{
    REDAWorker *worker = REDAWorkerPerThread_getWorker(adapter->concurrency->workerRegistry);
    return worker != nullptr && REDAWorker_leaveExclusiveArea(worker, nullptr, ea);
}

// ---- Builtin topics: the participant reader applies the group rule --------------------------------

namespace {

// Runs in two ways: as the listener callback of the participant reader, and once by hand from
// VOZUVIDdsBuiltin_enable to catch up. Both ways take the samples out of the reader, so a
// participant handled by one is not seen again by the other; a call that finds nothing left ends
// quietly at the no-data check.
void onParticipantDataAvailable(void *listenerData, DDS_DataReader *reader)
{
    auto *self = static_cast<VOZUVIDdsBuiltin *>(listenerData);
    void **samples = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    DDS_ReturnCode_t rc = DDS_DataReader_take_untypedI(reader, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                                       DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
    // Without samples there is no loan either, so returning here skips return_loan. The same holds
    // for the failure branch below; only a successful take has to reach the return of the loan at
    // the end.
    if (rc == DDS_RETCODE_NO_DATA) {
        return;
    }
    if (rc != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "read");
        return;
    }
    // The rule is off when this service has no group name or carries the reserved one. Since a
    // peer is matched only by equality with the own name, a peer announcing the reserved name is
    // not ignored by a service with another name either.
    const bool applyGroupRule =
        self->groupName != nullptr && std::strcmp(self->groupName, VOZUVI_DDS_GROUP_NAME_IGNORE) != 0;
    const DDS_Long n = DDS_SampleInfoSeq_get_length(&infos);
    for (DDS_Long i = 0; i < n; ++i) {
        const DDS_SampleInfo *info = DDS_SampleInfoSeq_get_reference(&infos, i);
        const auto *data = static_cast<const DDS_ParticipantBuiltinTopicData *>(samples[i]);
        // A sample without valid data only reports a change of instance state, such as a
        // participant that left; its data fields must not be read, so the group lookup is skipped
        // for it.
        if (applyGroupRule && info->valid_data && data != nullptr) {
            const DDS_Property_t *group =
                DDS_PropertyQosPolicyHelper_lookup_property(&data->property, VOZUVI_DDS_GROUP_NAME_PROPERTY);
            // A peer that announces no group property is kept. With the own group "A", a peer
            // announcing "A" is ignored while one announcing "B" stays, so that services of one
            // group do not route each other's output in circles.
            if (group != nullptr && group->value != nullptr && std::strcmp(group->value, self->groupName) == 0) {
                DDS_GUID_t guid;
                DDS_InstanceHandle_t handle = DDS_HANDLE_NIL;
                // The builtin key is the participant's GUID in another form. ignore_participant
                // wants an instance handle, hence the two conversions, from key to GUID and from
                // GUID to handle.
                DDS_BuiltinTopicKey_to_guid(&data->key, &guid);
                DDS_GUID_to_instance_handle(&guid, &handle);
                if (DDS_DomainParticipant_ignore_participant(self->participant, &handle) != DDS_RETCODE_OK) {
                    VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "ignore service participant from the same group");
                }
            }
        }
        // Each sample goes on to the cache reader of the participant topic, index 0, including
        // those without valid data and those of participants just ignored. This has to happen
        // before the loan is returned, because the sample memory belongs to the reader again
        // afterwards.
        VOZUVIDdsBuiltin_addSampleToCacheReader(self, 0, samples[i], info);
    }
    DDS_DataReader_return_loan_untypedI(reader, samples, &infos);
}

}  // namespace

void VOZUVIDdsBuiltin_onServiceRequestDataAvailable(void *listenerData, DDS_DataReader *reader)
{
    (void)listenerData;
    // Requests that are gone (disposed, or without writers) are dropped at once so that they do
    // not pile up; the live ones stay for the service-request stream reader.
    void **samples = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    // Taking, not reading, is what removes the samples from the reader's queue. The sample state
    // mask lets through samples that were already read by someone else, while the instance state
    // mask limits the take to the two states that are not alive.
    const DDS_ReturnCode_t rc =
        DDS_DataReader_take_untypedI(reader, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                     DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE | DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE);
    if (rc == DDS_RETCODE_NO_DATA) {
        return;
    }
    if (rc != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_GET_FAILURE_s, "Samples from service request reader");
        return;
    }
    // Nothing is done with the samples; handing the loan back is what finally lets the reader
    // reuse their memory.
    if (DDS_DataReader_return_loan_untypedI(reader, samples, &infos) != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "Loan on Service request reader ");
    }
}

// Only gathers the readers; no listener is attached until VOZUVIDdsBuiltin_enable. The connection
// calls this while its participant is still disabled. The group name is kept as a pointer, not as
// a copy, so the string must live as long as this object. After a failure the connection tears
// down what was already made through VOZUVIDdsBuiltin_finalize.
DDS_Boolean VOZUVIDdsBuiltin_initialize(VOZUVIDdsBuiltin *self, DDS_Boolean enabled, const char *groupName,
                                        DDS_DomainParticipant *participant)
{
    self->enabled = enabled;
    self->groupName = groupName;
    self->participant = participant;
    // The middleware makes a participant's service-request reader only on demand (the monitoring
    // library does): when there is one, it is presented as a stream reader of its own.
    DDS_DataReader *serviceRequests = DDS_DomainParticipant_lookup_builtin_service_request_readerI(participant);
    if (serviceRequests != nullptr) {
        self->serviceRequestReader = VOZUVIDdsSimpleStreamReader_newWithListner(serviceRequests, "", nullptr);
        if (self->serviceRequestReader == nullptr) {
            VOZUVIDdsLog_error(&QEL_LOG_CREATION_FAILURE_s, "create built-in ServiceRequest StreamReader");
            return DDS_BOOLEAN_FALSE;
        }
        self->serviceRequestReader->listOwner = self;
    }
    // The builtin readers belong to the participant, which hands them out through this subscriber.
    // They are looked up by topic name, not created, and are therefore not deleted one by one
    // later.
    DDS_Subscriber *subscriber = DDS_DomainParticipant_get_builtin_subscriber(participant);
    if (subscriber == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_GET_FAILURE_s, "get builtin subscriber");
        return DDS_BOOLEAN_FALSE;
    }
    self->participantReader = DDS_Subscriber_lookup_datareader(subscriber, DDS_PARTICIPANT_TOPIC_NAME);
    if (self->participantReader == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_GET_FAILURE_s, "lookup participants datareader");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVIDdsBuiltin_enable(VOZUVIDdsBuiltin *self)
{
    // With enable_builtin_stream_readers the cache readers keep every builtin sample from now on;
    // one that cannot be made fails the connection here, once.
    for (int index = 0; self->enabled && index < 3; ++index) {
        // The two steps go together for each of the three builtin topics: the cache reader that
        // keeps the samples comes first, then the feed that fills it. The short-circuit means no
        // feed is asserted for a topic whose cache reader could not be made.
        if (!VOZUVIDdsBuiltin_assertCacheReader(self, index) || !VOZUVIDdsBuiltin_assertEndpointFeed(self, index)) {
            VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_ss, "assert cache reader for built-in topic=\n",
                               VOZUVIDdsBuiltin_g_TOPIC_NAMES[index]);
            return DDS_BOOLEAN_FALSE;
        }
    }
    // This reader exists only if the middleware had made its service-request reader by the time of
    // VOZUVIDdsBuiltin_initialize. One that appears later is not picked up here.
    if (self->serviceRequestReader != nullptr) {
        DDS_DataReaderListener requests = DDS_DataReaderListener_INITIALIZER;
        requests.as_listener.listener_data = self;
        requests.on_data_available = VOZUVIDdsBuiltin_onServiceRequestDataAvailable;
        if (DDS_DataReader_set_listener(self->serviceRequestReader->reader, &requests, DDS_DATA_AVAILABLE_STATUS) !=
            DDS_RETCODE_OK) {
            VOZUVIDdsLog_error(&QEL_LOG_SET_FAILURE_s, "set listener in ServiceRequest built-in reader");
            return DDS_BOOLEAN_FALSE;
        }
        // Requests that went before the listener was attached raised no callback.
        VOZUVIDdsBuiltin_onServiceRequestDataAvailable(self, self->serviceRequestReader->reader);
    }
    // The participant listener comes last, after the cache readers, because its callback pushes
    // samples into the cache of index 0. Attached earlier, it could deliver samples before a cache
    // was there to keep them.
    DDS_DataReaderListener listener = DDS_DataReaderListener_INITIALIZER;
    listener.as_listener.listener_data = self;
    listener.on_data_available = onParticipantDataAvailable;
    if (DDS_DataReader_set_listener(self->participantReader, &listener, DDS_DATA_AVAILABLE_STATUS) != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_SET_FAILURE_s, "set listener in participant built-in reader");
        return DDS_BOOLEAN_FALSE;
    }
    // Participants discovered before the listener was attached raised no callback.
    onParticipantDataAvailable(self, self->participantReader);
    return DDS_BOOLEAN_TRUE;
}

// Must run while the participant still exists, as the feeds and listeners hang on readers it owns.
// connectionFinalize therefore calls it before deleting the participant.
void VOZUVIDdsBuiltin_finalize(VOZUVIDdsBuiltin *self)
{
    VOZUVIDdsBuiltin_removeEndpointFeeds(self);
    VOZUVIDdsBuiltin_finalizeStreamReaders(self);
    if (self->participantReader != nullptr) {
        // The listener data is this object, so the listener has to go before the object does; a
        // later discovery event would otherwise call back into freed memory. Clearing the pointer
        // makes a second call skip the step.
        DDS_DataReader_set_listener(self->participantReader, nullptr, DDS_STATUS_MASK_NONE);
        self->participantReader = nullptr;
    }
}


// ---- Connection --------------------------------------------------------------------------------------

void *VOZUVIDdsConnection_getConfigurationFromProperties(const QEL_RoutingServiceProperties *properties)
{
    // Exactly one property with the expected name is accepted, so a list with an additional entry
    // is refused just like an empty one. The order of the tests matters: the count and the array
    // pointer are checked before element 0 is touched.
    if (properties == nullptr || properties->count != 1 || properties->properties == nullptr ||
        properties->properties[0].name == nullptr ||
        std::strcmp(properties->properties[0].name, VOZUVI_DDS_CONNECTION_PROPERTY_NAME) != 0) {
        VOZUVIDdsLog_error(&QEL_LOG_INVALID_s, "DDS connection properties");
        return nullptr;
    }
    // Although typed as text, this is an address and must not be printed, copied or measured as a
    // string. The engine has to pass the pointer through unchanged for the cast below to work.
    const char *value = properties->properties[0].value;
    if (value == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "participant configuration not present in properties");
        return nullptr;
    }
    // The value is the configuration object itself, whose first member is its element.
    QELXMLUTILSObject *element = *reinterpret_cast<QELXMLUTILSObject *const *>(value);
    // The tag check guards the untyped cast: only the user data of a "participant" element is
    // taken to be a VOZUVICfgFileParticipant. Both callers in this file, connectionUpdate and
    // createConnection, log and report a null result.
    const char *tag = element != nullptr ? QELXMLUTILSObject_getTagName(element) : nullptr;
    if (tag == nullptr || std::strcmp(tag, "participant") != 0) {
        return nullptr;
    }
    return QELXMLUTILSObject_getUserData(element);
}

// Relies on user_object, which connectionInitialize points at the connection as its last step. The
// cast is unchecked, so a table of another adapter must not be passed in.
VOZUVIDdsConnection *VOZUVIDdsConnection_fromTable(QEL_RoutingServiceConnectionExt *table)
{
    return table != nullptr ? static_cast<VOZUVIDdsConnection *>(table->user_object) : nullptr;
}

DDS_DomainParticipant *VOZUVIDdsConnection_getParticipant(VOZUVIDdsConnection *self)
{
    return self != nullptr ? self->participant : nullptr;
}

// Shared by creation and update, so that a QoS applied later carries the same additions as the one
// the participant was created with. The caller initializes the QoS before and finalizes it
// afterwards, also when this returns false. The connection's adapter and group name must be set
// already.
DDS_Boolean VOZUVIDdsConnection_configureParticipantQos(VOZUVIDdsConnection *self, DDS_DomainParticipantQos *qos,
                                                        const VOZUVICfgFileParticipant *config)
{
    // Works on a copy: everything added below stays out of the configuration object, which may be
    // used again by the next update.
    if (DDS_DomainParticipantQos_copy(qos, &config->participantQos) != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "copy participant QoS");
        return DDS_BOOLEAN_FALSE;
    }
    // The last argument marks the property for propagation, so it travels with the participant's
    // discovery data. That is where onParticipantDataAvailable of another service looks it up;
    // kept local, the group rule could not work.
    if (DDS_PropertyQosPolicyHelper_assert_property(&qos->property, VOZUVI_DDS_GROUP_NAME_PROPERTY,
                                                    self->groupName != nullptr ? self->groupName : "",
                                                    DDS_BOOLEAN_TRUE) != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_ASSERT_FAILURE_s, "service group property");
        return DDS_BOOLEAN_FALSE;
    }
    // Asserted with propagation off, as it only steers this participant. Asserting replaces a
    // value that is already in the copied QoS, so the configuration cannot override it.
    if (DDS_PropertyQosPolicyHelper_assert_property(&qos->property, VOZUVI_DDS_DELAY_BUILTIN_SAMPLE_PROPERTY, "TRUE",
                                                    DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_ss, "property: ", VOZUVI_DDS_DELAY_BUILTIN_SAMPLE_PROPERTY);
        return DDS_BOOLEAN_FALSE;
    }
    // Unlike the asserted properties, this is a default: a filter given in the configuration is
    // kept and "*" is filled in only when there is none. The replace call allocates the string
    // inside the QoS, so it is released with it.
    if (qos->discovery_config.request_types_filter == nullptr &&
        DDS_String_replace(&qos->discovery_config.request_types_filter, "*") == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_SET_FAILURE_s, "request_types_filter (\"*\")");
        return DDS_BOOLEAN_FALSE;
    }
    if (DDS_PropertyQosPolicyHelper_assert_property(&qos->property, VOZUVI_DDS_BUILTIN_TYPE_AUTO_REGISTER_PROPERTY, "0",
                                                    DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_ASSERT_FAILURE_s, "property for disabling built-in types auto registration");
        return DDS_BOOLEAN_FALSE;
    }
    const DDS_ProductVersion_t version = {7, 7, 0, 0};
    char versionText[32];
    // The version is informative for other participants. A failure here is logged but does not
    // fail the connection, in contrast to the steps above, which return false.
    if (DDS_ProductVersion_to_string(&version, versionText, sizeof(versionText)) == nullptr ||
        DDS_PropertyQosPolicyHelper_assert_property(&qos->property, VOZUVI_DDS_SERVICE_VERSION_PROPERTY, versionText,
                                                    DDS_BOOLEAN_TRUE) != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_ASSERT_FAILURE_s, "qel.service.version property");
        VOZUVIDdsLog_error(&QEL_LOG_SET_FAILURE_s, "set service version");
    }
    qos->service.kind = (DDS_ServiceQosPolicyKind)self->adapter->serviceKind;
    // Room for one pointer per topic, content-filtered topic and flow controller.
    qos->user_object.topic_user_object.size = 8;
    qos->user_object.content_filtered_topic_user_object.size = 8;
    qos->user_object.flow_controller_user_object.size = 8;
    return DDS_BOOLEAN_TRUE;
}

namespace {

// The text is formatted once in connectionInitialize from the effective domain id. With a
// configured id of 3 and a base of 10 the participant joins domain 13 and the text is "dds(13)".
// The pointer leads into the connection, so it is valid only until the connection is deleted.
const char *connectionToString(void *userObject, QEL_RoutingServiceEnvironment *)
{
    return static_cast<VOZUVIDdsConnection *>(userObject)->text;
}

// Publications found in the domain are the streams the service can read, so they form the input
// side; subscriptions form the output side below. The returned table is part of the discovery
// reader, which the connection owns, and must not be deleted by the engine.
QEL_RoutingServiceStreamReaderExt *getPubDiscoveryReader(void *userObject, QEL_RoutingServiceEnvironment *)
{
    VOZUVIDdsConnection *c = static_cast<VOZUVIDdsConnection *>(userObject);
    return c->inputDiscoveryReader != nullptr ? &c->inputDiscoveryReader->table : nullptr;
}

QEL_RoutingServiceStreamReaderExt *getSubDiscoveryReader(void *userObject, QEL_RoutingServiceEnvironment *)
{
    VOZUVIDdsConnection *c = static_cast<VOZUVIDdsConnection *>(userObject);
    return c->outputDiscoveryReader != nullptr ? &c->outputDiscoveryReader->table : nullptr;
}

// A topic that is not found is reported twice, to the engine through the environment and to the
// log. The null topic name is replaced by an empty text because it is formatted with %s.
QEL_RoutingServiceStreamReaderExt *lookUpBuiltinStreamReader(void *connection, const char *topicName,
                                                             QEL_RoutingServiceEnvironment *env)
{
    QEL_RoutingServiceStreamReaderExt *found =
        VOZUVIDdsBuiltin_lookUpStreamReader(&static_cast<VOZUVIDdsConnection *>(connection)->builtin, topicName);
    if (found != nullptr) {
        return found;
    }
    QEL_RoutingServiceEnvironment_set_error(env, "%s: StreamReader for built-in topic=%s not found\n",
                                            "VOZUVIDdsConnection_lookUpBuiltinStreamReader",
                                            topicName != nullptr ? topicName : "");
    VOZUVIDdsLog_error(&QEL_LOG_ANY_ss, "VOZUVIDdsConnection_lookUpBuiltinStreamReader: StreamReader for built-in topic=",
                       topicName != nullptr ? topicName : "");
    return nullptr;
}

// The engine keeps a discovered type's representation as long as the connection; the type
// table drops a type once no discovered endpoint uses it. The engine therefore gets a copy of
// its own, not the table's type code.
QEL_RoutingServiceTypeRepresentation copyTypeRepresentation(void *, QEL_RoutingServiceTypeRepresentationKind,
                                                            QEL_RoutingServiceTypeRepresentation representation,
                                                            QEL_RoutingServiceEnvironment *env)
{
    // A null representation is passed on as null without an error, so the caller can tell it apart
    // from a failed copy by looking at the environment.
    if (representation == nullptr) {
        return nullptr;
    }
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    DDS_TypeCode *copy = DDS_TypeCodeFactory_clone_tc(DDS_TypeCodeFactory_get_instance(),
                                                      static_cast<const DDS_TypeCode *>(representation), &ex);
    if (copy == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "type code");
        QEL_RoutingServiceEnvironment_set_error(env, "type code copy");
    }
    return copy;
}

// Counterpart of copyTypeRepresentation: it frees the clones made there. A type code that belongs
// to the connection's type table must not be passed here, as the table releases its own.
void deleteTypeRepresentation(void *, QEL_RoutingServiceTypeRepresentationKind,
                              QEL_RoutingServiceTypeRepresentation representation, QEL_RoutingServiceEnvironment *)
{
    if (representation != nullptr) {
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), static_cast<DDS_TypeCode *>(representation),
                                      &ex);
    }
}

// Applies a changed configuration to the running participant. The QoS is built from scratch with
// the same additions as at creation and then set as a whole. Problems are logged as warnings and
// reported in the environment, and the connection stays in use.
void connectionUpdate(void *userObject, const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *env)
{
    VOZUVIDdsConnection *self = static_cast<VOZUVIDdsConnection *>(userObject);
    const auto *config =
        static_cast<const VOZUVICfgFileParticipant *>(VOZUVIDdsConnection_getConfigurationFromProperties(properties));
    if (config == nullptr) {
        // Nothing to apply without a configuration: report it rather than read a null object.
        VOZUVIDdsLog_error(&QEL_LOG_GET_FAILURE_s, "retrieve participant configuration from properties");
        QEL_RoutingServiceEnvironment_set_error_w_params(env, DDS_BOOLEAN_FALSE, QEL_ROUTING_SERVICE_ENVIRONMENT_ERROR, 1,
                                                         "error retrieving participant configuration");
        return;
    }
    // Without a QoS in the configuration there is nothing to compare or set, so the participant
    // keeps what it has.
    if (config->qosNotGiven) {
        return;
    }
    DDS_DomainParticipantQos qos;
    DDS_DomainParticipantQos_initialize(&qos);
    if (!VOZUVIDdsConnection_configureParticipantQos(self, &qos, config)) {
        VOZUVIDdsLog_warn(&QEL_LOG_ANY_FAILURE_s, "error configuring participant qos");
        QEL_RoutingServiceEnvironment_set_error_w_params(env, DDS_BOOLEAN_FALSE, QEL_ROUTING_SERVICE_ENVIRONMENT_ERROR, 1,
                                                         "error configuring participant qos");
    } else {
        DDS_ReturnCode_t rc = DDS_DomainParticipant_set_qos(self->participant, &qos);
        if (rc != DDS_RETCODE_OK) {
            VOZUVIDdsLog_warn(&QEL_LOG_ANY_FAILURE_s, "error setting participant qos");
            QEL_RoutingServiceEnvironment_set_error_w_params(env, DDS_BOOLEAN_FALSE, QEL_ROUTING_SERVICE_ENVIRONMENT_ERROR,
                                                             rc, "error setting participant qos");
        }
    }
    // Reached on success and on both kinds of failure, since the QoS owns strings and sequences
    // from the moment it is filled, even if filling it stopped halfway.
    DDS_DomainParticipantQos_finalize(&qos);
}

// Tears down whatever was built, in the reverse order of construction.
void connectionFinalize(VOZUVIDdsConnection *self)
{
    // Listeners go first, so that no discovery event arrives in an object that is being taken
    // apart. This function also runs on a connection that failed halfway through
    // connectionInitialize, which is why the steps below test for null before they release
    // something.
    VOZUVIDdsBuiltinDiscoveryReader_removeListener(self->inputDiscoveryReader);
    VOZUVIDdsBuiltinDiscoveryReader_removeListener(self->outputDiscoveryReader);
    VOZUVIDdsBuiltin_finalize(&self->builtin);
    if (self->participant != nullptr) {
        // DDS refuses to delete a participant that still has topics, readers or writers, so the
        // contained entities have to go first.
        if (DDS_DomainParticipant_delete_contained_entities(self->participant) != DDS_RETCODE_OK) {
            VOZUVIDdsLog_error(&QEL_LOG_DESTRUCTION_FAILURE_s, "dds participant contained entities");
            return;
        }
        if (DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(),
                                                            self->participant) != DDS_RETCODE_OK) {
            VOZUVIDdsLog_error(&QEL_LOG_DESTRUCTION_FAILURE_s, "dds participant");
            return;
        }
        self->participant = nullptr;
    }
    // The discovery reader objects and then the type table are released only after the participant
    // is gone. Until that point the participant has types registered, and its readers and writers
    // use type codes from that table.
    VOZUVIDdsBuiltinDiscoveryReader_delete(self->inputDiscoveryReader);
    VOZUVIDdsBuiltinDiscoveryReader_delete(self->outputDiscoveryReader);
    self->inputDiscoveryReader = nullptr;
    self->outputDiscoveryReader = nullptr;
    VOZUVIDdsDiscovery_finalize(&self->discovery);
    // The map owns its records, and each record owns its topic name as a DDS string. The two are
    // freed separately, the name first because it is reached through the record.
    for (auto &entry : self->outputStreamInfos) {
        DDS_String_free(entry.second->topicName);
        delete entry.second;
    }
    self->outputStreamInfos.clear();
    for (auto &entry : self->inputStreamInfos) {
        DDS_String_free(entry.second->topicName);
        delete entry.second;
    }
    self->inputStreamInfos.clear();
    REDAWorkerFactory *factory = self->adapter->concurrency->workerFactory;
    // The areas guard the state released above, so they go last. They must be returned to the
    // factory that made them, which is why the service's concurrency object has to outlive each
    // connection. An area that was never created is skipped.
    for (REDAExclusiveArea **ea : {&self->outputEa, &self->inputEa, &self->filterEa}) {
        if (*ea != nullptr) {
            REDAWorkerFactory_destroyExclusiveArea(factory, *ea);
            *ea = nullptr;
        }
    }
}

// Logs, tears down and returns false in one go, so that a step of connectionInitialize can fail
// with a single return statement. It must be called at most once per attempt and only for steps
// whose cleanup connectionFinalize covers.
bool failStep(VOZUVIDdsConnection *self, const QELLogMessageTemplate *tmpl, const char *text)
{
    VOZUVIDdsLog_error(tmpl, text);
    connectionFinalize(self);
    return false;
}

// Returns false without cleaning up; connectionInitialize does that through failStep. The order
// counts: enabling starts discovery, then the own participant is ignored, and only then are the
// builtin listeners and the discovery readers switched on, so the engine is not offered the
// connection's own endpoints as streams.
bool connectionEnable(VOZUVIDdsConnection *self)
{
    if (DDS_Entity_enable(DDS_DomainParticipant_as_entity(self->participant)) != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_ENABLE_TEMPLATE, "enable dds participant");
        return false;
    }
    // The connection never discovers its own readers and writers.
    DDS_InstanceHandle_t self_handle = DDS_Entity_get_instance_handle(DDS_DomainParticipant_as_entity(self->participant));
    if (!self_handle.isValid) {
        VOZUVIDdsLog_error(&QEL_LOG_GET_FAILURE_s, "get participant handle");
        return false;
    }
    if (DDS_DomainParticipant_ignore_participant(self->participant, &self_handle) != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "ignore participant");
        return false;
    }
    if (!VOZUVIDdsBuiltin_enable(&self->builtin)) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_ENABLE_TEMPLATE, "built-in");
        return false;
    }
    if (self->inputDiscoveryReader != nullptr && !VOZUVIDdsBuiltinDiscoveryReader_enable(self->inputDiscoveryReader)) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_ENABLE_TEMPLATE, "input stream discovery StreamReader");
        return false;
    }
    if (self->outputDiscoveryReader != nullptr && !VOZUVIDdsBuiltinDiscoveryReader_enable(self->outputDiscoveryReader)) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_ENABLE_TEMPLATE, "output stream discovery StreamReader");
        return false;
    }
    return true;
}

// Builds the connection step by step; each failure path finalizes what exists before it returns
// false, so the caller only has to delete the object. The participant is created disabled and
// enabled near the end, once the type table, builtin readers and discovery readers that discovery
// relies on are in place.
bool connectionInitialize(VOZUVIDdsConnection *self, VOZUVIDdsAdapter *adapter, const VOZUVICfgFileParticipant *config,
                          const char *groupName, const QEL_RoutingServiceStreamReaderListenerExt *outputListener,
                          const QEL_RoutingServiceStreamReaderListenerExt *inputListener,
                          QEL_RoutingServiceTypeInfo **registeredTypes, int registeredTypeCount)
{
    self->adapter = adapter;
    REDAWorkerFactory *factory = adapter->concurrency->workerFactory;
    self->outputEa = REDAWorkerFactory_createExclusiveAreaEx(factory, VOZUVI_DDS_CONNECTION_OUTPUT_STREAM_EA_LEVEL, "RS_OUTPUT_EA");
    self->inputEa = REDAWorkerFactory_createExclusiveAreaEx(factory, VOZUVI_DDS_CONNECTION_INPUT_STREAM_EA_LEVEL, "RS_INPUT_EA");
    self->filterEa = REDAWorkerFactory_createExclusiveAreaEx(factory, VOZUVI_DDS_FILTER_EVENT_TRACKER_EA_LEVEL, "RS_FILTER_EA");
    // One test covers the three creations, since failStep destroys those that did succeed and
    // skips the missing ones.
    if (self->outputEa == nullptr || self->inputEa == nullptr || self->filterEa == nullptr) {
        return failStep(self, &QEL_LOG_CREATION_FAILURE_s, "exclusive area");
    }
    // The domain the participant joins: the configured id plus the service's domain id base.
    std::snprintf(self->text, sizeof(self->text), "dds(%d)", (int)config->effectiveDomainId);

    // A participant configuration counts only inside a domain route that was itself parsed into an
    // object. The element's full name is put in the log to show which one is misplaced; that name
    // is a fresh string and is freed right after.
    QELXMLUTILSObject *parent = QELXMLUTILSObject_getParent(config->parent.element);
    const char *parentTag = parent != nullptr ? QELXMLUTILSObject_getTagName(parent) : nullptr;
    if (parentTag == nullptr || std::strcmp(parentTag, "domain_route") != 0 ||
        QELXMLUTILSObject_getUserData(parent) == nullptr) {
        char *fqn = QELXMLUTILSObject_getFullyQualifiedName(config->parent.element);
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_ss, "Invalid parent of participant configuration:", fqn != nullptr ? fqn : "");
        DDS_String_free(fqn);
        connectionFinalize(self);
        return false;
    }
    // Both are kept as plain pointers, so the configuration and the group name must outlive the
    // connection. The group name has to be set before VOZUVIDdsConnection_configureParticipantQos
    // runs, which announces it.
    self->config = config;
    self->groupName = groupName;

    if (!VOZUVIDdsDiscovery_initialize(&self->discovery, config->enableStreamPartitions, config->sampleBufferMinSize,
                                       config->sampleBufferTrimToSize)) {
        return failStep(self, &QEL_LOG_INIT_FAILURE_s, "discovery state");
    }
    // Types registered with the service are pinned, so they stay in the table even when no
    // discovered endpoint uses them. Entries without a name or with a representation other than a
    // dynamic type are passed over without failing the connection, as there is no type code to
    // take from them.
    for (int i = 0; i < registeredTypeCount; ++i) {
        const QEL_RoutingServiceTypeInfo *type = registeredTypes != nullptr ? registeredTypes[i] : nullptr;
        if (type == nullptr || type->type_representation_kind != QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE ||
            type->type_name == nullptr) {
            continue;
        }
        if (VOZUVIDdsDiscovery_assertPinnedType(&self->discovery, type->type_name,
                                                static_cast<const DDS_TypeCode *>(type->type_representation)) == nullptr) {
            return failStep(self, &QEL_LOG_ADD_FAILURE_s, "registered type");
        }
    }

    DDS_DomainParticipantQos qos;
    DDS_DomainParticipantQos_initialize(&qos);
    if (!VOZUVIDdsConnection_configureParticipantQos(self, &qos, config)) {
        DDS_DomainParticipantQos_finalize(&qos);
        return failStep(self, &QEL_LOG_CREATION_FAILURE_s, "participant QoS from configuration");
    }
    // Created disabled whatever the factory's own setting is, so that nothing is discovered before
    // the builtin object and the discovery readers are prepared. connectionEnable switches it on.
    self->participant = DDS_DomainParticipantFactory_create_participant_disabled(
        DDS_DomainParticipantFactory_get_instance(), config->effectiveDomainId, &qos, nullptr, DDS_STATUS_MASK_NONE);
    // The factory has taken its own copy of the QoS by now, so it is released before the result is
    // checked; one call serves both outcomes.
    DDS_DomainParticipantQos_finalize(&qos);
    if (self->participant == nullptr) {
        return failStep(self, &QEL_LOG_CREATION_FAILURE_s, "dds participant");
    }
    if (!VOZUVIDdsBuiltin_initialize(&self->builtin, config->enableBuiltinStreamReaders, groupName, self->participant)) {
        return failStep(self, &QEL_LOG_INIT_FAILURE_s, "built-in");
    }
    // Without discovery readers the builtin object feeds the publication and subscription cache
    // readers itself.
    self->builtin.feedsEndpoints = config->processDiscoveryEvents ? DDS_BOOLEAN_FALSE : DDS_BOOLEAN_TRUE;
    DDS_Subscriber *builtinSubscriber = DDS_DomainParticipant_get_builtin_subscriber(self->participant);
    if (builtinSubscriber == nullptr) {
        return failStep(self, &QEL_LOG_GET_FAILURE_s, "get builtin subscriber");
    }
    // The flag tells the constructor which side to serve: true for publications, reported to the
    // input listener, and false for subscriptions, reported to the output listener. Swapping the
    // listeners would make the engine take readers for writers.
    if (config->processDiscoveryEvents) {
        self->inputDiscoveryReader = VOZUVIDdsBuiltinDiscoveryReader_new(self, DDS_BOOLEAN_TRUE, inputListener, builtinSubscriber);
        if (self->inputDiscoveryReader == nullptr) {
            return failStep(self, &QEL_LOG_CREATION_FAILURE_s, "create publication builtin reader");
        }
        self->outputDiscoveryReader = VOZUVIDdsBuiltinDiscoveryReader_new(self, DDS_BOOLEAN_FALSE, outputListener, builtinSubscriber);
        if (self->outputDiscoveryReader == nullptr) {
            return failStep(self, &QEL_LOG_CREATION_FAILURE_s, "create subscription builtin reader");
        }
    }
    if (!connectionEnable(self)) {
        return failStep(self, &QEL_LOG_FAILED_TO_ENABLE_TEMPLATE, "enable dds participant");
    }

    QEL_RoutingServiceConnectionExt &t = self->table;
    t.create_session = VOZUVIDdsConnection_createSession;
    t.delete_session = VOZUVIDdsConnection_deleteSession;
    t.create_stream_reader = VOZUVIDdsConnection_createStreamReader;
    t.delete_stream_reader = VOZUVIDdsConnection_deleteStreamReader;
    t.create_stream_writer = VOZUVIDdsConnection_createStreamWriter;
    t.delete_stream_writer = VOZUVIDdsConnection_deleteStreamWriter;
    // The slots for discovery and for copying types are filled only when discovery events are
    // wanted, since without them there are no discovery readers to hand out.
    if (config->processDiscoveryEvents) {
        t.get_input_stream_discovery_reader = getPubDiscoveryReader;
        t.get_output_stream_discovery_reader = getSubDiscoveryReader;
        t.copy_type_representation = copyTypeRepresentation;
        t.delete_type_representation = deleteTypeRepresentation;
    }
    t.lookup_builtin_stream_reader = lookUpBuiltinStreamReader;
    t.to_string = connectionToString;
    t.update = connectionUpdate;
    t.user_object = self;
    return true;
}

// Three stages: find the configuration, build the connection, then link it into the adapter's
// list. The returned table is a member of the connection, so the engine's pointer stays valid
// until deleteConnection and must not be freed on its own.
QEL_RoutingServiceConnectionExt *createConnection(void *userObject, const char *, const char *groupName,
                                                  const QEL_RoutingServiceStreamReaderListenerExt *outputListener,
                                                  const QEL_RoutingServiceStreamReaderListenerExt *inputListener,
                                                  QEL_RoutingServiceTypeInfo **registeredTypes, int registeredTypeCount,
                                                  const QEL_RoutingServiceProperties *properties,
                                                  QEL_RoutingServiceEnvironment *env)
{
    VOZUVIDdsAdapter *adapter = static_cast<VOZUVIDdsAdapter *>(userObject);
    const auto *config =
        static_cast<const VOZUVICfgFileParticipant *>(VOZUVIDdsConnection_getConfigurationFromProperties(properties));
    if (config == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_GET_FAILURE_s, "retrieve participant configuration from properties");
        setConnectionError(env);
        return nullptr;
    }
    auto *self = new (std::nothrow) VOZUVIDdsConnection();
    if (self == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "struct VOZUVIDdsConnection");
        setConnectionError(env);
        return nullptr;
    }
    // On failure the connection has already been finalized inside, so it is only deleted here. A
    // second finalize would be redundant.
    if (!connectionInitialize(self, adapter, config, groupName, outputListener, inputListener, registeredTypes,
                              registeredTypeCount)) {
        VOZUVIDdsLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVIDdsConnection object");
        delete self;
        setConnectionError(env);
        return nullptr;
    }
    // Building the participant happens before the area is entered; the lock covers just the few
    // list assignments. If it cannot be had, the connection is complete but unlinked, so this path
    // has to finalize it before deleting it.
    if (!VOZUVIDds_enter(adapter, adapter->ea)) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_LOCK_TEMPLATE, "Adapter EA.");
        connectionFinalize(self);
        delete self;
        setConnectionError(env);
        return nullptr;
    }
    // New connections go to the front. With the list B, C and a new A, A gets next = B, B gets
    // prev = A and the head becomes A. The prev of A stays null, which is how deleteConnection
    // recognises the first element.
    self->next = adapter->head;
    if (adapter->head != nullptr) {
        adapter->head->prev = self;
    }
    adapter->head = self;
    ++adapter->connectionCount;
    VOZUVIDds_leave(adapter, adapter->ea);
    return &self->table;
}

// Unlinks under the adapter's area and tears down outside it. Streams and sessions of the
// connection have to be gone by then, as the participant is deleted with everything it contains. A
// null table is accepted and does nothing.
void deleteConnection(void *userObject, QEL_RoutingServiceConnectionExt *table, QEL_RoutingServiceEnvironment *env)
{
    VOZUVIDdsAdapter *adapter = static_cast<VOZUVIDdsAdapter *>(userObject);
    VOZUVIDdsConnection *self = VOZUVIDdsConnection_fromTable(table);
    if (self == nullptr) {
        return;
    }
    // Without the lock the list cannot be changed, so the connection stays linked and alive and
    // the engine is told about it.
    if (!VOZUVIDds_enter(adapter, adapter->ea)) {
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "error deleting connection");
        QEL_RoutingServiceEnvironment_set_error(env, "error deleting connection");
        return;
    }
    // An element without a predecessor is the head, so the head moves on instead. Removing A from
    // A, B sets the head to B and the prev of B to null.
    if (self->prev != nullptr) {
        self->prev->next = self->next;
    } else {
        adapter->head = self->next;
    }
    if (self->next != nullptr) {
        self->next->prev = self->prev;
    }
    --adapter->connectionCount;
    // Failing to leave the area is reported, but the deletion goes on: the connection is out of
    // the list already, and nothing else would free it.
    if (!VOZUVIDds_leave(adapter, adapter->ea)) {
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "error deleting connection");
        QEL_RoutingServiceEnvironment_set_error(env, "error deleting connection");
    }
    connectionFinalize(self);
    delete self;
}

}  // namespace

// ---- Connection services used by streams ------------------------------------------------------------

VOZUVITypeInfo *VOZUVIDdsConnection_registerType(VOZUVIDdsConnection *self, const QEL_RoutingServiceStreamInfo *streamInfo)
{
    // Only the type name is indispensable here. The stream name is used for the error text alone
    // and may be null.
    if (self == nullptr || streamInfo == nullptr || streamInfo->type_info.type_name == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_BAD_PARAMETER_s, "streamInfo");
        return nullptr;
    }
    // The type representation is untyped, so it is read as a type code only when its kind says so.
    // For another kind null is passed, and the type table has just the name to go by.
    const DDS_TypeCode *typeCode =
        streamInfo->type_info.type_representation_kind == QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE
            ? static_cast<const DDS_TypeCode *>(streamInfo->type_info.type_representation)
            : nullptr;
    // A type a stream reads or writes stays while the connection lives: the participant keeps it
    // registered and readers and writers use its type code.
    VOZUVITypeInfo *type = VOZUVIDdsDiscovery_assertPinnedType(&self->discovery, streamInfo->type_info.type_name, typeCode);
    if (type == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_ASSERT_FAILURE_s, "assert type");
        return nullptr;
    }
    const char *name = type->typeName;
    // Asks first because a name may be in use already, either from an earlier stream of this
    // connection with the same type or from a different type support. Registering again tells the
    // two apart: it succeeds in the first case and fails in the second.
    if (DDS_DomainParticipant_is_type_registered(self->participant, name)) {
        // Registering the same dynamic-data type support again is accepted; a type registered
        // with any other type support cannot carry dynamic data.
        if (type->typeSupport == nullptr ||
            DDS_DynamicDataTypeSupport_register_type(type->typeSupport, self->participant, name) != DDS_RETCODE_OK) {
            VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_ss,
                               "Razadur Evuruza cannot route topics registered with a type plugin different than the "
                               "Dynamic Data plugin. Topic=",
                               streamInfo->stream_name != nullptr ? streamInfo->stream_name : "");
            return nullptr;
        }
        return type;
    }
    // Readers and writers of the stream's topic take and give dynamic data of this type.
    if (type->typeSupport == nullptr ||
        DDS_DynamicDataTypeSupport_register_type(type->typeSupport, self->participant, name) != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "register type in participant");
        return nullptr;
    }
    return type;
}

// Looks the topic up before creating it, since a participant accepts only one topic per name and
// several streams may share one. The type name counts only when the topic is created here, and the
// type must be registered by then, so VOZUVIDdsConnection_registerType has to come first.
DDS_Topic *VOZUVIDdsConnection_assertTopic(VOZUVIDdsConnection *self, const char *topicName,
                                           const QEL_RoutingServiceTypeInfo *typeInfo)
{
    if (self == nullptr || topicName == nullptr || typeInfo == nullptr || typeInfo->type_name == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_BAD_PARAMETER_s, "topic");
        return nullptr;
    }
    DDS_TopicDescription *description = DDS_DomainParticipant_lookup_topicdescription(self->participant, topicName);
    if (description != nullptr) {
        // The lookup can also find a description that is no plain topic, such as a
        // content-filtered topic with the same name. The narrow gives null for it, and this is
        // returned instead of creating a second description under the name.
        DDS_Topic *topic = DDS_Topic_narrow(description);
        if (topic == nullptr) {
            VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "narrow topic description");
        }
        return topic;
    }
    DDS_Topic *topic = DDS_DomainParticipant_create_topic(self->participant, topicName, typeInfo->type_name, nullptr,
                                                          nullptr, DDS_STATUS_MASK_NONE);
    if (topic == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_CREATION_FAILURE_s, "topic");
    }
    return topic;
}

// Uses find, so asking for an unknown topic does not add an empty record. The record stays the
// property of the connection, which frees it in connectionFinalize; callers must not delete it.
VOZUVIDdsOutputStreamInfo *VOZUVIDdsConnection_lookUpOutputStreamInfo(VOZUVIDdsConnection *self, const char *topicName)
{
    if (self == nullptr || topicName == nullptr) {
        return nullptr;
    }
    auto it = self->outputStreamInfos.find(topicName);
    return it != self->outputStreamInfos.end() ? it->second : nullptr;
}

VOZUVIDdsInputStreamInfo *VOZUVIDdsConnection_lookUpInputStreamInfo(VOZUVIDdsConnection *self, const char *topicName)
{
    if (self == nullptr || topicName == nullptr) {
        return nullptr;
    }
    auto it = self->inputStreamInfos.find(topicName);
    return it != self->inputStreamInfos.end() ? it->second : nullptr;
}

// ---- Adapter ------------------------------------------------------------------------------------------

VOZUVIDdsAdapter *VOZUVIDdsAdapter_new(DDS_Long serviceKind, VOZUVIConcurrency *concurrency)
{
    // Both parts are needed: the factory makes the exclusive areas, and the registry gives
    // VOZUVIDds_enter the worker of the calling thread. Checking them here spares every later lock
    // a test.
    if (concurrency == nullptr || concurrency->workerFactory == nullptr || concurrency->workerRegistry == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_BAD_PARAMETER_s, "concurrency");
        return nullptr;
    }
    auto *self = new (std::nothrow) VOZUVIDdsAdapter();
    if (self == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "struct VOZUVIDdsAdapter");
        return nullptr;
    }
    self->serviceKind = serviceKind;
    self->concurrency = concurrency;
    self->ea = REDAWorkerFactory_createExclusiveAreaEx(concurrency->workerFactory, VOZUVI_DDS_ADAPTER_EA_LEVEL,
                                                       "RS_ADAPTER_EA");
    if (self->ea == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_CREATION_FAILURE_s, "RS_ADAPTER_EA");
        delete self;
        return nullptr;
    }
    // The table is a member of the adapter, so registering the plug-in hands out a pointer into
    // this object. The user object set at the end is what createConnection, deleteConnection and
    // VOZUVIDdsAdapter_destroy cast back to the adapter.
    QEL_RoutingServiceAdapterPluginExt &t = self->table;
    t.init_number = VOZUVI_DDS_ADAPTER_INIT_NUMBER;
    // The two versions have different sources: this one is fixed in the code, while the plug-in
    // version is asked from the middleware when the adapter is created.
    t.built_with_version = {7, 7, 0, 0};
    const DDS_ProductVersion_t product = DDS_ProductVersion_get_product_version();
    t.plugin_version = {product.major, product.minor, product.release, product.revision};
    t.delete_plugin = VOZUVIDdsAdapter_destroy;
    t.create_connection = createConnection;
    t.delete_connection = deleteConnection;
    t.user_object = self;
    return self;
}

QEL_RoutingServiceAdapterPluginExt *VOZUVIDdsAdapter_getPlugin(VOZUVIDdsAdapter *self)
{
    return self != nullptr ? &self->table : nullptr;
}

// Connections point back to the adapter and use its concurrency object in their own teardown, so
// they must go before it. The filter tracker and the area are released before the adapter, as both
// are reached through it. The table is part of the adapter, so the plug-in pointer is dead
// afterwards.
void VOZUVIDdsAdapter_destroy(QEL_RoutingServiceAdapterPluginExt *plugin, QEL_RoutingServiceEnvironment *)
{
    if (plugin == nullptr) {
        return;
    }
    auto *self = static_cast<VOZUVIDdsAdapter *>(plugin->user_object);
    VOZUVIDdsSubscriptionFilterTracker_delete(self);
    if (self->ea != nullptr) {
        REDAWorkerFactory_destroyExclusiveArea(self->concurrency->workerFactory, self->ea);
    }
    delete self;
}

// The return value and the verdict are separate: false means the question could not be answered,
// true with *allowed false means samples must be converted. The verdict is set to false before the
// first type check, so a failure later on does not leave a stray permission behind.
DDS_Boolean VOZUVIDdsAdapter_canFastForwardTypes(DDS_Boolean *allowed, const DDS_TypeCode *incoming,
                                                 const DDS_TypeCode *outgoing, DDS_DataRepresentationId_t representation)
{
    if (allowed == nullptr || incoming == nullptr || outgoing == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_BAD_PARAMETER_s, "type");
        return DDS_BOOLEAN_FALSE;
    }
    *allowed = DDS_BOOLEAN_FALSE;
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    const DDS_Boolean flat = DDS_TypeCode_is_flat_data_language_binding(incoming, &ex);
    if (ex != DDS_NO_EXCEPTION_CODE) {
        VOZUVIDdsLog_error(&QEL_LOG_GET_FAILURE_s, "type flat data information");
        return DDS_BOOLEAN_FALSE;
    }
    // A flat-data type has its own serialized layout in memory, which exists only for XCDR2. The
    // representation alone decides here, and the outgoing type is not looked at.
    if (flat) {
        *allowed = representation == DDS_XCDR2_DATA_REPRESENTATION;
        return DDS_BOOLEAN_TRUE;
    }
    const DDS_ExtensibilityKind kind = DDS_TypeCode_extensibility_kind(outgoing, &ex);
    if (ex != DDS_NO_EXCEPTION_CODE) {
        VOZUVIDdsLog_error(&QEL_LOG_GET_FAILURE_s, "type extensibility kind");
        return DDS_BOOLEAN_FALSE;
    }
    // For a mutable type the members are identified by id in the stream, so the member sets are
    // compared: the outgoing type must be a subset of the incoming one. For other kinds the
    // largest serialized sizes decide. An incoming maximum of 120 bytes against an outgoing one of
    // 200 compares below zero and is allowed; 200 against 120 is refused.
    if (kind == DDS_MUTABLE_EXTENSIBILITY) {
        const DDS_Boolean subset = DDS_TypeCode_is_subset_of(outgoing, incoming, &ex);
        if (ex != DDS_NO_EXCEPTION_CODE) {
            VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "exception checking if type is a subset");
            return DDS_BOOLEAN_FALSE;
        }
        *allowed = subset;
    } else {
        *allowed = DDS_TypeCode_max_serialized_size_compare(incoming, outgoing, representation) <= 0;
    }
    return DDS_BOOLEAN_TRUE;
}

// False is the cautious answer: it is given for null arguments and when the adapter's area cannot
// be entered or left, and the route then does without the optimization.
DDS_Boolean VOZUVIDdsAdapter_isSimpleRouteOptimizationAllowedForTopic(VOZUVIDdsAdapter *self, const char *topicName)
{
    if (self == nullptr || topicName == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    if (!VOZUVIDds_enter(self, self->ea)) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_LOCK_TEMPLATE, "Adapter EA.");
        return DDS_BOOLEAN_FALSE;
    }
    // This middleware has no topic data protection: every participant reports the same kind
    // (none), so the connections always agree.
    const DDS_Boolean allowed = DDS_BOOLEAN_TRUE;
    if (!VOZUVIDds_leave(self, self->ea)) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_UNLOCK_TEMPLATE, "Adapter EA.");
        return DDS_BOOLEAN_FALSE;
    }
    return allowed;
}

// Fills a gap only: a name that is already set is kept, and a null default leaves the name null,
// both counting as success. The new string is a DDS string that passes to the owner of the QoS, to
// be freed with it.
DDS_Boolean VOZUVIDdsAdapter_setupEntityNameQosPolicy(char **name, const char *defaultName)
{
    if (name == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    if (*name != nullptr || defaultName == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    const size_t length = std::strlen(defaultName);
    // A default of 300 characters is cut to 255, one of 40 is kept whole. The length is counted in
    // bytes, as strlen gives it.
    const size_t kept = length > VOZUVI_DDS_ENTITY_NAME_MAX_LENGTH ? VOZUVI_DDS_ENTITY_NAME_MAX_LENGTH : length;
    // DDS_String_alloc adds the room for the terminator itself, so asking for 255 yields 256 bytes
    // and index 255, written below, is still inside.
    char *copy = DDS_String_alloc(kept);
    if (copy == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "default entity name");
        return DDS_BOOLEAN_FALSE;
    }
    std::memcpy(copy, defaultName, kept);
    copy[kept] = '\0';
    // The warning prints the copy, so it has to come after the terminator is written; memcpy did
    // not bring one along.
    if (kept < length) {
        VOZUVIDdsLog_warn(&QEL_LOG_ANY_ss, "default entity name too long. Value truncated. Resulting name: ", copy);
    }
    *name = copy;
    return DDS_BOOLEAN_TRUE;
}
