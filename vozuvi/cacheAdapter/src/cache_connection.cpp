// Cache connections: the stores of their streams (one isolated DataReader per stream name, fed
// through a remote-writer queue), the stream writers that add to them and the stream readers
// (simple stream readers of the shared DataReader) that the store notifies.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "cache_adapter_internal.h"

namespace {

// Puts a message of this file into the engine's environment object. The text goes in as an
// argument of "%s" and not as the format, so a percent sign in it is printed as it stands. Callers
// log through VOZUVICacheLog_error as well, because the environment and the log are separate
// outputs.
void setError(QEL_RoutingServiceEnvironment *env, DDS_Long nativeCode, const char *text)
{
    QEL_RoutingServiceEnvironment_set_error_w_params(env, DDS_BOOLEAN_FALSE, 1, nativeCode, "%s", text);
}

// ---- DataReader listener of a stream's store -------------------------------------------------------

void onDataAvailable(void *data, DDS_DataReader *)
{
    // The listener data is the VOZUVICacheReader that cacheReaderInitialize installed, and its
    // portInfo leads to the stream readers to notify. The sample itself is not touched here: each
    // attached reader is only told that there is something to read.
    auto *cacheReader = static_cast<VOZUVICacheReader *>(data);
    VOZUVICacheStreamPortInfo *port = cacheReader != nullptr ? cacheReader->portInfo : nullptr;
    if (port == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(port->notificationMutex);
    // The range-for stands on a map entry while the listener runs, and the mutex is recursive, so
    // the same thread could enter deleteStreamReader from inside the callback. Erasing the current
    // entry would invalidate the iterator, so a listener must not delete the stream reader it is
    // being called for.
    for (auto &entry : port->notificationList) {
        VOZUVICacheStreamReader *reader = entry.second;
        if (reader->listener.on_data_available != nullptr) {
            reader->listener.on_data_available(&reader->base.table, reader->listener.listener_data);
        }
    }
}

// Serves the "%s" of the trace callbacks, so it gives a string even when there is no listener data
// or port. The pointer belongs to the port and is valid only as long as the store exists.
const char *uniqueNameOf(void *data)
{
    auto *cacheReader = static_cast<VOZUVICacheReader *>(data);
    return cacheReader != nullptr && cacheReader->portInfo != nullptr ? cacheReader->portInfo->uniqueStreamName : "";
}

// This and the other status callbacks only write traces. They are reached only when
// assertStreamPort picked DDS_STATUS_MASK_ALL; with the data-only mask the DataReader does not
// report these statuses. A long stream name is cut by snprintf at the 256 bytes of the buffer,
// which can also drop the counts behind it.
void onRequestedDeadlineMissed(void *data, DDS_DataReader *, const DDS_RequestedDeadlineMissedStatus *s)
{
    char text[256];
    snprintf(text, sizeof text, "%s:[%s] %d (total %d)\n", __func__, uniqueNameOf(data), (int)s->total_count_change,
             (int)s->total_count);
    VOZUVICacheLog_trace(&QEL_LOG_ANY_s, text);
}

void onRequestedIncompatibleQos(void *data, DDS_DataReader *, const DDS_RequestedIncompatibleQosStatus *s)
{
    char text[256];
    snprintf(text, sizeof text, "%s:[%s] lastPolicyId=%d\n", __func__, uniqueNameOf(data), (int)s->last_policy_id);
    VOZUVICacheLog_trace(&QEL_LOG_ANY_s, text);
}

void onSampleRejected(void *data, DDS_DataReader *, const DDS_SampleRejectedStatus *s)
{
    char text[256];
    snprintf(text, sizeof text, "%s:[%s] %d (total %d)\n", __func__, uniqueNameOf(data), (int)s->total_count_change,
             (int)s->total_count);
    VOZUVICacheLog_trace(&QEL_LOG_ANY_s, text);
}

void onLivelinessChanged(void *data, DDS_DataReader *, const DDS_LivelinessChangedStatus *s)
{
    char text[256];
    snprintf(text, sizeof text, "%s:[%s] aliveCount %d; notAliveCount %d\n", __func__, uniqueNameOf(data),
             (int)s->alive_count, (int)s->not_alive_count);
    VOZUVICacheLog_trace(&QEL_LOG_ANY_s, text);
}

// Deliberately does nothing: it fills the slot of the listener for the case where
// DDS_STATUS_MASK_ALL enables this status too.
void onSubscriptionMatched(void *, DDS_DataReader *, const DDS_SubscriptionMatchedStatus *) {}

void onSampleLost(void *data, DDS_DataReader *, const DDS_SampleLostStatus *s)
{
    char text[256];
    snprintf(text, sizeof text, "%s:[%s] %d (total %d)\n", __func__, uniqueNameOf(data), (int)s->total_count_change,
             (int)s->total_count);
    VOZUVICacheLog_trace(&QEL_LOG_ANY_s, text);
}

// ---- Cache reader (the store's DataReader and its queue) ------------------------------------------

DDS_Boolean cacheReaderFinalize(VOZUVICacheReader *self)
{
    // A null reader means there is nothing to undo, which makes the function repeatable: after a
    // failed cacheReaderInitialize it may run there and again from portInfoDelete.
    if (self->reader != nullptr) {
        // The queue hangs on the DataReader and is named by the virtual writer's GUID, so it has
        // to go while the reader still exists. A failure here is only logged and the teardown goes
        // on.
        if (DDS_DataReader_delete_remote_writer_queue(self->reader, &self->virtualWriterGuid) != DDS_RETCODE_OK) {
            VOZUVICacheLog_error(&QEL_LOG_DESTRUCTION_FAILURE_s, "remote writer queue");
        }
        // The listener data is this object, which portInfoDelete frees right afterwards. Taking
        // the listener off first keeps a late callback from using it.
        DDS_DataReader_set_listener(self->reader, nullptr, DDS_STATUS_MASK_NONE);
        if (DDS_Subscriber_delete_datareader(self->subscriber, self->reader) != DDS_RETCODE_OK) {
            VOZUVICacheLog_error(&QEL_LOG_DESTRUCTION_FAILURE_s, "data reader");
            return DDS_BOOLEAN_FALSE;
        }
        self->reader = nullptr;
    }
    return DDS_BOOLEAN_TRUE;
}

// The store's DataReader: an isolated reader of `topic`, or of the builtin topic `recordTopic`.
DDS_Boolean cacheReaderInitialize(VOZUVICacheReader *self, DDS_DomainParticipant *participant, DDS_TopicDescription *topic,
                                  const char *recordTopic, const DDS_DataReaderQos *qos, DDS_StatusMask mask,
                                  VOZUVICacheStreamPortInfo *port)
{
    // A second initialization would overwrite the pointer to the existing DataReader, and nothing
    // could delete that reader any more.
    if (self->reader != nullptr) {
        VOZUVICacheLog_error(&QEL_LOG_ALREADY_INITIALIZED_s, "VOZUVICacheReader");
        return DDS_BOOLEAN_FALSE;
    }
    // Set before the DataReader is created, because the listener is installed at creation and a
    // callback finds its port and stream name through this field.
    self->portInfo = port;
    // Builtin-topic readers belong to the participant's builtin subscriber, all others to the
    // implicit one. The choice is stored because cacheReaderFinalize must delete the reader
    // through the same subscriber that made it.
    self->subscriber = recordTopic != nullptr ? DDS_DomainParticipant_get_builtin_subscriber(participant)
                                              : DDS_DomainParticipant_get_implicit_subscriber(participant);
    DDS_DataReaderListener listener = DDS_DataReaderListener_INITIALIZER;
    listener.as_listener.listener_data = self;
    listener.on_requested_deadline_missed = onRequestedDeadlineMissed;
    listener.on_requested_incompatible_qos = onRequestedIncompatibleQos;
    listener.on_sample_rejected = onSampleRejected;
    listener.on_liveliness_changed = onLivelinessChanged;
    listener.on_data_available = onDataAvailable;
    listener.on_subscription_matched = onSubscriptionMatched;
    listener.on_sample_lost = onSampleLost;
    // A missing subscriber is folded into the null-reader case, so both failures leave through the
    // one error path below.
    if (self->subscriber == nullptr) {
        self->reader = nullptr;
    } else if (recordTopic != nullptr) {
        self->reader = DDS_Subscriber_create_builtin_isolated_datareaderI(self->subscriber, recordTopic, qos, &listener, mask);
    } else {
        self->reader = DDS_Subscriber_create_datareader(self->subscriber, topic, qos, &listener, mask);
    }
    if (self->reader == nullptr) {
        VOZUVICacheLog_error(&QEL_LOG_CREATION_FAILURE_s, "dds data reader");
        return DDS_BOOLEAN_FALSE;
    }
    // Octets 0 to 14 are zero and octet 15 carries the constant. Every store uses this same GUID;
    // that causes no clash, since each queue is asserted on a different DataReader. writerWrite
    // and cacheReaderFinalize must pass exactly this value to reach the queue.
    std::memset(&self->virtualWriterGuid, 0, sizeof self->virtualWriterGuid);
    self->virtualWriterGuid.value[15] = VOZUVI_CACHE_VIRTUAL_WRITER_GUID_LAST_OCTET;
    DDS_DataWriterQos writerQos = DDS_DataWriterQos_INITIALIZER;
    DDS_DataWriterQos_initialize(&writerQos);
    writerQos.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS; // the store keeps what it gets
    const DDS_ReturnCode_t rc = DDS_DataReader_assert_remote_writer_queue(self->reader, &self->virtualWriterGuid, &writerQos);
    DDS_DataWriterQos_finalize(&writerQos);
    if (rc != DDS_RETCODE_OK) {
        VOZUVICacheLog_error(&QEL_LOG_CREATION_FAILURE_s, "remote writer queue");
        // The DataReader already exists at this point, so it is taken down here. When that works
        // the reader pointer is null again and the caller's portInfoDelete finds nothing left to
        // delete.
        cacheReaderFinalize(self);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Frees a store whatever its reference count, and also one that was only partly built. The caller
// must have removed it from portInfos, or never have added it. recordTopic is not freed, because
// the port only borrows that pointer.
void portInfoDelete(VOZUVICacheStreamPortInfo *self)
{
    if (self == nullptr) {
        return;
    }
    // The DataReader goes before the name and the port, since its callbacks read both:
    // onDataAvailable takes the port's mutex and uniqueNameOf returns the port's string.
    if (self->cacheReader != nullptr) {
        cacheReaderFinalize(self->cacheReader);
        delete self->cacheReader;
    }
    DDS_String_free(self->uniqueStreamName);
    delete self;
}

// Fills the QoS of a store's DataReader. After a false return some fields may already be set, so
// the caller finalizes the QoS on failure just as on success.
DDS_Boolean buildReaderQos(DDS_DataReaderQos *qos, DDS_Long depth)
{
    if (DDS_DataReaderQos_initialize(qos) != DDS_RETCODE_OK) {
        VOZUVICacheLog_error(&QEL_LOG_INIT_FAILURE_s, "DataReader QoS");
        return DDS_BOOLEAN_FALSE;
    }
    // The same durability kind that cacheReaderInitialize gives the virtual writer. Under the DDS
    // rules a reader does not match a writer that offers less durability than it requests, so the
    // two have to be changed together.
    qos->durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
    // The unlimited value is not a depth but selects keep-all. Any other value has passed
    // readHistoryDepth and is positive: 5 gives KEEP_LAST with depth 5, which DDS applies to each
    // instance and not to the stream as a whole.
    if (depth == DDS_LENGTH_UNLIMITED) {
        qos->history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    } else {
        qos->history.kind = DDS_KEEP_LAST_HISTORY_QOS;
        qos->history.depth = depth;
    }
    if (DDS_PropertyQosPolicyHelper_add_property(&qos->property, DDS_DATA_READER_IS_ISOLATED_PROPERTY, "true",
                                                 DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK) {
        VOZUVICacheLog_error(&QEL_LOG_ADD_FAILURE_s, "isolated reader property");
        return DDS_BOOLEAN_FALSE;
    }
    if (DDS_PropertyQosPolicyHelper_assert_property(&qos->property,
                                                    "dds.data_reader.history.memory_manager.fast_pool.pool_buffer_max_size",
                                                    "65536", DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK) {
        VOZUVICacheLog_error(&QEL_LOG_ASSERT_FAILURE_s, "memory manager fast pool buffer max size");
        return DDS_BOOLEAN_FALSE;
    }
    // Collects over the whole list which of the two representations the reader would accept. One
    // of them alone, or neither, passes; a list holding both is refused, whatever their order.
    bool xcdr = false, xcdr2 = false;
    for (DDS_Long i = 0; i < DDS_DataRepresentationIdSeq_get_length(&qos->representation.value); i++) {
        const DDS_DataRepresentationId_t id = *DDS_DataRepresentationIdSeq_get_reference(&qos->representation.value, i);
        xcdr = xcdr || id == DDS_XCDR_DATA_REPRESENTATION;
        xcdr2 = xcdr2 || id == DDS_XCDR2_DATA_REPRESENTATION;
    }
    if (xcdr && xcdr2) {
        VOZUVICacheLog_error(&QEL_LOG_ANY_s,
                             "VOZUVICacheReader Data Representation XCDR and XCDR2 is not supported. To route data from both "
                             "XCDR and XCDR2 DataWriters, please create two different routes.\n");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// "cache_history_depth": the last of the properties of that name counts. Only a whole decimal
// number that is positive, or -1 (keep all), makes a usable history.
DDS_Boolean readHistoryDepth(const QEL_RoutingServiceProperties *properties, DDS_Long *depth)
{
    *depth = DDS_LENGTH_UNLIMITED;
    const char *text = nullptr;
    for (DDS_Long i = 0; properties != nullptr && i < properties->count; i++) {
        const QEL_RoutingServiceNameValue &p = properties->properties[i];
        if (p.name != nullptr && std::strcmp(p.name, VOZUVI_CACHE_HISTORY_DEPTH_PROPERTY) == 0) {
            text = p.value != nullptr ? p.value : "";
        }
    }
    // Without the property the unlimited depth set above stays, and that counts as success. Only a
    // property that is present but unusable makes createConnection fail.
    if (text == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    // strtol reports a value out of range only through errno and never clears it, so it must be
    // zero before the call for the check below to mean anything.
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Blanks after the number are tolerated, so "10 " reads as 10, while "10abc" stops at the "a"
    // and is refused. Leading white space is already skipped by strtol.
    while (end != nullptr && (*end == ' ' || *end == '\t')) {
        end++;
    }
    const bool whole = end != text && end != nullptr && *end == '\0' && errno == 0;
    // The range check also catches what the syntax check lets through: for a text of one blank
    // strtol converts nothing, the loop above then moves end past the blank, and the value 0 is
    // refused here. So "0" and "-2" fail, "-1" and "1" pass. The upper limit matters where long is
    // wider than DDS_Long, as the cast below would otherwise cut the value.
    if (!whole || value > INT32_MAX || (value < 1 && value != DDS_LENGTH_UNLIMITED)) {
        VOZUVICacheLog_error(&QEL_LOG_GET_FAILURE_s, "cache history depth");
        return DDS_BOOLEAN_FALSE;
    }
    *depth = (DDS_Long)value;
    return DDS_BOOLEAN_TRUE;
}

// The user object of the connection table is the connection itself, as set by
// VOZUVICacheAdapter_createConnection.
VOZUVICacheConnection *connectionOf(void *userObject) { return static_cast<VOZUVICacheConnection *>(userObject); }

// Finds or creates the topic named like the stream. The type must be registered first, because DDS
// creates a topic only for a type name the participant knows. All connections of one adapter use
// the same participant, so equal stream names share a topic there, while their stores stay
// separate per connection.
DDS_TopicDescription *assertTopic(VOZUVICacheConnection *self, const QEL_RoutingServiceStreamInfo *info)
{
    DDS_Topic *topic = DDS_DomainParticipant_find_topicI(self->participant, info->stream_name);
    if (topic == nullptr) {
        topic = DDS_DomainParticipant_create_topic(self->participant, info->stream_name, info->type_info.type_name, nullptr,
                                                   nullptr, DDS_STATUS_MASK_NONE);
    }
    return topic != nullptr ? DDS_Topic_as_topicdescription(topic) : nullptr;
}

// The connection name followed by the stream name, without separator.
char *makeUniqueStreamName(const VOZUVICacheConnection *self, const char *streamName)
{
    // DDS_String_alloc reserves the terminator on top of the given length, which is why snprintf
    // may write length + 1 bytes. A name of 6 characters and a stream of 4 give length 10 and 11
    // bytes written. The missing separator is harmless to the lookup, since the prefix is the same
    // for every key in a connection's map.
    const size_t length = std::strlen(self->name) + std::strlen(streamName);
    char *out = DDS_String_alloc(length);
    if (out == nullptr) {
        VOZUVICacheLog_error(&QEL_LOG_ANY_FAILURE_s, "copy connection name into unique stream name");
        return nullptr;
    }
    std::snprintf(out, length + 1, "%s%s", self->name, streamName);
    return out;
}

// Only representation kind 0 is passed on as a DDS_TypeCode. For any other kind the pointer must
// not be cast, so registerType gets null and has just the type name to go by.
const DDS_TypeCode *typeCodeOf(const QEL_RoutingServiceStreamInfo *info)
{
    return info->type_info.type_representation_kind == 0
               ? static_cast<const DDS_TypeCode *>(info->type_info.type_representation)
               : nullptr;
}

// Finds or makes the stream's store and takes a reference on it (under the port mutex).
VOZUVICacheStreamPortInfo *attachStreamToPort(VOZUVICacheConnection *self, DDS_TopicDescription *topic,
                                              const char *recordTopic, const char *uniqueStreamName)
{
    std::lock_guard<std::mutex> guard(self->portMutex);
    DDS_Boolean existed = DDS_BOOLEAN_FALSE;
    VOZUVICacheStreamPortInfo *port =
        VOZUVICacheConnection_assertStreamPort(self, &existed, topic, recordTopic, uniqueStreamName);
    if (port == nullptr) {
        VOZUVICacheLog_error(&QEL_LOG_ASSERT_FAILURE_s, "stream port info");
        return nullptr;
    }
    // Counted under the same lock as the lookup. Otherwise another thread could drop the last
    // reference in between and delete the store that is about to be returned. A new store comes
    // back with a count of 0 and gets its first reference here.
    port->refCount++;
    return port;
}

// ---- Stream writer ------------------------------------------------------------------------------------

// Samples of pass-through inputs arrive serialized: they are decoded with the stream's type.
DDS_DynamicData *decodeSerialized(VOZUVICacheStreamWriter *self, const void *sample)
{
    // Null here means the sample is not in serialized form, which is no error: nothing is logged
    // and writerWrite passes the sample on as it came.
    const VESK_SerializedSample *serialized = VOZUVIDdsSample_getSerializedSample(sample);
    if (serialized == nullptr) {
        return nullptr;
    }
    // The caller owns the returned data and gives it back through the same type support, as
    // writerWrite does at the end of each round.
    DDS_DynamicData *data = DDS_DynamicDataTypeSupport_create_data(self->typeSupport);
    if (data == nullptr ||
        DDS_DynamicData_from_cdr_buffer(data, reinterpret_cast<const char *>(serialized->bytes), serialized->length) !=
            DDS_RETCODE_OK) {
        if (data != nullptr) {
            DDS_DynamicDataTypeSupport_delete_data(self->typeSupport, data);
        }
        VOZUVICacheLog_error(&QEL_LOG_ANY_FAILURE_s, "decode serialized sample");
        return nullptr;
    }
    return data;
}

// The write slot of the stream writer table. Each sample goes into the remote-writer queue of the
// store's DataReader, whose data-available callback then wakes the attached stream readers. One
// failed sample does not stop the batch; the error is put into env and the loop goes on.
int writerWrite(void *userObject, const QEL_RoutingServiceSample *samples, const QEL_RoutingServiceSampleInfo *infos, int count,
                QEL_RoutingServiceEnvironment *env)
{
    auto *self = static_cast<VOZUVICacheStreamWriter *>(userObject);
    if (self == nullptr || count < 1 || samples == nullptr) {
        return 0;
    }
    // The writer holds a reference on the store from createStreamWriter to deleteStreamWriter, so
    // the DataReader and the GUID stay valid during the call without a lock.
    DDS_DataReader *reader = self->cacheReader->reader;
    const DDS_GUID_t *guid = &self->cacheReader->virtualWriterGuid;
    int written = 0;
    for (int i = 0; i < count; i++) {
        // Started afresh for every sample, so that parameters taken from one sample's info do not
        // carry over to the next one that has none.
        DDS_WriteParams_t params = DDS_WRITEPARAMS_DEFAULT;
        const DDS_SampleInfo *info = infos != nullptr ? static_cast<const DDS_SampleInfo *>(infos[i]) : nullptr;
        if (info != nullptr) {
            DDS_WriteParams_from_sample_info(&params, info);
        }
        const void *sample = samples[i];
        // Record streams are left out because they have no type support to decode with. A null
        // sample is possible too, since an info without valid data may come with no sample at all.
        DDS_DynamicData *decoded = sample != nullptr && !self->records ? decodeSerialized(self, sample) : nullptr;
        if (decoded != nullptr) {
            sample = decoded;
        }
        // An info without valid data reports a change of the instance's state. Disposed becomes a
        // dispose in the queue and no-writers becomes an unregister; with any other state the
        // sample is skipped without an error. Without an info the sample is taken as plain data.
        if (info != nullptr && !info->valid_data) {
            if (info->instance_state == DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE) {
                if (DDS_DataReader_add_dispose_to_remote_writer_queue_untypedI(reader, guid, sample, &params) != DDS_RETCODE_OK) {
                    VOZUVICacheLog_error(&QEL_LOG_ADD_FAILURE_s, "dispose to remote writer queue");
                    setError(env, 0, "add dispose to remote writer queue");
                }
            } else if (info->instance_state == DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE) {
                if (DDS_DataReader_add_unregister_to_remote_writer_queue_untypedI(reader, guid, sample, &params) !=
                    DDS_RETCODE_OK) {
                    VOZUVICacheLog_error(&QEL_LOG_ADD_FAILURE_s, "unregister to remote writer queue");
                    setError(env, 0, "add unregister to remote writer queue");
                }
            }
        } else if (sample == nullptr ||
                   DDS_DataReader_add_sample_to_remote_writer_queue_untypedI(reader, guid, sample, &params) != DDS_RETCODE_OK) {
            VOZUVICacheLog_error(&QEL_LOG_ANY_FAILURE_s, "write");
            setError(env, 0, "write");
        } else {
            // Only data samples count. A batch of two data samples and one dispose, all accepted,
            // returns 2, so a result below count does not by itself mean an error.
            written++;
        }
        // Deleted only after the add call has returned, because sample points at this object while
        // it runs.
        if (decoded != nullptr) {
            DDS_DynamicDataTypeSupport_delete_data(self->typeSupport, decoded);
        }
    }
    return written;
}

// Takes a writer at any stage of createStreamWriter, whose strings may still be null. It does not
// touch the store's reference, so once attached, a writer has to be detached first. The type
// support stays, as it belongs to the adapter's type registry.
void writerFree(VOZUVICacheStreamWriter *self)
{
    DDS_String_free(self->uniqueStreamName);
    DDS_String_free(self->streamName);
    delete self;
}

// Requires that the base was initialized; createStreamReader therefore uses a plain delete when
// that very step fails. The reader must also be out of the notification list by now, or
// onDataAvailable would call into freed memory.
void readerFree(VOZUVICacheStreamReader *self)
{
    self->base.reader = nullptr; // the store's DataReader keeps its own listener
    VOZUVIDdsSimpleStreamReader_finalize(&self->base);
    DDS_String_free(self->uniqueStreamName);
    DDS_String_free(self->streamName);
    delete self;
}

} // namespace

// ---- Ports ------------------------------------------------------------------------------------------

VOZUVICacheStreamPortInfo *VOZUVICacheConnection_assertStreamPort(VOZUVICacheConnection *self, DDS_Boolean *existed,
                                                                  DDS_TopicDescription *topic, const char *recordTopic,
                                                                  const char *uniqueStreamName)
{
    auto it = self->portInfos.find(uniqueStreamName);
    if (it != self->portInfos.end()) {
        if (it->second == nullptr) {
            VOZUVICacheLog_error(&QEL_LOG_GET_FAILURE_s, "stream port info");
            return nullptr;
        }
        // Records of a builtin topic and dynamic data do not share a store.
        const char *kept = it->second->recordTopic;
        if ((kept == nullptr) != (recordTopic == nullptr) ||
            (kept != nullptr && std::strcmp(kept, recordTopic) != 0)) {
            VOZUVICacheLog_error(&QEL_LOG_ANY_ss,
                                 "the stream keeps other samples (builtin-topic records and dynamic data do not mix): ",
                                 uniqueStreamName);
            return nullptr;
        }
        *existed = DDS_BOOLEAN_TRUE;
        return it->second;
    }
    DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
    // The store's history is fixed here, with the depth its connection has at creation. Streams
    // that attach later get the existing DataReader and change nothing in it.
    if (!buildReaderQos(&qos, self->historyDepth)) {
        DDS_DataReaderQos_finalize(&qos);
        VOZUVICacheLog_error(&QEL_LOG_CREATION_FAILURE_s, "cache stream port info");
        return nullptr;
    }
    // Only errors logged: the store reports data only; otherwise every status, for the traces.
    const DDS_StatusMask mask =
        QELLogModule_isEnabled(&VOZUVILog_g_module, QEL_LOG_BIT_WARN | QEL_LOG_BIT_LOCAL | QEL_LOG_BIT_REMOTE | QEL_LOG_BIT_TRACE,
                               VOZUVI_SUBMODULE_MASK_CACHE_ADAPTER)
            ? DDS_STATUS_MASK_ALL
            : DDS_DATA_AVAILABLE_STATUS;
    auto *port = new (std::nothrow) VOZUVICacheStreamPortInfo;
    if (port == nullptr || (port->uniqueStreamName = DDS_String_dup(uniqueStreamName)) == nullptr) {
        delete port;
        DDS_DataReaderQos_finalize(&qos);
        VOZUVICacheLog_error(&QEL_LOG_CREATION_FAILURE_s, "cache stream port info");
        return nullptr;
    }
    // The pointer is kept without a copy, so the string has to outlive the store. Later lookups
    // compare its text and not its address.
    port->recordTopic = recordTopic;
    port->cacheReader = new (std::nothrow) VOZUVICacheReader;
    if (port->cacheReader == nullptr ||
        !cacheReaderInitialize(port->cacheReader, self->participant, topic, recordTopic, &qos, mask, port)) {
        DDS_DataReaderQos_finalize(&qos);
        VOZUVICacheLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVICacheStreamPortInfo object");
        VOZUVICacheLog_error(&QEL_LOG_CREATION_FAILURE_s, "cache reader");
        portInfoDelete(port);
        return nullptr;
    }
    DDS_DataReaderQos_finalize(&qos);
    // Making the map entry can throw when memory runs out. The store is complete by then,
    // DataReader included, so it is deleted here instead of being lost.
    try {
        self->portInfos.emplace(uniqueStreamName, port);
    } catch (...) {
        VOZUVICacheLog_error(&QEL_LOG_ADD_FAILURE_s, "stream port info");
        portInfoDelete(port);
        return nullptr;
    }
    *existed = DDS_BOOLEAN_FALSE;
    return port;
}

// Called by deleteStreamReader, deleteStreamWriter and the failure path of createStreamReader,
// once for each successful attachStreamToPort. An extra call would take away a reference that
// another stream still relies on.
DDS_Boolean VOZUVICacheConnection_detachStreamFromPort(VOZUVICacheConnection *self, const char *uniqueStreamName)
{
    VOZUVICacheStreamPortInfo *doomed = nullptr;
    {
        std::lock_guard<std::mutex> guard(self->portMutex);
        auto it = self->portInfos.find(uniqueStreamName);
        if (it == self->portInfos.end()) {
            VOZUVICacheLog_error(&QEL_LOG_GET_FAILURE_s, "cacheReader");
            return DDS_BOOLEAN_FALSE;
        }
        if (it->second == nullptr) {
            VOZUVICacheLog_error(&QEL_LOG_GET_FAILURE_s, "stream port info");
            return DDS_BOOLEAN_FALSE;
        }
        // With a reader and a writer attached the count is 2: the first detach leaves 1 and the
        // store stays, the second reaches 0 and goes on to remove it.
        if (--it->second->refCount > 0) {
            return DDS_BOOLEAN_TRUE;
        }
        // Erased under the lock but deleted after it is released. No other thread can find the
        // store from here on, and threads working on other streams need not wait until the
        // DataReader is gone. A stream attaching under the same name meanwhile gets a new, empty
        // store.
        doomed = it->second;
        self->portInfos.erase(it);
    }
    portInfoDelete(doomed); // the kept samples go with it
    return DDS_BOOLEAN_TRUE;
}

// Deletes the stores without looking at their reference counts. Stream readers and writers keep
// plain pointers into them, so the engine must have deleted all streams of the connection before
// this runs.
void VOZUVICacheConnection_finalize(VOZUVICacheConnection *self)
{
    std::lock_guard<std::mutex> guard(self->portMutex);
    for (auto &entry : self->portInfos) {
        portInfoDelete(entry.second);
    }
    self->portInfos.clear();
}

// ---- Connection slots ---------------------------------------------------------------------------------

static QEL_RoutingServiceStreamWriterExt *createStreamWriter(void *userObject, QEL_RoutingServiceSessionExt *session,
                                                             const QEL_RoutingServiceStreamInfo *info,
                                                             const QEL_RoutingServiceProperties *properties,
                                                             const QEL_RoutingServiceStreamWriterListenerExt *listener,
                                                             QEL_RoutingServiceEnvironment *env)
{
    (void)session;
    (void)properties;
    (void)listener;
    VOZUVICacheConnection *self = connectionOf(userObject);
    if (self == nullptr || info == nullptr || info->stream_name == nullptr) {
        VOZUVICacheLog_error(&QEL_LOG_BAD_PARAMETER_s, "stream info");
        setError(env, 0, "Writer creation error");
        return nullptr;
    }
    // A stream of builtin-topic records keeps them as they are: no type to register.
    const char *recordTopic = DDS_BuiltinTopicData_topic_of_record_typeI(info->type_info.type_name);
    VOZUVICacheTypeInfo *type = nullptr;
    if (recordTopic == nullptr) {
        type = VOZUVICacheAdapter_registerType(self->adapter, info->type_info.type_name, typeCodeOf(info));
        if (type == nullptr) {
            setError(env, 0, "Type registration error");
            return nullptr;
        }
    }
    // The members have default values, so writerFree can be called from here on, whichever of the
    // following steps fails.
    auto *writer = new (std::nothrow) VOZUVICacheStreamWriter;
    if (writer == nullptr) {
        VOZUVICacheLog_error(&QEL_LOG_CREATION_FAILURE_s, "VOZUVICacheStreamWriter object");
        setError(env, 0, "Writer creation error");
        return nullptr;
    }
    writer->adapter = self->adapter;
    writer->connection = self;
    // Borrowed from the adapter's registry and null for record streams. writerWrite checks the
    // records flag before it would need it.
    writer->typeSupport = type != nullptr ? type->typeSupport : nullptr;
    writer->records = recordTopic != nullptr;
    std::snprintf(writer->uniqueId, sizeof writer->uniqueId, "%p", static_cast<void *>(writer));
    writer->streamName = DDS_String_dup(info->stream_name);
    writer->uniqueStreamName = writer->streamName != nullptr ? makeUniqueStreamName(self, info->stream_name) : nullptr;
    if (writer->uniqueStreamName == nullptr) {
        VOZUVICacheLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVICacheStreamWriter object");
        setError(env, 0, "Writer creation error");
        writerFree(writer);
        return nullptr;
    }
    DDS_TopicDescription *topic = recordTopic == nullptr ? assertTopic(self, info) : nullptr;
    if (topic == nullptr && recordTopic == nullptr) {
        VOZUVICacheLog_error(&QEL_LOG_ANY_FAILURE_s, "create topic");
        setError(env, 1, "create topic");
        writerFree(writer);
        return nullptr;
    }
    // The last step that can fail, so no path after it has to give the reference back.
    VOZUVICacheStreamPortInfo *port = attachStreamToPort(self, topic, recordTopic, writer->uniqueStreamName);
    if (port == nullptr) {
        VOZUVICacheLog_error(&QEL_LOG_ANY_FAILURE_s, "attach stream writer to port");
        setError(env, 1, "attach stream writer to port");
        writerFree(writer);
        return nullptr;
    }
    // The store's cache reader is not replaced during its lifetime, so the pointer can be kept for
    // as long as the reference is held.
    writer->cacheReader = port->cacheReader;
    writer->table.write = writerWrite;
    writer->table.user_object = writer;
    return &writer->table;
}

static void deleteStreamWriter(void *userObject, QEL_RoutingServiceStreamWriterExt *table, QEL_RoutingServiceEnvironment *env)
{
    VOZUVICacheConnection *self = connectionOf(userObject);
    if (self == nullptr || table == nullptr) {
        return;
    }
    auto *writer = static_cast<VOZUVICacheStreamWriter *>(table->user_object);
    // Detaching may delete the store, so writer->cacheReader must not be used afterwards. The name
    // is still needed for the lookup, which is why the writer itself is freed last.
    if (!VOZUVICacheConnection_detachStreamFromPort(self, writer->uniqueStreamName)) {
        VOZUVICacheLog_error(&QEL_LOG_ANY_FAILURE_s, "detach stream from port");
        setError(env, 1, "detach stream from port");
        return;
    }
    writerFree(writer);
}

// The first property of that name wins, unlike the history depth, where the last one does. The
// result points into the properties and may be null, both when the property is missing and when it
// has no value.
static const char *resourceNameOf(const QEL_RoutingServiceProperties *properties)
{
    for (DDS_Long i = 0; properties != nullptr && i < properties->count; i++) {
        const QEL_RoutingServiceNameValue &p = properties->properties[i];
        if (p.name != nullptr && std::strcmp(p.name, "qel.routing_service.entity.resource_name") == 0) {
            return p.value;
        }
    }
    return nullptr;
}

// Sets up a simple stream reader on the store's shared DataReader and enters it in the
// notification list. Any number of stream readers can attach to one store. The order matters:
// type, topic, store, and only then the list, since a listed reader can be called at once.
static QEL_RoutingServiceStreamReaderExt *createStreamReader(void *userObject, QEL_RoutingServiceSessionExt *session,
                                                             const QEL_RoutingServiceStreamInfo *info,
                                                             const QEL_RoutingServiceProperties *properties,
                                                             const QEL_RoutingServiceStreamReaderListenerExt *listener,
                                                             QEL_RoutingServiceEnvironment *env)
{
    (void)session;
    VOZUVICacheConnection *self = connectionOf(userObject);
    if (self == nullptr || info == nullptr || info->stream_name == nullptr) {
        VOZUVICacheLog_error(&QEL_LOG_BAD_PARAMETER_s, "stream info");
        setError(env, 0, "Reader creation error");
        return nullptr;
    }
    const char *recordTopic = DDS_BuiltinTopicData_topic_of_record_typeI(info->type_info.type_name);
    if (recordTopic == nullptr &&
        VOZUVICacheAdapter_registerType(self->adapter, info->type_info.type_name, typeCodeOf(info)) == nullptr) {
        setError(env, 0, "Type registration error");
        return nullptr;
    }
    // The empty parentheses zero the whole object. This struct has no default values of its own,
    // and readerFree would otherwise free string pointers that were never set.
    auto *reader = new (std::nothrow) VOZUVICacheStreamReader();
    if (reader == nullptr) {
        VOZUVICacheLog_error(&QEL_LOG_CREATION_FAILURE_s, "VOZUVICacheStreamReader object");
        setError(env, 0, "Reader creation error");
        return nullptr;
    }
    // Initialized without a DataReader; the shared one is put in by hand further down, once the
    // store is attached. readerFree takes it out again before the base is finalized.
    if (!VOZUVIDdsSimpleStreamReader_initializeWithListener(&reader->base, nullptr, resourceNameOf(properties), nullptr)) {
        VOZUVICacheLog_error(&QEL_LOG_INIT_FAILURE_s, "parent VOZUVIDdsSimpleStreamReader");
        setError(env, 0, "Reader creation error");
        delete reader;
        return nullptr;
    }
    if (listener != nullptr) {
        reader->listener = *listener;
        // The simple reader wakes the engine again after a read that fills its request.
        reader->base.listenerData = listener->listener_data;
        reader->base.listenerCallback = listener->on_data_available;
    }
    // The address is unique among living readers and serves as key in the notification list.
    // deleteStreamReader erases the entry before freeing the object, so a reused address does not
    // meet an old key.
    std::snprintf(reader->uniqueId, sizeof reader->uniqueId, "%p", static_cast<void *>(reader));
    reader->streamName = DDS_String_dup(info->stream_name);
    reader->uniqueStreamName = reader->streamName != nullptr ? makeUniqueStreamName(self, info->stream_name) : nullptr;
    if (reader->uniqueStreamName == nullptr) {
        VOZUVICacheLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVICacheStreamReader object");
        setError(env, 0, "Reader creation error");
        readerFree(reader);
        return nullptr;
    }
    DDS_TopicDescription *topic = recordTopic == nullptr ? assertTopic(self, info) : nullptr;
    if (topic == nullptr && recordTopic == nullptr) {
        VOZUVICacheLog_error(&QEL_LOG_ANY_FAILURE_s, "topic creation");
        setError(env, 1, "topic creation");
        readerFree(reader);
        return nullptr;
    }
    VOZUVICacheStreamPortInfo *port = attachStreamToPort(self, topic, recordTopic, reader->uniqueStreamName);
    if (port == nullptr) {
        VOZUVICacheLog_error(&QEL_LOG_ANY_FAILURE_s, "attach stream reader to port");
        setError(env, 1, "attach stream reader to port");
        readerFree(reader);
        return nullptr;
    }
    reader->cacheReader = port->cacheReader;
    // Must be set before the reader enters the notification list, because its listener may lead to
    // a read from another thread right after that.
    reader->base.reader = port->cacheReader->reader;
    if (reader->base.readBatch <= 0) {
        reader->base.readBatch = VOZUVI_DDS_UNLIMITED_READ_BATCH;
    }
    {
        // The port mutex is already released, and the reference taken above keeps the port alive.
        // The listeners below run before this function has returned the table, so the engine must
        // cope with a notification for a stream reader it has not received yet.
        std::lock_guard<std::recursive_mutex> guard(port->notificationMutex);
        bool added = false;
        try {
            added = port->notificationList.emplace(reader->uniqueId, reader).second;
        } catch (...) {
            added = false;
        }
        if (!added) {
            VOZUVICacheLog_error(&QEL_LOG_ADD_FAILURE_s, "stream reader");
            VOZUVICacheLog_error(&QEL_LOG_ANY_FAILURE_s, "add stream reader to list");
            setError(env, 1, "add stream reader to list");
        } else {
            // Whoever joins finds what the store already keeps: every attached reader is told.
            for (auto &entry : port->notificationList) {
                VOZUVICacheStreamReader *r = entry.second;
                if (r->listener.on_data_available != nullptr) {
                    r->listener.on_data_available(&r->base.table, r->listener.listener_data);
                }
            }
        }
        if (!added) {
            // Serves as the mark of failure for the check below, which runs after the lock is
            // released.
            reader->base.reader = nullptr;
        }
    }
    // The cleanup waits until the notification mutex is free: the detach may drop the last
    // reference and delete the port, and a mutex must not be destroyed while it is held.
    if (reader->base.reader == nullptr) {
        VOZUVICacheConnection_detachStreamFromPort(self, reader->uniqueStreamName);
        readerFree(reader);
        return nullptr;
    }
    return &reader->base.table;
}

// Undoes createStreamReader in reverse: out of the list, then the reference, then the memory. Each
// step relies on the one before it.
static void deleteStreamReader(void *userObject, QEL_RoutingServiceStreamReaderExt *table, QEL_RoutingServiceEnvironment *env)
{
    VOZUVICacheConnection *self = connectionOf(userObject);
    if (self == nullptr || table == nullptr) {
        return;
    }
    auto *reader = static_cast<VOZUVICacheStreamReader *>(table->user_object);
    // Fetched while the reader's reference still keeps the store alive. After the detach below the
    // port may be gone, so the pointer is used only for the list.
    VOZUVICacheStreamPortInfo *port = reader->cacheReader->portInfo;
    {
        // Waits for a notification running on another thread. Once the entry is erased under this
        // lock, onDataAvailable cannot reach the reader any more and it may be freed. The block
        // ends before the detach, which may delete the mutex together with the port.
        std::lock_guard<std::recursive_mutex> guard(port->notificationMutex);
        if (port->notificationList.erase(reader->uniqueId) == 0) {
            VOZUVICacheLog_error(&QEL_LOG_GET_FAILURE_s, "stream reader list node");
            VOZUVICacheLog_error(&QEL_LOG_ANY_FAILURE_s, "remove stream reader from list");
            setError(env, 1, "remove stream reader from list");
            return;
        }
    }
    if (!VOZUVICacheConnection_detachStreamFromPort(self, reader->uniqueStreamName)) {
        VOZUVICacheLog_error(&QEL_LOG_ANY_FAILURE_s, "detach stream from port");
        setError(env, 1, "detach stream from port");
        return;
    }
    readerFree(reader);
}

// Makes a connection with an empty set of stores; these come into being with the first stream
// reader or writer of each name. Of the arguments only the adapter, the properties and env are
// used.
QEL_RoutingServiceConnectionExt *VOZUVICacheAdapter_createConnection(
    void *userObject, const char *applicationName, const char *groupName,
    const QEL_RoutingServiceStreamReaderListenerExt *outputListener,
    const QEL_RoutingServiceStreamReaderListenerExt *inputListener, QEL_RoutingServiceTypeInfo **registeredTypes,
    int registeredTypeCount, const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *env)
{
    (void)applicationName;
    (void)groupName;
    (void)outputListener;
    (void)inputListener;
    (void)registeredTypes;
    (void)registeredTypeCount;
    auto *adapter = static_cast<VOZUVICacheAdapter *>(userObject);
    auto *self = new (std::nothrow) VOZUVICacheConnection;
    // Both failures share one path: with a null adapter the fresh object is deleted, and with a
    // failed allocation the delete of null does nothing.
    if (adapter == nullptr || self == nullptr) {
        delete self;
        VOZUVICacheLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVICacheConnection");
        setError(env, 0, "error creating connection");
        return nullptr;
    }
    self->adapter = adapter;
    self->participant = adapter->participant;
    if (!readHistoryDepth(properties, &self->historyDepth)) {
        setError(env, 0, "cache history depth");
        VOZUVICacheLog_error(&QEL_LOG_ANY_FAILURE_s, "error creating connection");
        delete self;
        return nullptr;
    }
    // Connections may be created on several threads, and the atomic increment gives each its own
    // number, starting at 1. Relaxed order is enough, as only the number matters and no other data
    // is published through it. A connection refused for its history depth has not used one up.
    const int number = __atomic_add_fetch(&adapter->connectionCount, 1, __ATOMIC_RELAXED);
    const int n = std::snprintf(self->name, sizeof self->name, VOZUVI_CACHE_CONNECTION_NAME_PREFIX "%d", number);
    // snprintf returns the length the full text would need. The name holds 43 characters and the
    // terminator, so a result of 44 or more means it was cut, and the connection is refused
    // instead of getting a shortened name.
    if (n < 0 || (size_t)n >= sizeof self->name) {
        VOZUVICacheLog_error(&QEL_LOG_FAILED_TO_FORMAT_TEMPLATE, "connection name");
        setError(env, 0, "error creating connection");
        delete self;
        return nullptr;
    }
    self->table.create_stream_reader = createStreamReader;
    self->table.delete_stream_reader = deleteStreamReader;
    self->table.create_stream_writer = createStreamWriter;
    self->table.delete_stream_writer = deleteStreamWriter;
    self->table.user_object = self;
    self->initialized = DDS_BOOLEAN_TRUE;
    return &self->table;
}

// The table is a member of the connection, so the engine's pointer is invalid once this returns.
// The streams must have been deleted before, as their delete slots still use the connection and
// its stores.
void VOZUVICacheAdapter_deleteConnection(void *userObject, QEL_RoutingServiceConnectionExt *connection,
                                         QEL_RoutingServiceEnvironment *env)
{
    (void)userObject;
    (void)env;
    if (connection == nullptr) {
        return;
    }
    VOZUVICacheConnection *self = connectionOf(connection->user_object);
    if (self->initialized) {
        VOZUVICacheConnection_finalize(self);
    }
    delete self;
}
