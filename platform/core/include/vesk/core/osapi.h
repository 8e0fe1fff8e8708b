/* Operating-system services: process and host information, /proc figures, shared libraries,
 * files and paths, environment, random numbers, calendar time. */
#ifndef VESK_CORE_OSAPI_H
#define VESK_CORE_OSAPI_H

#include <time.h>

#include "vesk/core/ntp_time.h"

VESK_EXTERN_C_BEGIN

/* ---- process and host ---- */
VESKCORE_API DDS_UnsignedLongLong QELOsapiProcess_getId(void);
/* Host name into buf (cut to size - 1); false (logged) on failure. */
VESKCORE_API DDS_Boolean QELOsapiHost_getHostName(char *buf, size_t size);
/* A 32-bit id of the host, stable across processes and restarts (from the machine id when the
 * system has one, else from the host name). */
VESKCORE_API DDS_UnsignedLong QELOsapiHost_getId(void);
/* Login name of the process's user ("" when unknown). */
VESKCORE_API DDS_Boolean QELOsapiProcess_getUserName(char *buf, size_t size);
/* Name of the build target, e.g. "x86_64Linux". */
VESKCORE_API const char *QELOsapiUtility_getTargetName(void);
/* Build number text of the middleware. */
VESKCORE_API const char *QELOsapiUtility_getBuildNumber(void);

/* Clock ticks per second (sysconf); < 1 on failure. */
VESKCORE_API DDS_Long QELOsapiHost_getClockTicksPerSecond(void);
/* Processors available to the process (at least 1). */
VESKCORE_API DDS_Long QELOsapiHost_getProcessorCount(void);

typedef struct QELOsapiHostMemoryInfo {
    DDS_UnsignedLongLong totalRamBytes;
    DDS_UnsignedLongLong freeRamBytes;
    DDS_UnsignedLongLong totalSwapBytes;
    DDS_UnsignedLongLong freeSwapBytes;
    DDS_LongLong uptimeSec;
} QELOsapiHostMemoryInfo;
VESKCORE_API DDS_Boolean QELOsapiHost_getMemoryInfo(QELOsapiHostMemoryInfo *info);

/* Host processor times since boot from the first line of /proc/stat, in clock ticks summed over
 * all processors: busy = user + nice + system + iowait + irq + softirq, idle = idle. */
VESKCORE_API DDS_Boolean QELOsapiHost_getCpuTicks(DDS_UnsignedLongLong *busyTicks, DDS_UnsignedLongLong *idleTicks);

/* Process user and kernel processor time. */
VESKCORE_API DDS_Boolean QELOsapiProcess_getCpuInfo(QELNtpTime *userTime, QELNtpTime *kernelTime);
/* Process resident (physical) and virtual (total) memory in bytes. */
VESKCORE_API DDS_Boolean QELOsapiProcess_getMemoryInfo(DDS_UnsignedLongLong *physicalBytes,
                                                      DDS_UnsignedLongLong *totalBytes);
/* Processor time of a thread of this process given by QELOsapiThread_getCurrentThreadID. */
VESKCORE_API DDS_Boolean QELOsapiThread_getCpuTimeOfThread(DDS_UnsignedLongLong threadId, QELNtpTime *cpuTime);

/* ---- shared libraries ---- */
typedef struct QELOsapiLibrary QELOsapiLibrary;
/* Mode bits of QELOsapiLibrary_open. */
#define QEL_OSAPI_LIBRARY_MODE_NOW 0x01      /* resolve all symbols at load (default: lazily) */
#define QEL_OSAPI_LIBRARY_MODE_DECORATE 0x02 /* add the platform prefix and suffix to the name */
#define QEL_OSAPI_LIBRARY_MODE_KEEP_LOADED 0x04 /* stay in the process after QELOsapiLibrary_close */
#define QEL_OSAPI_LIBRARY_FULL_NAME_MAX 512
/* The platform's full name of a library: "dir/name" becomes "dir/libname.so"; a name whose last
 * component already ends in ".so" or contains ".so." is kept. False (logged) when the result
 * does not fit in size or QEL_OSAPI_LIBRARY_FULL_NAME_MAX characters. */
VESKCORE_API DDS_Boolean QELOsapiLibrary_getFullName(char *out, size_t size, const char *name);
/* Opens a shared library. A bare name (no "/") the loader does not find is also looked for in
 * the directory of the platform's own library. Null (logged with the loader's error text) on
 * failure. */
VESKCORE_API QELOsapiLibrary *QELOsapiLibrary_open(const char *name, DDS_Long mode);
/* Address of a symbol, null (logged) when absent. */
VESKCORE_API void *QELOsapiLibrary_getSymbolAddress(QELOsapiLibrary *library, const char *symbol);
VESKCORE_API DDS_Boolean QELOsapiLibrary_close(QELOsapiLibrary *library);

/* ---- files and paths ---- */
VESKCORE_API DDS_Boolean QELOsapiFile_exists(const char *path);
VESKCORE_API DDS_Boolean QELOsapiFile_isReadable(const char *path);
VESKCORE_API DDS_Boolean QELOsapiFile_isDirectory(const char *path);
/* Size in bytes, -1 (logged) on failure. */
VESKCORE_API DDS_LongLong QELOsapiFile_getSize(const char *path);
/* Last modification time in whole seconds since the epoch, -1 on failure. */
VESKCORE_API DDS_LongLong QELOsapiFile_getModificationTime(const char *path);
/* Whole file as a malloc'ed, terminated text (*length without the terminator, may be null);
 * null (logged) on failure or above maxBytes (<= 0: no limit). Free with free(). */
VESKCORE_API char *QELOsapiFile_readAll(const char *path, size_t maxBytes, size_t *length);
/* Writes (replaces) the file with the bytes. */
VESKCORE_API DDS_Boolean QELOsapiFile_writeAll(const char *path, const void *data, size_t length);
VESKCORE_API DDS_Boolean QELOsapiFile_remove(const char *path);
VESKCORE_API DDS_Boolean QELOsapiFile_rename(const char *from, const char *to);
VESKCORE_API DDS_Boolean QELOsapiFile_copy(const char *from, const char *to);
/* Creates the directory and its missing parents (mode 0775); an existing directory is success. */
VESKCORE_API DDS_Boolean QELOsapiFile_makeDirectories(const char *path);
/* Calls fn(param, entryName) for each entry (not "." and ".."); fn returns false to stop. */
typedef DDS_Boolean (*QELOsapiFile_DirectoryEntryFunction)(void *param, const char *entryName);
VESKCORE_API DDS_Boolean QELOsapiFile_listDirectory(const char *path, QELOsapiFile_DirectoryEntryFunction fn,
                                                   void *param);

/* Full path of the running program / its directory (without trailing slash). */
VESKCORE_API DDS_Boolean QELOsapiUtility_getSelfFullpath(char *buf, size_t size);
VESKCORE_API DDS_Boolean QELOsapiUtility_getSelfDirectoryPath(char *buf, size_t size);
VESKCORE_API DDS_Boolean QELOsapiUtility_getExecutablePath(char *buf, size_t size);
VESKCORE_API DDS_Boolean QELOsapiUtility_getCurrentDirectory(char *buf, size_t size);
/* Lexical normalisation: repeated and trailing slashes removed, "." dropped, ".." folded into its
 * parent (kept at the start of a relative path; dropped above "/"). "" gives ".". flags: 0.
 * False when the result does not fit. */
VESKCORE_API DDS_Boolean QELOsapiUtility_normalizePath(char *out, size_t size, const char *path, DDS_Long flags);

/* ---- environment ---- */
/* Value of the environment variable `name`; when it is not set, the first line of the file
 * named by the variable `name`_FILE. False when neither gives a value or it does not fit. */
VESKCORE_API DDS_Boolean QELOsapi_envVarOrFileGet(char *out, size_t size, const char *name);

/* ---- random numbers ---- */
VESKCORE_API void QELOsapiUtility_srandWithSeed(DDS_UnsignedLong seed);
/* Uniform in [low, high] (inclusive); low when high <= low. Per-thread generator. */
VESKCORE_API DDS_Long QELOsapiUtility_randRange(DDS_Long low, DDS_Long high);
/* Cryptographically strong random bytes (getrandom). */
VESKCORE_API DDS_Boolean QELOsapiUtility_randSecure(void *buffer, size_t length);

/* ---- calendar ---- */
/* Thread-safe local time; false on failure. */
VESKCORE_API DDS_Boolean QELOsapiUtility_localtime(const time_t *t, struct tm *out);
VESKCORE_API DDS_Boolean QELOsapiUtility_gmtime(const time_t *t, struct tm *out);

VESK_EXTERN_C_END

#endif
