// DDS stream writers: one DataWriter per route output, in the session's publisher. Each sample
// the engine hands over becomes a write, dispose or unregister, chosen from its sample info (or
// from the write-parameter record of write_with_params), optionally with the input sample's
// identity and source timestamp. Serialized samples of a pass-through input are published as
// they arrived; samples of another type than the DataWriter's pass through the converter.
#include <cstdio>
#include <cstring>
#include <new>

#include "dds_filter_propagation.h"
#include "dds_streams_internal.h"
#include "vesk/core/osapi.h"
#include "vesk/dds/builtin.h"
#include "vozuvi/serviceLib/routing_service_route.h"

namespace {

// The argument order follows the name's suffix: a string, four hex words of the GUID, the signed
// high half and the unsigned low half of the sequence number. logIdentity passes its arguments in
// that order, so format and call must change together.
const QELLogMessageTemplate VOZUVI_LOG_WRITE_IDENTITY_sxxxxdu = {
    0x021C5120, "write: {%sGUID: {%x %x %x %x}, SN : {%d, %u}}\n"};
const QELLogMessageTemplate VOZUVI_LOG_WRITE_FAILURE_sd = {0x021C5121, "!%s (retcode: %d)"};

// Looked up once per writer, in writerInitialize. Just the exact value "1" turns the option on;
// "true", "yes" or an unset variable leave it off.
#define VOZUVI_DDS_PROPAGATE_RELATED_SOURCE_GUID_VARIABLE "QEL_RS_PROPAGATE_RELATED_SOURCE_GUID"
#define VOZUVI_DDS_OUT_OF_ORDER_WRITE_PROPERTY "dds.data_writer.history.allow_out_of_order_write"

// Indexed by operation number, so the order must stay that of the VOZUVI_DDS_WRITE_OPERATION_
// values 0, 1 and 2. writeOne checks the range before it indexes.
const char *const OPERATION_NAMES[] = {"write", "dispose", "unregister"};

// An unchecked cast, valid for functions in the table that writerInitialize fills, whose
// user_object is the whole VOZUVIDdsStreamWriter. Functions of the base table need base_of
// instead, because baseInitialize stores the base object there.
VOZUVIDdsStreamWriter *writer_of(void *userObject)
{
    return static_cast<VOZUVIDdsStreamWriter *>(userObject);
}

VOZUVIDdsSimpleStreamWriter *base_of(void *userObject)
{
    return static_cast<VOZUVIDdsSimpleStreamWriter *>(userObject);
}

// Tests for the DDS value of an unknown sequence number, both halves with all bits set: high -1
// and low 0xFFFFFFFF. One half alone, such as high 0 with low 0xFFFFFFFF, is a real number.
bool sequenceNumberUnknown(const DDS_SequenceNumber_t &sn)
{
    return sn.high == -1 && sn.low == 0xFFFFFFFFu;
}

// Called after a successful write. For parameters made by VOZUVIDdsStreamWriter_paramsFromInfo,
// replace_auto lets the write put the values it assigned in place of the automatic ones, so the
// log shows the identity as published.
void logIdentity(const DDS_WriteParams_t &params)
{
    // Checked first so that packing the GUID costs nothing per sample while content logging is
    // off.
    if (!QELLogModule_isEnabled(&VOZUVILog_g_module, QEL_LOG_BIT_CONTENT, VOZUVI_SUBMODULE_MASK_DDS_ADAPTER)) {
        return;
    }
    const DDS_Octet *g = params.identity.writer_guid.value;
    unsigned words[4];
    for (int w = 0; w < 4; ++w) {
        // Packs four GUID bytes into a word, most significant first: 01 02 03 04 gives 0x01020304.
        // The cast to unsigned comes before the shift, since a byte of 0x80 or more shifted by 24
        // would not fit a signed int.
        words[w] = (unsigned)g[4 * w] << 24 | (unsigned)g[4 * w + 1] << 16 | (unsigned)g[4 * w + 2] << 8 | g[4 * w + 3];
    }
    QELLog_content(&VOZUVILog_g_module, VOZUVI_SUBMODULE_MASK_DDS_ADAPTER, &VOZUVI_LOG_WRITE_IDENTITY_sxxxxdu, "", words[0],
                   words[1], words[2], words[3], (int)params.identity.sequence_number.high,
                   (unsigned)params.identity.sequence_number.low);
}

// Whether a dynamic-data sample needs converting to the DataWriter's type.
bool needsConversion(VOZUVIDdsSimpleStreamWriter *self, const DDS_DynamicData *sample)
{
    const DDS_TypeCode *type = DDS_DynamicData_get_type(sample);
    // The cheap pointer comparisons come first because this runs for each dynamic-data sample
    // while the converter is enabled. A sample that reports no type is passed on unconverted.
    if (type == nullptr || type == self->writerType || type == self->knownEqualType) {
        return false;
    }
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    // A full structural comparison, for a type that is equal but lives at another address. If the
    // comparison itself reports an exception the types count as different, and the sample goes to
    // the converter.
    if (DDS_TypeCode_equal(type, self->writerType, &ex) && ex == DDS_NO_EXCEPTION_CODE) {
        // Remembers one type pointer, the last found equal, so the following samples of the same
        // input stop at the pointer test above. A writer fed alternately with two equal types at
        // different addresses compares in full each time.
        self->knownEqualType = type;
        return false;
    }
    return true;
}

// Logs the failure and records it in env with the override flag set, so when several samples of
// one call fail, the last failure is the one the caller sees.
void failWrite(QEL_RoutingServiceEnvironment *env, const char *what, DDS_ReturnCode_t rc)
{
    VOZUVIDdsLog_error(&VOZUVI_LOG_WRITE_FAILURE_sd, what, (int)rc);
    QEL_RoutingServiceEnvironment_set_error_w_params(env, DDS_BOOLEAN_TRUE, QEL_ROUTING_SERVICE_ENVIRONMENT_ERROR, rc,
                                                     "!%s (retcode: %d)", what, (int)rc);
}

// A builtin-topic record (or, for a disposal or unregistration that comes without one, the
// instance's key from its handle, the entity's GUID) as dynamic data of the writer's type, in
// `*scratch` (made on first use; the caller deletes it). Null on failure, recorded in env.
const void *recordAsDynamicData(VOZUVIDdsSimpleStreamWriter *self, const void *record, const DDS_WriteParams_t *params,
                                DDS_DynamicData **scratch, QEL_RoutingServiceEnvironment *env)
{
    // The same object serves all records of one call. It is created here for the first record, and
    // writeWithInfos or writeWithParamsRecord deletes it after the last one, so nothing in between
    // may keep a pointer to it.
    if (*scratch == nullptr) {
        *scratch = DDS_DynamicData_new(self->writerType, nullptr);
        if (*scratch == nullptr) {
            failWrite(env, "builtin-topic record as dynamic data", DDS_RETCODE_OUT_OF_RESOURCES);
            return nullptr;
        }
    }
    DDS_ReturnCode_t rc;
    if (record != nullptr) {
        rc = DDS_BuiltinTopicData_record_to_dynamic_dataI(self->recordTypeName, record, *scratch);
    } else if (params->handle.isValid) {
        // The scratch object may still hold the previous record of this call. Clearing it first
        // leaves the key taken from the handle as the content, instead of a mix of two entities.
        rc = DDS_DynamicData_clear_all_members(*scratch);
        if (rc == DDS_RETCODE_OK) {
            rc = DDS_DynamicData_set_key_from_keyhashI(*scratch, &params->handle.keyHash);
        }
    } else {
        rc = DDS_RETCODE_BAD_PARAMETER; // neither a record nor an instance
    }
    if (rc != DDS_RETCODE_OK) {
        failWrite(env, "builtin-topic record as dynamic data", rc);
        return nullptr;
    }
    return *scratch;
}

// One write, dispose or unregister (operation 0, 1, 2) of `sample` (a dynamic-data sample, a
// marked serialized sample, a builtin-topic record when the writer's stream carries them, or
// null) with `params`. `scratch` holds the dynamic data of a record across calls. Failures are
// recorded in env (overriding).
bool writeOne(VOZUVIDdsSimpleStreamWriter *self, const void *sample, int operation, DDS_WriteParams_t *params,
              DDS_DynamicData **scratch, QEL_RoutingServiceEnvironment *env)
{
    // Settles the handle before anything uses it. A handle this DataWriter cannot use becomes nil,
    // and for a sample with data the instance then follows from its key. The record step below
    // relies on the result: with neither a record nor a valid handle it fails with
    // DDS_RETCODE_BAD_PARAMETER.
    if (!params->handle.isValid) {
        params->handle.keyHash.length = 16;
    } else if (!DDS_DataWriter_is_instance_handle_compatibleI(self->writer, &params->handle)) {
        params->handle = DDS_HANDLE_NIL;
    }
    // From here on a record stream's sample is dynamic data of the writer's type, so the rest of
    // the function handles it like any other dynamic-data sample. A failure has already been
    // recorded in env by the helper.
    if (self->recordTypeName != nullptr) {
        sample = recordAsDynamicData(self, sample, params, scratch, env);
        if (sample == nullptr) {
            return false;
        }
    }
    // Starts as an error so that an operation outside the known three, which no branch below
    // handles, is reported as a failed write rather than as a success.
    DDS_ReturnCode_t rc = DDS_RETCODE_ERROR;
    // A record stream skips this lookup because its sample has just been replaced by the scratch
    // dynamic data. For other streams a non-null result means the sample is a marked serialized
    // one and must not be cast to DDS_DynamicData.
    const VESK_SerializedSample *serialized =
        self->recordTypeName == nullptr ? VOZUVIDdsSample_getSerializedSample(sample) : nullptr;
    DDS_DynamicData *converted = nullptr;
    // The order of the conditions matters: needsConversion casts and reads the sample, so it runs
    // after serialized samples and null samples have been ruled out. A disposal without data
    // therefore goes to the writer with a null sample and the handle in params.
    if (serialized == nullptr && sample != nullptr && self->converterEnabled &&
        needsConversion(self, static_cast<const DDS_DynamicData *>(sample))) {
        converted = RODIDAVEDynamicDataConverter_convert(&self->converter, static_cast<const DDS_DynamicData *>(sample),
                                                         self->representation);
        // Nothing has been written and there is no converted sample to give back, so returning at
        // once is enough. The caller goes on with its next sample.
        if (converted == nullptr) {
            QEL_RoutingServiceEnvironment_set_error_w_params(env, DDS_BOOLEAN_TRUE, QEL_ROUTING_SERVICE_ENVIRONMENT_ERROR,
                                                             DDS_RETCODE_ERROR, "!%s (retcode: %d)", "convert",
                                                             (int)DDS_RETCODE_ERROR);
            return false;
        }
        sample = converted;
    }
    if (serialized != nullptr) {
        if (operation == VOZUVI_DDS_WRITE_OPERATION_WRITE) {
            rc = DDS_DataWriter_write_serialized_sampleI(self->writer, serialized, params);
        } else if (operation == VOZUVI_DDS_WRITE_OPERATION_DISPOSE || operation == VOZUVI_DDS_WRITE_OPERATION_UNREGISTER) {
            // The instance by its key hash; the writer knows its key from an earlier write.
            std::memcpy(params->handle.keyHash.value, serialized->key_hash, 16);
            params->handle.keyHash.length = 16;
            params->handle.isValid = 1;
            // The data pointer is null because a serialized sample offers no dynamic data to take
            // a key from; the handle just filled from its key hash names the instance.
            rc = operation == VOZUVI_DDS_WRITE_OPERATION_DISPOSE
                     ? DDS_DataWriter_dispose_w_params_untyped_generalI(self->writer, nullptr, params)
                     : DDS_DataWriter_unregister_instance_w_params_untyped_generalI(self->writer, nullptr, params);
        }
    } else {
        switch (operation) {
        case VOZUVI_DDS_WRITE_OPERATION_WRITE:
            rc = DDS_DataWriter_write_w_params_untyped_generalI(self->writer, sample, params);
            break;
        case VOZUVI_DDS_WRITE_OPERATION_DISPOSE:
            rc = DDS_DataWriter_dispose_w_params_untyped_generalI(self->writer, sample, params);
            break;
        case VOZUVI_DDS_WRITE_OPERATION_UNREGISTER:
            rc = DDS_DataWriter_unregister_instance_w_params_untyped_generalI(self->writer, sample, params);
            break;
        default:
            break;
        }
    }
    // The converted sample belongs to the converter and goes back once the write call has
    // returned. This stands before the check of rc so that a failed write returns it too.
    if (converted != nullptr) {
        RODIDAVEDynamicDataConverter_return_sample(&self->converter, converted);
    }
    if (rc != DDS_RETCODE_OK) {
        // The range test protects the array index: an operation of 3 or -1 is reported under the
        // name "write" instead of reading past OPERATION_NAMES.
        failWrite(env, operation >= 0 && operation <= 2 ? OPERATION_NAMES[operation] : "write", rc);
        return false;
    }
    logIdentity(*params);
    return true;
}

// The end of a burst of writes: a batching DataWriter sends what it holds, so no sample waits
// for the next burst. On a session's thread the send waits until that thread runs out of
// events (or turns to another route): a route that takes a sample or two per event, as a
// keep-last input under a fast publisher does, then fills packets instead of sending one per
// event.
void flushBurst(VOZUVIDdsSimpleStreamWriter *self, QEL_RoutingServiceEnvironment *env)
{
    // A failed flush is logged and overrides the error in env, but the caller's count of written
    // samples stays as it is, since the writes themselves had succeeded.
    const DDS_ReturnCode_t rc = DDS_DataWriter_flush_at_burst_endI(self->writer);
    if (rc != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&VOZUVI_LOG_WRITE_FAILURE_sd, "flush", (int)rc);
        QEL_RoutingServiceEnvironment_set_error_w_params(env, DDS_BOOLEAN_TRUE, QEL_ROUTING_SERVICE_ENVIRONMENT_ERROR, rc,
                                                         "!%s (retcode: %d)", "flush", (int)rc);
    }
}

// Valid data decides before the instance state does. A sample can carry data although its instance
// has been disposed by the time it is taken; it must still go out as a write, and the disposal
// follows with its own sample info, whose valid_data is false.
int operationOf(const DDS_SampleInfo *info)
{
    if (info->valid_data) {
        return VOZUVI_DDS_WRITE_OPERATION_WRITE;
    }
    switch (info->instance_state) {
    case DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE:
        return VOZUVI_DDS_WRITE_OPERATION_DISPOSE;
    case DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE:
        return VOZUVI_DDS_WRITE_OPERATION_UNREGISTER;
    default:
        return VOZUVI_DDS_WRITE_OPERATION_WRITE;
    }
}

}  // namespace

// Turns one input sample info into write parameters and returns the operation to perform. A null
// `full` stands for the base writer, which passes on the handle and all flag bits but no identity,
// timestamp or related GUID. A null `info` yields a plain write with automatic identity and the
// default parameters.
int VOZUVIDdsStreamWriter_paramsFromInfo(const VOZUVIDdsStreamWriter *full, const DDS_SampleInfo *info, DDS_WriteParams_t *params)
{
    *params = DDS_WRITEPARAMS_DEFAULT_VALUE;
    // Asks the write to store the values it chose for automatic fields back into params, where
    // logIdentity reads them. The params object therefore changes during the write and must not be
    // reused for the next sample.
    params->replace_auto = DDS_BOOLEAN_TRUE;
    params->identity = DDS_AUTO_SAMPLE_IDENTITY;
    if (info == nullptr) {
        return VOZUVI_DDS_WRITE_OPERATION_WRITE;
    }
    // This is the instance on the input side. writeOne later checks that the output's DataWriter
    // can use it and resets it to nil if not.
    params->handle = info->instance_handle;
    // The full writer keeps bits 8 to 15 and clears the rest: an input flag of 0x0103 is published
    // as 0x0100. The base writer would pass 0x0103 on unchanged.
    params->flag = full != nullptr ? (info->flag & 0xff00) : info->flag;
    if (full != nullptr) {
        if (full->publishWithOriginalInfo) {
            DDS_SampleInfo_get_sample_identity(info, &params->identity);
            // An identity counts only when both halves are known. With an unknown GUID or an
            // unknown sequence number the whole identity goes back to automatic, so the DataWriter
            // assigns its own rather than publishing half of the original.
            if (DDS_GUID_equals(&params->identity.writer_guid, &DDS_GUID_UNKNOWN) ||
                sequenceNumberUnknown(params->identity.sequence_number)) {
                params->identity = DDS_AUTO_SAMPLE_IDENTITY;
            }
            DDS_SampleInfo_get_related_sample_identity(info, &params->related_sample_identity);
            // Here the fallback is unknown, not automatic: a related identity refers to some other
            // sample, so the DataWriter has nothing to generate for it.
            if (DDS_GUID_equals(&params->related_sample_identity.writer_guid, &DDS_GUID_UNKNOWN) ||
                sequenceNumberUnknown(params->related_sample_identity.sequence_number)) {
                params->related_sample_identity = DDS_UNKNOWN_SAMPLE_IDENTITY;
            }
        }
        // Without this option the source timestamp keeps its default, and the DataWriter stamps
        // the sample with the time of the write.
        if (full->publishWithOriginalTimestamp) {
            params->source_timestamp = info->source_timestamp;
        }
        if (full->propagateRelatedSourceGuid) {
            params->related_source_guid = info->related_source_guid;
        }
    }
    return operationOf(info);
}

namespace {

// The write of both tables: `full` is the DDS stream writer's (identity, timestamp, related
// source GUID and the flag's bits 8 to 15), otherwise the base's.
int writeWithInfos(VOZUVIDdsSimpleStreamWriter *base, const VOZUVIDdsStreamWriter *full, const QEL_RoutingServiceSample *samples,
                   const QEL_RoutingServiceSampleInfo *infos, int count, QEL_RoutingServiceEnvironment *env)
{
    // An empty call ends before the flush, so it neither writes nor sends anything that is still
    // held in a batch.
    if (samples == nullptr || count <= 0) {
        return 0;
    }
    int written = 0;
    DDS_DynamicData *scratch = nullptr;
    for (int i = 0; i < count; ++i) {
        // Fresh parameters for each sample, because writeOne and the write itself change the
        // handle and the automatic fields.
        DDS_WriteParams_t params;
        // The info array may be missing as a whole, or a single entry may be null; either way that
        // sample is published as a plain write.
        const auto *info = infos != nullptr ? static_cast<const DDS_SampleInfo *>(infos[i]) : nullptr;
        const int operation = VOZUVIDdsStreamWriter_paramsFromInfo(full, info, &params);
        // One failed sample does not stop the loop. If the second of three samples fails, the
        // other two are still written, the result is 2 and env holds the failure.
        if (writeOne(base, samples[i], operation, &params, &scratch, env)) {
            ++written;
        }
    }
    // Set for a stream of builtin-topic records; for other streams the pointer is still null here.
    DDS_DynamicData_delete(scratch);
    // Runs once after the loop, not per sample, which is what lets the samples of one call share
    // packets. It also runs when some of the writes failed.
    flushBurst(base, env);
    return written;
}

// write_with_params: the first sample with the record that is the only element of the info array.
int writeWithParamsRecord(VOZUVIDdsSimpleStreamWriter *base, const QEL_RoutingServiceSample *samples,
                          const QEL_RoutingServiceSampleInfo *infos, int count, QEL_RoutingServiceEnvironment *env)
{
    if (samples == nullptr || infos == nullptr || count <= 0 || infos[0] == nullptr) {
        QEL_RoutingServiceEnvironment_set_error_w_params(env, DDS_BOOLEAN_TRUE, QEL_ROUTING_SERVICE_ENVIRONMENT_ERROR,
                                                         DDS_RETCODE_BAD_PARAMETER, "!%s (retcode: %d)", "write",
                                                         (int)DDS_RETCODE_BAD_PARAMETER);
        return 0;
    }
    const auto *record = static_cast<const VOZUVIDdsWriteParams *>(infos[0]);
    // A copy, because writeOne adjusts the handle and the write may fill in automatic fields; the
    // caller's record stays as it was.
    DDS_WriteParams_t params = record->params;
    // An explicit instance GUID in the record overrides the handle in its params. The automatic
    // and unknown GUIDs mean that no instance was named, and the handle from params stands.
    if (!DDS_GUID_equals(&record->instance, &DDS_GUID_AUTO) && !DDS_GUID_equals(&record->instance, &DDS_GUID_UNKNOWN)) {
        DDS_GUID_to_instance_handle(&record->instance, &params.handle);
    }
    // Checked here because the operation comes straight from the caller's record, unlike the one
    // derived from a sample info. A value such as 3 is refused before anything is converted or
    // written, and the result is 0.
    if (record->operation < VOZUVI_DDS_WRITE_OPERATION_WRITE || record->operation > VOZUVI_DDS_WRITE_OPERATION_UNREGISTER) {
        VOZUVIDdsLog_error(&VOZUVI_LOG_WRITE_FAILURE_sd, "write", (int)DDS_RETCODE_ERROR);
        QEL_RoutingServiceEnvironment_set_error_w_params(env, DDS_BOOLEAN_TRUE, QEL_ROUTING_SERVICE_ENVIRONMENT_ERROR,
                                                         DDS_RETCODE_ERROR, "!%s (retcode: %d)", "write",
                                                         (int)DDS_RETCODE_ERROR);
        return 0;
    }
    DDS_DynamicData *scratch = nullptr;
    const bool written = writeOne(base, samples[0], record->operation, &params, &scratch, env);
    DDS_DynamicData_delete(scratch);
    flushBurst(base, env);
    return written ? 1 : 0;
}

// ---- Tables ----

int tableWrite(void *u, const QEL_RoutingServiceSample *s, const QEL_RoutingServiceSampleInfo *i, int c,
               QEL_RoutingServiceEnvironment *env)
{
    // The same object is passed twice: its base does the writing, and the full writer switches on
    // the route's options for identity, timestamp and related GUID.
    VOZUVIDdsStreamWriter *self = writer_of(u);
    return writeWithInfos(&self->base, self, s, i, c, env);
}

// The route's options are left out on purpose of this path's contract: the caller's record already
// holds complete write parameters, so just the base is needed.
int tableWriteWithParams(void *u, const QEL_RoutingServiceSample *s, const QEL_RoutingServiceSampleInfo *i, int c,
                         QEL_RoutingServiceEnvironment *env)
{
    return writeWithParamsRecord(&writer_of(u)->base, s, i, c, env);
}

// The null argument selects the base behaviour in VOZUVIDdsStreamWriter_paramsFromInfo: automatic
// identity, default timestamp and the input's flag with all its bits.
int baseWrite(void *u, const QEL_RoutingServiceSample *s, const QEL_RoutingServiceSampleInfo *i, int c,
              QEL_RoutingServiceEnvironment *env)
{
    return writeWithInfos(base_of(u), nullptr, s, i, c, env);
}

int baseWriteWithParams(void *u, const QEL_RoutingServiceSample *s, const QEL_RoutingServiceSampleInfo *i, int c,
                        QEL_RoutingServiceEnvironment *env)
{
    return writeWithParamsRecord(base_of(u), s, i, c, env);
}

// The instance handle of a DDS entity carries its GUID, so the DataWriter's GUID is converted from
// there. A null output pointer makes the call do nothing.
void baseGetGuid(void *u, DDS_GUID_t *guid)
{
    if (guid == nullptr) {
        return;
    }
    const DDS_InstanceHandle_t handle = DDS_Entity_get_instance_handle(DDS_DataWriter_as_entity(base_of(u)->writer));
    DDS_GUID_from_instance_handle(guid, &handle);
}

// DDS calls this with the pointer stored as listener_data in writerInitialize. It translates the
// DDS status into the engine's request status and passes on this writer's own table, so the
// receiver knows which output was asked.
void onServiceRequestAccepted(void *data, DDS_DataWriter *, const DDS_ServiceRequestAcceptedStatus *status)
{
    VOZUVIDdsStreamWriter *self = writer_of(data);
    if (self->listener.on_output_stream_request == nullptr) {
        return;
    }
    QEL_RoutingServiceOutputStreamRequestStatus request{};
    // The size is that of the destination field, so the key hash of the request's handle must be
    // at least that long.
    std::memcpy(request.request_guid, status->last_request_handle.keyHash.value, sizeof(request.request_guid));
    request.service_id = status->service_id;
    request.instance_state = DDS_ALIVE_INSTANCE_STATE;
    // The number accepted since the previous notification.
    request.instance_handle = (DDS_UnsignedLongLong)(status->current_count - self->previousRequestCount);
    // Saved before the engine is called, so the next notification counts from here. With a
    // previous count of 3 and a current count of 5, this notification reports 2 in instance_handle
    // and the next one starts from 5.
    self->previousRequestCount = status->current_count;
    self->listener.on_output_stream_request(&self->table, self->listener.listener_data, &request);
}

void tableUpdate(void *u, const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *env);

// ---- QoS ----

bool autoConfigureWriterQos(VOZUVIDdsStreamWriter *self, DDS_DataWriterQos *qos, const char *topicName)
{
    // The participant's defaults serve as the reference for what the configuration left alone: a
    // policy that still equals its default may take the discovered value, while one the user set
    // is kept.
    DDS_DataWriterQos defaults = DDS_DataWriterQos_INITIALIZER;
    if (DDS_DomainParticipant_get_default_datawriter_qos(self->connection->participant, &defaults) != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_GET_FAILURE_s, "Default DataWriter QoS");
        DDS_DataWriterQos_finalize(&defaults);
        return false;
    }
    // The discovery tables change only on the engine's discovery thread, inside the engine
    // connection's exclusive area, which the engine holds while it creates and updates streams.
    const VOZUVIDiscoveredTopic *topic =
        VOZUVIDdsDiscovery_lookupDiscoveredTopic(&self->connection->discovery.subscriptionTopics, topicName);
    // Without a discovered subscription for this topic name there is nothing to inherit, and the
    // configuration fails instead of quietly using the defaults. The result is kept in `ok` so
    // that both outcomes reach the finalize at the end.
    bool ok = topic != nullptr;
    if (!ok) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_FIND_TEMPLATE, "topic in the discovered subscription topic list");
    } else {
        VOZUVIDdsStream_inheritDiscoveredKinds(qos, defaults, topic);
        // A representation set in the configuration wins over the discovered one. Otherwise one
        // value is picked from the discovered list, since a DataWriter publishes in a single
        // representation.
        if (DDS_DataRepresentationQosPolicy_equals(&qos->representation, &defaults.representation)) {
            bool xcdr2 = false;
            for (DDS_Long i = 0; i < DDS_DataRepresentationIdSeq_get_length(&topic->representation.value); ++i) {
                // One XCDR2 entry anywhere in the list is enough. A list of XCDR and XCDR2 gives
                // XCDR2; a list of XCDR alone, or an empty list, gives XCDR. The cast removes
                // const because the sequence accessor takes a non-const pointer.
                xcdr2 = xcdr2 || *DDS_DataRepresentationIdSeq_get_reference(
                                     const_cast<DDS_DataRepresentationIdSeq *>(&topic->representation.value), i) ==
                                     DDS_XCDR2_DATA_REPRESENTATION;
            }
            const DDS_DataRepresentationId_t id = xcdr2 ? DDS_XCDR2_DATA_REPRESENTATION : DDS_XCDR_DATA_REPRESENTATION;
            if (DDS_DataRepresentationQosPolicy_set(&qos->representation, &id, 1) != DDS_RETCODE_OK) {
                VOZUVIDdsLog_error(&QEL_LOG_SET_FAILURE_s, "data representation QoS value");
                ok = false;
            }
        }
    }
    DDS_DataWriterQos_finalize(&defaults);
    return ok;
}

// Builds the complete QoS from the port's configuration, both at creation and on each update that
// carries QoS. The caller initializes `qos` and must finalize it whether this succeeds or not. The
// copy comes first, since the later steps adjust or inspect what the configuration set.
bool configureDataWriterQos(VOZUVIDdsStreamWriter *self, DDS_DataWriterQos *qos, const VOZUVICfgFileRouteStreamPort *port,
                            const VOZUVICfgFileAbstractRoute *route)
{
    if (DDS_DataWriterQos_copy(qos, &port->parent.writerQos) != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "copy writer qos");
        return false;
    }
    // Asserting replaces a value that is already present, so the configuration cannot turn this
    // off. The batching property below is different: it is added just when the lookup finds none.
    if (DDS_PropertyQosPolicyHelper_assert_property(&qos->property, VOZUVI_DDS_OUT_OF_ORDER_WRITE_PROPERTY, "1",
                                                    DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_ASSERT_FAILURE_s, VOZUVI_DDS_OUT_OF_ORDER_WRITE_PROPERTY);
        return false;
    }
    // A route writes what it took in one burst and flushes at its end (see writeWithInfos): its
    // samples share packets. The configuration may still say otherwise.
    if (DDS_PropertyQosPolicyHelper_lookup_property(&qos->property, DDS_DATA_WRITER_WRITE_BATCHING_PROPERTY) == nullptr &&
        DDS_PropertyQosPolicyHelper_add_property(&qos->property, DDS_DATA_WRITER_WRITE_BATCHING_PROPERTY, "1",
                                                 DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_ASSERT_FAILURE_s, DDS_DATA_WRITER_WRITE_BATCHING_PROPERTY);
        return false;
    }
    qos->service.kind = (DDS_ServiceQosPolicyKind)self->connection->adapter->serviceKind;
    // A publication name from the configuration is kept. An unnamed writer gets its name from the
    // route's path, or from a null path when no route was found.
    if (qos->publication_name.name == nullptr &&
        !VOZUVIDdsAdapter_setupEntityNameQosPolicy(&qos->publication_name.name, route != nullptr ? route->pathName : nullptr)) {
        VOZUVIDdsLog_error(&QEL_LOG_SET_FAILURE_s, "set default entity name");
        return false;
    }
    // Comes last because it compares the finished QoS with the participant's defaults. It needs
    // creation on a domain match, as the values come from a subscription that must already have
    // been discovered.
    if (port->parent.autoConfigureQos) {
        if (port->parent.creationMode != VOZUVI_XML_CREATION_MODE_ON_DOMAIN_MATCH) {
            VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "auto_configure_qos requires creation_mode set to ON_DOMAIN_MATCH");
            return false;
        }
        if (!autoConfigureWriterQos(self, qos, port->streamName)) {
            VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_CONFIGURE_TEMPLATE, "auto configure QoS");
            return false;
        }
    }
    return true;
}

// ---- Life cycle ----

void writerFinalize(VOZUVIDdsStreamWriter *self)
{
    // Also runs on a partly initialized writer, through failInit. Each step therefore tests
    // whether its resource exists and clears the pointer or flag afterwards, so a repeated call
    // skips what is already gone.
    VOZUVIDdsSimpleStreamWriter &base = self->base;
    if (base.writer != nullptr) {
        // Waits just when the output's configuration gives a timeout. Samples not acknowledged in
        // time are logged, and the deletion goes on.
        if (self->port != nullptr && self->port->parent.onDeleteWaitForAckTimeoutGiven &&
            DDS_DataWriter_wait_for_acknowledgments(base.writer, &self->port->parent.onDeleteWaitForAckTimeout) !=
                DDS_RETCODE_OK) {
            VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "wait for acknowledgments");
        }
        // The listener holds a raw pointer to this object. It is removed before the DataWriter is
        // deleted so that no new callback is directed at an object about to be freed.
        if (DDS_DataWriter_set_listener(base.writer, nullptr, DDS_STATUS_MASK_NONE) != DDS_RETCODE_OK) {
            VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "remove listener");
            return;
        }
        if (DDS_Publisher_delete_datawriter(self->session->publisher, base.writer) != DDS_RETCODE_OK) {
            VOZUVIDdsLog_error(&QEL_LOG_DESTRUCTION_FAILURE_s, "data writer");
            return;
        }
        base.writer = nullptr;
    }
    // Follows the deletion of the DataWriter, whose writes use converted samples. The flag is set
    // after a successful initialize, so a converter that failed to initialize is not finalized.
    if (base.converterReady) {
        RODIDAVEDynamicDataConverter_finalize(&base.converter);
        base.converterReady = false;
    }
    if (self->filterBuilder != nullptr) {
        self->filterBuilder->deleteBuilder(self->filterBuilder);
        self->filterBuilder = nullptr;
    }
}

// The common exit for errors in writerInitialize: logs, releases what has been created so far and
// returns false. The object itself stays allocated; VOZUVIDdsConnection_createStreamWriter deletes
// it.
bool failInit(VOZUVIDdsStreamWriter *self, const QELLogMessageTemplate *tmpl, const char *text)
{
    VOZUVIDdsLog_error(tmpl, text);
    writerFinalize(self);
    return false;
}

// Sets up the part that does the writing and decides how samples are treated: as builtin-topic
// records, as dynamic data with conversion where types differ, or as they are. It does not release
// anything on failure; the caller does that through writerFinalize.
bool baseInitialize(VOZUVIDdsSimpleStreamWriter *base, DDS_DataWriter *writer, const VOZUVITypeInfo *type,
                    const VOZUVIDdsConnection *connection)
{
    QEL_RoutingServiceStreamWriterExt &t = base->table;
    t.write = baseWrite;
    t.write_with_params = baseWriteWithParams;
    t.get_guid = baseGetGuid;
    // Must be the base object, not the full writer, because the three functions above cast it with
    // base_of.
    t.user_object = base;
    base->writer = writer;
    base->representation = DDS_DataWriter_get_data_representationI(writer);
    base->usesXcdr2 = base->representation == DDS_XCDR2_DATA_REPRESENTATION ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    // The writer's type is a dynamic-data type support of this connection: samples of the
    // same type are written directly, samples of another (assignable) type are converted.
    base->writerType = type->typeSupport != nullptr ? DDS_DynamicDataTypeSupport_get_data_type(type->typeSupport) : nullptr;
    // A stream of builtin-topic records: they become dynamic data of their standard type, which
    // the writer's type must be.
    if (DDS_BuiltinTopicData_topic_of_record_typeI(type->typeName) != nullptr) {
        const DDS_TypeCode *standard = DDS_BuiltinTopicData_lookup_typecodeI(type->typeName);
        // The pointer test spares the structural comparison when both are the same type code. A
        // writer type that is missing, or not equal to the standard one, is refused here, as the
        // records could not be stored in it.
        if (base->writerType == nullptr || standard == nullptr ||
            (base->writerType != standard && !DDS_TypeCode_equal(base->writerType, standard, nullptr))) {
            VOZUVIDdsLog_error(&QEL_LOG_ANY_ss, "the type of the stream is not the builtin-topic record type=",
                               type->typeName);
            return false;
        }
        // A non-null name is what switches writeOne to record handling. Returning here leaves the
        // converter disabled, because the records are already turned into the writer's exact type.
        base->recordTypeName = type->typeName;
        return true;
    }
    base->converterEnabled = base->writerType != nullptr && DDS_DataWriter_compare_typeI(writer, type->typeName);
    if (base->converterEnabled) {
        const DDS_Long minSize = connection->discovery.sampleBufferMinSize;
        // Takes the connection's minimum buffer size when it is positive and below the converter's
        // maximum initial size. Zero, a negative value, or one at or above that maximum gives the
        // maximum itself. The sign is tested before the cast, which would turn -1 into a huge
        // number.
        const DDS_UnsignedLong initial =
            minSize > 0 && minSize < (DDS_Long)RODIDAVE_DYNAMIC_DATA_CONVERTER_INITIAL_BUFFER_MAX ? (DDS_UnsignedLong)minSize
                                                                                               : RODIDAVE_DYNAMIC_DATA_CONVERTER_INITIAL_BUFFER_MAX;
        if (!RODIDAVEDynamicDataConverter_initialize(&base->converter, base->writerType, initial, 0)) {
            VOZUVIDdsLog_error(&QEL_LOG_INIT_FAILURE_s, "RODIDAVEDynamicDataConverter");
            return false;
        }
        base->converterReady = true;
    }
    return true;
}

// Creates things in the order they depend on each other: route, filter builder, topic, QoS,
// listener with filter propagation, DataWriter, then the base and the table. Each failure goes
// through failInit, which undoes the earlier steps, so a new step needs its release in
// writerFinalize.
bool writerInitialize(VOZUVIDdsStreamWriter *self, VOZUVIDdsConnection *connection, VOZUVIDdsSession *session,
                      VOZUVICfgFileRouteStreamPort *port, const QEL_RoutingServiceStreamInfo *streamInfo,
                      const VOZUVITypeInfo *type, const QEL_RoutingServiceStreamWriterListenerExt *listener)
{
    self->connection = connection;
    self->session = session;
    self->port = port;
    if (listener != nullptr) {
        // Copied by value, so the engine's listener structure need not outlive this call, though
        // its listener_data must remain valid as long as requests can arrive.
        self->listener = *listener;
    }
    self->route = VOZUVIDdsStream_getRouteOfPort(&port->parent);
    if (self->route == nullptr) {
        return failInit(self, &QEL_LOG_GET_FAILURE_s, "route of the output");
    }
    self->publishWithOriginalInfo = self->route->publishWithOriginalInfo;
    self->publishWithOriginalTimestamp = self->route->publishWithOriginalTimestamp;
    char value[4096] = {0};
    self->propagateRelatedSourceGuid =
        QELOsapi_envVarOrFileGet(value, sizeof(value), VOZUVI_DDS_PROPAGATE_RELATED_SOURCE_GUID_VARIABLE) &&
                std::strcmp(value, "1") == 0
            ? DDS_BOOLEAN_TRUE
            : DDS_BOOLEAN_FALSE;
    DDS_DomainParticipantQos participantQos = DDS_DomainParticipantQos_INITIALIZER;
    if (DDS_DomainParticipant_get_qos(connection->participant, &participantQos) != DDS_RETCODE_OK) {
        DDS_DomainParticipantQos_finalize(&participantQos);
        return failInit(self, &QEL_LOG_GET_FAILURE_s, "DomainParticipantQos");
    }
    // Read out before the participant QoS is finalized. The filter builder gets this limit for
    // both of its lengths, so the filters it builds stay within what the participant accepts as a
    // content filter property.
    const DDS_Long filterLength = participantQos.resource_limits.contentfilter_property_max_length;
    DDS_DomainParticipantQos_finalize(&participantQos);
    self->filterBuilder = VOZUVISqlFilterBuilder_new(filterLength, filterLength);
    if (self->filterBuilder == nullptr) {
        return failInit(self, &QEL_LOG_CREATION_FAILURE_s, "VOZUVIFilterBuilder");
    }
    self->topic = VOZUVIDdsConnection_assertTopic(connection, streamInfo->stream_name, &streamInfo->type_info);
    if (self->topic == nullptr) {
        return failInit(self, &QEL_LOG_GET_FAILURE_s, "topic");
    }
    DDS_DataWriterListener ddsListener = DDS_DataWriterListener_INITIALIZER;
    ddsListener.as_listener.listener_data = self;
    ddsListener.on_service_request_accepted = onServiceRequestAccepted;
    DDS_DataWriterQos qos = DDS_DataWriterQos_INITIALIZER;
    if (!configureDataWriterQos(self, &qos, port, self->route)) {
        DDS_DataWriterQos_finalize(&qos);
        return failInit(self, &QEL_LOG_FAILED_TO_CONFIGURE_TEMPLATE, "writer QoS from configuration");
    }
    // A route that propagates filters also follows the DataWriter's matches.
    DDS_StatusMask mask = DDS_SERVICE_REQUEST_ACCEPTED_STATUS;
    // Receives the listener and the mask by pointer because it may extend both. It has to run
    // before the DataWriter is created with them.
    if (!VOZUVIDdsStreamWriter_prepareFilterPropagation(self, &ddsListener, &mask)) {
        DDS_DataWriterQos_finalize(&qos);
        return failInit(self, &QEL_LOG_CREATION_FAILURE_s, "VOZUVIFilterTrackerEventInfo");
    }
    DDS_DataWriter *writer = DDS_Publisher_create_datawriter(session->publisher, self->topic, &qos, &ddsListener, mask);
    // create_datawriter keeps its own copy of the QoS, so this one is released at once, before the
    // result is examined, which covers both outcomes.
    DDS_DataWriterQos_finalize(&qos);
    if (writer == nullptr) {
        return failInit(self, &QEL_LOG_CREATION_FAILURE_s, "DDS data writer");
    }
    // Stored before any further step can fail, so that failInit finds the DataWriter and deletes
    // it.
    self->base.writer = writer;
    if (!baseInitialize(&self->base, writer, type, connection)) {
        return failInit(self, &QEL_LOG_INIT_FAILURE_s, "parent VOZUVIDdsSimpleStreamWriter");
    }
    if (!VOZUVIDdsStreamWriter_enableFilterPropagation(self)) {
        return failInit(self, &QEL_LOG_ANY_FAILURE_s, "add StreamWriter");
    }
    // This is the table the engine receives, separate from the base's own. Its user_object is the
    // full writer, which the functions set here expect through writer_of.
    QEL_RoutingServiceStreamWriterExt &t = self->table;
    t.write = tableWrite;
    t.write_with_params = tableWriteWithParams;
    t.update = tableUpdate;
    t.user_object = self;
    return true;
}

void tableUpdate(void *u, const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *env)
{
    VOZUVIDdsStreamWriter *self = writer_of(u);
    VOZUVICfgFileRouteStreamPort *port = VOZUVIDdsStream_getPortFromProperties(properties);
    if (port == nullptr) {
        VOZUVIDdsLog_warn(&QEL_LOG_INVALID_s, "Not a dds output");
        QEL_RoutingServiceEnvironment_set_error_w_params(env, DDS_BOOLEAN_FALSE, QEL_ROUTING_SERVICE_ENVIRONMENT_ERROR, 0,
                                                         "Not a dds output");
        return;
    }
    const VOZUVICfgFileAbstractRoute *route = VOZUVIDdsStream_getRouteOfPort(&port->parent);
    // An update without QoS for the writer leaves the DataWriter alone but still refreshes the
    // publishing options below.
    if (!port->parent.writerQosNotConfigured) {
        DDS_DataWriterQos qos = DDS_DataWriterQos_INITIALIZER;
        if (!configureDataWriterQos(self, &qos, port, route)) {
            DDS_DataWriterQos_finalize(&qos);
            VOZUVIDdsLog_warn(&QEL_LOG_ANY_FAILURE_s, "error configuring writer QoS");
            QEL_RoutingServiceEnvironment_set_error_w_params(env, DDS_BOOLEAN_FALSE, QEL_ROUTING_SERVICE_ENVIRONMENT_ERROR, 1,
                                                             "error configuring writer QoS");
            return;
        }
        // The whole QoS is rebuilt and applied in one call. DDS refuses it if a policy that cannot
        // change on an enabled DataWriter differs from the current value.
        const DDS_ReturnCode_t rc = DDS_DataWriter_set_qos(self->base.writer, &qos);
        DDS_DataWriterQos_finalize(&qos);
        if (rc != DDS_RETCODE_OK) {
            VOZUVIDdsLog_warn(&QEL_LOG_ANY_FAILURE_s, "error updating Data Writer QoS");
            QEL_RoutingServiceEnvironment_set_error_w_params(env, DDS_BOOLEAN_FALSE, QEL_ROUTING_SERVICE_ENVIRONMENT_ERROR, rc,
                                                             "error updating Data Writer QoS");
            // Leaves before the options below, so a refused QoS update also keeps the previous
            // identity and timestamp settings.
            return;
        }
    }
    // These two take effect with the next write, as VOZUVIDdsStreamWriter_paramsFromInfo reads
    // them for each sample. When no route is found the current settings remain.
    if (route != nullptr) {
        self->publishWithOriginalInfo = route->publishWithOriginalInfo;
        self->publishWithOriginalTimestamp = route->publishWithOriginalTimestamp;
    }
}

void setCreationError(QEL_RoutingServiceEnvironment *env, const char *text)
{
    VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, text);
    // The text goes through "%s" so that a percent sign in it is not read as a format. Unlike
    // failWrite, this leaves the override flag off.
    QEL_RoutingServiceEnvironment_set_error_w_params(env, DDS_BOOLEAN_FALSE, QEL_ROUTING_SERVICE_ENVIRONMENT_ERROR, 0, "%s",
                                                     text);
    VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "Writer creation error");
}

}  // namespace

// Checks the arguments, registers the type and finds the port before it allocates, so the early
// failures have no writer to release. Each failure records an error in env and returns null; on
// success the caller gets the writer's table and gives it back through
// VOZUVIDdsConnection_deleteStreamWriter.
QEL_RoutingServiceStreamWriterExt *VOZUVIDdsConnection_createStreamWriter(void *connection, QEL_RoutingServiceSessionExt *session,
                                                                         const QEL_RoutingServiceStreamInfo *streamInfo,
                                                                         const QEL_RoutingServiceProperties *properties,
                                                                         const QEL_RoutingServiceStreamWriterListenerExt *listener,
                                                                         QEL_RoutingServiceEnvironment *env)
{
    auto *self = static_cast<VOZUVIDdsConnection *>(connection);
    if (streamInfo == nullptr || streamInfo->stream_name == nullptr || session == nullptr) {
        setCreationError(env, "Writer creation error");
        return nullptr;
    }
    VOZUVITypeInfo *type = VOZUVIDdsConnection_registerType(self, streamInfo);
    if (type == nullptr) {
        setCreationError(env, "Type registration error");
        return nullptr;
    }
    VOZUVICfgFileRouteStreamPort *port = VOZUVIDdsStream_getPortFromProperties(properties);
    if (port == nullptr) {
        setCreationError(env, "Not a dds output");
        return nullptr;
    }
    // The parentheses value-initialize the object. writerFinalize may run after the first failed
    // step and judges by null pointers and false flags what to release, so the members must start
    // out empty.
    auto *writer = new (std::nothrow) VOZUVIDdsStreamWriter();
    if (writer == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "struct VOZUVIDdsStreamWriter");
        setCreationError(env, "VOZUVIDdsStreamWriter object");
        return nullptr;
    }
    if (!writerInitialize(writer, self, static_cast<VOZUVIDdsSession *>(session->user_object), port, streamInfo, type,
                          listener)) {
        VOZUVIDdsLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVIDdsStreamWriter_initialize");
        // failInit has already released the DataWriter, the converter and the filter builder.
        // Filter propagation is detached separately, and before the object is freed.
        VOZUVIDdsStreamWriter_forgetFilterPropagation(writer);
        delete writer;
        setCreationError(env, "VOZUVIDdsStreamWriter object");
        return nullptr;
    }
    // The table is a member of the writer, so it stays valid until the writer is deleted, and its
    // user_object leads back to the writer.
    return &writer->table;
}

void VOZUVIDdsConnection_deleteStreamWriter(void *, QEL_RoutingServiceStreamWriterExt *streamWriter, QEL_RoutingServiceEnvironment *env)
{
    if (streamWriter == nullptr || streamWriter->user_object == nullptr) {
        return;
    }
    VOZUVIDdsStreamWriter *self = writer_of(streamWriter->user_object);
    // Out of filter propagation first (the tracker no longer uses the writer), then the route's
    // inputs lose its filter; a failure keeps the writer.
    if (!VOZUVIDdsStreamWriter_onDeleteFilterPropagation(self, env)) {
        return;
    }
    // Uses the session's publisher and the port's acknowledgment timeout, so both must still exist
    // when a stream writer is deleted. With a timeout configured, this call can block for that
    // long.
    writerFinalize(self);
    delete self;
}

// Gives access to the DataWriter behind a stream writer, which keeps ownership of it. The creation
// function serves as the mark of this adapter: without that test, user_object of another adapter's
// writer would be cast to the wrong type. Writers that do not qualify give null.
DDS_DataWriter *VOZUVIDdsStreamWriter_getDataWriter(const QEL_RoutingServiceConnectionExt *connection,
                                                    const QEL_RoutingServiceStreamWriterExt *streamWriter)
{
    // Only this adapter's connections create their writers with this function.
    if (connection == nullptr || streamWriter == nullptr || streamWriter->user_object == nullptr ||
        connection->create_stream_writer != VOZUVIDdsConnection_createStreamWriter) {
        return nullptr;
    }
    return writer_of(streamWriter->user_object)->base.writer;
}
