// Helpers of the web integration tests: every log message of the process, collected through a
// log tap, and standard output captured around a call.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "service/AccessController.hpp"
#include "testsupport/testsupport.h"
#include "utils/Exception.hpp"
#include "vesk/core/log.h"

namespace tamsel_test {

// Collects the text of every log message (all levels, all service kinds) while it lives.
class LogCollector {
public:
    LogCollector()
    {
        DDS_UnsignedLong masks[QEL_LOG_SERVICE_KIND_MAX];
        for (auto &m : masks) {
            m = 0xFFFFFFFFu;
        }
        tap_ = QELLog_addTap(&LogCollector::on_message, this, masks);
    }
    ~LogCollector() { QELLog_removeTap(tap_); }
    LogCollector(const LogCollector &) = delete;
    LogCollector &operator=(const LogCollector &) = delete;

    std::string text() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string all;
        for (const auto &line : lines_) {
            all += line;
            all += '\n';
        }
        return all;
    }
    bool contains(const std::string &needle) const { return text().find(needle) != std::string::npos; }

private:
    static void on_message(void *data, const QELLogTapMessage *message)
    {
        auto *self = static_cast<LogCollector *>(data);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.emplace_back(message->function != nullptr ? message->function : "");
        self->lines_.back() += ": ";
        self->lines_.back() += message->text;
    }

    QELLogTap *tap_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Runs the sqlite3 tool on the file: its output (standard error included), one row per line.
inline std::string sqlite3_tool(const std::string &file, const std::string &sql)
{
    // The controller under test polls the file every millisecond; without a busy timeout the tool's
    // write fails with "database is locked" whenever it meets one of those reads.
    testsupport::ChildProcess tool("sqlite3 -cmd '.timeout 10000' '" + file + "' \"" + sql + "\" 2>&1");
    std::string out;
    for (std::string l = tool.line(); !l.empty(); l = tool.line()) {
        out += l + "\n";
    }
    tool.finish();
    return out;
}

// Whether the controller lets the key through; a refusal must be ACCESS_DENIED "Access Denied".
inline bool accepted(qel::tamsel::AccessController &controller, const std::string &key)
{
    try {
        controller.check_api_key(key.c_str());
        return true;
    } catch (const qel::tamsel::Exception &e) {
        EXPECT_EQ(e.code(), qel::tamsel::ACCESS_DENIED);
        EXPECT_STREQ(e.what(), "Access Denied");
        return false;
    }
}

} // namespace tamsel_test
