// The simple stream reader: one DataReader presented to the engine as a stream reader. Reads and
// takes hand out the middleware's loans unchanged (the sample pointer array and the info pointer
// array of the loaned info sequence); the DataReader listener forwards data-available to the
// engine and logs the other statuses.
#include <cstring>
#include <new>

#include "dds_streams_internal.h"
#include "vesk/core/heap.h"
#include "vesk/dds/local_history.h"

namespace {

const QELLogMessageTemplate VOZUVI_LOG_READER_DEADLINE_MISSED_sdd = {
    0x021C0201, "[%s] requested deadline missed: total_count_change=%d, total_count=%d\n"};
const QELLogMessageTemplate VOZUVI_LOG_READER_INCOMPATIBLE_QOS_sds = {
    0x021C0202, "[%s] requested incompatible qos: policy id=%d, name=%s\n"};
const QELLogMessageTemplate VOZUVI_LOG_READER_SAMPLE_REJECTED_sddd = {
    0x021C0203, "[%s] sample rejected: last_reason=%d, total_count_change=%d, total_count=%d\n"};
const QELLogMessageTemplate VOZUVI_LOG_READER_LIVELINESS_CHANGED_sdd = {
    0x021C0204, "[%s] liveliness changed: alive_count=%d, not_alive_count=%d\n"};
const QELLogMessageTemplate VOZUVI_LOG_READER_SUBSCRIPTION_MATCHED_sdd = {
    0x021C0205, "[%s] subscription matched: current_count_change=%d, current_count=%d\n"};
const QELLogMessageTemplate VOZUVI_LOG_READER_SAMPLE_LOST_sddd = {
    0x021C0206, "[%s] sample lost:last_reason=%d, total_count_change=%d, total_count=%d\n"};

#define VOZUVIStatusLog(tmpl, ...) \
    QELLog_remote(&VOZUVILog_g_module, VOZUVI_SUBMODULE_MASK_CORE, tmpl, ##__VA_ARGS__)

VOZUVIDdsSimpleStreamReader *self_of(void *userObject)
{
    return static_cast<VOZUVIDdsSimpleStreamReader *>(userObject);
}

void recordError(QEL_RoutingServiceEnvironment *env, DDS_Long nativeCode, const char *text)
{
    VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, text);
    QEL_RoutingServiceEnvironment_set_error_w_params(env, DDS_BOOLEAN_FALSE, QEL_ROUTING_SERVICE_ENVIRONMENT_ERROR,
                                                     nativeCode, "%s", text);
}

// ---- DataReader listener ----

void onRequestedDeadlineMissed(void *data, DDS_DataReader *, const DDS_RequestedDeadlineMissedStatus *s)
{
    VOZUVIStatusLog(&VOZUVI_LOG_READER_DEADLINE_MISSED_sdd, self_of(data)->name, (int)s->total_count_change,
                    (int)s->total_count);
}

void onRequestedIncompatibleQos(void *data, DDS_DataReader *, const DDS_RequestedIncompatibleQosStatus *s)
{
    VOZUVIStatusLog(&VOZUVI_LOG_READER_INCOMPATIBLE_QOS_sds, self_of(data)->name, (int)s->last_policy_id,
                    DDS_QosPolicyId_to_string(s->last_policy_id));
}

void onSampleRejected(void *data, DDS_DataReader *, const DDS_SampleRejectedStatus *s)
{
    VOZUVIStatusLog(&VOZUVI_LOG_READER_SAMPLE_REJECTED_sddd, self_of(data)->name, (int)s->last_reason,
                    (int)s->total_count_change, (int)s->total_count);
}

void onLivelinessChanged(void *data, DDS_DataReader *, const DDS_LivelinessChangedStatus *s)
{
    VOZUVIStatusLog(&VOZUVI_LOG_READER_LIVELINESS_CHANGED_sdd, self_of(data)->name, (int)s->alive_count,
                    (int)s->not_alive_count);
}

void onDataAvailable(void *data, DDS_DataReader *)
{
    VOZUVIDdsSimpleStreamReader *self = self_of(data);
    if (self->listenerCallback != nullptr) {
        self->listenerCallback(self->notifiedTable, self->listenerData);
    }
}

void onSubscriptionMatched(void *data, DDS_DataReader *, const DDS_SubscriptionMatchedStatus *s)
{
    VOZUVIStatusLog(&VOZUVI_LOG_READER_SUBSCRIPTION_MATCHED_sdd, self_of(data)->name, (int)s->current_count_change,
                    (int)s->current_count);
}

void onSampleLost(void *data, DDS_DataReader *, const DDS_SampleLostStatus *s)
{
    VOZUVIStatusLog(&VOZUVI_LOG_READER_SAMPLE_LOST_sddd, self_of(data)->name, (int)s->last_reason,
                    (int)s->total_count_change, (int)s->total_count);
}

bool setReaderListener(VOZUVIDdsSimpleStreamReader *self, bool withDataAvailable)
{
    DDS_DataReaderListener listener = DDS_DataReaderListener_INITIALIZER;
    listener.as_listener.listener_data = self;
    listener.on_requested_deadline_missed = onRequestedDeadlineMissed;
    listener.on_requested_incompatible_qos = onRequestedIncompatibleQos;
    listener.on_sample_rejected = onSampleRejected;
    listener.on_liveliness_changed = onLivelinessChanged;
    listener.on_data_available = onDataAvailable;
    listener.on_subscription_matched = onSubscriptionMatched;
    listener.on_sample_lost = onSampleLost;
    const DDS_StatusMask mask = withDataAvailable ? DDS_STATUS_MASK_ALL : (DDS_STATUS_MASK_ALL & ~DDS_DATA_AVAILABLE_STATUS);
    if (DDS_DataReader_set_listener(self->reader, &listener, mask) != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_SET_FAILURE_s, "install DataReader listener");
        return false;
    }
    return true;
}

// ---- Table operations ----

void tableTake(void *userObject, QEL_RoutingServiceSample **samples, QEL_RoutingServiceSampleInfo **infos, int *count,
               QEL_RoutingServiceEnvironment *env)
{
    VOZUVIDdsSimpleStreamReader_readOrTakeI(self_of(userObject), samples, infos, count, DDS_BOOLEAN_TRUE, nullptr, env);
}

void tableRead(void *userObject, QEL_RoutingServiceSample **samples, QEL_RoutingServiceSampleInfo **infos, int *count,
               QEL_RoutingServiceEnvironment *env)
{
    VOZUVIDdsSimpleStreamReader_readOrTakeI(self_of(userObject), samples, infos, count, DDS_BOOLEAN_FALSE, nullptr, env);
}

void tableTakeWithSelector(void *userObject, QEL_RoutingServiceSample **samples, QEL_RoutingServiceSampleInfo **infos,
                           int *count, const QEL_RoutingServiceSelectorState *selector, QEL_RoutingServiceEnvironment *env)
{
    VOZUVIDdsSimpleStreamReader_readOrTakeI(self_of(userObject), samples, infos, count, DDS_BOOLEAN_TRUE, selector, env);
}

void tableReadWithSelector(void *userObject, QEL_RoutingServiceSample **samples, QEL_RoutingServiceSampleInfo **infos,
                           int *count, const QEL_RoutingServiceSelectorState *selector, QEL_RoutingServiceEnvironment *env)
{
    VOZUVIDdsSimpleStreamReader_readOrTakeI(self_of(userObject), samples, infos, count, DDS_BOOLEAN_FALSE, selector, env);
}

void tableReturnLoan(void *userObject, QEL_RoutingServiceSample *samples, QEL_RoutingServiceSampleInfo *infos, int count,
                     QEL_RoutingServiceEnvironment *env)
{
    VOZUVIDdsSimpleStreamReader_returnLoanI(self_of(userObject), samples, infos, count, env);
}

QEL_RoutingServiceContentQuery tableCreateContentQuery(void *userObject, QEL_RoutingServiceContentQuery previous,
                                                       const QEL_RoutingServiceSelectorContent *content,
                                                       QEL_RoutingServiceEnvironment *env)
{
    return VOZUVIDdsSimpleStreamReader_createContentQueryI(self_of(userObject), previous, content, env);
}

void tableDeleteContentQuery(void *userObject, QEL_RoutingServiceContentQuery query, QEL_RoutingServiceEnvironment *env)
{
    VOZUVIDdsSimpleStreamReader_deleteContentQueryI(self_of(userObject), query, env);
}

void tableGetGuid(void *userObject, DDS_GUID_t *guid)
{
    VOZUVIDdsSimpleStreamReader_getGuidI(self_of(userObject), guid);
}

DDS_Long readBatchOf(DDS_DataReader *reader)
{
    DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
    DDS_Long batch = VOZUVI_DDS_UNLIMITED_READ_BATCH;
    if (reader != nullptr && DDS_DataReader_get_qos(reader, &qos) == DDS_RETCODE_OK) {
        const DDS_Long configured = qos.reader_resource_limits.max_samples_per_read;
        if (configured > 0) {
            batch = configured;
        }
    }
    DDS_DataReaderQos_finalize(&qos);
    return batch;
}

}  // namespace

DDS_Boolean VOZUVIDdsSimpleStreamReader_initializeWithListener(VOZUVIDdsSimpleStreamReader *self, DDS_DataReader *reader,
                                                               const char *name,
                                                               const QEL_RoutingServiceStreamReaderListenerExt *listener,
                                                               QEL_RoutingServiceStreamReaderExt *notified, DDS_Long readBatch)
{
    std::memset(static_cast<void *>(self), 0, sizeof(*self));
    self->reader = reader;
    self->name = DDS_String_dup(name != nullptr ? name : "");
    if (self->name == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "copy input configuration name");
        return DDS_BOOLEAN_FALSE;
    }
    QEL_RoutingServiceStreamReaderExt &t = self->table;
    t.take = tableTake;
    t.read = tableRead;
    t.take_with_selector = tableTakeWithSelector;
    t.read_with_selector = tableReadWithSelector;
    t.return_loan = tableReturnLoan;
    t.create_content_query = tableCreateContentQuery;
    t.delete_content_query = tableDeleteContentQuery;
    t.get_guid = tableGetGuid;
    t.user_object = self;
    // Both are in place before the listener: its first call may come at once.
    self->notifiedTable = notified != nullptr ? notified : &self->table;
    self->readBatch = readBatch > 0 ? readBatch : readBatchOf(reader);
    if (reader == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    if (listener != nullptr) {
        self->listenerData = listener->listener_data;
        self->listenerCallback = listener->on_data_available;
    }
    if (!setReaderListener(self, listener != nullptr && listener->on_data_available != nullptr)) {
        VOZUVIDdsLog_error(&QEL_LOG_SET_FAILURE_s, "set default listener");
        DDS_String_free(self->name);
        self->name = nullptr;
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

VOZUVIDdsSimpleStreamReader *VOZUVIDdsSimpleStreamReader_newWithListner(DDS_DataReader *reader, const char *name,
                                                                        const QEL_RoutingServiceStreamReaderListenerExt *listener)
{
    VOZUVIDdsSimpleStreamReader *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVIDdsSimpleStreamReader)) {
        return nullptr;
    }
    if (!VOZUVIDdsSimpleStreamReader_initializeWithListener(self, reader, name, listener)) {
        VOZUVIDdsLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVIDdsSimpleStreamReader object");
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return self;
}

void VOZUVIDdsSimpleStreamReader_finalize(VOZUVIDdsSimpleStreamReader *self)
{
    if (self == nullptr) {
        return;
    }
    if (self->reader != nullptr) {
        DDS_DataReader_set_listener(self->reader, nullptr, DDS_STATUS_MASK_NONE);
    }
    DDS_String_free(self->name);
    self->name = nullptr;
}

void VOZUVIDdsSimpleStreamReader_delete(VOZUVIDdsSimpleStreamReader *self)
{
    if (self != nullptr) {
        VOZUVIDdsSimpleStreamReader_finalize(self);
        QELOsapiHeap_freeStructure(self);
    }
}

DDS_ReturnCode_t VOZUVIDdsSimpleStreamReader_readOrTakeMaxI(VOZUVIDdsSimpleStreamReader *self, QEL_RoutingServiceSample **samples,
                                                            QEL_RoutingServiceSampleInfo **infos, int *count,
                                                            DDS_Boolean take, const QEL_RoutingServiceSelectorState *selector,
                                                            DDS_Long maxSamples, QEL_RoutingServiceEnvironment *env)
{
    *samples = nullptr;
    if (infos != nullptr) {
        *infos = nullptr;
    }
    *count = 0;
    void **loaned = nullptr;
    DDS_SampleInfoSeq infoSeq = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    DDS_SampleStateMask sampleStates = DDS_ANY_SAMPLE_STATE;
    DDS_ViewStateMask viewStates = DDS_ANY_VIEW_STATE;
    DDS_InstanceStateMask instanceStates = DDS_ANY_INSTANCE_STATE;
    VESK_InstanceSelection selection = VESK_ALL_INSTANCES;
    DDS_InstanceHandle_t handle = DDS_HANDLE_NIL;
    DDS_ReadCondition *condition = nullptr;
    DDS_QueryCondition *temporary = nullptr;
    // The request never exceeds the reader's batch: the caller's arrays are sized from it.
    DDS_Long max = maxSamples > 0 ? maxSamples : self->readBatch;
    if (selector != nullptr) {
        if (selector->max_sample_count > 0 && selector->max_sample_count < max) {
            max = selector->max_sample_count;
        }
        if (selector->content_query != nullptr) {
            // A content query selects by itself: the selector's state masks do not apply.
            condition = DDS_QueryCondition_as_readcondition(static_cast<DDS_QueryCondition *>(selector->content_query));
        } else if (selector->content.expression != nullptr) {
            temporary = DDS_DataReader_create_querycondition(self->reader, selector->sample_state_mask,
                                                             selector->view_state_mask, selector->instance_state_mask,
                                                             selector->content.expression,
                                                             &selector->content.expression_parameters);
            if (temporary == nullptr) {
                recordError(env, 1, "create QueryCondition");
                return DDS_RETCODE_ERROR;
            }
            condition = DDS_QueryCondition_as_readcondition(temporary);
        } else {
            sampleStates = selector->sample_state_mask;
            viewStates = selector->view_state_mask;
            instanceStates = selector->instance_state_mask;
        }
        if (selector->instance_selection == QEL_ROUTING_SERVICE_SELECTOR_SPECIFIC_INSTANCE) {
            selection = VESK_THIS_INSTANCE;
        } else if (selector->instance_selection == QEL_ROUTING_SERVICE_SELECTOR_NEXT_INSTANCE) {
            selection = VESK_NEXT_INSTANCE;
        }
        static_assert(sizeof(selector->instance_handle) == sizeof(handle), "instance handle layouts");
        std::memcpy(&handle, &selector->instance_handle, sizeof(handle));
    }
    DDS_ReturnCode_t rc = DDS_DataReader_read_or_take_untypedI(self->reader, take, &loaned, &infoSeq, max, sampleStates,
                                                               viewStates, instanceStates, selection,
                                                               selection == VESK_ALL_INSTANCES ? nullptr : &handle, condition);
    if (rc == DDS_RETCODE_BAD_PARAMETER && selection == VESK_THIS_INSTANCE &&
        DDS_DataReader_is_instance_handle_compatibleI(self->reader, &handle) && (condition != nullptr || handle.isValid)) {
        // An instance the reader does not hold: nothing to read.
        rc = DDS_RETCODE_NO_DATA;
    }
    if (rc == DDS_RETCODE_OK) {
        *samples = reinterpret_cast<QEL_RoutingServiceSample *>(loaned);
        *count = (int)DDS_SampleInfoSeq_get_length(&infoSeq);
    } else if (rc != DDS_RETCODE_NO_DATA) {
        recordError(env, rc, "read error");
    }
    if (infos != nullptr) {
        *infos = reinterpret_cast<QEL_RoutingServiceSampleInfo *>(DDS_SampleInfoSeq_get_discontiguous_buffer(&infoSeq));
    }
    if (temporary != nullptr) {
        const DDS_ReturnCode_t deleted = DDS_DataReader_delete_readcondition(self->reader, DDS_QueryCondition_as_readcondition(temporary));
        if (deleted != DDS_RETCODE_OK) {
            recordError(env, deleted, "delete QueryCondition");
        }
    }
    return rc;
}

DDS_ReturnCode_t VOZUVIDdsSimpleStreamReader_readOrTakeI(VOZUVIDdsSimpleStreamReader *self, QEL_RoutingServiceSample **samples,
                                                         QEL_RoutingServiceSampleInfo **infos, int *count, DDS_Boolean take,
                                                         const QEL_RoutingServiceSelectorState *selector,
                                                         QEL_RoutingServiceEnvironment *env)
{
    const DDS_Long max = selector != nullptr && selector->max_sample_count > 0 && selector->max_sample_count < self->readBatch
                             ? selector->max_sample_count
                             : self->readBatch;
    const DDS_ReturnCode_t rc =
        VOZUVIDdsSimpleStreamReader_readOrTakeMaxI(self, samples, infos, count, take, selector, max, env);
    // A full read may have left samples behind: the engine comes back for them.
    if (rc == DDS_RETCODE_OK && *count >= max && self->listenerCallback != nullptr) {
        self->listenerCallback(self->notifiedTable, self->listenerData);
    }
    return rc;
}

void VOZUVIDdsSimpleStreamReader_returnLoanI(VOZUVIDdsSimpleStreamReader *self, QEL_RoutingServiceSample *samples,
                                             QEL_RoutingServiceSampleInfo *infos, int count, QEL_RoutingServiceEnvironment *env)
{
    if (count <= 0) {
        return;
    }
    DDS_SampleInfoSeq infoSeq = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    DDS_SampleInfoSeq_loan_discontiguous(&infoSeq, reinterpret_cast<DDS_SampleInfo **>(infos), count, count);
    DDS_SampleInfoSeq_set_read_tokenI(&infoSeq, samples, nullptr);
    const DDS_ReturnCode_t rc = DDS_DataReader_return_loan_untypedI(self->reader, reinterpret_cast<void **>(samples), &infoSeq);
    if (rc != DDS_RETCODE_OK) {
        recordError(env, rc, "Return loan error");
    }
}

QEL_RoutingServiceContentQuery VOZUVIDdsSimpleStreamReader_createContentQueryI(VOZUVIDdsSimpleStreamReader *self,
                                                                               QEL_RoutingServiceContentQuery previous,
                                                                               const QEL_RoutingServiceSelectorContent *content,
                                                                               QEL_RoutingServiceEnvironment *env)
{
    if (content == nullptr) {
        recordError(env, 0, "bad parameter content");
        return previous;
    }
    auto *old = static_cast<DDS_QueryCondition *>(previous);
    if (old != nullptr) {
        const char *oldExpression = DDS_QueryCondition_get_query_expression(old);
        if (content->expression == nullptr ||
            (oldExpression != nullptr && std::strcmp(content->expression, oldExpression) == 0)) {
            if (DDS_QueryCondition_set_query_parameters(old, &content->expression_parameters) != DDS_RETCODE_OK) {
                recordError(env, 0, "set query parameters");
            }
            return previous;
        }
        if (DDS_DataReader_delete_readcondition(self->reader, DDS_QueryCondition_as_readcondition(old)) != DDS_RETCODE_OK) {
            recordError(env, 0, "delete QueryCondition");
            return previous;
        }
    }
    DDS_QueryCondition *query =
        DDS_DataReader_create_querycondition(self->reader, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE,
                                             content->expression, &content->expression_parameters);
    if (query == nullptr) {
        recordError(env, 0, "create QueryCondition");
        return nullptr;
    }
    return query;
}

void VOZUVIDdsSimpleStreamReader_deleteContentQueryI(VOZUVIDdsSimpleStreamReader *self, QEL_RoutingServiceContentQuery query,
                                                     QEL_RoutingServiceEnvironment *env)
{
    if (query == nullptr) {
        return;
    }
    const DDS_ReturnCode_t rc =
        DDS_DataReader_delete_readcondition(self->reader, DDS_QueryCondition_as_readcondition(static_cast<DDS_QueryCondition *>(query)));
    if (rc != DDS_RETCODE_OK) {
        recordError(env, rc, "delete QueryCondition");
    }
}

void VOZUVIDdsSimpleStreamReader_getGuidI(VOZUVIDdsSimpleStreamReader *self, DDS_GUID_t *guid)
{
    if (guid == nullptr) {
        return;
    }
    DDS_InstanceHandle_t handle = DDS_HANDLE_NIL;
    if (self->reader != nullptr) {
        handle = DDS_Entity_get_instance_handle(DDS_DataReader_as_entity(self->reader));
    }
    DDS_GUID_from_instance_handle(guid, &handle);
}
