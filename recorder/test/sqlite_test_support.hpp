// Helpers of the tests over real SQLite files: SQL run and rows read with the plain SQLite API or
// the sqlite3 tool, as another program would, and the text of a failure.
#ifndef CORVANE_TEST_SQLITE_TEST_SUPPORT_HPP
#define CORVANE_TEST_SQLITE_TEST_SUPPORT_HPP

#include <sqlite3.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

// Runs SQL (several statements allowed) on a database file, creating it when missing.
inline void sql(const std::filesystem::path &file, const std::string &text)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char *error = nullptr;
    const int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message << " in " << text;
}

// The rows of a query, each row's columns joined by "|" (NULL as "NULL").
inline std::vector<std::string> rows(const std::filesystem::path &file, const std::string &query)
{
    std::vector<std::string> result;
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            if (c) row += "|";
            const unsigned char *text = sqlite3_column_text(st, c);
            row += text ? reinterpret_cast<const char *>(text) : "NULL";
        }
        result.push_back(row);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return result;
}

// The bytes of the first column of the query's first row (empty without a row).
inline std::vector<unsigned char> blob(const std::filesystem::path &file, const std::string &query)
{
    std::vector<unsigned char> result;
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    if (st && sqlite3_step(st) == SQLITE_ROW) {
        const auto *bytes = static_cast<const unsigned char *>(sqlite3_column_blob(st, 0));
        result.assign(bytes, bytes + sqlite3_column_bytes(st, 0));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return result;
}

// The failure's text, or "<no exception>".
inline std::string message_of(const std::function<void()> &action)
{
    try {
        action();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "<no exception>";
}

inline std::string shell_quote(const std::string &text)
{
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What the sqlite3 tool prints for a command on a file opened read-only, line by line.
inline std::vector<std::string> sqlite_cli(const std::filesystem::path &file, const std::string &command)
{
    testsupport::ChildProcess tool("sqlite3 -readonly " + shell_quote(file.string()) + " " + shell_quote(command) +
                                   " 2>&1");
    std::vector<std::string> lines;
    for (std::string line = tool.line(); !line.empty(); line = tool.line()) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(line);
    }
    EXPECT_EQ(tool.finish(), 0) << command;
    return lines;
}

#endif
