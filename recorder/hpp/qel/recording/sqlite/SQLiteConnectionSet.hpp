// The user-data files of a recording opened for reading, one connection per file in reading order,
// and the cursor that runs one SQL text on every file and reads the results as one sequence of
// rows: the rows of the first file, then those of the second, and so on.
#ifndef QEL_RECORDING_SQLITE_SQLITE_CONNECTION_SET_HPP
#define QEL_RECORDING_SQLITE_SQLITE_CONNECTION_SET_HPP

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "qel/recording/config/StorageProperty.hpp"
#include "qel/recording/export.hpp"
#include "qel/rodidave/SQLiteConnection.hpp"
#include "qel/rodidave/util/LockedBuffer.hpp"
#include "qel/rodidave/util/Path.hpp"

namespace qel::recording::sqlite {

// Opens an existing database read-only (running the connection's initialisation SQL) and reads its
// header and schema: a file that is not a database, or whose file is shorter than its header says
// (cut short), fails with SQLiteOpenException naming the path.
QEL_RECORDING_API void open_database_read_only(rodidave::SQLiteConnection &connection, const std::string &path);

class QEL_RECORDING_API SQLiteConnectionSet {
public:
    using Connections = std::deque<std::unique_ptr<rodidave::SQLiteConnection>>;

    class QEL_RECORDING_API SQLiteRowIteratorSet {
    public:
        using Iterators = std::vector<std::unique_ptr<rodidave::SQLiteConnection::RowIterator>>;

        explicit SQLiteRowIteratorSet(Connections &connections) : connections_(connections) {}
        ~SQLiteRowIteratorSet();
        SQLiteRowIteratorSet(const SQLiteRowIteratorSet &) = delete;
        SQLiteRowIteratorSet &operator=(const SQLiteRowIteratorSet &) = delete;

        // Prepares the SQL on every file. A file on which it cannot be prepared (typically one
        // without the stream's table) is skipped with an error log; ServiceException when no file
        // takes it. With first_step each file's first row is fetched at once.
        void set_statement(const std::string &sql, bool first_step, bool no_registration);

        bool at_end() const;
        SQLiteRowIteratorSet &operator++();
        // After the caller stepped the per-file statements itself: the first file with a row (in
        // merge order, the file whose row comes first).
        void select_first();
        // Merges the files' rows by the integer column instead of reading the files one after the
        // other: the current row is always the smallest (with `descending`, the largest) of the
        // files' next rows, the earlier file first among equal ones. For statements ordered by that
        // column in every file, the rows come out in that order across files also when the files'
        // time ranges overlap (a recorder stores late samples into a later file).
        void merge_by(int column, bool descending);

        // Column access on the current row. A column without bytes (NULL or empty) leaves a byte
        // vector, locked buffer, string or wide string unchanged; a locked buffer points into the
        // statement and is valid until the next step.
        void get(int column, int64_t &value) const;
        void get(int column, double &value) const;
        void get(int column, std::vector<unsigned char> &value) const;
        void get(int column, rodidave::util::LockedBuffer<unsigned char> &value) const;
        void get(int column, std::string &value) const;
        void get(int column, std::u16string &value) const;
        bool is_null(int column) const;
        bool has_no_data(int column) const;

        Iterators &iterators() { return iterators_; }
        const std::string &statement() const { return statement_; }

    private:
        sqlite3_stmt *current_statement(const char *operation) const;
        void skip_done();
        // The next current row: the next file with a row, or the first row in merge order.
        void choose_current();

        Iterators iterators_;
        int merge_column_ = -1;
        bool merge_descending_ = false;
        Iterators::iterator current_ = iterators_.end();
        Connections &connections_;
        std::string statement_;
    };

    SQLiteConnectionSet() = default;
    ~SQLiteConnectionSet();
    SQLiteConnectionSet(const SQLiteConnectionSet &) = delete;
    SQLiteConnectionSet &operator=(const SQLiteConnectionSet &) = delete;

    // Closes the open files, then opens the named files of the directory read-only, in order. A
    // name that is not a plain file name, or whose file is missing, fails with ServiceException;
    // a file SQLite cannot read fails with the wrapper's exception naming it. The files opened
    // before a failure stay in the set.
    void set_files(const rodidave::util::Path &directory, const std::vector<std::string> &file_names,
                   const std::string &initialization_sql);

    // The row of one file with that row id and timestamp, read with `select_prefix` ("SELECT ...
    // FROM [table] "): an iterator on it, not registered with the connection.
    std::unique_ptr<rodidave::SQLiteConnection::RowIterator> locate_data(
            const std::string &file_name, int64_t row_id, int64_t timestamp,
            config::InstanceIndexingTimestamps timestamp_kind, const std::string &select_prefix);

    // Tells every cursor of every file that its file closes, then closes the files in order.
    void disconnect();

    const std::vector<std::string> &file_names() const { return file_names_; }
    Connections &connections() { return connections_; }

private:
    std::vector<std::string> file_names_;
    Connections connections_;
};

}  // namespace qel::recording::sqlite

#endif
