// The function interface of an embedding application.
#include "persistence/service/embedding.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <cstring>
#include <string>

#include "persistence/cfgManager/cfg_file_manager.h"
#include "persistence/cfgManager/cfg_file_topic_set.h"
#include "persistence/common/log.h"
#include "persistence/service/globals.h"
#include "persistence/service/service_topic_set.h"
#include "vesk/core/heap.h"
#include "vesk/core/log_templates.h"
#include "service_internal.h"

// The property record is a plain C record whose layout embedding programs compile against.
static_assert(std::is_standard_layout_v<QEL_PersistenceServiceProperty> &&
              std::is_trivially_copyable_v<QEL_PersistenceServiceProperty>);
// The fixed widths underpin the offsets below: each DDS_Boolean takes one byte and each DDS_Long
// or DDS_UnsignedLong takes four.
static_assert(sizeof(DDS_Boolean) == 1 && sizeof(DDS_Long) == 4 && sizeof(DDS_UnsignedLong) == 4);
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
// These offsets apply only where pointers are 64 bits wide. Two 8-byte pointers come first, so the
// count starts at 16.
static_assert(offsetof(QEL_PersistenceServiceProperty, cfg_strings_count) == 16);
// The 4-byte count ends at 20, and the next pointer must be 8-byte aligned, which leaves four
// bytes of padding before 24.
static_assert(offsetof(QEL_PersistenceServiceProperty, cfg_name) == 24);
static_assert(offsetof(QEL_PersistenceServiceProperty, identify_execution) == 40);
// The one-byte flag at 40 is padded up to the next multiple of four. Widening the flag to four
// bytes would keep this offset but still change what embedding programs read.
static_assert(offsetof(QEL_PersistenceServiceProperty, domain_id) == 44);
static_assert(offsetof(QEL_PersistenceServiceProperty, enable_remote_administration) == 48);
static_assert(offsetof(QEL_PersistenceServiceProperty, thread_stack_size) == 56);
static_assert(offsetof(QEL_PersistenceServiceProperty, info_dir) == 64);
static_assert(offsetof(QEL_PersistenceServiceProperty, restore) == 72);
// Three 4-byte fields starting at 72 fill the space up to 84. A field added or removed between
// them moves everything after it.
static_assert(offsetof(QEL_PersistenceServiceProperty, enable_database_locking) == 84);
static_assert(offsetof(QEL_PersistenceServiceProperty, manage_participant_factory) == 85);
// The last flag ends at 86, and pointer alignment rounds the size up to 88. A new one-byte field
// could therefore fit into the tail without changing this size, so this check alone does not catch
// every layout change.
static_assert(sizeof(QEL_PersistenceServiceProperty) == 88);
#endif

namespace {

constexpr DDS_UnsignedLong kSubmodule = PERSISTENCE_SUBMODULE_MASK_SERVICE;

// The same four numbers appear inside the build string below, and nothing ties the two together,
// so both must be changed at the same time.
const QEL_PersistenceServiceLibraryVersion kLibraryVersion = {7, 7, 0, 0};
constexpr const char *kBuildVersion = "PERSISTENCESERVICE_BUILD_7.7.0.0_20260407T000000Z_QEL_REL";

// Decides whether the QoS calls use the running entities or the configuration. Only the exact
// STARTED state counts; in any other state the calls work on the configuration alone. No lock is
// taken, so the answer describes the moment of the call.
bool isStarted(const PERSISTENCEService *service)
{
    return service->state == PERSISTENCE_SERVICE_STATE_STARTED;
}

// Walks the service's linked list and returns the first participant whose configuration element
// has exactly this name, compared case-sensitively. A null name matches nothing, and the caller
// logs the miss because only it knows whether a get or a set failed.
PERSISTENCEServiceParticipant *findServiceParticipant(PERSISTENCEService *service, const char *name)
{
    for (PERSISTENCEServiceParticipant *p = service->participantsHead; p != nullptr; p = p->next) {
        // A participant without a configuration element has no name to compare, so it is passed
        // over rather than dereferenced.
        const char *own = p->cfg != nullptr ? DDS_XMLObject_get_name(&p->cfg->base) : nullptr;
        if (own != nullptr && name != nullptr && std::strcmp(own, name) == 0) return p;
    }
    return nullptr;
}

// Looks the participant up in the loaded configuration, not in the running service. A missing
// manager, a missing application and a null name all give the same null as an unknown name, so
// callers need a single test.
PERSISTENCECfgFileParticipant *findParticipantCfg(PERSISTENCEService *service, const char *name)
{
    if (service->cfgFileManager == nullptr || service->cfgFileManager->application == nullptr || name == nullptr) {
        return nullptr;
    }
    return PERSISTENCECfgFileApplication_getCfgFileParticipantByName(service->cfgFileManager->application, name);
}

// The configuration mutex, released on every path.
class CfgLock {
public:
    // Callers must test good() before touching what the mutex guards, because a failed constructor
    // still yields an object. The failure is logged here, so callers add only their own context.
    explicit CfgLock(PERSISTENCEService *service) : manager_(service->cfgFileManager)
    {
        // The manager reports through taken_ whether there is something to release, which is kept
        // apart from the success result.
        good_ = PERSISTENCECfgFileManager_enterMutex(manager_, &taken_) != 0;
        if (!good_) PERSISTENCELog_error(kSubmodule, &QEL_LOG_FAILED_TO_LOCK_TEMPLATE, "cfgFileManager mutex");
    }
    ~CfgLock()
    {
        // Release depends on taken_ and not on good_, so a lock that was never taken is not given
        // back. A destructor cannot return a result, hence a failure is only logged.
        if (taken_ && !PERSISTENCECfgFileManager_exitMutex(manager_, &taken_)) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_FAILED_TO_UNLOCK_TEMPLATE, "cfgFileManager mutex");
        }
    }
    // A copy would carry the same taken_ flag and release the mutex a second time.
    CfgLock(const CfgLock &) = delete;
    CfgLock &operator=(const CfgLock &) = delete;
    bool good() const { return good_; }

private:
    PERSISTENCECfgFileManager *manager_;
    DDS_Boolean taken_ = DDS_BOOLEAN_FALSE;
    bool good_ = false;
};

// Logs a text together with the name it refers to, and returns false so that a caller can fail and
// log in one return statement. A null name is printed as "(null)" instead of being handed to the
// log as a null string.
bool failName(const QELLogMessageTemplate *tmpl, const char *what, const char *name)
{
    PERSISTENCELog_error(kSubmodule, tmpl, what, name != nullptr ? name : "(null)");
    return false;
}

// The live publisher and subscriber of a running persistence group are created with the group's
// topic set; a service whose participants have no topic sets yet reports the group as having none.
template <typename Qos>
struct GroupQos;

// Gathers what differs between publisher and subscriber QoS, so that getGroupQos and setGroupQos
// are written once. A specialization must offer the same names as its sibling, since the templates
// use them without knowing the type.
template <>
struct GroupQos<DDS_PublisherQos> {
    static constexpr const char *kName = "PublisherQos";
    // The texts ending in "name=" are completed by failName with the group name, so nothing may
    // follow the equals sign.
    static constexpr const char *kEmpty = "empty publisher for <persistence_group> with name=";
    static constexpr const char *kForGroup = "PublisherQos for <persistence_group> with name=";
    static constexpr const char *kCached = "cached PublisherQos for <persistence_group> with name=";
    static DDS_Boolean get(PERSISTENCECfgFileTopicSet *set, DDS_PublisherQos *qos)
    {
        return PERSISTENCECfgFileTopicSet_getPublisherQos(set, qos);
    }
    // Returns the cached QoS and, through `valid`, the flag that says whether it holds a value.
    // The two belong together: the caller raises the flag only after filling the QoS, with the
    // configuration mutex held.
    static DDS_PublisherQos *cache(PERSISTENCECfgFileTopicSet *set, DDS_Long **valid)
    {
        *valid = &set->cached_publisher_qos_valid;
        return &set->cached_publisher_qos;
    }
    static DDS_ReturnCode_t copy(DDS_PublisherQos *dst, const DDS_PublisherQos *src) { return DDS_PublisherQos_copy(dst, src); }
    // The live getter has more than two outcomes, because a group with an empty publisher is
    // reported differently from a read that failed.
    static PERSISTENCELiveQosResult getLive(PERSISTENCEServiceTopicSet *set, DDS_PublisherQos *qos)
    {
        return PERSISTENCEServiceTopicSet_getPublisherQos(set, qos);
    }
    static DDS_Boolean setLive(PERSISTENCEServiceTopicSet *set, const DDS_PublisherQos *qos)
    {
        return PERSISTENCEServiceTopicSet_setPublisherQos(set, qos);
    }
};

// The subscriber counterpart has the same shape; a member added to one specialization and used in
// the templates has to be added here as well.
template <>
struct GroupQos<DDS_SubscriberQos> {
    static constexpr const char *kName = "SubscriberQos";
    static constexpr const char *kEmpty = "empty subscriber for <persistence_group> with name=";
    static constexpr const char *kForGroup = "SubscriberQos for <persistence_group> with name=";
    static constexpr const char *kCached = "cached SubscriberQos for <persistence_group> with name=";
    static DDS_Boolean get(PERSISTENCECfgFileTopicSet *set, DDS_SubscriberQos *qos)
    {
        return PERSISTENCECfgFileTopicSet_getSubscriberQos(set, qos);
    }
    // As for the publisher, the storage and its validity flag are handed out as a pair.
    static DDS_SubscriberQos *cache(PERSISTENCECfgFileTopicSet *set, DDS_Long **valid)
    {
        *valid = &set->cached_subscriber_qos_valid;
        return &set->cached_subscriber_qos;
    }
    static DDS_ReturnCode_t copy(DDS_SubscriberQos *dst, const DDS_SubscriberQos *src)
    {
        return DDS_SubscriberQos_copy(dst, src);
    }
    static PERSISTENCELiveQosResult getLive(PERSISTENCEServiceTopicSet *set, DDS_SubscriberQos *qos)
    {
        return PERSISTENCEServiceTopicSet_getSubscriberQos(set, qos);
    }
    static DDS_Boolean setLive(PERSISTENCEServiceTopicSet *set, const DDS_SubscriberQos *qos)
    {
        return PERSISTENCEServiceTopicSet_setSubscriberQos(set, qos);
    }
};

// The group configuration of a participant element, or null (logged with the missing name).
PERSISTENCECfgFileTopicSet *findGroupCfg(PERSISTENCEService *service, const char *participantName,
                                         const char *groupName, const QELLogMessageTemplate *tmpl)
{
    // The participant is resolved first because group names are looked up within one participant.
    // Each step logs its own missing name, so the message tells which of the two was wrong.
    PERSISTENCECfgFileParticipant *participant = findParticipantCfg(service, participantName);
    if (participant == nullptr) {
        failName(tmpl, "<participant> with name=", participantName);
        return nullptr;
    }
    // A null group name skips the lookup and is reported like an unknown one.
    PERSISTENCECfgFileTopicSet *set =
        groupName != nullptr ? PERSISTENCECfgFileParticipant_getTopicSetByName(participant, groupName) : nullptr;
    if (set == nullptr) failName(tmpl, "<persistence_group> with name=", groupName);
    return set;
}

// While the service runs: the running persistence group of the participant element, or null
// (logged with the missing name).
PERSISTENCEServiceTopicSet *findLiveGroup(PERSISTENCEService *service, const char *participantName,
                                          const char *groupName, const QELLogMessageTemplate *tmpl)
{
    // The running participant is checked before the configuration, so a participant that is
    // configured but not present in the running service fails here.
    PERSISTENCEServiceParticipant *participant = findServiceParticipant(service, participantName);
    if (participant == nullptr) {
        failName(tmpl, "<participant> with name=", participantName);
        return nullptr;
    }
    // The group name is turned into its configuration element first; findGroupCfg has already
    // logged when this gives null.
    PERSISTENCECfgFileTopicSet *cfg = findGroupCfg(service, participantName, groupName, tmpl);
    if (cfg == nullptr) return nullptr;
    for (PERSISTENCEServiceTopicSet *set = participant->topicSets; set != nullptr; set = set->next) {
        // Running groups are matched by the identity of their configuration element, not by name,
        // so each must keep pointing at the element it was created from.
        if (set->cfg == cfg) return set;
    }
    // The group is configured, yet this participant has no running topic set for it, for example
    // because its list is still empty.
    failName(tmpl, "<persistence_group> with name=", groupName);
    return nullptr;
}

// Reads a group's QoS from the live entity while the service is started, and otherwise from the
// configuration. A live failure does not fall back to the configuration, which could report values
// the running group does not use. The type of `qos` selects the publisher or subscriber traits.
template <typename Qos>
bool getGroupQos(QEL_PersistenceService *self, Qos *qos, const char *participantName, const char *groupName)
{
    using G = GroupQos<Qos>;
    PERSISTENCEService *service = self->service;
    if (isStarted(service)) {
        PERSISTENCEServiceTopicSet *set = findLiveGroup(service, participantName, groupName, &QEL_LOG_GET_FAILURE_ss);
        if (set == nullptr) return false;
        switch (G::getLive(set, qos)) {
        case PERSISTENCE_LIVE_QOS_OK: return true;
        // A group with an empty publisher or subscriber is a failure for the caller too, but gets
        // its own text so the log distinguishes it from a read error.
        case PERSISTENCE_LIVE_QOS_EMPTY: return failName(&QEL_LOG_GET_FAILURE_ss, G::kEmpty, groupName);
        default: return failName(&QEL_LOG_GET_FAILURE_ss, G::kForGroup, groupName);
        }
    }
    PERSISTENCECfgFileTopicSet *set = findGroupCfg(service, participantName, groupName, &QEL_LOG_GET_FAILURE_ss);
    if (set == nullptr) return false;
    if (!G::get(set, qos)) {
        // Two messages are logged: the first names the kind of QoS, the second the group it was
        // wanted for.
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_GET_FAILURE_s, G::kName);
        return failName(&QEL_LOG_GET_FAILURE_ss, G::kForGroup, groupName);
    }
    return true;
}

// Stores a group's QoS. A started service gets it on the live entity first and in the
// configuration cache afterwards; a service that is not started gets only the cache. A live entity
// that refuses the value therefore leaves the cache untouched.
template <typename Qos>
bool setGroupQos(QEL_PersistenceService *self, const char *participantName, const char *groupName, const Qos *qos)
{
    using G = GroupQos<Qos>;
    PERSISTENCEService *service = self->service;
    // A null QoS is rejected before any lookup, so neither the live entity nor the cache is
    // affected.
    if (qos == nullptr) return failName(&QEL_LOG_SET_FAILURE_ss, G::kForGroup, groupName);
    if (isStarted(service)) {
        PERSISTENCEServiceTopicSet *set = findLiveGroup(service, participantName, groupName, &QEL_LOG_SET_FAILURE_ss);
        if (set == nullptr) return false;
        if (!G::setLive(set, qos)) return failName(&QEL_LOG_SET_FAILURE_ss, G::kForGroup, groupName);
    }
    // Needed on both paths: the live lookup yields the running topic set, while the cache lives in
    // the configuration element.
    PERSISTENCECfgFileTopicSet *set = findGroupCfg(service, participantName, groupName, &QEL_LOG_SET_FAILURE_ss);
    if (set == nullptr) return false;
    // Held until the function returns, so the copy and the raising of the flag form one step for
    // others that take this mutex.
    CfgLock lock(service);
    if (!lock.good()) return failName(&QEL_LOG_SET_FAILURE_ss, G::kCached, groupName);
    DDS_Long *valid = nullptr;
    Qos *cached = G::cache(set, &valid);
    // The flag is raised only after a complete copy, so a failed first copy does not make an
    // unfilled cache look usable.
    if (G::copy(cached, qos) != DDS_RETCODE_OK) return failName(&QEL_LOG_SET_FAILURE_ss, G::kCached, groupName);
    *valid = 1;
    return true;
}

// The QoS of the live participant of a running service participant, under the configuration mutex.
bool getLiveParticipantQos(PERSISTENCEService *service, DDS_DomainParticipantQos *qos, const char *name)
{
    // The search runs before the mutex is taken; the mutex covers only the access to the
    // participant entity below.
    PERSISTENCEServiceParticipant *participant = findServiceParticipant(service, name);
    if (participant == nullptr) return failName(&QEL_LOG_GET_FAILURE_ss, "<participant> with name=", name);
    bool good = false;
    {
        // The inner scope releases the mutex before the closing message is logged.
        CfgLock lock(service);
        // This branch is empty on purpose of order: CfgLock has already logged the failure, and
        // `good` stays false.
        if (!lock.good()) {
        } else if (participant->participant == nullptr) {
            failName(&QEL_LOG_ANY_FAILURE_ss, "null participant for name=", name);
        } else if (DDS_DomainParticipant_get_qos(participant->participant, qos) != DDS_RETCODE_OK) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_GET_FAILURE_s, "DomainParticipantQos");
        } else {
            good = true;
        }
    }
    // The cause was logged above; this adds which participant the request was for.
    if (!good) failName(&QEL_LOG_GET_FAILURE_ss, "DomainParticipantQos for <participant> with name=", name);
    return good;
}

// Applies `qos` with the service's own values to the running participant.
bool setLiveParticipantQos(PERSISTENCEService *service, const char *name, const DDS_DomainParticipantQos *qos)
{
    PERSISTENCEServiceParticipant *participant = findServiceParticipant(service, name);
    if (participant == nullptr) return failName(&QEL_LOG_SET_FAILURE_ss, "<participant> with name=", name);
    bool good = false;
    // Holds what the live participant uses now, which setSpecialQosValues receives next to the
    // requested values.
    DDS_DomainParticipantQos current = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DomainParticipantQos_initialize(&current);
    // The request is copied because the service's own values are written into it, while the
    // caller's QoS is const. Both locals start from the initializer, so they can be finalized even
    // when an earlier step fails.
    DDS_DomainParticipantQos adjusted = DDS_DomainParticipantQos_INITIALIZER;
    {
        CfgLock lock(service);
        if (!lock.good()) {
        } else if (participant->participant == nullptr) {
            // The element exists but its DDS entity does not, so there is nothing to apply the QoS
            // to.
            failName(&QEL_LOG_ANY_FAILURE_ss, "null participant for name=", name);
        } else if (DDS_DomainParticipant_get_qos(participant->participant, &current) != DDS_RETCODE_OK) {
            // The order of the chain matters: the current QoS must be read before the service's
            // values can be set, and both must succeed before the participant is changed.
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_GET_FAILURE_s, "DomainParticipantQos");
        } else if (DDS_DomainParticipantQos_copy(&adjusted, qos) != DDS_RETCODE_OK ||
                   !PERSISTENCEServiceParticipant_setSpecialQosValues(participant, &adjusted, &current)) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_SET_FAILURE_s, "service specific DDS_DomainParticipantQos values");
        } else if (DDS_DomainParticipant_set_qos(participant->participant, &adjusted) != DDS_RETCODE_OK) {
            failName(&QEL_LOG_SET_FAILURE_ss, "DomainParticipantQos for name=", name);
        } else {
            good = true;
        }
    }
    // Reached on success and on every failure inside the block, so what the two QoS copies own is
    // released each time.
    DDS_DomainParticipantQos_finalize(&adjusted);
    DDS_DomainParticipantQos_finalize(&current);
    if (!good) failName(&QEL_LOG_SET_FAILURE_ss, "DomainParticipantQos for <participant> with name=", name);
    return good;
}

}  // namespace

extern "C" {

// The values are positional, so a field added to the record needs its value at the same place
// here. Counting along, the first -1 is domain_id, the second thread_stack_size and the third
// restore; the final TRUE is manage_participant_factory.
const QEL_PersistenceServiceProperty QEL_PersistenceServiceProperty_INITIALIZER = {
    nullptr, nullptr, 0, nullptr, nullptr, DDS_BOOLEAN_FALSE, -1, DDS_BOOLEAN_FALSE, 0, -1, nullptr, -1, 3, 3,
    DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE};

const DDS_Long QEL_PERSISTENCE_SERVICE_LOG_VERBOSITY_SILENT = 0;
// Read as bits, the levels nest: 3 is 1+2, 7 adds 4, and 31 adds 8 and 16, so a higher level
// contains all bits of the lower ones.
const DDS_Long QEL_PERSISTENCE_SERVICE_LOG_VERBOSITY_EXCEPTIONS = 3;
const DDS_Long QEL_PERSISTENCE_SERVICE_LOG_VERBOSITY_WARNINGS = 7;
const DDS_Long QEL_PERSISTENCE_SERVICE_LOG_VERBOSITY_INFO = 31;
const DDS_Long QEL_PERSISTENCE_SERVICE_LOG_VERBOSITY_IGNORE = -1;

// Allocates the small handle, then the service behind it. The caller gets either a complete handle
// or null, and gives it back through QEL_PersistenceService_delete. The service is not started
// here.
QEL_PersistenceService *QEL_PersistenceService_new(const QEL_PersistenceServiceProperty *property)
{
    if (property == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "bad parameter property");
        return nullptr;
    }
    QEL_PersistenceService *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, QEL_PersistenceService)) {
        PERSISTENCELog_error(kSubmodule, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d, (int)sizeof(QEL_PersistenceService));
        return nullptr;
    }
    // The factory choice is passed on its own in addition to the property record that contains it.
    self->service = PERSISTENCEService_new(-1, nullptr, property, nullptr, property->manage_participant_factory);
    if (self->service == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s, "Persistence Service");
        // No caller has seen the handle yet, so it must be released here or it would be lost.
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return self;
}

// Finalizes the service and releases the handle. The handle is gone whatever the result, so after
// a false return the call cannot be repeated with the same pointer.
DDS_Boolean QEL_PersistenceService_delete(QEL_PersistenceService *self)
{
    if (self == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "bad parameter self");
        return DDS_BOOLEAN_FALSE;
    }
    PERSISTENCEService *service = self->service;
    // The factory decision is read from the service itself, so the caller need not keep the
    // property record until deletion.
    bool good = PERSISTENCEService_finalize(service, service->manageParticipantFactory ? DDS_BOOLEAN_TRUE
                                                                                       : DDS_BOOLEAN_FALSE);
    // The service record is released only after a successful finalize; after a failure, parts of
    // it may still be in use.
    if (good) QELOsapiHeap_freeStructure(service);
    QELOsapiHeap_freeStructure(self);
    return good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Checks the handle and passes the request to the service, adding one log entry on failure. Once
// the service's state is STARTED, the QoS calls below switch from the configuration to the live
// entities.
DDS_Boolean QEL_PersistenceService_start(QEL_PersistenceService *self)
{
    if (self == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "bad parameter self");
        return DDS_BOOLEAN_FALSE;
    }
    if (!PERSISTENCEService_start(self->service)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "start Persistence Service");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// The counterpart of start, with the same null check and reporting. The handle stays valid
// afterwards and still has to be deleted.
DDS_Boolean QEL_PersistenceService_stop(QEL_PersistenceService *self)
{
    if (self == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "bad parameter self");
        return DDS_BOOLEAN_FALSE;
    }
    if (!PERSISTENCEService_stop(self->service)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "stop Persistence Service");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Unlike start and stop, this does not test the handle, which must not be null; the same holds for
// the QoS functions below.
DDS_Boolean QEL_PersistenceService_is_started(QEL_PersistenceService *self)
{
    return isStarted(self->service) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// The string has static storage: callers may keep the pointer and must not free it.
const char *QEL_PersistenceService_get_build_version_string(void)
{
    return kBuildVersion;
}

// Points at a constant of the library, so there is nothing to release and the value stays the same
// between calls.
const QEL_PersistenceServiceLibraryVersion *QEL_PersistenceService_get_library_version(void)
{
    return &kLibraryVersion;
}

// Asking for the mutex creates it when it does not exist yet. Repeated calls find the existing one
// and succeed again; false means it could not be created or the process-wide lock failed.
DDS_Boolean QEL_PersistenceService_initialize_globals(void)
{
    return PERSISTENCE_getGlobalMutex() != nullptr ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Call this only when no other thread still uses the library's mutex, since it is deleted. A later
// lock creates a new one.
void QEL_PersistenceService_finalize_globals(void)
{
    PERSISTENCE_finalizeGlobals();
}

// Follows the same split as the group getters: the live participant while started, the
// configuration otherwise, with no fallback between them. The result goes into the caller's `qos`.
DDS_Boolean QEL_PersistenceService_get_participant_qos(QEL_PersistenceService *self, DDS_DomainParticipantQos *qos,
                                                       const char *participantName)
{
    PERSISTENCEService *service = self->service;
    if (isStarted(service)) return getLiveParticipantQos(service, qos, participantName) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    PERSISTENCECfgFileParticipant *cfg = findParticipantCfg(service, participantName);
    if (cfg == nullptr) return failName(&QEL_LOG_GET_FAILURE_ss, "<participant> with name=", participantName);
    if (!PERSISTENCECfgFileParticipant_getQos(cfg, qos)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_GET_FAILURE_s, "DomainParticipantQos");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Applies a participant QoS in three steps: copy the request, change the running participant if
// the service is started, then store the copy in the configuration cache. The cache is reached
// only when the live change succeeded, so a rejected QoS is not remembered.
DDS_Boolean PERSISTENCEService_setParticipantQos(PERSISTENCEService *self, const char *participantName,
                                                 const DDS_DomainParticipantQos *qos)
{
    // Starting from the initializer lets the finalize below run even when `qos` is null and
    // nothing was copied.
    DDS_DomainParticipantQos local = DDS_DomainParticipantQos_INITIALIZER;
    if (qos == nullptr || DDS_DomainParticipantQos_copy(&local, qos) != DDS_RETCODE_OK) {
        DDS_DomainParticipantQos_finalize(&local);
        return failName(&QEL_LOG_SET_FAILURE_ss, "DomainParticipantQos for <participant> with name=", participantName);
    }
    // For a service that is not started the live step counts as done, because the right-hand side
    // is not evaluated.
    bool good = !isStarted(self) || setLiveParticipantQos(self, participantName, &local);
    if (good) {
        PERSISTENCECfgFileParticipant *cfg = findParticipantCfg(self, participantName);
        if (cfg == nullptr) {
            good = failName(&QEL_LOG_SET_FAILURE_ss, "<participant> with name=", participantName);
        } else {
            // The live step takes and releases this mutex itself, so it is taken here only after
            // that step has returned, not nested.
            CfgLock lock(self);
            // The requested values are cached, without the service's own adjustments, which
            // setLiveParticipantQos makes in a separate copy.
            good = lock.good() && DDS_DomainParticipantQos_copy(&cfg->cached_qos, &local) == DDS_RETCODE_OK;
            if (good) {
                cfg->cached_qos_valid = 1;
            } else {
                failName(&QEL_LOG_SET_FAILURE_ss, "cached DDS_DomainParticipantQos for <participant> with name=",
                         participantName);
            }
        }
    }
    // A failure to release the local copy makes the call return false even though the QoS may
    // already be applied and cached.
    if (DDS_DomainParticipantQos_finalize(&local) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "finalize DomainParticipantQos");
        good = false;
    }
    return good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean QEL_PersistenceService_set_participant_qos(QEL_PersistenceService *self, const char *participantName,
                                                       const DDS_DomainParticipantQos *qos)
{
    return PERSISTENCEService_setParticipantQos(self->service, participantName, qos);
}

// The publisher type of `qos` selects the template instance. Note the argument order: the getters
// take the QoS before the names, the setters after them.
DDS_Boolean QEL_PersistenceService_get_publisher_qos(QEL_PersistenceService *self, DDS_PublisherQos *qos,
                                                     const char *participantName, const char *groupName)
{
    return getGroupQos(self, qos, participantName, groupName) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Returns true only when the cache has been updated, and while the service is started also the
// live publisher.
DDS_Boolean QEL_PersistenceService_set_publisher_qos(QEL_PersistenceService *self, const char *participantName,
                                                     const char *groupName, const DDS_PublisherQos *qos)
{
    return setGroupQos(self, participantName, groupName, qos) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean QEL_PersistenceService_get_subscriber_qos(QEL_PersistenceService *self, DDS_SubscriberQos *qos,
                                                      const char *participantName, const char *groupName)
{
    return getGroupQos(self, qos, participantName, groupName) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Runs the same template as the publisher setter, so live first and cache second holds here as
// well.
DDS_Boolean QEL_PersistenceService_set_subscriber_qos(QEL_PersistenceService *self, const char *participantName,
                                                      const char *groupName, const DDS_SubscriberQos *qos)
{
    return setGroupQos(self, participantName, groupName, qos) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

}  // extern "C"
