/* Workers and exclusive areas (EAs).
 *
 * An EA is a lock with a fixed level. A worker (one per thread) enters and leaves EAs; entry
 * is re-entrant for the worker that holds the EA. EAs are entered from lower to higher level
 * only; with the order check on (default in debug builds, REDAWorkerFactory_setOrderCheck)
 * entering a lower level while holding a higher one is logged with both EAs' names and levels
 * and counted (REDAWorkerFactory_getOrderViolationCount). The entry still proceeds.
 *
 *     REDAWorker *w = REDAWorkerPerThread_getWorker(registry);
 *     if (!REDAWorker_enterExclusiveArea(w, NULL, ea)) { ...logged... }
 *     ...
 *     REDAWorker_leaveExclusiveArea(w, NULL, ea);
 */
#ifndef VESK_CORE_WORKER_H
#define VESK_CORE_WORKER_H

#include "vesk/core/basic_types.h"

VESK_EXTERN_C_BEGIN

typedef struct REDAWorkerFactory REDAWorkerFactory;
typedef struct REDAWorker REDAWorker;
typedef struct REDAExclusiveArea REDAExclusiveArea;
typedef struct REDAWorkerPerThread REDAWorkerPerThread;

/* Most EAs one worker can hold at once (deeper nesting of distinct EAs fails). */
#define REDA_WORKER_MAX_HELD_EXCLUSIVE_AREAS 32

/* maxObjectsPerThread: kept for the callers' signature (any value). Null (logged) on failure. */
VESKCORE_API REDAWorkerFactory *REDAWorkerFactory_new(DDS_Long maxObjectsPerThread);
VESKCORE_API void REDAWorkerFactory_delete(REDAWorkerFactory *factory);
VESKCORE_API void REDAWorkerFactory_setOrderCheck(REDAWorkerFactory *factory, DDS_Boolean enabled);
VESKCORE_API DDS_Boolean REDAWorkerFactory_getOrderCheck(const REDAWorkerFactory *factory);
VESKCORE_API DDS_LongLong REDAWorkerFactory_getOrderViolationCount(const REDAWorkerFactory *factory);

/* EAs. The name is copied. */
VESKCORE_API REDAExclusiveArea *REDAWorkerFactory_createExclusiveAreaEx(REDAWorkerFactory *factory, DDS_Long level,
                                                                      const char *name);
VESKCORE_API REDAExclusiveArea *REDAWorkerFactory_createExclusiveArea(REDAWorkerFactory *factory, DDS_Long level);
VESKCORE_API void REDAWorkerFactory_destroyExclusiveArea(REDAWorkerFactory *factory, REDAExclusiveArea *ea);
VESKCORE_API DDS_Long REDAExclusiveArea_getLevel(const REDAExclusiveArea *ea);
VESKCORE_API const char *REDAExclusiveArea_getName(const REDAExclusiveArea *ea);

/* Workers not tied to a registry (the caller keeps them per thread). The name is copied. */
VESKCORE_API REDAWorker *REDAWorkerFactory_createWorker(REDAWorkerFactory *factory, const char *name);
VESKCORE_API void REDAWorkerFactory_destroyWorker(REDAWorkerFactory *factory, REDAWorker *worker);

VESKCORE_API const char *REDAWorker_getName(const REDAWorker *worker);
VESKCORE_API REDAWorkerFactory *REDAWorker_getFactory(const REDAWorker *worker);
/* Log categories carried by the worker (selects extra messages for the worker's thread). */
VESKCORE_API DDS_UnsignedLong REDAWorker_getLogCategoryMask(const REDAWorker *worker);
VESKCORE_API void REDAWorker_setLogCategoryMask(REDAWorker *worker, DDS_UnsignedLong mask);
/* True when the worker's categories intersect the logger's active categories
 * (QELLog_setCategoryMask). */
VESKCORE_API DDS_Boolean REDAWorker_isLogCategoryActive(const REDAWorker *worker);

/* Enters (blocking) the EA. alreadyEntered (may be null) tells whether the worker held it
 * already. False (logged) for null arguments or when the worker holds too many EAs. */
VESKCORE_API DDS_Boolean REDAWorker_enterExclusiveArea(REDAWorker *worker, DDS_Boolean *alreadyEntered,
                                                      REDAExclusiveArea *ea);
/* Leaves once. stillEntered (may be null) tells whether the worker still holds it (nested).
 * False (logged) when the worker does not hold the EA. */
VESKCORE_API DDS_Boolean REDAWorker_leaveExclusiveArea(REDAWorker *worker, DDS_Boolean *stillEntered,
                                                      REDAExclusiveArea *ea);
VESKCORE_API DDS_Boolean REDAWorker_isInExclusiveArea(const REDAWorker *worker, const REDAExclusiveArea *ea);
/* Highest level among the EAs held (-1 when none). */
VESKCORE_API DDS_Long REDAWorker_getHighestHeldLevel(const REDAWorker *worker);

/* Per-thread worker registry over a factory. */
VESKCORE_API REDAWorkerPerThread *REDAWorkerPerThread_new(REDAWorkerFactory *factory);
/* Deletes every worker still registered (threads that still run lose theirs). */
VESKCORE_API void REDAWorkerPerThread_delete(REDAWorkerPerThread *registry);
/* The calling thread's worker; created on first use and named "worker_%#llx" (thread id) when
 * the thread has none. Null (logged) on failure. */
VESKCORE_API REDAWorker *REDAWorkerPerThread_getWorker(REDAWorkerPerThread *registry);
/* Creates (or renames) the calling thread's worker with the given name. */
VESKCORE_API REDAWorker *REDAWorkerPerThread_createWorker(REDAWorkerPerThread *registry, const char *name);
/* Deletes the calling thread's worker, if any. A thread's worker is also deleted when the thread
 * ends. */
VESKCORE_API void REDAWorkerPerThread_deleteWorker(REDAWorkerPerThread *registry);
/* Creates the calling thread's worker named "%s_%#llx" from prefix and thread id. */
VESKCORE_API REDAWorker *REDAWorkerPerThread_createNamedWorker(REDAWorkerPerThread *registry, const char *prefix);

VESK_EXTERN_C_END

#endif
