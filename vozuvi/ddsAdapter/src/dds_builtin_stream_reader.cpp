// Builtin-topic re-serving: cache readers of the builtin topics (isolated readers of builtin
// records, fed through a local queue that stands for a remote writer), the builtin stream
// readers that present them to the engine, and the service-request reader.
#include "dds_builtin_stream_reader.h"

#include <cstring>

#include "dds_streams_internal.h"
#include "vesk/dds/local_history.h"

// Slots 0, 1 and 2 of this array also index the cache readers, the stream readers and the endpoint
// feeds, so its order must match them. A builtin sample enters through the add function, from a
// discovery reader or from a feed listener installed here, goes into the slot's remote writer
// queue and comes out through the engine's stream reader on the same cache reader. Creation runs
// cache reader, stream reader, endpoint feed; deletion takes the stream reader off before its
// cache reader goes. The slots are shared between routes and are used under the participant's
// entity lock.
const char *const VOZUVIDdsBuiltin_g_TOPIC_NAMES[3] = {DDS_PARTICIPANT_TOPIC_NAME, DDS_PUBLICATION_TOPIC_NAME,
                                                       DDS_SUBSCRIPTION_TOPIC_NAME};

namespace {

// The name under which the engine looks up the service-request stream reader.
const char *const VOZUVI_DDS_SERVICE_REQUEST_TOPIC_NAME = "DCPSServiceRequest";

const QELLogMessageTemplate VOZUVI_LOG_DDS_ENTITY_NOT_FOUND_ss = {0x021C514A, "!%s with name=%s not found\n"};

// The queue of cache reader `index`: the automatic GUID with its first octet replaced by index + 1.
DDS_GUID_t queueGuidOf(int index)
{
    // Index 0 gives a first octet of 1 and index 2 gives 3, so the three queues have distinct
    // GUIDs. The GUID is recomputed from the index wherever a queue is created, fed or deleted, so
    // nothing has to store it.
    DDS_GUID_t guid = DDS_GUID_AUTO;
    guid.value[0] = (DDS_Octet)(index + 1);
    return guid;
}

// Holds the participant's entity lock for a scope (it is re-entrant).
class EntityLock {
public:
    explicit EntityLock(DDS_DomainParticipant *participant) : entity_(DDS_DomainParticipant_as_entity(participant))
    {
        // A failed lock is logged and remembered, not thrown. Code that must not go on without the
        // lock has to ask locked() after construction.
        locked_ = DDS_Entity_lock(entity_) == DDS_RETCODE_OK;
        if (!locked_) {
            VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_LOCK_TEMPLATE, "participant entity");
        }
    }
    ~EntityLock()
    {
        // Unlocks only what the constructor locked, so a failed lock is not followed by an
        // unbalanced unlock on leaving the scope.
        if (locked_ && DDS_Entity_unlock(entity_) != DDS_RETCODE_OK) {
            VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "unlock participant entity");
        }
    }
    bool locked() const { return locked_; }

private:
    DDS_Entity *entity_;
    bool locked_ = false;
};

// Each flag stays set once its identifier has been seen, so order and duplicates do not matter:
// {XCDR, XCDR2} gives true, {XCDR2, XCDR2} and an empty list give false.
DDS_Boolean hasBothRepresentations(const DDS_DataReaderQos &qos)
{
    bool xcdr = false, xcdr2 = false;
    for (DDS_Long i = 0; i < DDS_DataRepresentationIdSeq_get_length(&qos.representation.value); i++) {
        // The sequence accessor wants a non-const sequence; the cast only serves the call, as the
        // element is just read.
        const DDS_DataRepresentationId_t id =
            *DDS_DataRepresentationIdSeq_get_reference(const_cast<DDS_DataRepresentationIdSeq *>(&qos.representation.value), i);
        xcdr = xcdr || id == DDS_XCDR_DATA_REPRESENTATION;
        xcdr2 = xcdr2 || id == DDS_XCDR2_DATA_REPRESENTATION;
    }
    return xcdr && xcdr2 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Every failed step of stream reader creation reports this one text to the engine. The specific
// cause is in the log by then.
void createError(QEL_RoutingServiceEnvironment *env)
{
    QEL_RoutingServiceEnvironment_set_error(env, "create built-in StreamReader error");
}

// Re-inserts everything a builtin endpoint reader holds into cache reader `index`; taken, since
// nothing else reads that builtin reader.
void feedCacheReader(VOZUVIDdsBuiltin *self, int index, DDS_DataReader *reader)
{
    // Null samples and an empty info sequence let the take lend its own buffers, which is why the
    // loan is returned at the end.
    void **samples = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    // The masks accept any state, so disposed and unregistered endpoints are passed on as well as
    // live ones.
    const DDS_ReturnCode_t rc = DDS_DataReader_take_untypedI(reader, &samples, &infos, DDS_LENGTH_UNLIMITED,
                                                             DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
    // An empty builtin reader is a normal outcome, for instance when a listener call has already
    // taken the samples. No loan is outstanding here.
    if (rc == DDS_RETCODE_NO_DATA) {
        return;
    }
    if (rc != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "read");
        return;
    }
    for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
        // Samples without valid data go along too; the add function looks at the info before it
        // uses the sample pointer.
        VOZUVIDdsBuiltin_addSampleToCacheReader(self, index, samples[i], DDS_SampleInfoSeq_get_reference(&infos, i));
    }
    // The sample pointers belong to the loan, so it goes back only after the last sample has been
    // added.
    DDS_DataReader_return_loan_untypedI(reader, samples, &infos);
}

// The listener data carries only the builtin object, so the slot number has to be fixed by the
// callback: 1 here, 2 in the subscription counterpart.
void onPublicationFeed(void *listenerData, DDS_DataReader *reader)
{
    feedCacheReader(static_cast<VOZUVIDdsBuiltin *>(listenerData), 1, reader);
}

void onSubscriptionFeed(void *listenerData, DDS_DataReader *reader)
{
    feedCacheReader(static_cast<VOZUVIDdsBuiltin *>(listenerData), 2, reader);
}

} // namespace

int VOZUVIDdsBuiltin_indexOfTopic(const char *topicName)
{
    // The null test sits in the loop condition, so a null name falls through to -1 without
    // reaching strcmp. The match is exact and case-sensitive: "DCPSPublication" gives 1,
    // "dcpspublication" gives -1.
    for (int i = 0; topicName != nullptr && i < 3; i++) {
        if (std::strcmp(topicName, VOZUVIDdsBuiltin_g_TOPIC_NAMES[i]) == 0) {
            return i;
        }
    }
    return -1;
}

DDS_DataReader *VOZUVIDdsBuiltin_lookUpDataReader(VOZUVIDdsBuiltin *self, const char *topicName)
{
    DDS_Subscriber *subscriber = DDS_DomainParticipant_get_builtin_subscriber(self->participant);
    if (subscriber == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_GET_FAILURE_s, "built-in subscriber");
        return nullptr;
    }
    // This only looks up a reader the participant already has. The caller gets a borrowed pointer
    // and must not delete it.
    DDS_DataReader *reader = DDS_Subscriber_lookup_datareader(subscriber, topicName);
    if (reader == nullptr) {
        VOZUVIDdsLog_error(&VOZUVI_LOG_DDS_ENTITY_NOT_FOUND_ss, "reader for built-in topic",
                           topicName != nullptr ? topicName : "");
    }
    return reader;
}

// Can be called repeatedly: a filled slot returns true at once. Otherwise the QoS is prepared, the
// isolated reader created and given its writer queue, and the slot filled last. Each failure
// releases what was made so far and leaves the slot null, so a later call can try again.
DDS_Boolean VOZUVIDdsBuiltin_assertCacheReader(VOZUVIDdsBuiltin *self, int index)
{
    if (index < 0 || index > 2) {
        return DDS_BOOLEAN_FALSE;
    }
    // Held from the test of the slot to its assignment, so two routes asking for the same topic
    // cannot both create a reader for it.
    EntityLock lock(self->participant);
    if (!lock.locked()) {
        return DDS_BOOLEAN_FALSE;
    }
    if (self->cacheReaders[index] != nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    DDS_Subscriber *subscriber = DDS_DomainParticipant_get_builtin_subscriber(self->participant);
    if (subscriber == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_GET_FAILURE_s, "built-in local topic");
        return DDS_BOOLEAN_FALSE;
    }
    // From here on each way out has to finalize this QoS, since the default values and the added
    // properties allocate memory in it.
    DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
    if (DDS_DomainParticipant_get_default_builtin_datareader_qosI(self->participant, &qos) != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_GET_FAILURE_s, "built-in DataReader QoS");
        DDS_DataReaderQos_finalize(&qos);
        return DDS_BOOLEAN_FALSE;
    }
    // The last argument says not to propagate the property, so it configures this local reader
    // without being announced to other participants.
    if (DDS_PropertyQosPolicyHelper_add_property(&qos.property, DDS_DATA_READER_IS_ISOLATED_PROPERTY, "true",
                                                 DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_ADD_FAILURE_s, "isolated reader property");
        DDS_DataReaderQos_finalize(&qos);
        return DDS_BOOLEAN_FALSE;
    }
    if (DDS_PropertyQosPolicyHelper_add_property(&qos.property, "dds.builtin.discovery.is_simple_plugin", "true",
                                                 DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_ADD_FAILURE_s, "built-in plug-in default mode property");
        DDS_DataReaderQos_finalize(&qos);
        return DDS_BOOLEAN_FALSE;
    }
    // Checked before the reader exists, so that refusing the configuration leaves only the QoS to
    // clean up.
    if (hasBothRepresentations(qos)) {
        VOZUVIDdsLog_error(&QEL_LOG_ANY_s,
                           "VOZUVIDdsBuiltinReader Data Representation XCDR and XCDR2 is not supported. To route data from "
                           "both XCDR and XCDR2 DataWriters, please create two different routes.\n");
        DDS_DataReaderQos_finalize(&qos);
        return DDS_BOOLEAN_FALSE;
    }
    // Created without a listener; the simple stream reader built on it later brings its own.
    DDS_DataReader *reader = DDS_Subscriber_create_builtin_isolated_datareaderI(
        subscriber, VOZUVIDdsBuiltin_g_TOPIC_NAMES[index], &qos, nullptr, DDS_STATUS_MASK_NONE);
    // Finalized before the result is tested, so success and failure share the one call.
    DDS_DataReaderQos_finalize(&qos);
    if (reader == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_CREATION_FAILURE_s, "cache reader");
        return DDS_BOOLEAN_FALSE;
    }
    const DDS_GUID_t guid = queueGuidOf(index);
    DDS_DataWriterQos writerQos = DDS_DataWriterQos_INITIALIZER;
    DDS_DataWriterQos_initialize(&writerQos);
    // The queue must exist before the first sample arrives, because samples are inserted by naming
    // this GUID.
    const DDS_ReturnCode_t rc = DDS_DataReader_assert_remote_writer_queue(reader, &guid, &writerQos);
    DDS_DataWriterQos_finalize(&writerQos);
    if (rc != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_CREATION_FAILURE_s, "remote writer queue");
        // A reader without a queue could not be fed, so it is removed again and not kept half
        // made.
        DDS_Subscriber_delete_datareader(subscriber, reader);
        return DDS_BOOLEAN_FALSE;
    }
    // Assigned last: a non-null slot tells the add function that both the reader and its queue are
    // there.
    self->cacheReaders[index] = reader;
    return DDS_BOOLEAN_TRUE;
}

// An index out of range or an empty slot counts as success, which lets finalisation call this for
// each slot without checking first.
DDS_Boolean VOZUVIDdsBuiltin_deleteCacheReader(VOZUVIDdsBuiltin *self, int index)
{
    EntityLock lock(self->participant);
    DDS_DataReader *reader = index >= 0 && index <= 2 ? self->cacheReaders[index] : nullptr;
    if (reader == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    const DDS_GUID_t guid = queueGuidOf(index);
    // The queue belongs to the reader and is named through it, so it has to go while the reader
    // still exists.
    if (DDS_DataReader_delete_remote_writer_queue(reader, &guid) != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_DESTRUCTION_FAILURE_s, "remote writer queue");
        return DDS_BOOLEAN_FALSE;
    }
    if (DDS_Subscriber_delete_datareader(DDS_DomainParticipant_get_builtin_subscriber(self->participant), reader) !=
        DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_DESTRUCTION_FAILURE_s, "built-in cache reader");
        return DDS_BOOLEAN_FALSE;
    }
    // Emptied only once the reader is gone, so a failed deletion does not lose the pointer to it.
    self->cacheReaders[index] = nullptr;
    return DDS_BOOLEAN_TRUE;
}

// Turns the received sample's info into one of three queue operations: data for a live instance, a
// dispose, or an unregister. The engine's reader of the topic thereby sees an endpoint or
// participant come and go as the original builtin reader did.
void VOZUVIDdsBuiltin_addSampleToCacheReader(VOZUVIDdsBuiltin *self, int index, const void *sample, const DDS_SampleInfo *info)
{
    // The participant is tested before the lock is taken, because the lock is the participant's
    // own.
    if (index < 0 || index > 2 || info == nullptr || self->participant == nullptr) {
        return;
    }
    EntityLock lock(self->participant);
    if (!lock.locked()) {
        return;
    }
    // With enable_builtin_stream_readers the cache readers exist from the connection's enabling
    // on; otherwise only while a builtin stream reader of the topic exists. Without one the
    // sample is not kept.
    if (self->cacheReaders[index] == nullptr) {
        return;
    }
    DDS_DataReader *reader = self->cacheReaders[index];
    const DDS_GUID_t guid = queueGuidOf(index);
    DDS_WriteParams_t params = DDS_WRITEPARAMS_DEFAULT;
    // The parameters are derived from the received info, so that the inserted sample describes the
    // original one instead of carrying plain defaults.
    DDS_WriteParams_from_sample_info(&params, info);
    // Starts as an error so that a combination none of the branches handles, such as a live
    // instance without valid data, ends up in the log.
    DDS_ReturnCode_t rc = DDS_RETCODE_ERROR;
    if (info->valid_data && sample != nullptr && info->instance_state == DDS_ALIVE_INSTANCE_STATE) {
        rc = DDS_DataReader_add_sample_to_remote_writer_queue_untypedI(reader, &guid, sample, &params);
    } else if (info->instance_state == DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE) {
        // A dispose can come with no valid data. Null is then passed instead of the sample, and
        // the parameters alone have to describe the instance.
        rc = DDS_DataReader_add_dispose_to_remote_writer_queue_untypedI(reader, &guid, info->valid_data ? sample : nullptr,
                                                                       &params);
    } else if (info->instance_state == DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE) {
        rc = DDS_DataReader_add_unregister_to_remote_writer_queue_untypedI(reader, &guid, info->valid_data ? sample : nullptr,
                                                                          &params);
    }
    if (rc != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "add sample");
    }
}

QEL_RoutingServiceStreamReaderExt *VOZUVIDdsBuiltin_createStreamReader(VOZUVIDdsConnection *connection, const char *topicName,
                                                                       const QEL_RoutingServiceStreamReaderListenerExt *listener,
                                                                       QEL_RoutingServiceEnvironment *env)
{
    VOZUVIDdsBuiltin *self = &connection->builtin;
    const int index = VOZUVIDdsBuiltin_indexOfTopic(topicName);
    if (index < 0) {
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "create built-in StreamReader error");
        createError(env);
        return nullptr;
    }
    // Declared outside the block because the feed and the first notification need it after the
    // lock has been released.
    VOZUVIDdsSimpleStreamReader *reader = nullptr;
    {
        // The block ends the lock before the endpoint feed is asserted, since that call must be
        // made without it.
        EntityLock lock(self->participant);
        if (!lock.locked()) {
            createError(env);
            return nullptr;
        }
        // A second reader would share the same cache reader and its single listener, so the
        // request is refused.
        if (self->streamReaders[index] != nullptr) {
            VOZUVIDdsLog_error(&QEL_LOG_ANY_ss, "already created: StreamReader for built-in topic=", topicName);
            createError(env);
            return nullptr;
        }
        if (!VOZUVIDdsBuiltin_assertCacheReader(self, index)) {
            VOZUVIDdsLog_error(&QEL_LOG_ASSERT_FAILURE_s, "built-in cache reader");
            createError(env);
            return nullptr;
        }
        reader = VOZUVIDdsSimpleStreamReader_newWithListner(self->cacheReaders[index], topicName, listener);
        if (reader == nullptr) {
            VOZUVIDdsLog_error(&QEL_LOG_CREATION_FAILURE_s, "built-in StreamReader");
            // Unless the connection keeps its cache readers, this one was made for the stream
            // reader that has just failed and goes with it.
            if (!self->enabled) {
                VOZUVIDdsBuiltin_deleteCacheReader(self, index);
            }
            createError(env);
            return nullptr;
        }
        reader->listOwner = self;
        self->streamReaders[index] = reader;
    }
    // Without stream discovery the cache reader is fed by a listener of its own: a reader that
    // could never receive anything is not handed out as if it worked.
    if (!VOZUVIDdsBuiltin_assertEndpointFeed(self, index)) {
        VOZUVIDdsLog_error(&QEL_LOG_ASSERT_FAILURE_s, "built-in cache reader feed");
        // By now the reader is in its slot, so the normal deletion path undoes the slot entry, the
        // listener and, where due, the cache reader.
        VOZUVIDdsBuiltin_deleteStreamReader(self, &reader->table);
        createError(env);
        return nullptr;
    }
    // The cache reader may hold samples from before this stream reader (with
    // enable_builtin_stream_readers it keeps every participant and endpoint discovered since the
    // connection was enabled): they raised data-available before the engine's listener was
    // installed, and would wait for the next discovery event. The engine is told at once.
    if (listener != nullptr && listener->on_data_available != nullptr) {
        listener->on_data_available(&reader->table, listener->listener_data);
    }
    return &reader->table;
}

DDS_Boolean VOZUVIDdsBuiltin_deleteStreamReader(VOZUVIDdsBuiltin *self, QEL_RoutingServiceStreamReaderExt *streamReader)
{
    if (streamReader == nullptr || self->participant == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    EntityLock lock(self->participant);
    // Stream readers are recognised by the address of the table embedded in them, which is the
    // pointer the engine was given. The service-request reader is tried first and has no cache
    // reader to delete.
    if (self->serviceRequestReader != nullptr && &self->serviceRequestReader->table == streamReader) {
        VOZUVIDdsSimpleStreamReader_delete(self->serviceRequestReader);
        self->serviceRequestReader = nullptr;
        return DDS_BOOLEAN_TRUE;
    }
    for (int index = 0; index < 3; index++) {
        VOZUVIDdsSimpleStreamReader *reader = self->streamReaders[index];
        if (reader == nullptr || &reader->table != streamReader) {
            continue;
        }
        // Emptied first, so lookups and the next creation for this topic find a free slot.
        self->streamReaders[index] = nullptr;
        VOZUVIDdsSimpleStreamReader_delete(reader); // takes its listener off the cache reader
        // With enable_builtin_stream_readers the cache reader lives as long as the connection.
        if (!self->enabled && !VOZUVIDdsBuiltin_deleteCacheReader(self, index)) {
            VOZUVIDdsLog_error(&QEL_LOG_DESTRUCTION_FAILURE_s, "built-in StreamReader");
        }
        // A cache reader that could not be deleted is logged only: the table was one of ours and
        // its stream reader is gone, so the connection must not try it elsewhere.
        return DDS_BOOLEAN_TRUE;
    }
    return DDS_BOOLEAN_FALSE;
}

QEL_RoutingServiceStreamReaderExt *VOZUVIDdsBuiltin_lookUpStreamReader(VOZUVIDdsBuiltin *self, const char *topicName)
{
    if (topicName == nullptr || self->participant == nullptr) {
        return nullptr;
    }
    EntityLock lock(self->participant);
    const int index = VOZUVIDdsBuiltin_indexOfTopic(topicName);
    if (index >= 0) {
        // A builtin topic name settles the answer here. With an empty slot the result is null and
        // the service-request reader is not considered.
        return self->streamReaders[index] != nullptr ? &self->streamReaders[index]->table : nullptr;
    }
    // The service-request reader, by the name of its DataReader's topic or by the name the
    // engine's routing processor asks for.
    if (self->serviceRequestReader != nullptr) {
        DDS_TopicDescription *topic = DDS_DataReader_get_topicdescription(self->serviceRequestReader->reader);
        const char *name = topic != nullptr ? DDS_TopicDescription_get_name(topic) : nullptr;
        // The topic's name may be null if there is no topic description, so it is tested before
        // the comparison. The fixed name matches whatever the topic is really called.
        if ((name != nullptr && std::strcmp(name, topicName) == 0) ||
            std::strcmp(topicName, VOZUVI_DDS_SERVICE_REQUEST_TOPIC_NAME) == 0) {
            return &self->serviceRequestReader->table;
        }
    }
    return nullptr;
}

DDS_Boolean VOZUVIDdsBuiltin_findDataReader(const VOZUVIDdsBuiltin *self, const QEL_RoutingServiceStreamReaderExt *streamReader,
                                            DDS_DataReader **reader)
{
    if (self->participant == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    EntityLock lock(self->participant);
    // On a match *reader receives a borrowed DataReader. When the result is false *reader is left
    // as it was, so the caller must look at the result first.
    for (const VOZUVIDdsSimpleStreamReader *builtin : self->streamReaders) {
        if (builtin != nullptr && &builtin->table == streamReader) {
            *reader = builtin->reader;
            return DDS_BOOLEAN_TRUE;
        }
    }
    if (self->serviceRequestReader != nullptr && &self->serviceRequestReader->table == streamReader) {
        *reader = self->serviceRequestReader->reader;
        return DDS_BOOLEAN_TRUE;
    }
    return DDS_BOOLEAN_FALSE;
}

void VOZUVIDdsBuiltin_finalizeStreamReaders(VOZUVIDdsBuiltin *self)
{
    if (self->participant == nullptr) {
        return;
    }
    EntityLock lock(self->participant);
    if (self->serviceRequestReader != nullptr) {
        VOZUVIDdsSimpleStreamReader_delete(self->serviceRequestReader); // takes its listener off the reader
        self->serviceRequestReader = nullptr;
    }
    // Each stream reader goes before the cache reader it is attached to. The cache reader is
    // deleted whether or not a stream reader existed, and regardless of the enabled flag that
    // keeps it during the connection's life.
    for (int index = 0; index < 3; index++) {
        if (self->streamReaders[index] != nullptr) {
            VOZUVIDdsSimpleStreamReader_delete(self->streamReaders[index]);
            self->streamReaders[index] = nullptr;
        }
        VOZUVIDdsBuiltin_deleteCacheReader(self, index);
    }
}

DDS_Boolean VOZUVIDdsBuiltin_assertEndpointFeed(VOZUVIDdsBuiltin *self, int index)
{
    // Returning true here means that nothing is needed, not that a feed exists. Slot 0 has no feed
    // of this kind.
    if (!self->feedsEndpoints || (index != 1 && index != 2) || self->participant == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    DDS_DataReader *reader = nullptr;
    {
        EntityLock lock(self->participant);
        if (!lock.locked()) {
            return DDS_BOOLEAN_FALSE;
        }
        // A non-null entry means that a feed is installed or is just being installed by another
        // call.
        if (self->endpointFeeds[index] != nullptr) {
            return DDS_BOOLEAN_TRUE;
        }
        reader = VOZUVIDdsBuiltin_lookUpDataReader(self, VOZUVIDdsBuiltin_g_TOPIC_NAMES[index]);
        if (reader == nullptr) {
            return DDS_BOOLEAN_FALSE;
        }
        // The entry is claimed under the lock, before the listener is set, so a concurrent call
        // sees it and does not install a second time.
        self->endpointFeeds[index] = reader;
    }
    // The listener is installed outside the entity lock, which the listener itself takes.
    DDS_DataReaderListener listener = DDS_DataReaderListener_INITIALIZER;
    listener.as_listener.listener_data = self;
    listener.on_data_available = index == 1 ? onPublicationFeed : onSubscriptionFeed;
    if (DDS_DataReader_set_listener(reader, &listener, DDS_DATA_AVAILABLE_STATUS) != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_SET_FAILURE_s, "set listener in endpoint built-in reader");
        // The claim is given back, so that a later call can try again and removal does not touch a
        // reader without a feed.
        EntityLock lock(self->participant);
        self->endpointFeeds[index] = nullptr;
        return DDS_BOOLEAN_FALSE;
    }
    // Endpoints the builtin reader received before the listener was there raised no callback.
    feedCacheReader(self, index, reader);
    return DDS_BOOLEAN_TRUE;
}

void VOZUVIDdsBuiltin_removeEndpointFeeds(VOZUVIDdsBuiltin *self)
{
    // Starts at 1 because slot 0 never gets a feed. Setting a null listener with an empty mask
    // detaches the callback, whose data pointer is the builtin object itself.
    for (int index = 1; index < 3; index++) {
        if (self->endpointFeeds[index] != nullptr) {
            DDS_DataReader_set_listener(self->endpointFeeds[index], nullptr, DDS_STATUS_MASK_NONE);
            self->endpointFeeds[index] = nullptr;
        }
    }
}
