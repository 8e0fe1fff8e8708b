// One table of a recorded stream in one database: its name, the statements that create it and
// insert into it, and the object that creates or checks it and keeps its insert statement
// prepared across rollovers.
#ifndef QEL_RECORDING_SQLITE_SQLITE_TABLE_HPP
#define QEL_RECORDING_SQLITE_SQLITE_TABLE_HPP

#include <exception>
#include <memory>
#include <string>

#include "qel/recording/export.hpp"
#include "qel/recording/sqlite/IRolloverListener.hpp"
#include "qel/recording/storage/FieldProvider.hpp"
#include "qel/rodidave/SQLiteConnection.hpp"
#include "qel/rodidave/util/ComponentVersion.hpp"

struct sqlite3_stmt;

namespace qel::recording::sqlite {

// User-data tables: the topic name, "@" and the domain id ("Square@0", "Square@-1").
class QEL_RECORDING_API TableNameBuilder {
public:
    virtual ~TableNameBuilder();
    virtual std::string build(const std::string &topic_name, int domain_id) const;
    static rodidave::util::ComponentVersion VERSION() { return {1, 0}; }
};

// Discovery tables: the topic name as it is.
class QEL_RECORDING_API DiscoveryTableNameBuilder : public TableNameBuilder {
public:
    ~DiscoveryTableNameBuilder() override;
    std::string build(const std::string &topic_name, int domain_id) const override;
};

// "Table Name Builder component": a reader builds it with the version stored in the recording.
class QEL_RECORDING_API TableNameBuilderFactory {
public:
    static constexpr const char *COMPONENT_NAME = "Table Name Builder component";
    static rodidave::util::ComponentVersion CURRENT_VERSION() { return {1, 0}; }

    TableNameBuilderFactory();
    // dds::core::IllegalOperationError for a version newer than this tool's.
    explicit TableNameBuilderFactory(const rodidave::util::ComponentVersion &version);

    TableNameBuilder create() const { return create(selected_); }
    TableNameBuilder create(const rodidave::util::ComponentVersion &version) const;
    DiscoveryTableNameBuilder create_discovery() const { return create_discovery(selected_); }
    DiscoveryTableNameBuilder create_discovery(const rodidave::util::ComponentVersion &version) const;

    const rodidave::util::ComponentVersion &version() const { return selected_; }

private:
    rodidave::util::VersionableComponent<rodidave::util::ComponentVersion> component_;
    rodidave::util::ComponentVersion selected_;
};

// A column name written between double quotes, every '"' in it doubled.
QEL_RECORDING_API std::string sql_column_name(const std::string &name);

// The CREATE TABLE and INSERT statements of a table. The table name goes through
// rodidave::sql_identifier: an ordinary name is written "[name]".
class QEL_RECORDING_API SQLiteTableFormatter {
public:
    SQLiteTableFormatter(const std::string &table_name, std::shared_ptr<storage::FieldProvider> fields)
        : table_name_(table_name), fields_(std::move(fields))
    {
    }
    virtual ~SQLiteTableFormatter();

    // INSERT INTO [t] VALUES (?,?,?): one placeholder per column, at least one.
    virtual std::string format_insert_stmt() const;
    // CREATE TABLE [t] ("c1" INTEGER,"c2" BLOB): ServiceException from "type_string" for an
    // unknown column kind.
    virtual std::string format_create_stmt() const;

protected:
    std::string insert_prefix() const;

    const std::string &table_name_;
    std::shared_ptr<storage::FieldProvider> fields_;
};

// JSON samples: the sample column's placeholder is json(?), so SQLite checks and stores JSON text.
class QEL_RECORDING_API JSonSQLiteTableFormatter : public SQLiteTableFormatter {
public:
    using SQLiteTableFormatter::SQLiteTableFormatter;
    ~JSonSQLiteTableFormatter() override;
    std::string format_insert_stmt() const override;
};

class QEL_RECORDING_API SQLiteTable : public IRolloverListener,
                                      public rodidave::SQLiteConnection::AbstractSQLiteDisconnectListener {
public:
    class QEL_RECORDING_API SQLiteTableException : public std::exception {
    public:
        SQLiteTableException(const std::string &table_name, const std::string &reason);
        ~SQLiteTableException() override;
        // "SQLite table error: <reason>\n  [table name = <name>]\n"
        const char *what() const noexcept override { return message_.c_str(); }
        const std::string &table_name() const { return table_name_; }
        const std::string &reason() const { return reason_; }

    private:
        std::string table_name_;
        std::string reason_;
        std::string message_;
    };

    // Creates the table in the database's current file, or checks that an existing one has every
    // column of the list, then prepares the insert statement. Throws on every failure; a table it
    // created stays.
    SQLiteTable(const std::string &table_name, rodidave::AbstractSQLiteObject &database,
                const std::shared_ptr<storage::FieldProvider> &fields);
    ~SQLiteTable() override;
    SQLiteTable(const SQLiteTable &) = delete;
    SQLiteTable &operator=(const SQLiteTable &) = delete;

    // The database is now on a new file: creates the table there when missing and prepares the
    // insert statement again.
    void on_rollover(const std::string &file_name) override;
    // Releases the insert statement so that the connection can close.
    void on_disconnect() override;
    // Empty between a disconnect and the next rollover.
    virtual std::shared_ptr<sqlite3_stmt> insert_statement() { return insert_statement_; }
    virtual void create_sqlite_table();

    const std::string &table_name() const { return table_name_; }
    const std::shared_ptr<storage::FieldProvider> &field_provider() const { return fields_; }

    // SQLiteConnection::table_exists: a table of exactly that name, letter case included.
    static bool table_exists(rodidave::SQLiteConnection &connection, const std::string &table_name);

private:
    void check_columns();

    rodidave::SQLiteConnection *registered_with_ = nullptr;
    std::string table_name_;
    rodidave::AbstractSQLiteObject &database_;
    std::shared_ptr<sqlite3_stmt> insert_statement_;
    std::shared_ptr<storage::FieldProvider> fields_;
    std::shared_ptr<SQLiteTableFormatter> formatter_;
};

// Runs one statement, prepared on its own and stepped until it is done; never several statements.
QEL_RECORDING_API void run_statement(rodidave::SQLiteConnection &connection, const std::string &sql);

// A file written with a write-ahead log is switched back to a rollback journal before it closes,
// so that readers can open it read-only without leaving files beside it. A failure is logged.
QEL_RECORDING_API void leave_write_ahead_log(rodidave::SQLiteConnection &connection) noexcept;

}  // namespace qel::recording::sqlite

#endif
