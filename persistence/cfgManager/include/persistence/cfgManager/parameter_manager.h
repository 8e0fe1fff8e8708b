/* The persistence service's command line.
 *
 * The parameter manager turns argc/argv into one slot per known parameter, driven by the
 * constant table PERSISTENCEParameterManager_g_parameterDesc. A typed name selects the first row
 * of the table that begins with it, without regard to case ("-v" is -verbosity, "-vers" is
 * -version). Values are not copied: argv must outlive the manager.
 *
 * The service reads the slots it needs; -help, -version, -noAutoStart, -heapSnapshotPeriod and
 * -heapSnapshotDir are kept for the embedding executable, which parses the command line with the
 * exported PERSISTENCEParameterManager_new, reads them with PERSISTENCEParameterManager_getParameter
 * and prints the usage and the version with PERSISTENCEParameterManager_printHelp and
 * _printVersion. */
#ifndef PERSISTENCE_CFGMANAGER_PARAMETER_MANAGER_H
#define PERSISTENCE_CFGMANAGER_PARAMETER_MANAGER_H

#include "vesk/core/basic_types.h"
#include "persistence/common/export.h"

VESK_EXTERN_C_BEGIN

/* Kinds of a parameter, also the `type` argument of _getParameter. */
#define PERSISTENCE_PARAMETER_KIND_FLAG 0    /* no value */
#define PERSISTENCE_PARAMETER_KIND_STRING 1  /* a text value */
#define PERSISTENCE_PARAMETER_KIND_INTEGER 2 /* a 32-bit signed integer value */

/* Slot indexes (positions in the table). */
#define PERSISTENCE_PARAMETER_HELP 0
#define PERSISTENCE_PARAMETER_SRV_NAME 1
#define PERSISTENCE_PARAMETER_CFG_FILE 2
#define PERSISTENCE_PARAMETER_CFG_NAME 3
#define PERSISTENCE_PARAMETER_SERVICE_VERBOSITY 4
#define PERSISTENCE_PARAMETER_DDS_VERBOSITY 5
#define PERSISTENCE_PARAMETER_DDS_DOMAIN_ID 6
#define PERSISTENCE_PARAMETER_DSN 7
#define PERSISTENCE_PARAMETER_USERNAME 8
#define PERSISTENCE_PARAMETER_PASSWORD 9
#define PERSISTENCE_PARAMETER_RESTORE 10
#define PERSISTENCE_PARAMETER_VERBOSITY 11
#define PERSISTENCE_PARAMETER_STORAGE 12
#define PERSISTENCE_PARAMETER_STORAGE_DIR 13
#define PERSISTENCE_PARAMETER_STORAGE_FILE_PREFIX 14
#define PERSISTENCE_PARAMETER_APP_NAME 15
#define PERSISTENCE_PARAMETER_IDENTIFY_EXECUTION 16
#define PERSISTENCE_PARAMETER_NO_AUTO_START 17
#define PERSISTENCE_PARAMETER_DOMAIN_ID 18
#define PERSISTENCE_PARAMETER_REMOTE_ADMINISTRATION_DOMAIN_ID 19
#define PERSISTENCE_PARAMETER_INFO_DIR 20
#define PERSISTENCE_PARAMETER_MAX_OBJECTS_PER_THREAD 21
#define PERSISTENCE_PARAMETER_SERVICE_THREAD_STACK_SIZE 22
#define PERSISTENCE_PARAMETER_VERSION 23
#define PERSISTENCE_PARAMETER_ENABLE_DATABASE_LOCKING 24
#define PERSISTENCE_PARAMETER_DATABASE_LOCK_REFRESH_PERIOD 25
#define PERSISTENCE_PARAMETER_HEAP_SNAPSHOT_PERIOD 26
#define PERSISTENCE_PARAMETER_HEAP_SNAPSHOT_DIR 27
#define PERSISTENCE_PARAMETER_DISABLE_DATABASE_LOCKING 28
#define PERSISTENCE_PARAMETER_HEALTH_CHECK_PORT 29
#define PERSISTENCE_PARAMETER_HEALTH_CHECK_ADDRESS 30
#define PERSISTENCE_PARAMETER_COUNT 31

/* Initialisation mark of the manager record. */
#define PERSISTENCE_PARAMETER_MANAGER_INITIALIZED 0x7344
#define PERSISTENCE_PARAMETER_MANAGER_FINALIZED 0x7345

typedef struct PERSISTENCEParameterDescription {
    const char *name; /* without the dash */
    DDS_Long kind;    /* PERSISTENCE_PARAMETER_KIND_* */
    DDS_Long required;
} PERSISTENCEParameterDescription;

extern const PERSISTENCEParameterDescription PERSISTENCEParameterManager_g_parameterDesc[PERSISTENCE_PARAMETER_COUNT];

typedef struct PERSISTENCEParameterSlot {
    DDS_Long present;
    const char *value; /* the argv element after the parameter; null for flags */
} PERSISTENCEParameterSlot;

typedef struct PERSISTENCEParameterManager {
    DDS_Long initializationMark;
    PERSISTENCEParameterSlot slots[PERSISTENCE_PARAMETER_COUNT];
} PERSISTENCEParameterManager;

/* Parses argv[1..argc-1]. Null on a bad command line (the bad-parameter message names the
 * argument, then "parameter manager" is logged as an initialisation failure). When -password is
 * given, a warning says that it shows in the process list. */
DURNEL_API PERSISTENCEParameterManager *PERSISTENCEParameterManager_new(int argc, const char *const *argv);
/* Marks the manager released and frees it (null is ignored). */
DURNEL_API void PERSISTENCEParameterManager_delete(PERSISTENCEParameterManager *self);

/* Reads slot `index`. When present: *outPresent = 1 (outPresent may be null) and, when out is not
 * null, type 1 stores the value text (const char *) in *out and type 2 stores the value read
 * with strtol in base 10 as a DDS_Long in *out (leading blanks and a sign allowed, trailing
 * characters ignored: "1x" reads 1). A value without digits, or outside the 32-bit signed range,
 * logs the bad-parameter message with the parameter's name and returns false. Other types only
 * report presence. When absent: *outPresent = 0 and *out is left alone. False (logged) for a
 * null or released manager or an index outside the table. */
DURNEL_API DDS_Boolean PERSISTENCEParameterManager_getParameter(const PERSISTENCEParameterManager *self, void *out,
                                                               DDS_Long *outPresent, DDS_Long index, DDS_Long type);

/* Writes the version line and the usage text to standard output. */
DURNEL_API void PERSISTENCEParameterManager_printHelp(const char *programName);
/* Writes "QEL Persistence Service v<major>.<minor>.<release>.<revision>" to standard output. */
DURNEL_API void PERSISTENCEParameterManager_printVersion(void);

/* The service mask (the service's own log module) and the middleware mask from -serviceVerbosity
 * and -ddsVerbosity (older scale 0, 1, 2, 3+ -> 0, 3, 7, 31), then -verbosity when present
 * (0 -> 0/0, 1 -> 3/3, 2 -> 7/3, 3 -> 31/3, 4 and 5 -> 31/7, 6 and more -> 31/31); without
 * -verbosity a mask still 0 becomes 3. False when a value does not read, or (logged as a value
 * out of range) when one is negative. */
DDS_Boolean PERSISTENCEParameterManager_getVerbosity(const PERSISTENCEParameterManager *self,
                                                     DDS_UnsignedLong *serviceMask, DDS_UnsignedLong *middlewareMask);

/* The health-check port: -healthCheckPort, 0 when absent (no health check). False (logged) when
 * the value does not read or lies outside 0..65535. */
DDS_Boolean PERSISTENCEParameterManager_getHealthCheckPort(const PERSISTENCEParameterManager *self, DDS_Long *port);

VESK_EXTERN_C_END

#endif
