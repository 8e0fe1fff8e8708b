/* Host, process, application and session sampling.
 *
 * The application monitorable (one per service context) samples the process and host figures
 * into six statistics calculators; the session monitorable (one per monitored session) samples
 * the processor time of every thread of the session's pool. Calculators are touched only inside
 * the context's monitorables exclusive area (level 13); the operating-system figures are read
 * outside it. */
#ifndef VOZUVI_MONITORING_SAMPLING_H
#define VOZUVI_MONITORING_SAMPLING_H

#include "vesk/core/clock.h"
#include "vesk/dds/async_waitset.h"
#include "vozuvi/monitoring/routing_service_monitoring.h"
#include "vozuvi/monitoring/statistics_calculator.h"

VESK_EXTERN_C_BEGIN

struct VOZUVIServiceContext;
struct VOZUVISession;

#define VOZUVI_HOST_NAME_TEXT_MAX 255
#define VOZUVI_HOST_TARGET_TEXT_MAX 256
/* Bytes read of "/proc/<pid>/stat". */
#define VOZUVI_PROCESS_STAT_READ_MAX 2047

typedef struct VOZUVIHostInfo {
    QELNtpTime busyTime; /* per processor */
    QELNtpTime idleTime; /* per processor */
    DDS_LongLong uptimeSec;
    DDS_LongLong freeMemoryKb;
    DDS_LongLong totalMemoryKb;
    DDS_LongLong freeSwapKb;
    DDS_LongLong totalSwapKb;
    char hostName[VOZUVI_HOST_NAME_TEXT_MAX + 1];
    char targetName[VOZUVI_HOST_TARGET_TEXT_MAX + 1];
} VOZUVIHostInfo;

typedef struct VOZUVIProcessInfo {
    QELClock *clock;                  /* monotonic, created on first use */
    DDS_UnsignedLongLong startTimeSec; /* since boot; 0 until known */
    QELNtpTime userTime;
    QELNtpTime kernelTime;
    DDS_LongLong physicalMemoryKb;
    DDS_LongLong totalMemoryKb;
    DDS_LongLong uptimeSec;
} VOZUVIProcessInfo;

/* Busy and idle time per processor from the first line of a "/proc/stat" text. */
DDS_Boolean VOZUVIHost_parseCpuLine(const char *text, DDS_Long ticksPerSecond, DDS_Long processorCount,
                                    QELNtpTime *busy, QELNtpTime *idle);
DDS_Boolean VOZUVIHost_getHostInfo(VOZUVIHostInfo *info);
/* Start time in whole seconds since boot from a "/proc/<pid>/stat" text: the 22nd field,
 * counted after the last ')' so a command name with spaces or parentheses does not shift it. */
DDS_Boolean VOZUVIProcess_parseStartTime(const char *text, DDS_Long ticksPerSecond, DDS_UnsignedLongLong *startSec);
DDS_Boolean VOZUVIProcess_getProcessInfo(VOZUVIProcessInfo *info);
DDS_Boolean VOZUVIProcess_getUptime(VOZUVIProcessInfo *info);
void VOZUVIProcessInfo_finalize(VOZUVIProcessInfo *info);

/* ---- Application monitorable ---- */

#define VOZUVI_APPLICATION_CALCULATOR_COUNT 6
enum {
    VOZUVI_PROCESS_CPU_CALCULATOR = 0,
    VOZUVI_PROCESS_PHYSICAL_MEMORY_CALCULATOR,
    VOZUVI_PROCESS_TOTAL_MEMORY_CALCULATOR,
    VOZUVI_HOST_CPU_CALCULATOR,
    VOZUVI_HOST_FREE_MEMORY_CALCULATOR,
    VOZUVI_HOST_FREE_SWAP_CALCULATOR
};

typedef struct VOZUVIMonitorableApplication {
    QEL_RoutingServiceMonitorable monitorable;
    struct VOZUVIServiceContext *context;
    VOZUVIProcessInfo process;
    VOZUVIHostInfo host;
    DDS_UnsignedLongLong processId;
    DDS_UnsignedLong hostId;
    QELNtpTime resetTime;
    VOZUVIStatisticsCalculator calculators[VOZUVI_APPLICATION_CALCULATOR_COUNT];
    DDS_Boolean initialized;
} VOZUVIMonitorableApplication;

/* Reads the first figures and sets the callbacks; true at once when already initialized. */
DDS_Boolean VOZUVIMonitorableApplication_initialize(VOZUVIMonitorableApplication *self, struct VOZUVIServiceContext *context);
void VOZUVIMonitorableApplication_finalize(VOZUVIMonitorableApplication *self);
DDS_Boolean VOZUVIMonitorableApplication_resetStatistics(VOZUVIMonitorableApplication *self,
                                                         const DDS_Duration_t *samplingPeriod);
/* Feeds the calculators from already gathered figures (the sample callback reads them first). */
void VOZUVIMonitorableApplication_update(VOZUVIMonitorableApplication *self, const QELNtpTime *now);
void VOZUVIMonitorableApplication_sampleStatus(void *self, const QELNtpTime *now);
void VOZUVIMonitorableApplication_publishStatus(void *self, const QELNtpTime *now);
/* Accumulator-0 read-out into six metrics (any may be null) and the two uptimes. */
void VOZUVIMonitorableApplication_takeSnapshot(VOZUVIMonitorableApplication *self, DDS_Long *processUptime,
                                               DDS_Long *hostUptime, struct QEL_Service_Monitoring_StatisticMetrics *metrics[6],
                                               const DDS_Duration_t *period);
/* The context's application monitorable (initialized on demand). */
VOZUVIMonitorableApplication *VOZUVIServiceContext_getMonitorableApplication(struct VOZUVIServiceContext *context,
                                                                            DDS_Boolean initialize);
void VOZUVIServiceContext_finalizeMonitorableApplication(struct VOZUVIServiceContext *context);

/* ---- Session monitorable ---- */

typedef struct VOZUVIMonitorableSession {
    QEL_RoutingServiceMonitorable monitorable;
    struct VOZUVIServiceContext *context;
    struct VOZUVISession *session;
    QELNtpTime resetTime;
    DDS_Duration_t samplingPeriod;
    DDS_AsyncWaitSetThreadInfo *threads; /* last statistics */
    DDS_Long threadCount;
    DDS_Long threadCapacity;
    VOZUVIStatisticsCalculator *calculators; /* one per thread by position */
    DDS_Long calculatorCount;
    DDS_Long calculatorCapacity;
} VOZUVIMonitorableSession;

DDS_Boolean VOZUVIMonitorableSession_initialize(VOZUVIMonitorableSession *self, struct VOZUVIServiceContext *context,
                                                struct VOZUVISession *session, const DDS_Duration_t *samplingPeriod);
void VOZUVIMonitorableSession_finalize(VOZUVIMonitorableSession *self);
DDS_Boolean VOZUVIMonitorableSession_resetStatistics(VOZUVIMonitorableSession *self, const DDS_Duration_t *samplingPeriod);
/* One sample from given thread figures (the sample callback reads them from the session's pool). */
DDS_Boolean VOZUVIMonitorableSession_sampleThreads(VOZUVIMonitorableSession *self, const DDS_AsyncWaitSetThreadInfo *threads,
                                                   DDS_Long count, const QELNtpTime *now);
void VOZUVIMonitorableSession_sampleStatus(void *self, const QELNtpTime *now);
void VOZUVIMonitorableSession_publishStatus(void *self, const QELNtpTime *now);
DDS_Boolean VOZUVIMonitorableSession_takeSnapshot(VOZUVIMonitorableSession *self,
                                                  struct QEL_Service_Monitoring_ThreadPeriodicSeq *threads,
                                                  const DDS_Duration_t *period);

VESK_EXTERN_C_END

#endif
