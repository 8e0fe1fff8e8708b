/* Naming of the persistence service's own DomainParticipants. */
#ifndef PERSISTENCE_CFGMANAGER_UTILS_H
#define PERSISTENCE_CFGMANAGER_UTILS_H

#include "vesk/xml/qos.h"

VESK_EXTERN_C_BEGIN

/* Asserts the property "qel.service.version" = the middleware's product version ("7.7.0.0"),
 * propagated to remote participants. False (logged) on failure. */
DDS_Boolean PERSISTENCEUtils_setServiceVersion(struct DDS_DomainParticipantQos *participantQos);

/* Sets the participant name to "QEL Persistence Service: <serviceName>: <role>". False (logged),
 * with the QoS unchanged, when the name cannot be made or stored (a name longer than an entity
 * name may be). */
DDS_Boolean PERSISTENCEUtils_setParticipantName(struct DDS_DomainParticipantQos *participantQos,
                                                const char *serviceName, const char *role);

VESK_EXTERN_C_END

#endif
