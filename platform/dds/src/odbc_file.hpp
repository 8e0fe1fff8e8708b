// One SQLite file opened through an ODBC function table: the durable writer history (WH files)
// and the reader state (RS files) keep their rows this way. The table comes from a property that
// any configuration can set, so it is used only when its text names a table this process
// registered (QELSqliteOdbcDriver_lookup); without the property the linked functions are used.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "vesk/sqlite/odbc.h"

namespace veskc {

struct OdbcFile {
    const QELSqliteOdbcDriver *drv = nullptr;
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    bool connected = false;
    std::string path; // the Database attribute, for messages
    std::string what; // "writer history" or "reader state", for messages

    // Connects with autocommit off. driver_text may be null (the linked functions). Logs and
    // answers false on failure; close() is then still to be called.
    bool open(const char *driver_text, const char *dsn, const char *user, const char *password,
              const std::string &owner);
    // The last error of the statement (or of the connection when stmt is null).
    std::string error(SQLHSTMT stmt) const;
    // Runs one statement without parameters; SQL_NO_DATA counts as success.
    bool exec(const char *sql);
    // A failed COMMIT is logged unless `report` is false (a caller that says it once per spell).
    bool commit(bool report = true);
    SQLHSTMT prepare(const char *sql);
    bool bind_guid(SQLHSTMT s, SQLUSMALLINT n, unsigned char *g);
    bool bind_i64(SQLHSTMT s, SQLUSMALLINT n, int64_t *v);
    // Runs a prepared statement that reads rows in sequence order a page at a time ("... WHERE
    // seq > ? ORDER BY seq LIMIT ?" with `after` and `batch` bound to its parameters and the
    // row's seq bound to `seq`) until a page comes back short. `row` takes each fetched row and
    // answers false to stop. False when an execute or fetch failed or `row` stopped.
    bool read_pages(SQLHSTMT s, const int64_t &batch, int64_t &after, const int64_t &seq,
                    const std::function<bool()> &row);
    void free_statement(SQLHSTMT &s);
    void close();
    ~OdbcFile() { close(); }

private:
    SQLLEN guid_len_ = 16;
};

} // namespace veskc
