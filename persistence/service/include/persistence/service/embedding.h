/* The function interface of an application that embeds the persistence service.
 *
 * A QEL_PersistenceService handle is made from a QEL_PersistenceServiceProperty record (start
 * from QEL_PersistenceServiceProperty_INITIALIZER and set at least cfg_name), then started,
 * stopped and deleted. The QoS getters and setters address a `participant` element by name and a
 * `persistence_group` element by name: before start they read and write the configuration (a
 * set value is used by the next start), while the service runs they read and write the live
 * DDS entities and keep the value for the next start as well. Booleans are true on success;
 * every failure is logged. */
#ifndef PERSISTENCE_SERVICE_EMBEDDING_H
#define PERSISTENCE_SERVICE_EMBEDDING_H

#include "persistence/service/service.h"

VESK_EXTERN_C_BEGIN

typedef struct QEL_PersistenceService QEL_PersistenceService;

/* Service verbosity masks: one bit per level (1 fatal, 2 errors, 4 warnings, 8 information,
 * 16 tracing). IGNORE leaves the middleware's verbosity unchanged (dds_verbosity only). */
DURNEL_API extern const DDS_Long QEL_PERSISTENCE_SERVICE_LOG_VERBOSITY_SILENT;     /* 0 */
DURNEL_API extern const DDS_Long QEL_PERSISTENCE_SERVICE_LOG_VERBOSITY_EXCEPTIONS; /* 3 */
DURNEL_API extern const DDS_Long QEL_PERSISTENCE_SERVICE_LOG_VERBOSITY_WARNINGS;   /* 7 */
DURNEL_API extern const DDS_Long QEL_PERSISTENCE_SERVICE_LOG_VERBOSITY_INFO;       /* 31 */
DURNEL_API extern const DDS_Long QEL_PERSISTENCE_SERVICE_LOG_VERBOSITY_IGNORE;     /* -1 */

typedef struct QEL_PersistenceServiceLibraryVersion {
    signed char major;
    signed char minor;
    signed char release;
    signed char revision;
} QEL_PersistenceServiceLibraryVersion;

/* Null (logged) when the property is null or the service cannot be created. */
DURNEL_API QEL_PersistenceService *QEL_PersistenceService_new(const QEL_PersistenceServiceProperty *property);
/* Finalises the service (stopping it when it runs) and frees it when that succeeded; the handle
 * is freed in every case. */
DURNEL_API DDS_Boolean QEL_PersistenceService_delete(QEL_PersistenceService *self);
DURNEL_API DDS_Boolean QEL_PersistenceService_start(QEL_PersistenceService *self);
DURNEL_API DDS_Boolean QEL_PersistenceService_stop(QEL_PersistenceService *self);
DURNEL_API DDS_Boolean QEL_PersistenceService_is_started(QEL_PersistenceService *self);

DURNEL_API const char *QEL_PersistenceService_get_build_version_string(void);
DURNEL_API const QEL_PersistenceServiceLibraryVersion *QEL_PersistenceService_get_library_version(void);

/* Creates the library's global mutex when missing; true when it exists afterwards. */
DURNEL_API DDS_Boolean QEL_PersistenceService_initialize_globals(void);
DURNEL_API void QEL_PersistenceService_finalize_globals(void);

DURNEL_API DDS_Boolean QEL_PersistenceService_get_participant_qos(QEL_PersistenceService *self,
                                                                  struct DDS_DomainParticipantQos *qos,
                                                                  const char *participantName);
DURNEL_API DDS_Boolean QEL_PersistenceService_set_participant_qos(QEL_PersistenceService *self,
                                                                  const char *participantName,
                                                                  const struct DDS_DomainParticipantQos *qos);
DURNEL_API DDS_Boolean QEL_PersistenceService_get_publisher_qos(QEL_PersistenceService *self,
                                                                struct DDS_PublisherQos *qos,
                                                                const char *participantName, const char *groupName);
DURNEL_API DDS_Boolean QEL_PersistenceService_set_publisher_qos(QEL_PersistenceService *self,
                                                                const char *participantName, const char *groupName,
                                                                const struct DDS_PublisherQos *qos);
DURNEL_API DDS_Boolean QEL_PersistenceService_get_subscriber_qos(QEL_PersistenceService *self,
                                                                 struct DDS_SubscriberQos *qos,
                                                                 const char *participantName, const char *groupName);
DURNEL_API DDS_Boolean QEL_PersistenceService_set_subscriber_qos(QEL_PersistenceService *self,
                                                                 const char *participantName, const char *groupName,
                                                                 const struct DDS_SubscriberQos *qos);

/* Used by set_participant_qos while the service runs. */
DDS_Boolean PERSISTENCEService_setParticipantQos(PERSISTENCEService *self, const char *participantName,
                                                 const struct DDS_DomainParticipantQos *qos);

VESK_EXTERN_C_END

#endif
