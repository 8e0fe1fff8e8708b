/* The persistence service's group-information database "<prefix>GroupInfo.db" and its lock.
 *
 * The database manager owns one connection to the file through the platform's ODBC facade
 * (vesk/sqlite/odbc.h), prepares its statements once and binds them to two record buffers: one
 * group-information row (a persisted topic of a participant's persistence group) and one
 * durable-subscription row. A caller fills a buffer and stores it, or begins an iteration and
 * fetches rows into it. The statements share the buffers: one thread at a time.
 *
 * Tables: PERSISTENCE_GROUP_INFO, PERSISTENCE_DUR_SUB_INFO and PERSISTENCE_SERVICE_LOCK. The lock
 * table holds one row per running service that took the lock: its process id, host name and the
 * time of its last refresh. A service refuses to start while any row is there; it removes only
 * its own row when it stops, and a row left by a crashed service stays until it is deleted by
 * hand (the refusal message says how).
 *
 * With restore off (a clean start) creation first removes the writer-history and reader-state
 * files of every recorded topic and every participant's durable-subscription files, then drops
 * the tables. Only files whose names are built from stored GUIDs, in the storage directory, are
 * removed. A file that is damaged or not a database fails the creation ("ODBC error: ..." naming
 * it) and is left as it is.
 *
 * ODBC failures are logged at the fatal level with the driver's text. */
#ifndef PERSISTENCE_CFGMANAGER_DATABASE_MANAGER_H
#define PERSISTENCE_CFGMANAGER_DATABASE_MANAGER_H

#include "vesk/core/ntp_time.h"
#include "vesk/sqlite/odbc.h"
#include "persistence/cfgManager/cfg_file_classes.h"

VESK_EXTERN_C_BEGIN

#define PERSISTENCE_DATABASE_GROUP_INFO_TABLE "PERSISTENCE_GROUP_INFO"
#define PERSISTENCE_DATABASE_DUR_SUB_INFO_TABLE "PERSISTENCE_DUR_SUB_INFO"
#define PERSISTENCE_DATABASE_LOCK_TABLE "PERSISTENCE_SERVICE_LOCK"
#define PERSISTENCE_DATABASE_FILE_NAME "GroupInfo.db"
/* Longest participant, group, topic, type and durable-subscription name. */
#define PERSISTENCE_DATABASE_NAME_MAX 230
#define PERSISTENCE_DATABASE_TYPE_CODE_MAX 64512
#define PERSISTENCE_DATABASE_SQL_MAX 1024
/* Longest connection string and data-file name. */
#define PERSISTENCE_DATABASE_PATH_MAX 255
#define PERSISTENCE_DATABASE_HOST_NAME_MAX 256

/* One PERSISTENCE_GROUP_INFO row. */
typedef struct PERSISTENCEDatabaseTsInfo {
    char participantName[PERSISTENCE_DATABASE_NAME_MAX + 1];
    char topicSetName[PERSISTENCE_DATABASE_NAME_MAX + 1];
    char topicName[PERSISTENCE_DATABASE_NAME_MAX + 1];
    char typeName[PERSISTENCE_DATABASE_NAME_MAX + 1];
    DDS_Octet dwVirtualGuid[16];
    DDS_Octet drVirtualGuid[16];
    DDS_Long maxSerializedSize;
    DDS_Char keyed; /* 1 when the type has a key */
    DDS_LongLong typeId;
    DDS_Octet *typeCode; /* the manager's buffer, PERSISTENCE_DATABASE_TYPE_CODE_MAX octets */
    SQLLEN typeCodeLength; /* SQL_NULL_DATA: NULL */
    DDS_Octet *typeObject; /* the manager's buffer, typeObjectMaxLength octets */
    SQLLEN typeObjectLength;
    /* durability-service values; each indicator SQL_NULL_DATA when not recorded */
    DDS_Long cleanupDelaySec;
    DDS_Long cleanupDelayNanosec;
    DDS_Long historyKind;
    DDS_Long historyDepth;
    DDS_Long maxSamples;
    DDS_Long maxInstances;
    DDS_Long maxSamplesPerInstance;
    SQLLEN historyKindIndicator;
    SQLLEN historyDepthIndicator;
    SQLLEN maxSamplesIndicator;
    SQLLEN maxInstancesIndicator;
    SQLLEN maxSamplesPerInstanceIndicator;
    SQLLEN cleanupDelayIndicator;
    DDS_LongLong cleanupDelay; /* seconds << 32 | nanoseconds, filled by the store */
} PERSISTENCEDatabaseTsInfo;

/* One PERSISTENCE_DUR_SUB_INFO row. */
typedef struct PERSISTENCEDatabaseDurSubInfo {
    char participantName[PERSISTENCE_DATABASE_NAME_MAX + 1];
    DDS_Octet instanceHandle[16];
    char name[PERSISTENCE_DATABASE_NAME_MAX + 1];
    char topicName[PERSISTENCE_DATABASE_NAME_MAX + 1];
    DDS_Long quorum;
    QELNtpTime timestamp;
    DDS_LongLong packedTimestamp; /* seconds << 32 | fraction; -2 beyond 0xFFFFFFFE seconds */
    DDS_Octet writerGuid[16];
    DDS_Long isDeleted;
    DDS_Long sequenceNumberHigh;
    DDS_UnsignedLong sequenceNumberLow;
    DDS_LongLong sequenceNumber;
} PERSISTENCEDatabaseDurSubInfo;

typedef struct PERSISTENCEDatabaseManager {
    DDS_Long initialized; /* PERSISTENCE_RECORD_INITIALIZED / _FINALIZED */
    QELSqliteOdbcDriver odbc;
    DDS_Boolean connected;
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT tsInfoSelect;
    SQLHSTMT tsInfoInsert;
    SQLHSTMT tsInfoUpdate;
    SQLHSTMT durSubSelect;
    SQLHSTMT durSubInsert;
    SQLHSTMT durSubUpdate;
    SQLHSTMT durSubTopicSelect;
    SQLHSTMT lockRefresh; /* prepared on the first refresh */
    SQLLEN guidLength;    /* 16 */
    SQLLEN guidLength2;   /* 16 */
    PERSISTENCEDatabaseTsInfo tsInfo;
    PERSISTENCEDatabaseDurSubInfo durSubInfo;
    DDS_Octet *typeCodeBuffer;
    DDS_Octet *typeObjectBuffer;
    PERSISTENCECfgFileDatabaseCx *storage; /* not owned */
    char driverText[32];                   /* "%p" of odbc */
    DDS_UnsignedLong typeObjectMaxLength;
    /* the path of the database file (for messages) */
    char databasePath[PERSISTENCE_DATABASE_PATH_MAX + 1];
    /* this process's host name, bound by the lock statements */
    char hostName[PERSISTENCE_DATABASE_HOST_NAME_MAX + 1];
    /* set once this manager has inserted its lock row, cleared when it removes it */
    DDS_Boolean lockTaken;
    /* buffers bound by the durable-subscription topic query */
    SQLLEN nameIndicator;
    SQLLEN topicNameIndicator;
    SQLLEN instanceHandleIndicator; /* of the durable-subscription rows read by the iteration */
} PERSISTENCEDatabaseManager;

/* A connected manager for the persistent storage, or null (logged, "database manager" as an
 * initialisation failure). */
DURNEL_API PERSISTENCEDatabaseManager *PERSISTENCEDatabaseManager_new(PERSISTENCECfgFileDatabaseCx *storage);
/* Releases statements, connection, environment and buffers; a record not marked initialised
 * is left alone. The caller frees the record with QELOsapiHeap_freeStructure. */
DURNEL_API void PERSISTENCEDatabaseManager_finalize(PERSISTENCEDatabaseManager *self);
/* Finalises and frees (null ignored). */
DURNEL_API void PERSISTENCEDatabaseManager_delete(PERSISTENCEDatabaseManager *self);

/* Stores self->tsInfo: insert, else update. */
DDS_Boolean PERSISTENCEDatabaseManager_assertTsInfo(PERSISTENCEDatabaseManager *self);
DDS_Boolean PERSISTENCEDatabaseManager_beginTsInfoIteration(PERSISTENCEDatabaseManager *self,
                                                            const char *participantName, const char *topicSetName);
/* SQL_SUCCESS: a row in self->tsInfo; SQL_NO_DATA: no more rows; anything else an error. */
SQLRETURN PERSISTENCEDatabaseManager_getNextTsInfo(PERSISTENCEDatabaseManager *self);
DDS_Long PERSISTENCEDatabaseManager_endTsInfoIteration(PERSISTENCEDatabaseManager *self);

/* Stores self->durSubInfo: insert, else update. */
DDS_Boolean PERSISTENCEDatabaseManager_assertDurSubInfo(PERSISTENCEDatabaseManager *self);
/* Iterates the participant's PERSISTENCE_DUR_SUB_INFO rows into self->durSubInfo (the instance
 * handle included). */
DDS_Boolean PERSISTENCEDatabaseManager_beginDurSubInfoIteration(PERSISTENCEDatabaseManager *self,
                                                                const char *participantName);
SQLRETURN PERSISTENCEDatabaseManager_getNextDurSubInfo(PERSISTENCEDatabaseManager *self);
DDS_Long PERSISTENCEDatabaseManager_endDurSubInfoIteration(PERSISTENCEDatabaseManager *self);
/* SQL_SUCCESS: found (name, topic name and deleted flag in self->durSubInfo); SQL_NO_DATA: not
 * found; anything else an error. */
SQLRETURN PERSISTENCEDatabaseManager_getDurSubTopic(PERSISTENCEDatabaseManager *self, const char *participantName,
                                                    const DDS_Octet instanceHandle[16]);

/* Inserts this process's lock row (pid, host, now). */
DDS_Boolean PERSISTENCEDatabaseManager_lockDatabase(PERSISTENCEDatabaseManager *self);
/* Sets the time of this process's row to now; false when the row is gone or on error. */
DDS_Boolean PERSISTENCEDatabaseManager_updateDatabaseLock(PERSISTENCEDatabaseManager *self);
/* True when a lock row is younger than `windowSeconds`; false also when the check fails. */
DDS_Boolean PERSISTENCEDatabaseManager_isDatabaseLocked(PERSISTENCEDatabaseManager *self,
                                                       DDS_UnsignedLong windowSeconds);
/* Deletes this process's own row when this manager took the lock, and nothing else. True when
 * there was nothing to delete or the delete ran. */
DDS_Boolean PERSISTENCEDatabaseManager_unlockDatabase(PERSISTENCEDatabaseManager *self);
/* Describes the lock rows ("pid 12 on host 'h', last refreshed 2026-01-01 10:00:00 UTC; ...")
 * into buffer, with the sqlite3 command that deletes the first one. False when there is none or
 * it cannot be read. */
DDS_Boolean PERSISTENCEDatabaseManager_describeDatabaseLock(PERSISTENCEDatabaseManager *self, char *buffer,
                                                           size_t size);

/* SQLite's log callback (installed when QEL_SQLITE3_LOG_ERRORS is set). */
void PERSISTENCEDatabaseManager_onSqliteError(void *context, int errorCode, const char *message);

/* The name of a data file of a service topic: "<directory>[/]<prefix><kind><base-32 of guid>.db"
 * with kind "WH", "RS" or "LG". False when it does not fit PERSISTENCE_DATABASE_PATH_MAX. */
DDS_Boolean PERSISTENCEDatabaseManager_formatDataFileName(const PERSISTENCECfgFileDatabaseCx *storage,
                                                          const char *kind, const DDS_Octet guid[16], char *out,
                                                          size_t size);

VESK_EXTERN_C_END

#endif
