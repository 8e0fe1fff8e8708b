/* Threads, thread-specific storage, semaphores, the process-wide global lock and sleeps. */
#ifndef VESK_CORE_THREAD_H
#define VESK_CORE_THREAD_H

#include "vesk/core/ntp_time.h"

VESK_EXTERN_C_BEGIN

/* Thread settings (shared with the DDS thread-settings record). */
#define DDS_THREAD_PRIORITY_DEFAULT (-9999999)
#define DDS_THREAD_PRIORITY_HIGH (-9999999)
#define DDS_THREAD_PRIORITY_ABOVE_NORMAL (-9999999)
#define DDS_THREAD_PRIORITY_NORMAL (-9999999)
#define DDS_THREAD_PRIORITY_BELOW_NORMAL (-9999999)
#define DDS_THREAD_PRIORITY_LOW (-9999999)
#define DDS_THREAD_STACK_SIZE_DEFAULT (-1)
#define DDS_THREAD_SETTINGS_KIND_MASK_DEFAULT 0x00
#define DDS_THREAD_SETTINGS_FLOATING_POINT 0x01
#define DDS_THREAD_SETTINGS_STDIO 0x02
#define DDS_THREAD_SETTINGS_REALTIME_PRIORITY 0x08
#define DDS_THREAD_SETTINGS_PRIORITY_ENFORCE 0x10

#define QEL_OSAPI_THREAD_PRIORITY_DEFAULT DDS_THREAD_PRIORITY_DEFAULT
#define QEL_OSAPI_THREAD_STACK_SIZE_DEFAULT DDS_THREAD_STACK_SIZE_DEFAULT
#define QEL_OSAPI_THREAD_OPTION_DEFAULT 0
/* Longest OS thread name (Linux limit, without terminator); longer names are cut. */
#define QEL_OSAPI_THREAD_NAME_MAX 15

/* One pause of a spin-wait loop (x86 pause, Arm yield): the processor lets a sibling hardware
 * thread run meanwhile and leaves the loop without a pipeline flush. */
static inline void QELOsapiThread_spinPause(void)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ volatile("yield" ::: "memory");
#endif
}

typedef void *(*QELOsapiThreadOnSpawnedMethod)(void *param);

/* Detached thread. Returns a non-null token on success (do not use it after the thread ended),
 * null (logged) on failure. priority: DDS_THREAD_PRIORITY_DEFAULT or a value that is ignored
 * unless realtime; stackSize: bytes or DDS_THREAD_STACK_SIZE_DEFAULT; cpuBitmap: unused, may
 * be null. */
typedef struct QELOsapiThread QELOsapiThread;
VESKCORE_API QELOsapiThread *QELOsapiThread_new(const char *name, DDS_Long priority, DDS_Long options,
                                                DDS_Long stackSize, const void *cpuBitmap,
                                                QELOsapiThreadOnSpawnedMethod onSpawned, void *param);

/* Joinable thread. */
typedef struct QELOsapiJoinableThread QELOsapiJoinableThread;
VESKCORE_API QELOsapiJoinableThread *QELOsapiJoinableThread_new(const char *name, DDS_Long priority,
                                                                DDS_Long options, DDS_Long stackSize,
                                                                const void *cpuBitmap,
                                                                QELOsapiThreadOnSpawnedMethod onSpawned,
                                                                void *param);
/* Waits for the thread to end (timeoutMs < 0: without limit) and frees the record. The thread
 * itself must have been told to stop by its owner. On time-out the thread is detached, the
 * record freed, a log line written and false returned. Calling it from the thread itself
 * detaches and returns true. */
VESKCORE_API DDS_Boolean QELOsapiJoinableThread_stopAndDelete(QELOsapiJoinableThread *thread, DDS_Long timeoutMs);
/* Value returned by the thread's function once it ended (null before). */
VESKCORE_API void *QELOsapiJoinableThread_getResult(const QELOsapiJoinableThread *thread);

/* Id of the calling thread (as used in worker names "%s_%#llx"). */
VESKCORE_API DDS_UnsignedLongLong QELOsapiThread_getCurrentThreadID(void);
/* OS name of the calling thread into buf; returns buf ("" on failure). */
VESKCORE_API char *QELOsapiThread_getCurrentThreadName(char *buf, size_t size);
/* Sets the OS name of the calling thread (cut to QEL_OSAPI_THREAD_NAME_MAX). */
VESKCORE_API DDS_Boolean QELOsapiThread_setCurrentThreadName(const char *name);
/* CPU time used so far by the calling thread. */
VESKCORE_API DDS_Boolean QELOsapiThread_getCpuTime(QELNtpTime *cpuTime);

/* Thread-specific storage. tssFactory is accepted for the callers' signature and ignored. */
typedef unsigned int QELOsapiThreadTssKey;
VESKCORE_API DDS_Boolean QELOsapiThread_createKey(QELOsapiThreadTssKey *key, void *tssFactory);
VESKCORE_API DDS_Boolean QELOsapiThread_deleteKey(QELOsapiThreadTssKey key);
VESKCORE_API DDS_Boolean QELOsapiThread_setTss(QELOsapiThreadTssKey key, void *value);
VESKCORE_API void *QELOsapiThread_getTss(QELOsapiThreadTssKey key);

/* Sleeps, resumed after signals until the whole time has passed. */
VESKCORE_API void QELOsapiThread_sleep(const QELNtpTime *duration);
VESKCORE_API void QELOsapiThread_sleepMs(DDS_Long milliseconds);
VESKCORE_API void VESK_Utility_sleep(const DDS_Duration_t *duration);

/* Semaphores.
 * BINARY: count 0 or 1 (give on 1 stays 1). MUTEX: recursive, owned by the taking thread, only
 * the owner may give. COUNTING: count from property->initialCount (default 0), no upper limit
 * unless property->maxCount > 0. */
typedef enum QELOsapiSemaphoreKind {
    QEL_OSAPI_SEMAPHORE_KIND_BINARY = 0,
    QEL_OSAPI_SEMAPHORE_KIND_MUTEX = 1,
    QEL_OSAPI_SEMAPHORE_KIND_COUNTING = 2
} QELOsapiSemaphoreKind;

typedef struct QELOsapiSemaphoreProperty {
    DDS_Long initialCount; /* BINARY: 0 or 1; COUNTING: >= 0; ignored for MUTEX */
    DDS_Long maxCount;     /* COUNTING: <= 0 means unlimited */
} QELOsapiSemaphoreProperty;
#define QEL_OSAPI_SEMAPHORE_PROPERTY_DEFAULT {0, 0}

typedef enum QELOsapiSemaphoreStatus {
    QEL_OSAPI_SEMAPHORE_STATUS_OK = 0,
    QEL_OSAPI_SEMAPHORE_STATUS_TIMEOUT = 1,
    QEL_OSAPI_SEMAPHORE_STATUS_ERROR = 2
} QELOsapiSemaphoreStatus;

typedef struct QELOsapiSemaphore QELOsapiSemaphore;
/* property may be null (defaults). Null (logged) on failure. */
VESKCORE_API QELOsapiSemaphore *QELOsapiSemaphore_new(QELOsapiSemaphoreKind kind,
                                                      const QELOsapiSemaphoreProperty *property);
VESKCORE_API void QELOsapiSemaphore_delete(QELOsapiSemaphore *sem);
/* timeout null: wait without limit; zero: try once. */
VESKCORE_API QELOsapiSemaphoreStatus QELOsapiSemaphore_take(QELOsapiSemaphore *sem, const QELNtpTime *timeout);
/* Same with a time-out in milliseconds (< 0: without limit). */
VESKCORE_API QELOsapiSemaphoreStatus QELOsapiSemaphore_takeMs(QELOsapiSemaphore *sem, DDS_Long timeoutMs);
VESKCORE_API DDS_Boolean QELOsapiSemaphore_give(QELOsapiSemaphore *sem);

/* Process-wide recursive lock; 0 means success. */
VESKCORE_API int QELOsapi_global_lock(void);
VESKCORE_API int QELOsapi_global_unlock(void);

VESK_EXTERN_C_END

#endif
