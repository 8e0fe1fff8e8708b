// Service topics: set-up of the PRSTDataReader and PRSTDataWriter of one persisted topic in one
// persistence group, and the data path between them.
#include "persistence/service/service_topic.h"

#include <array>
#include <cstdlib>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "persistence/common/log.h"
#include "service_topic_internal.h"
#include "persistence/common/thread_name.h"
#include "persistence/service/globals.h"
#include "persistence/service/log_templates.h"
#include "persistence/service/service_topic_log.h"
#include "persistence/service/service_topic_set.h"
#include "persistence/sync/content_filter_builder.h"
#include "persistence/sync/sync_manager.h"
#include "vesk/core/encoding.h"
#include "vesk/core/heap.h"
#include "vesk/core/log_templates.h"
#include "vesk/dds/builtin.h"
#include "vesk/dds/durable_history.h"
#include "vesk/dds/local_history.h"
#include "vesk/dds/sync_filter.h"
#include "vesk/xml/qos.h"
#include "vesk/xml/qos_profile.h"

namespace {

constexpr DDS_UnsignedLong kSubmodule = PERSISTENCE_SUBMODULE_MASK_SERVICE;
// Steps of 10 ms that set-up and disable wait for the group's reception thread to leave its wait.
constexpr DDS_Long kJoinSleeps = 1000;
constexpr DDS_Long kDisableSleeps = 100;
// The largest sample of a writer that announced no maximum.
constexpr DDS_UnsignedLong kUnannouncedMaxSampleSize = 65536;


using persistence_service::format;
using persistence_service::info;

bool fail(const QELLogMessageTemplate *tmpl, const char *what)
{
    PERSISTENCELog_error(kSubmodule, tmpl, what);
    return false;
}

DDS_Boolean failedTo(const char *what)
{
    PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, what);
    return DDS_BOOLEAN_FALSE;
}

// The QoS of the first child of the group whose tag is one of the two names, or null.
DDS_XMLObject *groupChild(PERSISTENCECfgFileTopicSet *group, const char *tag1, const char *tag2)
{
    for (DDS_XMLObject *c = DDS_XMLObject_get_first_child(&group->base); c != nullptr;
         c = DDS_XMLObject_get_next_sibling(c)) {
        const char *tag = DDS_XMLObject_get_tag_name(c);
        if (std::strcmp(tag, tag1) == 0 || std::strcmp(tag, tag2) == 0) return c;
    }
    return nullptr;
}

bool hasRepresentation(DDS_DataRepresentationIdSeq *seq, DDS_DataRepresentationId_t id)
{
    for (DDS_Long i = 0; i < DDS_DataRepresentationIdSeq_get_length(seq); ++i) {
        if (*DDS_DataRepresentationIdSeq_get_reference(seq, i) == id) return true;
    }
    return false;
}

bool sameRepresentations(DDS_DataRepresentationIdSeq *a, DDS_DataRepresentationIdSeq *b)
{
    if (DDS_DataRepresentationIdSeq_get_length(a) != DDS_DataRepresentationIdSeq_get_length(b)) return false;
    for (DDS_Long i = 0; i < DDS_DataRepresentationIdSeq_get_length(a); ++i) {
        if (*DDS_DataRepresentationIdSeq_get_reference(a, i) != *DDS_DataRepresentationIdSeq_get_reference(b, i)) {
            return false;
        }
    }
    return true;
}

bool isZeroGuid(const DDS_GUID_t &g)
{
    for (DDS_Octet b : g.value) {
        if (b != 0) return false;
    }
    return true;
}

DDS_Condition *statusCondition(DDS_DataReader *reader)
{
    DDS_StatusCondition *c = DDS_Entity_get_statuscondition(DDS_DataReader_as_entity(reader));
    if (c == nullptr || DDS_StatusCondition_set_enabled_statuses(c, DDS_DATA_AVAILABLE_STATUS) != DDS_RETCODE_OK) {
        return nullptr;
    }
    return DDS_StatusCondition_as_condition(c);
}

// Whether no later sample of the take belongs to the instance of sample i.
bool lastOfInstance(DDS_SampleInfoSeq *infos, DDS_Long i)
{
    const DDS_SampleInfo *info = DDS_SampleInfoSeq_get_reference(infos, i);
    for (DDS_Long j = i + 1; j < DDS_SampleInfoSeq_get_length(infos); ++j) {
        const DDS_SampleInfo *later = DDS_SampleInfoSeq_get_reference(infos, j);
        if (later != nullptr &&
            std::memcmp(later->instance_handle.keyHash.value, info->instance_handle.keyHash.value, 16) == 0) {
            return false;
        }
    }
    return true;
}

// The instance states held back at the end of a full take go on through `pass`, except those of
// instances the next take (infos; null: none) has samples of: their state comes again with the
// last of them.
template <typename Pass>
void passOnCut(std::vector<DDS_SampleInfo> *cut, DDS_SampleInfoSeq *infos, const Pass &pass)
{
    for (const DDS_SampleInfo &state : *cut) {
        bool again = false;
        for (DDS_Long j = 0; infos != nullptr && !again && j < DDS_SampleInfoSeq_get_length(infos); ++j) {
            const DDS_SampleInfo *later = DDS_SampleInfoSeq_get_reference(infos, j);
            again = later != nullptr &&
                    std::memcmp(later->instance_handle.keyHash.value, state.instance_handle.keyHash.value, 16) == 0;
        }
        if (!again) pass(&state);
    }
    cut->clear();
}

// A reader reports a dispose or an unregister that came while the instance still held samples as
// the state of its last sample, without a sample of its own. For sample i of a take, the state
// change to pass on after it: true (and *state set) when it is the instance's last sample in the
// take and the instance is no longer alive. A take that filled max samples (full) may have left
// more samples of the instance in the reader: the state then waits in *cut for the next take.
bool stateAfter(DDS_SampleInfoSeq *infos, DDS_Long i, bool full, std::vector<DDS_SampleInfo> *cut, DDS_SampleInfo *state)
{
    const DDS_SampleInfo *info = DDS_SampleInfoSeq_get_reference(infos, i);
    if (!info->valid_data || info->instance_state == DDS_ALIVE_INSTANCE_STATE || !lastOfInstance(infos, i)) return false;
    *state = *info;
    state->valid_data = DDS_BOOLEAN_FALSE;
    if (!full) return true;
    cut->push_back(*state);
    return false;
}

void onDataAvailableListener(void *data, DDS_DataReader *reader)
{
    PERSISTENCEServiceTopic_onDataAvailable(static_cast<PERSISTENCEServiceTopic *>(data), reader);
}

// Reader and writer QoS of the service topic; false (logged) on failure.
bool deriveQos(PERSISTENCEServiceTopic *self, const PERSISTENCEServiceTopicParams *p, DDS_DataWriterQos *dwq,
               DDS_DataReaderQos *drq)
{
    PERSISTENCECfgFileTopicSet *group = p->group;
    char guidName[64] = {0};
    if (!MIGRtpsGuid_toBase32(p->writerVirtualGuid.value, guidName, sizeof(guidName))) {
        return fail(&QEL_LOG_GET_FAILURE_s, "writer virtual GUID name");
    }
    guidName[28] = '\0';
    // Sizes: the announced maximum when the writer gave one (this wire announces none).
    const DDS_Long maxSample = self->readerPluginData.maxSampleSize;
    DDS_Long persistentMax = group->persistent_sample_buffer_max_size;
    if (persistentMax < 0 || (maxSample > 0 && persistentMax >= maxSample)) persistentMax = DDS_LENGTH_UNLIMITED;
    info(format("%s: PRSTDataWriter (Topic: %s) memory management parameters:\n", p->participantName,
                self->topicName) +
         (persistentMax == DDS_LENGTH_UNLIMITED ? std::string("\tpersistent_sample_buffer_max_size: LENGTH_UNLIMITED\n")
                                                : format("\tpersistent_sample_buffer_max_size: %d\n", persistentMax)));
    DDS_XMLObject *xmlWriter = groupChild(group, "writer_qos", "datawriter_qos");
    if (!PERSISTENCEServiceTopic_initializeDwQos(
            self, dwq, p->participant, self->publisher,
            xmlWriter != nullptr ? DDS_XMLDataWriterQos_get_dds_qos(xmlWriter) : nullptr, &p->writerVirtualGuid,
            guidName, p->manager, p->storage, p->purgeOff, p->durableSubscriptions, p->durableSubscriptionCount,
            &p->publication->durability_service, group->use_durability_service, p->participantName)) {
        return fail(&QEL_LOG_INIT_FAILURE_s, "dds data writer");
    }
    if (dwq->history.kind == DDS_KEEP_ALL_HISTORY_QOS && dwq->resource_limits.max_samples == DDS_LENGTH_UNLIMITED) {
        // The history the wire serves to late joiners is held in memory whole.
        PERSISTENCELog_warn(kSubmodule, &QEL_LOG_ANY_s,
                            format("unbounded writer history (KEEP_ALL, unlimited max_samples) for <persistence_group> "
                                   "with name=%s, topic %s: every stored sample is also held in memory",
                                   DDS_XMLObject_get_name(&group->base), self->topicName)
                                .c_str());
    }
    DDS_Long pool = group->pool_sample_buffer_max_size;
    if (pool >= 0 && maxSample > 0 && pool > maxSample) pool = DDS_LENGTH_UNLIMITED;
    DDS_XMLObject *xmlReader = groupChild(group, "reader_qos", "datareader_qos");
    if (!PERSISTENCEServiceTopic_initializeDrQos(
            self, drq, p->participant, self->subscriber,
            xmlReader != nullptr ? DDS_XMLDataReaderQos_get_dds_qos(xmlReader) : nullptr, &p->readerVirtualGuid,
            guidName, p->manager, p->storage, &p->publication->durability_service, group->use_durability_service,
            p->participantName)) {
        return fail(&QEL_LOG_INIT_FAILURE_s, "dds data reader");
    }
    if (!sameRepresentations(&drq->representation.value, &dwq->representation.value)) {
        const bool xcdr = hasRepresentation(&drq->representation.value, DDS_XCDR_DATA_REPRESENTATION);
        PERSISTENCELog_error(kSubmodule, &PERSISTENCE_LOG_SERVICE_INCOMPATIBLE_DATA_REPRESENTATIONS_sss, self->topicName,
                             xcdr ? "XCDR" : "XCDR2", xcdr ? "XCDR2" : "XCDR");
        return false;
    }
    self->readerPluginData.bufferLimit = pool >= 0 ? pool : (maxSample > 0 ? maxSample : group->pool_sample_buffer_max_size);
    drq->type_consistency.kind = DDS_DISALLOW_TYPE_COERCION;
    if (DDS_PropertyQosPolicyHelper_assert_property(&drq->property, "dds.type_consistency.assignability_rules", "V2",
                                                    DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK) {
        return fail(&QEL_LOG_ASSERT_FAILURE_s, "'dds.type_consistency.assignability_rules' property");
    }
    drq->type_support.plugin_data = &self->readerPluginData;
    drq->protocol.rtps_object_id = 0;
    self->maxSamplesPerRead = drq->reader_resource_limits.max_samples_per_read;
    self->writerBatching = dwq->batch.enable;
    dwq->type_support.plugin_data = &self->writerPluginData;
    dwq->protocol.serialize_key_with_dispose = DDS_BOOLEAN_FALSE;
    return true;
}

// The fixed GUID of the queue through which the synchronisation reader hands its samples to the
// PRSTDataReader: "QEL_PS_SSYNC" and 0, 0, 0, 0x72.
DDS_GUID_t syncQueueGuid()
{
    DDS_GUID_t g{};
    std::memcpy(g.value, "QEL_PS_SSYNC", 12);
    g.value[15] = 0x72;
    return g;
}

std::recursive_mutex &syncLock(PERSISTENCEServiceTopic *self)
{
    return *static_cast<std::recursive_mutex *>(self->syncReaderLock);
}

// The remote writers reported to the synchronisation as matched, per role of reader (the
// PRSTDataReader, the synchronisation reader): a writer that is there when a reader is created
// matches before the reader can name it, so such writers are reported once the reader is
// enabled; the set keeps each (role, writer) reported once. A provider change replaces the
// synchronisation reader: the writers its successor matches again are not reported again, so the
// change does not undo the matches the selection stands on.
struct MatchedWriters {
    std::mutex mutex;
    std::set<std::pair<int, std::array<unsigned char, 16>>> reported;
};

MatchedWriters &matchedWriters(PERSISTENCEServiceTopic *self) { return *static_cast<MatchedWriters *>(self->matchedWriters); }

void reportMatch(PERSISTENCEServiceTopic *self, DDS_DataReader *reader, const DDS_InstanceHandle_t *handle, bool matched)
{
    const PERSISTENCEServiceTopicSyncListener *hooks = self->syncHooks;
    if (hooks == nullptr || hooks->onSubscriptionMatched == nullptr || self->matchedWriters == nullptr) return;
    if (!handle->isValid) return;
    std::array<unsigned char, 16> key{};
    std::memcpy(key.data(), handle->keyHash.value, 16);
    const int role = reader == self->reader ? 0 : 1;
    {
        MatchedWriters &m = matchedWriters(self);
        std::lock_guard<std::mutex> lock(m.mutex);
        const bool known = m.reported.count({role, key}) != 0;
        if (matched == known) return;
        if (matched) {
            m.reported.insert({role, key});
        } else {
            m.reported.erase({role, key});
        }
    }
    if (!hooks->onSubscriptionMatched(hooks->listenerData, reader, self, handle,
                                      matched ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "post subscription match event with Sync Manager");
    }
}

// Reports the writers an enabled reader is matched with that were not reported yet.
void reportCurrentMatches(PERSISTENCEServiceTopic *self, DDS_DataReader *reader)
{
    if (self->syncHooks == nullptr || reader == nullptr) return;
    DDS_InstanceHandleSeq handles;
    DDS_InstanceHandleSeq_initialize(&handles);
    if (DDS_DataReader_get_matched_publications(reader, &handles) == DDS_RETCODE_OK) {
        for (DDS_Long i = 0; i < DDS_InstanceHandleSeq_get_length(&handles); ++i) {
            reportMatch(self, reader, DDS_InstanceHandleSeq_get_reference(&handles, i), true);
        }
    }
    DDS_InstanceHandleSeq_finalize(&handles);
}

void onSubscriptionMatchedListener(void *data, DDS_DataReader *reader, const DDS_SubscriptionMatchedStatus *status)
{
    auto *self = static_cast<PERSISTENCEServiceTopic *>(data);
    if (status == nullptr || status->current_count_change == 0) return;
    reportMatch(self, reader, &status->last_publication_handle, status->current_count_change > 0);
}

void onEmptyVirtualWriterCallback(void *data, DDS_DataWriter *, const DDS_VirtualWriterInfo *info)
{
    auto *self = static_cast<PERSISTENCEServiceTopic *>(data);
    const PERSISTENCEServiceTopicSyncListener *hooks = self->syncHooks;
    if (hooks != nullptr && hooks->onEmptyVirtualWriter != nullptr) {
        hooks->onEmptyVirtualWriter(hooks->listenerData, self, info);
    }
}

// The listener of both readers: subscription matches feed the synchronisation (with hooks), and
// without a WaitSet data-available serves the reader.
void readerListener(PERSISTENCEServiceTopic *self, DDS_DataReaderListener *listener, DDS_StatusMask *mask)
{
    *listener = DDS_DataReaderListener_INITIALIZER;
    *mask = 0;
    listener->as_listener.listener_data = self;
    if (!self->topicSet->cfg->use_wait_set) {
        listener->on_data_available = onDataAvailableListener;
        *mask |= DDS_DATA_AVAILABLE_STATUS;
    }
    if (self->syncHooks != nullptr) {
        listener->on_subscription_matched = onSubscriptionMatchedListener;
        *mask |= DDS_SUBSCRIPTION_MATCHED_STATUS;
    }
}

// The synchronisation reader's content-filtered topic, from the builder: the encoded form for the
// built-in synchronisation filter, else the expression. Null when none could be made: the reader
// then reads the plain topic (it persists more, never less).
DDS_ContentFilteredTopic *createSyncCft(PERSISTENCEServiceTopic *self, DDS_Topic *topic)
{
    const char *expression = self->enableSyncBuiltinFilter
                                 ? PERSISTENCESyncContentFilterBuilder_generateCustomFilter(self->filterBuilder)
                                 : PERSISTENCESyncContentFilterBuilder_generate(self->filterBuilder);
    if (expression == nullptr) return nullptr;
    char name[PERSISTENCE_DATABASE_NAME_MAX + 32];
    if (!PERSISTENCEServiceTopic_cftName(self->topicName, name, sizeof(name))) return nullptr;
    info(format("content filtered topic '%s'\n    filter expression = %s", name, expression));
    DDS_ContentFilteredTopic *cft =
        self->enableSyncBuiltinFilter
            ? DDS_DomainParticipant_create_contentfilteredtopic_with_filter(self->participant, name, topic, expression,
                                                                            nullptr, DDS_SYNCFILTER_NAME)
            : DDS_DomainParticipant_create_contentfilteredtopic(self->participant, name, topic, expression, nullptr);
    if (cft == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_s,
                             format("Content Filter Topic %s couldn't be created. Persistence Service will create a "
                                    "regular topic without any filtering on it.",
                                    self->topicName)
                                 .c_str());
    } else {
        info(format("content filtered topic '%s' with expression '%s'\n", name, expression));
    }
    return cft;
}

// Creates the synchronisation reader (not enabled) on its content-filtered topic with a copy of
// the PRSTDataReader's QoS: its own GUIDs, no reader state of its own. False (logged) on failure.
bool createSyncReader(PERSISTENCEServiceTopic *self, const DDS_DataReaderQos *readerQos)
{
    DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
    if (DDS_DataReaderQos_copy(&qos, readerQos) != DDS_RETCODE_OK) {
        DDS_DataReaderQos_finalize(&qos);
        return fail(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "Service Topic DataReader QoS");
    }
    qos.protocol.rtps_object_id = 0;
    qos.protocol.virtual_guid = DDS_GUID_AUTO;
    DDS_PropertyQosPolicyHelper_remove_property(&qos.property, "dds.data_reader.state.odbc.driver_ptr");
    DDS_PropertyQosPolicyHelper_remove_property(&qos.property, "dds.data_reader.state.odbc.dsn");
    bool good = true;
    for (const char *name : {"dds.data_reader.state.ack_received_samples_on_match", DDS_DATA_READER_ISOLATE_IN_SERVICE_PROPERTY}) {
        const char *value = std::strcmp(name, DDS_DATA_READER_ISOLATE_IN_SERVICE_PROPERTY) == 0 ? "1" : "false";
        if (DDS_PropertyQosPolicyHelper_assert_property(&qos.property, name, value, DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK) {
            good = fail(&QEL_LOG_ASSERT_FAILURE_s, (std::string("'") + name + "' property").c_str());
        }
    }
    self->syncContentFilteredTopic = good ? createSyncCft(self, self->topic) : nullptr;
    DDS_TopicDescription *description = self->syncContentFilteredTopic != nullptr
                                            ? DDS_ContentFilteredTopic_as_topicdescription(self->syncContentFilteredTopic)
                                            : DDS_Topic_as_topicdescription(self->topic);
    if (good) {
        DDS_DataReaderListener listener;
        DDS_StatusMask mask = 0;
        readerListener(self, &listener, &mask);
        self->syncReader = DDS_Subscriber_create_datareader(self->syncSubscriber, description, &qos, &listener, mask);
        good = self->syncReader != nullptr || fail(&QEL_LOG_CREATION_FAILURE_s, "Service Topic Sync DataReader");
    }
    DDS_DataReaderQos_finalize(&qos);
    return good;
}

// Deletes the synchronisation reader and its content-filtered topic (its condition must have left
// the WaitSet).
void deleteSyncReader(PERSISTENCEServiceTopic *self)
{
    if (self->syncReader != nullptr) {
        DDS_DataReader_set_listener(self->syncReader, nullptr, 0);
        if (DDS_Subscriber_delete_datareader(self->syncSubscriber, self->syncReader) != DDS_RETCODE_OK) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_DESTRUCTION_FAILURE_s, "Service Topic DataReader");
        }
        self->syncReader = nullptr;
    }
    self->syncReaderCondition = nullptr;
    if (self->syncContentFilteredTopic != nullptr) {
        if (DDS_DomainParticipant_delete_contentfilteredtopic(self->participant, self->syncContentFilteredTopic) !=
            DDS_RETCODE_OK) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_DESTRUCTION_FAILURE_s, "Service Topic ContentFilteredTopic");
        }
        self->syncContentFilteredTopic = nullptr;
    }
}

// The synchronisation subscriber (partitions "QELPSSync<name>" of the group's: the group's shared
// one, else one of the service topic's own) and reader.
bool createSyncEndpoints(PERSISTENCEServiceTopic *self, const PERSISTENCEServiceTopicParams *p, const DDS_DataReaderQos *drq)
{
    if (p->syncSubscriber != nullptr) {
        self->syncSubscriber = p->syncSubscriber;
        return createSyncReader(self, drq);
    }
    DDS_SubscriberQos qos = DDS_SubscriberQos_INITIALIZER;
    bool good = PERSISTENCECfgFileTopicSet_getSubscriberQos(p->group, &qos) || fail(&QEL_LOG_GET_FAILURE_s, "SubscriberQos");
    qos.entity_factory.autoenable_created_entities = DDS_BOOLEAN_FALSE;
    good = good && (PERSISTENCECfgFileTopicSet_updatePartitionsForSync(&qos.partition, &qos.partition, 0) ||
                    fail(&QEL_LOG_SET_FAILURE_s, "sync subscriber partitions"));
    if (good) self->syncSubscriber = DDS_DomainParticipant_create_subscriber(p->participant, &qos, nullptr, 0);
    DDS_SubscriberQos_finalize(&qos);
    if (self->syncSubscriber == nullptr) return good && fail(&QEL_LOG_CREATION_FAILURE_s, "sync Subscriber");
    self->ownsSyncSubscriber = DDS_BOOLEAN_TRUE;
    return createSyncReader(self, drq);
}

// Creates the queue through which the synchronisation reader hands its samples to the
// PRSTDataReader, on first use. False (logged) when it cannot be made.
bool assertSyncQueue(PERSISTENCEServiceTopic *self)
{
    if (self->queueAsserted) return true;
    DDS_DataWriterQos qos = DDS_DataWriterQos_INITIALIZER;
    qos.durability.kind = self->readerStatePersisted ? DDS_PERSISTENT_DURABILITY_QOS : DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
    qos.reliability.kind = DDS_BEST_EFFORT_RELIABILITY_QOS;
    qos.service.kind = DDS_PERSISTENCE_SERVICE_QOS;
    const DDS_ReturnCode_t rc = DDS_DataReader_assert_remote_writer_queue(self->reader, &self->syncWriterGuid, &qos);
    DDS_DataWriterQos_finalize(&qos);
    if (rc != DDS_RETCODE_OK) return fail(&QEL_LOG_ASSERT_FAILURE_s, "remote writer queue for sync reader");
    self->queueAsserted = DDS_BOOLEAN_TRUE;
    return true;
}

// Queues one sample of the synchronisation reader (with data, or a dispose or unregister without)
// into the PRSTDataReader.
void queueSyncSample(PERSISTENCEServiceTopic *self, const DDS_SampleInfo *info, void *sample)
{
    DDS_WriteParams_t params = DDS_WRITEPARAMS_DEFAULT_VALUE;
    DDS_WriteParams_from_sample_info(&params, info);
    // The queued copy keeps the sample's stamp as its sequence number, as the identity of
    // every sample the service writes does (else the queue would number it).
    const DDS_UnsignedLongLong stamp = DDS_SampleInfo_get_stampI(info);
    params.identity.sequence_number.high = static_cast<DDS_Long>(stamp >> 32);
    params.identity.sequence_number.low = static_cast<DDS_UnsignedLong>(stamp & 0xFFFFFFFFu);
    // The reader's redundancy filter keeps one mark per source and instance: the queued copy
    // names the original writer as its source, so a copy of what the source already sent
    // (or another provider already relayed) is dropped there. The service then writes it as
    // its own, and its synchronisation writers keep one history per source.
    if (!isZeroGuid(info->original_publication_virtual_guid)) params.source_guid = info->original_publication_virtual_guid;
    if (info->valid_data) {
        // The opaque sample's instance is the one its handle names.
        static_cast<ServiceType *>(sample)->handle = info->instance_handle;
        if (DDS_DataReader_add_sample_to_remote_writer_queue_untypedI(self->reader, &self->syncWriterGuid, sample,
                                                                     &params) != DDS_RETCODE_OK) {
            fail(&QEL_LOG_FAILED_TO_ADD_TEMPLATE, "sync sample to reader queue");
        }
    } else if (info->instance_state == DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE) {
        if (DDS_DataReader_add_dispose_to_remote_writer_queue_untypedI(self->reader, &self->syncWriterGuid, nullptr,
                                                                      &params) != DDS_RETCODE_OK) {
            fail(&QEL_LOG_FAILED_TO_ADD_TEMPLATE, "sync dispose to reader queue");
        }
    } else if (info->instance_state == DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE) {
        if (DDS_DataReader_add_unregister_to_remote_writer_queue_untypedI(self->reader, &self->syncWriterGuid, nullptr,
                                                                         &params) != DDS_RETCODE_OK) {
            fail(&QEL_LOG_FAILED_TO_ADD_TEMPLATE, "sync unregister to reader queue");
        }
    }
}

// The synchronisation reader's samples go to the PRSTDataReader's queue, which drops what it
// already has; the PRSTDataReader's direct path then writes them. A dispose or unregister that
// came as the state of an instance's last sample is queued after that sample, as the direct path
// passes it on: a provider's history serves an instance's samples and its dispose together, and
// the dispose is no less part of it for coming folded into them. (full: the take filled max
// samples; cut: the states that wait for the next take.)
void queueSyncSamples(PERSISTENCEServiceTopic *self, DDS_SampleInfoSeq *infos, void **samples, bool full,
                      std::vector<DDS_SampleInfo> *cut)
{
    const DDS_Long n = DDS_SampleInfoSeq_get_length(infos);
    for (DDS_Long i = 0; i < n; ++i) {
        const DDS_SampleInfo *info = DDS_SampleInfoSeq_get_reference(infos, i);
        if (info == nullptr || (info->valid_data && samples[i] == nullptr)) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_UNEXPECTED_EXCEPTION);
            continue;
        }
        queueSyncSample(self, info, samples[i]);
        DDS_SampleInfo state;
        if (stateAfter(infos, i, full, cut, &state)) queueSyncSample(self, &state, nullptr);
    }
}

// Attaches the synchronisation reader's condition to the reader's WaitSet (with the group's
// reception thread out of its wait when the WaitSet is shared).
bool attachSyncCondition(PERSISTENCEServiceTopic *self)
{
    if (self->syncReader == nullptr || self->waitSet == nullptr) return true;
    self->syncReaderCondition = statusCondition(self->syncReader);
    if (self->syncReaderCondition == nullptr) return fail(&QEL_LOG_GET_FAILURE_s, "sync reader status condition");
    const bool shared = self->waitSet == self->topicSet->waitSet;
    if (shared && !PERSISTENCEServiceTopicSet_lockWaitSet(self->topicSet, kJoinSleeps)) {
        PERSISTENCELog_warn(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "wakeup waitset");
    }
    const bool good = DDS_WaitSet_attach_condition(self->waitSet, self->syncReaderCondition) == DDS_RETCODE_OK;
    self->syncReaderConditionAttached = good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    if (shared) PERSISTENCEServiceTopicSet_unlockWaitSet(self->topicSet);
    return good || fail(&QEL_LOG_ANY_FAILURE_s, "attache Service Topic Reader's status condition");
}

// Detaches a reader's condition from the topic's WaitSet (false, logged, when the group's
// reception thread stayed in its wait). The condition leaves also when that thread is late: it
// serves readers only under the group's mutex, held here, so the reader can be deleted next.
bool detachCondition(PERSISTENCEServiceTopic *self, DDS_Condition *condition, DDS_Boolean *attached,
                     const char *what, DDS_Long sleeps)
{
    if (!*attached) return true;
    bool good = true;
    const bool shared = self->waitSet == self->topicSet->waitSet;
    if (shared && !PERSISTENCEServiceTopicSet_lockWaitSet(self->topicSet, sleeps)) {
        good = fail(&QEL_LOG_ANY_FAILURE_s, "wakeup waitset");
    }
    if (DDS_WaitSet_detach_condition(self->waitSet, condition) != DDS_RETCODE_OK) {
        good = fail(&QEL_LOG_ANY_FAILURE_s, what);
    }
    *attached = DDS_BOOLEAN_FALSE;
    if (shared) PERSISTENCEServiceTopicSet_unlockWaitSet(self->topicSet);
    return good;
}

bool detachSyncCondition(PERSISTENCEServiceTopic *self, DDS_Long sleeps)
{
    return detachCondition(self, self->syncReaderCondition, &self->syncReaderConditionAttached,
                           "detach sync reader status condition", sleeps);
}

bool createEndpoints(PERSISTENCEServiceTopic *self, const PERSISTENCEServiceTopicParams *p)
{
    PERSISTENCECfgFileTopicSet *group = p->group;
    if (self->publisher == nullptr) {
        DDS_PublisherQos qos = DDS_PublisherQos_INITIALIZER;
        bool good = PERSISTENCECfgFileTopicSet_getPublisherQos(group, &qos) ||
                    fail(&QEL_LOG_GET_FAILURE_s, "PublisherQos");
        good = good && (PERSISTENCECfgFileTopicSet_adaptPublisherQos(&qos, &qos, p->synchronization) ||
                        fail(&QEL_LOG_SET_FAILURE_s, "publisher QoS"));
        if (good) self->publisher = DDS_DomainParticipant_create_publisher(p->participant, &qos, nullptr, 0);
        DDS_PublisherQos_finalize(&qos);
        if (self->publisher == nullptr) return good && fail(&QEL_LOG_CREATION_FAILURE_s, "dds publisher");
        self->ownsPublisher = DDS_BOOLEAN_TRUE;
    }
    if (self->subscriber == nullptr) {
        DDS_SubscriberQos qos = DDS_SubscriberQos_INITIALIZER;
        bool good = PERSISTENCECfgFileTopicSet_getSubscriberQos(group, &qos) ||
                    fail(&QEL_LOG_GET_FAILURE_s, "SubscriberQos");
        qos.entity_factory.autoenable_created_entities = DDS_BOOLEAN_FALSE;
        if (good) self->subscriber = DDS_DomainParticipant_create_subscriber(p->participant, &qos, nullptr, 0);
        DDS_SubscriberQos_finalize(&qos);
        if (self->subscriber == nullptr) return good && fail(&QEL_LOG_CREATION_FAILURE_s, "dds subscriber");
        self->ownsSubscriber = DDS_BOOLEAN_TRUE;
    }
    // The opaque type of this topic was registered by the caller; these size its samples.
    // This wire announces no maximum sample size: the largest one a service topic may then need
    // is the default of the opaque type.
    const DDS_UnsignedLong maxSize = self->readerPluginData.maxSampleSize > 0
                                         ? static_cast<DDS_UnsignedLong>(self->readerPluginData.maxSampleSize)
                                         : kUnannouncedMaxSampleSize;
    if (maxSize > ServiceTypePlugin_g_maxSerializedSize) ServiceTypePlugin_g_maxSerializedSize = maxSize;
    DDS_DataWriterQos dwq = DDS_DataWriterQos_INITIALIZER;
    DDS_DataReaderQos drq = DDS_DataReaderQos_INITIALIZER;
    bool good = deriveQos(self, p, &dwq, &drq);
    if (good) {
        self->writer = DDS_Publisher_create_datawriter(self->publisher, p->topic, &dwq, nullptr, 0);
        good = self->writer != nullptr || fail(&QEL_LOG_CREATION_FAILURE_s, "dds data writer");
    }
    if (good && DDS_Entity_enable(DDS_DataWriter_as_entity(self->writer)) != DDS_RETCODE_OK) {
        good = fail(&QEL_LOG_FAILED_TO_ENABLE_TEMPLATE, "ServiceTopic DataWriter");
    }
    // The history tracks its sources once enabled.
    if (good && self->syncHooks != nullptr &&
        DDS_DataWriter_set_empty_virtual_writer_callbackI(self->writer, onEmptyVirtualWriterCallback, self) !=
            DDS_RETCODE_OK) {
        good = fail(&QEL_LOG_SET_FAILURE_s, "empty virtual writer callback");
    }
    if (good) {
        info(format("%s: Created PRSTDataWriter (Topic: %s TypeName: %s)\n", "PERSISTENCEServiceTopic_initialize",
                    self->topicName, p->publication->type_name));
    }
    DDS_TopicDescription *description = DDS_Topic_as_topicdescription(p->topic);
    if (good && group->content_filter != nullptr && group->content_filter[0] != '\0') {
        char name[PERSISTENCE_DATABASE_NAME_MAX + 32];
        if (PERSISTENCEServiceTopic_cftName(self->topicName, name, sizeof(name))) {
            info(format("content filtered topic '%s'\n    filter expression = %s", name, group->content_filter));
            self->contentFilteredTopic = DDS_DomainParticipant_create_contentfilteredtopic(
                p->participant, name, p->topic, group->content_filter, nullptr);
        }
        if (self->contentFilteredTopic == nullptr) {
            // Unfiltered: the service persists more, never less.
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_s,
                                 format("Content Filter Topic %s couldn't be created. Persistence Service will create a "
                                        "regular topic without any filtering on it.",
                                        self->topicName)
                                     .c_str());
        } else {
            info(format("content filtered topic '%s' with expression '%s'\n", name, group->content_filter));
            description = DDS_ContentFilteredTopic_as_topicdescription(self->contentFilteredTopic);
        }
    }
    if (good) {
        DDS_DataReaderListener listener;
        DDS_StatusMask mask = 0;
        readerListener(self, &listener, &mask);
        self->reader = DDS_Subscriber_create_datareader(self->subscriber, description, &drq, &listener, mask);
        good = self->reader != nullptr || fail(&QEL_LOG_CREATION_FAILURE_s, "Service Topic DataReader");
    }
    if (good && self->syncHooks != nullptr) good = createSyncEndpoints(self, p, &drq);
    if (good) {
        info(format("%s: Created PRSTDataReader (Topic: %s TypeName: %s Waitset: %s)\n",
                    "PERSISTENCEServiceTopic_initialize", self->topicName, p->publication->type_name,
                    group->use_wait_set ? "YES" : "NO"));
    }
    DDS_DataWriterQos_finalize(&dwq);
    DDS_DataReaderQos_finalize(&drq);
    return good;
}

// Starts one of the topic's threads, named after the topic with `suffix`, its stop flags cleared.
template <class Fn>
bool startThread(PERSISTENCEServiceTopic *self, const char *suffix, const char *nameWhat, Fn fn,
                 volatile DDS_Long *stopRequested, volatile DDS_Long *stopped, QELOsapiJoinableThread **thread)
{
    char middle[16];
    char name[PERSISTENCE_THREAD_NAME_BUFFER_SIZE];
    if (!PERSISTENCEServiceTopic_threadMiddleName(self->topicName, middle, sizeof(middle)) ||
        !PERSISTENCEThreadName_compose(name, sizeof(name), middle, suffix)) {
        return fail(&QEL_LOG_INIT_FAILURE_s, nameWhat);
    }
    persistence_service::storeFlag(stopRequested, 0);
    persistence_service::storeFlag(stopped, 0);
    *thread = QELOsapiJoinableThread_new(name, QEL_OSAPI_THREAD_PRIORITY_DEFAULT, QEL_OSAPI_THREAD_OPTION_DEFAULT,
                                         QEL_OSAPI_THREAD_STACK_SIZE_DEFAULT, nullptr, fn, self);
    if (*thread == nullptr) {
        PERSISTENCELog_error(kSubmodule, &PERSISTENCE_LOG_SERVICE_START_FAILURE);
        return false;
    }
    return true;
}

// Attaches the reader's condition to the group's WaitSet (shared subscriber) or to a WaitSet of
// its own served by a thread of its own.
bool startReception(PERSISTENCEServiceTopic *self)
{
    if (!self->topicSet->cfg->use_wait_set) return true;
    self->readerCondition = statusCondition(self->reader);
    if (self->readerCondition == nullptr) return fail(&QEL_LOG_GET_FAILURE_s, "get status condition");
    if (!self->ownsSubscriber && self->topicSet->waitSet != nullptr) {
        self->waitSet = self->topicSet->waitSet;
        const bool joined = PERSISTENCEServiceTopicSet_lockWaitSet(self->topicSet, kJoinSleeps);
        bool good = DDS_WaitSet_attach_condition(self->waitSet, self->readerCondition) == DDS_RETCODE_OK;
        self->readerConditionAttached = good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
        PERSISTENCEServiceTopicSet_unlockWaitSet(self->topicSet);
        if (!joined) PERSISTENCELog_warn(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "wakeup waitset");
        return good || fail(&QEL_LOG_ANY_FAILURE_s, "attach reader status condition");
    }
    self->waitSet = DDS_WaitSet_new();
    if (self->waitSet == nullptr) return fail(&QEL_LOG_CREATION_FAILURE_s, "read waitset");
    if (DDS_WaitSet_attach_condition(self->waitSet, self->readerCondition) != DDS_RETCODE_OK) {
        return fail(&QEL_LOG_ANY_FAILURE_s, "attach reader status condition");
    }
    self->readerConditionAttached = DDS_BOOLEAN_TRUE;
    return startThread(self, "Rcv", "Reception thread name", PERSISTENCEServiceTopic_run, &self->receptionStopRequested,
                       &self->receptionStopped, &self->receptionThread);
}

// The largest sample the topic's reader hands on: the announced size, else the default.
DDS_UnsignedLong maxSampleSize(const PERSISTENCEServiceTopic *self)
{
    return self->readerPluginData.maxSampleSize > 0 ? static_cast<DDS_UnsignedLong>(self->readerPluginData.maxSampleSize)
                                                    : kUnannouncedMaxSampleSize;
}

// With storage and the group's sample_logging: the log of this topic. With storage and no
// logging: the files of an earlier log of the same GUID are removed. False (logged) on failure.
bool createLog(PERSISTENCEServiceTopic *self, const PERSISTENCEServiceTopicParams *p)
{
    if (p->manager == nullptr) return true;
    const PERSISTENCECfgFileSampleLogging &cfg = p->group->sample_logging;
    if (!cfg.enable || p->eventThread == nullptr) {
        PERSISTENCEServiceTopicLog_purge(p->manager, self->writerVirtualGuid.value);
        return true;
    }
    PERSISTENCEServiceTopicLogSettings settings;
    std::memset(&settings, 0, sizeof(settings));
    std::memcpy(settings.virtualGuid, self->writerVirtualGuid.value, sizeof(settings.virtualGuid));
    settings.logFileSize = cfg.log_file_size;
    // The log's buffers take every sample the reader can hand on, so none is refused as too large.
    settings.maxSerializedSize = static_cast<DDS_Long>(maxSampleSize(self));
    settings.logReadBatch = cfg.log_read_batch;
    settings.logFlushPeriod = cfg.log_flush_period;
    settings.logBookmarkPeriod = cfg.log_bookmark_period;
    self->log = PERSISTENCEServiceTopicLog_new(&settings, p->manager, p->eventThread);
    if (self->log == nullptr) return fail(&QEL_LOG_CREATION_FAILURE_s, "service topic logging");
    self->emptySample = ServiceTypePluginSupport_create_data();
    if (self->emptySample == nullptr) return fail(&QEL_LOG_CREATION_FAILURE_s, "service topic logging");
    info(format("%s: Created LoggingManager (Topic: %s) with the following parameters:\n\tLogFileSize: %d\n"
                "\tLogReadBatch: %d\n\tLogFlushPeriod: %d\n\tLogBookmarkPeriod: %d\n",
                "PERSISTENCEServiceTopic_initialize", self->topicName, static_cast<int>(cfg.log_file_size),
                static_cast<int>(cfg.log_read_batch), static_cast<int>(cfg.log_flush_period),
                static_cast<int>(cfg.log_bookmark_period)));
    return true;
}

// The publication thread of a logging topic.
bool startPublication(PERSISTENCEServiceTopic *self)
{
    if (self->log == nullptr) return true;
    return startThread(self, "Pub", "Publication thread name", PERSISTENCEServiceTopic_runWrite,
                       &self->publicationStopRequested, &self->publicationStopped, &self->publicationThread);
}

// The reader's marks up to `position` follow the rows of their samples in the writer's file.
void coverReaderState(PERSISTENCEServiceTopic *self, DDS_UnsignedLongLong position)
{
    if (persistence_service::loadFlag(&self->stateCoverStopped) != 0) return;
    if (DDS_DataWriter_cover_reader_stateI(self->writer, self->reader, position) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "cover reader state");
    }
}

// A received sample was not stored: the marks of the reader's state are no longer covered (they
// stay out of its file), so that a crash does not drop a relayed copy of that sample. Instance
// state changes set no mark.
void stopStateCover(PERSISTENCEServiceTopic *self, const DDS_SampleInfo *info)
{
    if (!info->valid_data || persistence_service::loadFlag(&self->stateCoverStopped) != 0) return;
    persistence_service::storeFlag(&self->stateCoverStopped, 1);
    PERSISTENCELog_warn(kSubmodule, &QEL_LOG_ANY_s,
                        format("topic %s: a received sample was not stored; the reader state's marks are no longer "
                               "saved (after a crash, samples may be received again)",
                               self->topicName)
                            .c_str());
}

// Hands one received sample on: to the log when the topic logs, else straight to the writer.
void receive(PERSISTENCEServiceTopic *self, const DDS_SampleInfo *info, ServiceType *sample)
{
    if (self->log == nullptr) {
        // A failure is logged where it happened.
        if (!PERSISTENCEServiceTopic_writeSample(self, info, sample)) stopStateCover(self, info);
        return;
    }
    if (sample == nullptr) {
        sample = self->emptySample;
        sample->handle = info->instance_handle;
        DDS_OctetSeq_set_length(&sample->serializedData, 0);
    }
    if (!PERSISTENCEServiceTopicLog_addSample(self->log, sample, info)) stopStateCover(self, info);
}

// Passes on the instance states held back at the end of a full take (see passOnCut).
void passOnCutStates(PERSISTENCEServiceTopic *self, std::vector<DDS_SampleInfo> *cut, DDS_SampleInfoSeq *infos)
{
    passOnCut(cut, infos, [self](const DDS_SampleInfo *state) { receive(self, state, nullptr); });
}

}  // namespace

extern "C" {

volatile DDS_UnsignedShort PERSISTENCEServiceTopic_g_index = 0;
volatile DDS_UnsignedLong PERSISTENCEServiceTopic_g_cftIndex = 0;

DDS_Boolean PERSISTENCEServiceTopic_threadMiddleName(const char *topicName, char *out, size_t size)
{
    const DDS_UnsignedShort value =
        persistence_service::nextIndex(&PERSISTENCEServiceTopic_g_index, "PERSISTENCEServiceTopic_g_index");
    const int n = std::snprintf(out, size, "%.5s%.04x", topicName, static_cast<unsigned>(value));
    return n > 0 && static_cast<size_t>(n) < size ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean PERSISTENCEServiceTopic_cftName(const char *topicName, char *out, size_t size)
{
    const DDS_UnsignedLong value =
        persistence_service::nextIndex(&PERSISTENCEServiceTopic_g_cftIndex, "PERSISTENCEServiceTopic_g_cftIndex");
    const int n = std::snprintf(out, size, "CFT_%s_%X", topicName, static_cast<unsigned>(value));
    if (n <= 0 || static_cast<size_t>(n) >= size) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_s,
                             format("memory for Content Filter Topic name %s (%lu bytes)", topicName,
                                    static_cast<unsigned long>(n > 0 ? n + 1 : 0))
                                 .c_str());
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

const DDS_GUID_t *PERSISTENCEServiceTopic_getWriterVirtualGuid(const PERSISTENCEServiceTopic *self)
{
    return &self->writerVirtualGuid;
}

const DDS_GUID_t *PERSISTENCEServiceTopic_getReaderVirtualGuid(const PERSISTENCEServiceTopic *self)
{
    return &self->readerVirtualGuid;
}

DDS_DataWriter *PERSISTENCEServiceTopic_getWriter(const PERSISTENCEServiceTopic *self) { return self->writer; }

DDS_Long PERSISTENCEServiceTopic_compare(const PERSISTENCEServiceTopic *left, const PERSISTENCEServiceTopic *right)
{
    const int byName = std::strcmp(left->topicName, right->topicName);
    if (byName != 0) return byName;
    const auto l = reinterpret_cast<uintptr_t>(left->participant);
    const auto r = reinterpret_cast<uintptr_t>(right->participant);
    return l < r ? -1 : (l > r ? 1 : 0);
}

PERSISTENCEServiceTopic *PERSISTENCEServiceTopic_new(const PERSISTENCEServiceTopicParams *p)
{
    PERSISTENCEServiceTopic *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, PERSISTENCEServiceTopic)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s, "PERSISTENCEServiceTopic");
        return nullptr;
    }
    if (!PERSISTENCE_globalLock()) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_GET_FAILURE_s, "getting the service lock");
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    PERSISTENCECfgFileTopicSet *group = p->group;
    self->initialized = PERSISTENCE_RECORD_INITIALIZED;
    self->topicName = DDS_String_dup(p->publication->topic_name);
    self->group = group;
    self->synchronization = p->synchronization;
    self->providerSelectionPeriod = p->providerSelectionPeriod;
    self->propagateDispose = group->propagate_dispose;
    self->propagateUnregister = group->propagate_unregister;
    self->propagateSourceTimestamp = group->propagate_source_timestamp;
    self->writerVirtualGuid = p->writerVirtualGuid;
    self->readerVirtualGuid = p->readerVirtualGuid;
    self->topicSet = p->topicSet;
    self->participant = p->participant;
    self->topic = p->topic;
    self->publisher = p->publisher;
    self->subscriber = p->subscriber;
    const DDS_Long announced = p->publication->max_serialized_sample_size;
    self->readerPluginData.maxSampleSize = announced > 0 ? (announced + 3) / 4 * 4 : 0;
    self->syncHooks = p->syncHooks;
    self->enableSyncBuiltinFilter = p->enableSyncBuiltinFilter;
    self->syncWriterGuid = syncQueueGuid();
    self->readerStatePersisted = p->storage != nullptr ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    bool good = self->topicName != nullptr;
    if (good && self->syncHooks != nullptr) {
        self->syncReaderLock = new (std::nothrow) std::recursive_mutex();
        self->matchedWriters = new (std::nothrow) MatchedWriters();
        good = self->matchedWriters != nullptr || fail(&QEL_LOG_CREATION_FAILURE_s, "matched writers");
        good = good && (self->syncReaderLock != nullptr || fail(&QEL_LOG_CREATION_FAILURE_s, "Service Topic Sync DataReader lock"));
        // A test setting: every reception pass first waits that many milliseconds.
        const char *delay = std::getenv("QEL_PERSISTENCE_SERVICE_TEST_READ_DELAY");
        char *end = nullptr;
        const long ms = delay != nullptr ? std::strtol(delay, &end, 10) : 0;
        if (delay != nullptr && end != delay && *end == '\0' && ms > 0) self->testReadDelayMs = (DDS_UnsignedLong)ms;
    }
    if (good) {
        self->filterBuilder = PERSISTENCESyncContentFilterBuilder_new(
            &self->writerVirtualGuid, self->syncHooks != nullptr ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE,
            group->content_filter);
        good = self->filterBuilder != nullptr ||
               fail(&QEL_LOG_CREATION_FAILURE_s, format("sync content filter builder(Topic name: %s)", self->topicName).c_str());
    }
    good = good && createLog(self, p) && createEndpoints(self, p) && startReception(self) && attachSyncCondition(self) &&
           startPublication(self);
    if (good && self->syncHooks != nullptr && self->syncHooks->onServiceTopicCreation != nullptr) {
        self->syncHooks->onServiceTopicCreation(self->syncHooks->listenerData, self, &self->readerVirtualGuid);
    }
    if (good && DDS_Entity_enable(DDS_DataReader_as_entity(self->reader)) != DDS_RETCODE_OK) {
        good = fail(&QEL_LOG_FAILED_TO_ENABLE_TEMPLATE, "ServiceTopic DataReader");
    }
    if (good && self->syncReader != nullptr &&
        DDS_Entity_enable(DDS_DataReader_as_entity(self->syncReader)) != DDS_RETCODE_OK) {
        good = fail(&QEL_LOG_FAILED_TO_ENABLE_TEMPLATE, "ServiceTopic DataReader");
    }
    if (good) {
        reportCurrentMatches(self, self->reader);
        reportCurrentMatches(self, self->syncReader);
    }
    if (!PERSISTENCE_globalUnlock()) PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "giving service lock");
    if (!good) {
        PERSISTENCEServiceTopic_delete(self);
        return nullptr;
    }
    return self;
}

void PERSISTENCEServiceTopic_disableLog(PERSISTENCEServiceTopic *self)
{
    if (self == nullptr) return;
    if (self->publicationThread != nullptr) {
        persistence_service::storeFlag(&self->publicationStopRequested, 1);
        if (!QELOsapiJoinableThread_stopAndDelete(self->publicationThread, 30000)) {
            fail(&QEL_LOG_DESTRUCTION_FAILURE_s, "publication thread");
        }
        self->publicationThread = nullptr;
    }
    if (self->log != nullptr) PERSISTENCEServiceTopicLog_disable(self->log);
}

DDS_Boolean PERSISTENCEServiceTopic_disable(PERSISTENCEServiceTopic *self)
{
    if (self->initialized != PERSISTENCE_RECORD_INITIALIZED) return DDS_BOOLEAN_FALSE;
    PERSISTENCEServiceTopic_disableLog(self);
    bool good = true;
    if (self->receptionThread != nullptr) {
        persistence_service::storeFlag(&self->receptionStopRequested, 1);
        if (!QELOsapiJoinableThread_stopAndDelete(self->receptionThread, 30000)) {
            good = fail(&QEL_LOG_DESTRUCTION_FAILURE_s, "reception thread");
        }
        self->receptionThread = nullptr;
    }
    if (self->readerConditionAttached) {
        if (!detachCondition(self, self->readerCondition, &self->readerConditionAttached,
                             "detach reader status condition", kDisableSleeps)) {
            good = false;
        }
        self->readerCondition = nullptr;
    }
    if (self->syncReaderConditionAttached && !detachSyncCondition(self, kDisableSleeps)) good = false;
    for (DDS_DataReader *reader : {self->reader, self->syncReader}) {
        if (reader != nullptr && (!self->topicSet->cfg->use_wait_set || self->syncHooks != nullptr) &&
            DDS_DataReader_set_listener(reader, nullptr, 0) != DDS_RETCODE_OK) {
            good = fail(&QEL_LOG_SET_FAILURE_s, "set listener");
        }
    }
    if (self->writer != nullptr && self->syncHooks != nullptr) {
        DDS_DataWriter_set_empty_virtual_writer_callbackI(self->writer, nullptr, nullptr);
    }
    // The manager (and its hook table) goes after the service topics are disabled: nothing is
    // reported to it any more.
    {
        std::unique_lock<std::recursive_mutex> lock;
        if (self->syncReaderLock != nullptr) lock = std::unique_lock<std::recursive_mutex>(syncLock(self));
        self->syncHooks = nullptr;
    }
    return good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

void PERSISTENCEServiceTopic_delete(PERSISTENCEServiceTopic *self)
{
    if (self == nullptr) return;
    if (self->initialized == PERSISTENCE_RECORD_INITIALIZED) {
        PERSISTENCEServiceTopic_disable(self);
        self->initialized = PERSISTENCE_RECORD_FINALIZED;
    }
    if (self->writer != nullptr && DDS_Publisher_delete_datawriter(self->publisher, self->writer) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_DESTRUCTION_FAILURE_s, "dds data writer");
    }
    if (self->reader != nullptr &&
        DDS_Subscriber_delete_datareader(self->subscriber, self->reader) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_DESTRUCTION_FAILURE_s, "Service Topic DataReader");
    }
    deleteSyncReader(self);
    if (self->ownsSyncSubscriber && self->syncSubscriber != nullptr &&
        DDS_DomainParticipant_delete_subscriber(self->participant, self->syncSubscriber) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_DESTRUCTION_FAILURE_s, "Service Topic Subscriber");
    }
    self->syncSubscriber = nullptr;
    if (self->contentFilteredTopic != nullptr &&
        DDS_DomainParticipant_delete_contentfilteredtopic(self->participant, self->contentFilteredTopic) !=
            DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_DESTRUCTION_FAILURE_s, "Service Topic ContentFilteredTopic");
    }
    if (self->ownsSubscriber && self->subscriber != nullptr &&
        DDS_DomainParticipant_delete_subscriber(self->participant, self->subscriber) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_DESTRUCTION_FAILURE_s, "Service Topic Subscriber");
    }
    if (self->ownsPublisher && self->publisher != nullptr &&
        DDS_DomainParticipant_delete_publisher(self->participant, self->publisher) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_DESTRUCTION_FAILURE_s, "dds publisher");
    }
    if (self->waitSet != nullptr && self->waitSet != self->topicSet->waitSet &&
        DDS_WaitSet_delete(self->waitSet) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_DESTRUCTION_FAILURE_s, "read waitset");
    }
    // The log goes after the reader: no reception can append any more.
    PERSISTENCEServiceTopicLog_delete(self->log);
    self->log = nullptr;
    if (self->emptySample != nullptr) ServiceTypePluginSupport_destroy_data(self->emptySample);
    PERSISTENCESyncContentFilterBuilder_delete(self->filterBuilder);
    delete static_cast<std::recursive_mutex *>(self->syncReaderLock);
    delete static_cast<MatchedWriters *>(self->matchedWriters);
    DDS_String_free(const_cast<char *>(self->topicName));
    QELOsapiHeap_freeStructure(self);
}

void *PERSISTENCEServiceTopic_run(void *serviceTopic)
{
    auto *self = static_cast<PERSISTENCEServiceTopic *>(serviceTopic);
    DDS_ConditionSeq active;
    DDS_ConditionSeq_initialize(&active);
    const DDS_Duration_t timeout = {1, 0};
    while (persistence_service::loadFlag(&self->receptionStopRequested) == 0) {
        DDS_ReturnCode_t rc = DDS_WaitSet_wait(self->waitSet, &active, &timeout);
        if (rc == DDS_RETCODE_TIMEOUT) continue;
        if (rc != DDS_RETCODE_OK) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "wait for new data");
            continue;
        }
        for (DDS_Long i = 0; i < DDS_ConditionSeq_get_length(&active); ++i) {
            DDS_Condition *condition = DDS_ConditionSeq_get(&active, i);
            DDS_DataReader *reader = condition == self->readerCondition ? self->reader : nullptr;
            if (reader == nullptr && self->syncReaderLock != nullptr) {
                std::lock_guard<std::recursive_mutex> lock(syncLock(self));
                if (self->syncReaderConditionAttached && condition == self->syncReaderCondition) reader = self->syncReader;
            }
            if (reader == nullptr) continue;
            persistence_service::guarded("serve service topic reader",
                                         [&] { PERSISTENCEServiceTopic_onDataAvailable(self, reader); });
        }
    }
    DDS_ConditionSeq_finalize(&active);
    persistence_service::storeFlag(&self->receptionStopped, 1);
    return nullptr;
}

void *PERSISTENCEServiceTopic_runWrite(void *serviceTopic)
{
    auto *self = static_cast<PERSISTENCEServiceTopic *>(serviceTopic);
    while (persistence_service::loadFlag(&self->publicationStopRequested) == 0) {
        DDS_SampleInfo *infos = nullptr;
        ServiceType **samples = nullptr;
        DDS_Long count = 0;
        // Read before the log: a log found empty holds nothing of what the position counts.
        const DDS_UnsignedLongLong logged = __atomic_load_n(&self->loggedStatePosition, __ATOMIC_SEQ_CST);
        if (!PERSISTENCEServiceTopicLog_getNextSamples(self->log, &infos, &samples, &count)) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "get next sample");
            // A database error: the read is tried again, without spinning on a failing file.
            QELOsapiThread_sleepMs(10);
            continue;
        }
        if (count == 0) {
            coverReaderState(self, logged);
            QELOsapiThread_sleepMs(10);
            continue;
        }
        persistence_service::guarded("write logged samples", [&] {
            for (DDS_Long i = 0; i < count; ++i) {
                if (!PERSISTENCEServiceTopic_writeSample(self, &infos[i], infos[i].valid_data ? samples[i] : nullptr)) {
                    stopStateCover(self, &infos[i]);  // the failure is logged where it happened
                }
            }
        });
    }
    persistence_service::storeFlag(&self->publicationStopped, 1);
    return nullptr;
}

void PERSISTENCEServiceTopic_onDataAvailable(PERSISTENCEServiceTopic *self, DDS_DataReader *reader)
{
    if (self->testReadDelayMs > 0) QELOsapiThread_sleepMs(self->testReadDelayMs);
    if (reader != self->reader) {
        if (self->syncReaderLock == nullptr) return;
        std::lock_guard<std::recursive_mutex> lock(syncLock(self));
        if (reader != self->syncReader || reader == nullptr) return;
        // Any failure to make the queue drops what the takes hold (logged).
        const bool queued = assertSyncQueue(self);
        std::vector<DDS_SampleInfo> cut;
        const auto queueState = [&](const DDS_SampleInfo *state) {
            if (queued) queueSyncSample(self, state, nullptr);
        };
        for (;;) {
            void **samples = nullptr;
            DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
            const DDS_Long max = self->maxSamplesPerRead > 0 ? self->maxSamplesPerRead : DDS_LENGTH_UNLIMITED;
            const DDS_ReturnCode_t rc = DDS_DataReader_take_untypedI(reader, &samples, &infos, max, DDS_ANY_SAMPLE_STATE,
                                                                     DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
            if (rc == DDS_RETCODE_NO_DATA) {
                passOnCut(&cut, nullptr, queueState);
                return;
            }
            if (rc != DDS_RETCODE_OK) {
                passOnCut(&cut, nullptr, queueState);
                PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "take");
                return;
            }
            const DDS_Long n = DDS_SampleInfoSeq_get_length(&infos);
            passOnCut(&cut, &infos, queueState);
            const bool full = max != DDS_LENGTH_UNLIMITED && n == max;
            if (queued) queueSyncSamples(self, &infos, samples, full, &cut);
            if (DDS_DataReader_return_loan_untypedI(reader, samples, &infos) != DDS_RETCODE_OK) {
                PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "return loan");
            }
            if (!full) {
                passOnCut(&cut, nullptr, queueState);
                return;
            }
        }
    }

    const DDS_Long max = self->maxSamplesPerRead > 0 ? self->maxSamplesPerRead : DDS_LENGTH_UNLIMITED;
    // Every mark change the position counts is a sample these takes hand on (or one gone from the
    // reader): once they have emptied the reader, the marks may follow the samples' rows.
    DDS_UnsignedLongLong statePosition = 0;
    const bool positioned = DDS_DataReader_get_state_positionI(reader, &statePosition) == DDS_RETCODE_OK;
    auto emptied = [&] {
        if (!positioned) return;
        if (self->log == nullptr) {
            coverReaderState(self, statePosition);
        } else {
            __atomic_store_n(&self->loggedStatePosition, statePosition, __ATOMIC_SEQ_CST);
        }
    };
    // A take that fills max_samples_per_read may leave samples of its last instances in the
    // reader: their state waits for the next take. Every sample state is taken, not only the
    // samples not read yet: a sample some read marked as read would otherwise stay in the reader
    // for good, never stored, while an empty take tells the reader's state that all it counted
    // was handed on.
    std::vector<DDS_SampleInfo> cut;
    for (;;) {
        void **samples = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        DDS_ReturnCode_t rc = DDS_DataReader_take_untypedI(reader, &samples, &infos, max, DDS_ANY_SAMPLE_STATE,
                                                           DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
        if (rc == DDS_RETCODE_NO_DATA) {
            passOnCutStates(self, &cut, nullptr);
            emptied();
            PERSISTENCELog_warn(kSubmodule, &QEL_LOG_ANY_s, "no data available");
            return;
        }
        if (rc != DDS_RETCODE_OK) {
            passOnCutStates(self, &cut, nullptr);
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "take");
            return;
        }
        const DDS_Long n = DDS_SampleInfoSeq_get_length(&infos);
        passOnCutStates(self, &cut, &infos);
        for (DDS_Long i = 0; i < n; ++i) {
            const DDS_SampleInfo *sampleInfo = DDS_SampleInfoSeq_get_reference(&infos, i);
            auto *sample = static_cast<ServiceType *>(samples[i]);
            // Samples without data (disposes, unregisters) come without a sample.
            if (sampleInfo == nullptr || (sampleInfo->valid_data && sample == nullptr)) {
                PERSISTENCELog_error(kSubmodule, &QEL_LOG_UNEXPECTED_EXCEPTION);
                continue;
            }
            if (self->syncHooks != nullptr && self->syncHooks->onAfterSampleReceivedFromSource != nullptr) {
                self->syncHooks->onAfterSampleReceivedFromSource(self->syncHooks->listenerData, self, sampleInfo);
            }
            if (sample != nullptr) sample->handle = sampleInfo->instance_handle;
            receive(self, sampleInfo, sample);
            // A dispose that arrived while the instance still held samples comes as the state of
            // its last sample, without a sample of its own: it is passed on after that sample.
            DDS_SampleInfo stateOnly;
            if (stateAfter(&infos, i, n == max, &cut, &stateOnly)) receive(self, &stateOnly, nullptr);
        }
        if (DDS_DataReader_return_loan_untypedI(reader, samples, &infos) != DDS_RETCODE_OK) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "return loan");
        }
        if (max == DDS_LENGTH_UNLIMITED || n < max) {
            emptied();
            return;
        }
    }
}

namespace {

// Whether the writer can name the instances of its topic on the wire. A type registered without
// type code (its writers announced no type, and the configuration defines none of that name)
// keys its samples by their key hashes alone: a dispose or unregister would go out without the
// key, which readers cannot place, so none is passed on (logged once per topic).
bool instancesKnown(PERSISTENCEServiceTopic *self)
{
    const char *typeName = DDS_TopicDescription_get_type_name(DDS_Topic_as_topicdescription(self->topic));
    if (typeName == nullptr || DDS_DomainParticipant_get_typecode(self->participant, typeName) != nullptr) return true;
    if (!self->toldInstancesUnknown) {
        self->toldInstancesUnknown = DDS_BOOLEAN_TRUE;
        PERSISTENCELog_warn(kSubmodule, &QEL_LOG_ANY_s,
                            format("topic %s: type %s is known only by name; disposes and unregisters of its instances "
                                   "are not passed on (define the type in the configuration's <types> to pass them on)",
                                   self->topicName, typeName)
                                .c_str());
    }
    return false;
}

// Whether the writer holds the instance of a received state change: then it can dispose or
// unregister it (it keeps the instance's key from its samples until it unregisters it).
bool writerHoldsInstance(PERSISTENCEServiceTopic *self, const DDS_SampleInfo *info)
{
    DDS_Boolean held = DDS_BOOLEAN_FALSE;
    return DDS_DataWriter_holds_instanceI(self->writer, &info->instance_handle, &held) != DDS_RETCODE_OK || held;
}

// A dispose straight from its source (not relayed by another service) of an instance the writer
// holds nothing of, typically one it unregistered when its first writer went away: the dispose
// carries the instance's key, which the writer takes from it while the dispose is on loan. (A
// relayed dispose of an instance the writer holds nothing of waits for the instance's samples,
// see PERSISTENCEServiceTopic_writeSample.)
bool disposeByItsSource(PERSISTENCEServiceTopic *self, const DDS_SampleInfo *info)
{
    if (info->instance_state != DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE || !self->propagateDispose) return false;
    const bool relayed = !isZeroGuid(info->source_guid) &&
                         std::memcmp(info->source_guid.value, info->original_publication_virtual_guid.value, 16) != 0;
    if (relayed) return false;
    DDS_Boolean can = DDS_BOOLEAN_FALSE;
    return DDS_DataWriter_can_dispose_instanceI(self->writer, &info->instance_handle, &can) == DDS_RETCODE_OK && can;
}

// A received sample that the writer refused (its history could not store it): said for the first
// sample of a spell only, since a full disk refuses every one.
DDS_Boolean writeFailed(PERSISTENCEServiceTopic *self)
{
    if (persistence_service::loadFlag(&self->writeFailing) != 0) return DDS_BOOLEAN_FALSE;
    persistence_service::storeFlag(&self->writeFailing, 1);
    PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_s,
                         format("topic %s: a received sample could not be written; further failures are not logged "
                                "until a write succeeds again",
                                self->topicName)
                             .c_str());
    return DDS_BOOLEAN_FALSE;
}

}  // namespace

DDS_Boolean PERSISTENCEServiceTopic_writeSample(PERSISTENCEServiceTopic *self, const DDS_SampleInfo *info,
                                                ServiceType *sample)
{
    DDS_WriteParams_t params = DDS_WRITEPARAMS_DEFAULT_VALUE;
    // The sample keeps the identity of its source: its original virtual GUID and its stamp (the
    // virtual sequence number, or the source timestamp where the wire carries none).
    if (!isZeroGuid(info->original_publication_virtual_guid)) {
        const DDS_UnsignedLongLong stamp = DDS_SampleInfo_get_stampI(info);
        params.identity.writer_guid = info->original_publication_virtual_guid;
        params.identity.sequence_number.high = static_cast<DDS_Long>(stamp >> 32);
        params.identity.sequence_number.low = static_cast<DDS_UnsignedLong>(stamp & 0xFFFFFFFFu);
    }
    if (self->propagateSourceTimestamp) params.source_timestamp = info->source_timestamp;
    if (self->group->propagate_related_source_guid && !isZeroGuid(info->related_source_guid)) {
        params.related_source_guid = info->related_source_guid;
    }
    params.handle = info->instance_handle;
    const PERSISTENCEServiceTopicSyncListener *hooks = self->syncHooks;
    if (hooks != nullptr) {
        // A sample relayed by another service keeps that service as its source; one straight
        // from its writer gets this writer. The related source is always this writer, which is
        // how other services tell relayed samples from direct ones.
        const bool relayed = !isZeroGuid(info->source_guid) &&
                             std::memcmp(info->source_guid.value, info->original_publication_virtual_guid.value, 16) != 0;
        params.source_guid = relayed ? info->source_guid : self->writerVirtualGuid;
        params.related_source_guid = self->writerVirtualGuid;
        if (info->valid_data && hooks->onBeforeSampleWritten != nullptr &&
            !hooks->onBeforeSampleWritten(hooks->listenerData, self, info)) {
            return DDS_BOOLEAN_TRUE;
        }
    }
    if (self->writerBatching) {
        std::memcpy(self->writerPluginData.header, self->readerPluginData.lastHeader, sizeof(self->writerPluginData.header));
    }
    DDS_ReturnCode_t rc = DDS_RETCODE_OK;
    if (info->valid_data) {
        rc = DDS_DataWriter_write_w_params_untyped_generalI(self->writer, sample, &params);
        if (rc != DDS_RETCODE_OK) return writeFailed(self);
        if (persistence_service::loadFlag(&self->writeFailing) != 0) {
            persistence_service::storeFlag(&self->writeFailing, 0);
            PERSISTENCELog_warn(kSubmodule, &QEL_LOG_ANY_s,
                                format("topic %s: received samples are written again", self->topicName).c_str());
        }
        if (hooks != nullptr && hooks->onAfterSampleWritten != nullptr) {
            hooks->onAfterSampleWritten(hooks->listenerData, self, info);
        }
    } else if (!info->valid_data && (self->propagateDispose || self->propagateUnregister) && !instancesKnown(self)) {
        // Nothing to pass on: the instance state changes of a type without type code.
    } else if (!info->valid_data && !writerHoldsInstance(self, info) && !disposeByItsSource(self, info)) {
        // Nothing to pass on either: the writer holds nothing of the instance. Instance state
        // changes pass the synchronisation reader's filter whatever their provider, so another
        // service's relayed dispose can reach the reader before any sample of the instance does
        // (when this service's reader got to know the source later than that service did, or
        // before it chose that service as provider). The dispose comes again after the samples:
        // with the source's own, or with the chosen provider's history of the instance (as a
        // sample of its own or as the state of the instance's last sample), and is passed on then.
    } else if (info->instance_state == DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE && self->propagateDispose) {
        // A disposed instance stays disposed when its last writer unregisters it, and the reader
        // reports that as one more sample without data in the disposed state. Passing it on as a
        // second dispose would push the instance's last sample out of a KEEP_LAST history, so a
        // dispose goes out once until the instance has a sample again. The writer keeps that
        // state with the instance (no copy here to grow or to lose): restored from its history
        // file after a restart, it covers instances disposed before it too.
        DDS_Boolean disposed = DDS_BOOLEAN_FALSE;
        if (DDS_DataWriter_is_instance_disposedI(self->writer, &info->instance_handle, &disposed) == DDS_RETCODE_OK &&
            disposed) {
            return DDS_BOOLEAN_TRUE;
        }
        rc = DDS_DataWriter_dispose_w_params_untyped_generalI(self->writer, nullptr, &params);
        if (rc != DDS_RETCODE_OK) return failedTo("dispose");
    } else if (info->instance_state == DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE && self->propagateUnregister) {
        rc = DDS_DataWriter_unregister_instance_w_params_untyped_generalI(self->writer, nullptr, &params);
        if (rc != DDS_RETCODE_OK) return failedTo("unregister");
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean PERSISTENCEServiceTopic_handleSyncContentFilterChange(PERSISTENCEServiceTopic *self,
                                                                  const PERSISTENCESyncFilterChangeInfoList *changes,
                                                                  DDS_Boolean force)
{
    if (self == nullptr || changes == nullptr || self->filterBuilder == nullptr) return DDS_BOOLEAN_FALSE;
    if (!PERSISTENCESyncContentFilterBuilder_needsChange(self->filterBuilder, changes, force)) return DDS_BOOLEAN_TRUE;
    if (self->syncReaderLock == nullptr || self->syncSubscriber == nullptr) return DDS_BOOLEAN_TRUE;
    auto hexOf = [](const DDS_GUID_t &g) {
        char text[33];
        for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02X", g.value[i]);
        return std::string(text, 32);
    };
    DDS_GUID_t physical = DDS_GUID_UNKNOWN;
    DDS_InstanceHandle_t handle = DDS_Entity_get_instance_handle(DDS_DataWriter_as_entity(self->writer));
    DDS_GUID_from_instance_handle(&physical, &handle);
    PERSISTENCELog_local(kSubmodule, &QEL_LOG_UPDATE_TEMPLATE,
                         format("Content filter change necessary for Service Topic\n    topic name = %s\n    Data Writer "
                                "Virtual GUID = %s\n    Data Writer Physical GUID = %s",
                                self->topicName, hexOf(self->writerVirtualGuid).c_str(), hexOf(physical).c_str())
                             .c_str());
    // Until the new reader runs, every source is read straight from its writer by the
    // PRSTDataReader: a failed change leaves it so until the next change. A shared reception
    // thread serves readers under the group's mutex and then takes the synchronisation reader's
    // lock, so the change takes them in the same order.
    const bool shared = self->waitSet != nullptr && self->waitSet == self->topicSet->waitSet;
    if (shared && !PERSISTENCEServiceTopicSet_lockWaitSet(self->topicSet, kJoinSleeps)) {
        PERSISTENCELog_warn(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "wakeup waitset");
    }
    struct GroupUnlock {
        PERSISTENCEServiceTopic *topic;
        bool shared;
        ~GroupUnlock()
        {
            if (shared) PERSISTENCEServiceTopicSet_unlockWaitSet(topic->topicSet);
        }
    } groupUnlock{self, shared};
    std::lock_guard<std::recursive_mutex> lock(syncLock(self));
    // A disabled service topic reads nothing any more.
    if (self->syncHooks == nullptr) return DDS_BOOLEAN_TRUE;
    if (!PERSISTENCESyncContentFilterBuilder_updateContentFilter(self->filterBuilder, changes)) return DDS_BOOLEAN_FALSE;
    DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
    bool good = DDS_DataReader_get_qos(self->reader, &qos) == DDS_RETCODE_OK ||
                fail(&QEL_LOG_GET_FAILURE_s, "Service Topic DataReader QoS");
    if (good) {
        // The synchronisation reader reads the other services through its own entity; the
        // PRSTDataReader's state file and virtual GUID are not its.
        good = detachSyncCondition(self, kJoinSleeps);
        deleteSyncReader(self);
        good = createSyncReader(self, &qos) && good;
        good = good && (attachSyncCondition(self));
        if (good && DDS_Entity_enable(DDS_DataReader_as_entity(self->syncReader)) != DDS_RETCODE_OK) {
            good = fail(&QEL_LOG_FAILED_TO_ENABLE_TEMPLATE, "ServiceTopic DataReader");
        }
        if (good) reportCurrentMatches(self, self->syncReader);
    }
    DDS_DataReaderQos_finalize(&qos);
    if (!good) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_s,
                             format("cannot handle filter change for Service Topic (topic name = %s)", self->topicName).c_str());
    }
    return good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

}  // extern "C"
