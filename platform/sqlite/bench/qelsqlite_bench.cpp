// A prepared 64-byte insert loop through the ODBC facade against the same loop on the SQLite C
// API, in one run (same file layout, one transaction per 1000 rows).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "vesk/sqlite/odbc.h"

namespace {

std::string temp_dir()
{
    char tmpl[] = "/tmp/qelsqlite_bench_XXXXXX";
    const char *d = mkdtemp(tmpl);
    return d != nullptr ? d : "/tmp";
}

const char *k_create = "CREATE TABLE IF NOT EXISTS t (k INTEGER, v VARBINARY(64))";
const char *k_insert = "INSERT INTO t VALUES (?, ?)";

void BM_FacadeInsert64(benchmark::State &state)
{
    const std::string dir = temp_dir();
    const std::string file = dir + "/benchWH01.db";
    const std::string cs = "Database=" + file + ";SyncPragma=OFF;JournalMode=MEMORY";
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT st;
    SQLAllocEnv(&env);
    SQLAllocConnect(env, &dbc);
    if (SQLConnect(dbc, (SQLCHAR *)cs.c_str(), SQL_NTS, nullptr, 0, nullptr, 0) != SQL_SUCCESS) {
        state.SkipWithError("connect");
        return;
    }
    SQLAllocStmt(dbc, &st);
    SQLExecDirect(st, (SQLCHAR *)k_create, SQL_NTS);
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, SQL_IS_UINTEGER);
    SQLPrepare(st, (SQLCHAR *)k_insert, SQL_NTS);
    int64_t key = 0;
    unsigned char payload[64];
    memset(payload, 0xAB, sizeof payload);
    SQLLEN len = sizeof payload;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &key, 0, nullptr);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, 64, 0, payload, sizeof payload, &len);
    for (auto _ : state) {
        key++;
        if (SQLExecute(st) != SQL_SUCCESS) {
            state.SkipWithError("execute");
            break;
        }
        if (key % 1000 == 0) SQLTransact(env, dbc, SQL_COMMIT);
    }
    SQLTransact(env, dbc, SQL_COMMIT);
    SQLFreeStmt(st, SQL_DROP);
    SQLDisconnect(dbc);
    SQLFreeConnect(dbc);
    SQLFreeEnv(env);
    unlink(file.c_str());
    rmdir(dir.c_str());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FacadeInsert64);

void BM_Sqlite3Insert64(benchmark::State &state)
{
    const std::string dir = temp_dir();
    const std::string file = dir + "/benchWH01.db";
    sqlite3 *db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        state.SkipWithError("open");
        return;
    }
    sqlite3_exec(db, "PRAGMA synchronous=OFF;PRAGMA journal_mode=MEMORY", nullptr, nullptr, nullptr);
    sqlite3_exec(db, k_create, nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, k_insert, -1, &st, nullptr);
    unsigned char payload[64];
    memset(payload, 0xAB, sizeof payload);
    int64_t key = 0;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (auto _ : state) {
        key++;
        sqlite3_reset(st);
        sqlite3_bind_int64(st, 1, key);
        sqlite3_bind_blob(st, 2, payload, sizeof payload, SQLITE_STATIC);
        if (sqlite3_step(st) != SQLITE_DONE) {
            state.SkipWithError("step");
            break;
        }
        if (key % 1000 == 0) {
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        }
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(st);
    sqlite3_close(db);
    unlink(file.c_str());
    rmdir(dir.c_str());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sqlite3Insert64);

} // namespace
