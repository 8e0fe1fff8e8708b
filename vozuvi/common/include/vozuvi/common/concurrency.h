/* Concurrency support of one routing service: the worker factory from which every exclusive area
 * (EA) of the service is made, the per-thread worker registry, entry and exit of EAs, and the
 * table of EA levels.
 *
 * EAs are entered from lower to higher level only:
 *   service (10) -> administration wait-set (11), monitoring (12), monitorables (13)
 *   -> discovery wait-set (14) -> connection (20) -> session wait-sets (30)
 *   -> DDS adapter input streams (130), output streams (131), filter tracker (132), adapter (133).
 * Every thread that runs engine code has its own worker, named "<prefix>_<thread id>". */
#ifndef VOZUVI_COMMON_CONCURRENCY_H
#define VOZUVI_COMMON_CONCURRENCY_H

#include "vesk/core/worker.h"
#include "vozuvi/serviceLib/export.h"

VESK_EXTERN_C_BEGIN

/* Exported levels. */
OSPREL_API extern const DDS_Long VOZUVIConcurrency_SERVICE_EA_LEVEL;                       /* 10 */
OSPREL_API extern const DDS_Long VOZUVIConcurrency_ADMINISTRATION_WSR_EA_LEVEL;            /* 11 */
OSPREL_API extern const DDS_Long VOZUVIConcurrency_MONITORING_EA_LEVEL;                    /* 12 */
OSPREL_API extern const DDS_Long VOZUVIConcurrency_MONITORABLE_EA_LEVEL;                   /* 13 */
OSPREL_API extern const DDS_Long VOZUVIConcurrency_DISCOVERY_EA_LEVEL;                     /* 14 */
OSPREL_API extern const DDS_Long VOZUVIConcurrency_CONNECTION_EA_LEVEL;                    /* 20 */
OSPREL_API extern const DDS_Long VOZUVIConcurrency_SESSION_WSR_EA_LEVEL;                   /* 30 */
OSPREL_API extern const DDS_Long VOZUVIConcurrency_DDS_CONNECTION_INPUT_STREAM_EA_LEVEL;   /* 130 */
OSPREL_API extern const DDS_Long VOZUVIConcurrency_DDS_CONNECTION_OUTPUT_STREAM_EA_LEVEL;  /* 131 */
OSPREL_API extern const DDS_Long VOZUVIConcurrency_DDS_FILTER_EVENT_TRACKER_EA_LEVEL;      /* 132 */
OSPREL_API extern const DDS_Long VOZUVIConcurrency_DDS_ADAPTER_EA_LEVEL;                   /* 133 */

/* The same numbers for the engine's own code (constant expressions). */
#define VOZUVI_SERVICE_EA_LEVEL 10
#define VOZUVI_ADMINISTRATION_WSR_EA_LEVEL 11
#define VOZUVI_MONITORING_EA_LEVEL 12
#define VOZUVI_MONITORABLE_EA_LEVEL 13
#define VOZUVI_DISCOVERY_EA_LEVEL 14
#define VOZUVI_CONNECTION_EA_LEVEL 20
#define VOZUVI_SESSION_WSR_EA_LEVEL 30
#define VOZUVI_DDS_CONNECTION_INPUT_STREAM_EA_LEVEL 130
#define VOZUVI_DDS_CONNECTION_OUTPUT_STREAM_EA_LEVEL 131
#define VOZUVI_DDS_FILTER_EVENT_TRACKER_EA_LEVEL 132
#define VOZUVI_DDS_ADAPTER_EA_LEVEL 133

/* Size of the buffer a worker name is formatted into. */
#define VOZUVI_WORKER_NAME_MAX 64

typedef struct VOZUVIConcurrency {
    REDAWorkerFactory *workerFactory;
    REDAWorkerPerThread *workerRegistry;
} VOZUVIConcurrency;

/* Null (logged) on failure. Created and deleted under the process-wide lock. */
VOZUVIConcurrency *VOZUVIConcurrency_new(void);
void VOZUVIConcurrency_delete(VOZUVIConcurrency *self);

/* The calling thread's worker (created on first use). */
REDAWorker *VOZUVIConcurrency_getWorker(VOZUVIConcurrency *self);
/* Creates the calling thread's worker named "<prefix>_<thread id>"; null (logged) on failure. */
REDAWorker *VOZUVIConcurrency_createWorker(VOZUVIConcurrency *self, const char *namePrefix);
/* Deletes the calling thread's worker. */
void VOZUVIConcurrency_deleteWorker(VOZUVIConcurrency *self);
/* Formats "<prefix>_<thread id>" into buf (VOZUVI_WORKER_NAME_MAX bytes); false when it does not
 * fit. */
DDS_Boolean VOZUVIConcurrency_formatWorkerName(char *buf, size_t size, const char *namePrefix);

REDAExclusiveArea *VOZUVIConcurrency_createExclusiveArea(VOZUVIConcurrency *self, DDS_Long level, const char *name);
void VOZUVIConcurrency_destroyExclusiveArea(VOZUVIConcurrency *self, REDAExclusiveArea *ea);

/* Entry and exit with the calling thread's worker (traced with the trace bit and the common
 * submodule). */
DDS_Boolean VOZUVIConcurrency_enterExclusiveArea(VOZUVIConcurrency *self, REDAExclusiveArea *ea);
DDS_Boolean VOZUVIConcurrency_leaveExclusiveArea(VOZUVIConcurrency *self, REDAExclusiveArea *ea);

/* The same for callers that already hold their worker (no trace). */
DDS_Boolean VOZUVIExclusiveAreaGuard_enter(REDAWorker *worker, REDAExclusiveArea *ea);
DDS_Boolean VOZUVIExclusiveAreaGuard_leave(REDAWorker *worker, REDAExclusiveArea *ea);

VESK_EXTERN_C_END

#endif
