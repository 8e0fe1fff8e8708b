/* Participants shared by name within one routing service.
 *
 * The administration server, the monitoring status publisher and the DDS connections ask for
 * their participant by name: the first request of a name creates it, later requests of the same
 * name share it (whatever domain id they give), and the participant is deleted when the last
 * holder releases it. A participant that the middleware already knows under the name but that
 * was created elsewhere is handed out without being recorded, and never deleted here. */
#ifndef VOZUVI_COMMON_PARTICIPANT_FACTORY_H
#define VOZUVI_COMMON_PARTICIPANT_FACTORY_H

#include "vesk/dds/domain.h"

VESK_EXTERN_C_BEGIN

typedef struct VOZUVIParticipantInfo {
    struct VOZUVIParticipantInfo *prev;
    struct VOZUVIParticipantInfo *next;
    char *name;
    DDS_DomainParticipant *participant;
    DDS_Long refCount;
} VOZUVIParticipantInfo;

typedef struct VOZUVIServiceParticipantFactory {
    DDS_DomainParticipantFactory *factory;
    VOZUVIParticipantInfo *head;
    VOZUVIParticipantInfo *tail;
    DDS_Long count;
} VOZUVIServiceParticipantFactory;

/* Sets the middleware factory and an empty list. */
DDS_Boolean VOZUVIServiceParticipantFactory_initialize(VOZUVIServiceParticipantFactory *self,
                                                       DDS_DomainParticipantFactory *factory);
/* Forgets the records (the participants are not deleted: their holders release them). */
void VOZUVIServiceParticipantFactory_finalize(VOZUVIServiceParticipantFactory *self);

DDS_DomainParticipant *VOZUVIServiceParticipantFactory_assertParticipant(VOZUVIServiceParticipantFactory *self,
                                                                         const char *name, DDS_DomainId_t domainId,
                                                                         const struct DDS_DomainParticipantQos *qos);
DDS_Boolean VOZUVIServiceParticipantFactory_deleteParticipant(VOZUVIServiceParticipantFactory *self,
                                                              const char *name);

VESK_EXTERN_C_END

#endif
