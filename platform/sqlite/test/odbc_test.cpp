// The ODBC facade over SQLite: every bound type both ways, strict connection strings, the
// function-table registry, and damaged files that must fail with their path and stay untouched.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "testsupport/testsupport.h"
#include "vesk/sqlite/odbc.h"

namespace {

// Drives the ODBC entry points the way a client would and compares return codes, fetched values
// and message texts with what was written. The fixture owns one environment and one connection
// handle, so a test that connects repeatedly has to disconnect in between. Statements without
// results go through a helper that allocates, runs and drops a handle per call, while tests that
// bind buffers hold their own statement and keep those buffers alive until the last execute or
// fetch. The registry and allocator tests need no database and run without the fixture.
SQLCHAR *sql(const char *s) { return reinterpret_cast<SQLCHAR *>(const_cast<char *>(s)); }

// The caller passes the handle the failing call used and null for the others, since diagnostics
// belong to one handle. The result is an empty string when there is no message to fetch, so it can
// be streamed into an assertion unconditionally.
std::string error_text(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt)
{
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLCHAR msg[SQL_MAX_MESSAGE_LENGTH] = {0};
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLError(env, dbc, stmt, state, &native, msg, sizeof msg, &len))) return "";
    return reinterpret_cast<char *>(msg);
}

// Binary mode keeps the bytes as they are on disk, which the before and after comparisons rely on.
// A file that cannot be opened reads as an empty string, not as an error.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class OdbcTest : public testsupport::TempDirTest {
protected:
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
    }
    // Disconnect comes first because ODBC refuses to free a connection handle that is still
    // connected. Its result is ignored: some tests have already disconnected, or never connected
    // successfully.
    void TearDown() override
    {
        SQLDisconnect(dbc);
        EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeEnv(env), SQL_SUCCESS);
    }
    // The default name fits the rule for database names, so a test that passes no name of its own
    // is not refused for that reason.
    std::string db(const char *name = "pfxWH0123456789ABCDEFGHIJKLMNOPQR.db") { return tmp_.file(name).string(); }
    // Every connection sends the password "secret" and no user name. The trace test searches its
    // file for that word, so the two have to change together.
    SQLRETURN connect(const std::string &cs)
    {
        return SQLConnect(dbc, sql(cs.c_str()), SQL_NTS, nullptr, 0, sql("secret"), SQL_NTS);
    }
    // Uses EXPECT and not ASSERT because a gtest ASSERT returns from the function without a value,
    // which does not compile in one that returns a string. A connect that wrongly succeeds is
    // therefore reported, and the test goes on.
    std::string connect_error(const std::string &cs)
    {
        EXPECT_EQ(connect(cs), SQL_ERROR) << cs;
        return error_text(nullptr, dbc, nullptr);
    }
    SQLHSTMT stmt()
    {
        SQLHSTMT s = nullptr;
        EXPECT_EQ(SQLAllocStmt(dbc, &s), SQL_SUCCESS);
        return s;
    }
    // Only the return code survives: the statement is dropped before returning and its message
    // goes with it. A test that needs the text has to keep its own statement.
    SQLRETURN exec(const char *text)
    {
        SQLHSTMT s = stmt();
        SQLRETURN rc = SQLExecDirect(s, sql(text), SQL_NTS);
        SQLFreeStmt(s, SQL_DROP);
        return rc;
    }
};

// One layout serves as parameter source and as fetch target. The members follow the order of the
// table's columns, and ind[i] belongs to column i + 1. The text buffer holds the 31 characters of
// the VARCHAR plus the NUL.
struct Row {
    char text[32];
    unsigned char guid[16];
    unsigned char blob[64];
    int32_t i32;
    int8_t i8;
    int64_t i64;
    int16_t i16;
    double d;
    SQLLEN ind[8];
};

TEST_F(OdbcTest, EverySqlTypeRoundTripsWithNullIndicators)
{
    // The stray semicolons at both ends check that empty parts of a connection string are skipped.
    ASSERT_EQ(connect(";;Database=" + db() + ";"), SQL_SUCCESS) << error_text(nullptr, dbc, nullptr);
    ASSERT_EQ(exec("CREATE TABLE t (s VARCHAR(31), g BINARY(16), b VARBINARY(64), i INTEGER, t TINYINT, "
                   "l BIGINT, h SMALLINT, d DOUBLE)"),
              SQL_SUCCESS);
    Row in{};
    SQLHSTMT ins = stmt();
    ASSERT_EQ(SQLPrepare(ins, sql("INSERT INTO t VALUES (?,?,?,?,?,?,?,?)"), SQL_NTS), SQL_SUCCESS);
    // One entry per column, in table order: C type, SQL type, address and buffer size. The size is
    // 0 for numbers, whose width follows from the C type. The C types are used again when the
    // result columns are bound, so the SELECT has to list the columns in this same order.
    const struct {
        SQLSMALLINT c, s;
        void *v;
        SQLLEN n;
    } params[] = {{SQL_C_CHAR, SQL_VARCHAR, in.text, sizeof in.text},   {SQL_C_BINARY, SQL_BINARY, in.guid, 16},
                  {SQL_C_BINARY, SQL_VARBINARY, in.blob, sizeof in.blob}, {SQL_C_LONG, SQL_INTEGER, &in.i32, 0},
                  {SQL_C_TINYINT, SQL_TINYINT, &in.i8, 0},             {SQL_C_SBIGINT, SQL_BIGINT, &in.i64, 0},
                  {SQL_C_SHORT, SQL_SMALLINT, &in.i16, 0},             {SQL_C_DOUBLE, SQL_DOUBLE, &in.d, 0}};
    // ODBC counts parameters from 1, the arrays here from 0.
    for (int i = 0; i < 8; i++) {
        ASSERT_EQ(SQLBindParameter(ins, (SQLUSMALLINT)(i + 1), SQL_PARAM_INPUT, params[i].c, params[i].s, 0, 0,
                                   params[i].v, params[i].n, &in.ind[i]),
                  SQL_SUCCESS);
    }
    // Row 1: values (bound by address: filled after binding). Row 2: every column NULL.
    snprintf(in.text, sizeof in.text, "hello 'world'; DROP TABLE t");
    // SQL_NTS makes the driver measure the text up to its NUL. The quotes and the DROP TABLE
    // inside it must come back as plain characters, which shows that the value is not pasted into
    // the statement.
    in.ind[0] = SQL_NTS;
    // Gives the bytes 0xF0 to 0xFF, all with the top bit set, so a conversion through signed or
    // 7-bit characters would show.
    for (int i = 0; i < 16; i++) in.guid[i] = (unsigned char)(0xF0 + i);
    in.ind[1] = 16;
    memset(in.blob, 0, sizeof in.blob);
    // The five bytes stored are 0, 7, 0, 0, 0. A copy that treated them as a C string would stop
    // before the first one.
    in.blob[1] = 7;
    in.ind[2] = 5; // embedded zero bytes kept
    // The numbers sit at limits or below zero to expose a lost sign or a narrowed width: -300 does
    // not fit in one byte, and INT64_MAX has no exact double.
    in.i32 = INT32_MIN;
    in.i8 = -5;
    in.i64 = INT64_MAX;
    in.i16 = -300;
    in.d = 2.5e-3;
    // For fixed-size types the indicator only has to differ from SQL_NULL_DATA; 0 marks the value
    // as present.
    for (int i = 3; i < 8; i++) in.ind[i] = 0;
    ASSERT_EQ(SQLExecute(ins), SQL_SUCCESS) << error_text(nullptr, nullptr, ins);
    // Only the indicators change between the two executes. The values stay in place, so the second
    // row is NULL purely because of the indicators, and in.guid can still serve as the expected
    // value further down.
    for (SQLLEN &ind : in.ind) ind = SQL_NULL_DATA;
    ASSERT_EQ(SQLExecute(ins), SQL_SUCCESS) << error_text(nullptr, nullptr, ins);
    SQLFreeStmt(ins, SQL_DROP);

    Row out{};
    SQLHSTMT sel = stmt();
    // Ordering by rowid returns the rows as inserted, values first and NULLs second. The statement
    // is prepared because it is executed a second time for the truncation check.
    ASSERT_EQ(SQLPrepare(sel, sql("SELECT s,g,b,i,t,l,h,d FROM t ORDER BY rowid"), SQL_NTS), SQL_SUCCESS);
    void *cols[] = {out.text, out.guid, out.blob, &out.i32, &out.i8, &out.i64, &out.i16, &out.d};
    const SQLLEN lens[] = {sizeof out.text, 16, sizeof out.blob, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; i++) {
        ASSERT_EQ(SQLBindCol(sel, (SQLUSMALLINT)(i + 1), params[i].c, cols[i], lens[i], &out.ind[i]), SQL_SUCCESS);
    }
    ASSERT_EQ(SQLExecute(sel), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(sel), SQL_SUCCESS);
    EXPECT_STREQ(out.text, "hello 'world'; DROP TABLE t");
    // The indicator reports the length without the NUL, although SQL_NTS was passed on the way in.
    EXPECT_EQ(out.ind[0], (SQLLEN)strlen(out.text));
    EXPECT_EQ(memcmp(out.guid, in.guid, 16), 0);
    EXPECT_EQ(out.ind[2], 5);
    EXPECT_EQ(out.blob[1], 7);
    EXPECT_EQ(out.i32, INT32_MIN);
    EXPECT_EQ(out.i8, -5);
    EXPECT_EQ(out.i64, INT64_MAX);
    EXPECT_EQ(out.i16, -300);
    EXPECT_DOUBLE_EQ(out.d, 2.5e-3);
    ASSERT_EQ(SQLFetch(sel), SQL_SUCCESS);
    // Only the indicators are checked here: for a NULL column they carry the result, and the value
    // buffers may still hold the first row.
    for (int i = 0; i < 8; i++) EXPECT_EQ(out.ind[i], SQL_NULL_DATA) << "column " << i + 1;
    EXPECT_EQ(SQLFetch(sel), SQL_NO_DATA);
    // SQL_CLOSE ends the cursor but keeps the prepared text and the column bindings, so the handle
    // can be executed again without preparing it anew.
    EXPECT_EQ(SQLFreeStmt(sel, SQL_CLOSE), SQL_SUCCESS);

    // A text longer than its buffer is cut, ends with NUL and says so.
    char small[6];
    SQLLEN ind = 0;
    // Replaces the binding of column 1 only; the other seven columns still write into out. Six
    // bytes leave room for five characters and the NUL, hence "hello".
    ASSERT_EQ(SQLBindCol(sel, 1, SQL_C_CHAR, small, sizeof small, &ind), SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(sel), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(sel), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(small, "hello");
    // The indicator gives the full length of 27 characters, not the 5 that were copied, so a
    // caller can tell how large a buffer it needs.
    EXPECT_EQ(ind, 27);
    SQLFreeStmt(sel, SQL_DROP);
}

TEST_F(OdbcTest, UpdateOfNoRowAndEndOfRowsAreNoData)
{
    ASSERT_EQ(connect("Database=" + db()), SQL_SUCCESS);
    ASSERT_EQ(exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v INTEGER)"), SQL_SUCCESS);
    // A statement that runs correctly but touches no row answers SQL_NO_DATA. Callers can thus
    // tell a missing row from a changed one without asking for a row count.
    EXPECT_EQ(exec("UPDATE t SET v = 1 WHERE k = 5"), SQL_NO_DATA);
    EXPECT_EQ(exec("DELETE FROM t"), SQL_NO_DATA);
    EXPECT_EQ(exec("INSERT INTO t VALUES (5, 0)"), SQL_SUCCESS);
    EXPECT_EQ(exec("UPDATE t SET v = 1 WHERE k = 5"), SQL_SUCCESS);
    EXPECT_EQ(exec("INSERT INTO t VALUES (5, 0)"), SQL_ERROR) << "primary key";
    // One statement per call: a second one is refused and not run.
    EXPECT_EQ(exec("DELETE FROM t WHERE k = 5; DROP TABLE t"), SQL_ERROR);
    // Still finding the table shows that the DROP in the refused text did not run.
    EXPECT_EQ(exec("SELECT * FROM t"), SQL_SUCCESS);
    // SQL_SUCCESS, and not SQL_NO_DATA, proves that row 5 was still there: the first half of the
    // refused text did not run either.
    EXPECT_EQ(exec("DELETE FROM t WHERE k = 5"), SQL_SUCCESS);
}

TEST_F(OdbcTest, ManualCommitKeepsOnlyCommittedRowsAfterDisconnect)
{
    // The same string is used for both connections. The lower-case "wal" also checks that the
    // value is matched without regard to case.
    const std::string cs = "Database=" + db() + ";SyncPragma=NORMAL;JournalMode=wal;Timeout=2000";
    ASSERT_EQ(connect(cs), SQL_SUCCESS) << error_text(nullptr, dbc, nullptr);
    ASSERT_EQ(exec("CREATE TABLE t (v INTEGER)"), SQL_SUCCESS);
    // From here on an INSERT stays pending until SQLTransact commits it. The table was created
    // before the switch and is already permanent.
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, SQL_IS_UINTEGER), SQL_SUCCESS);
    EXPECT_EQ(exec("INSERT INTO t VALUES (1)"), SQL_SUCCESS);
    EXPECT_EQ(SQLTransact(env, dbc, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(exec("INSERT INTO t VALUES (2)"), SQL_SUCCESS);
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS); // uncommitted: rolled back
    ASSERT_EQ(connect(cs), SQL_SUCCESS);
    SQLHSTMT s = stmt();
    // The count separates the outcomes: 1 is right, 0 would mean that the committed row was lost,
    // and 2 that the pending row was kept.
    int32_t n = 0;
    // No indicator is bound because count(*) is never NULL.
    ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, &n, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(s, sql("SELECT count(*) FROM t"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
    EXPECT_EQ(n, 1);
    SQLFreeStmt(s, SQL_DROP);
}

TEST_F(OdbcTest, ConnectionStringsAreParsedStrictly)
{
    const std::string d = db();
    // Each case pairs a string with a fragment of the expected message. Attribute names ignore
    // case, so Database and DATABASE count as a repeat. A semicolon ends a value, which leaves
    // "DROP TABLE x" as a part without an equals sign, whereas "OFF DROP" stays one value and
    // fails as such. Other cases cover braces around a value, the limits of Timeout, and paths
    // refused for their name, their directory or their length.
    const struct {
        std::string cs;
        const char *error; // null: accepted
    } cases[] = {
        {"Database=" + d, nullptr},
        {";DSN=legacy;database=" + d + ";StepAPI=1;ShortNames=no;LongNames=0;NoWCHAR=true;NoTXN=0;Vacuum=0", nullptr},
        {"Database=" + d + ";Vacuum=FULL", nullptr},
        {"Database=" + d + ";Vacuum=incremental", nullptr},
        {"Database=" + d + ";Vacuum=NONE", nullptr},
        {"Database=" + d + ";Vacuum=SOMETIMES", "invalid value for \"Vacuum\""},
        {"Database={" + d + "};Timeout=0", nullptr},
        {"Database=" + d + ";Colour=blue", "unknown attribute \"Colour\""},
        {"Database=" + d + ";Database=" + d, "\"Database\" given more than once"},
        {"Database=" + d + ";DATABASE=" + d, "\"Database\" given more than once"},
        {"Database=" + d + ";Timeout=5s", "invalid value for \"Timeout\""},
        {"Database=" + d + ";Timeout=-1", "invalid value for \"Timeout\""},
        {"Database=" + d + ";SyncPragma=OFF; DROP TABLE x", "is not name=value"},
        {"Database=" + d + ";SyncPragma=OFF DROP", "invalid value for \"SyncPragma\""},
        {"Database=" + d + ";JournalMode=WAL;--", "is not name=value"},
        {"Database=" + d + ";NoCreat=maybe", "invalid value for \"NoCreat\""},
        {"Database=" + d + ";Tracefile=", "invalid value for \"Tracefile\""},
        {"Database={" + d, "malformed {value}"},
        {"Timeout=10", "no Database attribute"},
        {"", "no Database attribute"},
        {"Database=" + tmp_.file("notes.db").string(), "is not one this service opens"},
        {"Database=" + tmp_.file("xWHlowercase.db").string(), "is not one this service opens"},
        {"Database=" + tmp_.file("a b GroupInfo.db").string(), "is not one this service opens"},
        {"Database=" + tmp_.file("missing/GroupInfo.db").string(), "does not exist"},
        {"Database=" + tmp_.file(std::string(PATH_MAX, 'a') + "GroupInfo.db").string(), "longer than"},
        {"Database=" + tmp_.file("NoSuch.RS0V_12.db").string() + ";NoCreat=1", "unable to open"},
    };
    for (const auto &c : cases) {
        if (c.error == nullptr) {
            EXPECT_EQ(connect(c.cs), SQL_SUCCESS) << c.cs << ": " << error_text(nullptr, dbc, nullptr);
            // The next case uses the same handle, which can hold only one connection at a time.
            SQLDisconnect(dbc);
        } else {
            // Matching a fragment leaves the rest of the message free to change; connect_error has
            // already checked the return code.
            EXPECT_NE(connect_error(c.cs).find(c.error), std::string::npos) << c.cs;
        }
    }
    // Names the services use.
    for (const char *ok : {"GroupInfo.db", "my-prefix.GroupInfo.db", "WH0123456789ABCDEFGHIJKLMNOPQR.db",
                           "pRS00AV_3.db", "x_LG7.db"}) {
        EXPECT_TRUE(QELSqlite_is_allowed_database_name(ok)) << ok;
    }
    // Each name misses the rule by a little: nothing after WH, or letters that do not qualify
    // where the 01 of CutWH01.db does, an ending other than .db, or an underscore with no digits
    // after it.
    for (const char *bad : {"WH.db", "WHZZ.db", "GroupInfo.db.bak", "pWH01_.db", "pWH01.sqlite"}) {
        EXPECT_FALSE(QELSqlite_is_allowed_database_name(bad)) << bad;
    }
}

TEST_F(OdbcTest, TraceFileHoldsStatementsNeverBoundValues)
{
    const std::string trace = tmp_.file("trace.txt").string();
    ASSERT_EQ(connect("Database=" + db() + ";Tracefile=" + trace), SQL_SUCCESS);
    ASSERT_EQ(exec("CREATE TABLE t (p VARCHAR(32))"), SQL_SUCCESS);
    SQLHSTMT s = stmt();
    char secret[] = "hunter2-password";
    ASSERT_EQ(SQLPrepare(s, sql("INSERT INTO t VALUES (?)"), SQL_NTS), SQL_SUCCESS);
    // A null indicator pointer on a character input means that the text ends at its NUL.
    ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 0, 0, secret, sizeof secret, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(s), SQL_SUCCESS);
    SQLFreeStmt(s, SQL_DROP);
    // Closing the connection before reading means the check does not depend on when the trace is
    // written out.
    SQLDisconnect(dbc);
    const std::string text = read_file(trace);
    // This check has to come with the two below: they look for absence and would also pass on an
    // empty or missing trace. "hunter2" is the bound value, "secret" the password that connect
    // sends.
    EXPECT_NE(text.find("INSERT INTO t VALUES (?)"), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

TEST_F(OdbcTest, DamagedFilesFailWithTheirPathAndStayUnchanged)
{
    // A file of garbage, and a real database cut in half.
    const std::string garbage = db("GarbageGroupInfo.db");
    {
        std::ofstream f(garbage, std::ios::binary);
        // A fixed pattern starting 3, 10, 17, which is not the header text of an SQLite file. The
        // file must not be empty, since SQLite takes an empty file for a new database.
        for (int i = 0; i < 4096; i++) f.put((char)(i * 7 + 3));
    }
    const std::string cut = db("CutWH01.db");
    ASSERT_EQ(connect("Database=" + cut + ";SyncPragma=OFF"), SQL_SUCCESS);
    ASSERT_EQ(exec("CREATE TABLE t (v BLOB)"), SQL_SUCCESS);
    // About 200,000 bytes of random data spread the table over many pages, so that cutting the
    // file in half removes pages the table needs.
    for (int i = 0; i < 200; i++) {
        ASSERT_EQ(exec("INSERT INTO t VALUES (randomblob(1000))"), SQL_SUCCESS);
    }
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    {
        // The whole content is read before the stream below truncates the file.
        std::string whole = read_file(cut);
        std::ofstream f(cut, std::ios::binary | std::ios::trunc);
        f.write(whole.data(), (std::streamsize)whole.size() / 2);
    }
    // Taken after the damage was done: the final comparison is with the damaged bytes, so a repair
    // would fail it as much as any other write.
    const std::string garbage_before = read_file(garbage), cut_before = read_file(cut);

    const std::string e1 = connect_error("Database=" + garbage);
    EXPECT_NE(e1.find("not a database"), std::string::npos) << e1;
    EXPECT_NE(e1.find(garbage), std::string::npos) << e1;

    // The header page of the cut file is intact: the damage shows at the first read past it.
    SQLRETURN rc = connect("Database=" + cut);
    std::string e2 = error_text(nullptr, dbc, nullptr);
    // The damage may be reported while connecting or only once the rows are read; both are
    // accepted, as long as the final code is SQL_ERROR and the message names the file.
    if (rc == SQL_SUCCESS) {
        SQLHSTMT s = stmt();
        rc = SQLExecDirect(s, sql("SELECT count(*), sum(length(v)) FROM t"), SQL_NTS);
        if (rc == SQL_SUCCESS) rc = SQLFetch(s);
        // Read before the statement is dropped, because the message belongs to that handle.
        e2 = error_text(nullptr, nullptr, s);
        SQLFreeStmt(s, SQL_DROP);
        SQLDisconnect(dbc);
    }
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_NE(e2.find(cut), std::string::npos) << e2;

    EXPECT_EQ(read_file(garbage), garbage_before);
    EXPECT_EQ(read_file(cut), cut_before);
}

TEST(OdbcDriverRegistry, OnlyRegisteredTablesResolve)
{
    QELSqliteOdbcDriver table{};
    char text[32];
    // The text is how a table is passed around by name. It can be produced at any time but
    // resolves to the table only between initialize and finalize.
    ASSERT_TRUE(QELSqliteOdbcDriver_to_string(&table, text, sizeof text));
    EXPECT_EQ(QELSqliteOdbcDriver_lookup(text), nullptr) << "not registered yet";
    ASSERT_TRUE(QELSqliteOdbcDriver_initialize(&table));
    EXPECT_EQ(QELSqliteOdbcDriver_lookup(text), &table);
    EXPECT_EQ(table.SQLFetch, &SQLFetch);
    EXPECT_EQ(table.library, nullptr);
    // Texts that look like pointers must be looked up and not converted: turning "0xdeadbeef" into
    // an address would give the caller a table that does not exist.
    for (const char *bad : {"", "0x1", "(nil)", "0xdeadbeef", " ", "%p"}) {
        EXPECT_EQ(QELSqliteOdbcDriver_lookup(bad), nullptr) << bad;
    }
    // A scan for a pointer would skip the leading space, so refusing it shows that the whole text
    // has to match.
    const std::string spaced = std::string(" ") + text;
    EXPECT_EQ(QELSqliteOdbcDriver_lookup(spaced.c_str()), nullptr);
    // Has to happen before the function returns, because the table is a local variable and a
    // lookup hands out its address.
    QELSqliteOdbcDriver_finalize(&table);
    EXPECT_EQ(QELSqliteOdbcDriver_lookup(text), nullptr);
}

TEST(OdbcAllocator, HandlesComeFromTheInstalledAllocator)
{
    // Static so that the lambda can use it without a capture; only a lambda without captures
    // converts to a plain function pointer.
    static int allocations = 0;
    DLDRIVERSqlAllocator a;
    DLDRIVERSqlAllocator_initialize(&a);
    ASSERT_NE(a.allocate, nullptr);
    const DLDRIVERSqlAllocator counting{[](size_t n) {
                                            allocations++;
                                            return malloc(n);
                                        },
                                        free};
    ASSERT_EQ(SQLSetAllocator(&counting), SQL_SUCCESS);
    SQLHENV env = nullptr;
    ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
    EXPECT_EQ(allocations, 1);
    // The environment was allocated through the counting allocator and is freed after the switch,
    // which must still succeed.
    ASSERT_EQ(SQLSetAllocator(nullptr), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeEnv(env), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeEnv(nullptr), SQL_INVALID_HANDLE);
}

} // namespace

// A checkpointer opens only an existing database of an allowed name (it never creates one), and
// copies a writer's committed log into the file while the writer keeps its connection.
TEST_F(OdbcTest, ACheckpointerCopiesTheLogOfAnExistingDatabaseOnly)
{
    const std::string garbage = db("GarbageWH01.db");
    {
        std::ofstream f(garbage, std::ios::binary);
        for (int i = 0; i < 4096; i++) f.put((char)(i * 7 + 3));
    }
    // The missing file and the garbage file both have allowed names, so each entry can be refused
    // for one reason only.
    const struct {
        const char *what;
        std::string path;
    } refused[] = {
        {"missing file", db("MissingWH01.db")},
        {"name outside the rule", db("evil.db")},
        {"not a database", garbage},
    };
    for (const auto &c : refused) {
        EXPECT_EQ(QELSqliteCheckpointer_open(c.path.c_str()), nullptr) << c.what;
    }
    // A plain SQLite open would create the file, so its absence is checked separately from the
    // null result.
    EXPECT_NE(access(db("MissingWH01.db").c_str(), F_OK), 0) << "no file was created";

    const std::string file = db();
    ASSERT_EQ(connect("Database=" + file + ";JournalMode=WAL"), SQL_SUCCESS);
    // Turns off the writer's own checkpoints. Otherwise the log could already be in the file
    // before the checkpointer runs, and the growth measured below would prove nothing.
    ASSERT_EQ(exec("PRAGMA wal_autocheckpoint=0"), SQL_SUCCESS);
    ASSERT_EQ(exec("CREATE TABLE t (v BLOB)"), SQL_SUCCESS);
    for (int i = 0; i < 100; i++) ASSERT_EQ(exec("INSERT INTO t VALUES (randomblob(1000))"), SQL_SUCCESS);
    ASSERT_EQ(SQLTransact(env, dbc, SQL_COMMIT), SQL_SUCCESS);
    // The writer stays connected from here to the end: SQLite checkpoints by itself when the last
    // connection closes, which would hide what the checkpointer did.
    const auto before = std::filesystem::file_size(file);
    QELSqliteCheckpointer *c = QELSqliteCheckpointer_open(file.c_str());
    ASSERT_NE(c, nullptr);
    int copied_all = 0;
    EXPECT_TRUE(QELSqliteCheckpointer_run(c, &copied_all));
    EXPECT_TRUE(copied_all);
    // 100 rows of 1000 random bytes cannot take less than 100,000 bytes, so smaller growth would
    // mean that rows are still only in the log.
    EXPECT_GT(std::filesystem::file_size(file), before + 100 * 1000) << "the rows are in the file";
    QELSqliteCheckpointer_close(c);
}
