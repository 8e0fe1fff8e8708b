// Participants shared by name within one service.
#include "vozuvi/common/participant_factory.h"

#include <cstring>

#include "vesk/core/heap.h"
#include "vesk/core/string_util.h"
#include "vozuvi/common/log.h"

extern "C" {

namespace {

// Shares domain participants by name through a doubly linked list of reference-counted records.
// Asserting a name looks first in the list, then in the middleware's factory, and creates a
// participant only if both miss. Deleting a name drops one reference and destroys the participant
// when none is left. Participants found in the middleware's factory get no record, so they are
// handed out but not counted or destroyed here. No function here takes a lock, so callers must
// serialize their calls on one factory.
VOZUVIParticipantInfo *findRecord(VOZUVIServiceParticipantFactory *self, const char *name)
{
    for (VOZUVIParticipantInfo *info = self->head; info != nullptr; info = info->next) {
        if (std::strcmp(info->name, name) == 0) {
            return info;
        }
    }
    return nullptr;
}

// A null prev marks the head and a null next the tail, so removing the sole record sets both ends
// to null. The record itself is not freed; callers follow up with freeRecord.
void unlinkRecord(VOZUVIServiceParticipantFactory *self, VOZUVIParticipantInfo *info)
{
    if (info->prev != nullptr) {
        info->prev->next = info->next;
    } else {
        self->head = info->next;
    }
    if (info->next != nullptr) {
        info->next->prev = info->prev;
    } else {
        self->tail = info->prev;
    }
    info->prev = info->next = nullptr;
    --self->count;
}

void freeRecord(VOZUVIParticipantInfo *info)
{
    DDS_String_free(info->name);
    QELOsapiHeap_freeStructure(info);
}

// Fills in only the name. The caller links the record and sets the participant and the reference
// count.
VOZUVIParticipantInfo *VOZUVIParticipantInfo_new(const char *name)
{
    VOZUVIParticipantInfo *info = nullptr;
    if (!QELOsapiHeap_allocateStructure(&info, struct VOZUVIParticipantInfo)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "VOZUVIParticipantInfo");
        return nullptr;
    }
    info->name = DDS_String_dup(name);
    if (info->name == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "copy participant name");
        QELOsapiHeap_freeStructure(info);
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "VOZUVIParticipantInfo");
        return nullptr;
    }
    return info;
}

}  // namespace

DDS_Boolean VOZUVIServiceParticipantFactory_initialize(VOZUVIServiceParticipantFactory *self,
                                                       DDS_DomainParticipantFactory *factory)
{
    if (self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    // The factory may be null here; the first assertParticipant call then fetches the process-wide
    // instance.
    self->factory = factory;
    self->head = self->tail = nullptr;
    self->count = 0;
    return DDS_BOOLEAN_TRUE;
}

void VOZUVIServiceParticipantFactory_finalize(VOZUVIServiceParticipantFactory *self)
{
    if (self == nullptr) {
        return;
    }
    // Unlinking the head moves head to the next record, which is what ends the loop. Only records
    // and their names are freed here; destroying participants is left to deleteParticipant.
    while (self->head != nullptr) {
        VOZUVIParticipantInfo *info = self->head;
        unlinkRecord(self, info);
        freeRecord(info);
    }
    self->factory = nullptr;
}

// Each successful call that finds or creates a record adds one reference, to be matched by one
// deleteParticipant call. For example, asserting one name twice gives the same participant with a
// count of 2, and only the second delete destroys it. The QoS is used only when a participant is
// created.
DDS_DomainParticipant *VOZUVIServiceParticipantFactory_assertParticipant(VOZUVIServiceParticipantFactory *self,
                                                                         const char *name, DDS_DomainId_t domainId,
                                                                         const struct DDS_DomainParticipantQos *qos)
{
    if (self == nullptr || name == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "name");
        return nullptr;
    }
    if (self->factory == nullptr) {
        self->factory = DDS_DomainParticipantFactory_get_instance();
        if (self->factory == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "DomainParticipantFactory");
            return nullptr;
        }
    }
    VOZUVIParticipantInfo *info = findRecord(self, name);
    if (info != nullptr) {
        // Shared by name: the domain id is not compared (the administration reuses the monitoring
        // participant this way), but a different one is worth a warning.
        DDS_DomainId_t recorded = DDS_DomainParticipant_get_domain_id(info->participant);
        if (recorded != domainId) {
            VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &VOZUVI_LOG_PARTICIPANT_DOMAIN_MISMATCH_sdd, name, (int)recorded,
                           (int)domainId);
        }
        ++info->refCount;
        return info->participant;
    }
    // A participant made outside this list is returned without a record, so a later
    // deleteParticipant for its name finds nothing and leaves it alone.
    DDS_DomainParticipant *existing = DDS_DomainParticipantFactory_lookup_participant_by_name(self->factory, name);
    if (existing != nullptr) {
        return existing;
    }
    info = VOZUVIParticipantInfo_new(name);
    if (info == nullptr) {
        return nullptr;
    }
    // The record is appended before the participant exists, so the failure path below has to
    // unlink it as well as free it.
    info->prev = self->tail;
    if (self->tail != nullptr) {
        self->tail->next = info;
    } else {
        self->head = info;
    }
    self->tail = info;
    ++self->count;
    info->participant = DDS_DomainParticipantFactory_create_participant(self->factory, domainId, qos, nullptr, 0);
    if (info->participant == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "DomainParticipant");
        unlinkRecord(self, info);
        freeRecord(info);
        return nullptr;
    }
    info->refCount = 1;
    return info->participant;
}

DDS_Boolean VOZUVIServiceParticipantFactory_deleteParticipant(VOZUVIServiceParticipantFactory *self,
                                                              const char *name)
{
    if (self == nullptr || name == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "name");
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIParticipantInfo *info = findRecord(self, name);
    // An unknown name counts as success, which covers participants that came from the middleware
    // lookup.
    if (info == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    // The count can already be 0 if an earlier call failed in one of the deletions below, as the
    // record then stays in the list. The test keeps it from going negative and lets this call
    // retry the deletion.
    if (info->refCount > 0) {
        --info->refCount;
    }
    if (info->refCount > 0) {
        return DDS_BOOLEAN_TRUE;
    }
    // DDS refuses to delete a participant that still contains entities, so these go first.
    if (DDS_DomainParticipant_delete_contained_entities(info->participant) != DDS_RETCODE_OK) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_DESTRUCTION_FAILURE_s, "participant contained entities");
        return DDS_BOOLEAN_FALSE;
    }
    if (DDS_DomainParticipantFactory_delete_participant(self->factory, info->participant) != DDS_RETCODE_OK) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_DESTRUCTION_FAILURE_s, "DomainParticipant");
        return DDS_BOOLEAN_FALSE;
    }
    // The record is dropped only after both deletions succeed, so a failure keeps the participant
    // reachable by name.
    unlinkRecord(self, info);
    freeRecord(info);
    return DDS_BOOLEAN_TRUE;
}

}  // extern "C"
