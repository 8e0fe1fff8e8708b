/* libqelsqlite: the ODBC-subset facade over SQLite that the persistence service and the
 * platform's durable writer history and reader state use. The names and values are ODBC's, so
 * code written against the ODBC interface builds against this header; there is no driver
 * manager: the functions are linked, and a function table (QELSqliteOdbcDriver) hands them to
 * code that takes them by address.
 *
 * Handles: SQLAllocEnv, SQLAllocConnect, SQLAllocStmt; SQLFreeStmt (SQL_CLOSE, SQL_DROP,
 * SQL_UNBIND, SQL_RESET_PARAMS), SQLDisconnect, SQLFreeConnect, SQLFreeEnv.
 * Parameters and columns are bound by address (SQLBindParameter, SQLBindCol) and read or
 * written at each SQLExecute / SQLFetch. A length indicator SQL_NULL_DATA is NULL; text given
 * with SQL_NTS (or without an indicator) ends at its NUL.
 * SQLExecute of an UPDATE or DELETE that changes no row answers SQL_NO_DATA; SQLFetch after the
 * last row answers SQL_NO_DATA (100).
 * SQLError gives the last error of a handle once (then SQL_NO_DATA): a five-character state and
 * a message of at most SQL_MAX_MESSAGE_LENGTH - 1 characters.
 *
 * Connection string (the server name of SQLConnect): "name=value" pairs separated by ";",
 * empty pairs skipped, names compared without case, a value may be written {in braces}.
 * Known names: Database (the file; required), Timeout (busy time-out in ms, default 100000),
 * SyncPragma (OFF, NORMAL, FULL or EXTRA), JournalMode (DELETE, TRUNCATE, PERSIST, MEMORY, WAL or
 * OFF), NoCreat (1: the file must exist), NoTXN (1: transactions are not used, every statement
 * commits at once), Vacuum (1 or FULL: VACUUM when disconnecting; INCREMENTAL: an incremental
 * vacuum then; 0 or NONE: none), Tracefile (a file to which every
 * executed statement text is appended, never the bound values), StepAPI, ShortNames,
 * LongNames and NoWCHAR (accepted and checked, no effect here). Booleans are 0/1, yes/no,
 * true/false or on/off. DSN is ignored with a warning. Any other name, a name given twice or a
 * malformed value fails the connection.
 *
 * Files: the database must be in an existing directory and be named
 * "<prefix>WH<base-32>[_<n>].db", "<prefix>RS<base-32>[_<n>].db", "<prefix>LG<base-32>[_<n>].db"
 * or "<prefix>GroupInfo.db", with a prefix of letters, digits, '_', '.' and '-' and a base-32
 * text of 0-9 and A-V. A path longer than the platform's limit is refused. A file that is not a
 * database or is corrupt fails with an error text naming it; nothing here removes, truncates or
 * re-creates such a file. User name and password are accepted and not used (SQLite has no
 * login); they are never logged. */
#ifndef VESK_SQLITE_ODBC_H
#define VESK_SQLITE_ODBC_H

#include <stddef.h>

#define QELSQLITE_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef signed short SQLRETURN;
typedef short SQLSMALLINT;
typedef unsigned short SQLUSMALLINT;
typedef int SQLINTEGER;
typedef unsigned int SQLUINTEGER;
typedef long SQLLEN;
typedef unsigned long SQLULEN;
typedef unsigned char SQLCHAR;
typedef void *SQLPOINTER;
typedef void *SQLHANDLE;
typedef SQLHANDLE SQLHENV;
typedef SQLHANDLE SQLHDBC;
typedef SQLHANDLE SQLHSTMT;

#define SQL_SUCCESS 0
#define SQL_SUCCESS_WITH_INFO 1
#define SQL_NO_DATA 100
#define SQL_ERROR (-1)
#define SQL_INVALID_HANDLE (-2)
#define SQL_SUCCEEDED(rc) (((rc) & (~1)) == 0)

#define SQL_NTS (-3)
#define SQL_NULL_DATA (-1)
#define SQL_NULL_HANDLE 0
#define SQL_MAX_MESSAGE_LENGTH 1024

/* SQL data types */
#define SQL_CHAR 1
#define SQL_INTEGER 4
#define SQL_SMALLINT 5
#define SQL_FLOAT 6
#define SQL_REAL 7
#define SQL_DOUBLE 8
#define SQL_VARCHAR 12
#define SQL_LONGVARCHAR (-1)
#define SQL_BINARY (-2)
#define SQL_VARBINARY (-3)
#define SQL_LONGVARBINARY (-4)
#define SQL_BIGINT (-5)
#define SQL_TINYINT (-6)

/* C data types */
#define SQL_C_CHAR SQL_CHAR
#define SQL_C_LONG SQL_INTEGER
#define SQL_C_SHORT SQL_SMALLINT
#define SQL_C_FLOAT SQL_REAL
#define SQL_C_DOUBLE SQL_DOUBLE
#define SQL_C_BINARY SQL_BINARY
#define SQL_C_TINYINT SQL_TINYINT
#define SQL_C_SLONG (-16)
#define SQL_C_SSHORT (-15)
#define SQL_C_ULONG (-18)
#define SQL_C_USHORT (-17)
#define SQL_C_SBIGINT (-25)
#define SQL_C_UBIGINT (-27)
#define SQL_C_STINYINT (-26)
#define SQL_C_UTINYINT (-28)

#define SQL_PARAM_INPUT 1

/* SQLFreeStmt options */
#define SQL_CLOSE 0
#define SQL_DROP 1
#define SQL_UNBIND 2
#define SQL_RESET_PARAMS 3

/* Connection attributes and transactions */
#define SQL_ATTR_AUTOCOMMIT 102
#define SQL_AUTOCOMMIT_OFF 0UL
#define SQL_AUTOCOMMIT_ON 1UL
#define SQL_IS_UINTEGER (-5)
#define SQL_COMMIT 0
#define SQL_ROLLBACK 1
#define SQL_HANDLE_ENV 1
#define SQL_HANDLE_DBC 2
#define SQL_HANDLE_STMT 3

/* The driver's allocator: the handles' own memory comes from it (malloc/free by default). */
typedef struct DLDRIVERSqlAllocator {
    void *(*allocate)(size_t size);
    void (*release)(void *memory);
} DLDRIVERSqlAllocator;

/* Fills the allocator with the platform heap's functions. */
QELSQLITE_API void DLDRIVERSqlAllocator_initialize(DLDRIVERSqlAllocator *allocator);
/* Installs an allocator for handles allocated afterwards (null: back to malloc/free). Handles
 * keep the allocator they were made with. */
QELSQLITE_API SQLRETURN SQLSetAllocator(const DLDRIVERSqlAllocator *allocator);

QELSQLITE_API SQLRETURN SQLAllocEnv(SQLHENV *env);
QELSQLITE_API SQLRETURN SQLAllocConnect(SQLHENV env, SQLHDBC *dbc);
QELSQLITE_API SQLRETURN SQLConnect(SQLHDBC dbc, SQLCHAR *server, SQLSMALLINT server_length, SQLCHAR *user,
                                   SQLSMALLINT user_length, SQLCHAR *password, SQLSMALLINT password_length);
QELSQLITE_API SQLRETURN SQLSetConnectAttr(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
QELSQLITE_API SQLRETURN SQLAllocStmt(SQLHDBC dbc, SQLHSTMT *stmt);
QELSQLITE_API SQLRETURN SQLPrepare(SQLHSTMT stmt, SQLCHAR *text, SQLINTEGER length);
QELSQLITE_API SQLRETURN SQLBindParameter(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT io_type, SQLSMALLINT c_type,
                                         SQLSMALLINT sql_type, SQLULEN column_size, SQLSMALLINT digits,
                                         SQLPOINTER value, SQLLEN buffer_length, SQLLEN *indicator);
QELSQLITE_API SQLRETURN SQLBindCol(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER value,
                                   SQLLEN buffer_length, SQLLEN *indicator);
QELSQLITE_API SQLRETURN SQLExecute(SQLHSTMT stmt);
QELSQLITE_API SQLRETURN SQLExecDirect(SQLHSTMT stmt, SQLCHAR *text, SQLINTEGER length);
QELSQLITE_API SQLRETURN SQLFetch(SQLHSTMT stmt);
QELSQLITE_API SQLRETURN SQLFreeStmt(SQLHSTMT stmt, SQLUSMALLINT option);
QELSQLITE_API SQLRETURN SQLError(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLCHAR *state, SQLINTEGER *native_error,
                                 SQLCHAR *message, SQLSMALLINT message_max, SQLSMALLINT *message_length);
QELSQLITE_API SQLRETURN SQLTransact(SQLHENV env, SQLHDBC dbc, SQLUSMALLINT completion);
QELSQLITE_API SQLRETURN SQLEndTran(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT completion);
QELSQLITE_API SQLRETURN SQLDisconnect(SQLHDBC dbc);
QELSQLITE_API SQLRETURN SQLFreeConnect(SQLHDBC dbc);
QELSQLITE_API SQLRETURN SQLFreeEnv(SQLHENV env);

/* The function table handed to code that takes the ODBC functions by address. `library` is
 * the shared library they came from (always null: they are linked). */
typedef struct QELSqliteOdbcDriver {
    void *library;
    SQLRETURN (*SQLAllocEnv)(SQLHENV *);
    SQLRETURN (*SQLAllocConnect)(SQLHENV, SQLHDBC *);
    SQLRETURN (*SQLConnect)(SQLHDBC, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT);
    SQLRETURN (*SQLSetConnectAttr)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    SQLRETURN (*SQLAllocStmt)(SQLHDBC, SQLHSTMT *);
    SQLRETURN (*SQLPrepare)(SQLHSTMT, SQLCHAR *, SQLINTEGER);
    SQLRETURN (*SQLBindParameter)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT,
                                  SQLPOINTER, SQLLEN, SQLLEN *);
    SQLRETURN (*SQLBindCol)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *);
    SQLRETURN (*SQLExecute)(SQLHSTMT);
    SQLRETURN (*SQLExecDirect)(SQLHSTMT, SQLCHAR *, SQLINTEGER);
    SQLRETURN (*SQLFetch)(SQLHSTMT);
    SQLRETURN (*SQLFreeStmt)(SQLHSTMT, SQLUSMALLINT);
    SQLRETURN (*SQLError)(SQLHENV, SQLHDBC, SQLHSTMT, SQLCHAR *, SQLINTEGER *, SQLCHAR *, SQLSMALLINT, SQLSMALLINT *);
    SQLRETURN (*SQLTransact)(SQLHENV, SQLHDBC, SQLUSMALLINT);
    SQLRETURN (*SQLEndTran)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT);
    SQLRETURN (*SQLDisconnect)(SQLHDBC);
    SQLRETURN (*SQLFreeConnect)(SQLHDBC);
    SQLRETURN (*SQLFreeEnv)(SQLHENV);
    SQLRETURN (*SQLSetAllocator)(const DLDRIVERSqlAllocator *);
} QELSqliteOdbcDriver;

/* Fills a caller-owned table with the linked functions and registers it; false when out of
 * memory. A table is registered once however often it is initialised. */
QELSQLITE_API int QELSqliteOdbcDriver_initialize(QELSqliteOdbcDriver *driver);
/* Unregisters the table (its text no longer resolves). */
QELSQLITE_API void QELSqliteOdbcDriver_finalize(QELSqliteOdbcDriver *driver);
/* The text form of a table's address, "%p", into buffer; false when it does not fit. */
QELSQLITE_API int QELSqliteOdbcDriver_to_string(const QELSqliteOdbcDriver *driver, char *buffer, size_t size);
/* The registered table whose "%p" text is exactly `text`, or null. The text is compared with the
 * texts of the registered tables and never turned into an address, so text from outside (a QoS
 * property) cannot make the caller use memory that is not a table of this process. */
QELSQLITE_API const QELSqliteOdbcDriver *QELSqliteOdbcDriver_lookup(const char *text);

/* True when `path` names a database file this facade opens (the naming rule above, length
 * within the platform's limit); the directory is not checked. */
QELSQLITE_API int QELSqlite_is_allowed_database_name(const char *path);

/* A connection of its own to an existing database file that copies the file's write-ahead log
 * into it (a passive checkpoint: it never waits for, nor blocks, a writer of the file), so that
 * the writer's commits need not do it themselves. Null when the file cannot be opened (logged). */
typedef struct QELSqliteCheckpointer QELSqliteCheckpointer;
QELSQLITE_API QELSqliteCheckpointer *QELSqliteCheckpointer_open(const char *path);
/* One passive checkpoint; false when it failed (logged). `copied_all` (may be null) is set when
 * the whole log is in the file now, so that the next transaction of a writer starts it over. */
QELSQLITE_API int QELSqliteCheckpointer_run(QELSqliteCheckpointer *checkpointer, int *copied_all);
QELSQLITE_API void QELSqliteCheckpointer_close(QELSqliteCheckpointer *checkpointer);

#ifdef __cplusplus
}
#endif

#endif
