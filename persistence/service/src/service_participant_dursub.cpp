// Durable subscriptions of a service participant: required endpoint groups of the PRSTDataWriters,
// the writers' durable-subscription information, and the virtual-subscription writer's QoS.
#include "persistence/service/service_dursub.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "PersistenceServiceVirtualSubscription.h"
#include "PersistenceServiceVirtualSubscriptionSupport.h"
#include "ServiceSyncType.h"
#include "persistence/common/log.h"
#include "persistence/service/service_topic_set.h"
#include "service_topic_internal.h"
#include "vesk/core/encoding.h"
#include "vesk/core/log_templates.h"
#include "vesk/core/string_util.h"
#include "vesk/dds/builtin.h"

namespace {

using persistence_service::format;
using persistence_service::info;

// Turns durable-subscription announcements and state into the QoS and history state of the
// service's writers. An announcement is checked against the limit, re-announced, stored, recorded
// in the manager and then applied to the required endpoint groups of the writers on its topic.
// State travels both ways: what the manager holds is handed to the writers, and what the writers
// report is merged into the manager and published when it changed. The manager, the set of kept
// keys and the database manager's one row buffer are shared by these steps, so their order
// matters. The manager must exist before the endpoints are created.
constexpr DDS_UnsignedLong kSubmodule = PERSISTENCE_SUBMODULE_MASK_SERVICE;
constexpr const char *kProcessName = "PERSISTENCEServiceParticipant_processDurableSubscription";
constexpr const char *kPluginProperty = "dds.data_writer.history.plugin_name";
constexpr const char *kOdbcPlugin = "dds.data_writer.history.odbc_plugin.builtin";
constexpr const char *kMemoryPlugin = "dds.data_writer.history.memory_plugin.builtin";

// Returns false so that a failing condition can log and yield its result in one expression.
bool fail(const QELLogMessageTemplate *tmpl, const char *what)
{
    PERSISTENCELog_error(kSubmodule, tmpl, what);
    return false;
}

// A group without a filter accepts nothing, while one without a deny filter denies nothing. When a
// topic matches both filters, the deny filter wins.
bool accepts(const PERSISTENCEServiceTopicSet *set, const char *topic)
{
    const PERSISTENCECfgFileTopicSet *group = set->cfg;
    if (topic == nullptr || group->filter == nullptr || !REDAString_hasMatchingElement(group->filter, topic)) {
        return false;
    }
    return group->deny_filter == nullptr || group->deny_filter[0] == '\0' ||
           !REDAString_hasMatchingElement(group->deny_filter, topic);
}

// Calls visit(set, serviceTopic) for every service topic named `topic` in every accepting group;
// visit returns false to leave that group.
template <typename Visit>
void forEachWriterOf(PERSISTENCEServiceParticipant *self, const char *topic, Visit &&visit)
{
    if (topic == nullptr || topic[0] == '\0') return;
    for (PERSISTENCEServiceTopicSet *set = self->topicSets; set != nullptr; set = set->next) {
        if (!accepts(set, topic)) continue;
        // Service topics with equal names stand next to each other in a set: findTopic stores the
        // position of a match, and the loop steps on from there until the name differs. The order
        // of the set must keep equal names together for this to reach them all.
        DDS_Long position = -1;
        for (PERSISTENCEServiceTopic *t = PERSISTENCEServiceTopicSet_findTopic(set, &position, topic);
             t != nullptr && std::strcmp(t->topicName, topic) == 0; t = PERSISTENCEServiceTopicSet_topicAt(set, ++position)) {
            // A service topic without a writer has no QoS or history to change and is passed over.
            if (t->writer == nullptr) continue;
            // This ends the loop over the current group only; the groups after it are still
            // visited.
            if (!visit(set, t)) break;
        }
    }
}

// Gives the first match or -1. Groups without a role name cannot match.
DDS_Long findGroup(DDS_EndpointGroupSeq *groups, const char *name)
{
    for (DDS_Long i = 0; i < DDS_EndpointGroupSeq_get_length(groups); ++i) {
        const DDS_EndpointGroup_t *g = DDS_EndpointGroupSeq_get_reference(groups, i);
        if (g->role_name != nullptr && std::strcmp(g->role_name, name) == 0) return i;
    }
    return -1;
}

// Removes the group named `name`, the later ones moving up one place; true when there was one.
bool removeGroup(DDS_EndpointGroupSeq *groups, const char *name)
{
    const DDS_Long at = name != nullptr ? findGroup(groups, name) : -1;
    if (at < 0) return false;
    const DDS_Long n = DDS_EndpointGroupSeq_get_length(groups);
    for (DDS_Long i = at; i + 1 < n; ++i) {
        // Swapping instead of copying leaves each role_name pointer in exactly one element.
        // Removing A from [A, B, C] gives [B, A, C], then [B, C, A], and the length drops to 2
        // with A in the last place.
        std::swap(*DDS_EndpointGroupSeq_get_reference(groups, i), *DDS_EndpointGroupSeq_get_reference(groups, i + 1));
    }
    return DDS_EndpointGroupSeq_set_length(groups, n - 1);
}

void logGroups(const char *topic, DDS_EndpointGroupSeq *groups)
{
    const DDS_Long n = DDS_EndpointGroupSeq_get_length(groups);
    if (n == 0) {
        info(format("%s: PRSTDataWriter (Topic: %s) reconfigured with no durable subscriptions\n", kProcessName, topic));
        return;
    }
    std::string text =
        format("%s: PRSTDataWriter (Topic: %s) reconfigured with the following durable subscriptions:\n", kProcessName,
               topic);
    for (DDS_Long i = 0; i < n; ++i) {
        const DDS_EndpointGroup_t *g = DDS_EndpointGroupSeq_get_reference(groups, i);
        text += format("(%s, %d)\n", g->role_name != nullptr ? g->role_name : "", g->quorum_count);
    }
    info(text);
}

// Hands the manager's state of `name` to one writer; false (logged) when the writer refuses it.
bool handState(PERSISTENCEServiceDurSubManager *manager, PERSISTENCEServiceDurSub *record, DDS_DataWriter *writer)
{
    // The list is a private copy, filled by the manager and freed below whether or not the writer
    // accepts it.
    VESK_WriterHistory_DurableSubscriptionVirtualWriter *list = nullptr;
    DDS_UnsignedLong count = 0;
    if (!PERSISTENCEServiceDurSubManager_copyVirtualWriters(manager, record, &list, &count)) {
        return fail(&QEL_LOG_ANY_FAILURE_s, "copy durable subscription state");
    }
    bool good = true;
    // With no virtual writers known there is nothing to hand over, and that counts as success.
    if (count > 0) {
        good = DDS_DataWriter_set_durable_subscription_infoI(writer, PERSISTENCEServiceDurSub_getName(record), list,
                                                             count) == DDS_RETCODE_OK;
        if (!good) PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "update durable subscription state");
    }
    VESK_WriterHistory_DurableSubscriptionVirtualWriter_free(list, count);
    return good;
}

// Propagation is off for these properties. Keep it so: they include the database connection text,
// user name and password, which concern this process alone.
bool addProperty(DDS_DataWriterQos *qos, const char *name, const char *value)
{
    if (DDS_PropertyQosPolicyHelper_add_property(&qos->property, name, value, DDS_BOOLEAN_FALSE) == DDS_RETCODE_OK) {
        return true;
    }
    return fail(&QEL_LOG_ANY_FAILURE_s, "property");
}

// One announcement's stored view: the name and topic a durable subscription had before it.
struct Previous {
    // Both texts stay empty when there was no live stored row. Empty is the signal the later steps
    // test for, so no separate flag is needed.
    char name[PERSISTENCE_DURSUB_NAME_MAX + 1] = {0};
    char topic[PERSISTENCE_DURSUB_NAME_MAX + 1] = {0};
    bool topicChanged = false;
};

// The caller continues with Yes, skips just this announcement on Refused, and on Failed stops the
// loop and reports false.
enum class Stored { Yes, Refused, Failed };

// Stores one announcement in the group-information database and reads what was stored before.
// Refused (logged): a name too long to be stored; Failed (logged): the database failed.
Stored storeAnnouncement(PERSISTENCEServiceParticipant *self, const DDS_Octet key[16], const DDS_SampleInfo *sampleInfo,
                       const QEL_PersistenceService_VirtualSubscription *sample, Previous *previous)
{
    PERSISTENCEDatabaseManager *db = self->databaseManager;
    // A dispose carries only its key, so its name and topic are stored as empty texts and its
    // quorum as 0.
    const bool alive = sampleInfo->valid_data != 0;
    const char *name = alive ? sample->name : "";
    const char *topic = alive ? sample->topic_name : "";
    if (std::strlen(name) > PERSISTENCE_DATABASE_NAME_MAX) {
        fail(&QEL_LOG_ANY_s, "Durable Subscription Info Name too long");
        return Stored::Refused;
    }
    if (std::strlen(topic) > PERSISTENCE_DATABASE_NAME_MAX) {
        fail(&QEL_LOG_ANY_s, "Durable Subscription Info Topic Name too long");
        return Stored::Refused;
    }
    char participant[PERSISTENCE_DATABASE_NAME_MAX + 1];
    std::snprintf(participant, sizeof(participant), "%s", DDS_XMLObject_get_fully_qualified_name(&self->cfg->base));
    const SQLRETURN rc = PERSISTENCEDatabaseManager_getDurSubTopic(db, participant, key);
    // Finding no row is normal for a subscription seen for the first time.
    if (rc != SQL_SUCCESS && rc != SQL_NO_DATA) {
        fail(&QEL_LOG_GET_FAILURE_s, "get durable subscription topic");
        return Stored::Failed;
    }
    // The lookup left its result in db->durSubInfo, the same buffer that is filled for the new row
    // below. The old name and topic must be copied out here, or they would be lost.
    if (rc == SQL_SUCCESS && db->durSubInfo.isDeleted == 0) {
        std::snprintf(previous->name, sizeof(previous->name), "%s", db->durSubInfo.name);
        std::snprintf(previous->topic, sizeof(previous->topic), "%s", db->durSubInfo.topicName);
        // A dispose does not count as a topic change. If the stored topic is "A" and a live
        // announcement says "B", this becomes true and the group is later removed from A's writers
        // as well.
        previous->topicChanged =
            alive && std::strncmp(previous->topic, topic, PERSISTENCE_DATABASE_NAME_MAX) != 0;
    }
    PERSISTENCEDatabaseDurSubInfo *row = &db->durSubInfo;
    std::snprintf(row->participantName, sizeof(row->participantName), "%s", participant);
    std::memcpy(row->instanceHandle, key, 16);
    std::snprintf(row->name, sizeof(row->name), "%s", name);
    std::snprintf(row->topicName, sizeof(row->topicName), "%s", topic);
    row->quorum = alive ? sample->quorum : 0;
    row->timestamp.sec = sampleInfo->source_timestamp.sec;
    row->timestamp.frac = QELNtpTime_nanosecToFrac(sampleInfo->source_timestamp.nanosec);
    std::memcpy(row->writerGuid, sampleInfo->original_publication_virtual_guid.value, 16);
    // The 64-bit stamp is split for the two columns: 4294967298 is stored as high 1 and low 2.
    const DDS_UnsignedLongLong stamp = DDS_SampleInfo_get_stampI(sampleInfo);
    row->sequenceNumberHigh = static_cast<DDS_Long>(stamp >> 32);
    row->sequenceNumberLow = static_cast<DDS_UnsignedLong>(stamp & 0xFFFFFFFFu);
    // A dispose keeps its row but marks it, so the next lookup of this key reports no previous
    // name or topic.
    row->isDeleted = alive ? 0 : 1;
    if (!PERSISTENCEDatabaseManager_assertDurSubInfo(db)) {
        fail(&QEL_LOG_ANY_FAILURE_s, "durable subscription info");
        return Stored::Failed;
    }
    return Stored::Yes;
}

// Re-announces one announcement with its original identity and source timestamp.
void reannounce(PERSISTENCEServiceParticipant *self, const DDS_SampleInfo *sampleInfo,
                QEL_PersistenceService_VirtualSubscription *sample)
{
    // Keeping the original writer GUID, sequence number and source timestamp lets a receiver
    // recognise the same announcement arriving by several routes. The reader created in this code
    // drops such repeats through its redundant-sample filter.
    DDS_WriteParams_t params = DDS_WRITEPARAMS_DEFAULT_VALUE;
    params.identity.writer_guid = sampleInfo->original_publication_virtual_guid;
    const DDS_UnsignedLongLong stamp = DDS_SampleInfo_get_stampI(sampleInfo);
    params.identity.sequence_number.high = static_cast<DDS_Long>(stamp >> 32);
    params.identity.sequence_number.low = static_cast<DDS_UnsignedLong>(stamp & 0xFFFFFFFFu);
    params.source_timestamp = sampleInfo->source_timestamp;
    // Without valid data the caller passes a sample holding just the key, which is enough for a
    // dispose.
    if (sampleInfo->valid_data) {
        if (DDS_DataWriter_write_w_params_untypedI(self->virtualSubscriptionWriter, sample, &params) != DDS_RETCODE_OK) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "write durable subscription data with parameters");
        }
    } else if (DDS_DataWriter_dispose_w_params_untypedI(self->virtualSubscriptionWriter, sample, &params) !=
               DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "dispose durable subscription data with parameters");
    }
}

// The reader-state file of the virtual-subscription reader: "<prefix>RS<base-32 of the reader's
// virtual GUID>.db" in the storage directory, unless the reader or participant QoS names a
// reader-state database of its own.
void configureVirtualSubscriptionReaderState(PERSISTENCEServiceParticipant *self, DDS_DataReaderQos *qos,
                                             const std::string &identity)
{
    // Failures here are logged and the method returns without a result, so the reader is created
    // either way. The database manager must not be null.
    const char *kDsn = "dds.data_reader.state.odbc.dsn";
    if (DDS_PropertyQosPolicyHelper_lookup_property(&qos->property, kDsn) != nullptr) return;
    DDS_DomainParticipantQos pq;
    std::memset(&pq, 0, sizeof(pq));
    DDS_DomainParticipantQos_initialize(&pq);
    const bool read = DDS_DomainParticipant_get_qos(self->participant, &pq) == DDS_RETCODE_OK;
    // The answer is taken as a plain flag, because the property it points to goes away when the
    // participant QoS is finalized on the next line.
    const bool own = read && DDS_PropertyQosPolicyHelper_lookup_property(&pq.property, kDsn) != nullptr;
    DDS_DomainParticipantQos_finalize(&pq);
    if (!read) {
        fail(&QEL_LOG_GET_FAILURE_s, "participant qos");
        return;
    }
    if (own) return;
    PERSISTENCEDatabaseManager *db = self->databaseManager;
    const PERSISTENCECfgFileDatabaseCx *storage = db->storage;
    if (storage == nullptr) return;
    // The identity is the configured name plus a 12-character suffix, so this is the name limit
    // applied to the longer text.
    if (identity.size() > PERSISTENCE_DATABASE_NAME_MAX + std::strlen("DurSubReader")) {
        fail(&QEL_LOG_GET_FAILURE_s, "get fully qualified name");
        return;
    }
    char guidName[64] = {0};
    if (!MIGRtpsGuid_toBase32(qos->protocol.virtual_guid.value, guidName, sizeof(guidName))) {
        fail(&QEL_LOG_GET_FAILURE_s, "reader virtual GUID name");
        return;
    }
    // The name is cut at 28 characters, which bounds the length of the file name built from it.
    guidName[28] = '\0';
    const char *directory = storage->directory != nullptr ? storage->directory : "";
    char dsn[PERSISTENCE_SERVICE_TOPIC_DSN_MAX];
    // With connection string "X=1", directory "data" and prefix "ps_", the text is
    // "X=1;Database=data/ps_RS<name>.db". An empty directory drops the slash as well, giving
    // "Database=ps_RS<name>.db".
    const int n = std::snprintf(dsn, sizeof(dsn), "%s;Database=%s%s%sRS%s.db",
                                storage->connection_string != nullptr ? storage->connection_string : "", directory,
                                directory[0] != '\0' ? "/" : "",
                                storage->file_prefix != nullptr ? storage->file_prefix : "", guidName);
    // snprintf returns the length it would have needed, so a value at or above the buffer size
    // means the text was cut. A cut text would name a different file and is not used.
    if (n < 0 || n >= (int)sizeof(dsn)) {
        fail(&QEL_LOG_ANY_FAILURE_s, "connection string too long");
        return;
    }
    const bool isSetUser = storage->username != nullptr && storage->username[0] != '\0';
    const bool isSetPassword = storage->password != nullptr && storage->password[0] != '\0';
    // A failed addition is logged and turns into false, which ends the chain below at that point.
    auto add = [&](const char *name, const char *value) {
        return DDS_PropertyQosPolicyHelper_add_property(&qos->property, name, value, DDS_BOOLEAN_FALSE) ==
                   DDS_RETCODE_OK ||
               fail(&QEL_LOG_ANY_FAILURE_s, "property");
    };
    // User name and password are optional: when one is not set, its term is true without adding
    // anything and the chain goes on.
    add("dds.data_reader.state.odbc.driver_ptr", db->driverText) && add(kDsn, dsn) &&
        (!isSetUser || add("dds.data_reader.state.odbc.username", storage->username)) &&
        (!isSetPassword || add("dds.data_reader.state.odbc.password", storage->password)) &&
        add("dds.data_reader.state.restore", storage->restore ? "1" : "0");
}

using VirtualSubscriptionKey = std::array<DDS_Octet, 16>;
using VirtualSubscriptionKeys = std::set<VirtualSubscriptionKey>;

// The set is created on first use and kept behind an untyped pointer in the participant.
// PERSISTENCEServiceParticipant_releaseVirtualSubscriptionKeys frees it, and a later call here
// would start with an empty set.
VirtualSubscriptionKeys &keysOf(PERSISTENCEServiceParticipant *self)
{
    if (self->virtualSubscriptionKeys == nullptr) self->virtualSubscriptionKeys = new VirtualSubscriptionKeys();
    return *static_cast<VirtualSubscriptionKeys *>(self->virtualSubscriptionKeys);
}

// A configured limit of 0 or less means the default, not "none allowed".
DDS_Long maxDurableSubscriptions(const PERSISTENCEServiceParticipant *self)
{
    return self->serviceCfg != nullptr && self->serviceCfg->max_durable_subscriptions > 0
               ? self->serviceCfg->max_durable_subscriptions
               : PERSISTENCE_DURSUB_DEFAULT_MAX;
}

// The keys stored in the group-information database by earlier runs count as kept.
bool loadStoredKeys(PERSISTENCEServiceParticipant *self)
{
    PERSISTENCEDatabaseManager *db = self->databaseManager;
    if (db == nullptr) return true;
    char participant[PERSISTENCE_DATABASE_NAME_MAX + 1];
    std::snprintf(participant, sizeof(participant), "%s", DDS_XMLObject_get_fully_qualified_name(&self->cfg->base));
    if (!PERSISTENCEDatabaseManager_beginDurSubInfoIteration(db, participant)) {
        return fail(&QEL_LOG_ANY_FAILURE_s, "begin durable subscriptions info iteration");
    }
    bool good = true;
    for (;;) {
        const SQLRETURN rc = PERSISTENCEDatabaseManager_getNextDurSubInfo(db);
        if (rc == SQL_NO_DATA) break;
        // A read error leaves the loop but not the method, so that the iteration is still ended
        // below.
        if (rc != SQL_SUCCESS) {
            good = fail(&QEL_LOG_GET_FAILURE_s, "durable subscriptions info");
            break;
        }
        VirtualSubscriptionKey key;
        std::memcpy(key.data(), db->durSubInfo.instanceHandle, key.size());
        // Deleted rows are not filtered out here, so their keys count toward the limit too.
        keysOf(self).insert(key);
    }
    if (PERSISTENCEDatabaseManager_endDurSubInfoIteration(db) != 0) {
        good = fail(&QEL_LOG_ANY_FAILURE_s, "end durable subscriptions info iteration");
    }
    return good;
}

// Whether an announcement of `key` (alive: of durable subscription `name`) may be kept: its key is
// kept already, or there is room for one more and the manager can take the name. A refusal is
// warned of (the first, then one every PERSISTENCE_DURSUB_REFUSAL_LOG_EVERY) and changes nothing;
// the caller keeps the key once the announcement is stored.
bool acceptAnnouncement(PERSISTENCEServiceParticipant *self, const DDS_Octet key[16], const char *name, bool alive)
{
    VirtualSubscriptionKey k;
    std::memcpy(k.data(), key, k.size());
    const VirtualSubscriptionKeys &keys = keysOf(self);
    const bool known = keys.count(k) != 0;
    // Only new keys are limited. With a limit of 2 and keys A and B kept, a change or dispose of B
    // passes while C is refused. A dispose of an unknown key is refused in the same way when the
    // set is full.
    if (!known && static_cast<DDS_Long>(keys.size()) >= maxDurableSubscriptions(self)) {
        // The increment is atomic and its result is used for both the test and the message, so two
        // refusals cannot work with the same number.
        const DDS_Long refused = __atomic_add_fetch(&self->refusedVirtualSubscriptions, 1, __ATOMIC_SEQ_CST);
        if (refused == 1 || refused % PERSISTENCE_DURSUB_REFUSAL_LOG_EVERY == 0) {
            PERSISTENCELog_warn(kSubmodule, &QEL_LOG_ANY_s,
                                format("durable subscription announcement '%.64s' refused: %d announced durable "
                                       "subscriptions are kept at most (max_durable_subscriptions); %d refused so far",
                                       alive ? name : "", (int)maxDurableSubscriptions(self), (int)refused)
                                    .c_str());
        }
        return false;
    }
    // The manager is asked about the name only for live announcements; a dispose has no name to
    // check.
    return !alive || self->durSubManager == nullptr ||
           PERSISTENCEServiceDurSubManager_canAccept(self->durSubManager, name);
}

// Adding a key that is already there changes nothing, so updates of a known subscription do not
// use up room.
void keepKey(PERSISTENCEServiceParticipant *self, const DDS_Octet key[16])
{
    VirtualSubscriptionKey k;
    std::memcpy(k.data(), key, k.size());
    keysOf(self).insert(k);
}

}  // namespace

extern "C" {

// Creates the reader side in any case and the writer side only when durable subscriptions are
// synchronised. On failure the entities made so far stay in self, and
// PERSISTENCEServiceParticipant_deleteVirtualSubscriptionEndpoints removes them.
DDS_Boolean PERSISTENCEServiceParticipant_createVirtualSubscriptionEndpoints(PERSISTENCEServiceParticipant *self)
{
    // Loaded before the reader exists, so that the limit already counts the stored keys when the
    // first announcement is judged.
    if (!loadStoredKeys(self)) return DDS_BOOLEAN_FALSE;
    DDS_DomainParticipant *dp = self->participant;
    if (QEL_PersistenceService_VirtualSubscriptionTypeSupport_register_type(dp, nullptr) != DDS_RETCODE_OK) {
        fail(&QEL_LOG_ANY_FAILURE_s, "register virtual subscription type");
        return DDS_BOOLEAN_FALSE;
    }
    self->virtualSubscriptionTopic = DDS_DomainParticipant_create_topic(
        dp, DDS_VIRTUAL_SUBSCRIPTION_TOPIC_NAME, QEL_PersistenceService_VirtualSubscriptionTypeSupport_get_type_name(),
        nullptr, nullptr, DDS_STATUS_MASK_NONE);
    self->virtualSubscriptionSubscriber = DDS_DomainParticipant_create_subscriber(dp, nullptr, nullptr, DDS_STATUS_MASK_NONE);
    if (self->virtualSubscriptionTopic == nullptr || self->virtualSubscriptionSubscriber == nullptr) {
        fail(&QEL_LOG_CREATION_FAILURE_s, "virtual subscription topic");
        return DDS_BOOLEAN_FALSE;
    }
    DDS_DataReaderQos rq = DDS_DataReaderQos_INITIALIZER;
    DDS_DataReaderQos_initialize(&rq);
    bool good = DDS_Subscriber_get_default_datareader_qos(self->virtualSubscriptionSubscriber, &rq) == DDS_RETCODE_OK;
    if (good) {
        // Transient-local and reliable together let a service that starts late still receive
        // announcements made earlier and kept by their writers.
        rq.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
        rq.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        rq.destination_order.kind = DDS_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS;
        // One sample per key is enough, because a later announcement replaces the earlier one.
        // With ordering by source timestamp the newest one wins, even when an older one arrives
        // afterwards.
        rq.resource_limits.max_samples_per_instance = 1;
        rq.protocol.propagate_dispose_of_unregistered_instances = DDS_BOOLEAN_TRUE;
        rq.service.kind = DDS_PERSISTENCE_SERVICE_QOS;
        const std::string identity =
            std::string(DDS_XMLObject_get_fully_qualified_name(&self->cfg->base)) + "DurSubReader";
        // The GUID is the 16-byte MD5 of a name that comes from the configuration, so it is the
        // same after a restart. That is what lets the stored reader state be found again.
        QELOsapiUtility_md5(identity.data(), identity.size(), rq.protocol.virtual_guid.value);
        // Re-announcements of what this service already read are dropped.
        good = DDS_PropertyQosPolicyHelper_add_property(&rq.property, "dds.data_reader.state.filter_redundant_samples",
                                                        "1", DDS_BOOLEAN_FALSE) == DDS_RETCODE_OK;
        // With storage the reader keeps what it read in its RS file, so that a restarted service
        // drops the re-announcements it processed before too (failures are logged, the reader
        // then keeps its state in memory).
        if (good && self->databaseManager != nullptr) configureVirtualSubscriptionReaderState(self, &rq, identity);
    }
    if (good) {
        self->virtualSubscriptionReader =
            DDS_Subscriber_create_datareader(self->virtualSubscriptionSubscriber,
                                             DDS_Topic_as_topicdescription(self->virtualSubscriptionTopic), &rq, nullptr,
                                             DDS_STATUS_MASK_NONE);
        good = self->virtualSubscriptionReader != nullptr;
    }
    // The QoS is finalized before the result is tested, so the failure path does not leak it.
    DDS_DataReaderQos_finalize(&rq);
    if (!good) {
        fail(&QEL_LOG_CREATION_FAILURE_s, "virtual subscription datareader");
        return DDS_BOOLEAN_FALSE;
    }
    // The condition is only prepared here. PERSISTENCEServiceParticipant_new attaches it to the
    // discovery WaitSet later, once the participant is complete.
    DDS_StatusCondition *c = DDS_Entity_get_statuscondition(DDS_DataReader_as_entity(self->virtualSubscriptionReader));
    if (c == nullptr || DDS_StatusCondition_set_enabled_statuses(c, DDS_DATA_AVAILABLE_STATUS) != DDS_RETCODE_OK) {
        fail(&QEL_LOG_SET_FAILURE_s, "enabled statuses");
        return DDS_BOOLEAN_FALSE;
    }
    // Leaves the publisher and writer null. Processing tests for the null writer and then skips
    // the re-announcement.
    if (self->durSubManager == nullptr || !self->durSubManager->synchronize) return DDS_BOOLEAN_TRUE;
    self->virtualSubscriptionPublisher = DDS_DomainParticipant_create_publisher(dp, nullptr, nullptr, DDS_STATUS_MASK_NONE);
    if (self->virtualSubscriptionPublisher == nullptr) {
        fail(&QEL_LOG_CREATION_FAILURE_s, "virtual subscription publisher");
        return DDS_BOOLEAN_FALSE;
    }
    DDS_DataWriterQos wq = DDS_DataWriterQos_INITIALIZER;
    DDS_DataWriterQos_initialize(&wq);
    good = DDS_Publisher_get_default_datawriter_qos(self->virtualSubscriptionPublisher, &wq) == DDS_RETCODE_OK;
    if (good) {
        PERSISTENCEServiceParticipant_configureDurableSubscriptionWriterQos(self->cfg, dp, self->databaseManager, &wq);
        // Set after the shared configuration method, which does not touch the service kind.
        wq.service.kind = DDS_PERSISTENCE_SERVICE_QOS;
        self->virtualSubscriptionWriter = DDS_Publisher_create_datawriter(
            self->virtualSubscriptionPublisher, self->virtualSubscriptionTopic, &wq, nullptr, DDS_STATUS_MASK_NONE);
        good = self->virtualSubscriptionWriter != nullptr;
    }
    DDS_DataWriterQos_finalize(&wq);
    if (!good) {
        fail(&QEL_LOG_CREATION_FAILURE_s, "virtual subscription datawriter");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Handles a partly built set of endpoints: each one is deleted only when it exists. Writer and
// reader go before the publisher and subscriber that contain them, and the topic goes last because
// both refer to it.
void PERSISTENCEServiceParticipant_deleteVirtualSubscriptionEndpoints(PERSISTENCEServiceParticipant *self)
{
    if (self->virtualSubscriptionWriter != nullptr) {
        DDS_Publisher_delete_datawriter(self->virtualSubscriptionPublisher, self->virtualSubscriptionWriter);
    }
    if (self->virtualSubscriptionReader != nullptr) {
        DDS_Subscriber_delete_datareader(self->virtualSubscriptionSubscriber, self->virtualSubscriptionReader);
    }
    if (self->virtualSubscriptionPublisher != nullptr) {
        DDS_DomainParticipant_delete_publisher(self->participant, self->virtualSubscriptionPublisher);
    }
    if (self->virtualSubscriptionSubscriber != nullptr) {
        DDS_DomainParticipant_delete_subscriber(self->participant, self->virtualSubscriptionSubscriber);
    }
    if (self->virtualSubscriptionTopic != nullptr) {
        DDS_DomainParticipant_delete_topic(self->participant, self->virtualSubscriptionTopic);
    }
    // Cleared so that a second call finds nothing to delete.
    self->virtualSubscriptionWriter = nullptr;
    self->virtualSubscriptionReader = nullptr;
    self->virtualSubscriptionPublisher = nullptr;
    self->virtualSubscriptionSubscriber = nullptr;
    self->virtualSubscriptionTopic = nullptr;
    PERSISTENCEServiceParticipant_releaseVirtualSubscriptionKeys(self);
}

void PERSISTENCEServiceParticipant_releaseVirtualSubscriptionKeys(PERSISTENCEServiceParticipant *self)
{
    delete static_cast<VirtualSubscriptionKeys *>(self->virtualSubscriptionKeys);
    self->virtualSubscriptionKeys = nullptr;
}

// Counts kept keys, not active subscriptions: a disposed one stays in the set. Calling it creates
// an empty set when there is none yet.
DDS_Long PERSISTENCEServiceParticipant_virtualSubscriptionCount(PERSISTENCEServiceParticipant *self)
{
    return static_cast<DDS_Long>(keysOf(self).size());
}

// Takes the waiting announcements and carries each one through the whole chain. A bad or refused
// announcement is skipped; a database failure ends the loop and is the case that returns false.
DDS_Boolean PERSISTENCEServiceParticipant_processVirtualSubscriptions(PERSISTENCEServiceParticipant *self)
{
    DDS_DataReader *reader = self->virtualSubscriptionReader;
    if (reader == nullptr) return DDS_BOOLEAN_TRUE;
    void **samples = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    const DDS_ReturnCode_t rc = DDS_DataReader_take_untypedI(reader, &samples, &infos, DDS_LENGTH_UNLIMITED,
                                                             DDS_NOT_READ_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                             DDS_ANY_INSTANCE_STATE);
    // On this and the next exit nothing was taken, so there is no loan to return.
    if (rc == DDS_RETCODE_NO_DATA) return DDS_BOOLEAN_TRUE;
    if (rc != DDS_RETCODE_OK) {
        PERSISTENCELog_error(
            kSubmodule, &QEL_LOG_ANY_s,
            format("take() from virtual subscription Data Reader returned with error code %d", (int)rc).c_str());
        // A failed take is logged but reported as success, which keeps false reserved for storage
        // failures.
        return DDS_BOOLEAN_TRUE;
    }
    bool good = true;
    QEL_PersistenceService_VirtualSubscription keyHolder;
    // One holder serves all disposes in the batch. It is overwritten for each of them and released
    // after the loop.
    QEL_PersistenceService_VirtualSubscription_initialize(&keyHolder);
    const DDS_Long n = DDS_SampleInfoSeq_get_length(&infos);
    for (DDS_Long i = 0; good && i < n; ++i) {
        const DDS_SampleInfo *sampleInfo = DDS_SampleInfoSeq_get_reference(&infos, i);
        if (sampleInfo == nullptr) continue;
        const bool alive = sampleInfo->valid_data != 0 && samples[i] != nullptr;
        // Announcements without data other than disposes (unregistrations) are passed over.
        if (!alive && sampleInfo->instance_state != DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE) continue;
        auto *sample = alive ? static_cast<QEL_PersistenceService_VirtualSubscription *>(samples[i]) : &keyHolder;
        // A dispose arrives without data, so its key is looked up from the instance handle. This
        // needs the loan and the reader to be still in place.
        if (!alive && DDS_DataReader_get_key_value_untypedI(reader, &keyHolder, &sampleInfo->instance_handle) !=
                          DDS_RETCODE_OK) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_GET_FAILURE_s, "durable subscription key");
            continue;
        }
        // Checked before anything else uses the texts, since later steps copy them into buffers of
        // this size plus one.
        if (alive && (std::strlen(sample->name) > PERSISTENCE_DURSUB_NAME_MAX ||
                      std::strlen(sample->topic_name) > PERSISTENCE_DURSUB_NAME_MAX)) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_s, "Durable Subscription Name too long");
            continue;
        }
        // Bounded: past max_durable_subscriptions a new one is neither re-announced, stored nor
        // applied.
        if (!acceptAnnouncement(self, sample->key, alive ? sample->name : "", alive)) continue;
        if (self->virtualSubscriptionWriter != nullptr) reannounce(self, sampleInfo, sample);
        Previous previous;
        if (self->databaseManager != nullptr) {
            // The previous name and topic are filled in as a by-product of storing, which is why
            // this comes before the writers are changed.
            const Stored stored = storeAnnouncement(self, sample->key, sampleInfo, sample, &previous);
            if (stored == Stored::Refused) continue;
            if (stored == Stored::Failed) {
                good = false;
                break;
            }
        }
        // Reached only after storing succeeded or when there is no database, so a key the database
        // turned down does not take up room.
        keepKey(self, sample->key);
        PERSISTENCEServiceDurSubManager *manager = self->durSubManager;
        if (alive) {
            // The subscription is recorded and activated in the manager before the writers are
            // touched, because the step on the writers looks its record up to hand over state.
            if (PERSISTENCEServiceDurSubManager_assertDurableSubscription(manager, nullptr, sample->name,
                                                                          sample->topic_name, sample->quorum, nullptr,
                                                                          nullptr, 0) == nullptr ||
                !PERSISTENCEServiceDurSubManager_activateDurableSubscription(manager, sample->name)) {
                PERSISTENCELog_error(kSubmodule, &QEL_LOG_ASSERT_FAILURE_s, "durable subscription info");
                continue;
            }
            info(format("%s: Adding Durable Subscription %s with quorum %d to Topic: %s\n", "PERSISTENCEService_run",
                        sample->name, sample->quorum, sample->topic_name));
        } else {
            char name[PERSISTENCE_DURSUB_NAME_MAX + 1];
            char topic[PERSISTENCE_DURSUB_NAME_MAX + 1];
            const bool known = PERSISTENCEServiceDurSubManager_findByIdentity(manager, sample->key, name, topic,
                                                                              DDS_BOOLEAN_TRUE);
            // Without a stored row the manager still knows what is removed.
            if (self->databaseManager == nullptr && known) {
                std::snprintf(previous.name, sizeof(previous.name), "%s", name);
                std::snprintf(previous.topic, sizeof(previous.topic), "%s", topic);
            }
            info(format("%s: Removing Durable Subscription %s\n", "PERSISTENCEService_run", previous.name));
        }
        // For a dispose the fields are blank, and the previous name and topic passed alongside
        // take their place.
        PERSISTENCEServiceDurableSubscriptionInfo announced = {alive ? sample->name : "",
                                                               alive ? sample->topic_name : "",
                                                               alive ? sample->quorum : 0};
        // A failure on the writers is logged, and the remaining announcements are still processed;
        // it does not change the return value.
        if (!PERSISTENCEServiceParticipant_processDurableSubscription(
                self, &announced, previous.name, previous.topic, previous.topicChanged ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE,
                alive ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE)) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "process durable subscription for existing writers");
        }
    }
    QEL_PersistenceService_VirtualSubscription_finalize(&keyHolder);
    // Comes after the loop because the samples and infos in it point into the reader's loaned
    // memory.
    if (DDS_DataReader_return_loan_untypedI(reader, samples, &infos) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "return durable subscription loan");
    }
    return good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}


// Adds, changes or removes one endpoint group on each writer of the topic. A live call works with
// the announced name and topic, a dispose with the previous ones. When a live call reports a moved
// topic, the group is then also taken off the writers of the old topic.
DDS_Boolean PERSISTENCEServiceParticipant_processDurableSubscription(PERSISTENCEServiceParticipant *self,
                                                                     const PERSISTENCEServiceDurableSubscriptionInfo *dsInfo,
                                                                     const char *previousName,
                                                                     const char *previousTopic,
                                                                     DDS_Boolean topicChanged, DDS_Boolean alive)
{
    const char *name = alive ? dsInfo->name : previousName;
    if (name == nullptr || std::strlen(name) > PERSISTENCE_DURSUB_NAME_MAX) {
        return fail(&QEL_LOG_ANY_s, "Durable Subscription Name too long");
    }
    // For a dispose with nothing known before, this topic is empty and the visit below touches no
    // writer.
    const char *topic = alive ? dsInfo->topic_name : previousTopic;
    PERSISTENCEServiceDurSubManager *manager = self->durSubManager;
    bool good = true;
    forEachWriterOf(self, topic, [&](PERSISTENCEServiceTopicSet *, PERSISTENCEServiceTopic *t) {
        DDS_DataWriterQos qos = DDS_DataWriterQos_INITIALIZER;
        DDS_DataWriterQos_initialize(&qos);
        bool changed = false;
        bool ok = DDS_DataWriter_get_qos(t->writer, &qos) == DDS_RETCODE_OK || fail(&QEL_LOG_GET_FAILURE_s, "writer qos");
        DDS_EndpointGroupSeq *groups = &qos.availability.required_matched_endpoint_groups;
        if (ok && alive) {
            const DDS_Long at = findGroup(groups, name);
            if (at >= 0) {
                DDS_EndpointGroup_t *g = DDS_EndpointGroupSeq_get_reference(groups, at);
                // An unchanged quorum leaves changed at false, so a repeated announcement does not
                // lead to another set_qos. Going from quorum 1 to 2 alters the existing group
                // instead of adding a second one of the same name.
                if (g->quorum_count != dsInfo->quorum) {
                    g->quorum_count = dsInfo->quorum;
                    changed = true;
                }
            } else if (DDS_AvailabilityQosPolicy_add_endpoint_group(&qos.availability, name, dsInfo->quorum) !=
                       DDS_RETCODE_OK) {
                ok = fail(&QEL_LOG_ANY_FAILURE_s, "availability ensure length");
            } else {
                changed = true;
            }
        } else if (ok) {
            // A group that is not there is no error: changed stays false and the writer is left
            // alone.
            changed = removeGroup(groups, name);
        }
        if (ok && changed) {
            logGroups(t->topicName, groups);
            ok = DDS_DataWriter_set_qos(t->writer, &qos) == DDS_RETCODE_OK || fail(&QEL_LOG_SET_FAILURE_s, "writer qos");
        }
        // Done after the new QoS was accepted, so that the writer knows the subscription before it
        // receives state for it. A refusal is logged in handState and does not count against this
        // writer.
        if (ok && changed && alive && manager != nullptr && manager->synchronize) {
            PERSISTENCEServiceDurSub *record = PERSISTENCEServiceDurSubManager_lookup(manager, name);
            if (record != nullptr) handState(manager, record, t->writer);
        }
        DDS_DataWriterQos_finalize(&qos);
        // The overall result remembers any failure, while returning ok makes the visit leave only
        // the current group.
        good = good && ok;
        return ok;
    });
    // Removal waits until the new topic's writers were updated without failure. Otherwise the old
    // topic's writers keep the group.
    if (good && alive && topicChanged && previousTopic != nullptr && previousTopic[0] != '\0') {
        forEachWriterOf(self, previousTopic, [&](PERSISTENCEServiceTopicSet *, PERSISTENCEServiceTopic *t) {
            DDS_DataWriterQos qos = DDS_DataWriterQos_INITIALIZER;
            DDS_DataWriterQos_initialize(&qos);
            bool ok = DDS_DataWriter_get_qos(t->writer, &qos) == DDS_RETCODE_OK ||
                      fail(&QEL_LOG_GET_FAILURE_s, "writer qos");
            DDS_EndpointGroupSeq *groups = &qos.availability.required_matched_endpoint_groups;
            // Writers that did not have the group are skipped without a set_qos call.
            if (ok && removeGroup(groups, name)) {
                logGroups(t->topicName, groups);
                ok = DDS_DataWriter_set_qos(t->writer, &qos) == DDS_RETCODE_OK ||
                     fail(&QEL_LOG_SET_FAILURE_s, "writer qos");
            }
            DDS_DataWriterQos_finalize(&qos);
            good = good && ok;
            return ok;
        });
    }
    return good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Called by the manager with the participant as untyped argument. It gathers what the writers of
// the record's topic know about the subscription, merges it into the manager, and publishes once
// at the end if anything was new.
DDS_Boolean PERSISTENCEServiceParticipant_refreshDurSubInfo(PERSISTENCEServiceDurSubManager *manager,
                                                            PERSISTENCEServiceDurSub *record, void *participant)
{
    auto *self = static_cast<PERSISTENCEServiceParticipant *>(participant);
    // The name and topic are copied first, so the loop works on its own texts while the manager
    // updates the record.
    const std::string name = PERSISTENCEServiceDurSub_getName(record);
    char topic[PERSISTENCE_DURSUB_NAME_MAX + 1];
    PERSISTENCEServiceDurSubManager_copyTopic(manager, record, topic);
    bool changed = false;
    forEachWriterOf(self, topic, [&](PERSISTENCEServiceTopicSet *, PERSISTENCEServiceTopic *t) {
        DDS_Entity *entity = DDS_DataWriter_as_entity(t->writer);
        // A writer that cannot be locked is passed over, and the visit goes on with the next one.
        // The lock is held until the report is merged.
        if (DDS_Entity_lock(entity) != DDS_RETCODE_OK) return true;
        VESK_WriterHistory_DurableSubscriptionVirtualWriter *list = nullptr;
        DDS_UnsignedLong count = 0;
        if (DDS_DataWriter_get_durable_subscription_infoI(t->writer, name.c_str(), &list, &count) == DDS_RETCODE_OK &&
            count > 0) {
            DDS_Boolean c = DDS_BOOLEAN_FALSE;
            // This call carries state only: the null topic and the quorum of -1 stand for "not
            // supplied". The flag c tells whether the merge brought anything new.
            if (PERSISTENCEServiceDurSubManager_assertDurableSubscription(manager, &c, name.c_str(), nullptr, -1,
                                                                          nullptr, list, count) == nullptr) {
                PERSISTENCELog_error(kSubmodule, &QEL_LOG_ASSERT_FAILURE_s, "durable subscription info");
            } else if (c) {
                changed = true;
            }
        }
        // Also runs when the query failed or found nothing; the list is then still null or empty,
        // as it was set up.
        VESK_WriterHistory_DurableSubscriptionVirtualWriter_free(list, count);
        DDS_Entity_unlock(entity);
        return true;
    });
    // Without this test each periodic refresh would publish the same state again.
    if (!changed) return DDS_BOOLEAN_TRUE;
    if (!PERSISTENCEServiceDurSubManager_publishDurSub(manager, record)) {
        fail(&QEL_LOG_ANY_FAILURE_s, "synchronize durable subscription info");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Pushes the manager's state of one subscription to the writers of its topic. A writer that
// refuses it ends the visit for its group; other groups still get the state, and the result turns
// false.
DDS_Boolean PERSISTENCEServiceParticipant_updateDurableSubscriptionState(PERSISTENCEServiceParticipant *self,
                                                                         PERSISTENCEServiceDurSub *record)
{
    bool good = true;
    char topic[PERSISTENCE_DURSUB_NAME_MAX + 1];
    PERSISTENCEServiceDurSubManager_copyTopic(self->durSubManager, record, topic);
    forEachWriterOf(self, topic, [&](PERSISTENCEServiceTopicSet *, PERSISTENCEServiceTopic *t) {
        const bool ok = handState(self->durSubManager, record, t->writer);
        good = good && ok;
        return ok;
    });
    return good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Takes the state other services published through the manager's reader, merges it and hands the
// merged result to the local writers. Without a manager or without its reader there is nothing to
// do.
void PERSISTENCEServiceParticipant_processDurableSubscriptionState(PERSISTENCEServiceParticipant *self)
{
    PERSISTENCEServiceDurSubManager *manager = self->durSubManager;
    if (manager == nullptr || manager->reader == nullptr) return;
    void **samples = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    const DDS_ReturnCode_t rc =
        DDS_DataReader_take_untypedI(manager->reader, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_NOT_READ_SAMPLE_STATE,
                                     DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
    if (rc == DDS_RETCODE_NO_DATA) return;
    if (rc != DDS_RETCODE_OK) {
        PERSISTENCELog_error(
            kSubmodule, &QEL_LOG_ANY_s,
            format("take() from durable subscription state Data Reader returned with error code %d", (int)rc).c_str());
        return;
    }
    const DDS_Long n = DDS_SampleInfoSeq_get_length(&infos);
    for (DDS_Long i = 0; i < n; ++i) {
        const DDS_SampleInfo *sampleInfo = DDS_SampleInfoSeq_get_reference(&infos, i);
        // Samples without data, such as disposes, carry no state and are skipped.
        if (sampleInfo == nullptr || !sampleInfo->valid_data || samples[i] == nullptr) continue;
        const auto *sample = static_cast<const QEL_PersistenceService_DurableSubscription *>(samples[i]);
        // A new name past max_durable_subscriptions is refused (warned of by the manager).
        if (!PERSISTENCEServiceDurSubManager_canAccept(manager, sample->name)) continue;
        // As in the refresh, topic and quorum are left out, so only the virtual writers are
        // merged. What reaches the writers is the manager's combined view, not the sample as
        // received.
        PERSISTENCEServiceDurSub *record = PERSISTENCEServiceDurSubManager_assertDurableSubscription(
            manager, nullptr, sample->name, nullptr, -1, &sample->virtual_writers, nullptr, 0);
        if (record == nullptr) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "durable subscription info");
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "process durable subscription state");
            continue;
        }
        // The result is not used: one subscription whose state a writer refuses does not hold up
        // the remaining samples.
        PERSISTENCEServiceParticipant_updateDurableSubscriptionState(self, record);
    }
    if (DDS_DataReader_return_loan_untypedI(manager->reader, samples, &infos) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "return durable subscription state loan");
    }
}

// Goes the opposite way from an announcement: the endpoint groups already in the writer's QoS are
// registered with the manager under the given topic and activated. With synchronisation on, the
// writer also receives the state the manager already holds.
void PERSISTENCEServiceParticipant_attachDurableSubscriptions(PERSISTENCEServiceParticipant *self,
                                                              const char *topicName, DDS_DataWriter *writer)
{
    PERSISTENCEServiceDurSubManager *manager = self->durSubManager;
    if (manager == nullptr || writer == nullptr) return;
    DDS_DataWriterQos qos = DDS_DataWriterQos_INITIALIZER;
    DDS_DataWriterQos_initialize(&qos);
    if (DDS_DataWriter_get_qos(writer, &qos) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_GET_FAILURE_s, "writer qos");
        DDS_DataWriterQos_finalize(&qos);
        return;
    }
    DDS_EndpointGroupSeq *groups = &qos.availability.required_matched_endpoint_groups;
    for (DDS_Long i = 0; i < DDS_EndpointGroupSeq_get_length(groups); ++i) {
        // The role name points into the local QoS, which therefore has to live until the loop is
        // over.
        const DDS_EndpointGroup_t *g = DDS_EndpointGroupSeq_get_reference(groups, i);
        PERSISTENCEServiceDurSub *record = PERSISTENCEServiceDurSubManager_assertDurableSubscription(
            manager, nullptr, g->role_name, topicName, g->quorum_count, nullptr, nullptr, 0);
        if (record == nullptr) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ASSERT_FAILURE_s, "durable subscription info");
            continue;
        }
        if (!PERSISTENCEServiceDurSubManager_activateDurableSubscription(manager, g->role_name)) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ASSERT_FAILURE_s, "activate durable subscription");
        }
        if (manager->synchronize) handState(manager, record, writer);
    }
    DDS_DataWriterQos_finalize(&qos);
}

// Fills in a QoS the caller has initialized. Reliability, ordering and the GUID are set first; the
// durability kind then depends on which history plug-in applies. An early return leaves the
// transient-local kind set at the start.
void PERSISTENCEServiceParticipant_configureDurableSubscriptionWriterQos(PERSISTENCECfgFileParticipant *cfg,
                                                                        DDS_DomainParticipant *participant,
                                                                        PERSISTENCEDatabaseManager *manager,
                                                                        DDS_DataWriterQos *qos)
{
    qos->durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
    qos->reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    qos->destination_order.kind = DDS_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS;
    qos->resource_limits.max_samples_per_instance = 1;
    // An instance that is merely unregistered must not turn into a dispose, because the receiving
    // side treats a dispose as the removal of the durable subscription.
    qos->writer_data_lifecycle.autodispose_unregistered_instances = DDS_BOOLEAN_FALSE;
    // The receiver identifies the removed subscription by its key, so the key has to travel with
    // the dispose.
    qos->protocol.serialize_key_with_dispose = DDS_BOOLEAN_TRUE;
    const char *fullName = DDS_XMLObject_get_fully_qualified_name(&cfg->base);
    if (fullName == nullptr || std::strlen(fullName) > PERSISTENCE_DATABASE_NAME_MAX) {
        fail(&QEL_LOG_GET_FAILURE_s, "get fully qualified name");
        return;
    }
    // The suffix differs from the reader's, so both get stable GUIDs from the same configured name
    // without sharing one.
    const std::string identity = std::string(fullName) + "DurSubWriter";
    QELOsapiUtility_md5(identity.data(), identity.size(), qos->protocol.virtual_guid.value);
    char guidName[64] = {0};
    if (!MIGRtpsGuid_toBase32(qos->protocol.virtual_guid.value, guidName, sizeof(guidName))) {
        fail(&QEL_LOG_GET_FAILURE_s, "writer virtual GUID name");
        return;
    }
    guidName[28] = '\0';
    // A history plug-in the user named himself decides the kind.
    const DDS_Property_t *plugin = DDS_PropertyQosPolicyHelper_lookup_property(&qos->property, kPluginProperty);
    DDS_DomainParticipantQos pq;
    std::memset(&pq, 0, sizeof(pq));
    DDS_DomainParticipantQos_initialize(&pq);
    bool participantQos = false;
    // The writer's own property counts only when it names one of the two builtin plug-ins.
    // Otherwise the participant's property is consulted, and failing to read that QoS ends the
    // method.
    if (plugin == nullptr || plugin->value == nullptr ||
        (std::strcmp(plugin->value, kOdbcPlugin) != 0 && std::strcmp(plugin->value, kMemoryPlugin) != 0)) {
        participantQos = participant != nullptr && DDS_DomainParticipant_get_qos(participant, &pq) == DDS_RETCODE_OK;
        if (!participantQos) {
            fail(&QEL_LOG_GET_FAILURE_s, "participant qos");
            DDS_DomainParticipantQos_finalize(&pq);
            return;
        }
        plugin = DDS_PropertyQosPolicyHelper_lookup_property(&pq.property, kPluginProperty);
    }
    // This may point into either QoS, which is why the participant QoS is finalized at the very
    // end and not right after the lookup.
    const char *pluginName = plugin != nullptr ? plugin->value : nullptr;
    // The cases in order: the ODBC plug-in gives persistent, the memory plug-in gives transient,
    // no storage gives transient, and storage without a named plug-in gives persistent with the
    // connection built below. In the first two cases no connection properties are added here.
    if (pluginName != nullptr && std::strcmp(pluginName, kOdbcPlugin) == 0) {
        qos->durability.kind = DDS_PERSISTENT_DURABILITY_QOS;
    } else if (pluginName != nullptr && std::strcmp(pluginName, kMemoryPlugin) == 0) {
        qos->durability.kind = DDS_TRANSIENT_DURABILITY_QOS;
    } else if (manager == nullptr || manager->storage == nullptr) {
        qos->durability.kind = DDS_TRANSIENT_DURABILITY_QOS;
    } else {
        const PERSISTENCECfgFileDatabaseCx *storage = manager->storage;
        qos->durability.kind = DDS_PERSISTENT_DURABILITY_QOS;
        const char *directory = storage->directory != nullptr ? storage->directory : "";
        char dsn[PERSISTENCE_SERVICE_TOPIC_DSN_MAX];
        // Same layout as the reader-state file but with WH before the name: prefix "ps_" and
        // directory "data" give "data/ps_WH<name>.db". The differing letters and GUID keep the two
        // files apart.
        const int n = std::snprintf(dsn, sizeof(dsn), "%s;Database=%s%s%sWH%s.db",
                                    storage->connection_string != nullptr ? storage->connection_string : "", directory,
                                    directory[0] != '\0' ? "/" : "",
                                    storage->file_prefix != nullptr ? storage->file_prefix : "", guidName);
        const bool isSetUser = storage->username != nullptr && storage->username[0] != '\0';
        const bool isSetPassword = storage->password != nullptr && storage->password[0] != '\0';
        if (n < 0 || n >= (int)sizeof(dsn)) {
            fail(&QEL_LOG_ANY_FAILURE_s, "connection string too long");
        } else if (addProperty(qos, kPluginProperty, kOdbcPlugin) &&
                   addProperty(qos, "dds.data_writer.history.odbc_plugin.builtin.driver_ptr", manager->driverText) &&
                   addProperty(qos, "dds.data_writer.history.odbc_plugin.builtin.dsn", dsn) &&
                   (!isSetUser ||
                    addProperty(qos, "dds.data_writer.history.odbc_plugin.builtin.username", storage->username)) &&
                   (!isSetPassword ||
                    addProperty(qos, "dds.data_writer.history.odbc_plugin.builtin.password", storage->password)) &&
                   addProperty(qos, "dds.data_writer.history.odbc_plugin.builtin.restore",
                               storage->restore ? "1" : "0") &&
                   addProperty(qos, "dds.data_writer.history.odbc_plugin.builtin.cleanup_on_destroy", "0")) {
            addProperty(qos, "dds.data_writer.history.odbc_plugin.builtin.shared", "0");
        }
    }
    // The plug-in name is no longer needed here, so the QoS it may point into can go.
    DDS_DomainParticipantQos_finalize(&pq);
}

}  // extern "C"
