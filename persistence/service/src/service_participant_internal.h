// Functions of the service participant shared by its sources.
#pragma once

#include "persistence/service/service.h"

extern "C" {

// The run-time tables of a service participant: its DomainParticipants and registered types.
void *PERSISTENCEServiceParticipant_newRuntime(void);
void PERSISTENCEServiceParticipant_deleteRuntime(void *runtime);
void PERSISTENCEServiceParticipant_addParticipant(PERSISTENCEServiceParticipant *self,
                                                  DDS_DomainParticipant *participant);

// A new disabled DomainParticipant with the service's QoS values; null (logged) on failure.
DDS_DomainParticipant *PERSISTENCEServiceParticipant_createDomainParticipant(PERSISTENCEServiceParticipant *self);
// Enables it and makes it ignore itself and every other DomainParticipant of the service
// participant. False (logged) on failure.
DDS_Boolean PERSISTENCEServiceParticipant_enableDomainParticipant(PERSISTENCEServiceParticipant *self,
                                                                  DDS_DomainParticipant *participant);

// A 16-byte virtual GUID: the MD5 of host id, process id, the current time and a process-wide
// counter.
void PERSISTENCEServiceParticipant_generateVirtualGuid(DDS_GUID_t *guid);

}  // extern "C"
