// Functions shared by the service object's sources.
#pragma once

#include "persistence/service/service.h"

extern "C" {

// Creates (domainId >= 0) the administration configuration and starts the remote administration
// when it is configured. False (logged) on failure.
DDS_Boolean PERSISTENCEService_startRemoteConfigurationServer(PERSISTENCEService *self, DDS_Long domainId);

// Clears the PID-file-owned flag and, when it was set, runs the shutdown callback once.
void PERSISTENCEService_notifyShutdown(PERSISTENCEService *self);

}  // extern "C"

// The handle of the embedding interface: the service it created.
struct QEL_PersistenceService {
    PERSISTENCEService *service;
};
