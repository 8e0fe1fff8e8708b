/*
 * Wraps one ODBC connection, with autocommit off, for running statements and reading rows through
 * a driver's function table. open() picks the table and has to succeed before exec, prepare, the
 * binders or read_pages are called, because these use drv without checking it. Changes are kept by
 * commit(), so callers run their statements first and commit after. Statements handed out by
 * prepare() go back through free_statement() before close(), which clears drv and the handles.
 */
#include "odbc_file.hpp"

#include <mutex>

#include "internal.hpp"

namespace veskc {

bool OdbcFile::open(const char *driver_text, const char *dsn, const char *user, const char *password,
                    const std::string &owner)
{
    static QELSqliteOdbcDriver linked{};
    static std::once_flag linked_once;
    if (driver_text != nullptr) {
        drv = QELSqliteOdbcDriver_lookup(driver_text);
        if (drv == nullptr) {
            VESKC_FAIL("%s: the %s's driver_ptr does not name an ODBC function table of this process", owner.c_str(),
                       what.c_str());
            return false;
        }
    } else {
        // The linked table is shared by every OdbcFile in the process; call_once makes concurrent
        // first opens wait until it is filled.
        std::call_once(linked_once, [] { QELSqliteOdbcDriver_initialize(&linked); });
        drv = &linked;
    }
    if (dsn == nullptr || *dsn == '\0') {
        VESKC_FAIL("%s: the %s has no dsn", owner.c_str(), what.c_str());
        return false;
    }
    if (drv->SQLAllocEnv(&env) != SQL_SUCCESS || drv->SQLAllocConnect(env, &dbc) != SQL_SUCCESS) {
        VESKC_FAIL("%s: %s: cannot allocate ODBC handles", owner.c_str(), what.c_str());
        return false;
    }
    // User name and password go to the driver only; they are never logged.
    if (drv->SQLConnect(dbc, (SQLCHAR *)dsn, SQL_NTS, (SQLCHAR *)user, SQL_NTS, (SQLCHAR *)password, SQL_NTS) !=
        SQL_SUCCESS) {
        VESKC_FAIL("%s: %s: %s", owner.c_str(), what.c_str(), error(nullptr).c_str());
        return false;
    }
    // Set as soon as the connect succeeds, so that close() still disconnects when the autocommit
    // step below fails.
    connected = true;
    path = dsn;
    // With "Database=/tmp/a.db;X=1", at is 0 and end is 18, so substr(9, 9) gives "/tmp/a.db".
    // Without "Database=" the whole dsn stays as the path.
    const size_t at = path.find("Database=");
    if (at != std::string::npos) {
        const size_t end = path.find(';', at);
        path = path.substr(at + 9, end == std::string::npos ? std::string::npos : end - at - 9);
    }
    if (drv->SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, SQL_IS_UINTEGER) !=
        SQL_SUCCESS) {
        VESKC_FAIL("%s \"%s\": %s", what.c_str(), path.c_str(), error(nullptr).c_str());
        return false;
    }
    return true;
}

std::string OdbcFile::error(SQLHSTMT stmt) const
{
    SQLCHAR state[6] = {0}, msg[SQL_MAX_MESSAGE_LENGTH] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (drv == nullptr ||
        !SQL_SUCCEEDED(drv->SQLError(env, stmt == nullptr ? dbc : nullptr, stmt, state, &native, msg, sizeof msg, &len))) {
        return "unknown ODBC error";
    }
    return reinterpret_cast<char *>(msg);
}

bool OdbcFile::exec(const char *sql)
{
    SQLHSTMT s = nullptr;
    if (drv->SQLAllocStmt(dbc, &s) != SQL_SUCCESS) {
        VESKC_FAIL("%s \"%s\": %s", what.c_str(), path.c_str(), error(nullptr).c_str());
        return false;
    }
    const SQLRETURN rc = drv->SQLExecDirect(s, (SQLCHAR *)sql, SQL_NTS);
    const bool ok = rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA;
    if (!ok) {
        // The message is read before the statement is dropped, since its diagnostics go with it.
        VESKC_FAIL("%s \"%s\": %s", what.c_str(), path.c_str(), error(s).c_str());
    }
    drv->SQLFreeStmt(s, SQL_DROP);
    return ok;
}

bool OdbcFile::commit(bool report)
{
    if (drv->SQLTransact(env, dbc, SQL_COMMIT) != SQL_SUCCESS) {
        if (report) VESKC_FAIL("%s \"%s\": commit: %s", what.c_str(), path.c_str(), error(nullptr).c_str());
        return false;
    }
    return true;
}

SQLHSTMT OdbcFile::prepare(const char *sql)
{
    SQLHSTMT s = nullptr;
    if (drv->SQLAllocStmt(dbc, &s) != SQL_SUCCESS) {
        VESKC_FAIL("%s \"%s\": %s", what.c_str(), path.c_str(), error(nullptr).c_str());
        return nullptr;
    }
    if (drv->SQLPrepare(s, (SQLCHAR *)sql, SQL_NTS) != SQL_SUCCESS) {
        VESKC_FAIL("%s \"%s\": prepare: %s", what.c_str(), path.c_str(), error(s).c_str());
        drv->SQLFreeStmt(s, SQL_DROP);
        return nullptr;
    }
    return s;
}

bool OdbcFile::bind_guid(SQLHSTMT s, SQLUSMALLINT n, unsigned char *g)
{
    // The driver reads g and the length at execute time, not here. Both must outlive the
    // statement's executions, which is why the length is a member and not a local.
    return drv->SQLBindParameter(s, n, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_BINARY, 16, 0, g, 16, &guid_len_) ==
           SQL_SUCCESS;
}

bool OdbcFile::bind_i64(SQLHSTMT s, SQLUSMALLINT n, int64_t *v)
{
    return drv->SQLBindParameter(s, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, v, 0, nullptr) == SQL_SUCCESS;
}

// With a batch of 100 and 250 rows the pages hold 100, 100 and 50, and the short third ends the
// loop; 200 rows take a third, empty page. batch must be above zero, or no page counts as short.
bool OdbcFile::read_pages(SQLHSTMT s, const int64_t &batch, int64_t &after, const int64_t &seq,
                          const std::function<bool()> &row)
{
    for (;;) {
        if (drv->SQLExecute(s) != SQL_SUCCESS) return false;
        int64_t rows = 0;
        bool ok = true;
        SQLRETURN rc;
        while ((rc = drv->SQLFetch(s)) == SQL_SUCCESS) {
            rows++;
            // Moved on before row() runs, so a row that stops the read is already passed. The next
            // execute picks the new value up through its binding.
            after = seq;
            if (!row()) {
                ok = false;
                break;
            }
        }
        if (ok && rc != SQL_NO_DATA) ok = false;
        // SQL_CLOSE ends the cursor but keeps the prepared text and bindings, which the next
        // execute needs.
        drv->SQLFreeStmt(s, SQL_CLOSE);
        if (!ok) return false;
        if (rows < batch) return true;
    }
}

void OdbcFile::free_statement(SQLHSTMT &s)
{
    if (s != nullptr && drv != nullptr) drv->SQLFreeStmt(s, SQL_DROP);
    s = nullptr;
}

void OdbcFile::close()
{
    // A null drv marks a file never opened or already closed, so the destructor may call this
    // again.
    if (drv == nullptr) return;
    if (connected) drv->SQLDisconnect(dbc);
    if (dbc != nullptr) drv->SQLFreeConnect(dbc);
    if (env != nullptr) drv->SQLFreeEnv(env);
    connected = false;
    dbc = nullptr;
    env = nullptr;
    drv = nullptr;
}

} // namespace veskc
