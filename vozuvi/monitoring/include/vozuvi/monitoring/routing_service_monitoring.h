/* Monitoring functions of the routing service library for embedding programs: statistics
 * calculators, topics of their own on the service's monitoring publisher, monitorables driven
 * by the service's two monitoring threads, and the application and session monitorables that
 * sample process, host and session-thread figures.
 *
 * The sample types are the generated QEL::Service::Monitoring types (RoutingServiceMonitoring.h
 * and ServiceCommon.h of the service data types). */
#ifndef VOZUVI_MONITORING_ROUTING_SERVICE_MONITORING_H
#define VOZUVI_MONITORING_ROUTING_SERVICE_MONITORING_H

#include "vesk/core/ntp_time.h"
#include "vesk/dds/domain.h"
#include "vozuvi/serviceLib/routing_service.h"

VESK_EXTERN_C_BEGIN

struct QEL_Service_Monitoring_StatisticMetrics;
struct QEL_Service_Monitoring_ProcessPeriodic;
struct QEL_Service_Monitoring_HostPeriodic;
struct QEL_Service_Monitoring_ThreadPeriodicSeq;

/* ---- Statistics calculators ---- */

typedef struct QEL_RoutingServiceStatsCalculatorProperty {
    DDS_Duration_t sampling_period;
    DDS_LongLong start_count;
    DDS_Boolean absolute_values; /* updates carry cumulative values (else increments) */
    DDS_Duration_t duration;
} QEL_RoutingServiceStatsCalculatorProperty;

typedef struct QEL_RoutingServiceStatsCalculator QEL_RoutingServiceStatsCalculator;

/* A calculator with windows of 5, 60, 300 and 3600 seconds; null (logged) on failure. */
OSPREL_API QEL_RoutingServiceStatsCalculator *QEL_RoutingServiceStatsCalculator_new(
    const QEL_RoutingServiceStatsCalculatorProperty *property);
OSPREL_API void QEL_RoutingServiceStatsCalculator_delete(QEL_RoutingServiceStatsCalculator *self);
OSPREL_API void QEL_RoutingServiceStatsCalculator_update(QEL_RoutingServiceStatsCalculator *self, DDS_LongLong value,
                                                         DDS_UnsignedLongLong count);
/* Reads out accumulator 0 to 3: period_ms from `period`, count = growth of the value over the
 * period, mean/minimum/maximum/std_dev of the rate (minimum left as the caller set it when no
 * rate was seen). */
OSPREL_API void QEL_RoutingServiceStatsCalculator_take_snapshot(QEL_RoutingServiceStatsCalculator *self,
                                                                struct QEL_Service_Monitoring_StatisticMetrics *metrics,
                                                                DDS_Long accumulator, const DDS_Duration_t *period);
/* period_ms 0, count 0, mean 0, minimum FLT_MAX, maximum -FLT_MAX, std_dev 0. */
OSPREL_API void QEL_RoutingServiceStatsCalculator_reset_variable(struct QEL_Service_Monitoring_StatisticMetrics *metrics);
/* Adds `from` into `into` (metrics of several entities summed); a `from` without data changes
 * nothing. */
OSPREL_API void QEL_RoutingServiceStatsCalculator_aggregate(struct QEL_Service_Monitoring_StatisticMetrics *into,
                                                            const struct QEL_Service_Monitoring_StatisticMetrics *from);

/* ---- Monitoring topics and monitorables ---- */

/* Called on the sampling thread (sample) or the publication thread (publish) with the user data
 * and the current time. */
typedef void (*QEL_RoutingServiceMonitorable_Callback)(void *user_data, const QELNtpTime *now);

typedef struct QEL_RoutingServiceMonitorable {
    QEL_RoutingServiceMonitorable_Callback sample;
    QEL_RoutingServiceMonitorable_Callback publish;
    void *user_data;
} QEL_RoutingServiceMonitorable;

/* Registers a type with a participant under a name: the generated <Type>TypeSupport_register_type
 * of the sample type. */
typedef DDS_ReturnCode_t (*QEL_RoutingServiceMonitoringTypePlugin)(DDS_DomainParticipant *participant,
                                                                   const char *type_name);

typedef struct QEL_RoutingServiceMonitoringTopicHandle {
    DDS_Topic *topic;
    DDS_DataWriter *writer;
} QEL_RoutingServiceMonitoringTopicHandle;

OSPREL_API QEL_RoutingServiceMonitoringTopicHandle *QEL_RoutingService_register_monitoring_topic(
    QEL_RoutingService *self, const char *topic_name, const char *type_name, QEL_RoutingServiceMonitoringTypePlugin plugin);
OSPREL_API void QEL_RoutingService_unregister_monitoring_topic(QEL_RoutingService *self,
                                                              QEL_RoutingServiceMonitoringTopicHandle *handle);
/* 0, or -1 (logged). */
OSPREL_API int QEL_RoutingService_publish_monitoring_data(QEL_RoutingService *self,
                                                          QEL_RoutingServiceMonitoringTopicHandle *handle, const void *data);
OSPREL_API int QEL_RoutingService_dispose_monitoring_data(QEL_RoutingService *self,
                                                          QEL_RoutingServiceMonitoringTopicHandle *handle, const void *data);
/* Adds the monitorable to the service's monitoring threads (-1 while they are not started). */
OSPREL_API int QEL_RoutingService_register_monitorable(QEL_RoutingService *self, const QEL_RoutingServiceMonitorable *monitorable,
                                                       const DDS_Duration_t *sampling_period,
                                                       const DDS_Duration_t *publication_period);
/* Once it returns, no callback of the monitorable runs. */
OSPREL_API void QEL_RoutingService_unregister_monitorable(QEL_RoutingService *self,
                                                         const QEL_RoutingServiceMonitorable *monitorable);
/* Enter / leave the lock that guards monitorable objects (never call unregister holding it). */
OSPREL_API void QEL_RoutingService_begin_monitorable_access(QEL_RoutingService *self);
OSPREL_API void QEL_RoutingService_end_monitorable_access(QEL_RoutingService *self);

/* ---- Application and session monitorables ---- */

#define QEL_ROUTING_SERVICE_HOST_TEXT_MAX 255

typedef struct QEL_RoutingServiceHostConfig {
    DDS_LongLong total_memory_kb;
    DDS_LongLong total_swap_memory_kb;
    DDS_UnsignedLong id;
    char *name;   /* caller's buffer of 256 bytes, or null: points at the monitorable's text */
    char *target; /* likewise */
} QEL_RoutingServiceHostConfig;

OSPREL_API QEL_RoutingServiceMonitorable *QEL_RoutingService_initialize_monitorable_application(
    QEL_RoutingService *self, DDS_UnsignedLongLong *process_id, QEL_RoutingServiceHostConfig *host);
OSPREL_API void QEL_RoutingService_finalize_monitorable_application(QEL_RoutingService *self);
OSPREL_API DDS_Boolean QEL_RoutingService_reset_monitorable_application_statistics(QEL_RoutingService *self,
                                                                                  const DDS_Duration_t *sampling_period);
OSPREL_API void QEL_RoutingService_collect_application_stats(QEL_RoutingService *self,
                                                             struct QEL_Service_Monitoring_ProcessPeriodic *process,
                                                             struct QEL_Service_Monitoring_HostPeriodic *host,
                                                             const DDS_Duration_t *period, const QELNtpTime *now);

typedef struct VOZUVIMonitorableSession QEL_RoutingServiceMonitorableSession;
OSPREL_API QEL_RoutingServiceMonitorableSession *QEL_RoutingService_create_monitorable_session(QEL_RoutingService *self,
                                                                                             const char *session_name);
OSPREL_API void QEL_RoutingService_delete_monitorable_session(QEL_RoutingService *self,
                                                             QEL_RoutingServiceMonitorableSession *monitorable);
OSPREL_API void QEL_RoutingService_collect_monitorable_session_stats(QEL_RoutingServiceMonitorableSession *monitorable,
                                                                    struct QEL_Service_Monitoring_ThreadPeriodicSeq *threads,
                                                                    const DDS_Duration_t *period, const QELNtpTime *now);

VESK_EXTERN_C_END

#endif
