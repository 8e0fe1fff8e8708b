/*
 * Turns a list of fields into a table in the current database file and keeps a prepared insert
 * statement for it. SQLiteTable takes the fields from a FieldProvider, has a formatter write the
 * CREATE and INSERT text, and runs it on the connection of the database object it refers to. The
 * insert statement belongs to one open file: on_disconnect drops it and on_rollover prepares the
 * next, so a file change has to deliver those two calls in that order before rows are stored
 * again.
 */
#include "qel/recording/sqlite/SQLiteTable.hpp"

#include <sqlite3.h>

#include <set>
#include <sstream>

#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"

namespace qel::recording::sqlite {

using rodidave::ServiceException;
using rodidave::SQLiteConnection;
using rodidave::sql_identifier;
using rodidave::util::ComponentVersion;

IRolloverListener::~IRolloverListener() = default;

// ---- table names ----

TableNameBuilder::~TableNameBuilder() = default;

// The domain id is part of the name, so one topic recorded in two domains gets two tables:
// "Square" in domain 3 becomes "Square@3".
std::string TableNameBuilder::build(const std::string &topic_name, int domain_id) const
{
    std::ostringstream name;
    name << topic_name << "@" << domain_id;
    return name.str();
}

DiscoveryTableNameBuilder::~DiscoveryTableNameBuilder() = default;

// The domain id is ignored, so a topic name maps to the same table in every domain.
std::string DiscoveryTableNameBuilder::build(const std::string &topic_name, int) const { return topic_name; }

TableNameBuilderFactory::TableNameBuilderFactory()
    : component_(COMPONENT_NAME, CURRENT_VERSION()), selected_(CURRENT_VERSION())
{
}

TableNameBuilderFactory::TableNameBuilderFactory(const ComponentVersion &version)
    : component_(COMPONENT_NAME, CURRENT_VERSION()), selected_(version)
{
    component_.verify_version(version);
}

// The version passed in is the one checked, not selected_; each accepted version gets the same
// kind of builder.
TableNameBuilder TableNameBuilderFactory::create(const ComponentVersion &version) const
{
    component_.verify_version(version);
    return TableNameBuilder();
}

DiscoveryTableNameBuilder TableNameBuilderFactory::create_discovery(const ComponentVersion &version) const
{
    component_.verify_version(version);
    return DiscoveryTableNameBuilder();
}

// ---- statements ----

std::string sql_column_name(const std::string &name)
{
    // SQL text read as a C string ends at the first NUL, which would cut the statement off inside
    // the identifier.
    if (name.find('\0') != std::string::npos) throw std::invalid_argument("SQL identifier holds a NUL character");
    std::string out = "\"";
    for (char c : name) {
        // Doubling an embedded quote keeps it inside the identifier: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

void run_statement(SQLiteConnection &connection, const std::string &sql)
{
    std::shared_ptr<sqlite3_stmt> statement = connection.prepare(sql);
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW) rc = sqlite3_step(statement.get());
    if (rc != SQLITE_DONE)
        throw SQLiteConnection::SQLiteException(sqlite3_errcode(connection.database()),
                                                sqlite3_errmsg(connection.database()), sql);
}

namespace {
constexpr QELLogMessageTemplate RECORDER_LOG_SQLITE_JOURNAL_ss = {
    0x29040002, "Cannot switch %s back to a rollback journal: %s\n"};
}

// Failures are logged and not thrown, so that close() can still go on to disconnect, also when it
// runs in a destructor.
void leave_write_ahead_log(SQLiteConnection &connection) noexcept
{
    // sqlite3_db_readonly gives 1 for a read-only database and -1 for an unknown name; neither can
    // change its journal, so both return here.
    if (!connection.connected() || sqlite3_db_readonly(connection.database(), "main") != 0) return;
    try {
        std::string mode;
        {
            // The block ends this query before the switch below, because SQLite refuses to leave
            // write-ahead logging while another statement on the connection is still active.
            SQLiteConnection::RowIterator row("PRAGMA journal_mode", connection, true, true);
            row.get(0, mode);
        }
        // Leaving the log copies its content into the database file, so the closed file is
        // complete without a log beside it. Other journal modes stay as they are.
        if (mode == "wal") run_statement(connection, "PRAGMA journal_mode = DELETE");
    } catch (const std::exception &e) {
        QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "leave_write_ahead_log", RECORDER_LOG_SQLITE_JOURNAL_ss,
                          connection.file_name().c_str(), e.what());
    }
}

SQLiteTableFormatter::~SQLiteTableFormatter() = default;

// No columns are listed, so SQLite assigns values in the table's own column order.
// format_create_stmt declares the columns in field order, which makes parameter 1 the first field.
std::string SQLiteTableFormatter::insert_prefix() const
{
    return "INSERT INTO " + sql_identifier(table_name_) + " VALUES (";
}

std::string SQLiteTableFormatter::format_insert_stmt() const
{
    std::string sql = insert_prefix();
    // Starts at 1 because the last placeholder is added after the loop: three fields give
    // "?,?,?)". This counts on at least one field.
    for (size_t i = 1; i < fields_->fields().size(); ++i) sql += "?,";
    return sql + "?)";
}

// There is no IF NOT EXISTS, so the statement fails on an existing table; callers ask table_exists
// first.
std::string SQLiteTableFormatter::format_create_stmt() const
{
    std::string sql = "CREATE TABLE " + sql_identifier(table_name_) + " (";
    bool first = true;
    for (const auto &field : fields_->fields()) {
        if (!first) sql += ",";
        first = false;
        sql += sql_column_name(field->name()) + " " + field->type_string();
    }
    return sql + ")";
}

JSonSQLiteTableFormatter::~JSonSQLiteTableFormatter() = default;

// Fields marked valid_data_only go through SQLite's json(), which raises an error on malformed
// text. Three fields with only the last one marked give "?,?,json(?))".
std::string JSonSQLiteTableFormatter::format_insert_stmt() const
{
    std::string sql = insert_prefix();
    bool first = true;
    for (const auto &field : fields_->fields()) {
        if (!first) sql += ",";
        first = false;
        sql += field->valid_data_only() ? "json(?)" : "?";
    }
    return sql + ")";
}

// ---- table ----

namespace {
constexpr QELLogMessageTemplate RECORDER_LOG_SQLITE_COLUMN_NOT_FOUND_ss = {
    0x29040001, "Column not found in table '%s':\n    Missing column : %s\n"};
}

SQLiteTable::SQLiteTableException::SQLiteTableException(const std::string &table_name, const std::string &reason)
    : table_name_(table_name), reason_(reason),
      message_("SQLite table error: " + reason + "\n  [table name = " + table_name + "]\n")
{
}

SQLiteTable::SQLiteTableException::~SQLiteTableException() = default;

SQLiteTable::SQLiteTable(const std::string &table_name, rodidave::AbstractSQLiteObject &database,
                         const std::shared_ptr<storage::FieldProvider> &fields)
    : table_name_(table_name), database_(database), fields_(fields)
{
    // The connection's address is kept so that the table later unregisters from the very object it
    // registered with, without asking database_ again.
    registered_with_ = &database_.connection();
    registered_with_->add_disconnect_listener(this);
    try {
        formatter_ = std::make_shared<SQLiteTableFormatter>(table_name_, fields_);
        if (table_exists(database_.connection(), table_name_)) check_columns();
        else create_sqlite_table();
        // The JSON formatter takes over once the table is in place, and from then on also serves
        // on_rollover.
        if (fields_->format() == storage::EStorageFormat::JSON_SQLITE())
            formatter_ = std::make_shared<JSonSQLiteTableFormatter>(table_name_, fields_);
        // SQLite resolves table names while preparing, so the table must exist by now.
        insert_statement_ = database_.connection().prepare(formatter_->format_insert_stmt());
    } catch (...) {
        // A constructor that throws runs no destructor, so without this the connection would keep
        // a pointer to a dead listener.
        registered_with_->remove_disconnect_listener(this);
        throw;
    }
}

SQLiteTable::~SQLiteTable()
{
    formatter_.reset();
    fields_.reset();
    // Released before the listener is removed, so the table never holds a statement without being
    // told of a disconnect.
    insert_statement_.reset();
    registered_with_->remove_disconnect_listener(this);
}

bool SQLiteTable::table_exists(SQLiteConnection &connection, const std::string &table_name)
{
    return connection.table_exists(table_name);
}

// Requires a column for each field name, compared byte for byte; types and order are not compared.
// A surplus column passes here, but preparing the insert then fails because the value count
// differs.
void SQLiteTable::check_columns()
{
    SQLiteConnection &connection = database_.connection();
    const std::string sql = "PRAGMA table_info(" + sql_identifier(table_name_) + ")";
    std::shared_ptr<sqlite3_stmt> statement = connection.prepare(sql);
    std::set<std::string> columns;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        // Column 0 of table_info is the position, column 1 the name.
        const unsigned char *name = sqlite3_column_text(statement.get(), 1);
        if (name) columns.insert(reinterpret_cast<const char *>(name));
    }
    // A read that broke off leaves the set incomplete and would otherwise be reported as a missing
    // column.
    if (rc != SQLITE_DONE)
        throw SQLiteConnection::SQLiteException(sqlite3_errcode(connection.database()),
                                                sqlite3_errmsg(connection.database()), sql);
    for (const auto &field : fields_->fields()) {
        if (columns.count(field->name()) != 0) continue;
        QEL_RECORDING_LOG(QEL_LOG_BIT_EXCEPTION, "SQLiteTable", RECORDER_LOG_SQLITE_COLUMN_NOT_FOUND_ss,
                          table_name_.c_str(), field->name().c_str());
        throw ServiceException("SQLiteTable", QEL_LOG_ANY_s, "Existing table columns do not match expected columns");
    }
}

void SQLiteTable::create_sqlite_table() { run_statement(database_.connection(), formatter_->format_create_stmt()); }

// Expects the connection to be on the new file already, which is why the file name goes unused.
void SQLiteTable::on_rollover(const std::string &)
{
    if (!table_exists(database_.connection(), table_name_)) create_sqlite_table();
    insert_statement_ = database_.connection().prepare(formatter_->format_insert_stmt());
}

// SQLite cannot finish closing a connection while statements on it remain. No insert is possible
// from here until on_rollover.
void SQLiteTable::on_disconnect() { insert_statement_.reset(); }

}  // namespace qel::recording::sqlite
