// The persistence service's start, stop, discovery loop and administration callbacks.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "persistence/cfgManager/cfg_file_topic_set.h"
#include "persistence/common/log.h"
#include "persistence/common/thread_name.h"
#include "persistence/service/log_templates.h"
#include "persistence/sync/sync_manager.h"
#include "vesk/core/heap.h"
#include "vesk/core/log_templates.h"
#include "vesk/core/osapi.h"
#include "vesk/dds/builtin.h"
#include "persistence/service/service_dursub.h"
#include "persistence/service/service_topic.h"
#include "persistence/service/service_topic_set.h"
#include "service_internal.h"
#include "service_topic_internal.h"

namespace {

constexpr DDS_UnsignedLong kSubmodule = PERSISTENCE_SUBMODULE_MASK_SERVICE;
// Matched by exact name. isEndpointMatched accepts this topic whatever its durability or service
// kind, and processBuiltinSamples then keeps it from being handed on as an application
// publication.
constexpr const char *kDurableSubscriptionTopic = "QEL::PersistenceService::DurableSubscription";
// Unlike the durable-subscription topic, a persistence service's endpoint of this topic is
// accepted only while synchronization is on; its durability does not matter.
constexpr const char *kSyncAnnouncementTopic = "SyncAnnouncement";

// Acquire here pairs with the release in storeLong: a thread that reads a new flag or state value
// also sees what the storing thread wrote before it. The thread that starts or stops the service,
// the event thread and the discovery thread talk to each other through these fields.
DDS_Long loadLong(const volatile DDS_Long *value)
{
    return __atomic_load_n(value, __ATOMIC_ACQUIRE);
}

void storeLong(volatile DDS_Long *value, DDS_Long newValue)
{
    __atomic_store_n(value, newValue, __ATOMIC_RELEASE);
}

void logError(const char *text)
{
    PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_s, text);
}

// The discovery loop's events labels.
const QELEventLabel kStartLabel = {PERSISTENCE_SERVICE_EVENT_LABEL_KIND, "START"};
// Start and stop post the same listener with different labels. The callback does not look at the
// label; whether it refreshes or ends is decided by lockRefreshActive.
const QELEventLabel kStopLabel = {PERSISTENCE_SERVICE_EVENT_LABEL_KIND, "STOP"};

// Creates the PID file: never follows a symbolic link and never opens a file that exists.
bool createPidFile(PERSISTENCEService *self)
{
    // The start has already looked for this path with lstat, but the file can appear between that
    // look and this call. O_EXCL turns that case into a failed open, so another process's file is
    // not overwritten.
    int fd = open(self->pidFilePath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Saved at once, because building the message may itself change errno.
        int error = errno;
        std::string text = std::string("open PID file '") + self->pidFilePath + "': " + std::strerror(error);
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, text.c_str());
        return false;
    }
    // Set as soon as the file exists, before the write. If the write fails, the start fails and
    // calls stop, which sees this flag and removes the incomplete file.
    storeLong(&self->pidFileCreated, 1);
    std::string content = std::to_string((long long)QELOsapiProcess_getId()) + "\n";
    // A short write counts as a failure: process id 4321 gives the five bytes "4321\n", so write
    // must return 5.
    bool good = write(fd, content.data(), content.size()) == (ssize_t)content.size();
    // close stands first in the expression so that the descriptor is closed even after a failed
    // write; an error from close also makes the result false.
    good = close(fd) == 0 && good;
    if (!good) {
        std::string text = std::string("Error creating PID file '") + self->pidFilePath + "'";
        logError(text.c_str());
    }
    return good;
}

bool dataSynchronizationEnabled(const PERSISTENCECfgFileApplication *cfg)
{
    return cfg != nullptr && cfg->synchronize_data;
}

// Appending at the tail keeps the list in configuration order. The list is filled before the
// discovery thread is created and emptied after that thread has been joined, which is why the loop
// can walk it without a lock.
void appendParticipant(PERSISTENCEService *self, PERSISTENCEServiceParticipant *p)
{
    p->prev = self->participantsTail;
    p->next = nullptr;
    if (self->participantsTail != nullptr) {
        self->participantsTail->next = p;
    } else {
        self->participantsHead = p;
    }
    self->participantsTail = p;
    self->participantCount++;
}

bool createParticipants(PERSISTENCEService *self)
{
    PERSISTENCECfgFileApplication *cfg = self->cfgFileManager->application;
    for (DDS_XMLObject *child = DDS_XMLObject_get_first_child(&cfg->base); child != nullptr;
         child = DDS_XMLObject_get_next_sibling(child)) {
        // The cast below relies on this tag check; other children of the application element are
        // passed over.
        if (std::strcmp(DDS_XMLObject_get_tag_name(child), "participant") != 0) continue;
        PERSISTENCEServiceParticipant *p =
            PERSISTENCEServiceParticipant_new(self, reinterpret_cast<PERSISTENCECfgFileParticipant *>(child));
        if (p == nullptr) {
            std::string text = std::string("service participant with name=") + DDS_XMLObject_get_name(child);
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s, text.c_str());
            // Participants made so far stay in the list. The failed start calls stop, and
            // deleteParticipants releases them there.
            return false;
        }
        appendParticipant(self, p);
    }
    return true;
}

void deleteParticipants(PERSISTENCEService *self)
{
    while (self->participantsHead != nullptr) {
        PERSISTENCEServiceParticipant *p = self->participantsHead;
        // The head moves on before the deletion, since p->next cannot be read once p is gone.
        self->participantsHead = p->next;
        PERSISTENCEServiceParticipant_delete(self, p);
    }
    self->participantsTail = nullptr;
    self->participantCount = 0;
}

// Gives null for a missing reader. The loop in PERSISTENCEService_run drops null conditions before
// dispatching, so a null result here cannot equal the condition being looked up.
DDS_Condition *dataCondition(DDS_DataReader *reader)
{
    if (reader == nullptr) return nullptr;
    DDS_StatusCondition *c = DDS_Entity_get_statuscondition(DDS_DataReader_as_entity(reader));
    return c != nullptr ? DDS_StatusCondition_as_condition(c) : nullptr;
}

// Ignores or lets match every discovered endpoint taken from `reader`; for publications, hands
// the matching ones on to remote publication processing.
void processBuiltinSamples(PERSISTENCEService *self, PERSISTENCEServiceParticipant *p, DDS_DataReader *reader,
                           bool publications)
{
    void **samples = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    DDS_ReturnCode_t rc = DDS_DataReader_take_untypedI(reader, &samples, &infos, DDS_LENGTH_UNLIMITED,
                                                       DDS_NOT_READ_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                       DDS_ANY_INSTANCE_STATE);
    // An ordinary outcome: after every wait that times out, the loop polls the publication readers
    // whether or not something arrived. It is therefore not logged.
    if (rc == DDS_RETCODE_NO_DATA) return;
    if (rc != DDS_RETCODE_OK) {
        char text[128];
        std::snprintf(text, sizeof(text), "take() from %s builtin Data Reader returned with error code %d",
                      publications ? "publication" : "subscription", (int)rc);
        logError(text);
        return;
    }
    bool sync = dataSynchronizationEnabled(self->cfgFileManager->application);
    DDS_Long n = DDS_SampleInfoSeq_get_length(&infos);
    for (DDS_Long i = 0; i < n; i++) {
        DDS_SampleInfo *info = DDS_SampleInfoSeq_get_reference(&infos, i);
        if (info == nullptr) {
            char text[96];
            std::snprintf(text, sizeof(text), "sample info from info sequence at index %d", (int)i);
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_GET_FAILURE_s, text);
            continue;
        }
        // A sample without valid data reports only a change of instance state, so there is no
        // topic name or QoS to judge. Skipping with continue, not return, still reaches the return
        // of the loan below.
        if (!info->valid_data || samples[i] == nullptr) continue;
        const char *topic;
        DDS_DurabilityQosPolicyKind durability;
        DDS_ServiceQosPolicyKind service;
        // Stays null for subscriptions, which switches off the partition rule in
        // isEndpointMatched; that rule is for writers.
        const DDS_StringSeq *partitions = nullptr;
        if (publications) {
            auto *data = static_cast<DDS_PublicationBuiltinTopicData *>(samples[i]);
            topic = data->topic_name;
            durability = data->durability.kind;
            service = data->service.kind;
            partitions = &data->partition.name;
        } else {
            auto *data = static_cast<DDS_SubscriptionBuiltinTopicData *>(samples[i]);
            topic = data->topic_name;
            durability = data->durability.kind;
            service = data->service.kind;
        }
        if (!PERSISTENCEService_isEndpointMatched(topic, durability, service, partitions,
                                                  sync ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE)) {
            // DDS offers no way to undo an ignore, so this decision holds for as long as the
            // DomainParticipant lives. The handle comes from the sample info and identifies the
            // remote endpoint.
            DDS_ReturnCode_t ignored = publications
                                           ? DDS_DomainParticipant_ignore_publication(p->participant, &info->instance_handle)
                                           : DDS_DomainParticipant_ignore_subscription(p->participant, &info->instance_handle);
            if (ignored != DDS_RETCODE_OK) {
                PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s,
                                     publications ? "ignore publication" : "ignore subscription");
            } else {
                std::string text = std::string("PERSISTENCEService_run: ignoring ") +
                                   (publications ? "publication" : "subscription") + "; topic=" + (topic ? topic : "");
                PERSISTENCELog_trace(kSubmodule, &QEL_LOG_ANY_s, text.c_str());
            }
            continue;
        }
        // The three internal topics are allowed to match but are not treated as application data.
        // A persistent writer of "Square" goes on to processRemotePublication, while one of
        // "SyncAnnouncement" stops here. A null topic name is also held back, although
        // isEndpointMatched reads it as an empty name.
        if (publications && topic != nullptr && std::strcmp(topic, DDS_VIRTUAL_SUBSCRIPTION_TOPIC_NAME) != 0 &&
            std::strcmp(topic, kDurableSubscriptionTopic) != 0 && std::strcmp(topic, kSyncAnnouncementTopic) != 0) {
            std::string trace = std::string("PERSISTENCEService_run: matching publication; topic=") + topic;
            PERSISTENCELog_trace(kSubmodule, &QEL_LOG_ANY_s, trace.c_str());
            auto *data = static_cast<DDS_PublicationBuiltinTopicData *>(samples[i]);
            // A failure concerns this one publication: it is logged and the loop goes on with the
            // next sample.
            if (!PERSISTENCEServiceParticipant_processRemotePublication(p, self->databaseManager, data, nullptr,
                                                                       nullptr, nullptr)) {
                std::string text = std::string("process remote publication; topic=") + topic;
                PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, text.c_str());
            }
        }
    }
    // The loan goes back only after the loop, because topic, partitions and data point into the
    // loaned samples.
    if (DDS_DataReader_return_loan_untypedI(reader, samples, &infos) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s,
                             publications ? "return publication loan" : "return subscription loan");
    }
}

// False when the loop must end (the group-information database failed).
bool dispatchCondition(PERSISTENCEService *self, DDS_Condition *condition)
{
    // Finds the owner of the condition by comparing pointers, participant by participant, and
    // handles one reader per call. A condition that belongs to none of them is passed over and the
    // loop goes on.
    for (PERSISTENCEServiceParticipant *p = self->participantsHead; p != nullptr; p = p->next) {
        if (condition == dataCondition(p->subscriptionReader)) {
            processBuiltinSamples(self, p, p->subscriptionReader, false);
            return true;
        }
        if (condition == dataCondition(p->publicationReader)) {
            processBuiltinSamples(self, p, p->publicationReader, true);
            return true;
        }
        if (condition == dataCondition(p->virtualSubscriptionReader)) {
            // The one branch that can return false. PERSISTENCEService_run then leaves its loop
            // with the state still STARTED, which it treats as a failure of discovery.
            return PERSISTENCEServiceParticipant_processVirtualSubscriptions(p) != 0;
        }
        if (p->durSubManager != nullptr && p->durSubManager->reader != nullptr &&
            condition == DDS_StatusCondition_as_condition(p->durSubManager->readerCondition)) {
            PERSISTENCEServiceParticipant_processDurableSubscriptionState(p);
            return true;
        }
    }
    return true;
}

DDS_ReturnCode_t waitForConditions(PERSISTENCEService *self, DDS_ConditionSeq *active, const DDS_Duration_t *timeout)
{
    // A value other than DDS_RETCODE_OK takes the place of the wait and returns without blocking,
    // leaving the active sequence untouched. DDS_RETCODE_TIMEOUT leads to the polling branch of
    // the loop, and other error codes end it.
    DDS_ReturnCode_t injected = __atomic_load_n(&PERSISTENCEService_g_testWaitResult, __ATOMIC_ACQUIRE);
    if (injected != DDS_RETCODE_OK) {
        return injected;
    }
    return DDS_WaitSet_wait(self->discoveryWaitSet, active, timeout);
}

// The callbacks below use code 0 for success and 1 for a refusal or failure. A message longer than
// the response's buffer is cut, still with its terminating null.
void fillResponse(PERSISTENCERemoteConfigResult *response, DDS_Long kind, const char *message)
{
    if (response == nullptr) return;
    response->code = kind;
    std::snprintf(response->message, sizeof(response->message), "%s", message);
}

}  // namespace

extern "C" {

// Read again at every turn of the discovery loop, and shared by all services in the process.
DDS_ReturnCode_t PERSISTENCEService_g_testWaitResult = DDS_RETCODE_OK;

namespace {

// A non-empty partition list whose names all begin with the synchronisation prefix.
bool onlySyncPartitions(const DDS_StringSeq *partitions)
{
    const DDS_Long n = DDS_StringSeq_get_length(partitions);
    const size_t prefix = std::strlen(PERSISTENCE_SYNC_PARTITION_PREFIX);
    for (DDS_Long i = 0; i < n; i++) {
        char *const *name = DDS_StringSeq_get_reference(const_cast<DDS_StringSeq *>(partitions), i);
        if (name == nullptr || *name == nullptr || std::strncmp(*name, PERSISTENCE_SYNC_PARTITION_PREFIX, prefix) != 0) {
            return false;
        }
    }
    // An empty list is the default partition, where applications are too, so it must not pass:
    // with n = 0 the loop does not run and the result is false. One name without the prefix is
    // enough to fail a longer list.
    return n > 0;
}

}  // namespace

// Orders by type name, then by id, with a null name equal to an empty one. The result is brought
// to -1, 0 or 1: ("A", 7) against ("A", 9) gives -1. The ids are compared rather than subtracted,
// so large values cannot overflow.
DDS_Long PERSISTENCEServiceTypeInfo_compare(const PERSISTENCEServiceTypeInfo *left,
                                            const PERSISTENCEServiceTypeInfo *right)
{
    int byName = std::strcmp(left->typeName != nullptr ? left->typeName : "",
                             right->typeName != nullptr ? right->typeName : "");
    if (byName != 0) return byName < 0 ? -1 : 1;
    if (left->typeId == right->typeId) return 0;
    return left->typeId < right->typeId ? -1 : 1;
}

// The rules are tried in order and the first that applies decides, so moving one changes the
// result. With synchronization on, a TRANSIENT writer of another persistence service in partition
// "A" passes the first two rules and is refused by the partition rule, before its durability could
// accept it. A VOLATILE application writer reaches the last line and is refused there.
DDS_Boolean PERSISTENCEService_isEndpointMatched(const char *topicName, DDS_DurabilityQosPolicyKind durability,
                                                 DDS_ServiceQosPolicyKind serviceKind,
                                                 const DDS_StringSeq *writerPartitions, DDS_Boolean synchronization)
{
    const char *topic = topicName != nullptr ? topicName : "";
    if (std::strcmp(topic, DDS_VIRTUAL_SUBSCRIPTION_TOPIC_NAME) == 0 || std::strcmp(topic, kDurableSubscriptionTopic) == 0) {
        return DDS_BOOLEAN_TRUE;
    }
    // Without synchronization, persistence services ignore one another except on the two topics
    // accepted above.
    if (serviceKind == DDS_PERSISTENCE_SERVICE_QOS && !synchronization) {
        return DDS_BOOLEAN_FALSE;
    }
    // Announcement writers are exempt, so their partitions need not carry the prefix. Readers are
    // exempt too, since their caller passes null partitions.
    if (serviceKind == DDS_PERSISTENCE_SERVICE_QOS && writerPartitions != nullptr &&
        std::strcmp(topic, kSyncAnnouncementTopic) != 0 && !onlySyncPartitions(writerPartitions)) {
        // Another service's application-facing writer: what it relays carries no original
        // identity, so services reading it would echo each other's samples without end.
        return DDS_BOOLEAN_FALSE;
    }
    // VOLATILE and TRANSIENT_LOCAL endpoints do not qualify here; they are left to the last line,
    // which accepts just the announcement topic.
    if (durability == DDS_TRANSIENT_DURABILITY_QOS || durability == DDS_PERSISTENT_DURABILITY_QOS) {
        return DDS_BOOLEAN_TRUE;
    }
    return std::strcmp(topic, kSyncAnnouncementTopic) == 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Builds the service in numbered steps, and a step that fails breaks out to a single cleanup:
// PERSISTENCEService_stop, which takes down whatever exists by testing pointers and flags. A new
// step therefore needs a matching, conditional step in stop.
DDS_Boolean PERSISTENCEService_start(PERSISTENCEService *self)
{
    QELLog_printToStdout("Starting %s ...\n", PERSISTENCE_SERVICE_PRODUCT_NAME);
    // Must come before the first step that can fail, because stop does nothing unless the state is
    // STARTING or STARTED.
    storeLong(&self->state, PERSISTENCE_SERVICE_STATE_STARTING);
    storeLong(&self->discoveryFailed, 0);
    bool good = false;
    do {
        // 2: PID file of an earlier run
        if (self->infoDir != nullptr) {
            struct stat st;
            // stat follows links, so a symbolic link to a directory is accepted here, whereas the
            // lstat below looks at the PID file's own entry.
            if (stat(self->infoDir, &st) != 0 || !S_ISDIR(st.st_mode)) {
                std::string text = std::string("info directory '") + self->infoDir + "' is not an existing directory";
                logError(text.c_str());
                break;
            }
            // Any entry of that name counts, a dangling symbolic link too; it is left untouched.
            if (lstat(self->pidFilePath, &st) == 0) {
                std::string text = std::string("The service was not stopped gracefully\nDelete the file '") +
                                   self->pidFilePath + "' before restarting the service";
                logError(text.c_str());
                break;
            }
        }
        // 3: database lock
        if (self->databaseLocking && self->databaseManager != nullptr) {
            if (PERSISTENCEDatabaseManager_isDatabaseLocked(self->databaseManager, PERSISTENCE_SERVICE_LOCK_WINDOW)) {
                // Zeroed so that the message stays properly terminated even if no description is
                // written.
                char rows[1536] = {0};
                PERSISTENCEDatabaseManager_describeDatabaseLock(self->databaseManager, rows, sizeof(rows));
                std::string text = std::string("Database is already in use by another " PERSISTENCE_SERVICE_PRODUCT_NAME
                                               " or was ungracefully terminated. \nDelete all the entries in the "
                                               PERSISTENCE_DATABASE_LOCK_TABLE " table before restarting the service\n"
                                               "Lock held by: ") + rows;
                logError(text.c_str());
                break;
            }
            if (!PERSISTENCEDatabaseManager_lockDatabase(self->databaseManager)) {
                logError("Failed to lock database");
                break;
            }
        }
        // 4
        storeLong(&self->pidFileOwned, 1);
        // Made before the participants, whose reader conditions the discovery loop receives
        // through it, and deleted after them in stop.
        self->discoveryWaitSet = DDS_WaitSet_new();
        if (self->discoveryWaitSet == nullptr) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s, "discovery waitset");
            break;
        }
        // 5: synchronisation
        PERSISTENCECfgFileApplication *cfg = self->cfgFileManager->application;
        // Comes before the participants because their service topics call the manager's hooks.
        if (dataSynchronizationEnabled(cfg)) {
            PERSISTENCESyncManagerSettings settings;
            PERSISTENCESyncManagerSettings_fromConfig(&settings, cfg,
                                                      self->databaseManager != nullptr ? DDS_BOOLEAN_TRUE
                                                                                       : DDS_BOOLEAN_FALSE);
            self->syncManager = PERSISTENCESyncManager_new(&settings);
            if (self->syncManager == nullptr) {
                PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s, "synchronization manager");
                break;
            }
        }
        // 6: event thread
        char name[PERSISTENCE_THREAD_NAME_BUFFER_SIZE];
        if (!PERSISTENCEThreadName_compose(name, sizeof(name), self->applicationName, "Evt") ||
            (self->eventThread = PERSISTENCEServiceEventThread_new(name)) == nullptr) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s, "event thread");
            break;
        }
        // 7: service participants
        if (!createParticipants(self)) break;
        // 8: PID file
        if (self->pidFilePath != nullptr && !createPidFile(self)) break;
        // 9: lock refresh
        if (self->databaseLocking && self->databaseManager != nullptr) {
            // Both flags are set before the event is posted. The event thread may run the callback
            // straight away, and if it still read lockRefreshActive as 0 it would take that as a
            // request to end and stop refreshing.
            storeLong(&self->lockRefreshActive, 1);
            storeLong(&self->lockRefreshEnded, 0);
            PERSISTENCEService *storage = self;
            if (!PERSISTENCEServiceEventThread_postEvent(self->eventThread, &self->lockRefreshPeriod,
                                                        &self->lockRefreshListener, &storage, sizeof(storage),
                                                        &kStartLabel)) {
                PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "post database locking event");
                break;
            }
        }
        // 10: discovery thread
        storeLong(&self->state, PERSISTENCE_SERVICE_STATE_STARTED);
        // The name buffer is reused from the event thread. A configured stack size of zero or less
        // selects the platform default.
        if (!PERSISTENCEThreadName_compose(name, sizeof(name), self->applicationName, "Dis") ||
            (self->discoveryThread = QELOsapiJoinableThread_new(
                 name, QEL_OSAPI_THREAD_PRIORITY_DEFAULT, QEL_OSAPI_THREAD_OPTION_DEFAULT,
                 self->threadStackSize > 0 ? self->threadStackSize : QEL_OSAPI_THREAD_STACK_SIZE_DEFAULT, nullptr,
                 PERSISTENCEService_run, self)) == nullptr) {
            PERSISTENCELog_error(kSubmodule, &PERSISTENCE_LOG_SERVICE_START_FAILURE);
            break;
        }
        // 11: health check
        if (self->healthCheckServer != nullptr && !PERSISTENCEHealthCheckServer_start(self->healthCheckServer)) {
            if (!PERSISTENCEHealthCheckServer_stop(self->healthCheckServer)) {
                PERSISTENCELog_error(kSubmodule, &QEL_LOG_DESTRUCTION_FAILURE_s, "health check server (after failed start)");
            }
            logError("failed to start health check server");
            break;
        }
        good = true;
    } while (false);
    if (!good) {
        PERSISTENCEService_stop(self);
        return DDS_BOOLEAN_FALSE;
    }
    QELLog_printToStdout("%s started\n", PERSISTENCE_SERVICE_PRODUCT_NAME);
    QELLog_flush();
    return DDS_BOOLEAN_TRUE;
}

// Takes the service down in an order set by who uses what: first the discovery thread that walks
// the participants, then the lock refresh, the users of the event thread, the event thread itself,
// the participants, and finally the PID file and database lock. It also cleans up after a failed
// start, so each resource is tested before it is released. For STOPPED and STOPPING it returns
// true without doing anything.
DDS_Boolean PERSISTENCEService_stop(PERSISTENCEService *self)
{
    DDS_Long previous = loadLong(&self->state);
    if (previous != PERSISTENCE_SERVICE_STATE_STARTED && previous != PERSISTENCE_SERVICE_STATE_STARTING) {
        return DDS_BOOLEAN_TRUE;
    }
    QELLog_printToStdout("Stopping %s ...\n", PERSISTENCE_SERVICE_PRODUCT_NAME);
    // This ends the discovery loop, which tests the state at every turn and waits at most one
    // second at a time. Since the state is no longer STARTED, the loop also skips its failure
    // handling on the way out.
    storeLong(&self->state, PERSISTENCE_SERVICE_STATE_STOPPING);
    // 3: discovery thread
    if (self->discoveryThread != nullptr) {
        QELOsapiJoinableThread *thread = self->discoveryThread;
        self->discoveryThread = nullptr;
        if (!QELOsapiJoinableThread_stopAndDelete(thread, PERSISTENCE_SERVICE_DISCOVERY_JOIN_TIMEOUT_MS)) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_DESTRUCTION_FAILURE_s, "Persistence Service thread");
            storeLong(&self->state, previous);
            return DDS_BOOLEAN_FALSE;
        }
    }
    // 4: health check
    if (self->healthCheckServer != nullptr &&
        PERSISTENCEHealthCheckServer_getState(self->healthCheckServer) != PERSISTENCE_HEALTH_CHECK_STATE_STOPPED &&
        !PERSISTENCEHealthCheckServer_stop(self->healthCheckServer)) {
        logError("failed to stop health check server");
    }
    // 5: lock refresh handshake
    if (self->databaseLocking && self->databaseManager != nullptr && self->eventThread != nullptr) {
        // Clearing the flag asks the callback to end. The extra event posted with zero time makes
        // it run now rather than at the next refresh, which could be a whole period away.
        storeLong(&self->lockRefreshActive, 0);
        QELNtpTime zero = QEL_NTP_TIME_ZERO;
        PERSISTENCEService *storage = self;
        if (PERSISTENCEServiceEventThread_postEvent(self->eventThread, &zero, &self->lockRefreshListener, &storage,
                                                   sizeof(storage), &kStopLabel)) {
            // Set by whichever callback runs first after the flag was cleared, the pending refresh
            // or the stop event. Waiting for it keeps a refresh from touching the lock row while
            // step 13 removes it.
            while (loadLong(&self->lockRefreshEnded) == 0) {
                QELOsapiThread_sleepMs(100);
            }
        } else {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "post database lock event");
        }
    }
    // 7: durable-subscription managers, before their event thread goes
    for (PERSISTENCEServiceParticipant *p = self->participantsHead; p != nullptr; p = p->next) {
        if (p->durSubManager != nullptr) PERSISTENCEServiceDurSubManager_disable(p->durSubManager);
        // so are the sample logs' events and the publication threads that read the logs
        for (PERSISTENCEServiceTopicSet *set = p->topicSets; set != nullptr; set = set->next) {
            for (DDS_Long i = 0; i < PERSISTENCEServiceTopicSet_topicCount(set); ++i) {
                PERSISTENCEServiceTopic_disableLog(PERSISTENCEServiceTopicSet_topicAt(set, i));
            }
        }
    }
    // 7b: synchronisation, before the participants its attachments live on. The service topics,
    // which call the manager's hooks, are disabled first.
    if (self->syncManager != nullptr) {
        // With a passive manager the participants are not disabled at this point; they go in step
        // 10.
        if (!self->syncManager->passive) {
            for (PERSISTENCEServiceParticipant *p = self->participantsHead; p != nullptr; p = p->next) {
                PERSISTENCEServiceParticipant_disable(p);
            }
        }
        if (!PERSISTENCESyncManager_stop(self->syncManager)) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "stop synchronization manager");
        }
        PERSISTENCESyncManager_delete(self->syncManager);
        self->syncManager = nullptr;
    }
    // 8: event thread
    if (self->eventThread != nullptr) {
        // Finalized after the managers and logs that use its events were disabled. The structure
        // is freed only if that succeeds, because a thread still running would go on using it.
        if (!PERSISTENCEServiceEventThread_finalize(self->eventThread)) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_DESTRUCTION_FAILURE_s, "event thread");
            // Restoring the state lets a later stop pass the check at the top and try again. The
            // discovery thread and synchronization manager pointers are null by then, so those
            // steps are skipped.
            storeLong(&self->state, previous);
            return DDS_BOOLEAN_FALSE;
        }
        QELOsapiHeap_freeStructure(self->eventThread);
        self->eventThread = nullptr;
    }
    // 10: service participants
    deleteParticipants(self);
    // 11: discovery WaitSet
    if (self->discoveryWaitSet != nullptr) {
        if (DDS_WaitSet_delete(self->discoveryWaitSet) != DDS_RETCODE_OK) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_DESTRUCTION_FAILURE_s, "discovery waitset");
            storeLong(&self->state, previous);
            return DDS_BOOLEAN_FALSE;
        }
        self->discoveryWaitSet = nullptr;
    }
    // 12: PID file, only the one this run created
    storeLong(&self->pidFileOwned, 0);
    // If start refused to run because of a leftover PID file, this flag is still 0 and the file
    // stays where it is for the operator to deal with.
    if (self->pidFilePath != nullptr && loadLong(&self->pidFileCreated)) {
        if (unlink(self->pidFilePath) != 0) {
            std::string text = std::string("Error deleting PID file '") + self->pidFilePath + "'";
            logError(text.c_str());
        }
        storeLong(&self->pidFileCreated, 0);
    }
    // 13: this service's lock row
    if (self->databaseManager != nullptr && !PERSISTENCEDatabaseManager_unlockDatabase(self->databaseManager)) {
        logError("Failed to unlock database");
    }
    QELLog_printToStdout("%s stopped\n", PERSISTENCE_SERVICE_PRODUCT_NAME);
    QELLog_flush();
    // Stored last, so onStatus answers STOPPING until the whole shutdown is done.
    storeLong(&self->state, PERSISTENCE_SERVICE_STATE_STOPPED);
    return DDS_BOOLEAN_TRUE;
}

// Runs as an event of the event thread and renews the lock row once per period. It finds the
// service through the listener's data, not through the storage passed when the event was posted.
DDS_Boolean PERSISTENCEService_onUpdateDatabaseLock(const QELEventListener *listener, QELNtpTime *newTime,
                                                    QELNtpTime *newSnooze, const QELNtpTime *now, const QELNtpTime *,
                                                    const QELNtpTime *, const void *, DDS_Long)
{
    auto *self = static_cast<PERSISTENCEService *>(listener->listenerData);
    if (loadLong(&self->lockRefreshActive) == 0) {
        // The answer that PERSISTENCEService_stop is polling for; no new time is set.
        storeLong(&self->lockRefreshEnded, 1);
        return DDS_BOOLEAN_FALSE;
    }
    if (!PERSISTENCEDatabaseManager_updateDatabaseLock(self->databaseManager)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "Refresh database lock");
        // No new time is set after a failed refresh, and lockRefreshEnded stays 0. A later stop
        // still gets its answer, because it posts an event of its own.
        return DDS_BOOLEAN_FALSE;
    }
    QELNtpTime next;
    // Counted from the actual time of this run, not from the planned one, so a delay moves the
    // later refreshes too: with a period of 10 s, a run at 103 s plans the next for 113 s.
    QELNtpTime_add(&next, now, &self->lockRefreshPeriod);
    *newTime = next;
    *newSnooze = QELNtpTime(QEL_NTP_TIME_ZERO);
    return DDS_BOOLEAN_TRUE;
}

// Body of the discovery thread: waits for the participants' reader conditions and dispatches them
// until the state leaves STARTED, the wait fails or a dispatch asks to end.
void *PERSISTENCEService_run(void *service)
{
    auto *self = static_cast<PERSISTENCEService *>(service);
    DDS_ConditionSeq active;
    DDS_ConditionSeq_initialize(&active);
    // One second limits both how late the loop notices a stop and how long a publication held back
    // by the builtin reader waits for the next poll.
    const DDS_Duration_t timeout = {1, 0};
    bool ended = false;
    while (loadLong(&self->state) == PERSISTENCE_SERVICE_STATE_STARTED) {
        DDS_ReturnCode_t rc = waitForConditions(self, &active, &timeout);
        if (rc == DDS_RETCODE_TIMEOUT) {
            // A publication whose type was still being resolved when it arrived is held back by
            // the builtin reader and released later without waking the WaitSet: look again.
            for (PERSISTENCEServiceParticipant *p = self->participantsHead; p != nullptr; p = p->next) {
                persistence_service::guarded("process discovered publications",
                                             [&] { processBuiltinSamples(self, p, p->publicationReader, true); });
            }
            continue;
        }
        if (rc != DDS_RETCODE_OK) {
            char text[96];
            std::snprintf(text, sizeof(text), "discovery waitset wait returned with error code %d", (int)rc);
            logError(text);
            break;
        }
        DDS_Long n = DDS_ConditionSeq_get_length(&active);
        for (DDS_Long i = 0; i < n; i++) {
            DDS_Condition *condition = DDS_ConditionSeq_get(&active, i);
            if (condition == nullptr) {
                char text[96];
                std::snprintf(text, sizeof(text), "condition from condition sequence at index %d", (int)i);
                PERSISTENCELog_error(kSubmodule, &QEL_LOG_GET_FAILURE_s, text);
                continue;
            }
            // Starts as true so that, if the guarded call ends before the assignment, the loop
            // carries on with the next condition.
            bool goOn = true;
            persistence_service::guarded("process discovery data", [&] { goOn = dispatchCondition(self, condition); });
            if (!goOn) {
                // The break below leaves only the inner loop; this flag carries the decision to
                // the outer one.
                ended = true;
                break;
            }
        }
        if (ended) break;
    }
    if (!DDS_ConditionSeq_finalize(&active)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "finalize condition sequence");
    }
    // An ordinary stop has already stored STOPPING, so finding STARTED here means the loop ended
    // by itself. This thread cannot call PERSISTENCEService_stop, which would wait for this very
    // thread to finish. It raises flags instead and leaves the state as STARTED, so a later stop
    // does the full shutdown.
    if (loadLong(&self->state) == PERSISTENCE_SERVICE_STATE_STARTED) {
        // A dead loop: the launcher ends the process, the probe stops answering and the
        // embedding program is told once.
        storeLong(&self->discoveryFailed, 1);
        storeLong(&PERSISTENCEMain_g_terminate, 1);
        if (self->healthCheckServer != nullptr &&
            PERSISTENCEHealthCheckServer_getState(self->healthCheckServer) != PERSISTENCE_HEALTH_CHECK_STATE_STOPPED &&
            !PERSISTENCEHealthCheckServer_stop(self->healthCheckServer)) {
            logError("failed to stop health check server");
        }
        PERSISTENCEService_notifyShutdown(self);
    }
    return nullptr;
}

void PERSISTENCEService_onStart(void *service, PERSISTENCERemoteConfigResult *response)
{
    auto *self = static_cast<PERSISTENCEService *>(service);
    if (loadLong(&self->state) == PERSISTENCE_SERVICE_STATE_STARTED) {
        fillResponse(response, 1, "Already started");
        return;
    }
    // Runs the whole start on the calling thread, so the response is filled once the outcome is
    // known.
    bool good = PERSISTENCEService_start(self);
    fillResponse(response, good ? 0 : 1, good ? "OK" : "ERROR");
}

void PERSISTENCEService_onStop(void *service, PERSISTENCERemoteConfigResult *response)
{
    auto *self = static_cast<PERSISTENCEService *>(service);
    // Every state but STARTED is refused with code 1, so a service that is still starting also
    // gets "Already stopped".
    if (loadLong(&self->state) != PERSISTENCE_SERVICE_STATE_STARTED) {
        fillResponse(response, 1, "Already stopped");
        return;
    }
    bool good = PERSISTENCEService_stop(self);
    fillResponse(response, good ? 0 : 1, good ? "OK" : "ERROR");
}

// The code is 0 in every case, because the query itself succeeds; the state is carried by the
// message. A value other than the three listed is reported as STOPPING.
void PERSISTENCEService_onStatus(void *service, PERSISTENCERemoteConfigResult *response)
{
    auto *self = static_cast<PERSISTENCEService *>(service);
    switch (loadLong(&self->state)) {
    case PERSISTENCE_SERVICE_STATE_STOPPED: fillResponse(response, 0, "STOPPED"); break;
    case PERSISTENCE_SERVICE_STATE_STARTED: fillResponse(response, 0, "STARTED"); break;
    case PERSISTENCE_SERVICE_STATE_STARTING: fillResponse(response, 0, "STARTING"); break;
    default: fillResponse(response, 0, "STOPPING"); break;
    }
}

}  // extern "C"
