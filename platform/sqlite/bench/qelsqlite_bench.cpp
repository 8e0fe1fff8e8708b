// A prepared 64-byte insert loop through the ODBC facade against the same loop on the SQLite C
// API, in one run (same file layout, one transaction per 1000 rows): each loop on its own, and
// both in alternating turns for a ratio that load on the machine disturbs less.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "vesk/sqlite/odbc.h"

namespace {

// Measures what the ODBC facade costs over plain SQLite when inserting rows of an integer key and
// a 64-byte blob. temp_dir gives a benchmark its own directory, where the database files are made
// and from which they are removed at the end of a full run. The facade and the direct loops
// prepare the same SQL text and use the same journal and sync settings, so that what differs is
// the facade itself. The files are named benchWH01.db and benchWH02.db because the facade opens
// only names that follow its naming rule.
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
    // Set after the CREATE, which therefore commits by itself; from here on the first SQLExecute
    // after a commit opens a transaction.
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, SQL_IS_UINTEGER);
    SQLPrepare(st, (SQLCHAR *)k_insert, SQL_NTS);
    int64_t key = 0;
    unsigned char payload[64];
    memset(payload, 0xAB, sizeof payload);
    SQLLEN len = sizeof payload;
    // Only the address of key is stored, so key++ in the loop is enough and nothing is bound
    // again.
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
    // Commits the rows after the last full thousand: 2500 iterations commit twice in the loop and
    // the remaining 500 rows here.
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

// Does by hand what the facade does inside SQLExecute: reset, bind both values again, step, and
// open a transaction after each commit.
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
        // SQLite refuses to bind to a statement that was stepped and not reset.
        sqlite3_reset(st);
        sqlite3_bind_int64(st, 1, key);
        // SQLITE_STATIC lets SQLite read payload in place; the array outlives the statement, which
        // is finalised below.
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

// Both loops in turns of 1000 rows (the order alternating), each turn timed on its own: other
// load on the machine falls on both alike, and the quickest turn of each (the one least
// disturbed) gives "facade_vs_direct", the facade's throughput as a fraction of the direct one.
void BM_FacadeVsDirectInTurns(benchmark::State &state)
{
    const std::string dir = temp_dir();
    const std::string facade_file = dir + "/benchWH01.db", direct_file = dir + "/benchWH02.db";
    const std::string cs = "Database=" + facade_file + ";SyncPragma=OFF;JournalMode=MEMORY";
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT fst;
    SQLAllocEnv(&env);
    SQLAllocConnect(env, &dbc);
    sqlite3 *db = nullptr;
    if (SQLConnect(dbc, (SQLCHAR *)cs.c_str(), SQL_NTS, nullptr, 0, nullptr, 0) != SQL_SUCCESS ||
        sqlite3_open(direct_file.c_str(), &db) != SQLITE_OK) {
        state.SkipWithError("connect");
        return;
    }
    SQLAllocStmt(dbc, &fst);
    SQLExecDirect(fst, (SQLCHAR *)k_create, SQL_NTS);
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, SQL_IS_UINTEGER);
    SQLPrepare(fst, (SQLCHAR *)k_insert, SQL_NTS);
    int64_t fkey = 0, dkey = 0;
    unsigned char payload[64];
    memset(payload, 0xAB, sizeof payload);
    SQLLEN len = sizeof payload;
    SQLBindParameter(fst, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &fkey, 0, nullptr);
    SQLBindParameter(fst, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, 64, 0, payload, sizeof payload, &len);
    sqlite3_exec(db, "PRAGMA synchronous=OFF;PRAGMA journal_mode=MEMORY", nullptr, nullptr, nullptr);
    sqlite3_exec(db, k_create, nullptr, nullptr, nullptr);
    sqlite3_stmt *dst = nullptr;
    sqlite3_prepare_v2(db, k_insert, -1, &dst, nullptr);
    // A turn is one whole transaction, so a timing includes one BEGIN and one COMMIT on either
    // side.
    constexpr int k_turn = 1000;
    // No BEGIN is seen here: the first SQLExecute after a commit runs it.
    auto facade_turn = [&] {
        for (int i = 0; i < k_turn; i++) {
            fkey++;
            if (SQLExecute(fst) != SQL_SUCCESS) return false;
        }
        return SQLTransact(env, dbc, SQL_COMMIT) == SQL_SUCCESS;
    };
    auto direct_turn = [&] {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < k_turn; i++) {
            dkey++;
            sqlite3_reset(dst);
            sqlite3_bind_int64(dst, 1, dkey);
            sqlite3_bind_blob(dst, 2, payload, sizeof payload, SQLITE_STATIC);
            if (sqlite3_step(dst) != SQLITE_DONE) return false;
        }
        return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    };
    using clock = std::chrono::steady_clock;
    double facade_ns = 0, direct_ns = 0, facade_best = 0, direct_best = 0;
    bool facade_first = true;
    for (auto _ : state) {
        for (int k = 0; k < 2; k++) {
            // With facade_first true, k = 0 picks the facade and k = 1 the direct loop; with
            // facade_first false the comparison gives the opposite order.
            const bool facade = (k == 0) == facade_first;
            const auto t0 = clock::now();
            const bool ok = facade ? facade_turn() : direct_turn();
            const double ns = (double)std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - t0).count();
            if (!ok) {
                state.SkipWithError("insert");
                break;
            }
            (facade ? facade_ns : direct_ns) += ns;
            double &best = facade ? facade_best : direct_best;
            // Zero stands for no turn timed yet, so the first turn is taken whatever its time.
            if (best == 0 || ns < best) best = ns;
        }
        // Swapped after each iteration, so that neither side is always the second to run.
        facade_first = !facade_first;
    }
    sqlite3_finalize(dst);
    sqlite3_close(db);
    SQLFreeStmt(fst, SQL_DROP);
    SQLDisconnect(dbc);
    SQLFreeConnect(dbc);
    SQLFreeEnv(env);
    unlink(facade_file.c_str());
    unlink(direct_file.c_str());
    rmdir(dir.c_str());
    // An iteration inserts k_turn rows on each side, so 50 iterations make 50000 rows per side,
    // the divisor for both times.
    const double rows = (double)state.iterations() * k_turn;
    if (rows > 0 && facade_best > 0) {
        state.counters["facade_ns_per_row"] = facade_ns / rows;
        state.counters["direct_ns_per_row"] = direct_ns / rows;
        // Both turns insert the same number of rows, so throughput is the inverse of time: 2.0 ms
        // direct against 2.5 ms for the facade gives 0.8.
        state.counters["facade_vs_direct"] = direct_best / facade_best;
    }
}
BENCHMARK(BM_FacadeVsDirectInTurns);

} // namespace
