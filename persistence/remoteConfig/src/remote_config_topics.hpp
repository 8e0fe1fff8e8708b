// Topics of the persistence service's administration, shared by its server and its client.
#pragma once

#include "PersistenceServiceAdministrationSupport.h"

namespace persistence::remoteConfig {

// Registers the command request and response types on `participant` and creates their topics
// into `*request` and `*response`. On a failure it logs the step and returns false; what was
// created stays with the participant.
bool createAdministrationTopics(DDS_DomainParticipant *participant, DDS_Topic **request, DDS_Topic **response);

}  // namespace persistence::remoteConfig
