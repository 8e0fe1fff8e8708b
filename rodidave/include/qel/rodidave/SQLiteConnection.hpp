// The class layer through which the recording family uses SQLite: one connection per database
// file, statements prepared into row iterators, transactions closed by a scope object, a busy
// handler that waits a random time, and disconnect listeners that let statements release
// themselves before the database closes.
#ifndef QEL_RODIDAVE_SQLITE_CONNECTION_HPP
#define QEL_RODIDAVE_SQLITE_CONNECTION_HPP

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "qel/rodidave/export.hpp"
#include "qel/rodidave/util/LockedBuffer.hpp"

struct sqlite3;
struct sqlite3_mutex;
struct sqlite3_stmt;

namespace qel::rodidave {

// A table or column name made safe to paste into SQL text. A name without "]" is written
// "[name]"; a name holding "]" is written "\"name\"" with every '"' doubled. A name holding a NUL
// character is refused with std::invalid_argument. Every statement built from a name that comes
// from outside (topic names, type names, names read from a recording) goes through this.
QEL_RODIDAVE_API std::string sql_identifier(const std::string &name);

class QEL_RODIDAVE_API SQLiteConnection {
public:
    // Told before the database closes, so that statements can be finalized first.
    class QEL_RODIDAVE_API AbstractSQLiteDisconnectListener {
    public:
        virtual ~AbstractSQLiteDisconnectListener();
        virtual void on_disconnect() = 0;
    };

    // A SQLite failure: the SQLite text, the return code and the statement.
    class QEL_RODIDAVE_API SQLiteException : public std::exception {
    public:
        SQLiteException(int code, std::string message, std::string statement);
        ~SQLiteException() override;
        const char *what() const noexcept override { return text_.c_str(); }
        int code() const { return code_; }
        const std::string &message() const { return message_; }
        const std::string &statement() const { return statement_; }

    protected:
        SQLiteException(int code, std::string message, std::string statement, std::string text);
        static std::string describe(int code, const std::string &message, const std::string &statement);

    private:
        int code_;
        std::string message_;
        std::string statement_;
        std::string text_;
    };

    // A failed open; the statement holds the description of the file.
    class QEL_RODIDAVE_API SQLiteOpenException : public SQLiteException {
    public:
        SQLiteOpenException(int code, const std::string &message, const std::string &file);
        ~SQLiteOpenException() override;
        const std::string &file() const { return statement(); }
    };

    // A failed bind, with the index of the parameter being bound.
    class QEL_RODIDAVE_API SQLiteBindException : public SQLiteException {
    public:
        SQLiteBindException(int code, const std::string &message, const std::string &statement, int index);
        ~SQLiteBindException() override;
        int index() const { return index_; }

    private:
        int index_;
    };

    // A prepared statement that binds parameters, steps and reads text columns. Registered with
    // its connection as a disconnect listener unless constructed unregistered.
    class QEL_RODIDAVE_API RowIterator : public AbstractSQLiteDisconnectListener {
    public:
        RowIterator(const std::string &sql, SQLiteConnection &connection, bool unregistered = false,
                    bool first_step = true);
        ~RowIterator() override;
        RowIterator(const RowIterator &) = delete;
        RowIterator &operator=(const RowIterator &) = delete;

        // Resets the statement; a query then steps once when first_step is set (its first row is
        // current at once); an INSERT or DELETE is never stepped here.
        void initialize(bool first_step);
        // Steps; the result becomes the status. A bound write statement is reset and its bindings
        // cleared after the step, ready for the next row's values.
        RowIterator &operator++();
        void reset();

        // Replaces `value` with the column's text up to its first NUL byte; an empty or NULL column
        // leaves it unchanged.
        void get(int column, std::string &value);

        void bind(int index, int64_t value);
        void bind(int index, const std::string &value);
        void bind(int index, const std::vector<unsigned char> &value);
        // Without a copy: the bytes must stay unchanged until the statement has been stepped.
        void bind(int index, const util::LockedBuffer<unsigned char> &value);

        void on_disconnect() override;

        // 0 before any step and after reset, 100 (SQLITE_ROW) on a row, 101 (SQLITE_DONE) at the end.
        int32_t status() const { return status_; }
        bool bound() const { return bound_; }
        bool write_statement() const { return write_statement_; }
        // The prepared statement, for reading columns of other types; null after on_disconnect.
        sqlite3_stmt *statement() const { return statement_.get(); }

    private:
        void check_bind(int rc, int index);
        void check_reset(int rc);

        SQLiteConnection &listener_connection_;
        bool unregistered_;
        std::shared_ptr<sqlite3_stmt> statement_;
        SQLiteConnection *connection_;
        int32_t status_ = 0;
        bool bound_ = false;
        bool write_statement_ = false;
    };

    // Holds the connection's own (recursive) mutex for a scope, none for a closed connection or
    // in a build of SQLite without threads: a loop of many calls on one connection then finds it
    // held by its thread instead of taking and leaving it at every call.
    class QEL_RODIDAVE_API Lock {
    public:
        explicit Lock(const SQLiteConnection &connection);
        ~Lock();
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        sqlite3_mutex *mutex_;
    };

    // Ends a transaction begun with `begin`: `commit` reports a failed COMMIT; a token neither
    // committed nor marked for roll-back commits when it goes out of scope (a failure there is
    // logged at error level); a token marked for roll-back rolls back.
    class QEL_RODIDAVE_API TransactionToken {
    public:
        explicit TransactionToken(SQLiteConnection &connection) : connection_(&connection) {}
        ~TransactionToken();
        TransactionToken(const TransactionToken &) = delete;
        TransactionToken &operator=(const TransactionToken &) = delete;

        // Throws SQLiteException when COMMIT fails; the token is then marked for roll-back.
        void commit();
        void set_rollback(bool value = true) { rollback_ = value; }
        bool rollback() const { return rollback_; }

    private:
        SQLiteConnection *connection_;
        bool rollback_ = false;
        bool done_ = false;
    };

    explicit SQLiteConnection(std::string initialization_sql = std::string());
    ~SQLiteConnection();
    SQLiteConnection(const SQLiteConnection &) = delete;
    SQLiteConnection &operator=(const SQLiteConnection &) = delete;

    // Opens the file (read-only; creating it; or read+write), installs the busy handler and runs
    // the initialization SQL. Create and read-only together are refused (std::runtime_error). A
    // file opened read-only that is in write-ahead-log mode keeps its journal mode: statements of
    // the initialization SQL that would change it are left out, and the rows committed into its
    // log are read with the file. A connection that only one thread uses at a time (`one_thread`)
    // is opened without SQLite's own lock around every call (and a Lock on it takes none).
    void connect(const std::string &path, bool create_on_open, bool readonly, bool one_thread = false);
    // Tells the listeners (in registration order), then closes the database.
    void disconnect();
    bool connected() const { return connected_; }
    sqlite3 *database() const { return database_.get(); }
    // The main database's file name, or "<unknown>".
    std::string file_name() const;

    void exec(const std::string &sql);
    std::shared_ptr<sqlite3_stmt> prepare(const std::string &sql);
    // "BEGIN"; while the database is busy it waits between tries as the busy handler does, with a
    // warning naming the file every 10 seconds of waiting.
    void begin();
    // Whether the database holds a table of exactly that name (letter case included). The one
    // test of a table's presence in the recording tools. A database that cannot be read fails
    // (SQLiteException).
    bool table_exists(const std::string &table);

    void add_disconnect_listener(AbstractSQLiteDisconnectListener *listener);
    void remove_disconnect_listener(AbstractSQLiteDisconnectListener *listener);

    static void delete_statement(sqlite3_stmt *statement);
    static void delete_sqlite3(sqlite3 *database);
    // Waits 0 to 300 ms (random) and returns 1: SQLite tries again.
    static int busy_handler(void *data, int attempt);

    // Whether a statement of initialization SQL sets the journal mode ("PRAGMA journal_mode = x",
    // also with a schema name or in the call form).
    static bool sets_journal_mode(const std::string &statement);

private:
    static bool write_ahead_logged(sqlite3 *database);
    void run_initialization_keeping_journal();

    std::unique_ptr<sqlite3, void (*)(sqlite3 *)> database_;
    bool connected_ = false;
    std::vector<AbstractSQLiteDisconnectListener *> listeners_;
    std::string initialization_sql_;
};

// Holds one connection; the metadata, discovery and user-data files of a recording derive from it.
class QEL_RODIDAVE_API AbstractSQLiteObject {
public:
    explicit AbstractSQLiteObject(std::string initialization_sql = std::string())
        : connection_(std::move(initialization_sql))
    {
    }
    virtual ~AbstractSQLiteObject();
    virtual SQLiteConnection &connection() { return connection_; }

private:
    SQLiteConnection connection_;
};

}  // namespace qel::rodidave

#endif
