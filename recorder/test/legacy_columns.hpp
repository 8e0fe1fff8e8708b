// Generated 5.1 recordings of one segment, and a row reader that hands each non-NULL value of a
// row to its column descriptor, in the descriptors' order, as the legacy table reader does.
#ifndef CORVANE_TEST_LEGACY_COLUMNS_HPP
#define CORVANE_TEST_LEGACY_COLUMNS_HPP

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "legacy_fixtures.hpp"
#include "qel/recording/legacy/LegacyFileSet.hpp"
#include "qel/recording/storage/FieldModel.hpp"
#include "testsupport/testsupport.h"

namespace legacy_columns {

using Fields = std::vector<std::shared_ptr<qel::recording::storage::FieldModel>>;

// Keeps the order of the fields, so tests can compare both which columns are listed and in what
// order.
inline std::vector<std::string> names(const Fields &fields)
{
    std::vector<std::string> result;
    for (const auto &field : fields) result.push_back(field->name());
    return result;
}

// Row `row` (0-based, in insertion order) of the table in the file.
inline void apply_row(const std::string &file, const std::string &table, const Fields &fields, int row,
                      DDS_SampleInfo &info, void *sample)
{
    using qel::recording::storage::FieldModel;
    sqlite3 *db = nullptr;
    // The assertion macros return from the function on failure, which is why it returns void and
    // reports errors through the test framework.
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::string sql = "SELECT ";
    // Selects the columns in the order of the descriptors, so result column i belongs to
    // fields[i]. Names are quoted because they can contain characters such as the dollar sign.
    for (std::size_t i = 0; i < fields.size(); ++i) sql += (i ? ", " : "") + legacy_fixture::quoted(fields[i]->name());
    // A SELECT needs at least one expression, so an empty field list selects a constant and the
    // row is still looked up.
    if (fields.empty()) sql += "1";
    sql += " FROM " + legacy_fixture::quoted(table) + " ORDER BY rowid LIMIT 1 OFFSET " + std::to_string(row);
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    // A row index past the end of the table yields no row and fails here.
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const int c = static_cast<int>(i);
        // The descriptor is not called for NULL, so whatever it or the sample held before stays in
        // place.
        if (sqlite3_column_type(st, c) == SQLITE_NULL) continue;
        const FieldModel &f = *fields[i];
        switch (f.kind()) {
        case qel::recording::storage::INT64: f.set_int64_value(info, sample, sqlite3_column_int64(st, c)); break;
        case qel::recording::storage::DOUBLE: f.set_double_value(info, sample, sqlite3_column_double(st, c)); break;
        case qel::recording::storage::STRING:
            f.set_string_value(info, sample,
                               std::string(reinterpret_cast<const char *>(sqlite3_column_text(st, c)),
                                           static_cast<std::size_t>(sqlite3_column_bytes(st, c))));
            break;
        case qel::recording::storage::WSTRING: {
            const auto *text = static_cast<const char16_t *>(sqlite3_column_text16(st, c));
            // SQLite gives the length in bytes and UTF-16 units take two each, so 6 bytes make a
            // string of 3 units.
            f.set_wstring_value(info, sample,
                                std::u16string(text, static_cast<std::size_t>(sqlite3_column_bytes16(st, c)) / 2));
            break;
        }
        case qel::recording::storage::BLOB: {
            const auto *bytes = static_cast<const unsigned char *>(sqlite3_column_blob(st, c));
            // Copies the bytes, so the value does not depend on SQLite's buffer.
            f.set_blob_value(info, sample, FieldModel::Blob(bytes, bytes + sqlite3_column_bytes(st, c)));
            break;
        }
        case qel::recording::storage::LOCKED_BLOB: {
            // Passes SQLite's own buffer without copying it here. That memory is valid until the
            // statement is finalized, so it can be used during this call but not kept. The cast is
            // needed because SQLite returns it as const.
            auto *bytes = static_cast<unsigned char *>(const_cast<void *>(sqlite3_column_blob(st, c)));
            f.set_locked_blob_value(info, sample,
                                    FieldModel::LockedBlob(bytes, static_cast<std::size_t>(sqlite3_column_bytes(st, c))));
            break;
        }
        }
    }
    // The statement has to go first, as SQLite refuses to close a connection that still has open
    // statements.
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// Each recording() makes a recording of its own, in a new directory, and opens it.
class LegacyRecordingTest : public testsupport::TempDirTest {
protected:
    struct Table {
        std::string name;
        std::vector<std::string> columns;
        std::vector<legacy_fixture::Row> rows;
    };
    // Writes the tables to a new file and opens it as a file set. The fixture owns the set, so the
    // returned reference is valid until the next call or the end of the test.
    qel::recording::legacy::LegacyFileSet &recording(const std::vector<Table> &tables)
    {
        // Releases the previous recording before a new one is made.
        set_.reset();
        // The counter gives each recording its own directory: r1, r2 and so on.
        file_ = tmp_.file("r" + std::to_string(++recordings_));
        std::filesystem::create_directories(file_);
        file_ /= "rec0_0";
        {
            // The inner block destroys the writer before the file set opens the same file.
            legacy_fixture::LegacyFile file(file_);
            file.begin('$', 0, 0, 1, 1, 5, 1, 0);
            for (const auto &table : tables) {
                file.create_table_51(table.name, table.columns);
                for (const auto &row : table.rows) file.insert(table.name, row);
            }
        }
        qel::recording::config::LegacyStorageProperty property;
        property.file_path = file_.string();
        set_ = std::make_unique<qel::recording::legacy::LegacyFileSet>(property);
        return *set_;
    }
    // Reads from the file of the latest recording; earlier ones can no longer be reached this way.
    void apply(const std::string &table, const Fields &fields, int row, DDS_SampleInfo &info, void *sample)
    {
        apply_row(file_.string(), table, fields, row, info, sample);
    }

    // As a member of the derived class, the set is destroyed before the base class part of the
    // fixture.
    std::unique_ptr<qel::recording::legacy::LegacyFileSet> set_;
    std::filesystem::path file_;
    int recordings_ = 0;
};

}  // namespace legacy_columns

#endif
