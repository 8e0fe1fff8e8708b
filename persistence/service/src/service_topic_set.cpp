// Persistence groups at run time: shared publishers and subscribers, the table of service topics
// and the group's reception thread.
#include "persistence/service/service_topic_set.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "persistence/common/log.h"
#include "service_topic_internal.h"
#include "persistence/service/log_templates.h"
#include "persistence/service/service_topic.h"
#include "vesk/core/heap.h"
#include "vesk/core/log_templates.h"

namespace {

constexpr DDS_UnsignedLong kSubmodule = PERSISTENCE_SUBMODULE_MASK_SERVICE;

using TopicTable = std::vector<PERSISTENCEServiceTopic *>;

// The group record keeps its table as an untyped pointer, so this cast must name the very type
// that PERSISTENCEServiceTopicSet_new allocates and PERSISTENCEServiceTopicSet_delete frees. The
// reference is usable until delete clears topics, and reading the table while other threads may
// change it requires the group's mutex.
TopicTable &table(PERSISTENCEServiceTopicSet *self) { return *static_cast<TopicTable *>(self->topics); }
// The mutex is recursive because code that already holds it, for instance between lockWaitSet and
// unlockWaitSet, may call findTopic, topicAt or addSrvTopic, each of which locks it again on the
// same thread.
std::recursive_mutex &groupMutex(PERSISTENCEServiceTopicSet *self)
{
    return *static_cast<std::recursive_mutex *>(self->mutex);
}


// Builds the text for a log message: with prefix "PublisherQos" and a group named g the result is
// "PublisherQos for <persistence_group> with name=g". The callers pass c_str() of the temporary
// straight to the log call, which is valid because the string lives until that full expression
// ends.
std::string groupText(const char *prefix, PERSISTENCEServiceTopicSet *self)
{
    return std::string(prefix) + " for <persistence_group> with name=" + DDS_XMLObject_get_name(&self->cfg->base);
}

// Sets a QoS on every publisher (or subscriber) of the group: the shared ones of its nodes when
// the group shares them, else those of its service topics. Stops at the first failure.
template <typename Entity, typename Qos, typename SetQos>
bool applyQos(PERSISTENCEServiceTopicSet *self, bool shared, Entity *PERSISTENCEServiceTopicSetPubSubNode::*ofNode,
              Entity *PERSISTENCEServiceTopic::*ofTopic, SetQos setQos, const Qos *qos, const char *kind,
              const char *qosName)
{
    // The two pointers to members select the field to read, so one body serves both publishers and
    // subscribers. A group with no nodes or topics yields an empty list and counts as success,
    // with nothing applied.
    std::vector<Entity *> entities;
    if (shared) {
        for (auto *n = self->nodes; n != nullptr; n = n->next) entities.push_back(n->*ofNode);
    } else {
        for (PERSISTENCEServiceTopic *t : table(self)) entities.push_back(t->*ofTopic);
    }
    for (Entity *entity : entities) {
        // A null entity is a failure, unlike an empty list: the group should own this entity but
        // has none. Entities handled earlier in the loop keep the new QoS, as nothing is rolled
        // back.
        if (entity == nullptr) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_GET_FAILURE_s,
                                 groupText((std::string("empty ") + kind).c_str(), self).c_str());
            return false;
        }
        if (setQos(entity, qos) != DDS_RETCODE_OK) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_SET_FAILURE_s, groupText(qosName, self).c_str());
            return false;
        }
    }
    return true;
}

// Sets a Subscriber QoS on every synchronisation Subscriber of the group: the shared ones of its
// nodes when the group shares its Subscriber, else those of its service topics that read other
// services (a service topic without synchronisation hooks has none). Stops at the first failure.
bool applySyncSubscriberQos(PERSISTENCEServiceTopicSet *self, const DDS_SubscriberQos *qos)
{
    std::vector<DDS_Subscriber *> subscribers;
    if (self->cfg->single_subscriber) {
        for (auto *n = self->nodes; n != nullptr; n = n->next) subscribers.push_back(n->syncSubscriber);
    } else {
        for (PERSISTENCEServiceTopic *t : table(self)) {
            // Topics without hooks are left out here, because their null syncSubscriber would
            // otherwise be taken for a missing entity and fail the whole call.
            if (t->syncHooks != nullptr) subscribers.push_back(t->syncSubscriber);
        }
    }
    for (DDS_Subscriber *subscriber : subscribers) {
        if (subscriber == nullptr) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_GET_FAILURE_s, groupText("empty sync subscriber", self).c_str());
            return false;
        }
        if (DDS_Subscriber_set_qos(subscriber, qos) != DDS_RETCODE_OK) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_SET_FAILURE_s, groupText("Sync SubscriberQos", self).c_str());
            return false;
        }
    }
    return true;
}

// Reads the QoS of the group's first publisher (or subscriber), under the group's mutex.
template <typename Entity, typename Qos, typename GetQos>
PERSISTENCELiveQosResult readQos(PERSISTENCEServiceTopicSet *self, bool shared,
                                 Entity *PERSISTENCEServiceTopicSetPubSubNode::*ofNode,
                                 Entity *PERSISTENCEServiceTopic::*ofTopic, GetQos getQos, Qos *qos)
{
    // Holding the mutex through getQos keeps the chosen entity in the list or table while it is
    // read, for callers that change these under the same mutex.
    std::lock_guard<std::recursive_mutex> lock(groupMutex(self));
    Entity *entity = nullptr;
    if (shared) {
        // One entity stands for the whole group, since the setters apply the same QoS to each of
        // them. For shared entities it is the head of the list, which is the node added last;
        // otherwise it is the topic that sorts first.
        if (self->nodes != nullptr) entity = self->nodes->*ofNode;
    } else if (!table(self).empty()) {
        entity = table(self).front()->*ofTopic;
    }
    // EMPTY means there was no entity to ask, and qos is then left untouched; FAILED means an
    // entity was there but its QoS could not be read.
    if (entity == nullptr) return PERSISTENCE_LIVE_QOS_EMPTY;
    return getQos(entity, qos) == DDS_RETCODE_OK ? PERSISTENCE_LIVE_QOS_OK : PERSISTENCE_LIVE_QOS_FAILED;
}

// Accepts a partly built node, since null entities are skipped; assertPubSub relies on this when
// creation stops halfway. A failed deletion is logged and the rest still goes ahead. DDS refuses
// to delete a publisher or subscriber that still contains writers or readers, so the service
// topics using them have to be deleted first.
void deleteNodeEntities(PERSISTENCEServiceTopicSetPubSubNode *node)
{
    if (node->publisher != nullptr &&
        DDS_DomainParticipant_delete_publisher(node->participant, node->publisher) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_DESTRUCTION_FAILURE_s, "dds publisher");
    }
    if (node->subscriber != nullptr &&
        DDS_DomainParticipant_delete_subscriber(node->participant, node->subscriber) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_DESTRUCTION_FAILURE_s, "dds subscriber");
    }
    if (node->syncSubscriber != nullptr &&
        DDS_DomainParticipant_delete_subscriber(node->participant, node->syncSubscriber) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_DESTRUCTION_FAILURE_s, "sync Subscriber");
    }
    node->publisher = nullptr;
    node->subscriber = nullptr;
    node->syncSubscriber = nullptr;
}

// Stops and joins the reception thread (it notices within one wait time-out).
void stopThread(PERSISTENCEServiceTopicSet *self)
{
    // A null thread means there is none or it has already been handled, so disable followed by
    // delete can both come through here.
    if (self->thread == nullptr) return;
    // The flag has to be raised before the join, because PERSISTENCEServiceTopicSet_run leaves its
    // loop only when it sees it. The caller must not hold the group's mutex here: the thread may
    // need it to finish its current pass, and the join would then wait for a thread that is itself
    // waiting.
    persistence_service::storeFlag(&self->stopRequested, 1);
    if (!QELOsapiJoinableThread_stopAndDelete(self->thread, 30000)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_DESTRUCTION_FAILURE_s, self->threadName);
    }
    self->thread = nullptr;
}

}  // namespace

extern "C" {

// Counter shared by the groups of the process, from which PERSISTENCEServiceTopicSet_new draws the
// number in each reception thread's name.
volatile DDS_UnsignedShort PERSISTENCEServiceTopicSet_g_index = 0;

// Matches by participant pointer, walking the list from the newest node. It takes no lock of its
// own.
PERSISTENCEServiceTopicSetPubSubNode *PERSISTENCEServiceTopicSet_findPubSub(PERSISTENCEServiceTopicSet *self,
                                                                           DDS_DomainParticipant *participant)
{
    for (PERSISTENCEServiceTopicSetPubSubNode *n = self->nodes; n != nullptr; n = n->next) {
        if (n->participant == participant) return n;
    }
    return nullptr;
}

// Makes sure the group has a node for the participant, and can be repeated: a second call for the
// same participant finds the node and creates nothing. A group that shares neither its publisher
// nor its subscriber still gets a node, with null entities, and its entities are then taken from
// the service topics.
DDS_Boolean PERSISTENCEServiceTopicSet_assertPubSub(PERSISTENCEServiceTopicSet *self,
                                                    DDS_DomainParticipant *participant)
{
    if (PERSISTENCEServiceTopicSet_findPubSub(self, participant) != nullptr) return DDS_BOOLEAN_TRUE;
    PERSISTENCEServiceTopicSetPubSubNode *node = nullptr;
    if (!QELOsapiHeap_allocateStructure(&node, PERSISTENCEServiceTopicSetPubSubNode)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s, "allocateStructure");
        return DDS_BOOLEAN_FALSE;
    }
    node->participant = participant;
    bool good = true;
    if (self->cfg->single_publisher) {
        DDS_PublisherQos qos = DDS_PublisherQos_INITIALIZER;
        if (!PERSISTENCECfgFileTopicSet_getPublisherQos(self->cfg, &qos)) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_GET_FAILURE_s, "PublisherQos");
            // The QoS is adapted in place, with the same structure as source and target, before
            // the publisher is created from it. Each step of this chain runs only if the one
            // before succeeded, and finalize runs on every outcome.
            good = false;
        } else if (!PERSISTENCECfgFileTopicSet_adaptPublisherQos(&qos, &qos, self->synchronization)) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_SET_FAILURE_s, "publisher QoS");
            good = false;
        } else if ((node->publisher = DDS_DomainParticipant_create_publisher(participant, &qos, nullptr, 0)) ==
                   nullptr) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s, "dds publisher");
            good = false;
        }
        DDS_PublisherQos_finalize(&qos);
    }
    if (good && self->cfg->single_subscriber) {
        DDS_SubscriberQos qos = DDS_SubscriberQos_INITIALIZER;
        if (!PERSISTENCECfgFileTopicSet_getSubscriberQos(self->cfg, &qos)) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_GET_FAILURE_s, "SubscriberQos");
            good = false;
        } else {
            // Readers made from this subscriber start disabled and receive nothing until they are
            // enabled explicitly. The sync subscriber below is created from the same structure and
            // so inherits the setting.
            qos.entity_factory.autoenable_created_entities = DDS_BOOLEAN_FALSE;
            node->subscriber = DDS_DomainParticipant_create_subscriber(participant, &qos, nullptr, 0);
            if (node->subscriber == nullptr) {
                PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s, "dds subscriber");
                // The partitions are rewritten in place only after the ordinary subscriber exists.
                // Done earlier, the rewrite would also put the ordinary readers into the
                // synchronisation partitions.
                good = false;
            } else if (self->synchronization) {
                // The synchronisation readers read the other services' synchronisation writers.
                if (!PERSISTENCECfgFileTopicSet_updatePartitionsForSync(&qos.partition, &qos.partition, 0)) {
                    PERSISTENCELog_error(kSubmodule, &QEL_LOG_SET_FAILURE_s, "sync subscriber partitions");
                    good = false;
                } else if ((node->syncSubscriber = DDS_DomainParticipant_create_subscriber(participant, &qos, nullptr,
                                                                                          0)) == nullptr) {
                    PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s, "sync Subscriber");
                    good = false;
                }
            }
        }
        DDS_SubscriberQos_finalize(&qos);
    }
    // The node is not yet linked into the list, so a failure can discard it without the group ever
    // having seen it.
    if (!good) {
        deleteNodeEntities(node);
        QELOsapiHeap_freeStructure(node);
        return DDS_BOOLEAN_FALSE;
    }
    // The lock covers just the linking, not the creation of the entities above. The new node goes
    // to the head, so after adding participants P1 and then P2 the list reads P2, P1.
    std::lock_guard<std::recursive_mutex> lock(groupMutex(self));
    node->next = self->nodes;
    self->nodes = node;
    self->nodeCount++;
    return DDS_BOOLEAN_TRUE;
}

// Builds the group in stages and hands any failure to PERSISTENCEServiceTopicSet_delete, which
// copes with a partly built record. Fields not assigned here, such as nodes, thread and
// stopRequested, are read later as if they started at zero, so the allocation has to supply that.
// The cfg pointer is stored as given and must outlive the group.
PERSISTENCEServiceTopicSet *PERSISTENCEServiceTopicSet_new(PERSISTENCECfgFileTopicSet *cfg,
                                                           DDS_Boolean synchronization,
                                                           DDS_DomainParticipant *participant)
{
    PERSISTENCEServiceTopicSet *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, PERSISTENCEServiceTopicSet)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s, "PERSISTENCEServiceTopicSet");
        return nullptr;
    }
    // Set before anything can fail, because delete ignores a record without this mark and the
    // failure path below would then release nothing.
    self->magic = PERSISTENCE_RECORD_INITIALIZED;
    self->cfg = cfg;
    self->synchronization = synchronization;
    self->topics = new TopicTable();
    self->mutex = new std::recursive_mutex();
    bool good = PERSISTENCEServiceTopicSet_assertPubSub(self, participant);
    if (!good) PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s, "publisher/subscriber");
    // Without use_wait_set the group has no WaitSet, guard condition or thread, and lockWaitSet
    // then comes down to locking the mutex.
    if (good && cfg->use_wait_set) {
        self->waitSet = DDS_WaitSet_new();
        self->guard = self->waitSet != nullptr ? DDS_GuardCondition_new() : nullptr;
        if (self->waitSet == nullptr || self->guard == nullptr) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s,
                                 self->waitSet == nullptr ? "read waitset" : "guard condition");
            // The guard is attached before the thread starts, so that lockWaitSet can interrupt
            // even the first wait.
            good = false;
        } else if (DDS_WaitSet_attach_condition(self->waitSet, DDS_GuardCondition_as_condition(self->guard)) !=
                   DDS_RETCODE_OK) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "attach condition");
            good = false;
        }
        if (good) {
            char middle[16];
            const DDS_UnsignedShort index = persistence_service::nextIndex(&PERSISTENCEServiceTopicSet_g_index,
                                                                           "PERSISTENCEServiceTopicSet_g_index");
            // The index is printed as at least four hexadecimal digits: 26 gives "TopSt001a". A
            // 16-bit index never needs more than four, so the text takes nine characters and a
            // terminator, within the 16 bytes of middle.
            std::snprintf(middle, sizeof(middle), "TopSt%.04x", static_cast<unsigned>(index));
            if (!PERSISTENCEThreadName_compose(self->threadName, sizeof(self->threadName), middle, "Rcv")) {
                PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s, "worker");
                // The thread is started last because it uses the WaitSet, the guard, the table and
                // the mutex of self, all of which must be in place by then.
                good = false;
            } else if ((self->thread = QELOsapiJoinableThread_new(
                            self->threadName, QEL_OSAPI_THREAD_PRIORITY_DEFAULT, QEL_OSAPI_THREAD_OPTION_DEFAULT,
                            QEL_OSAPI_THREAD_STACK_SIZE_DEFAULT, nullptr, PERSISTENCEServiceTopicSet_run, self)) ==
                       nullptr) {
                PERSISTENCELog_error(kSubmodule, &PERSISTENCE_LOG_SERVICE_START_FAILURE);
                good = false;
            }
        }
    }
    if (!good) {
        PERSISTENCEServiceTopicSet_delete(self);
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_INIT_FAILURE_s, "PERSISTENCEServiceTopicSet object");
        return nullptr;
    }
    return self;
}

// Takes the group's mutex and gets the reception thread out of its wait, so that the caller can
// change the WaitSet. The mutex is held on return whether the result is true or false, so each
// call must be paired with unlockWaitSet, also after a false one.
DDS_Boolean PERSISTENCEServiceTopicSet_lockWaitSet(PERSISTENCEServiceTopicSet *self, DDS_Long maxSleeps)
{
    groupMutex(self).lock();
    if (self->guard == nullptr) return DDS_BOOLEAN_TRUE;
    // The trigger stays true until the reception thread resets it, which needs the mutex held
    // here. A wait the thread enters in the meantime therefore returns at once, and the thread
    // then blocks on the mutex until the caller unlocks.
    if (DDS_GuardCondition_set_trigger_value(self->guard, DDS_BOOLEAN_TRUE) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_SET_FAILURE_s, "guard condition trigger value");
    }
    // Polls every 10 ms. With maxSleeps 100 it sleeps for i from 0 to 99, about one second, and
    // returns false at i = 100 if the thread is still waiting; with maxSleeps 0 it returns false
    // at once in that case.
    for (DDS_Long i = 0; persistence_service::loadFlag(&self->waiting) != 0; ++i) {
        if (i >= maxSleeps) return DDS_BOOLEAN_FALSE;
        QELOsapiThread_sleepMs(10);
    }
    return DDS_BOOLEAN_TRUE;
}

void PERSISTENCEServiceTopicSet_unlockWaitSet(PERSISTENCEServiceTopicSet *self) { groupMutex(self).unlock(); }

// Body of the reception thread: waits on the WaitSet, then maps each active condition back to the
// topic reader that owns it and serves that reader. It runs until stopRequested is set.
void *PERSISTENCEServiceTopicSet_run(void *topicSet)
{
    auto *self = static_cast<PERSISTENCEServiceTopicSet *>(topicSet);
    DDS_ConditionSeq active;
    DDS_ConditionSeq_initialize(&active);
    // One second bounds how long an otherwise idle wait can delay the next look at stopRequested,
    // as stopThread does not trigger the guard.
    const DDS_Duration_t timeout = {1, 0};
    DDS_Condition *guard = DDS_GuardCondition_as_condition(self->guard);
    while (persistence_service::loadFlag(&self->stopRequested) == 0) {
        // waiting is raised before the wait and cleared as soon as it returns, ahead of any
        // attempt to take the mutex. lockWaitSet polls this flag while holding the mutex, so
        // clearing it only after locking would leave each side waiting for the other.
        persistence_service::storeFlag(&self->waiting, 1);
        DDS_ReturnCode_t rc = DDS_WaitSet_wait(self->waitSet, &active, &timeout);
        persistence_service::storeFlag(&self->waiting, 0);
        if (rc == DDS_RETCODE_TIMEOUT) continue;
        if (rc != DDS_RETCODE_OK) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "wait for new data");
            continue;
        }
        for (DDS_Long i = 0; i < DDS_ConditionSeq_get_length(&active); ++i) {
            DDS_Condition *condition = DDS_ConditionSeq_get(&active, i);
            if (condition == nullptr) {
                PERSISTENCELog_error(kSubmodule, &QEL_LOG_GET_FAILURE_s, "condition");
                continue;
            }
            // The group's mutex is held while a reader is served, so that a change of the WaitSet
            // (which holds it too) never meets a reader in use: a reader whose condition left the
            // table is no longer found here.
            std::lock_guard<std::recursive_mutex> lock(groupMutex(self));
            // The guard was triggered by a thread in lockWaitSet that held the mutex, so reaching
            // this point means that thread has unlocked. Resetting the trigger lets later waits
            // block again; left true, it would make each wait return immediately.
            if (condition == guard) {
                if (DDS_GuardCondition_set_trigger_value(self->guard, DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK) {
                    PERSISTENCELog_error(kSubmodule, &QEL_LOG_SET_FAILURE_s, "guard condition trigger value");
                }
                continue;
            }
            // Conditions are compared by address only, and the attached flags are checked first so
            // that a reader whose condition is no longer marked as attached is not served. The
            // loop ends at the first match, so the table is not iterated further after the topic's
            // handler has run.
            for (PERSISTENCEServiceTopic *topic : table(self)) {
                if (topic->readerConditionAttached && topic->readerCondition == condition) {
                    persistence_service::guarded("serve service topic reader",
                                                 [&] { PERSISTENCEServiceTopic_onDataAvailable(topic, topic->reader); });
                    break;
                }
                if (topic->syncReaderConditionAttached && topic->syncReaderCondition == condition) {
                    persistence_service::guarded("serve service topic sync reader", [&] {
                        PERSISTENCEServiceTopic_onDataAvailable(topic, topic->syncReader);
                    });
                    break;
                }
            }
        }
    }
    DDS_ConditionSeq_finalize(&active);
    persistence_service::storeFlag(&self->stopped, 1);
    return nullptr;
}

// Binary search for the first entry with this name. It depends on the table order that addSrvTopic
// keeps, so PERSISTENCEServiceTopic_compare must rank topics by name first, in strcmp order. A
// miss gives null and position -1. A position goes stale as soon as a topic is inserted before it.
PERSISTENCEServiceTopic *PERSISTENCEServiceTopicSet_findTopic(PERSISTENCEServiceTopicSet *self, DDS_Long *position,
                                                             const char *topicName)
{
    std::lock_guard<std::recursive_mutex> lock(groupMutex(self));
    TopicTable &t = table(self);
    auto it = std::lower_bound(t.begin(), t.end(), topicName, [](const PERSISTENCEServiceTopic *a, const char *name) {
        return std::strcmp(a->topicName, name) < 0;
    });
    if (it == t.end() || std::strcmp((*it)->topicName, topicName) != 0) {
        if (position != nullptr) *position = -1;
        return nullptr;
    }
    if (position != nullptr) *position = static_cast<DDS_Long>(it - t.begin());
    return *it;
}

// A position outside the table yields null instead of an error, and lookupTopic uses this to stop
// at the end of the table.
PERSISTENCEServiceTopic *PERSISTENCEServiceTopicSet_topicAt(PERSISTENCEServiceTopicSet *self, DDS_Long position)
{
    std::lock_guard<std::recursive_mutex> lock(groupMutex(self));
    TopicTable &t = table(self);
    return position >= 0 && static_cast<size_t>(position) < t.size() ? t[static_cast<size_t>(position)] : nullptr;
}

DDS_Long PERSISTENCEServiceTopicSet_topicCount(PERSISTENCEServiceTopicSet *self)
{
    std::lock_guard<std::recursive_mutex> lock(groupMutex(self));
    return static_cast<DDS_Long>(table(self).size());
}

// Several entries may share a name with different participants, so the search starts at the first
// one and walks on while the name matches. With names A, B, B, C, a lookup of B checks positions 1
// and 2 and stops at 3, where the name is C.
PERSISTENCEServiceTopic *PERSISTENCEServiceTopicSet_lookupTopic(PERSISTENCEServiceTopicSet *self,
                                                               const char *topicName,
                                                               DDS_DomainParticipant *participant)
{
    DDS_Long position = -1;
    for (PERSISTENCEServiceTopic *t = PERSISTENCEServiceTopicSet_findTopic(self, &position, topicName);
         t != nullptr && std::strcmp(t->topicName, topicName) == 0;
         t = PERSISTENCEServiceTopicSet_topicAt(self, ++position)) {
        if (t->participant == participant) return t;
    }
    return nullptr;
}

// Inserts at the place that keeps the table sorted; a topic that compares equal to existing ones
// goes after them, and duplicates are not rejected. From here on the group owns the topic, since
// PERSISTENCEServiceTopicSet_delete deletes each one in the table.
DDS_Boolean PERSISTENCEServiceTopicSet_addSrvTopic(PERSISTENCEServiceTopicSet *self, PERSISTENCEServiceTopic *topic)
{
    std::lock_guard<std::recursive_mutex> lock(groupMutex(self));
    TopicTable &t = table(self);
    t.insert(std::upper_bound(t.begin(), t.end(), topic,
                              [](const PERSISTENCEServiceTopic *a, const PERSISTENCEServiceTopic *b) {
                                  return PERSISTENCEServiceTopic_compare(a, b) < 0;
                              }),
             topic);
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean PERSISTENCEServiceTopicSet_setPublisherQos(PERSISTENCEServiceTopicSet *self,
                                                       const struct DDS_PublisherQos *qos)
{
    std::lock_guard<std::recursive_mutex> lock(groupMutex(self));
    // The adaptation goes into a local copy, leaving the caller's QoS unchanged, and is the same
    // one assertPubSub applies at creation. If it fails, no publisher is touched.
    DDS_PublisherQos adapted = DDS_PublisherQos_INITIALIZER;
    bool good = PERSISTENCECfgFileTopicSet_adaptPublisherQos(&adapted, qos, self->synchronization);
    if (!good) PERSISTENCELog_error(kSubmodule, &QEL_LOG_SET_FAILURE_s, "publisher QoS");
    good = good && applyQos(self, self->cfg->single_publisher, &PERSISTENCEServiceTopicSetPubSubNode::publisher,
                            &PERSISTENCEServiceTopic::publisher, DDS_Publisher_set_qos, &adapted, "publisher",
                            "PublisherQos");
    DDS_PublisherQos_finalize(&adapted);
    return good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean PERSISTENCEServiceTopicSet_setSubscriberQos(PERSISTENCEServiceTopicSet *self,
                                                        const struct DDS_SubscriberQos *qos)
{
    std::lock_guard<std::recursive_mutex> lock(groupMutex(self));
    DDS_SubscriberQos adapted = DDS_SubscriberQos_INITIALIZER;
    bool good = DDS_SubscriberQos_copy(&adapted, qos) == DDS_RETCODE_OK;
    if (!good) PERSISTENCELog_error(kSubmodule, &QEL_LOG_SET_FAILURE_s, "subscriber QoS");
    // Forced to the value used at creation whatever the caller asks for, so that readers created
    // after this change still start disabled.
    adapted.entity_factory.autoenable_created_entities = DDS_BOOLEAN_FALSE;
    good = good && applyQos(self, self->cfg->single_subscriber, &PERSISTENCEServiceTopicSetPubSubNode::subscriber,
                            &PERSISTENCEServiceTopic::subscriber, DDS_Subscriber_set_qos, &adapted, "subscriber",
                            "SubscriberQos");
    // This has to follow the ordinary subscribers, because the partitions in adapted are rewritten
    // in place for the second round. If this round fails, the ordinary subscribers keep the new
    // QoS although the call returns false.
    if (good && self->synchronization) {
        // The synchronisation Subscribers get the same QoS in their own partitions: the names
        // given, prefixed as at creation (kept as they are, they would move the synchronisation
        // readers onto the applications' writers).
        if (!PERSISTENCECfgFileTopicSet_updatePartitionsForSync(&adapted.partition, &adapted.partition, 0)) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_SET_FAILURE_s, "sync subscriber partitions");
            good = false;
        } else {
            good = applySyncSubscriberQos(self, &adapted);
        }
    }
    DDS_SubscriberQos_finalize(&adapted);
    return good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Reports what the live publisher holds, which includes the adaptation made for synchronisation
// and so may differ from the QoS passed to the setter.
PERSISTENCELiveQosResult PERSISTENCEServiceTopicSet_getPublisherQos(PERSISTENCEServiceTopicSet *self,
                                                                    struct DDS_PublisherQos *qos)
{
    return readQos(self, self->cfg->single_publisher, &PERSISTENCEServiceTopicSetPubSubNode::publisher,
                   &PERSISTENCEServiceTopic::publisher, DDS_Publisher_get_qos, qos);
}

// Reads an ordinary subscriber, not a synchronisation one, so the partitions returned are those
// without the synchronisation prefix.
PERSISTENCELiveQosResult PERSISTENCEServiceTopicSet_getSubscriberQos(PERSISTENCEServiceTopicSet *self,
                                                                     struct DDS_SubscriberQos *qos)
{
    return readQos(self, self->cfg->single_subscriber, &PERSISTENCEServiceTopicSetPubSubNode::subscriber,
                   &PERSISTENCEServiceTopic::subscriber, DDS_Subscriber_get_qos, qos);
}

// Stops the reception of the whole group but leaves the topics and entities in place for
// PERSISTENCEServiceTopicSet_delete. It must be called without the group's mutex held, because it
// joins the reception thread.
DDS_Boolean PERSISTENCEServiceTopicSet_disable(PERSISTENCEServiceTopicSet *self)
{
    TopicTable topics;
    {
        // Works on a copy so that the mutex is free while topics are disabled and threads wind
        // down, as the reception thread takes it for each condition it handles. The copy holds
        // plain pointers, so the topics must stay alive until this function is done with them.
        std::lock_guard<std::recursive_mutex> lock(groupMutex(self));
        topics = table(self);
    }
    // Every thread of the group is told first, so that they wind down together.
    for (PERSISTENCEServiceTopic *t : topics) persistence_service::storeFlag(&t->receptionStopRequested, 1);
    bool good = true;
    for (PERSISTENCEServiceTopic *t : topics) {
        // The disable call stands before the test of good, so it is made for every topic even
        // after a failure; only the first failure is logged.
        if (!PERSISTENCEServiceTopic_disable(t) && good) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "disable service topic");
            good = false;
        }
    }
    stopThread(self);
    return good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Takes the group apart in dependency order: threads, service topics, WaitSet and guard, shared
// entities, and last the mutex and the record. A null pointer or a record not marked as
// initialized is ignored. No other thread may be using the group, since its mutex is destroyed
// too.
void PERSISTENCEServiceTopicSet_delete(PERSISTENCEServiceTopicSet *self)
{
    if (self == nullptr || self->magic != PERSISTENCE_RECORD_INITIALIZED) return;
    self->magic = PERSISTENCE_RECORD_FINALIZED;
    if (self->topics != nullptr) {
        // Disabling comes first so that the reception thread is stopped before the topics and
        // readers it serves are deleted.
        PERSISTENCEServiceTopicSet_disable(self);
        for (PERSISTENCEServiceTopic *t : table(self)) PERSISTENCEServiceTopic_delete(t);
        delete static_cast<TopicTable *>(self->topics);
        self->topics = nullptr;
    }
    stopThread(self);
    // The WaitSet goes before the guard condition, which is still attached to it.
    if (self->waitSet != nullptr && DDS_WaitSet_delete(self->waitSet) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_DESTRUCTION_FAILURE_s, "read waitset");
    }
    if (self->guard != nullptr && DDS_GuardCondition_delete(self->guard) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_DESTRUCTION_FAILURE_s, "guard condition");
    }
    // The nodes come after the topics, whose writers and readers may live in these shared
    // publishers and subscribers. The head is advanced before the node is freed, as its next
    // pointer is gone afterwards.
    while (self->nodes != nullptr) {
        PERSISTENCEServiceTopicSetPubSubNode *n = self->nodes;
        self->nodes = n->next;
        deleteNodeEntities(n);
        QELOsapiHeap_freeStructure(n);
    }
    delete static_cast<std::recursive_mutex *>(self->mutex);
    QELOsapiHeap_freeStructure(self);
}

}  // extern "C"
